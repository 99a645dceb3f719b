// The scrollable frame built under Xvfb: width tracking, scroll region and the
// application-wide wheel binding.
#include "viewer/scrollable_frame.h"

#include <gtest/gtest.h>

#include "widget_test_window.h"

namespace ormavex {
namespace {

using tk_test::WidgetTestWindow;

class ScrollableFrameTest : public WidgetTestWindow {
protected:
    // A frame 300 x 200 pixels with `rows` labels inside, laid out.
    std::unique_ptr<ScrollableFrame> filled_frame(const tk::Widget& parent, int rows) {
        auto frame = std::make_unique<ScrollableFrame>(parent);
        frame->canvas.configure({"-width", 300, "-height", 200});
        frame->pack({"-fill", "both", "-expand", 1});
        for (int n = 0; n < rows; ++n)
            tk::Widget::create(frame->scrollable_frame, "ttk::label", {"-text", "row " + std::to_string(n)}).pack();
        app->update();
        return frame;
    }
    double view_top(const ScrollableFrame& frame) const { return std::stod(frame.canvas.call_list({"yview"})[0]); }
    // A negative delta scrolls toward the end of the content, a positive one back to the top; 120
    // makes one unit.
    void wheel(const tk::Widget& over, int delta) {
        send(over, "<MouseWheel>", {"-delta", delta});
        app->update();
    }
};

TEST_F(ScrollableFrameTest, BuildsCanvasScrollbarAndInnerFrame) {
    const auto frame = filled_frame(top, 3);
    // The slaves come back in packing order, so this also pins that the canvas is packed before
    // the scrollbar.
    EXPECT_EQ(app->call_list({"pack", "slaves", frame->path()}),
              (std::vector<std::string>{frame->canvas.path(), frame->scrollbar.path()}));
    EXPECT_EQ(app->call({"winfo", "parent", frame->scrollable_frame.path()}), frame->canvas.path());
    EXPECT_EQ(frame->canvas.cget("-highlightthickness"), "0");
    EXPECT_EQ(frame->scrollbar.cget("-orient"), "vertical");
    // The inner frame is the canvas's single item. Anchored by its top left corner at 0,0, its
    // coordinates match those of the canvas.
    const std::vector<std::string> items = frame->canvas.call_list({"find", "all"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(frame->canvas.call({"type", items[0]}), "window");
    EXPECT_EQ(frame->canvas.call({"itemcget", items[0], "-anchor"}), "nw");
    EXPECT_EQ(frame->canvas.call_list({"coords", items[0]}), (std::vector<std::string>{"0.0", "0.0"}));
}

TEST_F(ScrollableFrameTest, InnerFrameTakesTheCanvasWidth) {
    const auto frame = filled_frame(top, 3);
    EXPECT_EQ(frame->scrollable_frame.winfo_width(), frame->canvas.winfo_width());
    // The top window is resized, and the frame follows because it is packed to fill and expand.
    // 520 goes beyond the requested 300 pixels and 150 below them, so both growing and shrinking
    // are covered.
    app->call({"wm", "geometry", top.path(), "520x240"});
    app->update();
    EXPECT_GT(frame->canvas.winfo_width(), 400);
    EXPECT_EQ(frame->scrollable_frame.winfo_width(), frame->canvas.winfo_width());
    app->call({"wm", "geometry", top.path(), "150x240"});
    app->update();
    EXPECT_EQ(frame->scrollable_frame.winfo_width(), frame->canvas.winfo_width());
    // The scroll region is the inner frame's extent.
    const std::vector<std::string> region = app->split_list(frame->canvas.cget("-scrollregion"));
    // The region reads left, top, right, bottom; index 3 is the bottom edge and is only read once
    // four values are certain.
    ASSERT_EQ(region.size(), 4u);
    EXPECT_EQ(std::stoi(region[3]), frame->scrollable_frame.winfo_height());
}

TEST_F(ScrollableFrameTest, WheelAnywhereScrollsByWholeUnits) {
    const auto frame = filled_frame(top, 60);
    const tk::Widget& inside = frame->scrollable_frame;
    EXPECT_EQ(view_top(*frame), 0.0);
    wheel(inside, -120);
    // One unit is measured instead of written as a number, because the fraction depends on the
    // height of the rows. The next -240 adds two units, which makes three.
    const double one = view_top(*frame);
    EXPECT_GT(one, 0.0);
    wheel(inside, -240);
    EXPECT_NEAR(view_top(*frame), 3 * one, 1e-3);
    wheel(inside, 60);  // below one unit: nothing
    // -90 / 120 is -0.75 and has to end as no unit; rounding down would make it a full one.
    wheel(inside, -90);
    EXPECT_NEAR(view_top(*frame), 3 * one, 1e-3);
    wheel(top, 240);  // any window of the application
    EXPECT_NEAR(view_top(*frame), one, 1e-3);
    wheel(frame->scrollbar, 120);
    EXPECT_EQ(view_top(*frame), 0.0);
}

TEST_F(ScrollableFrameTest, RealWheelScrollsFromAnyWidget) {
    const auto frame = filled_frame(top, 60);
    tk::Widget label = tk::Widget::create(top, "ttk::label", {"-text", "beside"});
    label.pack({"-side", "bottom"});
    // A text widget at the top of the content: it has wheel handling of its own.
    tk::Widget entry = tk::Widget::create(frame->scrollable_frame, "text", {"-height", 2});
    // Placed before the first row, the text widget is in view whenever the frame is scrolled to
    // its top.
    entry.pack({"-before", app->call_list({"pack", "slaves", frame->scrollable_frame.path()}).front()});
    app->update();
    wheel(top, -120);
    const double one = view_top(*frame);
    wheel(top, 120);
    // If one were 0, every position expected below would be 0 too and a dead wheel would pass.
    ASSERT_GT(one, 0.0);
    const struct {
        const tk::Widget* over;
        int button, notches;
        // This is the position after the step, not the distance moved: 3, then 3 + 1 = 4, then 4 -
        // 2 = 2, and five notches back from 2 stop at 0.
        double top_units;
    } steps[] = {{&frame->canvas, tk_test::WHEEL_TOWARD, 3, 3},  // over the rows shown in it
                 {&label, tk_test::WHEEL_TOWARD, 1, 4},
                 {&frame->canvas, tk_test::WHEEL_AWAY, 2, 2},
                 {&label, tk_test::WHEEL_AWAY, 5, 0}};
    for (const auto& step : steps) {
        tk_test::turn_wheel(*step.over, step.button, step.notches);
        EXPECT_NEAR(view_top(*frame), step.top_units * one, 1e-3) << step.over->path();
    }
    // A text widget inside scrolls itself and, after it, the frame.
    const double before = view_top(*frame);
    tk_test::turn_wheel(entry, tk_test::WHEEL_TOWARD, 1);
    EXPECT_NEAR(view_top(*frame), before + one, 1e-3);
}

TEST_F(ScrollableFrameTest, NewestFrameOwnsTheWheel) {
    tk::Widget left = tk::Widget::create(top, "ttk::frame");
    tk::Widget right = tk::Widget::create(top, "ttk::frame");
    left.pack({"-side", "left"});
    right.pack({"-side", "left"});
    const auto older = filled_frame(left, 60);
    const auto newer = filled_frame(right, 60);
    // Both frames have enough rows to scroll, and the event goes to the older one's content, yet
    // the newer one moves: the binding made last receives the wheel wherever the pointer is.
    wheel(older->scrollable_frame, -120);
    EXPECT_EQ(view_top(*older), 0.0);
    EXPECT_GT(view_top(*newer), 0.0);
}

TEST_F(ScrollableFrameTest, WheelAfterDestructionDoesNothing) {
    auto frame = filled_frame(top, 60);
    frame->destroy();  // the window goes, the object stays
    wheel(top, -120);
    frame.reset();  // now the object goes too
    wheel(top, -120);
    // A wheel callback that still called the destroyed canvas would fail inside Tk, and such
    // failures are collected in this list instead of reaching the test as exceptions.
    EXPECT_TRUE(app->background_errors().empty());
    // A frame made after that scrolls as before.
    const auto again = filled_frame(top, 60);
    wheel(top, -120);
    EXPECT_GT(view_top(*again), 0.0);
}

}  // namespace
}  // namespace ormavex
