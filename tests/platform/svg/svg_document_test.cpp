/*
 * Feeds SVG text to the parser and checks the geometry and attributes that come out. The first
 * tests take path data, transform lists and lengths on their own; the later ones parse whole
 * documents, where styles, nested transforms, viewports and references act together. Document
 * tests mostly go through doc(), which wraps a fragment in an svg root, then pick elements from
 * the flat list with first_of() or all_of(). Those return raw pointers into the document, so the
 * document must stay alive while they are used.
 */
#include "platform/svg/svg_document.h"

#include "utils/errors.h"
#include "../../support/expect_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace ormavex;
using namespace ormavex::svg;

namespace {

constexpr double PI = std::numbers::pi;

// Joins the segment names with single spaces, so a whole path shape compares as one string; a path
// with no segments gives an empty string.
std::string kinds(const Path& p) {
    std::string out;
    for (const auto& s : p.segments) {
        if (!out.empty()) out += ' ';
        out += s.kind_name();
    }
    return out;
}

// Declares the xlink prefix as well, so that fragments may use xlink:href; root_attrs lands inside
// the opening tag, after the namespaces.
SvgDocument doc(const std::string& body, const std::string& root_attrs = "") {
    return SvgDocument::parse("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                              "xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
                              root_attrs + ">" + body + "</svg>");
}

// Searches in document order and returns null when nothing matches, so a caller that cannot be
// sure of a match must check before dereferencing.
const Element* first_of(const SvgDocument& d, ElementKind kind) {
    for (const auto& e : d.elements())
        if (e->kind == kind) return e.get();
    return nullptr;
}

// Keeps document order, which lets tests address the results by their position in the markup.
std::vector<const Element*> all_of(const SvgDocument& d, ElementKind kind) {
    std::vector<const Element*> out;
    for (const auto& e : d.elements())
        if (e->kind == kind) out.push_back(e.get());
    return out;
}

}  // namespace

// ---------------------------------------------------------------- path data

TEST(SvgPathData, CommandsAbsoluteRelativeAndImplicitRepeats) {
    struct Case {
        const char* d;
        const char* kinds;
        double end_x, end_y;
    };
    // In the H and V row the points run (5,0), (5,7), (3,7), (3,6), mixing absolute and relative
    // steps. In the exponent row the path starts at (10, 0.2) and the relative line adds (1, -1),
    // giving (11, -0.8).
    const Case cases[] = {
        {"M0 0 L10 0 L10 10 Z", "Move Line Line Close", 0, 0},
        {"M0,0 10,0 10,10", "Move Line Line", 10, 10},           // repeated moveto pairs are linetos
        {"m1 1 2 0 0 2", "Move Line Line", 3, 3},                // relative repeats stay relative
        {"M0 0H5V7h-2v-1", "Move Line Line Line Line", 3, 6},
        {"M0,0L10-5.5.5.5", "Move Line Line", 0.5, 0.5},        // compact numbers: 10 -5.5 .5 .5
        {"M1e1 2E-1l1e+0-1", "Move Line", 11, -0.8},             // exponents
        {"M0 0 C1 1 2 1 3 0 S5 -1 6 0", "Move CubicBezier CubicBezier", 6, 0},
        {"M0 0 Q1 1 2 0 T4 0", "Move QuadraticBezier QuadraticBezier", 4, 0},
        {"M0 0 L5 5 X 9 9", "Move Line", 5, 5},                  // unknown command ends the data
        {"L5 5 M0 0", "", 0, 0},                                  // data must begin with a moveto
        {"M0 0 L5", "Move", 0, 0},                                // incomplete segment dropped
    };
    for (const auto& c : cases) {
        Path p = Path::parse(c.d);
        EXPECT_EQ(kinds(p), c.kinds) << c.d;
        // Rows that yield no segments or only a Move skip the end check, so their zeros are
        // placeholders; the emptiness test must come first because back() on an empty list is
        // undefined.
        if (!p.segments.empty() && p.segments.back().kind != SegmentKind::Move) {
            EXPECT_NEAR(p.segments.back().end.x, c.end_x, 1e-12) << c.d;
            EXPECT_NEAR(p.segments.back().end.y, c.end_y, 1e-12) << c.d;
        }
    }
}

