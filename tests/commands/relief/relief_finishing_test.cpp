// The relief job's finishing program: tool records and their console lines, the
// program's opening comments, the job offsets and the errors that pass through.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "../../support/mesh_builders.h"
#include "../../support/std_capture.h"
#include "commands/relief/relief_cmd_finishing.h"
#include "../../support/scratch_dir.h"
#include "utils/errors.h"
#include "../../support/gcode_program.h"

using namespace ormavex;

namespace {

/// A binary STL of the given triangles.
std::string binary_stl(const std::vector<mesh_test::Triangle>& tris) {
    // The 80-byte header holds spaces, so it cannot begin with the word "solid", by which many
    // readers recognise an ASCII STL.
    std::string data(80, ' ');
    // The bytes go out in the host's order. Binary STL is little-endian, so the file is only well
    // formed when the test runs on a little-endian machine.
    const auto put_u32 = [&](std::uint32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put_f32 = [&](double v) {
        // STL stores single precision. The whole-number corners of the stepped block survive this
        // narrowing exactly.
        const float f = static_cast<float>(v);
        data.append(reinterpret_cast<const char*>(&f), 4);
    };
    // The count must match the records that follow. Each record is 12 + 36 + 2 = 50 bytes, so 24
    // triangles make a file of 84 + 24 * 50 = 1284 bytes.
    put_u32(static_cast<std::uint32_t>(tris.size()));
    for (const auto& t : tris) {
        // The facet normal is left at zero, so the orientation of a face is carried by its vertex
        // order alone.
        for (int i = 0; i < 3; ++i) put_f32(0.0);
        for (const auto& v : t) {
            put_f32(v.x);
            put_f32(v.y);
            put_f32(v.z);
        }
        // The two attribute bytes close the record; without them every later triangle would be
        // read from the wrong offset.
        data.append(2, '\0');
    }
    return data;
}

/// The stepped block: a 20 x 16 x 1 mm base with an 8 x 6 mm block rising to 3 mm.
std::string stepped_block(const ScratchDir& s) {
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {5, 4, 0}, {25, 20, 1});
    // The upper box starts at z = 1, where the base ends. The two remain separate closed boxes
    // that touch, which is why the memory test below expects the corners of both.
    mesh_test::add_box(tris, {11, 9, 1}, {19, 15, 3});
    const std::string path = s.path("block.stl");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller can open the path.
    std::ofstream(path, std::ios::binary) << binary_stl(tris);
    return path;
}

// The baseline that the generator tests start from. They change single fields on top of it, so a
// difference between two programs comes from those fields.
FinishingJobArgs job(const std::string& stl) {
    FinishingJobArgs args;
    args.stl_file = stl;
    args.gcode_settings.plunge_rate = 300;
    args.finishing.finish_resolution = 0.5;
    return args;
}

struct Finished {
    std::string gcode;
    std::string out;
};

// Runs the job under its own capture and returns the program with the console text. The capture
// has to exist before the call, and its text is copied out while it is still alive. A job expected
// to throw is run directly instead, because its output would be lost here.
Finished finish(const FinishingJobArgs& args) {
    StdCapture cap;
    Finished f;
    f.gcode = generate_finishing_gcode(args);
    f.out = cap.out.str();
    return f;
}

/// The console lines that are not progress or memory lines.
std::vector<std::string> console_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("{", 0) != 0) lines.push_back(line);
    return lines;
}

/// (x, y, z) of every cutting move whose line names all three axes, in order.
std::vector<std::array<double, 3>> xyz_moves(const std::string& gcode) {
    std::vector<std::array<double, 3>> moves;
    // A move that leaves out an axis is skipped, so a plain Z plunge does not appear. Comparing
    // two programs index by index therefore relies on both writing the same axis words on
    // corresponding lines.
    for (const auto& m : ormavex::gcode_test::read_program(gcode).moves)
        if (m.cutting() && m.words.all()) moves.push_back({m.to.x, m.to.y, m.to.z});
    return moves;
}

}  // namespace

