/*
 * Collects the OpenGL helpers of the framework's GL units: error draining, scopes that change GL
 * or context state in their constructor and restore it in their destructor, and a check of the
 * current program's samplers. ForEachSamplerUniform walks every element of every active sampler
 * uniform with its target and unit. GLSamplerBindingProblems builds a per-unit table from that
 * walk and from the state record's bindings, and returns all problems as one string.
 */
#include "Korvane.GL.Internal.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Korvane.Context.FrameBuffers.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.Types.h"
#include "Korvane.Context.h"
#include "Platform.EGL.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Errors

uint32_t ClearGLErrors()
{
    CheckGLThread("glGetError");
    // Asked after every draw and every shader-variable set: the usual answer,
    // no error, takes one call.
    const uint32_t first = glGetError();
    // A pending error means more may be queued. DrainGLErrors is handed glGetError to fetch the
    // rest, and ORing its result with the first error keeps the result non-zero whenever anything
    // was pending.
    if (first == 0) return 0;
    return first | DrainGLErrors([]() -> uint32_t { return glGetError(); });
}

// Clears the pending errors as a side effect, so a second call right after returns false.
bool HasGLErrors() { return ClearGLErrors() != 0; }

void DrainStaleGLErrors(std::string_view AOperation)
{
    // Only a non-empty list of pending error names is logged, at debug level with a warning tag.
    // AOperation is copied to a std::string for the format.
    if (const std::string stale = ClearGLErrorNames(); !stale.empty())
        Log::d("<WARNING> %s: OpenGL error %s was pending before the operation and is ignored", std::string(AOperation),
               stale);
}

// ---------------------------------------------------------------------------
// Scopes

