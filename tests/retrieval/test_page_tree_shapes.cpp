// Every reader of a page tree in the program gives the count that qpdf, mutool, pdfinfo and Ghostscript
// give, over trees made at test time: the library's merge, its file reader, the page check and the
// logo's walk. The tools are asked about each tree as the test runs. qpdf and pdfinfo print the root's
// /Count, Ghostscript checks it against the root's own kids, and mutool lists the pages the /Count of
// each node above them leads to. A row binds where the four agree and their count is the number of
// leaves with content the tree reaches (a dictionary that ends the tree and carries /Contents: each tool
// draws it; a /Type /Page that ends the tree without any, drawn blank, counts too); any other row tells
// nothing, and says
// why, so no /Count that says less or more than the leaves decides. Every row, told or not, asks that
// the program's readers agree among themselves.
//
// Rows that changed from the last round, where a /Type /Page with a non-empty /Kids array and no
// /Contents of its own is a node and a dictionary typed as another kind of object without /Contents is
// no page: no earlier row changes its count, as every dictionary of the generated trees carries
// contents. The whole file "a page whose /Kids names an object the file lacks" now gives that page
// contents of its own, so that it stays a page whose /Kids is ignored (without them it is a node that
// holds no page: 1 page where the tools' /Count gives 2). Leaves with content are counted by the same
// rule here: a /Type /Page that lists kids and draws nothing of its own is a node, as qpdf and mutool
// read it. The added rows: a dictionary of /Type /Catalog, /Font, /XObject, /Annot, /Outlines or /Action
// without contents, or the catalog itself, beside three pages bind at 3 (the merge gave 4, the fourth
// blank); a /Type /Page whose /Kids lists two pages binds at 2 under a node of /Count 2 and as the root
// (the merge gave one blank page and lost both pages with their contents), and tells nothing beside a
// page or with /Kids naming an array (Ghostscript counts one page less than the others) and with /Kids
// naming an object the file lacks (the /Count says 3 over 2 leaves). A root of /Type /Font without
// contents holds no page, as qpdf and Ghostscript count (the merge gave one blank page); pdfinfo cannot
// read it, so it tells nothing.
#include "PDFile.h"
#include "PDLimits.h"
#include "PDOutFile.h"
#include "PDXObjList.h"
#include "PDXObjSource.h"
#include "marqel32_reader.h"
#include "page_shapes.h"
#include "pdtest.h"
#include "retrieval/national/document_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using tsupport::run_command;

// What one tool gives for a file: its count, or why it cannot read the file.
struct Said {
    std::optional<long> count;
    std::string why;
};

std::optional<long> number_in(const std::string& text)
{
    std::size_t end = text.find_last_not_of(" \r\n");
    if (end == std::string::npos)
        return std::nullopt;
    std::size_t start = text.find_last_of(" \n", end);
    start = start == std::string::npos ? 0 : start + 1;
    const std::string word = text.substr(start, end + 1 - start);
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stol(word);
}

Said qpdf_says(const std::string& path)
{
    const auto r = run_command({"qpdf", "--show-npages", path});
    if (r.exitStatus != 0 && r.exitStatus != 3)
        return {std::nullopt, "exit " + std::to_string(r.exitStatus)};
    return {number_in(r.out), "no count"};
}

Said mutool_says(const std::string& path)
{
    // The pages it counts, each listed, whether or not it can then load every one: a leaf it cannot find
    // by the /Count entries above it is still one of its pages.
    const auto r = run_command({"mutool", "pages", path});
    if (r.exitStatus != 0)
        return {std::nullopt, "exit " + std::to_string(r.exitStatus)};
    long pages = 0;
    for (std::size_t at = r.out.find("<page pagenum="); at != std::string::npos;
         at = r.out.find("<page pagenum=", at + 1))
        ++pages;
    return {pages, ""};
}

Said pdfinfo_says(const std::string& path)
{
    const auto r = run_command({"pdfinfo", path});
    const std::size_t at = r.out.find("\nPages:");
    if (r.exitStatus != 0 || at == std::string::npos)
        return {std::nullopt, "exit " + std::to_string(r.exitStatus)};
    return {number_in(r.out.substr(0, r.out.find('\n', at + 1))), "no count"};
}

