#include "support/LoopbackServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::nullopt;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    auto respond = [this](const httplib::Request& req, std::string body, httplib::Response& res) {
        ReceivedRequest request;
        request.method = req.method;
        request.path = req.path;
        for (const auto& [name, value] : req.params) {
            if (!request.query.empty()) request.query += "&";
            request.query += name + "=" + value;
        }
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        request.body = std::move(body);
        int status = 404;
        std::string answer, contentType = "text/plain";
        std::vector<std::pair<std::string, std::string>> headers;
        dispatch(request, status, answer, contentType, headers);
        res.status = status;
        for (const auto& [name, value] : headers) res.set_header(name, value);
        if (!answer.empty()) res.set_content(answer, contentType.c_str());
    };
    auto handler = [respond](const httplib::Request& req, httplib::Response& res) { respond(req, req.body, res); };
    // Bodies are read through a content reader: read whole by the server,
    // a body that a client labels as form data (libcurl's default for a
    // POST without a content type) is refused past 8 KiB.
    auto bodyHandler = [respond](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        std::string body;
        reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        respond(req, std::move(body), res);
    };
    server_->Get(".*", handler);
    server_->Post(".*", bodyHandler);
    server_->Put(".*", bodyHandler);
    server_->Delete(".*", handler);
    server_->Patch(".*", bodyHandler);
    server_->Options(".*", handler);
    // One request per connection: a client's idle keep-alive connection
    // would otherwise hold a worker (and the server's stop) for seconds.
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the loopback server could not bind a port");
    // The socket listens from here on; connections wait until the loop accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the loop runs would be lost and leave the loop
    // accepting forever; the loop marks itself running as its first step.
    while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
    releaseHeld();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::serve(const std::string& method, const std::string& path, CannedResponse response) {
    handle(method, path, [response](const ReceivedRequest&) { return response; });
}

void LoopbackServer::serveJSON(const std::string& method, const std::string& path, const std::string& json, int status) {
    serve(method, path, CannedResponse{status, json, "application/json"});
}

void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
    serve("GET", path, CannedResponse{status, "", "text/plain", {{"Location", location}}});
}

void LoopbackServer::serveFile(const std::string& path, const std::vector<std::uint8_t>& bytes, int status) {
    serve("GET", path, CannedResponse{status, std::string(bytes.begin(), bytes.end()), "application/octet-stream"});
}

void LoopbackServer::handle(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Route{std::move(handler), false};
}

void LoopbackServer::hold(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = Route{nullptr, true};
}

void LoopbackServer::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    heldReleased_.notify_all();
}

void LoopbackServer::dispatch(const ReceivedRequest& request, int& status, std::string& body, std::string& contentType,
                              std::vector<std::pair<std::string, std::string>>& headers) {
    Handler handler;
    {
        std::unique_lock lock(mutex_);
        received_.push_back(request);
        auto it = routes_.find({request.method, request.path});
        if (it == routes_.end()) return;  // 404, no body
        if (it->second.held) {
            heldReleased_.wait(lock, [this] { return released_; });
            status = 503;
            return;
        }
        handler = it->second.handler;
    }
    CannedResponse response = handler(request);
    status = response.status;
    body = std::move(response.body);
    contentType = std::move(response.contentType);
    headers = std::move(response.headers);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ReceivedRequest> LoopbackServer::requestsTo(const std::string& path) const {
    std::vector<ReceivedRequest> out;
    for (auto& request : requests())
        if (request.path == path) out.push_back(request);
    return out;
}

int LoopbackServer::refusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);  // never listened on: a connection is refused
    return port;
}

}  // namespace testsupport
