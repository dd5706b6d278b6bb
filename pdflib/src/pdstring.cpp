/*
 * PDString is a counted byte string whose buffer always ends in a NUL. Empty strings point at one
 * shared static byte that is never freed or written. Other buffers come from NewBuffer: capacities
 * up to kShortText use the PDTakeShortText pool and go back through PDGiveShortText, and larger
 * ones use new[] and delete[]. Release chooses the return path from m_capacity, so m_capacity must
 * always record the capacity the buffer was made with. Concat, Append and Reserve fill a new
 * buffer before Release frees the old one.
 */
#include "PDString.h"

#include <cstring>
#include <utility>

namespace
{
// The shared empty buffer: Assign and SetLength check for it before writing a terminator.
char g_emptyBuffer[1] = {0};

// A buffer for a text of this capacity. A short one is a block of the short size, whatever its
// capacity, so that every short text's block can serve the next one; the capacity stays exact.
char* NewBuffer(int32_t capacity)
{
    // The extra byte holds the terminating NUL.
    return capacity <= PDString::kShortText ? PDTakeShortText(capacity)
                                            : new char[static_cast<size_t>(capacity) + 1];
}
} // namespace

PDString::PDString() : m_data(g_emptyBuffer), m_length(0), m_capacity(0) {}

PDString::PDString(const char* text) : PDString()
{
    if (text)
        Assign(static_cast<int32_t>(std::strlen(text)), text);
}

PDString::PDString(const char* bytes, int32_t length) : PDString()
{
    if (bytes && length > 0)
        Assign(length, bytes);
}

PDString::PDString(const PDString& other) : PDString()
{
    Assign(other.m_length, other.m_data);
}

// Takes the buffer without copying and leaves the source on the shared empty buffer, so its
// destructor frees nothing.
PDString::PDString(PDString&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity)
{
    other.m_data = g_emptyBuffer;
    other.m_length = 0;
    other.m_capacity = 0;
}

void PDString::Release()
{
    // A capacity at or under kShortText means the buffer came from the short-text pool and must go
    // back there, not to delete[].
    if (m_data == g_emptyBuffer)
        return;
    if (m_capacity <= kShortText)
        PDGiveShortText(m_data);
    else
        delete[] m_data;
    m_data = g_emptyBuffer;
    m_length = 0;
    m_capacity = 0;
}

PDString& PDString::operator=(const PDString& other)
{
    if (this != &other)
        Assign(other.m_length, other.m_data);
    return *this;
}

// After Release this string holds the empty buffer, so the swaps leave the source empty.
PDString& PDString::operator=(PDString&& other) noexcept
{
    if (this != &other) {
        Release();
        std::swap(m_data, other.m_data);
        std::swap(m_length, other.m_length);
        std::swap(m_capacity, other.m_capacity);
    }
    return *this;
}

PDString& PDString::operator=(const char* text)
{
    if (!text)
        Empty();
    else
        Assign(static_cast<int32_t>(std::strlen(text)), text);
    return *this;
}

// Only the terminator is written; bytes 0..n-1 are left for the caller to fill.
void PDString::Alloc(int32_t n)
{
    Release();
    if (n <= 0)
        return;
    m_data = NewBuffer(n);
    m_data[n] = 0;
    m_length = n;
    m_capacity = n;
}

void PDString::Empty()
{
    Release();
}

void PDString::Assign(int32_t n, const char* bytes)
{
    // A zero or negative length keeps the current buffer and its capacity, truncating in place.
    if (n <= 0) {
        if (m_data != g_emptyBuffer) {
            m_length = 0;
            m_data[0] = 0;
        }
        return;
    }
    // An existing buffer is reused whenever it is large enough.
    if (m_capacity < n) {
        char* fresh = NewBuffer(n);
        Release();
        m_data = fresh;
        m_capacity = n;
    }
    std::memmove(m_data, bytes, static_cast<size_t>(n));
    m_length = n;
    m_data[n] = 0;
}

// Negative lengths count as zero, and both parts are copied before Release, so a or b may point
// into this string's own buffer.
void PDString::Concat(const char* a, int32_t na, const char* b, int32_t nb)
{
    if (na < 0)
        na = 0;
    if (nb < 0)
        nb = 0;
    int32_t n = na + nb;
    if (n == 0) {
        Release();
        return;
    }
    char* fresh = NewBuffer(n);
    if (na)
        std::memcpy(fresh, a, static_cast<size_t>(na));
    if (nb)
        std::memcpy(fresh + na, b, static_cast<size_t>(nb));
    fresh[n] = 0;
    Release();
    m_data = fresh;
    m_length = n;
    m_capacity = n;
}

