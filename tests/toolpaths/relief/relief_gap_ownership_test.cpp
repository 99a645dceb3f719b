// Gap ownership of roughing rest stock: from the model outline, from the
// per-level cross-sections, and from the roughing-region file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/scratch_dir.h"
#include "../../support/std_capture.h"
#include "relief_grid_test_support.h"
#include "toolpaths/relief/relief_stock.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using relief_test::art_from_mask;
using relief_test::mask_from_art;
using relief_test::RecordingRelay;
using relief_test::true_points;

// The margin and the bottom band add up to the finishing reach, the distance around a gap within
// which points are owned: 0.3 and 0.2 give 0.5 mm. A diameter of nullopt stands for no roughing
// cutter.
RoughingStockFields ownership_fields(std::optional<double> diameter, double margin, double band) {
    RoughingStockFields fields;
    fields.roughing_tool_diameter = diameter;
    fields.projection_margin = margin;
    fields.projection_bottom_band = band;
    return fields;
}

/// A 10 mm square with a 2 mm slot cut in from its top side (x 4..6, y 5..10).
Geometry slotted_square() {
    return Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 5}, {4, 5}, {4, 10}, {0, 10}});
}

// ------------------------------------------------------------------ outline

TEST(ReliefOutlineGapOwnership, NothingWithoutOutlineOrRoughingCutter) {
    // SampleGrid takes the column count before the row count, while MaskGrid takes rows first, so
    // 21 by 11 here matches MaskGrid(11, 21). The steps of 0.5 and 1.0 make both directions span
    // 10 mm.
    const SampleGrid grid{0.0, 0.0, 21, 11, 0.5, 1.0};
    const MaskGrid none(11, 21, 0);
    EXPECT_EQ(create_roughing_gap_ownership_mask(ownership_fields(6.0, 0.5, 0.0), Geometry(), grid), none);
    EXPECT_EQ(create_roughing_gap_ownership_mask(ownership_fields(6.0, 0.5, 0.0), Geometry::empty(GeometryType::Polygon), grid),
              none);
    // The slotted square does have a gap, so an empty mask can only be due to the diameter.
    // Absent, zero and negative all count as no cutter.
    for (const std::optional<double> diameter : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-6.0)}) {
        EXPECT_EQ(create_roughing_gap_ownership_mask(ownership_fields(diameter, 0.5, 0.0), slotted_square(), grid), none);
    }
}

TEST(ReliefOutlineGapOwnership, ConvexOutlineOwnsNothing) {
    // The grid runs from -2 to 12 and so also samples points outside the square. A convex outline
    // has no gap to widen, so even a reach of 1.5 mm must not own points along its sides.
    const SampleGrid grid{-2.0, -2.0, 15, 15, 1.0, 1.0};
    const Geometry square = Geometry::box(0, 0, 10, 10);
    EXPECT_EQ(true_points(create_roughing_gap_ownership_mask(ownership_fields(6.0, 1.0, 0.5), square, grid)).size(), 0u);
}

