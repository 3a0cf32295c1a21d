/*
 * Loads a schema's relations with their columns, and its plain functions with their input
 * arguments, from the PostgreSQL system catalogues, then answers lookups on them. load runs both
 * queries in one transaction that is rolled back. It then fills a name-keyed map of relations and
 * a container of functions that allows several overloads under one name. function picks an
 * overload by the argument names a caller supplies.
 */
#include "db/Catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace korvane::db {

// Linear search by exact name; returns nullptr when absent.
const Column* Relation::column(const std::string& name) const
{
    for (const Column& c : columns) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

std::optional<Catalogue> Catalogue::load(PgConnection& connection, const std::string& schema, std::string& error)
{
    // An empty search_path makes format_type qualify every non-builtin type, so casts built from
    // these names resolve the same way on any connection.
    PgResult begin = connection.exec("begin; set local search_path = ''");
    if (!begin.ok()) {
        error = begin.message();
        return std::nullopt;
    }
    Catalogue catalogue;
    catalogue.m_schema = schema;
    // The kinds are tables, views, materialised views, partitioned tables and foreign tables.
    // Ordering by attnum keeps each column list in table order.
    PgResult columns = connection.execParams(R"sql(
        select c.relname, a.attname, format_type(a.atttypid, null)
          from pg_catalog.pg_class c
          join pg_catalog.pg_namespace n on n.oid = c.relnamespace
          join pg_catalog.pg_attribute a on a.attrelid = c.oid
         where n.nspname = $1 and c.relkind in ('r', 'v', 'm', 'p', 'f')
           and a.attnum > 0 and not a.attisdropped
         order by c.relname, a.attnum)sql",
        { schema });
    // proallargtypes replaces proargtypes when output arguments exist, and the mode filter keeps
    // only in, inout and variadic arguments. Unnamed arguments get an empty name. prokind 'f'
    // excludes procedures, aggregates and window functions.
    PgResult functions = connection.execParams(R"sql(
        select p.proname, p.pronargdefaults, p.proretset, p.prorettype = 'pg_catalog.void'::pg_catalog.regtype,
               (select coalesce(json_agg(json_build_array(coalesce(p.proargnames[k.i], ''), format_type(k.t, null))
                                 order by k.i), '[]')
                  from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality k(t, i)
                 where p.proargmodes is null or p.proargmodes[k.i] in ('i', 'b', 'v'))::text
          from pg_catalog.pg_proc p
          join pg_catalog.pg_namespace n on n.oid = p.pronamespace
         where n.nspname = $1 and p.prokind = 'f')sql",
        { schema });
    // Rolling back ends the transaction, and the local search_path ends with it.
    connection.exec("rollback");
    if (!columns.ok() || !functions.ok()) {
        error = columns.ok() ? functions.message() : columns.message();
        return std::nullopt;
    }
    for (int r = 0; r < columns.rows(); ++r) {
        // operator[] creates the relation on its first column, and later rows append to it.
        Relation& relation = catalogue.m_relations[columns.value(r, 0)];
        relation.name = columns.value(r, 0);
        relation.columns.push_back({ columns.value(r, 1), columns.value(r, 2) });
    }
    for (int r = 0; r < functions.rows(); ++r) {
        Function f;
        f.name = functions.value(r, 0);
        // The number of trailing arguments that have defaults.
        f.defaults = std::stoi(functions.value(r, 1));
        f.returnsSet = functions.value(r, 2) == "t";
        f.returnsVoid = functions.value(r, 3) == "t";
        for (const auto& arg : nlohmann::json::parse(functions.value(r, 4))) {
            f.args.push_back({ arg[0].get<std::string>(), arg[1].get<std::string>() });
        }
        catalogue.m_functions.emplace(f.name, std::move(f));
    }
    return catalogue;
}

const Relation* Catalogue::relation(const std::string& name) const
{
    const auto it = m_relations.find(name);
    return it == m_relations.end() ? nullptr : &it->second;
}

bool Catalogue::hasFunction(const std::string& name) const
{
    return m_functions.count(name) > 0;
}

const Function* Catalogue::function(const std::string& name, const std::vector<std::string>& argumentNames) const
{
    // The first overload, in container order, that accepts the names wins: every given name must
    // be an argument, and every argument before the defaulted tail must be given. For example,
    // f(a, b, c default) has defaults 1 and required 2, so {a, b} and {a, b, c} match, while {a}
    // and {a, d} do not.
    const auto [first, last] = m_functions.equal_range(name);
    for (auto it = first; it != last; ++it) {
        const Function& f = it->second;
        const std::size_t required = f.args.size() - static_cast<std::size_t>(f.defaults);
        bool matches = true;
        for (const std::string& given : argumentNames) {
            if (std::none_of(f.args.begin(), f.args.end(), [&](const FunctionArg& a) {
                    return a.name == given;
                })) {
                matches = false;
                break;
            }
        }
        for (std::size_t i = 0; matches && i < required; ++i) {
            if (std::find(argumentNames.begin(), argumentNames.end(), f.args[i].name) == argumentNames.end()) {
                matches = false;
            }
        }
        if (matches) {
            return &f;
        }
    }
    return nullptr;
}

} // namespace korvane::db
