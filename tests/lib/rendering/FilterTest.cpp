// The filter framework: values and their ranges, the registry by name and
// category, how values reach the pixel programs, pass chaining, output sizes
// and the errors of a filter that cannot run. A small filter of the test's own
// writes what its program received into the pixels, which are read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Filter.Custom.h"
#include "ImageCompare.h"
#include "Korvane.Filter.h"
#include "PassReference.h"
#include "RenderingTestSupport.h"
#include "TestHelpers.h"

namespace korvane {

// Pass 1 writes the values it received; pass 2 halves what pass 1 wrote and
// adds "Amount" / 4, so the result shows that it read pass 1's output.
class TProbeFilter : public TFilter {
    KORVANE_CLASS(TProbeFilter, TFilter)
    static TFilterRec FilterAttr()
    {
        return {"Probe",
                "Writes its values.",
                {TFilterValueRec::Float("Amount", "A number.", 0.5f, 0, 1),
                 TFilterValueRec::Point("Spot", "A point.", TPointF(8, 4), TPointF(0, 0), TPointF(64, 64)),
                 TFilterValueRec::Color("Tint", "A colour.", 0x80FF4000)}};
    }
    // The base constructor takes the record from FilterAttr, so every value starts at its default
    // and carries its range from the moment the filter exists.
    TProbeFilter() : TFilter(FilterAttr())
    {
        using K = TContextShaderVariableKind;
        // Both programs share this list, and each names a uniform the programs declare with a
        // leading underscore (_Input, _Amount, _Spot, _Tint); pass 2 declares only _Input and
        // _Amount of them.
        const std::vector<TContextShaderVariable> vars = {
            TContextShaderVariable::Create("Input", K::Texture, 0, 0),
            TContextShaderVariable::Create("Amount", K::Float, 0, 1),
            TContextShaderVariable::Create("Spot", K::Float2, 0, 1),
            TContextShaderVariable::Create("Tint", K::Vector, 0, 1)};
        // In pass 1 the left half (TEX0.x < 0.5) gets Spot and Amount, the right half the tint.
        // Spot arrives scaled by the input size, so (16, 24) on a 64 x 32 input reads (0.25,
        // 0.75). In pass 2, _Input samples pass 1's result rather than the original image.
        FShaders = {RegisterPixelShader("test-probe1.fps", R"(
uniform sampler2D _Input;
uniform float _Amount;
uniform vec2 _Spot;
uniform vec4 _Tint;
in vec4 TEX0;
void main()
{
    gl_FragColor = TEX0.x < 0.5 ? vec4(_Spot, _Amount, 1.0) : _Tint;
}
)",
                                            vars),
                    RegisterPixelShader("test-probe2.fps", R"(
uniform sampler2D _Input;
uniform float _Amount;
in vec4 TEX0;
void main()
{
    gl_FragColor = texture(_Input, TEX0.xy) * 0.5 + vec4(_Amount * 0.25);
}
)",
                                            vars)};
        // With two passes, both registered programs run in order; a count of one would leave the
        // halving and the added quarter of Amount out of the result.
        FPassCount = 2;
    }
    // The output size the test asks for, while Forced.
    bool Forced = false;
    // Unused unless Forced is set, so the zero defaults never reach CalcSize.
    int ForcedWidth = 0, ForcedHeight = 0;

protected:
    // When not Forced, W and H pass through as they arrive; the pass test shows that leaves the
    // input's 64 x 32.
    void CalcSize(int& W, int& H) override
    {
        if (!Forced) return;
        W = ForcedWidth;
        H = ForcedHeight;
    }
};

// The function-local static builds the class info once, and every call returns the same pointer,
// which the registry test compares by address.
TClass TProbeFilter::StaticClass()
{
    static const TFilterClassInfo<TProbeFilter> info("FilterTest");
    return &info;
}

namespace {

using Pixel = std::array<uint8_t, 4>;
using test::Owned;

// Initialize must run before the upload, because the GL handle used by glTextureSubImage2D exists
// only afterwards. The size_t cast makes the pixel count multiply in size_t rather than int.
Owned<TKorvaneTexture> Solid(int AWidth, int AHeight, Pixel AColor)
{
    Owned<TKorvaneTexture> texture(TKorvaneTexture::Create());
    texture->Components = TPixelFormatEx::RGBA8;
    texture->SetFormat(TPixelFormatEx::RGBA);
    texture->DataType = TKorvaneTextureDataType::dtUnsignedByte;
    texture->SetSize(AWidth, AHeight);
    texture->Initialize();
    const std::vector<Pixel> pixels(size_t(AWidth) * AHeight, AColor);
    glTextureSubImage2D(GLuint(texture->Handle()), 0, 0, 0, AWidth, AHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return texture;
}

class FilterFramework : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A test that breaks the shared context would otherwise leave every following test without
        // one.
        if (!TKorvaneContext::IsContextAvailable()) TCustomContextWindows::ResetSharedContextForTesting();
    }
    // Whatever a test registered, the framework's own eight come back.
    void TearDown() override { TFilterManagerHack::ReregisterFilters(); }
};

