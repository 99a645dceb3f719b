/*
 * Drives the command-line layer in-process: tests build Command objects, run them through main()
 * with a list of arguments, and check the status, the thrown error or the captured text. The third
 * argument of main() decides how a failure leaves it: with false the error is thrown to the test,
 * with true it is printed on standard error and turned into a status. Many parser tests share
 * Recorder, whose command body stores the converted parameters and counts its runs. The later
 * tests cover the context chain between a group and its subcommand, help text, quoting, error
 * descriptions and echo.
 */
#include "platform/cli.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "../support/std_capture.h"
#include "platform/interrupt.h"

#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>

using namespace ormavex;
using namespace ormavex::cli;

namespace {

using Capture = StdCapture;

/// A small command with one of every parameter kind; its body records what it got.
struct Recorder {
    // Filled only when the body runs, so tests assert calls == 1 before they read it.
    Params seen;
    int calls = 0;
    CommandPtr cmd;
    // The body captures this, so the command writes into the very Recorder that built it. Use a
    // Recorder in place and keep it alive while cmd runs; a copy would share cmd but never see the
    // results.
    Recorder() {
        cmd = std::make_shared<Command>("demo", "Demo command\n\nSecond paragraph",
                                        [this](Context&, const Params& p) { seen = p; ++calls; });
        // The order of the argument() calls fixes the positions. path(true) demands an existing
        // file, path(false) takes a name such as out.nc as it stands. Values are looked up by a
        // long name with underscores, and by the first one where there are two, so --padding-top
        // lands in padding_back. The trailing true on --tool-diameter makes it required, and the
        // nullopt default lets --include-comments stay unset.
        cmd->argument("input_file", ParamType::path(true))
            .argument("output_file", ParamType::path(false))
            .option({"-d", "--tool-diameter"}, ParamType::real(), "Tool diameter (mm)", Value::none(), true)
            .option({"--feed-rate"}, ParamType::integer(), "Feed", Value::integer(800))
            .option({"--mode"}, ParamType::choice({"trace", "fill"}), "Mode")
            .option({"--only"}, ParamType::choice({"rectangle_relief"}), "Only one")
            .option({"--padding-back", "--padding-top"}, ParamType::real(), "Padding", Value::real(0.0))
            .flag("--fast", "Go fast")
            .flag_pair("--include-comments", "--no-comments", "Comments", std::nullopt)
            .flag_pair("--optimize", "--no-optimize", "Optimize", true);
    }
};

// input_file must exist, so cases about other errors need a real path here; otherwise they would
// stop at the missing file. The directory comes from a macro set by the build.
std::string existing_file() { return std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt"; }

}  // namespace

// One run mixes the ways of writing a value: apart (-d 3.175), joined with an equals sign
// (--feed-rate=1200) and through a second name (--padding-top).
TEST(CliParser, ConvertsEveryKindOfValueAndAppliesDefaults) {
    Recorder r;
    int status = r.cmd->main({existing_file(), "out.nc", "-d", "3.175", "--feed-rate=1200", "--mode", "fill",
                              "--padding-top", "2", "--fast", "--no-comments"},
                             "demo", false);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.seen.get_text("input_file"), existing_file());
    EXPECT_EQ(r.seen.get_text("output_file"), "out.nc");
    EXPECT_DOUBLE_EQ(r.seen.get_float("tool_diameter"), 3.175);
    EXPECT_EQ(r.seen.get_int("feed_rate"), 1200);
    EXPECT_EQ(r.seen.get_text("mode"), "fill");
    // An option with no default that was not given reads as an empty optional, not as empty text.
    EXPECT_FALSE(r.seen.get_optional_text("only").has_value());
    EXPECT_DOUBLE_EQ(r.seen.get_float("padding_back"), 2.0);
    EXPECT_TRUE(r.seen.get_bool("fast"));
    // Comparing with an optional that holds false tells an explicit --no-comments from a pair that
    // was never mentioned.
    EXPECT_EQ(r.seen.get_optional_bool("include_comments"), std::optional<bool>(false));
    EXPECT_TRUE(r.seen.get_bool("optimize"));
}

