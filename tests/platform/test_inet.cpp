// The transfer control against the fake server: replies, failures that give nothing, cancel, parallel
// controls, proxy credentials, refused URLs, https through CONNECT and the access types.
#include "platform/inet.h"

#include "fake_server.h"
#include "fixtures.h"
#include "platform/settings.h"
#include "platform/window_services.h"
#include "silent_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>

using namespace tsupport;

namespace
{

// A window that notes when it was let process its events and runs a test's handler there.
class TimedWindow : public WindowServices
{
  public:
    // The constructor makes this window the current one and the destructor resets it to none
    // rather than to an earlier window, so these windows must not be nested.
    TimedWindow() { set_current_window_services(this); }
    ~TimedWindow() override { set_current_window_services(nullptr); }

    // One time point per processEvents call, in call order; longestGap measures the spacing
    // between them.
    std::vector<std::chrono::steady_clock::time_point> served;
    // Runs inside processEvents, that is, from within the library's wait, where tests cancel, nest
    // requests or release the fake server.
    std::function<void()> handler;

    void processEvents() override
    {
        served.push_back(std::chrono::steady_clock::now());
        if (handler)
            handler();
    }
    // The longest time the window went without being served, from `since` on.
    double longestGap(std::chrono::steady_clock::time_point since) const
    {
        // Counts from `since` to the first call, then between neighbouring calls: calls at
        // since+0.1, +0.4 and +0.5 give gaps of 0.1, 0.3 and 0.1, so 0.3. With no calls the result
        // is 0, and time after the last call is not counted.
        double gap = 0;
        for (const auto& t : served) {
            gap = std::max(gap, std::chrono::duration<double>(t - since).count());
            since = t;
        }
        return gap;
    }

    void setStatus(const std::string&) override {}
    std::string status() const override { return ""; }
    void setCaption(const std::string&) override {}
    std::string caption() const override { return ""; }
    MsgResult messageBox(const std::string&, const std::string&, MsgButtons, MsgIcon) override
    {
        return MsgResult::OK;
    }
    std::string fileOpenDialog(const std::string&, const std::string&, int*) override { return ""; }
    void setBusyCursor(bool) override {}
    void endProgram() override {}
};

// Standard base64 with '=' padding, used to build the expected Basic header. For "ab", v is
// 0x616200, which gives the indices 24, 22 and 8, that is "YWI", and then one '=' because the
// group had two bytes.
std::string base64(const std::string& in)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size())
            v |= (unsigned char)in[i + 1] << 8;
        if (i + 2 < in.size())
            v |= (unsigned char)in[i + 2];
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        // A group of one byte ends in "==" and a group of two bytes ends in "=".
        out += i + 1 < in.size() ? abc[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

// Every request of the control goes through the fake server acting as a named proxy; the 20-second
// time-out bounds a request that hangs.
void throughProxy(Inet& inet, const FakeServer& server)
{
    inet.Protocol = Inet::icHTTP;
    inet.RequestTimeout = 20;
    inet.AccessType = Inet::icNamedProxy;
    inet.Proxy = server.proxy();
}

// Polls until the asynchronous request has ended; false when it is still running after `seconds`.
bool waitEnd(Inet& inet, double seconds = 30)
{
    // Polls StillExecuting without sleeping; the deadline is only checked while the request is
    // still running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (inet.StillExecuting())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

// The error text of a blocking request that must fail; "" when it did not fail.
std::string failure(Inet& inet, const std::string& url)
{
    // A reply counts as a test failure. The thrown text must be non-empty and equal to ErrorText,
    // so both ways of reading the error agree.
    try {
        std::string got = inet.OpenURL(url);
        ADD_FAILURE() << "expected a failure for " << url << ", got " << got.size() << " bytes";
        return "";
    } catch (const TransferError& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        EXPECT_EQ(inet.ErrorText(), e.what());
        return e.what();
    }
}

// 512 bytes, each value from 0 to 255 twice in order, so a reply that was cut at a zero byte or
// changed as text would differ.
std::string allBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += char(i);
    return s + s;
}

} // namespace

TEST(Inet, TextAndBytesRepliesComeWhole)
{
    FakeServer server;
    server.route("lookup.example", "/bnsinfo.asp", Reply::text("<html>US1234567 found</html>"));
    server.route("docs.example", "/doc.pdf", Reply::pdf(allBytes()));
    Inet inet;
    throughProxy(inet, server);

    EXPECT_EQ(inet.OpenURL("http://lookup.example/bnsinfo.asp?PN=US1234567&BC=x"),
              "<html>US1234567 found</html>");
    EXPECT_EQ(inet.ErrorText(), "");
    EXPECT_EQ(inet.OpenURLBytes("http://docs.example/doc.pdf"), allBytes());

    inet.Execute("http://docs.example/doc.pdf", "GET");
    ASSERT_TRUE(waitEnd(inet));
    // A read size larger than the reply gives the whole reply.
    EXPECT_EQ(inet.GetChunk(10602048, 1), allBytes());

    // One read is cut at its size.
    inet.Execute("http://docs.example/doc.pdf");
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_EQ(inet.GetChunk(100, 1), allBytes().substr(0, 100));

    // Four requests: OpenURL, OpenURLBytes and the two Execute calls. They are in absolute form
    // because they go to a proxy.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_TRUE(reqs[0].absoluteForm);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].url, "http://lookup.example/bnsinfo.asp?PN=US1234567&BC=x");
    EXPECT_EQ(reqs[0].header("User-Agent"), inet.UserAgent);
    // URL holds the last URL executed.
    EXPECT_EQ(inet.URL, "http://docs.example/doc.pdf");
}

TEST(Inet, ErrorPagesAreReplies)
{
    FakeServer server;
    server.route("x.example", "/boom", Reply::error(500, "server trouble"));
    Inet inet;
    throughProxy(inet, server);
    // No route exists for /missing, so the fake server answers 404. Its page comes back as a
    // reply, not as an exception.
    EXPECT_NE(inet.OpenURL("http://x.example/missing").find("Not Found"), std::string::npos);
    EXPECT_EQ(inet.ResponseCode(), 404);
    EXPECT_EQ(inet.OpenURL("http://x.example/boom"), "server trouble");
    EXPECT_EQ(inet.ResponseCode(), 500);
    inet.Execute("http://x.example/missing");
    // Right after Execute, before any reply, the code is 0.
    EXPECT_EQ(inet.ResponseCode(), 0);
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_NE(inet.GetChunk(10602048).find("Not Found"), std::string::npos);
    EXPECT_EQ(inet.ResponseCode(), 404);
}

TEST(Inet, ResponseCodeIsTheFinalReplysAndZeroAfterAFailure)
{
    FakeServer server;
    server.route("x.example", "/ok", Reply::text("fine"));
    server.route("x.example", "/moved", Reply::redirect("http://x.example/ok"));
    server.route("x.example", "/busy",
                 Reply::error(429, "<!DOCTYPE html>\n<html lang=\"en\">slow down</html>"));
    server.route("x.example", "/drop", Reply::dropped());
    Inet inet;
    throughProxy(inet, server);
    // The redirect is followed, and ResponseCode reports the final hop's 200, not the redirect's
    // status.
    EXPECT_EQ(inet.OpenURLBytes("http://x.example/moved"), "fine");
    EXPECT_EQ(inet.ResponseCode(), 200);
    inet.OpenURLBytes("http://x.example/busy");
    EXPECT_EQ(inet.ResponseCode(), 429);
    failure(inet, "http://x.example/drop");
    EXPECT_EQ(inet.ResponseCode(), 0);
    inet.Execute("http://x.example/ok");
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_EQ(inet.ResponseCode(), 200);
    // The file URL is refused without starting a transfer, and the code drops to 0 instead of
    // keeping the earlier 200.
    inet.Execute("file:///etc/hostname");
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_EQ(inet.ResponseCode(), 0);
}

