#pragma once
// What a test counts to see that GPU objects go with what made them: the
// shader registry, the context's program cache, the programs linked so far,
// and the GL objects of each kind that OpenGL holds.

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.h"
#include "Platform.OpenGL.h"
#include "Platform.Types3D.h"

namespace korvane::test {

struct TGpuObjectCounts {
    int Registered = 0;   // shaders in the shader registry
    int Cached = 0;       // programs in the context's cache
    int Shaders = 0;      // GL shader objects
    int Programs = 0;     // GL program objects
    int Textures = 0;     // GL textures
    int FrameBuffers = 0; // GL frame buffer objects
    int Buffers = 0;      // GL buffer objects

    bool operator==(const TGpuObjectCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TGpuObjectCounts& ACounts)
{
    return AOut << "{registered " << ACounts.Registered << ", cached programs " << ACounts.Cached << ", GL shaders "
                << ACounts.Shaders << ", GL programs " << ACounts.Programs << ", textures " << ACounts.Textures
                << ", frame buffers " << ACounts.FrameBuffers << ", buffers " << ACounts.Buffers << "}";
}

// How many names are alive as AIs tells, up to AEnd and past it up to a gap
// of AGap unused names (objects made by hand, outside the framework).
template <class TIs>
int CountAliveNames(GLuint AEnd, GLuint AGap, TIs AIs)
{
    int count = 0;
    GLuint lastAlive = AEnd;
    for (GLuint name = 1; name <= lastAlive + AGap; ++name)
        if (AIs(name) == GL_TRUE) {
            ++count;
            lastAlive = std::max(lastAlive, name);
        }
    return count;
}

// A name fresh from a driver's generator, deleted at once.
inline GLuint FreshName(PFNGLGENTEXTURESPROC AGen, PFNGLDELETETEXTURESPROC ADelete)
{
    GLuint name = 0;
    AGen(1, &name);
    ADelete(1, &name);
    return name;
}

// Counts what the program holds now. OpenGL cannot list its objects, so
// every name of each kind is asked for, up to past the highest one that can
// be alive, however the driver hands names out (objects long gone may leave
// gaps of any width below live ones): a name fresh from the driver (deleted
// at once) is past every name it gave when it hands out names past the
// highest, and the highest name the framework made bounds its objects when
// the driver hands out the lowest free names again.
inline TGpuObjectCounts CountGpuObjects()
{
    constexpr GLuint GapNames = 4096;
    TGpuObjectCounts counts;
    counts.Registered = TShaderManager::ShaderCount();
    counts.Cached = TKorvaneContext::ProgramCacheCount();
    struct TKind {
        TGLObjectKind Kind;
        int TGpuObjectCounts::*Count;
        GLuint (*Fresh)(); // a name fresh from the driver, deleted at once
        GLboolean (*Is)(GLuint);
    };
    static const TKind kinds[] = {
        {TGLObjectKind::Shader, &TGpuObjectCounts::Shaders,
         [] {
             const GLuint name = glCreateShader(GL_VERTEX_SHADER);
             glDeleteShader(name);
             return name;
         },
         [](GLuint AName) { return glIsShader(AName); }},
        {TGLObjectKind::Program, &TGpuObjectCounts::Programs,
         [] {
             const GLuint name = glCreateProgram();
             glDeleteProgram(name);
             return name;
         },
         [](GLuint AName) { return glIsProgram(AName); }},
        {TGLObjectKind::Texture, &TGpuObjectCounts::Textures, [] { return FreshName(glGenTextures, glDeleteTextures); },
         [](GLuint AName) { return glIsTexture(AName); }},
        {TGLObjectKind::FrameBuffer, &TGpuObjectCounts::FrameBuffers,
         [] { return FreshName(glGenFramebuffers, glDeleteFramebuffers); },
         [](GLuint AName) { return glIsFramebuffer(AName); }},
        {TGLObjectKind::Buffer, &TGpuObjectCounts::Buffers, [] { return FreshName(glGenBuffers, glDeleteBuffers); },
         [](GLuint AName) { return glIsBuffer(AName); }},
    };
    for (const TKind& k : kinds)
        counts.*k.Count = CountAliveNames(std::max<GLuint>(k.Fresh(), HighestGLName(k.Kind)), GapNames, k.Is);
    return counts;
}

} // namespace korvane::test
