#pragma once
// Checks a command makes of its options before it reads, removes or writes
// anything: machine values that must be positive, and output paths that must be
// able to take a file without destroying an input of the run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ormavex {

/// UsageError "<option> must be greater than zero" unless `value` is finite and
/// greater than zero.
void require_positive(double value, const std::string& option);
void require_positive(std::int64_t value, const std::string& option);
/// The same for an option that may be left out; none passes.
void require_positive(const std::optional<double>& value, const std::string& option);
/// UsageError "<option> must not be negative" unless `value` is none, or finite
/// and at least zero (for options where 0 stands for "choose automatically").
void require_not_negative(const std::optional<double>& value, const std::string& option);
/// UsageError "<option> must be a finite number" unless `value` is none or
/// finite (for options where 0 and below stand for "choose automatically").
void require_finite(const std::optional<double>& value, const std::string& option);

/// True when `ratio` is a stepover a cutter can take: greater than 0 and at
/// most 1 (a whole diameter; more leaves ridges standing between the passes).
bool is_stepover_ratio(double ratio);

/// The WARNING line for a coordinate precision so coarse that rounding moves
/// the cutter visibly (0 or 1 decimals); none for finer precisions.
std::optional<std::string> coarse_precision_warning(std::int64_t precision);

/// Both paths name the same file: the same existing file (also through a link, a
/// hard link or another spelling), or the same normalised absolute path when one
/// of them does not exist yet.
bool same_file(const std::string& a, const std::string& b);

/// `path` lies in `folder` or below it (after resolving both, as far as they exist).
bool inside_folder(const std::string& path, const std::string& folder);

/// The files a run writes or replaces. `label` names the given path in messages
/// ("OUTPUT_FILE"), `given` is that path as typed; `files` are every file the run
/// writes, replaces or removes (the given one first when it is a file).
struct OutputTargets {
    std::string label;
    std::string given;
    std::vector<std::string> files;
    /// Files whose failure costs only a warning (a preview image): they must not
    /// replace an input, and a folder standing there is left to that warning.
    std::vector<std::string> side_files = {};
};

/// UsageError when one of the files is a folder (or names one, as "x/" or "."),
/// or when any file names the same file as one of `inputs`. Nothing is touched.
void check_output_targets(const OutputTargets& targets, const std::vector<std::string>& inputs);

}  // namespace ormavex
