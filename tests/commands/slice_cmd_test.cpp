#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../file_io/stl_test_support.h"
#include "../support/model_builders.h"
#include "file_io/svg_reader_v5.h"
#include "run_process.h"
#include "../support/scratch_dir.h"
#include "../support/std_capture.h"
#include "../support/text_search.h"

namespace {

namespace fs = std::filesystem;
using ormavex::Geometry;

std::string stl(const char* name) { return std::string(ORMAVEX_TEST_DATA) + "/stl/" + name; }

TEST(SliceCommand, SlicesAModelAndReportsTheLayerCount) {
    struct Case {
        std::vector<std::string> options;
        std::string height_line;
        std::size_t layers;
    };
    const Case cases[] = {
        // One file per depth: the lowest height of a model whose height is a
        // whole number of layers is cut at its bottom again and has none.
        {{}, "层高: 0.5mm", 12},
        {{"--layer-height", "1"}, "层高: 1.0mm", 6},
        {{"--layer-height", "2", "--start-z", "5", "--no-debug"}, "层高: 2.0mm", 3},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string out = dir.path("layers");
        std::vector<std::string> args{"slice", stl("box_with_pocket.stl"), out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run_ormavex(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("切片STL文件: " + stl("box_with_pocket.stl") + "\n输出目录: " + out + "\n" +
                                  c.height_line + "\n加载STL: ",
                              0),
                  0u)
            << r.out;
        const std::string tail = "\n✓ 切片完成！生成了 " + std::to_string(c.layers) + " 个SVG文件\n输出目录: " + out + "\n";
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        // Each update: the progress line ending in a carriage return, the message,
        // then the relay's own JSON line.
        EXPECT_NE(r.out.find("进度: 2%\r加载STL模型\n{\"progress\": 2, \"log\": \"加载STL模型\"}\n"), std::string::npos);
        EXPECT_EQ(count_of(r.out, "✗"), 0u);
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(out)) files += e.path().extension() == ".svg";
        EXPECT_EQ(files, c.layers);
    }
}

TEST(SliceCommand, MaterialUnderAnOffsetBoxIsNeverPocketed) {
    // A 10 x 10 box from z 0 to 2.5 with a second one on it shifted 5 mm
    // along X, up to z 5: the lower box's left half stands free above 2.5 mm
    // but is the model's own material below that.
    ScratchDir dir;
    std::vector<ormavex::mesh_test::Triangle> tris;
    ormavex::mesh_test::add_box(tris, {0, 0, 0}, {10, 10, 2.5});
    ormavex::mesh_test::add_box(tris, {5, 0, 2.5}, {15, 10, 5});
    const std::string model = dir.path("offset_boxes.stl");
    ormavex::stl_test::write_ascii_stl(model, tris);
    const std::string out = dir.path("layers");
    const ProcessResult r = run_ormavex({"slice", model, out, "--layer-height", "0.5", "--no-debug"});
    ASSERT_EQ(r.status, 0) << r.err;

    const Geometry lower = Geometry::box(0, 0, 10, 10), upper = Geometry::box(5, 0, 15, 10);
    const Geometry left_half = Geometry::box(0, 0, 5, 10);
    std::size_t under_the_step = 0, left_half_cleared = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // "slice_NNNN_<depth>mm.svg"; the model's top is at 5, so a layer cuts
        // at 5 + its depth, and the material standing above that height, seen
        // from above, must stay.
        const double depth = std::stod(name.substr(11, name.size() - 17));
        const double cut = 5.0 + depth;
        const bool below_step = cut < 2.5 - 1e-7;
        under_the_step += below_step;
        const Geometry standing = below_step ? lower.unite(upper) : upper;
        ormavex::SVGReaderV5 reader;
        for (const ormavex::SVGEntityV5& pocket : reader.read(entry.path().string())) {
            EXPECT_EQ(pocket.target_depth, depth);
            EXPECT_LT(pocket.geometry.intersection(standing).area(), 1e-6) << "cut at " << cut;
            left_half_cleared += pocket.geometry.intersection(left_half).area() > 50 - 1e-6;
        }
    }
    EXPECT_EQ(under_the_step, 5u);  // -5.0 down to -3.0, one file each
    // Above the step the free half of the lower box is cleared down to it.
    EXPECT_EQ(left_half_cleared, 5u);
}

