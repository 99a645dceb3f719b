// The opening of a toolpath run: parameter echo, option checks and the parser's
// own rejections, on the real executable and on the functions behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "commands/toolpath/toolpath.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

/// A scratch folder with an input drawing, removed at the end of the test.
struct Scratch : ScratchDir {
    // The runs that use this drawing are expected to be refused before the first stage, so an
    // empty svg element is enough. The file has to exist all the same, because the parser turns
    // down a missing input before the option checks are reached.
    Scratch() { touch("in.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"); }
    std::string in() const { return path("in.svg"); }
    // Gives back a path and creates nothing. The command-line tests rely on that: finding the
    // default "out.nc" after a refused run means that the run wrote it.
    std::string out(const std::string& name = "out.nc") const { return path(name); }
};

// The echo from the blank line after the banner down to its last line, for a 6 mm tool and
// defaults elsewhere. Tests append to it and cut it at "  Cut type:", so the order of the lines,
// the column spacing and the final newline are part of what is checked.
const std::string DEFAULT_ECHO_BODY =
    "\nParameters:\n"
    "  Tool diameter: 6.0 mm\n"
    "  Tool type:     flat\n"
    "  Cut type:      pocket\n"
    "  Depth/pass:    1.0 mm\n"
    "  Stepover:      0.4\n"
    "  Feed rate:     800 mm/min\n"
    "  Plunge rate:   100 mm/min\n"
    "  Spindle:       12000 RPM\n"
    "  Safe Z:        5.0 mm\n"
    "  Optimization:  ON\n"
    "  Simplify:      ON\n"
    "  Milling:       Climb\n"
    "  Intersections: off\n";

// Stops after the Output line. The blank line before "Parameters:" belongs to the body, so the two
// strings join without a separator. Both paths are expected exactly as they were given, neither
// shortened nor made absolute.
std::string banner(const std::string& in, const std::string& out) {
    return "==================================================\n"
           "SVG to Toolpath Generator\n"
           "==================================================\n"
           "Input:  " + in + "\nOutput: " + out + "\n";
}

// Sets the two paths and the tool diameter and leaves the rest at the defaults of ToolpathOptions.
// Tests that compare against the default echo therefore fail when one of the printed defaults
// changes. The same options must also pass the checks, or the table rows that change one field
// would report the wrong message.
ToolpathOptions base_options() {
    ToolpathOptions o;
    o.input_file = "in.svg";
    o.output_file = "out.nc";
    o.tool_diameter = 6.0;
    return o;
}

