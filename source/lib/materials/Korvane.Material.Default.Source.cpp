// The default material source: the bitmap pool, the render-pass inputs and the
// properties it forwards to its material.

#include <algorithm>
#include <array>

#include "Korvane.Utils.Duplication.h"
#include <string>

#include "Korvane.Material.Default.h"
#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls.h"
#include "Platform.Finally.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// The class a form names the passes of a material by.
const char* const PassClassName = "TKorvaneRenderPassController";

// A pass input as a form reads it: the pass as a component.
template <IRenderPassOutput* (TKorvaneDefaultMaterialSource::*Get)() const>
auto PassGetter()
{
    // Getter for a pass-reference property: it reads the pass through the given member and hands
    // the form the component behind it, or null when no pass is set, so the form can write the
    // reference by that component's name.
    return [](const TKorvaneDefaultMaterialSource& S) -> TComponent* {
        IRenderPassOutput* pass = (S.*Get)();
        return pass ? pass->PassComponent() : nullptr;
    };
}

// A pass input as a form sets it: a component that gives no pass output is refused.
template <void (TKorvaneDefaultMaterialSource::*Set)(IRenderPassOutput*)>
auto PassSetter()
{
    // Setter for a pass-reference property: null clears the input, and any other component must
    // cast to IRenderPassOutput. For a component that does not, the EInvalidCast names the
    // component, or its class when the name is empty, and the stored pass is left unchanged.
    return [](TKorvaneDefaultMaterialSource& S, TComponent* AValue) {
        IRenderPassOutput* pass = dynamic_cast<IRenderPassOutput*>(AValue);
        if (AValue && !pass)
            throw EInvalidCast(Format("%s is no render pass", AValue->Name().empty() ? AValue->ClassName() : AValue->Name()));
        (S.*Set)(pass);
    };
}

} // namespace

TClass TKorvaneDefaultMaterialSource::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    // The settings a form resource streams; the bitmap pool streams as a collection.
    using T = TKorvaneDefaultMaterialSource;
    // The info object is heap-allocated and never freed, and it is built once on first call. Each
    // Property and Reference line pairs a streamed name with its getter and setter, and Bitmaps
    // has a getter only.
    static const auto& info = *new TMaterialSourceClassInfo<T>("Korvane.Material.Default", [](auto& c) {
        c.Property("ShadingModel", &T::ShadingModel, &T::SetShadingModel);
        c.Property("ShadingIntensity", &T::ShadingIntensity, &T::SetShadingIntensity);
        c.Property("Brightness", &T::Brightness, &T::SetBrightness);
        c.Property("MeasureTime", &T::MeasureTime, &T::SetMeasureTime);
        c.Property("Color", &T::Color, &T::SetColor);
        c.Property("Diffuse", &T::Diffuse, &T::SetDiffuse);
        c.Property("Emissive", &T::Emissive, &T::SetEmissive);
        c.Property("Ambient", &T::Ambient, &T::SetAmbient);
        c.Property("Specular", &T::Specular, &T::SetSpecular);
        c.Property("ClippingColor", &T::ClippingColor, &T::SetClippingColor);
        c.Property("Shininess", &T::Shininess, &T::SetShininess);
        c.Property("NormalIntensity", &T::NormalIntensity, &T::SetNormalIntensity);
        c.Property("InverseNormalMapping", &T::InverseNormalMapping, &T::SetInverseNormalMapping);
        c.Property("ParallaxLevels", &T::ParallaxLevels, &T::SetParallaxLevels);
        c.Property("MetallicBias", &T::MetallicBias, &T::SetMetallicBias);
        c.Property("RoughnessBias", &T::RoughnessBias, &T::SetRoughnessBias);
        c.Property("AOBias", &T::AOBias, &T::SetAOBias);
        c.Property("NearLimit", &T::NearLimit, &T::SetNearLimit);
        c.Property("FarLimit", &T::FarLimit, &T::SetFarLimit);
        c.Property("Shadows", &T::Shadows, &T::SetShadows);
        c.Property("ShadowMethod", &T::ShadowMethod, &T::SetShadowMethod);
        // The passes are the render pipeline's controllers, which this layer
        // knows only by the output they give: a form names them by their
        // class and finds them as any other reference.
        c.Reference("MainShadowMapPass", PassClassName, PassGetter<&T::MainShadowMapPass>(),
                    PassSetter<&T::SetMainShadowMapPass>());
        // The pass references all name PassClassName as their class, so the form looks them up
        // among render-pass controllers and routes them through PassSetter's cast check.
        c.Reference("DepthPass", PassClassName, PassGetter<&T::DepthPass>(), PassSetter<&T::SetDepthPass>());
        c.Property("Reflections", &T::Reflections, &T::SetReflections);
        c.Property("Refractions", &T::Refractions, &T::SetRefractions);
        c.Property("Environment", &T::Environment, &T::SetEnvironment);
        c.Reference("ReflectionPass", PassClassName, PassGetter<&T::ReflectionPass>(),
                    PassSetter<&T::SetReflectionPass>());
        c.Reference("RefractionPass", PassClassName, PassGetter<&T::RefractionPass>(),
                    PassSetter<&T::SetRefractionPass>());
        c.Reference("EnvironmentPass", PassClassName, PassGetter<&T::EnvironmentPass>(),
                    PassSetter<&T::SetEnvironmentPass>());
        c.Property("ReflectionPower", &T::ReflectionPower, &T::SetReflectionPower);
        c.Property("RefractionPower", &T::RefractionPower, &T::SetRefractionPower);
        c.Property("UseLighting", &T::UseLighting, &T::SetUseLighting);
        c.Property("UseSpecular", &T::UseSpecular, &T::SetUseSpecular);
        c.Property("UseTexturing", &T::UseTexturing, &T::SetUseTexturing);
        c.Property("UseTexture0", &T::UseTexture0, &T::SetUseTexture0);
        c.Property("UseVertexColor", &T::UseVertexColor, &T::SetUseVertexColor);
        c.Property("UseColorClipping", &T::UseColorClipping, &T::SetUseColorClipping);
        // A material whose vertex shader has no user function node streams an empty list. Writing
        // a list back to such a material is ignored by SetVertexShader.
        c.Property(
            "VertexShader",
            [](const T& s) { return s.VertexShader() ? *s.VertexShader() : std::vector<std::string>(); },
            [](T& s, const std::vector<std::string>& v) { s.SetVertexShader(v); });
        c.Property(
            "SurfaceShader",
            [](const T& s) { return s.SurfaceShader() ? *s.SurfaceShader() : std::vector<std::string>(); },
            [](T& s, const std::vector<std::string>& v) { s.SetSurfaceShader(v); });
        c.Property("Behaviours", &T::Behaviours, &T::SetBehaviours);
        c.Property("Bitmaps", &T::Bitmaps);
    });
    return &info;
}

