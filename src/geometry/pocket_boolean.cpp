#include "geometry/pocket_boolean.h"

#include "platform/parallel.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

namespace ormavex {

namespace {

Geometry repaired(const Geometry& g) { return g.is_valid() ? g : g.buffer_zero(); }

struct VisibleRegion {
    Geometry geometry;
    double target_depth;
};

}  // namespace

std::vector<PocketSlice> GeometryBooleanProcessor::slice_pockets(const std::vector<PocketShape>& shapes,
                                                                double depth_per_pass,
                                                                std::vector<std::size_t>* covered) {
    if (shapes.empty()) return {};

    std::vector<const PocketShape*> pockets;
    pockets.reserve(shapes.size());
    for (const auto& shape : shapes) pockets.push_back(&shape);

    // Highest cut order on top; equal orders keep their input order.
    std::stable_sort(pockets.begin(), pockets.end(),
                     [](const PocketShape* a, const PocketShape* b) { return a->cut_order > b->cut_order; });

    // Each pocket shows where no pocket above it lies. The pockets above are
    // kept united as they come, as separate pieces that grow where a new pocket
    // meets them: a pocket is cut only by the pieces whose boxes meet its box.
    // Uniting every pocket above afresh for each pocket would cost the square
    // of their number where hundreds lie stacked on one spot; a piece instead
    // stays as large as the outline of what is stacked there. The pieces are
    // built in pocket order; the differences are independent of each other
    // and are worked on all cores, reading the pieces they share.
    // A thread changes only geometry of its own, and a failure is raised as
    // the first one in pocket order.
    const std::size_t n = pockets.size();
    struct Repaired {
        Geometry geometry;
        Bounds box;
        bool present = false;
    };
    const auto every = [](std::size_t) { return true; };
    const auto repaired_pockets = compute_ahead<Repaired>(n, 16, every, [&](std::size_t i, Repaired& r, std::ostream&) {
        if (pockets[i]->geometry.is_null() || pockets[i]->geometry.is_empty()) return;
        r.geometry = repaired(pockets[i]->geometry);
        r.present = !r.geometry.is_empty();
        if (r.present) r.box = r.geometry.bounds();
    });
    std::size_t repaired_count = first_failure(repaired_pockets);
    const auto geom_of = [&](std::size_t i) -> const Geometry& { return repaired_pockets[i].value.geometry; };
    const auto present = [&](std::size_t i) { return repaired_pockets[i].value.present; };

    // The united pockets above the one at hand, piece by piece; a piece's
    // geometry is never changed, so the pockets it lies above share it.
    struct Piece {
        std::shared_ptr<const Geometry> geometry;
        Bounds box;
        int points;
    };
    // A piece stops growing at this many points: where pockets overlap across
    // the whole drawing, one piece would hold the drawing's whole outline and
    // every pocket would be united with it. Pieces may then overlap.
    constexpr int PIECE_POINTS = 4000;
    std::vector<Piece> pieces;
    std::vector<std::vector<std::shared_ptr<const Geometry>>> above(repaired_count);
    std::exception_ptr piece_failure;
    for (std::size_t i = 0; i < repaired_count; ++i) {
        if (!present(i)) continue;
        std::vector<Geometry> uniting;
        std::vector<Piece> kept;
        kept.reserve(pieces.size());
        for (Piece& piece : pieces) {
            const bool meets = piece.box.meets(repaired_pockets[i].value.box);
            if (meets) above[i].push_back(piece.geometry);
            if (meets && piece.points < PIECE_POINTS) uniting.push_back(*piece.geometry);
            else kept.push_back(std::move(piece));
        }
        if (i + 1 == repaired_count) break;  // no pocket lies below this one
        uniting.push_back(geom_of(i));
        std::vector<Geometry> merged_parts;
        try {
            Geometry united;
            try {
                united = uniting.size() == 2 ? uniting[0].unite(uniting[1]) : Geometry::union_all(uniting);
            } catch (const std::exception&) {
                for (auto& g : uniting) g = g.buffer_zero();
                united = Geometry::union_all(std::move(uniting));
            }
            if (united.type() == GeometryType::MultiPolygon) merged_parts = united.parts();
            else merged_parts.push_back(std::move(united));
        } catch (...) {
            // The pockets below this one cannot be told apart from what lies above them.
            piece_failure = std::current_exception();
            repaired_count = i + 1;
            above.resize(repaired_count);
            break;
        }
        pieces = std::move(kept);
        for (Geometry& part : merged_parts) {
            if (part.is_empty()) continue;
            const Bounds box = part.bounds();
            const int points = part.num_points();
            pieces.push_back({std::make_shared<const Geometry>(std::move(part)), box, points});
        }
    }

    auto visible = compute_ahead<std::optional<Geometry>>(
        repaired_count, 16, every, [&](std::size_t i, std::optional<Geometry>& shown_part, std::ostream&) {
            // The pocket is cut by each piece in turn.
            // A difference works only where the pocket lies, so a piece
            // far larger than the pocket costs little more than its outline.
            if (!present(i)) return;
            Geometry shown = geom_of(i);
            for (const auto& piece : above[i]) {
                if (shown.is_empty()) break;
                try {
                    shown = shown.difference(*piece);
                } catch (const std::exception&) {
                    shown = shown.buffer_zero().difference(piece->buffer_zero());
                }
            }
            if (!shown.is_empty()) shown_part = std::move(shown);
        });
    rethrow_first_failure(visible);
    if (piece_failure) std::rethrow_exception(piece_failure);
    if (repaired_count < n) std::rethrow_exception(repaired_pockets[repaired_count].error);

    std::vector<VisibleRegion> visible_regions;
    for (std::size_t i = 0; i < repaired_count; ++i) {
        if (visible[i].value) visible_regions.push_back({std::move(*visible[i].value), pockets[i]->target_depth});
        else if (covered && present(i)) covered->push_back(static_cast<std::size_t>(pockets[i] - shapes.data()));
    }
    if (covered) std::sort(covered->begin(), covered->end());

    if (visible_regions.empty()) return {};

    double max_depth = 0.0;
    for (const auto& r : visible_regions) max_depth = std::max(max_depth, std::fabs(r.target_depth));
    if (max_depth == 0.0) max_depth = depth_per_pass;

    if (depth_per_pass == 0.0) throw ZeroDivisionError("float division by zero");
    double count = std::ceil(max_depth / depth_per_pass);
    if (std::isnan(count)) throw ValueError("cannot convert float NaN to integer");
    if (count > static_cast<double>(MAX_POCKET_SLICES))
        throw ValueError("Pocket depth " + float_repr(max_depth) + " mm at " + float_repr(depth_per_pass) +
                         " mm per pass needs more than " + std::to_string(MAX_POCKET_SLICES) + " slices");
    const long long slice_count = static_cast<long long>(count);

    // Layers count the depth steps from the top, a split slice giving one per step.
    struct Step {
        double top, bottom;
        long long layer;
    };
    std::vector<Step> steps;
    long long layer = -1;
    for (long long k = 0; k < slice_count; ++k) {
        const double slice_top = static_cast<double>(k) * depth_per_pass;
        const double slice_end = std::min(static_cast<double>(k + 1) * depth_per_pass, max_depth);
        // A floor that lies inside the slice splits it: the regions above that
        // floor stop there, and only the deeper ones go on to the slice's end.
        // Cutting the whole slice to its end would sink a shallower floor by up
        // to one pass depth below its drawn depth.
        std::vector<double> levels{slice_top};
        for (const auto& r : visible_regions) {
            const double d = std::fabs(r.target_depth);
            if (d > slice_top + 0.0001 && d < slice_end - 0.0001) levels.push_back(d);
        }
        levels.push_back(slice_end);
        std::sort(levels.begin(), levels.end());
        levels.erase(std::unique(levels.begin(), levels.end(),
                                 [](double a, double b) { return std::fabs(b - a) <= 0.0001; }),
                     levels.end());
        for (std::size_t step = 0; step + 1 < levels.size(); ++step) steps.push_back({levels[step], levels[step + 1], ++layer});
    }

    // The steps' unions are independent: they are made on all cores, each from
    // copies of the regions, and a failure is raised as the first in step order.
    // A step that holds the same regions as the step above it takes that
    // step's union instead of making it again.
    std::vector<std::size_t> region_counts(steps.size(), 0);
    for (std::size_t j = 0; j < steps.size(); ++j)
        for (const auto& r : visible_regions)
            if (std::fabs(r.target_depth) > steps[j].top + 0.0001) ++region_counts[j];
    std::vector<char> repeats(steps.size(), 0);
    for (std::size_t j = 1; j < steps.size(); ++j) repeats[j] = region_counts[j] == region_counts[j - 1];
    const auto own_union = [&](std::size_t j) { return !repeats[j]; };
    auto merged_steps = compute_ahead<std::optional<Geometry>>(
        steps.size(), 1, own_union, [&](std::size_t j, std::optional<Geometry>& merged_step, std::ostream&) {
            const double top = steps[j].top;
            std::vector<Geometry> regions;
            for (const auto& r : visible_regions)
                if (std::fabs(r.target_depth) > top + 0.0001) regions.push_back(r.geometry);
            if (regions.empty()) return;

            Geometry merged;
            try {
                merged = Geometry::union_all(std::move(regions));
            } catch (const std::exception&) {
                // The engine failed on the raw outlines: repair each and unite again.
                std::vector<Geometry> buffered;
                for (const auto& r : visible_regions)
                    if (std::fabs(r.target_depth) > top + 0.0001) buffered.push_back(r.geometry.buffer_zero());
                merged = Geometry::union_all(std::move(buffered));
            }
            if (merged.is_empty()) return;
            if (merged.type() == GeometryType::GeometryCollection) {
                std::vector<Geometry> kept;
                for (auto& part : merged.parts())
                    if (part.type() == GeometryType::Polygon || part.type() == GeometryType::MultiPolygon)
                        kept.push_back(std::move(part));
                if (kept.empty()) return;
                merged = Geometry::union_all(std::move(kept));
            }
            merged_step = std::move(merged);
        });
    for (std::size_t j = 1; j < steps.size(); ++j)
        if (repeats[j]) merged_steps[j] = merged_steps[j - 1];
    rethrow_first_failure(merged_steps);

    std::vector<PocketSlice> result;
    for (std::size_t j = 0; j < steps.size(); ++j) {
        if (!merged_steps[j].value) continue;
        result.push_back({std::move(*merged_steps[j].value), steps[j].top, steps[j].bottom, steps[j].layer});
    }
    return result;
}

}  // namespace ormavex
