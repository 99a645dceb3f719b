#include "geometry/pocket_boolean.h"

#include "platform/parallel.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace ormavex {

namespace {

Geometry repaired(const Geometry& g) { return g.is_valid() ? g : g.buffer_zero(); }

struct VisibleRegion {
    Geometry geometry;
    double target_depth;
};

/// The pockets above each pocket, united into pieces. The pockets are taken in
/// order, highest first; each one is united with the pieces whose boxes meet
/// its box (unless a piece has grown to PIECE_POINTS points: where pockets
/// overlap across the whole drawing, one piece would otherwise hold the
/// drawing's whole outline and every pocket would be united with it; pieces
/// may then overlap), and the parts of that union replace those pieces. Every
/// piece whose box meets a pocket's box lies above it, in the order the pieces
/// were made: the pocket is later cut by those. Uniting every pocket above
/// afresh for each pocket would cost the square of their number where hundreds
/// lie stacked on one spot; a piece instead stays as large as the outline of
/// what is stacked there.
///
/// The unions run on all cores with the result of taking them one by one: a
/// pocket is started, in order, once no union still running may reach its box.
/// A union's parts lie within the boxes of what it unites (its reach), so a
/// pocket whose box meets no running reach finds the very pieces it would find
/// after every union before it. Should a part ever stick out of its reach, the
/// work is done again one pocket at a time.
class PieceBuilder {
public:
    /// `pocket(i)` is the repaired outline of pocket `i`, or null for one that
    /// is empty.
    PieceBuilder(std::size_t count, std::function<const Geometry*(std::size_t)> pocket)
        : count_(count), pocket_(std::move(pocket)) {}

    void run() {
        if (count_ < PARALLEL_MIN_POCKETS || !run_on_all_cores()) run_in_order();
    }

    /// For each pocket up to the first whose union failed (that one included),
    /// the pieces above it.
    std::vector<std::vector<std::shared_ptr<const Geometry>>> take_above() {
        above_.resize(stop_at_);
        return std::move(above_);
    }
    /// The error of the first union that failed: the pockets below it cannot
    /// be told apart from what lies above them.
    std::exception_ptr failure() const { return failure_; }

private:
    static constexpr int PIECE_POINTS = 4000;
    /// Below this many pockets the unions are taken on the calling thread.
    static constexpr std::size_t PARALLEL_MIN_POCKETS = 64;

    struct Piece {
        std::shared_ptr<const Geometry> geometry;
        Bounds box;
        int points;
    };
    /// A piece's place in the order of making: the pocket that made it and the
    /// part of that pocket's union.
    using Stamp = std::pair<std::size_t, std::size_t>;

    /// What one pocket takes from the pieces: it records those above it and
    /// removes the ones it unites with. The last pocket lies above none and
    /// takes none away.
    std::vector<std::shared_ptr<const Geometry>> take_pieces(std::size_t i, const Bounds& box, Bounds* reach) {
        std::vector<std::shared_ptr<const Geometry>> uniting;
        *reach = box;
        const bool last = i + 1 == count_;
        for (auto it = pieces_.begin(); it != pieces_.end();) {
            const Piece& piece = it->second;
            const bool meets = piece.box.meets(box);
            if (meets) above_[i].push_back(piece.geometry);
            if (meets && piece.points < PIECE_POINTS && !last) {
                uniting.push_back(piece.geometry);
                grow(*reach, piece.box);
                it = pieces_.erase(it);
            } else {
                ++it;
            }
        }
        return uniting;
    }

    static void grow(Bounds& box, const Bounds& other) {
        box.minx = std::min(box.minx, other.minx);
        box.miny = std::min(box.miny, other.miny);
        box.maxx = std::max(box.maxx, other.maxx);
        box.maxy = std::max(box.maxy, other.maxy);
    }

