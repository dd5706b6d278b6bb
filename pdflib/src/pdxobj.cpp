// Form XObjects: one page of another file turned into a self-contained object of the output.
#include "PDContentEl.h"
#include "PDContentReader.h"
#include "PDCopyVisitor.h"
#include "PDDict.h"
#include "PDFilters.h"
#include "PDFontObject.h"
#include "PDLimits.h"
#include "PDObjMap.h"
#include "PDPageRule.h"
#include "PDRect.h"
#include "PDStream.h"
#include "PDValue.h"
#include "PDXObjList.h"
#include "PDXObjSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{

bool IsNull(const PDValue* v)
{
    return v && v->IsText() && v->Text().Equals("null");
}

bool EndsWhite(const PDString& s)
{
    if (s.IsEmpty())
        return true;
    char c = s[s.Length() - 1];
    return c == ' ' || c == '\r' || c == '\n';
}

void AppendPiece(PDString& joined, const char* bytes, int32_t n)
{
    if (n <= 0)
        return;
    if (!EndsWhite(joined))
        joined += ' ';
    joined.Append(n, bytes);
}

// The byte range of a white background rectangle at the start of a content text, when there is one:
// a "re" after a white gray level, with the fill that follows it.
bool FindWhiteBackground(const PDString& text, int32_t maxItems, long& cutStart, long& cutEnd)
{
    static const char* const kPassed[] = {"i", "j", "gs", "cm", "J",  "M",  "ri",  "w",   "q",  "Q", "G",
                                          "k", "K", "rg", "RG", "sc", "SC", "scn", "SCN", "cs", "CS"};
    PDContentReader reader(text, maxItems);
    bool white = false;
    for (;;) {
        std::unique_ptr<PDContentEl> op(reader.ReadOperation());
        if (!op)
            return false;
        const char* name = op->m_operator.c_str();
        bool passed = false;
        for (const char* p : kPassed)
            passed = passed || std::strcmp(name, p) == 0;
        if (passed)
            continue;
        if (std::strcmp(name, "g") == 0) {
            const std::string_view level = op->Child(0).Text();
            white = !level.empty() && level[0] == '1';
            continue;
        }
        if (std::strcmp(name, "re") != 0 || !white)
            return false;
        std::unique_ptr<PDContentEl> next(reader.ReadOperation());
        // Only a filled rectangle is background; a clipping path (re W n) stays.
        if (!next || next->m_operator.IsEmpty() || next->m_operator[0] != 'f')
            return false;
        cutStart = op->m_offset;
        std::unique_ptr<PDContentEl> after(reader.ReadOperation());
        cutEnd = after ? after->m_offset : text.Length();
        return true;
    }
}

// The objects a value names, as the copy follows them: not through /Parent or /Dest.
class ReachedRefs : public PDVisitor
{
  public:
    explicit ReachedRefs(std::vector<int32_t>& found) : m_found(found) {}
    void OnRef(int32_t keyNumber, PDValue* ref) override
    {
        if (keyNumber != eKeyParent && keyNumber != eKeyDest && ref)
            m_found.push_back(ref->Number());
    }

  private:
    std::vector<int32_t>& m_found;
};

} // namespace

// ---- PDXObjList -----------------------------------------------------------------------------

PDXObjList::PDXObjList() : m_resources(nullptr) {}

PDXObjList::~PDXObjList() = default;

void PDXObjList::SetName(const char* name)
{
    m_baseName = name ? name : "";
}

PDString PDXObjList::NameAt(int32_t k) const
{
    if (k == 0)
        return m_baseName;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.15s%d", m_baseName.c_str(), static_cast<int>(k));
    return PDString(buf);
}

