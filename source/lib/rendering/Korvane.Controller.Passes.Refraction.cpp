/*
 * Registers the refraction pass class and its streamed properties, and sets up the renderer's
 * context around each run of the pass. BeginSetup first runs the base setup. It then sets depth
 * and colour states and, when clipping is on, activates clip plane 0 from the surface position,
 * normal and cut-off. Last, SetupMatrices loads the view and projection. EndSetup lifts the plane
 * again and restores the front-face state. Exceptions in BeginSetup are caught and logged, each
 * distinct message only once, so a fault never stops rendering.
 */
#include "Korvane.Controller.Passes.Refraction.h"

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"

namespace korvane {

TClass TKorvaneRenderPassRefraction::StaticClass()
{
    using T = TKorvaneRenderPassRefraction;
    // ClippingEnabled defaults to true and SurfaceCutOff to 0. The surface position and normal are
    // exposed as the owned position objects, not as copies.
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.Refraction", [](auto& c) {
        c.Property("ClippingEnabled", &T::ClippingEnabled, &T::SetClippingEnabled, TValue::From(true));
        c.Property("SurfacePosition", [](const T& o) { return &o.SurfacePosition(); });
        c.Property("SurfaceNormal", [](const T& o) { return &o.SurfaceNormal(); });
        c.Property("SurfaceCutOff", &T::SurfaceCutOff, &T::SetSurfaceCutOff, TValue::From(0.0f));
        // Read from streams, never written: the positions above carry the values.
        const auto never = [](const T&) { return false; };
        c.Property("SurfacePositionPoint", &T::SurfacePositionPoint, &T::SetSurfacePositionPoint, TValue(), never);
        c.Property("SurfaceNormalVector", &T::SurfaceNormalVector, &T::SetSurfaceNormalVector, TValue(), never);
    });
    return &info;
}

// The normal starts as (0, 1, 0), so by default everything is clipped against the horizontal plane
// through the origin.
TKorvaneRenderPassRefraction::TKorvaneRenderPassRefraction(TComponent* AOwner)
    : TKorvaneRenderPassController(AOwner),
      FSurfacePosition(MakeOwned<TPosition3D>(TPoint3D{0, 0, 0})),
      FSurfaceNormal(MakeOwned<TPosition3D>(TPoint3D{0, 1, 0}))
{
}

// Base defaults run first, then this pass becomes a pre pass rendering its list into a
// framebuffer, with surface and clipping values back to those the constructor gave.
void TKorvaneRenderPassRefraction::InitDefaults()
{
    TKorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RenderListToFBO;
    FClippingEnabled = true;
    FSurfacePosition->SetPoint({0, 0, 0});
    FSurfaceNormal->SetPoint({0, 1, 0});
    FSurfaceCutOff = 0;
}

std::string TKorvaneRenderPassRefraction::SurfacePositionPoint() const
{
    return WritePoint3DField(FSurfacePosition->Point());
}

void TKorvaneRenderPassRefraction::SetSurfacePositionPoint(const std::string& AText)
{
    // The point is seeded with the current position, so any component the text leaves unread keeps
    // its value.
    TPoint3D point = FSurfacePosition->Point();
    ReadPoint3DField(AText, point);
    SetSurfacePosition(point);
}

std::string TKorvaneRenderPassRefraction::SurfaceNormalVector() const
{
    return WritePoint3DField(FSurfaceNormal->Point());
}

void TKorvaneRenderPassRefraction::SetSurfaceNormalVector(const std::string& AText)
{
    TPoint3D point = FSurfaceNormal->Point();
    ReadPoint3DField(AText, point);
    // Going through SetSurfaceNormal normalises the parsed vector: "(0, 2, 0)" is stored as (0, 1,
    // 0).
    SetSurfaceNormal(point);
}

TTexture* TKorvaneRenderPassRefraction::GetOutputDepthTexture()
{
    if (!FRenderer) return nullptr;
    auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer);
    // A renderer without a position target cannot serve as this pass's depth output, so the cast
    // failure propagates to the caller.
    if (!composite) throw EInvalidCast();
    return composite->PositionTexture();
}

TMatrix3D TKorvaneRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) const { return FBiasMatrix; }

void TKorvaneRenderPassRefraction::SetupMatrices(TContext3D* AContext)
{
    FProjMatrix = GetProjectionMatrix(AContext);
    FViewMatrix = GetViewMatrix(AContext);
    AContext->SetCameraMatrix(FViewMatrix);
    // The angle of view is copied only when a viewport and its current camera exist; otherwise the
    // context keeps its own.
    if (TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr)
        AContext->SetCameraAngleOfView(camera->AngleOfView());
    FTextureMatrix = FViewMatrix * FProjMatrix;
}

void TKorvaneRenderPassRefraction::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    // Without a shared context only the base setup runs: no states, clip plane or matrices are
    // set.
    if (!shared) return;
    try {
        TKorvaneContext* context = FRenderer->KorvaneContext();
        if (!context) throw EInvalidCast();
        context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                                   TContextState::csScissorOff, TContextState::csFrontFace});
        if (FClippingEnabled) {
            const TPoint3D normal = FSurfaceNormal->Point();
            // Plane D is -(position · normal) + cut-off. With position (0, 2, 0), normal (0, 1, 0)
            // and cut-off 0, D = -2, the plane y = 2; a cut-off of 0.5 gives D = -1.5, moving the
            // plane to y = 1.5.
            context->ActivateClipPlane(
                0, TPlaneF::Create(normal, -FSurfacePosition->Point().DotProduct(normal) + FSurfaceCutOff));
        } else {
            context->DeactivateClipPlane(0);
        }
        SetupMatrices(context);
    } catch (const Exception& e) {
        // Rendering goes on; a failure that repeats every frame is told once.
        const std::string message = "TKorvaneRenderPassRefraction.DoOnRenderPass: " + e.Message();
        // The set is keyed by the whole message, so differing messages are each logged once and
        // the set grows by one per new message.
        if (FReportedFailures.insert(message).second) Log::d("<ERROR> %s", message);
    }
}

void TKorvaneRenderPassRefraction::EndSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::EndSetup(ACount, APass);
    if (TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr) {
        // Plane 0 is deactivated only while clipping is enabled; BeginSetup already deactivated it
        // otherwise.
        if (FClippingEnabled) context->DeactivateClipPlane(0);
        context->SetContextStates({TContextState::csFrontFace});
    }
}

namespace units {

void RefractionInitialize() { RegisterClass<TKorvaneRenderPassRefraction>(); }

void RefractionFinalize() { UnRegisterClass(TKorvaneRenderPassRefraction::StaticClass()); }

} // namespace units

} // namespace korvane
