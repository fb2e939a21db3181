// The eight image filters: the affine matrix helpers, their registration,
// their output sizes, and what each draws from known images (gradients,
// checkerboards, marked texels), read back from the GPU.
//
// Pictures are written top row first at (x, y) with y down; textures keep
// their first row at the bottom, so a picture's row y is texture row H-1-y.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "ImageCompare.h"
#include "Korvane.Controller.Passes.CustomBlur.h"
#include "Korvane.Filter.Custom.h"
#include "PassReference.h"
#include "RenderingTestSupport.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using Pixel = std::array<uint8_t, 4>;
using test::Owned;
using test::TexelImage;

// --- pictures -----------------------------------------------------------------

struct Picture {
    // Width and Height are in pixels and Pixels holds Width x Height entries, so At(x, y) is
    // meaningful only for 0 <= x < Width and 0 <= y < Height.
    int Width = 0, Height = 0;
    std::vector<Pixel> Pixels; // top row first

    // Every pixel starts as AFill, which is transparent black unless another colour is given. A 0
    // x 0 picture has no pixels at all, and Run returns one when a filter gives no output.
    Picture(int AWidth, int AHeight, Pixel AFill = {0, 0, 0, 0})
        : Width(AWidth), Height(AHeight), Pixels(size_t(AWidth) * AHeight, AFill)
    {
    }
    // Calls AAt once for each pixel, row by row from the top, so AAt receives picture coordinates
    // with y pointing down.
    static Picture Of(int AWidth, int AHeight, const std::function<Pixel(int, int)>& AAt)
    {
        Picture p(AWidth, AHeight);
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x) p.At(x, y) = AAt(x, y);
        return p;
    }
    // The texture's rows (bottom first) as a picture.
    static Picture FromTexture(const TTexture* ATexture)
    {
        // test::TexturePixels gives the rows bottom first, so picture row y reads texture row
        // Height-1-y. In a 4-row texture, for example, picture row 0 comes from texture row 3.
        const auto rows = test::TexturePixels(ATexture);
        Picture p(ATexture->Width(), ATexture->Height());
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x) p.At(x, y) = rows[size_t(p.Height - 1 - y) * p.Width + x];
        return p;
    }
    // The texels of the picture (rows bottom first), for a CPU reference.
    static Picture FromTexels(const TexelImage& ATexels)
    {
        // The image is copied pixel for pixel without any flip, each texel read as its four bytes
        // in order.
        const test::RgbaImage image = ATexels.ToImage();
        return Of(image.Width, image.Height, [&](int x, int y) {
            const uint8_t* p = image.Pixel(x, y);
            return Pixel{p[0], p[1], p[2], p[3]};
        });
    }
    // Writes the picture's rows bottom first, exactly as Upload does before sending them to the
    // GPU, so a CPU reference starts from the same texel layout the filters read.
    TexelImage Texels() const
    {
        std::vector<Pixel> rows(Pixels.size());
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) rows[size_t(Height - 1 - y) * Width + x] = At(x, y);
        return TexelImage::FromBytes(Width, Height, rows);
    }
    // Packs the pixels top row first into one run of RGBA bytes, four a pixel, which is the form
    // test::ImagesMatch compares.
    test::RgbaImage Image() const
    {
        std::vector<uint8_t> bytes;
        bytes.reserve(Pixels.size() * 4);
        for (const Pixel& p : Pixels) bytes.insert(bytes.end(), p.begin(), p.end());
        return test::RgbaImage(Width, Height, std::move(bytes));
    }
    // The storage is row-major with y down, so pixel (x, y) is entry y x Width + x. In a 32-wide
    // picture, pixel (3, 2) is entry 67.
    Pixel& At(int x, int y) { return Pixels[size_t(y) * Width + x]; }
    const Pixel& At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }

    // Creates a new RGBA8 texture of unsigned bytes at the picture's size, with AWrap on both
    // axes. It fills level 0 from the picture flipped to bottom-first rows, and the caller owns
    // the texture through Owned.
    Owned<TKorvaneTexture> Upload(TKorvaneTextureWrap AWrap = TKorvaneTextureWrap::ClampToEdge) const
    {
        Owned<TKorvaneTexture> texture(TKorvaneTexture::Create());
        texture->Components = TPixelFormatEx::RGBA8;
        texture->SetFormat(TPixelFormatEx::RGBA);
        texture->DataType = TKorvaneTextureDataType::dtUnsignedByte;
        texture->WrapS = AWrap;
        texture->WrapT = AWrap;
        texture->SetSize(Width, Height);
        // The components, format, data type, wrap and size are all set before Initialize, and the
        // pixels are sent only after it.
        texture->Initialize();
        std::vector<Pixel> rows(Pixels.size());
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) rows[size_t(Height - 1 - y) * Width + x] = At(x, y);
        // The rows go up bottom first because the GL takes the first row of the data as the
        // texture's row 0.
        glTextureSubImage2D(GLuint(texture->Handle()), 0, 0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE,
                            rows.data());
        return texture;
    }
};

// Every pixel's own position in red and green (8 steps a pixel), opaque.
Picture Gradient(int AWidth, int AHeight)
{
    // uint8_t(x * 8) wraps at 256, so the red ramp repeats every 32 pixels: x = 33 gives 8 again.
    // Blue is a constant 90 and alpha is always opaque.
    return Picture::Of(AWidth, AHeight, [](int x, int y) { return Pixel{uint8_t(x * 8), uint8_t(y * 8), 90, 255}; });
}

Picture Checkerboard(int AWidth, int AHeight, int ASquare)
{
    return Picture::Of(AWidth, AHeight, [&](int x, int y) {
        // Squares of ASquare pixels alternate, white where the sum of the square indices is odd.
        // With ASquare 4, pixel (5, 1) lies in square (1, 0) and is white, while (0, 0) is black.
        return (x / ASquare + y / ASquare) % 2 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 255};
    });
}

// The whole picture within ATolerance steps of AExpected in every channel,
// and on average within AMean.
::testing::AssertionResult SamePicture(const Picture& AActual, const Picture& AExpected, int ATolerance,
                                       double AMean = 0.1)
{
    // Both pictures go through Image(), so the comparison sees each of them top row first.
    return test::ImagesMatch(AActual.Image(), AExpected.Image(), {ATolerance, AMean});
}

// A filter's two passes of one-dimensional kernels, worked out on the CPU:
// the first along x into an 8-bit texture, the second along y.
using TKernel = std::function<TexelImage(const TexelImage&, bool)>;
Picture TwoPassReference(const Picture& AInput, const TKernel& AKernel)
{
    // Quantized() between the two calls rounds the horizontal result the way the 8-bit texture
    // does, so the vertical pass works on the same values the GPU reads.
    return Picture::FromTexels(AKernel(AKernel(AInput.Texels(), false).Quantized(), true));
}

// The brightness-weighted centre of one channel, in pixel centres.
TPointF Centroid(const Picture& APicture, int AChannel = 0)
{
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < APicture.Height; ++y)
        for (int x = 0; x < APicture.Width; ++x) {
            const double v = APicture.At(x, y)[AChannel];
            sum += v;
            // Each pixel counts at its centre, so a single lit pixel at (20, 9) gives a centroid
            // of (20.5, 9.5).
            sx += v * (x + 0.5);
            sy += v * (y + 0.5);
        }
    // A channel that is zero everywhere has no centre. (-1, -1) lies outside every picture, so any
    // comparison with a real position then fails.
    return sum > 0 ? TPointF(float(sx / sum), float(sy / sum)) : TPointF(-1, -1);
}

