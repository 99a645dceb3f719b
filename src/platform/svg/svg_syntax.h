#pragma once
// The micro-syntax readers that the SVG document model's own sources share
// (white space, case, numbers, flags, angles); the model's interface is
// svg_document.h.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

namespace ormavex::svg::syntax {

inline constexpr double PI = std::numbers::pi;

inline bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// Reads numbers, flags and separators of SVG attribute micro-syntaxes.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    void advance() { ++pos_; }
    std::size_t pos() const { return pos_; }

    void skip_ws() {
        while (!at_end() && is_wsp(s_[pos_])) ++pos_;
    }
    /// White space, at most one comma, white space.
    void skip_comma_ws() {
        skip_ws();
        if (peek() == ',') {
            ++pos_;
            skip_ws();
        }
    }

    /// True when a number starts here.
    bool number_ahead() const {
        if (at_end()) return false;
        char c = s_[pos_];
        if (c >= '0' && c <= '9') return true;
        if (c == '.' || c == '+' || c == '-') {
            std::size_t p = pos_ + 1;
            if (c != '.' && p < s_.size() && s_[p] == '.') ++p;
            return p < s_.size() && s_[p] >= '0' && s_[p] <= '9';
        }
        return false;
    }

    /// SVG number: sign? (digits ('.' digits?)? | '.' digits) exponent?
    bool number(double& out) {
        std::size_t p = pos_;
        std::size_t start = p;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
        std::size_t digits_start = p;
        bool any = false;
        while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') { ++p; any = true; }
        if (p < s_.size() && s_[p] == '.') {
            std::size_t q = p + 1;
            bool frac = false;
            while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') { ++q; frac = true; }
            if (frac || any) {
                p = q;
                any = any || frac;
            }
        }
        if (!any) return false;
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            std::size_t exp_digits = q;
            while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') ++q;
            if (q > exp_digits) p = q;
        }
        // from_chars takes no leading '+'.
        std::size_t parse_from = (s_[start] == '+') ? digits_start : start;
        double v = 0.0;
        auto res = std::from_chars(s_.data() + parse_from, s_.data() + p, v, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            // Overflow reads as infinity, underflow as zero, like strtod.
            bool neg = s_[start] == '-';
            std::string_view txt = s_.substr(parse_from, p - parse_from);
            auto e = txt.find_first_of("eE");
            bool big = e != std::string_view::npos && txt.size() > e + 1 && txt[e + 1] != '-';
            v = big ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
        } else if (res.ec != std::errc()) {
            return false;
        }
        out = v;
        pos_ = p;
        return true;
    }

    /// An arc flag: a single '0' or '1', no separator needed after it.
    bool flag(bool& out) {
        char c = peek();
        if (c != '0' && c != '1') return false;
        out = c == '1';
        ++pos_;
        return true;
    }

    std::string_view rest() const { return s_.substr(std::min(pos_, s_.size())); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

inline double deg2rad(double d) { return d * PI / 180.0; }

}  // namespace ormavex::svg::syntax