Said gs_says(const std::string& path)
{
    const auto r = run_command({"gs", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-c",
                                "(" + path + ") (r) file runpdfbegin pdfpagecount = quit"});
    const auto count = number_in(r.out);
    if (r.exitStatus != 0 || !count)
        return {std::nullopt, "exit " + std::to_string(r.exitStatus)};
    return {count, ""};
}

// A file's objects as qpdf reads them.
class Objects
{
  public:
    explicit Objects(const std::string& path)
    {
        const auto r = run_command({"qpdf", "--json", "--json-key=qpdf", path});
        m_all = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))
                    .object()
                    .value("qpdf")
                    .toArray()
                    .at(1)
                    .toObject();
    }

    static bool is_ref(const QJsonValue& v)
    {
        static const QRegularExpression ref("^[0-9]+ [0-9]+ R$");
        return v.isString() && ref.match(v.toString()).hasMatch();
    }

    // What `v` stands for: the value a reference names (a stream's dictionary), references followed.
    QJsonValue resolve(QJsonValue v) const
    {
        for (int hops = 0; hops < 8 && is_ref(v); ++hops) {
            const QJsonObject o = m_all.value("obj:" + v.toString()).toObject();
            v = o.contains("stream") ? o.value("stream").toObject().value("dict") : o.value("value");
        }
        return v;
    }

    // The dictionaries that end the tree (a /Type /Page with contents or without a non-empty /Kids
    // array, or any dictionary without one) with /Contents of their own, and every /Type /Page that ends
    // it: each listing counted, a kid that leads back above it or is a stream counting none.
    // `drawn` counts those with contents alone.
    long leaves_with_content(long* drawn = nullptr) const
    {
        const QJsonValue pages =
            resolve(m_all.value("trailer").toObject().value("value").toObject().value("/Root"))
                .toObject()
                .value("/Pages");
        std::vector<QString> path;
        long withContents = 0;
        const long leaves = leaves_below(pages, path, withContents);
        if (drawn)
            *drawn = withContents;
        return leaves;
    }

    // Why the tools' count of this file need not be that of its tree, "" when it is: the root is a
    // /Type /Pages node, every node's /Count is what its kids give (a /Type /Page one, a /Type /Pages node
    // its own /Count), no kid is of another type or none, and none leads back to a node above it.
    std::string count_problem() const
    {
        const QJsonValue catalog =
            resolve(m_all.value("trailer").toObject().value("value").toObject().value("/Root"));
        const QJsonValue pages = catalog.toObject().value("/Pages");
        const QJsonValue root = resolve(pages);
        if (!root.isObject() || root.toObject().value("/Type").toString() != "/Pages")
            return "its pages root is no /Type /Pages dictionary";
        std::vector<QString> path = {is_ref(pages) ? pages.toString() : QString()};
        return node_problem(root.toObject(), "the root", path, true);
    }

  private:
    bool is_stream(const QJsonValue& v) const
    {
        return is_ref(v) && m_all.value("obj:" + v.toString()).toObject().contains("stream");
    }

    long leaves_below(const QJsonValue& entry, std::vector<QString>& path, long& drawn) const
    {
        const QJsonValue v = resolve(entry);
        if (!v.isObject() || is_stream(entry) || path.size() > 300 ||
            (is_ref(entry) && std::find(path.begin(), path.end(), entry.toString()) != path.end()))
            return 0;
        const QJsonObject d = v.toObject();
        const QJsonValue kids = resolve(d.value("/Kids"));
        const bool listsKids = kids.isArray() && !kids.toArray().isEmpty();
        const QJsonValue contents = d.value("/Contents");
        const bool content = !(contents.isUndefined() || contents.isNull());
        // A /Type /Page with kids and no contents of its own is a node, as qpdf and mutool read it.
        const bool page = d.value("/Type").toString() == "/Page" && (content || !listsKids);
        if (page || !listsKids) {
            drawn += content ? 1 : 0;
            return page || content ? 1 : 0;
        }
        path.push_back(is_ref(entry) ? entry.toString() : QString());
        long n = 0;
        for (const QJsonValue& kid : kids.toArray())
            n += leaves_below(kid, path, drawn);
        path.pop_back();
        return n;
    }

    // A node below the root without a number for /Count counts none, as mutool and Ghostscript take it.
    std::string node_problem(const QJsonObject& node, const std::string& name, std::vector<QString>& path,
                             bool root) const
    {
        const QJsonValue count = resolve(node.value("/Count"));
        if (root && !count.isDouble())
            return name + " has no number for /Count";
        long given = 0;
        const QJsonValue kids = resolve(node.value("/Kids"));
        for (const QJsonValue& entry : kids.toArray()) {
            const QJsonValue kid = resolve(entry);
            if (!kid.isObject())
                continue;
            const std::string kidName =
                is_ref(entry) ? entry.toString().toStdString() : "a dictionary in the /Kids of " + name;
            const QString type = kid.toObject().value("/Type").toString();
            if (type == "/Page") {
                ++given;
                continue;
            }
            if (type != "/Pages")
                return kidName + " is of neither type, which each tool reads its own way";
            if (is_ref(entry) && std::find(path.begin(), path.end(), entry.toString()) != path.end())
                return kidName + " leads back to a node above it";
            path.push_back(is_ref(entry) ? entry.toString() : QString());
            const std::string below = node_problem(kid.toObject(), kidName, path, false);
            path.pop_back();
            if (!below.empty())
                return below;
            given += static_cast<long>(resolve(kid.toObject().value("/Count")).toDouble());
        }
        if (static_cast<double>(given) != count.toDouble(0))
            return "its /Count entries, by which the tools count, do not add up: " + name + " says " +
                   QString::number(count.toDouble(0)).toStdString() + ", its kids give " +
                   std::to_string(given);
        return "";
    }

    QJsonObject m_all;
};