void PDXObjList::AddToPage(PDFontObject* page)
{
    for (int32_t k = 0; k < Count(); ++k)
        page->AddResource(eKeyXObject, NameAt(k).c_str(), m_numbers[k]);
    PDValue* procs = m_resources && m_resources->IsDict() ? m_resources->GetVal(eKeyProcSet) : nullptr;
    if (!procs)
        return;
    if (procs->IsArray()) {
        for (PDValue* el = procs->GetFirstEl(); el; el = el->GetNext())
            if (el->IsText())
                page->AddResource(eKeyProcSet, el->Text().c_str(), 0);
    } else if (procs->IsText()) {
        page->AddResource(eKeyProcSet, procs->Text().c_str(), 0);
    }
}

void PDXObjList::GetDoOps(PDString& text) const
{
    if (m_numbers.empty())
        return;
    text = m_baseName;
    text += " Do";
    for (int32_t k = 1; k < Count(); ++k) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " %.15s%d Do", m_baseName.c_str(), static_cast<int>(k));
        text += buf;
    }
}

void PDXObjList::WriteResourceEntries(PDFile& file) const
{
    file.WriteToken("/XObject");
    file.WriteToken("<<");
    for (int32_t k = 0; k < Count(); ++k) {
        file.WriteString(NameAt(k));
        file.WriteRef(m_numbers[k], 0);
    }
    file.WriteToken(">>");
}

// ---- PDXObjSource ---------------------------------------------------------------------------

PDXObjSource::PDXObjSource() : m_formOutput(nullptr), m_pagesRootObj(nullptr)
{
    // Long streams (images, large contents) stay in the file, as for merge sources: they are copied or
    // decoded in parts.
    m_streamsInPlace = true;
}

PDXObjSource::~PDXObjSource()
{
    FreeCache();
}

PDFontObject* PDXObjSource::FindPage(PDFontObject* node, int32_t pageIndex, int32_t& before,
                                     PDValue*& inherited, bool& refused)
{
    PDValue* v = node->m_value;
    // What is no dictionary holds no page, as the merge skips it.
    if (!v || !v->IsDict() || v->HasStream())
        return nullptr;
    ResolveKids(*node);
    PDValue* kids = v->GetVal(eKeyKids);
    const PDTreeKind kind = PDPageTreeKind(*v, kids);
    if (kind != PDTreeKind::eNode) {
        if (!WalkPay()) {
            refused = true;
            return nullptr;
        }
        if (kind == PDTreeKind::eNone)
            return nullptr;
        node->m_kind = PDObject::eKindPage;
        return before++ == pageIndex ? node : nullptr;
    }
    node->m_kind = PDObject::eKindPages;
    if (WalkEnter(node->m_number) != kWalkEntered) {
        refused = true;
        return nullptr;
    }
    PDValue* saved = inherited;
    if (PDValue* r = v->GetVal(eKeyResources))
        inherited = r;
    PDFontObject* found = nullptr;
    std::vector<PageKid> kidList;
    PageKids(kids, kidList);
    for (const PageKid& entry : kidList) {
        if (found || refused)
            break;
        PDFontObject* kid = nullptr;
        if (entry.direct) {
            m_directNodes.emplace_back(new PDFontObject(this, nullptr, PDValue::Copy(entry.direct)));
            kid = m_directNodes.back().get();
        } else if (OnWalkStack(entry.number)) {
            // A kid that leads back to a node above it holds no page, and costs the walk as any kid.
            if (WalkLoop(entry.number) == kWalkRefused) {
                refused = true;
                break;
            }
        } else {
            kid = GetObj(entry.number);
            // One that cannot be read holds none either, and costs the walk as one read.
            if (!kid && !WalkPay()) {
                refused = true;
                break;
            }
        }
        if (!kid || kid == node)
            continue;
        kid->m_parentLink = node;
        found = FindPage(kid, pageIndex, before, inherited, refused);
    }
    WalkLeave();
    if (!found)
        inherited = saved;
    return found;
}

