// An interrupt (Ctrl+C) stops every command in the middle of its long work: on
// the shell with "Aborted!" and status 1, in the worker with the job's "Abort"
// error event, after which the worker goes on with the next request. Neither
// writes the program the interrupted run was making. A request to end the
// process (SIGTERM, SIGHUP) stops a command the same way; the worker answers
// the running job and then ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <algorithm>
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
std::string self_crossing_zigzag_svg(const ScratchDir& s, int points, bool framed = false) {
    s.touch("zigzag.svg",
            ormavex::bench::self_crossing_zigzag(points, "{\"cutType\": \"pocket\", \"targetDepth\": 2}", framed));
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
        // One path of sixty thousand points whose strokes cross each other, in
        // a frame: the reader's repair of it and the pocket's offsets of the
        // region between them are long library calls.
        {"toolpath, long library calls",
         [](const ScratchDir& s) {
             return std::vector<std::string>{"toolpath", self_crossing_zigzag_svg(s, 60000, true), s.path("z.nc"),
                                             "--tool-diameter", "3"};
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

namespace {

/// CPU seconds the process has used so far (all its threads, not its
/// children), from /proc/PID/stat; negative once it is gone.
double cpu_seconds(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    // Fields 14 and 15 of the line (user and system time); the third after
    // the name is field 3.
    for (int k = 3; k <= 15 && fields >> field; ++k)
        if (k >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// The resident memory of the process, in kilobytes.
long resident_kb(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

/// Waits until the process has used `seconds` of CPU time (at most five
/// minutes, for the sanitizer build); false when it ended first.
bool wait_for_cpu(pid_t pid, double seconds) {
    SpawnedProcess::poll_until([&] { return cpu_seconds(pid) >= seconds || process_gone(pid); }, 300);
    return !process_gone(pid) && cpu_seconds(pid) >= seconds;
}

/// A worker whose requests are written while it runs, its events read as
/// they come. Killed and reaped when it goes.
class LiveWorker {
public:
    LiveWorker() : scratch_("ormavex_worker"), events_(scratch_.path("events")) {
        int in[2];
        if (::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(events_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(scratch_.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in[0], 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::close(in[0]);
            ::close(in[1]);
            const char* argv[] = {ORMAVEX_BINARY, "serve", nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(in[0]);
        requests_ = in[1];
    }
    ~LiveWorker() {
        if (requests_ >= 0) ::close(requests_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LiveWorker(const LiveWorker&) = delete;
    LiveWorker& operator=(const LiveWorker&) = delete;

    pid_t pid() const { return pid_; }
    std::string events() const { return read_file(events_); }
    void request(const std::string& line) { ASSERT_EQ(::write(requests_, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
    /// Waits until the events from byte `from` on hold `text`.
    bool wait_for_event(const std::string& text, double seconds, std::size_t from = 0) const {
        return SpawnedProcess::poll_until([&] { return events().find(text, from) != std::string::npos; }, seconds);
    }
    /// The process ids of the worker's children.
    std::vector<pid_t> children() const {
        std::vector<pid_t> pids;
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        for (long p; list >> p;) pids.push_back(static_cast<pid_t>(p));
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
            std::ifstream more(task.path() / "children");
            for (long p; more >> p;)
                if (std::find(pids.begin(), pids.end(), p) == pids.end()) pids.push_back(static_cast<pid_t>(p));
        }
        return pids;
    }

private:
    ScratchDir scratch_;
    std::string events_;
    pid_t pid_ = -1;
    int requests_ = -1;
};

std::string job_request(const std::string& id, const std::vector<std::string>& args) {
    std::string argv;
    for (const std::string& a : args) argv += (argv.empty() ? "\"" : ", \"") + a + "\"";
    return "{\"id\": \"" + id + "\", \"argv\": [" + argv + "]}\n";
}

}  // namespace

// Behaviour test: the bound of 2 s stands for "within a second" with room for
// a loaded machine; bench/interrupt_latency.sh measures the latency itself.
TEST(Interrupt, ALongSelfCrossingPocketStopsAtOnceWhateverTheMoment) {
    // The zigzag in a frame: its repair is one long library call, and the
    // pocket's offsets of the region strip by strip come after it. How long
    // the whole run takes depends on the machine, so a first run to its end
    // measures its CPU time, and the signals come at a tenth, a third and
    // three fifths of it (the same run costs a fifth more or less CPU time
    // from one moment to the next on a loaded machine).
    ScratchDir s;
    const std::string svg = self_crossing_zigzag_svg(s, 60000, true);
    double whole_run = 0.0;
    {
        ScratchDir elsewhere;
        SpawnedProcess run({"toolpath", svg, elsewhere.path("whole.nc"), "-d", "3"});
        SpawnedProcess::poll_until([&] {
            whole_run = std::max(whole_run, cpu_seconds(run.pid()));
            return run.wait(0) >= 0;
        }, 600);
        ASSERT_EQ(run.wait(0), 0) << run.out() << run.err();
    }
    ASSERT_GT(whole_run, 2.0) << "the job is too short to be stopped in its midst";
    struct Moment {
        StopSignal stop;
        double cpu_seconds;
    };
    const Moment moments[] = {{STOP_SIGNALS[0], whole_run * 0.1},
                              {STOP_SIGNALS[1], whole_run * 0.33},
                              {STOP_SIGNALS[2], whole_run * 0.6}};
    for (const auto& [stop, moment] : moments) {
        SCOPED_TRACE(std::string(stop.name) + " at " + std::to_string(moment) + " CPU-s");
        SpawnedProcess run({"toolpath", svg, s.path("z.nc"), "-d", "3"});
        ASSERT_TRUE(wait_for_cpu(run.pid(), moment)) << run.out() << run.err();
        ASSERT_EQ(::kill(run.pid(), stop.number), 0);
        EXPECT_EQ(run.wait(2), 1) << "still running 2 s after the signal";
        EXPECT_TRUE(ends_with(run.err(), "\nAborted!\n")) << run.err();
        EXPECT_EQ(folder_tree(s.dir).size(), 1u) << "an output or its temporary file was left";
    }
}

// Behaviour test: the bounds (2 s to stop, a tenth of a core, a tenth more
// memory) stand for "idle and as large as before" on a loaded machine.
TEST(Interrupt, AnAbortedWorkerJobLeavesTheWorkerIdleAsLargeAsBeforeAndReady) {
    // Each aborted job had long library calls running (the repair of a path
    // that crosses itself 60000 times): within 2 s of the Abort event none of
    // them runs any more, the worker's memory is back to what it was before
    // the job, and the next job runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under the sanitizers (whose allocators do not survive a fork among
    // threads) the worker makes its long calls on threads, some of which GEOS
    // cannot stop.
    GTEST_SKIP() << "a sanitizer build makes no child processes for long calls";
#endif
    ScratchDir s;
    const std::string svg = self_crossing_zigzag_svg(s, 60000, true);
    LiveWorker worker;
    ASSERT_TRUE(worker.wait_for_event("{\"type\": \"ready\"", 30));
    // The repair's first call, its second, the first again, then the offsets
    // of the pocket, three times.
    struct Moment {
        const char* after;
        int milliseconds;
        const char* before;
    };
    const Moment moments[] = {{"[SVGReaderV5] Size:", 1500, "Generated"},
                              {"[SVGReaderV5] Size:", 2500, "Generated"},
                              {"[SVGReaderV5] Size:", 1500, "Generated"},
                              {"Generating toolpaths...", 1500, "Optimizing path order"},
                              {"Generating toolpaths...", 1500, "Optimizing path order"},
                              {"Generating toolpaths...", 1500, "Optimizing path order"}};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("aborted job " + std::to_string(round + 1));
        const Moment& moment = moments[round];
        const std::string id = "big" + std::to_string(round);
        const long memory_before = resident_kb(worker.pid());
        const std::size_t start = worker.events().size();
        worker.request(job_request(id, {"toolpath", svg, s.path("z.nc"), "-d", "3"}));
        ASSERT_TRUE(worker.wait_for_event(moment.after, 60, start)) << worker.events();
        const std::size_t seen = worker.events().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.milliseconds));
        ASSERT_EQ(worker.events().find(moment.before, seen), std::string::npos) << "the stage was over";
        ASSERT_EQ(::kill(worker.pid(), SIGINT), 0);
        ASSERT_TRUE(worker.wait_for_event("{\"id\": \"" + id + "\", \"type\": \"error\", \"code\": \"Abort\"", 2))
            << worker.events();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpu_then = cpu_seconds(worker.pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(cpu_seconds(worker.pid()) - cpu_then, 0.1) << "the idle worker still computes";
        EXPECT_TRUE(worker.children().empty()) << "a process of the aborted job still runs";
        // The first job leaves what a first one does in any process (the
        // libraries' code and tables it touched, a few MB); from then on an
        // aborted job leaves nothing behind. A tenth, but no less than 4 MB:
        // between jobs the worker's size wanders by a few hundred kB, where a
        // job that leaves its work behind (or heaps that keep what it freed)
        // adds tens of MB.
        if (round > 0) {
            EXPECT_LE(resident_kb(worker.pid()), memory_before + std::max(memory_before / 10, 4096L))
                << "memory before the job: " << memory_before << " kB";
        }
    }
    worker.request(job_request("next", {"toolpath", fixture("../../examples/sign.svg"), s.path("sign.nc"), "-d", "3"}));
    EXPECT_TRUE(worker.wait_for_event("{\"id\": \"next\", \"type\": \"done\"", 60)) << worker.events();
    EXPECT_TRUE(fs::exists(s.path("sign.nc")));
    EXPECT_FALSE(fs::exists(s.path("z.nc")));
}
