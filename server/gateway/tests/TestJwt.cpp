/*
 * Tests the token signer and verifier together with the base64url helpers they rely on. Tokens are
 * signed with a fixed 32-character key and checked against a fixed clock value, so expiry results
 * are deterministic. One test rebuilds a token with a changed payload but keeps the original
 * header and signature, which shows that the signature covers the payload.
 */
#include "auth/Crypto.h"
#include "auth/Jwt.h"

#include <QtTest>

using namespace korvane;

namespace {

const std::string key = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t now = 1800000000;

// Swaps the middle segment of a dot-separated token. For "h.p.s" it keeps "h." and ".s" and puts
// the base64url of the new payload's JSON between them, so the old signature stays in place.
std::string withPayload(const std::string& token, const nlohmann::json& payload)
{
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    return token.substr(0, first + 1) + crypto::base64UrlEncode(payload.dump()) + token.substr(second);
}

} // namespace

class TestJwt : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip()
    {
        const nlohmann::json claims = { { "sub", "u1" }, { "role", "authenticated" }, { "exp", now + 60 } };
        const auto verified = jwt::verify(jwt::sign(claims, key), key, now);
        QVERIFY(verified.claims.has_value());
        QCOMPARE((*verified.claims)["sub"].get<std::string>(), std::string("u1"));
    }

    void refusals()
    {
        const nlohmann::json claims = { { "sub", "u1" }, { "role", "authenticated" }, { "exp", now + 60 } };
        const std::string token = jwt::sign(claims, key);

        // The other key has the same length, so the refusal comes from the signature check and not
        // from any length rule.
        QCOMPARE(jwt::verify(token, "another key of the same length!!", now).error,
            std::optional(jwt::VerifyError::BadSignature));

        auto elevated = claims;
        elevated["role"] = "service_role";
        QCOMPARE(
            jwt::verify(withPayload(token, elevated), key, now).error, std::optional(jwt::VerifyError::BadSignature));

        // Verifying at exactly the exp value (now + 60) already counts as expired.
        QCOMPARE(jwt::verify(token, key, now + 60).error, std::optional(jwt::VerifyError::Expired));

        const nlohmann::json noExpiry = { { "sub", "u1" }, { "role", "authenticated" } };
        // A token with a valid signature but no exp claim is refused as malformed, so exp is
        // required.
        QCOMPARE(jwt::verify(jwt::sign(noExpiry, key), key, now).error, std::optional(jwt::VerifyError::Malformed));

        // An unsigned token must not pass because its header says so.
        const std::string unsignedToken = crypto::base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "."
            + crypto::base64UrlEncode(claims.dump()) + ".";
        QVERIFY(!jwt::verify(unsignedToken, key, now).claims);

        // Covers an empty token, two and four segments, characters outside the base64url alphabet,
        // and a valid token with one extra character on its signature.
        for (const std::string& bad : std::vector<std::string> { "", "a.b", "a.b.c.d", "!!.??.**", token + "x" }) {
            QVERIFY2(!jwt::verify(bad, key, now).claims, bad.c_str());
        }
    }

    void base64UrlRoundTrip()
    {
        // Lengths 0 to 39 hit every remainder of the length modulo 3, so every size of final
        // partial group is round-tripped.
        for (std::size_t n = 0; n < 40; ++n) {
            const std::string bytes = crypto::randomBytes(n);
            std::string back;
            QVERIFY(crypto::base64UrlDecode(crypto::base64UrlEncode(bytes), back));
            QCOMPARE(back, bytes);
        }
        std::string out;
        // '+' belongs to the standard alphabet and not the URL-safe one, and a single character
        // cannot hold a whole byte, so both inputs must fail.
        QVERIFY(!crypto::base64UrlDecode("ab+c", out));
        QVERIFY(!crypto::base64UrlDecode("a", out));
    }
};

QTEST_GUILESS_MAIN(TestJwt)
#include "TestJwt.moc"
