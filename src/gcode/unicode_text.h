#pragma once
// Line breaks and white space of UTF-8 program texts, by the Unicode rules the
// comment gate and the optimiser follow. Bytes that are not valid UTF-8 count as
// ordinary characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex::gcode_detail {

/// Decodes the code point at `pos`; `length` receives its byte count (1 for a byte
/// that does not start a valid sequence, which then decodes as U+FFFD).
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);

/// Unicode white space: tab to carriage return, 0x1C-0x1F, blank, U+0085, U+00A0,
/// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

/// Line breaks: "\n", "\r" (with "\r\n" as one), 0x0B, 0x0C, 0x1C-0x1E, U+0085,
/// U+2028, U+2029.
bool is_line_break(char32_t c);

/// Calls `fn` with each line of `text`, split at every line break, breaks not
/// kept; a final break makes no extra line and the empty text has no lines.
template <typename Fn>
void for_each_unicode_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        // Printable ASCII is never a break.
        if (b >= 0x20 && b < 0x80) {
            ++pos;
            continue;
        }
        std::size_t len;
        const char32_t c = decode_utf8(text, pos, len);
        if (!is_line_break(c)) {
            pos += len;
            continue;
        }
        fn(text.substr(start, pos - start));
        pos += len;
        if (c == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
        start = pos;
    }
    if (start < text.size()) fn(text.substr(start));
}

/// The lines of `text` as for_each_unicode_line cuts them.
std::vector<std::string_view> split_unicode_lines(std::string_view text);

/// The text without leading / trailing / surrounding Unicode white space.
std::string_view lstrip_unicode(std::string_view text);
std::string_view rstrip_unicode(std::string_view text);
inline std::string_view strip_unicode(std::string_view text) { return lstrip_unicode(rstrip_unicode(text)); }

}  // namespace ormavex::gcode_detail
