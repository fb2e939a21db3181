#include "Korvane.Controller.Passes.SMStoreDepth.h"

#include <cmath>

#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TSMStoreDepthMaterial, "Korvane.Controller.Passes.SMStoreDepth")
KORVANE_IMPLEMENT_CLASS(TSMStoreDepthMaterialSource, "Korvane.Controller.Passes.SMStoreDepth")
TClass TKorvaneRenderPassSMStoreDepth::StaticClass()
{
    using T = TKorvaneRenderPassSMStoreDepth;
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.SMStoreDepth", [](auto& c) {
        DeclarePassDefaults(c, {TRenderPassType::Pre, TRenderPassMethod::RenderListToFBO,
                                TRenderPassRenderingProc::ListRendering, 1, 1024, 1024, true});
        c.Property("Light", &T::Light, &T::SetLight);
    });
    return &info;
}

namespace {

const TPoint3D LightUp{0, -1, 0};

// A look-at along a direction parallel to the up vector has no sideways axis
// (its matrix would be all NaN, and the map empty): a light straight above
// the scene looks down with +Z as its up instead.
TPoint3D UpFor(const TPoint3D& ADirection)
{
    const TPoint3D d = ADirection.Normalize();
    return std::fabs(d.DotProduct(LightUp)) > 0.9999f ? TPoint3D{0, 0, 1} : LightUp;
}

float NearPlane(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    return context && context->NearPlane() > 0 ? context->NearPlane() : DefaultNearPlane;
}

float FarPlane(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    return context && context->FarPlane() > 0 ? context->FarPlane() : DefaultFarPlane;
}

bool AimsAlong(TLightType AType) { return AType == TLightType::Directional || AType == TLightType::Spot; }

TMatrix3D ViewFrom(const TPoint3D& AEye, const TPoint3D& ADirection, TLightType AType)
{
    if (AimsAlong(AType)) return TMatrix3D::CreateLookAtDirRH(AEye, ADirection, UpFor(ADirection));
    return TMatrix3D::CreateLookAtRH(AEye, TPoint3D{0, 0, 0}, UpFor(TPoint3D{0, 0, 0} - AEye));
}

} // namespace

TLightView ComputeLightView(const TLightDescription& ALight, const TKorvaneFrustumType* AFrustum)
{
    TLightView result;
    result.Eye = ALight.Position;
    // The direction of a light's description is the way its light travels
    // (the materials light a surface that faces against it): the map looks
    // that way. Looking back along the negated direction, it would have the
    // lit scene behind it, and every surface would take itself as shadowed.
    if (AimsAlong(ALight.LightType)) result.Direction = ALight.Direction.Normalize();
    else result.Direction = (TPoint3D{0, 0, 0} - ALight.Position).Normalize();
    result.View = ViewFrom(result.Eye, result.Direction, ALight.LightType);
    if (!AFrustum) return result;
    const TPoint3D p = ALight.Position;
    const TPlaneF* failed = nullptr;
    for (const TPlaneF& plane : *AFrustum)
        if (plane.Normal().DotProduct(p) + plane.D <= 0) {
            failed = &plane;
            break;
        }
    if (!failed) return result;
    // The plane through n * (-d) with normal n, met by the ray P + t R (t >= 0).
    const TPoint3D n = failed->Normal();
    const TPoint3D r = result.Direction;
    const double denominator = double(n.DotProduct(r));
    if (std::fabs(denominator) < 1e-12) return result;
    const TPoint3D onPlane = n * -failed->D;
    const double t = double(n.DotProduct(onPlane - p)) / denominator;
    if (!(t >= 0) || !std::isfinite(t)) return result;
    result.Eye = p + r * float(t);
    result.View = ViewFrom(result.Eye, result.Direction, ALight.LightType);
    return result;
}

// ---------------------------------------------------------------------------

TMaterial* TSMStoreDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return new TSMStoreDepthMaterial(this);
}

void TKorvaneRenderPassSMStoreDepth::InitDefaults()
{
    TKorvaneRenderPassCustomDepth::InitDefaults();
    FType = TRenderPassType::Pre;
    FViewportSize = TPoint(1024, 1024);
    OverwriteViewportSize = true;
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassSMStoreDepth::CreateShader()
{
    if (!FDepthSource) FDepthSource.reset(new TSMStoreDepthMaterialSource(this));
    return FDepthSource.get();
}

TLight* TKorvaneRenderPassSMStoreDepth::Light() const
{
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FDepthSource.get());
    return source ? source->Light() : nullptr;
}

void TKorvaneRenderPassSMStoreDepth::SetLight(TLight* AValue)
{
    auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(FDepthSource.get());
    if (!source) return;
    if (TLight* old = source->Light()) old->RemoveFreeNotification(this);
    source->SetLight(AValue);
    if (AValue) AValue->FreeNotification(this);
    FRecalcViewMatrix = true;
}

void TKorvaneRenderPassSMStoreDepth::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneRenderPassCustomDepth::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent && AComponent == Light()) SetLight(nullptr);
}

bool TKorvaneRenderPassSMStoreDepth::ViewportFrustum(TKorvaneFrustumType& AFrustum)
{
    // Taken from the camera now: the viewport's own frustum is the one of
    // whatever it drew last, possibly another pre pass.
    TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr;
    TRenderer* main = FViewport ? FViewport->GetMainRenderer() : nullptr;
    TContext3D* context = main ? main->SharedContext() : nullptr;
    if (!camera || !context) return false;
    const TMatrix3D view = camera->CameraMatrix();
    const TMatrix3D projection = TMatrix3D::CreatePerspectiveFovRH(
        float(double(camera->AngleOfView()) * Pi / 180.0),
        context->Height() == 0 ? 1.0f : float(double(context->Width()) / context->Height()), NearPlane(context),
        FarPlane(context));
    AFrustum = TKorvaneFrustum::Create(projection, view, view.EyePosition()).FPlanes;
    return true;
}

TMatrix3D TKorvaneRenderPassSMStoreDepth::LightViewMatrix(TContext3D* AContext)
{
    TLight* light = Light();
    if (!light) return TKorvaneRenderPassCustomDepth::GetViewMatrix(AContext);
    TKorvaneFrustumType frustum;
    const bool withFrustum = ViewportFrustum(frustum);
    return ComputeLightView(light->LightDescription(), withFrustum ? &frustum : nullptr).View;
}

TMatrix3D TKorvaneRenderPassSMStoreDepth::GetViewMatrix(TContext3D* AContext)
{
    FViewMatrix = LightViewMatrix(AContext);
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

namespace units {

void SMStoreDepthInitialize() { RegisterClass<TKorvaneRenderPassSMStoreDepth>(); }

void SMStoreDepthFinalize() { UnRegisterClass(TKorvaneRenderPassSMStoreDepth::StaticClass()); }

} // namespace units

} // namespace korvane
