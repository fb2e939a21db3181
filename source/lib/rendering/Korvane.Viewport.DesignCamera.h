#pragma once
// The viewport's design camera and edit mode: the camera a designer looks
// through when no scene camera is chosen. Its operations are TKorvaneViewport's.
#include "Korvane.Viewport.h"
