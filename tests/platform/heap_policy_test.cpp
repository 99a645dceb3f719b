// The heap policy is process-wide and one-way, so each case runs in a child
// process of its own.
#include "platform/heap_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace ormavex {
namespace {

constexpr std::size_t BLOCK = 8 * 1024 * 1024;

// The sanitizers bring allocators of their own, on which the policy has no
// hold (their mallopt does nothing) and the system allocator's figures say
// nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_OWN_ALLOCATOR() GTEST_SKIP() << "the sanitizer's allocator is not the system's"
#else
#define SKIP_UNDER_OWN_ALLOCATOR() (void)0
#endif

// Blocks mapped on their own, and the bytes the main heap holds from the system.
std::size_t mapped_blocks() { return mallinfo2().hblks; }
std::size_t main_heap_bytes() { return mallinfo2().arena; }

// Allocates, touches and frees one large block; exits 0 when it came from the
// heap and the heap kept the memory after it was freed, 1 when it was mapped on
// its own, 3 when it came from the heap and went back to the system.
[[noreturn]] void exit_whether_block_reused() {
    const std::size_t mapped_before = mapped_blocks();
    char* block = static_cast<char*>(std::malloc(BLOCK));
    if (block == nullptr) std::_Exit(2);
    std::memset(block, 1, BLOCK);
    const bool from_heap = mapped_blocks() == mapped_before;
    const std::size_t held = main_heap_bytes();
    std::free(block);
    const bool kept = main_heap_bytes() + BLOCK / 2 > held;
    std::_Exit(!from_heap ? 1 : kept ? 0 : 3);
}

TEST(HeapPolicyTest, OneShotRunKeepsFreedLargeBlocksInTheHeap) {
    SKIP_UNDER_OWN_ALLOCATOR();
    EXPECT_EXIT(
        {
            keep_freed_blocks_for_this_run();
            exit_whether_block_reused();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HeapPolicyTest, DefaultHeapMapsAndReturnsLargeBlocks) {
    SKIP_UNDER_OWN_ALLOCATOR();
    // What the one-shot policy changes: by default the same block is mapped on
    // its own and given back.
    EXPECT_EXIT(exit_whether_block_reused(), ::testing::ExitedWithCode(1), "");
}

TEST(HeapPolicyTest, WorkerKeepsItsHeapsSmallWhateverAJobAsks) {
    SKIP_UNDER_OWN_ALLOCATOR();
    EXPECT_EXIT(
        {
            keep_heaps_small_between_jobs();
            keep_freed_blocks_for_this_run();
            exit_whether_block_reused();
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace ormavex