void PDString::Append(int32_t n, const char* bytes)
{
    if (n <= 0)
        return;
    // Growth is exact, with no spare room: a length of 10 plus 5 bytes gives capacity 15.
    if (m_capacity < m_length + n) {
        int32_t total = m_length + n;
        char* fresh = NewBuffer(total);
        if (m_length)
            std::memcpy(fresh, m_data, static_cast<size_t>(m_length));
        std::memcpy(fresh + m_length, bytes, static_cast<size_t>(n));
        fresh[total] = 0;
        Release();
        m_data = fresh;
        m_length = total;
        m_capacity = total;
        return;
    }
    // Enough capacity: bytes are added in place after the current text.
    std::memmove(m_data + m_length, bytes, static_cast<size_t>(n));
    m_length += n;
    m_data[m_length] = 0;
}

PDString& PDString::operator+=(const char* text)
{
    if (text)
        Append(static_cast<int32_t>(std::strlen(text)), text);
    return *this;
}

PDString& PDString::operator+=(char c)
{
    Append(1, &c);
    return *this;
}

PDString& PDString::operator+=(const PDString& other)
{
    if (&other == this) {
        PDString copy(other);
        Append(copy.m_length, copy.m_data);
    } else {
        Append(other.m_length, other.m_data);
    }
    return *this;
}

// The text and its length are kept; capacity becomes exactly n, and a smaller n does nothing.
void PDString::Reserve(int32_t n)
{
    if (n <= m_capacity)
        return;
    char* fresh = NewBuffer(n);
    if (m_length)
        std::memcpy(fresh, m_data, static_cast<size_t>(m_length));
    fresh[m_length] = 0;
    int32_t length = m_length;
    Release();
    m_data = fresh;
    m_length = length;
    m_capacity = n;
}

// Bytes past the old length are not initialised; callers write through the returned pointer. A
// zero or negative n truncates without freeing.
char* PDString::SetLength(int32_t n)
{
    if (n <= 0) {
        if (m_data != g_emptyBuffer) {
            m_length = 0;
            m_data[0] = 0;
        }
        return m_data;
    }
    Reserve(n);
    m_length = n;
    m_data[n] = 0;
    return m_data;
}

void PDString::CopyTo(PDString& target, int32_t pos, int32_t count, int32_t extra) const
{
    // pos is clamped into 0..length and count to what remains: for length 10, pos 4 and count -1,
    // six bytes are copied.
    if (pos < 0)
        pos = 0;
    if (pos > m_length)
        pos = m_length;
    if (count < 0 || count > m_length - pos)
        count = m_length - pos;
    // extra only enlarges the target's capacity; with the example above and extra 3 the target
    // gets capacity 9 and length 6.
    if (extra < 0)
        extra = 0;
    // Releasing the target would free the source bytes when both are the same string, so copying
    // goes through a temporary.
    if (&target == this) {
        PDString copy(*this);
        copy.CopyTo(target, pos, count, extra);
        return;
    }
    target.Release();
    if (count + extra == 0)
        return;
    target.Reserve(count + extra);
    if (count)
        std::memcpy(target.m_data, m_data + pos, static_cast<size_t>(count));
    target.m_length = count;
    target.m_data[count] = 0;
}

PDString PDString::Mid(int32_t pos) const
{
    return Mid(pos, m_length);
}

// A pos past the end or a count of zero gives an empty string; for length 5, Mid(3, 10) returns 2
// bytes.
PDString PDString::Mid(int32_t pos, int32_t count) const
{
    if (pos < 0)
        pos = 0;
    if (pos >= m_length || count <= 0)
        return PDString();
    if (count > m_length - pos)
        count = m_length - pos;
    return PDString(m_data + pos, count);
}

bool PDString::Equals(const char* text) const
{
    // A null text equals only an empty string.
    if (!text)
        return m_length == 0;
    size_t n = std::strlen(text);
    return n == static_cast<size_t>(m_length) && std::memcmp(m_data, text, n) == 0;
}

bool PDString::Equals(const PDString& other) const
{
    return m_length == other.m_length &&
           std::memcmp(m_data, other.m_data, static_cast<size_t>(m_length)) == 0;
}

PDString operator+(const PDString& s, const char* text)
{
    PDString result;
    // A null text adds nothing, so the result is a copy of s.
    result.Concat(s.Data(), s.Length(), text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
    return result;
}
