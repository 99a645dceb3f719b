#pragma once
// The Tk application the viewer tests share. On first use it starts a private
// Xvfb server on a display the server picks itself (so parallel test processes
// never collide), points $DISPLAY at it and creates the default application.
#include <string>
#include <vector>

#include "viewer/platform/tk.h"

namespace ormavex::tk_test {

/// The default Tk application on the tests' own X server.
tk::App& test_app();

/// Runs xdotool with `args` on the tests' X server and waits for it; raises
/// when it cannot run or fails.
void run_xdotool(const std::vector<std::string>& args);

/// Mouse-wheel buttons as the X server reports them.
inline constexpr int WHEEL_AWAY = 4;    ///< a notch away from the user
inline constexpr int WHEEL_TOWARD = 5;  ///< a notch toward the user

/// Turns the real mouse wheel over `widget`, as a user does: the pointer moves
/// to (x, y) inside the widget (its centre when negative), the X server sends
/// `notches` presses of `button`, and Tk handles the events before this returns.
void turn_wheel(const tk::Widget& widget, int button, int notches, int x = -1, int y = -1);

}  // namespace ormavex::tk_test

// Earlier spelling, kept for test files written against it.
namespace ormavex::testing {
using tk_test::test_app;
}  // namespace ormavex::testing
