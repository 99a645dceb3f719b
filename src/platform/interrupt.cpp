#include "platform/interrupt.h"

#include <atomic>
#include <csignal>

namespace ormavex {

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) {
    if (g_interrupted.exchange(true)) {
        // Second interrupt while the first is still pending: stop now.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked read returns and sees the flag
    sigaction(SIGINT, &sa, nullptr);
}

void check_interrupt() {
    if (g_interrupted.exchange(false)) throw KeyboardInterrupt{};
}

bool take_interrupt() { return g_interrupted.exchange(false); }
bool interrupt_pending() { return g_interrupted.load(); }

}  // namespace ormavex
