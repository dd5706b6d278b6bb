// The transfer control over libcurl: one multi handle per control carries both the blocking requests
// and the polled asynchronous ones.
#include "platform/inet.h"

#include "inet_url.h"
#include "platform/window_services.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr long kMaxRedirects = 10;
constexpr int kBlockingWaitMs = 40; // a blocking request serves the window and Cancel this often
constexpr int kPollWaitMs = 2;      // StillExecuting waits this long at most for network activity

std::once_flag g_curlInit;
std::mutex g_caMutex;
std::string g_caFile;
std::atomic<int> g_timeoutLimit{0};
// A connection (TCP, a proxy's CONNECT tunnel, TLS) not set up by then fails its request, whatever the
// request's own time-out: a proxy that swallows packets costs half a minute, not the whole time-out.
constexpr long kConnectLimitMs = 30000;

// Tests that start the program itself shorten the limit through the environment; never lengthen it.
long initialConnectLimit()
{
    const char* text = std::getenv("TESSARINDLE_TEST_CONNECT_LIMIT_MS");
    if (!text || !*text || std::strlen(text) > 5 || std::strspn(text, "0123456789") != std::strlen(text))
        return kConnectLimitMs;
    const long ms = std::atol(text);
    return ms > 0 && ms < kConnectLimitMs ? ms : kConnectLimitMs;
}
std::atomic<long> g_connectLimitMs{initialConnectLimit()};

// The watches of this thread and the proxies they found unreachable.
thread_local int t_proxyWatches = 0;
thread_local std::set<std::string> t_unreachableProxies;

// The proxies that asked for Basic: their account goes with the first try of every later request, so
// that each is challenged once in a run and not once a request.
std::mutex g_proxyMutex;
std::set<std::string> g_basicProxies;

// A proxy as its address: without scheme, account and trailing "/", in lower case.
std::string proxyKey(const std::string& proxy)
{
    std::string key = proxy;
    const std::size_t sep = key.find("://");
    if (sep != std::string::npos)
        key.erase(0, sep + 3);
    const std::size_t at = key.rfind('@', key.find('/'));
    if (at != std::string::npos)
        key.erase(0, at + 1);
    while (!key.empty() && (key.back() == '/' || key.back() == ' '))
        key.pop_back();
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool asksForBasic(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_proxyMutex);
    return g_basicProxies.count(key) != 0;
}

// Notes the schemes a proxy offered in its challenges: Basic alone is kept, anything else is left to
// libcurl's negotiation.
void noteChallenge(const std::string& key, long offered)
{
    if (key.empty() || offered == 0)
        return;
    std::lock_guard<std::mutex> lock(g_proxyMutex);
    if (offered == long(CURLAUTH_BASIC))
        g_basicProxies.insert(key);
    else
        g_basicProxies.erase(key);
}

void initCurl()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every byte but the unreserved ones, percent-encoded for the user information of a proxy URL.
std::string userInfoEncoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The proxy with the account as its user information, which libcurl decodes once for every connection.
// (The separate user name and password options are decoded again on each new connection by libcurl
// before 8.8.0, which breaks a "%" in a password after the proxy's first challenge.)
std::string proxyWithAccount(const std::string& proxy, const std::string& account)
{
    std::size_t sep = proxy.find("://");
    std::string scheme = sep == std::string::npos ? "http://" : proxy.substr(0, sep + 3);
    std::string rest = sep == std::string::npos ? proxy : proxy.substr(sep + 3);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    std::size_t at = rest.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd))
        rest.erase(0, at + 1);
    return scheme + account + rest;
}

std::string environment(const char* lower, const char* upper)
{
    if (const char* v = std::getenv(lower))
        return v;
    if (upper)
        if (const char* v = std::getenv(upper))
            return v;
    return std::string();
}

