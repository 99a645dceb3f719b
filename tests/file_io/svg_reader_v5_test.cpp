// The SVG reader: file preparation, document size, element conversion,
// parameters, the description merge, the offset and the Y flip.
#include "../support/file_bytes.h"
#include "../support/scratch_dir.h"
#include "entity_dump.h"
#include "file_io/svg_reader_v5.h"
#include "utils/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace ormavex;
using ormavex::test_support::CaptureStdout;
using ormavex::test_support::dump_entities;

namespace fs = std::filesystem;

namespace {

// The folder comes from a macro set by the build, so the tests do not depend on the directory they
// are started from.
const std::string DATA = std::string(ORMAVEX_TEST_DATA) + "/svg";
// Millimetres per pixel at 96 pixels to the inch, about 0.264583. Expected values are written with
// it wherever a size has no unit.
constexpr double MM = 25.4 / 96.0;

// The default attributes make one user unit one millimetre and the page 50 mm high, so a body can
// be read in millimetres and a drawn y ends up at 50 − y. Passing an empty string removes size and
// viewBox: the units are then pixels and the flip height comes from the drawing. Both namespaces
// are declared because some bodies use the xlink prefix.
std::string doc_of(const std::string& body, const std::string& attrs = R"(width="100mm" height="50mm" viewBox="0 0 100 50")") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + attrs + ">" +
           body + "</svg>";
}

// Holds the records by value, so they stay usable after the reader that made them is gone.
struct ReadResult {
    std::vector<SVGEntityV5> entities;
    std::string printed;
};

// Reads with the caller's reader when one is given, so a test can look at its state afterwards or
// read twice with it; otherwise with a local one. The reader returns a reference to its own list,
// and the return statement copies that list before the local reader is destroyed. Files that
// belong to the reader do not survive that, so a test that opens an embedded image has to pass its
// own reader. The fixed base folder is what relative image names are joined to.
ReadResult read_text(const std::string& content, SVGReaderV5* reader = nullptr) {
    SVGReaderV5 local;
    SVGReaderV5& r = reader ? *reader : local;
    CaptureStdout out;
    auto& es = r.read_buffer(content, "/base/dir");
    return {es, out.text()};
}

Bounds bounds_of(const SVGEntityV5& e) { return e.geometry.bounds(); }

}  // namespace

// ---------------------------------------------------------------- record

TEST(SvgEntity, DefaultsAndOwnAttributes) {
    SVGEntityV5 a;
    a.geometry = Geometry::point(0, 0);
    SVGEntityV5 b;
    b.geometry = Geometry::point(1, 1);
    EXPECT_TRUE(a.cut_type.is_null());
    EXPECT_EQ(a.target_depth, 0.0);
    EXPECT_EQ(a.start_depth, 0.0);
    EXPECT_EQ(a.z_index, 0);
    EXPECT_EQ(a.cut_order, 0);
    EXPECT_FALSE(a.is_image);
    EXPECT_FALSE(a.image_path.has_value());
    EXPECT_TRUE(a.centerline_geometry.is_null());
    EXPECT_TRUE(a.attributes.is_object());
    // Written to one record and looked up in the other: the attributes object must belong to each
    // record and not be a default shared between them.
    a.attributes["k"] = 1;
    EXPECT_TRUE(b.attributes.empty());
    // A null cut type has no text at all, which callers can tell from an empty one.
    EXPECT_FALSE(a.cut_type_text().has_value());
    a.cut_type = "pocket";
    EXPECT_EQ(*a.cut_type_text(), "pocket");
}

// ---------------------------------------------------------------- sizes

TEST(SvgDimensions, ParseDimension) {
    struct Case {
        const char* text;
        double mm;
    };
    // A number without a unit counts as pixels, and so does one with a unit that is not known:
    // 100% is 100 × 25.4 / 96 = 26.458 and 12em is 12 pixels. Units are matched by case, so 10MM
    // is 10 pixels = 2.6458 and not 10 mm. Blank text and a plain word such as auto give 0.
    const Case cases[] = {
        {"210mm", 210.0},   {" 10 mm ", 10.0},  {"8.5in", 215.89999999999998}, {"21cm", 210.0},
        {"72pt", 25.4},     {"96px", 25.4},     {"96", 25.4},                   {"100%", 26.458333333333332},
        {"12em", 12 * MM},  {"10MM", 2.6458333333333335}, {"auto", 0.0},        {"", 0.0},
        {"   ", 0.0},       {"-5px", -1.3229166666666667}, {"1e1mm", 10.0},     {".5in", 12.7},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parse_dimension(std::string(c.text)), c.mm) << c.text;
        // The second argument must make no difference for these texts.
        EXPECT_DOUBLE_EQ(parse_dimension(std::string(c.text), true), c.mm) << c.text;
    }
    EXPECT_EQ(parse_dimension(std::nullopt), 0.0);
    // A known unit with no readable number before it throws, while auto and blank text give 0.
    // Code that reads sizes has to handle both outcomes.
    for (const char* bad : {"mm", "abcmm", "1,5mm", "px"}) EXPECT_THROW(parse_dimension(std::string(bad)), ValueError) << bad;
}

TEST(SvgDimensions, DocumentSizeFromRootAttributes) {
    struct Case {
        const char* attrs;
        double w, h;
        bool viewbox;
    };
    // A missing size is taken from the viewBox in pixels: 210 units become 210 × 25.4 / 96 =
    // 55.5625 mm. Each side is decided by itself, so the last case keeps its 100 mm width and
    // takes only the height from the viewBox. Commas separate as well as blanks, and a blank
    // viewBox counts as none.
    const Case cases[] = {
        {R"(width="210mm" height="297mm")", 210.0, 297.0, false},
        {R"(width="210mm" height="297mm" viewBox="0 0 210 297")", 210.0, 297.0, true},
        {R"(width="210mm" height="297mm" viewBox="  ")", 210.0, 297.0, false},
        {R"(viewBox="0 0 210 297")", 55.5625, 78.58125, true},
        {R"(viewBox="0,0,210,297")", 55.5625, 78.58125, true},
        {R"(width="8.5in" height="72pt")", 215.89999999999998, 25.4, false},
        {R"(width="100mm" viewBox="0 0 100 400")", 100.0, 400 * MM, true},
    };
    for (const auto& c : cases) {
        // A new reader for each case, because sizes that are not replaced stay in the reader and
        // would leak into the next case.
        SVGReaderV5 r;
        r._parse_svg_metadata(doc_of("", c.attrs));
        EXPECT_DOUBLE_EQ(r.svg_width_mm, c.w) << c.attrs;
        EXPECT_DOUBLE_EQ(r.svg_height_mm, c.h) << c.attrs;
        EXPECT_EQ(r.has_viewbox, c.viewbox) << c.attrs;
    }
}

TEST(SvgDimensions, FailuresKeepWhatWasThere) {
    SVGReaderV5 r;
    // At this step text that is not XML is swallowed and leaves the fields alone; a full read of
    // such bytes throws later, when the drawing itself is parsed.
    r._parse_svg_metadata("this is not xml");
    EXPECT_FALSE(r.has_viewbox);
    EXPECT_EQ(r.svg_width_mm, 0.0);
    EXPECT_EQ(r.svg_height_mm, 0.0);
    r.svg_width_mm = 7;
    r.svg_height_mm = 8;
    r._parse_svg_metadata(doc_of("", R"(width="abcmm" height="20mm")"));
    EXPECT_EQ(r.svg_width_mm, 7);
    EXPECT_EQ(r.svg_height_mm, 8);  // the width failed first
    // The width is stored before the height is looked at, so a bad height leaves a new width of 30
    // beside the old height of 8. The two fields are not updated as a pair.
    r._parse_svg_metadata(doc_of("", R"(width="30mm" height="abcmm")"));
    EXPECT_EQ(r.svg_width_mm, 30);
    EXPECT_EQ(r.svg_height_mm, 8);
    r._parse_svg_metadata(doc_of("", R"(viewBox="0 0 10")"));  // three parts: neither changes
    EXPECT_TRUE(r.has_viewbox);
    EXPECT_EQ(r.svg_width_mm, 30);
}

