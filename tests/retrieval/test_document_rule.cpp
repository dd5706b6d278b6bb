// The acceptance rule for fetched documents: the rule itself on real files, the status test of the
// document request, and one table across every retriever that stores a file, each run once into an empty
// folder and once over a file a PDF reader opens but the rule does not take (which must survive a
// failed fetch).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "assembly/marqel.h"
#include "lookup_env.h"
#include "page_shapes.h"
#include "platform/files.h"
#include "platform/inet.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/retrievers.h"
#include "shell/default_download.h"

namespace
{

const std::string kBom = "\xEF\xBB\xBF";

// A real document well above every size test of the retrievers (8001 bytes is the largest).
const std::string& good_pdf()
{
    static const std::string pdf = tsupport::text_pdf("Good document", 150);
    return pdf;
}

// What a busy office answers: a doctype, a tag with attributes, and a body longer than any size test.
std::string busy_page()
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Service unavailable</title></head><body>" +
           std::string(12000, 'w') + "</body></html>";
}

// ---- the rule on files -----------------------------------------------------------------------------

// Three pages whose table no longer points at the second and third: a reader that follows the table
// alone copies the first page and nothing tells it that two are missing.
std::string damaged_three_pages()
{
    return tsupport::damaged_xref(tsupport::text_pdf("Damaged", 3), 6);
}

struct StoreCase {
    const char* name;
    std::string bytes;
    skeleton::Stored result;
    std::string stored; // the file afterwards when it is a document
    int pages = 0;      // its page count then, when given
};

TEST(DocumentRule, StoresOnlyWhatTheLibraryReadsAndKeepsTheEarlierFileOtherwise)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string& pdf = good_pdf();
    const std::string filler(1019, ' ');
    const std::vector<StoreCase> cases = {
        {"whole document", pdf, skeleton::Stored::document, pdf, 150},
        {"three pages", tsupport::text_pdf("Three", 3), skeleton::Stored::document,
         tsupport::text_pdf("Three", 3), 3},
        {"a table that points past two of three pages", damaged_three_pages(), skeleton::Stored::rejected,
         ""},
        {"header after a byte-order mark", kBom + pdf, skeleton::Stored::document, pdf},
        {"header after CR LF", "\r\n" + pdf, skeleton::Stored::document, pdf},
        {"header ending at byte 1024", filler + pdf, skeleton::Stored::document, pdf},
        {"header beyond byte 1024", filler + " " + pdf, skeleton::Stored::rejected, ""},
        {"error page", busy_page(), skeleton::Stored::rejected, ""},
        {"document cut short", pdf.substr(0, pdf.size() / 2), skeleton::Stored::rejected, ""},
        {"header alone", "%PDF-1.4\n" + std::string(5000, 'x'), skeleton::Stored::rejected, ""},
        {"nothing", "", skeleton::Stored::rejected, ""},
    };
    const std::string path = "c:\\pdf\\X1.pdf";
    const std::string native = env.pdfDir() + "/X1.pdf";
    const std::string earlier = tsupport::text_pdf("Earlier", 2);
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(native.c_str());
        int pages = -1;
        EXPECT_EQ(skeleton::store_document(path, c.bytes, &pages), c.result);
        if (c.pages > 0) {
            EXPECT_EQ(pages, c.pages);
        }
        EXPECT_EQ(tsupport::file_exists(native), c.result == skeleton::Stored::document);
        EXPECT_EQ(skeleton::is_document(path), c.result == skeleton::Stored::document);

        ASSERT_TRUE(tsupport::write_file(native, earlier));
        EXPECT_EQ(skeleton::store_document(path, c.bytes), c.result);
        EXPECT_EQ(tsupport::read_file(native), c.result == skeleton::Stored::document ? c.stored : earlier);
        EXPECT_EQ(files_starting(env.pdfDir(), "X1.pdf."), std::vector<std::string>{}) << "temporary left";

        // A piece is held to the same rule, and leaves nothing when it fails it.
        pages = -1;
        EXPECT_EQ(skeleton::store_piece("c:\\pdf\\piece_1.pdf", c.bytes, &pages), c.result);
        EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/piece_1.pdf"), c.stored);
        if (c.pages > 0) {
            EXPECT_EQ(pages, c.pages);
        }
        std::remove((env.pdfDir() + "/piece_1.pdf").c_str());
    }
}

