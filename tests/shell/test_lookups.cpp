// The equivalents lookup and the INPADOC family search through the fake server.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "fake_form1_view.h"
#include "fake_opener.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "recording_callees.h"
#include "shell/lookups.h"
#include "shell/order_driver.h"

namespace
{

// What the system says of a file made in /proc/self, a folder that takes none.
const std::string kProcReason = ": No such file or directory";

using Lines = std::vector<std::string>;

TEST(EquivalentsReply, Parsing)
{
    // Each case gives a reply, whether any record should be found, and the expected "number TAB
    // description" lines.
    struct Case {
        std::string reply;
        bool records;
        Lines lines;
    };
    // The reply is split at "<br>". A piece with "@@" gives its second field, a TAB and its first
    // field. The records flag is set only when at least one such line is found.
    const Case cases[] = {
        {"Granted patent@@EP1234567B1<br>US family member@@US5000000",
         true,
         {"EP1234567B1\tGranted patent", "US5000000\tUS family member"}},
        {"only a first field@@", true, {"\tonly a first field"}},
        {"a@@B1@@c@@d<br>", true, {"B1\ta"}},                         // three or more fields: the first two
        {"intro<br>x@@WO0112345<br>trailer", true, {"WO0112345\tx"}}, // pieces without "@@" passed over
        {"No equivalents found for EP1", false, {}},
        {"", false, {}},
    };
    // The empty reply and the one with no "@@" both give no lines and no records.
    for (const Case& c : cases) {
        const EquivalentsReply r = parse_equivalents_reply(c.reply);
        EXPECT_EQ(r.records, c.records) << c.reply;
        EXPECT_EQ(r.lines, c.lines) << c.reply;
    }
}

TEST(EquivalentsPaste, Cases)
{
    // Each case gives the list as it stands, the ticked "number TAB description" lines, and the
    // list expected after pasting.
    struct Case {
        std::string list;
        Lines ticked;
        std::string out;
    };
    // Only the text before the TAB is pasted. Line breaks are normalised to CR LF, and a non-empty
    // result ends in CR LF.
    const Case cases[] = {
        {"EP1\r\n", {"EP2\tx", "US3\ty"}, "EP1\r\nEP2\r\nUS3\r\n"},
        {"EP1", {"EP2\tx"}, "EP1\r\nEP2\r\n"},
        {"", {"EP2\tx"}, "EP2\r\n"},
        {"", {}, ""},
        {"EP1\r\n", {}, "EP1\r\n"},                            // nothing ticked: the line break normalised
        {"EP1\r\n\r\n\r\n", {"EP2\tx"}, "EP1\r\n\r\nEP2\r\n"}, // three breaks: one empty line remains
        {"EP1\n\n", {"EP2"}, "EP1\r\nEP2\r\n"},                // a line without a TAB is its number
        {"EP1\r\n", {"\tonly a first field"}, "EP1\r\n\r\n"},  // an empty number gives an empty line
    };
    for (const Case& c : cases)
        EXPECT_EQ(equivalents_paste(c.list, c.ticked), c.out) << c.list;
}

TEST(QueryValue, EncodesWhatWouldChangeTheUrl)
{
    EXPECT_EQ(query_value("EP1234567B1"), "EP1234567B1");
    EXPECT_EQ(query_value("WO0112345"), "WO0112345");
    // Blank, "&", "#", "%", control bytes and bytes beyond ASCII become "%" and two upper-case hex
    // digits. Letters, digits and "=" stay, so "&" becomes %26 and the blank becomes %20.
    EXPECT_EQ(query_value("EP1 2&x=1#f%\x01\xc3\xa9"), "EP1%202%26x=1%23f%25%01%C3%A9");
}

class LookupTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    tsupport::FakeServer server;
    FakeOpener opener;
    FakeForm1View view;
    Form1 f{view};

