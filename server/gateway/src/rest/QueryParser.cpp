/*
 * Parses the decoded query parameters of a read request into a ReadQuery. Reserved keys fill the
 * column list, ordering and paging, and every filter or logic-tree key adds a child to the root
 * And node. A helper reports bad input by calling fail, which throws a Failure. Only
 * parseReadQuery catches it and turns it into the ParseError alternative, so no helper returns an
 * error value. Logic trees are parsed by mutual recursion between parseTree and parseTreeItem, and
 * splitTopLevel cuts each level at commas that lie outside quotes and parentheses.
 */
#include "rest/QueryParser.h"

#include <cctype>
#include <string_view>

namespace korvane::rest {

namespace {

using Result = std::variant<ReadQuery, ParseError>;

// This is the highest depth parseTree accepts. Top-level tree parameters start at 1 and each
// nested and( or or( adds one, so a 17th nesting level fails.
constexpr std::size_t maxTreeDepth = 16;

// Carries a ParseError out of any helper depth as an exception. It is caught only in
// parseReadQuery.
struct Failure
{
    ParseError error;
};

[[noreturn]] void fail(std::string message, std::string details)
{
    throw Failure { { std::move(message), std::move(details) } };
}

// Narrows the view past leading and trailing whitespace. The cast to unsigned char keeps
// std::isspace defined for bytes above 127.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits on commas that are outside quotes and parentheses.
std::vector<std::string_view> splitTopLevel(std::string_view text)
{
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    // There is always at least one part. Empty text gives one empty part, and a trailing comma
    // adds an empty last part, so a, yields a and an empty part. Parts are views into text and
    // share its lifetime.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a backslash skips the next character, so an escaped quote neither ends
            // the quoted span nor is seen as a delimiter.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A closing parenthesis with no opener fails at once, before the rest of the text is
            // scanned.
            if (--depth < 0) {
                fail("Unbalanced parentheses", std::string(text));
            }
        } else if (c == ',' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted || depth != 0) {
        fail("Unbalanced quotes or parentheses", std::string(text));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A value inside a logic tree or list may be double-quoted; the quotes are removed and escapes resolved.
std::string unquote(std::string_view v)
{
    // Only a value wrapped in a pair of quotes is unescaped: each backslash is dropped and the
    // character after it is kept. A backslash directly before the closing quote is kept as an
    // ordinary character.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            if (v[i] == '\\' && i + 2 < v.size()) {
                ++i;
            }
            out.push_back(v[i]);
        }
        return out;
    }
    // An unwrapped value may not contain a quote anywhere, so a stray quote fails instead of being
    // kept.
    if (v.find('"') != std::string_view::npos) {
        fail("Unexpected quote in value", std::string(v));
    }
    return std::string(v);
}

// Rejects only an empty name. Whether the column exists is decided later, when the query is built
// against the relation.
void checkColumnName(std::string_view name, std::string_view context)
{
    if (name.empty()) {
        fail("Missing column name", std::string(context));
    }
}

