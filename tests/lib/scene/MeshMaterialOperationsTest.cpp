// The mesh node's operations on its default material source: environment
// mapping, PBR settings and material behaviours (also through sub-meshes).

#include <gtest/gtest.h>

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
    TPlainBehaviour() : TKorvaneMaterialBehaviour(nullptr) {}
    void DoOnCreateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnUpdateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnRemoveShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<uint8_t[]>&, int32_t&) override { return false; }
    void DoOnInitializeUniformBuffer(TMaterial*, bool&) override {}
    void Apply(TMaterial*, TContext3D*, TKorvaneMaterialBehaviourItem*) override {}
};

class MeshMaterialOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        Source.reset(TKorvaneDefaultMaterialSource::Create<TKorvaneDefaultMaterialSource>(nullptr));
        Mesh->SetMaterialSource(Source.get());
    }
    Owned<TKorvaneMesh> Mesh{new TKorvaneMesh(nullptr)};
    Owned<TKorvaneDefaultMaterialSource> Source;
    Owned<TKorvaneRenderPassEnvironment> Pass{new TKorvaneRenderPassEnvironment(nullptr)};
};

TEST_F(MeshMaterialOperations, EnvironmentMappingSetsThePassAndPowersAndUnsetsOnlyItsOwnPass)
{
    Source->SetReflections(true);
    Source->SetRefractions(true);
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
    Mesh->UnsetEnvironmentMapping(other.get());
    EXPECT_EQ(Source->EnvironmentPass(), Pass.get()) << "another pass leaves it";
    Mesh->UnsetEnvironmentMapping(Pass.get());
    EXPECT_EQ(Source->EnvironmentPass(), nullptr);
    EXPECT_FALSE(Source->Environment());
    EXPECT_FLOAT_EQ(Source->ReflectionPower(), 0);

    Mesh->SetEnvironmentMapping(Pass.get(), 1, 1);
    Mesh->UnsetAllEnvironmentMappings();
    EXPECT_EQ(Source->EnvironmentPass(), nullptr);
    EXPECT_FLOAT_EQ(Source->RefractionPower(), 0);
}

TEST_F(MeshMaterialOperations, PBRPropertiesGoToTheSource)
{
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
    sub->AttachMaterialBehaviour(behaviour.get());
    ASSERT_EQ(Mesh->Meshes().size(), 1u);
    EXPECT_TRUE(Mesh->MaterialBehaviourAttached(behaviour.get()));
    sub->DetachMaterialBehaviour(behaviour.get());
}

} // namespace
} // namespace korvane
