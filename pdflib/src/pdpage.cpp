// The page copier: walks a source's page tree and copies a page range with what it reaches.
#include "PDCopyVisitor.h"
#include "PDDict.h"
#include "PDFontObject.h"
#include "PDLimits.h"
#include "PDObjMap.h"
#include "PDOutFile.h"
#include "PDPageCopier.h"
#include "PDPageRule.h"
#include "PDValue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

// Highest source object number GetObj will load and cache; any number at or above
// PDObjMap::kOutputBase is refused there.
constexpr int32_t kMaxNumber = PDObjMap::kOutputBase - 1;

// What copying a value takes, counted in bytes: a few for each value, and its text and stream data.
long CopyCost(const PDValue* root)
{
    // The walk keeps its own stack instead of recursing, so deeply nested arrays and dictionaries
    // cannot exhaust the call stack. Dictionary keys add nothing to the cost. For example, an
    // array holding two elements with empty text and no stream costs 3 × 8 = 24.
    constexpr long kValueBytes = 8;
    long cost = 0;
    std::vector<const PDValue*> stack = {root};
    while (!stack.empty()) {
        const PDValue* v = stack.back();
        stack.pop_back();
        if (!v)
            continue;
        // A negative m_streamCap counts as zero, so a value never lowers the total.
        cost += kValueBytes + v->Text().Length() + std::max<long>(v->m_streamCap, 0);
        if (v->IsArray()) {
            for (const PDValue* el = v->GetFirstEl(); el; el = el->GetNext())
                stack.push_back(el);
        } else if (const PDDict* d = v->GetDict()) {
            for (int32_t i = 0; i < d->EntryCount(); ++i) {
                PDValue* value = nullptr;
                int32_t key = 0;
                // Entries that GetEntryIdx does not return are skipped, and so is a null value, at
                // the check on the next pop.
                if (d->GetEntryIdx(i, value, key))
                    stack.push_back(value);
            }
        }
    }
    return cost;
}

} // namespace

// ---- PDFontObject ---------------------------------------------------------------------------

PDFontObject::PDFontObject(PDPageCopier* owner, PDFile* outFile, PDValue* value)
    : PDObject(value), m_owner(owner), m_outFile(outFile), m_parentLink(nullptr), m_resources(nullptr)
{
}

PDFontObject::~PDFontObject() = default;

// m_factory is built with no value and used as a prototype. Each object it creates shares its
// owner and output file. The kind is set to eKindOther here; LoadForWalk overwrites it when it
// rebuilds a node from a snapshot.
PDObject* PDFontObject::Create(PDValue* value) const
{
    auto* obj = new PDFontObject(m_owner, m_outFile, value);
    obj->m_kind = eKindOther;
    return obj;
}

// Only a dictionary with /Type /Font that has both /Widths and /BaseFont takes the font path. Its
// copy goes to StoreFont and the method returns 1, or 0 if the copy fails. Anything else, or a
// target that is not an output file, is written by PDObject::Write.
int PDFontObject::Write(PDFile& target, int32_t row)
{
    PDValue* v = m_value;
    auto* out = target.AsOutFile();
    if (out && v && v->IsDict()) {
        PDValue* type = v->GetVal(eKeyType);
        PDValue* widths =
            type && type->IsText() && type->Text().Equals("/Font") ? v->Find("/Widths") : nullptr;
        if (widths && v->Find("/BaseFont")) {
            // The output number is taken before the copy is changed, so the stored font keeps the
            // number that references to this object map to.
            int32_t number = target.RefNum(m_number, row);
            PDValue* copy = PDValue::Copy(v);
            if (!copy)
                return 0;
            if (widths->IsRef() && m_owner) {
                PDFontObject* arr = m_owner->GetObj(widths->Number());
                if (arr && arr->m_value && arr->m_value->IsArray()) {
                    PDDict* d = copy->GetDict();
                    // The referenced width array is copied into the font's own /Widths entry, so
                    // the stored font holds the array itself in place of the reference.
                    d->SaveAttrVal(d->AddKey("/Widths"), PDValue::Copy(arr->m_value));
                } else if (!arr) {
                    // An unloadable width object keeps the reference as it is; the run is marked
                    // incomplete only if NoteUnreadable finds the number listed.
                    m_owner->NoteUnreadable(widths->Number());
                }
            }
            // References are mapped to output numbers for the current row only after /Widths is
            // settled, so the inlined array's own references are mapped too.
            copy->MapRefs(target, row);
            out->StoreFont(copy, number);
            return 1;
        }
    }
    return PDObject::Write(target, row);
}

// ---- PDCopyVisitor --------------------------------------------------------------------------

PDCopyVisitor::PDCopyVisitor(PDPageCopier* copier, PDFile* output, bool load, Room* room)
    : m_copier(copier), m_output(output), m_load(load), m_room(room)
{
    // The two vectors are borrowed from the shared Room, so their capacity is reused from one
    // visitor to the next; the destructor hands them back.
    if (m_room) {
        m_found.swap(m_room->found);
        m_stack.swap(m_room->stack);
    }
}

