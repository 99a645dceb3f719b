#pragma once
// Work split over the processor's cores for loops whose pieces are independent:
// each piece writes only its own part of the result, so the result is the same
// whatever the number of threads.
//
// All such work goes through one pool of threads, started as it is first
// needed and kept for the process. A loop started from inside a piece shares
// that pool (the thread that starts it works on it too), so loops nest without
// multiplying threads; where the system grants fewer threads than cores, or
// none at all, the threads that could be started (or the calling thread alone)
// do the work. Work started beside the calling thread (run_beside()) goes to
// the same pool, and ScopedSequential runs all of it one by one.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/interrupt.h"

namespace ormavex {

/// Runs `body(begin, end)` over consecutive pieces of [0, count), each at least
/// `grain` long (the last may be shorter), on up to all cores; the calling
/// thread takes part. Returns when every piece is done. The first exception a
/// piece throws is rethrown here once all threads have stopped; once one piece
/// failed or an interrupt is pending, pieces not yet begun are skipped, and a
/// pending interrupt is raised here.
void parallel_pieces(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t begin, std::size_t end)>& body);

/// How many threads work on a loop of parallel_pieces(): the pool's threads
/// and the calling thread (1 where the system has one core, or while
/// ScopedSequential is alive). Work that keeps its own workers sizes them by
/// this.
std::size_t parallel_width();

/// While alive, all work of the process that would go through the pool runs
/// one by one on the thread that starts it: parallel_pieces() takes its pieces
/// in order, in_order_overlapping() has one worker, and run_beside() leaves
/// its work to the thread that asks for the result. For tests that compare the
/// same code run one by one and on all cores.
class ScopedSequential {
public:
    ScopedSequential();
    ~ScopedSequential();
    ScopedSequential(const ScopedSequential&) = delete;
    ScopedSequential& operator=(const ScopedSequential&) = delete;
};

/// Whether a ScopedSequential is alive.
bool running_sequentially();

/// What in_order_overlapping() does with the next item. Any answer but
/// `begin` must leave everything as it was: the item may be asked again.
enum class NextItem {
    skip,   ///< It needs no work (or what it had to do in order is done): on to the next.
    wait,   ///< It must wait until an item now working ends; it is then asked again.
    begin,  ///< Its start is done (by the answer itself): its work may run.
    stop,   ///< No further item begins.
};

/// Items of [0, count) that must begin in order but whose work may overlap:
/// `next(i, working)` is asked for item i, in order, under the loop's lock,
/// with the items whose work runs at that moment; `work(i)` of an item that
/// began runs without the lock, beside other items' work, and `end(i)` runs
/// under the lock once it is done. Up to parallel_width() threads take part,
/// the calling thread among them. The first exception from any of the three
/// stops the loop (no further item begins) and is raised here once every
/// thread has stopped; a pending interrupt stops it too and is raised here.
void in_order_overlapping(std::size_t count,
                          const std::function<NextItem(std::size_t item, std::span<const std::size_t> working)>& next,
                          const std::function<void(std::size_t item)>& work,
                          const std::function<void(std::size_t item)>& end);

namespace detail {

struct BesideState;

/// One piece of work started on the pool by run_beside(). The last handle to
/// go drops the work if no thread has begun it, or waits for its end.
class BesideCall {
public:
    explicit BesideCall(std::function<void()> work);
    ~BesideCall();
    BesideCall(const BesideCall&) = delete;
    BesideCall& operator=(const BesideCall&) = delete;
    /// Runs the work here if no pool thread has begun it, else waits for its
    /// end; raises the work's error.
    void wait();

private:
    std::shared_ptr<BesideState> state_;
};

}  // namespace detail

/// A result that run_beside() computes while the calling thread goes on. Any
/// number of threads may ask for it.
template <class T>
class Beside {
public:
    /// A handle that holds no work.
    Beside() = default;
    /// Starts `work` on the pool (see run_beside()).
    template <class Work>
    explicit Beside(Work work) : result_(std::make_shared<std::optional<T>>()) {
        call_ = std::make_shared<detail::BesideCall>(
            [result = result_, work = std::move(work)]() mutable { result->emplace(work()); });
    }
    /// False for a handle that holds no work.
    bool valid() const { return call_ != nullptr; }
    /// The result, once the work has ended (done here if no pool thread has
    /// begun it); raises the work's error.
    const T& get() const {
        call_->wait();
        return **result_;
    }

private:
    std::shared_ptr<std::optional<T>> result_;
    std::shared_ptr<detail::BesideCall> call_;
};

