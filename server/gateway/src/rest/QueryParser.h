#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::rest {

/** Comparison operators of the read dialect. Nothing outside this list is ever accepted. */
enum class Op
{
    Eq,
    Neq,
    Gt,
    Gte,
    Lt,
    Lte,
    In,
    Is,
    Cs,
};

/** `is` accepts exactly these operands. */
enum class IsValue
{
    Null,
    True,
    False,
    Unknown,
};

/** One column test, e.g. `name.eq.x`; column names are unchecked here (the catalogue checks them). */
struct Condition
{
    std::string column;
    Op op = Op::Eq;
    bool negated = false;
    std::string value; // eq, neq, gt, gte, lt, lte, cs
    std::vector<std::string> values; // in
    IsValue isValue = IsValue::Null; // is
};

/** A node of the filter tree: a leaf condition, or and/or over children. */
struct FilterNode
{
    enum class Kind
    {
        Leaf,
        And,
        Or,
    };
    Kind kind = Kind::And;
    bool negated = false;
    Condition condition;
    std::vector<FilterNode> children;
};

struct OrderTerm
{
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

/** A parsed read: empty columns means `*`; `where` is an And node over every filter parameter. */
struct ReadQuery
{
    std::vector<std::string> columns;
    FilterNode where;
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    std::optional<long long> offset;
};

struct ParseError
{
    std::string message;
    std::string details;
};

/**
 * Parses decoded query parameters (in request order) into a ReadQuery.
 * Reserved keys: select, order, limit, offset, or, and, not.or, not.and; every other key is a
 * column filter `op.value` or `not.op.value`. Values in logic trees may be double-quoted to
 * contain `,().`; inside quotes a backslash escapes the next character.
 */
std::variant<ReadQuery, ParseError> parseReadQuery(const std::vector<std::pair<std::string, std::string>>& params);

} // namespace korvane::rest
