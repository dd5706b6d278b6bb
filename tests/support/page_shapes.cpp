#include "page_shapes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fixtures.h"

namespace tsupport
{

namespace
{

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kBox = " /MediaBox [ 0 0 612 792 ]";
const std::string kPage = "<< /Type /Page /Parent 2 0 R" + kBox + " >>";

// Stream data that hold the end of a stream and of its object, and then a pages root of three pages
// under the real root's number, as an embedded PDF file does.
const std::string kFakeRoot = "%PDF-1.4\n1 0 obj\n<< >>\nendstream\nendobj\n"
                              "2 0 obj\n<< /Type /Pages /Kids [ 3 0 R 3 0 R 3 0 R ] /Count 3 >>\nendobj\n";

std::string stream_object(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " >>\nstream\n" + data + "\nendstream";
}

// The number after the last `key` in `text`, or -1.
long number_after(const std::string& text, const std::string& key)
{
    const std::size_t at = text.rfind(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

// `pdf` turned by qpdf into cross-reference and object streams; "" when qpdf fails.
std::string with_object_streams(const std::string& pdf)
{
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    if (!write_file(in, pdf))
        return "";
    const auto r = run_command({"qpdf", "--object-streams=generate", in, out});
    return r.started && r.exitStatus == 0 ? read_file(out) : "";
}

// What qpdf shows of a file: `args` before the file's name.
std::string qpdf_shows(const std::string& pdf, const std::vector<std::string>& args)
{
    TempDir dir;
    const std::string in = dir.file("in.pdf");
    if (!write_file(in, pdf))
        return "";
    std::vector<std::string> argv = {"qpdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(in);
    const auto r = run_command(argv);
    return r.started && r.exitStatus == 0 ? r.out : "";
}

// The numbers of a file's pages root and of its pages, as qpdf reads them.
struct Tree {
    int root = -1;
    std::vector<int> pages;
};

Tree tree_of(const std::string& pdf)
{
    Tree t;
    const long catalog = number_after(qpdf_shows(pdf, {"--show-object=trailer"}), "/Root ");
    if (catalog < 1)
        return t;
    t.root = static_cast<int>(
        number_after(qpdf_shows(pdf, {"--show-object=" + std::to_string(catalog)}), "/Pages "));
    const std::string pages = qpdf_shows(pdf, {"--show-pages"});
    for (std::size_t at = pages.find("page "); at != std::string::npos; at = pages.find("page ", at + 5)) {
        const std::size_t colon = pages.find(": ", at);
        if (colon != std::string::npos)
            t.pages.push_back(std::atoi(pages.c_str() + colon + 2));
    }
    return t;
}

// `pdf`, a file whose last section is a cross-reference stream, with `objects` appended and, when
// `table`, a cross-reference stream of their own (uncompressed) whose /Prev names the last section.
std::string update_over(const std::string& pdf, std::vector<std::pair<int, std::string>> objects, bool table)
{
    const long prev = number_after(pdf, "startxref\n");
    const long size = number_after(pdf, "/Size ");
    std::string out = pdf;
    std::vector<std::pair<int, std::size_t>> offsets;
    int next = static_cast<int>(size);
    for (const auto& [number, body] : objects) {
        offsets.emplace_back(number, out.size());
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        next = std::max(next, number + 1);
    }
    if (!table)
        return out;
    const int self = next;
    offsets.emplace_back(self, out.size());
    std::sort(offsets.begin(), offsets.end());
    std::string index, data;
    for (const auto& [number, offset] : offsets) {
        index += std::to_string(number) + " 1 ";
        data += '\x01';
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>((offset >> shift) & 0xFF);
        data += std::string(2, '\0');
    }
    const std::size_t xref = out.size();
    out +=
        std::to_string(self) + " 0 obj\n" +
        stream_object("/Type /XRef /Size " + std::to_string(self + 1) + " /Root " +
                          std::to_string(number_after(qpdf_shows(pdf, {"--show-object=trailer"}), "/Root ")) +
                          " 0 R /Prev " + std::to_string(prev) + " /Index [ " + index +
                          "] /W [ 1 4 2 ] /Length " + std::to_string(data.size()),
                      data) +
        "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A file whose pages three and four an update adds over the three pages of a file with object streams;
// with `table` false the update's section is cut away.
std::string object_stream_update(bool table)
{
    const std::string base = with_object_streams(objects_pdf(
        {kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count 3 >>", kPage, kPage, kPage}));
    const Tree t = tree_of(base);
    const long size = number_after(base, "/Size ");
    if (base.empty() || t.root < 1 || t.pages.size() != 3 || size < 1)
        return "";
    std::string kids;
    for (int p : t.pages)
        kids += std::to_string(p) + " 0 R ";
    const int added = static_cast<int>(size);
    return update_over(
        base,
        {{t.root, "<< /Type /Pages /Kids [ " + kids + std::to_string(added) + " 0 R ] /Count 4 >>"},
         {added, "<< /Type /Page /Parent " + std::to_string(t.root) + " 0 R" + kBox + " >>"}},
        table);
}

// `pdf` written by revisions_pdf without the cross-reference section, trailer and end of its last
// revision: its objects stay.
std::string cut_last_section(const std::string& pdf)
{
    return pdf.substr(0, pdf.rfind("\nxref\n") + 1);
}

// A first revision of two pages (objects 1 to 4, the first page `firstPage`, and `more`, its trailer
// holding `trailer`) and an update that adds page 3 as object 9.
std::string three_over_two(const std::string& firstPage, const std::vector<std::pair<int, std::string>>& more,
                           const std::string& trailer)
{
    std::vector<std::pair<int, std::string>> first = {
        {1, kCatalog}, {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>"}, {3, firstPage}, {4, kPage}};
    first.insert(first.end(), more.begin(), more.end());
    return revisions_pdf(
        {{first, trailer, ""},
         {{{9, kPage}, {2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R 9 0 R ] /Count 3 >>"}}, "", ""}});
}

} // namespace

std::vector<PageShape> whole_page_shapes()
{
    const std::string withAttachment = "<< /Type /Page /Parent 2 0 R" + kBox + " /Extra 5 0 R >>";
    const std::string attachment = stream_object("/Type /EmbeddedFile /Length 6 0 R", kFakeRoot);
    std::vector<PageShape> shapes = {
        {"an attachment whose indirect /Length follows it and whose data hold a pages root",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>", withAttachment, kPage,
                      attachment, std::to_string(kFakeRoot.size())}),
         2, 2, true},
        {"an attachment whose indirect /Length is the file's last object",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>", withAttachment, kPage,
                      stream_object("/Type /EmbeddedFile /Length 7 0 R", kFakeRoot), "<< /Producer (test) >>",
                      std::to_string(kFakeRoot.size())}),
         2, 2, true},
        {"an empty pages node between two pages",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 5 0 R 4 0 R ] /Count 2 >>", kPage, kPage,
                      "<< /Type /Pages /Parent 2 0 R /Kids [ ] /Count 0 >>"}),
         2, 2, true},
        {"an empty pages node before the first page",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 5 0 R 3 0 R 4 0 R ] /Count 2 >>", kPage, kPage,
                      "<< /Type /Pages /Parent 2 0 R /Kids [ ] /Count 0 >>"}),
         2, 2, true},
        // A page with contents of its own: without them its /Kids would make it a node.
        {"a page whose /Kids names an object the file lacks",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>", kPage,
                      "<< /Type /Page /Parent 2 0 R" + kBox + " /Contents 5 0 R /Kids [ 99 0 R ] >>",
                      stream_object("/Length 0", "")}),
         2, 2, false},
        {"a title with an escaped parenthesis before the root's /Kids",
         objects_pdf({kCatalog, "<< /Type /Pages /Title (Figure \\(a) /Kids [ 3 0 R 4 0 R ] /Count 2 >>",
                      kPage, kPage}),
         2, 2, true},
        {"the word stream between two objects",
         objects_pdf({kCatalog + "\nendobj\nstream", "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R" + kBox + " /Contents 5 0 R >>", kPage,
                      stream_object("/Length 0", "")}),
         2, 2, false},
        {"a node of neither type",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R ] /Count 2 >>",
                      "<< /Parent 2 0 R /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                      "<< /Type /Page /Parent 3 0 R" + kBox + " >>",
                      "<< /Type /Page /Parent 3 0 R" + kBox + " >>"}),
         2, 2, false},
        {"a pages node without /Kids after the page holds no page",
         objects_pdf({kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 1 >>", kPage,
                      "<< /Type /Pages /Parent 2 0 R" + kBox + " >>"}),
         1, 1, false},
        {"a pages root written in the catalog",
         objects_pdf({"<< /Type /Catalog /Pages << /Type /Pages /Kids [ 2 0 R 3 0 R ] /Count 2 >> >>",
                      "<< /Type /Page" + kBox + " >>", "<< /Type /Page" + kBox + " >>"}),
         2, 2, true},
        {"a page and a node written in /Kids, the node holding a page of each kind",
         objects_pdf({kCatalog,
                      "<< /Type /Pages /Kids [ << /Type /Page /Parent 2 0 R" + kBox +
                          " >> << /Type /Pages /Parent 2 0 R /Kids [ 3 0 R << /Type /Page" + kBox +
                          " >> ] /Count 2 >> ] /Count 3 >>",
                      "<< /Type /Page" + kBox + " >>"}),
         3, 3, false},
        {"/Kids as the value of another key",
         objects_pdf({kCatalog, "<< /Type /Pages /Note /Kids /Kids [ 3 0 R 4 0 R 5 0 R ] /Count 3 >>", kPage,
                      kPage, kPage}),
         3, 3, true},
    };
    // Line ends of CR alone: the header's comment ends right before the first object, and comments
    // stand between an object's header and its value and inside the root's dictionary.
    std::string crLines =
        objects_pdf({kCatalog, "<< /Type /Pages % the pages\n/Kids [ 3 0 R 4 0 R ] /Count 2 >>",
                     "% the first page\n" + kPage, kPage});
    std::replace(crLines.begin(), crLines.end(), '\n', '\r');
    shapes.push_back({"line ends of CR alone, with comments before and inside objects", crLines, 2, 2, true});
    const std::string streams = with_object_streams(objects_pdf(
        {kCatalog, "<< /Type /Pages /Kids [ 3 0 R 4 0 R 5 0 R ] /Count 3 >>", kPage, kPage, kPage}));
    if (!streams.empty())
        shapes.push_back({"cross-reference and object streams", streams, 3, 3, true});
    if (const std::string update = object_stream_update(true); !update.empty())
        shapes.push_back({"an update over object streams", update, 4, 4, true});
    return shapes;
}

