/*
 * Builds the `toolpath` command object with its arguments, options, defaults and help text, and
 * binds it to a handler that ends every call with a ClickException. make_toolpath_command creates
 * the command first, then chains the declarations onto it and returns it. Parsed values travel
 * through the lambda into toolpath(), which raises before looking at them, so the handler reads no
 * drawing and writes no G-code. Nothing is kept between calls: each call of the factory makes a
 * separate object.
 */
#include "commands/toolpath.h"

#include "commands/comment_options.h"

namespace ormavex {

namespace {

// Takes the parameters because the command's callback forwards them; the cast to void only keeps
// the compiler from warning that they are unread.
void toolpath(const cli::Params& params) {
    (void)params;
    throw ClickException("The toolpath command is not available in this build yet");
}

}  // namespace

cli::CommandPtr make_toolpath_command() {
    using cli::ParamType;
    using cli::Value;
    // The callback receives a context and the parameters; the context is dropped because
    // toolpath() takes only the latter. It captures nothing, so it does not depend on this
    // function's locals after the return.
    auto cmd = std::make_shared<cli::Command>(
        "toolpath",
        "SVG to Toolpath\n\nConvert SVG file to G-code toolpath\n\nExample:\n\n"
        "    ormavex toolpath input.svg output.nc --tool-diameter 3.175 --cut-type pocket",
        [](cli::Context&, const cli::Params& p) { toolpath(p); });
    // The positional arguments are declared input first, matching the help text's example.
    // toolpath_options_from looks values up by the long name with underscores, so --depth-per-pass
    // is read as depth_per_pass and the pair --climb-milling / --conventional-milling as
    // climb_milling; renaming an option breaks that lookup. Options without a default, such as
    // --depth or --rough-tool, are read there as optional values, and --include-comments starts as
    // nullopt so that giving neither flag differs from --no-comments. Each text default is one of
    // its listed choices; keep it so when a list changes.
    cmd->argument("input_file", ParamType::path(true))
        .argument("output_file", ParamType::unchecked_path())
        .option({"-d", "--tool-diameter"}, ParamType::real(), "Tool diameter (mm)", Value::none(), true)
        .option({"--tool-type"}, ParamType::choice({"flat", "v_bit"}),
                "Primary SVG tool type; v_bit is supported for single-tool On Path only", Value::text("flat"))
        .option({"-t", "--cut-type"}, ParamType::choice({"pocket", "outline", "inside", "outside"}), "Cut type",
                Value::text("pocket"))
        .option({"--depth"}, ParamType::real(), "Cut depth (mm), default from SVG")
        .option({"--depth-per-pass"}, ParamType::real(), "Depth per pass (mm)", Value::real(1.0))
        .option({"--stepover"}, ParamType::real(), "Stepover ratio (0-1)", Value::real(0.4))
        .option({"-f", "--feed-rate"}, ParamType::integer(), "Feed rate (mm/min)", Value::integer(800))
        .option({"--plunge-rate"}, ParamType::integer(), "Plunge rate (mm/min)", Value::integer(100))
        .option({"-s", "--spindle-speed"}, ParamType::integer(), "Spindle speed (RPM)", Value::integer(12000))
        .option({"--safe-z"}, ParamType::real(), "Safe Z height (mm)", Value::real(5.0))
        .option({"--plunge-strategy"}, ParamType::choice({"plunge", "ramp", "helix"}), "Plunge strategy",
                Value::text("plunge"))
        .option({"--plunge-angle"}, ParamType::real(), "Ramp angle (degrees, for ramp strategy)", Value::real(15.0))
        .flag_pair("--optimize", "--no-optimize", "Enable path order optimization", true)
        .flag_pair("--simplify", "--no-simplify", "Enable path simplification", true)
        .option({"--simplify-epsilon"}, ParamType::real(), "Simplification threshold (mm), 0.002 recommended",
                Value::real(0.002))
        .flag_pair("--climb-milling", "--conventional-milling", "Climb/Conventional milling", true)
        .flag("--enable-tool-switching", "Enable rough/finish tool switching (pocket only)")
        .option({"--rough-tool"}, ParamType::real(), "Rough tool diameter (mm), default=tool-diameter")
        .option({"--finish-tool"}, ParamType::real(), "Finish tool diameter (mm), default=tool-diameter")
        .option({"--finish-tool-type"}, ParamType::choice({"flat", "v_bit", "ball_nose"}),
                "SVG finishing tool type: flat, v_bit or ball_nose", Value::text("flat"))
        .option({"--v-bit-angle"}, ParamType::real(), "V-bit included angle in degrees; required for v_bit")
        .option({"--v-bit-stepover"}, ParamType::real(), "V-bit radial stepover (mm); not used by single-tool On Path")
        .option({"--ball-stepover"}, ParamType::real(),
                "Ball-nose stepover for pocket rest machining (mm), default=global stepover")
        .option({"--tool-switching-epsilon"}, ParamType::real(), "Tool switching safety margin (mm)",
                Value::real(0.05))
        .option({"--pocket-strategy"}, ParamType::choice({"offset_spiral", "parallel_lines"}),
                "Pocket strategy: offset_spiral or parallel_lines", Value::text("offset_spiral"))
        .option({"--raster-angle"}, ParamType::real(), "Raster angle (degrees) for parallel_lines strategy",
                Value::real(0.0))
        .option({"--intersection-mode"}, ParamType::choice({"auto", "on", "off"}),
                "Pocket intersection handling: auto=current behavior, on=force processing, off=skip pocket "
                "intersection optimization",
                Value::text("off"))
        .flag_pair("--include-comments", "--no-comments", "Include comments in output G-code", std::nullopt)
        .option({"--precision"}, ParamType::integer(), "G-code coordinate precision (decimal places)",
                Value::integer(3));
    return cmd;
}

}  // namespace ormavex