// Turns the throwing check into a value that can be compared: the text of the UsageError, or an
// empty string when nothing was thrown. An exception of another type is not caught, so it fails
// the test instead of being taken for a pass.
std::string check_message(const ToolpathOptions& o) {
    try {
        check_toolpath_options(o);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ToolpathEcho, DefaultsPrintInTheirOwnTypes) {
    // The whole text is compared, which pins the number style too: lengths and the stepover are
    // real numbers and print as "6.0" or "0.4", while the rates and the spindle speed are integers
    // and print as "800" without a decimal.
    EXPECT_EQ(format_parameter_echo(base_options()), banner("in.svg", "out.nc") + DEFAULT_ECHO_BODY);
}

TEST(ToolpathEcho, ToolSwitchingBlockOnlyForPockets) {
    ToolpathOptions o = base_options();
    o.enable_tool_switching = true;
    o.rough_tool = 0.0;  // zero stands for the tool diameter in the echo
    o.finish_tool = 3.175;
    // A small value pins the exponent style of the echo: 1e-5 has to appear as "1e-05", with a
    // two-digit exponent.
    o.tool_switching_epsilon = 1e-5;
    o.finish_tool_type = "ball_nose";
    const std::string block =
        "  Tool Switching:ON\n"
        "    Rough tool:  6.0 mm\n"
        "    Finish tool: 3.175 mm\n"
        "    Epsilon:     1e-05 mm\n"
        "    Finish type: ball_nose\n";
    // The block is appended to the default body, so it has to come after the Intersections line,
    // with no blank line between them.
    EXPECT_EQ(format_parameter_echo(o), banner("in.svg", "out.nc") + DEFAULT_ECHO_BODY + block);
    // Switching stays on and just the cut type changes, so the missing block can be put down to
    // the cut type alone. The second search shows that the rest of the echo is still printed.
    o.cut_type = "outline";
    const std::string echo = format_parameter_echo(o);
    EXPECT_EQ(echo.find("Tool Switching"), std::string::npos);
    EXPECT_NE(echo.find("  Cut type:      outline\n"), std::string::npos);
}

TEST(ToolpathEcho, SwitchesAndNumbersFollowTheOptions) {
    ToolpathOptions o = base_options();
    // Large enough to be printed in exponent form. The result is "1e+16" with no ".0" added,
    // unlike the 6.0 of the default echo.
    o.tool_diameter = 1e16;
    o.optimize = false;
    o.simplify = false;
    o.climb_milling = false;
    // The option check refuses a feed rate of zero, yet the echo must still print it, because a
    // run prints its parameters before it checks them.
    o.feed_rate = 0;
    o.safe_z = 12.5;
    o.intersection_mode = "auto";
    const std::string echo = format_parameter_echo(o);
    // Each expected line includes its leading spaces and its newline, so a value with extra
    // digits, such as "12.50" for 12.5, does not match. The order of the lines is not checked
    // here; the full comparison of the default echo does that.
    for (const char* line : {"  Tool diameter: 1e+16 mm\n", "  Optimization:  OFF\n", "  Simplify:      OFF\n",
                             "  Milling:       Conventional\n", "  Feed rate:     0 mm/min\n",
                             "  Safe Z:        12.5 mm\n", "  Intersections: auto\n"})
        EXPECT_NE(echo.find(line), std::string::npos) << line;
}

// One row of the check table: a label for failure output, a change to apply to the base options,
// and the expected result of check_message.
struct CheckCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. A row has to
    // carry its values as literals in its own body.
    void (*set)(ToolpathOptions&);
    const char* message;  // "" when the options pass
};

