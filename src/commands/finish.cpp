// 3D精加工命令
#include <tuple>
#include "commands/finish.h"
#include "commands/file_command.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "commands/comment_options.h"
#include "commands/option_checks.h"
#include "platform/console.h"
#include "platform/heap_policy.h"
#include "platform/mesh/mesh.h"
#include "toolpaths/relief/relief.h"
#include "tools/ball_nose.h"
#include "utils/number_text.h"
#include "utils/progress.h"

namespace ormavex {

namespace {

const Console console;

/// The finishing strategy of a `--strategy` choice; "waterline" (and any other
/// text) selects the contour strategy, which the toolpath does not implement.
ReliefStrategy strategy_for_option(const std::string& strategy) {
    if (strategy == "parallel_x") return ReliefStrategy::PARALLEL_X;
    if (strategy == "parallel_y") return ReliefStrategy::PARALLEL_Y;
    if (strategy == "raster_angle") return ReliefStrategy::RASTER_ANGLE;
    return ReliefStrategy::CONTOUR;
}

/// A model whose triangles span no area seen from above (all on one line, or
/// one point) gives the finishing grid no width to sample: a ValueError that
/// names the file.
void require_plan_extent(const TriangleMesh& mesh, const std::string& input_file) {
    const MeshBounds b = mesh.bounds();
    // Only X and Y are checked, so a flat plate with no height passes.
    for (const auto& [axis, low, high] : {std::tuple{"X", b.min.x, b.max.x}, std::tuple{"Y", b.min.y, b.max.y}}) {
        // Negated rather than written as high <= low so that a NaN bound is refused too. A model
        // from X 5 to X 5 fails here.
        if (!(high > low))
            throw ValueError("the model in " + input_file + " has no extent along " + axis +
                             ": its triangles enclose no area to finish");
    }
}

/// Loads the mesh, builds the tool and the toolpath and writes the program.
void run_finish(const cli::Params& p, const std::string& input_file, const std::string& output_file,
                double tool_diameter, bool include_comments) {
    console.print("[dim]加载STL模型...[/dim]");
    // Without a base nothing joins the model as a solid: the height field needs
    // only its triangles, so equal corners are counted, not merged.
    const double base_thickness = p.get_float("base_thickness");
    // Stays empty when the merging loader is used; only the unmerged load supplies a count.
    std::optional<std::size_t> merged_vertex_count;
    TriangleMesh mesh;
    if (base_thickness == 0.0) {
        UnmergedStl model = TriangleMesh::load_stl_unmerged(input_file);
        mesh = std::move(model.mesh);
        merged_vertex_count = model.merged_vertex_count;
    } else {
        mesh = TriangleMesh::load_stl(input_file);
    }
    // Runs before the tool and toolpath are built, so a degenerate model stops here with no output
    // written by this function.
    require_plan_extent(mesh, input_file);

    const std::optional<double> stepover = p.get_optional_float("stepover");
    const std::optional<double> scallop_height = p.get_optional_float("scallop_height");
    std::optional<double> actual_stepover;
    // Turns the ratio into millimetres: a 6 mm tool with 0.15 gives 0.9 mm. A ratio of 0 leaves
    // the value empty, the same as no option at all.
    if (stepover && *stepover != 0) actual_stepover = tool_diameter * *stepover;

    BallNoseMill tool;
    tool.diameter = tool_diameter;
    tool.feed_rate = p.get_machine_int("feed_rate", "--feed-rate");
    tool.plunge_rate = p.get_machine_int("plunge_rate", "--plunge-rate");
    tool.spindle_speed = p.get_machine_int("spindle_speed", "--spindle-speed");
    tool.stepover = actual_stepover;
    tool.scallop_height = scallop_height;

    // With both options given, only the scallop height is reported, though the tool has received
    // both values. The step is asked of the tool after its fields are filled in, so the printed
    // figure reflects these settings.
    if (scallop_height && *scallop_height != 0) {
        console.print("[cyan]目标残脊高度: " + float_repr(*scallop_height) + "mm[/cyan]");
        const double calculated_stepover = tool.get_stepover();
        console.print("[cyan]计算得到步距: " + format_fixed(calculated_stepover, 3) + "mm[/cyan]");
    } else if (stepover && *stepover != 0) {
        // Shows the step in millimetres beside the ratio it came from: 0.15 prints as 15.0%.
        console.print("[cyan]步距: " + format_fixed(*actual_stepover, 3) + "mm (基于 " +
                      format_fixed(*stepover * 100, 1) + "% 比例)[/cyan]");
    } else {
        console.print("[cyan]使用默认步距: " + format_fixed(tool.get_stepover(), 3) + "mm[/cyan]");
    }

    // Messages are escaped so that square brackets in them are printed as text and not read as
    // style tags.
    auto on_log = [](const std::string& message) { console.print("[dim]" + escape_markup(message) + "[/dim]"); };
    auto on_progress = [](int progress) {
        // Ends with a carriage return instead of a newline, so the next percentage overwrites this
        // one on the same line.
        console.print("[green]进度: " + std::to_string(progress) + "%[/green]", "\r");
    };
    auto progress_callback = std::make_shared<ProgressCallback>(on_progress, on_log);

    ReliefToolpathOptions options;
    options.strategy = strategy_for_option(p.get_text("strategy"));
    options.base_thickness = base_thickness;
    options.merged_vertex_count = merged_vertex_count;
    options.progress_callback = progress_callback;
    options.safe_z = p.get_float("safe_z");
    options.sampling_resolution = p.get_optional_float("sampling_resolution");
    options.raster_angle = Number::real(p.get_float("raster_angle"));
    options.include_comments = include_comments;
    // The mesh and the options are moved into the toolpath; neither may be read after this line,
    // so checks on the model belong above it.
    ReliefToolpath toolpath(std::move(mesh), tool, std::move(options));

    console.print("");
    console.print("[cyan]生成G代码...[/cyan]");
    // An exception from here skips the success messages below and reaches the handler in finish().
    toolpath.save_gcode(output_file);

    console.print("");
    console.print("[green]✓ 精加工G代码生成完成！[/green]");
    console.print("[cyan]输出文件: " + escape_markup(output_file) + "[/cyan]");
}

/// Values no finishing program can be made from, and an output that would
/// destroy the model: usage errors before anything is read or written. A stepover
/// of 0, and a sampling resolution of 0 or below, stand for the automatic choice.
void check_finish_options(const cli::Params& p) {
    require_positive(p.get_float("tool_diameter"), "--tool-diameter");
    require_not_negative(p.get_optional_float("stepover"), "--stepover");
    require_positive(p.get_optional_float("scallop_height"), "--scallop-height");
    require_finite(p.get_optional_float("sampling_resolution"), "--sampling-resolution");
    require_positive(p.get_int("feed_rate"), "--feed-rate");
    require_positive(p.get_int("plunge_rate"), "--plunge-rate");
    require_positive(p.get_int("spindle_speed"), "--spindle-speed");
    require_positive(p.get_float("safe_z"), "--safe-z");
    const std::string& output_file = p.get_text("output_file");
    // Compares the output with the input path, so it has to run before the model is loaded and the
    // program saved.
    check_output_targets({"OUTPUT_FILE", output_file, {output_file}}, {p.get_text("input_file")});
}

// Checks the options first, outside the try block, so a usage error leaves without the failure
// report and trace printed below. After that it echoes the settings, settles the comment flag and
// hands the work to run_finish.
void finish(const cli::Params& p) {
    check_finish_options(p);
    const std::string& input_file = p.get_text("input_file");
    const std::string& output_file = p.get_text("output_file");
    const double tool_diameter = p.get_float("tool_diameter");
    const std::string& strategy = p.get_text("strategy");

    console.print("[cyan]输入文件: " + escape_markup(input_file) + "[/cyan]");
    console.print("[cyan]输出文件: " + escape_markup(output_file) + "[/cyan]");
    console.print("[cyan]刀具直径: " + float_repr(tool_diameter) + "mm[/cyan]");
    console.print("[cyan]策略: " + escape_markup(strategy) + "[/cyan]");

    // The optional is empty when neither flag of the pair was given, since the pair has no
    // default; only then do the parent contexts decide.
    const bool include_comments = get_effective_include_comments(p.get_optional_bool("include_comments"));

    // The height grids and the mesh's tables are built and freed in turn.
    keep_freed_blocks_for_this_run();

    // Interrupts and exit requests are no std::exception and pass untouched.
    try {
        run_finish(p, input_file, output_file, tool_diameter, include_comments);
    } catch (const std::exception&) {
        // Has to be called inside the handler, because it describes the exception being handled at
        // that moment.
        const cli::ErrorDescription error = cli::describe_current_exception();
        const cli::Context* ctx = cli::current_context();
        // Without a current context the command path is an empty string. Trailing newlines are
        // then stripped, so the red closing tag follows the last line of the trace directly.
        std::string trace = cli::format_trace(error, ctx ? ctx->command_path() : std::string());
        while (!trace.empty() && trace.back() == '\n') trace.pop_back();
        console.print("[red]✗ 生成失败: " + escape_markup(error.message) + "[/red]");
        console.print("[red]" + escape_markup(trace) + "[/red]");
        // Rethrows the same exception with its type intact, so the caller still sees the failure
        // after it has been printed here.
        throw;
    }
}

}  // namespace

// Registers finish() as the handler and declares the options it reads. The names must match the
// keys used there, with dashes turned into underscores: --safe-z is read as safe_z. Stepover,
// scallop height and sampling resolution have no default, so that run_finish can tell a missing
// value from a given one.
cli::CommandPtr make_finish_command() {
    using cli::ParamType;
    using cli::Value;
    // Leaves the output argument at its default name, output_file, which is the key finish() and
    // check_finish_options look up.
    auto cmd = make_file_command(
        "finish", "浮雕3D精加工\n\n从STL模型生成球头刀精加工G代码\n\n核心算法来自已验证的实现（100+次雕刻实验）", finish);
    cmd->option({"--tool-diameter"}, ParamType::real(), "刀具直径 (mm)", Value::none(), true)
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
