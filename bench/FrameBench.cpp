// The demo's scene through the viewport into a window: a 704 x 640 form whose
// viewport (forward renderer, composite chain, FXAA 1) shows the splat-map
// terrain plane; one frame per RenderManual, which renders the passes, paints
// the form and presents it on the window's surface, finished with glFinish.
// Needs an X display: without one of its own the program runs itself under
// Xvfb (xvfb-run), as the test suite runs its window tests.
//
// Reference, in the same run: a minimal raw-GL program doing the same GL work.
// One frame of the viewport is recorded at the GL entry points (every clear,
// draw, blit, mipmap build and the swap, each with the state it ran under: frame
// buffer and its attachments, program and its uniform values, uniform blocks'
// bytes, vertex array, textures and samplers, viewport, scissor, depth, blend,
// cull and colour-mask state). The reference replays that list with plain GL
// calls, setting only the state that changed since the previous call, on the
// same shaders and targets, and presents through the same surface. Nothing of
// the framework runs in it. The replayed picture must equal the viewport's,
// else the reference is refused.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchSpread.h"
#include "ViewportBenchSupport.h"
#include "Platform.EGL.h"
#include "Platform.Forms.h"
#include "Platform.OpenGL.h"

using namespace korvane;

namespace {

// The form is built at this size in the scene's constructor, and the summary in main prints the
// same size as text, so both must change together.
constexpr int ViewWidth = 704, ViewHeight = 640;
// Texture units and colour attachments at or past these counts are neither recorded nor replayed.
constexpr int TextureUnits = 16, ColorAttachments = 8;

// ---------------------------------------------------------------- recorded state

struct TAttachment {
    // One attachment point as queried. Type is GL_NONE, GL_RENDERBUFFER or GL_TEXTURE. Level, Face
    // and Layer are read only for textures and otherwise stay 0, and Attach picks its GL call from
    // them.
    GLint Type = GL_NONE, Name = 0, Level = 0, Face = 0, Layer = 0;
    bool operator==(const TAttachment&) const = default;
};

struct TFrameBufferState {
    // The last element, index ColorAttachments, holds the depth attachment. For the default frame
    // buffer every element stays GL_NONE.
    std::array<TAttachment, ColorAttachments + 1> Attachments{}; // colours, then depth
    // For the default frame buffer only element 0 is read; the others keep 0.
    std::array<GLint, ColorAttachments> DrawBuffers{};
    GLint ReadBuffer = GL_NONE;
    bool operator==(const TFrameBufferState&) const = default;
};

// One uniform outside any block, one array element per entry. Bits holds up to 16 words, enough
// for a 4x4 float matrix. IsIntegerType decides whether it is read as ints or floats, and
// TReplayer::Uniforms writes it back with the matching glUniform call.
struct TUniform {
    GLint Location = -1;
    GLenum Type = 0;
    std::array<uint32_t, 16> Bits{};
};

// A uniform block's binding point, with the buffer and offset bound there and a copy of the
// block's bytes as the draw saw them. The replay uploads these bytes again before the draw.
struct TBlock {
    GLuint Binding = 0;
    GLint Buffer = 0;
    GLintptr Offset = 0;
    std::vector<uint8_t> Bytes;
};

// One vertex attribute of the default vertex array. Attributes read from
// client memory are copied at recording (Data) and replayed from a buffer of
// their own, as a plain program would keep a static quad.
constexpr int VertexAttributes = 16;
// The fields other than Current and Data mirror glGetVertexAttrib queries. They keep their
// defaults when the attribute is disabled, because ReadAttributes stops querying there.
struct TAttribute {
    GLint Enabled = 0, Size = 4, Type = GL_FLOAT, Normalized = 0, Stride = 0, Buffer = 0, Divisor = 0, Integer = 0;
    const void* Pointer = nullptr;
    std::array<GLfloat, 4> Current{};
    std::vector<uint8_t> Data;
    // Compares every field, and Data by content. VertexArray skips an attribute only when it
    // equals the one it last set.
    bool operator==(const TAttribute& O) const
    {
        return Enabled == O.Enabled && Size == O.Size && Type == O.Type && Normalized == O.Normalized &&
               Stride == O.Stride && Buffer == O.Buffer && Divisor == O.Divisor && Integer == O.Integer &&
               Pointer == O.Pointer && Current == O.Current && Data == O.Data;
    }
};

// Everything an op's GL call depends on that Apply can set back: bindings, fixed-function state,
// clear values, per-unit textures and samplers, and both bound frame buffers' attachments.
// ReadState fills it before each recorded call. TReplayer compares it field by field with the last
// one applied.
struct TState {
    GLint DrawFBO = 0, ReadFBO = 0, Program = 0, VAO = 0;
    std::array<GLint, 4> Viewport{}, Scissor{};
    std::array<GLboolean, 6> Caps{}; // scissor, depth, blend, cull, stencil, polygon offset
    GLint DepthFunc = GL_LESS, CullMode = GL_BACK, FrontFace = GL_CCW;
    GLboolean DepthMask = GL_TRUE;
    std::array<GLboolean, 4> ColorMask{};
    std::array<GLint, 6> Blend{}; // src rgb, dst rgb, src alpha, dst alpha, equation rgb, equation alpha
    std::array<GLfloat, 4> ClearColor{};
    GLfloat ClearDepth = 1;
    GLint ClearStencil = 0;
    // The columns follow TextureTargets and TextureBindings, in that order.
    std::array<std::array<GLint, 5>, TextureUnits> Textures{}; // 2D, cube, 3D, 2D array, 2D multisample
    std::array<GLint, TextureUnits> Samplers{};
    TFrameBufferState DrawBuffer, ReadBufferState;
};

// Same order as TState::Caps; ReadState and Apply index both arrays with the same i.
constexpr GLenum CapNames[6] = {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE, GL_STENCIL_TEST,
                                GL_POLYGON_OFFSET_FILL};
constexpr GLenum TextureTargets[5] = {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY,
                                      GL_TEXTURE_2D_MULTISAMPLE};
constexpr GLenum TextureBindings[5] = {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_BINDING_3D,
                                       GL_TEXTURE_BINDING_2D_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE};

// One kind per hooked entry point. Swap is the present, which carries no GL state.
enum class TOpKind { Clear, ClearBufferfv, ClearBufferiv, DrawArrays, DrawArraysInstanced, DrawElements,
                     DrawElementsBaseVertex, DrawElementsInstanced, Blit, Mipmap, Swap };

// One recorded call with the full state it ran under. Args and Values hold its arguments in the
// layout that Replay's switch expects for each kind.
struct TOp {
    TOpKind Kind;
    TState State;
    // The default vertex array's attributes and index buffer (draws without a vertex array object).
    std::vector<TAttribute> Attributes;
    GLint ElementBuffer = 0;
    std::vector<TUniform> Uniforms;
    std::vector<TBlock> Blocks;
    // Arguments: mode/mask/buffer/target, counts, offsets, rectangles.
    std::array<GLint, 10> Args{};
    // Clear values as raw bits: four for a colour clear, one for depth or stencil.
    std::array<uint32_t, 4> Values{};
    // The indices argument of indexed draws: a byte offset into the bound element buffer, or a
    // client pointer.
    const void* Pointer = nullptr;
    // Set only for Swap: the EGL surface presented.
    void* Surface = nullptr;
};

// Reads one bound frame buffer's attachments, draw buffers and read buffer. The default frame
// buffer (AName 0) has no attachments to query, so only its first draw buffer and its read buffer
// are kept.
TFrameBufferState ReadFrameBufferState(GLenum ATarget, GLint AName)
{
    TFrameBufferState s;
    if (AName == 0) {
        s.DrawBuffers[0] = GLInteger(GL_DRAW_BUFFER0);
        s.ReadBuffer = GLInteger(GL_READ_BUFFER);
        return s;
    }
    // i from 0 to ColorAttachments - 1 are the colour points, and i == ColorAttachments is the
    // depth point, matching the layout of Attachments.
    for (int i = 0; i <= ColorAttachments; ++i) {
        const GLenum attachment = i < ColorAttachments ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GLenum(GL_DEPTH_ATTACHMENT);
        TAttachment& a = s.Attachments[size_t(i)];
        glGetFramebufferAttachmentParameteriv(ATarget, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &a.Type);
        // The name is asked only of a present attachment, and level, face and layer only of a
        // texture. Everything else keeps its 0 defaults.
        if (a.Type == GL_NONE) continue;
        glGetFramebufferAttachmentParameteriv(ATarget, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &a.Name);
        if (a.Type != GL_TEXTURE) continue;
        glGetFramebufferAttachmentParameteriv(ATarget, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &a.Level);
        glGetFramebufferAttachmentParameteriv(ATarget, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE,
                                              &a.Face);
        glGetFramebufferAttachmentParameteriv(ATarget, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &a.Layer);
    }
    for (int i = 0; i < ColorAttachments; ++i) s.DrawBuffers[size_t(i)] = GLInteger(GLenum(GL_DRAW_BUFFER0 + i));
    s.ReadBuffer = GLInteger(GL_READ_BUFFER);
    return s;
}

// Snapshots the context's state into a TState using queries only. The one exception is the active
// texture unit, which it moves to read every unit's bindings and then puts back.
TState ReadState()
{
    TState s;
    s.DrawFBO = GLInteger(GL_DRAW_FRAMEBUFFER_BINDING);
    s.ReadFBO = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
    s.Program = GLInteger(GL_CURRENT_PROGRAM);
    s.VAO = GLInteger(GL_VERTEX_ARRAY_BINDING);
    glGetIntegerv(GL_VIEWPORT, s.Viewport.data());
    glGetIntegerv(GL_SCISSOR_BOX, s.Scissor.data());
    for (size_t i = 0; i < 6; ++i) s.Caps[i] = glIsEnabled(CapNames[i]);
    s.DepthFunc = GLInteger(GL_DEPTH_FUNC);
    s.CullMode = GLInteger(GL_CULL_FACE_MODE);
    s.FrontFace = GLInteger(GL_FRONT_FACE);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.DepthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.ColorMask.data());
    const GLenum blend[6] = {GL_BLEND_SRC_RGB,   GL_BLEND_DST_RGB,        GL_BLEND_SRC_ALPHA,
                             GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};
    for (size_t i = 0; i < 6; ++i) s.Blend[i] = GLInteger(blend[i]);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.ClearColor.data());
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.ClearDepth);
    s.ClearStencil = GLInteger(GL_STENCIL_CLEAR_VALUE);
    // Texture bindings are per unit, so each unit is made active in turn. The active unit is
    // restored afterwards so that the framework's next texture call lands on the unit it expects.
    const GLint active = GLInteger(GL_ACTIVE_TEXTURE);
    for (int u = 0; u < TextureUnits; ++u) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        for (size_t t = 0; t < 5; ++t) s.Textures[size_t(u)][t] = GLInteger(TextureBindings[t]);
        s.Samplers[size_t(u)] = GLInteger(GL_SAMPLER_BINDING);
    }
    glActiveTexture(GLenum(active));
    // Read after DrawFBO and ReadFBO are known, so each query targets the frame buffer bound to
    // its target.
    s.DrawBuffer = ReadFrameBufferState(GL_DRAW_FRAMEBUFFER, s.DrawFBO);
    s.ReadBufferState = ReadFrameBufferState(GL_READ_FRAMEBUFFER, s.ReadFBO);
    return s;
}

