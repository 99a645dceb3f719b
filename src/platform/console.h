#pragma once
// Console output with colour markup: "[cyan]text[/cyan]" is rendered as ANSI
// colours when standard output is the real terminal and as plain text
// otherwise (a pipe, a file, a worker job's capture).
#include <string>

namespace ormavex {

/// Renders markup: known style tags ("[cyan]", "[bold red]", "[/cyan]", "[/]")
/// become ANSI sequences when `ansi` is true and vanish otherwise; "\[" is a
/// literal bracket; any other bracketed text is printed as it stands.
std::string render_markup(const std::string& markup, bool ansi);

/// Protects user text (paths, messages) placed inside markup: every "[" that
/// could open a tag is written as "\[".
std::string escape_markup(const std::string& text);

/// True when std::cout or std::cerr no longer writes to the process's own
/// descriptor (a worker job's capture, a test's string buffer): output made
/// elsewhere (a child process) has to be handed to them to be seen.
bool console_is_captured();

/// True when std::cout still writes to the process's own standard output and
/// that is a terminal (and NO_COLOR / TERM=dumb do not ask for plain text).
bool stdout_is_terminal();

/// A console bound to whatever std::cout is at the moment of each print.
class Console {
public:
    /// Prints the rendered markup followed by `end` and flushes at once, so a
    /// reading host (or a worker job's capture) sees each line as it comes.
    void print(const std::string& markup, const std::string& end = "\n") const;
};

}  // namespace ormavex
