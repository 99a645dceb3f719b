/*
 * Exercises the C++ layer over Tcl/Tk against a live interpreter: words go in through call(),
 * results and TclErrors come back, and bindings, timers and widget commands call into C++ lambdas.
 * The tests share one App, so each starts with a cleared error list and its own top-level window,
 * and timer counts are compared with the count at the start. Timers and layout advance while
 * update() or pump_until() runs the event loop, so their results are checked after such a call.
 * Exceptions thrown in callbacks end up in background_errors(), not in the test body.
 */
#include "viewer/platform/tk.h"

#include <gtest/gtest.h>

#include "../support/std_capture.h"
#include "viewer_display.h"

#include <chrono>
#include <string>
#include <vector>

using namespace ormavex;
using namespace ormavex::tk;
using ormavex::tk_test::test_app;
using namespace std::chrono_literals;

namespace {

/// A top-level window destroyed at the end of each test.
class TkLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        App& app = test_app();
        app.background_errors().clear();
        // The handle only names the path; the toplevel command below creates the window. The path
        // is the same in each test, so a window left over from the one before would make that
        // command fail.
        top = std::make_unique<Widget>(app, ".layer_test");
        app.call({"toplevel", top->path()});
    }
    void TearDown() override {
        // Dropping the handle does not close the window, so it is destroyed explicitly, unless the
        // test has already done so.
        if (top->exists()) top->destroy();
        top.reset();
    }
    App& app() { return test_app(); }
    std::unique_ptr<Widget> top;
};

TEST_F(TkLayerTest, ValuesReachTkVerbatimWithoutBeingEvaluated) {
    // Texts that a script-pasting layer would evaluate, substitute or fail to parse.
    const std::vector<std::string> hostile = {
        "[set ::ormavex_pwned 1]", "$env(HOME)", "{unbalanced", "a } b", "back\\slash", "semi; colon",
        "\"quoted\"", "line\nbreak", "G1 X10 (comment [1]) ; $x", "",
    };
    Widget label = Widget::create(*top, "ttk::label");
    for (const std::string& text : hostile) {
        label.configure({"-text", text});
        EXPECT_EQ(label.cget("-text"), text);
    }
    // The first text would have set this variable if its brackets had been run as a command.
    EXPECT_EQ(app().call({"info", "exists", "::ormavex_pwned"}), "0");
}

TEST_F(TkLayerTest, Utf8TextRoundTripsIncludingCharactersBeyondTheBasicPlaneAndNul) {
    Widget label = Widget::create(*top, "ttk::label");
    // The last text needs its explicit length, since a plain C string would end at the NUL. Tcl
    // stores NUL as a two-byte sequence internally, so it has to be converted both ways.
    const std::vector<std::string> texts = {
        "📂 打开", "⏸ 暂停", "NC Viewer - G-Code 刀路模拟器", "°µ", std::string("a\0b", 3),
    };
    for (const std::string& text : texts) {
        label.configure({"-text", text});
        EXPECT_EQ(label.cget("-text"), text);
    }
    // Tcl counts characters, not bytes: two characters, a blank and two more.
    label.configure({"-text", "📂 打开"});
    // The text is 4 + 1 + 3 + 3 = 11 bytes in UTF-8 but five characters.
    EXPECT_EQ(app().call({"string", "length", label.cget("-text")}), "5");
}

TEST_F(TkLayerTest, NestedListsAndNumbersBecomeTclWords) {
    const auto items = app().call_list({"list", Value::list({"a b", Value::list({"c", "d e"})}), 3, 2.5, "{"});
    ASSERT_EQ(items.size(), 4u);
    // Splitting removes one level of quoting: the inner list comes out as the single word "c {d
    // e}", which is itself still a list.
    EXPECT_EQ(app().split_list(items[0]), (std::vector<std::string>{"a b", "c {d e}"}));
    EXPECT_EQ(items[1], "3");
    EXPECT_EQ(items[2], "2.5");
    EXPECT_EQ(items[3], "{");
}

TEST_F(TkLayerTest, TclFailuresRaiseTclErrorWithTheInterpretersMessage) {
    try {
        app().call({"no_such_command_here", "x"});
        FAIL() << "expected a TclError";
    } catch (const TclError& e) {
        EXPECT_EQ(std::string(e.what()), "invalid command name \"no_such_command_here\"");
        EXPECT_STREQ(e.kind(), "TclError");
    }
    EXPECT_THROW(app().split_list("{unbalanced"), TclError);
    EXPECT_THROW(Widget::create(*top, "canvas", {"-no-such-option", 1}), TclError);
}