// The blur filter's kernel: the fast blur's, AAmount texels a tap.
TKernel FastBlur(double AAmount)
{
    // AAmount is captured by value, so the returned kernel stays usable after this call returns.
    // Its bool argument says whether the pass runs along y.
    return [=](const TexelImage& AImage, bool AVertical) { return test::FastBlurReference(AImage, AVertical, AAmount); };
}

// The glows' kernel at the default amount (0.7): fifteen taps 1.5 x 0.7
// texels apart, weighted by a falling curve that sums to 1.
TexelImage GlowKernel(const TexelImage& AImage, bool AVertical)
{
    // The weights are symmetric about the eighth one, so the kernel spreads a texel equally to
    // both sides without moving it.
    static constexpr double Weights[15] = {0.0345378630, 0.0481169038, 0.0599573553, 0.0717819855, 0.0825689360,
                                           0.0912527889, 0.0968955457, 0.0988529697, 0.0968955457, 0.0912527889,
                                           0.0825689360, 0.0717819855, 0.0599573553, 0.0481169038, 0.0345378630};
    // With a first offset of -7, the fifteen taps run from seven steps before the texel to seven
    // after it, 1.05 texels a step.
    return test::TapFilterReference(AImage, AVertical, 1.5 * 0.7, Weights, -7);
}

template <class T>
Owned<T> Make()
{
    // Wraps a default-constructed filter, so each test has its own filter, released when the test
    // ends.
    return Owned<T>(new T());
}

// Fixture for the filter tests. Before each test it makes sure a context exists and restores the
// filters' registration. Every input uploaded through Run stays alive until the fixture is
// destroyed.
class CustomFilters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared context is re-created only when none is available, so that the GL calls below
        // have a context to work in.
        if (!TKorvaneContext::IsContextAvailable()) TCustomContextWindows::ResetSharedContextForTesting();
        // Registration is redone before every test because the registration test adds a filter of
        // its own. Each test therefore looks filters up by name in the framework's set alone.
        TFilterManagerHack::ReregisterFilters();
    }
    // Runs AFilter on APicture and reads the result back. The input stays for
    // the test: the filter keeps a reference to it.
    Picture Run(TFilter* AFilter, const Picture& APicture,
                TKorvaneTextureWrap AWrap = TKorvaneTextureWrap::ClampToEdge)
    {
        // Each call appends to Inputs, so a test that runs several pictures keeps them all. The
        // Owned entries release them with the fixture.
        Inputs.push_back(APicture.Upload(AWrap));
        AFilter->SetInput(Inputs.back().get());
        TTexture* output = AFilter->Output();
        // A null output is recorded as a failure and an empty 0 x 0 picture is returned, so the
        // caller's comparisons fail instead of reading through null.
        EXPECT_NE(output, nullptr);
        return output ? Picture::FromTexture(output) : Picture(0, 0);
    }
    std::vector<Owned<TKorvaneTexture>> Inputs;
};

// --- matrix helpers -----------------------------------------------------------

TAffineMatrix Translation(double AX, double AY)
{
    // The translation goes into m31 and m32, the third row, which matches the row-vector
    // convention [x y 1] x M checked in the storage test.
    TAffineMatrix m = TAffineMatrix::Identity();
    m.m31 = float(AX);
    m.m32 = float(AY);
    return m;
}

TAffineMatrix Scaling(double AX, double AY)
{
    // Scales x by AX and y by AY about the origin. The round-trip cases combine it with
    // Translation through AffineMultiply.
    TAffineMatrix m = TAffineMatrix::Identity();
    m.m11 = float(AX);
    m.m22 = float(AY);
    return m;
}

::testing::AssertionResult NearMatrix(const TAffineMatrix& A, const TAffineMatrix& B, double ATolerance)
{
    // Walks the nine elements in stored order from m11, relying on the matrix's floats lying next
    // to one another. A failure names the stored index, and the storage test pins down what
    // indices 2, 5, 6 and 7 hold.
    const float* a = &A.m11;
    const float* b = &B.m11;
    for (int i = 0; i < 9; ++i)
        if (std::abs(double(a[i]) - b[i]) > ATolerance)
            return ::testing::AssertionFailure() << "stored element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

TEST(AffineMatrix, ElementsAreStoredWithTheTranslationThirdAndTheProjectiveTermsSeventhAndEighth)
{
    // Starting from the identity means only the four elements set below differ from 0 or 1, so
    // each stored index found must be one of them.
    TAffineMatrix m = TAffineMatrix::Identity();
    m.m31 = 5;
    m.m32 = 6;
    m.m13 = 7;
    m.m23 = 8;
    const float* stored = &m.m11;
    EXPECT_EQ(stored[2], 5);
    EXPECT_EQ(stored[5], 6);
    EXPECT_EQ(stored[6], 7);
    EXPECT_EQ(stored[7], 8);
    // [x y 1] x L with the translation in the third row.
    EXPECT_EQ(AffineTransformPoint(TPointF(1, 2), Translation(5, 6)), TPointF(6, 8));
}

// Determinants below a threshold count as singular, and the inverse then falls back to the
// identity. A diagonal of 1e-14 gives a determinant of 1e-42 and falls back, while 1e-13 gives
// 1e-39 and is inverted, so the threshold lies between the two.
TEST(AffineMatrix, ANearlySingularMatrixInvertsToTheIdentity)
{
    const struct {
        const char* What;
        TAffineMatrix M;
        bool Identity;
    } cases[] = {
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"determinant 1E-42", {1e-14f, 0, 0, 0, 1e-14f, 0, 0, 0, 1e-14f}, true},
        {"rank two", {1, 2, 0, 2, 4, 0, 0, 0, 1}, true},
        {"determinant 1E-39", {1e-13f, 0, 0, 0, 1e-13f, 0, 0, 0, 1e-13f}, false},
    };
    // In the rank-two case the second row is twice the first, so its determinant is exactly 0,
    // like the all-zero matrix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TAffineMatrix m = c.M;
        AffineInvert(m);
        if (c.Identity) {
            EXPECT_EQ(m, TAffineMatrix::Identity());
        } else {
            EXPECT_NE(m, TAffineMatrix::Identity());
            // The diagonal inverts entry by entry, 1 / 1e-13 = 1e13, and 1e7 of slack allows for
            // float rounding at a value that large.
            EXPECT_NEAR(m.m11, 1e13, 1e7);
        }
    }
}

// The brace lists follow storage order, so by the storage test the third and sixth values are m31
// and m32 and the seventh and eighth are m13 and m23. Read that way, this list gives the rows in
// the comment below.
TEST(AffineMatrix, DeterminantAndAdjointOfAKnownMatrix)
{
    // Rows (2 0 1), (1 3 2), (1 1 1).
    TAffineMatrix m{2, 0, 1, 1, 3, 1, 1, 2, 1};
    // The determinant works out to 2 x 1 - 0 + 1 x (-2) = 0. The matrix is therefore singular, and
    // its adjugate is checked on a matrix that has no inverse.
    EXPECT_DOUBLE_EQ(AffineDeterminant(m), 2 * (3 - 2) - 0 + 1 * (1 - 3));
    // The adjugate's rows (1 1 -3), (1 1 -3), (-2 -2 6).
    AffineAdjoint(m);
    // AffineAdjoint changes m in place. The expected list is again in storage order, and it yields
    // the adjugate rows given in the comment above.
    EXPECT_EQ(m, (TAffineMatrix{1, 1, -2, 1, 1, -2, -3, -3, 6}));
    // AffineScale multiplies every element by 0.5, the projective terms and the last element
    // included.
    AffineScale(m, 0.5f);
    EXPECT_EQ(m, (TAffineMatrix{0.5f, 0.5f, -1, 0.5f, 0.5f, -1, -1.5f, -1.5f, 3}));
}

