// Values, dictionaries, pointer arrays and object holders.
#include "PDFile.h"
#include "PDArr.h"
#include "PDDict.h"
#include "PDFontObject.h"
#include "PDLimits.h"
#include "PDObject.h"
#include "PDSayings.h"
#include "PDValue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

// ---- PDValue --------------------------------------------------------------------------------

namespace
{

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kKeptValues = 0; // the sanitizer sees every value freed
constexpr size_t kKeptDicts = 0;
constexpr size_t kKeptObjects = 0;
constexpr size_t kKeptTexts = 0;
#else
// Upper bounds on how many freed blocks of each kind a thread keeps for reuse. Past a bound, a
// freed block goes straight back to the allocator.
constexpr size_t kKeptValues = 4096;
constexpr size_t kKeptDicts = 64;
constexpr size_t kKeptObjects = 64;
constexpr size_t kKeptTexts = 64;
#endif

// Freed blocks of one size, linked through their first bytes.
struct KeptList {
    // The most recently kept block. The first pointer-sized bytes of each kept block hold the next
    // one, so the list needs no storage of its own.
    void* head;
    // The number of blocks on the list, which Give compares with the limit.
    size_t count;
};

// Freed values, dictionaries, copiers' objects and short texts' buffers of this thread, up to the number
// kept of each. Plain data in the static TLS block, so that the lookup that comes with every value costs
// no call.
struct Kept {
    KeptList values;
    KeptList dicts;
    KeptList objects;
    KeptList texts;
    // Set the first time this thread keeps a block. After that, t_drain is no longer touched on
    // every Give.
    bool drainArmed;
};
[[gnu::tls_model("initial-exec")]] thread_local Kept t_kept;

// How a kept block is freed: values, dictionaries and objects were made by operator new, short texts'
// buffers as arrays of char.
void ReleaseBlock(void* p) noexcept
{
    ::operator delete(p);
}

void ReleaseText(void* p) noexcept
{
    delete[] static_cast<char*>(p);
}

// Frees each block with Release. Setting count to limit afterwards makes every later Give on this
// thread release its block directly instead of keeping it.
template <void (*Release)(void*) noexcept = ReleaseBlock> void FreeAll(KeptList& list, size_t limit)
{
    while (list.head) {
        void* next = *static_cast<void**>(list.head);
        Release(list.head);
        list.head = next;
    }
    list.count = limit; // blocks freed after the thread's end go straight back
}

// Gives the thread's kept blocks back when the thread ends; made when the thread first keeps one.
struct KeptDrain {
    // Writing this member forces t_drain to be constructed, which registers its destructor to run
    // at the thread's exit.
    bool armed = false;
    ~KeptDrain()
    {
        FreeAll(t_kept.values, kKeptValues);
        FreeAll(t_kept.dicts, kKeptDicts);
        FreeAll(t_kept.objects, kKeptObjects);
        FreeAll<ReleaseText>(t_kept.texts, kKeptTexts);
    }
};
thread_local KeptDrain t_drain;

// The block last kept on the list, taken off it; null when the list is empty.
void* Pop(KeptList& list) noexcept
{
    void* p = list.head;
    if (p) {
        list.head = *static_cast<void**>(p);
        --list.count;
    }
    return p;
}

// A kept block is reused only when the request is exactly the size the list holds. A derived class
// of another size falls through to the global operator new.
void* Take(KeptList& list, std::size_t size, std::size_t kept)
{
    void* p = size == kept ? Pop(list) : nullptr;
    return p ? p : ::operator new(size);
}

template <void (*Release)(void*) noexcept = ReleaseBlock>
void Give(KeptList& list, void* p, size_t limit) noexcept
{
    // A null pointer also goes to Release, which passes it to a delete that accepts null.
    if (!p || list.count >= limit) {
        Release(p);
        return;
    }
    // The first block kept on a thread arms the drain, so blocks still on the lists are freed when
    // the thread ends.
    if (!t_kept.drainArmed) {
        t_drain.armed = true;
        t_kept.drainArmed = true;
    }
    *static_cast<void**>(p) = list.head;
    list.head = p;
    ++list.count;
}

} // namespace