int PDXObjSource::MakeFormXObject(PDXObjList& list, PDFile& output, const char* name, const char* boxText,
                                  int32_t pageIndex)
{
    m_formOutput = &output;
    m_output = &output;
    if (m_copied.empty() || output.Serial() != m_outputSerial) {
        m_copied.assign(static_cast<size_t>(std::max(m_size, 1)), 0);
        m_onHold.assign(static_cast<size_t>(std::max(m_size, 1)), 0);
        m_outputSerial = output.Serial();
    }
    if (m_row == 0 && output.m_objMap)
        m_row = output.m_objMap->AddRow();

    // The pages root as the merge reads it: the catalog's number, or a dictionary written in it.
    if (!m_pagesRootObj && m_pagesRoot > 0) {
        m_pagesRootObj = GetObj(m_pagesRoot);
    } else if (!m_pagesRootObj && m_directRoot) {
        m_directNodes.emplace_back(new PDFontObject(this, nullptr, PDValue::Copy(m_directRoot)));
        m_pagesRootObj = m_directNodes.back().get();
    }
    if (!m_pagesRootObj || pageIndex < 0) {
        m_error = eBadArg;
        return 0;
    }

    // Down the tree to the page by the page rule, remembering the deepest /Resources met on the way.
    PDValue* inherited = nullptr;
    int32_t before = 0;
    bool refused = false;
    WalkReset();
    PDFontObject* node = FindPage(m_pagesRootObj, pageIndex, before, inherited, refused);
    WalkReset();
    if (!node) {
        m_error = refused ? eBadObject : eBadArg;
        return 0;
    }
    PDFontObject* page = node;
    PDValue* pv = page->m_value;
    if (!pv || !pv->IsDict()) {
        m_error = eBadObject;
        return 0;
    }

    float box[4] = {0, 0, 0, 0};
    if (!boxText)
        page->GetMediaBox(box);

    // A page without resources (none of its own, none inherited, or null) draws with none: the form
    // gets an empty dictionary. Resources that are there must be readable.
    PDValue* res = pv->GetVal(eKeyResources);
    if (!res || IsNull(res))
        res = inherited;
    if (res && res->IsRef()) {
        PDFontObject* named = GetObj(res->Number());
        res = named ? named->m_value : nullptr;
        if (!res) {
            m_error = eBadObject;
            return 0;
        }
    }
    if (res && IsNull(res))
        res = nullptr;
    if (res && !res->IsDict()) {
        m_error = eBadObject;
        return 0;
    }

    std::vector<PDValue*> contents;
    PDValue* c = pv->GetVal(eKeyContents);
    if (c && c->IsRef()) {
        PDFontObject* named = GetObj(c->Number());
        c = named ? named->m_value : nullptr;
        if (!c) {
            m_error = eBadObject;
            return 0;
        }
    }
    if (!c) {
        m_error = eBadObject;
        return 0;
    }
    if (c->IsArray()) {
        for (PDValue* el = c->GetFirstEl(); el; el = el->GetNext())
            contents.push_back(el);
        if (contents.empty()) {
            m_error = eBadObject;
            return 0;
        }
    } else {
        contents.push_back(c);
    }

    PDString joined;
    bool first = true;
    const int64_t limit = PDDecodedLimit(FileSize());
    for (PDValue* el : contents) {
        PDValue* stream = el;
        if (el->IsRef()) {
            PDFontObject* named = GetObj(el->Number());
            stream = named ? named->m_value : nullptr;
        }
        // Content that cannot be read or decoded whole makes no form: drawn in part it would be wrong.
        if (!stream || !stream->IsDict()) {
            std::fprintf(stderr, "unexpected type of content encountered\n");
            m_error = eBadObject;
            return 0;
        }
        PDStream piece;
        if (stream->HasStream() && piece.Decode(stream, limit) != 1) {
            m_error = eBadObject;
            return 0;
        }
        if (static_cast<int64_t>(joined.Length()) + piece.m_text.Length() > limit) {
            std::fprintf(stderr, "decoded stream exceeds %lld bytes\n", static_cast<long long>(limit));
            m_error = eBadObject;
            return 0;
        }
        if (!EndsWhite(joined)) {
            joined += ' ';
            joined += '\n';
        }
        long cutStart = 0, cutEnd = 0;
        if (first && FindWhiteBackground(piece.m_text, PDContentItemLimit(FileSize()), cutStart, cutEnd) &&
            cutStart > 0 && cutEnd > cutStart) {
            AppendPiece(joined, piece.m_text.Data(), static_cast<int32_t>(cutStart));
            AppendPiece(joined, piece.m_text.Data() + cutEnd,
                        static_cast<int32_t>(piece.m_text.Length() - cutEnd));
        } else {
            AppendPiece(joined, piece.m_text.Data(), piece.m_text.Length());
        }
        first = false;
    }

    m_reachedLeft = PDReachedDecodedLimit(FileSize());
    m_imagesLeft = PDReachedImageLimit(FileSize());
    std::vector<uint8_t> decoded(static_cast<size_t>(std::max(m_size, 1)), 0);
    if (!DrawnWhole(joined, res, decoded) || !ReachedWhole(res, decoded)) {
        m_error = eBadObject;
        return 0;
    }

    // What the resources name is written only once the form is known to be whole.
    list.m_resources = res;
    if (res) {
        CopyReached(res, true);
        res->MapRefs(output, m_row);
    }
    list.SetName(name);

    const int32_t number = output.NewId();
    if (!output.BeginObject(number, 0))
        return 0;
    output.WriteToken("<<");
    output.WriteToken("/Type");
    output.WriteToken("/XObject");
    output.WriteToken("/Subtype");
    output.WriteToken("/Form");
    output.NewLine();
    output.WriteToken("/Name");
    output.WriteString(list.NameAt(list.Count()));
    output.NewLine();
    output.WriteToken("/FormType");
    output.WriteToken("1");
    output.NewLine();
    output.WriteToken("/BBox");
    if (boxText)
        output.WriteToken(boxText);
    else
        PDRect::Write(output, box);
    output.NewLine();
    output.WriteToken("/Matrix");
    output.WriteToken("[ 1 0 0 1 0 0 ]");
    output.NewLine();
    output.WriteToken("/Resources");
    if (res)
        output.WriteValue(res, m_row);
    else
        output.WriteToken("<< >>");
    output.NewLine();
    PDString packed;
    PDStream::Compress(joined, packed);
    const PDString& data = packed.IsEmpty() ? joined : packed;
    output.WriteToken("/Length");
    output.WriteInt(data.Length());
    if (!packed.IsEmpty()) {
        output.NewLine();
        output.WriteToken("/Filter");
        output.WriteToken("/FlateDecode");
    }
    output.NewLine();
    output.WriteToken(">>");
    output.NewLine();
    output.WriteToken("stream");
    output.NewLine();
    output.WriteRaw(data.Data(), data.Length());
    output.NewLine();
    output.WriteToken("endstream");
    output.EndObject();

    list.m_numbers.push_back(number);
    m_error = 0;
    return 1;
}

