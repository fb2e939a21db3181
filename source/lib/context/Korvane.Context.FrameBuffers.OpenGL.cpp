/*
 * Implements frame buffer objects and their texture maps on OpenGL, using the EXT framebuffer
 * calls. TOpenGLFrameBufferObject owns a framebuffer name and, optionally, a colour render buffer
 * and a depth-stencil render buffer. Attachments are made while the frame buffer is bound through
 * TGLFrameBufferBindScope, and each change ends in CheckStatus. Prepare and Clear pick draw
 * buffers from render targets and record them in FDrawBuffers, so that Clear can find the
 * draw-buffer index of an attachment. Bind and Unbind keep the GLES context's FBO stack in step.
 * The unit's initialize installs these classes in FrameBufferObjectClass and FBOTextureMapClass,
 * and finalize puts the base classes back.
 */
#include "Korvane.Context.FrameBuffers.OpenGL.h"

#include <epoxy/gl.h>

#include <vector>

#include "Korvane.Context.GLES.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.Texturing.OpenGL.h"
#include "Korvane.Context.Types.h"

namespace korvane {

namespace {


// How a texture is bound and attached: the binding query, the bind target and
// the attachment target (a cube map attaches one face).
struct TTextureTargets {
    GLenum Binding;
    GLenum BindTarget;
    GLenum AttachTarget;
};

// A texture that is not a TKorvaneTexture is treated as 2D. A cube map attaches the face chosen in
// AttachedCubeMapFace, and any other kind reports its own binding and target, which serve as both
// bind and attach target.
TTextureTargets TargetsOf(const TTexture* ATexture)
{
    const auto* korvane = dynamic_cast<const TKorvaneTexture*>(ATexture);
    if (!korvane) return {GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, GL_TEXTURE_2D};
    if (korvane->Kind == TKorvaneTextureKind::CubeMap)
        return {GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP, CubeMapFaceToGL(korvane->AttachedCubeMapFace)};
    uint32_t binding = 0, target = 0;
    korvane->GetBindingAndKind(binding, target);
    return {binding, target, target};
}

bool GLAvailable() { return TKorvaneContext::IsContextAvailable(); }

// Deletes a GL object while the framework's context can be used; without it
// the name is only forgotten.
void DropName(TGLName& AName)
{
    if (GLAvailable()) AName.Reset();
    else AName.Release();
}

// Storage for the bound render buffer: multisampled for a multisample frame buffer.
void RenderBufferStorage(bool AMultisample, int ASamples, GLenum AFormat, int AWidth, int AHeight)
{
    if (AMultisample)
        glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, ASamples, AFormat, AWidth, AHeight);
    else
        glRenderbufferStorageEXT(GL_RENDERBUFFER, AFormat, AWidth, AHeight);
}

// Raises the context-method error when OpenGL reports one.
void CheckStep(TContext3D* AContext, const char* AStep)
{
    if (HasGLErrors()) RaiseContextExceptionFmt(AContext, SErrorInContextMethod, AStep);
}

} // namespace

// ---------------------------------------------------------------------------
// TOpenGLFBOTextureMap

TClass TOpenGLFBOTextureMap::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info =
        *new TClassInfo<TOpenGLFBOTextureMap, TOpenGLFBOTextureMapClass>("Korvane.Context.FrameBuffers.OpenGL");
    return &info;
}

TFBOTextureMap* TOpenGLFBOTextureMapClass::Create(TFrameBufferObject* AFBO) const
{
    return Construct<TOpenGLFBOTextureMap>(AFBO);
}

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget)
{
    // Depth and stencil have a negative colour index, so only colour attachments are detached in
    // GL, by attaching name 0. The map entry is forgotten in every case.
    const int colour = RenderTargetColorIndex(ATarget);
    TTexture* texture = GetTextureByTarget(ATarget);
    if (colour >= 0 && texture && GLAvailable())
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(colour),
                                  TargetsOf(texture).AttachTarget, 0, 0);
    ForgetTexture(ATarget);
}

// ---------------------------------------------------------------------------
// TOpenGLFrameBufferObject

TClass TOpenGLFrameBufferObject::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info = *new TClassInfo<TOpenGLFrameBufferObject, TOpenGLFrameBufferObjectClass>(
        "Korvane.Context.FrameBuffers.OpenGL");
    return &info;
}

TFrameBufferObject* TOpenGLFrameBufferObjectClass::Create(TContext3D* AContext, bool AIsMultisampleBuffer,
                                                          TMultisample AMultisample, TContext3D*) const
{
    return Construct<TOpenGLFrameBufferObject>(AContext, AIsMultisampleBuffer, AMultisample);
}