TEST(DocumentRule, ReplacementKeepsTheModeAndTheLinkAndAFolderThatTakesNoFileIsReported)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    make_dir(env.home.root() + "/store");
    const std::string real = env.home.root() + "/store/real.pdf";
    ASSERT_TRUE(tsupport::write_file(real, tsupport::text_pdf("Earlier", 2)));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), (env.pdfDir() + "/L1.pdf").c_str()), 0);

    EXPECT_EQ(skeleton::store_document("c:\\pdf\\L1.pdf", good_pdf()), skeleton::Stored::document);
    struct stat st {
    };
    ASSERT_EQ(::lstat((env.pdfDir() + "/L1.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(tsupport::read_file(real), good_pdf());
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    EXPECT_EQ(skeleton::store_document("c:\\pdf\\missing\\X.pdf", good_pdf()), skeleton::Stored::unwritten);
}

// The file that is to replace a temporary one (a join into the file a retrieval puts in place at the
// end) gets a name of its own beside the target, with ".part" once, at its end.
TEST(DocumentRule, TemporaryNamesEndInPartOnce)
{
    const std::string target = "c:\\pdf\\J1.pdf";
    const std::string first = skeleton::temporary_beside(target);
    const std::string second = skeleton::temporary_beside(first);
    const std::string third = skeleton::temporary_beside(second);
    for (const std::string& name : {first, second, third}) {
        EXPECT_EQ(name.rfind(target + ".", 0), 0u) << name;
        EXPECT_EQ(name.find(".part"), name.size() - 5) << name;
    }
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
}

TEST(DocumentRule, LibraryOutputReplacesTheTargetOnlyWithAPage)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string target = "c:\\pdf\\J1.pdf";
    const std::string earlier = tsupport::text_pdf("Earlier", 2);
    ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/J1.pdf", earlier));
    const std::string finished = skeleton::temporary_beside(target);
    EXPECT_NE(finished.substr(finished.size() - 4), ".pdf") << "never a .pdf name";
    const std::string nativeFinished = env.pdfDir() + "/" + finished.substr(std::string("c:\\pdf\\").size());

    // The library's own output without a page is no document.
    marqel::docRelease(marqel::docNew(finished));
    ASSERT_TRUE(tsupport::file_exists(nativeFinished));
    EXPECT_EQ(skeleton::commit_document(finished, target), skeleton::Stored::rejected);
    EXPECT_FALSE(tsupport::file_exists(nativeFinished));
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/J1.pdf"), earlier);

    // A join that lacks a page of its pieces is no document either, however readable.
    ASSERT_TRUE(tsupport::write_file(nativeFinished, tsupport::text_pdf("Joined", 3)));
    EXPECT_EQ(skeleton::commit_document(finished, target, 4), skeleton::Stored::rejected);
    EXPECT_FALSE(tsupport::file_exists(nativeFinished));
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/J1.pdf"), earlier);

    ASSERT_TRUE(tsupport::write_file(nativeFinished, good_pdf()));
    EXPECT_EQ(skeleton::commit_document(finished, target, 150), skeleton::Stored::document);
    EXPECT_EQ(tsupport::read_file(env.pdfDir() + "/J1.pdf"), good_pdf());
    EXPECT_TRUE(files_starting(env.pdfDir(), "J1.pdf.").empty());
    EXPECT_EQ(skeleton::commit_document(finished, target), skeleton::Stored::rejected) << "nothing finished";
}

TEST(DocumentRule, TheLibraryReadsEveryPageOfTheManualInEachFormQpdfWrites)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    struct Form {
        const char* what;
        tsupport::PdfForm form;
    } forms[] = {
        {"plain", {}},
        {"object streams", {0, true, false}},
        {"linearized", {0, false, true}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        const std::string native = env.pdfDir() + "/M.pdf";
        if (!tsupport::make_manual_pdf(native, f.form))
            GTEST_SKIP() << "no PDF manual or no qpdf";
        EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\M.pdf"), tsupport::pdf_page_count(native));
    }
    // pdfinfo rebuilds the table and finds three pages; the library copies one of them.
    const std::string damaged = env.pdfDir() + "/D.pdf";
    ASSERT_TRUE(tsupport::write_file(damaged, damaged_three_pages()));
    ASSERT_EQ(tsupport::pdf_page_count(damaged), 3);
    EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\D.pdf"), 0);
    EXPECT_FALSE(skeleton::is_document("c:\\pdf\\D.pdf"));
}

// A page that two nodes list the library copies twice; the file's own tree must count it twice too, or a
// tree that lists a node twice could stand in for a page the library leaves out.
TEST(DocumentRule, APageListedTwiceCountsAsTheLibraryCopiesIt)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>";
    std::string shared;
    for (int i = 0; i < 1000; ++i)
        shared += "4 0 R ";
    const struct {
        const char* what;
        std::vector<std::string> objects;
        int pages;
    } cases[] = {
        {"in two nodes",
         {catalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [ 5 0 R ] /Count 1 >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [ 5 0 R ] /Count 1 >>", page},
         2},
        // A kid the file lacks is no page of the text's count, as of every reader's: the file is whole.
        {"a node listed twice beside a kid the file lacks",
         {catalog, "<< /Type /Pages /Kids [ 3 0 R 3 0 R 9 0 R ] /Count 3 >>",
          "<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R ] /Count 1 >>", page},
         2},
        // A /Type /Page with contents of its own is a page whatever /Kids it carries: the library copies
        // it once without them.
        {"a page whose /Kids name a shared node a thousand times",
         {catalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents [ ] /Kids [ " + shared + "] >>",
          "<< /Kids [ " + shared + "] >>"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tsupport::write_file(env.pdfDir() + "/T.pdf", tsupport::objects_pdf(c.objects)));
        EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\T.pdf"), c.pages);
    }
}

// ---- files cut in their last update ---------------------------------------------------------------

// A content stream that draws `lines` lines: it gives an update some length.
std::string drawing(int lines)
{
    std::string ops;
    for (int i = 0; i < lines; ++i)
        ops += std::to_string(10 + i) + " 10 m " + std::to_string(10 + i) + " 700 l S\n";
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream";
}

std::string page_object(int contents)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Contents " + std::to_string(contents) +
           " 0 R >>";
}

// The pages node listing the pages 3, 5, 7, ... (contents 4, 6, 8, ...) up to `pages` of them.
std::string pages_node(int pages)
{
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(3 + 2 * p) + " 0 R ";
    return "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) + " >>";
}

// A whole file of three pages and `updates` updates after it, each adding a page and listing it in the
// pages node it writes again.
std::vector<tsupport::PdfRevision> page_revisions(int updates, int lines)
{
    std::vector<tsupport::PdfRevision> revisions = {
        {{{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, pages_node(3)}}, "", ""}};
    for (int p = 0; p < 3; ++p) {
        revisions[0].objects.emplace_back(3 + 2 * p, page_object(4 + 2 * p));
        revisions[0].objects.emplace_back(4 + 2 * p, drawing(lines));
    }
    for (int u = 0; u < updates; ++u) {
        const int page = 3 + 2 * (3 + u);
        revisions.push_back(
            {{{2, pages_node(4 + u)}, {page, page_object(page + 1)}, {page + 1, drawing(lines)}}, "", ""});
    }
    return revisions;
}

// The revisions written as revisions_pdf writes them, each one's cross-reference data a cross-reference
// stream (no filter, /W [ 1 4 2 ]); with `packed`, a revision's objects that are no streams stand in an
// object stream of its own.
std::string xref_stream_pdf(const std::vector<tsupport::PdfRevision>& revisions, bool packed)
{
    int next = 1;
    for (const auto& r : revisions)
        for (const auto& object : r.objects)
            next = std::max(next, object.first + 1);
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::size_t prev = 0;
    for (std::size_t r = 0; r < revisions.size(); ++r) {
        struct Entry {
            int type;
            std::size_t second;
            int third;
        };
        std::map<int, Entry> entries;
        if (r == 0)
            entries[0] = {0, 0, 65535};
        std::vector<std::pair<int, std::string>> members;
        for (const auto& [number, body] : revisions[r].objects) {
            if (packed && body.find("stream") == std::string::npos) {
                members.emplace_back(number, body);
                continue;
            }
            entries[number] = {1, out.size(), 0};
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        }
        if (!members.empty()) {
            const int stream = next++;
            std::string pairs, data;
            for (std::size_t i = 0; i < members.size(); ++i) {
                entries[members[i].first] = {2, static_cast<std::size_t>(stream), static_cast<int>(i)};
                pairs += std::to_string(members[i].first) + " " + std::to_string(data.size()) + " ";
                data += members[i].second + "\n";
            }
            entries[stream] = {1, out.size(), 0};
            out += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(members.size()) +
                   " /First " + std::to_string(pairs.size()) + " /Length " +
                   std::to_string(pairs.size() + data.size()) + " >>\nstream\n" + pairs + data +
                   "\nendstream\nendobj\n";
        }
        const int xref = next++;
        const std::size_t at = out.size();
        entries[xref] = {1, at, 0};
        std::string index, bytes;
        for (const auto& [number, e] : entries) {
            index += std::to_string(number) + " 1 ";
            bytes += static_cast<char>(e.type);
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += static_cast<char>((e.second >> shift) & 0xFF);
            bytes += static_cast<char>((e.third >> 8) & 0xFF);
            bytes += static_cast<char>(e.third & 0xFF);
        }
        out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(next) +
               " /W [ 1 4 2 ] /Index [ " + index + "] /Root 1 0 R" +
               (r > 0 ? " /Prev " + std::to_string(prev) : std::string()) + " /Length " +
               std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream\nendobj\n";
        out += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
        prev = at;
    }
    return out;
}

struct CutFile {
    const char* name;
    std::string pdf;
    int pages;
    // Every update is cut, not only the last: a file cut in an update has that one as its last.
    bool everyUpdate;
};

const std::vector<CutFile>& cut_files()
{
    static const std::vector<CutFile> all = {
        {"classic table, one update", tsupport::revisions_pdf(page_revisions(1, 4)), 4, false},
        {"classic tables, a chain of updates", tsupport::revisions_pdf(page_revisions(4, 12)), 7, true},
        {"cross-reference streams, one update", xref_stream_pdf(page_revisions(1, 4), false), 4, false},
        {"cross-reference streams, a chain of updates", xref_stream_pdf(page_revisions(4, 12), false), 7,
         true},
        {"object streams, one update", xref_stream_pdf(page_revisions(1, 4), true), 4, false},
        {"object streams, a chain of updates", xref_stream_pdf(page_revisions(4, 12), true), 7, true},
    };
    return all;
}

// The lengths a file is cut to, taken from the file itself: from one byte into the first object after
// an update's opening %%EOF to the end of the last "endobj" before its own, for the last update or every
// one.
std::vector<std::size_t> cut_points(const std::string& pdf, bool everyUpdate)
{
    std::vector<std::size_t> ends; // just past each "%%EOF"
    for (std::size_t at = pdf.find("%%EOF"); at != std::string::npos; at = pdf.find("%%EOF", at + 5))
        ends.push_back(at + 5);
    std::vector<std::size_t> cuts;
    for (std::size_t u = everyUpdate ? 1 : ends.size() - 1; u < ends.size(); ++u) {
        const std::size_t header = pdf.find(" 0 obj", ends[u - 1]);
        const std::size_t first = pdf.rfind('\n', header) + 1;
        const std::size_t last = pdf.rfind("endobj", ends[u]) + 6;
        for (std::size_t k = first + 1; k <= last; ++k)
            cuts.push_back(k);
    }
    return cuts;
}

bool holds(const std::vector<std::size_t>& cuts, std::size_t k)
{
    return std::find(cuts.begin(), cuts.end(), k) != cuts.end();
}

// What a reader of the whole file finds, with the padding and comments that may follow its %%EOF.
TEST(DocumentRule, AWholeFileIsADocumentWhateverPaddingAndCommentsFollowItsEnd)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string native = env.pdfDir() + "/W.pdf";
    std::string notes;
    while (notes.size() < 2500)
        notes += "% a note of the server that stored the file\r\n";
    for (const CutFile& f : cut_files()) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(tsupport::write_file(native, f.pdf));
        ASSERT_TRUE(tsupport::qpdf_check(native));
        ASSERT_EQ(tsupport::pdf_page_count(native), f.pages);
        for (const std::string& after :
             {std::string(), std::string("\r\n"), std::string(" \t\r\n\n"), std::string(4096, '\0'),
              "\n" + std::string(700, '\0') + "  \r\n", std::string("\r\n%%EOF\r\n"), std::string("\x1A"),
              std::string("%startxref\n%9\n%%EOF\n"), std::string("% startxref 9\n"),
              std::string("% one\n%%EOF\n% startxref 0\n"), notes, notes + std::string(3000, '\0') + notes}) {
            SCOPED_TRACE(after.size());
            ASSERT_TRUE(tsupport::write_file(native, f.pdf + after));
            EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\W.pdf"), f.pages);
        }
    }
}

