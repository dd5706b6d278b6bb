// Page editing on a copier's objects, and the named-destination tree of an output file.
#include "PDDict.h"
#include "PDExtraObject.h"
#include "PDFontObject.h"
#include "PDNamedDest.h"
#include "PDOutFile.h"
#include "PDPageCopier.h"
#include "PDValue.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using pdtest::Count;
using pdtest::PdfBuilder;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

// Collects the object number of each element in order, walking GetFirstEl and GetNext, so a
// /Contents or /Kids array can be compared as a plain vector. A null array gives an empty vector,
// so a missing key compares equal to an empty list.
std::vector<int> Refs(const PDValue* array)
{
    std::vector<int> out;
    for (const PDValue* el = array ? array->GetFirstEl() : nullptr; el; el = el->GetNext())
        out.push_back(el->Number());
    return out;
}

// A source whose objects the tests edit in the copier's cache.
struct Fixture {
    TempDir dir;
    PDPageCopier copier;
    // Builds a two-branch tree. Root 2 lists node 3 (pages 4 and 5) and node 20 (pages 6, 7 and
    // 21). Only the root carries /CropBox and /Resources, so pages without their own take these by
    // inheritance.
    Fixture()
    {
        PdfBuilder b;
        b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The root's /Count of 5 is node 3's 2 plus node 20's 3. The prune test checks that these
        // sums stay in step.
        b.Add(2, "<< /Type /Pages /Kids [3 0 R 20 0 R] /Count 5 /CropBox [0 0 50 50] /Resources << /ProcSet "
                 "[/PDF] "
                 ">> >>");
        b.Add(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>");
        b.Add(4, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R /MediaBox [0 0 100.5 200] >>");
        b.Add(5, "<< /Type /Page /Parent 3 0 R /Contents 11 0 R >>");
        b.Add(6, "<< /Type /Page /Parent 20 0 R >>");
        b.Add(7, "<< /Type /Page /Parent 20 0 R /Contents [10 0 R 11 0 R] /Resources 8 0 R >>");
        b.Add(8, "<< /Font 9 0 R /XObject << /Old 10 0 R >> >>");
        b.Add(9, "<< /F1 12 0 R >>");
        b.AddStream(10, "<< >>", "0 g");
        b.Add(11, "[10 0 R]");
        b.Add(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.Add(20, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R 21 0 R] /Count 3 >>");
        b.Add(21, "<< /Type /Page /Parent 20 0 R >>");
        std::string path = dir.file("src.pdf");
        EXPECT_TRUE(write_file(path, b.Build(1)));
        // Every test below depends on this open, because Obj reads objects only from the copier's
        // cache of this file.
        EXPECT_EQ(copier.Open(path.c_str()), 1);
    }
    // Hands out the copier's cached object, so an edit made through one call is seen through a
    // later call for the same number. The tests rely on this when they read an edited object back,
    // as with object 11 after page 5's edit.
    PDFontObject* Obj(int n) { return copier.GetObj(n); }
};

TEST(PageEdit, AddContents)
{
    Fixture f;
    PDFontObject* page = f.Obj(4);
    ASSERT_NE(page, nullptr);
    // Page 4's single /Contents reference becomes an array. A first argument of 1 appends, giving
    // [10 1000007]. The 0 below puts the new stream first.
    page->AddContents(1, 1000007);
    EXPECT_EQ(Refs(page->m_value->GetVal(eKeyContents)), (std::vector<int>{10, 1000007}));
    page->AddContents(0, 1000009);
    EXPECT_EQ(Refs(page->m_value->GetVal(eKeyContents)), (std::vector<int>{1000009, 10, 1000007}));
    // /Contents naming an array object: the object's array grows, the page keeps its reference.
    PDFontObject* second = f.Obj(5);
    second->AddContents(1, 1000011);
    EXPECT_TRUE(second->m_value->GetVal(eKeyContents)->IsRef());
    EXPECT_EQ(Refs(f.Obj(11)->m_value), (std::vector<int>{10, 1000011}));
    // Page 6 has no /Contents, so the edit creates a one-element array.
    PDFontObject* bare = f.Obj(6);
    bare->AddContents(1, 1000013);
    EXPECT_EQ(Refs(bare->m_value->GetVal(eKeyContents)), std::vector<int>{1000013});
}

TEST(PageEdit, AddResourceWhereThePageFindsIt)
{
    Fixture f;
    PDFontObject* page = f.Obj(4);
    // The test sets the page's parent link by hand before editing. Neither page 4 nor node 3 has
    // /Resources, so the entries must land in the root's dictionary.
    page->m_parentLink = f.Obj(3);
    // Inherited from the root: the root's dictionary gains the entries, once.
    page->AddResource(eKeyFont, "/FHdr", 1000020);
    // ProcSet entries are names in an array and take id 0. The root starts with [/PDF], so after
    // the repeated /Text the array holds 2 entries, not 3.
    page->AddResource(eKeyProcSet, "/Text", 0);
    page->AddResource(eKeyProcSet, "/Text", 0);
    PDValue* rootRes = f.Obj(2)->m_value->GetVal(eKeyResources);
    EXPECT_EQ(rootRes->GetVal(eKeyFont)->GetDict()->Find("/FHdr")->Number(), 1000020);
    EXPECT_EQ(rootRes->GetVal(eKeyProcSet)->Number(), 2);
    PDFontObject* other = f.Obj(5);
    // The same name asked for again with another id leaves the first entry as it was: /FHdr still
    // refers to 1000020.
    other->AddResource(eKeyFont, "/FHdr", 1000099);
    EXPECT_EQ(rootRes->GetVal(eKeyFont)->GetDict()->Find("/FHdr")->Number(), 1000020);

    // A shared resources object whose /Font is a reference: that object is edited and held back.
    PDFontObject* p7 = f.Obj(7);
    // Page 7's /Resources is the reference 8, and its /Font is the reference 9. The new font entry
    // is written into object 9, not copied into the page.
    p7->AddResource(eKeyFont, "/FHdr", 1000030);
    EXPECT_EQ(f.Obj(9)->m_value->GetDict()->Find("/FHdr")->Number(), 1000030);
    p7->AddResource(eKeyXObject, "/Xqx", 1000031);
    EXPECT_EQ(f.Obj(8)->m_value->GetVal(eKeyXObject)->GetDict()->Find("/Xqx")->Number(), 1000031);
    // Three calls share one capture: an /XObject entry with id 0, a /Text procset with id 0, and
    // /ImageB with nonzero id 5. The two checked messages come from the refused calls, and only
    // /Text reaches object 8's new procset array, hence its count of 1.
    testing::internal::CaptureStderr();
    p7->AddResource(eKeyXObject, "/Bad", 0);
    p7->AddResource(eKeyProcSet, "/Text", 0);
    p7->AddResource(eKeyProcSet, "/ImageB", 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dictionary expected for /Resources\n"), std::string::npos);
    EXPECT_NE(err.find("AddResource: null id expected for array type resource entry\n"), std::string::npos);
    PDValue* procs = f.Obj(8)->m_value->GetVal(eKeyProcSet);
    ASSERT_NE(procs, nullptr);
    EXPECT_EQ(procs->Number(), 1);
    EXPECT_TRUE(procs->GetFirstEl()->Text().Equals("/Text"));
}

TEST(PageEdit, MediaBoxAndCounts)
{
    Fixture f;
    float box[4] = {0, 0, 0, 0};
    PDFontObject* page = f.Obj(4);
    page->m_parentLink = f.Obj(3);
    // Page 4 has its own /MediaBox, so its width and height are read as written, 100.5 by 200.
    page->GetMediaBox(box);
    EXPECT_FLOAT_EQ(box[2], 100.5f);
    EXPECT_FLOAT_EQ(box[3], 200);
    float inherited[4] = {0, 0, 0, 0};
    PDFontObject* p5 = f.Obj(5);
    p5->GetMediaBox(inherited); // follows /Parent through the cache up to the root's /CropBox
    EXPECT_FLOAT_EQ(inherited[2], 50);
    EXPECT_EQ(f.Obj(3)->GetCount()->Number(), 2);
}

TEST(PageEdit, PruneCorrectsEveryCountAbove)
{
    Fixture f;
    PDFontObject* root = f.Obj(2);
    PDFontObject* node = f.Obj(3);
    node->m_parentLink = root;
    // Removing kid 5, which holds 1 page, lowers node 3's /Count from 2 to 1 and the root's from 5
    // to 4.
    node->Prune(5, 1);
    EXPECT_EQ(node->GetCount()->Number(), 1);
    EXPECT_EQ(root->GetCount()->Number(), 4);
    EXPECT_EQ(Refs(node->m_value->GetVal(eKeyKids)), std::vector<int>{4});
    // Removing the last page leaves node 3 with 0 pages. The root then drops node 3 from its /Kids
    // and keeps only node 20, with /Count 3.
    node->Prune(4, 1);
    EXPECT_EQ(node->GetCount()->Number(), 0);
    EXPECT_EQ(root->GetCount()->Number(), 3);
    EXPECT_EQ(Refs(root->m_value->GetVal(eKeyKids)), std::vector<int>{20});
    testing::internal::CaptureStderr();
    PDFontObject* other = f.Obj(20);
    other->m_parentLink = nullptr;
    // Taking 3 from node 20's /Count of 3 would empty it. With no parent link the node stands as
    // the top of the tree, and the only effect checked is the message.
    other->Prune(6, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "top /Pages to be removed\n");
}

// An output with `names` named destinations on its pages; gives the file.
std::string WithDestinations(const std::vector<std::string>& names, std::string& path, const TempDir& dir)
{
    // The output path is returned through the reference; the file's text is the return value.
    path = dir.file("dests.pdf");
    PDOutFile out;
    EXPECT_EQ(out.Create(path.c_str()), 1);
    // Three pages, each written as its own object. AddPageRef supplies the leaf that the page
    // names as its /Parent.
    for (int i = 0; i < 3; ++i) {
        int32_t page = out.NewId();
        int32_t leaf = out.AddPageRef(page);
        out.BeginObject(page, 0);
        out.WriteToken("<< /Type /Page /Parent");
        out.WriteRef(leaf, 0);
        out.WriteToken("/MediaBox [0 0 100 100] >>");
        out.EndObject();
    }
    for (size_t i = 0; i < names.size(); ++i)
        out.AddNamedDest(names[i].c_str(), static_cast<int32_t>(i % 3));
    EXPECT_EQ(out.Close(), 1);
    return read_file(path);
}

// Gives n names from d(n-1) down to d000, in descending order, so the writer must sort them. The
// zero-padding makes byte order match numeric order, which the /Limits checks below depend on.
std::vector<std::string> Names(int n)
{
    std::vector<std::string> v;
    for (int i = n - 1; i >= 0; --i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "d%03d", i);
        v.push_back(buf);
    }
    return v;
}

// The cases expect up to 40 names in one node. Beyond that, names go to leaves whose sizes differ
// by at most one, with the larger leaves last: 59 names give 29 and 30, and 60 give three leaves
// of 20.
TEST(NamedDests, TreeShapes)
{
    struct {
        int names;
        std::vector<size_t> leaves; // names per leaf; empty: one node holds them all
    } cases[] = {{1, {}}, {40, {}}, {41, {20, 21}}, {42, {21, 21}}, {60, {20, 20, 20}}, {59, {29, 30}}};
    for (auto& c : cases) {
        TempDir dir;
        std::string path;
        std::string text = WithDestinations(Names(c.names), path, dir);
        std::string msg;
        EXPECT_EQ(pdtest::QpdfCheck(path, &msg), 0) << c.names << msg;
        EXPECT_NE(text.find("/Names << /Dests "), std::string::npos);
        // Each name yields one destination array ending "/XYZ null null null ]", so the count
        // equals the number of names.
        EXPECT_EQ(Count(text, "/XYZ null null null ] >>"), static_cast<size_t>(c.names));
        // A single node carries its own /Limits. With leaves, each leaf has one and the root,
        // found once by "<< /Kids [", has none.
        EXPECT_EQ(Count(text, "/Limits"), c.leaves.empty() ? 1u : c.leaves.size()) << c.names;
        if (!c.leaves.empty()) {
            EXPECT_EQ(Count(text, "<< /Kids ["), 1u);
            // Walks each /Limits in file order while first counts the names already placed. For 41
            // names this expects (d000) (d019), then (d020) (d040).
            size_t pos = 0, first = 0;
            for (size_t leaf : c.leaves) {
                pos = text.find("/Limits", pos + 1);
                char lim[64];
                std::snprintf(lim, sizeof lim, "/Limits [ (d%03zu) (d%03zu) ]", first, first + leaf - 1);
                EXPECT_EQ(text.compare(pos, std::strlen(lim), lim), 0)
                    << c.names << " " << text.substr(pos, 40);
                first += leaf;
            }
        }
        // A reader finds every name through the tree.
        auto r = tsupport::run_command({"pdfinfo", "-dests", path});
        EXPECT_EQ(r.exitStatus, 0);
        for (const std::string& n : Names(c.names))
            EXPECT_NE(r.out.find("\"" + n + "\""), std::string::npos) << n << r.out;
    }
}

TEST(NamedDests, SortOrder)
{
    // "ab" sorts before "abc", so a prefix comes first. "b" sorts before the byte 0xE9, so bytes
    // compare as unsigned values.
    PDNamedDest a("ab", 0), b("abc", 0), c("b", 0), d("\xE9", 0);
    EXPECT_LT(PDCompareDestNames(&a, &b), 0);
    EXPECT_LT(PDCompareDestNames(&b, &c), 0);
    EXPECT_LT(PDCompareDestNames(&c, &d), 0);
    EXPECT_EQ(PDCompareDestNames(&a, &a), 0);
}

// An extra object that writes one dictionary under a fresh number when the file is finished.
class Marker : public PDExtraObject
{
  public:
    // The flag lets the test see, after Close, that the output has destroyed the object it was
    // given.
    explicit Marker(bool* destroyed) : m_destroyed(destroyed) {}
    ~Marker() override { *m_destroyed = true; }
    void Write(PDFile& file) override
    {
        // NewId gives a fresh object number. The dictionary is written only if BeginObject accepts
        // the object.
        if (file.BeginObject(file.NewId(), 0)) {
            file.WriteToken("<< /Marker true >>");
            file.EndObject();
        }
    }
    bool* m_destroyed;
};

TEST(OutFile, ExtraObjectsBeforeThePageTree)
{
    TempDir dir;
    std::string path = dir.file("extra.pdf");
    bool destroyed = false;
    {
        PDOutFile out;
        ASSERT_EQ(out.Create(path.c_str()), 1);
        // The raw pointer passes to the output; destroyed turns true before out leaves scope, so
        // Close itself deletes it.
        out.AddExtraObject(new Marker(&destroyed));
        ASSERT_EQ(out.Close(), 1);
        EXPECT_TRUE(destroyed);
    }
    std::string text = read_file(path);
    // The extra object is written before the page tree. With no named destinations, no /Names
    // entry is written.
    EXPECT_LT(text.find("<< /Marker true >>"), text.find("/Type /Pages"));
    EXPECT_EQ(text.find("/Names"), std::string::npos);
    EXPECT_EQ(pdtest::QpdfCheck(path), 0);
}

} // namespace