// Here -d3 has its value glued to the short name. The defaults must arrive with the type of their
// option: 800 as an Int, 0.0 as a Float.
TEST(CliParser, UnsetFlagPairAndDefaultsKeepTheirTypes) {
    Recorder r;
    r.cmd->main({existing_file(), "out.nc", "-d3"}, "demo", false);
    ASSERT_EQ(r.calls, 1);
    EXPECT_FALSE(r.seen.get_optional_bool("include_comments").has_value());
    EXPECT_EQ(r.seen.get("feed_rate").type, Value::Type::Int);
    EXPECT_EQ(r.seen.get("padding_back").type, Value::Type::Float);
    EXPECT_FALSE(r.seen.get_bool("fast"));
    EXPECT_DOUBLE_EQ(r.seen.get_float("tool_diameter"), 3.0);
}

// Repeats are settled by position: on, off, on gives true, and --feed-rate 1 followed by 2 gives
// 2. Options stand before, between and after the two arguments.
TEST(CliParser, LastFlagOfAPairWinsAndOptionsMayFollowArguments) {
    Recorder r;
    r.cmd->main({"--include-comments", existing_file(), "--no-comments", "out.nc", "--include-comments", "-d", "-1.5",
                 "--feed-rate", "1", "--feed-rate", "2"},
                "demo", false);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.seen.get_optional_bool("include_comments"), std::optional<bool>(true));
    EXPECT_DOUBLE_EQ(r.seen.get_float("tool_diameter"), -1.5);  // a value may begin with '-'
    EXPECT_EQ(r.seen.get_int("feed_rate"), 2);
}

TEST(CliParser, DoubleDashEndsOptions) {
    auto cmd = std::make_shared<Command>("echo", "", [](Context&, const Params& p) {
        std::cout << p.get_text("word") << "\n";
    });
    cmd->argument("word", ParamType::text());
    // The capture must exist before main() runs, because the body prints to std::cout during that
    // call.
    Capture cap;
    EXPECT_EQ(cmd->main({"--", "--not-an-option"}, "echo", false), 0);
    EXPECT_EQ(cap.out.str(), "--not-an-option\n");
}

