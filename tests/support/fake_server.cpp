// Client of the fake server: starts fake_server.py as a child process and talks JSON lines over its pipes.
#include "fake_server.h"

#include "fixtures.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawnp takes the environment explicitly, so passing environ gives the python child the
// test process's own environment.
extern char** environ;

namespace tsupport
{

namespace
{

// kStartSeconds bounds the wait for the server's first line in the constructor; kAnswerSeconds
// bounds the wait for each command's answer in call.
constexpr int kStartSeconds = 30; // python and the CA key take a moment on a loaded machine
constexpr int kAnswerSeconds = 30;

// Turns a Reply into the object the script reads for one scripted step. The body goes as base64 so
// any bytes survive JSON text, and headers go as [name, value] arrays so their order and
// duplicates are kept.
QJsonObject replyJson(const Reply& r)
{
    QJsonObject o;
    o["status"] = r.status;
    o["body"] = QString::fromLatin1(QByteArray(r.body.data(), qsizetype(r.body.size())).toBase64());
    o["body_file"] = QString::fromStdString(r.bodyFile);
    o["content_type"] = QString::fromStdString(r.contentType);
    QJsonArray hs;
    for (const auto& [k, v] : r.headers)
        hs.append(QJsonArray{QString::fromStdString(k), QString::fromStdString(v)});
    o["headers"] = hs;
    o["delay"] = r.delay;
    o["drop"] = r.drop;
    o["truncate"] = double(r.truncateAt);
    o["unsized"] = r.unsized;
    o["barrier"] = QString::fromStdString(r.barrier);
    o["barrier_count"] = r.barrierCount;
    return o;
}

// Reads a JSON string as bytes, one byte per character, the counterpart of the QString::fromLatin1
// used for targets and bodies on the way out.
std::string latin1(const QJsonValue& v)
{
    QByteArray b = v.toString().toLatin1();
    return std::string(b.constData(), std::size_t(b.size()));
}

// Builds a Request from the script's record. Keys that are absent come out as Qt's defaults ("",
// 0, false), and the body is base64-decoded back to raw bytes.
Request requestFromJson(const QJsonObject& o)
{
    Request r;
    r.method = latin1(o["method"]);
    r.target = latin1(o["target"]);
    r.url = latin1(o["url"]);
    r.host = latin1(o["host"]);
    r.port = o["port"].toInt();
    r.path = latin1(o["path"]);
    r.query = latin1(o["query"]);
    r.tls = o["tls"].toBool();
    r.absoluteForm = o["absolute"].toBool();
    r.hostHeader = latin1(o["host_header"]);
    r.userInfo = latin1(o["user_info"]);
    for (const auto& h : o["headers"].toArray()) {
        QJsonArray kv = h.toArray();
        r.headers.emplace_back(latin1(kv.at(0)), latin1(kv.at(1)));
    }
    QByteArray body = QByteArray::fromBase64(o["body"].toString().toLatin1());
    r.body.assign(body.constData(), std::size_t(body.size()));
    r.arrived = o["arrived"].toDouble();
    r.finished = o["finished"].toDouble();
    r.connection = o["connection"].toInt();
    r.challenged = o["challenged"].toBool();
    return r;
}

} // namespace

// ---- Reply ---------------------------------------------------------------------------------------

Reply Reply::text(std::string body, int status)
{
    // Only status and body are set; the content type stays the struct default, text/html.
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The status stays at its default, 200.
Reply Reply::bytes(std::string body, std::string contentType)
{
    Reply r;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

// The body stays empty; the server reads the named file only when it sends the reply.
Reply Reply::file(std::string path, std::string contentType)
{
    Reply r;
    r.bodyFile = std::move(path);
    r.contentType = std::move(contentType);
    return r;
}

// text takes the body first, so the arguments are swapped here.
Reply Reply::error(int status, std::string body)
{
    return text(std::move(body), status);
}

Reply Reply::redirect(std::string location, int status)
{
    // Gives a short HTML body along with the Location header, so the client receives a complete
    // response and not an empty one.
    Reply r = text("<html><body>Moved</body></html>", status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Only drop is set; after() can still add a delay before the connection is closed.
Reply Reply::dropped()
{
    Reply r;
    r.drop = true;
    return r;
}

std::vector<Reply> fail_then(int n, Reply success, Reply failure)
{
    // A negative n counts as zero. Example: n = 2 gives [failure, failure, success]; because a
    // route repeats its last reply, every request after the second one gets success.
    std::vector<Reply> seq(std::size_t(std::max(n, 0)), failure);
    seq.push_back(std::move(success));
    return seq;
}

// Binds port 0 on loopback so the kernel picks a free port, reads that port back and closes the
// socket without listening on it. The result is 0 when no port could be obtained.
int closed_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// ---- Request -------------------------------------------------------------------------------------

std::string Request::header(const std::string& name) const
{
    // Returns the first match in the order received. An empty result cannot tell an absent header
    // from an empty value; hasHeader makes that distinction.
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return v;
    return "";
}

bool Request::hasHeader(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

bool Request::carries(const std::string& text) const
{
    // Plain substring search over exactly these three fields; other headers, such as
    // Proxy-Authorization, are not searched.
    for (const std::string* part : {&target, &hostHeader, &userInfo})
        if (part->find(text) != std::string::npos)
            return true;
    return false;
}

// Keeps the order of the input and drops only the 407-challenged requests.
std::vector<Request> answered(const std::vector<Request>& requests)
{
    std::vector<Request> out;
    for (const auto& r : requests)
        if (!r.challenged)
            out.push_back(r);
    return out;
}

// ---- FakeServer ----------------------------------------------------------------------------------

struct FakeServer::Impl {
    // The temporary directory's path is passed to the script as its argument.
    TempDir dir;
    // -1 means there is no child to reap.
    pid_t pid = -1;
    // toServer writes to the child's stdin, and fromServer reads the child's stdout.
    int toServer = -1;
    int fromServer = -1;
    std::string pending; // bytes read beyond the last line
    int port = 0;
    std::string ca;
    // Serialises call, so that a command and its answer stay paired when several threads use one
    // server.
    std::mutex mutex;

    // Returns the next line without its '\n', taking it from pending first. Otherwise it polls
    // with whatever time is left, so the deadline covers the whole line and not each read. It
    // throws on timeout or when the child closes its stdout.
    std::string readLine(int seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            auto nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw std::runtime_error("fake server: no answer");
            pollfd p{fromServer, POLLIN, 0};
            int n = ::poll(&p, 1, int(left.count()));
            if (n < 0 && errno == EINTR)
                continue;
            // A timeout, or any other poll error, loops back; the deadline check then throws once
            // the time is used up.
            if (n <= 0)
                continue;
            char buf[65536];
            ssize_t got = ::read(fromServer, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            // A read of 0 means end of file: the child has closed its stdout or has exited.
            if (got <= 0)
                throw std::runtime_error("fake server: ended unexpectedly");
            pending.append(buf, std::size_t(got));
        }
    }

    // Sends one command as a compact JSON line (compact output holds no newline, so '\n' delimits
    // it) and reads exactly one answer line. The lock is held across both steps. An answer without
    // "ok": true, including one that is not valid JSON, throws with the server's error text.
    QJsonObject call(const QJsonObject& cmd)
    {
        std::lock_guard<std::mutex> lock(mutex);
        QByteArray line = QJsonDocument(cmd).toJson(QJsonDocument::Compact) + "\n";
        const char* p = line.constData();
        std::size_t left = std::size_t(line.size());
        // write may accept only part of the line, so the loop keeps writing until every byte has
        // gone.
        while (left > 0) {
            ssize_t n = ::write(toServer, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            // Because SIGPIPE is ignored, writing to a dead child fails here with an error instead
            // of killing the test runner.
            if (n <= 0)
                throw std::runtime_error("fake server: cannot send a command");
            p += n;
            left -= std::size_t(n);
        }
        std::string answer = readLine(kAnswerSeconds);
        QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
        if (!o["ok"].toBool())
            throw std::runtime_error("fake server: " + o["error"].toString().toStdString());
        return o;
    }

    // The host goes as UTF-8 and the target byte for byte; prefix tells the script whether to
    // match the whole target or only its start.
    void addRoute(const std::string& host, const std::string& target, bool prefix,
                  const std::vector<Reply>& sequence)
    {
        QJsonObject cmd;
        cmd["cmd"] = "route";
        cmd["host"] = QString::fromStdString(host);
        cmd["target"] = QString::fromLatin1(target.data(), qsizetype(target.size()));
        cmd["prefix"] = prefix;
        QJsonArray replies;
        for (const auto& r : sequence)
            replies.append(replyJson(r));
        cmd["replies"] = replies;
        call(cmd);
    }
};

FakeServer::FakeServer() : d(std::make_unique<Impl>())
{
    // in becomes the child's stdin and out its stdout. O_CLOEXEC keeps these ends out of the child
    // except through the dup2 actions, which create fds 0 and 1 without that flag.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("fake server: pipe");
    // If the second pipe fails, the first is closed before throwing.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("fake server: pipe");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string python = TSUPPORT_PYTHON;
    std::string script = TSUPPORT_FAKE_SERVER_SCRIPT;
    // Arguments are the interpreter, the script and the temporary directory; posix_spawnp searches
    // PATH for the interpreter.
    std::vector<char*> argv = {python.data(), script.data(), const_cast<char*>(d->dir.path().c_str()),
                               nullptr};
    int rc = posix_spawnp(&d->pid, python.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    d->toServer = in[1];
    d->fromServer = out[0];
    // posix_spawnp returns the error number itself rather than setting errno, so rc is handed to
    // strerror.
    if (rc != 0) {
        d->pid = -1;
        throw std::runtime_error("fake server: cannot start " + python + ": " + std::strerror(rc));
    }
    // A test that dies must not take the runner with it through SIGPIPE on the command pipe.
    ::signal(SIGPIPE, SIG_IGN);
    // The script's first line is a JSON object with its listening port and the path of the CA
    // file; a missing port reads as 0 and is rejected.
    std::string first = d->readLine(kStartSeconds);
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(first)).object();
    d->port = o["port"].toInt();
    d->ca = o["ca"].toString().toStdString();
    if (d->port <= 0)
        throw std::runtime_error("fake server: no port in " + first);
}

// Closes the command pipe, then checks up to 200 times at 10 ms intervals (about two seconds) for
// the child to exit. A child still running after that is killed and waited for, so no zombie
// remains. A waitpid error also ends the wait.
FakeServer::~FakeServer()
{
    if (d->toServer >= 0)
        ::close(d->toServer); // end of input ends the server
    if (d->pid > 0) {
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            pid_t r = ::waitpid(d->pid, &status, WNOHANG);
            if (r == d->pid || r < 0) {
                d->pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (d->pid > 0) {
            ::kill(d->pid, SIGKILL);
            ::waitpid(d->pid, &status, 0);
        }
    }
    if (d->fromServer >= 0)
        ::close(d->fromServer);
}

int FakeServer::port() const
{
    return d->port;
}
// Host and port with no scheme, the form a proxy setting expects.
std::string FakeServer::proxy() const
{
    return "127.0.0.1:" + std::to_string(d->port);
}
std::string FakeServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(d->port);
}
std::string FakeServer::caFile() const
{
    return d->ca;
}

// A single reply becomes a one-element sequence, which then repeats for every request on that
// route.
void FakeServer::route(const std::string& host, const std::string& target, const Reply& reply)
{
    d->addRoute(host, target, false, {reply});
}
void FakeServer::route(const std::string& host, const std::string& target, const std::vector<Reply>& sequence)
{
    d->addRoute(host, target, false, sequence);
}
void FakeServer::routePrefix(const std::string& host, const std::string& prefix, const Reply& reply)
{
    d->addRoute(host, prefix, true, {reply});
}
void FakeServer::routePrefix(const std::string& host, const std::string& prefix,
                             const std::vector<Reply>& sequence)
{
    d->addRoute(host, prefix, true, sequence);
}

void FakeServer::setDefault(const Reply& reply)
{
    QJsonObject cmd;
    cmd["cmd"] = "default";
    cmd["reply"] = replyJson(reply);
    d->call(cmd);
}

// The user and password go as base64 so that any bytes pass through JSON; the scheme is sent as
// plain text.
void FakeServer::requireProxyAuth(const std::string& scheme, const std::string& user,
                                  const std::string& password)
{
    auto b64 = [](const std::string& s) {
        return QString::fromLatin1(QByteArray(s.data(), qsizetype(s.size())).toBase64());
    };
    d->call(QJsonObject{{"cmd", "proxy_auth"},
                        {"scheme", QString::fromStdString(scheme)},
                        {"user", b64(user)},
                        {"password", b64(password)}});
}

void FakeServer::clearRoutes()
{
    d->call(QJsonObject{{"cmd", "clear_routes"}});
}

void FakeServer::arriveAt(const std::string& name)
{
    d->call(QJsonObject{{"cmd", "arrive"}, {"barrier", QString::fromStdString(name)}});
}

std::vector<Request> FakeServer::requests()
{
    QJsonObject o = d->call(QJsonObject{{"cmd", "requests"}});
    std::vector<Request> out;
    for (const auto& r : o["requests"].toArray())
        out.push_back(requestFromJson(r.toObject()));
    return out;
}

// The host is lower-cased to compare with Request::host, which is stored in lower case. Example:
// path "/a" with query "x=1" gives "/a?x=1", which matches the prefix "/a?"; an empty prefix
// matches every request.
std::vector<Request> FakeServer::requests(const std::string& host, const std::string& prefix)
{
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<Request> out;
    for (auto& r : requests()) {
        if (r.method == "CONNECT")
            continue;
        if (h != "*" && r.host != h)
            continue;
        std::string full = r.path + (r.query.empty() ? "" : "?" + r.query);
        // Compares only the first prefix.size() characters; a shorter full string never matches.
        if (full.compare(0, prefix.size(), prefix) != 0)
            continue;
        out.push_back(std::move(r));
    }
    return out;
}

void FakeServer::clearRequests()
{
    d->call(QJsonObject{{"cmd", "clear_requests"}});
}

// Asks the server for its count every 20 ms. The count is checked before the deadline, so seconds
// = 0 still makes one check.
bool FakeServer::waitForRequests(std::size_t n, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        QJsonObject o = d->call(QJsonObject{{"cmd", "count"}});
        if (std::size_t(o["count"].toInt()) >= n)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sweeps the starts and ends in time order. A request still in progress ends at 1e300, after every
// other event. Example: A [1,3], B [2,4], C [3,5] gives running counts 1, 2, 1, 2, 1, 0, so the
// result is 2; A ending at 3 is counted before C starts at 3.
int FakeServer::maxInFlight(const std::vector<Request>& requests)
{
    std::vector<std::pair<double, int>> events; // (time, +1 start / -1 end); ends sort before starts
    for (const auto& r : requests) {
        events.emplace_back(r.arrived, 1);
        events.emplace_back(r.finished > 0 ? r.finished : 1e300, -1);
    }
    std::sort(events.begin(), events.end());
    int now = 0, best = 0;
    for (const auto& e : events) {
        now += e.second;
        best = std::max(best, now);
    }
    return best;
}

} // namespace tsupport
