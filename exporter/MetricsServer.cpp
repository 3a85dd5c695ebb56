// SPDX-License-Identifier: MIT
#include "MetricsServer.h"

#include "BasicAuth.h"
#include "StatusPage.h"

#include <httplib.h>

#include <charconv>

namespace {

// A request waits this long at most for its bytes, so that a slow client cannot hold the
// one thread that answers.
constexpr time_t kReadTimeoutSeconds = 5;
constexpr std::size_t kLargestRequestBody = 4096;

} // namespace

std::optional<TListenAddress> ParseListenAddress(const std::string& text) {
    // The last colon parts host from port, so in "[::1]:9427" the colons inside the brackets stay
    // with the host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    TListenAddress address;
    address.host = text.substr(0, colon);
    if (address.host.front() == '[') {
        // Fewer than three characters would be "[" or "[]", with no address inside.
        if (address.host.size() < 3 || address.host.back() != ']')
            return std::nullopt;
        // The brackets belong to the notation only: "[::1]" is bound as "::1".
        address.host = address.host.substr(1, address.host.size() - 2);
    } else if (address.host.find(':') != std::string::npos) {
        return std::nullopt; // an IPv6 address needs its brackets
    }
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    // from_chars stops at the first character that does not fit a number, so end must equal last:
    // "9427x" fails there, an empty port fails as first == last, and 0 or 70000 fails the range.
    const auto [end, error] = std::from_chars(first, last, address.port);
    if (first == last || error != std::errc() || end != last || address.port < 1 ||
        address.port > 65535)
        return std::nullopt;
    return address;
}

TMetricsServer::TMetricsServer(const TWebConfig& web, THandlers handlers)
    : FWeb(web), FHandlers(std::move(handlers)) {}

// A std::thread destroyed while joinable ends the process, so Stop has to join it first.
TMetricsServer::~TMetricsServer() { Stop(); }

bool TMetricsServer::Start(const TListenAddress& address, std::string& error) {
    if (!FWeb.certFile.empty()) {
        auto tls =
            std::make_unique<httplib::SSLServer>(FWeb.certFile.c_str(), FWeb.keyFile.c_str());
        // Checked before FServer is assigned, so an unusable certificate or key leaves FServer as
        // it was.
        if (!tls->is_valid()) {
            error = "cannot use the certificate " + FWeb.certFile + " with the key " + FWeb.keyFile;
            return false;
        }
        FServer = std::move(tls);
    } else {
        FServer = std::make_unique<httplib::Server>();
    }
    // One thread answers; no connection is kept open for more, so none holds it idle.
    FServer->new_task_queue = [] { return new httplib::ThreadPool(1); };
    FServer->set_keep_alive_max_count(1);
    FServer->set_read_timeout(kReadTimeoutSeconds, 0);
    FServer->set_payload_max_length(kLargestRequestBody);
    Route();
    // Binding happens on the caller's thread, so that a taken address is reported through the
    // return value; only the blocking accept loop moves to FThread.
    if (!FServer->bind_to_port(address.host, address.port)) {
        error = "cannot listen on " + address.host + " port " + std::to_string(address.port);
        return false;
    }
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    return true;
}

// The order matters: stop() ends the accept loop, join waits until the thread has left the server,
// and only then may reset free it. A second call finds FServer null and returns.
void TMetricsServer::Stop() {
    if (!FServer)
        return;
    FServer->stop();
    if (FThread.joinable())
        FThread.join();
    FServer.reset();
}

void TMetricsServer::Route() {
    if (!FWeb.users.empty())
        FServer->set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                // A missing header reads as an empty string. Unhandled passes the request on to
                // the routes, Handled ends it with the 401 below.
                if (BasicAuthAdmits(FWeb.users, request.get_header_value("Authorization")))
                    return httplib::Server::HandlerResponse::Unhandled;
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic");
                return httplib::Server::HandlerResponse::Handled;
            });
    FServer->Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
        const TMetricsFormat format = FormatForAccept(request.get_header_value("Accept"));
        response.set_content(RenderMetrics(FHandlers.figures(), format), ContentTypeOf(format));
    });
    FServer->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(StatusPage(FHandlers.version, FHandlers.targets()),
                             "text/html; charset=utf-8");
    });
    // Runs on the one answering thread, so scrapes wait until reload returns. An empty error
    // leaves httplib's default status 200.
    FServer->Post("/-/reload", [this](const httplib::Request&, httplib::Response& response) {
        const std::string error = FHandlers.reload();
        if (!error.empty()) {
            response.status = 500;
            response.set_content("failed to reload the configuration: " + error + "\n",
                                 "text/plain; charset=utf-8");
        }
    });
}