// Only float scalars, vectors and matrices count as float. Everything else, bools and samplers
// included, is read and replayed as integers.
bool IsIntegerType(GLenum AType)
{
    switch (AType) {
    case GL_FLOAT: case GL_FLOAT_VEC2: case GL_FLOAT_VEC3: case GL_FLOAT_VEC4: case GL_FLOAT_MAT2:
    case GL_FLOAT_MAT3: case GL_FLOAT_MAT4: return false;
    default: return true;
    }
}

// The values of the current program's uniforms outside blocks, and the bytes
// of the blocks it reads.
void ReadUniforms(GLuint AProgram, std::vector<TUniform>& AUniforms, std::vector<TBlock>& ABlocks)
{
    // With no program bound there are no uniforms to read.
    if (AProgram == 0) return;
    GLint count = 0, maxName = 0;
    glGetProgramiv(AProgram, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(AProgram, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxName);
    std::vector<char> name(size_t(std::max(maxName, 1)) + 16);
    for (GLuint i = 0; i < GLuint(count); ++i) {
        GLint block = -1;
        glGetActiveUniformsiv(AProgram, 1, &i, GL_UNIFORM_BLOCK_INDEX, &block);
        // Uniforms inside a block (index >= 0) are captured below as the block's bytes instead.
        if (block >= 0) continue;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(AProgram, i, GLsizei(name.size()), nullptr, &size, &type, name.data());
        std::string base(name.data());
        // GL reports an array uniform by its first element's name. The [0] is dropped so that each
        // element's name can be built: lights[0] with size 3 gives lights[0], lights[1] and
        // lights[2], each with its own location.
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
        for (GLint e = 0; e < size; ++e) {
            const std::string element = size > 1 ? base + "[" + std::to_string(e) + "]" : base;
            TUniform u;
            u.Location = glGetUniformLocation(AProgram, element.c_str());
            u.Type = type;
            // Elements without a location are skipped, and doubles are not read at all.
            if (u.Location < 0 || type == GL_DOUBLE) continue;
            if (IsIntegerType(type)) glGetUniformiv(AProgram, u.Location, reinterpret_cast<GLint*>(u.Bits.data()));
            else glGetUniformfv(AProgram, u.Location, reinterpret_cast<GLfloat*>(u.Bits.data()));
            AUniforms.push_back(u);
        }
    }
    GLint blocks = 0;
    glGetProgramiv(AProgram, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLuint b = 0; b < GLuint(blocks); ++b) {
        GLint binding = 0, dataSize = 0;
        glGetActiveUniformBlockiv(AProgram, b, GL_UNIFORM_BLOCK_BINDING, &binding);
        glGetActiveUniformBlockiv(AProgram, b, GL_UNIFORM_BLOCK_DATA_SIZE, &dataSize);
        TBlock block;
        block.Binding = GLuint(binding);
        // The buffer and offset come from the block's binding point, not from the program:
        // whatever the framework bound there for this draw.
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, block.Binding, &block.Buffer);
        GLint64 start = 0;
        glGetInteger64i_v(GL_UNIFORM_BUFFER_START, block.Binding, &start);
        block.Offset = GLintptr(start);
        // A block with no buffer bound or no size is left out, so the replay never touches its
        // binding.
        if (block.Buffer == 0 || dataSize <= 0) continue;
        block.Bytes.resize(size_t(dataSize));
        // The bytes are read through GL_COPY_READ_BUFFER, and its previous binding is put back.
        // The framework's array, element and uniform buffer bindings are left untouched.
        const GLint previous = GLInteger(GL_COPY_READ_BUFFER_BINDING);
        glBindBuffer(GL_COPY_READ_BUFFER, GLuint(block.Buffer));
        glGetBufferSubData(GL_COPY_READ_BUFFER, block.Offset, dataSize, block.Bytes.data());
        glBindBuffer(GL_COPY_READ_BUFFER, GLuint(previous));
        ABlocks.push_back(std::move(block));
    }
}

