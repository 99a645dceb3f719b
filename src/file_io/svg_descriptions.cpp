// The JSON parameters of a drawing element's <desc>: reading them, the
// nearest description up the element's parents, and a later description
// merged into the record before it.
#include "file_io/svg_reader_v5.h"

#include "file_io/svg_reader_internal.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <algorithm>
#include <cmath>

namespace ormavex {

using svg_reading::single_quoted;
using svg_reading::strip_text;

/// A JSON value as an integer (number truncated toward zero, boolean, whole text).
std::int64_t json_to_int(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw ValueError("integer out of range: " + v.dump());
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
        double t = std::trunc(d);
        if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18)
            throw ValueError("integer out of range: " + float_repr(d));
        return static_cast<std::int64_t>(t);
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (auto i = parse_int_text(s)) return *i;
        throw ValueError("invalid literal for int() with base 10: " + single_quoted(s));
    }
    throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                    json_type_name(v) + "'");
}

namespace {

/// Truthiness of a JSON value: null, false, 0, "", [] and {} are false.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v.get<std::int64_t>() != 0 || (v.is_number_unsigned() && v.get<std::uint64_t>() != 0);
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return true;
}

/// Deepest nesting of arrays and objects accepted in a description; deeper text
/// is passed over like text that is not JSON.
constexpr int MAX_JSON_DEPTH = 900;

/// Nesting depth of the arrays and objects in a JSON text (strings skipped).
int json_nesting_depth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

/// Parses a description; nullopt for text that is not JSON.
/// The JSON value of `text`; none when it is not JSON, with the reason in
/// `error` when that is given.
std::optional<Json> parse_json(const std::string& text, std::string* error = nullptr) {
    if (json_nesting_depth(text) > MAX_JSON_DEPTH) {
        if (error) *error = "nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep";
        return std::nullopt;
    }
    if (!error) {
        Json j = Json::parse(text, nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // The library's own tag in brackets says nothing to a drawing's author.
        std::string message = e.what();
        if (!message.empty() && message.front() == '[') {
            const auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        *error = message;
        return std::nullopt;
    }
}

/// True when a description is written as JSON parameters rather than as prose.
bool meant_as_parameters(const std::string& text) {
    const std::string stripped = strip_text(text);
    return !stripped.empty() && (stripped.front() == '{' || stripped.front() == '[');
}

}  // namespace

Json SVGReaderV5::_parse_metadata(const svg::Element& element) const {
    std::string unused;
    return _parse_metadata(element, unused);
}

Json SVGReaderV5::_parse_metadata(const svg::Element& element, std::string& description_error) const {
    const svg::Element* curr = &element;
    int depth = 0;
    while (curr != nullptr && depth < 10) {
        if (curr->desc && !curr->desc->empty()) {
            std::string error;
            const bool parameters = meant_as_parameters(*curr->desc);
            auto j = parse_json(*curr->desc, parameters ? &error : nullptr);
            if (!j && parameters && description_error.empty()) description_error = error;
            if (j && j->is_object() && !j->empty()) return *j;
        }
        curr = curr->parent;
        ++depth;
    }
    return Json::object();
}

namespace svg_reading {

/// A later <desc> element merged into the record made last.
void merge_description(SVGEntityV5& entity, const svg::Element& desc_element) {
    try {
        if (!desc_element.desc || desc_element.desc->empty()) return;
        std::string error;
        const bool parameters = meant_as_parameters(*desc_element.desc);
        auto meta = parse_json(*desc_element.desc, parameters ? &error : nullptr);
        if (!meta && parameters && entity.description_error.empty()) entity.description_error = error;
        if (!meta || !meta->is_object()) return;
        for (auto it = meta->begin(); it != meta->end(); ++it) entity.attributes[it.key()] = it.value();
        auto get = [&](const char* key) -> const Json* {
            auto it = meta->find(key);
            return (it == meta->end() || it->is_null()) ? nullptr : &*it;
        };
        if (const Json* v = get("cutType"); v && truthy(*v)) entity.cut_type = *v;
        if (const Json* v = get("targetDepth"); v && truthy(*v)) entity.target_depth = json_to_float(*v);
        if (const Json* v = get("startDepth"); v && truthy(*v)) entity.start_depth = json_to_float(*v);
        const Json* z = get("zIndex");
        if (z) entity.z_index = json_to_int(*z);
        if (const Json* v = get("cutOrder")) entity.cut_order = json_to_int(*v);
        else if (z) entity.cut_order = json_to_int(*z);
    } catch (const std::exception&) {
        // The merge stops here; what it changed stays.
    }
}

/// The JSON object of a description element with at least one key: what a
/// merge would apply. None for prose, other JSON values and empty objects.
std::optional<Json> description_object(const svg::Element& desc_element) {
    if (!desc_element.desc || desc_element.desc->empty()) return std::nullopt;
    auto meta = parse_json(*desc_element.desc);
    if (!meta || !meta->is_object() || meta->empty()) return std::nullopt;
    return meta;
}

}  // namespace svg_reading

}  // namespace ormavex