// Gives the pool's entry limit, which AddBitmap enforces. Without a context it falls back to
// MinPoolEntries. Example: platform units 16 and context units 32 give min 16, and the result is
// 16 unless MinPoolEntries is larger.
int TKorvaneDefaultMaterialSource::MaxPoolEntries()
{
    if (!TKorvaneContext::IsContextAvailable()) return MinPoolEntries;
    // Nearly every entry is sampled by the pixel stage: one stage's units bound the pool.
    const int units = std::min(TKorvaneContext::PlatformClass().PlatformTextureUnitCount(),
                               TKorvaneContext::MaxTextureImageUnits());
    return std::max(MinPoolEntries, units);
}

namespace {

using K = TKorvaneTextureKind;
using S = TContextShaderKind;
using F = TPixelFormatEx;

// One default bitmap: added while the material allows it, removed otherwise.
struct TDefaultBitmap {
    // Entry name in the pool, matched against DisplayName by FindBitmapEntryByName.
    const char* Name;
    // Material predicate that decides whether DoCreateDefaultBitmaps adds or removes this entry.
    bool (TKorvaneDefaultMaterial::*Allowed)() const;
    // Client pixel format passed to AddBitmap; the internal format is always RGBA8.
    TPixelFormatEx Format;
    bool IsDynamic;
    // Passed on to the entry's SetIgnoreInArray.
    bool IgnoreInArray;
    // Passed on to SetPixelFormat as its last argument.
    bool ProtectFormatSettings;
    TContextShaderKind ShaderKind;
    TKorvaneTextureKind TextureKind;
};

// Rows are visited in this order by DoCreateDefaultBitmaps and Loaded. Only Texture0 leaves format
// settings unprotected. Depth, reflection, refraction and environment are dynamic, while the first
// three are static and ignored in arrays.
constexpr std::array<TDefaultBitmap, 7> DefaultBitmaps = {{
    {"Texture0", &TKorvaneDefaultMaterial::AllowTexture0, F::BGRA, false, true, false, S::PixelShader, K::Texture2D},
    {"NormalMapTexture", &TKorvaneDefaultMaterial::AllowNormalMapTexture, F::RGBA, false, true, true, S::PixelShader,
     K::Texture2D},
    {"DisplacementMapTexture", &TKorvaneDefaultMaterial::AllowDisplacementMapTexture, F::RGBA, false, true, true,
     S::VertexShader, K::Texture2D},
    {"DepthTexture", &TKorvaneDefaultMaterial::AllowDepthTexture, F::BGRA, true, false, true, S::PixelShader,
     K::Texture2D},
    {"ReflectionTexture", &TKorvaneDefaultMaterial::AllowReflectionTexture, F::RGBA, true, false, true,
     S::PixelShader, K::Texture2D},
    {"RefractionTexture", &TKorvaneDefaultMaterial::AllowRefractionTexture, F::RGBA, true, false, true,
     S::PixelShader, K::Texture2D},
    {"EnvironmentTexture", &TKorvaneDefaultMaterial::AllowEnvironmentTexture, F::RGBA, true, false, true,
     S::PixelShader, K::CubeMap},
}};

// Number of shadow-map slots, named ShadowMapTexture0 through ShadowMapTexture7 by ShadowMapName.
constexpr int ShadowMapCount = 8;

// A texture the generated shaders sample while one of their stages defines
// Define, whether or not the user gave its image.
struct TSampledMap {
    // Pool entry name the shader samples.
    const char* Name;
    // Preprocessor define that, when present in either stage, makes SampledTextures report this
    // map.
    const char* Define;
    TContextShaderKind ShaderKind;
    TKorvaneTextureKind TextureKind;
};

// SpecularMapTexture appears under two defines. If both are set it is listed twice, and
// DoCreateNeutralBitmaps adds it only once because the second lookup finds the first entry.
constexpr TSampledMap SampledMaps[] = {
    {"Texture0", "USE_TEXTURE0", S::PixelShader, K::Texture2D},
    {"NormalMapTexture", "NORMALMAP", S::PixelShader, K::Texture2D},
    {"DisplacementMapTexture", "DISPLACEMENT", S::VertexShader, K::Texture2D},
    {"DepthTexture", "DEPTH", S::PixelShader, K::Texture2D},
    {"ReflectionTexture", "REFLECTION", S::PixelShader, K::Texture2D},
    {"RefractionTexture", "REFRACTION", S::PixelShader, K::Texture2D},
    {"EnvironmentTexture", "ENVIRONMENT", S::PixelShader, K::CubeMap},
    {"POMTexture", "POM", S::PixelShader, K::Texture2D},
    {"SpecularMapTexture", "SPECULARMAP", S::PixelShader, K::Texture2D},
    {"SpecularMapTexture", "SpecularMapTexture", S::PixelShader, K::Texture2D},
    {"MetalnessTexture", "PBR_TEX_METALLIC", S::PixelShader, K::Texture2D},
    {"RoughnessTexture", "PBR_TEX_ROUGHNESS", S::PixelShader, K::Texture2D},
    {"AmbientOcclusionTexture", "PBR_TEX_AO", S::PixelShader, K::Texture2D},
    {"EmissiveTexture", "PBR_TEX_EMISSIVE", S::PixelShader, K::Texture2D},
};

// Example: ShadowMapName(3) gives "ShadowMapTexture3".
std::string ShadowMapName(int AIndex) { return Format("%s%d", "ShadowMapTexture", AIndex); }

} // namespace

