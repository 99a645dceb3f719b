// The compact, ASCII-only JSON text of files: no blanks, and every character
// outside printable ASCII escaped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "utils/json_writer.h"

using namespace ormavex;
using Json = nlohmann::ordered_json;

TEST(JsonCompactAscii, EscapesEverythingOutsidePrintableAscii) {
    struct Case {
        std::string text, literal;
    };
    const Case cases[] = {
        {"plain ~text", "\"plain ~text\""},
        {"caf\xc3\xa9", "\"caf\\u00e9\""},
        {"\xe5\x88\x87\xe7\x89\x87", "\"\\u5207\\u7247\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"del\x7f", "\"del\\u007f\""},
        {"q\"b\\n\nt\t\x01", "\"q\\\"b\\\\n\\nt\\t\\u0001\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_dumps_compact_ascii(Json(c.text)), c.literal) << c.text;
}

TEST(JsonCompactAscii, CompactLayoutKeepsOrderAndNumberKinds) {
    Json value = Json::object();
    value["z\xc3\xa9"] = Json::array({1, 2.0, -4.0, 1e-05, 0.1});
    value["a"] = Json::object({{"n", nullptr}, {"t", true}});
    EXPECT_EQ(json_dumps_compact_ascii(value), "{\"z\\u00e9\":[1,2.0,-4.0,1e-05,0.1],\"a\":{\"n\":null,\"t\":true}}");
    // The worker's form keeps its blanks and its characters.
    EXPECT_EQ(json_dumps(Json("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
}