bool PDXObjSource::ReachedWhole(PDValue* res, const std::vector<uint8_t>& decoded)
{
    if (!res)
        return true;
    std::vector<uint8_t> seen(static_cast<size_t>(std::max(m_size, 1)), 0);
    std::vector<int32_t> stack;
    ReachedRefs refs(stack);
    refs.Visit(res, -1);
    while (!stack.empty()) {
        const int32_t n = stack.back();
        stack.pop_back();
        if (n < 1 || n >= m_size || seen[static_cast<size_t>(n)])
            continue;
        seen[static_cast<size_t>(n)] = 1;
        PDFontObject* obj = GetObj(n);
        // An object the table does not list is null, as the copy takes it; one it lists must be there.
        if (!obj) {
            if (!Listed(n))
                continue;
            std::fprintf(stderr, "object %ld of the page's resources cannot be read\n", static_cast<long>(n));
            return false;
        }
        if (obj->m_kind == PDObject::eKindPages || obj->m_kind == PDObject::eKindPage)
            continue;
        // A form drawn was decoded, and paid for, when its names were read.
        if (!decoded[static_cast<size_t>(n)] && !StreamWhole(obj->m_value, n, nullptr))
            return false;
        refs.Visit(obj->m_value, -1);
    }
    return true;
}

