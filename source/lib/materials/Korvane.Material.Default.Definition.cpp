// The default material source to and from material definitions.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "Korvane.DefTypes.Assets.h"
#include "Korvane.Material.Default.h"
#include "Platform.Log.h"
#include "Platform.Tree.h"
#include "Platform.SysUtils.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Extension values

TExtensionDef& TakeMaterialExtension(TMaterialDef& ADef, const char* AId)
{
    // Returns the existing extension with this Id or adds one, so repeated stores update a single
    // extension instead of adding duplicates.
    TExtensionDef* extension = ADef.GetExtension(AId);
    return extension ? *extension : *ADef.AddExtension(AId);
}

bool ReadMaterialExtension(const TMaterialDef& ADef, const char* AId, const char* AKey, TValue& AValue)
{
    const TExtensionDef* extension = ADef.GetExtension(AId);
    // False both when the extension is missing and when it lacks the key.
    return extension && extension->Properties().TryGetValue(AKey, AValue);
}

namespace {

using TChannel = TColorChannelDef;
using TSource = TKorvaneDefaultMaterialSource;

// The switches of extension "Maps", in the order they are written.
constexpr TMaterialSwitchDef MapSwitches[] = {
    {"UseNormalMapping", &TSource::UseNormalMapping, &TSource::SetUseNormalMapping},
    {"UseSpecularMapping", &TSource::UseSpecularMapping, &TSource::SetUseSpecularMapping},
    {"UseEmissiveTexture", &TSource::UseEmissiveTexture, &TSource::SetUseEmissiveTexture},
    {"UseDepthMap", &TSource::UseDepthMap, &TSource::SetUseDepthMap},
    {"UseDisplacementMapping", &TSource::UseDisplacementMapping, &TSource::SetUseDisplacementMapping},
    {"UsePBRAlbedoTexture", &TSource::UsePBRAlbedoTexture, &TSource::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &TSource::UsePBRMetallicTexture, &TSource::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &TSource::UsePBRRoughnessTexture, &TSource::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &TSource::UsePBRAOTexture, &TSource::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &TSource::UsePBREmissiveTexture, &TSource::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &TSource::UsePBRSpecularTexture, &TSource::SetUsePBRSpecularTexture},
};
// Where the PBR switches begin among them: they run to the end.
constexpr size_t FirstPBRSwitch = 5;
// Ties FirstPBRSwitch to the table: the build fails if entry 5 is not the albedo switch.
static_assert(std::string_view(MapSwitches[FirstPBRSwitch].Key) == "UsePBRAlbedoTexture");

// The switches a definition's textures turn on: all off before the textures are read.
constexpr void (TSource::*TextureSwitches[])(bool) = {
    &TSource::SetUseDisplacementMapping, &TSource::SetUseNormalMapping,      &TSource::SetUseSpecularMapping,
    &TSource::SetUseEmissiveTexture,     &TSource::SetUseDepthMap,           &TSource::SetUseParallaxOcclusion,
    &TSource::SetUsePBRAlbedoTexture,    &TSource::SetUsePBRMetallicTexture, &TSource::SetUsePBRRoughnessTexture,
    &TSource::SetUsePBRAOTexture,        &TSource::SetUsePBREmissiveTexture, &TSource::SetUsePBRSpecularTexture,
};

// A name the shaders can declare a sampler under ("_" and the name).
bool IsShaderIdentifier(const std::string& AName)
{
    // Rejects empty names, names over 64 characters and names starting with a digit; for example,
    // "2d" fails and "my_tex2" passes.
    if (AName.empty() || AName.size() > 64 || std::isdigit(static_cast<unsigned char>(AName[0]))) return false;
    return std::all_of(AName.begin(), AName.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool IsChannelName(const std::string& AName)
{
    // An exact, case-sensitive match against the channel name table.
    return std::find_if(KorvaneTextureChannelNames.begin(), KorvaneTextureChannelNames.end(),
                        [&](const char* n) { return AName == n; }) != KorvaneTextureChannelNames.end();
}

// The pool entry of a texture of no named channel. A stored source gave such
// an entry its own name as the texture's Id and the asset's name: it comes
// back under it. Other
// textures get "Texture<n>", n the number of textures and counting up past
// names taken.
std::string UserTextureName(const TTextureDef& ATexture, int ATextureCount, const std::set<std::string>& ATaken)
{
    const ITextureAsset* asset = ATexture.AssetRef();
    // Tries the asset's original filename first, then the texture Id. A name qualifies only if it
    // is an identifier, is not a channel's name and is not yet taken.
    for (const std::string& name : {asset ? asset->OriginalFilename() : std::string(), ATexture.Id()})
        if (IsShaderIdentifier(name) && !IsChannelName(name) && !ATaken.contains(name)) return name;
    // Counts up from the number of textures: with 3 textures and "Texture3" taken, it returns
    // "Texture4".
    for (int n = ATextureCount;; ++n)
        if (std::string name = Format("Texture%d", n); !ATaken.contains(name)) return name;
}

float ShininessFrom(float ASpecPow)
{
    // Values below 1 pass through unchanged; others are rounded up and clamped to 1..100, so 37.2
    // gives 38 and 250 gives 100.
    if (ASpecPow < 1.0f) return ASpecPow;
    return float(std::clamp(std::ceil(double(ASpecPow)), 1.0, 100.0));
}

std::string JoinLines(const std::vector<std::string>* ALines)
{
    std::string text;
    if (!ALines) return text;
    // Each line ends with CRLF, so n lines give n terminators.
    for (const std::string& line : *ALines) text += line + "\r\n";
    return text;
}

void StoreShader(TMaterialDef& ADef, const std::vector<std::string>* ALines, TContextShaderKindEx AKind,
                 const char* AName)
{
    const std::string text = JoinLines(ALines);
    // Nothing is stored when there are no lines or every line is empty; for example, {"", ""}
    // joins to "\r\n\r\n", which holds nothing else.
    if (text.find_first_not_of("\r\n") == std::string::npos) return;
    // An existing shader of this kind takes the lines as they are; otherwise a new GLSL shader is
    // added with the joined text.
    if (TShaderDef* shader = ADef.GetShader(AKind)) shader->SourceCode = *ALines;
    else ADef.AddShader(AName, AKind, text, TShaderLanguage::GLSL);
}

} // namespace

// The PBR switches are the last six entries of MapSwitches, from FirstPBRSwitch to the end.
std::span<const TMaterialSwitchDef> MaterialPBRSwitches() { return std::span(MapSwitches).subspan(FirstPBRSwitch); }

// ---------------------------------------------------------------------------
// Loading

TKorvaneDefaultMaterialSource* TKorvaneDefaultMaterialSource::CreateFromDefinition(TComponent* AOwner,
                                                                                     TCustomDef* ADef)
{
    // Anything but a material definition yields null before any source is created.
    if (!dynamic_cast<TMaterialDef*>(ADef)) return nullptr;
    // Created without an owner and held by TOwned, so an exception during loading frees it.
    TOwned<TKorvaneDefaultMaterialSource> source(Create(nullptr));
    source->LoadFromDefinition(ADef);
    // Owned by AOwner only once it is whole: a failing load leaves nothing behind.
    if (AOwner) AOwner->InsertComponent(source.get());
    return source.release();
}

void TKorvaneDefaultMaterialSource::LoadFromDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    SetTagObject(def);
    // The sources change once, for the whole definition, not once per switch.
    Whole()->BeginUpdate();
    TScopeGuard update([this] { FDefaultMaterial->EndUpdate(); });

    SetShadingModel(def->ShadingModel);
    SetUseTexturing(def->UseTexturing);
    SetUseTexture0(def->UseTexture0);
    SetUseLighting(def->UseLighting);
    SetUseVertexColor(def->UseVertexColor);
    SetUseSpecular(def->UseSpecular);
    SetUseColorClipping(def->UseClipping);
    SetClippingColorF(def->Clipping);
    SetUseAlphaCutoff(def->UseAlphaCutoff);
    SetAlphaCutoff(def->AlphaCutoff);
    SetParallaxLevels(def->ParallaxLevels);
    SetNormalIntensity(def->NormalIntensity);
    SetTonemapping(def->Tonemapping);
    SetTonemappingExposure(def->TonemappingExposure);
    SetDiffuseF(def->Diffuse);
    SetAmbientF(def->Ambient);
    SetEmissiveF(def->Emissive);
    SetSpecularF(def->Specular);
    // SpecPow goes through ShininessFrom, and storing writes Shininess back unchanged, so a whole
    // number from 1 to 100 reloads as itself.
    SetShininess(ShininessFrom(def->SpecPow));
    SetBrightness(def->Brightness);
    SetReflectionPower(def->ReflectionPower);
    SetReflections(def->UseReflection);
    SetRefractionPower(def->RefractionPower);
    SetRefractions(def->UseRefraction);
    SetMetallicBias(def->Metallic);
    SetRoughnessBias(def->Roughness);
    SetAOBias(def->AO);

    // Only vertex and pixel shaders are taken and other kinds are ignored; when one kind appears
    // twice, the later one is set last.
    if (const auto* shaders = def->Shaders())
        for (const auto& shader : *shaders) {
            if (shader->Kind == TContextShaderKindEx::VertexShader) SetVertexShader(shader->SourceCode);
            else if (shader->Kind == TContextShaderKindEx::PixelShader) SetSurfaceShader(shader->SourceCode);
        }

    // Texture switches change only when the definition has textures; an empty list leaves the
    // switches as the fields above set them.
    if (const auto* textures = def->Textures(); textures && !textures->empty()) {
        SetUseTexturing(true);
        // Every texture-driven switch is turned off first, so only the channels present below turn
        // theirs back on.
        for (auto setter : TextureSwitches) (this->*setter)(false);
        const bool pbr = def->ShadingModel == TKorvaneShadingModel::smPBR;
        const int count = static_cast<int>(textures->size());
        std::set<std::string> taken;
        for (const auto& texture : *textures) {
            const auto channel = texture->Channel();
            const size_t index = static_cast<size_t>(channel);
            // Channels below UserSpecific use their table name; any other channel gets a pool name
            // from UserTextureName.
            const std::string name = index < size_t(TChannel::UserSpecific) ? KorvaneTextureChannelNames[index]
                                                                              : UserTextureName(*texture, count, taken);
            // Recorded so that later user textures cannot reuse this name.
            taken.insert(name);
            const TSamplerDef& sampler = texture->Sampler();
            const auto addEntry = [&] {
                return AddBitmap(name, sampler.InternalFormat, sampler.Format, sampler.DataType, texture->IsDynamic,
                                 texture->IgnoreInArray, true, texture->Destination, sampler.TextureKind);
            };
            addEntry();
            switch (channel) {
            // Outside PBR, a diffuse texture adds its entry but changes no switch.
            case TChannel::Diffuse:
                if (pbr) SetUsePBRAlbedoTexture(true);
                break;
            case TChannel::Emissive:
                if (pbr) SetUsePBREmissiveTexture(true);
                else SetUseEmissiveTexture(true);
                break;
            // Outside PBR, a specular map also turns on specular lighting itself.
            case TChannel::Specular:
                if (pbr) {
                    SetUsePBRSpecularTexture(true);
                } else {
                    SetUseSpecular(true);
                    SetUseSpecularMapping(true);
                }
                break;
            case TChannel::Normal: SetUseNormalMapping(true); break;
            case TChannel::Environment: SetEnvironment(true); break;
            case TChannel::Displacement: SetUseDisplacementMapping(true); break;
            case TChannel::Metalness: SetUsePBRMetallicTexture(true); break;
            case TChannel::Roughness: SetUsePBRRoughnessTexture(true); break;
            case TChannel::AO: SetUsePBRAOTexture(true); break;
            case TChannel::POM: SetUseParallaxOcclusion(true); break;
            case TChannel::Depth: SetUseDepthMap(true); break;
            default: break;
            }
            // A switch that updates the default bitmaps may have replaced the
            // entry (a default of another texture kind) or removed it: the
            // texture loads into the entry of its name as it is now.
            TKorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(name);
            if (!entry) entry = addEntry();
            entry->LoadFromDefinition(texture.get());
        }
        // Runs once, after all textures, so the default bitmaps match the final state of the
        // switches.
        UpdateDefaultBitmaps();
    }

    if (const auto* refs = def->BehaviourRefs())
        if (TComponent* model = FindModel())
            for (const auto& ref : *refs) {
                // A reference with no target is only logged; the search below still runs by Id.
                if (!ref->Reference())
                    Log::d("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from "
                           "definition",
                           ref->Id(), ref->DisplayName);
                // Searches the whole model tree for a behaviour whose definition has the
                // reference's Id, and the match found is attached.
                TComponent* found = FindComponentDeepSearchByFilter(model, [&](TComponent* AComponent) {
                    auto* behaviour = dynamic_cast<TKorvaneMaterialBehaviour*>(AComponent);
                    return behaviour && behaviour->Def() && behaviour->Def()->Id() == ref->Id();
                });
                if (found) AttachMaterialBehaviour(static_cast<TKorvaneMaterialBehaviour*>(found));
            }

    TValue value;
    if (ReadMaterialExtension(*def, "Shading", "ShadingIntensity", value)) SetShadingIntensity(float(value.AsExtended()));
    if (ReadMaterialExtension(*def, "Shading", "Shadows", value)) SetShadows(value.AsBoolean());
    if (ReadMaterialExtension(*def, "Shading", "ShadowMethod", value)) {
        const int64_t method = value.AsOrdinal();
        // Ordinals outside 0..VarianceShadowMapping raise instead of being cast to an enumerator
        // that does not exist.
        if (method < 0 || method > int64_t(TKorvaneShadowMethod::VarianceShadowMapping))
            throw EArgumentException(Format("invalid shadow method %d in material definition", method));
        SetShadowMethod(static_cast<TKorvaneShadowMethod>(method));
    }
    // Maps values override what the texture channels switched on above; a missing key leaves that
    // switch as the textures set it.
    for (const TMaterialSwitchDef& s : MapSwitches)
        if (ReadMaterialExtension(*def, "Maps", s.Key, value)) (this->*s.Set)(value.AsBoolean());
    // This switch is read after the Maps one, so its value wins when both are present.
    if (ReadMaterialExtension(*def, "Displacement", "UseDisplacementMapping", value))
        SetUseDisplacementMapping(value.AsBoolean());
    if (ReadMaterialExtension(*def, "Displacement", "Displacement", value)) {
        TVector3D displacement;
        if (!value.TryAsType(displacement))
            throw EArgumentException("material definition: \"Displacement\" is not a vector");
        SetDisplacement(displacement);
    }
}

// ---------------------------------------------------------------------------
// Storing

void TKorvaneDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (!def) return;
    // Records the concrete class, so a subclass source stores its own class name.
    def->TypeName = ClassType()->QualifiedClassName();

