// The parser alone: indirect objects one after another, their streams through the filters and the
// decoded text through the content reader, and the same bytes through the content tokenizer and reader.
#include "PDContentEl.h"
#include "PDContentReader.h"
#include "PDFilters.h"
#include "PDLimits.h"
#include "PDMemInput.h"
#include "PDParser.h"
#include "PDScanner.h"
#include "PDString.h"
#include "PDValue.h"
#include "fuzz_quiet.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// Every operation of a content text, as the logo's background search reads them in a file of `size`
// bytes.
void ReadOperations(const PDString& text, size_t size)
{
    PDContentReader reader(text, PDContentItemLimit(static_cast<int64_t>(size)));
    for (int i = 0; i < 100000; ++i) {
        std::unique_ptr<PDContentEl> op(reader.ReadOperation());
        if (!op)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietDiagnostics();
    std::vector<char> bytes(data, data + size);
    bytes.push_back(0); // the memory input needs a NUL after its range
    long length = static_cast<long>(size);

    PDMemInput input(bytes.data(), length);
    for (int i = 0; i < 1000 && input.Tell() < length; ++i) {
        long before = input.Tell();
        PDParser parser(input);
        if (!parser.ReadIndirect(false))
            break;
        PDValue* value = parser.Result();
        if (value && value->HasStream()) {
            // A stream of a file decodes as far as the library lets one of a file of this size.
            const int64_t limit = PDDecodedLimit(static_cast<int64_t>(size));
            PDString text;
            PDDecodeStream(value, text, limit);
            ReadOperations(text, size);
            PDDecodeFull(value, text, limit);
            PDString packed;
            PDCompressText(text, packed);
        }
        if (input.Tell() <= before)
            break;
    }

    PDMemInput content(bytes.data(), length);
    PDScanner scanner(content, 0);
    for (int i = 0; i < 100000 && scanner.GetToken() != eEnd; ++i) {
    }
    ReadOperations(PDString(bytes.data(), static_cast<int32_t>(length)), size);
    return 0;
}
