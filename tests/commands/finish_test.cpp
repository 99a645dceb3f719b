// The finish command end to end: an STL model to a ball-nose finishing program,
// its console lines, and how it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_process.h"
#include "../support/scratch_dir.h"
#include "../support/text_search.h"
#include "../support/stl_bytes.h"
#include "platform/mesh/mesh.h"

namespace {

std::string step_block() { return std::string(ORMAVEX_TEST_DATA) + "/stl/step_block.stl"; }

}  // namespace

TEST(FinishCommand, WritesTheFinishingProgramAndReportsOnTheConsole) {
    ScratchDir dir;
    const std::string out_file = dir.path("finish.nc");
    const auto r = run_ormavex({"finish", step_block(), out_file, "--tool-diameter", "2", "--sampling-resolution",
                                "0.5", "--feed-rate", "1200", "--spindle-speed", "16000", "--safe-z", "8"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"输入文件: " + step_block(), "输出文件: " + out_file, "刀具直径: 2.0mm",
                                        "策略: parallel_x", "加载STL模型...", "使用默认步距: 0.800mm"}));
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "生成G代码...");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"", "✓ 精加工G代码生成完成！", "输出文件: " + out_file}));
    // Each engine update: the progress line ending in a carriage return, the
    // message line, then the relay's JSON line; the relief computation runs once.
    EXPECT_TRUE(contains(r.out, "进度: 0%\r浮雕加工进度: 0%\n{\"progress\": 0, \"log\": \"浮雕加工进度: 0%\"}\n"))
        << r.out;
    EXPECT_EQ(count_of(r.out, "{\"progress\": 95, "), 1u);
    EXPECT_EQ(count_of(r.out, "\n使用球头刀自动采样分辨率") + count_of(r.out, "\n使用指定采样分辨率: 0.5000mm\n"), 1u);
    EXPECT_EQ(count_of(r.out, "[MEMORY] phase=relief.paths_ready"), 2u);  // the dim line and the JSON line

    const std::string program = read_file(out_file);
    EXPECT_EQ(program.rfind("; ReliefToolpath\n; mm mode\nG21\n; absolute positioning\nG90\n; spindle on\nG0 Z8.0\nM3 S16000\n", 0),
              0u)
        << program.substr(0, 200);
    EXPECT_EQ(count_of(program, "; ReliefToolpath\n"), 1u);
    EXPECT_EQ(count_of(program, "; Bounds: "), 1u);
    EXPECT_TRUE(contains(program, "G0 X0.000 Y0.000\nG1 Z0.000 F100\n")) << program.substr(0, 400);
    EXPECT_TRUE(contains(program, " F1200\n"));
    // The low half of the step lies 1 mm under the top; the ball rolls over the
    // step's edge along a circle of its radius, with points added between the
    // grid's where it drops ever more steeply.
    EXPECT_TRUE(contains(program, "\nG1 X5.000 Y0.000\nG1 X5.125 Y0.000 Z-0.008\nG1 X5.250 Y0.000 Z-0.032\n"
                                  "G1 X5.375 Y0.000 Z-0.073\nG1 X5.500 Y0.000 Z-0.134\nG1 X5.625 Y0.000 Z-0.219\n"
                                  "G1 X5.750 Y0.000 Z-0.339\nG1 X5.812 Y0.000 Z-0.417\nG1 X5.875 Y0.000 Z-0.516\n"
                                  "G1 X5.938 Y0.000 Z-0.652\nG1 X5.969 Y0.000 Z-0.752\nG1 X5.984 Y0.000 Z-0.824\n"
                                  "G1 X6.000 Y0.000 Z-1.000\nG1 X6.500 Y0.000\n"))
        << program.substr(0, 800);
}

TEST(FinishCommand, StepoverReportByOptions) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"--stepover", "0.15"}, {"步距: 0.900mm (基于 15.0% 比例)"}},
        {{}, {"使用默认步距: 2.400mm"}},
        {{"--stepover", "0"}, {"使用默认步距: 2.400mm"}},
        {{"--scallop-height", "0.01"}, {"目标残脊高度: 0.01mm", "计算得到步距: 0.489mm"}},
        // The scallop height governs when both are given.
        {{"--scallop-height", "0.01", "--stepover", "0.15"}, {"目标残脊高度: 0.01mm", "计算得到步距: 0.489mm"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"finish", step_block(), dir.path("o.nc"), "--tool-diameter", "6",
                                         "--sampling-resolution", "0.5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 5u + c.lines.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 5 + static_cast<std::ptrdiff_t>(c.lines.size())),
                  c.lines);
    }
}