    // PROXY points every request at the fake server as a named proxy. set_current_window_services
    // makes this view receive the message boxes.
    void SetUp() override
    {
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", server.proxy());
        set_current_window_services(&view);
    }
    // This is reset so that no later test reaches a view that has been destroyed.
    void TearDown() override { set_current_window_services(nullptr); }
};

TEST_F(LookupTest, EquivalentsRequestAndReplies)
{
    // The three replies are used in order: one with records, one with plain text, and a dropped
    // connection.
    server.route(hosts::kEquivalents, "/desktop_ts/ti.asp",
                 {tsupport::Reply::text("Family A@@EP1000001<br>Family B@@US6000002"),
                  tsupport::Reply::text("Number not known"), tsupport::Reply::dropped()});
    int asked = 0;
    // The number is trimmed and encoded. The callback ran for this request, and not for the blank
    // number below, so asked ends at 1.
    EquivalentsLookup r = equivalents_lookup(f, "  ep 1000001&x ", view, [&] { ++asked; });
    EXPECT_TRUE(r.asked);
    EXPECT_EQ(r.reply.lines, (Lines{"EP1000001\tFamily A", "US6000002\tFamily B"}));
    EXPECT_TRUE(view.boxes.empty());
    auto reqs = server.requests(hosts::kEquivalents, "/desktop_ts/ti.asp");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, "pn=ep%201000001%26x"); // trimmed, not upper-cased, structure kept
    // The lookup sets a request timeout of 300 on Inet1.
    EXPECT_EQ(f.Inet1.RequestTimeout, 300);

    r = equivalents_lookup(f, "EP1", view);
    EXPECT_FALSE(r.reply.records);
    r = equivalents_lookup(f, "EP1", view);
    EXPECT_FALSE(r.reply.records);
    // Plain text without records is shown as it came, while the dropped connection gives the fixed
    // connection message.
    EXPECT_EQ(view.boxTexts(), (Lines{"Number not known", "Error connecting to the server"}));
    EXPECT_EQ(view.boxes[0].title, "T e s s a r i n d l e");

    view.boxes.clear();
    r = equivalents_lookup(f, "   ", view, [&] { ++asked; });
    EXPECT_FALSE(r.asked);
    EXPECT_EQ(view.boxTexts(), Lines{"Please enter a patent number"});
    EXPECT_EQ(asked, 1);
    // The blank number sent nothing, so only the three earlier requests reached the server.
    EXPECT_EQ(server.requests(hosts::kEquivalents, "/desktop_ts/ti.asp").size(), 3u);
}

// An error status is a failed request whatever its page holds: no equivalents read from it, and the
// box says the server was not reached rather than showing the error page.
TEST_F(LookupTest, AnErrorStatusListsNoEquivalents)
{
    const std::string records = "Family A@@EP1000001<br>Family B@@US6000002";
    // The route is replaced on each pass, so every status is tried on a fresh reply that still
    // carries valid records.
    for (const int status : {500, 503, 404, 410}) {
        SCOPED_TRACE(status);
        view.boxes.clear();
        server.route(hosts::kEquivalents, "/desktop_ts/ti.asp", tsupport::Reply::text(records, status));
        const EquivalentsLookup r = equivalents_lookup(f, "EP1000001", view);
        EXPECT_TRUE(r.asked);
        EXPECT_FALSE(r.reply.records);
        EXPECT_TRUE(r.reply.lines.empty());
        EXPECT_EQ(view.boxTexts(), Lines{"Error connecting to the server"});
    }
}

