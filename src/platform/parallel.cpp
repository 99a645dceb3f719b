#include "platform/parallel.h"

#include <pthread.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace ormavex {

namespace detail {

/// What run_beside() shares with the pool: whoever claims the work first (a
/// pool thread, the thread asking for the result, or the last handle dropping
/// it) does it or drops it.
struct BesideState {
    std::function<void()> work;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    std::exception_ptr error;

    /// True for the one caller that may now run or drop the work.
    bool claim() { return !claimed.exchange(true); }

    /// Runs the work claimed (unless `drop`) and tells the waiters.
    void finish(bool drop) {
        if (!drop) {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        }
        work = nullptr;
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        finished_signal.notify_all();
    }

    void wait_finished() {
        std::unique_lock<std::mutex> lock(mutex);
        finished_signal.wait(lock, [&] { return finished; });
    }
};

}  // namespace detail

namespace {

/// Live ScopedSequential objects.
std::atomic<int> g_sequential{0};

/// The threads a loop may have: one per core, the calling thread included.
std::size_t pool_width() { return std::max(1u, std::thread::hardware_concurrency()); }

/// Starts a detached thread running `body`, with the user's signals blocked in
/// it: they are left to the threads that wait in system calls (the main
/// thread). Raises std::system_error when the system refuses the thread.
void start_detached_thread(std::function<void()> body) {
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, stop);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    try {
        std::thread(std::move(body)).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

/// One call of parallel_pieces: its pieces are claimed one at a time by the
/// calling thread and by any pool thread that joins it.
struct Loop {
    std::size_t count = 0;
    std::size_t grain = 1;
    std::size_t pieces = 0;
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    /// Pool threads inside the loop (guarded by the pool's mutex).
    std::size_t helpers = 0;

    /// Runs pieces until none is left to claim, one failed, or an interrupt is
    /// pending.
    void work() {
        for (std::size_t piece = next++; piece < pieces; piece = next++) {
            if (failed.load() || interrupt_pending()) return;
            const std::size_t begin = piece * grain;
            try {
                (*body)(begin, std::min(count, begin + grain));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(error_mutex);
                if (!error) error = std::current_exception();
                failed = true;
                return;
            }
        }
    }
};

/// The one object of type T of this process, made when first asked for and
/// kept to the end of the process, as the threads that use it are. After a
/// fork the child makes one of its own: the parent's threads do not exist there.
template <class T>
class PerProcess {
public:
    static T& get() {
        static const bool registered = [] {
            ::pthread_atfork(nullptr, nullptr, [] { object_ = nullptr; });
            return true;
        }();
        (void)registered;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!object_) object_ = new T();
        return *object_;
    }

private:
    static inline T* object_ = nullptr;
    static inline std::mutex mutex_;
};

/// The process's worker threads and the loops open to them. Threads are added
/// as loops ask for them, up to one less than the cores (the calling thread is
/// the last); a thread the system refuses is simply not there.
class Pool {
public:
    /// The pool of this process (a child after a fork has a pool of its own).
    static Pool& instance() { return PerProcess<Pool>::get(); }

    /// Runs `loop` with as many pool threads as join it before it is done.
    void run(Loop& loop) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            grow(std::min(loop.pieces - 1, max_threads_));
            open_.push_back(&loop);
        }
        work_ready_.notify_all();
        loop.work();
        std::unique_lock<std::mutex> lock(mutex_);
        close(loop);
        loop_done_.wait(lock, [&] { return loop.helpers == 0; });
    }

    /// Offers `beside` to the pool's threads; a thread is added when none is
    /// idle.
    void start(std::shared_ptr<detail::BesideState> beside) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (idle_ == 0) grow(std::min(max_threads_, threads_ + 1));
            beside_.push_back(std::move(beside));
        }
        work_ready_.notify_one();
    }

