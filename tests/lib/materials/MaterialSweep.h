#pragma once
// The material sweep: every kind of material source a user can make, every
// switch and setting of it set through its public setters (with the source's
// own default bitmaps and nothing added), then one lit quad drawn through the
// context. An assignment either draws without an error or is refused at a
// setter with a message that names what is missing; a compile or link error,
// a GL error or a crash is a failure.

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// What TSweepSetting::Get answers for a source that has no such setting.
constexpr int SweepNotApplicable = -1;

// One setting a user can make: AValue picks among its Values choices. Get
// reads back the choice the source holds (Values when it holds none of them,
// SweepNotApplicable when the source has no such setting).
struct TSweepSetting {
    std::string Name;
    int Values; // 2 for a switch
    std::function<void(TSweepSource&, int)> Set;
    std::function<int(TSweepSource&)> Get;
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
    auto flag = [&](const char* AName, void (S::*ASet)(bool), bool (S::*AGet)() const) {
        settings.push_back({AName, 2, [ASet](S& ASource, int AValue) { (ASource.*ASet)(AValue != 0); },
                            [AGet](S& ASource) { return (ASource.*AGet)() ? 1 : 0; }});
    };
    flag("UseLighting", &S::SetUseLighting, &S::UseLighting);
    flag("UseSpecular", &S::SetUseSpecular, &S::UseSpecular);
    flag("UseTexturing", &S::SetUseTexturing, &S::UseTexturing);
    flag("UseTexture0", &S::SetUseTexture0, &S::UseTexture0);
    flag("UseVertexColor", &S::SetUseVertexColor, &S::UseVertexColor);
    flag("UseDisplacementMapping", &S::SetUseDisplacementMapping, &S::UseDisplacementMapping);
    flag("UseNormalMapping", &S::SetUseNormalMapping, &S::UseNormalMapping);
    flag("UseSpecularMapping", &S::SetUseSpecularMapping, &S::UseSpecularMapping);
    flag("UseEmissiveTexture", &S::SetUseEmissiveTexture, &S::UseEmissiveTexture);
    flag("UseDepthMap", &S::SetUseDepthMap, &S::UseDepthMap);
    flag("UseParallaxOcclusion", &S::SetUseParallaxOcclusion, &S::UseParallaxOcclusion);
    flag("UsePBRAlbedoTexture", &S::SetUsePBRAlbedoTexture, &S::UsePBRAlbedoTexture);
    flag("UsePBRMetallicTexture", &S::SetUsePBRMetallicTexture, &S::UsePBRMetallicTexture);
    flag("UsePBRRoughnessTexture", &S::SetUsePBRRoughnessTexture, &S::UsePBRRoughnessTexture);
    flag("UsePBRAOTexture", &S::SetUsePBRAOTexture, &S::UsePBRAOTexture);
    flag("UsePBREmissiveTexture", &S::SetUsePBREmissiveTexture, &S::UsePBREmissiveTexture);
    flag("UsePBRSpecularTexture", &S::SetUsePBRSpecularTexture, &S::UsePBRSpecularTexture);
    flag("UseColorClipping", &S::SetUseColorClipping, &S::UseColorClipping);
    flag("UseAlphaCutoff", &S::SetUseAlphaCutoff, &S::UseAlphaCutoff);
    flag("InverseNormalMapping", &S::SetInverseNormalMapping, &S::InverseNormalMapping);
    flag("MeasureTime", &S::SetMeasureTime, &S::MeasureTime);
    flag("Shadows", &S::SetShadows, &S::Shadows);
    flag("Reflections", &S::SetReflections, &S::Reflections);
    flag("Refractions", &S::SetRefractions, &S::Refractions);
    flag("Environment", &S::SetEnvironment, &S::Environment);
    settings.push_back({"ShadowMethod", 2,
                        [](S& ASource, int AValue) {
                            ASource.SetShadowMethod(static_cast<TKorvaneShadowMethod>(AValue));
                        },
                        [](S& ASource) { return int(ASource.ShadowMethod()); }});
    settings.push_back({"ShadingModel", 4,
                        [](S& ASource, int AValue) {
                            ASource.SetShadingModel(static_cast<TKorvaneShadingModel>(AValue));
                        },
                        [](S& ASource) { return int(ASource.ShadingModel()); }});
    settings.push_back({"Tonemapping", int(TKorvaneTonemapping::tmUncharted2) + 1,
                        [](S& ASource, int AValue) {
                            ASource.SetTonemapping(static_cast<TKorvaneTonemapping>(AValue));
                        },
                        [](S& ASource) { return int(ASource.Tonemapping()); }});
    // The fewest and the most steps, and the usual count between them.
    static constexpr int levels[] = {4, 16, 256};
    settings.push_back({"ParallaxLevels", 3, [](S& ASource, int AValue) { ASource.SetParallaxLevels(levels[AValue]); },
                        [](S& ASource) {
                            const int* at = std::find(std::begin(levels), std::end(levels), ASource.ParallaxLevels());
                            return int(at - std::begin(levels));
                        }});
    settings.push_back({"UseBlackAsTransparent", 2,
                        [](S& ASource, int AValue) {
                            if (auto* splat = dynamic_cast<TKorvaneSplatMapMaterialSource*>(&ASource))
                                splat->SetUseBlackAsTransparent(AValue != 0);
                        },
                        [](S& ASource) {
                            auto* splat = dynamic_cast<TKorvaneSplatMapMaterialSource*>(&ASource);
                            return splat ? int(splat->UseBlackAsTransparent()) : SweepNotApplicable;
                        }});
    return settings;
}

