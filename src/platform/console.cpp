/*
 * Turns bracketed style tags into ANSI sequences, or drops them, and decides which of the two the
 * current output calls for. Console::print asks stdout_is_terminal on each call and passes the
 * answer to render_markup, so a buffer swapped in between two prints changes how the second is
 * rendered. The buffers remembered at start-up are the reference against which such a swap is
 * detected.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

namespace ormavex {

namespace {

// The stream buffer of std::cout when the program started: a swapped buffer
// (a worker job's capture, a test's string buffer) is never a terminal.
std::streambuf* const g_original_cout_buffer = std::cout.rdbuf();
std::streambuf* const g_original_cerr_buffer = std::cerr.rdbuf();

/// ANSI parameter of one style word, or nullptr when the word is no style.
const char* style_code(const std::string& word) {
    static const std::pair<const char*, const char*> styles[] = {
        {"bold", "1"},     {"dim", "2"},     {"italic", "3"},   {"underline", "4"}, {"black", "30"},
        {"red", "31"},     {"green", "32"},  {"yellow", "33"},  {"blue", "34"},     {"magenta", "35"},
        {"cyan", "36"},    {"white", "37"},  {"bright_red", "91"}, {"bright_green", "92"},
        {"bright_yellow", "93"}, {"bright_blue", "94"}, {"bright_magenta", "95"}, {"bright_cyan", "96"},
    };
    for (const auto& [name, code] : styles)
        if (word == name) return code;
    return nullptr;
}

/// ANSI parameters of a tag body such as "bold red"; empty when not a style.
std::string style_codes(const std::string& body) {
    // The codes are joined with ';' into one parameter list: "bold red" gives "1;31". One unknown
    // word rejects the whole body, so "[red alert]" stays ordinary text.
    std::istringstream in(body);
    std::string word, codes;
    int count = 0;
    while (in >> word) {
        const char* code = style_code(word);
        if (!code) return {};
        if (count++) codes += ';';
        codes += code;
    }
    return codes;
}

}  // namespace

std::string render_markup(const std::string& markup, bool ansi) {
    std::string out;
    std::vector<std::string> open;  // ANSI parameters of the open tags
    // Closing a tag resets all styling and replays the tags still open, outermost first: in
    // "[bold][red]x[/red]y" the reset is followed by "1" again, so y stays bold.
    auto reapply = [&] {
        out += "\x1b[0m";
        for (const auto& codes : open) out += "\x1b[" + codes + "m";
    };
    std::size_t k = 0;
    while (k < markup.size()) {
        const char c = markup[k];
        if (c == '\\' && k + 1 < markup.size() && markup[k + 1] == '[') {
            out += '[';
            k += 2;
            continue;
        }
        if (c == '[') {
            auto close = markup.find(']', k + 1);
            if (close != std::string::npos) {
                std::string body = markup.substr(k + 1, close - k - 1);
                if (!body.empty() && body[0] == '/') {
                    std::string name = body.substr(1);
                    // A bare "[/]" counts as a tag only while something is open; otherwise it is
                    // printed. Either form closes the innermost open tag.
                    if ((name.empty() && !open.empty()) || (!name.empty() && !style_codes(name).empty())) {
                        if (!open.empty()) open.pop_back();
                        if (ansi) reapply();
                        k = close + 1;
                        continue;
                    }
                } else {
                    std::string codes = style_codes(body);
                    if (!codes.empty()) {
                        open.push_back(codes);
                        if (ansi) out += "\x1b[" + codes + "m";
                        k = close + 1;
                        continue;
                    }
                }
            }
        }
        // When no tag matched, only this one character is copied, so the scan resumes right behind
        // it: in "[a[cyan]" the first "[" is printed and "[cyan]" still opens a style.
        out += c;
        ++k;
    }
    // Without this reset, a tag left open would colour whatever is written next.
    if (ansi && !open.empty()) out += "\x1b[0m";
    return out;
}

std::string escape_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A "]" needs no escape, since render_markup looks for one only after an unescaped "[".
        if (c == '[') out += '\\';
        out += c;
    }
    return out;
}

bool console_is_captured() {
    return std::cout.rdbuf() != g_original_cout_buffer || std::cerr.rdbuf() != g_original_cerr_buffer;
}

bool stdout_is_terminal() {
    if (std::cout.rdbuf() != g_original_cout_buffer) return false;
    // The variable's presence is what counts; its value is not read.
    if (std::getenv("NO_COLOR")) return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    return ::isatty(STDOUT_FILENO) == 1;
}

void Console::print(const std::string& markup, const std::string& end) const {
    std::cout << render_markup(markup, stdout_is_terminal()) << end;
    std::cout.flush();
}

}  // namespace ormavex
