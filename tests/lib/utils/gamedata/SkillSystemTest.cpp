// The skill system without its thread's timing: the leveling curves, what
// starting a level-up does, identifiers and names, and the skill file
// (round trip, texts of its faults, loading adding to what was held,
// pending level-ups anywhere in the tree).

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <chrono>
#include <utility>
#include <vector>

#include "Korvane.Utils.SkillSystem.h"
#include "Korvane.Xml.Document.h"
#include "Platform.FormResources.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WaitLimit.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using Interp = TKorvaneSkillLevelInterpolation;

// A system on a clock that stands still, so that the leveling thread starts
// nothing on its own and saved progress is exact.
class SkillSystemTest : public ::testing::Test {
protected:
    // The manual clock starts at 10000 ms, expressed in ticks, and moves only when a test advances
    // it. ClockScope makes it the default clock for the fixture's lifetime. ClockScope is declared
    // after Clock, so it is built after the clock and torn down before it.
    SkillSystemTest() : Clock(10000 * TClock::TicksPerMillisecond), ClockScope(&Clock) {}
    // The system has no owner; Owned frees it when the test scope ends.
    static Owned<TKorvaneSkillSystem> NewSystem() { return Owned<TKorvaneSkillSystem>(new TKorvaneSkillSystem(nullptr)); }
    // Writes the whole system to a string stream and returns its text, which is the same text
    // SaveToFile would write.
    static std::string Save(TKorvaneSkillSystem* ASystem)
    {
        Owned<TStringStream> stream(new TStringStream());
        ASystem->SaveToStream(stream.get());
        return stream->DataString();
    }
    // LoadFromStream adds what it reads to what the system already holds, as
    // LoadingKeepsWhatTheSystemHeldAndAddsTheFile shows.
    static void Load(TKorvaneSkillSystem* ASystem, const std::string& AText)
    {
        Owned<TStringStream> stream(new TStringStream(AText));
        ASystem->LoadFromStream(stream.get());
    }

    // Because it stands still unless advanced, progress values saved to files are exact.
    TManualClock Clock;
    TDefaultClockScope ClockScope;
};

TEST_F(SkillSystemTest, LevelingCurves)
{
    struct Case {
        const char* Name;
        Interp Curve;
        int32_t Level;
        float Value, Factor;
        double Expected;
    };
    // Linear is value + level × factor: 1 + 3 = 4, 2.5 + 0 = 2.5, and 1 + 4 × 0.5 = 3. Logarithmic
    // is log2(level × factor), ignoring the value: log2(8) = 3, and a zero or negative product
    // gives 0. With value 1 and factor 1, exponential gives e^3 and its minus-one form e^3 − 1.
    // Results past the float range clamp to FLT_MAX.
    const Case cases[] = {
        {"linear adds level times factor", Interp::LinearInterpolation, 3, 1, 1, 4},
        {"linear keeps the value at level 0", Interp::LinearInterpolation, 0, 2.5f, 3, 2.5},
        {"linear with a factor", Interp::LinearInterpolation, 4, 1, 0.5f, 3},
        {"logarithmic", Interp::LogarithmicInterpolation, 3, 1, 1, std::log2(3.0)},
        {"logarithmic ignores the value", Interp::LogarithmicInterpolation, 8, 100, 1, 3},
        {"logarithmic at level 0 is 0", Interp::LogarithmicInterpolation, 0, 5, 1, 0},
        {"logarithmic of a negative product is 0", Interp::LogarithmicInterpolation, 3, 1, -1, 0},
        {"exponential", Interp::ExponentialInterpolation, 3, 1, 1, std::exp(3.0)},
        {"exponential minus one", Interp::ExponentialMinus1Interpolation, 3, 1, 1, std::exp(3.0) - 1},
        {"exponential minus one at level 0", Interp::ExponentialMinus1Interpolation, 0, 9, 1, 0},
        {"exponential beyond the float range stays finite", Interp::ExponentialInterpolation, 1000, 1, 1, FLT_MAX},
        {"linear beyond the float range stays finite", Interp::LinearInterpolation, INT32_MAX, FLT_MAX, FLT_MAX,
         FLT_MAX},
    };
    // One skill is reused for every case; only its curve changes between cases.
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkill* skill = system->AddGroup()->AddSkill();
    for (const Case& c : cases) {
        skill->SetInterpolation(c.Curve);
        EXPECT_FLOAT_EQ(skill->InterpolateSkillValue(c.Level, c.Value, c.Factor), float(c.Expected)) << c.Name;
    }
}

