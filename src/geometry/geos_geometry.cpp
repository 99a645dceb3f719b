/*
 * Wraps the GEOS C API in owning C++ values, so that geometry is built, measured, combined and
 * converted without the caller freeing handles. Each call goes through ctx(), which gives the
 * calling thread's own GEOS context; that context also collects the error text that fail and
 * fail_value later turn into exceptions. Raw results pass through adopt or a null check before a
 * Geometry owns them, and a Geometry frees its handle exactly once. The heavier operations go
 * through long_call, which picks a direct call, a child process or a separate thread by input size
 * and process mode. Prepared geometries keep their source geometry beside the index that GEOS
 * builds over it.
 */
#include "geometry/geos_geometry.h"

#include <geos_c.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <numbers>
#include <stdexcept>
#include <ostream>
#include <tuple>

#include "platform/child_call.h"
#include "platform/parallel.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// The per-thread GEOS context with its last error message and reusable
/// readers and writers.
struct ThreadContext {
    // Owned by this object and used by its own thread; the reader and writer below are created and
    // destroyed with it.
    GEOSContextHandle_t handle = nullptr;
    // Written by on_error during a GEOS call and emptied by take_message. Success does not empty
    // it, so text can remain from an earlier failure that was not reported.
    std::string last_error;
    // Stays null until the first to_wkb on this thread, which configures it once; later calls
    // reuse those settings.
    GEOSWKBWriter* wkb_writer = nullptr;
    // Stays null until the first from_wkb on this thread, then is reused by later reads.
    GEOSWKBReader* wkb_reader = nullptr;