TEST(ReliefOutlineGapOwnership, NarrowSlotIsOwnedWithTheFinishingReach) {
    const SampleGrid grid{0.0, 0.0, 21, 21, 0.5, 0.5};
    const MaskGrid owned = create_roughing_gap_ownership_mask(ownership_fields(6.0, 0.3, 0.2), slotted_square(), grid);
    // The closing fills the slot (x 4..6, y 5..10) up to just below its mouth,
    // where the cutter's disc rounds off between the two outer corners. Owned is
    // everything within 0.5 mm of that, boundary points included: the whole slot
    // and 0.5 mm beside and below it, but for the rounded corners below the slot
    // and the two points beside the mouth, just over 0.5 mm from it.
    std::set<std::pair<std::size_t, std::size_t>> expected;
    // Rows 9 to 20 are y 4.5 to 10 and columns 7 to 13 are x 3.5 to 6.5, the slot widened by 0.5
    // mm. The skipped point (3.5, 4.5) is about 0.71 mm from the slot's corner (4, 5), beyond the
    // reach.
    for (std::size_t r = 9; r <= 20; ++r) {
        for (std::size_t c = 7; c <= 13; ++c) {
            if ((r == 9 || r == 20) && (c == 7 || c == 13)) continue;
            expected.insert({r, c});
        }
    }
    EXPECT_EQ(true_points(owned), expected);

    // With no reach exactly the points on or inside the filled part are owned.
    const MaskGrid tight = create_roughing_gap_ownership_mask(ownership_fields(6.0, 0.0, 0.0), slotted_square(), grid);
    std::set<std::pair<std::size_t, std::size_t>> slot;
    // Between the mouth's corners, 2 mm apart, a disc of radius 3 dips by 3 - sqrt(9 - 1), about
    // 0.17 mm. The fill therefore ends near y = 9.83 in the middle: row 19 (y = 9.5) is owned, row
    // 20 (y = 10) is not. Columns 8 and 12 lie on the slot's walls and count as inside.
    for (std::size_t r = 10; r <= 19; ++r) {
        for (std::size_t c = 8; c <= 12; ++c) slot.insert({r, c});
    }
    EXPECT_EQ(true_points(tight), slot);

    // A negative reach shrinks the slot area; by more than half its width, to nothing.
    EXPECT_EQ(true_points(create_roughing_gap_ownership_mask(ownership_fields(6.0, -1.5, 0.0), slotted_square(), grid)).size(), 0u);
}

TEST(ReliefOutlineGapOwnership, WideNotchOwnsOnlyItsCornerFillets) {
    // A 6 mm wide notch, 4 mm deep, in a 20 mm square; a 4 mm roughing cutter.
    const Geometry notched = Geometry::polygon({{0, 0}, {20, 0}, {20, 20}, {13, 20}, {13, 16}, {7, 16}, {7, 20}, {0, 20}});
    const SampleGrid grid{0.0, 0.0, 81, 81, 0.25, 0.25};
    // The 4 mm cutter fits the 6 mm notch, so only the inner corners its 2 mm radius cannot reach
    // remain. With zero reach nothing widens these areas, which keeps the bounds below tight.
    const MaskGrid owned = create_roughing_gap_ownership_mask(ownership_fields(4.0, 0.0, 0.0), notched, grid);
    const auto points = true_points(owned);
    // An empty set would let the loop below pass without checking anything.
    ASSERT_FALSE(points.empty());
    for (const auto& [r, c] : points) {
        const double x = grid.x_at(c), y = grid.y_at(r);
        // Inside the notch, within the 2 mm fillet square of one of its inner corners.
        EXPECT_GE(y, 16.0);
        EXPECT_LE(y, 18.0);
        EXPECT_TRUE((x >= 7.0 && x <= 9.0) || (x >= 11.0 && x <= 13.0)) << x << ", " << y;
    }
    // The corner points themselves lie on the fillet area's boundary; the notch's middle is free.
    EXPECT_TRUE(owned(64, 28));
    EXPECT_TRUE(owned(64, 52));
    EXPECT_FALSE(owned(72, 40));
}

// ------------------------------------------------------------------ layered

/// A 9 x 15 grid of 1 mm whose surface stands at 5 mm except in a closed slot
/// (rows 2..6, columns 6..7) whose floor is at 0.
struct LayeredCase {
    // The projection covers the whole grid and the stock starts level with the surface, with no
    // rest marked. A test then adds just the rest points it needs.
    MaskGrid projection{9, 15, 1};
    HeightGrid surface{9, 15, 5.0f};
    HeightGrid stock{9, 15, 5.0f};
    MaskGrid rest{9, 15, 0};

    // The slot is two 1 mm cells wide and ends before the grid's edge on all sides, so a cutter
    // wider than 2 mm cannot enter it.
    LayeredCase() {
        for (std::size_t r = 2; r <= 6; ++r) {
            surface(r, 6) = 0.0f;
            surface(r, 7) = 0.0f;
        }
    }
    // The stock height written here is the level at which the cross-section for this point is
    // taken. The surface stays as it is, so a point beside the slot can be given any level.
    void rest_point(std::size_t r, std::size_t c, float height) {
        rest(r, c) = 1;
        stock(r, c) = height;
    }
    // The two final arguments are the grid steps, so distances in mm equal distances in cells.
    MaskGrid run(const RoughingStockFields& fields) const {
        return create_layered_roughing_gap_ownership_mask(fields, projection, surface, stock, rest, 1.0, 1.0);
    }
};

