#pragma once
// The OpenGL context's fixed-function state: the context states (depth,
// blending, stencil, colour writes, scissor, faces), stencil operations,
// smoothing, point sprites, memory barriers, the viewport, clearing and the
// blend table. The state work is done by members of TKorvaneContextOpenGLES
// (Korvane.Context.GLES.h); the translations of the framework's stencil
// settings into GL's values are declared here.

#include <cstdint>

#include "Korvane.Context.Types.h"

namespace korvane {

// GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR; GL_INVERT for any other value.
uint32_t StencilOpToGL(TStencilOp AOp);
// As above, with GL_INVERT, GL_INCR_WRAP and GL_DECR_WRAP; GL_KEEP for a value out of range.
uint32_t StencilOpExToGL(TStencilOpEx AOp);
// The comparison of AFunc; GL_ALWAYS for Always and any value out of range.
uint32_t StencilFuncToGL(TStencilFunc AFunc);

} // namespace korvane