    /// The parts of the union of `uniting` with the pocket; throws when the
    /// engine fails on both the raw and the repaired outlines.
    static std::vector<Geometry> unite(const std::vector<std::shared_ptr<const Geometry>>& pieces,
                                       const Geometry& pocket) {
        std::vector<Geometry> uniting;
        uniting.reserve(pieces.size() + 1);
        for (const auto& piece : pieces) uniting.push_back(*piece);
        uniting.push_back(pocket);
        Geometry united;
        try {
            united = uniting.size() == 2 ? uniting[0].unite(uniting[1]) : Geometry::union_all(uniting);
        } catch (const std::exception&) {
            for (auto& g : uniting) g = g.buffer_zero();
            united = Geometry::union_all(std::move(uniting));
        }
        std::vector<Geometry> parts;
        if (united.type() == GeometryType::MultiPolygon) parts = united.parts();
        else parts.push_back(std::move(united));
        return parts;
    }

    void add_parts(std::size_t i, std::vector<Geometry>& parts) {
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (parts[k].is_empty()) continue;
            const Bounds box = parts[k].bounds();
            const int points = parts[k].num_points();
            pieces_.emplace(Stamp{i, k}, Piece{std::make_shared<const Geometry>(std::move(parts[k])), box, points});
        }
    }

    void reset() {
        pieces_.clear();
        above_.assign(count_, {});
        stop_at_ = count_;
        failure_ = nullptr;
    }

    void run_in_order() {
        reset();
        for (std::size_t i = 0; i < count_; ++i) {
            const Geometry* pocket = pocket_(i);
            if (!pocket) continue;
            Bounds reach;
            const auto uniting = take_pieces(i, pocket->bounds(), &reach);
            if (i + 1 == count_) break;
            std::vector<Geometry> parts;
            try {
                parts = unite(uniting, *pocket);
            } catch (...) {
                failure_ = std::current_exception();
                stop_at_ = i + 1;
                return;
            }
            add_parts(i, parts);
        }
    }

    /// False when a union's part stuck out of its reach: the result is then
    /// not to be trusted.
    bool run_on_all_cores() {
        reset();
        std::vector<Bounds> boxes(count_);
        double magnitude = 0.0;
        for (std::size_t i = 0; i < count_; ++i) {
            if (const Geometry* pocket = pocket_(i)) {
                boxes[i] = pocket->bounds();
                magnitude = std::max({magnitude, std::fabs(boxes[i].minx), std::fabs(boxes[i].maxx),
                                      std::fabs(boxes[i].miny), std::fabs(boxes[i].maxy)});
            }
        }
        // The engine may round or snap a crossing point by a few units in the
        // last place of the coordinates when it retries a union.
        const double slack = 1e-9 * (1.0 + magnitude);

        // What each union takes in and gives back, from its start to its end.
        struct Union {
            std::vector<std::shared_ptr<const Geometry>> uniting;
            Bounds reach;
            std::vector<Geometry> parts;
            std::exception_ptr failed;
            bool outside = false;
        };
        std::vector<Union> unions(count_);
        bool strayed = false;

        const auto next = [&](std::size_t i, std::span<const std::size_t> working) {
            if (i >= stop_at_ || strayed) return NextItem::stop;
            if (!pocket_(i)) return NextItem::skip;
            const Bounds& box = boxes[i];
            const bool blocked = std::any_of(working.begin(), working.end(),
                                             [&](std::size_t w) { return unions[w].reach.meets(box); });
            if (blocked) return NextItem::wait;
            Union& u = unions[i];
            u.uniting = take_pieces(i, box, &u.reach);
            if (i + 1 == count_) return NextItem::skip;
            u.reach.minx -= slack, u.reach.miny -= slack, u.reach.maxx += slack, u.reach.maxy += slack;
            return NextItem::begin;
        };
        const auto work = [&](std::size_t i) {
            Union& u = unions[i];
            try {
                u.parts = unite(u.uniting, *pocket_(i));
            } catch (...) {
                u.failed = std::current_exception();
            }
            for (const Geometry& part : u.parts)
                if (!part.is_empty()) {
                    const Bounds b = part.bounds();
                    u.outside = u.outside || b.minx < u.reach.minx || b.miny < u.reach.miny ||
                                b.maxx > u.reach.maxx || b.maxy > u.reach.maxy;
                }
        };
        const auto end = [&](std::size_t i) {
            Union& u = unions[i];
            if (u.outside) strayed = true;
            if (u.failed) {
                if (i + 1 < stop_at_) {
                    stop_at_ = i + 1;
                    failure_ = u.failed;
                }
            } else {
                add_parts(i, u.parts);
            }
            u = Union{};
        };
        in_order_overlapping(count_, next, work, end);
        return !strayed;
    }

