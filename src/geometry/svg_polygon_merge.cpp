#include "geometry/svg_polygon_merge.h"

#include <cstring>
#include <map>
#include <memory>

#include <geos_c.h>

#include "utils/errors.h"
#include "utils/logger.h"

namespace ormavex {

namespace svg_merge {

namespace {

constexpr std::size_t POINT_BYTES = 16;
constexpr std::uint8_t POLYGON_WKB_HEADER[5] = {0x01, 0x03, 0x00, 0x00, 0x00};

std::uint32_t read_u32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool is_polygonal(GeometryType type) {
    return type == GeometryType::Polygon || type == GeometryType::MultiPolygon;
}

/// The centroid of a ring's zero-distance buffer: the point that decides
/// between cutting the ring out and adding it.
Geometry deciding_point(const Geometry& ring) { return ring.buffer_zero().centroid(); }

/// A ring restarted `times` times as rotate_record restarts it, the first time
/// reversed when asked: the ring as that many rewrites of its polygon leave it.
std::vector<std::uint8_t> rotate_record_times(const RingRecord& record, bool reverse, std::size_t times) {
    std::vector<std::uint8_t> once = rotate_record(record, reverse);
    const std::size_t n = record.points.size() / POINT_BYTES;
    if (times < 2 || n < 3) return once;
    // Each further restart moves the start one vertex on among the n - 1
    // distinct vertices; the last point repeats the first.
    const std::size_t start = (times - 1) % (n - 1);
    const std::uint8_t* points = once.data() + 4;
    std::vector<std::uint8_t> out(once.begin(), once.begin() + 4);
    out.reserve(once.size());
    for (std::size_t i = 0; i < n - 1; ++i) {
        const std::uint8_t* p = points + ((start + i) % (n - 1)) * POINT_BYTES;
        out.insert(out.end(), p, p + POINT_BYTES);
    }
    const std::uint8_t* first = points + start * POINT_BYTES;
    out.insert(out.end(), first, first + POINT_BYTES);
    return out;
}

/// The shape of the indexed path: polygons by ascending id, mirrored in the R-tree.
///
/// A hole cut properly inside a polygon is kept beside it, not written into it
/// at once: rewriting the polygon's binary for every hole costs the size of
/// the polygon each time, so a plate of hundreds of holes took quadratic time.
/// The kept holes are written in one rewrite when the polygon is next needed
/// whole, each ring restarted as often as the rewrites one by one would have
/// restarted it; the predicates in between answer for the polygon with its
/// kept holes from its last written form and the holes themselves.
class Components {
public:
    explicit Components(RTreeIndex& index) : index_(index) {}

    /// Stores every polygon of a polygonal value under new ids; empty values are ignored.
    void add(const Geometry& geometry) {
        if (geometry.is_empty()) return;
        if (!is_polygonal(geometry.type())) throw ValueError("Overlay produced a non-polygon geometry");
        for (auto& part : geometry.parts()) {
            index_.insert(next_id_, part.bounds());
            Component component;
            component.base = std::move(part);
            components_.emplace(next_id_, std::move(component));
            ++next_id_;
        }
    }

    void remove(std::int64_t id) {
        auto it = components_.find(id);
        index_.remove(id, it->second.base.bounds());
        components_.erase(it);
    }

    /// The polygon of `id` whole, its kept holes written in.
    const Geometry& at(std::int64_t id) {
        Component& component = components_.at(id);
        write_holes(component);
        return component.base;
    }
    std::vector<std::int64_t> candidates(const Bounds& box) const { return index_.intersecting(box); }

    /// Whether the polygon of `id` contains the point.
    bool contains(std::int64_t id, const Geometry& point) {
        Component& component = components_.at(id);
        if (component.holes.empty()) return component.base.contains(point);
        if (!prepared(component).contains(point)) return false;
        const Coord c = point.point_coord();
        for (const std::size_t k : component.hole_index->intersecting({c.x, c.y, c.x, c.y}))
            if (component.holes[k].intersects(point)) return false;
        return true;
    }

