/*
 * Draws and saves two pictures of a two-tool pocket. generate_machining_visualization unites the
 * target shapes, derives the finishing tool's reach from that union, computes one view rectangle
 * for everything, and passes these to the figure builders. The builders draw through
 * _plot_geometry and return unsaved figures, so that only the saving step is guarded against
 * errors. The plotting flag is shared state: detected once, optionally overridden, and consulted
 * before drawing starts.
 */
#include "toolpaths/visualization.h"

#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>

#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/number_text.h"

namespace ormavex {
namespace {

Logger& logger() { return get_logger("toolpaths.visualization"); }

// Holds the forced flag value for has_plotting and override_has_plotting; an empty optional means
// the detected result applies. Being a function-local static, it is constructed on first use and
// does not depend on the initialization order of other files.
std::optional<bool>& plotting_override() {
    static std::optional<bool> value;
    return value;
}

// The null test comes first, so is_empty is asked only of a geometry that holds something.
bool present(const Geometry& g) { return !g.is_null() && !g.is_empty(); }

/// A boxed note in the lower left corner of a panel.
plot::TextStyle note_style(double fontsize) {
    plot::TextStyle s;
    s.fontsize = fontsize;
    // Bottom alignment makes the note grow upwards from its anchor, which keeps it inside the
    // panel when placed near the lower edge.
    s.valign = plot::VAlign::Bottom;
    plot::TextBox box;
    box.rounded = true;
    box.facecolor = "white";
    box.alpha = 0.8;
    s.box = box;
    return s;
}

void plot_polygon(plot::Axes& ax, const Geometry& poly, const std::string& facecolor, const std::string& edgecolor,
                  double alpha) {
    // Holes are painted over the face rather than cut out of it, so the exterior has to be filled
    // first. A hole therefore also covers whatever was drawn earlier at that place;
    // polygon_to_patch builds real openings instead.
    if (poly.is_empty()) return;
    auto fill_ring = [&](const CoordList& ring, const std::string& face, double a, double width) {
        std::vector<double> xs, ys;
        xs.reserve(ring.size());
        ys.reserve(ring.size());
        for (const Coord& c : ring) {
            xs.push_back(c.x);
            ys.push_back(c.y);
        }
        ax.fill(xs, ys, face, edgecolor, a, width);
    };
    // Only the exterior takes the caller's alpha; a hole filled with less than full opacity would
    // let the face colour show through.
    fill_ring(poly.exterior(), facecolor, alpha, 1.5);
    for (const CoordList& hole : poly.interiors()) fill_ring(hole, "white", 1.0, 1.0);
}

std::optional<plot::Patch> polygon_to_patch(const Geometry& poly, const std::string& facecolor,
                                            const std::string& edgecolor, double alpha) {
    // The empty optional tells _geometry_to_patches to add nothing, so its result holds no patch
    // without points.
    if (poly.is_empty()) return std::nullopt;
    const CoordList exterior = poly.exterior();
    const std::vector<CoordList> holes = poly.interiors();
    plot::Patch patch;
    patch.facecolor = facecolor;
    patch.edgecolor = edgecolor;
    patch.alpha = alpha;
    patch.linewidth = 1.0;
    // Appends one ring to the patch. With codes on, each point gets exactly one code, so the
    // coordinate and code lists stay the same length. A triangle stored as four coordinates, the
    // last repeating the first, yields MoveTo, LineTo, LineTo, ClosePoly.
    auto add_ring = [&](const CoordList& ring, bool with_codes) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            patch.xs.push_back(ring[i].x);
            patch.ys.push_back(ring[i].y);
            if (!with_codes) continue;
            if (i == 0) patch.codes.push_back(plot::PathCode::MoveTo);
            else if (i + 1 == ring.size()) patch.codes.push_back(plot::PathCode::ClosePoly);
            else patch.codes.push_back(plot::PathCode::LineTo);
        }
    };
    // A single ring needs no path codes, so the code list stays empty and the patch is not marked
    // compound.
    if (holes.empty()) {
        add_ring(exterior, false);
        return patch;
    }
    patch.compound = true;
    // The exterior goes in before the holes, and each ring starts with its own MoveTo, which keeps
    // the rings from being joined by a line.
    add_ring(exterior, true);
    for (const CoordList& hole : holes) add_ring(hole, true);
    return patch;
}

