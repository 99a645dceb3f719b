#pragma once
// Test helper: reads a milling or laser program the way a controller does, into
// straight moves with their start and end points, so that tests can check where
// the tool went. Motion (G0/G1) and feed (F) are modal: a line with only
// coordinates continues the motion in force. Comments in parentheses and after
// ';' are not code; the program's "; Bounds:" lines are collected apart.
#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gcode/comments.h"

namespace ormavex::gcode_test {

struct Point3 {
    double x = 0, y = 0, z = 0;
};

/// Which of the three axes something holds for.
struct Axes {
    bool x = false, y = false, z = false;
    bool all() const { return x && y && z; }
};

/// One line that names an axis: a straight move from where the tool stood.
struct Move {
    int motion = -1;  // G word in force: 0 rapid, 1 feed; 2/3 arcs read as their end point; -1 none yet
    Point3 from, to;  // an axis no line has given yet reads as 0
    double feed = 0;  // F in force for the move (0 before any)
    int line = 0;     // 1-based line number in the program
    Axes words;       // the axes this line names
    Axes known;       // the axes some earlier line gave, so `from` is real on them
    bool rapid() const { return motion == 0; }
    bool cutting() const { return motion == 1; }
};

struct Program {
    std::vector<std::string> lines;  // each line as written
    std::vector<std::string> code;   // each line without its comments
    std::vector<Move> moves;
    std::vector<std::array<double, 4>> bounds;  // min x, min y, max x, max y of each "; Bounds:" line of numbers
    std::vector<std::size_t> pauses;            // at each program pause (M0), the index of the next move
};

/// `line` without comments: "(...)" spans and everything from a ';' outside them.
inline std::string code_of(std::string_view line) {
    std::string code;
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (line[k] == ';') break;
        if (line[k] == '(') {
            const std::size_t close = line.find(')', k);
            if (close == std::string_view::npos) break;
            k = close;
            continue;
        }
        code.push_back(line[k]);
    }
    return code;
}

/// The four numbers of a "; Bounds: a b c d" line; false for any other line
/// (the outline comment "; Bounds: X[..], Y[..]" of the tab finder among them).
inline bool bounds_numbers(const std::string& line, std::array<double, 4>& out) {
    if (line.rfind(BOUNDS_PREFIX, 0) != 0) return false;
    const char* at = line.c_str() + BOUNDS_PREFIX.size();
    for (double& v : out) {
        char* end = nullptr;
        v = std::strtod(at, &end);
        if (end == at) return false;
        at = end;
    }
    while (*at == ' ' || *at == '\t' || *at == '\r') ++at;
    return *at == '\0';
}

/// Reads `text` line by line (split at '\n'; no line after a final line feed).
/// A word is a letter and a number, blanks between words optional; a letter
/// without a number throws, so a malformed program fails the test that reads it.
inline Program read_program(std::string_view text) {
    Program prog;
    Point3 at;
    Axes known;
    int motion = -1;
    double feed = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        prog.lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        const std::string& raw = prog.lines.back();
        const int number = static_cast<int>(prog.lines.size());
        std::array<double, 4> box{};
        if (bounds_numbers(raw, box)) prog.bounds.push_back(box);
        prog.code.push_back(code_of(raw));
        const std::string& code = prog.code.back();

        Move m;
        Point3 to = at;
        bool pause = false;
        for (std::size_t k = 0; k < code.size();) {
            const unsigned char c = static_cast<unsigned char>(code[k]);
            if (std::isspace(c)) {
                ++k;
                continue;
            }
            if (!std::isalpha(c))
                throw std::runtime_error("line " + std::to_string(number) + ": not a word at '" + code.substr(k) + "'");
            const char letter = static_cast<char>(std::toupper(c));
            // A number is a sign, digits and a point, as programs write it: no
            // exponent, hexadecimal or "inf" (strtod alone would read "G0X10" as 0x10).
            std::size_t stop = k + 1;
            if (stop < code.size() && (code[stop] == '+' || code[stop] == '-')) ++stop;
            std::size_t digits = 0;
            for (bool point = false; stop < code.size(); ++stop) {
                if (std::isdigit(static_cast<unsigned char>(code[stop]))) ++digits;
                else if (code[stop] == '.' && !point) point = true;
                else break;
            }
            if (digits == 0)
                throw std::runtime_error("line " + std::to_string(number) + ": " + letter + " without a number: " + raw);
            const double value = std::strtod(code.substr(k + 1, stop - k - 1).c_str(), nullptr);
            k = stop;
            switch (letter) {
                case 'G':
                    if (value == 0 || value == 1 || value == 2 || value == 3) motion = static_cast<int>(value);
                    break;
                case 'X': to.x = value, m.words.x = true; break;
                case 'Y': to.y = value, m.words.y = true; break;
                case 'Z': to.z = value, m.words.z = true; break;
                case 'F': feed = value; break;
                case 'M': pause = pause || value == 0; break;
                default: break;
            }
        }
        if (pause) prog.pauses.push_back(prog.moves.size());
        if (!m.words.x && !m.words.y && !m.words.z) continue;
        m.motion = motion;
        m.from = at;
        m.to = to;
        m.feed = feed;
        m.line = number;
        m.known = known;
        prog.moves.push_back(m);
        at = to;
        known.x = known.x || m.words.x;
        known.y = known.y || m.words.y;
        known.z = known.z || m.words.z;
    }
    return prog;
}

/// The feed moves (G1) that end where they start: every axis the line names was
/// given before and the line repeats it, as written. Such a line cuts nothing;
/// it only lengthens the program and stalls a controller's look-ahead.
inline std::vector<const Move*> zero_length_moves(const Program& prog) {
    std::vector<const Move*> out;
    for (const Move& m : prog.moves) {
        if (!m.cutting()) continue;
        const bool x = !m.words.x || (m.known.x && m.to.x == m.from.x);
        const bool y = !m.words.y || (m.known.y && m.to.y == m.from.y);
        const bool z = !m.words.z || (m.known.z && m.to.z == m.from.z);
        if (x && y && z) out.push_back(&m);
    }
    return out;
}

/// The count of zero_length_moves, with the first few lines in `first`.
inline std::size_t count_zero_length_moves(const Program& prog, std::string* first = nullptr) {
    const std::vector<const Move*> moves = zero_length_moves(prog);
    if (first) {
        first->clear();
        for (std::size_t k = 0; k < moves.size() && k < 3; ++k)
            *first += "line " + std::to_string(moves[k]->line) + ": " + prog.lines[moves[k]->line - 1] + "\n";
    }
    return moves.size();
}

}  // namespace ormavex::gcode_test
