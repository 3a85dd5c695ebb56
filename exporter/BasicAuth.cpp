// SPDX-License-Identifier: MIT
#include "BasicAuth.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

// Decides whether a Basic Authorization header carries a known user and the matching password. The
// header's payload is decoded from base64, split into name and password, and the password is
// hashed with the stored hash as its setting; the result must equal that hash. Malformed input is
// refused before any hashing: a foreign character, more than two "=" at the end, or no colon.
std::optional<std::string> Base64Decoded(const std::string& text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=')
        --end;
    if (text.size() - end > 2)
        return std::nullopt;
    for (std::size_t i = 0; i < end; ++i) {
        const std::size_t value = kAlphabet.find(text[i]);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        // Emits a byte once eight bits are waiting. "QQ==" brings 12 bits: the top eight give 65,
        // "A", and the last four are dropped.
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return decoded;
}

// Compares in time that depends on the length only.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of all positions instead of leaving at the first mismatch.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

bool BasicAuthAdmits(const std::map<std::string, std::string>& users,
                     const std::string& authorization) {
    constexpr std::string_view kScheme = "Basic ";
    if (!authorization.starts_with(kScheme))
        return false;
    const std::optional<std::string> credentials =
        Base64Decoded(authorization.substr(kScheme.size()));
    if (!credentials)
        return false;
    // Splits at the first colon, so a password may contain colons: "ann:a:b" is user "ann" with
    // password "a:b".
    const std::size_t colon = credentials->find(':');
    if (colon == std::string::npos)
        return false;
    const auto user = users.find(credentials->substr(0, colon));
    // An unknown user costs a hash as well, so that timing does not tell which names exist.
    static const std::string kStandIn =
        "$2b$10$abcdefghijklmnopqrstuu5bHw7q9x1V0cOJ8F5lH6vIDZrH3EXKa";
    const std::string& hash = user != users.end() ? user->second : kStandIn;
    const std::string password = credentials->substr(colon + 1);
    // crypt_r works in this caller-owned area, so concurrent calls share no state; the structure
    // is large, hence the heap.
    auto data = std::make_unique<crypt_data>();
    const char* computed = ::crypt_r(password.c_str(), hash.c_str(), data.get());
    // crypt_r reports failure as null or as a string starting with "*". Null must be ruled out
    // first, since SameText builds a std::string from the pointer.
    const bool matches = computed != nullptr && computed[0] != '*' && SameText(computed, hash);
    std::memset(data.get(), 0, sizeof(crypt_data));
    return user != users.end() && matches;
}
