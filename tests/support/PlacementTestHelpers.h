#pragma once
// Helpers shared by the tests of nodes' placement (forms, copies).

#include "Platform.Controls3D.h"

namespace korvane::test {

// What a user does to a placed node: a small move, a doubled depth scale
// (its sign kept) and a turn, each through the node's own properties, which
// rebuild its matrix from Position, Scale and RotationAngle.
inline void MoveScaleAndTurn(TControl3D* ANode)
{
    ANode->Position().SetX(ANode->Position().X() + 0.01f);
    ANode->Scale().SetZ(ANode->Scale().Z() * 2);
    ANode->RotationAngle().SetY(ANode->RotationAngle().Y() + 15);
}

} // namespace korvane::test
