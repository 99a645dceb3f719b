#pragma once
// Planar geometry values over the GEOS C API.
//
// `Geometry` owns one GEOS geometry and frees it; copies clone it. Every call
// uses the reentrant API with one GEOS context per thread, and every GEOS
// failure (a NULL result, or 2 from a predicate) becomes an ormavex::RuntimeError
// carrying GEOS's own message. Invalid construction input (a ring with too few
// points, unreadable WKB or WKT) is an ormavex::ValueError.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

typedef struct GEOSGeom_t GEOSGeometry;
typedef struct GEOSPrepGeom_t GEOSPreparedGeometry;
typedef struct GEOSContextHandle_HS* GEOSContextHandle_t;

namespace ormavex {

/// A planar coordinate in millimetres.
struct Coord {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Coord&) const = default;
};

/// A coordinate with height, for the rare three-dimensional values.
struct Coord3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Coord3&) const = default;
};

/// A ring or line as a plain list of coordinates.
using CoordList = std::vector<Coord>;

/// Axis-aligned bounds (min x, min y, max x, max y).
struct Bounds {
    double minx = 0.0;
    double miny = 0.0;
    double maxx = 0.0;
    double maxy = 0.0;
    double width() const { return maxx - minx; }
    double height() const { return maxy - miny; }
    /// Whether the two closed boxes have a point in common.
    bool meets(const Bounds& o) const { return minx <= o.maxx && o.minx <= maxx && miny <= o.maxy && o.miny <= maxy; }
    bool operator==(const Bounds&) const = default;
};

/// The GEOS geometry types, in GEOS's numbering.
enum class GeometryType {
    Point = 0,               ///< a single point
    LineString = 1,          ///< an open or closed line
    LinearRing = 2,          ///< a closed ring (the boundary of a polygon)
    Polygon = 3,             ///< an exterior ring with holes
    MultiPoint = 4,          ///< several points
    MultiLineString = 5,     ///< several lines
    MultiPolygon = 6,        ///< several polygons
    GeometryCollection = 7,  ///< a mixture of any of the above
};

/// The GEOS type name ("Polygon", "MultiPolygon", ...).
const char* geometry_type_name(GeometryType type);

/// Ends of buffered lines.
enum class CapStyle {
    Round = 1,   ///< half circle past each end
    Flat = 2,    ///< cut square at the end point
    Square = 3,  ///< square reaching the distance past the end
};

/// Corners of buffers and offsets.
enum class JoinStyle {
    Round = 1,  ///< circular arc around the corner
    Mitre = 2,  ///< sharp corner, cut at the mitre limit
    Bevel = 3,  ///< straight cut across the corner
};

/// Settings of a buffer; the defaults are the system's (16 segments per quarter
/// circle, round caps and joins, mitre limit 5).
struct BufferStyle {
    int quadrant_segments = 16;
    CapStyle cap = CapStyle::Round;
    JoinStyle join = JoinStyle::Round;
    double mitre_limit = 5.0;
    /// Buffer one side of a line only (left for a positive distance).
    bool single_sided = false;
};

/// The linked GEOS version as (major, minor, patch).
std::array<int, 3> geos_version();

/// The GEOS context of the calling thread (created on first use, freed when the
/// thread ends). Only for modules that call the C API directly.
GEOSContextHandle_t geos_context();

/// An owned GEOS geometry value.
class Geometry {
public:
    /// A null value (holds no geometry); most operations reject it.
    Geometry() = default;
    /// Takes ownership of a GEOS geometry; a NULL pointer is a GEOS failure and
    /// throws RuntimeError with GEOS's last message.
    static Geometry adopt(GEOSGeometry* handle);

