#pragma once
// The Tk application the viewer tests share. On first use it starts a private
// Xvfb server on a display the server picks itself (so parallel test processes
// never collide), points $DISPLAY at it and creates the default application.
#include "viewer/platform/tk.h"

namespace ormavex::testing {

/// The default Tk application on the tests' own X server.
tk::App& test_app();

}  // namespace ormavex::testing