    // GEOS keeps the address of this object as the handler's user data, so the object must stay
    // where it is for as long as the handle lives. That is also why copying is deleted.
    ThreadContext() {
        handle = GEOS_init_r();
        GEOSContext_setErrorMessageHandler_r(handle, &ThreadContext::on_error, this);
    }
    // The reader and writer are released through the handle, so GEOS_finish_r has to come last.
    ~ThreadContext() {
        if (wkb_writer) GEOSWKBWriter_destroy_r(handle, wkb_writer);
        if (wkb_reader) GEOSWKBReader_destroy_r(handle, wkb_reader);
        GEOS_finish_r(handle);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // Must match the C callback signature, so the object arrives as an untyped pointer. A later
    // message replaces the earlier one: only the latest is kept.
    static void on_error(const char* message, void* self) {
        static_cast<ThreadContext*>(self)->last_error = message ? message : "";
    }
};

// Kept outside the context because it must still be readable after the context is gone. A plain
// bool has no destructor, so it can be read until the thread ends.
thread_local bool context_finished = false;

ThreadContext& thread_context() {
    // Creates the context at the thread's first GEOS use. The destructor body of Holder runs
    // before its member is destroyed, so context_finished is already true while the context is
    // going away.
    thread_local struct Holder {
        ThreadContext context;
        ~Holder() { context_finished = true; }
    } holder;
    return holder.context;
}

/// Frees a geometry, also while the thread's context is being torn down (values
/// with static storage outlive the thread-local context of the main thread).
void destroy_handle(GEOSGeometry* handle) {
    // Asking for thread_context() after its destruction would touch a dead object, so the flag is
    // tested first. A geometry is not tied to the context that made it, which lets the short-lived
    // context below free it.
    if (!context_finished) {
        GEOSGeom_destroy_r(thread_context().handle, handle);
        return;
    }
    GEOSContextHandle_t temporary = GEOS_init_r();
    GEOSGeom_destroy_r(temporary, handle);
    GEOS_finish_r(temporary);
}

// Fetch the handle anew wherever it is needed rather than storing it: code that long_call moves to
// another thread must get that thread's context.
GEOSContextHandle_t ctx() { return thread_context().handle; }

/// GEOS's last message for `what`, cleared for the next call.
std::string take_message(const char* what) {
    auto& context = thread_context();
    // Falls back to the operation's name when GEOS left no text, so the exception is never blank.
    std::string message = context.last_error.empty()
                              ? std::string("GEOS operation failed: ") + what
                              : context.last_error;
    context.last_error.clear();
    return message;
}

// Used where GEOS could not carry out an operation; fail_value is used where the supplied data or
// parameters were refused. Both must run on the thread that made the call, since the message is
// stored per thread.
[[noreturn]] void fail(const char* what) { throw RuntimeError(take_message(what)); }
[[noreturn]] void fail_value(const char* what) { throw ValueError(take_message(what)); }

// GEOS predicates answer with a char: 0 for false, 1 for true and 2 for an exception. Reading it
// directly as a bool would turn a failure into true.
bool predicate_result(char result, const char* what) {
    if (result == 2) fail(what);
    return result == 1;
}

/// Copies and frees a text that GEOS allocated.
std::string take_text(char* text, const char* what) {
    // A null text is GEOS's failure sign. Otherwise the buffer belongs to GEOS's allocator and has
    // to go back through GEOSFree_r, not free or delete.
    if (!text) fail(what);
    std::string out(text);
    GEOSFree_r(ctx(), text);
    return out;
}

/// Raised through GEOS at one of its own interruption points, on the thread
/// of a long call that has been given up on. GEOS's own request flag is one
/// for the whole process and is taken by whichever call looks at it first, so
/// it could stop another thread's call instead: the stop is thrown here, on
/// the right thread, at the same points. GEOS unwinds from there as from its
/// own interruption, and the call returns its failure.
struct GeosCallStopped : std::runtime_error {
    GeosCallStopped() : std::runtime_error("the operation was interrupted") {}
};

/// GEOS's interruption callback: called by every GEOS operation, on its own
/// thread, at the points where it can stop.
void stop_given_up_call() {
    // A null pointer means that this thread has no stop request to watch. Relaxed order is enough
    // because the flag only says stop and publishes no other data.
    const std::atomic<bool>* stop = long_call_stop_request();
    if (stop && stop->load(std::memory_order_relaxed)) throw GeosCallStopped();
}

/// The geometry as WKB with every coordinate dimension it has, for a value
/// that has to come back exactly as it is.
std::string exact_wkb(const Geometry& g) {
    // Makes its own writer instead of using the cached one, which is set to two dimensions and
    // would drop z from a value that must return unchanged.
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(ctx());
    if (!writer) fail("WKB writer");
    GEOSWKBWriter_setByteOrder_r(ctx(), writer, GEOS_WKB_NDR);
    GEOSWKBWriter_setOutputDimension_r(ctx(), writer, 3);
    GEOSWKBWriter_setIncludeSRID_r(ctx(), writer, 0);
    std::size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(ctx(), writer, g.get(), &size);
    GEOSWKBWriter_destroy_r(ctx(), writer);
    if (!bytes) fail("writing WKB");
    std::string out(reinterpret_cast<const char*>(bytes), size);
    GEOSFree_r(ctx(), bytes);
    return out;
}

/// `op(inputs...)` (a GEOS call returning a new geometry, or NULL on failure)
/// as a value. With large inputs the call runs on a thread of its own on
/// copies of them, so that an interrupt ends the run without waiting for it
/// and stops the call soon after; the result is the same either way.
template <class Op, std::size_t N>
Geometry long_call(Op op, std::array<const GEOSGeometry*, N> inputs) {
    // The size of the job is the sum over all inputs: an overlay of two medium shapes can count as
    // long although neither would alone. A negative count is GEOS's error value and is taken as
    // zero, which leaves it to the operation itself to report the problem.
    std::size_t vertices = 0;
    for (const GEOSGeometry* g : inputs)
        vertices += static_cast<std::size_t>(std::max(0, GEOSGetNumCoordinates_r(ctx(), g)));
    // Small jobs run directly on the caller's handles, with no copies, thread or process.
    if (vertices < LONG_CALL_MIN_POINTS) return Geometry::adopt(std::apply(op, inputs));
    // An empty reply from the child route does not end the call: control falls through to the
    // thread route below.
    if (long_calls_in_child_processes()) {
        // Some phases of GEOS's operations never look at the stop request
        // (the edge matching of a buffer of a path that crosses itself
        // thousands of times lasts seconds): in a process that lives on after
        // its runs, the call is made in a child process, which an interrupt
        // ends at once, and all it held with it.
        if (auto reply = call_in_child_process([&] { return exact_wkb(Geometry::adopt(std::apply(op, inputs))); })) {
            // The child's exception cannot cross the process boundary as an object, so its kind
            // and text are sent back and the matching type is thrown here. An empty kind means
            // that the bytes are the WKB of the result.
            if (reply->error_kind == "ValueError") throw ValueError(reply->bytes);
            if (reply->error_kind == "MemoryError") throw std::bad_alloc();
            if (!reply->error_kind.empty()) throw RuntimeError(reply->bytes);
            return Geometry::from_wkb(reinterpret_cast<const std::uint8_t*>(reply->bytes.data()), reply->bytes.size());
        }
    }
    // The callback is one for the whole process, so it is registered once, on the first long call
    // that gets here; initialisation of a local static is thread-safe. Which thread stops is
    // decided inside the callback.
    static const bool stoppable = [] {
        GEOS_interruptRegisterCallback(&stop_given_up_call);
        return true;
    }();
    (void)stoppable;
    // The worker gets clones because the caller may leave on an interrupt while GEOS is still
    // reading; the caller's geometries could be gone by then.
    std::array<Geometry, N> copies;
    for (std::size_t i = 0; i < N; ++i) copies[i] = Geometry::adopt(GEOSGeom_clone_r(ctx(), inputs[i]));
    // The copies are moved into the callable and live as long as it does. adopt runs inside it, on
    // the worker, because a failure's message is in the context of the thread that ran the
    // operation.
    return call_interruptible([op, copies = std::move(copies)] {
        std::array<const GEOSGeometry*, N> handles{};
        for (std::size_t i = 0; i < N; ++i) handles[i] = copies[i].get();
        return Geometry::adopt(std::apply(op, handles));
    });
}

// Copies count points from tightly packed doubles, x y or x y z for each point. The last argument
// says that there is no M value. The result is a raw handle that the caller must pass to a
// geometry constructor, which takes it over.
GEOSCoordSequence* make_sequence(const double* data, std::size_t count, bool has_z) {
    GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(
        ctx(), data, static_cast<unsigned int>(count), has_z ? 1 : 0, 0);
    if (!seq) fail_value("coordinate sequence");
    return seq;
}

GEOSCoordSequence* make_sequence(const CoordList& coords) {
    // The list is handed over as one flat run of doubles, which works only while Coord is exactly
    // two doubles without padding. An empty list passes a null pointer, as there is no first
    // element to point at.
    static_assert(sizeof(Coord) == 2 * sizeof(double));
    return make_sequence(coords.empty() ? nullptr : &coords[0].x, coords.size(), false);
}

GEOSCoordSequence* make_sequence(const std::vector<Coord3>& coords) {
    // As for Coord, the flat copy depends on Coord3 being exactly x, y and z.
    static_assert(sizeof(Coord3) == 3 * sizeof(double));
    return make_sequence(coords.empty() ? nullptr : &coords[0].x, coords.size(), true);
}

// GEOS refuses a ring whose last point differs from its first. For example (0,0), (4,0), (4,3)
// gains a fourth point (0,0), while a list that already ends at its start is returned as it came.
// An empty list stays empty.
template <typename C>
std::vector<C> closed(std::vector<C> coords) {
    if (!coords.empty() && !(coords.front() == coords.back())) coords.push_back(coords.front());
    return coords;
}

// Returns a raw handle which the caller must wrap at once. createLinearRing takes the sequence
// over, so it is not freed here. Points that GEOS refuses, such as a single one, end in a
// ValueError.
GEOSGeometry* make_ring(const CoordList& coords) {
    GEOSCoordSequence* seq = make_sequence(closed(coords));
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(ctx(), seq);
    if (!ring) fail_value("linear ring");
    return ring;
}

CoordList read_sequence(const GEOSCoordSequence* seq) {
    unsigned int size = 0;
    if (!GEOSCoordSeq_getSize_r(ctx(), seq, &size)) fail("coordinate sequence size");
    CoordList coords(size);
    // The two zeros ask for neither z nor M, so a 3D sequence is read as packed x y pairs that fit
    // Coord. The size test avoids indexing an empty vector.
    if (size > 0 && !GEOSCoordSeq_copyToBuffer_r(ctx(), seq, &coords[0].x, 0, 0)) fail("coordinates");
    return coords;
}

// The sequence is borrowed from the geometry, so it is copied out and not destroyed. It works for
// a point or line as well as for a ring, which coords() relies on.
CoordList ring_coords(const GEOSGeometry* ring) {
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), ring);
    if (!seq) fail("ring coordinates");
    return read_sequence(seq);
}

