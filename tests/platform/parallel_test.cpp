#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "platform/interrupt.h"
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

/// The number of threads of this process.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(ParallelPieces, LoopsStartedInsidePiecesShareThePool) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t before = thread_count();
    std::atomic<std::size_t> most{0};
    std::atomic<std::size_t> inner_pieces{0};
    parallel_pieces(4 * cores, 1, [&](std::size_t, std::size_t) {
        parallel_pieces(4 * cores, 1, [&](std::size_t, std::size_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            const std::size_t now = thread_count();
            for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            ++inner_pieces;
        });
    });
    EXPECT_EQ(inner_pieces.load(), 16 * cores * cores);
    // At most one thread a core, the calling one included, however deep the
    // loops nest.
    EXPECT_LE(most.load(), std::max(before, std::size_t{1}) + cores - 1);
}

TEST(ParallelPieces, AnInterruptSkipsThePiecesNotBegunAndIsRaised) {
    install_interrupt_handler();
    start_next_run();
    constexpr std::size_t PIECES = 4000;
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(parallel_pieces(PIECES, 1,
                                 [&](std::size_t begin, std::size_t) {
                                     // The signal goes to the process, as Ctrl+C does.
                                     if (begin == 20) ::kill(::getpid(), SIGINT);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     ++done;
                                 }),
                 KeyboardInterrupt);
    EXPECT_LT(done.load(), PIECES / 10) << "pieces kept being started after the interrupt";
    // Raised once, it stays for every other look until the run ends.
    EXPECT_TRUE(interrupt_pending());
    EXPECT_TRUE(start_next_run());
    EXPECT_FALSE(interrupt_pending());
}

TEST(RunInterruptible, GivesTheCallsResultOrItsError) {
    start_next_run();
    const std::vector<int> input{3, 1, 2};
    EXPECT_EQ(call_interruptible([input] {
                  std::vector<int> sorted = input;
                  std::sort(sorted.begin(), sorted.end());
                  return sorted;
              }),
              (std::vector<int>{1, 2, 3}));
    try {
        run_interruptible([] { throw ValueError("bad ring"); });
        FAIL() << "the call's error was lost";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "bad ring");
    }
}

TEST(RunInterruptible, ACallRunsOnAThreadKeptFromAnEarlierCall) {
    // Starting and ending a thread for every call costs the system a stack
    // each time: calls one after another share a thread, away from the caller.
    start_next_run();
    static thread_local int calls_here = 0;
    const auto count = [] { return ++calls_here; };
    const int before = calls_here;
    call_interruptible(count);
    EXPECT_GE(call_interruptible(count), 2);
    EXPECT_EQ(calls_here, before);
    // Many calls at once each get a thread, and all of them end.
    std::atomic<int> done{0};
    parallel_pieces(64, 1, [&](std::size_t, std::size_t) {
        if (call_interruptible(count) > 0) ++done;
    });
    EXPECT_EQ(done.load(), 64);
}

/// A long call that holds until the test lets it go (or a minute passes, as a
/// guard against a hang), or until it is asked to stop when `stoppable`: a wait
/// for it can only end early through the interrupt.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
};

