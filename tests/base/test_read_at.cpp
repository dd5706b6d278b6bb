// Reading at a position on real files: what a stretch gives at the start, the middle and the end of a
// file, past it, and on a descriptor that cannot be read at a position.
#include "base/read_at.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

using tsupport::TempDir;
using tsupport::write_file;

} // namespace

TEST(ReadAt, StretchesOfAFile)
{
    TempDir dir;
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = dir.path() + "/data";
    ASSERT_TRUE(write_file(path, bytes));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 123, SEEK_SET), 123);
    struct Case {
        long offset;
        long size;
        long expected;
    };
    const long n = static_cast<long>(bytes.size());
    const Case cases[] = {
        {0, 16384, 16384}, {16383, 2, 2}, {5, n, n - 5}, {n - 10, 100, 10}, {n, 10, 0},
        {n + 5, 10, 0},    {0, n, n},     {7, 0, 0},     {-1, 10, 0},       {0, -3, 0},
    };
    for (const Case& c : cases) {
        std::string into(static_cast<size_t>(c.size > 0 ? c.size : 1), 'x');
        const long got = base::read_at(fd, into.data(), c.size, c.offset);
        EXPECT_EQ(got, c.expected) << c.offset << " " << c.size;
        if (got > 0) {
            EXPECT_EQ(into.substr(0, static_cast<size_t>(got)),
                      bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(got)))
                << c.offset;
        }
    }
    // The descriptor's own position stays where its owner left it.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 123);
    ::close(fd);
}

TEST(ReadAt, DescriptorsWithoutPositions)
{
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ASSERT_EQ(::write(pipefd[1], "abc", 3), 3);
    char buffer[8];
    EXPECT_EQ(base::read_at(pipefd[0], buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(base::read_at(-1, buffer, sizeof buffer, 0), 0);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}
