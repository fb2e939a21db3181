#include "Korvane.Viewport.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Korvane.Camera.h"
#include "Korvane.Context.GLES.Windows.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.Controller.h"
#include "Korvane.Filter.h"
#include "Korvane.Light.h"
#include "Korvane.Mesh.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Forms.h"
#include "Platform.Log.h"

namespace korvane {

TClass TKorvaneViewport::StaticClass()
{
    using T = TKorvaneViewport;
    // The settings a form resource streams (a viewport is set up in its form).
    static const TClassInfo<T> info("Korvane.Viewport", [](auto& c) {
        // Where the design camera's controller stands and how it is turned.
        c.Property("DesignPosition", [](const T& v) { return &v.DesignPosition(); });
        c.Property("DesignRotationAngle", [](const T& v) { return &v.DesignRotationAngle(); });
        // The constructor fills its parent: a viewport aligned to nothing is
        // the one a form must write.
        c.Property("Align", &T::Align, &T::SetAlign, TValue::From(TAlignLayout::Client));
        c.Property("RendererType", &T::RendererType, &T::SetRendererType, TValue::From(TRendererType::ForwardRenderer));
        c.Property("ManualRendering", &T::ManualRendering, &T::SetManualRendering, TValue::From(false));
        c.Property("UseFixedFrameRate", &T::UseFixedFrameRate, &T::SetUseFixedFrameRate);
        c.Property("FixedFrameRate", &T::FixedFrameRate, &T::SetFixedFrameRate, TValue::From(int32_t(60)));
        c.Property("FrustumCulling", &T::FrustumCulling, &T::SetFrustumCulling, TValue::From(true));
        c.Property("HighRes", &T::HighRes, &T::SetHighRes, TValue::From(false));
        c.Property("VSync", &T::VSync, &T::SetVSync, TValue::From(false));
        c.Property("NearPlane", &T::NearPlane, &T::SetNearPlane);
        c.Property("FarPlane", &T::FarPlane, &T::SetFarPlane);
        c.Property("Fog", &T::GetFog, &T::SetFog, TValue::From(false));
        c.Property("FogDensity", &T::GetFogDensity, &T::SetFogDensity);
        c.Property("FogStart", &T::GetFogStart, &T::SetFogStart);
        c.Property("FogEnd", &T::GetFogEnd, &T::SetFogEnd);
        c.Property("FogColor", &T::GetFogColor, &T::SetFogColor);
        // Written after FogColor, so the exact colour is the one read last.
        c.Property("FogColorF", &T::GetFogColorF, &T::SetFogColorF);
        c.Property("OpaqueSaturation", &T::OpaqueSaturation, &T::SetOpaqueSaturation);
        c.Property("TranslucentSaturation", &T::TranslucentSaturation, &T::SetTranslucentSaturation);
        c.Property("CompositeSaturation", &T::CompositeSaturation, &T::SetCompositeSaturation);
        c.Property("EmissiveBlur", &T::GetEmissiveBlur, &T::SetEmissiveBlur);
        c.Property("GlobalIllumDetail", &T::GetGlobalIllumDetail, &T::SetGlobalIllumDetail);
        c.Property("GlobalIllumSoftness", &T::GetGlobalIllumSoftness, &T::SetGlobalIllumSoftness);
        c.Property("ShadowStrength", &T::GetShadowStrength, &T::SetShadowStrength);
        c.Property("ReflectionStrength", &T::GetReflectionStrength, &T::SetReflectionStrength);
        c.Property("FXAA", &T::GetFXAA, &T::SetFXAA);
        c.Property("DiagnosticsActive", &T::DiagnosticsActive, &T::SetDiagnosticsActive, TValue::From(false));
        c.Property("Camera", &T::Camera, &T::SetCamera);
        c.Property("Color", &T::Color, &T::SetColor);
        c.Property("Multisample", &T::Multisample, &T::SetMultisample, TValue::From(TMultisample::TwoSamples));
        c.Property("UsingDesignCamera", &T::UsingDesignCamera, &T::SetUsingDesignCamera);
    });
    return &info;
}

using viewport_detail::TLockScope;

namespace {

constexpr int DesignTag = 0xFFFE;

// Sky boxes are found by class name: their unit sits above this one.
bool IsSkyBox(const TObject* AObject)
{
    for (TClass c = AObject->ClassType(); c; c = c->ClassParent())
        if (c->ClassName() == "TKorvaneSkyBox") return true;
    return false;
}

} // namespace

int TKorvaneViewport::MaxBitmapSize = 8192;
// The monitor's rate when the program shows windows and the window system can
// tell it; else the common 60 Hz.
std::function<int32_t()> TKorvaneViewport::QueryDisplayRefreshRate = [] {
    const TFormsWindowSystem* system = FormsWindowSystem();
    const int rate = system && system->RefreshRate && !Application().Headless() ? system->RefreshRate() : 0;
    return int32_t(rate > 0 ? rate : 60);
};

// ---------------------------------------------------------------- diagnostics

TRenderingDiagnostics TRenderingDiagnostics::Create(bool AEnabled)
{
    TRenderingDiagnostics d;
    d.Enabled = AEnabled;
    d.AverageFrameTimeClip = 30;
    d.AverageDrawCycleClip = 1000;
    return d;
}

// ---------------------------------------------------------------- rendering helper

bool TKorvaneRenderingHelper::IsBoundless(TControl3D* ACtrl)
{
    return dynamic_cast<TLight*>(ACtrl) || dynamic_cast<TDummy*>(ACtrl) || dynamic_cast<TCamera*>(ACtrl) ||
           IsSkyBox(ACtrl);
}

TBoundingBox TKorvaneRenderingHelper::WorldBox(TControl3D* ACtrl)
{
    if (auto* k = dynamic_cast<TKorvaneControl*>(ACtrl)) return k->GetAbsoluteBoundingBox();
    const TBoundingBox b = ACtrl->SizeBox();
    const TMatrix3D& m = ACtrl->AbsoluteMatrix();
    TPoint3D corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = TPoint3D(i & 1 ? b.Right : b.Left, i & 2 ? b.Bottom : b.Top, i & 4 ? b.Far : b.Near) * m;
    return TBoundingBox::Create(std::span<const TPoint3D>(corners, 8));
}

static bool PassesVisibility(TControl3D* ACtrl, TComponentState AComponentState)
{
    if (ACtrl->Visible()) return true;
    return AComponentState.Contains(csDesigning) && !ACtrl->Locked();
}

bool TKorvaneRenderingHelper::Renderable(TControl3D* ACtrl, const TKorvaneFrustum& AFrustum,
                                         TComponentState AComponentState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility)
{
    if (!ACtrl) return false;
    if (ACheckVisibility && !PassesVisibility(ACtrl, AComponentState)) return false;
    if (IsBoundless(ACtrl)) return true;
    const TBoundingBox box = WorldBox(ACtrl);
    if (auto* k = dynamic_cast<TKorvaneControl*>(ACtrl)) {
        if (AComponentState.Contains(csDesigning) || !AFrustumCulling || !k->FrustumCullingCheck()) {
            ASceneBounds = ASceneBounds.Union(box);
            return true;
        }
    }
    if (!AFrustum.IsAABBInFrustum(box)) return false;
    ASceneBounds = ASceneBounds.Union(box);
    return true;
}

void TKorvaneRenderingHelper::UpdateSceneBounds(TControl3D* ACtrl, TComponentState AComponentState,
                                                TBoundingBox& ASceneBounds)
{
    if (!ACtrl || !PassesVisibility(ACtrl, AComponentState) || IsBoundless(ACtrl)) return;
    ASceneBounds = ASceneBounds.Union(WorldBox(ACtrl));
}

// ---------------------------------------------------------------- construction

TComponent* TKorvaneViewport::CheckOwner(TComponent* AOwner)
{
    RegisterOpenGLWindowsContext();
    if (!AOwner) throw Exception("owner component not set");
    return AOwner;
}

TKorvaneViewport::TKorvaneViewport(TComponent* AOwner)
    : TControl(CheckOwner(AOwner)), FClock(GetDefaultClock()), FNearPlane(DefaultNearPlane),
      FFarPlane(DefaultFarPlane)
{
    DesignTimeMode = Designing();
    FDiagnostics = TRenderingDiagnostics::Create(false);
    FDiagnostics.FrameTimeWatch = TStopwatch(FClock);
    FDiagnostics.DrawCycleWatch = TStopwatch(FClock);
    FFog = TKorvaneFogSettings::Create(false, 2, 0.001f, 100, 500);
    FSceneBounds = TBoundingBox(0, 0, 0, 128, 128, 128);

    FDesignPosition = MakeOwned<TPosition3D>(TPoint3D(0, 0, 0));
    FDesignPosition->OnChange = [this](TObject* S) { DesignPositionChanged(S); };
    FDesignRotationAngle = MakeOwned<TPosition3D>(TPoint3D(0, 0, 0));
    FDesignRotationAngle->OnChange = [this](TObject* S) { DesignRotationChanged(S); };
    FDesignRotationAngle->OnChangeX = [this](TObject*) { DesignRotationComponentChanged(0); };
    FDesignRotationAngle->OnChangeY = [this](TObject*) { DesignRotationComponentChanged(1); };
    FDesignRotationAngle->OnChangeZ = [this](TObject*) { DesignRotationComponentChanged(2); };

    // The design camera rides on an orbit controller that belongs to the viewport.
    FDesignCameraX = new TKorvaneSmoothCameraController(this);
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(DesignTag);
    FDesignCameraX->SetParent(this);
    FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
    FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
    FDesignCameraX->SetEnabled(false);
    FDesignCamera = new TCamera(FDesignCameraX);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->SetTag(DesignTag);
    FDesignCamera->SetParent(FDesignCameraX);
    FDesignCamera->SetTarget(FDesignCameraX);
    FDesignCameraX->SetCamera(FDesignCamera);
    FDesignCameraX->SetLocked(true);
    FDesignCamera->SetLocked(true);
    // Helpers of the designer: picking at run time never answers them.
    FDesignCameraX->SetHitTest(false);
    FDesignCamera->SetHitTest(false);
    // Keys reach the scene's focused object through the viewport: a press
    // gives it the form's focus; Tab passes it by.
    SetCanFocus(true);
    TabStop = false;

    if (Designing()) {
        FDesignTimer = new TTimer(this);
        FDesignTimer->SetInterval(250);
        FDesignTimer->OnTimer = [this](TObject*) {
            if (Visible() && ParentedVisible()) Invalidate();
        };
        FDesignTimer->SetEnabled(true);
    }

    FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
        [this](TObject*, const TMessageBase&) { ForceResize(); });