// Outside the sanitizer build, capacity is not used: each buffer has room for PDString::kShortText
// characters and a terminator. This makes every kept buffer fit any short text.
char* PDTakeShortText(int32_t capacity)
{
    // Under the sanitizer, which keeps no block, each text gets exactly its own size: a byte written past
    // it is found.
    if (kKeptTexts == 0)
        return new char[static_cast<size_t>(capacity) + 1];
    void* p = Pop(t_kept.texts);
    return p ? static_cast<char*>(p) : new char[PDString::kShortText + 1];
}

// Keeps the buffer on this thread's list, or frees it with delete[] once the list holds kKeptTexts
// buffers.
void PDGiveShortText(char* text) noexcept
{
    Give<ReleaseText>(t_kept.texts, text, kKeptTexts);
}

// Only requests of exactly sizeof(PDValue) reuse a kept block.
void* PDValue::operator new(std::size_t size)
{
    return Take(t_kept.values, size, sizeof(PDValue));
}

void PDValue::operator delete(void* p) noexcept
{
    Give(t_kept.values, p, kKeptValues);
}

void* PDFontObject::operator new(std::size_t size)
{
    return Take(t_kept.objects, size, sizeof(PDFontObject));
}

void PDFontObject::operator delete(void* p) noexcept
{
    Give(t_kept.objects, p, kKeptObjects);
}

PDValue::PDValue()
    : m_streamData(nullptr), m_streamCap(0), m_lastStreamIdx(-1), m_type(eTypeNone), m_nextEl(nullptr),
      m_number(0), m_next2(nullptr), m_dict(nullptr), m_streamLen(0)
{
}

// An array owns its chain of elements and frees them one at a time by walking the chain; a
// dictionary owns its PDDict. Stream bytes are freed whatever the type.
PDValue::~PDValue()
{
    if (m_type == eTypeArray) {
        PDValue* el = m_nextEl;
        while (el) {
            PDValue* next = el->GetNext();
            delete el;
            el = next;
        }
    } else if (m_type == eTypeDict) {
        delete m_dict;
    }
    FreeData();
}

// Drops the type, links, dictionary and number without freeing what they point to. The destructor
// of a cleared value then frees no elements and no dictionary, only stream data.
void PDValue::Clear()
{
    m_type = eTypeNone;
    m_nextEl = nullptr;
    m_next2 = nullptr;
    m_dict = nullptr;
    m_number = 0;
}

// Frees stream bytes held in memory and forgets any stream located in a file. The sizes are left
// for the caller to reset.
void PDValue::FreeData()
{
    delete[] m_streamData;
    m_streamData = nullptr;
    m_streamFile = nullptr;
}

// Takes ownership of data, which FreeData later frees with delete[]. A null pointer resets all
// sizes. m_lastStreamIdx is count - 1: 100 bytes give 99.
void PDValue::SetStreamData(unsigned char* data, int32_t count)
{
    FreeData();
    m_streamData = data;
    m_streamCap = data ? count : 0;
    m_lastStreamIdx = data ? count - 1 : -1;
    m_streamLen = data ? count : 0;
}

// Records where the stream's bytes lie in file instead of holding them. Nothing is read here, and
// a capacity of 0 marks that no bytes are held in memory.
void PDValue::SetStreamInFile(PDFile* file, long offset, int32_t count)
{
    FreeData();
    m_streamFile = file;
    m_streamOffset = file ? offset : 0;
    m_streamCap = 0;
    m_lastStreamIdx = file ? count - 1 : -1;
    m_streamLen = file ? count : 0;
}

PDValue* PDValue::NewInt(int32_t n)
{
    auto* v = new PDValue;
    v->m_type = eTypeInt;
    v->m_number = n;
    return v;
}

