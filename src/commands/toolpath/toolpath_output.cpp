// The output stages of a toolpath run: the single-tool G-code file, the two-tool
// rough and finish files, and the coverage image drawn beside them.
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>

#include "commands/toolpath/toolpath_run.h"
#include "gcode/comments.h"
#include "gcode/path_points.h"
#include "platform/parallel.h"
#include "platform/text_file.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include "utils/coverage_map.h"

namespace ormavex {

namespace fs = std::filesystem;

// Seconds since the system clock's epoch, with fractions. The value is only useful as a
// difference: the closing lines subtract run.total_start from it, so both must be on this same
// scale.
double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

const std::string RULE(50, '=');

// Counts newline characters plus one, so text without a newline is one line, and "a\nb\n" gives 3
// because the empty piece after the last newline counts too.
std::size_t count_lines(const std::string& text) {
    std::size_t n = 1;
    for (char c : text)
        if (c == '\n') ++n;
    return n;
}

std::string one_decimal(double value) { return format_fixed(value, 1); }

/// The OSError of a failed file-system call on `path`.
[[noreturn]] void raise_fs_error(const std::error_code& ec, const std::string& path) {
    // Puts the numeric code first, then the system's message and the quoted path. It always
    // throws, so callers need no return after it.
    throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": " + cli::quoted_repr(path));
}

/// Creates the folder chain of `path`; an existing folder is no error.
void make_parent_folders(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A bare file name has no folder to create, and a slash at position 0 means the file lies in
    // the root. For "out/a/b.nc" the folder passed on is "out/a".
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = path.substr(0, slash);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) raise_fs_error(ec, folder);
}

bool entry_exists(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be queried counts as absent, so
    // the callers skip their clean-up step.
    return fs::exists(path, ec);
}

/// Deletes the file at `path`; a folder standing there is refused, never removed.
void delete_file(const std::string& path) {
    std::error_code ec;
    // This check has to come before fs::remove, which would delete an empty folder without
    // complaint. The error number is written out because no failed system call supplies one here.
    if (fs::is_directory(path, ec)) throw OSError("[Errno 21] Is a directory: " + cli::quoted_repr(path));
    // fs::remove also returns false when nothing was there, so only a false result with an error
    // code set is a failure. A file that vanished after the existence check is accepted.
    if (!fs::remove(path, ec) && ec) raise_fs_error(ec, path);
}

/// Writes a finished program: its folder chain first, then the whole text at once.
void write_program(const std::string& path, const std::string& text) {
    make_parent_folders(path);
    write_text_file(path, text);
}

// Reads the size back from the file system, so the file must already be written; a missing one
// raises an OSError. 1536 bytes give "1.5".
std::string size_in_kb_on_disk(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) raise_fs_error(ec, path);
    return one_decimal(static_cast<double>(size) / 1024.0);
}

// Picks the segments whose cut type equals the label exactly, in their original order. The result
// points into the given vector, so that vector must not be resized, reordered or destroyed while
// the list is in use.
std::vector<const PathSegment*> labelled(const std::vector<PathSegment>& segments, const std::string& label) {
    std::vector<const PathSegment*> out;
    for (const auto& s : segments)
        if (s.cut_type == label) out.push_back(&s);
    return out;
}

/// A heading comment, then per segment its pass comment (`comment(i, segment)`,
/// i from 1) and its moves; nothing for an empty list.
void add_section(GCodeGenerator& generator, const std::vector<const PathSegment*>& segments,
                 const std::string& heading,
                 const std::function<std::string(std::size_t, const PathSegment&)>& comment) {
    // Returning before the heading keeps a pass kind without segments from leaving a bare title in
    // the program.
    if (segments.empty()) return;
    generator.add_comment(heading);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The callback runs exactly once per segment and in cutting order. The finish program
        // relies on this, because its callback advances a counter on each call.
        generator.add_comment(comment(i + 1, *segments[i]));
        generator.add_path(segments[i]->points, true);
    }
}

}  // namespace