Geometry make_collection(GeometryType type, std::vector<Geometry> parts,
                         std::initializer_list<GeometryType> allowed) {
    std::vector<GEOSGeometry*> handles;
    // Room is reserved before any part is released, so that the later push_back calls cannot fail
    // while a released handle has no owner.
    handles.reserve(parts.size());
    // All parts are checked before the first one is released. A refusal therefore throws while
    // every part still belongs to its Geometry and is freed normally.
    for (const auto& part : parts) {
        if (part.is_null()) throw ValueError("a collection cannot hold a null geometry");
        // An empty list of allowed types means that any type may go in, which is how collection()
        // calls this.
        bool ok = allowed.size() == 0;
        for (auto t : allowed) ok = ok || part.type() == t;
        if (!ok) {
            throw ValueError(std::string("a ") + geometry_type_name(type) + " cannot hold a " +
                             part.type_name());
        }
    }
    for (auto& part : parts) handles.push_back(part.release());
    // The enum value goes to GEOS as its type number, so the values of GeometryType must stay
    // equal to GEOS's own type ids.
    GEOSGeometry* result = GEOSGeom_createCollection_r(
        ctx(), static_cast<int>(type), handles.data(), static_cast<unsigned int>(handles.size()));
    // GEOS owns the parts from here on, also when it fails.
    if (!result) fail_value("collection");
    return Geometry::adopt(result);
}

// Maps x to a*x + b*y + xoff and y to d*x + e*y + yoff; there is no c, because z is not part of
// the map.
struct AffineMatrix {
    double a, b, d, e, xoff, yoff;
};

// GEOS calls this for each point. Both inputs are saved first, since the new y needs the old x,
// which has been overwritten by then. Returning 1 reports success.
int apply_affine(double* x, double* y, void* userdata) {
    const auto& m = *static_cast<const AffineMatrix*>(userdata);
    const double x0 = *x;
    const double y0 = *y;
    *x = m.a * x0 + m.b * y0 + m.xoff;
    *y = m.d * x0 + m.e * y0 + m.yoff;
    return 1;
}

}  // namespace

const char* geometry_type_name(GeometryType type) {
    switch (type) {
        case GeometryType::Point: return "Point";
        case GeometryType::LineString: return "LineString";
        case GeometryType::LinearRing: return "LinearRing";
        case GeometryType::Polygon: return "Polygon";
        case GeometryType::MultiPoint: return "MultiPoint";
        case GeometryType::MultiLineString: return "MultiLineString";
        case GeometryType::MultiPolygon: return "MultiPolygon";
        case GeometryType::GeometryCollection: return "GeometryCollection";
    }
    // Reached only by a value outside the enumeration, for instance one made by a cast.
    return "Unknown";
}

std::array<int, 3> geos_version() {
    std::array<int, 3> version{0, 0, 0};
    // Reading stops after the third number, so any suffix in the version text is ignored. A number
    // that cannot be read leaves its zero.
    std::sscanf(GEOSversion(), "%d.%d.%d", &version[0], &version[1], &version[2]);
    return version;
}

// For code that calls GEOS directly. The handle belongs to the calling thread: do not finish it,
// keep it past the thread or hand it to another one.
GEOSContextHandle_t geos_context() { return ctx(); }

// ---- ownership ----------------------------------------------------------------

Geometry Geometry::adopt(GEOSGeometry* handle) {
    // The common end of calls that return a new geometry: null becomes a RuntimeError carrying
    // GEOS's message, and anything else is owned by the returned value from here on. Pass only
    // handles that nobody else owns; borrowed ones must be cloned first.
    if (!handle) fail("geometry");
    return Geometry(handle);
}

// A deep copy, so its cost grows with the number of points. Copying a null value gives a null
// value without calling GEOS.
Geometry::Geometry(const Geometry& other) {
    if (other.handle_) {
        handle_ = GEOSGeom_clone_r(ctx(), other.handle_);
        if (!handle_) fail("clone");
    }
}