// The size of one component of an attribute or index type. Any type not listed counts as 4 bytes.
size_t TypeBytes(GLenum AType)
{
    switch (AType) {
    case GL_BYTE: case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT: case GL_UNSIGNED_SHORT: case GL_HALF_FLOAT: return 2;
    case GL_DOUBLE: return 8;
    default: return 4;
    }
}

// The attributes of the default vertex array for a draw reading AVertices
// vertices and AInstances instances.
void ReadAttributes(TOp& AOp, GLint AVertices, GLint AInstances)
{
    // The element buffer bound with the default vertex array; indexed draws read their indices
    // from it.
    AOp.ElementBuffer = GLInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    AOp.Attributes.resize(VertexAttributes);
    for (GLuint i = 0; i < GLuint(VertexAttributes); ++i) {
        TAttribute& a = AOp.Attributes[i];
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.Enabled);
        // Attribute 0 has no current value of its own (it is the vertex).
        if (i != 0) glGetVertexAttribfv(i, GL_CURRENT_VERTEX_ATTRIB, a.Current.data());
        // A disabled attribute keeps its default array fields; only its current value matters.
        if (!a.Enabled) continue;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.Size);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.Type);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.Normalized);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.Stride);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.Buffer);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &a.Divisor);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &a.Integer);
        void* pointer = nullptr;
        glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        a.Pointer = pointer;
        // Only client-memory attributes (no buffer and a non-null pointer) are copied.
        // Buffer-backed attributes replay from the same buffer, with the pointer as an offset into
        // it.
        if (a.Buffer != 0 || !pointer) continue;
        // The copy reaches the end of the last element read. For a vec2 of floats with stride 0
        // and 4 vertices: element 8, stride 8, so 8 * 3 + 8 = 32 bytes. An instanced attribute
        // reads ceil(instances / divisor) elements, which is 3 for 5 instances at divisor 2.
        const size_t element = size_t(a.Size) * TypeBytes(GLenum(a.Type));
        const size_t stride = a.Stride ? size_t(a.Stride) : element;
        const GLint count = a.Divisor ? (AInstances + a.Divisor - 1) / a.Divisor : AVertices;
        // When nothing is read, nothing is copied. The end state is read this way, with 0 vertices
        // and 0 instances.
        if (count <= 0) continue;
        a.Data.assign(static_cast<const uint8_t*>(pointer), static_cast<const uint8_t*>(pointer) + stride * size_t(count - 1) + element);
    }
}

// The number of vertices an indexed draw reads: its largest index plus one.
GLint IndexedVertexCount(GLsizei ACount, GLenum AType, const void* AIndices, GLint ABase)
{
    // Indices are fetched from the bound element buffer, where AIndices is a byte offset, or else
    // copied from client memory.
    const size_t bytes = size_t(ACount) * TypeBytes(AType);
    std::vector<uint8_t> indices(bytes);
    const GLint buffer = GLInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    if (buffer) glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, reinterpret_cast<GLintptr>(AIndices), GLsizeiptr(bytes), indices.data());
    else std::memcpy(indices.data(), AIndices, bytes);
    uint32_t top = 0;
    for (GLsizei i = 0; i < ACount; ++i) {
        uint32_t v = 0;
        if (AType == GL_UNSIGNED_BYTE) v = indices[size_t(i)];
        else if (AType == GL_UNSIGNED_SHORT) v = reinterpret_cast<const uint16_t*>(indices.data())[i];
        else v = reinterpret_cast<const uint32_t*>(indices.data())[i];
        top = std::max(top, v);
    }
    // The largest index plus one, shifted by the base vertex. Indices {0, 2, 1} with base 4 give
    // 7, so vertices 0 to 6 are covered from the attribute's start.
    return GLint(top) + 1 + ABase;
}

// ---------------------------------------------------------------- recording

std::vector<TOp>* GRecording = nullptr;

// The queries of a recording may raise errors of their own (a query that does
// not apply to an attachment); the framework must not take them for its own.
void DrainRecordingErrors()
{
    // Takes the errors raised so far off GL's queue. Their names are printed only when
    // KORVANE_FRAME_OPS is set.
    if (const std::string raised = ClearGLErrorNames(); !raised.empty() && std::getenv("KORVANE_FRAME_OPS"))
        std::fprintf(stderr, "recording raised %s\n", raised.c_str());
}

// Reads the state before the real call, so it is the state that call runs under. Uniforms and
// blocks are read only for draws (AWithProgram). The returned reference is valid only until the
// next push into GRecording, so each hook fills it at once.
TOp& Record(TOpKind AKind, bool AWithProgram)
{
    // Aggregate order: Kind, State, Attributes, ElementBuffer, Uniforms, Blocks, Args, Values,
    // Pointer, Surface.
    TOp op{AKind, ReadState(), {}, 0, {}, {}, {}, {}, nullptr, nullptr};
    if (AWithProgram) ReadUniforms(GLuint(op.State.Program), op.Uniforms, op.Blocks);
    GRecording->push_back(std::move(op));
    return GRecording->back();
}

