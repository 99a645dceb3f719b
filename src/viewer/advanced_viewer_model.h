#pragma once
// The window-free half of the toolpath preview: its move records, view modes and
// depth colours, and the view state of the preview canvas with the projection,
// view fitting, mouse gestures and the picture (grid, axes, moves) that a redraw
// puts on the canvas. The Tk widgets in advanced_viewer.h draw what this builds.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/nc_viewer_parser.h"

namespace ormavex::advanced_viewer {

/// Kind of one preview move: the same kinds the G-code viewer's parser reads.
using ormavex::MoveType;
using ormavex::move_type_value;

/// One move handed to the preview by its host; only the end point and the kind
/// are read, the other fields travel with the record.
struct GCodeMove {
    MoveType move_type;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> z;
    std::optional<double> i = std::nullopt;
    std::optional<double> j = std::nullopt;
    std::optional<double> f = std::nullopt;
    int line_number = 0;
    std::string raw_line = "";

    bool operator==(const GCodeMove&) const = default;
};

/// The move list shared by the viewer frame and its canvas (one list object).
using MoveList = std::shared_ptr<const std::vector<GCodeMove>>;

/// The preview's four views.
enum class ViewMode {
    XY_TOP,    ///< "XY (顶视)": plan from above
    XZ_FRONT,  ///< "XZ (前视)": X across, Z up
    YZ_SIDE,   ///< "YZ (侧视)": Y across, Z up
    ISO_3D,    ///< "3D (等轴测)": turned about Z, tilted about X, projected
};

/// The view's name, also the text of the view selector.
const char* view_mode_value(ViewMode mode);
/// The view whose name is `text`; XY_TOP for any other text.
ViewMode view_mode_from_text(const std::string& text);
/// The four views in selector order.
inline constexpr ViewMode ALL_VIEW_MODES[] = {ViewMode::XY_TOP, ViewMode::XZ_FRONT, ViewMode::YZ_SIDE,
                                              ViewMode::ISO_3D};

/// Hues (fractions of a turn) offered to callers of z_to_color.
inline constexpr double HUE_GREEN = 0.33;
inline constexpr double HUE_BLUE = 0.58;
inline constexpr double HUE_ORANGE = 0.08;

/// Depth colour "#rrggbb": dark and saturated at `z_min`, light and pale at
/// `z_max`, clamped outside the range; a flat range gives one middle colour.
std::string z_to_color(double z, double z_min, double z_max, double hue = HUE_BLUE);

/// Extent of the moves' end points, mm.
struct Bounds {
    double minx = 0.0;
    double maxx = 100.0;
    double miny = 0.0;
    double maxy = 100.0;
    double minz = -10.0;
    double maxz = 0.0;

    bool operator==(const Bounds&) const = default;
};

/// Extent of the present end-point coordinates of `moves`; none when no move has
/// an x. An axis without any coordinate gets the limits 0 and 0. Coordinates that
/// are not finite numbers are left out like absent ones.
std::optional<Bounds> calculate_bounds(const std::vector<GCodeMove>& moves);

/// True when the depth range is real: above 5 % of the larger plan range and above 0.5 mm.
bool detect_3d(const Bounds& bounds);

/// Grid spacing in model units for a scale in pixels per unit: from 10, doubled
/// while below 20 pixels, then halved while above 100 pixels. None for a scale
/// that is not a positive finite number.
std::optional<double> grid_spacing(double scale);

/// Milliseconds between two playback steps at `speed` (1 to 100 on the scale):
/// 105 less the speed, at least 5.
int playback_delay_ms(int speed);

/// A pointer event as the canvas handlers read it.
struct PointerEvent {
    int x = 0;
    int y = 0;
    int delta = 0;
};

/// One canvas item of the preview picture.
struct CanvasItem {
    /// Kind of canvas item.
    enum class Kind {
        LINE,  ///< a line from (x1, y1) to (x2, y2)
        TEXT,  ///< `text` centred at (x1, y1)
        OVAL,  ///< an oval in the box (x1, y1)-(x2, y2)
    };
    Kind kind = Kind::LINE;
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    std::string fill;
    int width = 0;            ///< line width; 0 leaves the option out
    bool dashed = false;      ///< dash (3, 3)
    bool arrow_last = false;  ///< one arrowhead at the tip
    std::string text;         ///< TEXT only, drawn in ("Arial", 10, "bold")
    std::string tag;          ///< "grid", "axes" or "move"
};

/// View state of the preview canvas (the canvas widget derives from it), with
/// the operations that need no window. Fields are read and set directly by the
/// canvas handlers and the viewer frame, each change followed by a redraw.
class PreviewView {
public:
    /// Colours by role, shared by every canvas.
    struct Colors {
        static constexpr const char* background = "#1a1a2e";
        static constexpr const char* grid_major = "#2a2a4e";
        static constexpr const char* grid_minor = "#202040";
        static constexpr const char* rapid = "#ff8800";
        static constexpr const char* origin_x = "#ff4444";
        static constexpr const char* origin_y = "#44ff44";
        static constexpr const char* origin_z = "#4444ff";
        static constexpr const char* measure = "#ff0000";
    };
    static constexpr Colors COLORS{};
    /// Fill of cuts that take no depth colour.
    static constexpr const char* PLAIN_CUT_COLOR = "#00aaff";

    MoveList moves = std::make_shared<const std::vector<GCodeMove>>();
    Bounds bounds;
    ViewMode view_mode = ViewMode::XY_TOP;
    double scale = 1.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
    double rot_x = 30.0;
    double rot_z = 45.0;
    bool show_rapid = true;
    bool show_grid = true;
    bool show_axes = true;
    bool color_by_z = true;
    int current_frame = -1;
    int _last_x = 0;
    int _last_y = 0;
    bool _dragging = false;
    bool is_3d_detected = false;

    /// Recomputes `bounds` from `moves`; keeps them when no move has an x.
    void _calculate_bounds();
    /// Sets `is_3d_detected` and `view_mode` from `bounds`.
    void _auto_detect_3d();
    /// Fits the current view of `bounds` into a canvas of the given size (a
    /// size of 0 counts as 400 x 300) with a 50-pixel margin.
    void fit(int canvas_width, int canvas_height);
    /// Canvas point of the model point.
    std::pair<double, double> _project_point(double x, double y, double z) const;
    /// Model point under the canvas point; the axis that the view hides is 0.
    struct ModelPoint {
        double x, y, z;
    };
    ModelPoint _inverse_project(double sx, double sy) const;

    /// The items of a full redraw of a canvas of the given size, bottom first:
    /// grid (when shown), axes (when shown), moves.
    std::vector<CanvasItem> picture(int canvas_width, int canvas_height) const;
    void _draw_grid(std::vector<CanvasItem>& items, int canvas_width, int canvas_height) const;
    void _draw_axes(std::vector<CanvasItem>& items) const;
    void _draw_moves(std::vector<CanvasItem>& items) const;

    /// Gesture state changes; the canvas redraws where the gesture draws.
    void press_left(const PointerEvent& event);
    void drag_left(const PointerEvent& event);
    void release_left();
    void press_right(const PointerEvent& event);
    void drag_right(const PointerEvent& event);
    void wheel(const PointerEvent& event);
};

}  // namespace ormavex::advanced_viewer