std::vector<PageShape> cut_page_shapes()
{
    const std::string imageData = "endstream (";
    std::vector<PageShape> shapes = {
        {"a cut update behind an image stream whose data hold endstream and a parenthesis",
         cut_last_section(three_over_two(
             "<< /Type /Page /Parent 2 0 R" + kBox + " /Resources << /XObject << /Im1 5 0 R >> >> >>",
             {{5, stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(imageData.size()) +
                                    " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 6 0 R",
                                imageData)},
              {6, std::to_string(imageData.size())}},
             "")),
         2, 3, true},
        {"a cut update behind a name /ObjStm in the information dictionary",
         cut_last_section(three_over_two(kPage, {{5, "<< /Producer /ObjStm >>"}}, "/Info 5 0 R")), 2, 3,
         true},
    };
    if (const std::string update = object_stream_update(false); !update.empty())
        shapes.push_back({"a cut update over object streams", update, 3, 4, true});
    return shapes;
}

namespace
{

// What every dictionary of a generated tree carries: a page's box, resources and the contents that
// object 3 holds.
const std::string kDrawn = " /MediaBox [ 0 0 612 792 ] /Resources << >> /Contents 3 0 R";
const std::string kDrawing = "0 0 m 100 100 l S";
const std::string kContents = stream_object("/Length " + std::to_string(kDrawing.size()), kDrawing);

std::string drawn_page(int parent)
{
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R" + kDrawn + " >>";
}

// Object 1 the catalog, 2 `root`, 3 the contents, 4 and 5 two pages under 2, then `more` from 6 on.
std::string tree_file(const std::string& root, const std::vector<std::string>& more = {},
                      const std::string& catalog = kCatalog)
{
    std::vector<std::string> objects = {catalog, root, kContents, drawn_page(2), drawn_page(2)};
    objects.insert(objects.end(), more.begin(), more.end());
    return objects_pdf(objects);
}

// A form of /Kids for object 6: its value ("" for none), and the objects it needs from 7 on.
struct KidsForm {
    const char* what;
    std::string value;
    std::vector<std::string> more;
};

std::vector<KidsForm> kids_forms()
{
    const std::string page = drawn_page(6);
    return {
        {"no /Kids", "", {}},
        {"/Kids null", "null", {}},
        {"/Kids a number", "7", {}},
        {"/Kids naming an object the file lacks", "99 0 R", {}},
        {"/Kids naming an indirect null", "7 0 R", {"null"}},
        {"/Kids naming a number", "7 0 R", {"7"}},
        {"/Kids a dictionary", "<< /Kids [ 4 0 R ] >>", {}},
        {"/Kids []", "[ ]", {}},
        {"/Kids naming an empty array", "7 0 R", {"[ ]"}},
        {"/Kids [ a page ]", "[ 7 0 R ]", {page}},
        {"/Kids naming an array of a page", "7 0 R", {"[ 8 0 R ]", page}},
        {"/Kids [ null 7 ]", "[ null 7 ]", {}},
        {"/Kids [ a page written in it ]", "[ << /Type /Page" + kDrawn + " >> ]", {}},
        // Whole since a kid the file lacks is no page in the text's count either, as in every reader.
        {"/Kids [ an object the file lacks ]", "[ 99 0 R ]", {}},
        {"/Kids [ itself ]", "[ 6 0 R ]", {}},
        {"/Kids [ the root ]", "[ 2 0 R ]", {}},
    };
}

// Object 6 of each type with each form of /Kids, listed between the two pages and after them. A node
// or a page also with a /Count of its own and under a root of /Count 2 and 3, for the tools to tell
// which holds; they read a dictionary of another type or none each their own way.
void add_kinds_of_kid(std::vector<TreeShape>& shapes)
{
    const struct {
        const char* what;
        const char* type;
        bool told;
    } types[] = {{"/Type /Pages", "/Type /Pages ", true},
                 {"/Type /Page", "/Type /Page ", true},
                 {"/Type /Font", "/Type /Font ", false},
                 {"no /Type", "", false}};
    for (const auto& type : types)
        for (const KidsForm& kids : kids_forms())
            for (const char* ownCount : {"", " /Count 1"})
                for (const bool between : {true, false})
                    for (const int rootCount : {2, 3}) {
                        if (!type.told && (*ownCount || rootCount == 2))
                            continue;
                        const std::string six = std::string("<< ") + type.type + "/Parent 2 0 R" + kDrawn +
                                                (kids.value.empty() ? "" : " /Kids " + kids.value) +
                                                ownCount + " >>";
                        std::vector<std::string> more = {six};
                        more.insert(more.end(), kids.more.begin(), kids.more.end());
                        shapes.push_back(
                            {std::string(type.what) + " with " + kids.what +
                                 (*ownCount ? " and /Count 1" : "") + (between ? " between" : " after") +
                                 " two pages, root /Count " + std::to_string(rootCount),
                             tree_file("<< /Type /Pages /Kids [ " +
                                           std::string(between ? "4 0 R 6 0 R 5 0 R" : "4 0 R 5 0 R 6 0 R") +
                                           " ] /Count " + std::to_string(rootCount) + " >>",
                                       more)});
                    }
}

void add_roots(std::vector<TreeShape>& shapes)
{
    const std::string kids = " /Kids [ 4 0 R 5 0 R ]";
    const std::vector<std::pair<const char*, std::string>> roots = {
        {"a root of /Count 2", "<< /Type /Pages" + kids + " /Count 2 >>"},
        {"a root without /Count", "<< /Type /Pages" + kids + " >>"},
        {"a root of /Count 3 over two pages", "<< /Type /Pages" + kids + " /Count 3 >>"},
        {"a root of /Count 1 over two pages", "<< /Type /Pages" + kids + " /Count 1 >>"},
        {"a root of /Count 0 over two pages", "<< /Type /Pages" + kids + " /Count 0 >>"},
        {"a root of /Count 2.0", "<< /Type /Pages" + kids + " /Count 2.0 >>"},
        {"a root whose /Count is a name", "<< /Type /Pages" + kids + " /Count /Two >>"},
        {"a root of neither type", "<<" + kids + " /Count 2 >>"},
        {"a root of /Type /Page", "<< /Type /Page" + kDrawn + " /Count 1 >>"},
        {"a root of /Type /Page without /Count", "<< /Type /Page" + kDrawn + " >>"},
        {"a root whose /Kids is empty", "<< /Type /Pages /Kids [ ] /Count 0 >>"},
        {"a root without /Kids", "<< /Type /Pages /Count 0 >>"},
        {"a root whose /Kids is null", "<< /Type /Pages /Kids null /Count 0 >>"},
        {"a root whose /Kids is a number", "<< /Type /Pages /Kids 4 /Count 0 >>"},
        {"a root of neither type whose /Kids is empty", "<< /Kids [ ] /Count 0 >>"},
        {"a root of neither type without /Kids", "<< /Count 1" + kDrawn + " >>"},
        {"a root that lists itself and a page", "<< /Type /Pages /Kids [ 2 0 R 4 0 R ] /Count 1 >>"},
    };
    for (const auto& [what, root] : roots)
        shapes.push_back({what, tree_file(root)});
    shapes.push_back({"a root whose /Count names an object",
                      tree_file("<< /Type /Pages" + kids + " /Count 6 0 R >>", {"2"})});
    shapes.push_back({"a root whose /Kids names an array",
                      tree_file("<< /Type /Pages /Kids 6 0 R /Count 2 >>", {"[ 4 0 R 5 0 R ]"})});
    shapes.push_back({"a root whose /Kids names an empty array",
                      tree_file("<< /Type /Pages /Kids 6 0 R /Count 0 >>", {"[ ]"})});
    shapes.push_back({"a root written in the catalog",
                      tree_file("<< /Producer (test) >>", {},
                                "<< /Type /Catalog /Pages << /Type /Pages" + kids + " /Count 2 >> >>")});
    shapes.push_back(
        {"a catalog whose /Pages names an object the file lacks",
         tree_file("<< /Type /Pages" + kids + " /Count 2 >>", {}, "<< /Type /Catalog /Pages 9 0 R >>"),
         false});
}

void add_shared_and_loops(std::vector<TreeShape>& shapes)
{
    const std::string node = "<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R 5 0 R ] /Count 2 >>";
    const std::string written = "<< /Type /Page" + kDrawn + " >>";
    const std::vector<std::pair<const char*, std::string>> trees = {
        {"a page listed twice", tree_file("<< /Type /Pages /Kids [ 4 0 R 4 0 R 5 0 R ] /Count 3 >>")},
        {"a page in two nodes", tree_file("<< /Type /Pages /Kids [ 6 0 R 7 0 R ] /Count 2 >>",
                                          {"<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R ] /Count 1 >>",
                                           "<< /Type /Pages /Parent 2 0 R /Kids [ 4 0 R ] /Count 1 >>"})},
        {"a node listed twice", tree_file("<< /Type /Pages /Kids [ 6 0 R 6 0 R ] /Count 4 >>", {node})},
        {"two levels and a page beside them",
         tree_file("<< /Type /Pages /Kids [ 6 0 R 7 0 R ] /Count 3 >>",
                   {"<< /Type /Pages /Parent 2 0 R /Kids [ 8 0 R ] /Count 2 >>", drawn_page(8),
                    "<< /Type /Pages /Parent 6 0 R /Kids [ 4 0 R 5 0 R ] /Count 2 >>"})},
        {"a node that lists the root",
         tree_file("<< /Type /Pages /Kids [ 4 0 R 6 0 R 5 0 R ] /Count 2 >>",
                   {"<< /Type /Pages /Parent 2 0 R /Kids [ 2 0 R ] /Count 0 >>"})},
        {"a node that lists itself and a page",
         tree_file("<< /Type /Pages /Kids [ 4 0 R 6 0 R ] /Count 2 >>",
                   {"<< /Type /Pages /Parent 2 0 R /Kids [ 6 0 R 5 0 R ] /Count 1 >>"})},
        {"two nodes that list each other",
         tree_file("<< /Type /Pages /Kids [ 6 0 R 7 0 R ] /Count 2 >>",
                   {"<< /Type /Pages /Parent 2 0 R /Kids [ 7 0 R 4 0 R ] /Count 1 >>",
                    "<< /Type /Pages /Parent 2 0 R /Kids [ 6 0 R 5 0 R ] /Count 1 >>"})},
        {"a page written in /Kids", tree_file("<< /Type /Pages /Kids [ 4 0 R " + written + " ] /Count 2 >>")},
        {"a node written in /Kids holding a page twice",
         tree_file("<< /Type /Pages /Kids [ << /Type /Pages /Kids [ 5 0 R 5 0 R ] /Count 2 >> 4 0 R ] /Count "
                   "3 >>")},
        {"a kid the file lacks", tree_file("<< /Type /Pages /Kids [ 4 0 R 9 0 R 5 0 R ] /Count 3 >>")},
        {"a kid that is a number",
         tree_file("<< /Type /Pages /Kids [ 4 0 R 6 0 R 5 0 R ] /Count 2 >>", {"12"})},
    };
    // A kid the file lacks is no page of any reader, the text's count among them: every tree is whole.
    for (const auto& [what, pdf] : trees)
        shapes.push_back({what, pdf});
}

// A dictionary that carries its own contents is a page wherever it ends the tree, whatever its /Type
// says and whatever the /Count entries above it say: a root of two kids, page 4 and such a leaf 6, or
// 6 beside a /Type /Page 7 that carries /Kids. The merge of the last round dropped 6 (a /Pages node
// without kids held no page), gave one page for two, and for the last row a blank page: every tool
// draws 6 from its contents.
void add_leaves_with_content(std::vector<TreeShape>& shapes)
{
    const std::string leaf = "<< /Type /Pages /Parent 2 0 R" + kDrawn;
    const std::vector<std::pair<const char*, std::string>> leaves = {
        {"a /Type /Pages leaf with contents and no /Kids", leaf + " >>"},
        {"a /Type /Pages leaf with contents and /Kids null", leaf + " /Kids null >>"},
        {"a /Type /Pages leaf with contents and /Kids 7", leaf + " /Kids 7 >>"},
        {"a /Type /Pages leaf with contents and a /Count 1 of its own", leaf + " /Count 1 >>"},
        {"a leaf of no /Type with contents and /Kids []", "<< /Parent 2 0 R" + kDrawn + " /Kids [ ] >>"},
    };
    for (const auto& [what, six] : leaves)
        for (const int rootCount : {1, 2, 3})
            shapes.push_back({std::string(what) + " beside a page, root /Count " + std::to_string(rootCount),
                              tree_file("<< /Type /Pages /Kids [ 4 0 R 6 0 R ] /Count " +
                                            std::to_string(rootCount) + " >>",
                                        {six})});
    shapes.push_back(
        {"a /Type /Pages leaf with contents beside a /Type /Page that carries /Kids",
         tree_file("<< /Type /Pages /Kids [ 6 0 R 7 0 R ] /Count 2 >>",
                   {leaf + " >>", "<< /Type /Page /Parent 2 0 R" + kDrawn + " /Kids [ 4 0 R ] >>"})});
}

// Dictionaries whose /Type says another thing than what they are to every reader. One typed as another
// kind of object without contents of its own is no page beside three pages with content (the merge
// of the last round gave a blank fourth); a /Type /Page with kids and no contents of its own is a node
// that holds them (the merge gave one blank page and lost both of its kids with their content).
void add_misleading_types(std::vector<TreeShape>& shapes)
{
    const std::string beside = "<< /Type /Pages /Kids [ 4 0 R 6 0 R 5 0 R 7 0 R ] /Count 3 >>";
    for (const char* type : {"/Catalog", "/Font", "/XObject", "/Annot", "/Outlines", "/Action"})
        shapes.push_back(
            {std::string("a /Type ") + type + " dictionary without contents beside three pages",
             tree_file(beside,
                       {std::string("<< /Type ") + type + " /Parent 2 0 R" + kBox + " >>", drawn_page(2)})});
    shapes.push_back({"a root of /Type /Font without contents", tree_file("<< /Type /Font" + kBox + " >>")});
    shapes.push_back(
        {"the catalog listed among three pages",
         tree_file("<< /Type /Pages /Kids [ 4 0 R 1 0 R 5 0 R 6 0 R ] /Count 3 >>", {drawn_page(2)})});
    const std::string pageNode = "<< /Type /Page /Parent 2 0 R" + kBox + " /Resources << >>";
    shapes.push_back({"a /Type /Page without contents whose /Kids lists two pages, under a node of /Count 2",
                      tree_file("<< /Type /Pages /Kids [ 7 0 R ] /Count 2 >>",
                                {pageNode + " /Kids [ 4 0 R 5 0 R ] >>",
                                 "<< /Type /Pages /Parent 2 0 R /Kids [ 6 0 R ] /Count 2 >>"})});
    shapes.push_back({"a /Type /Page without contents whose /Kids lists two pages, beside a page",
                      tree_file("<< /Type /Pages /Kids [ 7 0 R 6 0 R ] /Count 3 >>",
                                {pageNode + " /Kids [ 4 0 R 5 0 R ] /Count 2 >>", drawn_page(2)})});
    shapes.push_back({"a /Type /Page without contents whose /Kids names an array of two pages",
                      tree_file("<< /Type /Pages /Kids [ 6 0 R ] /Count 2 >>",
                                {pageNode + " /Kids 7 0 R >>", "[ 4 0 R 5 0 R ]"})});
    shapes.push_back({"a /Type /Page without contents whose /Kids names an object the file lacks",
                      tree_file("<< /Type /Pages /Kids [ 4 0 R 6 0 R 5 0 R ] /Count 3 >>",
                                {pageNode + " /Kids [ 99 0 R ] >>"})});
    shapes.push_back(
        {"a root of /Type /Page without contents whose /Kids lists two pages",
         tree_file("<< /Type /Page" + kBox + " /Resources << >> /Kids [ 4 0 R 5 0 R ] /Count 2 >>")});
}

// Object 1 the catalog, 2 the root listing `kids`, 3 the contents, 4 and 5 two pages with them, then
// `more` from 6 on.
std::string two_pages_and(const std::string& kids, const std::vector<std::string>& more)
{
    return tree_file("<< /Type /Pages /Kids [ " + kids + " ] /Count 2 >>", more);
}

// Object 2, the pages root, written twice: the copy the cross-reference data name lists pages 4 and 5,
// the other, named nowhere, pages 4, 5 and 6. The named copy comes first when `namedFirst`; `packed` 1
// packs the named copy in object stream 7, 2 the other; the data are a stream (object 8) when
// `xrefStream`, as they must be with `packed`.
std::string root_twice_pdf(bool namedFirst, bool xrefStream, int packed)
{
    const std::string named = "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>";
    const std::string other = "<< /Type /Pages /Kids [ 4 0 R 5 0 R 6 0 R ] /Count 3 >>";
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    const int size = xrefStream ? 9 : 7;
    std::vector<long> at(static_cast<std::size_t>(size), -1);
    auto plain = [&](int number, const std::string& body, bool listed) {
        if (listed)
            at[static_cast<std::size_t>(number)] = static_cast<long>(out.size());
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto copy = [&](bool isNamed) {
        const std::string data = "2 0 " + (isNamed ? named : other);
        if (packed == (isNamed ? 1 : 2))
            plain(7,
                  stream_object("/Type /ObjStm /N 1 /First 4 /Length " + std::to_string(data.size()), data),
                  true);
        else
            plain(2, isNamed ? named : other, isNamed);
    };
    plain(1, kCatalog, true);
    copy(namedFirst);
    plain(3, kContents, true);
    for (int page = 4; page <= 6; ++page)
        plain(page, drawn_page(2), true);
    copy(!namedFirst);
    const std::size_t xref = out.size();
    if (!xrefStream) {
        out += "xref\n0 " + std::to_string(size) + "\n";
        for (int n = 0; n < size; ++n) {
            char line[32];
            if (at[static_cast<std::size_t>(n)] < 0)
                std::snprintf(line, sizeof line, "0000000000 %05d f \n", n == 0 ? 65535 : 0);
            else
                std::snprintf(line, sizeof line, "%010ld 00000 n \n", at[static_cast<std::size_t>(n)]);
            out += line;
        }
        return out + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    }
    at[8] = static_cast<long>(xref);
    std::string data;
    for (int n = 0; n < size; ++n) {
        const bool inStream = n == 2 && packed == 1;
        const long field = inStream ? 7 : std::max(at[static_cast<std::size_t>(n)], 0L);
        data += static_cast<char>(inStream ? 2 : at[static_cast<std::size_t>(n)] < 0 ? 0 : 1);
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>((field >> shift) & 0xFF);
        data += std::string(2, n == 0 ? '\xFF' : '\0');
    }
    plain(8,
          stream_object("/Type /XRef /Size " + std::to_string(size) + " /Root 1 0 R /W [ 1 4 2 ] /Length " +
                            std::to_string(data.size()),
                        data),
          false);
    return out + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

} // namespace

std::string chain_pdf(int nodes)
{
    // 1 the catalog, 2 the contents, 3 ... nodes + 2 the chain, then the page.
    std::vector<std::string> objects = {kCatalog, kContents};
    for (int level = 0; level < nodes; ++level) {
        const int self = level + 3;
        objects.push_back("<< /Type /Pages" +
                          (level > 0 ? " /Parent " + std::to_string(self - 1) + " 0 R" : std::string()) +
                          " /Kids [ " + std::to_string(self + 1) + " 0 R ] /Count 1 >>");
    }
    objects.push_back("<< /Type /Page /Parent " + std::to_string(nodes + 2) +
                      " 0 R /MediaBox [ 0 0 612 792 ] /Resources << >> /Contents 2 0 R >>");
    std::string pdf = objects_pdf(objects);
    // The catalog names the first node of the chain.
    const std::size_t at = pdf.find("/Pages 2 0 R");
    return pdf.replace(at, 12, "/Pages 3 0 R");
}

std::string with_free_entry(const std::string& pdf, int number)
{
    const std::size_t table = pdf.rfind("\nxref\n");
    const std::size_t first = pdf.find('\n', pdf.find('\n', table + 1) + 1) + 1;
    std::string out = pdf;
    out.replace(first + 20 * static_cast<std::size_t>(number), 20, "0000000000 00001 f \n");
    return out;
}

std::vector<PageShape> read_whole_shapes(int chainNodes)
{
    const std::string pages = "4 0 R 5 0 R";
    const std::string two = two_pages_and(pages, {});
    std::vector<PageShape> shapes;
    for (const std::string& tail :
         {std::string("% a note after the end\n"), std::string("%%EOF\n% written again\n%\n"),
          std::string("\r\n") + std::string(64, '\0') + "\n%comment without a line end",
          std::string("% one\r% two\r\n\t% three\n")})
        shapes.push_back({"comments after the last %%EOF: " + std::to_string(tail.size()) + " bytes",
                          two + tail, 2, 2, true});
    // Padding and comments whatever they hold, of any length; qpdf looks for the file's startxref in
    // fewer bytes and behind a comment's, and reads some of them by their objects.
    std::string longTail;
    for (int line = 0; longTail.size() < 2500; ++line)
        longTail += "% a note of the tool that stored the file, line " + std::to_string(line) + "\n";
    const struct {
        const char* what;
        std::string tail;
        bool clean;
    } tails[] = {
        {"a Ctrl-Z", "\x1A", true},
        {"a Ctrl-Z among line ends and NULs", std::string("\r\n\x1A\0\0\n\x1A", 7), true},
        {"comment lines %startxref, %9 and %%EOF", "%startxref\n%9\n%%EOF\n", true},
        {"a comment holding startxref and a number", "% startxref 9\n", false},
        {"a comment holding startxref 0 after other comments", "% one\n%%EOF\n% startxref 0\n", false},
        {"2.5 KB of comment lines", longTail, false},
        {"comment lines and NULs past the window", longTail + std::string(3000, '\0') + longTail + "\x1A",
         false},
    };
    for (const auto& t : tails)
        shapes.push_back({std::string(t.what) + " after the last %%EOF", two + t.tail, 2, 2, t.clean});
    shapes.push_back({"one page under a chain of " + std::to_string(chainNodes) + " nodes",
                      chain_pdf(chainNodes), 1, 1, true});
    shapes.push_back({"a kid that names an object found nowhere in the file",
                      two_pages_and("4 0 R 9 0 R 5 0 R", {}), 2, 2, false});
    // Object 6 stands in the text, a page with contents, but the table lists it as free.
    shapes.push_back({"a kid whose object stands in the text but is free in the table",
                      with_free_entry(two_pages_and("4 0 R 6 0 R 5 0 R", {drawn_page(2)}), 6), 2, 2, false});
    shapes.push_back({"a stream listed among the kids", two_pages_and("4 0 R 3 0 R 5 0 R", {}), 2, 2, false});
    // The pages root written twice, the copy the cross-reference data name the two-page one.
    const struct {
        const char* what;
        bool namedFirst, xrefStream;
        int packed;
    } twice[] = {
        {"a pages root written again after its pages, unnamed", true, false, 0},
        {"a pages root named by the table after an unnamed copy", false, false, 0},
        {"a pages root written again, unnamed by a cross-reference stream", true, true, 0},
        {"a pages root in an object stream, written again plain", true, true, 1},
        {"a pages root written again in an object stream", true, true, 2},
    };
    for (const auto& t : twice)
        shapes.push_back({t.what, root_twice_pdf(t.namedFirst, t.xrefStream, t.packed), 2, 2, true});
    return shapes;
}

std::vector<TreeShape> page_tree_shapes()
{
    std::vector<TreeShape> shapes;
    add_kinds_of_kid(shapes);
    add_roots(shapes);
    add_shared_and_loops(shapes);
    add_leaves_with_content(shapes);
    add_misleading_types(shapes);
    for (PageShape& s : whole_page_shapes())
        shapes.push_back({s.name, std::move(s.pdf), true, false});
    for (PageShape& s : cut_page_shapes())
        shapes.push_back({s.name, std::move(s.pdf), false, false});
    return shapes;
}

} // namespace tsupport
