// The heap policy is process-wide and one-way, so each case runs in a child
// process of its own.
#include "platform/heap_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// A fresh anonymous mapping of `pages` pages, none of them touched yet.
struct FreshPages {
    explicit FreshPages(std::size_t pages)
        : page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), bytes(pages * page) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~FreshPages() {
        if (data != nullptr) ::munmap(data, bytes);
    }
    FreshPages(const FreshPages&) = delete;
    FreshPages& operator=(const FreshPages&) = delete;
    /// Whether each page is in memory.
    std::vector<bool> resident() const {
        std::vector<unsigned char> in(bytes / page, 0);
        if (::mincore(data, bytes, in.data()) != 0) return {};
        std::vector<bool> out;
        for (const unsigned char c : in) out.push_back((c & 1) != 0);
        return out;
    }
    std::size_t page, bytes;
    char* data = nullptr;
};

// Whether this system maps pages for writing on request at all.
bool system_maps_on_request() {
    FreshPages probe(1);
    return probe.data != nullptr && ::madvise(probe.data, probe.page, 23 /* MADV_POPULATE_WRITE */) == 0;
}

TEST(HeapPolicyTest, LargeBlockIsMappedOnlyOnItsWholePages) {
    if (!system_maps_on_request()) GTEST_SKIP() << "the system does not map pages on request";
    FreshPages block(2048);
    ASSERT_NE(block.data, nullptr);
    // A block that starts and ends inside a page: those two pages hold bytes
    // outside it, and are left to fault in when written.
    map_pages_for_writing(block.data + 100, block.bytes - 200);
    const std::vector<bool> resident = block.resident();
    ASSERT_EQ(resident.size(), 2048u);
    EXPECT_FALSE(resident.front());
    EXPECT_FALSE(resident.back());
    std::size_t mapped = 0;
    for (std::size_t k = 1; k + 1 < resident.size(); ++k) mapped += resident[k] ? 1 : 0;
    EXPECT_EQ(mapped, resident.size() - 2);
}

TEST(HeapPolicyTest, SmallBlockIsLeftToFaultIn) {
    FreshPages block(256);
    ASSERT_NE(block.data, nullptr);
    map_pages_for_writing(block.data, block.bytes);
    const std::vector<bool> resident = block.resident();
    ASSERT_EQ(resident.size(), 256u);
    for (std::size_t k = 0; k < resident.size(); ++k) EXPECT_FALSE(resident[k]) << "page " << k;
}

TEST(HeapPolicyTest, MappingPagesKeepsWhatTheBlockHolds) {
    // Pages already written, in a block taken from the allocator, with bytes
    // on both sides of the part asked for.
    std::vector<unsigned char> bytes(12 * 1024 * 1024 + 333);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>((k * 2654435761u) >> 13);
    const std::vector<unsigned char> before = bytes;
    map_pages_for_writing(bytes.data() + 7, bytes.size() - 19);
    EXPECT_TRUE(bytes == before);
    map_pages_for_writing(nullptr, bytes.size());
}

}  // namespace
}  // namespace ormavex
