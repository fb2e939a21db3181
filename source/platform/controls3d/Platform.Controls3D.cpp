/*
 * Implements the 3D control tree. Changes to a node's Position, Scale or RotationAngle arrive
 * through TPosition3D notifications and rebuild its local matrix. The absolute matrix is then
 * built lazily on read from the parent chain, and RecalcAbsolute marks a subtree stale. Drawing
 * runs RenderInternal down each node's cached rendering list, which holds opaque children first.
 * Hit tests carry the viewport's pick ray into each node's local space and keep the nearest hit in
 * the shared GlobalProjection and GlobalDistance. Moving a subtree to another host also moves its
 * lights and releases the focus it held there.
 */
#include "Platform.Controls3D.h"

#include <algorithm>
#include <cmath>

namespace korvane {

// Shared by every node's HitAtPoint, which lowers GlobalDistance to each hit it accepts. A test
// that does not first reset GlobalDistance to MaxHitDistance rejects any hit farther than the last
// one found.
TProjection GlobalProjection = TProjection::Camera;
float GlobalDistance = MaxHitDistance;

namespace {

// Parts of the local matrix closer than this to their neutral value are left out.
constexpr float ScaleTolerance = 1E-4f;
// Each axis is compared on its own: a position of (0.0005, 0, 0) counts as zero, so no translation
// factor is multiplied in.
constexpr float PositionTolerance = 1E-3f;

// True when any axis is more than ATolerance away from AValue. A difference exactly equal to the
// tolerance still counts as equal, so a scale of (1, 1, 1.00005) gives false.
bool DiffersFrom(const TPoint3D& P, float AValue, float ATolerance)
{
    return std::fabs(P.X - AValue) > ATolerance || std::fabs(P.Y - AValue) > ATolerance ||
           std::fabs(P.Z - AValue) > ATolerance;
}

// With row vectors, rows 0..2 hold the node's X, Y and Z axes in world space, multiplied by its
// scale. Normalising removes the scale: a scale of 2 on X gives row 0 as (2, 0, 0), which is
// returned as (1, 0, 0).
TPoint3D Row(const TMatrix3D& M, int ARow)
{
    return TPoint3D(M.M[ARow][0], M.M[ARow][1], M.M[ARow][2]).Normalize();
}

} // namespace

// ---------------------------------------------------------------- TPosition3D

TClass TPosition3D::StaticClass()
{
    // The function-local static builds the class info once, on the first call, and every later
    // call returns the same object.
    static const TClassInfo<TPosition3D> info("Platform.Controls3D", [](auto& c) {
        // Stored where they differ from the position's own default (a scale
        // starts at 1, a plane's normal at a unit axis): a 0 there is a value.
        c.Property("X", &TPosition3D::X, &TPosition3D::SetX, TValue(),
                   [](const TPosition3D& p) { return p.X() != p.DefaultValue().X; });
        c.Property("Y", &TPosition3D::Y, &TPosition3D::SetY, TValue(),
                   [](const TPosition3D& p) { return p.Y() != p.DefaultValue().Y; });
        c.Property("Z", &TPosition3D::Z, &TPosition3D::SetZ, TValue(),
                   [](const TPosition3D& p) { return p.Z() != p.DefaultValue().Z; });
        // Whole-value views for animations; forms keep X, Y and Z.
        c.Property("Point", &TPosition3D::Point, &TPosition3D::SetPoint, TValue(),
                   [](const TPosition3D&) { return false; });
        c.Property("Vector", &TPosition3D::Vector, &TPosition3D::SetVector, TValue(),
                   [](const TPosition3D&) { return false; });
    });
    return &info;
}

// Point and default start equal, so a freshly made position is Empty and none of its axes is
// stored.
TPosition3D::TPosition3D(const TPoint3D& ADefaultValue) : FPoint(ADefaultValue), FDefaultValue(ADefaultValue) {}

// When the axis handler is set it alone runs and OnChange is not called. A control hooked only to
// OnChange then misses that axis's changes.
void TPosition3D::Changed(const TNotifyEvent& AAxisEvent)
{
    if (AAxisEvent) AAxisEvent(this);
    else if (OnChange) OnChange(this);
}

void TPosition3D::SetX(float Value)
{
    // The exact float comparison skips notification when nothing changes, so writing the same
    // value twice rebuilds no matrix.
    if (FPoint.X == Value) return;
    FPoint.X = Value;
    Changed(OnChangeX);
}

void TPosition3D::SetY(float Value)
{
    if (FPoint.Y == Value) return;
    FPoint.Y = Value;
    Changed(OnChangeY);
}

void TPosition3D::SetZ(float Value)
{
    if (FPoint.Z == Value) return;
    FPoint.Z = Value;
    Changed(OnChangeZ);
}

// Unlike the axis setters, this always notifies, even when the value is unchanged, and it never
// calls OnChangeX, OnChangeY or OnChangeZ.
void TPosition3D::SetPoint(const TPoint3D& Value)
{
    FPoint = Value;
    if (OnChange) OnChange(this);
}

void TPosition3D::Assign(const TPersistent* Source)
{
    // Only the point is copied, never the default value. Going through SetPoint makes the owner's
    // OnChange fire; any other source falls back to the base class.
    if (const auto* src = dynamic_cast<const TPosition3D*>(Source)) SetPoint(src->FPoint);
    else TPersistent::Assign(Source);
}

// ---------------------------------------------------------------- TControl3D

TClass TControl3D::StaticClass()
{
    using C = TControl3D;
    static const TClassInfo<C> info("Platform.Controls3D", [](auto& c) {
        // Position, Scale and RotationAngle are exposed as the addresses of the owned TPosition3D
        // objects, not as point values.
        c.Property("Position", [](const C& o) { return &o.Position(); });
        c.Property("Scale", [](const C& o) { return &o.Scale(); });
        c.Property("RotationAngle", [](const C& o) { return &o.RotationAngle(); });
        // Follows RotationAngle; animations write it directly.
        c.Property("Quaternion", &C::Quaternion, &C::SetQuaternion, TValue(), [](const C&) { return false; });
        c.Property("Width", &C::Width, &C::SetWidth, TValue::From(1.0f));
        c.Property("Height", &C::Height, &C::SetHeight, TValue::From(1.0f));
        c.Property("Depth", &C::Depth, &C::SetDepth, TValue::From(1.0f));
        c.Property("Opaque", &C::Opaque, &C::SetOpaque, TValue::From(false));
        c.Property("Opacity", &C::Opacity, &C::SetOpacity, TValue::From(1.0f));
        c.Property("Visible", &C::Visible, &C::SetVisible, TValue::From(true));
        c.Property("HitTest", &C::HitTest, &C::SetHitTest, TValue::From(true));
        c.Property("ZWrite", &C::ZWrite, &C::SetZWrite, TValue::From(true));
        c.Property("TwoSide", &C::TwoSide, &C::SetTwoSide, TValue::From(false));
        c.Property("Locked", &C::Locked, &C::SetLocked, TValue::From(false));
        c.Property("Projection", &C::Projection, &C::SetProjection, TValue::From(TProjection::Camera));
        c.Property("VisibleContextMenu", &C::VisibleContextMenu, &C::SetVisibleContextMenu, TValue::From(true));
        c.Property("Cursor", &C::Cursor, &C::SetCursor, TValue::From(crDefault));
        c.Property("DragMode", &C::DragMode, &C::SetDragMode, TValue::From(TDragMode::dmManual));
        c.Event("OnDragEnter", &C::OnDragEnter);
        c.Event("OnDragLeave", &C::OnDragLeave);
        c.Event("OnDragOver", &C::OnDragOver);
        c.Event("OnDragDrop", &C::OnDragDrop);
        c.Event("OnDragEnd", &C::OnDragEnd);
        c.Event("OnClick", &C::OnClick);
        c.Event("OnDblClick", &C::OnDblClick);
        c.Event("OnMouseDown", &C::OnMouseDown);
        c.Event("OnMouseMove", &C::OnMouseMove);
        c.Event("OnMouseUp", &C::OnMouseUp);
        c.Event("OnMouseWheel", &C::OnMouseWheel);
        c.Event("OnMouseEnter", &C::OnMouseEnter);
        c.Event("OnMouseLeave", &C::OnMouseLeave);
        c.Event("OnKeyDown", &C::OnKeyDown);
        c.Event("OnKeyUp", &C::OnKeyUp);
        c.Event("OnRender", &C::OnRender);
    });
    return &info;
}

// Scale starts at (1, 1, 1), the other two at (0, 0, 0). Their axis handlers stay unset, so each
// axis setter reaches OnChange below.
TControl3D::TControl3D(TComponent* AOwner)
    : TTreeObject(AOwner), FPosition(MakeOwned<TPosition3D>()), FScale(MakeOwned<TPosition3D>(TPoint3D(1, 1, 1))),
      FRotationAngle(MakeOwned<TPosition3D>())
{
    FPosition->OnChange = [this](TObject* Sender) { MatrixChanged(Sender); };
    FScale->OnChange = [this](TObject* Sender) { MatrixChanged(Sender); };
    // A rotation change must first turn the angles into FQuaternion, because the matrix is built
    // from the quaternion and not from the angles.
    FRotationAngle->OnChange = [this](TObject* Sender) { RotationChanged(Sender); };
}

TControl3D::~TControl3D() = default;

// Row-vector product S x R x T: scale about the node's origin, then rotate, then move. Example
// with scale (2, 2, 2), no rotation and position (0, 0, 5): the point (1, 0, 0) becomes (2, 0, 0),
// then (2, 0, 0) after rotation, then (2, 0, 5).
TMatrix3D TControl3D::ComposeLocalMatrix(const TPoint3D& AScale, const TQuaternion3D& ARotation,
                                         const TPoint3D& APosition)
{
    TMatrix3D M = TMatrix3D::Identity();
    if (DiffersFrom(AScale, 1, ScaleTolerance)) M = M * TMatrix3D::CreateScaling(AScale);
    // The rotation is multiplied in even when it is the identity; only scale and position are left
    // out.
    M = M * ARotation.ToMatrix3D();
    if (DiffersFrom(APosition, 0, PositionTolerance)) M = M * TMatrix3D::CreateTranslation(APosition);
    return M;
}

// The order matters. The local matrix must be stored before RecalcAbsolute marks the subtree, so
// the next AbsoluteMatrix read uses it. The repaint comes last so it sees both.
void TControl3D::RebuildLocalMatrix()
{
    FLocalMatrix = ComposeLocalMatrix(FScale->Point(), FQuaternion, FPosition->Point());
    RecalcAbsolute();
    RebuildRenderingList();
    Repaint();
}

void TControl3D::MatrixChanged(TObject*)
{
    RebuildLocalMatrix();
}

void TControl3D::RotationChanged(TObject* Sender)
{
    // A quaternion stored earlier with SetQuaternion is replaced here by the one made from the
    // angles as soon as any angle changes.
    FQuaternion = RotationAnglesToQuaternion(FRotationAngle->Point());
    MatrixChanged(Sender);
}

void TControl3D::ResetRotationAngle()
{
    FQuaternion = TQuaternion3D::Identity();
    // SetPointNoChange stores the zero angles without triggering RotationChanged, which would only
    // rebuild the same identity quaternion set just above.
    FRotationAngle->SetPointNoChange(TPoint3D());
    MatrixChanged(FRotationAngle.get());
}

// Computed on read. The recursive parent call brings the parent's matrix up to date before it is
// used in Local x Parent.Absolute. The inverse is made in the same step and shares the flag.
const TMatrix3D& TControl3D::AbsoluteMatrix() const
{
    if (FRecalcAbsolute) {
        const TControl3D* parent = ParentControl3D();
        FAbsoluteMatrix = parent ? FLocalMatrix * parent->AbsoluteMatrix() : FLocalMatrix;
        FInvAbsoluteMatrix = FAbsoluteMatrix.Inverse();
        FRecalcAbsolute = false;
    }
    return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::InvAbsoluteMatrix() const
{
    // Called for its side effect: FInvAbsoluteMatrix is refreshed only inside AbsoluteMatrix.
    AbsoluteMatrix();
    return FInvAbsoluteMatrix;
}

void TControl3D::RecalcAbsolute()
{
    // A node's matrix is worked out only after its parent's, so below a node
    // still marked every node is marked too: marking stops there. Without the
    // stop, each child added to or taken from a node walked all the others.
    if (FRecalcAbsolute) return;
    // The flag is set before the children are visited, so each node in the subtree is marked at
    // most once per call.
    FRecalcAbsolute = true;
    // Descends only through children that are 3D controls.
    for (TTreeObject* child : ChildList())
        if (auto* c = dynamic_cast<TControl3D*>(child)) c->RecalcAbsolute();
}

// The translation row is where the node's origin lands in world space. Position (0, 0, 5) under an
// unrotated, unscaled parent at (1, 0, 0) gives (1, 0, 5).
TPoint3D TControl3D::AbsolutePosition() const
{
    const TMatrix3D& M = AbsoluteMatrix();
    return {M.m41, M.m42, M.m43};
}

TPoint3D TControl3D::AbsoluteDirection() const { return Row(AbsoluteMatrix(), 2); }
TPoint3D TControl3D::AbsoluteUp() const { return Row(AbsoluteMatrix(), 1); }
TPoint3D TControl3D::AbsoluteLeft() const { return Row(AbsoluteMatrix(), 0); }
TPoint3D TControl3D::AbsoluteToLocal(const TPoint3D& P) const { return P * InvAbsoluteMatrix(); }
TPoint3D TControl3D::LocalToAbsolute(const TPoint3D& P) const { return P * AbsoluteMatrix(); }

// Resize3D runs before Repaint, so an override can update its geometry before the redraw is
// requested.
void TControl3D::SetWidth(float Value)
{
    if (FWidth == Value) return;
    FWidth = Value;
    Resize3D();
    Repaint();
}

void TControl3D::SetHeight(float Value)
{
    if (FHeight == Value) return;
    FHeight = Value;
    Resize3D();
    Repaint();
}

void TControl3D::SetDepth(float Value)
{
    if (FDepth == Value) return;
    FDepth = Value;
    Resize3D();
    Repaint();
}

// Each setter runs on its own, so Resize3D can run up to three times and see a partly updated size
// in between.
void TControl3D::SetSize(float AWidth, float AHeight, float ADepth)
{
    SetWidth(AWidth);
    SetHeight(AHeight);
    SetDepth(ADepth);
}

// Width 2, Height 1 and Depth 4 give the box from (-1, -0.5, -2) to (1, 0.5, 2).
TBoundingBox TControl3D::SizeBox() const
{
    return TBoundingBox(-FWidth / 2, -FHeight / 2, -FDepth / 2, FWidth / 2, FHeight / 2, FDepth / 2);
}

void TControl3D::SetOpaque(bool Value)
{
    if (FOpaque == Value) return;
    FOpaque = Value;
    // The parent's rendering list groups its children by Opaque, so it is the parent's list that
    // goes stale. A node without a 3D parent has no list to rebuild.
    if (auto* parent = ParentControl3D()) parent->RebuildRenderingList();
    Repaint();
}

void TControl3D::SetOpacity(float Value)
{
    // The value is clamped before the comparison, so setting 1.5 when the opacity is already 1
    // does nothing.
    Value = std::clamp(Value, 0.0f, 1.0f);
    if (FOpacity == Value) return;
    FOpacity = Value;
    Repaint();
}

float TControl3D::AbsoluteOpacity() const
{
    const TControl3D* parent = ParentControl3D();
    // Multiplies up the chain of 3D parents and stops at the first parent that is not one. A node
    // at 0.5 under a parent at 0.5 under a root at 1 gives 0.25.
    return parent ? float(double(FOpacity) * parent->AbsoluteOpacity()) : FOpacity;
}

void TControl3D::SetVisible(bool Value)
{
    if (FVisible == Value) return;
    FVisible = Value;
    Repaint();
}

void TControl3D::SetZWrite(bool Value)
{
    if (FZWrite == Value) return;
    FZWrite = Value;
    Repaint();
}

void TControl3D::SetTwoSide(bool Value)
{
    if (FTwoSide == Value) return;
    FTwoSide = Value;
    Repaint();
}

void TControl3D::SetProjection(TProjection Value)
{
    if (FProjection == Value) return;
    FProjection = Value;
    Repaint();
}

// Starts at the parent, not at the node itself, and climbs through non-3D objects too, unlike
// ParentControl3D.
IViewport3D* TControl3D::Viewport() const
{
    for (TTreeObject* p = Parent(); p; p = p->Parent())
        if (auto* vp = dynamic_cast<IViewport3D*>(p)) return vp;
    return nullptr;
}

void TControl3D::SetFocus()
{
    if (IViewport3D* vp = Viewport()) vp->SetFocused3D(this);
}

bool TControl3D::IsFocused() const
{
    IViewport3D* vp = Viewport();
    return vp && vp->Focused3D() == this;
}

TContext3D* TControl3D::Context() const
{
    IViewport3D* vp = Viewport();
    return vp ? vp->GetContext() : nullptr;
}

void TControl3D::Repaint()
{
    // While the node is loading or being destroyed the request is dropped, not held, so EndUpdate
    // will not replay it.
    if (IsLoading() || Destroying()) return;
    if (FUpdating > 0) {
        FRepaintHeld = true;
        return;
    }
    if (IViewport3D* vp = Viewport()) vp->NeedRender();
}

void TControl3D::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored. Only the call that brings the count
    // to 0 replays a held request. Example: Begin, Begin, Repaint (held), End (one level left,
    // nothing happens), End (repaints once). The flag is cleared first so the replayed Repaint is
    // not held again.
    if (FUpdating == 0 || --FUpdating > 0 || !FRepaintHeld) return;
    FRepaintHeld = false;
    Repaint();
}

const std::vector<TControl3D*>& TControl3D::RenderingList() const
{
    // Pass 0 collects the opaque children and pass 1 the rest. Children A (translucent), B
    // (opaque) and C (opaque) give the order B, C, A.
    if (!FRenderingListValid) {
        FRenderingList.clear();
        for (int pass = 0; pass < 2; ++pass)
            for (TTreeObject* child : ChildList())
                if (auto* c = dynamic_cast<TControl3D*>(child); c && c->Opaque() == (pass == 0))
                    FRenderingList.push_back(c);
        FRenderingListValid = true;
    }
    return FRenderingList;
}

void TControl3D::RebuildRenderingList()
{
    // Only marks the list; the rebuild waits for the next RenderingList call.
    FRenderingListValid = false;
}

void TControl3D::RenderInternal()
{
    TContext3D* ctx = Context();
    // A node being designed is drawn even when it is not visible.
    if (!ctx || !(FVisible || IsDesigning()) || Freeing()) return;
    // The context's matrix must be set before Render, because overrides draw in the node's local
    // space.
    ctx->SetMatrix(AbsoluteMatrix());
    Render();
    if (OnRender) OnRender(this, ctx);
    // OnRender may have freed the node or its parent (its caller holds them
    // until the frame is over): what goes is drawn no further.
    if (!Freeing()) RenderChildren();
}

void TControl3D::RenderChildren()
{
    // Copied: drawing may change the children.
    const std::vector<TControl3D*> list = RenderingList();
    for (TControl3D* c : list)
        if (IndexOfChild(c) >= 0) c->RenderInternal();
}

bool TControl3D::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    // Not virtual: the per-class test is DoRayCastIntersect, so a caller such as TProxyObject can
    // reach another node's test.
    return DoRayCastIntersect(RayPos, RayDir, Intersection);
}