// Each row gets a fresh Recorder and runs non-standalone, so the error reaches the catch below. A
// call count of 0 shows that the body is not entered when parsing fails.
TEST(CliParser, UsageErrorsHaveTheirKindsAndTexts) {
    struct Case {
        std::vector<std::string> args;
        const char* kind;
        std::string message;
    };
    const std::string in = existing_file();
    // Some rows also pin which error comes first: with nothing given, INPUT_FILE is named although
    // OUTPUT_FILE and -d are missing too. The row with Chinese letters needs the short option cut
    // after a whole character, which is several bytes in UTF-8, not after one byte. 1e999
    // overflows a double to infinity and is refused just like inf. A choice with a single value
    // has a wording of its own.
    const Case cases[] = {
        {{in, "o", "-d", "1", "--bogus"}, "NoSuchOption", "No such option: --bogus"},
        {{in, "o", "-d", "1", "-x"}, "NoSuchOption", "No such option: -x"},
        {{in, "o", "-d", "1", "-中文"}, "NoSuchOption", "No such option: -中"},
        {{in, "o", "-d"}, "BadOptionUsage", "Option '-d' requires an argument."},
        {{in, "o", "-d", "1", "--feed-rate"}, "BadOptionUsage", "Option '--feed-rate' requires an argument."},
        {{in, "o", "-d", "1", "--fast=yes"}, "BadOptionUsage", "Option '--fast' does not take a value."},
        {{in, "o"}, "MissingParameter", "Missing option '-d' / '--tool-diameter'."},
        {{}, "MissingParameter", "Missing argument 'INPUT_FILE'."},
        {{in}, "MissingParameter", "Missing argument 'OUTPUT_FILE'."},
        {{"/no/such/file.svg", "o", "-d", "1"}, "BadParameter",
         "Invalid value for 'INPUT_FILE': Path '/no/such/file.svg' does not exist."},
        {{in, "o", "-d", "abc"}, "BadParameter", "Invalid value for '-d' / '--tool-diameter': 'abc' is not a valid float."},
        {{in, "o", "-d", "nan"}, "BadParameter", "Invalid value for '-d' / '--tool-diameter': 'nan' is not a valid float."},
        {{in, "o", "-d", "inf"}, "BadParameter", "Invalid value for '-d' / '--tool-diameter': 'inf' is not a valid float."},
        {{in, "o", "-d", "1e999"}, "BadParameter",
         "Invalid value for '-d' / '--tool-diameter': '1e999' is not a valid float."},
        {{in, "o", "-d", "1", "--feed-rate", "800.5"}, "BadParameter",
         "Invalid value for '--feed-rate': '800.5' is not a valid integer."},
        {{in, "o", "-d", "1", "--mode", "Fill"}, "BadParameter",
         "Invalid value for '--mode': 'Fill' is not one of 'trace', 'fill'."},
        {{in, "o", "-d", "1", "--only", "x"}, "BadParameter",
         "Invalid value for '--only': 'x' is not 'rectangle_relief'."},
        {{in, "o", "extra", "-d", "1"}, "UsageError", "Got unexpected extra argument (extra)"},
        {{in, "o", "a", "b", "-d", "1"}, "UsageError", "Got unexpected extra arguments (a b)"},
    };
    for (const auto& c : cases) {
        Recorder r;
        try {
            r.cmd->main(c.args, "demo", false);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const UsageError& e) {
            // The specific errors are caught through their base UsageError, and kind() still gives
            // the specific name.
            EXPECT_STREQ(e.kind(), c.kind) << c.message;
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(r.calls, 0) << c.message;
    }
}

TEST(CliParser, NumberTextsFollowTheUsualNumberSyntax) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Spaces around the number are ignored, and one underscore between digits is skipped, so
    // 1_000.5 reads as 1000.5. A doubled or leading underscore, an exponent without digits, empty
    // text and hexadecimal are refused.
    const Case floats[] = {{"5", true, 5.0},   {" 2.5 ", true, 2.5}, {".5", true, 0.5},  {"5.", true, 5.0},
                           {"+1e3", true, 1000}, {"1_000.5", true, 1000.5}, {"1__0", false, 0}, {"_1", false, 0},
                           {"1e", false, 0},  {"", false, 0},     {"0x10", false, 0}, {"-0", true, -0.0}};
    for (const auto& c : floats) {
        if (c.ok) {
            EXPECT_EQ(ParamType::real().convert(c.text).f, c.value) << c.text;
        } else {
            EXPECT_THROW(ParamType::real().convert(c.text), BadParameter) << c.text;
        }
    }
    EXPECT_EQ(ParamType::integer().convert("-42").i, -42);
    EXPECT_EQ(ParamType::integer().convert("+7").i, 7);
    // This is the largest 64-bit signed value. One more must be an error rather than wrap round or
    // be clamped. Integers also refuse 5.0 and 1e3, although both are whole numbers.
    EXPECT_EQ(ParamType::integer().convert("9223372036854775807").i, INT64_MAX);
    EXPECT_THROW(ParamType::integer().convert("9223372036854775808"), BadParameter);
    EXPECT_THROW(ParamType::integer().convert("5.0"), BadParameter);
    EXPECT_THROW(ParamType::integer().convert("1e3"), BadParameter);
}

// The required -d is missing here as well, yet the unknown option is what gets reported. Standard
// output must stay empty, so that error text does not mix with a command's real output.
TEST(CliParser, StandaloneUsageErrorShowsUsageHintAndStatus2) {
    Recorder r;
    Capture cap;
    int status = r.cmd->main({existing_file(), "o", "--bogus"}, "demo", true);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(cap.err.str(),
              "Usage: demo [OPTIONS] INPUT_FILE OUTPUT_FILE\n"
              "Try 'demo --help' for help.\n"
              "\n"
              "Error: No such option: --bogus\n");
    EXPECT_EQ(cap.out.str(), "");
}