    std::size_t count_;
    std::function<const Geometry*(std::size_t)> pocket_;
    std::map<Stamp, Piece> pieces_;
    std::vector<std::vector<std::shared_ptr<const Geometry>>> above_;
    std::size_t stop_at_ = 0;
    std::exception_ptr failure_;
};

/// The one depth (either sign) of every present pocket, if they share one.
template <class Present>
std::optional<double> one_depth(const std::vector<const PocketShape*>& pockets, const Present& present,
                                std::size_t count) {
    std::optional<double> depth;
    for (std::size_t i = 0; i < count; ++i) {
        if (!present(i)) continue;
        const double d = std::fabs(pockets[i]->target_depth);
        if (depth && d != *depth) return std::nullopt;
        depth = d;
    }
    return depth;
}

/// Whether pockets of `depth` give at least one slice, and not too many.
bool slices_fit(std::optional<double> depth, double depth_per_pass) {
    if (!depth || !(*depth > 0.0001) || depth_per_pass == 0.0) return false;
    const double count = std::ceil(*depth / depth_per_pass);
    return !std::isnan(count) && count <= static_cast<double>(MAX_POCKET_SLICES);
}

/// The union of `outlines`, made on the pool while the caller goes on.
Beside<Geometry> union_beside(std::vector<Geometry> outlines) {
    // Shared, so that the work owns the outlines whoever runs it.
    auto values = std::make_shared<std::vector<Geometry>>(std::move(outlines));
    return run_beside([values] { return Geometry::union_all(*values); });
}

/// The union made ahead, or the union of the `regions()` where the engine
/// failed on it (an interrupt still ends the run).
template <class Regions>
Geometry united_or(const Beside<Geometry>& ahead, const Regions& regions) {
    try {
        return ahead.get();
    } catch (const std::exception&) {
        return Geometry::union_all(regions());
    }
}


/// What shows of a pocket under the pieces above it: the pocket is cut by each
/// piece in turn. A difference works only where the pocket lies, so a piece
/// far larger than the pocket costs little more than its outline.
Geometry shown_part_of(const Geometry& pocket, const std::vector<std::shared_ptr<const Geometry>>& above) {
    Geometry shown = pocket;
    for (const auto& piece : above) {
        if (shown.is_empty()) break;
        try {
            shown = shown.difference(*piece);
        } catch (const std::exception&) {
            shown = shown.buffer_zero().difference(piece->buffer_zero());
        }
    }
    return shown;
}

/// One depth step of the slices: from `top` to `bottom` below the surface.
/// Layers count the depth steps from the top, a split slice giving one per step.
struct Step {
    double top, bottom;
    long long layer;
};

/// The depth steps that cut the visible regions down to the deepest of them,
/// one pass depth at a time.
std::vector<Step> depth_steps(const std::vector<VisibleRegion>& visible_regions, double depth_per_pass) {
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
    return steps;
}