    SetAlign(TAlignLayout::Client);
    if (auto* parent = dynamic_cast<TControl*>(AOwner)) SetParent(parent);

    FDepthStencil = true;
    SetColor(0xFF000000);
    FInvalidated = false;
    FUseFixedFrameRate = true;
    SetFixedFrameRate(60);

    FFixedInterval.reset(new TKorvaneTimer());
    FFixedInterval->SetInterval(FFrameRateStep);
    FFixedInterval->SetOnTimer([this](TObject* S) { FixedIntervalTick(S); });

    FDiagnostics.DisplayRefreshRate = QueryDisplayRefreshRate ? QueryDisplayRefreshRate() : 0;
    FConstructed = true;
    AttachDesignController();
    // Laid out by its parent before it could take a size: the first resize is now.
    if (ParentControl()) Resize();
    Invalidate();
}

TKorvaneViewport::~TKorvaneViewport() = default;

void TKorvaneViewport::AttachDesignController()
{
    if (!FDesignCameraX) return;
    FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
    FDesignCameraX->SetEnabled(true);
}

void TKorvaneViewport::BeforeDestruction()
{
    // The timer thread goes first, joined: a tick it still delivers finds the
    // viewport destroying and returns.
    if (FFixedInterval) {
        // Freeing it terminates and waits for it, unless the viewport is
        // freed from a tick the thread waits for: then it ends on its own.
        FFixedInterval.reset();
    }
    if (FDesignCamera) {
        TCamera* camera = FDesignCamera;
        FDesignCamera = nullptr;
        camera->Free();
    }
    if (FDesignCameraX) {
        TKorvaneSmoothCameraController* ctrl = FDesignCameraX;
        FDesignCameraX = nullptr;
        ctrl->Free();
    }
    FRenderPasses.clear();
    TMessageManager::DefaultManager().Unsubscribe(FScaleChangedId);
    DeleteChildren();
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    FBitmap.reset();
    FLights.clear();
    FRenderingList.clear();
    TControl::BeforeDestruction();
}

