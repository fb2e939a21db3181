// The sky box: its uniform block against the GL's layout, its node and
// parameters, its faces, its JSON configuration, and its shaders drawing on
// the surfaceless context (a 64 x 64 frame, the camera at the origin looking
// along a chosen direction).

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "GLTextureContextFixture.h"
#include "Korvane.Context.Shader.h"
#include "Korvane.Context.h"
#include "Korvane.Plane.h"
#include "Korvane.SkyBox.h"
#include "Korvane.Utils.Duplication.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"
#include "Platform.FormResources.h"
#include "Platform.JSON.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "HeadlessApplication.h"
#include "ImageCompare.h"
#include "PlacementTestHelpers.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

using Rgba8 = std::array<uint8_t, 4>;

// ---------------------------------------------------------------- the block

GLuint CompileStage(GLenum AKind, const std::string& AText)
{
    // Compiles one stage and hands its handle back even when compilation fails, so one bad stage
    // does not stop the caller; the failed stage then makes the program's link fail, and
    // TLinkedProgram reports that through Linked.
    const GLuint shader = glCreateShader(AKind);
    const char* text = AText.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // ADD_FAILURE is non-fatal: the info log goes into the report and the test goes on. The
    // 4096-byte buffer cuts off any longer log.
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ADD_FAILURE() << log;
    }
    return shader;
}

// A program linked from two sky shader texts with the GL alone.
struct TLinkedProgram {
    // Stays 0 until the constructor creates the program; the GL ignores a delete of name 0.
    GLuint Program = 0;
    bool Linked = false;
    // Builds the program from the library's shader texts and nothing else of the sky box, so the
    // block layout is checked without the material or the shader registry.
    TLinkedProgram(TSkyBoxShader AVertex, TSkyBoxShader APixel)
    {
        const GLuint vs = CompileStage(GL_VERTEX_SHADER, SkyBoxShaderText(AVertex));
        const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, SkyBoxShaderText(APixel));
        Program = glCreateProgram();
        glAttachShader(Program, vs);
        glAttachShader(Program, fs);
        glLinkProgram(Program);
        GLint ok = 0;
        glGetProgramiv(Program, GL_LINK_STATUS, &ok);
        Linked = ok != 0;
        // Deleting the stages after the link only flags them while they are attached; the linked
        // program still works and frees them when it is deleted.
        glDeleteShader(vs);
        glDeleteShader(fs);
    }
    ~TLinkedProgram() { glDeleteProgram(Program); }
};

// One vertex and pixel shader pairing whose shared uniform block is checked.
struct TPair {
    const char* Name;
    TSkyBoxShader Vertex, Pixel;
};
// The three pairings the sky box draws with; "blank" reuses the procedural vertex stage with the
// blank pixel stage.
const TPair Pairs[] = {
    {"cube map", TSkyBoxShader::CubeMapVertex, TSkyBoxShader::CubeMapPixel},
    {"procedural", TSkyBoxShader::ProceduralVertex, TSkyBoxShader::ProceduralPixel},
    {"blank", TSkyBoxShader::ProceduralVertex, TSkyBoxShader::BlankPixel},
};

