#include "Korvane.Controller.Passes.Environment.h"

#include <algorithm>

#include "Korvane.Camera.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.Light.h"
#include "Korvane.Utils.Math.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

TClass TKorvaneRenderPassEnvironment::StaticClass()
{
    using T = TKorvaneRenderPassEnvironment;
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.Environment", [](auto& c) {
        DeclarePassDefaults(c, {TRenderPassType::Pre, TRenderPassMethod::RenderListToFBO,
                                TRenderPassRenderingProc::DefaultRendering, 6, 128, 128, true});
        c.Property("UseEmbeddedLight", &T::UseEmbeddedLight, &T::SetUseEmbeddedLight, TValue::From(true));
        c.Property("IsDynamic", &T::IsDynamic, &T::SetIsDynamic, TValue::From(true));
        c.Property("Target", &T::Target, &T::SetTarget);
        // Streamed as "PositionPoint", the camera's absolute position as text.
        c.Property("Position", &T::Position, &T::SetPosition, TValue(), [](const T&) { return false; });
        c.Property("PositionPoint", &T::PositionPoint, &T::SetPositionPoint);
        const char* const names[6] = {"CenterOffsetFront", "CenterOffsetBack", "CenterOffsetLeft",
                                      "CenterOffsetRight", "CenterOffsetTop",  "CenterOffsetBottom"};
        for (int i = 0; i < 6; ++i)
            c.Property(
                names[i], [i](const T& o) { return o.CenterOffset(i); },
                [i](T& o, float v) { o.SetCenterOffset(i, v); }, TValue::From(0.0f));
    });
    return &info;
}

// The iterations render the faces front (-Z), back, left (-X), right, top
// (-Y, the world's up) and bottom; each centre offset moves the camera
// towards its own face. The GL samples a side face (+-X, +-Z) as a camera
// sees it that looks along the face's axis with -Y at the top of the
// picture. An unturned camera here looks along -Z with +Y at the top: the
// half turn about X, which the rotation applies first, makes it the +Z
// face's camera, and the turn about Y then aims it at the other side faces.
// Without it a side face is upside down and its left and right exchanged.
const std::array<TKorvaneRenderPassEnvironment::TFace, 6> TKorvaneRenderPassEnvironment::Faces{{
    {TKorvaneCubeMapFace::NegativeZ, {180, 180, 0}, {0, 0, -1}},
    {TKorvaneCubeMapFace::PositiveZ, {180, 0, 0}, {0, 0, 1}},
    {TKorvaneCubeMapFace::NegativeX, {180, -90, 0}, {-1, 0, 0}},
    {TKorvaneCubeMapFace::PositiveX, {180, 90, 0}, {1, 0, 0}},
    {TKorvaneCubeMapFace::NegativeY, {-90, 0, 0}, {0, -1, 0}},
    {TKorvaneCubeMapFace::PositiveY, {90, 0, 0}, {0, 1, 0}},
}};

namespace {

int PowerOfTwoAtLeast(int AValue) { return CeilToPower(std::max(AValue, 1), 2); }

} // namespace

TKorvaneRenderPassEnvironment::TKorvaneRenderPassEnvironment(TComponent* AOwner)
    : TKorvaneRenderPassController(AOwner)
{
    FMapSize = 128;
}

void TKorvaneRenderPassEnvironment::InitDefaults()
{
    FMapSize = 128;
    TKorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RenderListToFBO;
    RenderProc = TRenderPassRenderingProc::DefaultRendering;
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // The scene goes straight into the attached face: a G-buffer and its
    // composite chain would merge into the whole cube map, not into one face.
    FRendererType = TRendererType::LegacyRenderer;
    Iterations = 6;
    MarkMatricesDirty();
    FShader = nullptr;
    if (!FCamera) {
        FCamera = new TKorvaneCamera(this);
        FCamera->SetAngleOfView(90);
        FCamera->Position().SetPoint({0, 0, 0});
        FCamera->FreeNotification(this);
    }
    if (!FLight) {
        FLight = new TKorvaneLight(FCamera);
        FLight->SetParent(FCamera);
        FLight->SetEnabled(false);
        FLight->SetLightType(TLightType::Point);
        FLight->Position().SetPoint({0, 0, 0});
        FLight->FreeNotification(this);
    }
    FLightIndex = -1;
    FIsDynamic = true;
    FUseEmbeddedLight = true;
}