TEST(SvgDimensions, ScaleIsAlwaysThePixelSize) {
    auto res = read_text(doc_of(R"(<path d="M0 0 H10 V10 H0 Z"/>)", R"(width="1in" height="1in" viewBox="0 0 1000 1000")"));
    SVGReaderV5 r;
    // The first read used a reader that no longer exists, so the scale is looked up on a second
    // one given the same root attributes.
    read_text(doc_of("", R"(width="1in" height="1in" viewBox="0 0 1000 1000")"), &r);
    // The viewBox does not change this field. Its effect arrives through the parsed shapes, which
    // is why 10 units still come out as 0.254 mm below.
    EXPECT_EQ(r.scale_to_mm, 0.26458333333333334);
    // 10 viewBox units of a 1000-unit inch: 0.254 mm.
    ASSERT_EQ(res.entities.size(), 1u);
    EXPECT_NEAR(res.entities[0].geometry.area(), 0.254 * 0.254, 1e-12);
}

// ---------------------------------------------------------------- units and flip

TEST(SvgReader, UnitsAndYFlip) {
    struct Case {
        const char* what;
        std::string doc;
        Bounds expect;
    };
    // Worked flips: in the first case y runs from 5 to 15 on a 50 mm page and becomes 35 to 45. In
    // the last one the page has no height, so the lowest edge drawn, 96 + 48 = 144 px = 38.1 mm,
    // takes its place and the first square moves from 0 to 25.4 up to 12.7 to 38.1.
    const Case cases[] = {
        {"millimetre viewBox, 50 mm high",
         doc_of(R"(<rect x="10" y="5" width="20" height="10"/>)"), {10, 35, 30, 45}},
        {"pixels, 96 px = 1 in high",
         doc_of(R"(<rect x="0" y="0" width="96" height="48"/>)", R"(width="96" height="96")"), {0, 12.7, 25.4, 25.4}},
        {"group transform in pixels",
         doc_of(R"~(<g transform="translate(96 0)"><rect width="96" height="96"/></g>)~", R"(width="192px" height="96px")"),
         {25.4, 0, 50.8, 25.4}},
        {"no height: flip about the largest Y of the drawing",
         doc_of(R"(<rect x="0" y="0" width="96" height="96"/><rect x="0" y="96" width="48" height="48"/>)", ""),
         {0, 12.7, 25.4, 38.1}},
    };
    for (const auto& c : cases) {
        auto res = read_text(c.doc);
        // Only the first record is measured, so a case needs at least one; the second rectangle of
        // the last case is there to set the flip height.
        ASSERT_FALSE(res.entities.empty()) << c.what;
        Bounds b = bounds_of(res.entities[0]);
        EXPECT_NEAR(b.minx, c.expect.minx, 1e-9) << c.what;
        EXPECT_NEAR(b.miny, c.expect.miny, 1e-9) << c.what;
        EXPECT_NEAR(b.maxx, c.expect.maxx, 1e-9) << c.what;
        EXPECT_NEAR(b.maxy, c.expect.maxy, 1e-9) << c.what;
    }
}

TEST(SvgReader, NothingIsFlippedWhenEverythingLiesAboveTheTop) {
    // The rectangle runs from −96 to −48 px, so the largest Y is −12.7 mm. With neither a page
    // height nor a positive Y there is no height to flip about, and the coordinates stay as drawn.
    auto res = read_text(doc_of(R"(<rect x="0" y="-96" width="96" height="48"/>)", ""));
    ASSERT_EQ(res.entities.size(), 1u);
    Bounds b = bounds_of(res.entities[0]);
    EXPECT_NEAR(b.miny, -25.4, 1e-9);
    EXPECT_NEAR(b.maxy, -12.7, 1e-9);
}

TEST(SvgReader, PrintsItsProgressLines) {
    auto res = read_text(doc_of(R"(<rect width="10" height="10"/>)"));
    EXPECT_EQ(res.printed,
              "[SVGReaderV5] Reading with flatness=0.005\n"
              "[SVGReaderV5] Size: 100.00 x 50.00 mm\n");
    // The flatness is printed in its shortest form, which turns to an exponent for small values,
    // while sizes always have two decimals. The text is compared whole, so a change of number
    // format shows up here.
    SVGReaderV5 fine(0.00001);
    CaptureStdout out;
    fine.read_buffer(doc_of(""), "/");
    EXPECT_EQ(out.text(), "[SVGReaderV5] Reading with flatness=1e-05\n[SVGReaderV5] Size: 100.00 x 50.00 mm\n");
}

TEST(SvgReader, LinesGoToTheStreamTheCallerGivesAndNotToStandardOutput) {
    // Every line a read prints, so that reads running side by side keep
    // their lines apart.
    const std::string body = "96,48\n" + doc_of(R"(<rect width="10" height="10"/>)");
    SVGReaderV5 aside;
    std::ostringstream own;
    // The reader keeps a pointer to the stream, so the stream has to outlive the read.
    aside.console = &own;
    CaptureStdout out;
    const auto& entities = aside.read_buffer(body, "/");
    EXPECT_EQ(out.text(), "");
    const auto plain = read_text(body);
    EXPECT_EQ(own.str(), plain.printed);
    EXPECT_NE(own.str().find("Found offset header"), std::string::npos) << own.str();
    EXPECT_NE(own.str().find("Applying Offset"), std::string::npos) << own.str();
    EXPECT_EQ(dump_entities(entities), dump_entities(plain.entities));
}

// ---------------------------------------------------------------- offset header

TEST(SvgReader, OffsetHeaderShiftsBeforeTheFlip) {
    // The shift in X is 96 px = 25.4 mm to the left. In Y it is 48 px = 12.7 mm plus a constant
    // 0.54 mm, printed as 13.24. It is applied before the flip, so a larger Y in the drawing
    // appears as a lower one in the result.
    std::string body = doc_of(R"(<rect x="50" y="10" width="20" height="10"/>)");
    auto plain = read_text(body);
    auto shifted = read_text("96,48\n" + body);
    EXPECT_EQ(shifted.printed,
              "[SVGReaderV5] Reading with flatness=0.005\n"
              "[SVGReaderV5] Found offset header: (96.0, 48.0)\n"
              "[SVGReaderV5] Size: 100.00 x 50.00 mm\n"
              "[SVGReaderV5] Applying Offset: Raw(96.0, 48.0) -> MM(25.40, 13.24)\n");
    Bounds a = bounds_of(plain.entities.at(0)), b = bounds_of(shifted.entities.at(0));
    EXPECT_NEAR(b.minx, a.minx - 25.4, 1e-9);
    EXPECT_NEAR(b.miny, a.miny - 13.24, 1e-9);
    EXPECT_NEAR(b.maxy, a.maxy - 13.24, 1e-9);
}

TEST(SvgReader, OffsetHeaderWithoutHeightCancelsInY) {
    // Without a page height the flip uses the largest Y after the shift, so the shift drops out.
    // The square lies at 25.4 to 50.8 mm and is moved to 38.64 to 64.04; flipped about 64.04 it
    // gives 0 to 25.4, the same as without a header. The header line here ends in a carriage
    // return and a line feed, which must be accepted as well.
    std::string body = doc_of(R"(<rect x="96" y="96" width="96" height="96"/>)", "");
    auto plain = read_text(body);
    auto shifted = read_text("96,48\r\n" + body);
    Bounds a = bounds_of(plain.entities.at(0)), b = bounds_of(shifted.entities.at(0));
    EXPECT_NEAR(b.minx, a.minx - 25.4, 1e-9);
    EXPECT_NEAR(b.miny, a.miny, 1e-9);
    EXPECT_NEAR(b.maxy, a.maxy, 1e-9);
}

