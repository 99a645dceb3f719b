#pragma once
// A console progress bar over a known number of steps, drawn on standard error
// only when that is the process's own terminal (never into a pipe, a file or a
// worker job's capture).
#include <cstddef>
#include <string>

namespace ormavex {

/// "label:  45%|#########           | 9/20", redrawn in place as steps advance.
class ConsoleProgressBar {
public:
    ConsoleProgressBar(std::string label, std::size_t total);
    ConsoleProgressBar(const ConsoleProgressBar&) = delete;
    ConsoleProgressBar& operator=(const ConsoleProgressBar&) = delete;
    /// Ends the bar's line when it was drawn.
    ~ConsoleProgressBar();

    /// One step done.
    void advance();
    std::size_t done() const { return done_; }

private:
    void draw();

    std::string label_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool visible_;
};

}  // namespace ormavex