TEST(AffineMatrix, ARotationOf180DegreesEqualsOneOfMinus180)
{
    // 0.01745329 is the degrees-to-radians factor, so half is about pi. Turns of +pi and -pi
    // differ only in the sign of a sine near zero, which the 1e-6 tolerance absorbs.
    const float half = 180 * 0.01745329f;
    EXPECT_TRUE(NearMatrix(AffineRotation(half), AffineRotation(-half), 1e-6));
    const TPointF p = AffineTransformPoint(TPointF(3, 1), AffineRotation(half));
    EXPECT_NEAR(p.X, -3, 1e-5);
    EXPECT_NEAR(p.Y, -1, 1e-5);
    // A quarter turn takes the x axis to the y axis.
    const TPointF q = AffineTransformPoint(TPointF(1, 0), AffineRotation(float(std::numbers::pi / 2)));
    EXPECT_NEAR(q.X, 0, 1e-6);
    EXPECT_NEAR(q.Y, 1, 1e-6);
}

// Six matrices, among them a shear and one with projective terms, are each checked in three ways.
// Each is inverted and multiplied in both orders, inverted twice to get it back, and composed with
// all six.
TEST(AffineMatrix, CompositionAndInversionRoundTrip)
{
    TAffineMatrix shear = TAffineMatrix::Identity();
    shear.m21 = 0.5f;
    TAffineMatrix projective = TAffineMatrix::Identity();
    projective.m13 = 0.25f;
    projective.m23 = -0.125f;
    projective.m31 = 2;
    const TAffineMatrix matrices[] = {
        TAffineMatrix::Identity(),
        AffineRotation(0.7f),
        AffineMultiply(Scaling(3, 0.5), Translation(-4, 9)),
        shear,
        projective,
        AffineMultiply(AffineMultiply(Translation(0.3, -0.2), AffineRotation(-2.1f)), Scaling(1.5, 2.5)),
    };
    const TPointF points[] = {{0, 0}, {1, 0}, {0.25f, 0.75f}, {-3, 5}};
    for (size_t i = 0; i < std::size(matrices); ++i) {
        SCOPED_TRACE(i);
        const TAffineMatrix& m = matrices[i];
        TAffineMatrix inverse = m;
        AffineInvert(inverse);
        // Both products, m x inverse and inverse x m, must come within 1e-5 of the identity.
        EXPECT_TRUE(NearMatrix(AffineMultiply(m, inverse), TAffineMatrix::Identity(), 1e-5));
        EXPECT_TRUE(NearMatrix(AffineMultiply(inverse, m), TAffineMatrix::Identity(), 1e-5));
        // Inverting the inverse must return m, which also runs AffineInvert on a matrix that came
        // out of it.
        TAffineMatrix twice = inverse;
        AffineInvert(twice);
        EXPECT_TRUE(NearMatrix(twice, m, 1e-5));
        for (size_t j = 0; j < std::size(matrices); ++j) {
            // A x B applies A first.
            const TAffineMatrix product = AffineMultiply(m, matrices[j]);
            // The point transform adds 1, not the third column's last
            // element, to w: composing by points holds for affine steps.
            const bool affine = m.m13 == 0 && m.m23 == 0 && matrices[j].m13 == 0 && matrices[j].m23 == 0;
            for (TPointF p : points) {
                // For a pair with projective terms every point is skipped, so such pairs are
                // covered only by the inversion checks above.
                if (!affine) continue;
                const TPointF once = AffineTransformPoint(p, product);
                const TPointF stepwise = AffineTransformPoint(AffineTransformPoint(p, m), matrices[j]);
                EXPECT_NEAR(once.X, stepwise.X, 1e-4) << j;
                EXPECT_NEAR(once.Y, stepwise.Y, 1e-4) << j;
            }
        }
    }
}

// The cases give w = 1, 0, 2, 2 and -2. At (1, 2), w = 1 + 1 - 2 = 0, and the point passes through
// unchanged instead of being divided by zero. At (0, 3), w = -2 and the result is (-0, -1.5),
// where -0 and 0 compare equal under EXPECT_FLOAT_EQ.
TEST(AffineMatrix, TheProjectiveDivisionIsSkippedOnlyForAWOfExactlyZeroOrOne)
{
    TAffineMatrix m = TAffineMatrix::Identity();
    m.m13 = 1;  // w = x + 1
    m.m23 = -1; // ... - y
    const struct {
        TPointF In, Out;
    } cases[] = {
        {{0, 0}, {0, 0}},        // w = 1
        {{1, 2}, {1, 2}},        // w = 0
        {{1, 0}, {0.5f, 0}},     // w = 2
        {{2, 1}, {1, 0.5f}},     // w = 2
        {{0, 3}, {-0, -1.5f}},   // w = -2
    };
    for (const auto& c : cases) {
        const TPointF p = AffineTransformPoint(c.In, m);
        EXPECT_FLOAT_EQ(p.X, c.Out.X) << c.In.X << ", " << c.In.Y;
        EXPECT_FLOAT_EQ(p.Y, c.Out.Y) << c.In.X << ", " << c.In.Y;
    }
}

// --- registration --------------------------------------------------------------

