/*
 * Gathers the start-up and shut-down functions of the scene units into one table, and builds from
 * it the layer named "scene" that SceneUnits hands out.
 */
#include "Korvane.Scene.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
// These are only declared here; each pair is defined in its own unit file. For example,
// PlaneInitialize registers the plane class and its duplication, and PlaneFinalize undoes both in
// reverse order.
void ControlInitialize();
void ControlFinalize();
void TransformInitialize();
void TransformFinalize();
void MeshInitialize();
void MeshFinalize();
void CubeInitialize();
void CubeFinalize();
void PlaneInitialize();
void PlaneFinalize();
void GroupInitialize();
void GroupFinalize();
void SegmentInitialize();
void SegmentFinalize();
void CameraInitialize();
void CameraFinalize();
void LightInitialize();
void LightFinalize();
void AnimationInitialize();
void AnimationFinalize();
void JointInitialize();
void JointFinalize();
void ArmatureInitialize();
void ArmatureFinalize();
void ModelInitialize();
void ModelFinalize();
void AnimationCachingInitialize();
void AnimationCachingFinalize();
} // namespace units

namespace {
// Fourteen entries, each a unit name with its start-up and shut-down function; adding a unit needs
// a declaration above and a row here.
const TUnitEntry Units[] = {
    {"Korvane.Control", units::ControlInitialize, units::ControlFinalize},
    {"Korvane.Transform", units::TransformInitialize, units::TransformFinalize},
    {"Korvane.Mesh", units::MeshInitialize, units::MeshFinalize},
    {"Korvane.Cube", units::CubeInitialize, units::CubeFinalize},
    {"Korvane.Plane", units::PlaneInitialize, units::PlaneFinalize},
    {"Korvane.Group", units::GroupInitialize, units::GroupFinalize},
    {"Korvane.Segment", units::SegmentInitialize, units::SegmentFinalize},
    {"Korvane.Camera", units::CameraInitialize, units::CameraFinalize},
    {"Korvane.Light", units::LightInitialize, units::LightFinalize},
    {"Korvane.Animation", units::AnimationInitialize, units::AnimationFinalize},
    {"Korvane.Joint", units::JointInitialize, units::JointFinalize},
    {"Korvane.Armature", units::ArmatureInitialize, units::ArmatureFinalize},
    {"Korvane.Model", units::ModelInitialize, units::ModelFinalize},
    {"Korvane.AnimationCaching", units::AnimationCachingInitialize, units::AnimationCachingFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("scene", Units);
} // namespace

// Every call returns the same layer object, built while this file's statics are initialised.
const TUnitLayer& SceneUnits() { return Layer; }

} // namespace korvane
