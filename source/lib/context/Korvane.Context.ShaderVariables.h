#pragma once
// Setting the current program's shader variables: single values, matrices and
// arrays of structures, each found by name in the program made current last.
// Its operations are TKorvaneContext's (SetShaderVariable and the DoSet...
// family).

#include "Korvane.Context.h"
