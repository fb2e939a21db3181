/*
 * Implements the base render-pass controller that every pass derives from, plus the control lists
 * that pick what a pass draws. The meta class's CreateComponent calls AfterConstruction, which
 * runs InitDefaults, makes the renderer and then the two control lists. A pass is attached to a
 * viewport and registered in that viewport context's pass table under its Id. Its table entry
 * calls back into DoOnBeginRenderPass and DoOnEndRenderPass, which wrap BeginSetup and EndSetup
 * around each iteration; BeginRenderPassRendering and EndRenderPassRendering swap the viewport's
 * current renderer around a run. The view and projection matrices are cached behind recalculation
 * flags.
 */
#include "Korvane.Controller.h"

#include <cfenv>
#include <cmath>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.PassMaterial.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

// The only published property of the base controller is Enabled, default true.
TClass TKorvaneController::StaticClass()
{
    using T = TKorvaneController;
    static const TClassInfo<T> info("Korvane.Controller", [](auto& c) {
        c.Property("Enabled", &T::Enabled, &T::SetEnabled, TValue::From(true));
    });
    return &info;
}

TClass TKorvaneRenderPassController::StaticClass()
{
    using T = TKorvaneRenderPassController;
    // The TPassClassInfo callback publishes identity, the pass defaults, the viewport link, the
    // size, the colour, the control lists and the four setup and render events that derived passes
    // inherit.
    static const TPassClassInfo<T> info("Korvane.Controller", [](auto& c) {
        const auto never = [](const T&) { return false; };
        c.Property("Id", &T::Id, &T::SetId, TValue::From(std::string()));
        DeclarePassDefaults(c, TPassPropertyDefaults{});
        c.Property("Viewport", &T::ViewportComponent, &T::SetViewportComponent);
        // What the pass rendered last: made at run time, never stored.
        c.Property(
            "OutputTexture", [](const T& o) { return const_cast<T&>(o).GetOutputTexture(); }, nullptr, TValue(),
            never);
        // The same member serves as both getter and setter of ScaleViewportSize and ViewportScale.
        c.Property("ScaleViewportSize", &T::ScaleViewportSize, &T::ScaleViewportSize, TValue::From(false));
        c.Property("ViewportScale", &T::ViewportScale, &T::ViewportScale, TValue::From(0.0f));
        c.Property("OverwriteColor", &T::OverwriteColor, &T::SetOverwriteColor, TValue::From(false));
        c.Property("BackgroundColor", &T::BackgroundColor, &T::SetBackgroundColor, TValue::From(TAlphaColor(0)));
        // Made on the first read, which a form's collection fills.
        c.Property(
            "AllowedControls", [](const T& o) { return const_cast<T&>(o).AllowedControls(); },
            [](T& o, TKorvaneManagedControls* v) { o.SetAllowedControls(v); });
        c.Property(
            "IgnoredControls", [](const T& o) { return const_cast<T&>(o).IgnoredControls(); },
            [](T& o, TKorvaneManagedControls* v) { o.SetIgnoredControls(v); });
        c.Event("OnBeginSetup", &T::OnBeginSetup);
        c.Event("OnEndSetup", &T::OnEndSetup);
        c.Event("OnBeginRender", &T::OnBeginRender);
        c.Event("OnEndRender", &T::OnEndRender);
    });
    return &info;
}

TClass TKorvaneManagedControl::StaticClass()
{
    using T = TKorvaneManagedControl;
    static const TClassInfo<T> info("Korvane.Controller", [](auto& c) {
        c.Property("DisplayName", &T::DisplayName, &T::SetDisplayName, TValue::From(std::string()));
        c.Property("Control", &T::Control, &T::SetControl);
        // Asked by form writing, which leaves implied items out; never written itself.
        c.Property("Stored", [](const T& o) { return !o.Implied(); }, nullptr, TValue::From(true),
                   [](const T&) { return false; });
    });
    return &info;
}

// Only render-pass controllers get AfterConstruction, run through InitializeObject once the object
// is made, so virtual InitDefaults and CreateRenderer dispatch to the derived class. Other classes
// come back from the base meta class untouched.
TComponent* TKorvaneRenderPassControllerClass::CreateComponent(TComponent* AOwner) const
{
    TComponent* component = TMetaClass::CreateComponent(AOwner);
    auto* pass = dynamic_cast<TKorvaneRenderPassController*>(component);
    if (!pass) return component;
    return InitializeObject(pass, [](TKorvaneRenderPassController* APass) { APass->AfterConstruction(); });
}
KORVANE_IMPLEMENT_CLASS(TKorvaneManagedControls, "Korvane.Controller")

namespace {

// Rounds half to even, as the pass sizes are rounded.
int32_t RoundEven(double AValue) { return static_cast<int32_t>(std::nearbyint(AValue)); }

// Wraps the shared bias matrix; the constructor and AfterConstruction both set FBiasMatrix from
// it.
TMatrix3D CreateBiasMatrix() { return KorvaneBiasMatrix(); }

// The mesh node class, once its unit registered it; its sub-meshes are its
// children of that class.
TClass MeshClass() { return GetClass("Korvane.Mesh.TKorvaneMesh"); }

} // namespace

// Sets every flag from ordinal 0 up to ShaderStorageBarrierBit, inclusive.
TMemoryBarrierFlags AllMemoryBarrierFlags()
{
    TMemoryBarrierFlags all;
    for (int i = 0; i <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i)
        all.Include(static_cast<TMemoryBarrierFlag>(i));
    return all;
}

// ---------------------------------------------------------------------------
// TKorvaneManagedControl(s)