// Sorts run.all_segments by cut type into lists of pointers, moves some rough profiles to the end
// of the finish program, then writes or clears each of the two files. The segments themselves are
// neither copied nor changed, and each list keeps the order they have in the run.
void write_two_tool_output(ToolpathRun& run, const PassFlags& flags) {
    const ToolpathOptions& o = run.options;
    const std::string rough_file = rough_file_path(o.output_file);
    const std::string finish_file = finish_file_path(o.output_file);
    const std::string input_name = path_file_name(o.input_file);

    // A one-tool program left under the output name would sit beside the new pair.
    if (entry_exists(o.output_file)) {
        // Done before either program is written, so a folder standing under the output name stops
        // the run before it produces a new file.
        delete_file(o.output_file);
        std::cout << "      Removed old file: " << path_file_name(o.output_file) << '\n';
    }

    // The finish program's passes.
    const auto semi = labelled(run.all_segments, "ball_semifinish");
    const auto contour = labelled(run.all_segments, "finish_contour");
    const auto rest = labelled(run.all_segments, "finish_rest");
    std::vector<const PathSegment*> other;
    const auto& known = known_switch_types();
    // A cut type outside the known list is gathered here instead of being dropped; these segments
    // form the last finishing section and are printed with their type.
    for (const auto& s : run.all_segments)
        if (std::find(known.begin(), known.end(), s.cut_type) == known.end()) other.push_back(&s);
    // Joined only to decide which profiles enclose finishing work. The order is the same as that
    // of the sections written further down.
    std::vector<const PathSegment*> finishing = semi;
    finishing.insert(finishing.end(), contour.begin(), contour.end());
    finishing.insert(finishing.end(), rest.begin(), rest.end());
    finishing.insert(finishing.end(), other.begin(), other.end());

    // A part cut free in the rough program would be loose while the finishing
    // tool works inside it: the profiles around such work are cut last, at the
    // end of the finish program, after a change back to the rough tool.
    const std::vector<const PathSegment*> rough = labelled(run.all_segments, "rough");
    // Yields group ids, not segments: all rough segments that share a listed id move together.
    const std::set<int> cut_last = profiles_around_work(run.freeing_profiles, finishing, rough);
    std::vector<const PathSegment*> rough_segments, freeing_segments;
    // A rough segment without a group id can never be held back. With cut_last = {3}, a segment of
    // group 3 goes to the freeing list, while one of group 5 or of no group stays in the rough
    // program.
    for (const PathSegment* s : rough)
        (s->group_id && cut_last.count(*s->group_id) ? freeing_segments : rough_segments).push_back(s);
    const auto floor_segments = labelled(run.all_segments, "flat_floor_finish");
    // Built once because the same text names the tool in the rough program and again at the change
    // back to it in the finish program, where the two must agree.
    const std::string rough_tool = "T1 - " + float_repr(tool_or_default(o.rough_tool, o.tool_diameter)) + "mm";

    // After a carve with a V-bit or ball nose, a rough program is written even if it holds no
    // passes, just its header, tool comment and footer.
    const bool emit_empty_profile_roughing =
        (o.finish_tool_type == "v_bit" || o.finish_tool_type == "ball_nose") && run.has_vector_profile_carve;
    // The lists are tested after the split, not just the flag. If the only rough segment was moved
    // to the freeing list and there are no floor passes, has_primary alone does not produce a
    // file, and a rough file from before is deleted instead.
    const bool write_rough =
        (flags.has_primary && !(rough_segments.empty() && floor_segments.empty())) || emit_empty_profile_roughing;
    if (write_rough) {
        GCodeGenerator generator(run.gcode_settings);
        generator.add_header("T1 Flat Machining - " + input_name);
        generator.add_comment("Tool: " + rough_tool);
        // Counts what is left after the split: of 5 rough segments with 2 held back, the passes
        // here read 1/3 to 3/3 and the held ones 1/2 and 2/2.
        const std::string rough_total = std::to_string(rough_segments.size());
        add_section(generator, rough_segments, "===== Flat Roughing (平刀粗加工，切除可覆盖材料) =====",
                    [&](std::size_t i, const PathSegment&) { return "Rough " + std::to_string(i) + "/" + rough_total; });
        const std::string floor_total = std::to_string(floor_segments.size());
        add_section(generator, floor_segments, "===== Flat Floor Finishing (平刀底面精加工) =====",
                    [&](std::size_t i, const PathSegment&) { return "Floor " + std::to_string(i) + "/" + floor_total; });
        generator.add_footer();
        // The line count printed below is taken from this formatted string, the same one that is
        // written to disk.
        const std::string rough_gcode = format_gcode_for_output(generator.to_string(), run.include_comments);
        write_program(rough_file, rough_gcode);
        std::cout << "      Rough: " << count_lines(rough_gcode) << " lines\n";
    } else if (entry_exists(rough_file)) {
        // A rough program of an earlier run must not stay beside the new finish file.
        delete_file(rough_file);
        std::cout << "      Removed stale rough file: " << path_file_name(rough_file) << '\n';
    }

    const bool write_finish = flags.has_finish || flags.has_other;
    if (write_finish) {
        GCodeGenerator generator(run.gcode_settings);
        generator.add_header("Finish Machining - " + input_name);
        std::string label;
        if (o.finish_tool_type == "v_bit") {
            // For a V-bit or ball nose, a diameter that was not given is shown as zero. Only the
            // flat label below takes the run's tool diameter as its fallback.
            label = "T2 - " + float_repr(o.finish_tool.value_or(0.0)) + "mm V-Bit (" +
                    float_repr(o.v_bit_angle.value_or(0.0)) + "deg, tip 0.1mm)";
        } else if (o.finish_tool_type == "ball_nose") {
            label = "T2 - " + float_repr(o.finish_tool.value_or(0.0)) + "mm Ball Nose";
        } else {
            label = "T2 - " + float_repr(tool_or_default(o.finish_tool, o.tool_diameter)) + "mm Flat";
        }
        generator.add_comment(label);
        // Passes are numbered through the whole file, across its sections.
        std::size_t path_num = 0;
        // Leaves out the freeing profiles, which carry their own count. With 2 semi, 3 contour and
        // 1 rest pass the comments run Semi 1/6, Semi 2/6, Contour 3/6 to 5/6, Rest 6/6.
        const std::string total = std::to_string(semi.size() + contour.size() + rest.size() + other.size());
        // Captures path_num by reference so that each section continues where the one before
        // stopped. The order of the calls below therefore sets both the numbering and the cutting
        // order.
        auto section = [&](const std::vector<const PathSegment*>& segments, const std::string& heading,
                           const std::string& word, bool with_label) {
            add_section(generator, segments, heading, [&](std::size_t, const PathSegment& s) {
                std::string comment = word + " " + std::to_string(++path_num) + "/" + total;
                if (with_label) comment += " (" + s.cut_type + ")";
                return comment;
            });
        };
        section(semi, "===== Ball Rest/Semi-Finishing (球刀残料半精加工) =====", "Semi", false);
        section(contour,
                o.finish_tool_type == "ball_nose" ? "===== Ball Contour Finishing (球刀轮廓精加工) ====="
                                                  : "===== Contour Finishing (轮廓精加工) =====",
                "Contour", false);
        section(rest, "===== Rest Machining (残料清理) =====", "Rest", false);
        section(other, "===== Other Operations (Outline/Etc) =====", "Path", true);
        // Must remain the last section: the program does not change back to the finishing tool
        // afterwards, and once these profiles are cut the parts around the finished work may be
        // loose.
        if (!freeing_segments.empty()) {
            generator.add_tool_change(rough_tool);
            generator.add_comment("Tool: " + rough_tool);
            const std::string freeing_total = std::to_string(freeing_segments.size());
            add_section(generator, freeing_segments, "===== Profiles Cutting Parts Free =====",
                        [&](std::size_t i, const PathSegment&) {
                            return "Profile " + std::to_string(i) + "/" + freeing_total;
                        });
        }
        generator.add_footer();
        const std::string finish_gcode = format_gcode_for_output(generator.to_string(), run.include_comments);
        write_program(finish_file, finish_gcode);
        std::cout << "      Finish: " << count_lines(finish_gcode) << " lines\n"
                  << "        - Ball semi: " << semi.size() << " paths\n"
                  << "        - Contour: " << contour.size() << " paths\n"
                  << "        - Rest:    " << rest.size() << " paths\n"
                  << "        - Other:   " << other.size() << " paths\n";
        if (!freeing_segments.empty())
            std::cout << "        - Cut free with " << rough_tool << " after a tool change: " << freeing_segments.size()
                      << " paths\n";
    } else if (entry_exists(finish_file)) {
        // With no finishing passes in this run, a finish file under this name can only come from
        // before and would not match the new rough program.
        delete_file(finish_file);
        std::cout << "      Removed stale finish file: " << path_file_name(finish_file) << '\n';
    }

    std::cout << "[5/5] Files saved!\n";
    // The same two booleans that controlled writing guard these lines, since asking for the size
    // of a file that was not written would throw.
    if (write_rough)
        std::cout << "      Rough:  " << path_file_name(rough_file) << " (" << size_in_kb_on_disk(rough_file) << " KB)\n";
    if (write_finish)
        std::cout << "      Finish: " << path_file_name(finish_file) << " (" << size_in_kb_on_disk(finish_file)
                  << " KB)\n";
    const int files = (write_rough ? 1 : 0) + (write_finish ? 1 : 0);
    std::cout << '\n' << RULE << '\n';
    std::cout << "Done! " << files << " G-code file(s) generated in "
              << one_decimal(wall_clock_seconds() - run.total_start) << "s\n";
    std::cout << RULE << '\n';
}

