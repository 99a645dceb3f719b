#pragma once
// Merging the rings of one SVG path into one shape by the centroid rule: a ring
// whose centroid lies inside the shape built so far is cut out of it, every
// other ring (and every line) is added.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/geos_geometry.h"
#include "geometry/rtree_index.h"

namespace ormavex {

/// Merges the rings of one path, given largest first (lines last). An empty list
/// gives an empty multi-polygon.
Geometry merge_svg_polygons(const std::vector<Geometry>& geometries);

namespace svg_merge {

/// The smallest list that may take the indexed path.
inline constexpr std::size_t MIN_INDEXED_RINGS = 500;
/// The GEOS version on which the agreement tests verify that the indexed path
/// gives the legacy path's shape (the version scripts/install-deps.sh installs).
/// Any other version keeps the legacy overlays, so that output does not depend
/// on which GEOS a build meets.
inline constexpr std::array<int, 3> INDEXED_GEOS_VERSION{3, 11, 1};

/// The GEOS version the merge runs with: the library loaded at run time when it
/// is the version the build compiled against, else {0, 0, 0} (no version, so
/// the legacy path).
std::array<int, 3> merge_geos_version();

/// The merge as run with the given GEOS version (merge_svg_polygons passes
/// merge_geos_version()).
Geometry merge_with_version(const std::vector<Geometry>& geometries, const std::array<int, 3>& version);

/// Whether a list may take the indexed path: long enough, the right GEOS
/// version, and only valid two-dimensional polygons and multi-polygons.
bool indexed_path_applies(const std::vector<Geometry>& geometries, const std::array<int, 3>& version);

/// The indexed path with its own R-tree; an invalid result or any failure logs
/// one warning and falls back to the legacy overlays.
Geometry merge_indexed_or_legacy(const std::vector<Geometry>& geometries);

/// Overlays every ring with the whole shape built so far, in list order.
Geometry legacy_merge(const std::vector<Geometry>& geometries);

/// Overlays each ring only with the polygons it touches, found through `index`
/// (empty on entry). Returns a polygon or a multi-polygon.
Geometry indexed_merge(const std::vector<Geometry>& geometries, RTreeIndex& index);

/// `shell` minus `hole`; a hole-free polygon properly inside a polygon becomes
/// a new interior ring by rewriting the well-known binary directly.
Geometry interior_difference(const Geometry& shell, const Geometry& hole);

/// One ring of a polygon's WKB: its 4-byte point count and its point bytes.
struct RingRecord {
    std::vector<std::uint8_t> count;
    std::vector<std::uint8_t> points;
};

/// The ring records of a polygon's little-endian two-dimensional WKB, exterior first.
std::vector<RingRecord> polygon_records(const Geometry& polygon);

/// The ring restarted at its second vertex (after reversing it when asked),
/// closed by repeating that vertex; the count bytes are kept.
std::vector<std::uint8_t> rotate_record(const RingRecord& record, bool reverse);

}  // namespace svg_merge
}  // namespace ormavex
