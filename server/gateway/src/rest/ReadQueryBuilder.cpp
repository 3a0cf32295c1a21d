/*
 * Turns a ReadQuery into one SQL statement plus its bound parameters. A Builder holds the relation
 * and a reference to the output parameter list. column looks up names and throws UnknownColumn,
 * bind appends a value and returns its numbered placeholder, and condition and node render the
 * filter tree recursively. buildRead catches UnknownColumn from any step and answers a 400 with
 * SQL state 42703.
 */
#include "rest/ReadQueryBuilder.h"

namespace korvane::rest {

namespace {

// Thrown by Builder::column and caught only in buildRead.
struct UnknownColumn
{
    std::string name;
};

class Builder
{
public:
    Builder(const db::Relation& relation, db::Params& params)
        : m_relation(relation)
        , m_params(params)
    { }

    const db::Column& column(const std::string& name) const
    {
        const db::Column* c = m_relation.column(name);
        if (c == nullptr) {
            throw UnknownColumn { name };
        }
        return *c;
    }

    // Placeholder numbers follow the order of bind calls: the list size after appending is the new
    // value's 1-based index. For example, the first value bound with type int4 becomes $1::int4.
    std::string bind(const std::string& value, const std::string& type)
    {
        m_params.emplace_back(value);
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for the operator+ chain.
        std::string placeholder(1, '$');
        placeholder.append(std::to_string(m_params.size()));
        placeholder.append("::");
        placeholder.append(type);
        return placeholder;
    }

    std::string condition(const Condition& cond)
    {
        // The identifier is quoted from the catalogue's spelling of the column, not from the
        // request text.
        const db::Column& c = column(cond.column);
        const std::string lhs = db::quoteIdent(c.name);
        std::string sql;
        switch (cond.op) {
        case Op::Eq:
            sql = lhs + " = " + bind(cond.value, c.type);
            break;
        case Op::Neq:
            sql = lhs + " <> " + bind(cond.value, c.type);
            break;
        case Op::Gt:
            sql = lhs + " > " + bind(cond.value, c.type);
            break;
        case Op::Gte:
            sql = lhs + " >= " + bind(cond.value, c.type);
            break;
        case Op::Lt:
            sql = lhs + " < " + bind(cond.value, c.type);
            break;
        case Op::Lte:
            sql = lhs + " <= " + bind(cond.value, c.type);
            break;
        case Op::Cs:
            sql = lhs + " @> " + bind(cond.value, c.type);
            break;
        case Op::In:
            // An empty list renders as the literal false, since PostgreSQL rejects in ().
            if (cond.values.empty()) {
                sql = "false";
            } else {
                sql = lhs + " in (";
                for (std::size_t i = 0; i < cond.values.size(); ++i) {
                    sql += (i == 0 ? "" : ", ") + bind(cond.values[i], c.type);
                }
                sql += ")";
            }
            break;
        case Op::Is:
            switch (cond.isValue) {
            case IsValue::Null:
                sql = lhs + " is null";
                break;
            case IsValue::True:
                sql = lhs + " is true";
                break;
            case IsValue::False:
                sql = lhs + " is false";
                break;
            case IsValue::Unknown:
                sql = lhs + " is unknown";
                break;
            }
            break;
        }
        // Negation wraps the whole rendered condition, for example not ("age" > $1::int4).
        return cond.negated ? "not (" + sql + ")" : sql;
    }

    std::string node(const FilterNode& n)
    {
        if (n.kind == FilterNode::Kind::Leaf) {
            return condition(n.condition);
        }
        // A childless node renders as true, or false when negated. In practice this is the root of
        // a request with no filters, which gives where true.
        if (n.children.empty()) {
            return n.negated ? "false" : "true";
        }
        const char* joiner = n.kind == FilterNode::Kind::And ? " and " : " or ";
        std::string sql = "(";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            sql += (i == 0 ? "" : joiner) + node(n.children[i]);
        }
        sql += ")";
        return n.negated ? "not " + sql : sql;
    }

private:
    const db::Relation& m_relation;
    db::Params& m_params;
};

} // namespace

std::variant<BuiltRead, GatewayError> buildRead(
    const ReadQuery& query, const std::string& schema, const db::Relation& relation, bool countExact)
{
    BuiltRead out;
    Builder builder(relation, out.params);
    try {
        std::string columns;
        if (query.columns.empty()) {
            columns = "*";
        } else {
            for (const std::string& name : query.columns) {
                // Columns keep the order of the select parameter, and each uses its catalogue
                // spelling.
                columns += (columns.empty() ? "" : ", ") + db::quoteIdent(builder.column(name).name);
            }
        }
        const std::string source = db::quoteIdent(schema) + "." + db::quoteIdent(relation.name);
        // The filter text is rendered once and reused in the count subquery. Both copies refer to
        // the same placeholders, so each value is bound only once, and the order terms bind
        // nothing.
        const std::string where = builder.node(query.where);
        std::string order;
        for (const OrderTerm& term : query.order) {
            order += (order.empty() ? " order by " : ", ") + db::quoteIdent(builder.column(term.column).name)
                + (term.descending ? " desc" : " asc");
            if (term.nullsFirst) {
                order += *term.nullsFirst ? " nulls first" : " nulls last";
            }
        }
        std::string page;
        if (query.limit) {
            // Limit and offset can be inlined as numbers because parseCount admits only digits.
            page += " limit " + std::to_string(*query.limit);
        }
        if (query.offset) {
            page += " offset " + std::to_string(*query.offset);
        }
        // json_agg yields null over zero rows, so coalesce makes the first column '[]'. The exact
        // count applies only the filters, not ordering or paging.
        out.sql = "select coalesce(json_agg(pgrst_r), '[]')::text, count(pgrst_r)";
        if (countExact) {
            out.sql += ", (select count(*) from " + source + " where " + where + ")";
        }
        out.sql += " from (select " + columns + " from " + source + " where " + where + order + page + ") pgrst_r";
        return out;
    } catch (const UnknownColumn& unknown) {
        return GatewayError {
            400, "42703", "column " + relation.name + "." + unknown.name + " does not exist", std::nullopt, std::nullopt
        };
    }
}

} // namespace korvane::rest
