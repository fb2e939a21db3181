/*
 * Wraps the OpenGL calls the platform layer makes. It reads whole frames back into client memory,
 * drains and names pending errors, labels objects and opens debug groups when debug output is
 * available, and owns GL object names through TGLName. GenerateBound creates each object and binds
 * its new name once so that it becomes a real object, then restores the binding it replaced.
 * TGLName.Reset deletes an object only while a context is current. A single registered
 * IGLStateListener hears of texture deletions and of state changed elsewhere, and atomic counters
 * record readbacks and painter uploads.
 */
#include "Platform.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform.EGL.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

// ---------------------------------------------------------------------------
// The state record's listener

namespace {
// The single listener; null means nobody is notified, and setting a new one simply replaces the
// old.
IGLStateListener* GStateListener = nullptr;
} // namespace

void SetGLStateListener(IGLStateListener* AListener) { GStateListener = AListener; }

// Tells the listener that GL state was changed by a path it did not see; with no listener this
// does nothing.
void NotifyGLStateChangedElsewhere()
{
    if (GStateListener) GStateListener->GLStateChangedElsewhere();
}

// ---------------------------------------------------------------------------
// Whole images between GPU and CPU

namespace {
// Atomic, so the counts may be bumped and read from any thread.
std::atomic<int64_t> GReadBacks{0}, GPainterUploads{0};
} // namespace

// The two loads are separate, so a count that changes between them can make the pair momentarily
// out of step.
TGLTransferCounts GLTransferCounts() { return {GReadBacks.load(), GPainterUploads.load()}; }
void CountGLReadBack() { GReadBacks.fetch_add(1); }
void CountGLPainterUpload() { GPainterUploads.fetch_add(1); }

// Reads the bottom-left AWidth x AHeight pixels as BGRA bytes and stores them top row first,
// APitch bytes apart. GL returns rows bottom-first, so destination row y takes GL row AHeight - 1
// - y; with AHeight 3, row 0 gets GL row 2.
void ReadGLPixelsTopFirst(int AWidth, int AHeight, uint8_t* ADest, int64_t APitch)
{
    // An empty area reads nothing and is not counted as a readback.
    if (AWidth <= 0 || AHeight <= 0) return;
    const int64_t rowBytes = int64_t(AWidth) * 4;
    // The pitch must hold a packed row of 4 bytes per pixel, so 100 pixels need a pitch of at
    // least 400.
    if (!ADest || APitch < rowBytes) throw Exception(Format("rows of %d bytes cannot hold %d pixels", APitch, AWidth));
    // Tightly packed staging rows, which the loop below copies into ADest flipped.
    std::vector<uint8_t> rows(size_t(rowBytes) * size_t(AHeight));
    // Whatever the caller left set, the rows come packed into client memory:
    // with a pixel-pack buffer bound the pointer would be taken as an offset
    // into it and nothing would reach the rows.
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, packBuffer = 0;
    // Each pack setting is read before it is overridden so that all of them can be restored after
    // the read.
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    // With 4-byte pixels, an alignment of 4 adds no row padding, which keeps each row exactly
    // rowBytes long.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadPixels(0, 0, AWidth, AHeight, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // The pack buffer is rebound only when one was bound before.
    if (packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    CountGLReadBack();
    for (int y = 0; y < AHeight; ++y)
        std::memcpy(ADest + APitch * y, rows.data() + size_t(AHeight - 1 - y) * size_t(rowBytes), size_t(rowBytes));
}

// ---------------------------------------------------------------------------
// Errors

uint32_t DrainGLErrors(TGLErrorReader AReadError)
{
    // Bounded: a broken driver that never stops reporting must not hang us.
    uint32_t result = 0;
    // At most 16 codes are read and each is OR-ed into the result, so codes merge: GL_INVALID_ENUM
    // (0x0500) together with GL_INVALID_VALUE (0x0501) gives 0x0501.
    for (int i = 0; i < 16; ++i) {
        const uint32_t code = AReadError();
        // A zero code means nothing is pending and ends the loop early.
        if (code == 0) break;
        result |= code;
    }
    return result;
}

// Known codes map to their GL names; any other code becomes hex, so 0x1234 gives "GL error
// 0x1234".
std::string GLErrorName(uint32_t ACode)
{
    switch (ACode) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    case GL_TABLE_TOO_LARGE: return "GL_TABLE_TOO_LARGE";
    default: return Format("GL error 0x%.4x", ACode);
    }
}