/// Loads the module state once: the logger and the plotting flag.
bool detect_plotting() {
    // The static initializer runs once per process, so the availability check is not repeated and
    // its warning appears at most once.
    static const bool available = [] {
        const bool ok = plot::plotting_available();
        if (!ok) logger().warning(std::string(PLOTTING_FACILITY_NAME) + " not installed, visualization disabled");
        return ok;
    }();
    return available;
}

}  // namespace

bool has_plotting() {
    // Detection runs even when an override is set, so the warning about a missing plotting layer
    // does not depend on the override.
    const bool detected = detect_plotting();
    if (plotting_override()) return *plotting_override();
    return detected;
}

// Takes effect at the next reading of HAS_PLOTTING, because the flag calls has_plotting each time
// instead of storing a result.
void override_has_plotting(std::optional<bool> value) { plotting_override() = value; }

std::string overlay_path_for(const std::string& output_path) {
    const std::size_t slash = output_path.rfind('/');
    // Only a dot inside the file name may start a suffix. For "out/part.png" the name starts at 4
    // and the dot is at 8, giving "out/part_overlay.png". For "out.d/part" the dot at 3 lies
    // before the name start at 6, so the ending is appended: "out.d/part_overlay.png".
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = output_path.rfind('.');
    if (dot != std::string::npos && dot > name_start && dot + 1 < output_path.size()) {
        return output_path.substr(0, dot) + "_overlay.png";
    }
    return output_path + "_overlay.png";
}

std::array<double, 4> _compute_bounds(const std::vector<Geometry>& geometries) {
    // The limits start inverted, minimum at plus infinity and maximum at minus infinity, so the
    // first geometry present replaces all four without a special case.
    double minx = std::numeric_limits<double>::infinity();
    double miny = minx;
    double maxx = -minx;
    double maxy = -minx;
    for (const Geometry& g : geometries) {
        if (!present(g)) continue;
        const Bounds b = g.bounds();
        minx = std::min(minx, b.minx);
        miny = std::min(miny, b.miny);
        maxx = std::max(maxx, b.maxx);
        maxy = std::max(maxy, b.maxy);
    }
    // One margin serves both axes, taken from the larger extent: a region 100 wide and 40 high
    // gets 15 on every side, giving a view of 130 by 70.
    const double margin = std::max(maxx - minx, maxy - miny) * 0.15;
    return {minx - margin, miny - margin, maxx + margin, maxy + margin};
}

void _plot_geometry(plot::Axes& ax, const Geometry& geom, const std::string& facecolor,
                    const std::string& edgecolor, double alpha) {
    // Selects by type name and calls itself for the members of a collection, so nested collections
    // are drawn to any depth. Parts are drawn in stored order, later ones over earlier ones.
    if (geom.is_null() || geom.is_empty()) return;
    const std::string type = geom.type_name();
    if (type == "Polygon") {
        plot_polygon(ax, geom, facecolor, edgecolor, alpha);
    } else if (type == "MultiPolygon") {
        for (const Geometry& poly : geom.parts()) plot_polygon(ax, poly, facecolor, edgecolor, alpha);
    } else if (type == "GeometryCollection") {
        for (const Geometry& member : geom.parts()) _plot_geometry(ax, member, facecolor, edgecolor, alpha);
    }
}