TEST(SvgReader, HeaderLineForms) {
    std::string body = doc_of(R"(<rect x="10" y="10" width="10" height="10"/>)");
    struct Case {
        std::string first_line;
        std::string expect_lines;  // what is printed after "Reading with"
        bool offset;
    };
    const std::string size = "[SVGReaderV5] Size: 100.00 x 50.00 mm\n";
    // A header is two plain decimal numbers, each with an optional sign, joined by a comma, with
    // blanks allowed around the pair only. A blank after the comma, an exponent, a leading dot, a
    // semicolon or a byte order mark makes the line ordinary garbage. The count covers the bytes
    // before the markup with the line end, so "96, 48" and its newline are 7. Plain white space is
    // skipped without a line, and zeros of either sign are a header that moves nothing.
    const Case cases[] = {
        {"0,0\n", "[SVGReaderV5] Found offset header: (0.0, 0.0)\n" + size, false},
        {"+0.0,-0.00\n", "[SVGReaderV5] Found offset header: (0.0, -0.0)\n" + size, false},
        {"  -12.5,+3  \n", "[SVGReaderV5] Found offset header: (-12.5, 3.0)\n" + size +
                               "[SVGReaderV5] Applying Offset: Raw(-12.5, 3.0) -> MM(-3.31, 1.33)\n",
         true},
        {"96, 48\n", "[SVGReaderV5] Skipped garbage bytes: 7\n" + size, false},
        {"1e2,5\n", "[SVGReaderV5] Skipped garbage bytes: 6\n" + size, false},
        {".5,5\n", "[SVGReaderV5] Skipped garbage bytes: 5\n" + size, false},
        {"96;48\n", "[SVGReaderV5] Skipped garbage bytes: 6\n" + size, false},
        {"\xEF\xBB\xBF" "96,48\n", "[SVGReaderV5] Skipped garbage bytes: 9\n" + size, false},
        {"\xEF\xBB\xBF", "[SVGReaderV5] Skipped garbage bytes: 3\n" + size, false},
        {"   \n\t ", size, false},
    };
    auto plain = read_text(body);
    for (const auto& c : cases) {
        auto res = read_text(c.first_line + body);
        EXPECT_EQ(res.printed, "[SVGReaderV5] Reading with flatness=0.005\n" + c.expect_lines) << c.first_line;
        ASSERT_EQ(res.entities.size(), 1u) << c.first_line;
        // Compared with the read that has no first line, so a case that only prints an offset, or
        // only applies one, fails.
        bool moved = !res.entities[0].geometry.equals(plain.entities[0].geometry);
        EXPECT_EQ(moved, c.offset) << c.first_line;
    }
}

// The samples cover the ways UTF-8 can be malformed: a byte that never occurs, an overlong form, a
// surrogate, stray continuation bytes, a value past the last code point and a sequence cut short.
// One literal is split before its digits because a hexadecimal escape would otherwise swallow the
// 9 and the 6.
TEST(SvgReader, HeaderLineDropsBytesOfMalformedUtf8) {
    std::string body = doc_of(R"(<rect x="10" y="10" width="10" height="10"/>)");
    const std::string header = "[SVGReaderV5] Found offset header: (96.0, 48.0)\n";
    // Each byte that starts no valid sequence is dropped, and the rest of the
    // line still reads as the header.
    for (const std::string& first_line :
         {std::string("96,48\xff\n"), std::string("96\xc0\x80,48\n"), std::string("96\xed\xa0\x80,48\n"),
          std::string("\x80\xbf" "96,48\n"), std::string("96,48\xf4\x90\x80\x80\n"), std::string("96,48\xe2\x82\n")}) {
        auto res = read_text(first_line + body);
        EXPECT_NE(res.printed.find(header), std::string::npos) << first_line;
    }
    // A well-formed character is kept, so the line is no header.
    auto kept = read_text("96\xc3\xa9,48\n" + body);
    EXPECT_EQ(kept.printed.find("Found offset header"), std::string::npos);
    // Two digits, a two-byte character, a comma, two digits and the newline: 8 bytes, counted as
    // bytes and not as characters.
    EXPECT_NE(kept.printed.find("[SVGReaderV5] Skipped garbage bytes: 8\n"), std::string::npos);
}

TEST(SvgReader, ZeroHeaderPrintsNoOffsetLineEvenWithoutEntities) {
    auto zero = read_text("0,0\n" + doc_of(""));
    EXPECT_EQ(zero.printed.find("Applying Offset"), std::string::npos);
    // One pixel is 0.26 mm, and the Y part of 0.54 is the constant alone, since the header's Y is
    // 0. The line depends on the header values and not on whether there is a record to move.
    auto nonzero = read_text("1,0\n" + doc_of(""));
    EXPECT_NE(nonzero.printed.find("[SVGReaderV5] Applying Offset: Raw(1.0, 0.0) -> MM(0.26, 0.54)\n"),
              std::string::npos);
    EXPECT_TRUE(nonzero.entities.empty());
}

TEST(SvgReader, BytesThatTheParserCannotReadAreErrors) {
    EXPECT_THROW(read_text("no markup at all"), ValueError);
    EXPECT_THROW(read_text("96,48\n"), ValueError);              // nothing after the header
    // Garbage is skipped only when no header was found. After a header the rest goes to the parser
    // as it stands, so four stray letters before the markup are enough to fail the read.
    EXPECT_THROW(read_text("96,48\njunk" + doc_of("")), ValueError);  // stray bytes after a header stay
    EXPECT_THROW(read_text(doc_of("<path>")), ValueError);
}

// ---------------------------------------------------------------- elements