// Runs the checks in process, without the parser, so values such as NaN can be set directly. A row
// may break more than one rule, and the message then shows which check comes first: the negative
// V-bit stepover row also lacks a finish tool, and the stepover message is the one expected.
// Reordering the checks can therefore fail rows although no rule has changed.
TEST(ToolpathOptionChecks, EachCombinationWithItsMessage) {
    // Limits are tested from both sides: a V-bit nominal diameter of 1 passes and 0.99 fails, a
    // ball stepover of 3 on a 3 mm ball passes and 3.01 fails, a precision of 100 passes and 101
    // fails, a plunge rate of 2147483647 passes and 2147483648 fails. Infinity and NaN have rows
    // of their own because ordinary comparisons miss them: infinity is not below zero, and every
    // ordered comparison with NaN is false, so "value <= 0" does not catch it.
    const CheckCase cases[] = {
        {"v-bit with switching, angle given", [](ToolpathOptions& o) { o.tool_type = "v_bit"; o.v_bit_angle = 60; o.enable_tool_switching = true; },
         "Single V-bit mode cannot be combined with --enable-tool-switching"},
        {"v-bit without angle", [](ToolpathOptions& o) { o.tool_type = "v_bit"; },
         "--v-bit-angle is required when --tool-type=v_bit"},
        {"v-bit with angle 0 passes check 2", [](ToolpathOptions& o) { o.tool_type = "v_bit"; o.v_bit_angle = 0; }, ""},
        {"v-bit nominal 1 passes", [](ToolpathOptions& o) { o.tool_type = "v_bit"; o.v_bit_angle = 60; o.tool_diameter = 1; }, ""},
        {"v-bit nominal 0.99", [](ToolpathOptions& o) { o.tool_type = "v_bit"; o.v_bit_angle = 60; o.tool_diameter = 0.99; },
         "--tool-diameter must be the V-bit nominal diameter (at least 1mm)"},
        {"v-bit with v-bit finish, no switching", [](ToolpathOptions& o) { o.tool_type = "v_bit"; o.v_bit_angle = 60; o.finish_tool_type = "v_bit"; },
         "V-bit finishing requires --enable-tool-switching"},
        {"v-bit with ball finish, no switching", [](ToolpathOptions& o) { o.tool_type = "v_bit"; o.v_bit_angle = 60; o.finish_tool_type = "ball_nose"; },
         "Ball-nose finishing requires --enable-tool-switching"},
        {"v-bit finish without angle", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "v_bit"; },
         "--v-bit-angle is required when --finish-tool-type=v_bit"},
        {"v-bit finish with zero stepover", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "v_bit"; o.v_bit_angle = 60; o.v_bit_stepover = 0; o.finish_tool = 6; },
         "--v-bit-stepover must be greater than zero when --finish-tool-type=v_bit"},
        {"v-bit finish with negative stepover", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "v_bit"; o.v_bit_angle = 60; o.v_bit_stepover = -0.2; },
         "--v-bit-stepover must be greater than zero when --finish-tool-type=v_bit"},
        {"flat finish ignores the v-bit stepover", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.v_bit_stepover = -0.2; }, ""},
        {"v-bit finish without finish tool", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "v_bit"; o.v_bit_angle = 60; o.v_bit_stepover = 0.2; },
         "--finish-tool must be the V-bit nominal diameter (at least 1mm)"},
        {"v-bit finish tool 1 passes", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "v_bit"; o.v_bit_angle = 60; o.v_bit_stepover = 0.2; o.finish_tool = 1; }, ""},
        {"ball finish tool 3 without stepover", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "ball_nose"; o.finish_tool = 3; }, ""},
        {"ball stepover equal to the ball", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "ball_nose"; o.finish_tool = 3; o.ball_stepover = 3; }, ""},
        {"ball stepover above the ball", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "ball_nose"; o.finish_tool = 3; o.ball_stepover = 3.01; },
         "--ball-stepover cannot exceed the ball-nose diameter"},
        {"ball stepover zero", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "ball_nose"; o.finish_tool = 3; o.ball_stepover = 0; },
         "--ball-stepover must be greater than zero when provided"},
        {"ball finish tool zero", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "ball_nose"; o.finish_tool = 0; },
         "--finish-tool must be greater than zero for ball-nose finishing"},
        {"ball finish tool absent", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.finish_tool_type = "ball_nose"; },
         "--finish-tool must be greater than zero for ball-nose finishing"},
        {"negative ball stepover with flat finish", [](ToolpathOptions& o) { o.ball_stepover = -1; }, ""},
        {"switching with outline cut type", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.cut_type = "outline"; }, ""},
        {"rough tool zero stands for the tool", [](ToolpathOptions& o) { o.enable_tool_switching = true; o.rough_tool = 0; }, ""},
        // Values no program can be made from.
        {"negative tool diameter", [](ToolpathOptions& o) { o.tool_diameter = -3; }, "--tool-diameter must be greater than zero"},
        {"zero tool diameter", [](ToolpathOptions& o) { o.tool_diameter = 0; }, "--tool-diameter must be greater than zero"},
        {"infinite tool diameter", [](ToolpathOptions& o) { o.tool_diameter = INFINITY; }, "--tool-diameter must be greater than zero"},
        {"negative rough tool", [](ToolpathOptions& o) { o.rough_tool = -1; }, "--rough-tool must not be negative"},
        {"negative finish tool", [](ToolpathOptions& o) { o.finish_tool = -1; }, "--finish-tool must not be negative"},
        {"infinite rough tool", [](ToolpathOptions& o) { o.rough_tool = INFINITY; }, "--rough-tool must not be negative"},
        {"infinite finish tool", [](ToolpathOptions& o) { o.finish_tool = INFINITY; }, "--finish-tool must not be negative"},
        {"zero depth per pass", [](ToolpathOptions& o) { o.depth_per_pass = 0; }, "--depth-per-pass must be greater than zero"},
        {"nan depth per pass", [](ToolpathOptions& o) { o.depth_per_pass = NAN; }, "--depth-per-pass must be greater than zero"},
        {"zero feed", [](ToolpathOptions& o) { o.feed_rate = 0; }, "--feed-rate must be greater than zero"},
        {"negative plunge", [](ToolpathOptions& o) { o.plunge_rate = -5; }, "--plunge-rate must be greater than zero"},
        {"feed beyond the writer", [](ToolpathOptions& o) { o.feed_rate = 3000000000LL; }, "--feed-rate is too large"},
        {"plunge beyond the writer", [](ToolpathOptions& o) { o.plunge_rate = 2147483648LL; }, "--plunge-rate is too large"},
        {"largest plunge", [](ToolpathOptions& o) { o.plunge_rate = 2147483647LL; }, ""},
        // The program's spindle word holds a 32-bit integer.
        {"largest spindle speed", [](ToolpathOptions& o) { o.spindle_speed = 2147483647LL; }, ""},
        {"spindle speed past the integer range", [](ToolpathOptions& o) { o.spindle_speed = 2147483648LL; },
         "--spindle-speed is too large"},
        {"most negative spindle speed", [](ToolpathOptions& o) { o.spindle_speed = -2147483648LL; },
         "--spindle-speed must be greater than zero"},
        {"negative precision", [](ToolpathOptions& o) { o.precision = -1; }, "--precision must not be negative"},
        {"zero precision", [](ToolpathOptions& o) { o.precision = 0; }, ""},
        {"largest precision", [](ToolpathOptions& o) { o.precision = 100; }, ""},
        {"precision beyond any use", [](ToolpathOptions& o) { o.precision = 101; }, "--precision is too large"},
        {"precision past the integer range", [](ToolpathOptions& o) { o.precision = 2147483648LL; }, "--precision is too large"},
        {"whole-diameter stepover", [](ToolpathOptions& o) { o.stepover = 1.0; }, ""},
        {"smallest stepover", [](ToolpathOptions& o) { o.stepover = 1e-9; }, ""},
        {"stepover beyond a diameter", [](ToolpathOptions& o) { o.stepover = 1.5; }, "--stepover must be greater than 0 and at most 1"},
        {"no stepover", [](ToolpathOptions& o) { o.stepover = 0.0; }, "--stepover must be greater than 0 and at most 1"},
        {"stepover not a number", [](ToolpathOptions& o) { o.stepover = std::nan(""); }, "--stepover must be greater than 0 and at most 1"},
    };
    for (const auto& c : cases) {
        // Fresh options for each row keep the changes of one row from reaching the next.
        ToolpathOptions o = base_options();
        c.set(o);
        EXPECT_EQ(check_message(o), c.message) << c.name;
    }
}