std::vector<plot::Patch> _geometry_to_patches(const Geometry& geom, const std::string& facecolor,
                                              const std::string& edgecolor, double alpha) {
    // Accepts the same geometry kinds as _plot_geometry; a kind added to one has to be added to
    // the other if both are to cover the same shapes. Patches keep the order of the parts.
    std::vector<plot::Patch> patches;
    if (geom.is_null() || geom.is_empty()) return patches;
    const std::string type = geom.type_name();
    if (type == "Polygon") {
        if (auto p = polygon_to_patch(geom, facecolor, edgecolor, alpha)) patches.push_back(std::move(*p));
    } else if (type == "MultiPolygon") {
        for (const Geometry& poly : geom.parts()) {
            if (auto p = polygon_to_patch(poly, facecolor, edgecolor, alpha)) patches.push_back(std::move(*p));
        }
    } else if (type == "GeometryCollection") {
        for (const Geometry& member : geom.parts()) {
            for (auto& p : _geometry_to_patches(member, facecolor, edgecolor, alpha)) patches.push_back(std::move(p));
        }
    }
    return patches;
}

Geometry _target_union(const std::vector<Geometry>& original_shapes) {
    Geometry original_union;
    for (const Geometry& shape : original_shapes) {
        if (!present(shape)) continue;
        // The first usable shape is taken as it is, because the union starts out null and there is
        // nothing yet to unite it with.
        if (original_union.is_null()) {
            original_union = shape;
            continue;
        }
        try {
            // When unite throws, the assignment does not happen, so the union collected so far
            // survives and the loop goes on with the next shape.
            original_union = original_union.unite(shape);
        } catch (const Error&) {
            // A shape that cannot be united is left out.
        }
    }
    return original_union;
}

Geometry _finish_coverage(const Geometry& original_union, double finish_tool_dia) {
    if (original_union.is_null()) return Geometry();
    const double finish_radius = finish_tool_dia / 2.0;
    try {
        // Shrinking leaves the region the tool centre may occupy, and growing it back gives the
        // area the tool sweeps. With a 6 mm tool the radius is 3: a 5 mm wide slot disappears,
        // while a 10 mm square shrinks to 4 mm and returns to 10 mm with corners rounded at radius
        // 3.
        const Geometry inner = original_union.buffer(-finish_radius);
        // Nothing is left when the tool fits nowhere; the null result then shows as "No Data" in
        // the finish panel and is left out of the view bounds.
        if (inner.is_null() || inner.is_empty()) return Geometry();
        return inner.buffer(finish_radius);
    } catch (const Error&) {
        return Geometry();
    }
}

