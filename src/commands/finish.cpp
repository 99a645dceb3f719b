// 3D精加工命令
#include "commands/finish.h"

#include "commands/comment_options.h"

namespace ormavex {

namespace {

void finish(const cli::Params& params) {
    (void)params;
    throw ClickException("The finish command is not available in this build yet");
}

}  // namespace

cli::CommandPtr make_finish_command() {
    using cli::ParamType;
    using cli::Value;
    auto cmd = std::make_shared<cli::Command>(
        "finish", "浮雕3D精加工\n\n从STL模型生成球头刀精加工G代码\n\n核心算法来自已验证的实现（100+次雕刻实验）",
        [](cli::Context&, const cli::Params& p) { finish(p); });
    cmd->argument("input_file", ParamType::path(true))
        .argument("output_file", ParamType::path(false))
        .option({"--tool-diameter"}, ParamType::real(), "刀具直径 (mm)", Value::none(), true)
        .option({"--strategy"}, ParamType::choice({"parallel_x", "parallel_y", "raster_angle", "waterline"}),
                "精加工策略", Value::text("parallel_x"))
        .option({"--raster-angle"}, ParamType::real(), "扫描线角度 (度), 用于 raster_angle 策略", Value::real(45.0))
        .option({"--stepover"}, ParamType::real(), "步距 (刀具直径的比例, 例如 0.15 表示 15%)")
        .option({"--scallop-height"}, ParamType::real(), "目标残脊高度 (mm)")
        .option({"--feed-rate"}, ParamType::integer(), "进给速度 (mm/min)", Value::integer(800))
        .option({"--plunge-rate"}, ParamType::integer(), "下刀速度 (mm/min)", Value::integer(100))
        .option({"--spindle-speed"}, ParamType::integer(), "主轴转速 (RPM)", Value::integer(12000))
        .option({"--safe-z"}, ParamType::real(), "安全高度 (mm)", Value::real(5.0))
        .option({"--base-thickness"}, ParamType::real(), "底座厚度 (mm，用于处理孔洞)", Value::real(0.0))
        .option({"--sampling-resolution"}, ParamType::real(), "采样分辨率 (mm), 默认自动计算")
        .flag_pair("--include-comments", "--no-comments", "Include comments in output G-code", std::nullopt);
    return cmd;
}

}  // namespace ormavex
