/*
 * Converts the pocket enumerations to and from text; each pair of functions must keep identical
 * spellings, or a value written by one is refused by the other.
 */
#include "toolpaths/pocket.h"

#include "utils/errors.h"

namespace ormavex {

const char* pocket_strategy_value(PocketStrategy strategy) {
    switch (strategy) {
        case PocketStrategy::OFFSET_SPIRAL: return "offset_spiral";
        case PocketStrategy::PARALLEL_LINES: return "parallel_lines";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which is then
    // written as the default strategy without an error.
    return "offset_spiral";
}

PocketStrategy parse_pocket_strategy(const std::string& value) {
    if (value == "offset_spiral") return PocketStrategy::OFFSET_SPIRAL;
    if (value == "parallel_lines") return PocketStrategy::PARALLEL_LINES;
    // Matching is exact: "Offset_Spiral" or an empty string ends here.
    throw ValueError("'" + value + "' is not a valid PocketStrategy");
}

const char* milling_direction_value(pocket::MillingDirection direction) {
    switch (direction) {
        case pocket::MillingDirection::CLIMB: return "climb";
        case pocket::MillingDirection::CONVENTIONAL: return "conventional";
    }
    return "climb";
}

pocket::MillingDirection parse_milling_direction(const std::string& value) {
    if (value == "climb") return pocket::MillingDirection::CLIMB;
    if (value == "conventional") return pocket::MillingDirection::CONVENTIONAL;
    // Unlike the writer above, which falls back to "climb", reading has no fallback.
    throw ValueError("'" + value + "' is not a valid MillingDirection");
}

}  // namespace ormavex