std::unique_ptr<plot::Figure> _machining_figure(const Geometry& original_union, const Geometry& rough_machinable,
                                                const Geometry& finish_coverage, const Geometry& rest_areas,
                                                double rough_tool_dia, double finish_tool_dia,
                                                const std::array<double, 4>& bounds) {
    auto fig = std::make_unique<plot::Figure>(1, 4, 18.0, 5.5);
    const auto [minx, miny, maxx, maxy] = bounds;
    fig->suptitle("Machining Visualization - Rough: " + format_fixed(rough_tool_dia, 2) + "mm, Finish: " +
                      format_fixed(finish_tool_dia, 2) + "mm",
                  14, true);
    struct Panel {
        const char* title;
        const Geometry* geom;
        const char* face;
        const char* edge;
    };
    // The panels point at the caller's geometries instead of copying them, which holds because the
    // table does not outlive this call. Array order is panel order, and index 0 must stay the
    // original shape, since the coverage note skips it.
    const Panel panels[4] = {
        {"1. Original Shape", &original_union, COLOR_ORIGINAL, COLOR_OUTLINE},
        {"2. Rough Coverage", &rough_machinable, COLOR_ROUGH, COLOR_ROUGH_OUTLINE},
        {"3. Finish Coverage", &finish_coverage, COLOR_FINISH_FULL, COLOR_OUTLINE},
        {"4. Rest Area", &rest_areas, COLOR_FINISH_FINAL, COLOR_REST_OUTLINE},
    };
    // A null union counts as area zero, which switches off the percentages below and avoids
    // dividing by zero.
    const double union_area = original_union.is_null() ? 0.0 : original_union.area();
    for (int i = 0; i < 4; ++i) {
        const Panel& panel = panels[i];
        plot::Axes& ax = fig->axes(i);
        ax.set_title(panel.title, 11, true);
        ax.set_facecolor("#DCDCDC");
        ax.grid(0.3);
        if (present(*panel.geom)) {
            _plot_geometry(ax, *panel.geom, panel.face, panel.edge, 0.7);
            const double area = panel.geom->area();
            ax.text(0.05, 0.05, "Area: " + format_fixed(area, 2) + " mm²", note_style(9));
            // Coverage is relative to the target area, so the original panel, which would read
            // 100%, gets none. A rough area of 150 in a target of 200 shows "Coverage: 75.0%",
            // placed above the area note.
            if (i > 0 && !original_union.is_null() && union_area > 0) {
                ax.text(0.05, 0.12, "Coverage: " + format_fixed(area / union_area * 100, 1) + "%",
                        note_style(9));
            }
        } else {
            plot::TextStyle s;
            s.fontsize = 12;
            s.italic = true;
            s.color = "gray";
            s.halign = plot::HAlign::Center;
            s.valign = plot::VAlign::Center;
            ax.text(0.5, 0.5, "No Data", s);
        }
        // Every panel gets the same limits, including those without data, so the areas can be
        // compared by position and size across the row.
        ax.set_xlim(minx, maxx);
        ax.set_ylim(miny, maxy);
        ax.set_aspect_equal();
    }
    plot::Legend legend;
    legend.entries = {{COLOR_ORIGINAL, COLOR_OUTLINE, std::nullopt, "Original"},
                      {COLOR_ROUGH, COLOR_ROUGH_OUTLINE, std::nullopt, "Rough Coverage"},
                      {COLOR_FINISH_FULL, COLOR_OUTLINE, std::nullopt, "Finish Coverage"},
                      {COLOR_FINISH_FINAL, COLOR_REST_OUTLINE, std::nullopt, "Rest Area"}};
    legend.location = plot::LegendLocation::LowerCenter;
    legend.anchor_x = 0.5;
    legend.anchor_y = 0.02;
    legend.columns = 4;
    legend.fontsize = 10;
    fig->legend(legend);
    fig->tight_layout(0.0, 0.08, 1.0, 0.95);
    return fig;
}

std::unique_ptr<plot::Figure> _overlay_figure(const Geometry& original_union, const Geometry& rough_machinable,
                                              const Geometry& rest_areas, double rough_tool_dia,
                                              double finish_tool_dia, double minx, double miny, double maxx,
                                              double maxy) {
    auto fig = std::make_unique<plot::Figure>(1, 1, 8.0, 8.0);
    plot::Axes& ax = fig->axes(0);
    ax.set_title("Machining Area Overlay", 14, true);
    ax.set_facecolor("white");
    ax.grid(0.3);
    // Drawing order matters here: the rough coverage lies over the target and the rest area over
    // both, each partly transparent so that the layers below still show. The colours are literals
    // of this figure, so changing the COLOR_ constants affects only the four-panel picture.
    if (present(original_union)) _plot_geometry(ax, original_union, "#C8C8C8", "#646464", 0.6);
    if (present(rough_machinable)) _plot_geometry(ax, rough_machinable, "#FF6464", "#C83232", 0.5);
    if (present(rest_areas)) _plot_geometry(ax, rest_areas, "#32C832", "#009600", 0.8);
    ax.set_xlim(minx, maxx);
    ax.set_ylim(miny, maxy);
    ax.set_aspect_equal();
    plot::Legend legend;
    legend.entries = {{"#C8C8C8", "gray", std::nullopt, "Original"},
                      {"#FF6464", "#C83232", 0.7, "Rough Coverage"},
                      {"#32C832", "#009600", 0.8, "Rest Area (Finish)"}};
    legend.location = plot::LegendLocation::LowerRight;
    legend.fontsize = 10;
    ax.legend(legend);
    ax.text(0.02, 0.02,
            "Rough: D" + format_fixed(rough_tool_dia, 2) + "mm | Finish: D" + format_fixed(finish_tool_dia, 2) + "mm",
            note_style(10));
    fig->tight_layout();
    return fig;
}

