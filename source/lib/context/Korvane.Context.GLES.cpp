/*
 * Implements the OpenGL side shared by every Korvane context: the class answers platform queries
 * (direct state access, driver texts, limits, GL errors, client pixel state), and each context
 * reads its default frame buffer back, hands bitmaps a deferred read of the frame texture, and
 * sets shader uniforms and texture units. Three pieces of state live in this file: the
 * client-attribute stack depth, the cached direct-state-access answer and a read-back buffer. All
 * contexts share that buffer; creating or destroying a context frees it, and the next DoCopyToBits
 * sizes it again. Most queries fall back to 0, an empty text or false when no GL context can be
 * used.
 */
#include "Korvane.Context.GLES.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Korvane.Context.FrameBuffers.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.Shader.OpenGL.h"
#include "Korvane.Context.Texturing.OpenGL.h"
#include "Korvane.GL.Internal.h"
#include "Platform.Log.h"
#include "Platform.Finally.h"

namespace korvane {

// Mirrors GL's client attribute stack depth so PlatformUnsetPixelState pops only what a
// PlatformSetPixelState pushed; it is refreshed from GL after each pop rather than counted down.
int ClientAttribStackDepth = 0;

namespace {
// 0 until first asked; then 2000 (EXT), 1000 (ARB) or 1 (none).
int GDirectStateAccess = 0;
// The memory DoCopyToBits reads the frame into, kept between copies.
std::vector<uint8_t> GReadBackBuffer;

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
void FreeReadBackBuffer() { std::vector<uint8_t>().swap(GReadBackBuffer); }

// A text of the GL context; empty when no GL context can be used.
std::string GLText(GLenum name) { return TKorvaneContext::IsContextAvailable() ? GLString(name) : std::string(); }

// A limit of the GL context; 0 when no GL context can be used.
int GLLimit(GLenum name) { return TKorvaneContext::IsContextAvailable() ? GLInteger(name) : 0; }
} // namespace

// The class is usable exactly when a GL context can be used.
bool TKorvaneContextOpenGLESClass::Valid() const { return TKorvaneContext::IsContextAvailable(); }

int TKorvaneContextOpenGLESClass::PlatformDirectStateAccess() const
{
    // The answer is cached only once an extension list exists, so a query made before the GL
    // context is created is not remembered.
    if (GDirectStateAccess == 0) {
        // Without a GL context there is no list to ask yet: answer "none" and ask again later.
        if (!TKorvaneContext::Extensions()) return 1;
        // EXT is checked before ARB, so a driver offering both is reported as 2000.
        if (TKorvaneContext::HasExtension("GL_EXT_direct_state_access")) GDirectStateAccess = 2000;
        else if (TKorvaneContext::HasExtension("GL_ARB_direct_state_access")) GDirectStateAccess = 1000;
        else GDirectStateAccess = 1;
    }
    return GDirectStateAccess;
}

void TKorvaneContextOpenGLESClass::PlatformSetPixelState(int, int, int, int, int) const {}

void TKorvaneContextOpenGLESClass::PlatformUnsetPixelState() const
{
    // Guards against popping an empty stack, and against calling GL with no context.
    if (ClientAttribStackDepth <= 0 || !TKorvaneContext::IsContextAvailable()) return;
    glPopClientAttrib();
    // Reading the depth back from GL keeps the mirror right even if the stack was changed
    // elsewhere.
    ClientAttribStackDepth = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
}

// Each driver text is empty without a GL context (see GLText).
std::string TKorvaneContextOpenGLESClass::PlatformGetVendorName() const { return GLText(GL_VENDOR); }
std::string TKorvaneContextOpenGLESClass::PlatformGetRendererName() const { return GLText(GL_RENDERER); }
std::string TKorvaneContextOpenGLESClass::PlatformGetVersion() const { return GLText(GL_VERSION); }
std::string TKorvaneContextOpenGLESClass::PlatformGetExtensionString() const { return GLText(GL_EXTENSIONS); }

// Asked through the default context class (this one), once per draw and per
// shader variable: the class answers the context question itself instead of
// looking itself up in the context registry again.
bool TKorvaneContextOpenGLESClass::PlatformHasAnyErrors() const { return PlatformIsContextAvailable() && HasGLErrors(); }

// The pending GL error is cleared and handed back in AError; without a context AError is 0 and the
// answer is false.
bool TKorvaneContextOpenGLESClass::PlatformHasAnyErrors(intptr_t& AError) const
{
    AError = PlatformIsContextAvailable() ? static_cast<intptr_t>(ClearGLErrors()) : 0;
    return AError != 0;
}

// The class's Valid() is checked before GLLimit's own context check; either one failing gives 0.
int TKorvaneContextOpenGLESClass::PlatformMaxTextureSize() const
{
    return Valid() ? GLLimit(GL_MAX_TEXTURE_SIZE) : 0;
}

int TKorvaneContextOpenGLESClass::PlatformMaxTexture3DSize() const
{
    return Valid() ? GLLimit(GL_MAX_3D_TEXTURE_SIZE) : 0;
}

int TKorvaneContextOpenGLESClass::PlatformTextureUnitCount() const
{
    return Valid() ? GLLimit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}

// The limits below rely only on GLLimit and give 0 without a GL context.
int TKorvaneContextOpenGLESClass::PlatformMaxTextureImageUnits() const { return GLLimit(GL_MAX_TEXTURE_IMAGE_UNITS); }

int TKorvaneContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const
{
    return GLLimit(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}

int TKorvaneContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const
{
    return GLLimit(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}

int TKorvaneContextOpenGLESClass::PlatformMaxUniformBlockSize() const { return GLLimit(GL_MAX_UNIFORM_BLOCK_SIZE); }

int TKorvaneContextOpenGLESClass::PlatformMaxDrawBuffers() const { return GLLimit(GL_MAX_DRAW_BUFFERS); }
// ---------------------------------------------------------------------------
// TKorvaneContextOpenGLES

int64_t ReadBackBufferSize() { return static_cast<int64_t>(GReadBackBuffer.size()); }

// The 3D and cube map targets are enabled only when a GL context exists; the base creation runs
// either way.
void TKorvaneContextOpenGLES::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
    if (IsContextAvailable()) {
        glEnable(GL_TEXTURE_3D);
        glEnable(GL_TEXTURE_CUBE_MAP);
    }
    // Points are sprited with the upper-left origin, and the shared read-back memory is released
    // before the new context exists.
    FPointOrigin = GL_UPPER_LEFT;
    FreeReadBackBuffer();
    TKorvaneContext::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TKorvaneContextOpenGLES::BeforeDestruction()
{
    FreeReadBackBuffer();
    TKorvaneContext::BeforeDestruction();
}

// Copies the whole default frame buffer into ABits as top-down rows; every raised Exception is
// logged and turned into false.
bool TKorvaneContextOpenGLES::DoCopyToBits(void* ABits, int APitch, const TRect& ARect)
{
    try {
        TFrameBufferObject* frame = DefaultFrameBuf();
        if (!KorvaneClassType().Valid() || !frame) return false;
        const TSize size = frame->Size();
        // The frame buffer must match both the context size and the requested rectangle; partial
        // reads are not supported.
        if (size.Width != Width() || size.Height != Height())
            throw EAbort(Format("context default framebuffer size is not equal to context size: width=%d<>%d, "
                                "height=%d<>%d",
                                size.Width, Width(), size.Height, Height()));
        if (size.Width != ARect.Width() || size.Height != ARect.Height())
            throw EAbort(Format("context default framebuffer size is not equal to destination render size: "
                                "width=%d<>%d, height=%d<>%d",
                                size.Width, ARect.Width(), size.Height, ARect.Height()));
        // Bytes of one tightly packed row; for example, if RGBA8 takes 4 bytes, a 640-pixel frame
        // needs rows of 2560 bytes, so APitch must be at least 2560.
        const int64_t rowBytes = int64_t(size.Width) * PixelFormatExBytes[static_cast<int>(TPixelFormatEx::RGBA8)];
        if (!ABits || APitch < rowBytes)
            throw Exception(Format("rows of %d bytes cannot hold %d pixels", APitch, size.Width));
        const auto bytes = static_cast<size_t>(rowBytes * size.Height);
        // The buffer is kept between copies and allocated anew only when the frame's byte count
        // changes.
        if (GReadBackBuffer.size() != bytes) {
            FreeReadBackBuffer();
            GReadBackBuffer.resize(bytes);
        }
        // Stale errors are drained first so the check after the read reports only errors of this
        // read.
        DrainStaleGLErrors("TKorvaneContextOpenGLES.DoCopyToBits");
        {
            // Both scopes end with the block, putting back the frame buffer binding and the pixel
            // store before errors are checked.
            TGLFrameBufferBindScope bound(frame, this);
            TGLPackedPixelStoreScope packed;
            glReadPixels(0, 0, size.Width, size.Height,
                         static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA)), GL_UNSIGNED_BYTE,
                         GReadBackBuffer.data());
        }
        CountGLReadBack();
        if (HasGLErrors()) RaiseContextException(this, SErrorInContextMethod, {std::string("DoCopyToBits")});
        // OpenGL keeps the bottom row first: the rows are written top row first.
        auto* dest = static_cast<uint8_t*>(ABits);
        // Row i of the buffer (bottom-up) goes to destination row Height-1-i; with a height of 3,
        // buffer row 0 lands in row 2 and buffer row 2 in row 0.
        for (int i = 0; i < ARect.Height(); ++i)
            std::memcpy(dest + int64_t(APitch) * (ARect.Height() - i - 1), GReadBackBuffer.data() + rowBytes * i,
                        static_cast<size_t>(int64_t(ARect.Width()) * 4));
        return true;
    } catch (const Exception& e) {
        Log::d("TKorvaneContextOpenGLES.DoCopyToBits: %s", e.Message());
        return false;
    }
}

bool TKorvaneContextOpenGLES::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect)
{
    // Returns false without copying when the class cannot be used.
    if (!KorvaneClassType().Valid()) return false;
    // Bitmaps are drawn by the platform's own canvas, never on the GPU: the copy
    // always goes through the frame's pixels.
    return TKorvaneContext::DoCopyToBitmap(ADest, ARect);
}