    Geometry(const Geometry& other);
    Geometry& operator=(const Geometry& other);
    Geometry(Geometry&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Geometry& operator=(Geometry&& other) noexcept;
    ~Geometry();

    // ---- construction ------------------------------------------------------
    static Geometry point(double x, double y);
    static Geometry point(double x, double y, double z);
    static Geometry line_string(const CoordList& coords);
    static Geometry line_string_z(const std::vector<Coord3>& coords);
    /// A closed ring; the closing point is added when the list does not repeat
    /// its first point.
    static Geometry linear_ring(const CoordList& coords);
    /// A polygon from its exterior ring and holes (each closed as for linear_ring);
    /// an empty exterior gives an empty polygon.
    static Geometry polygon(const CoordList& exterior, const std::vector<CoordList>& holes = {});
    static Geometry polygon_z(const std::vector<Coord3>& exterior);
    /// An axis-aligned rectangle polygon (counter-clockwise from (minx, miny)).
    static Geometry box(double minx, double miny, double maxx, double maxy);
    /// Collections take ownership of their parts.
    static Geometry multi_point(std::vector<Geometry> points);
    static Geometry multi_line_string(std::vector<Geometry> lines);
    static Geometry multi_polygon(std::vector<Geometry> polygons);
    static Geometry collection(std::vector<Geometry> parts);
    static Geometry empty(GeometryType type);

    static Geometry from_wkb(const std::vector<std::uint8_t>& wkb);
    static Geometry from_wkb(const std::uint8_t* data, std::size_t size);
    static Geometry from_wkt(std::string_view wkt);

    // ---- serialisation -----------------------------------------------------
    /// Little-endian, two-dimensional well-known binary, without SRID.
    std::vector<std::uint8_t> to_wkb() const;
    /// Well-known text with trimmed numbers (for tests and messages).
    std::string to_wkt() const;

    // ---- inspection --------------------------------------------------------
    bool is_null() const { return handle_ == nullptr; }
    explicit operator bool() const { return handle_ != nullptr; }
    GeometryType type() const;
    const char* type_name() const { return geometry_type_name(type()); }
    bool is_empty() const;
    bool has_z() const;
    bool is_valid() const;
    /// GEOS's explanation of invalidity ("Valid Geometry" when valid).
    std::string validity_reason() const;
    bool is_ring() const;
    bool is_closed() const;

    /// Number of parts of a collection (1 for a single geometry).
    int num_geometries() const;
    /// A copy of part `i` of a collection.
    Geometry geometry_n(int i) const;
    /// Copies of all parts (the value itself for a single geometry).
    std::vector<Geometry> parts() const;
    /// Coordinates of a point, line string or linear ring.
    CoordList coords() const;
    std::vector<Coord3> coords3() const;
    /// Number of coordinates of the value, all parts and rings included.
    int num_points() const;
    /// Polygon rings as coordinate lists (closing point included).
    CoordList exterior() const;
    std::vector<CoordList> interiors() const;
    int num_interiors() const;
    /// Polygon rings as linear-ring geometries.
    Geometry exterior_ring() const;
    Geometry interior_ring(int i) const;
    /// x and y of a point.
    Coord point_coord() const;

    // ---- measures ----------------------------------------------------------
    double area() const;
    double length() const;
    /// The radius of the largest circle inside this polygonal geometry, found to
    /// within `tolerance`: the true radius is at most the result plus it.
    double maximum_inscribed_radius(double tolerance) const;
    /// The centre of that circle, found to within `tolerance` likewise: a point
    /// of the geometry whose distance to its edges is at most `tolerance` short
    /// of the largest.
    Geometry maximum_inscribed_centre(double tolerance) const;
    /// Bounds of the value; all NaN for an empty geometry.
    Bounds bounds() const;
    Geometry centroid() const;
    Geometry point_on_surface() const;
    Geometry envelope() const;
    Geometry boundary() const;
    double distance(const Geometry& other) const;
    double hausdorff_distance(const Geometry& other) const;
    /// True when a linear ring (or closed line) runs counter-clockwise.
    bool is_ccw() const;

    // ---- constructive ------------------------------------------------------
    Geometry buffer(double distance, const BufferStyle& style = {}) const;
    /// Repair by a zero-distance buffer.
    Geometry buffer_zero() const { return buffer(0.0); }
    /// Repair with GEOS's make-valid.
    Geometry make_valid() const;
    Geometry simplify(double tolerance, bool preserve_topology = true) const;
    Geometry normalized() const;
    Geometry reversed() const;
    /// Point at a distance along a line (normalized: a fraction of its length).
    Geometry interpolate(double distance, bool normalized = false) const;
    /// Distance along this line of the point nearest to `point`.
    double project(const Geometry& point, bool normalized = false) const;

    // ---- overlay -----------------------------------------------------------
    Geometry unite(const Geometry& other) const;
    Geometry difference(const Geometry& other) const;
    Geometry intersection(const Geometry& other) const;
    Geometry sym_difference(const Geometry& other) const;
    /// Union of all parts of this value.
    Geometry unary_union() const;
    /// Union of a list of values (an empty list gives an empty collection).
    static Geometry union_all(const std::vector<Geometry>& values);
    /// The same, taking the values over instead of copying them.
    static Geometry union_all(std::vector<Geometry>&& values);

    // ---- predicates --------------------------------------------------------
    bool intersects(const Geometry& other) const;
    bool contains(const Geometry& other) const;
    bool contains_properly(const Geometry& other) const;
    bool within(const Geometry& other) const;
    bool covers(const Geometry& other) const;
    bool covered_by(const Geometry& other) const;
    bool touches(const Geometry& other) const;
    bool crosses(const Geometry& other) const;
    bool overlaps(const Geometry& other) const;
    bool disjoint(const Geometry& other) const;
    /// Topological equality.
    bool equals(const Geometry& other) const;
    /// Same structure and coordinates within `tolerance`.
    bool equals_exact(const Geometry& other, double tolerance = 0.0) const;

    // ---- affine transforms -------------------------------------------------
    /// x' = a x + b y + xoff, y' = d x + e y + yoff (z unchanged).
    Geometry affine(double a, double b, double d, double e, double xoff, double yoff) const;
    Geometry translate(double dx, double dy) const;
    Geometry scale(double sx, double sy, Coord origin) const;
    /// Counter-clockwise rotation by `degrees` about `origin`.
    Geometry rotate(double degrees, Coord origin) const;

    /// The owned handle, for modules that call the C API directly; stays owned.
    const GEOSGeometry* get() const { return handle_; }
    /// Gives up ownership.
    GEOSGeometry* release();

private:
    friend class PreparedGeometry;
    explicit Geometry(GEOSGeometry* handle) : handle_(handle) {}
    const GEOSGeometry* checked() const;
    GEOSGeometry* handle_ = nullptr;
};

/// A geometry prepared for repeated predicates against many others. Keeps its
/// own copy of the geometry.
class PreparedGeometry {
public:
    explicit PreparedGeometry(Geometry geometry);
    PreparedGeometry(const PreparedGeometry&) = delete;
    PreparedGeometry& operator=(const PreparedGeometry&) = delete;
    PreparedGeometry(PreparedGeometry&& other) noexcept;
    PreparedGeometry& operator=(PreparedGeometry&& other) noexcept;
    ~PreparedGeometry();

    const Geometry& geometry() const { return geometry_; }
    bool contains(const Geometry& other) const;
    bool contains_properly(const Geometry& other) const;
    bool covers(const Geometry& other) const;
    bool covered_by(const Geometry& other) const;
    bool intersects(const Geometry& other) const;
    bool within(const Geometry& other) const;
    bool touches(const Geometry& other) const;
    bool crosses(const Geometry& other) const;
    bool overlaps(const Geometry& other) const;
    bool disjoint(const Geometry& other) const;
    /// Distance to `other`, through an index of this geometry's segments.
    double distance(const Geometry& other) const;

private:
    Geometry geometry_;
    const GEOSPreparedGeometry* prepared_ = nullptr;
};

/// Text forms for messages and test failures: "(x, y)", "(minx, miny, maxx, maxy)",
/// well-known text (or "<null>").
std::ostream& operator<<(std::ostream& out, const Coord& c);
std::ostream& operator<<(std::ostream& out, const Bounds& b);
std::ostream& operator<<(std::ostream& out, const Geometry& g);

}  // namespace ormavex