// Writes every segment of the run in stored order, with no sorting by cut type and no tool change.
// The new program is saved before the old two-tool pair is deleted, so a write that throws leaves
// that pair in place.
void write_single_tool_output(ToolpathRun& run) {
    const ToolpathOptions& o = run.options;
    GCodeGenerator generator(run.gcode_settings);
    generator.add_header("Generated from " + path_file_name(o.input_file));
    const bool v_bit = o.tool_type == "v_bit";
    const std::string tool_label =
        v_bit ? float_repr(o.tool_diameter) + "mm V-Bit (" + float_repr(o.v_bit_angle.value_or(0.0)) +
                    "deg, tip 0.1mm)"
              : float_repr(o.tool_diameter) + "mm";
    // A V-bit is reported as "onpath" whatever cut type the options carry.
    generator.add_comment("Tool: " + tool_label + ", Cut Type: " + (v_bit ? std::string("onpath") : o.cut_type));
    // A depth option of zero counts as not given, matching resolve_entity_depth, where zero lets
    // the depth carried by the entity stand.
    const std::string depth_text = (o.depth && *o.depth != 0.0) ? float_repr(*o.depth) : "from SVG";
    generator.add_comment("Depth: " + depth_text + "mm, Depth/Pass: " + float_repr(o.depth_per_pass) + "mm");

    std::size_t total_points = 0;
    const std::size_t n = run.all_segments.size();
    for (std::size_t i = 0; i < n; ++i) {
        generator.add_comment("Path " + std::to_string(i + 1) + "/" + std::to_string(n));
        generator.add_path(run.all_segments[i].points, true);
        total_points += run.all_segments[i].points.size();
    }
    generator.add_footer();
    const std::string gcode = format_gcode_for_output(generator.to_string(), run.include_comments);
    std::cout << "      Total points: " << total_points << '\n';
    std::cout << "      G-code lines: " << count_lines(gcode) << '\n';
    std::cout << "[5/5] Saving G-code file...\n";
    write_program(o.output_file, gcode);

    // Programs of an earlier two-tool run must not stay beside the new one.
    for (const std::string& stale : {rough_file_path(o.output_file), finish_file_path(o.output_file)}) {
        // Each name is checked separately, so a leftover rough file without its finish file, or
        // the reverse, is removed as well.
        if (entry_exists(stale)) {
            delete_file(stale);
            std::cout << "      Removed old file: " << path_file_name(stale) << '\n';
        }
    }
    // Taken from the string in memory, unlike the two-tool output, which asks the file system.
    std::cout << "      File size: " << one_decimal(static_cast<double>(gcode.size()) / 1024.0) << " KB\n";
    std::cout << '\n' << RULE << '\n';
    std::cout << "Done! G-code saved to: " << o.output_file << " (in "
              << one_decimal(wall_clock_seconds() - run.total_start) << "s)\n";
    std::cout << RULE << '\n';
}

