#include "retrieval/national/document_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

#include "assembly/assembly.h"
#include "platform/files.h"
#include "platform/inet.h"
#include "platform/paths.h"
#include "retrieval/national/skeleton.h"

namespace skeleton
{

namespace
{

// The first bytes of a file, where its header must stand.
std::string file_start(const std::string& path)
{
    std::ifstream in(native_path(path), std::ios::binary);
    std::string head(kPdfHeaderWindow, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(in ? head.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

} // namespace

std::optional<std::string> document_request(Inet& inet, const std::string& url)
{
    try {
        inet.URL = url;
        std::string bytes = inet.OpenURLBytes(url);
        const int status = inet.ResponseCode();
        if (status < 200 || status > 299)
            return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::size_t pdf_header_at(const std::string& bytes)
{
    return std::string_view(bytes).substr(0, kPdfHeaderWindow).find("%PDF-");
}

bool library_reads_page(const std::string& pdf)
{
    // The library's copy of page 1 holds a page only when it read the file and found one there.
    const std::string scratch = temporary_beside(pdf) + "test.pdf";
    const bool read = pdf2fp(pdf, scratch);
    delete_file(scratch);
    return read;
}

bool is_document(const std::string& path)
{
    return file_exists(path) && pdf_header_at(file_start(path)) != std::string::npos &&
           library_reads_page(path);
}

Stored store_document(const std::string& path, const std::string& bytes)
{
    const std::size_t at = pdf_header_at(bytes);
    if (at == std::string::npos)
        return Stored::rejected;
    const std::string temp = temporary_beside(path);
    // Bytes before the header (a byte-order mark, a line end) are no part of the document.
    if (!store_file(temp, bytes.substr(at))) {
        delete_file(temp);
        return Stored::unwritten;
    }
    if (!library_reads_page(temp)) {
        delete_file(temp);
        return Stored::rejected;
    }
    if (!replace_file(temp, path)) {
        delete_file(temp);
        return Stored::unwritten;
    }
    return Stored::document;
}

bool commit_document(const std::string& finished, const std::string& path)
{
    const bool done = file_exists(finished) && library_reads_page(finished) && replace_file(finished, path);
    if (!done)
        delete_file(finished);
    return done;
}

std::string temporary_beside(const std::string& path)
{
    return path + "." + std::to_string(::getpid()) + ".part";
}

bool store_file(const std::string& path, const std::string& bytes)
{
    const std::string native = native_path(path);
    // Whatever had the name goes first: a link is removed itself, never followed.
    ::unlink(native.c_str());
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

} // namespace skeleton
