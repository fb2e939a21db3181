#pragma once
// Controllers of the render pipeline. A render-pass controller drives one named
// render pass of a context: it decides whether the pass runs this frame, binds
// and releases its renderer around the pass, sizes it, and may replace the
// material of everything the pass draws.
//
// A controller sits under a viewport (IKorvaneViewport), owns a renderer of its
// own and registers a TRenderPass under its Id in the viewport context's pass
// table; the context runs the pass at its stage of every frame and calls back
// into the controller. Rectangle passes draw one screen quad with the pass's
// material (TKorvaneRenderPassMaterial, in Korvane.PassMaterial.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Korvane.Context.Rendering.h"
#include "Korvane.Context.Types.h"
#include "Korvane.Renderer.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Controls3D.h"
#include "Platform.Materials3D.h"
#include "Platform.Math3D.h"
#include "Platform.MeshBuffers.h"
#include "Platform.Tree.h"
#include "Platform.Types3D.h"

namespace korvane {

class TKorvaneContext;
class TShaderProgram;
class TKorvaneRenderPassController;
class TKorvaneRenderPassMaterialSource;

class TKorvaneController : public TTreeObject {
    KORVANE_CLASS(TKorvaneController, TTreeObject)

    explicit TKorvaneController(TComponent* AOwner) : TTreeObject(AOwner) {}

    // Whether the controller takes part in rendering.
    virtual bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool AValue) { FEnabled = AValue; }

private:
    bool FEnabled = true;
};

// One control a pass is told to draw or to leave out.
class TKorvaneManagedControl : public TCollectionItem {
    KORVANE_CLASS(TKorvaneManagedControl, TCollectionItem)

    explicit TKorvaneManagedControl(TCollection* ACollection) : TCollectionItem(ACollection) {}

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& Value) override { FName = Value; }
    TControl3D* Control() const { return FControl; }
    // The pass the item belongs to is told when the control goes, wherever
    // it is owned (another form's node too).
    void SetControl(TControl3D* AValue);
    // From another item: its control; anything else as inherited.
    void Assign(const TPersistent* Source) override;
    // Listed with the control of another item (a sub-mesh of a listed mesh):
    // not written to forms, which list that control alone.
    bool Implied() const { return FImplied; }
    void SetImplied(bool AValue) { FImplied = AValue; }

private:
    std::string FName;
    TControl3D* FControl = nullptr;
    bool FImplied = false;
};

class TKorvaneManagedControls : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneManagedControls, TOwnedCollection)

    TKorvaneManagedControls(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}

    TKorvaneManagedControl* Item(int AIndex) const { return static_cast<TKorvaneManagedControl*>(Items(AIndex)); }
    // The first item whose control is ACtrl; -1 when none.
    int IndexOf(const TControl3D* ACtrl) const;
    bool Contains(const TControl3D* ACtrl) const { return IndexOf(ACtrl) >= 0; }
    // Whether ACtrl is listed, or comes with a listed control as listing adds
    // them (a sub-mesh of a listed mesh, a control a listed one owns), also
    // one made after the listing (a model's meshes, loaded again).
    bool Covers(const TControl3D* ACtrl) const;
    TKorvaneManagedControl* GetManagedControl(const TControl3D* ACtrl) const;
    // Deletes the first item of ACtrl.
    void Remove(const TControl3D* ACtrl);
    // A removed component: every item of it forgets its control.
    void Notification(TComponent* AComponent, TOperation Operation);
};

// Fired around a pass's setup and rendering (ASender, AContext, ACount, APass).
using TRenderPassEvent = TEvent<TObject*, TContext3D*, int, TRenderPass*>;

// The metaclass of the render-pass controllers: a pass made through its class
// reference (form reading) is completed like one made by Create, so that the
// most-derived class sets its defaults and makes its material source.
class TKorvaneRenderPassControllerClass : public TMetaClass {
public:
    using TMetaClass::TMetaClass;
    TComponent* CreateComponent(TComponent* AOwner) const override;
};

template <class T>
using TPassClassInfo = TClassInfo<T, TKorvaneRenderPassControllerClass>;