// ---- coverage image ------------------------------------------------------------------

CoverageImageStep start_coverage_image_step(const ToolpathRun& run) {
    const ToolpathOptions& o = run.options;
    // The step is returned in one of four states: failed before its heading, failed after it,
    // nothing to draw (no failure and encoded not valid), or encoding started.
    // finish_coverage_image_step tells them apart by failed_before_heading, failure and
    // encoded.valid().
    CoverageImageStep step;
    // The strokes hold views of the points inside run.all_segments, not copies, so the segments
    // must stay unchanged until the picture is drawn.
    std::vector<CoverageRun> strokes;
    try {
        step.rough_tool = tool_or_default(o.rough_tool, o.tool_diameter);
        step.finish_tool = tool_or_default(o.finish_tool, o.tool_diameter);
        step.path = coverage_image_path(o.output_file);
        // Every run between separators is a stroke; one tool roughs everything.
        for (const PathSegment& s : run.all_segments) {
            const bool rough = !o.enable_tool_switching || s.cut_type == "rough";
            for (const std::span<const Point3> run : run_views(s.points)) strokes.push_back({run, rough});
        }
    } catch (const std::exception&) {
        // Kept rather than reported, so that the warning appears when the step's turn comes, after
        // the programs. Only std::exception types are held; anything else passes through to the
        // caller.
        step.failure = std::current_exception();
        step.failed_before_heading = true;
        return step;
    }
    try {
        std::optional<CoveragePicture> picture = draw_coverage_map(strokes, step.rough_tool, step.finish_tool);
        // The views are no longer needed once the picture exists, so the list is emptied before
        // the encoder starts.
        strokes = {};
        if (!picture) return step;
        // Has to be read before the picture is moved into the task below.
        step.size = picture->size;
        // The encoder works on while the programs are written; without a
        // thread to spare it works when its result is asked for.
        step.encoded = run_beside([picture = std::move(*picture), path = step.path]() {
            return encode_coverage_map(picture, path);
        });
    } catch (const std::exception&) {
        // Here failed_before_heading stays false, so the heading is still printed ahead of the
        // warning.
        step.failure = std::current_exception();
    }
    return step;
}

