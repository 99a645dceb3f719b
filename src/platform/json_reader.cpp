/*
 * Reads JSON text by recursive descent and converts the resulting values to floats or type names.
 * The whole text is checked as UTF-8 first, so the later steps can copy and count bytes without
 * checking them again. The reading methods share one cursor, pos_: each starts on the first
 * character of its construct and, on success, leaves the cursor just past the last. Errors leave
 * through fail, which throws and so abandons the entire parse.
 */
#include "platform/json_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "utils/unicode_text.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

using json = nlohmann::ordered_json;

/// Deepest nesting of arrays and objects read; deeper texts are refused before
/// the recursive descent can exhaust the stack.
constexpr std::size_t MAX_NESTING = 1000;

// Holds a reference to the text, which must outlive the reader. The cursor is never rewound to the
// beginning, so one reader serves one parse.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    ParsedJson parse() {
        check_utf8();
        ParsedJson out;
        skip_ws();
        // Only a top-level object fills the number texts; for a top-level array or scalar the map
        // stays empty.
        out.value = value(&out.top_level_number_text, true);
        skip_ws();
        // One value must account for the entire text apart from white space: "1 2" fails at the 2.
        if (pos_ != s_.size()) fail("Extra data", pos_);
        return out;
    }

private:
    [[noreturn]] void fail(const std::string& what, std::size_t byte_pos) const {
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < byte_pos && k < s_.size(); ++k)
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        const std::size_t ch = code_point_offset(s_, byte_pos);
        const std::size_t col = ch - code_point_offset(s_, line_start) + 1;
        throw JsonDecodeError(what + ": line " + std::to_string(line) + " column " + std::to_string(col) + " (char " +
                              std::to_string(ch) + ")");
    }

    void check_utf8() const {
        if (const auto fault = find_utf8_fault(s_)) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "Invalid UTF-8 byte 0x%02x", static_cast<unsigned char>(s_[fault->position]));
            fail(buf, fault->position);
        }
    }

    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    // Moves the cursor only on success. What follows the word is not looked at: "truex" yields
    // true here, and the caller then fails on the x. Near the end of the text compare sees fewer
    // than n characters and reports a difference.
    bool match(const char* word) {
        std::size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }

    json value(std::map<std::string, std::string>* numbers, bool top) {
        if (pos_ >= s_.size()) fail("Expecting value", pos_);
        const char c = s_[pos_];
        if (c == '"') return string();
        if (c == '{' || c == '[') {
            // Nesting of exactly MAX_NESTING levels is accepted; the bracket that would open one
            // more is refused. The count drops again after each container, so siblings do not add
            // up.
            if (depth_ == MAX_NESTING) fail("Nesting too deep", pos_);
            ++depth_;
            json nested = c == '{' ? object(top ? numbers : nullptr) : array();
            --depth_;
            return nested;
        }
        if (match("null")) return nullptr;
        if (match("true")) return true;
        if (match("false")) return false;
        if (match("NaN")) return std::numeric_limits<double>::quiet_NaN();
        if (match("Infinity")) return std::numeric_limits<double>::infinity();
        // Has to be tried before number(), which would take the minus sign and then fail for want
        // of a digit.
        if (match("-Infinity")) return -std::numeric_limits<double>::infinity();
        std::string raw;
        return number(raw);
    }

    // Takes the longest prefix that is a valid number and leaves the rest to the caller. "01" is
    // read as 0 and "1." as 1, after which the leftover character is refused as extra data or a
    // missing delimiter.
    json number(std::string& raw) {
        const std::size_t start = pos_;
        std::size_t k = pos_;
        if (k < s_.size() && s_[k] == '-') ++k;
        if (k < s_.size() && s_[k] == '0') {
            ++k;
        } else if (k < s_.size() && s_[k] >= '1' && s_[k] <= '9') {
            while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
        } else {
            fail("Expecting value", start);
        }
        bool is_float = false;
        if (k + 1 < s_.size() && s_[k] == '.' && std::isdigit(static_cast<unsigned char>(s_[k + 1]))) {
            is_float = true;
            ++k;
            while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
        }
        if (k < s_.size() && (s_[k] == 'e' || s_[k] == 'E')) {
            // The exponent is looked at through a second index, so k stays before the 'e' unless
            // at least one digit follows: "1e+" is read as 1.
            std::size_t e = k + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            if (e < s_.size() && std::isdigit(static_cast<unsigned char>(s_[e]))) {
                is_float = true;
                k = e;
                while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
            }
        }
        raw = s_.substr(start, k - start);
        pos_ = k;
        if (!is_float) {
            // The conversions set errno on overflow but do not clear it on success, so an old
            // value would pass for a failure.
            errno = 0;
            char* end = nullptr;
            if (raw[0] == '-') {
                long long v = std::strtoll(raw.c_str(), &end, 10);
                if (errno == 0) return static_cast<std::int64_t>(v);
            } else {
                unsigned long long v = std::strtoull(raw.c_str(), &end, 10);
                if (errno == 0) {
                    // Integers use the narrowest fitting choice: 9223372036854775807 is stored
                    // signed, 9223372036854775808 unsigned, and 18446744073709551616 sets errno
                    // and falls through to a double.
                    if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
                        return static_cast<std::int64_t>(v);
                    return static_cast<std::uint64_t>(v);
                }
            }
        }
        return std::strtod(raw.c_str(), nullptr);
    }

    // Each continuation byte carries six bits. U+20AC takes the three-byte branch and becomes E2
    // 82 AC.
    void append_utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads four hex digits starting at `at` without moving the cursor. After a false return cp
    // may hold a partial value and must not be used.
    bool hex4(std::size_t at, char32_t& cp) const {
        if (at + 4 > s_.size()) return false;
        cp = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const char h = s_[k];
            int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                    : (h >= 'a' && h <= 'f')                     ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F')                     ? h - 'A' + 10
                                                                 : -1;
            if (d < 0) return false;
            cp = cp * 16 + static_cast<char32_t>(d);
        }
        return true;
    }

    std::string string() {
        // The opening quote's position is kept because an unterminated string is reported there,
        // not at the end of the text.
        const std::size_t start = pos_++;
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("Unterminated string starting at", start);
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Raw control characters, a line break among them, must be written as escapes inside a
            // string.
            if (c < 0x20) fail("Invalid control character at", pos_);
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            const std::size_t esc = pos_;
            if (esc + 1 >= s_.size()) fail("Unterminated string starting at", start);
            const char e = s_[esc + 1];
            pos_ = esc + 2;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = 0;
                    if (!hex4(esc + 2, cp)) fail("Invalid \\uXXXX escape", esc + 1);
                    pos_ = esc + 6;
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(pos_, 2, "\\u") == 0) {
                        char32_t low = 0;
                        if (hex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    // A lone surrogate has no UTF-8 form: it becomes U+FFFD.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    append_utf8(out, cp);
                    break;
                }
                default: {
                    // The lead byte tells how long the character is, so the message shows it whole
                    // instead of cutting it into invalid UTF-8.
                    std::size_t len = 1;
                    const auto b = static_cast<unsigned char>(e);
                    if (b >= 0xF0) len = 4;
                    else if (b >= 0xE0) len = 3;
                    else if (b >= 0xC0) len = 2;
                    std::string shown = s_.substr(esc + 1, len);
                    fail("Invalid \\escape: '" + shown + "'", esc);
                }
            }
        }
    }

    json object(std::map<std::string, std::string>* numbers) {
        ++pos_;
        json obj = json::object();
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return obj;
        }
        while (true) {
            // This check also refuses a trailing comma: in {"a":1,} it meets the brace where a key
            // has to stand.
            if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
            std::string key = string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_ws();
            const std::size_t value_start = pos_;
            json v = value(nullptr, false);
            // Keeps the number as it was spelled, which the parsed value loses: 1.50 is stored as
            // "1.50". For a repeated key the last value wins, so a later non-number also removes
            // the text recorded earlier.
            if (numbers) {
                if (v.is_number()) numbers->insert_or_assign(key, s_.substr(value_start, pos_ - value_start));
                else numbers->erase(key);
            }
            obj[key] = std::move(v);
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return obj;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
    }

    json array() {
        ++pos_;
        json arr = json::array();
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return arr;
        }
        while (true) {
            // After a comma another value is required, so "[1,]" fails with "Expecting value" at
            // the bracket.
            arr.push_back(value(nullptr, false));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return arr;
            }
            if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_ws();
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;  // arrays and objects open at pos_
};

}  // namespace

ParsedJson parse_json_text(const std::string& text) { return Reader(text).parse(); }

// Gives the Python names of the types, for use in messages. Signed and unsigned integers both
// reach the default case and are called "int".
std::string json_type_name(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null: return "NoneType";
        case nlohmann::ordered_json::value_t::boolean: return "bool";
        case nlohmann::ordered_json::value_t::string: return "str";
        case nlohmann::ordered_json::value_t::array: return "list";
        case nlohmann::ordered_json::value_t::object: return "dict";
        case nlohmann::ordered_json::value_t::number_float: return "float";
        default: return "int";
    }
}

double json_to_float(const nlohmann::ordered_json& value) {
    // Booleans need their own branch, since the library does not count them as numbers and they
    // would otherwise end in the TypeError below.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (const auto parsed = parse_float_text(text)) return *parsed;
        throw ValueError("could not convert string to float: '" + text + "'");
    }
    // Reached by null, arrays and objects; null, for example, is reported as 'NoneType'.
    throw TypeError(std::string("float() argument must be a string or a real number, not '") + json_type_name(value) +
                    "'");
}

}  // namespace ormavex