uint32_t TOpenGLFrameBufferObjectClass::RenderTargetToValue(TRenderTarget ATarget) const
{
    // Colour targets map to GL_COLOR_ATTACHMENT0 plus their colour index, so index 2 gives
    // GL_COLOR_ATTACHMENT2. Values at or past RenderTargetCount give 0, which AttachTexture raises
    // on.
    if (ATarget == TRenderTarget::Depth) return GL_DEPTH_ATTACHMENT;
    if (ATarget == TRenderTarget::Stencil) return GL_STENCIL_ATTACHMENT;
    if (static_cast<int>(ATarget) >= RenderTargetCount) return 0;
    return GL_COLOR_ATTACHMENT0 + static_cast<uint32_t>(RenderTargetColorIndex(ATarget));
}

bool TOpenGLFrameBufferObject::CheckStatus()
{
    // Answers true when complete. An incomplete-attachment or missing-attachment status while no
    // textures are mapped answers false quietly, and Prepare and Clear then skip their work. Every
    // other status raises, including unsupported formats.
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    const bool hasTextures = FTextureMap && FTextureMap->Count() > 0;
    const char* reason = "unexpected error";
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        if (!hasTextures) return false;
        reason = "Not all framebuffer attachment points are framebuffer attachment complete. This means that at "
                 "least one attachment point with a renderbuffer or texture attached has its attached object no "
                 "longer in existence or has an attached image with a width or height of zero, or the color "
                 "attachment point has a non-color-renderable image attached, or the depth attachment point has a "
                 "non-depth-renderable image attached, or the stencil attachment point has a non-stencil-renderable "
                 "image attached.";
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        if (!hasTextures) return false;
        reason = "Not all attached images have the same width and height.";
        break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
        reason = "The combination of internal formats of the attached images violates an "
                 "implementation-dependent set of restrictions.";
        break;
    default: break;
    }
    throw Exception(Format("error #%d: failed to use framebuffer-object #%d\r\n%s", status, FHandle, reason));
}

void TOpenGLFrameBufferObject::CreateHandle()
{
    // Creating twice keeps the first name. FHandle mirrors that name until DestroyHandle zeroes
    // it.
    if (IsCreated()) return;
    FFrameBuffer = TGLName::Create(TGLObjectKind::FrameBuffer,
                                   FIsMultisampleBuffer ? "TOpenGLFrameBufferObject.MultisampleFrame"
                                                        : "TOpenGLFrameBufferObject.Frame");
    FHandle = FFrameBuffer.Get();
}

void TOpenGLFrameBufferObject::DestroyHandle()
{
    if (!IsCreated()) return;
    DropName(FFrameBuffer);
    FHandle = 0;
}

void TOpenGLFrameBufferObject::Reset()
{
    // With no textures mapped there is nothing to detach, and the frame buffer is not bound at
    // all.
    if (!IsCreated() || !FTextureMap || FTextureMap->Count() == 0) return;
    TGLFrameBufferBindScope bound(this, FContext);
    FTextureMap->RemoveAll();
    // Depth and stencil are detached here by hand while the frame buffer is bound, before the map
    // is emptied.
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    FTextureMap->Clear();
}

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget)
{
    const int colour = RenderTargetColorIndex(ATarget);
    // Colour index 0 and the negative indices of depth and stencil are never checked. Index n
    // needs at least n+1 attachments, so index 3 needs a limit of 4.
    if (colour <= 0) return;
    // A limit of the one GL context: asked once.
    static const GLint maxAttachments = GLInteger(GL_MAX_COLOR_ATTACHMENTS);
    if (maxAttachments < colour + 1)
        throw Exception("failed to attach texture to FBO - not enough attachments available");
}

