#include "platform/progress_bar.h"

#include <gtest/gtest.h>

#include "../support/std_capture.h"

namespace ormavex {
namespace {

TEST(ConsoleProgressBar, StaysOutOfCapturedStreams) {
    // A worker job or a test swaps the stream buffers: the bar must not end up
    // in the job's log events.
    StdCapture cap;
    {
        ConsoleProgressBar bar("切片进度", 3);
        for (int i = 0; i < 3; ++i) bar.advance();
        EXPECT_EQ(bar.done(), 3u);
    }
    EXPECT_EQ(cap.err.str(), "");
    EXPECT_EQ(cap.out.str(), "");
}

}  // namespace
}  // namespace ormavex
