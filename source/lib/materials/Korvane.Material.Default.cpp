/*
 * Generates GLSL vertex and pixel shader texts for a material from two node builders, and fills
 * the uniform block those shaders read. Property setters switch preprocessor defines on the
 * builders and call DoChange, which marks the texts outdated and the program for re-registration;
 * BeginUpdate/EndUpdate batch such changes into one. On DoApply, neutral textures are created for
 * sampled names first, then the texts are generated lazily, and the shaders are registered under
 * names derived from the instance address unless the texts match the registered ones. After that
 * the ShaderData block is registered when needed and filled from the context (matrices, bounds,
 * clip plane, pass texture matrices, lights, fog, time), textures are bound, and the buffers are
 * pushed.
 */
#include "Korvane.Material.Default.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.h"
#include "Korvane.Utils.Dialogs.h"
#include "Korvane.Utils.Math.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

// Both the material and its reference class are registered under the same name string.
KORVANE_IMPLEMENT_CLASS(TKorvaneDefaultMaterial, "Korvane.Material.Default")
KORVANE_IMPLEMENT_CLASS(TKorvaneDefaultMaterialRef, "Korvane.Material.Default")

namespace {

// Indexed by the numeric value of TKorvaneTonemapping; the first slot is nullptr, so that value
// sets no tone-mapping define at all.
constexpr const char* ToneMappingDefines[] = {
    nullptr,
    "TONEMAP_EXPOSURE",
    "TONEMAP_ACES_NARKOWICZ",
    "TONEMAP_ACES_HILL",
    "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
    "TONEMAP_REINHARD",
    "TONEMAP_LUMABASED_REINHARD",
    "TONEMAP_WP_LUMABASED_REINHARD",
    "TONEMAP_ROMBINDAHOUSE",
    "TONEMAP_FILMIC",
    "TONEMAP_UNCHARTED2",
};
// The entry count must equal tmUncharted2's value plus one, so removing or adding an entry without
// a matching enumerator fails to compile.
static_assert(std::size(ToneMappingDefines) == size_t(TKorvaneTonemapping::tmUncharted2) + 1);

// Features that sample textures or read texture coordinates, which the shaders
// declare only while "USE_TEXTURE" is defined. Switching texturing off leaves
// these defines in place (their getters then answer False), so the text of a
// stage without "USE_TEXTURE" is taken without them: a feature the material
// reports as off contributes nothing, and the shader compiles.
constexpr const char* TextureOnlyDefines[] = {
    "REFLECTION",        "REFRACTION",       "SHADOWMAPPING",     "VARIANCESHADOWMAPPING",
    "BUMP",              "USE_TEXTURE_ATLAS", "SPECULARMAP",      "PBR_TEX_ALBEDO",
    "PBR_TEX_METALLIC",  "PBR_TEX_ROUGHNESS", "PBR_TEX_AO",       "PBR_TEX_EMISSIVE",
    "SpecularMapTexture",
};

// Applies max, then min: Clamp(12, 0, 10) gives 10 and Clamp(-1, 0, 10) gives 0; if AMin exceeded
// AMax the result would be AMax.
float Clamp(float AValue, float AMin, float AMax) { return std::min(std::max(AValue, AMin), AMax); }

// The seconds of a stopwatch time stamp.
float Seconds(int64_t ATicks) { return float(double(ATicks) / double(TStopwatch::Frequency)); }

// Turns a point into a homogeneous position with W = 1, the form the uniform block stores for
// corners and the eye.
TVector3D Corner(const TPoint3D& APoint) { return TVector3D(APoint.X, APoint.Y, APoint.Z, 1); }

} // namespace

// Builds the registration name from the instance address, so two live materials never share shader
// names; e.g. address 0x1A2B with ".fvs" gives "default-0000000000001A2B.fvs".
std::string KorvaneDefaultShaderName(const void* AMaterial, const char* AExtension)
{
    // 32 bytes hold the 16 zero-padded hex digits plus the terminator, with room for wider
    // pointers.
    char key[32];
    std::snprintf(key, sizeof key, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(AMaterial));
    return std::string("default-") + key + AExtension;
}

// ---------------------------------------------------------------------------
// Construction

TKorvaneDefaultMaterial::TKorvaneDefaultMaterial(TMaterialSource* ASource)
    : FSource(ASource), FDefaultSource(dynamic_cast<TKorvaneDefaultMaterialSource*>(ASource)),
      FShaderData(InitShaderData())
{
}

// Runs after the constructor has finished, so Initialize and the setters below act on a fully
// built object.
void TKorvaneDefaultMaterial::AfterConstruction()
{
    Initialize();
    FStopWatch.Start();
    const float now = Seconds(TStopwatch::GetTimeStamp());
    // X keeps this start stamp; DoUpdateTimeInfo later shifts Y into Z and refreshes Y and W, and
    // W starts at zero elapsed seconds.
    FShaderData.TimeInfo = TVector3D(now, now, now, 0);
    FNormalIntensity = 1.0f;
    FInverseNormalMapping = false;
    // Only a starting value: DoApplyMatrices overwrites it on each apply from FNormalIntensity and
    // FInverseNormalMapping.
    FShaderData.PassData._NormalIntensity = 1.0f;
    FShaderData.PassData._ParallaxLevels = 16;
    FShaderData.PassData._PBRMetallic = 0.25f;
    FShaderData.PassData._PBRRoughness = 0.75f;
    FShaderData.PassData._PBRAO = 1.0f;
}

// Behaviours and the texture pool go before the shaders are unregistered.
TKorvaneDefaultMaterial::~TKorvaneDefaultMaterial()
{
    // Errors from unregistering are logged rather than rethrown, since an exception leaving a
    // destructor would end the program.
    FBehaviours.reset();
    FTextures.reset();
    // The registered shaders belong to this instance alone: their GL stages go with it.
    try {
        TShaderManager::UnregisterShader(ShaderName(".fvs"));
        TShaderManager::UnregisterShader(ShaderName(".fps"));
    } catch (const Exception& e) {
        Log::d("<ERROR> TKorvaneDefaultMaterial.Destroy: %s", e.Message());
    }
}


// Only the material that the source holds as its default one may refresh the source's default
// bitmaps.
void TKorvaneDefaultMaterial::DoUpdateDefaultBitmaps()
{
    if (TKorvaneDefaultMaterialSource* source = DefaultSource(); source && source->DefaultMaterial() == this)
        source->UpdateDefaultBitmaps();
}

// Same address-based name for registration in DoCreateShaderProgram and removal in the destructor.
std::string TKorvaneDefaultMaterial::ShaderName(const char* AExtension) const
{
    return KorvaneDefaultShaderName(this, AExtension);
}