// What the tools make of a tree: the count they all give, or why they give none.
struct Told {
    std::optional<long> count;
    std::string why;
    long leaves = -1; // the leaves with content the tree reaches
    long drawn = -1;  // those of them with contents of their own
};

Told ask_the_tools(const std::string& path)
{
    const Objects objects(path);
    const std::string problem = objects.count_problem();
    long drawn = 0;
    const long leaves = objects.leaves_with_content(&drawn);
    const std::pair<const char*, Said> said[] = {{"qpdf", qpdf_says(path)},
                                                 {"mutool", mutool_says(path)},
                                                 {"pdfinfo", pdfinfo_says(path)},
                                                 {"gs", gs_says(path)}};
    std::string all;
    bool agree = true;
    for (const auto& [tool, s] : said) {
        if (!s.count)
            return {std::nullopt, std::string(tool) + " cannot read it (" + s.why + ")"};
        all += std::string(all.empty() ? "" : ", ") + tool + " " + std::to_string(*s.count);
        agree = agree && *s.count == *said[0].second.count;
    }
    if (!agree)
        return {std::nullopt, "the tools disagree: " + all};
    if (*said[0].second.count != leaves)
        return {std::nullopt, "the tools' " + std::to_string(*said[0].second.count) + " is not its " +
                                  std::to_string(leaves) + " leaves with content" +
                                  (problem.empty() ? "" : " (" + problem + ")")};
    return {said[0].second.count, "", leaves, drawn};
}

// Runs fn(0) to fn(n - 1) on a few threads: the tools take most of the test's time.
template <typename Fn> void in_parallel(std::size_t n, Fn fn)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < n; i = next++)
                fn(i);
        });
    for (std::thread& t : threads)
        t.join();
}

// Whether the logo's walk finds page `index` of the file, drawable or not.
bool logo_finds(const std::string& src, const std::string& out, int index)
{
    PDOutFile output;
    if (output.Create(out.c_str()) != 1)
        return false;
    PDXObjSource logo;
    PDXObjList list;
    const bool made =
        logo.Open(src.c_str()) == 1 && logo.MakeFormXObject(list, output, "/Xqx", nullptr, index) == 1;
    const bool found = made || logo.Error() != eBadArg;
    output.Close();
    return found;
}

// What the program's readers make of one tree.
struct Ours {
    long copied = -1;     // pages of the merge's output, as qpdf counts them
    long drawn = -1;      // those of them with contents
    int outputCheck = -1; // qpdf --check of that output
    std::string checkSaid;
    long read = -1;     // the file reader's pages
    long declared = -1; // the text scan's
    long inPlace = -1;  // the text scan's of the file in place, with its table's free objects
    int checked = -1;   // the page check's
    int logo = -1;      // PDocLogo of the first page
    long logoPages = 0; // pages the logo's walk finds
};

