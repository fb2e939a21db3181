/*
 * Tests the default-material variants. Variants() lists one factory per variant; the draw test
 * builds each source, assigns white images to every pool entry, compiles and links its generated
 * texts with raw GL through BuildProgram, and then draws a lit quad with the framework to check
 * that light reaches the pixels. The other tests check, without drawing, the defines each builder
 * carries, the order and count of the bitmap pool, the default shininess, shading model and
 * displacement, and how the vertex-colour material's texturing switch lasts for one build only.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Korvane.Material.Blinn.h"
#include "Korvane.Material.BumpMap.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Material.NormalMap.h"
#include "Korvane.Material.PBR.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Material.VertexColor.h"
#include "MaterialTestSupport.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Creates a T and returns it as an Owned base-class source, so every factory has the one type that
// TVariant's std::function needs.
template <class T>
Owned<TKorvaneDefaultMaterialSource> Make()
{
    return Owned<TKorvaneDefaultMaterialSource>(TKorvaneDefaultMaterialSource::Create<T>(nullptr));
}

struct TVariant {
    const char* Name;
    std::function<Owned<TKorvaneDefaultMaterialSource>()> New;
};

// Built once on first call; each entry is a factory, so every call to New gives a fresh source.
const std::vector<TVariant>& Variants()
{
    static const std::vector<TVariant> variants = {
        {"VertexColor", Make<TKorvaneVertexColorMaterialSource>},
        {"Lambert", Make<TKorvaneLambertMaterialSource>},
        {"Phong", Make<TKorvanePhongMaterialSource>},
        {"Blinn", Make<TKorvaneBlinnMaterialSource>},
        {"NormalMap", Make<TKorvaneNormalMapMaterialSource>},
        {"BumpMap", Make<TKorvaneBumpMapMaterialSource>},
        {"POM", Make<TKorvanePOMMaterialSource>},
        {"PBR", Make<TKorvanePBRMaterialSource>},
    };
    return variants;
}

// Display names in pool order, from position 0 up to Count() - 1.
std::vector<std::string> VariantPoolNames(const TKorvaneDefaultMaterialSource& ASource)
{
    std::vector<std::string> names;
    for (int i = 0; i < ASource.Bitmaps()->Count(); ++i) names.push_back(ASource.Bitmaps()->Items(i)->DisplayName());
    return names;
}

bool DefinedOn(const TKorvaneNodeBuilder* ABuilder, const char* ADefine) { return ABuilder->Defined(ADefine); }

class Variant : public TMaterialDrawFixture {};

} // namespace

TEST_F(Variant, EachCompilesLinksAndDrawsALitQuad)
{
    // One point light, added once to the context for all variants: white diffuse and specular, no
    // ambient, a constant attenuation of 1.
    TKorvaneShaderLight light{};
    light.LightType = 1; // point, over the quad's centre
    light.Position = TVector3D(0, 0, 1, 1);
    light.Direction = TVector3D(0, 0, -1, 1);
    light.Ambient = TAlphaColorF(0, 0, 0, 1);
    light.Diffuse = TAlphaColorF(1, 1, 1, 1);
    light.Specular = TAlphaColorF(1, 1, 1, 1);
    light.ConstantAttenuation = 1;
    light.Intensity = 1;
    light.Enabled = 1;
    FContext->AddLight(light);

    for (const TVariant& v : Variants()) {
        SCOPED_TRACE(v.Name);
        // A fresh source per variant, so no bitmap or define carries over from the previous one.
        auto source = v.New();
        source->SetDiffuseF(TAlphaColorF(1, 1, 1, 1));
        // White images everywhere (a flat normal for the normal map), so that
        // what the quad shows is the lighting of a white surface.
        for (int i = 0; i < source->Bitmaps()->Count(); ++i) {
            TKorvaneBitmapPoolEntry* entry = source->Bitmaps()->Items(i);
            TBitmap image(1, 1);
            // (Red equal to blue: the normal tilts 45 degrees whichever
            // channel order the upload takes.)
            image.Clear(entry->DisplayName() == "NormalMapTexture" ? 0xFFC080C0 : 0xFFFFFFFF);
            entry->Bitmap()->Assign(&image);
        }

        TKorvaneDefaultMaterial* material = source->DefaultMaterial();
        // The generated code is copied into std::string for BuildProgram, which also takes the
        // variant name for its error text.
        const auto& vs = material->VertexShaderSource().Code;
        const auto& fs = material->FragmentShaderSource().Code;
        std::string error;
        const GLuint program = BuildProgram(std::string(vs.begin(), vs.end()), std::string(fs.begin(), fs.end()),
                                            v.Name, error);
        // On failure, error holds the GL log and the numbered source of the failing stage; the
        // program is only needed to prove that it links and is deleted right away.
        EXPECT_NE(program, 0u) << error;
        if (program) glDeleteProgram(program);

        // The clear colour is pure blue, so any red or green at the centre comes from the drawn
        // surface.
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
        DrawQuad(source->Material(), TAlphaColor(0xFFFFFFFF)); // white vertices for the vertex-colour material
        const auto centre = Pixel(16, 16);
        // The background is pure blue: a lit white surface brings red and green.
        EXPECT_GT(centre[0], 40) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
        EXPECT_GT(centre[1], 40) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
        // Outside the quad the background must be exact, channel for channel.
        EXPECT_EQ(Pixel(2, 2), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "outside the quad";
    }
}

// Starts without texturing, then shows that SetUseTexturing(true) textures exactly one build.
TEST(VertexColorMaterial, TexturingSwitchedOnShowsInOneBuildOnly)
{
    auto source = Make<TKorvaneVertexColorMaterialSource>();
    TKorvaneDefaultMaterial* m = source->DefaultMaterial();
    for (const TKorvaneNodeBuilder* b : {static_cast<const TKorvaneNodeBuilder*>(m->VertexShaderNode()),
                                         static_cast<const TKorvaneNodeBuilder*>(m->FragmentShaderNode())}) {
        // Both builders start with USE_VERTEXCOLOR and LIGHTING and without either texturing
        // define.
        EXPECT_TRUE(DefinedOn(b, "USE_VERTEXCOLOR"));
        EXPECT_TRUE(DefinedOn(b, "LIGHTING"));
        EXPECT_FALSE(DefinedOn(b, "USE_TEXTURE"));
        EXPECT_FALSE(DefinedOn(b, "USE_TEXTURE0"));
    }
    source->SetUseTexturing(true);
    // The texture-coordinate line appears only while "USE_TEXTURE" is defined.
    const auto text = [m] {
        const auto& fs = m->FragmentShaderSource().Code;
        return std::string(fs.begin(), fs.end());
    };
    // Order matters: this first ask returns the build made right after the switch, which still
    // samples.
    EXPECT_NE(text().find("vec2 l_Tiling0"), std::string::npos) << "the build right after the switch textures";
    // The getter already reads false: the switch itself takes the define away again for the builds
    // after.
    EXPECT_FALSE(source->UseTexturing()) << "the define is gone again after that build";
    // Forces the next build, whose text has no l_Tiling0.
    m->UpdateShaderProgram();
    EXPECT_EQ(text().find("vec2 l_Tiling0"), std::string::npos) << "the next build has no texturing";
}

// The build that drops the texturing defines again follows every switch, not
// the first ask for a text: the getters, the default bitmaps and what a store
// writes answer the same whether or not a text was asked for in between.
TEST(VertexColorMaterial, TexturingDefinesGoAtTheSwitchNotAtTheFirstAsk)
{
    // Three ways to switch texturing on: each setter alone, and a definition loaded with both
    // flags, vertex colour and lighting set.
    const struct {
        const char* Name;
        bool PoolStaysEmpty; // a loaded "UseTexture0" adds its entry before the update ends
        std::function<void(TKorvaneDefaultMaterialSource&)> Switch;
    } cases[] = {
        {"UseTexturing", true, [](TKorvaneDefaultMaterialSource& s) { s.SetUseTexturing(true); }},
        {"UseTexture0", true, [](TKorvaneDefaultMaterialSource& s) { s.SetUseTexture0(true); }},
        {"loaded", false, [](TKorvaneDefaultMaterialSource& s) {
             TMaterialDef def;
             def.UseTexturing = true;
             def.UseTexture0 = true;
             def.UseVertexColor = true;
             def.UseLighting = true;
             s.LoadFromDefinition(&def);
         }},
    };
    // No text is asked for between the switch and the checks, so the getters and the stored
    // definition must already read false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto source = Make<TKorvaneVertexColorMaterialSource>();
        c.Switch(*source);
        EXPECT_FALSE(source->UseTexturing());
        EXPECT_FALSE(source->UseTexture0());
        TMaterialDef stored;
        source->StoreToDefinition(&stored);
        EXPECT_FALSE(stored.UseTexturing);
        EXPECT_FALSE(stored.UseTexture0);
        // Only the setter cases are expected to leave the pool empty; the loaded case adds an
        // entry during the load, as the field comment says.
        if (c.PoolStaysEmpty) {
            EXPECT_EQ(source->Bitmaps()->Count(), 0) << "no \"Texture0\" for a material that does not sample it";
        }
    }
}

TEST(PBRMaterial, PoolOrderAndShadowsBeyondSixteenEntries)
{
    // A PBR source comes with nine named entries in a fixed order, which the vector below spells
    // out.
    auto source = Make<TKorvanePBRMaterialSource>();
    const std::vector<std::string> expected = {"Texture0",         "NormalMapTexture", "DisplacementMapTexture",
                                               "POMTexture",       "MetalnessTexture", "RoughnessTexture",
                                               "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"};
    EXPECT_EQ(VariantPoolNames(*source), expected);

    // Eight shadow maps over nine entries: seventeen, which a context with
    // more than sixteen units per stage holds (the test context has 32).
    ASSERT_GT(TKorvaneDefaultMaterialSource::MaxPoolEntries(), 16);
    // Shadows add eight maps after the nine: 9 + 8 = 17, and the last is named ShadowMapTexture7.
    source->SetShadows(true);
    EXPECT_EQ(source->Bitmaps()->Count(), 17);
    EXPECT_EQ(VariantPoolNames(*source).back(), "ShadowMapTexture7");
}

TEST(BumpMapMaterial, TheSpecularMapComesBeforeTheDefaultBitmaps)
{
    // The specular map is at pool position 0, the fragment builder defines SPECULARMAP, and the
    // accessor returns it.
    auto source = Make<TKorvaneBumpMapMaterialSource>();
    const auto names = VariantPoolNames(*source);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "SpecularMapTexture");
    EXPECT_TRUE(source->DefaultMaterial()->FragmentShaderNode()->Defined("SPECULARMAP"));
    EXPECT_NE(static_cast<TKorvaneBumpMapMaterialSource&>(*source).SpecularMap(), nullptr);
}

TEST(POMMaterial, DiscardEdgesSwitchesTheDefineOnBothBuilders)
{
    auto pom = Make<TKorvanePOMMaterialSource>();
    auto& source = static_cast<TKorvanePOMMaterialSource&>(*pom);
    TKorvaneDefaultMaterial* m = source.DefaultMaterial();
    // A POM source discards edges by default; switching it off removes POM_DISCARD from both
    // builders.
    EXPECT_TRUE(source.ParallaxDiscardEdges());
    source.SetParallaxDiscardEdges(false);
    EXPECT_FALSE(m->VertexShaderNode()->Defined("POM_DISCARD"));
    EXPECT_FALSE(m->FragmentShaderNode()->Defined("POM_DISCARD"));
    EXPECT_FALSE(source.ParallaxDiscardEdges());
    // POM's normal intensity starts at 0.1.
    EXPECT_FLOAT_EQ(source.NormalIntensity(), 0.1f);

    auto pbr = Make<TKorvanePBRMaterialSource>();
    // PBR also starts with edge discarding on.
    EXPECT_TRUE(static_cast<TKorvanePBRMaterialSource&>(*pbr).ParallaxDiscardEdges());
    EXPECT_EQ(pbr->ShadingModel(), TKorvaneShadingModel::smPBR);
    // Half the default displacement, all four components.
    const TVector3D d = pbr->Displacement();
    EXPECT_FLOAT_EQ(d.X, 0.05f);
    EXPECT_FLOAT_EQ(d.W, 0.5f);
    // PBR_TEX_ALBEDO is defined on the fragment builder, and PBR_TEX is absent from the vertex
    // builder.
    EXPECT_TRUE(pbr->DefaultMaterial()->FragmentShaderNode()->Defined("PBR_TEX_ALBEDO"));
    EXPECT_FALSE(pbr->DefaultMaterial()->VertexShaderNode()->Defined("PBR_TEX"));
}

TEST(LightingVariants, LambertHasNoSpecularPhongAndBlinnStartAtShininessFifty)
{
    struct TCase {
        const char* Name;
        Owned<TKorvaneDefaultMaterialSource> Source;
        bool Specular;
        float Shininess;
        TKorvaneShadingModel Model;
    };
    // Lambert has no specular and keeps shininess 32; Phong and Blinn start at 50; the normal map
    // keeps 32 with the Blinn-Phong model. All four are lit and use texture 0.
    TCase cases[] = {
        {"Lambert", Make<TKorvaneLambertMaterialSource>(), false, 32, TKorvaneShadingModel::smLambert},
        {"Phong", Make<TKorvanePhongMaterialSource>(), true, 50, TKorvaneShadingModel::smPhong},
        {"Blinn", Make<TKorvaneBlinnMaterialSource>(), true, 50, TKorvaneShadingModel::smBlinnPhong},
        {"NormalMap", Make<TKorvaneNormalMapMaterialSource>(), true, 32, TKorvaneShadingModel::smBlinnPhong},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Source->UseSpecular(), c.Specular);
        EXPECT_TRUE(c.Source->UseLighting());
        EXPECT_TRUE(c.Source->UseTexture0());
        EXPECT_FLOAT_EQ(c.Source->Shininess(), c.Shininess);
        EXPECT_EQ(c.Source->ShadingModel(), c.Model);
    }
}

TEST(NormalMapMaterial, DisplacementComponentsReadAndWriteOneComponent)
{
    auto owned = Make<TKorvaneNormalMapMaterialSource>();
    auto& source = static_cast<TKorvaneNormalMapMaterialSource&>(*owned);
    // Starts from (1, 2, 3, 4) so that each later check shows which single component a call
    // changed.
    source.SetDisplacement(TVector3D(1, 2, 3, 4));
    // Index 1 writes Y only; X and Z keep 1 and 3.
    source.SetDisplacementComponent(1, 9);
    source.SetDisplacementComponent(7, 5); // any other index is W
    EXPECT_FLOAT_EQ(source.DisplacementX(), 1);
    EXPECT_FLOAT_EQ(source.DisplacementY(), 9);
    EXPECT_FLOAT_EQ(source.DisplacementZ(), 3);
    // DisplacementDir reads W, which index 7 set to 5.
    EXPECT_FLOAT_EQ(source.DisplacementDir(), 5);
}
