#pragma once
// Work split over the processor's cores for loops whose pieces are independent:
// each piece writes only its own part of the result, so the result is the same
// whatever the number of threads.
#include <cstddef>
#include <functional>

namespace ormavex {

/// Runs `body(begin, end)` over consecutive pieces of [0, count), each at least
/// `grain` long (the last may be shorter), on up to all cores; the calling
/// thread takes part. Returns when every piece is done. The first exception a
/// piece throws is rethrown here once all threads have stopped; once one piece
/// failed or an interrupt is pending, pieces not yet begun are skipped, and a
/// pending interrupt is raised here.
void parallel_pieces(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace ormavex
