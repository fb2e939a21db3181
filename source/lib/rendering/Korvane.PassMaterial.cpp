/*
 * Implements the pass material source, which follows one input pass through free notification, and
 * the base pass material, which builds its GLSL shaders and shares them with other materials.
 * HoldPassShader names each shader by its slot name plus a hash of its kind, text and variables,
 * registers it with the shader manager once and counts holders in a run-wide table keyed by
 * registered name; each hold carries a registration number. The destructor and re-holding a slot
 * release holds, and the last holder of a registration unregisters the shader. On apply the
 * material sends the owner pass's matrix and its textures to a Korvane context. Static helpers
 * bind uniform blocks to the current program and gather enabled lights.
 */
#include "Korvane.PassMaterial.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"

namespace korvane {

// Their qualified names keep the unit that first declared them.
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterialSource, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterial, "Korvane.Controller")

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterialSource

TKorvaneRenderPassMaterialSource::TKorvaneRenderPassMaterialSource(TKorvaneRenderPassController* AOwnerPass)
    : TMaterialSource(nullptr), FOwnerPass(AOwnerPass)
{
}

// The early return keeps DoPassesChanged to real changes. The old pass stops notifying this source
// before the pointer moves, and the new one is subscribed so that Notification can clear it when
// it goes.
void TKorvaneRenderPassMaterialSource::SetInputPass(TKorvaneRenderPassController* AValue)
{
    if (AValue == FInputPass) return;
    if (FInputPass) FInputPass->RemoveFreeNotification(this);
    FInputPass = AValue;
    if (FInputPass) FInputPass->FreeNotification(this);
    DoPassesChanged();
}

void TKorvaneRenderPassMaterialSource::Notification(TComponent* AComponent, TOperation Operation)
{
    // The base class handles the notification first; afterwards the source drops its input pass if
    // that pass is the component being removed, so no pointer to a freed pass is kept.
    TMaterialSource::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent && AComponent == FInputPass) {
        FInputPass = nullptr;
        DoPassesChanged();
    }
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterial

const char* const TKorvaneRenderPassMaterial::PassVertexBody = R"(
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 TEX0;

void main()
{
    TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

const char* const TKorvaneRenderPassMaterial::PassVertexBodyWithPosition = R"(
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
out vec4 TEX0;

void main()
{
    v_Position = vec4(a_Position, 1.0);
    TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// These wrappers map the tex2D-style names onto the GLSL 4.30 texture functions, so pass code
// written with the older names still compiles.
const char* const TKorvaneRenderPassMaterial::PassTextureHelpers = R"(
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";

TKorvaneRenderPassMaterial::TKorvaneRenderPassMaterial(TKorvaneRenderPassMaterialSource* ASource) : FSource(ASource)
{
}

namespace {

// The shared pass shaders: how many materials hold each, by its registered
// name, and which registration they hold. A name registered anew (the
// registry was emptied meanwhile) starts a new registration, so holders of
// the old one cannot let go of the new.
struct TPassShaderShare {
    // Taken from LastRegistration when the name is registered; holds made before a re-registration
    // carry an older number.
    uint64_t Registration = 0;
    // The number of material slots that hold this registration.
    int Holders = 0;
};
struct TPassShaderShares {
    std::unordered_map<std::string, TPassShaderShare> ByName;
    // It is incremented before use, so the first registration is 1.
    uint64_t LastRegistration = 0;
};

// Made on first use; it lives for the whole run, like the shader registry.
TPassShaderShares& PassShaderShares()
{
    // It is never deleted, so it is still there when materials are destroyed late in the run.
    static auto* shares = new TPassShaderShares();
    return *shares;
}

uint64_t HashBytes(uint64_t AHash, const void* AData, size_t ASize)
{
    const auto* bytes = static_cast<const uint8_t*>(AData);
    // This is one FNV-1a step per byte: xor the byte in, then multiply by the 64-bit FNV prime.
    for (size_t i = 0; i < ASize; ++i) AHash = (AHash ^ bytes[i]) * 0x100000001B3ull;
    return AHash;
}

template <typename T>
uint64_t HashValue(uint64_t AHash, const T& AValue)
{
    // This hashes the object bytes of the value; it is used for the enum and integer fields.
    return HashBytes(AHash, &AValue, sizeof AValue);
}

// FNV-1a over everything a registration keeps of the shader.
uint64_t HashSources(TContextShaderKind AKind, const std::vector<TContextShaderSource>& ASources)
{
    // The hash starts from the 64-bit FNV offset basis.
    uint64_t hash = HashValue(0xCBF29CE484222325ull, AKind);
    for (const TContextShaderSource& source : ASources) {
        hash = HashValue(hash, source.Arch);
        // Each length is hashed before its bytes, so code "ab" with variable "c" hashes
        // differently from code "a" with variable "bc".
        hash = HashValue(hash, source.Code.size());
        hash = HashBytes(hash, source.Code.data(), source.Code.size());
        for (const TContextShaderVariable& v : source.Variables) {
            hash = HashValue(hash, v.Name.size());
            hash = HashBytes(hash, v.Name.data(), v.Name.size());
            hash = HashValue(hash, v.Kind);
            hash = HashValue(hash, v.Index);
            hash = HashValue(hash, v.Size);
            hash = HashValue(hash, v.TextureUnit);
            hash = HashValue(hash, v.ShaderKind);
        }
    }
    return hash;
}

bool SameVariables(const std::vector<TContextShaderVariable>& A, const std::vector<TContextShaderVariable>& B)
{
    // The four-iterator std::equal also answers false when the two lists differ in length.
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const auto& a, const auto& b) {
        return a.Name == b.Name && a.Kind == b.Kind && a.Index == b.Index && a.Size == b.Size &&
               a.TextureUnit == b.TextureUnit && a.ShaderKind == b.ShaderKind;
    });
}

bool SameSources(const std::vector<TContextShaderSource>& A, const std::vector<TContextShaderSource>& B)
{
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const auto& a, const auto& b) {
        // This compares everything the hash covers, so HoldPassShader can tell two different texts
        // apart when their hashes collide.
        return a.Arch == b.Arch && a.Code == b.Code && SameVariables(a.Variables, b.Variables);
    });
}

