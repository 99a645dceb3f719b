#pragma once
// The Tk application the viewer tests share. On first use it starts a private
// Xvfb server on a display the server picks itself (so parallel test processes
// never collide), points $DISPLAY at it and creates the default application.
#include "viewer/platform/tk.h"

namespace ormavex::tk_test {

/// The default Tk application on the tests' own X server.
tk::App& test_app();

}  // namespace ormavex::tk_test

// Earlier spelling, kept for test files written against it.
namespace ormavex::testing {
using tk_test::test_app;
}  // namespace ormavex::testing
