/*
 * Renderers that own a rendering context which draws into a composite texture, sized and scaled
 * from an owner that is either a viewport or a render-pass controller. TRenderer creates the
 * composite texture and the context, and brackets the main, opaque and translucent phases by
 * setting context states, clearing targets and choosing blending. TLegacyRenderer draws both
 * phases straight into the composite texture on colour 0. TCompositeRenderer adds a G-buffer of
 * textures and internal pass controllers (deferred composite, emissive blur, voxelize, global
 * illumination, its blur, FXAA), which Composite runs in that order after the scene phases.
 * TForwardRenderer attaches the G-buffer to the default and translucent frame buffers. Recreate
 * runs CreateContext then CreateBuffers, Apply attaches buffers before drawing, and teardown
 * destroys buffers before the context.
 */
#include "Korvane.Renderer.h"

#include <cmath>
#include <algorithm>
#include <cstdint>

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.Passes.Deferred.h"
#include "Korvane.Controller.Passes.EmissiveBlur.h"
#include "Korvane.Controller.Passes.FXAA.h"
#include "Korvane.Controller.Passes.GlobalIllumBlur.h"
#include "Korvane.Controller.Passes.GlobalIllumination.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Korvane.Controller.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"
#include "Korvane.Utils.Math.h"
#include "Platform.SysUtils.h"

namespace korvane {

// All four renderer classes pass the same unit string to the registration macro.
KORVANE_IMPLEMENT_CLASS(TRenderer, "Korvane.Renderer")
KORVANE_IMPLEMENT_CLASS(TLegacyRenderer, "Korvane.Renderer")
KORVANE_IMPLEMENT_CLASS(TCompositeRenderer, "Korvane.Renderer")
KORVANE_IMPLEMENT_CLASS(TForwardRenderer, "Korvane.Renderer")

namespace {

// Clear value for colours 2 to 4 in the opaque phase and for colours 0 and 1 in the translucent
// phase.
const TAlphaColorF TransparentBlack{0, 0, 0, 0};
// Five colour targets, used as the draw list of the composite and forward renderers; AttachBuffers
// puts albedo, alpha, position, normals and emissive on them in that order.
const TRenderTargets GBufferTargets{TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                                    TRenderTarget::Color_3, TRenderTarget::Color_4};

// Runs AWork; a failure is raised again with APrefix in front of its message.
template <typename F>
auto WithPrefix(const char* APrefix, F&& AWork)
{
    try {
        return AWork();
    } catch (const Exception& e) {
        throw Exception(std::string(APrefix) + e.Message());
    } catch (const std::exception& e) {
        throw Exception(std::string(APrefix) + e.what());
    }
}

// Returns a new texture for the caller to own (the G-buffer fields keep it). It is not initialized
// here: CreateBuffers does that only when a context is available. ATextureScale only tags the
// texture access; the pixel size stays ASize.
TKorvaneTexture* NewGBufferTexture(const TPoint& ASize, float ATextureScale, TPixelFormatEx AComponents,
                                   TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType)
{
    TKorvaneTexture* texture = TKorvaneTexture::Create();
    texture->Components = AComponents;
    texture->SetFormat(AFormat);
    texture->DataType = ADataType;
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetSize(ASize.X, ASize.Y);
    texture->TextureAccess().SetTextureScale(ATextureScale);
    return texture;
}

} // namespace

// ---------------------------------------------------------------------------
// TRenderer

TRenderer::TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnCreateCompositeTexture AOnCreateCompositeTexture)
    : OnCreateCompositeTexture(std::move(AOnCreateCompositeTexture)), FId(AId), FFlags(AFlags), FOwner(AOwner)
{
}

TRenderer::~TRenderer() = default;

// Width and height are rounded to the nearest integer, halves away from zero, so 799.5 gives 800.
// An owner of any other type gets no context here, and FSize and FScale keep their initial values.
void TRenderer::AfterConstruction()
{
    if (auto* viewport = dynamic_cast<IKorvaneViewport*>(FOwner)) {
        FSize = TPoint(int32_t(std::lround(viewport->GetViewportWidth())),
                       int32_t(std::lround(viewport->GetViewportHeight())));
        FScale = viewport->GetViewportScale();
        CreateContext();
    } else if (auto* controller = dynamic_cast<TKorvaneRenderPassController*>(FOwner)) {
        FSize = controller->ViewportSize();
        FScale = controller->ViewportScale;
        CreateContext();
    }
}

void TRenderer::BeforeDestruction()
{
    // An owner that stays frees nothing of ours: the internal controllers go
    // with the renderer then, since they point back at it.
    const bool ownerDestroying = FOwner && FOwner->ComponentState().Contains(csDestroying);
    Guarded(this, "DestroyBuffers", [&] { DestroyBuffers(ownerDestroying); });
    // Runs after DestroyBuffers because FreeGBuffer reaches the frame buffers through the context
    // to detach the G-buffer.
    FreeContext();
    TObject::BeforeDestruction();
}