// Unlike the table above, these checks depend on the file system, so they need a drawing that
// exists and a real folder. The exact message is compared where the path in it is known, and a
// fragment of it elsewhere.
TEST(ToolpathOptionChecks, OutputsMustNotReplaceTheDrawingOrBeFolders) {
    Scratch s;
    ToolpathOptions o = base_options();
    o.input_file = s.in();
    o.output_file = s.in();
    EXPECT_EQ(check_message(o), "OUTPUT_FILE must not be the input file: '" + s.in() + "'");
    // The same file spelled with an extra "." component. Joining paths does not normalize them, so
    // the two strings differ, and a plain string comparison would let this output through.
    o.output_file = (s.dir / "." / "in.svg").string();
    EXPECT_NE(check_message(o).find("must not be the input file"), std::string::npos);
    o.output_file = s.dir.string();
    EXPECT_EQ(check_message(o), "OUTPUT_FILE must name a file, not a folder: '" + s.dir.string() + "'");
    // The test does not create "newdir", so the refusal has to come from the trailing slash and
    // not from a folder found on disk.
    o.output_file = s.out("newdir/");
    EXPECT_NE(check_message(o).find("not a folder"), std::string::npos);

    // A drawing named like the rough file of the output would be replaced or deleted.
    std::ofstream(s.dir / "job_rough.svg") << "<svg/>";
    o.input_file = (s.dir / "job_rough.svg").string();
    // The rough name is built from the output: "job.svg" gives "job_rough.svg", which is the input
    // here. Tool switching is off in these options, and the output is refused all the same, since
    // a one-tool run removes rough and finish files left beside its output.
    o.output_file = s.out("job.svg");
    EXPECT_EQ(check_message(o), "OUTPUT_FILE '" + s.out("job.svg") + "' would replace the input file with '" +
                                    (s.dir / "job_rough.svg").string() + "'");
    // With the other extension the derived names are "job_rough.nc" and "job_finish.nc". Neither
    // is "job_rough.svg", so the same input is accepted.
    o.output_file = s.out("job.nc");
    EXPECT_EQ(check_message(o), "");
}

