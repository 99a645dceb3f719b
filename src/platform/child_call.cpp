/*
 * Forks a child for one function call and brings its result back through a pipe as a single framed
 * reply. The child enters serve_call, writes tag, length and body, and exits. The parent polls and
 * collects bytes until end of file or an interrupt, reaps the child, and only then decodes. A
 * reply counts only when its length matches the bytes received and the child exited with status 0;
 * anything else becomes a RuntimeError. Failures before the child exists return an empty optional.
 */
#include "platform/child_call.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "platform/interrupt.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

// call_in_child_process does not consult this switch and forks whatever its value, so the choice
// belongs to the caller.
std::atomic<bool> g_in_child_processes{false};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators keep their locks across a fork among threads.
constexpr bool FORK_AMONG_THREADS_WORKS = false;
#else
constexpr bool FORK_AMONG_THREADS_WORKS = true;
#endif

constexpr char REPLY_BYTES = 'B';
constexpr char REPLY_ERROR = 'E';
constexpr std::size_t LENGTH_BYTES = 8;
/// How often the waiting thread looks at the interrupt.
constexpr int STOP_POLL_MS = 20;

bool write_fully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// The child's side: runs the work and writes one reply (tag, length, then
/// the bytes, or the error's kind, a NUL and its message); never returns.
[[noreturn]] void serve_call(int reply_fd, pid_t parent, const std::function<std::string()>& work) {
    // Ends with the thread that waits for it, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no death signal. The changed parent
    // id reveals that case, and the child ends at once.
    if (::getppid() != parent) ::_exit(1);
    // The user's interrupt reaches the whole process group: the parent
    // decides for its call.
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) ::signal(stop, SIG_IGN);
    char tag = REPLY_BYTES;
    std::string body;
    try {
        body = work();
    } catch (const Error& e) {
        tag = REPLY_ERROR;
        // The parent splits at the first NUL, so the kind itself must not contain one.
        body = std::string(e.kind()) + '\0' + e.what();
    } catch (const std::bad_alloc&) {
        tag = REPLY_ERROR;
        body = std::string("MemoryError") + '\0';
    } catch (...) {
        tag = REPLY_ERROR;
        body = std::string("RuntimeError") + '\0' + "the call failed";
    }
    char header[1 + LENGTH_BYTES];
    header[0] = tag;
    const std::uint64_t length = body.size();
    // Lowest byte first: a body of 300 bytes gives 2c 01 and then six zero bytes.
    for (std::size_t k = 0; k < LENGTH_BYTES; ++k) header[1 + k] = static_cast<char>((length >> (8 * k)) & 0xff);
    const bool sent = write_fully(reply_fd, header, sizeof header) && write_fully(reply_fd, body.data(), body.size());
    ::_exit(sent ? 0 : 1);
}

}  // namespace

void set_long_calls_in_child_processes(bool on) { g_in_child_processes = on; }
bool long_calls_in_child_processes() { return g_in_child_processes.load(); }

std::optional<ChildCallReply> call_in_child_process(const std::function<std::string()>& work) {
    if (!FORK_AMONG_THREADS_WORKS) return std::nullopt;
    const RunId run = current_run();
    check_interrupt(run);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        serve_call(fds[1], parent, work);
    }
    ::close(fds[1]);
    // The parent's copy of the write end must be closed by now, or the reads below would never
    // report end of file.
    std::string data;
    bool stopped = false;
    char buffer[1 << 16];
    // The pipe is emptied before waitpid, because a child with more bytes than the pipe holds
    // would block in write and never exit.
    while (true) {
        if (run_interrupted(run)) {
            stopped = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, STOP_POLL_MS);
        if (polled < 0 && errno != EINTR) break;
        // A timeout and an interrupted poll both go round again, which brings the next look at the
        // interrupt.
        if (polled <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // The child ignores the gentler stop signals, so SIGKILL is needed. It is still reaped below,
    // which leaves no zombie.
    if (stopped) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) check_interrupt(run);

    const std::size_t header = 1 + LENGTH_BYTES;
    std::uint64_t length = 0;
    if (data.size() >= header)
        for (std::size_t k = 0; k < LENGTH_BYTES; ++k)
            length |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[1 + k])) << (8 * k);
    // A header promising 300 bytes with 299 received is not whole, nor is one with 301.
    const bool whole = data.size() >= header && length == data.size() - header;
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Killed (the out-of-memory killer, say) or cut short.
        std::string how = "with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (WIFSIGNALED(status)) how = "by signal " + std::to_string(WTERMSIG(status));
        throw RuntimeError("the process of a long library call ended " + how + " without its result");
    }
    ChildCallReply reply;
    if (data[0] == REPLY_ERROR) {
        const std::size_t split = data.find('\0', header);
        // Without a NUL the count runs past the end and substr clips it, so the whole body becomes
        // the kind and the message stays empty.
        reply.error_kind = data.substr(header, split - header);
        reply.bytes = split == std::string::npos ? std::string() : data.substr(split + 1);
    } else {
        reply.bytes = data.substr(header);
    }
    return reply;
}

}  // namespace ormavex
