#pragma once
// The context's program cache: the linked programs by their vertex and pixel
// stages, made on first need and owned by the cache until their stages go, and
// the program made current last. Its operations are TKorvaneContext's
// (GetProgram, AcquireProgram, UseProgram, RemoveProgram, FreeProgramCache ...).

#include "Korvane.Context.h"