// The choice of every setting a freshly made subject of each maker holds:
// [maker][setting]. Raises when a default is none of the setting's choices,
// since the sweep could then neither skip it nor set it back.
inline std::vector<std::vector<int>> SweepDefaults(const std::vector<TSweepMaker>& AMakers,
                                                   const std::vector<TSweepSetting>& ASettings)
{
    std::vector<std::vector<int>> defaults;
    for (const TSweepMaker& maker : AMakers) {
        const std::unique_ptr<TSweepSubject> subject = maker.Make();
        std::vector<int>& values = defaults.emplace_back();
        for (const TSweepSetting& setting : ASettings) {
            const int value = setting.Get(*subject->Source);
            if (value != SweepNotApplicable && (value < 0 || value >= setting.Values))
                throw Exception(maker.Name + ": the default of " + setting.Name + " is none of its choices");
            values.push_back(value);
        }
    }
    return defaults;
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

// Per maker, its defaults (no setting made), then every choice of every
// setting that differs from the maker's default, one at a time: a default
// choice draws the same program as the defaults do.
inline std::vector<TSweepCase> SingleSettingCases(const std::vector<std::vector<int>>& ADefaults,
                                                  const std::vector<TSweepSetting>& ASettings)
{
    std::vector<TSweepCase> cases;
    for (size_t m = 0; m < ADefaults.size(); ++m) {
        cases.push_back({m, {}});
        for (size_t s = 0; s < ASettings.size(); ++s) {
            if (ADefaults[m][s] == SweepNotApplicable) continue;
            for (int v = 0; v < ASettings[s].Values; ++v)
                if (v != ADefaults[m][s]) cases.push_back({m, {{s, v}}});
        }
    }
    return cases;
}

// Every pair of settings the maker has, each pair of choices other than the
// maker's defaults (a default choice leaves a single setting), on every maker.
inline std::vector<TSweepCase> PairCases(const std::vector<std::vector<int>>& ADefaults,
                                         const std::vector<TSweepSetting>& ASettings)
{
    std::vector<TSweepCase> cases;
    for (size_t m = 0; m < ADefaults.size(); ++m) {
        const std::vector<int>& d = ADefaults[m];
        for (size_t a = 0; a < ASettings.size(); ++a)
            for (size_t b = a + 1; b < ASettings.size(); ++b) {
                if (d[a] == SweepNotApplicable || d[b] == SweepNotApplicable) continue;
                for (int va = 0; va < ASettings[a].Values; ++va)
                    for (int vb = 0; vb < ASettings[b].Values; ++vb)
                        if (va != d[a] && vb != d[b]) cases.push_back({m, {{a, va}, {b, vb}}});
            }
    }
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
