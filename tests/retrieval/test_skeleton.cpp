// The shared steps of every retriever: access types, folders, reference folders, temp prefix, number
// clean-up, URL values, the cache test and result and log.
#include "retrieval/national/skeleton.h"

#include <unistd.h>

#include "platform/files.h"
#include "retrieval_env.h"

namespace
{

// One row of the ACT/PROXY table: the environment values to set, and the access type and proxy
// that access_type should leave in the Inet.
struct AccessCase {
    const char* act;
    const char* proxy;
    int accessType;
    const char* expectedProxy;
};

// Each row starts from a direct Inet whose proxy is "before", so a row that expects "before" shows
// that access_type left the proxy alone. Only ACT "3" replaces the proxy, even with an empty
// PROXY. ACT "1" gives icUseDefault, and "0", "12" and an empty value all give icDirect.
TEST(SkeletonAccessType, TableOfActValues)
{
    const AccessCase cases[] = {
        {"1", "ignored:1", Inet::icUseDefault, "before"},
        {"2", "ignored:2", Inet::icDirect, "before"},
        {"3", "proxy.test:8080", Inet::icNamedProxy, "proxy.test:8080"},
        {"3", "", Inet::icNamedProxy, ""},
        {"0", "ignored:3", Inet::icDirect, "before"},
        {"12", "ignored:4", Inet::icDirect, "before"},
        {"", "ignored:5", Inet::icDirect, "before"},
    };
    RetrievalEnv env;
    // The expected split of "user:se@cret@" is user "user" and password "se@cret": the password
    // keeps its inner "@" and loses the trailing one.
    env.set("PROXYUSERID", "user:se@cret@");
    // Each row builds a fresh Inet, so no row inherits the fields the previous call set;
    // SCOPED_TRACE tags each failure with its ACT value.
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(std::string("ACT=") + c.act);
        env.set("ACT", c.act);
        env.set("PROXY", c.proxy);
        Inet inet;
        inet.AccessType = Inet::icDirect;
        inet.Proxy = "before";
        skeleton::access_type(inet);
        EXPECT_EQ(inet.AccessType, c.accessType);
        EXPECT_EQ(inet.Proxy, c.expectedProxy);
        // The prefix is the proxy account whatever the access type; it never enters a URL.
        EXPECT_EQ(inet.ProxyUserName, "user");
        EXPECT_EQ(inet.ProxyPassword, "se@cret");
    }
}

// One row of the reference table: a reference text, the Windows-style output folder that begin
// derives from it, the value written back to the form's outFolder, and the folder expected below
// the fake home.
struct RefCase {
    const char* reference;
    const char* outputFolder;
    const char* outFolder;
    const char* nativeFolder; // below home, "" for the PDF folder itself
};

// In these rows the reference loses "/", ".", ",", "@", ":" and "\\", and its spaces become "_",
// so "ACME/2009 Q1" gives "ACME2009_Q1". An empty reference keeps the PDF folder and sets
// outFolder to "". The caller's reference string is left as it was, and the document is named
// after the upper-cased number without "-": "us-45a" gives "US45A.pdf".
TEST(SkeletonFolders, ReferenceFolderTable)
{
    const RefCase cases[] = {
        {"", "c:\\pdf\\", "", ""},
        {"ACME/2009 Q1", "c:\\pdf\\ACME2009_Q1\\", "c:\\pdf\\ACME2009_Q1\\", "/pdf/ACME2009_Q1"},
        {"a.b,c@d:e", "c:\\pdf\\abcde\\", "c:\\pdf\\abcde\\", "/pdf/abcde"},
        {"x\\y z", "c:\\pdf\\xy_z\\", "c:\\pdf\\xy_z\\", "/pdf/xy_z"},
    };
    RetrievalEnv env;
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.reference);
        std::string number = "us-45a";
        std::string reference = c.reference;
        // Setting "stale" first shows that begin writes outFolder on every call, including
        // clearing it when the reference is empty.
        env.form.outFolder = "stale";
        Retrieval r(env.form, number, reference);
        skeleton::begin(r, {300, " (TEST)", " Checking if patent exists"});
        EXPECT_EQ(r.outputFolder, c.outputFolder);
        EXPECT_EQ(env.form.outFolder, c.outFolder);
        EXPECT_EQ(reference, c.reference);
        // An empty nativeFolder means the row checks the PDF folder itself, "/pdf" below the fake
        // home.
        EXPECT_TRUE(folder_exists(env.home.home() + (*c.nativeFolder ? c.nativeFolder : "/pdf")));
        EXPECT_EQ(r.document(), std::string(c.outputFolder) + "US45A.pdf");
    }
}