PDValue* PDValue::NewRef(int32_t objectNumber)
{
    auto* v = new PDValue;
    v->m_type = eTypeRef;
    v->m_number = objectNumber;
    return v;
}

PDValue* PDValue::NewText(const char* text)
{
    auto* v = new PDValue;
    v->m_type = eTypeText;
    v->m_text = text;
    return v;
}

PDValue* PDValue::NewArray()
{
    auto* v = new PDValue;
    v->m_type = eTypeArray;
    return v;
}

PDValue* PDValue::NewDict()
{
    auto* v = new PDValue;
    v->m_type = eTypeDict;
    v->m_dict = new PDDict;
    return v;
}

// Makes a deep copy: array elements and dictionary values are copied recursively. Any failure
// deletes the partial copy and returns null. A stream held in memory is copied up to its used
// bytes. A stream located in a file keeps pointing at the same file range.
PDValue* PDValue::Copy(const PDValue* source)
{
    if (!source)
        return nullptr;
    PDValue* copy = new PDValue;
    if (!copy) {
        std::fprintf(stderr, "new returns NULL\n");
        return nullptr;
    }
    copy->m_type = source->m_type;
    copy->m_number = source->m_number;
    copy->m_text = source->m_text;
    copy->m_streamLen = source->m_streamLen;
    if (source->m_streamData) {
        // A negative capacity counts as 0. One extra byte is allocated, so even a capacity of 0
        // gets a buffer.
        int32_t cap = source->m_streamCap > 0 ? source->m_streamCap : 0;
        copy->m_streamData = new (std::nothrow) unsigned char[static_cast<size_t>(cap) + 1];
        if (!copy->m_streamData) {
            std::fprintf(stderr, "new returns NULL\n");
            // Setting type none keeps the destructor from walking elements or a dictionary the
            // copy does not have yet.
            copy->m_type = eTypeNone;
            delete copy;
            return nullptr;
        }
        // At most cap bytes are copied even if the last index says more: m_lastStreamIdx 9 with
        // cap 8 copies 8 bytes.
        int32_t used = source->m_lastStreamIdx + 1;
        if (used > cap)
            used = cap;
        if (used > 0)
            std::memcpy(copy->m_streamData, source->m_streamData, static_cast<size_t>(used));
        copy->m_streamCap = cap;
        copy->m_lastStreamIdx = source->m_lastStreamIdx;
    } else if (source->m_streamFile) {
        copy->SetStreamInFile(source->m_streamFile, source->m_streamOffset, source->StreamSize());
    }
    if (source->m_type == eTypeArray) {
        PDValue* last = nullptr;
        for (const PDValue* el = source->m_nextEl; el; el = el->GetNext()) {
            PDValue* c = Copy(el);
            if (!c) {
                delete copy;
                return nullptr;
            }
            if (last)
                last->SetNext(c);
            else
                copy->m_nextEl = c;
            last = c;
        }
        if (last && last->GetNext()) {
            std::fprintf(stderr, "assertion failed in %s\n", "PDValue::Copy");
            delete copy;
            return nullptr;
        }
    } else if (source->m_type == eTypeDict) {
        copy->m_dict = new (std::nothrow) PDDict;
        if (!copy->m_dict) {
            std::fprintf(stderr, "new returns NULL\n");
            copy->m_type = eTypeNone;
            delete copy;
            return nullptr;
        }
        const PDDict* d = source->m_dict;
        PDValue* v = nullptr;
        const char* name = nullptr;
        for (int32_t i = 0; d && d->GetEntry(i, v, name); ++i) {
            PDValue* c = Copy(v);
            if (v && !c) {
                delete copy;
                return nullptr;
            }
            // Keys are added again by name. A fixed key keeps its number, while other names get
            // numbers in the copy's own insertion order. A key refused at the key limit drops its
            // copied value.
            int32_t key = copy->m_dict->AddKey(name);
            if (key < 0) {
                delete c;
                continue;
            }
            copy->m_dict->SaveAttrVal(key, c);
        }
    }
    return copy;
}

