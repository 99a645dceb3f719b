// The relief command's pool of one worker process: the job's text and errors
// travel back, a crashed worker is an error, the worker never writes into the
// caller's captured streams, and an abandoned job is stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <optional>
#include <utility>
#include <thread>

#include "commands/relief/relief_cmd_background.h"
#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/std_capture.h"
#include "utils/errors.h"

using namespace ormavex;
namespace fs = std::filesystem;

TEST(BackgroundJob, ResultTextComesBackWhole) {
    // Larger than a pipe's buffer, with bytes of every value.
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    BackgroundJob job([big] { return big; });
    EXPECT_GT(job.pid(), 0);
    EXPECT_NE(job.pid(), ::getpid());
    EXPECT_EQ(job.result(), big);
    EXPECT_EQ(job.pid(), 0);
}

TEST(BackgroundJob, AJobWaitsForTheTextHandedToItLater) {
    // The job starts before its input exists, then takes the text the caller
    // sends (several pipe buffers, bytes of every value, or nothing) and answers
    // with what it read; a second request finds none. A job that never asks for
    // its input does not hold the caller up: the sending ends with the worker.
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 5);
    const std::pair<bool, std::string> cases[] = {{true, big}, {true, ""}, {false, big}};
    for (const auto& [reads, text] : cases) {
        SCOPED_TRACE(std::string(reads ? "reads " : "ignores ") + std::to_string(text.size()) + " bytes");
        BackgroundJob job([reads = reads](const BackgroundJob::Input& input) {
            if (!reads) return std::string("ignored");
            const std::optional<std::string> first = input();
            const std::optional<std::string> second = input();
            return (first ? "text:" + *first : std::string("none")) + (second ? "|again" : "|once");
        });
        job.send(text);
        EXPECT_EQ(job.result(), reads ? "text:" + text + "|once" : std::string("ignored"));
        EXPECT_THROW(job.send("late"), RuntimeError);
    }
}

TEST(BackgroundJob, TheJobRunsInAnotherProcess) {
    const pid_t parent = ::getpid();
    BackgroundJob job([] { return std::to_string(::getpid()); });
    const std::string child = job.result();
    EXPECT_NE(child, std::to_string(parent));
    EXPECT_NE(child, "");
}

TEST(BackgroundJob, ErrorsComeBackWithTheirKindAndMessage) {
    {
        BackgroundJob job([]() -> std::string { throw ClickException("V-bit tip diameter must be greater than zero"); });
        try {
            job.result();
            FAIL() << "no error";
        } catch (const ClickException& e) {
            EXPECT_STREQ(e.kind(), "ClickException");
            EXPECT_STREQ(e.what(), "V-bit tip diameter must be greater than zero");
        }
    }
    {
        BackgroundJob job([]() -> std::string { throw FileNotFoundError("[Errno 2] No such file or directory: 'x.stl'"); });
        EXPECT_THROW(job.result(), FileNotFoundError);
    }
    {
        struct OddError : Error {
            using Error::Error;
            const char* kind() const noexcept override { return "MeshError"; }
        };
        BackgroundJob job([]() -> std::string { throw OddError("no faces"); });
        try {
            job.result();
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.kind(), "MeshError");
            EXPECT_STREQ(e.what(), "no faces");
        }
    }
    {
        BackgroundJob job([]() -> std::string { throw std::out_of_range("index 7"); });
        try {
            job.result();
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.kind(), "IndexError");
            EXPECT_STREQ(e.what(), "index 7");
        }
    }
}

TEST(BackgroundJob, AWorkerThatDiesIsAnError) {
    BackgroundJob crash([]() -> std::string { ::raise(SIGKILL); return "never"; });
    try {
        crash.result();
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("terminated abruptly"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("signal 9"), std::string::npos) << e.what();
    }
    BackgroundJob quits([]() -> std::string { std::_Exit(3); });
    EXPECT_THROW(quits.result(), RuntimeError);
}

TEST(BackgroundJob, AWorkerThatEndsBadlyAfterAWholeResultIsAnError) {
    // The worker hands back a whole result (a tag, the length in eight bytes,
    // the text, on its result descriptor 3) and then fails to end normally: a
    // program of a process that did not finish is not taken.
    struct Case {
        const char* name;
        void (*end)();
        const char* how;
    };
    const Case cases[] = {
        {"exit status", [] { std::_Exit(3); }, "with status 3"},
        {"signal", [] { ::raise(SIGKILL); }, "by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundJob job([&c]() -> std::string {
            const std::string text = "G1 X1";
            std::string frame = "T";
            for (int k = 0; k < 8; ++k) frame += static_cast<char>(k == 0 ? text.size() : 0);
            frame += text;
            if (::write(3, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::_Exit(4);
            c.end();
            return "never";
        });
        try {
            const std::string text = job.result();
            FAIL() << "the result '" << text << "' was taken";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.how), std::string::npos) << e.what();
        }
    }
}

TEST(BackgroundJob, ResultCanBeTakenOnlyOnce) {
    BackgroundJob job([] { return std::string("x"); });
    EXPECT_EQ(job.result(), "x");
    EXPECT_THROW(job.result(), RuntimeError);
}

TEST(BackgroundJob, WorkerOutputBypassesCapturedStreams) {
    // The caller's streams are captured (as a worker job's are); the worker process
    // prints to the real descriptors, so nothing reaches the capture buffers.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved_out = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    std::string captured_out, captured_err;
    {
        StdCapture cap;
        BackgroundJob job([] {
            std::cout << "worker line" << std::endl;
            std::cerr << "worker err" << std::endl;
            return std::string("done");
        });
        EXPECT_EQ(job.result(), "done");
        captured_out = cap.out.str();
        captured_err = cap.err.str();
    }
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_out);
    ::close(fds[1]);
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(captured_out, "");
    EXPECT_EQ(captured_err, "");
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "worker line\n");
}

