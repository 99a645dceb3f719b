/*
 * Turns the text of a G-code program into a list of moves with absolute end points, along with its
 * extent, its full-scale S value and a guess whether it is a laser program. Both entry points
 * reset the parser, cut the text into lines and hand them to one shared loop. For a line, that
 * loop first updates the motion mode and S value that carry over between lines, then builds a move
 * from them if an axis word is present, and widens the extent. The helpers at the top read letters
 * and numbers straight from UTF-8, accepting digits of any script.
 */
#include "viewer/nc_viewer_parser.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "platform/text_file.h"
#include "utils/unicode_text.h"

namespace ormavex {

namespace {

/// First code points of the runs of ten decimal digits (Unicode category Nd),
/// so that a digit is any Unicode decimal digit, as the G-code words are matched.
constexpr std::array<char32_t, 66> DIGIT_ZEROS = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0,
};

/// The value 0-9 of a decimal digit, or -1.
int digit_value(char32_t cp) {
    // ASCII digits must be handled first, because the cutoff on the next line would reject them.
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    // Below the second table entry there are no further digits. The cutoff also ensures that the
    // search below has an entry before its result.
    if (cp < 0x660) return -1;
    // Needs the table in ascending order. The search finds the first run that starts after cp, so
    // the entry before it is the one run that can hold cp. U+0665 finds 0x6f0, steps back to 0x660
    // and gives 5; U+066A is 10 past that start and gives -1.
    auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), cp);
    const char32_t zero = *(it - 1);
    return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

/// A word letter compared without regard to case, with the Unicode case partners
/// that case-insensitive matching gives I (U+0130, U+0131) and S (U+017F).
bool letter_matches(char32_t cp, char letter) {
    // Clearing bit 0x20 makes an ASCII letter upper case, so callers may pass either case.
    const char32_t upper = static_cast<char32_t>(letter & ~0x20);
    if (cp == upper || cp == (upper | 0x20)) return true;
    if (upper == 'I') return cp == 0x130 || cp == 0x131;
    if (upper == 'S') return cp == 0x17F;
    return false;
}

/// A decimal number text (ASCII sign, digits, point, exponent) read as the nearest double.
double read_decimal(const std::string& ascii) {
    const char* first = ascii.data();
    if (!ascii.empty() && ascii.front() == '+') ++first;  // from_chars takes no '+'
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, ascii.data() + ascii.size(), value);
    // The end test accepts a reading that used up the whole text. An out-of-range number leaves
    // value at 0.0, which must not be returned.
    if (ec == std::errc() && end == ascii.data() + ascii.size()) return value;
    // Out of the double range: the C reading gives infinity or the nearest tiny value.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The fixed C locale keeps the point as decimal separator, whatever locale the process has
    // set.
    return strtod_l(ascii.c_str(), nullptr, c_locale);
}

/// Appends the run of decimal digits at `pos` to `out` as ASCII; returns the position after it.
std::size_t take_digits(std::string_view text, std::size_t pos, std::string& out) {
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (b < '0' || b > '9') break;
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        std::size_t len;
        // A digit of another script is written as its ASCII counterpart, so U+0661 U+0662 adds
        // "12" and the number conversion sees plain ASCII.
        const int d = digit_value(decode_utf8(text, pos, len));
        if (d < 0) break;
        out.push_back(static_cast<char>('0' + d));
        pos += len;
    }
    return pos;
}

/// Reads "\s*([+-]?\d*\.?\d+)" at `pos`, the longest such run; no value when absent.
std::optional<double> number_at(std::string_view text, std::size_t pos) {
    std::size_t len;
    while (pos < text.size() && is_unicode_space(decode_utf8(text, pos, len))) pos += len;
    std::string ascii;
    // The sign must touch the number: blanks are skipped before it, not after it.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ascii.push_back(text[pos++]);
    const std::size_t before = ascii.size();
    pos = take_digits(text, pos, ascii);
    const bool whole_digits = ascii.size() > before;
    // The point is taken when at least one digit follows. In "X10.Y5" the fraction stays empty and
    // the whole part 10 is returned below, while ".5" is read without a whole part. There is no
    // exponent here, so "1e3" reads as 1.
    if (pos + 1 < text.size() && text[pos] == '.') {
        std::string fraction;
        take_digits(text, pos + 1, fraction);
        if (!fraction.empty()) {
            ascii.push_back('.');
            ascii += fraction;
            return read_decimal(ascii);
        }
    }
    if (!whole_digits) return std::nullopt;
    return read_decimal(ascii);
}

