#pragma once
// A watch on the GL draw calls: what every draw samples and where it draws,
// so that a test can check that no draw samples the texture it renders into.

#include <gtest/gtest.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvane::test {

// --- what every draw samples and where it draws -------------------------------

struct TDrawRecord {
    GLuint Program = 0;
    std::set<GLuint> Sampled; // textures on the units of the program's samplers
    std::set<GLuint> Targets; // colour attachments of the draw frame buffer
    std::set<GLuint> Written; // those of them its draw buffers select
    float Width = NAN;        // the program's "_Width", when it has one
    // What the buffer on the binding point of "CompositeShaderData" held, when
    // the program has that block.
    std::vector<uint8_t> CompositeBlock;
};

inline std::vector<TDrawRecord>* GDraws = nullptr;

inline TDrawRecord CurrentDrawState()
{
    TDrawRecord record;
    GLint program = 0, framebuffer = 0, active = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    record.Program = GLuint(program);
    if (program) {
        GLint uniforms = 0;
        glGetProgramiv(GLuint(program), GL_ACTIVE_UNIFORMS, &uniforms);
        for (GLint i = 0; i < uniforms; ++i) {
            char name[256];
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(GLuint(program), GLuint(i), sizeof name, nullptr, &size, &type, name);
            const GLint location = glGetUniformLocation(GLuint(program), name);
            if (location < 0) continue;
            if (type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE) {
                GLint unit = 0, texture = 0;
                glGetUniformiv(GLuint(program), location, &unit);
                glActiveTexture(GLenum(GL_TEXTURE0 + unit));
                glGetIntegerv(type == GL_SAMPLER_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_CUBE_MAP, &texture);
                if (texture) record.Sampled.insert(GLuint(texture));
            } else if (std::string(name) == "_Width") {
                glGetUniformfv(GLuint(program), location, &record.Width);
            }
        }
        glActiveTexture(GLenum(active));
        const GLuint block = glGetUniformBlockIndex(GLuint(program), "CompositeShaderData");
        if (block != GL_INVALID_INDEX) {
            GLint binding = -1, buffer = 0, size = 0;
            glGetActiveUniformBlockiv(GLuint(program), block, GL_UNIFORM_BLOCK_BINDING, &binding);
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, GLuint(binding), &buffer);
            if (buffer) glGetNamedBufferParameteriv(GLuint(buffer), GL_BUFFER_SIZE, &size);
            record.CompositeBlock.resize(size_t(size));
            if (size > 0)
                glGetNamedBufferSubData(GLuint(buffer), 0, GLsizeiptr(size), record.CompositeBlock.data());
        }
    }
    if (framebuffer)
        for (GLenum attachment = GL_COLOR_ATTACHMENT0; attachment < GL_COLOR_ATTACHMENT0 + 8; ++attachment) {
            GLint type = 0, name = 0;
            glGetNamedFramebufferAttachmentParameteriv(GLuint(framebuffer), attachment,
                                                       GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
            if (type != GL_TEXTURE) continue;
            glGetNamedFramebufferAttachmentParameteriv(GLuint(framebuffer), attachment,
                                                       GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
            record.Targets.insert(GLuint(name));
            for (GLint i = 0; i < 8; ++i) {
                GLint buffer = GL_NONE;
                glGetIntegerv(GLenum(GL_DRAW_BUFFER0 + i), &buffer);
                if (GLenum(buffer) == attachment) record.Written.insert(GLuint(name));
            }
        }
    return record;
}

inline PFNGLDRAWELEMENTSPROC GRealDrawElements = nullptr;
inline PFNGLDRAWARRAYSPROC GRealDrawArrays = nullptr;
inline PFNGLDRAWELEMENTSINSTANCEDPROC GRealDrawElementsInstanced = nullptr;
inline PFNGLDRAWARRAYSINSTANCEDPROC GRealDrawArraysInstanced = nullptr;

inline void EPOXY_CALLSPEC WatchDrawElements(GLenum m, GLsizei c, GLenum t, const void* i)
{
    GDraws->push_back(CurrentDrawState());
    GRealDrawElements(m, c, t, i);
}
inline void EPOXY_CALLSPEC WatchDrawArrays(GLenum m, GLint f, GLsizei c)
{
    GDraws->push_back(CurrentDrawState());
    GRealDrawArrays(m, f, c);
}
inline void EPOXY_CALLSPEC WatchDrawElementsInstanced(GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n)
{
    GDraws->push_back(CurrentDrawState());
    GRealDrawElementsInstanced(m, c, t, i, n);
}
inline void EPOXY_CALLSPEC WatchDrawArraysInstanced(GLenum m, GLint f, GLsizei c, GLsizei n)
{
    GDraws->push_back(CurrentDrawState());
    GRealDrawArraysInstanced(m, f, c, n);
}

// Records the state of every GL draw while alive. The draw entry points are
// swapped for watchers that call the driver's own functions, looked up
// directly so that the dispatcher never rewrites the watcher away.
class TDrawWatch {
public:
    TDrawWatch()
    {
        GRealDrawElements = reinterpret_cast<PFNGLDRAWELEMENTSPROC>(eglGetProcAddress("glDrawElements"));
        GRealDrawArrays = reinterpret_cast<PFNGLDRAWARRAYSPROC>(eglGetProcAddress("glDrawArrays"));
        GRealDrawElementsInstanced =
            reinterpret_cast<PFNGLDRAWELEMENTSINSTANCEDPROC>(eglGetProcAddress("glDrawElementsInstanced"));
        GRealDrawArraysInstanced =
            reinterpret_cast<PFNGLDRAWARRAYSINSTANCEDPROC>(eglGetProcAddress("glDrawArraysInstanced"));
        FSaved = {epoxy_glDrawElements, epoxy_glDrawArrays, epoxy_glDrawElementsInstanced,
                  epoxy_glDrawArraysInstanced};
        GDraws = &Draws;
        epoxy_glDrawElements = WatchDrawElements;
        epoxy_glDrawArrays = WatchDrawArrays;
        epoxy_glDrawElementsInstanced = WatchDrawElementsInstanced;
        epoxy_glDrawArraysInstanced = WatchDrawArraysInstanced;
    }
    ~TDrawWatch()
    {
        epoxy_glDrawElements = FSaved.Elements;
        epoxy_glDrawArrays = FSaved.Arrays;
        epoxy_glDrawElementsInstanced = FSaved.ElementsInstanced;
        epoxy_glDrawArraysInstanced = FSaved.ArraysInstanced;
        GDraws = nullptr;
    }
    TDrawWatch(const TDrawWatch&) = delete;
    TDrawWatch& operator=(const TDrawWatch&) = delete;

    bool Available() const
    {
        return GRealDrawElements && GRealDrawArrays && GRealDrawElementsInstanced && GRealDrawArraysInstanced;
    }

    std::vector<TDrawRecord> Draws;

private:
    struct {
        PFNGLDRAWELEMENTSPROC Elements;
        PFNGLDRAWARRAYSPROC Arrays;
        PFNGLDRAWELEMENTSINSTANCEDPROC ElementsInstanced;
        PFNGLDRAWARRAYSINSTANCEDPROC ArraysInstanced;
    } FSaved;
};

// Every draw: nothing it samples is what it draws into.
inline void ExpectNoDrawReadsItsTarget(const std::vector<TDrawRecord>& ADraws)
{
    for (size_t i = 0; i < ADraws.size(); ++i)
        for (GLuint texture : ADraws[i].Sampled)
            EXPECT_EQ(ADraws[i].Targets.count(texture), 0u) << "draw " << i << " samples its own target " << texture;
}

// Every draw: nothing it samples is among the targets it writes (an attached
// texture that no draw buffer selects is not written).
inline void ExpectNoDrawWritesWhatItSamples(const std::vector<TDrawRecord>& ADraws)
{
    for (size_t i = 0; i < ADraws.size(); ++i)
        for (GLuint texture : ADraws[i].Sampled)
            EXPECT_EQ(ADraws[i].Written.count(texture), 0u) << "draw " << i << " samples what it writes: " << texture;
}

} // namespace korvane::test