TEST(BackgroundJob, WorkerCannotReachOtherDescriptors) {
    // A descriptor the caller holds (such as a worker's event channel) is closed
    // in the worker process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int channel = fds[1];
    BackgroundJob job([channel] {
        const ssize_t n = ::write(channel, "event", 5);
        return std::string(n < 0 && errno == EBADF ? "closed" : "open");
    });
    EXPECT_EQ(job.result(), "closed");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(BackgroundJob, WorkerDoesNotReadTheCallersInput) {
    // Standard input may carry a worker's requests: the job finds it empty.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "request\n", 8), 8);
    const int saved_in = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    BackgroundJob job([] {
        char buf[16];
        return std::to_string(::read(STDIN_FILENO, buf, sizeof buf));
    });
    const std::string got = job.result();
    ::dup2(saved_in, STDIN_FILENO);
    ::close(saved_in);
    char buf[16];
    EXPECT_EQ(got, "0");
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 8);  // still there for the caller
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(BackgroundJob, AnAbandonedJobIsStoppedAndReaped) {
    pid_t pid = 0;
    {
        BackgroundJob job([] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return std::string("late");
        });
        pid = job.pid();
        ASSERT_GT(pid, 0);
    }
    // Reaped already: the process is gone, not a zombie waiting for us.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(BackgroundJob, AWorkerKilledWhileHandingBackItsResultIsAnError) {
    // The worker kills itself (as the out-of-memory killer would) while the
    // caller has taken only part of a result larger than the pipe holds.
    BackgroundJob job([] {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::raise(SIGKILL);
        }).detach();
        return std::string(8 << 20, 'G');
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    try {
        const std::string text = job.result();
        FAIL() << "a result of " << text.size() << " bytes came back";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("signal 9"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("incomplete result"), std::string::npos) << e.what();
    }
}

TEST(BackgroundJob, TheWorkerEndsWithTheProcessThatStartedIt) {
    // A middle process starts the job, reports the worker's id and is killed.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(fds[0]);
        BackgroundJob job([] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            return std::string("late");
        });
        const pid_t worker = job.pid();
        (void)!::write(fds[1], &worker, sizeof worker);
        ::pause();
        std::_Exit(0);
    }
    ::close(fds[1]);
    pid_t worker = 0;
    ASSERT_EQ(::read(fds[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
    ::close(fds[0]);
    ASSERT_FALSE(process_gone(worker));
    ASSERT_EQ(::kill(middle, SIGKILL), 0);
    ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
    EXPECT_TRUE(SpawnedProcess::poll_until([&] { return process_gone(worker); }, 2));
}

// ---------------------------------------------------------------- the relief command's worker process

namespace {

std::string step_block() { return std::string(ORMAVEX_TEST_DATA) + "/stl/step_block.stl"; }

/// A relief run whose finishing takes minutes in its background process.
std::vector<std::string> long_relief(const std::string& out) {
    return {"relief", step_block(), out, "--finish-resolution", "0.003"};
}

/// Waits until the process has started its background finishing process.
pid_t background_worker(SpawnedProcess& run) {
    pid_t found = 0;
    SpawnedProcess::poll_until([&] {
        const auto children = run.children();
        if (!children.empty()) found = children.front();
        return found != 0;
    }, 60);
    return found;
}

}  // namespace

TEST(ReliefBackgroundFinishing, AKilledWorkerFailsTheRunAndWritesNoProgram) {
    ScratchDir s;
    SpawnedProcess run(long_relief(s.path("job")));
    ASSERT_TRUE(run.wait_for_output("[Parallel] Waiting for background finishing process", 60)) << run.out();
    const pid_t worker = background_worker(run);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    EXPECT_EQ(run.wait(10), 1);
    EXPECT_FALSE(fs::exists(s.path("job/roughing.nc")));
    EXPECT_FALSE(fs::exists(s.path("job/finishing.nc")));
    EXPECT_FALSE(fs::exists(s.path("job/slices")));
    EXPECT_EQ(run.out().find("COMPLETED"), std::string::npos);
    EXPECT_NE(run.err().find("terminated abruptly"), std::string::npos) << run.err();
}

TEST(ReliefBackgroundFinishing, TheWorkerEndsWithTheRunHoweverItEnds) {
    struct Case {
        std::string name;
        bool in_worker;  // the relief run is a job of a JSON-lines worker
        int signal;
        int status;  // of the process that got the signal
    };
    const Case cases[] = {
        {"relief killed", false, SIGKILL, 128 + SIGKILL},
        // Asked to end, the worker answers the job and stops.
        {"JSON-lines worker terminated", true, SIGTERM, 1},
        {"JSON-lines worker killed", true, SIGKILL, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir s;
        std::vector<std::string> args = long_relief(s.path("job"));
        std::string requests;
        if (c.in_worker) {
            std::string argv;
            for (const std::string& a : args) argv += (argv.empty() ? "\"" : ", \"") + a + "\"";
            requests = "{\"id\": \"r\", \"argv\": [" + argv + "]}\n";
            args = {"serve"};
        }
        SpawnedProcess run(args, requests);
        const pid_t worker = background_worker(run);
        ASSERT_GT(worker, 0);
        ASSERT_FALSE(process_gone(worker));
        ASSERT_EQ(::kill(run.pid(), c.signal), 0);
        EXPECT_EQ(run.wait(5), c.status);
        EXPECT_TRUE(SpawnedProcess::poll_until([&] { return process_gone(worker); }, 2));
    }
}
