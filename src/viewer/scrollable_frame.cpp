/*
 * Puts a frame inside a canvas as a window item, so that moving the canvas view scrolls everything
 * the host places in that frame. Resizes travel both ways: the inner frame's size sets the scroll
 * region, and the canvas's width sets the inner frame's. Scrollbar and wheel both act through the
 * canvas's yview, and the canvas reports its position back to the scrollbar.
 */
#include "viewer/scrollable_frame.h"

#include "viewer/gcode_editor_syntax.h"

namespace ormavex {

namespace {

// Turns {{"-padding", 4}} into the two words "-padding", 4, keeping the order of the options.
tk::Args flatten(const ScrollableFrame::Options& options) {
    tk::Args args;
    for (const auto& [name, value] : options) {
        args.emplace_back(name);
        args.push_back(value);
    }
    return args;
}

}  // namespace

ScrollableFrame::ScrollableFrame(const tk::Widget& container, const Options& options)
    : tk::Widget(tk::Widget::create(container, "ttk::frame", flatten(options))) {
    canvas = tk::Widget::create(*this, "canvas", {"-borderwidth", 0, "-highlightthickness", 0});
    scrollbar = tk::Widget::create(*this, "ttk::scrollbar",
                                   {"-orient", "vertical", "-command", tk::Value::list({canvas.path(), "yview"})});
    scrollable_frame = tk::Widget::create(canvas, "ttk::frame");
    scrollable_frame.bind("<Configure>", [this](tk::Event&) {
        canvas.configure({"-scrollregion", canvas.call({"bbox", "all"})});
    });
    canvas.call({"create", "window", 0, 0, "-window", scrollable_frame.path(), "-anchor", "nw"});
    canvas.configure({"-yscrollcommand", tk::Value::list({scrollbar.path(), "set"})});
    canvas.pack({"-side", "left", "-fill", "both", "-expand", 1});
    scrollbar.pack({"-side", "right", "-fill", "y"});

    // The binding of the "all" tag, made once here, replaces any earlier one.
    all_tag_ = tk::Widget(app(), "all");
    all_tag_.bind_wheel([this](tk::Event& e) { _on_mousewheel(e.delta); });
    // Reading the scripts back must follow bind_wheel: the destructor compares them with the
    // bindings then in force.
    for (const std::string& sequence : tk::Widget::wheel_sequences())
        wheel_scripts_.push_back(app().call({"bind", "all", sequence}));
    canvas.bind("<Configure>", [this](tk::Event& e) { _on_canvas_configure(e); });
}

ScrollableFrame::~ScrollableFrame() {
    try {
        const std::vector<std::string>& sequences = tk::Widget::wheel_sequences();
        for (std::size_t k = 0; k < sequences.size(); ++k) {
            if (app().call({"bind", "all", sequences[k]}) == wheel_scripts_[k])
                app().call({"bind", "all", sequences[k], ""});
        }
        // Needed here because destroying a Widget object leaves its Tk window standing.
        if (exists()) destroy();
    } catch (const tk::TclError&) {
        // The application is going down; nothing is left to unbind.
    }
}

void ScrollableFrame::_on_canvas_configure(tk::Event& event) {
    // Here "all" is the canvas's item tag, not the binding tag; items come lowest first, so the
    // front one is the window item created first, unless the stacking was changed.
    const std::vector<std::string> items = canvas.call_list({"find", "withtag", "all"});
    if (items.empty()) return;
    canvas.call({"itemconfigure", items.front(), "-width", event.width});
}

void ScrollableFrame::_on_mousewheel(int delta) {
    // The binding is application-wide, so a wheel turn can still arrive after Tk has destroyed
    // this frame along with its parent.
    if (!exists()) return;
    canvas.call({"yview", "scroll", gcode_editor::wheel_units(delta), "units"});
}

}  // namespace ormavex