PDCopyVisitor::~PDCopyVisitor()
{
    // The vectors are cleared before they are swapped back, so the next visitor starts empty but
    // keeps the allocated capacity.
    if (m_room) {
        m_found.clear();
        m_stack.clear();
        m_found.swap(m_room->found);
        m_stack.swap(m_room->stack);
    }
}

// References under /Parent and /Dest are not collected. Numbers already copied, held for later or
// queued as fields are left out too. The same number can still be pushed twice; CopyAll checks
// each number again when it pops it.
void PDCopyVisitor::OnRef(int32_t keyNumber, PDValue* ref)
{
    if (keyNumber == eKeyParent || keyNumber == eKeyDest || !ref)
        return;
    int32_t n = ref->Number();
    if (!m_copier->NeedsCopy(n) || m_copier->OnHold(n) || m_copier->IsField(n))
        return;
    m_found.push_back(n);
}

// For example, if the value refers to 5 and then 7, m_found is [5, 7] and the stack is [7, 5], so
// 5 is popped first. If 5 refers to 9, the stack becomes [7, 9], and 9 is handled before 7.
void PDCopyVisitor::CopyAll(PDValue* value)
{
    // Popping in reverse gives the order of a recursive walk.
    std::vector<int32_t>& stack = m_stack;
    stack.clear();
    m_found.clear();
    Visit(value, -1);
    stack.assign(m_found.rbegin(), m_found.rend());
    while (!stack.empty()) {
        int32_t n = stack.back();
        stack.pop_back();
        // This check repeats OnRef's because an object may have been copied, held or queued as a
        // field since it was pushed.
        if (!m_copier->NeedsCopy(n) || m_copier->OnHold(n) || m_copier->IsField(n))
            continue;
        PDFontObject* obj = nullptr;
        PDObject* temp = nullptr;
        // With m_load, objects go into the copier's cache and stay there. Otherwise a cached
        // object is used if there is one, and an uncached one is loaded as a temporary and deleted
        // after use.
        if (m_load) {
            obj = m_copier->GetObj(n);
        } else {
            obj = m_copier->PeekObj(n);
            if (!obj) {
                temp = m_copier->LoadObject(n);
                obj = temp ? temp->AsFontObject() : nullptr;
            }
        }
        if (!obj) {
            // temp can be non-null here when the loaded object is not a PDFontObject; it is freed
            // before the number is reported.
            delete temp;
            m_copier->NoteUnreadable(n);
            continue;
        }
        // Pages and page-tree nodes are neither written nor followed here; only the tree walk
        // writes them, with their rewritten /Parent, /Kids and /Count.
        if (obj->m_kind != PDObject::eKindPages && obj->m_kind != PDObject::eKindPage) {
            // The object is marked before it is written and visited, so a reference that cycles
            // back to it is dropped when popped.
            m_copier->MarkCopied(n);
            obj->Write(*m_output, m_copier->m_row);
            m_found.clear();
            Visit(obj->m_value, -1);
            stack.insert(stack.end(), m_found.rbegin(), m_found.rend());
            // The object's /Parent is queued as a possible field, so WriteFields can write the
            // field that a copied widget belongs to.
            m_copier->NoteParent(obj->m_value);
        }
        delete temp;
    }
    m_found.clear();
}

// ---- PDPageCopier ---------------------------------------------------------------------------

PDPageCopier::PDPageCopier()
    : m_from(0), m_to(-1), m_output(nullptr), m_outputSerial(0), m_row(0), m_currentNode(nullptr),
      m_cache(100, nullptr), m_cacheHigh(0)
{
    // The cache starts with 100 empty slots; GetObj grows it on demand.
    m_factory = new PDFontObject(this, nullptr, nullptr);
}

PDPageCopier::~PDPageCopier()
{
    FreeCache();
    delete m_factory;
    m_factory = nullptr;
}

// Only slots up to m_cacheHigh can hold objects. All per-output flags, field state and walk state
// are dropped too, so the next CopyPages starts fresh.
void PDPageCopier::FreeCache()
{
    for (int32_t i = 0; i <= m_cacheHigh && static_cast<size_t>(i) < m_cache.size(); ++i)
        delete m_cache[i];
    m_cache.clear();
    m_cache.shrink_to_fit();
    m_cacheHigh = 0;
    m_copied.clear();
    m_copied.shrink_to_fit();
    m_onHold.clear();
    m_onHold.shrink_to_fit();
    m_fields.clear();
    m_fieldsDone = 0;
    m_fieldFlags.clear();
    m_currentNode = nullptr;
    FreeWalkState();
}

// An object is loaded on first request and kept. The cache grows to 100 slots past the number
// asked for: asking for 250 with 100 slots resizes it to 350. A loaded object that is not a
// PDFontObject is deleted and not cached, so a later call tries again.
PDFontObject* PDPageCopier::GetObj(int32_t objectNumber)
{
    if (objectNumber < 1 || objectNumber > kMaxNumber)
        return nullptr;
    if (static_cast<size_t>(objectNumber) >= m_cache.size())
        m_cache.resize(static_cast<size_t>(objectNumber) + 100, nullptr);
    if (!m_cache[objectNumber]) {
        PDObject* obj = LoadObject(objectNumber);
        auto* fo = obj ? obj->AsFontObject() : nullptr;
        if (!fo) {
            delete obj;
            return nullptr;
        }
        m_cache[objectNumber] = fo;
        m_cacheHigh = std::max(m_cacheHigh, objectNumber);
    }
    return m_cache[objectNumber];
}

