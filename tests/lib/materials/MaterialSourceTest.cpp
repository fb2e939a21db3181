/*
 * Tests for the default material source and its variants: what their bitmap and texture pools
 * hold, how they forward properties to their material, the limits and errors of AddBitmap, how
 * they react to passes being freed, and every public way to make one. The helpers make each source
 * through Create, so it comes with its material, and read both pools by name so that their order
 * can be compared. The drawing tests use TMaterialDrawFixture to apply or draw a material through
 * a real context. The closing table-driven test runs every setter against every source class made
 * each public way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "Korvane.DefTypes.Material.h"
#include "Korvane.Material.Blinn.h"
#include "Korvane.Material.BumpMap.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Material.PBR.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Material.VertexColor.h"
#include "Korvane.Material.SplatMap.h"
#include "MaterialTestSupport.h"
#include "PassDoubles.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Goes through Create rather than a constructor, so the source gets its material; with the default
// null owner, the returned Owned is the only owner.
template <class T = TKorvaneDefaultMaterialSource>
Owned<T> NewPoolSource(TComponent* AOwner = nullptr)
{
    return Owned<T>(TKorvaneDefaultMaterialSource::Create<T>(AOwner));
}

// Collects the bitmap pool's entry names in index order, so a comparison with a vector also checks
// the order.
std::vector<std::string> PoolNames(const TKorvaneDefaultMaterialSource& ASource)
{
    std::vector<std::string> names;
    for (int i = 0; i < ASource.Bitmaps()->Count(); ++i) names.push_back(ASource.Bitmaps()->Items(i)->Name());
    return names;
}

// Reads the material's texture pool rather than the source's bitmap pool, so tests can check that
// the two pools list the same entries in the same order.
std::vector<std::string> TexturePoolNames(const TKorvaneDefaultMaterialSource& ASource)
{
    std::vector<std::string> names;
    const TKorvaneTexturePool* pool = ASource.DefaultMaterial()->Textures();
    for (int i = 0; i < pool->Count(); ++i) names.push_back(pool->Items(i)->DisplayName());
    return names;
}

// Every entry added this way has the same RGBA8 unsigned-byte pixel-shader format with the three
// flags false; only the name and the kind vary, so the tests see just the pool's name lookup and
// limit rules.
TKorvaneBitmapPoolEntry* AddPlain(TKorvaneDefaultMaterialSource& ASource, const std::string& AName,
                                  TKorvaneTextureKind AKind = TKorvaneTextureKind::Texture2D)
{
    return ASource.AddBitmap(AName, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKorvaneTextureDataType::dtUnsignedByte,
                             false, false, false, TContextShaderKind::PixelShader, AKind);
}

// The pool of a fresh splat-map source: the four splat textures at indices 0 to 3, then Texture0
// at index 4.
const std::vector<std::string> SplatPool = {"SplatTexture0", "SplatTexture1", "SplatTexture2", "SplatTexture3",
                                            "Texture0"};

} // namespace

TEST(MaterialSource, ANewSplatMapSourceHoldsTheTerrainImagesThenTheSplatMap)
{
    auto source = NewPoolSource<TKorvaneSplatMapMaterialSource>();
    EXPECT_EQ(PoolNames(*source), SplatPool);
    EXPECT_EQ(TexturePoolNames(*source), SplatPool) << "the material's texture pool follows the bitmap pool";
    // Only the four splat textures take part in the array; Texture0 at index 4 is left out of it.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(source->Bitmaps()->Items(i)->IgnoreInArray()) << i;
    EXPECT_TRUE(source->Bitmaps()->Items(4)->IgnoreInArray());
    // The offset is 0 because SplatTexture0 is the first pool entry.
    EXPECT_EQ(source->DefaultMaterial()->ShaderData().Material._PoolTexturesOffset, 0);
    EXPECT_TRUE(source->UseLighting() && source->UseSpecular() && source->UseTexturing() && source->UseTexture0());
    EXPECT_TRUE(source->DefaultMaterial()->FragmentShaderNode()->Defined("SPLATMAP"));
    EXPECT_TRUE(source->DefaultMaterial()->VertexShaderNode()->Defined("SPLATMAP"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(source->GetSplatTexture(i), source->Bitmaps()->Items(i)->Bitmap());
    // Index 4 has no splat texture, and the message names the texture the index would stand for.
    EXPECT_EQ(MessageOf([&] { source->GetSplatTexture(4); }), "SplatTexture4 not activated in material");
}

TEST(MaterialSource, TheTilingAccessorsKeepAddressingTheTerrainImagesAfterFurtherUpdates)
{
    auto source = NewPoolSource<TKorvaneSplatMapMaterialSource>();
    // The tilings differ by neighbour, so a shifted offset would show: with an offset one too far,
    // index 0 would read {1,1} instead of {4,4}.
    const TPointF tilings[4] = {{4, 4}, {1, 1}, {4, 4}, {2, 2}};
    for (uint8_t i = 0; i < 4; ++i) source->SetSplatTextureTiling(i, tilings[i]);
    // Every update finds the five entries already there; the offset must stay
    // on "SplatTexture0" and not move past the terrain images.
    source->UpdateDefaultBitmaps();
    // This setter causes another pass over the default bitmaps, which find Texture0 already
    // present.
    source->SetUseTexture0(true);
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(source->GetSplatTextureTiling(i), tilings[i]) << int(i);
        EXPECT_EQ(source->Bitmaps()->Items(i)->Tiling(), tilings[i]) << int(i);
        // The material's texture entries carry the same tilings as the bitmap entries at the same
        // index.
        EXPECT_EQ(source->DefaultMaterial()->Textures()->Items(i)->Tiling(), tilings[i]) << "synchronised";
    }

    // A pool streamed with another entry in front keeps the terrain images reachable.
    auto streamed = NewPoolSource<TKorvaneSplatMapMaterialSource>();
    // A hand-built pool: "UserTexture" at index 0, then SplatTexture0 to SplatTexture3 with
    // tilings (1,1) to (4,4).
    Owned<TKorvaneBitmapPool> pool(new TKorvaneBitmapPool(nullptr, TKorvaneBitmapPoolEntry::StaticClass()));
    pool->Add()->SetName("UserTexture");
    for (int i = 0; i < 4; ++i) {
        TKorvaneBitmapPoolEntry* e = pool->Add();
        e->SetName("SplatTexture" + std::to_string(i));
        e->SetTiling(TPointF(float(i + 1), float(i + 1)));
    }
    streamed->SetBitmaps(pool.get());
    // Replacing the pool does not reposition anything by itself; the update recomputes the offset
    // from where SplatTexture0 now sits.
    streamed->UpdateDefaultBitmaps();
    // The offset is 1 because UserTexture sits in front of SplatTexture0.
    EXPECT_EQ(streamed->DefaultMaterial()->ShaderData().Material._PoolTexturesOffset, 1);
    // Splat index 3 maps to pool entry 1 + 3 = 4, which is SplatTexture3 with tiling (4,4).
    EXPECT_EQ(streamed->GetSplatTextureTiling(3), TPointF(4, 4));
    // Only an EListError for the out-of-range index matters here, whatever its text.
    EXPECT_NE(MessageOf<EListError>([&] { streamed->GetSplatTextureTiling(200); }), "(no exception)");
}

// A variant that opens the constructor: a source made by it alone, not
// through Create, has no material to forward its properties to.
class TOpenedSource : public TKorvaneDefaultMaterialSource {
public:
    // Making the constructor public lets a test build the source without Create, and so without
    // its material.
    explicit TOpenedSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}
};

TEST(MaterialSource, ASourceMadeByItsConstructorAloneRaisesAtItsForwardedProperties)
{
    // Built by the constructor alone, so the test starts from a source with a null material.
    Owned<TOpenedSource> source(new TOpenedSource(nullptr));
    ASSERT_EQ(source->DefaultMaterial(), nullptr);
    // Each entry pairs a name, used only in the failure output, with one call that has to reach
    // the material.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"SetShininess", [&] { source->SetShininess(2); }},
        {"Shininess", [&] { (void)source->Shininess(); }},
        {"SetDiffuse", [&] { source->SetDiffuse(0xFFFF0000); }},
        {"SetUseTexture0", [&] { source->SetUseTexture0(true); }},
        {"SetShadows", [&] { source->SetShadows(true); }},
        {"SetShadowMethod", [&] { source->SetShadowMethod(TKorvaneShadowMethod::ShadowMapping); }},
        {"Displacement", [&] { (void)source->Displacement(); }},
        {"SetDepthPass", [&] { source->SetDepthPass(nullptr); }},
    };
    // Each call raises EInvalidOperation, with a message led by the class name.
    for (const auto& [name, call] : calls)
        EXPECT_EQ(MessageOf<EInvalidOperation>(call),
                  std::string(source->ClassName()) +
                      " - the source has no material: make it through Create or its class reference, not by its "
                      "constructor alone")
            << name;
    // Made through Create, the same class forwards.
    Owned<TOpenedSource> whole(TKorvaneDefaultMaterialSource::Create<TOpenedSource>(nullptr));
    // The same class made through Create has a material, so the setter and the getter both reach
    // it.
    whole->SetShininess(2);
    EXPECT_EQ(whole->Shininess(), 2);
}

TEST(MaterialSource, AddBitmapRefusesAFullPoolEvenForANameItHolds)
{
    auto source = NewPoolSource<TKorvaneSplatMapMaterialSource>();
    // The pool takes as many entries as one stage of the context can sample, sixteen at least.
    const int limit = TKorvaneDefaultMaterialSource::MaxPoolEntries();
    EXPECT_GE(limit, 16);
    while (source->Bitmaps()->Count() < limit) AddPlain(*source, "Extra" + std::to_string(source->Bitmaps()->Count()));
    ASSERT_EQ(source->Bitmaps()->Count(), limit);
    const std::string full =
        "failed to add bitmap to pool - maximum number of textures in pool reached = " + std::to_string(limit);
    EXPECT_EQ(MessageOf([&] { AddPlain(*source, "Another"); }), full);
    // Texture0 is already in the pool, yet it is still refused: the full-pool check runs before
    // the existing entry would be found and returned.
    EXPECT_EQ(MessageOf([&] { AddPlain(*source, "Texture0"); }), full) << "the limit comes before the lookup";
    EXPECT_EQ(source->Bitmaps()->Count(), limit);

    auto other = NewPoolSource();
    // An empty name is refused on a source with no entries, and nothing is added.
    EXPECT_EQ(MessageOf([&] { AddPlain(*other, ""); }), "failed to add bitmap to pool - no entry name supplied!");
    EXPECT_EQ(other->Bitmaps()->Count(), 0);
}

TEST(MaterialSource, AnEntryReAddedWithAnotherTextureKindMovesToTheEnd)
{
    auto source = NewPoolSource<TKorvaneSplatMapMaterialSource>();
    // The same name with the same kind returns the existing entry, which stays at index 1.
    TKorvaneBitmapPoolEntry* same = AddPlain(*source, "SplatTexture1");
    EXPECT_EQ(same->Index(), 1) << "the same kind keeps its place";
    // A different kind takes the entry out and appends it, so the entries behind it each move up
    // one place.
    TKorvaneBitmapPoolEntry* moved = AddPlain(*source, "SplatTexture1", TKorvaneTextureKind::CubeMap);
    EXPECT_EQ(PoolNames(*source), (std::vector<std::string>{"SplatTexture0", "SplatTexture2", "SplatTexture3",
                                                             "Texture0", "SplatTexture1"}));
    EXPECT_EQ(moved->TextureKind(), TKorvaneTextureKind::CubeMap);
    // The material's texture pool is reordered in step with the bitmap pool.
    EXPECT_EQ(TexturePoolNames(*source), PoolNames(*source));
}

TEST(MaterialSource, TheTextureGetterRaisesOutsideDesignWhenTexture0IsOff)
{
    auto source = NewPoolSource();
    // A plain default source starts with Texture0 off, so its pool is empty.
    ASSERT_FALSE(source->UseTexture0());
    // Outside design mode, a getter for a texture that is switched off raises an error naming that
    // texture.
    EXPECT_EQ(MessageOf([&] { source->Texture(); }), "Texture0 not activated in material");
    EXPECT_EQ(MessageOf([&] { source->NormalMap(); }), "NormalMapTexture not activated in material");
    EXPECT_EQ(MessageOf([&] { source->DisplacementMap(); }), "DisplacementMapTexture not activated in material");
    TBitmap image(2, 2);
    EXPECT_EQ(MessageOf([&] { source->SetTexture(&image); }), "Texture0 not activated in material");

    // In design mode the same getters answer null and the setter does nothing.
    source->SetDesigning(true);
    EXPECT_EQ(source->Texture(), nullptr);
    EXPECT_EQ(source->NormalMap(), nullptr);
    source->SetTexture(&image);
    EXPECT_EQ(source->Bitmaps()->Count(), 0) << "texture 0 is still off: nothing to assign to";
}

TEST(MaterialSource, SwitchesCreateTheirDefaultBitmapsWhenTheirSetterSaysSo)
{
    auto source = NewPoolSource();
    EXPECT_EQ(source->Bitmaps()->Count(), 0) << "no texture switch on: no default bitmap";
    source->SetUseTexture0(true);
    // Turning Texture0 on creates its bitmap at once.
    EXPECT_EQ(PoolNames(*source), std::vector<std::string>{"Texture0"}) << "at once";
    // Turning normal mapping on only records the switch; its bitmap appears at the next
    // UpdateDefaultBitmaps.
    source->SetUseNormalMapping(true);
    EXPECT_EQ(PoolNames(*source), std::vector<std::string>{"Texture0"}) << "not before the next update";
    source->UpdateDefaultBitmaps();
    EXPECT_EQ(PoolNames(*source), (std::vector<std::string>{"Texture0", "NormalMapTexture"}));

    // Shadows add eight shadow-map entries behind the two existing ones: indices 2 to 9, a count
    // of 2 + 8 = 10.
    source->SetShadows(true);
    ASSERT_EQ(source->Bitmaps()->Count(), 10);
    EXPECT_EQ(source->Bitmaps()->Items(2)->Name(), "ShadowMapTexture0");
    EXPECT_EQ(source->Bitmaps()->Items(9)->Name(), "ShadowMapTexture7");
    EXPECT_TRUE(source->Bitmaps()->Items(9)->IsDynamic());
    // Turning shadows off removes all eight entries and leaves the earlier two in place.
    source->SetShadows(false);
    EXPECT_EQ(PoolNames(*source), (std::vector<std::string>{"Texture0", "NormalMapTexture"}));
    EXPECT_EQ(TexturePoolNames(*source), PoolNames(*source)) << "their texture entries go with them";
}

using MaterialSourceDrawing = TMaterialDrawFixture;

TEST_F(MaterialSourceDrawing, AssigningTheTextureRebuildsTheTexturePoolAndMarksTheProgram)
{
    auto source = NewPoolSource<TKorvaneSplatMapMaterialSource>();
    TKorvaneDefaultMaterial* material = source->DefaultMaterial();
    // The material is applied first, so a clear outdated flag can be seen to become set by the
    // assignment.
    material->Apply(FContext.get());
    ASSERT_FALSE(material->ShaderProgramOutdated());

    TBitmap painted(4, 4);
    painted.Clear(0xFF00FF00);
    // Assigning the texture replaces the Texture0 entry's texture with the bitmap's GPU texture
    // and marks the program to be rebuilt.
    source->SetTexture(&painted);
    EXPECT_TRUE(material->ShaderProgramOutdated()) << "the next apply registers the sources again";
    EXPECT_EQ(source->Texture()->Width(), 4);
    const TKorvaneTexturePoolEntry* entry = material->FindTexturePoolEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->Texture(), nullptr);
    EXPECT_EQ(entry->Texture(), source->Texture()->TextureReference()) << "the bitmap's new GPU texture";
    // A nonzero handle shows the texture has been created on the GPU.
    EXPECT_NE(entry->Texture()->Handle(), 0u) << "uploaded";
    EXPECT_EQ(entry->Texture()->Width(), 4);
}

// The material-source fuzz target reads and stores definitions without the
// GPU; here every input it keeps is also drawn, so that what it loads builds
// programs that compile, link and draw.
class MaterialSourceCorpus : public TMaterialDrawFixture {
protected:
    // Loads the definition into a fresh source of class T and returns quietly if the load raises.
    // Otherwise it draws the material, checks that it built and is current, stores it, loads the
    // stored form into another fresh source and draws that one as well.
    template <class T>
    void Draw(TMaterialDef& ADef)
    {
        auto source = NewPoolSource<T>();
        try {
            source->LoadFromDefinition(&ADef);
        } catch (const Exception&) {
            return; // refused, as the fuzz target allows
        }
        DrawQuad(source->DefaultMaterial());
        EXPECT_FALSE(source->DefaultMaterial()->ErrorOnBuildingShader()) << source->ClassName();
        EXPECT_FALSE(source->DefaultMaterial()->ShaderProgramOutdated()) << source->ClassName();
        TMaterialDef stored;
        source->StoreToDefinition(&stored);
        auto again = NewPoolSource<T>();
        again->LoadFromDefinition(&stored);
        DrawQuad(again->DefaultMaterial());
        EXPECT_FALSE(again->DefaultMaterial()->ErrorOnBuildingShader()) << again->ClassName();
        // Counted only when the input was loaded, drawn, stored, reloaded and drawn again.
        ++FDrawn;
    }
    int FDrawn = 0;
};

TEST_F(MaterialSourceCorpus, EveryStoredFuzzInputDrawsOnTheGPU)
{
    // The corpus is found relative to the source directory, so the test depends on that layout
    // being present.
    const std::filesystem::path corpus =
        std::filesystem::path(KORVANE_SOURCE_DIR) / "../fuzz/corpus/MaterialSource";
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        // Reads the whole file in binary mode, so the JSON text reaches the parser unchanged.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        TMaterialDef def;
        try {
            // Inputs that are not valid JSON or not valid definitions are skipped, not failed.
            def.FromJSON(nullptr, *TJSONObject::ParseJSONObject(text));
        } catch (const Exception&) {
            continue;
        }
        // User shader code is the user's to get right: the fuzz target
        // stores it as text, and GLSL that does not compile is no fault here.
        if (def.Shaders() && !def.Shaders()->empty()) continue;
        // Each remaining definition is tried with three classes, and each class that takes it adds
        // one to FDrawn.
        Draw<TKorvaneDefaultMaterialSource>(def);
        Draw<TKorvanePBRMaterialSource>(def);
        Draw<TKorvaneSplatMapMaterialSource>(def);
    }
    // Six draws is, for example, two definitions taken by all three classes.
    EXPECT_GE(FDrawn, 6) << "the corpus holds definitions the sources take";
}

TEST(MaterialSource, RemovingAPassClearsEveryInputThatNamesIt)
{
    // The owner owns both passes, so freeing a pass directly has to notify the source.
    Owned<TComponent> owner(new TComponent(nullptr));
    auto* shadow = new TRecordingPass(TRenderPassKind::SMStoreDepth, owner.get());
    auto* depth = new TRecordingPass(TRenderPassKind::CustomDepth, owner.get());
    auto source = NewPoolSource();
    // The shadow pass fills three separate slots, so freeing it must clear each of them.
    source->SetMainShadowMapPass(shadow);
    source->SetShadowMapPass(3, shadow);
    source->SetReflectionPass(shadow);
    source->SetDepthPass(depth);
    // Setting a depth pass turns depth mapping on in the material.
    EXPECT_TRUE(source->DefaultMaterial()->DepthMapping());

    // Freeing the shadow pass clears every slot that held it, and leaves the depth pass untouched.
    shadow->Free();
    EXPECT_EQ(source->MainShadowMapPass(), nullptr);
    EXPECT_EQ(source->GetShadowMapPass(3), nullptr);
    EXPECT_EQ(source->ReflectionPass(), nullptr);
    // The input's name stays registered after its pass has gone.
    EXPECT_EQ(source->Inputs().count("ShadowMapTexture3"), 1u) << "a name stays once set";
    EXPECT_EQ(source->DepthPass(), depth);

    // Freeing the depth pass clears it and turns depth mapping off again.
    depth->Free();
    EXPECT_EQ(source->DepthPass(), nullptr);
    EXPECT_FALSE(source->DefaultMaterial()->DepthMapping()) << "the depth mapping follows the depth pass";
}

TEST(MaterialSource, ASourceMadeThroughItsClassReferenceIsComplete)
{
    // Made through the class reference rather than Create, yet it still gets its material and its
    // default pool.
    TComponent* made = TKorvaneSplatMapMaterialSource::StaticClass()->CreateComponent(nullptr);
    Owned<TComponent> owned(made);
    auto* source = dynamic_cast<TKorvaneSplatMapMaterialSource*>(made);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->SplatMapMaterial(), nullptr);
    EXPECT_EQ(PoolNames(*source), SplatPool);
    // Looking the class up by its qualified name finds the same class reference.
    EXPECT_EQ(GetClass("Korvane.Material.SplatMap.TKorvaneSplatMapMaterialSource"),
              TKorvaneSplatMapMaterialSource::StaticClass());
}

namespace {

// A source class of the default family: its class reference and its Create.
struct TSourceClass {
    // The class reference of the source, used by the class-reference ways of making one.
    TClass Class;
    // The class the source's material is expected to have.
    TClass MaterialClass;
    // Makes the source through Create<T>, the way each comparison in the tests treats as correct.
    std::function<TKorvaneDefaultMaterialSource*(TComponent*)> Create;
};

// The static_asserts fail the build if the source can be constructed from an owner, or the
// material from a source, outside Create and the class reference.
template <class T, class TMade>
TSourceClass SourceClass()
{
    // Only Create and the class reference make a source: the constructor
    // alone would leave it without its material (and a material without its
    // shaders).
    static_assert(!std::is_constructible_v<T, TComponent*>, "a source made by its constructor alone is not whole");
    static_assert(!std::is_constructible_v<TMade, TMaterialSource*>, "nor is a material");
    return {T::StaticClass(), TMade::StaticClass(), [](TComponent* AOwner) { return TKorvaneDefaultMaterialSource::Create<T>(AOwner); }};
}

const std::vector<TSourceClass>& SourceClasses()
{
    // Built once, on the first call, and shared by every later call.
    static const std::vector<TSourceClass> classes = {
        SourceClass<TKorvaneDefaultMaterialSource, TKorvaneDefaultMaterial>(),
        SourceClass<TKorvaneLambertMaterialSource, TKorvaneLambertMaterial>(),
        SourceClass<TKorvanePhongMaterialSource, TKorvanePhongMaterial>(),
        SourceClass<TKorvaneBlinnMaterialSource, TKorvaneBlinnMaterial>(),
        SourceClass<TKorvaneNormalMapMaterialSource, TKorvaneNormalMapMaterial>(),
        SourceClass<TKorvaneBumpMapMaterialSource, TKorvaneBumpMapMaterial>(),
        SourceClass<TKorvanePOMMaterialSource, TKorvanePOMMaterial>(),
        SourceClass<TKorvanePBRMaterialSource, TKorvanePBRMaterial>(),
        SourceClass<TKorvaneSplatMapMaterialSource, TKorvaneSplatMapMaterial>(),
        SourceClass<TKorvaneVertexColorMaterialSource, TKorvaneVertexColorMaterial>(),
    };
    return classes;
}

// The public ways to make a source of a given class, owned by AOwner (the
// class-less instance has no owner).
struct TMakeWay {
    // The name used in the scoped trace.
    const char* Name;
    // Makes a source of the given class; the owner argument is ignored by the ways that take none.
    std::function<TComponent*(const TSourceClass&, TComponent*)> Make;
};

// Four ways of making a source: Create, CreateComponent, CreateInstance (which gets no owner) and
// a name lookup through GetClass. If the lookup fails it yields null, which the test's assertion
// then reports.
const TMakeWay MakeWays[] = {
    {"Create", [](const TSourceClass& C, TComponent* AOwner) -> TComponent* { return C.Create(AOwner); }},
    {"CreateComponent",
     [](const TSourceClass& C, TComponent* AOwner) { return C.Class->CreateComponent(AOwner); }},
    {"CreateInstance",
     [](const TSourceClass& C, TComponent*) { return dynamic_cast<TComponent*>(C.Class->CreateInstance()); }},
    {"GetClass by name", [](const TSourceClass& C, TComponent* AOwner) -> TComponent* {
         TClass found = GetClass(C.Class->QualifiedClassName());
         return found ? found->CreateComponent(AOwner) : nullptr;
     }},
};

// One setter of the source and how its getter answers afterwards.
struct TSetterCase {
    // The name shown when a comparison fails.
    const char* Name;
    // Applies one value through the public setter.
    std::function<void(TKorvaneDefaultMaterialSource&)> Set;
    // Answers true when the getter shows the value; for Shadows and UseTexture0 it also requires
    // that the default bitmap was added.
    std::function<bool(const TKorvaneDefaultMaterialSource&)> Took;
};

const std::vector<TSetterCase>& SetterCases()
{
    using S = TKorvaneDefaultMaterialSource;
    static const std::vector<TSetterCase> cases = {
        {"Shininess", [](S& s) { s.SetShininess(37); }, [](const S& s) { return s.Shininess() == 37; }},
        {"ShadingModel", [](S& s) { s.SetShadingModel(TKorvaneShadingModel::smBlinnPhong); },
         [](const S& s) { return s.ShadingModel() == TKorvaneShadingModel::smBlinnPhong; }},
        {"ShadingIntensity", [](S& s) { s.SetShadingIntensity(0.25f); },
         [](const S& s) { return s.ShadingIntensity() == 0.25f; }},
        {"Brightness", [](S& s) { s.SetBrightness(1.5f); }, [](const S& s) { return s.Brightness() == 1.5f; }},
        {"Color", [](S& s) { s.SetColor(0xFF102030); }, [](const S& s) { return s.Color() == 0xFF102030; }},
        {"Emissive", [](S& s) { s.SetEmissive(0xFF405060); }, [](const S& s) { return s.Emissive() == 0xFF405060; }},
        {"Ambient", [](S& s) { s.SetAmbient(0xFF070809); }, [](const S& s) { return s.Ambient() == 0xFF070809; }},
        {"Specular", [](S& s) { s.SetSpecular(0xFFA0B0C0); }, [](const S& s) { return s.Specular() == 0xFFA0B0C0; }},
        {"ClippingColor", [](S& s) { s.SetClippingColor(0xFF00FF00); },
         [](const S& s) { return s.ClippingColor() == 0xFF00FF00; }},
        {"NormalIntensity", [](S& s) { s.SetNormalIntensity(0.5f); },
         [](const S& s) { return s.NormalIntensity() == 0.5f; }},
        {"ParallaxLevels", [](S& s) { s.SetParallaxLevels(12); }, [](const S& s) { return s.ParallaxLevels() == 12; }},
        {"MetallicBias", [](S& s) { s.SetMetallicBias(0.75f); }, [](const S& s) { return s.MetallicBias() == 0.75f; }},
        {"RoughnessBias", [](S& s) { s.SetRoughnessBias(0.125f); },
         [](const S& s) { return s.RoughnessBias() == 0.125f; }},
        {"AOBias", [](S& s) { s.SetAOBias(0.375f); }, [](const S& s) { return s.AOBias() == 0.375f; }},
        {"NearLimit", [](S& s) { s.SetNearLimit(2); }, [](const S& s) { return s.NearLimit() == 2; }},
        {"FarLimit", [](S& s) { s.SetFarLimit(90); }, [](const S& s) { return s.FarLimit() == 90; }},
        {"ReflectionPower", [](S& s) { s.SetReflectionPower(0.5f); },
         [](const S& s) { return s.ReflectionPower() == 0.5f; }},
        {"RefractionPower", [](S& s) { s.SetRefractionPower(0.25f); },
         [](const S& s) { return s.RefractionPower() == 0.25f; }},
        {"Reflections", [](S& s) { s.SetReflections(true); }, [](const S& s) { return s.Reflections(); }},
        {"Refractions", [](S& s) { s.SetRefractions(true); }, [](const S& s) { return s.Refractions(); }},
        {"Environment", [](S& s) { s.SetEnvironment(true); }, [](const S& s) { return s.Environment(); }},
        {"UseLighting", [](S& s) { s.SetUseLighting(false); }, [](const S& s) { return !s.UseLighting(); }},
        {"UseSpecular", [](S& s) { s.SetUseSpecular(false); }, [](const S& s) { return !s.UseSpecular(); }},
        {"UseVertexColor", [](S& s) { s.SetUseVertexColor(true); }, [](const S& s) { return s.UseVertexColor(); }},
        {"UseColorClipping", [](S& s) { s.SetUseColorClipping(true); },
         [](const S& s) { return s.UseColorClipping(); }},
        {"AlphaCutoff", [](S& s) { s.SetAlphaCutoff(0.625f); }, [](const S& s) { return s.AlphaCutoff() == 0.625f; }},
        {"Tonemapping", [](S& s) { s.SetTonemapping(TKorvaneTonemapping::tmFilmic); },
         [](const S& s) { return s.Tonemapping() == TKorvaneTonemapping::tmFilmic; }},
        {"Shadows", [](S& s) { s.SetShadows(true); },
         [](const S& s) { return s.Shadows() && s.FindBitmapEntryByName("ShadowMapTexture0"); }},
        {"ShadowMethod", [](S& s) { s.SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping); },
         [](const S& s) { return s.ShadowMethod() == TKorvaneShadowMethod::VarianceShadowMapping; }},
        {"Displacement", [](S& s) { s.SetDisplacement(TVector3D(1, 2, 3, 0)); },
         [](const S& s) { return s.Displacement().X == 1 && s.Displacement().Z == 3; }},
        {"UseTexture0", [](S& s) { s.SetUseTexture0(true); },
         [](const S& s) { return s.UseTexture0() && s.FindBitmapEntryByName("Texture0"); }},
        {"Texture",
         [](S& s) {
             // The image is local to the setter, and Took reads 4 by 2 after it is gone, so it
             // passes only when the source has kept the picture.
             TBitmap image(4, 2);
             image.Clear(TAlphaColors::Red);
             s.SetTexture(&image);
         },
         [](const S& s) { return s.Texture() && s.Texture()->Width() == 4 && s.Texture()->Height() == 2; }},
        {"SurfaceShader", [](S& s) { s.SetSurfaceShader({"// a line"}); },
         [](const S& s) { return s.SurfaceShader() && s.SurfaceShader()->size() == 1; }},
    };
    // Built once and shared; the cases run in this order, so each setter sees the effects of those
    // before it.
    return cases;
}

} // namespace

// What a setter did to a source: whether its getter shows the value, or the
// message of what it raised (a variant may refuse a switch, the vertex-colour
// one texturing).
std::string SetterOutcome(const TSetterCase& ASetter, TKorvaneDefaultMaterialSource& ASource)
{
    // Turns the result into "took", "kept" or "raised: " followed by the message, so two sources'
    // results can be compared as strings.
    try {
        ASetter.Set(ASource);
        return ASetter.Took(ASource) ? "took" : "kept";
    } catch (const Exception& e) {
        return "raised: " + e.Message();
    }
}

TEST(MaterialSource, ASourceMadeAnyPublicWayTakesEverySetter)
{
    // Four ways times ten classes make forty combinations, each checked on its own.
    for (const TMakeWay& way : MakeWays)
        for (const TSourceClass& cls : SourceClasses()) {
            SCOPED_TRACE(std::string(way.Name) + " " + cls.Class->ClassName());
            // A fresh owner for each combination, so sources from earlier combinations do not pile
            // up.
            Owned<TComponent> owner(new TComponent(nullptr));
            TComponent* made = way.Make(cls, owner.get());
            // The class-less instance has no owner: it is freed here.
            Owned<TComponent> orphan(made && made->Owner() == nullptr ? made : nullptr);
            auto* source = dynamic_cast<TKorvaneDefaultMaterialSource*>(made);
            ASSERT_NE(source, nullptr);
            // The made object must be exactly the requested class, not just a source of the
            // family.
            EXPECT_EQ(source->ClassType(), cls.Class);
            ASSERT_NE(source->DefaultMaterial(), nullptr) << "the material is made with the source";
            // The material must be the class paired with this source class, not the base default
            // material.
            EXPECT_EQ(source->DefaultMaterial()->ClassType(), cls.MaterialClass) << "the source's own material";
            ASSERT_NE(source->Bitmaps(), nullptr);
            // Every setter does what it does to a source of the class made by Create;
            // the default class takes them all.
            Owned<TKorvaneDefaultMaterialSource> reference(cls.Create(nullptr));
            // Only the base default class is required to take every setter; the variants need only
            // match their Create-made reference.
            const bool takesAll = cls.Class == TKorvaneDefaultMaterialSource::StaticClass();
            for (const TSetterCase& setter : SetterCases()) {
                // The setters accumulate on one source, so an outcome can depend on the setters
                // applied before it, the same way on both sources.
                const std::string outcome = SetterOutcome(setter, *source);
                EXPECT_EQ(outcome, SetterOutcome(setter, *reference)) << setter.Name;
                if (takesAll) {
                    EXPECT_EQ(outcome, "took") << setter.Name;
                }
            }
        }
}
