#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "Korvane.Context.Shader.h"
#include "MaterialSweep.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// The full sweep (every single setting and every pair on every maker, a
// thousand random assignments, each case on a fresh source) runs when
// KORVANE_MATERIAL_SWEEP is "full"; the suite runs every single setting, each
// program once, and a seeded sample of the rest. KORVANE_MATERIAL_SWEEP_SEED picks another seed;
// KORVANE_MATERIAL_SWEEP_SHARD "i/n" keeps the makers whose index is i modulo n,
// so that processes can share a sweep.
bool FullSweep()
{
    const char* mode = std::getenv("KORVANE_MATERIAL_SWEEP");
    return mode && std::string(mode) == "full";
}

uint32_t SweepSeed()
{
    const char* seed = std::getenv("KORVANE_MATERIAL_SWEEP_SEED");
    return seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20261212u;
}

struct TSweepShard {
    size_t Index = 0, Count = 1;
    bool Takes(size_t AMaker) const { return AMaker % Count == Index; }
};

// The shard the environment names; ADefault without one.
TSweepShard SweepShard(TSweepShard ADefault = {})
{
    const char* text = std::getenv("KORVANE_MATERIAL_SWEEP_SHARD");
    if (!text) return ADefault;
    size_t index = 0, count = 0;
    char extra = 0;
    if (std::sscanf(text, "%zu/%zu%c", &index, &count, &extra) != 2 || count == 0 || index >= count)
        throw Exception(std::string("KORVANE_MATERIAL_SWEEP_SHARD is not \"i/n\" with i < n: ") + text);
    return {index, count};
}

class MaterialSweep : public TMaterialDrawFixture {
protected:
    void SetUp() override
    {
        TMaterialDrawFixture::SetUp();
        FContext->AddLight(DefaultPointLight());
    }
    void TearDown() override
    {
        FContext->ClearLights();
        TMaterialDrawFixture::TearDown();
    }

    // Sets the case's values on ASubject. Returns the failure, empty when
    // they were set or refused clearly at a setter (ARefused).
    std::string SetValues(const TSweepCase& ACase, TSweepSubject& ASubject, bool& ARefused)
    {
        ARefused = false;
        for (const auto& [setting, value] : ACase.Values) {
            try {
                FSettings[setting].Set(*ASubject.Source, value);
            } catch (const Exception& e) {
                if (!IsClearRefusal(e.Message())) return "refused without naming what is missing: " + e.Message();
                ARefused = true;
                FRefusals.push_back(Describe(ACase, FMakers, FSettings) + ": " + e.Message());
                return {};
            }
        }
        return {};
    }

    // Draws ASubject's material; returns the failure, empty when it drew.
    std::string Draw(TSweepSubject& ASubject)
    {
        try {
            FContext->UnsetInstances();
            DrawQuad(ASubject.Drawn->Material(), TAlphaColor(0xFFFFFFFF));
        } catch (const Exception& e) {
            return "draw failed: " + e.Message();
        }
        if (ASubject.Source->DefaultMaterial()->ErrorOnBuildingShader()) return "the shader did not build";
        return {};
    }

    // What decides the program a case draws: the drawn material's class (and
    // for a layered one its maker, whose other layers differ), the generated
    // texts and the entries of the bitmap pool, whose textures the draw binds.
    std::string ProgramKey(const TSweepCase& ACase, const TSweepSubject& ASubject)
    {
        const TKorvaneDefaultMaterial* material = ASubject.Source->DefaultMaterial();
        std::string key = ASubject.Drawn->Material()->ClassName();
        if (ASubject.Drawn != ASubject.Source) key += "/" + FMakers[ACase.Maker].Name;
        for (const TContextShaderSource* source : {&material->VertexShaderSource(), &material->FragmentShaderSource()})
            key.append("\n--\n").append(source->Code.begin(), source->Code.end());
        if (const TKorvaneBitmapPool* pool = ASubject.Source->Bitmaps())
            for (int i = 0; i < pool->Count(); ++i) key += "\n" + pool->Items(i)->Name();
        return key;
    }