std::function<void()> gated_call(const std::shared_ptr<Gate>& gate, bool stoppable) {
    return [gate, stoppable] {
        gate->started = true;
        const std::atomic<bool>* stop = long_call_stop_request();
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!gate->open.load() && std::chrono::steady_clock::now() < until) {
            if (stoppable && stop && stop->load()) {
                gate->stopped = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gate->finished = true;
    };
}

/// Waits up to five seconds for `done`.
template <class Done>
bool within_seconds(const Done& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

/// A thread that sends the process an interrupt, as Ctrl+C does, once the
/// gated call has started.
std::thread interrupt_once_started(const std::shared_ptr<Gate>& gate) {
    return std::thread([gate] {
        while (!gate->started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(::getpid(), SIGINT);
    });
}

TEST(RunInterruptible, AnInterruptEndsTheWaitWhileTheCallStillRuns) {
    install_interrupt_handler();
    for (const bool stoppable : {false, true}) {
        SCOPED_TRACE(stoppable ? "a call that looks at its stop request" : "a call that cannot be stopped");
        start_next_run();
        auto gate = std::make_shared<Gate>();
        std::thread signaller = interrupt_once_started(gate);
        EXPECT_THROW(run_interruptible(gated_call(gate, stoppable)), KeyboardInterrupt);
        signaller.join();
        EXPECT_FALSE(gate->finished.load()) << "the wait lasted to the end of the call";
        EXPECT_TRUE(interrupt_pending()) << "the interrupt was taken away from the other looks";
        if (stoppable) {
            // Asked to stop, the call ends at once and is no longer counted.
            EXPECT_TRUE(within_seconds([&] { return !abandoned_call_running(); }));
            EXPECT_TRUE(gate->stopped.load());
        } else {
            EXPECT_TRUE(abandoned_call_running());
            // The abandoned call ends on its own once let go, and is no longer
            // counted.
            gate->open = true;
            EXPECT_TRUE(within_seconds([&] { return !abandoned_call_running(); }));
            EXPECT_TRUE(gate->finished.load());
        }
    }
    start_next_run();
}

TEST(RunInterruptible, ACallBegunAfterAnotherThreadSawTheInterruptEndsToo) {
    // Two pieces side by side, each making one long call: the first call's
    // wait sees the interrupt and raises it; the second piece starts its call
    // only afterwards. Both waits end, and with them the loop.
    install_interrupt_handler();
    start_next_run();
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    std::atomic<bool> first_raised{false};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(parallel_pieces(2, 1,
                                 [&](std::size_t begin, std::size_t) {
                                     if (begin == 0) {
                                         std::thread signaller = interrupt_once_started(first);
                                         try {
                                             run_interruptible(gated_call(first, false));
                                         } catch (const KeyboardInterrupt&) {
                                             first_raised = true;
                                             signaller.join();
                                             throw;
                                         }
                                         signaller.join();
                                         return;
                                     }
                                     while (!first_raised.load())
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     run_interruptible(gated_call(second, false));
                                 }),
                 KeyboardInterrupt);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(waited, 5.0) << "a call made after the interrupt was seen ran to its end";
    EXPECT_FALSE(second->finished.load());
    first->open = true;
    second->open = true;
    EXPECT_TRUE(within_seconds([&] { return !abandoned_call_running(); }));
    start_next_run();
}

TEST(RunInterruptible, AnInterruptOfAnEndedRunStillStopsItsCallsButNotTheNextRun) {
    // The worker between jobs: a call of the interrupted job runs on after the
    // job ended; it still sees its stop request, and the next job runs freely.
    install_interrupt_handler();
    start_next_run();
    auto gate = std::make_shared<Gate>();
    std::thread signaller = interrupt_once_started(gate);
    EXPECT_THROW(run_interruptible(gated_call(gate, false)), KeyboardInterrupt);
    signaller.join();
    const RunId ended = current_run();
    EXPECT_TRUE(start_next_run());
    EXPECT_TRUE(run_interrupted(ended));
    EXPECT_FALSE(interrupt_pending());
    EXPECT_NO_THROW(check_interrupt());
    EXPECT_EQ(call_interruptible([] { return 7; }), 7);
    gate->open = true;
    EXPECT_TRUE(within_seconds([&] { return !abandoned_call_running(); }));
}

TEST(ComputeAhead, KeepsEachItemsTextValueAndErrorInItemOrder) {
    const auto items = compute_ahead<std::size_t>(
        200, 3, [](std::size_t i) { return i % 7 != 3; },
        [](std::size_t i, std::size_t& value, std::ostream& out) {
            out << "item " << i << "\n";
            value = i * i;
            if (i % 50 == 11) throw ValueError("item " + std::to_string(i) + " failed");
        });
    ASSERT_EQ(items.size(), 200u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].done, i % 7 != 3);
        if (!items[i].done) continue;
        EXPECT_EQ(items[i].printed, "item " + std::to_string(i) + "\n");
        EXPECT_EQ(items[i].value, i * i);  // the value as far as it got
        EXPECT_EQ(items[i].error != nullptr, i % 50 == 11);
    }
    EXPECT_EQ(first_failure(items), 11u);
    try {
        rethrow_first_failure(items);
        FAIL() << "no error raised";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "item 11 failed");
    }
}

TEST(ComputeAhead, AnInterruptInsideAnItemEndsTheWholeComputation) {
    std::atomic<std::size_t> started{0};
    EXPECT_THROW(compute_ahead<int>(
                     1000, 1, [](std::size_t) { return true; },
                     [&](std::size_t i, int&, std::ostream&) {
                         ++started;
                         if (i == 5) throw KeyboardInterrupt{};
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }),
                 KeyboardInterrupt);
    EXPECT_LT(started.load(), 200u);
}

/// Runs `work` in a child process of the user `nobody`, allowed `threads`
/// threads at the most, and returns its exit status (-1: killed by a signal).
template <class Work>
int run_with_thread_limit(rlim_t threads, const Work& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The limit counts every thread of the user; root is exempt from it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
        const rlimit limit{threads, threads};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(121);
        ::_exit(work());
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ComputeAhead, WorksWithAsFewThreadsAsTheSystemGrants) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator keeps its locks across fork: a child
    // forked while a pool thread allocates waits on that lock for ever.
    GTEST_SKIP() << "a child forked beside running threads cannot allocate under the address sanitizer";
