#include "commands/relief/relief_cmd_background.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/cli.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

constexpr char RESULT_TEXT = 'T';
constexpr char RESULT_ERROR = 'E';

/// An error raised in the worker process whose kind has no class here.
class WorkerError : public Error {
public:
    WorkerError(std::string kind, const std::string& message) : Error(message), kind_(std::move(kind)) {}
    const char* kind() const noexcept override { return kind_.c_str(); }

private:
    std::string kind_;
};

/// Raises an error of `kind` with `message`, of the same class where it has one,
/// so that the command layer treats it as it would have in-process.
[[noreturn]] void raise_error_of_kind(const std::string& kind, const std::string& message) {
#define ORMAVEX_RAISE_KIND(Name) \
    if (kind == #Name) throw Name(message);
    ORMAVEX_RAISE_KIND(ValueError)
    ORMAVEX_RAISE_KIND(TypeError)
    ORMAVEX_RAISE_KIND(KeyError)
    ORMAVEX_RAISE_KIND(IndexError)
    ORMAVEX_RAISE_KIND(FileNotFoundError)
    ORMAVEX_RAISE_KIND(NotImplementedError)
    ORMAVEX_RAISE_KIND(ZeroDivisionError)
    ORMAVEX_RAISE_KIND(RuntimeError)
    ORMAVEX_RAISE_KIND(OSError)
    ORMAVEX_RAISE_KIND(ClickException)
    ORMAVEX_RAISE_KIND(UsageError)
    ORMAVEX_RAISE_KIND(BadParameter)
    ORMAVEX_RAISE_KIND(Abort)
#undef ORMAVEX_RAISE_KIND
    throw WorkerError(kind, message);
}

constexpr std::size_t LENGTH_BYTES = 8;
/// The tag byte and the length before a result's text.
constexpr std::size_t RESULT_HEADER = 1 + LENGTH_BYTES;
/// The largest result whose announced length is taken into room made at once
/// (a program of gigabytes grows its buffer as it arrives).
constexpr std::uint64_t MAX_PRESIZED_RESULT = std::uint64_t{1} << 32;

std::string encode_length(std::uint64_t n) {
    std::string out(LENGTH_BYTES, '\0');
    for (std::size_t k = 0; k < LENGTH_BYTES; ++k) out[k] = static_cast<char>((n >> (8 * k)) & 0xff);
    return out;
}

std::uint64_t decode_length(const std::string& data, std::size_t at) {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < LENGTH_BYTES; ++k)
        n |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + k])) << (8 * k);
    return n;
}

