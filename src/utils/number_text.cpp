/*
 * Converts numbers to text and back and supplies rounding and floor division that do not follow
 * C++ defaults. The printing functions build on std::to_chars, and round_to rounds by printing
 * with format_fixed and reading the text back. The two parsers strip white space, check the whole
 * text against the grammar with scan_digit_run, and only then convert. Text that is no number
 * gives an empty optional, while a zero divisor or an integer that is too large throws.
 */
#include "utils/number_text.h"

#include "utils/errors.h"

#include "utils/unicode_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace ormavex {

std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: d.ddddde[+-]XX
    char buf[64];
    // 64 bytes hold the shortest scientific form of any double, so the error code needs no check.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    // The text is taken apart into bare digits and a decimal exponent: 1234.5 arrives as
    // "1.2345e+03" and becomes digits "12345" with exponent 3.
    auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    int exponent = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (exponent < 0) {
        // For 0.00012 the digits are "12" and the exponent is -4, so three zeros go between the
        // point and the digits.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // Exponent 3 means four digits before the point. 1200.0 has only the digits "12", so two
        // zeros and ".0" are appended; 1234.5 has five and is cut after the fourth.
        size_t int_len = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return negative ? "-" + out : out;
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest doubles take 309 digits before the point, which leaves room for about 200
    // decimals. A text that does not fit falls back to std::to_string and its six decimals.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return std::to_string(value);
    return std::string(buf, res.ptr);
}

double round_half_even(double value) {
    if (!std::isfinite(value)) return value;
    double r = std::nearbyint(value);  // default rounding mode: to nearest, ties to even
    return r;
}

double round_to(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    if (ndigits > 300) return value;
    // Format the exact decimal expansion correctly rounded (ties to even on the
    // exact binary value), then read it back.
    if (ndigits >= 0) {
        std::string s = format_fixed(value, ndigits);
        double r = std::strtod(s.c_str(), nullptr);
        // A result of zero keeps the sign of the input: -0.001 at two digits gives -0.0.
        if (r == 0.0) return std::copysign(0.0, value);
        return r;
    }
    // Negative `ndigits` rounds left of the point: 1250 at -2 is divided by 100, 12.5 goes to the
    // even 12, and the result is 1200.
    double p = std::pow(10.0, -ndigits);
    return round_half_even(value / p) * p;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so an inexact quotient with operands of opposite sign is
    // one too high: -7 / 2 gives -3 and is lowered to -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    std::int64_t m = a % b;
    // The remainder of % has the sign of `a`; adding `b` moves it to the divisor's side. For -7
    // and 2, -1 becomes 1, which fits the quotient -4: -4 * 2 + 1 = -7.
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// Floor division and a remainder that takes the divisor's sign, with the
// quotient rounded to the nearest whole number where the division is inexact.
static void float_divmod(double vx, double wx, double& floordiv, double& mod) {
    // fmod keeps the dividend's sign, so both results may need one step of correction. For -7.5
    // and 2.0, mod is -1.5 and div -3.0; the signs differ, so they become 0.5 and -4.0.
    mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod != 0.0) {
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, wx);
    }
    if (div != 0.0) {
        floordiv = std::floor(div);
        // Rounding in the subtraction and division can leave `div` just below the whole number it
        // stands for; floor would then lose one, and this puts it back.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        // A zero quotient still carries the sign of the true one: -0.0 by 2.0 gives -0.0.
        floordiv = std::copysign(0.0, vx / wx);
    }
}

double floor_div(double a, double b) {
    // Checked first because fmod with a zero divisor yields NaN instead of an error.
    if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
    double d, m;
    float_divmod(a, b, d, m);
    return d;
}

double floor_mod(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float modulo");
    double d, m;
    float_divmod(a, b, d, m);
    return m;
}

std::string Number::repr() const {
    return is_int ? std::to_string(i) : float_repr(f);
}


namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// Digits with single underscores between them, from `i`; returns the end.
std::size_t scan_digit_run(std::string_view s, std::size_t i) {
    // Returning the start means that no digit was found, which callers test for. "1_000" is taken
    // whole, "1__0" stops after the 1, and "_1" yields nothing.
    if (i >= s.size() || !is_ascii_digit(s[i])) return i;
    ++i;
    while (i < s.size()) {
        if (is_ascii_digit(s[i])) ++i;
        else if (s[i] == '_' && i + 1 < s.size() && is_ascii_digit(s[i + 1])) i += 2;
        else break;
    }
    return i;
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
    const std::string_view s = strip_unicode(text);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        ++i;
    }
    std::string word;
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which non-ASCII bytes can be.
    for (const char c : s.substr(i)) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    std::size_t p = scan_digit_run(s, i);
    bool digits = p > i;
    if (p < s.size() && s[p] == '.') {
        const std::size_t q = scan_digit_run(s, p + 1);
        // Digits on one side of the point are enough: ".5" and "5." pass, a lone "." does not.
        digits = digits || q > p + 1;
        p = q;
    }
    if (!digits) return std::nullopt;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
        const std::size_t r = scan_digit_run(s, q);
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (r == q) return std::nullopt;
        p = r;
    }
    // Anything left over refuses the text. This also keeps forms that strtod would accept by
    // itself, such as "0x10", from reaching it.
    if (p != s.size()) return std::nullopt;
    // strtod would stop at an underscore, so they are removed. The sign is left out here and
    // applied at the end, which makes "-0" read as -0.0.
    std::string clean;
    for (const char c : s.substr(i))
        if (c != '_') clean += c;
    const double v = std::strtod(clean.c_str(), nullptr);
    return negative ? -v : v;
}

std::optional<std::int64_t> parse_int_text(std::string_view text) {
    const std::string_view s = strip_unicode(text);
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        ++i;
    }
    const std::size_t p = scan_digit_run(s, i);
    if (p == i || p != s.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one.
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (const char c : s.substr(i)) {
        if (c == '_') continue;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the product cannot overflow. With the positive limit and
        // magnitude 922337203685477580, a next digit 7 still passes, while 8 lowers the bound to
        // 922337203685477579 and throws.
        if (magnitude > (limit - d) / 10) throw ValueError("integer out of range: '" + std::string(s) + "'");
        magnitude = magnitude * 10 + d;
    }
    // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose magnitude
    // does not fit in a positive int64.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace ormavex