TEST_F(CustomFilters, TheEightFiltersAreRegisteredByCategoryAndReplaceFiltersOfTheirNames)
{
    // A filter of the same name registered before the framework's own goes.
    TFilterManager::RegisterFilter("Blur", static_cast<const TFilterClass&>(*TKorvaneCropFilter::StaticClass()));
    // After TKorvaneCropFilter's class has been registered under the name Blur, re-registering
    // must leave only the framework's eight filters. None of them is named Blur in the lists
    // below.
    TFilterManagerHack::ReregisterFilters();
    const struct {
        const char* Category;
        std::vector<std::string> Names;
    } expected[] = {{"Geometry", {"AffineTransform", "PerspectiveTransform", "Crop"}},
                    {"Blur", {"GaussianBlur"}},
                    {"Style", {"GlowFilter", "InnerGlowFilter", "ReflectionFilter"}},
                    {"Transition", {"SwipeTransition"}}};
    // The categories are compared in the order the manager returns them, which is not alphabetical
    // since Geometry comes before Blur. The names within each category are also compared in order.
    EXPECT_EQ(TFilterManager::FilterCategories(), (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
    for (const auto& e : expected) {
        std::vector<std::string> names;
        for (const TFilterClass* c : TFilterManager::FilterClassesByCategory(e.Category))
            names.push_back(c->FilterAttr().Name);
        EXPECT_EQ(names, e.Names) << e.Category;
    }
    EXPECT_EQ(TFilterManager::FilterClassByName("GaussianBlur"), TKorvaneGaussianBlurFilter::StaticClass());
    // FilterByName gives a new filter, owned here through Owned, and its ClassName shows which
    // class stands behind the registered name.
    Owned<TFilter> blur(TFilterManager::FilterByName("GaussianBlur"));
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->ClassName(), "TKorvaneGaussianBlurFilter");
}

TEST_F(CustomFilters, EachFilterDescribesItsValuesWithTheirDefaultsAndRanges)
{
    // The table holds the expected default, minimum and maximum for each value. For a colour, both
    // Min and Max are expected to be 0.
    const struct {
        const char* Filter;
        const char* Value;
        TFilterValueType Type;
        TFilterValue Default, Min, Max;
    } cases[] = {
        {"AffineTransform", "Center", TFilterValueType::Point, TPointF(150, 150), TPointF(0, 0),
         TPointF(65535, 65535)},
        {"AffineTransform", "Rotation", TFilterValueType::Float, 0.0f, -180.0f, 180.0f},
        {"AffineTransform", "Scale", TFilterValueType::Float, 1.0f, 0.05f, 4.0f},
        {"PerspectiveTransform", "BottomRight", TFilterValueType::Point, TPointF(350, 300), TPointF(0, 0),
         TPointF(65535, 65535)},
        {"Crop", "RightBottom", TFilterValueType::Point, TPointF(150, 150), TPointF(0, 0), TPointF(65535, 65535)},
        {"GaussianBlur", "BlurAmount", TFilterValueType::Float, 1.0f, 0.01f, 10.0f},
        {"GlowFilter", "BlurAmount", TFilterValueType::Float, 0.7f, 0.01f, 10.0f},
        {"InnerGlowFilter", "Color", TFilterValueType::Color, TAlphaColor(0xFFFFD700), TAlphaColor(0),
         TAlphaColor(0)},
        {"ReflectionFilter", "Length", TFilterValueType::Float, 0.5f, 0.0f, 1.0f},
        {"SwipeTransition", "Deep", TFilterValueType::Float, 50.0f, 0.0f, 100.0f},
        {"SwipeTransition", "MousePoint", TFilterValueType::Point, TPointF(5, 5), TPointF(0, 0),
         TPointF(65535, 65535)},
    };
    // Each case reads the value description from the class's FilterAttr, so no filter instance is
    // needed. ASSERT_NE ends the whole test at the first missing class or value.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Filter) + "." + c.Value);
        const TFilterClass* filterClass = TFilterManager::FilterClassByName(c.Filter);
        ASSERT_NE(filterClass, nullptr);
        const TFilterRec rec = filterClass->FilterAttr();
        const auto it = std::find_if(rec.Values.begin(), rec.Values.end(),
                                     [&](const TFilterValueRec& v) { return v.Name == c.Value; });
        ASSERT_NE(it, rec.Values.end());
        EXPECT_EQ(it->ValueType, c.Type);
        // TFilterValue is compared with == inside EXPECT_TRUE, so a failure prints no values, only
        // the case named by SCOPED_TRACE.
        EXPECT_TRUE(it->Value == c.Default);
        EXPECT_TRUE(it->Min == c.Min);
        EXPECT_TRUE(it->Max == c.Max);
    }
    auto affine = Make<TKorvaneAffineFilter>();
    // 0.05 and 4 are the two ends of Scale's range in the table above. Setting either one must
    // leave it unchanged.
    for (float scale : {0.05f, 4.0f}) {
        affine->SetValuesAsFloat("Scale", scale);
        EXPECT_FLOAT_EQ(affine->ValuesAsFloat("Scale"), scale) << "the range's ends are accepted";
    }
}

// --- every filter ---------------------------------------------------------------

TEST_F(CustomFilters, EveryProgramCompilesAndLinksAndNoInputIsAClearError)
{
    // One checkerboard input and two solid pages serve every filter, because the swipe needs
    // Target and Back as well as its input.
    auto input = Checkerboard(32, 32, 4).Upload();
    auto target = Picture(32, 32, {0, 255, 0, 255}).Upload();
    auto back = Picture(32, 32, {0, 0, 255, 255}).Upload();
    // Each entry is created through its class, so this loop covers every filter in
    // CustomFilterClasses.
    for (const TCustomFilterEntry& entry : CustomFilterClasses()) {
        Owned<TFilter> filter(entry.Class->Create());
        SCOPED_TRACE(filter->Name());
        // Output must throw EFilterException before SetInput, with a message naming the filter,
        // for example Filter "Crop" has no input image.
        EXPECT_EQ(test::MessageOf<EFilterException>([&] { filter->Output(); }),
                  "Filter \"" + filter->Name() + "\" has no input image");
        filter->SetInput(input.get());
        // The crop's default RightBottom is 150, 150 according to the ranges test, which lies
        // beyond this 32 x 32 input. Here the rectangle is set to end at 20, 20.
        if (filter->Name() == "Crop") filter->SetValuesAsPoint("RightBottom", TPointF(20, 20));
        if (filter->Name() == "SwipeTransition") {
            filter->SetValuesAsTexture("Target", target.get());
            filter->SetValuesAsTexture("Back", back.get());
        }
        TTexture* output = nullptr;
        ASSERT_NO_THROW(output = filter->Output());
        ASSERT_NE(output, nullptr);
        EXPECT_GT(output->Width(), 0);
        // The transforms' results are drawn smoothly, the others as they are.
        const bool smooth = filter->Name() == "AffineTransform" || filter->Name() == "PerspectiveTransform";
        // The filtering is read from each output texture object's own parameters, both the
        // magnification and the minification setting.
        GLint mag = 0, min = 0;
        glGetTextureParameteriv(GLuint(output->Handle()), GL_TEXTURE_MAG_FILTER, &mag);
        glGetTextureParameteriv(GLuint(output->Handle()), GL_TEXTURE_MIN_FILTER, &min);
        EXPECT_EQ(mag, smooth ? GL_LINEAR : GL_NEAREST);
        EXPECT_EQ(min, smooth ? GL_LINEAR : GL_NEAREST);
    }
    auto* context = TKorvaneContext::Cast(TFilterManager::FilterContext());
    ASSERT_NE(context, nullptr);
    TContextShader* vertex = TShaderManager::FindShader("filter.fvs");
    ASSERT_NE(vertex, nullptr);
    // The list names the horizontal and vertical shaders of each two-pass filter separately,
    // eleven shaders in all for the eight filters.
    for (const char* name : {"affine.fps", "projective.fps", "crop.fps", "gaussianblurh.fps", "gaussianblurv.fps",
                             "glowh.fps", "glowv.fps", "innerglowh.fps", "innerglowv.fps", "Reflection.fps",
                             "SwipeFlatTransition.fps"}) {
        TContextShader* pixel = TShaderManager::FindShader(name);
        ASSERT_NE(pixel, nullptr) << name;
        EXPECT_NE(pixel->Handle(), 0u) << name << " was compiled";
        EXPECT_NE(context->GetProgram(vertex, pixel), nullptr) << name << " was linked";
    }
}

// --- affine and perspective --------------------------------------------------

TEST_F(CustomFilters, AnAffineTransformWithoutRotationOrScaleKeepsTheImage)
{
    // Rotation keeps its default of 0 and scale its default of 1. Only the centre moves, and the
    // output must still equal the input within one step.
    auto filter = Make<TKorvaneAffineFilter>();
    filter->SetValuesAsPoint("Center", TPointF(7, 20));
    const Picture input = Gradient(32, 24);
    EXPECT_TRUE(SamePicture(Run(filter.get(), input), input, 1));
}