/// Deletes every "(...)" comment, left to right; an unclosed "(" stays with its text.
std::string strip_paren_comments(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find('(', pos);
        if (open == std::string_view::npos) break;
        // The first ")" closes the comment, so comments do not nest: "(a(b)c)" leaves "c)".
        const std::size_t close = text.find(')', open + 1);
        if (close == std::string_view::npos) break;
        // Nothing is put in place of the comment, so the text on both sides joins: "G1(cut)X5"
        // becomes "G1X5".
        out.append(text.substr(pos, open - pos));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

/// The motion mode of the first "G<digits>" word, or none for other numbers or no word.
std::optional<MoveType> motion_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len;
        const char32_t cp = decode_utf8(text, pos, len);
        pos += len;
        if (cp != 'G' && cp != 'g') continue;
        std::string digits;
        take_digits(text, pos, digits);
        // A G without digits does not count as a word, and the search goes on behind it.
        if (digits.empty()) continue;
        // Leading zeros are skipped, so "G01" and "G1" are the same word. A number of zeros alone
        // is G0, and "G21" has two digits left and names no motion mode.
        const std::size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) return MoveType::RAPID;
        if (digits.size() - first != 1) return std::nullopt;
        switch (digits[first]) {
            case '1': return MoveType::LINEAR;
            case '2': return MoveType::CW_ARC;
            case '3': return MoveType::CCW_ARC;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

/// A whole text that is a decimal float (optional sign, digits with an optional
/// point, optional exponent), digits of any script; no value otherwise.
std::optional<double> whole_decimal(std::string_view text) {
    std::string ascii;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ascii.push_back(text[pos++]);
    std::size_t mark = ascii.size();
    pos = take_digits(text, pos, ascii);
    bool digits = ascii.size() > mark;
    if (pos < text.size() && text[pos] == '.') {
        ascii.push_back('.');
        mark = ascii.size();
        pos = take_digits(text, pos + 1, ascii);
        digits = digits || ascii.size() > mark;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, a lone "." does not.
    if (!digits) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ascii.push_back('e');
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ascii.push_back(text[pos++]);
        mark = ascii.size();
        pos = take_digits(text, pos, ascii);
        // An exponent mark without digits rejects the whole text instead of reading the part
        // before it.
        if (ascii.size() == mark) return std::nullopt;
    }
    // Anything left over, even a unit as in "800 W", makes the text no number.
    if (pos != text.size()) return std::nullopt;
    return read_decimal(ascii);
}

/// Cuts at "\n", "\r\n" or a lone "\r".
std::vector<std::string_view> split_text_mode_lines(std::string_view text) {
    // The lines are views into text, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '\n' && text[pos] != '\r') continue;
        lines.push_back(text.substr(start, pos - start));
        // Skipping the "\n" of a "\r\n" pair avoids an extra empty line, which would shift the
        // line numbers after it.
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        start = pos + 1;
    }
    // Text that ends in a line break adds no empty last line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

bool is_decimal_digit(char32_t cp) { return digit_value(cp) >= 0; }

const char* move_type_value(MoveType type) {
    switch (type) {
        case MoveType::RAPID: return "rapid";
        case MoveType::LINEAR: return "linear";
        case MoveType::CW_ARC: return "cw_arc";
        case MoveType::CCW_ARC: return "ccw_arc";
    }
    return "rapid";
}

std::string decode_gcode_bytes(const std::string& bytes) {
    bool valid = true;
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t len;
        decode_utf8(bytes, pos, len);
        // A length of 1 for a byte of 0x80 or more means that the bytes there are not valid UTF-8.
        if (len == 1) {
            valid = false;
            break;
        }
        pos += len;
    }
    if (valid) return bytes;
    // One invalid sequence makes the whole input count as Latin-1, including parts that would be
    // valid UTF-8. A byte is then its own code point and those from 0x80 up take two bytes in
    // UTF-8: 0xE9 becomes 0xC3 0xA9. Twice the input size is therefore the most that can be
    // needed.
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

void GCodeParser::reset() {
    // A new list is made instead of clearing the old one, so a holder of an earlier result keeps
    // its moves.
    moves = std::make_shared<const std::vector<GCodeMove>>();
    current_pos = AxisPosition{};
    current_mode = MoveType::RAPID;
    current_s = 0.0;
    max_s = 1000.0;
    bounds = Bounds{};
    laser = false;
    m4_seen_ = false;
    highest_s_.reset();
}

MoveList GCodeParser::parse_file(const std::string& filepath) {
    reset();
    // The lines passed on are views into text, so it has to live until parse_lines returns; the
    // moves keep their own copies.
    const std::string text = decode_gcode_bytes(read_file_bytes(filepath));
    return parse_lines(split_text_mode_lines(text));
}

// Cuts at "\n" alone, unlike parse_file. Empty text gives one empty line, and a final "\n" adds an
// empty last line; neither makes a move.
MoveList GCodeParser::parse_text(std::string_view text) {
    reset();
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return parse_lines(lines);
}

MoveList GCodeParser::parse_lines(const std::vector<std::string_view>& lines) {
    auto list = std::make_shared<std::vector<GCodeMove>>();
    // The member and the local pointer share one vector: the loop appends through list, while
    // moves offers the same elements as read-only.
    moves = list;
    _scan_s_max(lines);
    std::int64_t number = 0;
    for (const std::string_view raw : lines) {
        // Blank and comment lines are counted too, so line_number matches the line's place in the
        // program.
        ++number;
        const std::string_view line = strip_unicode(raw);
        // The state comes first so that words apply to their own line: in "G1 X5 S300" the move is
        // already linear and carries S 300.
        _update_state(line);
        if (auto move = _parse_line(line, number)) {
            _update_bounds(*move);
            list->push_back(std::move(*move));
        }
    }
    // Decided after the loop, when all S words are known. M4 settles it; otherwise the program
    // needs an S word and a highest S within the full scale. With a full scale of 1000, a top
    // value of S 800 counts as laser and S 12000 as milling, and a program without S and M4 is not
    // a laser one.
    laser = m4_seen_ || (highest_s_ && *highest_s_ <= max_s);
    return moves;
}

void GCodeParser::_scan_s_max(const std::vector<std::string_view>& lines) {
    static constexpr std::string_view MARK = "S-Max:";
    // The mark is looked for in the first 20 lines, and the loop does not stop at a hit, so the
    // last readable value wins.
    const std::size_t count = std::min<std::size_t>(lines.size(), 20);
    for (std::size_t n = 0; n < count; ++n) {
        const std::string_view line = lines[n];
        const std::size_t at = line.find(MARK);
        if (at == std::string_view::npos) continue;
        // The value is the text between the mark and the next mark or the line end, and it must be
        // a number as a whole. "; S-Max: 800" sets 800; an unreadable value leaves max_s as it
        // was.
        std::string_view piece = line.substr(at + MARK.size());
        const std::size_t next = piece.find(MARK);
        if (next != std::string_view::npos) piece = piece.substr(0, next);
        if (const auto value = whole_decimal(strip_unicode(piece))) max_s = *value;
    }
}

void GCodeParser::_update_state(std::string_view line) {
    const std::size_t semi = line.find(';');
    if (semi != std::string_view::npos) line = line.substr(0, semi);
    // Declared outside the if because line becomes a view into it and is read until the end of the
    // method.
    std::string without_comments;
    if (line.find('(') != std::string_view::npos) {
        without_comments = strip_paren_comments(line);
        line = without_comments;
    }
    // Runs for lines without axis words too, so the S of "M3 S500" reaches the moves that follow.
    if (const auto s = _parse_coord(line, 'S')) {
        current_s = *s;
        // Stays unset until the first S word, which lets parse_lines tell a program without S from
        // one that states S 0.
        if (!highest_s_ || *s > *highest_s_) highest_s_ = *s;
    }
    // Other G numbers give no mode, so "G21" leaves the current one in force.
    if (const auto mode = motion_word(line)) current_mode = *mode;
    if (!m4_seen_ && has_word(line, 'M', 4)) m4_seen_ = true;
}

bool GCodeParser::has_word(std::string_view line, char letter, double value) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t len = 1;
        const char32_t cp = decode_utf8(line, pos, len);
        pos += len;
        if (!letter_matches(cp, letter)) continue;
        // Compares the value and not the digits: "M04" matches 4, and "M40" reads as 40 and does
        // not. The search goes on after a mismatch, so M4 is also found in "M8 M4".
        if (const auto number = number_at(line, pos); number && *number == value) return true;
    }
    return false;
}

