// The transfer control over libcurl: one multi handle per control carries both the blocking requests
// and the polled asynchronous ones.
#include "platform/inet.h"

#include "inet_url.h"

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace
{

constexpr long kMaxRedirects = 10;
constexpr int kBlockingWaitMs = 100; // a blocking request checks for Cancel at least this often
constexpr int kPollWaitMs = 2;       // StillExecuting waits this long at most for network activity

std::once_flag g_curlInit;
std::mutex g_caMutex;
std::string g_caFile;

void initCurl()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct Inet::Impl {
    Inet* owner;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::size_t chunkOffset = 0;
    bool running = false; // a request is in the multi handle
    bool blocking = false;
    bool ok = false; // the last request ended with a whole reply
    bool tooLarge = false;
    long status = 0; // HTTP status of the last whole reply
    std::string error;
    std::string secret; // user information of the running request, kept out of every text
    std::string shownUrl;
    std::string proxyUser, proxyPassword;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> cancelled{false};

    explicit Impl(Inet* o) : owner(o)
    {
        initCurl();
        multi = curl_multi_init();
    }

    ~Impl()
    {
        release();
        if (multi)
            curl_multi_cleanup(multi);
    }

    void release()
    {
        if (easy) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (headers) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
        running = false;
    }

    std::string scrub(std::string text) const
    {
        if (!secret.empty())
            for (std::size_t p; (p = text.find(secret)) != std::string::npos;)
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

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        std::size_t n = size * count;
        if (self->body.size() + n > kMaxReplyBytes) {
            self->tooLarge = true;
            return 0;
        }
        self->body.append(data, n);
        if (self->blocking && self->owner->OnProgress) {
            try {
                self->owner->OnProgress(self->body.size());
            } catch (...) {
                return 0; // an exception must not cross libcurl; the request fails
            }
        }
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Impl*>(user)->cancelled.load() ? 1 : 0;
    }

    // Sets up a request and hands it to the multi handle; throws TransferError when it is refused.
    void start(const std::string& rawUrl)
    {
        release();
        body.clear();
        chunkOffset = 0;
        ok = false;
        tooLarge = false;
        status = 0;
        error.clear();
        secret.clear();
        shownUrl.clear();
        errorBuffer[0] = '\0';
        cancelled = false;

        inet_detail::PreparedUrl u = inet_detail::prepareUrl(rawUrl);
        shownUrl = u.shown;
        if (!u.userInfo.empty()) {
            secret = u.userInfo;
            std::size_t colon = u.userInfo.find(':');
            proxyUser = u.userInfo.substr(0, colon);
            proxyPassword = colon == std::string::npos ? "" : u.userInfo.substr(colon + 1);
        }
        if (owner->AccessType == icNamedProxy && owner->Proxy.find_first_not_of(" \t") == std::string::npos)
            throw TransferError("Refused: no proxy is named for the named-proxy access type");

        easy = curl_easy_init();
        if (!easy)
            throw TransferError("Transfer failed: out of memory");
        curl_easy_setopt(easy, CURLOPT_URL, u.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        // A redirect that carries a user name must not turn it into server credentials.
        curl_easy_setopt(easy, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        if (owner->RequestTimeout > 0)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(owner->RequestTimeout));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, owner->UserAgent.c_str());
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxReplyBytes));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        {
            std::lock_guard<std::mutex> lock(g_caMutex);
            if (!g_caFile.empty())
                curl_easy_setopt(easy, CURLOPT_CAINFO, g_caFile.c_str());
        }
        // The server never gets credentials from us; an empty header keeps libcurl from making one.
        headers = curl_slist_append(headers, "Authorization:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE));

        switch (owner->AccessType) {
        case icDirect:
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            break;
        case icNamedProxy:
            curl_easy_setopt(easy, CURLOPT_PROXY, owner->Proxy.c_str());
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
            break;
        default:
            break; // libcurl reads http_proxy, https_proxy and no_proxy itself
        }
        // libcurl sends these only to a proxy, so without one they go nowhere.
        if (!secret.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        }

        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            curl_easy_cleanup(easy);
            easy = nullptr;
            throw TransferError("Transfer failed: cannot start the request");
        }
        running = true;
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

    bool collect()
    {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE || m->easy_handle != easy)
                continue;
            CURLcode rc = m->data.result;
            if (rc == CURLE_OK && !tooLarge) {
                long code = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
                release();
                status = code;
                ok = true;
                error.clear();
            } else if (tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
                fail("Transfer failed: the reply is larger than the limit (" + shownUrl + ")");
            } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
                fail("Transfer cancelled (" + shownUrl + ")");
            } else {
                std::string why = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
                fail((rc == CURLE_OPERATION_TIMEDOUT ? "Transfer timed out: " : "Transfer failed: ") + why +
                     " (" + shownUrl + ")");
            }
            return true;
        }
        return false;
    }

    std::string blockingGet(const std::string& url)
    {
        try {
            start(url);
        } catch (const TransferError& e) {
            fail(e.what());
            throw TransferError(error);
        }
        blocking = true;
        while (!step(kBlockingWaitMs)) {
        }
        blocking = false;
        if (!ok)
            throw TransferError(error);
        std::string reply;
        reply.swap(body);
        return reply;
    }
};

Inet::Inet() : d(std::make_unique<Impl>(this)) {}
Inet::~Inet() = default;

std::string Inet::OpenURL(const std::string& url)
{
    return OpenURLBytes(url);
}

std::string Inet::OpenURLBytes(const std::string& url)
{
    if (!url.empty())
        URL = url;
    return d->blockingGet(URL);
}

void Inet::Execute(const std::string& url, const std::string& operation)
{
    if (!url.empty())
        URL = url;
    if (strcasecmp(operation.c_str(), "GET") != 0) {
        d->release();
        d->fail("Refused: only GET requests are made");
        return;
    }
    try {
        d->start(URL);
    } catch (const TransferError& e) {
        d->fail(e.what());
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
    d->cancelled = true;
    curl_multi_wakeup(d->multi);
}

std::string Inet::ErrorText() const
{
    return d->error;
}

int Inet::ResponseCode() const
{
    return d->ok ? int(d->status) : 0;
}

void Inet::setCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_caFile = path;
}