/// Starts `work()` on a thread of the pool and returns at once; its result is
/// asked for later. Where every pool thread is busy (or there is none, or
/// ScopedSequential is alive) the thread that asks for the result does the
/// work itself, so a wait never depends on a free thread. `work` must own what
/// it touches or outlive the handle, and must not print.
template <class Work>
Beside<std::invoke_result_t<Work&>> run_beside(Work work) {
    return Beside<std::invoke_result_t<Work&>>(std::move(work));
}

/// Runs `work` on a thread of its own while the calling thread waits for it,
/// looking at the interrupt flag every 50 ms: for one long library call that
/// cannot look at the flag itself. An interrupt of the run that made the call
/// (also one that came before it, and whichever thread saw it first) raises
/// KeyboardInterrupt at once; the work is then asked to stop
/// (long_call_stop_request()) and left to end alone (never joined), so `work`
/// must own every value it touches (captured by value or shared) and must not
/// print. The work's own exception is raised here. Where no thread can be
/// started, the work runs on the calling thread.
void run_interruptible(std::function<void()> work);

/// On the thread of a run_interruptible() call: the flag that is set when the
/// call is given up on, for a library that can be asked to stop at points of
/// its own choosing (null on any other thread).
const std::atomic<bool>* long_call_stop_request();

/// Whether a call that run_interruptible() gave up on is still running: the
/// process must then end without tearing down the libraries' static objects
/// under it.
bool abandoned_call_running();

/// Points or vertices (of all inputs together) from which one library call may
/// last seconds and is worth run_interruptible(); below, the thread hand-over
/// costs more than it saves.
constexpr std::size_t LONG_CALL_MIN_POINTS = 10000;

/// run_interruptible() for a call with a result: `call()` returns it.
template <class Call>
auto call_interruptible(Call call) -> decltype(call()) {
    using Result = decltype(call());
    auto result = std::make_shared<std::optional<Result>>();
    run_interruptible([result, call = std::move(call)]() mutable { result->emplace(call()); });
    return std::move(**result);
}

/// One item computed ahead of the loop that uses it: its result, the text it
/// printed, and the error that ended it.
template <class T>
struct AheadItem {
    /// False for an item left to the loop (not wanted, or skipped).
    bool done = false;
    /// The result, as far as it got before an error.
    T value{};
    std::string printed;
    std::exception_ptr error;
};

/// Computes the wanted items of [0, count) on all cores, `grain` items to a
/// piece, for a loop that then takes them in order and prints and fails
/// exactly where doing them one by one would: `compute(i, value, out)` fills
/// item `i`'s value and prints to `out`, whose text is kept with the item, as
/// is the error it raises (the items after it are still computed).
/// `wanted(i)` is asked just before item `i` would start, from any thread: an
/// item it declines is left to the loop. An interrupt stops the work and is
/// raised here.
template <class T, class Wanted, class Compute>
std::vector<AheadItem<T>> compute_ahead(std::size_t count, std::size_t grain, const Wanted& wanted,
                                        const Compute& compute) {
    std::vector<AheadItem<T>> items(count);
    std::atomic<bool> interrupted{false};
    parallel_pieces(count, grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (interrupted.load() || interrupt_pending()) return;
            if (!wanted(i)) continue;
            AheadItem<T>& item = items[i];
            std::ostringstream printed;
            try {
                compute(i, item.value, static_cast<std::ostream&>(printed));
            } catch (const KeyboardInterrupt&) {
                // The interrupt ends the whole run, not this item alone.
                interrupted = true;
                return;
            } catch (...) {
                item.error = std::current_exception();
            }
            item.printed = std::move(printed).str();
            item.done = true;
        }
    });
    if (interrupted.load()) throw KeyboardInterrupt{};
    return items;
}

/// The index of the first item that failed, or `items.size()`.
template <class T>
std::size_t first_failure(const std::vector<AheadItem<T>>& items) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].error) return i;
    return items.size();
}

/// Raises the error of the first item that failed, if any.
template <class T>
void rethrow_first_failure(const std::vector<AheadItem<T>>& items) {
    if (const std::size_t at = first_failure(items); at < items.size()) std::rethrow_exception(items[at].error);
}

}  // namespace ormavex
