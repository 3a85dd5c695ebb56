// SPDX-License-Identifier: MIT
#pragma once

#include "ExporterConfig.h"
#include "MetricsText.h"
#include "WebConfig.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// Where the server listens: "ADDRESS:PORT", an IPv6 address in brackets ("[::1]:9427").
struct TListenAddress {
    std::string host;
    int port = 0;
};
std::optional<TListenAddress> ParseListenAddress(const std::string& text);

// The exporter's HTTP side (cpp-httplib): /metrics in the format the scraper asks for, the
// status page on /, and POST /-/reload. With a web configuration: TLS, and basic auth on
// every path (401 and nothing else for wrong or missing credentials). Two threads whatever
// the load: one accepts, one answers, a connection at a time.
class TMetricsServer {
public:
    struct THandlers {
        std::function<TExporterFigures()> figures;
        std::function<std::vector<TExporterTarget>()> targets;
        // Reloads the configuration; what went wrong, or empty.
        std::function<std::string()> reload;
        std::string version;
    };

    TMetricsServer(const TWebConfig& web, THandlers handlers);
    ~TMetricsServer();
    TMetricsServer(const TMetricsServer&) = delete;
    TMetricsServer& operator=(const TMetricsServer&) = delete;

    // Binds to address and serves from a thread of its own; false with error set when it
    // cannot (the certificate or key unusable, the address taken).
    bool Start(const TListenAddress& address, std::string& error);
    void Stop();

private:
    void Route();

    const TWebConfig FWeb;
    const THandlers FHandlers;
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
};
