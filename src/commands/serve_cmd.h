#pragma once
// The `serve` command: a persistent JSON-lines worker for the host
// application. Requests arrive one per line on standard input; events leave
// one per line on the worker's private copy of the original standard output.
// Each job runs one sub-command in-process with std::cout / std::cerr
// captured line by line as log events.
#include <exception>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/cli.h"

namespace ormavex {

/// Protocol version sent as "protocol" in the ready event.
inline constexpr int WORKER_PROTOCOL_VERSION = 1;

/// The capability table sent in the ready event.
const nlohmann::ordered_json& worker_capabilities();

/// The worker's job table: command objects by the name a request gives.
using WorkerCommands = std::vector<std::pair<std::string, cli::CommandPtr>>;
/// The job commands of `registered` by name, in table order: toolpath, laser,
/// relief, slice, finish, vcarve (the same objects; serve is never a job).
WorkerCommands worker_commands(const std::vector<cli::CommandPtr>& registered);
/// Hands the worker the command objects the root registers. It is called when
/// the worker starts, not when the serve command is built, because the serve
/// command is itself one of those objects.
using RegisteredCommands = std::function<const std::vector<cli::CommandPtr>&()>;

/// Where events go: a writer that takes one whole line (line end included) and
/// writes it at once, raising cli::OutputClosed when it cannot. `serve` points
/// it at the saved standard output; tests may point it elsewhere.
using EventWriter = std::function<void(const std::string&)>;
void set_event_writer(EventWriter writer);

/// Writes one event as one JSON line to the event channel and flushes it.
void emit(const nlohmann::ordered_json& payload);

/// A job's output sink for one stream: cuts what is written into lines and
/// sends each non-empty line as a log event {"id", "type": "log", "stream", "line"}.
class JsonLogWriter : public std::streambuf {
public:
    JsonLogWriter(std::string job_id, std::string stream_name);

    /// Takes text; every line feed ends a line (trailing carriage returns dropped).
    /// Returns the number of characters taken.
    std::size_t write(std::string_view data);
    /// Sends the partial line, if any.
    void flush();
    bool writable() const { return true; }
    bool isatty() const { return false; }

    const std::string job_id;
    const std::string stream_name;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    /// Sends one line as a log event unless it is empty.
    void _emit_line(std::string_view line);

    std::string _buffer;
};

/// Runs one job: looks up argv[0] in `commands`, swaps std::cout / std::cerr
/// for log sinks, invokes the command (not standalone, context object
/// {"include_comments": true}), flushes the sinks and puts the streams back.
/// Raises the command's error, an ExitRequest, or a ClickException for an
/// empty or unsupported command.
void run_argv(const WorkerCommands& commands, const std::string& job_id, const nlohmann::ordered_json& argv);

/// The event that reports a job's outcome: done (with `elapsed` seconds) when
/// `failure` is empty or an exit request with status 0; error "SYSTEM_EXIT" for
/// another exit status; otherwise error with the failure's kind name, message
/// and trace.
nlohmann::ordered_json job_outcome_event(const std::string& job_id, std::exception_ptr failure, double elapsed);

/// The worker loop over `input` after the ready event: one request per line
/// until a shutdown request or the end of input.
void serve_loop(std::istream& input, const WorkerCommands& commands);

/// The text form of a request's "id" (`raw_number` is its source text when it
/// is a number).
std::string job_id_text(const nlohmann::ordered_json& id, const std::string& raw_number);

/// The `serve` command object: its ready event names `version`, its jobs run
/// the worker commands of `registered`.
cli::CommandPtr make_serve_command(RegisteredCommands registered, std::string version);

}  // namespace ormavex
