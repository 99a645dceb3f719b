/*
 * Turns an ordered JSON value into text by one recursive walk that appends to a single output
 * string. Both public dump functions run the same walk and differ only in the separators they pass
 * in. Strings and object keys go through the same quoting routine, and members keep the order the
 * value holds them in.
 */
#include "platform/json_writer.h"

#include <cmath>
#include <cstdio>

#include "utils/number_text.h"

namespace ormavex {

std::string json_quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Unsigned matters here: as a negative char, a UTF-8 byte such as 0xC3 would pass the c < 0x20
    // test and be escaped. Bytes from 0x80 up are copied unchanged and not validated.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {

struct Separators {
    const char* item;
    const char* key;
};

// Recurses once per nesting level, so stack use grows with the depth of the value.
void dump(const nlohmann::ordered_json& v, std::string& out, const Separators& sep) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null: out += "null"; return;
        case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        // Kept apart from the signed case so that values above the int64 maximum keep their
        // digits.
        case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case T::number_float: {
            const double d = v.get<double>();
            // These spellings are outside standard JSON, but parse_json_text accepts them back.
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += float_repr(d);
            return;
        }
        case T::string: out += json_quote(v.get_ref<const std::string&>()); return;
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                // The separator precedes every element but the first, so an empty array gives [].
                if (!first) out += sep.item;
                first = false;
                dump(e, out, sep);
            }
            out += ']';
            return;
        }
        case T::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += sep.item;
                first = false;
                out += json_quote(it.key());
                out += sep.key;
                dump(it.value(), out, sep);
            }
            out += '}';
            return;
        }
        case T::binary:
        case T::discarded:
            // Neither kind has a JSON form; null keeps the enclosing text well formed.
            out += "null";
            return;
    }
}

}  // namespace

std::string json_dumps(const nlohmann::ordered_json& value) {
    std::string out;
    dump(value, out, {", ", ": "});
    return out;
}

std::string json_dumps_compact(const nlohmann::ordered_json& value) {
    std::string out;
    // An object holding a list gives {"a":[1,2]} here, and {"a": [1, 2]} from json_dumps.
    dump(value, out, {",", ":"});
    return out;
}

}  // namespace ormavex
