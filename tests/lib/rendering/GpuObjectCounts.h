#pragma once
// What a test counts to see that GPU objects go with what made them: the
// shader registry, the context's program cache, the programs linked so far,
// and the GL objects of each kind that OpenGL holds.

#include <epoxy/gl.h>

#include <cstdint>
#include <ostream>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.h"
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

// Counts what the program holds now. OpenGL cannot list its objects, so
// every name is asked for, up to well past the highest one alive: a gap of
// names no object of any kind holds, wider than GapNames, ends the walk (the
// driver hands out names from the low end or one past the highest).
inline TGpuObjectCounts CountGpuObjects()
{
    constexpr GLuint GapNames = 4096;
    TGpuObjectCounts counts;
    counts.Registered = TShaderManager::ShaderCount();
    counts.Cached = TKorvaneContext::ProgramCacheCount();
    GLuint lastAlive = 0;
    for (GLuint name = 1; name <= lastAlive + GapNames; ++name) {
        bool alive = false;
        auto count = [&](bool AIs, int& ACount) {
            if (!AIs) return;
            ++ACount;
            alive = true;
        };
        count(glIsShader(name), counts.Shaders);
        count(glIsProgram(name), counts.Programs);
        count(glIsTexture(name), counts.Textures);
        count(glIsFramebuffer(name), counts.FrameBuffers);
        count(glIsBuffer(name), counts.Buffers);
        if (alive) lastAlive = name;
    }
    return counts;
}

} // namespace korvane::test