bool PDXObjSource::DrawnWhole(const PDString& content, PDValue* res, std::vector<uint8_t>& decoded)
{
    // What is still to read: the page's content (number 0), then each form's once, with the resources
    // its names are looked up in (a form without its own takes those of what draws it).
    struct Drawing {
        int32_t number;
        PDValue* resources;
    };
    std::vector<Drawing> todo = {{0, res}};
    std::vector<uint8_t> read(static_cast<size_t>(std::max(m_size, 1)), 0);
    // The names found in each /XObject dictionary so far: a name drawn again is looked up once.
    std::unordered_map<const PDValue*, std::unordered_set<std::string>> found;
    PDString form;
    bool whole = true;
    while (whole && !todo.empty()) {
        const Drawing drawing = todo.back();
        todo.pop_back();
        // A form is read once, here, and paid for among the streams the resources reach.
        if (drawing.number > 0) {
            PDFontObject* obj = GetObj(drawing.number);
            if (!obj || PDDecodedFilters(obj->m_value) < 0)
                return Decoded(-1, drawing.number);
            if (!StreamWhole(obj->m_value, drawing.number, &form))
                return false;
            decoded[static_cast<size_t>(drawing.number)] = 1;
        }
        PDValue* resources = Resolved(drawing.resources);
        PDValue* xobjects =
            resources && resources->IsDict() ? Resolved(resources->Find("/XObject")) : nullptr;
        if (xobjects && !xobjects->IsDict())
            xobjects = nullptr;
        std::unordered_set<std::string>* names = xobjects ? &found[xobjects] : nullptr;
        PDDrawnNames(
            drawing.number > 0 ? form : content, PDContentItemLimit(FileSize()), [&](std::string_view drawn) {
                std::string name(drawn);
                if (names && names->count(name))
                    return true;
                PDValue* entry = names && !name.empty() ? xobjects->Find(name.c_str()) : nullptr;
                PDValue* xobject = entry && entry->IsRef() ? Resolved(entry) : nullptr;
                if (!xobject || !xobject->IsDict() || !xobject->HasStream()) {
                    std::fprintf(stderr, "XObject %s that the page draws is not in the file\n", name.c_str());
                    whole = false;
                    return false;
                }
                names->insert(std::move(name));
                const int32_t n = entry->Number();
                if (n < 1 || n >= m_size || read[static_cast<size_t>(n)])
                    return true;
                read[static_cast<size_t>(n)] = 1;
                const PDValue* subtype = xobject->Find("/Subtype");
                if (!subtype || !subtype->IsText() || !subtype->Text().Equals("/Form"))
                    return true;
                PDValue* own = xobject->GetVal(eKeyResources);
                todo.push_back({n, own && !IsNull(own) ? own : drawing.resources});
                return true;
            });
    }
    return whole;
}

PDValue* PDXObjSource::Resolved(PDValue* value)
{
    if (!value || !value->IsRef())
        return value;
    PDFontObject* named = GetObj(value->Number());
    return named ? named->m_value : nullptr;
}

bool PDXObjSource::Decoded(int64_t bytes, int32_t objectNumber)
{
    if (bytes < 0) {
        std::fprintf(stderr, "stream %ld that the page reaches does not decode whole\n",
                     static_cast<long>(objectNumber));
        return false;
    }
    return true;
}