TEST(SvgPathData, CompactNumbersSplitAtSecondDecimalPoint) {
    // A second decimal point or a minus sign starts a new number, so the text holds .5, .5 and
    // then -.5, -.5.
    Path p = Path::parse("M.5.5L-.5-.5");
    ASSERT_EQ(p.segments.size(), 2u);
    expect_point(p.segments[0].end, 0.5, 0.5);
    expect_point(p.segments[1].end, -0.5, -0.5);
}

TEST(SvgPathData, SmoothCurvesReflectThePreviousControlPoint) {
    Path p = Path::parse("M0 0 C1 2 3 2 4 0 S7 -2 8 0");
    ASSERT_EQ(p.segments.size(), 3u);
    expect_point(p.segments[2].control1, 5, -2);  // reflection of (3, 2) about (4, 0)
    expect_point(p.segments[2].control2, 7, -2);

    // Without a preceding cubic the first control point is the current point.
    Path q = Path::parse("M0 0 L4 0 S7 -2 8 0");
    expect_point(q.segments[2].control1, 4, 0);

    // T reflects the previous quadratic control point in the same way: (2, 2) about (4, 0) gives
    // (6, -2).
    Path t = Path::parse("M0 0 Q2 2 4 0 T8 0");
    expect_point(t.segments[2].control, 6, -2);
    // After a straight line there is nothing to reflect, so the control point falls back to the
    // current point.
    Path t2 = Path::parse("M0 0 L4 0 T8 0");
    expect_point(t2.segments[2].control, 4, 0);
}

TEST(SvgPathData, ArcFlagsNeedNoSeparators) {
    // rx ry rotation large sweep x y, the two flags written together with the x.
    Path p = Path::parse("M0 0a5 5 0 1010 0");
    // Each flag is a single digit, so 1010 splits into large 1, sweep 0 and x 10. Read as one
    // ordinary number it would leave the arc short of arguments.
    ASSERT_EQ(kinds(p), "Move Arc");
    const Segment& a = p.segments[1];
    expect_point(a.end, 10, 0);
    EXPECT_NEAR(a.rx, 5, 1e-12);
    // The chord of 10 equals the diameter, so either choice is a half turn; the sign depends on
    // the sweep flag and is left out here.
    EXPECT_NEAR(std::fabs(a.delta), PI, 1e-12);
    expect_point(a.centre, 5, 0);
    // sweep 0: counter-clockwise in the y-down drawing, so the arc passes y = +5? It
    // passes through (5, 5) or (5, -5) depending on the sweep flag.
    Point mid = a.arc_point(0.5);
    EXPECT_NEAR(std::fabs(mid.y), 5, 1e-9);
    // Here 1110 reads as large 1, sweep 1, x 10. Flipping only the sweep must mirror the midpoint
    // across the chord.
    Path q = Path::parse("M0 0a5 5 0 1110 0");
    EXPECT_NEAR(q.segments[1].arc_point(0.5).y, -mid.y, 1e-9);
}

TEST(SvgPathData, ArcEndpointToCentreConversion) {
    struct Case {
        const char* d;
        double cx, cy, rx, ry, delta;
    };
    const Case cases[] = {
        // Quarter circle from (10,0) to (0,10) about the origin, positive sweep.
        {"M10 0 A10 10 0 0 1 0 10", 0, 0, 10, 10, PI / 2},
        // The large arc the other way round the same circle.
        {"M10 0 A10 10 0 1 0 0 10", 0, 0, 10, 10, -3 * PI / 2},
        // Radii too small for the chord are scaled up: half circle of radius 5.
        {"M0 0 A1 1 0 0 1 10 0", 5, 0, 5, 5, PI},
        // Negative radii count by their magnitude.
        {"M10 0 A-10 -10 0 0 1 0 10", 0, 0, 10, 10, PI / 2},
    };
    for (const auto& c : cases) {
        Path p = Path::parse(c.d);
        ASSERT_EQ(kinds(p), "Move Arc") << c.d;
        const Segment& a = p.segments[1];
        // The centre is recovered from the end points. In the third row the chord of 10 needs a
        // radius of at least 5, so radii of 1 grow to 5 and the centre sits halfway, at (5, 0).
        expect_point(a.centre, c.cx, c.cy, 1e-9);
        EXPECT_NEAR(a.rx, c.rx, 1e-9) << c.d;
        EXPECT_NEAR(a.ry, c.ry, 1e-9) << c.d;
        EXPECT_NEAR(a.delta, c.delta, 1e-9) << c.d;
        // Evaluating at both ends ties the centre form back to the given points and would expose a
        // wrong start angle, which radii, centre and delta cannot show.
        expect_point(a.arc_point(0.0), a.start.x, a.start.y, 1e-9);
        expect_point(a.arc_point(1.0), a.end.x, a.end.y, 1e-9);
    }
}

