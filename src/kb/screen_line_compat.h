#pragma once
// The answer bank works on the screen's own recognised lines.
#include "screen/screen_line.h"
