#pragma once
// The laser toolpaths package: fill hatching and outline tracing at its top level.
#include "toolpaths/laser/fill.h"
#include "toolpaths/laser/trace.h"