// RecordFrame first stores the hooks here and then swaps them with libepoxy's pointers. While
// recording, these hold the real entry points, which each hook calls after recording.
decltype(epoxy_glClear) RealClear;
decltype(epoxy_glClearBufferfv) RealClearBufferfv;
decltype(epoxy_glClearBufferiv) RealClearBufferiv;
decltype(epoxy_glDrawArrays) RealDrawArrays;
decltype(epoxy_glDrawArraysInstanced) RealDrawArraysInstanced;
decltype(epoxy_glDrawElements) RealDrawElements;
decltype(epoxy_glDrawElementsBaseVertex) RealDrawElementsBaseVertex;
decltype(epoxy_glDrawElementsInstanced) RealDrawElementsInstanced;
decltype(epoxy_glBlitFramebuffer) RealBlitFramebuffer;
decltype(epoxy_glGenerateMipmap) RealGenerateMipmap;
decltype(epoxy_eglSwapBuffers) RealSwapBuffers;

// Each hook records, drains the errors its queries raised, then makes the real call. GL's error
// state after the call is therefore the call's own.
void HookClear(GLbitfield AMask)
{
    Record(TOpKind::Clear, false).Args[0] = GLint(AMask);
    DrainRecordingErrors();
    RealClear(AMask);
}
void HookClearBufferfv(GLenum ABuffer, GLint ADrawBuffer, const GLfloat* AValue)
{
    TOp& op = Record(TOpKind::ClearBufferfv, false);
    op.Args = {GLint(ABuffer), ADrawBuffer};
    // A GL_COLOR clear takes four values; depth and stencil take one.
    std::memcpy(op.Values.data(), AValue, (ABuffer == GL_COLOR ? 4 : 1) * sizeof(GLfloat));
    DrainRecordingErrors();
    RealClearBufferfv(ABuffer, ADrawBuffer, AValue);
}
void HookClearBufferiv(GLenum ABuffer, GLint ADrawBuffer, const GLint* AValue)
{
    TOp& op = Record(TOpKind::ClearBufferiv, false);
    op.Args = {GLint(ABuffer), ADrawBuffer};
    std::memcpy(op.Values.data(), AValue, (ABuffer == GL_COLOR ? 4 : 1) * sizeof(GLint));
    DrainRecordingErrors();
    RealClearBufferiv(ABuffer, ADrawBuffer, AValue);
}
void HookDrawArrays(GLenum AMode, GLint AFirst, GLsizei ACount)
{
    TOp& op = Record(TOpKind::DrawArrays, true);
    op.Args = {GLint(AMode), AFirst, ACount};
    // Client attributes are read only when no vertex array object is bound. A draw with first 2
    // and count 4 reads vertices 0 to 5, so 6 vertices are copied.
    if (op.State.VAO == 0) ReadAttributes(op, AFirst + ACount, 1);
    DrainRecordingErrors();
    RealDrawArrays(AMode, AFirst, ACount);
}
void HookDrawArraysInstanced(GLenum AMode, GLint AFirst, GLsizei ACount, GLsizei AInstances)
{
    TOp& op = Record(TOpKind::DrawArraysInstanced, true);
    op.Args = {GLint(AMode), AFirst, ACount, AInstances};
    if (op.State.VAO == 0) ReadAttributes(op, AFirst + ACount, AInstances);
    DrainRecordingErrors();
    RealDrawArraysInstanced(AMode, AFirst, ACount, AInstances);
}
void HookDrawElements(GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices)
{
    TOp& op = Record(TOpKind::DrawElements, true);
    op.Args = {GLint(AMode), ACount, GLint(AType)};
    op.Pointer = AIndices;
    // The indices are scanned to learn how many vertices the client attributes must cover.
    if (op.State.VAO == 0) ReadAttributes(op, IndexedVertexCount(ACount, AType, AIndices, 0), 1);
    DrainRecordingErrors();
    RealDrawElements(AMode, ACount, AType, AIndices);
}
void HookDrawElementsBaseVertex(GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices, GLint ABase)
{
    TOp& op = Record(TOpKind::DrawElementsBaseVertex, true);
    op.Args = {GLint(AMode), ACount, GLint(AType), ABase};
    op.Pointer = AIndices;
    if (op.State.VAO == 0) ReadAttributes(op, IndexedVertexCount(ACount, AType, AIndices, ABase), 1);
    DrainRecordingErrors();
    RealDrawElementsBaseVertex(AMode, ACount, AType, AIndices, ABase);
}
void HookDrawElementsInstanced(GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices, GLsizei AInstances)
{
    TOp& op = Record(TOpKind::DrawElementsInstanced, true);
    op.Args = {GLint(AMode), ACount, GLint(AType), AInstances};
    op.Pointer = AIndices;
    if (op.State.VAO == 0) ReadAttributes(op, IndexedVertexCount(ACount, AType, AIndices, 0), AInstances);
    DrainRecordingErrors();
    RealDrawElementsInstanced(AMode, ACount, AType, AIndices, AInstances);
}
void HookBlitFramebuffer(GLint A0, GLint A1, GLint A2, GLint A3, GLint A4, GLint A5, GLint A6, GLint A7,
                         GLbitfield AMask, GLenum AFilter)
{
    // Args holds the source rectangle, the destination rectangle, the mask and the filter. Both
    // frame buffers come from State.
    Record(TOpKind::Blit, false).Args = {A0, A1, A2, A3, A4, A5, A6, A7, GLint(AMask), GLint(AFilter)};
    DrainRecordingErrors();
    RealBlitFramebuffer(A0, A1, A2, A3, A4, A5, A6, A7, AMask, AFilter);
}
void HookGenerateMipmap(GLenum ATarget)
{
    TOp& op = Record(TOpKind::Mipmap, false);
    op.Args[0] = GLint(ATarget);
    // The active unit tells the replay which unit's binding the mipmaps were built for.
    op.Args[1] = GLInteger(GL_ACTIVE_TEXTURE);
    DrainRecordingErrors();
    RealGenerateMipmap(ATarget);
}
EGLBoolean HookSwapBuffers(EGLDisplay ADisplay, EGLSurface ASurface)
{
    // A present records no state, only the surface, which Replay hands to the EGL device.
    TOp op{TOpKind::Swap, {}, {}, 0, {}, {}, {}, {}, nullptr, ASurface};
    GRecording->push_back(op);
    return RealSwapBuffers(ADisplay, ASurface);
}

// Exchanges two function pointers; RecordFrame uses it both to install the hooks and to remove
// them.
template <typename T>
void Swap(T& APointer, T& AOther)
{
    T t = APointer;
    APointer = AOther;
    AOther = t;
}