    def->ShadingModel = ShadingModel();
    def->UseTexturing = UseTexturing();
    def->UseTexture0 = UseTexture0();
    def->UseLighting = UseLighting();
    def->UseVertexColor = UseVertexColor();
    def->UseSpecular = UseSpecular();
    def->UseClipping = UseColorClipping();
    def->Clipping = ClippingColorF();
    def->UseAlphaCutoff = UseAlphaCutoff();
    def->AlphaCutoff = AlphaCutoff();
    def->ParallaxLevels = ParallaxLevels();
    def->NormalIntensity = NormalIntensity();
    def->Tonemapping = Tonemapping();
    def->TonemappingExposure = TonemappingExposure();
    def->Diffuse = DiffuseF();
    def->Ambient = AmbientF();
    def->Emissive = EmissiveF();
    def->Specular = SpecularF();
    // Stored as it is; loading passes it back through ShininessFrom.
    def->SpecPow = Shininess();
    def->Brightness = Brightness();
    def->ReflectionPower = ReflectionPower();
    def->UseReflection = Reflections();
    def->RefractionPower = RefractionPower();
    def->UseRefraction = Refractions();
    def->Metallic = MetallicBias();
    def->Roughness = RoughnessBias();
    def->AO = AOBias();

    StoreShader(*def, VertexShader(), TContextShaderKindEx::VertexShader, "VertexShader");
    StoreShader(*def, SurfaceShader(), TContextShaderKindEx::PixelShader, "PixelShader");

