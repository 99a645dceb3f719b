/*
 * Passes each report to the optional callbacks and then prints it as a JSON line. Both update and
 * log end in _output_json, which prints what progress_line builds. The callbacks run first, so an
 * exception from one leaves the line unprinted.
 */
#include "utils/progress.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "utils/json_writer.h"

namespace ormavex {

ProgressCallback::ProgressCallback(ProgressFn on_progress_fn, LogFn on_log_fn)
    : on_progress(std::move(on_progress_fn)), on_log(std::move(on_log_fn)) {}

void ProgressCallback::update(Number progress, const std::string& message) {
    // The operand order matters for NaN: std::min returns its first argument when the comparison
    // fails, so NaN becomes 100 and the cast to int stays defined.
    const double clamped = std::max(0.0, std::min(100.0, progress.value()));
    _current_progress = static_cast<int>(clamped);
    if (on_progress) on_progress(_current_progress);
    if (!message.empty() && on_log) on_log(message);
    _output_json(progress, message);
}

void ProgressCallback::log(const std::string& message) {
    if (on_log) on_log(message);
    _output_json(std::nullopt, message);
}

std::string progress_line(const std::optional<Number>& progress, const std::string& log) {
    // The ordered object keeps insertion order, so "progress" comes before "log".
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    if (progress) {
        if (progress->is_int) line["progress"] = progress->i;
        else line["progress"] = progress->f;
    }
    if (!log.empty()) line["log"] = log;
    if (line.empty()) return {};
    return json_dumps(line);
}

void ProgressCallback::_output_json(const std::optional<Number>& progress, const std::string& log) {
    const std::string line = progress_line(progress, log);
    if (line.empty()) return;
    // The standard output of this moment: a worker job's capture when one runs.
    std::cout << line << '\n';
    std::cout.flush();
}

}  // namespace ormavex
