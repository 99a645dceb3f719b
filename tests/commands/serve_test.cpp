/*
 * Checks the executable's worker mode, which reads JSON requests line by line and answers with
 * JSON events, one per line. The protocol tests start the real binary, mostly through run_ormavex,
 * and compare its output, status and error text. The in-process tests call the worker's building
 * blocks directly: JsonLogWriter and run_argv send their events to an EventLog, while
 * job_outcome_event and job_id_text are checked by their results. Run times differ between runs,
 * so event texts that hold one pass through mask_elapsed before they are compared.
 */
#include "commands/serve_cmd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <nlohmann/json.hpp>

#include "../support/std_capture.h"
#include "run_process.h"
#include "commands/root.h"
#include "utils/json_writer.h"
#include "utils/unicode_text.h"
#include "../support/scratch_dir.h"
#include "../support/file_bytes.h"
#include "../support/text_search.h"

using namespace ormavex;
using json = nlohmann::ordered_json;

namespace {

/// The job table the worker of the executable runs.
const WorkerCommands& jobs() {
    // Built on the first call and then shared, so callers may keep the returned reference for the
    // whole test run.
    static const WorkerCommands table = worker_commands(registered_commands());
    return table;
}

// The first line a worker writes, with its newline. Tests compare it byte for byte, so a change to
// the version, the protocol number or a capability list must be made here too.
const std::string READY =
    "{\"type\": \"ready\", \"version\": \"1.0.0\", \"protocol\": 1, \"capabilities\": {\"svg\": {\"pocket_dual_tools\": "
    "[\"flat+flat\", \"flat+v_bit\", \"flat+ball_nose\"], \"pocket_strategies\": [\"offset_spiral\", "
    "\"parallel_lines\"], \"onpath_single_tools\": [\"flat\", \"v_bit\"]}}}\n";

// The path goes unescaped into request lines, so it must hold no quote or backslash. The file must
// exist, since vcarve refuses an input path that does not.
std::string sign_file() { return std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt"; }

/// Replaces the digits of every "elapsed" value by E, after checking that each
/// is a float text with a decimal point or an exponent.
std::string mask_elapsed(const std::string& text) {
    // The closing brace is part of the pattern, so only an "elapsed" that is the last member of
    // its event matches.
    static const std::regex elapsed(R"("elapsed": ([0-9.e+-]+)\})");
    std::smatch m;
    std::string rest = text;
    while (std::regex_search(rest, m, elapsed)) {
        // The match points into rest, so the value is copied out before the next step overwrites
        // rest with what follows the match.
        const std::string v = m[1];
        EXPECT_TRUE(v.find('.') != std::string::npos || v.find('e') != std::string::npos) << v;
        rest = m.suffix();
    }
    // The replacement works on the untouched text, as rest has been used up. For example
    // "elapsed": 0.013} becomes "elapsed": E}, while a bare 0 would be masked too but has already
    // failed the check above.
    return std::regex_replace(text, elapsed, "\"elapsed\": E}");
}

/// Collects the events written while alive.
struct EventLog {
    // Each entry keeps the newline that ends its event, which is why the expected texts end in
    // one.
    std::vector<std::string> lines;
    EventLog() {
        // The writer holds the address of this object, so a log must stay where it was made. There
        // is one writer for the process: a second log alive at the same time would take the events
        // from the first.
        set_event_writer([this](const std::string& line) { lines.push_back(line); });
    }
    // Without this reset, a later event would be written into a vector that no longer exists.
    ~EventLog() { set_event_writer(nullptr); }
};

}  // namespace

// The end of the input is a normal end: status 0, and no shutdown event, which only answers a
// shutdown request.
TEST(WorkerProtocol, EmptyInputGivesOnlyTheReadyLine) {
    auto r = run_ormavex({"serve"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, READY);
    EXPECT_EQ(r.err, "");
}

TEST(WorkerProtocol, RequestErrorsAndJobsTranscript) {
    const std::string in = sign_file();
    // Blank lines give no event, and spaces around a request are ignored. An empty id counts as a
    // missing one. The request after the shutdown must get no answer, which shows that the worker
    // stops reading there.
    const std::string input =
        "\n"
        "   \t  \n"
        "hello world\n"
        "{\"id\": \"\", \"argv\": [\"vcarve\"]}\n"
        "{\"argv\": [\"vcarve\"]}\n"
        "{\"id\": 5, \"argv\": []}\n"
        "{\"id\": \"s\", \"argv\": \"vcarve\"}\n"
        "{\"id\": \"n\", \"argv\": [\"serve\"]}\n"
        " \t{\"id\": \"v1\", \"type\": \"job\", \"argv\": [\"vcarve\", \"" + in + "\", \"out.nc\", \"--tool-angle\", \"60\", \"--flat-depth\", \"0.5\"]}  \n"
        "{\"id\": 2.50, \"argv\": [\"vcarve\", \"" + in + "\", \"out.nc\", \"--tool-angle\", \"60\", \"--bogus\"]}\n"
        "{\"id\": -3, \"argv\": [\"vcarve\", \"" + in + "\", \"out.nc\"]}\n"
        "{\"id\": null, \"argv\": [\"vcarve\", \"" + in + "\", \"out.nc\", \"--tool-angle\", \"x\"]}\n"
        "{\"id\": true, \"argv\": [\"vcarve\", \"" + in + "\", \"out.nc\", \"--tool-angle\"]}\n"
        "{\"id\": false, \"argv\": [\"vcarve\", \"" + in + "\", \"out.nc\", \"extra\", \"--tool-angle\", \"1\"]}\n"
        "{\"id\": \"sd\", \"type\": \"shutdown\"}\n"
        "{\"id\": \"never\", \"argv\": [\"vcarve\"]}\n";
    auto r = run_ormavex({"serve"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A request without a usable id or with an argv that is no array is refused before it starts,
    // so it has no started event and no traceback. Later failures come after started, and their
    // traceback names 'serve' when the worker refuses the command and 'vcarve' when the command's
    // own parser does. The ids appear as text: 2.50 as 2.5, null as None, true as True.
    const std::string expected =
        READY +
        "{\"type\": \"error\", \"message\": \"Invalid JSON: Expecting value: line 1 column 1 (char 0)\"}\n"
        "{\"type\": \"error\", \"message\": \"Missing job id\"}\n"
        "{\"type\": \"error\", \"message\": \"Missing job id\"}\n"
        "{\"id\": \"5\", \"type\": \"started\"}\n"
        "{\"id\": \"5\", \"type\": \"error\", \"code\": \"ClickException\", \"message\": \"Missing command argv\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'serve'\\nClickException: Missing command argv\\n\"}\n"
        "{\"id\": \"s\", \"type\": \"error\", \"message\": \"Missing argv array\"}\n"
        "{\"id\": \"n\", \"type\": \"started\"}\n"
        "{\"id\": \"n\", \"type\": \"error\", \"code\": \"ClickException\", \"message\": \"Unsupported worker command: serve\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'serve'\\nClickException: Unsupported worker command: serve\\n\"}\n"
        "{\"id\": \"v1\", \"type\": \"started\"}\n"
        "{\"id\": \"v1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"输入文件: " + in + "\"}\n"
        "{\"id\": \"v1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"输出文件: out.nc\"}\n"
        "{\"id\": \"v1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"V刀角度: 60.0°\"}\n"
        "{\"id\": \"v1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"最大深度: 10.0mm\"}\n"
        "{\"id\": \"v1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"平底深度: 0.5mm\"}\n"
        "{\"id\": \"v1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"⚠ 功能开发中...\"}\n"
        "{\"id\": \"v1\", \"type\": \"done\", \"elapsed\": E}\n"
        "{\"id\": \"2.5\", \"type\": \"started\"}\n"
        "{\"id\": \"2.5\", \"type\": \"error\", \"code\": \"NoSuchOption\", \"message\": \"No such option: --bogus\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'vcarve'\\nNoSuchOption: No such option: --bogus\\n\"}\n"
        "{\"id\": \"-3\", \"type\": \"started\"}\n"
        "{\"id\": \"-3\", \"type\": \"error\", \"code\": \"MissingParameter\", \"message\": \"Missing option '--tool-angle'.\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'vcarve'\\nMissingParameter: Missing option '--tool-angle'.\\n\"}\n"
        "{\"id\": \"None\", \"type\": \"started\"}\n"
        "{\"id\": \"None\", \"type\": \"error\", \"code\": \"BadParameter\", \"message\": \"Invalid value for '--tool-angle': 'x' is not a valid float.\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'vcarve'\\nBadParameter: Invalid value for '--tool-angle': 'x' is not a valid float.\\n\"}\n"
        "{\"id\": \"True\", \"type\": \"started\"}\n"
        "{\"id\": \"True\", \"type\": \"error\", \"code\": \"BadOptionUsage\", \"message\": \"Option '--tool-angle' requires an argument.\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'vcarve'\\nBadOptionUsage: Option '--tool-angle' requires an argument.\\n\"}\n"
        "{\"id\": \"False\", \"type\": \"started\"}\n"
        "{\"id\": \"False\", \"type\": \"error\", \"code\": \"UsageError\", \"message\": \"Got unexpected extra argument (extra)\", "
        "\"traceback\": \"Error trace (most recent call last):\\n  in command 'vcarve'\\nUsageError: Got unexpected extra argument (extra)\\n\"}\n"
        "{\"type\": \"shutdown\"}\n";
    EXPECT_EQ(mask_elapsed(r.out), expected);
}

TEST(WorkerProtocol, HelpJobNamesTheCommandAloneAndEndsDone) {
    auto r = run_ormavex({"serve"}, "{\"id\": \"h\", \"argv\": [\"toolpath\", \"--help\"]}\n");
    EXPECT_EQ(r.status, 0);
    auto lines = lines_of(r.out);
    // The ready line, started, two log lines and done make five, the fewest that the indexes below
    // need.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "{\"id\": \"h\", \"type\": \"started\"}");
    EXPECT_EQ(lines[2], "{\"id\": \"h\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"Usage: toolpath [OPTIONS] INPUT_FILE OUTPUT_FILE\"}");
    EXPECT_EQ(lines[3], "{\"id\": \"h\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"  SVG to Toolpath\"}");
    EXPECT_EQ(mask_elapsed(lines.back() + "\n"), "{\"id\": \"h\", \"type\": \"done\", \"elapsed\": E}\n");
    // Starts after the ready and started lines and stops before the done line, so each line in
    // between must be a standard output log of this job.
    for (std::size_t k = 2; k + 1 < lines.size(); ++k)
        EXPECT_EQ(lines[k].rfind("{\"id\": \"h\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"", 0), 0u) << lines[k];
}

TEST(WorkerProtocol, JobsRunWithCommentsOnAndCommandErrorsEndTheJobOnly) {
    const std::string in = sign_file();
    // The option stands before serve and so belongs to the worker's own command line. The job's
    // settings still show 'include_comments': True, so it does not carry over to jobs.
    auto r = run_ormavex({"--no-comments", "serve"},
                         "{\"id\": 1, \"argv\": [\"laser\", \"" + in + "\", \"o.nc\"]}\n"
                         "{\"id\": 2, \"argv\": [\"vcarve\", \"" + in + "\", \"o.nc\", \"--tool-angle\", \"45\"]}\n");
    EXPECT_EQ(r.status, 0);
    auto lines = lines_of(r.out);
    // The laser job prints its three opening lines and the reader's first line,
    // then fails on the text file: the worker reports it and runs the next job.
    ASSERT_EQ(lines.size(), 1u + 6u + 1u + 5u + 1u);
    EXPECT_EQ(lines[4], "{\"id\": \"1\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"Config: {'feed_rate': None, "
                        "'power_percent': None, 's_max': 1000, 'process_type': None, 'interval': None, 'passes': 1, "
                        "'fill_angle': 0.0, 'include_comments': True}\"}");
    EXPECT_EQ(lines[6].rfind("{\"id\": \"1\", \"type\": \"error\", \"code\": \"ValueError\", \"message\": \"SVG parse error", 0), 0u);
    // This job has one log line fewer than v1 in the transcript test, five instead of six, because
    // no --flat-depth is given.
    EXPECT_EQ(lines[7], "{\"id\": \"2\", \"type\": \"started\"}");
}

TEST(WorkerProtocol, SurvivesAThousandMalformedLines) {
    std::string input;
    // The kinds range from text that is no JSON, through JSON that is no object, to objects whose
    // id or argv has the wrong shape. Each is sent 100 times.
    const char* bad[] = {"garbage", "[1, 2]", "42", "\"text\"", "null", "{\"id\": [1], \"argv\": [[\"x\"]]}",
                         "{\"id\": {}, \"argv\": [\"vcarve\", 5]}", "{\"id\": \"u\", \"argv\": [\"VCARVE\"]}",
                         "{\"id\": \"t\", \"argv\": [true]}", "{\"a\": 1,}"};
    for (int k = 0; k < 1000; ++k) input += std::string(bad[k % 10]) + "\n";
    // A proper job at the end shows that the worker still runs commands after the bad lines.
    input += "{\"id\": \"last\", \"argv\": [\"vcarve\", \"" + sign_file() + "\", \"o.nc\", \"--tool-angle\", \"60\"]}\n";
    auto r = run_ormavex({"serve"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = lines_of(r.out);
    std::size_t errors = 0;
    for (const auto& l : lines) {
        // A line that is not valid JSON makes parse throw, which fails the test.
        auto ev = json::parse(l);  // every output line is one event
        if (ev["type"] == "error") ++errors;
    }
    // Ten kinds of bad line per round; the last five of each round start a job first.
    EXPECT_EQ(errors, 1000u);
    EXPECT_EQ(mask_elapsed(lines.back() + "\n"), "{\"id\": \"last\", \"type\": \"done\", \"elapsed\": E}\n");
    EXPECT_NE(r.out.find("{\"type\": \"error\", \"message\": \"Missing job id\"}"), std::string::npos);
    EXPECT_NE(r.out.find("\"code\": \"TypeError\", \"message\": \"unhashable type: 'list'\""), std::string::npos);
    EXPECT_NE(r.out.find("\"code\": \"TypeError\", \"message\": \"argv[1] must be a text, not 5\""), std::string::npos);
    // Command names are matched with their case, so VCARVE is not vcarve.
    EXPECT_NE(r.out.find("\"message\": \"Unsupported worker command: VCARVE\""), std::string::npos);
    EXPECT_NE(r.out.find("\"message\": \"Unsupported worker command: True\""), std::string::npos);
}

TEST(WorkerProtocol, DeeplyNestedRequestIsAnErrorAndTheWorkerGoesOn) {
    // The first line closes all its brackets and the second closes none; the depth limit is
    // reached before that matters. The third shows that the next request is still read.
    const std::string input = std::string(100000, '[') + std::string(100000, ']') + "\n" +
                              "{\"id\": \"d\", \"argv\": " + std::string(3000, '[') + "\n" +
                              "{\"id\": \"a\", \"argv\": []}\n";
    auto r = run_ormavex({"serve"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // A thousand levels are accepted, so the bracket at offset 1000, the 1001st, is the one
    // refused.
    EXPECT_EQ(lines[1], "{\"type\": \"error\", \"message\": \"Invalid JSON: Nesting too deep: line 1 column 1001 (char 1000)\"}");
    // The text before the brackets is 20 characters long and its object is already one level. That
    // leaves room for 999 brackets at offsets 20 to 1018, and the next one, at 1019, fails. As the
    // request was never parsed, its id is not in the error.
    EXPECT_EQ(lines[2], "{\"type\": \"error\", \"message\": \"Invalid JSON: Nesting too deep: line 1 column 1020 (char 1019)\"}");
    EXPECT_EQ(lines[3], "{\"id\": \"a\", \"type\": \"started\"}");
}

TEST(WorkerProtocol, CarriageReturnEndsARequestLine) {
    // The two requests are parted by a carriage return alone. If it did not end the line, both
    // would be read as one invalid request.
    auto r = run_ormavex({"serve"}, "{\"id\": \"a\", \"argv\": []}\r{\"type\": \"shutdown\"}\r\n");
    auto lines = lines_of(r.out);
    // The ready line, then started and the error for the empty argv, then the shutdown event.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "{\"id\": \"a\", \"type\": \"started\"}");
    EXPECT_EQ(lines[3], "{\"type\": \"shutdown\"}");
}

TEST(WorkerProtocol, ClosedEventChannelEndsWithStatus1) {
    const ScratchDir scratch("ormavex_serve_pipe");
    const std::string dir = scratch.dir.string();
    // head -c0 ends at once, and the pause lets it go before the request arrives, so the worker's
    // answer meets a pipe without a reader. The status goes to a file because the pipeline's own
    // status is that of head. A worker killed by SIGPIPE would leave 141 (128 + 13) there instead
    // of 1.
    std::string cmd = "bash -c '(sleep 0.3; printf \"{\\\"id\\\": 1, \\\"argv\\\": []}\\n\") | (" +
                      std::string(ORMAVEX_BINARY) + " serve 2>" + dir + "/err; echo $? >" + dir + "/rc) | head -c0'";
    std::system(cmd.c_str());
    EXPECT_EQ(read_file(dir + "/rc"), "1\n");
}

// ------------------------------------------------------------ in-process

TEST(JsonLogWriter, CutsWritesIntoLogEvents) {
    struct Case {
        std::vector<std::string> writes;
        // Whether flush is called after the writes; it sends out a last line that has no newline
        // yet.
        bool final_flush;
        std::vector<std::string> lines;
    };
    // A newline ends a line, carriage returns just before the end are dropped, and those elsewhere
    // stay. A line left empty gives no event, but one of spaces does. Text without a newline is
    // held back across writes, so "a" and "b\nc" give "ab", and "c" only on the flush.
    const Case cases[] = {
        {{"abc\r\n"}, false, {"abc"}},
        {{"abc\r\r\n"}, false, {"abc"}},
        {{"\r\n"}, false, {}},
        {{"a", "b\nc"}, true, {"ab", "c"}},
        {{"one\n\nthree\n"}, false, {"one", "three"}},
        {{"   \n"}, false, {"   "}},
        {{"tail"}, false, {}},
        {{"tail\r\r"}, true, {"tail"}},
        {{"\rbar 10%"}, true, {"\rbar 10%"}},
        {{"in\rside\n"}, false, {"in\rside"}},
    };
    for (const auto& c : cases) {
        // Declared before the sink and so destroyed after it: the log outlives the object that
        // writes to it. Both are new for each case, so no held text carries over.
        EventLog log;
        JsonLogWriter sink("j", "stderr");
        // The expected result depends on the text alone, so write must count characters it holds
        // back or drops as well.
        for (const auto& w : c.writes) EXPECT_EQ(sink.write(w), code_point_offset(w, w.size()));
        if (c.final_flush) sink.flush();
        std::vector<std::string> expected;
        for (const auto& l : c.lines)
            expected.push_back("{\"id\": \"j\", \"type\": \"log\", \"stream\": \"stderr\", \"line\": " +
                               json_quote(l) + "}\n");
        EXPECT_EQ(log.lines, expected);
    }
    JsonLogWriter sink("j", "stdout");
    EXPECT_EQ(sink.write(""), 0u);
    EXPECT_TRUE(sink.writable());
    EXPECT_FALSE(sink.isatty());
}

TEST(JsonLogWriter, EscapesTabsAndKeepsChinese) {
    EventLog log;
    JsonLogWriter sink("7", "stdout");
    sink.write("进度\t50%\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "{\"id\": \"7\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"进度\\t50%\"}\n");
}

TEST(RunArgv, CapturesBothStreamsAndPutsThemBack) {
    EventLog log;
    StdCapture outer;
    // Read after outer is in place, so the checks below ask for the buffers that were current just
    // before the call.
    auto* out_before = std::cout.rdbuf();
    auto* err_before = std::cerr.rdbuf();
    run_argv(jobs(), "v", json::array({"vcarve", sign_file(), "o.nc", "--tool-angle", "60"}));
    EXPECT_EQ(std::cout.rdbuf(), out_before);
    EXPECT_EQ(std::cerr.rdbuf(), err_before);
    EXPECT_EQ(outer.out.str(), "");  // nothing escaped the capture
    // Only the command's five output lines: started and done are not written by run_argv, so its
    // caller has to add them.
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[2], "{\"id\": \"v\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": \"V刀角度: 60.0°\"}\n");

    log.lines.clear();
    // A usage error leaves run_argv as an exception and not as an event. The buffers must be put
    // back on this path too, or later output would go to the job's capture.
    EXPECT_THROW(run_argv(jobs(), "u", json::array({"vcarve", "--bogus"})), NoSuchOption);
    EXPECT_EQ(std::cout.rdbuf(), out_before);
    EXPECT_EQ(std::cerr.rdbuf(), err_before);
    EXPECT_TRUE(log.lines.empty());
}

TEST(RunArgv, ArgumentsReachTheCommandUnchanged) {
    EventLog log;
    // Wildcards are not expanded: the path does not exist as typed.
    try {
        run_argv(jobs(), "w", json::array({"vcarve", "*.txt", "o.nc", "--tool-angle", "60"}));
        // Reached only when the call did not throw, which would mean the pattern was accepted as a
        // path.
        ADD_FAILURE();
    } catch (const BadParameter& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid value for 'INPUT_FILE': Path '*.txt' does not exist.");
    }
}

TEST(JobOutcome, MapsEveryEndingToItsEvent) {
    struct Case {
        std::exception_ptr failure;
        // Only the start of the event is compared, which leaves the traceback text and the message
        // for the thrown int open.
        std::string expected_prefix;
    };
    // No exception and an exit request of 0 both count as done. Another exit code gives an error
    // without a traceback. std::bad_alloc is reported as MemoryError, and a thrown value that is
    // no exception class, such as 42, as RuntimeError.
    const Case cases[] = {
        {nullptr, "{\"id\": \"j\", \"type\": \"done\", \"elapsed\": 0.0}"},
        {std::make_exception_ptr(ExitRequest{0}), "{\"id\": \"j\", \"type\": \"done\", \"elapsed\": 0.0}"},
        {std::make_exception_ptr(ExitRequest{22}),
         "{\"id\": \"j\", \"type\": \"error\", \"code\": \"SYSTEM_EXIT\", \"message\": \"Command exited with code 22\"}"},
        {std::make_exception_ptr(ValueError("bad")),
         "{\"id\": \"j\", \"type\": \"error\", \"code\": \"ValueError\", \"message\": \"bad\", \"traceback\": "},
        {std::make_exception_ptr(Abort("")),
         "{\"id\": \"j\", \"type\": \"error\", \"code\": \"Abort\", \"message\": \"\", \"traceback\": "},
        {std::make_exception_ptr(std::bad_alloc()),
         "{\"id\": \"j\", \"type\": \"error\", \"code\": \"MemoryError\", \"message\": \"out of memory\", "
         "\"traceback\": "},
        {std::make_exception_ptr(42), "{\"id\": \"j\", \"type\": \"error\", \"code\": \"RuntimeError\", "},
    };
    for (const auto& c : cases) {
        const std::string text = json_dumps(job_outcome_event("j", c.failure, 0.0));
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // that the text begins with the prefix.
        EXPECT_EQ(text.rfind(c.expected_prefix, 0), 0u) << text;
        if (text.find("traceback") != std::string::npos) {
            // The last four characters are a backslash, an n, a quote and a brace: the traceback
            // is the last member and ends with a newline.
            EXPECT_EQ(text.substr(text.size() - 4), "\\n\"}");
        }
    }
}

TEST(JobIdText, FollowsTheIdsJsonType) {
    EXPECT_EQ(job_id_text(json("abc"), ""), "abc");
    EXPECT_EQ(job_id_text(json(7), "7"), "7");
    EXPECT_EQ(job_id_text(json(-3), "-3"), "-3");
    // The second argument is the number as it was typed. A float is written anew from its value,
    // so 2.50 loses its zero and 1e-5 becomes 1e-05.
    EXPECT_EQ(job_id_text(json(2.5), "2.50"), "2.5");
    EXPECT_EQ(job_id_text(json(7.0), "7.0"), "7.0");
    EXPECT_EQ(job_id_text(json(1e-05), "1e-5"), "1e-05");
    // An integer this large is held as a double, which has lost its last digits, so the id has to
    // come from the typed text.
    EXPECT_EQ(job_id_text(json(1.2345678901234568e29), "123456789012345678901234567890"), "123456789012345678901234567890");
    EXPECT_EQ(job_id_text(json(true), ""), "True");
    EXPECT_EQ(job_id_text(json(nullptr), ""), "None");
    EXPECT_EQ(job_id_text(json::array({1, 2}), ""), "[1, 2]");
}

TEST(WorkerProtocol, InterruptWhileWaitingForInputEndsWithAborted) {
    const ScratchDir scratch("ormavex_interrupt");
    const std::string dir = scratch.dir.string();
    const std::string out = dir + "/out", err = dir + "/err";
    // The parent keeps the write end open, so the worker waits for input instead of seeing its
    // end.
    int in_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        close(in_pipe[0]);
        // A write end left open in the child would keep its own input from ever ending.
        close(in_pipe[1]);
        // The statuses 126 and 127 tell a failed setup from a failed start, and neither can pass
        // for the expected 1. _exit leaves out the exit handlers and buffered output copied from
        // the test process.
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        execl(ORMAVEX_BINARY, ORMAVEX_BINARY, "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    // Wait for the ready line, so the worker is blocked reading its input.
    for (int k = 0; k < 500 && read_file(out).empty(); ++k) usleep(10000);
    // The wait above lasts at most 500 times 10 ms, 5 seconds; a worker that wrote nothing by then
    // fails here.
    ASSERT_EQ(read_file(out), READY);
    // Descriptor 1 of the worker now points at its standard error, so output
    // that bypasses the captured streams cannot land between the events.
    auto link_of = [&](int fd) {
        // readlink adds no terminator, so the returned length marks the end of the path. A failure
        // gives an empty text, which equals neither file's path.
        char buf[4096] = {};
        const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    EXPECT_EQ(link_of(1), err);
    EXPECT_EQ(link_of(2), err);
    // The ready line is written before the worker starts to read, so this pause gives it time to
    // reach the read.
    usleep(50000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the worker has ended: closing it earlier would end the input, and the
    // worker could then finish with status 0 without the interrupt.
    close(in_pipe[1]);
    // The worker must exit by itself and not be killed by the signal; the exit status has a
    // meaning only in that case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(err), "\nAborted!\n");
    // An interrupt adds no event, not even a shutdown: the only notice is the text on standard
    // error.
    EXPECT_EQ(read_file(out), READY);
}
