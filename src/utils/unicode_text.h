#pragma once
// Unicode-aware whitespace stripping and line splitting on UTF-8 text, with
// the whitespace and line-break sets the system's texts follow. Bytes that are
// not valid UTF-8 count as ordinary characters (decoded as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormavex {

/// True for the code points that count as white space (ASCII blanks and
/// controls \t \n \v \f \r \x1c-\x1f, U+0085, U+00A0, U+1680, U+2000-U+200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t cp);

/// `text` without white space at both ends.
std::string strip_whitespace(const std::string& text);

/// Splits at every line boundary (\n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e,
/// U+0085, U+2028, U+2029); the boundaries are dropped, and a final boundary
/// makes no empty last line.
std::vector<std::string> split_lines(const std::string& text);

/// Number of code points in the first `byte_offset` bytes of a UTF-8 text.
std::size_t code_point_offset(std::string_view text, std::size_t byte_offset);

/// Decodes the code point at `pos`; `length` receives its byte count (1 for a byte
/// that does not start a valid sequence, which then decodes as U+FFFD).
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);


/// The text with the bytes of invalid UTF-8 sequences dropped (decoding that
/// ignores errors).
std::string utf8_drop_invalid(std::string_view text);

/// Where and why a text stops being well-formed UTF-8 (strict: no overlong
/// forms, surrogates or code points past U+10FFFF). `reason` is one of
/// "invalid start byte", "invalid continuation byte", "unexpected end of data".
struct Utf8Fault {
    std::size_t position;  // byte offset of the sequence's first byte
    const char* reason;
};

/// The first fault of `text`, or none when it is well-formed UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

/// Byte offset of the first byte that starts no valid UTF-8 sequence, or npos
/// when the whole text is well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view text);

/// Throws ValueError "'utf-8' codec can't decode byte 0x.. in position N:
/// <reason>" at the first fault of `text`; does nothing for well-formed text.
void require_utf8(std::string_view text);

/// Text-mode line ends: every "\r\n" and lone "\r" becomes "\n".
std::string universal_newlines(std::string_view text);

/// Line breaks: "\n", "\r" (with "\r\n" as one), 0x0B, 0x0C, 0x1C-0x1E, U+0085,
/// U+2028, U+2029.
bool is_line_break(char32_t c);

/// The first position from `pos` on whose byte is a control character or not ASCII.
inline std::size_t skip_printable_ascii(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        // A byte below 0x20 borrows into its high bit; a byte from 0x80 has it set.
        if (((word - 0x20 * ONES) | word) & HIGH) break;
        pos += 8;
    }
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x20 || b >= 0x80) break;
        ++pos;
    }
    return pos;
}

/// Calls `fn` with each line of `text`, split at every line break, breaks not
/// kept; a final break makes no extra line and the empty text has no lines.
template <typename Fn>
void for_each_unicode_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Printable ASCII is never a break: skip it eight bytes at a time.
        pos = skip_printable_ascii(text, pos);
        if (pos >= text.size()) break;
        const unsigned char b = static_cast<unsigned char>(text[pos]);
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

}  // namespace ormavex