// FKorvaneContext is a cast view of FSharedContext, not an owner, so it is cleared before the
// context is released and never outlives it.
void TRenderer::FreeContext()
{
    // The context renders into the composite texture: it goes first.
    FKorvaneContext = nullptr;
    FSharedContext.reset();
    FCompositeTexture.reset();
}

// Null whenever no context exists; every caller checks.
TFrameBufferObject* TRenderer::DefaultFrameBuf() const
{
    TKorvaneContext* context = KorvaneContext();
    return context ? context->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const
{
    TKorvaneContext* context = KorvaneContext();
    return context ? context->TranslucentBuf() : nullptr;
}

// The viewport is the owner itself, or the viewport of an owning controller; any other owner gives
// null.
IKorvaneViewport* TRenderer::OwnerViewport() const
{
    if (auto* viewport = dynamic_cast<IKorvaneViewport*>(FOwner)) return viewport;
    if (auto* controller = dynamic_cast<TKorvaneRenderPassController*>(FOwner)) return controller->Viewport();
    return nullptr;
}

// Changes only when the size differs; Recreate also skips when the context already matches.
void TRenderer::SetSize(const TPoint& AValue)
{
    if (AValue != FSize) Recreate(AValue, FScale);
}

void TRenderer::SetScale(float AValue)
{
    // A new scale remakes the context and buffers with the current size.
    if (AValue != FScale) Recreate(FSize, AValue);
    else FScale = AValue;
}

void TRenderer::Recreate(const TPoint& ASize, float AScale)
{
    // Skips when the live context already has this width, height and scale; without a context it
    // always rebuilds. On the skip, FSize and FScale are left as they were.
    if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
        FSharedContext->Scale() == AScale)
        return;
    FSize = ASize;
    FScale = AScale;
    // CreateContext destroys the old buffers itself; CreateBuffers then makes them for the new
    // size.
    CreateContext();
    CreateBuffers();
}

void TRenderer::CreateContext()
{
    // Passing false makes DestroyBuffers remove the internal controllers from the viewport and
    // free them, since the owner stays.
    WithPrefix("Failed to destroy renderer context, before creating a new one - ", [&] {
        DestroyBuffers(false);
        FreeContext();
    });
    // Each step is wrapped so a failure names the step in its message.
    TTexture* texture =
        WithPrefix("Failed to create renderer composite texture - ", [&] { return CreateCompositeTexture(); });
    WithPrefix("Failed to create renderer context - ", [&] {
        FSharedContext.reset(TContextManager::CreateFromTexture(texture, FMultisample, true));
        FKorvaneContext = TKorvaneContext::Cast(FSharedContext.get());
    });
    // Runs outside the wrappers, so its failures keep their own message.
    FillNewCompositeTexture(texture);
}

void TRenderer::FillNewCompositeTexture(TTexture* ATexture)
{
    // A new texture holds whatever its memory held. Materials sample the
    // output of a pass also before the pass first renders (one disabled from
    // the start, say): the pass says what its output holds until then.
    auto* controller = dynamic_cast<TKorvaneRenderPassController*>(FOwner);
    // The controller hears of the new output even when the fill below is skipped.
    if (controller) controller->OutputCreated();
    auto* texture = dynamic_cast<TKorvaneTexture*>(ATexture);
    TAlphaColorF neutral;
    // The fill needs all four: a controller owner, a texture of the engine's own type, an
    // available context, and a neutral colour the pass reports.
    if (!controller || !texture || !TKorvaneContext::IsContextAvailable() || !controller->NeutralOutput(neutral))
        return;
    texture->Fill(neutral);
}

// The callback may supply a bitmap, whose ownership passes to FCompositeTexture; if it leaves it
// null, or there is no callback, a default RGBA8 render target in BGRA byte format is built at the
// current size and scale.
TTexture* TRenderer::CreateCompositeTexture()
{
    FCompositeTexture.reset();
    if (OnCreateCompositeTexture) {
        TKorvaneTextureBitmap* supplied = nullptr;
        OnCreateCompositeTexture(this, FSize, FScale, supplied);
        FCompositeTexture.reset(supplied);
        if (FCompositeTexture) return FCompositeTexture->Texture();
    }
    FCompositeTexture.reset(TKorvaneTextureBitmap::Create());
    TKorvaneTextureBitmap* bitmap = FCompositeTexture.get();
    bitmap->BeginSetup();
    {
        // The guard ends setup even if a setter throws, so BeginSetup is always paired.
        TScopeGuard endSetup([bitmap] { bitmap->EndSetup(); });
        bitmap->Style = {TTextureStyle::RenderTarget};
        bitmap->SetComponents(TPixelFormatEx::RGBA8);
        bitmap->SetFormat(TPixelFormatEx::BGRA);
        bitmap->SetDataType(TKorvaneTextureDataType::dtUnsignedByte);
        bitmap->SetSize(FSize.X, FSize.Y);
        bitmap->SetBitmapScale(FScale);
    }
    TTexture* texture = bitmap->Texture();
    // The bitmap may have no texture yet; the scale is tagged only when one exists.
    if (texture) texture->TextureAccess().SetTextureScale(FScale);
    return texture;
}

// The base renderer keeps no extra buffers; subclasses extend this to make their own after the
// call.
void TRenderer::CreateBuffers() { DestroyBuffers(false); }