// ---------------------------------------------------------------- properties

void TKorvaneViewport::SetRendererType(TRendererType AValue)
{
    FRendererType = AValue;
    RecreateRenderer();
}

void TKorvaneViewport::SetUseFixedFrameRate(bool AValue)
{
    FUseFixedFrameRate = AValue;
    if (!Designing() && FFixedInterval) FFixedInterval->SetActive(AValue);
}

void TKorvaneViewport::SetFixedFrameRate(int32_t AValue)
{
    FFixedFrameRate = AValue;
    UpdateFrameRateStep();
}

void TKorvaneViewport::UpdateFrameRateStep()
{
    int32_t rate = FFixedFrameRate;
    if (!Designing() && FVSync) rate = std::min(FDiagnostics.DisplayRefreshRate, FFixedFrameRate);
    if (rate > 0) FFrameRateStep = 1000 / rate;
    else FFrameRateStep = FFixedFrameRate > 0 ? 1000 / FFixedFrameRate : 1000;
    if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TKorvaneViewport::SetHighRes(bool AValue)
{
    FHighRes = AValue;
    Resize();
}

void TKorvaneViewport::SetVSync(bool AValue)
{
    FVSync = AValue;
    UpdateFrameRateStep();
}

void TKorvaneViewport::SetNearPlane(float AValue)
{
    FNearPlane = AValue;
    UpdateRenderSettings();
}

void TKorvaneViewport::SetFarPlane(float AValue)
{
    FFarPlane = AValue;
    UpdateRenderSettings();
}

void TKorvaneViewport::SetFog(bool AValue)
{
    FFog.Enabled = AValue;
    UpdateRenderSettings();
}

void TKorvaneViewport::SetFogMode(uint8_t AValue)
{
    FFog.Mode = AValue;
    UpdateRenderSettings();
}

void TKorvaneViewport::SetFogDensity(float AValue)
{
    FFog.Density = AValue;
    UpdateRenderSettings();
}

void TKorvaneViewport::SetFogStart(float AValue)
{
    FFog.FogStart = AValue;
    UpdateRenderSettings();
}

void TKorvaneViewport::SetFogEnd(float AValue)
{
    FFog.FogEnd = AValue;
    UpdateRenderSettings();
}

TAlphaColor TKorvaneViewport::GetFogColor() const { return FFog.Color.ToAlphaColor(); }

void TKorvaneViewport::SetFogColor(TAlphaColor AValue) { SetFogColorF(TAlphaColorF::Create(AValue)); }

void TKorvaneViewport::SetFogColorF(const TAlphaColorF& AValue)
{
    FFog.Color = AValue;
    UpdateRenderSettings();
}

TCompositeRenderer* TKorvaneViewport::CompositeRenderer() const
{
    return dynamic_cast<TCompositeRenderer*>(FRenderer.get());
}

void TKorvaneViewport::SetSaturation(const TPoint3D& AValue)
{
    FSaturation = AValue;
    if (auto* r = CompositeRenderer()) r->SetSaturation(FSaturation);
}

float TKorvaneViewport::GetSaturationComponent(int AIndex) const
{
    switch (AIndex) {
    case 0: return FSaturation.X;
    case 1: return FSaturation.Y;
    case 2: return FSaturation.Z;
    default: return 0;
    }
}

void TKorvaneViewport::SetSaturationComponent(int AIndex, float AValue)
{
    switch (AIndex) {
    case 0: FSaturation.X = AValue; break;
    case 1: FSaturation.Y = AValue; break;
    case 2: FSaturation.Z = AValue; break;
    default: return;
    }
    if (auto* r = CompositeRenderer()) r->SetSaturation(FSaturation);
}

void TKorvaneViewport::SetEmissiveBlur(int32_t AValue)
{
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (auto* r = CompositeRenderer()) r->SetEmissiveBlur(FEmissiveBlur);
}

void TKorvaneViewport::SetGlobalIllumDetail(int32_t AValue)
{
    FGlobalIllumDetail = AValue;
    if (auto* r = CompositeRenderer()) r->SetGlobalIllumDetail(FGlobalIllumDetail);
}

void TKorvaneViewport::SetGlobalIllumSoftness(float AValue)
{
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (auto* r = CompositeRenderer()) r->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TKorvaneViewport::SetShadowStrength(float AValue)
{
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* r = CompositeRenderer()) r->SetShadowStrength(FShadowStrength);
}

void TKorvaneViewport::SetReflectionStrength(float AValue)
{
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* r = CompositeRenderer()) r->SetReflectionStrength(FReflectionStrength);
}

