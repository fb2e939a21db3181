// Loading the three game-data files (an inventory, a dialogue file, a skill
// file) at 1x, 3x and 10x of a base size, next to pugixml's load_buffer of
// the same bytes plus a walk that reads every element name, attribute name
// and value and every text of the tree: the least work any loader of these
// files must do. The files are written by the game-data components
// themselves (outside the timed region), so they hold what a game saves.
// Every benchmark is repeated, the repetitions interleaved at random with
// the others; wall time. Printed: our load time per MB at each scale with
// the range of the repetitions, the 10x/1x ratio of that time (about 1.00 =
// the load grows linearly with the file), and our time over pugixml's
// (parse + walk) per file and scale, with the range the repetitions allow.
// Beside the loads, the runtime paths that run the components' handlers: an
// item collected and dropped again (with a handler told of the drop, and
// without one), and a dialogue run through a chain of items and stopped;
// printed as nanoseconds per operation.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "BenchSpread.h"

#include "Korvane.Utils.Dialogue.Reader.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.Math3D.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

using namespace korvane;

namespace {

constexpr int kScales[] = {1, 3, 10};
const char* const kKinds[] = {"Inventory", "Dialogue", "Skills"};

std::string Saved(const std::function<void(TStream*)>& ASave)
{
    TStringStream stream;
    ASave(&stream);
    return stream.DataString();
}

// About 0.9 MB per scale step: 2,000 templates in 50 groups, each with
// names, parameters, dependencies (one named before it, one after) and an
// upgrade named after it; 200 manufacturers and 1,000 collected items.
std::string InventoryFile(int AScale)
{
    TOwned<TKorvaneInventory> inv(new TKorvaneInventory(nullptr));
    const int groups = 50 * AScale, templates = 2000 * AScale;
    std::vector<TKorvaneInventoryGroup*> g;
    for (int i = 0; i < groups; ++i) {
        g.push_back(inv->AddGroup(Format("group_%d", i)));
        g.back()->Name()->AddOrSetValue("en-us", Format("Group %d", i));
        g.back()->SetMaxQuantity(100 + i);
    }
    std::vector<TKorvaneInventoryItemTemplate*> t;
    for (int i = 0; i < templates; ++i) t.push_back(inv->AddItemTemplate(Format("template_%d", i)));
    for (int i = 0; i < templates; ++i) {
        TKorvaneInventoryItemTemplate* x = t[size_t(i)];
        x->Name()->AddOrSetValue("en-us", Format("Iron sword of the %d. legion", i));
        x->Name()->AddOrSetValue("de-de", Format("Eisenschwert der %d. Legion", i));
        x->Parameters()->AddOrSetValue("damage", TValue::From(int32_t(10 + i % 40)));
        x->Parameters()->AddOrSetValue("speed", TValue::From(1.25 + (i % 7) * 0.5));
        x->Parameters()->AddOrSetValue("material", TValue::From(std::string("iron")));
        x->SetGroup(g[size_t(i % groups)]);
        x->SetWeight(0.5f + float(i % 10));
        x->SetImageIndex(i % 64);
        if (i > 0) x->AddDependency(t[size_t(i - 1)], 1);
        if (i + 7 < templates) {
            x->AddDependency(t[size_t(i + 7)], 2);
            x->SetUpgradeItem(t[size_t(i + 7)]);
        }
    }
    for (int i = 0; i < 200 * AScale; ++i) {
        TKorvaneInventoryManufacturer* m = inv->AddManufacturer(Format("forge_%d", i));
        m->AddIngredient(t[size_t((i * 3) % templates)], 2);
        m->AddIngredient(t[size_t((i * 3 + 1) % templates)], 1);
        m->AddResultItem(t[size_t((i * 3 + 2) % templates)], 1);
    }
    for (int i = 0; i < 1000 * AScale; ++i) {
        TKorvaneInventoryCollectable* c = static_cast<TKorvaneInventoryCollectable*>(inv->CollectedItems()->Add());
        TKorvaneInventoryItemTemplate* x = t[size_t((i * 13) % templates)];
        c->SetId(x->Id());
        c->SetTemplate(x);
        c->SetQuantity(1 + i % 5);
    }
    return Saved([&](TStream* s) { inv->SaveToStream(s); });
}

// About 2.7 MB per scale step: dialogues of characters and nested items
// with texts in two languages, parameters and events.
std::string DialogueFile(int AScale)
{
    TOwned<TKorvaneDialogueSystem> sys(new TKorvaneDialogueSystem(nullptr));
    sys->SetId("campaign");
    for (int d = 0; d < 300 * AScale; ++d) {
        TKorvaneDialogue* dialogue = sys->Dialogues()->Add();
        dialogue->SetIdent(Format("dialogue_%d", d));
        dialogue->SetPosition(TPointF(float(d), 12.5f));
        for (int c = 0; c < 2; ++c) {
            TKorvaneDialogueCharacter* ch = dialogue->Characters()->Add();
            ch->SetIdent(Format("c%d", c));
            ch->SetName(c ? "Innkeeper" : "Traveller");
            ch->AddParameter("mood", TValue::From(int32_t(c)));
        }
        for (int i = 0; i < 8; ++i) {
            TKorvaneDialogueItem* item = dialogue->Items()->Add();
            item->SetIdent(Format("item_%d", i));
            item->SetKind(i % 2 ? TKorvaneDialogueItemKind::Answer : TKorvaneDialogueItemKind::Question);
            item->SetCharacter(Format("c%d", i % 2));
            item->SetDisplayTime(1500 + i);
            item->Text()->AddOrSetValue("en-us", "Well met, traveller. The road to the northern pass is closed "
                                                 "since the storm took the bridge.");
            item->Text()->AddOrSetValue("de-de", "Gut, dann sehen wir uns am Tor. Nimm die Laterne mit, die "
                                                 "Nacht wird lang und kalt.");
            item->AddParameter("reward", TValue::From(int32_t(d * 10 + i)));
            TKorvaneDialogueItemEvent* e = item->Events()->Add();
            e->SetIdent(Format("event_%d", i));
            e->SetScope("hero");
            e->AddParameter("Visible", TValue::From(true));
            TKorvaneDialogueItem* answer = item->Items()->Add();
            answer->SetIdent(Format("answer_%d", i));
            answer->Text()->AddOrSetValue("en-us", "Then I shall take the long way round.");
        }
    }
    return Saved([&](TStream* s) { sys->SaveToStream(s); });
}

// About 2.4 MB per scale step: groups of skills with names in two
// languages and one level of nested skills.
std::string SkillFile(int AScale)
{
    TOwned<TKorvaneSkillSystem> sys(new TKorvaneSkillSystem(nullptr));
    for (int gi = 0; gi < 100 * AScale; ++gi) {
        TKorvaneSkillGroup* g = sys->AddGroup();
        g->SetId(Format("group_%d", gi));
        g->SetGUID(CreateGUID());
        g->SetNames("en-us", Format("Swordsmanship %d", gi));
        for (int si = 0; si < 12; ++si) {
            TKorvaneSkill* s = g->AddSkill();
            s->SetId(Format("skill_%d_%d", gi, si));
            s->SetGUID(CreateGUID());
            s->SetNames("en-us", "Riposte");
            s->SetNames("de-de", "Gegenangriff");
            s->SetLevel(si);
            s->SetMaxLevel(20);
            s->SetValue(1.5f * float(si));
            s->SetData(TMz_XmlValue::FromString("bonus against shields"));
            TKorvaneSkill* n = s->AddSkill();
            n->SetId(Format("skill_%d_%d_next", gi, si));
            n->SetGUID(CreateGUID());
            n->SetNames("en-us", "Riposte II");
        }
    }
    return Saved([&](TStream* s) { sys->SaveToStream(s); });
}

std::string Key(const std::string& AKind, int AScale) { return Format("%s_%dx", AKind.c_str(), AScale); }

// The files, each written on first use (outside the timed loops), so that a
// run of a few benchmarks writes only their files.
const std::string& File(const std::string& AKind, int AScale)
{
    static std::map<std::string, std::string> files;
    std::string& bytes = files[Key(AKind, AScale)];
    if (bytes.empty())
        bytes = AKind == "Inventory" ? InventoryFile(AScale)
                : AKind == "Dialogue" ? DialogueFile(AScale)
                                      : SkillFile(AScale);
    return bytes;
}

// One load of the file into the component; the component is made once, so
// that only the load is timed (each load replaces what the last one read).
class TLoader {
public:
    explicit TLoader(const std::string& AKind)
        : FKind(AKind), FInventory(new TKorvaneInventory(nullptr)), FSkills(new TKorvaneSkillSystem(nullptr))
    {
    }
    void Load(const std::string& ABytes)
    {
        TStringStream stream(ABytes);
        if (FKind == "Inventory") {
            FInventory->LoadFromStream(&stream);
            benchmark::DoNotOptimize(FInventory->ItemTemplates()->Count());
        } else if (FKind == "Dialogue") {
            TKorvaneDialogueReader reader;
            TOwned<TKorvaneDialogueSystem> sys(reader.LoadFromStream(&stream));
            benchmark::DoNotOptimize(sys->Dialogues()->Count());
        } else {
            FSkills->LoadFromStream(&stream);
            benchmark::DoNotOptimize(FSkills->Groups()->Count());
        }
    }

private:
    std::string FKind;
    TOwned<TKorvaneInventory> FInventory;
    TOwned<TKorvaneSkillSystem> FSkills;
};

// Reads every element name, attribute and text of the tree.
size_t Walk(const pugi::xml_node& ANode)
{
    size_t sum = 0;
    for (pugi::xml_node n = ANode.first_child(); n; n = n.next_sibling()) {
        sum += std::strlen(n.name()) + std::strlen(n.value());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
            sum += std::strlen(a.name()) + std::strlen(a.value());
        sum += Walk(n);
    }
    return sum;
}

void Ours(benchmark::State& state, std::string AKind, int AScale)
{
    const std::string* ABytes = &File(AKind, AScale);
    TLoader loader(AKind);
    for (auto _ : state) loader.Load(*ABytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ABytes->size()));
}