// Next to the table of the maps the source keeps entries for.
std::vector<TKorvaneDefaultMaterial::TSampledTexture> TKorvaneDefaultMaterial::SampledTextures() const
{
    // A define counts when either the vertex or the fragment node defines it, and a missing node
    // counts as not defining it.
    const auto sampled = [this](const char* ADefine) {
        return (FVSNode && FVSNode->Defined(ADefine)) || (FFSNode && FFSNode->Defined(ADefine));
    };
    std::vector<TSampledTexture> textures;
    for (const TSampledMap& map : SampledMaps)
        if (sampled(map.Define)) textures.push_back({map.Name, map.ShaderKind, map.TextureKind, false});
    // Shadow maps are reported only when Shadows is on and a stage defines SHADOW. All
    // ShadowMapCount slots are then appended, flagged as shadow maps.
    if (Shadows() && sampled("SHADOW"))
        for (int i = 0; i < ShadowMapCount; ++i)
            textures.push_back({ShadowMapName(i), S::PixelShader, K::Texture2D, true});
    return textures;
}

// ---------------------------------------------------------------------------
// Construction

TKorvaneDefaultMaterialSource::TKorvaneDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

TKorvaneDefaultMaterialSource::~TKorvaneDefaultMaterialSource() = default;

// Returns the material set up by AfterConstruction. Calling it before that, on a source made by
// its constructor alone, throws EInvalidOperation.
TKorvaneDefaultMaterial* TKorvaneDefaultMaterialSource::Whole() const
{
    if (!FDefaultMaterial)
        throw EInvalidOperation(Format("%s - the source has no material: make it through Create or its class "
                                       "reference, not by its constructor alone",
                                       ClassName()));
    return FDefaultMaterial;
}

void TKorvaneDefaultMaterialSource::AfterConstruction()
{
    // The material comes from CreateMaterial through the base class; anything other than a default
    // material is refused here.
    FDefaultMaterial = dynamic_cast<TKorvaneDefaultMaterial*>(Material());
    if (!FDefaultMaterial) throw EInvalidCast(Format("%s - the material is not a default material", ClassName()));
    // The pool must exist before default bitmaps are added.
    DoCreateBitmapPool();
    // While a form loads, the entries arrive from the stream, and Loaded sets up the defaults
    // afterwards.
    if (!ComponentState().Contains(csLoading)) DoUpdateDefaultBitmaps();
    // A context reset re-syncs the texture pool, so every texture is made again from its bitmap.
    // The subscription id is kept for BeforeDestruction.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { DoContextResetHandler(); });
}

void TKorvaneDefaultMaterialSource::BeforeDestruction()
{
    // Unsubscribes first, so a reset during teardown cannot reach the handler of a half-destroyed
    // source.
    if (FContextResetOvrId != 0) TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
    FContextResetOvrId = 0;
    // The texture pool refers to the bitmaps' textures: it goes before them.
    if (FDefaultMaterial && FDefaultMaterial->Textures()) FDefaultMaterial->Textures()->Clear();
    // Clearing the pointer makes the Do* methods and Behaviours return early for the rest of
    // destruction.
    FDefaultMaterial = nullptr;
    FBitmaps.reset();
    // Drops the free-notification link to every pass still set, so no pass later notifies a freed
    // source.
    for (auto& input : FInputs)
        if (input.second) input.second->PassComponent()->RemoveFreeNotification(this);
    FInputs.clear();
    TMaterialSource::BeforeDestruction();
}

