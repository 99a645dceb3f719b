// The relief command: the run from an STL model to the roughing and finishing
// programs, in the stages the console reports as steps 1 to 5b.
#include "commands/relief/relief_cmd.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "commands/comment_options.h"
#include "commands/option_checks.h"
#include "commands/relief/relief_cmd_background.h"
#include "commands/relief/relief_cmd_finishing.h"
#include "file_io/stl_slicer.h"
#include "gcode/comments.h"
#include "gcode/contour.h"
#include "gcode/smart_tabs.h"
#include "platform/heap_policy.h"
#include "platform/staging_folder.h"
#include "platform/text_file.h"
#include "platform/mesh/mesh.h"
#include "utils/unicode_text.h"
#include "utils/memory_profile.h"
#include "utils/number_text.h"
#include "utils/progress.h"

namespace ormavex {

namespace {

namespace fs = std::filesystem;

const std::string RULE(60, '=');
/// The largest size in millimetres an option may give: far beyond any machine.
constexpr double MAX_MACHINE_SIZE_MM = 1e6;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Writes a program, passed through the comment gate, and returns the written text's length in characters.
std::size_t write_program(const std::string& path, std::string gcode, bool include_comments) {
    const std::string text = format_gcode_for_output(std::move(gcode), include_comments);
    write_text_file(path, text);
    return code_point_offset(text, text.size());
}

/// Machine values no program can be made from, and outputs that would destroy the
/// model: usage errors before the output folder is touched.
void check_relief_outputs(const ReliefOptions& o) {
    require_positive(static_cast<std::int64_t>(o.feed_rate), "--feed-rate");
    require_positive(static_cast<std::int64_t>(o.plunge_rate), "--plunge-rate");
    require_positive(static_cast<std::int64_t>(o.spindle_speed), "--spindle-speed");
    require_positive(o.safe_z, "--safe-z");
    const fs::path folder(o.output_dir);
    std::vector<std::string> programs;
    if (o.enable_roughing) programs.push_back((folder / "roughing.nc").string());
    if (o.enable_finishing) programs.push_back((folder / "finishing.nc").string());
    check_output_targets({"OUTPUT_DIR", o.output_dir, programs}, {o.stl_file});
    // The run empties the slices folder before it writes the layers.
    const std::string slices = (folder / "slices").string();
    if (inside_folder(o.stl_file, slices))
        throw UsageError("OUTPUT_DIR " + cli::quoted_repr(o.output_dir) + " would remove the input file " +
                         cli::quoted_repr(o.stl_file) + " with the folder " + cli::quoted_repr(slices));
}

/// A layer left unroughed leaves its full depth of stock to the finishing
/// cutter: the run ends before it writes a program that relies on it.
void require_every_layer_roughed(const RoughingProgram& roughing) {
    if (roughing.failed_layers.empty()) return;
    throw ClickException("Roughing failed for " + std::to_string(roughing.failed_layers.size()) +
                         " layer file(s), first " + roughing.failed_layers.front() +
                         "; no roughing or finishing program was written");
}

/// The roughing as the finish follows it: the roughing cutter, the shallower of the
/// slice layer and the pass depth as the most one layer takes, the stock left on
/// purpose, and the finishing job's stock top and offsets.
RoughingLayers roughing_layers_for(const ReliefOptions& o, const FinishingJobArgs& finishing,
                                   double roughing_stock_to_leave) {
    RoughingLayers layers;
    layers.tool_diameter = o.rough_tool;
    layers.layer = std::min(o.layer_height, o.depth_per_pass);
    layers.stock_to_leave = roughing_stock_to_leave;
    layers.stock_top = finishing.stock_above_model_top;
    layers.offset_x = finishing.offset_x;
    layers.offset_y = finishing.offset_y;
    layers.offset_z = finishing.offset_z;
    return layers;
}

/// Puts the run's set in the output folder at once: the slices folder in place of
/// the earlier one, and each program made; an earlier program that this run did
/// not make goes, so that no two runs' programs stand side by side.
void publish_relief_outputs(StagingFolder& staging, const fs::path& output_path, bool roughing, bool finishing) {
    std::vector<StagingFolder::Placement> placements{{"slices", (output_path / "slices").string()}};
    for (const auto& [made, name] : {std::pair{roughing, "roughing.nc"}, std::pair{finishing, "finishing.nc"}}) {
        const fs::path target = output_path / name;
        std::error_code ec;
        if (made) placements.push_back({name, target.string()});
        else if (fs::is_regular_file(fs::symlink_status(target, ec))) fs::remove(target, ec);
    }
    staging.publish(placements);
}

/// Sizes beyond any machine's reach, and a V-bit that has no cone: command
/// errors that name the option, before the output folder is touched.
void check_relief_sizes(const ReliefOptions& o) {
    const std::pair<const char*, double> sizes[] = {
        {"--board-height", o.board_height}, {"--layer-height", o.layer_height}, {"--offset-z", o.offset_z}};
    for (const auto& [option, value] : sizes) {
        if (!(std::fabs(value) <= MAX_MACHINE_SIZE_MM))
            throw ClickException(std::string(option) + " " + float_repr(value) + " mm is beyond the " +
                                 format_fixed(MAX_MACHINE_SIZE_MM, 0) + " mm a program may reach");
    }
    if (o.finish_tool_type == "v_bit" && !(o.v_bit_angle > 0.0 && o.v_bit_angle < 180.0))
        throw ClickException("--v-bit-angle must be greater than 0 and less than 180 degrees, not " +
                             float_repr(o.v_bit_angle));
}

/// Values that would make every layer fail, or divide by zero, end the run
/// before it writes anything.
void check_relief_values(const ReliefOptions& o) {
    if (!(o.depth_per_pass > 0)) throw ClickException("--depth-per-pass must be greater than zero");
    if (!(o.rough_tool > 0)) throw ClickException("--rough-tool must be greater than zero");
    if (!(o.finish_tool > 0)) throw ClickException("--finish-tool must be greater than zero");
    if (!is_stepover_ratio(o.rough_stepover))
        throw ClickException("--rough-stepover must be greater than 0 and at most 1");
    if (o.precision < 0) throw ClickException("--precision must not be negative");
    // As for the toolpath command: far beyond any machine's resolution, and a
    // huge count of decimals makes every coordinate huge.
    if (o.precision > 100) throw ClickException("--precision is too large");
    check_relief_sizes(o);
    check_relief_outputs(o);
}

/// The program settings of a run.
GCodeSettings relief_gcode_settings(const ReliefOptions& o, bool include_comments) {
    GCodeSettings settings;
    settings.feed_rate = o.feed_rate;
    settings.plunge_rate = o.plunge_rate;
    settings.spindle_speed = o.spindle_speed;
    settings.safe_z = o.safe_z;
    settings.coordinate_precision = o.precision;
    settings.include_comments = include_comments;
    return settings;
}

/// The model and the board as steps 1 and 2 measure them, and the area every
/// layer covers.
struct ReliefPlan {
    /// The model, read once: slicing and finishing share it.
    std::shared_ptr<const TriangleMesh> mesh;
    MeshBounds stl_bounds;
    double stl_size_z = 0.0;
    double board_height = 0.0;
    /// Board material above the model's top, mm (0 in the rectangle relief mode).
    double depth_difference = 0.0;
    std::optional<RectangleReliefArea> rectangle_area;
    double roughing_stock_to_leave = 0.0;
    bool is_rectangle_relief = false;
    bool enable_edge_contour = true;
    long long pocket_layers = 0;
    /// (min x, min y, max x, max y) of every layer, model coordinates.
    std::array<double, 4> layer_area{};
};

/// What the steps of one run share: its options, folders and settings.
struct ReliefRun {
    const ReliefOptions& options;
    fs::path output_path;
    fs::path slices_dir;
    StagingFolder& staging;
    /// The staged slices folder the layers are written into.
    std::string slices_text;
    bool include_comments = false;
    GCodeSettings gcode_settings;
    MemoryProfiler& workflow_memory;
};

/// Step 1: reads the model and reports its size and the board's height.
void read_model(const ReliefRun& run, ReliefPlan& plan) {
    const ReliefOptions& o = run.options;
    std::cout << "[Step 1/5] Reading STL dimensions..." << std::endl;
    plan.mesh = std::make_shared<const TriangleMesh>(TriangleMesh::load_stl(o.stl_file));
    const TriangleMesh& mesh = *plan.mesh;
    run.workflow_memory.snapshot(
        "workflow.mesh_loaded", {{"vertices", array_nbytes(mesh.vertices())}, {"faces", array_nbytes(mesh.faces())}},
        {{"faces", std::to_string(mesh.faces().size())}, {"vertices", std::to_string(mesh.vertices().size())}});
    plan.stl_bounds = mesh.bounds();
    const double stl_size_x = plan.stl_bounds.max.x - plan.stl_bounds.min.x;
    const double stl_size_y = plan.stl_bounds.max.y - plan.stl_bounds.min.y;
    plan.stl_size_z = plan.stl_bounds.max.z - plan.stl_bounds.min.z;
    std::cout << "  STL Size: X=" << format_fixed(stl_size_x, 2) << "mm, Y=" << format_fixed(stl_size_y, 2)
              << "mm, Z=" << format_fixed(plan.stl_size_z, 2) << "mm" << std::endl;
    // The layers are sections of the mesh: a hole in it opens them.
    if (const auto warning = open_mesh_warning(mesh)) std::cout << "  " << *warning << std::endl;

    plan.board_height = o.board_height;
    if (plan.board_height <= 0) {
        plan.board_height = plan.stl_size_z;
        std::cout << "  Board Height (auto): " << format_fixed(plan.board_height, 2) << "mm" << std::endl;
    } else {
        std::cout << "  Board Height: " << format_fixed(plan.board_height, 2) << "mm" << std::endl;
    }
    std::cout << "  STL Position Z (offset_z): " << format_fixed(o.offset_z, 2) << "mm\n" << std::endl;
}

/// Step 2: the board material above the model's top, the layers that clear it,
/// and the area every layer covers.
void plan_depths(const ReliefOptions& o, ReliefPlan& plan) {
    std::cout << "[Step 2/5] Calculating depth difference..." << std::endl;
    plan.depth_difference = plan.board_height - o.offset_z - plan.stl_size_z;
    std::optional<std::array<double, 4>> work_area_bounds;
    plan.is_rectangle_relief = o.cut_style && *o.cut_style == "rectangle_relief";
    plan.enable_edge_contour = o.enable_edge_contour;
    if (plan.is_rectangle_relief) {
        plan.rectangle_area = compute_rectangle_relief_area(o, plan.stl_bounds);
        work_area_bounds = plan.rectangle_area->work_area_bounds;
        plan.roughing_stock_to_leave = plan.rectangle_area->roughing_stock_to_leave;
        plan.depth_difference = 0.0;
        plan.enable_edge_contour = false;
        std::cout << "  Formula: STL depth = " << format_fixed(plan.stl_size_z, 2) << "mm" << std::endl;
    } else {
        std::cout << "  Formula: board_height(" << format_fixed(plan.board_height, 2) << ") - offset_z("
                  << format_fixed(o.offset_z, 2) << ") - stl_size_z(" << format_fixed(plan.stl_size_z, 2) << ")"
                  << std::endl;
    }
    std::cout << "  Depth Difference: " << format_fixed(plan.depth_difference, 2) << "mm" << std::endl;

    if (plan.depth_difference > 0) {
        plan.pocket_layers = static_cast<long long>(std::ceil(plan.depth_difference / o.depth_per_pass));
        std::cout << "  Pocket Clearing Required: YES\n"
                  << "  Pocket Layers: " << plan.pocket_layers << " (depth_per_pass=" << float_repr(o.depth_per_pass)
                  << "mm)" << std::endl;
    } else {
        std::cout << "  Pocket Clearing Required: NO (STL fits within board)" << std::endl;
    }
    std::cout << std::endl;

    // The area every layer covers: the rectangle relief's work area, else the
    // model's bounds grown so the roughing cutter fits around the model wherever
    // it comes near them.
    const double finish_reach = o.enable_finishing ? o.finish_tool / 2.0 : 0.0;
    plan.layer_area =
        work_area_bounds ? *work_area_bounds : roughing_work_area(plan.stl_bounds, o.rough_tool, finish_reach);
}

/// The finishing job of the run: the same arguments in both ways of running it.
FinishingJobArgs finishing_job_of(const ReliefRun& run, const ReliefPlan& plan) {
    const ReliefOptions& o = run.options;
    FinishingJobArgs finishing = finishing_job_for(o, run.gcode_settings, plan.depth_difference, plan.rectangle_area);
    finishing.mesh = plan.mesh;
    // Finishing keeps its cutter inside what roughing clears: the layers' area,
    // or the model's bounds when nothing is roughed.
    if (o.enable_roughing || plan.rectangle_area) {
        finishing.stock_boundary = plan.layer_area;
    } else {
        const MeshBounds& b = plan.stl_bounds;
        finishing.stock_boundary = std::array<double, 4>{b.min.x, b.min.y, b.max.x, b.max.y};
    }
    finishing.stock_above_model_top = std::max(0.0, plan.depth_difference);
    if (o.enable_roughing)
        finishing.roughing_layers = roughing_layers_for(o, finishing, plan.roughing_stock_to_leave);
    return finishing;
}

/// Starts the finishing job in the background process when the run asks for it
/// and roughs too; none when finishing is to be computed in step 5b.
std::unique_ptr<BackgroundJob> start_background_finishing(const ReliefOptions& o, const ReliefPlan& plan,
                                                          const FinishingJobArgs& finishing) {
    bool parallel_finishing = o.parallel_finishing;
    const char* env = std::getenv("TOOLPATH_SEQUENTIAL_FINISHING");
    if (sequential_finishing_requested(env ? env : "")) {
        parallel_finishing = false;
        std::cout << "[Memory Mode] Sequential finishing enabled by environment" << std::endl;
    }
    if (!(o.enable_finishing && o.enable_roughing && parallel_finishing && !plan.is_rectangle_relief)) return {};
    std::cout << "[Parallel] Starting Finishing pipeline in background process..." << std::endl;
    std::unique_ptr<BackgroundJob> job;
    try {
        job = std::make_unique<BackgroundJob>([finishing](const BackgroundJob::Input& roughing) {
            return generate_finishing_gcode(finishing, roughing);
        });
    } catch (const OSError& e) {
        // A limit of processes or open files that leaves no room for the
        // background process: the same program is made here after roughing.
        std::cout << "  [Parallel] The background finishing process cannot be started (" << e.what()
                  << "): finishing runs in this process after roughing\n"
                  << std::endl;
        return {};
    }
    std::cout << "  Background finishing process started seamlessly.\n" << std::endl;
    return job;
}

/// Step 3: pocket-clearing layers for the board material above the model.
void write_clearing_layers(const ReliefRun& run, const ReliefPlan& plan) {
    const ReliefOptions& o = run.options;
    if (!(plan.depth_difference > 0 && o.enable_roughing)) {
        std::cout << "[Step 3/5] Pocket clearing skipped\n" << std::endl;
        return;
    }
    std::cout << "[Step 3/5] Generating Pocket Clearing SVGs..." << std::endl;
    const auto step_start = std::chrono::steady_clock::now();
    const std::array<double, 4>& area = plan.layer_area;
    generate_pocket_clearing_svgs(run.slices_text, area[2] - area[0], area[3] - area[1], plan.depth_difference,
                                  o.depth_per_pass, plan.pocket_layers);
    std::cout << "  Generated " << plan.pocket_layers << " pocket clearing SVGs\n"
              << "  Time: " << format_fixed(seconds_since(step_start), 1) << "s\n"
              << std::endl;
}

/// Step 4: the model's own layers.
void slice_model(const ReliefRun& run, const ReliefPlan& plan) {
    const ReliefOptions& o = run.options;
    std::cout << "[Step 4/5] Slicing STL..." << std::endl;
    const auto slice_start = std::chrono::steady_clock::now();
    ProgressCallback slicer_progress;
    STLSlicer slicer(&slicer_progress);
    SliceOptions slice_options;
    slice_options.layer_height = o.layer_height;
    slice_options.start_index = static_cast<int>(plan.pocket_layers);
    slice_options.depth_offset = plan.depth_difference > 0 ? -plan.depth_difference : 0.0;
    slice_options.work_area_bounds = plan.layer_area;
    if (plan.is_rectangle_relief) slice_options.roughing_tool_diameter = o.rough_tool;
    slice_options.roughing_stock_to_leave = plan.roughing_stock_to_leave;
    slice_options.conservative_section_sampling = plan.is_rectangle_relief;
    slice_options.shown_output_folder = run.slices_dir.string();
    const long long num_slices = slicer.slice(*plan.mesh, o.stl_file, run.slices_text, slice_options);
    run.workflow_memory.snapshot("workflow.slicing_complete", {}, {{"slice_count", std::to_string(num_slices)}});
    std::cout << "  Generated " << num_slices << " slice SVG files\n"
              << "  Total SVG files: " << (plan.pocket_layers + num_slices) << "\n"
              << "  Time: " << format_fixed(seconds_since(slice_start), 1) << "s\n\n"
              << std::endl;
}

/// The edge contour and the frame cut-out of step 5a, added to the roughing
/// program around the model's bounds.
std::string add_edge_and_frame(const ReliefOptions& o, const ReliefPlan& plan, std::string roughing_gcode,
                               double max_cutting_depth) {
    const double rect_min_x = o.offset_x + plan.stl_bounds.min.x;
    const double rect_min_y = o.offset_y + plan.stl_bounds.min.y;
    const double rect_max_x = o.offset_x + plan.stl_bounds.max.x;
    const double rect_max_y = o.offset_y + plan.stl_bounds.max.y;
    if (plan.enable_edge_contour) {
        std::cout << "  Generating edge contour...\n"
                  << "  Max Cutting Depth detected: " << format_fixed(max_cutting_depth, 2) << "mm" << std::endl;
        if (max_cutting_depth > 0) {
            const std::string contour =
                generate_rectangle_contour(rect_min_x, rect_min_y, rect_max_x, rect_max_y, o.rough_tool,
                                           o.depth_per_pass, max_cutting_depth, o.feed_rate, o.plunge_rate, o.safe_z);
            if (!contour.empty()) {
                roughing_gcode = append_to_gcode(roughing_gcode, contour);
                std::cout << "  Edge contour added (depth: " << format_fixed(max_cutting_depth, 2) << "mm)"
                          << std::endl;
            }
        } else {
            std::cout << "  Skipped edge contour (no valid cutting depth found)" << std::endl;
        }
    }
    if (o.frame_type == "cutout" || o.frame_type == "cutout_with_tabs") {
        std::cout << "  Generating frame cutout (" << o.frame_type << ")..." << std::endl;
        const double frame_depth = plan.board_height > 0 ? plan.board_height : plan.stl_size_z;
        const std::string frame = generate_smart_frame(rect_min_x, rect_min_y, rect_max_x, rect_max_y, o.rough_tool,
                                                       o.depth_per_pass, frame_depth, o.feed_rate, o.plunge_rate,
                                                       o.safe_z, frame_depth, o.frame_type == "cutout_with_tabs");
        if (!frame.empty()) {
            roughing_gcode = append_to_gcode(roughing_gcode, frame);
            std::cout << "  Frame cutout added (depth: " << format_fixed(frame_depth, 2) << "mm)" << std::endl;
        }
    }
    return roughing_gcode;
}

/// Step 5a: the roughing program with its edge contour and frame, staged as
/// roughing.nc. Returns the program the finish follows, when the run finishes.
std::optional<std::string> rough_relief(const ReliefRun& run, const ReliefPlan& plan) {
    const ReliefOptions& o = run.options;
    if (!o.enable_roughing) {
        std::cout << "[Step 5a/5] Roughing skipped\n" << std::endl;
        return std::nullopt;
    }
    std::cout << "[Step 5a/5] Generating Roughing G-code..." << std::endl;
    const auto rough_start = std::chrono::steady_clock::now();
    const double origin_x = plan.layer_area[0];
    const double origin_y = plan.layer_area[1];
    RoughingProgram roughing =
        generate_roughing_gcode(run.slices_text, o.rough_tool, o.depth_per_pass, o.rough_stepover,
                                run.gcode_settings, o.offset_x + origin_x, o.offset_y + origin_y,
                                plan.is_rectangle_relief, origin_x, origin_y);
    require_every_layer_roughed(roughing);
    const std::size_t roughing_size = roughing.gcode.size();
    std::string roughing_gcode = add_edge_and_frame(o, plan, std::move(roughing.gcode), roughing.max_cutting_depth);

    // The bounds line covers the whole program, the contour and frame included.
    if (roughing_gcode.size() != roughing_size) roughing_gcode = recompute_bounds_line(roughing_gcode);

    std::optional<std::string> roughing_for_finishing;
    if (o.enable_finishing) roughing_for_finishing = roughing_gcode;
    const std::string roughing_file = (run.output_path / "roughing.nc").string();
    const std::size_t characters =
        write_program(run.staging.entry("roughing.nc"), std::move(roughing_gcode), run.include_comments);
    run.workflow_memory.snapshot("workflow.roughing_gcode_ready", {},
                                 {{"gcode_characters", std::to_string(characters)}});
    std::cout << "  Saved to: " << roughing_file << "\n"
              << "  Time: " << format_fixed(seconds_since(rough_start), 1) << "s\n"
              << std::endl;
    return roughing_for_finishing;
}

/// Step 5b: the finishing program, awaited from the background or computed now,
/// staged as finishing.nc.
void finish_relief(const ReliefRun& run, const FinishingJobArgs& finishing,
                   std::unique_ptr<BackgroundJob> finishing_future,
                   const std::optional<std::string>& roughing_for_finishing) {
    if (!run.options.enable_finishing) {
        std::cout << "[Step 5b/5] Finishing skipped\n" << std::endl;
        return;
    }
    std::cout << "[Step 5b/5] Finalizing Finishing G-code..." << std::endl;
    std::string finishing_gcode;
    if (finishing_future) {
        std::cout << "  [Parallel] Waiting for background finishing process to complete (if not already done)..."
                  << std::endl;
        run.workflow_memory.snapshot("workflow.waiting_for_finishing_worker");
        finishing_future->send(roughing_for_finishing.value_or(""));
        finishing_gcode = finishing_future->result();
        finishing_future.reset();
    } else {
        finishing_gcode = generate_finishing_gcode(finishing, [&] { return roughing_for_finishing; });
    }
    const std::string finishing_file = (run.output_path / "finishing.nc").string();
    const std::size_t characters =
        write_program(run.staging.entry("finishing.nc"), std::move(finishing_gcode), run.include_comments);
    run.workflow_memory.snapshot("workflow.finishing_gcode_ready", {},
                                 {{"gcode_characters", std::to_string(characters)}});
    std::cout << "  Saved to: " << finishing_file << "\n  Finishing step complete.\n" << std::endl;
}

}  // namespace

void run_relief(const ReliefOptions& o) {
    check_relief_values(o);
    // The layers' regions, the height grid and the programs are built and freed in turn.
    keep_freed_blocks_for_this_run();

    std::cout << RULE << "\nSTL 3D Relief Processing\n" << RULE << "\nInput: " << o.stl_file
              << "\nOutput: " << o.output_dir << "\n" << std::endl;
    if (const auto warning = coarse_precision_warning(o.precision)) std::cout << *warning << std::endl;

    const fs::path output_path(o.output_dir);
    const fs::path slices_dir = output_path / "slices";
    std::error_code ec;
    fs::create_directories(output_path, ec);
    if (ec || !fs::is_directory(output_path)) raise_os_error(ec ? ec.value() : ENOTDIR, o.output_dir);
    // The new slices and programs are made aside and replace the earlier ones
    // together at the end: a run that fails or is interrupted leaves the earlier
    // run's set as it was, and never a mix of the two.
    StagingFolder staging(output_path.string(), "relief");
    if (fs::exists(fs::symlink_status(slices_dir))) std::cout << "  Cleaning old slices..." << std::endl;
    const std::string slices_text = staging.entry("slices");
    fs::create_directory(slices_text, ec);
    if (ec) raise_os_error(ec.value(), slices_text);

    const bool include_comments = get_effective_include_comments(o.include_comments);
    const auto total_start = std::chrono::steady_clock::now();
    ProgressCallback workflow_progress;
    MemoryProfiler workflow_memory(workflow_progress);
    workflow_memory.snapshot("workflow.start");
    const ReliefRun run{o,           output_path,      slices_dir, staging, slices_text, include_comments,
                        relief_gcode_settings(o, include_comments), workflow_memory};

    ReliefPlan plan;
    read_model(run, plan);
    plan_depths(o, plan);
    const FinishingJobArgs finishing = finishing_job_of(run, plan);
    std::unique_ptr<BackgroundJob> finishing_future = start_background_finishing(o, plan, finishing);
    write_clearing_layers(run, plan);
    slice_model(run, plan);
    const std::optional<std::string> roughing_for_finishing = rough_relief(run, plan);
    finish_relief(run, finishing, std::move(finishing_future), roughing_for_finishing);

    publish_relief_outputs(staging, output_path, o.enable_roughing, o.enable_finishing);

    std::cout << RULE << std::endl;
    const double total_elapsed = seconds_since(total_start);
    std::cout << "COMPLETED in " << format_fixed(total_elapsed, 1) << "s" << std::endl;
    workflow_memory.snapshot("workflow.complete", {}, {{"elapsed_seconds", format_fixed(total_elapsed, 3)}});
    std::cout << RULE << std::endl;
}

cli::CommandPtr make_relief_command() {
    using cli::ParamType;
    using cli::Value;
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
        [](cli::Context&, const cli::Params& p) { run_relief(relief_options_from(p)); });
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
    return cmd;
}

}  // namespace ormavex