TEST_F(CustomFilters, TheAffineTransformMovesAMarkedTexelWhereTheMatrixSays)
{
    const struct {
        float Rotation, Scale;
        TPointF Center;
    } cases[] = {{90, 1, {16, 16}}, {-90, 1, {16, 16}}, {30, 2, {10, 12}}, {-45, 1.5f, {20, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.Rotation << ", scale " << c.Scale);
        auto filter = Make<TKorvaneAffineFilter>();
        filter->SetValuesAsFloat("Rotation", c.Rotation);
        filter->SetValuesAsFloat("Scale", c.Scale);
        filter->SetValuesAsPoint("Center", c.Center);
        Picture input(32, 32, {0, 0, 0, 255});
        // A single white texel on black lets Centroid find where it went. Its centre is (20.5,
        // 9.5) in pixels, which is (20.5/32, 9.5/32) in the unit square the matrix is applied to
        // below.
        input.At(20, 9) = {255, 255, 255, 255};
        const Picture output = Run(filter.get(), input);
        // Where the matrix puts the texel's centre, in output pixels.
        const TPointF moved = AffineTransformPoint(TPointF(20.5f / 32, 9.5f / 32), filter->Matrix());
        // The test treats Matrix() as taking input coordinates in 0..1 to output coordinates in
        // 0..1, so multiplying by the output size gives pixels. The 0.35 pixel tolerance allows
        // for the smooth drawing spreading the texel.
        const TPointF expected(moved.X * output.Width, moved.Y * output.Height);
        const TPointF found = Centroid(output);
        EXPECT_NEAR(found.X, expected.X, 0.35f);
        EXPECT_NEAR(found.Y, expected.Y, 0.35f);
        if (c.Scale == 1 && c.Center == TPointF(16, 16)) {
            // A quarter turn about the centre, by hand: y down, so +90 turns
            // (dx, dy) into (-dy, dx).
            const float dx = 20.5f - 16, dy = 9.5f - 16;
            // Only the two quarter turns about the middle are also checked by hand. With dx = 4.5
            // and dy = -6.5, +90 gives (22.5, 20.5) and -90 gives (9.5, 11.5).
            const TPointF byHand = c.Rotation > 0 ? TPointF(16 - dy, 16 + dx) : TPointF(16 + dy, 16 - dx);
            // A quarter turn of a 32 x 32 square about its middle leaves it 32 wide.
            EXPECT_EQ(output.Width, 32);
            EXPECT_NEAR(found.X, byHand.X, 0.1f);
            EXPECT_NEAR(found.Y, byHand.Y, 0.1f);
        }
    }
}

TEST_F(CustomFilters, TheAffineOutputIsTheTransformedImagesBoundingBox)
{
    // A rotation of 90 swaps 40 x 20 into 20 x 40. At 45 degrees each side of the box is (40 + 20)
    // / sqrt(2), about 42.4, given as 42. A scale of 0.05 shrinks 40 x 20 to 2 x 1.
    const struct {
        float Rotation, Scale;
        int Width, Height;
    } cases[] = {{0, 1, 40, 20}, {0, 2, 80, 40}, {90, 1, 20, 40}, {0, 0.05f, 2, 1}, {45, 1, 42, 42}};
    // The sizes are read without drawing anything, so one uploaded input serves every case.
    auto input = Picture(40, 20).Upload();
    for (const auto& c : cases) {
        auto filter = Make<TKorvaneAffineFilter>();
        filter->SetInput(input.get());
        filter->SetValuesAsFloat("Rotation", c.Rotation);
        filter->SetValuesAsFloat("Scale", c.Scale);
        SCOPED_TRACE(testing::Message() << "rotation " << c.Rotation << ", scale " << c.Scale);
        EXPECT_EQ(filter->OutputSize(), TSize(c.Width, c.Height));
        // The matrix puts the transformed image's corners onto the output's edges.
        float minX = 9, minY = 9, maxX = -9, maxY = -9;
        for (TPointF corner : {TPointF(0, 0), TPointF(1, 0), TPointF(0, 1), TPointF(1, 1)}) {
            const TPointF p = AffineTransformPoint(corner, filter->Matrix());
            minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
            minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
        }
        // The size is rounded to whole pixels but the matrix is not, so the far edges may miss 1
        // slightly. For example, 42.4 / 42 is about 1.01, within the 0.02 allowed, while the near
        // edges must sit at 0.
        EXPECT_NEAR(minX, 0, 1e-5);
        EXPECT_NEAR(minY, 0, 1e-5);
        EXPECT_NEAR(maxX, 1, 0.02);
        EXPECT_NEAR(maxY, 1, 0.02);
    }
    // Drawn: the turned image reaches all four edges of its output (each
    // with a corner, so within two pixels of it).
    auto filter = Make<TKorvaneAffineFilter>();
    filter->SetValuesAsFloat("Rotation", 30);
    filter->SetValuesAsPoint("Center", TPointF(5, 3));
    const Picture output = Run(filter.get(), Picture(40, 20, {255, 255, 255, 255}));
    // Each edge takes the strongest alpha over its two outermost rows or columns, because a turned
    // corner may touch an edge at a single point.
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int i = 0; i < 2; ++i) {
        for (int x = 0; x < output.Width; ++x) {
            top = std::max<int>(top, output.At(x, i)[3]);
            bottom = std::max<int>(bottom, output.At(x, output.Height - 1 - i)[3]);
        }
        for (int y = 0; y < output.Height; ++y) {
            left = std::max<int>(left, output.At(i, y)[3]);
            right = std::max<int>(right, output.At(output.Width - 1 - i, y)[3]);
        }
    }
    EXPECT_GT(top, 100);
    EXPECT_GT(bottom, 100);
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
    // At 30 degrees the output's pixel (0, 0) lies outside the turned rectangle, so it stays
    // transparent.
    EXPECT_EQ(output.At(0, 0)[3], 0) << "the corners lie outside the turned image";
}

TEST_F(CustomFilters, Rotations180AndMinus180GiveTheSameTurnedImage)
{
    const Picture input = Gradient(24, 16);
    // These are placeholders that the two runs below replace.
    Picture images[2] = {Picture(0, 0), Picture(0, 0)};
    for (int i = 0; i < 2; ++i) {
        auto filter = Make<TKorvaneAffineFilter>();
        filter->SetValuesAsPoint("Center", TPointF(12, 8));
        filter->SetValuesAsFloat("Rotation", i == 0 ? 180.0f : -180.0f);
        images[i] = Run(filter.get(), input);
    }
    EXPECT_TRUE(SamePicture(images[0], images[1], 1));
    // A half turn about the image's middle reads the picture backwards in both x and y, so output
    // (0, 0) holds input (23, 15).
    const Picture turned =
        Picture::Of(24, 16, [&](int x, int y) { return input.At(24 - 1 - x, 16 - 1 - y); });
    EXPECT_TRUE(SamePicture(images[0], turned, 1));
}

