#include "Korvane.Viewport.Picking.h"

#include <algorithm>
#include <cmath>

#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.Controller.h"
#include "Korvane.Light.h"
#include "Korvane.Mesh.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Finally.h"
#include "Platform.Forms.h"
#include "Platform.Log.h"

namespace korvane {

using viewport_detail::BoxesIntersect;
using viewport_detail::TLockScope;

// ---------------------------------------------------------------- picking and coordinates

bool TKorvaneViewport::CheckHitTest(bool AHitTest) const
{
    if (FEditMode) return false;
    if (Designing() && KeyIsDown && KeyIsDown(TKeyboardKey::LeftAlt)) return false;
    return TControl::CheckHitTest(AHitTest);
}

// ---------------------------------------------------------------- input of the scene's objects

TPointF TKorvaneViewport::FormPoint(float AX, float AY) const
{
    const TRectF r = AbsoluteRect();
    return TPointF(r.Left + AX, r.Top + AY);
}

void TKorvaneViewport::PickRay(TControl3D* AControl, const TPointF& P, TVector3D& ARayPos, TVector3D& ARayDir)
{
    ARayPos = TVector3D();
    ARayDir = TVector3D();
    if (TContext3D* ctx = Context()) {
        const TPointF local = AbsoluteToLocal(P);
        ctx->Pick(local.X, local.Y, AControl->Projection(), ARayPos, ARayDir);
    }
}

void TKorvaneViewport::Track(TControl3D*& AField, TControl3D* AValue)
{
    if (AValue) AValue->FreeNotification(this);
    AField = AValue;
}

void TKorvaneViewport::SetMouseOver3D(TControl3D* AValue)
{
    if (FMouseOver3D == AValue) return;
    TControl3D* old = FMouseOver3D;
    Track(FMouseOver3D, AValue);
    TFreeHold hold(this);
    if (old) old->OnMouseLeave(old);
    // The handler may have freed the object now under the pointer, or the viewport.
    if (AValue && FMouseOver3D == AValue && !hold.Freeing()) AValue->OnMouseEnter(AValue);
}

void TKorvaneViewport::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    // A handler may free the viewport or its form: it stays until this returns.
    TFreeHold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (!SceneInput()) return;
    const TPointF p = FormPoint(AX, AY);
    TControl3D* hit = ObjectAtPoint3D(p);
    const size_t b = size_t(AButton);
    // The first button of a press holds the viewport; another pressed
    // meanwhile presses what is under the pointer, for its own release.
    const bool first = !FButtonDown[0] && !FButtonDown[1] && !FButtonDown[2];
    // A double click is the form's second press on the viewport, on the object pressed the first time.
    const bool twice = first && AShift.Contains(ssDouble) && hit && hit == FLastPressed3D;
    if (first) {
        Track(FLastPressed3D, hit);
        FPressButton = AButton;
        FPressAt = TPointF(AX, AY);
    }
    Track(FPressed3D[b], hit);
    FButtonDown[b] = true;
    if (!hit) return;
    hit->SetFocus();
    TVector3D rayPos, rayDir;
    PickRay(hit, p, rayPos, rayDir);
    if (FPressed3D[b] == hit) hit->OnMouseDown(hit, AButton, AShift, AX, AY, rayPos, rayDir);
    if (twice && FPressed3D[b] == hit && !hold.Freeing()) hit->OnDblClick(hit);
}

void TKorvaneViewport::MouseMove(TShiftState AShift, float AX, float AY)
{
    // A handler may free the viewport or its form: it stays until this returns.
    TFreeHold hold(this);
    TControl::MouseMove(AShift, AX, AY);
    if (!SceneInput()) return;
    const TPointF p = FormPoint(AX, AY);
    TControl3D* pressed = Pressed3D();
    // An object that drags itself starts once the pointer moved off the press.
    if (pressed && !FDragSource && pressed->DragMode() == TDragMode::dmAutomatic &&
        FPressButton == TMouseButton::mbLeft &&
        (std::abs(AX - FPressAt.X) > TForm::DoubleClickDistance || std::abs(AY - FPressAt.Y) > TForm::DoubleClickDistance)) {
        Track(FDragSource, pressed);
        FDragData = TDragObject();
        FDragData.Source = FDragSource;
        SetMouseOver3D(nullptr);
    }
    if (FDragSource) {
        DragMoveTo(p);
        return;
    }
    SetMouseOver3D(ObjectAtPoint3D(p));
    if (hold.Freeing()) return;
    TControl3D* target = Pressed3D() ? Pressed3D() : FMouseOver3D;
    if (!target) return;
    TVector3D rayPos, rayDir;
    PickRay(target, p, rayPos, rayDir);
    target->OnMouseMove(target, AShift, AX, AY, rayPos, rayDir);
}