TEST_F(SkillSystemTest, StartingALevelUp)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkillGroup* group = system->AddGroup();

    // A new skill (maximum level 0) with an enabled successor hands over at once.
    TKorvaneSkill* skill = group->AddSkill();
    // A new skill's maximum level is 0, so it is already at its maximum. StartLevelingUp therefore
    // queues nothing and returns nullptr. Instead it hands activation straight to its first
    // successor, and its own level stays 0.
    skill->SetActivated(true);
    TKorvaneSkill* next = skill->AddSkill();
    EXPECT_EQ(skill->StartLevelingUp(), nullptr);
    EXPECT_FALSE(skill->Activated());
    EXPECT_TRUE(next->Activated());
    EXPECT_EQ(skill->Level(), 0);
    EXPECT_EQ(system->Leveling()->ProcessCount(), 0);

    // A disabled successor does not take over: a process is queued toward it.
    TKorvaneSkill* blocked = group->AddSkill();
    blocked->AddSkill()->SetEnabled(false);
    // The huge leveling time keeps this process from finishing during the test, so later process
    // counts stay stable.
    blocked->SetLevelingTime(1000000000);
    TKorvaneSkillProcess* p = blocked->StartLevelingUp();
    ASSERT_NE(p, nullptr);
    // The destination defaults to the first successor even though that successor is disabled.
    EXPECT_EQ(p->Destination(), blocked->Skills()->Items(0));

    // Without successors: the next level with the curve's value, for the leveling time.
    TKorvaneSkill* alone = group->AddSkill();
    alone->SetLevel(3);
    alone->SetLevelingTime(2500);
    alone->SetInterpolation(Interp::ExponentialInterpolation);
    // Trace: level 3 leads to ToLevel 4. The expected NewValue, e^3, is the exponential row of
    // LevelingCurves at level 3 with value 1 and factor 1.
    p = alone->StartLevelingUp();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Skill(), alone);
    EXPECT_EQ(p->Destination(), nullptr);
    EXPECT_EQ(p->ToLevel(), 4);
    EXPECT_FLOAT_EQ(p->NewValue(), float(std::exp(3.0)));
    EXPECT_EQ(p->TotalTime(), 2500);
    // The leveling thread starts it on its next pass: its first pass (when it
    // started) may or may not have come before the process was queued, and
    // a later one comes each time the clock moves on by a pass's interval.
    // The other queued process takes far longer than any of these steps, and
    // this one is seen started long before it could finish.
    const auto limit = std::chrono::steady_clock::now() + test::FailingWaitLimit;
    while (!p->IsStarted() && std::chrono::steady_clock::now() < limit) {
        Clock.AdvanceMilliseconds(TKorvaneSkillProcessThread::PassInterval);
        // The short sleep gives the leveling thread time to run its pass before the loop checks
        // again.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(p->IsStarted());
    // Nothing stops a second process; both aim at the same next level.
    TKorvaneSkillProcess* again = alone->StartLevelingUp();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ToLevel(), 4);
    // Three processes are queued: blocked's, and alone's two.
    EXPECT_EQ(system->Leveling()->ProcessCount(), 3);

    // The top level does not overflow.
    alone->SetLevel(INT32_MAX);
    EXPECT_EQ(alone->StartLevelingUp()->ToLevel(), INT32_MAX);
}

TEST_F(SkillSystemTest, FinishingAtTheMaximumLevelHandsOverAndANegativeMaximumNever)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkillGroup* group = system->AddGroup();
    TKorvaneSkill* skill = group->AddSkill();
    TKorvaneSkill* dest = group->AddSkill();
    skill->SetActivated(true);
    skill->SetMaxLevel(5);
    skill->SetLevel(4);
    // Trace: level 4 of a maximum 5 queues a process to level 5, aimed at dest. Finishing it
    // reaches the maximum, which deactivates the skill and activates dest.
    TKorvaneSkillProcess* p = skill->StartLevelingUp(dest);
    ASSERT_NE(p, nullptr);
    skill->FinishLeveling(p);
    EXPECT_EQ(skill->Level(), 5);
    EXPECT_FALSE(skill->Activated());
    EXPECT_TRUE(dest->Activated());

    TKorvaneSkill* endless = group->AddSkill();
    endless->SetActivated(true);
    endless->SetMaxLevel(-1);
    // A maximum of -1 is never reached. ApplyLevel returns false even at level 1000, the skill
    // stays active, and level-ups keep being queued.
    EXPECT_FALSE(endless->ApplyLevel(1000, 1, dest));
    EXPECT_TRUE(endless->Activated());
    EXPECT_NE(endless->StartLevelingUp(dest), nullptr);
}

TEST_F(SkillSystemTest, SkillsAreKeyedByTheirOwnIdentifiers)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkillGroup* group = system->AddGroup();
    TKorvaneSkill* a = group->AddSkill();
    TKorvaneSkill* b = group->AddSkill();
    TKorvaneSkill* c = group->AddSkill();
    a->SetId("archery");
    b->SetId("blades");
    c->SetId("cooking");
    a->SetActivated(true);
    b->SetActivated(true);
    TKorvaneSkill* sub = b->AddSkill();
    sub->SetId("sabre");

    // FindSkillByName matches the Id among the group's direct skills only. Neither a successor's
    // Id nor the class name finds anything.
    EXPECT_EQ(group->FindSkillByName("blades"), b);
    EXPECT_EQ(group->FindSkillByName("sabre"), nullptr) << "successors are not searched";
    EXPECT_EQ(group->FindSkillByName("TKorvaneSkill"), nullptr);
    EXPECT_EQ(b->DisplayName(), "blades");
    std::map<std::string, TKorvaneSkill*> active;
    // GetActivatedSkills keys the map by Id and leaves out c, which was never activated.
    group->GetActivatedSkills(active);
    EXPECT_EQ(active, (std::map<std::string, TKorvaneSkill*>{{"archery", a}, {"blades", b}}));

    // FindSkillByGUID also searches only group members: it finds c but not the successor sub.
    EXPECT_EQ(system->FindSkillByGUID(c->GUID()), c);
    EXPECT_EQ(system->FindSkillByGUID(sub->GUID()), nullptr);
    EXPECT_NE(a->GUID(), b->GUID());
    // New items are named and identified by prefix and number.
    EXPECT_EQ(group->Id().rfind("Group-", 0), 0u) << group->Id();
    EXPECT_EQ(group->Id(), group->GetName());
    EXPECT_EQ(system->Name().rfind("SkillSystem_", 0), 0u) << system->Name();
}

TEST_F(SkillSystemTest, NamesFollowTheSystemsLanguage)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkill* skill = system->AddGroup()->AddSkill();
    // The name is stored under the system's current language, which is en-us at this point.
    skill->SetName("Sword");
    // Id 2 maps to "de-de" in the language table. The en-us name is not used as a fallback, so
    // GetName returns "".
    system->SetLanguage(2);
    EXPECT_EQ(system->GetCurrentLanguageId(), "de-de");
    EXPECT_EQ(skill->GetName(), "");
    skill->SetName("Schwert");
    EXPECT_EQ(skill->GetNames("en-us"), "Sword");
    EXPECT_EQ(skill->GetName(), "Schwert");
    // Setting an empty name removes the language's entry rather than storing an empty text.
    skill->SetName("");
    EXPECT_EQ(skill->NameMap().count("de-de"), 0u);
    // An unknown id falls back to en-us, where "Sword" is still held.
    system->SetLanguage(99);
    EXPECT_EQ(system->GetCurrentLanguageId(), "en-us");
    EXPECT_EQ(skill->GetName(), "Sword");
}