    /// Whether the polygon of `id` meets `ring`.
    bool intersects(std::int64_t id, const Geometry& ring) {
        Component& component = components_.at(id);
        if (component.holes.empty()) return component.base.intersects(ring);
        if (ring.type() != GeometryType::Polygon) return at(id).intersects(ring);
        if (!prepared(component).intersects(ring)) return false;
        // The kept holes lie apart from each other inside the polygon, and a
        // polygon is connected: it misses the shape only inside one hole.
        for (const std::size_t k : component.hole_index->intersecting(ring.bounds()))
            if (component.holes[k].contains_properly(ring)) return false;
        return true;
    }

    /// Cuts `hole` out of the polygon of `id` when it lies properly inside it
    /// (interior_difference's rewrite), renumbering the polygon as a new
    /// value under the next id. False, with nothing changed, otherwise.
    bool cut_hole_inside(std::int64_t id, const Geometry& hole) {
        Component& component = components_.at(id);
        if (component.base.type() != GeometryType::Polygon || hole.type() != GeometryType::Polygon ||
            hole.num_interiors() != 0 || component.base.has_z() || hole.has_z())
            return false;
        if (!prepared(component).contains_properly(hole)) return false;
        if (!component.holes.empty())
            for (const std::size_t k : component.hole_index->intersecting(hole.bounds()))
                if (component.holes[k].intersects(hole)) return false;
        if (!component.hole_index) component.hole_index = std::make_unique<RTreeIndex>();
        component.hole_index->insert(static_cast<std::int64_t>(component.holes.size()), hole.bounds());
        component.holes.push_back(hole);
        const Bounds box = component.base.bounds();
        Component moved = std::move(component);
        components_.erase(id);
        index_.remove(id, box);
        index_.insert(next_id_, box);
        components_.emplace(next_id_, std::move(moved));
        ++next_id_;
        return true;
    }

    /// The components in ascending id order: one polygon, or a multi-polygon.
    Geometry result() {
        for (auto& entry : components_) write_holes(entry.second);
        if (components_.size() == 1) return components_.begin()->second.base;
        std::vector<Geometry> parts;
        parts.reserve(components_.size());
        for (const auto& entry : components_) parts.push_back(entry.second.base);
        return Geometry::multi_polygon(std::move(parts));
    }

private:
    struct Component {
        /// The polygon as last written.
        Geometry base;
        /// `base` prepared, made when first asked for.
        std::unique_ptr<PreparedGeometry> prepared;
        /// Holes cut since, in order, each a hole-free polygon properly inside
        /// `base` and apart from the others.
        std::vector<Geometry> holes;
        std::unique_ptr<RTreeIndex> hole_index;
    };

    static const PreparedGeometry& prepared(Component& component) {
        if (!component.prepared) component.prepared = std::make_unique<PreparedGeometry>(component.base);
        return *component.prepared;
    }

    /// The polygon with its kept holes, as interior_difference would have
    /// made it one hole at a time: every rewrite restarts each ring at its
    /// second vertex, exterior clockwise and interior rings counter-clockwise.
    static void write_holes(Component& component) {
        if (component.holes.empty()) return;
        const std::size_t rewrites = component.holes.size();
        const Geometry& shell = component.base;
        std::vector<bool> ccw;
        ccw.push_back(shell.exterior_ring().is_ccw());
        for (int k = 0; k < shell.num_interiors(); ++k) ccw.push_back(shell.interior_ring(k).is_ccw());
        const auto shell_records = polygon_records(shell);
        std::vector<std::uint8_t> out(POLYGON_WKB_HEADER, POLYGON_WKB_HEADER + 5);
        append_u32_le(out, static_cast<std::uint32_t>(shell_records.size() + rewrites));
        for (std::size_t k = 0; k < shell_records.size(); ++k) {
            const auto ring = rotate_record_times(shell_records[k], ccw[k] != (k > 0), rewrites);
            out.insert(out.end(), ring.begin(), ring.end());
        }
        for (std::size_t t = 0; t < rewrites; ++t) {
            const Geometry& hole = component.holes[t];
            const auto ring =
                rotate_record_times(polygon_records(hole).front(), !hole.exterior_ring().is_ccw(), rewrites - t);
            out.insert(out.end(), ring.begin(), ring.end());
        }
        component.base = Geometry::from_wkb(out);
        component.prepared.reset();
        component.holes.clear();
        component.hole_index.reset();
    }

