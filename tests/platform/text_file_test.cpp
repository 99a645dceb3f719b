/*
 * Exercises whole-file writing and reading against a real temporary folder, including pipes,
 * links, permission bits, name lengths and error texts. A write to a regular file must leave one
 * complete file and no temporary one, so several tests count the folder's entries afterwards.
 * Leftovers of a killed write are simulated by files named after a process id that is no longer in
 * use, and the next write to the same target must clear them. The special-target test sets up its
 * reader before writing, because one thread plays both sides.
 */
#include "platform/text_file.h"

#include "utils/errors.h"

#include "../gcode/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ormavex {
namespace {

using TextFile = testing_lines::TempFolderTest;

TEST_F(TextFile, CreatesAndReplacesWithoutLeftovers) {
    const auto path = dir_ / "a.nc";
    write_text_file(path.string(), "first\nsecond");
    EXPECT_EQ(read_file(path), "first\nsecond");
    write_text_file(path.string(), "x");
    EXPECT_EQ(read_file(path), "x");
    // A temporary file left behind by either write would raise this count to 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(TextFile, KeepsPermissionBitsOfExistingFile) {
    const auto path = dir_ / "mode.nc";
    write(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    write_text_file(path.string(), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits that stat also puts in st_mode, so only permissions are
    // compared.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(TextFile, WritesThroughSymbolicLink) {
    const auto target = dir_ / "target.nc";
    const auto link = dir_ / "link.nc";
    write(target, "old");
    std::filesystem::create_symlink(target, link);
    write_text_file(link.string(), "new");
    // is_symlink looks at the link itself, so this fails if the write replaced the link with a
    // regular file instead of changing its target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "new");
}

/// Reads what arrives on a non-blocking descriptor until its writer closes it,
/// or for at most five seconds, then closes it.
std::string drain(int fd) {
    std::string data;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each poll waits 100 ms at most, so the deadline is checked again even when no data comes.
    // Without it, a writer that never closes would hang the whole test run.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Data is taken before the hang-up flag is considered, because a closed pipe can report
        // both while bytes are still buffered. A read of 0 bytes is the end; a failed read ends
        // the loop only after a hang-up, otherwise polling goes on.
        if (n > 0) data.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (p.revents & POLLHUP)) break;
    }
    ::close(fd);
    return data;
}

// Targets that are no regular file are written in place, so their reader gets
// the text and the node stays what it was; a link to a file replaces the file.
TEST_F(TextFile, SpecialTargetsAreWrittenInPlace) {
    struct Case {
        std::string name;
        // Makes the target; returns the reader of what was written there.
        std::function<std::function<std::string()>(const std::filesystem::path&)> make;
        // Checks after the write that the node at the path is still of the kind that make created.
        std::function<bool(const std::filesystem::path&)> still_there;
    };
    const std::vector<Case> cases = {
        {"named pipe",
         [](const std::filesystem::path& p) -> std::function<std::string()> {
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             // A non-blocking open for reading returns without waiting for a writer. With this
             // reader in place, a later open for writing does not block either, and the pipe's
             // buffer holds the few bytes until drain() runs.
             const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
             return [fd] { return drain(fd); };
         },
         [](const std::filesystem::path& p) { return std::filesystem::is_fifo(p); }},
        {"link to a stream",
         [](const std::filesystem::path& p) -> std::function<std::string()> {
             int fds[2];
             EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
             // Opening this link reaches the write end of the pipe through the process's own
             // descriptor table, so the descriptor must stay open until the write is done.
             std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fds[1]), p);
             // The test's own write end is closed first. While it stayed open the pipe would never
             // report its end, and drain() would run to its five-second limit.
             return [fds] {
                 ::close(fds[1]);
                 return drain(fds[0]);
             };
         },
         [](const std::filesystem::path& p) { return std::filesystem::is_symlink(p); }},
        {"link to a regular file",
         [this](const std::filesystem::path& p) -> std::function<std::string()> {
             const auto target = dir_ / "real.nc";
             write(target, "old");
             std::filesystem::create_symlink(target, p);
             return [target] { return read_file(target); };
         },
         [](const std::filesystem::path& p) {
             return std::filesystem::is_symlink(p) && std::filesystem::is_regular_file(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address difference is the case's index, giving target_0, target_1 and target_2. The
        // folder should finally hold these three and real.nc, four entries in all.
        const auto path = dir_ / ("target_" + std::to_string(&c - cases.data()));
        auto received = c.make(path);
        write_text_file(path.string(), "G0 X1\n");
        EXPECT_EQ(received(), "G0 X1\n");
        EXPECT_TRUE(c.still_there(path));
    }
    // Nothing but the targets and the linked file stands in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(cases.size() + 1));
}

TEST_F(TextFile, TempFileOfAKilledWriteIsRemovedByTheNextWrite) {
    // A process id that no process holds any more: a child that has been reaped.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the exit handlers or the remaining tests
    // inherited from the parent.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child still occupies its process id as a zombie, so the id
    // would not yet count as free.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // A temporary name is a dot, the target's name, the writer's process id and six more
    // characters. The three files differ in one part each: stale has a dead id and the right name,
    // live has the id of the running parent process, and other has a different target name.
    const auto stale = dir_ / (".out.nc." + std::to_string(child) + ".Ab12Cd");
    const auto live = dir_ / (".out.nc." + std::to_string(::getppid()) + ".Ab12Cd");
    const auto other = dir_ / (".other.nc." + std::to_string(child) + ".Ab12Cd");
    for (const auto& p : {stale, live, other}) write(p, "partial");

    write_text_file((dir_ / "out.nc").string(), "whole");
    EXPECT_EQ(read_file(dir_ / "out.nc"), "whole");
    EXPECT_FALSE(std::filesystem::exists(stale));
    // A write still running elsewhere, and the temporary files of other names, stay.
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(TextFile, AnyNameTheFolderTakesIsWrittenAndReplaced) {
    std::string chinese;
    for (int k = 0; k < 80; ++k) chinese += "\u5200";  // three bytes each
    // The byte lengths are 244, 243, 255, 23 and 1, where 255 is the usual Linux limit for one
    // name. Adding a dot, an id and a suffix to the longest ones in full would pass that limit.
    // Each name is written twice to cover both creating and replacing.
    const std::string names[] = {std::string(241, 'a') + ".nc", chinese + ".nc", std::string(255, 'b'),
                                 std::string(23, 'c'), "d"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const auto path = dir_ / name;
        write_text_file(path.string(), "first");
        write_text_file(path.string(), "second");
        EXPECT_EQ(read_file(path), "second");
    }
    // No temporary file is left beside the targets.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(std::size(names)));
}

TEST_F(TextFile, TempFileOfAKilledWriteOfALongNameIsRemovedByTheNextWrite) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // A long name's temporary name keeps as much of it as fits in its length.
    const std::string name = std::string(241, 'a') + ".nc";
    const std::string tail = "." + std::to_string(child) + ".Ab12Cd";
    // The shortened name is as long as the target's own. With a five-digit id the tail takes 13
    // bytes, so 244 - 1 - 13 = 230 bytes of the name remain, and 1 + 230 + 13 is 244 again.
    const auto stale = dir_ / ("." + name.substr(0, name.size() - 1 - tail.size()) + tail);
    // Of a name that the long one only begins with: not its temporary file.
    const auto other = dir_ / ("." + name.substr(0, 40) + tail);
    for (const auto& p : {stale, other}) write(p, "partial");

    write_text_file((dir_ / name).string(), "whole");
    EXPECT_EQ(read_file(dir_ / name), "whole");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(TextFile, ErrorsNameTheFile) {
    const std::string missing = (dir_ / "no" / "x.nc").string();
    try {
        write_text_file(missing, "x");
        // Reached only when nothing was thrown; without it the test would pass silently.
        ADD_FAILURE() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing + "'");
    }
    EXPECT_THROW(write_text_file(dir_.string(), "x"), OSError);
    EXPECT_THROW(read_file_bytes(missing), FileNotFoundError);
    EXPECT_THROW(read_file_bytes(dir_.string()), OSError);
}

TEST_F(TextFile, ReadsBytesUnchanged) {
    const auto path = dir_ / "bytes.nc";
    // The explicit length of 7 is needed because the literal contains a zero byte, at which a
    // plain conversion would stop.
    const std::string bytes("a\r\nb\0c\xff", 7);
    write(path, bytes);
    EXPECT_EQ(read_file_bytes(path.string()), bytes);
}

TEST_F(TextFile, InputFileReadsInBlocksAndRefusesAFolderAtOnce) {
    const auto path = dir_ / "blocks.nc";
    write(path, "abcdefg");
    InputFile file(path.string());
    EXPECT_TRUE(file.is_regular());
    EXPECT_EQ(file.size(), 7u);
    char buf[3];
    std::string got;
    std::vector<std::size_t> counts;
    // A count of 0 means the end of the file, so seven bytes in blocks of three arrive as 3, 3 and
    // 1. The read after the loop checks that the end is reported again.
    while (const std::size_t n = file.read(buf, sizeof buf)) {
        counts.push_back(n);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "abcdefg");
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_EQ(file.read(buf, sizeof buf), 0u);

    try {
        // The constructor itself must throw. On POSIX systems a folder can be opened read-only and
        // fails only when read, so the error must not be left to the first read.
        InputFile folder(dir_.string());
        ADD_FAILURE() << "a folder opened for reading";
    } catch (const OSError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir_.string() + "'");
    }
    EXPECT_THROW(InputFile((dir_ / "absent.nc").string()), FileNotFoundError);
}

}  // namespace
}  // namespace ormavex
