/*
 * Computes finishing points over a triangle mesh, either by dropping vertical rays along
 * back-and-forth rows or by slicing the mesh at descending heights. The strategy picks one of the
 * two walks, and each checks its step before looping, because a step that cannot move the position
 * would loop forever. The mesh is only read, and each call builds a new path.
 */
#include "toolpaths/carving/ball_nose.h"

#include <cmath>
#include <exception>
#include <utility>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

const char* finishing_strategy_value(FinishingStrategy strategy) {
    switch (strategy) {
        case FinishingStrategy::PARALLEL: return "parallel";
        case FinishingStrategy::WATERLINE: return "waterline";
        case FinishingStrategy::RADIAL: return "radial";
        case FinishingStrategy::SPIRAL: return "spiral";
    }
    // Reached only by a value cast from outside the four enumerators.
    return "?";
}

std::string finishing_strategy_repr(FinishingStrategy strategy) {
    switch (strategy) {
        case FinishingStrategy::PARALLEL: return "FinishingStrategy.PARALLEL";
        case FinishingStrategy::WATERLINE: return "FinishingStrategy.WATERLINE";
        case FinishingStrategy::RADIAL: return "FinishingStrategy.RADIAL";
        case FinishingStrategy::SPIRAL: return "FinishingStrategy.SPIRAL";
    }
    return "FinishingStrategy.?";
}

namespace {

/// A walk step must be a positive number that moves `from` on; otherwise the
/// walk would never end.
void require_advancing_step(double step, double from, const char* what) {
    // The negated comparison also rejects NaN, for which every ordering test is false.
    if (!(step > 0) || !std::isfinite(step))
        throw ValueError(std::string(what) + " must be greater than zero, got " + float_repr(step));
    // A tiny step can vanish in rounding: 1.0 + 1e-17 is still 1.0. Both directions are tested
    // since rows climb in y while waterline levels descend in z.
    if (from + step == from || from - step == from)
        throw ValueError(std::string(what) + " " + float_repr(step) + " is too small to advance from " +
                         float_repr(from));
}

}  // namespace

BallNoseToolpath::BallNoseToolpath(const TriangleMesh& mesh_, BallNoseMill tool_, FinishingStrategy strategy_,
                                   double angle_, double z_step_)
    : mesh(mesh_), tool(std::move(tool_)), strategy(strategy_), angle(angle_), z_step(z_step_) {}

PathPoints BallNoseToolpath::generate_path() const {
    if (strategy == FinishingStrategy::PARALLEL) return _generate_parallel();
    if (strategy == FinishingStrategy::WATERLINE) return _generate_waterline();
    throw NotImplementedError("Strategy " + finishing_strategy_repr(strategy) + " not implemented");
}

std::optional<double> BallNoseToolpath::_calculate_z_at_xy(double x, double y) const {
    const std::vector<RayHit> locations = mesh.intersects_location({{x, y, RAY_START_Z}}, {{0.0, 0.0, -1.0}});
    // An empty result means no surface at this spot, and the row walk then adds no point for it.
    if (locations.empty()) return std::nullopt;
    double highest = locations.front().location.z;
    // A ray through a closed body meets both upper and lower faces; taking the maximum keeps the
    // top one whatever order the hits come in.
    for (const RayHit& hit : locations) highest = std::max(highest, hit.location.z);
    return highest;
}

PathPoints BallNoseToolpath::_generate_parallel() const {
    const MeshBounds b = mesh.bounds();
    const double min_x = b.min.x, min_y = b.min.y, max_x = b.max.x, max_y = b.max.y;
    const double stepover = tool.get_stepover();
    const double tool_radius = tool.get_radius();
    // The bound of larger magnitude is passed because doubles are spaced widest there, so a step
    // that advances from it also advances between the bounds.
    require_advancing_step(stepover, std::max(std::fabs(min_y), std::fabs(max_y)), "Row spacing (tool stepover)");

    PathPoints path;
    // Rounding up leaves the far edge out when the width is a multiple of the spacing: from x = 0
    // to 10 there are 20 samples, 0 to 9.5 on even rows and 10 down to 0.5 on odd ones.
    const double sample_span = std::ceil((max_x - min_x) / SAMPLE_SPACING);
    // A row of more samples than this cannot be held in memory anyway; refuse it
    // before the count is turned into an integer.
    constexpr double MAX_ROW_SAMPLES = 1e8;
    // Written as a negation so that a NaN extent is refused too, before the integer cast.
    if (!(sample_span <= MAX_ROW_SAMPLES)) throw ValueError("Mesh is too wide to sample: its X extent needs more than 100000000 samples per row");
    const auto samples = static_cast<long long>(sample_span);
    double y = min_y;
    long long row = 0;
    while (y <= max_y) {
        const bool forward = row % 2 == 0;
        for (long long i = 0; i < samples; ++i) {
            const double x = forward ? min_x + SAMPLE_SPACING * static_cast<double>(i)
                                     : max_x - SAMPLE_SPACING * static_cast<double>(i);
            // The hit height is raised by the radius, so the stored z is that of the ball centre,
            // not the tip.
            if (const auto z = _calculate_z_at_xy(x, y)) path.emplace_back(x, y, *z + tool_radius);
        }
        y += stepover;
        ++row;
    }
    return path;
}

PathPoints BallNoseToolpath::_generate_waterline() const {
    const MeshBounds b = mesh.bounds();
    const double min_z = b.min.z, max_z = b.max.z;
    require_advancing_step(z_step, std::max(std::fabs(min_z), std::fabs(max_z)), "Waterline z step");

    PathPoints path;
    double z = max_z;
    // From 2 down to 0 by 0.75 the levels are 2, 1.25 and 0.5; the bottom itself is cut only when
    // a step lands on it.
    while (z >= min_z) {
        const std::optional<SectionPath> section = mesh.section({0.0, 0.0, z}, {0.0, 0.0, 1.0});
        if (section) {
            // A level whose section cannot be flattened keeps what it added so far.
            try {
                const PlanarPath path_2d = section->to_planar();
                for (const auto& entity : path_2d.entities) {
                    for (std::size_t index : entity) {
                        // The checked at() throws on a bad index, which ends this level through
                        // the catch below instead of reading out of range.
                        const auto& pt = path_2d.vertices.at(index);
                        path.emplace_back(pt[0], pt[1], z);
                    }
                }
            } catch (const std::exception&) {
            }
        }
        // Stands outside the try block, so a level that failed still steps down and the loop ends.
        z -= z_step;
    }
    return path;
}

}  // namespace ormavex
