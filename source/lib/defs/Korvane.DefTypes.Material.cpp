/*
 * Implements the material definitions: shader sources, behaviour and material references, and
 * TMaterialDef with its owned lists and sub-materials, each writing itself to a JSON object and
 * reading itself back. Reading goes top-down: TMaterialDef::FromJSON reads its own fields, then
 * builds each list's items through ReadList, which calls each item's FromJSON, and reads
 * sub-materials recursively through ReadLayeredMaterials. References that find no target at read
 * time are handed to the model's late resolution, which later calls LateResolveFromJSON. The model
 * is reached only through ModelDefServices, whose entries are each checked before use.
 */
#include "Korvane.DefTypes.Material.h"

#include <algorithm>

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TShaderDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TBehaviourRefDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TMaterialDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TMaterialRefDef, DefTypesUnitName)

namespace {

// Indexed by the enum's underlying value: position i stands for TContextShaderKindEx value i in
// both ToJSON and FromJSON, so the order must follow the enum's.
const char* const ShaderKindNames[] = {"VertexShader", "PixelShader", "GeometryShader"};
// Follows TShaderLanguage's order (GLSL, HLSL, MSL); FromJSON turns a matched index back into the
// enum.
const char* const LanguageNames[] = {"GLSL", "HLSL", "MSL"};
// Thrown by AddLayeredMaterial, and NotLayeredGet by both sub-material getters, whenever Kind is
// not mkLayered.
const char* const NotLayeredAdd = "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at "
                                  "first to \"TMaterialDefKind.Layered\"";
const char* const NotLayeredGet = "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at "
                                  "first to \"TMaterialDefKind.Layered\"";

// Two overloads, so float fields and enum or integer fields each build a TJSONNumber from their
// own type.
std::unique_ptr<TJSONNumber> MaterialNumber(float AValue) { return std::make_unique<TJSONNumber>(AValue); }
std::unique_ptr<TJSONNumber> MaterialNumber(int AValue) { return std::make_unique<TJSONNumber>(AValue); }

float ReadMaterialSingle(const TJSONObject& AValue, std::string_view AName, float ADefault)
{
    return TCustomDef::JSONGetSingle(AValue, AName, ADefault);
}

// Reads every element of AArray (objects only, else EInvalidCast) into a new
// item made by AMake, appending it to AList once it is read.
template <typename T, typename Make>
void ReadList(TModelDef* AModel, const TJSONArray& AArray, std::vector<TOwned<T>>& AList, Make&& AMake)
{
    for (const auto& element : AArray) {
        const auto* object = element->TryAs<TJSONObject>();
        if (!object) throw EInvalidCast();
        TOwned<T> item = AMake();
        item->FromJSON(AModel, *object);
        // The item is pushed only after its FromJSON returns, so an element that throws is not
        // added and the items read before it stay in AList.
        AList.push_back(std::move(item));
    }
}

template <typename T>
std::unique_ptr<TJSONArray> ListToJSON(const std::vector<TOwned<T>>& AList)
{
    auto array = std::make_unique<TJSONArray>();
    // Sized once up front; items come out in list order, each through its own ToJSON.
    array->Reserve(static_cast<int>(AList.size()));
    for (const auto& item : AList) array->Add(item->ToJSON());
    return array;
}

template <typename T>
int64_t ListSize(const std::optional<std::vector<T>>& AList)
{
    if (!AList) return 0;
    // An absent list adds nothing; a present one, even empty, adds the vector's own size plus each
    // item's GetSize. For FMaterials the items are pointers, so item->GetSize reaches each
    // sub-material.
    int64_t size = sizeof(std::vector<T>);
    for (const auto& item : *AList) size += item->GetSize();
    return size;
}

// The last item of AList that APredicate accepts, or nullptr.
template <typename T, typename Predicate>
T* FindLast(const std::optional<std::vector<TOwned<T>>>& AList, Predicate&& APredicate)
{
    if (!AList) return nullptr;
    // Walks from the back so that, among duplicates, the one added last wins.
    for (auto it = AList->rbegin(); it != AList->rend(); ++it)
        if (APredicate(**it)) return it->get();
    return nullptr;
}

template <typename T, typename Predicate>
void RemoveIf(std::optional<std::vector<TOwned<T>>>& AList, Predicate&& APredicate)
{
    // erase_if destroys the removed owned items; a list that was never created stays absent.
    if (AList) std::erase_if(*AList, [&](const TOwned<T>& item) { return APredicate(*item); });
}

} // namespace