void TRenderer::Apply()
{
    // Without a context nothing is attached; buffers are attached before the depth buffer is
    // linked to the translucent buffer.
    TKorvaneContext* context = KorvaneContext();
    if (!context) return;
    AttachBuffers();
    context->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset()
{
    if (TFrameBufferObject* fbo = DefaultFrameBuf()) fbo->Reset();
    if (TFrameBufferObject* fbo = TranslucentBuf()) fbo->Reset();
}

bool TRenderer::BeginMainRenderPass(const TMatrix3D& ACameraMatrix, float AAngleOfView)
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return false;
    // The states and camera are set even when BeginSceneRendering reports false; the caller gets
    // that result.
    const bool result = context->BeginSceneRendering();
    context->SetContextState(TContextState::csScissorOff);
    context->SetCameraMatrix(ACameraMatrix);
    context->SetCameraAngleOfView(AAngleOfView);
    return result;
}

void TRenderer::EndMainRenderPass()
{
    if (TKorvaneContext* context = KorvaneContext()) context->EndSceneRendering();
}

// Opaque phase: depth test and write on, front faces, default buffer bound, blending off on every
// draw buffer.
bool TRenderer::BeginOpaqueRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return false;
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    const bool result = context->BeginSceneRendering();
    context->DisableBlendingBuffers();
    if (TFrameBufferObject* fbo = DefaultFrameBuf()) {
        // Each clear selects its own draw buffer, so that every target is
        // cleared whatever the buffer's draw list was; Prepare sets the list.
        fbo->Clear(FRenderTargets + TRenderTargets{TRenderTarget::Depth}, FColor, 1.0f, 0, true);
        fbo->Clear({TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4}, TransparentBlack, 1.0f,
                   0, true);
        fbo->Prepare(FRenderTargets);
    }
    return result;
}

// The default buffer is unbound before the scene rendering ends.
void TRenderer::EndOpaqueRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return;
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
}

// Translucent phase: the context's translucent flag is set and the translucent frame buffer bound,
// when there is one.
bool TRenderer::BeginTranslucentRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return false;
    context->SetTranslucentRendering(true);
    context->SetContextStates({TContextState::csZTestOn});
    TFrameBufferObject* fbo = TranslucentBuf();
    if (fbo) {
        fbo->Bind(context);
        // A renderer without a G-buffer shares its composite texture between
        // both buffers: clearing it here would wipe the opaque half.
        TRenderTargets targets{TRenderTarget::Color_0, TRenderTarget::Color_1};
        TFrameBufferObject* opaque = DefaultFrameBuf();
        // A colour 0 or 1 texture of the translucent buffer that also sits on any target of the
        // default buffer is left uncleared. In the forward renderer the alpha texture is on colour
        // 1 of both buffers, so only colour 0 is cleared; a null texture is never excluded.
        for (TRenderTarget target : {TRenderTarget::Color_0, TRenderTarget::Color_1}) {
            TTexture* texture = fbo->GetTextureByRenderTarget(target);
            for (int i = 0; opaque && texture && i < RenderTargetCount; ++i)
                if (opaque->GetTextureByRenderTarget(static_cast<TRenderTarget>(i)) == texture) {
                    targets.Exclude(target);
                    break;
                }
        }
        fbo->Clear(targets, TransparentBlack, 1.0f, 0, true);
    }
    const bool result = context->BeginSceneRendering();
    context->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    context->EnableBlendingBuffers();
    using F = TBlendFactor;
    // Colour 0 and colours 2 to 4 add up every translucent draw, one plus one. Colour 1 scales
    // what is there by one minus the source, so 0.5 drawn over 0.4 gives 0.5 + 0.4 × 0.5 = 0.7.
    const TBlendSetting sum = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, F::bfOne, F::bfOne);
    context->SetBlendingByIndex(0, sum);
    context->SetBlendingByIndex(1, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, F::bfOne,
                                                         F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha));
    for (int i = 2; i <= 4; ++i) context->SetBlendingByIndex(i, sum);
    // The draw list is set after the clear, as in the opaque phase.
    if (fbo) fbo->Prepare(FRenderTargets);
    return result;
}

void TRenderer::EndTranslucentRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return;
    // Scene rendering ends before the translucent buffer is unbound, then the flag is cleared and
    // alpha blending turned off for what follows.
    context->EndSceneRendering();
    if (TFrameBufferObject* fbo = TranslucentBuf()) fbo->Unbind(context);
    context->SetTranslucentRendering(false);
    context->FetchMemoryBarrierBit();
    context->SetContextStates({TContextState::csAlphaBlendOff});
}

// ---------------------------------------------------------------------------
// TLegacyRenderer

TLegacyRenderer::TLegacyRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                 TOnCreateCompositeTexture AOnCreateCompositeTexture)
    : TRenderer(AId, AOwner, AFlags, std::move(AOnCreateCompositeTexture))
{
    // The legacy renderer draws to colour 0 only.
    FRenderTargets = {TRenderTarget::Color_0};
}