// Keeps every code as a name, joined by ", " in the order read; the result is empty when nothing
// is pending.
std::string DrainGLErrorNames(TGLErrorReader AReadError)
{
    std::string names;
    // The same bound as DrainGLErrors: a driver that never stops reporting must not hang us.
    for (int i = 0; i < 16; ++i) {
        const uint32_t code = AReadError();
        if (code == 0) break;
        if (!names.empty()) names += ", ";
        names += GLErrorName(code);
    }
    return names;
}

// Empties the GL error queue and returns the names of the errors it held, or an empty string when
// there were none.
std::string ClearGLErrorNames()
{
    CheckGLThread("glGetError");
    // Asked around every draw: the usual answer, no error, takes one call and
    // makes no reader.
    const uint32_t first = glGetError();
    if (first == 0) return {};
    std::string names = GLErrorName(first);
    // The first code is already consumed, so only the rest is drained here and appended after a
    // comma.
    if (const std::string rest = DrainGLErrorNames([]() -> uint32_t { return glGetError(); }); !rest.empty())
        names += ", " + rest;
    return names;
}

// ---------------------------------------------------------------------------
// Thread checks

bool OffGLThread()
{
    // With no context at all this reports false, so code that runs before any context exists
    // passes the thread check.
    const auto& device = platform::EGLDevice::Instance();
    return device.HasContext() && !device.IsCurrentOnThisThread();
}

// Checks only in builds with KORVANE_GL_THREAD_CHECKS defined; otherwise it does nothing and
// AEntryPoint is unused.
void CheckGLThread([[maybe_unused]] std::string_view AEntryPoint)
{
#ifdef KORVANE_GL_THREAD_CHECKS
    if (OffGLThread())
        throw EInvalidOperation(Format("%s called on a thread the OpenGL context is not current on",
                                       std::string(AEntryPoint)));
#endif
}

// ---------------------------------------------------------------------------
// Queries

bool GLContextCurrent() { return platform::EGLDevice::HasCurrentContext(); }

std::string GLString(GLenum AName)
{
    CheckGLThread("glGetString");
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    // A null result becomes an empty string rather than an exception.
    return text ? std::string(text) : std::string();
}

GLint GLInteger(GLenum AName)
{
    CheckGLThread("glGetIntegerv");
    // Starts at 0, so a query that writes nothing yields 0.
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

// ---------------------------------------------------------------------------
// Labels

namespace {
// Maps the kind to the identifier namespace that glObjectLabel expects; the value after the switch
// only covers ordinals outside the enum.
GLenum LabelNamespace(TGLObjectKind AKind)
{
    switch (AKind) {
    case TGLObjectKind::Buffer: return GL_BUFFER;
    case TGLObjectKind::FrameBuffer: return GL_FRAMEBUFFER;
    case TGLObjectKind::RenderBuffer: return GL_RENDERBUFFER;
    case TGLObjectKind::Texture: return GL_TEXTURE;
    case TGLObjectKind::Program: return GL_PROGRAM;
    case TGLObjectKind::Shader: return GL_SHADER;
    case TGLObjectKind::VertexArray: return GL_VERTEX_ARRAY;
    }
    return GL_BUFFER;
}

const char* KindName(TGLObjectKind AKind)
{
    switch (AKind) {
    case TGLObjectKind::Buffer: return "buffer";
    case TGLObjectKind::FrameBuffer: return "frame buffer";
    case TGLObjectKind::RenderBuffer: return "render buffer";
    case TGLObjectKind::Texture: return "texture";
    case TGLObjectKind::Program: return "program";
    case TGLObjectKind::Shader: return "shader";
    case TGLObjectKind::VertexArray: return "vertex array";
    }
    return "object";
}

// Every implementation takes labels of at least this many characters.
constexpr size_t MinMaxLabelLength = 256;
} // namespace

// Labels and groups need a current context, desktop GL, and either version 4.3 or the GL_KHR_debug
// extension; GL ES never qualifies here.
bool HasGLDebug()
{
    return GLContextCurrent() && epoxy_is_desktop_gl() &&
           (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"));
}

// Name 0 is never labelled. Labels are cut to 255 characters, under the smallest limit every
// implementation accepts, so a 300-character label keeps its first 255.
void LabelGLObject(TGLObjectKind AKind, GLuint AName, std::string_view ALabel)
{
    if (AName == 0 || !HasGLDebug()) return;
    const size_t length = std::min(ALabel.size(), MinMaxLabelLength - 1);
    glObjectLabel(LabelNamespace(AKind), AName, static_cast<GLsizei>(length), ALabel.data());
}

// Pushes a group only when debug output is available; FPushed records this so that the destructor
// pops only what was pushed.
TGLDebugGroup::TGLDebugGroup(std::string_view AName)
{
    CheckGLThread("glPushDebugGroup");
    if (!HasGLDebug()) return;
    const size_t length = std::min(AName.size(), MinMaxLabelLength - 1);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(length), AName.data());
    FPushed = true;
}

TGLDebugGroup::~TGLDebugGroup()
{
    // When no context is current, the pop is skipped.
    if (FPushed && GLContextCurrent()) glPopDebugGroup();
}

// ---------------------------------------------------------------------------
// TGLName

uint32_t GLTextureBindingOf(uint32_t ATarget)
{
    // Gives the query that reads a target's current binding, or 0 for any other target;
    // GenerateBound treats 0 as a reason not to bind.
    switch (ATarget) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_2D_ARRAY: return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_2D_MULTISAMPLE: return GL_TEXTURE_BINDING_2D_MULTISAMPLE;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    default: return 0;
    }
}