// Rewrites every reference in this value, nested arrays and dictionaries included, to the number
// that file.RefNum gives for it in row.
void PDValue::MapRefs(PDFile& file, int32_t row)
{
    if (m_type == eTypeRef) {
        m_number = file.RefNum(m_number, row);
    } else if (m_type == eTypeArray) {
        for (PDValue* el = m_nextEl; el; el = el->GetNext())
            el->MapRefs(file, row);
    } else if (m_type == eTypeDict && m_dict) {
        PDValue* v = nullptr;
        int32_t key = 0;
        for (int32_t i = 0; m_dict->GetEntryIdx(i, v, key); ++i)
            if (v)
                v->MapRefs(file, row);
    }
}

PDValue* PDValue::GetFirstEl() const
{
    if (m_type != eTypeArray) {
        std::fprintf(stderr, "assertion failed in %s\n", "PDValue::GetFirstEl");
        return nullptr;
    }
    return m_nextEl;
}

void PDValue::SetFirstEl(PDValue* element)
{
    if (m_type != eTypeArray) {
        std::fprintf(stderr, "element assignment to non-array\n");
        return;
    }
    m_nextEl = element;
}

// An array's link to its next sibling lives in m_next2, because its m_nextEl already heads its own
// elements. Other values link through m_nextEl.
void PDValue::SetNext(PDValue* element)
{
    if (m_type == eTypeArray)
        m_next2 = element;
    else
        m_nextEl = element;
}

// Walks to the tail, links element there, and then counts again. element may carry a chain of its
// own, and each value on that chain is counted. Example: a 2-element array given a chain of 3 ends
// with m_number 5.
void PDValue::Append(PDValue* element)
{
    if (m_type != eTypeArray) {
        std::fprintf(stderr, "element assignment to non-array\n");
        return;
    }
    if (!m_nextEl) {
        m_nextEl = element;
        m_number = element ? 1 : 0;
        return;
    }
    int32_t count = 1;
    PDValue* last = m_nextEl;
    while (last->GetNext()) {
        last = last->GetNext();
        ++count;
    }
    last->SetNext(element);
    for (PDValue* el = element; el; el = el->GetNext())
        ++count;
    m_number = count;
}

// Values that are not dictionaries answer null, so a lookup may be made on any value.
PDValue* PDValue::Find(const char* key) const
{
    return m_type == eTypeDict && m_dict ? m_dict->Find(key) : nullptr;
}

PDValue* PDValue::GetVal(int32_t keyNumber) const
{
    return m_type == eTypeDict && m_dict ? m_dict->GetVal(keyNumber) : nullptr;
}

// ---- PDDict ---------------------------------------------------------------------------------

namespace
{
// Slots added to the key and order tables each time one of them fills.
constexpr uint16_t kGrowth = 10;

// The fixed keys' lengths, and the fixed key, plus one, of each length and byte after the slash (no two
// fixed keys share both).
struct FixedKeys {
    static constexpr int32_t kLongest = 10;
    int32_t length[eKeyPredefined] = {};
    int8_t index[kLongest + 1][128] = {};
    constexpr FixedKeys(const char* const (&names)[eKeyPredefined])
    {
        for (int32_t i = 0; i < eKeyPredefined; ++i) {
            while (names[i][length[i]])
                ++length[i];
            // Storing i + 1 keeps key 0 apart from the zero that marks an empty slot.
            index[length[i]][static_cast<unsigned char>(names[i][1])] = static_cast<int8_t>(i + 1);
        }
    }
};
// Built at compile time from PDDict::kPredefined. This makes AddKey's check for a fixed key two
// array reads and one memcmp.
constexpr FixedKeys kFixedKeys(PDDict::kPredefined);

} // namespace