TEST_F(TkLayerTest, BindingsDeliverPointerAndWheelFieldsAndCanStopLaterTags) {
    Widget canvas = Widget::create(*top, "canvas", {"-width", 200, "-height", 100});
    canvas.pack();
    app().update();
    std::vector<Event> seen;
    int later_tag_calls = 0;
    canvas.bind("<MouseWheel>", [&](Event& e) {
        seen.push_back(e);
        e.stop = e.delta < 0;
    });
    // A Widget can also stand for a bare binding tag; no window of this name is created.
    Widget tag(app(), "ViewerLayerTestTag");
    tag.bind("<MouseWheel>", [&](Event&) { ++later_tag_calls; });
    // The tags run in this order, so stopping in the canvas's binding can hold back the second
    // tag. The list also replaces the default tags, leaving just these two.
    app().call({"bindtags", canvas.path(), Value::list({canvas.path(), "ViewerLayerTestTag"})});

    app().call({"event", "generate", canvas.path(), "<MouseWheel>", "-x", 12, "-y", 34, "-delta", 120});
    app().call({"event", "generate", canvas.path(), "<MouseWheel>", "-x", 5, "-y", 6, "-delta", -120});
    app().update();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].x, 12);
    EXPECT_EQ(seen[0].y, 34);
    EXPECT_EQ(seen[0].delta, 120);
    EXPECT_EQ(seen[0].widget, canvas.path());
    EXPECT_EQ(seen[1].delta, -120);
    // The first event went on to the later tag; the second was stopped.
    EXPECT_EQ(later_tag_calls, 1);
    EXPECT_TRUE(app().background_errors().empty());
}

TEST_F(TkLayerTest, BindingsReplaceOrAddToEarlierOnes) {
    Widget frame = Widget::create(*top, "frame", {"-width", 50, "-height", 50});
    frame.pack();
    app().update();
    std::vector<std::string> calls;
    frame.bind("<ButtonPress-3>", [&](Event&) { calls.push_back("first"); });
    frame.bind("<ButtonPress-3>", [&](Event&) { calls.push_back("second"); });
    // The final true appends to the binding; without it the call replaces what was there, as the
    // second bind did to the first.
    frame.bind("<ButtonPress-3>", [&](Event& e) { calls.push_back("added " + std::to_string(e.button)); }, true);
    app().call({"event", "generate", frame.path(), "<ButtonPress-3>", "-x", 1, "-y", 1});
    app().update();
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "added 3"}));
}

TEST_F(TkLayerTest, ConfigureEventsCarrySizeAndFieldsAnEventLacksReadZero) {
    Widget frame = Widget::create(*top, "frame", {"-width", 120, "-height", 80});
    Event last;
    int calls = 0;
    frame.bind("<Configure>", [&](Event& e) {
        last = e;
        ++calls;
    });
    frame.pack();
    app().update();
    ASSERT_GE(calls, 1);
    // Several <Configure> events may arrive, so the latest is compared with the size Tk reports
    // now, not with the 120 by 80 asked for.
    EXPECT_EQ(last.width, frame.winfo_width());
    EXPECT_EQ(last.height, frame.winfo_height());
    EXPECT_EQ(last.delta, 0);  // Tk gives "??" for the wheel field of a <Configure>
}