void TKorvaneRenderPassEnvironment::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    // Camera and light go with the pass as its components.
    FCubeMap = nullptr;
}

void TKorvaneRenderPassEnvironment::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneRenderPassController::Notification(AComponent, Operation);
    if (Operation != opRemove || !AComponent) return;
    if (AComponent == FCamera) {
        FCamera = nullptr;
        FLight = nullptr;
    }
    if (AComponent == FLight) FLight = nullptr;
    if (AComponent == FTarget) FTarget = nullptr;
}

void TKorvaneRenderPassEnvironment::SetMapSize(int AValue)
{
    FMapSize = PowerOfTwoAtLeast(AValue);
    TKorvaneRenderPassController::SetViewportSize(TPoint(FMapSize, FMapSize));
    FRecalcProjMatrix = true;
}

void TKorvaneRenderPassEnvironment::SetViewportSize(const TPoint& AValue)
{
    const int side = PowerOfTwoAtLeast(std::max(AValue.X, AValue.Y));
    // The faces are the size the pass renders at: a renderer made later
    // (a form names the viewport after the size) keeps it.
    FMapSize = side;
    TKorvaneRenderPassController::SetViewportSize(TPoint(side, side));
}

TPoint3D TKorvaneRenderPassEnvironment::Position() const
{
    return FCamera ? FCamera->AbsolutePosition() : TPoint3D{0, 0, 0};
}

void TKorvaneRenderPassEnvironment::SetPosition(const TPoint3D& AValue)
{
    if (FCamera) {
        const auto* parent = dynamic_cast<const TControl3D*>(FCamera->Parent());
        FCamera->Position().SetPoint(parent ? parent->AbsoluteToLocal(AValue) : AValue);
    }
    InvalidateEnvironment();
}

std::string TKorvaneRenderPassEnvironment::PositionPoint() const { return WritePoint3DField(Position()); }

void TKorvaneRenderPassEnvironment::SetPositionPoint(const std::string& AText)
{
    TPoint3D point = Position();
    ReadPoint3DField(AText, point);
    SetPosition(point);
}

void TKorvaneRenderPassEnvironment::SetTarget(TControl3D* AValue)
{
    if (FTarget) {
        FTarget->RemoveFreeNotification(this);
        IgnoredControls()->Remove(FTarget);
    }
    FTarget = AValue;
    if (AValue) {
        AValue->FreeNotification(this);
        IgnoreControl(AValue);
    }
}

void TKorvaneRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom)
{
    FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TKorvaneRenderPassEnvironment::SetCenterOffsets(float AOffset) { FCenterOffset.fill(AOffset); }

void TKorvaneRenderPassEnvironment::InvalidateEnvironment()
{
    // A form being read states whether the pass is on.
    if (ComponentState().Contains(csLoading)) return;
    if (FRenderer && FViewport && !Enabled()) SetEnabled(true);
}

void TKorvaneRenderPassEnvironment::CreateRenderer()
{
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FViewportSize = TPoint(FMapSize, FMapSize);
    // A form read before its viewport was named keeps what it read.
    if (!ComponentState().Contains(csLoading)) OverwriteViewportSize = true;
    TKorvaneRenderPassController::CreateRenderer();
    if (!FIsDynamic) InvalidateEnvironment();
}

void TKorvaneRenderPassEnvironment::ResizeRenderer(const TPoint& ASize, float AScale)
{
    TKorvaneRenderPassController::ResizeRenderer(ASize, AScale);
    if (!FIsDynamic) InvalidateEnvironment();
}

void TKorvaneRenderPassEnvironment::CreateTargetTexture(TRenderer*, const TPoint& ASize, float AScale,
                                                        TKorvaneTextureBitmap*& ATexture)
{
    // A previous cube map belongs to the renderer, which frees it.
    FCubeMap = TKorvaneTextureBitmap::Create(ASize.X, ASize.Y);
    FCubeMap->BeginSetup();
    FCubeMap->SetKind(TKorvaneTextureKind::CubeMap);
    FCubeMap->MipMapLevels = 9;
    FCubeMap->Style = {TTextureStyle::MipMaps, TTextureStyle::RenderTarget};
    FCubeMap->MinFilter = TTextureFilter::Linear;
    FCubeMap->SetBitmapScale(AScale);
    FCubeMap->EndSetup();
    if (TTexture* texture = FCubeMap->Texture()) texture->TextureAccess().SetTextureScale(AScale);
    ATexture = FCubeMap;
}

TTexture* TKorvaneRenderPassEnvironment::GetOutputTexture() { return FCubeMap ? FCubeMap->Texture() : nullptr; }

void TKorvaneRenderPassEnvironment::BeginRenderPassRendering(TKorvaneContext* AContext, TAlphaColor AFill, float ADepth,
                                                             uint32_t AStencil)
{
    FStoredCameraPos = FCamera ? FCamera->Position().Point() : TPoint3D{0, 0, 0};
    FStoredTargetPos = FTarget ? FStoredCameraPos + FTarget->AbsolutePosition() : FStoredCameraPos;
    TKorvaneRenderPassController::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
    // After the inherited begin: it hands the viewport's lights to the
    // context anew, which would drop a light added before.
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (context && FUseEmbeddedLight && FLight) {
        FLight->SetEnabled(true);
        FLightIndex = context->AddLight(FLight->LightDescriptionEx());
    }
}

void TKorvaneRenderPassEnvironment::EndRenderPassRendering(TKorvaneContext* AContext)
{
    TKorvaneRenderPassController::EndRenderPassRendering(AContext);
    if (FCamera) FCamera->Position().SetPoint(FStoredCameraPos);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (FUseEmbeddedLight && FLight) {
        if (context && FLightIndex >= 0 && FLightIndex < int(context->ShaderLights().size()))
            context->RemoveLight(FLightIndex);
        FLightIndex = -1;
        FLight->SetEnabled(false);
    }
    if (context) context->SetMemoryBarrierBits(AllMemoryBarrierFlags());
    if (FCubeMap)
        if (TKorvaneTexture* texture = FCubeMap->KorvaneTexture()) texture->GenerateMipMap();
}

void TKorvaneRenderPassEnvironment::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (FCamera && ACount >= 0 && ACount < int(Faces.size())) {
        const TFace& face = Faces[size_t(ACount)];
        FCamera->BeginUpdate();
        FCamera->ResetRotationAngle();
        FCamera->RotationAngle().SetPoint(face.Rotation);
        FCamera->Position().SetPoint(FStoredTargetPos + face.OffsetAxis * FCenterOffset[size_t(ACount)]);
        FCamera->EndUpdate();
        if (FCubeMap && context) {
            FCubeMap->SetAttachedCubeMapFace(face.Face);
            // The frame buffer keeps the face it attached: attach the new one.
            if (TFrameBufferObject* fbo = context->DefaultFrameBuf()) {
                TTexture* texture = FCubeMap->Texture();
                fbo->DetachTexture(texture);
                fbo->AttachTexture(context, texture, TRenderTarget::Color_0);
            }
        }
    }
    if (context) SetupMatrices(context);
}

void TKorvaneRenderPassEnvironment::EndSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::EndSetup(ACount, APass);
    if (!FIsDynamic && ACount > 4) SetEnabled(false);
}

TMatrix3D TKorvaneRenderPassEnvironment::GetViewMatrix(TContext3D*)
{
    return FCamera ? FCamera->CameraMatrix() : TMatrix3D::Identity();
}

TMatrix3D TKorvaneRenderPassEnvironment::GetProjectionMatrix(TContext3D* AContext)
{
    if (!FRecalcProjMatrix) return FProjMatrix;
    if (OverwriteViewportSize) {
        const float angle = FCamera ? FCamera->AngleOfView() : 90.0f;
        FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(DegToRad(angle), 1.0f, 0.1f, 1000.0f);
    } else if (AContext) {
        FProjMatrix = AContext->CurrentProjectionMatrix();
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TKorvaneRenderPassEnvironment::SetupMatrices(TContext3D* AContext)
{
    const TMatrix3D view = GetViewMatrix(AContext);
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    AContext->SetCameraMatrix(view);
    AContext->SetCameraAngleOfView(FCamera ? FCamera->AngleOfView() : 90.0f);
    if (auto* context = TKorvaneContext::Cast(AContext)) context->SetProjectionMatrix(projection);
    FViewMatrix = view;
    FTextureMatrix = view * projection;
}

namespace units {

void EnvironmentInitialize() { RegisterClass<TKorvaneRenderPassEnvironment>(); }

void EnvironmentFinalize() { UnRegisterClass(TKorvaneRenderPassEnvironment::StaticClass()); }

} // namespace units

} // namespace korvane