// Never loads: it returns only what GetObj has already cached.
PDFontObject* PDPageCopier::PeekObj(int32_t objectNumber) const
{
    if (objectNumber < 1 || objectNumber > m_cacheHigh || static_cast<size_t>(objectNumber) >= m_cache.size())
        return nullptr;
    return m_cache[objectNumber];
}

// Numbers below 1 or at or beyond m_size never need copying. An empty m_copied means no run has
// made the flags yet, so every valid number still needs copying.
bool PDPageCopier::NeedsCopy(int32_t objectNumber) const
{
    if (objectNumber < 1 || objectNumber >= m_size)
        return false;
    return m_copied.empty() || !m_copied[objectNumber];
}

// Numbers outside both m_size and the flag vector are ignored without an error.
void PDPageCopier::MarkCopied(int32_t objectNumber)
{
    if (objectNumber >= 1 && objectNumber < m_size && static_cast<size_t>(objectNumber) < m_copied.size())
        m_copied[objectNumber] = 1;
}

// An empty vector holds nothing, so before MakeFlags or CopyPages no number is on hold.
bool PDPageCopier::OnHold(int32_t objectNumber) const
{
    return objectNumber >= 1 && static_cast<size_t>(objectNumber) < m_onHold.size() && m_onHold[objectNumber];
}

void PDPageCopier::SetOnHold(int32_t objectNumber)
{
    if (objectNumber >= 1 && static_cast<size_t>(objectNumber) < m_onHold.size())
        m_onHold[objectNumber] = 1;
}

// Each vector gets at least one slot, even when m_size is 0. A non-empty vector counts as made,
// and index 0 is never flagged because every check requires a number of at least 1.
void PDPageCopier::MakeFlags()
{
    if (m_copied.empty())
        m_copied.assign(static_cast<size_t>(std::max(m_size, 1)), 0);
    if (m_onHold.empty())
        m_onHold.assign(static_cast<size_t>(std::max(m_size, 1)), 0);
}

// Only numbers that Listed accepts make the run incomplete; CopyPages then returns 0 and Refusal
// reports it.
void PDPageCopier::NoteUnreadable(int32_t objectNumber)
{
    if (Listed(objectNumber))
        m_incomplete = true;
}

// Field flags are: 0 not seen, 1 queued by NoteParent, 2 read by WriteFields and waiting to be
// written, 3 done or rejected. Only flags 1 and 2 keep the copy visitor away, leaving those
// objects to WriteFields.
bool PDPageCopier::IsField(int32_t objectNumber) const
{
    return objectNumber >= 1 && static_cast<size_t>(objectNumber) < m_fieldFlags.size() &&
           (m_fieldFlags[objectNumber] == 1 || m_fieldFlags[objectNumber] == 2);
}

void PDPageCopier::NoteParent(const PDValue* value)
{
    const PDValue* parent = value && value->IsDict() ? value->GetVal(eKeyParent) : nullptr;
    if (!parent || !parent->IsRef())
        return;
    const int32_t n = parent->Number();
    if (!NeedsCopy(n) || OnHold(n))
        return;
    // NeedsCopy has already ensured n < m_size, so once the flags are grown to m_size, index n is
    // in range.
    if (m_fieldFlags.size() < static_cast<size_t>(m_size))
        m_fieldFlags.resize(static_cast<size_t>(m_size), 0);
    // Each parent is queued once; a number at any other flag is done, rejected or already waiting.
    if (m_fieldFlags[n] != 0)
        return;
    m_fieldFlags[n] = 1;
    m_fields.push_back(n);
}

// Every visitor made here borrows the same m_walkRoom buffers, so repeated calls reuse their
// memory.
void PDPageCopier::CopyReached(PDValue* value, bool load)
{
    PDCopyVisitor visitor(this, m_output, load, &m_walkRoom);
    visitor.CopyAll(value);
}

// A page or node that was copied before is written again under a fresh output number when met
// again, so that no object stands twice in the output's page tree.
void PDPageCopier::Release(int32_t objectNumber)
{
    // Nothing happens without an object map, or for a number not yet copied to this output.
    if (!m_output || !m_output->m_objMap || objectNumber < 1 || objectNumber >= m_size ||
        static_cast<size_t>(objectNumber) >= m_copied.size() || !m_copied[objectNumber])
        return;
    m_output->m_objMap->Forget(m_row, objectNumber);
}