std::optional<GCodeMove> GCodeParser::_parse_line(std::string_view line, std::int64_t line_num) {
    if (line.empty() || line.front() == ';' || line.front() == '(' || line.front() == '%') return std::nullopt;
    std::string_view cut = line;
    const std::size_t semi = cut.find(';');
    if (semi != std::string_view::npos) cut = cut.substr(0, semi);
    cut = strip_unicode(cut);
    // Must outlive the if, since cut becomes a view into it.
    std::string without_comments;
    if (cut.find('(') != std::string_view::npos) {
        without_comments = strip_paren_comments(cut);
        cut = strip_unicode(without_comments);
    }
    if (cut.empty()) return std::nullopt;

    const auto x = _parse_coord(cut, 'X');
    const auto y = _parse_coord(cut, 'Y');
    const auto z = _parse_coord(cut, 'Z');
    // A line that names no axis, such as one with just F or S, yields no move.
    if (!x && !y && !z) return std::nullopt;
    // An axis that is not named keeps its last value: after "X10 Y5", the line "X20" ends at X 20,
    // Y 5.
    if (x) current_pos.X = *x;
    if (y) current_pos.Y = *y;
    if (z) current_pos.Z = *z;

    GCodeMove move;
    move.move_type = current_mode;
    move.x = current_pos.X;
    move.y = current_pos.Y;
    move.z = current_pos.Z;
    // I, J and F come from this line alone and stay empty when absent, whereas S carries over from
    // earlier lines.
    move.i = _parse_coord(cut, 'I');
    move.j = _parse_coord(cut, 'J');
    move.f = _parse_coord(cut, 'F');
    move.s = current_s;
    move.line_number = line_num;
    // A copy, because line is a view into text that may be gone once parsing ends. It is taken
    // before comments are cut, so they remain in it.
    move.raw_line = std::string(line);
    return move;
}

