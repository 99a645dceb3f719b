// Hole merging of the toolpath command: drawings often draw a hole as a small
// element of its own instead of an inner ring of the shape around it.
#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <optional>

#include "commands/toolpath/toolpath.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"

namespace ormavex {

namespace {

/// The part of greatest area of a multi-polygon (the first on ties), else the value itself.
Geometry largest_polygon(const Geometry& geometry) {
    if (geometry.type() != GeometryType::MultiPolygon) return geometry;
    std::vector<Geometry> parts = geometry.parts();
    if (parts.empty()) return geometry;
    std::size_t best = 0;
    double best_area = parts[0].area();
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const double a = parts[k].area();
        if (a > best_area) {
            best_area = a;
            best = k;
        }
    }
    return parts[best];
}

/// Whether `inner` lies within `outer` (edges included).
bool box_within(const Bounds& inner, const Bounds& outer) {
    return inner.minx >= outer.minx && inner.miny >= outer.miny && inner.maxx <= outer.maxx && inner.maxy <= outer.maxy;
}

/// Below this many potential holes the walk is done on the calling thread:
/// handing the work to the pool would cost more than it saves.
constexpr std::size_t PARALLEL_MIN_HOLES = 64;

}  // namespace

std::vector<std::size_t> merge_holes_into_main_geometries(
    std::vector<Geometry>& geometries, double hole_area_threshold,
    const std::function<bool(std::size_t, std::size_t)>& may_hold) {
    std::vector<std::size_t> input_order(geometries.size());
    std::iota(input_order.begin(), input_order.end(), std::size_t{0});
    if (geometries.size() <= 1) return input_order;

    std::vector<double> areas(geometries.size());
    for (std::size_t k = 0; k < geometries.size(); ++k) areas[k] = geometries[k].area();
    std::vector<std::size_t> by_area = input_order;
    std::stable_sort(by_area.begin(), by_area.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });

    std::vector<std::size_t> mains;
    std::vector<std::size_t> holes;
    for (std::size_t k : by_area) (areas[k] < hole_area_threshold ? holes : mains).push_back(k);
    if (holes.empty()) return input_order;

    // Every test below needs the main shape's box to meet the hole's box (the
    // hole's centroid lies within the hole's box), so shapes whose boxes are
    // apart are passed over without a geometry test. A cut only shrinks a box
    // (were it to grow one, the work below starts over one by one).
    auto box_of = [&](std::size_t k) {
        return geometries[k].is_empty() ? std::optional<Bounds>{} : std::optional<Bounds>{geometries[k].bounds()};
    };
    std::vector<std::optional<Bounds>> boxes(geometries.size());
    for (std::size_t k = 0; k < geometries.size(); ++k) boxes[k] = box_of(k);
    const std::vector<std::optional<Bounds>> first_boxes = boxes;
    auto boxes_meet = [&](std::size_t a, std::size_t b) {
        return boxes[a] && boxes[b] && boxes[a]->meets(*boxes[b]);
    };
    // A line encloses nothing to cut out: "merging" it would only drop its
    // own cut (an engraving inside a panel) from the job.
    auto is_line = [&](std::size_t h) {
        const GeometryType type = geometries[holes[h]].type();
        return type == GeometryType::LineString || type == GeometryType::MultiLineString;
    };

    // The main shapes as they were before their first cut, to start over from.
    std::vector<Geometry> uncut(geometries.size());
    // Set when a cut gave a main shape a box reaching out of its first one.
    std::atomic<bool> box_grew{false};
    std::vector<char> merged(holes.size(), 0);

    // Cuts hole `h` out of the first of `candidates` (main shapes, largest
    // first) that holds it; reads and changes no other main shape.
    auto merge_hole = [&](std::size_t h, const std::vector<std::size_t>& candidates) {
        const Geometry& hole = geometries[holes[h]];
        const double hole_area = areas[holes[h]];
        const Geometry centroid = hole.centroid();
        for (std::size_t m : candidates) {
            if (!boxes_meet(holes[h], m)) continue;
            if (may_hold && !may_hold(holes[h], m)) continue;
            Geometry& main_geometry = geometries[m];
            const bool inside = main_geometry.contains(hole) || main_geometry.covers(hole) ||
                                largest_polygon(main_geometry).contains(centroid) ||
                                (main_geometry.intersects(hole) && hole_area < 0.01 * main_geometry.area());
            if (!inside) continue;
            try {
                Geometry cut = main_geometry.difference(hole);
                if (cut.is_valid() && !cut.is_empty()) {
                    if (uncut[m].is_null()) uncut[m] = std::move(main_geometry);
                    main_geometry = std::move(cut);
                    boxes[m] = box_of(m);
                    if (!box_within(*boxes[m], *first_boxes[m])) box_grew = true;
                    merged[h] = 1;
                    return;
                }
            } catch (const std::exception&) {
                // A failed cut leaves this main shape as it was; try the next one.
            }
        }
    };
    auto merge_one_by_one = [&] {
        for (std::size_t h = 0; h < holes.size(); ++h)
            if (!is_line(h)) merge_hole(h, mains);
    };

    if (holes.size() < PARALLEL_MIN_HOLES) {
        merge_one_by_one();
    } else {
        // A hole reads and changes only the main shapes whose boxes meet its
        // own, and boxes only shrink: with the first boxes, each hole is given
        // a level one above the highest of the earlier holes that share such a
        // main shape with it. The holes of one level share none, so they are
        // worked on together, level after level, and every main shape sees its
        // holes in the order of the walk one by one.
        std::vector<std::vector<std::size_t>> candidates(holes.size());
        parallel_pieces(holes.size(), 256, [&](std::size_t begin, std::size_t end) {
            for (std::size_t h = begin; h < end; ++h) {
                if (is_line(h)) continue;
                for (std::size_t m : mains)
                    if (boxes_meet(holes[h], m) && (!may_hold || may_hold(holes[h], m))) candidates[h].push_back(m);
            }
        });
        std::vector<std::vector<std::size_t>> levels;
        std::vector<std::size_t> next_level(geometries.size(), 0);
        for (std::size_t h = 0; h < holes.size(); ++h) {
            if (is_line(h)) continue;
            std::size_t level = 0;
            for (std::size_t m : candidates[h]) level = std::max(level, next_level[m]);
            for (std::size_t m : candidates[h]) next_level[m] = level + 1;
            if (level == levels.size()) levels.emplace_back();
            levels[level].push_back(h);
        }

        // An error is raised as the walk one by one would raise it: that of the
        // first hole that fails. The holes after it need not be worked on.
        std::vector<std::exception_ptr> errors(holes.size());
        std::size_t first_failed = holes.size();
        for (const std::vector<std::size_t>& level : levels) {
            const auto count = static_cast<std::size_t>(
                std::lower_bound(level.begin(), level.end(), first_failed) - level.begin());
            parallel_pieces(count, 1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const std::size_t h = level[i];
                    try {
                        merge_hole(h, candidates[h]);
                    } catch (const KeyboardInterrupt&) {
                        throw;
                    } catch (...) {
                        errors[h] = std::current_exception();
                    }
                }
            });
            for (std::size_t i = 0; i < count; ++i)
                if (errors[level[i]]) {
                    first_failed = std::min(first_failed, level[i]);
                    break;
                }
            if (box_grew.load()) break;
        }
        if (box_grew.load()) {
            // A cut that reaches out of the first box undoes the levels: the
            // walk starts over one by one from the shapes as they were.
            for (std::size_t m : mains)
                if (!uncut[m].is_null()) geometries[m] = std::move(uncut[m]);
            boxes = first_boxes;
            std::fill(merged.begin(), merged.end(), 0);
            merge_one_by_one();
        } else if (first_failed < holes.size()) {
            std::rethrow_exception(errors[first_failed]);
        }
    }

    std::vector<std::size_t> result = mains;
    for (std::size_t h = 0; h < holes.size(); ++h)
        if (!merged[h]) result.push_back(holes[h]);
    return result;
}

}  // namespace ormavex