// The operator is the text before the first dot after an optional not., so for eq.a.b the operand
// is a.b. Operands are unquoted only when inTree is set, except in lists, which are always split
// and unquoted. A top-level filter such as name.eq."x" therefore keeps its quotes literally.
Condition parseCondition(std::string column, std::string_view text, bool inTree)
{
    Condition cond;
    cond.column = std::move(column);
    if (text.substr(0, 4) == "not.") {
        cond.negated = true;
        text.remove_prefix(4);
    }
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        fail("Unexpected operator syntax, expected \"operator.value\"", std::string(text));
    }
    const std::string_view op = text.substr(0, dot);
    const std::string_view operand = text.substr(dot + 1);
    static const std::pair<std::string_view, Op> operators[] = {
        { "eq", Op::Eq },
        { "neq", Op::Neq },
        { "gt", Op::Gt },
        { "gte", Op::Gte },
        { "lt", Op::Lt },
        { "lte", Op::Lte },
        { "in", Op::In },
        { "is", Op::Is },
        { "cs", Op::Cs },
    };
    // Linear lookup over the table. Any unlisted name fails, so cond.op always ends up as one of
    // the table's values.
    bool known = false;
    for (const auto& [name, value] : operators) {
        if (op == name) {
            cond.op = value;
            known = true;
            break;
        }
    }
    if (!known) {
        fail("Unknown operator", std::string(op));
    }
    switch (cond.op) {
    case Op::In: {
        if (operand.size() < 2 || operand.front() != '(' || operand.back() != ')') {
            fail("Expected a parenthesised list after \"in.\"", std::string(operand));
        }
        const std::string_view inner = operand.substr(1, operand.size() - 2);
        // in.() and in.( ) give an empty list rather than one empty item. The builder renders an
        // empty list as false.
        if (!trim(inner).empty()) {
            for (std::string_view item : splitTopLevel(inner)) {
                cond.values.push_back(unquote(item));
            }
        }
        break;
    }
    case Op::Is:
        if (operand == "null") {
            cond.isValue = IsValue::Null;
        } else if (operand == "true") {
            cond.isValue = IsValue::True;
        } else if (operand == "false") {
            cond.isValue = IsValue::False;
        } else if (operand == "unknown") {
            cond.isValue = IsValue::Unknown;
        } else {
            fail("\"is\" accepts only null, true, false or unknown", std::string(operand));
        }
        break;
    default:
        cond.value = inTree ? unquote(operand) : std::string(operand);
        break;
    }
    return cond;
}

FilterNode parseTree(FilterNode::Kind kind, bool negated, std::string_view text, std::size_t depth);

// One comma-separated element of a tree is either a nested and(...) or or(...), optionally
// negated, or a column.operator.value leaf whose column is the text before the first dot.
FilterNode parseTreeItem(std::string_view item, std::size_t depth)
{
    item = trim(item);
    bool negated = false;
    std::string_view rest = item;
    if (rest.substr(0, 4) == "not.") {
        negated = true;
        rest.remove_prefix(4);
    }
    if (rest.substr(0, 4) == "and(") {
        // substr(3) keeps the opening parenthesis, so and(a.eq.1,b.eq.2) passes (a.eq.1,b.eq.2) to
        // parseTree, which requires the outer parentheses.
        return parseTree(FilterNode::Kind::And, negated, rest.substr(3), depth + 1);
    }
    if (rest.substr(0, 3) == "or(") {
        return parseTree(FilterNode::Kind::Or, negated, rest.substr(2), depth + 1);
    }
    const auto dot = item.find('.');
    if (dot == std::string_view::npos) {
        fail("Expected \"column.operator.value\" in a logic tree", std::string(item));
    }
    std::string column(trim(item.substr(0, dot)));
    checkColumnName(column, item);
    FilterNode leaf;
    leaf.kind = FilterNode::Kind::Leaf;
    leaf.condition = parseCondition(std::move(column), item.substr(dot + 1), true);
    return leaf;
}

// The depth is checked first, so input nested too deeply fails before any splitting. An empty tree
// such as or() is rejected, so only the root And built by parseReadQuery can be childless.
FilterNode parseTree(FilterNode::Kind kind, bool negated, std::string_view text, std::size_t depth)
{
    if (depth > maxTreeDepth) {
        fail("Logic tree nested too deeply", std::string());
    }
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        fail("Expected a parenthesised logic tree", std::string(text));
    }
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (trim(inner).empty()) {
        fail("Empty logic tree", std::string(text));
    }
    FilterNode node;
    node.kind = kind;
    node.negated = negated;
    for (std::string_view item : splitTopLevel(inner)) {
        node.children.push_back(parseTreeItem(item, depth));
    }
    return node;
}

// An empty value or * returns no columns, which means all columns. An empty or * entry inside a
// list, as in a,,b, fails.
std::vector<std::string> parseSelect(std::string_view text)
{
    std::vector<std::string> columns;
    text = trim(text);
    if (text == "*" || text.empty()) {
        return columns;
    }
    for (std::string_view part : splitTopLevel(text)) {
        part = trim(part);
        if (part.empty() || part == "*") {
            fail("Invalid column list in select", std::string(text));
        }
        columns.emplace_back(part);
    }
    return columns;
}

