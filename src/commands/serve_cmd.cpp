#include "commands/serve_cmd.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "platform/child_call.h"
#include "platform/heap_policy.h"
#include "platform/interrupt.h"
#include "platform/json_reader.h"
#include "utils/json_writer.h"
#include "utils/unicode_text.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

using json = nlohmann::ordered_json;

/// Writes all of `data` to `fd` in one logical write; a closed reader raises.
void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            throw cli::OutputClosed("[Errno " + std::to_string(err) + "] " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
}

EventWriter& event_writer() {
    static EventWriter writer = [](const std::string& line) { write_all(STDOUT_FILENO, line); };
    return writer;
}

/// The command path of the failing command of the current job, for its trace.
thread_local std::string g_job_trace_path;

/// The text of a JSON scalar used as a command name: numbers and booleans as the
/// console prints them, null as None, strings unquoted.
std::string scalar_text(const json& v) {
    if (v.is_boolean()) return bool_repr(v.get<bool>());
    if (v.is_null()) return "None";
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_float()) return float_repr(v.get<double>());
    if (v.is_string()) return v.get<std::string>();
    return json_dumps(v);
}

/// Handles one request line; false when the worker is to stop.
bool handle_request(const std::string& raw_line, const WorkerCommands& commands) {
    const std::string text = strip_whitespace(raw_line);
    if (text.empty()) return true;

    ParsedJson request;
    try {
        request = parse_json_text(text);
    } catch (const JsonDecodeError& e) {
        emit(json{{"type", "error"}, {"message", std::string("Invalid JSON: ") + e.what()}});
        return true;
    }
    // A JSON text that is no object carries no job id.
    if (!request.value.is_object()) {
        emit(json{{"type", "error"}, {"message", "Missing job id"}});
        return true;
    }
    const json& req = request.value;
    auto type = req.find("type");
    if (type != req.end() && type->is_string() && type->get_ref<const std::string&>() == "shutdown") {
        emit(json{{"type", "shutdown"}});
        return false;
    }
    std::string job_id;
    if (auto id = req.find("id"); id != req.end()) {
        auto raw = request.top_level_number_text.find("id");
        job_id = job_id_text(*id, raw == request.top_level_number_text.end() ? std::string() : raw->second);
    }
    if (job_id.empty()) {
        emit(json{{"type", "error"}, {"message", "Missing job id"}});
        return true;
    }
    auto argv = req.find("argv");
    if (argv == req.end() || !argv->is_array()) {
        emit(json{{"id", job_id}, {"type", "error"}, {"message", "Missing argv array"}});
        return true;
    }

    const auto started = std::chrono::steady_clock::now();
    emit(json{{"id", job_id}, {"type", "started"}});
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::exception_ptr failure;
    try {
        run_argv(commands, job_id, *argv);
    } catch (...) {
        failure = std::current_exception();
    }
    emit(job_outcome_event(job_id, failure, elapsed()));
    return true;
}

/// Puts file descriptor 1 back when the worker ends.
class EventChannelGuard {
public:
    explicit EventChannelGuard(int saved_fd) : saved_fd_(saved_fd) {}
    ~EventChannelGuard() {
        std::fflush(stdout);
        ::dup2(saved_fd_, STDOUT_FILENO);
        ::close(saved_fd_);
        set_event_writer(nullptr);
    }
    EventChannelGuard(const EventChannelGuard&) = delete;
    EventChannelGuard& operator=(const EventChannelGuard&) = delete;

private:
    int saved_fd_;
};

void serve(const WorkerCommands& commands, const std::string& version) {
    // The event channel is a private copy of the original standard output;
    // descriptor 1 then points at standard error, so output that bypasses the
    // captured streams (a library, a child process) cannot corrupt the events.
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) throw OSError(std::string("cannot duplicate standard output: ") + std::strerror(errno));
    EventChannelGuard guard(saved);
    // The worker lives on after a job: a long library call of an interrupted
    // job must end with it, not run on beside the next.
    set_long_calls_in_child_processes(true);
    keep_heaps_small_between_jobs();
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    set_event_writer([saved](const std::string& line) { write_all(saved, line); });

    emit(json{{"type", "ready"},
              {"version", version},
              {"protocol", WORKER_PROTOCOL_VERSION},
              {"capabilities", worker_capabilities()}});
    serve_loop(std::cin, commands);
}

}  // namespace

