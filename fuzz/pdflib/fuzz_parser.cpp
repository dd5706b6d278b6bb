// The parser alone: indirect objects one after another, their streams through the filters, and the
// same bytes through the content tokenizer.
#include "PDFilters.h"
#include "PDMemInput.h"
#include "PDParser.h"
#include "PDScanner.h"
#include "PDString.h"
#include "PDValue.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = std::freopen("/dev/null", "w", stderr) != nullptr;
    (void)quiet;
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
            PDString text;
            PDDecodeStream(value, text);
            PDDecodeFull(value, text);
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
    return 0;
}
