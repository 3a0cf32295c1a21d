/*
 * Serves files of the archive-images bucket to signed-in callers. A request passes these steps in
 * order: authentication, refusal of anonymous callers, the path syntax check, and an exists query
 * on archive_images run under the caller's role so row security decides visibility. It then checks
 * that the canonical path stays inside the bucket, applies a size cap and reads the whole file
 * into memory. Apart from database errors and failed reads, every refusal after the syntax check
 * answers the same 404 body, so these cases cannot be told apart from outside.
 */
#include "http/Gateway.h"
#include "routes/Routes.h"
#include "routes/StoragePath.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace korvane {

// Splits on '/' and checks each segment in turn. The loop runs while start <= size, so a trailing
// slash leaves a final empty segment, which is refused. Example: "a/b.jpg" checks "a", then
// "b.jpg"; start then becomes 8, past the size of 7, and the path is accepted.
bool isSafeObjectPath(std::string_view path)
{
    if (path.empty() || path.size() > 512) {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        // On the last segment find returns npos, and min clamps it to the end of the path.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        for (char c : segment) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                || c == '_' || c == '-';
            if (!allowed) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

namespace {

constexpr std::string_view bucket = "archive-images";
// 16 MiB, that is 16777216 bytes; larger files get 404 instead of being read into memory.
constexpr std::uintmax_t maxObjectBytes = 16 * 1024 * 1024;

// Lowercases the extension before matching, so "PHOTO.JPG" is served as image/jpeg; unknown or
// missing extensions fall back to application/octet-stream.
std::string contentType(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".png") {
        return "image/png";
    }
    if (ext == ".webp") {
        return "image/webp";
    }
    return "application/octet-stream";
}

void sendStorageError(httplib::Response& res, int status, const std::string& error, const std::string& message)
{
    // The body repeats the status as a string, e.g. "404", next to the error code and message.
    Gateway::sendJson(res,
        status,
        nlohmann::json { { "statusCode", std::to_string(status) }, { "error", error }, { "message", message } }.dump());
}

void download(Gateway& gateway, const httplib::Request& req, httplib::Response& res)
{
    auto caller = gateway.authenticate(req, res);
    if (!caller) {
        return;
    }
    if (caller->anonymous) {
        sendStorageError(res, 401, "unauthorized", "A signed-in user is required");
        return;
    }
    const std::string objectPath = req.matches[1];
    if (!isSafeObjectPath(objectPath)) {
        sendStorageError(res, 400, "invalid_key", "Invalid object path");
        return;
    }
    // Row security on archive_images decides: the caller must see a ready image row with this
    // exact path, which only members of its building do. Being signed in is not enough.
    auto catalogue = gateway.catalogue();
    const db::Relation* images = catalogue ? catalogue->relation("archive_images") : nullptr;
    // Without the table or its object_path column no row can show the object is visible, so it is
    // treated as absent.
    if (images == nullptr || images->column("object_path") == nullptr) {
        sendStorageError(res, 404, "not_found", "Object not found");
        return;
    }
    // The ready-status condition is added only when the table has a status column.
    const bool hasStatus = images->column("status") != nullptr;
    const std::string sql = "select exists (select 1 from " + db::quoteIdent(catalogue->schema())
        + ".\"archive_images\" where \"object_path\" = $1" + (hasStatus ? " and \"status\" = 'ready'" : "") + ")";
    bool visible = false;
    // The fourth argument is false because anonymous callers were already refused above.
    auto failure = gateway.transact(caller->role(), caller->claims, true, false, [&](db::PgConnection& c) {
        db::PgResult r = c.execParams(sql, { objectPath });
        if (!r.ok()) {
            return std::optional(Gateway::databaseError(r, false));
        }
        // exists comes back as PostgreSQL's text boolean, "t" for true.
        visible = r.value(0, 0) == "t";
        return std::optional<GatewayError>();
    });
    if (failure) {
        Gateway::sendError(res, *failure);
        return;
    }
    if (!visible) {
        sendStorageError(res, 404, "not_found", "Object not found");
        return;
    }
    const std::filesystem::path root = gateway.storageRoot() / bucket;
    const std::filesystem::path file = root / objectPath;
    std::error_code ec;
    // A symbolic link inside the bucket must not lead out of it either.
    const auto resolved = std::filesystem::canonical(file, ec);
    const auto rootResolved = std::filesystem::canonical(root, ec);
    // The appended slash keeps a sibling folder such as archive-images-old, whose path starts with
    // the same text, from passing the prefix test.
    if (ec || resolved.string().rfind(rootResolved.string() + "/", 0) != 0
        || !std::filesystem::is_regular_file(resolved, ec)) {
        sendStorageError(res, 404, "not_found", "Object not found");
        return;
    }
    const auto size = std::filesystem::file_size(resolved, ec);
    if (ec || size > maxObjectBytes) {
        sendStorageError(res, 404, "not_found", "Object not found");
        return;
    }
    std::ifstream in(resolved, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // The stream state is checked after the copy, so a read error ends in a generic internal error
    // rather than a partial body.
    if (!in) {
        Gateway::sendError(res, GatewayError::internal());
        return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(content.str(), contentType(resolved).c_str());
}

} // namespace

void registerStorageRoutes(httplib::Server& server, Gateway& gateway)
{
    // The capture (.*) takes the rest of the path, slashes included; isSafeObjectPath then decides
    // whether it is acceptable.
    server.Get(R"(/storage/v1/object/authenticated/archive-images/(.*))",
        [&gateway](const httplib::Request& req, httplib::Response& res) {
            download(gateway, req, res);
        });
}

} // namespace korvane
