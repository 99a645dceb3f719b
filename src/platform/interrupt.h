#pragma once
// The user's interrupt (Ctrl+C) as a flag that long work polls: the signal
// handler only records it, and the work stops at its next look.

namespace ormavex {

/// Raised where work sees a pending interrupt. Not an Error: error guards of
/// commands let it pass; the command-line layer turns it into Abort.
struct KeyboardInterrupt {};

/// Installs the interrupt handler: the first Ctrl+C sets a flag that long loops
/// poll with check_interrupt(); a second one ends the process.
void install_interrupt_handler();
/// Throws KeyboardInterrupt when an interrupt is pending (and clears it).
void check_interrupt();
/// Clears a pending interrupt; true when there was one.
bool take_interrupt();
/// Whether an interrupt waits for check_interrupt(), without taking it: for
/// worker threads that stop early and leave the raising to the main loop.
bool interrupt_pending();

}  // namespace ormavex