bool TControl3D::DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    // Slabs of the size box: the entry point of the ray, or the start when it
    // begins inside.
    const TBoundingBox box = SizeBox();
    const float lo[3] = {box.Left, box.Top, box.Near}, hi[3] = {box.Right, box.Bottom, box.Far};
    // tNear starts at 0 so a box wholly behind the ray misses, and a ray starting inside the box
    // reports its own start point.
    double tNear = 0, tFar = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const double o = RayPos[i], d = RayDir[i];
        // A ray parallel to this pair of faces can only hit if its origin lies between them.
        if (d == 0) {
            if (o < lo[i] || o > hi[i]) return false;
            continue;
        }
        // Example for a unit box (faces at -0.5 and 0.5), ray from (0, 0, -5) along (0, 0, 1): the
        // X and Y axes pass through the parallel branch, Z gives t1 = 4.5 and t2 = 5.5, so the hit
        // is (0, 0, -0.5). From (0, 0, 5) the Z axis gives tFar = -4.5 < tNear = 0, a miss.
        double t1 = (lo[i] - o) / d, t2 = (hi[i] - o) / d;
        if (t1 > t2) std::swap(t1, t2);
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
        if (tNear > tFar) return false;
    }
    Intersection = TPoint3D(float(RayPos.X + RayDir.X * tNear), float(RayPos.Y + RayDir.Y * tNear),
                            float(RayPos.Z + RayDir.Z * tNear));
    return true;
}

