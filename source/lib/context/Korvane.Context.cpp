/*
 * Implements the OpenGL context on top of TContext3D, together with the class-side object that
 * answers its hardware questions. TKorvaneContextClass throws EAbstractError for each platform
 * query until a platform class overrides it, and TKorvaneContext forwards its static queries to
 * that class through PlatformClass. Scenes are opened with BeginSceneRendering and closed with
 * EndSceneRendering in matching pairs: each pair holds the canvas lock and one level of the
 * file-wide nesting count, and a begin that opens a scene makes its context the current one.
 * Between them, drawing goes through DoDrawPrimitives, which applies the current render pass and
 * the intermediate pass materials while drawing into the frame buffer on top of the FBO stack. The
 * extensions object, the index-buffer answer and the scene globals are shared by all contexts, and
 * ContextFinalize frees the shared caches.
 */
#include "Korvane.Context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include "Korvane.Context.Buffers.h"
#include "Korvane.Context.Extension.h"
#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.Rendering.h"
#include "Korvane.GL.Internal.h"
#include "Platform.Bitmaps.h"
#include "Platform.Finally.h"
#include "Platform.IOUtils.h"
#include "Platform.Log.h"

namespace korvane {

// Defaults copied into each context's near and far planes by InitContext; ContextInitialize puts
// them back at unit start-up.
float DefaultNearPlane = 0.1f;
float DefaultFarPlane = 10000.0f;
bool RaiseShaderCompileErrors = true;
TContextErrorHandler ContextErrorHandler = nullptr;
// When true, errors raised while drawing are logged by DoDrawPrimitives instead of being rethrown.
bool DesignTimeMode = false;
// Upper bound read by EffectiveDrawBuffers, which clamps it to the size of the blend table; at 0
// no blend slot can be addressed.
int ContextMaxDrawBuffers = 0;
// Draw statistics kept as atomics; ResetDrawCallDiagnostics sets all four back to zero.
std::atomic<int64_t> ContextDrawCalls{0};
std::atomic<int64_t> ContextDrawInstances{0};
std::atomic<int64_t> ContextDrawVertices{0};
std::atomic<int64_t> ContextDrawIndices{0};
// While this is false, GetBlendings writes GetDefaultBlending into slot 0 before it returns the
// table.
bool DefaultBlendingAsked = false;
TBlendSetting DefaultBlendingValue = TBlendSetting::Create(false);

namespace {
// The extensions object lives from the first question to the unit's shut-down.
TOwned<TExtensions> GExtensions;
// Depth of BeginSceneRendering over all contexts, and the context it began with.
int GSceneNesting = 0;
// Cleared when the nesting count returns to zero or when this context is destroyed.
TKorvaneContext* GCurrentContext = nullptr;
// Cache of the 32-bit index question: 0 not asked, 1 listed, 2 not listed.
uint8_t GIndexBufferAnswer = 0;

} // namespace

namespace units {
// Runs at unit start-up and replaces any earlier changes to these tunable globals with their
// defaults.
void ContextInitialize()
{
    DefaultNearPlane = 0.1f;
    DefaultFarPlane = 10000.0f;
    RaiseShaderCompileErrors = true;
}
// Frees the shared program cache and the extensions object; after this, the next call to
// Extensions with a context available builds a new object.
void ContextFinalize()
{
    TKorvaneContext::FreeProgramCache();
    GExtensions.reset();
}
} // namespace units

// ---------------------------------------------------------------------------
// TKorvaneContextClass: abstract until a platform class answers

void TKorvaneContextClass::AbstractCall(const char* AName) const
{
    // Every abstract platform query ends here; the message names the runtime class and the method,
    // e.g. "Abstract Error: <class>.Valid".
    throw EAbstractError(Format("Abstract Error: %s.%s", ClassName(), AName));
}

// The platform queries below have no base behaviour: each one throws EAbstractError through
// AbstractCall unless a platform class overrides it.
bool TKorvaneContextClass::Valid() const { AbstractCall("Valid"); }
void TKorvaneContextClass::CreateSharedContext() const { AbstractCall("CreateSharedContext"); }
void TKorvaneContextClass::DestroySharedContext() const { AbstractCall("DestroySharedContext"); }
int TKorvaneContextClass::PlatformDirectStateAccess() const { AbstractCall("PlatformDirectStateAccess"); }
void TKorvaneContextClass::PlatformSetTextureFiltering(TTexture*, TTextureStyles, uint32_t, uint32_t) const
{
    AbstractCall("PlatformSetTextureFiltering");
}
void TKorvaneContextClass::PlatformSetPixelState(int, int, int, int, int) const { AbstractCall("PlatformSetPixelState"); }
void TKorvaneContextClass::PlatformUnsetPixelState() const { AbstractCall("PlatformUnsetPixelState"); }
bool TKorvaneContextClass::PlatformIsContextAvailable() const { AbstractCall("PlatformIsContextAvailable"); }
std::string TKorvaneContextClass::PlatformGetVendorName() const { AbstractCall("PlatformGetVendorName"); }
std::string TKorvaneContextClass::PlatformGetRendererName() const { AbstractCall("PlatformGetRendererName"); }
std::string TKorvaneContextClass::PlatformGetVersion() const { AbstractCall("PlatformGetVersion"); }
std::string TKorvaneContextClass::PlatformGetExtensionString() const { AbstractCall("PlatformGetExtensionString"); }
bool TKorvaneContextClass::PlatformHasAnyErrors() const { AbstractCall("PlatformHasAnyErrors"); }
bool TKorvaneContextClass::PlatformHasAnyErrors(intptr_t&) const { AbstractCall("PlatformHasAnyErrors"); }
TContextShaderArch TKorvaneContextClass::PlatformGetShaderArch() const { AbstractCall("PlatformGetShaderArch"); }
int TKorvaneContextClass::PlatformMaxTextureSize() const { AbstractCall("PlatformMaxTextureSize"); }
int TKorvaneContextClass::PlatformMaxTexture3DSize() const { AbstractCall("PlatformMaxTexture3DSize"); }
int TKorvaneContextClass::PlatformTextureUnitCount() const { AbstractCall("PlatformTextureUnitCount"); }
int TKorvaneContextClass::PlatformMaxTextureImageUnits() const { AbstractCall("PlatformMaxTextureImageUnits"); }
int TKorvaneContextClass::PlatformMaxVertexShaderUniformBlocks() const
{
    AbstractCall("PlatformMaxVertexShaderUniformBlocks");
}
int TKorvaneContextClass::PlatformMaxFragmentShaderUniformBlocks() const
{
    AbstractCall("PlatformMaxFragmentShaderUniformBlocks");
}
int TKorvaneContextClass::PlatformMaxUniformBlockSize() const { AbstractCall("PlatformMaxUniformBlockSize"); }
int TKorvaneContextClass::PlatformMaxDrawBuffers() const { AbstractCall("PlatformMaxDrawBuffers"); }
int TKorvaneContextClass::PlatformMaxLightCount() const { AbstractCall("PlatformMaxLightCount"); }
TContextStyles TKorvaneContextClass::PlatformStyle() const { AbstractCall("PlatformStyle"); }
bool TKorvaneContextClass::PlatformTextureCompressionAllowed() const
{
    AbstractCall("PlatformTextureCompressionAllowed");
}

// Returns null for a null bitmap; otherwise it creates a context texture and copies the bitmap
// into it inside InitializeObject.
TTexture* TKorvaneContextClass::DoBitmapToTexture(TBitmap* ABitmap) const
{
    if (!ABitmap) return nullptr;
    return InitializeObject(TKorvaneTexture::Create(), [&](TKorvaneTexture* texture) { texture->Assign(ABitmap); });
}

// Builds a shader through the installed shader program class; without an available context it
// returns handle 0 and compiles nothing.
uintptr_t TKorvaneContextClass::BuildShader(int AType, const std::vector<uint8_t>& ACode) const
{
    if (!Valid()) throw Exception("TKorvaneContext.CreateFromTexture failed - invalid context");
    if (!TKorvaneContext::IsContextAvailable()) return 0;
    const bool designing = TKorvaneContext::IsInDesignTime();
    const uintptr_t handle = InstalledShaderProgramClass().BuildShader(AType, ACode, designing);
    // Any GL error pending after the build is turned into a shader compile exception that carries
    // the source bytes as text, together with the design-time flag.
    if (TKorvaneContext::HasAnyErrors())
        RaiseShaderCompileException(nullptr, designing, SCannotCreateShader, ClassName(), "",
                                    std::string(ACode.begin(), ACode.end()));
    return handle;
}

// These class-side queries forward to the static TKorvaneContext ones, which in turn ask the
// platform class.
TContextStyles TKorvaneContextClass::Style() const { return TKorvaneContext::Style(); }
int TKorvaneContextClass::MaxLightCount() const { return TKorvaneContext::MaxLightCount(); }
int TKorvaneContextClass::MaxTextureSize() const { return TKorvaneContext::MaxTextureSize(); }
int TKorvaneContextClass::TextureUnitCount() const { return TKorvaneContext::TextureUnitCount(); }
TPixelFormat TKorvaneContextClass::PixelFormat() const { return TKorvaneContext::PixelFormat(); }

// ---------------------------------------------------------------------------
// TKorvaneContext

TClass TKorvaneContext::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info = *new TClassInfo<TKorvaneContext, TKorvaneContextClass>("Korvane.Context");
    return &info;
}

