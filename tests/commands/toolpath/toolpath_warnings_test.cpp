// Elements that a toolpath run cuts differently from their drawing, or not at
// all, and option values that cost accuracy: each is named in a WARNING line
// with its reason, on the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../run_process.h"
#include "../../support/scratch_dir.h"
#include "../../support/gcode_program.h"
#include "../../support/file_bytes.h"

namespace {

const std::string SVG_OPEN = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100mm\" height=\"100mm\" viewBox=\"0 0 100 100\">\n";

std::string element(const std::string& shape, const std::string& desc) {
    return "<" + shape + "><desc>" + desc + "</desc></" + shape.substr(0, shape.find(' ')) + ">\n";
}

const std::string BIG_POCKET = element("rect x=\"10\" y=\"10\" width=\"60\" height=\"50\"",
                                       "{\"cutType\": \"pocket\", \"targetDepth\": 1}");

struct WarningCase {
    const char* name;
    std::string svg;
    std::vector<std::string> options;
    std::string expected_line;
};

}  // namespace

TEST(ToolpathWarnings, EachElementCutOtherwiseThanDrawnIsNamedWithTheReason) {
    const std::vector<WarningCase> cases = {
        {"pocket wholly under a pocket drawn before it",
         SVG_OPEN + BIG_POCKET +
             element("circle cx=\"30\" cy=\"30\" r=\"3\"", "{\"cutType\": \"pocket\", \"targetDepth\": 3}") + "</svg>\n",
         {"--intersection-mode", "on"},
         "      WARNING: Entity 2 (x 27.0 to 33.0, y 67.0 to 73.0 mm): not cut to its depth of 3.0 mm: pockets drawn "
         "before it or with a higher cutOrder cover it wholly"},
        {"pocket wholly under a pocket with a higher cut order (auto mode)",
         SVG_OPEN + element("rect x=\"40\" y=\"40\" width=\"4\" height=\"4\"", "{\"targetDepth\": 2.5, \"id\": \"lid\"}") +
             element("rect x=\"10\" y=\"10\" width=\"60\" height=\"50\"",
                     "{\"cutType\": \"pocket\", \"targetDepth\": 1, \"cutOrder\": 5}") +
             "</svg>\n",
         {"--intersection-mode", "auto"},
         "      WARNING: Entity 2 (\"lid\", x 40.0 to 44.0, y 56.0 to 60.0 mm): not cut to its depth of 2.5 mm: pockets "
         "drawn before it or with a higher cutOrder cover it wholly"},
        {"open line given the pocket cut type under the pocket slices",
         SVG_OPEN + BIG_POCKET +
             element("path d=\"M 80 20 L 90 30\"", "{\"cutType\": \"pocket\", \"targetDepth\": 1}") + "</svg>\n",
         {"--intersection-mode", "on"},
         "      WARNING: Entity 2 (x 80.0 to 90.0, y 70.0 to 80.0 mm): open geometry (LineString) is not cut: the 2.5D "
         "pocket slices hold areas only"},
        {"description with a trailing comma",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"",
                            "{\"cutType\": \"outside\", \"targetDepth\": 6,}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 30.0, y 70.0 to 90.0 mm): its <desc> is not valid JSON and its parameters "
         "are not used (parse error at line 1, column 41: syntax error while parsing object key - unexpected '}'; "
         "expected string literal)"},
        {"description in single quotes",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"", "{'cutType': 'pocket'}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 30.0, y 70.0 to 90.0 mm): its <desc> is not valid JSON and its parameters "
         "are not used (parse error at line 1, column 2: syntax error while parsing object key - invalid literal; "
         "last read: '{''; expected string literal)"},
        {"description with NaN",
         SVG_OPEN + element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"",
                            "{\"cutType\": \"pocket\", \"targetDepth\": NaN}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 30.0, y 70.0 to 90.0 mm): its <desc> is not valid JSON and its parameters "
         "are not used (parse error at line 1, column 38: syntax error while parsing value - invalid literal; last "
         "read: '\"targetDepth\": N')"},
        {"open line given the pocket cut type",
         SVG_OPEN + element("path d=\"M 10 20 L 50 20\"", "{\"cutType\": \"pocket\", \"targetDepth\": 1}") + "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 50.0, y 80.0 to 80.0 mm): open geometry (LineString) cannot be cut as "
         "pocket: it is cut on its line instead"},
        {"open lines given the outside cut type",
         SVG_OPEN + element("path d=\"M 10 20 L 50 20 M 10 30 L 50 40\"", "{\"cutType\": \"outside\", \"targetDepth\": 1}") +
             "</svg>\n",
         {},
         "      WARNING: Entity 1 (x 10.0 to 50.0, y 60.0 to 80.0 mm): open geometry (MultiLineString) cannot be cut "
         "as outside: it is cut on its line instead"},
        {"percentage size without a viewBox",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"50%\">\n" +
             element("rect x=\"10\" y=\"10\" width=\"20\" height=\"20\"", "{\"cutType\": \"pocket\", \"targetDepth\": 1}") +
             "</svg>\n",
         {},
         "[SVGReaderV5] WARNING: height=\"50%\" is relative to a page the drawing does not give (no viewBox): the "
         "drawing's own extent is used instead"},
        {"precision 0",
         SVG_OPEN + BIG_POCKET + "</svg>\n",
         {"--precision", "0"},
         "WARNING: --precision 0 rounds every coordinate to whole millimetres: a point moves by up to 0.5 mm along "
         "each axis (0.707 mm across), into the walls of the drawn shapes"},
        {"precision 1",
         SVG_OPEN + BIG_POCKET + "</svg>\n",
         {"--precision", "1"},
         "WARNING: --precision 1 rounds every coordinate to 0.1 mm: a point moves by up to 0.05 mm along each axis "
         "(0.071 mm across), into the walls of the drawn shapes"},
    };
    for (const WarningCase& c : cases) {
        ScratchDir dir;
        dir.touch("in.svg", c.svg);
        std::vector<std::string> args = {"toolpath", dir.path("in.svg"), dir.path("out.nc"), "-d", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run_ormavex(args);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find("\n" + c.expected_line + "\n"), std::string::npos) << c.name << "\n" << r.out;
    }
}

