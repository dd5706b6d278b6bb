#pragma once

#include "PDContentItems.h"
#include "PDString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class PDContentEl;
class PDMemInput;
class PDScanner;

// Reads a content text back operation by operation.
class PDContentReader
{
  public:
    // maxItems: elements one operation may hold, its arrays' included; past them the reading ends.
    explicit PDContentReader(const PDString& content, int32_t maxItems = PDContentItems::kMaxEntries);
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
    int32_t m_maxItems;
    bool m_stopped; // nesting or elements past the limit end the reading
};

// The name each "Do" operation of a content text draws, in order, found as the reader reads the
// operations (up to where it stops) but without building them: the text of the operation's last operand,
// empty when it has none or that is an array. `drawn` gives false to stop.
void PDDrawnNames(const PDString& content, int32_t maxItems,
                  const std::function<bool(std::string_view)>& drawn);