// The program's readers of the file `src`, the merge writing `out`; stderr is theirs alone.
Ours read_by_ours(const std::string& src, const std::string& out, tsupport::TempDir& dir)
{
    Ours o;
    std::remove(out.c_str());
    testing::internal::CaptureStderr();
    const PDocHandle doc = pdtest::Lib().New(0, 0, out.c_str());
    pdtest::Lib().Merge(doc, src.c_str(), 1, -1);
    pdtest::Lib().Release(doc);
    {
        PDFile file;
        if (file.Open(src.c_str()) == 1)
            file.ReadPageTree();
        o.read = file.PageCount();
    }
    o.declared = marqel32::declared_pages(tsupport::read_file(src));
    o.inPlace = marqel32::read_document(src).declared;
    o.checked = skeleton::readable_pages(src);
    const PDocHandle logoDoc = pdtest::Lib().New(0, 0, dir.file("logo.pdf").c_str());
    o.logo = pdtest::Lib().Logo(logoDoc, src.c_str(), 0);
    pdtest::Lib().Release(logoDoc);
    while (o.logoPages < 100 && logo_finds(src, dir.file("form.pdf"), static_cast<int>(o.logoPages)))
        ++o.logoPages;
    testing::internal::GetCapturedStderr();
    return o;
}

// What qpdf finds in the merge's output: its pages, those with contents, and its check.
void read_output(Ours& o, const std::string& out)
{
    o.copied = qpdf_says(out).count.value_or(-1);
    const std::string shown = run_command({"qpdf", "--show-pages", out}).out;
    o.drawn = 0;
    for (std::size_t at = shown.find("  content:\n    "); at != std::string::npos;
         at = shown.find("  content:\n    ", at + 1))
        ++o.drawn;
    const auto check = run_command({"qpdf", "--check", out});
    o.outputCheck = check.exitStatus;
    o.checkSaid = check.out + check.err;
}

TEST(PageTreeShapes, EveryReaderCountsWhatThePdfToolsCount)
{
    for (const char* tool : {"qpdf", "mutool", "pdfinfo", "gs"})
        ASSERT_TRUE(tsupport::have_program(tool)) << tool;
    ASSERT_TRUE(pdtest::Lib().ok());
    const std::vector<tsupport::TreeShape> shapes = tsupport::page_tree_shapes();
    tsupport::TempDir dir;
    std::vector<Ours> ours(shapes.size());
    const auto src = [&](std::size_t i) { return dir.file("src" + std::to_string(i) + ".pdf"); };
    const auto out = [&](std::size_t i) { return dir.file("out" + std::to_string(i) + ".pdf"); };

    for (std::size_t i = 0; i < shapes.size(); ++i) {
        ASSERT_TRUE(tsupport::write_file(src(i), shapes[i].pdf));
        ours[i] = read_by_ours(src(i), out(i), dir);
    }

    std::vector<Told> told(shapes.size());
    in_parallel(shapes.size(), [&](std::size_t i) {
        told[i] = ask_the_tools(src(i));
        read_output(ours[i], out(i));
    });

    long decided = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const tsupport::TreeShape& shape = shapes[i];
        const Ours& o = ours[i];
        SCOPED_TRACE(shape.name + (told[i].count ? "; the tools give " + std::to_string(*told[i].count)
                                                 : "; " + told[i].why));
        if (told[i].count) {
            ++decided;
            std::printf("told by the tools: %s: %ld\n", shape.name.c_str(), *told[i].count);
        } else {
            std::printf("not told by the tools: %s: %s\n", shape.name.c_str(), told[i].why.c_str());
        }
        // The tools' count where they give one, else the merge's: every reader gives the same.
        const long pages = told[i].count.value_or(o.copied);
        EXPECT_EQ(o.outputCheck, 0) << o.checkSaid;
        EXPECT_EQ(o.copied, pages) << "the merge";
        EXPECT_EQ(o.read, pages) << "the file reader";
        EXPECT_EQ(o.logoPages, pages) << "the logo's walk";
        if (told[i].count) {
            EXPECT_EQ(o.drawn, told[i].drawn) << "pages of the merge's output that keep their contents";
        }
        if (shape.drawn) {
            EXPECT_EQ(o.logo, pages >= 1 ? 1 : 0) << "the logo of the first page";
        }
        if (shape.whole) {
            EXPECT_EQ(o.declared, pages) << "the text scan";
            if (pages >= 1) {
                EXPECT_EQ(o.inPlace, pages) << "the text scan of the file in place";
            }
            EXPECT_EQ(o.checked, pages) << "the page check";
        } else {
            EXPECT_EQ(o.checked, 0) << "the page check of a file that lacks part of its tree";
        }
    }
    std::printf("%ld of %zu trees told by the tools\n", decided, shapes.size());
    EXPECT_GT(decided, 0) << "no tree the tools all read alike";
}