// A system with every kind of field set, and processes with and without
// destination, one of them 400 ms under way.
Owned<TKorvaneSkillSystem> FilledSystem()
{
    // The groups hold every kind of field, and the two processes cover the cases with and without
    // a destination.
    Owned<TKorvaneSkillSystem> system(new TKorvaneSkillSystem(nullptr));
    system->SetName("Hero");
    system->SetLanguage(2);
    system->SetPosition(TPointF(1.5f, -2.25f));
    TKorvaneSkillGroup* group = system->AddGroup();
    group->SetId("combat");
    group->SetNames("en-us", "Combat");
    // The & and < in this name check that the file escapes text correctly.
    group->SetNames("de-de", "Kampf & <Krieg>");
    group->SetIcon(3);
    group->SetEnabled(false);
    group->SetPosition(TPointF(4, 0.1f));
    TKorvaneSkill* sword = group->AddSkill();
    sword->SetId("sword");
    sword->SetActivated(true);
    sword->SetValue(2.5f);
    sword->SetFactor(0.3f);
    sword->SetInterpolation(Interp::ExponentialMinus1Interpolation);
    sword->SetLevel(3);
    sword->SetMaxLevel(10);
    sword->SetLevelingTime(2500);
    // Data holds a string, an integer and a double across the three skills, so each value kind is
    // written and read.
    sword->SetData(TMz_XmlValue::FromString("sharp edge"));
    TKorvaneSkill* sabre = sword->AddSkill();
    sabre->SetId("sabre");
    sabre->SetData(TMz_XmlValue::FromInteger(-7));
    TKorvaneSkill* shield = group->AddSkill();
    shield->SetId("shield");
    shield->SetData(TMz_XmlValue::FromDouble(0.25));
    // A second group with no skills checks that empty groups survive a save and load.
    system->AddGroup()->SetId("magic");

    // Sword is at level 3 with a maximum of 10, so a process to level 4 toward shield is queued.
    // The clock stands still, so this process has not started when the file is saved.
    sword->StartLevelingUp(shield);
    // This process is built directly with skill shield, no destination, total time 1000 and new
    // value 9.5.
    auto* underWay = new TKorvaneSkillProcess(shield, nullptr, 1000, 1, 9.5f);
    // It is started 400 ms before now. Because the clock never moves, the file records progress
    // exactly 400.
    underWay->Start(system->Leveling()->Now() - 400);
    system->Leveling()->AddProcess(underWay);
    return system;
}

TEST_F(SkillSystemTest, FileKeepsGroupsSkillsAndRunningProcesses)
{
    Owned<TKorvaneSkillSystem> source = FilledSystem();
    const std::string text = Save(source.get());
    // The file starts with the full declaration, ending in CRLF.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("<skillsystem id=\"Hero\""), std::string::npos);
    // Positions are written as "x;y".
    EXPECT_NE(text.find("position=\"1.5;-2.25\""), std::string::npos);
    EXPECT_NE(text.find("id=\"sword\""), std::string::npos);
    EXPECT_NE(text.find("progress=\"400\""), std::string::npos) << text;

    Owned<TKorvaneSkillSystem> loaded = NewSystem();
    Load(loaded.get(), text);
    EXPECT_EQ(loaded->Name(), "Hero");
    EXPECT_EQ(loaded->Language(), 2);
    EXPECT_EQ(loaded->Position(), TPointF(1.5f, -2.25f));
    ASSERT_EQ(loaded->Groups()->Count(), 2);
    TKorvaneSkillGroup* group = loaded->Groups()->Items(0);
    EXPECT_EQ(group->Id(), "combat");
    EXPECT_EQ(group->NameMap(), source->Groups()->Items(0)->NameMap());
    EXPECT_EQ(group->Icon(), 3);
    EXPECT_FALSE(group->Enabled());
    EXPECT_EQ(group->Position(), TPointF(4, 0.1f));
    // GUIDs are stored in the file and restored, unlike the GUIDs new items receive.
    EXPECT_EQ(group->GUID(), source->Groups()->Items(0)->GUID());
    ASSERT_EQ(group->Skills()->Count(), 2);
    TKorvaneSkill* sword = group->FindSkillByName("sword");
    ASSERT_NE(sword, nullptr);
    EXPECT_TRUE(sword->Activated());
    EXPECT_EQ(sword->Value(), 2.5f);
    EXPECT_EQ(sword->Factor(), 0.3f);
    EXPECT_EQ(sword->Interpolation(), Interp::ExponentialMinus1Interpolation);
    EXPECT_EQ(sword->Level(), 3);
    EXPECT_EQ(sword->MaxLevel(), 10);
    EXPECT_EQ(sword->LevelingTime(), 2500);
    EXPECT_EQ(sword->Data(), TMz_XmlValue::FromString("sharp edge"));
    ASSERT_EQ(sword->Skills()->Count(), 1);
    EXPECT_EQ(sword->Skills()->Items(0)->Data(), TMz_XmlValue::FromInteger(-7));
    TKorvaneSkill* shield = group->FindSkillByName("shield");
    ASSERT_NE(shield, nullptr);
    EXPECT_EQ(shield->Data(), TMz_XmlValue::FromDouble(0.25));

    std::vector<const TKorvaneSkillProcess*> processes;
    loaded->Leveling()->ForEachProcess([&](const TKorvaneSkillProcess& p) { processes.push_back(&p); });
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0]->Skill(), sword);
    EXPECT_EQ(processes[0]->Destination(), shield);
    EXPECT_EQ(processes[0]->ToLevel(), 4);
    // It had not started when saved: it starts when read, with nothing spent.
    EXPECT_TRUE(processes[0]->IsStarted());
    // StartTime equals the loaded system's Now, so no progress has been spent.
    EXPECT_EQ(processes[0]->StartTime(), loaded->Leveling()->Now());
    EXPECT_EQ(processes[1]->Skill(), shield);
    EXPECT_EQ(processes[1]->Destination(), nullptr);
    EXPECT_EQ(processes[1]->NewValue(), 9.5f);
    EXPECT_EQ(processes[1]->TotalTime(), 1000);
    EXPECT_TRUE(processes[1]->IsStarted());
    // Saved progress 400 comes back as a start time 400 ms ago, so the next save writes 400 again.
    EXPECT_EQ(processes[1]->StartTime(), loaded->Leveling()->Now() - 400);

    // What was read writes the same file again.
    EXPECT_EQ(Save(loaded.get()), text);
}

