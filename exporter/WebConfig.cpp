// SPDX-License-Identifier: MIT
#include "WebConfig.h"

#include "YamlFields.h"

namespace {

// The size is tested first, so the fixed indexes are in range: "$2b$10$" is 7 characters, with its
// last '$' at index 6, and 53 more make 60.
bool IsBcryptHash(const std::string& hash) {
    // $2a$, $2b$ or $2y$, two digits of cost, 53 characters of salt and hash.
    return hash.size() == 60 && hash.starts_with("$2") &&
           (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$' && hash[6] == '$';
}

TWebConfig WebConfigOf(const YAML::Node& root) {
    TWebConfig config;
    // An empty file loads as a null node and means neither TLS nor users. It has to return here,
    // because RejectUnknownKeys throws for anything but a mapping.
    if (root.IsNull())
        return config;
    RejectUnknownKeys(root, "", {"tls_server_config", "basic_auth_users"});
    if (const YAML::Node tls = root["tls_server_config"]) {
        RejectUnknownKeys(tls, "tls_server_config", {"cert_file", "key_file"});
        // A section that is present must have both files, so certFile and keyFile are never taken
        // from the file one without the other.
        if (!tls["cert_file"] || !tls["key_file"])
            throw TFieldError(tls, "tls_server_config", "needs both cert_file and key_file");
        config.certFile = ScalarText(tls["cert_file"], "tls_server_config.cert_file");
        config.keyFile = ScalarText(tls["key_file"], "tls_server_config.key_file");
    }
    if (const YAML::Node users = root["basic_auth_users"]) {
        if (!users.IsMap())
            throw TFieldError(users, "basic_auth_users", "expected a mapping of names to hashes");
        for (const auto& user : users) {
            const std::string name = ScalarText(user.first, "basic_auth_users");
            const std::string field = "basic_auth_users." + name;
            const std::string hash = ScalarText(user.second, field);
            // Basic authentication sends name and password joined by a colon and splits them at
            // the first one, so a name containing a colon could never match.
            if (name.empty() || name.find(':') != std::string::npos)
                throw TFieldError(user.first, field, "a user name has no colon and is not empty");
            if (!IsBcryptHash(hash))
                throw TFieldError(user.second, field, "not a bcrypt hash");
            // A name met twice keeps the later hash.
            config.users[name] = hash;
        }
    }
    return config;
}

} // namespace

// WebConfigOf reports mistakes by throwing; ReadYamlText turns them into parse.error and leaves
// config empty.
TWebConfigParse ParseWebConfig(const std::string& text, const std::string& path) {
    TWebConfigParse parse;
    parse.config = ReadYamlText(text, path, WebConfigOf, parse.error);
    return parse;
}

TWebConfigParse LoadWebConfig(const std::string& path) {
    TWebConfigParse parse;
    parse.config = ReadYamlFile(path, WebConfigOf, parse.error);
    return parse;
}