namespace {
// A generated name becomes an object on its first bind; the binding it
// replaced comes back.
GLuint GenerateBound(TGLObjectKind AKind, GLenum ATarget)
{
    GLuint name = 0;
    switch (AKind) {
    case TGLObjectKind::Buffer: {
        glGenBuffers(1, &name);
        // The copy-write target is part of no other state (no vertex array,
        // no pixel transfer), so binding it for a moment disturbs nothing.
        const GLint previous = GLInteger(GL_COPY_WRITE_BUFFER_BINDING);
        glBindBuffer(GL_COPY_WRITE_BUFFER, name);
        glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(previous));
        break;
    }
    case TGLObjectKind::FrameBuffer: {
        // The frame-buffer-object extension's entry points make and bind frame buffers.
        glGenFramebuffersEXT(1, &name);
        // Both bindings are read first, because binding GL_FRAMEBUFFER below replaces both of
        // them.
        const GLint draw = GLInteger(GL_DRAW_FRAMEBUFFER_BINDING);
        const GLint read = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
        glBindFramebufferEXT(GL_FRAMEBUFFER, name);
        // The draw and read bindings may differ: each comes back on its own.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        break;
    }
    case TGLObjectKind::RenderBuffer: {
        glGenRenderbuffersEXT(1, &name);
        const GLint previous = GLInteger(GL_RENDERBUFFER_BINDING);
        glBindRenderbufferEXT(GL_RENDERBUFFER, name);
        glBindRenderbufferEXT(GL_RENDERBUFFER, static_cast<GLuint>(previous));
        break;
    }
    case TGLObjectKind::Texture: {
        glGenTextures(1, &name);
        // Only targets with a known binding query get bound; for any other target the name is left
        // unbound.
        if (const GLenum binding = GLTextureBindingOf(ATarget)) {
            // When the scope ends, it puts back the texture that was bound to this target on the
            // active unit.
            TGLTextureBindingScope restore(binding, ATarget);
            glBindTexture(ATarget, name);
        }
        break;
    }
    // Programs and shaders exist once created and need no bind; for a shader, ATarget carries the
    // shader type.
    case TGLObjectKind::Program: name = glCreateProgram(); break;
    case TGLObjectKind::Shader: name = glCreateShader(ATarget); break;
    case TGLObjectKind::VertexArray: {
        glGenVertexArrays(1, &name);
        const GLint previous = GLInteger(GL_VERTEX_ARRAY_BINDING);
        glBindVertexArray(name);
        glBindVertexArray(static_cast<GLuint>(previous));
        break;
    }
    }
    return name;
}

// By kind: the highest name made so far. Only the context's thread makes names.
uint32_t GHighestName[size_t(TGLObjectKind::VertexArray) + 1] = {};
} // namespace

// Returns 0 for a kind that has made no names yet.
uint32_t HighestGLName(TGLObjectKind AKind) { return GHighestName[size_t(AKind)]; }

// Checks the thread, makes the object, raises the kind's high-water mark, then labels the object;
// the label is dropped when debug output is unavailable.
TGLName TGLName::Create(TGLObjectKind AKind, std::string_view ALabel, uint32_t ATarget)
{
    CheckGLThread("TGLName.Create");
    TGLName result(AKind, GenerateBound(AKind, ATarget));
    uint32_t& highest = GHighestName[size_t(AKind)];
    // The mark only grows, and releasing a name never lowers it.
    highest = std::max(highest, result.Get());
    result.Label(ALabel);
    return result;
}