    // Textures are rebuilt from the pool on every store.
    def->ClearTextures();
    // With no pool, the definition ends up with no textures.
    for (int i = 0; FBitmaps && i < FBitmaps->Count(); ++i) {
        const TKorvaneBitmapPoolEntry* entry = FBitmaps->Items(i);
        const std::string name = entry->DisplayName();
        const auto found = std::find_if(KorvaneTextureChannelNames.begin(), KorvaneTextureChannelNames.end(),
                                        [&](const char* n) { return name == n; });
        // A name of no channel (the table's last name is UserSpecific's own) stores as UserSpecific.
        const auto channel = found == KorvaneTextureChannelNames.end()
                                 ? TChannel::UserSpecific
                                 : static_cast<TChannel>(found - KorvaneTextureChannelNames.begin());
        TTextureDef* texture;
        if (entry->Bitmap()->IsEmpty()) {
            // No picture to keep: an asset holding an empty one could not be read back.
            texture = def->AddTexture(channel, nullptr, false);
        } else {
            // The asset keeps and later frees its picture: it gets a copy, never the
            // pool's own bitmap, which the source goes on using.
            TOwned<TBitmap> picture(TKorvaneTextureBitmap::Create());
            picture->Assign(entry->Bitmap());
            TOwned<ITextureAsset> asset = TextureAssetService().CreateStandalone();
            asset->ImportFromCachedBitmap(name, std::move(picture));
            asset->SetIsStandalone(true);
            texture = def->AddTexture(channel, std::move(asset));
        }
        // The name also without a picture (a render pass's entry has none).
        texture->SetId(name);
        // The pool entry then writes its own state into the texture definition.
        entry->StoreToDefinition(texture);
    }