bool TControl3D::CheckHitTest(bool AHitTest) const
{
    return AHitTest || IsDesigning();
}

bool TControl3D::HitAtPoint(const TPointF& P, TVector3D& RayPos, TVector3D& RayDir, TPoint3D& Intersection)
{
    TContext3D* ctx = Context();
    // The projection must match the one of the current test, so camera-space and screen-space
    // objects are tested in separate passes.
    if (!ctx || !FVisible || FProjection != GlobalProjection || !CheckHitTest(FHitTest)) return false;
    IViewport3D* vp = Viewport();
    const TPointF local = vp ? vp->ScreenToLocal(P) : P;
    ctx->Pick(local.X, local.Y, FProjection, RayPos, RayDir);
    const TPoint3D pos = AbsoluteToLocal(RayPos.ToPoint3D());
    // The origin is carried into local space as a point and the direction through
    // TransformDirection, so the ray test runs against the untransformed size box. The hit is
    // carried back to world space below.
    const TPoint3D dir = RayDir.ToPoint3D().TransformDirection(InvAbsoluteMatrix());
    TPoint3D hit;
    if (!RayCastIntersect(pos, dir, hit)) return false;
    Intersection = LocalToAbsolute(hit);
    TPoint3D from = RayPos.ToPoint3D();
    if (FProjection == TProjection::Camera) {
        TCamera* camera = vp ? vp->GetCurrentCamera() : nullptr;
        // A camera-projection hit with no current camera is rejected.
        if (!camera) return false;
        from = camera->AbsolutePosition();
    }
    const float distance = from.Distance(Intersection);
    // The comparison is strict, so a hit at exactly the current nearest distance loses to the one
    // found first. The negated form also rejects a NaN distance.
    if (!(distance < GlobalDistance)) return false;
    GlobalDistance = distance;
    return true;
}

