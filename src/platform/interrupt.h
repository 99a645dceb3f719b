#pragma once
// The user's interrupt (Ctrl+C) as a flag that long work polls: the signal
// handler only records it, and the work stops at its next look. A request to
// end the process (SIGTERM, as service managers and hosts send it, or SIGHUP,
// a closed terminal) is an interrupt too, and is also remembered as such.

namespace ormavex {

/// Raised where work sees a pending interrupt. Not an Error: error guards of
/// commands let it pass; the command-line layer turns it into Abort.
struct KeyboardInterrupt {};

/// Installs the interrupt handler for SIGINT, SIGTERM and SIGHUP: the first
/// signal sets a flag that long loops poll with check_interrupt(); a second one
/// while the first is still pending ends the process.
void install_interrupt_handler();
/// Throws KeyboardInterrupt when an interrupt is pending (and clears it).
void check_interrupt();
/// Clears a pending interrupt; true when there was one.
bool take_interrupt();
/// Whether an interrupt waits for check_interrupt(), without taking it: for
/// worker threads that stop early and leave the raising to the main loop.
bool interrupt_pending();
/// Whether the process was asked to end (SIGTERM or SIGHUP) since it started:
/// unlike an interrupt, taking the interrupt does not clear it, so a worker
/// that answered its running job can still see that it has to stop.
bool termination_requested();
/// How many interrupts the process has received so far: a thread that waits
/// on work of its own can tell that one came since it began even when another
/// thread has already taken it.
unsigned interrupts_received();

}  // namespace ormavex
