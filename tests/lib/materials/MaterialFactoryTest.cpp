/*
 * Tests of TKorvaneMaterial::CreateMaterial, the factory that builds a material source under an
 * owner from a TMaterialDef, or from a material reference together with a model definition.
 * Pictures reach the definitions as standalone texture assets held in a static list, so they
 * outlive every definition that uses them. The cases check the source class chosen for each kind
 * and whether the emissive colour is copied, the PBR map switches, the conversion of specular
 * power into shininess, reuse of one source for repeated references, recursive layered materials
 * and the refusal of a self-containing one, and how made sources are parented and kept out of form
 * resources.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvane.Material.Blinn.h"
#include "Korvane.Material.BumpMap.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Material.Layered.h"
#include "Korvane.Material.NormalMap.h"
#include "Korvane.Material.PBR.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Material.VertexColor.h"
#include "Korvane.Material.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"
#include "TextureAssetDouble.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// A distinctive emissive colour, so each case can tell whether the factory copied the definition's
// emissive.
constexpr TAlphaColorF Glow{0.25f, 0.5f, 0.75f, 1};

// The assets of the pictures, outliving the definitions that lend them.
std::vector<Owned<test::TTextureAssetDouble>>& Assets()
{
    // A function-local static, so the assets live until the program ends rather than until a
    // definition is freed.
    static std::vector<Owned<test::TTextureAssetDouble>> assets;
    return assets;
}

// A texture of AChannel whose asset holds a 2 x 2 picture of AColor.
void AddPicture(TMaterialDef& ADef, TColorChannelDef AChannel, TAlphaColor AColor)
{
    // emplace_back returns the new Owned; the raw pointer taken from it is what the definition
    // receives, while the list keeps ownership.
    auto* asset = Assets().emplace_back(new test::TTextureAssetDouble()).get();
    auto bitmap = MakeOwned<TBitmap>(2, 2);
    bitmap->Clear(AColor);
    // The channel's number is put into the file name, so each channel's picture gets a distinct
    // name.
    asset->ImportFromCachedBitmap("picture" + std::to_string(int(AChannel)) + ".png", std::move(bitmap));
    asset->SetIsStandalone(true);
    ADef.AddTexture(AChannel, asset, false);
}

TAlphaColor FactoryPixelAt00(const TBitmap* ABitmap)
{
    TBitmapData data;
    // Unlike PixelAt00 in the definition tests, this records a failure when mapping fails and
    // takes no null bitmap.
    EXPECT_TRUE(const_cast<TBitmap*>(ABitmap)->Map(TMapAccess::Read, data));
    const TAlphaColor pixel = data.GetPixel(0, 0);
    const_cast<TBitmap*>(ABitmap)->Unmap(data);
    return pixel;
}

} // namespace

TEST(MaterialFactory, KindsGiveTheirSourceClassesAndCopyEmissiveAsTheKindSays)
{
    struct TCase {
        int Kind;
        bool Diffuse; // the definition has a diffuse texture
        TClass Class;
        bool EmissiveCopied;
        bool Texturing;
    };
    const TClass lambert = TKorvaneLambertMaterialSource::StaticClass();
    // Worked cases: the default kind without a diffuse texture copies the emissive colour and
    // leaves texturing off, while with one it turns texturing on and skips the emissive. Kinds 11
    // and 200 behave like the default. mkColor keeps texturing off even when it has a diffuse
    // texture, and mkNormalMap skips the emissive.
    const TCase cases[] = {
        {int(TMaterialDefKind::mkDefault), false, lambert, true, false},
        {int(TMaterialDefKind::mkDefault), true, lambert, false, true},
        {11, true, lambert, false, true},
        {200, false, lambert, true, false},
        {int(TMaterialDefKind::mkColor), true, lambert, true, false},
        {int(TMaterialDefKind::mkLambert), false, lambert, true, false},
        {int(TMaterialDefKind::mkLambert), true, lambert, true, true},
        {int(TMaterialDefKind::mkPhong), true, TKorvanePhongMaterialSource::StaticClass(), true, true},
        {int(TMaterialDefKind::mkBlinnPhong), false, TKorvaneBlinnMaterialSource::StaticClass(), true, false},
        {int(TMaterialDefKind::mkNormalMap), true, TKorvaneNormalMapMaterialSource::StaticClass(), false, true},
        {int(TMaterialDefKind::mkBumpMap), true, TKorvaneBumpMapMaterialSource::StaticClass(), true, true},
        {int(TMaterialDefKind::mkBumpMap), false, TKorvaneBumpMapMaterialSource::StaticClass(), true, false},
        {int(TMaterialDefKind::mkVertexColor), false, TKorvaneVertexColorMaterialSource::StaticClass(), true, false},
        {int(TMaterialDefKind::mkCustom), true, TKorvaneDefaultMaterialSource::StaticClass(), true, true},
        {int(TMaterialDefKind::mkPBR), true, TKorvanePBRMaterialSource::StaticClass(), true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.Kind) + (c.Diffuse ? " with" : " without") + " diffuse texture");
        TMaterialDef def;
        def.Kind = static_cast<TMaterialDefKind>(c.Kind);
        def.Emissive = Glow;
        if (c.Diffuse) AddPicture(def, TColorChannelDef::Diffuse, 0xFFFF0000);
        Owned<TComponent> owner(new TComponent(nullptr));
        // The dynamic_cast yields null if the factory returns anything other than a default
        // material source, and the ASSERT then stops the case.
        auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), &def));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->ClassType(), c.Class);
        EXPECT_EQ(source->Owner(), owner.get());
        // The made source records its definition as TagObject.
        EXPECT_EQ(source->TagObject(), &def);
        EXPECT_EQ(source->EmissiveF() == Glow, c.EmissiveCopied);
        EXPECT_EQ(source->UseTexturing(), c.Texturing);
        // Lighting is expected on in every case.
        EXPECT_TRUE(source->UseLighting());
        if (c.Texturing && c.Diffuse) {
            ASSERT_NE(source->Texture(), nullptr);
            EXPECT_EQ(FactoryPixelAt00(source->Texture()), 0xFFFF0000u) << "the diffuse picture reaches texture 0";
        }
    }
}

TEST(MaterialFactory, PBRForcesNormalIntensityOneAndSwitchesEachMapByItsTexture)
{
    TMaterialDef def;
    def.Kind = TMaterialDefKind::mkPBR;
    // A normal intensity of 7 is expected to come out as 1 for PBR.
    def.NormalIntensity = 7;
    def.Metallic = 0.3f;
    AddPicture(def, TColorChannelDef::Metalness, 0xFF404040);
    AddPicture(def, TColorChannelDef::Emissive, 0xFF00FF00);
    Owned<TComponent> owner(new TComponent(nullptr));
    auto* source = dynamic_cast<TKorvanePBRMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), &def));
    ASSERT_NE(source, nullptr);
    EXPECT_FLOAT_EQ(source->NormalIntensity(), 1);
    EXPECT_FLOAT_EQ(source->MetallicBias(), 0.3f);
    // Only the channels given a texture, metalness and emissive, have their map switched on;
    // albedo and roughness stay off.
    EXPECT_FALSE(source->UsePBRAlbedoTexture());
    EXPECT_TRUE(source->UsePBRMetallicTexture());
    EXPECT_FALSE(source->UsePBRRoughnessTexture());
    EXPECT_TRUE(source->UsePBREmissiveTexture());
    EXPECT_TRUE(source->EmissiveF() == TAlphaColorF(1, 1, 1, 1)) << "an emissive map lights at full strength";
    EXPECT_EQ(FactoryPixelAt00(source->MetalnessTexture()), 0xFF404040u);
    EXPECT_EQ(FactoryPixelAt00(source->EmissiveTexture()), 0xFF00FF00u);
    // Parallax occlusion stays off because no texture for it was added.
    EXPECT_FALSE(source->UseParallaxOcclusion());
}

TEST(MaterialFactory, SpecularPowerBecomesShininess)
{
    // Through the Phong factory path, powers below 1 are multiplied by 100 and rounded up (0.5
    // gives 50, 0.123 gives 12.3 and then 13). Larger ones are rounded up (32.2 gives 33), 1 and
    // 32 stay unchanged, and 500 is capped at 100. This differs from LoadFromDefinition, which
    // keeps 0.5.
    const std::pair<float, float> cases[] = {{0.5f, 50}, {1, 1}, {0.123f, 13}, {32, 32}, {32.2f, 33}, {500, 100}};
    for (const auto& [power, shininess] : cases) {
        SCOPED_TRACE(power);
        TMaterialDef def;
        def.Kind = TMaterialDefKind::mkPhong;
        def.SpecPow = power;
        Owned<TComponent> owner(new TComponent(nullptr));
        auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), &def));
        ASSERT_NE(source, nullptr);
        EXPECT_FLOAT_EQ(source->Shininess(), shininess);
    }
}

TEST(MaterialFactory, ASecondReferenceBelowTheSameOwnerGetsTheSameSource)
{
    TMaterialDef def;
    def.Kind = TMaterialDefKind::mkLambert;
    TMaterialRefDef first, second;
    first.SetReference(&def);
    // Both references point at the same definition, which is what lets the second one find the
    // first one's source.
    second.SetReference(&def);
    TModelDef* model = reinterpret_cast<TModelDef*>(&def); // only tested for presence with a resolved reference
    Owned<TComponent> owner(new TComponent(nullptr));
    // The owner frees nested, so nested is the owner's only component.
    auto* nested = new TComponent(owner.get()); // a source below a child of the owner is found too
    // The source for the first reference is made below nested, not directly under the owner.
    TMaterialSource* made = TKorvaneMaterial::CreateMaterial(nested, model, &first);
    ASSERT_NE(made, nullptr);
    // The second reference, created under the owner, finds the source below the owner's child and
    // returns that same object.
    EXPECT_EQ(TKorvaneMaterial::CreateMaterial(owner.get(), model, &second), made);
    EXPECT_EQ(owner->ComponentCount(), 1) << "no second source was made";
    // Without a model definition, or without a reference, the factory returns null.
    EXPECT_EQ(TKorvaneMaterial::CreateMaterial(owner.get(), nullptr, &second), nullptr) << "no model, no source";
    EXPECT_EQ(TKorvaneMaterial::CreateMaterial(owner.get(), nullptr), nullptr);

}

TEST(MaterialFactory, LayeredDefinitionsGiveOneLayerPerSubMaterialRecursively)
{
    // Sub-materials that no model holds belong to their layered parent.
    TMaterialDef top;
    top.Kind = TMaterialDefKind::mkLayered;
    auto* phong = new TMaterialDef();
    phong->SetId("shiny");
    phong->Kind = TMaterialDefKind::mkPhong;
    auto* nested = new TMaterialDef();
    nested->SetId("inner");
    nested->Kind = TMaterialDefKind::mkLayered;
    auto* pbr = new TMaterialDef();
    pbr->SetId("metal");
    pbr->Kind = TMaterialDefKind::mkPBR;
    // nested is itself layered and holds the PBR definition, so building top has to recurse one
    // level.
    nested->AddLayeredMaterial(pbr);
    auto* color = new TMaterialDef();
    color->SetId("flat");
    color->Kind = TMaterialDefKind::mkColor;
    top.AddLayeredMaterial(phong);
    top.AddLayeredMaterial(nested);
    top.AddLayeredMaterial(color);

    Owned<TComponent> owner(new TComponent(nullptr));
    auto* source = dynamic_cast<TKorvaneLayeredMaterialSource*>(TKorvaneMaterial::CreateMaterial(owner.get(), &top));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->TagObject(), &top);
    EXPECT_EQ(source->Owner(), owner.get());
    struct TLayer {
        const char* Name;
        TClass Class;
        TMaterialDef* Def;
    };
    // Layer display names come from the definitions' ids, and mkColor is built as a Lambert
    // source, as in the kinds test.
    const TLayer layers[] = {{"shiny", TKorvanePhongMaterialSource::StaticClass(), phong},
                             {"inner", TKorvaneLayeredMaterialSource::StaticClass(), nested},
                             {"flat", TKorvaneLambertMaterialSource::StaticClass(), color}};
    ASSERT_EQ(source->Materials()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TKorvaneLayeredMaterialItem* item = source->Materials()->Items(i);
        EXPECT_EQ(item->DisplayName(), layers[i].Name);
        ASSERT_NE(item->Material(), nullptr);
        EXPECT_EQ(item->Material()->ClassType(), layers[i].Class);
        EXPECT_EQ(item->Material()->TagObject(), layers[i].Def);
        // Nested layers are not owned by their layered parent; every layer source sits under the
        // same owner.
        EXPECT_EQ(item->Material()->Owner(), owner.get()) << "every layer source has the same owner";
    }
    auto* inner = dynamic_cast<TKorvaneLayeredMaterialSource*>(source->Materials()->Items(1)->Material());
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->Materials()->Count(), 1);
    EXPECT_EQ(inner->Materials()->Items(0)->Material()->ClassType(), TKorvanePBRMaterialSource::StaticClass());
    // The five components are top's layered source, the Phong source, the inner layered source,
    // the PBR source and the Lambert source.
    EXPECT_EQ(owner->ComponentCount(), 5);

    // A definition made in code that holds itself is refused instead of recursing without end.
    struct TSelfLayered : TMaterialDef {
        // Index 0 returns the definition itself, so walking the layers would reach this definition
        // again.
        TMaterialDef* GetLayeredMaterialByIndex(int AIdx) const override
        {
            return AIdx == 0 ? const_cast<TSelfLayered*>(this) : TMaterialDef::GetLayeredMaterialByIndex(AIdx);
        }
    };
    TSelfLayered loop;
    loop.SetId("loop");
    loop.Kind = TMaterialDefKind::mkLayered;
    // Adding one entry gives the list a count of 1, so index 0 is requested, and the override
    // answers with the loop itself.
    loop.AddLayeredMaterial(new TMaterialDef()); // stands in the list for the loop itself
    // MessageOf captures the thrown message, which must name the definition by its id.
    EXPECT_EQ(MessageOf([&] { TKorvaneMaterial::CreateMaterial(owner.get(), &loop); }),
              "layered material \"loop\" contains itself among its layers");
}

// The factory's sources are made again from their definitions: they sit
// under their owner as its children and stay out of its form resource; a
// source the user made is written as before.
TEST(MaterialFactory, MadeSourcesHaveTheOwnerAsParentAndAreNotStored)
{
    TMaterialDef top;
    top.Kind = TMaterialDefKind::mkLayered;
    auto* sub = new TMaterialDef();
    sub->SetId("sub");
    sub->Kind = TMaterialDefKind::mkPhong;
    top.AddLayeredMaterial(sub);
    Owned<TComponent> owner(new TComponent(nullptr));
    owner->SetName("Owner");
    TMaterialSource* layered = TKorvaneMaterial::CreateMaterial(owner.get(), &top);
    ASSERT_NE(layered, nullptr);
    // Two sources are made: the layered source and the Phong source of its layer.
    ASSERT_EQ(owner->ComponentCount(), 2) << "the layered source and its layer's source";
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* made = dynamic_cast<TMaterialSource*>(owner->Components(i));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Parent(), owner.get());
        EXPECT_EQ(made->GetParentComponent(), owner.get());
        // Sources made by the factory report Stored() false, so they are left out of the owner's
        // resource.
        EXPECT_FALSE(made->Stored());
        // Names beginning with "Made" let the written resource be searched for them.
        made->SetName("Made" + std::to_string(i));
    }
    // A source created directly by the user under the same owner stays stored.
    auto* own = TKorvaneDefaultMaterialSource::Create<TKorvaneLambertMaterialSource>(owner.get());
    own->SetName("Own");
    EXPECT_TRUE(own->Stored());
    const std::string resource = WriteComponentResource(owner.get());
    EXPECT_NE(resource.find("object Own"), std::string::npos) << resource;
    // None of the factory's sources appear in the written resource.
    EXPECT_EQ(resource.find("Made"), std::string::npos) << resource;

    // A parent other than the owner is forgotten when it goes.
    auto* other = new TComponent(nullptr);
    // The layered source is moved under another component, which is then freed; its parent must be
    // cleared rather than left pointing at the freed component.
    layered->SetParent(other);
    other->Free();
    EXPECT_EQ(layered->Parent(), nullptr);
}
