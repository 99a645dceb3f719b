// Entry point of the ormavex executable: runs the root command on the process
// arguments and ends with its exit status.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "commands/root.h"
#include "platform/cli.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
    // A reader that closes our output ends the run with status 1, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    ormavex::install_interrupt_handler();
    std::cout.exceptions(std::ios_base::badbit);

    std::vector<std::string> args(argv + 1, argv + argc);
    int status = ormavex::run_root(args, ormavex::cli::program_name_from(argc > 0 ? argv[0] : nullptr));
    try {
        std::cout.flush();
    } catch (...) {
        if (status == 0) status = 1;
    }
    return status;
}