// Defines T::StaticClass() for a pass class that declares no property of its own.
#define KORVANE_IMPLEMENT_PASS_CLASS(ThisClass, UnitName)                     \
    ::korvane::TClass ThisClass::StaticClass()                                \
    {                                                                         \
        static const ::korvane::TPassClassInfo<ThisClass> info(UnitName);     \
        return &info;                                                         \
    }

// The published settings whose defaults a pass's InitDefaults changes: each
// pass declares them again with its own, so that a form holds only what
// differs from a new pass of that class.
struct TPassPropertyDefaults {
    TRenderPassType Type = TRenderPassType::Pre;
    TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
    TRenderPassRenderingProc RenderProc = TRenderPassRenderingProc::DefaultRendering;
    int32_t Iterations = 1;
    int32_t ViewportWidth = 0;
    int32_t ViewportHeight = 0;
    bool OverwriteViewportSize = false;
};

// Drives one render pass: the context's pass runner sees it as an
// IRenderPassControl, the materials that sample its output as an
// IRenderPassOutput.
class TKorvaneRenderPassController : public TKorvaneController,
                                     public IRenderPassControl,
                                     public IRenderPassOutput {
    KORVANE_CLASS(TKorvaneRenderPassController, TKorvaneController)

    // A controller of class T, constructed and then set up (defaults, the
    // viewport found up the owner's chain, its renderer, its control lists).
    template <class T, class... Args>
    static T* Create(TComponent* AOwner, const std::string& AId, Args&&... AArgs)
    {
        return InitializeObject(new T(AOwner, std::forward<Args>(AArgs)...), [&](T* ACtrl) {
            ACtrl->FId = AId;
            ACtrl->AfterConstruction();
        });
    }

    // Construction alone: the defaults below, no viewport, no renderer.
    // AfterConstruction does the rest.
    explicit TKorvaneRenderPassController(TComponent* AOwner);
    ~TKorvaneRenderPassController() override;

    // InitDefaults, CreateRenderer, ResetRendererToViewportSize, the matrices
    // and the control lists.
    virtual void AfterConstruction();

    // --- what the context and the materials rely on ---------------------------

    TComponent* PassComponent() override { return this; }
    // The kind classes of the materials' inputs answer their own kind.
    TRenderPassKind PassKind() const override { return TRenderPassKind::Other; }
    bool Enabled() const override { return TKorvaneController::Enabled(); }
    void SetEnabled(bool AValue) override { TKorvaneController::SetEnabled(AValue); }
    int PassIterations() const override { return Iterations; }
    TRenderPassMethod PassMethod() const override { return Method; }
    TRenderPassRenderingProc PassRenderProc() const override { return RenderProc; }

    // How many times the context runs the pass per frame (0 counts as 1).
    int Iterations = 1;
    virtual void SetIterations(int AValue) { Iterations = AValue; }
    TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
    TRenderPassRenderingProc RenderProc = TRenderPassRenderingProc::DefaultRendering;

    // Frames counted by the pass's scene begin, skipped ones included.
    uint64_t FrameCount() const { return FFrameCount; }
    void IncFrameCount() override { ++FFrameCount; }
    // Skips the pass for the next frame.
    virtual void SkipRendering() { FDoSkipRendering = true; }
    bool RenderingSkipped() const override { return FDoSkipRendering; }
    // Clears the skip flag and nothing else.
    void ResetSkippedRendering() override { FDoSkipRendering = false; }

    // The material source that replaces the materials of what the pass draws, or nil.
    TMaterialSource* Shader() const override;
    virtual void SetShader(TKorvaneRenderPassMaterialSource* AValue) { FShader = AValue; }
    TKorvaneRenderPassMaterialSource* PassShader() const { return FShader; }
    // The base draws every primitive kind.
    bool IsPrimitivesKindSupported(TPrimitivesKind) const override { return true; }
    // Internal passes (those a composite renderer builds) never enter a pass table.
    virtual bool IsInternalRenderPass() const { return false; }

    // Makes the pass's renderer current on the viewport and binds it / gives it back.
    void BeginRenderPassRendering(TKorvaneContext* AContext, TAlphaColor AFill, float ADepth,
                                  uint32_t AStencil) override;
    void EndRenderPassRendering(TKorvaneContext* AContext) override;
    // The size the context is set to while the pass runs.
    TPoint ComputeRenderingSize(TKorvaneContext* AContext, int AWidth, int AHeight) override;
    // The texture the pass renders into, or nil.
    TTexture* GetOutputTexture() override;
    // What the output holds from its creation until the pass first renders
    // into it, when the pass has such a value (true): what the materials that
    // sample the pass read from a pass that never ran, one disabled from the
    // start say. The base has none and leaves a new output undefined.
    virtual bool NeutralOutput(TAlphaColorF& AColor) const
    {
        (void)AColor;
        return false;
    }
    TTexture* OutputTexture() { return GetOutputTexture(); }
    bool OutputRendered() const override { return FOutputRendered; }
    // Told by the pass's renderer when it makes the output anew: the output
    // holds nothing the pass rendered (only its neutral value, if it has one).
    void OutputCreated() { FOutputRendered = false; }
    // Draws ARect as one quad with the pass material (method RectToFBO).
    void RenderToContext(TKorvaneContext* AContext, TTexture* ATexture, const TRect& ARect,
                         const TPoint& ADstPos) override;

    // The texture matrix of the pass (kept up to date by the pass while it
    // renders), times the bias matrix when AUseBias: materials that sample
    // the pass's output project their positions with it.
    TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) const override;
    TMatrix3D GetTextureMatrix(bool AUseBias) const { return GetTextureMatrix(nullptr, AUseBias); }
    void SetTextureMatrix(const TMatrix3D& AValue) { FTextureMatrix = AValue; }
    const TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
    // The material source's input pass (nothing / nil without a material source).
    virtual void SetInputPass(TKorvaneRenderPassController* APass);
    TKorvaneRenderPassController* GetInputPass() const override;
    virtual TMatrix3D GetCurrentModelViewProjectionMatrix();

    // --- identity and viewport ---------------------------------------------

    const std::string& Id() const { return FId; }
    virtual void SetId(const std::string& AValue);
    TRenderPassType _Type() const { return FType; }
    virtual void Set_Type(TRenderPassType AValue);
    IKorvaneViewport* Viewport() const { return FViewport; }
    virtual void SetViewport(IKorvaneViewport* AValue);
    // The viewport as the component a form names; setting a component that
    // is no viewport raises EPropertyError.
    TComponent* ViewportComponent() const;
    void SetViewportComponent(TComponent* AValue);
    void SetName(const std::string& NewName) override;

    // Removes both ids from the context's pass table (nothing without one).
    virtual void UnregisterRenderPassIds(TContext3D* AContext, const std::string& AOldId, const std::string& ANewId);
    virtual void UnregisterRenderPassIdsFromViewport(const std::string& AOldId, const std::string& ANewId);
    // Registers or refreshes the pass object in the viewport context's table.
    virtual void UpdateRenderPass();
    // A new pass object for the renderer's context, in no table (the caller owns it).
    virtual TRenderPass* CreateRenderPassInstance(TContext3D* AContext);
    // Called by the viewport after it resized.
    virtual void UpdateOnResize();
    void SetViewportSizeAndScaleWithoutResize(IKorvaneViewport* AViewport, const TPoint& ASize, float AScale);

    // --- renderer ------------------------------------------------------------

    TRenderer* Renderer() const { return FRenderer; }
    void SetRenderer(TRenderer* AValue) { FRenderer = AValue; }
    bool OwnsRenderer() const { return FOwnsRenderer; }
    TRenderer* PreviousRenderer() const { return FPreviousRenderer; }
    TRendererType RendererType() const { return FRendererType; }
    virtual void SetRendererType(TRendererType AValue);
    TRendererFlags RendererFlags() const { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
    virtual TFrameBufferObject* FBO() const;
    virtual TKorvaneTextureBitmap* FBOTexture() const;

    virtual void CreateRenderer();
    virtual void ApplyRenderer();
    virtual void ResizeRenderer(const TPoint& ASize, float AScale);
    virtual void SetRendererColor(const TAlphaColorF& AColor);
    // Lets a pass supply its renderer's composite texture; the base supplies none.
    virtual void CreateTargetTexture(TRenderer* ASender, const TPoint& ASize, float AScale,
                                     TKorvaneTextureBitmap*& ATexture);
    virtual void ApplyBackgroundColor();
    virtual void ResetRenderer();
    // After the renderer changed: the pass registered in the viewport
    // context's table is made again for the new renderer's context.
    void RefreshRegisteredPass();
    virtual void ResetRendererToViewportSize();
    virtual void BindRenderer();
    virtual void UnbindRenderer();

    // --- size and colour -----------------------------------------------------

    const TPoint& ViewportSize() const { return FViewportSize; }
    virtual void SetViewportSize(const TPoint& AValue);
    int ViewportWidth() const { return FViewportSize.X; }
    virtual void SetViewportWidth(int AValue);
    int ViewportHeight() const { return FViewportSize.Y; }
    virtual void SetViewportHeight(int AValue);
    bool OverwriteViewportSize = false;
    bool ScaleViewportSize = false;
    // Declared for form compatibility; nothing reads it.
    bool UseRealViewportSize = false;
    float ViewportScale = 0.0f;
    bool OverwriteColor() const { return FOverwriteColor; }
    virtual void SetOverwriteColor(bool AValue);
    TAlphaColor BackgroundColor() const { return FBackgroundColor; }
    virtual void SetBackgroundColor(TAlphaColor AValue);
    TBlendSettings Blendings{};

    // --- matrices ------------------------------------------------------------

    virtual TMatrix3D GetViewMatrix();
    virtual TMatrix3D GetViewMatrix(TContext3D* AContext);
    virtual TMatrix3D GetProjectionMatrix();
    virtual TMatrix3D GetProjectionMatrix(TContext3D* AContext);
    const TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
    const TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }
    void MarkMatricesDirty()
    {
        FRecalcViewMatrix = true;
        FRecalcProjMatrix = true;
    }

    // --- controls ------------------------------------------------------------

    // Made on first use.
    TKorvaneManagedControls* AllowedControls();
    TKorvaneManagedControls* IgnoredControls();
    void SetAllowedControls(const TKorvaneManagedControls* AValue) { AllowedControls()->Assign(AValue); }
    void SetIgnoredControls(const TKorvaneManagedControls* AValue) { IgnoredControls()->Assign(AValue); }
    // Lists the control with its sub-meshes and owned 3D controls, recursively.
    virtual void AllowControl(TControl3D* ACtrl);
    virtual void IgnoreControl(TControl3D* ACtrl);
    virtual bool IsControlIgnored(TControl3D* ACtrl);

    // --- events and per-iteration hooks ----------------------------------------

    TRenderPassEvent OnBeginSetup, OnEndSetup, OnBeginRender, OnEndRender;
    virtual void BeginSetup(int ACount, TRenderPass* APass);
    virtual void EndSetup(int ACount, TRenderPass* APass);
    virtual void DoOnBeginRenderPass(TContext3D* AContext, int ACount, TRenderPass* APass);
    virtual void DoOnEndRenderPass(TContext3D* AContext, int ACount, TRenderPass* APass);

    void Notification(TComponent* AComponent, TOperation Operation) override;
    // Read from a form under a viewport without naming it: the pass joins
    // the viewport it sits under.
    void Loaded() override;

    // Declares the settings of TPassPropertyDefaults with ADefaults.
    template <class TInfo>
    static void DeclarePassDefaults(TInfo& AInfo, const TPassPropertyDefaults& ADefaults);

    // Whether the controller is in the designer (failures are relaxed then).
    bool IsDesigning() const { return ComponentState().Contains(csDesigning); }