Geometry& Geometry::operator=(const Geometry& other) {
    if (this != &other) {
        // The clone is made before the old handle is given up, so a failed clone throws with this
        // value unchanged.
        Geometry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Geometry& Geometry::operator=(Geometry&& other) noexcept {
    if (this != &other) {
        // The old geometry is freed before the new handle is taken. Without the self-assignment
        // test, that would free the very handle about to be kept.
        if (handle_) destroy_handle(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Geometry::~Geometry() {
    if (handle_) destroy_handle(handle_);
}

// The caller becomes the owner and this value turns null, so its destructor does nothing. Used to
// pass parts to GEOS constructors that take ownership.
GEOSGeometry* Geometry::release() {
    GEOSGeometry* h = handle_;
    handle_ = nullptr;
    return h;
}

// Turns use of a null value into a ValueError before GEOS sees the pointer. Methods that first
// call type() or is_empty() have passed this check and can use handle_ directly.
const GEOSGeometry* Geometry::checked() const {
    if (!handle_) throw ValueError("operation on a null geometry");
    return handle_;
}

// ---- construction ---------------------------------------------------------------

Geometry Geometry::point(double x, double y) {
    GEOSGeometry* g = GEOSGeom_createPointFromXY_r(ctx(), x, y);
    if (!g) fail_value("point");
    return Geometry(g);
}

Geometry Geometry::point(double x, double y, double z) {
    const double xyz[3] = {x, y, z};
    // The point takes over the one-element sequence, which is the way to give it a z.
    GEOSGeometry* g = GEOSGeom_createPoint_r(ctx(), make_sequence(xyz, 1, true));
    if (!g) fail_value("point");
    return Geometry(g);
}

Geometry Geometry::line_string(const CoordList& coords) {
    // An empty list gives an empty line; a single point is refused by GEOS and ends in a
    // ValueError.
    GEOSGeometry* g = GEOSGeom_createLineString_r(ctx(), make_sequence(coords));
    if (!g) fail_value("line string");
    return Geometry(g);
}

Geometry Geometry::line_string_z(const std::vector<Coord3>& coords) {
    GEOSGeometry* g = GEOSGeom_createLineString_r(ctx(), make_sequence(coords));
    if (!g) fail_value("line string");
    return Geometry(g);
}

Geometry Geometry::linear_ring(const CoordList& coords) { return Geometry(make_ring(coords)); }

// Rings may be given open or closed, since make_ring closes them. An empty exterior gives an empty
// polygon, but only when there are no holes either.
Geometry Geometry::polygon(const CoordList& exterior, const std::vector<CoordList>& holes) {
    if (exterior.empty()) {
        if (!holes.empty()) throw ValueError("a polygon without exterior cannot have holes");
        return empty(GeometryType::Polygon);
    }
    // The shell and holes are held as Geometry values while the remaining rings are built, so a
    // bad hole that throws does not leak the rings before it.
    Geometry shell(make_ring(exterior));
    std::vector<Geometry> hole_rings;
    hole_rings.reserve(holes.size());
    for (const auto& hole : holes) hole_rings.push_back(Geometry(make_ring(hole)));
    std::vector<GEOSGeometry*> hole_handles;
    for (auto& h : hole_rings) hole_handles.push_back(h.release());
    // The polygon takes over the shell and all hole rings, which is why they are released rather
    // than copied.
    GEOSGeometry* g = GEOSGeom_createPolygon_r(ctx(), shell.release(), hole_handles.data(),
                                               static_cast<unsigned int>(hole_handles.size()));
    if (!g) fail_value("polygon");
    return Geometry(g);
}

// Builds a shell without holes. The closing test compares whole Coord3 values and the added point
// is a copy of the first, z included.
Geometry Geometry::polygon_z(const std::vector<Coord3>& exterior) {
    if (exterior.empty()) return empty(GeometryType::Polygon);
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(ctx(), make_sequence(closed(exterior)));
    if (!ring) fail_value("linear ring");
    GEOSGeometry* g = GEOSGeom_createPolygon_r(ctx(), ring, nullptr, 0);
    if (!g) fail_value("polygon");
    return Geometry(g);
}

Geometry Geometry::box(double minx, double miny, double maxx, double maxy) {
    // Goes round from the lower left corner: box(0, 0, 2, 1) lists (0,0), (2,0), (2,1), (0,1),
    // which is counter-clockwise, and make_ring adds the fifth, closing point.
    return polygon({{minx, miny}, {maxx, miny}, {maxx, maxy}, {minx, maxy}});
}

Geometry Geometry::multi_point(std::vector<Geometry> points) {
    return make_collection(GeometryType::MultiPoint, std::move(points), {GeometryType::Point});
}

Geometry Geometry::multi_line_string(std::vector<Geometry> lines) {
    // Linear rings are accepted too, since GEOS treats a ring as a kind of line string.
    return make_collection(GeometryType::MultiLineString, std::move(lines),
                           {GeometryType::LineString, GeometryType::LinearRing});
}

Geometry Geometry::multi_polygon(std::vector<Geometry> polygons) {
    return make_collection(GeometryType::MultiPolygon, std::move(polygons), {GeometryType::Polygon});
}

Geometry Geometry::collection(std::vector<Geometry> parts) {
    return make_collection(GeometryType::GeometryCollection, std::move(parts), {});
}

// Points, lines and polygons each have their own GEOS constructor; a ring is made from a
// zero-length list, and the multi types and the collection share the last branch, which passes the
// type number on.
Geometry Geometry::empty(GeometryType type) {
    GEOSGeometry* g = nullptr;
    switch (type) {
        case GeometryType::Point: g = GEOSGeom_createEmptyPoint_r(ctx()); break;
        case GeometryType::LineString: g = GEOSGeom_createEmptyLineString_r(ctx()); break;
        case GeometryType::LinearRing: return linear_ring({});
        case GeometryType::Polygon: g = GEOSGeom_createEmptyPolygon_r(ctx()); break;
        default: g = GEOSGeom_createEmptyCollection_r(ctx(), static_cast<int>(type)); break;
    }
    if (!g) fail("empty geometry");
    return Geometry(g);
}

Geometry Geometry::from_wkb(const std::vector<std::uint8_t>& wkb) { return from_wkb(wkb.data(), wkb.size()); }

// The data is only read during the call. Bytes that GEOS cannot parse raise a ValueError, and the
// cached reader is kept for the next call.
Geometry Geometry::from_wkb(const std::uint8_t* data, std::size_t size) {
    auto& context = thread_context();
    if (!context.wkb_reader) {
        context.wkb_reader = GEOSWKBReader_create_r(context.handle);
        if (!context.wkb_reader) fail("WKB reader");
    }
    GEOSGeometry* g = GEOSWKBReader_read_r(context.handle, context.wkb_reader, data, size);
    if (!g) fail_value("reading WKB");
    return Geometry(g);
}

Geometry Geometry::from_wkt(std::string_view wkt) {
    GEOSWKTReader* reader = GEOSWKTReader_create_r(ctx());
    if (!reader) fail("WKT reader");
    // A string_view need not end in a zero byte, and the GEOS reader expects a C string, so the
    // text is copied.
    std::string text(wkt);
    GEOSGeometry* g = GEOSWKTReader_read_r(ctx(), reader, text.c_str());
    // The reader is destroyed before the result is tested, so a parse error does not leak it. The
    // message is already in the thread's context by then.
    GEOSWKTReader_destroy_r(ctx(), reader);
    if (!g) fail_value("reading WKT");
    return Geometry(g);
}

// ---- serialisation ------------------------------------------------------------

std::vector<std::uint8_t> Geometry::to_wkb() const {
    // Writes little-endian WKB without SRID and with x and y only: z is dropped, unlike in to_wkt.
    // The settings are made once, when the thread's writer is created.
    auto& context = thread_context();
    if (!context.wkb_writer) {
        context.wkb_writer = GEOSWKBWriter_create_r(context.handle);
        if (!context.wkb_writer) fail("WKB writer");
        GEOSWKBWriter_setByteOrder_r(context.handle, context.wkb_writer, GEOS_WKB_NDR);
        GEOSWKBWriter_setOutputDimension_r(context.handle, context.wkb_writer, 2);
        GEOSWKBWriter_setIncludeSRID_r(context.handle, context.wkb_writer, 0);
    }
    std::size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(context.handle, context.wkb_writer, checked(), &size);
    if (!bytes) fail("writing WKB");
    std::vector<std::uint8_t> out(bytes, bytes + size);
    GEOSFree_r(context.handle, bytes);
    return out;
}

// Keeps z when there is one, and trimming removes trailing zeros from the numbers. The writer is
// freed before take_text can throw.
std::string Geometry::to_wkt() const {
    GEOSWKTWriter* writer = GEOSWKTWriter_create_r(ctx());
    if (!writer) fail("WKT writer");
    GEOSWKTWriter_setTrim_r(ctx(), writer, 1);
    GEOSWKTWriter_setOutputDimension_r(ctx(), writer, 3);
    char* text = GEOSWKTWriter_write_r(ctx(), writer, checked());
    GEOSWKTWriter_destroy_r(ctx(), writer);
    return take_text(text, "writing WKT");
}

// ---- inspection -----------------------------------------------------------------

GeometryType Geometry::type() const {
    int id = GEOSGeomTypeId_r(ctx(), checked());
    // GEOS answers -1 on failure, and the enumeration covers the ids 0 to 7. The range is tested
    // before the cast so that no unnamed value gets out.
    if (id < 0 || id > 7) fail("geometry type");
    return static_cast<GeometryType>(id);
}

bool Geometry::is_empty() const { return predicate_result(GEOSisEmpty_r(ctx(), checked()), "is_empty"); }
bool Geometry::has_z() const { return predicate_result(GEOSHasZ_r(ctx(), checked()), "has_z"); }
bool Geometry::is_valid() const { return predicate_result(GEOSisValid_r(ctx(), checked()), "is_valid"); }
bool Geometry::is_ring() const { return predicate_result(GEOSisRing_r(ctx(), checked()), "is_ring"); }
bool Geometry::is_closed() const {
    return predicate_result(GEOSisClosed_r(ctx(), checked()), "is_closed");
}

std::string Geometry::validity_reason() const {
    // Gives a text for a valid geometry too, so test is_valid for the yes or no answer.
    return take_text(GEOSisValidReason_r(ctx(), checked()), "is_valid_reason");
}

// A single point, line or polygon counts as one part, so parts() also works on simple geometries
// and returns a copy of the geometry itself.
int Geometry::num_geometries() const {
    int n = GEOSGetNumGeometries_r(ctx(), checked());
    if (n < 0) fail("num_geometries");
    return n;
}

// GEOS lends out a pointer into the parent, so the part is cloned; the returned value can outlive
// this one.
Geometry Geometry::geometry_n(int i) const {
    if (i < 0 || i >= num_geometries()) throw IndexError("geometry part index out of range");
    const GEOSGeometry* part = GEOSGetGeometryN_r(ctx(), checked(), i);
    if (!part) fail("geometry_n");
    return adopt(GEOSGeom_clone_r(ctx(), part));
}

std::vector<Geometry> Geometry::parts() const {
    std::vector<Geometry> out;
    const int n = num_geometries();
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(geometry_n(i));
    return out;
}

// Only types with one coordinate sequence are accepted; for a polygon use exterior() and
// interiors(). z is dropped here, and coords3 keeps it.
CoordList Geometry::coords() const {
    const GeometryType t = type();
    if (t != GeometryType::Point && t != GeometryType::LineString && t != GeometryType::LinearRing) {
        throw ValueError(std::string("coordinates of a ") + type_name() + " are not a single sequence");
    }
    if (is_empty()) return {};
    return ring_coords(handle_);
}

std::vector<Coord3> Geometry::coords3() const {
    const GeometryType t = type();
    if (t != GeometryType::Point && t != GeometryType::LineString && t != GeometryType::LinearRing) {
        throw ValueError(std::string("coordinates of a ") + type_name() + " are not a single sequence");
    }
    if (is_empty()) return {};
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), handle_);
    if (!seq) fail("coordinates");
    unsigned int size = 0;
    if (!GEOSCoordSeq_getSize_r(ctx(), seq, &size)) fail("coordinate sequence size");
    std::vector<Coord3> out(size);
    // The first flag asks for z, the second leaves out M. For a geometry without z, GEOS fills
    // that place with NaN.
    if (size > 0 && !GEOSCoordSeq_copyToBuffer_r(ctx(), seq, &out[0].x, 1, 0)) fail("coordinates");
    return out;
}

// Counts vertices over all parts and rings, with the closing point of each ring included: a
// rectangle has five.
int Geometry::num_points() const {
    int n = GEOSGetNumCoordinates_r(ctx(), checked());
    if (n < 0) fail("num_points");
    return n;
}

namespace {
// Lets the ring methods give a clear ValueError instead of a GEOS failure. The call to type() also
// rejects a null value, so they can use handle_ directly afterwards.
void require_polygon(const Geometry& g) {
    if (g.type() != GeometryType::Polygon) {
        throw ValueError(std::string("rings of a ") + g.type_name() + " requested; a Polygon is needed");
    }
}
}  // namespace

CoordList Geometry::exterior() const {
    require_polygon(*this);
    // An empty polygon yields an empty list. Otherwise the list is closed, with the first point
    // repeated at the end.
    if (is_empty()) return {};
    const GEOSGeometry* ring = GEOSGetExteriorRing_r(ctx(), handle_);
    if (!ring) fail("exterior ring");
    return ring_coords(ring);
}

int Geometry::num_interiors() const {
    require_polygon(*this);
    int n = GEOSGetNumInteriorRings_r(ctx(), handle_);
    if (n < 0) fail("num_interior_rings");
    return n;
}

std::vector<CoordList> Geometry::interiors() const {
    const int n = num_interiors();
    std::vector<CoordList> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* ring = GEOSGetInteriorRingN_r(ctx(), handle_, i);
        if (!ring) fail("interior ring");
        out.push_back(ring_coords(ring));
    }
    return out;
}

// Gives the ring as an independent geometry, cloned because GEOS only lends it; exterior() gives
// bare coordinates instead.
Geometry Geometry::exterior_ring() const {
    require_polygon(*this);
    if (is_empty()) return empty(GeometryType::LinearRing);
    const GEOSGeometry* ring = GEOSGetExteriorRing_r(ctx(), handle_);
    if (!ring) fail("exterior ring");
    return adopt(GEOSGeom_clone_r(ctx(), ring));
}

Geometry Geometry::interior_ring(int i) const {
    // The index counts holes from zero. num_interiors() also checks that this is a polygon, so a
    // wrong type raises its ValueError before any IndexError for a large index.
    if (i < 0 || i >= num_interiors()) throw IndexError("interior ring index out of range");
    const GEOSGeometry* ring = GEOSGetInteriorRingN_r(ctx(), handle_, i);
    if (!ring) fail("interior ring");
    return adopt(GEOSGeom_clone_r(ctx(), ring));
}

Coord Geometry::point_coord() const {
    if (type() != GeometryType::Point) throw ValueError(std::string("a ") + type_name() + " is not a Point");
    // An empty point is a valid geometry but has no x or y to return, so it is refused here with
    // its own message.
    if (is_empty()) throw ValueError("an empty point has no coordinates");
    Coord c;
    if (!GEOSGeomGetX_r(ctx(), handle_, &c.x) || !GEOSGeomGetY_r(ctx(), handle_, &c.y)) fail("point coordinates");
    return c;
}

// ---- measures ---------------------------------------------------------------------

double Geometry::area() const {
    double a = 0.0;
    if (!GEOSArea_r(ctx(), checked(), &a)) fail("area");
    return a;
}

// For a polygon this is the total length of its rings, holes included.
double Geometry::length() const {
    double l = 0.0;
    if (!GEOSLength_r(ctx(), checked(), &l)) fail("length");
    return l;
}

namespace {

/// The line from the centre of the largest inscribed circle to the nearest edge.
Geometry maximum_inscribed_circle(const GEOSGeometry* g, double tolerance) {
    // The tolerance is captured by value because the call may run on another thread. It bounds how
    // closely the centre is searched, so a smaller value costs more time.
    return long_call([tolerance](const GEOSGeometry* h) { return GEOSMaximumInscribedCircle_r(ctx(), h, tolerance); },
                     std::array{g});
}

}  // namespace

double Geometry::maximum_inscribed_radius(double tolerance) const {
    // The line runs from the centre to the nearest edge, so its length is the radius.
    return maximum_inscribed_circle(checked(), tolerance).length();
}

Geometry Geometry::maximum_inscribed_centre(double tolerance) const {
    const Geometry line = maximum_inscribed_circle(checked(), tolerance);
    // The line starts at the centre, so its first point is the answer. Radius and centre each
    // repeat the whole search when both are asked for.
    return adopt(GEOSGeomGetStartPoint_r(ctx(), line.get()));
}

Bounds Geometry::bounds() const {
    // NaN marks the absence of an extent. Comparisons with NaN are false, so a caller that may
    // meet empty shapes should test is_empty() first.
    if (is_empty()) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    Bounds b;
    if (!GEOSGeom_getXMin_r(ctx(), handle_, &b.minx) || !GEOSGeom_getYMin_r(ctx(), handle_, &b.miny) ||
        !GEOSGeom_getXMax_r(ctx(), handle_, &b.maxx) || !GEOSGeom_getYMax_r(ctx(), handle_, &b.maxy)) {
        fail("bounds");
    }
    return b;
}

// The centroid can fall outside a concave shape; point_on_surface gives a point of the shape
// itself.
Geometry Geometry::centroid() const { return adopt(GEOSGetCentroid_r(ctx(), checked())); }
Geometry Geometry::point_on_surface() const { return adopt(GEOSPointOnSurface_r(ctx(), checked())); }
Geometry Geometry::envelope() const { return adopt(GEOSEnvelope_r(ctx(), checked())); }
Geometry Geometry::boundary() const { return adopt(GEOSBoundary_r(ctx(), checked())); }

double Geometry::distance(const Geometry& other) const {
    double d = 0.0;
    if (!GEOSDistance_r(ctx(), checked(), other.checked(), &d)) fail("distance");
    return d;
}

// GEOS measures this from the vertices only, so on long segments it can come out smaller than the
// true distance between the curves.
double Geometry::hausdorff_distance(const Geometry& other) const {
    double d = 0.0;
    if (!GEOSHausdorffDistance_r(ctx(), checked(), other.checked(), &d)) fail("hausdorff_distance");
    return d;
}

// Line strings are accepted as well, so closed lines can be tested without rebuilding them as
// rings.
bool Geometry::is_ccw() const {
    const GeometryType t = type();
    if (t != GeometryType::LinearRing && t != GeometryType::LineString) {
        throw ValueError(std::string("orientation of a ") + type_name() + " requested; a ring is needed");
    }
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), handle_);
    if (!seq) fail("ring coordinates");
    char ccw = 0;
    if (!GEOSCoordSeq_isCCW_r(ctx(), seq, &ccw)) fail("is_ccw");
    return ccw != 0;
}