// Files that every reader reads whole are documents in place and as downloads; what follows a last
// %%EOF is a cut update as soon as it begins an object, a table or a trailer.
TEST(DocumentRule, AFileEveryReaderReadsWholeIsADocumentInPlaceAndAsADownload)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string native = env.pdfDir() + "/W.pdf";
    const std::vector<tsupport::PageShape> shapes = tsupport::read_whole_shapes(150);
    for (const tsupport::PageShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(tsupport::write_file(native, shape.pdf));
        ASSERT_TRUE(tsupport::qpdf_check(native));
        ASSERT_EQ(tsupport::pdf_page_count(native), shape.pages);
        EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\W.pdf"), shape.pages);
        EXPECT_TRUE(skeleton::is_document("c:\\pdf\\W.pdf"));
        EXPECT_EQ(tsupport::read_file(native), shape.pdf) << "read in place";
        std::remove(native.c_str());
        int pages = -1;
        EXPECT_EQ(skeleton::store_document("c:\\pdf\\W.pdf", shape.pdf, &pages), skeleton::Stored::document);
        EXPECT_EQ(pages, shape.pages);
        EXPECT_EQ(tsupport::read_file(native), shape.pdf) << "stored byte for byte";
    }
    const std::string& whole = shapes.front().pdf;
    for (const std::string& after :
         {std::string("1 0 obj\n<< >>\nendobj\n"), std::string("% a note\n7 0 obj"),
          std::string("\nxref\n0 1\n"), std::string("%\ntrailer\n<< /Size 7 >>\n")}) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(tsupport::write_file(native, whole + after));
        EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\W.pdf"), 0);
    }
}

