// The replace step on real files: which file a path replaces and which it refuses, the temporary file
// beside it, the earlier file's owner and mode, and what changed at the target while the new file was
// written.
#include "base/replace.h"
#include "fixtures.h"
#include "ordinary_user.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using tsupport::read_file;
using tsupport::TempDir;
using tsupport::write_file;

unsigned mode_of(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Names starting with ".": the step's temporary files.
std::vector<std::string> hidden_names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.')
            names.push_back(e.path().filename().string());
    return names;
}

// Writes `bytes` through the step: look, temporary file, commit.
bool replace_with(const std::string& path, const std::string& bytes, unsigned mode = 0644,
                  base::ModeRule rule = base::ModeRule::keep)
{
    base::Replacement r;
    if (base::look_at_target(path, r) != base::Refusal::none)
        return false;
    int fd = base::open_temporary(r, mode);
    if (fd < 0)
        return false;
    if (!base::write_all(fd, bytes.data(), bytes.size()) ||
        !base::commit(r, fd, mode, rule, base::Durability::when_replacing)) {
        base::discard(r);
        return false;
    }
    return true;
}

TEST(ReplaceTarget, FollowsLinksAndRefusesWhatNoFileMayReplace)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("doc.pdf"), "earlier"));
    fs::create_directories(dir.file("sub"));
    fs::create_directories(dir.file("real"));
    fs::create_symlink("doc.pdf", dir.file("link.pdf"));
    fs::create_symlink(dir.file("doc.pdf"), dir.file("absolute.pdf"));
    fs::create_symlink("link.pdf", dir.file("chain.pdf"));
    fs::create_symlink("../doc.pdf", dir.file("sub/up.pdf"));
    fs::create_symlink("real/new.pdf", dir.file("dangling.pdf"));
    fs::create_symlink("loop2", dir.file("loop1"));
    fs::create_symlink("loop1", dir.file("loop2"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string long_name(250, 'n');

    struct Case {
        std::string path;
        base::Refusal refusal;
        std::string target = {}; // the file replaced, inside dir; empty: refused
        bool replaces = false;
        int error = 0; // errno of a refusal
    };
    using base::Refusal;
    const Case cases[] = {
        {"doc.pdf", Refusal::none, "doc.pdf", true},
        {"new.pdf", Refusal::none, "new.pdf", false},
        {long_name, Refusal::none, long_name, false},
        {"link.pdf", Refusal::none, "doc.pdf", true},
        {"absolute.pdf", Refusal::none, "doc.pdf", true},
        {"chain.pdf", Refusal::none, "doc.pdf", true},
        {"sub/up.pdf", Refusal::none, "doc.pdf", true},
        {"dangling.pdf", Refusal::none, "real/new.pdf", false},
        {"loop1", Refusal::links, {}, false, ELOOP},
        {"sub", Refusal::not_regular, {}, false, EISDIR},
        {"fifo", Refusal::not_regular, {}, false, EINVAL},
        {"real/", Refusal::no_name, {}, false, EISDIR},
        {"nofolder/x.pdf", Refusal::unreachable, {}, false, ENOENT},
        {"doc.pdf/x.pdf", Refusal::unreachable, {}, false, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        base::Replacement r;
        errno = 0;
        ASSERT_EQ(base::look_at_target(dir.file(c.path), r), c.refusal);
        if (c.refusal != Refusal::none) {
            EXPECT_EQ(errno, c.error);
            continue;
        }
        EXPECT_EQ(fs::path(r.target).lexically_normal(), fs::path(dir.file(c.target)).lexically_normal());
        EXPECT_EQ(r.replaces, c.replaces);
        // The temporary file is hidden beside the file it replaces, its name within the folder's limit.
        int fd = base::open_temporary(r, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
        const fs::path temporary(r.temporary);
        EXPECT_EQ(temporary.parent_path().lexically_normal(),
                  fs::path(r.target).parent_path().lexically_normal());
        EXPECT_EQ(temporary.filename().string().rfind(
                      "." + fs::path(c.target).filename().string().substr(0, 200) + ".", 0),
                  0u);
        EXPECT_LE(temporary.filename().string().size(), 255u);
        base::discard(r);
        EXPECT_FALSE(fs::exists(temporary));
    }
    base::Replacement none;
    EXPECT_EQ(base::look_at_target("", none), Refusal::no_name);
    EXPECT_EQ(read_file(dir.file("doc.pdf")), "earlier");
    EXPECT_TRUE(hidden_names(dir.path()).empty());
    EXPECT_TRUE(hidden_names(dir.file("real")).empty());
}

TEST(ReplaceCommit, TakesOverTheEarlierFilesModeAndOwner)
{
    struct Case {
        const char* name;
        unsigned earlier; // the earlier file's mode; 0: no earlier file
        base::ModeRule rule;
        unsigned mode;     // given to the step
        unsigned expected; // the new file's
    };
    using base::ModeRule;
    const Case cases[] = {
        {"kept", 0640, ModeRule::keep, 0644, 0640},
        {"set", 0644, ModeRule::set, 0600, 0600},
        {"kept_executable", 0640, ModeRule::keep_executable, 0755, 0750},
        {"new", 0, ModeRule::keep, 0604, 0604},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string doc = dir.file("doc.pdf");
        if (c.earlier) {
            ASSERT_TRUE(write_file(doc, "earlier"));
            ASSERT_EQ(::chmod(doc.c_str(), c.earlier), 0);
            // Another user's file, which only the superuser may give its owner back.
            if (root) {
                ASSERT_EQ(::chown(doc.c_str(), 65534, 65534), 0);
            }
        }
        fs::create_symlink("doc.pdf", dir.file("link.pdf"));
        ASSERT_TRUE(replace_with(dir.file("link.pdf"), "new", c.mode, c.rule));
        EXPECT_TRUE(fs::is_symlink(dir.file("link.pdf")));
        EXPECT_EQ(read_file(doc), "new");
        EXPECT_EQ(mode_of(doc), c.expected);
        struct stat st {
        };
        ASSERT_EQ(::stat(doc.c_str(), &st), 0);
        if (root && c.earlier && c.rule != ModeRule::set) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        } else {
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        EXPECT_TRUE(hidden_names(dir.path()).empty());
    }
}

// Between the look at the target and the commit the target may change: a file that came is taken over,
// one that went leaves the mode given, and one that may no longer be replaced stays.
TEST(ReplaceCommit, TakesTheTargetAsItIsAtTheEnd)
{
    struct Case {
        const char* name;
        bool earlier;                                       // a file at the target when it is looked at
        std::function<void(const std::string& doc)> change; // while the new file is written
        bool committed;
        unsigned expected_mode = 0;
    };
    const Case cases[] = {
        {"came", false,
         [](const std::string& doc) {
             write_file(doc, "came meanwhile");
             ::chmod(doc.c_str(), 0640);
         },
         true, 0640},
        {"went", true, [](const std::string& doc) { fs::remove(doc); }, true, 0604},
        {"became_a_folder", true,
         [](const std::string& doc) {
             fs::remove(doc);
             fs::create_directory(doc);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string doc = dir.file("doc.pdf");
        if (c.earlier) {
            ASSERT_TRUE(write_file(doc, "earlier"));
            ASSERT_EQ(::chmod(doc.c_str(), 0600), 0);
        }
        base::Replacement r;
        ASSERT_EQ(base::look_at_target(doc, r), base::Refusal::none);
        int fd = base::open_temporary(r, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(base::write_all(fd, "new", 3));
        c.change(doc);
        const bool committed =
            base::commit(r, fd, 0604, base::ModeRule::keep, base::Durability::when_replacing);
        EXPECT_EQ(committed, c.committed);
        if (committed) {
            EXPECT_EQ(read_file(doc), "new");
            EXPECT_EQ(mode_of(doc), c.expected_mode);
        } else {
            EXPECT_EQ(errno, EISDIR);
            EXPECT_TRUE(fs::is_directory(doc));
            EXPECT_FALSE(r.temporary.empty()) << "the temporary file stays for discard";
        }
        base::discard(r);
        EXPECT_TRUE(hidden_names(dir.path()).empty());
    }
}

// A file the user may not write, and a folder that takes no new file, are refused at the look and stay
// as they are; so is a file write-protected while its replacement was written. Checked as an ordinary
// user, since the superuser may write any file.
TEST(ReplaceProtection, FilesAndFoldersTheUserMayNotWriteStay)
{
    TempDir dir;
    const std::string shared = dir.file("shared"), locked = dir.file("locked");
    fs::create_directories(shared);
    fs::create_directories(locked);
    ASSERT_TRUE(tsupport::open_to_everyone(dir.path(), shared));
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_TRUE(write_file(shared + "/kept.pdf", "kept"));
    ASSERT_EQ(::chmod((shared + "/kept.pdf").c_str(), 0444), 0);
    ASSERT_TRUE(write_file(locked + "/open.pdf", "kept"));
    ASSERT_EQ(::chmod((locked + "/open.pdf").c_str(), 0666), 0);

    const auto result = tsupport::as_ordinary_user([&] {
        base::Replacement r;
        bool ok = base::look_at_target(shared + "/kept.pdf", r) == base::Refusal::write_protected &&
                  errno == EACCES;
        ok = ok && base::look_at_target(locked + "/open.pdf", r) == base::Refusal::unreachable;
        ok = ok && base::look_at_target(locked + "/new.pdf", r) == base::Refusal::unreachable;
        // Write-protected by its owner while the new file was written.
        const std::string own = shared + "/own.pdf";
        if (!ok || !write_file(own, "kept") || base::look_at_target(own, r) != base::Refusal::none)
            return false;
        int fd = base::open_temporary(r, 0644);
        if (fd < 0 || !base::write_all(fd, "new", 3) || ::chmod(own.c_str(), 0444) != 0)
            return false;
        ok = !base::commit(r, fd, 0644, base::ModeRule::keep, base::Durability::when_replacing) &&
             errno == EACCES;
        base::discard(r);
        return ok && read_file(own) == "kept";
    });
    if (result == tsupport::UserStep::no_ordinary_user)
        GTEST_SKIP() << "running as root, and root cannot become nobody to meet a protected file";
    EXPECT_EQ(result, tsupport::UserStep::passed);
    EXPECT_EQ(read_file(shared + "/kept.pdf"), "kept");
    EXPECT_EQ(read_file(locked + "/open.pdf"), "kept");
    EXPECT_TRUE(hidden_names(shared).empty());
}

TEST(ReplaceMove, AFileAlreadyInPlaceAndARefusedTargetLeaveBothFiles)
{
    TempDir dir;
    const std::string doc = dir.file("doc.pdf"), second = dir.file("second.pdf");
    ASSERT_TRUE(write_file(doc, "document"));
    ASSERT_EQ(::link(doc.c_str(), second.c_str()), 0);
    EXPECT_TRUE(base::move_into_place(second, doc, 0644, base::Durability::when_replacing));
    EXPECT_EQ(read_file(doc), "document");
    EXPECT_EQ(read_file(second), "document") << "a file moved onto itself stays under both names";

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink("loop", dir.file("loop"));
    for (const char* to : {"fifo", "loop", "nofolder/doc.pdf"}) {
        EXPECT_FALSE(base::move_into_place(second, dir.file(to), 0644, base::Durability::when_replacing))
            << to;
        EXPECT_EQ(read_file(second), "document") << to;
    }
    EXPECT_FALSE(base::move_into_place(dir.file("missing.pdf"), doc, 0644, base::Durability::when_replacing));
    EXPECT_FALSE(base::move_into_place(dir.file("fifo"), doc, 0644, base::Durability::when_replacing));
    EXPECT_EQ(read_file(doc), "document");
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo")));
    EXPECT_TRUE(hidden_names(dir.path()).empty());
}

// A private folder in shared memory, which is another file system than the test folders' on most
// machines; empty where there is none.
std::string folder_elsewhere(const std::string& than)
{
    struct stat here {
    }, there{};
    char pattern[] = "/dev/shm/replace-XXXXXX";
    if (::stat(than.c_str(), &here) != 0 || ::mkdtemp(pattern) == nullptr)
        return {};
    if (::stat(pattern, &there) != 0 || there.st_dev == here.st_dev) {
        ::rmdir(pattern);
        return {};
    }
    return pattern;
}

// The move run in a child whose files may grow to `limit` bytes at most (0: no limit).
bool move_with_size_limit(const std::string& from, const std::string& to, rlim_t limit)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (limit) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        ::_exit(base::move_into_place(from, to, 0644, base::Durability::when_replacing) ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReplaceMove, AcrossFileSystemsACopyThatFailsLeavesBothFilesAsTheyWere)
{
    TempDir dir;
    const std::string elsewhere = folder_elsewhere(dir.path());
    if (elsewhere.empty())
        GTEST_SKIP() << "no second file system beside the test folder";
    const std::string doc = dir.file("doc.pdf"), source = elsewhere + "/doc.pdf.part";
    const std::string bytes(64 * 1024, 'n');
    ASSERT_TRUE(write_file(doc, "earlier"));
    ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(doc.c_str(), 65534, 65534), 0);
    }
    ASSERT_TRUE(write_file(source, bytes));
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    auto owner_of = [](const std::string& path) {
        struct stat st {
        };
        return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    };

    // The target's file system takes no more than a few bytes, as a full one would.
    EXPECT_FALSE(move_with_size_limit(source, doc, 1024));
    EXPECT_EQ(read_file(source), bytes);
    EXPECT_EQ(mode_of(source), 0600u) << "the source keeps its own mode";
    EXPECT_EQ(owner_of(source), ::geteuid()) << "and its own owner";
    EXPECT_EQ(read_file(doc), "earlier");
    EXPECT_EQ(mode_of(doc), 0640u);
    EXPECT_TRUE(hidden_names(dir.path()).empty());

    EXPECT_TRUE(move_with_size_limit(source, doc, 0));
    EXPECT_EQ(read_file(doc), bytes);
    EXPECT_EQ(mode_of(doc), 0640u);
    if (root) {
        EXPECT_EQ(owner_of(doc), 65534u);
    }
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(hidden_names(dir.path()).empty());
    fs::remove_all(elsewhere);
}

} // namespace
