#pragma once
// The transfer control: HTTP requests by URL over libcurl, blocking or polled.
#include <memory>
#include <stdexcept>
#include <string>

// A request that failed, timed out, was cancelled or was refused. Callers skip the step.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Inet {
public:
    enum Access { icUseDefault = 0, icDirect = 1, icNamedProxy = 2 };
    static constexpr int icHTTP = 4;

    Inet();
    ~Inet();
    Inet(const Inet&) = delete;
    Inet& operator=(const Inet&) = delete;

    // Properties; they stay until set again.
    int Protocol = icHTTP;
    int RequestTimeout = 60;  // whole seconds
    int AccessType = icUseDefault;
    std::string Proxy;
    std::string URL;
    int RemotePort = 80;

    // Blocking GET; the reply body as text (OpenURL) or bytes (OpenURLBytes, "OpenURL(url, 1)").
    // Throws TransferError on failure; a reply with any status code is a reply.
    std::string OpenURL(const std::string& url);
    std::string OpenURLBytes(const std::string& url);

    // Starts an asynchronous GET and returns at once; StillExecuting() polls it.
    void Execute(const std::string& url, const std::string& operation = "GET");
    bool StillExecuting();
    // After Execute has ended: the reply body, at most maxBytes; "" after a failure.
    std::string GetChunk(std::size_t maxBytes, int dataType = 1);
    // Stops the running request (blocking or asynchronous).
    void Cancel();

    // Extra CA bundle for https (tests hand their own CA here); "" for the system's only.
    static void setCaFile(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
