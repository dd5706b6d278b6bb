// The test support itself: the fake server as a proxy (routes, sequences, drops, CONNECT with TLS) seen
// through plain libcurl, and the fixture makers checked with independent tools.
#include "fake_server.h"
#include "fixtures.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tsupport;

namespace
{

struct Fetched {
    CURLcode code = CURLE_OK;
    std::string body;
};

size_t collect(char* p, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

Fetched fetch(const std::string& url, const std::string& proxy, const std::string& ca = "")
{
    Fetched f;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    if (!ca.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    f.code = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return f;
}

// Sends one raw request to the server and reads the reply until the server closes.
std::string send_raw(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

} // namespace

TEST(FakeServer, RecordsTargetHostAndUserInformationAsSent)
{
    FakeServer s;
    s.route("h.example", "/p", Reply::text("seen"));
    struct Case {
        const char* request;
        const char* target;
        const char* hostHeader;
        const char* userInfo;
    } cases[] = {
        {"GET http://u:secret@h.example/p?x=1 HTTP/1.1\r\nHost: h.example\r\n\r\n",
         "http://u:secret@h.example/p?x=1", "h.example", "u:secret"},
        {"GET /p HTTP/1.1\r\nHost: u:secret@h.example\r\n\r\n", "/p", "u:secret@h.example", "u:secret"},
        {"GET http://h.example/p?a=b@c HTTP/1.1\r\nHost: h.example\r\n\r\n", "http://h.example/p?a=b@c",
         "h.example", ""},
    };
    for (const auto& c : cases) {
        s.clearRequests();
        EXPECT_NE(send_raw(s.port(), c.request).find("seen"), std::string::npos) << c.request;
        const auto reqs = s.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.request;
        EXPECT_EQ(reqs[0].target, c.target);
        EXPECT_EQ(reqs[0].hostHeader, c.hostHeader);
        EXPECT_EQ(reqs[0].userInfo, c.userInfo);
        EXPECT_EQ(reqs[0].carries("secret"), std::string(c.userInfo) == "u:secret") << c.request;
        EXPECT_EQ(reqs[0].url.find("secret"), std::string::npos); // what was asked for, without it
    }
}

TEST(FakeServer, RoutesByHostPathAndQuery)
{
    FakeServer s;
    s.route("lookup.example", "/a.asp", Reply::text("any query"));
    s.route("lookup.example", "/a.asp?PN=1", Reply::text("exactly one"));
    s.routePrefix("*", "/pages/x?PG=", Reply::text("page"));
    s.routePrefix("*", "/pages/", Reply::text("short prefix"));

    struct Case {
        const char* url;
        const char* body;
    } cases[] = {
        {"http://lookup.example/a.asp?PN=1", "exactly one"},
        {"http://LOOKUP.example/a.asp?PN=2", "any query"},
        {"http://lookup.example/a.asp", "any query"},
        {"http://other.example/pages/x?PG=3&PROXY=1.5", "page"},
        {"http://other.example/pages/y", "short prefix"},
    };
    for (const auto& c : cases) {
        Fetched f = fetch(c.url, s.proxy());
        EXPECT_EQ(f.code, CURLE_OK) << c.url;
        EXPECT_EQ(f.body, c.body) << c.url;
    }
    Fetched miss = fetch("http://other.example/none", s.proxy());
    EXPECT_NE(miss.body.find("Not Found"), std::string::npos);

    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 6u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_TRUE(reqs[0].absoluteForm);
    EXPECT_EQ(reqs[0].host, "lookup.example");
    EXPECT_EQ(reqs[0].path, "/a.asp");
    EXPECT_EQ(reqs[0].query, "PN=1");
    EXPECT_EQ(reqs[0].url, "http://lookup.example/a.asp?PN=1");
    EXPECT_EQ(reqs[0].header("host"), "lookup.example");
    EXPECT_GT(reqs[0].finished, 0);
    EXPECT_EQ(s.requests("other.example", "/pages/").size(), 2u);
}

TEST(FakeServer, SequencesDropsAndCuts)
{
    FakeServer s;
    s.route("h.example", "/seq", fail_then(2, Reply::text("third")));
    EXPECT_NE(fetch("http://h.example/seq", s.proxy()).code, CURLE_OK);
    EXPECT_NE(fetch("http://h.example/seq", s.proxy()).code, CURLE_OK);
    EXPECT_EQ(fetch("http://h.example/seq", s.proxy()).body, "third");
    EXPECT_EQ(fetch("http://h.example/seq", s.proxy()).body, "third");

    s.route("h.example", "/500", fail_then(1, Reply::text("ok"), Reply::error(500, "oops")));
    EXPECT_EQ(fetch("http://h.example/500", s.proxy()).body, "oops");
    EXPECT_EQ(fetch("http://h.example/500", s.proxy()).body, "ok");

    Reply cut = Reply::bytes(std::string(1000, 'x'));
    cut.truncateAt = 10;
    s.route("h.example", "/cut", cut);
    EXPECT_EQ(fetch("http://h.example/cut", s.proxy()).code, CURLE_PARTIAL_FILE);

    TempDir dir;
    write_file(dir.file("body.bin"), std::string("a\0b", 3));
    s.route("h.example", "/file", Reply::file(dir.file("body.bin")));
    EXPECT_EQ(fetch("http://h.example/file", s.proxy()).body, std::string("a\0b", 3));
}

TEST(FakeServer, ConnectTunnelSpeaksTlsUnderTheTestCa)
{
    FakeServer s;
    s.route("secure.example", "/doc.pdf", Reply::pdf("%PDF-1.4 tls"));
    Fetched ok = fetch("https://secure.example/doc.pdf?x=1", s.proxy(), s.caFile());
    EXPECT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.body, "%PDF-1.4 tls");
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "CONNECT");
    EXPECT_EQ(reqs[0].url, "secure.example:443");
    EXPECT_TRUE(reqs[1].tls);
    EXPECT_EQ(reqs[1].url, "https://secure.example/doc.pdf?x=1");

    TempDir dir;
    write_file(dir.file("empty.pem"), "");
    EXPECT_NE(fetch("https://secure.example/doc.pdf", s.proxy(), dir.file("empty.pem")).code, CURLE_OK);
}

TEST(FakeServer, DelayedRepliesOverlapAndAreCounted)
{
    FakeServer s;
    s.route("*", "/slow", Reply::text("late").after(0.3));
    CURLM* m = curl_multi_init();
    std::vector<CURL*> handles;
    std::string sink[3];
    for (int i = 0; i < 3; ++i) {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, "http://a.example/slow");
        curl_easy_setopt(c, CURLOPT_PROXY, s.proxy().c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink[i]);
        curl_multi_add_handle(m, c);
        handles.push_back(c);
    }
    int running = 1;
    while (running) {
        curl_multi_perform(m, &running);
        curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    for (CURL* c : handles) {
        curl_multi_remove_handle(m, c);
        curl_easy_cleanup(c);
    }
    curl_multi_cleanup(m);
    for (auto& b : sink)
        EXPECT_EQ(b, "late");
    EXPECT_EQ(FakeServer::maxInFlight(s.requests()), 3);
    EXPECT_TRUE(s.waitForRequests(3, 1));
    s.clearRequests();
    EXPECT_TRUE(s.requests().empty());
}

TEST(FakeServer, HeldRepliesGoOnlyOnceTheirBarrierIsMet)
{
    FakeServer s;
    s.route("*", "/a", Reply::text("a").heldUntil(3, "meet"));
    s.route("*", "/b", Reply::text("b").heldUntil(3, "meet"));
    s.route("*", "/other", Reply::text("other").heldUntil(2, "elsewhere"));
    Fetched early[2];
    std::thread first([&] { early[0] = fetch("http://x.example/a", s.proxy()); });
    std::thread second([&] { early[1] = fetch("http://x.example/b", s.proxy()); });
    ASSERT_TRUE(s.waitForRequests(2));
    for (const Request& r : s.requests())
        EXPECT_EQ(r.finished, 0) << r.url << " held while the barrier waits for a third";
    EXPECT_EQ(fetch("http://x.example/a", s.proxy()).body, "a"); // the third meets the first two
    first.join();
    second.join();
    EXPECT_EQ(early[0].body, "a");
    EXPECT_EQ(early[1].body, "b");
    const std::vector<Request> all = s.requests();
    ASSERT_EQ(all.size(), 3u);
    for (const Request& r : all)
        EXPECT_GE(r.finished, all[2].arrived) << r.url;
    // A barrier met stays met; another barrier counts its own requests.
    EXPECT_EQ(fetch("http://x.example/b", s.proxy()).code, CURLE_OK);
    std::thread other([&] { EXPECT_EQ(fetch("http://x.example/other", s.proxy()).body, "other"); });
    EXPECT_EQ(fetch("http://x.example/other", s.proxy()).body, "other");
    other.join();
    // A step of the test counts there as a request would.
    s.route("*", "/step", Reply::text("step").heldUntil(2, "step"));
    s.clearRequests();
    Fetched stepped;
    std::thread waiting([&] { stepped = fetch("http://x.example/step", s.proxy()); });
    EXPECT_TRUE(s.waitForRequests(1));
    for (const Request& r : s.requests())
        EXPECT_EQ(r.finished, 0) << "held until the step";
    s.arriveAt("step");
    waiting.join();
    EXPECT_EQ(stepped.body, "step");
}

TEST(Fixtures, TempDirAndTestHome)
{
    std::string kept;
    {
        TestHome home;
        kept = home.root();
        EXPECT_EQ(std::getenv("HOME"), home.home());
        EXPECT_EQ(std::getenv("TESSARINDLE_DRIVE_C"), home.home());
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), home.configHome());
        EXPECT_EQ(std::getenv("XDG_CONFIG_DIRS"), home.configDirs());
        EXPECT_TRUE(write_file(home.home() + "/x", "y"));
    }
    EXPECT_FALSE(file_exists(kept));
    EXPECT_NE(std::getenv("HOME") ? std::string(std::getenv("HOME")) : "", kept + "/home");
}