TEST_F(SkillSystemTest, LoadingKeepsWhatTheSystemHeldAndAddsTheFile)
{
    const std::string text = Save(FilledSystem().get());
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkill* own = system->AddGroup()->AddSkill();
    own->SetLevelingTime(5);
    // The system's own process is queued before either load, so it stays first in order.
    ASSERT_NE(own->StartLevelingUp(), nullptr);
    Load(system.get(), text);
    Load(system.get(), text);
    // The same file twice doubles the groups and their processes.
    ASSERT_EQ(system->Groups()->Count(), 1 + 2 + 2);
    EXPECT_EQ(system->Groups()->Items(0)->Skills()->Items(0), own);
    std::vector<const TKorvaneSkillProcess*> processes;
    system->Leveling()->ForEachProcess([&](const TKorvaneSkillProcess& p) { processes.push_back(&p); });
    // There is one own process, plus two processes from each load.
    ASSERT_EQ(processes.size(), 1u + 2 + 2);
    EXPECT_EQ(processes[0]->Skill(), own);
    // Each copy's processes keep to the skills of that copy, though the
    // GUIDs are the same.
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(copy);
        // Each copy's combat group sits at index 1 or 3, and its two processes sit at positions 1
        // and 2 or 3 and 4.
        const TKorvaneSkillGroup* combat = system->Groups()->Items(1 + 2 * copy);
        EXPECT_EQ(processes[1 + 2 * copy]->Skill(), combat->FindSkillByName("sword"));
        EXPECT_EQ(processes[1 + 2 * copy]->Destination(), combat->FindSkillByName("shield"));
        EXPECT_EQ(processes[2 + 2 * copy]->Skill(), combat->FindSkillByName("shield"));
    }
}

// A pending level-up reads back with its skill and destination wherever
// they sit in the tree.
TEST_F(SkillSystemTest, PendingLevelUpsReadBackWhereverTheirSkillsSit)
{
    struct Case {
        const char* Name;
        // The skill that levels up and its destination, by identifier.
        const char* Skill;
        const char* Destination;
        bool Default; // StartLevelingUp toward the first sub-skill
    } cases[] = {
        {"top-level destination", "sword", "shield", false},
        {"sub-skill destination", "sword", "sabre", true},
        {"a sub-skill's own level-up", "sabre", "rapier", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Owned<TKorvaneSkillSystem> system = NewSystem();
        TKorvaneSkillGroup* group = system->AddGroup();
        std::map<std::string, TKorvaneSkill*> skills;
        // The helper adds a skill under AParent at level 1 of a maximum 5, with time 3000. It
        // records the skill by Id and returns it, so calls can nest.
        auto add = [&](TKorvaneSkillGroup* AParent, const std::string& AId) {
            TKorvaneSkill* s = AParent->AddSkill();
            s->SetId(AId);
            s->SetMaxLevel(5); // not maxed out: leveling up queues a process
            s->SetLevel(1);
            s->SetLevelingTime(3000);
            return skills[AId] = s;
        };
        // The tree is group → sword → sabre → rapier, with shield directly in the group.
        add(add(group, "sword"), "sabre");
        add(skills["sabre"], "rapier");
        add(group, "shield");
        TKorvaneSkill* skill = skills[c.Skill];
        TKorvaneSkillProcess* started =
            c.Default ? skill->StartLevelingUp() : skill->StartLevelingUp(skills[c.Destination]);
        ASSERT_NE(started, nullptr);
        ASSERT_EQ(started->Destination(), skills[c.Destination]);
        const std::string text = Save(system.get());

        Owned<TKorvaneSkillSystem> loaded = NewSystem();
        Load(loaded.get(), text);
        std::vector<const TKorvaneSkillProcess*> processes;
        loaded->Leveling()->ForEachProcess([&](const TKorvaneSkillProcess& p) { processes.push_back(&p); });
        ASSERT_EQ(processes.size(), 1u);
        ASSERT_NE(processes[0]->Skill(), nullptr);
        ASSERT_NE(processes[0]->Destination(), nullptr);
        EXPECT_EQ(processes[0]->Skill()->Id(), c.Skill);
        EXPECT_EQ(processes[0]->Skill()->GUID(), skill->GUID());
        EXPECT_EQ(processes[0]->Destination()->Id(), c.Destination);
        EXPECT_EQ(processes[0]->Destination()->GUID(), skills[c.Destination]->GUID());
        // Level 1 leads to 2 in every case.
        EXPECT_EQ(processes[0]->ToLevel(), 2);
        EXPECT_EQ(processes[0]->NewValue(), started->NewValue());
        EXPECT_EQ(processes[0]->TotalTime(), 3000);
        EXPECT_EQ(Save(loaded.get()), text);
    }
}

TEST_F(SkillSystemTest, FaultsOfTheFile)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    const std::string guid = "{11111111-2222-3333-4444-555555555555}";
    const std::string groups = "<groups><group><skills><skill guid=\"" + guid + "\"/></skills></group></groups>";
    struct Case {
        const char* Name;
        std::string Text;
        std::string Message;
    };
    std::string nested = "<skill/>";
    // The innermost skill is wrapped MaxNesting times, which gives one skill level more than the
    // reader accepts. The same depth minus one loads in
    // SuccessorsAsDeepAsAllowedAreWrittenBackAsRead.
    for (int i = 0; i < TKorvaneSkillGroup::MaxNesting; ++i) nested = "<skill><skills>" + nested + "</skills></skill>";
    // skillsystem must be the document's element right after the declaration. If it is nested or
    // the declaration is missing, the same message results. A skillsystem without groups fails
    // too. The process GUID differs from the one skill's GUID only in its first part.
    const Case cases[] = {
        {"no skill system", head + "<other/>", "root node \"skillsystem\" not found!"},
        {"successors nested too deeply",
         head + "<skillsystem><groups><group><skills>" + nested + "</skills></group></groups></skillsystem>",
         "skills nested deeper than 100 levels"},
        {"a skill system inside another element", head + "<a><skillsystem><language>1</language></skillsystem></a>",
         "root node \"skillsystem\" not found!"},
        {"no declaration", "<skillsystem/>", "root node \"skillsystem\" not found!"},
        {"empty skill system", head + "<skillsystem id=\"S\"/>", "skill groups not found!"},
        {"process of an unknown skill",
         head + "<skillsystem>" + groups + "<processes><process skill=\"{00000000-2222-3333-4444-555555555555}\"/>" +
             "</processes></skillsystem>",
         "failed to load leveling process - skill not found"},
        {"process without a skill", head + "<skillsystem>" + groups + "<processes><process/></processes></skillsystem>",
         "failed to load leveling process - skill not found"},
        {"process of an unknown destination",
         head + "<skillsystem>" + groups + "<processes><process skill=\"" + guid + "\" dest=\"{x}\"/>" +
             "</processes></skillsystem>",
         "failed to load leveling process - destination not found"},
        {"value that is no number",
         head + "<skillsystem><groups><group><skills><skill><value>high</value></skill></skills>" +
             "</group></groups></skillsystem>",
         "invalid number \"high\" in \"value\""},
        {"unknown curve",
         head + "<skillsystem><groups><group><skills><skill><interpolation>Cubic</interpolation></skill></skills>" +
             "</group></groups></skillsystem>",
         "invalid skill interpolation \"Cubic\""},
    };
    for (const Case& c : cases) {
        Owned<TKorvaneSkillSystem> system = NewSystem();
        // Each message must match exactly, and each load uses a fresh system.
        EXPECT_EQ(MessageOf([&] { Load(system.get(), c.Text); }), c.Message) << c.Name;
    }
    Owned<TKorvaneSkillSystem> system = NewSystem();
    // These two checks only require an exception of the named type. Unclosed XML raises a parse
    // error, and a language that is not a number raises an invalid cast.
    EXPECT_NE(MessageOf<EMz_XmlParseError>([&] { Load(system.get(), head + "<skillsystem><groups>"); }),
              "(no exception)");
    EXPECT_NE(MessageOf<EInvalidCast>([&] { Load(system.get(), head + "<skillsystem><language>x</language></skillsystem>"); }),
              "(no exception)");
}

