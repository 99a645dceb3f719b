/*
 * Checks the command line from argument list to exit status and printed text, at two levels.
 * In-process tests call run_root, run_standalone or a command's main while a StdCapture collects
 * both output streams; RootBinary tests start the built executable and look at its status, its
 * output or its linked libraries. Probe commands whose bodies only record what they receive show
 * which parameters and which comment setting reach a command body. Several tests loop over a table
 * of cases, and some index registered_commands() by position, so they depend on the registration
 * order checked first.
 */
#include "commands/root.h"

#include <gtest/gtest.h>

#include "../support/std_capture.h"

#include <functional>
#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "commands/comment_options.h"
#include "run_process.h"
#include "../support/scratch_dir.h"
#include "../support/file_bytes.h"

using namespace ormavex;

namespace {

using Capture = StdCapture;

// An input that exists, because the parser rejects a missing INPUT_FILE itself; with this path a
// case gets past that check to the error it is meant to show.
std::string sign_file() { return std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt"; }

// Ends in a newline so it can serve both as the start of an expected error text and as a prefix of
// the help screen.
const char* ROOT_USAGE = "Usage: ormavex [OPTIONS] COMMAND [ARGS]...\n";

}  // namespace

TEST(RootCommand, RegistersTheSevenSubCommandsInOrder) {
    std::vector<std::string> names;
    auto root = make_root_command();
    for (const auto& c : root->commands()) names.push_back(c->name());
    // Comparing whole vectors fixes count and order together. The order matters below: index 3
    // must be vcarve and index 4 must be relief.
    EXPECT_EQ(names, (std::vector<std::string>{"slice", "toolpath", "finish", "vcarve", "relief", "laser", "serve"}));
    // The root and the worker share one object per command.
    EXPECT_EQ(make_root_command()->find_command("vcarve").get(), registered_commands()[3].get());
}

TEST(RootCommand, StatusesAndTextsOfTheShellRun) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Shared by the errors raised at root level. Errors inside a sub-command carry that command's
    // own usage line and hint, so those cases spell the text out.
    const std::string usage_hint = std::string(ROOT_USAGE) + "Try 'ormavex --help' for help.\n\n";
    // --version ends the run before the sub-command is parsed: with "--version vcarve" the status
    // is 0 although vcarve lacks its arguments. A lone --no-comments is a "Missing command" error,
    // whereas a completely empty argument list prints the help instead.
    const Case cases[] = {
        {{"--version"}, 0, "ormavex, version 1.0.0\n", ""},
        {{"--version", "vcarve"}, 0, "ormavex, version 1.0.0\n", ""},
        {{"--no-comments", "--version"}, 0, "ormavex, version 1.0.0\n", ""},
        {{"frobnicate"}, 2, "", usage_hint + "Error: No such command 'frobnicate'.\n"},
        {{"--no-comments"}, 2, "", usage_hint + "Error: Missing command.\n"},
        {{"--bogus", "vcarve"}, 2, "", usage_hint + "Error: No such option: --bogus\n"},
        {{"vcarve", sign_file(), "o.nc"},
         2,
         "",
         "Usage: ormavex vcarve [OPTIONS] INPUT_FILE OUTPUT_FILE\nTry 'ormavex vcarve --help' for help.\n\n"
         "Error: Missing option '--tool-angle'.\n"},
        {{"vcarve", "/no/such.svg", "o.nc", "--tool-angle", "60"},
         2,
         "",
         "Usage: ormavex vcarve [OPTIONS] INPUT_FILE OUTPUT_FILE\nTry 'ormavex vcarve --help' for help.\n\n"
         "Error: Invalid value for 'INPUT_FILE': Path '/no/such.svg' does not exist.\n"},
        {{"vcarve", sign_file(), "o.nc", "--tool-angle", "60", "--feed-rate", "600.5"},
         2,
         "",
         "Usage: ormavex vcarve [OPTIONS] INPUT_FILE OUTPUT_FILE\nTry 'ormavex vcarve --help' for help.\n\n"
         "Error: Invalid value for '--feed-rate': '600.5' is not a valid integer.\n"},
    };
    for (const auto& c : cases) {
        // Created inside the loop so that each case compares only its own output; the equality
        // checks would fail on text left by an earlier case.
        Capture cap;
        EXPECT_EQ(run_root(c.args, "ormavex"), c.status) << c.err;
        EXPECT_EQ(cap.out.str(), c.out);
        EXPECT_EQ(cap.err.str(), c.err);
    }
}

