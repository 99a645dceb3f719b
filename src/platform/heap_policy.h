#pragma once
// How the process's heap hands out and gives back large blocks. A one-shot job
// that builds and frees arrays of tens of megabytes runs faster when freed
// blocks stay in the heap for the next ones (no page faults on memory it had
// already touched); a worker that waits between jobs wants the memory back.

#include <cstddef>

namespace ormavex {

/// For a long-lived worker: blocks below 32 MB come from the heaps, and a
/// heap's free end goes back to the system once it passes 1 MB. From then on
/// keep_freed_blocks_for_this_run does nothing.
void keep_heaps_small_between_jobs();

/// For a process that ends with its job: blocks up to 32 MB come from the
/// heaps from the start, and freed memory stays with the process for the next
/// arrays. Costs up to a few tens of megabytes of peak memory. Does nothing
/// in a process that keeps its heaps small between jobs.
void keep_freed_blocks_for_this_run();

/// Has the system map every page of a block of at least a few megabytes that
/// is about to be written, in one call rather than one fault a page (a fresh
/// block's pages otherwise fault in one by one, each trap costing more than
/// clearing the page). Pages already mapped stay as they are; the contents do
/// not change. Does nothing for smaller blocks, or where the system cannot.
void map_pages_for_writing(void* data, std::size_t bytes);

}  // namespace ormavex
