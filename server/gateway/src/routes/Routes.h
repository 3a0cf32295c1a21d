#pragma once

namespace httplib {
class Server;
}

namespace korvane {

class Gateway;

/** /auth/v1: password and refresh-token grants, logout, current user. */
void registerAuthRoutes(httplib::Server& server, Gateway& gateway);
/** GET /rest/v1/<table or view>: the read dialect. */
void registerRestReadRoutes(httplib::Server& server, Gateway& gateway);
/** POST /rest/v1/rpc/<function>: named JSON arguments. */
void registerRpcRoutes(httplib::Server& server, Gateway& gateway);
/** POST /functions/v1/account-admin: the account service, for signed-in callers. */
void registerAccountAdminRoutes(httplib::Server& server, Gateway& gateway);
/** GET /storage/v1/object/authenticated/archive-images/<path>. */
void registerStorageRoutes(httplib::Server& server, Gateway& gateway);

} // namespace korvane