TEST(ReliefLayeredGapOwnership, NothingWithoutRestPointsOrRoughingCutter) {
    LayeredCase empty;
    EXPECT_EQ(empty.run(ownership_fields(4.0, 1.0, 0.0)), MaskGrid(9, 15, 0));
    LayeredCase c;
    // This point is owned with a 4 mm cutter, even at zero reach, so the empty results below come
    // from the diameter alone.
    c.rest_point(4, 6, 1.0f);
    for (const std::optional<double> diameter : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-4.0)}) {
        EXPECT_EQ(c.run(ownership_fields(diameter, 1.0, 0.0)), MaskGrid(9, 15, 0));
    }
}

TEST(ReliefLayeredGapOwnership, RestPointNearAnotherLevelsGapIsOwned) {
    LayeredCase c;
    c.rest_point(4, 6, 1.0f);   // in the slot, at a level whose cross-section has the slot as a gap
    c.rest_point(4, 5, -1.0f);  // 1 mm beside the slot, at a level below its floor (no gap there)
    c.rest_point(4, 12, 1.0f);  // far from the slot
    c.rest_point(1, 6, -1.0f);  // 1 mm below the slot's end
    // The reach is 0.6 + 0.4 = 1 mm, and a distance of exactly 1 mm still counts. Level -1 has no
    // gap of its own, so its two points are owned only because the gap found at level 1 applies to
    // rest points of every level. The point in column 12 is 5 mm from the slot and stays out.
    EXPECT_EQ(true_points(c.run(ownership_fields(4.0, 0.6, 0.4))),
              (std::set<std::pair<std::size_t, std::size_t>>{{4, 6}, {4, 5}, {1, 6}}));
    // With no reach only rest points in the gap itself.
    EXPECT_EQ(true_points(c.run(ownership_fields(4.0, 0.0, 0.0))), (std::set<std::pair<std::size_t, std::size_t>>{{4, 6}}));
    // A negative reach owns nothing.
    EXPECT_EQ(true_points(c.run(ownership_fields(4.0, -0.5, 0.0))).size(), 0u);
    // A cutter that fits the slot leaves no gap.
    EXPECT_EQ(true_points(c.run(ownership_fields(1.8, 1.0, 0.0))).size(), 0u);
}

TEST(ReliefLayeredGapOwnership, GridsOfDifferentShapesAreAnError) {
    LayeredCase c;
    // A valid rest point gives the call something to own, so a mismatch cannot be hidden by an
    // empty result. Each call below gets one grid that is a single row or column off.
    c.rest_point(4, 6, 1.0f);
    const RoughingStockFields fields = ownership_fields(4.0, 1.0, 0.0);
    EXPECT_THROW(create_layered_roughing_gap_ownership_mask(fields, MaskGrid(9, 14, 1), c.surface, c.stock, c.rest, 1.0, 1.0),
                 ValueError);
    EXPECT_THROW(create_layered_roughing_gap_ownership_mask(fields, c.projection, HeightGrid(8, 15, 5.0f), c.stock, c.rest, 1.0, 1.0),
                 ValueError);
    EXPECT_THROW(create_layered_roughing_gap_ownership_mask(fields, c.projection, c.surface, HeightGrid(9, 16, 5.0f), c.rest, 1.0, 1.0),
                 ValueError);
}

TEST(ReliefLayeredGapOwnership, NeverOwnsAPointOutsideTheRest) {
    LayeredCase c;
    c.rest_point(4, 6, 1.0f);
    // A reach of 6 mm spreads over many neighbouring cells, yet only the cell marked as rest may
    // come back.
    const MaskGrid owned = c.run(ownership_fields(4.0, 3.0, 3.0));
    EXPECT_EQ(true_points(owned), (std::set<std::pair<std::size_t, std::size_t>>{{4, 6}}));
}

