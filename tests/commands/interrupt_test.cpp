// An interrupt (Ctrl+C) stops every command in the middle of its long work: on
// the shell with "Aborted!" and status 1, in the worker with the job's "Abort"
// error event, after which the worker goes on with the next request. Neither
// writes the program the interrupted run was making.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_process.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// A job that runs far longer than an interrupt may take to stop it (seconds to
/// minutes), the text it prints once its long work has begun, and the output it
/// must not leave.
struct LongJob {
    std::string name;
    std::function<std::vector<std::string>(const ScratchDir&)> args;
    std::string marker;
    std::string output;  // in the scratch folder
};

std::vector<LongJob> long_jobs() {
    const std::string stl = fixture("stl/step_block.stl");
    return {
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

TEST(Interrupt, StopsEveryCommandOnTheShell) {
    for (const LongJob& job : long_jobs()) {
        SCOPED_TRACE(job.name);
        ScratchDir s;
        SpawnedProcess run(job.args(s));
        ASSERT_TRUE(run.wait_for_output(job.marker, 60)) << run.out() << run.err();
        const std::vector<pid_t> helpers = run.children();
        ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
        EXPECT_EQ(run.wait(5), 1) << "still running 5 s after the interrupt";
        EXPECT_TRUE(run.err().size() >= 10 && run.err().substr(run.err().size() - 10) == "\nAborted!\n") << run.err();
        EXPECT_FALSE(fs::exists(s.path(job.output)));
        EXPECT_TRUE(no_layer_files(s.path("layers")));
        for (const pid_t helper : helpers)
            EXPECT_TRUE(SpawnedProcess::poll_until([&] { return process_gone(helper); }, 2)) << "helper " << helper;
    }
}

TEST(Interrupt, EndsTheWorkersJobAndTheWorkerReadsTheNextRequest) {
    for (const LongJob& job : long_jobs()) {
        SCOPED_TRACE(job.name);
        ScratchDir s;
        std::string argv;
        for (const std::string& a : job.args(s)) argv += (argv.empty() ? "\"" : ", \"") + a + "\"";
        const std::string requests = "{\"id\": \"long\", \"argv\": [" + argv + "]}\n" +
                                     "{\"id\": \"next\", \"argv\": [\"finish\", \"--help\"]}\n";
        SpawnedProcess worker({"serve"}, requests);
        ASSERT_TRUE(worker.wait_for_output(job.marker, 60)) << worker.out() << worker.err();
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