void TOpenGLFrameBufferObject::AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget)
{
    if (!ATexture) return;
    CheckMaxAttachments(ATarget);
    // A texture without a GL name is initialized first, through the context's class when a context
    // is given.
    if (ATexture->Handle() == 0) {
        if (AContext) AContext->ContextClass().DoInitializeTexture(ATexture);
        else ATexture->Initialize();
    }
    // Attaching the same texture to the same target again does nothing.
    if (FTextureMap->TextureExists(ATarget, ATexture)) return;
    // The first context seen is kept, and later bind scopes use it.
    if (!FContext) FContext = AContext;
    const GLenum attachment = RenderTargetToValue(ATarget);
    if (attachment == 0) throw Exception("TFrameBufferObject.AttachTexture() - unsupported target");
    const TTextureTargets targets = TargetsOf(ATexture);
    TGLTextureBindScope textureBinding(targets.BindTarget, static_cast<GLuint>(ATexture->Handle()));
    TGLFrameBufferBindScope bound(this, FContext);
    // The attach happens while both the texture and the frame buffer are bound through their
    // scopes.
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER, attachment, targets.AttachTarget, static_cast<GLuint>(ATexture->Handle()),
                              0);
    FTextureMap->AddTexture(ATexture, ATarget);
    // FSize follows the texture attached last.
    FSize = TSize(ATexture->Width(), ATexture->Height());
    // The result is ignored, but any status other than complete or the quiet cases raises here.
    CheckStatus();
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(int AWidth, int AHeight)
{
    // A colour buffer made before goes; it is replaced.
    DestroyRenderBuffer();
    TGLFrameBufferBindScope bound(this, FContext);
    FColorRenderBuffer = TGLName::Create(TGLObjectKind::RenderBuffer, "TOpenGLFrameBufferObject.Color");
    FColorBuffer = FColorRenderBuffer.Get();
    FOwnsColorBuffer = true;
    glBindRenderbufferEXT(GL_RENDERBUFFER, FColorBuffer);
    glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, FSamples, GL_RGBA, AWidth, AHeight);
    // The colour render buffer always goes to colour attachment 0.
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColorBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    FSize = TSize(AWidth, AHeight);
    CheckStatus();
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer()
{
    // Only a buffer this object created is freed. The owned flag is cleared either way.
    if (FOwnsColorBuffer) {
        DropName(FColorRenderBuffer);
        FColorBuffer = 0;
    }
    FOwnsColorBuffer = false;
}

void TOpenGLFrameBufferObject::CreateDepthBuffer(int AWidth, int AHeight)
{
    // A depth buffer made before goes; it is replaced.
    DestroyDepthBuffer();
    TGLFrameBufferBindScope bound(this, FContext);
    FDepthRenderBuffer = TGLName::Create(TGLObjectKind::RenderBuffer, "TOpenGLFrameBufferObject.Depth");
    FDepthBuffer = FDepthRenderBuffer.Get();
    FOwnsDepthBuffer = true;
    glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuffer);
    // One GL_DEPTH24_STENCIL8 buffer serves both the depth and the stencil attachment.
    RenderBufferStorage(FIsMultisampleBuffer, FSamples, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuffer);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    FSize = TSize(AWidth, AHeight);
    CheckStatus();
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer()
{
    if (FOwnsDepthBuffer) {
        DropName(FDepthRenderBuffer);
        FDepthBuffer = 0;
    }
    FOwnsDepthBuffer = false;
}

// ABufId is borrowed: it is neither recorded in FDepthBuffer nor marked as owned, so
// DestroyDepthBuffer leaves it alone. ASize.X and ASize.Y are its width and height.
void TOpenGLFrameBufferObject::AttachDepthBuffer(uint32_t ABufId, TPoint ASize)
{
    TGLFrameBufferBindScope bound(this, FContext);
    glBindRenderbufferEXT(GL_RENDERBUFFER, ABufId);
    // New storage would throw away the depth the other frame buffer rendered:
    // a buffer of the right size and format is shared as it is.
    GLint width = 0, height = 0, format = 0;
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH_EXT, &width);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT_EXT, &height);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT_EXT, &format);
    // Storage is reallocated only when the size or format differs.
    if (width != ASize.X || height != ASize.Y || format != GL_DEPTH24_STENCIL8)
        glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    CheckStatus();
}

