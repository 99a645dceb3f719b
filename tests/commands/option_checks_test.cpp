// What every command checks before it touches a file: values no program can be
// made from, and output paths that would destroy an input or cannot hold a file;
// and where the programs of the commands end up for unusual output targets.
#include "commands/option_checks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_process.h"
#include "../support/scratch_dir.h"
#include "../support/text_search.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/" + name; }

/// A command run with its input at `input` and its output at `output`.
struct CommandUnderTest {
    // Shown in failure traces only; the subcommand that runs is the first entry of args.
    std::string name;
    std::string fixture;  // copied to the scratch folder as its input
    // Builds the whole argument list, with the subcommand first, then the input and the output.
    std::function<std::vector<std::string>(const std::string& input, const std::string& output)> args;
};

// Commands that take one input file and one output file, each with a fixture and the options it
// needs to end with status 0, which the pipe test relies on. The relief command is not here
// because its output is a folder. The list is built on the first call and shared by reference.
const std::vector<CommandUnderTest>& file_commands() {
    static const std::vector<CommandUnderTest> commands = {
        {"finish", "stl/step_block.stl",
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"finish", in, out, "--tool-diameter", "6", "--sampling-resolution", "0.5"};
         }},
        {"laser", "laser/square_trace.svg",
         [](const std::string& in, const std::string& out) { return std::vector<std::string>{"laser", in, out}; }},
        {"toolpath", "toolpath/line.svg",
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"toolpath", in, out, "-d", "3"};
         }},
    };
    return commands;
}

// An option that was not given arrives as an empty optional and passes. Zero is where the two
// checks part: require_not_negative takes it, require_positive does not.
TEST(OptionChecks, PositiveAndNotNegativeValues) {
    EXPECT_NO_THROW(require_positive(0.001, "--x"));
    EXPECT_NO_THROW(require_positive(std::int64_t{1}, "--x"));
    EXPECT_NO_THROW(require_positive(std::optional<double>{}, "--x"));
    EXPECT_NO_THROW(require_not_negative(std::optional<double>{0.0}, "--x"));
    // Negative zero compares equal to zero and so is refused with it. NaN makes every ordered
    // comparison false, so a check written as "value <= 0" would let it through; infinity would
    // pass such a check too.
    for (const double bad : {0.0, -0.0, -5.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        try {
            require_positive(bad, "--safe-z");
            // Reached only when nothing was thrown. It records the value and lets the loop go on
            // to the next one.
            ADD_FAILURE() << bad;
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), "--safe-z must be greater than zero");
        }
    }
    EXPECT_THROW(require_positive(std::int64_t{0}, "--spindle-speed"), UsageError);
    EXPECT_THROW(require_positive(std::int64_t{-5}, "--spindle-speed"), UsageError);
    EXPECT_THROW(require_not_negative(std::optional<double>{-0.5}, "--stepover"), UsageError);
    // Infinity is not negative, yet it is refused here too: the check covers more than the sign.
    EXPECT_THROW(require_not_negative(std::optional<double>{std::numeric_limits<double>::infinity()}, "--stepover"),
                 UsageError);
}

TEST(OptionChecks, FiniteValuesOfAnySign) {
    for (const double good : {-1.0, -0.0, 0.0, 0.08}) EXPECT_NO_THROW(require_finite(std::optional<double>{good}, "--x"));
    EXPECT_NO_THROW(require_finite(std::optional<double>{}, "--x"));
    // Both infinities and NaN are tried, since a test against one bound would catch only some of
    // them.
    for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        try {
            require_finite(std::optional<double>{bad}, "--sampling-resolution");
            ADD_FAILURE() << bad;
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), "--sampling-resolution must be a finite number");
        }
    }
}

TEST(OptionChecks, SameFileAndInsideFolderSeeThroughSpellingsAndLinks) {
    ScratchDir s;
    s.touch("in.stl", "model");
    s.touch("sub/deep/x.stl", "model");
    fs::create_symlink(s.path("in.stl"), s.path("link.stl"));
    fs::create_hard_link(s.path("in.stl"), s.path("hard.stl"));
    EXPECT_TRUE(same_file(s.path("in.stl"), s.path("./in.stl")));
    EXPECT_TRUE(same_file(s.path("in.stl"), s.path("sub/../in.stl")));
    EXPECT_TRUE(same_file(s.path("in.stl"), s.path("link.stl")));
    // A hard link is a second name with nothing to follow, so resolving the paths cannot show that
    // they match; the identity of the file itself has to be compared.
    EXPECT_TRUE(same_file(s.path("in.stl"), s.path("hard.stl")));
    // Neither path exists, so there is no file to compare and the answer has to come from the
    // paths: sub/../new.nc comes down to new.nc.
    EXPECT_TRUE(same_file(s.path("new.nc"), s.path("sub/../new.nc")));
    EXPECT_FALSE(same_file(s.path("in.stl"), s.path("new.nc")));
    EXPECT_TRUE(inside_folder(s.path("sub/deep/x.stl"), s.path("sub")));
    EXPECT_TRUE(inside_folder(s.path("sub/deep/x.stl"), s.path("sub/")));
    EXPECT_FALSE(inside_folder(s.path("in.stl"), s.path("sub")));
    // As text, "su" is a prefix of "sub/deep/x.stl", but it is not one of its folders. The
    // comparison has to go by whole path parts.
    EXPECT_FALSE(inside_folder(s.path("sub/deep/x.stl"), s.path("su")));
}

