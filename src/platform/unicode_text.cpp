/*
 * Walks UTF-8 text one code point at a time to trim white space, split lines and turn byte offsets
 * into code point counts. The three walks share one decoder, which reports how many bytes to
 * advance. Results are cut by byte position, so the bytes kept are copied unchanged, malformed
 * ones included.
 */
#include "platform/unicode_text.h"

namespace ormavex {

namespace {

/// Decodes the code point at `pos` (invalid bytes count as one code point of
/// their own value) and its length in bytes.
char32_t decode_at(const std::string& s, std::size_t pos, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // Checks the bounds before reading. The length tests below call it ahead of byte(k), so a
    // sequence cut off by the end of the text is never read past its end.
    auto cont = [&](std::size_t k) {
        return pos + k < s.size() && (static_cast<unsigned char>(s[pos + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    // For example, C2 85 gives (0x02 << 6) | 0x05 = 0x85, the next-line control.
    if ((b0 & 0xE0) == 0xC0 && cont(1)) {
        len = 2;
        return (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    }
    // A stray or truncated byte yields U+FFFD with length 1. That is neither a space nor a line
    // break, so callers step over it and keep it.
    len = 1;
    return 0xFFFD;
}

bool is_line_break(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
           cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string strip_whitespace(const std::string& text) {
    std::size_t begin = 0, end = 0, pos = 0;
    bool seen = false;
    while (pos < text.size()) {
        std::size_t len = 1;
        const char32_t cp = decode_at(text, pos, len);
        if (!is_unicode_space(cp)) {
            if (!seen) begin = pos;
            seen = true;
            // Moves past each non-space, so inner blanks stay: " a b " ends with begin 1 and end
            // 4, giving "a b".
            end = pos + len;
        }
        pos += len;
    }
    return seen ? text.substr(begin, end - begin) : std::string();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t len = 1;
        const char32_t cp = decode_at(text, pos, len);
        if (is_line_break(cp)) {
            lines.push_back(text.substr(start, pos - start));
            // Takes \r\n as one boundary; otherwise the \n would add an empty line.
            if (cp == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') len = 2;
            start = pos + len;
        }
        pos += len;
    }
    // "a\n" leaves start at the size and adds nothing, while "a\n\nb" gives "a", "" and "b".
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::size_t code_point_offset(const std::string& text, std::size_t byte_offset) {
    std::size_t count = 0, pos = 0;
    // An offset inside a multi-byte sequence counts that whole code point, and one past the end
    // stops at the text's end.
    while (pos < byte_offset && pos < text.size()) {
        std::size_t len = 1;
        decode_at(text, pos, len);
        pos += len;
        ++count;
    }
    return count;
}

}  // namespace ormavex