TEST(SvgReader, EntityFilter) {
    // Two of these elements give a record. The circle starts at 50 − 5 = 45, and the use draws the
    // rectangle from the definitions at 20, although the definition itself gives nothing. The
    // text, the hidden shapes, the one that is not displayed and the line of 0.05 are left out,
    // and hiding a group also hides its content.
    auto res = read_text(doc_of(R"(<g><text x="1" y="1">hello</text></g>)"
                             R"(<path d="M0 0 H10 V10 H0 Z" visibility="hidden"/>)"
                             R"(<g visibility="hidden"><rect width="5" height="5"/></g>)"
                             R"(<path d="M0 0 H10 V10 H0 Z" style="display:none"/>)"
                             R"(<defs><rect id="r" width="5" height="5"/></defs>)"
                             R"(<path d="M0 0 L0.05 0"/>)"
                             R"(<circle cx="50" cy="25" r="5"/>)"
                             R"(<use href="#r" x="20"/>)"));
    ASSERT_EQ(res.entities.size(), 2u) << dump_entities(res.entities);
    EXPECT_NEAR(bounds_of(res.entities[0]).minx, 45, 1e-9);
    EXPECT_NEAR(bounds_of(res.entities[1]).minx, 20, 1e-9);
}

TEST(SvgReader, CentrelinesWhenPreserved) {
    std::string doc = doc_of(R"(<path d="M0 0 H10 V10 H0 Z"/><path d="M0 20 L30 20"/>)");
    auto plain = read_text(doc);
    ASSERT_EQ(plain.entities.size(), 2u);
    EXPECT_TRUE(plain.entities[0].centerline_geometry.is_null());
    SVGReaderV5 keep(FLATNESS, true);
    auto kept = read_text(doc, &keep);
    ASSERT_EQ(kept.entities.size(), 2u);
    EXPECT_EQ(kept.entities[0].geometry.type(), GeometryType::Polygon);
    // Compared as text because the order of the points matters: the centre line starts where the
    // path does, at (0, 0), which the flip turns into (0, 50), and returns there for the close
    // command. It has to be flipped together with the polygon or the two would no longer lie on
    // each other.
    EXPECT_EQ(kept.entities[0].centerline_geometry.to_wkt(), "LINESTRING (0 50, 10 50, 10 40, 0 40, 0 50)");
    EXPECT_EQ(kept.entities[1].geometry.to_wkt(), "LINESTRING (0 30, 30 30)");
    // For an open line the two conversions agree point for point.
    EXPECT_TRUE(kept.entities[1].centerline_geometry.equals_exact(kept.entities[1].geometry));
}

TEST(SvgReader, ImagePlacement) {
    auto res = read_text(doc_of(R"(<image x="10" y="20" width="100" height="50" href="pic.png"/>)", ""));
    ASSERT_EQ(res.entities.size(), 1u);
    const auto& e = res.entities[0];
    EXPECT_TRUE(e.is_image);
    // Only the name is resolved. Joining it to the base folder does not need the file to exist.
    EXPECT_EQ(*e.image_path, "/base/dir/pic.png");
    EXPECT_TRUE(e.centerline_geometry.is_null());
    // Corners (2.6458333333333335, 5.291666666666667) ... before the flip about
    // the drawing's own height (18.520833333333332).
    SVGReaderV5 r;
    svg::SvgDocument d = svg::SvgDocument::parse(doc_of(R"(<image x="10" y="20" width="100" height="50" href="pic.png"/>)", ""));
    // The element is converted without a read, so the scale and the base folder that a read would
    // set have to be filled in by hand. This gives the coordinates as they are before the flip.
    r.scale_to_mm = MM;
    r.base_dir = "/b";
    std::optional<SVGEntityV5> raw;
    for (const auto& el : d.elements())
        if (el->kind == svg::ElementKind::Image) raw = r._process_element(*el);
    ASSERT_TRUE(raw.has_value());
    // An image is represented by its rectangle as a closed ring, from the top left corner and back
    // to it. The far corner is (10 + 100, 20 + 50) px = (29.104, 18.521) mm, so position and size
    // are added before scaling.
    CoordList ring = raw->geometry.exterior();
    CoordList expect = {{2.6458333333333335, 5.291666666666667}, {29.104166666666668, 5.291666666666667},
                        {29.104166666666668, 18.520833333333332}, {2.6458333333333335, 18.520833333333332},
                        {2.6458333333333335, 5.291666666666667}};
    EXPECT_EQ(ring, expect);
}

TEST(SvgReader, ImageReferences) {
    struct Case {
        const char* what;
        std::string element;
        std::string path;  // "" = no entity
    };
    // The prefix for embedded data is matched by case, so DATA is a file name. A web address is
    // treated as a relative name too and nothing is fetched. The plain href goes before the xlink
    // one. Embedded data without a comma, or with a length that base64 does not allow, gives no
    // record, but the read goes on.
    const Case cases[] = {
        {"relative href joined to the base folder", R"(<image width="1" height="1" href="a/b.png"/>)", "/base/dir/a/b.png"},
        {"absolute href unchanged", R"(<image width="1" height="1" href="/abs/c.png"/>)", "/abs/c.png"},
        {"xlink href", R"(<image width="1" height="1" xlink:href="x.png"/>)", "/base/dir/x.png"},
        {"plain href preferred", R"(<image width="1" height="1" href="p.png" xlink:href="x.png"/>)", "/base/dir/p.png"},
        {"a web address is a relative name", R"(<image width="1" height="1" href="http://h/i.png"/>)",
         "/base/dir/http://h/i.png"},
        {"capital DATA is a file name", R"(<image width="1" height="1" href="DATA:image/png;base64,AAAA"/>)",
         "/base/dir/DATA:image/png;base64,AAAA"},
        {"no href", R"(<image width="1" height="1"/>)", ""},
        {"data address without a comma", R"(<image width="1" height="1" href="data:image/png;base64"/>)", ""},
        {"data that is not base64", R"(<image width="1" height="1" href="data:image/png;base64,QUJDRA"/>)", ""},
    };
    for (const auto& c : cases) {
        auto res = read_text(doc_of(c.element, ""));
        if (c.path.empty()) {
            EXPECT_TRUE(res.entities.empty()) << c.what;
        } else {
            ASSERT_EQ(res.entities.size(), 1u) << c.what;
            EXPECT_EQ(*res.entities[0].image_path, c.path) << c.what;
        }
    }
}

TEST(SvgReader, EmbeddedImageIsWrittenToATemporaryFileThatLivesAsLongAsTheReader) {
    std::string path;
    {
        // Held by pointer so that the test can destroy this reader while a copy of it is still
        // alive.
        auto reader = std::make_unique<SVGReaderV5>();
        // "\xFF\xD8\xFF\xE0" (a JPEG start) with line breaks and blanks inside the data.
        auto res = read_text(doc_of(R"(<image width="10" height="10" href="data:image/jpeg;base64,/9j/&#10;4A =="/>)", ""),
                             reader.get());
        ASSERT_EQ(res.entities.size(), 1u);
        // The path is copied out because it is looked up again after both the records and the
        // readers are gone.
        path = *res.entities[0].image_path;
        fs::path p(path);
        EXPECT_EQ(p.filename().string().rfind("svg_embedded_", 0), 0u);
        // The extension is fixed and does not follow the media type: the data says JPEG and the
        // file is still named .png, so code that opens it must go by the content.
        EXPECT_EQ(p.extension(), ".png");
        EXPECT_EQ(p.parent_path(), fs::temp_directory_path());
        // A copy of the reader keeps the file too.
        const SVGReaderV5 copy = *reader;
        // The first reader goes while the copy remains, so its destructor must not delete a file
        // that the copy still refers to. The file goes with the copy at the end of the block.
        reader.reset();
        EXPECT_EQ(read_file(path), std::string("\xFF\xD8\xFF\xE0"));
    }
    // The last reader took its temporary files with it: a worker that runs job
    // after job does not fill the temporary folder.
    EXPECT_FALSE(fs::exists(path)) << path;
}

TEST(SvgReader, ImageReferenceToADeviceOrFifoIsRefused) {
    // Reading this device would never come to an end, so the reference has to be refused before
    // any byte is read. The refusal costs only the image: the rectangle after it is still
    // converted.
    auto res = read_text(doc_of(R"(<image width="10" height="10" href="/dev/zero"/><rect width="1" height="1"/>)", ""));
    ASSERT_EQ(res.entities.size(), 1u);
    EXPECT_FALSE(res.entities[0].is_image);
    EXPECT_NE(res.printed.find("[SVGReaderV5] Refused image reference '/dev/zero': not a regular file\n"),
              std::string::npos);
    EXPECT_THROW(read_image_reference("/dev/zero"), OSError);
    EXPECT_THROW(read_image_reference("/no/such/file.png"), FileNotFoundError);
    const ScratchDir dir("ormavex_svg_test");
    const std::string f = dir.touch("img.bin", "12345");
    EXPECT_EQ(read_image_reference(f), "12345");
    // The second argument is a limit in bytes: five bytes fit the default and are refused at four,
    // with an error rather than a shortened result.
    EXPECT_THROW(read_image_reference(f, 4), OSError);
}

// ---------------------------------------------------------------- parameters

TEST(SvgParameters, DescriptionValuesAndConversions) {
    struct Case {
        const char* desc;
        const char* cut_type;  // JSON
        double target, start;
        long long z, order;
    };
    // The cut order follows zIndex unless it is given: 2 alone gives order 2, and with an order of
    // 5 the two differ. Fractions are cut toward zero, so −2.7 becomes −2 and not −3. Text is
    // trimmed and converted, and true counts as 1.
    const Case cases[] = {
        {R"({"cutType": "Mill Pocket", "targetDepth": -3})", R"("Mill Pocket")", -3.0, 0.0, 0, 0},
        {R"({"zIndex": 2})", "null", 0.0, 0.0, 2, 2},
        {R"({"zIndex": 2, "cutOrder": 5})", "null", 0.0, 0.0, 2, 5},
        {R"({"zIndex": 2.7})", "null", 0.0, 0.0, 2, 2},
        {R"({"zIndex": -2.7})", "null", 0.0, 0.0, -2, -2},
        {R"({"zIndex": "3"})", "null", 0.0, 0.0, 3, 3},
        {R"({"zIndex": " -3 ", "cutOrder": true})", "null", 0.0, 0.0, -3, 1},
        {R"({"targetDepth": "2.5", "startDepth": " 1e-1 "})", "null", 2.5, 0.1, 0, 0},
        {R"({"targetDepth": true, "cutType": 7})", "7", 1.0, 0.0, 0, 0},
    };
    for (const auto& c : cases) {
        auto res = read_text(doc_of(std::string("<path d=\"M0 0 H10 V10 H0 Z\"><desc>") + c.desc + "</desc></path>"));
        ASSERT_EQ(res.entities.size(), 1u) << c.desc;
        const auto& e = res.entities[0];
        // Compared as JSON text, so that the number 7 and the text "7" stay different.
        EXPECT_EQ(e.cut_type.dump(), c.cut_type) << c.desc;
        EXPECT_EQ(e.target_depth, c.target) << c.desc;
        EXPECT_EQ(e.start_depth, c.start) << c.desc;
        EXPECT_EQ(e.z_index, c.z) << c.desc;
        EXPECT_EQ(e.cut_order, c.order) << c.desc;
        // The attributes keep the description as written; only the separate fields hold converted
        // values.
        EXPECT_EQ(e.attributes, Json::parse(c.desc)) << c.desc;
    }
}

TEST(SvgParameters, UnconvertibleValuesAbortTheRead) {
    struct Case {
        const char* desc;
        const char* kind;
        const char* message;
    };
    // A key that is present but null is an error and not a default, unlike a key that is absent.
    // Text is accepted for a whole number only if it is itself whole, so "2.5" fails although the
    // number 2.7 is accepted and cut.
    const Case cases[] = {
        {R"({"targetDepth": null})", "TypeError", "float() argument must be a string or a real number, not 'NoneType'"},
        {R"({"targetDepth": [1]})", "TypeError", "float() argument must be a string or a real number, not 'list'"},
        {R"({"targetDepth": "deep"})", "ValueError", "could not convert string to float: 'deep'"},
        {R"({"zIndex": "2.5"})", "ValueError", "invalid literal for int() with base 10: '2.5'"},
        {R"({"cutOrder": {}})", "TypeError",
         "int() argument must be a string, a bytes-like object or a real number, not 'dict'"},
    };
    for (const auto& c : cases) {
        try {
            // One bad value in a shape's description ends the whole read. The same value in a
            // later description that is merged does not; there only the merge stops.
            read_text(doc_of(std::string("<path d=\"M0 0 H10 V10 H0 Z\"><desc>") + c.desc + "</desc></path>"));
            ADD_FAILURE() << c.desc << " did not fail";
        } catch (const Error& e) {
            EXPECT_STREQ(e.kind(), c.kind) << c.desc;
            EXPECT_EQ(std::string(e.what()), c.message) << c.desc;
        }
    }
}

TEST(SvgParameters, NearestAncestorDescriptionWinsWhole) {
    struct Case {
        const char* what;
        std::string doc;
        const char* attributes;
    };
    // The first description that is a non-empty JSON object is taken as it is. Nothing is combined
    // across levels: the shape's own {"b":2} does not gain the group's "a". An empty object, an
    // array or text that is not JSON counts as no description and the search moves up.
    const Case cases[] = {
        {"own description", doc_of(R"(<g><desc>{"a":1}</desc><path d="M0 0 H9 V9 H0 Z"><desc>{"b":2}</desc></path></g>)"),
         R"({"b":2})"},
        {"empty object passes to the group", doc_of(R"(<g><desc>{"a":1}</desc><path d="M0 0 H9 V9 H0 Z"><desc>{}</desc></path></g>)"),
         R"({"a":1})"},
        {"invalid JSON passes to the group", doc_of(R"(<g><desc>{"a":1}</desc><path d="M0 0 H9 V9 H0 Z"><desc>{oops</desc></path></g>)"),
         R"({"a":1})"},
        {"an array passes to the group", doc_of(R"(<g><desc>{"a":1}</desc><path d="M0 0 H9 V9 H0 Z"><desc>[1,2]</desc></path></g>)"),
         R"({"a":1})"},
        {"nothing anywhere", doc_of(R"(<g><path d="M0 0 H9 V9 H0 Z"/></g>)"), "{}"},
    };
    for (const auto& c : cases) {
        auto res = read_text(c.doc);
        ASSERT_FALSE(res.entities.empty()) << c.what;
        EXPECT_EQ(res.entities[0].attributes.dump(), c.attributes) << c.what;
    }
}

TEST(SvgParameters, LookupReachesTheNinthAncestorButNotTheTenth) {
    // The path and nine ancestors are examined; the svg root is a further one.
    auto nested = [](int groups_between, const char* desc) {
        // The described group is the outermost one, so with n plain groups in between it is
        // ancestor number n + 1 of the path. The two calls below therefore sit on either side of
        // the limit.
        std::string s = "<g><desc>" + std::string(desc) + "</desc>";
        for (int i = 0; i < groups_between; ++i) s += "<g>";
        s += R"(<path d="M0 0 H9 V9 H0 Z"/>)";
        for (int i = 0; i < groups_between; ++i) s += "</g>";
        return doc_of(s + "</g>");
    };
    // Path, 8 groups, then the described group: the ninth ancestor.
    auto found = read_text(nested(8, R"({"deep": true})"));
    ASSERT_EQ(found.entities.size(), 1u);
    EXPECT_EQ(found.entities[0].attributes.dump(), R"({"deep":true})");
    // One more group: the described group is the tenth ancestor.
    auto missed = read_text(nested(9, R"({"deep": true})"));
    ASSERT_EQ(missed.entities.size(), 1u);
    EXPECT_EQ(missed.entities[0].attributes.dump(), "{}");
}

TEST(SvgParameters, LaterDescriptionMergesIntoTheLastRecord) {
    // The attributes take over every key of a valid object first, and then the fields are set one
    // after another: cut type, depths, order. A depth that cannot be converted stops there, so
    // "outside" is applied while zIndex 9 reaches only the attributes. Depths of 0 or empty text
    // and a false cut type leave the field alone, but a zIndex of 0 is applied. A missing or null
    // cutOrder takes the new zIndex.
    struct Case {
        const char* what;
        const char* desc;
        double target, start;
        long long z, order;
        const char* cut_type;
        const char* attributes;
    };
    // The record starts from {"cutType":"pocket","targetDepth":-1,"startDepth":-0.5,"zIndex":1}.
    const Case cases[] = {
        {"zIndex without cutOrder", R"({"zIndex": 3})", -1, -0.5, 3, 3, R"("pocket")",
         R"({"cutType":"pocket","targetDepth":-1,"startDepth":-0.5,"zIndex":3})"},
        {"cutOrder null falls back to zIndex", R"({"cutOrder": null, "zIndex": 2})", -1, -0.5, 2, 2, R"("pocket")",
         R"({"cutType":"pocket","targetDepth":-1,"startDepth":-0.5,"zIndex":2,"cutOrder":null})"},
        {"zero depths and an empty start are not applied", R"({"targetDepth": 0, "startDepth": ""})", -1, -0.5, 1, 1,
         R"("pocket")", R"({"cutType":"pocket","targetDepth":0,"startDepth":"","zIndex":1})"},
        {"a bad depth stops the merge after the cut type",
         R"({"cutType": "outside", "targetDepth": "deep", "zIndex": 9})", -1, -0.5, 1, 1, R"("outside")",
         R"({"cutType":"outside","targetDepth":"deep","startDepth":-0.5,"zIndex":9})"},
        {"an array merges nothing", "[1, 2]", -1, -0.5, 1, 1, R"("pocket")",
         R"({"cutType":"pocket","targetDepth":-1,"startDepth":-0.5,"zIndex":1})"},
        {"malformed JSON merges nothing", "{nope", -1, -0.5, 1, 1, R"("pocket")",
         R"({"cutType":"pocket","targetDepth":-1,"startDepth":-0.5,"zIndex":1})"},
        {"a false cut type is not applied", R"({"cutType": false, "zIndex": 0})", -1, -0.5, 0, 0, R"("pocket")",
         R"({"cutType":false,"targetDepth":-1,"startDepth":-0.5,"zIndex":0})"},
    };
    for (const auto& c : cases) {
        // The empty group stands between the shape and the description to show that an element
        // without a record does not change the target. The later description belongs to the root,
        // but the path has one of its own and never looks that far.
        auto res = read_text(doc_of(R"(<path d="M0 0 H9 V9 H0 Z"><desc>{"cutType":"pocket","targetDepth":-1,"startDepth":-0.5,"zIndex":1}</desc></path>)"
                                 R"(<g/><desc>)" +
                                 std::string(c.desc) + "</desc>"));
        ASSERT_EQ(res.entities.size(), 1u) << c.what;
        const auto& e = res.entities[0];
        EXPECT_EQ(e.target_depth, c.target) << c.what;
        EXPECT_EQ(e.start_depth, c.start) << c.what;
        EXPECT_EQ(e.z_index, c.z) << c.what;
        EXPECT_EQ(e.cut_order, c.order) << c.what;
        EXPECT_EQ(e.cut_type.dump(), c.cut_type) << c.what;
        EXPECT_EQ(e.attributes.dump(), c.attributes) << c.what;
    }
}

TEST(SvgParameters, MergeTargetsTheRecordMadeLast) {
    // When "early" is met there is no record yet, so it can only arrive through the lookup. The
    // hidden path makes no record, so the description after it goes to the visible path before it.
    // The one inside the hidden group appears nowhere.
    auto res = read_text(doc_of(R"(<desc>{"early": 1}</desc>)"
                             R"(<path d="M0 0 H9 V9 H0 Z"/>)"
                             R"(<path d="M20 0 H29 V9 H20 Z" visibility="hidden"/><desc>{"after_hidden": 1}</desc>)"
                             R"(<g visibility="hidden"><desc>{"hidden_desc": 1}</desc></g>)"
                             R"(<path d="M40 0 H49 V9 H40 Z"/><desc>{"second": 2}</desc>)"));
    ASSERT_EQ(res.entities.size(), 2u);
    // The root's own description is found by the lookup of both paths.
    EXPECT_EQ(res.entities[0].attributes.dump(), R"({"early":1,"after_hidden":1})");
    // Only the description that follows the second path is merged here; "after_hidden" was already
    // spent on the first record.
    EXPECT_EQ(res.entities[1].attributes.dump(), R"({"early":1,"second":2})");
}

TEST(SvgParameters, DescriptionMergesOnlyWithinItsOwnParent) {
    const std::string shape = R"(<path id="p" d="M0 0 H9 V9 H0 Z"><desc>{"cutType":"inside","targetDepth":-2}</desc></path>)";
    const std::string later = R"({"cutType":"pocket","targetDepth":-3})";
    struct Case {
        const char* what;
        std::string body;
        const char* cut_type;  // of the path's record
        // How many remarks the read should leave, so that parameters which are not merged are also
        // reported and not lost without a word.
        std::size_t notices;
    };
    // Sharing a parent decides: a description merges into a shape before it only under the same
    // parent. In the layer case there are two remarks, one for the group's description that was
    // not merged and one for the text that takes its parameters from that group and cannot be cut.
    // Prose is not a JSON object, holds no parameters and so causes no remark.
    const Case cases[] = {
        {"a description inside the shape", R"(<path d="M0 0 H9 V9 H0 Z"><desc>)" + later + "</desc></path>", R"("pocket")", 0},
        {"a description after the shape as its sibling", shape + "<desc>" + later + "</desc>", R"("pocket")", 0},
        {"a sibling description inside a group", "<g>" + shape + "<desc>" + later + "</desc></g>", R"("pocket")", 0},
        {"a sibling description after an element that makes no record",
         shape + "<g/><desc>" + later + "</desc>", R"("pocket")", 0},
        {"the first description of the next layer", "<g>" + shape + "</g><g><desc>" + later + "</desc><text>A</text></g>",
         R"("inside")", 2},
        {"the description inside a text", shape + "<text x=\"5\" y=\"5\">A<desc>" + later + "</desc></text>",
         R"("inside")", 1},
        {"the description of an empty group", shape + "<g><desc>" + later + "</desc></g>", R"("inside")", 1},
        {"the description of a rectangle of no size",
         shape + "<rect width=\"0\" height=\"4\"><desc>" + later + "</desc></rect>", R"("inside")", 1},
        {"prose in the next layer merges nothing and is not named",
         "<g>" + shape + "</g><g><desc>Layer 2</desc></g>", R"("inside")", 0},
    };
    for (const Case& c : cases) {
        // Created here and passed in, because the remarks stay in the reader and are not part of
        // the returned result.
        SVGReaderV5 reader;
        auto res = read_text(doc_of(c.body), &reader);
        ASSERT_GE(res.entities.size(), 1u) << c.what;
        EXPECT_EQ(res.entities[0].cut_type.dump(), c.cut_type) << c.what;
        EXPECT_EQ(reader.notices.size(), c.notices) << c.what;
        for (const SVGReadNotice& n : reader.notices) EXPECT_FALSE(n.text().empty()) << c.what;
    }
}

TEST(SvgParameters, DrawnElementsWithParametersThatMakeNoRecordAreNoted) {
    SVGReaderV5 reader;
    // The description of the group gives its drawn elements their parameters, and each of the five
    // fails to become a record for its own reason. The positions in the remarks are final
    // millimetres after the flip: the text at y 20 is reported at 50 − 20 = 30, and the rectangle
    // from 1 to 4 at 46 to 49.
    auto res = read_text(doc_of(R"(<g><desc>{"cutType":"pocket"}</desc>)"
                                R"(<text id="t" x="10" y="20">A<tspan>B</tspan></text>)"
                                R"(<path d="M5 5"/><rect x="1" y="1" width="0" height="3"/>)"
                                R"(<circle cx="3" cy="3" r="2" visibility="hidden"/>)"
                                R"(<image x="1" y="1" width="2" height="2"/></g>)"
                                R"(<text x="1" y="1">no parameters</text><path d="M7 7"/>)"),
                         &reader);
    EXPECT_TRUE(res.entities.empty());
    // One remark per drawn element that carries parameters; the text's span
    // belongs to it; the elements without parameters are not named.
    std::vector<std::string> texts;
    // Collected in order and compared as a list, so the sequence of the remarks is checked along
    // with their wording.
    for (const SVGReadNotice& n : reader.notices) texts.push_back(n.text());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "<text> \"t\" (at x 10.0, y 30.0 mm) is left out: text is no shape to cut; convert the text to "
                         "paths in the drawing",
                         "<path> (at x 5.0, y 45.0 mm) is left out: it has no length or area to cut (a single point, a "
                         "zero size, a zero scale or too small)",
                         "<rect> (x 1.0 to 1.0, y 46.0 to 49.0 mm) is left out: it has no length or area to cut (a "
                         "single point, a zero size, a zero scale or too small)",
                         "<circle> (x 1.0 to 5.0, y 45.0 to 49.0 mm) is left out: it is hidden (visibility: hidden), so "
                         "it is not drawn",
                         "<image> (x 1.0 to 3.0, y 47.0 to 49.0 mm) is left out: it names no image file that can be read",
                     }));
    // The next read starts afresh.
    read_text(doc_of(R"(<rect width="3" height="3"/>)"), &reader);
    EXPECT_TRUE(reader.notices.empty());
}

