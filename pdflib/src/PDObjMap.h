#pragma once

#include <cstdint>
#include <vector>

// Output numbering of a file being written: a counter for fresh numbers and rows that map the
// object numbers of source files to output numbers (1000000 + counter value).
class PDObjMap
{
  public:
    static constexpr int32_t kOutputBase = 1000000;
    static constexpr int32_t kRowStart = 100;

    PDObjMap();

    // A fresh output number.
    int32_t Take() { return kOutputBase + m_next++; }
    int32_t Next() const { return m_next; }
    // Output number of a source number in a row, given on first use; 0 for an unusable number or row.
    int32_t Map(int32_t number, int32_t row);
    // Row 0 emptied for a new merge source of the given /Size.
    void ClearRow(int32_t sourceSize);
    // A new row of its own; gives its index.
    int32_t AddRow();
    void Forget(int32_t row, int32_t number);
    // Numbers from next on are given out again, and row 0 is emptied: what was numbered since is gone.
    void Rewind(int32_t next);
    int32_t RowCount() const { return static_cast<int32_t>(m_rows.size()); }

  private:
    int32_t m_next;
    std::vector<std::vector<int32_t>> m_rows;
};
