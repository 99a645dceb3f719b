#include "platform/heap_policy.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace ormavex {

namespace {

// The largest block the heaps may serve instead of a mapping of its own (the
// allocator refuses more: half its largest thread heap).
constexpr int HEAP_BLOCK_LIMIT = 32 * 1024 * 1024;

std::atomic<bool> heaps_kept_small{false};

// Below this a block's faults cost too little to be worth a call.
constexpr std::size_t MAPPED_AT_ONCE_FROM = 4 * 1024 * 1024;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

}  // namespace

/// The heap's defaults suit a process that ends with its run: once a large
/// block is freed, the threshold above which freed memory at a heap's end goes
/// back to the system rises with it (up to 64 MB), and the heaps of the
/// threads that worked on a job keep that much each, which no trim returns.
/// A worker that waits between jobs gives it back: blocks below 32 MB come
/// from the heaps (as they come by default once a large one was freed), and a
/// heap's free end goes back once it passes 1 MB (a lower mark costs small
/// jobs a few per cent more in trimming and growing the heaps again).
void keep_heaps_small_between_jobs() {
    heaps_kept_small.store(true);
    ::mallopt(M_MMAP_THRESHOLD, HEAP_BLOCK_LIMIT);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

/// By default the first blocks above 128 kB are mapped on their own and
/// unmapped when freed, so each next array of that size is faulted in page by
/// page again, and a heap's free end is trimmed as it passes the threshold.
void keep_freed_blocks_for_this_run() {
    if (heaps_kept_small.load()) return;
    ::mallopt(M_MMAP_THRESHOLD, HEAP_BLOCK_LIMIT);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

/// Only whole pages inside the block are asked for, so that nothing outside it
/// is touched. A system without the call refuses it, and the pages then fault
/// in as they are written.
void map_pages_for_writing(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < MAPPED_AT_ONCE_FROM) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (to <= from) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace ormavex