// An output that names an input, however it is spelt, stops the run as a usage
// error and leaves the input as it was.
TEST(OutputTargets, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    // Each entry returns the output path to pass. The two link entries also create the link, so
    // output is called once per scratch folder and after the input is in place.
    struct Spelling {
        std::string name;
        std::function<std::string(const ScratchDir&, const std::string& input)> output;
    };
    const std::vector<Spelling> spellings = {
        {"same path", [](const ScratchDir&, const std::string& in) { return in; }},
        {"through ./", [](const ScratchDir& s, const std::string&) { return s.path("./in"); }},
        {"symbolic link",
         [](const ScratchDir& s, const std::string& in) {
             fs::create_symlink(in, s.path("link"));
             return s.path("link");
         }},
        {"hard link",
         [](const ScratchDir& s, const std::string& in) {
             fs::create_hard_link(in, s.path("hard"));
             return s.path("hard");
         }},
    };
    for (const auto& command : file_commands()) {
        for (const auto& spelling : spellings) {
            SCOPED_TRACE(command.name + ", " + spelling.name);
            // A new folder for every pair, so that link names do not collide and a damaged input
            // cannot carry over to the next case.
            ScratchDir s;
            // The name is fixed: the "through ./" spelling ignores the input path it is given and
            // builds "./in" itself.
            const std::string input = s.path("in");
            fs::copy(fixture(command.fixture), input);
            // Read before the run. A command that opened its output before comparing the paths
            // could still report the right error, but the input would already be emptied; only the
            // comparison with this text shows that.
            const std::string original = read_file(input);
            const auto r = run_ormavex(command.args(input, spelling.output(s, input)));
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "Error: OUTPUT_FILE must not be the input file: ")) << r.err;
            EXPECT_EQ(read_file(input), original);
        }
    }
}

