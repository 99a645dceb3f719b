#pragma once
// The four milling cut types and the texts that name them: the free texts of a
// drawing's `cutType` parameter and the words of the `--cut-type` option.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ormavex {

/// Where and how a milling toolpath cuts a drawing element.
enum class CutType {
    POCKET,   ///< clear the whole area inside the shape
    ON_PATH,  ///< tool centre along the shape's lines
    OUTSIDE,  ///< tool along the outline, outside the shape
    INSIDE,   ///< tool along the outline, inside the shape
};

/// The member's value text ("Mill-Pocket", "Mill-On path", "Mill-Outside", "Mill-Inside").
const char* display_name(CutType cut_type);
/// The Chinese name ("挖槽", "沿轮廓", "外侧切割", "内侧切割").
const char* chinese_name(CutType cut_type);
/// The command-line word ("pocket", "outline", "outside", "inside").
const char* short_name(CutType cut_type);

/// Reads a drawing's cut-type text. None and the empty text give `default_type`;
/// otherwise keywords and long phrases decide, outside before inside before
/// on-path before pocket, and a text naming none of them gives `default_type`.
CutType parse_cut_type(std::optional<std::string_view> value, CutType default_type = CutType::POCKET);

/// The cut type a drawing's cut-type text names, by the keywords and phrases
/// of parse_cut_type; none for a text that names none of them.
std::optional<CutType> recognised_cut_type(std::string_view value);

/// The same for a JSON parameter value: null, "", 0, 0.0, false and empty
/// containers give `default_type`; a text is parsed; any other value cannot be
/// read as a text and raises TypeError.
CutType parse_cut_type(const nlohmann::ordered_json& value, CutType default_type = CutType::POCKET);

/// Reads a command-line word, case-insensitively and untrimmed: "pocket",
/// "outline", "onpath", "inside", "outside"; anything else gives POCKET.
CutType cli_to_cut_type(std::string_view cli_value);

/// The command-line word of a cut type (its short name).
std::string cut_type_to_cli(CutType cut_type);

/// The module-level names of the four members.
namespace cut_types {
inline constexpr CutType POCKET = CutType::POCKET;
inline constexpr CutType ON_PATH = CutType::ON_PATH;
inline constexpr CutType OUTSIDE = CutType::OUTSIDE;
inline constexpr CutType INSIDE = CutType::INSIDE;
}  // namespace cut_types

}  // namespace ormavex
