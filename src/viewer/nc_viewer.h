#pragma once
// The stand-alone G-code viewer window: a plan-view canvas of a program's moves
// beside its numbered listing, with line selection and move-by-move playback.
// No command opens it; a host calls open_nc_viewer and runs the Tk event loop.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "viewer/nc_viewer_parser.h"
#include "viewer/platform/tk.h"

namespace ormavex {

/// Plan-view drawing of a parsed program: rapid moves dashed orange, cuts blue
/// (milling) or shaded grey by their S power (laser), one highlighted move in red,
/// wheel zoom about the pointer and drag to pan, over a grid and an origin marker.
class NCViewerCanvas : public tk::Widget {
public:
    /// Colours by role, shared by every canvas.
    static const std::map<std::string, std::string> COLORS;

    /// Creates the canvas in `parent` with a white background and the given options.
    explicit NCViewerCanvas(const tk::Widget& parent, const tk::Args& options = {});

    MoveList moves;                 ///< the program's moves, in program order
    std::optional<Bounds> bounds;   ///< the program's extent; none before the first load
    double max_s = 1000.0;          ///< S value drawn black
    /// Cuts are shaded by their S power and hidden at S 0 (a laser program);
    /// otherwise every cut is drawn in the cut colour (a milling program).
    bool laser = true;
    double scale = 1.0;             ///< screen pixels per work unit
    double offset_x = 0;            ///< screen x of work x = 0
    double offset_y = 0;            ///< screen y of work y = 0
    std::int64_t current_move_index = -1;  ///< highlighted move; -1 for none
    tk::BoolVar show_rapid;         ///< rapid moves are drawn
    tk::BoolVar show_grid;          ///< the grid is drawn
    int _last_x = 0;                ///< last pointer position of a drag or pan
    int _last_y = 0;

    /// Takes a new program, clears the highlight, fits and redraws. `laser` tells
    /// whether the program's S words are laser powers (GCodeParser::laser).
    void load_moves(MoveList moves, const Bounds& bounds, double max_s = 1000.0, bool laser = true);
    /// Scales and centres the program inside a 40-pixel margin; draws nothing.
    void _fit_to_view();
    std::pair<double, double> _transform(double x, double y) const;
    std::pair<double, double> _inverse_transform(double sx, double sy) const;
    /// Deletes every item and draws grid, origin marker and moves anew.
    void redraw();
    /// Grey for an S value ("#rrggbb", darker for more power); none for S <= 0.
    std::optional<std::string> _get_s_color(std::optional<double> s) const;
    void _draw_grid();
    void _draw_origin();
    void _draw_moves();
    /// Highlights move `index` (none when it matches no move) and redraws.
    void highlight_move(std::int64_t index);

    void _on_resize(tk::Event& event);
    void _on_mousewheel(tk::Event& event);
    void _on_click(tk::Event& event);
    void _on_drag(tk::Event& event);
    void _on_pan_start(tk::Event& event);
    void _on_pan(tk::Event& event);
};

/// Top-level window: numbered, coloured program listing on the left; controls,
/// canvas, status line and progress bar on the right.
class NCViewerWindow : public tk::Widget {
public:
    /// Builds the window on `parent` (none: the default application's root, which
    /// is then withdrawn) and loads `filepath` when one is given. Closing the
    /// window destroys it, and ends the application when no other window is shown.
    explicit NCViewerWindow(const tk::Widget* parent = nullptr, const std::optional<std::string>& filepath = {});
    ~NCViewerWindow() override;

    GCodeParser parser;
    MoveList moves;
    bool animation_running = false;
    tk::IntVar animation_speed;
    tk::BoolVar show_rapid_var;
    tk::BoolVar show_grid_var;
    tk::Widget paned;
    tk::Widget left_frame;
    tk::Widget right_frame;
    tk::Widget file_label;
    tk::Widget gcode_text;
    tk::Widget play_btn;
    std::unique_ptr<NCViewerCanvas> canvas;
    tk::Widget status_label;
    tk::Widget coords_label;
    tk::Widget progress;

    /// Shows the open-file dialog and returns the chosen path ("" when cancelled).
    /// Hosts and tests may replace it.
    std::function<std::string()> ask_open_filename;

    /// Parses and shows a file; every failure ends in the status line.
    void load_file(const std::string& filepath);
    /// Fills the listing with the numbered, tagged lines of the file.
    void _populate_gcode_text(const std::string& filepath);
    void _on_text_click(tk::Event& event);
    void _update_coords(const GCodeMove& move);
    void _open_file();
    void _refresh();
    void _fit_view();
    void _toggle_animation();
    void _animate_step();
    void _stop_animation();
    void _reset_animation();
    void _on_option_change();

    /// Delay in milliseconds between two playback steps at `speed`.
    static int playback_delay_ms(int speed);

private:
    void _create_widgets();
    /// Playback position: the progress bar's value, truncated.
    std::size_t playback_position() const;
    void mark_line(std::int64_t line_number, bool scroll);
    /// The next playback step; one at a time, and none after the window goes.
    tk::TimerSlot pending_step_;
};

/// Builds an NCViewerWindow on `parent` (none: the default root, withdrawn), loads
/// `filepath` when given, and returns it; the caller runs the Tk event loop, which
/// returns once the viewer opened on its own is closed.
std::unique_ptr<NCViewerWindow> open_nc_viewer(const tk::Widget* parent = nullptr,
                                               const std::optional<std::string>& filepath = {});

/// Listing tag of a program line: "comment", "rapid", "linear" or "" for none.
std::string listing_tag(std::string_view line);

/// Listing text of one line: the number right-aligned in 5 characters, two blanks, the line.
std::string listing_line(std::int64_t number, std::string_view line);

}  // namespace ormavex
