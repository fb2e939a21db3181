/*
 * Checks the default material's public switches and properties, and then its shader registration
 * and drawing through a test fixture. Each setter adds or removes defines on the vertex and
 * fragment node builders; the getters, the generated stage sources and the shader data are then
 * read back and compared. Some switches also switch texturing on, some exclude one another, and
 * value setters clamp. The fixture tests go one step further: Apply registers both stage sources
 * with the shader manager and makes a program current, and DrawQuad with Pixel reads back what the
 * program drew.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MaterialTestSupport.h"

using namespace korvane;
using namespace korvane::test;

namespace {

using M = TKorvaneDefaultMaterial;

// Both helpers ask the node builders, not the generated text. A define can stay on a builder while
// the text leaves it out, as the texturing test near the end shows.
bool InVS(const M& AMaterial, const char* ADefine) { return AMaterial.VertexShaderNode()->Defined(ADefine); }
bool InFS(const M& AMaterial, const char* ADefine) { return AMaterial.FragmentShaderNode()->Defined(ADefine); }

// A define switch: the defines it puts on both builders and on the fragment
// builder alone, and whether switching it on also switches texturing on.
struct TSwitch {
    // Used only as the SCOPED_TRACE label, so a failure names its switch.
    const char* Name;
    std::function<void(M&, bool)> Set;
    std::function<bool(const M&)> Get;
    // Defines expected on both builders while the switch is on, and on neither once it is off.
    std::vector<const char*> Both;
    // Defines expected on the fragment builder alone; the test also requires that each is absent
    // from the vertex builder.
    std::vector<const char*> Fragment;
    // When true, switching on must put USE_TEXTURE on both builders, and switching off must leave
    // texturing on.
    bool EnsuresTexturing = false;
};

// Fills the first three fields (name text, setter, getter of the same property); the braces after
// it supply Both, Fragment and the optional EnsuresTexturing.
#define SWITCH(Prop) \
    #Prop, [](M& m, bool v) { m.Set##Prop(v); }, [](const M& m) { return m.Prop(); }

// Built once on first call as a function-local static. Entries without a fourth value keep
// EnsuresTexturing false, so, for example, UseParallaxOcclusion is not checked for texturing.
const std::vector<TSwitch>& Switches()
{
    static const std::vector<TSwitch> switches = {
        {SWITCH(UseLighting), {"LIGHTING"}, {}},
        {SWITCH(UseSpecular), {"USE_SPECULAR"}, {}},
        {SWITCH(UseTexturing), {"USE_TEXTURE"}, {}},
        {SWITCH(UseTexture0), {}, {"USE_TEXTURE0"}, true},
        {SWITCH(UseVertexColor), {"USE_VERTEXCOLOR"}, {}},
        {SWITCH(UseDisplacementMapping), {"DISPLACEMENT"}, {}, true},
        {SWITCH(UseNormalMapping), {"NORMALMAP", "BUMP"}, {}, true},
        {SWITCH(UseSpecularMapping), {"SPECULARMAP"}, {}, true},
        {SWITCH(UseEmissiveTexture), {"EMISSIVEMAP"}, {}, true},
        {SWITCH(UseDepthMap), {"DEPTH"}, {}, true},
        {SWITCH(UseParallaxOcclusion), {"POM"}, {}},
        {SWITCH(UseColorClipping), {}, {"USE_COLORCLIP"}},
        {SWITCH(UseAlphaCutoff), {}, {"USE_ALPHACUTOFF"}},
        {SWITCH(UsePBRAlbedoTexture), {}, {"PBR_TEX_ALBEDO"}},
        {SWITCH(UsePBRMetallicTexture), {}, {"PBR_TEX_METALLIC"}},
        {SWITCH(UsePBRRoughnessTexture), {}, {"PBR_TEX_ROUGHNESS"}},
        {SWITCH(UsePBRAOTexture), {}, {"PBR_TEX_AO"}},
        {SWITCH(UsePBREmissiveTexture), {}, {"PBR_TEX_EMISSIVE"}},
        {SWITCH(UsePBRSpecularTexture), {}, {"SpecularMapTexture"}},
    };
    return switches;
}
#undef SWITCH

} // namespace

TEST(DefaultMaterial, EachSwitchAddsAndRemovesItsDefinesAndItsGetterFollows)
{
    // Each switch gets a new material, so defines left by one switch cannot satisfy or break the
    // next.
    for (const TSwitch& s : Switches()) {
        SCOPED_TRACE(s.Name);
        auto m = NewMaterial();
        // Every listed switch must start off, so the on and off checks below start from a known
        // state.
        EXPECT_FALSE(s.Get(*m)) << "off by default";
        const std::string before = m->FragmentShaderSource().IsDefined()
                                       ? std::string(m->FragmentShaderSource().Code.begin(),
                                                     m->FragmentShaderSource().Code.end())
                                       : std::string();
        // Defines are checked straight after the setter, with no rebuild in between.
        s.Set(*m, true);
        for (const char* d : s.Both) EXPECT_TRUE(InVS(*m, d) && InFS(*m, d)) << d;
        for (const char* d : s.Fragment) {
            EXPECT_TRUE(InFS(*m, d)) << d;
            EXPECT_FALSE(InVS(*m, d)) << d << " stays off the vertex builder";
        }
        if (s.EnsuresTexturing) {
            EXPECT_TRUE(InVS(*m, "USE_TEXTURE") && InFS(*m, "USE_TEXTURE"));
        }
        EXPECT_TRUE(s.Get(*m));
        // A switch marks the program outdated, so the next Apply rebuilds it.
        EXPECT_TRUE(m->ShaderProgramOutdated());

        // Switching off must take away every define the switch added, including on the vertex
        // builder.
        s.Set(*m, false);
        for (const char* d : s.Both) EXPECT_FALSE(InVS(*m, d) || InFS(*m, d)) << d;
        for (const char* d : s.Fragment) EXPECT_FALSE(InFS(*m, d)) << d;
        // Switching a texture map off leaves texturing on.
        if (s.EnsuresTexturing) {
            EXPECT_TRUE(m->UseTexturing());
        }
        // The getter must follow the defines back to false.
        EXPECT_FALSE(s.Get(*m));
    }
}

TEST(DefaultMaterial, TexturingOffDropsTexture0ButLeavesTheTextureMapDefines)
{
    // Two maps that ensure texturing are switched on, then texturing is switched off under them.
    auto m = NewMaterial();
    m->SetUseTexture0(true);
    m->SetUseNormalMapping(true);
    m->SetUseDisplacementMapping(true);
    m->SetUseTexturing(false);
    // Texture0's define goes with texturing.
    EXPECT_FALSE(InFS(*m, "USE_TEXTURE0"));
    // The map defines stay on the builders even though texturing is off.
    EXPECT_TRUE(InFS(*m, "NORMALMAP") && InVS(*m, "BUMP") && InVS(*m, "DISPLACEMENT"));
    // The getters still report off: UseNormalMapping and UseDisplacementMapping read false while
    // their defines remain, so they depend on texturing as well.
    EXPECT_FALSE(m->UseNormalMapping());
    EXPECT_FALSE(m->UseDisplacementMapping());
    EXPECT_FALSE(m->UseTexture0());
    m->SetUseTexturing(true);
    // Switching texturing back on restores the maps without setting them again.
    EXPECT_TRUE(m->UseNormalMapping()) << "the defines were kept";
    // "USE_TEXTURE" on one builder only is not texturing; switching a map on repairs it.
    m->VertexShaderNode()->RemoveDefine("USE_TEXTURE");
    // UseTexturing reads true only when both builders hold USE_TEXTURE.
    EXPECT_FALSE(m->UseTexturing());
    m->SetUseSpecularMapping(true);
    // Setting a map that ensures texturing puts USE_TEXTURE back on the vertex builder as well.
    EXPECT_TRUE(m->UseTexturing());
}

// Each out-of-range value must come back clamped to its limit. ParallaxLevels keeps 4 to 256, so 1
// gives 4, 1000 gives 256 and 40 stays. Shininess is capped at 100, brightness and exposure at 10.
// The biases are kept to 0 to 1, and NormalIntensity has a floor of 0.
TEST(DefaultMaterial, ValuePropertiesAreClamped)
{
    struct TCase {
        const char* Name;
        std::function<void(M&)> Set;
        std::function<double(const M&)> Get;
        double Expected;
    };
    const TCase cases[] = {
        {"ParallaxLevels 1", [](M& m) { m.SetParallaxLevels(1); }, [](const M& m) { return m.ParallaxLevels(); }, 4},
        {"ParallaxLevels 1000", [](M& m) { m.SetParallaxLevels(1000); }, [](const M& m) { return m.ParallaxLevels(); },
         256},
        {"ParallaxLevels 40", [](M& m) { m.SetParallaxLevels(40); }, [](const M& m) { return m.ParallaxLevels(); }, 40},
        {"Shininess 150", [](M& m) { m.SetShininess(150); }, [](const M& m) { return m.Shininess(); }, 100},
        {"MetallicBias -1", [](M& m) { m.SetMetallicBias(-1); }, [](const M& m) { return m.MetallicBias(); }, 0},
        {"RoughnessBias 2", [](M& m) { m.SetRoughnessBias(2); }, [](const M& m) { return m.RoughnessBias(); }, 1},
        {"Brightness 11", [](M& m) { m.SetBrightness(11); }, [](const M& m) { return m.Brightness(); }, 10},
        {"NormalIntensity -3", [](M& m) { m.SetNormalIntensity(-3); }, [](const M& m) { return m.NormalIntensity(); },
         0},
        {"TonemappingExposure 20", [](M& m) { m.SetTonemappingExposure(20); },
         [](const M& m) { return m.TonemappingExposure(); }, 10},
    };
    for (const TCase& c : cases) {
        // A new material per case, so an earlier clamp cannot hide a later one.
        auto m = NewMaterial();
        c.Set(*m);
        // Exact comparison is sound here because every expected value is a whole number.
        EXPECT_EQ(c.Get(*m), c.Expected) << c.Name;
    }
    auto m = NewMaterial();
    // The defaults of an untouched material.
    EXPECT_EQ(m->ParallaxLevels(), 16);
    EXPECT_EQ(m->MetallicBias(), 0.25f);
    EXPECT_EQ(m->RoughnessBias(), 0.75f);
    EXPECT_EQ(m->ShadingModel(), TKorvaneShadingModel::smBlinnPhong);
    m->SetUseAlphaCutoff(true);
    // The alpha cutoff switch is mirrored into the shader data as 1 or 0 in _AlphaCutoff.X.
    EXPECT_EQ(m->ShaderData().Material._AlphaCutoff.X, 1.0f);
    m->SetUseAlphaCutoff(false);
    EXPECT_EQ(m->ShaderData().Material._AlphaCutoff.X, 0.0f);
}

TEST(DefaultMaterial, EnvironmentExcludesReflectionsAndRefractions)
{
    auto m = NewMaterial();
    m->SetReflections(true);
    m->SetRefractions(true);
    // Either of the two is enough to turn texturing on.
    EXPECT_TRUE(m->UseTexturing()) << "both switch texturing on";
    // Switching environment on clears both reflections and refractions and removes their defines
    // from both builders.
    m->SetEnvironment(true);
    EXPECT_TRUE(m->Environment());
    EXPECT_FALSE(m->Reflections());
    EXPECT_FALSE(m->Refractions());
    EXPECT_FALSE(InVS(*m, "REFLECTION") || InFS(*m, "REFLECTION") || InFS(*m, "REFRACTION"));
    EXPECT_TRUE(InVS(*m, "ENVIRONMENT") && InFS(*m, "ENVIRONMENT"));

    // The exclusion works both ways. Each setter, called through a member pointer on a material
    // that has environment on, must switch environment off and take away its define.
    for (auto on : {&M::SetReflections, &M::SetRefractions}) {
        auto n = NewMaterial();
        n->SetEnvironment(true);
        ((*n).*on)(true);
        EXPECT_FALSE(n->Environment());
        EXPECT_FALSE(InVS(*n, "ENVIRONMENT") || InFS(*n, "ENVIRONMENT"));
    }
}

TEST(DefaultMaterial, ShadowMethodSwapsItsDefineOnlyWhileShadowsAreOn)
{
    auto m = NewMaterial();
    m->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
    // While shadows are off, the method is only remembered and adds no define.
    EXPECT_FALSE(InFS(*m, "VARIANCESHADOWMAPPING") || InFS(*m, "SHADOW")) << "only stored while shadows are off";

    m->SetShadows(true);
    // Switching shadows on adds SHADOW and the stored method's define on both builders, and turns
    // texturing on.
    EXPECT_TRUE(InVS(*m, "SHADOW") && InFS(*m, "VARIANCESHADOWMAPPING") && InVS(*m, "VARIANCESHADOWMAPPING"));
    EXPECT_FALSE(InFS(*m, "SHADOWMAPPING"));
    EXPECT_TRUE(m->UseTexturing());

    // While shadows are on, changing the method swaps one method define for the other on both
    // builders.
    m->SetShadowMethod(TKorvaneShadowMethod::ShadowMapping);
    EXPECT_TRUE(InVS(*m, "SHADOWMAPPING") && InFS(*m, "SHADOWMAPPING"));
    EXPECT_FALSE(InVS(*m, "VARIANCESHADOWMAPPING") || InFS(*m, "VARIANCESHADOWMAPPING"));

    m->SetShadows(false);
    // Switching shadows off removes the shadow define and both method defines, whichever was set.
    for (const char* d : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"})
        EXPECT_FALSE(InVS(*m, d) || InFS(*m, d)) << d;
}

TEST(DefaultMaterial, ToneMappingKeepsExactlyOneDefineOnTheFragmentBuilder)
{
    // Tone map value v from 1 to 10 maps to defines[v - 1]; value 0 has no define. For example,
    // value 3 must leave only TONEMAP_ACES_HILL.
    const char* defines[] = {"TONEMAP_EXPOSURE",      "TONEMAP_ACES_NARKOWICZ",     "TONEMAP_ACES_HILL",
                             "TONEMAP_ACES_HILL_EXPOSURE_BOOST", "TONEMAP_REINHARD", "TONEMAP_LUMABASED_REINHARD",
                             "TONEMAP_WP_LUMABASED_REINHARD", "TONEMAP_ROMBINDAHOUSE", "TONEMAP_FILMIC",
                             "TONEMAP_UNCHARTED2"};
    auto m = NewMaterial();
    // Counting down from 10 means each step must also remove the previous value's define.
    for (int value = 10; value >= 0; --value) {
        m->SetTonemapping(static_cast<TKorvaneTonemapping>(value));
        EXPECT_EQ(m->Tonemapping(), static_cast<TKorvaneTonemapping>(value));
        for (int d = 0; d < 10; ++d) {
            EXPECT_EQ(InFS(*m, defines[d]), d + 1 == value) << "value " << value << ", " << defines[d];
            // Tone mapping never reaches the vertex builder.
            EXPECT_FALSE(InVS(*m, defines[d]));
        }
    }
}

TEST(DefaultMaterial, ShadingModelPicksItsDefineAtTheNextBuild)
{
    // Model 0 sets none of these defines; models 1 to 3 select PHONG, BLINNPHONG and PBR in that
    // order.
    const char* models[] = {"PHONG", "BLINNPHONG", "PBR"};
    auto m = NewMaterial();
    for (int model = 0; model < 4; ++model) {
        m->SetShadingModel(static_cast<TKorvaneShadingModel>(model));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(InVS(*m, models[i]), model == i + 1) << model << " " << models[i];
            EXPECT_EQ(InFS(*m, models[i]), model == i + 1) << model << " " << models[i];
        }
        // CLIPPINGPLANE stays on the fragment builder under every model.
        EXPECT_TRUE(InFS(*m, "CLIPPINGPLANE"));
    }
}

TEST(DefaultMaterial, TextureVariablesOfAPlainPool)
{
    auto m = NewMaterial();
    m->SetUseLighting(true);
    m->SetUseTexture0(true);
    // Pool entries are read at the UpdateShaderProgram call below, not when they are added.
    AddPoolEntry(*m, "Texture0");
    AddPoolEntry(*m, "");                                                         // unnamed: not listed
    AddPoolEntry(*m, "DisplacementMapTexture", TContextShaderKind::VertexShader); // the other stage
    AddPoolEntry(*m, "NormalMapTexture");
    // Rebuilding makes the generated sources list the pool's textures as variables.
    m->UpdateShaderProgram();

    const auto& fs = m->FragmentShaderSource();
    // Two of the four entries belong to the pixel stage: the unnamed one is skipped and the vertex
    // one goes to its own stage.
    ASSERT_EQ(fs.Variables.size(), 2u);
    EXPECT_EQ(fs.Variables[0].Name, "Texture0");
    EXPECT_EQ(fs.Variables[0].Kind, TContextShaderVariableKind::Texture);
    EXPECT_EQ(fs.Variables[0].Index, 0);
    EXPECT_EQ(fs.Variables[0].Size, 0);
    EXPECT_EQ(fs.Variables[1].Name, "NormalMapTexture");
    // Indexes count only the listed variables of a stage. NormalMapTexture is the pool's fourth
    // entry yet gets index 1.
    EXPECT_EQ(fs.Variables[1].Index, 1);
    const std::string text(fs.Code.begin(), fs.Code.end());
    // Each sampler is declared under its name with a leading underscore, and the line ends in CR
    // LF.
    EXPECT_NE(text.find("uniform sampler2D _Texture0;\r\n"), std::string::npos);
    // A vertex-stage entry is not declared in the fragment text.
    EXPECT_EQ(text.find("_DisplacementMapTexture;"), std::string::npos);

    const auto& vs = m->VertexShaderSource();
    ASSERT_EQ(vs.Variables.size(), 1u);
    EXPECT_EQ(vs.Variables[0].Name, "DisplacementMapTexture");
    EXPECT_EQ(vs.Variables[0].Index, 0) << "each stage counts from 0";
    // A plain pool puts no count in the shader data.
    EXPECT_EQ(m->ShaderData().Material._PoolTextures, 0);
    // The lookup returns the entry at pool index 3, the fourth one added.
    EXPECT_EQ(m->FindTexturePoolEntryByName("NormalMapTexture"), m->Textures()->Items(3));
    // The name match is case-sensitive.
    EXPECT_EQ(m->FindTexturePoolEntryByName("normalmaptexture"), nullptr);
}

TEST(DefaultMaterial, TextureVariablesOfAPoolDeclaredAsAnArray)
{
    auto m = NewMaterial();
    m->Textures()->SetDeclareAsArray(true);
    m->UpdateShaderProgram();
    std::string text(m->FragmentShaderSource().Code.begin(), m->FragmentShaderSource().Code.end());
    // An empty pool still declares an array of one sampler in the fragment text, and lists no
    // variable for it.
    EXPECT_NE(text.find("uniform sampler2D _PoolTexture[1];"), std::string::npos) << "declared even when empty";
    EXPECT_TRUE(m->FragmentShaderSource().Variables.empty());
    std::string vtext(m->VertexShaderSource().Code.begin(), m->VertexShaderSource().Code.end());
    // The vertex text does not get this empty array.
    EXPECT_EQ(vtext.find("sampler2D _PoolTexture"), std::string::npos) << "only the pixel stage declares the empty array";

    AddPoolEntry(*m, "Splat0");
    // Dynamic entries and entries that ignore the array are not folded into the array; they keep
    // their own samplers.
    AddPoolEntry(*m, "Shadow")->SetIsDynamic(true);
    AddPoolEntry(*m, "Splat1");
    AddPoolEntry(*m, "Own")->SetIgnoreInArray(true);
    m->UpdateShaderProgram();
    const auto& vars = m->FragmentShaderSource().Variables;
    // Array members are listed as PoolTexture[n], with n counting members only, so Splat1 is [1].
    // The separate entries keep their names and their place in the order.
    const std::vector<std::string> names = {"PoolTexture[0]", "Shadow", "PoolTexture[1]", "Own"};
    ASSERT_EQ(vars.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(vars[i].Name, names[i]);
        // Variable indexes follow the listing order 0 to 3, whether or not the variable is an
        // array member.
        EXPECT_EQ(vars[i].Index, int(i));
        EXPECT_EQ(vars[i].ShaderKind, int(TContextShaderKind::PixelShader));
    }
    text.assign(m->FragmentShaderSource().Code.begin(), m->FragmentShaderSource().Code.end());
    // The array is sized by its two members, Splat0 and Splat1.
    EXPECT_NE(text.find("uniform sampler2D _PoolTexture[2];"), std::string::npos);
    EXPECT_NE(text.find("uniform sampler2D _Shadow;"), std::string::npos);
    EXPECT_NE(text.find("uniform sampler2D _Own;"), std::string::npos);
    // The shader data counts the array members.
    EXPECT_EQ(m->ShaderData().Material._PoolTextures, 2);
}

TEST(DefaultMaterial, OnlyTheVertexAndPixelStagesHaveTextureVariables)
{
    auto m = NewMaterial();
    int index = 0;
    // A shader kind other than vertex or pixel raises this exact message.
    EXPECT_EQ(MessageOf([&] { m->DoGetTextureShaderVariables(static_cast<TContextShaderKind>(2), index); }),
              "TKorvaneDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
}

TEST(DefaultMaterial, BitmapPoolCopiesIntoTheTexturePool)
{
    auto m = NewMaterial();
    // A pre-existing entry, which the copy must replace.
    AddPoolEntry(*m, "stale");
    Owned<TKorvaneBitmapPool> bitmaps(new TKorvaneBitmapPool(nullptr, TKorvaneBitmapPoolEntry::StaticClass()));
    for (const char* name : {"Texture0", "NormalMapTexture"}) {
        TKorvaneBitmapPoolEntry* e = bitmaps->Add();
        e->SetName(name);
        e->Bitmap()->SetSize(2, 2);
    }
    // The copy replaces the texture pool with one entry per bitmap: same name, same texture, in
    // the same order, so the stale entry is gone.
    m->DoCopyBitmapPool(bitmaps.get());
    ASSERT_EQ(m->Textures()->Count(), 2);
    EXPECT_EQ(m->Textures()->Items(1)->DisplayName(), "NormalMapTexture");
    EXPECT_EQ(m->Textures()->Items(1)->Texture(), bitmaps->Items(1)->Bitmap()->Texture());
    // A null pool leaves the texture pool as it was.
    m->DoCopyBitmapPool(nullptr);
    EXPECT_EQ(m->Textures()->Count(), 2) << "no pool: nothing changes";
}

TEST(DefaultMaterial, AllowedTexturesFollowTheDefines)
{
    auto m = NewMaterial();
    // The allowed flags are computed only by this call; with no switches on, none of them is set.
    m->DoUpdateAllowedTextures();
    EXPECT_FALSE(m->AllowTexture0() || m->AllowShadowMapTexture() || m->AllowDisplacementMapTexture());
    m->SetUseTexture0(true);
    m->SetUseDisplacementMapping(true);
    m->SetShadows(true);
    m->SetEnvironment(true);
    // Called again because the setters above do not refresh the flags by themselves.
    m->DoUpdateAllowedTextures();
    EXPECT_TRUE(m->AllowTexture0());
    EXPECT_TRUE(m->AllowDisplacementMapTexture());
    EXPECT_TRUE(m->AllowShadowMapTexture());
    EXPECT_TRUE(m->AllowEnvironmentTexture());
    // Reflections stay disallowed because environment, switched on last, clears them; normal maps
    // were never switched on.
    EXPECT_FALSE(m->AllowReflectionTexture());
    EXPECT_FALSE(m->AllowNormalMapTexture());
}

// The generated text of a stage is the builder's own text while texturing is
// on; without it, the features that need texturing are left out of the text
// but stay switched on the builder.
TEST(DefaultMaterial, FeaturesThatNeedTexturingAreLeftOutOfTheTextWithoutIt)
{
    auto m = NewMaterial();
    m->SetUseLighting(true);
    m->SetShadingModel(TKorvaneShadingModel::smPBR);
    m->SetUsePBRSpecularTexture(true);
    m->SetReflections(true);
    auto text = [](const TContextShaderSource& s) { return std::string(s.Code.begin(), s.Code.end()); };
    // With texturing on, each generated text is exactly the builder's text.
    EXPECT_EQ(text(m->FragmentShaderSource()), m->FragmentShaderNode()->ToString());
    EXPECT_EQ(text(m->VertexShaderSource()), m->VertexShaderNode()->ToString());

    m->SetUseTexturing(false);
    EXPECT_TRUE(InFS(*m, "SpecularMapTexture") && InFS(*m, "REFLECTION")) << "the switches stay";
    EXPECT_TRUE(m->UsePBRSpecularTexture());
    auto plain = NewMaterial();
    plain->SetUseLighting(true);
    plain->SetShadingModel(TKorvaneShadingModel::smPBR);
    // The text must equal that of a material that never switched those features on.
    EXPECT_EQ(text(m->FragmentShaderSource()), text(plain->FragmentShaderSource()));
    EXPECT_EQ(text(m->VertexShaderSource()), text(plain->VertexShaderSource()));
}

// ---------------------------------------------------------------------------
// Registration

using DefaultMaterialProgram = TMaterialDrawFixture;

TEST_F(DefaultMaterialProgram, EachMaterialRegistersItsOwnShaderNames)
{
    auto a = NewMaterial();
    auto b = NewMaterial();
    a->Apply(FContext.get());
    b->Apply(FContext.get());
    ASSERT_NE(a->VertexShader(), nullptr);
    ASSERT_NE(b->PixelShader(), nullptr);
    // "default-", 16 upper-case hexadecimal digits, the extension.
    auto wellFormed = [](const std::string& AName, const std::string& AExtension) {
        // The expected length is 8 for the prefix, 16 hex digits and the extension, and both the
        // prefix and the extension must match.
        if (AName.size() != 8 + 16 + AExtension.size() || AName.compare(0, 8, "default-") != 0 ||
            AName.compare(24, std::string::npos, AExtension) != 0)
            return false;
        // The first non-hex character after the prefix must be at 24, where the extension begins.
        // Its leading dot is not a hex digit, so exactly 16 digits come before it.
        return AName.find_first_not_of("0123456789ABCDEF", 8) == 24;
    };
    EXPECT_TRUE(wellFormed(a->VertexShader()->Name(), ".fvs")) << a->VertexShader()->Name();
    EXPECT_TRUE(wellFormed(a->PixelShader()->Name(), ".fps")) << a->PixelShader()->Name();
    // Two materials of the same settings still get distinct names.
    EXPECT_NE(a->VertexShader()->Name(), b->VertexShader()->Name());
    EXPECT_NE(a->PixelShader()->Name(), b->PixelShader()->Name());
    // The registered name is what KorvaneDefaultShaderName builds from the material and the
    // extension.
    EXPECT_EQ(a->VertexShader()->Name(), KorvaneDefaultShaderName(a.get(), ".fvs"));
    EXPECT_EQ(TShaderManager::FindShader(a->PixelShader()->Name()), a->PixelShader());

    // The material's shaders leave the manager with it.
    const std::string name = b->VertexShader()->Name();
    // Destroying the material unregisters its shaders from the manager.
    b.reset();
    EXPECT_EQ(TShaderManager::FindShader(name), nullptr);
}

TEST_F(DefaultMaterialProgram, ASwitchRegeneratesBothTextsAndTheNextApplyRegistersThem)
{
    auto m = NewMaterial();
    m->Apply(FContext.get());
    TContextShader* vs = m->VertexShader();
    TContextShader* ps = m->PixelShader();
    ASSERT_NE(TKorvaneContext::GetCurrentProgram(), nullptr);
    // After Apply the program is up to date.
    EXPECT_FALSE(m->ShaderProgramOutdated());
    const auto oldVS = m->VertexShaderSource().Code, oldFS = m->FragmentShaderSource().Code;

    // Texturing is off by default, so switching it on changes both generated texts.
    m->SetUseTexturing(true);
    EXPECT_TRUE(m->ShaderProgramOutdated());
    EXPECT_NE(m->VertexShaderSource().Code, oldVS);
    EXPECT_NE(m->FragmentShaderSource().Code, oldFS);
    // The shader object keeps its old source until the next Apply registers the new one.
    EXPECT_EQ(vs->GetSourceByArch(TContextShaderArch::GLSL).Code, oldVS) << "registered only at the next apply";

    m->Apply(FContext.get());
    EXPECT_FALSE(m->ShaderProgramOutdated());
    // Re-registering under the same name updates the existing shader object rather than making a
    // new one.
    EXPECT_EQ(m->VertexShader(), vs) << "the registration keeps the shader object";
    EXPECT_EQ(m->PixelShader(), ps);
    EXPECT_EQ(vs->GetSourceByArch(TContextShaderArch::GLSL).Code, m->VertexShaderSource().Code);
    EXPECT_EQ(ps->GetSourceByArch(TContextShaderArch::GLSL).Code, m->FragmentShaderSource().Code);
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->VS(), vs->Handle());
    // The material's uniform block is the program's first block.
    EXPECT_EQ(program->IndexOfUniformBuffer("ShaderData"), 0);
}

TEST_F(DefaultMaterialProgram, AShaderNameKeepsItsKind)
{
    TContextShader* shader = TShaderManager::RegisterShaderFromData("kind-test", TContextShaderKind::VertexShader, "",
                                                                    {});
    // Registering the same name and kind again returns the shader already registered.
    EXPECT_EQ(TShaderManager::RegisterShaderFromData("kind-test", TContextShaderKind::VertexShader, "", {}), shader);
    // Registering that name with a different kind must raise EContext3DException. The test treats
    // the text "(no exception)" as meaning that nothing was thrown.
    EXPECT_NE(MessageOf<EContext3DException>([] {
                  TShaderManager::RegisterShaderFromData("kind-test", TContextShaderKind::PixelShader, "", {});
              }),
              "(no exception)");
    // Unregistering removes the name, so later tests can use it again.
    TShaderManager::UnregisterShader("kind-test");
    EXPECT_EQ(TShaderManager::FindShader("kind-test"), nullptr);
}

// ---------------------------------------------------------------------------
// Drawing through the framework's path

TEST_F(DefaultMaterialProgram, AnUnlitMaterialDrawsItsDiffuseColour)
{
    // Emissive and ambient are black, so the diffuse colour alone decides the drawn colour.
    auto m = NewMaterial();
    m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
    m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
    m->SetDiffuse(TAlphaColorF(1, 0, 0, 1));
    DrawQuad(m.get());
    EXPECT_TRUE(NearColor(Pixel(16, 16), {255, 0, 0, 255})) << int(Pixel(16, 16)[0]) << " " << int(Pixel(16, 16)[2]);
    // Pixel (2, 2) lies outside the quad and keeps the blue background.
    EXPECT_TRUE(NearColor(Pixel(2, 2), {0, 0, 255, 255})) << "outside the quad";
}

// A material made with no source has no bitmap pool: each texture its
// switches sample gets an entry that samples the program's neutral texture,
// so that it draws instead of failing to build its program.
TEST_F(DefaultMaterialProgram, AMaterialWithoutASourceDrawsWhatItsSwitchesSample)
{
    const std::pair<const char*, std::function<void(TKorvaneDefaultMaterial&)>> cases[] = {
        {"Texture0", [](TKorvaneDefaultMaterial& m) { m.SetUseTexture0(true); }},
        {"normal map, lit",
         [](TKorvaneDefaultMaterial& m) {
             m.SetUseLighting(true);
             m.SetUseNormalMapping(true);
         }},
        {"environment", [](TKorvaneDefaultMaterial& m) { m.SetEnvironment(true); }},
    };
    for (const auto& [name, switches] : cases) {
        SCOPED_TRACE(name);
        auto m = NewMaterial();
        // No source means no bitmap pool to copy textures from.
        ASSERT_EQ(m->Source(), nullptr);
        // Red emissive gives a red result even if the sampled neutral texture darkens the diffuse
        // term.
        m->SetEmissive(TAlphaColorF(1, 0, 0, 1));
        m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
        m->SetDiffuse(TAlphaColorF(1, 0, 0, 1));
        switches(*m);
        // Each case starts from the blue frame, so any red at the centre comes from this draw.
        FContext->Clear({TClearTarget::Color}, 0xFF0000FF, 1.0f, 0);
        // Building or drawing must not throw for any of the three switch sets.
        EXPECT_EQ(MessageOf<Exception>([&] { DrawQuad(m.get()); }), "(no exception)");
        // The blue frame holds no red.
        const auto centre = Pixel(16, 16);
        EXPECT_GT(centre[0], 200) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
    }
}

TEST_F(DefaultMaterialProgram, ATexturedMaterialDrawsItsPoolBitmap)
{
    Owned<TKorvaneBitmapPool> bitmaps(new TKorvaneBitmapPool(nullptr, TKorvaneBitmapPoolEntry::StaticClass()));
    TKorvaneBitmapPoolEntry* entry = bitmaps->Add();
    entry->SetName("Texture0");
    // Nearest filtering on a 2 x 2 bitmap of one colour samples that colour unmixed.
    entry->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Nearest);
    entry->Bitmap()->SetSize(2, 2);
    entry->Bitmap()->Clear(0xFF00FF00); // opaque green
    auto m = NewMaterial();
    m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
    m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
    // White diffuse passes the texture colour through unchanged.
    m->SetDiffuse(TAlphaColorF(1, 1, 1, 1));
    m->SetUseTexture0(true);
    // The bitmap is copied into the texture pool before the rebuild, so the new program sees
    // Texture0.
    m->DoCopyBitmapPool(bitmaps.get());
    // The program is rebuilt here, after the copy, rather than at the first draw.
    m->UpdateShaderProgram();
    DrawQuad(m.get());
    EXPECT_TRUE(NearColor(Pixel(16, 16), {0, 255, 0, 255}, 3))
        << int(Pixel(16, 16)[0]) << " " << int(Pixel(16, 16)[1]) << " " << int(Pixel(16, 16)[2]);
}

// What the draw path keeps between draws (the program, its uniform block, the
// camera's eye, the context's type) must follow every change made between two
// draws of the same material.
TEST_F(DefaultMaterialProgram, ChangesBetweenDrawsOfOneMaterialShowInTheNextDraw)
{
    auto m = NewMaterial();
    m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
    m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
    const std::array<uint8_t, 4> background{0, 0, 255, 255};
    struct TStep {
        const char* What;
        std::function<void()> Change;
        // Passed to DrawQuad as the quad's vertex colour; the steps leave it empty until vertex
        // colours are switched on.
        std::optional<TAlphaColor> VertexColor;
        std::array<uint8_t, 4> Left, Middle, Right; // pixels (4, 16), (16, 16), (28, 16)
    };
    const std::array<uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, white{255, 255, 255, 255};
    const std::vector<TStep> steps = {
        {"red", [&] { m->SetDiffuse(TAlphaColorF(1, 0, 0, 1)); }, {}, background, red, background},
        {"green", [&] { m->SetDiffuse(TAlphaColorF(0, 1, 0, 1)); }, {}, background, green, background},
        {"moved right", [&] { FContext->SetMatrix(TMatrix3D::CreateTranslation({0.5f, 0, 0})); }, {}, background,
         green, green},
        {"moved left", [&] { FContext->SetMatrix(TMatrix3D::CreateTranslation({-0.5f, 0, 0})); }, {}, green,
         background, background},
        {"vertex colours: a new program",
         [&] {
             FContext->SetMatrix(TMatrix3D::Identity());
             m->SetDiffuse(TAlphaColorF(1, 1, 1, 1));
             // Vertex colours add a define, so this step needs a new program, and green comes from
             // the vertex colour.
             m->SetUseVertexColor(true);
         },
         0xFF00FF00, background, green, background},
        {"program dropped from the cache",
         [&] {
             TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
             ASSERT_NE(program, nullptr);
             // Removing the current program from the context's cache means the next draw must
             // build or fetch it again.
             FContext->RemoveProgram(program);
             FContext->SetMatrix(TMatrix3D::CreateTranslation({0.5f, 0, 0}));
         },
         0xFF00FF00, background, green, green},
        {"vertex colours off again",
         [&] {
             FContext->SetMatrix(TMatrix3D::Identity());
             // With vertex colours off again, the colour passed in is ignored and the white
             // diffuse shows.
             m->SetUseVertexColor(false);
         },
         0xFF00FF00, background, white, background},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Change();
        // Cleared after the change, so each step's pixels show only its own draw.
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
        DrawQuad(m.get(), step.VertexColor);
        const std::pair<std::array<uint8_t, 4>, int> checks[] = {{step.Left, 4}, {step.Middle, 16}, {step.Right, 28}};
        for (const auto& [expected, x] : checks) {
            const auto got = Pixel(x, 16);
            EXPECT_TRUE(NearColor(got, expected))
                << "x " << x << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
        }
    }
}

// The draw path binds only what a draw needs and keeps what it set for its
// program: two materials of their own programs drawn in turn, with someone
// else's GL work between the draws (another buffer at the uniform block's
// binding point and at the buffer targets, another value of the model matrix
// attribute, another program), each still draw their own colour where their
// matrix puts them.
TEST_F(DefaultMaterialProgram, DrawsAfterForeignGLWorkDrawTheirOwnColourAndPlace)
{
    auto red = NewMaterial(), green = NewMaterial();
    for (auto* m : {red.get(), green.get()}) {
        m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
        m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
    }
    red->SetDiffuse(TAlphaColorF(1, 0, 0, 1));
    green->SetDiffuse(TAlphaColorF(0, 1, 0, 1));
    // A uniform buffer of zeros, as big as the materials' block: read in their
    // place it would draw black at the origin.
    GLuint foreign = 0;
    // A buffer the size of TKorvaneShaderData, filled with zeros. It is unbound right after
    // upload, so only the steps below bind it.
    glGenBuffers(1, &foreign);
    glBindBuffer(GL_UNIFORM_BUFFER, foreign);
    const std::vector<uint8_t> zeros(sizeof(TKorvaneShaderData), 0);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(zeros.size()), zeros.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // Someone else's program, with a uniform block of its own at binding point 0.
    const GLuint foreignProgram = LinkTestProgram("#version 330\nuniform B { vec4 p; };\n"
                                                  "void main() { gl_Position = p; }\n",
                                                  "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");

    const std::array<uint8_t, 4> background{0, 0, 255, 255}, r{255, 0, 0, 255}, g{0, 255, 0, 255};
    struct TStep {
        const char* What;
        std::function<void()> Foreign;
        TKorvaneDefaultMaterial* Material;
        // Horizontal translation for the quad: 0.5 covers the middle and right pixels, -0.5 the
        // left one, 0 the middle alone.
        float X;                                // where the quad is moved
        std::array<uint8_t, 4> Left, Middle, Right; // pixels (4, 16), (16, 16), (28, 16)
    };
    const std::vector<TStep> steps = {
        {"red", [] {}, red.get(), 0, background, r, background},
        {"green after red", [] {}, green.get(), 0, background, g, background},
        {"red after another buffer at the binding point",
         [&] { glBindBufferBase(GL_UNIFORM_BUFFER, 0, foreign); }, red.get(), 0.5f, background, r, r},
        {"red again after another buffer at the buffer targets",
         [&] {
             // Leaves the zero buffer bound at the uniform and array targets during the draw.
             glBindBuffer(GL_UNIFORM_BUFFER, foreign);
             glBindBuffer(GL_ARRAY_BUFFER, foreign);
         },
         red.get(), -0.5f, r, background, background},
        {"green after another matrix attribute value",
         [] {
             // Sets the current values of locations 12 to 15 to zero. The test treats these as the
             // rows of the model matrix attribute; the draw must supply its own values.
             for (GLuint row = 12; row < 16; ++row) glVertexAttrib4f(row, 0, 0, 0, 0);
         },
         green.get(), 0.5f, background, g, g},
        {"green again after another program",
         [&] {
             // Another program is left current, with the zero buffer at binding point 0.
             glUseProgram(foreignProgram);
             glBindBufferBase(GL_UNIFORM_BUFFER, 0, foreign);
         },
         green.get(), 0, background, g, background},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
        // The foreign work runs after the clear and just before the draw, so nothing of the
        // framework's comes in between.
        step.Foreign();
        FContext->SetMatrix(TMatrix3D::CreateTranslation({step.X, 0, 0}));
        DrawQuad(step.Material);
        // Unbinds both targets after each draw, so the next step starts from nothing bound except
        // what its own foreign work binds.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        const std::pair<std::array<uint8_t, 4>, int> checks[] = {{step.Left, 4}, {step.Middle, 16}, {step.Right, 28}};
        for (const auto& [expected, x] : checks) {
            const auto got = Pixel(x, 16);
            EXPECT_TRUE(NearColor(got, expected))
                << "x " << x << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
        }
    }
    // The foreign program and buffer are freed only after the last step has used them.
    glDeleteProgram(foreignProgram);
    glDeleteBuffers(1, &foreign);
}

// A packed vertex colour is a TAlphaColor ($AARRGGBB): each channel must reach
// the picture as that channel, not as the one at its byte's place in memory.
TEST_F(DefaultMaterialProgram, VertexColoursDrawTheColourTheyName)
{
    // Black emissive and ambient with white diffuse, so the drawn colour is the vertex colour
    // itself.
    auto m = NewMaterial();
    m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
    m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
    m->SetDiffuse(TAlphaColorF(1, 1, 1, 1));
    m->SetUseVertexColor(true);
    const struct {
        const char* What;
        TAlphaColor Color;
        std::array<uint8_t, 4> Pixel;
    } cases[] = {
        {"red", 0xFFFF0000, {255, 0, 0, 255}},
        {"blue", 0xFF0000FF, {0, 0, 255, 255}},
        {"green", 0xFF00FF00, {0, 255, 0, 255}},
        {"yellow", 0xFFFFFF00, {255, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Cleared to black, so the outside check below can tell the quad from the frame.
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0); // opaque black
        DrawQuad(m.get(), c.Color);
        const auto got = Pixel(16, 16);
        EXPECT_TRUE(NearColor(got, c.Pixel)) << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
        EXPECT_TRUE(NearColor(Pixel(2, 2), {0, 0, 0, 255})) << "outside the quad";
    }
}

TEST_F(DefaultMaterialProgram, TheEyeHandedToTheShadersFollowsTheCamera)
{
    auto m = NewMaterial();
    const TMatrix3D cameras[] = {
        TMatrix3D::Identity(),
        TMatrix3D::CreateLookAtRH({0, 0, 5}, {0, 0, 0}, {0, 1, 0}),
        TMatrix3D::CreateLookAtRH({3, -2, 7}, {1, 1, 0}, {0, 1, 0}),
        TMatrix3D::Identity(),
    };
    for (const TMatrix3D& camera : cameras) {
        // Apply must read the eye from the camera matrix the context holds at the time of the
        // call.
        FContext->SetCameraMatrix(camera);
        m->Apply(FContext.get());
        const TPoint3D eye = camera.EyePosition();
        const TVector3D& handed = m->ShaderData().EyePos;
        // Compared exactly, so the eye is taken straight from EyePosition with no further
        // arithmetic.
        EXPECT_EQ(handed.X, eye.X);
        EXPECT_EQ(handed.Y, eye.Y);
        EXPECT_EQ(handed.Z, eye.Z);
        // Reset pairs with each Apply before the next camera is set.
        m->Reset(FContext.get());
    }
}

TEST(DefaultMaterial, RefLeadsBackToItsOwnMaterial)
{
    auto first = NewMaterial();
    auto second = NewMaterial();
    ASSERT_NE(first->Ref(), nullptr);
    EXPECT_EQ(first->Ref()->Material(), first.get());
    EXPECT_EQ(second->Ref()->Material(), second.get());
    // Each material has its own Ref object, which leads back to that material.
    EXPECT_NE(first->Ref(), second->Ref());
    // Ref is a TPersistent descendant.
    EXPECT_TRUE(first->Ref()->InheritsFrom(TPersistent::StaticClass()));
}