// Called through the base class; AfterConstruction then casts the result back to the default
// material.
TMaterial* TKorvaneDefaultMaterialSource::CreateMaterial() { return TKorvaneDefaultMaterial::Create(this); }

void TKorvaneDefaultMaterialSource::Loaded()
{
    // Runs the base class's Loaded before syncing, and the pool sync stays held until the whole
    // block ends. The sync requested during loading, marked pending by DoSyncTexturePool, then
    // runs once.
    TMaterialSource::Loaded();
    WithPoolSyncHeld([this] {
        // A form written before entries carried their texture kinds gives
        // none: a default entry gets its kind back first, so configuring it
        // below keeps it in its place instead of replacing it at the end of
        // the pool.
        if (FBitmaps)
            for (const TDefaultBitmap& row : DefaultBitmaps)
                if (TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(row.Name);
                    entry && entry->TextureKind() != row.TextureKind)
                    entry->SetTextureKind(row.TextureKind);
        // Regenerates the allowed textures and default and neutral bitmaps for the loaded
        // settings.
        DoUpdateDefaultBitmaps();
    });
}

// Only removals matter here. Behaviours are told first, and then every pass input held by the
// removed component is cleared, including shadow-map slots.
void TKorvaneDefaultMaterialSource::Notification(TComponent* AComponent, TOperation Operation)
{
    TMaterialSource::Notification(AComponent, Operation);
    // Only removals are handled; any other operation returns here.
    if (Operation != opRemove) return;
    if (TKorvaneMaterialBehaviourCollection* behaviours = Behaviours())
        behaviours->Notification(AComponent, Operation);
    // A null component matches nothing below, so the pass checks are skipped.
    if (!AComponent) return;
    // Matches an input whose pass is backed by the removed component; an empty input never
    // matches.
    const auto is = [AComponent](IRenderPassOutput* APass) { return APass && APass->PassComponent() == AComponent; };
    // Goes through the setter, so depth mapping is switched off and the free-notification link is
    // dropped as with any other clear.
    if (is(DepthPass())) SetDepthPass(nullptr);
    if (is(ReflectionPass())) SetReflectionPass(nullptr);
    if (is(RefractionPass())) SetRefractionPass(nullptr);
    if (is(EnvironmentPass())) SetEnvironmentPass(nullptr);
    // Each shadow slot is checked separately, since one pass may fill several.
    for (int i = 0; i < ShadowMapCount; ++i)
        if (is(GetShadowMapPass(i))) SetShadowMapPass(i, nullptr);
}

// Runs on each TContextResetMessage, and like any sync it is deferred while held or loading.
void TKorvaneDefaultMaterialSource::DoContextResetHandler() { DoSyncTexturePool(); }

// ---------------------------------------------------------------------------
// Forwarded properties with side effects

void TKorvaneDefaultMaterialSource::SetUseTexturing(bool AValue)
{
    // Unlike the neighbouring setters, this one reaches the material through FDefaultMaterial
    // directly.
    FDefaultMaterial->SetUseTexturing(AValue);
    // Off also turns "Texture0" off: its entry goes now, as it does when a
    // form is loaded. On allows no entry by itself (UseTexture0 does).
    if (!AValue) UpdateDefaultBitmaps();
}

// Changing UseTexture0 adds or removes the Texture0 entry.
void TKorvaneDefaultMaterialSource::SetUseTexture0(bool AValue)
{
    Whole()->SetUseTexture0(AValue);
    UpdateDefaultBitmaps();
}

void TKorvaneDefaultMaterialSource::SetShadows(bool AValue)
{
    // Shadows decides whether the eight shadow-map entries exist, so the pool is updated at once.
    Whole()->SetShadows(AValue);
    UpdateDefaultBitmaps();
}

void TKorvaneDefaultMaterialSource::SetShadowMethod(TKorvaneShadowMethod AValue)
{
    // The method may change which shadow maps are allowed, so the pool is updated at once.
    Whole()->SetShadowMethod(AValue);
    UpdateDefaultBitmaps();
}

TVector3D TKorvaneDefaultMaterialSource::Displacement() const
{
    // Read straight from the material's shader data; it is not a streamed property.
    return Whole()->ShaderData().Material._Displacement;
}

void TKorvaneDefaultMaterialSource::SetDisplacement(const TVector3D& AValue)
{
    // Writes into the shader data in place, and no shader rebuild or pool sync follows.
    Whole()->ShaderData().Material._Displacement = AValue;
}

// ---------------------------------------------------------------------------
// Bitmap pool

void TKorvaneDefaultMaterialSource::DoCreateBitmapPool()
{
    // Creates the pool at most once, with TKorvaneBitmapPoolEntry as its item class.
    if (!FBitmaps) FBitmaps.reset(new TKorvaneBitmapPool(this, TKorvaneBitmapPoolEntry::StaticClass()));
    // The handler is set again on every call. Any pool update then re-syncs the material's
    // textures, deferred by DoSyncTexturePool while held or loading.
    FBitmaps->OnUpdate = [this](TObject*) { DoSyncTexturePool(); };
}