void TKorvaneManagedControl::Assign(const TPersistent* Source)
{
    // Only the control is copied from another item; DisplayName and the implied mark stay as they
    // are.
    if (auto* item = dynamic_cast<const TKorvaneManagedControl*>(Source)) {
        FControl = item->FControl;
        return;
    }
    TCollectionItem::Assign(Source);
}

// The free notification goes to the pass that owns the collection, so the pass hears when the
// control is freed and can clear the item. A null control, or an item outside a collection, is
// only stored.
void TKorvaneManagedControl::SetControl(TControl3D* AValue)
{
    FControl = AValue;
    if (!AValue || !Collection()) return;
    if (auto* pass = dynamic_cast<TComponent*>(Collection()->GetOwner())) AValue->FreeNotification(pass);
}

// An empty list covers nothing. For example, a sub-mesh whose parent mesh is listed is covered
// through the parent check, and a control owned by a listed control is covered through the owner
// check.
bool TKorvaneManagedControls::Covers(const TControl3D* ACtrl) const
{
    if (!ACtrl || Count() == 0) return false;
    if (Contains(ACtrl)) return true;
    // Upwards the way listing goes downwards: from a mesh to the mesh it is
    // a child of, from a control to the control that owns it.
    const TClass mesh = MeshClass();
    const bool isMesh = mesh && ACtrl->InheritsFrom(mesh);
    if (auto* parent = dynamic_cast<const TControl3D*>(ACtrl->Parent());
        parent && isMesh && parent->InheritsFrom(mesh) && Covers(parent))
        return true;
    auto* owner = dynamic_cast<const TControl3D*>(ACtrl->Owner());
    // The owner is skipped when it is also the parent, so that node is not walked a second time.
    return owner && owner != ACtrl->Parent() && Covers(owner);
}

int TKorvaneManagedControls::IndexOf(const TControl3D* ACtrl) const
{
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->Control() == ACtrl) return i;
    return -1;
}

TKorvaneManagedControl* TKorvaneManagedControls::GetManagedControl(const TControl3D* ACtrl) const
{
    const int index = IndexOf(ACtrl);
    return index >= 0 ? Item(index) : nullptr;
}

void TKorvaneManagedControls::Remove(const TControl3D* ACtrl)
{
    const int index = IndexOf(ACtrl);
    if (index >= 0) Delete(index);
}

// Items whose control is being freed stay in the list with their control cleared; they are not
// deleted.
void TKorvaneManagedControls::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation != opRemove || !AComponent) return;
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->Control() == AComponent) Item(i)->SetControl(nullptr);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassController: life cycle

TKorvaneRenderPassController::TKorvaneRenderPassController(TComponent* AOwner)
    : TKorvaneController(AOwner), FBiasMatrix(CreateBiasMatrix())
{
}

// Owned members are released by their holders; the teardown of renderer and viewport happens in
// BeforeDestruction.
TKorvaneRenderPassController::~TKorvaneRenderPassController() = default;

// InitDefaults must come first: it finds the viewport and sizes, and CreateRenderer does nothing
// without a viewport. The texture and bias matrices are set after the renderer, which may already
// have used them.
void TKorvaneRenderPassController::AfterConstruction()
{
    InitDefaults();
    CreateRenderer();
    ResetRendererToViewportSize();
    MarkMatricesDirty();
    FTextureMatrix = TMatrix3D::Identity();
    FBiasMatrix = CreateBiasMatrix();
    CreateAllowedControls();
    CreateIgnoredControls();
}

void TKorvaneRenderPassController::InitDefaults()
{
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RenderListToFBO;
    RenderProc = TRenderPassRenderingProc::DefaultRendering;
    Blendings = {};
    FRendererType = TRendererType::ForwardRenderer;
    // By default a pass renderer leaves out emissive blur and global illumination.
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    Iterations = 1;
    // The pass adopts the viewport found above it and subscribes to its removal. The size is
    // rounded half to even, so a width of 640.5 becomes 640.
    if (IKorvaneViewport* viewport = FindPassViewport()) {
        FViewport = viewport;
        if (TComponent* component = viewport->GetViewportComponent()) component->FreeNotification(this);
        FViewportSize = TPoint(RoundEven(viewport->GetViewportWidth()), RoundEven(viewport->GetViewportHeight()));
        ViewportScale = viewport->GetViewportScale();
    }
}

// For derived full-screen passes: one post iteration drawing a rectangle, with additive one/one
// blending on target 0.
void TKorvaneRenderPassController::InitRectPassDefaults()
{
    FType = TRenderPassType::Post;
    Method = TRenderPassMethod::RectToFBO;
    FRendererFlags = AllRendererFlags;
    Iterations = 1;
    Blendings = {};
    using F = TBlendFactor;
    Blendings[0] = TBlendSetting::Create(false, TBlendEquationFunc::befAdd, F::bfOne, F::bfOne, F::bfOne, F::bfOne);
}

void TKorvaneRenderPassController::BeginRectPassFrame(TKorvaneContext* AContext)
{
    if (TFrameBufferObject* fbo = FRenderer ? FRenderer->DefaultFrameBuf() : nullptr) {
        // Colour is cleared to black and depth to 1 before drawing; the camera becomes identity,
        // so the rectangle is placed by its own coordinates.
        fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF::Create(TAlphaColors::Black), 1.0f, 0,
                   true);
        fbo->Prepare({TRenderTarget::Color_0});
    }
    AContext->SetCameraMatrix(TMatrix3D::Identity());
    if (TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr)
        AContext->SetCameraAngleOfView(camera->AngleOfView());
}

