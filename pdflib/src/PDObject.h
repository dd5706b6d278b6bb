#pragma once

#include <cstdint>

class PDFile;
class PDFontObject;
class PDValue;

// Holder of one indirect object: its number, its kind and its value (owned).
class PDObject
{
  public:
    enum Kind : int32_t {
        eKindPages = 0,
        eKindPage = 1,
        eKindOther = 2,
    };

    PDObject();
    explicit PDObject(PDValue* value);
    virtual ~PDObject();
    PDObject(const PDObject&) = delete;
    PDObject& operator=(const PDObject&) = delete;

    // Factory operation: a new holder of the same class, kind other, holding value.
    virtual PDObject* Create(PDValue* value) const;
    // Writes the whole indirect object to target (defined with the writer).
    virtual int Write(PDFile& target, int32_t row);
    // This holder as a page copier's object, or null; asked for every object a copy loads.
    virtual PDFontObject* AsFontObject() { return nullptr; }

    // Replaces the value (deleting an older one).
    void SetValue(PDValue* value);
    PDValue* TakeValue();
    PDValue* Value() const { return m_value; }

    int32_t m_number;
    int32_t m_kind;
    PDValue* m_value;
};

// Kind of a /Type name: "/Pages" 0, "/Page" 1, anything else 2.
int32_t PDTypeKind(const char* typeName);
