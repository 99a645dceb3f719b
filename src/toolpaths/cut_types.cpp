#include "toolpaths/cut_types.h"

#include <array>
#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace ormavex {

namespace {

struct CutTypeTexts {
    const char* display;
    const char* chinese;
    const char* short_text;
};

constexpr std::array<CutTypeTexts, 4> TEXTS = {{
    {"Mill-Pocket", "挖槽", "pocket"},
    {"Mill-On path", "沿轮廓", "outline"},
    {"Mill-Outside", "外侧切割", "outside"},
    {"Mill-Inside", "内侧切割", "inside"},
}};

// A value outside the four members (only reachable by a cast) reads as POCKET.
const CutTypeTexts& texts_of(CutType cut_type) {
    const auto index = static_cast<std::size_t>(cut_type);
    return index < TEXTS.size() ? TEXTS[index] : TEXTS[0];
}

// Lower-case mapping of a UTF-8 text, as far as it can matter to an ASCII
// substring test: ASCII capitals, and the two non-ASCII characters whose lower
// case holds ASCII letters (U+0130 gives "i" and a combining dot above, the
// Kelvin sign U+212A gives "k"). Every other character is kept; its lower case
// is non-ASCII, and UTF-8 sequences of non-ASCII characters never contain ASCII
// bytes.
std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) {
            out += "i\xCC\x87";
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
                   static_cast<unsigned char>(text[i + 2]) == 0xAA) {
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (haystack.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

struct CutTypeGroup {
    CutType result;
    std::initializer_list<std::string_view> keywords;
    std::initializer_list<std::string_view> phrases;
};

}  // namespace

const char* display_name(CutType cut_type) { return texts_of(cut_type).display; }
const char* chinese_name(CutType cut_type) { return texts_of(cut_type).chinese; }
const char* short_name(CutType cut_type) { return texts_of(cut_type).short_text; }

CutType parse_cut_type(std::optional<std::string_view> value, CutType default_type) {
    if (!value || value->empty()) return default_type;
    return recognised_cut_type(*value).value_or(default_type);
}

std::optional<CutType> recognised_cut_type(std::string_view value) {
    // Trimming the ends could not change any substring test below, so the lower
    // case text is searched as it is.
    const std::string normalized = unicode_lower(value);
    std::string letters_only;
    for (char c : normalized) {
        if (c >= 'a' && c <= 'z') letters_only.push_back(c);
    }
    // The first group that matches decides: outside, inside, on-path, pocket.
    static const CutTypeGroup groups[] = {
        {CutType::OUTSIDE, {"outside", "outer"}, {"cutoutsideshapepath"}},
        {CutType::INSIDE, {"inside", "inner"}, {"cutinsideshapepath"}},
        {CutType::ON_PATH, {"on path", "onpath", "outline", "on-path"}, {"cutonshapepath", "millonpath"}},
        {CutType::POCKET, {"pocket", "fill", "clear"}, {"clearoutapocket", "millpocket"}},
    };
    for (const auto& group : groups) {
        if (contains_any(normalized, group.keywords) || contains_any(letters_only, group.phrases)) {
            return group.result;
        }
    }
    return std::nullopt;
}

CutType parse_cut_type(const nlohmann::ordered_json& value, CutType default_type) {
    using json = nlohmann::ordered_json;
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return default_type;
        case json::value_t::string:
            return parse_cut_type(std::optional<std::string_view>(value.get_ref<const std::string&>()), default_type);
        case json::value_t::boolean:
            if (!value.get<bool>()) return default_type;
            throw TypeError("'bool' object has no attribute 'lower'");
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            if (value.get<std::int64_t>() == 0) return default_type;
            throw TypeError("'int' object has no attribute 'lower'");
        case json::value_t::number_float:
            if (value.get<double>() == 0.0) return default_type;
            throw TypeError("'float' object has no attribute 'lower'");
        case json::value_t::array:
            if (value.empty()) return default_type;
            throw TypeError("'list' object has no attribute 'lower'");
        case json::value_t::object:
            if (value.empty()) return default_type;
            throw TypeError("'dict' object has no attribute 'lower'");
        case json::value_t::binary:
            break;
    }
    throw TypeError("cut type value is not a text");
}

CutType cli_to_cut_type(std::string_view cli_value) {
    const std::string lowered = unicode_lower(cli_value);
    if (lowered == "pocket") return CutType::POCKET;
    if (lowered == "outline" || lowered == "onpath") return CutType::ON_PATH;
    if (lowered == "inside") return CutType::INSIDE;
    if (lowered == "outside") return CutType::OUTSIDE;
    return CutType::POCKET;
}

std::string cut_type_to_cli(CutType cut_type) { return short_name(cut_type); }

}  // namespace ormavex