// Two channels give RG16F, one gives R16F. The white border means that samples outside the map
// read 1 in every channel.
TKorvaneTextureBitmap* TKorvaneRenderPassController::CreateHalfFloatTarget(const TPoint& ASize, float AScale,
                                                                           bool ATwoChannels)
{
    TKorvaneTextureBitmap* texture = TKorvaneTextureBitmap::Create(ASize.X, ASize.Y);
    texture->BeginSetup();
    texture->Style = {TTextureStyle::RenderTarget};
    texture->SetBitmapScale(AScale);
    texture->SetDataType(TKorvaneTextureDataType::dtHalfFloat);
    texture->SetComponents(ATwoChannels ? TPixelFormatEx::RG16F : TPixelFormatEx::R16F);
    texture->SetFormat(ATwoChannels ? TPixelFormatEx::RG : TPixelFormatEx::R);
    texture->MinFilter = TTextureFilter::Linear;
    texture->MagFilter = TTextureFilter::Linear;
    texture->WrapS = TKorvaneTextureWrap::ClampToBorder;
    texture->WrapT = TKorvaneTextureWrap::ClampToBorder;
    texture->BorderColor = TAlphaColorF{1, 1, 1, 1};
    texture->EndSetup();
    if (TTexture* t = texture->Texture()) t->TextureAccess().SetTextureScale(AScale);
    return texture;
}

// The pass is disabled before the viewport is detached, so it does not run while its table entry
// and renderer are taken down. The renderer is freed before the ping-pong and rectangle buffers.
void TKorvaneRenderPassController::BeforeDestruction()
{
    SetEnabled(false);
    Guarded(this, "SetViewport", [&] { SetViewport(nullptr); });
    FAllowedControls.reset();
    FIgnoredControls.reset();
    FreeRenderer();
    FPingPongTexture.reset();
    FRectVBuffer.reset();
    FRectIBuffer.reset();
    TKorvaneController::BeforeDestruction();
}

IKorvaneViewport* TKorvaneRenderPassController::FindPassViewport() const
{
    // The walk starts at the parent, or at the owner when there is no parent, then climbs tree
    // parents only; a component that is not a tree node ends the search.
    TComponent* start = Parent() ? static_cast<TComponent*>(Parent()) : Owner();
    for (TComponent* c = start; c;) {
        if (auto* viewport = dynamic_cast<IKorvaneViewport*>(c)) return viewport;
        auto* node = dynamic_cast<TTreeObject*>(c);
        c = node ? node->Parent() : nullptr;
    }
    return nullptr;
}

// Handles three kinds of removal: the viewport, the input pass, and any control in either list.
void TKorvaneRenderPassController::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneController::Notification(AComponent, Operation);
    if (Operation != opRemove || !AComponent) return;
    if (FViewport && FViewport->GetViewportComponent() == AComponent) {
        // A viewport on its way out takes its context (and pass table) along.
        FViewport = nullptr;
        // While the pass is being destroyed, BeforeDestruction frees the renderer itself.
        if (!ComponentState().Contains(csDestroying)) {
            FreeRenderer();
            FPreviousRenderer = nullptr;
        }
    }
    // The input pass is kept by the shader, so it can only be cleared when a shader exists.
    if (FShader && GetInputPass() == AComponent) SetInputPass(nullptr);
    if (FIgnoredControls) FIgnoredControls->Notification(AComponent, Operation);
    if (FAllowedControls) FAllowedControls->Notification(AComponent, Operation);
}

void TKorvaneRenderPassController::Loaded()
{
    TKorvaneController::Loaded();
    // After streaming, a pass with no stored viewport links to the one it sits under.
    if (!FViewport)
        if (IKorvaneViewport* viewport = FindPassViewport()) SetViewport(viewport);
}

void TKorvaneRenderPassController::SetName(const std::string& NewName)
{
    TKorvaneController::SetName(NewName);
    // At design time the Id follows the component name.
    if (IsDesigning()) SetId(NewName);
}

// ---------------------------------------------------------------------------
// Identity, viewport and the pass table