TEST(RootCommand, NoArgumentsShowsHelpOnStderrWithStatus2) {
    Capture cap;
    EXPECT_EQ(run_root({}, "ormavex"), 2);
    EXPECT_EQ(cap.out.str(), "");
    const std::string help = cap.err.str();
    // rfind with position 0 can match only at index 0, so this is a starts-with test that leaves
    // the rest of the help free to change.
    EXPECT_EQ(help.rfind(std::string(ROOT_USAGE) + "\n  Ormavex CNC Toolkit - 专业的CNC刀路生成工具\n", 0), 0u) << help;
}

TEST(RootCommand, HelpListsOptionsThenCommandsSortedByName) {
    Capture cap;
    EXPECT_EQ(run_root({"--help"}, "ormavex"), 0);
    const std::string help = cap.out.str();
    EXPECT_EQ(cap.err.str(), "");
    const auto inc = help.find("--include-comments / --no-comments");
    const auto ver = help.find("--version");
    const auto hlp = help.find("--help");
    ASSERT_NE(inc, std::string::npos);
    EXPECT_LT(inc, ver);
    EXPECT_LT(ver, hlp);
    EXPECT_NE(help.find("Include comments in generated G-code"), std::string::npos);
    EXPECT_NE(help.find("Show the version and exit."), std::string::npos);
    // Each name is searched from the start of the help, and its first hit must lie beyond the
    // previous one, which proves the alphabetical order. The spaces around the names tie the match
    // to a row of the command list rather than to a word in a description.
    std::size_t last = 0;
    for (const char* name : {"  finish ", "  laser ", "  relief ", "  serve ", "  slice ", "  toolpath ", "  vcarve "}) {
        auto at = help.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // Descriptions line up two spaces after the longest name: "toolpath" has 8 letters and 2
    // spaces, "serve" has 5 letters and 5 spaces, so both descriptions begin 10 characters after
    // the name starts.
    EXPECT_NE(help.find("toolpath  SVG to Toolpath\n"), std::string::npos);
    EXPECT_NE(help.find("serve     Run as a persistent JSON-lines worker.\n"), std::string::npos);
    EXPECT_EQ(help.find("Usage: ormavex [OPTIONS] COMMAND [ARGS]..."), 0u);
    // Searches the whole text, so a help description containing these three letters would fail
    // here too.
    EXPECT_EQ(help.find("cli"), std::string::npos);
}

TEST(RootCommand, SubCommandHelpBelongsToTheSubCommand) {
    Capture cap;
    EXPECT_EQ(run_root({"vcarve", "--help"}, "ormavex"), 0);
    EXPECT_EQ(cap.out.str().rfind("Usage: ormavex vcarve [OPTIONS] INPUT_FILE OUTPUT_FILE\n\n  V-Carving雕刻\n\n  使用中轴线算法生成V雕刀路\n", 0), 0u)
        << cap.out.str();
}

TEST(RootCommand, ParserChecksTheDeclaredOptionsOfEngineCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string error_line;
    };
    const std::string in = sign_file();
    // Choices are case-sensitive: 'Pocket' and 'PARALLEL_X' are refused although their lower-case
    // forms are listed. An option with a single permitted value gets the shorter wording "is not
    // 'rectangle_relief'" instead of "is not one of". Where an option has a short form, the
    // message names it before the long one.
    const Case cases[] = {
        {{"toolpath", in, "o.nc"}, "Error: Missing option '-d' / '--tool-diameter'.\n"},
        {{"toolpath", in, "o.nc", "-d", "3", "--tool-type", "ball_nose"},
         "Error: Invalid value for '--tool-type': 'ball_nose' is not one of 'flat', 'v_bit'.\n"},
        {{"toolpath", in, "o.nc", "-d", "3", "--cut-type", "Pocket"},
         "Error: Invalid value for '-t' / '--cut-type': 'Pocket' is not one of 'pocket', 'outline', 'inside', 'outside'.\n"},
        {{"toolpath", in, "o.nc", "-d", "3", "--feed-rate", "800.5"},
         "Error: Invalid value for '-f' / '--feed-rate': '800.5' is not a valid integer.\n"},
        {{"relief", in, "out", "--finish-strategy", "contour"},
         "Error: Invalid value for '--finish-strategy': 'contour' is not one of 'parallel_x', 'parallel_y', 'raster_angle'.\n"},
        {{"relief", in, "out", "--cut-style", "x"},
         "Error: Invalid value for '--cut-style': 'x' is not 'rectangle_relief'.\n"},
        {{"finish", in, "o.nc", "--tool-diameter", "6", "--strategy", "PARALLEL_X"},
         "Error: Invalid value for '--strategy': 'PARALLEL_X' is not one of 'parallel_x', 'parallel_y', 'raster_angle', 'waterline'.\n"},
        {{"laser", in, "o.nc", "--process-type", "cut"},
         "Error: Invalid value for '--process-type': 'cut' is not one of 'trace', 'fill'.\n"},
        {{"slice", in, "out", "--layer-height", "thin"},
         "Error: Invalid value for '--layer-height': 'thin' is not a valid float.\n"},
    };
    for (const auto& c : cases) {
        Capture cap;
        EXPECT_EQ(run_root(c.args, "ormavex"), 2) << c.error_line;
        const std::string err = cap.err.str();
        // Guards the subtraction below. If the output were shorter than the expected line, the
        // unsigned difference would wrap and substr would throw instead of giving a readable
        // failure.
        ASSERT_GE(err.size(), c.error_line.size());
        EXPECT_EQ(err.substr(err.size() - c.error_line.size()), c.error_line);
        // The first argument is the sub-command's name, so this confirms the usage line comes from
        // that command and not from the root.
        EXPECT_EQ(err.rfind("Usage: ormavex " + c.args[0] + " [OPTIONS] ", 0), 0u) << err;
    }
}

