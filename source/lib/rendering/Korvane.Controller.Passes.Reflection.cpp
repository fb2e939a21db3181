/*
 * Renders the scene as a planar mirror at FMirrorPosition with normal FMirrorNormal shows it, into
 * the pass's own target. BeginSetup takes or copies the camera into a pass-owned TKorvaneCamera,
 * switches the viewport to it, and sets the states and a clip plane at the mirror. SetupMatrices
 * then asks GetViewMatrix for the mirrored view, which ComputeMirrorCamera derives, and keeps the
 * view-projection product as the texture matrix. EndSetup, or EndRenderPassRendering after a
 * failure, removes the clip plane and gives the viewport its camera back. Freed cameras, targets
 * and viewports are dropped through Notification.
 */
#include "Korvane.Controller.Passes.Reflection.h"

#include <cmath>

#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

TClass TKorvaneRenderPassReflection::StaticClass()
{
    using T = TKorvaneRenderPassReflection;
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.Reflection", [](auto& c) {
        // A camera the pass took from its viewport is not streamed, since BeginSetup takes it
        // again.
        c.Property("Camera", &T::Camera, &T::SetCamera, TValue(),
                   [](const T& o) { return !o.CameraTakenFromViewport(); });
        c.Property("Target", &T::Target, &T::SetTarget);
        // The positions are exposed as owned objects, read only, and streamed through their own
        // members.
        c.Property("MirrorPosition", [](const T& o) { return &o.MirrorPosition(); });
        c.Property("MirrorNormal", [](const T& o) { return &o.MirrorNormal(); });
        // Matches the size the field and InitDefaults start with.
        c.Property("MirrorSize", &T::MirrorSize, &T::SetMirrorSize, TValue::From(10.0f));
        // Read from streams, never written: the positions above carry the values.
        const auto never = [](const T&) { return false; };
        // Text forms of the mirror position and normal, kept only so that older streams load.
        c.Property("MirrorPositionPoint", &T::MirrorPositionPoint, &T::SetMirrorPositionPoint, TValue(), never);
        c.Property("MirrorNormalVector", &T::MirrorNormalVector, &T::SetMirrorNormalVector, TValue(), never);
    });
    return &info;
}

// Worked example: eye (0, 5, -5), direction (0, -1, 1), mirror at the origin, normal (0, 1, 0).
// Then t = -5 / -0.707 = 7.07, the hit is the origin, the reflected ray is (0, 0.707, 0.707), the
// eye becomes (0, -5, -5), and a size of 10 gives 2 atan(5 / 7.07), about 70.5 degrees.
TMirrorCamera ComputeMirrorCamera(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirror,
                                  const TPoint3D& ANormal, float AMirrorSize)
{
    TMirrorCamera result;
    const TPoint3D n = ANormal.Normalize();
    const TPoint3D v = ADirection.Normalize();
    // Where the view ray meets the mirror plane.
    TPoint3D hit = AMirror;
    const double along = double(n.DotProduct(v));
    if (std::fabs(along) > 1e-12) {
        const double t = double(n.DotProduct(AMirror - AEye)) / along;
        // A plane behind the eye (t < 0) or a non-finite t leaves the hit at AMirror.
        if (t >= 0 && std::isfinite(t)) hit = AEye + v * float(t);
    }
    TPoint3D w = hit - AEye;
    const float d = w.Length();
    // Also catches a NaN length, since !(d > 0) is true for it.
    if (!(d > 0)) return result;
    w = w * (1.0f / d);
    // The eye must look at the mirror's front.
    if ((TPoint3D{0, 0, 0} - n).DotProduct(w) <= 0) return result;
    // The ray direction reflected at the plane: w minus twice its normal component.
    const TPoint3D reflected = w - n * (2 * w.DotProduct(n));
    result.Valid = true;
    result.Target = hit;
    result.Distance = d;
    result.Eye = hit - reflected * d;
    result.AngleOfView = RadToDeg(float(2 * std::atan(double(AMirrorSize) / 2 / double(d))));
    result.View = TMatrix3D::CreateLookAtRH(result.Eye, hit, TPoint3D{0, 1, 0});
    return result;
}

// The default normal points down (0, -1, 0); InitDefaults resets the same values.
TKorvaneRenderPassReflection::TKorvaneRenderPassReflection(TComponent* AOwner)
    : TKorvaneRenderPassController(AOwner),
      FMirrorPosition(MakeOwned<TPosition3D>(TPoint3D{0, 0, 0})),
      FMirrorNormal(MakeOwned<TPosition3D>(TPoint3D{0, -1, 0}))
{
}