TEST(Inet, TimeOutGivesNothing)
{
    FakeServer server;
    // The reply comes after 4 seconds, while the time-out below is 1 second.
    server.route("slow.example", "/page", Reply::text("too late").after(4));
    Inet inet;
    throughProxy(inet, server);
    inet.RequestTimeout = 1;
    EXPECT_NE(failure(inet, "http://slow.example/page").find("timed out"), std::string::npos);

    inet.Execute("http://slow.example/page");
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_EQ(inet.GetChunk(10602048), "");
    EXPECT_NE(inet.ErrorText().find("timed out"), std::string::npos);
}

TEST(Inet, DroppedOrCutReplyGivesNothing)
{
    FakeServer server;
    Reply cut = Reply::pdf(std::string(50000, 'p'));
    // The server stops after 1000 of the 50000 bytes; the test expects none of those bytes to be
    // handed on.
    cut.truncateAt = 1000;
    server.route("x.example", "/cut", cut);
    server.route("x.example", "/drop", Reply::dropped());
    Inet inet;
    throughProxy(inet, server);
    for (const char* url : {"http://x.example/cut", "http://x.example/drop"}) {
        failure(inet, url);
        inet.Execute(url);
        ASSERT_TRUE(waitEnd(inet));
        EXPECT_EQ(inet.GetChunk(10602048), "") << url;
        EXPECT_NE(inet.ErrorText(), "") << url;
    }
}

TEST(Inet, FailureAfterSuccessGivesNoOldBytes)
{
    FakeServer server;
    // The replies of a route are served in turn: a success first, then a dropped connection, so
    // each path fails right after it succeeded.
    server.route("x.example", "/a", std::vector<Reply>{Reply::text("first reply"), Reply::dropped()});
    server.route("x.example", "/b", std::vector<Reply>{Reply::text("second reply"), Reply::dropped()});
    Inet inet;
    throughProxy(inet, server);

    EXPECT_EQ(inet.OpenURL("http://x.example/a"), "first reply");
    failure(inet, "http://x.example/a");

    inet.Execute("http://x.example/b");
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_EQ(inet.GetChunk(10602048), "second reply");
    inet.Execute("http://x.example/b");
    ASSERT_TRUE(waitEnd(inet));
    // Empty: the failed request does not hand back the earlier "second reply".
    EXPECT_EQ(inet.GetChunk(10602048), "");

    // A refused request after a reply is just as empty.
    inet.Execute("file:///etc/hostname");
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_EQ(inet.GetChunk(10602048), "");
}

TEST(Inet, CancelStopsAsynchronousAndBlockingRequests)
{
    FakeServer server;
    server.route("slow.example", "/page", Reply::text("never seen").after(30));
    Inet inet;
    throughProxy(inet, server);
    inet.RequestTimeout = 60;

    inet.Execute("http://slow.example/page");
    // Waits until the server has seen the request, so that Cancel stops one in flight; the ASSERT
    // ends the test if the request ends by itself first.
    while (server.requests().empty())
        ASSERT_TRUE(inet.StillExecuting());
    inet.Cancel();
    // Cancel has ended the request by the time it returns.
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_EQ(inet.GetChunk(10602048), "");
    EXPECT_NE(inet.ErrorText().find("cancelled"), std::string::npos);

    // Cancels the blocking call from another thread once the server holds two requests: the
    // cancelled one above and this one.
    std::thread canceller([&] {
        if (server.waitForRequests(2, 20))
            inet.Cancel();
    });
    EXPECT_NE(failure(inet, "http://slow.example/page").find("cancelled"), std::string::npos);
    canceller.join();

    // The control works again afterwards.
    server.route("slow.example", "/page", Reply::text("now"));
    EXPECT_EQ(inet.OpenURL("http://slow.example/page"), "now");

    // A control destroyed with its request running (an abandoned page slot) just lets it go.
    server.route("slow.example", "/abandoned", Reply::text("never read").after(30));
    // The test only needs reset to return while the request is still held by the server.
    auto slot = std::make_unique<Inet>();
    throughProxy(*slot, server);
    slot->Execute("http://slow.example/abandoned");
    std::size_t before = server.requests().size();
    while (server.requests().size() == before)
        ASSERT_TRUE(slot->StillExecuting());
    slot.reset();
}

TEST(Inet, TheWindowIsServedWhileABlockingRequestWaits)
{
    FakeServer server;
    // The reply waits until the window has been served thirty times.
    server.route("slow.example", "/page", Reply::text("held reply").heldUntil(2, "served"));
    TimedWindow window;
    // size() reaches 30 exactly once, so the barrier is released once.
    window.handler = [&] {
        if (window.served.size() == 30)
            server.arriveAt("served");
    };
    Inet inet;
    throughProxy(inet, server);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(inet.OpenURL("http://slow.example/page"), "held reply");
    EXPECT_GE(window.served.size(), 30u);
    // The blocking call has to serve the window from its start and often: no gap of half a second
    // or more.
    EXPECT_LT(window.longestGap(began), 0.5);
    EXPECT_FALSE(inet.Busy());
}

TEST(Inet, AHandlerServedDuringTheWaitCancelsIt)
{
    FakeServer server;
    // Held for good: no one else comes to its barrier.
    server.route("slow.example", "/page", Reply::text("never seen").heldUntil(2, "for good"));
    TimedWindow window;
    Inet inet;
    throughProxy(inet, server);
    inet.RequestTimeout = 60;
    bool busySeen = false;
    // openAfter starts at 1 so that the cancelling branch runs; once Cancel has closed the
    // connection it becomes 0, and the branch does not run again.
    std::size_t openBefore = 0, openAfter = 1;
    window.handler = [&] {
        busySeen = busySeen || inet.Busy();
        if (!server.requests().empty() && openAfter != 0) {
            // Counts this process's sockets to the server's port just before and just after
            // Cancel.
            openBefore = connections_to(server.port()).size();
            inet.Cancel(); // "Cancel Job", clicked while the request waits
            openAfter = connections_to(server.port()).size();
        }
    };
    EXPECT_NE(failure(inet, "http://slow.example/page").find("cancelled"), std::string::npos);
    const std::vector<Request> held = server.requests();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].finished, 0); // ended by the handler, not by a reply
    EXPECT_TRUE(busySeen);
    // The request's connection was closed before Cancel returned, not when the wait below saw it.
    EXPECT_EQ(openBefore, 1u);
    EXPECT_EQ(openAfter, 0u);
    // The tally counts no failure for a cancelled request.
    EXPECT_EQ(inet.tally().failures, 0u); // a cancelled request is no failure of the network
}

TEST(Inet, ConnectionsAreClosedOnExec)
{
    FakeServer server;
    server.route("slow.example", "/page", Reply::text("held").after(30));
    server.route("secure.example", "/page", Reply::text("held").after(30));
    // The CA file is shared by every control, so each test that sets it sets it back to "" at its
    // end.
    Inet::setCaFile(server.caFile());
    Inet plain, tunnel;
    throughProxy(plain, server);
    throughProxy(tunnel, server);
    plain.Execute("http://slow.example/page");
    tunnel.Execute("https://secure.example/page");
    // Three requests: the plain one, the CONNECT, and the request inside the tunnel.
    while (server.requests().size() < 3) // the request, CONNECT and the request inside the tunnel
        ASSERT_TRUE(plain.StillExecuting() && tunnel.StillExecuting());
    const std::vector<int> fds = connections_to(server.port());
    // Two sockets, one per control: the CONNECT and the request inside it share one connection.
    EXPECT_EQ(fds.size(), 2u);
    for (int fd : fds)
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    plain.Cancel();
    tunnel.Cancel();
    // Once both controls are cancelled, no socket to the port remains.
    EXPECT_TRUE(connections_to(server.port()).empty());
    Inet::setCaFile("");
}