void TKorvaneViewport::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    // A handler may free the viewport or its form: it stays until this returns.
    TFreeHold hold(this);
    TControl::MouseUp(AButton, AShift, AX, AY);
    if (hold.Freeing()) return;
    const TPointF p = FormPoint(AX, AY);
    // The release goes to what this button pressed, and to nothing else: a
    // button whose press the viewport never had (or that a dialog ended)
    // releases nothing.
    const size_t b = size_t(AButton);
    if (!FButtonDown[b]) return;
    TControl3D* pressed = FPressed3D[b];
    FButtonDown[b] = false;
    // Only the button that started a drag ends it.
    if (FDragSource && AButton == FPressButton) {
        Track(FPressed3D[b], nullptr);
        EndDrag(p, true);
        return;
    }
    if (!SceneInput() || !pressed) {
        Track(FPressed3D[b], nullptr);
        return;
    }
    // No click during a drag: the pointer is the drag's.
    TControl3D* under = FDragSource ? nullptr : ObjectAtPoint3D(p);
    TVector3D rayPos, rayDir;
    PickRay(pressed, p, rayPos, rayDir);
    pressed->OnMouseUp(pressed, AButton, AShift, AX, AY, rayPos, rayDir);
    // A release over the object pressed clicks it (unless a handler freed it, or the viewport).
    if (under == pressed && FPressed3D[b] == pressed && !hold.Freeing()) pressed->OnClick(pressed);
    if (!hold.Freeing()) Track(FPressed3D[b], nullptr);
}

void TKorvaneViewport::DragMoveTo(const TPointF& P)
{
    // The dragged object is not its own target.
    TControl3D* under = nullptr;
    {
        const bool hitTest = FDragSource->HitTest();
        FDragSource->SetHitTest(false);
        TScopeGuard restore([this, hitTest] {
            if (FDragSource) FDragSource->SetHitTest(hitTest);
        });
        under = ObjectAtPoint3D(P);
    }
    // A handler may free the dragged object: the handlers after it are
    // handed no source (it stays until the move is over, then the drag ends
    // with it).
    const auto forgetGoingSource = [this] {
        if (FDragSource && FDragSource->Freeing() && FDragData.Source == FDragSource) FDragData.Source = nullptr;
    };
    if (under != FDragOver3D) {
        TControl3D* old = FDragOver3D;
        Track(FDragOver3D, under);
        FDragAccepted = false;
        if (old) old->OnDragLeave(old);
        forgetGoingSource();
        if (under && FDragOver3D == under) under->OnDragEnter(under, FDragData, P);
    }
    forgetGoingSource();
    if (FDragOver3D) FDragAccepted = FDragOver3D->DragOver(FDragData, P);
}

void TKorvaneViewport::EndDrag(const TPointF& P, bool ADrop)
{
    TFreeHold hold(this);
    TControl3D* source = FDragSource;
    TControl3D* target = FDragOver3D;
    // A target that refused the drag, or that a drag given up was over, is
    // left as a drag passing over it leaves it.
    if (target && FDragAccepted && ADrop) target->OnDragDrop(target, FDragData, P);
    else if (target)
        target->OnDragLeave(target);
    Track(FDragOver3D, nullptr);
    FDragAccepted = false;
    if (source && FDragSource == source && !hold.Freeing()) source->OnDragEnd(source);
    Track(FDragSource, nullptr);
    FDragData = TDragObject();
}

void TKorvaneViewport::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled)
{
    TFreeHold hold(this);
    if (SceneInput() && FMouseOver3D) FMouseOver3D->OnMouseWheel(FMouseOver3D, AShift, AWheelDelta, AHandled);
    if (!AHandled && !hold.Freeing()) TControl::MouseWheel(AShift, AWheelDelta, AHandled);
}

// The form gives the viewport a key's release only when it had the key's
// press: a key held goes on to the node that took its press, its repeats too.
// Of two keys held that went out the same, the later pressed is released first.
std::vector<TKorvaneViewport::TKeyHeld3D>::iterator TKorvaneViewport::KeyHeld3D(TVirtualKey AKey, char32_t AKeyChar)
{
    const auto last = std::find_if(FKeysHeld3D.rbegin(), FKeysHeld3D.rend(),
                                   [&](const TKeyHeld3D& k) { return k.Key == AKey && k.KeyChar == AKeyChar; });
    return last == FKeysHeld3D.rend() ? FKeysHeld3D.end() : std::prev(last.base());
}

void TKorvaneViewport::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    TFreeHold hold(this);
    const TForm* form = Root();
    const auto held = form && form->KeyRepeat() ? KeyHeld3D(AKey, AKeyChar) : FKeysHeld3D.end();
    TControl3D* node = nullptr;
    if (held != FKeysHeld3D.end()) node = held->Node;
    else {
        node = SceneInput() ? Focused3D() : nullptr;
        if (node) node->FreeNotification(this);
        FKeysHeld3D.push_back({AKey, AKeyChar, node});
    }
    if (node && SceneInput()) node->OnKeyDown(node, AKey, AKeyChar, AShift);
    if ((AKey || AKeyChar) && !hold.Freeing()) TControl::KeyDown(AKey, AKeyChar, AShift);
}