// Each term is column, then optionally asc or desc in second place, then optionally nullsfirst or
// nullslast. For example, age.desc.nullslast gives a descending term with nullsFirst false. A
// second nulls modifier fails because nullsFirst is already set. An empty order value also fails,
// since it yields one empty term.
std::vector<OrderTerm> parseOrder(std::string_view text)
{
    std::vector<OrderTerm> terms;
    for (std::string_view part : splitTopLevel(text)) {
        part = trim(part);
        OrderTerm term;
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        // Running i up to size() flushes the last piece. A trailing dot therefore adds an empty
        // piece, which then fails as a modifier.
        for (std::size_t i = 0; i <= part.size(); ++i) {
            if (i == part.size() || part[i] == '.') {
                pieces.push_back(part.substr(start, i - start));
                start = i + 1;
            }
        }
        if (pieces.empty() || pieces.size() > 3 || pieces[0].empty()) {
            fail("Invalid order term", std::string(part));
        }
        term.column = std::string(pieces[0]);
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const std::string_view p = pieces[i];
            if (i == 1 && p == "asc") {
                term.descending = false;
            } else if (i == 1 && p == "desc") {
                term.descending = true;
            } else if (p == "nullsfirst" && !term.nullsFirst) {
                term.nullsFirst = true;
            } else if (p == "nullslast" && !term.nullsFirst) {
                term.nullsFirst = false;
            } else {
                fail("Invalid order modifier", std::string(part));
            }
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

// Accepts only 1 to 15 ASCII digits, so the result stays below 10^15 and cannot overflow long
// long. Signs, spaces and empty text fail, while 0 is allowed.
long long parseCount(std::string_view name, std::string_view text)
{
    if (text.empty() || text.size() > 15) {
        fail("Invalid " + std::string(name), std::string(text));
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            fail("Invalid " + std::string(name), std::string(text));
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// Parameters are handled in request order, and filters are appended to the root And in that same
// order.
Result parseReadQuery(const std::vector<std::pair<std::string, std::string>>& params)
{
    try {
        ReadQuery query;
        query.where.kind = FilterNode::Kind::And;
        bool seenSelect = false;
        bool seenOrder = false;
        for (const auto& [key, value] : params) {
            // Rejects a repeated reserved key. select and order are tracked by their own flags,
            // while limit and offset get a fresh dummy flag and are caught by their optional
            // already being set.
            auto once = [&](bool& seen) {
                if (seen || (key == "limit" && query.limit) || (key == "offset" && query.offset)) {
                    fail("Duplicate parameter", key);
                }
                seen = true;
            };
            if (key == "select") {
                once(seenSelect);
                query.columns = parseSelect(value);
            } else if (key == "order") {
                once(seenOrder);
                query.order = parseOrder(value);
            } else if (key == "limit") {
                bool dummy = false;
                once(dummy);
                query.limit = parseCount("limit", value);
            } else if (key == "offset") {
                bool dummy = false;
                once(dummy);
                query.offset = parseCount("offset", value);
            } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
                // rfind at position 0 tests for a not. prefix. Top-level trees start at depth 1.
                const bool negated = key.rfind("not.", 0) == 0;
                const bool isOr = key == "or" || key == "not.or";
                query.where.children.push_back(
                    parseTree(isOr ? FilterNode::Kind::Or : FilterNode::Kind::And, negated, value, 1));
            } else {
                // Every non-reserved key is treated as a column filter, so a misspelt reserved key
                // becomes a filter on a column of that name.
                checkColumnName(key, key);
                FilterNode leaf;
                leaf.kind = FilterNode::Kind::Leaf;
                leaf.condition = parseCondition(key, value, false);
                query.where.children.push_back(std::move(leaf));
            }
        }
        return query;
    } catch (const Failure& f) {
        return f.error;
    }
}

} // namespace korvane::rest