void TKorvaneViewport::SetFXAA(int32_t AValue)
{
    FXAASteps = std::clamp(AValue, 0, 8);
    if (auto* r = CompositeRenderer()) r->SetFXAA(FXAASteps);
}

void TKorvaneViewport::PassCompositeSettings()
{
    auto* r = CompositeRenderer();
    if (!r) return;
    r->SetSaturation(FSaturation);
    r->SetEmissiveBlur(FEmissiveBlur);
    r->SetGlobalIllumDetail(FGlobalIllumDetail);
    r->SetGlobalIllumSoftness(FGlobalIllumSoftness);
    r->SetShadowStrength(FShadowStrength);
    r->SetReflectionStrength(FReflectionStrength);
    r->SetFXAA(FXAASteps);
}

TCamera* TKorvaneViewport::SwitchViewportCamera(TCamera* ACamera)
{
    TCamera* previous = FCamera;
    if (FCamera == ACamera) return previous;
    if (FCamera) FCamera->RemoveFreeNotification(this);
    // The design camera is the viewport's own; it is never "the" camera.
    FCamera = ACamera == FDesignCamera ? nullptr : ACamera;
    if (FCamera) FCamera->FreeNotification(this);
    FUpdateFrustum = true;
    return previous;
}

void TKorvaneViewport::SetCamera(TCamera* AValue)
{
    if (FCamera == AValue) return;
    SwitchViewportCamera(AValue);
    if (Context() && !FUsingDesignCamera && !Designing()) {
        Repaint();
        ForceUpdateEffects();
    }
}

void TKorvaneViewport::SetColor(TAlphaColor AValue)
{
    FFill = AValue;
    if (FRenderer) FRenderer->SetColor(TAlphaColorF::Create(AValue));
    Repaint();
}

void TKorvaneViewport::SetUsingDesignCamera(bool AValue)
{
    if (FUsingDesignCamera == AValue) return;
    FUsingDesignCamera = AValue;
    if (FDesignCameraX) {
        FDesignCameraX->SetViewport(AValue ? this : nullptr);
        FDesignCameraX->SetEnabled(AValue);
    }
    if (Context()) {
        Repaint();
        ForceUpdateEffects();
    }
}

