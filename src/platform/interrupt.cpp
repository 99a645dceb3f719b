#include "platform/interrupt.h"

#include <atomic>
#include <csignal>

namespace ormavex {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_terminating{false};
std::atomic<unsigned> g_received{0};

extern "C" void on_interrupt(int signal_number) {
    if (signal_number != SIGINT) g_terminating = true;
    ++g_received;
    if (g_interrupted.exchange(true)) {
        // Second signal while the first is still pending: stop now.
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

void check_interrupt() {
    if (g_interrupted.exchange(false)) throw KeyboardInterrupt{};
}

bool take_interrupt() { return g_interrupted.exchange(false); }
bool interrupt_pending() { return g_interrupted.load(); }
bool termination_requested() { return g_terminating.load(); }
unsigned interrupts_received() { return g_received.load(); }

}  // namespace ormavex