// Starts on the inline arrays. The fixed keys take numbers 0 to eKeyPredefined - 1 and point at
// the shared names, which are never copied.
PDDict::PDDict()
    : m_values(m_firstValues), m_keys(m_firstKeys), m_order(m_firstOrder), m_orderCount(0),
      m_capacity(kInitialCapacity), m_orderCapacity(kInitialCapacity), m_keyCount(eKeyPredefined),
      m_lengths(m_firstLengths), m_firstValues(), m_namesUsed(0)
{
    // Key, length and order slots are read only below m_keyCount and m_orderCount: left as they are.
    for (int32_t i = 0; i < eKeyPredefined; ++i) {
        m_keys[i] = const_cast<char*>(kPredefined[i]);
        m_lengths[i] = kFixedKeys.length[i];
    }
}

PDDict::~PDDict()
{
    // Every value stored is listed once in the order, so only those slots need a look.
    for (int32_t i = 0; i < m_orderCount; ++i)
        delete m_values[m_order[i]];
    // Only keys added by AddKey are owned. Of those, only names that did not fit in the inline
    // m_names buffer were allocated.
    for (int32_t i = eKeyPredefined; i < m_keyCount; ++i)
        if (!InNames(m_keys[i]))
            delete[] m_keys[i];
    if (m_values != m_firstValues)
        delete[] m_values;
    if (m_keys != m_firstKeys)
        delete[] m_keys;
    if (m_order != m_firstOrder)
        delete[] m_order;
    if (m_lengths != m_firstLengths)
        delete[] m_lengths;
}

void* PDDict::operator new(std::size_t size)
{
    return Take(t_kept.dicts, size, sizeof(PDDict));
}

// Reuses a kept block when there is one. Otherwise it calls the global nothrow new, so a failure
// gives null instead of throwing, as the nothrow callers in Copy expect.
void* PDDict::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (size == sizeof(PDDict) && t_kept.dicts.head)
        return Take(t_kept.dicts, size, sizeof(PDDict));
    return ::operator new(size, std::nothrow);
}

void PDDict::operator delete(void* p) noexcept
{
    Give(t_kept.dicts, p, kKeptDicts);
}

// The counterpart of the nothrow new, called if a constructor throws after that allocation; the
// block is given back like any other.
void PDDict::operator delete(void* p, const std::nothrow_t&) noexcept
{
    Give(t_kept.dicts, p, kKeptDicts);
}

// std::less gives a total order on pointers, so testing a pointer that lies outside m_names is
// well defined.
bool PDDict::InNames(const char* key) const
{
    return !std::less<const char*>()(key, m_names) && std::less<const char*>()(key, m_names + kNameBytes);
}

int32_t PDDict::AddKey(const char* name)
{
    return AddKey(name, name ? static_cast<int32_t>(std::strlen(name)) : 0);
}