void TKorvaneRenderPassController::SetId(const std::string& AValue)
{
    // Both the old and the new id are removed from the table; UpdateRenderPasses then registers
    // the pass again. An empty id unregisters without registering anything.
    const std::string old = FId;
    FId = AValue;
    if (old != AValue) UnregisterRenderPassIdsFromViewport(old, AValue);
    if (!AValue.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TKorvaneRenderPassController::Set_Type(TRenderPassType AValue)
{
    FType = AValue;
    if (!FId.empty() && FViewport) FViewport->UpdateRenderPasses();
}

// Detaching removes the pass from the old viewport, drops its table entries and stops the removal
// notification. Attaching takes the viewport's size only when the pass has none, readies the
// renderer, and registers the pass with AddRenderPass last, when the renderer exists.
void TKorvaneRenderPassController::SetViewport(IKorvaneViewport* AValue)
{
    if (FViewport == AValue) return;
    if (FViewport) {
        FViewport->RemoveRenderPass(this);
        UnregisterRenderPassIdsFromViewport(FId, FId);
        if (TComponent* component = FViewport->GetViewportComponent()) component->RemoveFreeNotification(this);
    }
    FViewport = AValue;
    if (!AValue) return;
    if (TComponent* component = AValue->GetViewportComponent()) component->FreeNotification(this);
    if (FViewportSize.X == 0 || FViewportSize.Y == 0 || ViewportScale == 0) {
        FViewportSize = TPoint(RoundEven(AValue->GetViewportWidth()), RoundEven(AValue->GetViewportHeight()));
        ViewportScale = AValue->GetViewportScale();
    }
    if (!FRenderer) CreateRenderer();
    if (FRenderer) ResizeRenderer(FViewportSize, ViewportScale);
    // For an owned renderer this frees and makes it again, then refreshes its table entry.
    ResetRendererToViewportSize();
    AValue->AddRenderPass(this);
}

TComponent* TKorvaneRenderPassController::ViewportComponent() const
{
    return FViewport ? FViewport->GetViewportComponent() : nullptr;
}

void TKorvaneRenderPassController::SetViewportComponent(TComponent* AValue)
{
    auto* viewport = dynamic_cast<IKorvaneViewport*>(AValue);
    // A null component clears the viewport; any other non-viewport component raises
    // EPropertyError.
    if (AValue && !viewport) throw EPropertyError(Format("%s is not a viewport", AValue->Name()));
    SetViewport(viewport);
}

void TKorvaneRenderPassController::UnregisterRenderPassIds(TContext3D* AContext, const std::string& AOldId,
                                                           const std::string& ANewId)
{
    // Contexts that are not framework contexts, or that have no table, are skipped.
    auto* context = TKorvaneContext::Cast(AContext);
    TRenderPasses* table = context ? context->RenderPasses() : nullptr;
    if (!table) return;
    if (table->ContainsKey(AOldId)) table->Remove(AOldId);
    if (table->ContainsKey(ANewId)) table->Remove(ANewId);
}

void TKorvaneRenderPassController::UnregisterRenderPassIdsFromViewport(const std::string& AOldId,
                                                                       const std::string& ANewId)
{
    if (FViewport) UnregisterRenderPassIds(FViewport->GetViewportContext(), AOldId, ANewId);
}

namespace {
// The callbacks hold the controller pointer, so each begin and end of an iteration in the context
// reaches this controller's DoOnBeginRenderPass and DoOnEndRenderPass.
void FillPass(TRenderPass* APass, TKorvaneRenderPassController* ACtrl)
{
    APass->Id = ACtrl->Id();
    APass->_Type = ACtrl->_Type();
    APass->Method = ACtrl->Method;
    APass->OnBeginRendering = [ACtrl](TContext3D* AContext, int ACount, TRenderPass* APassArg) {
        ACtrl->DoOnBeginRenderPass(AContext, ACount, APassArg);
    };
    APass->OnEndRendering = [ACtrl](TContext3D* AContext, int ACount, TRenderPass* APassArg) {
        ACtrl->DoOnEndRenderPass(AContext, ACount, APassArg);
    };
}
} // namespace

void TKorvaneRenderPassController::UpdateRenderPass()
{
    // A pass made without a viewport looks for one here first.
    if (!FViewport) {
        IKorvaneViewport* viewport = FindPassViewport();
        if (!viewport) return;
        SetViewport(viewport);
        if (!FViewport) return;
    }
    auto* context = TKorvaneContext::Cast(FViewport->GetViewportContext());
    if (!context || !FRenderer || !FRenderer->SharedContext()) return;
    // Internal passes are driven by the renderer that makes them, not by the table.
    if (IsInternalRenderPass()) return;
    TRenderPasses* table = context->RenderPasses();
    // A pass under the empty id would never be freed by the table.
    if (!table || FId.empty()) return;
    TRenderPass* pass = nullptr;
    // A pass made for a renderer since replaced (resized or made anew) would
    // begin its scene on a context that is gone: it is made again.
    if (table->TryGetValue(FId, pass) && pass->Context() != FRenderer->SharedContext()) {
        // The intermediate list is kept in step with the table, removed and added together.
        if (FType == TRenderPassType::Intermediate) context->RemoveIntermediatePass(pass);
        table->Remove(FId);
        pass = nullptr;
    }
    if (!table->TryGetValue(FId, pass)) {
        pass = new TRenderPass(FRenderer->SharedContext(), this);
        table->AddOrSetValue(FId, pass);
        if (FType == TRenderPassType::Intermediate) context->AddIntermediatePass(pass);
    }
    FillPass(pass, this);
    SetupRenderPass(pass);
}

// The instance is made and filled without touching the pass table.
TRenderPass* TKorvaneRenderPassController::CreateRenderPassInstance(TContext3D*)
{
    if (!FRenderer || !FRenderer->SharedContext()) return nullptr;
    auto* pass = new TRenderPass(FRenderer->SharedContext(), this);
    FillPass(pass, this);
    return pass;
}

// Matrices are marked dirty even without a viewport; with one, size and scale are taken from it
// and the renderer is remade.
void TKorvaneRenderPassController::UpdateOnResize()
{
    MarkMatricesDirty();
    if (!FViewport) return;
    FViewportSize = TPoint(RoundEven(FViewport->GetViewportWidth()), RoundEven(FViewport->GetViewportHeight()));
    ViewportScale = FViewport->GetViewportScale();
    ResetRendererToViewportSize();
}

// Only the stored size and the viewport link change: the renderer is not resized, the pass is not
// added to the viewport, and the removal notification moves to the new viewport.
void TKorvaneRenderPassController::SetViewportSizeAndScaleWithoutResize(IKorvaneViewport* AViewport,
                                                                         const TPoint& ASize, float AScale)
{
    FViewportSize = ASize;
    ViewportScale = AScale;
    if (AViewport && AViewport != FViewport) {
        if (FViewport)
            if (TComponent* component = FViewport->GetViewportComponent()) component->RemoveFreeNotification(this);
        FViewport = AViewport;
        if (TComponent* component = AViewport->GetViewportComponent()) component->FreeNotification(this);
    }
    MarkMatricesDirty();
}

// ---------------------------------------------------------------------------
// Renderer

void TKorvaneRenderPassController::FreeRenderer()
{
    // FRenderer is cleared before Free, so anything reached during the free sees no renderer. A
    // renderer the pass does not own is only forgotten.
    if (FRenderer && FOwnsRenderer) {
        TRenderer* renderer = FRenderer;
        FRenderer = nullptr;
        renderer->Free();
    }
    FRenderer = nullptr;
}

// Nothing is made without a viewport. The old renderer is freed first, so an unsupported type
// throws with FRenderer left null.
void TKorvaneRenderPassController::CreateRenderer()
{
    if (!FViewport) return;
    FreeRenderer();
    FOwnsRenderer = true;
    // The renderer asks for its target texture through this callback, which reaches the virtual
    // CreateTargetTexture; the voxelize pass uses it to build its volume.
    auto onCreate = [this](TRenderer* ASender, const TPoint& ASize, float AScale, TKorvaneTextureBitmap*& ATexture) {
        CreateTargetTexture(ASender, ASize, AScale, ATexture);
    };
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer = TRenderer::Create<TForwardRenderer>(FId, this, FRendererFlags, onCreate);
        break;
    case TRendererType::LegacyRenderer:
        FRenderer = TRenderer::Create<TLegacyRenderer>(FId, this, FRendererFlags, onCreate);
        break;
    default: throw Exception("renderer type not supported in render-pass " + FId);
    }
}

TTexture* TKorvaneRenderPassController::PingPongTexture()
{
    TKorvaneTextureBitmap* bitmap = FBOTexture();
    TTexture* composite = bitmap ? bitmap->Texture() : nullptr;
    if (!composite) return nullptr;
    // The texture is reused while its size matches the composite; any size change makes a new one.
    if (FPingPongTexture && FPingPongTexture->Width() == composite->Width() &&
        FPingPongTexture->Height() == composite->Height())
        return FPingPongTexture.get();
    // Detached first: the frame buffer must not keep a texture that goes.
    if (FPingPongTexture)
        if (TFrameBufferObject* fbo = FBO()) fbo->DetachTexture(FPingPongTexture.get());
    TKorvaneTexture* texture = TKorvaneTexture::Create();
    FPingPongTexture.reset(texture);
    texture->Components = TPixelFormatEx::RGBA8;
    texture->SetFormat(TPixelFormatEx::BGRA);
    // The default format is 8-bit BGRA; it is replaced by the composite's format when the
    // composite is a framework texture.
    texture->DataType = TKorvaneTextureDataType::dtUnsignedByte;
    // A half-float target (variance moments, say) keeps its precision between iterations.
    if (const auto* typed = dynamic_cast<const TKorvaneTexture*>(composite)) {
        texture->Components = typed->Components;
        texture->SetFormat(typed->Format());
        texture->DataType = typed->DataType;
    }
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->WrapS = TKorvaneTextureWrap::ClampToEdge;
    texture->WrapT = TKorvaneTextureWrap::ClampToEdge;
    texture->SetSize(composite->Width(), composite->Height());
    // Without a GL context the texture is only described; it is not initialised on the GPU.
    if (TKorvaneContext::IsContextAvailable()) texture->Initialize();
    return texture;
}

// Colour target 0 is switched only when it holds a different texture, so iterations can alternate
// between the composite and the ping-pong texture. It returns null without a context or a
// composite.
TTexture* TKorvaneRenderPassController::AttachIterationTarget(bool AToComposite)
{
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    TKorvaneTextureBitmap* bitmap = FBOTexture();
    if (!context || !bitmap || !bitmap->Texture()) return nullptr;
    TTexture* target = AToComposite ? bitmap->Texture() : PingPongTexture();
    TFrameBufferObject* fbo = FBO();
    if (fbo && fbo->GetTextureByRenderTarget(TRenderTarget::Color_0) != target)
        context->AttachTextureToDefaultBuffer(target, TRenderTarget::Color_0);
    return target;
}

void TKorvaneRenderPassController::SetRendererType(TRendererType AValue)
{
    // Changing the type always remakes the renderer, even when the value is unchanged.
    FRendererType = AValue;
    CreateRenderer();
}

TFrameBufferObject* TKorvaneRenderPassController::FBO() const
{
    return FRenderer ? FRenderer->DefaultFrameBuf() : nullptr;
}

TKorvaneTextureBitmap* TKorvaneRenderPassController::FBOTexture() const
{
    return FRenderer ? FRenderer->CompositeTexture() : nullptr;
}

void TKorvaneRenderPassController::ApplyRenderer()
{
    if (FRenderer) FRenderer->Apply();
}

void TKorvaneRenderPassController::ResizeRenderer(const TPoint& ASize, float AScale)
{
    if (FRenderer) FRenderer->Resize(ASize, AScale);
    // Resizing can replace the renderer's shared context, so the table entry is checked again.
    RefreshRegisteredPass();
}

// Acts only when the pass is already in the table. It registers again when there is no renderer or
// when the entry's context differs from the renderer's.
void TKorvaneRenderPassController::RefreshRegisteredPass()
{
    auto* context = FViewport ? TKorvaneContext::Cast(FViewport->GetViewportContext()) : nullptr;
    TRenderPasses* table = context ? context->RenderPasses() : nullptr;
    TRenderPass* pass = nullptr;
    if (!table || FId.empty() || !table->TryGetValue(FId, pass)) return;
    if (!FRenderer || pass->Context() != FRenderer->SharedContext()) UpdateRenderPass();
}

void TKorvaneRenderPassController::SetRendererColor(const TAlphaColorF& AColor)
{
    if (FRenderer) FRenderer->SetColor(AColor);
}

void TKorvaneRenderPassController::CreateTargetTexture(TRenderer*, const TPoint&, float, TKorvaneTextureBitmap*&) {}

void TKorvaneRenderPassController::ApplyBackgroundColor()
{
    // The colour is chosen in order: the pass's own background when OverwriteColor is set, else
    // the viewport's colour, else black.
    if (!FRenderer) return;
    TAlphaColor color = TAlphaColors::Black;
    if (FOverwriteColor) color = FBackgroundColor;
    else if (FViewport) color = FViewport->GetViewportColor();
    SetRendererColor(TAlphaColorF::Create(color));
}

void TKorvaneRenderPassController::SetOverwriteColor(bool AValue)
{
    FOverwriteColor = AValue;
    ApplyBackgroundColor();
}

void TKorvaneRenderPassController::SetBackgroundColor(TAlphaColor AValue)
{
    FBackgroundColor = AValue;
    ApplyBackgroundColor();
}

// A renderer the pass does not own is kept and only applied; an owned one is made anew.
void TKorvaneRenderPassController::ResetRenderer()
{
    if (!FRenderer) {
        CreateRenderer();
    } else if (FOwnsRenderer) {
        FreeRenderer();
        CreateRenderer();
    }
    if (FRenderer) ApplyRenderer();
    RefreshRegisteredPass();
}

void TKorvaneRenderPassController::ResetRendererToViewportSize()
{
    if (!FViewport) return;
    // The renderer's own reset runs before it is freed and made again.
    if (FRenderer) FRenderer->Reset();
    ResetRenderer();
}

// UnbindRenderer undoes these two steps in reverse order.
void TKorvaneRenderPassController::BindRenderer()
{
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    context->BindDefaultBuffer();
    context->BeginSceneRendering();
}

void TKorvaneRenderPassController::UnbindRenderer()
{
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    context->EndSceneRendering();
    context->UnbindDefaultBuffer();
}

// ---------------------------------------------------------------------------
// Size

void TKorvaneRenderPassController::SetViewportSize(const TPoint& AValue)
{
    // Only this setter resizes the renderer; the width and height setters below just mark the
    // matrices dirty.
    FViewportSize = AValue;
    MarkMatricesDirty();
    if (FRenderer) ResizeRenderer(FViewportSize, ViewportScale);
}

void TKorvaneRenderPassController::SetViewportWidth(int AValue)
{
    FViewportSize.X = AValue;
    MarkMatricesDirty();
}

void TKorvaneRenderPassController::SetViewportHeight(int AValue)
{
    FViewportSize.Y = AValue;
    MarkMatricesDirty();
}

// For example, with no overwrite, 801 x 600 requested, ScaleViewportSize on, ViewportScale 0.5 and
// a shared scale of 2: 400.5 rounds to 400, height gives 300, and the result is 800 x 600. Without
// a shared context it returns 0 x 0.
TPoint TKorvaneRenderPassController::ComputeRenderingSize(TKorvaneContext*, int AWidth, int AHeight)
{
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!shared) return TPoint(0, 0);
    double w, h;
    if (OverwriteViewportSize) {
        w = FViewportSize.X;
        h = FViewportSize.Y;
    } else if (AWidth <= 0 || AHeight <= 0) {
        w = shared->Width();
        h = shared->Height();
    } else {
        w = AWidth;
        h = AHeight;
    }
    if (ScaleViewportSize) {
        w = RoundEven(w * ViewportScale);
        h = RoundEven(h * ViewportScale);
    }
    return TPoint(RoundEven(w * shared->Scale()), RoundEven(h * shared->Scale()));
}