// Runs AFrame with every GL entry point of a frame recorded into AOps.
template <typename F>
void RecordFrame(std::vector<TOp>& AOps, F&& AFrame)
{
    // The Real pointers first hold the hooks, so swapping them with libepoxy's pointers installs
    // the hooks and leaves the real functions in Real. Running the same swap again restores both
    // sides.
    RealClear = &HookClear;
    RealClearBufferfv = &HookClearBufferfv;
    RealClearBufferiv = &HookClearBufferiv;
    RealDrawArrays = &HookDrawArrays;
    RealDrawArraysInstanced = &HookDrawArraysInstanced;
    RealDrawElements = &HookDrawElements;
    RealDrawElementsBaseVertex = &HookDrawElementsBaseVertex;
    RealDrawElementsInstanced = &HookDrawElementsInstanced;
    RealBlitFramebuffer = &HookBlitFramebuffer;
    RealGenerateMipmap = &HookGenerateMipmap;
    RealSwapBuffers = &HookSwapBuffers;
    const auto swapAll = [] {
        Swap(epoxy_glClear, RealClear);
        Swap(epoxy_glClearBufferfv, RealClearBufferfv);
        Swap(epoxy_glClearBufferiv, RealClearBufferiv);
        Swap(epoxy_glDrawArrays, RealDrawArrays);
        Swap(epoxy_glDrawArraysInstanced, RealDrawArraysInstanced);
        Swap(epoxy_glDrawElements, RealDrawElements);
        Swap(epoxy_glDrawElementsBaseVertex, RealDrawElementsBaseVertex);
        Swap(epoxy_glDrawElementsInstanced, RealDrawElementsInstanced);
        Swap(epoxy_glBlitFramebuffer, RealBlitFramebuffer);
        Swap(epoxy_glGenerateMipmap, RealGenerateMipmap);
        Swap(epoxy_eglSwapBuffers, RealSwapBuffers);
    };
    GRecording = &AOps;
    swapAll();
    // The guard swaps back and clears GRecording even if AFrame throws, so the hooks never outlive
    // the recording.
    TScopeGuard restore([&] {
        swapAll();
        GRecording = nullptr;
    });
    AFrame();
}

// ---------------------------------------------------------------- replaying

// The state last set by the replay; a change costs its GL call, the rest none.
struct TReplayer {
    // Current holds the last state set. Known false makes the next Apply set every field, as is
    // needed after a context switch or a move of the active unit.
    TState Current;
    bool Known = false;
    // Each frame buffer name with its attachments and buffers as last set or first read. It
    // persists across frames, so its queries run once per replayer.
    std::vector<std::pair<GLint, TFrameBufferState>> FrameBuffers;

    // Picks the call from the recorded attachment: a renderbuffer; nothing, detached through
    // renderbuffer 0; a cube face when Face is set; a layer when Layer is set; otherwise a 2D
    // texture level.
    void Attach(GLenum ATarget, GLenum AAttachment, const TAttachment& A)
    {
        if (A.Type == GL_RENDERBUFFER) glFramebufferRenderbuffer(ATarget, AAttachment, GL_RENDERBUFFER, GLuint(A.Name));
        else if (A.Type == GL_NONE) glFramebufferRenderbuffer(ATarget, AAttachment, GL_RENDERBUFFER, 0);
        else if (A.Face != 0) glFramebufferTexture2D(ATarget, AAttachment, GLenum(A.Face), GLuint(A.Name), A.Level);
        else if (A.Layer != 0) glFramebufferTextureLayer(ATarget, AAttachment, GLuint(A.Name), A.Level, A.Layer);
        else glFramebufferTexture2D(ATarget, AAttachment, GL_TEXTURE_2D, GLuint(A.Name), A.Level);
    }

    // The frame buffer's attachments and buffers as recorded, set where they differ.
    void FrameBuffer(GLenum ATarget, GLint AName, const TFrameBufferState& AWanted)
    {
        // The default frame buffer has no attachments; Apply sets its draw buffer itself.
        if (AName == 0) return;
        auto it = std::find_if(FrameBuffers.begin(), FrameBuffers.end(), [&](auto& P) { return P.first == AName; });
        // A frame buffer first met is taken as it stands (one query per
        // repetition, outside the timed frames).
        if (it == FrameBuffers.end()) {
            FrameBuffers.emplace_back(AName, ReadFrameBufferState(ATarget, AName));
            it = FrameBuffers.end() - 1;
        }
        // Only the parts this target can set are compared: attachments plus draw buffers for draw,
        // attachments plus the read buffer for read.
        if (ATarget == GL_DRAW_FRAMEBUFFER ? it->second.Attachments == AWanted.Attachments &&
                                                 it->second.DrawBuffers == AWanted.DrawBuffers
                                           : it->second.Attachments == AWanted.Attachments &&
                                                 it->second.ReadBuffer == AWanted.ReadBuffer)
            return;
        const TFrameBufferState* have = &it->second;
        for (int i = 0; i <= ColorAttachments; ++i) {
            const GLenum attachment = i < ColorAttachments ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GLenum(GL_DEPTH_ATTACHMENT);
            // Each attachment point is set only where it differs from the cached one.
            if (!(have->Attachments[size_t(i)] == AWanted.Attachments[size_t(i)]))
                Attach(ATarget, attachment, AWanted.Attachments[size_t(i)]);
        }
        if (ATarget == GL_DRAW_FRAMEBUFFER && have->DrawBuffers != AWanted.DrawBuffers) {
            std::array<GLenum, ColorAttachments> buffers{};
            for (size_t i = 0; i < buffers.size(); ++i) buffers[i] = GLenum(AWanted.DrawBuffers[i]);
            glDrawBuffers(ColorAttachments, buffers.data());
        }
        if (ATarget == GL_READ_FRAMEBUFFER && have->ReadBuffer != AWanted.ReadBuffer)
            glReadBuffer(GLenum(AWanted.ReadBuffer));
        // Draw buffers and read buffer are only set through their own target.
        TFrameBufferState now = AWanted;
        // The other target's part stays as it was, so a later bind through that target compares
        // against what GL actually holds.
        if (ATarget == GL_DRAW_FRAMEBUFFER) now.ReadBuffer = have->ReadBuffer;
        else now.DrawBuffers = have->DrawBuffers;
        it->second = now;
    }

