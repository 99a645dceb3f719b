#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

namespace ormavex {

namespace {

/// The run going on; runs are numbered from 1.
std::atomic<RunId> g_run{1};
/// The latest run an interrupt came in (0: none yet).
std::atomic<RunId> g_interrupted_run{0};
/// An interrupt has come that no work has acted on yet.
std::atomic<bool> g_unseen{false};
std::atomic<bool> g_terminating{false};

static_assert(std::atomic<RunId>::is_always_lock_free, "the signal handler stores run numbers");

extern "C" void on_interrupt(int signal_number) {
    if (signal_number != SIGINT) g_terminating = true;
    g_interrupted_run = g_run.load();
    if (g_unseen.exchange(true)) {
        // Second signal while nothing has acted on the first: stop now.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked read returns and sees the flag
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &sa, nullptr);
}

RunId current_run() { return g_run.load(); }

bool run_interrupted(RunId run) { return g_interrupted_run.load() >= run; }

void check_interrupt(RunId run) {
    if (!run_interrupted(run)) return;
    g_unseen = false;
    throw KeyboardInterrupt{};
}

void check_interrupt() { check_interrupt(current_run()); }

bool interrupt_pending() { return run_interrupted(current_run()); }

/// What at_run_end() was given, guarded by its mutex.
std::mutex g_releases_mutex;
std::vector<void (*)()> g_releases;

void at_run_end(void (*release)()) {
    const std::lock_guard<std::mutex> lock(g_releases_mutex);
    g_releases.push_back(release);
}

bool start_next_run() {
    const bool interrupted = interrupt_pending();
    ++g_run;
    g_unseen = false;
    std::vector<void (*)()> releases;
    {
        const std::lock_guard<std::mutex> lock(g_releases_mutex);
        releases = g_releases;
    }
    for (void (*release)() : releases) release();
    return interrupted;
}

bool termination_requested() { return g_terminating.load(); }

}  // namespace ormavex