// Errors thrown by the body itself map to statuses too: 1 for a ClickException or an interrupt, 2
// for a UsageError, which also brings the usage lines. This command declares no arguments, so its
// usage ends at [OPTIONS].
TEST(CliParser, StandaloneCommandErrorAndAbortStatuses) {
    struct Case {
        std::function<void()> body;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {[] { throw ClickException("Material dimensions must be greater than zero"); }, 1,
         "Error: Material dimensions must be greater than zero\n"},
        {[] { throw KeyboardInterrupt{}; }, 1, "\nAborted!\n"},
        {[] { throw UsageError("--v-bit-angle is required when --tool-type=v_bit"); }, 2,
         "Usage: job [OPTIONS]\nTry 'job --help' for help.\n\nError: --v-bit-angle is required when --tool-type=v_bit\n"},
    };
    for (const auto& c : cases) {
        // The body holds c by reference, which is fine because the command is built and run within
        // the same pass of the loop.
        auto cmd = std::make_shared<Command>("job", "", [&c](Context&, const Params&) { c.body(); });
        Capture cap;
        EXPECT_EQ(cmd->main({}, "job", true), c.status);
        EXPECT_EQ(cap.err.str(), c.err);
    }
}

// Without standalone handling, an interrupt is turned into Abort, while an ExitRequest passes
// through unchanged with its status.
TEST(CliParser, NotStandaloneRaisesAbortAndPassesExitRequests) {
    auto interrupted = std::make_shared<Command>("job", "", [](Context&, const Params&) { throw KeyboardInterrupt{}; });
    {
        Capture cap;
        try {
            interrupted->main({}, "job", false);
            ADD_FAILURE() << "no Abort";
        } catch (const Abort& e) {
            EXPECT_STREQ(e.kind(), "Abort");
            EXPECT_EQ(std::string(e.what()), "");
        }
        EXPECT_EQ(cap.err.str(), "\n");  // a line end on standard error
    }
    auto exits = std::make_shared<Command>("job", "", [](Context&, const Params&) { throw ExitRequest{22}; });
    try {
        exits->main({}, "job", false);
        ADD_FAILURE() << "no ExitRequest";
    } catch (const ExitRequest& e) {
        EXPECT_EQ(e.status, 22);
    }
}

// The option --feed-rate x alone would be a BadParameter, but help is handled before values are
// converted. Even in non-standalone mode main() returns 0 instead of throwing.
TEST(CliParser, HelpIsEagerAndReturnsNormally) {
    Recorder r;
    Capture cap;
    // --help wins over a missing required option and a bad value given after it.
    EXPECT_EQ(r.cmd->main({"--help", "--feed-rate", "x"}, "demo", false), 0);
    EXPECT_EQ(r.calls, 0);
    const std::string help = cap.out.str();
    // rfind with position 0 can only match at the very start, so comparing with 0 is a test for a
    // prefix.
    EXPECT_EQ(help.rfind("Usage: demo [OPTIONS] INPUT_FILE OUTPUT_FILE\n\n  Demo command\n\n  Second paragraph\n\nOptions:\n", 0),
              0u)
        << help;
    EXPECT_NE(help.find("  -d, --tool-diameter FLOAT"), std::string::npos);
    EXPECT_NE(help.find("--mode [trace|fill]"), std::string::npos);
    EXPECT_NE(help.find("--padding-back, --padding-top FLOAT"), std::string::npos);
    EXPECT_NE(help.find("--include-comments / --no-comments"), std::string::npos);
    EXPECT_NE(help.find("[required]"), std::string::npos);
    EXPECT_NE(help.find("  --help"), std::string::npos);
    EXPECT_EQ(help.find("800"), std::string::npos);  // defaults are not shown
}

// Unlike a bad value, an unknown option beats --help: the option names are checked before help
// takes effect.
TEST(CliParser, UnknownOptionIsReportedEvenWithHelp) {
    Recorder r;
    EXPECT_THROW(r.cmd->main({"--help", "--bogus"}, "demo", false), NoSuchOption);
}

