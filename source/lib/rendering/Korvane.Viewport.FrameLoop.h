#pragma once
// The viewport's frame loop: the timer tick, one frame of the renderer's
// passes (opaque, translucent, composite), fixed-rate and manual rendering,
// and the painting of the control. Its operations are TKorvaneViewport's.
#include "Korvane.Viewport.h"
