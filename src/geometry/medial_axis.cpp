/*
 * Approximates the medial axis of a polygon by two independent routes. The raster route paints the
 * polygon into a pixel grid, thins it and returns the skeleton pixels in world coordinates with
 * their distance values. The vector route samples points along the rings, has Qhull build their
 * Voronoi diagram and unites the ridges inside the polygon. Qhull delivers ridges through a
 * callback, which finds its result list by a thread-local pointer.
 */
#include "geometry/medial_axis.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/raster/grid_ops.h"
#include "utils/errors.h"
#include "utils/number_text.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace ormavex {

namespace {

/// trunc(value) as a grid size or index, with the errors of an integer conversion.
int to_int(double value) {
    if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(value)) throw ValueError("cannot convert float infinity to integer");
    const double t = std::trunc(value);
    // Tested on the double, because casting an out-of-range value to int is undefined.
    if (t > std::numeric_limits<int>::max() || t < std::numeric_limits<int>::min()) {
        throw ValueError("raster of " + std::to_string(t) + " pixels is too large");
    }
    return static_cast<int>(t);
}

// Row 0 lies at miny and coordinates truncate to their cell: with minx 10 and resolution 0.5, x =
// 11.7 gives column 3.
std::vector<cv::Point> ring_pixels(const CoordList& ring, double minx, double miny, double resolution) {
    std::vector<cv::Point> pts;
    pts.reserve(ring.size());
    for (const auto& p : ring) pts.emplace_back(to_int((p.x - minx) / resolution), to_int((p.y - miny) / resolution));
    return pts;
}

}  // namespace

std::vector<MedialPoint> compute_medial_axis_distance_transform(const Geometry& polygon, double resolution) {
    const Bounds b = polygon.bounds();
    // A width of 10 at resolution 0.5 gives 22 columns; the vertex at maxx lands in column 20, so
    // column 21 stays background.
    const int width = to_int(float_divide(b.maxx - b.minx, resolution)) + 2;
    const int height = to_int(float_divide(b.maxy - b.miny, resolution)) + 2;
    cv::Mat img = cv::Mat::zeros(height, width, CV_8UC1);

    std::vector<std::vector<cv::Point>> contour{ring_pixels(polygon.exterior(), b.minx, b.miny, resolution)};
    cv::fillPoly(img, contour, cv::Scalar(255));
    // Holes must come after the exterior, since they erase pixels it has set.
    for (const auto& hole : polygon.interiors()) {
        contour[0] = ring_pixels(hole, b.minx, b.miny, resolution);
        cv::fillPoly(img, contour, cv::Scalar(0));
    }

    // The fresh matrix has no row padding, so its bytes copy straight into a row-major grid.
    raster::BinaryGrid grid{height, width, std::vector<unsigned char>(img.datastart, img.dataend)};
    const std::vector<double> distance = raster::distance_transform(grid);
    const raster::BinaryGrid skeleton = raster::zhang_suen_thinning(grid);

    std::vector<MedialPoint> points;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            if (!skeleton.at(r, c)) continue;
            // Gives the cell's lower corner, so column 3 in the example of ring_pixels returns as
            // 11.5, not 11.7.
            points.push_back({c * resolution + b.minx, r * resolution + b.miny,
                              distance[static_cast<std::size_t>(r) * width + c] * resolution});
        }
    }
    return points;
}

// ---- Voronoi ---------------------------------------------------------------------

