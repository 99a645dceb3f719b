/*
 * Runs StagingFolder against a real temporary folder, where the fixture's dir_ usually serves both
 * as the parent of the staging folder and as the place entries are published into. The tests write
 * files through entry(), move them out with publish() or publish_all_into(), and then read the
 * disk back. Most build the object in an inner scope because its destructor removes the folder, so
 * a check after the closing brace sees what is left for good. Checks inside the scope see the
 * state before that cleanup.
 */
#include "platform/staging_folder.h"

#include "utils/errors.h"

#include "../gcode/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ormavex {
namespace {

namespace fs = std::filesystem;

class StagingFolderTest : public testing_lines::TempFolderTest {
protected:
    /// The names in the test folder, hidden ones included, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // directory_iterator promises no order, so only the sort makes comparing with a literal
        // list reliable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(StagingFolderTest, IsHiddenInItsParentAndGoesWithWhatIsLeftInIt) {
    // Declared outside the scope so the path can still be checked once the object is destroyed.
    std::string path;
    {
        StagingFolder staging(dir_.string(), "slice");
        path = staging.path();
        EXPECT_EQ(fs::path(path).parent_path(), dir_);
        // With a start position of 0, rfind can match only at index 0, so this is a starts-with
        // test; whatever follows the process id is left open.
        EXPECT_EQ(fs::path(path).filename().string().rfind(".slice." + std::to_string(::getpid()) + ".", 0), 0u);
        EXPECT_TRUE(fs::is_directory(path));
        write(staging.entry("a.svg"), "unpublished");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(names().empty());
}

TEST_F(StagingFolderTest, PublishingRenamesEachEntryOverItsTargetAndKeepsOtherFiles) {
    // a.svg has a staged counterpart and other.svg has none, which tells replacing by name apart
    // from clearing the target folder first.
    write(dir_ / "a.svg", "earlier a");
    write(dir_ / "other.svg", "earlier other");
    {
        StagingFolder staging(dir_.string(), "slice");
        write(staging.entry("a.svg"), "new a");
        write(staging.entry("b.svg"), "new b");
        staging.publish_all_into(dir_.string());
    }
    // names() lists hidden entries too, so this also shows that the staging folder itself is gone.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.svg", "b.svg", "other.svg"}));
    EXPECT_EQ(read_file(dir_ / "a.svg"), "new a");
    EXPECT_EQ(read_file(dir_ / "b.svg"), "new b");
    EXPECT_EQ(read_file(dir_ / "other.svg"), "earlier other");
}

TEST_F(StagingFolderTest, AFolderTakesTheEarlierFoldersPlaceWholly) {
    fs::create_directory(dir_ / "slices");
    // The file makes the earlier folder non-empty; a plain POSIX rename onto a non-empty folder
    // fails, so publishing has to get the old one out of the way.
    write(dir_ / "slices" / "earlier.svg", "earlier");
    {
        StagingFolder staging(dir_.string(), "relief");
        fs::create_directory(staging.entry("slices"));
        write(staging.entry("slices") + "/new.svg", "new");
        write(staging.entry("roughing.nc"), "G0");
        // Each pair holds an entry name and the full path of its target; files and folders can go
        // in the same call.
        staging.publish({{"slices", (dir_ / "slices").string()}, {"roughing.nc", (dir_ / "roughing.nc").string()}});
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"roughing.nc", "slices"}));
    // A merge of the two folders would leave this file in place.
    EXPECT_FALSE(fs::exists(dir_ / "slices" / "earlier.svg"));
    EXPECT_EQ(read_file(dir_ / "slices" / "new.svg"), "new");
}

TEST_F(StagingFolderTest, ALinkedTargetIsWrittenThroughAndKept) {
    fs::create_directory(dir_ / "elsewhere");
    write(dir_ / "elsewhere" / "program.nc", "earlier");
    fs::create_symlink(dir_ / "elsewhere" / "program.nc", dir_ / "program.nc");
    {
        StagingFolder staging(dir_.string(), "relief");
        write(staging.entry("program.nc"), "new");
        staging.publish({{"program.nc", (dir_ / "program.nc").string()}});
    }
    // Renaming onto the link's own path would replace the link with a plain file, so both the link
    // and the content behind it are checked.
    EXPECT_TRUE(fs::is_symlink(dir_ / "program.nc"));
    EXPECT_EQ(read_file(dir_ / "elsewhere" / "program.nc"), "new");
}

TEST_F(StagingFolderTest, AFileWhoseTargetIsAFolderFailsBeforeAnythingMoves) {
    write(dir_ / "a.svg", "earlier a");
    // Only b.svg is blocked. Since a.svg could be moved without trouble, finding it unchanged
    // below shows that targets are checked before the first move.
    fs::create_directory(dir_ / "b.svg");
    std::string path;
    {
        StagingFolder staging(dir_.string(), "slice");
        path = staging.path();
        write(staging.entry("a.svg"), "new a");
        write(staging.entry("b.svg"), "new b");
        try {
            staging.publish_all_into(dir_.string());
            // Reached only when publishing returns normally; ADD_FAILURE records the failure so
            // that a missing exception cannot pass unnoticed.
            ADD_FAILURE() << "published onto a folder";
        } catch (const OSError& e) {
            // This is the system's own text for EISDIR; the message must carry it together with
            // the name of the blocked entry.
            EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("b.svg"), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(dir_ / "a.svg"), "earlier a");
        EXPECT_TRUE(fs::is_directory(dir_ / "b.svg"));
    }
    // The staged files were never published, yet the destructor still removes them with their
    // folder.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(StagingFolderTest, OnlyTheStagingFoldersOfProcessesThatAreGoneAreSweptAway) {
    // Yields a process id that belonged to a real process and is now free. The child leaves
    // through _exit, which skips exit handlers and the flushing of buffers copied from the parent.
    // waitpid must follow, because an unreaped child still counts as an existing process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string killed = ".slice." + std::to_string(gone) + ".AbC123";
    // The parent process stands in for another live owner, so this folder must survive although
    // its stem matches.
    const std::string running = ".slice." + std::to_string(::getppid()) + ".AbC123";
    // Has the same dead process id as the first name, so the stem alone keeps it from being
    // removed.
    const std::string other_stem = ".relief." + std::to_string(gone) + ".AbC123";
    for (const std::string& name : {killed, running, other_stem}) {
        fs::create_directory(dir_ / name);
        write(dir_ / name / "layer.svg", "left behind");
    }
    // Stem and process id both match a leftover; only being a plain file spares it.
    const std::string file = ".slice." + std::to_string(gone) + ".notdir";
    write(dir_ / file, "a file, not a staging folder");
    {
        StagingFolder staging(dir_.string(), "slice");
        // Checked while the new object is still alive, which shows that the sweep happens on
        // construction and not in the destructor.
        EXPECT_FALSE(fs::exists(dir_ / killed));
        EXPECT_TRUE(fs::exists(dir_ / running / "layer.svg"));
        EXPECT_TRUE(fs::exists(dir_ / other_stem / "layer.svg"));
        EXPECT_TRUE(fs::exists(dir_ / file));
    }
}

TEST_F(StagingFolderTest, AParentThatCannotTakeItFailsNamingTheParent) {
    // The folder is never created, so construction has to throw, and the message must contain this
    // full path.
    const std::string missing = (dir_ / "missing").string();
    try {
        StagingFolder staging(missing, "slice");
        ADD_FAILURE() << "made a staging folder in a missing folder";
    } catch (const FileNotFoundError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace ormavex