// Checks the GL's view of the uniform block against the C++ record, member by member, so that
// uploading the record fills each member the shaders read.
TEST(SkyBoxBlock, EveryMemberSitsWhereTheRecordHasIt)
{
    // Compiling and introspecting need a current GL context before any GL call.
    EnsureGLContext();
    struct TMember {
        const char* Name;
        size_t Offset;
    };
    // Each entry pairs a member's name in the shader text (with its leading underscore) with the
    // byte offset of the matching field in TSkyBoxShaderData.
    const TMember members[] = {
        {"_ModelViewProjMatrix", offsetof(TSkyBoxShaderData, ModelViewProjMatrix)},
        {"_ModelMatrix", offsetof(TSkyBoxShaderData, ModelMatrix)},
        {"_ViewMatrix", offsetof(TSkyBoxShaderData, ViewMatrix)},
        {"_ProjMatrix", offsetof(TSkyBoxShaderData, ProjMatrix)},
        {"_TimeInfo", offsetof(TSkyBoxShaderData, TimeInfo)},
        {"_EyePos", offsetof(TSkyBoxShaderData, EyePos)},
        {"_Diffuse", offsetof(TSkyBoxShaderData, Diffuse)},
        {"_Emissive", offsetof(TSkyBoxShaderData, Emissive)},
        {"_Resolution", offsetof(TSkyBoxShaderData, Resolution)},
        {"_CrescentOfs", offsetof(TSkyBoxShaderData, CrescentOfs)},
        {"_CrescentMoon", offsetof(TSkyBoxShaderData, CrescentMoon)},
        {"_MoonSurface", offsetof(TSkyBoxShaderData, MoonSurface)},
        {"_DepolarizationFactor", offsetof(TSkyBoxShaderData, DepolarizationFactor)},
        {"_Luminance", offsetof(TSkyBoxShaderData, Luminance)},
        {"_MieCoefficient", offsetof(TSkyBoxShaderData, MieCoefficient)},
        {"_MieDirectionalG", offsetof(TSkyBoxShaderData, MieDirectionalG)},
        {"_MieV", offsetof(TSkyBoxShaderData, MieV)},
        {"_MieZenithLength", offsetof(TSkyBoxShaderData, MieZenithLength)},
        {"_MieKCoefficient", offsetof(TSkyBoxShaderData, MieKCoefficient)},
        {"_Primaries", offsetof(TSkyBoxShaderData, Primaries)},
        {"_NumMolecules", offsetof(TSkyBoxShaderData, NumMolecules)},
        {"_Rayleigh", offsetof(TSkyBoxShaderData, Rayleigh)},
        {"_RayleighZenithLength", offsetof(TSkyBoxShaderData, RayleighZenithLength)},
        {"_RefractiveIndex", offsetof(TSkyBoxShaderData, RefractiveIndex)},
        {"_SunAngularDiameterDegrees", offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees)},
        {"_SunIntensityFactor", offsetof(TSkyBoxShaderData, SunIntensityFactor)},
        {"_SunIntensityFalloffSteepness", offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness)},
        {"_TonemapWeighting", offsetof(TSkyBoxShaderData, TonemapWeighting)},
        {"_Turbidity", offsetof(TSkyBoxShaderData, Turbidity)},
        {"_Inclination", offsetof(TSkyBoxShaderData, Inclination)},
        {"_Azimuth", offsetof(TSkyBoxShaderData, Azimuth)},
        {"_StarDensity", offsetof(TSkyBoxShaderData, StarDensity)},
        {"_StarProbe", offsetof(TSkyBoxShaderData, StarProbe)},
        {"_StarSize", offsetof(TSkyBoxShaderData, StarSize)},
        {"_StarSpark", offsetof(TSkyBoxShaderData, StarSpark)},
        {"_StarBrightness", offsetof(TSkyBoxShaderData, StarBrightness)},
        {"_StarColor", offsetof(TSkyBoxShaderData, StarColor)},
        {"_CloudColor", offsetof(TSkyBoxShaderData, CloudColor)},
        {"_CloudIterations", offsetof(TSkyBoxShaderData, CloudIterations)},
        {"_CloudFrequency", offsetof(TSkyBoxShaderData, CloudFrequency)},
        {"_CloudAmplitude", offsetof(TSkyBoxShaderData, CloudAmplitude)},
        {"_FogMode", offsetof(TSkyBoxShaderData, FogMode)},
        {"_FogDensity", offsetof(TSkyBoxShaderData, FogDensity)},
        {"_FogStart", offsetof(TSkyBoxShaderData, FogStart)},
        {"_FogEnd", offsetof(TSkyBoxShaderData, FogEnd)},
        {"_FogColor", offsetof(TSkyBoxShaderData, FogColor)},
        {"_Settings", offsetof(TSkyBoxShaderData, Settings)},
    };
    // Fixed offsets, written out rather than taken from the record.
    EXPECT_EQ(offsetof(TSkyBoxShaderData, MieKCoefficient), 384u);
    // If the record and the shader text both moved a member, the loop below would still agree;
    // these literal offsets catch such a move. Each is a multiple of 16.
    EXPECT_EQ(offsetof(TSkyBoxShaderData, StarColor), 480u);
    EXPECT_EQ(offsetof(TSkyBoxShaderData, FogColor), 544u);
    EXPECT_EQ(offsetof(TSkyBoxShaderData, Settings), 560u);
    // Every pairing must give the same layout, because one record fills the block for whichever
    // pair draws.
    for (const TPair& pair : Pairs) {
        SCOPED_TRACE(pair.Name);
        TLinkedProgram p(pair.Vertex, pair.Pixel);
        ASSERT_TRUE(p.Linked);
        // GL_INVALID_INDEX here means the program has no active block of that name.
        const GLuint block = glGetUniformBlockIndex(p.Program, "SkyBoxShaderData");
        ASSERT_NE(block, GL_INVALID_INDEX);
        // Binding starts at -1 so a query that wrote nothing cannot pass for binding 0.
        GLint size = 0, binding = -1, count = 0;
        glGetActiveUniformBlockiv(p.Program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        glGetActiveUniformBlockiv(p.Program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
        glGetActiveUniformBlockiv(p.Program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
        // 576 leaves 16 bytes after Settings, whose offset is 560.
        EXPECT_EQ(size, 576);
        // The record and the GL block must be the same length, with no bytes missing at the end of
        // either.
        EXPECT_EQ(size_t(size), sizeof(TSkyBoxShaderData));
        // The block must sit at binding point 0 in each program.
        EXPECT_EQ(binding, 0);
        // An equal count means the block has no member beyond the table; with the lookups below,
        // each table name is also present, so the two sets match exactly.
        EXPECT_EQ(count, GLint(std::size(members))) << "no member more or less than the record's";
        for (const TMember& m : members) {
            GLuint index = GL_INVALID_INDEX;
            // Looks up one name; an absent or inactive member leaves GL_INVALID_INDEX.
            glGetUniformIndices(p.Program, 1, &m.Name, &index);
            ASSERT_NE(index, GL_INVALID_INDEX) << m.Name;
            GLint offset = -1;
            // GL_UNIFORM_OFFSET is the member's byte offset inside the block, compared with
            // offsetof of the record field.
            glGetActiveUniformsiv(p.Program, 1, &index, GL_UNIFORM_OFFSET, &offset);
            EXPECT_EQ(offset, GLint(m.Offset)) << m.Name;
        }
    }
}

// ---------------------------------------------------------------- node and parameters

// A host for the sky box: the 3D controls find their context through it.
class TSkyHost : public TTreeObject, public IViewport3D {
public:
    // A TTreeObject with no owner that serves as the sky box's IViewport3D: it has no camera, maps
    // screen points unchanged and ignores render requests, so drawing happens only when the
    // fixture calls RenderInternal.
    TSkyHost() : TTreeObject(nullptr) {}
    TTreeObject* GetObject() override { return this; }
    TContext3D* GetContext() override { return Context; }
    TCamera* GetCurrentCamera() override { return nullptr; }
    TPointF ScreenToLocal(const TPointF& P) override { return P; }
    void NeedRender() override {}
    // Set by SetUp to the fixture's context after the base fixture has made it.
    TContext3D* Context = nullptr;
};

// Renders the sky box into a Size by Size frame of the texture context, with a camera built by
// Draw rather than by a viewport.
class SkyBox : public GLTextureContextFixture {
protected:
    static constexpr int Size = 64;
    // A clock that only moves when told; the scope made in SetUp installs it as the default clock.
    TManualClock FClock;
    std::unique_ptr<TDefaultClockScope> FClockScope;

    // The base fixture makes a 64 x 64 frame and context.
    SkyBox() : GLTextureContextFixture(Size) {}

    void SetUp() override
    {
        // The stars sparkle with the material's clock: a clock that stands
        // still gives every run the same picture.
        FClockScope = std::make_unique<TDefaultClockScope>(&FClock);
        // A fatal failure in the base SetUp would leave FContext unusable, so SetUp stops there.
        ASSERT_NO_FATAL_FAILURE(GLTextureContextFixture::SetUp());
        FHost.reset(new TSkyHost());
        FHost->Context = FContext.get();
        // The host is both owner and parent of the sky box; Sky is a plain pointer and is not
        // freed by the fixture itself.
        Sky = new TKorvaneSkyBox(FHost.get());
        Sky->SetParent(FHost.get());
    }

    // Undoes SetUp in reverse: host first, then the GL fixture, and the clock scope last, so the
    // clock outlives everything made under it.
    void TearDown() override
    {
        FHost.reset();
        GLTextureContextFixture::TearDown();
        FClockScope.reset();
    }

    // Draws the sky box seen from the origin along ADirection (90 degrees of view).
    void Draw(const TPoint3D& ADirection, TKorvaneFogSettings AFog = TKorvaneFogSettings::Create(false, 0, 0, 0, 0))
    {
        // Clears colour to zero and depth to 1 before each draw, so no pixel of an earlier draw
        // can survive into the next picture.
        FFrame->Bind();
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // A look-at whose up vector is parallel to the view direction is degenerate, so for a
        // direction mostly along Y (here |Y| > 0.9) +Z serves as up; for example (0, -1, 0) would
        // otherwise be parallel to the up (0, -1, 0).
        const bool vertical = std::abs(ADirection.Y) > 0.9f;
        FContext->SetCameraMatrix(TMatrix3D::CreateLookAtDirRH(TPoint3D(0, 0, 0), ADirection,
                                                               vertical ? TPoint3D(0, 0, 1) : TPoint3D(0, -1, 0)));
        // 90 degrees of view, aspect 1, near 1 and far 2000; the far plane lies well beyond the
        // 500-sized box, so no part of it is clipped by depth.
        FContext->SetProjectionMatrix(TMatrix3D::CreatePerspectiveFovRH(float(M_PI / 2), 1, 1, 2000));
        FContext->SetFog(AFog);
        // Depth testing is on, and the cleared depth of 1 is the value the sky's fragments are
        // tested against.
        FContext->SetContextState(TContextState::csZTestOn);
        Sky->RenderInternal();
    }

    // The pixel at (32, 32) of the 64 x 64 frame.
    Rgba8 Centre() { return FFrame->ReadPixel(Size / 2, Size / 2); }

    // The mean of all channels R, G and B of the frame.
    double Brightness()
    {
        // Adds R, G and B of every pixel and divides by three times the pixel count, so the result
        // is 0 to 255; for 64 x 64, Pixels has 16384 bytes and the divisor is 4096 * 3 = 12288.
        const RgbaImage image = Image();
        double sum = 0;
        for (size_t i = 0; i < image.Pixels.size(); i += 4) sum += image.Pixels[i] + image.Pixels[i + 1] + image.Pixels[i + 2];
        return sum / (double(image.Pixels.size()) / 4 * 3);
    }

    Owned<TSkyHost> FHost;
    TKorvaneSkyBox* Sky = nullptr;
};

// Checks the state of a freshly made sky box before any setter or draw.
TEST_F(SkyBox, ANewSkyBoxIsAProceduralMirroredCubeOfFiveHundredNeverCulled)
{
    EXPECT_EQ(Sky->Mode(), TKorvaneSkyBoxMode::ProceduralSkyBox);
    EXPECT_EQ(Sky->Size().X, 500);
    EXPECT_EQ(Sky->Size().Y, 500);
    EXPECT_EQ(Sky->Size().Z, 500);
    EXPECT_EQ(Sky->Scale().Point().X, 1);
    // A Y scale of -1 mirrors the box; a later cube map test relies on this.
    EXPECT_EQ(Sky->Scale().Point().Y, -1);
    EXPECT_EQ(Sky->Scale().Point().Z, 1);
    EXPECT_FALSE(Sky->HitTest());
    EXPECT_FALSE(Sky->FrustumCullingCheck());
    EXPECT_TRUE(Sky->Locked());
    EXPECT_TRUE(Sky->AllowFog());
    EXPECT_TRUE(Sky->StarsEnabled());
    EXPECT_TRUE(Sky->CloudsEnabled());
    EXPECT_TRUE(Sky->Crescent());
    EXPECT_EQ(Sky->MaterialSource(), Sky->SkyMaterialSource());
    // The record starts as the preset 0 defaults; everything else is zero.
    const TSkyBoxShaderData reset = TSkyBoxShaderData::Create(0);
    const TSkyBoxShaderData data = Sky->GetConfiguration();
    EXPECT_EQ(std::memcmp(&reset, &data, sizeof(data)), 0);
    EXPECT_EQ(data.Diffuse, TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(data.Emissive, TAlphaColorF(0.2f, 0.2f, 1, 0));
    // The floats are compared exactly, since the preset stores these constants unchanged.
    EXPECT_EQ(data.NumMolecules, 2.542e25f);
    EXPECT_EQ(data.CloudIterations, 4);
    EXPECT_EQ(data.SunAngularDiameterDegrees, 0.1f);
    // Preset 1 differs from preset 0 in the sun's diameter, so presets are not all alike.
    EXPECT_EQ(TSkyBoxShaderData::Create(1).SunAngularDiameterDegrees, 0.05f);
    EXPECT_EQ(data.FogMode, 0);
    EXPECT_EQ(data.Settings.X, 0);
    // The matrices are only filled by a draw, as a later test checks.
    EXPECT_EQ(data.ModelMatrix.m11, 0) << "the matrices start at zero";
    // The packed Diffuse comes from the float Diffuse (1, 1, 1, 1), which packs to 0xFFFFFFFF.
    EXPECT_EQ(Sky->Diffuse(), TAlphaColor(0xFFFFFFFF));
}

// For each float setter, pushes -FLT_MAX and FLT_MAX and expects the range's ends, then stores a
// value a third of the way into the range and expects it back unchanged.
TEST_F(SkyBox, SettersClampToTheirRanges)
{
    struct TCase {
        const char* Name;
        std::function<void(float)> Set;
        std::function<float()> Get;
        float Low, High;
    };
// Pastes N into the setter name Set##N and uses N as the getter; #N labels the trace. The lambdas
// capture by reference, reaching Sky through the fixture.
#define CASE(N, L, H) TCase{#N, [&](float v) { Sky->Set##N(v); }, [&] { return Sky->N(); }, L, H}
    const TCase all[] = {
        CASE(CrescentMoon, 0, 1),
        CASE(MoonSurface, 0, 1),
        CASE(DepolarizationFactor, 0, 1),
        CASE(Luminance, 0, 10),
        CASE(MieCoefficient, 0, 1),
        CASE(MieDirectionalG, 0, 2),
        CASE(MieV, 0, 10),
        CASE(MieZenithLength, 0, 10000),
        CASE(MieKCoefficientX, 0, 1),
        CASE(MieKCoefficientY, 0, 1),
        CASE(MieKCoefficientZ, 0, 1),
        CASE(MieKCoefficientW, 0, 1),
        CASE(PrimariesA, 1e-9f, 1),
        CASE(PrimariesB, 1e-9f, 1),
        CASE(PrimariesC, 1e-9f, 1),
        CASE(NumMolecules, 100000, FLT_MAX),
        CASE(Rayleigh, 0, 100),
        CASE(RayleighZenithLength, 0, 10000),
        CASE(RefractiveIndex, 0, 2),
        CASE(SunAngularDiameterDegrees, 0, 1),
        CASE(SunIntensityFactor, 0, 10000),
        CASE(SunIntensityFalloffSteepness, 0, 10),
        CASE(TonemapWeighting, 0, 100),
        CASE(Turbidity, 0, 100),
        CASE(Inclination, -1, 1),
        CASE(Azimuth, -1, 1),
        CASE(StarDensity, 0, 1000),
        CASE(StarProbe, 0, 100),
        CASE(StarSize, 0, 1000),
        CASE(StarSpark, 0, 1),
        CASE(StarBrightness, 0, 10),
        CASE(CloudFrequency, 0, 1),
        CASE(CloudAmplitude, -10, 10),
        // The moon's shadow offset is stored as given.
        CASE(CrescentOfsX, -FLT_MAX, FLT_MAX),
        CASE(CrescentOfsY, -FLT_MAX, FLT_MAX),
    };
#undef CASE
    // SCOPED_TRACE tags each failure with the case's name.
    for (const TCase& c : all) {
        SCOPED_TRACE(c.Name);
        c.Set(-FLT_MAX);
        EXPECT_EQ(c.Get(), c.Low);
        c.Set(FLT_MAX);
        EXPECT_EQ(c.Get(), c.High);
        // For an unbounded High, the range is cut at 1e6 so the midpoint stays finite. For
        // NumMolecules this gives 100000 + (1e6 - 100000) / 3 = 400000; for Luminance 0 to 10 it
        // gives 10 / 3.
        const float inside = c.Low + (std::min(c.High, 1e6f) - c.Low) / 3;
        c.Set(inside);
        EXPECT_EQ(c.Get(), inside);
    }
    // The integer iteration count is held to 0 through 16 on both sides.
    Sky->SetCloudIterations(1000000);
    EXPECT_EQ(Sky->CloudIterations(), 16);
    Sky->SetCloudIterations(-1);
    EXPECT_EQ(Sky->CloudIterations(), 0);
}

// CrescentMoon carries both the moon's size and its lit side in its sign; SetCrescent flips only
// the sign.
TEST_F(SkyBox, CrescentFlipsTheSignAndTheMoonSetterNeverStoresANegative)
{
    // The preset's moon size, positive because the sky box starts with Crescent true.
    EXPECT_EQ(Sky->CrescentMoon(), 0.03f);
    Sky->SetCrescent(false);
    EXPECT_EQ(Sky->CrescentMoon(), -0.03f);
    EXPECT_FALSE(Sky->Crescent());
    Sky->SetCrescent(true);
    EXPECT_EQ(Sky->CrescentMoon(), 0.03f);
    Sky->SetCrescentMoon(-0.5f);
    // A negative given to SetCrescentMoon clamps to 0 rather than flipping the side.
    EXPECT_EQ(Sky->CrescentMoon(), 0);
    EXPECT_FALSE(Sky->Crescent()) << "0 is no crescent";
    // Colours go through the packed form on the node.
    Sky->SetStarColor(0xFF00FF00);
    // The packed colour 0xFF00FF00 is alpha and green full, so the float colour is (0, 1, 0, 1).
    EXPECT_EQ(Sky->SkyMaterial()->StarColor(), TAlphaColorF(0, 1, 0, 1));
}

// A form sets the moon's size and its lit side as two properties: the
// size alone never turns the moon to the other side, nor back.
TEST_F(SkyBox, ThePublishedMoonSizeKeepsTheLitSide)
{
    // The published property is reached through the class's property table, the way a form reader
    // sets it.
    const TPropertyInfo* size = TKorvaneSkyBox::StaticClass()->FindProperty("CrescentMoon");
    ASSERT_NE(size, nullptr);
    Sky->SetCrescent(false);
    // With the side already negative, the published setter takes 0.4 as a size and keeps the sign,
    // storing -0.4.
    size->SetValue(Sky, TValue::From(0.4f));
    EXPECT_EQ(Sky->CrescentMoon(), -0.4f);
    EXPECT_EQ(size->GetValue(Sky).AsExtended(), 0.4f) << "the property is the size";
    // Through nothing the side survives too.
    size->SetValue(Sky, TValue::From(0.0f));
    size->SetValue(Sky, TValue::From(0.25f));
    EXPECT_EQ(Sky->CrescentMoon(), -0.25f);
    Sky->SetCrescent(true);
    // Once the side is set positive again, the property stores its size with a positive sign.
    size->SetValue(Sky, TValue::From(0.5f));
    EXPECT_EQ(Sky->CrescentMoon(), 0.5f);
}

// Face images must be square with a power-of-two side; anything else throws the message below and
// leaves the face's image as it was.
TEST_F(SkyBox, FacesMustBeSquarePowersOfTwo)
{
    const char* message =
        "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
    struct TCase {
        int Width, Height;
        bool Accepted;
    };
    // 1 x 1 is accepted as 2^0; 0 x 0, 300 x 300, 3 x 3 and the non-square 256 x 128 are refused.
    const TCase cases[] = {{1, 1, true}, {2, 2, true}, {256, 256, true}, {0, 0, false},
                           {300, 300, false}, {256, 128, false}, {3, 3, false}};
    // A 4 x 4 image on PositiveY first, so each refusal can be seen to keep it.
    TBitmap previous(4, 4);
    Sky->SetTexture(TKorvaneCubeMapFace::PositiveY, &previous);
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        TBitmap face(c.Width, c.Height);
        if (c.Accepted) {
            Sky->SetTexture(TKorvaneCubeMapFace::NegativeX, &face);
            EXPECT_EQ(Sky->GetTexture(TKorvaneCubeMapFace::NegativeX)->Width(), c.Width);
        } else {
            // MessageOf gives the text of what the call threw; refused sizes are tried on
            // PositiveY and accepted ones on NegativeX, so PositiveY keeps its 4 x 4 throughout.
            EXPECT_EQ(MessageOf([&] { Sky->SetTexture(TKorvaneCubeMapFace::PositiveY, &face); }), message);
            EXPECT_EQ(Sky->GetTexture(TKorvaneCubeMapFace::PositiveY)->Width(), 4) << "the face keeps its image";
        }
    }
    // No image at all is refused with the same message.
    EXPECT_EQ(MessageOf([&] { Sky->SetTexture(TKorvaneCubeMapFace::PositiveY, nullptr); }), message);
}

// Setting a face raises the update flag, and UpdateCubeMap clears it whether the update succeeds
// or throws, so a failure is not retried until a face is set again.
TEST_F(SkyBox, FacesOfDifferentSizesStopTheCubeMapUpdate)
{
    // Faces never set (empty) sit next to set ones without complaint.
    TBitmap small(256, 256), large(512, 512);
    small.Clear(0xFF0000FF);
    Sky->SetTexture(TKorvaneCubeMapFace::NegativeX, &small);
    EXPECT_TRUE(Sky->DoUpdateCubeMap());
    Sky->UpdateCubeMap();
    EXPECT_FALSE(Sky->DoUpdateCubeMap());
    // The cube map takes the 256 side of the one set face.
    EXPECT_EQ(Sky->SkyMaterialSource()->CubeMap()->Width(), 256);
    EXPECT_NE(Sky->SkyMaterial()->CubeMap(), nullptr) << "the material got the cube map's texture";

    Sky->SetTexture(TKorvaneCubeMapFace::PositiveZ, &large);
    // The message gives both sides of the mismatch, width and height, 256 against 512.
    EXPECT_EQ(MessageOf([&] { Sky->UpdateCubeMap(); }),
              "All cubemap textures must have equal dimensions! (width 256 <> 512 or height 256 <> 512)");
    EXPECT_FALSE(Sky->DoUpdateCubeMap()) << "not retried until a face changes";
    Sky->UpdateCubeMap(); // nothing to do
    // Bringing PositiveZ back to 256 makes all set faces equal, so the retried update succeeds.
    Sky->SetTexture(TKorvaneCubeMapFace::PositiveZ, &small);
    EXPECT_TRUE(Sky->DoUpdateCubeMap());
    Sky->UpdateCubeMap();
}

// The six faces load from prefix + part + extension, in the order of parts below; each file is
// filled with its own colour so a face loaded from the wrong file would show.
TEST_F(SkyBox, FacesLoadFromFilesInTheirOrderAndAFailureStopsTheSequence)
{
    TempFolder folder;
    const std::pair<const char*, TKorvaneCubeMapFace> parts[] = {
        {"negz", TKorvaneCubeMapFace::NegativeZ}, {"posz", TKorvaneCubeMapFace::PositiveZ},
        {"posy", TKorvaneCubeMapFace::PositiveY}, {"negy", TKorvaneCubeMapFace::NegativeY},
        {"negx", TKorvaneCubeMapFace::NegativeX}, {"posx", TKorvaneCubeMapFace::PositiveX}};
    for (size_t i = 0; i < std::size(parts); ++i) {
        TBitmap b(8, 8);
        // The blue byte is 10 * (i + 1): 10 for negz up to 60 for posx, 30 for posy.
        b.Clear(TAlphaColor(0xFF000000u | uint32_t(10 * (i + 1))));
        b.SaveToFile(folder.Path(std::string("sky_") + parts[i].first + ".png"));
    }
    // Loads sky_negz.png through sky_posx.png from the folder.
    Sky->LoadCubeMapFacesFromPath(folder.Path("sky_"), ".png");
    for (size_t i = 0; i < std::size(parts); ++i) {
        SCOPED_TRACE(parts[i].first);
        TBitmap* face = Sky->GetTexture(parts[i].second);
        ASSERT_EQ(face->Width(), 8);
        TBitmapData data;
        ASSERT_TRUE(face->Map(TMapAccess::Read, data));
        // (3, 3) lies inside each 8 x 8 face.
        EXPECT_EQ(data.GetPixel(3, 3), TAlphaColor(0xFF000000u | uint32_t(10 * (i + 1))));
        face->Unmap(data);
    }

    // "posy" is third: a bad one leaves the two before it with their new
    // images and the three after it as they were.
    for (size_t i = 0; i < std::size(parts); ++i) {
        // All six new files are 16 x 16, then posy is overwritten below with a 16 x 8 image that
        // the face setter refuses.
        TBitmap b(16, 16);
        b.SaveToFile(folder.Path(std::string("next_") + parts[i].first + ".png"));
    }
    TBitmap bad(16, 8);
    bad.SaveToFile(folder.Path("next_posy.png"));
    EXPECT_NE(MessageOf([&] { Sky->LoadCubeMapFacesFromPath(folder.Path("next_"), ".png"); }).find("Invalid skybox"),
              std::string::npos);
    // negz and posz, loaded before posy, took the new 16 x 16 images.
    EXPECT_EQ(Sky->GetTexture(TKorvaneCubeMapFace::NegativeZ)->Width(), 16);
    EXPECT_EQ(Sky->GetTexture(TKorvaneCubeMapFace::PositiveZ)->Width(), 16);
    // posy keeps its 8 x 8 image, and posx, which comes after it, was never reached.
    EXPECT_EQ(Sky->GetTexture(TKorvaneCubeMapFace::PositiveY)->Width(), 8);
    EXPECT_EQ(Sky->GetTexture(TKorvaneCubeMapFace::PositiveX)->Width(), 8);
    // A missing file is the stream's error.
    EXPECT_NE(MessageOf([&] { Sky->LoadCubeMapFacesFromPath(folder.Path("none_"), ".png"); }).find("Cannot open file"),
              std::string::npos);
}

// A form text can name an embedded resource for a face; reading it sets the face and raises the
// update flag, and the face then writes back.
TEST_F(SkyBox, FacesLoadFromEmbeddedImagesOfAFormText)
{
    TBitmap image(2, 2);
    image.Clear(0xFF123456);
    // Static, so the registered bytes stay alive after the test returns.
    static std::vector<uint8_t> png;
    png = image.SaveToPNGMemory();
    RegisterResource("skybox-test-face.png", png);
    Owned<TKorvaneSkyBox> root(new TKorvaneSkyBox(nullptr));
    // RightSide is the PositiveX face, as the checks below read it back.
    ReadComponentResource(root.get(), "object Sky: TKorvaneSkyBox\n"
                                      "  Mode = Blank\n"
                                      "  RightSide = file 'skybox-test-face.png'\n"
                                      "  StarSpark = 0.5\n"
                                      "end\n");
    EXPECT_EQ(root->Mode(), TKorvaneSkyBoxMode::Blank);
    EXPECT_EQ(root->StarSpark(), 0.5f);
    TBitmap* face = root->GetTexture(TKorvaneCubeMapFace::PositiveX);
    ASSERT_EQ(face->Width(), 2);
    TBitmapData data;
    ASSERT_TRUE(face->Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(1, 1), TAlphaColor(0xFF123456));
    face->Unmap(data);
    // A face read from the text raises the update flag, as a face set by code does.
    EXPECT_TRUE(root->DoUpdateCubeMap());
    EXPECT_EQ(root->PublishedTexture(TKorvaneCubeMapFace::PositiveX)->Width(), 2);

    // An image the face refuses fails the reading, and the face keeps its image.
    static std::vector<uint8_t> odd;
    TBitmap three(3, 3);
    three.Clear(0xFF000000);
    odd = three.SaveToPNGMemory();
    RegisterResource("skybox-test-odd.png", odd);
    // The face's refusal surfaces as a form read error whose message carries both the face's text
    // and the property name.
    const std::string message = MessageOf<EFormReadError>([&] {
        ReadComponentResource(root.get(), "object Sky: TKorvaneSkyBox\n  RightSide = file 'skybox-test-odd.png'\nend\n");
    });
    EXPECT_NE(message.find("Invalid skybox texture size!"), std::string::npos) << message;
    EXPECT_NE(message.find("RightSide"), std::string::npos) << message;
    // The refused image leaves the 2 x 2 face, both as texture and as published texture.
    EXPECT_EQ(root->GetTexture(TKorvaneCubeMapFace::PositiveX)->Width(), 2);
    EXPECT_EQ(root->PublishedTexture(TKorvaneCubeMapFace::PositiveX)->Width(), 2);

    // What was read writes back.
    const std::string written = WriteComponentResource(root.get());
    EXPECT_NE(written.find("RightSide"), std::string::npos) << written;
}

// ---------------------------------------------------------------- configuration

const char* const MemberNames[] = {
    "Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs", "DepolarizationFactor", "Luminance",
    "MieCoefficient", "MieDirectionalG", "MieV", "MieZenithLength", "MieKCoefficient", "Primaries", "NumMolecules",
    "Rayleigh", "RayleighZenithLength", "RefractiveIndex", "SunAngularDiameterDegrees", "SunIntensityFactor",
    "SunIntensityFalloffSteepness", "TonemapWeighting", "Turbidity", "Inclination", "Azimuth", "StarDensity",
    "StarProbe", "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudColor", "CloudIterations",
    "CloudFrequency", "CloudAmplitude"};

// Every configuration member set to a value of its range other than its default.
TSkyBoxShaderData Changed()
{
    // Starts from preset 0 and moves every configuration member to a value inside its setter's
    // range but off its default, so a member that fails to save or load shows up in a byte
    // comparison.
    TSkyBoxShaderData d = TSkyBoxShaderData::Create(0);
    d.Diffuse = TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f);
    d.Emissive = TAlphaColorF(0.5f, 0.6f, 0.7f, 0.8f);
    // Negative, so loading must keep the moon's side as well as its size.
    d.CrescentMoon = -0.25f;
    d.MoonSurface = 0.125f;
    d.CrescentOfs = TPointF(0.75f, -0.35f);
    d.DepolarizationFactor = 0.035f;
    d.Luminance = 2.5f;
    d.MieCoefficient = 0.005f;
    d.MieDirectionalG = 0.8f;
    d.MieV = 3.936f;
    // 3400, within the setter's 0 to 10000.
    d.MieZenithLength = 34000.0f / 10;
    d.MieKCoefficient = TVector3D(0.1f, 0.2f, 0.3f, 0.4f);
    d.Primaries = TPoint3D(6.8e-7f, 5.5e-7f, 4.5e-7f);
    d.NumMolecules = 2.6e25f;
    d.Rayleigh = 1.5f;
    d.RayleighZenithLength = 615;
    d.RefractiveIndex = 1.0003f;
    d.SunAngularDiameterDegrees = 0.0093f;
    d.SunIntensityFactor = 1111;
    d.SunIntensityFalloffSteepness = 1.5f;
    d.TonemapWeighting = 9.5f;
    d.Turbidity = 2;
    d.Inclination = -0.49f;
    d.Azimuth = 0.25f;
    d.StarDensity = 900;
    d.StarProbe = 12;
    d.StarSize = 33;
    d.StarSpark = 0.75f;
    d.StarBrightness = 7;
    d.StarColor = TAlphaColorF(0.9f, 0.8f, 0.7f, 0.6f);
    d.CloudColor = TAlphaColorF(0.3f, 0.3f, 0.4f, 0.5f);
    d.CloudIterations = 7;
    d.CloudFrequency = 0.04f;
    d.CloudAmplitude = -3;
    return d;
}

// Saves the configuration as JSON, checks its form, and loads it into a fresh sky box, through a
// stream and then through a file, expecting a byte-equal record.
TEST_F(SkyBox, EveryMemberSurvivesASaveAndALoad)
{
    const TSkyBoxShaderData changed = Changed();
    Sky->SetConfiguration(changed);
    TStringStream stream;
    Sky->SaveToStream(&stream);
    const std::string text = stream.DataString();
    // No newline anywhere in the text: the writer emits it compact.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    // The members, in their order.
    std::unique_ptr<TJSONObject> json = TJSONObject::ParseJSONObject(text);
    // One pair per name of MemberNames and in the same order; the fog and matrix members are not
    // written.
    ASSERT_EQ(json->Count(), int(std::size(MemberNames)));
    for (int i = 0; i < json->Count(); ++i) EXPECT_EQ(json->Pairs(i).Name(), MemberNames[i]);

    Owned<TKorvaneSkyBox> other(new TKorvaneSkyBox(nullptr));
    // The stream is rewound, since saving left its position at the end.
    stream.SetPosition(0);
    other->LoadFromStream(&stream);
    const TSkyBoxShaderData loaded = other->GetConfiguration();
    // Byte equality means each float survives the trip through text exactly.
    EXPECT_EQ(std::memcmp(&loaded, &changed, sizeof(loaded)), 0);
    EXPECT_FALSE(other->Crescent()) << "a negative moon keeps its sign";

    // Through a file as well.
    TempFolder folder;
    Sky->SaveToFile(folder.Path("sky.json"));
    Owned<TKorvaneSkyBox> third(new TKorvaneSkyBox(nullptr));
    third->LoadFromFile(folder.Path("sky.json"));
    const TSkyBoxShaderData fromFile = third->GetConfiguration();
    EXPECT_EQ(std::memcmp(&fromFile, &changed, sizeof(fromFile)), 0);
}

// Each case starts from Changed() and expects preset 0 with only the case's edits, so every load
// first resets the record to its defaults and then applies the members it can use.
TEST_F(SkyBox, ReadingTakesWhatFitsAndLeavesTheRestAtItsDefault)
{
    struct TCase {
        const char* Name;
        const char* Json;
        std::function<void(TSkyBoxShaderData&)> Expect; // from the defaults
    };
    const TCase cases[] = {
        {"empty object", "{}", [](TSkyBoxShaderData&) {}},
        {"a partial array changes its first components only", R"({"CrescentOfs":[0.25]})",
         [](TSkyBoxShaderData& d) { d.CrescentOfs.X = 0.25f; }},
        {"a string element is skipped, the next keeps its position", R"({"Diffuse":[0.5,"x",0.25]})",
         [](TSkyBoxShaderData& d) {
             d.Diffuse.R = 0.5f;
             d.Diffuse.B = 0.25f;
         }},
        {"elements beyond the last component are ignored", R"({"Primaries":[1e-7,2e-7,3e-7,4e-7]})",
         [](TSkyBoxShaderData& d) { d.Primaries = TPoint3D(1e-7f, 2e-7f, 3e-7f); }},
        {"a number of the wrong kind is skipped", R"({"Luminance":"2","Turbidity":[3],"Diffuse":0.5})",
         [](TSkyBoxShaderData&) {}},
        {"a number sets its member", R"({"StarSize":42,"CloudIterations":9})",
         [](TSkyBoxShaderData& d) {
             d.StarSize = 42;
             d.CloudIterations = 9;
         }},
        {"unknown members are ignored", R"({"Other":1,"FogMode":5})", [](TSkyBoxShaderData&) {}},
        // The setters' ranges hold for a loaded file too.
        {"clamped as the setters clamp",
         R"({"StarSpark":5,"CloudIterations":1e12,"NumMolecules":0,"Primaries":[0,-1,2],"CrescentMoon":-7})",
         [](TSkyBoxShaderData& d) {
             d.StarSpark = 1;
             d.CloudIterations = 16;
             d.NumMolecules = 100000;
             d.Primaries = TPoint3D(1e-9f, 1e-9f, 1);
             d.CrescentMoon = -1;
         }},
        // Negative zero is written as 0: reading it as 0 keeps a read and a write the same.
        {"negative zero reads as zero", R"({"Diffuse":[-0],"Emissive":[-0.0],"CrescentOfs":[-1e-300]})",
         [](TSkyBoxShaderData& d) {
             d.Diffuse.R = 0;
             d.Emissive.R = 0;
             d.CrescentOfs.X = 0;
         }},
        {"negative iterations", R"({"CloudIterations":-3})", [](TSkyBoxShaderData& d) { d.CloudIterations = 0; }},
        {"beyond the float range stays finite", R"({"Diffuse":[1e300,-1e300]})",
         [](TSkyBoxShaderData& d) {
             d.Diffuse.R = FLT_MAX;
             d.Diffuse.G = -FLT_MAX;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Setting Changed() first makes a load that failed to reset a member show as a difference.
        Sky->SetConfiguration(Changed());
        TStringStream stream(c.Json);
        Sky->LoadFromStream(&stream);
        // Each Expect lambda edits this defaults record into what the case should load.
        TSkyBoxShaderData expected = TSkyBoxShaderData::Create(0);
        c.Expect(expected);
        const TSkyBoxShaderData loaded = Sky->GetConfiguration();
        EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof(loaded)), 0);
        // What was read writes back to a text that reads the same.
        TStringStream again;
        Sky->SaveToStream(&again);
        again.SetPosition(0);
        Sky->LoadFromStream(&again);
        const TSkyBoxShaderData reread = Sky->GetConfiguration();
        EXPECT_EQ(std::memcmp(&reread, &expected, sizeof(reread)), 0);
    }
}

// Texts that do not parse to a JSON object throw and leave the configuration exactly as it was;
// arrays and numbers parse but fail as casts, while truncated, empty or byte-order-marked texts
// fail to parse.
TEST_F(SkyBox, ATextThatIsNoJSONObjectLeavesTheConfigurationAlone)
{
    const TSkyBoxShaderData changed = Changed();
    struct TCase {
        const char* Text;
        std::function<std::string(std::function<void()>)> Message;
    };
    const TCase cases[] = {
        {"[1,2]", [](auto f) { return MessageOf<EInvalidCast>(f); }},
        {"12", [](auto f) { return MessageOf<EInvalidCast>(f); }},
        {"{\"Luminance\":", [](auto f) { return MessageOf<EJSONParseException>(f); }},
        {"", [](auto f) { return MessageOf<EJSONParseException>(f); }},
        {"\xEF\xBB\xBF{}", [](auto f) { return MessageOf<EJSONParseException>(f); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Changed() is set before each case so a partial load would show against it.
        Sky->SetConfiguration(changed);
        TStringStream stream(c.Text);
        EXPECT_NE(c.Message([&] { Sky->LoadFromStream(&stream); }), "(no exception)");
        const TSkyBoxShaderData kept = Sky->GetConfiguration();
        EXPECT_EQ(std::memcmp(&kept, &changed, sizeof(kept)), 0);
    }
    // Only what lies after the stream's position is read.
    TStringStream stream("xx{\"StarSize\":42}");
    // Skipping the two leading characters leaves exactly the object, which then loads.
    stream.SetPosition(2);
    Sky->LoadFromStream(&stream);
    EXPECT_EQ(Sky->StarSize(), 42);
    // A text too large for a configuration is refused unread.
    TStringStream huge(std::string(size_t(TSkyBoxShaderData::MaxConfigurationBytes) + 1, ' '));
    EXPECT_NE(MessageOf<EReadError>([&] { Sky->LoadFromStream(&huge); }), "(no exception)");
}

// ---------------------------------------------------------------- pictures

TEST_F(SkyBox, BlankFillsTheViewWithDiffuse)
{
    // In Blank mode every direction shows the diffuse colour: 0xFF336699, as RGBA bytes 0x33,
    // 0x66, 0x99, 0xFF.
    Sky->SetMode(TKorvaneSkyBoxMode::Blank);
    Sky->SetDiffuse(0xFF336699);
    // Covers a horizontal view, a view along the Y axis (which uses Draw's other up vector) and an
    // oblique one.
    for (const TPoint3D& dir : {TPoint3D(0, 0, 1), TPoint3D(1, 0, 0), TPoint3D(0, -1, 0), TPoint3D(0.6f, 0.6f, 0.53f)}) {
        SCOPED_TRACE(std::to_string(dir.X) + " " + std::to_string(dir.Y) + " " + std::to_string(dir.Z));
        Draw(dir);
        EXPECT_TRUE(ImagesMatch(Image(), RgbaImage::Filled(Size, Size, {0x33, 0x66, 0x99, 0xFF}), {1, 0.01}));
    }
}

// Gives each face a colour of its own and checks the centre pixel looking along each axis.
TEST_F(SkyBox, ACubeMapShowsEachFacesColourAlongItsAxis)
{
    Sky->SetMode(TKorvaneSkyBoxMode::CubeMapSkyBox);
    // Indexed by face number: colours[f] goes to TKorvaneCubeMapFace(f).
    const Rgba8 colours[6] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                              {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
    for (int f = 0; f < 6; ++f) {
        TBitmap face(4, 4);
        // Packs the RGB bytes as ARGB with full alpha; for f = 3 (255, 255, 0) this is 0xFF FF FF
        // 00.
        face.Clear(TAlphaColor(0xFF000000u | uint32_t(colours[f][0]) << 16 | uint32_t(colours[f][1]) << 8 |
                               colours[f][2]));
        Sky->SetTexture(TKorvaneCubeMapFace(f), &face);
    }
    // The node is mirrored in Y: looking down the world's Y (the world's up is
    // -Y) shows the bottom face, looking up the top one.
    struct TView {
        TPoint3D Direction;
        TKorvaneCubeMapFace Face;
    };
    const TView views[] = {
        {{1, 0, 0}, TKorvaneCubeMapFace::PositiveX}, {{-1, 0, 0}, TKorvaneCubeMapFace::NegativeX},
        {{0, -1, 0}, TKorvaneCubeMapFace::PositiveY}, {{0, 1, 0}, TKorvaneCubeMapFace::NegativeY},
        {{0, 0, 1}, TKorvaneCubeMapFace::PositiveZ}, {{0, 0, -1}, TKorvaneCubeMapFace::NegativeZ},
    };
    for (const TView& v : views) {
        SCOPED_TRACE(int(v.Face));
        Draw(v.Direction);
        const Rgba8 c = Centre();
        const Rgba8& want = colours[int(v.Face)];
        // Up to 2 per channel of difference is allowed for sampling.
        EXPECT_TRUE(NearColor(c, want, 2))
            << int(c[0]) << " " << int(c[1]) << " " << int(c[2]) << " " << int(c[3]);
    }
    // Diffuse multiplies the cube map.
    Sky->SetDiffuse(0xFF808080);
    Draw({1, 0, 0});
    EXPECT_TRUE(NearColor(Centre(), {128, 0, 0, 255}, 2));
}

// The sun (Azimuth 0.25, camera at the origin) stands in the plane X = 0,
// Inclination 0.25 puts it halfway up towards +Z, 0.75 halfway down.
const TPoint3D TowardsSun = TPoint3D(0, -0.7071f, 0.7071f);
// The point opposite TowardsSun in Z, at the same height above the horizon.
const TPoint3D AwayFromSun = TPoint3D(0, -0.7071f, -0.7071f);

// With stars and clouds off only the sky's scattering is left to compare.
TEST_F(SkyBox, TheProceduralSkyIsBrighterTowardsTheSun)
{
    Sky->SetStarsEnabled(false);
    Sky->SetCloudsEnabled(false);
    Sky->SetAzimuth(0.25f);
    Sky->SetInclination(0.25f);
    Draw(TowardsSun);
    const double towards = Brightness();
    Draw(AwayFromSun);
    const double away = Brightness();
    // The side towards the sun must be brighter by more than 20 of the 0 to 255 mean.
    EXPECT_GT(towards, away + 20) << towards << " against " << away;
    EXPECT_GT(away, 5) << "daylight away from the sun too";
}

// The stars are added to the sky before the tone curve and are not faded by
// daylight: at night they are bright points on a dark sky; no density or no
// size means no stars at any time.
TEST_F(SkyBox, StarsShowAsBrightPointsOnTheNightSky)
{
    // Clouds off so only the stars differ between the two draws of each comparison.
    Sky->SetCloudsEnabled(false);
    Sky->SetAzimuth(0.25f);
    Sky->SetInclination(0.9f); // the sun below the horizon
    // The largest channel difference and the share of pixels that changed.
    auto difference = [&](int& AChanged) {
        Sky->SetStarsEnabled(false);
        Draw(AwayFromSun);
        const RgbaImage without = Image();
        Sky->SetStarsEnabled(true);
        Draw(AwayFromSun);
        const RgbaImage with = Image();
        int largest = 0;
        AChanged = 0;
        for (size_t i = 0; i < with.Pixels.size(); i += 4) {
            int d = 0;
            for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(with.Pixels[i + c]) - int(without.Pixels[i + c])));
            largest = std::max(largest, d);
            AChanged += d > 8;
        }
        return largest;
    };
    int changed = 0;
    Draw(AwayFromSun);
    // A mean below 10 of 255: the sun is down.
    EXPECT_LT(Brightness(), 10) << "a night sky";
    EXPECT_GT(difference(changed), 200) << "night: stars stand out";
    EXPECT_GT(changed, 0);
    // Fewer than a quarter of the 4096 pixels may change, so the stars are scattered points.
    EXPECT_LT(changed, Size * Size / 4) << "points, not a veil";
    Sky->SetStarBrightness(0);
    EXPECT_EQ(difference(changed), 0) << "no brightness, no stars";
    // Brightness is restored before the density check, so only density then stands in the way.
    Sky->SetStarBrightness(3);
    Sky->SetStarDensity(0.5f);
    EXPECT_EQ(difference(changed), 0) << "density below 1, no stars";
    Sky->SetStarDensity(100);
    Sky->SetStarSize(0);
    EXPECT_EQ(difference(changed), 0) << "no size, no stars";
}

// Whether switching the clouds on changes the picture seen away from the sun.
TEST_F(SkyBox, CloudsShowByDayWithIterationsAndAVisibleColour)
{
    // Stars off so only the clouds differ between the two draws.
    Sky->SetStarsEnabled(false);
    Sky->SetAzimuth(0.25f);
    // Draws without and with clouds and compares every byte of the two pictures.
    auto changes = [&] {
        Sky->SetCloudsEnabled(false);
        Draw(AwayFromSun);
        const RgbaImage without = Image();
        Sky->SetCloudsEnabled(true);
        Draw(AwayFromSun);
        return Image().Pixels != without.Pixels;
    };
    struct TCase {
        const char* Name;
        float Inclination;
        int Iterations;
        TAlphaColor Color;
        bool Changes;
    };
    const TCase cases[] = {
        {"by day", 0.25f, 4, 0xFFFFFFFF, true},
        {"no iterations", 0.25f, 0, 0xFFFFFFFF, false},
        {"a transparent colour", 0.25f, 4, 0x00FFFFFF, false},
        {"at night the sun's fade hides them", 0.9f, 4, 0xFFFFFFFF, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case sets all three of inclination, iterations and colour, so no case inherits the
        // previous one's values.
        Sky->SetInclination(c.Inclination);
        Sky->SetCloudIterations(c.Iterations);
        Sky->SetCloudColor(c.Color);
        EXPECT_EQ(changes(), c.Changes);
    }
}

// Looking at the sun: a bright disc; a moon in its place is partly shadowed,
// and the sign of CrescentMoon picks the lit part.
TEST_F(SkyBox, TheSunIsADiscAndTheMoonsSignPicksItsLitSide)
{
    // Stars, clouds and moon shading off, so the first picture is the bare sun.
    Sky->SetStarsEnabled(false);
    Sky->SetCloudsEnabled(false);
    Sky->SetAzimuth(0.25f);
    Sky->SetInclination(0.25f);
    Sky->SetMoonSurface(0);
    Sky->SetCrescentMoon(0);
    // A faint light: a full one saturates the disc, shadowed part and all.
    Sky->SetSunIntensityFactor(1);
    Draw(TowardsSun);
    const RgbaImage sun = Image();
    const Rgba8 centre = Centre();
    // 16 pixels right of the centre, outside the disc.
    const Rgba8 aside = FFrame->ReadPixel(Size / 2 + 16, Size / 2);
    // The centre's channel sum must exceed the side's by more than 60.
    EXPECT_GT(int(centre[0]) + centre[1] + centre[2], int(aside[0]) + aside[1] + aside[2] + 60) << "the disc";
    Sky->SetCrescentMoon(0.5f);
    Draw(TowardsSun);
    const RgbaImage moon = Image();
    Sky->SetCrescent(false);
    EXPECT_EQ(Sky->CrescentMoon(), -0.5f);
    Draw(TowardsSun);
    const RgbaImage otherSide = Image();
    // The moon with either sign differs from the sun and from the other sign.
    EXPECT_NE(moon.Pixels, sun.Pixels);
    EXPECT_NE(otherSide.Pixels, sun.Pixels);
    EXPECT_NE(moon.Pixels, otherSide.Pixels);
    // Below 0.0001 the disc is a sun again.
    Sky->SetCrescentMoon(0.00005f);
    Draw(TowardsSun);
    EXPECT_EQ(Image().Pixels, sun.Pixels);
}

// Draws a white Blank sky with each fog setting and compares it with the unfogged picture.
TEST_F(SkyBox, EachFogBitChangesThePictureAndNothingElseDoes)
{
    Sky->SetMode(TKorvaneSkyBoxMode::Blank);
    Sky->SetDiffuse(0xFFFFFFFF);
    Draw({0, 0, 1});
    const RgbaImage clear = Image();
    struct TCase {
        const char* Name;
        bool Enabled;
        uint8_t Mode;
        bool Allow;
        bool Changes;
    };
    // Mode bits 2, 4 and 8 each fog only while fog is enabled and the sky allows it; enabled alone
    // fogs too, and bits outside these, with fog disabled, change nothing.
    const TCase cases[] = {
        {"enabled alone", true, 0, true, true},     {"linear", true, 2, true, true},
        {"exponential", true, 4, true, true},       {"squared exponential", true, 8, true, true},
        {"disabled linear", false, 2, true, false}, {"disabled exponential", false, 4, true, false},
        {"disabled squared", false, 8, true, false}, {"not allowed", true, 2, false, false},
        {"unknown bits", false, 0xF0, true, false},
    };
    std::vector<RgbaImage> fogged;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Sky->SetAllowFog(c.Allow);
        // Density 0.002, start 100, end 500.
        TKorvaneFogSettings fog = TKorvaneFogSettings::Create(c.Enabled, c.Mode, 0.002f, 100, 500);
        Draw({0, 0, 1}, fog);
        const RgbaImage image = Image();
        const bool same = image.Pixels == clear.Pixels;
        EXPECT_EQ(!same, c.Changes);
        // The fogged pictures are kept in case order (enabled alone, linear, exponential, squared)
        // so neighbours can be compared.
        if (c.Changes) fogged.push_back(image);
    }
    // The modes differ from one another as well.
    for (size_t i = 1; i < fogged.size(); ++i)
        EXPECT_NE(fogged[i].Pixels, fogged[i - 1].Pixels) << i;
}

// Draws each mode with every on/off combination of its switches and each fog mode, checking each
// time that the current program is linked and the sky covers the centre.
TEST_F(SkyBox, EveryShaderDrawsWithEveryCombinationOfItsSwitches)
{
    struct TSwitches {
        TKorvaneSkyBoxMode Mode;
        std::vector<std::function<void(bool)>> Switches;
    };
    const TSwitches table[] = {
        {TKorvaneSkyBoxMode::CubeMapSkyBox, {[&](bool on) { Sky->SetAllowFog(on); }}},
        {TKorvaneSkyBoxMode::Blank, {[&](bool on) { Sky->SetAllowFog(on); }}},
        {TKorvaneSkyBoxMode::ProceduralSkyBox,
         {[&](bool on) { Sky->SetAllowFog(on); }, [&](bool on) { Sky->SetStarsEnabled(on); },
          [&](bool on) { Sky->SetCloudsEnabled(on); }, [&](bool on) { Sky->SetCrescentMoon(on ? 0.5f : 0); },
          [&](bool on) { Sky->SetMoonSurface(on ? 0.5f : 0); }, [&](bool on) { Sky->SetCrescent(on); }}},
    };
    // A cube map without faces draws black.
    Sky->SetMode(TKorvaneSkyBoxMode::CubeMapSkyBox);
    // With no faces set, the cube map material has no cube map and the centre comes out opaque
    // black with no tolerance.
    Draw({0, 0, 1});
    EXPECT_EQ(Sky->SkyMaterial()->CubeMap(), nullptr);
    EXPECT_TRUE(NearColor(Centre(), {0, 0, 0, 255}, 0));
    TBitmap face(2, 2);
    face.Clear(0xFF00FF00);
    // A 2 x 2 green image on all six faces, so the cube map mode has something to sample.
    for (int f = 0; f < 6; ++f) Sky->SetTexture(TKorvaneCubeMapFace(f), &face);
    for (const TSwitches& t : table) {
        Sky->SetMode(t.Mode);
        const int n = int(t.Switches.size());
        // Each bit of bits drives one switch; the procedural mode's six switches give 64
        // combinations, the other two modes 2 each, and with four fog modes that is (2 + 2 + 64) *
        // 4 = 272 draws.
        for (int bits = 0; bits < (1 << n); ++bits) {
            SCOPED_TRACE(std::to_string(int(t.Mode)) + " switches " + std::to_string(bits));
            for (int i = 0; i < n; ++i) t.Switches[i]((bits >> i) & 1);
            for (uint8_t fogMode : {uint8_t(0), uint8_t(2), uint8_t(4), uint8_t(8)}) {
                // Fog is enabled exactly when its mode is not 0; the oblique direction keeps the
                // view off the cube's axes.
                Draw({0.3f, -0.4f, 0.87f}, TKorvaneFogSettings::Create(fogMode != 0, fogMode, 0.001f, 100, 500));
                TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
                ASSERT_NE(program, nullptr);
                GLint linked = 0;
                glGetProgramiv(GLuint(program->Prog()), GL_LINK_STATUS, &linked);
                EXPECT_EQ(linked, GL_TRUE);
                EXPECT_EQ(Centre()[3], 255) << "the sky covers the view";
                EXPECT_TRUE(Sky->SkyMaterial()->ShaderDataRegistered());
            }
        }
    }
    // Each mode drew with its own shaders.
    TKorvaneSkyBoxMaterial* m = Sky->SkyMaterial();
    // Each of the five shaders was made, registered with the shader manager under the material's
    // name for it, and compiled to a non-zero handle.
    for (TSkyBoxShader s : {TSkyBoxShader::CubeMapVertex, TSkyBoxShader::ProceduralVertex, TSkyBoxShader::CubeMapPixel,
                            TSkyBoxShader::ProceduralPixel, TSkyBoxShader::BlankPixel}) {
        ASSERT_NE(m->Shader(s), nullptr);
        EXPECT_EQ(TShaderManager::FindShader(m->ShaderName(s)), m->Shader(s));
        EXPECT_NE(m->Shader(s)->Handle(), 0u) << m->ShaderName(s) << " was compiled";
    }
    // The name holds the material's address as an integer, so two materials register different
    // names.
    EXPECT_EQ(m->ShaderName(TSkyBoxShader::BlankPixel),
              "SkyBoxBlank-" + std::to_string(reinterpret_cast<intptr_t>(m)) + ".fps");
}

// After one draw, the material's record holds the draw's matrices, the held fog values and the
// frame's size.
TEST_F(SkyBox, TheBlockCarriesTheDrawsMatricesFogAndSwitches)
{
    Sky->SetMode(TKorvaneSkyBoxMode::Blank);
    Sky->SetStarsEnabled(false);
    Draw({1, 0, 0}, TKorvaneFogSettings::Create(true, 4, 0.5f, 0.0f, 1e9f));
    const TSkyBoxShaderData& d = Sky->SkyMaterial()->ShaderData();
    // 5 is the exponential bit 4 with 1 added: the record's fog mode carries the enabled flag as
    // bit 1.
    EXPECT_EQ(d.FogMode, 5);
    EXPECT_EQ(d.FogDensity, 0.5f);
    EXPECT_EQ(d.FogStart, 0.01f) << "held to 0.01 .. 1000";
    EXPECT_EQ(d.FogEnd, 100000.0f) << "held to 1 .. 100000";
    EXPECT_EQ(d.Settings.X, 0);
    EXPECT_EQ(d.Settings.Y, 1);
    EXPECT_EQ(d.Resolution.X, 64);
    EXPECT_EQ(d.Resolution.Y, 64);
    // The eye position's W is 1, a point rather than a direction.
    EXPECT_EQ(d.EyePos.W, 1);
    EXPECT_TRUE(d.ViewMatrix == FContext->CurrentCameraMatrix());
    EXPECT_TRUE(d.ModelMatrix == FContext->CurrentMatrix());
    // The -1 Y scale times the 500 size.
    EXPECT_EQ(d.ModelMatrix.m22, -500) << "mirrored and sized";
    EXPECT_TRUE(d.ModelViewProjMatrix == FContext->CurrentModelViewProjectionMatrix());
}

// ---------------------------------------------------------------- in the viewport

class SkyBoxInViewport : public ::testing::Test {
protected:
    // Each viewport test runs in its own headless application, ended in TearDown.
    void SetUp() override
    {
        StartHeadlessApplication();
    }
    void TearDown() override
    {
        EndHeadlessApplication(true);
    }
};

// A sky box far from the camera stays renderable and leaves the scene bounds at zero, while a
// plane at the same place is culled and stretches them.
TEST_F(SkyBoxInViewport, TheSkyBoxIsNeverCulledAndNeverEnlargesTheSceneBounds)
{
    TForm* form = Application().CreateForm<TForm>();
    form->SetClientWidth(64);
    form->SetClientHeight(64);
    auto* vp = new TKorvaneViewport(form);
    auto* sky = new TKorvaneSkyBox(form);
    sky->SetParent(vp);
    sky->Position().SetPoint({10000, 0, 0}); // far outside any frustum
    TBoundingBox bounds(0, 0, 0, 0, 0, 0);
    // 1 radian of view, near 1 and far 100, looking along +Z from the origin: 10000 along X lies
    // far outside.
    const TKorvaneFrustum frustum = TKorvaneFrustum::Create(
        TMatrix3D::CreatePerspectiveFovRH(1, 1, 1, 100),
        TMatrix3D::CreateLookAtDirRH(TPoint3D(0, 0, 0), TPoint3D(0, 0, 1), TPoint3D(0, -1, 0)), TPoint3D(0, 0, 0));
    EXPECT_TRUE(TKorvaneRenderingHelper::Renderable(sky, frustum, {}, bounds, true, true));
    TKorvaneRenderingHelper::UpdateSceneBounds(sky, {}, bounds);
    EXPECT_EQ(bounds.Left, 0);
    EXPECT_EQ(bounds.Right, 0);
    EXPECT_EQ(bounds.Top, 0);
    EXPECT_EQ(bounds.Far, 0);
    // A plane out there would be culled and would enlarge them.
    auto* plane = new TKorvanePlane(form);
    plane->SetParent(vp);
    plane->Position().SetPoint({10000, 0, 0});
    // The same check with the same frustum culls the plane.
    EXPECT_FALSE(TKorvaneRenderingHelper::Renderable(plane, frustum, {}, bounds, true, true));
    TKorvaneRenderingHelper::UpdateSceneBounds(plane, {}, bounds);
    // The plane's box reaches past 9000 along X.
    EXPECT_GT(bounds.Right, 9000);
}

// A Blank sky box fills a 64 x 64 viewport's frame with its diffuse colour over the black
// background.
TEST_F(SkyBoxInViewport, AFrameShowsTheSkyBehindTheScene)
{
    TForm* form = Application().CreateForm<TForm>();
    form->SetClientWidth(64);
    form->SetClientHeight(64);
    auto* vp = new TKorvaneViewport(form);
    vp->SetColor(0xFF000000);
    auto* sky = new TKorvaneSkyBox(form);
    sky->SetParent(vp);
    sky->SetMode(TKorvaneSkyBoxMode::Blank);
    sky->SetDiffuse(0xFF20C040);
    vp->SetUseFixedFrameRate(false);
    vp->RenderManual();
    // The sky box comes first in the viewport's rendering list, so it is drawn before the scene.
    ASSERT_EQ(vp->RenderingList().front(), sky);
    TBitmap* frame = vp->FrameBitmap();
    ASSERT_EQ(frame->Width(), 64);
    const std::vector<uint8_t> rgba = frame->ToRGBA();
    // Four corners, 2 pixels in, and the centre.
    for (auto [x, y] : {std::pair{2, 2}, {61, 2}, {32, 32}, {2, 61}, {61, 61}}) {
        // Row-major RGBA: pixel (x, y) starts at (y * 64 + x) * 4.
        const size_t i = (size_t(y) * 64 + size_t(x)) * 4;
        const Rgba8 p{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
        EXPECT_TRUE(NearColor(p, {0x20, 0xC0, 0x40, 0xFF}, 3))
            << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
    }
}

} // namespace

namespace {

// A form with a viewport showing a sky box, drawn once: its picture.
RgbaImage Drawn(TForm* AForm)
{
    // Finds the viewport by the name the test gave it; without it, an empty image is returned
    // rather than a null being dereferenced.
    auto* vp = dynamic_cast<TKorvaneViewport*>(AForm->FindComponent("View"));
    EXPECT_NE(vp, nullptr);
    if (!vp) return {};
    vp->SetUseFixedFrameRate(false);
    // One manual render, without waiting for the frame rate, fills the frame bitmap that is read
    // next.
    vp->RenderManual();
    TBitmap* frame = vp->FrameBitmap();
    return RgbaImage(frame->Width(), frame->Height(), frame->ToRGBA());
}

// A form holding a sky box, at its defaults or with its own material source
// named by the user, writes a text that reads back to the same text, the
// same placement and the same picture; the sky box's own source is left
// out, as the sky box makes it again.
TEST_F(SkyBoxInViewport, AFormHoldingASkyBoxReadsBackToTheSameTextAndPicture)
{
    // The stars twinkle with the time of the sky's clock: one standing still
    // shows both skies at the same moment.
    TManualClock clock;
    // The scope holds the manual clock as the default clock until the test's end.
    TDefaultClockScope still(&clock);
    // Once at the defaults, and once with the sky's own material source named by the user.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "its material source named" : "at its defaults");
        TForm* form = Application().CreateForm<TForm>();
        form->SetClientWidth(64);
        form->SetClientHeight(64);
        auto* vp = new TKorvaneViewport(form);
        vp->SetName("View");
        auto* sky = new TKorvaneSkyBox(form);
        sky->SetName("Sky");
        sky->SetParent(vp);
        if (named) sky->SkyMaterialSource()->SetName("SkyMat");
        const std::string text = WriteComponentResource(form);
        // Neither the material source property nor a user's name for the source is written.
        EXPECT_EQ(text.find("MaterialSource"), std::string::npos) << text;
        EXPECT_EQ(text.find("SkyMat"), std::string::npos) << text;

        TForm* read = Application().CreateForm<TForm>();
        ASSERT_NO_THROW(ReadComponentResource(read, text)) << text;
        // The read form must write exactly the same text again.
        EXPECT_EQ(WriteComponentResource(read), text);
        auto* readSky = dynamic_cast<TKorvaneSkyBox*>(read->FindComponent("Sky"));
        ASSERT_NE(readSky, nullptr);
        // The read sky box drew from its own material source, made again on reading.
        EXPECT_EQ(readSky->MaterialSource(), readSky->SkyMaterialSource());
        EXPECT_EQ(readSky->AbsoluteMatrix(), sky->AbsoluteMatrix());
        // The mirror survives the trip through text.
        EXPECT_EQ(readSky->Scale().Point(), TPoint3D(1, -1, 1));
        const RgbaImage before = Drawn(form);
        // Both forms are drawn under the same still clock and must give matching pictures.
        EXPECT_TRUE(ImagesMatch(Drawn(read), before, {}, named ? "named" : "defaults"));
        // Not only the background: the sky covers the frame's centre.
        EXPECT_NE(std::vector<uint8_t>(before.Pixel(32, 32), before.Pixel(32, 32) + 3), std::vector<uint8_t>(3, 0));
        // Both forms are freed before the next round makes new ones.
        read->Free();
        form->Free();
    }
}

// The sky box and its copy, moved, scaled and turned alike, stay alike: the
// copy keeps the mirror of its scale.
TEST_F(SkyBoxInViewport, ACopiedSkyBoxKeepsItsMirrorWhenMoved)
{
    TForm* form = Application().CreateForm<TForm>();
    auto* sky = new TKorvaneSkyBox(form);
    TKorvaneDuplicator duplicator;
    // Duplicates the sky box into the same form with default options.
    auto* copy = dynamic_cast<TKorvaneSkyBox*>(duplicator.Duplicate(sky, form, {}));
    ASSERT_NE(copy, nullptr);
    // The copy draws from a material source of its own, as the original does.
    EXPECT_EQ(copy->MaterialSource(), copy->SkyMaterialSource());
    EXPECT_EQ(copy->AbsoluteMatrix(), sky->AbsoluteMatrix());
    // The same moves applied to both must keep their matrices and scales equal, mirror included.
    test::MoveScaleAndTurn(sky);
    test::MoveScaleAndTurn(copy);
    EXPECT_EQ(copy->AbsoluteMatrix(), sky->AbsoluteMatrix());
    EXPECT_EQ(copy->Scale().Point(), sky->Scale().Point());
    form->Free();
}

} // namespace