TEST_F(LookupTest, EquivalentsProxyPrefixGoesOnlyToTheProxy)
{
    // The trailing "@" of the setting does not reach the credentials.
    reg_set_value(kSettingsKey, "PROXYUSERID", "carol:pw9@");
    // The server challenges any request that lacks these proxy credentials. answered keeps only
    // the requests that got a reply, so the challenged first attempt is left out.
    server.requireProxyAuth("Basic", "carol", "pw9");
    server.route(hosts::kEquivalents, "/desktop_ts/ti.asp", tsupport::Reply::text("a@@EP1"));
    EXPECT_TRUE(equivalents_lookup(f, "EP1", view).reply.records);
    const auto reqs = tsupport::answered(server.requests(hosts::kEquivalents, "/desktop_ts/ti.asp"));
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Proxy-Authorization"), "Basic Y2Fyb2w6cHc5"); // carol:pw9
    EXPECT_EQ(reqs[0].header("Authorization"), "");
    // The credentials travel only in the proxy header, never in the request target.
    EXPECT_EQ(reqs[0].target.find("carol"), std::string::npos);
}

TEST(FamilyNumber, CleanedLikeAnOrderLine)
{
    // Cleaning upper-cases the number and removes blanks, "-", ",", "/" and "\".
    EXPECT_EQ(family_number(" ep 1-234,567 "), "EP1234567");
    EXPECT_EQ(family_number("ep1234567a1"), "EP1234567A1"); // no EP kind-code rule
    // The WO form is shortened as in an order line, so "wo 2001/012345" becomes "WO0112345".
    EXPECT_EQ(family_number("wo 2001/012345"), normalise_order_list("wo 2001/012345").substr(0, 9));
    EXPECT_EQ(family_number("wo 2001/012345"), "WO0112345");
    // A number of separators alone cleans to an empty string.
    EXPECT_EQ(family_number(" ,-/\\"), "");
    EXPECT_EQ(family_number("\xC2\xA0"
                            "ep\xE2\x80\x8B"
                            "1234567\xE3\x80\x80"),
              "EP1234567"); // copied blanks
}

class FamilyTest : public LookupTest
{
  protected:
    // This is the default PDF folder, used while no PDFDIR value is set.
    std::string pdf() const { return home.home() + "/pdf"; }
};

TEST_F(FamilyTest, SavedPageOpenedAndOverwritten)
{
    server.route(
        hosts::kFamily, "/Desktop_TS/famlegalmulti.asp",
        {tsupport::Reply::text("<html>family one</html>"), tsupport::Reply::text("<html>family two</html>")});
    // The search returns the drive-style path, but the page lands under the test home with CR LF
    // appended. The opener gets the native path, and the temporary folder is created along the
    // way.
    const std::string page = family_search(f, "wo 2001/012345", "");
    EXPECT_EQ(page, "c:\\pdf\\WO0112345.htm");
    EXPECT_EQ(tsupport::read_file(pdf() + "/WO0112345.htm"), "<html>family one</html>\r\n");
    auto reqs = server.requests(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, "PN=WO0112345");
    // The family search uses Inet3, with a timeout of 300.
    EXPECT_EQ(f.Inet3.RequestTimeout, 300);
    EXPECT_EQ(opener.opened(), Lines{pdf() + "/WO0112345.htm"});
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/temp"));

    // The new page takes the saved one's place by a rename: a second name of the old file keeps it whole.
    std::filesystem::create_hard_link(pdf() + "/WO0112345.htm", pdf() + "/earlier.htm");
    family_search(f, "WO0112345", "");
    EXPECT_EQ(tsupport::read_file(pdf() + "/WO0112345.htm"), "<html>family two</html>\r\n");
    EXPECT_EQ(tsupport::read_file(pdf() + "/earlier.htm"), "<html>family one</html>\r\n");
    EXPECT_EQ(opener.opened().size(), 2u);
    EXPECT_TRUE(view.statuses.empty()); // nothing on the status line
}