void Pugixml(benchmark::State& state, std::string AKind, int AScale)
{
    const std::string* ABytes = &File(AKind, AScale);
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(ABytes->data(), ABytes->size())) state.SkipWithError("pugixml parse failed");
        benchmark::DoNotOptimize(Walk(doc));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ABytes->size()));
}

// One collect and one drop of a pooled item (its quantity goes up by one and
// back: the inventory holds the same after each); AHandled: a handler is told
// of the drop.
void CollectDrop(benchmark::State& state, bool AHandled)
{
    TOwned<TKorvaneInventory> bag(new TKorvaneInventory(nullptr));
    TKorvaneInventoryItemTemplate* ore = bag->AddItemTemplate("ore");
    TKorvaneInventoryCollectState collected;
    TKorvaneInventoryCollectable* item = bag->Collect(ore, 1, collected);
    int told = 0;
    if (AHandled)
        bag->OnItemNotify = [&told](TKorvaneInventory*, TKorvaneInventoryCollectable*, TCollectionNotification) {
            ++told;
        };
    for (auto _ : state) {
        bag->Collect(ore, 1, collected);
        bag->DropCollectedItem(item, 1);
    }
    benchmark::DoNotOptimize(told);
    // Operations per second, reported as the rate the summary reads.
    state.SetBytesProcessed(int64_t(state.iterations()));
}

