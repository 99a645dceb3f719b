// V雕命令
#include "commands/vcarve.h"
#include "commands/file_command.h"

#include "platform/console.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

const Console console;

// Values are looked up by name, and tool_angle, max_depth and flat_depth are the option names
// registered below with dashes turned into underscores, so renaming an option means changing its
// lookup here too.
void vcarve(const cli::Params& p) {
    const std::string& input_file = p.get_text("input_file");
    const std::string& output_file = p.get_text("output_file");
    const double tool_angle = p.get_float("tool_angle");
    const double max_depth = p.get_float("max_depth");
    const double flat_depth = p.get_float("flat_depth");
    // tip_diameter, feed_rate, plunge_rate, spindle_speed and safe_z are accepted
    // for the coming implementation and not used yet.

    console.print("[cyan]输入文件: " + escape_markup(input_file) + "[/cyan]");
    // Both paths are escaped because square brackets in a file name would otherwise be read as
    // style tags like the surrounding [cyan].
    console.print("[cyan]输出文件: " + escape_markup(output_file) + "[/cyan]");
    console.print("[cyan]V刀角度: " + float_repr(tool_angle) + "°[/cyan]");
    console.print("[cyan]最大深度: " + float_repr(max_depth) + "mm[/cyan]");
    // The default of 0.0 prints no flat-depth line, and neither does a negative value.
    if (flat_depth > 0) console.print("[cyan]平底深度: " + float_repr(flat_depth) + "mm[/cyan]");
    console.print("[yellow]⚠ 功能开发中...[/yellow]");
}

}  // namespace

cli::CommandPtr make_vcarve_command() {
    using cli::ParamType;
    using cli::Value;
    // The handler also reads input_file and output_file, which are not among the options added
    // below, so they have to come from make_file_command.
    auto cmd = make_file_command("vcarve", "V-Carving雕刻\n\n使用中轴线算法生成V雕刀路", vcarve);
    // The tool angle alone has no default, and the handler reads it without checking for absence.
    cmd->option({"--tool-angle"}, ParamType::real(), "V刀角度 (度)", Value::none(), true)
        .option({"--tip-diameter"}, ParamType::real(), "刀尖直径 (mm)", Value::real(0.0))
        .option({"--max-depth"}, ParamType::real(), "最大深度 (mm)", Value::real(10.0))
        .option({"--flat-depth"}, ParamType::real(), "平底深度 (mm)", Value::real(0.0))
        .option({"--feed-rate"}, ParamType::integer(), "进给速度 (mm/min)", Value::integer(600))
        .option({"--plunge-rate"}, ParamType::integer(), "下刀速度 (mm/min)", Value::integer(200))
        .option({"--spindle-speed"}, ParamType::integer(), "主轴转速 (RPM)", Value::integer(12000))
        .option({"--safe-z"}, ParamType::real(), "安全高度 (mm)", Value::real(5.0));
    return cmd;
}

}  // namespace ormavex