TEST(Inet, NestedRequestsNeitherReenterNorStallEachOther)
{
    // The outer reply comes only once a handler has nested a request in its wait, and the inner reply
    // only once the outer request has ended while the inner one waited.
    FakeServer server;
    server.route("a.example", "/outer", Reply::text("outer reply").heldUntil(2, "nested"));
    server.route("b.example", "/nested", Reply::text("noted").heldUntil(2, "nested"));
    server.route("b.example", "/inner", Reply::text("inner reply").heldUntil(2, "outer ended"));
    server.route("b.example", "/outer-ended", Reply::text("noted").heldUntil(2, "outer ended"));
    server.route("b.example", "/again", Reply::text("again"));
    TimedWindow window;
    Inet outer, other, nestedNote, endedNote;
    for (Inet* inet : {&outer, &other, &nestedNote, &endedNote})
        throughProxy(*inet, server);
    std::string refused, inner;
    bool nested = false, outerEndedInside = false;
    // The handler runs again inside its own blocking call to other.OpenURL. `nested` keeps the
    // setup below from running a second time, and in that second phase it only notes the outer
    // request's end and releases the inner reply.
    window.handler = [&] {
        if (nested) {
            // A 200 on the outer control while the inner one is still busy shows that the outer
            // request finished during the inner wait.
            if (!outerEndedInside && other.Busy() && outer.ResponseCode() == 200) {
                outerEndedInside = true;
                endedNote.Execute("http://b.example/outer-ended");
            }
            return;
        }
        if (server.requests().empty())
            return;
        nested = true;
        // Together with the outer request, this note makes the two arrivals the "nested" barrier
        // waits for.
        nestedNote.Execute("http://b.example/nested");
        // A second request on the waiting control is refused and leaves the waiting one alone.
        try {
            outer.OpenURL("http://b.example/again");
        } catch (const TransferError& e) {
            refused = e.what();
        }
        // Must also be refused: the test checks below that /again never reached the server.
        outer.Execute("http://b.example/again");
        // Blocks until the endedNote request, sent from the nested handler, releases the "outer
        // ended" barrier.
        inner = other.OpenURL("http://b.example/inner");
    };
    EXPECT_EQ(outer.OpenURL("http://a.example/outer"), "outer reply");
    EXPECT_EQ(inner, "inner reply");
    EXPECT_TRUE(outerEndedInside) << "the outer request went on while the inner one waited";
    EXPECT_NE(refused.find("Refused"), std::string::npos);
    // The refused requests left the outer control's URL as it was.
    EXPECT_EQ(outer.URL, "http://a.example/outer");
    EXPECT_TRUE(server.requests("b.example", "/again").empty());
}

TEST(Inet, AReplyAboveTheSizeLimitGivesNothing)
{
    FakeServer server;
    Reply huge = Reply::pdf("%PDF-1.4 short");
    // Only the header claims a size above the limit, while the body is short; the test expects the
    // header alone to make the request fail.
    huge.headers.emplace_back("Content-Length", std::to_string(Inet::kMaxReplyBytes + 1));
    server.route("big.example", "/doc.pdf", huge);
    Inet inet;
    throughProxy(inet, server);
    EXPECT_NE(failure(inet, "http://big.example/doc.pdf").find("limit"), std::string::npos);
    inet.Execute("http://big.example/doc.pdf");
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_EQ(inet.GetChunk(10602048), "");
}

TEST(Inet, TenAsynchronousTransfersAtOnce)
{
    FakeServer server;
    constexpr int kSlots = 10;
    for (int p = 1; p <= kSlots; ++p)
        server.route("lookup.example", "/pages.asp?PN=X&PG=" + std::to_string(p),
                     Reply::pdf("%PDF page " + std::to_string(p)).heldUntil(kSlots));
    std::vector<std::unique_ptr<Inet>> slots;
    for (int p = 1; p <= kSlots; ++p) {
        slots.push_back(std::make_unique<Inet>());
        throughProxy(*slots.back(), server);
        slots.back()->Execute("http://lookup.example/pages.asp?PN=X&PG=" + std::to_string(p), "GET");
    }
    std::vector<std::string> got(kSlots);
    std::vector<bool> done(kSlots, false);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each finished slot is read once; `left` counts the slots not yet read.
    for (int left = kSlots; left > 0 && std::chrono::steady_clock::now() < deadline;) {
        for (int i = 0; i < kSlots; ++i) {
            if (done[i] || slots[i]->StillExecuting())
                continue;
            got[i] = slots[i]->GetChunk(10602048, 1);
            done[i] = true;
            --left;
        }
    }
    for (int i = 0; i < kSlots; ++i)
        EXPECT_EQ(got[i], "%PDF page " + std::to_string(i + 1));
    // All ten requests were open at the server at the same time.
    EXPECT_EQ(FakeServer::maxInFlight(server.requests()), kSlots);
}

