#pragma once
// Fixed-point coordinate text for the G-code writers' hot loops: the same text as
// format_fixed ("%.Nf", correctly rounded from the exact double, ties to even,
// "-0.000" kept), appended into one output buffer without a heap string per
// number. Relief programs write tens of millions of these words.
#include <string>

namespace ormavex::gcode_detail {

/// Room that write_fixed may need.
constexpr int FIXED_FAST_MAX = 40;

/// Writes the text of append_fixed at `out` and returns its end, when it can be
/// done without the general formatter (up to 15 decimals, magnitudes below 2^52
/// units of the last digit); else returns
/// nullptr and writes nothing. `out` must have FIXED_FAST_MAX bytes of room.
char* write_fixed(char* out, double value, int decimals);

/// Appends `value` with exactly `decimals` digits after the point (no point when 0).
/// `decimals` must be 0 or more; `value` must be finite.
void append_fixed(std::string& out, double value, int decimals);

/// Raises ValueError for a negative digit count, which has no fixed-point form.
void check_decimals(int decimals);

/// The fixed-point text as a string (format_fixed after check_decimals).
std::string fixed_text(double value, int decimals);

/// The double that the text append_fixed writes for `value` reads back as.
double fixed_value(double value, int decimals);

}  // namespace ormavex::gcode_detail
