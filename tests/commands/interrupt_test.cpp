// An interrupt (Ctrl+C) stops every command in the middle of its long work: on
// the shell with "Aborted!" and status 1, in the worker with the job's "Abort"
// error event, after which the worker goes on with the next request. Neither
// writes the program the interrupted run was making. A request to end the
// process (SIGTERM, SIGHUP) stops a command the same way; the worker answers
// the running job and then ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/toolpath_drawings.h"
#include "run_process.h"
#include "../support/scratch_dir.h"
#include "../support/text_search.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/" + name; }

/// A job that runs far longer than an interrupt may take to stop it (seconds to
/// minutes), the text it prints once its long work has begun, and the output it
/// must not leave.
struct LongJob {
    std::string name;
    std::function<std::vector<std::string>(const ScratchDir&)> args;
    std::string marker;
    std::string output;  // in the scratch folder
    /// How long after the marker the long work surely runs (seconds).
    double settle = 0.0;
};

/// Writes a binary STL of `count` triangles that each cover half of a 10 x 10 mm
/// square, stacked 1 um apart: every cell of a height field meets thousands.
std::string stacked_triangles_stl(const ScratchDir& s, std::uint32_t count) {
    std::string data(80, '\0');
    auto put = [&data](const void* bytes, std::size_t n) { data.append(static_cast<const char*>(bytes), n); };
    put(&count, 4);
    for (std::uint32_t t = 0; t < count; ++t) {
        const float z = static_cast<float>(t % 1000) * 0.001f;
        const float half[2][9] = {{0, 0, z, 10, 0, z, 0, 10, z}, {10, 10, z, 0, 10, z, 10, 0, z}};
        const float normal[3] = {0, 0, 1};
        put(normal, sizeof normal);
        put(half[t % 2], sizeof half[0]);
        data.append(2, '\0');
    }
    s.touch("stack.stl", data);
    return s.path("stack.stl");
}

/// Writes the benchmarks' drawing of one path of `points` points that zigzags
/// forth and back across itself, cut as a pocket: its repair is one library
/// call of tens of seconds, which looks at no interrupt flag.
std::string self_crossing_zigzag_svg(const ScratchDir& s, int points) {
    s.touch("zigzag.svg",
            ormavex::bench::self_crossing_zigzag(points, "{\"cutType\": \"pocket\", \"targetDepth\": 2}"));
    return s.path("zigzag.svg");
}

std::vector<LongJob> long_jobs() {
    const std::string stl = fixture("stl/step_block.stl");
    return {
        // The height-field scan: each band of rows meets 200000 triangles.
        {"finish, the height-field scan",
         [](const ScratchDir& s) {
             return std::vector<std::string>{"finish", stacked_triangles_stl(s, 200000), s.path("f.nc"),
                                             "--tool-diameter", "3", "--sampling-resolution", "0.01"};
         },
         "将要执行的并发射线-三角形交点测试数", "f.nc", 0.5},
        // The raster rows: thirty thousand lines of a small tool.
        {"finish, the raster rows",
         [stl](const ScratchDir& s) {
             return std::vector<std::string>{"finish", stl, s.path("f.nc"), "--tool-diameter", "0.1", "--stepover",
                                             "0.002", "--sampling-resolution", "0.005"};
         },
         "生成X轴平行线路径", "f.nc", 0.5},
        // The tool-shape lift of a fine height field.
        {"finish",
         [stl](const ScratchDir& s) {
             return std::vector<std::string>{"finish", stl, s.path("f.nc"), "--tool-diameter", "3.175",
                                             "--sampling-resolution", "0.003"};
         },
         "补偿核尺寸", "f.nc"},
        // The wait for the background finishing process.
        {"relief, background finishing",
         [stl](const ScratchDir& s) {
             return std::vector<std::string>{"relief", stl, s.path("job"), "--finish-resolution", "0.003"};
         },
         "[Parallel] Waiting for background finishing process", "job/finishing.nc"},
        // The finishing computed in the command's own process.
        {"relief, sequential finishing",
         [stl](const ScratchDir& s) {
             return std::vector<std::string>{"relief", stl, s.path("job"), "--finish-resolution", "0.003",
                                             "--sequential-finishing"};
         },
         "补偿核尺寸", "job/finishing.nc"},
        // Twenty thousand sections.
        {"slice",
         [stl](const ScratchDir& s) {
             return std::vector<std::string>{"slice", stl, s.path("layers"), "--layer-height", "0.0001"};
         },
         "准备切片", "layers/slice_0000_-2.00mm.svg"},
        // Ten thousand layer files, interrupted after hundreds were written: the
        // run takes back the files it wrote.
        {"slice, writing the layers",
         [stl](const ScratchDir& s) {
             return std::vector<std::string>{"slice", stl, s.path("layers"), "--layer-height", "0.0002"};
         },
         "生成SVG: 500/", "layers/slice_0000_-2.00mm.svg"},
        // One path of eighty thousand points whose strokes cross each other:
        // the reader's repair of it is a single library call.
        {"toolpath, one long library call",
         [](const ScratchDir& s) {
             return std::vector<std::string>{"toolpath", self_crossing_zigzag_svg(s, 80000), s.path("z.nc"),
                                             "--tool-diameter", "2"};
         },
         "[SVGReaderV5] Size:", "z.nc", 0.5},
        // Two hundred passes of a fill 0.01 mm apart (some seconds).
        {"laser",
         [](const ScratchDir& s) {
             return std::vector<std::string>{"laser", fixture("commands/long_fill.svg"), s.path("l.nc")};
         },
         "Config: ", "l.nc"},
    };
}

