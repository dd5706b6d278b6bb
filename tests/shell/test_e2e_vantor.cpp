// The program itself: a command-line order runs with no window, ends by itself and writes the job log;
// the default retriever against the real retrievers, all requests on the fake server.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_form1_view.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/hosts.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "shell/default_download.h"

namespace
{

class Vantor : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    tsupport::FakeServer server;

    void SetUp() override
    {
        reg_create_key(kSettingsKey);
        reg_set_value(kSettingsKey, "ACT", "3");
        reg_set_value(kSettingsKey, "PROXY", server.proxy());
    }
    tsupport::CommandResult vantor(const std::string& arg)
    {
        // No display at all: a program that tried to open a window would fail here.
        return tsupport::run_command({VANTOR_PATH, arg}, "", home.root(),
                                     {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    }
    std::string log() { return tsupport::read_file(home.home() + "/pdf/bnslog.csv"); }
};

TEST_F(Vantor, CommandLineOrderEndsByItselfAndWritesTheLog)
{
    const auto r = vantor("/P:de1234567,de7654321 /R:acme 7");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::string text = log();
    EXPECT_EQ(text.rfind("\"Date\",\"Patent\",\"Ref\",\"Result\"\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"DE1234567\",\"ACME 7\",\"Not found (Patent not found)\"\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"DE7654321\",\"ACME 7\","), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_directory(home.home() + "/pdf/ACME_7"));
    // Every request went to the fake server; the document cache was asked first.
    const auto cache = server.requests(hosts::kProductWeb, "/lookup/cache.asp");
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(cache[0].query, "PN=DE1234567");
}

TEST_F(Vantor, ListFileOrder)
{
    const std::string list = home.root() + "/My List.txt";
    tsupport::write_file(list, "\xEF\xBB\xBF"
                               "de-1234567\n"); // as editors save it, with a byte-order mark
    const auto r = vantor("/F:" + list);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(log().find("\"DE1234567\",\"\","), std::string::npos) << log();
    const auto cache = server.requests(hosts::kProductWeb, "/lookup/cache.asp");
    ASSERT_FALSE(cache.empty());
    EXPECT_EQ(cache[0].query, "PN=DE1234567");
}

TEST_F(Vantor, PdfFolderInTheHomeFolder)
{
    reg_set_value(kSettingsKey, "PDFDIR", "~/patents");
    const auto r = vantor("/P:de1234567");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(tsupport::read_file(home.home() + "/patents/bnslog.csv").find("\"DE1234567\""),
              std::string::npos);
}

TEST_F(Vantor, APdfFolderThatCannotBeCreatedIsSaidAndTheOrderFails)
{
    tsupport::write_file(home.home() + "/a file", "");
    reg_set_value(kSettingsKey, "PDFDIR", "c:\\a file\\pdf");
    const auto r = vantor("/P:de1234567");
    ASSERT_TRUE(r.started);
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.err.find("The PDF folder cannot be created: " + home.home() + "/a file/pdf"),
              std::string::npos)
        << r.err;
}

TEST_F(Vantor, CachedDocumentThroughTheRealRetrievers)
{
    const std::string pdf = tsupport::sized_pdf(4000);
    server.route(hosts::kProductWeb, "/lookup/cache.asp?PN=EP1234567",
                 tsupport::Reply::text("http://cache.example/ep1234567.pdf"));
    server.route("cache.example", "/ep1234567.pdf", tsupport::Reply::pdf(pdf));
    FakeForm1View view;
    Form1 f(view);
    f.callees = real_callees();
    std::string patR = "EP1234567", ref;
    default_download(f, patR, ref);
    EXPECT_EQ(tsupport::read_file(home.home() + "/pdf/EP1234567.pdf"), pdf);
    EXPECT_EQ(reportText, "EP1234567      \tRetrieved from cache (1 Pages )\r\n");
}

} // namespace
