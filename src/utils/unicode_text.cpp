/*
 * Decodes, checks, strips and splits UTF-8 text. Two scanners carry the work: decode_utf8 is
 * lenient and turns a bad byte into U+FFFD of length 1, which stripping, dropping and counting
 * rely on, while find_utf8_fault is strict and serves first_invalid_utf8 and require_utf8. The
 * functions that return string_view point into the caller's text, which must outlive them;
 * strip_whitespace and split_lines return copies.
 */
#include "utils/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/errors.h"

namespace ormavex {

bool is_unicode_space(char32_t cp) {
    if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}


// `pos` must lie inside the text, since the first byte is read unchecked.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    // Set before any return, so a failed decode still reports one byte and loops that add `length`
    // keep moving.
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t cp;
    char32_t min;
    // The lead byte gives the number of continuation bytes, its own payload bits and the smallest
    // value allowed at that length. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, the euro
    // sign.
    if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    // pos + need is the index of the sequence's last byte, so equality already means that the text
    // is cut off.
    if (pos + need >= text.size()) return 0xFFFD;
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 would give 0, below 0x80. Surrogates and values
    // past U+10FFFF are refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    length = need + 1;
    return cp;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        i = skip_printable_ascii(text, i);
        if (i >= n) break;
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The skip above also stops at control characters, which are valid single bytes.
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only begin overlong forms, so they fall through to the invalid start
        // bytes, as do lone continuation bytes and F5 to FF.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return Utf8Fault{i, "invalid start byte"};
        }
        for (std::size_t k = 1; k <= need; ++k) {
            // Bytes are judged in order, so the end of the text is reported only when those before
            // it fit: a final E2 82 is "unexpected end of data", but E2 28 is an "invalid
            // continuation byte".
            if (i + k >= n) return Utf8Fault{i, "unexpected end of data"};
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) return Utf8Fault{i, "invalid continuation byte"};
        }
        i += need + 1;
    }
    return std::nullopt;
}

std::size_t first_invalid_utf8(std::string_view text) {
    const auto fault = find_utf8_fault(text);
    return fault ? fault->position : std::string_view::npos;
}

void require_utf8(std::string_view text) {
    const auto fault = find_utf8_fault(text);
    if (!fault) return;
    static const char* const HEX = "0123456789abcdef";
    const unsigned char byte = static_cast<unsigned char>(text[fault->position]);
    throw ValueError(std::string("'utf-8' codec can't decode byte 0x") + HEX[byte >> 4] + HEX[byte & 15] +
                     " in position " + std::to_string(fault->position) + ": " + fault->reason);
}

std::string universal_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\r') {
            out.push_back('\n');
            // Steps over the "\n" of a "\r\n" pair, which would otherwise give two line ends.
            if (pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        } else {
            out.push_back(text[pos]);
        }
    }
    return out;
}

std::string utf8_drop_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        if (static_cast<unsigned char>(text[i]) >= 0x80) decode_utf8(text, i, len);
        // A byte from 0x80 up that decodes alone starts no valid sequence: drop
        // it and resynchronise on the next one.
        if (len > 1 || static_cast<unsigned char>(text[i]) < 0x80) out.append(text.substr(i, len));
        // A broken sequence is left one byte at a time: in E2 82 41 the first two bytes are
        // dropped singly and the "A" is kept.
        i += len;
    }
    return out;
}


bool is_line_break(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::vector<std::string_view> split_unicode_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_unicode_line(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::string_view lstrip_unicode(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len;
        // An invalid byte decodes as U+FFFD, which is not white space, so stripping ends there.
        if (!is_unicode_space(decode_utf8(text, pos, len))) break;
        pos += len;
    }
    return text.substr(pos);
}

std::string_view rstrip_unicode(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const unsigned char last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_unicode_space(last)) break;
            --end;
            continue;
        }
        // Every byte that is not a continuation byte starts a code point, so the
        // last one before `end` begins the final character when it decodes to
        // exactly `end`; otherwise the final byte stands alone as an invalid one.
        std::size_t lead = end - 1;
        while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        // With a final U+3000 (E3 80 80) the walk back stops at E3, and the decoded length 3
        // reaches `end`, so all three bytes go.
        std::size_t len;
        const char32_t c = decode_utf8(text, lead, len);
        // After "a" and a stray byte 85, the walk stops at "a", whose length 1 falls short of
        // `end`. The stray byte therefore stays and is not mistaken for U+0085.
        if (lead + len != end || !is_unicode_space(c)) break;
        end = lead;
    }
    return text.substr(0, end);
}

std::string strip_whitespace(const std::string& text) { return std::string(strip_unicode(text)); }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for_each_unicode_line(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::size_t code_point_offset(std::string_view text, std::size_t byte_offset) {
    // An offset past the end counts the whole text. One inside a character counts that character
    // in full, because decoding sees the text beyond `end`.
    const std::size_t end = std::min(byte_offset, text.size());
    std::size_t count = 0, pos = 0;
    while (pos < end) {
        // A run of ASCII bytes (a program is little else) is one code point a
        // byte, taken eight bytes at a time.
        constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
        while (pos + sizeof(std::uint64_t) <= end) {
            std::uint64_t word = 0;
            // memcpy allows the eight-byte read at any alignment.
            std::memcpy(&word, text.data() + pos, sizeof word);
            // One byte from 0x80 up ends the fast run; the code below then takes a single code
            // point and the outer loop tries eight bytes again.
            if (word & HIGH_BITS) break;
            pos += sizeof word;
            count += sizeof word;
        }
        // The fast run can finish exactly at `end`, where decoding could read past the text.
        if (pos >= end) break;
        std::size_t len = 1;
        decode_utf8(text, pos, len);
        pos += len;
        ++count;
    }
    return count;
}

}  // namespace ormavex