std::string limitText(long ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The proxy of the environment for a URL, chosen as libcurl chooses it (http_proxy for http, never its
// upper-case form; https_proxy for https; all_proxy otherwise).
std::string environmentProxy(const std::string& url)
{
    const bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
    std::string proxy =
        https ? environment("https_proxy", "HTTPS_PROXY") : environment("http_proxy", nullptr);
    return proxy.empty() ? environment("all_proxy", "ALL_PROXY") : proxy;
}

} // namespace

struct Inet::Impl {
    // The controls of this thread with a request in progress: a request that waits drives the others
    // too, so a request nested in a window handler never stalls the one it interrupted.
    static thread_local std::vector<Impl*> t_running;

    Inet* owner;
    CURLM* multi = nullptr;
    // Kept from request to request, so that libcurl keeps what a proxy asked for (the scheme, a Digest
    // nonce) and answers it without a new challenge.
    CURL* easy = nullptr;
    std::string easyCa; // the CA file the handle was made with
    curl_slist* headers = nullptr;
    std::string body;
    std::size_t chunkOffset = 0;
    bool running = false;                  // a request is in the multi handle
    std::atomic<std::thread::id> thread{}; // the thread that drives the requests
    bool blocking = false;
    bool ok = false; // the last request ended with a whole reply
    bool tooLarge = false;
    std::size_t replyLimit = kMaxReplyBytes; // the request's own reply limit, taken when it starts
    long status = 0;                         // HTTP status of the last whole reply
    std::string error;
    std::vector<std::string> secrets; // kept out of every text: the password, a URL's user information
    std::string shownUrl;
    std::string proxyUrl; // the proxy with the account, handed to libcurl
    std::string requestedUrl;
    int redirects = 0;        // followed so far for this request
    std::string accountProxy; // the address of the proxy that gets the account ("" for none)
    bool basicFirst = false;  // the account went with the first try, in Basic
    bool schemeRetried = false;
    long timeoutMs = 0;      // the request's own time-out; 0 for none
    long connectLimitMs = 0; // the time its connection may take to be set up
    bool connected = false;  // the request's connection is set up (tunnel and TLS included)
    // The sockets opened for the request and not yet closed, and whether a TCP connection of the
    // request was set up (to a proxy or a server).
    std::vector<curl_socket_t> sockets;
    bool reachedPeer = false;
    Tally tally;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> cancelled{false};

    explicit Impl(Inet* o) : owner(o)
    {
        initCurl();
        multi = curl_multi_init();
        // The server never gets credentials from us; an empty header keeps libcurl from making one.
        headers = curl_slist_append(nullptr, "Authorization:");
    }

    ~Impl()
    {
        release();
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
        if (multi)
            curl_multi_cleanup(multi);
    }

    // Takes the request out of the multi handle; one that has not ended loses its connection there.
    void release()
    {
        t_running.erase(std::remove(t_running.begin(), t_running.end(), this), t_running.end());
        if (running && easy)
            curl_multi_remove_handle(multi, easy);
        running = false;
    }

    std::string scrub(std::string text) const
    {
        for (const std::string& secret : secrets)
            if (!secret.empty())
                for (std::size_t p = 0; (p = text.find(secret, p)) != std::string::npos; p += 3)
                    text.replace(p, secret.size(), "***");
        return text;
    }

    void fail(const std::string& why)
    {
        release();
        body.clear();
        chunkOffset = 0;
        ok = false;
        status = 0;
        error = scrub(why);
    }

    // A request that got no reply from a server (a cancelled one is not counted).
    void failNoReply(const std::string& why, bool proxyRefused = false, bool begun = false)
    {
        fail(why);
        ++tally.failures;
        if (proxyRefused)
            ++tally.proxyRefusals;
        if (begun)
            ++tally.cutReplies;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        std::size_t n = size * count;
        if (self->body.size() + n > self->replyLimit) {
            self->tooLarge = true;
            return 0;
        }
        self->body.append(data, n);
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Impl*>(user)->cancelled.load() ? 1 : 0;
    }

    // A new connection begins; its sockets are never inherited by a program we start.
    static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address)
    {
        auto* self = static_cast<Impl*>(user);
        self->connected = false;
        const curl_socket_t fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD)
            self->sockets.push_back(fd);
        return fd;
    }

    // Notes whether one of the request's sockets has its TCP connection set up.
    void notePeer(curl_socket_t fd)
    {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
            reachedPeer = true;
    }

    static int onCloseSocket(void* user, curl_socket_t fd)
    {
        auto* self = static_cast<Impl*>(user);
        const auto at = std::find(self->sockets.begin(), self->sockets.end(), fd);
        if (at != self->sockets.end()) {
            self->notePeer(fd);
            self->sockets.erase(at);
        }
        return ::close(fd);
    }

    // The connection is ready for the request: TCP, tunnel and TLS are done.
    static int onConnected(void* user, char*, char*, int, int)
    {
        static_cast<Impl*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    // Sets up a request and hands it to the multi handle, `hop` redirects after the first; throws
    // TransferError when it is refused.
    void start(const std::string& rawUrl, int hop = 0)
    {
        release();
        body.clear();
        chunkOffset = 0;
        ok = false;
        tooLarge = false;
        replyLimit = std::min(owner->MaxReplyBytes, kMaxReplyBytes);
        status = 0;
        error.clear();
        shownUrl.clear();
        errorBuffer[0] = '\0';
        cancelled = false;
        connected = false;
        sockets.clear();
        reachedPeer = false;
        thread = std::this_thread::get_id();
        requestedUrl = rawUrl;
        redirects = hop;
        accountProxy.clear();
        basicFirst = false;
        schemeRetried = false;
        const bool withAccount = !owner->ProxyUserName.empty() || !owner->ProxyPassword.empty();
        const std::string account =
            userInfoEncoded(owner->ProxyUserName) + ":" + userInfoEncoded(owner->ProxyPassword) + "@";
        secrets.clear();
        if (withAccount)
            secrets = {owner->ProxyPassword, account};

        inet_detail::PreparedUrl u = inet_detail::prepareUrl(rawUrl);
        shownUrl = u.shown;
        secrets.push_back(u.userInfo);
        if (owner->AccessType == icNamedProxy && owner->Proxy.find_first_not_of(" \t") == std::string::npos)
            throw TransferError("Refused: no proxy is named for the named-proxy access type");
        if (const std::string via = watchedProxy(u.url); !via.empty() && t_unreachableProxies.count(via))
            throw TransferError("Transfer failed: the proxy " + via +
                                " could not be reached for an earlier request (" + shownUrl + ")");

        std::string ca;
        {
            std::lock_guard<std::mutex> lock(g_caMutex);
            ca = g_caFile;
        }
        if (easy && ca != easyCa) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (!easy) {
            easy = curl_easy_init();
            if (!easy)
                throw TransferError("Transfer failed: out of memory");
            easyCa = ca;
            if (!ca.empty())
                curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
        }
        // Every option is set afresh: the handle keeps what an earlier request set.
        curl_easy_setopt(easy, CURLOPT_URL, u.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, each target prepared as every request is (never raw).
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // A redirect that carries a user name must not turn it into server credentials.
        curl_easy_setopt(easy, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        long timeout = owner->RequestTimeout > 0 ? long(owner->RequestTimeout) : 0L;
        if (const int limit = g_timeoutLimit.load(); limit > 0 && (timeout == 0 || timeout > limit))
            timeout = limit;
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeout);
        timeoutMs = timeout * 1000;
        connectLimitMs = g_connectLimitMs.load();
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::onConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, owner->UserAgent.c_str());
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(replyLimit));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));

        // The account goes only to a proxy, so without one it goes nowhere; the proxy's challenge
        // chooses the scheme.
        switch (owner->AccessType) {
        case icDirect:
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_NOPROXY, nullptr);
            break;
        case icNamedProxy:
            proxyUrl = withAccount ? proxyWithAccount(owner->Proxy, account) : owner->Proxy;
            curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
            if (withAccount)
                accountProxy = proxyKey(owner->Proxy);
            break;
        default:
            // libcurl reads http_proxy, https_proxy and no_proxy itself unless an account must be added.
            if (withAccount) {
                const std::string proxy = environmentProxy(u.url);
                proxyUrl = proxy.empty() ? std::string() : proxyWithAccount(proxy, account);
                curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
                curl_easy_setopt(easy, CURLOPT_NOPROXY, environment("no_proxy", "NO_PROXY").c_str());
                accountProxy = proxy.empty() ? std::string() : proxyKey(proxy);
            } else {
                curl_easy_setopt(easy, CURLOPT_PROXY, nullptr);
                curl_easy_setopt(easy, CURLOPT_NOPROXY, nullptr);
            }
            break;
        }
        basicFirst = !accountProxy.empty() && asksForBasic(accountProxy);
        // With one scheme libcurl sends the account at once; with several it waits for the challenge.
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                         long(withAccount && !basicFirst ? CURLAUTH_ANY : CURLAUTH_BASIC));

        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw TransferError("Transfer failed: cannot start the request");
        running = true;
        t_running.push_back(this);
    }

    // The proxy a request for `url` goes through, as proxyKey gives it, when a ProxyWatch is to know
    // of it; "" for a direct request, a control beside the order or no watch.
    std::string watchedProxy(const std::string& url) const
    {
        if (t_proxyWatches == 0 || owner->BesideOrder)
            return "";
        switch (owner->AccessType) {
        case icDirect:
            return "";
        case icNamedProxy:
            return proxyKey(owner->Proxy);
        default: {
            const std::string proxy = environmentProxy(url);
            if (proxy.empty() ||
                inet_detail::bypassesProxy(inet_detail::urlHost(url), environment("no_proxy", "NO_PROXY")))
                return "";
            return proxyKey(proxy);
        }
        }
    }

    // A request that ended before any connection to its proxy was set up (the proxy's name unresolved,
    // its connection refused or timed out) marks that proxy for the watch; a proxy that took the
    // connection but could not reach the server is no such proxy.
    void noteUnreachableProxy(CURLcode rc)
    {
        for (curl_socket_t fd : sockets)
            notePeer(fd);
        const bool noConnection =
            !connected && !reachedPeer && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT);
        if (rc != CURLE_COULDNT_RESOLVE_PROXY && !noConnection)
            return;
        const char* last = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &last);
        const std::string via = watchedProxy(last ? last : requestedUrl);
        if (!via.empty())
            t_unreachableProxies.insert(via);
    }

    // Drives the transfer; true once it has ended (ok or error set).
    bool step(int waitMs)
    {
        if (!running)
            return true;
        if (cancelled) {
            fail("Transfer cancelled (" + shownUrl + ")");
            return true;
        }
        int still = 0;
        curl_multi_perform(multi, &still);
        if (collect())
            return true;
        if (waitMs > 0) {
            curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
            if (cancelled) {
                fail("Transfer cancelled (" + shownUrl + ")");
                return true;
            }
            curl_multi_perform(multi, &still);
            if (collect())
                return true;
        }
        return false;
    }

    // The proxy now asks for another scheme than the Basic it asked for before: the request goes once
    // more, on a fresh handle that keeps nothing of the old scheme, and libcurl answers the challenge.
    bool retryWithNewScheme(long offered)
    {
        if (!basicFirst || schemeRetried || offered == 0 || offered == long(CURLAUTH_BASIC))
            return false;
        release();
        curl_easy_cleanup(easy);
        easy = nullptr;
        const std::string url = requestedUrl;
        try {
            start(url, redirects);
        } catch (const TransferError& e) {
            failNoReply(e.what());
            return false;
        }
        schemeRetried = true;
        return true;
    }

    // A reply that names where the document went: the request goes there (true), or fails when it
    // went too far or to what may not be fetched (true, not running). False for a reply that names none.
    bool followRedirect()
    {
        char* next = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next || !*next)
            return false;
        if (redirects >= kMaxRedirects) {
            failNoReply("Transfer failed: more than " + std::to_string(kMaxRedirects) + " redirects (" +
                        shownUrl + ")");
            return true;
        }
        const std::string target = next;
        try {
            start(target, redirects + 1);
        } catch (const TransferError& e) {
            failNoReply(e.what());
        }
        return true;
    }

    bool collect()
    {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE || m->easy_handle != easy)
                continue;
            CURLcode rc = m->data.result;
            long code = 0, connectCode = 0, offered = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
            noteChallenge(accountProxy, offered);
            // A 407 is the proxy's refusal to carry the request, never a server's reply.
            const bool proxyRefused = code == 407 || connectCode == 407;
            if (proxyRefused && retryWithNewScheme(offered))
                return false;
            if (!running)
                return true; // the retry could not start: it has failed
            if (rc != CURLE_OK && !proxyRefused)
                noteUnreachableProxy(rc);
            if (rc == CURLE_OK && !tooLarge && !proxyRefused && code >= 300 && code <= 399 &&
                followRedirect())
                return !running;
            if (rc == CURLE_OK && !tooLarge && !proxyRefused) {
                release();
                status = code;
                ok = true;
                error.clear();
                ++tally.replies;
                if (failureStatus(int(code)))
                    ++tally.errorReplies;
                else if (code >= 200 && code <= 299 && body.find_first_not_of(" \t\r\n") == std::string::npos)
                    ++tally.emptyReplies;
            } else if (proxyRefused) {
                failNoReply("Transfer failed: the proxy refused its account (" + shownUrl + ")", true);
            } else if (tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
                failNoReply("Transfer failed: the reply is larger than the limit (" + shownUrl + ")", false,
                            code != 0);
            } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
                fail("Transfer cancelled (" + shownUrl + ")");
            } else if (rc == CURLE_OPERATION_TIMEDOUT && endedByConnectLimit()) {
                failNoReply("Transfer timed out: no connection set up within " + limitText(connectLimitMs) +
                            " (" + shownUrl + ")");
            } else {
                std::string why = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
                failNoReply((rc == CURLE_OPERATION_TIMEDOUT ? "Transfer timed out: " : "Transfer failed: ") +
                                why + " (" + shownUrl + ")",
                            false, code != 0);
            }
            return true;
        }
        return false;
    }

    // A request that timed out before its own time-out ran out, with no connection set up.
    bool endedByConnectLimit() const
    {
        curl_off_t elapsedUs = 0;
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &elapsedUs);
        return !connected && (timeoutMs == 0 || elapsedUs < curl_off_t(timeoutMs) * 1000);
    }

    // Moves the other requests of this thread on, without waiting for any of them.
    void driveOthers()
    {
        const std::vector<Impl*> others = t_running;
        for (Impl* other : others)
            if (other != this && std::find(t_running.begin(), t_running.end(), other) != t_running.end())
                other->step(0);
    }

    void reportProgress(std::size_t& reported)
    {
        if (!owner->OnProgress || body.size() == reported)
            return;
        reported = body.size();
        try {
            owner->OnProgress(reported);
        } catch (...) {
            cancelled = true; // a display that fails ends the request rather than the program
        }
    }

    std::string blockingGet(const std::string& url)
    {
        try {
            start(url);
        } catch (const TransferError& e) {
            failNoReply(e.what());
            throw TransferError(error);
        }
        blocking = true;
        std::size_t reported = 0;
        for (;;) {
            const bool ended = step(kBlockingWaitMs);
            reportProgress(reported);
            if (ended)
                break;
            driveOthers();
            if (WindowServices* window = current_window_services())
                window->processEvents();
        }
        blocking = false;
        if (!ok)
            throw TransferError(error);
        std::string reply;
        reply.swap(body);
        return reply;
    }
};

