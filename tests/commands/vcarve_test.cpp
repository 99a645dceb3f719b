/*
 * Checks the vcarve command from the outside by passing argument lists to run_ormavex and
 * comparing exit status, stdout and stderr. Accepted options lead to an echo of the paths and
 * settings, then a notice, and the output file is not created. Rejected options give status 2 and
 * an empty stdout, so parsing has to finish before the first line is printed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "commands/root.h"
#include "run_process.h"
#include "../support/scratch_dir.h"

using namespace ormavex;

namespace {
// ORMAVEX_TEST_DATA has to be a string macro supplied by the build.
std::string sign_file() { return std::string(ORMAVEX_TEST_DATA) + "/commands/sign.txt"; }
}  // namespace

TEST(Vcarve, PrintsItsSettingsAndTheNotice) {
    struct Case {
        std::vector<std::string> options;
        std::string angle_line, depth_line, flat_line;
    };
    // flat_line carries its own newline because the whole line is absent for a depth of 0, -1 or
    // none given.
    const Case cases[] = {
        {{"--tool-angle", "60"}, "V刀角度: 60.0°", "最大深度: 10.0mm", ""},
        {{"--tool-angle", "60", "--flat-depth", "0.5"}, "V刀角度: 60.0°", "最大深度: 10.0mm", "平底深度: 0.5mm\n"},
        {{"--tool-angle", "90.5", "--max-depth", "3", "--flat-depth", "0"}, "V刀角度: 90.5°", "最大深度: 3.0mm", ""},
        {{"--tool-angle", "30", "--flat-depth", "-1"}, "V刀角度: 30.0°", "最大深度: 10.0mm", ""},
        {{"--tool-angle", "1e-05", "--flat-depth", "1e-05"}, "V刀角度: 1e-05°", "最大深度: 10.0mm", "平底深度: 1e-05mm\n"},
    };
    for (const auto& c : cases) {
        // The folder does not exist, so status 0 also shows that no output is attempted.
        std::vector<std::string> args = {"vcarve", sign_file(), "/no/such/folder/out.nc"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = run_ormavex(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "输入文件: " + sign_file() + "\n输出文件: /no/such/folder/out.nc\n" + c.angle_line + "\n" +
                             c.depth_line + "\n" + c.flat_line + "⚠ 功能开发中...\n");
    }
    EXPECT_FALSE(std::filesystem::exists("/no/such/folder/out.nc"));
}

TEST(Vcarve, PathsWithBracketsPrintAsTyped) {
    const ScratchDir dir("ormavex_vcarve_[red]");
    const std::string in = dir.touch("in[0].svg", "x");
    auto r = run_ormavex({"vcarve", in, "out[1].nc", "--tool-angle", "45"});
    EXPECT_EQ(r.status, 0);
    // rfind with start 0 can only match at index 0, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind("输入文件: " + in + "\n输出文件: out[1].nc\n", 0), 0u) << r.out;
}

TEST(Vcarve, RejectsBadInputBeforePrintingAnything) {
    auto r = run_ormavex({"vcarve", sign_file(), "o.nc", "--tool-angle", "sixty"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: Invalid value for '--tool-angle': 'sixty' is not a valid float.\n"), std::string::npos);
    r = run_ormavex({"vcarve", sign_file(), "o.nc", "--tool-angle", "60", "--spindle-speed", "1.5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}