void finish_coverage_image_step(CoverageImageStep& step) {
    // Describes the exception being handled at that moment, so it may only be called from inside a
    // catch block.
    auto warn = [] {
        std::cout << "WARNING: Failed to generate coverage map - " << cli::describe_current_exception().message
                  << '\n';
    };
    if (step.failed_before_heading) {
        try {
            // Rethrown only to make the stored exception the current one, which warn() needs. No
            // heading is printed on this path.
            std::rethrow_exception(step.failure);
        } catch (const std::exception&) {
            warn();
        }
        return;
    }
    try {
        std::cout << "[6/6] Generating coverage map: " << path_file_name(step.path) << '\n';
        // Comes after the heading and inside the try, so a stored drawing failure takes the same
        // route to a warning as an error in encoding or saving.
        if (step.failure) std::rethrow_exception(step.failure);
        // Nothing was drawn, so the step ends with its heading alone and writes no image.
        if (!step.encoded.valid()) return;
        // get() waits for the encoder, or does the work now if no thread was free. The programs
        // are already written by then if the caller ran the output stage in between.
        save_coverage_map(step.encoded.get(), step.path, step.size);
    } catch (const cli::OutputClosed&) {
        // Must stand ahead of the general handler: a warning would have to be printed to the very
        // output that has closed, so this one goes up to the caller.
        throw;
    } catch (const std::exception&) {
        warn();
    }
}

}  // namespace ormavex
