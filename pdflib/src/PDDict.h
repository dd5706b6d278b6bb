#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

class PDValue;

// Key numbers shared by every dictionary.
enum PDKey : int32_t {
    eKeyLength = 0,
    eKeyPages = 1,
    eKeyOutlines = 2,
    eKeyKids = 3,
    eKeyParent = 4,
    eKeyType = 5,
    eKeyCount = 6,
    eKeyResources = 7,
    eKeyDest = 8,
    eKeyContents = 9,
    eKeyAnnots = 10,
    eKeyFont = 11,
    eKeyMediaBox = 12,
    eKeyXObject = 13,
    eKeyFilter = 14,
    eKeyName = 15,
    eKeyProcSet = 16,
    eKeyPredefined = 17,
};

// Dictionary whose first 17 keys are fixed; entries are kept in the order keys first got a value.
class PDDict
{
  public:
    PDDict();
    ~PDDict();
    PDDict(const PDDict&) = delete;
    PDDict& operator=(const PDDict&) = delete;

    // Dictionaries come and go with every object read: freed ones are kept for reuse.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // Key number of the name, appended when new; -1 when the dictionary is full.
    int32_t AddKey(const char* name);
    int32_t AddKey(const char* name, int32_t length);
    // Stores value under the key (destroying an older one); gives the value.
    PDValue* SaveAttrVal(int32_t keyNumber, PDValue* value);
    PDValue* GetVal(int32_t keyNumber) const;
    PDValue* Find(const char* name) const;
    bool GetEntry(int32_t i, PDValue*& value, const char*& name) const;
    // An entry with its key number and the length of the key's name (0 where there is none).
    struct Entry {
        PDValue* value = nullptr;
        const char* name = nullptr;
        int32_t length = 0;
        int32_t key = -1;
    };
    bool GetEntry(int32_t i, Entry& entry) const;
    bool GetEntryIdx(int32_t i, PDValue*& value, int32_t& keyNumber) const;
    const char* GetKeyName(int32_t keyNumber) const;
    int32_t EntryCount() const { return m_orderCount; }
    int32_t KeyCount() const { return m_keyCount; }
    int32_t Capacity() const { return m_capacity; }

    static constexpr const char* kPredefined[eKeyPredefined] = {
        "/Length",   "/Pages",     "/Outlines", "/Kids",     "/Parent",  "/Type",
        "/Count",    "/Resources", "/Dest",     "/Contents", "/Annots",  "/Font",
        "/MediaBox", "/XObject",   "/Filter",   "/Name",     "/ProcSet",
    };
    static constexpr uint16_t kInitialCapacity = 27;

    PDValue** m_values;
    char** m_keys;
    uint16_t* m_order;
    uint16_t m_orderCount;
    uint16_t m_capacity;
    uint16_t m_orderCapacity;
    uint16_t m_keyCount;

  private:
    static constexpr size_t kNameBytes = 128;
    // True when the key's copy lies in m_names rather than in an allocation of its own.
    bool InNames(const char* key) const;

    // The first tables live in the dictionary itself, so that a small one costs one allocation.
    int32_t* m_lengths; // of the keys, so that a lookup compares only names of the same length
    PDValue* m_firstValues[kInitialCapacity];
    char* m_firstKeys[kInitialCapacity];
    int32_t m_firstLengths[kInitialCapacity];
    uint16_t m_firstOrder[kInitialCapacity];
    // The first key names are copied here, so that their copies cost no allocation either.
    uint16_t m_namesUsed;
    char m_names[kNameBytes];
};
