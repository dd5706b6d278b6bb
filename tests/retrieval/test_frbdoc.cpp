// The French B-document route: the lookup key, page files fetched line by line and merged, and a
// target that no part reached.
#include "lookup_env.h"
#include "retrieval/retrievers.h"

namespace
{

// Fixture for frbdoc_download against the lookup server. The code is given the Windows tempPrefix,
// while the tests find the page files under env.tempDir(), named stampF plus the key plus the line
// index.
class Frbdoc : public ::testing::Test
{
  protected:
    LookupEnv env;
    const std::string tempPrefix = "c:\\temp\\stampF";

    void SetUp() override
    {
        make_dir(env.pdfDir());
        make_dir(env.tempDir());
    }
    void reply(const std::string& body)
    {
        env.server.route(hosts::kLookup, "/frbdoc.asp", tsupport::Reply::text(body));
    }
    // Passes a copy of the number and checks afterwards that it is unchanged, so the route must
    // not rewrite the caller's number. The result is the target string passed in.
    std::string run(std::string patR)
    {
        const std::string number = patR;
        const std::string result = frbdoc_download(env.form, patR, "c:\\pdf\\" + number + ".pdf", tempPrefix);
        EXPECT_EQ(patR, number);
        return result;
    }
};

TEST_F(Frbdoc, NumberEndingInBIsLookedUpAsB1AndBlankLinesKeepTheirIndex)
{
    // Three lines, where the blank second line takes index 1 but nothing is fetched for it.
    reply("files.example/FR2900000B1/p1.pdf\r\n  \r\nfiles.example/FR2900000B1/p3.pdf\r\n");
    env.server.route("files.example", "/FR2900000B1/p1.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("page one")));
    env.server.route("files.example", "/FR2900000B1/p3.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("page three", 2)));
    // A stale file under the index of the blank line: that index is used up, so it is not touched.
    ASSERT_TRUE(tsupport::write_file(env.tempDir() + "/stampFFR2900000B11.pdf", "stale"));

    EXPECT_EQ(run("FR2900000B"), "c:\\pdf\\FR2900000B.pdf");
    const auto looked = env.server.requests(hosts::kLookup);
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_EQ(looked[0].path, "/frbdoc.asp");
    EXPECT_EQ(looked[0].query, "pn=FR2900000B1");
    EXPECT_EQ(env.server.requests("files.example").size(), 2u);
    // Indices 0 and 2 are the fetched parts. Their temp files are gone after the merge, so only
    // the stale index-1 file is left.
    EXPECT_EQ(files_starting(env.tempDir(), "stampF"), std::vector<std::string>{"stampFFR2900000B11.pdf"});
    const std::string target = env.pdf("FR2900000B.pdf");
    // p3 has two pages but adds only one.
    EXPECT_EQ(tsupport::pdf_page_count(target), 2) << "only the first page of each part";
    EXPECT_NE(page_text(target, 1).find("page one"), std::string::npos);
    EXPECT_NE(page_text(target, 2).find("page three"), std::string::npos);
    EXPECT_TRUE(tsupport::qpdf_check(target));
    EXPECT_EQ(env.view.statusText, "FR2900000B Done (FR Espacenet site)");
    // After the run the request timeout stands at 60.
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 60);
}

TEST_F(Frbdoc, PartsReachAProxyThatAsksForItsAccount)
{
    // The part addresses go out as the lookup gives them; the route takes the account from the settings.
    env.set("PROXYUSERID", "fr:mot de passe%@");
    // The expected account is user fr with password "mot de passe%", so the trailing @ of the
    // setting is not part of the password.
    env.server.requireProxyAuth("Digest", "fr", "mot de passe%");
    reply("files.example/FR2900000B1/p1.pdf\r\n");
    env.server.route("files.example", "/FR2900000B1/p1.pdf",
                     tsupport::Reply::pdf(tsupport::text_pdf("page one")));
    EXPECT_EQ(run("FR2900000B1"), "c:\\pdf\\FR2900000B1.pdf");
    EXPECT_EQ(tsupport::pdf_page_count(env.pdf("FR2900000B1.pdf")), 1);
    // Two answered requests: the lookup and the single part.
    EXPECT_EQ(tsupport::answered(env.server.requests()).size(), 2u);
    EXPECT_FALSE(env.leakedSecret());
}

TEST_F(Frbdoc, NumbersWithTheirKindCodeAreUsedUnchanged)
{
    // A number already ending in B1 or B2 is sent as pn unchanged and names the target unchanged.
    for (const char* number : {"FR2900000B1", "FR2900000B2"}) {
        env.server.clearRequests();
        reply(std::string("files.example/") + number + ".pdf");
        env.server.route("files.example", std::string("/") + number + ".pdf",
                         tsupport::Reply::pdf(tsupport::text_pdf(number)));
        EXPECT_EQ(run(number), std::string("c:\\pdf\\") + number + ".pdf");
        EXPECT_EQ(env.server.requests(hosts::kLookup)[0].query, std::string("pn=") + number);
    }
}

TEST_F(Frbdoc, ReplyWithoutTheKey)
{
    // A key in lower case counts as absent, just like a page without it, so the key match is case
    // sensitive.
    for (const char* body : {"files.example/fr2900000b1/p1.pdf\r\n", "<html>error</html>"}) {
        reply(body);
        EXPECT_EQ(run("FR2900000B"), "") << body;
        EXPECT_EQ(env.view.statusText, "FR2900000B Patent not found (Espacenet site)");
    }
    // An empty page says nothing of the document.
    reply("");
    // An empty reply gives the timeout status rather than not found, and no part is requested.
    EXPECT_EQ(run("FR2900000B"), "");
    EXPECT_EQ(env.view.statusText, "FR2900000B Timeout @ the Quorvane server");
    EXPECT_TRUE(env.server.requests("files.example").empty());
    EXPECT_FALSE(env.hasFile("FR2900000B.pdf"));
}

TEST_F(Frbdoc, AFailingPartEndsTheRouteWithoutTarget)
{
    // The last line has no line break and still counts as a part.
    reply("files.example/FR2900000B1/a.pdf\r\nfiles.example/FR2900000B1/b.pdf\r\nfiles.example/FR2900000B1/"
          "c.pdf");
    env.server.route("files.example", "/FR2900000B1/a.pdf",
                     tsupport::Reply::error(404, "<html>missing</html>"));
    env.server.route("files.example", "/FR2900000B1/b.pdf", tsupport::Reply::dropped());
    env.server.route("files.example", "/FR2900000B1/c.pdf", tsupport::Reply::pdf(""));
    EXPECT_EQ(run("FR2900000B"), "");
    // The 404 on the first part stops the route, so b and c are never asked for.
    EXPECT_EQ(env.server.requests("files.example").size(), 1u) << "no part after a failed one";
    EXPECT_FALSE(env.hasFile("FR2900000B.pdf"));
    EXPECT_TRUE(files_starting(env.tempDir(), "stampF").empty());
    // This not-found text names the FR site, unlike the text shown when the lookup reply lacks the
    // key.
    EXPECT_EQ(env.view.statusText, "FR2900000B Patent not found (FR Espacenet site)");
}

TEST_F(Frbdoc, AGoodPartAfterAFailedOneMakesNoDocument)
{
    reply("files.example/FR2900000B1/a.pdf\r\nfiles.example/FR2900000B1/b.pdf");
    env.server.route("files.example", "/FR2900000B1/a.pdf", tsupport::Reply::dropped());
    env.server.route("files.example", "/FR2900000B1/b.pdf", tsupport::Reply::pdf(tsupport::text_pdf("b")));
    // Once the first part is dropped, the good second part is neither kept nor merged.
    EXPECT_EQ(run("FR2900000B1"), "");
    EXPECT_FALSE(env.hasFile("FR2900000B1.pdf"));
    EXPECT_EQ(env.view.statusText, "FR2900000B1 Patent not found (FR Espacenet site)");
}

TEST_F(Frbdoc, ExistingTargetIsReturnedWithoutARequest)
{
    // A 900-byte target is taken as cached with no size check, and neither the lookup nor any part
    // is requested.
    ASSERT_TRUE(tsupport::write_file(env.pdf("FR2900000B.pdf"), sized_pdf(900)));
    EXPECT_EQ(run("FR2900000B"), "c:\\pdf\\FR2900000B.pdf");
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_EQ(env.view.statusText, "FR2900000B Downloaded from cache");
}

} // namespace
