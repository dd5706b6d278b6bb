#pragma once
// The transfer control: HTTP requests by URL over libcurl, blocking or polled.
// Only http and https are fetched, redirects included; a URL with a control character is refused; TLS
// is always verified. The proxy account (ProxyUserName, ProxyPassword) is a setting of the proxy
// connection: it goes to whatever proxy a request passes through, in the scheme the proxy asks for
// (Basic, Digest, NTLM, Negotiate), and never to a server or into a text. Once a proxy has asked for
// Basic, every later request through it carries the account from its first try; Digest and NTLM are
// answered from what the control kept of the proxy's last challenge. A 407 reply is the proxy refusing
// the request, a failure like any other that brings no reply. A user name and password
// written into a URL ("http://user:pw@host/") are dropped, never sent. Access types: icUseDefault reads
// http_proxy, https_proxy and no_proxy from the environment; icDirect ignores them; icNamedProxy goes
// through Proxy and fails when Proxy is empty.
// A connection that is not set up within 30 s (TCP, a proxy's CONNECT tunnel, the TLS handshake) fails
// its request, whatever the request's time-out; the time-out bounds the rest. Tests that start the
// program itself may shorten the 30 s with TESSARINDLE_TEST_CONNECT_LIMIT_MS (milliseconds, at most
// 30000); it is meant for tests only.
// While a ProxyWatch lives (one for each number of an order), a proxy that could not be reached at all
// (its name unresolved, the connection to it refused or not set up in time) is not tried again: every
// later request through it fails at once, as it would have after the wait. A proxy that answers but
// cannot reach a server, and a server that cannot be reached directly, leave no such mark.
// While a blocking request waits, the window (current_window_services) processes pending events at
// least every 100 ms, so that its handlers run: they may Cancel the request or use another control, and
// every other running request of the program goes on meanwhile.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// A request that failed, timed out, was cancelled or was refused. Callers skip the step.
class TransferError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class Inet
{
  public:
    enum Access { icUseDefault = 0, icDirect = 1, icNamedProxy = 2 };
    static constexpr int icHTTP = 4;
    // A longer reply is a failure; well above the page engine's single read of 10602048 bytes.
    static constexpr std::size_t kMaxReplyBytes = 256u * 1024 * 1024;

    Inet();
    ~Inet();
    Inet(const Inet&) = delete;
    Inet& operator=(const Inet&) = delete;

    // Properties; they stay until set again.
    int Protocol = icHTTP;
    int RequestTimeout = 60; // whole seconds
    int AccessType = icUseDefault;
    std::string Proxy;
    // The account for the proxy; empty user name and password: none.
    std::string ProxyUserName;
    std::string ProxyPassword;
    std::string URL;
    int RemotePort = 80; // kept for callers; the port comes from the URL
    // Its requests run beside an order's numbers (the version reminder, the family search): they
    // neither note nor heed what a ProxyWatch knows of unreachable proxies.
    bool BesideOrder = false;
    std::string UserAgent = "Tessarindle/1.0";
    // The longest reply a request takes, at most kMaxReplyBytes: a longer one is a failure and yields
    // no bytes. A caller that uses only a few bytes of a reply lowers it so no more are read.
    std::size_t MaxReplyBytes = kMaxReplyBytes;
    // Called while a blocking request waits, with the bytes received so far, whenever more arrived (a
    // progress display); never from inside libcurl, so it may let the window process events.
    std::function<void(std::size_t received)> OnProgress;

    // Blocking GET; the reply body as text (OpenURL) or bytes (OpenURLBytes, "OpenURL(url, 1)").
    // Throws TransferError on failure; a reply with any status code is a reply (ResponseCode tells which).
    // A second blocking request on a control that is waiting for one is refused, and the waiting one
    // goes on.
    std::string OpenURL(const std::string& url);
    std::string OpenURLBytes(const std::string& url);

    // Starts an asynchronous GET and returns at once; StillExecuting() polls it. It never throws: a
    // refused URL ends the request at once as a failure. A request still running is cancelled first.
    // Ignored while a blocking request of this control waits.
    void Execute(const std::string& url, const std::string& operation = "GET");
    bool StillExecuting();
    // After Execute has ended: the reply body, at most maxBytes; "" after a failure.
    std::string GetChunk(std::size_t maxBytes, int dataType = 1);
    // Stops the running request (blocking or asynchronous). On the thread that runs the control's
    // requests it ends at once and its connection is closed before Cancel returns; from another thread
    // the request ends as soon as the waiting thread wakes.
    void Cancel();
    // True while a blocking request of this control waits.
    bool Busy() const;
    // Why the last request failed ("" after a reply); never shows a user name or password.
    std::string ErrorText() const;
    // The HTTP status of the last request's final reply (after redirects); 0 while running or after a
    // failure.
    int ResponseCode() const;

    // What the control's requests came to since it was made: whole replies from a server; requests
    // that got none (refused, unresolved, timed out, dropped, refused by the proxy; a cancelled one is
    // not counted); of those, the ones the proxy refused for want of its account; and the ones whose
    // reply had begun (its status line came) but did not come whole, so a server did answer. Of the
    // whole replies, errorReplies are those whose status says the server failed the request (see
    // failureStatus).
    struct Tally {
        unsigned long replies = 0;
        unsigned long failures = 0;
        unsigned long proxyRefusals = 0;
        unsigned long cutReplies = 0;
        unsigned long errorReplies = 0;
        unsigned long emptyReplies = 0; // whole replies with a success status and a body of blanks at most
    };
    Tally tally() const;
    // Whether a final status says the server failed the request: any status but a success (2xx), 404
    // Not Found and 410 Gone (these two say that what was asked for is not there).
    static bool failureStatus(int status);

    // Extra CA bundle for https (tests hand their own CA here); "" for the system's only.
    static void setCaFile(const std::string& path);
    // No request waits longer than this many seconds, whatever its RequestTimeout (tests that must not
    // wait minutes for a silent server); 0 for no limit.
    static void setTimeoutLimit(int seconds);
    // The time a connection may take to be set up before its request fails (tests that must not wait
    // half a minute for a silent peer); zero or less restores the 30 s.
    static void setConnectLimit(std::chrono::milliseconds limit);

    // Keeps, for its lifetime, the proxies of this thread's requests that could not be reached. Watches
    // nest: the outermost one starts knowing none and forgets them all when it ends.
    class ProxyWatch
    {
      public:
        ProxyWatch();
        ~ProxyWatch();
        ProxyWatch(const ProxyWatch&) = delete;
        ProxyWatch& operator=(const ProxyWatch&) = delete;
    };

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
