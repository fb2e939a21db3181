/*
 * Tests the default material's apply step. The fixture builds a source named "Ground" and swaps
 * the log-window opener for a recorder. Each test sets up the draw context or the source, calls
 * Apply, and reads back the shader data block. Recording passes count how often their output is
 * requested, which shows what a given apply bound. TearDown undoes SetUp in reverse order,
 * restoring the previous opener first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvane.Material.Default.h"
#include "Korvane.Utils.Dialogs.h"
#include "MaterialTestSupport.h"
#include "PassDoubles.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// What the material hands to the log window.
struct TLogWindowCall {
    std::string Title, Message;
    bool Reuse;
};

// Passes made by NewPass are owned by FPasses, which is destroyed after TearDown has already reset
// FSource. So no pass is freed while the source still refers to it.
class ApplyStep : public TMaterialDrawFixture {
protected:
    void SetUp() override
    {
        TMaterialDrawFixture::SetUp();
        FSource.reset(TKorvaneDefaultMaterialSource::Create(nullptr));
        FSource->SetName("Ground");
        // The previous opener is kept so TearDown can put it back. While this lambda is installed,
        // every log-window request lands in this test's FLogCalls.
        FPrevious = TLoggingForm::SetOpenProc([this](const std::string& ATitle, const std::string& AMessage,
                                                     bool AReuse) { FLogCalls.push_back({ATitle, AMessage, AReuse}); });
    }
    void TearDown() override
    {
        TLoggingForm::SetOpenProc(FPrevious);
        FSource.reset();
        TMaterialDrawFixture::TearDown();
    }

    TKorvaneDefaultMaterial& Material() { return *FSource->DefaultMaterial(); }
    const TKorvaneShaderData& Block() { return Material().ShaderData(); }
    void Apply()
    {
        // Instances are cleared before every apply, so each apply starts with none; the
        // no-instance test relies on this.
        FContext->UnsetInstances();
        Material().Apply(FContext.get());
    }

    TRecordingPass* NewPass(TRenderPassKind AKind)
    {
        // The raw pointer goes to the source or the test, while FPasses holds ownership for the
        // whole test.
        auto* pass = new TRecordingPass(AKind);
        FPasses.emplace_back(pass);
        return pass;
    }

    Owned<TKorvaneDefaultMaterialSource> FSource;
    std::vector<Owned<TRecordingPass>> FPasses;
    std::vector<TLogWindowCall> FLogCalls;
    TLoggingForm::TOpenProc FPrevious;
};

} // namespace

// Only 32 slots exist, filled with enabled lights in order. Slot 0 is light 1 (0.1), slot 4 is
// light 6 (0.6), and slot 31 is light 35 (3.5). Lights 36 to 43 are dropped.
TEST_F(ApplyStep, FortyEnabledLightsGiveTheFirstThirtyTwoWithoutGaps)
{
    // 44 lights, four of them switched off in between: 40 enabled ones.
    const std::vector<int> disabled = {0, 5, 17, 33};
    std::vector<float> enabledIntensities;
    for (int i = 0; i < 44; ++i) {
        TKorvaneShaderLight light = DefaultPointLight();
        // Intensities are distinct (i/10), so each slot's value names the light it came from.
        light.Intensity = float(i) / 10.0f; // identifies the light in the block
        const bool off = std::find(disabled.begin(), disabled.end(), i) != disabled.end();
        light.Enabled = off ? 0 : 1;
        if (!off) enabledIntensities.push_back(light.Intensity);
        FContext->AddLight(light);
    }
    ASSERT_EQ(enabledIntensities.size(), 40u);
    Apply();
    EXPECT_EQ(Block().LightsCount, 32);
    for (int k = 0; k < 32; ++k) {
        EXPECT_FLOAT_EQ(Block().Lights[k].Intensity, enabledIntensities[size_t(k)]) << "slot " << k;
        EXPECT_GT(Block().Lights[k].Enabled, 0) << "slot " << k;
    }

    // The count is rebuilt on every apply: with no lights the next apply gives 0, not the earlier
    // 32.
    FContext->ClearLights();
    Apply();
    EXPECT_EQ(Block().LightsCount, 0);
}

TEST_F(ApplyStep, FogLimitsAreKeptBetweenATenthAndOneThousand)
{
    struct TCase {
        float Start, End, ExpectStart, ExpectEnd;
    };
    // Both limits are clamped to 0.1..1000. A start of 0 becomes 0.1 and an end of 5000 becomes
    // 1000. The pair -5/0.05 both become 0.1, and 20/300 pass unchanged.
    for (const TCase& c : {TCase{0, 5000, 0.1f, 1000}, TCase{-5, 0.05f, 0.1f, 0.1f}, TCase{20, 300, 20, 300}}) {
        TKorvaneFogSettings fog = FContext->Fog();
        fog.FogStart = c.Start;
        fog.FogEnd = c.End;
        FContext->SetFog(fog);
        Apply();
        EXPECT_FLOAT_EQ(Block().FogStart, c.ExpectStart) << c.Start;
        EXPECT_FLOAT_EQ(Block().FogEnd, c.ExpectEnd) << c.End;
    }
    TKorvaneFogSettings fog = FContext->Fog();
    fog.Enabled = true;
    FContext->SetFog(fog);
    Apply();
    // An enabled fog ORs bit 1 onto the mode value, so a mode of 2 would appear as 3.
    EXPECT_EQ(Block().FogMode, 1 | int32_t(fog.Mode));
}

// Translucent rendering sets only its own option bit; with clipping plane zero off, the plane
// stays all zeros and its bit stays clear.
TEST_F(ApplyStep, ClippingPlaneZeroOffGivesAZeroPlaneAndClearsItsBit)
{
    FContext->SetTranslucentRendering(true);
    Apply();
    EXPECT_EQ(Block().ClippingPlane, TVector3D(0, 0, 0, 0));
    EXPECT_EQ(Block().Options & ShaderOptionClipPlane, 0);
    EXPECT_EQ(Block().Options & ShaderOptionTranslucent, ShaderOptionTranslucent);
    FContext->SetTranslucentRendering(false);
}

// Although Apply starts from no instances, the draw still ends with one instance and an instance
// buffer.
TEST_F(ApplyStep, ADrawWithoutInstancesLeavesTheModelMatrixAsTheOneInstance)
{
    FContext->SetMatrix(TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3)));
    Apply();
    EXPECT_EQ(FContext->InstanceCount(), 1);
    ASSERT_NE(FContext->InstanceBuffer(), nullptr);
}

// Shadow maps use indexes 0 to 7 and are bound only while shadows are on. Other inputs, such as
// the reflection pass, are bound on every apply by a separate step.
TEST_F(ApplyStep, ShadowMapInputsAreBoundOnlyByTheShadowStepAndOnlyForIndexesZeroToSeven)
{
    auto* good = NewPass(TRenderPassKind::SMStoreDepth);
    auto* eight = NewPass(TRenderPassKind::SMStoreDepth);
    auto* letter = NewPass(TRenderPassKind::SMStoreDepth);
    auto* reflection = NewPass(TRenderPassKind::Reflection);
    good->SetTextureMatrix(TMatrix3D::CreateTranslation(TPoint3D(0.25f, 0, 0)));
    FSource->SetShadowMapPass(0, good);
    FSource->SetShadowMapPass(8, eight);
    // Assigning the same pass to index 0 a second time does not make it bound twice: it gets one
    // output request per apply.
    FSource->SetShadowMapPass(0, good);
    // A name that merely starts like a shadow map, through the generic input table.
    FSource->SetInput("ShadowMapTextureX", letter);
    FSource->SetReflectionPass(reflection);

    Apply();
    EXPECT_EQ(good->OutputRequests, 0) << "shadows off: no shadow map is bound";
    EXPECT_EQ(eight->OutputRequests, 0);
    EXPECT_EQ(letter->OutputRequests, 0);
    EXPECT_EQ(reflection->OutputRequests, 1) << "other inputs are bound by the input step";

    FSource->SetShadows(true);
    Apply();
    EXPECT_EQ(good->OutputRequests, 1);
    EXPECT_EQ(eight->OutputRequests, 0) << "index 8 is beyond the eight shadow maps";
    EXPECT_EQ(letter->OutputRequests, 0) << "a name without a number has no index";
    // The shadow slot holds the pass's matrix fetched with true, which differs from the plain one
    // fetched with false.
    EXPECT_EQ(Block().PassData._ShadowMapMatrix[0], good->GetTextureMatrix(FContext.get(), true));
    EXPECT_NE(Block().PassData._ShadowMapMatrix[0], good->GetTextureMatrix(FContext.get(), false))
        << "the biased matrix";
    // The reflection count rises by one per apply whatever the shadow setting: 1 after the first,
    // 2 after the second.
    EXPECT_EQ(reflection->OutputRequests, 2);
}

// With variance shadows, a blur slot takes the biased matrix of the depth pass in its InputPass.
// The blur's own translation is not used, and the texture comes from the blur's output.
TEST_F(ApplyStep, AVarianceBlurTakesTheMatrixOfTheDepthPassThatFeedsIt)
{
    auto* depth = NewPass(TRenderPassKind::VSMStoreDepth);
    auto* blur = NewPass(TRenderPassKind::VSMBlur);
    auto* lonelyBlur = NewPass(TRenderPassKind::VSMBlur);
    depth->SetTextureMatrix(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
    blur->SetTextureMatrix(TMatrix3D::CreateTranslation(TPoint3D(9, 9, 9)));
    blur->InputPass = depth;
    FSource->SetShadowMethod(TKorvaneShadowMethod::VarianceShadowMapping);
    FSource->SetShadows(true);
    FSource->SetShadowMapPass(1, blur);
    FSource->SetShadowMapPass(2, lonelyBlur);
    Apply();
    EXPECT_EQ(Block().PassData._ShadowMapMatrix[1], depth->GetTextureMatrix(FContext.get(), true));
    EXPECT_EQ(blur->OutputRequests, 1) << "the blurred map is the blur pass's own output";
    EXPECT_EQ(depth->OutputRequests, 0);
    // lonelyBlur has no InputPass, so slot 2 binds nothing.
    EXPECT_EQ(lonelyBlur->OutputRequests, 0) << "a blur without a variance depth pass is skipped";
}

TEST_F(ApplyStep, ReflectionRefractionAndEnvironmentMatricesFollowTheirPasses)
{
    auto* reflection = NewPass(TRenderPassKind::Reflection);
    auto* refraction = NewPass(TRenderPassKind::Refraction);
    reflection->SetTextureMatrix(TMatrix3D::CreateScaling(TPoint3D(3, 3, 3)));
    refraction->SetTextureMatrix(TMatrix3D::CreateScaling(TPoint3D(5, 5, 5)));
    FSource->SetReflections(true);
    FSource->SetRefractions(true);
    FSource->SetReflectionPass(reflection);
    FSource->SetRefractionPass(refraction);
    FSource->SetReflectionPower(0.5f);
    FSource->SetRefractionPower(0.5f);
    Apply();
    // Reflection takes the biased matrix and refraction the unbiased one.
    EXPECT_EQ(Block().PassData._ReflectTextureMatrix, reflection->GetTextureMatrix(FContext.get(), true));
    EXPECT_EQ(Block().PassData._RefractTextureMatrix, refraction->GetTextureMatrix(FContext.get(), false));

    // A disabled pass leaves the matrix as it was; its texture is still bound.
    const int before = reflection->OutputRequests;
    reflection->SetTextureMatrix(TMatrix3D::Identity());
    reflection->SetEnabled(false);
    Apply();
    // The expected value is the first apply's result, scale 3 times bias, not the identity just
    // set on the disabled pass.
    EXPECT_EQ(Block().PassData._ReflectTextureMatrix, TMatrix3D::CreateScaling(TPoint3D(3, 3, 3)) * KorvaneBiasMatrix());
    EXPECT_EQ(reflection->OutputRequests, before + 1);

    auto* environment = NewPass(TRenderPassKind::Environment);
    FSource->SetEnvironment(true);
    FSource->SetEnvironmentPass(environment);
    Apply();
    // Once the environment pass is set, the reflect slot holds the bias matrix alone, replacing
    // the reflection pass's matrix.
    EXPECT_EQ(Block().PassData._ReflectTextureMatrix, KorvaneBiasMatrix());
    const TMatrix3D bias = KorvaneBiasMatrix();
    // The bias halves x (m11 0.5) and adds 0.5 from the fourth row (m42), taking -1..1 to 0..1;
    // m14 stays 0.
    EXPECT_FLOAT_EQ(bias.m11, 0.5f);
    EXPECT_FLOAT_EQ(bias.m42, 0.5f);
    EXPECT_FLOAT_EQ(bias.m44, 1.0f);
    EXPECT_FLOAT_EQ(bias.m14, 0.0f);
}

// A user surface function that does not compile.
const std::vector<std::string> BrokenSurface = {"void SurfaceShader(inout TLocals DATA){",
                                                "  DATA.BaseColor = undefinedThingHere;", "}"};

// Three applies open the window only once: ErrorOnBuildingShader stays set, so later applies do
// not try to compile again until a property changes.
TEST_F(ApplyStep, InDesignModeABrokenShaderOpensTheLogWindowOnceAndTheMaterialStaysInert)
{
    GLErrorNetPause compileErrorsExpected;
    DesignTimeMode = true;
    FSource->SetDesigning(true);
    FSource->SetSurfaceShader(BrokenSurface);
    Apply();
    Apply();
    Apply();
    ASSERT_EQ(FLogCalls.size(), 1u);
    // The title is built as name, class name in brackets, then the failure text.
    EXPECT_EQ(FLogCalls[0].Title, "Ground (TKorvaneDefaultMaterialSource) - failed to compile shader ...");
    EXPECT_NE(FLogCalls[0].Message.find("undefinedThingHere"), std::string::npos) << FLogCalls[0].Message;
    EXPECT_TRUE(FLogCalls[0].Reuse);
    EXPECT_TRUE(Material().ErrorOnBuildingShader());

    // A property change rebuilds the sources: the next apply works again.
    FSource->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "}"});
    Apply();
    EXPECT_FALSE(Material().ErrorOnBuildingShader());
    EXPECT_EQ(FLogCalls.size(), 1u);
    // A successful rebuild leaves a current program in the context.
    ASSERT_NE(TKorvaneContext::GetCurrentProgram(), nullptr);

    // A nameless source is shown as "?".
    FSource->SetName("");
    FSource->SetSurfaceShader(BrokenSurface);
    Apply();
    ASSERT_EQ(FLogCalls.size(), 2u);
    EXPECT_EQ(FLogCalls[1].Title, "? (TKorvaneDefaultMaterialSource) - failed to compile shader ...");
}

// Outside design mode the failure raises EContext3DException. Each compiler log line in the
// message is followed by its source line, prefixed with a tab. No log window is opened.
TEST_F(ApplyStep, OutsideDesignModeTheCompileErrorRaisesWithEachLogLineFollowedByItsSourceLine)
{
    GLErrorNetPause compileErrorsExpected;
    DesignTimeMode = true; // the context raises compile errors
    FSource->SetSurfaceShader(BrokenSurface);
    const std::string message = MessageOf<EContext3DException>([&] { Apply(); });
    EXPECT_NE(message.find("error"), std::string::npos) << message;
    EXPECT_NE(message.find("\t  DATA.BaseColor = undefinedThingHere;"), std::string::npos) << message;
    EXPECT_TRUE(FLogCalls.empty());
    // The error flag is not set here, so every apply compiles again and raises again.
    EXPECT_FALSE(Material().ErrorOnBuildingShader());
    // Still broken: every apply raises again.
    EXPECT_NE(MessageOf<EContext3DException>([&] { Apply(); }), "(no exception)");
}
