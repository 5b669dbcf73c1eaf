#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

// One request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string query;  // the decoded parameters, "a=1&b=2", in the order received
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header, any case; none when absent.
    std::optional<std::string> header(const std::string& name) const;
};

struct CannedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // beside the content type
};

// A real HTTP server on 127.0.0.1 that plays the maker's service for tests:
// routes answer with canned responses or handlers, every request is kept
// for inspection, and a held route keeps its callers waiting without an
// answer (for time-outs) until the server is released or destroyed.
class LoopbackServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    // Binds a free port on 127.0.0.1 and starts serving.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    std::string url(const std::string& path) const { return origin() + path; }

    // Routes match method and path exactly; a later route replaces an earlier one.
    void serve(const std::string& method, const std::string& path, CannedResponse response);
    void serveJSON(const std::string& method, const std::string& path, const std::string& json, int status = 200);
    void serveFile(const std::string& path, const std::vector<std::uint8_t>& bytes, int status = 200);
    // Answers GETs of the path with a redirect to the location.
    void redirect(const std::string& path, const std::string& location, int status = 302);
    void handle(const std::string& method, const std::string& path, Handler handler);
    void hold(const std::string& method, const std::string& path);
    // Lets every held request end (with a 503) and answers later ones at once.
    void releaseHeld();

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> requestsTo(const std::string& path) const;

    // A loopback port that refuses connections: bound once, then closed.
    static int refusingPort();

private:
    struct Route {
        Handler handler;
        bool held = false;
    };
    void dispatch(const ReceivedRequest& request, int& status, std::string& body, std::string& contentType,
                  std::vector<std::pair<std::string, std::string>>& headers);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable heldReleased_;
    bool released_ = false;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::vector<ReceivedRequest> received_;
    std::thread thread_;
};

}  // namespace testsupport