// The base class sets up the texture target first, so an invalid platform class throws only after
// that set-up; the pass list is created before CreateBuffer.
void TKorvaneContext::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
    TContext3D::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    FSmoothTargets = {};
    if (!KorvaneClassType().Valid()) throw Exception("TKorvaneContext.CreateFromTexture failed - invalid context");
    FPasses = MakeOwned<TRenderPasses>(this);
    CreateBuffer();
}

// Each new context starts with the global default planes and no shader lights.
void TKorvaneContext::InitContext()
{
    TContext3D::InitContext();
    FNearPlane = DefaultNearPlane;
    FFarPlane = DefaultFarPlane;
    FShaderLights.clear();
}

// The owned objects are all freed by BeforeDestruction already.
TKorvaneContext::~TKorvaneContext() = default;

// Frees the owned helpers so that nothing refers to a freed object: the stacks and the current
// pass go before the pass list, and the global current-context pointer is cleared if it points
// here, so CurrentContext never returns a destroyed context.
void TKorvaneContext::BeforeDestruction()
{
    FFBOStack.clear();
    FRenderPassStack.clear();
    FCurrentPass = nullptr;
    FIntermediatePasses.clear();
    FPasses.reset();
    FreeInstanceBuffer();
    FShaderLights.clear();
    if (GCurrentContext == this) GCurrentContext = nullptr;
    // The frame buffers go last, through DoFreeBuffer.
    TContext3D::BeforeDestruction();
}