// Children are tried from last to first. Each hit they report lowers GlobalDistance, so a later
// child answers only when it is nearer, and result ends as the nearest. An invisible child is
// skipped with its whole subtree, and the node itself is tested only when no child hits.
TControl3D* TControl3D::ObjectAtPoint(const TPointF& P)
{
    TControl3D* result = nullptr;
    const std::vector<TTreeObject*> children = ChildList();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* c = dynamic_cast<TControl3D*>(*it); c && c->Visible())
            if (TControl3D* hit = c->ObjectAtPoint(P)) result = hit;
    if (result) return result;
    TVector3D rayPos, rayDir;
    TPoint3D hit;
    return HitAtPoint(P, rayPos, rayDir, hit) ? this : nullptr;
}

TControl3D* TControl3D::FindTarget(const TPointF& P, const TDragObject& AData)
{
    TControl3D* result = nullptr;
    const std::vector<TTreeObject*> children = ChildList();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* c = dynamic_cast<TControl3D*>(*it); c && c->Visible())
            if (TControl3D* target = c->FindTarget(P, AData)) result = target;
    if (result) return result;
    // OnDragOver is asked before the ray test, so it runs for a node even when the pointer is not
    // over it.
    if (!DragOver(AData, P)) return nullptr;
    TVector3D rayPos, rayDir;
    TPoint3D hit;
    return HitAtPoint(P, rayPos, rayDir, hit) ? this : nullptr;
}