// Every length between the first object of a file's last update and its last "endobj" is a cut file: it
// is no document in place, nor as a download, however much of the update it holds.
TEST(DocumentRule, NoFileCutInItsLastUpdateIsADocument)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string native = env.pdfDir() + "/C.pdf";
    for (const CutFile& f : cut_files()) {
        SCOPED_TRACE(f.name);
        const std::vector<std::size_t> cuts = cut_points(f.pdf, f.everyUpdate);
        ASSERT_GT(cuts.size(), 100u);
        for (const std::size_t k : cuts) {
            const std::string cut = f.pdf.substr(0, k);
            ASSERT_TRUE(tsupport::write_file(native, cut));
            EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\C.pdf"), 0)
                << "cut at " << k << " of " << f.pdf.size();
            EXPECT_FALSE(skeleton::is_document("c:\\pdf\\C.pdf")) << k;
            std::remove(native.c_str());
            EXPECT_EQ(skeleton::store_document("c:\\pdf\\C.pdf", cut), skeleton::Stored::rejected) << k;
            EXPECT_FALSE(tsupport::file_exists(native)) << k;
            // A comment after the cut is a comment, even one that names the section before the update.
            const std::size_t digits = cut.find_first_of("0123456789", cut.rfind("startxref"));
            const std::string earlier =
                "startxref " + cut.substr(digits, cut.find_first_not_of("0123456789", digits) - digits);
            for (const std::string& after : {std::string("\n%%EOF\n"), "\n% " + earlier + "\n%%EOF\n"}) {
                ASSERT_TRUE(tsupport::write_file(native, cut + after));
                EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\C.pdf"), 0)
                    << "cut at " << k << " then " << after;
            }
        }
    }
    EXPECT_TRUE(files_starting(env.pdfDir(), "C.pdf.").empty()) << "temporary left";

    // The cuts a reader meets in the wild are among them: a whole file of three pages followed by the
    // start of an update cut after its first header, inside the pages node it writes again, or inside
    // that node's kids; chains of updates cut at 60 and 80 per cent.
    const CutFile& one = cut_files()[0];
    const std::vector<std::size_t> cuts = cut_points(one.pdf, false);
    const std::size_t update = one.pdf.find("%%EOF");
    for (const std::string& part : {std::string("2 0 obj"), std::string("<< /Type /Pages /K"),
                                    std::string("/Kids [ 3 0 R 5 0 R 7 0 R")}) {
        const std::size_t at = one.pdf.find(part, update);
        ASSERT_NE(at, std::string::npos) << part;
        EXPECT_TRUE(holds(cuts, at + part.size())) << part;
    }
    for (const CutFile& chain : {cut_files()[1], cut_files()[3], cut_files()[5]}) {
        const std::vector<std::size_t> chainCuts = cut_points(chain.pdf, true);
        EXPECT_TRUE(holds(chainCuts, chain.pdf.size() * 6 / 10)) << chain.name;
        EXPECT_TRUE(holds(chainCuts, chain.pdf.size() * 8 / 10)) << chain.name;
    }
}

// A last update that writes its pages node again with a third page but lists only that page in its
// table: the table still leads to the two pages before it, which the readers read whole, while the tree
// the update wrote declares three. It is no document, in place or as a download; with the node listed
// too, the same file is one of three pages.
TEST(DocumentRule, AnUpdateWhoseTableLeadsToTheEarlierTreeIsNoDocument)
{
    RetrievalEnv env;
    make_dir(env.pdfDir());
    const std::string native = env.pdfDir() + "/U.pdf";
    const std::vector<std::pair<int, std::string>> first = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                            {2, pages_node(2)},
                                                            {3, page_object(4)},
                                                            {4, drawing(4)},
                                                            {5, page_object(6)},
                                                            {6, drawing(4)}};
    std::vector<std::pair<int, std::string>> added = {{7, page_object(8)}, {8, drawing(4)}};
    const std::string stale =
        tsupport::revisions_pdf({{first, "", ""}, {added, "", "2 0 obj\n" + pages_node(3) + "\nendobj\n"}});
    added.emplace_back(2, pages_node(3));
    const std::string listed = tsupport::revisions_pdf({{first, "", ""}, {added, "", ""}});

    ASSERT_TRUE(tsupport::write_file(native, listed));
    ASSERT_EQ(tsupport::pdf_page_count(native), 3);
    EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\U.pdf"), 3);

    ASSERT_TRUE(tsupport::write_file(native, stale));
    ASSERT_TRUE(tsupport::qpdf_check(native));
    ASSERT_EQ(tsupport::pdf_page_count(native), 2);
    EXPECT_EQ(skeleton::readable_pages("c:\\pdf\\U.pdf"), 0);
    EXPECT_FALSE(skeleton::is_document("c:\\pdf\\U.pdf"));
    EXPECT_EQ(tsupport::read_file(native), stale) << "the file in place stays as it is";
    std::remove(native.c_str());
    EXPECT_EQ(skeleton::store_document("c:\\pdf\\U.pdf", stale), skeleton::Stored::rejected);
    EXPECT_FALSE(tsupport::file_exists(native));
    EXPECT_TRUE(files_starting(env.pdfDir(), "U.pdf.").empty()) << "temporary left";
}

