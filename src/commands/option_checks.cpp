/*
 * Rejects option values and output paths by throwing UsageError, so a command can stop before it
 * changes anything. Number checks treat NaN and infinity as bad values, and their optional forms
 * let a missing option pass. Path checks build on one resolving step that makes two spellings of a
 * path comparable even when the file does not exist yet; the output check combines them for every
 * file a run writes. The file system is queried but not modified.
 */
#include "commands/option_checks.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/cli.h"
#include "utils/errors.h"

namespace ormavex {

namespace fs = std::filesystem;

void require_positive(double value, const std::string& option) {
    // The test is negated as a whole because NaN fails every comparison: value <= 0 alone would
    // let NaN through.
    if (!(std::isfinite(value) && value > 0.0)) throw UsageError(option + " must be greater than zero");
}

void require_positive(std::int64_t value, const std::string& option) {
    if (value <= 0) throw UsageError(option + " must be greater than zero");
}

void require_positive(const std::optional<double>& value, const std::string& option) {
    // The dereferenced value is a plain double, so this calls the double overload and not itself.
    if (value) require_positive(*value, option);
}

void require_not_negative(const std::optional<double>& value, const std::string& option) {
    if (value && !(std::isfinite(*value) && *value >= 0.0)) throw UsageError(option + " must not be negative");
}

// NaN gives false here, since both comparisons fail.
bool is_stepover_ratio(double ratio) { return ratio > 0.0 && ratio <= 1.0; }

std::optional<std::string> coarse_precision_warning(std::int64_t precision) {
    // Rounding moves a coordinate by at most half a step: 0.5 mm for whole millimetres, and 0.5
    // times the square root of 2, or 0.707 mm, when both axes are off by that much.
    if (precision == 0)
        return "WARNING: --precision 0 rounds every coordinate to whole millimetres: a point moves by up to 0.5 mm "
               "along each axis (0.707 mm across), into the walls of the drawn shapes";
    if (precision == 1)
        return "WARNING: --precision 1 rounds every coordinate to 0.1 mm: a point moves by up to 0.05 mm along each "
               "axis (0.071 mm across), into the walls of the drawn shapes";
    return std::nullopt;
}

void require_finite(const std::optional<double>& value, const std::string& option) {
    if (value && !std::isfinite(*value)) throw UsageError(option + " must be a finite number");
}

namespace {

/// The absolute, normalised form of `path` with every existing part resolved.
std::optional<fs::path> resolved(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    // Unlike canonical, weakly_canonical accepts a path whose last parts do not exist, as an
    // output file's often do not.
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    return canonical;
}

/// The path names a folder, or can only name one ("x/", ".", "..").
bool names_folder(const std::string& path) {
    // The empty test must come first, because back() on an empty string is undefined.
    if (path.empty() || path.back() == '/') return true;
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return true;
    std::error_code ec;
    // A path that does not exist gives false, so a new output file passes.
    return fs::is_directory(path, ec);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Two existing files are compared by identity, which catches hard links that no path
    // comparison can see. If that query fails, the resolved paths decide.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool eq = fs::equivalent(a, b, ec);
        if (!ec) return eq;
    }
    const auto ra = resolved(a);
    const auto rb = resolved(b);
    return ra && rb && *ra == *rb;
}

bool inside_folder(const std::string& path, const std::string& folder) {
    const auto p = resolved(path);
    const auto f = resolved(folder);
    if (!p || !f) return false;
    // Comparing part by part keeps /a/bc out of /a/b, which a text prefix test would accept. The
    // folder itself counts as inside, since the loop ends once its own parts have matched.
    auto pi = p->begin();
    for (auto fi = f->begin(); fi != f->end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // the empty last part of a path ending in '/'
        if (pi == p->end() || *pi != *fi) return false;
    }
    return true;
}

void check_output_targets(const OutputTargets& targets, const std::vector<std::string>& inputs) {
    const std::string given = cli::quoted_repr(targets.given);
    std::vector<std::string> files = targets.files;
    files.insert(files.end(), targets.side_files.begin(), targets.side_files.end());
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string& file = files[k];
        const bool is_given = file == targets.given;
        // Side files were appended after the main ones, so the index tells them apart and exempts
        // them from the folder test; the input comparison below still covers them.
        if (k < targets.files.size() && names_folder(file)) {
            // The wording depends on whether the file is the path as typed. For a given folder
            // "out" and a file "out/roughing.nc" they differ, so the message names both.
            if (is_given) throw UsageError(targets.label + " must name a file, not a folder: " + given);
            throw UsageError(targets.label + " " + given + " would write the file " + cli::quoted_repr(file) +
                             ", which is a folder");
        }
        for (const std::string& input : inputs) {
            if (!same_file(file, input)) continue;
            if (is_given) throw UsageError(targets.label + " must not be the input file: " + given);
            throw UsageError(targets.label + " " + given + " would replace the input file with " +
                             cli::quoted_repr(file));
        }
    }
}

}  // namespace ormavex
