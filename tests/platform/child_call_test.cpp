// A long call made in a child process: its bytes or its error come back, and
// an interrupt ends the child at once, whatever the call was doing.
#include "platform/child_call.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "platform/interrupt.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

// Under the address and thread sanitizers, whose allocators do not survive a
// fork among threads, no child is made: the caller makes the call itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool CHILDREN_ARE_MADE = false;
#else
constexpr bool CHILDREN_ARE_MADE = true;
#endif

TEST(CallInChildProcess, ASanitizerBuildMakesNoChildAndLeavesTheCallToTheCaller) {
    if (CHILDREN_ARE_MADE) GTEST_SKIP() << "this build makes children";
    start_next_run();
    bool ran_here = false;
    EXPECT_FALSE(call_in_child_process([&ran_here] {
                     ran_here = true;
                     return std::string("x");
                 }).has_value());
    EXPECT_FALSE(ran_here);
}

TEST(CallInChildProcess, GivesBackTheBytesOrTheErrorOfTheCall) {
    if (!CHILDREN_ARE_MADE) GTEST_SKIP() << "a sanitizer build makes no child processes";
    start_next_run();
    // Bytes of every value, more than a pipe holds at once.
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
    const auto reply = call_in_child_process([&big] { return big; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->error_kind, "");
    EXPECT_EQ(reply->bytes, big);

    struct Case {
        std::function<std::string()> work;
        std::string kind, message;
    };
    const Case cases[] = {
        {[]() -> std::string { throw ValueError("bad ring"); }, "ValueError", "bad ring"},
        {[]() -> std::string { throw RuntimeError("GEOS failed"); }, "RuntimeError", "GEOS failed"},
        {[]() -> std::string { throw std::bad_alloc(); }, "MemoryError", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto failed = call_in_child_process(c.work);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->error_kind, c.kind);
        EXPECT_EQ(failed->bytes, c.message);
    }
}

TEST(CallInChildProcess, TheCallRunsOnTheChildsCopyOfTheMemory) {
    if (!CHILDREN_ARE_MADE) GTEST_SKIP() << "a sanitizer build makes no child processes";
    start_next_run();
    int value = 1;
    const auto reply = call_in_child_process([&value] {
        value = 2;
        return std::to_string(::getpid());
    });
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->bytes, std::to_string(::getpid()));
    EXPECT_EQ(value, 1);
}

TEST(CallInChildProcess, AnInterruptEndsTheChildAtOnce) {
    if (!CHILDREN_ARE_MADE) GTEST_SKIP() << "a sanitizer build makes no child processes";
    install_interrupt_handler();
    start_next_run();
    // The call would spin for a minute, looking at nothing.
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(::getpid(), SIGINT);
    });
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_THROW(call_in_child_process([] {
                     const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                     while (std::chrono::steady_clock::now() < until) {
                     }
                     return std::string("late");
                 }),
                 KeyboardInterrupt);
    signaller.join();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(waited, 5.0);
    // The child has been reaped: no process of ours is left, not even a zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // A call of the interrupted run is refused; the next run calls again.
    EXPECT_THROW(call_in_child_process([] { return std::string("x"); }), KeyboardInterrupt);
    start_next_run();
    const auto reply = call_in_child_process([] { return std::string("x"); });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->bytes, "x");
}

}  // namespace
}  // namespace ormavex