/// Writes all of `data`; false when the reader is gone.
bool write_fully(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// Reads exactly `size` bytes; false at the end of the input or on an error.
bool read_fully(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// The job's input as the worker process reads it: the length (eight bytes) and
/// the text, once; none when the channel ends before the whole text.
std::optional<std::string> read_input(int input_fd) {
    if (input_fd < 0) return std::nullopt;
    std::string length(LENGTH_BYTES, '\0');
    if (!read_fully(input_fd, length.data(), LENGTH_BYTES)) return std::nullopt;
    std::string text(decode_length(length, 0), '\0');
    if (!read_fully(input_fd, text.data(), text.size())) return std::nullopt;
    ::close(input_fd);
    return text;
}

/// "the limit of open files (ulimit -n) of N", as the process has it.
std::string open_files_limit_text() {
    rlimit limit{};
    std::string value = "unknown";
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        value = std::to_string(limit.rlim_cur);
    return "the limit of open files (ulimit -n) of " + value;
}

/// "the limit of processes (ulimit -u) of N, threads included", as the user has it.
std::string processes_limit_text() {
    rlimit limit{};
    std::string value = "unknown";
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        value = std::to_string(limit.rlim_cur);
    return "the limit of processes (ulimit -u) of " + value + ", threads included";
}

/// OSError for a call that could not start the process, naming the limit that
/// stopped it where one did.
[[noreturn]] void raise_start_error(int err, const char* call) {
    std::string message = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + call + "'";
    if (err == EMFILE) message += " (" + open_files_limit_text() + ")";
    else if (err == EAGAIN) message += " (" + processes_limit_text() + ")";
    throw OSError(message);
}

/// Tags of the console records the worker process relays: which stream the
/// text was written to.
constexpr char RELAY_OUT = 'o';
constexpr char RELAY_ERR = 'e';
constexpr std::size_t RELAY_HEADER = 1 + LENGTH_BYTES;
/// Text of one stream gathered before it is sent without a line end.
constexpr std::size_t RELAY_CHUNK = 1 << 14;

/// The worker process's console when the caller's streams are captured: the
/// text of both streams goes through one pipe as records (tag, length, text),
/// in the order it was written, and the caller writes it to its own streams.
class ConsoleRelay {
public:
    explicit ConsoleRelay(int fd) : fd_(fd) {}

    /// Takes text written to the stream `tag`: text of the other stream waiting
    /// goes first, and whole lines go out at once.
    void write(char tag, std::string_view text) {
        if (text.empty()) return;
        if (tag != tag_) send();
        tag_ = tag;
        pending_.append(text);
        if (text.find('\n') != std::string_view::npos || pending_.size() >= RELAY_CHUNK) send();
    }

    /// Sends what waits.
    void send() {
        if (pending_.empty()) return;
        // A caller gone (killed, or no longer reading) only silences the console.
        write_fully(fd_, std::string(1, tag_) + encode_length(pending_.size()) + pending_);
        pending_.clear();
    }

private:
    int fd_;
    char tag_ = RELAY_OUT;
    std::string pending_;
};

/// One of the worker process's streams, relayed.
class RelayedStream : public std::streambuf {
public:
    RelayedStream(ConsoleRelay& relay, char tag) : relay_(relay), tag_(tag) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        relay_.write(tag_, std::string_view(&c, 1));
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        relay_.write(tag_, std::string_view(s, static_cast<std::size_t>(n)));
        return n;
    }
    int sync() override {
        relay_.send();
        return 0;
    }

private:
    ConsoleRelay& relay_;
    char tag_;
};

/// Gives this process its own copy of every page of private memory that it
/// still shares with the process it was forked from, while it has one thread.
/// A shared page is copied on its first write; with the job's threads running,
/// each copy waits until every other thread's processor has dropped the old
/// mapping, which on a busy machine costs milliseconds a page. Copied now, the
/// same pages cost microseconds. Only pages present in memory are touched (the
/// rest are the process's own already), each written with its own value; a
/// mapping larger than any heap (a sanitizer's shadow memory) is left alone.
void own_inherited_pages() {
    constexpr std::size_t LARGEST_HEAP = std::size_t{8} << 30;
    constexpr std::size_t WINDOW = std::size_t{16} << 20;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::size_t>(page_size);
    std::ifstream maps("/proc/self/maps");
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    for (std::string line; std::getline(maps, line);) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {0};
        int name_at = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &begin, &end, perms, &name_at) < 3) continue;
        // Private writable memory of no file: the heaps (the thread heaps
        // have no name), not the stacks or the kernel's own pages.
        const std::string name = name_at > 0 ? line.substr(static_cast<std::size_t>(name_at)) : std::string();
        if (std::string(perms) != "rw-p" || !(name.empty() || name == "[heap]")) continue;
        if (end <= begin || end - begin > LARGEST_HEAP) continue;
        ranges.emplace_back(begin, end);
    }
    std::vector<unsigned char> present(WINDOW / page);
    for (const auto& range : ranges) {
        for (std::uintptr_t from = range.first; from < range.second; from += WINDOW) {
            const std::size_t length = std::min<std::size_t>(WINDOW, range.second - from);
            if (::mincore(reinterpret_cast<void*>(from), length, present.data()) != 0) break;
            for (std::size_t k = 0; k < (length + page - 1) / page; ++k) {
                if (!(present[k] & 1)) continue;
                volatile unsigned char* at = reinterpret_cast<unsigned char*>(from + k * page);
                *at = *at;
            }
        }
    }
}

