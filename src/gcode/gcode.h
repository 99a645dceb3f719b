#pragma once
// G代码生成模块: the G-code writer, the optimiser and the comment gate.
#include "gcode/comments.h"
#include "gcode/generator.h"
#include "gcode/optimizer.h"
