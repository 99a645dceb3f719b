/*
 * Exercises write_text_file and read_file_bytes on real files inside the fixture's private folder.
 * Tests that need an existing file make it with the fixture's plain write, so the starting state
 * does not depend on the function under test.
 */
#include "gcode/text_file.h"

#include "utils/errors.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ormavex {
namespace {

using TextFile = testing_lines::TempFolderTest;

TEST_F(TextFile, CreatesAndReplacesWithoutLeftovers) {
    const auto path = dir_ / "a.nc";
    write_text_file(path.string(), "first\nsecond");
    EXPECT_EQ(read(path), "first\nsecond");
    write_text_file(path.string(), "x");
    EXPECT_EQ(read(path), "x");
    // The folder starts empty, so one entry after two writes shows that no helper file stays
    // beside a.nc.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(TextFile, KeepsPermissionBitsOfExistingFile) {
    const auto path = dir_ / "mode.nc";
    write(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    write_text_file(path.string(), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(TextFile, WritesThroughSymbolicLink) {
    const auto target = dir_ / "target.nc";
    const auto link = dir_ / "link.nc";
    write(target, "old");
    std::filesystem::create_symlink(target, link);
    write_text_file(link.string(), "new");
    // Renaming a new file over the link's own path would leave a regular file here, with the
    // target still holding "old".
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read(target), "new");
}

TEST_F(TextFile, ErrorsNameTheFile) {
    const std::string missing = (dir_ / "no" / "x.nc").string();
    try {
        write_text_file(missing, "x");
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
    // The explicit length of 7 keeps the bytes after the embedded NUL, where a plain C string
    // would end.
    const std::string bytes("a\r\nb\0c\xff", 7);
    write(path, bytes);
    EXPECT_EQ(read_file_bytes(path.string()), bytes);
}

}  // namespace
}  // namespace ormavex