/// The body of the worker process; never returns.
[[noreturn]] void run_worker(int result_fd, int input_fd, int relay_fd, pid_t parent,
                             const BackgroundJob::JobWithInput& job) {
    // The worker ends with the process that started it, however that one ends
    // (killed, or a JSON-lines worker stopped while a relief job runs). A parent
    // gone before the request was made would never send the signal.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // The free blocks of the heaps are this process's copy of the parent's
    // pages: given back, they come back as fresh pages; the rest is copied now.
    ::malloc_trim(0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's allocator keeps poisoned and guard pages among its own,
    // which no write may touch.)
    own_inherited_pages();
#endif
    // Only the standard descriptors, the result pipe (3), the input pipe (4)
    // and the console relay (5) stay open: a worker's event channel, or any
    // other file of the parent, is out of reach. All are moved clear of 3 to 5
    // first; a process whose limit of open files leaves no room for that says
    // so on the result pipe.
    const int result_copy = ::fcntl(result_fd, F_DUPFD, 6);
    const int input_copy = input_fd >= 0 ? ::fcntl(input_fd, F_DUPFD, 6) : -1;
    const int relay_copy = relay_fd >= 0 ? ::fcntl(relay_fd, F_DUPFD, 6) : -1;
    if (result_copy < 0 || (input_fd >= 0 && input_copy < 0) || (relay_fd >= 0 && relay_copy < 0)) {
        const std::string message = "[Errno " + std::to_string(EMFILE) + "] " + std::strerror(EMFILE) +
                                    ": the finishing process cannot hold its channels within " +
                                    open_files_limit_text();
        const std::string tag = RESULT_ERROR + std::string("OSError") + '\0';
        const bool sent = write_fully(result_fd, tag.substr(0, 1)) &&
                          write_fully(result_fd, encode_length(tag.size() - 1 + message.size())) &&
                          write_fully(result_fd, tag.substr(1)) && write_fully(result_fd, message);
        ::_exit(sent ? 0 : 1);
    }
    ::dup2(result_copy, 3);
    result_fd = 3;
    input_fd = -1;
    if (input_copy >= 0) {
        ::dup2(input_copy, 4);
        input_fd = 4;
    }
    relay_fd = -1;
    if (relay_copy >= 0) {
        ::dup2(relay_copy, 5);
        relay_fd = 5;
    }
    ::close_range(relay_fd >= 0 ? 6 : input_fd >= 0 ? 5 : 4, ~0U, 0);
    // Standard input may be a worker's request channel: the job reads nothing.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }
    ::signal(SIGPIPE, SIG_IGN);

    // Where the parent's streams are captured (a worker job, a test), this
    // process's console lines are relayed to them; otherwise they go straight
    // to descriptors 1 and 2, as the parent's own do.
    __gnu_cxx::stdio_filebuf<char> out_buf(STDOUT_FILENO, std::ios::out);
    __gnu_cxx::stdio_filebuf<char> err_buf(STDERR_FILENO, std::ios::out);
    ConsoleRelay relay(relay_fd);
    RelayedStream relayed_out(relay, RELAY_OUT);
    RelayedStream relayed_err(relay, RELAY_ERR);
    std::cout.rdbuf(relay_fd >= 0 ? static_cast<std::streambuf*>(&relayed_out) : &out_buf);
    std::cerr.rdbuf(relay_fd >= 0 ? static_cast<std::streambuf*>(&relayed_err) : &err_buf);
    std::clog.rdbuf(std::cerr.rdbuf());
    std::cout.exceptions(std::ios_base::goodbit);
    std::cout.clear();
    std::cerr.clear();

    // The result is one tag byte, the length of what follows (eight bytes), and
    // the text, or the error's kind and message: the caller can tell a whole
    // result from one cut short.
    std::string tag(1, RESULT_TEXT);
    std::string message;
    try {
        message = job([&input_fd]() {
            std::optional<std::string> text = read_input(input_fd);
            input_fd = -1;
            return text;
        });
    } catch (const Error& e) {
        tag = RESULT_ERROR + std::string(e.kind()) + '\0';
        message = e.what();
    } catch (...) {
        const auto error = cli::describe_current_exception();
        tag = RESULT_ERROR + error.kind + '\0';
        message = error.message;
    }
    std::cout.flush();
    std::cerr.flush();
    relay.send();
    if (relay_fd >= 0) ::close(relay_fd);
    const std::string length = encode_length(tag.size() - 1 + message.size());
    const bool sent = write_fully(result_fd, tag.substr(0, 1)) && write_fully(result_fd, length) &&
                      write_fully(result_fd, tag.substr(1)) && write_fully(result_fd, message);
    ::close(result_fd);
    ::_exit(sent ? 0 : 1);
}

}  // namespace

