// Entry point of the ormavex executable: runs the root command on the process
// arguments and ends with its exit status.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/root.h"
#include "platform/cli.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"

int main(int argc, char** argv) {
    // A reader that closes our output ends the run with status 1, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write fails (EFBIG) and the writer reports it,
    // naming the file, instead of the process being killed mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    ormavex::install_interrupt_handler();
    std::cout.exceptions(std::ios_base::badbit);

    std::vector<std::string> args(argv + 1, argv + argc);
    int status = ormavex::run_root(args, ormavex::cli::program_name_from(argc > 0 ? argv[0] : nullptr));
    try {
        std::cout.flush();
    } catch (...) {
        if (status == 0) status = 1;
    }
    // A library call that an interrupt left running still uses the libraries'
    // static objects, which a normal exit would destroy under it: the output
    // is flushed, so the process ends at once instead.
    if (ormavex::abandoned_call_running()) {
        std::clog.flush();
        std::_Exit(status);
    }
    return status;
}
