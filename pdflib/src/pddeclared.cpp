// The page tree of a PDF text followed through the objects its text holds, by the rule every reader of
// the library follows.
#include "PDDeclaredPages.h"

#include "PDDict.h"
#include "PDFile.h"
#include "PDLimits.h"
#include "PDPageRule.h"
#include "PDTextIndex.h"
#include "PDTextSource.h"
#include "PDValue.h"
#include "marqel32_reader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

constexpr std::size_t npos = std::string_view::npos;
// The one depth limit of every walk of the library: nodes this many levels down are refused.
constexpr std::size_t kMaxDepth = kMaxPageTreeDepth;
// Beyond this many leaves the count is as good as infinite: no document of ours has that many pages.
constexpr long kMaxLeaves = 10000000;
// Kids followed by one count. A node is walked once however often it is listed, so only nodes whose
// kids lead back above them are walked again; a tree whose loops take more steps than this is refused.
// A small text gets a floor and a few steps a byte: a listing takes a few bytes of it.
constexpr long kMaxSteps = 4000000;
constexpr long kStepsFloor = 65536;
constexpr long kStepsPerByte = 4;

class PageTree
{
  public:
    PageTree(PDTextIndex& objects, std::size_t textBytes, const PDFile* table)
        : index(objects), inUse(table),
          maxSteps(PDGrowingLimit(kStepsFloor, kStepsPerByte, static_cast<int64_t>(textBytes), kMaxSteps))
    {
    }

    long count()
    {
        if (!index.Root())
            return -1;
        const auto catalog = index.Read(*index.Root());
        const PDValue* pages = catalog ? catalog->GetVal(eKeyPages) : nullptr;
        int32_t top = 0;
        if (pages && pages->IsDict() && !pages->HasStream()) {
            // A root written in the catalog itself.
            top = direct(*pages);
        } else if (pages && pages->IsRef() && index.Holds(pages->Number())) {
            top = pages->Number();
        } else {
            return -1;
        }
        const auto counted = walk(top, 0);
        if (steps > maxSteps)
            return kMaxLeaves + 1;
        return counted ? counted->pages : -1;
    }

  private:
    // A kid: an object number, a dictionary written in a /Kids array (below 0), or one the file lacks or
    // its cross-reference data list as free.
    static constexpr int32_t kMissing = 0;

    struct Node {
        std::vector<int32_t> kids;
        bool onPath = false;   // a node above the one being walked
        std::size_t depth = 0; // its depth while on the path
        bool counted = false;  // its count holds wherever it is listed
        long pages = 0;
        std::size_t height = 0; // levels of nodes from it down
    };

    // What a walk below a node found.
    struct Count {
        long pages = 0;
        std::size_t height = 0;
        std::size_t loop = npos; // the least depth a kid led back to
    };

    PDTextIndex& index;
    const PDFile* inUse; // what lists objects in use; null when every number is
    static constexpr uint8_t kPage = 1, kNone = 2;
    std::vector<uint8_t> pages; // by object number: how an object read as no node counts
    std::unordered_map<int32_t, Node> nodes;
    std::vector<std::unique_ptr<PDValue>> directs; // dictionaries written in /Kids arrays
    long steps = 0;
    const long maxSteps;

    int32_t direct(const PDValue& dict)
    {
        directs.push_back(std::unique_ptr<PDValue>(PDValue::Copy(&dict)));
        return -static_cast<int32_t>(directs.size());
    }

    // How an object read before as no node counts: kPage or kNone, 0 when it was not read so.
    uint8_t known(int32_t id) const
    {
        return id > 0 && static_cast<std::size_t>(id) < pages.size() ? pages[static_cast<std::size_t>(id)]
                                                                     : 0;
    }

    enum class Kind { node, page, none };

    // Whether a kid of that number is an object of the file: the text holds it and no cross-reference
    // data say it is free.
    bool exists(int32_t id) const
    {
        if (!index.Holds(id))
            return false;
        return !inUse || inUse->Listed(id);
    }

