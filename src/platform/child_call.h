#pragma once
// One long library call made in a child process of its own, for a process that
// lives on after its runs (the worker): a call that the library cannot stop
// from inside is stopped by ending its process, and what it held goes with it.
#include <functional>
#include <optional>
#include <string>

namespace ormavex {

/// Whether long library calls are made in child processes (off unless asked
/// for: a process that ends with its run stops its calls by ending).
void set_long_calls_in_child_processes(bool on);
bool long_calls_in_child_processes();

/// What came back from a call made in a child process.
struct ChildCallReply {
    /// The bytes the call made, or the message of the error it raised.
    std::string bytes;
    /// Empty when the call succeeded, else the kind of the error it raised.
    std::string error_kind;
};

/// Runs `work` in a child process forked from the calling thread and returns
/// the bytes it returned, or the kind and message of the error it raised
/// (std::bad_alloc as "MemoryError"). `work` runs on the one thread of the
/// child, on the child's copy of the memory, and must not print. The calling
/// thread waits, looking at the interrupt of its run every 20 ms: an interrupt
/// kills the child and raises KeyboardInterrupt; the child also ends with the
/// thread that started it. None when no child can be made (a process limit,
/// no memory, or a build whose sanitizer does not survive a fork among
/// threads): the caller then makes the call itself.
std::optional<ChildCallReply> call_in_child_process(const std::function<std::string()>& work);

}  // namespace ormavex
