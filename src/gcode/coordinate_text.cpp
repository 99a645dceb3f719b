#include "gcode/coordinate_text.h"

#include "utils/errors.h"
#include "utils/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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
// Scaled magnitudes below this are exact integers when truncated, and the digit
// text of the rounded product fits the fast writer.
constexpr double FAST_LIMIT = 4503599627370496.0;  // 2^52
// An upper bound of ulp(s) / s for every normal double s.
constexpr double RELATIVE_ULP = 2.220446049250313e-16;  // 2^-52

__extension__ typedef unsigned __int128 Wide;

// |value| * 10^decimals rounded to the nearest integer, ties to even, from the
// exact product of the double's integer significand and the power of ten:
// magnitude = m * 2^-shift exactly, and m * 10^decimals < 2^53 * 10^15 < 2^103.
// The magnitude lies below 2^52, so the shift is positive.
std::uint64_t exact_scaled(double magnitude, int decimals) {
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    if (shift >= 128) return 0;  // far below one half
    const Wide product = static_cast<Wide>(m) * IPOW10[decimals];
    const Wide whole = product >> shift;
    const Wide rest = product - (whole << shift);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    const bool up = rest > half || (rest == half && (whole & 1) != 0);
    return static_cast<std::uint64_t>(whole) + (up ? 1 : 0);
}

// Rounds |value| * 10^decimals to the nearest integer, ties to even on the exact
// product. The double product differs from the exact one by at most half an
// ulp; unless it lies within an ulp of a half-integer, both round to the same
// integer. Near a half the exact product decides. False (for the general
// formatter) beyond FAST_MAX_DECIMALS or from 2^52 units of the last digit up.
inline bool fast_scaled(double magnitude, int decimals, std::uint64_t& scaled) {
    if (decimals > FAST_MAX_DECIMALS) return false;
    const double s = magnitude * POW10[decimals];
    if (!(s < FAST_LIMIT)) return false;
    const std::uint64_t whole = static_cast<std::uint64_t>(s);
    const double frac = s - static_cast<double>(whole);  // exact below 2^52
    if (std::fabs(frac - 0.5) <= s * RELATIVE_ULP) {
        scaled = exact_scaled(magnitude, decimals);
        return true;
    }
    scaled = frac > 0.5 ? whole + 1 : whole;
    return true;
}

// "00" to "99".
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// The decimal digits of `n` (at least one) written at `out`; returns their end.
/// The digits are counted first and written in place from the last, two at a
/// time.
inline char* write_whole(char* out, std::uint64_t n) {
    int count = 1;
    for (std::uint64_t bound = 10; count < 20 && n >= bound; bound *= 10) ++count;
    char* const end = out + count;
    char* q = end;
    while (n >= 100) {
        q -= 2;
        std::memcpy(q, DIGIT_PAIRS + 2 * (n % 100), 2);
        n /= 100;
    }
    if (n >= 10) {
        q -= 2;
        std::memcpy(q, DIGIT_PAIRS + 2 * n, 2);
    } else {
        *--q = static_cast<char>('0' + n);
    }
    return end;
}

}  // namespace

char* write_fixed(char* out, double value, int decimals) {
    std::uint64_t scaled;
    if (decimals < 0 || !fast_scaled(std::fabs(value), decimals, scaled)) return nullptr;
    if (std::signbit(value)) *out++ = '-';
    if (decimals == 3) {
        // The programs' own precision: the whole part, then the thousandths.
        const std::uint64_t whole = scaled / 1000;
        const auto thousandths = static_cast<unsigned>(scaled % 1000);
        out = write_whole(out, whole);
        *out++ = '.';
        std::memcpy(out, DIGIT_PAIRS + 2 * (thousandths / 10), 2);
        out[2] = static_cast<char>('0' + thousandths % 10);
        return out + 3;
    }
    if (decimals == 0) return write_whole(out, scaled);
    const std::uint64_t unit = IPOW10[decimals];
    out = write_whole(out, scaled / unit);
    *out++ = '.';
    // The decimals, leading zeros included.
    std::uint64_t fraction = scaled % unit;
    for (int k = decimals - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return out + decimals;
}

void append_fixed(std::string& out, double value, int decimals) {
    char buf[FIXED_FAST_MAX];
    if (char* end = write_fixed(buf, value, decimals)) {
        out.append(buf, end);
        return;
    }
    // Sign, up to 309 whole digits, the point and the decimals.
    std::string slow(static_cast<std::size_t>(decimals) + 320, '\0');
    auto res = std::to_chars(slow.data(), slow.data() + slow.size(), value, std::chars_format::fixed, decimals);
    out.append(slow.data(), res.ptr);
}

void check_decimals(int decimals) {
    if (decimals < 0) throw ValueError("Format specifier missing precision");
}

std::string fixed_text(double value, int decimals) {
    check_decimals(decimals);
    std::string text;
    append_fixed(text, value, decimals);
    return text;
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
