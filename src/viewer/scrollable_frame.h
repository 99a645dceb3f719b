#pragma once
// ScrollableFrame: a themed frame whose content scrolls vertically, by a
// scrollbar at its right edge and by the mouse wheel anywhere in the
// application. The host places its widgets in `scrollable_frame`.
#include <string>
#include <utility>
#include <vector>

#include "viewer/platform/tk.h"

namespace ormavex {

/// Vertically scrolling frame; the content always spans the visible width.
class ScrollableFrame : public tk::Widget {
public:
    /// Named frame options as Tk spells them ({"-padding", 4}).
    using Options = std::vector<std::pair<std::string, tk::Value>>;

    /// Builds the frame under `container` with the given frame options. Its
    /// wheel binding serves the whole application and replaces the one of any
    /// earlier scrollable frame.
    explicit ScrollableFrame(const tk::Widget& container, const Options& options = {});
    /// Leaves the application's wheel binding doing nothing when it is still
    /// ours, and destroys the Tk frame, whose bindings call back into this object.
    ~ScrollableFrame() override;
    ScrollableFrame(const ScrollableFrame&) = delete;
    ScrollableFrame& operator=(const ScrollableFrame&) = delete;

    /// Gives the inner frame the canvas's new width.
    void _on_canvas_configure(tk::Event& event);
    /// Scrolls -(delta / 120) units, truncated toward zero, while the frame exists.
    void _on_mousewheel(int delta);

    tk::Widget canvas;
    tk::Widget scrollbar;
    tk::Widget scrollable_frame;

private:
    /// The application's "all" binding tag, owner of the wheel callback.
    tk::Widget all_tag_;
    /// The wheel bindings as made (in the order of tk::Widget::wheel_sequences),
    /// to know whether a later frame replaced them.
    std::vector<std::string> wheel_scripts_;
};

}  // namespace ormavex
