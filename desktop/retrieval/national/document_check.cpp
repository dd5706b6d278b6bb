#include "retrieval/national/document_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <string_view>

#include "base/replace.h"
#include "marqel32_reader.h"
#include "platform/diagnostics.h"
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

std::string over_page_cap()
{
    return " (more than " + std::to_string(kMaxDocumentPages) + " pages)";
}

namespace
{

// The reply of one request whose status is a success; nothing for a failed request or an error page.
std::optional<std::string> successful_reply(Inet& inet, const std::string& url, bool bytes)
{
    try {
        inet.URL = url;
        std::string reply = bytes ? inet.OpenURLBytes(url) : inet.OpenURL(url);
        const int status = inet.ResponseCode();
        if (status < 200 || status > 299)
            return std::nullopt;
        return reply;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> document_request(Inet& inet, const std::string& url)
{
    return successful_reply(inet, url, true);
}

std::optional<std::string> text_reply_request(Inet& inet, const std::string& url)
{
    return successful_reply(inet, url, false);
}

LookupReply lookup_request(Inet& inet, const std::string& url)
{
    LookupReply lookup;
    try {
        inet.URL = url;
        std::string page = inet.OpenURL(url);
        const int status = inet.ResponseCode();
        if (status >= 200 && status <= 299) {
            lookup.says = LookupReply::Says::page;
            lookup.page = std::move(page);
        } else if (!Inet::failureStatus(status)) {
            lookup.says = LookupReply::Says::absent;
        }
    } catch (const std::exception&) {
    }
    return lookup;
}

std::size_t pdf_header_at(const std::string& bytes)
{
    return std::string_view(bytes).substr(0, kPdfHeaderWindow).find("%PDF-");
}

int readable_pages(const std::string& pdf)
{
    try {
        // The library's reader walks every page the file declares in place, as its merge would: the
        // pages it read whole stand for the document only when the file's own tree declares no more and
        // no update of it was cut off.
        const marqel32::Reading reading = [&] {
            // What the reader says of a damaged file is for a developer, as the shared library's is.
            const DiagnosticsAsStderr quiet;
            return marqel32::read_document(native_path(pdf));
        }();
        if (!reading.lastRevisionComplete || reading.whole < 1 || reading.whole > kMaxDocumentPages)
            return 0;
        // A source whose tree the check cannot follow is not known to be whole.
        if (reading.declared < 0 || reading.declared > reading.whole)
            return 0;
        return static_cast<int>(reading.whole);
    } catch (...) {
        // Out of memory, too, means the file is not known to be whole: it stays as it is.
        return 0;
    }
}

bool is_document(const std::string& path)
{
    return file_exists(path) && pdf_header_at(file_start(path)) != std::string::npos &&
           readable_pages(path) > 0;
}

Stored store_piece(const std::string& path, const std::string& bytes, int* pages)
{
    const std::size_t at = pdf_header_at(bytes);
    if (at == std::string::npos)
        return Stored::rejected;
    if (!store_file(path, bytes.substr(at))) {
        delete_file(path);
        return Stored::unwritten;
    }
    const int read = readable_pages(path);
    if (read == 0) {
        delete_file(path);
        return Stored::rejected;
    }
    if (pages)
        *pages = read;
    return Stored::document;
}

Stored store_document(const std::string& path, const std::string& bytes, int* pages)
{
    // The document is checked as a piece of this process beside its place, and only then put there.
    const std::string temp = temporary_beside(path);
    int read = 0;
    const Stored stored = store_piece(temp, bytes, &read);
    if (stored != Stored::document)
        return stored;
    if (!replace_file(temp, path)) {
        note_write_failure(path, errno);
        delete_file(temp);
        return Stored::unwritten;
    }
    if (pages)
        *pages = read;
    return Stored::document;
}

Stored commit_document(const std::string& finished, const std::string& path, int expectedPages)
{
    if (!file_exists(finished))
        return Stored::rejected;
    const int read = readable_pages(finished);
    if (read == 0 || (expectedPages > 0 && read != expectedPages)) {
        delete_file(finished);
        return Stored::rejected;
    }
    if (!replace_file(finished, path)) {
        note_write_failure(path, errno);
        delete_file(finished);
        return Stored::unwritten;
    }
    return Stored::document;
}

std::string temporary_beside(const std::string& path)
{
    // The temporary of a temporary (a join into the file that is itself to replace the target) takes
    // the next step number, so that each step has a file of its own and the name ends ".part" once.
    const std::string own = "." + std::to_string(::getpid());
    const std::size_t at = path.rfind(own);
    if (at != std::string::npos && path.ends_with(".part")) {
        const std::string step = path.substr(at + own.size(), path.size() - at - own.size() - 5);
        if (step.empty())
            return path.substr(0, at) + own + "-2.part";
        if (step.size() > 1 && step[0] == '-' && step.find_first_not_of("0123456789", 1) == std::string::npos)
            return path.substr(0, at) + own + "-" + std::to_string(std::stoul(step.substr(1)) + 1) + ".part";
    }
    return path + own + ".part";
}

WriteWatch::WriteWatch() : before_(write_failures()) {}

bool WriteWatch::failed() const
{
    return write_failures() != before_;
}

std::string write_failure(const std::string& patR)
{
    return "Write error (" + patR + ")";
}

std::string download_failure(const std::string& patR)
{
    return "Download error (" + patR + ")";
}

std::string unanswered_failure(const std::string& server, bool proxyRefused)
{
    return (proxyRefused ? "Proxy authentication refused @ the " : "Timeout @ the ") + server + " server";
}

std::string server_failure(const std::string& server)
{
    return "Server error @ the " + server + " server";
}

namespace
{

bool holds_nocase(const std::string& text, const std::string& upperPart)
{
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper.find(upperPart) != std::string::npos;
}

} // namespace

bool says_unanswered(const std::string& result)
{
    return holds_nocase(result, "TIMEOUT @") || holds_nocase(result, "PROXY AUTHENTICATION REFUSED @") ||
           holds_nocase(result, "SERVER ERROR @");
}

bool says_missing_or_unanswered(const std::string& result)
{
    return holds_nocase(result, "NOT FOUND") || says_unanswered(result);
}

int failure_rank(const std::string& result)
{
    if (holds_nocase(result, "WRITE ERROR (") || holds_nocase(result, "ERROR SAVING FILE"))
        return 4;
    if (holds_nocase(result, "DOWNLOAD ERROR (") || holds_nocase(result, " ERROR IN DOWNLOAD"))
        return 3;
    if (says_unanswered(result) || holds_nocase(result, "SERVER ERROR @"))
        return 2;
    return holds_nocase(result, "NOT FOUND") ? 1 : 0;
}

bool store_file(const std::string& path, const std::string& bytes)
{
    const std::string native = native_path(path);
    // Whatever had the name goes first: a link is removed itself, never followed.
    ::unlink(native.c_str());
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        note_write_failure(path, errno);
        return false;
    }
    // The write's own error is the one noted: the close must not replace it.
    const bool written = base::write_all(fd, bytes.data(), bytes.size());
    const int reason = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        note_write_failure(path, written ? errno : reason);
    return written && closed;
}

} // namespace skeleton
