/*
 * Gives the tests a display of their own and real pointer input on it. The first test_app() call
 * starts Xvfb, reads the display number from a pipe and sets $DISPLAY before asking for the
 * default Tk application; later calls go straight to that application. run_xdotool() calls
 * test_app() first, so the program it spawns inherits the same $DISPLAY. turn_wheel() gets the
 * widget's screen position from Tk, clicks there through xdotool, then lets Tk handle the events.
 */
#include "viewer_display.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ormavex::tk_test {

namespace {

/// Starts Xvfb with -displayfd and returns the display it chose (":N"). The server
/// gets SIGTERM when this process ends, however it ends.
std::string start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl, so a changed parent pid
        // here means it has already gone and the server must not start.
        if (::getppid() != parent) ::_exit(1);
        ::close(fds[0]);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        // The pipe's write end stays open across exec, so its number is all Xvfb needs to report
        // back.
        const std::string fd_text = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // The 30 seconds apply to each byte, not the whole number. With the parent's write end closed,
    // a child that exits early gives end of file, and the loop stops at once.
    while (true) {
        if (::poll(&pfd, 1, 30000) <= 0) break;
        char c;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
    return ":" + number;
}

}  // namespace

void run_xdotool(const std::vector<std::string>& args) {
    test_app();  // the X server, and $DISPLAY pointing at it
    std::vector<std::string> words{"xdotool"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of words, which must not change until the spawn is
    // done.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run xdotool (is it installed?)");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("xdotool failed");
}

void turn_wheel(const tk::Widget& widget, int button, int notches, int x, int y) {
    tk::App& app = widget.app();
    app.call({"raise", app.call({"winfo", "toplevel", widget.path()})});
    app.update();
    const auto field = [&](const char* what) { return std::stoi(app.call({"winfo", what, widget.path()})); };
    // A negative offset selects the centre: rootx 100 and width 300 give 250.
    const int root_x = field("rootx") + (x < 0 ? field("width") / 2 : x);
    const int root_y = field("rooty") + (y < 0 ? field("height") / 2 : y);
    run_xdotool({"mousemove", std::to_string(root_x), std::to_string(root_y), "click", "--repeat",
                 std::to_string(notches), "--delay", "1", std::to_string(button)});
    // Tk's update waits for the server (XSync), so every event that the clicks
    // made has arrived and is handled when it returns.
    app.update();
}

tk::App& test_app() {
    static const std::string display = [] {
        std::string d = start_xvfb();
        ::setenv("DISPLAY", d.c_str(), 1);
        return d;
    }();
    (void)display;
    return tk::App::default_app();
}

}  // namespace ormavex::tk_test
