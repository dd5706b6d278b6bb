#pragma once

#include "PDScanner.h"

#include <cstdint>
#include <string>

class PDDict;
class PDInput;
class PDValue;
struct PDSaying;

// Parses values, indirect objects with their streams, and trailers from an input.
class PDParser
{
  public:
    explicit PDParser(PDInput& input);
    virtual ~PDParser();
    PDParser(const PDParser&) = delete;
    PDParser& operator=(const PDParser&) = delete;

    virtual void ParseValue(PDValue& value);
    virtual void Skip();
    virtual void OnName(PDDict& dict);
    virtual void OnIdent(PDValue& value);
    virtual void OnArray(PDValue& value);
    virtual void OnString(PDValue& value);
    virtual void OnDict(PDValue& value);

    // One indirect object from the current position; its number, or 0 on failure.
    // inPlace: stream data longer than PDValue::kStreamInMemory stay in the file (SetStreamInFile).
    int32_t ReadIndirect(bool skipStreams, bool inPlace = false);
    // One value without object header (an object inside an object stream); 1 or 0.
    int32_t ReadStored();
    // One value into a new value owned by the caller.
    PDValue* ParseNew();
    int32_t GetCurNumber();

    PDValue* TakeResult();
    PDValue* Result() const { return m_result; }
    const char* TypeName() const { return m_typeName; }
    PDScanner& Scanner() { return m_scanner; }

    static constexpr int32_t kTypeNameSize = 24;

  private:
    void Next();
    // True when `kind` is to be said now: once for the file or text the input reads.
    bool Says(const PDSaying& kind);
    void Fail(const PDSaying& kind, const char* message);
    void Diag();
    bool ReadStreamData(int32_t length, bool inPlace);
    bool EndstreamAt(long position);
    bool Charge(int64_t values);

    PDScanner m_scanner;
    char m_typeName[kTypeNameSize];
    PDValue* m_lengthVal;
    PDValue* m_result;
    int32_t m_key;
    int32_t m_nest;
    int32_t m_errors;
    bool m_abort;
    bool m_lengthSeen;
};

// Decimal conversion that saturates at the 32-bit range; leading digits only.
int32_t PDParseInt(const char* text);
// True when the integer text lies within the 32-bit range.
bool PDFitsInt(const char* text);
// Text for a diagnostic line: control bytes shown as ".".
std::string PDPrintable(const char* text);