bool TControl3D::DragOver(const TDragObject& AData, const TPointF& P)
{
    // Starts false, so a handler that leaves accept untouched refuses the drag.
    bool accept = false;
    OnDragOver(this, AData, P, accept);
    return accept;
}

void TControl3D::Loaded()
{
    TTreeObject::Loaded();
    // Rebuilds the local matrix once the loaded Scale, Position and rotation are all in place;
    // Repaint does nothing while csLoading is set.
    RebuildLocalMatrix();
}

void TControl3D::DoAddObject(TTreeObject* AObject)
{
    TTreeObject::DoAddObject(AObject);
    // A new, inserted or removed child changes which nodes this node draws.
    InvalidateRenderingList();
}

void TControl3D::DoInsertObject(int Index, TTreeObject* AObject)
{
    TTreeObject::DoInsertObject(Index, AObject);
    InvalidateRenderingList();
}

void TControl3D::DoRemoveObject(TTreeObject* AObject)
{
    TTreeObject::DoRemoveObject(AObject);
    InvalidateRenderingList();
}

namespace {

// The host of AObject's tree: AObject itself or its nearest parent that is one.
IViewport3D* HostOf(TTreeObject* AObject)
{
    // Unlike Viewport, the search starts at AObject itself, because the old parent may be the
    // host. A null AObject gives null.
    for (TTreeObject* p = AObject; p; p = p->Parent())
        if (auto* vp = dynamic_cast<IViewport3D*>(p)) return vp;
    return nullptr;
}

// Walks every tree child, 3D or not, and takes each light out of the old host before adding it to
// the new one; a null host is skipped.
void MoveLights(TTreeObject* AObject, IViewport3D* AFrom, IViewport3D* ATo)
{
    if (auto* light = dynamic_cast<TLight*>(AObject)) {
        if (AFrom) AFrom->RemoveLight(light);
        if (ATo) ATo->AddLight(light);
    }
    for (TTreeObject* child : AObject->ChildList()) MoveLights(child, AFrom, ATo);
}

} // namespace