bool TLegacyRenderer::BeginMainRenderPass(const TMatrix3D& ACameraMatrix, float AAngleOfView)
{
    return TRenderer::BeginMainRenderPass(ACameraMatrix, AAngleOfView);
}

void TLegacyRenderer::EndMainRenderPass() { TRenderer::EndMainRenderPass(); }

// Same state set as the base opaque phase, but with no G-buffer and no second clear of colours 2
// to 4.
bool TLegacyRenderer::BeginOpaqueRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return false;
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    const bool result = context->BeginSceneRendering();
    context->DisableBlendingBuffers();
    // The composite texture goes on first, so that the clear reaches it.
    if (FCompositeTexture) context->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    if (TFrameBufferObject* fbo = DefaultFrameBuf()) {
        fbo->Clear(FRenderTargets + TRenderTargets{TRenderTarget::Depth}, FColor, 1.0f, 0, true);
        fbo->Prepare(FRenderTargets);
    }
    return result;
}

void TLegacyRenderer::EndOpaqueRendering() { TRenderer::EndOpaqueRendering(); }

// Translucent drawing goes into the same default buffer with no clear, so it blends straight onto
// the opaque result; unlike the base phase, depth writing stays on.
bool TLegacyRenderer::BeginTranslucentRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return false;
    context->SetTranslucentRendering(true);
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    const bool result = context->BeginSceneRendering();
    context->EnableBlendingBuffers();
    using F = TBlendFactor;
    // Only colour 0 blends: colour one plus one minus source colour, alpha one plus one minus
    // source alpha.
    context->SetBlendingByIndex(0, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, F::bfOne,
                                                         F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha));
    if (TFrameBufferObject* fbo = DefaultFrameBuf()) fbo->Prepare(FRenderTargets);
    return result;
}

void TLegacyRenderer::EndTranslucentRendering()
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return;
    // Here the buffer is unbound before the scene rendering ends, the reverse of the base
    // translucent end.
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
    // Materials ask the flag for every draw: left set, the next opaque half
    // would draw as translucent.
    context->SetTranslucentRendering(false);
}

// ---------------------------------------------------------------------------
// TCompositeRenderer

TCompositeRenderer::TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                       TOnCreateCompositeTexture AOnCreateCompositeTexture)
    : TRenderer(AId, AOwner, AFlags, std::move(AOnCreateCompositeTexture))
{
    // Composite renderers draw into all five G-buffer targets.
    FRenderTargets = GBufferTargets;
}

TCompositeRenderer::~TCompositeRenderer() = default;