TEST_F(CustomFilters, APerspectiveOntoTheImagesOwnCornersKeepsItAndTheCornersSetTheSize)
{
    // With the four corners placed on the image's own corners, the map is the identity.
    auto filter = Make<TKorvanePerspectiveFilter>();
    filter->SetValuesAsPoint("TopLeft", TPointF(0, 0));
    filter->SetValuesAsPoint("TopRight", TPointF(32, 0));
    filter->SetValuesAsPoint("BottomRight", TPointF(32, 24));
    filter->SetValuesAsPoint("BottomLeft", TPointF(0, 24));
    const Picture input = Gradient(32, 24);
    EXPECT_TRUE(SamePicture(Run(filter.get(), input), input, 1));

    auto defaults = Make<TKorvanePerspectiveFilter>();
    auto square = Picture(300, 300).Upload();
    defaults->SetInput(square.get());
    // On a 300 x 300 input the default corners give 350 x 300, since BottomRight's default is
    // (350, 300).
    EXPECT_EQ(defaults->OutputSize(), TSize(350, 300));
    // Corners on one line make no map: nothing to draw.
    for (const char* name : {"TopLeft", "TopRight", "BottomRight", "BottomLeft"})
        defaults->SetValuesAsPoint(name, TPointF(10, 10));
    // With all four corners at one point there is no map, and Output throws instead of drawing.
    EXPECT_THROW(defaults->Output(), EFilterException);
}

TEST_F(CustomFilters, APerspectiveTakesTheImagesCornersToTheFourPointsAndItsTexelsAlong)
{
    // These corners span x from 0 to 60 and y from 0 to 40, so the output is 60 x 40 and its box
    // starts at 0, 0.
    const TPointF corners[4] = {{10, 0}, {50, 5}, {60, 40}, {0, 30}}; // clockwise from the top left
    auto filter = Make<TKorvanePerspectiveFilter>();
    const char* names[4] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft"};
    for (int i = 0; i < 4; ++i) filter->SetValuesAsPoint(names[i], corners[i]);
    for (TPointF mark : {TPointF(5, 6), TPointF(50, 40), TPointF(32, 20)}) {
        SCOPED_TRACE(testing::Message() << "mark " << mark.X << ", " << mark.Y);
        // Each mark gets a fresh 64 x 48 input with a 2 x 2 white block whose top-left pixel is
        // the mark. The same filter is reused, so each new input replaces the previous one.
        Picture input(64, 48, {0, 0, 0, 255});
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) input.At(int(mark.X) + x, int(mark.Y) + y) = {255, 255, 255, 255};
        const Picture output = Run(filter.get(), input);
        ASSERT_EQ(output.Width, 60);
        ASSERT_EQ(output.Height, 40);
        // The image's corners land on the four points (the box starts at 0, 0).
        const TPointF unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // The matrix takes the unit square onto the output's unit square, and scaling by 60 and 40
        // turns that into pixels. Corner (1, 0), for example, must land on (50, 5).
        for (int i = 0; i < 4; ++i) {
            const TPointF p = AffineTransformPoint(unit[i], filter->Matrix());
            EXPECT_NEAR(p.X * 60, corners[i].X, 1e-3) << names[i];
            EXPECT_NEAR(p.Y * 40, corners[i].Y, 1e-3) << names[i];
        }
        // The marked 2 x 2 block's centre, carried by the same map.
        const TPointF moved = AffineTransformPoint(TPointF((mark.X + 1) / 64, (mark.Y + 1) / 48), filter->Matrix());
        const TPointF found = Centroid(output);
        EXPECT_NEAR(found.X, moved.X * 60, 0.5f);
        EXPECT_NEAR(found.Y, moved.Y * 40, 0.5f);
    }
}

// --- crop ------------------------------------------------------------------------

TEST_F(CustomFilters, TheCropHasTheRectanglesSizeAndItsPixels)
{
    auto filter = Make<TKorvaneCropFilter>();
    filter->SetValuesAsPoint("LeftTop", TPointF(8, 4));
    filter->SetValuesAsPoint("RightBottom", TPointF(24, 20));
    const Picture input = Gradient(32, 32);
    // The rectangle is 16 x 16 from (8, 4), so output pixel (x, y) is input pixel (x + 8, y + 4).
    const Picture expected = Picture::Of(16, 16, [&](int x, int y) { return input.At(x + 8, y + 4); });
    EXPECT_TRUE(SamePicture(Run(filter.get(), input), expected, 1));

    // Sizes round half to even; a rectangle of no area is refused.
    const struct {
        TPointF LeftTop, RightBottom;
        TSize Size;
    } sizes[] = {{{0, 0}, {150, 150}, {150, 150}},
                 {{2.4f, 0}, {10, 7.5f}, {8, 8}},
                 {{1, 1}, {3.5f, 4.5f}, {2, 4}},
                 {{10, 10}, {4, 20}, {-1, 10}}};
    // For the second rectangle, 10 - 2.4 = 7.6 rounds to 8, and 7.5 rounds half to even, to 8. For
    // the third, 2.5 rounds to 2 and 3.5 to 4. The last runs from x 10 back to 4, a width of -6,
    // which Output refuses. -1 in the table marks that case, so only its height is compared.
    for (const auto& s : sizes) {
        filter->SetValuesAsPoint("LeftTop", s.LeftTop);
        filter->SetValuesAsPoint("RightBottom", s.RightBottom);
        const TSize size = filter->OutputSize();
        EXPECT_EQ(size.Height, s.Size.Height);
        if (s.Size.Width >= 0) EXPECT_EQ(size.Width, s.Size.Width);
        else EXPECT_THROW(filter->Output(), EFilterException);
    }
}

// --- blur and glows ---------------------------------------------------------------

TEST_F(CustomFilters, TheBlurSpreadsABrightTexelWithTheCompositeChainsKernel)
{
    // One row (and one column): the other pass's taps all clamp onto it, so
    // each texel shows one weight of the kernel times the bright value.
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "column" : "row");
        // The row has 20 texels on each side of the bright one, more than the nine taps a side the
        // kernel reaches at the default amount of 1.
        const int n = 41, centre = 20;
        Picture input(vertical ? 1 : n, vertical ? n : 1, {0, 0, 0, 0});
        (vertical ? input.At(0, centre) : input.At(centre, 0)) = {255, 255, 255, 255};
        auto filter = Make<TKorvaneGaussianBlurFilter>();
        const Picture output = Run(filter.get(), input);
        auto at = [&](int i) { return vertical ? output.At(0, i) : output.At(i, 0); };
        for (int i = 0; i < n; ++i) {
            // Rows run bottom up in the texture, so the column's offsets are mirrored;
            // the kernel is symmetric, so either way gives the same value.
            const int tap = i - centre - TFastBlurKernel::FirstTap;
            // tap is the kernel index that falls on texel i, so texel centre + FirstTap takes tap
            // 0. Texels the kernel does not reach are expected to be 0.
            const double weight = tap >= 0 && tap < TFastBlurKernel::TapCount ? TFastBlurKernel::Weights[tap] : 0;
            EXPECT_NEAR(at(i)[0], 255 * weight, 1.0) << "texel " << i;
            // Texel i must equal texel 40 - i exactly, since the spread is the same on both sides
            // of texel 20.
            EXPECT_EQ(at(i)[0], at(2 * centre - i)[0]) << "texel " << i << " mirrors " << 2 * centre - i;
        }
        const TPointF c = Centroid(output);
        // The centre of texel 20 is 20.5, so the spread must not move the brightness to either
        // side.
        EXPECT_NEAR(vertical ? c.Y : c.X, centre + 0.5f, 0.01f);
        // The whole picture is also compared with the CPU reference for an amount of 1.
        EXPECT_TRUE(SamePicture(output, TwoPassReference(input, FastBlur(1)), 1));
    }
}