// Only the default, multisample and translucent buffers are taken off the stack; any other frame
// buffer a caller pushed stays on it.
void TKorvaneContext::DoFreeBuffer()
{
    // The stack must not keep frame buffers that are about to go.
    std::erase_if(FFBOStack, [this](TFrameBufferObject* f) {
        return f == FDefaultMSFrameBuf.get() || f == FDefaultFrameBuf.get() || f == FTranslucentBuf.get();
    });
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

void TKorvaneContext::DoResize()
{
    // A texture context keeps rendering into its own texture: the texture
    // takes the new size and goes back on colour 0, the depth buffer is made
    // again at that size, and a translucent buffer that shared the old depth
    // shares the new one. (Resizing the frame buffer itself would put a colour
    // render buffer in the texture's place.)
    if (!KorvaneClassType().Valid() || !IsContextAvailable()) return;
    TTexture* texture = Texture();
    // A context without its own texture or default frame buffer, or with a zero or negative size,
    // is left as it is.
    if (!texture || !FDefaultFrameBuf || Width() <= 0 || Height() <= 0) return;
    // Only a size change re-attaches the texture; e.g. going from 800x600 to 1024x768 detaches the
    // texture, resizes it to 1024x768 and attaches it again.
    if (texture->Width() != Width() || texture->Height() != Height()) {
        FDefaultFrameBuf->DetachTexture(texture);
        texture->SetSize(Width(), Height());
        FDefaultFrameBuf->AttachTexture(this, texture, TRenderTarget::Color_0);
    }
    // The depth buffer is rebuilt whenever the frame buffer owns one or the context asked for
    // depth/stencil, even if the texture size did not change.
    if (FDefaultFrameBuf->OwnsDepthBuffer() || DepthStencil())
        FDefaultFrameBuf->CreateDepthBuffer(Width(), Height());
    // Only a translucent buffer linked through LinkDepthBufferToTranslucentBuffer receives the new
    // depth buffer.
    if (FTranslucentBuf && FTranslucentDepthLinked)
        FTranslucentBuf->AttachDepthBuffer(FDefaultFrameBuf->DepthBuffer(), TPoint(Width(), Height()));
}

// Set by BeginSceneRendering; null when no scene is open.
TKorvaneContext* TKorvaneContext::CurrentContext() { return GCurrentContext; }

// ---------------------------------------------------------------------------
// Scenes

bool TKorvaneContext::DoBeginScene()
{
    if (!KorvaneClassType().Valid()) return false;
    // The old viewport is stored so DoEndScene can restore it, and then the viewport takes the
    // size of the current render target.
    StorePreviousContextSize();
    const TPoint size = CurrentTargetSize();
    SetContextSize(0, 0, size.X, size.Y);
    intptr_t code = 0;
    // A GL error left over from earlier work is raised here with its code, before the base scene
    // begins.
    if (HasAnyErrors(code)) RaiseContextExceptionFmt(this, "cannot begin rendering scene for %s: %d", ClassName(), code);
    if (!CanBeginScene()) return false;
    const bool result = TContext3D::DoBeginScene();
    // With no frame buffer pushed, the default one is bound; the flag is set only if the stack is
    // non-empty afterwards, so DoEndScene undoes exactly the bind made here.
    if (FFBOStack.empty()) {
        BindDefaultBuffer();
        if (!FFBOStack.empty()) FDefaultBufferFallbackBind = true;
    }
    return result;
}

void TKorvaneContext::DoEndScene()
{
    if (!KorvaneClassType().Valid()) return;
    // Restores the viewport that DoBeginScene saved.
    SetContextSize(FOldViewport);
    intptr_t code = 0;
    if (HasAnyErrors(code)) RaiseContextExceptionFmt(this, "cannot end rendering scene for %s: %d", ClassName(), code);
    // Only the fallback bind from DoBeginScene is undone; frame buffers that callers bound are
    // left to them.
    if (FDefaultBufferFallbackBind) {
        if (!FFBOStack.empty()) UnbindDefaultBuffer();
        FDefaultBufferFallbackBind = false;
    }
    TContext3D::DoEndScene();
}

// Each call takes the canvas lock and one global nesting level. A call that returns true keeps
// both until its matching EndSceneRendering, and a call that returns false or throws gives both
// back.
bool TKorvaneContext::BeginSceneRendering()
{
    TCanvas::Lock();
    ++GSceneNesting;
    bool pushed = false;
    // A begin that fails, or finds nothing to begin, gives back what it took.
    TScopeGuard undo([this, &pushed] {
        if (pushed) PopContextStates();
        if (--GSceneNesting == 0) GCurrentContext = nullptr;
        TCanvas::Unlock();
    });
    // A scene already open on this context only counts one more begin; no states are pushed and
    // DoBeginScene does not run again.
    if (BeginSceneCount() > 0) {
        IncBeginSceneCount();
        undo.Dismiss();
        return true;
    }
    // A negative count refuses the begin; the lock and the nesting level are released by hand, and
    // the current-context pointer is left untouched.
    if (BeginSceneCount() < 0) {
        undo.Dismiss();
        --GSceneNesting;
        TCanvas::Unlock();
        return false;
    }
    // When SceneCount is above 1, this context's states are saved, and FScenePushedStates tells
    // EndSceneRendering to restore them.
    if (SceneCount() > 1) {
        PushContextStates();
        pushed = true;
    }
    // Set before DoBeginScene so that code running inside it sees this context; if the begin
    // fails, the guard clears it again once nesting is back at zero.
    GCurrentContext = this;
    if (!DoBeginScene()) return false;
    FScenePushedStates = pushed;
    IncBeginSceneCount();
    undo.Dismiss();
    return true;
}

// Each call gives back one nesting level and the canvas lock that its BeginSceneRendering took,
// whatever happens below.
void TKorvaneContext::EndSceneRendering()
{
    TScopeGuard release([] {
        // The check keeps an unpaired end from pushing the counter below zero.
        if (GSceneNesting > 0 && --GSceneNesting == 0) GCurrentContext = nullptr;
        TCanvas::Unlock();
    });
    // Only the last of several nested ends runs DoEndScene; the earlier ones just lower the count.
    if (BeginSceneCount() == 1) {
        // The count drops and the pushed states come back also when the end fails.
        TScopeGuard close([this] {
            DecBeginSceneCount();
            if (FScenePushedStates) {
                FScenePushedStates = false;
                PopContextStates();
            }
        });
        DoEndScene();
        return;
    }
    if (BeginSceneCount() > 0) DecBeginSceneCount();
}

// ---------------------------------------------------------------------------
// Frame buffers

void TKorvaneContext::PushFBO(TFrameBufferObject* AFBO) { FFBOStack.push_back(AFBO); }

// Returns null on an empty stack instead of throwing.
TFrameBufferObject* TKorvaneContext::PopFBO()
{
    if (FFBOStack.empty()) return nullptr;
    TFrameBufferObject* top = FFBOStack.back();
    FFBOStack.pop_back();
    return top;
}

// The top of the stack is the buffer bound last; null means rendering goes to the context's own
// target.
TFrameBufferObject* TKorvaneContext::GetCurrentlyBoundBuffer() const
{
    return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

// The multisample buffer is preferred when it exists, so drawing goes into it and not into the
// plain default buffer.
void TKorvaneContext::BindDefaultBuffer()
{
    if (FDefaultMSFrameBuf) FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf) FDefaultFrameBuf->Bind(this);
}

// Picks the same buffer as BindDefaultBuffer, so a bind and its unbind act on one object as long
// as neither buffer changed in between.
void TKorvaneContext::UnbindDefaultBuffer()
{
    if (FDefaultMSFrameBuf) FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf) FDefaultFrameBuf->Unbind(this);
}

