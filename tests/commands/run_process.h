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

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// Runs ORMAVEX_BINARY with `args`, feeding `input` on standard input.
inline ProcessResult run_ormavex(const std::vector<std::string>& args, const std::string& input = "",
                                 const std::string& extra_shell = "") {
    char dir_template[] = "/tmp/ormavex_run_XXXXXX";
    std::string dir = mkdtemp(dir_template);
    {
        std::ofstream in(dir + "/in", std::ios::binary);
        in << input;
    }
    std::string cmd = shell_quote(ORMAVEX_BINARY);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " <" + dir + "/in >" + dir + "/out 2>" + dir + "/err" + extra_shell;
    int raw = std::system(cmd.c_str());
    ProcessResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    std::system(("rm -rf " + dir).c_str());
    return r;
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
