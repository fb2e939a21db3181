/*
 * Implements a camera that either keeps a definition of its own or points at one it was loaded
 * from, and a controller that moves a camera parented to it through decaying impulses. The
 * controller takes over the viewport's mouse events. Drags become rotation, move and shift input,
 * and the wheel calls Zoom; each hook then calls the handler it replaced. A timer runs DoStep
 * every interval and spends the impulses, scaled by the real time elapsed, on the controller's own
 * rotation and position and on the camera's Y and Z. Free notifications clear the camera and
 * viewport references when those components go away. CameraInitialize registers both classes and
 * their duplication, and CameraFinalize undoes this in reverse order.
 */
#include "Korvane.Camera.h"

#include "Korvane.Utils.Duplication.h"

#include <cmath>
#include <utility>

#include "Korvane.Control.h"
#include "Korvane.SceneDefs.h"
#include "Platform.SysUtils.h"

namespace korvane {

// ---------------------------------------------------------------- TKorvaneCamera

TClass TKorvaneCamera::StaticClass()
{
    using T = TKorvaneCamera;
    // Both classes stream under the name "Korvane.Camera". FOV's default is 45.
    static const TClassInfo<T> info("Korvane.Camera", [](auto& c) {
        c.Property("FOV", &T::FOV, &T::SetFOV, TValue::From(45.0f));
        // Older form data carries the planes: each is read and dropped, and
        // never written.
        const auto never = [](const T&) { return false; };
        c.Property("NearPlane", [](const T&) { return 0.0f; }, [](T&, float) {}, TValue(), never);
        c.Property("FarPlane", [](const T&) { return 0.0f; }, [](T&, float) {}, TValue(), never);
    });
    return &info;
}

// The camera starts on its own definition. FDefIsStandalone, set by CreateOwnDefinition, later
// decides in BeforeDestruction whether the camera frees it.
TKorvaneCamera::TKorvaneCamera(TComponent* AOwner) : TCamera(AOwner)
{
    FSelfDef = CreateOwnDefinition<TCameraDef>(AOwner, FDefIsStandalone);
    FDef = FSelfDef;
}

// FDef is cleared first so it no longer names either definition. Only a standalone own definition
// is freed; a definition the camera was loaded from is never freed here.
void TKorvaneCamera::BeforeDestruction()
{
    FDef = nullptr;
    if (FDefIsStandalone && FSelfDef) FSelfDef->Free();
    FSelfDef = nullptr;
    TCamera::BeforeDestruction();
}

TMatrix3D TKorvaneCamera::PerspectiveMatrix() const
{
    throw Exception("");
}

// Loading repoints FDef at ADef, but FSelfDef keeps the camera's own definition so destruction
// still frees it. The definition's name is used only when the camera has none yet.
void TKorvaneCamera::LoadFromDefinition(const TCameraDef* ADef)
{
    if (!ADef) throw EArgumentException("TKorvaneCamera.LoadFromDefinition(): no definition");
    FDef = const_cast<TCameraDef*>(ADef);
    if (Name().empty()) TComponent::SetName(ADef->GetQualifiedComponentName());
    // The global lookup knows only top-level components (forms, data
    // modules): a node inside a form is not found and leaves no target.
    SetTarget(dynamic_cast<TControl3D*>(FindGlobalComponent(ADef->Target)));
    SetFOV(ADef->FOV);
    // The definition's transform is applied last, after the target and FOV.
    ApplyLocalMatrix(this, ADef->Transform(), true, true, true, true);
}

// Copies the pose of any TCamera; any other source is ignored. The source's absolute position is
// turned into the space of this camera's 3D parent so the copy lands on the same world point. For
// example, a source at absolute (0,0,10) under a parent that is only translated to (0,0,5) gives a
// local position of (0,0,5).
void TKorvaneCamera::AssignFrom(const TPersistent* Src)
{
    const auto* source = dynamic_cast<const TCamera*>(Src);
    if (!source) return;
    TPoint3D position = source->AbsolutePosition();
    if (const auto* parent = dynamic_cast<const TControl3D*>(Parent())) position = parent->AbsoluteToLocal(position);
    const TPoint3D angles = source->RotationAngle().Point();
    TControl3D* target = source->Target();
    const float angleOfView = source->AngleOfView();
    const bool framework = dynamic_cast<const TKorvaneCamera*>(source) != nullptr;

    Position().SetPoint(position);
    ResetRotationAngle();
    RotationAngle().SetPoint(angles);
    SetTarget(target);
    SetAngleOfView(angleOfView);
    // Only a source of this framework's own camera class marks the copy for an update.
    if (framework) FUpdateNeeded = true;
}

// Every matrix change marks the camera for an update before the base class handles it.
void TKorvaneCamera::MatrixChanged(TObject* Sender)
{
    FUpdateNeeded = true;
    TCamera::MatrixChanged(Sender);
}

// ---------------------------------------------------------------- TKorvaneSmoothCameraController

namespace {

using TType = TKorvaneSmoothCameraControlType;
// A camera within this distance of the origin on every axis counts as unplaced and is moved to
// StartPosition when attached.
constexpr float OriginTolerance = 1e-7f;
const TPoint3D StartPosition{0, -10, -25};

bool IsZeroPoint(const TPoint3D& P, float AEpsilon)
{
    return std::fabs(P.X) <= AEpsilon && std::fabs(P.Y) <= AEpsilon && std::fabs(P.Z) <= AEpsilon;
}

} // namespace

// Interval's default of 33 matches what the constructor gives the timer.
TClass TKorvaneSmoothCameraController::StaticClass()
{
    using T = TKorvaneSmoothCameraController;
    static const TClassInfo<T> info("Korvane.Camera", [](auto& c) {
        c.Property("Camera", &T::Camera, &T::SetCamera);
        c.Property("Viewport", &T::Viewport, &T::SetViewport);
        c.Property("Interval", &T::GetInterval, &T::SetInterval, TValue::From(33));
        c.Property("Enabled", &T::GetEnabled, &T::SetEnabled, TValue::From(true));
        c.Property("ShowController", &T::ShowController, &T::SetShowController, TValue::From(false));
        c.Property("Types", &T::Types, &T::SetTypes);
        c.Property("ImpulseLimitRotate", &T::ImpulseLimitRotate, &T::SetImpulseLimitRotate, TValue::From(75.0f));
        c.Property("ImpulseLimitUpAndDown", &T::ImpulseLimitUpAndDown, &T::SetImpulseLimitUpAndDown,
                   TValue::From(50.0f));
        c.Property("ImpulseLimitZoom", &T::ImpulseLimitZoom, &T::SetImpulseLimitZoom, TValue::From(50.0f));
        c.Property("IntensityRotate", &T::IntensityRotate, &T::SetIntensityRotate, TValue::From(15.0f));
        c.Property("IntensityUpAndDown", &T::IntensityUpAndDown, &T::SetIntensityUpAndDown, TValue::From(1.0f));
        c.Property("IntensityZoom", &T::IntensityZoom, &T::SetIntensityZoom, TValue::From(1.0f));
        c.Property("DampingRotate", &T::DampingRotate, &T::SetDampingRotate, TValue::From(1.5f));
        c.Property("DampingUpAndDown", &T::DampingUpAndDown, &T::SetDampingUpAndDown, TValue::From(1.5f));
        c.Property("DampingZoom", &T::DampingZoom, &T::SetDampingZoom, TValue::From(1.0f));
        c.Property("LimitRotationMin", &T::LimitRotationMin, &T::SetLimitRotationMin, TValue::From(0.0f));
        c.Property("LimitRotationMax", &T::LimitRotationMax, &T::SetLimitRotationMax, TValue::From(360.0f));
        c.Property("LimitUpAndDownMin", &T::LimitUpAndDownMin, &T::SetLimitUpAndDownMin, TValue::From(-10.0f));
        c.Property("LimitUpAndDownMax", &T::LimitUpAndDownMax, &T::SetLimitUpAndDownMax, TValue::From(10.0f));
        c.Property("LimitZoomMin", &T::LimitZoomMin, &T::SetLimitZoomMin, TValue::From(-100.0f));
        c.Property("LimitZoomMax", &T::LimitZoomMax, &T::SetLimitZoomMax, TValue::From(-1.0f));
        c.Property("ShiftImpulseLimit", &T::ShiftImpulseLimit, &T::SetShiftImpulseLimit, TValue::From(65.0f));
        c.Property("ShiftDamping", &T::ShiftDamping, &T::SetShiftDamping, TValue::From(1.5f));
        c.Property("ShiftIntensity", &T::ShiftIntensity, &T::SetShiftIntensity, TValue::From(0.5f));
        c.Event("OnBeforeModify", &T::OnBeforeModify);
        c.Event("OnAfterModify", &T::OnAfterModify);
    });
    return &info;
}

// All six listed control types are on by default. The timer has no component owner and is owned by
// FTimer; it runs DoStep every 33 ms from construction. The stopwatch starts here, so the first
// step's elapsed time counts from construction.
TKorvaneSmoothCameraController::TKorvaneSmoothCameraController(TComponent* AOwner)
    : TDummy(AOwner),
      FTypes{TType::scctRotateY, TType::scctMoveY, TType::scctZoom, TType::scctShiftX, TType::scctShiftY,
             TType::scctShiftZ}
{
    FTimer.reset(new TTimer(nullptr));
    FTimer->OnTimer = [this](TObject*) { DoStep(); };
    FTimer->SetInterval(33);
    FTimer->SetEnabled(true);
    FStopWatch = TStopwatch::StartNew();
}

// Releasing the viewport and camera first restores the viewport's mouse handlers and drops the
// free notifications. The timer is then stopped before it is destroyed so no further DoStep is
// queued.
void TKorvaneSmoothCameraController::BeforeDestruction()
{
    SetViewport(nullptr);
    SetCamera(nullptr);
    if (FTimer) {
        FTimer->SetEnabled(false);
        FTimer.reset();
    }
    TDummy::BeforeDestruction();
}

// The camera becomes the controller's child and targets it, so turning or moving the controller
// carries the camera around it. The old camera loses only its free notification; its parent and
// target are left as they were. Passing null just clears the reference.
void TKorvaneSmoothCameraController::SetCamera(TCamera* Value)
{
    if (FCamera && FCamera != Value) RemoveFreeNotification(FCamera);
    FCamera = Value;
    if (!Value) return;
    FreeNotification(Value);
    Value->SetParent(this);
    Value->SetTarget(this);
    if (IsZeroPoint(Value->Position().Point(), OriginTolerance)) Value->Position().SetPoint(StartPosition);
}

// A control that is not a 3D viewport is ignored and the current viewport stays. Reassigning the
// same viewport returns early, which keeps HookViewport from storing the controller's own handlers
// as the ones to chain to.
void TKorvaneSmoothCameraController::SetViewport(TControl* Value)
{
    if (Value && !dynamic_cast<IViewport3D*>(Value)) return;
    if (Value == FViewport) return;
    if (FViewport) {
        UnhookViewport();
        RemoveFreeNotification(FViewport);
    }
    FViewport = Value;
    if (FViewport) {
        FreeNotification(FViewport);
        HookViewport();
    }
}

// The viewport's current handlers are saved before being replaced. Each replacement carries this
// controller as Self, which is what UnhookViewport checks.
void TKorvaneSmoothCameraController::HookViewport()
{
    FOnStoredMouseDown = std::as_const(FViewport->OnMouseDown);
    FOnStoredMouseUp = std::as_const(FViewport->OnMouseUp);
    FOnStoredMouseMove = std::as_const(FViewport->OnMouseMove);
    FOnStoredMouseWheel = std::as_const(FViewport->OnMouseWheel);
    FViewport->OnMouseDown = TDownHandler{this};
    FViewport->OnMouseUp = TUpHandler{this};
    FViewport->OnMouseMove = TMoveHandler{this};
    FViewport->OnMouseWheel = TWheelHandler{this};
}

// The saved handler is put back only while the viewport still holds this controller's handler. The
// saved copy is cleared in either case.
void TKorvaneSmoothCameraController::UnhookViewport()
{
    // A handler the viewport's user installed since the hook stays.
    auto restore = [this](auto& AEvent, auto& AStored, auto AHandlerTag) {
        using THandler = decltype(AHandlerTag);
        const THandler* current = AEvent.template Target<THandler>();
        if (current && current->Self == this) AEvent = std::as_const(AStored);
        AStored = std::remove_reference_t<decltype(AStored)>();
    };
    restore(FViewport->OnMouseDown, FOnStoredMouseDown, TDownHandler{});
    restore(FViewport->OnMouseUp, FOnStoredMouseUp, TUpHandler{});
    restore(FViewport->OnMouseMove, FOnStoredMouseMove, TMoveHandler{});
    restore(FViewport->OnMouseWheel, FOnStoredMouseWheel, TWheelHandler{});
}

// A removed camera only drops the pointer. A removed viewport goes through SetViewport so its
// handlers are restored first.
void TKorvaneSmoothCameraController::Notification(TComponent* AComponent, TOperation Operation)
{
    TDummy::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FCamera) FCamera = nullptr;
    if (AComponent == FViewport) SetViewport(nullptr);
}