std::string TCompositeRenderer::InternalPassId(const char* AKind) const
{
    // Renderer id, kind and this object's address in decimal, so "Main" and "FXAA" give
    // "Main_FXAA_" followed by the address; two live renderers with one id still differ.
    return FId + "_" + AKind + "_" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

void TCompositeRenderer::CreateContext()
{
    TRenderer::CreateContext();
    // A new context gets the stored distance, so it survives a recreate.
    if (TKorvaneContext* context = KorvaneContext()) context->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::CreateBuffers()
{
    // The base call runs this class's DestroyBuffers, so old controllers and textures go before
    // new ones are made. FXAA is made last because it takes the deferred composite controller as
    // input.
    TRenderer::CreateBuffers();
    CreateDeferredCompositeCtrl();
    CreateEmissiveBlurCtrl();
    CreateGlobalIllumCtrls();
    CreateFXAACtrl();
    // With IgnoreRenderTargets the controllers exist but the G-buffer textures stay null.
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
    using P = TPixelFormatEx;
    using D = TKorvaneTextureDataType;
    FAlbedoTexture.reset(NewGBufferTexture(FSize, FScale, P::RGBA8, P::BGRA, D::dtUnsignedByte));
    FTranslucentAlbedoTexture.reset(NewGBufferTexture(FSize, FScale, P::RGBA16F, P::BGRA, D::dtHalfFloat));
    // Alpha is one half-float channel; albedo keeps bytes, the translucent albedo half floats.
    FAlphaTexture.reset(NewGBufferTexture(FSize, FScale, P::R16F, P::Alpha, D::dtHalfFloat));
    FPositionTexture.reset(NewGBufferTexture(FSize, FScale, P::RGBA16F, P::BGRA, D::dtHalfFloat));
    // Position is clamped at the edges, so samples past the border repeat the edge position
    // instead of wrapping.
    FPositionTexture->WrapS = TKorvaneTextureWrap::ClampToEdge;
    FPositionTexture->WrapT = TKorvaneTextureWrap::ClampToEdge;
    FNormalsTexture.reset(NewGBufferTexture(FSize, FScale, P::RGB16F, P::BGR, D::dtHalfFloat));
    // Marked as a quarter-scale texture but of the full pixel size: every
    // attachment of a frame buffer must cover the frame, or GL limits all
    // drawing to the smallest one.
    FEmissiveTexture.reset(NewGBufferTexture(FSize, 0.25f, P::RGB8, P::BGR, D::dtUnsignedByte));
    // Textures are initialized only when a context is available; otherwise they are left as
    // created.
    if (TKorvaneContext::IsContextAvailable())
        for (TKorvaneTexture* texture : {FAlbedoTexture.get(), FTranslucentAlbedoTexture.get(), FAlphaTexture.get(),
                                         FPositionTexture.get(), FNormalsTexture.get(), FEmissiveTexture.get()})
            texture->Initialize();
}

void TCompositeRenderer::FreeGBuffer()
{
    // The frame buffers must not keep textures that are about to go.
    for (TFrameBufferObject* fbo : {DefaultFrameBuf(), TranslucentBuf()})
        if (fbo)
            for (TKorvaneTexture* texture :
                 {FAlbedoTexture.get(), FTranslucentAlbedoTexture.get(), FAlphaTexture.get(), FPositionTexture.get(),
                  FNormalsTexture.get(), FEmissiveTexture.get()})
                if (texture) fbo->DetachTexture(texture);
    FAlbedoTexture.reset();
    FTranslucentAlbedoTexture.reset();
    FAlphaTexture.reset();
    FPositionTexture.reset();
    FNormalsTexture.reset();
    FEmissiveTexture.reset();
}

// Controllers go first, then the G-buffer, which is detached from the frame buffers before
// release.
void TCompositeRenderer::DestroyBuffers(bool AOwnerDestroying)
{
    DestroyDeferredCompositeCtrl(AOwnerDestroying);
    DestroyEmissiveBlurCtrl(AOwnerDestroying);
    DestroyGlobalIllumCtrls(AOwnerDestroying);
    DestroyFXAACtrl(AOwnerDestroying);
    FreeGBuffer();
}

// The caller's pointer is cleared before anything else, so it never holds a freed controller. With
// the owner being destroyed, nothing is removed or freed here.
void TCompositeRenderer::DisposeCtrl(TKorvaneRenderPassController*& ACtrl, bool AOwnerDestroying)
{
    TKorvaneRenderPassController* ctrl = ACtrl;
    ACtrl = nullptr;
    if (!ctrl || AOwnerDestroying) return;
    IKorvaneViewport* viewport = OwnerViewport();
    if (viewport) {
        TComponent* component = viewport->GetViewportComponent();
        // A viewport whose component is itself being destroyed is not asked to remove the pass;
        // the controller is freed either way.
        if (!component || !component->ComponentState().Contains(csDestroying)) viewport->RemoveRenderPass(ctrl);
    }
    ctrl->Free();
}

namespace {
// The internal controller fields are typed; disposal works on the base.
template <class T>
void Dispose(T*& AField, bool AOwnerDestroying, const std::function<void(TKorvaneRenderPassController*&, bool)>& AWork)
{
    // The typed field is cleared at once; the work gets a base-typed copy, which DisposeCtrl
    // clears in turn.
    TKorvaneRenderPassController* ctrl = AField;
    AField = nullptr;
    AWork(ctrl, AOwnerDestroying);
}
} // namespace

void TCompositeRenderer::DestroyDeferredCompositeCtrl(bool AOwnerDestroying)
{
    // The pass object was made by its controller, so it is dropped before the controller is
    // disposed.
    FDeferredCompositePass.reset();
    Dispose(FDeferredCompositeCtrl, AOwnerDestroying,
            [this](TKorvaneRenderPassController*& c, bool d) { DisposeCtrl(c, d); });
}

void TCompositeRenderer::DestroyEmissiveBlurCtrl(bool AOwnerDestroying)
{
    FEmissiveBlurPass.reset();
    Dispose(FEmissiveBlurCtrl, AOwnerDestroying,
            [this](TKorvaneRenderPassController*& c, bool d) { DisposeCtrl(c, d); });
}

void TCompositeRenderer::DestroyGlobalIllumCtrls(bool AOwnerDestroying)
{
    FVoxelizePass.reset();
    FGlobalIllumPass.reset();
    FGlobalIllumBlurPass.reset();
    auto work = [this](TKorvaneRenderPassController*& c, bool d) { DisposeCtrl(c, d); };
    // The blur and the illumination pass refer to the ones made before them.
    Dispose(FGlobalIllumBlurCtrl, AOwnerDestroying, work);
    Dispose(FGlobalIllumCtrl, AOwnerDestroying, work);
    // Disposal runs blur, illumination, voxelize: the reverse of creation.
    Dispose(FVoxelizeCtrl, AOwnerDestroying, work);
}

void TCompositeRenderer::DestroyFXAACtrl(bool AOwnerDestroying)
{
    FFXAAPass.reset();
    Dispose(FFXAACtrl, AOwnerDestroying, [this](TKorvaneRenderPassController*& c, bool d) { DisposeCtrl(c, d); });
}

void TCompositeRenderer::CreateDeferredCompositeCtrl()
{
    // Any earlier controller goes first, so at most one exists; IgnoreCompositeCtrl leaves none.
    DestroyDeferredCompositeCtrl(false);
    if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
    auto* ctrl = TKorvaneRenderPassController::Create<TKorvaneRenderPassDeferredComposite>(
        FOwner, InternalPassId("DeferredComposite"));
    FDeferredCompositeCtrl = ctrl;
    // Stored saturation and emissive blur are pushed, so values set before creation survive.
    ctrl->SetRenderer(this);
    ctrl->SetSaturation(FSaturation);
    ctrl->SetEmissiveBlur(FEmissiveBlur);
    ctrl->SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
}

void TCompositeRenderer::CreateEmissiveBlurCtrl()
{
    DestroyEmissiveBlurCtrl(false);
    // IgnoreEmissiveBlur leaves no controller; RenderEmissiveBlur then returns the raw emissive
    // texture.
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur)) return;
    auto* ctrl =
        TKorvaneRenderPassController::Create<TKorvaneRenderPassEmissiveBlur>(FOwner, InternalPassId("EmissiveBlur"));
    FEmissiveBlurCtrl = ctrl;
    ctrl->SetBlurAmount(float(FEmissiveBlur));
    ctrl->SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
}