    // Order matters: the frame buffers are bound before their attachments and buffers are set,
    // because the glFramebuffer calls act on whatever is bound.
    void Apply(const TState& S)
    {
        TState& C = Current;
        const bool all = !Known;
        if (all || C.DrawFBO != S.DrawFBO) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(S.DrawFBO));
        if (all || C.ReadFBO != S.ReadFBO) glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(S.ReadFBO));
        // The default frame buffer's draw buffer is set when it becomes bound, because the cache
        // in FrameBuffer covers only named frame buffers.
        if (S.DrawFBO == 0 && (all || C.DrawFBO != 0)) glDrawBuffer(GLenum(S.DrawBuffer.DrawBuffers[0]));
        FrameBuffer(GL_DRAW_FRAMEBUFFER, S.DrawFBO, S.DrawBuffer);
        FrameBuffer(GL_READ_FRAMEBUFFER, S.ReadFBO, S.ReadBufferState);
        if (all || C.Program != S.Program) glUseProgram(GLuint(S.Program));
        if (all || C.VAO != S.VAO) glBindVertexArray(GLuint(S.VAO));
        if (all || C.Viewport != S.Viewport) glViewport(S.Viewport[0], S.Viewport[1], S.Viewport[2], S.Viewport[3]);
        if (all || C.Scissor != S.Scissor) glScissor(S.Scissor[0], S.Scissor[1], S.Scissor[2], S.Scissor[3]);
        for (size_t i = 0; i < 6; ++i)
            if (all || C.Caps[i] != S.Caps[i]) (S.Caps[i] ? glEnable : glDisable)(CapNames[i]);
        if (all || C.DepthFunc != S.DepthFunc) glDepthFunc(GLenum(S.DepthFunc));
        if (all || C.CullMode != S.CullMode) glCullFace(GLenum(S.CullMode));
        if (all || C.FrontFace != S.FrontFace) glFrontFace(GLenum(S.FrontFace));
        if (all || C.DepthMask != S.DepthMask) glDepthMask(S.DepthMask);
        if (all || C.ColorMask != S.ColorMask) glColorMask(S.ColorMask[0], S.ColorMask[1], S.ColorMask[2], S.ColorMask[3]);
        if (all || C.Blend != S.Blend) {
            glBlendFuncSeparate(GLenum(S.Blend[0]), GLenum(S.Blend[1]), GLenum(S.Blend[2]), GLenum(S.Blend[3]));
            glBlendEquationSeparate(GLenum(S.Blend[4]), GLenum(S.Blend[5]));
        }
        if (all || C.ClearColor != S.ClearColor)
            glClearColor(S.ClearColor[0], S.ClearColor[1], S.ClearColor[2], S.ClearColor[3]);
        if (all || C.ClearDepth != S.ClearDepth) glClearDepth(S.ClearDepth);
        if (all || C.ClearStencil != S.ClearStencil) glClearStencil(S.ClearStencil);
        // glActiveTexture is called only for a unit with a changed binding. After Apply, the
        // active unit is the last unit changed, and Current does not track it.
        for (size_t u = 0; u < TextureUnits; ++u) {
            bool unitSet = false;
            for (size_t t = 0; t < 5; ++t)
                if (all || C.Textures[u][t] != S.Textures[u][t]) {
                    if (!unitSet) glActiveTexture(GLenum(GL_TEXTURE0 + u));
                    unitSet = true;
                    glBindTexture(TextureTargets[t], GLuint(S.Textures[u][t]));
                }
            // glBindSampler takes the unit directly, so it needs no active unit.
            if (all || C.Samplers[u] != S.Samplers[u]) glBindSampler(GLuint(u), GLuint(S.Samplers[u]));
        }
        // From here on the whole state counts as set.
        C = S;
        Known = true;
    }

    // The default vertex array's attributes and index buffer as recorded, set where they differ.
    std::vector<TAttribute> Attributes = std::vector<TAttribute>(VertexAttributes);
    // -1 matches no buffer name. Together with AttributesKnown false, this makes the first
    // replayed draw bind the element buffer.
    GLint ElementBuffer = -1;
    bool AttributesKnown = false;
    // Buffers holding copies of client-memory attributes, by the attribute's data.
    std::vector<std::pair<const std::vector<uint8_t>*, GLuint>> Copies;

    ~TReplayer()
    {
        for (auto& c : Copies) glDeleteBuffers(1, &c.second);
    }

    // Client data is uploaded once per recorded Data vector, keyed by its address, which stays
    // fixed while the scene's Frame is unchanged. Later frames reuse the buffer. The upload leaves
    // GL_ARRAY_BUFFER bound to it.
    GLuint CopyOf(const std::vector<uint8_t>& AData)
    {
        for (auto& c : Copies)
            if (c.first == &AData) return c.second;
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(AData.size()), AData.data(), GL_STATIC_DRAW);
        Copies.emplace_back(&AData, buffer);
        return buffer;
    }

    void VertexArray(const TOp& AOp)
    {
        // Only draws without a vertex array object carry attributes; other ops and VAO draws leave
        // the default vertex array alone.
        if (AOp.State.VAO != 0 || AOp.Attributes.empty()) return;
        if (!AttributesKnown || ElementBuffer != AOp.ElementBuffer)
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(AOp.ElementBuffer));
        ElementBuffer = AOp.ElementBuffer;
        for (GLuint i = 0; i < GLuint(VertexAttributes); ++i) {
            const TAttribute& a = AOp.Attributes[i];
            if (AttributesKnown && Attributes[i] == a) continue;
            if (a.Enabled) {
                // A copied attribute reads from its own buffer at offset 0. Any other attribute
                // uses the recorded buffer and pointer, the pointer being an offset into that
                // buffer.
                const bool copied = !a.Data.empty();
                glBindBuffer(GL_ARRAY_BUFFER, copied ? CopyOf(a.Data) : GLuint(a.Buffer));
                const void* pointer = copied ? nullptr : a.Pointer;
                if (a.Integer) glVertexAttribIPointer(i, a.Size, GLenum(a.Type), a.Stride, pointer);
                else glVertexAttribPointer(i, a.Size, GLenum(a.Type), GLboolean(a.Normalized), a.Stride, pointer);
                glVertexAttribDivisor(i, GLuint(a.Divisor));
                glEnableVertexAttribArray(i);
            } else {
                glDisableVertexAttribArray(i);
                // A disabled attribute feeds its current value to every vertex, so that value is
                // put back. Attribute 0 has none.
                if (i != 0) glVertexAttrib4fv(i, a.Current.data());
            }
            Attributes[i] = a;
        }
        AttributesKnown = true;
    }

    // Set on every draw without comparing, since the same program may have drawn with other values
    // earlier in the frame. For example, a GL_FLOAT_MAT4 passes the 16 words of Bits as floats.
    static void Uniforms(const TOp& AOp)
    {
        for (const TUniform& u : AOp.Uniforms) {
            const auto* f = reinterpret_cast<const GLfloat*>(u.Bits.data());
            const auto* i = reinterpret_cast<const GLint*>(u.Bits.data());
            switch (u.Type) {
            case GL_FLOAT: glUniform1fv(u.Location, 1, f); break;
            case GL_FLOAT_VEC2: glUniform2fv(u.Location, 1, f); break;
            case GL_FLOAT_VEC3: glUniform3fv(u.Location, 1, f); break;
            case GL_FLOAT_VEC4: glUniform4fv(u.Location, 1, f); break;
            case GL_FLOAT_MAT2: glUniformMatrix2fv(u.Location, 1, GL_FALSE, f); break;
            case GL_FLOAT_MAT3: glUniformMatrix3fv(u.Location, 1, GL_FALSE, f); break;
            case GL_FLOAT_MAT4: glUniformMatrix4fv(u.Location, 1, GL_FALSE, f); break;
            case GL_INT_VEC2: case GL_BOOL_VEC2: glUniform2iv(u.Location, 1, i); break;
            case GL_INT_VEC3: case GL_BOOL_VEC3: glUniform3iv(u.Location, 1, i); break;
            case GL_INT_VEC4: case GL_BOOL_VEC4: glUniform4iv(u.Location, 1, i); break;
            case GL_UNSIGNED_INT: glUniform1uiv(u.Location, 1, reinterpret_cast<const GLuint*>(i)); break;
            default: glUniform1iv(u.Location, 1, i); break; // int, bool, samplers
            }
        }
        // Each block's recorded bytes are bound and written back at the recorded offset. A buffer
        // rewritten between passes then holds, for this draw, what it held when recorded.
        for (const TBlock& b : AOp.Blocks) {
            glBindBufferBase(GL_UNIFORM_BUFFER, b.Binding, GLuint(b.Buffer));
            glBufferSubData(GL_UNIFORM_BUFFER, b.Offset, GLsizeiptr(b.Bytes.size()), b.Bytes.data());
        }
    }

    // Plays one recorded frame. Each op sets its state and attributes where they changed, then
    // makes its call; a Swap presents the recorded surface through the EGL device.
    void Replay(const std::vector<TOp>& AOps)
    {
        auto& device = platform::EGLDevice::Instance();
        for (const TOp& op : AOps) {
            if (op.Kind == TOpKind::Swap) {
                device.SwapBuffers(op.Surface);
                continue;
            }
            Apply(op.State);
            VertexArray(op);
            const auto& a = op.Args;
            switch (op.Kind) {
            case TOpKind::Clear: glClear(GLbitfield(a[0])); break;
            case TOpKind::ClearBufferfv:
                glClearBufferfv(GLenum(a[0]), a[1], reinterpret_cast<const GLfloat*>(op.Values.data()));
                break;
            case TOpKind::ClearBufferiv:
                glClearBufferiv(GLenum(a[0]), a[1], reinterpret_cast<const GLint*>(op.Values.data()));
                break;
            case TOpKind::DrawArrays: Uniforms(op); glDrawArrays(GLenum(a[0]), a[1], a[2]); break;
            case TOpKind::DrawArraysInstanced:
                Uniforms(op);
                glDrawArraysInstanced(GLenum(a[0]), a[1], a[2], a[3]);
                break;
            case TOpKind::DrawElements: Uniforms(op); glDrawElements(GLenum(a[0]), a[1], GLenum(a[2]), op.Pointer); break;
            case TOpKind::DrawElementsBaseVertex:
                Uniforms(op);
                glDrawElementsBaseVertex(GLenum(a[0]), a[1], GLenum(a[2]), const_cast<void*>(op.Pointer), a[3]);
                break;
            case TOpKind::DrawElementsInstanced:
                Uniforms(op);
                glDrawElementsInstanced(GLenum(a[0]), a[1], GLenum(a[2]), op.Pointer, a[3]);
                break;
            case TOpKind::Blit:
                glBlitFramebuffer(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], GLbitfield(a[8]), GLenum(a[9]));
                break;
            case TOpKind::Mipmap: {
                // Rebinds the texture on the recorded unit: the 2D column for GL_TEXTURE_2D, the
                // cube column for any other target.
                const size_t unit = size_t(a[1] - GL_TEXTURE0);
                glActiveTexture(GLenum(a[1]));
                glBindTexture(GLenum(a[0]), GLuint(op.State.Textures[unit][a[0] == GL_TEXTURE_2D ? 0 : 1]));
                glGenerateMipmap(GLenum(a[0]));
                Known = false; // the active unit moved
                break;
            }
            case TOpKind::Swap: break;
            }
        }
    }
};