// Returns the number of the key for name, adding the key when it is new. It returns -1 for a null
// name or once kMaxDictKeys keys exist.
int32_t PDDict::AddKey(const char* name, int32_t length)
{
    if (!name)
        return -1;
    // A fixed key is told by its length and the byte after the slash; only the others are searched,
    // and they mostly differ in that byte, which is compared first.
    const unsigned char second = length > 1 ? static_cast<unsigned char>(name[1]) : 0;
    // index has only 128 columns, so a name whose second byte is 128 or more skips the table; no
    // fixed key has such a byte.
    if (length >= 0 && length <= FixedKeys::kLongest && second < 128) {
        const int32_t fixed = kFixedKeys.index[length][second] - 1;
        if (fixed >= 0 && std::memcmp(kPredefined[fixed], name, static_cast<size_t>(length)) == 0)
            return fixed;
    }
    for (int32_t i = eKeyPredefined; i < m_keyCount; ++i)
        if (m_lengths[i] == length && (length < 2 || static_cast<unsigned char>(m_keys[i][1]) == second) &&
            std::memcmp(m_keys[i], name, static_cast<size_t>(length)) == 0)
            return i;
    if (m_keyCount >= kMaxDictKeys) {
        static constexpr PDSaying kManyKeys{"dictionaries have too many keys"};
        if (PDSays(nullptr, kManyKeys))
            std::fprintf(stderr, "dictionary has more than %d keys\n", kMaxDictKeys);
        return -1;
    }
    // Values are copied over the whole old capacity. Keys and lengths are copied only up to
    // m_keyCount, since slots above it are never read.
    if (m_keyCount >= m_capacity) {
        uint16_t cap = static_cast<uint16_t>(m_capacity + kGrowth);
        auto* values = new PDValue*[cap]();
        auto* keys = new char*[cap]();
        auto* lengths = new int32_t[cap]();
        std::memcpy(values, m_values, sizeof(PDValue*) * m_capacity);
        std::memcpy(keys, m_keys, sizeof(char*) * m_keyCount);
        std::memcpy(lengths, m_lengths, sizeof(int32_t) * m_keyCount);
        if (m_lengths != m_firstLengths)
            delete[] m_lengths;
        m_lengths = lengths;
        if (m_values != m_firstValues)
            delete[] m_values;
        if (m_keys != m_firstKeys)
            delete[] m_keys;
        m_values = values;
        m_keys = keys;
        m_capacity = cap;
    }
    char* copy = nullptr;
    // A name goes into m_names only when its bytes and terminator fit. With 10 bytes free, a
    // 9-byte name takes all 10, while a 10-byte name is allocated on its own.
    if (static_cast<size_t>(length) < kNameBytes - m_namesUsed) {
        copy = m_names + m_namesUsed;
        m_namesUsed = static_cast<uint16_t>(m_namesUsed + length + 1);
    } else {
        copy = new char[static_cast<size_t>(length) + 1];
    }
    std::memcpy(copy, name, static_cast<size_t>(length));
    copy[length] = 0;
    m_keys[m_keyCount] = copy;
    m_lengths[m_keyCount] = length;
    return m_keyCount++;
}

// Stores value under keyNumber and takes ownership of it. A different value already there is
// deleted; the same pointer is kept. A key new to the dictionary is appended to m_order, so
// iteration follows the order of first storing. The return value is value in every case; on a bad
// key it is not stored and stays the caller's.
PDValue* PDDict::SaveAttrVal(int32_t keyNumber, PDValue* value)
{
    if (keyNumber < 0 || keyNumber >= m_capacity) {
        std::fprintf(stderr, "SaveAttrVal: internal error\n");
        return value;
    }
    // The order table grows before it is known whether keyNumber is new, so a key already listed
    // may still grow it.
    if (m_orderCount == m_orderCapacity) {
        uint16_t cap = static_cast<uint16_t>(m_orderCapacity + kGrowth);
        auto* order = new uint16_t[cap]();
        std::memcpy(order, m_order, sizeof(uint16_t) * m_orderCount);
        if (m_order != m_firstOrder)
            delete[] m_order;
        m_order = order;
        m_orderCapacity = cap;
    }
    bool listed = false;
    for (int32_t i = 0; i < m_orderCount; ++i)
        if (m_order[i] == keyNumber) {
            listed = true;
            break;
        }
    if (m_values[keyNumber] && m_values[keyNumber] != value)
        delete m_values[keyNumber];
    m_values[keyNumber] = value;
    if (!listed)
        m_order[m_orderCount++] = static_cast<uint16_t>(keyNumber);
    return value;
}

PDValue* PDDict::GetVal(int32_t keyNumber) const
{
    if (keyNumber < 0 || keyNumber >= m_capacity)
        return nullptr;
    return m_values[keyNumber];
}

// The first and second bytes are compared before strcmp. Each key below m_keyCount is scanned,
// including those with no value, which give null.
PDValue* PDDict::Find(const char* name) const
{
    if (!name)
        return nullptr;
    for (int32_t i = 0; i < m_keyCount; ++i) {
        const char* key = m_keys[i];
        if (key[0] == name[0] && (key[0] == 0 || (key[1] == name[1] && std::strcmp(key, name) == 0)))
            return m_values[i];
    }
    return nullptr;
}