void TKorvaneRenderPassReflection::InitDefaults()
{
    TKorvaneRenderPassController::InitDefaults();
    if (!FPassCamera) {
        // Created without an owner, so BeforeDestruction frees it itself.
        FPassCamera = new TKorvaneCamera(nullptr);
    }
    // A pre pass, so its target is ready before the materials that sample it draw.
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RenderListToFBO;
    FMirrorPosition->SetPoint({0, 0, 0});
    FMirrorNormal->SetPoint({0, -1, 0});
    FMirrorSize = 10.0f;
    FAngleOfView = 45;
}

// The field is cleared before Free, so it never points at a camera being freed.
void TKorvaneRenderPassReflection::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    if (FPassCamera) {
        TKorvaneCamera* camera = FPassCamera;
        FPassCamera = nullptr;
        camera->Free();
    }
}

// The taken flag is cleared here; BeginSetup sets it again right after its own call.
void TKorvaneRenderPassReflection::SetCamera(TCamera* AValue)
{
    FCameraTaken = false;
    if (FOrigCamera) FOrigCamera->RemoveFreeNotification(this);
    FOrigCamera = AValue;
    if (AValue) AValue->FreeNotification(this);
}

void TKorvaneRenderPassReflection::SetTarget(TControl3D* AValue)
{
    if (FTarget) FTarget->RemoveFreeNotification(this);
    FTarget = AValue;
    if (AValue) AValue->FreeNotification(this);
}

void TKorvaneRenderPassReflection::Notification(TComponent* AComponent, TOperation Operation)
{
    TKorvaneRenderPassController::Notification(AComponent, Operation);
    // Each matching pointer is cleared; a component held in several roles clears them all.
    if (Operation != opRemove || !AComponent) return;
    if (AComponent == FPassCamera) FPassCamera = nullptr;
    if (AComponent == FOrigCamera) FOrigCamera = nullptr;
    if (AComponent == FViewportHeldCamera) FViewportHeldCamera = nullptr;
    if (AComponent == FTarget) FTarget = nullptr;
}

std::string TKorvaneRenderPassReflection::MirrorPositionPoint() const
{
    return WritePoint3DField(FMirrorPosition->Point());
}

void TKorvaneRenderPassReflection::SetMirrorPositionPoint(const std::string& AText)
{
    // Parsing starts from the current point and goes through the setter.
    TPoint3D point = FMirrorPosition->Point();
    ReadPoint3DField(AText, point);
    SetMirrorPosition(point);
}

std::string TKorvaneRenderPassReflection::MirrorNormalVector() const { return WritePoint3DField(FMirrorNormal->Point()); }

void TKorvaneRenderPassReflection::SetMirrorNormalVector(const std::string& AText)
{
    // SetMirrorNormal normalises what was read.
    TPoint3D point = FMirrorNormal->Point();
    ReadPoint3DField(AText, point);
    SetMirrorNormal(point);
}

void TKorvaneRenderPassReflection::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    // No shared context means no renderer setup, so nothing is switched and EndSetup has nothing
    // to restore.
    if (!shared) return;
    // The target's position is copied before every rendering, so moving the target moves the
    // mirror.
    if (FTarget) FMirrorPosition->SetPoint(FTarget->Position().Point());
    TKorvaneContext* context = FRenderer->KorvaneContext();
    if (!context) throw EInvalidCast();
    if (FViewport) {
        // With no camera set, the viewport's current one is taken and marked as taken, so it is
        // not streamed.
        if (!FOrigCamera) {
            SetCamera(FViewport->GetViewportCurrentCamera());
            FCameraTaken = true;
        }
        // The pass camera copies the original, then replaces it in the viewport until
        // RestoreViewportCamera.
        if (FOrigCamera && FPassCamera) {
            FPassCamera->AssignFrom(FOrigCamera);
            SwitchViewportToPassCamera();
        }
    }
    if (FPassCamera) {
        context->SetCameraMatrix(FPassCamera->CameraMatrix());
        context->SetCameraAngleOfView(FPassCamera->AngleOfView());
    }
    // The back-face state lasts until EndSetup sets csFrontFace again.
    context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
    const TPoint3D normal = FMirrorNormal->Point();
    // The plane is n·x - n·p = 0 through the mirror point; for p = (0, 2, 0) and n = (0, 1, 0) the
    // constant is -2.
    context->ActivateClipPlane(0, TPlaneF::Create(normal, -FMirrorPosition->Point().DotProduct(normal)));
    SetupMatrices(context);
}

