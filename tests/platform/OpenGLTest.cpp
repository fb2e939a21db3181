// The platform's GL basics that the form painter builds on: compiling and
// linking with the failure named, instead of a program that silently draws nothing.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>

#include "GLTestHarness.h"
#include "Platform.OpenGL.h"
#include "Platform.SysUtils.h"

using namespace korvane;
using namespace korvane::test;

namespace {
const char* const GoodVertex = "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n";
const char* const GoodFragment = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n";
// Compiles on its own; only the link finds the function has no body.
const char* const UnresolvedVertex =
    "#version 430\nvoid helper();\nvoid main() { helper(); gl_Position = vec4(0.0); }\n";

// The message of what AWork raises; empty when it raises nothing.
template <class F>
std::string FailureOf(F&& AWork)
{
    try {
        AWork();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}
} // namespace

TEST(GLPrograms, AProgramThatDoesNotLinkIsReportedWithItsLog)
{
    EnsureGLContext();
    GLErrorNetPause pause; // the driver's own report of the failure is expected here

    const TGLName vs = CompileGLShader(GL_VERTEX_SHADER, UnresolvedVertex, "Test.Vertex");
    const TGLName fs = CompileGLShader(GL_FRAGMENT_SHADER, GoodFragment, "Test.Fragment");
    const TGLName program = TGLName::Create(TGLObjectKind::Program, "Test.Unlinked");
    glAttachShader(program.Get(), vs.Get());
    glAttachShader(program.Get(), fs.Get());
    const std::string failure = FailureOf([&] { LinkGLProgram(program.Get(), "Test.Unlinked"); });
    ASSERT_EQ(failure.rfind("Test.Unlinked: ", 0), 0u) << "the link failure was not reported: " << failure;
    EXPECT_GT(failure.size(), std::string("Test.Unlinked: ").size()) << "the link log is missing";

    // The same program from sound stages links without a word.
    const TGLName good = CompileGLShader(GL_VERTEX_SHADER, GoodVertex, "Test.GoodVertex");
    const TGLName linked = TGLName::Create(TGLObjectKind::Program, "Test.Linked");
    glAttachShader(linked.Get(), good.Get());
    glAttachShader(linked.Get(), fs.Get());
    EXPECT_EQ(FailureOf([&] { LinkGLProgram(linked.Get(), "Test.Linked"); }), "");
    GLint status = GL_FALSE;
    glGetProgramiv(linked.Get(), GL_LINK_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE);
}

TEST(GLPrograms, AStageThatDoesNotCompileIsReportedWithItsLog)
{
    EnsureGLContext();
    GLErrorNetPause pause;
    const std::string failure = FailureOf([] {
        CompileGLShader(GL_FRAGMENT_SHADER, "#version 430\nvoid main() { no_such_call(); }\n", "Test.Broken");
    });
    ASSERT_EQ(failure.rfind("Test.Broken: ", 0), 0u) << failure;
    EXPECT_GT(failure.size(), std::string("Test.Broken: ").size()) << "the compile log is missing";
}
