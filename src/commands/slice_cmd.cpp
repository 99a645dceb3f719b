// STL切片命令
#include "commands/slice_cmd.h"

namespace ormavex {

namespace {

void slice(const cli::Params& params) {
    (void)params;
    throw ClickException("The slice command is not available in this build yet");
}

}  // namespace

cli::CommandPtr make_slice_command() {
    using cli::ParamType;
    using cli::Value;
    auto cmd = std::make_shared<cli::Command>(
        "slice", "STL模型切片\n\n将3D STL模型按指定层高切片，输出SVG文件\n\n核心算法来自已验证的实现（100+次雕刻实验）",
        [](cli::Context&, const cli::Params& p) { slice(p); });
    cmd->argument("input_file", ParamType::path(true))
        .argument("output_dir", ParamType::path(false))
        .option({"--layer-height"}, ParamType::real(), "层高 (mm)", Value::real(0.5))
        .option({"--start-z"}, ParamType::real(), "起始Z坐标 (mm)", Value::real(0.0))
        .flag_pair("--debug", "--no-debug", "启用调试模式", false);
    return cmd;
}

}  // namespace ormavex
