#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "MaterialSweep.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// The full sweep (every pair, a thousand random assignments) runs when
// KORVANE_MATERIAL_SWEEP is "full"; the suite runs every single setting and a
// seeded sample of the rest. KORVANE_MATERIAL_SWEEP_SEED picks another seed.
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

class MaterialSweep : public TMaterialDrawFixture {
protected:
    void SetUp() override
    {
        TMaterialDrawFixture::SetUp();
        FLight.reset(new TKorvaneLight(nullptr));
        FContext->AddLight(FLight->LightDescriptionEx());
    }
    void TearDown() override
    {
        FContext->ClearLights();
        FLight.reset();
        TMaterialDrawFixture::TearDown();
    }

    // Makes the source, sets the values, draws. Returns the failure, empty when
    // the case drew or was refused clearly at a setter.
    std::string Run(const TSweepCase& ACase)
    {
        const std::unique_ptr<TSweepSubject> subject = FMakers[ACase.Maker].Make();
        TSweepSource* source = subject->Source;
        for (const auto& [setting, value] : ACase.Values) {
            try {
                FSettings[setting].Set(*source, value);
            } catch (const Exception& e) {
                if (IsClearRefusal(e.Message())) {
                    ++FRefused;
                    FRefusals.push_back(Describe(ACase, FMakers, FSettings) + ": " + e.Message());
                    return {};
                }
                return "refused without naming what is missing: " + e.Message();
            }
        }
        try {
            FContext->UnsetInstances();
            DrawQuad(subject->Drawn->Material(), TAlphaColor(0xFFFFFFFF));
        } catch (const Exception& e) {
            return "draw failed: " + e.Message();
        }
        if (source->DefaultMaterial()->ErrorOnBuildingShader()) return "the shader did not build";
        ++FDrawn;
        return {};
    }

    void RunAll(const std::vector<TSweepCase>& ACases, const std::string& AWhat)
    {
        for (const TSweepCase& c : ACases) {
            const std::string failure = Run(c);
            if (!failure.empty()) {
                ADD_FAILURE() << AWhat << " (seed " << SweepSeed() << "): " << Describe(c, FMakers, FSettings)
                              << "\n  " << failure;
                if (++FFailures > 20) FAIL() << "stopping after 20 failures";
            }
        }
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
    Owned<TKorvaneLight> FLight;
    int FDrawn = 0, FRefused = 0, FFailures = 0;
    std::vector<std::string> FRefusals;
};

} // namespace

TEST_F(MaterialSweep, EverySingleSettingOfEverySourceDraws)
{
    // The factory's kinds are the same classes with other presets: the suite
    // samples them in the pairs and random assignments.
    RunAll(SingleSettingCases(FullSweep() ? FMakers.size() : SweepClassMakers, FSettings), "single setting");
    EXPECT_GT(FDrawn, 0);
    EXPECT_EQ(FRefused, 0) << "one setting alone never overflows the pool: " << FRefusals.front();
}

TEST_F(MaterialSweep, PairsOfSettingsDrawOrAreRefusedClearly)
{
    const std::vector<TSweepCase> pairs = PairCases(FMakers.size(), FSettings);
    RunAll(FullSweep() ? pairs : Sample(pairs, 60), "pair");
    EXPECT_GT(FDrawn, 0);
}

TEST_F(MaterialSweep, RandomFullAssignmentsDrawOrAreRefusedClearly)
{
    std::mt19937 random(SweepSeed());
    const size_t count = FullSweep() ? 1000 : 20;
    std::vector<TSweepCase> cases;
    for (size_t i = 0; i < count; ++i) cases.push_back(RandomCase(random, FMakers.size(), FSettings));
    RunAll(cases, "random assignment");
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