int32_t PDXObjSource::Components(PDValue* space)
{
    static const struct {
        const char* name;
        int32_t components;
    } kFamilies[] = {{"/DeviceGray", 1}, {"/G", 1},          {"/DeviceRGB", 3}, {"/RGB", 3},
                     {"/DeviceCMYK", 4}, {"/CMYK", 4},       {"/CalGray", 1},   {"/CalRGB", 3},
                     {"/Lab", 3},        {"/Separation", 1}, {"/Indexed", 1},   {"/I", 1}};
    space = Resolved(space);
    PDValue* family = space && space->IsArray() ? Resolved(space->GetFirstEl()) : space;
    if (!family || !family->IsText())
        return 0;
    PDValue* parameter =
        space->IsArray() && space->GetFirstEl() ? Resolved(space->GetFirstEl()->GetNext()) : nullptr;
    if (family->Text().Equals("/ICCBased")) {
        PDValue* n = parameter && parameter->IsDict() ? Resolved(parameter->Find("/N")) : nullptr;
        return n && n->IsInt() && n->Number() >= 1 && n->Number() <= 32 ? n->Number() : 0;
    }
    if (family->Text().Equals("/DeviceN")) {
        int32_t count = 0;
        for (PDValue* el = parameter && parameter->IsArray() ? parameter->GetFirstEl() : nullptr; el;
             el = el->GetNext())
            ++count;
        return count <= 32 ? count : 0;
    }
    for (const auto& f : kFamilies)
        if (family->Text().Equals(f.name))
            return f.components;
    return 0;
}

int64_t PDXObjSource::ImageBytes(PDValue* stream)
{
    PDValue* subtype = Resolved(stream->Find("/Subtype"));
    if (!subtype || !subtype->IsText() || !subtype->Text().Equals("/Image"))
        return -1;
    auto integer = [&](const char* key) -> int64_t {
        PDValue* v = Resolved(stream->Find(key));
        return v && v->IsInt() ? v->Number() : -1;
    };
    const int64_t width = integer("/Width"), height = integer("/Height");
    PDValue* mask = Resolved(stream->Find("/ImageMask"));
    const bool isMask = mask && mask->IsText() && mask->Text().Equals("true");
    const int64_t bits = isMask ? 1 : integer("/BitsPerComponent");
    const int64_t components = isMask ? 1 : Components(stream->Find("/ColorSpace"));
    if (width < 1 || height < 1 || components < 1 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return -1;
    const int64_t rowBytes = (width * components * bits + 7) / 8;
    // Past what any stream's data may hold the exact size does not matter.
    const int64_t beyond = int64_t{kMaxFileSize} + 1;
    return height > beyond / rowBytes + 1 ? beyond : rowBytes * height;
}

bool PDXObjSource::StreamWhole(PDValue* stream, int32_t objectNumber, PDString* text)
{
    if (!stream || !stream->IsDict() || !stream->HasStream())
        return true;
    const int32_t filters = PDDecodedFilters(stream);
    const int64_t declared = text ? -1 : ImageBytes(stream);
    if (declared < 0 || filters < 0) {
        // Forms, fonts and what else a page reaches, and data that precede a filter the library does not
        // decode, take room from what all of them share, within what one stream of the file may give.
        const int64_t one = std::min(PDDecodedLimit(FileSize()), m_reachedLeft);
        PDDecodeRoom room{one, one, m_reachedLeft};
        const int64_t got = PDStreamWhole(stream, room, text);
        m_reachedLeft = room.shared;
        return Decoded(got, objectNumber);
    }
    // An image is whole when it decodes to the samples it declares, within the room of one stream and
    // what is left of the room all images share; data without filters cost nothing and may run on.
    if (filters > 0 && declared > std::min(kMaxDecodedBytes, m_imagesLeft)) {
        std::fprintf(stderr, "image %ld declares %lld bytes, more than is left for the page's images\n",
                     static_cast<long>(objectNumber), static_cast<long long>(declared));
        return false;
    }
    PDDecodeRoom room{std::min(kMaxDecodedBytes, m_imagesLeft), declared, m_imagesLeft};
    const int64_t got = PDStreamWhole(stream, room);
    m_imagesLeft = room.shared;
    if (!Decoded(got, objectNumber))
        return false;
    if (filters > 0 ? got != declared : got < declared) {
        std::fprintf(stderr, "image %ld decodes to %lld bytes, not the %lld it declares\n",
                     static_cast<long>(objectNumber), static_cast<long long>(got),
                     static_cast<long long>(declared));
        return false;
    }
    return true;
}