TEST_F(CustomFilters, TheBlurOfABrightSpotIsSymmetricWithItsCentroidInPlace)
{
    Picture input(41, 41, {0, 0, 0, 255});
    // The 7 x 7 white square runs from 17 to 23 and is centred on texel 20, so mapping x to 40 - x
    // or y to 40 - y takes the square onto itself.
    for (int y = 17; y <= 23; ++y)
        for (int x = 17; x <= 23; ++x) input.At(x, y) = {255, 255, 255, 255};
    auto filter = Make<TKorvaneGaussianBlurFilter>();
    filter->SetValuesAsFloat("BlurAmount", 1);
    const Picture output = Run(filter.get(), input);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            ASSERT_NEAR(output.At(x, y)[0], output.At(40 - x, y)[0], 1) << x << ", " << y;
            ASSERT_NEAR(output.At(x, y)[0], output.At(x, 40 - y)[0], 1) << x << ", " << y;
        }
    const TPointF c = Centroid(output);
    EXPECT_NEAR(c.X, 20.5f, 0.02f);
    EXPECT_NEAR(c.Y, 20.5f, 0.02f);
    EXPECT_LT(output.At(20, 20)[0], 255) << "the spot is spread";
    // Nine taps a side, one texel apart, from the spot's last column (23).
    EXPECT_GT(output.At(23 + 9, 20)[0], 0);
    // Ten texels past the spot's last column or row nothing arrives, in x as well as in y.
    EXPECT_EQ(output.At(23 + 10, 20)[0], 0);
    EXPECT_EQ(output.At(20, 23 + 10)[0], 0);
    EXPECT_TRUE(SamePicture(output, TwoPassReference(input, FastBlur(1)), 1));

    // Twice the amount: the taps two texels apart.
    filter->SetValuesAsFloat("BlurAmount", 2);
    // The same filter runs again on a second upload of the picture, and the result must follow the
    // taps at twice the spacing.
    EXPECT_TRUE(SamePicture(Run(filter.get(), input), TwoPassReference(input, FastBlur(2)), 1));
}

// A repeating input, red on its left half and blue on its right: the blur and
// the glows keep each edge column as the inside of its half, rather than
// mixing the opposite edge into it.
TEST_F(CustomFilters, TheBlurAndTheGlowsKeepTheEdgesOfARepeatingInput)
{
    // The left 32 columns are red and the right 32 blue, all of them opaque.
    const Picture halves = Picture::Of(64, 8, [](int x, int) {
        return x < 32 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 255};
    });
    // For the glows the right half is transparent: their colour is the alpha's.
    const Picture opaqueLeft = Picture::Of(64, 8, [](int x, int) {
        return x < 32 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0};
    });
    struct Case {
        const char* Name;
        std::function<Owned<TFilter>()> Make;
        const Picture* Input;
    };
    // Each case builds its own filter. The blur gets the two-colour input and the glows get the
    // half-transparent one.
    const Case cases[] = {
        {"GaussianBlur", [] { return Owned<TFilter>(new TKorvaneGaussianBlurFilter()); }, &halves},
        {"Glow", [] { return Owned<TFilter>(new TKorvaneGlowFilter()); }, &opaqueLeft},
        {"InnerGlow", [] { return Owned<TFilter>(new TKorvaneInnerGlowFilter()); }, &opaqueLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Owned<TFilter> filter = c.Make();
        // The same filter runs first on a clamped upload and then on a repeated one, each Run
        // uploading a texture of its own.
        const Picture clamped = Run(filter.get(), *c.Input);
        const Picture output = Run(filter.get(), *c.Input, TKorvaneTextureWrap::Repeated);
        EXPECT_TRUE(SamePicture(output, clamped, 1)) << "as if the input were clamped to its edges";
        // Columns 12 and 51 lie twelve texels in from the left and right edges, and nineteen or
        // twenty from the colour boundary at 32. That is beyond the nine taps of the blur and the
        // 7 x 1.05 texels of the glows, so they show each half's inside.
        for (int y = 0; y < 8; ++y)
            for (int x : {0, 63})
                for (size_t ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(output.At(x, y)[ch], output.At(x == 0 ? 12 : 51, y)[ch], 1)
                        << "edge column " << x << ", row " << y << ", channel " << ch;
    }
}

TEST_F(CustomFilters, TheGlowColoursTheOutsideOfOpaquePartsAndTheInnerGlowTheInside)
{
    // The picture is a transparent 41 x 41 field with an opaque white 25 x 25 square from 8 to 32.
    Picture input(41, 41, {0, 0, 0, 0});
    for (int y = 8; y <= 32; ++y)
        for (int x = 8; x <= 32; ++x) input.At(x, y) = {255, 255, 255, 255};
    auto glow = Make<TKorvaneGlowFilter>();
    const Picture outer = Run(glow.get(), input);
    // Gold (FF D7 00) times the blurred alpha.
    const Pixel near = outer.At(6, 20);
    EXPECT_GT(near[3], 20);
    // The colour comes premultiplied. Red equals alpha because gold's red is FF, green is alpha
    // scaled by D7/255, and blue stays 0.
    EXPECT_NEAR(near[0], near[3], 1);
    EXPECT_NEAR(near[1], near[3] * 0xD7 / 255.0, 1.5);
    EXPECT_EQ(near[2], 0);
    EXPECT_LE(outer.At(0, 0)[3], 1) << "far from the square nothing glows";
    // Inside the square the blurred alpha is higher than next to it, so the outer glow also covers
    // the opaque part.
    EXPECT_GT(outer.At(20, 20)[3], near[3]);

    auto inner = Make<TKorvaneInnerGlowFilter>();
    // Read as ARGB, 0xFF0000FF is opaque blue, the colour the edge checks below expect.
    inner->SetValuesAsColor("Color", 0xFF0000FF);
    const Picture inside = Run(inner.get(), input);
    EXPECT_EQ(inside.At(6, 20)[3], 0) << "the inner glow stays within the opaque parts";
    EXPECT_EQ(inside.At(0, 0)[3], 0);
    // (8, 20) is the square's first column and (20, 20) its middle, twelve pixels further in.
    const Pixel edge = inside.At(8, 20), centre = inside.At(20, 20);
    EXPECT_GT(edge[3], 40) << "it is strongest at the edge";
    EXPECT_LE(centre[3], 1) << "and gone deep inside";
    EXPECT_NEAR(edge[2], edge[3], 1) << "in blue";
    EXPECT_EQ(edge[0], 0);

    // Whole: the alpha blurred along x, then along y into the colour (times
    // the original's alpha for the inner glow, whose first pass inverts).
    const TexelImage original = input.Texels();
    // Inverting in the first pass means a texel whose blurred alpha is 0.8 carries 0.2 into the
    // vertical pass for the inner glow.
    const auto glowPasses = [&](bool AInner, std::array<double, 4> AColor) {
        TexelImage across = GlowKernel(original, false);
        for (auto& t : across.Texels) t = {0, 0, 0, AInner ? 1 - t[3] : t[3]};
        TexelImage out = GlowKernel(across.Quantized(), true);
        for (size_t i = 0; i < out.Texels.size(); ++i) {
            // Multiplying by the original alpha is what keeps the inner glow inside the square,
            // because outside it that alpha is 0.
            const double a = out.Texels[i][3] * (AInner ? original.Texels[i][3] : 1.0);
            for (int k = 0; k < 4; ++k) out.Texels[i][k] = AColor[k] * a;
        }
        return Picture::FromTexels(out);
    };
    // Colours here run from 0 to 1 per channel in RGBA order, so gold's green is 0xD7/255, about
    // 0.84.
    EXPECT_TRUE(SamePicture(outer, glowPasses(false, {1, 0xD7 / 255.0, 0, 1}), 1));
    EXPECT_TRUE(SamePicture(inside, glowPasses(true, {0, 0, 1, 1}), 1));
}

// --- reflection ------------------------------------------------------------------

TEST_F(CustomFilters, TheReflectionMirrorsTheImageAndFadesItOut)
{
    const Picture input = Gradient(16, 16);
    const struct {
        float Opacity, Length;
    } cases[] = {{1, 1}, {0.5f, 0.5f}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.Opacity << ", length " << c.Length);
        auto filter = Make<TKorvaneReflectionFilter>();
        filter->SetValuesAsFloat("Opacity", c.Opacity);
        filter->SetValuesAsFloat("Length", c.Length);
        // With Length 0.5, the top row's centre lies 0.5/16 = 0.03125 from the top, so f = 0.0625
        // and it shows the bottom row at 0.9375 x Opacity. From row 8 down f reaches 1, and the
        // expected rows are transparent black.
        const Picture expected = Picture::Of(16, 16, [&](int x, int y) {
            // The top row shows the bottom row at full strength, fading downwards.
            const double fromTop = (y + 0.5) / 16;
            // A Length of 0 is taken as f = 1 everywhere, so the whole expected picture is zero
            // and nothing is divided by zero.
            const double f = c.Length > 0 ? std::clamp(fromTop / c.Length, 0.0, 1.0) : 1.0;
            const Pixel source = input.At(x, 15 - y);
            Pixel p;
            for (int k = 0; k < 4; ++k) p[k] = uint8_t(std::lround(source[k] * (1 - f) * c.Opacity));
            return p;
        });
        // Two steps of tolerance allow for the rounding of the fade in the shader against lround
        // here.
        EXPECT_TRUE(SamePicture(Run(filter.get(), input), expected, 2));
    }
}

