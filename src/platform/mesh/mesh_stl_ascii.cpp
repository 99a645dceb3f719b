// ASCII STL: words read piece by piece from a source, and the solids, facets
// and corners they spell.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mesh/mesh_internal.h"
#include "utils/errors.h"

namespace ormavex::mesh_detail {

// Turns ASCII STL text into a flat list of corner triples, one per facet, leaving equal corners
// unmerged. A word reader pulls pieces from the byte source on demand, and the parser consumes its
// words strictly forward, with no way to put one back, so the order of the reads is itself the
// grammar. Input capitals are folded before comparison but the keyword is not, so keywords must be
// passed in lower case. The first departure from the grammar throws a ValueError naming the line
// reached, and no partial list is returned.
bool keyword_is(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i]) return false;
    }
    return true;
}

namespace {

/// Longest word an ASCII STL may hold: a keyword or a number is far shorter,
/// so a longer one means the input is not text of that kind at all.
constexpr std::size_t MAX_WORD = 256;
/// Longest "solid" or "endsolid" line (the name runs to the line's end).
constexpr std::size_t MAX_NAME_LINE = 1 << 16;

/// Whitespace-separated words of an ASCII STL, with the line of each, read
/// piece by piece from a source.
class Words {
public:
    explicit Words(ByteSource& source) : source_(source) {}

    // Returns false only at the end of the input. The view points into the current piece or into
    // `joined_`, so it must be used or copied before the next call.
    bool next(std::string_view& word) {
        for (;;) {
            if (pos_ == piece_.size() && !refill()) return false;
            const char c = piece_[pos_];
            if (!is_space(c)) break;
            // Newlines count only when skipped ahead of a word; the one that ends a word is still
            // unread, so `line()` names the line of the word just returned.
            if (c == '\n') ++line_;
            ++pos_;
        }
        const std::size_t start = pos_;
        while (pos_ < piece_.size() && !is_space(piece_[pos_])) ++pos_;
        // A word that stops short of the piece's end is complete and needs no copy. One that
        // touches the end may go on: "ver" here and "tex" in the next piece must give "vertex".
        if (pos_ < piece_.size() || pos_ - start > MAX_WORD) {
            word = piece_.substr(start, pos_ - start);
            check_word(word);
            return true;
        }
        // The word runs on into the next piece.
        joined_.assign(piece_.substr(start));
        while (refill()) {
            // Growth stops at MAX_WORD + 1 = 257 bytes, just enough for `check_word` to refuse the
            // word without storing an endless one.
            while (pos_ < piece_.size() && !is_space(piece_[pos_]) && joined_.size() <= MAX_WORD)
                joined_.push_back(piece_[pos_++]);
            if (pos_ < piece_.size()) break;
        }
        word = joined_;
        check_word(word);
        return true;
    }
    /// Skips the rest of the current line (a solid's name may hold spaces).
    void skip_line() {
        std::size_t skipped = 0;
        for (;;) {
            if (pos_ == piece_.size() && !refill()) return;
            // The search never looks past what is left of the line's allowance, even when the
            // piece is longer.
            const std::size_t end = std::min(piece_.size(), pos_ + (MAX_NAME_LINE - skipped));
            const void* newline = std::memchr(piece_.data() + pos_, '\n', end - pos_);
            const std::size_t stop = newline ? static_cast<const char*>(newline) - piece_.data() : end;
            if (std::memchr(piece_.data() + pos_, '\0', stop - pos_)) fail("a NUL byte: this is not text");
            skipped += stop - pos_;
            pos_ = stop;
            // The newline stays unread so that `next` counts it.
            if (newline) return;
            if (skipped >= MAX_NAME_LINE)
                fail("a line longer than " + std::to_string(MAX_NAME_LINE) + " bytes after 'solid'");
        }
    }
    std::size_t line() const { return line_; }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ValueError("ASCII STL, line " + std::to_string(line_) + ": " + what);
    }
    void check_word(std::string_view word) const {
        if (word.find('\0') != std::string_view::npos) fail("a NUL byte: this is not text");
        if (word.size() > MAX_WORD) fail("a word longer than " + std::to_string(MAX_WORD) + " bytes: this is not an STL");
    }
    // Call only once the current piece is used up, since it is replaced. An empty piece means the
    // end of the input.
    bool refill() {
        piece_ = source_.next();
        pos_ = 0;
        return !piece_.empty();
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
    ByteSource& source_;
    std::string_view piece_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::string joined_;
};

[[noreturn]] void ascii_error(const Words& words, const std::string& what) {
    throw ValueError("ASCII STL, line " + std::to_string(words.line()) + ": " + what);
}

void expect(Words& words, std::string_view keyword) {
    std::string_view w;
    if (!words.next(w)) ascii_error(words, "expected '" + std::string(keyword) + "', found the end of the file");
    if (!keyword_is(w, keyword)) ascii_error(words, "expected '" + std::string(keyword) + "', found '" + std::string(w) + "'");
}

double read_number(Words& words) {
    std::string_view w;
    if (!words.next(w)) ascii_error(words, "expected a number, found the end of the file");
    std::string_view digits = w;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole word must be used: "1.5mm" stops at 'm' and is refused. `from_chars` also reads
    // "inf" and "nan", hence the finite check.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        ascii_error(words, "expected a finite number, found '" + std::string(w) + "'");
    return value;
}

}  // namespace

std::vector<std::array<Vec3, 3>> parse_ascii(ByteSource& source) {
    Words words(source);
    std::vector<std::array<Vec3, 3>> triangles;
    std::string_view w;
    // Solids may follow one another but not nest; the facets of all of them go into the same list.
    bool in_solid = false;
    while (words.next(w)) {
        if (keyword_is(w, "solid")) {
            if (in_solid) ascii_error(words, "'solid' inside a solid");
            in_solid = true;
            words.skip_line();
        } else if (keyword_is(w, "endsolid")) {
            if (!in_solid) ascii_error(words, "'endsolid' without 'solid'");
            in_solid = false;
            words.skip_line();
        } else if (keyword_is(w, "facet")) {
            if (!in_solid) ascii_error(words, "'facet' outside a solid");
            expect(words, "normal");
            // The normal must be three finite numbers, but its values are dropped.
            for (int i = 0; i < 3; ++i) read_number(words);
            expect(words, "outer");
            expect(words, "loop");
            std::array<Vec3, 3> tri;
            for (int c = 0; c < 3; ++c) {
                expect(words, "vertex");
                tri[c].x = read_number(words);
                tri[c].y = read_number(words);
                tri[c].z = read_number(words);
            }
            std::string_view end_loop;
            // A fourth "vertex" ends up here, as does input that stops after the third corner.
            if (!words.next(end_loop) || !keyword_is(end_loop, "endloop"))
                ascii_error(words, "a facet must have exactly 3 vertices");
            expect(words, "endfacet");
            triangles.push_back(tri);
        } else {
            ascii_error(words, "unexpected '" + std::string(w) + "'");
        }
    }
    if (in_solid) ascii_error(words, "missing 'endsolid'");
    return triangles;
}

}  // namespace ormavex::mesh_detail