const nlohmann::ordered_json& worker_capabilities() {
    static const json capabilities = {
        {"svg",
         {{"pocket_dual_tools", {"flat+flat", "flat+v_bit", "flat+ball_nose"}},
          {"pocket_strategies", {"offset_spiral", "parallel_lines"}},
          {"onpath_single_tools", {"flat", "v_bit"}}}}};
    return capabilities;
}

WorkerCommands worker_commands(const std::vector<cli::CommandPtr>& registered) {
    WorkerCommands table;
    for (const char* name : {"toolpath", "laser", "relief", "slice", "finish", "vcarve"})
        for (const auto& cmd : registered)
            if (cmd->name() == name) table.emplace_back(name, cmd);
    return table;
}

void set_event_writer(EventWriter writer) {
    if (writer) {
        event_writer() = std::move(writer);
    } else {
        event_writer() = [](const std::string& line) { write_all(STDOUT_FILENO, line); };
    }
}

void emit(const nlohmann::ordered_json& payload) { event_writer()(json_dumps(payload) + "\n"); }

// ------------------------------------------------------------ log sinks

JsonLogWriter::JsonLogWriter(std::string id, std::string stream) : job_id(std::move(id)), stream_name(std::move(stream)) {}

std::size_t JsonLogWriter::write(std::string_view data) {
    if (data.empty()) return 0;
    // Whole lines go out straight from the caller's text; only a line's
    // unfinished end waits in the buffer for the next write.
    std::size_t start = 0;
    for (std::size_t nl = data.find('\n'); nl != std::string_view::npos; nl = data.find('\n', start)) {
        if (_buffer.empty()) {
            _emit_line(data.substr(start, nl - start));
        } else {
            _buffer.append(data.substr(start, nl - start));
            _emit_line(_buffer);
            _buffer.clear();
        }
        start = nl + 1;
    }
    _buffer.append(data.substr(start));
    return code_point_offset(data, data.size());
}

void JsonLogWriter::flush() {
    if (_buffer.empty()) return;
    const std::string line = std::move(_buffer);
    _buffer.clear();
    _emit_line(line);
}

void JsonLogWriter::_emit_line(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    // Written directly (the same text emit() makes of {"id", "type", "stream",
    // "line"}): log lines are the bulk of a long job's events.
    event_writer()("{\"id\": " + json_quote(job_id) + ", \"type\": \"log\", \"stream\": " + json_quote(stream_name) +
                   ", \"line\": " + json_quote(std::string(line)) + "}\n");
}

JsonLogWriter::int_type JsonLogWriter::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    write(std::string_view(&c, 1));
    return ch;
}

std::streamsize JsonLogWriter::xsputn(const char* s, std::streamsize n) {
    write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
}

int JsonLogWriter::sync() {
    flush();
    return 0;
}

// ------------------------------------------------------------ jobs