TEST(RootCommand, ReliefPaddingAliasesFillTheSameParameter) {
    auto relief = registered_commands()[4];
    cli::Params seen;
    // Works on a copy, since the registered object is shared with the root and the worker; setting
    // a body on the original would replace relief for later users in this process.
    auto body_probe = std::make_shared<cli::Command>(*relief);
    body_probe->set_body([&](cli::Context&, const cli::Params& p) { seen = p; });
    body_probe->main({sign_file(), "out", "--padding-top", "3", "--padding-bottom", "4", "--safe-z", "5"}, "relief", false);
    // --padding-top is stored as padding_back and --padding-bottom as padding_front, so a body
    // needs to read just one name per side.
    EXPECT_DOUBLE_EQ(seen.get_float("padding_back"), 3.0);
    EXPECT_DOUBLE_EQ(seen.get_float("padding_front"), 4.0);
    // The text "5" has no decimal point, yet the declared option type decides and the value is
    // stored as a float.
    EXPECT_EQ(seen.get("safe_z").type, cli::Value::Type::Float);
    // Options without a default stay unset when not given, which lets a body tell "not given" from
    // a real value. For include_comments this is what allows the root flag to apply. plunge_rate,
    // by contrast, falls back to its default of 300.
    EXPECT_FALSE(seen.get_optional_float("v_bit_tip_diameter").has_value());
    EXPECT_FALSE(seen.get_optional_bool("include_comments").has_value());
    EXPECT_EQ(seen.get_int("plunge_rate"), 300);
}

// ------------------------------------------------------------ comment flag

