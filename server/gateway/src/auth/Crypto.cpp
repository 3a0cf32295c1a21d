/*
 * Thin helpers over OpenSSL for random bytes, hex text and unpadded base64url text. They also
 * cover HMAC-SHA256 and SHA-256 digests, a comparison whose time does not depend on content, and
 * random version-4 UUIDs. Failures of the random generator or a digest are thrown as
 * std::runtime_error. Decoding reports bad input through its bool result instead.
 */
#include "auth/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace korvane::crypto {

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // A zero count returns an empty string without calling the generator.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, so the byte 0xab becomes "ab".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::string base64UrlEncode(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Three input bytes form one 24-bit value that yields four 6-bit indices. The loop stops once
    // fewer than three bytes remain.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // No '=' padding is written: one leftover byte gives two characters, and two leftover bytes
    // give three. For example, "Ma" is 0x4D6100, which splits into 19, 22 and 4 and encodes as
    // "TWE".
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
    }
    return out;
}

bool base64UrlDecode(std::string_view text, std::string& out)
{
    // Padding is accepted but not required, since it is stripped first.
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    // A length with one character over a multiple of four cannot hold a whole byte, so it is
    // rejected. Remainders of two or three characters give one or two bytes.
    if (text.size() % 4 == 1) {
        return false;
    }
    out.clear();
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '-') {
            v = 62;
        } else if (c == '_') {
            v = 63;
        } else {
            return false;
        }
        // Each character adds six bits, and a byte is emitted once eight are buffered. For "QQ",
        // twelve bits give one byte, 0x41, and four bits stay unused. Only the low bits are read,
        // so bits shifted out of the unsigned buffer never reach the output.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return true;
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(),
            key.data(),
            static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()),
            data.size(),
            digest.data(),
            &length)
        == nullptr) {
        throw std::runtime_error("HMAC failed");
    }
    // The result is sized by the length OpenSSL reports, 32 for SHA-256, not by the whole buffer.
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string sha256(std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Only a length mismatch returns early. For equal lengths, CRYPTO_memcmp's time does not
    // depend on where the strings differ.
    if (a.size() != b.size()) {
        return false;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomUuid()
{
    std::string b = randomBytes(16);
    // Sets the version nibble to 4 and the top variant bits to binary 10, then formats the bytes
    // as 8-4-4-4-12 hex groups.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    const std::string hex = toHex(b);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-'
        + hex.substr(20);
}

} // namespace korvane::crypto
