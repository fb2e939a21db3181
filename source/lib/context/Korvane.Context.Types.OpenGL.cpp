/*
 * Translates the engine's blend-factor and blend-equation enumerations into the matching OpenGL
 * constants from epoxy, for use when blend state is sent to GL.
 */
#include "Korvane.Context.Types.OpenGL.h"

#include <epoxy/gl.h>

namespace korvane {

// Each listed factor maps one-to-one to the GL constant of the same meaning.
uint32_t BlendFactorToGL(TBlendFactor AFactor)
{
    switch (AFactor) {
    case TBlendFactor::bfZero: return GL_ZERO;
    case TBlendFactor::bfOne: return GL_ONE;
    case TBlendFactor::bfSrcColor: return GL_SRC_COLOR;
    case TBlendFactor::bfOneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case TBlendFactor::bfSrcAlpha: return GL_SRC_ALPHA;
    case TBlendFactor::bfOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case TBlendFactor::bfDstAlpha: return GL_DST_ALPHA;
    case TBlendFactor::bfOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case TBlendFactor::bfDstColor: return GL_DST_COLOR;
    case TBlendFactor::bfOneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
    case TBlendFactor::bfSrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
    }
    // A value outside the listed cases, such as one cast from a plain integer, falls back to
    // GL_ONE instead of producing an invalid enum.
    return GL_ONE;
}

uint32_t BlendOperationToGL(TBlendEquationFunc AFunc)
{
    switch (AFunc) {
    case TBlendEquationFunc::befAdd: return GL_FUNC_ADD;
    case TBlendEquationFunc::befSubtract: return GL_FUNC_SUBTRACT;
    case TBlendEquationFunc::befReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case TBlendEquationFunc::befMin: return GL_MIN;
    case TBlendEquationFunc::befMax: return GL_MAX;
    }
    // An unlisted equation falls back to GL_FUNC_ADD, the default GL blend equation.
    return GL_FUNC_ADD;
}

} // namespace korvane
