/*
 * Samples the memory the process holds and the system has left, and turns the figures into one
 * text line. A snapshot first goes through observe, which asks the resident-size probe and raises
 * the stored peak, then asks the second probe, adds the caller's arrays and details and passes the
 * joined line to the relay's log. A figure that cannot be read travels as an empty optional and
 * prints as "n/a".
 */
#include "utils/memory_profile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

#include "utils/number_text.h"

namespace ormavex {

std::string _format_bytes(std::optional<std::uint64_t> value) {
    if (!value) return "n/a";
    double amount = static_cast<double>(*value);
    static const char* const units[] = {"B", "KiB", "MiB", "GiB"};
    for (const char* unit : units) {
        // The limit is tested before rounding, so 1048575 bytes stay in KiB and print as
        // "1024.00KiB". GiB takes whatever is left: 2 TiB prints as "2048.00GiB".
        if (amount < 1024.0 || std::string(unit) == "GiB") return format_fixed(amount, 2) + unit;
        amount /= 1024.0;
    }
    return format_fixed(amount, 2) + "GiB";
}

MemoryProfiler::MemoryProfiler(ProgressCallback& relay, bool enabled_flag)
    : progress_callback(&relay), enabled(enabled_flag) {}

namespace {

#ifndef _WIN32
/// The value in kB of a "Name:   1234 kB" line of a /proc record, in bytes.
std::optional<std::uint64_t> proc_field_bytes(const char* path, const std::string& field) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        // The colon must follow directly, so a longer name that merely starts with `field` does
        // not match. The size test keeps that index inside the line.
        if (line.compare(0, field.size(), field) != 0 || line.size() <= field.size() || line[field.size()] != ':')
            continue;
        std::istringstream rest(line.substr(field.size() + 1));
        unsigned long long kb = 0;
        std::string unit;
        if (!(rest >> kb)) return std::nullopt;
        rest >> unit;
        // The kernel's kB is 1024 bytes: "VmRSS: 2048 kB" gives 2097152. A number with another
        // unit or none is returned as it stands.
        return unit == "kB" ? kb * 1024ULL : kb;
    }
    return std::nullopt;
}
#endif

}  // namespace

std::optional<std::uint64_t> MemoryProfiler::_rss_bytes() {
#ifdef _WIN32
    // Looked up when first needed: a missing library or function only makes the
    // figure unavailable.
    using GetInfoFn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    // The static keeps a failed load too, so it is not retried. The library stays loaded, which
    // keeps the function pointer below valid.
    static HMODULE psapi = LoadLibraryA("psapi.dll");
    if (!psapi) return std::nullopt;
    static auto get_info = reinterpret_cast<GetInfoFn>(GetProcAddress(psapi, "GetProcessMemoryInfo"));
    if (!get_info) return std::nullopt;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The size tells the call which structure it receives, here the extended one behind the cast
    // pointer.
    counters.cb = sizeof(counters);
    if (!get_info(GetCurrentProcess(), reinterpret_cast<PPROCESS_MEMORY_COUNTERS>(&counters), counters.cb))
        return std::nullopt;
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
#else
    return proc_field_bytes("/proc/self/status", "VmRSS");
#endif
}

std::optional<std::uint64_t> MemoryProfiler::_system_available_bytes() {
#ifdef _WIN32
    using StatusFn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
    static HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (!kernel) return std::nullopt;
    static auto status_fn = reinterpret_cast<StatusFn>(GetProcAddress(kernel, "GlobalMemoryStatusEx"));
    if (!status_fn) return std::nullopt;
    MEMORYSTATUSEX status{};
    // Must be set before the call, which fails without it.
    status.dwLength = sizeof(status);
    if (!status_fn(&status)) return std::nullopt;
    return static_cast<std::uint64_t>(status.ullAvailPhys);
#else
    return proc_field_bytes("/proc/meminfo", "MemAvailable");
#endif
}

std::optional<std::uint64_t> MemoryProfiler::observe() {
    if (!enabled) return std::nullopt;
    // An empty probe counts as an unavailable figure; calling it would throw.
    auto rss = rss_probe ? rss_probe() : std::nullopt;
    if (!rss) return std::nullopt;
    peak_rss_bytes = std::max(peak_rss_bytes, *rss);
    return rss;
}

void MemoryProfiler::snapshot(const std::string& phase, const MemoryArrays& arrays, const MemoryDetails& details) {
    if (!enabled) return;
    // Runs before the fields are built so that the printed peak includes this sample. When the
    // probe gives nothing, the earlier peak is still printed, "0.00B" if there was none.
    const auto rss = observe();
    std::vector<std::string> fields = {
        "phase=" + phase,
        "rss=" + _format_bytes(rss),
        "peak_rss=" + _format_bytes(peak_rss_bytes),
        "system_available=" + _format_bytes(available_probe ? available_probe() : std::nullopt),
    };
    std::string listed;
    for (const auto& [name, nbytes] : arrays) {
        // Only an absent size is skipped; an array of zero bytes is listed as "name:0.00B".
        if (!nbytes) continue;
        if (!listed.empty()) listed += ',';
        listed += name + ":" + _format_bytes(*nbytes);
    }
    if (!listed.empty()) fields.push_back("arrays=" + listed);
    for (const auto& [key, value] : details) fields.push_back(key + "=" + value);

    std::string line = "[MEMORY] ";
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k) line += " | ";
        line += fields[k];
    }
    progress_callback->log(line);
}

}  // namespace ormavex