TContext3D* TKorvaneViewport::Context() const
{
    TRenderer* r = FCurrentRenderer ? FCurrentRenderer : FRenderer.get();
    return r ? r->SharedContext() : nullptr;
}

TKorvaneContext* TKorvaneViewport::KorvaneContext() const
{
    TRenderer* r = FCurrentRenderer ? FCurrentRenderer : FRenderer.get();
    return r ? r->KorvaneContext() : nullptr;
}

TCamera* TKorvaneViewport::CurrentCamera() const
{
    if (!FCamera || FUsingDesignCamera || Designing()) return FDesignCamera;
    return FCamera;
}

double TKorvaneViewport::FPS() const
{
    if (!Context()) return 0;
    if (FUseFixedFrameRate && FFixedInterval) return FFixedInterval->FPS();
    return FFPS;
}

float TKorvaneViewport::ViewportScale() const
{
    if (FHighRes)
        if (TForm* form = Root()) (void)form; // forms have no scale of their own: 1
    return 1.0f;
}

bool TKorvaneViewport::Smooth() const
{
    TKorvaneContext* ctx = KorvaneContext();
    if (!ctx || ctx->SmoothTargets().IsEmpty()) return false;
    return true;
}

void TKorvaneViewport::SetSmooth(bool AValue)
{
    TKorvaneContext* ctx = KorvaneContext();
    if (!ctx) return;
    TSmoothSetting setting = TSmoothSetting::Create();
    if (!AValue) setting.Targets = {};
    ctx->SetSmoothMode(setting);
}

