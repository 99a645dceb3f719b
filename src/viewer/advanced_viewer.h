#pragma once
// The toolpath preview widgets: AdvancedToolpathCanvas, a Tk canvas that
// draws a list of moves in a plan, front, side or rotatable 3-D view, and
// AdvancedToolpathViewer, a themed frame around it with view choice, display
// options, playback, progress and pointer coordinates. The host builds the
// move records; the preview reads no files.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer/advanced_viewer_model.h"
#include "viewer/platform/tk.h"

namespace ormavex::advanced_viewer {

/// Named widget options as Tk spells them ({"-width", 800}).
using Options = std::vector<std::pair<std::string, tk::Value>>;

/// Tk canvas that shows a move list; the view state (PreviewView) is read and
/// set directly by its handlers and by the viewer frame, each change followed
/// by `redraw`.
class AdvancedToolpathCanvas : public tk::Widget, public PreviewView {
public:
    /// A canvas under `parent` with the preview background and the caller's
    /// options; "-bg" among them is a TypeError. Binds the resize and mouse
    /// events and draws nothing yet.
    explicit AdvancedToolpathCanvas(const tk::Widget& parent, const Options& options = {});
    /// Destroys the Tk canvas too: its bindings call back into this object.
    ~AdvancedToolpathCanvas() override;
    AdvancedToolpathCanvas(const AdvancedToolpathCanvas&) = delete;
    AdvancedToolpathCanvas& operator=(const AdvancedToolpathCanvas&) = delete;

    /// Shows a new program: bounds, 2-D/3-D choice, fit, redraw. The frame
    /// limit stays as it was.
    void load_moves(MoveList moves);
    void load_moves(std::vector<GCodeMove> moves);
    /// Switches the view, refits and redraws; the rotation stays.
    void set_view_mode(ViewMode mode);
    /// Fits the current view into the canvas's present size; draws nothing.
    void _fit_to_view();
    /// Deletes every item and draws grid, axes and moves anew.
    void redraw();

    void _on_resize(tk::Event& event);
    void _on_mousewheel(tk::Event& event);
    void _on_click(tk::Event& event);
    void _on_drag(tk::Event& event);
    void _on_release(tk::Event& event);
    void _on_right_click(tk::Event& event);
    void _on_right_drag(tk::Event& event);

    /// Draws the first `frame` moves (all for a negative frame).
    void play_animation(int frame);
    /// Draws every move again.
    void reset_animation();

private:
    void create_item(const CanvasItem& item) const;
};

/// Themed frame with the preview canvas, its controls, a status line and a
/// playback progress bar. The host places it and hands it moves through `load_moves`.
class AdvancedToolpathViewer : public tk::Widget {
public:
    /// Builds the frame under `parent` with the given frame options and all its
    /// controls; places nothing and loads nothing.
    explicit AdvancedToolpathViewer(const tk::Widget& parent, const Options& options = {});
    /// Cancels a pending playback step and destroys the Tk frame with its
    /// controls, whose commands call back into this object.
    ~AdvancedToolpathViewer() override;
    AdvancedToolpathViewer(const AdvancedToolpathViewer&) = delete;
    AdvancedToolpathViewer& operator=(const AdvancedToolpathViewer&) = delete;

    /// Shows a move list: the canvas picks and fits its view, the progress bar
    /// fills, the view selector and status line tell 2-D or 3-D and the count.
    void load_moves(MoveList moves);
    void load_moves(std::vector<GCodeMove> moves);

    void _create_widgets();
    void _on_view_change(tk::Event& event);
    void _update_options();
    void _fit_view();
    void _toggle_animation();
    void _start_animation();
    void _pause_animation();
    void _stop_animation();
    void _animate_step();
    void _on_mouse_move(tk::Event& event);

    /// The view texts in selector order.
    static std::vector<std::string> view_texts();

    MoveList moves = std::make_shared<const std::vector<GCodeMove>>();
    bool animation_running = false;
    /// The next playback step; one at a time, and none after the viewer goes.
    tk::TimerSlot animation_step{app()};
    std::unique_ptr<tk::StringVar> view_var;
    std::unique_ptr<tk::BoolVar> show_rapid_var;
    std::unique_ptr<tk::BoolVar> show_grid_var;
    std::unique_ptr<tk::BoolVar> color_by_z_var;
    std::unique_ptr<tk::IntVar> speed_var;
    tk::Widget controls;
    tk::Widget view_combo;
    tk::Widget play_btn;
    tk::Widget stop_btn;
    tk::Widget speed_scale;
    tk::Widget fit_btn;
    std::unique_ptr<AdvancedToolpathCanvas> canvas;
    tk::Widget status_frame;
    tk::Widget status_label;
    tk::Widget coords_label;
    tk::Widget progress;
    /// The three display check buttons, in bar order.
    tk::Widget rapid_check, grid_check, color_check;
};

}  // namespace ormavex::advanced_viewer