void TCompositeRenderer::CreateGlobalIllumCtrls()
{
    DestroyGlobalIllumCtrls(false);
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) return;
    // All three controllers are made even at detail 0, just disabled; SetGlobalIllumDetail
    // switches them later.
    const bool enabled = FGlobalIllumDetail > 0;
    auto* voxelize =
        TKorvaneRenderPassController::Create<TKorvaneRenderPassEmbeddedVoxelize>(FOwner, InternalPassId("Voxelize"));
    FVoxelizeCtrl = voxelize;
    voxelize->SetEnabled(enabled);
    voxelize->SetVoxelSize(VoxelSizeFromDetail());
    if (IKorvaneViewport* viewport = OwnerViewport()) voxelize->SetViewport(viewport);

    auto* gi = TKorvaneRenderPassController::Create<TKorvaneRenderPassEmbeddedGlobalIllum>(
        FOwner, InternalPassId("GlobalIllum"));
    FGlobalIllumCtrl = gi;
    gi->SetEnabled(enabled);
    gi->SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
    // Illumination reads the voxel geometry; the blur below reads the illumination pass.
    gi->SetVoxelGeometry(voxelize);
    gi->SetShadowStrength(FShadowStrength);
    gi->SetReflectionStrength(FReflectionStrength);

    auto* blur = TKorvaneRenderPassController::Create<TKorvaneRenderPassGlobalIllumBlur>(
        FOwner, InternalPassId("GlobalIllumBlur"));
    FGlobalIllumBlurCtrl = blur;
    blur->SetEnabled(enabled);
    blur->SetBlurAmount(FGlobalIllumSoftness);
    blur->SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
    blur->SetGlobalIllumPass(gi);
}

void TCompositeRenderer::CreateFXAACtrl()
{
    DestroyFXAACtrl(false);
    // No deferred composite controller means no FXAA, since FXAA takes its output as input.
    if (!FDeferredCompositeCtrl) return;
    auto* ctrl = TKorvaneRenderPassController::Create<TKorvaneRenderPassFXAA>(FOwner, InternalPassId("FXAA"));
    FFXAACtrl = ctrl;
    ctrl->Iterations = FXAASteps;
    ctrl->SetInputPass(FDeferredCompositeCtrl);
    ctrl->SetViewportSizeAndScaleWithoutResize(OwnerViewport(), FSize, FScale);
}

void TCompositeRenderer::SetTranslucentDistance(float AValue)
{
    // Clamped to 1 through 10000, so 0.5 becomes 1; a live context gets the new value too.
    FTranslucentDistance = ClampSingle(AValue, 1.0f, 10000.0f);
    if (TKorvaneContext* context = KorvaneContext()) context->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const TPoint3D& AValue)
{
    FSaturation = AValue;
    if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetSaturation(AValue);
}

void TCompositeRenderer::SetEmissiveBlur(int AValue)
{
    // Clamped to 0 through 15, so 20 becomes 15, then pushed to both controllers that use it.
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
    if (FEmissiveBlurCtrl) FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
}

int TCompositeRenderer::MaxTexture3DSize() const { return TKorvaneContext::MaxTexture3DSize(); }

int TCompositeRenderer::VoxelSizeFromDetail()
{
    // Without a context the voxel size comes from the detail alone; with one it is bounded by the
    // largest 3D texture the context allows.
    if (!FSharedContext) return TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(FGlobalIllumDetail);
    return TKorvaneRenderPassVoxelize::GetVoxelSizeForMaxSize(MaxTexture3DSize(), FGlobalIllumDetail);
}

void TCompositeRenderer::SetGlobalIllumDetail(int AValue)
{
    // Clamped to 0 through 7. The voxel size is pushed only when enabled, so detail 0 keeps the
    // old size and disables all three passes.
    FGlobalIllumDetail = std::clamp(AValue, 0, 7);
    const int voxelSize = VoxelSizeFromDetail();
    const bool enabled = FGlobalIllumDetail > 0;
    if (FVoxelizeCtrl) {
        if (enabled) FVoxelizeCtrl->SetVoxelSize(voxelSize);
        FVoxelizeCtrl->SetEnabled(enabled);
    }
    if (FGlobalIllumCtrl) FGlobalIllumCtrl->SetEnabled(enabled);
    if (FGlobalIllumBlurCtrl) FGlobalIllumBlurCtrl->SetEnabled(enabled);
}

