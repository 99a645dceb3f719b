#include "gcode/optimizer.h"

#include "gcode/comments.h"
#include "gcode/text_file.h"
#include "platform/unicode_text.h"
#include "utils/errors.h"

#include <cstdio>
#include <optional>

namespace ormavex {
namespace {

[[noreturn]] void raise_decode_error(const std::string& data, std::size_t pos, const char* reason) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(data[pos]));
    throw ValueError(std::string("'utf-8' codec can't decode byte ") + byte + " in position " + std::to_string(pos) +
                     ": " + reason);
}

// Checks that `data` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
void check_utf8(const std::string& data) {
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            raise_decode_error(data, i, "invalid start byte");
        }
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= n) raise_decode_error(data, i, "unexpected end of data");
            const unsigned char c = static_cast<unsigned char>(data[i + k]);
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) raise_decode_error(data, i, "invalid continuation byte");
        }
        i += need + 1;
    }
}

// Text-mode reading: "\r\n" and a lone "\r" become "\n".
std::string translate_newlines(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string GCodeOptimizer::remove_redundant_moves(std::string_view gcode) {
    std::string out;
    out.reserve(gcode.size());
    std::optional<std::string_view> previous;
    bool first = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = gcode.find('\n', start);
        const std::string_view line = gcode.substr(start, end == std::string_view::npos ? gcode.size() - start : end - start);
        const std::string_view stripped = strip_unicode(line);
        bool keep = true;
        if (!stripped.empty() && stripped.front() != ';') {
            keep = !previous || *previous != line;
            previous = line;
        }
        if (keep) {
            if (!first) out.push_back('\n');
            first = false;
            out.append(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string GCodeOptimizer::remove_comments(std::string_view gcode) { return strip_gcode_comments(gcode); }

std::string GCodeOptimizer::optimize_rapid_moves(std::string gcode) { return gcode; }

void GCodeOptimizer::optimize_file(const std::string& input_file, const std::string& output_file,
                                   bool remove_comments) {
    const std::string data = read_file_bytes(input_file);
    check_utf8(data);
    std::string text = remove_redundant_moves(translate_newlines(data));
    if (remove_comments) text = GCodeOptimizer::remove_comments(text);
    write_text_file(output_file, text);
}

}  // namespace ormavex