#endif
    // Threads started before the fork exist only in the parent: the child
    // starts its own, as far as the limit lets it.
    parallel_pieces(64, 1, [](std::size_t, std::size_t) {});
    for (const rlim_t limit : {rlim_t{1}, rlim_t{3}}) {
        SCOPED_TRACE(limit);
        const int status = run_with_thread_limit(limit, [] {
            const auto items = compute_ahead<std::size_t>(
                64, 1, [](std::size_t) { return true; },
                [](std::size_t i, std::size_t& value, std::ostream& out) {
                    std::atomic<std::size_t> sum{0};
                    parallel_pieces(100, 1, [&](std::size_t b, std::size_t) { sum += b; });
                    value = sum.load() + i;
                    out << i;
                });
            for (std::size_t i = 0; i < items.size(); ++i)
                if (!items[i].done || items[i].value != 4950 + i || items[i].printed != std::to_string(i)) return 1;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(RunBeside, GivesTheWorksResultOrItsErrorToEveryThreadThatAsks) {
    const Beside<std::string> text = run_beside([] { return std::string(1000, 'x'); });
    const Beside<int> failing = run_beside([]() -> int { throw ValueError("no result"); });
    EXPECT_TRUE(text.valid());
    EXPECT_FALSE(Beside<int>().valid());
    std::atomic<std::size_t> right{0}, errors{0};
    parallel_pieces(16, 1, [&](std::size_t, std::size_t) {
        if (text.get() == std::string(1000, 'x')) ++right;
        try {
            failing.get();
        } catch (const ValueError& e) {
            if (std::string(e.what()).find("no result") != std::string::npos) ++errors;
        }
    });
    EXPECT_EQ(right.load(), 16u);
    EXPECT_EQ(errors.load(), 16u);
}

TEST(RunBeside, AWaitNeedsNoFreeThreadOfThePool) {
    // Every thread of the pool works on a piece that waits for work it started
    // beside: no pool thread is free to take that work, so each waiter does
    // its own.
    const std::size_t width = parallel_width();
    std::atomic<std::size_t> arrived{0}, results{0};
    parallel_pieces(width, 1, [&](std::size_t piece, std::size_t) {
        ++arrived;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (arrived.load() < width && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        const Beside<std::size_t> beside = run_beside([piece] { return piece * 3; });
        if (beside.get() == piece * 3) ++results;
    });
    EXPECT_EQ(results.load(), width);
}

TEST(RunBeside, WorkDroppedUnaskedEitherEndsOrNeverBegins) {
    for (int run = 0; run < 200; ++run) {
        auto state = std::make_shared<std::atomic<int>>(0);  // 1 begun, 2 ended
        {
            const Beside<int> dropped = run_beside([state] {
                *state = 1;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                *state = 2;
                return 0;
            });
        }
        const int seen = state->load();
        EXPECT_TRUE(seen == 0 || seen == 2) << "run " << run;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(state->load(), seen) << "run " << run << ": work begun after its handle went";
    }
}

TEST(ScopedSequential, RunsAllWorkOneByOneOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    const ScopedSequential one_by_one;
    EXPECT_TRUE(running_sequentially());
    EXPECT_EQ(parallel_width(), 1u);
    std::vector<std::size_t> begins;
    bool elsewhere = false;
    parallel_pieces(100, 7, [&](std::size_t begin, std::size_t end) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        EXPECT_EQ(end, std::min<std::size_t>(100, begin + 7));  // the pieces of the loop on all cores
        begins.push_back(begin);
    });
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(begins.size(), 15u);
    for (std::size_t k = 0; k < begins.size(); ++k) EXPECT_EQ(begins[k], 7 * k);
    const Beside<std::thread::id> beside = run_beside([] { return std::this_thread::get_id(); });
    EXPECT_EQ(beside.get(), caller);
}

/// Items over a row of cells: item i reads the cells [i % 37, i % 37 + span)
/// when it begins and, once its work is done, writes there what its work made
/// of them. Items whose cells meet may not work at once; the others may.
std::vector<long long> cells_after_items(std::size_t items, std::size_t* most_at_once) {
    constexpr std::size_t CELLS = 50;
    std::vector<long long> cells(CELLS, 1);
    const auto first_cell = [](std::size_t i) { return i % 37; };
    const auto span = [](std::size_t i) { return 1 + i % 5; };
    const auto meets = [&](std::size_t a, std::size_t b) {
        return first_cell(a) < first_cell(b) + span(b) && first_cell(b) < first_cell(a) + span(a);
    };
    std::vector<std::vector<long long>> read(items), made(items);
    std::atomic<std::size_t> at_once{0}, most{0};
    in_order_overlapping(
        items,
        [&](std::size_t i, std::span<const std::size_t> working) {
            if (i % 11 == 10) return NextItem::skip;
            for (const std::size_t w : working)
                if (meets(w, i)) return NextItem::wait;
            read[i].assign(cells.begin() + static_cast<std::ptrdiff_t>(first_cell(i)),
                           cells.begin() + static_cast<std::ptrdiff_t>(first_cell(i) + span(i)));
            return NextItem::begin;
        },
        [&](std::size_t i) {
            const std::size_t now = ++at_once;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            long long sum = 0;
            for (const long long v : read[i]) sum += v;
            for (std::size_t k = 0; k < read[i].size(); ++k)
                made[i].push_back((sum * 31 + static_cast<long long>(i * k)) % 1000003);
            --at_once;
            for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
        },
        [&](std::size_t i) {
            for (std::size_t k = 0; k < made[i].size(); ++k) cells[first_cell(i) + k] = made[i][k];
        });
    *most_at_once = most.load();
    return cells;
}

TEST(InOrderOverlapping, ItemsThatShareStateFindItAsTakingThemOneByOne) {
    std::size_t one_by_one_at_once = 0, at_once = 0;
    std::vector<long long> expected;
    {
        const ScopedSequential one_by_one;
        expected = cells_after_items(400, &one_by_one_at_once);
    }
    EXPECT_EQ(one_by_one_at_once, 1u);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(cells_after_items(400, &at_once), expected) << "run " << run;
        // Items whose cells do not meet did work side by side.
        if (parallel_width() > 2) {
            EXPECT_GT(at_once, 1u);
        }
    }
}

TEST(InOrderOverlapping, AFailureStopsTheItemsAfterItAndIsRaised) {
    // From an item's work: raised once the others have stopped.
    try {
        in_order_overlapping(
            1000, [&](std::size_t, std::span<const std::size_t>) { return NextItem::begin; },
            [&](std::size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (i == 30) throw ValueError("item 30");
            },
            [](std::size_t) {});
        FAIL() << "no error raised";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("item 30"), std::string::npos);
    }
    // From an item's end, under the loop's lock: no item begins after it.
    std::size_t begun = 0, begun_before_failure = 0;
    try {
        in_order_overlapping(
            1000,
            [&](std::size_t, std::span<const std::size_t>) {
                ++begun;
                return NextItem::begin;
            },
            [](std::size_t) { std::this_thread::sleep_for(std::chrono::microseconds(100)); },
            [&](std::size_t i) {
                if (i != 30) return;
                begun_before_failure = begun;
                throw ValueError("end of item 30");
            });
        FAIL() << "no error raised";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("end of item 30"), std::string::npos);
    }
    EXPECT_GE(begun_before_failure, 31u);
    EXPECT_EQ(begun, begun_before_failure);
    // An item answered with stop: none from it on begins.
    std::atomic<std::size_t> worked{0};
    in_order_overlapping(
        1000,
        [&](std::size_t i, std::span<const std::size_t>) { return i == 500 ? NextItem::stop : NextItem::begin; },
        [&](std::size_t) { ++worked; }, [](std::size_t) {});
    EXPECT_EQ(worked.load(), 500u);
}