// Pins the order of a run that the option checks refuse: the echo goes to standard output in full,
// then the error goes to standard error, and the run ends with status 2 without creating the
// output.
TEST(ToolpathCommandLine, RejectedOptionCombinationPrintsEchoThenUsageError) {
    Scratch s;
    auto r = run_ormavex({"toolpath", s.in(), s.out(), "-d", "6", "--tool-type", "v_bit"});
    EXPECT_EQ(r.status, 2);
    // The V-bit line replaces the flat one, so the expected text is written out up to there and
    // the rest is taken from the default body, starting at "  Cut type:". This works because the
    // command line changes no option printed after the tool type.
    EXPECT_EQ(r.out, banner(s.in(), s.out()) + "\nParameters:\n  Tool diameter: 6.0 mm\n  Tool type:     v_bit\n" +
                         DEFAULT_ECHO_BODY.substr(DEFAULT_ECHO_BODY.find("  Cut type:")));
    EXPECT_NE(r.err.find("Error: --v-bit-angle is required when --tool-type=v_bit"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s.out()));
}

TEST(ToolpathCommandLine, OutputEqualToInputIsRefusedAndTheDrawingStays) {
    Scratch s;
    const std::string before = read_file(s.in());
    // The switching flag makes this the harsher case: a two-tool run removes the file at the
    // output path as a leftover one-tool program, and here that file is the drawing itself. The
    // refusal must therefore come before the output stage.
    auto r = run_ormavex({"toolpath", s.in(), s.in(), "-d", "6", "--enable-tool-switching"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("must not be the input file"), std::string::npos) << r.err;
    // Comparing the contents, and not just whether the file exists, also catches a drawing that
    // was emptied or overwritten.
    EXPECT_EQ(read_file(s.in()), before);
}

TEST(ToolpathCommandLine, ParserRejectionsComeBeforeTheBanner) {
    Scratch s;
    // Complete argument lists, each broken in one way: a missing diameter, values outside the
    // allowed choices ("Pocket" shows that case matters), a fraction for an integer option, text
    // for a number, a missing drawing, an unknown option, and an option without its value.
    const std::vector<std::vector<std::string>> rejected = {
        {"toolpath", s.in(), s.out()},
        {"toolpath", s.in(), s.out(), "-d", "6", "--tool-type", "ball_nose"},
        {"toolpath", s.in(), s.out(), "-d", "6", "--cut-type", "Pocket"},
        {"toolpath", s.in(), s.out(), "-d", "6", "--plunge-strategy", "spiral"},
        {"toolpath", s.in(), s.out(), "-d", "6", "--feed-rate", "800.5"},
        {"toolpath", s.in(), s.out(), "-d", "six"},
        {"toolpath", s.out("missing.svg"), s.out(), "-d", "6"},
        {"toolpath", s.in(), s.out(), "-d", "6", "--bogus"},
        {"toolpath", s.in(), s.out(), "-d", "6", "--depth"},
        // Tool diameters must be finite numbers.
        {"toolpath", s.in(), s.out(), "-d", "6", "--rough-tool", "inf"},
        {"toolpath", s.in(), s.out(), "-d", "6", "--finish-tool", "1e999"},
    };
    for (const auto& args : rejected) {
        auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 2) << args.back();
        // Empty standard output is what tells a parser rejection from a failed option check. Both
        // end with status 2, but the option checks run after the echo has been printed.
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_NE(r.err.find("Error: "), std::string::npos) << args.back();
    }
}