// ---------------------------------------------------------------------------
// One run of the pass

void TKorvaneRenderPassController::BeginRenderPassRendering(TKorvaneContext*, TAlphaColor, float, uint32_t)
{
    // The viewport's current renderer is saved and restored in EndRenderPassRendering, so passes
    // can nest inside another renderer's frame.
    if (!FViewport || !FRenderer || !FRenderer->SharedContext()) return;
    FOutputRendered = true;
    FPreviousRenderer = FViewport->GetCurrentRenderer();
    FViewport->SetCurrentRenderer(FRenderer);
    FViewport->ApplyLightSettings(FRenderer->KorvaneContext());
    BindRenderer();
}

void TKorvaneRenderPassController::EndRenderPassRendering(TKorvaneContext*)
{
    if (!FRenderer || !FRenderer->SharedContext()) return;
    UnbindRenderer();
    if (FViewport) FViewport->SetCurrentRenderer(FPreviousRenderer);
    // A post pass hands its renderer to the renderer it interrupted.
    if (FType == TRenderPassType::Post && FPreviousRenderer) FPreviousRenderer->SetAttachedRenderer(FRenderer);
}

void TKorvaneRenderPassController::DoOnBeginRenderPass(TContext3D*, int ACount, TRenderPass* APass)
{
    // The user's OnBeginRender fires before BeginSetup, and OnEndRender fires after EndSetup, so
    // user code sees the pass outside its own setup.
    if (OnBeginRender && FRenderer) OnBeginRender(this, FRenderer->SharedContext(), ACount, APass);
    BeginSetup(ACount, APass);
}

