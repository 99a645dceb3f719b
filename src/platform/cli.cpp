/*
 * Parses a command line against a tree of declared commands, runs the matching bodies and turns
 * failures into messages and exit statuses. Declaration calls fill each command's parameter list;
 * main then builds the root context and calls invoke_in, which parses its own words into Params,
 * runs the body and recurses into the subcommand with the words left over. Contexts link to their
 * parents, which gives the command path and passes the shared object down. Two thread-local
 * records sit beside this: the stack of running contexts, and the place of the last failure, which
 * main clears on entry and reads when it reports an error.
 */
#include "platform/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include <opencv2/core.hpp>

#include "platform/interrupt.h"
#include "utils/number_text.h"

namespace ormavex::cli {

namespace {

/// A help or version request: ends the invocation with a status, printed
/// output already written. Internal to the parser.
struct HelpExit {
    int status = 0;
};

/// A group invoked without any argument: its help goes to standard error.
class NoArgsIsHelp : public UsageError {
public:
    // main catches this type before its base UsageError; in the other order the user would get the
    // bare message instead of the help screen.
    explicit NoArgsIsHelp(std::string help) : UsageError("Missing command."), help_(std::move(help)) {}
    const std::string& help_screen() const { return help_; }

private:
    std::string help_;
};

/// Where the innermost failing command was when an error left it: the usage
/// line and command path shown by the standalone error report.
struct FailureSite {
    // Makes the first writer win: the innermost invoke_in fills the record, and the outer levels
    // find it set and leave it alone while the error passes through them.
    bool set = false;
    std::string usage_line;
    std::string command_path;
};
// Outlives the call of main so that last_failure_command_path can still answer afterwards. It
// holds copied texts, since the contexts are gone by then.
thread_local FailureSite g_failure_site;
// Borrowed pointers to contexts that live on the call stack; ContextScope keeps an entry no longer
// than its own lifetime.
thread_local std::vector<Context*> g_context_stack;

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    return out;
}

/// Number of code points of a UTF-8 text (the column measure of help screens).
std::size_t text_width(const std::string& s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points: an e with an acute accent is two bytes but one column.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Splits at runs of whitespace, line breaks included, so no empty words come out and blank text
// gives an empty list.
std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> words;
    std::istringstream in(s);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

/// Greedy word wrap to `width` columns.
std::vector<std::string> wrap_words(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (const auto& w : split_words(text)) {
        // The extra 1 is the joining space. A word wider than the whole line is not broken: it
        // gets a line of its own that overruns the width.
        if (!line.empty() && text_width(line) + 1 + text_width(w) > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += w;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

constexpr std::size_t HELP_WIDTH = 78;
// Widest term that still shares a line with its text; one long option therefore cannot squeeze the
// text column of all the others.
constexpr std::size_t COL_MAX = 30;
constexpr std::size_t COL_SPACING = 2;

/// Two-column definition list ("  --opt FLOAT   help text").
void write_definitions(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t first = 0;
    for (const auto& r : rows) first = std::max(first, text_width(r.first));
    // With a widest term of 10 this gives 12, and the text column is 78 - 12 - 2 = 64. With a
    // widest term of 40 the cap applies: 32, and 44 columns for the text.
    first = std::min(first, COL_MAX) + COL_SPACING;
    const std::size_t indent = 2;
    const std::size_t text_col = std::max<std::size_t>(HELP_WIDTH > first + indent ? HELP_WIDTH - first - indent : 10, 10);
    for (const auto& [term, text] : rows) {
        out += std::string(indent, ' ') + term;
        if (text.empty()) {
            out += '\n';
            continue;
        }
        // A term that fits is padded up to the text column. A longer one ends its line, and the
        // text starts on the next line at the same column.
        if (text_width(term) <= first - COL_SPACING) {
            out += std::string(first - text_width(term), ' ');
        } else {
            out += '\n' + std::string(first + indent, ' ');
        }
        auto lines = wrap_words(text, text_col);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k) out += std::string(first + indent, ' ');
            out += lines[k] + '\n';
        }
        // Text made of blanks only wraps to no lines at all, yet the row still needs its line
        // break.
        if (lines.empty()) out += '\n';
    }
}

// The result is the key a command body uses with Params: "--tool-diameter" becomes
// "tool_diameter".
std::string param_name_from(const std::string& decl) {
    std::string n = decl;
    while (!n.empty() && n[0] == '-') n.erase(0, 1);
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// The length test keeps a bare "--" out, which read_command_line treats as the end of the options.
bool is_long(const std::string& opt) { return opt.size() > 2 && opt[0] == '-' && opt[1] == '-'; }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---------------------------------------------------------------- values

std::string quoted_repr(const std::string& text) {
    const bool has_single = text.find('\'') != std::string::npos;
    const bool has_double = text.find('"') != std::string::npos;
    // Double quotes are chosen only when they save escaping: a text with just an apostrophe is put
    // in double quotes, while a text with both kinds gets single quotes and its apostrophes
    // escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    // Bytes from 0x80 upwards pass unchanged, so UTF-8 text stays readable in
                    // messages.
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
    return out;
}

void echo(const std::string& message, bool err) {
    std::ostream& out = err ? std::cerr : std::cout;
    out << message << '\n';
    out.flush();
}

std::string value_repr(const Value& value) {
    switch (value.type) {
        case Value::Type::None: return "None";
        case Value::Type::Bool: return bool_repr(value.b);
        case Value::Type::Int: return std::to_string(value.i);
        case Value::Type::Float: return float_repr(value.f);
        case Value::Type::Text: return quoted_repr(value.s);
    }
    return "None";
}

std::string ParamType::metavar() const {
    switch (kind) {
        case Kind::Text: return "TEXT";
        case Kind::Float: return "FLOAT";
        case Kind::Integer: return "INTEGER";
        case Kind::Choice: return "[" + join(choices, "|") + "]";
        case Kind::Path: return "PATH";
        case Kind::Bool: return "BOOLEAN";
    }
    return "TEXT";
}

// The messages thrown here name only the value. parse_into catches them and adds the parameter,
// giving for example: Invalid value for '--depth': 'abc' is not a valid float.
Value ParamType::convert(const std::string& text) const {
    switch (kind) {
        case Kind::Text:
        // Only an option declared with this kind comes through here, and it keeps its text. Flags
        // get their boolean directly from the occurrence in parse_into.
        case Kind::Bool:
            return Value::text(text);
        case Kind::Float: {
            // A machining value must be finite: infinities and NaN are no valid float here.
            const auto v = parse_float_text(text);
            if (!v || !std::isfinite(*v)) throw BadParameter(quoted_repr(text) + " is not a valid float.");
            return Value::real(*v);
        }
        case Kind::Integer: {
            std::optional<std::int64_t> v;
            try {
                v = parse_int_text(text);
            } catch (const ValueError&) {
                // Beyond 64 bits: no option value is that large.
            }
            // Malformed text and an overflowing number both leave v empty, so they share one
            // message.
            if (!v) throw BadParameter(quoted_repr(text) + " is not a valid integer.");
            return Value::integer(*v);
        }
        case Kind::Choice: {
            // The comparison is exact, so a choice typed in another letter case is refused.
            if (std::find(choices.begin(), choices.end(), text) != choices.end()) return Value::text(text);
            std::vector<std::string> quoted;
            for (const auto& c : choices) quoted.push_back(quoted_repr(c));
            if (choices.size() == 1) throw BadParameter(quoted_repr(text) + " is not " + quoted[0] + ".");
            throw BadParameter(quoted_repr(text) + " is not one of " + join(quoted, ", ") + ".");
        }
        case Kind::Path: {
            if (!must_exist && !check_readable) return Value::text(text);
            struct stat st{};
            // stat follows symbolic links, so a dangling link counts as missing, as does a path
            // whose lookup fails for another reason.
            const bool exists = !text.empty() && ::stat(text.c_str(), &st) == 0;
            if (!exists) {
                if (must_exist) throw BadParameter("Path " + quoted_repr(text) + " does not exist.");
                // A missing file passes when only readability was asked for, which suits a path
                // that may be absent but must be readable if present.
                return Value::text(text);
            }
            if (check_readable && ::access(text.c_str(), R_OK) != 0)
                throw BadParameter("Path " + quoted_repr(text) + " is not readable.");
            return Value::text(text);
        }
    }
    return Value::text(text);
}

std::string Parameter::error_hint() const {
    // An argument is shown by its upper-case name, such as 'INPUT'; an option by all its
    // spellings, such as '-d' / '--depth'.
    if (kind == Kind::Argument) return quoted_repr(argument_metavar());
    std::vector<std::string> quoted;
    for (const auto& o : opts) quoted.push_back(quoted_repr(o));
    return join(quoted, " / ");
}

std::string Parameter::argument_metavar() const { return upper(name); }

void Params::set(const std::string& name, Value value) {
    // Replacing a value keeps its place in the list; a new name goes to the end. parse_into relies
    // on this when it rebuilds the record in declaration order.
    for (auto& [n, v] : items_)
        if (n == name) {
            v = std::move(value);
            return;
        }
    items_.emplace_back(name, std::move(value));
}

bool Params::has(const std::string& name) const {
    for (const auto& item : items_)
        if (item.first == name) return true;
    return false;
}

const Value& Params::get(const std::string& name) const {
    for (const auto& item : items_)
        if (item.first == name) return item.second;
    // This means the name was never stored. A declared parameter without a value is stored as None
    // and does not get here.
    throw KeyError(quoted_repr(name));
}

namespace {
[[noreturn]] void wrong_type(const std::string& name, const char* wanted) {
    throw TypeError("parameter " + quoted_repr(name) + " does not hold " + wanted);
}

/// The value of an optional getter where the parameter must hold one.
template <typename T>
T required(std::optional<T> value, const std::string& name, const char* wanted) {
    // Only a None value arrives here empty; a value of another type has already thrown in the
    // optional getter.
    if (!value) wrong_type(name, wanted);
    return *value;
}
}  // namespace

double Params::get_float(const std::string& name) const {
    return required(get_optional_float(name), name, "a number");
}

std::optional<double> Params::get_optional_float(const std::string& name) const {
    const Value& v = get(name);
    if (v.type == Value::Type::Float) return v.f;
    // An integer default thus works for a float parameter, though beyond 2^53 the double may round
    // it. The reverse is refused: get_int rejects a float.
    if (v.type == Value::Type::Int) return static_cast<double>(v.i);
    if (v.type == Value::Type::None) return std::nullopt;
    wrong_type(name, "a number");
}

std::int64_t Params::get_int(const std::string& name) const {
    return required(get_optional_int(name), name, "an integer");
}

int Params::get_machine_int(const std::string& name, const std::string& option) const {
    const std::int64_t value = get_int(name);
    // The range is tested on the 64-bit value, before the cast could change it: 2147483648 is
    // refused where int has 32 bits. `option` serves the message only, while `name` finds the
    // value.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        throw ClickException(option + " is out of range");
    return static_cast<int>(value);
}

std::optional<std::int64_t> Params::get_optional_int(const std::string& name) const {
    const Value& v = get(name);
    if (v.type == Value::Type::Int) return v.i;
    if (v.type == Value::Type::None) return std::nullopt;
    wrong_type(name, "an integer");
}

const std::string& Params::get_text(const std::string& name) const {
    const Value& v = get(name);
    if (v.type != Value::Type::Text) wrong_type(name, "a text");
    return v.s;
}

std::optional<std::string> Params::get_optional_text(const std::string& name) const {
    const Value& v = get(name);
    if (v.type == Value::Type::Text) return v.s;
    if (v.type == Value::Type::None) return std::nullopt;
    wrong_type(name, "a text");
}

bool Params::get_bool(const std::string& name) const {
    return required(get_optional_bool(name), name, "a boolean");
}

std::optional<bool> Params::get_optional_bool(const std::string& name) const {
    const Value& v = get(name);
    if (v.type == Value::Type::Bool) return v.b;
    // None is a third answer beside true and false: a flag pair declared without a default was not
    // given by the user.
    if (v.type == Value::Type::None) return std::nullopt;
    wrong_type(name, "a boolean");
}

// ---------------------------------------------------------------- contexts

Context::Context(const Command& command, std::string info_name, Context* parent, ContextObjectPtr obj)
    : command_(&command), info_name_(std::move(info_name)), parent_(parent), obj_(std::move(obj)) {
    // invoke_in creates a subcommand's context after the group's body has run, so an object the
    // body has placed in its own context by then is the one handed down.
    if (!obj_ && parent_) obj_ = parent_->obj();
}

std::string Context::command_path() const {
    std::string path = info_name_;
    // Walks from the innermost context outwards and puts each name in front, so a context "b"
    // under "a" under "prog" gives "prog a b".
    for (Context* p = parent_; p; p = p->parent()) path = p->info_name() + " " + path;
    return path;
}

Context* current_context() { return g_context_stack.empty() ? nullptr : g_context_stack.back(); }

// Scopes must end in reverse order of their start and on the same thread, because the destructor
// removes whatever entry is on top.
ContextScope::ContextScope(Context& ctx) { g_context_stack.push_back(&ctx); }
ContextScope::~ContextScope() { g_context_stack.pop_back(); }

// ---------------------------------------------------------------- declaration

Command::Command(std::string name, std::string help, Body body)
    : name_(std::move(name)), help_(std::move(help)), body_(std::move(body)) {}

Command& Command::argument(const std::string& name, ParamType type) {
    Parameter p;
    p.kind = Parameter::Kind::Argument;
    p.name = name;
    p.type = std::move(type);
    // No default is set for an argument, so leaving its word out always ends in MissingParameter.
    p.required = true;
    params_.push_back(std::move(p));
    return *this;
}

Command& Command::option(std::vector<std::string> decls, ParamType type, std::string help, Value default_value,
                         bool required) {
    Parameter p;
    p.kind = Parameter::Kind::Option;
    // The first long spelling names the parameter wherever it stands: {"-d", "--tool-dia"} gives
    // "tool_dia". Without a long one the first spelling is used, so the list must not be empty.
    // The name has to be taken before decls is moved away below.
    auto long_it = std::find_if(decls.begin(), decls.end(), is_long);
    p.name = param_name_from(long_it != decls.end() ? *long_it : decls.front());
    p.opts = std::move(decls);
    p.type = std::move(type);
    p.help = std::move(help);
    p.default_value = std::move(default_value);
    p.required = required;
    params_.push_back(std::move(p));
    return *this;
}

Command& Command::flag(const std::string& decl, std::string help, bool default_value) {
    Parameter p;
    p.kind = Parameter::Kind::Flag;
    p.name = param_name_from(decl);
    p.opts = {decl};
    p.type.kind = ParamType::Kind::Bool;
    p.help = std::move(help);
    p.default_value = Value::boolean(default_value);
    params_.push_back(std::move(p));
    return *this;
}

Command& Command::flag_pair(const std::string& on, const std::string& off, std::string help,
                            std::optional<bool> default_value) {
    Parameter p;
    p.kind = Parameter::Kind::FlagPair;
    p.name = param_name_from(on);
    p.opts = {on};
    p.secondary_opts = {off};
    p.type.kind = ParamType::Kind::Bool;
    p.help = std::move(help);
    // Without a default the value stays None, which lets a body tell "not given" from an explicit
    // off.
    if (default_value) p.default_value = Value::boolean(*default_value);
    params_.push_back(std::move(p));
    return *this;
}

Command& Command::version_option(std::string version) {
    version_ = std::move(version);
    Parameter p;
    p.kind = Parameter::Kind::Flag;
    p.name = "version";
    p.opts = {"--version"};
    p.type.kind = ParamType::Kind::Bool;
    p.help = "Show the version and exit.";
    p.default_value = Value::boolean(false);
    // Being eager, the flag is acted on before any value is converted, and it does not appear in
    // the Params a body receives.
    p.eager = true;
    params_.push_back(std::move(p));
    return *this;
}

Command& Command::add_command(CommandPtr command) {
    // Becoming a group changes how the words are read: the first positional word is then a command
    // name, and everything after it is left to that command.
    group_ = true;
    commands_.push_back(std::move(command));
    return *this;
}

CommandPtr Command::find_command(const std::string& name) const {
    for (const auto& c : commands_)
        if (c->name() == name) return c;
    return nullptr;
}

const Parameter* Command::find_option(const std::string& opt, bool* is_secondary) const {
    for (const auto& p : params_) {
        if (p.kind == Parameter::Kind::Argument) continue;
        if (std::find(p.opts.begin(), p.opts.end(), opt) != p.opts.end()) {
            *is_secondary = false;
            // parse_into compares these addresses to recognise repeated occurrences of one
            // parameter, so the result has to be the stored element and not a copy.
            return &p;
        }
        if (std::find(p.secondary_opts.begin(), p.secondary_opts.end(), opt) != p.secondary_opts.end()) {
            *is_secondary = true;
            return &p;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- help

std::string Command::usage_pieces() const {
    std::string pieces = "[OPTIONS]";
    for (const auto& p : params_)
        if (p.kind == Parameter::Kind::Argument) pieces += " " + p.argument_metavar();
    if (is_group()) pieces += " COMMAND [ARGS]...";
    return pieces;
}

std::string Command::usage_line(const Context& ctx) const {
    return "Usage: " + ctx.command_path() + " " + usage_pieces();
}

std::string Command::short_help(std::size_t limit) const {
    // Only the first paragraph counts. Without a blank line find returns npos, and substr takes
    // the whole text.
    std::string first = help_.substr(0, help_.find("\n\n"));
    auto words = split_words(first);
    std::string text = join(words, " ");
    if (text_width(text) <= limit) return text;
    std::string out;
    for (const auto& w : words) {
        std::string next = out.empty() ? w : out + " " + w;
        // Three columns are held back for the dots. With a limit of 20, "Generate pocket
        // toolpaths" (25 wide) becomes "Generate pocket..." because 15 + 3 fits and 25 + 3 does
        // not. If even the first word is too wide, only the dots remain.
        if (text_width(next) + 3 > limit) break;
        out = next;
    }
    return out + "...";
}

std::string Command::help_screen(const Context& ctx) const {
    std::string out = usage_line(ctx) + "\n";
    if (!help_.empty()) {
        out += "\n";
        // The lines of the long help are indented but not wrapped again, so the declared text must
        // already fit the screen.
        std::istringstream in(help_);
        std::string line;
        while (std::getline(in, line)) out += line.empty() ? "\n" : "  " + line + "\n";
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& p : params_) {
        if (p.kind == Parameter::Kind::Argument) continue;
        std::string term = join(p.opts, ", ");
        if (p.kind == Parameter::Kind::FlagPair) term += " / " + join(p.secondary_opts, ", ");
        if (p.kind == Parameter::Kind::Option) term += " " + p.type.metavar();
        std::string text = p.help;
        if (p.required) text += text.empty() ? "[required]" : "  [required]";
        rows.emplace_back(term, text);
    }
    // Added by hand because the help flag lives in help_parameter and not in params_.
    rows.emplace_back("--help", "Show this message and exit.");
    out += "\nOptions:\n";
    write_definitions(out, rows);
    if (!commands_.empty()) {
        // The copy is sorted so that the list reads by name while the commands keep their declared
        // order.
        std::vector<CommandPtr> sorted = commands_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const CommandPtr& a, const CommandPtr& b) { return a->name() < b->name(); });
        std::size_t name_width = 0;
        for (const auto& c : sorted) name_width = std::max(name_width, text_width(c->name()));
        // Kept just below the text column of write_definitions, so a summary stays on one line:
        // for names up to 10 wide the limit is 62 and the column is 64.
        const std::size_t limit = HELP_WIDTH > name_width + 6 ? HELP_WIDTH - 6 - name_width : 45;
        std::vector<std::pair<std::string, std::string>> cmd_rows;
        for (const auto& c : sorted) cmd_rows.emplace_back(c->name(), c->short_help(limit));
        out += "\nCommands:\n";
        write_definitions(out, cmd_rows);
    }
    return out;
}

// ---------------------------------------------------------------- parsing

namespace {

/// One option or argument occurrence, in command-line order.
struct Occurrence {
    const Parameter* param;
    // Stays false for an argument that got no word, which parse_into then treats as missing.
    bool has_text = false;
    std::string text;      // the raw value of an option / argument
    bool flag_value = false;  // flags and flag pairs
};

/// The words of a command line sorted out: the option occurrences in
/// command-line order, the positional words, and a group's command name with
/// the words after it.
struct CommandLine {
    std::vector<Occurrence> order;
    std::vector<std::string> positional;
    std::vector<std::string> rest;
};

/// The `--help` flag every command has.
const Parameter& help_parameter() {
    // One shared object gives the flag a fixed address, by which parse_into recognises it.
    static const Parameter help_param = [] {
        Parameter p;
        p.kind = Parameter::Kind::Flag;
        p.name = "help";
        p.opts = {"--help"};
        p.eager = true;
        return p;
    }();
    return help_param;
}

/// Finds the parameter of an option text; `is_secondary` tells which side of
/// a flag pair it names.
using OptionLookup = std::function<const Parameter*(const std::string& opt, bool* is_secondary)>;

/// Reads the words of a command line in order: options (long, "=" values,
/// short clusters), "--", positional words, and for a group the command name
/// and everything after it.
CommandLine read_command_line(const std::vector<std::string>& args, bool interspersed,
                              const OptionLookup& find_option) {
    // Flags after the first plain word still count when `interspersed` is true; otherwise that
    // word ends the reading and the remainder is passed on unread.
    std::vector<Occurrence> order;
    std::vector<std::string> positional;
    std::vector<std::string> rest;  // a group's command name and its arguments
    const Parameter& help_param = help_parameter();

    // Index of the next unread word. take_value advances it too, so a word used as a value is not
    // read again as an option.
    std::size_t k = 0;
    auto take_value = [&](const std::string& opt) -> std::string {
        if (k >= args.size()) throw BadOptionUsage("Option " + quoted_repr(opt) + " requires an argument.");
        // The next word is taken whatever it looks like, so "--depth -5" yields "-5" and not an
        // unknown option.
        return args[k++];
    };
    auto record = [&](const Parameter* p, bool secondary, const std::string& opt, std::optional<std::string> inline_value,
                      bool from_cluster) {
        Occurrence occ;
        occ.param = p;
        if (p->kind == Parameter::Kind::Option) {
            occ.has_text = true;
            // Tests whether an inline value is present, not whether it has text: "--name=" gives
            // an empty value and does not swallow the next word.
            occ.text = inline_value ? *inline_value : take_value(opt);
        } else {
            if (inline_value && !from_cluster)
                throw BadOptionUsage("Option " + quoted_repr(opt) + " does not take a value.");
            // Naming the first side of a flag pair means true, naming its second side means false.
            occ.flag_value = !secondary;
        }
        order.push_back(std::move(occ));
    };

    while (k < args.size()) {
        const std::string arg = args[k++];
        if (arg == "--") {
            // For a plain command these words are positional even with a leading dash. For a group
            // the first of them becomes the command name.
            for (; k < args.size(); ++k) (interspersed ? positional : rest).push_back(args[k]);
            break;
        }
        if (is_long(arg)) {
            std::string opt = arg;
            std::optional<std::string> inline_value;
            // Only the first "=" separates, so "--name=a=b" gives the value "a=b".
            auto eq = arg.find('=');
            if (eq != std::string::npos) {
                opt = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
            bool secondary = false;
            // The help flag is matched before the lookup, so a declared option of the same
            // spelling would not be reached.
            const Parameter* p = opt == "--help" ? &help_param : find_option(opt, &secondary);
            if (!p) throw NoSuchOption("No such option: " + opt);
            record(p, secondary, opt, inline_value, false);
            continue;
        }
        // A lone "-" falls through as a positional word. A negative number such as "-5" is read as
        // a short option here, and as a positional word it has to follow "--".
        if (arg.size() > 1 && arg[0] == '-') {
            // Short options, possibly clustered ("-d3.175", "-ab").
            for (std::size_t c = 1; c < arg.size(); ++c) {
                // One character, which may take several bytes.
                std::size_t len = 1;
                while (c + len < arg.size() && (static_cast<unsigned char>(arg[c + len]) & 0xC0) == 0x80) ++len;
                std::string opt = "-" + arg.substr(c, len);
                bool secondary = false;
                const Parameter* p = find_option(opt, &secondary);
                if (!p) throw NoSuchOption("No such option: " + opt);
                if (p->kind == Parameter::Kind::Option) {
                    std::optional<std::string> inline_value;
                    // The rest of the word is the value: "-d3.175" gives "-d" and "3.175". With
                    // nothing left, as in "-d", the value is the next word.
                    if (c + len < arg.size()) inline_value = arg.substr(c + len);
                    record(p, secondary, opt, inline_value, false);
                    break;
                }
                record(p, secondary, opt, std::nullopt, true);
                // The loop itself adds one, so only the extra bytes of a multi-byte character are
                // skipped here.
                c += len - 1;
            }
            continue;
        }
        if (interspersed) {
            positional.push_back(arg);
        } else {
            rest.push_back(arg);
            // Words after the command name are not examined, so an option there belongs to the
            // subcommand even if the group declares the same spelling.
            for (; k < args.size(); ++k) rest.push_back(args[k]);
            break;
        }
    }
    return {std::move(order), std::move(positional), std::move(rest)};
}

}  // namespace

std::vector<std::string> Command::parse_into(Context& ctx, std::vector<std::string> args, Params& out) const {
    const Parameter& help_param = help_parameter();
    CommandLine line = read_command_line(args, !is_group(), [this](const std::string& opt, bool* is_secondary) {
        return find_option(opt, is_secondary);
    });
    std::vector<Occurrence>& order = line.order;
    const std::vector<std::string>& positional = line.positional;

    // Positional arguments follow the options in processing order.
    std::size_t next_positional = 0;
    for (const auto& p : params_) {
        if (p.kind != Parameter::Kind::Argument) continue;
        Occurrence occ;
        occ.param = &p;
        // Words are dealt out one to each argument in declaration order. An argument left without
        // a word still gets an occurrence, so its absence is handled in the same sequence as the
        // others.
        if (next_positional < positional.size()) {
            occ.has_text = true;
            occ.text = positional[next_positional++];
        }
        order.push_back(std::move(occ));
    }
    // Surplus words are set aside and reported only at the end, so a bad or missing value is
    // reported before them.
    std::vector<std::string> extra(positional.begin() + static_cast<std::ptrdiff_t>(next_positional), positional.end());

    // Eager parameters act first, in command-line order.
    for (const auto& occ : order) {
        // Acting before conversion lets "--help" work while required values are missing. An
        // unknown option has already thrown in read_command_line, with or without "--help" beside
        // it.
        if (!occ.param->eager || !occ.flag_value) continue;
        if (occ.param == &help_param) {
            std::cout << help_screen(ctx) << std::flush;
            // The exception skips everything that remains, including the command body; main turns
            // it into a returned status even when it is not standalone.
            throw HelpExit{0};
        }
        if (occ.param->name == "version") {
            std::cout << ctx.info_name() << ", version " << version_ << "\n" << std::flush;
            throw HelpExit{0};
        }
    }

    // The last occurrence of a parameter wins; parameters are processed in the
    // order of their first occurrence, then the rest in declaration order.
    std::vector<const Parameter*> processing;
    // This order decides which of several errors the user sees: the one typed first. Arguments
    // follow the typed options and come before options that were not typed, so a missing argument
    // is reported before a missing required option.
    for (const auto& occ : order)
        if (!occ.param->eager && std::find(processing.begin(), processing.end(), occ.param) == processing.end())
            processing.push_back(occ.param);
    for (const auto& p : params_)
        if (!p.eager && std::find(processing.begin(), processing.end(), &p) == processing.end())
            processing.push_back(&p);

    for (const Parameter* p : processing) {
        const Occurrence* last = nullptr;
        // Overridden values are not converted: with "--depth abc --depth 2" the result is 2 and no
        // error. An argument's occurrence without a word is passed over, which leads to the
        // default below.
        for (const auto& occ : order)
            if (occ.param == p && (occ.has_text || p->kind != Parameter::Kind::Argument)) last = &occ;
        Value value;
        if (last && p->kind != Parameter::Kind::Option && p->kind != Parameter::Kind::Argument) {
            value = Value::boolean(last->flag_value);
        } else if (last && last->has_text) {
            try {
                value = p->type.convert(last->text);
            } catch (const BadParameter& e) {
                throw BadParameter("Invalid value for " + p->error_hint() + ": " + e.what());
            }
        } else {
            // A default is stored as declared, without passing through convert, so no range,
            // choice or path check applies to it.
            value = p->default_value;
        }
        // A required option that has a default passes, because the test looks at the value and not
        // at the command line.
        if (p->required && value.is_none()) {
            const char* what = p->kind == Parameter::Kind::Argument ? "argument" : "option";
            throw MissingParameter(std::string("Missing ") + what + " " + p->error_hint() + ".");
        }
        out.set(p->name, value);
    }
    // Keep the declaration order in the parsed record.
    Params ordered;
    // Every parameter that is not eager was stored by the loop above, so this lookup finds each of
    // them.
    for (const auto& p : params_)
        if (!p.eager) ordered.set(p.name, out.get(p.name));
    out = std::move(ordered);

    if (!extra.empty()) {
        throw UsageError(std::string("Got unexpected extra argument") + (extra.size() > 1 ? "s" : "") + " (" +
                         join(extra, " ") + ")");
    }
    // Empty for a plain command. For a group it starts with the subcommand's name, unless no
    // command was given.
    return line.rest;
}

void Command::invoke_in(Context& ctx, std::vector<std::string> args) const {
    try {
        // This covers a group with no words at all. A group given only its own options gets past
        // it and ends with "Missing command." below.
        if (is_group() && args.empty()) throw NoArgsIsHelp(help_screen(ctx));
        Params params;
        std::vector<std::string> rest = parse_into(ctx, std::move(args), params);
        if (!is_group()) {
            ContextScope scope(ctx);
            if (body_) body_(ctx, params);
            return;
        }
        if (rest.empty()) throw UsageError("Missing command.");
        const std::string cmd_name = rest.front();
        CommandPtr sub = find_command(cmd_name);
        if (!sub) throw UsageError("No such command " + quoted_repr(cmd_name) + ".");
        {
            // The subcommand's name is checked before this body runs, but its own words are parsed
            // afterwards, so the body's effects stand even if that parsing fails. The scope ends
            // here too: while the subcommand runs, the group is reached through the parent link
            // and not through the context stack.
            ContextScope scope(ctx);
            if (body_) body_(ctx, params);
        }
        // The new context points at ctx, which lives in this frame or the caller's, and is
        // therefore good only until the nested call returns.
        Context sub_ctx(*sub, cmd_name, &ctx, nullptr);
        sub->invoke_in(sub_ctx, std::vector<std::string>(rest.begin() + 1, rest.end()));
    } catch (const HelpExit&) {
        throw;
    } catch (const ExitRequest&) {
        throw;
    } catch (...) {
        if (!g_failure_site.set) {
            // Texts are stored here because ctx is destroyed as the error travels outwards. Help
            // and exit requests are rethrown above without leaving a record, since they are no
            // failures.
            g_failure_site.set = true;
            g_failure_site.usage_line = usage_line(ctx);
            g_failure_site.command_path = ctx.command_path();
        }
        throw;
    }
}

int Command::main(const std::vector<std::string>& args, const std::string& prog_name, bool standalone,
                  ContextObjectPtr obj) const {
    // Without this reset an error could be reported with the usage line of an earlier call on the
    // same thread.
    g_failure_site = {};
    try {
        try {
            Context ctx(*this, prog_name, nullptr, std::move(obj));
            invoke_in(ctx, args);
            if (standalone) std::cout.flush();
            return 0;
        } catch (const KeyboardInterrupt&) {
            std::cerr << std::endl;
            // A handler's own throw is not caught by its neighbours, only by an enclosing try.
            // That is why there are two levels: the outer one turns this Abort into its message
            // and status 1.
            throw Abort("");
        } catch (const NoArgsIsHelp& e) {
            if (!standalone) throw;
            std::cerr << e.help_screen() << std::flush;
            return 2;
        } catch (const UsageError& e) {
            // When not standalone, the caller gets the exception itself and does the reporting.
            if (!standalone) throw;
            if (g_failure_site.set) {
                // The usage line is that of the innermost command that failed, so an error in a
                // subcommand points to that subcommand's help and not to the program's.
                std::cerr << g_failure_site.usage_line << "\n"
                          << "Try '" << g_failure_site.command_path << " --help' for help.\n\n";
            }
            std::cerr << "Error: " << e.what() << std::endl;
            return 2;
        } catch (const OutputClosed&) {
            if (!standalone) throw;
            return 1;
        } catch (const ClickException& e) {
            if (!standalone) throw;
            std::cerr << "Error: " << e.what() << std::endl;
            return 1;
        } catch (const std::ios_base::failure&) {
            // A reader that closed our standard output ends the run quietly.
            if (!standalone || std::cout.good()) throw;
            // Reached only when standard output itself is broken. A stream failure with std::cout
            // intact comes from elsewhere and has been rethrown.
            return 1;
        }
    } catch (const HelpExit& h) {
        return h.status;
    } catch (const Abort&) {
        if (!standalone) throw;
        std::cerr << "Aborted!" << std::endl;
        return 1;
    }
}

// Empty when the last call of main on this thread ended without a recorded failure.
std::string last_failure_command_path() { return g_failure_site.set ? g_failure_site.command_path : std::string(); }

namespace {
/// What a run that ran out of memory reports.
constexpr const char* OUT_OF_MEMORY = "out of memory";
}  // namespace

// Must be called while an exception is being handled, since the bare throw below ends the process
// otherwise. The handlers run from specific to general: std::exception placed earlier would take
// over the allocation, range and argument errors and report them all as RuntimeError.
ErrorDescription describe_current_exception() {
    try {
        throw;
    } catch (const Error& e) {
        return {e.kind(), e.what()};
    } catch (const std::bad_alloc&) {
        return {"MemoryError", OUT_OF_MEMORY};
    } catch (const cv::Exception& e) {
        // OpenCV's own allocator reports a failed allocation as an error of its own.
        if (e.code == cv::Error::StsNoMem) return {"MemoryError", std::string(OUT_OF_MEMORY) + ": " + e.err};
        // Other OpenCV errors keep their full text, while the memory case above uses only the
        // short description.
        return {"RuntimeError", e.what()};
    } catch (const std::ios_base::failure& e) {
        return {"OSError", e.what()};
    } catch (const std::out_of_range& e) {
        return {"IndexError", e.what()};
    } catch (const std::invalid_argument& e) {
        return {"ValueError", e.what()};
    } catch (const std::exception& e) {
        return {"RuntimeError", e.what()};
    } catch (const KeyboardInterrupt&) {
        return {"KeyboardInterrupt", ""};
    } catch (...) {
        return {"RuntimeError", "unknown error"};
    }
}

std::string format_trace(const ErrorDescription& error, const std::string& command_path) {
    std::string out = "Error trace (most recent call last):\n";
    // The command line is left out when no failure was recorded, so the trace then has just its
    // heading and the error.
    if (!command_path.empty()) out += "  in command " + quoted_repr(command_path) + "\n";
    out += error.kind;
    // An error without a message is shown by its kind alone, as for KeyboardInterrupt, with no
    // dangling colon.
    if (!error.message.empty()) out += ": " + error.message;
    out += "\n";
    return out;
}

std::string program_name_from(const char* argv0) {
    std::error_code ec;
    // On Linux this link leads to the running executable with symbolic links resolved, so a
    // program started through a link reports the name of the real file. The error code form does
    // not throw on a failed lookup, which leaves argv0 and then the fixed name as fallbacks.
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && !exe.filename().empty()) return exe.filename().string();
    if (argv0 && *argv0) return std::filesystem::path(argv0).filename().string();
    return "ormavex";
}

}  // namespace ormavex::cli