// ---- constructive ----------------------------------------------------------------

Geometry Geometry::buffer(double distance, const BufferStyle& style) const {
    // Distance and style are captured by value because the call may still be running after this
    // method has been left. The parameters are created inside the operation, so that they belong
    // to the context of the thread that runs it.
    return long_call(
        [distance, style](const GEOSGeometry* g) {
            GEOSBufferParams* params = GEOSBufferParams_create_r(ctx());
            if (!params) fail("buffer parameters");
            // The chain stops at the first setting GEOS refuses. The parameters are then freed
            // before the ValueError is thrown.
            const bool ok = GEOSBufferParams_setQuadrantSegments_r(ctx(), params, style.quadrant_segments) &&
                            GEOSBufferParams_setEndCapStyle_r(ctx(), params, static_cast<int>(style.cap)) &&
                            GEOSBufferParams_setJoinStyle_r(ctx(), params, static_cast<int>(style.join)) &&
                            GEOSBufferParams_setMitreLimit_r(ctx(), params, style.mitre_limit) &&
                            GEOSBufferParams_setSingleSided_r(ctx(), params, style.single_sided ? 1 : 0);
            if (!ok) {
                GEOSBufferParams_destroy_r(ctx(), params);
                fail_value("buffer parameters");
            }
            GEOSGeometry* result = GEOSBufferWithParams_r(ctx(), g, params, distance);
            // Freed before returning whether or not the buffer succeeded; a null result is turned
            // into an exception by adopt in long_call.
            GEOSBufferParams_destroy_r(ctx(), params);
            return result;
        },
        std::array{checked()});
}

