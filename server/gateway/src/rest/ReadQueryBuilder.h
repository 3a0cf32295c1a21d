#pragma once

#include "db/Catalogue.h"
#include "db/PgConnection.h"
#include "errors/GatewayError.h"
#include "rest/QueryParser.h"

#include <string>
#include <variant>

namespace korvane::rest {

/**
 * One statement answering a read: column 0 is the rows as a JSON array text, column 1 the number
 * of rows in it, column 2 (only when counting) the number of rows matching the filters.
 */
struct BuiltRead
{
    std::string sql;
    db::Params params;
};

/**
 * Turns a parsed read into SQL against the relation. Every name is checked against the relation's
 * columns and quoted; every value becomes a bound parameter cast to the column's type.
 * Unknown columns answer 42703.
 */
std::variant<BuiltRead, GatewayError> buildRead(
    const ReadQuery& query, const std::string& schema, const db::Relation& relation, bool countExact);

} // namespace korvane::rest
