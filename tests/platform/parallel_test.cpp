#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstddef>
#include <vector>

#include "utils/errors.h"

namespace ormavex {
namespace {

TEST(ParallelPieces, EveryIndexIsVisitedOnceInPiecesOfTheGrain) {
    struct Case {
        std::size_t count, grain;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {7, 1}, {100, 7}, {100, 100}, {100, 1000}, {100000, 64}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << ", grain " << c.grain);
        std::vector<std::atomic<int>> visits(c.count);
        std::atomic<std::size_t> short_pieces{0};
        const std::size_t grain = c.grain == 0 ? 1 : c.grain;
        parallel_pieces(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
            ASSERT_LT(begin, end);
            ASSERT_LE(end, c.count);
            EXPECT_EQ(begin % grain, 0u);
            if (end - begin != grain) {
                ++short_pieces;
                EXPECT_EQ(end, c.count);  // only the last piece may be shorter
            }
            for (std::size_t k = begin; k < end; ++k) ++visits[k];
        });
        std::size_t wrong = 0;
        for (const auto& v : visits) wrong += v.load() == 1 ? 0 : 1;
        EXPECT_EQ(wrong, 0u);
        EXPECT_LE(short_pieces.load(), 1u);
    }
}

TEST(ParallelPieces, AFailingPieceRaisesItsErrorAfterTheOthersStopped) {
    std::atomic<int> running{0};
    try {
        parallel_pieces(1000, 1, [&](std::size_t begin, std::size_t) {
            ++running;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            --running;
            if (begin == 17) throw ValueError("piece 17 failed");
        });
        FAIL() << "no error raised";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "piece 17 failed");
    }
    // Every thread has finished its piece when the call returns.
    EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace ormavex