Geometry Geometry::make_valid() const {
    return long_call([](const GEOSGeometry* g) { return GEOSMakeValid_r(ctx(), g); }, std::array{checked()});
}

Geometry Geometry::simplify(double tolerance, bool preserve_topology) const {
    // With topology preserved, polygons stay valid; the plain form is faster but can return an
    // invalid or collapsed shape.
    return adopt(preserve_topology ? GEOSTopologyPreserveSimplify_r(ctx(), checked(), tolerance)
                                   : GEOSSimplify_r(ctx(), checked(), tolerance));
}

Geometry Geometry::normalized() const {
    // GEOSNormalize_r reorders the geometry in place, so it works on a copy and leaves this value
    // alone. It returns 0 on success, not 1.
    Geometry copy(*this);
    if (GEOSNormalize_r(ctx(), copy.handle_) != 0) fail("normalize");
    return copy;
}

Geometry Geometry::reversed() const { return adopt(GEOSReverse_r(ctx(), checked())); }

Geometry Geometry::interpolate(double distance, bool normalized) const {
    // When normalized, distance is a fraction of the line's length: 0.5 on a line of length 8
    // gives the point 4 along it.
    return adopt(normalized ? GEOSInterpolateNormalized_r(ctx(), checked(), distance)
                            : GEOSInterpolate_r(ctx(), checked(), distance));
}

