#include "viewer/gcode_editor_syntax.h"

#include <tcl.h>

#include <cmath>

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
    return "comment";
}

// Tcl carries the Unicode character tables; its alnum class is the letters
// (Lu, Ll, Lt, Lm, Lo) and the decimal digits (Nd).
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return c <= 0x10FFFF && Tcl_UniCharIsAlnum(static_cast<int>(c));
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return c <= 0x10FFFF && Tcl_UniCharIsDigit(static_cast<int>(c));
}

namespace {

class Scanner {
public:
    explicit Scanner(std::u32string_view text) : t_(text) {}

    bool word_at(std::size_t i) const { return i < t_.size() && is_word_char(t_[i]); }
    // A word boundary before position i.
    bool boundary(std::size_t i) const { return (i > 0 && word_at(i - 1)) != word_at(i); }
    // End of the run of decimal digits that starts at i (i itself when none).
    std::size_t digits(std::size_t i) const {
        while (i < t_.size() && is_decimal_digit(t_[i])) ++i;
        return i;
    }
    char32_t at(std::size_t i) const { return i < t_.size() ? t_[i] : U'\0'; }
    std::size_t size() const { return t_.size(); }

    // "\b[Ll]\d+(\.\d+)?\b" at p: the end of the match, or 0 for none. The
    // trailing boundary can only follow the longest digit run (a shorter one
    // stands before another digit), with or without the fraction.
    std::size_t code_word(std::size_t p, char32_t upper, char32_t lower) const {
        if (at(p) != upper && at(p) != lower) return 0;
        if (!boundary(p)) return 0;
        const std::size_t int_end = digits(p + 1);
        if (int_end == p + 1) return 0;
        if (at(int_end) == U'.') {
            const std::size_t frac_end = digits(int_end + 1);
            if (frac_end > int_end + 1 && boundary(frac_end)) return frac_end;
        }
        return boundary(int_end) ? int_end : 0;
    }

    // "-?\d+(\.\d+)?" at p: the end of the number, or p when there is none.
    std::size_t signed_number(std::size_t p) const {
        std::size_t i = p;
        if (at(i) == U'-') ++i;
        const std::size_t int_end = digits(i);
        if (int_end == i) return p;
        if (at(int_end) == U'.') {
            const std::size_t frac_end = digits(int_end + 1);
            if (frac_end > int_end + 1) return frac_end;
        }
        return int_end;
    }

private:
    std::u32string_view t_;
};

bool is_one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

void scan_code_words(const Scanner& s, char32_t upper, char32_t lower, SyntaxTag tag, std::vector<SyntaxSpan>& out) {
    std::size_t p = 0;
    while (p < s.size()) {
        const std::size_t end = s.code_word(p, upper, lower);
        if (end == 0) {
            ++p;
            continue;
        }
        out.push_back({tag, p, end});
        p = end;
    }
}

void scan_letter_words(const Scanner& s, std::u32string_view letters, SyntaxTag letter_tag,
                       std::vector<SyntaxSpan>& out) {
    std::size_t p = 0;
    while (p < s.size()) {
        if (!is_one_of(s.at(p), letters) || !s.boundary(p)) {
            ++p;
            continue;
        }
        out.push_back({letter_tag, p, p + 1});
        const std::size_t end = s.signed_number(p + 1);
        if (end > p + 1) out.push_back({SyntaxTag::NUMBER, p + 1, end});
        p = end;
    }
}

void scan_comments(std::u32string_view text, std::vector<SyntaxSpan>& out) {
    // next_close[i]: the first ')' at or after i, or npos.
    std::vector<std::size_t> next_close(text.size() + 1, std::u32string_view::npos);
    for (std::size_t i = text.size(); i-- > 0;) next_close[i] = text[i] == U')' ? i : next_close[i + 1];
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] == U';') {
            std::size_t end = text.find(U'\n', p);
            if (end == std::u32string_view::npos) end = text.size();
            out.push_back({SyntaxTag::COMMENT, p, end});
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

std::string line_numbers_text(long line_count) {
    std::string out;
    for (long n = 1; n <= line_count; ++n) {
        if (n > 1) out += '\n';
        out += std::to_string(n);
    }
    return out;
}

int wheel_units(int delta) { return static_cast<int>(std::trunc(-(static_cast<double>(delta) / 120.0))); }

}  // namespace ormavex::gcode_editor
