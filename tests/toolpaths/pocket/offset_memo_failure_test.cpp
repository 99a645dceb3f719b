// The kept offsets of large regions never hand back an offset whose making
// failed: memory running short once does not fail the same request again.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

#include "pocket_regions_test_support.h"
#include "utils/logger.h"

namespace {

/// While set, every allocation of REFUSED_SIZE bytes or more fails, as when
/// memory runs short: the engine's edge tables for a ring of thousands of
/// points are that large, the lists of points around them are not.
std::atomic<bool> refuse_large{false};
constexpr std::size_t REFUSED_SIZE = std::size_t{512} << 10;

void* allocate(std::size_t size) {
    if (refuse_large.load(std::memory_order_relaxed) && size >= REFUSED_SIZE) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The library's temporary buffers come from the non-throwing forms: they take
// the same heap, so every form frees what another allocated.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ormavex::pocket {
namespace {

/// A disc of `points` points about (x, y) in Clipper units.
ClipperPath disc(double x, double y, double r, int points) {
    ClipperPath path;
    for (int k = 0; k < points; ++k) {
        const double t = 2 * std::numbers::pi * k / points;
        path.push_back({static_cast<ClipperLib::cInt>((x + r * std::cos(t)) * CLIPPER_SCALE),
                        static_cast<ClipperLib::cInt>((y + r * std::sin(t)) * CLIPPER_SCALE)});
    }
    return path;
}

}  // namespace

TEST(PocketRegionOffset, AnOffsetWhoseMakingFailedIsMadeAfreshWhenAskedAgain) {
    // Three discs far apart, 24,000 points together: large enough to be kept.
    const ClipperPaths region = {disc(0, 0, 10, 8000), disc(100, 0, 10, 8000), disc(0, 100, 10, 8000)};
    Logger& log = get_logger("tests.offset_memo_failure");
    const ClipperPaths fresh = detail::offset_paths(region, -1.0, &log);
    ASSERT_EQ(fresh.size(), 3u);
    // The first request runs short of memory inside the engine: what it gets
    // (nothing, or the error) is no offset.
    refuse_large = true;
    try {
        const ClipperPaths failed = detail::offset_paths(region, -1.0, nullptr);
        refuse_large = false;
        EXPECT_NE(failed, fresh);
    } catch (const std::bad_alloc&) {
        refuse_large = false;
    }
    // The same request once memory is back is the offset itself.
    EXPECT_EQ(detail::offset_paths(region, -1.0, nullptr), fresh);
    EXPECT_EQ(detail::offset_paths(region, -1.0, nullptr), fresh);
}

}  // namespace ormavex::pocket