TEST_F(FilterFramework, ValuesStartAtTheirDefaultsAndStayInTheirRange)
{
    auto filter = MakeOwned<TProbeFilter>();
    EXPECT_EQ(filter->Name(), "Probe");
    EXPECT_FLOAT_EQ(filter->ValuesAsFloat("Amount"), 0.5f);
    EXPECT_EQ(filter->ValuesAsPoint("spot"), TPointF(8, 4)) << "names ignore letter case";
    EXPECT_EQ(filter->ValuesAsColor("Tint"), 0x80FF4000u);

    // Each pair is (asked, kept): -1 clamps up to the minimum 0, 7 clamps down to the maximum 1,
    // and 0.25 lies inside and is kept as given.
    const std::pair<float, float> numbers[] = {{-1, 0}, {0.25f, 0.25f}, {7, 1}};
    for (auto [asked, kept] : numbers) {
        filter->SetValuesAsFloat("Amount", asked);
        EXPECT_FLOAT_EQ(filter->ValuesAsFloat("Amount"), kept) << asked;
    }
    // A point clamps per component against its range (0, 0) to (64, 64), so (-5, 100) becomes (0,
    // 64).
    filter->SetValuesAsPoint("Spot", TPointF(-5, 100));
    EXPECT_EQ(filter->ValuesAsPoint("Spot"), TPointF(0, 64));
}