TEST_F(SkillSystemTest, FileFormsOfNamesAndPositions)
{
    const std::string text =
        "<?xml version=\"1.0\"?>\r\n<skillsystem position=\"1;2;3\"><groups>"
        "<group id=\"a\" position=\"x;2.5\"><name lang=\"de-de\">Alt</name></group>"
        "<group id=\"b\" position=\"7\"><name><lang id=\"en-us\">Plain</lang><lang id=\"de-de\"><![CDATA[<Fett>]]>"
        "</lang><other id=\"x\">no</other></name></group>"
        "<group id=\"c\"><name type=\"multilingual\" /></group>"
        "</groups></skillsystem>";
    Owned<TKorvaneSkillSystem> system = NewSystem();
    // This position must be overwritten, which shows that a position of three parts is read as the
    // origin rather than ignored.
    system->SetPosition(TPointF(5, 5));
    Load(system.get(), text);
    EXPECT_EQ(system->Position(), TPointF(0, 0)) << "three parts give the origin";
    ASSERT_EQ(system->Groups()->Count(), 3);
    TKorvaneSkillGroup* a = system->Groups()->Items(0);
    // "x;2.5" gives (0, 2.5). The next group's single part "7" gives the origin.
    EXPECT_EQ(a->Position(), TPointF(0, 2.5f)) << "a part that does not parse is 0";
    // The older form adds its language to the names the new group was given.
    EXPECT_EQ(a->NameMap().size(), 2u);
    EXPECT_EQ(a->GetNames("de-de"), "Alt");
    EXPECT_EQ(a->GetNames("en-us").rfind("Group-", 0), 0u);
    TKorvaneSkillGroup* b = system->Groups()->Items(1);
    EXPECT_EQ(b->Position(), TPointF(0, 0));
    // Only lang children count, so "other" is ignored. The CDATA text is kept with its angle
    // brackets.
    EXPECT_EQ(b->NameMap(), (std::map<std::string, std::string>{{"en-us", "Plain"}, {"de-de", "<Fett>"}}));
    // What a group whose names were all removed writes: no names, not the
    // name a new group is given.
    EXPECT_TRUE(system->Groups()->Items(2)->NameMap().empty());
    Owned<TKorvaneSkillSystem> again = NewSystem();
    Load(again.get(), Save(system.get()));
    EXPECT_TRUE(again->Groups()->Items(2)->NameMap().empty());
}

TEST_F(SkillSystemTest, ProcessesFindTheFirstSkillOfTheirGUIDAmongTheGroupsReadBeforeThem)
{
    // g1 is given to two skills, first and second. g2 belongs to a skill in a groups element that
    // follows the first process.
    const std::string g1 = "{11111111-2222-3333-4444-555555555555}";
    const std::string g2 = "{99999999-2222-3333-4444-555555555555}";
    auto skill = [](const std::string& AGuid, const std::string& AId) {
        return "<skill guid=\"" + AGuid + "\" id=\"" + AId + "\"/>";
    };
    auto process = [](const std::string& AGuid) {
        return "<processes><process skill=\"" + AGuid + "\" progress=\"0\"/></processes>";
    };
    const std::string text = "<?xml version=\"1.0\"?><skillsystem>"
                             "<groups><group><skills>" + skill(g1, "first") + skill(g1, "second") +
                             "</skills></group></groups>" + process(g1) +
                             "<groups><group><skills>" + skill(g2, "later") + "</skills></group></groups>" +
                             process(g2) + "</skillsystem>";
    Owned<TKorvaneSkillSystem> system = NewSystem();
    Load(system.get(), text);
    std::vector<std::string> ids;
    system->Leveling()->ForEachProcess([&](const TKorvaneSkillProcess& p) { ids.push_back(p.Skill()->Id()); });
    // The first process binds to "first", the earlier of the two skills sharing g1. The second
    // binds to "later", found because its groups came before it in the file.
    EXPECT_EQ(ids, (std::vector<std::string>{"first", "later"}));
}

