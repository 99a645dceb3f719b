#include "tools/flat.h"

#include "tools/ball_nose.h"
#include "utils/number_text.h"

namespace ormavex {

double FlatEndMill::get_stepover() const {
    // A zero, negative or undefined diameter would give passes that never advance.
    require_positive_diameter(diameter, "flat end mill");
    return diameter * stepover_ratio;
}

double FlatEndMill::get_radius() const { return diameter / 2; }

std::string FlatEndMill::str() const { return "平底刀 Ø" + float_repr(diameter) + "mm"; }

}  // namespace ormavex
