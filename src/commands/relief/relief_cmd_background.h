#pragma once
// A process pool of one worker process for the relief command's finishing job:
// the job runs in a forked copy of the running process while the command goes
// on, and its text (or its error) comes back through a pipe.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace ormavex {

/// One job running in its own worker process.
///
/// The worker process writes its console lines to the process's standard output
/// and error descriptors (never to a worker's event channel: every other
/// descriptor is closed in it) and reads nothing (its standard input is the
/// null device). Where this process's streams are captured (a worker job), the
/// worker process's lines come back through a pipe instead and are written to
/// those streams, in the order they were written, while `send` and `result`
/// wait. The job's result text, or the kind and message of the error it
/// raised, travel back through a pipe.
class BackgroundJob {
public:
    using Job = std::function<std::string()>;
    /// Waits for the text the caller hands over with `send` and returns it; none
    /// when the caller closed the channel without handing over a whole text.
    using Input = std::function<std::optional<std::string>()>;
    /// A job that may wait, part of the way, for a text the caller makes meanwhile.
    using JobWithInput = std::function<std::string(const Input& input)>;

    /// Starts `job` in a new worker process. OSError when no process can be made,
    /// naming the limit of processes or open files when that is what stopped it.
    explicit BackgroundJob(Job job);
    /// Starts `job` in a new worker process with a channel for one input text.
    explicit BackgroundJob(JobWithInput job);
    /// A job never awaited is stopped and its process reaped. The worker process
    /// also ends when the process that started it ends.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    /// Waits for the job and returns its text; raises again the error the job
    /// raised (same kind and message), or RuntimeError when the worker process
    /// did not end normally after handing back its whole result (killed, cut
    /// short). An interrupt while waiting raises KeyboardInterrupt. Callable once.
    std::string result();

    /// Hands the job of the second kind its input text, once; a worker gone
    /// already is no error here (`result` reports it). An interrupt while the
    /// worker has not taken the text raises KeyboardInterrupt.
    void send(const std::string& text);

    /// Process id of the worker process (0 once it has been reaped).
    pid_t pid() const { return pid_; }

private:
    void start(const JobWithInput& job, bool with_input);
    /// Writes the worker process's console records that have come to this
    /// process's streams; `to_end` reads on until the worker's end of the pipe
    /// is closed.
    void relay_console(bool to_end = false);

    pid_t pid_ = 0;
    int read_fd_ = -1;
    int input_fd_ = -1;
    int relay_fd_ = -1;
    /// Relayed bytes short of a whole record.
    std::string relayed_;
};

}  // namespace ormavex
