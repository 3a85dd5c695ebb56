// SPDX-License-Identifier: MIT
// The web configuration file and the basic-auth check of passwords against bcrypt hashes,
// and the listen address.
#include "WebConfig.h"
#include "BasicAuth.h"
#include "MetricsServer.h"

#include <gtest/gtest.h>

namespace {

// bcrypt hashes of "s3cret" (cost 5), in the variants Debian's libcrypt and htpasswd write.
const std::string kHash2b = "$2b$05$srK.TjadAULW.0rU8Y1EYe915rn2avd6dEANpwl3eyS067IW1Rp/u";
// Made from the same password as the hash above, under the other prefix. The basic-auth test gives
// each hash to a different user, so a check that knew one prefix alone would fail for the other
// user.
const std::string kHash2y = "$2y$05$QbmZS1yJUjSRmM5glWYWbelwpLR8YsGTwNuVKD7/tQZSbk0aAn0zy";

// One good file must yield every field. Then each broken file must yield no config and one exact
// message.
TEST(WebConfigTest, ReadsTlsAndUsersAndNamesTheMistakes) {
    const TWebConfigParse good = ParseWebConfig("tls_server_config:\n"
                                                "  cert_file: /etc/x.crt\n"
                                                "  key_file: /etc/x.key\n"
                                                "basic_auth_users:\n"
                                                "  prometheus: " +
                                                    kHash2b + "\n",
                                                "web.yml");
    // The lines below dereference the config, so the test stops here if there is none and prints
    // the parser's reason.
    ASSERT_TRUE(good.config) << good.error;
    EXPECT_EQ(good.config->certFile, "/etc/x.crt");
    EXPECT_EQ(good.config->keyFile, "/etc/x.key");
    // Comparing the whole map also catches a user too many, not just a missing or altered hash.
    EXPECT_EQ(good.config->users, (std::map<std::string, std::string>{{"prometheus", kHash2b}}));

    // A message reads file:line: key: reason. The line is that of the entry at fault: the unknown
    // client_ca_file stands on the fourth line of its text, hence w.yml:4. For a bad hash the
    // message names the user but does not repeat the value, which may be a plain password.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"tls_server_config:\n  cert_file: a\n",
         "w.yml:2: tls_server_config: needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: c\n",
         "w.yml:4: tls_server_config.client_ca_file: unknown field"},
        {"basic_auth_users:\n  bob: plain-password\n",
         "w.yml:2: basic_auth_users.bob: not a bcrypt hash"},
        {"http_server_config: {}\n", "w.yml:1: http_server_config: unknown field"},
    };
    for (const auto& c : cases) {
        const TWebConfigParse parse = ParseWebConfig(c.text, "w.yml");
        EXPECT_FALSE(parse.config) << c.text;
        EXPECT_EQ(parse.error, c.error);
    }
}

TEST(WebConfigTest, BasicAuthAdmitsTheRightPasswordOnly) {
    // Both users have the same password, so only the name in the header decides which hash is
    // checked.
    const std::map<std::string, std::string> users{{"prometheus", kHash2b}, {"grafana", kHash2y}};
    const struct {
        const char* name;
        // The full header value, scheme included. An empty string stands for a request without the
        // header.
        std::string header;
        bool admitted;
    } cases[] = {
        {"right password", "Basic cHJvbWV0aGV1czpzM2NyZXQ=", true},        // prometheus:s3cret
        {"right password, $2y$ hash", "Basic Z3JhZmFuYTpzM2NyZXQ=", true}, // grafana:s3cret
        {"wrong password", "Basic cHJvbWV0aGV1czpzM2NyZXQx", false},       // prometheus:s3cret1
        {"unknown user", "Basic bWFsbG9yeTpzM2NyZXQ=", false},             // mallory:s3cret
        {"another user's password name",
         "Basic czNjcmV0OnByb21ldGhldXM=", false},     // s3cret:prometheus
        {"no colon", "Basic cHJvbWV0aGV1cw==", false}, // prometheus
        {"not base64", "Basic ***", false},
        {"other scheme", "Bearer cHJvbWV0aGV1czpzM2NyZXQ=", false},
        {"no header", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BasicAuthAdmits(users, c.header), c.admitted) << c.name;
}

TEST(WebConfigTest, ListenAddresses) {
    const struct {
        const char* text;
        // Empty where the text must be refused. Ports 1 to 65535 are valid, so 0 and 70000 fail.
        // An IPv6 host needs brackets, which are stripped from the result: without them ::1:80
        // could also be an address as a whole.
        std::optional<std::pair<std::string, int>> address;
    } cases[] = {
        {"127.0.0.1:9474", std::pair<std::string, int>{"127.0.0.1", 9474}},
        {"[::1]:80", std::pair<std::string, int>{"::1", 80}},
        {"0.0.0.0:65535", std::pair<std::string, int>{"0.0.0.0", 65535}},
        {"::1:80", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:70000", std::nullopt},
        {":9474", std::nullopt},
        {"[]:1", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TListenAddress> address = ParseListenAddress(c.text);
        // Fatal, because a text accepted against expectation would make the checks below read an
        // empty optional.
        ASSERT_EQ(address.has_value(), c.address.has_value()) << c.text;
        if (address) {
            EXPECT_EQ(address->host, c.address->first) << c.text;
            EXPECT_EQ(address->port, c.address->second) << c.text;
        }
    }
}

} // namespace
