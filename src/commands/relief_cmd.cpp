/*
 * Declares the command-line interface of `relief`: its name, help text, two positional arguments
 * and its options with their types and defaults, all registered on one command object. Building
 * that object parses and runs nothing; it stores a callback that gets the parsed values once an
 * invocation has been read. The callback uses none of them and ends each run with a
 * ClickException.
 */
#include "commands/relief_cmd.h"

#include "commands/comment_options.h"

namespace ormavex {

namespace {

void relief(const cli::Params& params) {
    (void)params;
    throw ClickException("The relief command is not available in this build yet");
}

}  // namespace

// Each call makes a new command object, so code that wants one shared instance has to keep the
// pointer. The worker's table is filled by comparing command names with "relief", so a new name
// here needs the same change in worker_commands.
cli::CommandPtr make_relief_command() {
    using cli::ParamType;
    using cli::Value;
    // Adjacent literals join into one help text, so every line break must be written as \n, and a
    // stray comma between two pieces would start another constructor argument. The lambda captures
    // nothing and drops the context.
    auto cmd = std::make_shared<cli::Command>(
        "relief",
        "STL 3D 浮雕加工\n\n"
        "STL_FILE: 输入的 STL 文件路径\n"
        "OUTPUT_DIR: 输出目录\n\n"
        "工作流程:\n"
        "1. 读取 STL 模型尺寸\n"
        "2. 计算需要预先清除的材料深度 (depth_difference)\n"
        "3. 生成 Pocket Clearing 层 (如果需要)\n"
        "4. 切片 STL 生成 SVG 文件\n"
        "5. 生成粗加工 G 代码\n"
        "6. 生成精加工 G 代码",
        [](cli::Context&, const cli::Params& p) { relief(p); });
    // Declaration order fixes the positions: STL path first, output folder second. The defaults
    // repeat the initial values of ReliefOptions, so change both together. Options without a
    // default, such as --finish-resolution, are std::optional there, which keeps "not given" apart
    // from a number. A --finish-stepover of 0.15 means 0.15 * 3.175 = 0.476 mm between passes for
    // the default ball nose, but 0.15 mm for a V-bit. The nullopt of --include-comments likewise
    // keeps "neither flag given" apart from --no-comments.
    cmd->argument("stl_file", ParamType::path(true))
        .argument("output_dir", ParamType::unchecked_path())
        .option({"--layer-height"}, ParamType::real(), "切片层高 (mm)", Value::real(1.0))
        .option({"--rough-tool"}, ParamType::real(), "粗加工刀具直径 (mm)", Value::real(3.175))
        .option({"--depth-per-pass"}, ParamType::real(), "每刀深度 (mm)", Value::real(1.0))
        .option({"--rough-stepover"}, ParamType::real(), "粗加工行距比 (0-1)", Value::real(0.4))
        .option({"--finish-tool"}, ParamType::real(), "精加工刀具直径 (mm)", Value::real(3.175))
        .option({"--finish-stepover"}, ParamType::real(), "精加工行距 (球头刀: 刀具直径的比例; V刀: 绝对距离 mm)",
                Value::real(0.15))
        .option({"--finish-strategy"}, ParamType::choice({"parallel_x", "parallel_y", "raster_angle"}),
                "Finishing strategy", Value::text("parallel_x"))
        .option({"--finish-angle"}, ParamType::real(), "Raster finishing angle (degrees)", Value::real(45.0))
        .option({"--finish-tool-type"}, ParamType::choice({"ball_nose", "v_bit"}),
                "精加工刀具类型 (ball_nose=球头刀, v_bit=V刀)", Value::text("ball_nose"))
        .option({"--v-bit-angle"}, ParamType::real(), "V-bit angle (degrees)", Value::real(30.0))
        .option({"--v-bit-tip-diameter"}, ParamType::real(),
                "V-bit flat tip diameter (mm); defaults to 0.1mm for nominal-size V-bits")
        .option({"--finish-resolution"}, ParamType::real(), "精加工采样分辨率 (mm), 默认自动计算")
        .option({"--feed-rate"}, ParamType::integer(), "进给速度 (mm/min)", Value::integer(800))
        .option({"--plunge-rate"}, ParamType::integer(), "下刀速度 (mm/min)", Value::integer(300))
        .option({"--spindle-speed"}, ParamType::integer(), "主轴转速 (RPM)", Value::integer(12000))
        .option({"--safe-z"}, ParamType::real(), "安全高度 (mm)", Value::real(5.0))
        .option({"--board-height"}, ParamType::real(), "木板厚度 (mm), 0=使用STL高度", Value::real(0.0))
        .option({"--offset-x"}, ParamType::real(), "STL X 偏移 (mm)", Value::real(0.0))
        .option({"--offset-y"}, ParamType::real(), "STL Y 偏移 (mm)", Value::real(0.0))
        .option({"--offset-z"}, ParamType::real(), "STL Z 位置 (mm), 模型底部相对木板顶面", Value::real(0.0))
        .option({"--cut-style"}, ParamType::choice({"rectangle_relief"}), "Explicit STL cut style")
        .option({"--material-width"}, ParamType::real(), "Material X dimension for explicit cut styles (mm)")
        .option({"--material-height"}, ParamType::real(), "Material Y dimension for explicit cut styles (mm)")
        .option({"--padding-back", "--padding-top"}, ParamType::real(), "Rectangle Relief padding at positive Y (mm)",
                Value::real(0.0))
        .option({"--padding-front", "--padding-bottom"}, ParamType::real(),
                "Rectangle Relief padding at negative Y (mm)", Value::real(0.0))
        .option({"--padding-left"}, ParamType::real(), "Rectangle Relief padding at negative X (mm)", Value::real(0.0))
        .option({"--padding-right"}, ParamType::real(), "Rectangle Relief padding at positive X (mm)",
                Value::real(0.0))
        .option({"--frame-type"}, ParamType::choice({"frameless", "cutout", "cutout_with_tabs"}), "边框切割类型",
                Value::text("frameless"))
        .flag_pair("--enable-roughing", "--no-roughing", "Enable roughing", true)
        .flag_pair("--enable-finishing", "--no-finishing", "Enable finishing", true)
        .flag_pair("--parallel-finishing", "--sequential-finishing",
                   "Run finishing in a background process while roughing runs; use sequential mode to reduce peak "
                   "memory",
                   true)
        .flag_pair("--enable-edge-contour", "--no-edge-contour", "Enable edge contour cleanup", true)
        .option({"--precision"}, ParamType::integer(), "G代码坐标小数位数 (默认 3)", Value::integer(3))
        .flag_pair("--include-comments", "--no-comments", "Include comments in output G-code", std::nullopt);
    // The chained calls registered everything on the object behind this pointer, so their own
    // result is not needed.
    return cmd;
}

}  // namespace ormavex
