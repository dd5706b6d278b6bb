#pragma once

#include "PDString.h"

#include <cstddef>
#include <cstdint>

class PDDict;
class PDFile;

// One node of a parsed PDF value tree.
class PDValue
{
  public:
    enum Type : int32_t {
        eTypeNone = 0,
        eTypeInt = 2,
        eTypeRef = 3,
        eTypeArray = 4,
        eTypeDict = 5,
        eTypeText = 6,
    };

    // Longer stream data read for copying stay in their file and are copied from it in parts of this size.
    static constexpr int32_t kStreamInMemory = 256 << 10;

    PDValue();
    ~PDValue();
    PDValue(const PDValue&) = delete;
    PDValue& operator=(const PDValue&) = delete;

    // Values come and go by the thousand with every object read: freed ones are kept for reuse.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

    // Deep copy; a null source gives null, a failed copy gives null.
    static PDValue* Copy(const PDValue* source);
    static PDValue* NewInt(int32_t n);
    static PDValue* NewRef(int32_t objectNumber);
    static PDValue* NewText(const char* text);
    static PDValue* NewArray();
    static PDValue* NewDict();

    void Clear();
    void FreeData();
    // Rewrites every reference of the tree to file.RefNum(number, row).
    void MapRefs(PDFile& file, int32_t row);

    PDValue* GetFirstEl() const;
    void SetFirstEl(PDValue* element);
    // Next element of the array holding this value, by the link rule.
    PDValue* GetNext() const { return m_type == eTypeArray ? m_next2 : m_nextEl; }
    void SetNext(PDValue* element);
    void Append(PDValue* element);

    int32_t Type() const { return m_type; }
    bool IsInt() const { return m_type == eTypeInt; }
    bool IsRef() const { return m_type == eTypeRef; }
    bool IsArray() const { return m_type == eTypeArray; }
    bool IsDict() const { return m_type == eTypeDict; }
    bool IsText() const { return m_type == eTypeText; }
    int32_t Number() const { return m_number; }
    const PDString& Text() const { return m_text; }
    // The dictionary of a dictionary value, else null.
    PDDict* GetDict() const { return m_type == eTypeDict ? m_dict : nullptr; }
    // Dictionary lookups that tolerate a value that is no dictionary.
    PDValue* Find(const char* key) const;
    PDValue* GetVal(int32_t keyNumber) const;

    bool HasStream() const { return m_streamData != nullptr || m_streamFile != nullptr; }
    int32_t StreamSize() const { return m_lastStreamIdx + 1; }
    // The bytes held in memory; null for data left in the source file.
    const unsigned char* StreamData() const { return m_streamData; }
    // Takes ownership of data (allocated with new[]) holding count bytes.
    void SetStreamData(unsigned char* data, int32_t count);
    // The data stay in the file, count bytes from offset, and are read from it when written; the file
    // must stay open while the value is written.
    void SetStreamInFile(PDFile* file, long offset, int32_t count);

    // Writes the stream bytes to an output file (defined with the writer).
    void WriteStreamData(PDFile& target) const;

    unsigned char* m_streamData;
    PDFile* m_streamFile = nullptr; // the file that holds the data when they were not read
    long m_streamOffset = 0;
    int32_t m_streamCap;
    int32_t m_lastStreamIdx;
    int32_t m_type;
    PDValue* m_nextEl; // array: first element; others: next element of the holding array
    int32_t m_number;
    PDValue* m_next2; // array: next element of the holding array
    PDDict* m_dict;   // dictionary: its entries
    PDString m_text;
    int32_t m_streamLen;
};
