/*
 * Builds a segment node from a segment definition: the transform base takes the matrix and shared
 * properties, then the segment keeps the definition, sets its names and turns each child
 * definition into an owned, parented node that loads itself, so the tree is built recursively. The
 * unit functions register the class and its duplication, and remove both in reverse order.
 */
#include "Korvane.Segment.h"

#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.Mesh.h"
#include "Korvane.Utils.Duplication.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneSegment, "Korvane.Segment")

TKorvaneSegment::TKorvaneSegment(TComponent* AOwner) : TKorvaneTransform(AOwner) {}

void TKorvaneSegment::LoadFromDefinition(TCustomDef* ADef)
{
    // The base raises for any non-transform definition before the segment cast is tried.
    TKorvaneTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TSegmentDef*>(ADef);
    if (!def) throw EInvalidCast();
    SetDef(def);
    // A QualifiedName already set is kept.
    if (QualifiedName().empty()) SetQualifiedName(def->Id());
    SetName(def->GetQualifiedComponentName());
    LoadHierarchyFromDefinition(def);
}

void TKorvaneSegment::LoadHierarchyFromDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (!def || !def->Children()) return;
    for (TTransformDef* child : *def->Children()) {
        TKorvaneTransform* node = nullptr;
        // The first matching cast decides the node class.
        if (dynamic_cast<TVertexGroupDef*>(child)) node = new TKorvaneVertexGroup(this);
        else if (dynamic_cast<TMeshDef*>(child)) node = new TKorvaneMesh(this);
        else if (dynamic_cast<TSegmentDef*>(child)) node = new TKorvaneSegment(this);
        else throw Exception(Format("todo: %s type not supported yet in hierarchy", child->ClassName()));
        // The node is parented before it loads, so it loads already inside the tree.
        node->SetParent(this);
        node->LoadFromDefinition(child);
    }
}

namespace units {

void SegmentInitialize()
{
    RegisterClass<TKorvaneSegment>();
    RegisterDuplication(TKorvaneSegment::StaticClass());
}

void SegmentFinalize()
{
    // Reverse of the order in SegmentInitialize.
    UnregisterDuplication(TKorvaneSegment::StaticClass());
    UnRegisterClass(TKorvaneSegment::StaticClass());
}

} // namespace units

} // namespace korvane