TRenderer* TKorvaneViewport::CurrentRenderer()
{
    if (!FCurrentRenderer) FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

void TKorvaneViewport::SetCurrentRenderer(TRenderer* AValue)
{
    if (FCurrentRenderer == AValue) return;
    FCurrentRenderer = AValue;
    if (AValue && AValue == FRenderer.get()) UpdateRendererLights();
    UpdateRenderSettings();
}

// ---------------------------------------------------------------- settings

void TKorvaneViewport::ApplyRenderSettings(TKorvaneContext* AContext)
{
    if (!AContext) return;
    AContext->SetNearPlane(FNearPlane);
    AContext->SetFarPlane(FFarPlane);
    AContext->SetFog(FFog);
}

void TKorvaneViewport::UpdateRenderSettings()
{
    TKorvaneContext* ctx = KorvaneContext();
    ApplyRenderSettings(ctx);
    if (FRenderer && FRenderer->KorvaneContext() != ctx) ApplyRenderSettings(FRenderer->KorvaneContext());
}

void TKorvaneViewport::UpdateRendererSettings()
{
    if (FRenderer) ApplyRenderSettings(FRenderer->KorvaneContext());
}

void TKorvaneViewport::UpdateRendererLights()
{
    if (!FRenderer) return;
    ApplyLightSettings(FRenderer->KorvaneContext());
}

void TKorvaneViewport::ApplyLightSettings(TKorvaneContext* ctx)
{
    if (!ctx) return;
    TLockScope lock(*this);
    ctx->ClearLights();
    for (TLight* light : FLights) {
        if (auto* k = dynamic_cast<TKorvaneLight*>(light)) ctx->AddLight(k->LightDescriptionEx());
        else ctx->AddLight(light->LightDescription());
    }
}

void TKorvaneViewport::UpdateDisplayRefreshRate()
{
    FDiagnostics.DisplayRefreshRate = QueryDisplayRefreshRate ? QueryDisplayRefreshRate() : 0;
}

// ---------------------------------------------------------------- lights

void TKorvaneViewport::AddLight(TLight* ALight)
{
    if (!ALight) return;
    TLockScope lock(*this);
    // Listed twice, a light would light the scene twice.
    if (std::find(FLights.begin(), FLights.end(), ALight) != FLights.end()) return;
    FLights.push_back(ALight);
    ALight->FreeNotification(this);
}

void TKorvaneViewport::RemoveLight(TLight* ALight)
{
    TLockScope lock(*this);
    auto it = std::find(FLights.begin(), FLights.end(), ALight);
    if (it != FLights.end()) FLights.erase(it);
}

void TKorvaneViewport::NeedRender()
{
    // A moved or changed object only needs the next frame, which renders the
    // scene as it is by then however many changes came before it. Resizing here
    // rebuilt every render target and dropped the finished frame on each change
    // (an animated scene left the window without a picture); painting the form
    // here painted the whole window once per change, so a scene changed every
    // 33 ms kept the main thread painting and starved the frame timer.
    ++FRenderRequests;
    // The running frame timer renders and paints on its next tick.
    if (FrameTimerRenders()) return;
    // Otherwise the next pass of the message loop paints the form, and that
    // paint renders the frame.
    Invalidate();
}

bool TKorvaneViewport::FrameTimerRenders() const
{
    return FUseFixedFrameRate && !Designing() && FFixedInterval && FFixedInterval->Active();
}

// ---------------------------------------------------------------- resize and renderer

void TKorvaneViewport::Resize()
{
    TControl::Resize();
    if (!FConstructed || Destroying()) return;
    // A form sets the width, the height and the alignment one at a time as
    // it is read: remaking the renderer's targets for each would cost a
    // renderer per property. The size the form ends with is taken once.
    if (ComponentState().Contains(csLoading)) {
        FResizeWhenLoaded = true;
        return;
    }
    ResizeRenderer();
}

void TKorvaneViewport::ResizeRenderer()
{
    const bool loaded = FResizeWhenLoaded;
    FResizeWhenLoaded = false;
    const float scale = ViewportScale();
    const int w = int(std::nearbyint(Width() * scale));
    const int h = int(std::nearbyint(Height() * scale));
    if (w < 1 || h < 1) {
        Log::d(Format("ERROR: Illegal viewport resize(%d, %d)", w, h));
        return;
    }
    SetCurrentRenderer(nullptr);
    if (!FRenderer) RecreateRenderer();
    FRenderer->Resize(TPoint(w, h), scale);
    UpdateRendererLights();
    ApplyRenderSettings(FRenderer->KorvaneContext());
    FRenderer->Apply();
    auto bitmap = MakeOwned<TBitmap>(w, h);
    bitmap->SetBitmapScale(scale);
    FBitmap = std::move(bitmap);
    if (loaded) {
        // The passes of a form were read after the viewport's size, with
        // sizes of their own: they keep them, and make their targets again
        // for the viewport's new context, as a pass does when it takes a
        // viewport.
        std::vector<TComponent*> passes;
        {
            TLockScope lock(*this);
            passes = FRenderPasses;
        }
        for (TComponent* c : passes)
            if (auto* ctrl = dynamic_cast<TKorvaneRenderPassController*>(c)) ctrl->ResetRendererToViewportSize();
    } else {
        UpdateRenderPassesOnResize();
    }
    ResizeFilterContext();
    Invalidate();
}

void TKorvaneViewport::Loaded()
{
    TControl::Loaded();
    if (FResizeWhenLoaded && !Destroying()) ResizeRenderer();
}

void TKorvaneViewport::ResizeFilterContext()
{
    // The image filters draw at the size of what the viewport shows.
    TRenderer* renderer = CurrentRenderer();
    TKorvaneTextureBitmap* composite = renderer ? renderer->CompositeTexture() : nullptr;
    TTexture* texture = composite ? composite->Texture() : nullptr;
    const int w = texture ? texture->Width() : 0, h = texture ? texture->Height() : 0;
    if (w > 0 && h > 0) TFilterManager::ResizeContext(w, h);
    Invalidate();
}

void TKorvaneViewport::RecreateRenderer()
{
    // The last frame's pixels may still be in the renderer's texture.
    if (FBitmap) {
        try {
            FBitmap->TakeDeferredPixels();
        } catch (const Exception& e) {
            Log::d("<WARNING> TKorvaneViewport.RecreateRenderer: the last frame is lost: %s", e.Message());
        }
    }
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    const std::string id = Format("Viewport@%d", int64_t(reinterpret_cast<intptr_t>(this)));
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer.reset(TRenderer::Create<TForwardRenderer>(id, this, {}));
        break;
    case TRendererType::LegacyRenderer:
        FRenderer.reset(TRenderer::Create<TLegacyRenderer>(id, this, {}));
        break;
    default: throw Exception("unsupported renderer type set");
    }
    FRenderer->SetColor(TAlphaColorF::Create(FFill));
    UpdateRendererSettings();
    UpdateRendererLights();
    PassCompositeSettings();
    SetCurrentRenderer(FRenderer.get());
}

// ---------------------------------------------------------------- rendering list

void TKorvaneViewport::AddControlToList(TControl3D* ACtrl)
{
    if (IsSkyBox(ACtrl)) FRenderingList.insert(FRenderingList.begin(), ACtrl);
    else FRenderingList.push_back(ACtrl);
}

std::vector<TControl3D*> TKorvaneViewport::RebuiltRenderingList() const
{
    std::vector<TControl3D*> list, others;
    for (TTreeObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) (IsSkyBox(c) ? list : others).push_back(c);
    // Each sky box goes in front of those found before it.
    std::reverse(list.begin(), list.end());
    list.insert(list.end(), others.begin(), others.end());
    return list;
}

void TKorvaneViewport::RebuildRenderingList()
{
    TLockScope lock(*this);
    if (IsUpdating()) {
        // The children change while the list stays: it no longer follows them.
        FListFollowsChildren = false;
        return;
    }
    if (ChildrenCount() == 0) return;
    FRenderingList = RebuiltRenderingList();
    FListFollowsChildren = true;
}

