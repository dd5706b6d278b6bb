#include "platform/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/replace.h"

namespace
{

int open_diagnostics()
{
    const char* file = std::getenv("TESSARINDLE_DIAGNOSTICS");
    if (file && *file) {
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0)
            return fd;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// What the stream writes goes in as a whole or not at all, as every line of the program's own does. A
// line that does not fit is dropped, as lines nobody asked for are: the stream is told it went, since
// the C library's unbuffered stream would write stray bytes after a failed write.
ssize_t write_whole(void* cookie, const char* data, std::size_t size)
{
    (void)base::write_all(*static_cast<int*>(cookie), data, size);
    return static_cast<ssize_t>(size);
}

std::FILE* diagnostics_stream()
{
    static int own = -1;
    static std::FILE* stream = [] {
        const int fd = diagnostics_fd();
        own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0)
            return static_cast<std::FILE*>(nullptr);
        const cookie_io_functions_t io{nullptr, write_whole, nullptr, nullptr};
        std::FILE* s = ::fopencookie(&own, "a", io);
        // Unbuffered like stderr, so lines of the library and of children keep their order.
        if (s)
            std::setvbuf(s, nullptr, _IONBF, 0);
        return s;
    }();
    return stream;
}

} // namespace

int diagnostics_fd()
{
    static const int fd = open_diagnostics();
    return fd;
}

void tell_diagnostics(const std::string& line)
{
    const int fd = diagnostics_fd();
    if (fd < 0)
        return;
    const std::string whole = line + "\n";
    (void)base::write_all(fd, whole.data(), whole.size());
}

DiagnosticsAsStderr::DiagnosticsAsStderr() : saved_(stderr)
{
    if (std::FILE* s = diagnostics_stream())
        stderr = s;
}

DiagnosticsAsStderr::~DiagnosticsAsStderr()
{
    stderr = saved_;
}

namespace
{

// A line's kind: its text with each run of digits as one '#', so that the rows, offsets and counts a
// tool names in each line do not make every line a kind of its own.
std::string shape_of(const std::string& text)
{
    std::string shape;
    shape.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (shape.empty() || shape.back() != '#')
                shape += '#';
            while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))
                ++i;
        } else {
            shape += text[i];
        }
    }
    return shape;
}

} // namespace

ChildDiagnostics::ChildDiagnostics(std::string program, int to) : program_(std::move(program)), to_(to)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
}

ChildDiagnostics::~ChildDiagnostics()
{
    finish();
    if (read_ >= 0)
        ::close(read_);
}

int ChildDiagnostics::output() const
{
    // Without a pipe the child writes to the diagnostics itself, as every child did.
    return write_ >= 0 ? write_ : to_;
}

void ChildDiagnostics::started()
{
    if (write_ >= 0)
        ::close(write_);
    write_ = -1;
}

void ChildDiagnostics::pass()
{
    if (read_ < 0 || write_ >= 0)
        return;
    char chunk[1 << 14];
    // A bounded share at a time, so that a child that never stops talking leaves the window its turn.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t got = ::read(read_, chunk, sizeof chunk);
        if (got > 0) {
            take(std::string_view(chunk, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The child's end closed (0), or nothing more is there yet (EAGAIN), or the pipe failed.
        if (got == 0 || errno != EAGAIN) {
            ::close(read_);
            read_ = -1;
        }
        return;
    }
}

void ChildDiagnostics::finish()
{
    if (finished_)
        return;
    started();
    pass();
    finished_ = true;
    if (!partial_.empty())
        line(partial_);
    partial_.clear();
    for (const Kind& k : kinds_)
        if (k.times > 1)
            tell(program_ + ": ... and " + std::to_string(k.times - 1) + " more lines like \"" + k.first +
                 "\"");
    if (others_ > 0)
        tell(program_ + ": ... and " + std::to_string(others_) + " more lines of other kinds");
}

void ChildDiagnostics::take(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (!overlong_) {
            const std::size_t room = kLongestLine - partial_.size();
            partial_.append(part.substr(0, room));
            overlong_ = part.size() > room;
        }
        if (end == std::string_view::npos)
            return;
        line(partial_);
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void ChildDiagnostics::line(const std::string& text)
{
    const std::string shape = shape_of(text);
    for (Kind& k : kinds_)
        if (k.shape == shape) {
            ++k.times;
            return;
        }
    if (kinds_.size() >= kKinds) {
        ++others_;
        return;
    }
    kinds_.push_back({shape, text, 1});
    tell(text);
}

void ChildDiagnostics::tell(const std::string& text)
{
    if (to_ < 0)
        return;
    const std::string whole = text + "\n";
    (void)base::write_all(to_, whole.data(), whole.size());
}