TEST_F(FilterFramework, AValueOfAnotherNameOrTypeOrNotFiniteIsRefused)
{
    auto filter = MakeOwned<TProbeFilter>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case pairs a call with the exact text its EFilterException must carry. The texture case
    // passes nullptr yet is refused for its type, so the type check comes before anything looks at
    // the texture.
    struct Case {
        const char* What;
        std::function<void()> Call;
        const char* Message;
    } cases[] = {
        {"unknown name", [&] { filter->SetValuesAsFloat("Amout", 1); }, "Filter \"Probe\" has no value \"Amout\""},
        {"unknown read", [&] { (void)filter->ValuesAsColor("Colour"); }, "Filter \"Probe\" has no value \"Colour\""},
        {"point as number", [&] { (void)filter->ValuesAsFloat("Spot"); },
         "Filter \"Probe\": the value \"Spot\" is a point, not a number"},
        {"number as texture", [&] { filter->SetValuesAsTexture("Amount", nullptr); },
         "Filter \"Probe\": the value \"Amount\" is a number, not a bitmap"},
        {"NaN", [&] { filter->SetValuesAsFloat("Amount", nan); }, "Filter \"Probe\": \"Amount\" must be a finite number"},
        {"infinite point", [&] { filter->SetValuesAsPoint("Spot", TPointF(inf, 0)); },
         "Filter \"Probe\": \"Spot\" must be a finite point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(test::MessageOf<EFilterException>(c.Call), c.Message);
    }
    // Only the NaN case and the unknown-name case targeted Amount, and neither may leave a trace.
    EXPECT_FLOAT_EQ(filter->ValuesAsFloat("Amount"), 0.5f) << "a refused value changes nothing";
}

TEST_F(FilterFramework, TheRegistryFindsClassesByNameAndCategoryAndANameIsRegisteredOnce)
{
    // Clearing the registry first makes the null lookups prove that the registrations below, and
    // nothing left from earlier, produce the results.
    TFilterManager::UnInitialize();
    EXPECT_EQ(TFilterManager::FilterClassByName("Probe"), nullptr);
    EXPECT_EQ(TFilterManager::FilterByName("Probe"), nullptr);
    const auto& probeClass = static_cast<const TFilterClass&>(*TProbeFilter::StaticClass());
    TFilterManager::RegisterFilter("Test", probeClass);
    TFilterManager::RegisterFilter("Other", static_cast<const TFilterClass&>(*TKorvaneCropFilter::StaticClass()));
    // The same name again: the later registration replaces the earlier one.
    TFilterManager::RegisterFilter("Test", probeClass);
    // Categories come back in first-registration order, and registering Probe twice under "Test"
    // adds neither a second category nor a second class entry.
    EXPECT_EQ(TFilterManager::FilterCategories(), (std::vector<std::string>{"Test", "Other"}));
    EXPECT_EQ(TFilterManager::FilterClassesByCategory("Test"), (std::vector<const TFilterClass*>{&probeClass}));
    EXPECT_EQ(TFilterManager::FilterClassByName("PROBE"), &probeClass);
    // FilterByName builds a new instance that the caller owns, hence the Owned wrapper; the lookup
    // ignores letter case like FilterClassByName.
    Owned<TFilter> made(TFilterManager::FilterByName("probe"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ClassType(), TProbeFilter::StaticClass());
    EXPECT_EQ(made->Name(), "Probe");
}

TEST_F(FilterFramework, ValuesReachTheProgramAndTheSecondPassReadsTheFirst)
{
    auto input = Solid(64, 32, {0, 0, 0, 255});
    auto filter = MakeOwned<TProbeFilter>();
    filter->SetInput(input.get());
    filter->SetValuesAsFloat("Amount", 0.4f);
    filter->SetValuesAsPoint("Spot", TPointF(16, 24));
    filter->SetValuesAsColor("Tint", 0xFF804020);
    TTexture* output = filter->Output();
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->Width(), 64);
    ASSERT_EQ(output->Height(), 32);
    const auto pixels = test::TexturePixels(output);
    // Left half: pass 1 wrote (16 / 64, 24 / 32, 0.4, 1); right half the tint
    // as (r, g, b, a) = (0x80, 0x40, 0x20, 0xFF) / 255. Pass 2 halves and adds 0.1.
    // Pass 1 wrote into an 8-bit texture: pass 2 reads its values rounded to a step.
    auto expect = [](double v) { return uint8_t(std::lround((std::lround(v * 255) / 255.0 * 0.5 + 0.1) * 255)); };
    const Pixel left = {expect(0.25), expect(0.75), expect(0.4), expect(1.0)};
    const Pixel right = {expect(128 / 255.0), expect(64 / 255.0), expect(32 / 255.0), expect(1.0)};
    test::RgbaImage halves = test::RgbaImage::Filled(64, 32, right);
    // The left 32 of 64 columns are those whose TEX0.x falls below 0.5 in pass 1.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) std::copy(left.begin(), left.end(), halves.Pixel(x, y));
    // The left half's blue (0.3 x 255 = 76.5) lies half-way between two steps.
    EXPECT_TRUE(test::ImagesMatch(test::ImageOfTexels(64, 32, pixels), halves, {1, 0.15}));
}

TEST_F(FilterFramework, TheOutputTakesTheComputedSizeAndAnImpossibleSizeIsAClearError)
{
    auto input = Solid(16, 16, {10, 20, 30, 255});
    auto filter = MakeOwned<TProbeFilter>();
    filter->SetInput(input.get());
    // Forced stays on for the loop below, so each impossible pair reaches CalcSize as the output
    // size.
    filter->Forced = true;
    filter->ForcedWidth = 40;
    filter->ForcedHeight = 8;
    EXPECT_EQ(filter->OutputSize(), TSize(40, 8));
    TTexture* output = filter->Output();
    EXPECT_EQ(output->Width(), 40);
    EXPECT_EQ(output->Height(), 8);

    // A zero width, a negative height, and a width of 1 << 20 = 1048576 pixels must each fail with
    // a message naming the requested size.
    const std::pair<int, int> impossible[] = {{0, 8}, {8, -3}, {1 << 20, 8}};
    for (auto [w, h] : impossible) {
        filter->ForcedWidth = w;
        filter->ForcedHeight = h;
        const std::string message = test::MessageOf<EFilterException>([&] { filter->Output(); });
        EXPECT_NE(message.find(Format("a result of %d x %d pixels cannot be made", w, h)), std::string::npos)
            << message;
    }
}

TEST_F(FilterFramework, WithoutAnInputTheFilterSaysSoBeforeTouchingTheGPU)
{
    auto filter = MakeOwned<TProbeFilter>();
    EXPECT_EQ(test::MessageOf<EFilterException>([&] { filter->Output(); }), "Filter \"Probe\" has no input image");
    // A texture that is created but never sized or initialised is accepted as the Input value, as
    // Input() confirms, yet Output still reports that there is no input image.
    Owned<TKorvaneTexture> empty(TKorvaneTexture::Create());
    filter->SetValuesAsTexture("Input", empty.get());
    EXPECT_EQ(filter->Input(), empty.get());
    EXPECT_EQ(test::MessageOf<EFilterException>([&] { filter->Output(); }), "Filter \"Probe\" has no input image");
}

TEST_F(FilterFramework, TheContextTakesTheSizeItIsGivenAndRefusesNone)
{
    // Resizing changes the filter context in place: the second call returns the same object with
    // the new size, and a zero width throws while leaving the previous 30 x 70 untouched.
    TFilterManager::ResizeContext(48, 20);
    TContext3D* context = TFilterManager::FilterContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->Width(), 48);
    EXPECT_EQ(context->Height(), 20);
    TFilterManager::ResizeContext(30, 70);
    EXPECT_EQ(TFilterManager::FilterContext(), context) << "resizing keeps the context";
    EXPECT_EQ(context->Width(), 30);
    EXPECT_EQ(context->Height(), 70);
    EXPECT_THROW(TFilterManager::ResizeContext(0, 10), EFilterException);
    EXPECT_EQ(context->Width(), 30);
}

} // namespace
} // namespace korvane