/// No file of the slicer's layers stands in `folder`.
bool no_layer_files(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return true;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".svg") return false;
    return true;
}

/// The signals that stop a run: the user's interrupt, and a request to end.
struct StopSignal {
    const char* name;
    int number;
};
constexpr StopSignal STOP_SIGNALS[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Interrupt, StopsEveryCommandOnTheShell) {
    for (const StopSignal& stop : STOP_SIGNALS)
    for (const LongJob& job : long_jobs()) {
        SCOPED_TRACE(job.name + ", " + stop.name);
        ScratchDir s;
        SpawnedProcess run(job.args(s));
        ASSERT_TRUE(run.wait_for_output(job.marker, 60)) << run.out() << run.err();
        std::this_thread::sleep_for(std::chrono::duration<double>(job.settle));
        const std::vector<pid_t> helpers = run.children();
        ASSERT_EQ(::kill(run.pid(), stop.number), 0);
        EXPECT_EQ(run.wait(5), 1) << "still running 5 s after the interrupt";
        EXPECT_TRUE(ends_with(run.err(), "\nAborted!\n")) << run.err();
        EXPECT_FALSE(fs::exists(s.path(job.output)));
        EXPECT_TRUE(no_layer_files(s.path("layers")));
        for (const pid_t helper : helpers)
            EXPECT_TRUE(SpawnedProcess::poll_until([&] { return process_gone(helper); }, 2)) << "helper " << helper;
    }
}

/// The worker's requests: the long job ("long"), then a short one ("next").
std::string long_job_requests(const LongJob& job, const ScratchDir& s) {
    std::string argv;
    for (const std::string& a : job.args(s)) argv += (argv.empty() ? "\"" : ", \"") + a + "\"";
    return "{\"id\": \"long\", \"argv\": [" + argv + "]}\n" +
           "{\"id\": \"next\", \"argv\": [\"finish\", \"--help\"]}\n";
}

TEST(Interrupt, EndsTheWorkersJobAndTheWorkerReadsTheNextRequest) {
    for (const LongJob& job : long_jobs()) {
        SCOPED_TRACE(job.name);
        ScratchDir s;
        SpawnedProcess worker({"serve"}, long_job_requests(job, s));
        ASSERT_TRUE(worker.wait_for_output(job.marker, 60)) << worker.out() << worker.err();
        std::this_thread::sleep_for(std::chrono::duration<double>(job.settle));
        ASSERT_EQ(::kill(worker.pid(), SIGINT), 0);
        EXPECT_EQ(worker.wait(5), 0) << "still running 5 s after the interrupt";
        const std::string events = worker.out();
        const auto aborted = events.find("{\"id\": \"long\", \"type\": \"error\", \"code\": \"Abort\", \"message\": \"\"");
        const auto next = events.find("{\"id\": \"next\", \"type\": \"done\"");
        EXPECT_NE(aborted, std::string::npos) << events;
        EXPECT_NE(next, std::string::npos) << events;
        EXPECT_LT(aborted, next);
        EXPECT_FALSE(contains(events, "{\"id\": \"long\", \"type\": \"done\""));
        EXPECT_FALSE(fs::exists(s.path(job.output)));
        EXPECT_TRUE(no_layer_files(s.path("layers")));
    }
}

/// The process waits in the open of a pipe that has no reader (or no writer).
bool waits_for_pipe_partner(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/wchan") == "wait_for_partner";
}

