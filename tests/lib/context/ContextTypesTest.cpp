/*
 * Tests the context's error-reporting helpers, its GL error draining and the value records it
 * hands to shaders and GL. The ErrorReporting fixture routes every report into GTypesCalls: SetUp
 * installs RecordingTypesHandler as ContextErrorHandler, and TearDown removes it and sets
 * RaiseShaderCompileErrors back to true. This lets each test see the kind and text of every report
 * made during it. Tests that call into GL first assert that a context is available. The record
 * tests build values through their Create functions and check each field and each conversion to GL
 * enums.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Context.GLES.Windows.h"
#include "Korvane.Context.Types.OpenGL.h"
#include "Korvane.GL.Internal.h"
#include "LogCapture.h"

using namespace korvane;

namespace {
// One call to the error handler as it arrived: the kind byte and the full message text, which
// includes its bracketed prefix.
struct TypesHandlerCall {
    uint8_t Kind;
    std::string Message;
};
// Shared by every test in the file and cleared in SetUp and at the start of each looped case, so a
// size check counts only the reports of the current case.
std::vector<TypesHandlerCall> GTypesCalls;
// Has the signature ContextErrorHandler takes; it ignores the object and appends calls in the
// order they are made.
void RecordingTypesHandler(TObject*, uint8_t Kind, const std::string& Message) { GTypesCalls.push_back({Kind, Message}); }

class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTypesCalls.clear();
        // Installed before each test so that every Raise helper's report is recorded rather than
        // sent to a default handler.
        ContextErrorHandler = RecordingTypesHandler;
    }
    void TearDown() override
    {
        ContextErrorHandler = nullptr;
        // One test changes this global, and left false it would stop later tests' shader errors
        // from raising.
        RaiseShaderCompileErrors = true;
    }
};

// Two %s slots, filled in order with the program name and the annotated log; the raise helper
// fills the second with AnnotateShaderLog's result, not the raw log.
const char* const VertexMessage = "Cannot create Vertex-Shader for '%s':\r\n%s";
// Uses \r\n line ends. The annotated outputs below carry each source line without its line end,
// after a tab.
const std::string Source = "#version 430\r\nvoid main()\r\n{\r\n    gl_Position = vec4(x);\r\n}\r\n";
} // namespace

// Each log line is followed by the source line it names, after a tab.
TEST_F(ErrorReporting, CompileLogsAreAnnotatedWithTheirSourceLines)
{
    struct Case {
        const char* Name;
        std::string Log;
        std::string Annotated;
    } cases[] = {
        {"classic form", "ERROR: 0:4: 'x' : undeclared identifier\n",
         "\r\nERROR: 0:4: 'x' : undeclared identifier\r\n\r\n\t    gl_Position = vec4(x);\r\n\r\n"},
        {"Mesa form", "0:4(22): error: `x' undeclared\n",
         "\r\n0:4(22): error: `x' undeclared\r\n\r\n\t    gl_Position = vec4(x);\r\n\r\n"},
        {"two lines, second without a number", "0:2(1): error: a\nwarning: b\n",
         "\r\n0:2(1): error: a\r\n\r\n\tvoid main()\r\n\r\n\r\nwarning: b\r\n\r\n"},
        {"line 0 is taken as line 1", "ERROR: 0:0: bad\n", "\r\nERROR: 0:0: bad\r\n\r\n\t#version 430\r\n\r\n"},
        {"a line beyond the source names none", "ERROR: 0:99: far\n", "\r\nERROR: 0:99: far\r\n\r\n"},
        {"a number that is not one", "ERROR: 0:4x: odd\n", "\r\nERROR: 0:4x: odd\r\n\r\n"},
        {"empty lines are skipped", "\n\nERROR: 0:1: a\n", "\r\nERROR: 0:1: a\r\n\r\n\t#version 430\r\n\r\n"},
        {"empty log", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // SCOPED_TRACE puts the case name in any failure, since all eight cases share this one
        // assertion.
        EXPECT_EQ(AnnotateShaderLog(c.Log, Source), c.Annotated);
    }
}

TEST_F(ErrorReporting, ShaderCompileErrorsRaiseOnlyWhenBothFlagsAreSet)
{
    const std::string log = "0:4(22): error: `x' undeclared\n";
    // The expected text is built from AnnotateShaderLog itself, so only the wrapping done by
    // RaiseShaderCompileException is under test here.
    const std::string message =
        "Cannot create Vertex-Shader for 'prog':\r\n" + AnnotateShaderLog(log, Source);
    struct Case {
        bool Raise, Global, Raises;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ARaise " << c.Raise << " RaiseShaderCompileErrors " << c.Global);
        GTypesCalls.clear();
        RaiseShaderCompileErrors = c.Global;
        test::LogCapture capture;
        bool raised = false;
        try {
            // The null first argument is the object passed through to the handler, which the
            // recording handler ignores.
            RaiseShaderCompileException(nullptr, c.Raise, VertexMessage, "prog", log, Source);
        } catch (const EContext3DException& e) {
            raised = true;
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_EQ(raised, c.Raises);
        // Checked outside the try because every case reports, whether or not it raises.
        EXPECT_TRUE(capture.Contains("[Shader Compile Exception]: " + message));
        ASSERT_EQ(GTypesCalls.size(), 1u);
        // Kind 1 marks a shader compile report; ContextAndInitialisationErrors checks kinds 0 and
        // 2.
        EXPECT_EQ(GTypesCalls[0].Kind, 1);
        EXPECT_EQ(GTypesCalls[0].Message, "[Shader Compile Exception]: " + message);
    }
}

TEST_F(ErrorReporting, EmptyLogGivesTheMessageWithAnEmptyText)
{
    try {
        // An empty log annotates to an empty string, so the message ends right after the first
        // \r\n.
        RaiseShaderCompileException(nullptr, true, VertexMessage, "prog", "", Source);
        // Reached only if no exception is thrown.
        FAIL();
    } catch (const EContext3DException& e) {
        EXPECT_EQ(e.Message(), "Cannot create Vertex-Shader for 'prog':\r\n");
    }
}

// The compiler's own log, annotated: the line it complains about follows it.
TEST_F(ErrorReporting, RealCompilerLogNamesTheOffendingLine)
{
    ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
    const std::string source = "#version 430\nvoid main()\n{\n    float y = undefinedThing;\n}\n";
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    {
        // The compiler reports the failure as a debug error message too.
        test::GLErrorNetPause pause;
        glCompileShader(shader);
    }
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(length), '\0');
    // The reported length counts the terminating NUL, so the buffer holds it and the next step
    // strips it.
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    glDeleteShader(shader);
    // Cuts the string at its first NUL so the annotation does not see trailing zero bytes.
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(AnnotateShaderLog(log, source).find("\r\n\t    float y = undefinedThing;\r\n"), std::string::npos)
        << log;
}

TEST_F(ErrorReporting, ContextAndInitialisationErrors)
{
    {
        test::LogCapture log;
        try {
            // Printf-style: the varargs fill %s and %d in order.
            RaiseContextExceptionFmt(nullptr, "cannot begin rendering scene for %s: %d", "TContextOpenGLWindows", 1282);
            FAIL();
        } catch (const EContext3DException& e) {
            EXPECT_EQ(e.Message(), "cannot begin rendering scene for TContextOpenGLWindows: 1282");
        }
        EXPECT_TRUE(log.Contains("[Context Exception]: cannot begin rendering scene for TContextOpenGLWindows: 1282"));
    }
    try {
        // Takes its format arguments as a braced list rather than varargs.
        RaiseInitializationException(nullptr, "Failed to initialize context: %s", {"boom"});
        FAIL();
    } catch (const EContext3DException&) {
        FAIL() << "initialisation errors raise the plain class";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Failed to initialize context: boom");
    }
    // Two reports: the context error from the inner block (kind 0) and the initialisation error
    // (kind 2).
    ASSERT_EQ(GTypesCalls.size(), 2u);
    EXPECT_EQ(GTypesCalls[0].Kind, 0);
    EXPECT_EQ(GTypesCalls[1].Kind, 2);
    EXPECT_EQ(GTypesCalls[1].Message, "[Initialization Exception]: Failed to initialize context: boom");
}

// ---------------------------------------------------------------------------

TEST(GLErrors, DrainingStopsWhenNothingIsPendingAndAfterSixteenReads)
{
    ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
    // Nothing pending yet, so the drain returns 0.
    EXPECT_EQ(ClearGLErrors(), 0u);
    // Leaves an error pending, which the next line expects to read back as GL_INVALID_ENUM.
    test::LeaveGLErrorPending();
    EXPECT_EQ(ClearGLErrors(), static_cast<uint32_t>(GL_INVALID_ENUM));
    // The previous drain consumed the error, so nothing remains.
    EXPECT_EQ(ClearGLErrors(), 0u);
    test::LeaveGLErrorPending();
    EXPECT_TRUE(HasGLErrors());
    // HasGLErrors consumes what it finds too, so a second call right after sees nothing.
    EXPECT_FALSE(HasGLErrors());

    // A source that never stops reporting is read 16 times, no more.
    static int reads;
    // Static so that the captureless lambdas below can use it while staying convertible to the
    // source type DrainGLErrors takes.
    reads = 0;
    // The source never returns 0, so draining ends at the read limit; ORing 0x0500 sixteen times
    // leaves 0x0500.
    EXPECT_EQ(DrainGLErrors([]() -> uint32_t {
                  ++reads;
                  return 0x0500;
              }),
              0x0500u);
    EXPECT_EQ(reads, 16);
    reads = 0;
    // Reads 1 to 3 return 0x0500 shifted by 0, 1 and 2 (0x0500, 0x0A00, 0x1400), and read 4
    // returns 0, which ends draining with the OR of the three.
    EXPECT_EQ(DrainGLErrors([]() -> uint32_t { return ++reads <= 3 ? 0x0500u << (reads - 1) : 0u; }),
              0x0500u | 0x0A00u | 0x1400u);
    EXPECT_EQ(reads, 4);
}

TEST(ContextRecords, BlendSettingsAndConversions)
{
    // The default is enabled, adds, and uses ONE with ONE_MINUS_SRC_COLOR for colour but
    // ONE_MINUS_SRC_ALPHA for alpha.
    const auto def = TBlendSetting::Create();
    EXPECT_TRUE(def.Enabled);
    EXPECT_EQ(def.Func, TBlendEquationFunc::befAdd);
    EXPECT_EQ(def.AlphaFunc, TBlendEquationFunc::befAdd);
    EXPECT_EQ(def.ColorSource, TBlendFactor::bfOne);
    EXPECT_EQ(def.ColorDest, TBlendFactor::bfOneMinusSrcColor);
    EXPECT_EQ(def.AlphaSource, TBlendFactor::bfOne);
    EXPECT_EQ(def.AlphaDest, TBlendFactor::bfOneMinusSrcAlpha);
    EXPECT_FALSE(TBlendSetting::Create(false).Enabled);
    // The argument changes only Enabled; the factors stay the defaults.
    EXPECT_EQ(TBlendSetting::Create(false).ColorDest, TBlendFactor::bfOneMinusSrcColor);
    // Differs from the default in ColorDest, which becomes ONE_MINUS_SRC_ALPHA.
    const auto fmx = TBlendSetting::CreateForFMX();
    EXPECT_EQ(fmx.ColorDest, TBlendFactor::bfOneMinusSrcAlpha);
    EXPECT_EQ(fmx.AlphaDest, TBlendFactor::bfOneMinusSrcAlpha);
    // Given only colour settings, Create copies the function and both factors to the alpha side as
    // well.
    const auto two = TBlendSetting::Create(true, TBlendEquationFunc::befMax, TBlendFactor::bfSrcAlpha,
                                           TBlendFactor::bfDstColor);
    EXPECT_EQ(two.AlphaFunc, TBlendEquationFunc::befMax);
    EXPECT_EQ(two.AlphaSource, TBlendFactor::bfSrcAlpha);
    EXPECT_EQ(two.AlphaDest, TBlendFactor::bfDstColor);

    // GL enums in TBlendFactor order, so index i is the value expected for factor i.
    const uint32_t factors[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(BlendFactorToGL(static_cast<TBlendFactor>(i)), factors[i]) << i;
    // A factor past the last one falls back to GL_ONE.
    EXPECT_EQ(BlendFactorToGL(static_cast<TBlendFactor>(11)), static_cast<uint32_t>(GL_ONE));
    const uint32_t operations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(BlendOperationToGL(static_cast<TBlendEquationFunc>(i)), operations[i]) << i;
    // An unknown operation falls back to GL_FUNC_ADD.
    EXPECT_EQ(BlendOperationToGL(static_cast<TBlendEquationFunc>(200)), static_cast<uint32_t>(GL_FUNC_ADD));

    const auto smooth = TSmoothSetting::Create();
    EXPECT_TRUE(smooth.Targets.Contains(TSmoothTarget::stPoints));
    EXPECT_TRUE(smooth.Targets.Contains(TSmoothTarget::stLines));
    EXPECT_TRUE(smooth.Targets.Contains(TSmoothTarget::stPolygons));
}

TEST(ContextRecords, ShaderLightFromASpotLight)
{
    // A disabled spot light with colour 0xFF336699, a cutoff of 60 and an exponent of 7, at
    // (1,2,3) pointing down Y.
    const auto d = TLightDescription::Create(false, 0xFF336699, TLightType::Spot, 60, 7, TPoint3D(1, 2, 3),
                                             TPoint3D(0, -1, 0));
    const auto l = TKorvaneShaderLight::Create(d);
    EXPECT_EQ(l.Enabled, 0);
    EXPECT_FALSE(l.IsEnabled());
    // The light type is stored as an integer; Spot becomes 2.
    EXPECT_EQ(l.LightType, 2);
    EXPECT_EQ(l.Reserved1[0] | l.Reserved1[1] | l.Reserved1[2], 0);
    // Position and direction gain a fourth component of 1.
    EXPECT_EQ(l.Position, TVector3D(1, 2, 3, 1));
    EXPECT_EQ(l.Direction, TVector3D(0, -1, 0, 1));
    EXPECT_FLOAT_EQ(l.SpotCutoff, 60);
    // The cosine of the 60 degree cutoff, 0.5, is stored alongside the angle.
    EXPECT_FLOAT_EQ(l.SpotCosCutoff, 0.5f);
    EXPECT_FLOAT_EQ(l.SpotExponent, 7);
    // Ambient, specular, scattering, attenuations and intensity do not come from the description;
    // they take these fixed values.
    EXPECT_EQ(l.Ambient, TAlphaColorF(0, 0, 0, 1));
    EXPECT_EQ(l.Specular, TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(l.Scattering, TVector3D(0.1f, 0.0034f, 1.0f, 0.84f));
    // Each colour byte becomes a float over 255: 0x33 gives 0.2 and 0x99 gives 0.6.
    EXPECT_NEAR(l.Diffuse.R, 0x33 / 255.0, 1e-6);
    EXPECT_NEAR(l.Diffuse.G, 0x66 / 255.0, 1e-6);
    EXPECT_NEAR(l.Diffuse.B, 0x99 / 255.0, 1e-6);
    EXPECT_FLOAT_EQ(l.Diffuse.A, 1);
    EXPECT_EQ(l.ConstantAttenuation, 1);
    EXPECT_EQ(l.LinearAttenuation, 0);
    EXPECT_EQ(l.QuadraticAttenuation, 0);
    EXPECT_EQ(l.Intensity, 1);

    // The way back recovers enabled, type, colour, cutoff, exponent, position and direction.
    const auto back = l.ToLightDescription();
    EXPECT_FALSE(back.Enabled);
    EXPECT_EQ(back.LightType, TLightType::Spot);
    EXPECT_EQ(back.Color, 0xFF336699u);
    EXPECT_FLOAT_EQ(back.SpotCutOff, 60);
    EXPECT_FLOAT_EQ(back.SpotExponent, 7);
    EXPECT_EQ(back.Position, TPoint3D(1, 2, 3));
    EXPECT_EQ(back.Direction, TPoint3D(0, -1, 0));

    auto on = TKorvaneShaderLight::Create(TLightDescription::Create(true, 0xFFFFFFFF, TLightType::Point, 180, 0, {}, {}));
    // An enabled description stores 1 in the integer field.
    EXPECT_EQ(on.Enabled, 1);
    EXPECT_TRUE(on.ToLightDescription().Enabled);
    on.Enabled = -3; // a negative value counts as off
    EXPECT_FALSE(on.IsEnabled());
    EXPECT_FALSE(on.ToLightDescription().Enabled);
}

TEST(ContextRecords, MaterialDataDefaults)
{
    TKorvaneShaderMaterialData m;
    // Filling with 0xAB first shows that initialisation writes every byte rather than relying on
    // zeroed memory.
    std::memset(static_cast<void*>(&m), 0xAB, sizeof(m));
    InitShaderMaterialData(m);
    EXPECT_EQ(m._Emissive, TAlphaColorF(0, 0, 0, 1));
    EXPECT_EQ(m._Ambient, TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(m._Diffuse, TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(m._Specular, TAlphaColorF(0.75f, 0.75f, 0.75f, 1));
    EXPECT_EQ(m._Clipping, TAlphaColorF(0, 0, 0, 0));
    EXPECT_EQ(m._AlphaCutoff, TPointF(0, 0));
    // Tone-map exponent 1, shininess 32 and one texture are the numeric defaults; the pool fields
    // start at 0.
    EXPECT_EQ(m._ToneMapExp, 1.0f);
    EXPECT_EQ(m._Displacement, TVector3D(0.1f, 0.1f, 0.1f, 1));
    EXPECT_EQ(m._Features, TVector3D(1, 0, 0, 0));
    EXPECT_EQ(m._Shininess, 32.0f);
    EXPECT_EQ(m._Textures, 1);
    EXPECT_EQ(m._PoolTexturesOffset, 0);
    EXPECT_EQ(m._PoolTextures, 0);
    for (const auto& t : m._Texture) {
        EXPECT_EQ(t._Feature, TVector3D(0, 0, 0, 0));
        EXPECT_EQ(t._Tiling, TPointF(1, 1));
    }
    // Nothing of the earlier contents survives, padding included: the block goes to the GPU as it is.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
    // Offsets 92 and 168 are bytes the named-field checks above do not cover.
    EXPECT_EQ(bytes[92], 0);
    EXPECT_EQ(bytes[144 + 24], 0);
}

TEST(ContextRecords, FogPlanesAndClipPlanes)
{
    // Arguments are enabled, mode, density, start and end; the colour is not an argument and
    // starts opaque black.
    const auto fog = TKorvaneFogSettings::Create(false, 2, 0.001f, 100, 500);
    EXPECT_FALSE(fog.Enabled);
    EXPECT_EQ(fog.Mode, 2);
    EXPECT_FLOAT_EQ(fog.Density, 0.001f);
    EXPECT_EQ(fog.FogStart, 100);
    EXPECT_EQ(fog.FogEnd, 500);
    EXPECT_EQ(fog.Color, TAlphaColorF(0, 0, 0, 1));

    auto p = TPlaneF::Create(TPoint3D(0, 1, 0), -2.5f);
    EXPECT_EQ(p.Normal(), TPoint3D(0, 1, 0));
    EXPECT_EQ(p.Distance(), -2.5f);
    // The plane packs into a vector as normal x, y, z then the distance, and the raw pointer gives
    // the same order.
    EXPECT_EQ(p.AsVector3D(), TVector3D(0, 1, 0, -2.5f));
    EXPECT_EQ(p.GetPointer()[3], -2.5f);
    // The four-number form takes the components directly, as doubles stored as floats.
    const auto q = TPlaneF::Create(0.25, 0.5, 0.75, 1.0);
    EXPECT_EQ(q.AsVector3D(), TVector3D(0.25f, 0.5f, 0.75f, 1.0f));
    // Aggregate order is the enabled flag and then the plane; PClipPlaneF points at such a record.
    TClipPlaneF clip{true, q};
    PClipPlaneF pc = &clip;
    EXPECT_TRUE(pc->Enabled);
    EXPECT_EQ(pc->Plane.D, 1.0f);

    // The fourth argument lands in Bottom and the sixth in _Far.
    const auto o = TOrthographicData::Create(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(o.Left, 1);
    EXPECT_EQ(o.Bottom, 4);
    EXPECT_EQ(o._Far, 6);
}