// Order matters: the pool and behaviours exist before the builders, and the stage defines are
// applied once both builders exist; each builder creation also marks the program for
// re-registration.
void TKorvaneDefaultMaterial::DoInitialize()
{
    DoInitTexturePool();
    if (!FBehaviours) FBehaviours.reset(new TKorvaneMaterialBehaviourCollection(this));
    DoCreateVertexShaderBuilder();
    DoCreateFragmentShaderBuilder();
    ApplyStageDefines();
    // The texts are generated when first asked for or drawn.
    FSourcesOutdated = true;
}

// The pool is created once and emptied on every initialization, so entries never survive a
// re-initialize.
void TKorvaneDefaultMaterial::DoInitTexturePool()
{
    if (!FTextures) FTextures.reset(new TKorvaneTexturePool(nullptr, TKorvaneTexturePoolEntry::StaticClass()));
    FTextures->Clear();
}

// Replacing the builder drops its previous defines; flagging the program makes the next DoApply
// register a new one.
void TKorvaneDefaultMaterial::DoCreateVertexShaderBuilder()
{
    FUpdateShaderProgram = true;
    FVSNode = TKorvaneGLSLVertexShader::Create(this);
}

void TKorvaneDefaultMaterial::DoCreateFragmentShaderBuilder()
{
    FUpdateShaderProgram = true;
    FFSNode = TKorvaneGLSLFragmentShader::Create(this);
}

// Copies into the existing collection; before DoInitialize has created it the call has no effect.
void TKorvaneDefaultMaterial::SetBehaviours(const TKorvaneMaterialBehaviourCollection* AValue)
{
    if (FBehaviours) FBehaviours->Assign(AValue);
}

// ---------------------------------------------------------------------------
// Shader generation

void TKorvaneDefaultMaterial::EndUpdate()
{
    // An unmatched EndUpdate (count 0) is ignored; with a count of 2, the first call only lowers
    // it to 1, and the second reaches 0 and fires DoChange only if a change arrived meanwhile.
    if (FUpdateCount == 0 || --FUpdateCount > 0 || !FChangedWhileUpdating) return;
    FChangedWhileUpdating = false;
    DoChange();
}

// Inside an update only flags are set; outside, defines are applied at once, texts are marked
// outdated, and the base class is notified.
void TKorvaneDefaultMaterial::DoChange()
{
    if (FUpdateCount > 0) {
        // The sources are out of date until the update ends.
        FChangedWhileUpdating = true;
        FUpdateShaderProgram = true;
        return;
    }
    // The builders answer for the defines at once; only the texts wait.
    ApplyStageDefines();
    FSourcesOutdated = true;
    FUpdateShaderProgram = true;
    TCustomMaterial::DoChange();
}

// Generates both texts on demand, vertex first then pixel, and at most once per change.
void TKorvaneDefaultMaterial::EnsureShaderSources() const
{
    if (!FSourcesOutdated) return;
    // Generating fills the cached texts, their texture variables and the
    // builders' generated nodes: state behind a const view of the material.
    auto* self = const_cast<TKorvaneDefaultMaterial*>(this);
    self->DoUpdateVertexShader();
    self->DoUpdateFragmentShader();
    self->FSourcesOutdated = false;
}

// Forces re-registration on the next apply even when no define changed.
void TKorvaneDefaultMaterial::UpdateShaderProgram()
{
    FUpdateShaderProgram = true;
    DoChange();
}

// Each behaviour, in collection order, is handed the vertex builder after its text has been built.
void TKorvaneDefaultMaterial::DoUpdateVertexShader()
{
    DoBuildVertexShader();
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Items(i)->OnUpdateShader(FVSNode.get(), TContextShaderKind::VertexShader);
    FUpdateShaderProgram = true;
}

// Same as the vertex stage, with the pixel builder and the pixel shader kind.
void TKorvaneDefaultMaterial::DoUpdateFragmentShader()
{
    DoBuildFragmentShader();
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Items(i)->OnUpdateShader(FFSNode.get(), TContextShaderKind::PixelShader);
    FUpdateShaderProgram = true;
}

// For example model 3 adds PBR and removes PHONG and BLINNPHONG; any value outside 1 to 3 removes
// all three.
void TKorvaneDefaultMaterial::ApplyShadingModelDefines(TKorvaneNodeBuilder& ABuilder) const
{
    static constexpr const char* models[] = {"PHONG", "BLINNPHONG", "PBR"};
    // Lambert (0) has none of the three; the others have exactly their own.
    const int model = FShaderData.ShadingModel;
    for (int i = 0; i < 3; ++i) {
        if (model == i + 1) ABuilder.AddDefine(models[i]);
        else ABuilder.RemoveDefine(models[i]);
    }
}

// Re-adding CLIPPINGPLANE here on every change keeps it present even if something removed it from
// a builder.
void TKorvaneDefaultMaterial::ApplyStageDefines(TKorvaneNodeBuilder& ABuilder) const
{
    ABuilder.AddDefine("CLIPPINGPLANE");
    ApplyShadingModelDefines(ABuilder);
}

void TKorvaneDefaultMaterial::ApplyStageDefines()
{
    if (FVSNode) ApplyStageDefines(*FVSNode);
    if (FFSNode) ApplyStageDefines(*FFSNode);
}

// Texture-only defines are taken out with their values, the text is printed, and the guard puts
// them back with the same values even if ToString throws, so the builder's own state is unchanged
// afterwards.
std::string TKorvaneDefaultMaterial::BuilderText(TKorvaneNodeBuilder& ABuilder) const
{
    if (ABuilder.Defined("USE_TEXTURE")) return ABuilder.ToString();
    std::vector<std::pair<std::string, TValue>> held;
    for (const char* define : TextureOnlyDefines)
        if (const TValue* found = ABuilder.FindDefine(define)) held.emplace_back(define, *found);
    for (const auto& define : held) ABuilder.RemoveDefine(define.first);
    auto restore = [&] {
        for (const auto& define : held) ABuilder.AddDefine(define.first, define.second);
    };
    std::string text;
    // The guard's restore runs on scope exit, after the text has been captured.
    TScopeGuard restoreDefines(restore);
    text = ABuilder.ToString();
    return text;
}

// The texture variables are collected before the text is printed because collecting them refills
// the builder's texture uniform list, which the printed text declares.
TContextShaderSource TKorvaneDefaultMaterial::BuildStageSource(TKorvaneNodeBuilder& ABuilder,
                                                               TContextShaderKind AKind, int& AVarIndex)
{
    ApplyStageDefines(ABuilder);
    // Variable indices start at 0 for each stage and are counted per stage.
    AVarIndex = 0;
    std::vector<TContextShaderVariable> variables = DoGetTextureShaderVariables(AKind, AVarIndex);
    TContextShaderSource source(TContextShaderArch::GLSL, BuilderText(ABuilder), {});
    AddShaderSourceVariables(source, variables);
    return source;
}

