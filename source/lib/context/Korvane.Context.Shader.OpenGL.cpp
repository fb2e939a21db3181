/*
 * Compiles single shader stages and links them into GL programs whose vertex attributes have fixed
 * locations. After a link, it reads each stage's declared variables, looks up their uniform
 * locations, gives texture samplers their own units and matrices their array sizes, and indexes
 * the variables by name. The class object builds programs through Create, which ends in the
 * LinkProgram override here. Use makes the program current and binds neutral 1 x 1 textures on
 * sampler units that hold no texture of the sampler's target. FindNeutralSamplers reads the units
 * back from GL, so it must run after the units are set.
 */
#include "Korvane.Context.Shader.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <string>

#include "Korvane.Context.Buffers.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.h"
#include "Platform.Log.h"

namespace korvane {

// The array index is the location glBindAttribLocation gives each name, so a_Position gets 0 and
// a_ModelMatrix 12; reordering the names moves the locations.
const char* const ShaderAttributeNames[13] = {
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",     "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix"};

namespace {

// The GLSL name of a variable: "_" in front and after every ".".
std::string GLSLName(const std::string& AName)
{
    // Example: "Light.Color" becomes "_Light._Color", and an empty name becomes "_".
    std::string result = "_";
    for (char c : AName) {
        result += c;
        if (c == '.') result += '_';
    }
    return result;
}

// Answers the info log of a program when AProgram is set, otherwise of a shader; the result is
// empty when GL reports no log.
std::string InfoLog(GLuint AObject, bool AProgram)
{
    GLint length = 0;
    if (AProgram) glGetProgramiv(AObject, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(AObject, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    if (AProgram) glGetProgramInfoLog(AObject, length, &written, log.data());
    else glGetShaderInfoLog(AObject, length, &written, log.data());
    // The written count leaves out the terminating null, so this resize drops it; a negative count
    // is treated as 0.
    log.resize(static_cast<size_t>(std::max(written, 0)));
    return log;
}
} // namespace

// ---------------------------------------------------------------------------
// Class operations

TShaderProgram* TOpenGLShaderProgramClass::Create(TClass AContextClass, TContextShader* VS, TContextShader* PS) const
{
    // The lambda runs Create on the new object. Create clears its variables and calls the
    // two-stage LinkProgram, which passes on to the five-stage OpenGL override.
    return Construct<TOpenGLShaderProgram>([&](TOpenGLShaderProgram* p) { p->Create(AContextClass, VS, PS); });
}

// Stages passed as null are left out of the link by LinkProgram.
TShaderProgram* TOpenGLShaderProgramClass::Create(TClass AContextClass, TContextShader* VS, TContextShader* GS,
                                                  TContextShader* TSE, TContextShader* TSC, TContextShader* PS) const
{
    return Construct<TOpenGLShaderProgram>(
        [&](TOpenGLShaderProgram* p) { p->Create(AContextClass, VS, GS, TSE, TSC, PS); });
}

// AType is a GL shader type. The result is the compiled shader's GL name as an integer, owned by
// the caller from then on.
uintptr_t TOpenGLShaderProgramClass::BuildShader(int AType, const std::vector<uint8_t>& ACode,
                                                 bool AIsInDesignTime) const
{
    struct TStage {
        GLenum Type;
        const char* Label;
        const char* Message;
    };
    static constexpr TStage Stages[] = {
        {GL_VERTEX_SHADER, "TContextShader.Vertex", "Cannot create Vertex-Shader for '%s':\r\n%s"},
        {GL_GEOMETRY_SHADER, "TContextShader.Geometry", "Cannot create Geometry-Shader for '%s':\r\n%s"},
        {GL_TESS_EVALUATION_SHADER, "TContextShader.TessEvaluation",
         "Cannot create Tessellation-Evaluation-Shader for '%s':\r\n%s"},
        {GL_TESS_CONTROL_SHADER, "TContextShader.TessControl",
         "Cannot create Tessellation-Control-Shader for '%s':\r\n%s"},
    };
    // Any type that is not in Stages, GL_FRAGMENT_SHADER included, keeps the fragment label and
    // message.
    TStage stage{static_cast<GLenum>(AType), "TContextShader.Fragment", "Cannot create Fragment-Shader for '%s':\r\n%s"};
    for (const TStage& s : Stages)
        if (s.Type == stage.Type) stage = s;

    // The source text is copied only so that it can be shown in the compile error.
    const std::string source(ACode.begin(), ACode.end());
    // A shader that fails to compile is deleted with the raised error.
    TGLName shader = TGLName::Create(TGLObjectKind::Shader, stage.Label, stage.Type);
    const auto* text = reinterpret_cast<const GLchar*>(ACode.data());
    // Passing the length means the code bytes need no terminating null.
    const auto length = static_cast<GLint>(ACode.size());
    glShaderSource(shader.Get(), 1, &text, &length);
    glCompileShader(shader.Get());
    GLint status = GL_FALSE;
    glGetShaderiv(shader.Get(), GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        const std::string log = InfoLog(shader.Get(), false);
        if (!log.empty()) {
            Log::d(log);
            RaiseShaderCompileException(nullptr, AIsInDesignTime, stage.Message, ClassName(), log, source);
        }
    }
    // Release hands the name to the caller, so TGLName does not delete it on return.
    return shader.Release();
}

void TOpenGLShaderProgramClass::ActivateDefault() const
{
    // An error someone else left pending must not count as this switch's.
    DrainStaleGLErrors("TOpenGLShaderProgram.ActivateDefault");
    ActivateDefaultAfterErrorCheck();
}

void TOpenGLShaderProgramClass::ActivateDefaultAfterErrorCheck() const
{
    // Going through the state record keeps its cached current program in step with GL.
    GLState().UseProgram(0);
    // Stale errors were drained before this call, so the errors read here come from the switch
    // itself. When this method is called directly, any error that was already pending is reported
    // too.
    if (const std::string errors = ClearGLErrorNames(); !errors.empty())
        throw Exception(Format("failed to switch to default shader program (%s) - not activated (error %s)",
                               ClassName(), errors));
}

// ---------------------------------------------------------------------------
// TOpenGLShaderProgram

TClass TOpenGLShaderProgram::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info =
        *new TClassInfo<TOpenGLShaderProgram, TOpenGLShaderProgramClass>("Korvane.Context.Shader.OpenGL");
    return &info;
}

void TOpenGLShaderProgram::BeforeDestruction()
{
    // The base clears FProg and variables and releases the uniform buffers through
    // ReleaseUniformBuffer while the GL program still exists.
    TShaderProgram::BeforeDestruction();
    // GL is touched only with a context current. The program is unbound only when the state record
    // shows it as current.
    if (FProgram && GLContextCurrent() && GLState().Program() == FProgram.Get()) GLState().UseProgram(0);
    // Reset deletes the GL program name.
    FProgram.Reset();
}

void TOpenGLShaderProgram::LinkProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE,
                                       TContextShader* ATSC, TContextShader* APS)
{
    // Errors pending before the link must not reach the HasAnyErrors check at the end.
    DrainStaleGLErrors("TOpenGLShaderProgram.LinkProgram");
    // A null shader has handle 0; the attach loop skips it, and so do Available's checks.
    auto handle = [](TContextShader* s) { return s ? static_cast<GLuint>(s->Handle()) : 0u; };
    FProgram = TGLName::Create(TGLObjectKind::Program, "TOpenGLShaderProgram.Program");
    const GLuint prog = FProgram.Get();
    // FProg is what Available, Use and GetUniformArraySize read.
    FProg = prog;
    FVariables.clear();
    // Cleared before linking: if the link fails, it raises with no variables left over from an
    // earlier link.
    IndexVariables();
    for (TContextShader* s : {AVS, APS, AGS, ATSE, ATSC})
        if (handle(s)) glAttachShader(prog, handle(s));
    // Attribute bindings take effect only at the next link, so they must come before
    // glLinkProgram.
    for (GLuint i = 0; i < 13; ++i) glBindAttribLocation(prog, i, ShaderAttributeNames[i]);
    glLinkProgram(prog);
    ShaderProgramLinks.fetch_add(1, std::memory_order_relaxed);
    GLint status = GL_FALSE;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        const std::string log = InfoLog(prog, true);
        Log::d(log);
        // The program is deleted and FProg zeroed before raising, so Available reports false
        // afterwards.
        FProgram.Reset();
        FProg = 0;
        RaiseContextExceptionFmt(this, "cannot create shader program: %s - %s", ClassName(), log);
    }

    // The variables, stage by stage. Texture units count from 1 over all stages
    // together: the stages of one program sample at the same time, so two
    // samplers of different stages on one unit would read the same texture.
    struct Stage {
        TContextShader* Shader;
        int Kind;
    } stages[] = {{AVS, 0}, {AGS, 2}, {ATSE, 3}, {ATSC, 4}, {APS, 1}};
    int unit = 1;
    for (const auto& stage : stages) {
        if (!stage.Shader) continue;
        // The source for the running architecture comes first, with GLSL as the fallback; a stage
        // with neither contributes no variables.
        TContextShaderSource source = stage.Shader->GetSourceByArch(TKorvaneContext::GetShaderArch());
        if (!source.IsDefined()) source = stage.Shader->GetSourceByArch(TContextShaderArch::GLSL);
        if (!source.IsDefined()) continue;
        for (const auto& variable : source.Variables) {
            TContextShaderVariable v = variable;
            v.ShaderKind = stage.Kind;
            const std::string glslName = GLSLName(v.Name);
            // -1 when GL has no active uniform of that name, for example one the compiler dropped.
            v.Index = glGetUniformLocation(prog, glslName.c_str());
            if (v.Kind == TContextShaderVariableKind::Texture && v.Index >= 0) {
                v.TextureUnit = unit++;
                // Every sampler starts on its own unit: left at 0, a sampler whose
                // texture is never set would share unit 0 with samplers of other
                // targets, and the draw fails (or the driver crashes).
                glProgramUniform1i(prog, v.Index, v.TextureUnit);
            }
            if (v.Kind == TContextShaderVariableKind::Matrix) {
                // GL may report an array as "name[0]", so both spellings are tried. Example: an
                // array of four matrices named "_Bones" reported as "_Bones[0]" gives Size 4.
                int size = GetUniformArraySize(glslName);
                if (size == 0) size = GetUniformArraySize(glslName + "[0]");
                if (size > 0) v.Size = size;
            }
            // Variables are keyed by name, so a name declared by two stages raises instead of one
            // entry silently replacing the other.
            if (!FVariables.emplace(v.Name, v).second) throw EListError("Duplicates not allowed");
        }
    }
    // The index is rebuilt now that FVariables is full; FindVariable looks names up only through
    // it.
    IndexVariables();
    // This must come after the glProgramUniform1i calls above, since it reads back the units they
    // set.
    FindNeutralSamplers();

    // The stage names are stored only after a link succeeds; Available needs FVS and FPS.
    FVS = handle(AVS);
    FGS = handle(AGS);
    FTSE = handle(ATSE);
    FTSC = handle(ATSC);
    FPS = handle(APS);
    if (TKorvaneContext::HasAnyErrors())
        RaiseContextExceptionFmt(this, "cannot activated created shader program", ClassName());
}

// A linear scan of the active uniforms. The name buffer is sized to the longest active name, at
// least 1 byte.
int TOpenGLShaderProgram::GetUniformArraySize(const std::string& AName) const
{
    const auto prog = static_cast<GLuint>(FProg);
    GLint count = 0, maxLength = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(prog, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::string name(static_cast<size_t>(std::max(maxLength, 1)), '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(prog, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size, &type,
                           name.data());
        // length leaves out the null. For a matching uniform, size is its element count: 1 when it
        // is not an array.
        if (SameText(std::string_view(name.data(), static_cast<size_t>(std::max(length, 0))), AName)) return size;
    }
    return 0;
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AEntry)
{
    // A binding of -1 means the entry was never bound, so there is no binding point to empty.
    if (AEntry.Binding >= 0) glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(AEntry.Binding), 0);
    AEntry.Buffer.reset();
    AEntry.Name.clear();
    AEntry.Binding = 0;
    AEntry.Data = nullptr;
    AEntry.Size = 0;
}