// ---- TShaderDef ----

void TShaderDef::SetSourceText(std::string_view AText)
{
    // Replaces the previous lines. Example: "a\r\nb\nc" gives "a", "b", "c"; "a\n\nb" gives "a",
    // "", "b"; a trailing break adds no empty line because the loop stops once start reaches the
    // end, and empty text leaves no lines.
    SourceCode.clear();
    size_t start = 0;
    while (start < AText.size()) {
        const size_t end = AText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            SourceCode.emplace_back(AText.substr(start));
            break;
        }
        SourceCode.emplace_back(AText.substr(start, end - start));
        // A CR directly followed by LF is one break and skips both characters; a lone CR or LF
        // skips one. The end + 1 check keeps a CR at the very end from reading past the text.
        start = end + (AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n' ? 2 : 1);
    }
}

std::string TShaderDef::SourceText() const
{
    std::string text;
    // Each line gets CR LF, the last one too, so lines "a" and "b" give "a\r\nb\r\n", which
    // SetSourceText splits back into the same two lines.
    for (const auto& line : SourceCode) text += line + "\r\n";
    return text;
}

std::unique_ptr<TJSONObject> TShaderDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    // Only kinds inside the name table are written; a higher kind gets no "Kind" pair, so a fresh
    // TShaderDef reading it back keeps its default VertexShader.
    if (static_cast<size_t>(Kind) < std::size(ShaderKindNames))
        obj->AddPair("Kind", ShaderKindNames[static_cast<size_t>(Kind)]);
    obj->AddPair("Language", LanguageNames[static_cast<size_t>(Language)]);
    obj->AddPair("SourceCode", SourceText());
    return obj;
}

void TShaderDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // A missing "Kind" reads as "", which matches no name and leaves Kind as it was; a missing
    // "Language" falls back to "GLSL".
    const std::string kind = JSONGetString(AValue, "Kind", "");
    for (size_t i = 0; i < std::size(ShaderKindNames); ++i)
        if (SameText(kind, ShaderKindNames[i])) Kind = static_cast<TContextShaderKindEx>(i);
    const std::string language = JSONGetString(AValue, "Language", "GLSL");
    for (size_t i = 0; i < std::size(LanguageNames); ++i)
        if (SameText(language, LanguageNames[i])) Language = static_cast<TShaderLanguage>(i);
    SetSourceText(JSONGetString(AValue, "SourceCode", ""));
}

// ---- references ----

std::unique_ptr<TJSONObject> TBehaviourRefDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    // The reference is written as the target's Id, which equals this ref's own Id when
    // AddMaterialBehaviourRef made it.
    obj->AddPair("Name", DisplayName);
    if (Reference()) obj->AddPair("Reference", Reference()->Id());
    return obj;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    DisplayName = JSONGetString(AValue, "Name", "");
    const auto& services = ModelDefServices();
    // Without a model there is nothing to look in: the name is kept and the reference stays as it
    // was.
    if (!AModel) return;
    // The lookup uses this ref's own Id, which is the behaviour's Id.
    if (services.FindBehaviourById) SetReference(services.FindBehaviourById(AModel, Id()));
    // A behaviour further on in the model resolves once everything is read.
    if (!Reference() && services.AddLateResolve) services.AddLateResolve(AModel, this, AValue);
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&)
{
    const auto& services = ModelDefServices();
    // An already set reference is kept; the answer is true whether or not the lookup found
    // anything.
    if (!Reference() && AModel && services.FindBehaviourById) SetReference(services.FindBehaviourById(AModel, Id()));
    return true;
}

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    if (Reference()) obj->AddPair("Reference", Reference()->Id());
    return obj;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&)
{
    const auto& services = ModelDefServices();
    // Looks the material up by this ref's own Id; the answer is true whether or not one is found.
    if (!Reference() && AModel && services.FindMaterialById)
        SetReference(services.FindMaterialById(AModel, Id()));
    return true;
}