// Without a page the offline page is saved in the temporary folder and opened from there; a page saved
// earlier stays as it was.
TEST_F(FamilyTest, OfflinePageWhenNoPageCame)
{
    const std::string offline =
        "<HTML><BODY><h2 align=center>The INPADOC system<br>is offline!!</h2></body></html>\r\n";
    // Each case is a different way of getting no page: a dropped connection, two error statuses,
    // and an empty body.
    const std::pair<const char*, tsupport::Reply> cases[] = {
        {"unreachable", tsupport::Reply::dropped()},
        {"server error", tsupport::Reply::error(500, "<html>Internal Server Error</html>")},
        {"no such page", tsupport::Reply::error(404, "<html>Not Found</html>")},
        {"empty reply", tsupport::Reply::text("")},
    };
    // Every case runs twice, without and with a page saved earlier in the PDF folder.
    for (const bool saved : {false, true}) {
        for (const auto& [what, reply] : cases) {
            SCOPED_TRACE(std::string(what) + (saved ? ", a page saved earlier" : ""));
            // Both files are removed first, so the existence checks reflect only the current case.
            std::filesystem::remove(pdf() + "/EP1234567.htm");
            std::filesystem::remove(home.home() + "/temp/EP1234567.htm");
            if (saved) {
                ASSERT_TRUE(tsupport::write_file(pdf() + "/EP1234567.htm", "<html>saved</html>\r\n"));
            }
            server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp", reply);
            EXPECT_EQ(family_search(f, "EP1234567", ""), "c:\\temp\\EP1234567.htm");
            EXPECT_EQ(tsupport::read_file(home.home() + "/temp/EP1234567.htm"), offline);
            EXPECT_EQ(tsupport::file_exists(pdf() + "/EP1234567.htm"), saved);
            if (saved) {
                EXPECT_EQ(tsupport::read_file(pdf() + "/EP1234567.htm"), "<html>saved</html>\r\n");
            }
        }
    }
    // The offline page was opened from the temporary folder in every one of the eight runs.
    EXPECT_EQ(opener.opened(), Lines(2 * std::size(cases), home.home() + "/temp/EP1234567.htm"));
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(FamilyTest, ReferenceFolderCreatedAndUsed)
{
    server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp", tsupport::Reply::text("page"));
    // The reference is trimmed, "/" and "." are dropped, and the blank becomes "_", giving the
    // folder "acme7_bc".
    family_search(f, "EP1", "  acme/7 b.c ");
    EXPECT_EQ(tsupport::read_file(pdf() + "/acme7_bc/EP1.htm"), "page\r\n");
    EXPECT_EQ(opener.opened(), Lines{pdf() + "/acme7_bc/EP1.htm"});
}

TEST_F(FamilyTest, EmptyNumberCreatesTheFoldersAndSendsNothing)
{
    // The number cleans to empty, so the empty string is returned.
    EXPECT_EQ(family_search(f, " /-, ", "REF"), "");
    // The PDF and temporary folders are still created before the empty number is found.
    EXPECT_TRUE(std::filesystem::is_directory(pdf()));
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/temp"));
    // The reference folder is not made.
    EXPECT_FALSE(std::filesystem::exists(pdf() + "/REF"));
    EXPECT_TRUE(server.requests("*").empty());
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(FamilyTest, AFolderThatCannotBeWrittenIsSaidAndNothingAsked)
{
    tsupport::write_file(home.home() + "/a file", "");
    std::filesystem::create_directories(pdf());
    tsupport::write_file(pdf() + "/taken", "");
    // Each case breaks one folder. In the first, the PDF folder would lie under a regular file; in
    // the second, the reference name is taken by a file; in the third, the temporary folder is one
    // that accepts no files.
    const struct {
        const char* pdfdir;
        const char* reference;
        const char* tempdir;
        std::string box;
    } cases[] = {
        {"c:\\a file\\pdf", "", "c:\\temp",
         "The PDF folder cannot be created: " + home.home() + "/a file/pdf: Not a directory"},
        {"c:\\pdf", "taken", "c:\\temp", "The reference folder is not a folder: " + pdf() + "/taken"},
        {"c:\\pdf", "", "/proc/self", "The temporary folder cannot be written: /proc/self" + kProcReason},
    };
    for (const auto& c : cases) {
        view.boxes.clear();
        // Both settings are set on every pass, so each case starts from its own folders.
        reg_set_value(kSettingsKey, "PDFDIR", c.pdfdir);
        reg_set_value(kSettingsKey, "TEMPDIR", c.tempdir);
        EXPECT_EQ(family_search(f, "EP1234567", c.reference), "") << c.box;
        EXPECT_EQ(view.boxTexts(), Lines{c.box});
    }
    // No case sent a request, opened a page or saved one.
    EXPECT_TRUE(server.requests("*").empty());
    EXPECT_TRUE(opener.opened().empty());
    EXPECT_FALSE(std::filesystem::exists(pdf() + "/EP1234567.htm"));
}

TEST_F(FamilyTest, StartedWhileAnOrderRunsWithoutHoldingIt)
{
    // The family page comes only once the order has ended.
    server.route(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp",
                 tsupport::Reply::text("during the order").heldUntil(2, "order ended"));
    server.route("test.example", "/order-ended", tsupport::Reply::text("noted").heldUntil(2, "order ended"));
    RecordingCallees rec;
    f.callees = rec.make();
    view.list = "EP1000001\r\nEP1000002\r\n";
    // Inet1 is given values that the search must not touch; the checks at the end show it uses a
    // control of its own.
    f.Inet1.RequestTimeout = 17; // the order's control, which the search must leave alone
    f.Inet1.URL = "http://order.example/x";
    bool searched = false;
    std::vector<std::string> callsAtSearch;
    // The retriever's DoEvents calls view.onProcessEvents during the first number. The click is
    // served from there.
    rec.actions["default"] = [&](Form1& form, std::string&) {
        form.DoEvents(1); // the retriever lets the window process pending events
    };
    view.onProcessEvents = [&] {
        // The guard starts the search once, after the first retrieval call has been recorded.
        if (searched || rec.calls.empty())
            return;
        searched = true; // the click on "Inpadoc family search" is served here
        callsAtSearch = rec.calls;
        EXPECT_TRUE(family_search_start(f, "US5000000", view.reference));
    };
    run_order(f);
    ASSERT_TRUE(searched);
    EXPECT_EQ(callsAtSearch, Lines{"default EP1000001|"});
    EXPECT_EQ(rec.calls, (Lines{"default EP1000001|", "default EP1000002|"})); // the order went on
    // The order ended while the search still waited for its page.
    EXPECT_FALSE(tsupport::file_exists(pdf() + "/US5000000.htm"));
    // family_search_end does not wait; it returns false while the page is still held.
    EXPECT_FALSE(family_search_end(f));
    // A second search is not started while the first one waits.
    EXPECT_FALSE(family_search_start(f, "US6000000", ""));
    Inet note;
    note.AccessType = Inet::icNamedProxy;
    note.Proxy = server.proxy();
    // Requesting the order-ended route releases the held replies, which the loop below relies on.
    EXPECT_EQ(note.OpenURL("http://test.example/order-ended"), "noted");

    std::string page;
    // The loop polls until the search ends and fills in the returned path.
    while (!family_search_end(f, &page)) {
    }
    EXPECT_EQ(page, "c:\\pdf\\US5000000.htm");
    EXPECT_EQ(tsupport::read_file(pdf() + "/US5000000.htm"), "during the order\r\n");
    EXPECT_EQ(f.Inet1.RequestTimeout, 17);
    EXPECT_EQ(f.Inet1.URL, "http://order.example/x");
    EXPECT_EQ(opener.opened(), Lines{pdf() + "/US5000000.htm"});
    // Only one family request was sent, because the refused second start sent none.
    EXPECT_EQ(server.requests(hosts::kFamily, "/Desktop_TS/famlegalmulti.asp").size(), 1u);
}

} // namespace