TEST_F(SkillSystemTest, ValuesOfEveryMagnitudeReadBack)
{
    // The values include extremes, a subnormal and 0.1, which has no exact binary form.
    // 16777217.0f is already 2^24 as a float. Exact equality after reading requires the written
    // text to recover the very same float.
    const float values[] = {1e20f, -3e38f, 1e-40f, 0.1f, FLT_MAX, 16777217.0f};
    for (float v : values) {
        Owned<TKorvaneSkillSystem> system = NewSystem();
        TKorvaneSkill* skill = system->AddGroup()->AddSkill();
        skill->SetValue(v);
        skill->SetFactor(-v);
        skill->SetPosition(TPointF(v, -v));
        Owned<TKorvaneSkillSystem> loaded = NewSystem();
        Load(loaded.get(), Save(system.get()));
        TKorvaneSkill* back = loaded->Groups()->Items(0)->Skills()->Items(0);
        EXPECT_EQ(back->Value(), v);
        EXPECT_EQ(back->Factor(), -v);
        EXPECT_EQ(back->Position(), TPointF(v, -v));
    }
}

TEST_F(SkillSystemTest, SuccessorsAsDeepAsAllowedAreWrittenBackAsRead)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkillGroup* parent = system->AddGroup();
    // This is the deepest chain the reader accepts: the group plus MaxNesting nested skills. It
    // must load and then write identical text.
    for (int i = 0; i < TKorvaneSkillGroup::MaxNesting; ++i) parent = parent->AddSkill();
    const std::string text = Save(system.get());
    Owned<TKorvaneSkillSystem> loaded = NewSystem();
    Load(loaded.get(), text);
    EXPECT_EQ(Save(loaded.get()), text);
}

TEST_F(SkillSystemTest, RemovedAndFreedSkillsTakeTheirProcessesAlong)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    TKorvaneSkillGroup* group = system->AddGroup();
    TKorvaneSkill* kept = system->AddGroup()->AddSkill();
    TKorvaneSkill* inner = group->AddSkill()->AddSkill();
    TKorvaneSkill* doomed = kept->AddSkill();
    kept->SetMaxLevel(-1);
    group->Skills()->Items(0)->SetMaxLevel(-1);
    // Four processes result. Group's skill aims at kept. inner aims at nothing, having no
    // successors. kept's call with no argument aims at doomed, its first successor. kept's last
    // call aims at doomed explicitly.
    ASSERT_NE(group->Skills()->Items(0)->StartLevelingUp(kept), nullptr);
    ASSERT_NE(inner->StartLevelingUp(), nullptr);
    ASSERT_NE(kept->StartLevelingUp(), nullptr);
    ASSERT_NE(kept->StartLevelingUp(doomed), nullptr);
    ASSERT_EQ(system->Leveling()->ProcessCount(), 4);

    // RemoveGroup drops the two processes whose skills sit in the group but does not free the
    // group. removed takes ownership and frees it.
    system->RemoveGroup(group);
    Owned<TKorvaneSkillGroup> removed(group);
    EXPECT_EQ(system->Groups()->Count(), 1);
    EXPECT_EQ(system->Leveling()->ProcessCount(), 2);
    removed.reset();

    // Freeing doomed keeps both of kept's processes, since both aimed at doomed. Each loses only
    // its destination.
    doomed->Free();
    int toDoomed = 0;
    system->Leveling()->ForEachProcess([&](const TKorvaneSkillProcess& p) { toDoomed += p.Destination() != nullptr; });
    EXPECT_EQ(toDoomed, 0);
    EXPECT_EQ(system->Leveling()->ProcessCount(), 2);
    // The file of what is left still loads.
    Owned<TKorvaneSkillSystem> other = NewSystem();
    Load(other.get(), Save(system.get()));
    EXPECT_EQ(other->Leveling()->ProcessCount(), 2);
}

// Every skill of AGroup at any depth, AGroup's own first when it is a skill.
void CollectSkills(TKorvaneSkillGroup* AGroup, std::vector<TKorvaneSkill*>& ASkills)
{
    // Groups and skills share the TKorvaneSkillGroup base, so the cast picks out skills. A skill
    // is added before its successors, which makes the order a depth-first preorder.
    if (auto* skill = dynamic_cast<TKorvaneSkill*>(AGroup)) ASkills.push_back(skill);
    for (int i = 0; i < AGroup->Skills()->Count(); ++i) CollectSkills(AGroup->Skills()->Items(i), ASkills);
}

std::vector<TKorvaneSkill*> AllSkills(TKorvaneSkillSystem* ASystem)
{
    std::vector<TKorvaneSkill*> skills;
    for (int g = 0; g < ASystem->Groups()->Count(); ++g) CollectSkills(ASystem->Groups()->Items(g), skills);
    return skills;
}

using TProcessNames = std::vector<std::pair<const TKorvaneSkill*, const TKorvaneSkill*>>;

// The skill and destination of every pending process, in order.
TProcessNames PendingProcesses(TKorvaneSkillSystem* ASystem)
{
    TProcessNames names;
    ASystem->Leveling()->ForEachProcess(
        [&](const TKorvaneSkillProcess& p) { names.emplace_back(p.Skill(), p.Destination()); });
    return names;
}