// Colour 0 of the top frame buffer, or the context's own texture when nothing is bound.
TTexture* TKorvaneContext::GetCurrentTexture() const
{
    if (const TFrameBufferObject* top = GetCurrentlyBoundBuffer())
        return top->GetTextureByRenderTarget(TRenderTarget::Color_0);
    return Texture();
}

TTexture* TKorvaneContext::GetDefaultTexture() const
{
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

// A texture that has no GL handle yet is initialized first, so the frame buffer has a real object
// to attach.
void TKorvaneContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget)
{
    if (!ATexture || !FDefaultFrameBuf) return;
    if (ATexture->Handle() == 0) ATexture->Initialize();
    FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

void TKorvaneContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget)
{
    if (!ATexture || !FTranslucentBuf) return;
    if (ATexture->Handle() == 0) ATexture->Initialize();
    FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

// Shares the multisample depth buffer when there is one, otherwise the default one; the flag makes
// DoResize re-link it after the depth buffer is rebuilt.
void TKorvaneContext::LinkDepthBufferToTranslucentBuffer()
{
    TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    if (!FTranslucentBuf || !source) return;
    FTranslucentBuf->AttachDepthBuffer(source->DepthBuffer(), CurrentTargetSize());
    FTranslucentDepthLinked = true;
}

// Uses the bound texture's size; otherwise the logical size times Scale, rounded, e.g. 801x600 at
// scale 1.5 gives 1202x900.
TPoint TKorvaneContext::CurrentTargetSize() const
{
    if (const TTexture* texture = GetCurrentTexture()) return TPoint(texture->Width(), texture->Height());
    return TPoint(static_cast<int32_t>(std::lround(double(Width()) * Scale())),
                  static_cast<int32_t>(std::lround(double(Height()) * Scale())));
}

// ---------------------------------------------------------------------------
// Render passes

void TKorvaneContext::BeginRenderPass(TRenderPass* APass)
{
    // Passes nest: the newest one is current until EndRenderPass, which returns to the pass below
    // it.
    FRenderPassStack.push_back(APass);
    FCurrentPass = APass;
}

void TKorvaneContext::EndRenderPass()
{
    // An end on an empty stack is ignored and leaves no current pass.
    if (!FRenderPassStack.empty()) FRenderPassStack.pop_back();
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

// A duplicate add is ignored, so each intermediate pass draws at most once per DoDrawPrimitives
// call.
void TKorvaneContext::AddIntermediatePass(TRenderPass* APass)
{
    if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), APass) == FIntermediatePasses.end())
        FIntermediatePasses.push_back(APass);
}

void TKorvaneContext::RemoveIntermediatePass(TRenderPass* APass)
{
    // Removes every occurrence; removing a pass that is not in the list does nothing.
    std::erase(FIntermediatePasses, APass);
}

void TKorvaneContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext)
{
    // A pass without a begin handler is skipped; a pass without a control interface raises a cast
    // error.
    if (!APass || !APass->OnBeginRendering || !ARenderContext) return;
    IRenderPassControl* controller = APass->Control();
    if (!controller) throw EInvalidCast();
    // The render context supplies two procedures, and the pass's controller chooses between the
    // list-rendering one and the default one.
    const TRenderListProc& proc = controller->PassRenderProc() == TRenderPassRenderingProc::ListRendering
                                      ? ARenderContext->ListRenderingProc
                                      : ARenderContext->DefaultRenderingProc;
    // Debuggers show the pass's GL work under its id (or its class).
    const TGLDebugGroup group(APass->Id.empty() ? APass->ClassName() : APass->Id);
    // If BeginScene fails nothing runs; once it has succeeded, EndScene runs even when a handler
    // throws.
    if (!APass->BeginScene()) return;
    TScopeGuard end([APass] { APass->EndScene(); });
    int iterations = APass->GetIterations();
    // An iteration count of 0 still renders once, while a negative count renders nothing.
    if (iterations == 0) iterations = 1;
    for (int i = 0; i < iterations; ++i) {
        APass->OnBeginRendering(this, i, APass);
        // RenderListToFBO passes draw the scene list; every other method draws the controller's
        // output texture over the full context size.
        if (controller->PassMethod() == TRenderPassMethod::RenderListToFBO) {
            if (proc) proc(ARenderContext);
        } else {
            controller->RenderToContext(this, controller->GetOutputTexture(), TRect(0, 0, Width(), Height()),
                                        TPoint(0, 0));
        }
        if (APass->OnEndRendering) APass->OnEndRendering(this, i, APass);
    }
}

bool TKorvaneContext::ExecuteRenderPasses(TRenderPassType AType, PRenderContext ARenderContext)
{
    // False means nothing could run (no render context, or no pass list or an empty one); true is
    // returned even when the chosen type has no passes.
    if (!ARenderContext || !FPasses || FPasses->Count() == 0) return false;
    std::vector<TRenderPass*> passes;
    if (AType == TRenderPassType::Pre) passes = FPasses->GetPreProcessingPasses();
    else if (AType == TRenderPassType::Post) passes = FPasses->GetPostProcessingPasses();
    for (TRenderPass* pass : passes) ExecuteRenderPass(pass, ARenderContext);
    return true;
}

bool TKorvaneContext::PreProcessing(PRenderContext ARenderContext)
{
    return ExecuteRenderPasses(TRenderPassType::Pre, ARenderContext);
}

bool TKorvaneContext::PostProcessing(PRenderContext ARenderContext)
{
    return ExecuteRenderPasses(TRenderPassType::Post, ARenderContext);
}

// ---------------------------------------------------------------------------
// Drawing

void TKorvaneContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                       const TVertexDeclaration& VertexDeclaration, int VertexSize,
                                       int VertexCount, int IndexSize, int IndexCount)
{
    // Draws once with the current pass's material, if it has one, then once more for each
    // intermediate pass with that pass's material; each material is reset afterwards even if its
    // draw throws.
    try {
        TMaterial* passMaterial = nullptr;
        bool passMaterialApplied = false;
        if (TRenderPass* pass = FCurrentPass) {
            // A pass that does not support this primitive kind drops the draw, and the error check
            // below is skipped.
            if (!pass->IsPrimitivesKindSupported(AKind)) return;
            if (TMaterialSource* source = pass->GetControllerShader()) {
                passMaterial = TMaterialSource::ValidMaterial(source);
                // The pass can adjust its material before it is applied.
                if (pass->OnApplyMaterial) pass->OnApplyMaterial(nullptr, passMaterial);
                passMaterialApplied = true;
                ApplyMaterial(passMaterial);
            }
        }
        auto draw = [&] {
            TContext3D::DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount,
                                         IndexSize, IndexCount);
        };
        auto drawAll = [&] {
            draw();
            for (TRenderPass* pass : FIntermediatePasses) {
                TMaterialSource* source = pass ? pass->GetControllerShader() : nullptr;
                if (!source) continue;
                TMaterial* material = TMaterialSource::ValidMaterial(source);
                ApplyMaterial(material);
                RunFinally(draw, [this, material] { ResetMaterial(material); });
            }
        };
        // The reset of the pass material waits until every intermediate draw has finished.
        if (passMaterialApplied) RunFinally(drawAll, [&] { ResetMaterial(passMaterial); });
        else drawAll();
        // One registry look-up for both questions of every draw.
        const TKorvaneContextClass& platform = PlatformClass();
        if (platform.PlatformHasAnyErrors()) RaiseContextExceptionFmt(this, SErrorInContextMethod, "DoDrawPrimitives");
        // The check above read every pending error.
        if (platform.PlatformIsContextAvailable()) InstalledShaderProgramClass().ActivateDefaultAfterErrorCheck();
    } catch (const Exception& e) {
        // Outside design-time mode the error propagates; in design time it is only logged and the
        // call returns normally.
        if (!DesignTimeMode) throw;
        Log::d("<ERROR> %s.DoDrawPrimitives: %s", ClassName(), e.Message());
    }
}

// Every direct-draw entry point ends in DoDrawPrimitives, so pass materials and the error check
// apply to them as well.
void TKorvaneContext::DirectDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                           const TVertexDeclaration& VertexDeclaration, int VertexSize,
                                           int VertexCount, int IndexSize, int IndexCount)
{
    DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount);
}