TEST_F(TkLayerTest, TimersRunOnceInDueOrderAndCancelledOnesNever) {
    std::vector<int> order;
    const std::size_t before = app().pending_timers();
    // Set first but due last: the order has to follow the due times. The cancelled timer was due
    // between the other two, so had it run, 99 would stand second.
    app().after(20, [&] { order.push_back(2); });
    const TimerId cancelled = app().after(5, [&] { order.push_back(99); });
    app().after(0, [&] { order.push_back(1); });
    EXPECT_EQ(app().pending_timers(), before + 3);
    app().after_cancel(cancelled);
    app().after_cancel(cancelled);  // a second cancel is harmless
    app().after_cancel(0);
    EXPECT_TRUE(app().pump_until([&] { return order.size() == 2; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(app().pending_timers(), before);
}

TEST_F(TkLayerTest, ATimerMaySetTheNextOne) {
    int steps = 0;
    // The step is a named std::function so that it can pass itself on. The lambda holds it by
    // reference, so it must outlive the chain, which ends when the fifth run sets no further
    // timer.
    std::function<void()> step = [&] {
        if (++steps < 5) app().after(1, step);
    };
    app().after(1, step);
    EXPECT_TRUE(app().pump_until([&] { return steps == 5; }, 5s));
}

TEST_F(TkLayerTest, ATimerSlotHoldsOneStepAndTakesItAlongWhenItGoes) {
    std::vector<int> ran;
    const std::size_t before = app().pending_timers();
    {
        TimerSlot slot(app());
        EXPECT_FALSE(slot.pending());
        slot.set(5, [&] { ran.push_back(1); });
        slot.set(5, [&] { ran.push_back(2); });  // replaces the first
        EXPECT_TRUE(slot.pending());
        EXPECT_EQ(app().pending_timers(), before + 1);
        // A step may set the next one: the slot is empty again when it starts.
        slot.set(1, [&] {
            ran.push_back(3);
            EXPECT_FALSE(slot.pending());
            slot.set(1, [&] { ran.push_back(4); });
        });
        // Step 3 replaced step 2 before the loop ran, so the two runs awaited are 3 and the step 4
        // it sets.
        EXPECT_TRUE(app().pump_until([&] { return ran.size() == 2; }, 5s));
        EXPECT_EQ(ran, (std::vector<int>{3, 4}));
        EXPECT_FALSE(slot.pending());
        slot.set(1, [&] { ran.push_back(5); });
        slot.cancel();
        EXPECT_FALSE(slot.pending());
        slot.set(1000, [&] { ran.push_back(6); });
    }
    // The slot went with its step still pending: the step went too.
    EXPECT_EQ(app().pending_timers(), before);
    // The condition is never true, so this runs the loop for the full 20 ms and gives the
    // cancelled step 5 time to show up. Step 6, due after 1000 ms, is covered by the timer count
    // above.
    app().pump_until([] { return false; }, 20ms);
    EXPECT_EQ(ran, (std::vector<int>{3, 4}));
}

TEST_F(TkLayerTest, CallbackFailuresAreReportedNotFatal) {
    StdCapture capture;
    Widget button = Widget::create(*top, "ttk::button");
    button.configure({"-command", button.command([] { throw ValueError("boom"); })});
    app().after(0, [] { throw RuntimeError("timer boom"); });
    // The button is invoked from an idle callback, and Tcl serves due timers before idle work,
    // hence "timer boom" comes first below.
    app().call({"after", "idle", Value::list({button.path(), "invoke"})});
    app().update();
    EXPECT_EQ(app().background_errors(), (std::vector<std::string>{"timer boom", "boom"}));
    EXPECT_NE(capture.err.str().find("Exception in Tk callback\nboom"), std::string::npos);
}

TEST_F(TkLayerTest, VariablesFollowTheControlsBoundToThem) {
    IntVar speed(app(), 50);
    BoolVar flag(app(), true);
    StringVar text(app(), "a [b] $c");
    DoubleVar ratio(app(), 0.25);
    EXPECT_EQ(speed.get(), 50);
    EXPECT_TRUE(flag.get());
    EXPECT_EQ(text.get(), "a [b] $c");
    EXPECT_EQ(ratio.get(), 0.25);

    // A themed scale writes floats into its variable; the integer reading truncates.
    speed.set("57.9");
    EXPECT_EQ(speed.get(), 57);
    speed.set("-3.5");
    // Truncation goes toward zero; rounding down would give -4.
    EXPECT_EQ(speed.get(), -3);
    speed.set("not a number");
    // The variable accepts any text, so the failure comes when it is read as a number, not when it
    // is set.
    EXPECT_THROW(speed.get(), TclError);

    int commands = 0;
    Widget check = Widget::create(*top, "ttk::checkbutton", {"-variable", flag.name()});
    check.configure({"-command", check.command([&] { ++commands; })});
    // Invoking flips the variable from true to false and runs the command; setting the variable
    // afterwards shows in the control, so the link works in both directions.
    check.call({"invoke"});
    EXPECT_FALSE(flag.get());
    EXPECT_EQ(commands, 1);
    flag.set(true);
    EXPECT_EQ(check.call({"instate", "selected"}), "1");
}

TEST_F(TkLayerTest, OwnedCommandsAndVariablesVanishWithTheirOwner) {
    std::string command_name;
    std::string variable_name;
    {
        // A second handle on the existing window: it owns the command registered through it, but
        // not the window. The names are copied to outer strings so they can be looked up after the
        // owners are gone.
        Widget holder(app(), top->path());
        command_name = holder.command([] {});
        IntVar v(app(), 1);
        variable_name = v.name();
        EXPECT_EQ(app().call({"info", "commands", command_name}), command_name);
        EXPECT_EQ(app().call({"info", "exists", variable_name}), "1");
    }
    EXPECT_EQ(app().call({"info", "commands", command_name}), "");
    EXPECT_EQ(app().call({"info", "exists", variable_name}), "0");
    EXPECT_TRUE(top->exists());  // dropping the handle leaves the window
}

TEST_F(TkLayerTest, ChildPathsNestUnderTheirParent) {
    Widget root(app(), ".");
    // The root's path is already a dot, so joining with another would give "..x", which is no
    // valid path.
    EXPECT_EQ(root.child_path("x"), ".x");
    EXPECT_EQ(top->child_path("x"), ".layer_test.x");
    Widget a = Widget::create(*top, "frame");
    Widget b = Widget::create(*top, "frame");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(app().call({"winfo", "parent", a.path()}), top->path());
}

}  // namespace