// A dialogue started, run through a chain of 16 items (each start stops the
// one before and tells the handlers) and stopped.
void DialogueChain(benchmark::State& state)
{
    TOwned<TKorvaneDialogueSystem> system(new TKorvaneDialogueSystem(nullptr));
    int told = 0;
    system->OnBeginDialogueItem = [&told](TKorvaneDialogueItem*, const TKorvaneDialogueItems&) { ++told; };
    system->OnEndDialogueItem = [&told](TKorvaneDialogueItem*) { ++told; };
    TKorvaneDialogue* dialogue = system->Dialogues()->Add();
    std::vector<TKorvaneDialogueItem*> chain;
    TKorvaneDialogueParentItem* parent = dialogue;
    for (int i = 0; i < 16; ++i) {
        TKorvaneDialogueItem* item = parent->Items()->Add();
        item->Events()->Add();
        chain.push_back(item);
        parent = item;
    }
    for (auto _ : state) {
        dialogue->Start();
        for (TKorvaneDialogueItem* item : chain) dialogue->StartItem(item);
        dialogue->Stop();
    }
    benchmark::DoNotOptimize(told);
    state.SetBytesProcessed(int64_t(state.iterations()));
}

const char* const kRuntime[] = {"Runtime_CollectDrop", "Runtime_CollectDropHandled", "Runtime_DialogueChain"};