// ---------------------------------------------------------------- files

TEST(SvgReaderFiles, ReadsAFileAndResolvesImagesBesideIt) {
    SVGReaderV5 r;
    CaptureStdout out;
    // The result is a reference to the list inside the reader, so it is valid only while the
    // reader lives and until its next read.
    auto& es = r.read(DATA + "/two_shapes.svg");
    ASSERT_EQ(es.size(), 3u) << dump_entities(es);
    // The base folder is taken from the path of the file, which is what lets a picture beside the
    // drawing be found.
    EXPECT_EQ(r.base_dir, DATA);
    EXPECT_EQ(*es[2].image_path, DATA + "/photo.png");
    // The group's description follows the path's record in the walk, but it
    // belongs to the group: it gives the rectangle its parameters and leaves
    // the path as drawn, which the read names.
    EXPECT_EQ(es[0].cut_type.dump(), R"("pocket")");
    EXPECT_EQ(es[0].target_depth, -3.0);
    // The description has neither zIndex nor cutOrder, so the order stays 0; a wrongly merged
    // group description would have changed it to 1.
    EXPECT_EQ(es[0].cut_order, 0);
    EXPECT_EQ(es[0].attributes.dump(), R"({"cutType":"pocket","targetDepth":-3})");
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].text(),
              "the <desc> of <g> is not merged into <path> (x 10.0 to 40.0, y 30.0 to 50.0 mm) before it: a "
              "description applies to its own element, or to the shape it follows under the same parent, not to "
              "another parent's element");
    EXPECT_EQ(es[1].cut_type.dump(), R"("outside")");
    EXPECT_EQ(es[1].z_index, 1);
    EXPECT_TRUE(es[2].is_image);
    EXPECT_TRUE(es[2].cut_type.is_null());
    // bounds over everything, after the flip
    EXPECT_NEAR(r.bounds[0], 10, 1e-9);
    // The minima of X and Y come first in the array, then the maxima.
    EXPECT_NEAR(r.bounds[1], 10, 1e-9);
    EXPECT_NEAR(r.bounds[2], 80, 1e-9);
    EXPECT_NEAR(r.bounds[3], 50, 1e-9);
    EXPECT_EQ(out.text(),
              "[SVGReaderV5] Reading with flatness=0.005\n"
              "[SVGReaderV5] Found offset header: (0.0, 0.0)\n"
              "[SVGReaderV5] Size: 100.00 x 60.00 mm\n");
}