// Both values are 2147483647, the largest a signed 32-bit integer holds. A float cannot represent
// that number and would round it to 2147483648, so the test also shows that no digits are lost on
// the way from the command line to the file.
TEST(ToolpathCommandLine, TheLargestAcceptedRatesReachTheProgramUnchanged) {
    Scratch s;
    const std::string drawing = std::string(ORMAVEX_TEST_DATA) + "/toolpath/line.svg";
    auto r = run_ormavex({"toolpath", drawing, s.out(), "-d", "3", "--spindle-speed", "2147483647", "--plunge-rate",
                          "2147483647"});
    // Stops the test here on failure, because the searches below need the program that a
    // successful run writes.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string program = read_file(s.out());
    // The newlines around the spindle line, and the one after the feed word below, make the match
    // cover the whole number, so extra digits or a decimal part would fail.
    EXPECT_NE(program.find("\nM3 S2147483647\n"), std::string::npos) << program;
    EXPECT_NE(program.find(" F2147483647\n"), std::string::npos) << program;
}

TEST(ToolpathCommandLine, HelpShowsTitleAndExample) {
    // No drawing and no diameter are given: help has to work without the arguments that a normal
    // run requires.
    auto r = run_ormavex({"toolpath", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("SVG to Toolpath\n\n  Convert SVG file to G-code toolpath"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--tool-diameter 3.175 --cut-type pocket"), std::string::npos);
    EXPECT_NE(r.out.find("Tool diameter (mm)"), std::string::npos);
}

// The suffix goes in front of the extension of the last path component, and the coverage image
// takes ".png" whatever the output's extension is. The writers use these names both to create
// files and to find old ones, so a changed rule would leave files of earlier runs behind.
TEST(ToolpathOutputNames, StemAndSuffixRules) {
    // Only the last dot counts: "a.b.nc" gives "a.b_rough.nc". A name that starts with its only
    // dot has no extension, so ".nc" gives ".nc_rough", and a trailing dot stays in the stem, so
    // "job." gives "job._rough". The dot in the folder "x.y" must not be taken for the start of an
    // extension.
    const struct {
        const char* output;
        const char* rough;
        const char* finish;
        const char* coverage;
    } cases[] = {
        {"job.nc", "job_rough.nc", "job_finish.nc", "job_coverage.png"},
        {"out/job.nc", "out/job_rough.nc", "out/job_finish.nc", "out/job_coverage.png"},
        {"job", "job_rough", "job_finish", "job_coverage.png"},
        {"a.b.nc", "a.b_rough.nc", "a.b_finish.nc", "a.b_coverage.png"},
        {".nc", ".nc_rough", ".nc_finish", ".nc_coverage.png"},
        {"job.", "job._rough", "job._finish", "job._coverage.png"},
        {"/tmp/x.y/job", "/tmp/x.y/job_rough", "/tmp/x.y/job_finish", "/tmp/x.y/job_coverage.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rough_file_path(c.output), c.rough);
        EXPECT_EQ(finish_file_path(c.output), c.finish);
        EXPECT_EQ(coverage_image_path(c.output), c.coverage);
    }
    EXPECT_EQ(path_file_name("out/sub/job.nc"), "job.nc");
    EXPECT_EQ(path_file_name("job.nc"), "job.nc");
}

// Repeats many of the checks through the executable. This shows that the values get past the
// parser, that the echo comes first, and that the message reaches standard error unchanged.
TEST(ToolpathCommandLine, EveryOptionCheckEndsWithStatusTwoAfterTheEcho) {
    Scratch s;
    // The values here are well formed, so the parser accepts them and leaves the refusal to the
    // option checks. That includes negative numbers such as "-1", which must be read as values and
    // not as option names.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--tool-type", "v_bit", "--v-bit-angle", "60", "--enable-tool-switching"},
         "Single V-bit mode cannot be combined with --enable-tool-switching"},
        {{"--tool-type", "v_bit"}, "--v-bit-angle is required when --tool-type=v_bit"},
        {{"--tool-type", "v_bit", "--v-bit-angle", "60", "-d", "0.99"},
         "--tool-diameter must be the V-bit nominal diameter (at least 1mm)"},
        {{"--finish-tool-type", "v_bit"}, "V-bit finishing requires --enable-tool-switching"},
        {{"--finish-tool-type", "v_bit", "--enable-tool-switching"},
         "--v-bit-angle is required when --finish-tool-type=v_bit"},
        {{"--finish-tool-type", "v_bit", "--enable-tool-switching", "--v-bit-angle", "60", "--v-bit-stepover", "0"},
         "--v-bit-stepover must be greater than zero when --finish-tool-type=v_bit"},
        {{"--finish-tool-type", "v_bit", "--enable-tool-switching", "--v-bit-angle", "60", "--v-bit-stepover", "0.2"},
         "--finish-tool must be the V-bit nominal diameter (at least 1mm)"},
        {{"--finish-tool-type", "ball_nose"}, "Ball-nose finishing requires --enable-tool-switching"},
        {{"--finish-tool-type", "ball_nose", "--enable-tool-switching", "--finish-tool", "0"},
         "--finish-tool must be greater than zero for ball-nose finishing"},
        {{"--finish-tool-type", "ball_nose", "--enable-tool-switching", "--finish-tool", "3", "--ball-stepover", "0"},
         "--ball-stepover must be greater than zero when provided"},
        {{"--finish-tool-type", "ball_nose", "--enable-tool-switching", "--finish-tool", "3", "--ball-stepover", "3.01"},
         "--ball-stepover cannot exceed the ball-nose diameter"},
        {{"-d", "-1"}, "--tool-diameter must be greater than zero"},
        {{"--depth-per-pass", "0"}, "--depth-per-pass must be greater than zero"},
        {{"--feed-rate", "0"}, "--feed-rate must be greater than zero"},
        {{"--plunge-rate", "-100"}, "--plunge-rate must be greater than zero"},
        {{"--plunge-rate", "2147483648"}, "--plunge-rate is too large"},
        {{"--spindle-speed", "2147483648"}, "--spindle-speed is too large"},
        {{"--spindle-speed", "3000000000"}, "--spindle-speed is too large"},
        {{"--spindle-speed", "-2147483648"}, "--spindle-speed must be greater than zero"},
        {{"--precision", "-2"}, "--precision must not be negative"},
        {{"--precision", "2147483647"}, "--precision is too large"},
        {{"--stepover", "1.5"}, "--stepover must be greater than 0 and at most 1"},
        {{"--stepover", "1.0001"}, "--stepover must be greater than 0 and at most 1"},
        {{"--stepover", "0"}, "--stepover must be greater than 0 and at most 1"},
        {{"--stepover", "-0.5"}, "--stepover must be greater than 0 and at most 1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"toolpath", s.in(), s.out(), "-d", "6"};
        // The row's options must come after the common "-d 6". Two rows give "-d" again, with 0.99
        // and -1, and expect the later value to win.
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 2) << c.message;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the output begins with the banner.
        EXPECT_EQ(r.out.rfind(banner(s.in(), s.out()), 0), 0u) << c.message;
        // The echo is complete and nothing follows it: no empty line, no stage line.
        EXPECT_EQ(r.out.find("[1/5]"), std::string::npos) << c.message;
        // The size test comes first for a reason: with fewer than two characters the unsigned
        // subtraction would wrap around and substr would throw.
        EXPECT_TRUE(r.out.size() > 2 && r.out.substr(r.out.size() - 2) != "\n\n") << c.message;
        // None of the rows changes the cut type from pocket, so the flag by itself decides whether
        // the switching block is expected.
        const bool pocket_switching =
            std::find(c.options.begin(), c.options.end(), "--enable-tool-switching") != c.options.end();
        // Comparing the two booleans covers both directions: the block must be there with the flag
        // and must be absent without it.
        EXPECT_EQ(r.out.find("  Tool Switching:ON\n") != std::string::npos, pocket_switching) << c.message;
        // The newlines on both sides require the error to stand on a line of its own and the
        // message to end where the expected text ends.
        EXPECT_NE(r.err.find(std::string("\nError: ") + c.message + "\n"), std::string::npos) << r.err;
        // The rows share one folder, so an output written by one row would make this check fail
        // for the rows after it as well.
        EXPECT_FALSE(fs::exists(s.out()));
    }
}