// Pages from index from to index to are copied into output. A negative to takes every page from
// index from on. Returns 1 only if the tree was read and no in-range page was lost, no listed
// object was unreadable and the walk was not refused.
int PDPageCopier::CopyPages(PDFile* output, int32_t from, int32_t to)
{
    m_error = 0;
    if (!m_factory)
        m_factory = new PDFontObject(this, nullptr, nullptr);
    if (!output)
        return 0;
    // A different output serial means the copied flags describe another output, so they are
    // dropped together with the current node.
    if (!m_copied.empty() && output->Serial() != m_outputSerial) {
        m_copied.clear();
        m_currentNode = nullptr;
    }
    m_output = output;
    m_outputSerial = output->Serial();
    if (m_copied.empty()) {
        m_copied.assign(static_cast<size_t>(std::max(m_size, 1)), 0);
        // The object map's row 0 is cleared only when the flags are freshly made.
        if (m_row == 0 && output->m_objMap)
            output->m_objMap->ClearRow(m_size);
    }
    m_pagePos = 0;
    if (m_onHold.empty())
        m_onHold.assign(static_cast<size_t>(std::max(m_size, 1)), 0);
    m_from = from;
    m_to = to;
    m_incomplete = false;
    m_lost = false;
    m_walkRefused = false;
    FreeWalkState();
    WalkReset();
    // The root is released so that a second run into the same output writes the tree root again
    // under a fresh number.
    Release(m_pagesRoot);
    int result = ReadPageTree();
    // A refused walk is not also reported as an unreadable root; Refusal names the refusal
    // instead.
    m_rootUnread = result == 0 && !m_walkRefused;
    m_currentNode = nullptr;
    // A root that is a page itself holds its resources until here; fields come once every page is in.
    WriteHeld();
    WriteFields();
    FreeWalkState();
    return result && !m_lost && !m_incomplete && !m_walkRefused ? 1 : 0;
}

bool PDPageCopier::NumbersFit() const
{
    return Size() <= PDObjMap::kOutputBase;
}

// The first matching reason wins, in the order below, and nullptr means there is no reason to
// give. For example, with both m_incomplete and m_rootUnread set, the message about unreadable
// pages or objects is returned.
const char* PDPageCopier::Refusal(bool outputFull, bool numbersExhausted) const
{
    if (outputFull)
        return "would make the output file larger than 2 GB";
    if (m_limitExceeded)
        return "holds an object beyond the size limits";
    if (m_walkRefused)
        return "has a page tree beyond the walk's limits";
    if (numbersExhausted)
        return "needs more objects than the output file can hold";
    if (m_incomplete || m_streamUnread)
        return "lists pages or objects that cannot be read";
    if (m_rootUnread)
        return "has no page tree that can be read";
    return nullptr;
}

// m_metAgain owns the snapshot values it holds, so they are deleted before the map is cleared.
void PDPageCopier::FreeWalkState()
{
    for (auto& [number, kept] : m_metAgain)
        delete kept.value;
    m_metAgain.clear();
    m_met.clear();
    m_met.shrink_to_fit();
    m_repeatCost = 0;
    m_repeatStart = 0;
    m_repeatDepth = 0;
}

bool PDPageCopier::OnWalk(int32_t objectNumber) const
{
    return OnWalkStack(objectNumber);
}

// The budget counts what repeats have cost so far. While a repeated visit is still open, it also
// counts the output written since the outermost repeat began. For example, m_repeatCost 1000 at
// depth 1, with output moving from 4200 to 5000, gives 1800 used. The message prints once, and the
// refusal stays set.
bool PDPageCopier::WithinRepeatBudget()
{
    long used = m_repeatCost;
    if (m_repeatDepth > 0 && m_output)
        used += m_output->m_outPos - m_repeatStart;
    if (used <= PDRepeatOutputLimit(FileSize()))
        return true;
    if (!m_walkRefused)
        std::fprintf(stderr, "page tree repeats pages and nodes beyond %ld bytes of output\n",
                     PDRepeatOutputLimit(FileSize()));
    m_walkRefused = true;
    return false;
}

// Worked cases: /Type /Page with a non-empty /Kids and no /Contents is a node. No /Type with
// /Contents is a page. An empty /Kids array with no /Contents is a node. No /Type, no /Kids and no
// /Contents is a page. /Type /Annot with neither is eNone. /Contents written as null counts as not
// drawn.
PDTreeKind PDPageTreeKind(const PDValue& dict, const PDValue* kids)
{
    const PDValue* type = dict.GetVal(eKeyType);
    // A name: a string or a number written for /Type names no kind of object.
    const PDString* named = type && type->IsText() && type->Text().Length() > 1 && type->Text()[0] == '/'
                                ? &type->Text()
                                : nullptr;
    const bool lists = kids && kids->IsArray() && kids->GetFirstEl();
    const PDValue* contents = dict.GetVal(eKeyContents);
    const bool drawn = contents && !(contents->IsText() && contents->Text().Equals("null"));
    if (named && named->Equals("/Page"))
        return lists && !drawn ? PDTreeKind::eNode : PDTreeKind::ePage;
    if (lists)
        return PDTreeKind::eNode;
    if (drawn)
        return PDTreeKind::ePage;
    if (kids || (named && named->Equals("/Pages")))
        return PDTreeKind::eNode;
    return named ? PDTreeKind::eNone : PDTreeKind::ePage;
}

