#pragma once
// OpenGL helpers of the framework's OpenGL units on top of the platform's GL
// basics (Platform.OpenGL.h, included here): draining stale errors and the scopes
// that put GL state back. Not a unit of the design: only the OpenGL units use
// it. It speaks in plain integers, so the OpenGL units' headers can hold GL
// names without bringing in the GL headers.
//
// Everything here runs on the thread whose OpenGL context is current.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform.OpenGL.h"

namespace korvane {

class TContext3D;
class TFrameBufferObject;

// ---------------------------------------------------------------------------
// Errors (ClearGLErrors and HasGLErrors are declared with the neutral records)

// Drains OpenGL errors that an earlier call left pending, so that they are not
// taken for a failure of AOperation; a drained error is logged as a warning.
void DrainStaleGLErrors(std::string_view AOperation);

// ---------------------------------------------------------------------------
// Textures

// glClearTexImage is there (OpenGL 4.4 or ARB_clear_texture): a texture can be
// cleared without a block of client memory.
bool GLClearTexImageAvailable();

// ---------------------------------------------------------------------------
// Samplers

// The texture target (GL_TEXTURE_2D ...) a sampler uniform of AType reads;
// 0 for a type that is not a sampler.
uint32_t GLSamplerTarget(uint32_t AType);

// Calls AVisit for each element of each active sampler uniform of AProgram
// that has a location: its name ("name" or "name[i]" for arrays), the
// uniform's GL type, the sampler's target and the texture unit it reads.
void ForEachSamplerUniform(
    uint32_t AProgram,
    const std::function<void(const std::string& AName, uint32_t AType, uint32_t ATarget, int32_t AUnit)>& AVisit);

// The binding query (GL_TEXTURE_BINDING_2D ...) of a texture target; 0 for
// one the framework does not sample.
uint32_t GLTextureBinding(uint32_t ATarget);

// What is wrong with the samplers of the current program: every active
// sampler uniform must point at a unit the context has, with a texture of the
// sampler's target bound there, and no two samplers of different targets may
// share a unit (a draw then fails, and some drivers crash instead). Empty when
// all is well or no program is in use. The draw path runs it in debug and test
// builds.
std::string GLSamplerBindingProblems();

// ---------------------------------------------------------------------------
// Scopes

// Tightly packed client memory for the life of the scope: pixel rows one byte
// aligned, no row length, no skips, no pixel buffer objects bound; everything
// is put back when the scope ends.
class TGLPackedPixelStoreScope {
public:
    TGLPackedPixelStoreScope();
    ~TGLPackedPixelStoreScope();
    TGLPackedPixelStoreScope(const TGLPackedPixelStoreScope&) = delete;
    TGLPackedPixelStoreScope& operator=(const TGLPackedPixelStoreScope&) = delete;

private:
    int32_t FPackBuffer = 0;
    int32_t FUnpackBuffer = 0;
};

// The context's pixel store set for an upload while alive, and unset again
// also when the upload fails.
class TPixelStateScope {
public:
    TPixelStateScope(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch);
    ~TPixelStateScope();
    TPixelStateScope(const TPixelStateScope&) = delete;
    TPixelStateScope& operator=(const TPixelStateScope&) = delete;
};

// A frame buffer bound for the life of the scope.
class TGLFrameBufferBindScope {
public:
    TGLFrameBufferBindScope(TFrameBufferObject* AFBO, TContext3D* AContext);
    ~TGLFrameBufferBindScope();
    TGLFrameBufferBindScope(const TGLFrameBufferBindScope&) = delete;
    TGLFrameBufferBindScope& operator=(const TGLFrameBufferBindScope&) = delete;

private:
    TFrameBufferObject* FFBO;
    TContext3D* FContext;
};

} // namespace korvane
