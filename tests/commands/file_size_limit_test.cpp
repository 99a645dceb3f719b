// Under a file-size limit (ulimit -f) an output that does not fit fails as a
// write error: the run says which file, ends with status 1 and leaves nothing
// half-written (no temporary file, no staging folder); in the worker the job
// gets its error event and the requests after it are still answered.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_process.h"
#include "../support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(ORMAVEX_TEST_DATA) + "/" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Runs the executable with `args` in `folder`, its files limited to `bytes`
/// each (as ulimit -f does), feeding `input`. Standard output and error are
/// pipes, so the limit applies to the run's own files alone.
ProcessResult run_under_file_size_limit(const std::vector<std::string>& args, const std::string& folder,
                                        rlim_t bytes, const std::string& input = "") {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
    std::vector<std::string> argv_text = {ORMAVEX_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        const rlimit limit{bytes, bytes};
        if (::chdir(folder.c_str()) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(120);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The requests are few and short: they fit in the pipe.
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    ProcessResult r;
    std::map<int, std::string*> open_ends = {{out[0], &r.out}, {err[0], &r.err}};
    while (!open_ends.empty()) {
        std::vector<pollfd> ends;
        for (const auto& [fd, text] : open_ends) ends.push_back({fd, POLLIN, 0});
        if (::poll(ends.data(), ends.size(), 60000) <= 0) break;
        for (const pollfd& end : ends) {
            if (!end.revents) continue;
            char buffer[65536];
            const ssize_t n = ::read(end.fd, buffer, sizeof buffer);
            if (n > 0) {
                open_ends[end.fd]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(end.fd);
                open_ends.erase(end.fd);
            }
        }
    }
    for (const auto& [fd, text] : open_ends) ::close(fd);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return r;
}

TEST(FileSizeLimit, AnOutputThatDoesNotFitFailsNamingTheFileAndLeavesNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        rlim_t limit;
        /// The file the message names, relative to the run's folder.
        std::string named;
    };
    const Case cases[] = {
        // A program of some kilobytes.
        {"toolpath", {"toolpath", fixture("../../examples/sign.svg"), "out.nc", "-d", "3"}, 2048, "'out.nc'"},
        // The roughing program, written into the run's staging folder.
        {"relief", {"relief", fixture("stl/step_block.stl"), "job"}, 2048, "/roughing.nc'"},
        // Every layer file (they are written side by side: any may be the first
        // to fail).
        {"slice", {"slice", fixture("stl/step_block.stl"), "layers", "--layer-height", "0.5"}, 256, ".svg'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        const ProcessResult r = run_under_file_size_limit(c.args, s.dir.string(), c.limit);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "OSError: [Errno 27] File too large: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.named)) << r.err;
        // No file of the run stands, whole or in part; the folders it made
        // for its outputs may stay, empty.
        for (const auto& [name, content] : folder_tree(s.dir))
            EXPECT_EQ(content, "<folder>") << name << " was left";
    }
}

TEST(FileSizeLimit, TheWorkerAnswersTheJobWithItsErrorAndGoesOn) {
    ScratchDir s;
    const std::string requests =
        "{\"id\": \"big\", \"argv\": [\"toolpath\", \"" + fixture("../../examples/sign.svg") +
        "\", \"out.nc\", \"-d\", \"3\"]}\n"
        "{\"id\": \"next\", \"argv\": [\"finish\", \"--help\"]}\n";
    const ProcessResult r = run_under_file_size_limit({"serve"}, s.dir.string(), 2048, requests);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "{\"id\": \"big\", \"type\": \"error\", \"code\": \"OSError\", \"message\": "
                                "\"[Errno 27] File too large: 'out.nc'\""))
        << r.out;
    const auto answered = r.out.find("{\"id\": \"big\", \"type\": \"error\"");
    const auto next = r.out.find("{\"id\": \"next\", \"type\": \"done\"");
    EXPECT_NE(next, std::string::npos) << r.out;
    EXPECT_LT(answered, next);
    EXPECT_TRUE(folder_tree(s.dir).empty()) << "a file of the failed job was left";
}

}  // namespace