TEST(CommentFlag, ResolvesAgainstTheRootFlag) {
    struct Case {
        std::vector<std::string> root_flags;
        std::vector<std::string> sub_flags;
        bool expected;
    };
    // A flag on the sub-command beats the root flag; without one the root flag applies, and with
    // neither the result is true.
    const Case cases[] = {
        {{}, {}, true},
        {{"--no-comments"}, {}, false},
        {{"--no-comments"}, {"--include-comments"}, true},
        {{}, {"--no-comments"}, false},
        {{"--include-comments"}, {"--no-comments"}, false},
        {{"--no-comments", "--include-comments"}, {}, true},  // the last root flag wins
    };
    for (const auto& c : cases) {
        // Optional, so that a body that never ran is told apart from one that resolved to false.
        std::optional<bool> resolved;
        auto probe = std::make_shared<cli::Command>("probe", "", [&](cli::Context&, const cli::Params& p) {
            resolved = get_effective_include_comments(p.get_optional_bool("include_comments"));
        });
        // The nullopt default keeps the parameter unset when neither spelling is given. A default
        // of true would hide the root's --no-comments.
        probe->flag_pair("--include-comments", "--no-comments", "Include comments in output G-code", std::nullopt);
        auto root = make_root_command();
        root->add_command(probe);
        // Position decides who owns a flag: those before "probe" go to the root, those after it to
        // the probe. For example "--no-comments probe --include-comments" resolves to true.
        std::vector<std::string> args = c.root_flags;
        args.push_back("probe");
        args.insert(args.end(), c.sub_flags.begin(), c.sub_flags.end());
        Capture cap;
        EXPECT_EQ(root->main(args, "ormavex", true), 0);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(*resolved, c.expected);
    }
}

TEST(CommentFlag, OutsideACommandAndWithOddObjects) {
    // With no command running there is no context to consult, so the answer is true unless the
    // caller passes an explicit value.
    EXPECT_TRUE(get_effective_include_comments());
    EXPECT_FALSE(get_effective_include_comments(false));
    EXPECT_TRUE(get_effective_include_comments(true));

    struct Case {
        cli::ContextObjectPtr obj;
        bool expected;
    };
    // A null object, a value that is not a map and a map without the key all fall back to true;
    // only a stored false turns comments off.
    const Case cases[] = {
        {nullptr, true},
        {std::make_shared<cli::ContextObject>("not a map"), true},
        {std::make_shared<cli::ContextObject>(cli::ContextObject::object()), true},
        {std::make_shared<cli::ContextObject>(cli::ContextObject{{"include_comments", false}}), false},
        {std::make_shared<cli::ContextObject>(cli::ContextObject{{"include_comments", true}}), true},
    };
    for (const auto& c : cases) {
        std::optional<bool> resolved;
        cli::Command job("job", "", [&](cli::Context&, const cli::Params&) { resolved = get_effective_include_comments(); });
        job.main({}, "job", false, c.obj);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(*resolved, c.expected);
    }
}

// ------------------------------------------------------------ the executable