// However a skill goes (its group freed or cleared away, its parent skill
// freed, a form read into the system that replaces its groups), its pending
// level-ups go with it and those handing over to it forget it: nothing is
// left that names a freed skill, which a new skill made at the same address
// would otherwise receive.
TEST_F(SkillSystemTest, EveryWayASkillGoesTakesItsProcessesAlong)
{
    // This form gives Groups twice: first one empty group, then one group holding one skill.
    const std::string twice = "object Skills: TKorvaneSkillSystem\n  Groups = <\n    item\n    end>\n"
                              "  Groups = <\n    item\n      Skills = <\n        item\n        end>\n    end>\nend\n";
    const struct {
        const char* Way;
        // Frees what it frees; answers whether the skill kept in the second group stays.
        std::function<bool(TKorvaneSkillSystem*, TKorvaneSkillGroup*, TKorvaneSkill*)> Go;
    } ways[] = {
        {"its group freed", [](auto*, auto* AGroup, auto*) { AGroup->Free(); return true; }},
        {"the groups cleared", [](auto* ASystem, auto*, auto*) { ASystem->Groups()->Clear(); return false; }},
        {"its parent skill freed", [](auto*, auto*, auto* AParent) { AParent->Free(); return true; }},
        {"the system's own form read into it",
         [](auto* ASystem, auto*, auto*) {
             // Reading its own form back replaces all the groups, so every old skill goes, kept
             // included.
             ReadComponentResource(ASystem, WriteComponentResource(ASystem));
             return false;
         }},
        {"a form giving Groups twice",
         [&](auto* ASystem, auto*, auto*) {
             ReadComponentResource(ASystem, twice);
             return false;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.Way);
        Owned<TKorvaneSkillSystem> system = NewSystem();
        system->SetName("Skills");
        TKorvaneSkillGroup* group = system->AddGroup();
        TKorvaneSkill* parent = group->AddSkill();
        TKorvaneSkill* child = parent->AddSkill();
        TKorvaneSkill* grandchild = child->AddSkill();
        TKorvaneSkill* kept = system->AddGroup()->AddSkill();
        // A maximum of -1 makes every call below queue a process.
        for (TKorvaneSkill* s : {parent, child, grandchild, kept}) s->SetMaxLevel(-1);
        // child aims at grandchild, its first successor. grandchild has no successor and aims at
        // nothing. kept aims at child. That makes three processes.
        ASSERT_NE(child->StartLevelingUp(), nullptr);
        ASSERT_NE(grandchild->StartLevelingUp(), nullptr);
        ASSERT_NE(kept->StartLevelingUp(child), nullptr);
        ASSERT_EQ(system->Leveling()->ProcessCount(), 3);

        const bool keptStays = way.Go(system.get(), group, parent);
        // Freeing the group or the parent removes child and grandchild. kept's process survives
        // without its destination. The other ways replace every group, so nothing is left.
        const TProcessNames expected = keptStays ? TProcessNames{{kept, nullptr}} : TProcessNames{};
        EXPECT_EQ(PendingProcesses(system.get()), expected);
        // What is left is written and read back whole.
        Owned<TKorvaneSkillSystem> other = NewSystem();
        Load(other.get(), Save(system.get()));
        EXPECT_EQ(other->Leveling()->ProcessCount(), keptStays ? 1 : 0);
    }
}

// A process names skills of its own system only: a destination of another
// system, or of none, is refused; a skill moved into another system takes
// its processes along when it goes there.
TEST_F(SkillSystemTest, AProcessNamesSkillsOfItsOwnSystemOnly)
{
    Owned<TKorvaneSkillSystem> system = NewSystem();
    Owned<TKorvaneSkillSystem> other = NewSystem();
    TKorvaneSkill* skill = system->AddGroup()->AddSkill();
    skill->SetMaxLevel(-1);
    TKorvaneSkill* foreign = other->AddGroup()->AddSkill();
    // A skill in no system at all.
    Owned<TKorvaneSkill> loose(new TKorvaneSkill(nullptr));
    for (TKorvaneSkill* dest : {foreign, loose.get()}) {
        // Nothing is queued for a foreign or loose destination; the error names both Ids.
        EXPECT_EQ(MessageOf([&] { skill->StartLevelingUp(dest); }),
                  "skill \"" + dest->Id() + "\" is not a skill of the system of \"" + skill->Id() + "\"");
        EXPECT_EQ(system->Leveling()->ProcessCount(), 0);
    }

    TKorvaneSkill* moved = system->AddGroup()->AddSkill();
    moved->SetMaxLevel(-1);
    ASSERT_NE(moved->StartLevelingUp(), nullptr);
    ASSERT_NE(skill->StartLevelingUp(moved), nullptr);
    // SetCollection moves the skill into the other system's first group, and clearing those groups
    // then frees it. Its own process goes with it. skill's process toward it forgets its
    // destination, and other ends with none.
    moved->SetCollection(other->Groups()->Items(0)->Skills());
    other->Groups()->Clear();
    EXPECT_EQ(PendingProcesses(system.get()), (TProcessNames{{skill, nullptr}}));
    EXPECT_EQ(other->Leveling()->ProcessCount(), 0);
}

// A seeded walk over the kind: trees of groups and skills a few levels deep,
// level-ups queued between random skills, and skills going in every way at
// random; after each step the pending processes are exactly those of a model
// that drops the processes of every skill gone and forgets it as a
// destination.
TEST_F(SkillSystemTest, SeededWalkOfSkillsGoingWhileTheirLevelUpsWait)
{
    // Runs 3 seeds, or 200 when the deep variant is chosen.
    const int seeds = test::QuickOrDeep(3, 200);
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Multiplying by a prime spreads the seeds; every run of a seed repeats the same walk.
        std::mt19937 random(uint32_t(seed) * 7919u);
        // Returns a uniform number in 0 to ALimit − 1, so ALimit must be above 0.
        auto below = [&](size_t ALimit) { return size_t(std::uniform_int_distribution<size_t>(0, ALimit - 1)(random)); };
        Owned<TKorvaneSkillSystem> system = NewSystem();
        system->SetName("Skills");
        TProcessNames model;
        for (int step = 0; step < 40; ++step) {
            std::vector<TKorvaneSkill*> skills = AllSkills(system.get());
            // Actions 0 to 2 grow the tree, and are also taken whenever no skill exists. Actions 3
            // to 5 queue a level-up. Actions 6 to 8 make something go.
            const size_t action = below(9);
            if (action < 3 || skills.empty()) {
                // Grow: a group, or a skill under a random group or skill.
                const size_t g = system->Groups()->Count();
                // A new group is made when there is none, and otherwise one time in four.
                // Otherwise the new skill goes under a random group or a random skill, with even
                // odds.
                TKorvaneSkillGroup* at = g == 0 || below(4) == 0 ? system->AddGroup()
                                         : skills.empty() || below(2) == 0
                                             ? system->Groups()->Items(int(below(g)))
                                             : static_cast<TKorvaneSkillGroup*>(skills[below(skills.size())]);
                at->AddSkill()->SetMaxLevel(-1);
            } else if (action < 6) {
                TKorvaneSkill* skill = skills[below(skills.size())];
                // Half the time the destination is an explicit nullptr. The model expects that to
                // stay a process without destination, unlike the call with no argument. The
                // destination may also be the skill itself.
                TKorvaneSkill* dest = below(2) == 0 ? skills[below(skills.size())] : nullptr;
                skill->SetMaxLevel(-1);
                ASSERT_NE(skill->StartLevelingUp(dest), nullptr);
                model.emplace_back(skill, dest);
            } else {
                // Something goes: a skill (with its successors) or a group, by
                // one of the ways a program has.
                std::vector<TKorvaneSkill*> gone;
                const size_t how = below(5);
                // Choice 4 reads the system's own form back, replacing everything. Choices 3 and 2
                // clear all groups or free one group, but only when groups exist. Every other case
                // frees one random skill with its successors; skills is never empty here.
                if (how == 4) {
                    gone = skills;
                    ReadComponentResource(system.get(), WriteComponentResource(system.get()));
                } else if (how == 3 && system->Groups()->Count() > 0) {
                    gone = skills;
                    system->Groups()->Clear();
                } else if (how == 2 && system->Groups()->Count() > 0) {
                    TKorvaneSkillGroup* g = system->Groups()->Items(int(below(size_t(system->Groups()->Count()))));
                    CollectSkills(g, gone);
                    g->Free();
                } else {
                    TKorvaneSkill* s = skills[below(skills.size())];
                    CollectSkills(s, gone);
                    s->Free();
                }
                const std::set<const TKorvaneSkill*> freed(gone.begin(), gone.end());
                // The model is updated to match: processes of any gone skill are dropped, and gone
                // destinations become nullptr.
                std::erase_if(model, [&](const auto& p) { return freed.count(p.first) > 0; });
                for (auto& p : model)
                    if (freed.count(p.second)) p.second = nullptr;
            }
            ASSERT_EQ(PendingProcesses(system.get()), model) << "step " << step;
        }
        Owned<TKorvaneSkillSystem> other = NewSystem();
        Load(other.get(), Save(system.get()));
        // The file written at the end must reload with the model's count of processes.
        EXPECT_EQ(other->Leveling()->ProcessCount(), int(model.size()));
    }
}

