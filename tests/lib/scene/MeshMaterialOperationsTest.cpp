// The mesh node's operations on its default material source: environment
// mapping, PBR settings and material behaviours (also through sub-meshes).

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Material.Behaviour.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;

// Adds nothing to the shaders.
class TPlainBehaviour : public TKorvaneMaterialBehaviour {
public:
    // Every shader hook does nothing, and DoOnRegisterUniformBuffer returns false, so no uniform
    // buffer is registered; the class exists only to test attaching and detaching.
    TPlainBehaviour() : TKorvaneMaterialBehaviour(nullptr) {}
    void DoOnCreateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnUpdateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnRemoveShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<uint8_t[]>&, int32_t&) override { return false; }
    void DoOnInitializeUniformBuffer(TMaterial*, bool&) override {}
    void Apply(TMaterial*, TContext3D*, TKorvaneMaterialBehaviourItem*) override {}
};

// Mesh and Pass are created as members before SetUp runs; SetUp then gives Mesh the default
// material source that each operation works on.
class MeshMaterialOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The source is created without an owner, so its Owned holder frees it.
        Source.reset(TKorvaneDefaultMaterialSource::Create<TKorvaneDefaultMaterialSource>(nullptr));
        Mesh->SetMaterialSource(Source.get());
    }
    Owned<TKorvaneMesh> Mesh{new TKorvaneMesh(nullptr)};
    Owned<TKorvaneDefaultMaterialSource> Source;
    Owned<TKorvaneRenderPassEnvironment> Pass{new TKorvaneRenderPassEnvironment(nullptr)};
};

TEST_F(MeshMaterialOperations, EnvironmentMappingSetsThePassAndPowersAndUnsetsOnlyItsOwnPass)
{
    // Both planar flags are set first, so that SetEnvironmentMapping can be seen to clear them.
    Source->SetReflections(true);
    Source->SetRefractions(true);
    // With a null pass the call changes nothing on the source.
    Mesh->SetEnvironmentMapping(nullptr, 0.5f, 0.25f);
    EXPECT_FALSE(Source->Environment()) << "no pass, no change";
    EXPECT_TRUE(Source->Reflections());

    Mesh->SetEnvironmentMapping(Pass.get(), 0.5f, 0.25f);
    EXPECT_EQ(Source->EnvironmentPass(), Pass.get());
    EXPECT_TRUE(Source->Environment());
    EXPECT_FLOAT_EQ(Source->ReflectionPower(), 0.5f);
    EXPECT_FLOAT_EQ(Source->RefractionPower(), 0.25f);
    EXPECT_FALSE(Source->Reflections()) << "planar reflections give way to the environment";
    EXPECT_FALSE(Source->Refractions());

    Owned<TKorvaneRenderPassEnvironment> other(new TKorvaneRenderPassEnvironment(nullptr));
    // Unsetting with a pass that is not the one set leaves the source as it was.
    Mesh->UnsetEnvironmentMapping(other.get());
    EXPECT_EQ(Source->EnvironmentPass(), Pass.get()) << "another pass leaves it";
    // Unsetting with the matching pass also sets the powers back to 0.
    Mesh->UnsetEnvironmentMapping(Pass.get());
    EXPECT_EQ(Source->EnvironmentPass(), nullptr);
    EXPECT_FALSE(Source->Environment());
    EXPECT_FLOAT_EQ(Source->ReflectionPower(), 0);

    // UnsetAllEnvironmentMappings clears the mapping whichever pass was set.
    Mesh->SetEnvironmentMapping(Pass.get(), 1, 1);
    Mesh->UnsetAllEnvironmentMappings();
    EXPECT_EQ(Source->EnvironmentPass(), nullptr);
    EXPECT_FLOAT_EQ(Source->RefractionPower(), 0);
}

TEST_F(MeshMaterialOperations, PBRPropertiesGoToTheSource)
{
    // The arguments go to reflection power, refraction power, AO bias, roughness bias and metallic
    // bias, in that order.
    Mesh->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    EXPECT_FLOAT_EQ(Source->ReflectionPower(), 0.1f);
    EXPECT_FLOAT_EQ(Source->RefractionPower(), 0.2f);
    EXPECT_FLOAT_EQ(Source->AOBias(), 0.3f);
    EXPECT_FLOAT_EQ(Source->RoughnessBias(), 0.4f);
    EXPECT_FLOAT_EQ(Source->MetallicBias(), 0.5f);
}

TEST_F(MeshMaterialOperations, ABehaviourIsAttachedWhenTheMeshOrASubMeshHasIt)
{
    Owned<TPlainBehaviour> behaviour(new TPlainBehaviour());
    EXPECT_FALSE(Mesh->MaterialBehaviourAttached(behaviour.get()));
    Mesh->AttachMaterialBehaviour(behaviour.get());
    EXPECT_TRUE(Mesh->MaterialBehaviourAttached(behaviour.get()));
    Mesh->DetachMaterialBehaviour(behaviour.get());
    EXPECT_FALSE(Mesh->MaterialBehaviourAttached(behaviour.get()));

    // A sub-mesh with its own source answers for its parent.
    auto* sub = new TKorvaneMesh(Mesh.get());
    sub->SetParent(Mesh.get());
    Owned<TKorvaneDefaultMaterialSource> subSource(
        TKorvaneDefaultMaterialSource::Create<TKorvaneDefaultMaterialSource>(nullptr));
    sub->SetMaterialSource(subSource.get());
    // The behaviour is attached only to the sub-mesh's source, yet Mesh reports it as attached.
    sub->AttachMaterialBehaviour(behaviour.get());
    ASSERT_EQ(Mesh->Meshes().size(), 1u);
    EXPECT_TRUE(Mesh->MaterialBehaviourAttached(behaviour.get()));
    // The behaviour is detached before the Owned holders free both the behaviour and subSource.
    sub->DetachMaterialBehaviour(behaviour.get());
}