/// The union of the visible regions deeper than `top` (`region_count` of
/// them), polygons only; none when nothing remains. `all_pockets`, when made,
/// is the union of every pocket.
std::optional<Geometry> step_union(const std::vector<VisibleRegion>& visible_regions, double top,
                                   std::size_t region_count, const Beside<Geometry>& all_pockets) {
    const auto shown_here = [&] {
        std::vector<Geometry> regions;
        for (const auto& r : visible_regions)
            if (std::fabs(r.target_depth) > top + 0.0001) regions.push_back(r.geometry);
        return regions;
    };

    Geometry merged;
    try {
        if (all_pockets.valid() && region_count == visible_regions.size())
            merged = united_or(all_pockets, shown_here);
        else
            merged = Geometry::union_all(shown_here());
    } catch (const std::exception&) {
        // The engine failed on the raw outlines: repair each and unite again.
        std::vector<Geometry> buffered;
        for (const auto& r : visible_regions)
            if (std::fabs(r.target_depth) > top + 0.0001) buffered.push_back(r.geometry.buffer_zero());
        merged = Geometry::union_all(std::move(buffered));
    }
    if (merged.is_empty()) return std::nullopt;
    if (merged.type() == GeometryType::GeometryCollection) {
        std::vector<Geometry> kept;
        for (auto& part : merged.parts())
            if (part.type() == GeometryType::Polygon || part.type() == GeometryType::MultiPolygon)
                kept.push_back(std::move(part));
        if (kept.empty()) return std::nullopt;
        merged = Geometry::union_all(std::move(kept));
    }
    return merged;
}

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
    // meets them: a pocket is cut only by the pieces whose boxes meet its box
    // (PieceBuilder). The differences are independent of each other and are
    // worked on all cores, reading the pieces they share. A thread changes
    // only geometry of its own, and a failure is raised as the first one in
    // pocket order.
    const std::size_t n = pockets.size();
    struct Repaired {
        Geometry geometry;
        bool present = false;
    };
    const auto every = [](std::size_t) { return true; };
    const auto repaired_pockets = compute_ahead<Repaired>(n, 16, every, [&](std::size_t i, Repaired& r, std::ostream&) {
        if (pockets[i]->geometry.is_null() || pockets[i]->geometry.is_empty()) return;
        r.geometry = repaired(pockets[i]->geometry);
        r.present = !r.geometry.is_empty();
    });
    std::size_t repaired_count = first_failure(repaired_pockets);
    const auto geom_of = [&](std::size_t i) -> const Geometry& { return repaired_pockets[i].value.geometry; };
    const auto present = [&](std::size_t i) { return repaired_pockets[i].value.present; };

    // Where every pocket has one depth, every slice holds what shows of every
    // pocket, and what shows of all of them together is all of them together:
    // that union is made from the pockets themselves, beside the work that
    // finds what shows of each, instead of after it from what shows.
    Beside<Geometry> all_pockets;
    if (repaired_count == n && slices_fit(one_depth(pockets, present, n), depth_per_pass)) {
        std::vector<Geometry> outlines;
        for (std::size_t i = 0; i < n; ++i)
            if (present(i)) outlines.push_back(geom_of(i));
        all_pockets = union_beside(std::move(outlines));
    }

    // The united pockets above each pocket; an empty pocket makes no piece.
    PieceBuilder builder(repaired_count, [&](std::size_t i) -> const Geometry* {
        return present(i) ? &repaired_pockets[i].value.geometry : nullptr;
    });
    builder.run();
    std::vector<std::vector<std::shared_ptr<const Geometry>>> above = builder.take_above();
    const std::exception_ptr piece_failure = builder.failure();
    if (piece_failure) repaired_count = above.size();

    auto visible = compute_ahead<std::optional<Geometry>>(
        repaired_count, 16, every, [&](std::size_t i, std::optional<Geometry>& shown_part, std::ostream&) {
            if (!present(i)) return;
            Geometry shown = shown_part_of(geom_of(i), above[i]);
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

    const std::vector<Step> steps = depth_steps(visible_regions, depth_per_pass);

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
            if (region_counts[j] == 0) return;
            merged_step = step_union(visible_regions, steps[j].top, region_counts[j], all_pockets);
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
