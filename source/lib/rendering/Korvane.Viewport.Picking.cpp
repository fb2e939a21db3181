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

void TKorvaneViewport::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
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
