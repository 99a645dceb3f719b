#pragma once
// Number texts as the system prints them: shortest round-trip floats, fixed
// decimals, half-even rounding and the integer division rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ormavex {

/// Shortest text that reads back to the same double, with ".0" on whole values,
/// exponent form below 1e-4 or from 1e16 up ("5.0", "0.1", "1e-05", "1e+16", "-0.0",
/// "inf", "nan").
std::string float_repr(double value);

/// A number written as text the way float() reads it: Unicode white space at
/// both ends, an optional sign, digits with single underscores between them, an
/// optional point and fraction, an optional exponent, or "inf", "infinity" and
/// "nan" in any case. None when the text holds no such number; a value beyond
/// the double range reads as an infinity. Callers that need a finite value
/// refuse the others themselves.
std::optional<double> parse_float_text(std::string_view text);

/// A whole number written as text the way int() reads it: Unicode white space
/// at both ends, an optional sign, digits with single underscores between them.
/// None when the text holds no such number; a ValueError "integer out of range:
/// '<text>'" when it does not fit in 64 bits.
std::optional<std::int64_t> parse_int_text(std::string_view text);

/// Fixed-point text with `decimals` digits, correctly rounded from the exact double
/// ("%.3f"): format_fixed(-0.0004, 3) == "-0.000".
std::string format_fixed(double value, int decimals);

/// Round half to even on the exact double (round(2.5) == 2.0).
double round_half_even(double value);
/// Round to `ndigits` decimals, half to even on the exact decimal value of the double.
double round_to(double value, int ndigits);

/// Floor division and modulo whose sign follows the divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);
double floor_div(double a, double b);
double floor_mod(double a, double b);

/// A value that keeps whether it was given as an integer or a float, so that it
/// prints as "800" or "800.0" like its source.
struct Number {
    bool is_int = true;
    std::int64_t i = 0;
    double f = 0.0;

    Number() = default;
    static Number integer(std::int64_t v) { Number n; n.is_int = true; n.i = v; n.f = static_cast<double>(v); return n; }
    /// `i` holds the whole part when it fits, else 0 (the conversion would be undefined).
    static Number real(double v) {
        Number n;
        n.is_int = false;
        n.f = v;
        n.i = v > -9.2233720368547758e18 && v < 9.2233720368547758e18 ? static_cast<std::int64_t>(v) : 0;
        return n;
    }
    double value() const { return is_int ? static_cast<double>(i) : f; }
    /// "800" for an integer, float_repr for a float.
    std::string repr() const;
};

/// "True" / "False".
inline const char* bool_repr(bool b) { return b ? "True" : "False"; }

}  // namespace ormavex