BackgroundJob::BackgroundJob(Job job) {
    start([job = std::move(job)](const Input&) { return job(); }, false);
}

BackgroundJob::BackgroundJob(JobWithInput job) { start(job, true); }

void BackgroundJob::start(const JobWithInput& job, bool with_input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) raise_start_error(errno, "pipe");
    // A larger pipe hands a long program back in fewer turns (best effort).
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    int input[2] = {-1, -1};
    if (with_input && ::pipe2(input, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        raise_start_error(err, "pipe");
    }
    if (with_input) ::fcntl(input[1], F_SETPIPE_SZ, 1 << 20);
    // The console of the worker process comes back through a pipe of its own
    // when this process's streams are captured: it is written to them here.
    int relay[2] = {-1, -1};
    if (console_is_captured() && ::pipe2(relay, O_CLOEXEC) != 0) {
        const int err = errno;
        for (const int fd : {fds[0], fds[1], input[0], input[1]}) {
            if (fd >= 0) ::close(fd);
        }
        raise_os_error(err, "pipe");
    }
    // Room for the console of a whole job while this process does other work.
    if (relay[0] >= 0) ::fcntl(relay[0], F_SETPIPE_SZ, 1 << 20);
    // Pending output is written once, by this process, not again by the copy.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        for (const int fd : {fds[0], fds[1], input[0], input[1], relay[0], relay[1]}) {
            if (fd >= 0) ::close(fd);
        }
        raise_start_error(err, "fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The worker holds no writing end of its input, so the input ends when
        // this process closes it.
        if (input[1] >= 0) ::close(input[1]);
        if (relay[0] >= 0) ::close(relay[0]);
        run_worker(fds[1], input[0], relay[1], parent, job);
    }
    ::close(fds[1]);
    if (input[0] >= 0) ::close(input[0]);
    if (relay[1] >= 0) ::close(relay[1]);
    pid_ = pid;
    read_fd_ = fds[0];
    input_fd_ = input[1];
    relay_fd_ = relay[0];
    if (relay_fd_ >= 0) ::fcntl(relay_fd_, F_SETFL, O_NONBLOCK);
    // `send` writes what the pipe takes and waits for the rest between checks for an interrupt.
    if (input_fd_ >= 0) ::fcntl(input_fd_, F_SETFL, O_NONBLOCK);
}

