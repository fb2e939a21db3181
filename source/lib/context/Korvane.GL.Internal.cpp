#include "Korvane.GL.Internal.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>

#include "Korvane.Context.FrameBuffers.h"
#include "Korvane.Context.Types.h"
#include "Korvane.Context.h"
#include "Platform.EGL.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Errors

uint32_t ClearGLErrors()
{
    CheckGLThread("glGetError");
    // Asked after every draw and every shader-variable set: the usual answer,
    // no error, takes one call.
    const uint32_t first = glGetError();
    if (first == 0) return 0;
    return first | DrainGLErrors([]() -> uint32_t { return glGetError(); });
}

bool HasGLErrors() { return ClearGLErrors() != 0; }

void DrainStaleGLErrors(std::string_view AOperation)
{
    if (const std::string stale = ClearGLErrorNames(); !stale.empty())
        Log::d("<WARNING> %s: OpenGL error %s was pending before the operation and is ignored", std::string(AOperation),
               stale);
}

// ---------------------------------------------------------------------------
// Scopes

TGLPackedPixelStoreScope::TGLPackedPixelStoreScope()
{
    CheckGLThread("TGLPackedPixelStoreScope");
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &FPackBuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &FUnpackBuffer);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    for (GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_IMAGE_HEIGHT,
                        GL_PACK_SKIP_IMAGES, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES,
                        GL_PACK_LSB_FIRST, GL_UNPACK_LSB_FIRST})
        glPixelStorei(name, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (FPackBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (FUnpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

TGLPackedPixelStoreScope::~TGLPackedPixelStoreScope()
{
    glPopClientAttrib();
    if (FPackBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(FPackBuffer));
    if (FUnpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(FUnpackBuffer));
}

TPixelStateScope::TPixelStateScope(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch)
{
    TKorvaneContext::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

TPixelStateScope::~TPixelStateScope() { TKorvaneContext::UnsetPixelState(); }

TGLFrameBufferBindScope::TGLFrameBufferBindScope(TFrameBufferObject* AFBO, TContext3D* AContext)
    : FFBO(AFBO), FContext(AContext)
{
    FFBO->Bind(FContext);
}

TGLFrameBufferBindScope::~TGLFrameBufferBindScope() { FFBO->Unbind(FContext); }

} // namespace korvane