thread_local std::vector<Inet::Impl*> Inet::Impl::t_running;

Inet::Inet() : d(std::make_unique<Impl>(this)) {}
Inet::~Inet() = default;

std::string Inet::OpenURL(const std::string& url)
{
    return OpenURLBytes(url);
}

std::string Inet::OpenURLBytes(const std::string& url)
{
    // The waiting request keeps its URL and its reply.
    if (d->blocking)
        throw TransferError("Refused: the control is already waiting for a reply");
    if (!url.empty())
        URL = url;
    return d->blockingGet(URL);
}

void Inet::Execute(const std::string& url, const std::string& operation)
{
    if (d->blocking)
        return;
    if (!url.empty())
        URL = url;
    if (strcasecmp(operation.c_str(), "GET") != 0) {
        d->failNoReply("Refused: only GET requests are made");
        return;
    }
    try {
        d->start(URL);
    } catch (const TransferError& e) {
        d->failNoReply(e.what());
    }
}

bool Inet::StillExecuting()
{
    return !d->step(kPollWaitMs);
}

std::string Inet::GetChunk(std::size_t maxBytes, int /*dataType*/)
{
    if (d->running && d->step(0) == false)
        return "";
    if (!d->ok || d->chunkOffset >= d->body.size())
        return "";
    std::string part = d->body.substr(d->chunkOffset, maxBytes);
    d->chunkOffset += part.size();
    return part;
}

