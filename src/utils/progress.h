#pragma once
// The progress relay of the long-running engines: each report reaches the
// caller's optional callbacks and is printed as one JSON line on the current
// standard output ({"progress": 45, "log": "..."}), flushed at once.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "utils/number_text.h"

namespace ormavex {

/// Relays progress percentages and log messages to callbacks and to standard output.
class ProgressCallback {
public:
    using ProgressFn = std::function<void(int)>;
    using LogFn = std::function<void(const std::string&)>;

    /// Either callback may be left empty; a relay without callbacks still prints.
    explicit ProgressCallback(ProgressFn on_progress = {}, LogFn on_log = {});

    /// Reports a percentage with an optional message: `on_progress` gets the
    /// percentage clamped to 0..100 (a fractional one truncated toward zero),
    /// `on_log` the message when it is not empty, and the JSON line carries the
    /// caller's own unclamped value.
    void update(Number progress, const std::string& message = "");
    template <typename Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>, int> = 0>
    void update(Int progress, const std::string& message = "") {
        update(Number::integer(static_cast<std::int64_t>(progress)), message);
    }
    void update(double progress, const std::string& message = "") { update(Number::real(progress), message); }

    /// Reports a message without a percentage (an empty one reaches `on_log`
    /// but prints nothing).
    void log(const std::string& message);

    /// The last clamped percentage (0 after construction).
    int current_progress() const { return _current_progress; }

    ProgressFn on_progress;
    LogFn on_log;

private:
    /// Prints {"progress": p, "log": m} with the members present as given.
    void _output_json(const std::optional<Number>& progress, const std::string& log);

    int _current_progress = 0;
};

/// The progress line for the given parts ("" when it would be empty), without
/// its line break.
std::string progress_line(const std::optional<Number>& progress, const std::string& log);

}  // namespace ormavex
