#include "errors/SqlStateStatusMap.h"

#include <array>
#include <utility>

namespace korvane {

namespace {

struct Entry
{
    std::string_view prefix; // a full SQLSTATE or a two-character class
    int status;
};

// Full codes first, then classes; first match wins.
constexpr std::array<Entry, 22> table { {
    { "P0001", 400 }, // application refusal raised by a procedure
    { "23503", 409 },
    { "23505", 409 },
    { "23502", 400 },
    { "23514", 400 },
    { "42883", 404 }, // undefined function
    { "42P01", 404 }, // undefined table
    { "42703", 400 },
    { "40001", 409 }, // serialization failure: safe for the caller to retry
    { "40P01", 409 }, // deadlock detected: also retryable
    { "25006", 405 }, // read-only transaction
    { "22", 400 },
    { "23", 409 },
    { "28", 403 },
    { "0L", 403 },
    { "0P", 403 },
    { "08", 503 }, // connection trouble
    { "53", 503 }, // insufficient resources
    { "57", 503 }, // operator intervention (shutdown, cancel)
    { "P0", 500 },
    { "XX", 500 },
    { "54", 413 },
} };

} // namespace

int httpStatusForSqlState(std::string_view sqlState, bool anonymous)
{
    if (sqlState == "42501") {
        return anonymous ? 401 : 403;
    }
    for (const Entry& e : table) {
        if (sqlState.substr(0, e.prefix.size()) == e.prefix) {
            return e.status;
        }
    }
    return 500;
}

bool sqlStateMessageIsPublic(std::string_view sqlState)
{
    if (sqlState == "P0001" || sqlState == "42501") {
        return true;
    }
    const std::string_view cls = sqlState.substr(0, 2);
    return cls == "22" || cls == "23";
}

} // namespace korvane
