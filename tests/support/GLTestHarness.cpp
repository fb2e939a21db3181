/*
 * Gives tests one OpenGL context and a net that turns driver error messages into test failures.
 * Shader helpers compile and link GLSL and hand back the driver's log. The error net reaches each
 * context through the EGL device's context-created hook, and GNetPauses lets a test switch it off
 * for a while. A gtest listener puts the draw state back to GL's defaults before each test.
 * OffscreenFramebuffer saves the bindings and viewport it replaces, restores them when destroyed,
 * and reads pixels back bottom row first or as a top-down image.
 */
#include "GLTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform.EGL.h"
#include "Platform.SysUtils.h"
#include "Platform.OpenGL.h"

namespace korvane::test {

namespace {
// The info log of a shader or program, through its length and text queries.
template <typename GetLength, typename GetText>
std::string InfoLog(GLuint AName, GetLength ALength, GetText AText)
{
    GLint length = 0;
    ALength(AName, &length);
    // At least one byte is allocated, so data() can take a terminator even when the driver reports
    // a length of 0.
    std::string log(size_t(std::max(length, 1)), '\0');
    AText(AName, GLsizei(log.size()), log.data());
    // The copy through c_str() stops at the driver's terminating null, which drops the padding
    // nulls from the returned log.
    return log.c_str();
}
} // namespace

GLuint CompileShaderStage(GLenum AKind, const char* ASource, std::string& ALog)
{
    const GLuint shader = glCreateShader(AKind);
    glShaderSource(shader, 1, &ASource, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    ALog = InfoLog(shader, [](GLuint AName, GLint* ALength) { glGetShaderiv(AName, GL_INFO_LOG_LENGTH, ALength); },
                   [](GLuint AName, GLsizei ASize, char* AText) { glGetShaderInfoLog(AName, ASize, nullptr, AText); });
    // A stage that fails to compile is deleted here, so the caller gets 0 and has nothing to free.
    glDeleteShader(shader);
    return 0;
}

GLuint LinkShaderStages(GLuint AVertex, GLuint AFragment, std::string& ALog, void (*ABeforeLink)(GLuint))
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, AVertex);
    glAttachShader(program, AFragment);
    // The hook runs between attach and link, because attribute location bindings only take effect
    // when the program is linked.
    if (ABeforeLink) ABeforeLink(program);
    glLinkProgram(program);
    // The stages are deleted whether or not the link succeeds. Stages still attached go only when
    // the program is deleted, so callers must not use them after this call.
    glDeleteShader(AVertex);
    glDeleteShader(AFragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    ALog = InfoLog(program, [](GLuint AName, GLint* ALength) { glGetProgramiv(AName, GL_INFO_LOG_LENGTH, ALength); },
                   [](GLuint AName, GLsizei ASize, char* AText) { glGetProgramInfoLog(AName, ASize, nullptr, AText); });
    glDeleteProgram(program);
    return 0;
}

GLuint LinkTestProgram(const char* AVertex, const char* AFragment)
{
    std::string log;
    const GLuint vs = CompileShaderStage(GL_VERTEX_SHADER, AVertex, log);
    if (!vs) throw Exception("test vertex shader: " + log);
    const GLuint fs = CompileShaderStage(GL_FRAGMENT_SHADER, AFragment, log);
    // When only the fragment stage fails, the vertex stage is freed here. After a failed link,
    // LinkShaderStages has already deleted both stages.
    if (!fs) {
        glDeleteShader(vs);
        throw Exception("test fragment shader: " + log);
    }
    const GLuint program = LinkShaderStages(vs, fs, log);
    if (!program) throw Exception("test program does not link: " + log);
    return program;
}

void EnsureGLContext()
{
    platform::EGLDevice::Instance().CreateContext();
}

namespace {
// A count of live GLErrorNetPause objects. It is atomic because the callback runs on whichever
// thread made the failing GL call.
std::atomic<int> GNetPauses{0};

void GLAPIENTRY OnGLDebugMessage(GLenum, GLenum AType, GLuint AId, GLenum, GLsizei ALength, const GLchar* AMessage,
                                 const void*)
{
    // Only error-type messages fail a test. Other types can still arrive, since the control call
    // below turns error messages on but switches none off.
    if (AType != GL_DEBUG_TYPE_ERROR || GNetPauses.load() > 0) return;
    // A negative length is read as a null-terminated message.
    const std::string text = ALength >= 0 ? std::string(AMessage, static_cast<size_t>(ALength)) : std::string(AMessage);
    ADD_FAILURE() << "OpenGL error reported by the driver (message " << AId << "): " << text;
}

// Sends the current context's debug messages to OnGLDebugMessage, on the
// thread and at the moment of the call that caused them.
void InstallOnCurrentContext()
{
    if (!platform::EGLDevice::HasCurrentContext() || !epoxy_is_desktop_gl()) return;
    // The net needs desktop GL 4.3 or KHR_debug. Without either, the context is left without it
    // and errors go unreported.
    if (epoxy_gl_version() < 43 && !epoxy_has_gl_extension("GL_KHR_debug")) return;
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output makes the callback run inside the GL call that raised the error, so
    // ADD_FAILURE blames the right test.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(OnGLDebugMessage, nullptr);
}
} // namespace

void InstallGLErrorNet()
{
    // The hook covers contexts made later, and the direct call covers a context that is already
    // current.
    platform::EGLDevice::Instance().SetContextCreatedHook(InstallOnCurrentContext);
    InstallOnCurrentContext();
}

namespace {
// The fixed-function state a draw depends on, as a fresh context has it.
// Tests set these with their own calls and through the render context, whose
// states stay set after a scene; every test starts from the defaults, as the
// first test of a process does, so that none draws with what another left.
void PutDrawStateToDefaults()
{
    if (!platform::EGLDevice::HasCurrentContext()) return;
    for (const GLenum capability : {GL_DEPTH_TEST, GL_BLEND, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                                    GL_RASTERIZER_DISCARD, GL_POLYGON_OFFSET_FILL, GL_COLOR_LOGIC_OP,
                                    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_ALPHA_TEST, GL_CLIP_DISTANCE0, GL_CLIP_DISTANCE1,
                                    GL_CLIP_DISTANCE2, GL_CLIP_DISTANCE3, GL_CLIP_DISTANCE4, GL_CLIP_DISTANCE5})
        glDisable(capability);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glStencilFunc(GL_ALWAYS, 0, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(~0u);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClearStencil(0);
}

class TGLStateRecordReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // The state is reset first and the record told afterwards, so the record re-reads the
        // default values.
        PutDrawStateToDefaults();
        NotifyGLStateChangedElsewhere();
    }
    // This runs again at the end, because the test's own GL calls changed state that the record
    // did not see.
    void OnTestEnd(const ::testing::TestInfo&) override { NotifyGLStateChangedElsewhere(); }
};
} // namespace

