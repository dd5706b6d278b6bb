// Output numbering for files being written.
#include "PDObjMap.h"

#include <algorithm>

// Numbers are handed out from 1. Row 0 exists from the start, filled with zeros, which mean "not
// yet mapped".
PDObjMap::PDObjMap() : m_next(1), m_rows(1, std::vector<int32_t>(kRowStart, 0)) {}

// The first call for a (number, row) pair takes a fresh output number, and later calls return that
// same number. A bad row or a negative number gives 0. A row grows to number + kRowStart when
// needed.
int32_t PDObjMap::Map(int32_t number, int32_t row)
{
    if (number < 0 || row < 0 || row >= RowCount())
        return 0;
    std::vector<int32_t>& r = m_rows[row];
    if (static_cast<size_t>(number) >= r.size())
        r.resize(static_cast<size_t>(number) + kRowStart, 0);
    if (r[number] == 0)
        r[number] = Take();
    return r[number];
}

// Only row 0 is cleared. It is also grown so that source numbers below sourceSize fit without a
// resize.
void PDObjMap::ClearRow(int32_t sourceSize)
{
    std::vector<int32_t>& r = m_rows[0];
    std::fill(r.begin(), r.end(), 0);
    if (sourceSize >= 0 && static_cast<size_t>(sourceSize) >= r.size())
        r.resize(static_cast<size_t>(sourceSize) + kRowStart, 0);
}

int32_t PDObjMap::AddRow()
{
    m_rows.emplace_back(kRowStart, 0);
    return RowCount() - 1;
}

// next can only move the counter back, within 1 to the current value; anything else leaves it as
// it is. Only row 0 is cleared, and the other rows keep their mappings.
void PDObjMap::Rewind(int32_t next)
{
    if (next >= 1 && next <= m_next)
        m_next = next;
    std::fill(m_rows[0].begin(), m_rows[0].end(), 0);
}

// Out-of-range rows or numbers are ignored. The next Map of the same pair takes a new number.
void PDObjMap::Forget(int32_t row, int32_t number)
{
    if (row < 0 || row >= RowCount() || number < 0)
        return;
    std::vector<int32_t>& r = m_rows[row];
    if (static_cast<size_t>(number) < r.size())
        r[number] = 0;
}
