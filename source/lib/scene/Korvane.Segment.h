#pragma once
// TKorvaneSegment: the node of a segment definition, a named part of a
// model's node tree whose children are meshes and further segments.

#include "Korvane.Transform.h"

namespace korvane {

class TKorvaneSegment : public TKorvaneTransform {
    KORVANE_CLASS(TKorvaneSegment, TKorvaneTransform)

    explicit TKorvaneSegment(TComponent* AOwner);

    // The transform's part (anything but a transform definition raises
    // "unexpected definition - no transformdef submitted"); the definition
    // must be a segment definition (EInvalidCast). An empty QualifiedName
    // becomes its Id, the Name its component name; then the children.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Mesh and vertex-group definitions become meshes and vertex groups,
    // segment definitions segments, each owned by and parented to the
    // segment; any other class (groups too) raises "todo: %s type not
    // supported yet in hierarchy".
    void LoadHierarchyFromDefinition(TCustomDef* ADef) override;
};

} // namespace korvane