// Instead of copying now, gives the bitmap a fill that reads the frame's colour texture later;
// anything that cannot be described that way goes through DoCopyToBitmap.
bool TKorvaneContextOpenGLES::DoShowInBitmap(TBitmap* ADest, const TRect& ARect)
{
    TFrameBufferObject* frame = DefaultFrameBuf();
    if (!ADest || ARect.IsEmpty() || !KorvaneClassType().Valid() || !frame || !IsContextAvailable()) return false;
    const int w = Width(), h = Height();
    const TSize size = frame->Size();
    GLint type = GL_NONE, name = 0, level = 0, face = 0;
    // The texture is inspected only for a single-sample frame whose size, rectangle and bitmap all
    // equal the context size; otherwise type stays GL_NONE and the copy path is taken.
    if (!frame->IsMultisampleBuffer() && size.Width == w && size.Height == h && ARect == TRect(0, 0, w, h) &&
        ADest->Width() == w && ADest->Height() == h) {
        TGLFrameBufferBindScope bound(frame, this);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        if (type == GL_TEXTURE) {
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
        }
    }
    // Only a whole, plain 2D texture can be drawn and read later as it is.
    if (type != GL_TEXTURE || name == 0 || level != 0 || face != 0) return DoCopyToBitmap(ADest, ARect);
    // The texture name and its coordinates are also handed over, so the bitmap can draw the
    // texture itself without reading it.
    TDeferredPixels pixels;
    pixels.Texture = GLuint(name);
    // GL keeps the bottom row first: the image's top is V = 1.
    pixels.TexCoords = TRectF(0, 1, 1, 0);
    // Captures the name and size by value: the fill runs later, when the context may have drawn
    // again or freed the texture.
    pixels.Fill = [texture = GLuint(name), w, h](TBitmapData& AData) {
        CheckGLThread("TKorvaneContextOpenGLES deferred frame");
        if (AData.Width != w || AData.Height != h)
            throw EInvalidOperation(Format("a frame of %d x %d cannot fill a bitmap of %d x %d", w, h, AData.Width,
                                           AData.Height));
        if (!glIsTexture(texture)) throw EInvalidOperation("the texture of the frame is gone");
        DrainStaleGLErrors("TKorvaneContextOpenGLES deferred frame");
        // The caller's read frame buffer is restored by the guard below on every exit, including
        // throws.
        const GLint previous = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
        // A temporary frame buffer of its own is used so the context's frame buffers are left
        // untouched.
        const TGLName reader = TGLName::Create(TGLObjectKind::FrameBuffer, "TKorvaneContextOpenGLES.FrameReader");
        glBindFramebuffer(GL_READ_FRAMEBUFFER, reader.Get());
        TScopeGuard rebind([previous] { glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous)); });
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // Freed names come back: the name may hold a texture made anew, of
        // another kind or size, with no frame of this bitmap in it. It is
        // refused before the read, which would leave the bitmap half written.
        GLint width = 0, height = 0;
        // Sizes are queried only if attaching raised no GL error; otherwise width and height stay
        // 0 and the check below refuses the texture.
        if (ClearGLErrorNames().empty()) {
            TGLTextureBindScope bound(GL_TEXTURE_2D, texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        }
        if (width != w || height != h || glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw EInvalidOperation("the texture of the frame is gone");
        TGLPackedPixelStoreScope packed;
        // The packed store scope makes the rows lie exactly AData.Pitch apart as the read expects.
        ReadGLPixelsTopFirst(w, h, AData.GetScanline(0), AData.Pitch);
        // Any GL error during the read makes the fill fail instead of leaving a silently wrong
        // bitmap.
        if (const std::string errors = ClearGLErrorNames(); !errors.empty())
            throw EInvalidOperation("reading the frame failed: " + errors);
    };
    ADest->DeferPixels(std::move(pixels));
    return true;
}