void generate_machining_visualization(const std::vector<Geometry>& original_shapes, const Geometry& rough_machinable,
                                      const Geometry& rest_areas, double rough_tool_dia, double finish_tool_dia,
                                      const std::string& output_path) {
    // This test comes before any geometry work, so a disabled plotting layer costs only a warning
    // and no file is written.
    if (!HAS_PLOTTING) {
        logger().warning(std::string(PLOTTING_FACILITY_NAME) + " not available, skipping visualization");
        return;
    }
    logger().info("Generating machining visualization...");
    logger().info("  Rough tool diameter: " + float_repr(rough_tool_dia) + " mm");
    logger().info("  Finish tool diameter: " + float_repr(finish_tool_dia) + " mm");

    // The union has to come first, because the finish coverage is derived from it. Both accept a
    // missing target: no usable shape gives a null union, which in turn gives a null coverage.
    const Geometry original_union = _target_union(original_shapes);
    const Geometry finish_coverage = _finish_coverage(original_union, finish_tool_dia);

    std::vector<Geometry> geometries;
    // Listing pointers avoids copying geometries into the initializer list; only the non-null ones
    // are copied into the vector. Empty ones may enter it, as _compute_bounds skips them.
    for (const Geometry* g : std::initializer_list<const Geometry*>{&original_union, &rough_machinable,
                                                                     &finish_coverage, &rest_areas}) {
        if (!g->is_null()) geometries.push_back(*g);
    }
    if (geometries.empty()) {
        logger().warning("No geometries to visualize");
        return;
    }
    const auto [minx, miny, maxx, maxy] = _compute_bounds(geometries);

    {
        // The figure is built outside the try block, so an error while drawing reaches the caller,
        // whereas an error while saving is only logged.
        const auto fig = _machining_figure(original_union, rough_machinable, finish_coverage, rest_areas,
                                           rough_tool_dia, finish_tool_dia, {minx, miny, maxx, maxy});
        try {
            fig->savefig(output_path, 150, true, "white");
            logger().info("Visualization saved to: " + output_path);
        } catch (const std::exception& e) {
            logger().error(std::string("Failed to save visualization: ") + e.what());
        }
    }  // the figure is released before the overlay picture starts

    // Reached even when the first picture could not be saved, so the two files succeed or fail
    // independently. Passing the same bounds gives both pictures the same view.
    _generate_overlay_visualization(original_union, rough_machinable, rest_areas, rough_tool_dia, finish_tool_dia,
                                    minx, miny, maxx, maxy, overlay_path_for(output_path));
}

void _generate_overlay_visualization(const Geometry& original_union, const Geometry& rough_machinable,
                                     const Geometry& rest_areas, double rough_tool_dia, double finish_tool_dia,
                                     double minx, double miny, double maxx, double maxy,
                                     const std::string& output_path) {
    // The flag is tested again because this function can also be called directly. Unlike
    // generate_machining_visualization, it returns without a warning of its own.
    if (!HAS_PLOTTING) return;
    logger().info("Generating overlay visualization...");
    const auto fig = _overlay_figure(original_union, rough_machinable, rest_areas, rough_tool_dia, finish_tool_dia,
                                     minx, miny, maxx, maxy);
    // Guards the write alone, as for the four-panel picture: a failed save ends in the log, and
    // the figure is released on return either way.
    try {
        fig->savefig(output_path, 150, true, "white");
        logger().info("Overlay visualization saved to: " + output_path);
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to save overlay visualization: ") + e.what());
    }
}

}  // namespace ormavex