void TCompositeRenderer::SetGlobalIllumSoftness(float AValue)
{
    // Clamped to 0 through 5; at 0 the blur pass is not run and Composite uses the unblurred
    // illumination.
    FGlobalIllumSoftness = ClampSingle(AValue, 0.0f, 5.0f);
    if (FGlobalIllumBlurCtrl) FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
}

void TCompositeRenderer::SetShadowStrength(float AValue)
{
    // Clamped to 0 through 10, as is the reflection strength below.
    FShadowStrength = ClampSingle(AValue, 0.0f, 10.0f);
    if (FGlobalIllumCtrl) FGlobalIllumCtrl->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float AValue)
{
    FReflectionStrength = ClampSingle(AValue, 0.0f, 10.0f);
    if (FGlobalIllumCtrl) FGlobalIllumCtrl->SetReflectionStrength(FReflectionStrength);
}

void TCompositeRenderer::SetFXAA(int AValue)
{
    // Clamped to 0 through 8; 0 makes RenderFXAA return at once.
    FXAASteps = std::clamp(AValue, 0, 8);
    if (FFXAACtrl) FFXAACtrl->Iterations = FXAASteps;
}

bool TCompositeRenderer::BeginOpaqueRendering()
{
    // The composite step puts the composite texture back on colour 0.
    if (TKorvaneContext* context = KorvaneContext())
        if (FAlbedoTexture) context->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
    // Albedo on colour 0 before the base clear, so that clear reaches the albedo texture.
    return TRenderer::BeginOpaqueRendering();
}

namespace {
// The pass object of an internal controller, made on first use; AMissing
// names the controller when there is none. A controller that made its
// renderer anew (the voxel size changed) took the pass's context with the
// old one: the pass is made again for the new context.
TRenderPass* InternalPass(TOwned<TRenderPass>& APass, TKorvaneRenderPassController* ACtrl, TContext3D* AContext,
                          const char* AMissing)
{
    // A stale pass is dropped when its context is not the controller renderer's shared context.
    if (APass && ACtrl && ACtrl->Renderer() && APass->Context() != ACtrl->Renderer()->SharedContext())
        APass.reset();
    if (!APass) {
        // With no pass and no controller (for example one skipped by an Ignore flag), an Exception
        // with AMissing as its message is thrown.
        if (!ACtrl) throw Exception(AMissing);
        APass.reset(ACtrl->CreateRenderPassInstance(AContext));
    }
    return APass.get();
}
} // namespace

void TCompositeRenderer::RenderGlobalIllumination(PRenderContext ARenderContext)
{
    // Nothing runs when illumination is ignored or detail is 0 or less.
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0) return;
    TKorvaneContext* context = KorvaneContext();
    TRenderPass* voxelize = InternalPass(FVoxelizePass, FVoxelizeCtrl, context,
                                         "renderer do not contain global illumination voxelize render-pass");
    context->ExecuteRenderPass(voxelize, ARenderContext);
    // firstUse is read before InternalPass, so it is true only when the field was empty on entry,
    // not when InternalPass drops a stale pass; only then are the G-buffer inputs wired.
    const bool firstUse = !FGlobalIllumPass;
    TRenderPass* gi =
        InternalPass(FGlobalIllumPass, FGlobalIllumCtrl, context, "renderer do not contain global illumination render-pass");
    if (firstUse) {
        FGlobalIllumCtrl->SetPositionTexture(FPositionTexture.get());
        FGlobalIllumCtrl->SetNormalsTexture(FNormalsTexture.get());
        FGlobalIllumCtrl->SetVoxelGeometry(FVoxelizeCtrl);
    }
    context->ExecuteRenderPass(gi, ARenderContext);
    const bool blurFirstUse = !FGlobalIllumBlurPass;
    TRenderPass* blur = InternalPass(FGlobalIllumBlurPass, FGlobalIllumBlurCtrl, context,
                                     "renderer do not contain global illumination blurring render-pass");
    if (blurFirstUse) FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
    // The blur pass is made and wired even at softness 0, but only run above it.
    if (FGlobalIllumSoftness > 0) context->ExecuteRenderPass(blur, ARenderContext);
}

TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext ARenderContext)
{
    TTexture* emissive = FEmissiveTexture.get();
    // The raw emissive texture is returned when blur is ignored or the amount is below 1.
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur < 1) return emissive;
    TKorvaneContext* context = KorvaneContext();
    const bool firstUse = !FEmissiveBlurPass;
    TRenderPass* pass =
        InternalPass(FEmissiveBlurPass, FEmissiveBlurCtrl, context, "renderer do not contain emissive blur render-pass");
    if (firstUse) {
        FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
        FEmissiveBlurCtrl->SetEmissiveTexture(emissive);
    }
    context->ExecuteRenderPass(pass, ARenderContext);
    // The blurred result, which Composite hands to the deferred composite step.
    return FEmissiveBlurCtrl->GetFinalOutputTexture();
}

