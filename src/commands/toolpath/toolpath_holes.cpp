// Hole merging of the toolpath command: drawings often draw a hole as a small
// element of its own instead of an inner ring of the shape around it.
#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

#include "commands/toolpath/toolpath.h"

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
    // apart are passed over without a geometry test. A cut only shrinks a box.
    auto box_of = [&](std::size_t k) {
        return geometries[k].is_empty() ? std::optional<Bounds>{} : std::optional<Bounds>{geometries[k].bounds()};
    };
    std::vector<std::optional<Bounds>> boxes(geometries.size());
    for (std::size_t k = 0; k < geometries.size(); ++k) boxes[k] = box_of(k);
    auto boxes_meet = [&](std::size_t a, std::size_t b) {
        return boxes[a] && boxes[b] && boxes[a]->meets(*boxes[b]);
    };

    std::set<std::size_t> merged;
    for (std::size_t h = 0; h < holes.size(); ++h) {
        const Geometry& hole = geometries[holes[h]];
        // A line encloses nothing to cut out: "merging" it would only drop its
        // own cut (an engraving inside a panel) from the job.
        if (hole.type() == GeometryType::LineString || hole.type() == GeometryType::MultiLineString) continue;
        const double hole_area = areas[holes[h]];
        const Geometry centroid = hole.centroid();
        for (std::size_t m : mains) {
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
                    main_geometry = std::move(cut);
                    boxes[m] = box_of(m);
                    merged.insert(h);
                    break;
                }
            } catch (const std::exception&) {
                // A failed cut leaves this main shape as it was; try the next one.
            }
        }
    }

    std::vector<std::size_t> result = mains;
    for (std::size_t h = 0; h < holes.size(); ++h)
        if (!merged.count(h)) result.push_back(holes[h]);
    return result;
}

}  // namespace ormavex