    RTreeIndex& index_;
    std::map<std::int64_t, Component> components_;
    std::int64_t next_id_ = 0;
};

}  // namespace

bool indexed_path_applies(const std::vector<Geometry>& geometries, const std::array<int, 3>& version) {
    if (geometries.size() < MIN_INDEXED_RINGS) return false;
    // No binding layer stands between this program and GEOS, so only the GEOS
    // version is compared.
    if (version != INDEXED_GEOS_VERSION) return false;
    for (const auto& g : geometries) {
        if (!is_polygonal(g.type()) || g.has_z() || !g.is_valid()) return false;
    }
    return true;
}

Geometry legacy_merge(const std::vector<Geometry>& geometries) {
    if (geometries.empty()) throw ValueError("legacy merge needs at least one geometry");
    Geometry result = geometries.front();
    // Whether `result` is the outcome of an overlay, and so valid.
    bool overlaid = false;
    for (std::size_t i = 1; i < geometries.size(); ++i) {
        const Geometry& polygon = geometries[i];
        // The prepared shape locates the point by its ring crossings alone; a
        // plain contains would first build the whole shape's intersection graph,
        // once per ring, for the same answer. A valid shape's zero-distance
        // buffer covers the same points and has the same edges, so after the
        // first overlay the shape itself is prepared, without a buffer of the
        // whole shape for each ring.
        const bool valid = overlaid && is_polygonal(result.type());
        const PreparedGeometry shape(valid ? result : result.buffer_zero());
        const bool inside = shape.contains(deciding_point(polygon));
        result = inside ? result.difference(polygon) : result.unite(polygon);
        overlaid = true;
    }
    return result;
}

Geometry indexed_merge(const std::vector<Geometry>& geometries, RTreeIndex& index) {
    if (geometries.empty()) throw ValueError("indexed merge needs at least one geometry");
    Components components(index);
    components.add(geometries.front());
    for (std::size_t i = 1; i < geometries.size(); ++i) {
        const Geometry& polygon = geometries[i];
        const Geometry point = deciding_point(polygon);

        bool inside = false;
        if (!point.is_empty()) {
            const Coord c = point.point_coord();
            for (auto id : components.candidates({c.x, c.y, c.x, c.y})) {
                if (components.contains(id, point)) {
                    inside = true;
                    break;
                }
            }
        }

        std::vector<std::int64_t> affected;
        const auto candidates = polygon.is_empty() ? std::vector<std::int64_t>{} : components.candidates(polygon.bounds());
        for (auto id : candidates) {
            if (components.intersects(id, polygon)) affected.push_back(id);
        }

        if (inside && affected.size() == 1 && components.cut_hole_inside(affected.front(), polygon)) continue;
        if (!affected.empty()) {
            Geometry local;
            if (affected.size() == 1) {
                local = components.at(affected.front());
            } else {
                std::vector<Geometry> parts;
                for (auto id : affected) parts.push_back(components.at(id));
                local = Geometry::multi_polygon(std::move(parts));
            }
            Geometry result = inside ? interior_difference(local, polygon) : local.unite(polygon);
            for (auto id : affected) components.remove(id);
            components.add(result);
        } else if (!inside) {
            components.add(polygon);
        }
    }
    return components.result();
}

Geometry interior_difference(const Geometry& shell, const Geometry& hole) {
    const bool fast = shell.type() == GeometryType::Polygon && hole.type() == GeometryType::Polygon &&
                      hole.num_interiors() == 0 && !shell.has_z() && !hole.has_z() &&
                      shell.contains_properly(hole);
    if (!fast) return shell.difference(hole);

    std::vector<bool> ccw;
    ccw.push_back(shell.exterior_ring().is_ccw());
    const int holes = shell.num_interiors();
    for (int k = 0; k < holes; ++k) ccw.push_back(shell.interior_ring(k).is_ccw());

    const auto shell_records = polygon_records(shell);
    std::vector<std::uint8_t> out(POLYGON_WKB_HEADER, POLYGON_WKB_HEADER + 5);
    append_u32_le(out, static_cast<std::uint32_t>(shell_records.size() + 1));
    for (std::size_t k = 0; k < shell_records.size(); ++k) {
        // Exterior clockwise, interior rings counter-clockwise.
        const auto ring = rotate_record(shell_records[k], ccw[k] != (k > 0));
        out.insert(out.end(), ring.begin(), ring.end());
    }
    const auto hole_records = polygon_records(hole);
    const auto new_ring = rotate_record(hole_records.front(), !hole.exterior_ring().is_ccw());
    out.insert(out.end(), new_ring.begin(), new_ring.end());
    return Geometry::from_wkb(out);
}

std::vector<RingRecord> polygon_records(const Geometry& polygon) {
    const std::vector<std::uint8_t> data = polygon.to_wkb();
    if (data.size() < 9 || std::memcmp(data.data(), POLYGON_WKB_HEADER, 5) != 0) {
        throw ValueError("Expected a two-dimensional Polygon WKB");
    }
    const std::uint32_t count = read_u32_le(&data[5]);
    std::vector<RingRecord> records;
    records.reserve(count);
    std::size_t offset = 9;
    for (std::uint32_t r = 0; r < count; ++r) {
        if (offset + 4 > data.size()) throw ValueError("Expected a two-dimensional Polygon WKB");
        const std::size_t points = read_u32_le(&data[offset]);
        const std::size_t end = offset + 4 + POINT_BYTES * points;
        if (end > data.size()) throw ValueError("Expected a two-dimensional Polygon WKB");
        RingRecord record;
        record.count.assign(data.begin() + offset, data.begin() + offset + 4);
        record.points.assign(data.begin() + offset + 4, data.begin() + end);
        records.push_back(std::move(record));
        offset = end;
    }
    return records;
}

std::vector<std::uint8_t> rotate_record(const RingRecord& record, bool reverse) {
    const std::size_t n = record.points.size() / POINT_BYTES;
    std::vector<std::uint8_t> out(record.count);
    if (n < 2) {
        out.insert(out.end(), record.points.begin(), record.points.end());
        return out;
    }
    out.reserve(4 + record.points.size());
    auto append_point = [&](std::size_t i) {
        const auto first = record.points.begin() + static_cast<std::ptrdiff_t>(i * POINT_BYTES);
        out.insert(out.end(), first, first + POINT_BYTES);
    };
    if (!reverse) {
        for (std::size_t i = 1; i < n; ++i) append_point(i);  // P1 .. P(n-1) = P0
        append_point(1);
    } else {
        for (std::size_t i = n - 1; i-- > 0;) append_point(i);  // P(n-2) .. P0
        append_point(n - 2);
    }
    return out;
}

Geometry merge_indexed_or_legacy(const std::vector<Geometry>& geometries) {
    try {
        Geometry result;
        {
            RTreeIndex index;
            result = indexed_merge(geometries, index);
        }
        if (!result.is_valid()) throw ValueError("Indexed reconstruction produced invalid geometry");
        return result;
    } catch (const std::exception& e) {
        const Error* err = dynamic_cast<const Error*>(&e);
        get_logger("geometry.svg_polygon_merge")
            .warning(std::string("Indexed SVG reconstruction failed; using legacy overlays\n") +
                     (err ? err->kind() : "Exception") + ": " + e.what());
    }
    return legacy_merge(geometries);
}

std::array<int, 3> merge_geos_version() {
    const std::array<int, 3> built{GEOS_VERSION_MAJOR, GEOS_VERSION_MINOR, GEOS_VERSION_PATCH};
    const std::array<int, 3> running = geos_version();
    return built == running ? running : std::array<int, 3>{0, 0, 0};
}

Geometry merge_with_version(const std::vector<Geometry>& geometries, const std::array<int, 3>& version) {
    if (geometries.empty()) return Geometry::empty(GeometryType::MultiPolygon);
    if (!indexed_path_applies(geometries, version)) return legacy_merge(geometries);
    return merge_indexed_or_legacy(geometries);
}

}  // namespace svg_merge

Geometry merge_svg_polygons(const std::vector<Geometry>& geometries) {
    return svg_merge::merge_with_version(geometries, svg_merge::merge_geos_version());
}

}  // namespace ormavex
