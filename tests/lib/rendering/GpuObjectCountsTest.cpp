// The count of live GL objects that the lifetime tests compare: it finds each
// live object wherever its name lies among those handed out so far, also
// past a wide run of names whose objects are gone.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "GpuObjectCounts.h"
#include "Platform.OpenGL.h"

namespace korvane {
namespace {

// Far more names than a walk that gives up at a gap of unused names crosses.
constexpr int GapNames = 6000;

struct TKindCase {
    const char* Name;
    int test::TGpuObjectCounts::*Count;
    TGLObjectKind Kind;
    uint32_t Target;
    // Makes an object of the kind by hand, outside the framework (what it
    // binds for the moment comes back).
    std::function<GLuint()> MakeByHand;
};

// A name from AGen bound once to ATarget with ABind, so that it is an object;
// the binding AQuery tells comes back.
GLuint MakeBound(void (*AGen)(GLsizei, GLuint*), void (*ABind)(GLenum, GLuint), GLenum ATarget, GLenum AQuery)
{
    GLuint name = 0;
    GLint previous = 0;
    glGetIntegerv(AQuery, &previous);
    AGen(1, &name);
    ABind(ATarget, name);
    ABind(ATarget, GLuint(previous));
    return name;
}

std::vector<TKindCase> KindCases()
{
    return {
        {"program", &test::TGpuObjectCounts::Programs, TGLObjectKind::Program, 0, [] { return glCreateProgram(); }},
        {"shader", &test::TGpuObjectCounts::Shaders, TGLObjectKind::Shader, GL_FRAGMENT_SHADER,
         [] { return glCreateShader(GL_FRAGMENT_SHADER); }},
        {"texture", &test::TGpuObjectCounts::Textures, TGLObjectKind::Texture, GL_TEXTURE_2D,
         [] {
             return MakeBound([](GLsizei C, GLuint* N) { glGenTextures(C, N); },
                              [](GLenum T, GLuint N) { glBindTexture(T, N); }, GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D);
         }},
        {"frame buffer", &test::TGpuObjectCounts::FrameBuffers, TGLObjectKind::FrameBuffer, 0,
         [] {
             return MakeBound([](GLsizei C, GLuint* N) { glGenFramebuffers(C, N); },
                              [](GLenum T, GLuint N) { glBindFramebuffer(T, N); }, GL_DRAW_FRAMEBUFFER,
                              GL_DRAW_FRAMEBUFFER_BINDING);
         }},
        {"buffer", &test::TGpuObjectCounts::Buffers, TGLObjectKind::Buffer, 0,
         [] {
             return MakeBound([](GLsizei C, GLuint* N) { glGenBuffers(C, N); },
                              [](GLenum T, GLuint N) { glBindBuffer(T, N); }, GL_COPY_WRITE_BUFFER,
                              GL_COPY_WRITE_BUFFER_BINDING);
         }},
    };
}

// Objects of each kind made one after another, all but the last freed: the
// last one, alive past the run of freed names, counts; once it goes the count
// is as before. Made by the framework and made by hand.
TEST(GpuObjectCounts, ALiveObjectPastAWideRunOfFreedNamesCounts)
{
    test::EnsureGLContext();
    for (const TKindCase& c : KindCases())
        for (const bool byHand : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (byHand ? ", made by hand" : ", made by the framework"));
            const test::TGpuObjectCounts before = test::CountGpuObjects();
            std::vector<TGLName> names;
            for (int i = 0; i < GapNames + 1; ++i)
                names.push_back(byHand ? TGLName(c.Kind, c.MakeByHand())
                                       : TGLName::Create(c.Kind, "GpuObjectCountsTest", c.Target));
            TGLName last = std::move(names.back());
            names.clear();
            test::TGpuObjectCounts expected = before;
            ++(expected.*c.Count);
            EXPECT_EQ(test::CountGpuObjects(), expected);
            last.Reset();
            EXPECT_EQ(test::CountGpuObjects(), before);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
}

} // namespace
} // namespace korvane