namespace {

// Rounds the number of steps down, so the spacing is never below the request: length 10 at
// distance 3 gives fractions 0, 1/3 and 2/3. Fraction 1 is left out because it repeats the start
// of the ring.
void sample_ring(const Geometry& ring, double sample_distance, CoordList& out) {
    const double n_real = float_divide(ring.length(), sample_distance);
    if (!(n_real >= 1.0)) return;  // short ring, negative step or NaN: no samples
    if (n_real > 1e8) throw ValueError("sample distance " + float_repr(sample_distance) + " is too small");
    const long n = static_cast<long>(n_real);
    for (long i = 0; i < n; ++i) {
        out.push_back(ring.interpolate(static_cast<double>(i) / static_cast<double>(n), true).point_coord());
    }
}

/// The finite Voronoi ridges of a point set, each as its two end vertices, in
/// the order Qhull reports them.
struct VoronoiRidges {
    std::vector<std::pair<Coord, Coord>> finite;
};

// The Qhull callback has no user-data argument; being per thread, the pointer keeps concurrent
// calls apart.
thread_local VoronoiRidges* collecting = nullptr;

void collect_ridge(qhT* qh, FILE*, vertexT*, vertexT*, setT* centers, boolT) {
    if (qh_setsize(qh, centers) != 2) return;
    auto* a = static_cast<facetT*>(centers->e[0].p);
    auto* b = static_cast<facetT*>(centers->e[1].p);
    // visitid 0 is the vertex at infinity.
    if (a->visitid == 0 || b->visitid == 0) return;
    // Coordinates are copied because the facets die with the Qhull state.
    collecting->finite.push_back({{a->center[0], a->center[1]}, {b->center[0], b->center[1]}});
}

VoronoiRidges voronoi_ridges(const CoordList& samples) {
    std::vector<coordT> points;
    points.reserve(samples.size() * 2);
    for (const auto& s : samples) {
        points.push_back(s.x);
        points.push_back(s.y);
    }
    char* err_text = nullptr;
    std::size_t err_size = 0;
    FILE* errfile = open_memstream(&err_text, &err_size);
    qhT qh_storage;
    qhT* qh = &qh_storage;
    qh_zero(qh, errfile);
    char command[] = "qhull v Qbb Qc Qz";
    // Empty input skips Qhull but still passes through the shared cleanup before throwing.
    int exitcode = samples.empty()
                       ? qh_ERRinput
                       : qh_new_qhull(qh, 2, static_cast<int>(samples.size()), points.data(), False, command,
                                      nullptr, errfile);
    VoronoiRidges ridges;
    if (exitcode == 0) {
        // Qhull reports errors by longjmp; one raised during the traversal returns here with a
        // nonzero code.
        exitcode = setjmp(qh->errexit);
        if (exitcode == 0) {
            qh->NOerrexit = False;
            qh_setvoronoi_all(qh);
            collecting = &ridges;
            qh_eachvoronoi_all(qh, nullptr, &collect_ridge, qh->UPPERdelaunay, qh_RIDGEall, True);
            collecting = nullptr;
        }
        qh->NOerrexit = True;
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0;
    int totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    // Closing the stream finalises err_text and err_size, so it precedes reading them.
    std::fclose(errfile);
    std::string message = err_text ? std::string(err_text, err_size) : std::string();
    std::free(err_text);
    if (exitcode != 0) {
        if (message.empty()) message = samples.empty() ? "QH6214 qhull input error: no points for the Voronoi diagram"
                                                       : "qhull failed";
        throw RuntimeError(message);
    }
    return ridges;
}

}  // namespace

// A ring shorter than the sample distance adds no points, so a small hole can leave no trace in
// the diagram.
CoordList boundary_samples(const Geometry& polygon, double sample_distance) {
    CoordList samples;
    sample_ring(polygon.exterior_ring(), sample_distance, samples);
    const int holes = polygon.num_interiors();
    for (int k = 0; k < holes; ++k) sample_ring(polygon.interior_ring(k), sample_distance, samples);
    return samples;
}

Geometry compute_medial_axis_voronoi(const Geometry& polygon, double sample_distance) {
    const CoordList samples = boundary_samples(polygon, sample_distance);
    const VoronoiRidges ridges = voronoi_ridges(samples);
    const PreparedGeometry inside(polygon);
    std::vector<Geometry> kept;
    for (const auto& [p1, p2] : ridges.finite) {
        Geometry segment = Geometry::line_string({p1, p2});
        // Drops ridges that leave the polygon, such as those crossing the boundary between
        // neighbouring samples.
        if (inside.contains(segment)) kept.push_back(std::move(segment));
    }
    // Keeps the empty result a line type, where union_all would give an empty collection.
    if (kept.empty()) return Geometry::empty(GeometryType::MultiLineString);
    return Geometry::union_all(kept);
}

}  // namespace ormavex