void TControl3D::ParentChanged(TTreeObject* AOldParent)
{
    TTreeObject::ParentChanged(AOldParent);
    // Lights anywhere in the subtree follow it into its new host, however
    // deep the subtree sits and whenever it was built.
    IViewport3D* from = HostOf(AOldParent);
    // The old host comes from the old parent and the new one from the current parent chain. A move
    // within the same host, or between two hostless places, moves no lights.
    IViewport3D* to = Viewport();
    if (from != to) {
        MoveLights(this, from, to);
        // The focus stays with the host it was given in.
        if (TControl3D* focused = from ? from->Focused3D() : nullptr)
            for (TTreeObject* p = focused; p; p = p->Parent())
                if (p == this) {
                    from->SetFocused3D(nullptr);
                    break;
                }
    }
    // The node's absolute matrix depends on its new parent, so the node and its subtree are
    // marked. The repaint then goes to the new host, if there is one.
    RecalcAbsolute();
    Repaint();
}

// ---------------------------------------------------------------- TCamera

TClass TCamera::StaticClass()
{
    static const TClassInfo<TCamera> info("Platform.Controls3D", [](auto& c) {
        c.Property("AngleOfView", &TCamera::AngleOfView, &TCamera::SetAngleOfView, TValue::From(45.0f));
        // A camera is made without hit tests: that is its default in a form.
        c.Property("HitTest", &TCamera::HitTest, &TCamera::SetHitTest, TValue::From(false));
        c.Property("Target", &TCamera::Target, &TCamera::SetTarget);
    });
    return &info;
}

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner)
{
    // Matches the registered default of false, so a newly made camera writes no HitTest.
    SetHitTest(false);
}

