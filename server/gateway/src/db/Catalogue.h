#pragma once

#include "db/PgConnection.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::db {

struct Column
{
    std::string name;
    std::string type; // schema-qualified type without modifiers, safe to use in a cast
};

struct Relation
{
    std::string name;
    std::vector<Column> columns;
    const Column* column(const std::string& name) const;
};

struct FunctionArg
{
    std::string name;
    std::string type;
};

struct Function
{
    std::string name;
    std::vector<FunctionArg> args; // input arguments in declaration order
    int defaults = 0; // trailing arguments that may be left out
    bool returnsSet = false;
    bool returnsVoid = false;
};

/**
 * The whitelist of the exposed schema: every table, view and function the HTTP dialect may
 * name. Built from pg_catalog; a name not found here is never put into SQL.
 */
class Catalogue
{
public:
    /** Reads the catalogue; nullopt with error set when the query fails. */
    static std::optional<Catalogue> load(PgConnection& connection, const std::string& schema, std::string& error);

    const std::string& schema() const
    {
        return m_schema;
    }
    const Relation* relation(const std::string& name) const;
    /** The overload of name whose named arguments match the given keys (every required one present). */
    const Function* function(const std::string& name, const std::vector<std::string>& argumentNames) const;
    bool hasFunction(const std::string& name) const;

private:
    std::string m_schema;
    std::map<std::string, Relation> m_relations;
    std::multimap<std::string, Function> m_functions;
};

} // namespace korvane::db