TEST(ReliefLayeredGapOwnership, CrossSectionIsTakenAtTheLevelLessATenthOfAMicron) {
    LayeredCase c;
    // The slot's floor at 0.99995 counts as standing at the level 1.0 (tolerance
    // 0.0001): no gap, so the rest point in it is not owned.
    for (std::size_t r = 2; r <= 6; ++r) {
        c.surface(r, 6) = 0.99995f;
        c.surface(r, 7) = 0.99995f;
    }
    c.rest_point(4, 6, 1.0f);
    EXPECT_EQ(true_points(c.run(ownership_fields(4.0, 1.0, 0.0))).size(), 0u);
    for (std::size_t r = 2; r <= 6; ++r) {
        // The threshold for level 1.0 is 0.9999. A floor at 0.99995 is above it and counts as
        // solid, while 0.9998 is below it and opens the gap again.
        c.surface(r, 6) = 0.9998f;
        c.surface(r, 7) = 0.9998f;
    }
    EXPECT_EQ(true_points(c.run(ownership_fields(4.0, 1.0, 0.0))).size(), 1u);
}

// ------------------------------------------------------------------ file reader

/// A closed rectangular ring as GeoJSON coordinates.
std::string ring_json(double x0, double y0, double x1, double y1) {
    // The first corner is repeated at the end because a GeoJSON ring has to be closed.
    // std::to_string writes six decimals, which is enough for the coordinates used here.
    auto p = [](double x, double y) { return "[" + std::to_string(x) + ", " + std::to_string(y) + "]"; };
    return "[" + p(x0, y0) + ", " + p(x1, y0) + ", " + p(x1, y1) + ", " + p(x0, y1) + ", " + p(x0, y0) + "]";
}

std::string box_json(double x0, double y0, double x1, double y1) {
    return R"({"type": "Polygon", "coordinates": [)" + ring_json(x0, y0, x1, y1) + "]}";
}

// The depth is pasted in as raw JSON text, so a caller can pass a number, a quoted string or
// something that is no number at all.
std::string layer_json(const std::string& geometry, const std::string& depth, const std::string& kind = "protectedGap") {
    return R"({"kind": ")" + kind + R"(", "targetDepth": )" + depth + R"(, "sectionHeight": 1.0, "geometry": )" + geometry + "}";
}

// The extra text goes directly before the layers key, so a non-empty one must be complete members
// ending in a comma, as the workAreaBounds rows do.
std::string file_json(const std::vector<std::string>& layers, const std::string& extra = "") {
    std::string text = R"({"version": 1, "roughingToolDiameter": 6.0, )" + extra + R"("layers": [)";
    for (std::size_t i = 0; i < layers.size(); ++i) text += (i ? ", " : "") + layers[i];
    return text + "]}";
}

// The tests compare this message whole, so any change to its wording or punctuation fails them.
// INVALID is only a prefix, and the reason follows it.
const std::string NOT_FOUND = "Rectangle Relief余料补扫: 未找到粗加工缝隙归属文件，不对投影加工域作推测性扩展";
const std::string INVALID = "Rectangle Relief余料补扫: 粗加工缝隙归属文件无效: ";

/// An 11 x 11 grid of 1 mm from (0, 0); model top at 2 mm; finishing reach 1 mm;
/// rest stock at z 1 (target depth -1) wherever `rest` is set.
struct FileCase {
    ScratchDir dir;
    // The margin and the band of 0.5 each make up the reach of 1 mm.
    RoughingStockFields fields = ownership_fields(6.0, 0.5, 0.5);
    SampleGrid grid{0.0, 0.0, 11, 11, 1.0, 1.0};
    HeightGrid stock{11, 11, 1.0f};
    MaskGrid rest{11, 11, 1};
    // Points set in the base are left out of the result; by default none are.
    MaskGrid base{11, 11, 0};
    RecordingRelay log;

    // Each run writes its text into the case's own scratch folder and points the fields at it,
    // replacing any path set before.
    MaskGrid run(const std::string& text) {
        dir.touch("gaps.json", text);
        fields.roughing_gap_ownership_path = dir.path("gaps.json");
        return run_as_is();
    }
    // Kept apart from run so that a test can leave the path unset or make it unusable. The 2.0 is
    // the model top, which turns a target depth of -1 into the stock height 1.
    MaskGrid run_as_is() {
        StdCapture quiet;
        return load_roughing_gap_ownership_mask(fields, 2.0, grid, stock, rest, base, log.relay);
    }
};