void TCamera::SetTarget(TControl3D* Value)
{
    if (FTarget == Value) return;
    // The old target is unlinked before the new one is linked, so at most one free notification
    // ties the camera to a target.
    if (FTarget) RemoveFreeNotification(FTarget);
    FTarget = Value;
    if (FTarget) FreeNotification(FTarget);
    Repaint();
}

void TCamera::SetAngleOfView(float Value)
{
    if (FAngleOfView == Value) return;
    FAngleOfView = Value;
    Repaint();
}

TMatrix3D TCamera::CameraMatrix() const
{
    // With a target, the look-at uses both absolute positions. Without one, the inverse absolute
    // matrix takes world points into the camera node's space.
    if (FTarget) return TMatrix3D::CreateLookAtRH(AbsolutePosition(), FTarget->AbsolutePosition(), TPoint3D(0, -1, 0));
    return InvAbsoluteMatrix();
}

void TCamera::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl3D::Notification(AComponent, Operation);
    // Clears the pointer so CameraMatrix stops reading a freed target; no repaint is asked for
    // here.
    if (Operation == opRemove && AComponent == FTarget) FTarget = nullptr;
}

// ---------------------------------------------------------------- TLight

TClass TLight::StaticClass()
{
    static const TClassInfo<TLight> info("Platform.Controls3D", [](auto& c) {
        c.Property("Enabled", &TLight::Enabled, &TLight::SetEnabled, TValue::From(true));
        // A light is made without hit tests: that is its default in a form.
        c.Property("HitTest", &TLight::HitTest, &TLight::SetHitTest, TValue::From(false));
        c.Property("LightType", &TLight::LightType, &TLight::SetLightType, TValue::From(TLightType::Point));
        c.Property("Color", &TLight::Color, &TLight::SetColor);
        c.Property("SpotCutOff", &TLight::SpotCutOff, &TLight::SetSpotCutOff, TValue::From(180.0f));
        c.Property("SpotExponent", &TLight::SpotExponent, &TLight::SetSpotExponent, TValue::From(0.0f));
    });
    return &info;
}

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner)
{
    // Same reason as the camera: a new light starts with HitTest at its registered default of
    // false.
    SetHitTest(false);
}