protected:
    virtual void InitDefaults();
    // What every rectangle pass starts with: type Post, method RectToFBO, a
    // renderer without G-buffer or internal passes, one iteration, and blend
    // entry 0 disabled with add and one/one for colour and alpha.
    void InitRectPassDefaults();
    // The start of a full-screen pass's frame: clears colour and depth of the
    // renderer's default frame buffer to black, draws into colour 0, and looks
    // from the identity camera with the viewport camera's angle of view.
    void BeginRectPassFrame(TKorvaneContext* AContext);
    // A render target of ASize at AScale holding half floats (red and green
    // with ATwoChannels, red alone otherwise), linearly filtered and clamped to
    // a white border, so that what lies outside the map reads as far away.
    static TKorvaneTextureBitmap* CreateHalfFloatTarget(const TPoint& ASize, float AScale, bool ATwoChannels);
    virtual void SetupRenderPass(TRenderPass*) {}
    // The pass's material source, made by each concrete pass; the base has none.
    virtual TKorvaneRenderPassMaterialSource* CreateShader() { return nullptr; }
    virtual void CreateAllowedControls();
    virtual void CreateIgnoredControls();
    void BeforeDestruction() override;
    // The viewport up the parent chain (starting at the owner without a parent).
    IKorvaneViewport* FindPassViewport() const;

    // Ping-pong between two targets for passes whose iterations feed each
    // other, so that no draw samples the texture it draws into (undefined in
    // GL): attaches the renderer's composite texture (AToComposite) or a
    // scratch texture of its size to colour 0 of the renderer's default frame
    // buffer and answers it; nil without a renderer or context.
    TTexture* AttachIterationTarget(bool AToComposite);
    // The number of iterations the context runs in one execution (0 counts as 1).
    int RunIterations() const { return Iterations == 0 ? 1 : Iterations; }
    // The scratch target, made (or remade) at the composite texture's size.
    TTexture* PingPongTexture();

    TOwned<TVertexBuffer> FRectVBuffer;
    std::unique_ptr<TIndexBuffer> FRectIBuffer;
    TPoint FRectLastSize{0, 0};
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    IKorvaneViewport* FViewport = nullptr;
    bool FOwnsRenderer = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    TRenderer* FRenderer = nullptr;
    TRenderer* FPreviousRenderer = nullptr;
    bool FOverwriteColor = false;
    TAlphaColor FBackgroundColor = 0;
    TKorvaneRenderPassMaterialSource* FShader = nullptr;
    uint64_t FFrameCount = 0;
    bool FDoSkipRendering = false;
    TMatrix3D FPrevViewMatrix = TMatrix3D::Identity();
    TMatrix3D FPrevProjMatrix = TMatrix3D::Identity();
    TMatrix3D FViewMatrix = TMatrix3D::Identity();
    bool FRecalcViewMatrix = true;
    TMatrix3D FProjMatrix = TMatrix3D::Identity();
    bool FRecalcProjMatrix = true;
    TMatrix3D FTextureMatrix = TMatrix3D::Identity();
    bool FOutputRendered = false;
    TMatrix3D FBiasMatrix = TMatrix3D::Identity();
    TPoint FViewportSize{0, 0};
    TOwned<TKorvaneManagedControls> FAllowedControls;
    TOwned<TKorvaneManagedControls> FIgnoredControls;
    TOwned<TTexture> FPingPongTexture;

