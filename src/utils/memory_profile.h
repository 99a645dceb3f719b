#pragma once
// Memory snapshots of the long-running engines: the process's resident size
// (its working set on Windows), its peak as sampled by this profiler, and the
// system's available memory, handed as one "[MEMORY] ..." line to a progress
// relay's log.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/progress.h"

namespace ormavex {

/// Named arrays of a snapshot with the byte size of their data (none for an
/// absent array, which is left out of the line).
using MemoryArrays = std::vector<std::pair<std::string, std::optional<std::uint64_t>>>;
/// Extra "key=value" fields of a snapshot, values already in text form.
using MemoryDetails = std::vector<std::pair<std::string, std::string>>;

/// Byte size of a contiguous array's data (element count times element size).
template <typename Container>
std::optional<std::uint64_t> array_nbytes(const Container& c) {
    return static_cast<std::uint64_t>(c.size()) * sizeof(typename Container::value_type);
}

/// "n/a" for none, else two decimals and the first of B, KiB, MiB, GiB under
/// which the amount is below 1024 (GiB at most): 1536 -> "1.50KiB".
std::string _format_bytes(std::optional<std::uint64_t> value);

/// Records resident-size peaks and writes snapshot lines through a relay.
class MemoryProfiler {
public:
    using Probe = std::function<std::optional<std::uint64_t>()>;

    /// `progress_callback` must outlive the profiler. Measures nothing yet.
    explicit MemoryProfiler(ProgressCallback& progress_callback, bool enabled = true);

    /// Resident size of this process in bytes, or none when unavailable.
    static std::optional<std::uint64_t> _rss_bytes();
    /// Physical memory available on the system in bytes, or none.
    static std::optional<std::uint64_t> _system_available_bytes();

    /// Measures and hands one "[MEMORY] " line to the relay's log; nothing when disabled.
    void snapshot(const std::string& phase, const MemoryArrays& arrays = {}, const MemoryDetails& details = {});
    /// Measures the resident size and raises the peak; none when disabled or unavailable.
    std::optional<std::uint64_t> observe();

    ProgressCallback* progress_callback;
    bool enabled;
    std::uint64_t peak_rss_bytes = 0;

    /// Where the figures come from (the platform by default; tests substitute).
    Probe rss_probe = &MemoryProfiler::_rss_bytes;
    Probe available_probe = &MemoryProfiler::_system_available_bytes;
};

}  // namespace ormavex
