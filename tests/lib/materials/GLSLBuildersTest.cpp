/*
 * Tests the GLSL vertex and fragment builders. The platform defines are derived from GL strings,
 * which come either from a TFixedGLStrings or from the live render context. Each builder keeps its
 * own changes to defines it shares with other builders made from the same strings, and each stage
 * carries its own stage defines. The generated text follows define changes at once, uses CRLF line
 * ends, and writes numbers the same way in any locale. TShaderPair and BuildProgram give a
 * configured builder pair and a compile-and-link step against GL.
 */
#include <gtest/gtest.h>

#include <set>

#include "Korvane.Context.h"
#include "ShaderTestSupport.h"

using namespace korvane;
using namespace korvane::test;

TEST(GLSLBuilders, PlatformDefinesComeFromTheGLStrings)
{
    // The extension string holds a double space and a trailing space, and only three names are
    // expected, so the split drops empty pieces.
    const TFixedGLStrings strings("Mesa Test", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.6.0 NVIDIA 535.104.05",
                                  "GL_ARB_one GL_ext_Two  GL_THREE ");
    auto vs = TKorvaneGLSLVertexShader::Create(nullptr, &strings);
    EXPECT_EQ(vs->Vendor(), "Mesa Test");
    EXPECT_EQ(vs->Renderer(), "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(vs->Version(), "4.6.0 NVIDIA 535.104.05");
    EXPECT_EQ(vs->Extensions(), (std::vector<std::string>{"GL_ARB_one", "GL_ext_Two", "GL_THREE"}));

    // Vendor, renderer and extension defines are upper-cased, so "GL_ext_Two" becomes
    // "GL_EXT_TWO". The version contributes only its first word, "4.6.0".
    for (const char* define : {KorvanePlatformDefine, "MESA TEST", "LLVMPIPE (LLVM 15.0.6, 256 BITS)", "4.6.0",
                               "GL_ARB_ONE", "GL_EXT_TWO", "GL_THREE"}) {
        ASSERT_TRUE(vs->Defined(define)) << define;
        // A platform define is a flag whose value reads as boolean true.
        EXPECT_TRUE(vs->Defines().at(define).AsBoolean()) << define;
    }
    EXPECT_FALSE(vs->Defined("NVIDIA")) << "only the first word of the version";
    EXPECT_FALSE(vs->Defined("")) << "no empty extension names";
    // Platform, vendor, renderer, version, three extensions and three stage defines.
    EXPECT_EQ(vs->Defines().size(), 10u);
}

// Builders of the same strings share their platform defines: what one builder
// adds, overrides or removes stays its own, and other strings give other defines.
TEST(GLSLBuilders, PlatformDefinesChangedByOneBuilderStayItsOwn)
{
    const TFixedGLStrings strings("Vendor", "Renderer", "4.5", "GL_ONE GL_TWO");
    auto changed = TKorvaneGLSLVertexShader::Create(nullptr, &strings);
    auto other = TKorvaneGLSLVertexShader::Create(nullptr, &strings);

    // GL_ONE is already a shared platform define, so this overrides it in this builder with the
    // integer 3.
    changed->AddDefine("GL_ONE", TValue::From<int32_t>(3));
    EXPECT_TRUE(changed->Defined("GL_ONE", TValue::From<int32_t>(3), doEqual));
    EXPECT_EQ(changed->Defines().at("GL_ONE").AsInteger(), 3);
    changed->RemoveDefine("GL_TWO");
    EXPECT_FALSE(changed->Defined("GL_TWO"));
    EXPECT_EQ(changed->Defines().count("GL_TWO"), 0u);
    EXPECT_TRUE(changed->Defined("GL_ONE", TValue::From<int32_t>(3), doEqual)) << "the override survives";
    changed->RemoveDefine("GL_ONE");
    EXPECT_FALSE(changed->Defined("GL_ONE")) << "removing an override removes the shared define beneath";
    EXPECT_TRUE(changed->Defined("VENDOR"));
    // Both builders start with nine defines: platform, vendor, renderer, version, two extensions
    // and three stage defines. Removing GL_TWO and GL_ONE leaves this builder with 9 - 2 = 7.
    EXPECT_EQ(changed->Defines().size(), other->Defines().size() - 2);

    EXPECT_TRUE(other->Defined("GL_TWO"));
    EXPECT_TRUE(other->Defines().at("GL_ONE").AsBoolean());
    // A builder created after the removals still sees GL_ONE, so removing a define never touched
    // the shared set.
    EXPECT_TRUE(TKorvaneGLSLVertexShader::Create(nullptr, &strings)->Defined("GL_ONE"));

    // A second strings object gives its own set of platform defines, with no mixing in either
    // direction.
    const TFixedGLStrings others("Vendor", "Renderer", "4.5", "GL_THREE");
    auto third = TKorvaneGLSLVertexShader::Create(nullptr, &others);
    EXPECT_TRUE(third->Defined("GL_THREE"));
    EXPECT_FALSE(third->Defined("GL_ONE"));
    EXPECT_TRUE(other->Defined("GL_ONE")) << "a builder keeps the defines of its own strings";
    EXPECT_FALSE(other->Defined("GL_THREE"));
}

TEST(GLSLBuilders, MissingPlatformStringsGiveNoError)
{
    // Every GL string is empty, yet creating the builder and generating its text must still work.
    const TFixedGLStrings empty("", "", "", "");
    auto fs = TKorvaneGLSLFragmentShader::Create(nullptr, &empty);
    EXPECT_TRUE(fs->Extensions().empty());
    // The platform define, one empty-named define for vendor and renderer, no version,
    // and the four fragment defines.
    EXPECT_EQ(fs->Defines().size(), 6u);
    // The full text, down to main, is still generated.
    EXPECT_NE(fs->ToString().find("void main(){"), std::string::npos);
}

TEST(GLSLBuilders, StageDefines)
{
    TShaderPair pair;
    for (const char* define : {"VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS"}) EXPECT_TRUE(pair.VS->Defined(define));
    EXPECT_FALSE(pair.VS->Defined("FRAGMENTSHADER"));
    EXPECT_FALSE(pair.VS->Defined("USE_EMISSIVE"));
    for (const char* define : {"FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE"})
        EXPECT_TRUE(pair.FS->Defined(define));
    EXPECT_FALSE(pair.FS->Defined("VERTEXSHADER"));
    // The uniform block node in the vertex globals is bound to binding point 0.
    EXPECT_EQ(pair.VS->Globals()->FindNode<TKorvaneGLSLUBOShaderData>("", true)->Binding(), 0);
}

// Without strings of its own a builder asks the render context's class
// functions, which answer the GL strings of the context in use.
TEST(GLSLBuilders, ContextStringsComeFromTheRenderContext)
{
    // A current GL context must exist before the context class functions or glGetString can
    // answer.
    EnsureGLContext();
    auto vs = TKorvaneGLSLVertexShader::Create(nullptr);
    EXPECT_EQ(vs->Vendor(), TKorvaneContext::GetVendorName());
    EXPECT_EQ(vs->Renderer(), TKorvaneContext::GetRendererName());
    EXPECT_EQ(vs->Version(), TKorvaneContext::GetVersion());
    EXPECT_EQ(vs->Vendor(), reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    EXPECT_EQ(vs->Renderer(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    EXPECT_EQ(vs->Version(), reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    // The same extensions as GL enumerates one by one (the string lists them in its own order).
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // With zero extensions the set comparison below would pass without testing anything.
    ASSERT_GT(count, 0);
    std::set<std::string> enumerated;
    for (GLint i = 0; i < count; ++i)
        enumerated.insert(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))));
    // The sizes are compared first because the set comparison alone would hide duplicate names in
    // the builder's list.
    ASSERT_EQ(vs->Extensions().size(), size_t(count));
    EXPECT_EQ(std::set<std::string>(vs->Extensions().begin(), vs->Extensions().end()), enumerated);
    // Each reported extension must also appear as an upper-case define.
    for (const std::string& extension : vs->Extensions()) EXPECT_TRUE(vs->Defined(UpperCase(extension))) << extension;
    EXPECT_TRUE(vs->Defined(UpperCase(vs->Vendor())));
}

TEST(GLSLBuilders, NoFeatureShadersCompileAndLink)
{
    TShaderPair pair;
    std::string error;
    // BuildProgram returns 0 on failure and puts the compiler or linker message in error.
    GLuint program = BuildProgram(pair.VS->ToString(), pair.FS->ToString(), "no features", error);
    EXPECT_NE(program, 0u) << error;
    if (program) glDeleteProgram(program);
}

TEST(GLSLBuilders, TextFollowsTheDefinesWithoutRebuilding)
{
    TShaderPair pair;
    // This text has no defines beyond the stage and platform ones, and it is the baseline for the
    // last check.
    const std::string plain = pair.FS->ToString();
    EXPECT_EQ(plain.find("LOCALS.Attenuation"), std::string::npos);
    // Adding LIGHTING to the existing fragment builder changes its next ToString output without
    // creating a new builder.
    pair.Fragment({"LIGHTING"});
    EXPECT_NE(pair.FS->ToString().find("  LOCALS.Attenuation = 1.0;\r\n"), std::string::npos);
    pair.FS->RemoveDefine("LIGHTING");
    // Removing the define must restore the text byte for byte.
    EXPECT_EQ(pair.FS->ToString(), plain);
}

TEST(GLSLBuilders, TextUsesCRLFAndEnUSNumbersInAnyLocale)
{
    // Each call builds a fresh pair, so the second call generates everything while the
    // comma-decimal locale is active.
    auto generate = [] {
        TShaderPair pair;
        pair.Both({"LIGHTING", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING", "CLIPPINGPLANE"});
        pair.Fragment({"PBR", "TONEMAP_UNCHARTED2"});
        return pair.VS->ToString() + pair.FS->ToString();
    };
    const std::string classic = generate();
    // Every LF must come right after a CR, and every CR right before an LF, so the text has no
    // bare line end of either kind.
    for (size_t i = 0; i < classic.size(); ++i) {
        if (classic[i] == '\n') {
            ASSERT_TRUE(i > 0 && classic[i - 1] == '\r') << "bare LF at " << i;
        }
        if (classic[i] == '\r') {
            ASSERT_TRUE(i + 1 < classic.size() && classic[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    EXPECT_NE(classic.find("LOCALS.Attenuation = 1.0;"), std::string::npos);
    // Numbers are written with a dot and two decimals, as in 0.00.
    EXPECT_NE(classic.find("LOCALS.Ambient = vec3(0.00, 0.00, 0.00);"), std::string::npos);

    // This switches the process to a comma-decimal locale for its lifetime. The two asserts check
    // that the switch really happened, because otherwise the final comparison would prove nothing.
    CommaDecimalLocale german;
    ASSERT_TRUE(german.Active()) << "the de_DE.UTF-8 locale is not installed";
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the comma-decimal locale is not in effect";
    // Text generated under the comma locale must equal the text generated before it.
    EXPECT_EQ(generate(), classic);
}
