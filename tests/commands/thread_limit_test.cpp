// Under a limit on the number of threads (a container's pids limit, `ulimit -u`)
// every command works with the threads it gets: the programs and the printed
// text are those of a run without the limit, and a worker under the limit
// answers every job and goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "run_process.h"
#include "../support/scratch_dir.h"

namespace {

std::string twelve_pockets() { return std::string(ORMAVEX_TEST_DATA) + "/commands/twelve_pockets.svg"; }

/// Runs the executable with `args` in `folder` as the user `nobody`, allowed
/// `threads` threads in all (root is exempt from the limit), `input` on its
/// standard input.
ProcessResult run_limited(const ScratchDir& folder, unsigned threads, const std::vector<std::string>& args,
                          const std::string& input = "") {
    read_file(folder.path("."));  // the folder exists
    folder.touch("in", input);
    std::string cmd = "ulimit -u " + std::to_string(threads) + " && exec " + shell_quote(ORMAVEX_BINARY);
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    // Under the sanitizers: the leak check needs a thread of its own at the
    // end, and the user may not write in the sanitizers' log folder.
    const std::string line = "cd " + shell_quote(folder.dir.string()) +
                             " && ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0:log_path=stderr\""
                             " UBSAN_OPTIONS=\"${UBSAN_OPTIONS}:log_path=stderr\" setpriv --reuid=65534 --regid=65534"
                             " --clear-groups bash -c " +
                             shell_quote(cmd) + " <in >out 2>err";
    const int raw = std::system(line.c_str());
    ProcessResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(folder.path("out"));
    r.err = read_file(folder.path("err"));
    return r;
}

/// A folder that the user `nobody` may write in.
struct OpenScratchDir : ScratchDir {
    OpenScratchDir() { ::chmod(dir.c_str(), 0777); }
};

/// The printed text with the run's durations taken out.
std::string without_times(const std::string& text) {
    static const std::regex seconds(R"(\d+\.\d+s\b)");
    static const std::regex elapsed(R"("elapsed": [0-9.e+-]+)");
    return std::regex_replace(std::regex_replace(text, seconds, "Ts"), elapsed, "\"elapsed\": T");
}

TEST(ThreadLimit, ToolpathWithManyPocketsRunsAsWithoutTheLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    OpenScratchDir free_run;
    const std::vector<std::string> args = {"toolpath", twelve_pockets(), "pockets.nc", "-d", "3"};
    const ProcessResult expected = run_limited(free_run, 4096, args);
    ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        OpenScratchDir limited;
        const ProcessResult r = run_limited(limited, threads, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(without_times(r.out), without_times(expected.out));
        EXPECT_EQ(r.err, expected.err);
        EXPECT_TRUE(read_file(limited.path("pockets.nc")) == read_file(free_run.path("pockets.nc"))) << "the programs differ";
    }
}

TEST(ThreadLimit, TheWorkerAnswersEveryJobUnderTheLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    OpenScratchDir s;
    const std::string job = "\"argv\": [\"toolpath\", \"" + twelve_pockets() + "\", \"pockets.nc\", \"-d\", \"3\"]";
    const std::string requests = "{\"id\": \"a\", " + job + "}\n{\"id\": \"b\", " + job +
                                 "}\n{\"id\": \"c\", \"argv\": [\"finish\", \"--help\"]}\n";
    const ProcessResult r = run_limited(s, 2, {"serve"}, requests);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string id : {"a", "b", "c"})
        EXPECT_NE(r.out.find("{\"id\": \"" + id + "\", \"type\": \"done\""), std::string::npos) << id << "\n" << r.out;
    EXPECT_EQ(r.out.find("\"type\": \"error\""), std::string::npos) << r.out;
}

}  // namespace