std::optional<double> GCodeParser::_parse_coord(std::string_view line, char letter) {
    const char lower = static_cast<char>(letter | 0x20);
    std::size_t pos = 0;
    while (pos < line.size()) {
        const unsigned char b = static_cast<unsigned char>(line[pos]);
        if (b < 0x80) {
            ++pos;
            // Setting bit 0x20 folds the case of an ASCII letter; the wider comparison is needed
            // for non-ASCII characters alone.
            if ((b | 0x20) != lower) continue;
        } else {
            std::size_t len;
            const char32_t cp = decode_utf8(line, pos, len);
            pos += len;
            if (!letter_matches(cp, letter)) continue;
        }
        // The first letter with a number behind it wins, so "X1 X2" gives 1. A letter without a
        // number is passed over: in "MAX X5" the X of the first word is skipped and 5 is read.
        if (auto value = number_at(line, pos)) return value;
    }
    return std::nullopt;
}

void GCodeParser::_update_bounds(const GCodeMove& move) {
    const auto widen = [](const std::optional<double>& v, double& lo, double& hi) {
        // An axis without a value leaves its two ends untouched.
        if (!v) return;
        // A value is held against both ends, since the first one on an axis has to become its low
        // and its high end at once.
        lo = std::min(lo, *v);
        hi = std::max(hi, *v);
    };
    widen(move.x, bounds.minx, bounds.maxx);
    widen(move.y, bounds.miny, bounds.maxy);
    widen(move.z, bounds.minz, bounds.maxz);
}

}  // namespace ormavex