// Without a timer, Interval reads 0, Enabled reads false, and writes are ignored.
int TKorvaneSmoothCameraController::GetInterval() const { return FTimer ? FTimer->Interval() : 0; }

void TKorvaneSmoothCameraController::SetInterval(int Value)
{
    if (FTimer) FTimer->SetInterval(Value);
}

bool TKorvaneSmoothCameraController::GetEnabled() const { return FTimer && FTimer->Enabled(); }

void TKorvaneSmoothCameraController::SetEnabled(bool Value)
{
    if (!FTimer) return;
    FTimer->SetEnabled(Value);
    // Restarting the stopwatch on enable keeps the paused time out of the first step's elapsed
    // time.
    if (Value) FStopWatch = TStopwatch::StartNew();
}

// Horizontal drag feeds the rotation impulse. Vertical drag is subtracted, so dragging upward
// (negative delta Y) raises the move impulse.
void TKorvaneSmoothCameraController::AddImpulse(const TPointF& AOfs)
{
    FImpulse.X += AOfs.X;
    FImpulse.Y -= AOfs.Y;
}

float TKorvaneSmoothCameraController::AxisStep(float& AImpulse, float AValue, float ALimit, float ADamping,
                                               float AIntensity, float AMin, float AMax, bool AWrapAngle, TType AType)
{
    if (OnBeforeModify) OnBeforeModify(this, AType, AValue);
    const double sign = AImpulse > 0 ? 1.0 : AImpulse < 0 ? -1.0 : 0.0;
    if (std::fabs(AImpulse) > ALimit) AImpulse = float(sign * ALimit);
    // No impulse, no change (the logarithm of 0 would make every value NaN).
    const double k = sign == 0 ? 0.0 : sign * std::log(std::fabs(double(AImpulse))) * ADamping;
    AImpulse = float(AImpulse - k);
    double value = AValue + sign * AIntensity * std::sqrt(std::fabs(k));
    // Angles wrap into [0, 360) before the AMin/AMax clamp, so OnAfterModify receives the wrapped
    // and clamped value.
    if (AWrapAngle) {
        value = std::fmod(value, 360.0);
        if (value < 0) value += 360.0;
    }
    float result = float(value);
    if (AWrapAngle && result >= 360.0f) result = 0; // a tiny negative angle rounds up to 360
    if (result < AMin) result = AMin;
    if (result > AMax) result = AMax;
    if (OnAfterModify) OnAfterModify(this, AType, result);
    return result;
}