TEST(SvgReaderFiles, MissingFileAfterTheFirstLine) {
    SVGReaderV5 r;
    CaptureStdout out;
    try {
        r.read(DATA + "/no_such_file.svg");
        ADD_FAILURE() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + DATA + "/no_such_file.svg'");
    }
    // The progress line is printed before the file is opened, so it appears even when the read
    // then fails.
    EXPECT_EQ(out.text(), "[SVGReaderV5] Reading with flatness=0.005\n");
    // A folder exists but cannot be read as a file, which has to be an error and not an empty
    // drawing.
    EXPECT_THROW(r.read(DATA), OSError);
}

TEST(SvgReaderFiles, OneReaderServesSeveralFiles) {
    SVGReaderV5 r;
    CaptureStdout out;
    // This result is copied, while the next one is a reference into the reader. That is why its
    // size can be checked again after the second read.
    auto first = r.read_buffer(doc_of(R"(<rect width="10" height="10"/>)"), "/");
    EXPECT_EQ(first.size(), 1u);
    // A file without a size keeps the previous size, and the flip uses it.
    auto& second = r.read_buffer(doc_of(R"(<rect width="10" height="10"/><rect x="20" width="10" height="10"/>)", ""), "/");
    EXPECT_EQ(second.size(), 2u);
    // The size is carried over from the file before. With a fresh reader the second drawing would
    // be flipped about its own largest Y and end at 10 px = 2.65 mm instead of 50, so the order of
    // reads matters for files that give no size.
    EXPECT_EQ(r.svg_height_mm, 50.0);
    EXPECT_NEAR(second[0].geometry.bounds().maxy, 50.0, 1e-9);
    EXPECT_EQ(first.size(), 1u);  // earlier results stay valid
    // A read without entities resets the bounds.
    r.read_buffer(doc_of(""), "/");
    EXPECT_EQ(r.bounds, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(SvgReaderFiles, ManyElementsReadAsEachOnItsOwn) {
    // A drawing of many elements is converted on several cores; every record
    // must be the one that reading its element alone gives, in drawing order,
    // with the later descriptions merged where they stand.
    std::vector<std::string> snippets;
    // The snippets lie on a grid of 15 columns and 10 rows, 6 mm and 4 mm apart, and cycle through
    // eight kinds. Two of the kinds, 38 snippets in all, give no record, so gaps in the results
    // must not shift the records that follow.
    for (int k = 0; k < 150; ++k) {
        const double x = 5 + (k % 15) * 6.0, y = 5 + (k / 15) * 4.0;
        auto at = [&](double dx, double dy) { return std::to_string(x + dx) + " " + std::to_string(y + dy); };
        // Depths run from 1 to 7 while the kinds repeat every 8, so neighbouring shapes and shapes
        // of one kind differ. A record paired with the wrong description would be noticed.
        const std::string desc = "<desc>{\"cutType\": \"pocket\", \"targetDepth\": " + std::to_string(k % 7 + 1) + "}</desc>";
        switch (k % 8) {
            case 0:  // a letter O: ring and counter in one path
                snippets.push_back("<path d=\"M" + at(0, 0) + " L" + at(4, 0) + " L" + at(4, 3) + " L" + at(0, 3) + " Z M" +
                                   at(1, 1) + " L" + at(3, 1) + " L" + at(3, 2) + " L" + at(1, 2) + " Z\">" + desc + "</path>");
                break;
            case 1:
                snippets.push_back("<circle cx=\"" + std::to_string(x + 2) + "\" cy=\"" + std::to_string(y + 1.5) +
                                   "\" r=\"1.4\"/>");
                break;
            // The group keeps path and description under one parent, so the merge works the same
            // when the snippet stands alone and when others surround it.
            case 2:  // an open line, then a description that merges into it
                snippets.push_back("<g><path d=\"M" + at(0, 0) + " L" + at(4, 2) + " L" + at(1, 3) + "\"/>" +
                                   "<desc>{\"cutType\": \"on path\", \"zIndex\": " + std::to_string(k) + "}</desc></g>");
                break;
            case 3:  // curves, and crossing subpaths that are merged
                snippets.push_back("<path d=\"M" + at(0, 0) + " C" + at(2, -1) + " " + at(4, 1) + " " + at(4, 3) + " Q" +
                                   at(2, 4) + " " + at(0, 3) + " Z M" + at(1, 0.5) + " L" + at(5, 0.5) + " L" + at(5, 2) +
                                   " L" + at(1, 2) + " Z\">" + desc + "</path>");
                break;
            case 4:
                snippets.push_back("<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                                   "\" width=\"3\" height=\"2\" visibility=\"hidden\"/>");
                break;
            // Two legs of 0.01 enclose 0.00005, far below the smallest area that is kept.
            case 5:  // too small to keep
                snippets.push_back("<path d=\"M" + at(0, 0) + " L" + at(0.01, 0) + " L" + at(0, 0.01) + " Z\"/>");
                break;
            case 6:  // a bow tie, repaired
                snippets.push_back("<path d=\"M" + at(0, 0) + " L" + at(4, 3) + " L" + at(4, 0) + " L" + at(0, 3) +
                                   " Z\">" + desc + "</path>");
                break;
            // The rotation is about the origin and not the centre of the ellipse, so it also moves
            // the shape. Transform and description both come from the group.
            default:
                snippets.push_back("<g transform=\"rotate(10)\"><ellipse cx=\"" + std::to_string(x + 2) + "\" cy=\"" +
                                   std::to_string(y + 1) + "\" rx=\"2\" ry=\"1\"/>" + desc + "</g>");
                break;
        }
    }
    // Both settings are run, since keeping centre lines adds a second conversion for each path.
    for (const bool centrelines : {false, true}) {
        std::string all;
        std::vector<SVGEntityV5> alone;
        for (const std::string& snippet : snippets) {
            all += snippet;
            // A new reader for each snippet, so nothing from an earlier one can reach the next.
            // The page is the same as for the whole drawing, which makes the flip the same too.
            SVGReaderV5 one(FLATNESS, centrelines);
            // The temporary result lives until the loop ends, because the range is a member of it
            // and binding the member extends its lifetime.
            for (const SVGEntityV5& e : read_text(doc_of(snippet), &one).entities) alone.push_back(e);
        }
        SVGReaderV5 whole(FLATNESS, centrelines);
        const ReadResult res = read_text(doc_of(all), &whole);
        // The dumps are compared as text, which covers order, fields and coordinates in one check.
        EXPECT_EQ(dump_entities(res.entities), dump_entities(alone)) << "centre lines " << centrelines;
        // Converting on several cores must not add, repeat or reorder any printed line.
        EXPECT_EQ(res.printed,
                  "[SVGReaderV5] Reading with flatness=0.005\n[SVGReaderV5] Size: 100.00 x 50.00 mm\n");
    }
}

TEST(SvgReaderFiles, FeatureDrawingReadsWhole) {
    SVGReaderV5 r(FLATNESS, true);
    CaptureStdout out;
    auto& es = r.read(DATA + "/features.svg");
    // The checks below use fixed positions, so the test stops here if the number of records is
    // different.
    ASSERT_EQ(es.size(), 9u) << dump_entities(es);
    EXPECT_EQ(out.text(),
              "[SVGReaderV5] Reading with flatness=0.005\n"
              "[SVGReaderV5] Found offset header: (12.5, -4.0)\n"
              "[SVGReaderV5] Size: 120.00 x 80.00 mm\n"
              "[SVGReaderV5] Applying Offset: Raw(12.5, -4.0) -> MM(3.31, -0.52)\n");
    // The group's elements carry its description; the use instances and the image
    // fall back to the root's.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(es[i].cut_type, "outside") << i;
        EXPECT_EQ(es[i].target_depth, -2.5) << i;
        EXPECT_EQ(es[i].attributes["tabs"]["count"], 4) << i;
    }
    for (int i = 6; i < 9; ++i) EXPECT_EQ(es[i].cut_type, "pocket") << i;
    // Rectangle with a square hole, rotated: 30 × 20 − 5 × 5.
    EXPECT_EQ(es[0].geometry.num_interiors(), 1);
    EXPECT_NEAR(es[0].geometry.area(), 575.0, 1e-9);
    // Curves: cubic, smooth cubic, quadratic, smooth quadratic and two arcs.
    EXPECT_GT(es[1].geometry.num_points(), 100);
    // Rounded rectangle: 200 − (4 − π) · 3², a little less for the chords.
    EXPECT_LT(es[2].geometry.area(), 200 - (4 - std::numbers::pi) * 9);
    // The exact area is 200 − 0.8584 · 9 = 192.27. Chords cut a little off each rounded corner, so
    // the result must be below that, but by less than 0.1.
    EXPECT_GT(es[2].geometry.area(), 200 - (4 - std::numbers::pi) * 9 - 0.1);
    // The line stays a line, and so does the open polyline of four points.
    EXPECT_EQ(es[4].geometry.type(), GeometryType::LineString);
    EXPECT_EQ(es[5].geometry.type(), GeometryType::LineString);
    // Four points and not five: an open polyline must not be closed on its way through the
    // geometry conversion.
    EXPECT_EQ(es[5].geometry.coords().size(), 4u);
    EXPECT_EQ(es[5].centerline_geometry.coords().size(), 4u);
    // The triangle drawn by a use: 10 × 8 / 2.
    EXPECT_NEAR(es[6].geometry.area(), 40.0, 1e-9);
    // The symbol's circle of radius 4 in a 10-unit viewBox shown at 20: radius 8.
    EXPECT_LT(es[7].geometry.area(), std::numbers::pi * 64);
    // Radius 8 comes from 4 · 20 / 10. The exact circle has 201.06, and the chords may cost at
    // most a thousandth of it, about 0.2.
    EXPECT_GT(es[7].geometry.area(), std::numbers::pi * 64 * 0.999);
    // The embedded image, merged with the last description.
    EXPECT_TRUE(es[8].is_image);
    // The order of the last description reached this record although its cut type came from the
    // root, so a merge adds to the parameters and does not replace them.
    EXPECT_EQ(es[8].z_index, 9);
    EXPECT_NEAR(es[8].geometry.area(), 12.0, 1e-9);
    // The left edge is drawn at 2 mm and the header takes 12.5 px = 3.31 mm off it. A negative
    // result is fine, since nothing is clipped at the page.
    EXPECT_NEAR(es[8].geometry.bounds().minx, 2 - 12.5 * MM, 1e-9);
    fs::remove(*es[8].image_path);
}

TEST(SvgReaderHostile, LongRunsInTheHeaderAndSizesDoNotExhaustTheStack) {
    // Long enough that matching which recurses once per character would run out of stack. The same
    // run of digits is used for the first line and for a size.
    const std::string digits(2'000'000, '7');
    // A first line of two million digits and a comma: not a header, skipped as garbage.
    auto res = read_text(digits + ",\n" + doc_of(R"(<rect width="10" height="10"/>)"));
    // Two million digits, the comma and the newline.
    EXPECT_NE(res.printed.find("[SVGReaderV5] Skipped garbage bytes: 2000002\n"), std::string::npos);
    // A valid header of long numbers.
    auto hdr = read_text("1" + std::string(300, '0') + ",0\n" + doc_of(""));
    EXPECT_NE(hdr.printed.find("Found offset header: (1e+300, 0.0)"), std::string::npos);
    // Sizes made of long digit runs and long separator runs.
    SVGReaderV5 r;
    // The letter after the digits is no known unit, so the width is read as pixels, and two
    // million digits overflow to infinity without an error. The height is absent and comes from
    // the viewBox, whose four numbers must still be found across a million blanks: 7 × 25.4 / 96.
    r._parse_svg_metadata("<svg width=\"" + digits + "x\" viewBox=\"0" + std::string(1'000'000, ' ') + "0 5 7\"/>");
    EXPECT_TRUE(std::isinf(r.svg_width_mm));
    EXPECT_DOUBLE_EQ(r.svg_height_mm, 7 * MM);
}

TEST(SvgReaderHostile, DeeplyNestedDescriptionsAreHarmless) {
    // Makes n arrays inside one another, which is valid JSON at any depth, so a refusal can only
    // be due to the nesting.
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    // Too deep: passed over like text that is not JSON; the group's object is found.
    auto res = read_text(doc_of("<g><desc>{\"g\": 1}</desc><path d=\"M0 0 H9 V9 H0 Z\"><desc>{\"a\": " +
                                nested(200'000) + "}</desc></path></g><desc>{\"b\": " + nested(5'000) + "}</desc>"));
    ASSERT_EQ(res.entities.size(), 1u);
    // The path's own description is passed over at 200,000 levels and the search goes on to the
    // group. The last description, 5,000 levels deep, leaves no trace either.
    EXPECT_EQ(res.entities[0].attributes.dump(), R"({"g":1})");
    // Nesting that the parser accepts is kept whole.
    auto ok = read_text(doc_of("<path d=\"M0 0 H9 V9 H0 Z\"><desc>{\"a\": " + nested(800) + "}</desc></path>"));
    ASSERT_EQ(ok.entities.size(), 1u);
    EXPECT_TRUE(ok.entities[0].attributes["a"].is_array());
    // Brackets inside strings do not count.
    auto str = read_text(doc_of("<path d=\"M0 0 H9 V9 H0 Z\"><desc>{\"a\": \"" + std::string(5000, '[') +
                                "\\\"\"}</desc></path>"));
    ASSERT_EQ(str.entities.size(), 1u);
    // The 5,000 brackets and one escaped quote, which counts as a character of the text and must
    // not be taken for its end by whatever measures the depth.
    EXPECT_EQ(str.entities[0].attributes["a"].get<std::string>().size(), 5001u);
}

TEST(SvgReaderHostile, DrawingPointBudgetRefusesTheRead) {
    // Circles of radius 10 mm: 4 × 25 + 1 points each. Drawings of many
    // elements are converted on several cores; the budget holds the same.
    for (const int circles : {2, 40, 300}) {
        std::string body;
        for (int k = 0; k < circles; ++k)
            body += "<circle cx=\"" + std::to_string(20 + 30 * (k % 20)) + "\" cy=\"" + std::to_string(20 + 30 * (k / 20)) +
                    "\" r=\"10\"/>";
        const std::string doc = doc_of(body);
        SVGReaderV5 r;
        // One point less than the drawing needs. For two circles that is 201 against 202, so the
        // refusal must come exactly when the sum passes the budget and not when a single shape
        // does.
        r.max_drawing_points = static_cast<std::size_t>(101 * circles - 1);
        try {
            read_text(doc, &r);
            ADD_FAILURE() << "no error with " << circles << " circles";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "SVG drawing flattens to more than " + std::to_string(101 * circles - 1) + " points");
        }
        // With exactly enough the same reader succeeds, so the budget is inclusive, and the count
        // of the refused read is not carried into the next one.
        r.max_drawing_points = static_cast<std::size_t>(101 * circles);
        EXPECT_EQ(read_text(doc, &r).entities.size(), static_cast<std::size_t>(circles));
    }
}