void TKorvaneContext::DirectDrawPrimitives(TKorvanePrimitivesKind AKind, const void* Vertices, const void* Indices,
                                           const TVertexDeclaration& VertexDeclaration, int VertexSize,
                                           int VertexCount, int IndexSize, int IndexCount)
{
    DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), Vertices, Indices, VertexDeclaration, VertexSize,
                     VertexCount, IndexSize, IndexCount);
}

void TKorvaneContext::DoDirectDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                             const TVertexDeclaration& VertexDeclaration, int VertexSize,
                                             int VertexCount, int IndexSize, int IndexCount)
{
    DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount);
}

// A material is always applied together with the current matrices.
void TKorvaneContext::ApplyMaterial(TMaterial* AMaterial) { ApplyMaterialWithMatrices(AMaterial); }

// A null material is ignored.
void TKorvaneContext::ResetMaterial(TMaterial* AMaterial)
{
    if (AMaterial) AMaterial->Reset(this);
}

TIndexBufferSupport TKorvaneContext::GetIndexBufferSupport()
{
    // The answer of the extension list is kept, but every GL 4.3 context draws 32-bit indices.
    if (GIndexBufferAnswer == 0 && IsContextAvailable())
        GIndexBufferAnswer = HasExtension("GL_OES_element_index_uint") ? 1 : 2;
    return TIndexBufferSupport::Int32;
}

// ---------------------------------------------------------------------------
// Lights

int TKorvaneContext::AddLight(const TLightDescription& ALight)
{
    // Lights() and FShaderLights grow together, so the index returned here addresses the same
    // light in both lists.
    Lights().push_back(ALight);
    FShaderLights.push_back(TKorvaneShaderLight::Create(ALight));
    return static_cast<int>(FShaderLights.size()) - 1;
}

int TKorvaneContext::AddLight(const TKorvaneShaderLight& ALight)
{
    Lights().push_back(ALight.ToLightDescription());
    FShaderLights.push_back(ALight);
    return static_cast<int>(FShaderLights.size()) - 1;
}

void TKorvaneContext::RemoveLight(int AIdx)
{
    // Both lists are checked, so an index that is valid in only one of them still throws
    // EListError.
    if (AIdx < 0 || AIdx >= static_cast<int>(FShaderLights.size()) || AIdx >= static_cast<int>(Lights().size()))
        throw EListError(Format("List index out of bounds (%d)", AIdx));
    Lights().erase(Lights().begin() + AIdx);
    FShaderLights.erase(FShaderLights.begin() + AIdx);
}

void TKorvaneContext::ClearLights()
{
    Lights().clear();
    FShaderLights.clear();
}

// ---------------------------------------------------------------------------
// Instancing

void TKorvaneContext::SetInstances(int AInstances, const void* AData)
{
    // A count of 1 or more needs matrix data; a count below 1 only records the count and uploads
    // nothing.
    if (AInstances >= 1 && !AData)
        throw EArgumentException(Format("failed to set %d instances - no instance matrices", AInstances));
    FInstanceCount = AInstances;
    if (AInstances < 1) return;
    CreateInstanceBuffer();
    // One instance, what every plain draw has, is drawn from the constant
    // value of the matrix attribute: no buffer upload per draw.
    if (AInstances == 1) {
        // Copies exactly one TMatrix3D from AData.
        std::memcpy(&FSingleInstance, AData, sizeof(TMatrix3D));
        return;
    }
    // The byte count is computed in intptr_t so a large count does not overflow int; e.g. 100
    // instances upload 100 * sizeof(TMatrix3D) bytes.
    PushBound(FInstanceVAO.get(), AData, static_cast<intptr_t>(AInstances) * static_cast<intptr_t>(sizeof(TMatrix3D)));
}

void TKorvaneContext::CreateInstanceBuffer()
{
    // Created on first use and kept until FreeInstanceBuffer, so later SetInstances calls reuse
    // the same buffer.
    if (!FInstanceVAO) {
        FInstanceVAO.reset(
            InstalledBufferObjectClass().Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this));
        FInstanceVAO->SetLabel("TKorvaneContext.Instances");
    }
}

void TKorvaneContext::FreeInstanceBuffer() { FInstanceVAO.reset(); }

// ---------------------------------------------------------------------------
// Blending

int TKorvaneContext::EffectiveDrawBuffers()
{
    // Clamped to the range from 0 to the table size, e.g. a platform reporting 16 draw buffers
    // with an 8-slot table would give 8.
    return std::clamp(ContextMaxDrawBuffers, 0, static_cast<int>(std::tuple_size_v<TBlendSettings>));
}

TBlendSettings TKorvaneContext::GetBlendings()
{
    if (!DefaultBlendingAsked) SetBlendingByIndex(0, GetDefaultBlending());
    return FBlendingBuffers;
}

void TKorvaneContext::SetBlendings(const TBlendSettings& AValue)
{
    // A copy: AValue may be the table itself.
    const TBlendSettings value = AValue;
    // The table is cleared first, so any slot that SetBlendingByIndex does not fill reads as a
    // value-initialized setting.
    FBlendingBuffers = {};
    for (size_t i = 0; i < value.size(); ++i) SetBlendingByIndex(static_cast<int>(i), value[i]);
}

TBlendSetting TKorvaneContext::GetBlendingByIndex(int AIndex)
{
    // An index outside the usable draw buffers reads as blending disabled instead of failing.
    if (AIndex >= 0 && AIndex < EffectiveDrawBuffers()) return FBlendingBuffers[static_cast<size_t>(AIndex)];
    return TBlendSetting::Create(false);
}