TEST(FinishingProgram, ToolLinesAndOpeningComments) {
    ScratchDir s;
    const std::string stl = stepped_block(s);
    struct Case {
        std::string tool_type;
        double finish_tool, stepover;
        std::optional<double> tip;
        std::string console, tool_comment, strategy_comment;
    };
    // A ball's stepover is a fraction of its diameter: 0.15 * 3.175 = 0.47625, printed as 0.476. A
    // fraction of 0 gives 1.270 mm, which is 0.4 of the diameter, while the percentage still shows
    // the 0.0 that was passed. An unknown tool type runs as a ball nose. A V-bit's stepover is
    // taken in millimetres as it stands, and its tip is 0.1 mm unless one is given.
    const Case cases[] = {
        {"ball_nose", 3.175, 0.15, std::nullopt, "  Using Ball Nose: dia=3.175mm, stepover=0.476mm (15.0%)",
         "; Tool: 3.175mm Ball Nose", "; Strategy: parallel_x, Stepover: 0.476mm"},
        {"ball_nose", 3.175, 0.0, std::nullopt, "  Using Ball Nose: dia=3.175mm, stepover=1.270mm (0.0%)",
         "; Tool: 3.175mm Ball Nose", "; Strategy: parallel_x, Stepover: 1.270mm"},
        {"something", 6.0, 0.25, std::nullopt, "  Using Ball Nose: dia=6.0mm, stepover=1.500mm (25.0%)",
         "; Tool: 6.0mm Ball Nose", "; Strategy: parallel_x, Stepover: 1.500mm"},
        {"v_bit", 3.175, 0.15, std::nullopt,
         "  Using V-Bit: angle=30.0deg, tip=0.100mm, max_dia=3.175mm, stepover=0.15mm (nominal tool diameter)",
         "; Tool: V-Bit (30.0°)", "; Strategy: parallel_x, Stepover: 0.15mm"},
        {"v_bit", 0.5, 0.2, 0.2,
         "  Using V-Bit: angle=30.0deg, tip=0.200mm, max_dia=0.500mm, stepover=0.2mm (explicit tip + nominal diameter)",
         "; Tool: V-Bit (30.0°)", "; Strategy: parallel_x, Stepover: 0.2mm"},
    };
    for (const auto& c : cases) {
        FinishingJobArgs args = job(stl);
        args.finishing.finish_tool_type = c.tool_type;
        args.finishing.finish_tool = c.finish_tool;
        args.finishing.finish_stepover = c.stepover;
        args.finishing.v_bit_tip_diameter = c.tip;
        const auto f = finish(args);
        const auto lines = console_lines(f.out);
        // The tool line and the point count are all that may remain. This has to be an assertion
        // that stops the test, since both entries are indexed next.
        ASSERT_EQ(lines.size(), 2u) << f.out;
        EXPECT_EQ(lines[0], c.console);
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("  Generated [1-9][0-9]* points"))) << lines[1];
        EXPECT_EQ(f.gcode.rfind("; Finishing - STL Relief\n; mm mode\nG21\n", 0), 0u);
        // One joined string pins the order: spindle start, tool comment, strategy comment, then
        // straight into a rapid with nothing between.
        EXPECT_NE(f.gcode.find("M3 S12000\n" + c.tool_comment + "\n" + c.strategy_comment + "\nG0 "), std::string::npos)
            << f.gcode.substr(0, 300);
        EXPECT_NE(f.gcode.find("\nM30 ; program end\n; Bounds: "), std::string::npos);
    }
}

TEST(FinishingProgram, StrategyTextPicksTheRaster) {
    ScratchDir s;
    const std::string stl = stepped_block(s);
    // The last pair is an unknown strategy, which falls back to parallel_x. The stepover of 0.476
    // mm comes from the default tool and stepover, as the job helper sets neither.
    const std::pair<std::string, std::string> strategies[] = {
        {"parallel_x", "parallel_x"}, {"parallel_y", "parallel_y"}, {"raster_angle", "raster_angle"},
        {"something", "parallel_x"}};
    for (const auto& [name, comment] : strategies) {
        FinishingJobArgs args = job(stl);
        args.finishing.finish_strategy = name;
        const auto f = finish(args);
        EXPECT_NE(f.gcode.find("\n; Strategy: " + comment + ", Stepover: 0.476mm\n"), std::string::npos) << name;
    }
}