private:
    friend class PerProcess<Pool>;
    Pool() : max_threads_(pool_width() - 1) {}

    /// Starts threads until there are `wanted`, or until the system refuses one.
    void grow(std::size_t wanted) {
        if (threads_ >= wanted) return;
        try {
            while (threads_ < wanted) {
                start_detached_thread([this] { serve(); });
                ++threads_;
            }
        } catch (const std::system_error&) {
            // No more threads to be had (a process or memory limit): the pool
            // works with those it has.
        }
    }

    /// Takes `loop` out of the open loops once nothing is left to claim.
    void close(Loop& loop) {
        const auto at = std::find(open_.begin(), open_.end(), &loop);
        if (at != open_.end()) open_.erase(at);
    }

    /// A pool thread: takes the oldest work started beside, else joins the
    /// newest open loop (the innermost of nested ones, whose callers wait on
    /// it), until the process ends.
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            ++idle_;
            work_ready_.wait(lock, [&] { return !open_.empty() || !beside_.empty(); });
            --idle_;
            if (!beside_.empty()) {
                const std::shared_ptr<detail::BesideState> beside = std::move(beside_.front());
                beside_.pop_front();
                lock.unlock();
                if (beside->claim()) beside->finish(false);
                lock.lock();
                continue;
            }
            Loop& loop = *open_.back();
            ++loop.helpers;
            lock.unlock();
            loop.work();
            lock.lock();
            close(loop);
            if (--loop.helpers == 0) loop_done_.notify_all();
        }
    }

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable loop_done_;
    std::vector<Loop*> open_;
    /// Work started beside, not yet taken by a pool thread.
    std::deque<std::shared_ptr<detail::BesideState>> beside_;
    std::size_t threads_ = 0;
    /// Pool threads waiting for work.
    std::size_t idle_ = 0;
};

}  // namespace

void parallel_pieces(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t begin, std::size_t end)>& body) {
    if (count == 0) return;
    Loop loop;
    loop.count = count;
    loop.grain = std::max<std::size_t>(1, grain);
    loop.pieces = (count + loop.grain - 1) / loop.grain;
    loop.body = &body;
    if (loop.pieces < 2 || pool_width() < 2) {
        check_interrupt();
        body(0, count);
        return;
    }
    if (running_sequentially()) {
        check_interrupt();
        loop.work();
    } else {
        Pool::instance().run(loop);
    }
    if (loop.error) std::rethrow_exception(loop.error);
    check_interrupt();
}

std::size_t parallel_width() { return running_sequentially() ? 1 : pool_width(); }

ScopedSequential::ScopedSequential() { ++g_sequential; }
ScopedSequential::~ScopedSequential() { --g_sequential; }

bool running_sequentially() { return g_sequential.load() > 0; }

void in_order_overlapping(std::size_t count,
                          const std::function<NextItem(std::size_t item, std::span<const std::size_t> working)>& next,
                          const std::function<void(std::size_t item)>& work,
                          const std::function<void(std::size_t item)>& end) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> working;
    std::size_t item = 0;
    bool stopped = false;
    std::exception_ptr error;
    parallel_pieces(parallel_width(), 1, [&](std::size_t, std::size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        try {
            while (item < count && !stopped && !error && !interrupt_pending()) {
                const NextItem answer = next(item, working);
                if (answer == NextItem::stop) {
                    stopped = true;
                } else if (answer == NextItem::skip) {
                    ++item;
                } else if (answer == NextItem::wait) {
                    if (working.empty()) throw std::logic_error("an item waits while no other works");
                    changed.wait(lock);
                } else {
                    const std::size_t mine = item++;
                    working.push_back(mine);
                    lock.unlock();
                    work(mine);
                    lock.lock();
                    working.erase(std::find(working.begin(), working.end(), mine));
                    end(mine);
                    changed.notify_all();
                }
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            if (!error) error = std::current_exception();
        }
        changed.notify_all();
    });
    if (error) std::rethrow_exception(error);
}

namespace detail {

BesideCall::BesideCall(std::function<void()> work) : state_(std::make_shared<BesideState>()) {
    state_->work = std::move(work);
    if (running_sequentially() || pool_width() < 2) return;  // left to the thread that asks
    Pool::instance().start(state_);
}

BesideCall::~BesideCall() {
    if (state_->claim()) state_->finish(true);
    else state_->wait_finished();
}

void BesideCall::wait() {
    if (state_->claim()) state_->finish(false);
    else state_->wait_finished();
    if (state_->error) std::rethrow_exception(state_->error);
}

}  // namespace detail