// A refused form read gives the groups and skills back with the GUIDs,
// identifiers and names forms do not carry, and the pending level-ups (one
// under way) naming them, as the file shows them.
TEST_F(SkillSystemTest, ARefusedReadLeavesIdsNamesAndLevelUpsAsTheyWere)
{
    // Each text is refused by the reader. The first has an unknown property after Groups. The
    // second sets Language and Groups before its item carries an unknown property. In both,
    // changes made before the fault must not remain.
    const char* const texts[] = {
        "object Hero: TKorvaneSkillSystem\n  Groups = <\n    item\n    end>\n  Nothing = 1\nend\n",
        "object Hero: TKorvaneSkillSystem\n  Language = 1\n  Groups = <>\n  Groups = <\n    item\n"
        "      Nothing = 1\n    end>\nend\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Owned<TKorvaneSkillSystem> system = FilledSystem();
        const std::string file = Save(system.get()), form = WriteComponentResource(system.get());
        ASSERT_EQ(system->Leveling()->ProcessCount(), 2);
        EXPECT_THROW(ReadComponentResource(system.get(), text), EFormReadError);
        EXPECT_EQ(Save(system.get()), file);
        EXPECT_EQ(WriteComponentResource(system.get()), form);
        // The pending level-ups name the skills now there.
        TKorvaneSkillGroup* combat = system->Groups()->Items(0);
        TKorvaneSkill* sword = combat->FindSkillByName("sword");
        TKorvaneSkill* shield = combat->FindSkillByName("shield");
        ASSERT_TRUE(sword && shield);
        // The processes point at the skills now present: sword to shield, and shield to nothing.
        EXPECT_EQ(PendingProcesses(system.get()), (TProcessNames{{sword, shield}, {shield, nullptr}}));
        EXPECT_EQ(system->FindSkillByGUID(shield->GUID()), shield);
    }
}

TEST_F(SkillSystemTest, AssigningCopiesEveryField)
{
    Owned<TKorvaneSkillSystem> source = FilledSystem();
    Owned<TKorvaneSkillSystem> copy = NewSystem();
    copy->SetName("Hero");
    copy->SetLanguage(2);
    copy->SetPosition(TPointF(1.5f, -2.25f));
    // The copy is given the same name, language and position by hand, while SetGroups copies the
    // groups.
    copy->SetGroups(source->Groups());
    // The copy has no processes, so the source's are cleared to make the two files comparable.
    source->Leveling()->ClearProcesses();
    EXPECT_EQ(Save(copy.get()), Save(source.get()));
}

TEST_F(SkillSystemTest, FilesOnDisk)
{
    test::TempFolder folder;
    Owned<TKorvaneSkillSystem> source = FilledSystem();
    source->SaveToFile(folder.Path("skills.xml"));
    Owned<TKorvaneSkillSystem> loaded = NewSystem();
    // Loading a missing file throws nothing and leaves the system without groups.
    loaded->LoadFromFile(folder.Path("missing.xml"));
    EXPECT_EQ(loaded->Groups()->Count(), 0);
    loaded->LoadFromFile(folder.Path("skills.xml"));
    EXPECT_EQ(Save(loaded.get()), Save(source.get()));
}

} // namespace
} // namespace korvane