TEST(SvgPathData, DegenerateArcs) {
    EXPECT_EQ(kinds(Path::parse("M0 0 A0 5 0 0 1 10 0")), "Move Line");  // a zero radius draws a line
    EXPECT_EQ(kinds(Path::parse("M3 3 A5 5 0 0 1 3 3")), "Move");        // equal ends draw nothing
}

TEST(SvgPathData, ArcLengthAndEvaluation) {
    Path p = Path::parse("M10 0 A10 10 0 0 1 0 10");
    const Segment& a = p.segments[1];
    EXPECT_NEAR(a.length(), 10 * PI / 2, 1e-12);
    auto pts = a.npoint({0.0, 0.5, 1.0});
    ASSERT_EQ(pts.size(), 3u);
    expect_point(pts[0], 10, 0);
    expect_point(pts[1], 10 * std::cos(PI / 4), 10 * std::sin(PI / 4));
    // Compared exactly: working the point out from the angle could leave x a tiny amount away from
    // 0, and joined segments would then no longer meet precisely.
    EXPECT_EQ(pts[2], (Point{0, 10}));  // the end point itself

    // Ellipse quarter 20 × 10: Ramanujan's perimeter / 4.
    Path e = Path::parse("M20 0 A20 10 0 0 1 0 10");
    // For semi-axes 20 and 10, h is 100 / 900 = 1/9, which gives a perimeter of about 96.88 and a
    // quarter of about 24.22. The formula is itself an approximation, hence the wider tolerance.
    double h = std::pow(20.0 - 10.0, 2) / std::pow(20.0 + 10.0, 2);
    double perimeter = PI * 30 * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
    EXPECT_NEAR(e.segments[1].length(), perimeter / 4, 1e-6);
}

TEST(SvgPathData, CloseThenDrawReopensAtTheSubpathStart) {
    Path p = Path::parse("M1 1 L5 1 L5 5 Z L9 9");
    EXPECT_EQ(kinds(p), "Move Line Line Close Move Line");
    // The Move at index 4 does not appear in the text; it is inserted at (1, 1), the start of the
    // closed subpath.
    expect_point(p.segments[4].end, 1, 1);
    auto subs = p.subpath_views();
    // The inserted Move lets the second view begin with a Move like the first: four segments up to
    // Close, then two.
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].size(), 4u);
    EXPECT_EQ(subs[1].size(), 2u);
}

// ---------------------------------------------------------------- transforms

