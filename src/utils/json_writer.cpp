/*
 * Serialises a JSON tree to a single line of text by walking it recursively and appending to one
 * string. Both public dump functions share that walk and differ only in the separators and ASCII
 * flag they pass down, so a formatting change in the walk reaches both. In ASCII mode strings are
 * quoted first and the remaining characters escaped in a second pass.
 */
#include "utils/json_writer.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "utils/unicode_text.h"
#include "utils/number_text.h"

namespace ormavex {

std::string json_quote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up are not negative where char
    // is signed, which would send them into the control character branch.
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
    /// Escape every character outside printable ASCII.
    bool ascii = false;
};

/// The JSON string literal of `text` with every character outside printable
/// ASCII written as \uXXXX (lower-case hex; surrogate pairs beyond U+FFFF).
std::string json_quote_ascii(const std::string& text) {
    // Quoting first means the backslashes and quotes it adds are plain ASCII and pass through the
    // loop below unchanged.
    const std::string quoted = json_quote(text);
    std::string out;
    out.reserve(quoted.size());
    char buf[16];
    std::size_t pos = 0;
    while (pos < quoted.size()) {
        const unsigned char b = static_cast<unsigned char>(quoted[pos]);
        if (b < 0x7f) {
            out += static_cast<char>(b);
            ++pos;
            continue;
        }
        std::size_t len = 1;
        const char32_t cp = decode_utf8(quoted, pos, len);
        pos += len;
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        }
        out += buf;
    }
    return out;
}

void dump(const nlohmann::ordered_json& v, std::string& out, const Separators& sep) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::null: out += "null"; return;
        case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        // Unsigned values have their own case because those above the signed 64-bit maximum would
        // turn negative in the case above.
        case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case T::number_float: {
            const double d = v.get<double>();
            // NaN and the infinities are not standard JSON, so a strict parser rejects a document
            // that holds them.
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += float_repr(d);
            return;
        }
        case T::string: {
            const auto& text = v.get_ref<const std::string&>();
            out += sep.ascii ? json_quote_ascii(text) : json_quote(text);
            return;
        }
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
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
                out += sep.ascii ? json_quote_ascii(it.key()) : json_quote(it.key());
                out += sep.key;
                dump(it.value(), out, sep);
            }
            out += '}';
            return;
        }
        // Neither has a JSON text form; null keeps the surrounding array or object well formed.
        case T::binary:
        case T::discarded:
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

std::string json_dumps_compact_ascii(const nlohmann::ordered_json& value) {
    std::string out;
    dump(value, out, {",", ":", true});
    return out;
}

}  // namespace ormavex
