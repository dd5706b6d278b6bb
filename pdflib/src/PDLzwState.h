#pragma once

#include <cstdint>

// Code table and bit reader of LZW decoding.
struct PDLzwState {
    struct Entry {
        uint8_t last;
        uint8_t length; // 255 means 255 or more
        uint16_t prefix;
    };

    static constexpr int32_t kTableSize = 4097;

    Entry table[kTableSize];
    int32_t initialCodeSize = 8;
    bool lsbFirst = false;
    bool blocked = false;
    int32_t earlyChange = 1;
    int32_t width = 9;
    int32_t nextCode = 258;
    int32_t prevCode = -1;
    uint8_t prevFirst = 0;
    uint32_t bitBuffer = 0;
    int32_t bitCount = 0;
};