// ---------------------------------------------------------------------------
// Matrices, boundaries, clip planes

TMatrix3D TKorvaneContext::GetCurrentProjectionMatrix()
{
    // The projection is cached until FRecalcProjectionMatrix is set; rebuilding it also refreshes
    // the inverse and invalidates the combined MVP.
    if (!FRecalcProjectionMatrix) return FProjectionMatrix;
    // A zero height falls back to aspect 1 to avoid dividing by zero; e.g. 1280x720 gives about
    // 1.778.
    const double aspect = Height() == 0 ? 1.0 : double(Width()) / double(Height());
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(DegToRad(CurrentAngleOfView()), static_cast<float>(aspect),
                                                    FNearPlane, FFarPlane);
    // The render-to matrix and then the centre offset are multiplied in after the perspective.
    if (RenderToMatrixUsed()) m = m * RenderToMatrix();
    m = m * TMatrix3D::CreateTranslation(TPoint3D(CenterOffset().X, CenterOffset().Y, 0));
    FProjectionMatrix = m;
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
    InvalidateMVP();
    return m;
}

// Builds the matrix for pixel coordinates: a perspective camera two units back is scaled by twice
// the ratio of the orthographic and perspective x scales, flipped in y and z, and then shifted by
// half the size so pixel (w/2, h/2) lands on the view centre.
TMatrix3D TKorvaneContext::GetCurrentScreenMatrix()
{
    if (!FRecalcScreenMatrix) return FScreenMatrix;
    TMatrix3D m;
    if (RenderToMatrixUsed()) {
        m = RenderToMatrix();
    } else {
        const float w = static_cast<float>(Width()), h = static_cast<float>(Height());
        const TMatrix3D ortho = TMatrix3D::CreateOrthoOffCenterRH(0, h, w, 0, FNearPlane, FFarPlane);
        // With zero height a fixed 1:1 projection with planes 1 and 1000 is used in place of the
        // context's planes.
        const TMatrix3D perspective =
            Height() == 0 ? TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(Pi / 6), 1, 1, 1000)
                          : TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(Pi / 6), static_cast<float>(double(w) / h),
                                                              FNearPlane, FFarPlane);
        m = TMatrix3D::CreateTranslation(TPoint3D(0, 0, -2)) * perspective;
        const double f = double(ortho.m11) / double(m.m11);
        m = TMatrix3D::CreateScaling(TPoint3D(float(2 * f), float(-2 * f), float(-2 * f))) * m;
        m = TMatrix3D::CreateTranslation(TPoint3D(-w / 2, -h / 2, 0)) * m;
    }
    FScreenMatrix = m;
    FInvScreenMatrix = m.Inverse();
    FRecalcScreenMatrix = false;
    return m;
}

void TKorvaneContext::SetProjectionMatrix(const TMatrix3D& AMat)
{
    FProjectionMatrix = AMat;
    FRecalcProjectionMatrix = false;
    InvalidateMVP();
}

// Picks a ray for the screen point, then walks along it by the distance of the ray's origin from
// the world origin.
TPoint3D TKorvaneContext::ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection)
{
    TVector3D pos, dir;
    Pick(AScreenPos.X, AScreenPos.Y, AProjection, pos, dir);
    const TPoint3D p(pos.X, pos.Y, pos.Z);
    return p + TPoint3D(dir.X, dir.Y, dir.Z) * p.Length();
}

void TKorvaneContext::SetFrustum(const TKorvaneFrustum& AFrustum)
{
    // The bounding box is stored alongside the frustum, so it always matches the frustum set last.
    FFrustum = AFrustum;
    FFrustumBox = AFrustum.ToBoundingBox();
}

namespace {
// Clip-plane indices are clamped to 0..7, so -1 addresses plane 0 and 12 addresses plane 7, never
// a slot out of range.
size_t ClipIndex(int AIndex) { return static_cast<size_t>(std::clamp(AIndex, 0, 7)); }
} // namespace

void TKorvaneContext::ActivateClipPlane(int AIndex, const TPlaneF& APlane)
{
    TClipPlaneF& c = FClippingPlanes[ClipIndex(AIndex)];
    c.Plane = APlane;
    c.Enabled = true;
}

void TKorvaneContext::DeactivateClipPlane(int AIndex)
{
    TClipPlaneF& c = FClippingPlanes[ClipIndex(AIndex)];
    // Deactivating also zeroes the plane, so a later read sees no stale equation.
    c.Plane = TPlaneF{0, 0, 0, 0};
    c.Enabled = false;
}

PClipPlaneF TKorvaneContext::GetClippingPlane(int AIndex) { return &FClippingPlanes[ClipIndex(AIndex)]; }

bool TKorvaneContext::IsClippingPlaneActive(int AIndex) const { return FClippingPlanes[ClipIndex(AIndex)].Enabled; }

// ---------------------------------------------------------------------------
// States and forwarding

void TKorvaneContext::SetContextStates(TContextStates AStates)
{
    // Each SetContextState runs with the counter raised; the guard lowers it even if one of them
    // throws, and DoSetContextStates then gets the whole set once.
    ++FMultipleSetContextState;
    {
        TScopeGuard done([this] { --FMultipleSetContextState; });
        for (int i = 0; i < ContextStateCount; ++i) {
            const auto state = static_cast<TContextState>(i);
            if (AStates.Contains(state)) SetContextState(state);
        }
    }
    DoSetContextStates(AStates);
}