constexpr int kRepetitions = 5;

// Milliseconds per MB from a rate in bytes per second.
double MsPerMB(double ARate) { return ARate > 0 ? 1e9 / ARate : 0; }

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    for (const char* kind : kKinds)
        for (int scale : kScales) {
            const std::string key = Key(kind, scale);
            benchmark::RegisterBenchmark(("Ours_" + key).c_str(), Ours, std::string(kind), scale)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->UseRealTime()
                ->Repetitions(kRepetitions);
            benchmark::RegisterBenchmark(("Pugixml_" + key).c_str(), Pugixml, std::string(kind), scale)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->UseRealTime()
                ->Repetitions(kRepetitions);
        }
    for (const char* name : kRuntime) {
        std::function<void(benchmark::State&)> run = DialogueChain;
        if (std::string(name) == "Runtime_CollectDrop") run = [](benchmark::State& AState) { CollectDrop(AState, false); };
        if (std::string(name) == "Runtime_CollectDropHandled")
            run = [](benchmark::State& AState) { CollectDrop(AState, true); };
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5)
            ->UseRealTime()
            ->Repetitions(kRepetitions);
    }
    korvane::bench::TSpreadReporter reporter("bytes_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        using korvane::bench::SpreadOf;
        std::printf("\ngame-data loads, wall time, the median of %d interleaved repetitions, the fastest and "
                    "slowest in brackets.\nms/MB: our load time per MB of file (linear: the same at every "
                    "scale; target 10x/1x at most 1.30).\nours/pugixml: our load time over pugixml's "
                    "load_buffer plus a walk reading every name, attribute and text (target at most 2.00).\n",
                    kRepetitions);
        for (const char* kind : kKinds) {
            double first = 0, last = 0;
            for (int scale : kScales) {
                const std::string key = Key(kind, scale);
                const auto ours = SpreadOf(reporter.Runs("Ours_" + key));
                const auto theirs = SpreadOf(reporter.Runs("Pugixml_" + key));
                if (ours.Count == 0 || theirs.Count == 0) continue;
                if (scale == kScales[0]) first = MsPerMB(ours.Median);
                last = MsPerMB(ours.Median);
                std::printf("%-9s %2dx (%5.1f MB): ours %7.2f ms/MB (%.2f..%.2f), pugixml+walk %6.2f ms/MB "
                            "(%.2f..%.2f); ours/pugixml %.2f (range %.2f..%.2f)\n",
                            kind, scale, double(File(kind, scale).size()) / 1e6, MsPerMB(ours.Median),
                            MsPerMB(ours.Max), MsPerMB(ours.Min), MsPerMB(theirs.Median), MsPerMB(theirs.Max),
                            MsPerMB(theirs.Min), theirs.Median / ours.Median, theirs.Min / ours.Max,
                            theirs.Max / ours.Min);
            }
            if (first > 0)
                std::printf("%-9s ms/MB at 10x over 1x: %.2f\n", kind, last / first);
        }
        for (const char* name : kRuntime) {
            const auto run = SpreadOf(reporter.Runs(name));
            if (run.Count == 0) continue;
            std::printf("%-27s %8.1f ns per operation (%.1f..%.1f)\n", name, 1e9 / run.Median, 1e9 / run.Max,
                        1e9 / run.Min);
        }
    });
}