void TKorvaneViewport::ChildEntered(TControl3D* AChild, bool AAppended)
{
    TLockScope lock(*this);
    // A child appended to the children extends the list made from them by one
    // entry: making the list again on every add made building a scene of N
    // nodes take time growing with N squared.
    if (AAppended && FListFollowsChildren && !IsUpdating()) AddControlToList(AChild);
    else RebuildRenderingList();
}

void TKorvaneViewport::ChildLeft(TControl3D* AChild)
{
    TLockScope lock(*this);
    if (Destroying()) {
        // The viewport draws nothing more: its list goes at once, rather than
        // once per child it frees.
        FRenderingList.clear();
        FListFollowsChildren = false;
        return;
    }
    // A child that leaves is never drawn again, even when it was the last one.
    // Children leave the last first (a scene freed), so the search starts at the end.
    if (auto it = std::find(FRenderingList.rbegin(), FRenderingList.rend(), AChild); it != FRenderingList.rend())
        FRenderingList.erase(std::next(it).base());
    // A list that followed the children still does; another is made again.
    if (!FListFollowsChildren) RebuildRenderingList();
}

void TKorvaneViewport::CollectChildren(TTreeObject* AObject)
{
    if (AObject->ChildrenCount() == 0 || IsUpdating()) return;
    for (TTreeObject* child : AObject->ChildList()) {
        auto* c = dynamic_cast<TControl3D*>(child);
        if (!c) continue;
        AddControlToList(c);
        ClearRenderingList(c);
        if (c->Visible()) CollectChildren(c);
    }
}

void TKorvaneViewport::CollectRenderingList()
{
    TLockScope lock(*this);
    FRenderingList.clear();
    FListFollowsChildren = false;
    CollectChildren(this);
}

void TKorvaneViewport::RenderRenderList(PRenderContext)
{
    // An OnRender may free its node, its parent, the pass or the viewport:
    // nothing goes before the list is drawn, and nothing that goes is drawn further.
    TFreeHold hold(this);
    TLockScope lock(*this);
    if (FRenderingList.empty()) return;
    TContext3D* context = Context();
    TKorvaneContext* ctx = KorvaneContext();
    TKorvaneRenderPassController* pass = nullptr;
    if (context) {
        const TMatrix3D view = context->CurrentCameraMatrix();
        const TPoint3D eye = view.EyePosition();
        FFrustum = TKorvaneFrustum::Create(context->CurrentProjectionMatrix(), view, eye);
        FUpdateFrustum = false;
        if (ctx) {
            ctx->SetFrustum(FFrustum);
            if (TRenderPass* current = ctx->CurrentPass())
                pass = dynamic_cast<TKorvaneRenderPassController*>(current->Controller());
        }
    }
    if (ctx) ctx->SetSceneBoundary(FSceneBounds);
    FDiagnostics.RenderedObjects = 0;
    for (size_t i = 0; i < FRenderingList.size(); ++i) {
        TControl3D* c = FRenderingList[i];
        if (c->Freeing() || (pass && pass->IsControlIgnored(c))) continue;
        if (TKorvaneRenderingHelper::Renderable(c, FFrustum, ComponentState(), FSceneBounds, FFrustumCulling,
                                                true)) {
            c->RenderInternal();
            ++FDiagnostics.RenderedObjects;
            if (hold.Freeing() || (pass && pass->Freeing())) return;
        }
    }
}

void TKorvaneViewport::RenderRenderListByMode(bool AOpaque)
{
    // An OnRender may free its node, its parent, the viewport or its form:
    // nothing goes before the list is drawn, and nothing that goes is drawn further.
    TFreeHold hold(this);
    TLockScope lock(*this);
    if (FRenderingList.empty()) return;
    TKorvaneContext* ctx = KorvaneContext();
    if (!ctx) return;
    const TMatrix3D view = ctx->CurrentCameraMatrix();
    FFrustum = TKorvaneFrustum::Create(ctx->CurrentProjectionMatrix(), view, view.EyePosition());
    FUpdateFrustum = false;
    ctx->SetFrustum(FFrustum);
    TKorvaneRenderPassController* pass = nullptr;
    if (TRenderPass* current = ctx->CurrentPass())
        pass = dynamic_cast<TKorvaneRenderPassController*>(current->Controller());
    ctx->SetSceneBoundary(FSceneBounds);
    FDiagnostics.RenderedObjects = 0;
    // The list may shrink while objects draw; the index is checked against its current size.
    for (size_t i = 0; i < FRenderingList.size(); ++i) {
        TControl3D* c = FRenderingList[i];
        if (c->Opaque() != AOpaque || c->Freeing()) continue;
        if (pass && pass->IsControlIgnored(c)) continue;
        if (TKorvaneRenderingHelper::Renderable(c, FFrustum, ComponentState(), FSceneBounds, FFrustumCulling,
                                                true)) {
            // The node alone: its 3D children are listed (and culled) on their own.
            TContext3D* context = ctx;
            if (c->Visible() || Designing()) {
                context->SetMatrix(c->AbsoluteMatrix());
                c->Render();
                if (c->OnRender) {
                    c->OnRender(c, context);
                    if (hold.Freeing()) return;
                }
            }
            ++FDiagnostics.RenderedObjects;
        }
    }
}