TEST(RootBinary, PrintsVersionAndHelpAndUsesTheExecutableName) {
    auto r = run_ormavex({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ormavex, version 1.0.0\n");
    r = run_ormavex({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(ROOT_USAGE, 0), 0u);
    r = run_ormavex({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(ROOT_USAGE) + "Try 'ormavex --help' for help.\n\nError: No such command 'frobnicate'.\n");
}

TEST(RootBinary, ClosedPipeEndsWithStatus1AndNoTrace) {
    // `head -c0` closes the pipe at once; the help screen then cannot be written.
    const ScratchDir scratch("ormavex_pipe");
    const std::string dir = scratch.dir.string();
    // The sleep lets head exit first, so the help is written to a pipe with no reader; without it
    // the text could fit in the pipe buffer and the write would succeed. Standard output is the
    // pipe under test, so the error text and the status go to files.
    std::string cmd = "bash -c '(sleep 0.2; " + std::string(ORMAVEX_BINARY) + " relief --help 2>" + dir +
                      "/err; echo $? >" + dir + "/rc) | head -c0'";
    // This status is that of head, the last command in the pipeline, and says nothing about the
    // program. The program's own status is read from the rc file; a 1 there also shows it was not
    // killed by SIGPIPE, which the shell would report as 141.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir + "/rc"), "1\n");
    EXPECT_EQ(read_file(dir + "/err"), "");
}

TEST(StandaloneRun, OtherErrorsPrintATraceAndExitRequestsKeepTheirStatus) {
    struct Case {
        std::function<void()> body;
        int status;
        std::string err_tail;
    };
    // Exceptions end with status 1 and a final line naming the error kind, with std::bad_alloc
    // reported as MemoryError. An ExitRequest is no error: its status passes through unchanged,
    // even 0, and nothing is printed.
    const Case cases[] = {
        {[] { throw ValueError("Invalid tool diameter"); }, 1, "ValueError: Invalid tool diameter\n"},
        {[] { throw NotImplementedError("策略 contour 尚未实现"); }, 1, "NotImplementedError: 策略 contour 尚未实现\n"},
        {[] { throw std::bad_alloc(); }, 1, "MemoryError: out of memory\n"},
        {[] { throw ExitRequest{22}; }, 22, ""},
        {[] { throw ExitRequest{0}; }, 0, ""},
        {[] { std::cout << "returned\n"; }, 0, ""},
    };
    for (const auto& c : cases) {
        auto group = std::make_shared<cli::Command>("cli", "Group");
        // Capturing c by reference is fine here because the group lives and runs only within this
        // iteration.
        group->add_command(std::make_shared<cli::Command>("job", "Job", [&c](cli::Context&, const cli::Params&) { c.body(); }));
        Capture cap;
        EXPECT_EQ(run_standalone(*group, {"job"}, "ormavex"), c.status);
        const std::string err = cap.err.str();
        // An empty tail demands an empty error stream. It needs its own branch because a suffix
        // comparison with an empty string would accept any output.
        if (c.err_tail.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // The trace names the program name passed in plus the command, "ormavex job", not the
            // group's own name "cli".
            EXPECT_EQ(err.rfind("Error trace (most recent call last):\n  in command 'ormavex job'\n", 0), 0u) << err;
            ASSERT_GE(err.size(), c.err_tail.size());
            EXPECT_EQ(err.substr(err.size() - c.err_tail.size()), c.err_tail);
        }
    }
}

TEST(RootBinary, ProgramNameComesFromTheResolvedExecutable) {
    const ScratchDir scratch("ormavex_link");
    const std::string dir = scratch.dir.string();
    const std::string link = dir + "/cnc-tool";
    // The link has a different name from its target, so printing "ormavex" shows that the name is
    // taken after following the link.
    ASSERT_EQ(symlink(ORMAVEX_BINARY, link.c_str()), 0);
    // std::system returns a wait status, not the exit code, hence WEXITSTATUS below. Both streams
    // go to one file, so a stray error message would also break the comparison.
    const int raw = std::system((link + " --version >" + dir + "/out 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(read_file(dir + "/out"), "ormavex, version 1.0.0\n");
}

TEST(RootBinary, StartsWithoutTheImageCodecLibraries) {
    // Every command starts by loading what the program links: picture files go
    // through libpng and libjpeg alone, not through a codec module that pulls in
    // geodata, PDF, HDF5 and database libraries.
    FILE* pipe = ::popen(("ldd " + shell_quote(ORMAVEX_BINARY)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    // fread does not terminate the buffer, so the byte count is passed to append; a count of 0
    // ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
    // ldd also lists indirect dependencies, so a library pulled in by another one is caught. The
    // names carry no version suffix and therefore match any version.
    for (const char* library : {"libopencv_imgcodecs", "libgdal", "libpoppler", "libhdf5", "libmariadb", "libtiff",
                                "libOpenEXR", "libgdcm"}) {
        EXPECT_EQ(listing.find(library), std::string::npos) << library << "\n" << listing;
    }
    // A positive check: an empty or unusable listing would pass all the absence checks above.
    EXPECT_NE(listing.find("libpng16"), std::string::npos) << listing;
}