    // Runs the cases of this run's shard in order, each on a fresh subject.
    // With AOncePerProgram a case whose program another case of the pass drew
    // already (the same class, generated texts and pool entries: the defaults
    // of a factory kind and of its class, a switch that leaves the text as it
    // is) is made and set, its text generated, but not drawn again.
    void RunAll(const std::vector<TSweepCase>& ACases, const std::string& AWhat, bool AOncePerProgram,
                TSweepShard AShard = {})
    {
        const TSweepShard shard = SweepShard(AShard);
        const int64_t links = ShaderProgramLinks.load();
        const auto start = std::chrono::steady_clock::now();
        size_t count = 0, repeated = 0;
        std::set<std::string> drawnPrograms;
        for (const TSweepCase& c : ACases) {
            if (!shard.Takes(c.Maker)) continue;
            ++count;
            const std::unique_ptr<TSweepSubject> subject = FMakers[c.Maker].Make();
            bool refused = false;
            std::string failure = SetValues(c, *subject, refused);
            if (failure.empty() && !refused) {
                if (AOncePerProgram && !drawnPrograms.insert(ProgramKey(c, *subject)).second) {
                    ++repeated;
                    continue;
                }
                failure = Draw(*subject);
            }
            if (refused) ++FRefused;
            else if (failure.empty()) ++FDrawn;
            else {
                ADD_FAILURE() << AWhat << " (seed " << SweepSeed() << "): " << Describe(c, FMakers, FSettings)
                              << "\n  " << failure;
                if (++FFailures > 20) FAIL() << "stopping after 20 failures";
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %zu cases (part %zu/%zu), %d drawn, %zu not drawn again (their program drawn before), "
                    "%d refused, %lld links, %.1f s\n",
                    AWhat.c_str(), count, shard.Index, shard.Count, FDrawn, repeated, FRefused,
                    static_cast<long long>(ShaderProgramLinks.load() - links), seconds);
    }

    // Up to ACount cases of ACases, picked by the seeded generator.
    std::vector<TSweepCase> Sample(std::vector<TSweepCase> ACases, size_t ACount)
    {
        std::mt19937 random(SweepSeed());
        std::shuffle(ACases.begin(), ACases.end(), random);
        if (ACases.size() > ACount) ACases.resize(ACount);
        return ACases;
    }

    std::vector<TSweepMaker> FMakers = SweepMakers();
    std::vector<TSweepSetting> FSettings = SweepSettings();
    std::vector<std::vector<int>> FDefaults = SweepDefaults(FMakers, FSettings);
    int FDrawn = 0, FRefused = 0, FFailures = 0;
    std::vector<std::string> FRefusals;
};

} // namespace

// The single settings come in parts by maker, each a test of its own, so that
// CTest draws them side by side and none of them nears its timeout on a busy
// machine. A shard named in the environment replaces the parts.
constexpr size_t SingleSettingParts = 3;

class MaterialSweepPart : public MaterialSweep, public ::testing::WithParamInterface<size_t> {};

TEST_P(MaterialSweepPart, EverySingleSettingOfEverySourceDraws)
{
    const bool shardNamed = std::getenv("KORVANE_MATERIAL_SWEEP_SHARD") != nullptr;
    if (shardNamed && GetParam() > 0) GTEST_SKIP() << "the shard named in the environment runs in part 0";
    RunAll(SingleSettingCases(FDefaults, FSettings), "single setting", !FullSweep(),
           TSweepShard{GetParam(), SingleSettingParts});
    EXPECT_GT(FDrawn, 0);
    EXPECT_EQ(FRefused, 0) << "one setting alone never overflows the pool: " << FRefusals.front();
}

INSTANTIATE_TEST_SUITE_P(Parts, MaterialSweepPart, ::testing::Range<size_t>(0, SingleSettingParts));

TEST_F(MaterialSweep, PairsOfSettingsDrawOrAreRefusedClearly)
{
    const std::vector<TSweepCase> pairs = PairCases(FDefaults, FSettings);
    RunAll(FullSweep() ? pairs : Sample(pairs, 30), "pair", !FullSweep());
    EXPECT_GT(FDrawn, 0);
}