    // What kid `id` is, by the rule the library follows; a node's kids are noted. A kid the text holds
    // that is no dictionary (a stream among them) is neither, as the library skips it; one it cannot
    // read is a page.
    Kind read(int32_t id)
    {
        std::unique_ptr<PDValue> own;
        const PDValue* v = nullptr;
        if (id < 0) {
            v = directs[static_cast<std::size_t>(-id - 1)].get();
        } else if (index.IsStream(id)) {
            return Kind::none;
        } else {
            own = index.Read(id);
            v = own.get();
        }
        if (!v)
            return Kind::page;
        if (!v->IsDict() || v->HasStream())
            return Kind::none;
        const PDValue* kids = v->GetVal(eKeyKids);
        std::unique_ptr<PDValue> named;
        if (kids && kids->IsRef() && kids->Number() != id && exists(kids->Number())) {
            named = index.Read(kids->Number());
            if (named)
                kids = named.get();
        }
        switch (PDPageTreeKind(*v, kids)) {
        case PDTreeKind::ePage:
            return Kind::page;
        case PDTreeKind::eNone:
            return Kind::none;
        case PDTreeKind::eNode:
            break;
        }
        Node& n = nodes[id];
        std::vector<PDFile::PageKid> listed;
        PDFile::PageKids(kids, listed);
        for (const PDFile::PageKid& kid : listed) {
            if (kid.direct)
                n.kids.push_back(direct(*kid.direct));
            else
                n.kids.push_back(exists(kid.number) ? kid.number : kMissing);
        }
        return Kind::node;
    }

    // The pages below kid `id` at `depth`, as a reader that follows every listing finds them: a kid
    // listed twice gives its pages twice, a kid that leads back to a node above it gives none. Nothing
    // when a node stands kMaxDepth levels down, as every walk refuses it, or the steps run out.
    std::optional<Count> walk(int32_t id, std::size_t depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        if (id == kMissing)
            return Count{0, 0, npos};
        if (const uint8_t seen = known(id))
            return Count{seen == kPage ? 1 : 0, 0, npos};
        if (!nodes.count(id)) {
            const Kind kind = read(id);
            if (kind != Kind::node) {
                const uint8_t mark = kind == Kind::page ? kPage : kNone;
                if (id > 0) {
                    if (static_cast<std::size_t>(id) >= pages.size())
                        pages.resize(static_cast<std::size_t>(id) + 1);
                    pages[static_cast<std::size_t>(id)] = mark;
                }
                return Count{mark == kPage ? 1 : 0, 0, npos};
            }
        }
        if (depth >= kMaxDepth)
            return std::nullopt;
        Node& o = nodes[id];
        if (o.onPath)
            return Count{0, 0, o.depth};
        if (o.counted) {
            if (depth + o.height > kMaxDepth)
                return std::nullopt;
            return Count{o.pages, o.height, npos};
        }
        o.onPath = true;
        o.depth = depth;
        Count c;
        bool followed = true;
        for (std::size_t k = 0; k < o.kids.size(); ++k) {
            if (++steps > maxSteps) {
                followed = false;
                break;
            }
            const auto below = walk(o.kids[k], depth + 1);
            if (!below) {
                followed = false;
                break;
            }
            c.pages = std::min(c.pages + below->pages, kMaxLeaves + 1);
            c.height = std::max(c.height, below->height);
            c.loop = std::min(c.loop, below->loop);
            if (c.pages > kMaxLeaves)
                break; // as good as infinite: the rest cannot change the answer
        }
        ++c.height;
        Node& after = nodes[id]; // the walk below may have added nodes
        after.onPath = false;
        if (!followed)
            return std::nullopt;
        // No kid below led back to this node or above it: it stands on no loop, so every listing of it
        // finds the same pages.
        if (c.loop > depth) {
            after.counted = true;
            after.pages = c.pages;
            after.height = c.height;
        }
        return c;
    }
};

} // namespace

long PDDeclaredPages(PDTextSource& text, const PDFile* table)
{
    // What the scan's parser and filters say of the text, they say once of it, the repeats as it ends.
    PDSayings said;
    const long pages = [&] {
        const PDSayScope scope(said);
        const auto index = PDTextIndex::Of(text, table);
        return index ? PageTree(*index, text.Size(), table).count() : -1L;
    }();
    said.TellRepeats(nullptr);
    return text.Failed() ? -1 : pages;
}

namespace marqel32
{

long declared_pages(const std::string& text)
{
    const auto source = PDTextSource::OfText(text);
    return PDDeclaredPages(*source);
}

} // namespace marqel32
