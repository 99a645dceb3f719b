/*
 * Checks what the progress relay and the memory profiler send to their callbacks and to standard
 * output. A relay update stores the clamped progress, runs the callbacks and then prints a JSON
 * line; the profiler builds one text line from its probes and hands it to the relay's log. Tests
 * therefore set callbacks and probes first, start a StdCapture, make the calls and compare the
 * exact text. Most profiler tests replace both probes with lambdas to get fixed figures, and the
 * last one reads the real process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "../support/std_capture.h"
#include "utils/memory_profile.h"
#include "utils/progress.h"

using namespace ormavex;

namespace {

/// A relay whose callbacks record what they got and also print, so the order of
/// callback output and JSON line can be checked.
struct RecordingRelay {
    std::vector<int> progress;
    std::vector<std::string> logs;
    // Both lambdas hold this, so a copied or moved RecordingRelay would go on recording into the
    // object it came from. The tests use it in place as a local.
    ProgressCallback relay{[this](int p) { progress.push_back(p); std::cout << "cb:" << p << "\n"; },
                           [this](const std::string& m) { logs.push_back(m); std::cout << "log:" << m << "\n"; }};
};

}  // namespace

// Callbacks and current_progress see the value limited to 0..100, but the JSON line shows the
// number as passed: 150 reaches the callback as 100 and prints as 150. An empty message leaves out
// the log key.
TEST(ProgressRelay, UpdateClampsForCallbacksAndPrintsTheCallersValue) {
    struct Case {
        int value;
        std::string message;
        int clamped;
        std::string line;
    };
    const Case cases[] = {
        {0, "", 0, "{\"progress\": 0}\n"},
        {45, "", 45, "{\"progress\": 45}\n"},
        {150, "", 100, "{\"progress\": 150}\n"},
        {-5, "", 0, "{\"progress\": -5}\n"},
        {60, "浮雕加工进度: 60%", 60, "{\"progress\": 60, \"log\": \"浮雕加工进度: 60%\"}\n"},
    };
    for (const auto& c : cases) {
        ProgressCallback relay;
        // Lies outside 0..100, so a callback that never ran cannot match an expected value.
        int got = -1;
        relay.on_progress = [&](int p) { got = p; };
        // Created inside the loop so that each case compares its own line and not the output of
        // earlier ones.
        StdCapture cap;
        relay.update(c.value, c.message);
        EXPECT_EQ(got, c.clamped);
        EXPECT_EQ(relay.current_progress(), c.clamped);
        EXPECT_EQ(cap.out.str(), c.line);
    }
}

TEST(ProgressRelay, CallbackOutputComesBeforeTheJsonLine) {
    RecordingRelay r;
    StdCapture cap;
    r.relay.update(30, "half");
    r.relay.update(30, "half");  // equal updates are never merged
    EXPECT_EQ(cap.out.str(),
              "cb:30\nlog:half\n{\"progress\": 30, \"log\": \"half\"}\n"
              "cb:30\nlog:half\n{\"progress\": 30, \"log\": \"half\"}\n");
}

// An empty message is treated differently by the two calls: log("") still runs on_log but prints
// no JSON line, while an update without a message does not run on_log at all.
TEST(ProgressRelay, LogWithAndWithoutMessage) {
    RecordingRelay r;
    StdCapture cap;
    r.relay.update(10);
    r.relay.log("");
    r.relay.log("加载STL: a.stl");
    EXPECT_EQ(r.logs, (std::vector<std::string>{"", "加载STL: a.stl"}));  // update without message: no on_log
    EXPECT_EQ(cap.out.str(), "cb:10\n{\"progress\": 10}\nlog:\nlog:加载STL: a.stl\n{\"log\": \"加载STL: a.stl\"}\n");
}

TEST(ProgressRelay, WithoutCallbacksPrintsTheSameLinesAndEscapes) {
    ProgressCallback relay;
    StdCapture cap;
    // Quote, backslash, newline and tab must all leave as escapes. A raw newline would split the
    // record in two for a reader that takes one JSON object per line.
    relay.update(5, "say \"hi\"\\\nnext\tcol");
    // A fractional value keeps its fraction in the JSON, while the integer types below print
    // without a decimal point.
    relay.update(2.5);
    relay.update(std::int64_t{7});
    relay.update(std::size_t{100}, "done");
    relay.log("");
    EXPECT_EQ(cap.out.str(), "{\"progress\": 5, \"log\": \"say \\\"hi\\\"\\\\\\nnext\\tcol\"}\n{\"progress\": 2.5}\n"
              "{\"progress\": 7}\n{\"progress\": 100, \"log\": \"done\"}\n");
}

// Shows the order inside update: the progress is stored first, then on_progress runs, then the
// line is printed. An exception from the callback passes through to the caller and leaves the
// first step done and the last undone.
TEST(ProgressRelay, CallbackErrorSkipsTheLineButKeepsTheProgress) {
    ProgressCallback relay([](int) { throw std::runtime_error("boom"); });
    StdCapture cap;
    EXPECT_THROW(relay.update(70, "x"), std::runtime_error);
    EXPECT_EQ(relay.current_progress(), 70);
    EXPECT_EQ(cap.out.str(), "");
}

// The unit is picked before rounding, so 1048575 bytes is still below one MiB and prints as
// 1024.00KiB. GiB is the largest unit reached, which makes two TiB print as 2048.00GiB.
TEST(MemoryFormat, BytesInBinaryUnits) {
    struct Case {
        std::optional<std::uint64_t> v;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "n/a"},           {0, "0.00B"},         {1023, "1023.00B"},
        {1024, "1.00KiB"},               {1536, "1.50KiB"},    {1048575, "1024.00KiB"},
        {1048576, "1.00MiB"},            {1073741824, "1.00GiB"}, {2199023255552ULL, "2048.00GiB"},
        {734003200, "700.00MiB"},        {1288490188, "1.20GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(_format_bytes(c.v), c.text) << c.text;
}

TEST(MemoryProfiler, SnapshotLineWithArraysAndDetails) {
    ProgressCallback relay;
    std::vector<std::string> logged;
    relay.on_log = [&](const std::string& m) { logged.push_back(m); };
    MemoryProfiler profiler(relay);
    profiler.rss_probe = [] { return std::optional<std::uint64_t>(1288490188); };
    profiler.available_probe = [] { return std::optional<std::uint64_t>(8ULL << 30); };
    // Records the higher figure as the peak before the probe is swapped for a lower one, so rss
    // and peak_rss differ in the line.
    profiler.observe();
    profiler.rss_probe = [] { return std::optional<std::uint64_t>(734003200); };
    StdCapture cap;
    // The entry without a size is dropped from the arrays part, and both lists keep the order
    // given. 2400000 / 1048576 = 2.29 and 4800000 / 1048576 = 4.58.
    profiler.snapshot("workflow.mesh_loaded",
                      {{"vertices", 2400000}, {"normals", std::nullopt}, {"faces", 4800000}},
                      {{"faces", "200000"}, {"vertices", "100000"}});
    const std::string expected =
        "[MEMORY] phase=workflow.mesh_loaded | rss=700.00MiB | peak_rss=1.20GiB | system_available=8.00GiB | "
        "arrays=vertices:2.29MiB,faces:4.58MiB | faces=200000 | vertices=100000";
    // The earlier observe call would have added an entry had it logged anything, so a size of one
    // also proves that it measures silently.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], expected);
    EXPECT_EQ(cap.out.str(), "{\"log\": \"" + expected + "\"}\n");
}

// A figure that cannot be read prints as n/a, but the peak starts at zero and so prints as 0.00B.
// The arrays part disappears when no array has a size, not just when the list is empty.
TEST(MemoryProfiler, UnavailableFiguresPrintAsNotAvailable) {
    ProgressCallback relay;
    std::vector<std::string> logged;
    relay.on_log = [&](const std::string& m) { logged.push_back(m); };
    MemoryProfiler profiler(relay);
    profiler.rss_probe = [] { return std::nullopt; };
    profiler.available_probe = [] { return std::nullopt; };
    StdCapture cap;
    profiler.snapshot("workflow.start", {}, {});
    profiler.snapshot("workflow.empty_arrays", {{"mask", std::nullopt}});
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "[MEMORY] phase=workflow.start | rss=n/a | peak_rss=0.00B | system_available=n/a",
                          "[MEMORY] phase=workflow.empty_arrays | rss=n/a | peak_rss=0.00B | system_available=n/a"}));
}

TEST(MemoryProfiler, PeakNeverDecreasesAndSurvivesLostFigures) {
    ProgressCallback relay;
    std::vector<std::string> logged;
    relay.on_log = [&](const std::string& m) { logged.push_back(m); };
    MemoryProfiler profiler(relay);
    // One sample for each expected probe call: three for observe and the empty one for the
    // snapshot. A snapshot that probed twice would index past the end.
    std::vector<std::optional<std::uint64_t>> samples = {2048, 4096, 1024, std::nullopt};
    std::size_t next = 0;
    profiler.rss_probe = [&] { return samples[next++]; };
    profiler.available_probe = [] { return std::nullopt; };
    EXPECT_EQ(profiler.observe(), std::optional<std::uint64_t>(2048));
    EXPECT_EQ(profiler.observe(), std::optional<std::uint64_t>(4096));
    // observe returns the current sample, not the peak, so the fall to 1024 shows here while the
    // peak stays at 4096.
    EXPECT_EQ(profiler.observe(), std::optional<std::uint64_t>(1024));
    EXPECT_EQ(profiler.peak_rss_bytes, 4096u);
    StdCapture cap;
    profiler.snapshot("late");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "[MEMORY] phase=late | rss=n/a | peak_rss=4.00KiB | system_available=n/a");
}

// With false as the second argument the probes are not even called, and observe returns an empty
// optional as if the figure were unavailable.
TEST(MemoryProfiler, DisabledProfilerMeasuresNothing) {
    ProgressCallback relay;
    int logs = 0;
    relay.on_log = [&](const std::string&) { ++logs; };
    MemoryProfiler profiler(relay, false);
    int probes = 0;
    profiler.rss_probe = [&] { ++probes; return std::optional<std::uint64_t>(1); };
    profiler.available_probe = [&] { ++probes; return std::optional<std::uint64_t>(1); };
    StdCapture cap;
    profiler.snapshot("x");
    EXPECT_EQ(profiler.observe(), std::nullopt);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(logs, 0);
    EXPECT_EQ(profiler.peak_rss_bytes, 0u);
    EXPECT_EQ(cap.out.str(), "");
}

TEST(MemoryProfiler, LinuxFiguresComeFromProc) {
    auto rss = MemoryProfiler::_rss_bytes();
    auto available = MemoryProfiler::_system_available_bytes();
    ASSERT_TRUE(rss.has_value());
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*rss, 1024u * 1024u);  // a running test binary holds more than a MiB
    EXPECT_EQ(*rss % 1024, 0u);      // reported in whole kB
    // Growing the resident set by touching 64 MiB raises the figure.
    std::vector<char> block(64u << 20, 1);
    auto grown = MemoryProfiler::_rss_bytes();
    ASSERT_TRUE(grown.has_value());
    // Allows 8 MiB of other memory to be released meanwhile, so growth of 56 MiB is enough. Adding
    // on both sides avoids an unsigned subtraction that would wrap if the figure had fallen.
    EXPECT_GE(*grown + (8u << 20), *rss + (64u << 20));
    EXPECT_EQ(block[12345], 1);
    EXPECT_EQ(array_nbytes(std::vector<double>(10)), std::optional<std::uint64_t>(80));
}
