#pragma once
// The objects of a PDF text by number, found by the library's own scanner as it meets their headers
// rather than through the cross-reference table, so that a table that no longer points at them cannot
// hide them. A number written again later replaces the earlier object, unless the cross-reference
// section that the last "startxref" names names the earlier one; objects kept in the object streams the
// text holds are found too.
#include <cstdint>
#include <memory>
#include <optional>

class PDFile;
class PDTextSource;
class PDValue;

class PDTextIndex
{
  public:
    // The index of a text whose stream lengths the text agrees with; null when the passes over it do
    // not settle where the data of its streams end, or its bytes could not all be read. The source
    // outlives the index, which reads objects from it. `table`, when given, is the same file opened by
    // the library's reader: of two definitions of one number, the one its last section names is the
    // object.
    static std::unique_ptr<PDTextIndex> Of(PDTextSource& text, const PDFile* table = nullptr);
    ~PDTextIndex();
    PDTextIndex(const PDTextIndex&) = delete;
    PDTextIndex& operator=(const PDTextIndex&) = delete;

    // The catalog the last trailer or cross-reference stream of the text names.
    std::optional<int32_t> Root() const;
    // Whether the text holds an object of that number.
    bool Holds(int32_t number) const;
    // Whether that object of the text is a stream: its value, read, is the stream's dictionary alone.
    bool IsStream(int32_t number) const;
    // The object read by the library's parser, from the text or from its object stream; null when it
    // cannot be read.
    std::unique_ptr<PDValue> Read(int32_t number);

    struct Impl;

  private:
    explicit PDTextIndex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};