void TKorvaneRenderPassController::DoOnEndRenderPass(TContext3D*, int ACount, TRenderPass* APass)
{
    EndSetup(ACount, APass);
    if (OnEndRender && FRenderer) OnEndRender(this, FRenderer->SharedContext(), ACount, APass);
}

void TKorvaneRenderPassController::BeginSetup(int ACount, TRenderPass* APass)
{
    // The view matrix is recomputed at every iteration start, since the camera may have moved.
    FRecalcViewMatrix = true;
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!shared) return;
    FPrevViewMatrix = shared->CurrentCameraMatrix();
    FPrevProjMatrix = shared->CurrentProjectionMatrix();
    ApplyBackgroundColor();
    if (OnBeginSetup) OnBeginSetup(this, shared, ACount, APass);
}

void TKorvaneRenderPassController::EndSetup(int ACount, TRenderPass* APass)
{
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (OnEndSetup && shared) OnEndSetup(this, shared, ACount, APass);
    FRecalcViewMatrix = true;
    // Only the camera matrix is restored; the saved projection matrix is not put back.
    if (shared) shared->SetCameraMatrix(FPrevViewMatrix);
}

void TKorvaneRenderPassController::RenderToContext(TKorvaneContext*, TTexture* ATexture, const TRect& ARect,
                                                   const TPoint&)
{
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    const bool designing = IsDesigning() || TKorvaneContext::IsInDesignTime();
    TTexture* destination = nullptr;
    // Only rectangle passes draw here. At design time an unsupported method, a missing destination
    // or a missing material returns silently; at run time each raises an exception.
    switch (Method) {
    case TRenderPassMethod::RectToFBO: destination = ATexture; break;
    case TRenderPassMethod::RenderListToFBO:
        if (designing) return;
        throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    default:
        if (designing) return;
        throw Exception("TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
    }
    if (!destination) {
        if (designing) return;
        throw Exception("RenderToContext failed - invalid destination texture");
    }
    if (!context->BeginSceneRendering()) return;
    // The guard ends the scene on every path out of the draw, including exceptions.
    TScopeGuard endScene([context] { context->EndSceneRendering(); });

    // The quad is rebuilt only when the rectangle's width or height changes; a moved rectangle of
    // the same size keeps the old corners.
    if (!FRectVBuffer || !FRectIBuffer || ARect.Width() != FRectLastSize.X || ARect.Height() != FRectLastSize.Y) {
        FRectVBuffer = MakeOwned<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
        const float l = float(ARect.Left), t = float(ARect.Top), r = float(ARect.Right), b = float(ARect.Bottom);
        const TPoint3D corners[4] = {{l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}};
        // The strip runs top-left, top-right, bottom-left, bottom-right; v runs from 1 at the top
        // to 0 at the bottom.
        const TPointF uvs[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
        for (int i = 0; i < 4; ++i) {
            FRectVBuffer->SetVertices(i, corners[i]);
            FRectVBuffer->SetTexCoord0(i, uvs[i]);
        }
        // The index buffer is made empty, with zero indices.
        FRectIBuffer = std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt16);
        FRectLastSize = TPoint(ARect.Width(), ARect.Height());
    }

    // The context draws with the current pass's material; this one is only checked for presence.
    auto* material = dynamic_cast<TKorvaneRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader));
    if (!material) {
        if (designing) return;
        throw Exception("pass-controller: failed to render to context - missing material shader");
    }
    context->SetMatrix(TMatrix3D::Identity());
    context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                               TContextState::csScissorOff, TContextState::csFrontFace});
    // The context's blendings are saved and restored by the guard, even if the draw throws.
    const TBlendSettings saved = context->GetBlendings();
    context->SetBlendings(Blendings);
    {
        TScopeGuard restore([context, &saved] { context->SetBlendings(saved); });
        context->DirectDrawPrimitives(TKorvanePrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(),
                                      FRectIBuffer->Buffer(), GetVertexDeclarations(FRectVBuffer->Format()),
                                      FRectVBuffer->VertexSize(), FRectVBuffer->Length(),
                                      int(FRectIBuffer->IndexSize()), FRectIBuffer->Length());
    }
    // The 2D state set above is switched back to 3D for the passes that follow.
    context->SetContextStates({TContextState::cs3DScene});
}