TEST(Fixtures, RunCommandCapturesBothStreamsAndStatus)
{
    CommandResult r = run_command({"sh", "-c", "cat; echo err >&2; exit 3"}, "in put");
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "in put");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(run_command({"no-such-program-tessarindle"}).started);
    EXPECT_EQ(run_command({"sh", "-c", "echo $X"}, "", "", {"X=1"}).out, "1\n");
}

// A command that overruns its deadline is killed with everything it started and told as timed out,
// within a few seconds: one that still holds its output open, and one that closed it and runs on.
TEST(Fixtures, RunCommandKillsAProgramPastItsDeadlineWithItsGroup)
{
    TempDir dir;
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"its output held open", "sleep 30 & echo $! > \"$0\"; echo started; wait"},
        {"its output closed", "sleep 30 >/dev/null 2>&1 & echo $! > \"$0\"; exec >&- 2>&-; wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pidFile = dir.file("started");
        std::remove(pidFile.c_str());
        const auto start = std::chrono::steady_clock::now();
        const CommandResult r = run_command({"sh", "-c", c.script, pidFile}, "", "", {}, 1);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 128 + SIGKILL);
        EXPECT_LT(took.count(), 10.0);
        // What it started went with it: once reaped by whoever adopted it, nothing of that number is left.
        const pid_t child = static_cast<pid_t>(std::atol(read_file(pidFile).c_str()));
        ASSERT_GT(child, 0);
        const std::string status = "/proc/" + std::to_string(child) + "/status";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read_file(status).find("State:\tS") != std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_EQ(read_file(status).find("State:\tS"), std::string::npos)
            << "the program it started still runs";
    }
    // A command within its deadline is not touched.
    const CommandResult quick = run_command({"sh", "-c", "echo done"}, "", "", {}, 30);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitStatus, 0);
    EXPECT_EQ(quick.out, "done\n");
}