TEST(Inet, ProxyAccountGoesToTheProxyOnly)
{
    FakeServer server;
    server.route("lookup.example", "/x", Reply::text("plain"));
    server.route("secure.example", "/doc", Reply::text("tunnelled"));
    server.route("lookup.example", "/drop", Reply::dropped());
    server.route("lookup.example", "/hop", Reply::redirect("http://lookup.example/x"));
    server.requireProxyAuth("Basic", "alice", "s3cret");
    Inet::setCaFile(server.caFile());
    Inet inet;
    throughProxy(inet, server);
    inet.ProxyUserName = "alice";
    inet.ProxyPassword = "s3cret";
    const std::string basic = "Basic YWxpY2U6czNjcmV0"; // alice:s3cret

    EXPECT_EQ(inet.OpenURL("http://lookup.example/x?PN=1"), "plain");
    EXPECT_EQ(inet.OpenURL("https://secure.example/doc"), "tunnelled");
    EXPECT_EQ(inet.OpenURL("http://lookup.example/hop"), "plain");
    // A user name and password written into a URL are no credentials: dropped, sent to no one.
    EXPECT_EQ(inet.OpenURL("http://mallory:pw@lookup.example/x"), "plain");
    std::string why = failure(inet, "http://lookup.example/drop");
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
    why = failure(inet, "http://mallory:pw@lookup.example/drop");
    EXPECT_EQ(why.find("mallory"), std::string::npos) << why;

    int connects = 0, challenged = 0;
    for (const auto& r : server.requests()) {
        // CONNECTs that the proxy did not challenge; exactly one is expected, the tunnel for the
        // https request.
        connects += r.method == "CONNECT" && !r.challenged;
        challenged += r.challenged;
        EXPECT_FALSE(r.hasHeader("Authorization")) << r.url;
        for (const char* secret : {"s3cret", "alice", "mallory"}) {
            EXPECT_EQ(r.target.find(secret), std::string::npos) << r.target;
            EXPECT_EQ(r.header("Host").find(secret), std::string::npos) << r.target;
        }
        // Inside the tunnel the request goes to the origin, so it must not carry the proxy's
        // account.
        if (r.tls) {
            EXPECT_FALSE(r.hasHeader("Proxy-Authorization")) << "inside the tunnel the origin listens";
        } else if (!r.challenged) {
            EXPECT_EQ(r.header("Proxy-Authorization"), basic) << r.method << " " << r.url;
        }
    }
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(challenged, 1); // the first request offers no account: only the proxy's challenge brings it

    // Without a proxy there is no one to give it to.
    FakeServer origin;
    origin.route("127.0.0.1", "/direct", Reply::text("direct"));
    ScopedEnv noProxy("http_proxy", nullptr);
    inet.AccessType = Inet::icDirect;
    EXPECT_EQ(inet.OpenURL(origin.origin() + "/direct"), "direct");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_FALSE(origin.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(origin.requests()[0].hasHeader("Proxy-Authorization"));
    // Port 1 on the loopback refuses the connection, so this fails. The "*" password also occurs
    // in the URL, and the error text must not show "a*b" as it stands.
    inet.ProxyPassword = "*"; // a password that its own mask would contain
    why = failure(inet, "http://127.0.0.1:1/a*b");
    EXPECT_EQ(why.find("a*b"), std::string::npos) << why;
    inet.ProxyPassword = "s3cret";

    // The proxies of the environment get it as well, and a host that no_proxy names gets nothing.
    inet.AccessType = Inet::icUseDefault;
    server.clearRequests();
    {
        // http_proxy is given with a scheme and https_proxy without one; no_proxy sends the
        // origin's host direct, and all_proxy is unset so it cannot decide the route.
        ScopedEnv httpProxy("http_proxy", ("http://" + server.proxy()).c_str());
        ScopedEnv httpsProxy("https_proxy", server.proxy().c_str());
        ScopedEnv skip("no_proxy", "127.0.0.1");
        ScopedEnv allProxy("all_proxy", nullptr);
        EXPECT_EQ(inet.OpenURL("http://lookup.example/x"), "plain");
        EXPECT_EQ(inet.OpenURL("https://secure.example/doc"), "tunnelled");
        EXPECT_EQ(inet.OpenURL(origin.origin() + "/direct"), "direct");
    }
    const auto viaEnvironment = answered(server.requests());
    // The plain request, the CONNECT and the request inside the tunnel; the origin request went
    // direct and reached `origin` instead.
    ASSERT_EQ(viaEnvironment.size(), 3u);
    EXPECT_EQ(viaEnvironment[0].header("Proxy-Authorization"), basic);
    EXPECT_EQ(viaEnvironment[1].method, "CONNECT");
    EXPECT_EQ(viaEnvironment[1].header("Proxy-Authorization"), basic);
    ASSERT_EQ(origin.requests().size(), 2u);
    EXPECT_FALSE(origin.requests()[1].hasHeader("Proxy-Authorization"));
    Inet::setCaFile("");
}

// Proxy security prefixes with the characters that end or restructure a URL's host part: each reaches
// the proxy whole, in its own scheme, and nothing of it appears in a request line or Host header.
TEST(Inet, AnyPasswordWorksWithBasicAndDigest)
{
    struct Case {
        const char* prefix;
        const char* user;
        const char* password;
    };
    // The cases show how proxy_account splits a prefix: at the first colon and at the last '@'
    // ("bob:p@ss:w@rd@" gives bob and p@ss:w@rd). Percent signs are not decoded ("100%25 sure"),
    // blanks, UTF-8, backslashes and quotes are kept, and the password may be empty.
    const Case cases[] = {
        {"alice:12?34@", "alice", "12?34"},
        {"alice:pa/ss@", "alice", "pa/ss"},
        {"alice:p#w@", "alice", "p#w"},
        {"bob:p@ss:w@rd@", "bob", "p@ss:w@rd"},
        {"carol:100%25 sure@", "carol", "100%25 sure"},
        {"dave: blank and colon: @", "dave", " blank and colon: "},
        {"j\xC3\xBCrgen:p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC@", "j\xC3\xBCrgen",
         "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"},
        {"CORP\\erin:\"q\\uote\"@", "CORP\\erin", "\"q\\uote\""},
        {"frank:@", "frank", ""},
    };
    FakeServer server;
    server.route("lookup.example", "/bnsinfo.asp", Reply::text("record"));
    server.route("secure.example", "/doc", Reply::text("tunnelled"));
    Inet::setCaFile(server.caFile());
    for (const char* scheme : {"Basic", "Digest"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(scheme) + " " + c.prefix);
            const ProxyAccount account = proxy_account(c.prefix);
            EXPECT_EQ(account.user, c.user);
            EXPECT_EQ(account.password, c.password);
            // Each case sets the scheme and account the fake proxy demands, and clears the record
            // of earlier requests.
            server.requireProxyAuth(scheme, c.user, c.password);
            server.clearRequests();
            Inet inet;
            throughProxy(inet, server);
            inet.ProxyUserName = account.user;
            inet.ProxyPassword = account.password;
            EXPECT_EQ(inet.OpenURL("http://lookup.example/bnsinfo.asp?PN=EP1234567"), "record");
            EXPECT_EQ(inet.OpenURL("https://secure.example/doc"), "tunnelled");
            const std::vector<Request> got = answered(server.requests());
            ASSERT_EQ(got.size(), 3u); // the request, CONNECT and the request inside the tunnel
            EXPECT_EQ(got[0].target, "http://lookup.example/bnsinfo.asp?PN=EP1234567");
            EXPECT_EQ(got[0].header("Host"), "lookup.example");
            EXPECT_EQ(got[1].method, "CONNECT");
            EXPECT_EQ(got[1].target, "secure.example:443");
            if (std::string(scheme) == "Basic") {
                EXPECT_EQ(got[0].header("Proxy-Authorization"),
                          "Basic " + base64(std::string(c.user) + ":" + c.password));
            }
            for (const std::string secret : {c.user, c.password}) {
                // An empty or one-character secret would be found in almost any text, since
                // find("") matches at 0, so it is not checked.
                if (secret.size() < 2)
                    continue;
                for (const auto& r : server.requests()) {
                    EXPECT_EQ(r.target.find(secret), std::string::npos) << r.target;
                    EXPECT_EQ(r.header("Host").find(secret), std::string::npos) << r.target;
                }
            }
        }
    }
    // The wrong password is a failure that names the proxy's refusal: its page is no reply.
    for (const char* scheme : {"Basic", "Digest"}) {
        server.requireProxyAuth(scheme, "alice", "right");
        Inet inet;
        throughProxy(inet, server);
        inet.ProxyUserName = "alice";
        inet.ProxyPassword = "wrong";
        // The proxy's refusal page is no reply: the request fails with "proxy refused", the code
        // stays 0, and each of the two requests adds to proxyRefusals.
        EXPECT_NE(failure(inet, "http://lookup.example/bnsinfo.asp?PN=1").find("proxy refused"),
                  std::string::npos)
            << scheme;
        EXPECT_NE(failure(inet, "https://secure.example/doc").find("proxy refused"), std::string::npos)
            << scheme;
        EXPECT_EQ(inet.ResponseCode(), 0);
        EXPECT_EQ(inet.tally().proxyRefusals, 2u);
    }
    Inet::setCaFile("");
}

// The number of requests a proxy answered with its challenge.
int challenges(FakeServer& server)
{
    int n = 0;
    for (const auto& r : server.requests())
        n += r.challenged;
    return n;
}