// ---------------------------------------------------------------------------
// Output, inputs, matrices

TMaterialSource* TKorvaneRenderPassController::Shader() const { return FShader; }

// The base output is the renderer's composite texture; the voxelize pass returns its volume
// instead.
TTexture* TKorvaneRenderPassController::GetOutputTexture()
{
    if (!FViewport) return nullptr;
    TKorvaneTextureBitmap* bitmap = FBOTexture();
    TTexture* texture = bitmap ? bitmap->Texture() : nullptr;
    if (!texture) Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", ClassName());
    return texture;
}

TMatrix3D TKorvaneRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) const
{
    // The bias is multiplied on the right of view times projection.
    return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

void TKorvaneRenderPassController::SetInputPass(TKorvaneRenderPassController* APass)
{
    if (FShader) FShader->SetInputPass(APass);
}

TKorvaneRenderPassController* TKorvaneRenderPassController::GetInputPass() const
{
    return FShader ? FShader->InputPass() : nullptr;
}

TMatrix3D TKorvaneRenderPassController::GetCurrentModelViewProjectionMatrix()
{
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!shared) return TMatrix3D::Identity();
    // A screen rectangle is given in pixels: in the 2D state the screen
    // matrix stands in for the camera and the projection.
    if (shared->CurrentStates().Contains(TContextState::cs2DScene))
        return shared->CurrentMatrix() * shared->CurrentScreenMatrix();
    return shared->CurrentModelViewProjectionMatrix();
}

TMatrix3D TKorvaneRenderPassController::GetViewMatrix()
{
    return FRenderer ? GetViewMatrix(FRenderer->SharedContext()) : TMatrix3D::Identity();
}

