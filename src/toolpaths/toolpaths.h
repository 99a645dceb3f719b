#pragma once
// The toolpaths package: the toolpath base and every toolpath class built on
// it or beside it, their parameter records, the groove helpers and the cut
// types, so that a caller includes one file for all of them. The outline
// records and the pocket parameters stay reachable through their own modules.
#include <array>
#include <string_view>

#include "toolpaths/carving/ball_nose.h"
#include "toolpaths/base.h"
#include "toolpaths/cut_types.h"
#include "toolpaths/laser/laser_fill.h"
#include "toolpaths/laser/laser_outline.h"
#include "toolpaths/outline/outline.h"
#include "toolpaths/pocket/pocket.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/carving/v_carving.h"
#include "toolpaths/carving/vector_ball_nose_carving.h"
#include "toolpaths/carving/vector_v_carving.h"

namespace ormavex {

/// The names the package offers, in order.
inline constexpr std::array<std::string_view, 21> TOOLPATHS_PACKAGE_NAMES = {
    "BaseToolpath",
    "PocketToolpath",
    "OutlineToolpath",
    "LaserFillToolpath",
    "LaserOutlineToolpath",
    "VCarvingToolpath",
    "VectorVCarvingToolpath",
    "VectorVCarveParams",
    "generate_v_groove_path",
    "validate_v_bit_depth",
    "VectorBallNoseCarvingToolpath",
    "VectorBallNoseParams",
    "ball_contact_radius",
    "generate_ball_groove_path",
    "BallNoseToolpath",
    "ReliefToolpath",
    "ReliefStrategy",
    "CutType",
    "parse_cut_type",
    "cli_to_cut_type",
    "cut_type_to_cli",
};

}  // namespace ormavex
