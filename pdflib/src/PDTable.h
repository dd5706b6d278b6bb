#pragma once

#include <cstdint>

class PDPgStream;

// A ruled table laid out on a printed page.
class PDTable
{
  public:
    static constexpr int32_t kMaxColumns = 10;

    PDTable() = default;

    // The grid: rows + 1 horizontal lines, then columns + 1 vertical lines.
    void DrawGrid(PDPgStream& stream) const;
    void DrawRow(PDPgStream& stream, int32_t i) const;
    void DrawColumn(PDPgStream& stream, int32_t j) const;
    int32_t Width() const;
    // Sum of the widths of the columns before column (counted from 1).
    int32_t WidthBefore(int32_t column) const;

    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_rows = 0;
    int32_t m_columns = 0;
    int16_t m_widths[kMaxColumns] = {};
    int32_t m_rowHeight = 0;
};
