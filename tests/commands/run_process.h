#pragma once
// Runs the built executable with arguments and standard input, capturing its
// standard output, standard error and exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

/// Runs ORMAVEX_BINARY with `args`, feeding `input` on standard input.
inline ProcessResult run_ormavex(const std::vector<std::string>& args, const std::string& input = "",
                                 const std::string& extra_shell = "") {
    const ScratchDir scratch("ormavex_run");
    const std::string dir = scratch.dir.string();
    scratch.touch("in", input);
    std::string cmd = shell_quote(ORMAVEX_BINARY);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " <" + dir + "/in >" + dir + "/out 2>" + dir + "/err" + extra_shell;
    int raw = std::system(cmd.c_str());
    ProcessResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    return r;
}

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <thread>

/// A running instance of the executable, its output going to files in its own
/// folder. The process is killed and reaped when the handle goes.
class SpawnedProcess {
public:
    SpawnedProcess(const std::vector<std::string>& args, const std::string& input = "")
        : scratch_("ormavex_spawn"), dir_(scratch_.dir.string()) {
        scratch_.touch("in", input);
        std::vector<std::string> argv_text = {ORMAVEX_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open((dir_ + "/in").c_str(), O_RDONLY);
            const int out = ::open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~SpawnedProcess() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(dir_ + "/out"); }
    std::string err() const { return read_file(dir_ + "/err"); }

    /// Waits until standard output holds `text`, for at most `seconds`; false
    /// when it never came (or the process ended first).
    bool wait_for_output(const std::string& text, double seconds) {
        return poll_until([&] { return out().find(text) != std::string::npos; }, seconds);
    }

    /// Waits for the process to end, for at most `seconds`. Returns its exit
    /// status, 128 + the signal that ended it, or -1 when it still runs.
    int wait(double seconds) {
        if (status_ >= 0) return status_;
        poll_until([&] {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }, seconds);
        return status_ >= 0 ? status_ : -1;
    }

    /// The process ids of the process's direct children.
    std::vector<pid_t> children() const {
        std::vector<pid_t> pids;
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        for (long p; list >> p;) pids.push_back(static_cast<pid_t>(p));
        return pids;
    }

    /// Polls `done` every 20 ms for at most `seconds`.
    template <typename Done>
    static bool poll_until(Done done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    ScratchDir scratch_;  // removed after the process is gone
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;  // -1 while running
};

/// The process no longer runs (gone, or a zombie no one has reaped yet).
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X'));
}

/// The shell command that replays `program` through the G-code interpreter
/// (rs274 -g), its output going to `canon`. The interpreter keeps its tool table
/// mapped in a file under HOME and truncates it on start: each replay gets the
/// program's own folder as HOME, so replays may run side by side.
inline std::string interpreter_replay_command(const std::string& program, const std::string& canon,
                                              const std::string& errors = "") {
    std::string home = program.substr(0, program.find_last_of('/') + 1);
    if (home.empty()) home = ".";
    return "HOME=" + shell_quote(home) + " /usr/bin/rs274 -g " + shell_quote(program) + " > " + shell_quote(canon) +
           (errors.empty() ? std::string(" 2>&1") : " 2> " + shell_quote(errors));
}