TEST(Inet, AProxyIsChallengedOnceARunForBasicAndOnceAControlForDigest)
{
    FakeServer server;
    server.route("lookup.example", "/page", Reply::text("page"));
    server.route("secure.example", "/doc", Reply::text("tunnelled"));
    Inet::setCaFile(server.caFile());
    auto withAccount = [&](Inet& inet) {
        throughProxy(inet, server);
        inet.ProxyUserName = "alice";
        inet.ProxyPassword = "s3cret";
    };

    // Basic: one control, then fresh ones as the page engine loads them for each batch, blocking and
    // asynchronous, plain and through CONNECT: the proxy asks once.
    server.requireProxyAuth("Basic", "alice", "s3cret");
    Inet first;
    withAccount(first);
    // Four blocking requests on one control, then an https request through CONNECT.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(first.OpenURL("http://lookup.example/page?n=" + std::to_string(i)), "page");
    EXPECT_EQ(first.OpenURL("https://secure.example/doc"), "tunnelled");
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<std::unique_ptr<Inet>> slots;
        for (int i = 0; i < 4; ++i) {
            slots.push_back(std::make_unique<Inet>());
            withAccount(*slots.back());
            slots.back()->Execute("http://lookup.example/page?slot=" + std::to_string(i));
        }
        for (auto& slot : slots) {
            ASSERT_TRUE(waitEnd(*slot));
            EXPECT_EQ(slot->GetChunk(10602048), "page");
        }
        Inet blocking;
        withAccount(blocking);
        EXPECT_EQ(blocking.OpenURL("https://secure.example/doc"), "tunnelled");
    }
    // One challenge in the whole run: after the proxy accepts the Basic account once, later
    // controls send it without being asked.
    EXPECT_EQ(challenges(server), 1);
    // 4 plain requests and 2 for the https request (CONNECT and the request inside), then 3
    // batches of 4 asynchronous requests plus 2 for the blocking https one: 4 + 2 + 18 = 24.
    EXPECT_EQ(answered(server.requests()).size(), 4u + 2 + 3 * (4 + 2));
    for (const auto& r : answered(server.requests())) {
        if (!r.tls) {
            EXPECT_EQ(r.header("Proxy-Authorization"), "Basic YWxpY2U6czNjcmV0") << r.url;
        }
    }

    // The proxy now asks for Digest: the Basic sent first is refused, and the request still gets through.
    server.requireProxyAuth("Digest", "alice", "s3cret");
    server.clearRequests();
    Inet digest;
    withAccount(digest);
    EXPECT_EQ(digest.OpenURL("http://lookup.example/page"), "page");
    // The switch to Digest costs one challenge or two.
    const int switched = challenges(server);
    EXPECT_GE(switched, 1);
    EXPECT_LE(switched, 2);

    // Digest: a control answers from the challenge it kept; a new control is asked once.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(digest.OpenURL("http://lookup.example/page?d=" + std::to_string(i)), "page");
    // The control answers from the challenge it kept, so four more requests add no challenge.
    EXPECT_EQ(challenges(server), switched);
    Inet other;
    withAccount(other);
    EXPECT_EQ(other.OpenURL("http://lookup.example/page"), "page");
    EXPECT_EQ(other.OpenURL("http://lookup.example/page"), "page");
    // A new control is challenged once, and its second request uses the challenge it kept.
    EXPECT_EQ(challenges(server), switched + 1);
    Inet::setCaFile("");
}

