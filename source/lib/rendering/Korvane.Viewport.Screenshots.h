#pragma once
// Screenshots of the viewport: a frame rendered into a bitmap of a chosen
// size. Its operations are TKorvaneViewport's.
#include "Korvane.Viewport.h"
