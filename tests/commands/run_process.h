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

/// Path of the G-code interpreter that replays programs in the tests.
inline const char* const RS274 = "/usr/bin/rs274";

/// Replays a program through the interpreter (`rs274 -g`): the exit status (-1
/// when it did not exit), the canonical moves it printed and its error text.
/// The interpreter keeps a tool table mapped in a file under HOME, which runs
/// side by side would truncate under each other: each run gets the program's
/// own folder as its home.
inline ProcessResult run_rs274(const std::string& program) {
    const std::string folder = program.find('/') == std::string::npos ? "." : program.substr(0, program.rfind('/'));
    const std::string out = program + ".canon";
    const std::string err = program + ".rs274err";
    const std::string cmd = "HOME=" + shell_quote(folder) + " " + RS274 + " -g " + shell_quote(program) + " > " +
                            shell_quote(out) + " 2> " + shell_quote(err);
    const int raw = std::system(cmd.c_str());
    ProcessResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}
