#include "retrieval/national/document_check.h"

#include "platform/files.h"
#include "retrieval/national/text.h"

bool plausible_pdf(const std::string& bytes)
{
    return bytes.size() > kTriviallySmallDocument && rtext::starts_with(bytes, "%PDF");
}

bool keep_plausible_pdf(const std::string& path)
{
    if (!file_exists(path))
        return false;
    const auto bytes = read_file(path);
    if (bytes && plausible_pdf(*bytes))
        return true;
    delete_file(path);
    return false;
}