TGLPackedPixelStoreScope::TGLPackedPixelStoreScope()
{
    CheckGLThread("TGLPackedPixelStoreScope");
    // Pixel buffer bindings are not part of the client pixel store bit, so they are read here and
    // put back by hand in the destructor.
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &FPackBuffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &FUnpackBuffer);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Every row length, skip, image height and byte-order setting goes to 0, so rows and images
    // are read and written back to back.
    for (GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_IMAGE_HEIGHT,
                        GL_PACK_SKIP_IMAGES, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES, GL_UNPACK_SWAP_BYTES,
                        GL_PACK_LSB_FIRST, GL_UNPACK_LSB_FIRST})
        glPixelStorei(name, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Unbinding makes pointers given to pixel transfers client memory rather than offsets into a
    // buffer; only a non-zero binding is touched.
    if (FPackBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (FUnpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

TGLPackedPixelStoreScope::~TGLPackedPixelStoreScope()
{
    // Restores the pushed pixel store first, then rebinds only what the constructor unbound: a
    // saved pack buffer 7 is bound again as 7, while a saved 0 needs nothing.
    glPopClientAttrib();
    if (FPackBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(FPackBuffer));
    if (FUnpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(FUnpackBuffer));
}

TPixelStateScope::TPixelStateScope(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch)
{
    TKorvaneContext::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

TPixelStateScope::~TPixelStateScope() { TKorvaneContext::UnsetPixelState(); }

TGLFrameBufferBindScope::TGLFrameBufferBindScope(TFrameBufferObject* AFBO, TContext3D* AContext)
    : FFBO(AFBO), FContext(AContext)
{
    // AFBO must not be null. Neither pointer is owned, and both must outlive the scope because the
    // destructor unbinds through them.
    FFBO->Bind(FContext);
}

TGLFrameBufferBindScope::~TGLFrameBufferBindScope() { FFBO->Unbind(FContext); }

// ---------------------------------------------------------------------------
// Sampler bindings

bool GLClearTexImageAvailable()
{
    // epoxy reports the version times ten, so 44 is OpenGL 4.4.
    return epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_clear_texture");
}

uint32_t GLSamplerTarget(uint32_t AType)
{
    // Shadow, signed and unsigned integer variants read the same target as the float sampler.
    // Anything else, such as an image or a plain float uniform, gives 0.
    switch (AType) {
    case GL_SAMPLER_1D: case GL_SAMPLER_1D_SHADOW: case GL_INT_SAMPLER_1D: case GL_UNSIGNED_INT_SAMPLER_1D:
        return GL_TEXTURE_1D;
    case GL_SAMPLER_2D: case GL_SAMPLER_2D_SHADOW: case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D:
        return GL_TEXTURE_2D;
    case GL_SAMPLER_3D: case GL_INT_SAMPLER_3D: case GL_UNSIGNED_INT_SAMPLER_3D:
        return GL_TEXTURE_3D;
    case GL_SAMPLER_CUBE: case GL_SAMPLER_CUBE_SHADOW: case GL_INT_SAMPLER_CUBE: case GL_UNSIGNED_INT_SAMPLER_CUBE:
        return GL_TEXTURE_CUBE_MAP;
    case GL_SAMPLER_2D_ARRAY: case GL_SAMPLER_2D_ARRAY_SHADOW: case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        return GL_TEXTURE_2D_ARRAY;
    case GL_SAMPLER_2D_MULTISAMPLE: case GL_INT_SAMPLER_2D_MULTISAMPLE: case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE:
        return GL_TEXTURE_2D_MULTISAMPLE;
    case GL_SAMPLER_2D_RECT: case GL_SAMPLER_2D_RECT_SHADOW: return GL_TEXTURE_RECTANGLE;
    case GL_SAMPLER_BUFFER: case GL_INT_SAMPLER_BUFFER: case GL_UNSIGNED_INT_SAMPLER_BUFFER: return GL_TEXTURE_BUFFER;
    default: return 0;
    }
}

namespace {

const char* TargetName(GLenum ATarget)
{
    switch (ATarget) {
    case GL_TEXTURE_1D: return "1D";
    case GL_TEXTURE_2D: return "2D";
    case GL_TEXTURE_3D: return "3D";
    case GL_TEXTURE_CUBE_MAP: return "cube map";
    case GL_TEXTURE_2D_ARRAY: return "2D array";
    case GL_TEXTURE_2D_MULTISAMPLE: return "2D multisample";
    case GL_TEXTURE_RECTANGLE: return "rectangle";
    case GL_TEXTURE_BUFFER: return "buffer";
    default: return "?";
    }
}

} // namespace

uint32_t GLTextureBinding(uint32_t ATarget)
{
    // Buffer textures are sampled but never created through a GL name scope.
    return ATarget == GL_TEXTURE_BUFFER ? GL_TEXTURE_BINDING_BUFFER : GLTextureBindingOf(ATarget);
}

void ForEachSamplerUniform(
    uint32_t AProgram,
    const std::function<void(const std::string& AName, uint32_t AType, uint32_t ATarget, int32_t AUnit)>& AVisit)
{
    const auto program = static_cast<GLuint>(AProgram);
    GLint count = 0, maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // The maximum length counts the terminator. At least one byte keeps the size passed to GL
    // positive when the program has no active uniforms.
    std::string buffer(size_t(std::max(maxLength, 1)), '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), GLsizei(buffer.size()), &length, &size, &type, buffer.data());
        const GLenum target = GLSamplerTarget(type);
        if (target == 0) continue;
        // The returned length excludes the terminator and is clamped at 0.
        const std::string name(buffer.data(), size_t(std::max(length, 0)));
        // An array reports its first element as "name[0]".
        const std::string base = name.ends_with("[0]") ? name.substr(0, name.size() - 3) : name;
        // Size is the array's element count: a sampler array tex[3] reports tex[0] and is visited
        // as tex[0], tex[1] and tex[2], each looked up by its own name. A single sampler keeps its
        // reported name, and an element without a location is skipped.
        for (GLint element = 0; element < size; ++element) {
            const std::string elementName = size > 1 ? base + "[" + std::to_string(element) + "]" : name;
            const GLint location = glGetUniformLocation(program, elementName.c_str());
            if (location < 0) continue;
            GLint unit = 0;
            // The uniform's value is the texture unit the sampler reads.
            glGetUniformiv(program, location, &unit);
            AVisit(elementName, type, target, unit);
        }
    }
}

std::string GLSamplerBindingProblems()
{
    // Program and bindings come from the state record: this runs before every
    // draw of a debug or test build, which must not ask the driver for state.
    TGLStateRecord& gl = GLState();
    const uint32_t program = gl.Program();
    if (program == 0) return {};
    // A limit of the one GL context: asked once.
    static const GLint units = GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    struct TUse {
        std::string Name;
        GLenum Target;
    };
    // Indexed by unit; a value-initialised Target of 0 marks a unit no sampler has claimed yet.
    std::vector<TUse> byUnit(size_t(std::max(units, 0)));
    std::string problems;
    // Joins messages with a semicolon, e.g. "a (2D) and b (cube map) share unit 0; c reads unit
    // 99, which the context lacks".
    const auto report = [&problems](const std::string& AText) {
        if (!problems.empty()) problems += "; ";
        problems += AText;
    };
    ForEachSamplerUniform(program, [&](const std::string& AName, uint32_t, uint32_t ATarget, int32_t AUnit) {
        if (AUnit < 0 || AUnit >= units) {
            report(AName + " reads unit " + std::to_string(AUnit) + ", which the context lacks");
            return;
        }
        TUse& use = byUnit[size_t(AUnit)];
        // A second sampler of the same target on a unit is allowed and rechecks the binding. One
        // of another target is reported as a clash, and its binding is not checked.
        if (use.Target != 0 && use.Target != ATarget) {
            report(use.Name + " (" + TargetName(use.Target) + ") and " + AName + " (" + TargetName(ATarget) +
                   ") share unit " + std::to_string(AUnit));
            return;
        }
        use = {AName, ATarget};
        // The bound texture comes from the state record, not from a GL query.
        if (gl.BoundTexture(uint32_t(AUnit), ATarget) == 0)
            report(AName + " reads unit " + std::to_string(AUnit) + ", which has no " + TargetName(ATarget) +
                   " texture bound");
    });
    return problems;
}

} // namespace korvane