// Deletes the object this held first, then takes the other's kind and name and leaves the other
// empty, so each object is owned by one TGLName; a self-move changes nothing.
TGLName& TGLName::operator=(TGLName&& AOther) noexcept
{
    if (this != &AOther) {
        Reset();
        FKind = AOther.FKind;
        FName = AOther.Release();
    }
    return *this;
}

// Gives up ownership without deleting anything, so the caller becomes responsible for the returned
// name.
GLuint TGLName::Release() noexcept { return std::exchange(FName, 0); }

void TGLName::Reset() noexcept
{
    // The name is cleared before any deletion is tried, so even a skipped deletion leaves nothing
    // behind and a second Reset does nothing.
    const GLuint name = Release();
    if (name == 0) return;
    if (!GLContextCurrent()) {
        // Nothing can delete it from here: say so, as the object stays with its context.
        try {
            Log::d("<WARNING> TGLName.Reset: %s %u released with no current OpenGL context; it is not deleted",
                   KindName(FKind), name);
        } catch (...) { // NOLINT(bugprone-empty-catch): a failing log must not stop a release
        }
        return;
    }
    switch (FKind) {
    case TGLObjectKind::Buffer: glDeleteBuffers(1, &name); break;
    case TGLObjectKind::FrameBuffer: glDeleteFramebuffers(1, &name); break;
    case TGLObjectKind::RenderBuffer: glDeleteRenderbuffers(1, &name); break;
    case TGLObjectKind::Texture:
        glDeleteTextures(1, &name);
        // The listener hears of the deletion so that it can forget any binding it recorded for
        // this name.
        if (GStateListener) GStateListener->GLTextureDeleted(name);
        break;
    case TGLObjectKind::Program: glDeleteProgram(name); break;
    case TGLObjectKind::Shader: glDeleteShader(name); break;
    case TGLObjectKind::VertexArray: glDeleteVertexArrays(1, &name); break;
    }
}

void TGLName::Label(std::string_view ALabel) const { LabelGLObject(FKind, FName, ALabel); }

// Creates and compiles a shader of type AType; on failure it raises with the label and up to 1023
// characters of the info log.
TGLName CompileGLShader(uint32_t AType, std::string_view ASource, std::string_view ALabel)
{
    TGLName shader = TGLName::Create(TGLObjectKind::Shader, ALabel, AType);
    const GLchar* text = ASource.data();
    // Passing the length explicitly means ASource needs no terminating null.
    const auto length = static_cast<GLint>(ASource.size());
    glShaderSource(shader.Get(), 1, &text, &length);
    glCompileShader(shader.Get());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.Get(), GL_COMPILE_STATUS, &compiled);
    if (compiled) return shader;
    char log[1024] = {};
    glGetShaderInfoLog(shader.Get(), sizeof(log), nullptr, log);
    throw Exception(std::string(ALabel) + ": " + log);
}

// Links a program made elsewhere; on failure it raises with the label and the info log, cut to fit
// 1024 bytes.
void LinkGLProgram(uint32_t AProgram, std::string_view ALabel)
{
    glLinkProgram(AProgram);
    GLint linked = GL_FALSE;
    glGetProgramiv(AProgram, GL_LINK_STATUS, &linked);
    if (linked) return;
    char log[1024] = {};
    glGetProgramInfoLog(AProgram, sizeof(log), nullptr, log);
    throw Exception(std::string(ALabel) + ": " + log);
}

// ---------------------------------------------------------------------------
// Scopes

TGLTextureBindingScope::TGLTextureBindingScope(GLenum ABindingQuery, GLenum ATarget) : FTarget(ATarget)
{
    CheckGLThread("TGLTextureBindingScope");
    // The active unit is saved along with the binding, because glBindTexture acts on whichever
    // unit is active.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &FActiveUnit);
    glGetIntegerv(ABindingQuery, &FBinding);
}

// Restores the binding on the saved unit; if the active unit changed in the meantime, it is
// switched back and stays switched.
TGLTextureBindingScope::~TGLTextureBindingScope()
{
    // The binding belongs to the unit that was active when it was read.
    if (GLInteger(GL_ACTIVE_TEXTURE) != FActiveUnit) glActiveTexture(static_cast<GLenum>(FActiveUnit));
    glBindTexture(FTarget, static_cast<GLuint>(FBinding));
}

} // namespace korvane