// A parent mesh, its sub-mesh and that one's sub-mesh, each with a default
// material source of its own.
struct TMeshTree {
    // Both sub-meshes are owned by Root and freed with it; subSub is parented to sub, so the tree
    // has three levels and not two siblings.
    TMeshTree()
    {
        auto* sub = new TKorvaneMesh(Root.get());
        sub->SetParent(Root.get());
        auto* subSub = new TKorvaneMesh(Root.get());
        subSub->SetParent(sub);
        Levels = {Root.get(), sub, subSub};
        for (size_t i = 0; i < Levels.size(); ++i) {
            Sources[i].reset(TKorvaneDefaultMaterialSource::Create<TKorvaneDefaultMaterialSource>(nullptr));
            Levels[i]->SetMaterialSource(Sources[i].get());
        }
    }
    Owned<TKorvaneMesh> Root{new TKorvaneMesh(nullptr)};
    std::array<TKorvaneMesh*, 3> Levels{};
    // Declared after Root, the sources are destroyed before it, because members are destroyed in
    // reverse order of declaration.
    std::array<Owned<TKorvaneDefaultMaterialSource>, 3> Sources;
};

TEST(MeshMaterialOperationsOnSubMeshes, EachOperationReachesEveryLevel)
{
    Owned<TKorvaneRenderPassEnvironment> pass(new TKorvaneRenderPassEnvironment(nullptr));
    Owned<TPlainBehaviour> behaviour(new TPlainBehaviour());
    using Source = TKorvaneDefaultMaterialSource;
    // Sets every environment field, so that the unset cases have something to clear on each level.
    const auto withEnvironment = [&](Source* s) {
        s->SetEnvironmentPass(pass.get());
        s->SetEnvironment(true);
        s->SetReflectionPower(0.5f);
        s->SetRefractionPower(0.25f);
    };
    const auto environmentCleared = [&](Source* s) {
        EXPECT_EQ(s->EnvironmentPass(), nullptr);
        EXPECT_FALSE(s->Environment());
        EXPECT_FLOAT_EQ(s->ReflectionPower(), 0);
        EXPECT_FLOAT_EQ(s->RefractionPower(), 0);
    };
    // For each case, Prepare runs on every level's source, Apply only on the root mesh, and Check
    // again on every level.
    struct Case {
        const char* Operation;
        std::function<void(Source*)> Prepare;  // puts each level's source in the state the operation changes
        std::function<void(TKorvaneMesh*)> Apply;
        std::function<void(Source*)> Check;
    };
    const Case cases[] = {
        {"SetEnvironmentMapping", [](Source*) {},
         [&](TKorvaneMesh* m) { m->SetEnvironmentMapping(pass.get(), 0.5f, 0.25f); },
         [&](Source* s) {
             EXPECT_EQ(s->EnvironmentPass(), pass.get());
             EXPECT_TRUE(s->Environment());
             EXPECT_FLOAT_EQ(s->ReflectionPower(), 0.5f);
             EXPECT_FLOAT_EQ(s->RefractionPower(), 0.25f);
         }},
        {"UnsetEnvironmentMapping", withEnvironment,
         [&](TKorvaneMesh* m) { m->UnsetEnvironmentMapping(pass.get()); }, environmentCleared},
        {"UnsetAllEnvironmentMappings", withEnvironment, [](TKorvaneMesh* m) { m->UnsetAllEnvironmentMappings(); },
         environmentCleared},
        {"SetPBRProperties", [](Source*) {},
         [](TKorvaneMesh* m) { m->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.6f); },
         [](Source* s) {
             EXPECT_FLOAT_EQ(s->ReflectionPower(), 0.1f);
             EXPECT_FLOAT_EQ(s->RefractionPower(), 0.2f);
             EXPECT_FLOAT_EQ(s->AOBias(), 0.3f);
             EXPECT_FLOAT_EQ(s->RoughnessBias(), 0.4f);
             EXPECT_FLOAT_EQ(s->MetallicBias(), 0.6f);
         }},
        {"AttachMaterialBehaviour", [](Source*) {},
         [&](TKorvaneMesh* m) { m->AttachMaterialBehaviour(behaviour.get()); },
         [&](Source* s) { EXPECT_TRUE(s->MaterialBehaviourAttached(behaviour.get())); }},
        {"DetachMaterialBehaviour", [&](Source* s) { s->AttachMaterialBehaviour(behaviour.get()); },
         [&](TKorvaneMesh* m) { m->DetachMaterialBehaviour(behaviour.get()); },
         [&](Source* s) { EXPECT_FALSE(s->MaterialBehaviourAttached(behaviour.get())); }},
    };
    // Each case builds a fresh tree, so no state from one case reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Operation);
        TMeshTree tree;
        // These guards confirm the tree's shape, with one sub-mesh under the root and one under
        // level 1, before the checks rely on it.
        ASSERT_EQ(tree.Root->Meshes().size(), 1u);
        ASSERT_EQ(tree.Levels[1]->Meshes().size(), 1u);
        for (auto& source : tree.Sources) c.Prepare(source.get());
        // The operation is applied to the root only; the checks on levels 1 and 2 show that it
        // reaches the sub-meshes too.
        c.Apply(tree.Root.get());
        for (size_t level = 0; level < tree.Sources.size(); ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            c.Check(tree.Sources[level].get());
        }
    }
}

} // namespace
} // namespace korvane
