#pragma once

#include <cstdint>

class PDDict;
class PDValue;

// Walks a value and reports every reference with the key number it stands under.
class PDVisitor
{
  public:
    PDVisitor() = default;
    virtual ~PDVisitor() = default;

    virtual void Visit(PDValue* value, int32_t keyNumber);
    virtual void VisitValue(int32_t keyNumber, PDValue* value);
    virtual void OnRef(int32_t keyNumber, PDValue* ref);
    virtual void VisitDict(PDDict* dict);
};