// Whole files that the tools read whole (qpdf --check warns at most, all four count alike) are read
// whole by every reader of the program: the merge copies each page with its contents, the page check
// takes them, and the text scan of the file in place declares what the merge copies.
TEST(PageTreeShapes, WholeFilesTheToolsReadAreWholeForEveryReader)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    tsupport::TempDir dir;
    for (const tsupport::PageShape& shape : tsupport::read_whole_shapes(150)) {
        SCOPED_TRACE(shape.name);
        const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
        ASSERT_TRUE(tsupport::write_file(src, shape.pdf));
        EXPECT_TRUE(tsupport::qpdf_check(src));
        for (const auto& [tool, said] : {std::pair<const char*, Said>{"qpdf", qpdf_says(src)},
                                         {"mutool", mutool_says(src)},
                                         {"pdfinfo", pdfinfo_says(src)},
                                         {"gs", gs_says(src)}}) {
            EXPECT_EQ(said.count, std::optional<long>(shape.pages)) << tool << " " << said.why;
        }
        Ours o = read_by_ours(src, out, dir);
        read_output(o, out);
        EXPECT_EQ(o.outputCheck, 0) << o.checkSaid;
        EXPECT_EQ(o.copied, shape.pages) << "the merge";
        EXPECT_EQ(o.drawn, shape.pages) << "pages of the merge's output that keep their contents";
        EXPECT_EQ(o.read, shape.pages) << "the file reader";
        EXPECT_EQ(o.logoPages, shape.pages) << "the logo's walk";
        EXPECT_EQ(o.logo, 1) << "the logo of the first page";
        EXPECT_EQ(o.inPlace, shape.pages) << "the text scan of the file in place";
        EXPECT_EQ(o.checked, shape.pages) << "the page check";
    }
}

// One depth limit holds for every walk: a page under as many nodes as it allows is a page to all of
// them, and a tree one node deeper is refused by all of them.
TEST(PageTreeShapes, EveryWalkTakesATreeAsDeepAsTheLimitAndRefusesADeeperOne)
{
    ASSERT_TRUE(pdtest::Lib().ok());
    tsupport::TempDir dir;
    for (const int nodes : {kMaxPageTreeDepth - 1, kMaxPageTreeDepth, kMaxPageTreeDepth + 1}) {
        SCOPED_TRACE(nodes);
        const bool taken = nodes <= kMaxPageTreeDepth;
        const std::string src = dir.file("src.pdf"), out = dir.file("out.pdf");
        ASSERT_TRUE(tsupport::write_file(src, tsupport::chain_pdf(nodes)));
        ASSERT_EQ(qpdf_says(src).count, std::optional<long>(1)) << "qpdf reads a chain of any depth";
        Ours o = read_by_ours(src, out, dir);
        read_output(o, out);
        EXPECT_EQ(o.copied, taken ? 1 : 0) << "the merge: a refused source adds no page";
        EXPECT_EQ(o.read, taken ? 1 : 0) << "the file reader";
        EXPECT_EQ(o.declared, taken ? 1 : -1) << "the text scan";
        EXPECT_EQ(o.inPlace, taken ? 1 : -1) << "the text scan of the file in place";
        EXPECT_EQ(o.checked, taken ? 1 : 0) << "the page check";
        EXPECT_EQ(o.logo, taken ? 1 : 0) << "the logo";
        if (taken) {
            EXPECT_EQ(o.logoPages, 1) << "the logo's walk";
        }
    }
}

} // namespace