    // Only items holding a behaviour are written; each reference points at the behaviour's
    // definition, which loading matches by Id.
    if (const TKorvaneMaterialBehaviourCollection* behaviours = Behaviours())
        for (int i = 0; i < behaviours->Count(); ++i)
            if (const TKorvaneMaterialBehaviourItem* item = behaviours->Items(i); item->Behaviour())
                def->AddMaterialBehaviourRef(item->DisplayName(), item->Behaviour()->Def());

    // Extensions are reused and each key is overwritten, so storing twice into one definition
    // leaves a single set of values.
    TProperties& shading = TakeMaterialExtension(*def, "Shading").Properties();
    shading.AddOrSetValue("ShadingIntensity", TValue::From(ShadingIntensity()));
    shading.AddOrSetValue("Shadows", TValue::From(Shadows()));
    shading.AddOrSetValue("ShadowMethod", TValue::From(ShadowMethod()));
    TProperties& maps = TakeMaterialExtension(*def, "Maps").Properties();
    // Every MapSwitches entry is written, and loading reads them back after the texture channels.
    for (const TMaterialSwitchDef& s : MapSwitches) maps.AddOrSetValue(s.Key, TValue::From((this->*s.Get)()));
    TProperties& displacement = TakeMaterialExtension(*def, "Displacement").Properties();
    displacement.AddOrSetValue("UseDisplacementMapping", TValue::From(UseDisplacementMapping()));
    displacement.AddOrSetValue("Displacement", TValue::From(Displacement()));
    const TKorvaneTextureBitmap* map = FindBitmapByName("DisplacementMapTexture");
    // True only when a displacement map entry exists and holds a picture.
    displacement.AddOrSetValue("DisplacementMap", TValue::From(map && !map->IsEmpty()));
}

} // namespace korvane
