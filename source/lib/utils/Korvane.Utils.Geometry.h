#pragma once
// The geometry units in one include: the value records for ray casting and
// collision queries and the triangle tree over a mesh.

#include "Korvane.Utils.Geometry.Records.h"
#include "Korvane.Utils.Geometry.Tree.h"