TEST(SvgReaderHostile, HugeArcsStayBounded) {
    // Radii of a thousand kilometres: each quarter is capped at 65536 samples.
    auto res = read_text(doc_of(R"(<circle cx="0" cy="0" r="1e9"/>)"));
    ASSERT_EQ(res.entities.size(), 1u);
    // Four capped quarters and the closing point give 262,145 points. Without the cap the number
    // would grow with the radius.
    EXPECT_EQ(res.entities[0].geometry.num_points(), 4 * 65536 + 1);
}

TEST(SvgReaderHostile, FuzzFindingsReadWithoutCrashing) {
    // Inputs the fuzz target over the reader has flagged; each must read into
    // records or fail with one of the system's own errors.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(DATA + "/fuzz")) {
        ++files;
        const std::string bytes = read_file(entry.path());
        // Centre lines are switched on so that each input passes through both conversions.
        SVGReaderV5 r(FLATNESS, true);
        CaptureStdout out;
        try {
            // The base folder does not exist, so relative image names in the inputs lead to no
            // real file. A record without geometry would break the code that uses the result,
            // hence the check on each.
            for (const auto& e : r.read_buffer(bytes, "/nonexistent")) EXPECT_FALSE(e.geometry.is_null());
        } catch (const Error&) {
        }
    }
    // Without this an empty folder would pass the test with nothing read.
    EXPECT_GE(files, 1u);
}