#ifdef VANTOR_PATH
// The same cuts met by a command-line order with the file in place and no server to answer: the order
// does not take the file for the document, writes the number's record and leaves the file as it was; the
// whole file with NULs after its end is the cache hit.
TEST(DocumentRule, AnOrderTakesNoCutFileInPlaceForTheDocument)
{
    RetrievalEnv env;
    env.set("PROXY", "127.0.0.1:" + std::to_string(tsupport::closed_port()));
    const std::string folder = env.pdfDir() + "/T", file = folder + "/RU2258034.pdf";
    make_dir(folder);
    auto order = [&](const std::string& bytes) {
        std::remove((env.pdfDir() + "/bnslog.csv").c_str());
        EXPECT_TRUE(tsupport::write_file(file, bytes));
        const tsupport::CommandResult r =
            tsupport::run_command({VANTOR_PATH, "/P:RU2258034/R:t"}, "", env.home.root(),
                                  {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(tsupport::read_file(file), bytes) << "the user's file";
        const auto log = log_records(env.log());
        return log.size() == 1 && log[0].patent == "RU2258034" ? log[0].result : "no record: " + env.log();
    };
    for (const CutFile& f : cut_files()) {
        SCOPED_TRACE(f.name);
        const std::vector<std::size_t> cuts = cut_points(f.pdf, f.everyUpdate);
        for (const std::size_t k : {cuts.front(), cuts[cuts.size() / 2], cuts.back()}) {
            const std::string result = order(f.pdf.substr(0, k));
            EXPECT_EQ(result.find("Retrieved from cache"), std::string::npos) << k << ": " << result;
            EXPECT_EQ(result.rfind("no record", 0), std::string::npos) << k << ": " << result;
        }
    }
    const std::string whole = order(cut_files()[0].pdf + std::string(3000, '\0'));
    EXPECT_EQ(whole.rfind("Retrieved from cache (", 0), 0u) << whole;
    // A file every reader reads whole is the cache hit too, its pages counted in the record.
    for (const tsupport::PageShape& shape : tsupport::read_whole_shapes(150)) {
        const std::string result = order(shape.pdf);
        EXPECT_EQ(result.rfind("Retrieved from cache (", 0), 0u) << shape.name << ": " << result;
    }
}
#endif

TEST(DocumentRule, OnlyASuccessStatusGivesADocumentReply)
{
    RetrievalEnv env;
    const std::pair<tsupport::Reply, bool> cases[] = {
        {tsupport::Reply::pdf(good_pdf()), true},
        {tsupport::Reply::redirect("http://docs.example/ok"), true},
        {tsupport::Reply::text(good_pdf(), 203), true},
        {tsupport::Reply::text(busy_page(), 429), false},
        {tsupport::Reply::text(good_pdf(), 500), false},
        {tsupport::Reply::text(good_pdf(), 404), false},
        {tsupport::Reply::text("moved", 304), false},
        {tsupport::Reply::dropped(), false},
    };
    env.server.route("docs.example", "/ok", tsupport::Reply::pdf(good_pdf()));
    for (const auto& [reply, taken] : cases) {
        SCOPED_TRACE(reply.status);
        env.server.route("docs.example", "/doc.pdf", reply);
        const auto bytes = skeleton::document_request(env.form.Inet1, "http://docs.example/doc.pdf");
        EXPECT_EQ(bytes.has_value(), taken);
        if (bytes) {
            EXPECT_EQ(*bytes, good_pdf());
        }
    }
}

// ---- every retriever that stores a file -------------------------------------------------------------

using Fixture = HandoverFixture<LookupEnv>;

struct Fetcher {
    const char* name;
    const char* file;   // the document in the PDF folder, without ".pdf"
    bool wholeReply;    // stores the reply itself; false: joins the pages or sections it fetched
    bool route;         // a lookup route: it returns the target path when it found the document
    const char* good;   // the record of a document ("" for a prefix check of "Downloaded ("); null: none
    const char* failed; // the record of a failure; null: the retriever writes none
    std::function<void(Fixture&, const tsupport::Reply&)> serve;
    std::function<std::string(Fixture&)> run; // a route's result; "" for a retriever
    // The record of a document that came but cannot be written under the order's reference folder; null:
    // not asked of this one (it writes no record of its own, or takes no reference).
    const char* unwritten = nullptr;
    // The record of a broken reply (Case::broken) where it differs from `failed`: a source that offered
    // nothing before it tells its own answer that it lacks the document from a reply that went wrong.
    const char* failedBroken = nullptr;
};

// One rule for documents and for the sections, parts and pages they are joined from.
struct Case {
    const char* name;
    std::function<tsupport::Reply()> reply;
    bool document; // what the retriever keeps, whether it stores the reply or joins such replies
    // Neither a document, nor a page, nor a 404, nor a reply cut off before it ended: a document that
    // did not come whole, or an error status.
    bool broken = false;
};

std::string cipo_summary()
{
    return "<html><h1>Patent 1234567</h1><a href=\"page/1234567_20080115_coverpage.pdf\">Cover</a>\n"
           "<a href=\"page/1234567_20080115_claims.pdf\">Claims</a></html>";
}

const std::vector<Fetcher>& fetchers()
{
    static const std::vector<Fetcher> all = {
        {"Uspto", "US4500000", true, false, "", "US4500000 Error in download",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kUsptoGrantImages1, "/fdd/00/000/045/0.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(uspto_download, "US4500000"); }, "Write error (US4500000)"},
        {"IpAustralia", "AU123456", true, false, "", "Download error (AU123456)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(
                 hosts::kIpAustralia, "/aub/aub_pages_1.process_simple_search",
                 tsupport::Reply::text("<a href=\"pdf/AU123456/full.pdf\">Full Document</A> [60]"));
             x.env.server.route(hosts::kIpAustralia, "/aub/pdf/AU123456/full.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(ipaustralia_download, "AU123456"); }, "Write error (AU123456)"},
        {"Epoline", "FWEP05123456", true, false, " Downloaded (File Wrapper)",
         "Download error (FWEP05123456)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(
                 hosts::kEpoline, "/view/GetDossier",
                 tsupport::Reply::text("<h1>EP05123456</h1>updateTotalDownloadSize(this.checked,12)"));
             x.env.server.route(hosts::kEpoline, "/download/ShowPdfBook", r);
         },
         [](Fixture& x) { return x.retrieve(epoline_download, "FWEP05123456"); },
         "Write error (FWEP05123456)"},
        {"Inpi", "FR1234567", true, false, "Downloaded (INPI)", "Download error (FR1234567)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kInpi, "/brevet/cgi-bin/BRVinpi.cgi",
                                tsupport::Reply::text("<a href=\"/brevet/pdf/FR1234567.pdf\">PDF</a>"));
             x.env.server.route(hosts::kInpi, "/brevet/pdf/FR1234567.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(inpi_download, "FR1234567"); }, "Write error (FR1234567)"},
        {"DepatisAlone", "DE19999998A1", true, false, "", nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", r);
         },
         [](Fixture& x) {
             std::string number = "DE19999998A1", reference;
             int flag = 0;
             depatis_download(x.env.form, number, reference, flag);
             return std::string();
         }},
        {"DepatisHandingOver", "DE19999998A1", true, false, "", "Not found (Patent not found)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kSibling, "/getimg/depatispdf.asp", r);
         },
         [](Fixture& x) {
             std::string number = "DE19999998A1";
             int flag = -1;
             depatis_download(x.env.form, number, x.reference, flag);
             return std::string();
         },
         "Write error (DE19999998A1)", "Download error (DE19999998A1)"},
        {"Oepm", "ES2123456T3", true, false, "", "Download error (ES2123456T3)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/espdf.asp",
                                tsupport::Reply::text(std::string("<a href=\"http://") + hosts::kOepm +
                                                      "/pdf/ES/ES-2123456_T3.pdf\">PDF</a>"));
             x.env.server.route(hosts::kOepm, "/pdf/ES/ES-2123456_T3.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(oepm_download, "ES2123456T3"); }, "Write error (ES2123456T3)"},
        {"Rupto", "RU2258034", true, false, "", "Download error (RU2258034)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kRupto, "/rupatimage/0/2000000/2200000/2250000/2258000/2258034.pdf",
                                r);
         },
         [](Fixture& x) { return x.retrieve(rupto_download, "RU2258034"); }, "Write error (RU2258034)"},
        {"Kipris", "KR1020050012345", true, false, "", "Download error (KR1020050012345)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kSibling, "/getimg/getapkr.asp",
                                tsupport::Reply::text("<B211EP TYPE=\"original\">20050012345</B211EP>"));
             x.env.server.route(
                 hosts::kKipris, "/engpat/biblio/biblioMain_pdfAcrobat.jsp",
                 tsupport::Reply::text("<a href=\"1020050012345.pdf?method=fullText\">PDF</a>"));
             x.env.server.route(hosts::kKipris, "/engpat/1020050012345.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(kipris_download, "KR1020050012345"); },
         "Write error (KR1020050012345)"},
        {"Jpo", "JP2001123456A", true, false, "", nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/jp.asp",
                                tsupport::Reply::text("at https://docs.example/jp.pdf"));
             x.env.server.route("docs.example", "/jp.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(jpo_download, "JP2001123456A"); }},
        {"Wipo", "WO05012345A1", true, false, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup2, "/lookup/wipop2.asp",
                                tsupport::Reply::text("PAGES=1\r\nfiles.example/wo.pdf\r\n"));
             x.env.server.route("files.example", "/wo.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(wipo_download, "WO05012345A1"); }},
        {"Pubserver", "EP1234567", true, true, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/ps.asp",
                                tsupport::Reply::text("https://docs.example/ep.pdf"));
             x.env.server.route("docs.example", "/ep.pdf", r);
         },
         [](Fixture& x) {
             std::string number = "EP1234567";
             return pubserver_download(x.env.form, number, "c:\\pdf\\EP1234567.pdf", "");
         }},
        {"DocumentCache", "EP1234567", true, false, "Retrieved from cache (", "Download error (EP1234567)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kProductWeb, "/lookup/cache.asp",
                                tsupport::Reply::text("http://cache.example/ep1234567.pdf"));
             x.env.server.route("cache.example", "/ep1234567.pdf", r);
         },
         [](Fixture& x) { return x.retrieve(default_download, "EP1234567"); }},
        {"Cipo", "CA1234567", false, false, "", "Download error (CA1234567)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kCipo, "/cipo/cpd/en/patent/1234567/summary.html",
                                tsupport::Reply::text(cipo_summary()));
             x.env.server.routePrefix(hosts::kCipo, "/opic-cipo/cpd/en/patent/1234567/page/", r);
         },
         [](Fixture& x) { return x.retrieve(cipo_download, "CA1234567"); }, "Write error (CA1234567)"},
        {"Frbdoc", "FR2900000B", false, true, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/frbdoc.asp",
                                tsupport::Reply::text("files.example/FR2900000B1/p1.pdf\r\n"
                                                      "files.example/FR2900000B1/p2.pdf\r\n"));
             x.env.server.routePrefix("files.example", "/FR2900000B1/", r);
         },
         [](Fixture& x) {
             std::string number = "FR2900000B";
             return frbdoc_download(x.env.form, number, "c:\\pdf\\FR2900000B.pdf", "c:\\temp\\stampF");
         }},
        {"PageSet", "EP1234567", false, true, nullptr, nullptr,
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@2@@@@@"));
             x.env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=", r);
         },
         [](Fixture& x) {
             std::string number = "EP1234567";
             return bns_download(x.env.form, number, "c:\\pdf\\EP1234567.pdf", "c:\\temp\\stampB");
         }},
        {"EspacenetPages", "EP2222222", false, false, "", "Download error (EP2222222)",
         [](Fixture& x, const tsupport::Reply& r) {
             x.env.server.route(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222",
                                tsupport::Reply::pdf(tsupport::text_pdf("tree", 2)));
             x.env.server.routePrefix(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222&F=64", r);
         },
         [](Fixture& x) { return x.retrieve(pdfdoc_download, "EP2222222"); }, "Write error (EP2222222)"},
    };
    return all;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"GoodDocument", [] { return tsupport::Reply::pdf(good_pdf()); }, true},
        {"ErrorStatusWithALongHtmlBody", [] { return tsupport::Reply::text(busy_page(), 503); }, false, true},
        {"HtmlPageOverTheSizeTest", [] { return tsupport::Reply::text(busy_page()); }, false},
        {"TruncatedPdf", [] { return tsupport::Reply::pdf(good_pdf().substr(0, good_pdf().size() / 2)); },
         false, true},
        {"HeaderAfterAByteOrderMark", [] { return tsupport::Reply::pdf(kBom + good_pdf()); }, true},
        // Only the status tells this one apart from a document.
        {"ErrorStatusWithAPdfBody",
         [] {
             tsupport::Reply r = tsupport::Reply::pdf(good_pdf());
             r.status = 404;
             return r;
         },
         false},
        {"ResetMidBody",
         [] {
             tsupport::Reply r = tsupport::Reply::pdf(good_pdf());
             r.truncateAt = static_cast<long long>(good_pdf().size() / 2);
             return r;
         },
         false, true},
        {"DamagedXref",
         [] { return tsupport::Reply::pdf(tsupport::damaged_xref(tsupport::text_pdf("Damaged", 150), 6)); },
         false, true},
    };
    return all;
}

