#pragma once

#include <string_view>

namespace korvane {

/**
 * The single table from a PostgreSQL SQLSTATE to the HTTP status the gateway answers with.
 * anonymous tells whether the request carried no user token: a rights refusal is then 401, else 403.
 */
int httpStatusForSqlState(std::string_view sqlState, bool anonymous);

/**
 * Whether the database's own message may reach the caller. Application refusals and constraint
 * or input errors carry meaningful messages; anything else gets a generic text so that
 * statements, object names and internals never leak.
 */
bool sqlStateMessageIsPublic(std::string_view sqlState);

} // namespace korvane