TEST(SvgReaderFiles, EditorExportWithForeignNamespacesAndLayers) {
    SVGReaderV5 r;
    CaptureStdout out;
    auto& es = r.read(DATA + "/editor_export.svg");
    ASSERT_EQ(es.size(), 2u) << dump_entities(es);
    // No line about skipped bytes or a header: what stands before the drawing in this file is
    // either markup or white space.
    EXPECT_EQ(out.text(),
              "[SVGReaderV5] Reading with flatness=0.005\n"
              "[SVGReaderV5] Size: 210.00 x 297.00 mm\n");
    // The layer's matrix moves everything by (10, 20) mm; Y is flipped about 297.
    EXPECT_EQ(es[0].cut_type, "pocket");
    EXPECT_EQ(es[0].target_depth, -2.0);
    Bounds a = es[0].geometry.bounds();
    EXPECT_NEAR(a.minx, 10, 1e-9);
    EXPECT_NEAR(a.maxx, 50, 1e-9);
    // The shape covers y 20 to 50 after the layer's matrix, so the flip turns its lower drawn edge
    // at 50 into the minimum, 297 − 50 = 247.
    EXPECT_NEAR(a.miny, 297 - 50, 1e-9);
    EXPECT_NEAR(a.maxy, 297 - 20, 1e-9);
    EXPECT_EQ(es[1].cut_type, "outside");
    EXPECT_EQ(es[1].attributes["tabs"]["count"], 4);
    EXPECT_EQ(es[1].geometry.num_interiors(), 1);
    // A rectangle of 40 × 30 with an opening of 20 × 10, 1200 − 200 = 1000. The outlines are
    // straight, so no allowance for chords is needed.
    EXPECT_NEAR(es[1].geometry.area(), 40 * 30 - 20 * 10, 1e-9);
}