// Files a run derives from its output name, and the relief command's programs
// and emptied slices folder, are checked before anything is removed or written.
TEST(OutputTargets, DerivedOutputsAreCheckedBeforeAnythingIsTouched) {
    struct Case {
        std::string name;
        // Also lays out the files and folders of the case in the scratch folder.
        std::function<std::vector<std::string>(const ScratchDir&)> prepare;  // returns the arguments
        std::string message;
        std::vector<std::pair<std::string, std::string>> kept;  // files that must keep their text
    };
    const std::string svg = fixture("toolpath/square_with_hole.svg");
    const std::string stl = fixture("stl/step_block.stl");
    const std::vector<Case> cases = {
        {"rough program name is a folder",
         [&](const ScratchDir& s) {
             // The output job.nc leads to a derived job_rough.nc, which cannot be written because
             // a folder has that name. The old text in job.nc shows whether anything was written
             // before this was found.
             s.touch("job.nc", "old program");
             fs::create_directories(s.path("job_rough.nc"));
             return std::vector<std::string>{"toolpath", svg, s.path("job.nc"), "-d", "3", "-t", "pocket",
                                             "--enable-tool-switching", "--rough-tool", "3", "--finish-tool", "1"};
         },
         "would write the file", {{"job.nc", "old program"}}},
        {"finish program name is a folder",
         [&](const ScratchDir& s) {
             // Here the rough name could be written and only the finish name is blocked. Writing
             // the first program before checking the second would lose "old rough". The run does
             // not ask for tool switching, yet the derived names are checked.
             s.touch("job_rough.nc", "old rough");
             fs::create_directories(s.path("job_finish.nc"));
             return std::vector<std::string>{"toolpath", svg, s.path("job.nc"), "-d", "3"};
         },
         "would write the file", {{"job_rough.nc", "old rough"}}},
        {"derived program is the drawing",
         [&](const ScratchDir& s) {
             // The drawing bears the name that job.nc gives to its rough program. Input and output
             // differ as given, so comparing just those two would miss the clash.
             fs::copy(svg, s.path("job_rough.nc"));
             return std::vector<std::string>{"toolpath", s.path("job_rough.nc"), s.path("job.nc"), "-d", "3"};
         },
         "would replace the input file", {}},
        {"relief roughing program is a folder",
         [&](const ScratchDir& s) {
             // The old layer shows whether the slices folder was emptied before the blocked
             // roughing.nc was noticed.
             s.touch("out/slices/old.svg", "old layer");
             fs::create_directories(s.path("out/roughing.nc"));
             return std::vector<std::string>{"relief", stl, s.path("out")};
         },
         "would write the file", {{"out/slices/old.svg", "old layer"}}},
        {"relief program is the model",
         [&](const ScratchDir& s) {
             // The output folder is the scratch folder itself, so the model sits exactly where the
             // finishing program would go.
             fs::copy(stl, s.path("finishing.nc"));
             return std::vector<std::string>{"relief", s.path("finishing.nc"), s.dir.string()};
         },
         "would replace the input file", {}},
        {"relief model inside the slices folder",
         [&](const ScratchDir& s) {
             // Creates the slices folder, since fs::copy does not make parent folders. The empty
             // file it leaves is why the copy below needs overwrite_existing.
             s.touch("slices/m.stl", "");
             fs::copy(stl, s.path("slices/m.stl"), fs::copy_options::overwrite_existing);
             return std::vector<std::string>{"relief", s.path("slices/m.stl"), s.dir.string()};
         },
         "would remove the input file", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        const std::vector<std::string> args = c.prepare(s);
        // A copy, because the input is added to it when its path begins with the scratch folder.
        // The folder and the slash after it are cut off, so <scratch>/slices/m.stl is recorded as
        // slices/m.stl. The text is read before the run.
        std::vector<std::pair<std::string, std::string>> kept = c.kept;
        // The input, when it sits in the scratch folder, stays too.
        if (args[1].rfind(s.dir.string(), 0) == 0) kept.emplace_back(args[1].substr(s.dir.string().size() + 1), read_file(args[1]));
        const auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        for (const auto& [name, text] : kept) EXPECT_EQ(read_file(s.path(name)), text) << name;
        // job.nc may be missing, or may hold the text the first case gave it; any other content
        // means that a program was written.
        EXPECT_FALSE(fs::exists(s.path("job.nc")) && read_file(s.path("job.nc")) != "old program");
    }
}

/// Reads a named pipe until its writer closes it (at most 60 s), on its own thread.
class PipeReader {
public:
    // Starts reading at once on a second thread, because the test's own thread is held by the
    // command. With nobody emptying the pipe, a program larger than its buffer would block the
    // writer for good.
    explicit PipeReader(const std::string& path) {
        // Without O_NONBLOCK this open would wait for a writer, which the test starts only after
        // the constructor returns.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        thread_ = std::thread([this] {
            char buf[65536];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Needed because a read from a pipe that no writer has opened yet also returns 0, just
            // as it does at the end.
            bool opened = false;  // a writer has come
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd_, POLLIN, 0};
                // The 100 ms limit lets the loop see its deadline even if no writer comes. A
                // timeout or an interrupted poll is simply tried again.
                if (::poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                // Zero bytes count as the end only if data came before or poll reports a hang-up,
                // which covers a writer that closed without writing. A negative result, such as no
                // data at the moment, goes round the loop again.
                if (n > 0) {
                    data_.append(buf, static_cast<std::size_t>(n));
                    opened = true;
                } else if (n == 0 && (opened || (p.revents & POLLHUP))) {
                    break;
                }
            }
        });
    }
    // Joins only if text() has not done so: destroying a thread that is still joinable would end
    // the test program. The descriptor is closed after the join because the thread reads from it.
    ~PipeReader() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    // Waits for the reading to end, so data_ needs no lock. It can be called only once, as joining
    // the thread a second time throws.
    std::string text() {
        thread_.join();
        return data_;
    }

private:
    int fd_;
    std::string data_;
    std::thread thread_;
};