void run_argv(const WorkerCommands& commands, const std::string& job_id, const nlohmann::ordered_json& argv) {
    g_job_trace_path = "serve";
    if (!argv.is_array() || argv.empty()) throw ClickException("Missing command argv");
    const json& name = argv[0];
    if (name.is_array() || name.is_object())
        throw TypeError(std::string("unhashable type: '") + (name.is_array() ? "list" : "dict") + "'");
    cli::CommandPtr command;
    if (name.is_string())
        for (const auto& [n, cmd] : commands)
            if (n == name.get_ref<const std::string&>()) command = cmd;
    if (!command) throw ClickException("Unsupported worker command: " + scalar_text(name));
    const std::string command_name = name.get<std::string>();

    std::vector<std::string> args;
    for (std::size_t k = 1; k < argv.size(); ++k) {
        if (!argv[k].is_string())
            throw TypeError("argv[" + std::to_string(k) + "] must be a text, not " + json_dumps(argv[k]));
        args.push_back(argv[k].get<std::string>());
    }

    JsonLogWriter out_sink(job_id, "stdout");
    JsonLogWriter err_sink(job_id, "stderr");
    std::streambuf* old_out = std::cout.rdbuf(&out_sink);
    std::streambuf* old_err = std::cerr.rdbuf(&err_sink);
    std::streambuf* old_log = std::clog.rdbuf(&err_sink);
    // The sinks cut lines themselves; a flush after every insertion would cut
    // each message into pieces.
    const auto old_err_flags = std::cerr.flags();
    std::cerr.unsetf(std::ios::unitbuf);

    std::exception_ptr failure;
    try {
        auto obj = std::make_shared<cli::ContextObject>(json{{"include_comments", true}});
        command->main(args, command_name, false, obj);
    } catch (...) {
        failure = std::current_exception();
        g_job_trace_path = cli::last_failure_command_path();
        if (g_job_trace_path.empty()) g_job_trace_path = command_name;
    }
    // An interrupt during the job (also one that came after its last look at
    // it) belongs to the job; the next request starts without it, while the
    // job's own calls still left running keep seeing theirs and stop.
    start_next_run();
    // What the job freed goes back to the system, not only to the heap: an
    // idle worker keeps the size it had before the job.
    ::malloc_trim(0);
    try {
        out_sink.flush();
        err_sink.flush();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    std::clog.rdbuf(old_log);
    std::cerr.rdbuf(old_err);
    std::cerr.flags(old_err_flags);
    std::cout.rdbuf(old_out);
    if (failure) std::rethrow_exception(failure);
}

std::string job_id_text(const nlohmann::ordered_json& id, const std::string& raw_number) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer() || id.is_number_unsigned()) return scalar_text(id);
    if (id.is_number_float()) {
        // An integer beyond 64 bits keeps all its digits.
        if (!raw_number.empty() && raw_number.find_first_of(".eE") == std::string::npos) {
            if (raw_number.find_first_not_of("-0") == std::string::npos) return "0";
            return raw_number;
        }
        return float_repr(id.get<double>());
    }
    return scalar_text(id);
}

nlohmann::ordered_json job_outcome_event(const std::string& job_id, std::exception_ptr failure, double elapsed) {
    if (!failure) return json{{"id", job_id}, {"type", "done"}, {"elapsed", elapsed}};
    try {
        std::rethrow_exception(failure);
    } catch (const ExitRequest& exit) {
        if (exit.status == 0) return json{{"id", job_id}, {"type", "done"}, {"elapsed", elapsed}};
        return json{{"id", job_id},
                    {"type", "error"},
                    {"code", "SYSTEM_EXIT"},
                    {"message", "Command exited with code " + std::to_string(exit.status)}};
    } catch (...) {
        // Whatever ended the job (an error of any kind, a failed allocation)
        // becomes its error event; the worker goes on.
        const auto error = cli::describe_current_exception();
        return json{{"id", job_id},
                    {"type", "error"},
                    {"code", error.kind},
                    {"message", error.message},
                    {"traceback", cli::format_trace(error, g_job_trace_path)}};
    }
}

void serve_loop(std::istream& input, const WorkerCommands& commands) {
    std::string raw;
    while (true) {
        // Asked to end while a job ran: the job has its outcome, the worker stops.
        if (termination_requested()) throw KeyboardInterrupt{};
        check_interrupt();
        if (!std::getline(input, raw)) {
            check_interrupt();  // an interrupted read ends the worker as an interrupt
            return;
        }
        // A carriage return also ends a line.
        std::size_t start = 0;
        while (true) {
            const std::size_t cr = raw.find('\r', start);
            if (!handle_request(raw.substr(start, cr == std::string::npos ? std::string::npos : cr - start), commands))
                return;
            if (cr == std::string::npos) break;
            start = cr + 1;
        }
    }
}

cli::CommandPtr make_serve_command(RegisteredCommands registered, std::string version) {
    return std::make_shared<cli::Command>(
        "serve", "Run as a persistent JSON-lines worker.",
        [registered = std::move(registered), version = std::move(version)](cli::Context&, const cli::Params&) {
            serve(worker_commands(registered()), version);
        });
}

}  // namespace ormavex
