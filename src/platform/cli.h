#pragma once
// A small declarative command-line layer: commands and groups, positional
// arguments, options, flags and flag pairs, typed values with choices and path
// checks, usage errors with their standard texts, help screens, and contexts
// that chain to their parents and share an application object.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "utils/errors.h"

namespace ormavex::cli {

/// The application object of a context chain. The system stores a map (a JSON
/// object) in it; any other JSON value counts as "not a map".
using ContextObject = nlohmann::ordered_json;
using ContextObjectPtr = std::shared_ptr<ContextObject>;

/// A parsed parameter value: none, a boolean, an integer, a float or a text.
struct Value {
    /// Which member holds the value.
    enum class Type {
        None,   ///< no value (an option that was not given and has no default)
        Bool,   ///< flags and flag pairs
        Int,    ///< whole-number options
        Float,  ///< decimal options
        Text,   ///< texts, choices and paths
    };
    Type type = Type::None;
    bool b = false;
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;

    static Value none() { return {}; }
    static Value boolean(bool v) { Value x; x.type = Type::Bool; x.b = v; return x; }
    static Value integer(std::int64_t v) { Value x; x.type = Type::Int; x.i = v; return x; }
    static Value real(double v) { Value x; x.type = Type::Float; x.f = v; return x; }
    static Value text(std::string v) { Value x; x.type = Type::Text; x.s = std::move(v); return x; }
    bool is_none() const { return type == Type::None; }
};

/// The kind of value a parameter takes and the checks the parser makes on it.
struct ParamType {
    /// What the parser converts the text into.
    enum class Kind {
        Text,     ///< any text
        Float,    ///< a finite decimal number
        Integer,  ///< a signed whole number
        Choice,   ///< one of `choices`, compared case-sensitively
        Path,     ///< a path text, checked for existence / readability
        Bool,     ///< flags (no value on the command line)
    };
    Kind kind = Kind::Text;
    std::vector<std::string> choices;
    bool must_exist = false;      ///< Path: the path must exist
    bool check_readable = true;   ///< Path: an existing path must be readable

    static ParamType text() { return {}; }
    static ParamType real() { ParamType t; t.kind = Kind::Float; return t; }
    static ParamType integer() { ParamType t; t.kind = Kind::Integer; return t; }
    static ParamType choice(std::vector<std::string> c) { ParamType t; t.kind = Kind::Choice; t.choices = std::move(c); return t; }
    /// A path; `must_exist` makes a missing path a usage error. An existing path
    /// must always be readable.
    static ParamType path(bool must_exist) { ParamType t; t.kind = Kind::Path; t.must_exist = must_exist; return t; }
    /// A path the parser does not look at.
    static ParamType unchecked_path() { ParamType t; t.kind = Kind::Path; t.check_readable = false; return t; }

    /// The placeholder shown in help screens ("FLOAT", "[a|b]").
    std::string metavar() const;
    /// Converts a command-line text. A text the type rejects raises BadParameter
    /// with the bare reason ("'x' is not a valid float."); the parser adds the
    /// "Invalid value for ..." prefix.
    Value convert(const std::string& text) const;
};

/// One declared parameter of a command.
struct Parameter {
    /// How the parameter appears on the command line.
    enum class Kind {
        Argument,  ///< a positional argument
        Option,    ///< an option that takes one value
        Flag,      ///< an option without a value; present means true
        FlagPair,  ///< two option names for one boolean (on / off)
    };
    Kind kind = Kind::Option;
    std::string name;                         ///< parameter name (snake_case)
    std::vector<std::string> opts;            ///< option names ("-d", "--tool-diameter", aliases)
    std::vector<std::string> secondary_opts;  ///< the "off" names of a flag pair
    ParamType type;
    bool required = false;
    Value default_value;  ///< none: the parameter is unset when not given
    std::string help;
    /// Eager parameters (help, version) act as soon as parsing succeeded.
    bool eager = false;

    /// The name used in error messages: "'--tool-angle'", "'-d' / '--tool-diameter'", "'INPUT_FILE'".
    std::string error_hint() const;
    /// The metavar of a positional argument ("INPUT_FILE").
    std::string argument_metavar() const;
};

/// The parsed values of one invocation, in declaration order.
class Params {
public:
    void set(const std::string& name, Value value);
    bool has(const std::string& name) const;
    const Value& get(const std::string& name) const;

    double get_float(const std::string& name) const;
    std::optional<double> get_optional_float(const std::string& name) const;
    std::int64_t get_int(const std::string& name) const;
    std::optional<std::int64_t> get_optional_int(const std::string& name) const;
    /// A whole-number option written into G-code as a machine integer (feed,
    /// speed, precision): a value beyond `int` would come out wrapped round, so
    /// it raises ClickException "`option` is out of range".
    int get_machine_int(const std::string& name, const std::string& option) const;
    const std::string& get_text(const std::string& name) const;
    std::optional<std::string> get_optional_text(const std::string& name) const;
    bool get_bool(const std::string& name) const;
    std::optional<bool> get_optional_bool(const std::string& name) const;

    const std::vector<std::pair<std::string, Value>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, Value>> items_;
};

class Command;

/// The context of a running command: its parent context, the command, the name
/// it was invoked under and the shared application object.
class Context {
public:
    Context(const Command& command, std::string info_name, Context* parent, ContextObjectPtr obj);