// Lets go of one hold of the shared shader AName; the last holder unregisters it.
void ReleasePassShader(const std::string& AName, uint64_t ARegistration)
{
    TPassShaderShares& shares = PassShaderShares();
    const auto found = shares.ByName.find(AName);
    // If there is no share, or the share has another registration number, the name was registered
    // anew after this hold was taken, and the new registration is left alone.
    if (found == shares.ByName.end() || found->second.Registration != ARegistration) return;
    // Other holders keep the shader registered.
    if (--found->second.Holders > 0) return;
    shares.ByName.erase(found);
    TShaderManager::UnregisterShader(AName);
}

} // namespace

TKorvaneRenderPassMaterial::~TKorvaneRenderPassMaterial()
{
    // The compiled stages and their programs go with the last material that holds them.
    for (const THeldShader& held : FHeldShaders) {
        // Each release is guarded and its error logged, so one failure neither skips the other
        // shaders nor leaves the destructor.
        try {
            ReleasePassShader(held.Name, held.Registration);
        } catch (const Exception& e) {
            Log::d("<ERROR> %s.Destroy: %s", ClassName(), e.Message());
        }
    }
}

TContextShader* TKorvaneRenderPassMaterial::HoldPassShader(const std::string& AShaderName, const char* AExtension,
                                                           TContextShaderKind AKind,
                                                           const std::vector<TContextShaderSource>& ASources)
{
    TPassShaderShares& shares = PassShaderShares();
    char hash[20];
    // The "-" and 16 upper-case hex digits take 17 characters; with the terminating NUL they fit
    // in 20.
    std::snprintf(hash, sizeof hash, "-%016" PRIX64, HashSources(AKind, ASources));
    const std::string stem = AShaderName + hash;
    TContextShader* shader = nullptr;
    std::string name;
    uint64_t registration = 0;
    // Another text under the same hash, or a name registered elsewhere, takes the next suffix.
    for (int probe = 0; !shader; ++probe) {
        name = stem;
        if (probe > 0) name.append(1, '~').append(std::to_string(probe));
        name += AExtension;
        TContextShader* registered = TShaderManager::FindShader(name);
        // A free name is registered here and starts a share with one holder and a new registration
        // number.
        if (!registered) {
            shader = TShaderManager::RegisterShaderFromData(name, AKind, "", ASources);
            TPassShaderShare& share = shares.ByName[name];
            share = {++shares.LastRegistration, 1};
            registration = share.Registration;
            break;
        }
        const auto found = shares.ByName.find(name);
        // The name is taken by a shader this table does not track, by another kind of shader, or
        // by different sources (a hash collision), so the next suffix is tried.
        if (found == shares.ByName.end() || registered->Kind() != AKind || !SameSources(registered->Sources(), ASources))
            continue;
        ++found->second.Holders;
        shader = registered;
        registration = found->second.Registration;
    }
    // The shader held before in this slot goes after the new one is held: the
    // same text stays registered (and compiled) across a rebuild.
    const std::string slot = AShaderName + AExtension;
    const auto held = std::find_if(FHeldShaders.begin(), FHeldShaders.end(),
                                   [&](const THeldShader& h) { return h.Slot == slot; });
    if (held == FHeldShaders.end()) {
        FHeldShaders.push_back({slot, name, registration});
    } else {
        // The new hold is counted before the old one is released. On a rebuild with the same text
        // the count goes 1 → 2 → 1, and the shader stays registered and compiled.
        const THeldShader before = std::exchange(*held, THeldShader{slot, name, registration});
        ReleasePassShader(before.Name, before.Registration);
    }
    return shader;
}

namespace {
const char* const PassShaderHeader = "#version 430\n\n\n";
} // namespace

