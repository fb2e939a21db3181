/*
 * Turns material definitions into material sources. MakeOfKind picks the source class from the
 * definition's kind, and small helpers set that source's switches, shared values and texture
 * bitmaps from the definition. CreateMaterial for a reference first resolves the definition,
 * either directly or by Id in the model, and then reuses a source already made for it, found by
 * TagObject below the search root that the scene layer installs in MaterialFactoryServices. Make
 * wraps MakeOfKind, marking the result unstored and parenting it to the owner. A layered kind
 * calls Make again for each sub-material, carrying the chain of enclosing layered definitions so
 * that self-containment is refused.
 */
#include "Korvane.Material.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Korvane.Material.Blinn.h"
#include "Korvane.Material.BumpMap.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Material.Layered.h"
#include "Korvane.Material.NormalMap.h"
#include "Korvane.Material.PBR.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Material.VertexColor.h"

namespace korvane {

namespace {

using TChannel = TColorChannelDef;

// The texture's picture for the duration of one assignment: the source's
// bitmap setters copy it into their pool entries, and a copy the texture
// handed out is freed with the instance.
TTextureBitmapInstance Picture(TMaterialDef* ADef, TChannel AChannel)
{
    TTextureDef* texture = ADef->GetTexture(AChannel);
    // A missing texture gives an empty instance, which tests false. Every helper below uses that
    // test to decide whether a map's switch goes on.
    return texture ? texture->GetAssetBitmapInstance(false) : TTextureBitmapInstance();
}

template <class T>
T* New(TComponent* AOwner)
{
    return TKorvaneDefaultMaterialSource::Create<T>(AOwner);
}

// The values every kind copies, emissive colour optional.
void Common(TKorvaneDefaultMaterialSource* S, const TMaterialDef* D, bool AEmissive)
{
    S->SetUseColorClipping(D->UseClipping);
    S->SetClippingColorF(D->Clipping);
    S->SetUseAlphaCutoff(D->UseAlphaCutoff);
    S->SetAlphaCutoff(D->AlphaCutoff);
    S->SetTonemapping(D->Tonemapping);
    S->SetDiffuseF(D->Diffuse);
    S->SetAmbientF(D->Ambient);
    if (AEmissive) S->SetEmissiveF(D->Emissive);
    S->SetSpecularF(D->Specular);
    // SpecPow 0.25 becomes 25, 40 stays 40, and 12.3 becomes 13.
    S->SetShininess(TKorvaneMaterial::ShininessOf(D->SpecPow));
    S->SetBrightness(D->Brightness);
    S->SetReflectionPower(D->ReflectionPower);
    S->SetReflections(D->UseReflection);
    S->SetRefractionPower(D->RefractionPower);
    S->SetRefractions(D->UseRefraction);
}

// Texture 0 from the diffuse texture, or texturing off without one.
void Texture0(TKorvaneDefaultMaterialSource* S, TMaterialDef* D)
{
    TTextureBitmapInstance picture = Picture(D, TChannel::Diffuse);
    // Both switches follow the picture's presence, so a definition without a diffuse texture
    // leaves texturing off and its colours alone apply.
    S->SetUseTexturing(bool(picture));
    S->SetUseTexture0(bool(picture));
    if (!picture) return;
    S->SetTexture(picture.Bitmap());
    S->UpdateDefaultBitmaps();
}

TKorvaneDefaultMaterialSource* Lit(TKorvaneDefaultMaterialSource* S, TMaterialDef* D)
{
    S->SetTagObject(D);
    S->SetUseLighting(true);
    Common(S, D, true);
    Texture0(S, D);
    return S;
}

// AEmissive is true only for the bump-map kind, as MakeOfKind passes it. It decides both whether
// the emissive colour is copied and how a missing diffuse texture is handled.
TKorvaneDefaultMaterialSource* NormalMapped(TKorvaneNormalMapMaterialSource* S, TMaterialDef* D, bool AEmissive)
{
    S->SetTagObject(D);
    S->SetUseTexturing(true);
    S->SetUseLighting(true);
    Common(S, D, AEmissive);
    if (TTextureBitmapInstance picture = Picture(D, TChannel::Diffuse)) {
        S->SetUseTexture0(true);
        S->SetTexture(picture.Bitmap());
    } else if (AEmissive) {
        S->SetUseTexturing(false); // the bump map switches texturing off, the normal map texture 0
    } else {
        S->SetUseTexture0(false);
    }
    if (TTextureBitmapInstance picture = Picture(D, TChannel::Normal)) S->SetNormalMap(picture.Bitmap());
    // Only a bump-map source takes a specular map. The dynamic_cast yields null for the plain
    // normal-map source, so that kind ignores a Specular texture.
    if (auto* bump = dynamic_cast<TKorvaneBumpMapMaterialSource*>(S))
        if (TTextureBitmapInstance picture = Picture(D, TChannel::Specular)) bump->SetSpecularMap(picture.Bitmap());
    S->UpdateDefaultBitmaps();
    return S;
}

TKorvaneDefaultMaterialSource* PBR(TKorvanePBRMaterialSource* S, TMaterialDef* D)
{
    S->SetTagObject(D);
    S->SetUseTexturing(true);
    S->SetUseTexture0(true);
    // Unlike the other kinds, which force lighting on, here lighting follows the definition.
    // Parallax occlusion is always off, and normal intensity is fixed at 1 whatever the definition
    // holds.
    S->SetUseLighting(D->UseLighting);
    S->SetUseParallaxOcclusion(false);
    S->SetNormalIntensity(1);
    // Common runs before the maps so that an emissive texture's white colour replaces the
    // definition's emissive colour, and not the reverse.
    Common(S, D, true);
    S->SetMetallicBias(D->Metallic);
    S->SetRoughnessBias(D->Roughness);
    S->SetAOBias(D->AO);

    // Each map: its switch follows the texture's presence, its image the texture.
    auto map = [&](TChannel AChannel, void (TKorvaneDefaultMaterialSource::*ASwitch)(bool),
                   auto ASet) {
        TTextureBitmapInstance picture = Picture(D, AChannel);
        // A null switch, as for Normal and Displacement, leaves that map's flag as it is. The
        // image is still set when the texture is present.
        if (ASwitch) (S->*ASwitch)(bool(picture));
        if (picture) ASet(picture.Bitmap());
    };
    using B = TKorvaneDefaultMaterialSource;
    map(TChannel::Diffuse, &B::SetUsePBRAlbedoTexture, [&](TBitmap* ABitmap) { S->SetTexture(ABitmap); });
    map(TChannel::Normal, nullptr, [&](TBitmap* ABitmap) { S->SetNormalMap(ABitmap); });
    map(TChannel::Metalness, &B::SetUsePBRMetallicTexture, [&](TBitmap* ABitmap) { S->SetMetalnessTexture(ABitmap); });
    map(TChannel::Roughness, &B::SetUsePBRRoughnessTexture,
        [&](TBitmap* ABitmap) { S->SetRoughnessTexture(ABitmap); });
    map(TChannel::AO, &B::SetUsePBRAOTexture, [&](TBitmap* ABitmap) { S->SetAmbientOcclusionTexture(ABitmap); });
    map(TChannel::Emissive, &B::SetUsePBREmissiveTexture, [&](TBitmap* ABitmap) {
        S->SetEmissiveTexture(ABitmap);
        // This overrides the emissive colour that Common copied just before.
        S->SetEmissiveF(TAlphaColorF(1, 1, 1, 1));
    });
    map(TChannel::Specular, &B::SetUsePBRSpecularTexture, [&](TBitmap* ABitmap) { S->SetSpecularMap(ABitmap); });
    map(TChannel::Displacement, nullptr, [&](TBitmap* ABitmap) { S->SetDisplacementMap(ABitmap); });
    S->UpdateDefaultBitmaps();
    return S;
}

TKorvaneDefaultMaterialSource* Custom(TKorvaneDefaultMaterialSource* S, TMaterialDef* D)
{
    S->SetTagObject(D);
    S->SetShadingModel(D->ShadingModel);
    S->SetUseTexturing(D->UseTexturing);
    S->SetUseTexture0(D->UseTexture0);
    S->SetUseLighting(D->UseLighting);
    S->SetUseVertexColor(D->UseVertexColor);
    S->SetUseSpecular(D->UseSpecular);
    Common(S, D, true);
    // The definition's switches are applied first. A diffuse texture then forces texturing and
    // texture 0 on, even when the definition turned them off.
    if (TTextureBitmapInstance picture = Picture(D, TChannel::Diffuse)) {
        S->SetUseTexturing(true);
        S->SetUseTexture0(true);
        S->SetTexture(picture.Bitmap());
        S->UpdateDefaultBitmaps();
    }
    return S;
}

// Colour-only kinds: no texturing, the definition recorded after the values.
TKorvaneDefaultMaterialSource* Untextured(TKorvaneDefaultMaterialSource* S, TMaterialDef* D, bool AVertexColor)
{
    S->SetUseTexturing(false);
    S->SetUseTexture0(false);
    S->SetUseVertexColor(AVertexColor);
    S->SetUseLighting(true);
    Common(S, D, true);
    S->SetTagObject(D);
    return S;
}

// Kind mkDefault and any unknown kind: a Lambert source, the emissive colour
// copied only without a diffuse texture.
TKorvaneDefaultMaterialSource* Fallback(TKorvaneDefaultMaterialSource* S, TMaterialDef* D)
{
    S->SetTagObject(D);
    TTextureBitmapInstance picture = Picture(D, TChannel::Diffuse);
    S->SetUseTexturing(bool(picture));
    S->SetUseTexture0(bool(picture));
    S->SetUseLighting(true);
    S->SetUseVertexColor(false);
    Common(S, D, !picture);
    if (picture) S->SetTexture(picture.Bitmap());
    return S;
}

// Depth first over the owned components, ARoot itself not tested.
TMaterialSource* FindMadeFor(TComponent* ARoot, const TMaterialDef* ADef)
{
    for (int i = 0; i < ARoot->ComponentCount(); ++i) {
        TComponent* component = ARoot->Components(i);
        // A child is tested before its subtree is searched, and the first hit returns at once. So
        // among several sources tagged with the same definition, the one met first in component
        // order wins.
        if (auto* source = dynamic_cast<TMaterialSource*>(component); source && source->TagObject() == ADef)
            return source;
        if (TMaterialSource* found = FindMadeFor(component, ADef)) return found;
    }
    return nullptr;
}

} // namespace

TMaterialFactoryServices& MaterialFactoryServices()
{
    // As a function-local static, this is constructed on first call. SearchRoot stays nullptr
    // until the scene layer sets it.
    static TMaterialFactoryServices services;
    return services;
}

float TKorvaneMaterial::ShininessOf(float ASpecPow)
{
    const double power = ASpecPow;
    // Computed in double: 0.5 gives ceil(50) = 50, 1 gives 1, and 7.2 gives 8.
    return float(std::ceil(power < 1.0 ? power * 100.0 : power));
}

TMaterialSource* TKorvaneMaterial::CreateMaterial(TComponent* AOwner, TModelDef* AModel, const TMaterialRefDef* ADef)
{
    // Either null argument gives nullptr without any search.
    if (!AModel || !ADef) return nullptr;
    TMaterialDef* definition = ADef->Reference();
    // Reuse is searched only for a directly resolved reference with an owner. A definition found
    // by Id always gets a new source.
    if (definition) {
        if (AOwner) {
            auto searchRoot = MaterialFactoryServices().SearchRoot;
            // Without a SearchRoot service, or when it answers nullptr, the search starts at
            // AOwner, whose own TagObject is not tested.
            TComponent* root = searchRoot ? searchRoot(AOwner) : nullptr;
            if (TMaterialSource* made = FindMadeFor(root ? root : AOwner, definition)) return made;
        }
    } else {
        // An unset FindMaterialById service counts as not found.
        auto find = ModelDefServices().FindMaterialById;
        definition = find ? find(AModel, ADef->Id()) : nullptr;
        if (!definition) return nullptr;
    }
    return CreateMaterial(AOwner, definition);
}

TMaterialSource* TKorvaneMaterial::CreateMaterial(TComponent* AOwner, TMaterialDef* ADef)
{
    // Each top-level call starts with an empty chain, with no layered definitions in progress.
    std::vector<const TMaterialDef*> layers;
    return Make(AOwner, ADef, layers);
}

TMaterialSource* TKorvaneMaterial::Make(TComponent* AOwner, TMaterialDef* ADef,
                                        std::vector<const TMaterialDef*>& ALayers)
{
    TMaterialSource* source = MakeOfKind(AOwner, ADef, ALayers);
    if (!source) return nullptr;
    // The owner makes it again from the definition: form resources need not keep it.
    source->SetStored(false);
    // This runs for every source returned, including the sub-materials of a layered source. Those
    // are parented to the same AOwner, not to the layered source.
    source->SetParent(AOwner);
    return source;
}

TMaterialSource* TKorvaneMaterial::MakeOfKind(TComponent* AOwner, TMaterialDef* ADef,
                                              std::vector<const TMaterialDef*>& ALayers)
{
    if (!ADef) return nullptr;
    switch (ADef->Kind) {
    case TMaterialDefKind::mkColor:
        return Untextured(New<TKorvaneLambertMaterialSource>(AOwner), ADef, false);
    case TMaterialDefKind::mkVertexColor:
        return Untextured(New<TKorvaneVertexColorMaterialSource>(AOwner), ADef, true);
    case TMaterialDefKind::mkLambert: return Lit(New<TKorvaneLambertMaterialSource>(AOwner), ADef);
    case TMaterialDefKind::mkPhong: return Lit(New<TKorvanePhongMaterialSource>(AOwner), ADef);
    case TMaterialDefKind::mkBlinnPhong: return Lit(New<TKorvaneBlinnMaterialSource>(AOwner), ADef);
    case TMaterialDefKind::mkNormalMap:
        // The normal-map and bump-map kinds share one helper. The flag selects the bump-map
        // handling and whether the emissive colour is copied.
        return NormalMapped(New<TKorvaneNormalMapMaterialSource>(AOwner), ADef, false);
    case TMaterialDefKind::mkBumpMap: return NormalMapped(New<TKorvaneBumpMapMaterialSource>(AOwner), ADef, true);
    case TMaterialDefKind::mkCustom: return Custom(New<TKorvaneDefaultMaterialSource>(AOwner), ADef);
    case TMaterialDefKind::mkPBR: return PBR(New<TKorvanePBRMaterialSource>(AOwner), ADef);
    case TMaterialDefKind::mkLayered: {
        // Only a definition built in code can hold itself among its layers
        // (every sub-material read from JSON is a new object): refuse it rather
        // than recurse without end.
        if (std::find(ALayers.begin(), ALayers.end(), ADef) != ALayers.end())
            throw EInvalidOperation(Format("layered material \"%s\" contains itself among its layers", ADef->Id()));
        auto* source = new TKorvaneLayeredMaterialSource(AOwner);
        source->SetTagObject(ADef);
        // The definition is pushed before its sub-materials are made and popped after them. The
        // chain therefore holds exactly the layered definitions enclosing the current call. A
        // definition reused in two sibling layers is allowed; only nesting inside itself throws.
        ALayers.push_back(ADef);
        const std::vector<TMaterialDef*>* subs = ADef->LayeredMaterials();
        // No layer list gives zero layers, which yields an empty layered source.
        const int count = subs ? static_cast<int>(subs->size()) : 0;
        for (int i = 0; i < count; ++i) {
            TMaterialDef* sub = ADef->GetLayeredMaterialByIndex(i);
            // A null sub-material still adds a layer item, with an empty name. Make then returns
            // nullptr for it, so that item gets no material.
            TKorvaneLayeredMaterialItem* item = source->AddLayer(sub ? sub->Id() : std::string(), nullptr);
            item->SetMaterial(Make(AOwner, sub, ALayers));
        }
        ALayers.pop_back();
        return source;
    }
    default: return Fallback(New<TKorvaneLambertMaterialSource>(AOwner), ADef);
    }
}

} // namespace korvane