// The clip plane and camera are undone before the base EndSetup runs.
void TKorvaneRenderPassReflection::EndSetup(int ACount, TRenderPass* APass)
{
    if (TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr) {
        context->DeactivateClipPlane(0);
        context->SetContextStates({TContextState::csFrontFace});
        RestoreViewportCamera();
    }
    TKorvaneRenderPassController::EndSetup(ACount, APass);
}

void TKorvaneRenderPassReflection::EndRenderPassRendering(TKorvaneContext* AContext)
{
    // RestoreViewportCamera does nothing if EndSetup already restored the camera.
    RestoreViewportCamera();
    TKorvaneRenderPassController::EndRenderPassRendering(AContext);
}

void TKorvaneRenderPassReflection::SwitchViewportToPassCamera()
{
    // The guard keeps a second switch from overwriting the held camera with the pass camera.
    if (!FViewport || FViewportSwitched) return;
    FViewportHeldCamera = FViewport->SwitchViewportCamera(FPassCamera);
    FViewportSwitched = true;
}

void TKorvaneRenderPassReflection::RestoreViewportCamera()
{
    // The flag and held pointer are cleared before switching back, so a nested call does nothing.
    if (!FViewportSwitched) return;
    FViewportSwitched = false;
    TCamera* held = FViewportHeldCamera;
    FViewportHeldCamera = nullptr;
    if (FViewport) FViewport->SwitchViewportCamera(held);
}

TMatrix3D TKorvaneRenderPassReflection::GetViewMatrix(TContext3D* AContext)
{
    // The matrix is cached until FRecalcViewMatrix is set again.
    if (!FRecalcViewMatrix) return FViewMatrix;
    FRecalcViewMatrix = false;
    auto* context = TKorvaneContext::Cast(AContext);
    const TMatrix3D saved = context ? context->OriginalCameraMatrix() : TMatrix3D::Identity();
    TCamera* current = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr;
    const float currentAngle = current ? current->AngleOfView() : FAngleOfView;
    const TMatrix3D flip = TMatrix3D::CreateScaling(TPoint3D{1, -1, 1});
    if (!FPassCamera) {
        FViewMatrix = flip * saved;
        FAngleOfView = currentAngle;
        return FViewMatrix;
    }
    // The view direction is towards the camera's target if it has one, else its own direction.
    const TPoint3D eye = FPassCamera->AbsolutePosition();
    const TPoint3D direction =
        FPassCamera->Target() ? FPassCamera->Target()->AbsolutePosition() - eye : FPassCamera->AbsoluteDirection();
    const TMirrorCamera mirror =
        ComputeMirrorCamera(eye, direction, FMirrorPosition->Point(), FMirrorNormal->Point(), FMirrorSize);
    // An eye that cannot see the mirror's front falls back to the flipped original camera matrix.
    if (!mirror.Valid) {
        FViewMatrix = saved * flip;
        FAngleOfView = currentAngle;
        return FViewMatrix;
    }
    FViewMatrix = mirror.View;
    FAngleOfView = mirror.AngleOfView;
    // The pass camera stands at the mirrored eye; it no longer follows a target.
    FPassCamera->SetTarget(nullptr);
    FPassCamera->Position().SetPoint(mirror.Eye);
    return FViewMatrix;
}

TMatrix3D TKorvaneRenderPassReflection::GetProjectionMatrix(TContext3D*) { return FProjMatrix; }

// Without a context the previous projection stays and the texture matrix is rebuilt with the new
// view.
void TKorvaneRenderPassReflection::SetupMatrices(TContext3D* AContext)
{
    const TMatrix3D view = GetViewMatrix(AContext);
    if (AContext) {
        AContext->SetCameraMatrix(view);
        AContext->SetCameraAngleOfView(FAngleOfView);
        // The projection the pass renders with, so that the texture matrix
        // places a surface where the pass drew it.
        FProjMatrix = AContext->CurrentProjectionMatrix();
    }
    FTextureMatrix = view * FProjMatrix;
}

TMatrix3D TKorvaneRenderPassReflection::GetCurrentModelViewProjectionMatrix()
{
    TContext3D* shared = FRenderer ? FRenderer->SharedContext() : nullptr;
    // Without a shared context the identity is returned.
    return shared ? shared->CurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

namespace units {

// Registers the pass class so streams can create it by name.
void ReflectionInitialize() { RegisterClass<TKorvaneRenderPassReflection>(); }

void ReflectionFinalize() { UnRegisterClass(TKorvaneRenderPassReflection::StaticClass()); }

} // namespace units

} // namespace korvane
