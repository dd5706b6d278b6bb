// Every reader of a page tree in the program gives the count that qpdf, mutool, pdfinfo and Ghostscript
// give, over trees made at test time: the library's merge, its file reader, the page check and the
// logo's walk. The tools are asked about each tree as the test runs. qpdf and pdfinfo print the root's
// /Count, Ghostscript checks it against the root's own kids, and mutool finds every page by the /Count
// of each node above it; so a tree whose /Count entries do not add up, whose dictionaries the tools read
// each their own way, or that a tool cannot read or counts otherwise tells nothing, and its row says
// why. Every row, told or not, asks that the program's readers agree among themselves.
#include "PDFile.h"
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
    // It looks every page up; one it cannot find, or a page that is no /Type /Page, it reports.
    const auto r = run_command({"mutool", "show", path, "pages"});
    const std::size_t error = r.err.find("error");
    const std::size_t nonPage = r.err.find("non-page object");
    if (r.exitStatus != 0 || error != std::string::npos || nonPage != std::string::npos) {
        const std::size_t at = std::min(error, nonPage);
        const std::string line = at == std::string::npos ? "" : r.err.substr(at, r.err.find('\n', at) - at);
        return {std::nullopt, "exit " + std::to_string(r.exitStatus) + (line.empty() ? "" : ", " + line)};
    }
    long pages = 0;
    for (std::size_t at = r.out.find("page "); at != std::string::npos; at = r.out.find("\npage ", at + 1))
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
};

Told ask_the_tools(const std::string& path)
{
    if (const std::string problem = Objects(path).count_problem(); !problem.empty())
        return {std::nullopt, problem};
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
    return {said[0].second.count, ""};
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
    int outputCheck = -1; // qpdf --check of that output
    std::string checkSaid;
    long read = -1;     // the file reader's pages
    long declared = -1; // the text scan's
    int checked = -1;   // the page check's
    int logo = -1;      // PDocLogo of the first page
    long logoPages = 0; // pages the logo's walk finds
};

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
        Ours& o = ours[i];
        testing::internal::CaptureStderr();
        const PDocHandle doc = pdtest::Lib().New(0, 0, out(i).c_str());
        pdtest::Lib().Merge(doc, src(i).c_str(), 1, -1);
        pdtest::Lib().Release(doc);
        {
            PDFile file;
            if (file.Open(src(i).c_str()) == 1)
                file.ReadPageTree();
            o.read = file.PageCount();
        }
        o.declared = marqel32::declared_pages(shapes[i].pdf);
        o.checked = skeleton::readable_pages(src(i));
        const PDocHandle logoDoc = pdtest::Lib().New(0, 0, dir.file("logo.pdf").c_str());
        o.logo = pdtest::Lib().Logo(logoDoc, src(i).c_str(), 0);
        pdtest::Lib().Release(logoDoc);
        while (o.logoPages < 100 && logo_finds(src(i), dir.file("form.pdf"), static_cast<int>(o.logoPages)))
            ++o.logoPages;
        testing::internal::GetCapturedStderr();
    }

    std::vector<Told> told(shapes.size());
    in_parallel(shapes.size(), [&](std::size_t i) {
        told[i] = ask_the_tools(src(i));
        const auto counted = qpdf_says(out(i));
        ours[i].copied = counted.count.value_or(-1);
        const auto check = run_command({"qpdf", "--check", out(i)});
        ours[i].outputCheck = check.exitStatus;
        ours[i].checkSaid = check.out + check.err;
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
        if (shape.drawn) {
            EXPECT_EQ(o.logo, pages >= 1 ? 1 : 0) << "the logo of the first page";
        }
        if (shape.whole) {
            EXPECT_EQ(o.declared, pages) << "the text scan";
            EXPECT_EQ(o.checked, pages) << "the page check";
        } else {
            EXPECT_EQ(o.checked, 0) << "the page check of a file that lacks part of its tree";
        }
    }
    std::printf("%ld of %zu trees told by the tools\n", decided, shapes.size());
    EXPECT_GT(decided, 0) << "no tree the tools all read alike";
}

} // namespace