// Indices 1 to 31 map to their unit (5 gives GL_TEXTURE5); 0, negatives and anything above 31 give
// GL_TEXTURE0.
uint32_t TKorvaneContextOpenGLES::GetTextureByTextureIndex(int ATextureIndex)
{
    if (ATextureIndex >= 1 && ATextureIndex <= 31) return GL_TEXTURE0 + static_cast<uint32_t>(ATextureIndex);
    return GL_TEXTURE0;
}
// ---------------------------------------------------------------------------
// Shader variables

void TKorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName, std::span<const TVector3D> AData)
{
    // An unknown name sets nothing and raises nothing.
    GuardShaderVariable("DoSetShaderVariable", [&] {
        if (const TContextShaderVariable* v = FindShaderVariable(AName)) SetVariableVectors(*v, AName, AData);
    });
}

void TKorvaneContextOpenGLES::SetVariableVectors(const TContextShaderVariable& AVariable, const std::string& AName,
                                                 std::span<const TVector3D> AData)
{
    // An empty span changes nothing and skips the error check.
    if (AData.empty()) return;
    const TVector3D& first = AData.front();
    // Scalar and vector kinds take only the first element; every other kind uploads vec4s.
    switch (AVariable.Kind) {
    case TContextShaderVariableKind::Float: glUniform1f(AVariable.Index, first.X); break;
    case TContextShaderVariableKind::Float2: glUniform2f(AVariable.Index, first.X, first.Y); break;
    case TContextShaderVariableKind::Float3: glUniform3f(AVariable.Index, first.X, first.Y, first.Z); break;
    default: {
        // At most the variable's element count is sent: 5 vectors for a variable of Size 3 upload
        // 3; a negative Size becomes 0.
        const auto count = static_cast<GLsizei>(std::min<int64_t>(static_cast<int64_t>(AData.size()), AVariable.Size));
        glUniform4fv(AVariable.Index, std::max<GLsizei>(count, 0), &first.X);
        break;
    }
    }
    CheckShaderVariableErrors(AName);
}

