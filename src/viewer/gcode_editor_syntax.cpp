/*
 * Finds the stretches of a G-code text that get a colour, working on code points alone and without
 * a widget. syntax_spans sends the text through passes for G words, M words, coordinate letters,
 * parameter letters and comments, each adding to the same vector. The passes know nothing of each
 * other, so the result is ordered by pass and not by position, and spans may overlap. Word
 * boundaries and digits rest on is_word_char and is_decimal_digit, which compare ASCII directly,
 * ask Tcl for the rest of the basic plane and search the tables here beyond it. Two small helpers
 * supply the gutter text and the wheel steps.
 */
#include "viewer/gcode_editor_syntax.h"

#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ormavex::gcode_editor {

const char* syntax_tag_name(SyntaxTag tag) {
    switch (tag) {
        case SyntaxTag::COMMENT: return "comment";
        case SyntaxTag::COMMAND: return "command";
        case SyntaxTag::M_CODE: return "m_code";
        case SyntaxTag::COORD: return "coord";
        case SyntaxTag::NUMBER: return "number";
        case SyntaxTag::PARAM: return "param";
    }
    // Reached for a value that matches none of the cases, so that a valid string is still
    // returned.
    return "comment";
}

namespace {

// Letters (Lu, Ll, Lt, Lm, Lo) and decimal digits (Nd) beyond the basic plane,
// from the Unicode 14.0 character database. Tcl 8.6 answers only for the basic
// plane (it reads a code point beyond it as its low 16 bits), so these come
// from our own table.
struct CodeRange {
    // Both ends belong to the range; a single character has first equal to last, as with 0x10808.
    char32_t first, last;
};
// The ranges must stay in ascending order and must not overlap, because in_ranges searches them by
// halving. Digits are included, since they count as word characters as well.
constexpr CodeRange ASTRAL_WORD[] = {
    {0x10000, 0x1000B}, {0x1000D, 0x10026}, {0x10028, 0x1003A}, {0x1003C, 0x1003D}, {0x1003F, 0x1004D},
    {0x10050, 0x1005D}, {0x10080, 0x100FA}, {0x10280, 0x1029C}, {0x102A0, 0x102D0}, {0x10300, 0x1031F},
    {0x1032D, 0x10340}, {0x10342, 0x10349}, {0x10350, 0x10375}, {0x10380, 0x1039D}, {0x103A0, 0x103C3},
    {0x103C8, 0x103CF}, {0x10400, 0x1049D}, {0x104A0, 0x104A9}, {0x104B0, 0x104D3}, {0x104D8, 0x104FB},
    {0x10500, 0x10527}, {0x10530, 0x10563}, {0x10570, 0x1057A}, {0x1057C, 0x1058A}, {0x1058C, 0x10592},
    {0x10594, 0x10595}, {0x10597, 0x105A1}, {0x105A3, 0x105B1}, {0x105B3, 0x105B9}, {0x105BB, 0x105BC},
    {0x10600, 0x10736}, {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785}, {0x10787, 0x107B0},
    {0x107B2, 0x107BA}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080A, 0x10835}, {0x10837, 0x10838},
    {0x1083C, 0x1083C}, {0x1083F, 0x10855}, {0x10860, 0x10876}, {0x10880, 0x1089E}, {0x108E0, 0x108F2},
    {0x108F4, 0x108F5}, {0x10900, 0x10915}, {0x10920, 0x10939}, {0x10980, 0x109B7}, {0x109BE, 0x109BF},
    {0x10A00, 0x10A00}, {0x10A10, 0x10A13}, {0x10A15, 0x10A17}, {0x10A19, 0x10A35}, {0x10A60, 0x10A7C},
    {0x10A80, 0x10A9C}, {0x10AC0, 0x10AC7}, {0x10AC9, 0x10AE4}, {0x10B00, 0x10B35}, {0x10B40, 0x10B55},
    {0x10B60, 0x10B72}, {0x10B80, 0x10B91}, {0x10C00, 0x10C48}, {0x10C80, 0x10CB2}, {0x10CC0, 0x10CF2},
    {0x10D00, 0x10D23}, {0x10D30, 0x10D39}, {0x10E80, 0x10EA9}, {0x10EB0, 0x10EB1}, {0x10F00, 0x10F1C},
    {0x10F27, 0x10F27}, {0x10F30, 0x10F45}, {0x10F70, 0x10F81}, {0x10FB0, 0x10FC4}, {0x10FE0, 0x10FF6},
    {0x11003, 0x11037}, {0x11066, 0x1106F}, {0x11071, 0x11072}, {0x11075, 0x11075}, {0x11083, 0x110AF},
    {0x110D0, 0x110E8}, {0x110F0, 0x110F9}, {0x11103, 0x11126}, {0x11136, 0x1113F}, {0x11144, 0x11144},
    {0x11147, 0x11147}, {0x11150, 0x11172}, {0x11176, 0x11176}, {0x11183, 0x111B2}, {0x111C1, 0x111C4},
    {0x111D0, 0x111DA}, {0x111DC, 0x111DC}, {0x11200, 0x11211}, {0x11213, 0x1122B}, {0x11280, 0x11286},
    {0x11288, 0x11288}, {0x1128A, 0x1128D}, {0x1128F, 0x1129D}, {0x1129F, 0x112A8}, {0x112B0, 0x112DE},
    {0x112F0, 0x112F9}, {0x11305, 0x1130C}, {0x1130F, 0x11310}, {0x11313, 0x11328}, {0x1132A, 0x11330},
    {0x11332, 0x11333}, {0x11335, 0x11339}, {0x1133D, 0x1133D}, {0x11350, 0x11350}, {0x1135D, 0x11361},
    {0x11400, 0x11434}, {0x11447, 0x1144A}, {0x11450, 0x11459}, {0x1145F, 0x11461}, {0x11480, 0x114AF},
    {0x114C4, 0x114C5}, {0x114C7, 0x114C7}, {0x114D0, 0x114D9}, {0x11580, 0x115AE}, {0x115D8, 0x115DB},
    {0x11600, 0x1162F}, {0x11644, 0x11644}, {0x11650, 0x11659}, {0x11680, 0x116AA}, {0x116B8, 0x116B8},
    {0x116C0, 0x116C9}, {0x11700, 0x1171A}, {0x11730, 0x11739}, {0x11740, 0x11746}, {0x11800, 0x1182B},
    {0x118A0, 0x118E9}, {0x118FF, 0x11906}, {0x11909, 0x11909}, {0x1190C, 0x11913}, {0x11915, 0x11916},
    {0x11918, 0x1192F}, {0x1193F, 0x1193F}, {0x11941, 0x11941}, {0x11950, 0x11959}, {0x119A0, 0x119A7},
    {0x119AA, 0x119D0}, {0x119E1, 0x119E1}, {0x119E3, 0x119E3}, {0x11A00, 0x11A00}, {0x11A0B, 0x11A32},
    {0x11A3A, 0x11A3A}, {0x11A50, 0x11A50}, {0x11A5C, 0x11A89}, {0x11A9D, 0x11A9D}, {0x11AB0, 0x11AF8},
    {0x11C00, 0x11C08}, {0x11C0A, 0x11C2E}, {0x11C40, 0x11C40}, {0x11C50, 0x11C59}, {0x11C72, 0x11C8F},
    {0x11D00, 0x11D06}, {0x11D08, 0x11D09}, {0x11D0B, 0x11D30}, {0x11D46, 0x11D46}, {0x11D50, 0x11D59},
    {0x11D60, 0x11D65}, {0x11D67, 0x11D68}, {0x11D6A, 0x11D89}, {0x11D98, 0x11D98}, {0x11DA0, 0x11DA9},
    {0x11EE0, 0x11EF2}, {0x11FB0, 0x11FB0}, {0x12000, 0x12399}, {0x12480, 0x12543}, {0x12F90, 0x12FF0},
    {0x13000, 0x1342E}, {0x14400, 0x14646}, {0x16800, 0x16A38}, {0x16A40, 0x16A5E}, {0x16A60, 0x16A69},
    {0x16A70, 0x16ABE}, {0x16AC0, 0x16AC9}, {0x16AD0, 0x16AED}, {0x16B00, 0x16B2F}, {0x16B40, 0x16B43},
    {0x16B50, 0x16B59}, {0x16B63, 0x16B77}, {0x16B7D, 0x16B8F}, {0x16E40, 0x16E7F}, {0x16F00, 0x16F4A},
    {0x16F50, 0x16F50}, {0x16F93, 0x16F9F}, {0x16FE0, 0x16FE1}, {0x16FE3, 0x16FE3}, {0x17000, 0x187F7},
    {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB}, {0x1AFFD, 0x1AFFE},
    {0x1B000, 0x1B122}, {0x1B150, 0x1B152}, {0x1B164, 0x1B167}, {0x1B170, 0x1B2FB}, {0x1BC00, 0x1BC6A},
    {0x1BC70, 0x1BC7C}, {0x1BC80, 0x1BC88}, {0x1BC90, 0x1BC99}, {0x1D400, 0x1D454}, {0x1D456, 0x1D49C},
    {0x1D49E, 0x1D49F}, {0x1D4A2, 0x1D4A2}, {0x1D4A5, 0x1D4A6}, {0x1D4A9, 0x1D4AC}, {0x1D4AE, 0x1D4B9},
    {0x1D4BB, 0x1D4BB}, {0x1D4BD, 0x1D4C3}, {0x1D4C5, 0x1D505}, {0x1D507, 0x1D50A}, {0x1D50D, 0x1D514},
    {0x1D516, 0x1D51C}, {0x1D51E, 0x1D539}, {0x1D53B, 0x1D53E}, {0x1D540, 0x1D544}, {0x1D546, 0x1D546},
    {0x1D54A, 0x1D550}, {0x1D552, 0x1D6A5}, {0x1D6A8, 0x1D6C0}, {0x1D6C2, 0x1D6DA}, {0x1D6DC, 0x1D6FA},
    {0x1D6FC, 0x1D714}, {0x1D716, 0x1D734}, {0x1D736, 0x1D74E}, {0x1D750, 0x1D76E}, {0x1D770, 0x1D788},
    {0x1D78A, 0x1D7A8}, {0x1D7AA, 0x1D7C2}, {0x1D7C4, 0x1D7CB}, {0x1D7CE, 0x1D7FF}, {0x1DF00, 0x1DF1E},
    {0x1E100, 0x1E12C}, {0x1E137, 0x1E13D}, {0x1E140, 0x1E149}, {0x1E14E, 0x1E14E}, {0x1E290, 0x1E2AD},
    {0x1E2C0, 0x1E2EB}, {0x1E2F0, 0x1E2F9}, {0x1E7E0, 0x1E7E6}, {0x1E7E8, 0x1E7EB}, {0x1E7ED, 0x1E7EE},
    {0x1E7F0, 0x1E7FE}, {0x1E800, 0x1E8C4}, {0x1E900, 0x1E943}, {0x1E94B, 0x1E94B}, {0x1E950, 0x1E959},
    {0x1EE00, 0x1EE03}, {0x1EE05, 0x1EE1F}, {0x1EE21, 0x1EE22}, {0x1EE24, 0x1EE24}, {0x1EE27, 0x1EE27},
    {0x1EE29, 0x1EE32}, {0x1EE34, 0x1EE37}, {0x1EE39, 0x1EE39}, {0x1EE3B, 0x1EE3B}, {0x1EE42, 0x1EE42},
    {0x1EE47, 0x1EE47}, {0x1EE49, 0x1EE49}, {0x1EE4B, 0x1EE4B}, {0x1EE4D, 0x1EE4F}, {0x1EE51, 0x1EE52},
    {0x1EE54, 0x1EE54}, {0x1EE57, 0x1EE57}, {0x1EE59, 0x1EE59}, {0x1EE5B, 0x1EE5B}, {0x1EE5D, 0x1EE5D},
    {0x1EE5F, 0x1EE5F}, {0x1EE61, 0x1EE62}, {0x1EE64, 0x1EE64}, {0x1EE67, 0x1EE6A}, {0x1EE6C, 0x1EE72},
    {0x1EE74, 0x1EE77}, {0x1EE79, 0x1EE7C}, {0x1EE7E, 0x1EE7E}, {0x1EE80, 0x1EE89}, {0x1EE8B, 0x1EE9B},
    {0x1EEA1, 0x1EEA3}, {0x1EEA5, 0x1EEA9}, {0x1EEAB, 0x1EEBB}, {0x1FBF0, 0x1FBF9}, {0x20000, 0x2A6DF},
    {0x2A700, 0x2B738}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D},
    {0x30000, 0x3134A},
};
// Needs the same ascending order. Each of these ranges also lies within ASTRAL_WORD; a digit
// missing there would produce a false word boundary in the middle of a number.
constexpr CodeRange ASTRAL_DIGIT[] = {
    {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F},
    {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9}, {0x11650, 0x11659},
    {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9}, {0x11950, 0x11959}, {0x11C50, 0x11C59},
    {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59},
    {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
};

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
    // Finds the first range that starts beyond c, so the one before it is the sole candidate. For
    // 0x1000C that candidate ends at 0x1000B and the answer is false; for a value below the first
    // range there is no candidate at all.
    const CodeRange* it =
        std::upper_bound(std::begin(ranges), std::end(ranges), c, [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= (it - 1)->last;
}

}  // namespace

// Tcl carries the character tables of the basic plane; its alnum class is the
// letters and the decimal digits.
bool is_word_char(char32_t c) {
    // The underscore counts as in a regular expression's \w, so "G1_" has no boundary after the 1
    // and is not taken as a command.
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (c > 0xFFFF) return in_ranges(ASTRAL_WORD, c);
    return Tcl_UniCharIsAlnum(static_cast<int>(c));
}

bool is_decimal_digit(char32_t c) {
    // Digits of other scripts count too, as with \d on Unicode text; this branch just settles
    // ASCII without a table.
    if (c < 0x80) return c >= '0' && c <= '9';
    if (c > 0xFFFF) return in_ranges(ASTRAL_DIGIT, c);
    return Tcl_UniCharIsDigit(static_cast<int>(c));
}

namespace {

// Matching primitives for the passes below, written by hand in place of regular expressions. The
// object borrows the text and keeps no position of its own, so the text must outlive it and one
// scanner can serve several passes.
class Scanner {
public:
    explicit Scanner(std::u32string_view text) : t_(text) {}

    // A position past the end is no word character, which makes the end of the text a boundary
    // after a letter or digit.
    bool word_at(std::size_t i) const { return i < t_.size() && is_word_char(t_[i]); }
    // A word boundary before position i.
    bool boundary(std::size_t i) const { return (i > 0 && word_at(i - 1)) != word_at(i); }
    // End of the run of decimal digits that starts at i (i itself when none).
    std::size_t digits(std::size_t i) const {
        while (i < t_.size() && is_decimal_digit(t_[i])) ++i;
        return i;
    }
    // The NUL returned past the end matches none of the letters and signs tested for, so callers
    // may look ahead without checking the size.
    char32_t at(std::size_t i) const { return i < t_.size() ? t_[i] : U'\0'; }
    std::size_t size() const { return t_.size(); }

    // "\b[Ll]\d+(\.\d+)?\b" at p: the end of the match, or 0 for none. The
    // trailing boundary can only follow the longest digit run (a shorter one
    // stands before another digit), with or without the fraction.
    std::size_t code_word(std::size_t p, char32_t upper, char32_t lower) const {
        if (at(p) != upper && at(p) != lower) return 0;
        if (!boundary(p)) return 0;
        const std::size_t int_end = digits(p + 1);
        // A letter alone is no code word. A real match ends at p + 2 or later, so 0 can stand for
        // no match even at the start of the text.
        if (int_end == p + 1) return 0;
        // "G54.1" matches up to 5. In "G1." no digit follows the point, so the match falls back to
        // the whole part and ends at 2.
        if (at(int_end) == U'.') {
            const std::size_t frac_end = digits(int_end + 1);
            if (frac_end > int_end + 1 && boundary(frac_end)) return frac_end;
        }
        // Also reached when the fraction runs into a word character: "G1.5X" yields just "G1",
        // because the point after the 1 is a boundary. "G1X" yields nothing, as 1 and X are both
        // word characters.
        return boundary(int_end) ? int_end : 0;
    }

    // "-?\d+(\.\d+)?" at p: the end of the number, or p when there is none.
    std::size_t signed_number(std::size_t p) const {
        std::size_t i = p;
        if (at(i) == U'-') ++i;
        const std::size_t int_end = digits(i);
        // A minus sign without a digit behind it gives p back, so the sign is not reported as a
        // number; ".5" fails likewise for want of a digit before the point.
        if (int_end == i) return p;
        if (at(int_end) == U'.') {
            const std::size_t frac_end = digits(int_end + 1);
            // "-12.5" is taken whole, while "12." ends before the point.
            if (frac_end > int_end + 1) return frac_end;
        }
        return int_end;
    }

private:
    std::u32string_view t_;
};

bool is_one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// Collects the matches from left to right without overlap: "G0 G54.1" gives the spans 0 to 2 and 3
// to 8.
void scan_code_words(const Scanner& s, char32_t upper, char32_t lower, SyntaxTag tag, std::vector<SyntaxSpan>& out) {
    std::size_t p = 0;
    while (p < s.size()) {
        const std::size_t end = s.code_word(p, upper, lower);
        if (end == 0) {
            ++p;
            continue;
        }
        out.push_back({tag, p, end});
        // Continues behind the match, which is at least two characters long, so the loop moves
        // forward in both branches.
        p = end;
    }
}

// The letter and its number become separate spans so that they can differ in colour: "X-1.5" gives
// the letter at 0 to 1 and the number at 1 to 5.
void scan_letter_words(const Scanner& s, std::u32string_view letters, SyntaxTag letter_tag,
                       std::vector<SyntaxSpan>& out) {
    std::size_t p = 0;
    while (p < s.size()) {
        if (!is_one_of(s.at(p), letters) || !s.boundary(p)) {
            ++p;
            continue;
        }
        out.push_back({letter_tag, p, p + 1});
        // Without a number this equals p + 1: the letter's span stands alone, and the scan still
        // moves on by one.
        const std::size_t end = s.signed_number(p + 1);
        if (end > p + 1) out.push_back({SyntaxTag::NUMBER, p + 1, end});
        p = end;
    }
}

// A semicolon comment runs to the end of its line, a parenthesis to the first closing one, even on
// a later line. Parentheses do not nest: in "(a (b) c)" the span ends at 6, behind the first ")".
// An opening one that is not closed starts no comment.
void scan_comments(std::u32string_view text, std::vector<SyntaxSpan>& out) {
    // next_close[i]: the first ')' at or after i, or npos.
    std::vector<std::size_t> next_close(text.size() + 1, std::u32string_view::npos);
    // Filled from the back in one go, so that each "(" finds its partner by a lookup; searching
    // anew from many unclosed ones would take quadratic time. For "(a)" the entries are 2, 2, 2
    // and npos. The test before the decrement lets the unsigned index reach 0 and skips an empty
    // text.
    for (std::size_t i = text.size(); i-- > 0;) next_close[i] = text[i] == U')' ? i : next_close[i + 1];
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] == U';') {
            std::size_t end = text.find(U'\n', p);
            if (end == std::u32string_view::npos) end = text.size();
            // The newline stays outside the span, and a last line without one ends at the text's
            // size.
            out.push_back({SyntaxTag::COMMENT, p, end});
            // Jumping to the end means that a "(" behind a semicolon opens nothing, just as a
            // semicolon inside parentheses does not.
            p = end;
        } else if (text[p] == U'(' && next_close[p] != std::u32string_view::npos) {
            const std::size_t end = next_close[p] + 1;
            out.push_back({SyntaxTag::COMMENT, p, end});
            p = end;
        } else {
            ++p;
        }
    }
}

}  // namespace

