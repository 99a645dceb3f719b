// The relief command's pool of one worker process: the job's text and errors
// travel back, a crashed worker is an error, the worker never writes into the
// caller's captured streams, and an abandoned job is stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
#include <streambuf>
#include <string>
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

TEST(BackgroundJob, ResultsOfEverySizeComeBackWhole) {
    // Empty, shorter than the header's first read, just under and over the
    // first buffer, and several pipe buffers long.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, (std::size_t{1} << 20) - 9,
                                   std::size_t{1} << 20, (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE(size);
        std::string text(size, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 13 + 1);
        BackgroundJob job([text] { return text; });
        EXPECT_EQ(job.result(), text);
    }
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

/// Both console streams swapped for one record of what was written to which,
/// in the order it was written (as a worker job's capture keeps it).
struct OrderedCapture {
    struct Sink : std::streambuf {
        std::vector<std::pair<char, std::string>>* record;
        char tag;
        Sink(std::vector<std::pair<char, std::string>>* r, char t) : record(r), tag(t) {}
        int_type overflow(int_type ch) override {
            if (!traits_type::eq_int_type(ch, traits_type::eof())) put(std::string(1, traits_type::to_char_type(ch)));
            return traits_type::not_eof(ch);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            put(std::string(s, static_cast<std::size_t>(n)));
            return n;
        }
        void put(const std::string& text) {
            if (!record->empty() && record->back().first == tag) record->back().second += text;
            else record->emplace_back(tag, text);
        }
    };
    std::vector<std::pair<char, std::string>> record;
    Sink out{&record, 'o'}, err{&record, 'e'};
    std::streambuf* old_out = std::cout.rdbuf(&out);
    std::streambuf* old_err = std::cerr.rdbuf(&err);
    ~OrderedCapture() {
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
    }
};

TEST(BackgroundJob, WorkerOutputReachesCapturedStreamsInItsOrder) {
    // The caller's streams are captured (as a worker job's are): what the worker
    // process prints reaches them, each text on its own stream and in the order
    // it was printed, and nothing goes to the real descriptors.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    std::vector<std::pair<char, std::string>> record;
    std::string result;
    {
        OrderedCapture cap;
        BackgroundJob job([] {
            std::cout << "worker line" << std::endl;
            std::cerr << "worker err" << std::endl;
            std::cout << "progress 50%" << std::endl;
            std::cout << "a line in ";
            std::cerr << "an error between" << std::endl;
            std::cout << "two writes" << std::endl;
            return std::string("done");
        });
        result = job.result();
        record = cap.record;
    }
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(result, "done");
    const std::vector<std::pair<char, std::string>> expected = {{'o', "worker line\n"},
                                                                {'e', "worker err\n"},
                                                                {'o', "progress 50%\na line in "},
                                                                {'e', "an error between\n"},
                                                                {'o', "two writes\n"}};
    EXPECT_EQ(record, expected);
    EXPECT_LE(n, 0) << "printed to the real descriptors: " << std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
}

TEST(BackgroundJob, WorkerOutputGoesStraightToTheDescriptorsWhenNothingIsCaptured) {
    // On the shell the worker process prints as the caller does, at once.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved_out = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    std::string result;
    {
        BackgroundJob job([] {
            std::cout << "worker line" << std::endl;
            return std::string("done");
        });
        result = job.result();
    }
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_out);
    ::close(fds[1]);
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(result, "done");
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

namespace {

/// The log events of job `id` in the worker's `events`, as (stream, line), with
/// the figures that differ from run to run (memory, times) masked.
std::vector<std::pair<std::string, std::string>> job_log(const std::string& events, const std::string& id) {
    const std::string head = "{\"id\": \"" + id + "\", \"type\": \"log\", \"stream\": \"";
    std::vector<std::pair<std::string, std::string>> log;
    std::size_t at = 0;
    while ((at = events.find(head, at)) != std::string::npos) {
        const std::size_t stream_end = events.find('"', at + head.size());
        const std::string stream = events.substr(at + head.size(), stream_end - at - head.size());
        const std::size_t line_start = events.find("\"line\": ", stream_end) + 8;
        const std::size_t line_end = events.find("}\n", line_start);
        std::string line = events.substr(line_start, line_end - line_start);
        for (const char* figure : {"rss=", "peak_rss=", "system_available=", "耗时: ", "elapsed_seconds="}) {
            for (std::size_t f = line.find(figure); f != std::string::npos; f = line.find(figure, f + 1)) {
                std::size_t end = f + std::strlen(figure);
                while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.'))
                    ++end;
                line.replace(f + std::strlen(figure), end - f - std::strlen(figure), "#");
            }
        }
        log.emplace_back(stream, line);
        at = line_end;
    }
    return log;
}

}  // namespace

TEST(ReliefBackgroundFinishing, TheWorkerRelaysTheFinishingProgressAsTheJobsLog) {
    // A default relief job in the worker computes its finishing in the
    // background process; that process's progress and log lines arrive as the
    // job's own log events, in the order the in-process finishing gives them,
    // and nothing of them goes to the worker's standard error.
    ScratchDir s;
    const std::string background = "{\"id\": \"bg\", \"argv\": [\"relief\", \"" + step_block() + "\", \"" +
                                   s.path("bg") + "\"]}\n";
    const std::string in_process = "{\"id\": \"seq\", \"argv\": [\"relief\", \"" + step_block() + "\", \"" +
                                   s.path("seq") + "\", \"--sequential-finishing\"]}\n";
    const ProcessResult r = run_ormavex({"serve"}, background + in_process);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto relayed = job_log(r.out, "bg");
    const auto reference = job_log(r.out, "seq");
    // The finishing's lines, from its first to the last of its own progress.
    const auto first_of = [](const auto& log, const std::string& text) {
        return std::find_if(log.begin(), log.end(), [&](const auto& l) { return l.second.find(text) != std::string::npos; });
    };
    const std::string first = "phase=finishing.before_mesh_load";
    const std::string last = "phase=finishing.gcode_ready";
    const auto ref_begin = first_of(reference, first), ref_end = first_of(reference, last);
    ASSERT_NE(ref_begin, reference.end());
    ASSERT_NE(ref_end, reference.end());
    const std::vector<std::pair<std::string, std::string>> finishing(ref_begin, ref_end + 1);
    ASSERT_GT(finishing.size(), 30u);
    const auto got_begin = first_of(relayed, first);
    ASSERT_NE(got_begin, relayed.end()) << r.out;
    ASSERT_GE(static_cast<std::size_t>(relayed.end() - got_begin), finishing.size());
    using Log = std::vector<std::pair<std::string, std::string>>;
    const Log got(got_begin, got_begin + static_cast<std::ptrdiff_t>(finishing.size()));
    EXPECT_EQ(got, finishing);
    // All of it before the job's outcome.
    const auto done = r.out.find("{\"id\": \"bg\", \"type\": \"done\"");
    ASSERT_NE(done, std::string::npos) << r.out;
    EXPECT_LT(r.out.rfind("{\"id\": \"bg\", \"type\": \"log\""), done);
}