TEST_F(MaterialSweep, RandomFullAssignmentsDrawOrAreRefusedClearly)
{
    std::mt19937 random(SweepSeed());
    const size_t count = FullSweep() ? 1000 : 10;
    std::vector<TSweepCase> cases;
    for (size_t i = 0; i < count; ++i) cases.push_back(RandomCase(random, FMakers.size(), FSettings));
    RunAll(cases, "random assignment", !FullSweep());
    EXPECT_GT(FDrawn, 0);
}

// Lighting, displacement, shadows and the environment cube together: samplers
// whose textures were never set all read unit 0, the cube among 2D ones, and
// the draw failed (some drivers crashed in it).
TEST_F(MaterialSweep, LightingDisplacementShadowsAndEnvironmentDraw)
{
    Owned<TSweepSource> source(TSweepSource::Create<TKorvaneLambertMaterialSource>(nullptr));
    source->SetUseLighting(true);
    source->SetUseDisplacementMapping(true);
    source->SetShadows(true);
    source->SetEnvironment(true);
    FContext->UnsetInstances();
    DrawQuad(source->Material());
    EXPECT_FALSE(source->DefaultMaterial()->ErrorOnBuildingShader());
    EXPECT_NE(source->FindBitmapEntryByName("EnvironmentTexture"), nullptr);
    EXPECT_NE(source->FindBitmapEntryByName("DisplacementMapTexture"), nullptr);
}

// A switch turned on without its image gets an empty entry at the next draw,
// so its sampler is declared; the entry goes again once nothing samples it.
TEST_F(MaterialSweep, ASwitchWithoutItsImageGetsANeutralEntryThatGoesWithIt)
{
    struct TCase {
        const char* Entry;
        std::function<void(TSweepSource&, bool)> Set;
    };
    const TCase cases[] = {
        {"POMTexture", [](TSweepSource& S, bool On) { S.SetUseParallaxOcclusion(On); }},
        {"SpecularMapTexture", [](TSweepSource& S, bool On) { S.SetUseSpecularMapping(On); }},
        {"NormalMapTexture", [](TSweepSource& S, bool On) { S.SetUseNormalMapping(On); }},
        {"DisplacementMapTexture", [](TSweepSource& S, bool On) { S.SetUseDisplacementMapping(On); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        Owned<TSweepSource> source(TSweepSource::Create<TKorvaneLambertMaterialSource>(nullptr));
        ASSERT_EQ(source->FindBitmapEntryByName(c.Entry), nullptr);
        c.Set(*source, true);
        FContext->UnsetInstances();
        DrawQuad(source->Material());
        EXPECT_NE(source->FindBitmapEntryByName(c.Entry), nullptr);
        c.Set(*source, false);
        FContext->UnsetInstances();
        DrawQuad(source->Material());
        EXPECT_EQ(source->FindBitmapEntryByName(c.Entry), nullptr);
    }
}

// The splat map blends through its control map "Texture0": without it (or
// without texturing) the default base colour serves and nothing undeclared is read.
TEST_F(MaterialSweep, TheSplatMapWithoutItsControlMapDrawsTheDiffuseColour)
{
    struct TCase {
        const char* What;
        std::function<void(TKorvaneSplatMapMaterialSource&)> Set;
    };
    const TCase cases[] = {
        {"UseTexture0 off", [](auto& S) { S.SetUseTexture0(false); }},
        {"texturing off", [](auto& S) { S.SetUseTexturing(false); }},
        {"displacement on, texturing off", [](auto& S) {
             S.SetUseDisplacementMapping(true);
             S.SetUseTexturing(false);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TKorvaneSplatMapMaterialSource> source(
            TSweepSource::Create<TKorvaneSplatMapMaterialSource>(nullptr));
        source->SetUseLighting(false);
        source->SetColor(0xFF00FF00); // opaque green
        c.Set(*source);
        FContext->UnsetInstances();
        FContext->Clear({TClearTarget::Color}, 0xFF0000FF, 1.0f, 0);
        DrawQuad(source->Material());
        EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), {0, 255, 0, 255}));
    }
}