TEST(Inet, TallyTellsRepliesFromRequestsThatGotNone)
{
    FakeServer server;
    server.route("x.example", "/ok", Reply::text("fine"));
    server.route("x.example", "/missing", Reply::error(404, "no such document"));
    server.route("x.example", "/drop", Reply::dropped());
    Reply cut = Reply::text(std::string(4000, 'c'));
    cut.truncateAt = 1000;
    server.route("x.example", "/cut", cut);
    server.route("x.example", "/slow", Reply::text("late").after(30));
    server.route("x.example", "/held", Reply::text("held").after(30));
    struct Case {
        const char* what;
        std::function<void(Inet&)> setUp;
        const char* url;
        Inet::Tally added;
    };
    // Each case sets up one request's expected tally; each control makes two requests, one
    // blocking and one asynchronous, so every expected count is doubled below.
    const Case cases[] = {
        {"a reply", {}, "http://x.example/ok", {1, 0, 0, 0}},
        {"an error page is a reply", {}, "http://x.example/missing", {1, 0, 0, 0}},
        {"dropped", {}, "http://x.example/drop", {0, 1, 0, 0}},
        {"cut after its status line", {}, "http://x.example/cut", {0, 1, 0, 1}},
        {"timed out", [](Inet& i) { i.RequestTimeout = 1; }, "http://x.example/slow", {0, 1, 0, 0}},
        {"refused connection", [](Inet& i) { i.Proxy = "127.0.0.1:1"; }, "http://x.example/ok", {0, 1, 0, 0}},
        {"unresolved proxy",
         [](Inet& i) { i.Proxy = "no-such-proxy.invalid:3128"; },
         "http://x.example/ok",
         {0, 1, 0, 0}},
        {"no proxy named", [](Inet& i) { i.Proxy = ""; }, "http://x.example/ok", {0, 1, 0, 0}},
        {"account refused",
         [&](Inet& i) {
             server.requireProxyAuth("Basic", "alice", "right");
             i.ProxyUserName = "alice";
             i.ProxyPassword = "wrong";
         },
         "http://x.example/ok",
         {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        // An empty scheme clears the account demand that the last case leaves on the shared
        // server.
        server.requireProxyAuth("", "", "");
        Inet inet;
        throughProxy(inet, server);
        if (c.setUp)
            c.setUp(inet);
        try {
            // The blocking call's exception is ignored; only the tally matters here.
            inet.OpenURL(c.url);
        } catch (const TransferError&) {
        }
        inet.Execute(c.url);
        ASSERT_TRUE(waitEnd(inet)) << c.what;
        const Inet::Tally t = inet.tally();
        EXPECT_EQ(t.replies, 2 * c.added.replies) << c.what;
        EXPECT_EQ(t.failures, 2 * c.added.failures) << c.what;
        EXPECT_EQ(t.proxyRefusals, 2 * c.added.proxyRefusals) << c.what;
        EXPECT_EQ(t.cutReplies, 2 * c.added.cutReplies) << c.what;
    }
    // A cancelled request is counted neither way.
    server.requireProxyAuth("", "", "");
    Inet inet;
    throughProxy(inet, server);
    inet.Execute("http://x.example/held");
    while (server.requests("x.example", "/held").empty())
        ASSERT_TRUE(inet.StillExecuting());
    inet.Cancel();
    EXPECT_FALSE(inet.StillExecuting());
    // A cancelled request adds neither a reply nor a failure.
    EXPECT_EQ(inet.tally().replies + inet.tally().failures, 0u);
}

// A connection that is not set up in time (TCP, the proxy's CONNECT tunnel, TLS) fails its request
// long before the request's own time-out, blocking or asynchronous; once set up, a slow reply is waited
// for as before.
TEST(Inet, AConnectionNotSetUpInTimeFailsItsRequest)
{
    struct Limit {
        // Shortens the connection limit for one scope and sets it back to 0 when that scope ends.
        Limit() { Inet::setConnectLimit(std::chrono::milliseconds(300)); } // the 30 s, shortened
        ~Limit() { Inet::setConnectLimit(std::chrono::milliseconds(0)); }
    };
    using Stage = SilentPeer::Stage;
    struct Case {
        const char* what;
        Stage stage;
        bool viaProxy;
        const char* scheme;
    };
    const Case cases[] = {
        {"the TCP connection to the proxy", Stage::connection, true, "http"},
        {"the TCP connection to the server", Stage::connection, false, "http"},
        {"the proxy's CONNECT tunnel", Stage::tunnel, true, "https"},
        {"the TLS handshake inside the tunnel", Stage::handshake, true, "https"},
        {"the TLS handshake with the server", Stage::tunnel, false, "https"},
    };
    FakeServer server;
    Inet::setCaFile(server.caFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own shortened limit and a fresh silent peer.
        const Limit limit;
        SilentPeer peer(c.stage);
        Inet inet;
        throughProxy(inet, server);
        inet.RequestTimeout = 120;
        std::string url = std::string(c.scheme) + "://secure.example/doc";
        if (c.viaProxy) {
            inet.Proxy = peer.address();
        } else {
            inet.AccessType = Inet::icDirect;
            url = std::string(c.scheme) + "://" + peer.address() + "/doc";
        }
        // The blocking and the asynchronous request both fail, which makes the two failures
        // checked below.
        EXPECT_NE(failure(inet, url).find("no connection set up"), std::string::npos);
        inet.Execute(url);
        ASSERT_TRUE(waitEnd(inet, 60));
        EXPECT_EQ(inet.GetChunk(10602048), "");
        EXPECT_NE(inet.ErrorText().find("no connection set up"), std::string::npos) << inet.ErrorText();
        EXPECT_EQ(inet.ResponseCode(), 0);
        EXPECT_EQ(inet.tally().failures, 2u);
        EXPECT_EQ(inet.tally().replies, 0u);
        if (c.stage != Stage::connection) {
            // From the tunnel stage on, the peer accepts each request's connection, so two
            // connections were taken.
            EXPECT_EQ(peer.accepted(), 2);
        }
        if (c.viaProxy && c.stage != Stage::connection) {
            EXPECT_EQ(peer.requests(), 2) << "the CONNECT of each request";
        }
    }

    // The replies are held until a request under the short limit, started once both were set up, has
    // failed for want of a connection: the one that began under that limit outlasts it, and the one
    // through the tunnel, set up under the ordinary limit, is waited for however long it is held.
    server.route("slow.example", "/page", Reply::text("slow but connected").heldUntil(3, "a limit later"));
    server.route("secure.example", "/page",
                 Reply::text("slow through the tunnel").heldUntil(3, "a limit later"));
    Inet plain, tunnelled;
    throughProxy(plain, server);
    throughProxy(tunnelled, server);
    {
        // The plain request starts under the short limit, and the tunnelled one only after the
        // limit is set back.
        const Limit limit;
        plain.Execute("http://slow.example/page");
    }
    tunnelled.Execute("https://secure.example/page");
    // Waits until both requests have reached the server, that is, until both connections are set
    // up.
    while (server.requests("slow.example").empty() || server.requests("secure.example").empty()) {
        ASSERT_TRUE(plain.StillExecuting());
        ASSERT_TRUE(tunnelled.StillExecuting());
    }
    {
        // A request that fails under a short limit, started while both held requests wait.
        const Limit limit;
        SilentPeer hole(Stage::connection);
        Inet later;
        throughProxy(later, server);
        later.Proxy = hole.address();
        EXPECT_NE(failure(later, "http://slow.example/later").find("no connection set up"),
                  std::string::npos);
    }
    // Both are still running, so the limit covers only the setup of a connection and not the wait
    // for a reply.
    EXPECT_TRUE(plain.StillExecuting());
    EXPECT_TRUE(tunnelled.StillExecuting());
    // Releases the barrier that both replies are held at.
    server.arriveAt("a limit later");
    ASSERT_TRUE(waitEnd(plain));
    ASSERT_TRUE(waitEnd(tunnelled));
    EXPECT_EQ(plain.GetChunk(10602048), "slow but connected") << plain.ErrorText();
    EXPECT_EQ(tunnelled.GetChunk(10602048), "slow through the tunnel") << tunnelled.ErrorText();
    Inet::setCaFile("");
}

// Under a watch, a proxy that could not be reached at all is not tried again: the later requests
// through it, blocking or asynchronous, on any control, fail at once; a new watch tries it again.
TEST(Inet, AnUnreachableProxyIsTriedOnceAWatch)
{
    // One shortened limit for the whole test.
    struct Limit {
        Limit() { Inet::setConnectLimit(std::chrono::milliseconds(300)); } // the 30 s, shortened
        ~Limit() { Inet::setConnectLimit(std::chrono::milliseconds(0)); }
    } limit;
    FakeServer server;
    Inet::setCaFile(server.caFile());
    SilentPeer hole(SilentPeer::Stage::connection);
    struct Case {
        const char* what;
        std::string proxy;
        const char* first; // what the first request's failure says
    };
    const Case cases[] = {
        {"a proxy that never takes the connection", hole.address(), "no connection set up"},
        {"a proxy that refuses it", "127.0.0.1:" + std::to_string(closed_port()), "Transfer failed"},
        {"a proxy whose name is unknown", "no-such-proxy.invalid:3128", "Transfer failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int holeBefore = hole.dropped();
        Inet blocking, polled, beside;
        for (Inet* inet : {&blocking, &polled, &beside}) {
            throughProxy(*inet, server);
            inet->Proxy = c.proxy;
        }
        // A control beside the order is not held back by the watch.
        beside.BesideOrder = true;
        {
            // The first failure within this scope marks the proxy, and the later requests in it
            // fail at once with the "earlier" text.
            const Inet::ProxyWatch watch;
            EXPECT_NE(failure(blocking, "http://lookup.example/a").find(c.first), std::string::npos);
            // Each one after it goes nowhere: the same record of a failure, no wait.
            EXPECT_NE(
                failure(blocking, "https://secure.example/b").find("could not be reached for an earlier"),
                std::string::npos);
            polled.Execute("http://other.example/c");
            EXPECT_FALSE(polled.StillExecuting());
            EXPECT_EQ(polled.GetChunk(10602048), "");
            EXPECT_NE(polled.ErrorText().find("could not be reached for an earlier"), std::string::npos);
            // Refused requests are still counted as failures: two on the blocking control and one
            // on the polled control.
            EXPECT_EQ(blocking.tally().failures, 2u);
            EXPECT_EQ(polled.tally().failures, 1u);
            if (c.proxy == hole.address()) {
                // The silent peer dropped only the first connection; the two requests after it
                // never reached it.
                EXPECT_EQ(hole.dropped() - holeBefore, 1);
                // A control beside the order still tries it.
                EXPECT_NE(failure(beside, "http://lookup.example/d").find(c.first), std::string::npos);
                EXPECT_EQ(hole.dropped() - holeBefore, 2);
            }
        }
        // Without a watch every request tries the proxy, and the next watch tries it once more.
        EXPECT_NE(failure(blocking, "http://lookup.example/e").find(c.first), std::string::npos);
        {
            const Inet::ProxyWatch watch;
            EXPECT_NE(failure(polled, "http://lookup.example/f").find(c.first), std::string::npos);
            EXPECT_NE(failure(blocking, "http://lookup.example/g").find("earlier"), std::string::npos);
        }
        if (c.proxy == hole.address()) {
            // Four tries in all: the first, the one beside the order, the one without a watch, and
            // the first one under the new watch.
            EXPECT_EQ(hole.dropped() - holeBefore, 4);
        }
    }
    // None of the proxies reached the server.
    EXPECT_TRUE(server.requests().empty());
    Inet::setCaFile("");
}

// What leaves no mark: a server that cannot be reached directly, a proxy that takes the connection but
// cannot reach the server (an error page, a dropped reply, a CONNECT it never answers), another proxy.
TEST(Inet, OnlyTheProxyItselfUnreachableLeavesAMark)
{
    struct Limit {
        Limit() { Inet::setConnectLimit(std::chrono::milliseconds(300)); }
        ~Limit() { Inet::setConnectLimit(std::chrono::milliseconds(0)); }
    } limit;
    FakeServer server;
    server.route("gone.example", "/a", Reply::error(502, "Bad Gateway"));
    server.route("dropping.example", "/a", Reply::dropped());
    server.route("fine.example", "/a", Reply::text("fine"));
    SilentPeer hole(SilentPeer::Stage::connection);
    SilentPeer tunnel(SilentPeer::Stage::tunnel);
    // A single watch covers the whole test, so any mark left here would show as an "earlier"
    // failure.
    const Inet::ProxyWatch watch;

    Inet direct;
    direct.AccessType = Inet::icDirect;
    direct.RequestTimeout = 20;
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(failure(direct, "http://" + hole.address() + "/a").find("no connection set up"),
                  std::string::npos);
    // The unreachable server was tried both times, so direct failures leave no mark.
    EXPECT_EQ(hole.dropped(), 2);

    Inet inet;
    throughProxy(inet, server);
    for (int i = 0; i < 2; ++i) {
        inet.OpenURL("http://gone.example/a");
        EXPECT_EQ(inet.ResponseCode(), 502);
        failure(inet, "http://dropping.example/a");
    }
    // All four requests reached the server through the proxy, error pages and drops included.
    EXPECT_EQ(server.requests().size(), 4u);

    Inet viaTunnel;
    throughProxy(viaTunnel, server);
    viaTunnel.Proxy = tunnel.address();
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(failure(viaTunnel, "https://slow.example/a").find("no connection set up"),
                  std::string::npos);
    // The CONNECT of each request arrived, so a tunnel that is never answered is tried again.
    EXPECT_EQ(tunnel.requests(), 2) << "the CONNECT of each request";

    // A dead proxy does not stop the requests through another one.
    inet.Proxy = hole.address();
    failure(inet, "http://fine.example/a");
    Inet other;
    throughProxy(other, server);
    EXPECT_EQ(other.OpenURL("http://fine.example/a"), "fine");
}

// Through the environment's proxy, a host that no_proxy names goes directly, and a mark of that proxy
// does not stop it: the control and libcurl agree on which requests use the proxy.
TEST(Inet, AnUnreachableProxyOfTheEnvironmentSparesTheHostsNoProxyNames)
{
    struct Limit {
        Limit() { Inet::setConnectLimit(std::chrono::milliseconds(300)); }
        ~Limit() { Inet::setConnectLimit(std::chrono::milliseconds(0)); }
    } limit;
    FakeServer server;
    server.route("*", "/ok", Reply::text("direct"));
    SilentPeer hole(SilentPeer::Stage::connection);
    ScopedEnv httpProxy("http_proxy", ("http://" + hole.address()).c_str());
    ScopedEnv allProxy("all_proxy", nullptr);
    ScopedEnv allProxyUpper("ALL_PROXY", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* noProxy;
        std::string url;
        bool direct;
    };
    const Case cases[] = {
        {"127.0.0.1", server.origin() + "/ok", true},
        {"example.org, 127.0.0.1", server.origin() + "/ok", true},
        {"10.0.0.0/8 127.0.0.0/8", server.origin() + "/ok", true},
        {"127.0.0.0/31", server.origin() + "/ok", true},
        {"127.0.0.2", server.origin() + "/ok", false},
        {"127.0.0.2/32", server.origin() + "/ok", false},
        {"localhost", "http://localhost:" + port + "/ok", true},
        {".localhost", "http://localhost:" + port + "/ok", true},
        {"LocalHost.", "http://localhost:" + port + "/ok", true},
        {"calhost", "http://localhost:" + port + "/ok", false},
        {"host.localhost", "http://localhost:" + port + "/ok", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " " + c.url);
        ScopedEnv noProxy("no_proxy", c.noProxy);
        Inet inet;
        inet.RequestTimeout = 20;
        // Where libcurl sends it, with no watch.
        int before = hole.dropped();
        if (c.direct) {
            EXPECT_EQ(inet.OpenURL(c.url), "direct");
        } else {
            failure(inet, c.url);
        }
        // A direct case never touches the silent proxy; a proxied one costs one dropped
        // connection.
        EXPECT_EQ(hole.dropped() - before, c.direct ? 0 : 1);
        // Where the watch lets it go once the proxy did not answer.
        const Inet::ProxyWatch watch;
        // Marks the environment's proxy under the watch.
        failure(inet, "http://x.example/a");
        before = hole.dropped();
        if (c.direct) {
            EXPECT_EQ(inet.OpenURL(c.url), "direct");
        } else {
            EXPECT_NE(failure(inet, c.url).find("earlier"), std::string::npos);
        }
        // After the mark, neither case contacts the proxy again.
        EXPECT_EQ(hole.dropped(), before);
    }
}

// What no request line holds raw goes out percent-encoded, whether the caller's URL or a server's
// redirect holds it; what is encoded already stays as it is, and a redirect loop ends.
TEST(Inet, NoRequestLineHoldsARawUnsafeCharacter)
{
    // Nine characters that a request line must not hold raw, followed by %41, which is encoded
    // already and must stay as it is.
    const std::string raw = "\"<>\\^`{|}%41", encoded = "%22%3C%3E%5C%5E%60%7B%7C%7D%41";
    FakeServer server;
    server.route("x.example", "/start", Reply::redirect("/next" + raw));
    server.routePrefix("x.example", "/next", Reply::text("fine"));
    server.routePrefix("x.example", "/asked", Reply::text("fine"));
    server.route("x.example", "/loop", Reply::redirect("http://x.example/loop"));
    Inet inet;
    throughProxy(inet, server);
    EXPECT_EQ(inet.OpenURL("http://x.example/asked" + raw + "?q=" + raw), "fine");
    EXPECT_EQ(inet.OpenURL("http://x.example/start"), "fine");
    const std::vector<Request> asked = server.requests();
    // Three requests: /asked, /start and the redirect's target.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].target, "http://x.example/asked" + encoded + "?q=" + encoded);
    EXPECT_EQ(asked[2].target, "http://x.example/next" + encoded);

    server.clearRequests();
    EXPECT_NE(failure(inet, "http://x.example/loop").find("redirects"), std::string::npos);
    // The loop is cut after ten redirects, eleven requests in all.
    EXPECT_EQ(server.requests().size(), 11u); // the request and ten redirects
}

TEST(Inet, ARedirectCannotCarryCredentialsToTheServer)
{
    FakeServer server;
    server.route("a.example", "/start", Reply::redirect("http://bob:pw@b.example/end"));
    server.route("b.example", "/end", Reply::text("should not be reached with credentials"));
    Inet inet;
    throughProxy(inet, server);
    try {
        inet.OpenURL("http://a.example/start");
    } catch (const TransferError&) {
    }
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.hasHeader("Authorization")) << r.url;
}

TEST(Inet, OnlyHttpAndHttpsAndNoControlCharacters)
{
    FakeServer server;
    server.route("x.example", "/file", Reply::redirect("file:///etc/hostname"));
    server.route("x.example", "/ftp", Reply::redirect("ftp://x.example/pub"));
    server.route("x.example", "/ok", Reply::text("fine"));
    Inet inet;
    throughProxy(inet, server);

    // Refused before any connection: schemes other than http and https, no scheme, an empty URL, a
    // CR LF pair, a zero byte (the string is given its length of 20 so that the \0 is kept), other
    // control characters, DEL, a tab and an empty host.
    const std::string refused[] = {"file:///etc/hostname",
                                   "ftp://x.example/a",
                                   "gopher://x.example/",
                                   "x.example/ok",
                                   "",
                                   "http://x.example/ok\r\nX-Injected: 1",
                                   std::string("http://x.example/o\0k", 20),
                                   "http://x.example/\x01k",
                                   "http://x.example/\x7f",
                                   "http://x.example/\tk",
                                   "http:///ok"};
    for (const auto& url : refused) {
        failure(inet, url);
        inet.Execute(url);
        EXPECT_FALSE(inet.StillExecuting());
        EXPECT_EQ(inet.GetChunk(10602048), "");
    }
    EXPECT_TRUE(server.requests().empty());

    failure(inet, "http://x.example/file");
    failure(inet, "http://x.example/ftp");
    // Redirects to file and ftp are refused after the first hop was asked for.
    EXPECT_EQ(server.requests().size(), 2u); // only the two first hops were asked for

    // A reply's trailing line end around a URL is not part of it; blanks inside travel encoded.
    EXPECT_EQ(inet.OpenURL("http://x.example/ok\r\n"), "fine");
    inet.OpenURL("http://x.example/a b");
    EXPECT_EQ(server.requests().back().target, "http://x.example/a%20b");
}

TEST(Inet, HttpsThroughConnectNeedsTheTestCa)
{
    FakeServer server;
    server.route("secure.example", "/doc.pdf", Reply::pdf("%PDF-1.7 secure"));
    Inet inet;
    throughProxy(inet, server);

    Inet::setCaFile(server.caFile());
    EXPECT_EQ(inet.OpenURLBytes("https://secure.example/doc.pdf?PN=1"), "%PDF-1.7 secure");
    inet.Execute("https://secure.example/doc.pdf");
    ASSERT_TRUE(waitEnd(inet));
    EXPECT_EQ(inet.GetChunk(10602048), "%PDF-1.7 secure");
    auto reqs = server.requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "CONNECT");
    // The CONNECT names the host with port 443.
    EXPECT_EQ(reqs[0].url, "secure.example:443");
    EXPECT_TRUE(reqs[1].tls);
    EXPECT_EQ(reqs[1].url, "https://secure.example/doc.pdf?PN=1");

    // A redirect from http to https is followed through the tunnel too.
    server.route("plain.example", "/go", Reply::redirect("https://secure.example/doc.pdf"));
    EXPECT_EQ(inet.OpenURL("http://plain.example/go"), "%PDF-1.7 secure");

    Inet::setCaFile("");
    server.clearRequests();
    // Without the test CA the server's certificate is not verified, so no request goes into the
    // tunnel.
    failure(inet, "https://secure.example/doc.pdf");
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.tls) << "no request inside an unverified tunnel";
}