namespace {

/// What a long call and its watcher share; the call's thread keeps it alive
/// when the watcher has gone.
struct LongCall {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    /// The watcher gave up on the call (an interrupt).
    bool abandoned = false;
    std::exception_ptr error;
    /// Set when the call is given up on: a library that looks at it stops.
    std::atomic<bool> stop{false};
};

/// Calls given up on that still run (guarded by their own mutexes).
std::atomic<int> g_abandoned_running{0};

/// The stop request of the long call running on this thread.
thread_local const std::atomic<bool>* t_call_stop = nullptr;

/// How often the waiting thread looks at the interrupt flag.
constexpr std::chrono::milliseconds INTERRUPT_POLL{50};

/// How long a thread whose long call has ended waits for the next one.
constexpr std::chrono::milliseconds LONG_CALL_THREAD_IDLE{500};

/// Runs one long call on the calling thread and tells its watcher, after
/// `before_telling` (which sees to what the thread does next).
template <class BeforeTelling>
void serve_long_call(LongCall& call, const BeforeTelling& before_telling) {
    t_call_stop = &call.stop;
    try {
        call.work();
    } catch (...) {
        call.error = std::current_exception();
    }
    // What the work owns goes with it, here: an abandoned call frees its
    // values on its own thread.
    call.work = nullptr;
    t_call_stop = nullptr;
    before_telling();
    bool abandoned = false;
    {
        const std::lock_guard<std::mutex> lock(call.mutex);
        call.finished = true;
        abandoned = call.abandoned;
        if (abandoned) --g_abandoned_running;
        call.finished_signal.notify_all();
    }
    // The process may go on idle (a worker between jobs): what the abandoned
    // call held goes back to the system, not only to the heap.
    if (abandoned) ::malloc_trim(0);
}

/// The threads that run long calls. A thread whose call has ended waits for
/// the next one, so that a call seldom needs a thread of its own: a thread
/// started and ended for each call has the system map, guard and give back a
/// stack each time, and with the pool's threads at work on every core each of
/// those changes of the address space waits for all of them. A call that is
/// given up on keeps its thread until it ends; threads beyond one per core,
/// and threads that wait half a second for nothing, end.
class LongCallThreads {
public:
    /// The threads of this process (a child after a fork starts with none).
    static LongCallThreads& instance() { return PerProcess<LongCallThreads>::get(); }

    /// Has a waiting thread run `call`, or starts one for it; raises
    /// std::system_error when no thread is waiting and the system refuses one.
    void start(std::shared_ptr<LongCall> call) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (idle_ > queued_.size()) {
                queued_.push_back(std::move(call));
                ready_.notify_one();
                return;
            }
        }
        start_detached_thread([this, call = std::move(call)]() mutable { serve(std::move(call)); });
    }

private:
    friend class PerProcess<LongCallThreads>;
    LongCallThreads() : max_idle_(pool_width()) {}

    void serve(std::shared_ptr<LongCall> call) {
        while (call) {
            // The thread is counted as waiting before its caller hears that
            // the call has ended, so that a next call made at once finds it.
            bool waits = false;
            serve_long_call(*call, [&] {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (idle_ >= max_idle_) return;
                ++idle_;
                waits = true;
            });
            call.reset();
            if (!waits) return;
            std::unique_lock<std::mutex> lock(mutex_);
            const bool called = ready_.wait_for(lock, LONG_CALL_THREAD_IDLE, [&] { return !queued_.empty(); });
            --idle_;
            // Between a worker's jobs the threads go, and their stacks with them.
            if (!called) return;
            call = std::move(queued_.front());
            queued_.pop_front();
        }
    }

    const std::size_t max_idle_;
    std::mutex mutex_;
    std::condition_variable ready_;
    /// Calls handed over, each to one of the waiting threads.
    std::deque<std::shared_ptr<LongCall>> queued_;
    /// Threads waiting for a call.
    std::size_t idle_ = 0;
};

}  // namespace

const std::atomic<bool>* long_call_stop_request() { return t_call_stop; }

void run_interruptible(std::function<void()> work) {
    // The call belongs to the run that makes it: an interrupt of that run
    // stops it, whichever thread saw the interrupt first, and also when it
    // came before the call began.
    const RunId run = current_run();
    check_interrupt(run);
    auto call = std::make_shared<LongCall>();
    call->work = std::move(work);
    try {
        LongCallThreads::instance().start(call);
    } catch (const std::system_error&) {
        // No thread to be had: the call runs here, and the interrupt waits
        // for its end.
        std::function<void()> here = std::move(call->work);
        here();
        return;
    }
    std::unique_lock<std::mutex> lock(call->mutex);
    while (!call->finished_signal.wait_for(lock, INTERRUPT_POLL, [&] { return call->finished; })) {
        if (run_interrupted(run)) {
            // The call is asked to stop (a library that looks at the request
            // ends it within moments) and left to end alone: it owns all it
            // touches, and the run ends as any interrupted run does.
            call->stop = true;
            call->abandoned = true;
            ++g_abandoned_running;
            lock.unlock();
            check_interrupt(run);
        }
    }
    if (call->error) std::rethrow_exception(call->error);
}

bool abandoned_call_running() { return g_abandoned_running.load() > 0; }

}  // namespace ormavex