// TEMPDIR already ends in "\\" and is kept as given. PDFDIR "c:\\pdfb" gains a trailing "\\", and
// its folder is created as "/pdfb" below the fake home. folders also draws randomNumber, which
// must lie in 1..1000.
TEST(SkeletonFolders, TempFolderKeepsItsBackslashAndGetsOneAfterCreation)
{
    RetrievalEnv env;
    std::string number = "1", reference;
    env.set("TEMPDIR", "c:\\tmpa\\");
    env.set("PDFDIR", "c:\\pdfb");
    Retrieval r(env.form, number, reference);
    skeleton::folders(r);
    EXPECT_EQ(r.tempFolder, "c:\\tmpa\\");
    EXPECT_EQ(r.pdfFolder, "c:\\pdfb\\");
    EXPECT_TRUE(folder_exists(env.home.home() + "/pdfb"));
    EXPECT_GE(r.randomNumber, 1);
    EXPECT_LE(r.randomNumber, 1000);
}

// begin upper-cases the number and drops "-", so "ep-1234-b1 x" becomes "EP1234B1 X" with its
// space kept. Caption and status are the number followed by the step's two suffixes. begin also
// clears scratchText and passes the step's 600 timeout and HTTP to Inet1.
TEST(SkeletonSteps, NumberCleanUpCaptionStatusAndTempPrefix)
{
    RetrievalEnv env;
    std::string number = "ep-1234-b1 x", reference;
    env.form.scratchText = "left over";
    Retrieval r(env.form, number, reference);
    skeleton::begin(r, {600, " (USPTO)", " Checking if patent exists"});
    EXPECT_EQ(number, "EP1234B1 X");
    EXPECT_EQ(env.view.captionText, "EP1234B1 X (USPTO)");
    EXPECT_EQ(env.view.statusText, "EP1234B1 X Checking if patent exists");
    EXPECT_TRUE(env.form.scratchText.empty());
    EXPECT_EQ(env.form.Inet1.RequestTimeout, 600);
    EXPECT_EQ(env.form.Inet1.Protocol, Inet::icHTTP);

    // rfind with position 0 returns 0 only when tempPrefix starts with tempFolder. What follows
    // the folder is the stamp, which must contain no separator, space or other character the
    // reference clean-up removes.
    ASSERT_EQ(r.tempPrefix.rfind(r.tempFolder, 0), 0u);
    const std::string stamp = r.tempPrefix.substr(r.tempFolder.size());
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_of("/\\ .,@:"), std::string::npos) << stamp;
    // The stamp ends with the process id and the random number, each behind a "_".
    const std::string tail = "_" + std::to_string(::getpid()) + "_" + std::to_string(r.randomNumber);
    EXPECT_EQ(stamp.substr(stamp.size() - tail.size()), tail);
}

TEST(SkeletonSteps, UrlValuesKeepPatentNumbersAndEncodeStructure)
{
    EXPECT_EQ(skeleton::url_value("US4500000B1"), "US4500000B1");
    EXPECT_EQ(skeleton::url_value("WO2004/123456"), "WO2004/123456");
    EXPECT_EQ(skeleton::url_value("A B&C#D%E\x01\xC3\xA9"), "A%20B%26C%23D%25E%01%C3%A9");
    EXPECT_EQ(skeleton::url_link(".piw?a=1&b=2 c"), ".piw?a=1&b=2%20c");
    EXPECT_EQ(skeleton::request_url("host.example", "/x?y=1"), "http://host.example/x?y=1");
}