// ---------------------------------------------------------------- the scene

struct TWindowScene : bench::TTerrainScene {
    // The recorded frame, filled once. Its ops' Data vectors are the keys of TReplayer's copies,
    // so the frame is not changed afterwards.
    std::vector<TOp> Frame;
    // The state the framework's frame leaves behind, which the framework
    // takes as it left it: put back after the replays.
    TOp End{TOpKind::Swap, {}, {}, 0, {}, {}, {}, {}, nullptr, nullptr};
    // Bindings that Apply does not cover. They are read after the recorded frame and put back
    // after the replays.
    GLint EndArrayBuffer = 0, EndUniformBuffer = 0, EndActiveTexture = GL_TEXTURE0;
    void* Surface = nullptr;

    TWindowScene()
    {
        // A failure in Build is left in Failure, and each later step checks it before going on.
        Build(false, ViewWidth, ViewHeight);
        if (!Failure.empty()) return;
        if (!Form->Window()) {
            Failure = "the form has no window";
            return;
        }
        // Frames until the window is up; then one recorded.
        for (int i = 0; i < 3; ++i) Viewport->RenderManual();
        glFinish();
        // Only this one frame runs with the hooks installed.
        RecordFrame(Frame, [this] { Viewport->RenderManual(); });
        glFinish();
        // The state left after the recorded frame. ReadAttributes with 0 vertices and 0 instances
        // reads the default array's setup without copying any client data.
        End.State = ReadState();
        ReadAttributes(End, 0, 0);
        EndArrayBuffer = GLInteger(GL_ARRAY_BUFFER_BINDING);
        EndUniformBuffer = GLInteger(GL_UNIFORM_BUFFER_BINDING);
        EndActiveTexture = GLInteger(GL_ACTIVE_TEXTURE);
        // A frame must present exactly once, and that present's surface is where the replay makes
        // its context current.
        int swaps = 0;
        for (const TOp& op : Frame)
            if (op.Kind == TOpKind::Swap) {
                ++swaps;
                Surface = op.Surface;
            }
        if (swaps != 1) Failure = "a frame presented " + std::to_string(swaps) + " times";
        // KORVANE_FRAME_OPS=1 lists the recorded frame.
        if (const char* list = std::getenv("KORVANE_FRAME_OPS"); list && *list == '1')
            for (const TOp& op : Frame) {
                GLint arrayBuffer = 0;
                std::fprintf(stderr, "op %d: fbo %d program %d vao %d uniforms %zu blocks %zu args %d %d %d %d ptr %p %d\n",
                             int(op.Kind), op.State.DrawFBO, op.State.Program, op.State.VAO, op.Uniforms.size(),
                             op.Blocks.size(), op.Args[0], op.Args[1], op.Args[2], op.Args[3], op.Pointer, arrayBuffer);
            }
    }
};

// Built on first use and shared by both benchmarks, so the window, the GL context and the
// recording are made once per run.
TWindowScene& Scene()
{
    static TWindowScene scene;
    return scene;
}

// The window's last picture (the framework reads its own).
TOwned<TBitmap> Picture(TWindowScene& AScene)
{
    // Both pictures compared in BM_RawGLFrame come through this screenshot of the form's window.
    TOwned<TBitmap> shot = MakeOwned<TBitmap>();
    AScene.Form->Window()->Screenshot(*shot);
    return shot;
}

