// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <optional>
#include <string>

// The web configuration file of Prometheus's exporters (--web.config.file there): TLS with a
// certificate and key, and basic-auth users with bcrypt hashes of their passwords.
//
//   tls_server_config:
//     cert_file: /etc/hopwarden/exporter.crt
//     key_file: /etc/hopwarden/exporter.key
//   basic_auth_users:
//     prometheus: $2b$10$...
struct TWebConfig {
    std::string certFile; // both set, or neither: TLS then
    std::string keyFile;
    std::map<std::string, std::string> users; // name -> bcrypt hash; none: no authentication
};

struct TWebConfigParse {
    std::optional<TWebConfig> config;
    std::string error; // one line: "FILE:LINE: FIELD: what is wrong"
};

TWebConfigParse LoadWebConfig(const std::string& path);
TWebConfigParse ParseWebConfig(const std::string& text, const std::string& path);
