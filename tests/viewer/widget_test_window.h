#pragma once
// A top-level window for one widget test on the tests' own X server, destroyed
// at the end of the test, with small helpers to drive and read Tk.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "viewer/platform/tk.h"
#include "viewer_display.h"

namespace ormavex::tk_test {

class WidgetTestWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app = &test_app();
        app->background_errors().clear();
        root = tk::Widget(*app, ".");
        top = tk::Widget::create(root, "toplevel");
    }
    void TearDown() override {
        if (top.exists()) top.destroy();
        app->update();
        EXPECT_TRUE(app->background_errors().empty())
            << "errors in callbacks: " << (app->background_errors().empty() ? "" : app->background_errors().front());
        app->background_errors().clear();
    }

    /// Sends one event to a window at once, as Tk delivers it.
    void send(const tk::Widget& target, const std::string& sequence, const tk::Args& fields = {}) const {
        tk::Args words{"event", "generate", target.path(), sequence};
        words.insert(words.end(), fields.begin(), fields.end());
        app->call(words);
    }

    /// Runs the event loop until `done` holds, at most `timeout`.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return app->pump_until(done, timeout);
    }

    /// Runs the event loop for `duration`, whatever happens.
    void pump_for(std::chrono::milliseconds duration) const {
        app->pump_until([] { return false; }, duration);
    }

    tk::App* app = nullptr;
    tk::Widget root;
    tk::Widget top;
};

}  // namespace ormavex::tk_test