void TKorvaneViewport::KeyUp(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    TFreeHold hold(this);
    const auto held = KeyHeld3D(AKey, AKeyChar);
    TControl3D* node = nullptr;
    if (held != FKeysHeld3D.end()) {
        node = held->Node;
        FKeysHeld3D.erase(held);
    }
    if (node && SceneInput()) node->OnKeyUp(node, AKey, AKeyChar, AShift);
    if ((AKey || AKeyChar) && !hold.Freeing()) TControl::KeyUp(AKey, AKeyChar, AShift);
}

void TKorvaneViewport::DoMouseLeave()
{
    TControl::DoMouseLeave();
    if (!FDragSource) SetMouseOver3D(nullptr);
}

void TKorvaneViewport::CancelPress()
{
    TControl::CancelPress();
    if (FDragSource) EndDrag(FPressAt, false);
    for (size_t b = 0; b < 3; ++b) {
        Track(FPressed3D[b], nullptr);
        FButtonDown[b] = false;
    }
}

TControl3D* TKorvaneViewport::PickScene(const std::function<TControl3D*(TControl3D*)>& AAsk)
{
    // The screen projection first, then the camera projection; within one,
    // the children from the last to the first, each hit nearer than the last.
    TControl3D* result = nullptr;
    for (TProjection projection : {TProjection::Screen, TProjection::Camera}) {
        GlobalDistance = 65535;
        GlobalProjection = projection;
        const std::vector<TTreeObject*> children = ChildList();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* c = dynamic_cast<TControl3D*>(*it);
            if (!c || (!c->Visible() && !Designing())) continue;
            if (TControl3D* hit = AAsk(c)) result = hit;
        }
        if (result) break;
    }
    // The designer works on whole models, not on their meshes.
    if (result && Designing())
        if (auto* mesh = dynamic_cast<TKorvaneMesh*>(result))
            if (TKorvaneControl* model = mesh->Model()) result = model;
    return result;
}

TControl3D* TKorvaneViewport::ObjectAtPoint3D(const TPointF& P)
{
    // The viewport's own test first: outside it, in edit mode or while the
    // designer holds left Alt, the scene answers nothing.
    if (TControl::ObjectAtPoint(P) != this) return nullptr;
    return PickScene([&P](TControl3D* c) { return c->ObjectAtPoint(P); });
}

TTreeObject* TKorvaneViewport::FindTarget(const TPointF& P, const TDragObject& AData)
{
    if (!Visible() || !AbsoluteRect().Contains(P)) return nullptr;
    if (TControl3D* target = PickScene([&](TControl3D* c) { return c->FindTarget(P, AData); })) return target;
    return TControl::FindTarget(P, AData);
}

TControl3D* TKorvaneViewport::RayCastIntersect(const TPointF& P)
{
    TLockScope lock(*this);
    const TBoundingBox frustumBox = FFrustum.ToBoundingBox();
    const std::vector<TControl3D*> list = FRenderingList;
    for (TControl3D* c : list) {
        const bool shown = c->Visible() || (Designing() && !c->Locked());
        if (!shown || !c->HitTest()) continue;
        if (!c->OnMouseDown && !c->OnMouseUp && !c->OnMouseMove) continue;
        if (!TKorvaneRenderingHelper::IsBoundless(c) &&
            !BoxesIntersect(TKorvaneRenderingHelper::WorldBox(c), frustumBox))
            continue;
        TVector3D rayPos, rayDir;
        TPoint3D hitPoint;
        GlobalDistance = MaxHitDistance;
        GlobalProjection = c->Projection();
        if (RayCastObjectAtPoint(c, P, rayPos, rayDir, hitPoint) != c) continue;
        if (c->OnMouseMove) c->OnMouseMove(c, TShiftState(), P.X, P.Y, rayPos, rayDir);
        return c;
    }
    return nullptr;
}

TPoint3D TKorvaneViewport::ScreenToWorld(const TPointF& APoint2D)
{
    TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
    TKorvaneContext* ctx = KorvaneContext();
    if (!camera || !ctx) return TPoint3D(0, 0, 0);
    return ctx->ScreenToWorld(APoint2D, camera->Projection());
}

TPointF TKorvaneViewport::WorldToScreen(const TPoint3D& APoint3D)
{
    TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
    TKorvaneContext* ctx = KorvaneContext();
    if (!camera || !ctx) return TPointF(0, 0);
    const TMatrix3D m = camera->Projection() == TProjection::Screen
                            ? ctx->CurrentScreenMatrix()
                            : ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
    const TVector3D clip = TVector3D(APoint3D, 1) * m;
    if (clip.W == 0) return TPointF(0, 0);
    const double nx = clip.X / clip.W, ny = clip.Y / clip.W;
    return TPointF(float((nx + 1) / 2 * ctx->Width()), float((1 - ny) / 2 * ctx->Height()));
}

} // namespace korvane