    Context* parent() const { return parent_; }
    const Command& command() const { return *command_; }
    const std::string& info_name() const { return info_name_; }
    /// "ormavex vcarve": the names of the chain from the top.
    std::string command_path() const;

    /// The application object; a context given none shares its parent's.
    const ContextObjectPtr& obj() const { return obj_; }
    void set_obj(ContextObjectPtr obj) { obj_ = std::move(obj); }

private:
    const Command* command_;
    std::string info_name_;
    Context* parent_;
    ContextObjectPtr obj_;
};

/// The context of the innermost running command on this thread, or nullptr
/// outside any running command.
Context* current_context();

/// Makes a context current for its lifetime (pushes / pops the thread's stack).
class ContextScope {
public:
    explicit ContextScope(Context& ctx);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

/// The reader of our standard output (or of the worker's event channel) has
/// closed it. A standalone run ends quietly with status 1.
class OutputClosed : public OSError {
public:
    using OSError::OSError;
    const char* kind() const noexcept override { return "BrokenPipeError"; }
};

using CommandPtr = std::shared_ptr<Command>;

/// A command or a command group, declared by its name, help text, parameters
/// and body.
class Command {
public:
    using Body = std::function<void(Context&, const Params&)>;

    Command(std::string name, std::string help, Body body = {});

    const std::string& name() const { return name_; }
    const std::string& help() const { return help_; }
    void set_body(Body body) { body_ = std::move(body); }

    /// A required positional argument.
    Command& argument(const std::string& name, ParamType type);
    /// An option taking one value. `decls` holds its names ("-d", "--tool-diameter",
    /// aliases); the parameter name comes from the first long name.
    Command& option(std::vector<std::string> decls, ParamType type, std::string help,
                    Value default_value = Value::none(), bool required = false);
    /// A flag without a value: true when given, `default_value` otherwise.
    Command& flag(const std::string& decl, std::string help, bool default_value = false);
    /// A boolean flag pair; `default_value` none leaves the parameter unset.
    Command& flag_pair(const std::string& on, const std::string& off, std::string help,
                       std::optional<bool> default_value);
    /// Adds an eager --version option printing "<prog>, version <version>".
    Command& version_option(std::string version);

    /// Registers a sub-command under its own name; makes this command a group.
    Command& add_command(CommandPtr command);
    bool is_group() const { return !commands_.empty() || group_; }
    /// Sub-commands in registration order.
    const std::vector<CommandPtr>& commands() const { return commands_; }
    CommandPtr find_command(const std::string& name) const;
    const std::vector<Parameter>& params() const { return params_; }

    /// "[OPTIONS] INPUT_FILE OUTPUT_FILE" or "[OPTIONS] COMMAND [ARGS]...".
    std::string usage_pieces() const;
    /// "Usage: <command path> <usage pieces>".
    std::string usage_line(const Context& ctx) const;
    /// The whole help screen (ends with a line feed).
    std::string help_screen(const Context& ctx) const;
    /// The one-line summary of the help text shown in a group's command list.
    std::string short_help(std::size_t limit = 45) const;

    /// Runs the command on `args` under the program name `prog_name`.
    ///
    /// Standalone: every outcome is handled here (help, usage errors with their
    /// usage lines, command errors, aborts, closed pipes) and the exit status is
    /// returned; errors of no known kind and exit requests of the body still
    /// pass to the caller. Not standalone: returns 0 after the body or a help
    /// request; usage errors, command errors, Abort and exit requests reach the
    /// caller, and nothing is printed for them.
    int main(const std::vector<std::string>& args, const std::string& prog_name,
             bool standalone = true, ContextObjectPtr obj = nullptr) const;

private:
    void invoke_in(Context& ctx, std::vector<std::string> args) const;
    std::vector<std::string> parse_into(Context& ctx, std::vector<std::string> args, Params& out) const;
    const Parameter* find_option(const std::string& opt, bool* is_secondary) const;

    std::string name_;
    std::string help_;
    Body body_;
    std::vector<Parameter> params_;
    std::vector<CommandPtr> commands_;
    std::string version_;
    bool group_ = false;
};

/// A text in quotes as parser messages show it: 'abc', or "it's" when it holds a single quote and no double one.
std::string quoted_repr(const std::string& text);

/// The parser's message routine: writes `message` and a line feed to the
/// standard output of this moment (to standard error when `err`) and flushes,
/// so a worker job's capture sees each message whole and at once.
void echo(const std::string& message, bool err = false);

/// The printed form of a value as the system's texts show it: None, True,
/// False, 800, 50.0, 1e-05, 'trace'.
std::string value_repr(const Value& value);

/// Kind name and message of an error, as reported to users and the worker's host.
struct ErrorDescription {
    std::string kind;
    std::string message;
};
/// Describes the exception being handled (call inside a catch block): an Error
/// by its kind(); a failed allocation (ours or OpenCV's) as "MemoryError" with
/// the text "out of memory"; other exceptions by the nearest kind.
ErrorDescription describe_current_exception();
/// The trace text of an error: a header line, the command chain that led to
/// it, and "<kind>: <message>" (the kind alone for an empty message); every
/// line ends in a line feed.
std::string format_trace(const ErrorDescription& error, const std::string& command_path);
/// The command path ("ormavex vcarve") of the innermost command that an error
/// of the last invocation on this thread left, or "".
std::string last_failure_command_path();

/// The name of the running program: the last component of the executable's
/// resolved path (falls back to `argv0`).
std::string program_name_from(const char* argv0);

}  // namespace ormavex::cli
