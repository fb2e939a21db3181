#pragma once
// The window toolkit: forms in GLFW windows, presented through the program's
// one OpenGL context on each window's EGL surface, their controls painted
// through Dear ImGui draw lists. Its start-up installs it as the forms' window
// system; a program that does not link it runs its forms headless.

#include "Platform.Forms.h"
#include "Platform.Units.h"

namespace korvane {

const TUnitLayer& PlatformWindowsUnits();

} // namespace korvane