TEST(FinishCommand, SamplingResolutionAtOrBelowZeroChoosesItAutomatically) {
    struct Case {
        std::string value;
        int status;
        std::string expected;  // the resolution line on standard output, or standard error's ending
    };
    const Case cases[] = {
        {"0.5", 0, "\n使用指定采样分辨率: 0.5000mm\n"},
        {"0", 0, "\n使用球头刀自动采样分辨率: 0.1500mm\n"},
        {"-1", 0, "\n使用球头刀自动采样分辨率: 0.1500mm\n"},
        {"-0.25", 0, "\n使用球头刀自动采样分辨率: 0.1500mm\n"},
        {"nan", 2, "'nan' is not a valid float.\n"},
        {"inf", 2, "'inf' is not a valid float.\n"},
        {"-inf", 2, "'-inf' is not a valid float.\n"},
        // Too large for a double: it would read as infinity.
        {"1e400", 2, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScratchDir dir;
        const auto r = run_ormavex({"finish", step_block(), dir.path("o.nc"), "--tool-diameter", "3",
                                    "--sampling-resolution=" + c.value});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
            EXPECT_TRUE(std::filesystem::exists(dir.path("o.nc")));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.size() >= c.expected.size() &&
                        r.err.compare(r.err.size() - c.expected.size(), c.expected.size(), c.expected) == 0)
                << r.err;
            EXPECT_TRUE(contains(r.err, "--sampling-resolution")) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.path("o.nc")));
        }
    }
}