private:
    void ListControl(TKorvaneManagedControls* AList, TControl3D* ACtrl);
    void FreeRenderer();
};

template <class TInfo>
void TKorvaneRenderPassController::DeclarePassDefaults(TInfo& AInfo, const TPassPropertyDefaults& ADefaults)
{
    using T = TKorvaneRenderPassController;
    AInfo.Property("_Type", &T::_Type, &T::Set_Type, TValue::From(ADefaults.Type));
    AInfo.Property("Method", &T::Method, &T::Method, TValue::From(ADefaults.Method));
    AInfo.Property("RenderProc", &T::RenderProc, &T::RenderProc, TValue::From(ADefaults.RenderProc));
    AInfo.Property(
        "Iterations", &T::Iterations, [](T& o, int32_t v) { o.SetIterations(v); }, TValue::From(ADefaults.Iterations));
    AInfo.Property("ViewportWidth", &T::ViewportWidth, &T::SetViewportWidth, TValue::From(ADefaults.ViewportWidth));
    AInfo.Property("ViewportHeight", &T::ViewportHeight, &T::SetViewportHeight,
                   TValue::From(ADefaults.ViewportHeight));
    AInfo.Property("OverwriteViewportSize", &T::OverwriteViewportSize, &T::OverwriteViewportSize,
                   TValue::From(ADefaults.OverwriteViewportSize));
}

// Every memory-barrier flag: what a pass sets before it reads what earlier
// passes wrote.
TMemoryBarrierFlags AllMemoryBarrierFlags();

} // namespace korvane