void TKorvaneContextOpenGLES::DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix)
{
    GuardShaderVariable("DoSetShaderVariableMat4", [&] {
        if (const TContextShaderVariable* v = FindShaderVariable(AName)) SetVariableMat4(*v, AName, AMatrix);
    });
}

void TKorvaneContextOpenGLES::SetVariableMat4(const TContextShaderVariable& AVariable, const std::string& AName,
                                              const TMatrix3D& AMatrix)
{
    // One matrix is given: an array variable gets its first element only.
    glUniformMatrix4fv(AVariable.Index, std::min(AVariable.Size, 1), GL_FALSE, &AMatrix.m11);
    // Errors of the upload are checked under the variable's name.
    CheckShaderVariableErrors(AName);
}

void TKorvaneContextOpenGLES::DoSetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValue)
{
    GuardShaderVariable("DoSetShaderVariableInt", [&] {
        if (const TContextShaderVariable* v = FindShaderVariable(AName)) SetVariableInts(*v, AName, AValue);
    });
}

void TKorvaneContextOpenGLES::SetVariableInts(const TContextShaderVariable& AVariable, const std::string& AName,
                                              std::span<const int32_t> AValue)
{
    if (AValue.empty()) return;
    // Only int and int-array variables are set; other kinds return without an error check.
    if (AVariable.Kind == ShaderVariableKindInt) {
        glUniform1i(AVariable.Index, AValue.front());
    } else if (AVariable.Kind == ShaderVariableKindIntArray) {
        // Clamped so the GLsizei cast cannot overflow for huge spans.
        const auto count = static_cast<GLsizei>(std::min<size_t>(AValue.size(), INT32_MAX));
        glUniform1iv(AVariable.Index, count, AValue.data());
    } else {
        return;
    }
    CheckShaderVariableErrors(AName);
}

void TKorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture)
{
    GuardShaderVariable("DoSetShaderVariable", [&] {
        const TContextShaderVariable* v = FindShaderVariable(AName);
        // A missing variable or a null texture leaves the unit as it is.
        if (!v || !ATexture) return;
        try {
            // The variable's unit is recorded on a Korvane texture; any other texture is bound as
            // 2D.
            const int unit = v->TextureUnit;
            TKorvaneTextureKind kind = TKorvaneTextureKind::Texture2D;
            auto* korvane = dynamic_cast<TKorvaneTexture*>(ATexture);
            if (korvane) {
                korvane->TextureUnit = unit;
                kind = korvane->Kind;
            }
            const auto handle = static_cast<GLuint>(ATexture->Handle());
            GLenum target;
            // The kind picks the bind target; both 3D kinds use GL_TEXTURE_3D.
            switch (kind) {
            case TKorvaneTextureKind::Texture3D:
            case TKorvaneTextureKind::ImageTexture3D: target = GL_TEXTURE_3D; break;
            case TKorvaneTextureKind::Array2D: target = GL_TEXTURE_2D_ARRAY; break;
            case TKorvaneTextureKind::CubeMap: target = GL_TEXTURE_CUBE_MAP; break;
            default: target = GL_TEXTURE_2D; break;
            }
            // Bound through the state record, so its cached bindings stay in step with GL.
            GLState().BindTextureOnUnit(GetUnitByTextureIndex(unit), target, handle);
            // A texture without a GPU image (an empty bitmap entry) leaves the
            // unit to the program's neutral texture, not to nothing.
            if (handle == 0)
                if (auto* program = dynamic_cast<TOpenGLShaderProgram*>(GetCurrentProgram()))
                    program->BindNeutralSamplers();
            // The sampler uniform holds the unit number, not the texture name.
            glUniform1i(v->Index, unit);
            // A 3D image texture without ImageAccessable is also bound as layered read-write RGBA8
            // on image unit 0 at its current mip level.
            if (kind == TKorvaneTextureKind::ImageTexture3D && !korvane->ImageAccessable)
                glBindImageTexture(0, handle, korvane->CurrentMipMapLevel, GL_TRUE, 0, GL_READ_WRITE, GL_RGBA8);
        } catch (const Exception& e) {
            // Failures are raised again as a context exception carrying the original message.
            RaiseContextExceptionFmt(this, "Failed to initialize texture: %s", e.Message());
        }
        CheckShaderVariableErrors(AName);
    });
}

// The class object is made once on the first call and never deleted.
TClass TKorvaneContextOpenGLES::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info =
        *new TClassInfo<TKorvaneContextOpenGLES, TKorvaneContextOpenGLESClass>("Korvane.Context.GLES");
    return &info;
}


// ---------------------------------------------------------------------------
// Construction

void TKorvaneContextOpenGLES::CreateFromWindow(TWindowHandle* AParent, int AWidth, int AHeight,
                                               TMultisample AMultisample, bool ADepthStencil)
{
    // Matches CreateFromTexture, except no texture targets are enabled before the base creation.
    FPointOrigin = GL_UPPER_LEFT;
    FreeReadBackBuffer();
    TKorvaneContext::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

} // namespace korvane