struct Param {
    std::size_t fetcher, kase;
};

void PrintTo(const Param& p, std::ostream* os)
{
    *os << fetchers()[p.fetcher].name << " " << cases()[p.kase].name;
}

std::vector<Param> params()
{
    std::vector<Param> out;
    for (std::size_t f = 0; f < fetchers().size(); ++f)
        for (std::size_t c = 0; c < cases().size(); ++c)
            out.push_back({f, c});
    return out;
}

class StoredDocuments : public ::testing::TestWithParam<Param>
{
};

TEST_P(StoredDocuments, FileLeftAndRecordWritten)
{
    const Fetcher& fetcher = fetchers()[GetParam().fetcher];
    const Case& c = cases()[GetParam().kase];
    const bool document = c.document;
    // A file a PDF reader opens, but the rule does not take: it is fetched again and must outlive a failure.
    const std::string earlier = kBom + tsupport::text_pdf("Earlier", 60);

    for (const bool withEarlier : {false, true}) {
        SCOPED_TRACE(withEarlier ? "over an earlier file" : "into an empty folder");
        Fixture x;
        const std::string file = x.env.pdf(std::string(fetcher.file) + ".pdf");
        if (withEarlier) {
            ASSERT_TRUE(tsupport::write_file(file, earlier));
        }
        fetcher.serve(x, c.reply());
        const std::string routeResult = fetcher.run(x);

        if (document) {
            ASSERT_TRUE(tsupport::file_exists(file));
            EXPECT_GT(tsupport::pdf_page_count(file), 0);
            EXPECT_TRUE(skeleton::is_document("c:\\pdf\\" + std::string(fetcher.file) + ".pdf"));
            if (fetcher.wholeReply) {
                EXPECT_EQ(tsupport::read_file(file), good_pdf()); // from its header on
            }
        } else if (withEarlier) {
            EXPECT_EQ(tsupport::read_file(file), earlier);
        } else {
            EXPECT_FALSE(tsupport::file_exists(file));
        }
        if (fetcher.route) {
            EXPECT_EQ(routeResult, document ? "c:\\pdf\\" + std::string(fetcher.file) + ".pdf" : "");
        }
        EXPECT_TRUE(files_starting(x.env.pdfDir(), std::string(fetcher.file) + ".pdf.").empty())
            << "temporary file left";
        EXPECT_EQ(files_starting(x.env.tempDir(), ""), std::vector<std::string>{}) << "working file left";

        const auto log = log_records(x.env.log());
        const char* expected = document                           ? fetcher.good
                               : c.broken && fetcher.failedBroken ? fetcher.failedBroken
                                                                  : fetcher.failed;
        if (!expected) {
            EXPECT_TRUE(log.empty()) << x.env.log();
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << x.env.log();
        if (document && !*expected) {
            EXPECT_EQ(log[0].result.rfind("Downloaded (", 0), 0u) << log[0].result;
        } else if (document) {
            EXPECT_EQ(log[0].result.rfind(expected, 0), 0u) << log[0].result;
        } else {
            EXPECT_EQ(log[0].result, expected);
        }
    }
}

TEST(WriteFailures, ADocumentThatCannotBeWrittenIsRecordedAsSuch)
{
    for (const Fetcher& fetcher : fetchers()) {
        if (!fetcher.unwritten)
            continue;
        SCOPED_TRACE(fetcher.name);
        Fixture x;
        // The reference folder's name is taken by a file: the office sends the document, and nothing can
        // be put where it belongs.
        x.reference = "REF";
        ASSERT_TRUE(tsupport::write_file(x.env.pdf("REF"), "a file"));
        fetcher.serve(x, tsupport::Reply::pdf(good_pdf()));
        fetcher.run(x);
        EXPECT_EQ(tsupport::read_file(x.env.pdf("REF")), "a file");
        EXPECT_EQ(files_starting(x.env.tempDir(), ""), std::vector<std::string>{}) << "working file left";
        const auto log = log_records(x.env.log());
        ASSERT_EQ(log.size(), 1u) << x.env.log();
        EXPECT_EQ(log[0].result, fetcher.unwritten);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRetriever, StoredDocuments, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(fetchers()[info.param.fetcher].name) + "_" +
                                    cases()[info.param.kase].name;
                         });

// ---- a document joined from pieces, one of which fails -----------------------------------------------

struct PieceFetcher {
    const char* name;
    const char* file;   // the document in the PDF folder, without ".pdf"
    bool route;         // a lookup route: it returns the target path when it found the document
    const char* failed; // the record of the failure; null: the retriever writes none
    // Every piece the listing promised is good but one, which gets `failing`.
    std::function<void(Fixture&, const tsupport::Reply& failing)> serve;
    std::function<std::string(Fixture&)> run;
    std::pair<const char*, const char*> after; // host and path of a piece after the failing one; null: none
};

const std::vector<PieceFetcher>& piece_fetchers()
{
    static const std::vector<PieceFetcher> all = {
        {"Cipo",
         "CA1234567",
         false,
         "Download error (CA1234567)",
         [](Fixture& x, const tsupport::Reply& failing) {
             x.env.server.route(hosts::kCipo, "/cipo/cpd/en/patent/1234567/summary.html",
                                tsupport::Reply::text(cipo_summary() + "<a href=\"page/1234567_20080115_"
                                                                       "drawings.pdf\">Drawings</a>"));
             x.env.server.routePrefix(hosts::kCipo, "/opic-cipo/cpd/en/patent/1234567/page/",
                                      tsupport::Reply::pdf(good_pdf()));
             x.env.server.route(hosts::kCipo,
                                "/opic-cipo/cpd/en/patent/1234567/page/1234567_20080115_claims.pdf", failing);
         },
         [](Fixture& x) { return x.retrieve(cipo_download, "CA1234567"); },
         {hosts::kCipo, "/opic-cipo/cpd/en/patent/1234567/page/1234567_20080115_drawings.pdf"}},
        {"Frbdoc",
         "FR2900000B",
         true,
         nullptr,
         [](Fixture& x, const tsupport::Reply& failing) {
             x.env.server.route(hosts::kLookup, "/frbdoc.asp",
                                tsupport::Reply::text("files.example/FR2900000B1/p1.pdf\r\n"
                                                      "files.example/FR2900000B1/p2.pdf\r\n"
                                                      "files.example/FR2900000B1/p3.pdf\r\n"));
             x.env.server.routePrefix("files.example", "/FR2900000B1/", tsupport::Reply::pdf(good_pdf()));
             x.env.server.route("files.example", "/FR2900000B1/p2.pdf", failing);
         },
         [](Fixture& x) {
             std::string number = "FR2900000B";
             return frbdoc_download(x.env.form, number, "c:\\pdf\\FR2900000B.pdf", "c:\\temp\\stampF");
         },
         {"files.example", "/FR2900000B1/p3.pdf"}},
        {"PageSet",
         "EP1234567",
         true,
         nullptr,
         [](Fixture& x, const tsupport::Reply& failing) {
             x.env.server.route(hosts::kLookup, "/bnsinfo.asp", tsupport::Reply::text("OK@x@SET9@3@@@@@"));
             x.env.server.routePrefix(hosts::kLookup,
                                      "/bns.asp?ID=SET9&PG=", tsupport::Reply::pdf(good_pdf()));
             x.env.server.routePrefix(hosts::kLookup, "/bns.asp?ID=SET9&PG=2&", failing);
         },
         [](Fixture& x) {
             std::string number = "EP1234567";
             return bns_download(x.env.form, number, "c:\\pdf\\EP1234567.pdf", "c:\\temp\\stampB");
         },
         {nullptr, nullptr}},
        {"EspacenetPages",
         "EP2222222",
         false,
         "Download error (EP2222222)",
         [](Fixture& x, const tsupport::Reply& failing) {
             x.env.server.route(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222",
                                tsupport::Reply::pdf(tsupport::text_pdf("tree", 3)));
             x.env.server.routePrefix(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222&F=64",
                                      tsupport::Reply::pdf(good_pdf()));
             x.env.server.route(hosts::kEspacenet, "/pdfdoc?RPN=EP2222222&F=64&PGN=2", failing);
         },
         [](Fixture& x) { return x.retrieve(pdfdoc_download, "EP2222222"); },
         {hosts::kEspacenet, "/pdfdoc?RPN=EP2222222&F=64&PGN=3"}},
    };
    return all;
}

std::vector<Param> piece_params()
{
    std::vector<Param> out;
    for (std::size_t f = 0; f < piece_fetchers().size(); ++f)
        for (std::size_t c = 0; c < cases().size(); ++c)
            if (!cases()[c].document)
                out.push_back({f, c});
    return out;
}

class JoinedDocuments : public ::testing::TestWithParam<Param>
{
};

TEST_P(JoinedDocuments, OneFailingPieceLeavesNoDocument)
{
    const PieceFetcher& fetcher = piece_fetchers()[GetParam().fetcher];
    const Case& c = cases()[GetParam().kase];
    // A file the rule does not take, so it is fetched again, and must outlive the failure.
    const std::string earlier = kBom + tsupport::text_pdf("Earlier", 60);

    for (const bool withEarlier : {false, true}) {
        SCOPED_TRACE(withEarlier ? "over an earlier file" : "into an empty folder");
        Fixture x;
        const std::string file = x.env.pdf(std::string(fetcher.file) + ".pdf");
        if (withEarlier) {
            ASSERT_TRUE(tsupport::write_file(file, earlier));
        }
        fetcher.serve(x, c.reply());
        const std::string routeResult = fetcher.run(x);

        if (withEarlier) {
            EXPECT_EQ(tsupport::read_file(file), earlier);
        } else {
            EXPECT_FALSE(tsupport::file_exists(file)) << "a document without one of its pieces";
        }
        if (fetcher.route) {
            EXPECT_EQ(routeResult, "");
        }
        if (fetcher.after.first) {
            EXPECT_TRUE(x.env.server.requests(fetcher.after.first, fetcher.after.second).empty())
                << "a piece after the failing one was asked for";
        }
        EXPECT_EQ(files_starting(x.env.pdfDir(), std::string(fetcher.file) + ".pdf."),
                  std::vector<std::string>{});
        EXPECT_EQ(files_starting(x.env.tempDir(), ""), std::vector<std::string>{}) << "working file left";
        const auto log = log_records(x.env.log());
        if (!fetcher.failed) {
            EXPECT_TRUE(log.empty()) << x.env.log();
        } else {
            ASSERT_EQ(log.size(), 1u) << x.env.log();
            EXPECT_EQ(log[0].result, fetcher.failed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryJoiningRetriever, JoinedDocuments, ::testing::ValuesIn(piece_params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(piece_fetchers()[info.param.fetcher].name) + "_" +
                                    cases()[info.param.kase].name;
                         });

} // namespace