// ---- TMaterialDef ----

TMaterialDef::TMaterialDef(TModelDef* AModel, const std::string& AId) : FModel(AModel)
{
    // The Id is set first because RegisterWithModel registers under it and skips an empty Id; a
    // material made without a model or an Id stays unregistered until FromJSON tries again.
    SetId(AId);
    RegisterWithModel();
}

TMaterialDef::~TMaterialDef()
{
    // The owned lists free their items before the sub-materials are cleared.
    FTextures.reset();
    FShaders.reset();
    FBehaviourRefs.reset();
    FExtensions.reset();
    ClearLayeredMaterials();
    // A sub-material the model frees leaves its parent's list, which would
    // otherwise free it a second time.
    if (FParentMaterial && FParentMaterial->FMaterials)
        std::erase(*FParentMaterial->FMaterials, this);
}

void TMaterialDef::RegisterWithModel()
{
    const auto& services = ModelDefServices();
    // Any missing piece (model, Id or service) leaves the material unregistered; FRegistered is
    // set only after AddMaterial returns, so it marks the table as owner.
    if (!FModel || Id().empty() || !services.AddMaterial) return;
    services.AddMaterial(FModel, Id(), this);
    FRegistered = true;
}

TTextureDef* TMaterialDef::AddTexture(TOwned<TTextureDef> ATexDef)
{
    // Created on the first add, so Textures() answers nullptr until then.
    if (!FTextures) FTextures.emplace();
    FTextures->push_back(std::move(ATexDef));
    return FTextures->back().get();
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, ITextureAsset* AAsset, bool AIsAssetOwner)
{
    return AddTexture(MakeOwned<TTextureDef>(this, AChannel, AAsset, AIsAssetOwner));
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TOwned<ITextureAsset> AAsset)
{
    // Made with no asset and marked as asset owner, then given AAsset through AdoptAsset.
    TTextureDef* texture = AddTexture(MakeOwned<TTextureDef>(this, AChannel, nullptr, true));
    texture->AdoptAsset(std::move(AAsset));
    return texture;
}

TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const
{
    if (!FTextures) return nullptr;
    // The first match wins; later textures of the same channel are reachable only through
    // Textures().
    for (const auto& texture : *FTextures)
        if (texture->Channel() == AChannel) return texture.get();
    return nullptr;
}

void TMaterialDef::ClearTextures()
{
    // Empties the list but keeps it, so Textures() then answers an empty vector and ToJSON writes
    // an empty "Textures" array.
    if (FTextures) FTextures->clear();
}

TShaderDef* TMaterialDef::AddShader(const std::string& AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                                    TShaderLanguage ALanguage)
{
    auto shader = MakeOwned<TShaderDef>();
    shader->SetId(AId);
    shader->Kind = AKind;
    shader->Language = ALanguage;
    shader->SetSourceText(ASourceCode);
    if (!FShaders) FShaders.emplace();
    FShaders->push_back(std::move(shader));
    return FShaders->back().get();
}