// Spans are half-open offsets into text. "G1 X2 ;M3" gives, in this order, the command 0 to 2, the
// M code 7 to 9, the coordinate 3 to 4, its number 4 to 5 and the comment 6 to 9. The M code lies
// inside the comment, so the caller has to settle which colour wins.
std::vector<SyntaxSpan> syntax_spans(std::u32string_view text) {
    const Scanner s(text);
    std::vector<SyntaxSpan> spans;
    scan_code_words(s, U'G', U'g', SyntaxTag::COMMAND, spans);
    scan_code_words(s, U'M', U'm', SyntaxTag::M_CODE, spans);
    scan_letter_words(s, U"XYZIJKxyzijk", SyntaxTag::COORD, spans);
    scan_letter_words(s, U"FSPTfspt", SyntaxTag::PARAM, spans);
    scan_comments(text, spans);
    return spans;
}

// For 3 the result is 1, 2 and 3 with newlines between them and none at the end, since a trailing
// one would give the gutter an extra row. A count below 1 gives an empty string.
std::string line_numbers_text(long line_count) {
    std::string out;
    for (long n = 1; n <= line_count; ++n) {
        if (n > 1) out += '\n';
        out += std::to_string(n);
    }
    return out;
}

// The sign is turned because Tk reports a wheel moved up as positive, while a positive scroll
// count moves down. Thus 120 gives -1 and -240 gives 2; a delta of 60 is cut toward zero and does
// not scroll.
int wheel_units(int delta) { return static_cast<int>(std::trunc(-(static_cast<double>(delta) / 120.0))); }

}  // namespace ormavex::gcode_editor
