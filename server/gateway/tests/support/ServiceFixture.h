/*
 * Gives tests a handle on the running service. load reads the JSON state file named by
 * KORVANE_SERVICE_FIXTURE, copies the URL, key, domain, shared password and both building ids, and
 * opens a superuser database connection. The HTTP helpers build a fresh client per call, always
 * add the apikey header and add a bearer token when one is given. signIn and session turn a
 * password grant into tokens. load must succeed before any other member is used, since the fields
 * and the connection are unset until then.
 */
#pragma once

#include "db/PgConnection.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

/**
 * The service started for this ctest run (see fixture/start-service.sh): its URL and key, the
 * fixture accounts, a direct superuser connection for arranging rows, and HTTP helpers.
 */
class ServiceFixture
{
public:
    /* Tokens and user id pulled from a token response, with the whole parsed body kept in body. */
    struct Session
    {
        std::string accessToken;
        std::string refreshToken;
        std::string userId;
        nlohmann::json body;
    };

    bool load()
    {
        const char* path = std::getenv("KORVANE_SERVICE_FIXTURE");
        if (path == nullptr) {
            return false;
        }
        std::ifstream in(path);
        /* Parses without exceptions, so an unreadable or invalid file yields a non-object value
           and load returns false. */
        state = nlohmann::json::parse(in, nullptr, false);
        if (!state.is_object()) {
            return false;
        }
        url = state["url"];
        apikey = state["apikey"];
        domain = state["domain"];
        password = state["password"];
        buildingA = state["building_a"];
        buildingB = state["building_b"];
        /* The host is the data folder value from the state file, on port 5432. */
        m_superuser = std::make_unique<korvane::db::PgConnection>("host='" + state["data"].get<std::string>()
            + "' port=5432 dbname=postgres user=postgres "
              "options='-c client_min_messages=warning'");
        return m_superuser->ensureConnected();
    }

    std::string account(const std::string& name) const
    {
        return state["accounts"][name]["number"];
    }
    std::string userId(const std::string& name) const
    {
        return state["accounts"][name]["user_id"];
    }
    std::string email(const std::string& name) const
    {
        return account(name) + "@" + domain;
    }

    httplib::Client client() const
    {
        /* A new client on each call, with a 30-second read timeout. */
        httplib::Client c(url);
        c.set_read_timeout(30, 0);
        return c;
    }

    httplib::Headers headers(const std::string& token = {}) const
    {
        httplib::Headers h { { "apikey", apikey } };
        if (!token.empty()) {
            h.emplace("Authorization", "Bearer " + token);
        }
        return h;
    }

    httplib::Result get(const std::string& path, const std::string& token, httplib::Headers extra = {}) const
    {
        auto h = headers(token);
        /* httplib::Headers is a multimap, so extra entries are added beside apikey and
           Authorization rather than replacing them. */
        h.insert(extra.begin(), extra.end());
        return client().Get(path.c_str(), h);
    }

    httplib::Result post(const std::string& path, const std::string& body, const std::string& token = {}) const
    {
        return client().Post(path.c_str(), headers(token), body, "application/json");
    }

    std::optional<Session> signIn(const std::string& name) const
    {
        auto res = post("/auth/v1/token?grant_type=password",
            nlohmann::json { { "email", email(name) }, { "password", password } }.dump());
        /* A transport failure and any status other than 200 both give nullopt. */
        if (!res || res->status != 200) {
            return std::nullopt;
        }
        return session(res->body);
    }

    /* Parses with exceptions enabled, so a malformed body throws. */
    static Session session(const std::string& body)
    {
        Session s;
        s.body = nlohmann::json::parse(body);
        s.accessToken = s.body["access_token"];
        s.refreshToken = s.body["refresh_token"];
        s.userId = s.body["user"]["id"];
        return s;
    }

    /** Runs SQL as the cluster superuser (bypasses row security) and returns the first value. */
    std::string sql(const std::string& statement, const korvane::db::Params& params = {}) const
    {
        auto r = m_superuser->execParams(statement, params);
        if (!r.ok()) {
            /* qFatal aborts the whole test process, so a failed arrangement step never lets the
               test continue. */
            qFatal("fixture SQL failed: %s", r.message().c_str());
        }
        /* Only the first column of the first row is returned. */
        return r.value(0, 0);
    }

    std::string profileOf(const std::string& name) const
    {
        return sql("select id from public.profiles where auth_user_id = $1::uuid", { userId(name) });
    }

    /** A new building in which the named accounts are members. */
    std::string newBuilding(const std::string& title, std::initializer_list<std::string> members) const
    {
        const std::string id = sql("select korvane_admin.create_building($1)", { title });
        for (const auto& m : members) {
            /* Looks up each named account's profile and adds it to the new building with role
               member. */
            sql("select korvane_admin.set_membership($1::uuid, $2::uuid, 'member')", { profileOf(m), id });
        }
        return id;
    }

    nlohmann::json state;
    std::string url;
    std::string apikey;
    std::string domain;
    std::string password;
    std::string buildingA;
    std::string buildingB;

private:
    std::unique_ptr<korvane::db::PgConnection> m_superuser;
};

inline nlohmann::json jsonBody(const httplib::Result& res)
{
    /* Expects res to hold a response. A body that is not JSON yields a discarded value instead of
       an exception. */
    return nlohmann::json::parse(res->body, nullptr, false);
}