// There are three sources, tried in order. First, a repeated visit rebuilds from its snapshot in
// m_metAgain. Second, a first meeting reuses a cached page, which the caller must not delete.
// Third, the object is read afresh. The first meeting costs 0. A repeat read from the file is
// measured with CopyCost and snapshotted for later repeats.
PDFontObject* PDPageCopier::LoadForWalk(int32_t objectNumber, bool again, bool& temporary, long& cost)
{
    temporary = true;
    cost = 0;
    if (again) {
        auto it = m_metAgain.find(objectNumber);
        if (it != m_metAgain.end()) {
            // The snapshot was taken after ResolveKids, so its kids are already inline and
            // ResolveKids is not run again.
            auto* node = static_cast<PDFontObject*>(m_factory->Create(PDValue::Copy(it->second.value)));
            node->m_number = objectNumber;
            node->m_kind = it->second.kind;
            cost = it->second.cost;
            return node;
        }
    }
    // A page met before was decorated where it is cached: met again, it is read as the file has it.
    PDFontObject* node = again ? nullptr : PeekObj(objectNumber);
    // Only a cached page is reused; a cached object of any other kind is read into a new node so
    // the walk does not change the cached copy.
    if (node && node->m_kind == PDObject::eKindPage) {
        temporary = false;
    } else {
        node = static_cast<PDFontObject*>(m_factory->Create(nullptr));
        if (!ReadObject(*node, objectNumber)) {
            delete node;
            return nullptr;
        }
    }
    ResolveKids(*node);
    if (again) {
        cost = CopyCost(node->m_value);
        m_metAgain[objectNumber] = {PDValue::Copy(node->m_value), node->m_kind, cost};
    }
    return node;
}

// A /Kids entry that refers to an array object is replaced with a copy of that array, so the walk
// sees the kids inline. The copy is taken because the array belongs to the cache or to the local
// holder. A /Kids that refers back to the node itself is not read.
void PDPageCopier::ResolveKids(PDObject& node)
{
    const int32_t objectNumber = node.m_number;
    PDValue* v = node.m_value;
    PDValue* kids = v && v->IsDict() ? v->GetVal(eKeyKids) : nullptr;
    if (!kids || !kids->IsRef())
        return;
    PDFontObject* cached = PeekObj(kids->Number());
    PDValue* named = nullptr;
    PDObject holder;
    if (cached) {
        named = cached->m_value;
    } else if (kids->Number() != objectNumber) {
        if (ReadObject(holder, kids->Number()))
            named = holder.m_value;
        else
            NoteUnreadable(kids->Number());
    }
    if (named)
        v->GetDict()->SaveAttrVal(eKeyKids, PDValue::Copy(named));
}

// m_releaseOnWalk is consumed here, so only the first ReadPages call after CopyPagesNode sets it
// can release that kid. m_met tells a first meeting from a repeat. Each repeat is charged
// kRepeatVisitBytes, plus its read cost, plus the output written while it is open. Output nested
// under an outer repeat is counted once, when the outermost one closes.
int PDPageCopier::ReadPages(int32_t objectNumber)
{
    m_kidOutcome = KidOutcome();
    const bool release = m_releaseOnWalk == objectNumber;
    m_releaseOnWalk = 0;
    if (m_walkRefused)
        return 0;
    switch (WalkEnter(objectNumber, true)) {
    case kWalkEntered:
        break;
    case kWalkLooped:
        // A kid that leads back to its ancestor holds no page.
        return 0;
    case kWalkRefused:
        // A tree beyond the walk's limits is refused.
        m_walkRefused = true;
        return 0;
    }
    bool again = false;
    if (objectNumber >= 1 && objectNumber < m_size) {
        if (m_met.size() < static_cast<size_t>(m_size))
            m_met.resize(static_cast<size_t>(m_size), 0);
        again = m_met[static_cast<size_t>(objectNumber)] != 0;
        m_met[static_cast<size_t>(objectNumber)] = 1;
    }
    // What a page or node met again adds is paid from a budget; the first meeting is the file's own.
    if (again)
        m_repeatCost += kRepeatVisitBytes;
    // Inside a repeated visit, even a first meeting is checked against the budget, since its
    // output is paid from that budget.
    if ((again || m_repeatDepth > 0) && !WithinRepeatBudget()) {
        WalkLeave();
        return 0;
    }
    const long outStart = m_output ? m_output->m_outPos : 0;
    // Only the outermost repeat records where output started; nested repeats just deepen the
    // count.
    if (again && m_repeatDepth++ == 0)
        m_repeatStart = outStart;
    bool temporary = true;
    long cost = 0;
    PDFontObject* node = LoadForWalk(objectNumber, again, temporary, cost);
    // Reading and copying it again is paid too, whether or not anything of it is written.
    m_repeatCost += cost;
    int result = 0;
    if (!node) {
        NoteUnreadable(objectNumber);
    } else if (!again || WithinRepeatBudget()) {
        const PDValue* v = node->m_value;
        // An object of another kind keeps the number a page that reaches it was given.
        if (release && v && v->IsDict() && !v->HasStream() &&
            PDPageTreeKind(*v, v->GetVal(eKeyKids)) != PDTreeKind::eNone)
            Release(objectNumber);
        result = WalkObject(node, objectNumber);
    }
    // A cached page returned by LoadForWalk is left to the cache, not deleted.
    if (temporary)
        delete node;
    if (again && --m_repeatDepth == 0)
        m_repeatCost += (m_output ? m_output->m_outPos : 0) - m_repeatStart;
    // Every path that entered the walk leaves it here, including an unreadable node.
    WalkLeave();
    return result;
}

