// The silent peer: a listener whose queue is kept full, or a thread that takes connections in and holds
// them without the answer that would let them go on.
#include "silent_peer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tsupport
{

namespace
{

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

} // namespace

struct SilentPeer::Impl {
    Stage stage;
    int listener = -1;
    int port = 0;
    int wake[2] = {-1, -1};
    std::vector<int> held; // the connections that fill the queue, or those taken in
    std::atomic<int> accepted{0};
    std::atomic<int> requests{0};
    std::thread thread;

    void serve()
    {
        struct Peer {
            int fd;
            std::string head;
            bool answered;
        };
        std::vector<Peer> peers;
        for (;;) {
            std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const Peer& p : peers)
                fds.push_back({p.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    peers.push_back({fd, "", false});
                    ++accepted;
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                Peer& p = peers[i - 2];
                char buf[4096];
                const ssize_t n = ::read(p.fd, buf, sizeof buf);
                if (n <= 0) {
                    // The client gave up; its end stays noted, the descriptor goes.
                    ::close(p.fd);
                    p.fd = -1;
                    continue;
                }
                if (p.answered)
                    continue; // the TLS handshake the peer never answers
                p.head.append(buf, std::size_t(n));
                if (p.head.find("\r\n\r\n") == std::string::npos)
                    continue;
                ++requests;
                if (stage == Stage::handshake) {
                    static const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
                    (void)!::write(p.fd, ok, sizeof ok - 1);
                    p.answered = true;
                } else {
                    p.head.clear();
                }
            }
            std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });
        }
        for (const Peer& p : peers)
            ::close(p.fd);
    }
};

SilentPeer::SilentPeer(Stage stage) : d(std::make_unique<Impl>())
{
    d->stage = stage;
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    // With a backlog of 0 the kernel queues one connection; while that one waits, every further SYN is
    // dropped and its connect never completes.
    if (d->listener < 0 || ::bind(d->listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(d->listener, stage == Stage::connection ? 0 : 64) != 0 ||
        ::getsockname(d->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("silent peer: cannot listen");
    d->port = ntohs(a.sin_port);
    if (stage == Stage::connection) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(d->port);
        if (filler < 0 || ::connect(filler, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("silent peer: cannot fill its queue");
        d->held.push_back(filler);
        return;
    }
    if (::pipe2(d->wake, O_CLOEXEC) != 0)
        throw std::runtime_error("silent peer: pipe");
    d->thread = std::thread([this] { d->serve(); });
}

SilentPeer::~SilentPeer()
{
    if (d->thread.joinable()) {
        (void)!::write(d->wake[1], "x", 1);
        d->thread.join();
    }
    for (int fd : d->held)
        ::close(fd);
    for (int fd : {d->wake[0], d->wake[1], d->listener})
        if (fd >= 0)
            ::close(fd);
}

int SilentPeer::port() const
{
    return d->port;
}

std::string SilentPeer::address() const
{
    return "127.0.0.1:" + std::to_string(d->port);
}

int SilentPeer::accepted() const
{
    return d->accepted;
}

int SilentPeer::requests() const
{
    return d->requests;
}

int SilentPeer::dropped() const
{
    // The kernel counts each SYN a listener drops on its socket.
    unsigned int info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(d->listener, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size <= SK_MEMINFO_DROPS * sizeof info[0])
        return -1;
    return int(info[SK_MEMINFO_DROPS]);
}

} // namespace tsupport