TEST(InOrderOverlapping, AnInterruptStopsTheItemsNotBegunAndIsRaised) {
    install_interrupt_handler();
    start_next_run();
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(in_order_overlapping(
                     4000, [](std::size_t, std::span<const std::size_t>) { return NextItem::begin; },
                     [&](std::size_t i) {
                         if (i == 20) ::kill(::getpid(), SIGINT);
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         ++done;
                     },
                     [](std::size_t) {}),
                 KeyboardInterrupt);
    EXPECT_LT(done.load(), 400u) << "items kept being begun after the interrupt";
    // Raised once, it stays for every other look until the run ends.
    EXPECT_TRUE(interrupt_pending());
    EXPECT_TRUE(start_next_run());
    EXPECT_FALSE(interrupt_pending());
}

TEST(RunBeside, WorksWithAsFewThreadsAsTheSystemGrants) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a child forked beside running threads cannot allocate under the address sanitizer";
#endif
    for (const rlim_t limit : {rlim_t{1}, rlim_t{3}}) {
        SCOPED_TRACE(limit);
        const int status = run_with_thread_limit(limit, [] {
            std::atomic<std::size_t> right{0};
            parallel_pieces(8, 1, [&](std::size_t piece, std::size_t) {
                const Beside<std::size_t> beside = run_beside([piece] { return piece + 1; });
                if (beside.get() == piece + 1) ++right;
            });
            return right.load() == 8 ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
}  // namespace ormavex
