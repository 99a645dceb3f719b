#pragma once
// Entry moves of a cutter from a safe height to its cutting depth: VerticalPlunge,
// RampPlunge and HelixPlunge.
#include "plunge/vertical.h"
#include "plunge/ramp.h"
#include "plunge/helix.h"
