/*
 * Assembles the command-line program and turns its outcome into an exit status. One table of
 * sub-commands, filled on first use, feeds the root command and, through a callback, the worker.
 * run_root builds the root and passes it to run_standalone, where exceptions that leave the
 * command end.
 */
#include "commands/root.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "commands/finish.h"
#include "commands/laser_cmd.h"
#include "commands/relief/relief_cmd.h"
#include "commands/serve_cmd.h"
#include "commands/slice_cmd.h"
#include "commands/toolpath/toolpath.h"
#include "commands/vcarve.h"

namespace ormavex {

namespace {

/// Body of the root: records the comment flag in the run's context object.
void cli_body(cli::Context& ctx, bool include_comments) {
    // A missing or non-object context value is replaced first, because indexing a JSON array or
    // scalar by key throws.
    if (!ctx.obj() || !ctx.obj()->is_object()) ctx.set_obj(std::make_shared<cli::ContextObject>(cli::ContextObject::object()));
    (*ctx.obj())["include_comments"] = include_comments;
}

}  // namespace

const std::vector<cli::CommandPtr>& registered_commands() {
    // The serve command gets the function itself, not its result: calling registered_commands()
    // here would re-enter the initialisation of this static, which is undefined behaviour.
    static const std::vector<cli::CommandPtr> commands = {
        make_slice_command(),  make_toolpath_command(), make_finish_command(), make_vcarve_command(),
        make_relief_command(), make_laser_command(),    make_serve_command(registered_commands, ORMAVEX_VERSION),
    };
    return commands;
}

cli::CommandPtr make_root_command() {
    auto root = std::make_shared<cli::Command>(
        "cli", "Ormavex CNC Toolkit - 专业的CNC刀路生成工具",
        [](cli::Context& ctx, const cli::Params& p) { cli_body(ctx, p.get_bool("include_comments")); });
    root->flag_pair("--include-comments", "--no-comments", "Include comments in generated G-code", true);
    root->version_option(ORMAVEX_VERSION);
    for (const auto& cmd : registered_commands()) root->add_command(cmd);
    return root;
}

int run_root(const std::vector<std::string>& args, const std::string& prog_name) {
    return run_standalone(*make_root_command(), args, prog_name);
}

int run_standalone(const cli::Command& command, const std::vector<std::string>& args, const std::string& prog_name) {
    try {
        return command.main(args, prog_name, true);
    } catch (const ExitRequest& exit) {
        return exit.status;
    } catch (...) {
        // An error of no known kind left the command: its trace, status 1.
        auto error = cli::describe_current_exception();
        // With standard output already failed, an OSError returns 1 without a trace; other errors
        // still print theirs.
        if (!std::cout.good() && error.kind == "OSError") return 1;  // closed pipe
        std::cerr << cli::format_trace(error, cli::last_failure_command_path()) << std::flush;
        return 1;
    }
}

}  // namespace ormavex