TEST(Fixtures, G4TiffHasTheAskedForForm)
{
    TempDir dir;
    struct Case {
        bool tiffcp, lsb, little;
        int pages;
    } cases[] = {{true, false, true, 1}, {true, true, false, 2}, {false, true, true, 2}};
    for (const auto& c : cases) {
        TiffOptions o;
        o.width = 320, o.height = 200, o.pages = c.pages, o.xres = 300, o.yres = 150;
        o.viaTiffcp = c.tiffcp, o.lsbFillOrder = c.lsb, o.littleEndian = c.little;
        std::string path = dir.file("t.tif");
        ASSERT_TRUE(make_g4_tiff(path, o));
        std::string head = read_file(path).substr(0, 2);
        EXPECT_EQ(head, c.little ? "II" : "MM");
        CommandResult info = run_command({"tiffinfo", path});
        EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Image Width: 320 Image Length: 200"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Resolution: 300, 150 pixels/inch"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("FillOrder: lsb-to-msb") != std::string::npos, c.lsb) << info.out;
        std::size_t pages = 0;
        for (std::size_t p = 0; (p = info.out.find("TIFF Directory", p)) != std::string::npos; ++p)
            ++pages;
        EXPECT_EQ(pages, std::size_t(c.pages));
    }
}

TEST(Fixtures, PdfMakers)
{
    TempDir dir;
    std::string one = dir.file("one.pdf");
    ASSERT_TRUE(make_text_pdf(one, "Page (a) \\ b", 3));
    EXPECT_TRUE(qpdf_check(one));
    EXPECT_EQ(pdf_page_count(one), 3);
    EXPECT_NE(run_command({"pdftotext", one, "-"}).out.find("Page (a) \\ b 2"), std::string::npos);

    if (manual_pdf().empty())
        GTEST_SKIP() << "no PDF manual under /usr/share/doc";
    PdfForm form;
    form.pages = 2;
    form.linearize = true;
    std::string two = dir.file("two.pdf");
    ASSERT_TRUE(make_manual_pdf(two, form));
    EXPECT_TRUE(qpdf_check(two));
    EXPECT_EQ(pdf_page_count(two), 2);
    EXPECT_NE(run_command({"qpdf", "--check-linearization", two}).out.find("no linearization errors"),
              std::string::npos);
    std::string all = dir.file("all.pdf");
    form = PdfForm{};
    form.objectStreams = true;
    ASSERT_TRUE(make_manual_pdf(all, form));
    EXPECT_EQ(pdf_page_count(all), pdf_page_count(manual_pdf()));
}