TMatrix3D TKorvaneRenderPassController::GetViewMatrix(TContext3D* AContext)
{
    // The matrix is cached until BeginSetup or EndSetup sets the flag. The source is chosen in
    // order: the viewport camera, then the shared context's camera, then AContext, then identity.
    if (FRecalcViewMatrix) {
        TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr;
        TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
        if (camera) FViewMatrix = camera->CameraMatrix();
        else if (shared) FViewMatrix = shared->CurrentCameraMatrix();
        else if (AContext) FViewMatrix = AContext->CurrentCameraMatrix();
        else FViewMatrix = TMatrix3D::Identity();
        FRecalcViewMatrix = false;
    }
    return FViewMatrix;
}

TMatrix3D TKorvaneRenderPassController::GetProjectionMatrix()
{
    return FRenderer ? GetProjectionMatrix(FRenderer->SharedContext()) : TMatrix3D::Identity();
}

TMatrix3D TKorvaneRenderPassController::GetProjectionMatrix(TContext3D*)
{
    // The matrix stays cached until the flag is set again. For example, with OverwriteViewportSize
    // at 128 x 128, the aspect is 1; a height of 0 also gives 1.
    if (!FRecalcProjMatrix) return FProjMatrix;
    TKorvaneContext* shared = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (OverwriteViewportSize) {
        TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr;
        const float fov = camera ? camera->AngleOfView() : 45.0f;
        const float aspect = FViewportSize.Y == 0 ? 1.0f : float(double(FViewportSize.X) / FViewportSize.Y);
        const float nearPlane = shared ? shared->NearPlane() : DefaultNearPlane;
        const float farPlane = shared ? shared->FarPlane() : DefaultFarPlane;
        FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(float(double(fov) * Pi / 180.0), aspect, nearPlane, farPlane);
    } else if (FRenderer && FRenderer->SharedContext()) {
        FProjMatrix = FRenderer->SharedContext()->CurrentProjectionMatrix();
    } else {
        // Without a renderer the flag stays set, so the next call tries again.
        return FProjMatrix;
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

// ---------------------------------------------------------------------------
// Controls

void TKorvaneRenderPassController::CreateAllowedControls()
{
    // Both lists are made on first need and owned by the pass, which is their collection owner.
    if (!FAllowedControls) FAllowedControls = MakeOwned<TKorvaneManagedControls>(this, TKorvaneManagedControl::StaticClass());
}

void TKorvaneRenderPassController::CreateIgnoredControls()
{
    if (!FIgnoredControls) FIgnoredControls = MakeOwned<TKorvaneManagedControls>(this, TKorvaneManagedControl::StaticClass());
}

TKorvaneManagedControls* TKorvaneRenderPassController::AllowedControls()
{
    CreateAllowedControls();
    return FAllowedControls.get();
}

TKorvaneManagedControls* TKorvaneRenderPassController::IgnoredControls()
{
    CreateIgnoredControls();
    return FIgnoredControls.get();
}

// Already listed controls are skipped, which also stops the recursion on cycles. Sub-meshes and
// owned controls are added after the control; everything the recursive call adds from index before
// onward is marked implied, so form writing leaves it out.
void TKorvaneRenderPassController::ListControl(TKorvaneManagedControls* AList, TControl3D* ACtrl)
{
    if (!ACtrl || AList->Contains(ACtrl)) return;
    auto* item = static_cast<TKorvaneManagedControl*>(AList->Add());
    item->SetControl(ACtrl);
    item->SetDisplayName(ACtrl->Name());
    // The pass is notified when the control is freed; Notification then clears the item in both
    // lists.
    ACtrl->FreeNotification(this);
    const auto implied = [&](TControl3D* AImplied) {
        const int before = AList->Count();
        ListControl(AList, AImplied);
        for (int i = before; i < AList->Count(); ++i) AList->Item(i)->SetImplied(true);
    };
    if (TClass mesh = MeshClass(); mesh && ACtrl->InheritsFrom(mesh))
        for (TTreeObject* child : ACtrl->ChildList())
            if (child->InheritsFrom(mesh)) implied(static_cast<TControl3D*>(child));
    for (int i = 0; i < ACtrl->ComponentCount(); ++i)
        if (auto* owned = dynamic_cast<TControl3D*>(ACtrl->Components(i))) implied(owned);
}

void TKorvaneRenderPassController::AllowControl(TControl3D* ACtrl) { ListControl(AllowedControls(), ACtrl); }

void TKorvaneRenderPassController::IgnoreControl(TControl3D* ACtrl) { ListControl(IgnoredControls(), ACtrl); }

// With a non-empty allowed list, only covered controls pass, and the ignored list still wins. For
// example, a mesh that is both allowed and ignored is ignored. A null control always counts as
// ignored.
bool TKorvaneRenderPassController::IsControlIgnored(TControl3D* ACtrl)
{
    if (!ACtrl) return true;
    const bool ignored = FIgnoredControls && FIgnoredControls->Covers(ACtrl);
    if (FAllowedControls && FAllowedControls->Count() > 0) return !FAllowedControls->Covers(ACtrl) || ignored;
    return ignored;
}

// ---------------------------------------------------------------------------
// Start-up

namespace units {

void ControllerInitialize()
{
    RegisterClasses({TKorvaneController::StaticClass(), TKorvaneRenderPassController::StaticClass()});
}

// Classes are unregistered in reverse order of registration, the derived class before its base.
void ControllerFinalize()
{
    UnRegisterClass(TKorvaneRenderPassController::StaticClass());
    UnRegisterClass(TKorvaneController::StaticClass());
}

} // namespace units

} // namespace korvane