void TKorvaneDefaultMaterial::DoBuildVertexShader()
{
    if (FVSNode) FVSShaderSource = BuildStageSource(*FVSNode, TContextShaderKind::VertexShader, FVSVarIndex);
}

void TKorvaneDefaultMaterial::DoBuildFragmentShader()
{
    if (FFSNode) FFSShaderSource = BuildStageSource(*FFSNode, TContextShaderKind::PixelShader, FFSVarIndex);
}

std::unique_ptr<TKorvaneGLSLTextureUniformNode> TKorvaneDefaultMaterial::DoCreateTextureUniformNode(
    TKorvaneNodeBuilder* ABuilder, const TKorvaneTexturePoolEntry* AEntry, const std::string& AName)
{
    auto node = std::make_unique<TKorvaneGLSLTextureUniformNode>(ABuilder);
    if (AEntry) node->SetTextureKind(AEntry->TextureKind());
    node->SetId(AName.empty() && AEntry ? AEntry->DisplayName() : AName);
    return node;
}

// Rebuilds the builder's texture uniform list and returns one variable per entry of this stage.
// Example with an array pool holding pixel entries A (static), B (dynamic) and C (static): A
// becomes "PoolTexture[0]" with index 0, B gets its own node and index 1, C becomes
// "PoolTexture[1]" with index 2, then a "PoolTexture[2]" array node is declared and _PoolTextures
// becomes 2.
std::vector<TContextShaderVariable> TKorvaneDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind AKind,
                                                                                        int& AVarIndex)
{
    TKorvaneNodeBuilder* builder = nullptr;
    if (AKind == TContextShaderKind::VertexShader) builder = FVSNode.get();
    else if (AKind == TContextShaderKind::PixelShader) builder = FFSNode.get();
    else throw Exception("TKorvaneDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
    TKorvaneCompositeNode* list =
        builder && builder->Globals() && builder->Globals()->Uniforms() ? builder->Globals()->Uniforms()->Textures()
                                                                         : nullptr;
    // A builder without a texture list throws rather than generating text without samplers.
    if (!list) throw Exception("texture node not found in uniform globals");
    list->Clear();

    std::vector<TContextShaderVariable> variables;
    // With no pool the list stays cleared and _PoolTextures keeps its previous value.
    if (!FTextures) return variables;
    const bool asArray = FTextures->DeclareAsArray();
    // The numeric kind is recorded on pool variables so binding can tell the stages apart.
    const int stage = static_cast<int>(AKind);
    int slots = 0;
    // Rechecks on every add that the uniforms still hold a texture list before appending to it.
    auto addNode = [&](std::unique_ptr<TKorvaneGLSLTextureUniformNode> ANode) {
        if (!builder->Globals()->Uniforms()->Textures())
            throw Exception("texture node not assigned - failed to reinitialize textures");
        list->Add(std::move(ANode));
    };
    for (int e = 0; e < FTextures->Count(); ++e) {
        const TKorvaneTexturePoolEntry* entry = FTextures->Items(e);
        if (entry->ShaderKind() != AKind) continue;
        if (!asArray || entry->IsDynamic() || entry->IgnoreInArray()) {
            // A pool that is not an array lists only named entries; in an array,
            // dynamic and ignored entries keep samplers of their own.
            if (!asArray && entry->DisplayName().empty()) continue;
            addNode(DoCreateTextureUniformNode(builder, entry, {}));
            TContextShaderVariable v = TContextShaderVariable::Create(
                entry->DisplayName(), TContextShaderVariableKind::Texture, AVarIndex++, 0);
            if (asArray) v.ShaderKind = stage;
            variables.push_back(std::move(v));
        } else {
            TContextShaderVariable v = TContextShaderVariable::Create(
                Format("PoolTexture[%d]", slots++), TContextShaderVariableKind::Texture, AVarIndex++, 0);
            v.ShaderKind = stage;
            variables.push_back(std::move(v));
        }
    }
    // Regular entries share one array sampler declared with the slot count, while a pixel stage
    // with no slots still declares one slot.
    if (asArray) {
        // The array declaration; the pixel stage declares one slot even when empty.
        if (slots > 0) addNode(DoCreateTextureUniformNode(builder, nullptr, Format("PoolTexture[%d]", slots)));
        else if (AKind == TContextShaderKind::PixelShader)
            addNode(DoCreateTextureUniformNode(builder, nullptr, "PoolTexture[1]"));
        // Both stages write this count; when generated through EnsureShaderSources, the pixel
        // stage runs last, so its count is the one kept.
        FShaderData.Material._PoolTextures = slots;
    } else {
        FShaderData.Material._PoolTextures = 0;
    }
    return variables;
}

// Derives which texture inputs are usable from the current defines; without a pixel builder the
// pixel-side flags keep their old values.
void TKorvaneDefaultMaterial::DoUpdateAllowedTextures()
{
    FAllowDisplacementMapTexture = FVSNode && FVSNode->Defined("DISPLACEMENT");
    if (!FFSNode) return;
    const auto has = [this](const char* ADefine) { return FFSNode->Defined(ADefine); };
    FAllowTexture0 = has("USE_TEXTURE0");
    FAllowNormalMapTexture = has("NORMALMAP");
    FAllowDepthTexture = has("DEPTH");
    FAllowReflectionTexture = has("REFLECTION");
    FAllowRefractionTexture = has("REFRACTION");
    FAllowEnvironmentTexture = has("ENVIRONMENT");
    // A shadow map needs SHADOW plus one of the two mapping methods.
    FAllowShadowMapTexture = has("SHADOW") && (has("SHADOWMAPPING") || has("VARIANCESHADOWMAPPING"));
}

// Linear search; returns the first entry whose display name matches, or null when there is no pool
// or no match.
TKorvaneTexturePoolEntry* TKorvaneDefaultMaterial::FindTexturePoolEntryByName(const std::string& AName) const
{
    if (!FTextures) return nullptr;
    for (int i = 0; i < FTextures->Count(); ++i)
        if (FTextures->Items(i)->DisplayName() == AName) return FTextures->Items(i);
    return nullptr;
}

// Gives every sampled texture name a pool entry backed by an empty texture, so the generated text
// declares its sampler. Names already in the pool are skipped, so repeated calls add nothing.
void TKorvaneDefaultMaterial::CreateNeutralTextures()
{
    if (!FTextures) return;
    for (const TSampledTexture& sampled : SampledTextures()) {
        if (FindTexturePoolEntryByName(sampled.Name)) continue;
        TKorvaneTexturePoolEntry* entry = FTextures->Add();
        entry->SetDisplayName(sampled.Name);
        entry->SetShaderKind(sampled.ShaderKind);
        // Shadow maps are dynamic (their texture comes from a render pass); other entries are kept
        // out of the shared array and so keep a sampler of their own.
        entry->SetIsDynamic(sampled.ShadowMap);
        entry->SetIgnoreInArray(!sampled.ShadowMap);
        entry->SetPixelFormat(sampled.TextureKind, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                              TKorvaneTextureDataType::dtUnsignedByte);
        // The created textures are kept in FNeutralTextures alongside the entries that use them.
        TKorvaneTexture* texture = TKorvaneTexture::Create();
        FNeutralTextures.emplace_back(texture);
        texture->Kind = sampled.TextureKind;
        entry->SetTexture(texture);
    }
}

// Replaces all pool entries with copies of the bitmaps in order; a null bitmap pool leaves the
// pool as it is.
void TKorvaneDefaultMaterial::DoCopyBitmapPool(const TKorvaneBitmapPool* ABitmaps)
{
    if (!ABitmaps || !FTextures) return;
    FTextures->Clear();
    for (int i = 0; i < ABitmaps->Count(); ++i) FTextures->Add()->Assign(ABitmaps->Items(i));
}

// ---------------------------------------------------------------------------
// Program registration

void TKorvaneDefaultMaterial::DoReleaseShaders()
{
    // The program is removed only from a current context; the stage pointers are cleared either
    // way.
    if (TKorvaneContext* context = TKorvaneContext::CurrentContext())
        context->RemoveProgram(FVertexShader, FPixelShader);
    FVertexShader = nullptr;
    FPixelShader = nullptr;
}

namespace {

// Equal only when the architecture, the code and every variable's name, kind, index and size match
// in the same order.
bool SameSource(const TContextShaderSource& A, const TContextShaderSource& B)
{
    if (A.Arch != B.Arch || A.Code != B.Code || A.Variables.size() != B.Variables.size()) return false;
    for (size_t i = 0; i < A.Variables.size(); ++i) {
        const TContextShaderVariable &a = A.Variables[i], &b = B.Variables[i];
        if (a.Name != b.Name || a.Kind != b.Kind || a.Index != b.Index || a.Size != b.Size) return false;
    }
    return true;
}

} // namespace

// A texture upload outdates the texts, and reusing the stages avoids relinking when they
// regenerate identically.
void TKorvaneDefaultMaterial::DoCreateShaderProgram()
{
    // A texture upload outdates the texts; when they are generated as they
    // were registered, the stages and the linked program stay.
    if (FVertexShader && FPixelShader &&
        SameSource(FVertexShader->GetSourceByArch(FVSShaderSource.Arch), FVSShaderSource) &&
        SameSource(FPixelShader->GetSourceByArch(FFSShaderSource.Arch), FFSShaderSource)) {
        FUpdateShaderProgram = false;
        return;
    }
    // Clearing the error flag lets DoApply try the new text once again.
    FErrorOnBuildingShader = false;
    DoReleaseShaders();
    FVertexShader = TShaderManager::RegisterShaderFromData(ShaderName(".fvs"), TContextShaderKind::VertexShader, "",
                                                           {FVSShaderSource});
    FPixelShader = TShaderManager::RegisterShaderFromData(ShaderName(".fps"), TContextShaderKind::PixelShader, "",
                                                          {FFSShaderSource});
    FUpdateShaderProgram = false;
}

// Exposes the whole FShaderData struct as the "ShaderData" block; behaviours then add blocks of
// their own.
void TKorvaneDefaultMaterial::DoRegisterUniformBuffers(TContext3D* AContext, TShaderProgram* AProgram)
{
    if (!AProgram) return;
    AProgram->RegisterUniformBuffer("ShaderData", &FShaderData, sizeof(FShaderData));
    if (FBehaviours)
        for (int i = 0; i < FBehaviours->Count(); ++i)
            FBehaviours->Items(i)->OnRegisterUniformBuffer(this, AContext, AProgram);
}

// ---------------------------------------------------------------------------
// Apply

void TKorvaneDefaultMaterial::DoApply(TContext3D* AContext)
{
    // Captured before DoCreateShaderProgram clears the flag, so the block registration below still
    // knows that the program was replaced.
    const bool registered = FUpdateShaderProgram;
    if (registered) {
        // Every texture the new text samples gets an entry (and a sampler) first.
        if (FDefaultSource && FDefaultSource->DefaultMaterial() == this) FDefaultSource->DoCreateNeutralBitmaps();
        else CreateNeutralTextures();
        // Neutral textures are created before the texts so that their entries contribute samplers
        // and variables.
        EnsureShaderSources();
        DoCreateShaderProgram();
    }
    // After a shown compile failure, drawing does nothing until a change flags the program again
    // and DoCreateShaderProgram clears this.
    if (FErrorOnBuildingShader) return;
    TShaderProgram* program = nullptr;
    try {
        TCustomMaterial::DoApply(AContext);
        program = TKorvaneContext::GetCurrentProgram();
    } catch (const Exception& e) {
        // While its source is being designed a broken shader is shown to the
        // designer once; the material then stays inert until its sources change.
        TKorvaneDefaultMaterialSource* source = DefaultSource();
        // Outside design time the compile error propagates to the caller.
        if (!source || !source->Designing()) throw;
        const std::string name =
            Format("%s (%s)", source->Name().empty() ? std::string("?") : source->Name(), source->ClassName());
        TLoggingForm::Open(Format("%s - failed to compile shader ...", name), e.Message(), true);
        FErrorOnBuildingShader = true;
        return;
    }
    // A program made anew (the cache may have dropped the old one) has no blocks yet.
    const bool blocksKnown =
        program && program == FBlocksProgram && program->UniformListStamp() == FBlocksStamp;
    // Registers after a rebuild, or for an unknown program that lacks the ShaderData block.
    if (registered || (program && !blocksKnown && program->IndexOfUniformBuffer("ShaderData") < 0))
        DoRegisterUniformBuffers(AContext, program);
    if (program) {
        FBlocksProgram = program;
        FBlocksStamp = program->UniformListStamp();
    }
    // The remaining steps need TKorvaneContext; other contexts get only the program and blocks.
    TKorvaneContext* context = TKorvaneContext::Cast(AContext);
    if (!context) return;
    DoApplyBehaviours(context);
    if (FMeasureTime) DoUpdateTimeInfo(context);
    DoApplyMatrices(context);
    DoApplyPoolTextures(context);
    DoApplyInputTextures(context);
    DoApplyShadowMaps(context);
    DoApplyReflection(context);
    DoApplyRefraction(context);
    DoApplyDepthTexture(context);
    DoApplyEnvironment(context);
    DoApplyLights(context);
    DoApplyFog(context);
    // Pushed last so that every value written by the steps above reaches the program.
    if (program) program->PushUniformBuffers();
}

void TKorvaneDefaultMaterial::DoApplyBehaviours(TKorvaneContext* AContext)
{
    if (!FBehaviours) return;
    for (int i = 0; i < FBehaviours->Count(); ++i) FBehaviours->Items(i)->Apply(this, AContext);
}

// Z takes the previous Y, so Y minus Z is the time between applies; e.g. Y 10.000 then an apply at
// 10.016 gives Z 10.000 and Y 10.016, and W the seconds since the stopwatch started.
void TKorvaneDefaultMaterial::DoUpdateTimeInfo(TKorvaneContext*)
{
    FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
    FShaderData.TimeInfo.Y = Seconds(TStopwatch::GetTimeStamp());
    FShaderData.TimeInfo.W = Seconds(FStopWatch.ElapsedTicks());
}

void TKorvaneDefaultMaterial::DoApplyMatrices(TKorvaneContext* AContext)
{
    const TMatrix3D model = AContext->CurrentMatrix();
    const TMatrix3D view = AContext->CurrentCameraMatrix();
    const TMatrix3D projection = AContext->CurrentProjectionMatrix();
    // Without instances set, one instance is drawn with the current model matrix.
    if (AContext->InstanceCount() <= 0) AContext->SetInstances(1, &model);

    const TBoundingBox scene = AContext->GetSceneBoundary();
    const TBoundingBox frustum = AContext->GetFrustumBoundary();
    FShaderData.SceneMin = Corner(scene.MinPoint());
    FShaderData.SceneMax = Corner(scene.MaxPoint());
    FShaderData.FrustumMin = Corner(frustum.MinPoint());
    FShaderData.FrustumMax = Corner(frustum.MaxPoint());
    // The boundary is the per-axis overlap of scene and frustum: the larger minimum and the
    // smaller maximum; scene Left -5 with frustum Left -2 gives -2.
    FShaderData.BoundaryMin = TVector3D(std::max(scene.Left, frustum.Left), std::max(scene.Top, frustum.Top),
                                        std::max(scene.Near, frustum.Near), 1);
    FShaderData.BoundaryMax = TVector3D(std::min(scene.Right, frustum.Right), std::min(scene.Bottom, frustum.Bottom),
                                        std::min(scene.Far, frustum.Far), 1);
    FShaderData.ViewSize = TVector3D(float(AContext->Width()), float(AContext->Height()), AContext->NearPlane(),
                                     AContext->FarPlane());

    // Options are rebuilt on every apply so flags from an earlier draw do not persist.
    FShaderData.Options = 0;
    // Only clipping plane 0 is passed to the shader.
    const PClipPlaneF clip = AContext->GetClippingPlane(0);
    if (clip && clip->Enabled) {
        FShaderData.ClippingPlane = clip->Plane.AsVector3D();
        FShaderData.Options |= ShaderOptionClipPlane;
    } else {
        FShaderData.ClippingPlane = TVector3D(0, 0, 0, 0);
    }
    if (AContext->IsTranslucentRendering()) FShaderData.Options |= ShaderOptionTranslucent;

    FShaderData.ModelViewProjectionMatrix = AContext->CurrentModelViewProjectionMatrix();
    FShaderData.ViewMatrix = view;
    FShaderData.ProjectionMatrix = projection;
    FShaderData.EyePos = Corner(AContext->CurrentCameraEyePosition());
    FShaderData.ViewDir = ExtractViewDirection(view);
    // Inverse normal mapping is expressed by negating the intensity, e.g. 1.5 becomes -1.5.
    FShaderData.PassData._NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

// Binding order mirrors DoGetTextureShaderVariables: non-dynamic entries inside the array take
// "PoolTexture[n]" by counting slots, the rest bind under their display names.
void TKorvaneDefaultMaterial::DoApplyPoolTextures(TKorvaneContext* AContext)
{
    FShaderData.Material._Features.X = AContext->CurrentOpacity();
    FShaderData.PassData._TranslucentDistance = AContext->TranslucentDistance();
    if (!FTextures) return;
    FShaderData.Material._Textures = FTextures->Count();
    const bool asArray = FTextures->DeclareAsArray();
    int slots = 0;
    for (int i = 0; i < FTextures->Count(); ++i) {
        const TKorvaneTexturePoolEntry* entry = FTextures->Items(i);
        // Tiling is written only for entries that fit the fixed _Texture array; later entries are
        // still bound.
        if (i < int(std::size(FShaderData.Material._Texture))) FShaderData.Material._Texture[i]._Tiling = entry->Tiling();
        // A dynamic entry's texture comes from a render pass.
        if (entry->IsDynamic()) continue;
        const std::string name = !asArray || entry->IgnoreInArray() ? entry->DisplayName()
                                                                    : Format("PoolTexture[%d]", slots++);
        AContext->SetShaderVariable(name, entry->Texture());
    }
}

namespace {

constexpr std::string_view ShadowMapPrefix = "ShadowMapTexture";

// Prefix test; a name shorter than the prefix compares unequal and answers false.
bool IsShadowMapInput(const std::string& AName) { return AName.compare(0, ShadowMapPrefix.size(), ShadowMapPrefix) == 0; }

// The index after "ShadowMapTexture": a whole decimal number, -1 for anything else.
int ShadowMapIndex(const std::string& AName)
{
    const std::string rest = AName.substr(ShadowMapPrefix.size());
    // At most nine digits keeps stoi within int range; "ShadowMapTexture2" gives 2,
    // "ShadowMapTexture" and "ShadowMapTextureA" give -1, "ShadowMapTexture007" gives 7.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(rest);
}

// A null pass is never of any kind.
bool IsA(const IRenderPassOutput* APass, TRenderPassKind AKind) { return APass && APass->PassKind() == AKind; }

// A null pass counts as inactive.
bool Active(const IRenderPassOutput* APass) { return APass && APass->Enabled(); }

// Places every point at the centre of the map, at its near end: no depth a
// map holds is nearer, so nothing is shadowed. The matrix of a map whose pass
// has not rendered yet places no point where the map was drawn from (it is
// the identity, and a point beyond the map's far end counts as shadowed).
TMatrix3D UnshadowedMapMatrix()
{
    TMatrix3D matrix{};
    matrix.m41 = 0.5f;
    matrix.m42 = 0.5f;
    matrix.m43 = 0.0f;
    matrix.m44 = 1.0f;
    return matrix;
}

} // namespace

// Binds each input's output texture under its input name; inputs with no pass get the neutral
// texture.
void TKorvaneDefaultMaterial::DoApplyInputTextures(TKorvaneContext* AContext)
{
    const TKorvaneDefaultMaterialSource* source = DefaultSource();
    if (!source) return;
    for (const auto& [name, pass] : source->Inputs()) {
        // Shadow maps are bound by their own step, and only while shadows are on.
        if (IsShadowMapInput(name)) continue;
        if (pass) AContext->SetShaderVariable(name, pass->GetOutputTexture());
        else ApplyNeutralInput(AContext, name);
    }
}

// Only names with a pool entry are bound, i.e. those CreateNeutralTextures or the bitmap pool
// provided.
void TKorvaneDefaultMaterial::ApplyNeutralInput(TKorvaneContext* AContext, const std::string& AName)
{
    // The pool step leaves the pass entries alone: without this, the sampler
    // would read whatever its unit last held, a freed pass's texture say.
    // The entry's texture, empty, leaves the unit to the program's neutral one.
    if (const TKorvaneTexturePoolEntry* entry = FindTexturePoolEntryByName(AName))
        AContext->SetShaderVariable(AName, entry->Texture());
}

// Runs only while shadows are on; names without a valid decimal index within the _ShadowMapMatrix
// array are skipped.
void TKorvaneDefaultMaterial::DoApplyShadowMaps(TKorvaneContext* AContext)
{
    const TKorvaneDefaultMaterialSource* source = DefaultSource();
    if (!source || !FShadows) return;
    for (const auto& [name, pass] : source->Inputs()) {
        if (!IsShadowMapInput(name)) continue;
        const int index = ShadowMapIndex(name);
        if (index < 0 || index >= int(std::size(FShaderData.PassData._ShadowMapMatrix))) continue;
        if (!pass) {
            // A freed pass leaves its last matrix behind: the neutral map
            // would still shadow what that matrix placed beyond its far end.
            FShaderData.PassData._ShadowMapMatrix[index] = UnshadowedMapMatrix();
            ApplyNeutralInput(AContext, name);
            continue;
        }
        // The pass whose matrix places points in the map: the depth pass
        // itself, or the one whose moments a blur softens.
        const IRenderPassOutput* placing = nullptr;
        // For example a VSMBlur pass fed by a VSMStoreDepth pass takes its matrix from the depth
        // pass but binds the blur's texture; a pass of any other kind is skipped, setting neither
        // matrix nor texture.
        if (IsA(pass, TRenderPassKind::SMStoreDepth) || IsA(pass, TRenderPassKind::VSMStoreDepth))
            placing = pass;
        else if (IsA(pass, TRenderPassKind::VSMBlur) && IsA(pass->GetInputPass(), TRenderPassKind::VSMStoreDepth))
            placing = pass->GetInputPass();
        else
            continue;
        TTexture* texture = pass->GetOutputTexture();
        // A map not rendered yet (its pass, or the depth pass of a blur,
        // disabled from the start) shadows nothing, at any depth.
        FShaderData.PassData._ShadowMapMatrix[index] = pass->OutputRendered() && placing->OutputRendered()
                                                           ? placing->GetTextureMatrix(AContext, true)
                                                           : UnshadowedMapMatrix();
        AContext->SetShaderVariable(name, texture);
    }
}

void TKorvaneDefaultMaterial::DoApplyReflection(TKorvaneContext* AContext)
{
    // The flags first: asking the builder for a define is a look-up by name.
    const TKorvaneDefaultMaterialSource* source = DefaultSource();
    // Needs the flag, a source and the REFLECTION define in the pixel builder.
    if (!FReflections || !source || !DefinedFragment("REFLECTION")) return;
    const IRenderPassOutput* pass = source->ReflectionPass();
    // An inactive pass or a non-positive power leaves the last matrix in place.
    if (!Active(pass) || ReflectionPower() <= 0) return;
    // The matrix comes from the reflection pass itself, or from the reflection pass feeding the
    // configured one.
    if (IsA(pass, TRenderPassKind::Reflection))
        FShaderData.PassData._ReflectTextureMatrix = pass->GetTextureMatrix(AContext, true);
    else if (IsA(pass->GetInputPass(), TRenderPassKind::Reflection))
        FShaderData.PassData._ReflectTextureMatrix = pass->GetInputPass()->GetTextureMatrix(AContext, true);
}

void TKorvaneDefaultMaterial::DoApplyRefraction(TKorvaneContext* AContext)
{
    const TKorvaneDefaultMaterialSource* source = DefaultSource();
    // Refraction accepts only a direct Refraction pass, not one fed by it.
    if (!FRefractions || !source || !DefinedFragment("REFRACTION")) return;
    const IRenderPassOutput* pass = source->RefractionPass();
    if (Active(pass) && RefractionPower() > 0 && IsA(pass, TRenderPassKind::Refraction))
        FShaderData.PassData._RefractTextureMatrix = pass->GetTextureMatrix(AContext, false);
}

void TKorvaneDefaultMaterial::DoApplyDepthTexture(TKorvaneContext* AContext)
{
    const TKorvaneDefaultMaterialSource* source = DefaultSource();
    if (!source) return;
    IRenderPassOutput* pass = source->DepthPass();
    // Requires an active CustomDepth pass and the DEPTH define; a null output texture leaves the
    // previous binding.
    if (!Active(pass) || !IsA(pass, TRenderPassKind::CustomDepth) || !DefinedFragment("DEPTH")) return;
    if (TTexture* texture = pass->GetOutputTexture()) AContext->SetShaderVariable("DepthTexture", texture);
}

void TKorvaneDefaultMaterial::DoApplyEnvironment(TKorvaneContext*)
{
    const TKorvaneDefaultMaterialSource* source = DefaultSource();
    // Environment writes _ReflectTextureMatrix too; the setters keep it exclusive with reflections
    // and refractions.
    if (!FEnvironment || !source || !DefinedFragment("ENVIRONMENT")) return;
    const IRenderPassOutput* pass = source->EnvironmentPass();
    if (Active(pass) && IsA(pass, TRenderPassKind::Environment))
        FShaderData.PassData._ReflectTextureMatrix = KorvaneBiasMatrix();
}

void TKorvaneDefaultMaterial::DoApplyLights(TKorvaneContext* AContext)
{
    // Enabled lights are packed in order up to the array's capacity; e.g. [on, off, on] fills
    // slots 0 and 1 with count 2, and lights past capacity are dropped.
    int count = 0;
    for (const TKorvaneShaderLight& light : AContext->ShaderLights()) {
        if (count >= int(std::size(FShaderData.Lights))) break;
        if (light.IsEnabled()) FShaderData.Lights[count++] = light;
    }
    FShaderData.LightsCount = count;
}

void TKorvaneDefaultMaterial::DoApplyFog(TKorvaneContext* AContext)
{
    const TKorvaneFogSettings& fog = AContext->Fog();
    // Bit 0 carries the enabled state and is ORed with the mode value.
    FShaderData.FogMode = (fog.Enabled ? 1 : 0) | int32_t(fog.Mode);
    FShaderData.FogDensity = fog.Density;
    // Start and end are clamped to 0.1 through 1000: a start of 0 becomes 0.1, an end of 5000
    // becomes 1000.
    FShaderData.FogStart = std::max(0.1f, std::min(1000.0f, fog.FogStart));
    FShaderData.FogEnd = std::max(0.1f, std::min(1000.0f, fog.FogEnd));
    FShaderData.FogColor = fog.Color;
}

// ---------------------------------------------------------------------------
// Define helpers

void TKorvaneDefaultMaterial::SetBoth(const char* ADefine, bool AOn)
{
    // A builder that does not exist yet is skipped.
    for (TKorvaneNodeBuilder* b : {static_cast<TKorvaneNodeBuilder*>(FVSNode.get()),
                                   static_cast<TKorvaneNodeBuilder*>(FFSNode.get())}) {
        if (!b) continue;
        if (AOn) b->AddDefine(ADefine);
        else b->RemoveDefine(ADefine);
    }
}

void TKorvaneDefaultMaterial::SetFragment(const char* ADefine, bool AOn)
{
    if (!FFSNode) return;
    if (AOn) FFSNode->AddDefine(ADefine);
    else FFSNode->RemoveDefine(ADefine);
}

bool TKorvaneDefaultMaterial::DefinedBoth(const char* ADefine) const
{
    // False when either builder is missing.
    return FVSNode && FFSNode && FVSNode->Defined(ADefine) && FFSNode->Defined(ADefine);
}

bool TKorvaneDefaultMaterial::DefinedFragment(const char* ADefine) const
{
    return FFSNode && FFSNode->Defined(ADefine);
}

void TKorvaneDefaultMaterial::EnsureTexturing()
{
    // Only adds USE_TEXTURE when it is not already defined in both builders.
    if (!DefinedBoth("USE_TEXTURE")) SetBoth("USE_TEXTURE", true);
}

// Turning a map on also turns texturing on; turning it off leaves USE_TEXTURE as it is.
void TKorvaneDefaultMaterial::SetTextureMap(std::initializer_list<const char*> ADefines, bool AOn)
{
    if (AOn) EnsureTexturing();
    for (const char* d : ADefines) SetBoth(d, AOn);
    DoChange();
}

// True only with USE_TEXTURE and every listed define present in both builders; normal mapping
// needs both NORMALMAP and BUMP.
bool TKorvaneDefaultMaterial::TextureMap(std::initializer_list<const char*> ADefines) const
{
    if (!DefinedBoth("USE_TEXTURE")) return false;
    for (const char* d : ADefines)
        if (!DefinedBoth(d)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Switches

TKorvaneShadingModel TKorvaneDefaultMaterial::ShadingModel() const
{
    return static_cast<TKorvaneShadingModel>(FShaderData.ShadingModel);
}

void TKorvaneDefaultMaterial::SetShadingModel(TKorvaneShadingModel AValue)
{
    // The model is stored in the block; DoChange then rebuilds the model defines through
    // ApplyStageDefines.
    FShaderData.ShadingModel = static_cast<int32_t>(AValue);
    DoChange();
}

// The clamped setters below write only block values, which reach the shader on the next apply
// without regenerating text.
void TKorvaneDefaultMaterial::SetShadingIntensity(float AValue) { FShaderData.ShadingIntensity = Clamp(AValue, 0, 10); }
void TKorvaneDefaultMaterial::SetBrightness(float AValue) { FShaderData.Brightness = Clamp(AValue, 0, 10); }
void TKorvaneDefaultMaterial::SetShininess(float AValue) { FShaderData.Material._Shininess = Clamp(AValue, 0, 100); }
void TKorvaneDefaultMaterial::SetNormalIntensity(float AValue) { FNormalIntensity = Clamp(AValue, 0, 10); }
void TKorvaneDefaultMaterial::SetParallaxLevels(int AValue)
{
    // Clamped to 4 through 256: 2 becomes 4 and 300 becomes 256.
    FShaderData.PassData._ParallaxLevels = std::min(std::max(AValue, 4), 256);
}
void TKorvaneDefaultMaterial::SetTonemappingExposure(float AValue)
{
    FShaderData.Material._ToneMapExp = Clamp(AValue, 0, 10);
}
void TKorvaneDefaultMaterial::SetMetallicBias(float AValue) { FShaderData.PassData._PBRMetallic = Clamp(AValue, 0, 1); }
void TKorvaneDefaultMaterial::SetRoughnessBias(float AValue)
{
    FShaderData.PassData._PBRRoughness = Clamp(AValue, 0, 1);
}
void TKorvaneDefaultMaterial::SetAOBias(float AValue) { FShaderData.PassData._PBRAO = Clamp(AValue, 0, 1); }

// Turning measuring on restarts the stopwatch and resets all time stamps; turning it off freezes
// TimeInfo at its last values.
void TKorvaneDefaultMaterial::SetMeasureTime(bool AValue)
{
    FMeasureTime = AValue;
    if (!AValue) return;
    FStopWatch.Reset();
    FStopWatch.Start();
    const float now = Seconds(TStopwatch::GetTimeStamp());
    FShaderData.TimeInfo = TVector3D(now, now, now, 0);
}

bool TKorvaneDefaultMaterial::UseLighting() const { return DefinedBoth("LIGHTING"); }
void TKorvaneDefaultMaterial::SetUseLighting(bool AValue)
{
    SetBoth("LIGHTING", AValue);
    DoChange();
}

bool TKorvaneDefaultMaterial::UseSpecular() const { return DefinedBoth("USE_SPECULAR"); }
void TKorvaneDefaultMaterial::SetUseSpecular(bool AValue)
{
    SetBoth("USE_SPECULAR", AValue);
    DoChange();
}

bool TKorvaneDefaultMaterial::UseTexturing() const { return DefinedBoth("USE_TEXTURE"); }
// Turning texturing off also drops USE_TEXTURE0; turning it on again does not restore it.
void TKorvaneDefaultMaterial::SetUseTexturing(bool AValue)
{
    SetBoth("USE_TEXTURE", AValue);
    if (!AValue) SetFragment("USE_TEXTURE0", false);
    DoChange();
}

bool TKorvaneDefaultMaterial::UseTexture0() const
{
    return DefinedBoth("USE_TEXTURE") && DefinedFragment("USE_TEXTURE0");
}
// Turning USE_TEXTURE0 on needs texturing; turning it off leaves texturing as it is.
void TKorvaneDefaultMaterial::SetUseTexture0(bool AValue)
{
    if (AValue) EnsureTexturing();
    SetFragment("USE_TEXTURE0", AValue);
    DoChange();
}

bool TKorvaneDefaultMaterial::UseVertexColor() const { return DefinedBoth("USE_VERTEXCOLOR"); }
void TKorvaneDefaultMaterial::SetUseVertexColor(bool AValue)
{
    SetBoth("USE_VERTEXCOLOR", AValue);
    DoChange();
}

bool TKorvaneDefaultMaterial::UseDisplacementMapping() const { return TextureMap({"DISPLACEMENT"}); }
void TKorvaneDefaultMaterial::SetUseDisplacementMapping(bool AValue) { SetTextureMap({"DISPLACEMENT"}, AValue); }
bool TKorvaneDefaultMaterial::UseNormalMapping() const { return TextureMap({"NORMALMAP", "BUMP"}); }
void TKorvaneDefaultMaterial::SetUseNormalMapping(bool AValue) { SetTextureMap({"NORMALMAP", "BUMP"}, AValue); }
bool TKorvaneDefaultMaterial::UseSpecularMapping() const { return TextureMap({"SPECULARMAP"}); }
void TKorvaneDefaultMaterial::SetUseSpecularMapping(bool AValue) { SetTextureMap({"SPECULARMAP"}, AValue); }
bool TKorvaneDefaultMaterial::UseEmissiveTexture() const { return TextureMap({"EMISSIVEMAP"}); }
void TKorvaneDefaultMaterial::SetUseEmissiveTexture(bool AValue) { SetTextureMap({"EMISSIVEMAP"}, AValue); }
bool TKorvaneDefaultMaterial::UseDepthMap() const { return TextureMap({"DEPTH"}); }
void TKorvaneDefaultMaterial::SetUseDepthMap(bool AValue) { SetTextureMap({"DEPTH"}, AValue); }

// The getter checks only the pixel builder, while the setter writes both.
bool TKorvaneDefaultMaterial::UseParallaxOcclusion() const { return DefinedFragment("POM"); }
void TKorvaneDefaultMaterial::SetUseParallaxOcclusion(bool AValue)
{
    SetBoth("POM", AValue);
    DoChange();
}

// Each use defines a getter reading one pixel-only define and a setter toggling it followed by
// DoChange; the PBR and specular ones are texture-only defines, so they reach the text only with
// USE_TEXTURE.
#define KORVANE_FRAGMENT_SWITCH(Name, Define)                                                                        \
    bool TKorvaneDefaultMaterial::Name() const { return DefinedFragment(Define); }                                   \
    void TKorvaneDefaultMaterial::Set##Name(bool AValue)                                                             \
    {                                                                                                                \
        SetFragment(Define, AValue);                                                                                 \
        DoChange();                                                                                                  \
    }
KORVANE_FRAGMENT_SWITCH(UsePBRAlbedoTexture, "PBR_TEX_ALBEDO")
KORVANE_FRAGMENT_SWITCH(UsePBRMetallicTexture, "PBR_TEX_METALLIC")
KORVANE_FRAGMENT_SWITCH(UsePBRRoughnessTexture, "PBR_TEX_ROUGHNESS")
KORVANE_FRAGMENT_SWITCH(UsePBRAOTexture, "PBR_TEX_AO")
KORVANE_FRAGMENT_SWITCH(UsePBREmissiveTexture, "PBR_TEX_EMISSIVE")
KORVANE_FRAGMENT_SWITCH(UsePBRSpecularTexture, "SpecularMapTexture")
KORVANE_FRAGMENT_SWITCH(UseColorClipping, "USE_COLORCLIP")
#undef KORVANE_FRAGMENT_SWITCH

bool TKorvaneDefaultMaterial::UseAlphaCutoff() const { return DefinedFragment("USE_ALPHACUTOFF"); }
void TKorvaneDefaultMaterial::SetUseAlphaCutoff(bool AValue)
{
    SetFragment("USE_ALPHACUTOFF", AValue);
    // The shader also reads the cutoff state from _AlphaCutoff.X: 1 when on, 0 when off.
    FShaderData.Material._AlphaCutoff.X = AValue ? 1.0f : 0.0f;
    DoChange();
}

// Every tone-mapping define is removed first, so at most one stays; a value whose slot is nullptr
// or lies past the table sets none.
void TKorvaneDefaultMaterial::SetTonemapping(TKorvaneTonemapping AValue)
{
    for (const char* define : ToneMappingDefines)
        if (define) SetFragment(define, false);
    FTonemapping = AValue;
    const auto index = static_cast<size_t>(AValue);
    if (index < std::size(ToneMappingDefines) && ToneMappingDefines[index]) SetFragment(ToneMappingDefines[index], true);
    DoChange();
}

void TKorvaneDefaultMaterial::SetShadows(bool AValue)
{
    FShadows = AValue;
    // Shadows need texturing, and exactly one of the two mapping defines is kept, chosen by
    // FShadowMethod.
    if (AValue) {
        SetBoth("SHADOW", true);
        SetBoth("USE_TEXTURE", true);
        const bool variance = FShadowMethod == TKorvaneShadowMethod::VarianceShadowMapping;
        SetBoth(variance ? "SHADOWMAPPING" : "VARIANCESHADOWMAPPING", false);
        SetBoth(variance ? "VARIANCESHADOWMAPPING" : "SHADOWMAPPING", true);
    } else {
        // Turning shadows off removes all three defines but leaves USE_TEXTURE on.
        for (const char* define : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}) SetBoth(define, false);
    }
    DoChange();
}

void TKorvaneDefaultMaterial::SetShadowMethod(TKorvaneShadowMethod AValue)
{
    FShadowMethod = AValue;
    // Reapplies the shadow defines so they follow the new method; with shadows off it only clears
    // them again.
    SetShadows(FShadows);
}

void TKorvaneDefaultMaterial::SetDepthMapping(bool AValue)
{
    FDepthMapping = AValue;
    if (AValue) EnsureTexturing();
    SetBoth("DEPTH", AValue);
    DoChange();
}

void TKorvaneDefaultMaterial::SetReflections(bool AValue)
{
    // Reflections and environment both write _ReflectTextureMatrix, so enabling one turns the
    // other off; disabling does not bring the other back.
    if (AValue) {
        if (FEnvironment) {
            FEnvironment = false;
            SetBoth("ENVIRONMENT", false);
        }
        EnsureTexturing();
    }
    FReflections = AValue;
    SetBoth("REFLECTION", AValue);
    // The source's default bitmaps are refreshed so the inputs follow the new switch.
    DoUpdateDefaultBitmaps();
    DoChange();
}

void TKorvaneDefaultMaterial::SetRefractions(bool AValue)
{
    // Same exclusion as reflections: enabling refractions turns the environment off.
    if (AValue) {
        if (FEnvironment) {
            FEnvironment = false;
            SetBoth("ENVIRONMENT", false);
        }
        EnsureTexturing();
    }
    FRefractions = AValue;
    SetBoth("REFRACTION", AValue);
    DoUpdateDefaultBitmaps();
    DoChange();
}

void TKorvaneDefaultMaterial::SetEnvironment(bool AValue)
{
    // Enabling the environment turns off both reflections and refractions before texturing is
    // ensured.
    if (AValue) {
        if (FReflections) {
            FReflections = false;
            SetBoth("REFLECTION", false);
        }
        if (FRefractions) {
            FRefractions = false;
            SetBoth("REFRACTION", false);
        }
        EnsureTexturing();
    }
    FEnvironment = AValue;
    SetBoth("ENVIRONMENT", AValue);
    DoUpdateDefaultBitmaps();
    DoChange();
}

} // namespace korvane