TEST(ReliefGapOwnershipFile, MissingFileOrRestLogsAndOwnsNothing) {
    struct Row {
        const char* name;
        std::optional<std::string> path;
        bool no_rest;
    };
    const std::vector<Row> rows = {
        {"no path", std::nullopt, false},
        {"empty path", std::string(), false},
        {"folder", std::string("/tmp"), false},
        {"missing file", std::string("/nonexistent/gaps.json"), false},
    };
    for (const Row& row : rows) {
        FileCase c;
        c.fields.roughing_gap_ownership_path = row.path;
        EXPECT_EQ(c.run_as_is(), MaskGrid(11, 11, 0)) << row.name;
        EXPECT_EQ(c.log.logs, std::vector<std::string>{NOT_FOUND}) << row.name;
    }
    // Here the file exists and is valid, but with no rest stock the loader logs the same not-found
    // message, so that message does not prove that a file is absent.
    FileCase no_rest;
    no_rest.rest.fill(0);
    EXPECT_EQ(no_rest.run(file_json({layer_json(box_json(3, 3, 5, 5), "-1")})), MaskGrid(11, 11, 0));
    EXPECT_EQ(no_rest.log.logs, std::vector<std::string>{NOT_FOUND});
}

TEST(ReliefGapOwnershipFile, UnusableFileLogsWhyAndOwnsNothing) {
    // On its own this layer would own points, so its use in the five-layer row shows that one bad
    // layer discards the results of the good ones before it.
    const std::string good = layer_json(box_json(3, 3, 5, 5), "-1");
    struct Row {
        const char* name;
        std::string text;
        std::string reason;
    };
    // Decoding positions are zero-based byte offsets of the first byte of the broken character: 24
    // bytes precede \xe4 in the multi-byte row. That literal is split before the A because a hex
    // escape takes in every hex digit that follows, and A is one.
    const std::vector<Row> rows = {
        {"empty file", "", "Expecting value: line 1 column 1 (char 0)"},
        {"version 2", R"({"version": 2, "layers": []})", "unsupported ownership version"},
        {"no version", R"({"layers": []})", "unsupported ownership version"},
        {"layer without geometry", file_json({R"({"targetDepth": -1})"}), "'geometry'"},
        {"layer without depth", file_json({R"({"geometry": )" + box_json(3, 3, 5, 5) + "}"}), "'targetDepth'"},
        {"depth that is no number", file_json({layer_json(box_json(3, 3, 5, 5), "\"deep\"")}),
         "could not convert string to float: 'deep'"},
        {"layer that is no object", file_json({"[1, 2]"}), ""},
        {"unknown geometry type", file_json({layer_json(R"({"type": "Circle", "coordinates": [1, 2]})", "-1")}), ""},
        {"ring too short", file_json({layer_json(R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 1]]]})", "-1")}), ""},
        {"fifth layer fails after four good ones", file_json({good, good, good, good, R"({"geometry": )" + box_json(3, 3, 5, 5) + "}"}),
         "'targetDepth'"},
        {"infinite coordinate",
         file_json({layer_json(R"({"type": "Polygon", "coordinates": [[[0, 0], [Infinity, 0], [1, 1], [0, 0]]]})", "-1")}), ""},
        {"text that is not UTF-8", "{\"version\": 1, \"layers\": [], \"note\": \"\xff\"}",
         "'utf-8' codec can't decode byte 0xff in position 38: invalid start byte"},
        {"broken multi-byte character", "{\"version\": 1, \"note\": \"\xe4\xb8" "A\"}",
         "'utf-8' codec can't decode byte 0xe4 in position 24: invalid continuation byte"},
        {"text cut inside a character", "{\"version\": 1} \xe4\xb8", "'utf-8' codec can't decode byte 0xe4 in position 15: unexpected end of data"},
    };
    for (const Row& row : rows) {
        FileCase c;
        EXPECT_EQ(c.run(row.text), MaskGrid(11, 11, 0)) << row.name;
        // However many layers came before the failure, it is reported in a single message.
        ASSERT_EQ(c.log.logs.size(), 1u) << row.name;
        EXPECT_TRUE(c.log.logs[0].starts_with(INVALID)) << c.log.logs[0];
        // An empty reason in the table leaves the wording open; the size check afterwards still
        // demands that some reason is given.
        if (!row.reason.empty()) {
            EXPECT_EQ(c.log.logs[0], INVALID + row.reason) << row.name;
        }
        EXPECT_GT(c.log.logs[0].size(), INVALID.size()) << row.name << ": the reason is missing";
    }
}

