// The platform's GL basics that the form painter builds on: compiling and
// linking with the failure named, instead of a program that silently draws nothing.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>
#include <vector>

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

// A whole-image read fills the caller's rows, top row first, whatever pack
// state the caller left set, and leaves that state as it found it.
TEST(GLReadBack, RowsComeTopFirstWhateverPackStateWasLeftSet)
{
    EnsureGLContext();
    GLuint colour = 0, frame = 0, pack = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 2);
    glGenFramebuffers(1, &frame);
    glBindFramebuffer(GL_FRAMEBUFFER, frame);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Bottom row red, top row blue.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 4, 1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 1, 4, 1);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    glGenBuffers(1, &pack);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
    glBufferData(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
    glPixelStorei(GL_PACK_SKIP_ROWS, 1);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 2);

    std::vector<uint8_t> rows(4 * 2 * 4, 0);
    ReadGLPixelsTopFirst(4, 2, rows.data(), 16);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (int x = 0; x < 4; ++x) {
        // BGRA bytes.
        EXPECT_EQ(std::vector<uint8_t>(rows.begin() + x * 4, rows.begin() + x * 4 + 4),
                  (std::vector<uint8_t>{255, 0, 0, 255})) << "top row, pixel " << x;
        EXPECT_EQ(std::vector<uint8_t>(rows.begin() + 16 + x * 4, rows.begin() + 16 + x * 4 + 4),
                  (std::vector<uint8_t>{0, 0, 255, 255})) << "bottom row, pixel " << x;
    }
    GLint bound = 0, skipRows = 0, skipPixels = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    EXPECT_EQ(GLuint(bound), pack);
    EXPECT_EQ(skipRows, 1);
    EXPECT_EQ(skipPixels, 2);

    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &pack);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &frame);
    glDeleteRenderbuffers(1, &colour);
}