// FIsUpdating blocks a nested step started from a handler. The guard ends the controller's and the
// viewport's updates in reverse order, even when a step throws.
void TKorvaneSmoothCameraController::DoStep()
{
    if (!FCamera || FIsUpdating) return;
    if (FViewport) FViewport->BeginUpdate();
    BeginUpdate();
    FIsUpdating = true;
    TScopeGuard end([this] {
        FIsUpdating = false;
        EndUpdate();
        if (FViewport) FViewport->EndUpdate();
    });

    // dt is the real time since the last step, so intensities are rates per second and a late
    // timer tick moves proportionally further.
    const double dt = double(FStopWatch.ElapsedMilliseconds()) / 1000.0;
    FStopWatch = TStopwatch::StartNew();

    TPoint3D amount{0, 0, 0};
    const TType shiftTypes[3] = {TType::scctShiftX, TType::scctShiftY, TType::scctShiftZ};
    // Shift axes pass 0 as the start value, so each result is a displacement within ±1000. The
    // controller itself, not the camera, moves along the camera's left (X), up (Y) and direction
    // (Z) vectors.
    for (int axis = 0; axis < 3; ++axis)
        if (FTypes.Contains(shiftTypes[axis]) && std::fabs(FShiftImpulse[axis]) >= FShiftDamping + 0.01f)
            amount[axis] = AxisStep(FShiftImpulse[axis], 0, FShiftImpulseLimit, FShiftDamping,
                                    float(FShiftIntensity * dt), -1000, 1000, false, shiftTypes[axis]);
    Position().SetPoint(Position().Point() + FCamera->AbsoluteLeft() * amount.X +
                        FCamera->AbsoluteDirection() * amount.Z + FCamera->AbsoluteUp() * amount.Y);

    // Rotation needs an impulse of twice its damping to step, the other axes once their damping.
    // Rotation turns the controller about Y, so the child camera orbits it, kept within
    // LimitRotationMin..Max.
    if (FTypes.Contains(TType::scctRotateY) && std::fabs(FImpulse.X) >= 2 * FDamping.X + 0.01f)
        RotationAngle().SetY(AxisStep(FImpulse.X, RotationAngle().Y(), FImpulseLimit.X, FDamping.X,
                                      float(FIntensity.X * dt), FLimitX.X, FLimitX.Y, true, TType::scctRotateY));
    // The camera may have left during a handler of the steps above.
    if (FCamera && FTypes.Contains(TType::scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f)
        FCamera->Position().SetY(AxisStep(FImpulse.Y, FCamera->Position().Y(), FImpulseLimit.Y, FDamping.Y,
                                          float(FIntensity.Y * dt), FLimitY.X, FLimitY.Y, false, TType::scctMoveY));
    // Zoom changes the camera's local Z within LimitZoomMin..Max, which default to -100..-1.
    if (FCamera && FTypes.Contains(TType::scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f)
        FCamera->Position().SetZ(AxisStep(FImpulse.Z, FCamera->Position().Z(), FImpulseLimit.Z, FDamping.Z,
                                          float(FIntensity.Z * dt), FLimitZ.X, FLimitZ.Y, false, TType::scctZoom));
}

// ---------------------------------------------------------------- mouse

void TKorvaneSmoothCameraController::TDownHandler::operator()(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                                               float X, float Y) const
{
    // A button press starts drag tracking from the press point, then the saved handler runs.
    Self->FMouseMove = true;
    Self->FLastMousePos = TPointF(X, Y);
    Self->FOnStoredMouseDown(Sender, Button, Shift, X, Y);
}

void TKorvaneSmoothCameraController::TUpHandler::operator()(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                                             float X, float Y) const
{
    Self->FMouseMove = false;
    Self->FOnStoredMouseUp(Sender, Button, Shift, X, Y);
}

void TKorvaneSmoothCameraController::TMoveHandler::operator()(TObject* Sender, TShiftState Shift, float X,
                                                               float Y) const
{
    // Only while a press went through this hook does movement count. A left drag adds an impulse.
    // A right drag calls Shift, with vertical motion going to Y when the Shift key is down and to
    // negated Z otherwise.
    if (Self->FMouseMove) {
        const TPointF delta = TPointF(X, Y) - Self->FLastMousePos;
        if (Shift.Contains(ssLeft)) Self->AddImpulse(delta);
        else if (Shift.Contains(ssRight)) {
            if (Shift.Contains(ssShift)) Self->Shift(TPoint3D(delta.X, delta.Y, 0));
            else Self->Shift(TPoint3D(delta.X, 0, -delta.Y));
        }
    }
    // The last position is updated on every move, so the next delta measures only the latest
    // motion.
    Self->FLastMousePos = TPointF(X, Y);
    Self->FOnStoredMouseMove(Sender, Shift, X, Y);
}

void TKorvaneSmoothCameraController::TWheelHandler::operator()(TObject* Sender, TShiftState Shift, int WheelDelta,
                                                                bool& Handled) const
{
    // Each wheel unit zooms by 2.0 with the Shift key and by 0.15 without, so a delta of 120 gives
    // 240 or 18. Handled is set before chaining, so the saved handler can still change it.
    Self->Zoom(float(WheelDelta) * (Shift.Contains(ssShift) ? 2.0f : 0.15f));
    Handled = true;
    Self->FOnStoredMouseWheel(Sender, Shift, WheelDelta, Handled);
}

void TKorvaneCamera::DuplicateFields(const TKorvaneCamera& ASource, TKorvaneCamera& ACopy, TKorvaneDuplicator&)
{
    // The copy also carries over the source's pending update flag.
    ACopy.FUpdateNeeded = ASource.FUpdateNeeded;
    // A definition the source was loaded from is shared (neither owns it);
    // the copy keeps the one it made for itself otherwise.
    if (ASource.FDef != ASource.FSelfDef) ACopy.FDef = ASource.FDef;
}

// The copy continues the source's motion in progress: its pending rotation, move, zoom and shift
// impulses plus the modify events.
void TKorvaneSmoothCameraController::DuplicateFields(const TKorvaneSmoothCameraController& ASource,
                                                     TKorvaneSmoothCameraController& ACopy, TKorvaneDuplicator&)
{
    ACopy.FImpulse = ASource.FImpulse;
    ACopy.FShiftImpulse = ASource.FShiftImpulse;
    ACopy.OnBeforeModify = ASource.OnBeforeModify;
    ACopy.OnAfterModify = ASource.OnAfterModify;
}

namespace units {

void CameraInitialize()
{
    RegisterClass<TKorvaneCamera>();
    RegisterClass<TKorvaneSmoothCameraController>();
    RegisterDuplication<TKorvaneCamera>(&TKorvaneCamera::DuplicateFields);
    RegisterDuplication<TKorvaneSmoothCameraController>(&TKorvaneSmoothCameraController::DuplicateFields);
}

void CameraFinalize()
{
    // Duplication entries go before the classes, and the controller before the camera, the reverse
    // of CameraInitialize.
    UnregisterDuplication(TKorvaneSmoothCameraController::StaticClass());
    UnregisterDuplication(TKorvaneCamera::StaticClass());
    UnRegisterClass(TKorvaneSmoothCameraController::StaticClass());
    UnRegisterClass(TKorvaneCamera::StaticClass());
}

} // namespace units

} // namespace korvane
