// STL切片命令
#include "commands/slice_cmd.h"
#include "commands/file_command.h"

#include <cmath>

#include "file_io/stl_slicer.h"
#include "platform/console.h"
#include "utils/number_text.h"
#include "utils/progress.h"

namespace ormavex {

namespace {

const Console console;

// Runs one slicing job: reports the parsed parameters, then hands the paths and options to
// STLSlicer. A failure is printed here and still reaches the caller.
void slice(const cli::Params& p) {
    const std::string& input_file = p.get_text("input_file");
    const std::string& output_dir = p.get_text("output_dir");
    const double layer_height = p.get_float("layer_height");
    const double start_z = p.get_float("start_z");
    const bool debug = p.get_bool("debug");

    // Paths are escaped because square brackets in a name, such as part[red].stl, would otherwise
    // be read as style markup.
    console.print("[cyan]切片STL文件: " + escape_markup(input_file) + "[/cyan]");
    console.print("[cyan]输出目录: " + escape_markup(output_dir) + "[/cyan]");
    console.print("[cyan]层高: " + float_repr(layer_height) + "mm[/cyan]");
    // The negated comparison also rejects NaN, for which <= is false; 1000000 itself passes,
    // 1000001 does not.
    try {
        // A layer height of this size makes depths no file name can carry.
        if (!(std::fabs(layer_height) <= 1e6))
            throw ClickException("--layer-height " + float_repr(layer_height) +
                                 " mm is beyond the 1000000 mm a program may reach");
        auto on_log = [](const std::string& message) { console.print("[dim]" + escape_markup(message) + "[/dim]"); };
        // Ending with a carriage return keeps the percentage on one line, each report overwriting
        // the last; the success message starts with a line feed to leave that line.
        auto on_progress = [](int progress) {
            console.print("[green]进度: " + std::to_string(progress) + "%[/green]", "\r");
        };
        // The slicer is given this object's address, so it is declared first and destroyed after
        // the slicer.
        ProgressCallback progress_callback(on_progress, on_log);
        STLSlicer slicer(&progress_callback);
        SliceOptions options;
        options.layer_height = layer_height;
        options.start_z = start_z;
        options.debug_mode = debug;
        options.on_mesh_loaded = [](const TriangleMesh& mesh) {
            if (const auto warning = open_mesh_warning(mesh))
                console.print("[yellow]" + escape_markup(*warning) + "[/yellow]");
        };
        const int slice_count = slicer.slice(input_file, output_dir, options);
        console.print("\n[green]✓ 切片完成！生成了 " + std::to_string(slice_count) + " 个SVG文件[/green]");
        console.print("[cyan]输出目录: " + escape_markup(output_dir) + "[/cyan]");
    } catch (const Abort&) {
        // Caught ahead of the general handler so that an abort passes on without a failure
        // message.
        throw;
    } catch (const std::exception& e) {
        console.print("[red]✗ 切片失败: " + escape_markup(e.what()) + "[/red]");
        throw;
    }
}

}  // namespace

cli::CommandPtr make_slice_command() {
    using cli::ParamType;
    using cli::Value;
    // The last argument names the parameter that slice() reads as its output directory.
    auto cmd = make_file_command(
        "slice", "STL模型切片\n\n将3D STL模型按指定层高切片，输出SVG文件\n\n核心算法来自已验证的实现（100+次雕刻实验）",
        slice, "output_dir");
    cmd->option({"--layer-height"}, ParamType::real(), "层高 (mm)", Value::real(0.5))
        .option({"--start-z"}, ParamType::real(), "起始Z坐标 (mm)", Value::real(0.0))
        .flag_pair("--debug", "--no-debug", "启用调试模式", false);
    return cmd;
}

}  // namespace ormavex
