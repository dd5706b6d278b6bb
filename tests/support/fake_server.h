#pragma once
// A fake HTTP server on loopback for tests. Point a transfer control at it as a named proxy
// (AccessType icNamedProxy, Proxy = server.proxy()): it then receives absolute-form request lines and
// CONNECT tunnels, routes by host, path and query, plays scripted replies and records every request.
// Each FakeServer is its own process on its own port (port 0), so tests may run in parallel.
//
//   tsupport::FakeServer server;
//   server.route("lookup.example", "/bnsinfo.asp", tsupport::Reply::text("found"));
//   inet.AccessType = Inet::icNamedProxy; inet.Proxy = server.proxy();
//   inet.OpenURL("http://lookup.example/bnsinfo.asp?PN=US1");
//   server.requests()[0].query == "PN=US1"
//
// For https the server answers CONNECT and speaks TLS with a certificate for the requested host, signed
// by a test CA made when the server starts; hand caFile() to Inet::setCaFile.
// Every reply closes its connection, so each request of a client is one scripted step.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tsupport
{

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Reply {
    int status = 200;
    std::string body;     // the body bytes
    std::string bodyFile; // when not empty, the body is this file's content, read when the reply is sent
    std::string contentType = "text/html";
    Headers headers;   // extra reply headers (Location, ...; a Content-Length here replaces the real one)
    double delay = 0;  // seconds to wait before answering (or dropping)
    bool drop = false; // close the connection without an answer
    long long truncateAt = -1; // >= 0: announce the whole body, send only this many bytes, then close
    bool unsized = false;      // no Content-Length: the body ends where the connection closes
    std::string barrier;       // with barrierCount > 0: see heldUntil
    int barrierCount = 0;

    static Reply text(std::string body, int status = 200);
    static Reply bytes(std::string body, std::string contentType = "application/octet-stream");
    static Reply file(std::string path, std::string contentType = "application/octet-stream");
    static Reply pdf(std::string body) { return bytes(std::move(body), "application/pdf"); }
    static Reply error(int status = 500, std::string body = "Internal Server Error");
    static Reply redirect(std::string location, int status = 302);
    static Reply dropped();

    Reply after(double seconds) const
    {
        Reply r = *this;
        r.delay = seconds;
        return r;
    }
    // Held until `count` requests whose replies name the same barrier have arrived, on whichever
    // routes, then answered (after `delay`): clients, threads or transfers meet there whatever the load.
    // A barrier stays met; clearRoutes resets it; one not met within two minutes lets its replies go.
    Reply heldUntil(int count, std::string name = "") const
    {
        Reply r = *this;
        r.barrierCount = count;
        r.barrier = std::move(name);
        return r;
    }
};

// n times `failure` (default: a dropped connection), then `success` for every later request.
std::vector<Reply> fail_then(int n, Reply success, Reply failure = Reply::dropped());

// A loopback port on which nothing listens: a proxy named there refuses every connection.
int closed_port();

// One request as the server saw it.
struct Request {
    std::string method; // "GET", "CONNECT", ...
    std::string target; // the request line's target as sent ("http://h/p?q", "/p?q" or "h:443")
    std::string url; // what the client asked for: "http://host/p?q", "https://host/p?q"; CONNECT: "host:port"
    std::string host;          // lower case, without port
    int port = 0;              // the port the client meant (80, 443, ...)
    std::string path;          // "/p"
    std::string query;         // "q", without "?"
    bool tls = false;          // arrived inside a CONNECT tunnel
    bool absoluteForm = false; // the request line carried a full URL, as a client sends to a proxy
    std::string hostHeader;    // the Host header as sent ("" when absent)
    std::string userInfo;      // user information before "@" in the target or Host header as sent, or ""
    Headers headers;           // in the order received
    std::string body;
    double arrived = 0;      // seconds on the server's monotonic clock, when the request line arrived
    double finished = 0;     // when the reply ended (sent, dropped or cut); 0 while in progress
    int connection = 0;      // number of the connection it came on (1, 2, ...)
    bool challenged = false; // answered 407: the proxy asked for its account (requireProxyAuth)

    // First value of a header, case-insensitive; "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // True when `text` stands in what reached the server itself: the target, the Host header or the
    // user information as sent (not the Proxy-Authorization meant for the proxy).
    bool carries(const std::string& text) const;
};

// The requests that were answered, without those challenged for the proxy account.
std::vector<Request> answered(const std::vector<Request>& requests);

class FakeServer
{
  public:
    // Starts the server; throws std::runtime_error when it cannot.
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const;
    std::string proxy() const;  // "127.0.0.1:<port>", the value for Inet::Proxy or http_proxy
    std::string origin() const; // "http://127.0.0.1:<port>", to reach it directly (host "127.0.0.1")
    std::string caFile() const; // PEM file of the test CA

    // Routes. `host` is matched without case and without port; "*" matches every host. An exact route
    // whose target has no "?" matches that path with any query; with a "?" it matches path and query
    // exactly. A prefix route matches every path-plus-query starting with `prefix`. Exact routes win
    // over prefix routes, the longest prefix wins among those; setting a route again replaces it and
    // restarts its sequence. The n-th request on a route gets sequence[n]; the last one repeats.
    void route(const std::string& host, const std::string& target, const Reply& reply);
    void route(const std::string& host, const std::string& target, const std::vector<Reply>& sequence);
    void routePrefix(const std::string& host, const std::string& prefix, const Reply& reply);
    void routePrefix(const std::string& host, const std::string& prefix, const std::vector<Reply>& sequence);
    // As a proxy, answer every absolute-form request and CONNECT that lacks the account with 407 and a
    // challenge of `scheme` ("Basic" or "Digest", qop "auth"); "" demands nothing again (the default).
    void requireProxyAuth(const std::string& scheme, const std::string& user, const std::string& password);

    // The answer when no route matches; a 404 page by default.
    void setDefault(const Reply& reply);
    void clearRoutes();
    // A step of the test at the barrier `name` (see heldUntil): counts as one request that has come
    // there, without waiting, so that held replies go once the test has done what they wait for.
    void arriveAt(const std::string& name);

    // Every request so far (CONNECT included), in order of arrival.
    std::vector<Request> requests();
    // Those for a host ("*" for all) whose path-plus-query starts with `prefix`; CONNECT not included.
    std::vector<Request> requests(const std::string& host, const std::string& prefix = "");
    void clearRequests();
    // Waits until at least n requests have arrived (CONNECT included); false after `seconds`.
    bool waitForRequests(std::size_t n, double seconds = 10);

    // The largest number of the given requests that were in progress at one moment.
    static int maxInFlight(const std::vector<Request>& requests);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tsupport