TContextShader* TKorvaneRenderPassMaterial::BuildPassPixelShader(const std::string& AShaderName,
                                                                 const std::string& ADeclarations,
                                                                 const std::string& AFunctions,
                                                                 const std::string& AMain,
                                                                 const std::vector<TContextShaderVariable>& AUniforms)
{
    std::string samplers;
    std::vector<TContextShaderVariable> pixelVariables;
    // Each texture becomes the sampler _<Name>, indexed by its position. For example, a second
    // texture "Mask" gives "uniform sampler2D _Mask;" with index 1.
    for (size_t i = 0; i < FTextures.size(); ++i) {
        samplers += "uniform sampler2D _" + FTextures[i].Name + ";\n";
        pixelVariables.push_back(
            TContextShaderVariable::Create(FTextures[i].Name, TContextShaderVariableKind::Texture, int(i), 0));
    }
    // The caller's uniforms follow the samplers in the variable list.
    pixelVariables.insert(pixelVariables.end(), AUniforms.begin(), AUniforms.end());
    // The helpers come after ADeclarations, so AFunctions and AMain may call tex2D and the others.
    const std::string pixel = std::string(PassShaderHeader) + "in vec4 TEX0;\n" + samplers + ADeclarations +
                              "layout(location = 0) out vec4 o_FragColor;\n" + PassTextureHelpers + AFunctions +
                              AMain;
    return HoldPassShader(AShaderName, ".fps", TContextShaderKind::PixelShader,
                          {TContextShaderSource(TContextShaderArch::GLSL, pixel, pixelVariables)});
}

void TKorvaneRenderPassMaterial::BuildPassVertexShader(const std::string& AShaderName, const char* AVertexBody)
{
    const std::string vertex = std::string(PassShaderHeader) + AVertexBody;
    // The single Matrix variable, with size 4, feeds _ModelViewProjMatrix in both vertex bodies.
    FVertexShader = HoldPassShader(
        AShaderName, ".fvs", TContextShaderKind::VertexShader,
        {TContextShaderSource(TContextShaderArch::GLSL, vertex,
                              {TContextShaderVariable::Create("ModelViewProjMatrix",
                                                              TContextShaderVariableKind::Matrix, 0, 4)})});
}

void TKorvaneRenderPassMaterial::BuildPassShaders(const std::string& AShaderName, const std::string& ADeclarations,
                                                  const std::string& AFunctions, const std::string& AMain,
                                                  const char* AVertexBody)
{
    // The vertex and pixel shaders are held in separate slots, so rebuilding one does not release
    // the other.
    BuildPassVertexShader(AShaderName, AVertexBody);
    FPixelShader = BuildPassPixelShader(AShaderName, ADeclarations, AFunctions, AMain);
}

TTexture* TKorvaneRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext)
{
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // If the pass has a viewport but no renderer is found, control falls through to the context's
    // current texture.
    if (pass && pass->Viewport()) {
        TRenderer* renderer = pass->PreviousRenderer();
        if (!renderer) renderer = pass->Viewport()->GetMainRenderer();
        if (renderer) {
            // An attached renderer, when there is one, supplies the composite texture; a renderer
            // without a composite texture gives nullptr.
            TRenderer* source = renderer->AttachedRenderer() ? renderer->AttachedRenderer() : renderer;
            return source->CompositeTexture() ? source->CompositeTexture()->Texture() : nullptr;
        }
    }
    auto* context = TKorvaneContext::Cast(AContext);
    // A context that is not a Korvane context gives nullptr.
    return context ? context->GetCurrentTexture() : nullptr;
}

void TKorvaneRenderPassMaterial::DoApply(TContext3D* AContext)
{
    // The base apply runs first, which makes the shaders current, so the variables set after it
    // reach this material's program.
    TCustomMaterial::DoApply(AContext);
    ApplyPassVariables(AContext);
}

void TKorvaneRenderPassMaterial::ApplyPassVariables(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    // A context of another class gets no pass variables.
    if (!context) return;
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // A source without an owner pass sends the identity matrix.
    context->SetShaderVariable("ModelViewProjMatrix",
                               pass ? pass->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(), true);
    for (const TPassTexture& texture : FTextures) context->SetShaderVariable(texture.Name, texture.Texture);
}

TShaderProgram* TKorvaneRenderPassMaterial::RegisterPassBlock(const char* ABlockName, const void* AData, size_t ASize)
{
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    // With no current program nothing is registered and the caller gets nullptr.
    if (!program) return nullptr;
    // Answers the entry already registered; the material applied now is the one whose data it reads.
    if (PUniformBufferStruct entry = program->RegisterUniformBuffer(ABlockName, AData, int64_t(ASize));
        entry && entry->Data != AData) {
        // An existing entry may point at another material's data; it is pointed at this material's
        // data, so the shared program reads the material being applied.
        entry->Data = AData;
        entry->Size = int64_t(ASize);
    }
    return program;
}

int TKorvaneRenderPassMaterial::CollectEnabledLights(TKorvaneContext* AContext, TKorvaneShaderLight* ALights, int AMax)
{
    int count = 0;
    for (const TKorvaneShaderLight& light : AContext->ShaderLights()) {
        // Disabled lights use no slot. With enabled, disabled, enabled and AMax 2, both enabled
        // lights are copied and 2 is answered; ALights must have room for AMax entries.
        if (count == AMax) break;
        if (light.IsEnabled()) ALights[count++] = light;
    }
    return count;
}

} // namespace korvane