void BackgroundJob::send(const std::string& text) {
    if (input_fd_ < 0) throw RuntimeError("The background job takes no input, or has been given it already");
    const std::string data = encode_length(text.size()) + text;
    // A worker gone already raises SIGPIPE on the write: held back while this
    // call writes, and taken off again, so that a caller that does not ignore it
    // lives on (also when an interrupt ends the call).
    struct HeldPipeSignal {
        sigset_t pipe_signal{}, previous{};
        bool broken = false;
        HeldPipeSignal() {
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
        }
        ~HeldPipeSignal() {
            if (broken && !sigismember(&previous, SIGPIPE)) {
                const timespec now{0, 0};
                ::sigtimedwait(&pipe_signal, nullptr, &now);
            }
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } held;
    std::size_t done = 0;
    while (done < data.size()) {
        // The worker takes the text when its job asks for it: the wait stays
        // open to an interrupt.
        pollfd ready{input_fd_, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, 100);
        relay_console();
        check_interrupt();
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        const ssize_t n = ::write(input_fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            held.broken = errno == EPIPE;
            break;  // the worker is gone; its result tells how
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(input_fd_);
    input_fd_ = -1;
}

void BackgroundJob::relay_console(bool to_end) {
    if (relay_fd_ < 0) return;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(relay_fd_, buffer, sizeof buffer);
        if (n > 0) {
            relayed_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && to_end) {
            pollfd ready{relay_fd_, POLLIN, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        if (n == 0) {
            ::close(relay_fd_);
            relay_fd_ = -1;
        }
        break;
    }
    // Whole records go to the stream each was written to, in their order.
    std::size_t at = 0;
    while (relayed_.size() - at >= RELAY_HEADER) {
        const std::uint64_t length = decode_length(relayed_, at + 1);
        if (relayed_.size() - at - RELAY_HEADER < length) break;
        std::ostream& stream = relayed_[at] == RELAY_ERR ? std::cerr : std::cout;
        stream.write(relayed_.data() + at + RELAY_HEADER, static_cast<std::streamsize>(length));
        stream.flush();
        at += RELAY_HEADER + length;
    }
    relayed_.erase(0, at);
}

BackgroundJob::~BackgroundJob() {
    if (relay_fd_ >= 0) ::close(relay_fd_);
    if (input_fd_ >= 0) ::close(input_fd_);
    if (read_fd_ >= 0) ::close(read_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string BackgroundJob::result() {
    if (read_fd_ < 0) throw RuntimeError("The background job's result has already been taken");
    std::string data;
    std::size_t used = 0;
    for (;;) {
        // The wait for a long job stays open to an interrupt; leaving here by one
        // stops the job (the destructor kills and reaps it).
        pollfd ready[2] = {{read_fd_, POLLIN, 0}, {relay_fd_, POLLIN, 0}};
        const int polled = ::poll(ready, relay_fd_ >= 0 ? 2 : 1, 100);
        relay_console();
        check_interrupt();
        if (polled > 0 && !ready[0].revents) continue;
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        // Once the header is in, the whole result is taken into room made once
        // for it (and a byte more, to see the end of the pipe) rather than into
        // a buffer doubled and copied as it fills.
        std::size_t wanted = data.size();
        const bool presized = used >= RESULT_HEADER && (data[0] == RESULT_TEXT || data[0] == RESULT_ERROR) &&
                              decode_length(data, 1) <= MAX_PRESIZED_RESULT;
        if (presized) wanted = std::max<std::size_t>(wanted, RESULT_HEADER + decode_length(data, 1) + 1);
        if (wanted == used || (!presized && wanted - used < (1u << 20)))
            wanted = std::max<std::size_t>(wanted * 2, used + (1u << 20));
        if (wanted != data.size()) data.resize(wanted);
        const ssize_t n = ::read(read_fd_, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
    ::close(read_fd_);
    read_fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    // The worker process has ended: the rest of its console comes before the
    // outcome.
    relay_console(true);

    // Only a worker that ended normally after handing back its whole result
    // counts: one killed while it wrote leaves a program cut short.
    const std::size_t header = RESULT_HEADER;
    const bool whole = used >= header && decode_length(data, 1) == used - header;
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (whole && exited && data[0] == RESULT_TEXT) {
        data.erase(0, header);
        return data;
    }
    if (whole && exited && data[0] == RESULT_ERROR) {
        const std::size_t split = data.find('\0', header);
        if (split != std::string::npos) {
            const std::string kind = data.substr(header, split - header);
            if (kind == "KeyboardInterrupt") throw KeyboardInterrupt{};
            raise_error_of_kind(kind, data.substr(split + 1));
        }
    }
    std::string how = "normally";
    if (WIFSIGNALED(status)) how = "by signal " + std::to_string(WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) how = "with status " + std::to_string(WEXITSTATUS(status));
    if (used == 0) how += ", with no result";
    else if (!whole) how += ", after " + std::to_string(used) + " bytes of an incomplete result";
    throw RuntimeError("A process in the process pool was terminated abruptly (the finishing worker ended " + how +
                       ")");
}

}  // namespace ormavex
