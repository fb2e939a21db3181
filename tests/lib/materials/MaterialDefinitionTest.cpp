/*
 * Round-trip tests for material sources. Each test configures a source, writes it into a
 * TMaterialDef with StoreToDefinition, reads that definition into a fresh source of the same class
 * with LoadFromDefinition, and compares the switches, colours and bitmap pool of the two sources.
 * The helpers build owned sources, paint pool bitmaps, and reduce a pool to comparable TPoolEntry
 * values holding each entry's name, tiling and top-left pixel. Further tests check when shader
 * text is generated around a load, how specular power becomes shininess, how user-specific
 * textures are named, how wrong definitions are rejected, and how behaviour references are
 * resolved through the model node above a source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvane.Material.PBR.h"
#include "Korvane.Material.SplatMap.h"
#include "Platform.Tree.h"
#include "TestHelpers.h"
#include "TextureAssetDouble.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Creates the source through the base class's Create<T> and wraps it in Owned, so each test frees
// its source when it leaves scope; by default the source has no owner.
template <class T>
Owned<T> NewSource(TComponent* AOwner = nullptr)
{
    return Owned<T>(TKorvaneDefaultMaterialSource::Create<T>(AOwner));
}

TAlphaColor PixelAt00(const TBitmap* ABitmap)
{
    TBitmapData data;
    // Returns 0 for a null bitmap or one that cannot be mapped for reading, so a comparison with a
    // painted colour fails instead of crashing. The const_cast is needed because Map and Unmap are
    // not const.
    if (!ABitmap || !const_cast<TBitmap*>(ABitmap)->Map(TMapAccess::Read, data)) return 0;
    const TAlphaColor pixel = data.GetPixel(0, 0);
    const_cast<TBitmap*>(ABitmap)->Unmap(data);
    return pixel;
}

void Paint(TKorvaneBitmapPoolEntry* AEntry, TAlphaColor AColor)
{
    // The picture is a local that is gone on return, so later reads of the entry's pixel rely on
    // SetBitmap having taken the image from it.
    TBitmap picture(2, 2);
    picture.Clear(AColor);
    AEntry->SetBitmap(&picture);
}

// What a pool holds, entry by entry, in order.
struct TPoolEntry {
    std::string Name;
    TPointF Tiling;
    TAlphaColor Pixel;
    // The defaulted equality compares name, tiling and pixel, so EXPECT_EQ on two vectors checks
    // every entry in pool order.
    bool operator==(const TPoolEntry&) const = default;
};
// Lets gtest print mismatching entries; the pixel is written in hex and the stream is switched
// back to decimal afterwards.
std::ostream& operator<<(std::ostream& AOut, const TPoolEntry& AEntry)
{
    return AOut << AEntry.Name << " (" << AEntry.Tiling.X << ", " << AEntry.Tiling.Y << ") " << std::hex
                << AEntry.Pixel << std::dec;
}

// Walks Bitmaps() by index, so the vector's order is the pool order. An entry with an empty bitmap
// records pixel 0 without being mapped.
std::vector<TPoolEntry> PoolOf(const TKorvaneDefaultMaterialSource& ASource)
{
    std::vector<TPoolEntry> pool;
    for (int i = 0; i < ASource.Bitmaps()->Count(); ++i) {
        const TKorvaneBitmapPoolEntry* entry = ASource.Bitmaps()->Items(i);
        pool.push_back({entry->DisplayName(), entry->Tiling(),
                        entry->Bitmap()->IsEmpty() ? TAlphaColor(0) : PixelAt00(entry->Bitmap())});
    }
    return pool;
}

// When the extension key is absent, a failure naming id.key is recorded but the
// default-constructed TValue is still returned, so the test goes on.
TValue ExtensionValue(const TMaterialDef& ADef, const char* AId, const char* AKey)
{
    TValue value;
    EXPECT_TRUE(ReadMaterialExtension(ADef, AId, AKey, value)) << AId << "." << AKey;
    return value;
}

} // namespace

TEST(MaterialDefinitions, ASplatMapSourceComesBackWithItsFiveImagesTilingsAndSwitches)
{
    auto original = NewSource<TKorvaneSplatMapMaterialSource>();
    const TAlphaColor colours[] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFFF0000};
    const float tilings[] = {4, 1, 4, 2, 3};
    // A new splat source starts with exactly five pool entries, which the colour and tiling arrays
    // index as 0 to 4. Each tiling gets Y = X + 0.5, so entry 0 is (4, 4.5).
    ASSERT_EQ(original->Bitmaps()->Count(), 5);
    for (int i = 0; i < 5; ++i) {
        Paint(original->Bitmaps()->Items(i), colours[i]);
        original->SetTextureTiling(i, TPointF(tilings[i], tilings[i] + 0.5f));
    }
    original->SetUseBlackAsTransparent(true);
    original->SetUseVertexColor(true);
    original->SetUseSpecular(false);
    original->SetDiffuseF(TAlphaColorF(0.1f, 0.2f, 0.3f, 1));
    original->SetEmissiveF(TAlphaColorF(0.4f, 0.5f, 0.6f, 1));
    original->SetShadingIntensity(2.5f);
    original->SetShadows(true); // eight dynamic entries whose names no channel has
    original->SetDisplacement(TVector3D(0.25f, 0.5f, 0.75f, 2));
    const std::vector<TPoolEntry> pool = PoolOf(*original);
    // The five painted entries plus the eight that shadows add make 13.
    ASSERT_EQ(pool.size(), 13u);

    TMaterialDef def;
    original->StoreToDefinition(&def);
    // The definition records the fully qualified class name, which is the type a loader must
    // recreate.
    EXPECT_EQ(def.TypeName, "Korvane.Material.SplatMap.TKorvaneSplatMapMaterialSource");
    for (const char* extension : {"Shading", "Maps", "Displacement", "SplatMap"})
        EXPECT_NE(def.GetExtension(extension), nullptr) << extension;
    EXPECT_TRUE(ExtensionValue(def, "SplatMap", "UseBlackAsTransparent").AsBoolean());
    // Per-texture keys of an extension read true when the entry holds an image; compare the PBR
    // test, where an unpainted parallax map reads false.
    EXPECT_TRUE(ExtensionValue(def, "SplatMap", "SplatTexture2").AsBoolean());
    ASSERT_NE(def.Textures(), nullptr);
    ASSERT_EQ(def.Textures()->size(), 13u);
    // The first four pool entries are the splat textures and are stored as UserSpecific, while
    // entry 4 (Texture0) is stored on the Diffuse channel.
    EXPECT_EQ((*def.Textures())[0]->Channel(), TColorChannelDef::UserSpecific) << "SplatTexture0";
    EXPECT_EQ((*def.Textures())[4]->Channel(), TColorChannelDef::Diffuse) << "Texture0";
    // The stored picture is a copy: the pool goes on with its own bitmap.
    const ITextureAsset* asset = (*def.Textures())[0]->AssetRef();
    ASSERT_NE(asset, nullptr);
    EXPECT_NE(const_cast<ITextureAsset*>(asset)->GetBitmap(), original->Bitmaps()->Items(0)->Bitmap());

    auto loaded = NewSource<TKorvaneSplatMapMaterialSource>();
    loaded->LoadFromDefinition(&def);
    // Loading records the definition it came from as the source's TagObject.
    EXPECT_EQ(loaded->TagObject(), &def);
    // The whole pool must come back in the same order, including the eight shadow entries that
    // have no channel name.
    EXPECT_EQ(PoolOf(*loaded), pool) << "names, tilings and images in pool order";
    EXPECT_TRUE(loaded->UseBlackAsTransparent());
    EXPECT_TRUE(loaded->UseVertexColor());
    EXPECT_FALSE(loaded->UseSpecular());
    EXPECT_TRUE(loaded->Shadows());
    EXPECT_FLOAT_EQ(loaded->ShadingIntensity(), 2.5f);
    EXPECT_TRUE(loaded->DiffuseF() == original->DiffuseF());
    EXPECT_TRUE(loaded->EmissiveF() == original->EmissiveF());
    EXPECT_TRUE(loaded->Displacement() == original->Displacement());
    EXPECT_EQ(loaded->UseNormalMapping(), original->UseNormalMapping());
    // GetSplatTexture(3) and Texture() must reach pool entries 3 and 4, which were painted with
    // colours[3] and colours[4].
    EXPECT_EQ(PixelAt00(loaded->GetSplatTexture(3)), colours[3]);
    EXPECT_EQ(PixelAt00(loaded->Texture()), colours[4]);

    // Freeing the definition (and its assets) leaves the original's pool whole.
    def.ClearTextures();
    EXPECT_EQ(PoolOf(*original), pool);
}

TEST(MaterialDefinitions, APBRSourceComesBackWithItsTexturesAndSwitches)
{
    auto original = NewSource<TKorvanePBRMaterialSource>();
    struct TMap {
        const char* Entry;
        TAlphaColor Colour;
    };
    const TMap maps[] = {{"Texture0", 0xFF112233},         {"NormalMapTexture", 0xFF8080FF},
                         {"MetalnessTexture", 0xFF404040}, {"RoughnessTexture", 0xFFC0C0C0},
                         {"AmbientOcclusionTexture", 0xFFE0E0E0}, {"EmissiveTexture", 0xFF00FF00},
                         {"SpecularMapTexture", 0xFF202020}};
    for (const TMap& m : maps) {
        // Entries are found by name; the ASSERT stops the test if a PBR source lacks one of them.
        TKorvaneBitmapPoolEntry* entry = original->FindBitmapEntryByName(m.Entry);
        ASSERT_NE(entry, nullptr) << m.Entry;
        Paint(entry, m.Colour);
    }
    // Only index 2 gets a non-default tiling (8, 8), so the pool comparison shows that a changed
    // tiling survives the round trip.
    original->SetTextureTiling(2, TPointF(8, 8));
    original->SetUsePBREmissiveTexture(true);
    original->SetUsePBRAOTexture(false);
    original->SetMetallicBias(0.3f);
    original->SetRoughnessBias(0.6f);
    original->SetParallaxLevels(32);
    const std::vector<TPoolEntry> pool = PoolOf(*original);

    TMaterialDef def;
    original->StoreToDefinition(&def);
    EXPECT_TRUE(ExtensionValue(def, "PBR", "UsePBREmissiveTexture").AsBoolean());
    EXPECT_FALSE(ExtensionValue(def, "PBR", "UsePBRAOTexture").AsBoolean());
    EXPECT_TRUE(ExtensionValue(def, "PBR", "MetalnessTexture").AsBoolean());
    EXPECT_FALSE(ExtensionValue(def, "ParallaxOcclusionMapping", "ParallaxOcclusionMap").AsBoolean())
        << "the parallax map holds no image";
    // The integer value set with SetParallaxLevels is stored under the ParallaxOcclusionMapping
    // extension.
    EXPECT_EQ(ExtensionValue(def, "ParallaxOcclusionMapping", "ParallaxLevels").AsInteger(), 32);

    auto loaded = NewSource<TKorvanePBRMaterialSource>();
    loaded->LoadFromDefinition(&def);
    EXPECT_EQ(PoolOf(*loaded), pool);
    for (const TMap& m : maps)
        EXPECT_EQ(PixelAt00(loaded->FindBitmapByName(m.Entry)), m.Colour) << m.Entry;
    // The MetalnessTexture accessor must reach the same bitmap as the lookup by name.
    EXPECT_EQ(PixelAt00(loaded->MetalnessTexture()), 0xFF404040u);
    struct TSwitch {
        const char* Name;
        // A pointer to a const getter of the base class lets one loop compare eight switches, with
        // Name labelling any failure.
        bool (TKorvaneDefaultMaterialSource::*Get)() const;
    };
    using S = TKorvaneDefaultMaterialSource;
    for (const TSwitch& s : {TSwitch{"albedo", &S::UsePBRAlbedoTexture}, TSwitch{"metallic", &S::UsePBRMetallicTexture},
                             TSwitch{"roughness", &S::UsePBRRoughnessTexture}, TSwitch{"AO", &S::UsePBRAOTexture},
                             TSwitch{"emissive", &S::UsePBREmissiveTexture},
                             TSwitch{"specular", &S::UsePBRSpecularTexture}, TSwitch{"POM", &S::UseParallaxOcclusion},
                             TSwitch{"normal", &S::UseNormalMapping}})
        EXPECT_EQ(((*loaded).*s.Get)(), ((*original).*s.Get)()) << s.Name;
    EXPECT_FLOAT_EQ(loaded->MetallicBias(), 0.3f);
    EXPECT_FLOAT_EQ(loaded->RoughnessBias(), 0.6f);
    EXPECT_EQ(loaded->ParallaxLevels(), 32);
    // A loaded PBR source must report the PBR shading model.
    EXPECT_EQ(loaded->ShadingModel(), TKorvaneShadingModel::smPBR);
}

TEST(MaterialDefinitions, ALoadGeneratesTheSourcesOnceAndTheSameAsSwitchBySwitch)
{
    // Switch by switch, each setter regenerating the sources.
    auto original = NewSource<TKorvanePBRMaterialSource>();
    original->SetUseNormalMapping(true);
    original->SetUsePBREmissiveTexture(true);
    original->SetUsePBRAOTexture(false);
    original->SetUseVertexColor(true);
    original->SetUseAlphaCutoff(true);
    original->SetShadows(true);
    original->SetUseParallaxOcclusion(true);
    original->SetVertexShader({"  // user vertex code"});
    TMaterialDef def;
    original->StoreToDefinition(&def);

    // Round 0 loads directly. Round 1 opens an update before the load and closes it afterwards, so
    // the load runs inside an update held by the caller.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto loaded = NewSource<TKorvanePBRMaterialSource>();
        TKorvaneDefaultMaterial* material = loaded->DefaultMaterial();
        // The fragment text of a newly made source, taken before the load, is what must still be
        // visible while the held update is open.
        const std::vector<uint8_t> fresh = material->FragmentShaderSource().Code;
        if (round == 1) material->BeginUpdate(); // an update the caller holds spans the load
        loaded->LoadFromDefinition(&def);
        if (round == 1) {
            EXPECT_TRUE(material->Updating());
            EXPECT_TRUE(material->ShaderProgramOutdated());
            EXPECT_EQ(material->FragmentShaderSource().Code, fresh) << "held back until the update ends";
            // Closing the held update releases the regeneration. After that, both rounds must end
            // with the same texts as the original, which regenerated at each setter.
            material->EndUpdate();
        }
        EXPECT_FALSE(material->Updating());
        EXPECT_EQ(material->VertexShaderSource().Code, original->DefaultMaterial()->VertexShaderSource().Code);
        EXPECT_EQ(material->FragmentShaderSource().Code, original->DefaultMaterial()->FragmentShaderSource().Code);
        // The program stays outdated after the texts are regenerated; only the texts are up to
        // date.
        EXPECT_TRUE(material->ShaderProgramOutdated());
    }

    // A load that fails still leaves the sources generated for what it set.
    auto failed = NewSource<TKorvaneDefaultMaterialSource>();
    TMaterialDef bad;
    // bad and good differ only in the invalid Shading extension added below.
    bad.UseVertexColor = true;
    TMaterialDef good;
    good.UseVertexColor = true;
    // ShadowMethod 9 makes LoadFromDefinition throw EArgumentException.
    TakeMaterialExtension(bad, "Shading").Properties().AddOrSetValue("ShadowMethod", TValue::From(9));
    EXPECT_THROW(failed->LoadFromDefinition(&bad), EArgumentException);
    // A throwing load must not leave an update open on the material.
    EXPECT_FALSE(failed->DefaultMaterial()->Updating());
    auto reference = NewSource<TKorvaneDefaultMaterialSource>();
    reference->LoadFromDefinition(&good);
    EXPECT_TRUE(reference->UseVertexColor());
    // The failed source's fragment text must equal that of a source loaded from good, which sets
    // only UseVertexColor.
    EXPECT_EQ(failed->DefaultMaterial()->FragmentShaderSource().Code,
              reference->DefaultMaterial()->FragmentShaderSource().Code);
}

// Reading and storing definitions (what loaders, copies and the fuzz target
// do) must not pay for shader texts; the text generated when finally asked
// for is the one a source regenerating at every switch ends with.
template <class T>
void CheckTextsWaitForTheFirstAsk()
{
    // Names the class in the trace so that failures from the three instantiations can be told
    // apart.
    SCOPED_TRACE(T::StaticClass()->ClassName());
    auto eager = NewSource<T>();
    // Asking for the fragment text after each setter makes eager the reference that regenerates at
    // every switch. The last setter, tonemapping, is not followed by an ask, so only the stored
    // definition carries it.
    const auto regenerate = [&] { (void)eager->DefaultMaterial()->FragmentShaderSource(); };
    regenerate();
    eager->SetUseNormalMapping(true);
    regenerate();
    eager->SetShadows(true);
    regenerate();
    eager->SetUseAlphaCutoff(true);
    regenerate();
    eager->SetTonemapping(TKorvaneTonemapping::tmFilmic);
    TMaterialDef def;
    eager->StoreToDefinition(&def);

    auto lazy = NewSource<T>();
    TKorvaneDefaultMaterial* material = lazy->DefaultMaterial();
    // A new source has outdated sources until a text is first asked for.
    EXPECT_TRUE(material->ShaderSourcesOutdated()) << "made without a text";
    lazy->LoadFromDefinition(&def);
    TMaterialDef stored;
    lazy->StoreToDefinition(&stored);
    EXPECT_TRUE(material->ShaderSourcesOutdated()) << "loaded and stored without a text";
    // The program is outdated too, since no text has been generated for it yet.
    EXPECT_TRUE(material->ShaderProgramOutdated());

    EXPECT_EQ(material->VertexShaderSource().Code, eager->DefaultMaterial()->VertexShaderSource().Code);
    // Asking for the vertex text alone clears the outdated flag, so both texts are generated
    // together by that one ask.
    EXPECT_FALSE(material->ShaderSourcesOutdated());
    EXPECT_EQ(material->FragmentShaderSource().Code, eager->DefaultMaterial()->FragmentShaderSource().Code);
    // The list of shader variables must match as well as the code.
    EXPECT_EQ(material->FragmentShaderSource().Variables.size(),
              eager->DefaultMaterial()->FragmentShaderSource().Variables.size());

    lazy->SetUseNormalMapping(false);
    // Turning normal mapping off after generation marks the texts outdated again, and the next ask
    // must produce a text different from eager's.
    EXPECT_TRUE(material->ShaderSourcesOutdated()) << "a change outdates the text";
    EXPECT_NE(material->FragmentShaderSource().Code, eager->DefaultMaterial()->FragmentShaderSource().Code)
        << "and the next ask follows it";
}

TEST(MaterialDefinitions, ReadingAndStoringGenerateNoShaderTextUntilOneIsAskedFor)
{
    // Runs the same check for the base source and for the PBR and splat map sources.
    CheckTextsWaitForTheFirstAsk<TKorvaneDefaultMaterialSource>();
    CheckTextsWaitForTheFirstAsk<TKorvanePBRMaterialSource>();
    CheckTextsWaitForTheFirstAsk<TKorvaneSplatMapMaterialSource>();
}

TEST(MaterialDefinitions, ShininessComesFromTheSpecularPowerAndGoesBackUnchanged)
{
    // Pairs of stored specular power and expected shininess. Values up to 1 are kept as they are
    // (0.5, 1, 0.01), larger ones are rounded up (7.2 gives 8), and the result is capped at 100
    // (500 gives 100).
    const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {7.2f, 8}, {500, 100}, {1, 1}, {0.01f, 0.01f}};
    for (const auto& [power, shininess] : cases) {
        SCOPED_TRACE(power);
        TMaterialDef def;
        def.SpecPow = power;
        auto source = NewSource<TKorvaneDefaultMaterialSource>();
        source->LoadFromDefinition(&def);
        EXPECT_FLOAT_EQ(source->Shininess(), shininess);
        TMaterialDef stored;
        source->StoreToDefinition(&stored);
        // Storing writes the shininess back as SpecPow, so a power of 500 comes back as 100, not
        // 500.
        EXPECT_FLOAT_EQ(stored.SpecPow, shininess);
    }
}

TEST(MaterialDefinitions, TexturesOfNoNamedChannelGetEntriesTheShadersCanDeclare)
{
    TMaterialDef def;
    // Builds an asset holding a 2 x 2 picture of one colour under the given file name and moves it
    // into def on the UserSpecific channel.
    auto addUserTexture = [&](const std::string& AFileName, TAlphaColor AColour) {
        auto asset = MakeOwned<test::TTextureAssetDouble>();
        auto picture = MakeOwned<TBitmap>(2, 2);
        picture->Clear(AColour);
        asset->ImportFromCachedBitmap(AFileName, std::move(picture));
        def.AddTexture(TColorChannelDef::UserSpecific, std::move(asset));
    };
    addUserTexture("Detail_2", 0xFF010203);       // a stored entry's own name
    addUserTexture("maps/grass.png", 0xFF040506); // a file: no sampler name
    addUserTexture("Detail_2", 0xFF070809);       // the name is taken already
    addUserTexture("Texture0", 0xFF0A0B0C);       // a channel's name is not taken over

    auto source = NewSource<TKorvaneDefaultMaterialSource>();
    source->LoadFromDefinition(&def);
    // Names are expected in definition order. A free name like Detail_2 is kept, while the file
    // path, the duplicate Detail_2 and the channel name Texture0 receive the next free names
    // Texture4, Texture5 and Texture6.
    const std::vector<std::pair<std::string, TAlphaColor>> expected = {
        {"Detail_2", 0xFF010203}, {"Texture4", 0xFF040506}, {"Texture5", 0xFF070809}, {"Texture6", 0xFF0A0B0C}};
    for (const auto& [name, colour] : expected) {
        const TKorvaneBitmapPoolEntry* entry = source->FindBitmapEntryByName(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(PixelAt00(entry->Bitmap()), colour) << name;
    }
}

TEST(MaterialDefinitions, WrongDefinitionsAndBadValues)
{
    auto source = NewSource<TKorvaneDefaultMaterialSource>();
    TMaterialBehaviourDef other;
    // A behaviour definition passed as a material leaves the source untouched, which the null
    // TagObject below shows.
    source->LoadFromDefinition(&other); // not a material: ignored
    // A null definition to store into is accepted without throwing.
    source->StoreToDefinition(nullptr);
    EXPECT_EQ(source->TagObject(), nullptr);
    // CreateFromDefinition returns null for a definition that is not a material.
    EXPECT_EQ(TKorvaneDefaultMaterialSource::CreateFromDefinition(nullptr, &other), nullptr);

    // A texture definition with no asset, used as a target for the pool entry's store.
    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    TKorvaneBitmapPoolEntry* entry = source->Bitmaps()->Add();
    // A pool entry requires a texture definition and throws EInvalidCast for any other definition
    // kind, both when storing and when loading.
    EXPECT_THROW(entry->StoreToDefinition(&other), EInvalidCast);
    EXPECT_THROW(entry->LoadFromDefinition(&other), EInvalidCast);
    entry->SetTiling(TPointF(3, 5));
    entry->SetWrapS(TKorvaneTextureWrap::Repeated);
    entry->StoreToDefinition(&texture);
    // Tiling and the S wrap mode set on the entry must both reach the texture definition.
    EXPECT_TRUE(texture.Tiling == TPointF(3, 5));
    EXPECT_EQ(texture.Sampler().WrapS, TKorvaneTextureWrap::Repeated);

    TMaterialDef bad;
    TakeMaterialExtension(bad, "Shading").Properties().AddOrSetValue("ShadowMethod", TValue::From(7));
    // ShadowMethod 7 is rejected with EArgumentException, as 9 is in the test above.
    EXPECT_THROW(source->LoadFromDefinition(&bad), EArgumentException);

    TMaterialDef made;
    made.Diffuse = TAlphaColorF(0, 1, 0, 1);
    Owned<TComponent> owner(new TComponent(nullptr));
    // Creating from a definition puts the new source under the owner given, makes it an instance
    // of exactly the base class, and copies the diffuse colour.
    TKorvaneDefaultMaterialSource* created = TKorvaneDefaultMaterialSource::CreateFromDefinition(owner.get(), &made);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->Owner(), owner.get());
    EXPECT_EQ(created->ClassType(), TKorvaneDefaultMaterialSource::StaticClass());
    EXPECT_TRUE(created->DiffuseF() == made.Diffuse);
}

// ---------------------------------------------------------------------------
// Behaviours

namespace {

// Where sources look for behaviours: the model node above them.
class TKorvaneModel : public TTreeObject {
    // Declares the class information that registration and GetClass work with.
    KORVANE_CLASS(TKorvaneModel, TTreeObject)
    using TTreeObject::TTreeObject;
};
KORVANE_IMPLEMENT_CLASS(TKorvaneModel, "Korvane.Model")

// A behaviour that adds nothing to the shaders.
class TQuietBehaviour : public TKorvaneMaterialBehaviour {
public:
    using TKorvaneMaterialBehaviour::TKorvaneMaterialBehaviour;
    // Returning false registers no uniform buffer; the remaining overrides do nothing, so the
    // behaviour leaves the shaders unchanged.
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<uint8_t[]>&, int32_t&) override { return false; }
    void DoOnCreateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnUpdateShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void DoOnRemoveShader(TKorvaneNodeBuilder*, TContextShaderKind) override {}
    void Apply(TMaterial*, TContext3D*, TKorvaneMaterialBehaviourItem*) override {}
};

} // namespace

TEST(MaterialDefinitions, ABehaviourIsStoredAsAReferenceAndFoundAgainInTheModel)
{
    // The framework's own model node once it exists, else the stand-in.
    const bool standIn = GetClass("Korvane.Model.TKorvaneModel") == nullptr;
    // The class is registered only when absent, and only a class registered here is unregistered
    // at the end.
    if (standIn) RegisterClass<TKorvaneModel>();
    // The model is created through the class registry as an owned component with no owner.
    Owned<TComponent> model(GetClass("Korvane.Model.TKorvaneModel")->CreateComponent(nullptr));

    TMaterialBehaviourDef behaviourDef;
    // The model owns the behaviour, so model.reset() frees it.
    auto* behaviour = new TQuietBehaviour(model.get());
    behaviour->SetName("glow");
    // behaviourDef supplies the id that the stored reference must carry.
    behaviour->SetDef(&behaviourDef);
    // The source is also owned by the model, which is the node where it later looks for
    // behaviours.
    auto* original = TKorvaneDefaultMaterialSource::Create(model.get());
    original->SetName("stone");
    original->AttachMaterialBehaviour(behaviour);

    TMaterialDef def;
    original->StoreToDefinition(&def);
    ASSERT_NE(def.BehaviourRefs(), nullptr);
    ASSERT_EQ(def.BehaviourRefs()->size(), 1u);
    EXPECT_EQ((*def.BehaviourRefs())[0]->Id(), behaviourDef.Id());
    // The reference's display name joins the source and behaviour names with an underscore:
    // "stone" and "glow" give "stone_glow".
    EXPECT_EQ((*def.BehaviourRefs())[0]->DisplayName, "stone_glow");

    auto* loaded = TKorvaneDefaultMaterialSource::Create(model.get());
    loaded->LoadFromDefinition(&def);
    // A source loaded below the same model resolves the reference to the same behaviour object.
    EXPECT_TRUE(loaded->MaterialBehaviourAttached(behaviour));
    // Without a model above it a source finds no behaviour.
    auto orphan = NewSource<TKorvaneDefaultMaterialSource>();
    orphan->LoadFromDefinition(&def);
    EXPECT_EQ(orphan->Behaviours()->Count(), 0);

    // The model is freed first, so its components go while the class is still registered.
    model.reset();
    if (standIn) UnRegisterClass(TKorvaneModel::StaticClass());
}