// i counts entries in store order, not key numbers. A loop over i ends at the first false.
bool PDDict::GetEntry(int32_t i, PDValue*& value, const char*& name) const
{
    if (i < 0 || i >= m_orderCount)
        return false;
    value = m_values[m_order[i]];
    name = m_order[i] < m_keyCount ? m_keys[m_order[i]] : nullptr;
    return true;
}

bool PDDict::GetEntry(int32_t i, Entry& entry) const
{
    if (i < 0 || i >= m_orderCount)
        return false;
    const uint16_t key = m_order[i];
    entry.value = m_values[key];
    entry.name = key < m_keyCount ? m_keys[key] : nullptr;
    entry.length = key < m_keyCount ? m_lengths[key] : 0;
    entry.key = key;
    return true;
}

bool PDDict::GetEntryIdx(int32_t i, PDValue*& value, int32_t& keyNumber) const
{
    if (i < 0 || i >= m_orderCount)
        return false;
    keyNumber = m_order[i];
    value = m_values[keyNumber];
    return true;
}

const char* PDDict::GetKeyName(int32_t keyNumber) const
{
    if (keyNumber < 0 || keyNumber >= m_keyCount)
        return nullptr;
    return m_keys[keyNumber];
}

// ---- PDArr ----------------------------------------------------------------------------------

PDArr::PDArr() : m_items(nullptr), m_count(0), m_capacity(0), m_step(10) {}

PDArr::~PDArr()
{
    delete[] m_items;
}

// The capacity grows by the larger of m_step and half the capacity. Starting from 0, the
// capacities run 10, 20, 30, 45, 67.
void PDArr::Add(void* item)
{
    if (m_count == m_capacity) {
        // Growing by half keeps appending linear for arrays of any length; the step is the least.
        const int32_t cap = m_capacity + std::max(m_step, m_capacity / 2);
        auto** items = new void*[cap]();
        if (m_count)
            std::memcpy(items, m_items, sizeof(void*) * m_count);
        delete[] m_items;
        m_items = items;
        m_capacity = cap;
    }
    m_items[m_count++] = item;
}

void* PDArr::At(int32_t i) const
{
    if (i < 0 || i >= m_count) {
        std::fprintf(stderr, "PDArr: index out of range\n");
        return nullptr;
    }
    return m_items[i];
}

// Removes and returns the last item. The array holds pointers it does not own, so nothing is
// freed.
void* PDArr::Take()
{
    if (m_count == 0) {
        std::fprintf(stderr, "PDArr::Take - m_count is 0\n");
        return nullptr;
    }
    return m_items[--m_count];
}

// ---- PDObject -------------------------------------------------------------------------------

PDObject::PDObject() : m_number(0), m_kind(eKindOther), m_value(nullptr) {}

PDObject::PDObject(PDValue* value) : m_number(0), m_kind(eKindOther), m_value(value) {}

PDObject::~PDObject()
{
    delete m_value;
}

PDObject* PDObject::Create(PDValue* value) const
{
    return new PDObject(value);
}

// The holder owns its value. A different old value is deleted first; setting the same pointer
// again keeps it.
void PDObject::SetValue(PDValue* value)
{
    if (m_value != value)
        delete m_value;
    m_value = value;
}

// Ownership passes to the caller, and the holder's destructor then frees nothing.
PDValue* PDObject::TakeValue()
{
    PDValue* v = m_value;
    m_value = nullptr;
    return v;
}

// The match is exact, so "/Pages" and "/Page" are told apart, and any other name, or none, is
// eKindOther.
int32_t PDTypeKind(const char* typeName)
{
    if (!typeName)
        return PDObject::eKindOther;
    if (std::strcmp(typeName, "/Pages") == 0)
        return PDObject::eKindPages;
    if (std::strcmp(typeName, "/Page") == 0)
        return PDObject::eKindPage;
    return PDObject::eKindOther;
}