TShaderDef* TMaterialDef::GetShader(std::string_view AId) const
{
    if (FShaders)
        for (const auto& shader : *FShaders)
            if (shader->Id() == AId) return shader.get();
    return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const
{
    if (FShaders)
        for (const auto& shader : *FShaders)
            if (shader->Kind == AKind) return shader.get();
    return nullptr;
}

void TMaterialDef::RemoveShader(std::string_view AId)
{
    RemoveIf(FShaders, [&](const TShaderDef& shader) { return shader.Id() == AId; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind)
{
    RemoveIf(FShaders, [&](const TShaderDef& shader) { return shader.Kind == AKind; });
}

void TMaterialDef::ClearShaders()
{
    if (FShaders) FShaders->clear();
}

TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour)
{
    // Both checks come before anything is made, so a rejected call leaves FBehaviourRefs absent or
    // unchanged.
    if (ADisplayName.empty() || !ABehaviour) return nullptr;
    auto ref = MakeOwned<TBehaviourRefDef>();
    // The ref takes the behaviour's Id, which FromJSON and LateResolveFromJSON later use to look
    // the behaviour up.
    ref->SetId(ABehaviour->Id());
    ref->DisplayName = ADisplayName;
    ref->SetReference(ABehaviour);
    if (!FBehaviourRefs) FBehaviourRefs.emplace();
    FBehaviourRefs->push_back(std::move(ref));
    return FBehaviourRefs->back().get();
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(std::string_view AUniqueID) const
{
    // Several refs can share an Id; FindLast answers the most recently added one.
    return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef& ref) { return ref.Id() == AUniqueID; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const
{
    return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef& ref) { return ref.Reference() == ABehaviour; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const
{
    return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef& ref) { return ref.DisplayName == ADisplayName; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(std::string_view AId)
{
    // Removes every match, not only the one the getters would answer.
    RemoveIf(FBehaviourRefs, [&](const TBehaviourRefDef& ref) { return ref.Id() == AId; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour)
{
    RemoveIf(FBehaviourRefs, [&](const TBehaviourRefDef& ref) { return ref.Reference() == ABehaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs()
{
    if (FBehaviourRefs) FBehaviourRefs->clear();
}

TExtensionDef* TMaterialDef::AddExtension(const std::string& AId)
{
    // Unlike the other lists, extensions live in a TExtensionDefList that is created on the first
    // add.
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    auto extension = MakeOwned<TExtensionDef>();
    extension->SetId(AId);
    // Adds without checking the Id, so two extensions may share one; GetExtension then answers the
    // later.
    return FExtensions->Add(std::move(extension));
}

TExtensionDef* TMaterialDef::GetExtension(std::string_view AId) const
{
    return FExtensions ? FExtensions->FindLastExtensionById(AId) : nullptr;
}

void TMaterialDef::RemoveExtension(std::string_view AId)
{
    if (FExtensions) FExtensions->RemoveAll(AId);
}

void TMaterialDef::ClearExtensions()
{
    if (FExtensions) FExtensions->Clear();
}

void TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial)
{
    // Checked before anything changes, so a non-layered material keeps FMaterials absent.
    if (Kind != TMaterialDefKind::mkLayered) throw Exception(NotLayeredAdd);
    if (!FMaterials) FMaterials.emplace();
    FMaterials->push_back(AMaterial);
    // The back link lets the sub-material's destructor remove it from this list.
    AMaterial->FParentMaterial = this;
}

TMaterialDef* TMaterialDef::GetLayeredMaterial(std::string_view AId) const
{
    if (Kind != TMaterialDefKind::mkLayered) throw Exception(NotLayeredGet);
    if (FMaterials)
        for (TMaterialDef* material : *FMaterials)
            if (material->Id() == AId) return material;
    return nullptr;
}

TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(int AIdx) const
{
    if (Kind != TMaterialDefKind::mkLayered) throw Exception(NotLayeredGet);
    // Example: with two sub-materials, indices 0 and 1 answer them, while -1 and 2 answer nullptr.
    if (!FMaterials || AIdx < 0 || AIdx >= static_cast<int>(FMaterials->size())) return nullptr;
    return (*FMaterials)[static_cast<size_t>(AIdx)];
}

void TMaterialDef::ClearLayeredMaterials()
{
    if (!FMaterials) return;
    // The list is moved out and reset before any Free, so a freed sub-material's destructor, which
    // erases itself from its parent's FMaterials, never touches the vector being walked.
    std::vector<TMaterialDef*> materials = std::move(*FMaterials);
    FMaterials.reset();
    for (TMaterialDef* material : materials) {
        // Cleared first as well, so that destructor's parent check fails and it leaves this
        // material alone.
        material->FParentMaterial = nullptr;
        // The model's table frees what it holds.
        if (!material->FRegistered) material->Free();
    }
}

int64_t TMaterialDef::GetSize() const
{
    int64_t size = TCustomDef::GetSize() + ListSize(FTextures) + ListSize(FShaders) + ListSize(FBehaviourRefs) +
                   ListSize(FMaterials);
    if (FExtensions) size += FExtensions->GetSize();
    return size;
}

std::unique_ptr<TJSONObject> TMaterialDef::ToJSON() const
{
    // The material's own "Type" is the only one: the material source's class name.
    auto obj = std::make_unique<TJSONObject>();
    obj->AddPair("Type", TypeName);
    obj->AddPair("Id", Id());
    const auto& services = ModelDefServices();
    // "Model" holds the Id of the transform Root answers for the model, or an empty string when
    // there is no model, service or root.
    TTransformDef* model = FModel && services.Root ? services.Root(FModel) : nullptr;
    obj->AddPair("Model", model ? model->Id() : std::string());
    // Enums are written as their numbers, not as names.
    obj->AddPair("Kind", MaterialNumber(static_cast<int>(Kind)));
    // ShadingModel and the five switches are written, and read, only for mkCustom.
    if (Kind == TMaterialDefKind::mkCustom) {
        obj->AddPair("ShadingModel", MaterialNumber(static_cast<int>(ShadingModel)));
        obj->AddPair("UseTexturing", TJSONBool::Create(UseTexturing));
        obj->AddPair("UseTexture0", TJSONBool::Create(UseTexture0));
        obj->AddPair("UseLighting", TJSONBool::Create(UseLighting));
        obj->AddPair("UseVertexColor", TJSONBool::Create(UseVertexColor));
        obj->AddPair("UseSpecular", TJSONBool::Create(UseSpecular));
    }
    obj->AddPair("UseOpacity", TJSONBool::Create(UseOpacity));
    obj->AddPair("Opacity", MaterialNumber(Opacity));
    obj->AddPair("DoubleSided", TJSONBool::Create(DoubleSided));
    obj->AddPair("Diffuse", AlphaColorFToString(Diffuse));
    obj->AddPair("Ambient", AlphaColorFToString(Ambient));
    obj->AddPair("Emissive", AlphaColorFToString(Emissive));
    obj->AddPair("Specular", AlphaColorFToString(Specular));
    obj->AddPair("SpecPow", MaterialNumber(SpecPow));
    obj->AddPair("Brightness", MaterialNumber(Brightness));
    obj->AddPair("ReflectionColor", AlphaColorFToString(ReflectionColor));
    obj->AddPair("ReflectionPower", MaterialNumber(ReflectionPower));
    obj->AddPair("UseReflection", TJSONBool::Create(UseReflection));
    obj->AddPair("RefractionColor", AlphaColorFToString(RefractionColor));
    obj->AddPair("RefractionPower", MaterialNumber(RefractionPower));
    obj->AddPair("UseRefraction", TJSONBool::Create(UseRefraction));
    obj->AddPair("Metallic", MaterialNumber(Metallic));
    obj->AddPair("Roughness", MaterialNumber(Roughness));
    obj->AddPair("AO", MaterialNumber(AO));
    obj->AddPair("UseClipping", TJSONBool::Create(UseClipping));
    obj->AddPair("Clipping", AlphaColorFToString(Clipping));
    obj->AddPair("UseAlphaCutoff", TJSONBool::Create(UseAlphaCutoff));
    obj->AddPair("AlphaCutoff", MaterialNumber(AlphaCutoff));
    obj->AddPair("ParallaxOcclusionMapping", TJSONBool::Create(ParallaxOcclusionMapping));
    obj->AddPair("ParallaxLevels", MaterialNumber(ParallaxLevels));
    obj->AddPair("NormalIntensity", MaterialNumber(NormalIntensity));
    obj->AddPair("Tonemapping", MaterialNumber(static_cast<int>(Tonemapping)));
    obj->AddPair("TonemappingExposure", MaterialNumber(TonemappingExposure));
    // Each list is written when it exists, even when empty; an absent list writes no key.
    if (FTextures) obj->AddPair("Textures", ListToJSON(*FTextures));
    if (FShaders) obj->AddPair("Shaders", ListToJSON(*FShaders));
    if (FBehaviourRefs) obj->AddPair("BehaviourRefs", ListToJSON(*FBehaviourRefs));
    // The extension list writes its own pairs into obj.
    if (FExtensions) FExtensions->ToJSON(*obj);
    if (FMaterials) {
        auto array = std::make_unique<TJSONArray>();
        array->Reserve(static_cast<int>(FMaterials->size()));
        // Sub-materials are written in full and recursively, including those the model's table
        // owns.
        for (const TMaterialDef* material : *FMaterials) array->Add(material->ToJSON());
        obj->AddPair("Materials", std::move(array));
    }
    return obj;
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    TypeName = JSONGetString(AValue, "Type", "");
    // Registers with the model given at construction, not AModel, and only when not registered
    // yet, so reading twice does not register twice.
    if (!FRegistered) RegisterWithModel();

    Kind = JSONGetOrdinal(AValue, "Kind", TMaterialDefKind::mkDefault, TMaterialDefKind::mkPBR);
    // For other kinds the switches keep their current values, which for a new material are the
    // field defaults.
    if (Kind == TMaterialDefKind::mkCustom) {
        ShadingModel = JSONGetOrdinal(AValue, "ShadingModel", TKorvaneShadingModel::smLambert,
                                      TKorvaneShadingModel::smPBR);
        UseTexturing = JSONGetBoolean(AValue, "UseTexturing", false);
        UseTexture0 = JSONGetBoolean(AValue, "UseTexture0", false);
        UseLighting = JSONGetBoolean(AValue, "UseLighting", false);
        UseVertexColor = JSONGetBoolean(AValue, "UseVertexColor", false);
        UseSpecular = JSONGetBoolean(AValue, "UseSpecular", false);
    }
    // A missing boolean reads as false whatever the field held; missing colours and most floats
    // keep the field's current value, but Opacity falls back to 1, and AlphaCutoff,
    // NormalIntensity and TonemappingExposure fall back to 0.
    UseOpacity = JSONGetBoolean(AValue, "UseOpacity", false);
    Opacity = ReadMaterialSingle(AValue, "Opacity", 1);
    DoubleSided = JSONGetBoolean(AValue, "DoubleSided", false);
    Diffuse = JSONGetColorF(AValue, "Diffuse", Diffuse);
    Ambient = JSONGetColorF(AValue, "Ambient", Ambient);
    Emissive = JSONGetColorF(AValue, "Emissive", Emissive);
    Specular = JSONGetColorF(AValue, "Specular", Specular);
    SpecPow = ReadMaterialSingle(AValue, "SpecPow", SpecPow);
    Brightness = ReadMaterialSingle(AValue, "Brightness", Brightness);
    ReflectionColor = JSONGetColorF(AValue, "ReflectionColor", ReflectionColor);
    ReflectionPower = ReadMaterialSingle(AValue, "ReflectionPower", ReflectionPower);
    UseReflection = JSONGetBoolean(AValue, "UseReflection", false);
    RefractionColor = JSONGetColorF(AValue, "RefractionColor", RefractionColor);
    RefractionPower = ReadMaterialSingle(AValue, "RefractionPower", RefractionPower);
    UseRefraction = JSONGetBoolean(AValue, "UseRefraction", false);
    Metallic = ReadMaterialSingle(AValue, "Metallic", Metallic);
    Roughness = ReadMaterialSingle(AValue, "Roughness", Roughness);
    AO = ReadMaterialSingle(AValue, "AO", AO);
    // Read before UseClipping, whose fallback depends on it: without the key, a Clipping alpha of
    // 0.5 gives true and an alpha of 0 gives false.
    Clipping = JSONGetColorF(AValue, "Clipping", Clipping);
    // Older files have no "UseClipping": a visible clipping colour switches it on.
    UseClipping = JSONHasKey(AValue, "UseClipping") ? JSONGetBoolean(AValue, "UseClipping", false) : Clipping.A > 0;
    AlphaCutoff = ReadMaterialSingle(AValue, "AlphaCutoff", 0);
    UseAlphaCutoff = JSONGetBoolean(AValue, "UseAlphaCutoff", false);
    ParallaxOcclusionMapping = JSONGetBoolean(AValue, "ParallaxOcclusionMapping", false);
    // A missing key gives 16, not the 0 a new material starts with.
    ParallaxLevels = JSONGetInteger(AValue, "ParallaxLevels", 16);
    NormalIntensity = ReadMaterialSingle(AValue, "NormalIntensity", 0);
    Tonemapping = JSONGetOrdinal(AValue, "Tonemapping", TKorvaneTonemapping::tmNone, TKorvaneTonemapping::tmUncharted2);
    TonemappingExposure = ReadMaterialSingle(AValue, "TonemappingExposure", 0);

    // Lists are appended to, not replaced, so reading into a material that already has items keeps
    // them.
    if (const TJSONArray* array = JSONGetArray(AValue, "Textures")) {
        if (!FTextures) FTextures.emplace();
        ReadList(AModel, *array, *FTextures,
                 [this] { return MakeOwned<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false); });
    }
    if (const TJSONArray* array = JSONGetArray(AValue, "Shaders")) {
        if (!FShaders) FShaders.emplace();
        ReadList(AModel, *array, *FShaders, [] { return MakeOwned<TShaderDef>(); });
    }
    if (const TJSONArray* array = JSONGetArray(AValue, "BehaviourRefs")) {
        if (!FBehaviourRefs) FBehaviourRefs.emplace();
        ReadList(AModel, *array, *FBehaviourRefs, [] { return MakeOwned<TBehaviourRefDef>(); });
    }
    if (const TJSONArray* array = JSONGetArray(AValue, "Extensions")) {
        if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
        FExtensions->FromJSON(AModel, *array);
    }
    // Kind is read above, so a "Materials" array in a material that is not mkLayered makes
    // AddLayeredMaterial throw, after the first sub-material has already been read.
    if (const TJSONArray* array = JSONGetArray(AValue, "Materials")) ReadLayeredMaterials(AModel, *array);
}

void TMaterialDef::ReadLayeredMaterials(TModelDef* AModel, const TJSONArray& AArray)
{
    for (const auto& element : AArray) {
        const auto* object = element->TryAs<TJSONObject>();
        if (!object) throw EInvalidCast();
        // Made with this material's model and no Id, so it registers only if its own FromJSON
        // does.
        TOwned<TMaterialDef> material(new TMaterialDef(FModel));
        // Once registered, the model's table owns the sub-material, also when
        // its reading or adding fails; until then this reading does.
        {
            TScopeGuard keep([&material] {
                if (material->FRegistered) static_cast<void>(material.release());
            });
            material->FromJSON(AModel, *object);
            // On success the guard is dismissed, and ownership is settled below.
            keep.Dismiss();
        }
        // A registered sub-material is released now, so that if AddLayeredMaterial throws the
        // table keeps it; an unregistered one stays in material and is freed on that throw.
        TMaterialDef* added = material->FRegistered ? material.release() : material.get();
        AddLayeredMaterial(added);
        // Reached only after a successful add: the list now holds the sub-material, and release
        // stops material from freeing it.
        static_cast<void>(material.release());
    }
}

} // namespace korvane