// Makes sure the pool exists, then copies the given pool's entries into it through Assign.
void TKorvaneDefaultMaterialSource::SetBitmaps(const TKorvaneBitmapPool* AValue)
{
    DoCreateBitmapPool();
    FBitmaps->Assign(AValue);
}

// Linear search by DisplayName that returns the first match. Without a pool, it returns null.
TKorvaneBitmapPoolEntry* TKorvaneDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) const
{
    if (!FBitmaps) return nullptr;
    for (int i = 0; i < FBitmaps->Count(); ++i)
        if (FBitmaps->Items(i)->DisplayName() == AName) return FBitmaps->Items(i);
    return nullptr;
}

// Null when the name has no entry.
TKorvaneTextureBitmap* TKorvaneDefaultMaterialSource::FindBitmapByName(const std::string& AName) const
{
    const TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    return entry ? entry->Bitmap() : nullptr;
}

// Creates or reconfigures the entry AName. The kind is fixed at creation, so an entry of another
// kind is removed and added again at the end. Settings are applied in both cases, and a full pool
// throws before any lookup.
TKorvaneBitmapPoolEntry* TKorvaneDefaultMaterialSource::AddBitmap(
    const std::string& AName, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
    TKorvaneTextureDataType ADataType, bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
    TContextShaderKind AShaderKind, TKorvaneTextureKind ATextureKind)
{
    DoCreateBitmapPool();
    // The limit comes first: a full pool refuses even a name it holds.
    const int limit = MaxPoolEntries();
    if (FBitmaps->Count() >= limit)
        throw Exception(
            Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d", limit));
    // An empty name is refused after the limit check.
    if (AName.empty()) throw Exception("failed to add bitmap to pool - no entry name supplied!");
    TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    // Example: an entry named "EnvironmentTexture" that is Texture2D, asked for as CubeMap, is
    // deleted and made again, losing its place and image.
    if (entry && entry->TextureKind() != ATextureKind) {
        RemoveBitmap(AName);
        entry = nullptr;
    }
    if (!entry) {
        entry = FBitmaps->Add();
        entry->SetName(AName);
    }
    // Every setting is written again each time, so repeated calls with the same arguments leave
    // the entry as configured.
    entry->SetIsDynamic(AIsDynamic);
    entry->SetIgnoreInArray(AIgnoreInArray);
    entry->SetShaderKind(AShaderKind);
    entry->SetPixelFormat(ATextureKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
    return entry;
}

// Deletes the entry's texture from the material's texture pool before deleting the entry, since
// that texture is the bitmap's. An unknown name does nothing.
void TKorvaneDefaultMaterialSource::RemoveBitmap(const std::string& AName)
{
    TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    if (!entry) return;
    if (TKorvaneTexturePool* textures = FDefaultMaterial ? FDefaultMaterial->Textures() : nullptr) {
        // The texture is found by the bitmap's texture reference; a missing texture, index -1, is
        // skipped.
        const int index = textures->IndexOfTexture(entry->Bitmap()->TextureReference());
        if (index >= 0) textures->Delete(index);
    }
    FBitmaps->Delete(entry->Index());
}

void TKorvaneDefaultMaterialSource::DoUpdateDefaultBitmaps()
{
    // Brings the pool in line with the material's current settings: default entries, shadow maps
    // and neutral placeholders. It does nothing before AfterConstruction or after
    // BeforeDestruction.
    if (!FDefaultMaterial) return;
    // Each bitmap added or removed changes the sources: they are generated
    // once, for the pool as it ends up.
    FDefaultMaterial->BeginUpdate();
    // EndUpdate runs at scope exit, so an exception from AddBitmap, such as a full pool, still
    // ends the update.
    TScopeGuard update([this] { FDefaultMaterial->EndUpdate(); });
    // Refreshes the Allowed predicates first, so the rows below read current settings.
    FDefaultMaterial->DoUpdateAllowedTextures();
    CreateDefaultBitmaps();
    // Comes last, because neutral entries depend on the defines the shaders have after the
    // defaults change.
    DoCreateNeutralBitmaps();
}

// Defers pool syncs while AWork runs, and nested calls share the counter. Only the outermost exit
// runs a sync, and only if one was requested meanwhile. Example: two nested holds with three
// requests give one sync.
template <typename Work>
void TKorvaneDefaultMaterialSource::WithPoolSyncHeld(Work&& AWork)
{
    ++FPoolSyncHeld;
    RunFinally(std::forward<Work>(AWork), [this] {
        // Inner exits and exits with no pending request return without syncing.
        if (--FPoolSyncHeld > 0 || !FPoolSyncPending) return;
        FPoolSyncPending = false;
        DoSyncTexturePool();
    });
}

// Runs DoCreateDefaultBitmaps with syncs held.
void TKorvaneDefaultMaterialSource::CreateDefaultBitmaps()
{
    WithPoolSyncHeld([this] { DoCreateDefaultBitmaps(); });
}

void TKorvaneDefaultMaterialSource::DoCreateDefaultBitmaps()
{
    // Each default row is added when its predicate allows it and removed otherwise, followed by
    // the shadow slots. The closing DoSyncTexturePool is deferred by the held sync, so the pool
    // syncs once for all the changes.
    if (!FDefaultMaterial) return;
    auto row = [&](const std::string& AName, bool AAllowed, const TDefaultBitmap& ARow) {
        if (AAllowed)
            AddBitmap(AName, F::RGBA8, ARow.Format, TKorvaneTextureDataType::dtUnsignedByte, ARow.IsDynamic,
                      ARow.IgnoreInArray, ARow.ProtectFormatSettings, ARow.ShaderKind, ARow.TextureKind);
        else RemoveBitmap(AName);
    };
    for (const TDefaultBitmap& r : DefaultBitmaps) row(r.Name, (FDefaultMaterial->*r.Allowed)(), r);
    // Settings shared by all shadow slots: dynamic, used in arrays, format protected and sampled
    // in the pixel stage. The name and predicate fields are not used for them.
    const TDefaultBitmap shadow{"", nullptr, F::RGBA, true, false, true, S::PixelShader, K::Texture2D};
    // All eight slots follow one predicate, AllowShadowMapTexture.
    for (int i = 0; i < ShadowMapCount; ++i)
        row(ShadowMapName(i), FDefaultMaterial->AllowShadowMapTexture(), shadow);
    DoSyncTexturePool();
}

// Keeps placeholder entries for maps the generated shaders sample but the pool lacks. Only names
// recorded in FNeutralBitmaps are ever removed here.
void TKorvaneDefaultMaterialSource::DoCreateNeutralBitmaps()
{
    // The flag blocks re-entry while this runs; TBusy clears it on exit, including by exception.
    if (!FDefaultMaterial || FCreatingNeutralBitmaps) return;
    // Adding an entry syncs the pool, which comes back here through the material.
    struct TBusy {
        bool& Flag;
        explicit TBusy(bool& AFlag) : Flag(AFlag) { Flag = true; }
        ~TBusy() { Flag = false; }
    } busy(FCreatingNeutralBitmaps);
    // Taken once, before any change; entries added below do not refresh this list.
    const std::vector<TKorvaneDefaultMaterial::TSampledTexture> needed = FDefaultMaterial->SampledTextures();
    const auto isNeeded = [&](const std::string& AName) {
        return std::find_if(needed.begin(), needed.end(), [&](const auto& ATexture) { return ATexture.Name == AName; }) !=
               needed.end();
    };

    WithPoolSyncHeld([&] {
        bool changed = false;
        // Entries added here and still without an image go when nothing samples them.
        for (auto it = FNeutralBitmaps.begin(); it != FNeutralBitmaps.end();) {
            const TKorvaneTextureBitmap* bitmap = FindBitmapByName(*it);
            // An entry removed by other code is no longer tracked.
            if (!bitmap) {
                it = FNeutralBitmaps.erase(it);
            } else if (!isNeeded(*it) && bitmap->IsEmpty()) {
                RemoveBitmap(*it);
                it = FNeutralBitmaps.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        for (const TKorvaneDefaultMaterial::TSampledTexture& texture : needed) {
            if (FindBitmapEntryByName(texture.Name)) continue;
            // Shadow maps get dynamic entries used in arrays; other maps get static entries
            // ignored in arrays. All are RGBA8, unsigned byte and format-protected.
            AddBitmap(texture.Name, F::RGBA8, F::RGBA, TKorvaneTextureDataType::dtUnsignedByte, texture.ShadowMap,
                      !texture.ShadowMap, true, texture.ShaderKind, texture.TextureKind);
            FNeutralBitmaps.push_back(texture.Name);
            changed = true;
        }
        // This sync is deferred by the held block, which runs it once on exit.
        if (changed) DoSyncTexturePool();
    });
}

// Rebuilds the material's textures from the pool and then its shader program. The call is deferred
// as pending while a hold is active or a form is loading, and Loaded or WithPoolSyncHeld flushes
// it.
void TKorvaneDefaultMaterialSource::DoSyncTexturePool()
{
    if (!FDefaultMaterial) return;
    // A form being read sets each entry's settings one by one: the pool is
    // synced once, when the source is loaded.
    if (FPoolSyncHeld > 0 || ComponentState().Contains(csLoading)) {
        FPoolSyncPending = true;
        return;
    }
    // Without a texture pool only the shader program is updated.
    if (FDefaultMaterial->Textures()) {
        DoCreateBitmapPool();
        // Every texture is made and uploaded anew from its bitmap.
        for (int i = 0; i < FBitmaps->Count(); ++i) FBitmaps->Items(i)->Bitmap()->UnsetTextureReference();
        // Called only after every bitmap's texture reference is unset, so each texture is made and
        // uploaded anew from its bitmap.
        FDefaultMaterial->DoCopyBitmapPool(FBitmaps.get());
    }
    FDefaultMaterial->UpdateShaderProgram();
}

// Returns the named bitmap. At design time a missing entry gives null instead of an exception with
// the AMissing message.
TKorvaneTextureBitmap* TKorvaneDefaultMaterialSource::NamedBitmap(const std::string& AName,
                                                                  const char* AMissing) const
{
    if (TKorvaneTextureBitmap* bitmap = FindBitmapByName(AName)) return bitmap;
    if (Designing()) return nullptr;
    throw Exception(AMissing);
}

TKorvaneTextureBitmap* TKorvaneDefaultMaterialSource::Texture() const
{
    return NamedBitmap("Texture0", "Texture0 not activated in material");
}

void TKorvaneDefaultMaterialSource::SetTexture(const TBitmap* AValue)
{
    // A present Texture0 is simply assigned; a null AValue is passed on to Assign.
    if (TKorvaneTextureBitmap* bitmap = Texture()) {
        bitmap->Assign(AValue);
        return;
    }
    // Designing without "Texture0": make the default bitmaps first.
    if (!AValue || !FDefaultMaterial) return;
    FDefaultMaterial->DoUpdateAllowedTextures();
    CreateDefaultBitmaps();
    // Texture0 may still be absent if the material does not allow it, and then the image is
    // dropped.
    if (TKorvaneTextureBitmap* bitmap = FindBitmapByName("Texture0")) bitmap->Assign(AValue);
}

TKorvaneTextureBitmap* TKorvaneDefaultMaterialSource::NormalMap() const
{
    return NamedBitmap("NormalMapTexture", "NormalMapTexture not activated in material");
}

void TKorvaneDefaultMaterialSource::SetNormalMap(const TBitmap* AValue)
{
    // At design time a missing entry makes this a no-op; otherwise NormalMap throws first.
    if (TKorvaneTextureBitmap* bitmap = NormalMap()) bitmap->Assign(AValue);
}

TKorvaneTextureBitmap* TKorvaneDefaultMaterialSource::DisplacementMap() const
{
    return NamedBitmap("DisplacementMapTexture", "DisplacementMapTexture not activated in material");
}

void TKorvaneDefaultMaterialSource::SetDisplacementMap(const TBitmap* AValue)
{
    // Same pattern as SetNormalMap, for the displacement entry.
    if (TKorvaneTextureBitmap* bitmap = DisplacementMap()) bitmap->Assign(AValue);
}

// AIndex is a position in the pool, not a name. Without a pool the tiling is (0, 0).
TPointF TKorvaneDefaultMaterialSource::GetTextureTiling(int AIndex) const
{
    if (!FBitmaps) return TPointF(0, 0);
    return static_cast<TKorvaneBitmapPoolEntry*>(FBitmaps->Items(AIndex))->Tiling();
}

// Writes the entry's tiling and re-syncs the material's textures.
void TKorvaneDefaultMaterialSource::SetTextureTiling(int AIndex, const TPointF& AValue)
{
    if (!FBitmaps) return;
    FBitmaps->Items(AIndex)->SetTiling(AValue);
    DoSyncTexturePool();
}

// ---------------------------------------------------------------------------
// Render-pass inputs

IRenderPassOutput* TKorvaneDefaultMaterialSource::Input(const std::string& AName) const
{
    // An absent name gives null, as does a cleared slot.
    const auto found = FInputs.find(AName);
    return found == FInputs.end() ? nullptr : found->second;
}

// Sets a named pass input and keeps free-notification links in step. A pass is watched while at
// least one input holds it, so one pass may feed several slots.
void TKorvaneDefaultMaterialSource::SetInput(const std::string& AName, IRenderPassOutput* AValue)
{
    // operator[] creates a null slot for a new name, so clearing an unknown name leaves an empty
    // entry.
    IRenderPassOutput*& slot = FInputs[AName];
    if (slot == AValue) return;
    IRenderPassOutput* previous = slot;
    slot = AValue;
    // The link goes only when no other input refers to the pass any more.
    if (previous && previous != AValue) {
        bool stillUsed = false;
        // Scans all slots after the assignment, so the slot just changed no longer counts for
        // previous.
        for (const auto& input : FInputs) stillUsed = stillUsed || input.second == previous;
        if (!stillUsed) previous->PassComponent()->RemoveFreeNotification(this);
    }
    // Registered again even if another slot already holds this pass.
    if (AValue) AValue->PassComponent()->FreeNotification(this);
}

void TKorvaneDefaultMaterialSource::SetDepthPass(IRenderPassOutput* AValue)
{
    SetInput("DepthTexture", AValue);
    // Depth mapping in the material follows whether a depth pass is set.
    Whole()->SetDepthMapping(AValue != nullptr);
    // The depth slot follows at once, as the shadow maps follow Shadows: a
    // form written now holds the slots it reads back with.
    if (!ComponentState().Contains(csLoading) && !ComponentState().Contains(csDestroying)) UpdateDefaultBitmaps();
}

IRenderPassOutput* TKorvaneDefaultMaterialSource::GetShadowMapPass(int AIndex) const
{
    // Shadow inputs are stored under the same names as the shadow-map entries, such as
    // "ShadowMapTexture0".
    return Input(ShadowMapName(AIndex));
}

void TKorvaneDefaultMaterialSource::SetShadowMapPass(int AIndex, IRenderPassOutput* AValue)
{
    SetInput(ShadowMapName(AIndex), AValue);
}

// ---------------------------------------------------------------------------
// User shader code

std::vector<std::string>* TKorvaneDefaultMaterialSource::VertexShader() const
{
    // Returns the editable source lines of the vertex stage's user function node, found in the
    // builder's globals. It is null when the material, builder, globals or node is missing.
    TKorvaneNodeBuilder* builder = FDefaultMaterial ? FDefaultMaterial->VertexShaderNode() : nullptr;
    if (!builder || !builder->Globals()) return nullptr;
    auto* node = builder->Globals()->FindNode<TKorvaneVertexShaderFuncNode>({}, true);
    return node ? &node->SourceCode() : nullptr;
}

void TKorvaneDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& AValue)
{
    // Assigns only when the node exists, then regenerates the program so the new lines take
    // effect.
    if (std::vector<std::string>* lines = VertexShader()) {
        *lines = AValue;
        FDefaultMaterial->UpdateShaderProgram();
    }
}

std::vector<std::string>* TKorvaneDefaultMaterialSource::SurfaceShader() const
{
    // Same lookup as VertexShader, on the fragment stage and the surface function node.
    TKorvaneNodeBuilder* builder = FDefaultMaterial ? FDefaultMaterial->FragmentShaderNode() : nullptr;
    if (!builder || !builder->Globals()) return nullptr;
    auto* node = builder->Globals()->FindNode<TKorvaneSurfaceShaderFuncNode>({}, true);
    return node ? &node->SourceCode() : nullptr;
}

void TKorvaneDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& AValue)
{
    // A missing node makes this a no-op.
    if (std::vector<std::string>* lines = SurfaceShader()) {
        *lines = AValue;
        FDefaultMaterial->UpdateShaderProgram();
    }
}

// ---------------------------------------------------------------------------
// Behaviours

TKorvaneMaterialBehaviourCollection* TKorvaneDefaultMaterialSource::Behaviours() const
{
    // Null during destruction and before AfterConstruction, which lets Notification and the
    // behaviour helpers skip work safely.
    if (ComponentState().Contains(csDestroying) || !FDefaultMaterial) return nullptr;
    return FDefaultMaterial->Behaviours();
}

void TKorvaneDefaultMaterialSource::SetBehaviours(const TKorvaneMaterialBehaviourCollection* AValue)
{
    // Ignored in the same states where Behaviours gives null.
    if (ComponentState().Contains(csDestroying) || !FDefaultMaterial) return;
    FDefaultMaterial->SetBehaviours(AValue);
}

// Linear search by the item's behaviour pointer. It gives -1 when there is no collection or no
// match.
int TKorvaneDefaultMaterialSource::IndexOfMaterialBehaviour(TKorvaneMaterialBehaviour* ABehaviour) const
{
    const TKorvaneMaterialBehaviourCollection* behaviours = Behaviours();
    if (!behaviours) return -1;
    for (int i = 0; i < behaviours->Count(); ++i)
        if (behaviours->Items(i)->Behaviour() == ABehaviour) return i;
    return -1;
}

bool TKorvaneDefaultMaterialSource::MaterialBehaviourAttached(TKorvaneMaterialBehaviour* ABehaviour) const
{
    return IndexOfMaterialBehaviour(ABehaviour) >= 0;
}

// Adds one item per behaviour; duplicates and a missing collection are ignored. Example: source
// "Mat1" and behaviour "Glow" give the item the display name "Mat1_Glow", and a null behaviour
// gives "Mat1_".
void TKorvaneDefaultMaterialSource::AttachMaterialBehaviour(TKorvaneMaterialBehaviour* ABehaviour)
{
    TKorvaneMaterialBehaviourCollection* behaviours = Behaviours();
    if (!behaviours || MaterialBehaviourAttached(ABehaviour)) return;
    TKorvaneMaterialBehaviourItem* item = behaviours->Add();
    item->SetDisplayName(Format("%s_%s", Name(), ABehaviour ? ABehaviour->Name() : std::string()));
    item->SetBehaviour(ABehaviour);
}

void TKorvaneDefaultMaterialSource::DetachMaterialBehaviour(TKorvaneMaterialBehaviour* ABehaviour)
{
    const int index = IndexOfMaterialBehaviour(ABehaviour);
    // Behaviours is not null here, because a non-negative index came from it.
    if (index >= 0) Behaviours()->Delete(index);
}

void TKorvaneDefaultMaterialSource::ClearMaterialsBehaviours()
{
    // Removes every item, and does nothing when Behaviours gives null.
    if (TKorvaneMaterialBehaviourCollection* behaviours = Behaviours()) behaviours->Clear();
}

TComponent* TKorvaneDefaultMaterialSource::FindModel()
{
    // Looks up from this component for one of the class named here, and returns its result
    // unchanged.
    return FindComponentUpwards(this, "Korvane.Model.TKorvaneModel");
}

} // namespace korvane

namespace korvane::units {

// Registers the class for streaming by name, then for duplication.
void MaterialDefaultInitialize()
{
    RegisterClass<TKorvaneDefaultMaterialSource>();
    // Its state is its properties.
    RegisterDuplication(TKorvaneDefaultMaterialSource::StaticClass());
}

void MaterialDefaultFinalize()
{
    // Undoes the registrations in reverse order. StaticClass still answers here, since its info is
    // never freed.
    UnregisterDuplication(TKorvaneDefaultMaterialSource::StaticClass());
    UnRegisterClass(TKorvaneDefaultMaterialSource::StaticClass());
}

} // namespace korvane::units