TEST(ReliefGapOwnershipFile, GridsOfAnotherShapeThanTheSampleGridAreAnError) {
    FileCase c;
    c.base = MaskGrid(11, 10, 0);
    // Unlike a bad file, a grid of the wrong shape is the caller's error, so it is thrown and not
    // logged.
    EXPECT_THROW(c.run(file_json({layer_json(box_json(3, 3, 5, 5), "-1")})), ValueError);
    FileCase rest;
    rest.rest = MaskGrid(12, 11, 1);
    // The file has no layers at all, so the shapes must be checked even when there is nothing to
    // own.
    EXPECT_THROW(rest.run(file_json({})), ValueError);
}

TEST(ReliefGapOwnershipFile, TopLevelThatIsNoObjectReachesTheCaller) {
    for (const char* text : {"[1, 2]", "3", "null"}) {
        FileCase c;
        // These texts are valid JSON, but the top level is not an object. The TypeError passes
        // through without a log entry, whereas a single layer that is not an object is logged as
        // an invalid file.
        EXPECT_THROW(c.run(text), TypeError) << text;
        EXPECT_TRUE(c.log.logs.empty()) << text;
    }
}

TEST(ReliefGapOwnershipFile, LayersThatOwnNothing) {
    struct Row {
        const char* name;
        std::string text;
    };
    // An empty geometry is skipped before its depth is needed; otherwise the row without
    // targetDepth would log an error. A depth of -1.5 means stock height 2 - 1.5 = 0.5, and the
    // rest stock stands at 1.
    const std::vector<Row> rows = {
        {"no layers", R"({"version": 1})"},
        {"null layers", R"({"version": 1, "layers": null})"},
        {"empty geometry without depth", file_json({R"({"geometry": {"type": "Polygon", "coordinates": []}})"})},
        {"empty multi-polygon", file_json({layer_json(R"({"type": "MultiPolygon", "coordinates": []})", "-1")})},
        {"level with no rest point", file_json({layer_json(box_json(3, 3, 5, 5), "-1.5")})},
        {"pocket level with no rest point", file_json({layer_json(box_json(3, 3, 5, 5), "-1.5", "roughingPocket")})},
    };
    for (const Row& row : rows) {
        FileCase c;
        EXPECT_EQ(c.run(row.text), MaskGrid(11, 11, 0)) << row.name;
        // Owning nothing is a normal outcome for a valid file, so the log stays empty.
        EXPECT_TRUE(c.log.logs.empty()) << row.name;
    }
}

TEST(ReliefGapOwnershipFile, DirectRuleOwnsRestPointsWithinReachOutsideTheBase) {
    FileCase c;
    for (std::size_t r = 0; r < 11; ++r) {
        for (std::size_t col = 0; col <= 3; ++col) c.base(r, col) = 1;
    }
    // The first string is row 0, at y = 0. The box from 3 to 5 with a reach of 1 mm takes in rows
    // and columns 2 to 6 without the four corners, which are about 1.41 mm away. The base then
    // removes columns up to 3, so row 2 keeps only columns 4 and 5.
    const std::vector<std::string> expected = {
        "...........", "...........", "....##.....", "....###....", "....###....", "....###....",
        "....##.....", "...........", "...........", "...........", "...........",
    };
    // The same area however the layer spells its depth or kind (any kind but
    // "roughingPocket" takes the direct rule).
    for (const std::string& layer : {layer_json(box_json(3, 3, 5, 5), "-1"), layer_json(box_json(3, 3, 5, 5), "\" -1.0 \""),
                                     layer_json(box_json(3, 3, 5, 5), "-1.00005", "deferredIsland"),
                                     R"({"targetDepth": -1, "geometry": )" + box_json(3, 3, 5, 5) + "}"}) {
        // A fresh case for each spelling keeps the logs apart. The depth may be a quoted number
        // with blanks around it, and -1.00005 gives height 0.99995, close enough to the stock's
        // 1.0 to match.
        FileCase run;
        run.base = c.base;
        EXPECT_EQ(art_from_mask(run.run(file_json({layer}))), expected) << layer;
        EXPECT_TRUE(run.log.logs.empty());
    }
    // Rest points at another stock level are not owned.
    FileCase other_level;
    other_level.base = c.base;
    // The point (4, 5) is owned in the picture above, so raising its stock by 0.5 mm is the only
    // thing that can take it out.
    other_level.stock(4, 5) = 1.5f;
    EXPECT_FALSE(other_level.run(file_json({layer_json(box_json(3, 3, 5, 5), "-1")}))(4, 5));
}