// A kid dictionary written inside a /Kids array enters the walk under number 0. Failing the budget
// or the walk limits refuses the whole walk.
int PDPageCopier::WalkDirect(const PDValue* dict)
{
    m_kidOutcome = KidOutcome();
    if (m_walkRefused)
        return 0;
    if ((m_repeatDepth > 0 && !WithinRepeatBudget()) || WalkEnter(0, true) != kWalkEntered) {
        m_walkRefused = true;
        return 0;
    }
    // It has no number of its own: it gets a fresh output number when it is written.
    auto* node = static_cast<PDFontObject*>(m_factory->Create(PDValue::Copy(dict)));
    node->m_number = 0;
    ResolveKids(*node);
    int result = WalkObject(node, 0);
    delete node;
    WalkLeave();
    return result;
}

// A result of -2 from TakePageObject marks the walk refused. Any negative result is reported to
// the caller as 0.
int PDPageCopier::WalkObject(PDFontObject* node, int32_t objectNumber)
{
    if (objectNumber > 0 && objectNumber == m_pagesRoot) {
        // The pages are counted by the walk; a missing or wrong /Count of the source does not matter.
        m_pagePos = 0;
        if (PDValue* count = node->GetCount())
            ReservePages(count->Number());
    }
    const int rc = TakePageObject(*node);
    if (rc == -2)
        m_walkRefused = true;
    return std::max(rc, 0);
}

// Returns 1 even when the node is skipped, because a node past the range is no failure.
int PDPageCopier::ReadKids(PDObject& node)
{
    auto* fo = node.AsFontObject();
    if (!fo)
        return 0;
    // A node after the range holds nothing to copy.
    if (m_to < 0 || m_pagePos < m_to)
        CopyPagesNode(fo);
    return 1;
}

// With a negative m_to, pages before m_from still reach CopyPage, which returns without writing
// them. m_parentLink holds the current node only while the page is copied.
void PDPageCopier::OnPage(PDObject& page)
{
    auto* fo = page.AsFontObject();
    const bool inRange = m_pagePos >= m_from && (m_to < 0 || m_pagePos <= m_to);
    if (!fo || (m_to >= 0 && !inRange))
        return;
    fo->m_parentLink = m_currentNode;
    CopyPage(fo);
    fo->m_parentLink = nullptr;
    if (inRange && !m_kidOutcome.written)
        m_lost = true;
}

