#pragma once
// A loopback peer that never lets a connection be set up, at the stage a test chooses: its listener
// accepts no connection (the TCP handshake never completes); it accepts and reads but never answers (a
// proxy that swallows CONNECT); or it answers CONNECT and then never speaks (a TLS handshake that never
// ends). Point a transfer control at it as a proxy or as the server itself.
#include <memory>
#include <string>

namespace tsupport
{

class SilentPeer
{
  public:
    enum class Stage { connection, tunnel, handshake };

    // Starts listening; throws std::runtime_error when it cannot.
    explicit SilentPeer(Stage stage);
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    int port() const;
    std::string address() const; // "127.0.0.1:<port>", for Inet::Proxy or a URL
    // Connections it took in (none for Stage::connection) and requests whose head it read.
    int accepted() const;
    int requests() const;
    // Stage::connection: the connection attempts its full queue turned away, as the SYNs it dropped
    // (an attempt that gives up within the first second sends one; later ones resend it).
    int dropped() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tsupport