void BM_ViewportFrame(benchmark::State& state)
{
    // The lambda calls glFinish, as the replay's frame does after each replay.
    korvane::bench::RenderViewportFrames(state, Scene(), [] { glFinish(); });
}
BENCHMARK(BM_ViewportFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(12);

void BM_RawGLFrame(benchmark::State& state)
{
    TWindowScene& scene = Scene();
    if (!scene.Failure.empty()) {
        state.SkipWithError(("the viewport frame failed: " + scene.Failure).c_str());
        return;
    }
    auto& device = platform::EGLDevice::Instance();
    // The viewport's picture, then the replay's: the replay must draw the same.
    scene.Viewport->RenderManual();
    glFinish();
    const TOwned<TBitmap> ours = Picture(scene);
    // Every target the frame draws into is painted magenta first, so that a
    // pass the replay left out shows.
    {
        // The distinct named frame buffers the frame draws into, in order of first use.
        std::vector<GLint> targets;
        for (const TOp& op : scene.Frame)
            if (op.Kind != TOpKind::Swap && op.State.DrawFBO != 0 &&
                std::find(targets.begin(), targets.end(), op.State.DrawFBO) == targets.end())
                targets.push_back(op.State.DrawFBO);
        const GLfloat magenta[4] = {1, 0, 1, 1};
        const GLint previous = GLInteger(GL_DRAW_FRAMEBUFFER_BINDING);
        // Scissor off and all colour channels on, so each clear covers the whole target. The
        // restore guard later sets this state back along with the rest.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (const GLint fbo : targets) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(fbo));
            // Only draw buffers in use are cleared; GL_NONE ones have nothing to clear.
            for (int i = 0; i < ColorAttachments; ++i)
                if (GLInteger(GLenum(GL_DRAW_BUFFER0 + i)) != GL_NONE) glClearBufferfv(GL_COLOR, i, magenta);
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
        // Errors from the magenta clears are dropped here, so the check after the first replay
        // reports only the replay's own.
        static_cast<void>(ClearGLErrorNames());
    }
    // Declared before the guard, so it still exists while the guard runs; its copy buffers are
    // deleted after the guard.
    TReplayer replayer;
    // The framework's frames go on from the state it left.
    TScopeGuard restore([&] {
        // With the Known flags cleared, Apply and VertexArray set every field of the framework's
        // end state, not only the differences.
        replayer.Known = false;
        replayer.AttributesKnown = false;
        replayer.Apply(scene.End.State);
        replayer.VertexArray(scene.End);
        // These are set last, because Apply, VertexArray, CopyOf and the uniform uploads all move
        // them.
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(scene.EndArrayBuffer));
        glBindBuffer(GL_UNIFORM_BUFFER, GLuint(scene.EndUniformBuffer));
        glActiveTexture(GLenum(scene.EndActiveTexture));
        if (const std::string errors = ClearGLErrorNames(); !errors.empty())
            std::fprintf(stderr, "putting the framework's state back raised %s\n", errors.c_str());
    });
    // One raw frame: make the context current on the window's surface, replay, make the default
    // current again, then glFinish so the time includes the GPU's work.
    const auto frame = [&] {
        device.MakeCurrentOn(scene.Surface);
        replayer.Replay(scene.Frame);
        device.MakeCurrent();
        // The next frame starts by setting every state field, so a timed frame does not lean on
        // what the previous one left.
        replayer.Known = false;
        replayer.AttributesKnown = false;
        glFinish();
    };
    // An untimed first frame. It also fills the frame buffer cache and the client-data copies, and
    // its picture is checked before any timing.
    frame();
    if (const std::string errors = ClearGLErrorNames(); !errors.empty()) {
        state.SkipWithError(("the replay raised GL errors: " + errors).c_str());
        return;
    }
    const TOwned<TBitmap> theirs = Picture(scene);
    // The check needs the same width and the same RGBA bytes, so any pixel left magenta by a
    // missing pass fails it.
    if (ours->Width() != theirs->Width() || ours->ToRGBA() != theirs->ToRGBA()) {
        state.SkipWithError("the replayed picture differs from the viewport's");
        return;
    }
    for (auto _ : state) frame();
    // Frames per second of wall time; main turns the rate into milliseconds.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(12);

// Without a display, the program again under xvfb-run with the same
// arguments; returns only where that cannot be done (the frame cases then say
// why they cannot run).
void RunUnderXvfbWithoutDisplay(char** argv)
{
    // Set before re-running, so the program under xvfb-run does not try again even if it still
    // finds no display.
    const char* marker = "KORVANE_FRAME_BENCH_UNDER_XVFB";
    if (const char* display = std::getenv("DISPLAY"); (display && *display) || std::getenv(marker)) return;
    setenv(marker, "1", 1);
    // The command becomes xvfb-run -a -s '-screen 0 1280x800x24' followed by this program's whole
    // argv, argv[0] included, so the program runs again with the same arguments. The screen string
    // is passed as one argument.
    std::string tool = "xvfb-run", automatic = "-a", server = "-s", screen = "-screen 0 1280x800x24";
    std::vector<char*> args{tool.data(), automatic.data(), server.data(), screen.data()};
    for (char** a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    // execvp returns only when xvfb-run could not be started.
    execvp(tool.c_str(), args.data());
    std::fprintf(stderr, "no display, and xvfb-run could not be started\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before any units or window exist, since a successful exec replaces the process.
    RunUnderXvfbWithoutDisplay(argv);
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter reporter("frames/s");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        // Spreads of the frames/s counter; a higher rate means a shorter frame.
        const auto ours = korvane::bench::SpreadOf(reporter.Runs("BM_ViewportFrame"));
        const auto raw = korvane::bench::SpreadOf(reporter.Runs("BM_RawGLFrame"));
        // If either case has no runs, for example because it was skipped, nothing is printed.
        if (ours.Count == 0 || raw.Count == 0) return;
        std::printf("\nwindow frame, 704 x 640 (forward renderer, composite, FXAA 1, splat-map plane), wall time: "
                    "the median of the interleaved repetitions, the slowest and fastest in brackets\n");
        // Rates become times by 1e3 / rate, so 250 frames/s is 4.00 ms. The first value in
        // brackets, from Max, is the shortest time and the second the longest.
        std::printf("viewport into the window: %.2f ms (%.2f..%.2f), %zu runs\n", 1e3 / ours.Median, 1e3 / ours.Max,
                    1e3 / ours.Min, ours.Count);
        std::printf("raw GL, same passes and present: %.2f ms (%.2f..%.2f), %zu runs\n", 1e3 / raw.Median,
                    1e3 / raw.Max, 1e3 / raw.Min, raw.Count);
        // A time ratio is the rate ratio reversed. A viewport frame of 5 ms (200/s) against a raw
        // frame of 4 ms (250/s) gives 250 / 200 = 1.25. The range pairs the raw case's lowest rate
        // with the viewport's highest, and the other way round.
        std::printf("viewport / raw GL time: %.3f (range %.3f..%.3f)\n", raw.Median / ours.Median, raw.Min / ours.Max,
                    raw.Max / ours.Min);
    });
}