TEST(ReliefGapOwnershipFile, PocketRuleTakesEnclosedComponentsWhole) {
    // The empty column 7 separates the two components. The right one runs to column 10, the last
    // of the grid, while the left one starts at column 3.
    const std::vector<std::string> rest_art = {
        "...........", "...........", "...........", "...........", "...####.###", "...####.###",
        "...........", "...........", "...........", "...........", "...........",
    };
    // Each component is touched by the layer at its left end only.
    const std::string geometry = R"({"type": "MultiPolygon", "coordinates": [[)" + ring_json(2.5, 4.2, 2.8, 4.8) + "], [" +
                                 ring_json(7.5, 4.2, 7.6, 4.8) + "]]}";
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> owned;
    };
    // Without workAreaBounds the grid's own edge is the limit, which drops the right component.
    // Given bounds replace that limit: with x up to 20 the right one stays. A left bound of 0 is 3
    // mm from the left component and keeps it, but a bound of 2 is only 1 mm away and drops it.
    // The direct rule reaches column 3, 0.2 mm beside its ring in x, but not column 4 at 1.2 mm.
    const std::vector<Row> rows = {
        {"component at the grid's edge is dropped", file_json({layer_json(geometry, "-1", "roughingPocket")}),
         {"...........", "...........", "...........", "...........", "...####....", "...####....",
          "...........", "...........", "...........", "...........", "..........."}},
        {"work area far from both keeps both", file_json({layer_json(geometry, "-1", "roughingPocket")}, R"("workAreaBounds": [0, 0, 20, 20], )"),
         {"...........", "...........", "...........", "...........", "...####.###", "...####.###",
          "...........", "...........", "...........", "...........", "..........."}},
        {"work-area bound beside the first drops it", file_json({layer_json(geometry, "-1", "roughingPocket")}, R"("workAreaBounds": [2, -5, 20, 20], )"),
         {"...........", "...........", "...........", "...........", "........###", "........###",
          "...........", "...........", "...........", "...........", "..........."}},
        {"direct rule keeps only points in reach", file_json({layer_json(geometry, "-1")}),
         {"...........", "...........", "...........", "...........", "...#....#..", "...#....#..",
          "...........", "...........", "...........", "...........", "..........."}},
    };
    for (const Row& row : rows) {
        FileCase c;
        c.rest = mask_from_art(rest_art);
        EXPECT_EQ(art_from_mask(c.run(row.text)), row.owned) << row.name;
    }
}

TEST(ReliefGapOwnershipFile, CornerNeighboursFormOneComponent) {
    const std::vector<std::string> rest_art = {
        "...........", "...........", "...........", "...........", "....#......", ".....#.....",
        "...........", "...........", "...........", "...........", "...........",
    };
    // The box around (4, 4) is about 1.27 mm from (5, 5), beyond the 1 mm reach, so the direct
    // rule owns one point. The pocket rule owns both, because touching at a corner is enough to
    // join them into one component.
    for (const auto& [kind, owned_count] : {std::pair<std::string, std::size_t>{"roughingPocket", 2}, {"protectedGap", 1}}) {
        FileCase c;
        c.rest = mask_from_art(rest_art);
        const MaskGrid owned = c.run(file_json({layer_json(box_json(3.9, 3.9, 4.1, 4.1), "-1", kind)}));
        EXPECT_EQ(true_points(owned).size(), owned_count) << kind;
        EXPECT_TRUE(owned(4, 4)) << kind;
    }
}

}  // namespace
}  // namespace ormavex