// The light setters have no equality check, so each call asks for a repaint.
void TLight::SetEnabled(bool Value)
{
    FEnabled = Value;
    Repaint();
}

void TLight::SetLightType(TLightType Value)
{
    FLightType = Value;
    Repaint();
}

void TLight::SetColor(TAlphaColor Value)
{
    FColor = Value;
    Repaint();
}

void TLight::SetSpotCutOff(float Value)
{
    FSpotCutOff = Value;
    Repaint();
}

void TLight::SetSpotExponent(float Value)
{
    FSpotExponent = Value;
    Repaint();
}

TLightDescription TLight::LightDescription() const
{
    // The direction is the node's normalised +Z axis from AbsoluteDirection; scale does not change
    // it.
    return TLightDescription::Create(FEnabled, FColor, FLightType, FSpotCutOff, FSpotExponent, AbsolutePosition(),
                                     AbsoluteDirection());
}

// ---------------------------------------------------------------- TProxyObject

KORVANE_IMPLEMENT_CLASS(TProxyObject, "Platform.Controls3D")

void TProxyObject::SetSourceObject(TControl3D* Value)
{
    if (FSourceObject == Value) return;
    // The walk starts at the proxy itself, so setting the proxy as its own source also throws. The
    // throw comes before any change, so the old source stays linked.
    for (const TTreeObject* p = this; p; p = p->Parent())
        if (p == Value) throw EInvalidOperation("A proxy cannot show itself or one of its parents");
    if (FSourceObject) RemoveFreeNotification(FSourceObject);
    FSourceObject = Value;
    if (FSourceObject) FreeNotification(FSourceObject);
    Repaint();
}

// Only the source's Render runs, with the source's own size and state, not its RenderChildren. The
// proxy's own children are drawn by RenderInternal as usual.
void TProxyObject::Render()
{
    // RenderInternal has set this node's matrix; the source draws with it.
    if (FSourceObject) FSourceObject->Render();
}

bool TProxyObject::DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    // The ray is already in the proxy's local space and is tested with the source's own test, such
    // as its size box. Without a source the proxy is never hit.
    return FSourceObject && FSourceObject->RayCastIntersect(RayPos, RayDir, Intersection);
}

void TProxyObject::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl3D::Notification(AComponent, Operation);
    // Dropping the pointer keeps Render and the ray test from reaching a freed source.
    if (Operation == opRemove && AComponent == FSourceObject) FSourceObject = nullptr;
}

KORVANE_IMPLEMENT_CLASS(TDummy, "Platform.Controls3D")

namespace units {
// The plain 3D classes a form resource can name (a rig of dummies holds cameras
// and lights in the demo's scene).
void PlatformControls3DInitialize() { RegisterClasses({TDummy::StaticClass(), TProxyObject::StaticClass()}); }
// Unregisters in the reverse order of registration.
void PlatformControls3DFinalize()
{
    UnRegisterClass(TProxyObject::StaticClass());
    UnRegisterClass(TDummy::StaticClass());
}
} // namespace units

namespace {
const TUnitEntry Controls3DUnits[] = {
    {"Platform.Controls3D", units::PlatformControls3DInitialize, units::PlatformControls3DFinalize},
};
// Binds the unit's start-up and shut-down pair to the layer named "platform/controls3d".
const TUnitLayer Controls3DLayer = MakeUnitLayer("platform/controls3d", Controls3DUnits);
} // namespace

// Returns the same static layer on every call.
const TUnitLayer& PlatformControls3DUnits() { return Controls3DLayer; }

} // namespace korvane
