// The reader's limits grow with the file: a small file that asks for much more than its bytes could
// hold is refused at once, and the same shape in a file large enough to hold it, as a real document
// of that size could, is read whole.
#include "PDFile.h"
#include "PDLimits.h"
#include "marqel32_reader.h"
#include "pdtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using pdtest::PdfBuilder;
using tsupport::TempDir;
using tsupport::write_file;

std::string Repeat(const std::string& piece, int times)
{
    // Concatenates times copies of piece, reserving the full length first: Repeat("0 ", 3) gives
    // "0 0 0 ".
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A file of plain objects and objects inside Flate object streams, listed by an uncompressed
// cross-reference stream; pad: bytes of comment after the header.
class StreamedPdf
{
  public:
    // Plain objects are kept by number, so a later Add with the same number replaces the body.
    void Add(int number, const std::string& body) { plain_[number] = body; }
    // The object goes into object stream `stream`; tail: what that stream's data end with.
    void AddCompressed(int stream, int number, const std::string& body)
    {
        // Members keep the order they were added in, and that order is each one's index within its
        // stream.
        members_[stream].push_back({number, body});
    }
    // The tail is compressed with the stream's data after the member bodies, so it enlarges what
    // the stream decodes to without adding objects.
    void SetTail(int stream, const std::string& tail) { tails_[stream] = tail; }
    // An entry of object stream `stream` that stands where its first object does.
    void AddAlias(int stream, int number) { aliases_[stream].push_back(number); }

    std::string Build(size_t pad) const
    {
        // Starts from the plain objects; each object stream then takes its own number in the same
        // map, replacing any plain object of that number.
        std::map<int, std::string> objects = plain_;
        std::map<int, std::pair<int, int>> compressed; // number -> stream, index
        for (const auto& [stream, members] : members_) {
            std::string header, body;
            for (size_t i = 0; i < members.size(); ++i) {
                // The header lists number and offset pairs, offsets counted from the start of the
                // bodies, which /First marks: members {10, "A"} and {11, "BB"} give the header "10
                // 0 11 2 " and the bodies "A\nBB\n".
                header += std::to_string(members[i].first) + " " + std::to_string(body.size()) + " ";
                body += members[i].second + "\n";
                compressed[members[i].first] = {stream, static_cast<int>(i)};
            }
            // Aliases follow the members with offset 0, so each one parses the bytes of the
            // stream's first object, and they take the next indexes; /N counts members and aliases
            // together.
            int index = static_cast<int>(members.size());
            if (const auto a = aliases_.find(stream); a != aliases_.end())
                for (int number : a->second) {
                    header += std::to_string(number) + " 0 ";
                    compressed[number] = {stream, index++};
                }
            const auto tail = tails_.find(stream);
            // Header, bodies and tail are deflated at level 9 as one stream.
            const std::string data =
                pdtest::Deflate(header + body + (tail == tails_.end() ? "" : tail->second), 9);
            objects[stream] = "<< /Type /ObjStm /N " + std::to_string(index) + " /First " +
                              std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
                              std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
        }
        // The pad becomes pad / 100 comment lines of exactly 100 bytes each, so 204800 gives 2048
        // lines and a pad under 100 adds none.
        std::string out =
            "%PDF-1.5\n" + Repeat("%" + std::string(98, 'p') + "\n", static_cast<int>(pad / 100));
        std::map<int, size_t> offsets;
        // Objects are written in increasing number, and each offset is taken before its header
        // line, which is where type 1 rows point.
        for (const auto& [n, body] : objects) {
            offsets[n] = out.size();
            out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
        }
        // The cross-reference stream takes the number one past the highest plain or compressed
        // number; the map must hold at least one object, since rbegin is read.
        const int xref =
            std::max(objects.rbegin()->first, compressed.empty() ? 0 : compressed.rbegin()->first) + 1;
        offsets[xref] = out.size();
        std::string rows;
        // One row per number from 0 through the stream's own: compressed objects as type 2 with
        // stream and index, written objects as type 1 with their offset, all others free, object 0
        // with generation 65535; a number that is both compressed and written is listed as
        // compressed.
        for (int n = 0; n <= xref; ++n) {
            if (const auto c = compressed.find(n); c != compressed.end())
                rows += pdtest::XrefRow(2, c->second.first, c->second.second);
            else if (const auto o = offsets.find(n); o != offsets.end())
                rows += pdtest::XrefRow(1, static_cast<long>(o->second), 0);
            else
                rows += pdtest::XrefRow(0, 0, n == 0 ? 65535 : 0);
        }
        // The stream has no filter, /W [1 4 2] sizes its rows, /Size is one past its own number,
        // and startxref names its offset.
        out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
               " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
               "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[xref]) + "\n%%EOF\n";
        return out;
    }

  private:
    std::map<int, std::string> plain_;
    // Members by stream number in index order; tails and aliases are keyed by stream number the
    // same way.
    std::map<int, std::vector<std::pair<int, std::string>>> members_;
    std::map<int, std::string> tails_;
    std::map<int, std::vector<int>> aliases_;
};

// Merged whole into a new file: the merge's result.
int Merged(const TempDir& dir, const std::string& source)
{
    pdtest::Library& lib = pdtest::Lib();
    const std::string out = dir.file("out.pdf");
    // -100 stands for a library that did not load or a New that failed, set apart from the merge's
    // own results; Release runs whatever Merge returns, and its result is not checked.
    PDocHandle h = lib.ok() ? lib.New(0, 0, out.c_str()) : 0;
    if (!h)
        return -100;
    const int merged = lib.Merge(h, source.c_str(), 1, -1);
    lib.Release(h);
    return merged;
}

// Taken as the logo of a new file: the logo's result.
int Logo(const TempDir& dir, const std::string& source)
{
    pdtest::Library& lib = pdtest::Lib();
    const std::string out = dir.file("out.pdf");
    PDocHandle h = lib.ok() ? lib.New(0, 0, out.c_str()) : 0;
    if (!h)
        return -100;
    const int logo = lib.Logo(h, source.c_str(), 0);
    lib.Release(h);
    return logo;
}

// The pages the file reader's own walk finds, or -1 when it refuses the tree.
int ReaderPages(const TempDir&, const std::string& source)
{
    // The unused TempDir lets it share the signature of Merged and Logo, so a case can hold any of
    // the three; it returns -100 when Open does not return 1.
    PDFile file;
    if (file.Open(source.c_str(), 0) != 1)
        return -100;
    return file.ReadPageTree() == 1 ? file.PageCount() : -1;
}

std::string Catalog()
{
    // Every file in these tests keeps its page tree root at object 2.
    return "<< /Type /Catalog /Pages 2 0 R >>";
}

TEST(Limits, GrowWithTheFile)
{
    // file builds the bytes for a given pad; read must give refused on the unpadded file and
    // accepted on the padded one; says must show on stderr for the refusal and never for the
    // padded file.
    struct Case {
        const char* name;
        std::function<std::string(size_t pad)> file;
        size_t pad; // what makes the file large enough
        std::function<int(const TempDir&, const std::string&)> read;
        int refused, accepted;
        const char* says; // what the refusal of the small file says
    };
    // Left unclosed so each case adds its /Contents and the closing >>.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> ";
    const Case cases[] = {
        {"a logo whose content decodes to megabytes",
         [&](size_t pad) {
             PdfBuilder b;
             b.Add(1, Catalog());
             b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.Add(3, page + "/Contents 4 0 R >>");
             b.AddStream(4, "<< /Filter /FlateDecode >>", pdtest::DeflatedZeros(4));
             // Root 1 and a /Size of 0, which the next test's cases use to mean the objects' own
             // count, then the pad.
             return b.Build(1, 0, pad);
         },
         200 << 10, Logo, 0, 1, "decoded stream exceeds"},
        {"a logo whose page draws a form that decodes to megabytes",
         [&](size_t pad) {
             PdfBuilder b;
             b.Add(1, Catalog());
             b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm0 5 "
                      "0 R >> >> /Contents 4 0 R >>");
             // The page's content only draws Fm0, so the large decoded data sits in the form,
             // reached through the page's resources.
             b.AddStream(4, "<< >>", "/Fm0 Do");
             b.AddStream(5, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Filter /FlateDecode >>",
                         pdtest::DeflatedZeros(3));
             return b.Build(1, 0, pad);
         },
         200 << 10, Logo, 0, 1, "decoded stream exceeds"},
        {"a page listed thousands of times",
         [&](size_t pad) {
             PdfBuilder b;
             b.Add(1, Catalog());
             // Kids names page 3 two thousand times, and /Count agrees with that.
             b.Add(2, "<< /Type /Pages /Kids [" + Repeat("3 0 R ", 2000) + "] /Count 2000 >>");
             b.Add(3, page + "/Contents 4 0 R /Pad [" + Repeat("0 ", 200) + "] >>");
             b.AddStream(4, "<< >>", "0 0 m 99 99 l S");
             return b.Build(1, 0, pad);
         },
         200 << 10, Merged, 0, 1, "page tree repeats pages and nodes beyond"},
        {"pages that ask for six object streams in turn, more than are kept decoded",
         [&](size_t pad) {
             StreamedPdf p;
             p.Add(1, Catalog());
             std::string kids;
             for (int i = 0; i < 30; ++i) {
                 // Page 10 + i goes into stream 40 + i % 6, so consecutive pages cycle through all
                 // six streams and each stream is asked for again every six pages.
                 p.AddCompressed(40 + i % 6, 10 + i, page + "/Contents 4 0 R >>");
                 kids += std::to_string(10 + i) + " 0 R ";
             }
             for (int s = 40; s < 46; ++s)
                 p.SetTail(s, std::string(600000, ' '));
             p.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count 30 >>");
             // The content stays plain; "0 0 m 99 99 l S" is exactly the 15 bytes /Length gives.
             p.Add(4, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
             return p.Build(pad);
         },
         1 << 20, Merged, 0, 1, "decode to more than"},
        {"an object of 300,000 values in an object stream",
         [&](size_t pad) {
             StreamedPdf p;
             p.Add(1, Catalog());
             p.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             p.Add(3, page + "/Contents 4 0 R /Extra 5 0 R >>");
             p.Add(4, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
             // Object 5, reached from the page's /Extra, is a single array of 300000 zeros inside
             // stream 6.
             p.AddCompressed(6, 5, "[" + Repeat("0 ", 300000) + "]");
             return p.Build(pad);
         },
         100 << 10, Merged, 0, 1, "make more than"},
        {"200 objects that stand at one number of 100,000 digits",
         [&](size_t pad) {
             StreamedPdf p;
             p.Add(1, Catalog());
             p.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             std::string extra;
             for (int i = 0; i < 200; ++i)
                 extra += std::to_string(10 + i) + " 0 R ";
             p.Add(3, page + "/Contents 4 0 R /Extra [" + extra + "] >>");
             p.Add(4, "<< /Length 15 >>\nstream\n0 0 m 99 99 l S\nendstream");
             // Object 10 is one number of 100000 digits, and aliases 11 to 209 all parse those
             // same bytes, so the page's 200 references make 200 * 100000 = 20 million digits from
             // one stored copy.
             p.AddCompressed(300, 10, std::string(100000, '5'));
             for (int i = 1; i < 200; ++i)
                 p.AddAlias(300, 10 + i);
             return p.Build(pad);
         },
         700 << 10, Merged, 0, 1, "make more than"},
        {"a tree of nodes as small as they come that doubles to 32768 pages",
         [&](size_t pad) {
             PdfBuilder b;
             b.Add(1, Catalog());
             // Objects 2 to 16 are levels 0 to 14, each listing the next level twice and the last
             // listing page 20 twice; fifteen doublings reach 2^15 = 32768 leaves, which the
             // root's /Count states.
             for (int level = 0; level < 15; ++level) {
                 const std::string kid = std::to_string(level == 14 ? 20 : 3 + level) + " 0 R ";
                 b.Add(2 + level, (level == 0 ? "<< /Count 32768 /Kids [" : "<</Kids[") + kid + kid + "]>>");
             }
             b.Add(20, "<< /Type /Page >>");
             return b.Build(1, 0, pad);
         },
         300 << 10, ReaderPages, -1, 32768, "page tree has more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string small = dir.file("small.pdf"), large = dir.file("large.pdf");
        // The same shape is written unpadded and padded by the case's pad.
        ASSERT_TRUE(write_file(small, c.file(0)));
        ASSERT_TRUE(write_file(large, c.file(c.pad)));
        // stderr is captured around each read, so each message is checked against its own file.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.read(dir, small), c.refused);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        testing::internal::CaptureStderr();
        const int got = c.read(dir, large);
        const std::string errLarge = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.accepted) << errLarge;
        // The padded file must reach the accepted result without the refusal message.
        EXPECT_EQ(errLarge.find(c.says), std::string::npos) << errLarge;
    }
}

// A small file whose root claims two billion pages, or its trailer a million objects, is read within an
// address space of 1 GB more than the process takes: the page lists are reserved no larger than the
// file, and every reader gives the pages the tree holds.
TEST(Limits, ADeclaredCountReservesNoMoreThanTheFile)
{
    struct Case {
        const char* name;
        std::string count; // the root's /Count
        int size;          // the trailer's /Size; 0: the objects'
    };
    const Case cases[] = {
        {"two billion pages", "2000000000", 0},
        {"the largest count", "2147483647", 0},
        {"a count in an object of its own", "9 0 R", 0},
        {"two billion pages among a million objects", "2000000000", 999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.Add(1, Catalog());
        // The root lists two pages, whatever /Count claims.
        b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + c.count + " >>");
        b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        b.Add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        // Only the "9 0 R" case reaches object 9; in the others it is unreferenced.
        b.Add(9, "2000000000");
        TempDir dir;
        const std::string source = dir.file("in.pdf"), err = dir.file("stderr.txt");
        const std::string bytes = b.Build(1, c.size);
        // Under 1000 bytes, so any reservation sized by the declared counts instead of by the file
        // would dwarf the file.
        ASSERT_LT(bytes.size(), 1000u);
        ASSERT_TRUE(write_file(source, bytes));
        // The address-space limit is set in a forked child, so it binds only the readers under
        // test; the child's stderr goes to a file that the parent prints on failure.
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            if (!pdtest::LimitAddressSpace(1L << 30))
                _exit(99);
            // One bit per reader: 1 for the file reader's walk, 2 for read_document, 4 for the
            // merge; every reader runs even after an earlier one fails.
            int failed = 0;
            if (ReaderPages(dir, source) != 2)
                failed |= 1;
            const marqel32::Reading reading = marqel32::read_document(source);
            if (reading.whole != 2 || reading.declared != 2 || !reading.lastRevisionComplete)
                failed |= 2;
            if (Merged(dir, source) != 1)
                failed |= 4;
            // _exit ends the child without running atexit handlers or destructors, leaving the
            // test framework's state to the parent.
            _exit(failed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child ended by a signal fails here with its raw status and its stderr.
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << tsupport::read_file(err);
        const int failed = WEXITSTATUS(status);
        EXPECT_EQ(failed & 1, 0) << "the file reader\n" << tsupport::read_file(err);
        EXPECT_EQ(failed & 2, 0) << "the reading in place\n" << tsupport::read_file(err);
        EXPECT_EQ(failed & 4, 0) << "the merge\n" << tsupport::read_file(err);
        // The child's merge wrote out.pdf into the same directory, and it must hold the two real
        // pages.
        EXPECT_EQ(pdtest::QpdfPages(dir.file("out.pdf")), 2);
    }
}

// What a limit gives a file: the floor for the smallest, then a share of each byte, never above the
// fixed limit a large document keeps.
TEST(Limits, FloorShareAndCeiling)
{
    // The decoded limit has a 1 MiB floor for empty and negative sizes and adds 16 bytes per file
    // byte: 1000 bytes give 1048576 + 16000 = 1064576.
    EXPECT_EQ(PDDecodedLimit(0), 1 << 20);
    EXPECT_EQ(PDDecodedLimit(-5), 1 << 20);
    EXPECT_EQ(PDDecodedLimit(1000), (1 << 20) + 16 * 1000);
    // Large inputs stop at the fixed ceilings.
    EXPECT_EQ(PDDecodedLimit(1L << 30), kMaxDecodedBytes);
    EXPECT_EQ(PDRepeatOutputLimit(1L << 30), kMaxRepeatOutput);
    EXPECT_EQ(PDPageTreeVisitLimit(kMaxFileSize), kMaxPageTreeVisits);
    // Object streams may decode to more than 64 times the largest file.
    EXPECT_GT(PDObjStmDecodedLimit(kMaxFileSize), 64 * static_cast<int64_t>(kMaxFileSize));
    // Stream-end candidates start at 16384 and add one per byte: 65536 bytes give 81920.
    EXPECT_EQ(PDStreamEndCandidateLimit(0), 16384);
    EXPECT_EQ(PDStreamEndCandidateLimit(65536), 16384 + 65536);
    EXPECT_EQ(PDStreamEndCandidateLimit(kMaxFileSize), kMaxStreamEndCandidates);
    // The reached limit has a 4 MiB floor and a ceiling of four times the decoded ceiling.
    EXPECT_EQ(PDReachedDecodedLimit(0), 4 << 20);
    EXPECT_EQ(PDReachedDecodedLimit(kMaxFileSize), 4 * kMaxDecodedBytes);
}

} // namespace
