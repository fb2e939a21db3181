#pragma once
// Picking and coordinates of the viewport: screen points to rays and world
// points and back, and the objects a ray or a rectangle meets. Its operations
// are TKorvaneViewport's.
#include "Korvane.Viewport.h"