TEST(SvgTransform, TransformListGrammar) {
    struct Case {
        const char* text;
        Point in, out;
    };
    // Rotation about a point shifts, turns and shifts back: (10, 5) becomes (5, 0), then (0, 5),
    // then (5, 10). In the combined list, (1, 1) is scaled to (2, 2) before it moves to (12, 2).
    // One bad entry discards the whole list, including the valid translate before it.
    const Case cases[] = {
        {"translate(10,20)", {1, 1}, {11, 21}},
        {"translate(10)", {1, 1}, {11, 1}},
        {"scale(2)", {1, 3}, {2, 6}},
        {"scale(2 -1)", {1, 3}, {2, -3}},
        {"rotate(90)", {1, 0}, {0, 1}},
        {"rotate(90 5 5)", {10, 5}, {5, 10}},
        {"matrix(1 0 0 1 3 4)", {1, 1}, {4, 5}},
        {"skewX(45)", {0, 2}, {2, 2}},
        {"skewY(45)", {2, 0}, {2, 2}},
        {"translate(10,0) scale(2)", {1, 1}, {12, 2}},  // rightmost applies first
        {" translate( 10 , 0 ) , scale( 2 ) ", {1, 1}, {12, 2}},
        {"translate(10,0) bogus(1)", {1, 1}, {1, 1}},    // malformed list: no transform
        {"scale(1,2,3)", {1, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        Point p = Matrix::parse(c.text).apply(c.in);
        EXPECT_NEAR(p.x, c.out.x, 1e-12) << c.text;
        EXPECT_NEAR(p.y, c.out.y, 1e-12) << c.text;
    }
}

TEST(SvgTransform, ArcsStayArcsUnderTransforms) {
    // The same quarter circle is used for both cases, so its length and midpoint can be predicted
    // from radius 10 and 90 degrees.
    Path p = Path::parse("M10 0 A10 10 0 0 1 0 10");
    // Uniform scale with rotation: still a circle of radius 20.
    Path q = p.transformed(Matrix::parse("rotate(30) scale(2)"));
    EXPECT_NEAR(q.segments[1].rx, 20, 1e-9);
    EXPECT_NEAR(q.segments[1].ry, 20, 1e-9);
    EXPECT_NEAR(q.segments[1].length(), 20 * PI / 2, 1e-9);
    // Non-uniform scale: an ellipse with semi-axes 30 and 10.
    Path r = p.transformed(Matrix::scale(3, 1));
    // Taking max and min leaves open whether rx or ry ends up holding the longer axis.
    EXPECT_NEAR(std::max(r.segments[1].rx, r.segments[1].ry), 30, 1e-9);
    EXPECT_NEAR(std::min(r.segments[1].rx, r.segments[1].ry), 10, 1e-9);
    // Halfway along, the original arc is at 45 degrees, and stretching x by 3 gives about (21.21,
    // 7.07). The transformed arc must keep the same parameter, not merely the same outline.
    Point mid = r.segments[1].arc_point(0.5);
    EXPECT_NEAR(mid.x, 30 * std::cos(PI / 4), 1e-9);
    EXPECT_NEAR(mid.y, 10 * std::sin(PI / 4), 1e-9);
    // An exact match, so the end point must not pick up rounding from the arc conversion.
    EXPECT_EQ(r.segments[1].end, (Point{0, 10}));
}

// ---------------------------------------------------------------- lengths

TEST(SvgLength, UnitsAt96PixelsPerInch) {
    struct Case {
        const char* text;
        double px;
    };
    // Percentages refer to the second argument, so 50% of 100 is 50. The 2em and 2ex rows fix an
    // em at 16 pixels and an ex at half of that, and the 1IN row shows that unit names ignore
    // case.
    const Case cases[] = {
        {"10", 10},        {"10px", 10},        {"1in", 96},     {"25.4mm", 96}, {"2.54cm", 96},
        {"72pt", 96},      {"6pc", 96},         {"50%", 50},     {" 3 ", 3},     {"2em", 32},
        {"2ex", 16},       {"1IN", 96},
    };
    for (const auto& c : cases) EXPECT_NEAR(parse_length(c.text, 100.0), c.px, 1e-9) << c.text;
    // The last argument comes back when the text cannot be read; -7 could not result from either
    // text by accident.
    EXPECT_EQ(parse_length("abc", 100.0, 96.0, -7.0), -7.0);
    // An unknown unit rejects the whole value instead of falling back to the bare number 10.
    EXPECT_EQ(parse_length("10furlongs", 100.0, 96.0, -7.0), -7.0);
}

// ---------------------------------------------------------------- documents

TEST(SvgDocumentWalk, DepthFirstDocumentOrderWithDescText) {
    auto d = doc(R"(<g id="a"><desc>{"k": 1}</desc><path d="M0 0 L1 1"/><g><rect width="1" height="1"/></g></g>)"
                 R"(<circle r="1"/>)");
    std::vector<std::string> names;
    for (const auto& e : d.elements()) names.push_back(e->kind_name());
    // The list is flat, with each parent ahead of its children, and a desc takes a place of its
    // own. The indexes used below rely on this order.
    EXPECT_EQ(names, (std::vector<std::string>{"SVG", "Group", "Desc", "Path", "Group", "Rect", "Circle"}));
    const Element* g = d.elements()[1].get();
    ASSERT_TRUE(g->desc.has_value());
    // The text is stored on the parent element and again on the Desc element, so it can be read
    // from either.
    EXPECT_EQ(*g->desc, R"({"k": 1})");
    const Element* desc = d.elements()[2].get();
    EXPECT_EQ(desc->parent, g);
    EXPECT_EQ(*desc->desc, R"({"k": 1})");
    // Index 5 is the rect and index 4 the inner group, so parent names the nearest container and
    // not the outer group.
    EXPECT_EQ(d.elements()[5]->parent, d.elements()[4].get());
    EXPECT_EQ(d.elements()[0]->parent, nullptr);
}

TEST(SvgDocumentWalk, SkipsNonRenderedContainersAndDisplayNone) {
    auto d = doc(R"(<defs><path id="p" d="M0 0 L5 5"/></defs>)"
                 R"(<clipPath><rect width="1" height="1"/></clipPath><mask><rect width="1" height="1"/></mask>)"
                 R"(<symbol id="s"><rect width="1" height="1"/></symbol><marker><path d="M0 0 L1 1"/></marker>)"
                 R"(<pattern><path d="M0 0 L1 1"/></pattern>)"
                 R"(<g style="display:none"><path d="M0 0 L1 1"/></g><path display="none" d="M0 0 L1 1"/>)"
                 R"(<path d="M0 0 L2 2"/>)");
    auto paths = all_of(d, ElementKind::Path);
    // Every skipped container holds a path or rect of its own, so any that leaked through would
    // raise these counts.
    ASSERT_EQ(paths.size(), 1u);
    // The L2 2 data marks the one path outside them, showing that the right element survived.
    EXPECT_EQ(*paths[0]->value("d"), "M0 0 L2 2");
    EXPECT_EQ(all_of(d, ElementKind::Rect).size(), 0u);
}

TEST(SvgDocumentWalk, InheritedVisibilityAndStyleOverAttributes) {
    auto d = doc(R"(<g visibility="hidden"><path d="M0 0 L1 1"/><path visibility="visible" d="M0 0 L2 2"/></g>)"
                 R"(<g style="visibility: hidden"><desc>x</desc></g>)"
                 R"(<path fill="red" style="fill: blue; stroke:green !important" d="M0 0 L3 3"/>)"
                 R"(<g fill="red"><path fill="inherit" d="M0 0 L4 4"/></g>)");
    auto paths = all_of(d, ElementKind::Path);
    // Unlike display none, hidden visibility does not drop an element from the list; a caller has
    // to look at the value itself.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(*paths[0]->value("visibility"), "hidden");
    EXPECT_EQ(*paths[1]->value("visibility"), "visible");
    EXPECT_EQ(*paths[2]->value("fill"), "blue");
    // The !important marker is stripped from the value, and the style declaration is what gives
    // fill its blue over the red attribute.
    EXPECT_EQ(*paths[2]->value("stroke"), "green");
    // Null means that neither the element nor an ancestor sets the property, so test the pointer
    // before dereferencing it.
    EXPECT_EQ(paths[2]->value("visibility"), nullptr);
    // The word inherit is replaced by the value of the parent group.
    EXPECT_EQ(*paths[3]->value("fill"), "red");
    EXPECT_EQ(*first_of(d, ElementKind::Desc)->value("visibility"), "hidden");
}

TEST(SvgDocumentWalk, TransformsComposeThroughGroups) {
    // The ~ delimiter is needed because rotate(90)" contains the two characters that would end a
    // plain raw string.
    auto d = doc(R"~(<g transform="translate(10 20)"><g transform="scale(2)"><path transform="rotate(90)" d="M1 0 L2 0"/></g></g>)~");
    const Element* p = first_of(d, ElementKind::Path);
    Path r = p->reified_path();
    // The innermost transform acts first: (1, 0) rotates to (0, 1), scales to (0, 2) and moves to
    // (10, 22).
    expect_point(r.segments[0].end, 10, 22);
    expect_point(r.segments[1].end, 10, 24);
}

TEST(SvgDocumentWalk, RootViewBoxMapsToPhysicalSize) {
    struct Case {
        const char* attrs;
        Point in, out;
        double width, height;
    };
    // Pixels per millimetre at 96 per inch, about 3.78.
    const double mm = 96 / 25.4;
    // With the 200 by 100 viewBox in a square of 100, meet scales by 0.5 and leaves 50 units of
    // free height: yMid puts 25 above the drawing, yMax all 50. With none, x scales by 0.5 and y
    // by 1. With slice the larger scale, 1, wins, and the extra width of 100 is split, so x = 100
    // lands on 50.
    const Case cases[] = {
        // 100 mm × 50 mm page with a millimetre viewBox: one unit = one millimetre.
        {R"(width="100mm" height="50mm" viewBox="0 0 100 50")", {10, 10}, {10 * mm, 10 * mm}, 100 * mm, 50 * mm},
        // viewBox origin shifts.
        {R"(width="100" height="100" viewBox="50 50 100 100")", {60, 70}, {10, 20}, 100, 100},
        // meet, centred: 200×100 into 100×100 -> scale 0.5, y centred by 25.
        {R"(width="100" height="100" viewBox="0 0 200 100")", {0, 0}, {0, 25}, 100, 100},
        {R"(width="100" height="100" viewBox="0 0 200 100" preserveAspectRatio="xMinYMin meet")", {0, 0}, {0, 0}, 100, 100},
        {R"(width="100" height="100" viewBox="0 0 200 100" preserveAspectRatio="xMaxYMax")", {0, 0}, {0, 50}, 100, 100},
        {R"(width="100" height="100" viewBox="0 0 200 100" preserveAspectRatio="none")", {200, 100}, {100, 100}, 100, 100},
        {R"(width="100" height="100" viewBox="0 0 200 100" preserveAspectRatio="xMidYMid slice")", {100, 50}, {50, 50}, 100, 100},
        // Only a viewBox: the viewport is the viewBox, scale 1.
        {R"(viewBox="0 0 210 297")", {10, 10}, {10, 10}, 210, 297},
        // An invalid viewBox is ignored.
        {R"(width="10" height="10" viewBox="0 0 0 10")", {3, 3}, {3, 3}, 10, 10},
        {R"(width="8.5in" height="72pt")", {1, 1}, {1, 1}, 816, 96},
    };
    for (const auto& c : cases) {
        auto d = doc(R"(<path d="M0 0 L1 1"/>)", c.attrs);
        const Element* p = first_of(d, ElementKind::Path);
        // The path has no transform and no group around it, so its matrix is exactly the mapping
        // from the root viewBox.
        Point out = p->transform.apply(c.in);
        EXPECT_NEAR(out.x, c.out.x, 1e-9) << c.attrs;
        EXPECT_NEAR(out.y, c.out.y, 1e-9) << c.attrs;
        // Sizes come out in pixels whatever unit was written: 8.5in is 816 and 72pt is 96.
        EXPECT_NEAR(d.width(), c.width, 1e-9) << c.attrs;
        EXPECT_NEAR(d.height(), c.height, 1e-9) << c.attrs;
    }
}

TEST(SvgDocumentWalk, PercentLengthsFollowTheViewport) {
    // With no width or height on the root, the viewBox of 200 by 100 is the reference. Horizontal
    // percentages use 200 and vertical ones 100, which puts the rect at (20, 50) with size 100 by
    // 25. The radius uses the diagonal mean, about 158.1, and so comes to about 15.8.
    auto d = doc(R"(<rect x="10%" y="50%" width="50%" height="25%"/><circle cx="0" cy="0" r="10%"/>)",
                 R"(viewBox="0 0 200 100")");
    Path r = first_of(d, ElementKind::Rect)->path;
    expect_point(r.segments[0].end, 20, 50);
    expect_point(r.segments[2].end, 120, 75);
    // r% of sqrt((w² + h²) / 2)
    EXPECT_NEAR(first_of(d, ElementKind::Circle)->path.segments[1].rx, 0.1 * std::sqrt((200.0 * 200 + 100 * 100) / 2),
                1e-9);
}

TEST(SvgShapes, BasicShapesBecomePaths) {
    auto d = doc(R"(<rect x="1" y="2" width="10" height="5"/>)"
                 R"(<rect width="10" height="6" rx="2"/>)"
                 R"(<rect width="10" height="6" ry="20"/>)"
                 R"(<rect width="0" height="6"/>)"
                 R"(<circle cx="5" cy="5" r="2"/><ellipse cx="0" cy="0" rx="4" ry="2"/><ellipse rx="3"/>)"
                 R"(<line x1="1" y1="1" x2="4" y2="5"/>)"
                 R"(<polyline points="0,0 10,0 10,10 5"/><polygon points="0 0,10 0,10 10"/>)");
    auto rects = all_of(d, ElementKind::Rect);
    EXPECT_EQ(kinds(rects[0]->path), "Move Line Line Line Close");
    // Segment 2 ends at the corner opposite the start: (1 + 10, 2 + 5).
    expect_point(rects[0]->path.segments[2].end, 11, 7);
    // Rounded corners add an arc after each side, so segment 2 is the first corner and carries the
    // corner radii.
    EXPECT_EQ(kinds(rects[1]->path), "Move Line Arc Line Arc Line Arc Line Arc Close");
    EXPECT_NEAR(rects[1]->path.segments[2].ry, 2, 1e-12);  // ry defaults to rx
    // ry clamped to half the height, rx taken from it then clamped to half the width.
    EXPECT_NEAR(rects[2]->path.segments[2].ry, 3, 1e-12);
    EXPECT_NEAR(rects[2]->path.segments[2].rx, 5, 1e-12);
    // A rect of zero width stays in the element list but draws nothing, so callers must be ready
    // for an empty path.
    EXPECT_TRUE(rects[3]->path.empty());

    const Element* c = first_of(d, ElementKind::Circle);
    // Circles start at their rightmost point and run through four quarter arcs, here from (7, 5)
    // to (5, 7) first.
    EXPECT_EQ(kinds(c->path), "Move Arc Arc Arc Arc Close");
    expect_point(c->path.segments[0].end, 7, 5);
    expect_point(c->path.segments[1].end, 5, 7);
    double total = 0;
    for (const auto& s : c->path.segments) total += s.length();
    // The last arc already returns to the start, so the Close adds no length and the sum is the
    // full circumference.
    EXPECT_NEAR(total, 2 * PI * 2, 1e-9);

    auto ellipses = all_of(d, ElementKind::Ellipse);
    EXPECT_NEAR(ellipses[0]->path.segments[1].rx, 4, 1e-12);
    EXPECT_NEAR(ellipses[0]->path.segments[1].ry, 2, 1e-12);
    EXPECT_NEAR(ellipses[1]->path.segments[1].ry, 3, 1e-12);  // auto ry

    const Element* l = first_of(d, ElementKind::Line);
    EXPECT_EQ(kinds(l->path), "Move Line");
    EXPECT_NEAR(l->path.segments[1].length(), 5, 1e-12);
    EXPECT_EQ(kinds(first_of(d, ElementKind::Polyline)->path), "Move Line Line");  // odd coordinate dropped
    // Only the polygon gets a Close; the polyline keeps its ends open.
    EXPECT_EQ(kinds(first_of(d, ElementKind::Polygon)->path), "Move Line Line Close");
}

TEST(SvgImages, PlacementHrefAndTransform) {
    auto d = doc(R"~(<g transform="translate(5 0)"><image x="10" y="20" width="100" height="50" href="a.png" xlink:href="b.png"/></g>)~"
                 R"(<image xlink:href="c.png" width="1in" height="2"/>)");
    auto imgs = all_of(d, ElementKind::Image);
    ASSERT_EQ(imgs.size(), 2u);
    EXPECT_EQ(imgs[0]->url, "a.png");  // the plain href is preferred
    // Attributes with a namespace are looked up by the namespace URI in braces followed by the
    // local name, whatever prefix the document used.
    EXPECT_EQ(*imgs[0]->value("{http://www.w3.org/1999/xlink}href"), "b.png");
    // Position and size stay in the image's own coordinates; the translation of the group is found
    // only in transform, which takes (10, 20) to (15, 20).
    EXPECT_EQ(imgs[0]->x, 10);
    EXPECT_EQ(imgs[0]->height, 50);
    expect_point(imgs[0]->transform.point_in_matrix_space({10, 20}), 15, 20);
    EXPECT_EQ(imgs[1]->url, "c.png");
    EXPECT_EQ(imgs[1]->width, 96);
}

TEST(SvgUse, ReferencesAreExpandedInPlace) {
    auto d = doc(R"(<defs><path id="p" d="M0 0 L10 0"><desc>{"a": 1}</desc></path>)"
                 R"(<symbol id="s" viewBox="0 0 10 10"><rect width="10" height="10"/></symbol></defs>)"
                 R"~(<use href="#p" x="5" y="7" transform="scale(2)"/>)~"
                 R"(<use xlink:href="#s" width="20" height="20"/>)"
                 R"(<use href="#missing"/>)");
    const Element* p = first_of(d, ElementKind::Path);
    ASSERT_NE(p, nullptr);
    // The original sits inside defs and is not listed, so the path found is the instance, whose
    // parent is the use element.
    EXPECT_EQ(p->parent->kind, ElementKind::Use);
    Path r = p->reified_path();
    // The x and y of a use apply inside its own transform: (0, 0) moves to (5, 7) and then doubles
    // to (10, 14), while (10, 0) ends at (30, 14).
    expect_point(r.segments[0].end, 10, 14);
    expect_point(r.segments[1].end, 30, 14);
    // The instance brings its desc along with it, so metadata attached to a definition is not
    // lost.
    ASSERT_TRUE(p->desc.has_value());
    const Element* rect = first_of(d, ElementKind::Rect);
    // The use with a missing target comes last in the markup and must not make parsing throw.
    ASSERT_NE(rect, nullptr);
    expect_point(rect->reified_path().segments[2].end, 20, 20);  // symbol viewBox 10 -> 20
}

TEST(SvgUse, CyclesAndExponentialExpansionAreBounded) {
    auto cyc = doc(R"(<g id="a"><path d="M0 0 L1 1"/><use href="#a"/></g><use href="#b" id="b"/>)");
    // Inside the instance the reference to the same group is not followed again, and the use that
    // points at itself adds no path.
    EXPECT_EQ(all_of(cyc, ElementKind::Path).size(), 2u);  // the group, then its one instance

    // Each level doubles the one below: 2^24 paths if nothing stopped it.
    std::string body = R"(<defs><path id="l0" d="M0 0 L1 1"/>)";
    for (int i = 1; i <= 24; ++i)
        body += "<g id=\"l" + std::to_string(i) + "\"><use href=\"#l" + std::to_string(i - 1) + "\"/><use href=\"#l" +
                std::to_string(i - 1) + "\"/></g>";
    body += "</defs><use href=\"#l24\"/>";
    ParseOptions opts;
    // Far below the 16.7 million paths of a full expansion, so the parser has to stop part-way and
    // throw instead of filling memory.
    opts.max_elements = 100000;
    EXPECT_THROW(SvgDocument::parse("<svg xmlns=\"http://www.w3.org/2000/svg\">" + body + "</svg>", opts), ValueError);
}

TEST(SvgDocumentErrors, MalformedDocumentsAreValueErrors) {
    // The rows cover empty text, plain text, mismatched tags, content after or before the root,
    // two roots, and a root that is not svg.
    const char* bad[] = {
        "",
        "not xml",
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><path></svg>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\"/>junk",
        "junk<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\"/><svg xmlns=\"http://www.w3.org/2000/svg\"/>",
        "<html><svg/></html>",
    };
    for (const char* b : bad) EXPECT_THROW(SvgDocument::parse(b), ValueError) << b;
    // No namespace declaration is accepted as SVG; a prefixed SVG root too.
    EXPECT_NO_THROW(SvgDocument::parse("<svg><path d='M0 0 L1 1'/></svg>"));
    auto d = SvgDocument::parse("<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:path d='M0 0 L1 1'/><x:path xmlns:x=\"urn:other\" d='M0 0 L1 1'/></s:svg>");
    // Elements are matched by namespace and not by prefix: s:path counts, while x:path, bound to
    // another namespace, is ignored.
    EXPECT_EQ(all_of(d, ElementKind::Path).size(), 1u);
}

TEST(SvgDocumentErrors, DeepNestingIsRejectedNotOverflowed) {
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    // Every tag is closed, so the depth alone can be the reason for the rejection. Handling each
    // level by recursion could exhaust the stack and end the test process, where an exception can
    // be caught.
    for (int i = 0; i < 100000; ++i) s += "<g>";
    for (int i = 0; i < 100000; ++i) s += "</g>";
    s += "</svg>";
    EXPECT_THROW(SvgDocument::parse(s), ValueError);
}

TEST(SvgDocumentErrors, EntityDeclarationsAreNotExpanded) {
    std::string s = R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "M0 0 L9 9">]>)"
                    R"(<svg xmlns="http://www.w3.org/2000/svg"><path d="&a;"/></svg>)";
    auto d = SvgDocument::parse(s);
    const Element* p = first_of(d, ElementKind::Path);
    ASSERT_NE(p, nullptr);
    // The reference is kept as literal text. It holds no leading moveto, so the path is empty;
    // expansion would have produced a line to (9, 9).
    EXPECT_EQ(*p->value("d"), "&a;");
    EXPECT_TRUE(p->path.empty());
}

TEST(SvgDocumentErrors, RootAttributesOfWellFormedDocumentsOnly) {
    auto a = root_attributes(R"(<svg width="10mm" viewBox="0 0 1 1"><g/></svg>)");
    ASSERT_TRUE(a.has_value());
    // Values come back as written, with units and spacing untouched; turning them into numbers is
    // left to the caller.
    EXPECT_EQ(a->at("width"), "10mm");
    EXPECT_EQ(a->at("viewBox"), "0 0 1 1");
    // The opening tag is readable here, but the document never closes it, so no attributes are
    // returned at all.
    EXPECT_FALSE(root_attributes("<svg>").has_value());
    EXPECT_FALSE(root_attributes("garbage").has_value());
}