TEST(ToolpathWarnings, WellFormedDrawingsAndFinePrecisionsPrintNoWarning) {
    ScratchDir dir;
    // A prose description is no parameter text and is passed over quietly.
    dir.touch("in.svg", SVG_OPEN + BIG_POCKET +
                            element("rect x=\"75\" y=\"10\" width=\"20\" height=\"20\"", "A lid for the box") +
                            "</svg>\n");
    for (const char* precision : {"2", "3"}) {
        const ProcessResult r = run_ormavex({"toolpath", dir.path("in.svg"), dir.path("out.nc"), "-d", "2",
                                             "--intersection-mode", "on", "--precision", precision});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    }
}

TEST(ToolpathWarnings, PercentageSizeTakesTheViewBoxAsViewersDo) {
    ScratchDir dir;
    // 400 × 300 user units are 105.83 × 79.38 mm; read as 100 px the page would
    // be 26.46 mm high and the Y flip would put the job below zero.
    dir.touch("in.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"100%\" viewBox=\"0 0 400 300\">\n" +
                            element("rect x=\"10\" y=\"10\" width=\"200\" height=\"200\"",
                                    "{\"cutType\": \"pocket\", \"targetDepth\": 1}") +
                            "</svg>\n");
    const ProcessResult r = run_ormavex({"toolpath", dir.path("in.svg"), dir.path("out.nc"), "-d", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[SVGReaderV5] Size: 105.83 x 79.38 mm\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    // The square spans y 2.65 … 55.56 mm down from the page's top edge, so
    // 23.81 … 76.73 mm with Y up: every cutter centre lies within it.
    double low = 1e9, high = -1e9;
    for (const auto& m : ormavex::gcode_test::read_program(read_file(dir.path("out.nc"))).moves) {
        if (!m.cutting() || !m.words.y) continue;
        low = std::min(low, m.to.y), high = std::max(high, m.to.y);
    }
    EXPECT_GT(low, 23.81 + 0.99);
    EXPECT_LT(high, 76.73 - 0.99);
    EXPECT_LT(low, 23.81 + 1.5);
}
