#pragma once
// The user's interrupt (Ctrl+C) as a flag that long work polls: the signal
// handler only records it, and the work stops at its next look. A request to
// end the process (SIGTERM, as service managers and hosts send it, or SIGHUP,
// a closed terminal) is an interrupt too, and is also remembered as such.
//
// An interrupt belongs to the run it arrived in (the command on the shell, one
// job in the worker) and stays with it: every thread that looks, at whatever
// moment, sees it until the run is over, so no look can take it away from
// another. Work that outlives its run (a library call left running on a thread
// of its own) keeps seeing the interrupt of its own run after the next begins.
#include <cstdint>

namespace ormavex {

/// Raised where work sees a pending interrupt. Not an Error: error guards of
/// commands let it pass; the command-line layer turns it into Abort.
struct KeyboardInterrupt {};

/// One run of work: the command of the process, or one job of the worker.
using RunId = std::uint64_t;

/// Installs the interrupt handler for SIGINT, SIGTERM and SIGHUP: the first
/// signal marks the current run as interrupted; a second one before any work
/// has acted on the first ends the process.
void install_interrupt_handler();
/// Throws KeyboardInterrupt when the current run has been interrupted. The
/// interrupt stays for every other look.
void check_interrupt();
/// Throws KeyboardInterrupt when `run` has been interrupted.
void check_interrupt(RunId run);
/// Whether the current run has been interrupted, without raising: for worker
/// threads that stop early and leave the raising to the main loop.
bool interrupt_pending();
/// The run now going on.
RunId current_run();
/// Whether an interrupt came during `run` (or during a later run: work of an
/// earlier run that is still going has to stop too).
bool run_interrupted(RunId run);
/// Ends the current run and begins the next one, which starts without an
/// interrupt (the worker between two jobs); true when the ended run was
/// interrupted. Work of the ended run still sees its interrupt.
bool start_next_run();
/// Work to do whenever a run ends in start_next_run(): a cache of values made
/// for one run lets them go, so that a worker keeps between jobs only the size
/// it had before them. Called on the thread that ends the run.
void at_run_end(void (*release)());
/// Whether the process was asked to end (SIGTERM or SIGHUP) since it started:
/// unlike an interrupt, it is not left behind with its run, so a worker that
/// answered its running job can still see that it has to stop.
bool termination_requested();

}  // namespace ormavex