TEST(FinishingProgram, MemorySnapshotsAndPointCountIncludeSeparators) {
    ScratchDir s;
    const auto f = finish(job(stepped_block(s)));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(f.out, m, std::regex("\n  Generated ([0-9]+) points\n")));
    // The match holds positions inside f.out, so the digits are copied into a string of their own
    // for building the expected text below.
    const std::string count = m[1];
    for (const std::string phase : {"finishing.before_mesh_load", "finishing.mesh_loaded", "finishing.relief_paths_ready",
                                    "finishing.gcode_ready"})
        EXPECT_NE(f.out.find("[MEMORY] phase=" + phase), std::string::npos) << phase;
    // Two boxes of 12 triangles give 24 faces. The file stores 72 separate corners, so 16 vertices
    // shows that equal corners were merged within each box.
    EXPECT_NE(f.out.find("| faces=24 | vertices=16\"}"), std::string::npos);
    EXPECT_NE(f.out.find("phase=finishing.relief_paths_ready | "), std::string::npos);
    // The snapshot must report the same number as the console line and come directly before it.
    EXPECT_NE(f.out.find("| path_points=" + count + "\"}\n  Generated " + count + " points\n"), std::string::npos)
        << f.out;
}

TEST(FinishingProgram, OffsetsShiftEveryMove) {
    ScratchDir s;
    const std::string stl = stepped_block(s);
    const auto plain = finish(job(stl));
    FinishingJobArgs moved_args = job(stl);
    moved_args.offset_x = 10.0;
    moved_args.offset_y = -4.0;
    moved_args.offset_z = -2.5;
    const auto moved = finish(moved_args);
    const auto a = xyz_moves(plain.gcode);
    const auto b = xyz_moves(moved.gcode);
    ASSERT_EQ(a.size(), b.size());
    // Guards against a pass on nearly empty programs, where the loops below would compare next to
    // nothing.
    ASSERT_GT(a.size(), 10u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Coordinates are written with 3 decimals, so two rounded values can put the difference
        // off by up to 0.001; 0.0015 leaves a little room above that.
        EXPECT_NEAR(b[i][0] - a[i][0], 10.0, 0.0015) << i;
        EXPECT_NEAR(b[i][1] - a[i][1], -4.0, 0.0015) << i;
        EXPECT_NEAR(b[i][2] - a[i][2], -2.5, 0.0015) << i;
    }
    // Only a Z offset: x and y keep their values.
    FinishingJobArgs z_args = job(stl);
    z_args.offset_z = -1.0;
    const auto c = xyz_moves(finish(z_args).gcode);
    ASSERT_EQ(a.size(), c.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Exact equality is meant here: with X and Y offsets untouched, the same digits must be
        // printed and so parse to the same doubles.
        EXPECT_EQ(c[i][0], a[i][0]);
        EXPECT_EQ(c[i][1], a[i][1]);
    }
}

TEST(FinishingProgram, CommentsOffLeaveTheMovesAlone) {
    ScratchDir s;
    const std::string stl = stepped_block(s);
    FinishingJobArgs quiet = job(stl);
    quiet.gcode_settings.include_comments = false;
    const auto with = finish(job(stl));
    const auto without = finish(quiet);
    // The first semicolon of the program must be the one that opens the bounds line, so nothing
    // before it carries a comment, the M30 line included.
    EXPECT_EQ(without.gcode.find(';'), without.gcode.rfind("; Bounds: "));
    EXPECT_EQ(xyz_moves(with.gcode), xyz_moves(without.gcode));
}

