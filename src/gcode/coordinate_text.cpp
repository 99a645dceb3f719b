#include "gcode/coordinate_text.h"

#include "utils/errors.h"
#include "utils/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace ormavex::gcode_detail {
namespace {

constexpr int FAST_MAX_DECIMALS = 15;
constexpr double POW10[FAST_MAX_DECIMALS + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t IPOW10[FAST_MAX_DECIMALS + 1] = {
    1ULL,           10ULL,           100ULL,           1000ULL,
    10000ULL,       100000ULL,       1000000ULL,       10000000ULL,
    100000000ULL,   1000000000ULL,   10000000000ULL,   100000000000ULL,
    1000000000000ULL, 10000000000000ULL, 100000000000000ULL, 1000000000000000ULL};
// Scaled magnitudes below this are integers or halves exactly representable, and
// the product's rounding error stays far below the half-unit margin tested.
constexpr double FAST_LIMIT = 4503599627370496.0;  // 2^52

// Rounds |value| * 10^decimals to the nearest integer, ties to even on the exact
// product, when that can be decided from the double product alone. The product
// a*s differs from the exact one by at most half an ulp; unless the product lies
// within one ulp of a half-integer, both round to the same integer.
bool fast_scaled(double magnitude, int decimals, std::uint64_t& scaled) {
    if (decimals > FAST_MAX_DECIMALS) return false;
    double s = magnitude * POW10[decimals];
    if (!(s < FAST_LIMIT)) return false;
    double whole = std::floor(s);
    double frac = s - whole;  // exact: s < 2^52
    double ulp = std::nextafter(s, INFINITY) - s;
    if (std::fabs(frac - 0.5) <= ulp) return false;
    scaled = static_cast<std::uint64_t>(frac > 0.5 ? whole + 1.0 : whole);
    return true;
}

}  // namespace

void append_fixed(std::string& out, double value, int decimals) {
    std::uint64_t scaled;
    if (!fast_scaled(std::fabs(value), decimals, scaled)) {
        char buf[400];
        auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        if (res.ec == std::errc())
            out.append(buf, res.ptr);
        else
            out += format_fixed(value, decimals);
        return;
    }
    char buf[48];
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    std::uint64_t unit = IPOW10[decimals];
    p = std::to_chars(p, buf + sizeof buf, scaled / unit).ptr;
    if (decimals > 0) {
        *p++ = '.';
        std::uint64_t frac = scaled % unit;
        char* end = p + decimals;
        for (char* q = end - 1; q >= p; --q) {
            *q = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p = end;
    }
    out.append(buf, p);
}

void check_decimals(int decimals) {
    if (decimals < 0) throw ValueError("Format specifier missing precision");
}

std::string fixed_text(double value, int decimals) {
    check_decimals(decimals);
    return format_fixed(value, decimals);
}

double fixed_value(double value, int decimals) {
    std::uint64_t scaled;
    if (fast_scaled(std::fabs(value), decimals, scaled)) {
        // Both operands are exact, so the quotient is the correctly rounded value
        // of the decimal text, as reading it back gives.
        double v = static_cast<double>(scaled) / POW10[decimals];
        return std::signbit(value) ? -v : v;
    }
    std::string text;
    append_fixed(text, value, decimals);
    double v = 0.0;
    const char* first = text.data();
    bool negative = *first == '-';
    if (negative) ++first;
    std::from_chars(first, text.data() + text.size(), v);
    return negative ? -v : v;
}

}  // namespace ormavex::gcode_detail