double Geometry::project(const Geometry& point, bool normalized) const {
    // The projection reports failure as -1, and text left by an earlier call would make that look
    // like a fresh error. The message is therefore cleared first, and -1 counts as failure only
    // when this call has left one.
    thread_context().last_error.clear();
    const double d = normalized ? GEOSProjectNormalized_r(ctx(), checked(), point.checked())
                                : GEOSProject_r(ctx(), checked(), point.checked());
    if (d == -1.0 && !thread_context().last_error.empty()) fail("project");
    return d;
}

// ---- overlay ------------------------------------------------------------------------

Geometry Geometry::unite(const Geometry& other) const {
    // Calls GEOS directly whatever the size, so unlike the other overlays it cannot be given up
    // midway. union_all goes through long_call.
    return adopt(GEOSUnion_r(ctx(), checked(), other.checked()));
}
Geometry Geometry::difference(const Geometry& other) const {
    // Not symmetric: the result is this geometry with the other removed. checked() runs here,
    // before any copying, so a null operand is reported at once.
    return long_call([](const GEOSGeometry* a, const GEOSGeometry* b) { return GEOSDifference_r(ctx(), a, b); },
                     std::array{checked(), other.checked()});
}
Geometry Geometry::intersection(const Geometry& other) const {
    return long_call([](const GEOSGeometry* a, const GEOSGeometry* b) { return GEOSIntersection_r(ctx(), a, b); },
                     std::array{checked(), other.checked()});
}
Geometry Geometry::sym_difference(const Geometry& other) const {
    return long_call([](const GEOSGeometry* a, const GEOSGeometry* b) { return GEOSSymDifference_r(ctx(), a, b); },
                     std::array{checked(), other.checked()});
}
Geometry Geometry::unary_union() const {
    return long_call([](const GEOSGeometry* g) { return GEOSUnaryUnion_r(ctx(), g); }, std::array{checked()});
}

Geometry Geometry::union_all(const std::vector<Geometry>& values) {
    // Copies the values into a temporary, which selects the overload below, so the caller's
    // geometries stay intact.
    return union_all(std::vector<Geometry>(values.begin(), values.end()));
}

Geometry Geometry::union_all(std::vector<Geometry>&& values) {
    // Unions everything in one GEOS call, which is much faster than adding one shape at a time.
    // The given values are emptied, because collection releases their handles into the new
    // geometry. A null element raises a ValueError before any handle is released.
    return collection(std::move(values)).unary_union();
}

// ---- predicates -----------------------------------------------------------------------

