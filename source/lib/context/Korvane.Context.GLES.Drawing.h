#pragma once
// The OpenGL context's batch draw: vertex sources (client memory, the mesh
// buffer object of the context's current cache, compressed components),
// layered materials and instancing. The draw is done by members of
// TKorvaneContextOpenGLES (Korvane.Context.GLES.h); the fixed vertex layout
// every draw and every shader program share is declared here.

#include <cstdint>

#include "Korvane.Context.Types.h"

namespace korvane {

// Where a vertex format goes: the attribute location (the same locations that
// programs bind before they link), its component count (GL_BGRA for packed
// colours, which GL hands the shader as red, green, blue, alpha), component
// type and whether integers are normalised.
struct TAttributeLayout {
    uint32_t Location;
    int32_t Size;
    uint32_t Type;
    bool Normalized;
};
// The layout of AFormat; that of the position for a value out of range.
TAttributeLayout AttributeLayout(TVertexFormat AFormat);
// The GL primitive mode of a kind; GL_TRIANGLES for the triangle list and
// every kind GL does not draw directly.
uint32_t PrimitiveModeToGL(TKorvanePrimitivesKind AKind);

} // namespace korvane
