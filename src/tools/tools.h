#pragma once
// The cutter records: FlatEndMill, BallNoseMill and VBit.
#include "tools/flat.h"
#include "tools/ball_nose.h"
#include "tools/v_bit.h"