TEST(SliceCommand, StartZMovesTheModelAndDebugAddsItsFolder) {
    ScratchDir dir;
    const std::string out = dir.path("layers");
    const ProcessResult r =
        run_ormavex({"slice", stl("stepped_block.stl"), out, "--start-z", "5", "--layer-height", "2", "--debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("模型已垂直移动: 5.00mm\n移动后Z范围: 5.00mm - 11.00mm\n"), std::string::npos);
    EXPECT_NE(r.out.find("调试文件保存在: " + out + "/debug\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(out + "/debug"));
}

TEST(SliceCommand, AFailurePrintsOneRedLineAndFails) {
    ScratchDir dir;
    const std::string not_stl = std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt";
    const ProcessResult r = run_ormavex({"slice", not_stl, dir.path("layers")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_of(r.out, "✗ 切片失败: "), 1u);
    EXPECT_EQ(r.out.find("✓"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path("layers")));

    // A missing input is refused by the parser before the command runs.
    const ProcessResult usage = run_ormavex({"slice", dir.path("missing.stl"), dir.path("x")});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
}

TEST(SliceCommand, AModelWithoutHeightHasNoLayerToCut) {
    // A flat sheet of triangles, at the origin's height or above it, and one
    // whose height is below a thousandth of a millimetre: no layer holds model
    // data, and no layer file is written.
    using ormavex::Vec3;
    using ormavex::mesh_test::Triangle;
    auto sheet = [](double z0, double z1) {
        return std::vector<Triangle>{{Vec3{0, 0, z0}, Vec3{10, 0, z0}, Vec3{10, 10, z1}},
                                     {Vec3{0, 0, z0}, Vec3{10, 10, z1}, Vec3{0, 10, z0}}};
    };
    const std::vector<Triangle> cases[] = {sheet(0, 0), sheet(3, 3), sheet(3, 3.0005)};
    for (const auto& tris : cases) {
        ScratchDir dir;
        const std::string model = dir.path("flat.stl");
        ormavex::stl_test::write_ascii_stl(model, tris);
        const std::string out = dir.path("layers");
        const ProcessResult r = run_ormavex({"slice", model, out});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(count_of(r.out, "✗ 切片失败: 未找到包含模型数据的层"), 1u) << r.out;
        EXPECT_EQ(r.out.find("✓"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST(SliceCommand, LargeFilesAreJudgedBeforeTheyAreReadAndMemoryRunningOutIsAClearError) {
    // Sparse 1 GB files: they take no disk space, but reading one whole takes
    // a gigabyte of memory. The process may use 700 MB of address space.
    ScratchDir dir;
    auto sparse = [&](const std::string& name, const std::string& head, std::uint64_t size = 1ull << 30) {
        const std::string path = dir.path(name);
        { std::ofstream(path, std::ios::binary) << head; }
        fs::resize_file(path, size);
        return path;
    };
    std::string header(80, 'x');
    header += std::string("\x05\0\0\0", 4);
    // 21474834 triangles (0x0147AE12) fill 1073741784 bytes exactly.
    std::string full_header(80, 'x');
    full_header += std::string("\x12\xAE\x47\x01", 4);
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {"a binary header whose count does not match the size", sparse("counted.stl", header),
         "binary STL announces 5 triangles (334 bytes) but holds 1073741824 bytes"},
        {"a binary solid too large for the memory", sparse("huge.stl", full_header, 84 + 50ull * 21474834),
         "not enough memory"},
        // A file that opens as a solid is read as text as far as it is text.
        {"an ASCII solid that is no text", sparse("hollow.stl", "solid hollow\n"),
         "ASCII STL, line 2: a NUL byte: this is not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = "ulimit -v 700000; exec " + shell_quote(ORMAVEX_BINARY) + " slice " +
                                    shell_quote(c.file) + " " + shell_quote(dir.path("out")) + " >" +
                                    shell_quote(dir.path("stdout")) + " 2>" + shell_quote(dir.path("stderr"));
        const int raw = std::system(("bash -c " + shell_quote(command)).c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        const std::string out = read_file(dir.path("stdout")) + read_file(dir.path("stderr"));
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("bad_alloc"), std::string::npos) << out;
    }
}

TEST(SliceCommand, ARerunThatFailsLeavesTheEarlierLayersAndOneThatEndsReplacesThem) {
    // Two boxes of one height: their layers have the same names and other contents.
    ScratchDir dir;
    const auto box = [&](const std::string& name, double x, double y) {
        std::vector<ormavex::mesh_test::Triangle> tris;
        ormavex::mesh_test::add_box(tris, {0, 0, 0}, {x, y, 3});
        ormavex::stl_test::write_ascii_stl(dir.path(name), tris);
        return dir.path(name);
    };
    const std::string earlier_model = box("earlier.stl", 10, 10), later_model = box("later.stl", 20, 5);
    const std::string out = dir.path("layers");
    ASSERT_EQ(run_ormavex({"slice", earlier_model, out, "--layer-height", "0.5"}).status, 0);
    // A folder stands where the later run's last layer goes: that run fails at
    // its end, after it has made every other layer.
    std::string last_layer;
    for (const auto& e : fs::directory_iterator(out)) last_layer = std::max(last_layer, e.path().string());
    ASSERT_TRUE(fs::remove(last_layer));
    ASSERT_TRUE(fs::create_directory(last_layer));
    const auto earlier = folder_tree(out);
    ASSERT_EQ(earlier.size(), 6u);

    const ProcessResult failed = run_ormavex({"slice", later_model, out, "--layer-height", "0.5"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Is a directory"), std::string::npos) << failed.err;
    EXPECT_EQ(folder_tree(out), earlier);

    ASSERT_TRUE(fs::remove(last_layer));
    const ProcessResult ended = run_ormavex({"slice", later_model, out, "--layer-height", "0.5"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    const auto later = folder_tree(out);
    ASSERT_EQ(later.size(), earlier.size());
    for (const auto& [name, text] : later) {
        ASSERT_EQ(earlier.count(name), 1u) << name;
        if (name != fs::path(last_layer).filename()) {
            EXPECT_NE(text, earlier.at(name)) << name;
        }
    }
}

TEST(SliceCommand, ALayerHeightBeyondAnyMachineNamesTheOption) {
    // Its depth made a layer file name too long for the file system.
    for (const std::string height : {"-1e308", "1e308"}) {
        ScratchDir dir;
        const ProcessResult r = run_ormavex({"slice", stl("box.stl"), dir.path("layers"), "--layer-height", height});
        EXPECT_EQ(r.status, 1) << height;
        const std::string message = "--layer-height " + std::string(height == "1e308" ? "1e+308" : "-1e+308") +
                                    " mm is beyond the 1000000 mm a program may reach";
        EXPECT_NE(r.out.find("✗ 切片失败: " + message), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "Error: " + message + "\n");
        EXPECT_FALSE(fs::exists(dir.path("layers"))) << height;
    }
}

TEST(SliceCommand, AnOpenMeshIsNamedInAWarningBeforeTheLayersAreWorkedOut) {
    // A torus with a hole of 15 quads (30 triangles) near its top, beside the
    // closed one: the warning names the 16 edges around the hole and their box
    // before the sections are taken, and the layers' pockets are measured
    // against the closed torus's own.
    const std::vector<std::size_t> hole = ormavex::mesh_test::ring_torus_top_hole();
    ASSERT_EQ(hole.size(), 30u);
    ScratchDir dir;
    const auto slice_model = [&](const std::string& name, const std::vector<ormavex::mesh_test::Triangle>& tris) {
        ormavex::stl_test::write_ascii_stl(dir.path(name + ".stl"), tris);
        const ProcessResult r = run_ormavex({"slice", dir.path(name + ".stl"), dir.path(name), "--layer-height", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string closed = slice_model("closed", ormavex::mesh_test::ring_torus());
    const std::string open = slice_model("open", ormavex::mesh_test::ring_torus(hole));
    EXPECT_EQ(closed.find("WARNING"), std::string::npos) << closed;
    const std::size_t warning = open.find(
        "WARNING: The mesh is not closed: 16 open edges (edges of a single triangle) within X ");
    ASSERT_NE(warning, std::string::npos) << open;
    EXPECT_LT(warning, open.find("准备切片")) << "the warning comes before the work";
    const std::string line = open.substr(warning, open.find('\n', warning) - warning);
    EXPECT_NE(line.find(" mm. Its layers are sections of the mesh and may cut into the model near the holes."),
              std::string::npos)
        << line;
    // The hole spans ring steps 10 to 15 (56.25 to 84.375 degrees) at tube
    // steps 4 to 7 (z from 5 + 5 sin 60 degrees to the top at 10).
    EXPECT_NE(line.find(", Z 9.33..10.00 mm."), std::string::npos) << line;

    double worst = 0.0, total = 0.0;
    std::size_t layers = 0;
    {
        StdCapture quiet;  // the reader's own lines
        for (const auto& e : fs::directory_iterator(dir.path("closed"))) {
            const std::string name = e.path().filename().string();
            ormavex::SVGReaderV5 reader;
            const auto kept = reader.read(e.path().string());
            const auto opened = reader.read(dir.path("open") + "/" + name);
            Geometry closed_pocket = Geometry::empty(ormavex::GeometryType::Polygon), open_pocket = closed_pocket;
            for (const auto& p : kept) closed_pocket = closed_pocket.unite(p.geometry);
            for (const auto& p : opened) open_pocket = open_pocket.unite(p.geometry);
            const double into = open_pocket.difference(closed_pocket).area();
            worst = std::max(worst, into);
            total += into;
            ++layers;
        }
    }
    // What the warning says: the layers of the open mesh cut into the model.
    EXPECT_GT(worst, 1.0);
    std::cout << "[ open mesh ] torus with 30 triangles removed: pockets reach " << worst
              << " mm^2 into the closed torus's material at worst, " << total / static_cast<double>(layers)
              << " mm^2 per layer on average" << std::endl;
}

TEST(SliceCommand, RunsAsAWorkerJob) {
    ScratchDir dir;
    const std::string not_stl = std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt";
    const ProcessResult r = run_ormavex(
        {"serve"}, "{\"id\": \"s\", \"argv\": [\"slice\", \"" + stl("stepped_block.stl") + "\", \"" +
                       dir.path("a") + "\", \"--layer-height\", \"2\"]}\n{\"id\": \"f\", \"argv\": [\"slice\", \"" +
                       not_stl + "\", \"" + dir.path("b") + "\"]}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("{\"id\": \"s\", \"type\": \"log\", \"stream\": \"stdout\", \"line\": "
                         "\"{\\\"progress\\\": 100, \\\"log\\\": \\\"切片完成\\\"}\"}\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"line\": \"✓ 切片完成！生成了 3 个SVG文件\"}"), std::string::npos);
    EXPECT_NE(r.out.find("{\"id\": \"s\", \"type\": \"done\""), std::string::npos);
    EXPECT_EQ(count_of(r.out, "\"line\": \"✗ 切片失败: "), 1u);
    EXPECT_NE(r.out.find("{\"id\": \"f\", \"type\": \"error\", \"code\": \"ValueError\""), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path("a/slice_0002_-2.00mm.svg")));
    EXPECT_FALSE(fs::exists(dir.path("a/slice_0003_-2.00mm.svg")));
}

}  // namespace

TEST(SliceCommand, AFileThatIsNoModelIsNamedAndSaidToBeNoStl) {
    ScratchDir dir;
    std::string notes;
    for (int k = 0; k < 20; ++k) notes += "This is a note, not a model.\n";
    dir.touch("notes.txt", notes);
    // Corners a float or a double can hold, but no machine could reach.
    auto ascii = [](const std::string& far) {
        return "solid far\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex " + far +
               " 0 0\nvertex 0 1 1\nendloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
               "vertex 10 0 0\nvertex 0 10 5\nendloop\nendfacet\nendsolid far\n";
    };
    dir.touch("far28.stl", ascii("1e28"));
    dir.touch("far308.stl", ascii("1e308"));
    struct Case {
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir.path("notes.txt"), "ValueError: '" + dir.path("notes.txt") +
                                    "' is neither a valid binary STL nor an ASCII STL: binary STL announces "
                                    "1701080941 triangles (85054047134 bytes) but holds 580 bytes"},
        {dir.path("far28.stl"), "ValueError: STL file '" + dir.path("far28.stl") +
                                    "': mesh vertex (1e+28, 0.0, 0.0) lies farther than 1000000000 mm from the "
                                    "origin: no model is that large"},
        {dir.path("far308.stl"), "ValueError: STL file '" + dir.path("far308.stl") +
                                     "': mesh vertex (1e+308, 0.0, 0.0) lies farther than 1000000000 mm from the "
                                     "origin: no model is that large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::vector<std::string>> runs = {
            {"slice", c.file, dir.path("out")},
            {"finish", c.file, dir.path("out.nc"), "--tool-diameter", "3"},
        };
        for (const auto& args : runs) {
            const auto r = run_ormavex(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.out << r.err;
        }
    }
}
