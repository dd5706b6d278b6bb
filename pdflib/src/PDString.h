#pragma once

#include <cstdint>

// Byte string that may hold any byte value; always NUL-terminated at its length. Growth is exact.
class PDString
{
  public:
    // The longest capacity of a short text. Every short text's buffer is a block of kShortText + 1
    // bytes, the allocator's smallest, which it took anyway; such blocks are kept for reuse as they are
    // freed. The capacity itself stays exactly what was asked.
    static constexpr int32_t kShortText = 23;

    PDString();
    PDString(const char* text);
    PDString(const char* bytes, int32_t length);
    PDString(const PDString& other);
    PDString(PDString&& other) noexcept;
    // Only a string that holds a buffer has anything to free (its capacity is then 1 or more).
    ~PDString()
    {
        if (m_capacity != 0)
            Release();
    }

    PDString& operator=(const PDString& other);
    PDString& operator=(PDString&& other) noexcept;
    PDString& operator=(const char* text);

    void Alloc(int32_t n);
    void Empty();
    void Assign(int32_t n, const char* bytes);
    void Concat(const char* a, int32_t na, const char* b, int32_t nb);
    void Append(int32_t n, const char* bytes);
    PDString& operator+=(const char* text);
    PDString& operator+=(char c);
    PDString& operator+=(const PDString& other);
    void Reserve(int32_t n);
    char* SetLength(int32_t n);
    // Copies count bytes from pos into target, leaving extra bytes of spare capacity there.
    void CopyTo(PDString& target, int32_t pos, int32_t count, int32_t extra) const;
    PDString Mid(int32_t pos) const;
    PDString Mid(int32_t pos, int32_t count) const;

    const char* Data() const { return m_data; }
    char* Data() { return m_data; }
    const char* c_str() const { return m_data; }
    int32_t Length() const { return m_length; }
    int32_t Capacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool Equals(const char* text) const;
    bool Equals(const PDString& other) const;
    char operator[](int32_t i) const { return m_data[i]; }

  private:
    void Release();

    char* m_data;
    int32_t m_length;
    int32_t m_capacity;
};

PDString operator+(const PDString& s, const char* text);

// A buffer for a text of at most kShortText bytes: a block of kShortText + 1 bytes, from those this
// thread freed when it has one (under the sanitizers, which keep none, exactly capacity + 1 bytes).
char* PDTakeShortText(int32_t capacity);
// Frees a short text's buffer, or keeps it for the next short text.
void PDGiveShortText(char* text) noexcept;