TEST(FinishingProgram, ErrorsPassThroughWithoutAProgram) {
    ScratchDir s;
    const std::string stl = stepped_block(s);
    FinishingJobArgs tip = job(stl);
    tip.finishing.finish_tool_type = "v_bit";
    tip.finishing.v_bit_tip_diameter = -1.0;
    // Declared outside the try block so that the text printed before the throw can still be
    // examined afterwards.
    StdCapture cap;
    try {
        generate_finishing_gcode(tip);
        FAIL() << "no error";
    } catch (const ClickException& e) {
        EXPECT_STREQ(e.what(), "V-bit tip diameter must be greater than zero");
    }
    // The V-bit check comes before any height field work.
    EXPECT_EQ(cap.out.str().find("relief.height_map_ready"), std::string::npos);

    // The path lies in the scratch folder but is never written, so loading fails with the file
    // error rather than the option error above.
    FinishingJobArgs missing = job(s.path("absent.stl"));
    EXPECT_THROW(generate_finishing_gcode(missing), FileNotFoundError);
}

TEST(FinishingJobArguments, FromTheReliefOptionsAndRun) {
    ReliefOptions o;
    o.stl_file = "model.stl";
    o.finish_tool = 6.0;
    o.finish_stepover = 0.2;
    o.finish_strategy = "raster_angle";
    o.finish_angle = 30.0;
    o.offset_x = 1.5;
    o.offset_y = -2.0;
    o.offset_z = 1.0;
    o.finish_resolution = 0.3;
    o.v_bit_tip_diameter = 0.2;
    // Set so that the check on roughing_tool_diameter below means something: the option has a
    // value, yet the finishing job must leave that field empty.
    o.rough_tool = 4.0;
    GCodeSettings settings;
    settings.feed_rate = 1200;
    settings.coordinate_precision = 4;

    // Board 10, --offset-z 1, a model 6.5 high: depth difference 2.5, and the job
    // gets -2.5 as its Z offset, not --offset-z.
    const FinishingJobArgs plain = finishing_job_for(o, settings, 10.0 - 1.0 - 6.5, std::nullopt);
    EXPECT_EQ(plain.stl_file, "model.stl");
    EXPECT_EQ(plain.finishing.finish_tool, 6.0);
    EXPECT_EQ(plain.finishing.finish_stepover, 0.2);
    EXPECT_EQ(plain.finishing.finish_strategy, "raster_angle");
    EXPECT_EQ(plain.finishing.finish_angle, 30.0);
    // Compares the settings as a whole, so the changed feed rate and precision must both arrive.
    EXPECT_EQ(plain.gcode_settings, settings);
    EXPECT_EQ(plain.offset_x, 1.5);
    EXPECT_EQ(plain.offset_y, -2.0);
    EXPECT_EQ(plain.offset_z, -2.5);
    EXPECT_EQ(plain.finishing.finish_resolution, std::optional<double>(0.3));
    EXPECT_EQ(plain.finishing.v_bit_tip_diameter, std::optional<double>(0.2));
    // Without a rectangle area the job has no work area, no limit to the projection and a closing
    // radius of zero.
    EXPECT_FALSE(plain.work_area_bounds);
    EXPECT_FALSE(plain.limit_to_model_projection);
    EXPECT_EQ(plain.projection_closing_radius, 0.0);
    EXPECT_FALSE(plain.roughing_gcode_path);
    EXPECT_FALSE(plain.roughing_tool_diameter);

    RectangleReliefArea area;
    area.finishing_work_area_bounds = {1.0, 2.0, 30.0, 40.0};
    const FinishingJobArgs ball = finishing_job_for(o, settings, 0.0, area);
    EXPECT_EQ(ball.work_area_bounds, area.finishing_work_area_bounds);
    EXPECT_TRUE(ball.limit_to_model_projection);
    EXPECT_EQ(ball.projection_closing_radius, 5.0);
    // The tool type is the one thing changed from the previous call, so the drop of the closing
    // radius from 5.0 to 0.0 is due to the V-bit. The limit to the projection stays on.
    o.finish_tool_type = "v_bit";
    const FinishingJobArgs vbit = finishing_job_for(o, settings, 0.0, area);
    EXPECT_TRUE(vbit.limit_to_model_projection);
    EXPECT_EQ(vbit.projection_closing_radius, 0.0);
}