// ---------------------------------------------------------------- children

void TKorvaneViewport::DoAddObject(TTreeObject* AObject)
{
    TControl::DoAddObject(AObject);
    if (auto* c = dynamic_cast<TControl3D*>(AObject)) {
        ChildEntered(c, true);
        if (Designing())
            if (auto* cam = dynamic_cast<TCamera*>(c); cam && cam->Tag() != DesignTag) SetCamera(cam);
    }
}

void TKorvaneViewport::DoInsertObject(int Index, TTreeObject* AObject)
{
    TControl::DoInsertObject(Index, AObject);
    if (auto* c = dynamic_cast<TControl3D*>(AObject)) ChildEntered(c, false);
}

void TKorvaneViewport::DoRemoveObject(TTreeObject* AObject)
{
    TControl::DoRemoveObject(AObject);
    if (auto* c = dynamic_cast<TControl3D*>(AObject)) {
        ChildLeft(c);
        if (!Destroying()) Repaint();
    }
}

void TKorvaneViewport::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl::Notification(AComponent, Operation);
    if (Operation != TOperation::opRemove) return;
    if (AComponent == FCamera) FCamera = nullptr;
    for (TControl3D** field : {&FPressed3D[0], &FPressed3D[1], &FPressed3D[2], &FMouseOver3D, &FLastPressed3D,
                               &FDragSource, &FDragOver3D})
        if (*field == AComponent) *field = nullptr;
    for (TKeyHeld3D& k : FKeysHeld3D)
        if (k.Node == AComponent) k.Node = nullptr;
    if (FDragData.Source == AComponent) FDragData.Source = nullptr;
    if (auto* light = dynamic_cast<TLight*>(AComponent)) RemoveLight(light);
    if (auto* ctrl = dynamic_cast<TKorvaneRenderPassController*>(AComponent)) CleanupRenderPasses(ctrl);
    if (auto* c = dynamic_cast<TControl3D*>(AComponent)) {
        TLockScope lock(*this);
        std::erase(FRenderingList, c);
    }
}

// ---------------------------------------------------------------- render passes

void TKorvaneViewport::AddRenderPass(TKorvaneRenderPassController* AValue)
{
    if (!AValue) return;
    {
        TLockScope lock(*this);
        if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AValue) == FRenderPasses.end()) {
            FRenderPasses.push_back(AValue);
            AValue->FreeNotification(this);
        }
    }
    UpdateRenderPasses();
}

void TKorvaneViewport::RemoveRenderPass(TKorvaneRenderPassController* AController)
{
    TLockScope lock(*this);
    std::erase(FRenderPasses, static_cast<TComponent*>(AController));
}

void TKorvaneViewport::UpdateRenderPasses()
{
    TLockScope lock(*this);
    const std::vector<TComponent*> passes = FRenderPasses;
    for (TComponent* c : passes)
        if (auto* ctrl = dynamic_cast<TKorvaneRenderPassController*>(c)) ctrl->UpdateRenderPass();
}

void TKorvaneViewport::UpdateRenderPassesOnResize()
{
    TLockScope lock(*this);
    const std::vector<TComponent*> passes = FRenderPasses;
    for (TComponent* c : passes)
        if (auto* ctrl = dynamic_cast<TKorvaneRenderPassController*>(c)) ctrl->UpdateOnResize();
}

void TKorvaneViewport::CleanupRenderPasses(TKorvaneRenderPassController* AController)
{
    TLockScope lock(*this);
    if (!FRenderPasses.empty()) RemoveRenderPass(AController);
}

// ---------------------------------------------------------------- unit routines

TTreeObject* FindParentOfClass(TTreeObject* AObject, TClass AClass)
{
    if (!AObject) return nullptr;
    for (TTreeObject* p = AObject->Parent(); p; p = p->Parent())
        if (p->ClassType()->InheritsFrom(AClass)) return p;
    return nullptr;
}

TKorvaneViewport* FindParentViewport(TTreeObject* AObject)
{
    return static_cast<TKorvaneViewport*>(FindParentOfClass(AObject, TKorvaneViewport::StaticClass()));
}

namespace units {

void ViewportInitialize()
{
    RegisterClass<TKorvaneViewport>();
    RegisterOpenGLWindowsContext();
}

void ViewportFinalize() { UnRegisterClass(TKorvaneViewport::StaticClass()); }

} // namespace units

} // namespace korvane