TEST_F(CustomFilters, AFilterRunOnItsOwnResultNeverDrawsIntoWhatItReads)
{
    // Large enough for several of the rasteriser's tiles: drawing into the
    // texture being read would show rows that were already mirrored.
    const Picture input = Gradient(256, 256);
    auto filter = Make<TKorvaneReflectionFilter>();
    filter->SetValuesAsFloat("Length", 1);
    const Picture once = Run(filter.get(), input);
    // first is the texture Output gives after Run, and it is then fed back as the filter's own
    // input.
    TTexture* first = filter->Output();
    filter->SetInput(first);
    TTexture* second = filter->Output();
    EXPECT_NE(second, first);
    // The same as a fresh filter on a copy of the first result.
    auto fresh = Make<TKorvaneReflectionFilter>();
    fresh->SetValuesAsFloat("Length", 1);
    // Run uploads a copy of once, so fresh reads a separate texture, and the two results must
    // agree within one step.
    EXPECT_TRUE(SamePicture(Picture::FromTexture(second), Run(fresh.get(), once), 1));
    // And back again: the two results take turns.
    filter->SetInput(second);
    // A third run, on second, must draw into first again, so the filter alternates between its two
    // result textures.
    EXPECT_EQ(filter->Output(), first);
}

// --- swipe -----------------------------------------------------------------------

TEST_F(CustomFilters, ASwipePointOnTheBorderMovesATenthOfAPixelInside)
{
    const int W = 64, H = 48;
    auto input = Picture(W, H).Upload();
    // A mouse point on the border, where x is 64 or 0 or y is 48 or 0, moves 0.1 pixel inside,
    // while the interior point (30, 20) is kept. APoint is the kept point over the size, for
    // example 63.9 / 64 in the first case.
    const struct {
        TPointF Mouse, Corner, Kept;
    } cases[] = {
        {{64, 20}, {64, 48}, {63.9f, 20}}, {{0, 20}, {64, 48}, {0.1f, 20}}, {{20, 48}, {64, 48}, {20, 47.9f}},
        {{20, 0}, {64, 48}, {20, 0.1f}},   {{30, 20}, {64, 48}, {30, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Mouse.X << ", " << c.Mouse.Y);
        auto filter = Make<TKorvaneSwipeFilter>();
        filter->SetInput(input.get());
        filter->SetValuesAsPoint("MousePoint", c.Mouse);
        filter->SetValuesAsPoint("CornerPoint", c.Corner);
        EXPECT_EQ(filter->OutputSize(), TSize(W, H));
        EXPECT_NEAR(filter->APoint().X, c.Kept.X / W, 1e-6);
        EXPECT_NEAR(filter->APoint().Y, c.Kept.Y / H, 1e-6);
        // With the corner at (64, 48), A1Point is expected at (1, 1), the corner divided by the
        // size.
        EXPECT_EQ(filter->A1Point(), TPointF(1, 1));
        // K is the aspect W / H, here 64 / 48, about 1.333.
        EXPECT_FLOAT_EQ(filter->K(), float(W) / H);
        // Length is Deep's default of 50 over the width, 50 / 64.
        EXPECT_FLOAT_EQ(filter->Length(), 50.0f / W);
    }
}

TEST_F(CustomFilters, TheSwipeShowsTheNextPageBeyondTheFoldAndTheCurrentOneFarFromIt)
{
    auto filter = Make<TKorvaneSwipeFilter>();
    auto target = Picture(64, 64, {0, 255, 0, 255}).Upload();
    auto back = Picture(64, 64, {0, 0, 255, 255}).Upload();
    filter->SetValuesAsTexture("Target", target.get());
    filter->SetValuesAsTexture("Back", back.get());
    filter->SetValuesAsPoint("MousePoint", TPointF(40, 40));
    filter->SetValuesAsPoint("CornerPoint", TPointF(60, 60));
    // The current page is red, the next page (Target) is green and the back is blue.
    const Picture output = Run(filter.get(), Picture(64, 64, {255, 0, 0, 255}));
    // The fold runs along x + y = 104 pixels; the geometry is in texture
    // coordinates, whose rows run bottom up.
    EXPECT_EQ(filter->LineAB(), TPointF(-1, 104.0f / 64));
    // B and C are where the fold meets the edges x = 1 and y = 1, and in each case the other
    // coordinate is 104/64 - 1 = 40/64.
    EXPECT_EQ(filter->BPoint(), TPointF(1, 40.0f / 64));
    EXPECT_EQ(filter->CPoint(), TPointF(40.0f / 64, 1));
    // Texture position (61, 61) is picture row 64 - 1 - 61 = 2. There x + y = 122 lies past the
    // fold at 104, on the Target side, while (2, 2) gives x + y = 4, far on the current page's
    // side.
    const Pixel corner = output.At(61, 64 - 1 - 61), far = output.At(2, 64 - 1 - 2);
    EXPECT_EQ(corner, (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(far, (Pixel{255, 0, 0, 255}));
}

} // namespace
} // namespace korvane
