#pragma once
// The material sweep: every kind of material source a user can make, every
// switch and setting of it set through its public setters (with the source's
// own default bitmaps and nothing added), then one lit quad drawn through the
// context. An assignment either draws without an error or is refused at a
// setter with a message that names what is missing; a compile or link error,
// a GL error or a crash is a failure.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Korvane.Light.h"
#include "Korvane.Material.Blinn.h"
#include "Korvane.Material.BumpMap.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Material.Layered.h"
#include "Korvane.Material.NormalMap.h"
#include "Korvane.Material.PBR.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Material.SplatMap.h"
#include "Korvane.Material.VertexColor.h"
#include "Korvane.Material.h"
#include "MaterialTestSupport.h"

namespace korvane::test {

using TSweepSource = TKorvaneDefaultMaterialSource;

// What one case sets and draws: Source takes the settings; Drawn is the source
// whose material is drawn (Source itself, or a layered source that draws it as
// a layer). Holder owns every source made; Def is what the factory made them from.
struct TSweepSubject {
    Owned<TMaterialDef> Def;
    Owned<TComponent> Holder{new TComponent(nullptr)};
    TSweepSource* Source = nullptr;
    TMaterialSource* Drawn = nullptr;
};

// One way to make a subject: a class of its own or a kind of the factory.
struct TSweepMaker {
    std::string Name;
    std::function<std::unique_ptr<TSweepSubject>()> Make;
};

// One setting a user can make: AValue picks among its Values choices.
struct TSweepSetting {
    std::string Name;
    int Values; // 2 for a switch
    std::function<void(TSweepSource&, int)> Set;
};

// The first makers are the source classes; the factory's kinds follow.
constexpr size_t SweepClassMakers = 11;

template <typename T>
TSweepMaker ClassMaker(const char* AName)
{
    return {AName, [] {
                auto subject = std::make_unique<TSweepSubject>();
                subject->Source = TSweepSource::Create<T>(subject->Holder.get());
                subject->Drawn = subject->Source;
                return subject;
            }};
}

// A definition of AKind without textures; a layered one holds a Lambert and a Phong layer.
inline Owned<TMaterialDef> SweepDefinition(TMaterialDefKind AKind)
{
    Owned<TMaterialDef> def(new TMaterialDef(nullptr));
    def->Kind = AKind;
    if (AKind == TMaterialDefKind::mkLayered)
        for (TMaterialDefKind layer : {TMaterialDefKind::mkLambert, TMaterialDefKind::mkPhong}) {
            auto* sub = new TMaterialDef(nullptr);
            sub->SetId("layer" + std::to_string(int(layer)));
            sub->Kind = layer;
            def->AddLayeredMaterial(sub);
        }
    return def;
}

inline std::vector<TSweepMaker> SweepMakers()
{
    std::vector<TSweepMaker> makers = {
        ClassMaker<TSweepSource>("Default"),
        ClassMaker<TKorvaneVertexColorMaterialSource>("VertexColor"),
        ClassMaker<TKorvaneLambertMaterialSource>("Lambert"),
        ClassMaker<TKorvanePhongMaterialSource>("Phong"),
        ClassMaker<TKorvaneBlinnMaterialSource>("Blinn"),
        ClassMaker<TKorvaneNormalMapMaterialSource>("NormalMap"),
        ClassMaker<TKorvaneBumpMapMaterialSource>("BumpMap"),
        ClassMaker<TKorvanePOMMaterialSource>("POM"),
        ClassMaker<TKorvanePBRMaterialSource>("PBR"),
        ClassMaker<TKorvaneSplatMapMaterialSource>("SplatMap"),
        // The layered material: the settings go to its first layer, a Lambert
        // source; a PBR layer with its defaults is drawn over it.
        {"Layered", [] {
             auto subject = std::make_unique<TSweepSubject>();
             auto* layered = new TKorvaneLayeredMaterialSource(subject->Holder.get());
             subject->Source = TSweepSource::Create<TKorvaneLambertMaterialSource>(subject->Holder.get());
             layered->AddLayer("base", subject->Source);
             layered->AddLayer("top", TSweepSource::Create<TKorvanePBRMaterialSource>(subject->Holder.get()));
             subject->Drawn = layered;
             return subject;
         }},
    };
    // Every kind of the factory, from a definition without textures; for the
    // layered kind the settings go to its first layer's source.
    for (TMaterialDefKind kind : {TMaterialDefKind::mkDefault, TMaterialDefKind::mkColor, TMaterialDefKind::mkLambert,
                                  TMaterialDefKind::mkPhong, TMaterialDefKind::mkBlinnPhong,
                                  TMaterialDefKind::mkNormalMap, TMaterialDefKind::mkBumpMap,
                                  TMaterialDefKind::mkLayered, TMaterialDefKind::mkVertexColor,
                                  TMaterialDefKind::mkCustom, TMaterialDefKind::mkPBR})
        makers.push_back({"Factory" + std::to_string(int(kind)), [kind] {
                              auto subject = std::make_unique<TSweepSubject>();
                              subject->Def = SweepDefinition(kind);
                              subject->Drawn = TKorvaneMaterial::CreateMaterial(subject->Holder.get(), subject->Def.get());
                              if (!subject->Drawn) throw Exception("the factory made no source");
                              subject->Source = dynamic_cast<TSweepSource*>(subject->Drawn);
                              if (auto* layered = dynamic_cast<TKorvaneLayeredMaterialSource*>(subject->Drawn))
                                  if (layered->Materials()->Count() > 0)
                                      subject->Source =
                                          dynamic_cast<TSweepSource*>(layered->Materials()->Items(0)->Material());
                              if (!subject->Source) throw Exception("the factory made no default source to set");
                              return subject;
                          }});
    return makers;
}

inline std::vector<TSweepSetting> SweepSettings()
{
    using S = TSweepSource;
    std::vector<TSweepSetting> settings;
    auto flag = [&](const char* AName, void (S::*ASet)(bool)) {
        settings.push_back({AName, 2, [ASet](S& ASource, int AValue) { (ASource.*ASet)(AValue != 0); }});
    };
    flag("UseLighting", &S::SetUseLighting);
    flag("UseSpecular", &S::SetUseSpecular);
    flag("UseTexturing", &S::SetUseTexturing);
    flag("UseTexture0", &S::SetUseTexture0);
    flag("UseVertexColor", &S::SetUseVertexColor);
    flag("UseDisplacementMapping", &S::SetUseDisplacementMapping);
    flag("UseNormalMapping", &S::SetUseNormalMapping);
    flag("UseSpecularMapping", &S::SetUseSpecularMapping);
    flag("UseEmissiveTexture", &S::SetUseEmissiveTexture);
    flag("UseDepthMap", &S::SetUseDepthMap);
    flag("UseParallaxOcclusion", &S::SetUseParallaxOcclusion);
    flag("UsePBRAlbedoTexture", &S::SetUsePBRAlbedoTexture);
    flag("UsePBRMetallicTexture", &S::SetUsePBRMetallicTexture);
    flag("UsePBRRoughnessTexture", &S::SetUsePBRRoughnessTexture);
    flag("UsePBRAOTexture", &S::SetUsePBRAOTexture);
    flag("UsePBREmissiveTexture", &S::SetUsePBREmissiveTexture);
    flag("UsePBRSpecularTexture", &S::SetUsePBRSpecularTexture);
    flag("UseColorClipping", &S::SetUseColorClipping);
    flag("UseAlphaCutoff", &S::SetUseAlphaCutoff);
    flag("InverseNormalMapping", &S::SetInverseNormalMapping);
    flag("MeasureTime", &S::SetMeasureTime);
    flag("Shadows", &S::SetShadows);
    flag("Reflections", &S::SetReflections);
    flag("Refractions", &S::SetRefractions);
    flag("Environment", &S::SetEnvironment);
    settings.push_back({"ShadowMethod", 2, [](S& ASource, int AValue) {
                            ASource.SetShadowMethod(static_cast<TKorvaneShadowMethod>(AValue));
                        }});
    settings.push_back({"ShadingModel", 4, [](S& ASource, int AValue) {
                            ASource.SetShadingModel(static_cast<TKorvaneShadingModel>(AValue));
                        }});
    settings.push_back({"Tonemapping", int(TKorvaneTonemapping::tmUncharted2) + 1, [](S& ASource, int AValue) {
                            ASource.SetTonemapping(static_cast<TKorvaneTonemapping>(AValue));
                        }});
    settings.push_back({"ParallaxLevels", 2, [](S& ASource, int AValue) { ASource.SetParallaxLevels(AValue ? 256 : 4); }});
    settings.push_back({"UseBlackAsTransparent", 2, [](S& ASource, int AValue) {
                            if (auto* splat = dynamic_cast<TKorvaneSplatMapMaterialSource*>(&ASource))
                                splat->SetUseBlackAsTransparent(AValue != 0);
                        }});
    return settings;
}

// One assignment: the maker and (setting index, value) pairs in the order they are set.
struct TSweepCase {
    size_t Maker = 0;
    std::vector<std::pair<size_t, int>> Values;
};

inline std::string Describe(const TSweepCase& ACase, const std::vector<TSweepMaker>& AMakers,
                            const std::vector<TSweepSetting>& ASettings)
{
    std::string text = AMakers[ACase.Maker].Name + ":";
    for (const auto& [setting, value] : ACase.Values)
        text += " " + ASettings[setting].Name + "=" + std::to_string(value);
    return text;
}

// A refusal is fine when it says what is missing or in conflict.
inline bool IsClearRefusal(const std::string& AMessage)
{
    return AMessage.find("texture") != std::string::npos || AMessage.find("Texture") != std::string::npos ||
           AMessage.find("conflict") != std::string::npos;
}

// Every single setting, every value of it, on every maker.
inline std::vector<TSweepCase> SingleSettingCases(size_t AMakers, const std::vector<TSweepSetting>& ASettings)
{
    std::vector<TSweepCase> cases;
    for (size_t m = 0; m < AMakers; ++m)
        for (size_t s = 0; s < ASettings.size(); ++s)
            for (int v = 0; v < ASettings[s].Values; ++v) cases.push_back({m, {{s, v}}});
    return cases;
}

// Every pair of settings, each value pair, on every maker; switches are set on.
inline std::vector<TSweepCase> PairCases(size_t AMakers, const std::vector<TSweepSetting>& ASettings)
{
    std::vector<TSweepCase> cases;
    for (size_t m = 0; m < AMakers; ++m)
        for (size_t a = 0; a < ASettings.size(); ++a)
            for (size_t b = a + 1; b < ASettings.size(); ++b)
                for (int va = ASettings[a].Values == 2 ? 1 : 0; va < ASettings[a].Values; ++va)
                    for (int vb = ASettings[b].Values == 2 ? 1 : 0; vb < ASettings[b].Values; ++vb)
                        cases.push_back({m, {{a, va}, {b, vb}}});
    return cases;
}

// A full random assignment: every setting gets a value, in a shuffled order.
inline TSweepCase RandomCase(std::mt19937& ARandom, size_t AMakers, const std::vector<TSweepSetting>& ASettings)
{
    TSweepCase c;
    c.Maker = std::uniform_int_distribution<size_t>(0, AMakers - 1)(ARandom);
    for (size_t s = 0; s < ASettings.size(); ++s)
        c.Values.push_back({s, std::uniform_int_distribution<int>(0, ASettings[s].Values - 1)(ARandom)});
    std::shuffle(c.Values.begin(), c.Values.end(), ARandom);
    return c;
}

} // namespace korvane::test
