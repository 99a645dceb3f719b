#pragma once
// Ordering and simplification of tool-path runs: PathOrderOptimizer,
// optimize_path_order, simplify_path and douglas_peucker.
#include "optimize/path_order.h"
#include "optimize/simplify.h"