TEST(Interrupt, EndsTheWaitForAPipe) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // "PIPE" stands for the pipe
    };
    const std::string svg = fixture("../../examples/sign.svg");
    const std::string stl = fixture("stl/step_block.stl");
    const Case cases[] = {
        {"toolpath writing to a pipe", {"toolpath", svg, "PIPE", "-d", "3"}},
        {"finish writing to a pipe", {"finish", stl, "PIPE", "--tool-diameter", "3"}},
        {"toolpath reading a pipe", {"toolpath", "PIPE", "out.nc", "-d", "3"}},
        {"laser reading a pipe", {"laser", "PIPE", "out.nc"}},
        {"slice reading a pipe", {"slice", "PIPE", "layers"}},
        {"finish reading a pipe", {"finish", "PIPE", "out.nc", "--tool-diameter", "3"}},
    };
    for (const StopSignal& stop : STOP_SIGNALS)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ", " + stop.name);
        ScratchDir s;
        const std::string pipe = s.path("pipe");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "PIPE") a = pipe;
            else if (a == "out.nc" || a == "layers") a = s.path(a);
        }
        SpawnedProcess run(args);
        ASSERT_TRUE(SpawnedProcess::poll_until([&] { return waits_for_pipe_partner(run.pid()); }, 30))
            << run.out() << run.err();
        ASSERT_EQ(::kill(run.pid(), stop.number), 0);
        EXPECT_EQ(run.wait(5), 1) << "still waiting 5 s after the signal";
        EXPECT_TRUE(ends_with(run.err(), "\nAborted!\n")) << run.err();
        EXPECT_FALSE(contains(run.out() + run.err(), "Interrupted system call")) << run.out() << run.err();
        EXPECT_FALSE(fs::exists(s.path("out.nc")));
    }
}

TEST(Interrupt, AskedToEndTheWorkerAnswersTheRunningJobAndStops) {
    for (const int stop : {SIGTERM, SIGHUP})
    for (const LongJob& job : long_jobs()) {
        SCOPED_TRACE(job.name + (stop == SIGTERM ? ", SIGTERM" : ", SIGHUP"));
        ScratchDir s;
        SpawnedProcess worker({"serve"}, long_job_requests(job, s));
        ASSERT_TRUE(worker.wait_for_output(job.marker, 60)) << worker.out() << worker.err();
        std::this_thread::sleep_for(std::chrono::duration<double>(job.settle));
        ASSERT_EQ(::kill(worker.pid(), stop), 0);
        EXPECT_EQ(worker.wait(5), 1) << "still running 5 s after the request to end";
        const std::string events = worker.out();
        EXPECT_TRUE(ends_with(events, "{\"id\": \"long\", \"type\": \"error\", \"code\": \"Abort\", \"message\": \"\", "
                                      "\"traceback\": \"Error trace (most recent call last):\\n  in command '" +
                                          job.args(s)[0] + "'\\nAbort\\n\"}\n"))
            << events;
        EXPECT_FALSE(contains(events, "{\"id\": \"next\""));
        EXPECT_TRUE(ends_with(worker.err(), "\nAborted!\n")) << worker.err();
        EXPECT_FALSE(fs::exists(s.path(job.output)));
        EXPECT_TRUE(no_layer_files(s.path("layers")));
    }
}

TEST(Interrupt, AnInterruptedOrFailedRerunLeavesTheEarlierRunsFilesAsTheyWere) {
    const std::string stl = fixture("stl/step_block.stl");
    /// Where the new run stops it: Ctrl+C to the run, or its background
    /// finishing process killed (a failure, not an interrupt).
    enum class Stop { Interrupt, KillHelper };
    struct Case {
        std::string name;
        std::vector<std::string> args;  // the output folder is "job"
        std::string marker;
        Stop stop;
    };
    const std::vector<Case> cases = {
        // Ten thousand layer files, hundreds of them written when it stops; the
        // earlier run's first layers have the names the new run writes first.
        {"slice", {"slice", stl, "job", "--layer-height", "0.0002"}, "生成SVG: 500/", Stop::Interrupt},
        // Roughing written, the finishing awaited or computed.
        {"relief, background finishing", {"relief", stl, "job", "--finish-resolution", "0.003"},
         "[Parallel] Waiting for background finishing process", Stop::Interrupt},
        {"relief, sequential finishing",
         {"relief", stl, "job", "--finish-resolution", "0.003", "--sequential-finishing"}, "补偿核尺寸",
         Stop::Interrupt},
        {"relief, finishing process killed", {"relief", stl, "job", "--finish-resolution", "0.003"},
         "[Parallel] Waiting for background finishing process", Stop::KillHelper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        for (int i = 0; i <= 20; ++i) {
            const std::string index = std::string(i < 10 ? "000" : "00") + std::to_string(i);
            s.touch("job/slice_" + index + "_-2.00mm.svg", "earlier layer " + index);
        }
        s.touch("job/roughing.nc", "earlier roughing");
        s.touch("job/finishing.nc", "earlier finishing");
        s.touch("job/slices/slice_0000_-2.00mm.svg", "earlier relief layer");
        const auto earlier = folder_tree(s.dir);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "job") a = s.path("job");

        SpawnedProcess run(args);
        ASSERT_TRUE(run.wait_for_output(c.marker, 120)) << run.out() << run.err();
        if (c.stop == Stop::Interrupt) {
            ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
        } else {
            const std::vector<pid_t> helpers = run.children();
            ASSERT_EQ(helpers.size(), 1u);
            ASSERT_EQ(::kill(helpers.front(), SIGKILL), 0);
        }
        EXPECT_EQ(run.wait(10), 1);
        EXPECT_EQ(run.out().find("COMPLETED"), std::string::npos);
        EXPECT_EQ(folder_tree(s.dir), earlier);
    }
}

}  // namespace
