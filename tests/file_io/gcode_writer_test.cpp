// The plain G-code file writer.
#include "file_io/gcode_writer.h"

#include "utils/errors.h"

#include <gtest/gtest.h>

#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

class GCodeWriterTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch_.path(name); }
    // Counts direct entries only, so a leftover temporary file beside the target raises the
    // number.
    std::size_t files_in(const fs::path& d) const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(d)) ++n;
        return n;
    }

    const ScratchDir scratch_{"ormavex_gcode_writer"};
    // Refers into scratch_, so scratch_ must stay declared above it to be constructed first.
    const fs::path& dir_ = scratch_.dir;
};

}  // namespace

TEST_F(GCodeWriterTest, WriteCreatesFoldersAndWritesTheTextExactly) {
    std::string p = path("a/b/c/out.nc");
    GCodeWriter::write("G21\nG90\n; 注释\nM30", p);
    // The escapes are the UTF-8 bytes of the comment text; no newline is added after M30.
    EXPECT_EQ(read_file(p), "G21\nG90\n; \xE6\xB3\xA8\xE9\x87\x8A\nM30");
    EXPECT_EQ(files_in(dir_ / "a/b/c"), 1u);  // no temporary file left behind
}

TEST_F(GCodeWriterTest, WriteReplacesOldContentAndEmptyTextGivesAnEmptyFile) {
    std::string p = path("out.nc");
    GCodeWriter::write("old content that is longer", p);
    GCodeWriter::write("", p);
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(fs::file_size(p), 0u);
}

TEST_F(GCodeWriterTest, AppendAddsBehindTheLastByte) {
    std::string p = path("log.nc");
    GCodeWriter::append("G0 X1\n", p);
    GCodeWriter::append("G1 Y2", p);
    // Appending empty text must leave the earlier bytes alone, unlike write, which empties the
    // file.
    GCodeWriter::append("", p);
    EXPECT_EQ(read_file(p), "G0 X1\nG1 Y2");
}

TEST_F(GCodeWriterTest, AppendToAMissingFolderFailsAndCreatesNothing) {
    // write creates missing parent folders, but append does not.
    EXPECT_THROW(GCodeWriter::append("G0", path("missing/log.nc")), FileNotFoundError);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(GCodeWriterTest, AFolderInTheWayIsAnError) {
    fs::create_directories(dir_ / "is_a_dir");
    EXPECT_THROW(GCodeWriter::write("G0", path("is_a_dir")), OSError);
    std::ofstream(path("file")) << "x";
    // Here a parent of the target is a regular file, so the folders cannot be created.
    EXPECT_THROW(GCodeWriter::write("G0", path("file/sub/out.nc")), OSError);
    EXPECT_EQ(read_file(path("file")), "x");
}

TEST_F(GCodeWriterTest, AFailedWriteLeavesThePreviousFileIntact) {
    std::string p = path("out.nc");
    GCodeWriter::write("original", p);
    // A file-size limit below the new text makes the write itself fail part-way.
    struct sigaction ignore {}, old_action {};
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the system call fails instead and the writer can report it.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    // Only the soft limit drops, so it can be raised again without privileges. The 8 bytes of the
    // original fit below 16, the 1000 new ones do not.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The outcome is kept in a flag so that the limit and signal handler are restored before the
    // expectations run.
    bool threw = false;
    try {
        GCodeWriter::write(std::string(1000, 'G'), p);
    } catch (const OSError&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_TRUE(threw);
    EXPECT_EQ(read_file(p), "original");
    // A count of one means that the partly written data was removed as well.
    EXPECT_EQ(files_in(dir_), 1u);
}

TEST_F(GCodeWriterTest, KeepsTheModeOfAnExistingFile) {
    std::string p = path("mode.nc");
    GCodeWriter::write("a", p);
    ::chmod(p.c_str(), 0640);
    GCodeWriter::write("b", p);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