// The node's kids are walked first, then the node is written with only the kids that reached the
// output. Its outcome is left in m_kidOutcome for the caller. The node is marked copied before its
// kids are walked, so from then on NeedsCopy is false for it.
void PDPageCopier::CopyPagesNode(PDFontObject* node)
{
    m_kidOutcome = KidOutcome();
    PDFontObject* saved = m_currentNode;
    const bool top = saved == nullptr;
    PDValue* v = node->m_value;
    PDDict* d = v ? v->GetDict() : nullptr;
    PDValue* kids = d ? d->GetVal(eKeyKids) : nullptr;
    if ((!kids || !kids->IsArray()) && WalkSays(kSaidKidsForm))
        std::fprintf(stderr, "/Kids entry: array of references expected\n");
    MarkCopied(node->m_number);
    std::vector<PageKid> kidList;
    const int kind = PageKids(kids, kidList);
    // A negative kind is reported but the kids that were listed are still walked.
    if (kind == 0 || !d) {
        if (WalkSays(kSaidNoKids))
            std::fprintf(stderr, "pages object without kids\n");
        return;
    }
    if (kind < 0 && WalkSays(kSaidKidsKind))
        std::fprintf(stderr, "/Kids neither Reference or Array\n");

    // A node that a /Kids array holds in itself is numbered now: its pages name it as their parent.
    if (node->m_number <= 0)
        node->m_number = m_output->NewId();
    node->m_parentLink = saved;
    m_currentNode = node;
    // An indirect /Resources is cached and put on hold, so copy visitors leave it alone while the
    // pages are walked. WriteHeld writes it once the top node is done.
    PDValue* res = d->GetVal(eKeyResources);
    if (res && res->IsRef()) {
        if (GetObj(res->Number()))
            SetOnHold(res->Number());
        else
            NoteUnreadable(res->Number());
    }

    // The node is written after its kids, with the kids and the count that actually reached the
    // output: a kid that cannot be read, is no page or node, or lies outside the range is left out.
    PDValue* written = PDValue::NewArray();
    PDValue* lastWritten = nullptr;
    int32_t pages = 0;
    for (const PageKid& kid : kidList) {
        // Once a range end is set and reached, the remaining kids are not walked.
        if (m_walkRefused || (m_to >= 0 && m_pagePos >= m_to))
            break;
        if (kid.direct) {
            WalkDirect(kid.direct);
        } else {
            // A kid not already on the walk stack may be released, so a page or node met again is
            // written under a fresh number instead of appearing twice in the tree.
            if (!OnWalk(kid.number))
                m_releaseOnWalk = kid.number;
            ReadPages(kid.number);
        }
        const KidOutcome outcome = m_kidOutcome;
        if (!outcome.written)
            continue;
        // Linked at the tail kept here: appending from the head would cost a walk per kid.
        PDValue* ref = PDValue::NewRef(outcome.number);
        if (lastWritten)
            lastWritten->SetNext(ref);
        else
            written->SetFirstEl(ref);
        lastWritten = ref;
        // The array's m_number holds its element count, kept in step with each appended reference.
        ++written->m_number;
        pages += outcome.pages;
    }

    KidOutcome outcome;
    if (pages > 0) {
        // Whatever the source wrote, a copied node says what it is.
        d->SaveAttrVal(eKeyType, PDValue::NewText("/Pages"));
        d->SaveAttrVal(eKeyKids, written);
        written = nullptr;
        d->SaveAttrVal(eKeyCount, PDValue::NewInt(pages));
        // The sizes are recorded so that page entries added by AddPage can be rolled back if the
        // node fails to be written.
        const size_t entries = m_output->m_pageEntries.size(), leaves = m_output->m_leafNumbers.size();
        int32_t leaf = 1;
        if (top) {
            // Only the top node is registered in the output's own tree. AddPage returns the parent
            // it is listed under, and 0 means it failed. For example, with kids [3, 4, 5] where 4
            // is unreadable, /Kids becomes [3, 5] and /Count is the sum of their pages.
            leaf = m_output->AddPage(m_output->RefNum(node->m_number, m_row), pages);
            if (d->GetVal(eKeyParent))
                std::fprintf(stderr, "top /Pages object should have no parent\n");
            d->SaveAttrVal(eKeyParent, PDValue::NewRef(leaf));
        } else {
            d->SaveAttrVal(eKeyParent, PDValue::NewRef(saved->m_number));
        }
        // A top node that AddPage rejected is not written; its pages then count as lost.
        if (leaf != 0 && node->Write(*m_output, m_row)) {
            outcome = {pages, true, m_output->RefNum(node->m_number, m_row)};
            // Resources held in the node itself name fonts and images that its pages inherit.
            if (res && res->IsDict())
                CopyReached(res, false);
        } else {
            // Its pages were written but no node lists them: they did not reach the output's tree.
            m_lost = true;
            if (top) {
                m_output->m_pageEntries.resize(entries);
                m_output->m_leafNumbers.resize(leaves);
            }
        }
    }
    // This deletes the array only when no pages were written; otherwise the dictionary now owns it
    // and the pointer is null.
    delete written;

    // Held resources are written only after the whole top node is done, so every page below it has
    // been walked first.
    if (top)
        WriteHeld();
    m_currentNode = saved;
    // The caller reads this outcome; a node that wrote no pages leaves an empty outcome.
    m_kidOutcome = outcome;
}

// Held objects are written in cache order and marked copied, and what they reach is copied. Each
// one, written or not, is then removed from the cache and from the hold. A write that fails stops
// the loop and leaves the rest held.
void PDPageCopier::WriteHeld()
{
    std::vector<PDValue*> gone;
    for (int32_t i = 1; i <= m_cacheHigh && static_cast<size_t>(i) < m_cache.size(); ++i) {
        PDFontObject* obj = m_cache[i];
        if (!obj || i >= m_size || !OnHold(i))
            continue;
        if (!m_copied.empty() && m_copied[i]) {
            std::fprintf(stderr, "should not have copied obj on hold\n");
        } else {
            if (!obj->Write(*m_output, m_row))
                break;
            MarkCopied(i);
            CopyReached(obj->m_value, false);
        }
        gone.push_back(obj->m_value);
        delete m_cache[i];
        m_cache[i] = nullptr;
        m_onHold[i] = 0;
    }
    if (gone.empty())
        return;
    // Pages that found their resources in a deleted object forget them.
    std::sort(gone.begin(), gone.end());
    // A cached page's m_resources may point into a value just deleted above. Sorting allows a
    // binary search for each page in place of a scan.
    for (int32_t j = 1; j <= m_cacheHigh && static_cast<size_t>(j) < m_cache.size(); ++j)
        if (m_cache[j] && m_cache[j]->m_resources &&
            std::binary_search(gone.begin(), gone.end(), m_cache[j]->m_resources))
            m_cache[j]->m_resources = nullptr;
}