#define ORMAVEX_BINARY_PREDICATE(name, call)                                         \
    bool Geometry::name(const Geometry& other) const {                               \
        return predicate_result(call(ctx(), checked(), other.checked()), #name);     \
    }
// Each expansion rejects null operands through checked() and passes its own name to
// predicate_result, so that a GEOS failure with no message still says which test failed.
ORMAVEX_BINARY_PREDICATE(intersects, GEOSIntersects_r)
ORMAVEX_BINARY_PREDICATE(contains, GEOSContains_r)
ORMAVEX_BINARY_PREDICATE(within, GEOSWithin_r)
ORMAVEX_BINARY_PREDICATE(covers, GEOSCovers_r)
ORMAVEX_BINARY_PREDICATE(covered_by, GEOSCoveredBy_r)
ORMAVEX_BINARY_PREDICATE(touches, GEOSTouches_r)
ORMAVEX_BINARY_PREDICATE(crosses, GEOSCrosses_r)
ORMAVEX_BINARY_PREDICATE(overlaps, GEOSOverlaps_r)
ORMAVEX_BINARY_PREDICATE(disjoint, GEOSDisjoint_r)
ORMAVEX_BINARY_PREDICATE(equals, GEOSEquals_r)
#undef ORMAVEX_BINARY_PREDICATE

bool Geometry::contains_properly(const Geometry& other) const {
    // GEOS offers contains-properly only on prepared geometries.
    PreparedGeometry prepared(*this);
    // Prepares a copy of this geometry on every call. To test many shapes against the same one,
    // build a PreparedGeometry once and ask that.
    return prepared.contains_properly(other);
}

bool Geometry::equals_exact(const Geometry& other, double tolerance) const {
    // Compares vertex by vertex in order, so the same shape started at another point is not equal
    // here although equals() accepts it. Normalize both sides first if the order should not
    // matter.
    return predicate_result(GEOSEqualsExact_r(ctx(), checked(), other.checked(), tolerance), "equals_exact");
}

// ---- affine transforms ------------------------------------------------------------------

Geometry Geometry::affine(double a, double b, double d, double e, double xoff, double yoff) const {
    // The matrix lives on the stack, which is enough because GEOS uses it only during the call.
    // The result is a new geometry.
    AffineMatrix m{a, b, d, e, xoff, yoff};
    return adopt(GEOSGeom_transformXY_r(ctx(), checked(), &apply_affine, &m));
}

Geometry Geometry::translate(double dx, double dy) const { return affine(1.0, 0.0, 0.0, 1.0, dx, dy); }

Geometry Geometry::scale(double sx, double sy, Coord origin) const {
    // The offset keeps the origin in place. With sx = 2 and origin.x = 10 it is 10 - 20 = -10, so
    // x = 10 stays at 10 and x = 12 goes to 14.
    return affine(sx, 0.0, 0.0, sy, origin.x - origin.x * sx, origin.y - origin.y * sy);
}

Geometry Geometry::rotate(double degrees, Coord origin) const {
    // Positive angles turn counter-clockwise.
    const double angle = degrees * std::numbers::pi / 180.0;
    double c = std::cos(angle);
    double s = std::sin(angle);
    // Quarter turns come out exact rather than off by one rounding step.
    if (std::fabs(c) < 2.5e-16) c = 0.0;
    // The rounding error of sine or cosine at quarter turns up to a full turn either way is below
    // the limit: the cosine of 90 degrees comes out near 6.1e-17 and the sine of 360 degrees near
    // -2.4e-16.
    if (std::fabs(s) < 2.5e-16) s = 0.0;
    // The offsets keep the origin fixed. For 90 degrees about (1, 0), c = 0 and s = 1 give offsets
    // 1 and -1, so the point (2, 0) goes to (1, 1).
    return affine(c, -s, s, c, origin.x - origin.x * c + origin.y * s, origin.y - origin.x * s - origin.y * c);
}

// ---- prepared geometry --------------------------------------------------------------------

PreparedGeometry::PreparedGeometry(Geometry geometry) : geometry_(std::move(geometry)) {
    // GEOS's prepared form refers to the geometry it was made from and does not copy it, so
    // geometry_ must live as long as prepared_ and must not be replaced on its own.
    prepared_ = GEOSPrepare_r(ctx(), geometry_.checked());
    if (!prepared_) fail("prepare");
}

// Moving a Geometry passes on the same GEOS handle, so the prepared form still points at the right
// geometry. The source is set to null so that only one object frees it.
PreparedGeometry::PreparedGeometry(PreparedGeometry&& other) noexcept
    : geometry_(std::move(other.geometry_)), prepared_(other.prepared_) {
    other.prepared_ = nullptr;
}

PreparedGeometry& PreparedGeometry::operator=(PreparedGeometry&& other) noexcept {
    if (this != &other) {
        // The old prepared form has to go before its geometry, which the next assignment frees.
        if (prepared_) GEOSPreparedGeom_destroy_r(ctx(), prepared_);
        geometry_ = std::move(other.geometry_);
        prepared_ = other.prepared_;
        other.prepared_ = nullptr;
    }
    return *this;
}

// Members are destroyed after this body, so the prepared form is released while the geometry it
// refers to still exists.
PreparedGeometry::~PreparedGeometry() {
    if (prepared_) GEOSPreparedGeom_destroy_r(ctx(), prepared_);
}

// The prepared geometry is the left operand, so contains asks whether it contains the other. Null
// is tested by hand because checked() is not used for the operand here.
#define ORMAVEX_PREPARED_PREDICATE(name, call)                                           \
    bool PreparedGeometry::name(const Geometry& other) const {                           \
        if (other.is_null()) throw ValueError("operation on a null geometry");           \
        return predicate_result(call(ctx(), prepared_, other.get()), "prepared " #name); \
    }
ORMAVEX_PREPARED_PREDICATE(contains, GEOSPreparedContains_r)
ORMAVEX_PREPARED_PREDICATE(contains_properly, GEOSPreparedContainsProperly_r)
ORMAVEX_PREPARED_PREDICATE(covers, GEOSPreparedCovers_r)
ORMAVEX_PREPARED_PREDICATE(covered_by, GEOSPreparedCoveredBy_r)
ORMAVEX_PREPARED_PREDICATE(intersects, GEOSPreparedIntersects_r)
ORMAVEX_PREPARED_PREDICATE(within, GEOSPreparedWithin_r)
ORMAVEX_PREPARED_PREDICATE(touches, GEOSPreparedTouches_r)
ORMAVEX_PREPARED_PREDICATE(crosses, GEOSPreparedCrosses_r)
ORMAVEX_PREPARED_PREDICATE(overlaps, GEOSPreparedOverlaps_r)
ORMAVEX_PREPARED_PREDICATE(disjoint, GEOSPreparedDisjoint_r)
#undef ORMAVEX_PREPARED_PREDICATE

double PreparedGeometry::distance(const Geometry& other) const {
    // The same null rule as for the prepared predicates, with the prepared geometry as one side of
    // the measurement.
    if (other.is_null()) throw ValueError("operation on a null geometry");
    double d = 0.0;
    if (!GEOSPreparedDistance_r(ctx(), prepared_, other.get(), &d)) fail("prepared distance");
    return d;
}

// ---- text forms -----------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const Coord& c) {
    return out << '(' << float_repr(c.x) << ", " << float_repr(c.y) << ')';
}

std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << '(' << float_repr(b.minx) << ", " << float_repr(b.miny) << ", " << float_repr(b.maxx) << ", "
               << float_repr(b.maxy) << ')';
}

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    // A null value prints as a marker, because to_wkt would throw on it; that keeps printing
    // usable in diagnostics.
    return out << (g.is_null() ? std::string("<null>") : g.to_wkt());
}

}  // namespace ormavex