void InstallGLTestSupport()
{
    // The listener is appended as a raw pointer; gtest's listener list owns and deletes it.
    InstallGLErrorNet();
    ::testing::UnitTest::GetInstance()->listeners().Append(new TGLStateRecordReset);
}

GLErrorNetPause::GLErrorNetPause() { ++GNetPauses; }
GLErrorNetPause::~GLErrorNetPause() { --GNetPauses; }

void LeaveGLErrorPending()
{
    GLErrorNetPause pause;
    // The pause is alive during this call, so the synchronous callback sees a nonzero count and
    // adds no failure, while the error stays queued for glGetError.
    glEnable(0x7FFF); // no such capability
}

OffscreenFramebuffer::OffscreenFramebuffer(int width, int height) : FWidth(width), FHeight(height)
{
    EnsureGLContext();
    // The previous bindings and viewport are saved before anything is bound, so the destructor can
    // restore them.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &FPrevDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &FPrevRead);
    glGetIntegerv(GL_VIEWPORT, FPrevViewport);
    glGenFramebuffers(1, &FFramebuffer);
    glGenRenderbuffers(1, &FColor);
    glBindRenderbuffer(GL_RENDERBUFFER, FColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &FDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    // The renderbuffer binding is cleared so that no later renderbuffer call changes this object's
    // storage.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw Exception("test frame buffer is incomplete");
    Bind();
}

OffscreenFramebuffer::~OffscreenFramebuffer()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(FPrevDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(FPrevRead));
    glViewport(FPrevViewport[0], FPrevViewport[1], FPrevViewport[2], FPrevViewport[3]);
    // The record is told after the restore, because the bindings were changed behind it.
    NotifyGLStateChangedElsewhere();
    glDeleteRenderbuffers(1, &FColor);
    glDeleteRenderbuffers(1, &FDepth);
    glDeleteFramebuffers(1, &FFramebuffer);
}

void OffscreenFramebuffer::Bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, FWidth, FHeight);
    NotifyGLStateChangedElsewhere();
}

void OffscreenFramebuffer::ReadRect(int x, int y, int width, int height, uint8_t* pixels)
{
    GLint prev = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // A pack alignment of 1 packs rows with no padding, so a width of 3 gives rows of exactly 12
    // bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev));
}

std::array<uint8_t, 4> OffscreenFramebuffer::ReadPixel(int x, int y)
{
    std::array<uint8_t, 4> p{};
    ReadRect(x, y, 1, 1, p.data());
    return p;
}

std::vector<uint8_t> OffscreenFramebuffer::ReadAll()
{
    // The size is computed in size_t before multiplying; for example, 4 by 3 pixels gives 48
    // bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) * 4);
    ReadRect(0, 0, FWidth, FHeight, pixels.data());
    return pixels;
}

RgbaImage OffscreenFramebuffer::ReadImage()
{
    const std::vector<uint8_t> bottomUp = ReadAll();
    const size_t row = static_cast<size_t>(FWidth) * 4;
    std::vector<uint8_t> topDown(bottomUp.size());
    for (size_t y = 0; y < static_cast<size_t>(FHeight); ++y)
        std::copy_n(bottomUp.data() + (static_cast<size_t>(FHeight) - 1 - y) * row, row, topDown.data() + y * row);
    return RgbaImage(FWidth, FHeight, std::move(topDown));
}

bool NearColor(const std::array<uint8_t, 4>& a, const std::array<uint8_t, 4>& b, int tolerance)
{
    for (size_t i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

} // namespace korvane::test