// The fields that copied widgets belong to, with their own parent fields: each is written with the
// kids that reached the output, and what it names is copied, but no kid is followed onto another page.
void PDPageCopier::WriteFields()
{
    // Reading a field can queue its own parent through NoteParent, so the outer loop runs until a
    // pass queues nothing new.
    while (m_fieldsDone < m_fields.size()) {
        std::vector<std::pair<PDFontObject*, PDObject*>> found; // the field, and the holder to delete
        for (; m_fieldsDone < m_fields.size(); ++m_fieldsDone) {
            const int32_t n = m_fields[m_fieldsDone];
            PDFontObject* obj = PeekObj(n);
            PDObject* temp = nullptr;
            if (!obj) {
                temp = LoadObject(n);
                obj = temp ? temp->AsFontObject() : nullptr;
            }
            if (!obj) {
                delete temp;
                // The index is in range because NoteParent grew the flags to m_size before queuing
                // n.
                m_fieldFlags[n] = 3;
                NoteUnreadable(n);
                continue;
            }
            // A page or a node of the page tree (one without /Type has /Count) is no field.
            const PDValue* v = obj->m_value;
            if (obj->m_kind == PDObject::eKindPage || obj->m_kind == PDObject::eKindPages ||
                (v && v->GetVal(eKeyCount))) {
                delete temp;
                m_fieldFlags[n] = 3;
                continue;
            }
            // Flag 2 keeps the field out of the copy visitors until it is written below.
            m_fieldFlags[n] = 2;
            NoteParent(v);
            found.emplace_back(obj, temp);
        }
        for (auto& [obj, temp] : found) {
            const int32_t n = obj->m_number;
            // The flag is set to 3 first. From then on IsField is false for this field, so a later
            // CopyReached can copy what it names.
            m_fieldFlags[n] = 3;
            if (NeedsCopy(n)) {
                PDValue* value = PDValue::Copy(obj->m_value);
                PDValue* kids = value && value->IsDict() ? value->GetVal(eKeyKids) : nullptr;
                if (kids && kids->IsArray()) {
                    PDValue* kept = PDValue::NewArray();
                    PDValue* last = nullptr;
                    // Kept kids are copied widgets or fields still waiting. For example, with kids
                    // [10, 11, 12], where 10 is a copied widget, 11 is not copied and 12 is
                    // waiting at flag 2, the kept list is [10, 12].
                    for (const PDValue* el = kids->GetFirstEl(); el; el = el->GetNext()) {
                        const int32_t k = el->IsRef() ? el->Number() : 0;
                        const bool written =
                            k >= 1 && static_cast<size_t>(k) < m_copied.size() && m_copied[k];
                        if (!written && !IsField(k))
                            continue;
                        PDValue* ref = PDValue::NewRef(k);
                        if (last)
                            last->SetNext(ref);
                        else
                            kept->SetFirstEl(ref);
                        last = ref;
                        ++kept->m_number;
                    }
                    value->GetDict()->SaveAttrVal(eKeyKids, kept);
                }
                PDObject field(value);
                field.m_number = n;
                // The field is marked before it is written, so a reference from what it reaches
                // back to it is not copied a second time.
                MarkCopied(n);
                if (field.Write(*m_output, m_row))
                    CopyReached(field.m_value, false);
            }
            delete temp;
        }
    }
}

// The page is written with /Type /Page, with no /Kids and with a /Parent naming the current node.
// A top page is listed through AddPage instead. On success the outcome is one page under its
// output number. A page out of range, without a dictionary, or that fails to be listed or written
// leaves an empty outcome.
void PDPageCopier::CopyPage(PDFontObject* page)
{
    m_kidOutcome = KidOutcome();
    if (m_pagePos < m_from || (m_to >= 0 && m_pagePos > m_to))
        return;
    PDDict* d = page->m_value ? page->m_value->GetDict() : nullptr;
    if (!d)
        return;
    // A page that a /Kids array holds in itself gets a fresh output number.
    if (page->m_number <= 0)
        page->m_number = m_output->NewId();
    MarkCopied(page->m_number);
    // A copied page says what it is and names the node that lists it, whatever the source wrote; a
    // page that stands in the place of the whole tree is listed under a leaf of the output's tree.
    d->SaveAttrVal(eKeyType, PDValue::NewText("/Page"));
    if (d->GetVal(eKeyKids))
        d->SaveAttrVal(eKeyKids, nullptr);
    const bool top = m_currentNode == nullptr;
    const size_t entries = m_output->m_pageEntries.size(), leaves = m_output->m_leafNumbers.size();
    const int32_t parent =
        top ? m_output->AddPage(m_output->RefNum(page->m_number, m_row), 1) : m_currentNode->m_number;
    // AddPage returned 0, so the page is not written and the caller counts it as lost.
    if (parent == 0)
        return;
    d->SaveAttrVal(eKeyParent, PDValue::NewRef(parent));
    if (!page->Write(*m_output, m_row)) {
        // Only a top page added entries through AddPage, so only those entries are rolled back.
        if (top) {
            m_output->m_pageEntries.resize(entries);
            m_output->m_leafNumbers.resize(leaves);
        }
        return;
    }
    // The page is counted before what it reaches is copied, and its outcome is set only after
    // both.
    m_output->CountPage(m_output->RefNum(page->m_number, m_row));
    CopyReached(page->m_value, false);
    m_kidOutcome = {1, true, m_output->RefNum(page->m_number, m_row)};
}