void TOpenGLFrameBufferObject::Bind(TContext3D* AContext)
{
    if (!IsCreated()) return;
    // Does nothing before CreateHandle. Only a GLES context pushes the frame buffer on its stack.
    glBindFramebufferEXT(GL_FRAMEBUFFER, FHandle);
    if (auto* context = dynamic_cast<TKorvaneContextOpenGLES*>(AContext)) context->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(TContext3D* AContext)
{
    if (auto* context = dynamic_cast<TKorvaneContextOpenGLES*>(AContext)) {
        // Popping and rebinding the new top returns to the frame buffer bound outside this one, or
        // to 0 when the stack is empty. Other contexts always go back to 0.
        context->PopFBO();
        const TFrameBufferObject* top = context->GetCurrentlyBoundBuffer();
        glBindFramebufferEXT(GL_FRAMEBUFFER, top ? top->Handle() : 0);
        return;
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
}

void TOpenGLFrameBufferObject::Resize(int AWidth, int AHeight)
{
    FSize = TSize(AWidth, AHeight);
    TGLFrameBufferBindScope bound(this, FContext);
    // Existing render buffers get new storage at the new size. A missing one is created, and that
    // call binds, attaches and checks by itself.
    if (FColorBuffer != 0) {
        glBindRenderbufferEXT(GL_RENDERBUFFER, FColorBuffer);
        RenderBufferStorage(FIsMultisampleBuffer, FSamples, GL_RGBA, AWidth, AHeight);
    } else {
        CreateRenderBuffer(AWidth, AHeight);
    }
    if (FDepthBuffer != 0) {
        glBindRenderbufferEXT(GL_RENDERBUFFER, FDepthBuffer);
        RenderBufferStorage(FIsMultisampleBuffer, FSamples, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    } else {
        CreateDepthBuffer(AWidth, AHeight);
    }
    glBindRenderbufferEXT(GL_RENDERBUFFER, 0);
    FSize = TSize(AWidth, AHeight);
    CheckStatus();
}

// Only colour attachment 0 is drawn at first; the other 15 slots are GL_NONE.
std::array<uint32_t, 16> TOpenGLFrameBufferObject::InitialDrawBuffers()
{
    std::array<uint32_t, 16> buffers;
    buffers.fill(GL_NONE);
    buffers[0] = GL_COLOR_ATTACHMENT0;
    return buffers;
}

void TOpenGLFrameBufferObject::SetDrawBuffers(const uint32_t* AAttachments, size_t ACount)
{
    // Keeps at most 16 attachments, and clears the remaining slots to GL_NONE.
    FDrawBuffers.fill(GL_NONE);
    for (size_t i = 0; i < ACount && i < FDrawBuffers.size(); ++i) FDrawBuffers[i] = AAttachments[i];
}

void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets)
{
    // Depth and stencil are skipped because their colour index is negative. Targets colour 0 and
    // colour 2 give {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT2}, which become both the GL draw
    // buffers and the record.
    if (!CheckStatus()) return;
    std::vector<GLenum> buffers;
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (ATargets.Contains(target) && RenderTargetColorIndex(target) >= 0)
            buffers.push_back(RenderTargetToValue(target));
    }
    // With no colour target, the GL draw buffers and FDrawBuffers both stay as they were.
    if (buffers.empty()) return;
    glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    SetDrawBuffers(buffers.data(), buffers.size());
    CheckStep(FContext, "TFrameBufferObject.Prepare()");
}

void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth,
                                     uint32_t AStencil, bool AForceDraw)
{
    if (!CheckStatus()) return;
    const GLfloat colour[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    // The draw buffer that holds an attachment; -1 when none does.
    auto drawBufferOf = [this](GLenum AAttachment) {
        for (size_t i = 0; i < FDrawBuffers.size(); ++i)
            if (FDrawBuffers[i] == AAttachment) return static_cast<int>(i);
        return -1;
    };
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (!ATargets.Contains(target)) continue;
        if (target == TRenderTarget::Depth) {
            // Depth and stencil are cleared through draw buffer 0.
            glClearBufferfv(GL_DEPTH, 0, &ADepth);
            CheckStep(FContext, "TFrameBufferObject.Clear() - clearing depth");
        } else if (target == TRenderTarget::Stencil) {
            const GLint stencil = static_cast<GLint>(AStencil);
            glClearBufferiv(GL_STENCIL, 0, &stencil);
            CheckStep(FContext, "TFrameBufferObject.Clear() - clearing stencil");
        } else {
            const GLenum attachment = RenderTargetToValue(target);
            // Forcing makes this attachment the only draw buffer, so it is cleared through index
            // 0. After the loop, only the last forced attachment is still drawn.
            if (AForceDraw) {
                glDrawBuffers(1, &attachment);
                SetDrawBuffers(&attachment, 1);
            }
            // Without forcing, the attachment is looked up in the record. With draw buffers {ATT0,
            // ATT2}, colour 2 is cleared through index 1, and a target that is not a draw buffer
            // gets -1 and is not cleared.
            const int drawBuffer = AForceDraw ? 0 : drawBufferOf(attachment);
            if (drawBuffer >= 0) glClearBufferfv(GL_COLOR, drawBuffer, colour);
            CheckStep(FContext, "TFrameBufferObject.Clear() - activating render target");
        }
    }
}

namespace units {
void FrameBuffersOpenGLInitialize()
{
    FrameBufferObjectClass = &static_cast<const TOpenGLFrameBufferObjectClass&>(
        *TOpenGLFrameBufferObject::StaticClass());
    FBOTextureMapClass = &static_cast<const TOpenGLFBOTextureMapClass&>(*TOpenGLFBOTextureMap::StaticClass());
}
void FrameBuffersOpenGLFinalize()
{
    // Finalize installs the base classes again, so class references stay usable after this unit is
    // gone.
    FrameBufferObjectClass = &TFrameBufferObject::ClassInfo();
    FBOTextureMapClass = &TFBOTextureMap::ClassInfo();
}
} // namespace units

} // namespace korvane
