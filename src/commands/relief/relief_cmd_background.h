#pragma once
// A process pool of one worker process for the relief command's finishing job:
// the job runs in a forked copy of the running process while the command goes
// on, and its text (or its error) comes back through a pipe.
#include <sys/types.h>

#include <functional>
#include <string>

namespace ormavex {

/// One job running in its own worker process.
///
/// The worker process writes its console lines to the process's standard output
/// and error descriptors (never to a captured stream or to a worker's event
/// channel: every other descriptor is closed in it) and reads nothing (its
/// standard input is the null device). The job's result text, or the kind and
/// message of the error it raised, travel back through a pipe.
class BackgroundJob {
public:
    using Job = std::function<std::string()>;

    /// Starts `job` in a new worker process. OSError when no process can be made.
    explicit BackgroundJob(Job job);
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

    /// Process id of the worker process (0 once it has been reaped).
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    int read_fd_ = -1;
};

}  // namespace ormavex