// The group's body runs first and sets the object; the subcommand then gets a context whose parent
// is set and finds that object through it. seen_parent is compared only with null after the run
// and must not be dereferenced, since its context may be gone by then.
TEST(CliContext, ChainsToParentAndSharesTheObject) {
    Context* seen_current = nullptr;
    Context* seen_parent = nullptr;
    ContextObjectPtr seen_obj;
    auto sub = std::make_shared<Command>("sub", "Sub command", [&](Context& ctx, const Params&) {
        seen_current = current_context();
        EXPECT_EQ(seen_current, &ctx);
        seen_parent = ctx.parent();
        seen_obj = ctx.obj();
        // The path starts with the program name passed to main(), not with the group's own name,
        // grp.
        EXPECT_EQ(ctx.command_path(), "prog sub");
    });
    ContextObjectPtr root_obj;
    auto group = std::make_shared<Command>("grp", "Group", [&](Context& ctx, const Params&) {
        ctx.set_obj(std::make_shared<ContextObject>(ContextObject::object()));
        (*ctx.obj())["key"] = 1;
        root_obj = ctx.obj();
    });
    group->add_command(sub);
    EXPECT_EQ(current_context(), nullptr);
    EXPECT_EQ(group->main({"sub"}, "prog", false), 0);
    ASSERT_NE(seen_parent, nullptr);
    // Both shared pointers still own their objects here, so equal addresses really mean one object
    // and not reused memory.
    EXPECT_EQ(seen_obj.get(), root_obj.get());  // the very same object, not a copy
    EXPECT_EQ(current_context(), nullptr);      // popped again after the run
}

TEST(CliContext, GivenObjectIsUsedByTheTopCommand) {
    auto obj = std::make_shared<ContextObject>(ContextObject{{"include_comments", true}});
    ContextObjectPtr seen;
    // A dummy non-null value that is never dereferenced: finding null at the end proves that the
    // body ran and stored it.
    Context* parent = reinterpret_cast<Context*>(1);
    auto cmd = std::make_shared<Command>("job", "", [&](Context& ctx, const Params&) {
        seen = ctx.obj();
        parent = ctx.parent();
    });
    cmd->main({}, "job", false, obj);
    EXPECT_EQ(seen.get(), obj.get());
    EXPECT_EQ(parent, nullptr);
}

// The commands are added as zeta, alpha, mid, so the listing has to sort them. Only the first
// paragraph of each help text may appear in it.
TEST(CliGroup, ListsCommandsSortedAndReportsMissingOrUnknownCommand) {
    auto group = std::make_shared<Command>("grp", "Group help");
    for (const char* n : {"zeta", "alpha", "mid"})
        group->add_command(std::make_shared<Command>(n, std::string(n) + " summary.\n\nMore text."));
    {
        Capture cap;
        EXPECT_EQ(group->main({"--help"}, "prog", true), 0);
        const std::string help = cap.out.str();
        auto a = help.find("  alpha"), m = help.find("  mid"), z = help.find("  zeta");
        ASSERT_NE(a, std::string::npos);
        EXPECT_LT(a, m);
        EXPECT_LT(m, z);
        EXPECT_NE(help.find("alpha summary."), std::string::npos);
        EXPECT_EQ(help.find("More text."), std::string::npos);
        EXPECT_EQ(help.rfind("Usage: prog [OPTIONS] COMMAND [ARGS]...\n", 0), 0u);
    }
    {
        // A group run without a command counts as a usage error: status 2, with the full help
        // including the command list on standard error and nothing on standard output.
        Capture cap;
        EXPECT_EQ(group->main({}, "prog", true), 2);
        EXPECT_EQ(cap.out.str(), "");
        EXPECT_EQ(cap.err.str().rfind("Usage: prog [OPTIONS] COMMAND [ARGS]...\n", 0), 0u);
        EXPECT_NE(cap.err.str().find("Commands:"), std::string::npos);
    }
    try {
        group->main({"nope"}, "prog", false);
        ADD_FAILURE();
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.kind(), "UsageError");
        EXPECT_EQ(std::string(e.what()), "No such command 'nope'.");
    }
}