// A named pipe given as the output receives the program and stays a pipe; a
// symbolic link to a file keeps being a link and its file gets the program.
TEST(OutputTargets, PipesReceiveTheProgramAndLinksLeadToTheirFile) {
    for (const auto& command : file_commands()) {
        SCOPED_TRACE(command.name);
        ScratchDir s;
        // A first run into a plain file gives the size that the pipe and the link target must
        // match.
        const std::string regular = s.path("plain.nc");
        ASSERT_EQ(run_ormavex(command.args(fixture(command.fixture), regular)).status, 0);
        const std::string expected = read_file(regular);
        // With an empty program the size comparisons below would hold even if nothing had been
        // delivered.
        ASSERT_FALSE(expected.empty());

        ASSERT_EQ(::mkfifo(s.path("pipe.nc").c_str(), 0600), 0);
        // Must exist before the command starts, since opening a named pipe for writing normally
        // waits for a reader.
        PipeReader reader(s.path("pipe.nc"));
        const auto piped = run_ormavex(command.args(fixture(command.fixture), s.path("pipe.nc")));
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(reader.text().size(), expected.size());
        // A command that wrote a temporary file and renamed it over the output would leave a
        // regular file here.
        EXPECT_TRUE(fs::is_fifo(s.path("pipe.nc")));

        s.touch("target.nc", "old");
        fs::create_symlink(s.path("target.nc"), s.path("link.nc"));
        EXPECT_EQ(run_ormavex(command.args(fixture(command.fixture), s.path("link.nc"))).status, 0);
        // The same holds for the link: a rename over it would replace the link and leave target.nc
        // with its old text.
        EXPECT_TRUE(fs::is_symlink(s.path("link.nc")));
        EXPECT_EQ(read_file(s.path("target.nc")).size(), expected.size());
    }
}

// Values that would drive the machine into the stock, or make a program of
// nothing, are usage errors: status 2 and no file.
TEST(BadValues, AreUsageErrorsAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;  // the command's own options; OUTPUT at out/job.nc
        std::string message;
    };
    const std::string stl = fixture("stl/step_block.stl");
    const std::string svg = fixture("toolpath/line.svg");
    // The extra options follow the base ones, so a case may repeat an option: with
    // "--tool-diameter 6" first and "--tool-diameter 0" last, the expected message shows that the
    // last value counts.
    auto finish = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {"finish", stl, "OUT", "--tool-diameter", "6", "--sampling-resolution", "0.5"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    auto toolpath = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {"toolpath", svg, "OUT", "-d", "3"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // DIR marks an output folder, where OUT marks an output file. Both are replaced in the loop,
    // because each case gets its own scratch folder.
    auto relief = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = {"relief", stl, "DIR"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // Only --stepover may be zero, so it is tried with a negative value alone; every other option
    // here is refused at zero. The negative values also show that "-5" after an option is read as
    // its value and not as another option.
    const std::vector<Case> cases = {
        {finish({"--stepover", "-0.5"}), "--stepover must not be negative"},
        {finish({"--scallop-height", "0"}), "--scallop-height must be greater than zero"},
        {finish({"--scallop-height", "-0.01"}), "--scallop-height must be greater than zero"},
        {finish({"--tool-diameter", "0"}), "--tool-diameter must be greater than zero"},
        {finish({"--feed-rate", "0"}), "--feed-rate must be greater than zero"},
        {finish({"--feed-rate", "-100"}), "--feed-rate must be greater than zero"},
        {finish({"--plunge-rate", "0"}), "--plunge-rate must be greater than zero"},
        {finish({"--spindle-speed", "0"}), "--spindle-speed must be greater than zero"},
        {finish({"--spindle-speed", "-5"}), "--spindle-speed must be greater than zero"},
        {finish({"--safe-z", "0"}), "--safe-z must be greater than zero"},
        {finish({"--safe-z", "-5"}), "--safe-z must be greater than zero"},
        {toolpath({"--safe-z", "-5"}), "--safe-z must be greater than zero"},
        {toolpath({"--safe-z", "0"}), "--safe-z must be greater than zero"},
        {toolpath({"--spindle-speed", "0"}), "--spindle-speed must be greater than zero"},
        {toolpath({"--spindle-speed", "-5"}), "--spindle-speed must be greater than zero"},
        {relief({"--feed-rate", "0"}), "--feed-rate must be greater than zero"},
        {relief({"--plunge-rate", "-1"}), "--plunge-rate must be greater than zero"},
        {relief({"--spindle-speed", "0"}), "--spindle-speed must be greater than zero"},
        {relief({"--spindle-speed", "-5"}), "--spindle-speed must be greater than zero"},
        {relief({"--safe-z", "-5"}), "--safe-z must be greater than zero"},
        {relief({"--safe-z", "0"}), "--safe-z must be greater than zero"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // Set before the markers are replaced, so the trace shows OUT or DIR and not a scratch
        // path that changes between runs.
        SCOPED_TRACE(shown);
        ScratchDir s;
        std::vector<std::string> args = c.args;
        for (auto& a : args) {
            if (a == "OUT") a = s.path("job.nc");
            if (a == "DIR") a = s.path("out");
        }
        const auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "Error: " + c.message)) << r.err;
        // The inputs are read from the test data and both outputs would lie in this folder, so
        // even an empty output folder made before the checks would be noticed.
        EXPECT_TRUE(fs::is_empty(s.dir)) << "something was written";
    }
}

}  // namespace
}  // namespace ormavex