TEST(FinishCommand, FailuresPrintTheMessageAndTraceAndLeaveNoFile) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
        std::string trace_tail;
        std::string err_tail = "";  // standard error's ending when it is not the trace's
    };
    const Case cases[] = {
        {{"--strategy", "waterline"}, "策略 ReliefStrategy.CONTOUR 尚未实现",
         "NotImplementedError: 策略 ReliefStrategy.CONTOUR 尚未实现"},
        // A scallop height at the radius leaves no room between rows.
        {{"--scallop-height", "3"}, "Scan lines cannot be laid out", "ValueError: Scan lines cannot be laid out"},
        // A row spacing of 6e-300 mm asks for more lines than a size can count;
        // it wrote a one-line program and reported success.
        {{"--stepover", "1e-300"}, "finishing raster too large", "ValueError: finishing raster too large"},
        // Machine words beyond a 32-bit integer would be written wrapped round
        // (4294968096 as F800), so they are refused.
        {{"--feed-rate", "4294968096"}, "--feed-rate is out of range", "ClickException: --feed-rate is out of range",
         "Error: --feed-rate is out of range\n"},
        {{"--plunge-rate", "2147483648"}, "--plunge-rate is out of range",
         "ClickException: --plunge-rate is out of range", "Error: --plunge-rate is out of range\n"},
        {{"--spindle-speed", "99999999999"}, "--spindle-speed is out of range",
         "ClickException: --spindle-speed is out of range", "Error: --spindle-speed is out of range\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.touch("o.nc", "keep me");
        std::vector<std::string> args = {"finish", step_block(), dir.path("o.nc"), "--tool-diameter", "6",
                                         "--sampling-resolution", "0.5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "\n✗ 生成失败: " + c.message)) << r.out;
        EXPECT_TRUE(contains(r.out, "\nError trace (most recent call last):\n  in command 'ormavex finish'\n" + c.trace_tail))
            << r.out;
        EXPECT_FALSE(contains(r.out, "✓ 精加工G代码生成完成！"));
        EXPECT_TRUE(contains(r.err, c.err_tail.empty() ? c.trace_tail : c.err_tail)) << r.err;
        EXPECT_EQ(read_file(dir.path("o.nc")), "keep me");
    }
    // The waterline run got as far as the height field before it failed.
    ScratchDir dir;
    const auto r = run_ormavex({"finish", step_block(), dir.path("o.nc"), "--tool-diameter", "6", "--strategy",
                                "waterline", "--sampling-resolution", "0.5"});
    EXPECT_TRUE(contains(r.out, "\n生成G代码...\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "{\"progress\": 45, ")) << r.out;
    EXPECT_FALSE(contains(r.out, "{\"progress\": 47, ")) << r.out;
}

TEST(FinishCommand, AModelWithoutAreaSeenFromAboveNamesTheFile) {
    // Three vertices on one line: the finishing grid had no width and divided by zero.
    ScratchDir dir;
    dir.touch("line.stl", "solid t\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
                          "   vertex 2 0 1\n  endloop\n endfacet\nendsolid t\n");
    const auto r = run_ormavex({"finish", dir.path("line.stl"), dir.path("o.nc"), "--tool-diameter", "3"});
    EXPECT_EQ(r.status, 1);
    const std::string message =
        "the model in " + dir.path("line.stl") + " has no extent along Y: its triangles enclose no area to finish";
    EXPECT_TRUE(contains(r.err, "ValueError: " + message)) << r.err;
    EXPECT_FALSE(contains(r.err, "ZeroDivisionError")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("o.nc")));
}

TEST(FinishCommand, BadInputsFailThroughTheGuardOrTheParser) {
    ScratchDir dir;
    dir.touch("broken.stl", "solid x\n  facet normal 0 0 1\n    outer loop\n      vertex 0 0\n");
    auto r = run_ormavex({"finish", dir.path("broken.stl"), dir.path("o.nc"), "--tool-diameter", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "加载STL模型...\n✗ 生成失败: ")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path("o.nc")));

    // A folder that does not exist fails at the write, after the computation.
    r = run_ormavex({"finish", step_block(), dir.path("missing/o.nc"), "--tool-diameter", "3",
                     "--sampling-resolution", "0.5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "{\"progress\": 95, ")) << r.out;
    EXPECT_TRUE(contains(r.out, "✗ 生成失败: ")) << r.out;

    // The parser rejects a missing diameter before the body prints anything.
    r = run_ormavex({"finish", step_block(), dir.path("o.nc")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "Error: Missing option '--tool-diameter'.")) << r.err;
}

TEST(FinishCommand, CommentsFollowTheCommandFlagThenTheRootFlag) {
    struct Case {
        std::vector<std::string> args;
        bool comments;
    };
    ScratchDir dir;
    const std::string out = dir.path("o.nc");
    const std::vector<std::string> base = {"finish", step_block(), out, "--tool-diameter", "3", "--sampling-resolution", "1"};
    auto with = [&](std::vector<std::string> front, std::vector<std::string> back) {
        std::vector<std::string> args = std::move(front);
        args.insert(args.end(), base.begin(), base.end());
        args.insert(args.end(), back.begin(), back.end());
        return args;
    };
    const Case cases[] = {
        {with({}, {}), true},
        {with({}, {"--no-comments"}), false},
        {with({"--no-comments"}, {}), false},
        {with({"--no-comments"}, {"--include-comments"}), true},
    };
    for (const auto& c : cases) {
        const auto r = run_ormavex(c.args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string program = read_file(out);
        EXPECT_EQ(contains(program, "; ReliefToolpath\n"), c.comments) << program.substr(0, 120);
        // Without comments only the closing bounds line is left.
        if (!c.comments) {
            EXPECT_EQ(count_of(program, ";"), 1u);
        }
        EXPECT_TRUE(contains(program, "G1 "));
    }
}

TEST(FinishCommand, RunsAsAWorkerJob) {
    ScratchDir dir;
    const std::string out = dir.path("o.nc");
    const std::string request = "{\"id\": \"f1\", \"argv\": [\"finish\", \"" + step_block() + "\", \"" + out +
                                "\", \"--tool-diameter\", \"3\", \"--strategy\", \"raster_angle\", \"--sampling-resolution\", \"1\"]}\n";
    const auto r = run_ormavex({"serve"}, request);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "{\"id\": \"f1\", \"type\": \"done\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"line\": \"生成斜向(45.0度)平行线路径（原生旋转光线投射边界无损方案）...\"")) << r.out;
    EXPECT_TRUE(contains(read_file(out), "; ReliefToolpath\n"));
}

TEST(FinishCommand, ABinaryModelReportsTheVerticesOfItsMergedCorners) {
    // A surface of 24,000 triangles (more than one reading piece), with and
    // without a base under it: the log counts each corner position once.
    ScratchDir dir;
    const std::string model = dir.path("relief.stl");
    std::ofstream(model, std::ios::binary) << stl_bytes::binary_stl(stl_bytes::float_triangles(
        ormavex::mesh_test::relief_model(ormavex::mesh_test::wavy_relief_height, 0, 0, 60, 40, 120, 100, false)));
    const std::size_t vertices = ormavex::TriangleMesh::load_stl(model).vertices().size();
    ASSERT_EQ(vertices, 121u * 101u);
    struct Case {
        const char* base;
        std::string line;
    };
    for (const Case& c : {Case{"0", "底座添加成功: " + std::to_string(vertices) + " 顶点, 24000 面"},
                          Case{"2", "底座添加成功: " + std::to_string(vertices + 8) + " 顶点, 24012 面"}}) {
        const auto r = run_ormavex({"finish", model, dir.path("o.nc"), "--tool-diameter", "3", "--sampling-resolution",
                                    "0.5", "--base-thickness", c.base});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(count_of(r.out, "\n" + c.line + "\n"), 1u) << "base " << c.base << "\n" << r.out.substr(0, 3000);
    }
}
