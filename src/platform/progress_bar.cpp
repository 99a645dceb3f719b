/*
 * Keeps one status line up to date by overwriting it: construction decides once whether to draw,
 * each advance() repaints, and destruction moves to a new line.
 */
#include "platform/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace ormavex {

namespace {

// Captured during static initialisation, so a later rdbuf() swap on std::cerr shows as a mismatch
// even while the descriptor is still a terminal.
std::streambuf* const g_original_cerr_buffer = std::cerr.rdbuf();

bool stderr_is_terminal() { return std::cerr.rdbuf() == g_original_cerr_buffer && ::isatty(STDERR_FILENO) == 1; }

constexpr std::size_t BAR_WIDTH = 30;

}  // namespace

ConsoleProgressBar::ConsoleProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), visible_(stderr_is_terminal()) {
    draw();
}

ConsoleProgressBar::~ConsoleProgressBar() {
    if (visible_) {
        std::cerr << '\n';
        std::cerr.flush();
    }
}

void ConsoleProgressBar::advance() {
    ++done_;
    draw();
}

void ConsoleProgressBar::draw() {
    if (!visible_) return;
    // A zero total counts as complete, which avoids dividing by zero; 9 of 20 gives 900 / 20 = 45.
    const std::size_t percent = total_ ? done_ * 100 / total_ : 100;
    const std::size_t filled = total_ ? done_ * BAR_WIDTH / total_ : BAR_WIDTH;
    std::string bar(filled, '#');
    // Steps past the total make filled exceed BAR_WIDTH; without the min, the unsigned subtraction
    // would wrap to a huge count.
    bar.append(BAR_WIDTH - std::min(filled, BAR_WIDTH), ' ');
    std::cerr << '\r' << label_ << ": " << (percent < 10 ? "  " : percent < 100 ? " " : "") << percent << "%|" << bar
              << "| " << done_ << '/' << total_;
    std::cerr.flush();
}

}  // namespace ormavex