void TCompositeRenderer::RenderFXAA(PRenderContext ARenderContext)
{
    // No FXAA steps, no pass and no render.
    if (FXAASteps == 0) return;
    TKorvaneContext* context = KorvaneContext();
    const bool firstUse = !FFXAAPass;
    TRenderPass* pass = InternalPass(FFXAAPass, FFXAACtrl, context, "renderer do not contain fxaa render-pass");
    if (firstUse) {
        FFXAACtrl->Iterations = FXAASteps;
        // The input is the deferred composite output, or null when there is no such controller.
        FFXAACtrl->SetCompositeInputTexture(FDeferredCompositeCtrl ? FDeferredCompositeCtrl->GetOutputTexture()
                                                                   : nullptr);
    }
    context->ExecuteRenderPass(pass, ARenderContext);
}

// Order: illumination, emissive blur, deferred composite, FXAA, each reading what the earlier ones
// wrote.
void TCompositeRenderer::Composite(PRenderContext ARenderContext)
{
    TKorvaneContext* context = KorvaneContext();
    if (!context) return;
    context->SetMemoryBarrierBits(AllMemoryBarrierFlags());
    RenderGlobalIllumination(ARenderContext);
    TTexture* emissive = RenderEmissiveBlur(ARenderContext);
    // Throws when there is no deferred composite controller, as with IgnoreCompositeCtrl.
    TRenderPass* composite = InternalPass(FDeferredCompositePass, FDeferredCompositeCtrl, context,
                                          "renderer do not contain composite render-pass");
    // Colour 0 held the albedo during the scene; the composite texture goes back on before the
    // composite pass writes to it.
    if (FCompositeTexture) context->AttachTextureToDefaultBuffer(FCompositeTexture->Texture(), TRenderTarget::Color_0);
    // InternalPass would have thrown without this controller, and its pass is only kept alongside
    // it, so ctrl is set here.
    TKorvaneRenderPassDeferredComposite* ctrl = FDeferredCompositeCtrl;
    ctrl->SetAlbedoTexture(FAlbedoTexture.get());
    ctrl->SetTranslucentAlbedoTexture(FTranslucentAlbedoTexture.get());
    ctrl->SetAlphaTexture(FAlphaTexture.get());
    ctrl->SetPositionTexture(FPositionTexture.get());
    ctrl->SetNormalsTexture(FNormalsTexture.get());
    ctrl->SetEmissiveTexture(emissive);
    ctrl->SetEmissiveBlur(FEmissiveBlur);
    TKorvaneRenderPassController* giPass = nullptr;
    // Detail 0 gives no illumination input; softness above 0 takes the blurred result, else the
    // raw pass. Detail 3 with softness 0 uses the illumination controller directly.
    if (FGlobalIllumDetail > 0)
        giPass = FGlobalIllumSoftness > 0 ? static_cast<TKorvaneRenderPassController*>(FGlobalIllumBlurCtrl)
                                          : static_cast<TKorvaneRenderPassController*>(FGlobalIllumCtrl);
    ctrl->SetGlobalIllumPass(giPass);
    context->ExecuteRenderPass(composite, ARenderContext);
    RenderFXAA(ARenderContext);
}

// ---------------------------------------------------------------------------
// TForwardRenderer

TForwardRenderer::TForwardRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                   TOnCreateCompositeTexture AOnCreateCompositeTexture)
    : TCompositeRenderer(AId, AOwner, AFlags, std::move(AOnCreateCompositeTexture))
{
    // Forward rendering uses the same five G-buffer targets.
    FRenderTargets = GBufferTargets;
}

void TForwardRenderer::AttachBuffers()
{
    // Context and buffers are made on demand, so attaching works even when AfterConstruction made
    // no context.
    if (!FSharedContext) CreateContext();
    TKorvaneContext* context = KorvaneContext();
    if (!context) return;
    // Any of these missing makes the whole set of buffers and controllers again.
    if (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture) CreateBuffers();
    // With both Ignore flags there is no G-buffer or composite step: the composite texture alone
    // sits on colour 0 of both buffers, and BeginTranslucentRendering therefore leaves it
    // uncleared.
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
        TTexture* composite = FCompositeTexture ? FCompositeTexture->Texture() : nullptr;
        context->AttachTextureToDefaultBuffer(composite, TRenderTarget::Color_0);
        context->AttachTextureToTranslucentBuffer(composite, TRenderTarget::Color_0);
        return;
    }
    // Opaque and translucent albedo get separate colour 0 textures; the deferred composite step
    // reads both.
    context->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
    context->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), TRenderTarget::Color_0);
    const std::pair<TKorvaneTexture*, TRenderTarget> shared[] = {{FAlphaTexture.get(), TRenderTarget::Color_1},
                                                                 {FPositionTexture.get(), TRenderTarget::Color_2},
                                                                 {FNormalsTexture.get(), TRenderTarget::Color_3},
                                                                 {FEmissiveTexture.get(), TRenderTarget::Color_4}};
    // Alpha, position, normals and emissive sit on colours 1 to 4 of both buffers, so translucent
    // draws blend into the same textures the opaque phase wrote.
    for (const auto& [texture, target] : shared) {
        context->AttachTextureToDefaultBuffer(texture, target);
        context->AttachTextureToTranslucentBuffer(texture, target);
    }
}

} // namespace korvane