bool TOpenGLShaderProgram::Available() const
{
    // Needs both a vertex and a fragment stage, and the name must still be a program to GL.
    return FProg && FVS && FPS && glIsProgram(static_cast<GLuint>(FProg));
}

void TOpenGLShaderProgram::Use()
{
    // An unusable program is skipped silently, with no error raised.
    if (!Available()) return;
    // An error someone else left pending must not count as this program's.
    DrainStaleGLErrors("TOpenGLShaderProgram.Use");
    GLState().UseProgram(static_cast<GLuint>(FProg));
    // The neutral textures are bound after the switch, onto the units that this program's samplers
    // read.
    BindNeutralSamplers();
    if (TKorvaneContext::HasAnyErrors()) RaiseContextExceptionFmt(this, "cannot use shader program", ClassName());
}

namespace {

// The kind of value a sampler type returns: its neutral texture must match it.
enum class TSampledValue { Float, Int, UInt, Depth };

// Sampler types not listed, including plain float samplers, map to Float.
TSampledValue SampledValue(GLenum AType)
{
    switch (AType) {
    case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_CUBE_SHADOW:
    case GL_SAMPLER_2D_ARRAY_SHADOW: case GL_SAMPLER_2D_RECT_SHADOW:
        return TSampledValue::Depth;
    case GL_INT_SAMPLER_1D: case GL_INT_SAMPLER_2D: case GL_INT_SAMPLER_3D: case GL_INT_SAMPLER_CUBE:
    case GL_INT_SAMPLER_2D_ARRAY:
        return TSampledValue::Int;
    case GL_UNSIGNED_INT_SAMPLER_1D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE: case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        return TSampledValue::UInt;
    default: return TSampledValue::Float;
    }
}

// A 1 x 1 (x 1) texture of ATarget holding white, or depth 1 compared as lit;
// an empty name for targets that take no image this way (buffers, multisample).
// Cube maps and volumes hold opaque black, what an unbound sampler of theirs
// reads: an environment or sky without faces adds no light, a volume without
// voxels holds nothing.
TGLName NeutralTexture(GLenum ATarget, TSampledValue AValue)
{
    // Other targets, such as buffers and multisample textures, get an empty name;
    // FindNeutralSamplers then leaves their samplers without a neutral texture.
    if (ATarget != GL_TEXTURE_1D && ATarget != GL_TEXTURE_2D && ATarget != GL_TEXTURE_3D &&
        ATarget != GL_TEXTURE_CUBE_MAP && ATarget != GL_TEXTURE_2D_ARRAY && ATarget != GL_TEXTURE_RECTANGLE)
        return {};
    TGLName texture = TGLName::Create(TGLObjectKind::Texture, "TOpenGLShaderProgram.NeutralTexture", ATarget);
    // The scope binds the new texture for the uploads and parameter calls below.
    TGLTextureBindScope bound(ATarget, texture.Get());
    // All-ones bits serve every colour format: 255 per channel for RGBA8, 0xFFFFFFFF for RGBA32UI
    // and -1 for RGBA32I.
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint8_t black[4] = {0, 0, 0, 0xFF};
    const float depth = 1.0f;
    GLint internal = GL_RGBA8;
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    const void* texel = white;
    switch (AValue) {
    // With GL_LEQUAL against a stored depth of 1, any reference in 0 to 1 passes, so a shadow
    // lookup reads as lit.
    case TSampledValue::Depth: internal = GL_DEPTH_COMPONENT32F, format = GL_DEPTH_COMPONENT, type = GL_FLOAT, texel = &depth; break;
    case TSampledValue::Int: internal = GL_RGBA32I, format = GL_RGBA_INTEGER, type = GL_INT; break;
    case TSampledValue::UInt: internal = GL_RGBA32UI, format = GL_RGBA_INTEGER, type = GL_UNSIGNED_INT; break;
    case TSampledValue::Float:
        // Read as RGBA8, {0, 0, 0, 0xFF} is opaque black.
        if (ATarget == GL_TEXTURE_CUBE_MAP || ATarget == GL_TEXTURE_3D) texel = black;
        break;
    }
    {
        TGLPackedPixelStoreScope packed;
        switch (ATarget) {
        case GL_TEXTURE_1D: glTexImage1D(ATarget, 0, internal, 1, 0, format, type, texel); break;
        case GL_TEXTURE_3D:
        case GL_TEXTURE_2D_ARRAY: glTexImage3D(ATarget, 0, internal, 1, 1, 1, 0, format, type, texel); break;
        case GL_TEXTURE_CUBE_MAP:
            // A cube map is complete only when all six faces have an image.
            for (GLenum face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, 1, 1, 0, format, type, texel);
            break;
        default: glTexImage2D(ATarget, 0, internal, 1, 1, 0, format, type, texel); break;
        }
    }
    // Nearest filtering is required for integer textures to be complete, and it suits the 1 x 1
    // texel anyway.
    glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Only level 0 exists; without this the default mipmap range would leave the texture
    // incomplete.
    glTexParameteri(ATarget, GL_TEXTURE_MAX_LEVEL, 0);
    if (AValue == TSampledValue::Depth) {
        glTexParameteri(ATarget, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(ATarget, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    return texture;
}

} // namespace

void TOpenGLShaderProgram::FindNeutralSamplers()
{
    FNeutralSamplers.clear();
    FNeutralTextures.clear();
    // One texture per target and kind of value, shared by the samplers that need it.
    struct TMade {
        GLenum Target;
        TSampledValue Value;
        GLuint Texture;
    };
    std::vector<TMade> made;
    // Example: two 2D samplers on units 1 and 2 share one white texture, and a 2D shadow sampler
    // on unit 3 gets a second, depth texture.
    ForEachSamplerUniform(uint32_t(FProg), [&](const std::string&, uint32_t AType, uint32_t ATarget, int32_t AUnit) {
        // Samplers without a unit get no neutral binding.
        if (AUnit < 0) return;
        const TSampledValue value = SampledValue(AType);
        auto found = std::find_if(made.begin(), made.end(), [&](const TMade& AMade) {
            return AMade.Target == ATarget && AMade.Value == value;
        });
        if (found == made.end()) {
            TGLName texture = NeutralTexture(ATarget, value);
            // A target without a neutral texture gets no entry, and nothing is recorded in made,
            // so a later sampler of that target tries again.
            if (!texture) return;
            made.push_back({ATarget, value, texture.Get()});
            // FNeutralTextures owns the names; made holds only the raw names, for the lookup
            // above.
            FNeutralTextures.push_back(std::move(texture));
            found = made.end() - 1;
        }
        FNeutralSamplers.push_back({GLuint(AUnit), ATarget, found->Texture});
    });
}

void TOpenGLShaderProgram::BindNeutralSamplers() const
{
    if (FNeutralSamplers.empty()) return;
    TGLStateRecord& gl = GLState();
    // The active unit is saved before binding and restored afterwards, so callers see it
    // unchanged.
    const uint32_t active = gl.ActiveUnit();
    // Only units with no texture of the sampler's target are filled, so textures the caller set
    // are never replaced.
    for (const TNeutralSampler& sampler : FNeutralSamplers)
        if (gl.BoundTexture(sampler.Unit, sampler.Target) == 0)
            gl.BindTextureOnUnit(sampler.Unit, sampler.Target, sampler.Texture);
    gl.SetActiveUnit(active);
}

namespace units {
void ShaderOpenGLInitialize()
{
    // From here on InstalledShaderProgramClass answers the OpenGL class.
    ShaderProgramClass = &TOpenGLShaderProgram::ClassInfo();
}
void ShaderOpenGLFinalize()
{
    // Puts back the base class, whose GL operations raise abstract errors.
    ShaderProgramClass = &TShaderProgram::ClassInfo();
}
} // namespace units

} // namespace korvane