std::string TKorvaneContext::SaveToBitmapFile(TBitmap* ABitmap, const std::string& APath)
{
    // Returns empty for a null bitmap; the random name and ".bmp" are appended to APath by plain
    // concatenation, so APath must end in its own separator.
    if (!ABitmap) return {};
    const std::string fileName = APath + TPath::GetRandomFileName() + ".bmp";
    ABitmap->SaveToFile(fileName);
    return fileName;
}

uint32_t TKorvaneContext::MemoryBarrierFlagsToBits(TMemoryBarrierFlags AFlags)
{
    uint32_t bits = 0;
    // Walks the flags from 0 through ShaderStorageBarrierBit and ORs in the GL bit of each flag
    // that is present.
    for (int i = 0; i <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i) {
        const auto flag = static_cast<TMemoryBarrierFlag>(i);
        if (AFlags.Contains(flag)) bits |= MemoryBarrierFlagToBit(flag);
    }
    return bits;
}

void TKorvaneContext::DrawScreenRectangle(TAlphaColor AColor) { DrawScreenRectangle(TAlphaColorF::Create(AColor)); }

void TKorvaneContext::ResetDrawCallDiagnostics()
{
    ContextDrawCalls.exchange(0);
    ContextDrawInstances.exchange(0);
    ContextDrawVertices.exchange(0);
    ContextDrawIndices.exchange(0);
}

const TKorvaneContextClass& TKorvaneContext::CheckPlatformClass(const TContextClass& AClass)
{
    // A class outside this hierarchy is rejected with EContext3DException; an accepted one is
    // remembered with a relaxed atomic store and returned as the platform class.
    if (!AClass.InheritsFrom(StaticClass()))
        throw EContext3DException(
            Format("the default context class %s does not descend from TKorvaneContext", AClass.ClassName()));
    FCheckedPlatformClass.store(&AClass, std::memory_order_relaxed);
    return static_cast<const TKorvaneContextClass&>(AClass);
}

// Each query below is answered by the platform class's override of the matching Platform method.
int TKorvaneContext::DirectStateAccess() { return PlatformClass().PlatformDirectStateAccess(); }

void TKorvaneContext::DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, uint32_t ATextureKind,
                                            uint32_t AInternalFormat)
{
    PlatformClass().PlatformSetTextureFiltering(ATexture, AStyles, ATextureKind, AInternalFormat);
}

void TKorvaneContext::SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch)
{
    PlatformClass().PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TKorvaneContext::UnsetPixelState() { PlatformClass().PlatformUnsetPixelState(); }
std::string TKorvaneContext::GetVendorName() { return PlatformClass().PlatformGetVendorName(); }
std::string TKorvaneContext::GetRendererName() { return PlatformClass().PlatformGetRendererName(); }
std::string TKorvaneContext::GetVersion() { return PlatformClass().PlatformGetVersion(); }
std::string TKorvaneContext::GetExtensionString() { return PlatformClass().PlatformGetExtensionString(); }
TContextShaderArch TKorvaneContext::GetShaderArch() { return PlatformClass().PlatformGetShaderArch(); }
int TKorvaneContext::MaxTextureSize() { return PlatformClass().PlatformMaxTextureSize(); }
int TKorvaneContext::MaxTexture3DSize() { return PlatformClass().PlatformMaxTexture3DSize(); }
int TKorvaneContext::MaxTextureImageUnits() { return PlatformClass().PlatformMaxTextureImageUnits(); }
int TKorvaneContext::MaxVertexShaderUniformBlocks() { return PlatformClass().PlatformMaxVertexShaderUniformBlocks(); }
int TKorvaneContext::MaxFragmentShaderUniformBlocks()
{
    return PlatformClass().PlatformMaxFragmentShaderUniformBlocks();
}
int TKorvaneContext::MaxUniformBlockSize() { return PlatformClass().PlatformMaxUniformBlockSize(); }
int TKorvaneContext::MaxDrawBuffers() { return PlatformClass().PlatformMaxDrawBuffers(); }
int TKorvaneContext::MaxLightCount() { return PlatformClass().PlatformMaxLightCount(); }
TContextStyles TKorvaneContext::Style() { return PlatformClass().PlatformStyle(); }
bool TKorvaneContext::TextureCompressionAllowed() { return PlatformClass().PlatformTextureCompressionAllowed(); }
// These two answers are fixed and are not asked of the platform: 8 units and BGRA pixels.
int TKorvaneContext::TextureUnitCount() { return 8; }
TPixelFormat TKorvaneContext::PixelFormat() { return TPixelFormat::BGRA; }

TExtensions* TKorvaneContext::Extensions()
{
    // Without a usable GL context there is no extension to use.
    if (!IsContextAvailable()) return nullptr;
    // Built once and shared by every context until ContextFinalize frees it.
    if (GExtensions) return GExtensions.get();
    // A missing class throws, unlike the no-context case, which returns null.
    if (!ExtensionsClass) throw EContext3DException("no GPU extensions class is installed");
    GExtensions.reset(ExtensionsClass->Create());
    return GExtensions.get();
}

// False both without a context and when the extension is not listed.
bool TKorvaneContext::HasExtension(const std::string& AName)
{
    TExtensions* e = Extensions();
    return e && e->Extension(AName);
}

} // namespace korvane
