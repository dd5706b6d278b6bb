#pragma once

#include "PDString.h"

#include <cstdint>
#include <memory>

class PDContentEl;
class PDContentItems;
class PDMemInput;
class PDScanner;

// Reads a content text back operation by operation.
class PDContentReader
{
  public:
    explicit PDContentReader(const PDString& content);
    ~PDContentReader();
    PDContentReader(const PDContentReader&) = delete;
    PDContentReader& operator=(const PDContentReader&) = delete;

    // One element; null at the end and at anything that cannot stand in content. The caller owns it.
    PDContentEl* ReadElement();
    // The next operation; null at the end. The caller owns it.
    PDContentEl* ReadOperation();

  private:
    enum class Read { nothing, item, word };
    // Reads one element into `items`; a word met where `word` is given is an operator and goes there
    // instead. Nothing at the end and at the stops.
    Read ReadNested(PDContentItems& items, int32_t depth, PDString* word);
    int32_t NextToken();
    long CurrentPos() const;
    long SkipWhite(long pos) const;

    PDString m_copy;
    std::unique_ptr<PDMemInput> m_input;
    std::unique_ptr<PDScanner> m_scanner;
    long m_tokenStart;
    long m_tokenEnd;
    bool m_stopped; // nesting past the limit ends the reading
};
