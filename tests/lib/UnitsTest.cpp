// The bundle's start-up registers every component class a form may hold:
// each one answers by its short and its qualified name with its own
// metaclass.

#include <gtest/gtest.h>

#include <string>

#include "Korvane.Animation.h"
#include "Korvane.AnimationCaching.h"
#include "Korvane.Armature.h"
#include "Korvane.Camera.h"
#include "Korvane.Control.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Controller.h"
#include "Korvane.Cube.h"
#include "Korvane.Group.h"
#include "Korvane.Joint.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Behaviour.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"
#include "Korvane.Plane.h"
#include "Korvane.Segment.h"
#include "Korvane.SkyBox.h"
#include "Korvane.Transform.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Korvane.Viewport.h"
#include "Platform.ClassRegistry.h"

namespace korvane {
namespace {

// Each StaticClass() call runs when the table is built, so every entry holds the metaclass the
// class reports for itself. The lookups below must return that very value, compared with ==, and
// not merely a class with the same name.
TEST(BundleStartUp, RegistersEveryComponentClassForForms)
{
    // The entries are grouped by layer only to make them easier to read. Neither their order nor
    // the layer label plays any part in the checks.
    const struct {
        // Layer is only printed in the trace and is never compared.
        const char* Layer;
        // The value that every lookup by name must equal.
        TClass Class;
    } cases[] = {
        // Materials: the default material source and the material behaviour.
        {"materials", TKorvaneDefaultMaterialSource::StaticClass()},
        {"materials", TKorvaneMaterialBehaviour::StaticClass()},
        // Scene objects.
        {"scene", TKorvaneControl::StaticClass()},
        {"scene", TKorvaneTransform::StaticClass()},
        {"scene", TKorvaneMesh::StaticClass()},
        {"scene", TKorvaneCube::StaticClass()},
        {"scene", TKorvanePlane::StaticClass()},
        {"scene", TKorvaneGroup::StaticClass()},
        {"scene", TKorvaneSegment::StaticClass()},
        {"scene", TKorvaneCamera::StaticClass()},
        {"scene", TKorvaneSmoothCameraController::StaticClass()},
        {"scene", TKorvaneLight::StaticClass()},
        // Models and animation.
        {"models", TKorvaneModel::StaticClass()},
        {"models", TKorvaneJoint::StaticClass()},
        {"models", TKorvaneArmature::StaticClass()},
        {"models", TKorvaneAnimation::StaticClass()},
        {"models", TKorvaneAnimationManager::StaticClass()},
        {"models", TKorvaneAnimationCaching::StaticClass()},
        {"models", TPropertyKeyAnimation::StaticClass()},
        {"models", TPoint3DKeyAnimation::StaticClass()},
        {"models", TVector3DKeyAnimation::StaticClass()},
        {"models", TSkeletonKeyAnimation::StaticClass()},
        // The render pipeline: the viewport, the controller bases, the sky
        // box and the scene passes streamed by their own class.
        {"rendering", TKorvaneViewport::StaticClass()},
        {"rendering", TKorvaneController::StaticClass()},
        {"rendering", TKorvaneRenderPassController::StaticClass()},
        {"rendering", TKorvaneSkyBox::StaticClass()},
        {"rendering", TKorvaneRenderPassCustomDepth::StaticClass()},
        {"rendering", TKorvaneRenderPassRefraction::StaticClass()},
        {"rendering", TKorvaneRenderPassReflection::StaticClass()},
        {"rendering", TKorvaneRenderPassEnvironment::StaticClass()},
        // Game data.
        {"game data", TKorvaneDialogueSystem::StaticClass()},
        {"game data", TKorvaneInventory::StaticClass()},
        {"game data", TKorvaneSkillSystem::StaticClass()},
    };
    // All 33 entries are checked. EXPECT rather than ASSERT lets a missing registration be
    // reported while the loop carries on to the next class.
    for (const auto& c : cases) {
        // The trace adds the layer and the short name to every failure inside this iteration,
        // because the three checks alone would not say which class failed.
        SCOPED_TRACE(std::string(c.Layer) + ": " + c.Class->ClassName());
        EXPECT_EQ(GetClass(c.Class->ClassName()), c.Class);
        // The short and the qualified name must both reach the same metaclass, so neither spelling
        // may be registered alone or to another class.
        EXPECT_EQ(GetClass(c.Class->QualifiedClassName()), c.Class);
        // FindClass, the second lookup function, must agree with GetClass on the short name.
        EXPECT_EQ(FindClass(c.Class->ClassName()), c.Class);
    }
}

} // namespace
} // namespace korvane