void Inet::Cancel()
{
    // On its own thread the request ends here and now, and its connection is closed with it.
    if (std::this_thread::get_id() == d->thread.load()) {
        if (d->running)
            d->fail("Transfer cancelled (" + d->shownUrl + ")");
        return;
    }
    d->cancelled = true;
    curl_multi_wakeup(d->multi);
}

bool Inet::Busy() const
{
    return d->blocking;
}

std::string Inet::ErrorText() const
{
    return d->error;
}

int Inet::ResponseCode() const
{
    return d->ok ? int(d->status) : 0;
}

Inet::Tally Inet::tally() const
{
    return d->tally;
}

bool Inet::failureStatus(int status)
{
    return (status < 200 || status > 299) && status != 404 && status != 410;
}

void Inet::setTimeoutLimit(int seconds)
{
    g_timeoutLimit = seconds > 0 ? seconds : 0;
}

void Inet::setConnectLimit(std::chrono::milliseconds limit)
{
    g_connectLimitMs = limit.count() > 0 ? long(limit.count()) : kConnectLimitMs;
}

Inet::ProxyWatch::ProxyWatch()
{
    if (t_proxyWatches++ == 0)
        t_unreachableProxies.clear();
}

Inet::ProxyWatch::~ProxyWatch()
{
    if (--t_proxyWatches == 0)
        t_unreachableProxies.clear();
}

void Inet::setCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_caFile = path;
}