// No file gives false at first. A complete two-page PDF then passes: the status becomes the number
// plus the suffix, and result_and_log records "Downloaded (2 Pages )" with number and reference,
// resets the caption and leaves no "X1.pdf." scratch file.
TEST(SkeletonSteps, CacheTestTakesOnlyADocumentAndLogsIt)
{
    RetrievalEnv env;
    std::string number = "x1", reference = "R1";
    Retrieval r(env.form, number, reference);
    skeleton::begin(r, {300, " (TEST)", " Checking if patent exists"});
    EXPECT_FALSE(skeleton::cache_test(r, " Retrieved from cache"));
    // Reference "R1" puts the document in a folder R1 below the PDF folder, and the number "x1" is
    // stored upper-cased.
    const std::string file = env.pdfDir() + "/R1/X1.pdf";
    const std::string pdf = tsupport::sized_pdf(2000, 2);
    // Files an earlier run or a server left under the name that are no document are fetched again.
    for (const std::string& junk :
         {std::string(), std::string("<!DOCTYPE html>\n<html lang=\"en\">busy</html>"), pdf.substr(0, 1200),
          "\xEF\xBB\xBF" + pdf}) {
        ASSERT_TRUE(tsupport::write_file(file, junk));
        EXPECT_FALSE(skeleton::cache_test(r, " Retrieved from cache")) << junk.size();
        EXPECT_EQ(tsupport::read_file(file), junk); // the test itself changes nothing
    }
    ASSERT_TRUE(tsupport::write_file(file, pdf));
    EXPECT_TRUE(skeleton::cache_test(r, " Retrieved from cache"));
    EXPECT_EQ(env.view.statusText, "X1 Retrieved from cache");
    skeleton::result_and_log(r);
    EXPECT_EQ(r.result, "Downloaded (2 Pages )");
    EXPECT_NE(env.log().find("\"X1\",\"R1\",\"Downloaded (2 Pages )\""), std::string::npos) << env.log();
    EXPECT_EQ(env.view.captionText, kIdleCaption);
    EXPECT_TRUE(files_starting(env.pdfDir() + "/R1", "X1.pdf.").empty()); // no scratch file left
}

// jobCancelled is set after begin, so result_and_log only shows "Job cancelled": it writes neither
// the log nor reportText, but still resets the caption.
TEST(SkeletonSteps, CancelledRetrievalLogsNothing)
{
    RetrievalEnv env;
    std::string number = "x2", reference;
    Retrieval r(env.form, number, reference);
    skeleton::begin(r, {300, " (TEST)", " Checking if patent exists"});
    env.form.jobCancelled = true;
    skeleton::result_and_log(r);
    EXPECT_EQ(env.view.statusText, "Job cancelled");
    EXPECT_TRUE(env.log().empty());
    EXPECT_TRUE(reportText.empty());
    EXPECT_EQ(env.view.captionText, kIdleCaption);
}

// store_file replaces the link instead of writing through it. The link's target still reads
// "keep", while the path itself now reads "new bytes".
TEST(SkeletonSteps, StoreFileNeverFollowsALink)
{
    RetrievalEnv env;
    const std::string victim = env.home.root() + "/victim";
    ASSERT_TRUE(tsupport::write_file(victim, "keep"));
    const std::string link = env.home.root() + "/link.pdf";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_TRUE(skeleton::store_file(link, "new bytes"));
    EXPECT_EQ(tsupport::read_file(victim), "keep");
    EXPECT_EQ(tsupport::read_file(link), "new bytes");
}

// existence_check passes only for a page that contains the marker, and then leaves result empty. A
// failed lookup or an empty page stores the server-error text, and an absent reply or a page
// without the marker stores the not-found text.
TEST(SkeletonSteps, ExistenceCheckTexts)
{
    using Says = skeleton::LookupReply::Says;
    struct Case {
        skeleton::LookupReply reply;
        bool passes;
        const char* result;
    };
    const Case cases[] = {
        // A failed lookup and an empty page say nothing of the document.
        {{Says::failure, ""}, false, "Server error @ the CIPO server"},
        {{Says::page, ""}, false, "Server error @ the CIPO server"},
        // The office's word that it has none: a 404 or 410, or its page without the marker.
        {{Says::absent, ""}, false, " (Patent not found)"},
        {{Says::page, "page"}, false, " (Patent not found)"},
        {{Says::page, "a MARK b"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Each case gets a new environment, so result starts empty and a passing case can show it
        // stays that way.
        RetrievalEnv env;
        std::string number = "1", reference;
        Retrieval r(env.form, number, reference);
        EXPECT_EQ(skeleton::existence_check(r, c.reply, "MARK", "Server error @ the CIPO server",
                                            " (Patent not found)"),
                  c.passes);
        EXPECT_EQ(r.result, c.result);
    }
}

} // namespace