TEST(Inet, AccessTypes)
{
    FakeServer proxy, origin;
    proxy.route("lookup.example", "/x", Reply::text("via proxy"));
    origin.route("127.0.0.1", "/x", Reply::text("direct"));
    // The environment's proxy, given without a scheme; the no_proxy and all_proxy variables in
    // both cases are unset so they cannot change the route.
    ScopedEnv httpProxy("http_proxy", proxy.proxy().c_str());
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    ScopedEnv allProxy("ALL_PROXY", nullptr);
    ScopedEnv allProxyLower("all_proxy", nullptr);
    Inet inet;
    inet.RequestTimeout = 20;

    // The system's settings are the environment's.
    inet.AccessType = Inet::icUseDefault;
    EXPECT_EQ(inet.OpenURL("http://lookup.example/x"), "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests()[0].absoluteForm);
    {
        proxy.route("secure.example", "/x", Reply::text("tunnel from the environment"));
        ScopedEnv httpsProxy("https_proxy", proxy.proxy().c_str());
        Inet::setCaFile(proxy.caFile());
        EXPECT_EQ(inet.OpenURL("https://secure.example/x"), "tunnel from the environment");
        Inet::setCaFile("");
        // The earlier plain request plus the CONNECT and the request inside the tunnel.
        EXPECT_EQ(proxy.requests().size(), 3u); // CONNECT and the request inside
        proxy.clearRequests();
        EXPECT_EQ(inet.OpenURL("http://lookup.example/x"), "via proxy");
    }
    {
        ScopedEnv skip("no_proxy", "127.0.0.1");
        EXPECT_EQ(inet.OpenURL(origin.origin() + "/x"), "direct");
    }

    // Direct ignores http_proxy.
    inet.AccessType = Inet::icDirect;
    EXPECT_EQ(inet.OpenURL(origin.origin() + "/x"), "direct");
    ASSERT_EQ(origin.requests().size(), 2u);
    // A direct request is sent in origin form, not in the absolute form a proxy gets.
    EXPECT_FALSE(origin.requests()[1].absoluteForm);
    EXPECT_EQ(proxy.requests().size(), 1u);

    // A named proxy with no name fails rather than going anywhere else.
    inet.AccessType = Inet::icNamedProxy;
    inet.Proxy = "";
    failure(inet, "http://lookup.example/x");
    failure(inet, origin.origin() + "/x");
    inet.Execute(origin.origin() + "/x");
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_EQ(inet.GetChunk(10602048), "");
    // Neither the proxy nor the origin saw any of the three requests.
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(origin.requests().size(), 2u);

    // A named proxy is used even for a host that no_proxy names.
    ScopedEnv skipAll("no_proxy", "*");
    inet.Proxy = proxy.proxy();
    EXPECT_EQ(inet.OpenURL("http://lookup.example/x"), "via proxy");
    EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(Inet, ControlsAreIndependentAndKeepTheirSettings)
{
    FakeServer a, b;
    a.route("*", "/who", Reply::text("a"));
    b.route("*", "/who", Reply::text("b"));
    Inet one, two;
    throughProxy(one, a);
    throughProxy(two, b);
    // One control's asynchronous request runs while another control blocks; each keeps its own
    // proxy and reply.
    one.Execute("http://h.example/who");
    EXPECT_EQ(two.OpenURL("http://h.example/who"), "b");
    ASSERT_TRUE(waitEnd(one));
    EXPECT_EQ(one.GetChunk(10602048), "a");
    EXPECT_EQ(one.OpenURL("http://h.example/who"), "a");
    EXPECT_EQ(one.Proxy, a.proxy());
}

TEST(Inet, ProgressIsReportedDuringABlockingRequest)
{
    FakeServer server;
    server.route("www.example", "/vantor", Reply::bytes(std::string(300000, 'v')));
    Inet inet;
    throughProxy(inet, server);
    std::vector<std::size_t> seen;
    // Receives a running byte count; the last value must equal the whole reply, and the values
    // never go down.
    inet.OnProgress = [&](std::size_t n) { seen.push_back(n); };
    EXPECT_EQ(inet.OpenURLBytes("http://www.example/vantor").size(), 300000u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 300000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// A control's own reply limit: a reply up to it comes whole; a longer one, with its length or without,
// is a failure that yields nothing, blocking or not; the next request without the limit reads it all.
TEST(Inet, AControlsOwnReplyLimit)
{
    FakeServer server;
    // The body is longer than 2 MiB (2 << 20 bytes) and is sent without a length below.
    const std::string longBody = "3.0.999" + std::string(2 << 20, 'x');
    Reply unsized = Reply::text(longBody);
    unsized.unsized = true;
    server.route("v.example", "/exact", Reply::text(std::string(20, 'e')));
    server.route("v.example", "/sized", Reply::text(std::string(21, 's')));
    server.route("v.example", "/unsized", unsized);
    struct Case {
        const char* path;
        std::string body; // "" for a failure
    };
    // Exactly the 20-byte limit passes; 21 bytes with a Content-Length fail, and so does the long
    // body without one.
    const Case cases[] = {{"/exact", std::string(20, 'e')}, {"/sized", ""}, {"/unsized", ""}};
    Inet inet;
    throughProxy(inet, server);
    inet.MaxReplyBytes = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = std::string("http://v.example") + c.path;
        if (c.body.empty()) {
            EXPECT_NE(failure(inet, url).find("larger than the limit"), std::string::npos);
        } else {
            EXPECT_EQ(inet.OpenURL(url), c.body);
        }
        inet.Execute(url);
        ASSERT_TRUE(waitEnd(inet));
        // The read size is the largest allowed, so only the control's own limit of 20 can cut the
        // reply.
        EXPECT_EQ(inet.GetChunk(Inet::kMaxReplyBytes), c.body);
        EXPECT_EQ(inet.ErrorText().find("larger than the limit") != std::string::npos, c.body.empty());
    }
    // Back at the class limit, the long unsized body comes whole.
    inet.MaxReplyBytes = Inet::kMaxReplyBytes;
    EXPECT_EQ(inet.OpenURL("http://v.example/unsized"), longBody);
}