// The limit of 45 includes the three dots, so the text itself must be cut shorter than that.
TEST(CliHelp, ShortHelpCutsLongFirstParagraphs) {
    Command c("x", "This is a rather long first paragraph that goes on and on beyond the limit\n\nsecond");
    const std::string s = c.short_help(45);
    EXPECT_LE(s.size(), 45u);
    EXPECT_EQ(s.substr(s.size() - 3), "...");
    EXPECT_EQ(s.rfind("This is a rather long", 0), 0u);
}

// Single quotes are the default. Double quotes are used when the text has a single quote but no
// double one; with both present, single quotes stay and the inner one gets a backslash. A tab is
// escaped, while Chinese letters stay readable.
TEST(CliText, QuotedReprPicksTheQuoteTheTextLacks) {
    EXPECT_EQ(quoted_repr("abc"), "'abc'");
    EXPECT_EQ(quoted_repr("it's"), "\"it's\"");
    EXPECT_EQ(quoted_repr("a'b\"c"), "'a\\'b\"c'");
    EXPECT_EQ(quoted_repr("tab\there"), "'tab\\there'");
    EXPECT_EQ(quoted_repr("中文"), "'中文'");
}

TEST(CliErrors, TraceEndsWithKindAndMessage) {
    ErrorDescription d;
    try {
        throw ValueError("bad value");
    } catch (...) {
        // Must be called inside the handler, while the exception is still the current one. The
        // description is kept in d and used after the handler ends.
        d = describe_current_exception();
    }
    EXPECT_EQ(d.kind, "ValueError");
    EXPECT_EQ(d.message, "bad value");
    const std::string trace = format_trace(d, "ormavex vcarve");
    EXPECT_EQ(trace.substr(trace.size() - std::string("ValueError: bad value\n").size()), "ValueError: bad value\n");
    // With an empty message the last line is the kind alone, without a colon; 6 is the length of
    // Abort plus the line end.
    EXPECT_EQ(format_trace({"Abort", ""}, "").substr(format_trace({"Abort", ""}, "").size() - 6), "Abort\n");
    try {
        throw std::bad_alloc();
    } catch (...) {
        d = describe_current_exception();
        EXPECT_EQ(d.kind, "MemoryError");
        EXPECT_EQ(d.message, "out of memory");
    }
    // OpenCV's allocator fails with an error of its own; other OpenCV errors keep their text.
    try {
        cv::Mat huge(1, 1, CV_8U);
        // The code StsNoMem is what makes this a MemoryError; the StsBadArg exception below
        // becomes a RuntimeError. The expected message keeps only the error text, without the
        // function and file name.
        throw cv::Exception(cv::Error::StsNoMem, "Failed to allocate 18737604 bytes", "OutOfMemoryError", "alloc.cpp", 73);
    } catch (...) {
        d = describe_current_exception();
        EXPECT_EQ(d.kind, "MemoryError");
        EXPECT_EQ(d.message, "out of memory: Failed to allocate 18737604 bytes");
    }
    try {
        throw cv::Exception(cv::Error::StsBadArg, "bad argument", "f", "file.cpp", 1);
    } catch (...) {
        d = describe_current_exception();
        EXPECT_EQ(d.kind, "RuntimeError");
        // Searched for rather than compared whole, because OpenCV wraps the text with details such
        // as the file and line.
        EXPECT_NE(d.message.find("bad argument"), std::string::npos) << d.message;
    }
}

// The second argument sends a line to standard error. Empty text still writes a line end, hence
// the two line ends in the expected standard output.
TEST(CliEcho, WritesWholeLinesToTheCurrentStreams) {
    Capture cap;
    echo("[1/5] Reading SVG file...");
    echo("ERROR: No toolpaths generated", true);
    echo("");
    EXPECT_EQ(cap.out.str(), "[1/5] Reading SVG file...\n\n");
    EXPECT_EQ(cap.err.str(), "ERROR: No toolpaths generated\n");
}
