// The dialogue runtime: which handlers fire, in which order, as the host
// starts items, lets display times run out (on a manual clock), selects
// answers, skips, pauses and stops; and the events items carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Korvane.Utils.Dialogue.System.h"
#include "LogCapture.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

namespace korvane::test {
namespace {

using Kind = TKorvaneDialogueItemKind;
using Trigger = TKorvaneDialogueEventTrigger;
using EventKind = TKorvaneDialogueEventKind;

// An object a dialogue's events may act on.
class TDialogueScope : public TComponent {
    // Goes with the StaticClass definition below, which publishes this class's properties.
    KORVANE_CLASS(TDialogueScope, TComponent)
    explicit TDialogueScope(TComponent* AOwner) : TComponent(AOwner) {}
    // Visible is registered for dialogue use in the events fixture; Secret is published but never
    // registered, so it shows a refusal. Calls records each call of the registered "Apply" method.
    bool Visible = true;
    int Secret = 7;
    std::vector<std::string> Calls;
};

// Publishes Visible and Secret as readable and writable properties. Publishing alone does not let
// dialogue events touch them; RegisterDialogueProperty does.
TClass TDialogueScope::StaticClass()
{
    static const TClassInfo<TDialogueScope> info("DialogueSystemTest", [](auto& c) {
        c.Property("Visible", &TDialogueScope::Visible, &TDialogueScope::Visible);
        c.Property("Secret", &TDialogueScope::Secret, &TDialogueScope::Secret);
    });
    return &info;
}

// Joins the items' idents with commas inside brackets. For example, items a and c give "[a,c]" and
// no items give "[]".
std::string Names(const TKorvaneDialogueItems& AItems)
{
    std::string s;
    for (const TKorvaneDialogueItem* i : AItems) s += (s.empty() ? "" : ",") + i->Ident();
    return "[" + s + "]";
}

// Returns "nil" for a missing item, as the skip handlers report when a skip leads nowhere.
std::string Name(const TKorvaneDialogueItem* AItem) { return AItem ? AItem->Ident() : "nil"; }

class DialogueRuntime : public ::testing::Test {
protected:
    // Builds a new system in en-us with one dialogue "D", and points every handler at Log, so
    // tests compare the exact order of calls. Some tests call SetUp again to start over. The reset
    // frees the old system, but the clock keeps its time.
    void SetUp() override
    {
        System.reset(new TKorvaneDialogueSystem(nullptr));
        System->SetLanguage(LanguageCodeToId("en-us"));
        Dialogue = System->Dialogues()->Add();
        Dialogue->SetIdent("D");
        TKorvaneDialogueSystem* s = System.get();
        // Logs the scope's class name, or "nil" when there is none. It reports handled from
        // HandleEvents, so a test decides whether the event's own action runs.
        s->OnBeginDialogueItemEvent = [this](TKorvaneDialogueItemEvent* e, TObject* scope, bool& handled) {
            Log.push_back("BeginEvent " + e->Ident() + (scope ? " @" + scope->ClassName() : " @nil"));
            handled = HandleEvents;
        };
        // Adds " @scope" only when a scope was passed, which tells apart ends with and without a
        // resolved scope.
        s->OnEndDialogueItemEvent = [this](TKorvaneDialogueItemEvent* e, TObject* scope) {
            Log.push_back("EndEvent " + e->Ident() + (scope ? " @scope" : ""));
        };
        s->OnBeginDialogueItem = [this](TKorvaneDialogueItem* i, const TKorvaneDialogueItems& items) {
            Log.push_back("BeginItem " + i->Ident() + " " + Names(items));
        };
        s->OnEndDialogueItem = [this](TKorvaneDialogueItem* i) { Log.push_back("EndItem " + i->Ident()); };
        s->OnStartDialogue = [this](TKorvaneDialogue* d, const TKorvaneDialogueItems& items) {
            Log.push_back("StartDialogue " + d->Ident() + " " + Names(items));
        };
        s->OnStopDialogue = [this](TKorvaneDialogue* d) { Log.push_back("StopDialogue " + d->Ident()); };
        s->OnPauseDialogue = [this](TKorvaneDialogue* d) { Log.push_back("PauseDialogue " + d->Ident()); };
        s->OnSkippedDialogue = [this](TKorvaneDialogue*, TKorvaneDialogueItem* a, TKorvaneDialogueItem* b) {
            Log.push_back("Skipped " + Name(a) + " -> " + Name(b));
        };
        s->OnSkipAvailability = [this](TKorvaneDialogue*, TKorvaneDialogueItem* i, bool available) {
            Log.push_back("SkipAvailability " + Name(i) + (available ? " yes" : " no"));
        };
        s->OnBeginItemTimeout = [this](TKorvaneDialogueItem* i, int ms) {
            Log.push_back("BeginTimeout " + i->Ident() + " " + std::to_string(ms));
        };
        s->OnEndItemTimeout = [this](TKorvaneDialogueItem* i) { Log.push_back("EndTimeout " + i->Ident()); };
    }

    // Appends an item to any parent's items. A display time of 0 starts no timer: such items log
    // no timeout lines.
    TKorvaneDialogueItem* Add(TKorvaneDialogueParentItem* AParent, const std::string& AId, Kind AKind,
                              int ADisplayTime = 0)
    {
        TKorvaneDialogueItem* item = AParent->Items()->Add();
        item->SetIdent(AId);
        item->SetKind(AKind);
        item->SetDisplayTime(ADisplayTime);
        return item;
    }

    // Events default to Misc, a kind with no action checked here, so only the order of handler
    // calls matters.
    TKorvaneDialogueItemEvent* AddEvent(TKorvaneDialogueItem* AItem, const std::string& AId, Trigger ATrigger,
                                        EventKind AKind = EventKind::Misc)
    {
        TKorvaneDialogueItemEvent* e = AItem->Events()->Add();
        e->SetIdent(AId);
        e->SetTrigger(ATrigger);
        e->SetKind(AKind);
        return e;
    }

    // Moves the clock on and lets the application loop fire the due timers.
    void Advance(int64_t AMilliseconds)
    {
        // Only the manual clock moves. FireTimers then runs each timer whose interval is over on
        // that clock, so time passes only when a test says so.
        Clock.AdvanceMilliseconds(AMilliseconds);
        Application().FireTimers();
    }

    // Returns the lines logged so far and empties Log, so each check sees only what happened since
    // the last Take.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(Log);
        return taken;
    }

    // Starts at 1000 ms, given in ticks. The clock and its scope are declared before System, so
    // they are destroyed after it and outlive every timer the system owns.
    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
    Owned<TKorvaneDialogueSystem> System;
    // Owned by the system's dialogue collection, not by the fixture.
    TKorvaneDialogue* Dialogue = nullptr;
    std::vector<std::string> Log;
    // When true, the begin-event handler marks events as handled and their own actions are
    // skipped.
    bool HandleEvents = false;
};

using Lines = std::vector<std::string>;

TEST_F(DialogueRuntime, StartReportsTheEnabledTopLevelItemsOnly)
{
    // A dialogue with no items does not start and calls no handler.
    Dialogue->Start();
    EXPECT_FALSE(Dialogue->Started()) << "a dialogue without items does not start";
    EXPECT_TRUE(Take().empty());

    Add(Dialogue, "a", Kind::Flow);
    Add(Dialogue, "b", Kind::Question)->SetEnabled(false);
    Add(Dialogue, "c", Kind::Question);
    Dialogue->Start();
    EXPECT_TRUE(Dialogue->Started());
    // Only enabled top-level items are reported; the disabled b is left out.
    EXPECT_EQ(Take(), Lines({"StartDialogue D [a,c]"}));
    // Start only reports the items; the host then picks one with StartItem.
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr) << "the host starts the first item";

    // A disabled-only dialogue still starts: it has items.
    TKorvaneDialogue* other = System->Dialogues()->Add();
    other->SetIdent("E");
    Add(other, "x", Kind::Flow)->SetEnabled(false);
    other->Start();
    EXPECT_TRUE(other->Started());
    EXPECT_EQ(Take(), Lines({"StartDialogue E []"}));
}

TEST_F(DialogueRuntime, StartItemReportsInOrderAndIgnoresTheCurrentItem)
{
    // q has a display time, one answer, an OnBegin event, an OnEnd event and a disabled OnBegin
    // event.
    TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Question, 500);
    Add(q, "a1", Kind::Answer);
    AddEvent(q, "onBegin", Trigger::OnBegin);
    AddEvent(q, "onEnd", Trigger::OnEnd);
    AddEvent(q, "disabled", Trigger::OnBegin)->SetEnabled(false);
    Dialogue->Start();
    Take();
    Dialogue->StartItem(q);
    // The order is the item's begin with its enabled children, its timer, its enabled OnBegin
    // events, then skip availability. The OnEnd and disabled events do not run. An event with no
    // scope resolves to itself. A question cannot be skipped.
    EXPECT_EQ(Take(), Lines({"BeginItem q [a1]", "BeginTimeout q 500", "BeginEvent onBegin @TKorvaneDialogueItemEvent",
                             "SkipAvailability q no"}));
    EXPECT_EQ(Dialogue->CurrentItem(), q);
    EXPECT_TRUE(q->Started());

    Dialogue->StartItem(q);
    // Starting the item that is already current calls no handler, not even a second begin.
    EXPECT_TRUE(Take().empty()) << "starting the current item again does nothing";
}

TEST_F(DialogueRuntime, FlowDisplayTimeMovesToTheFirstChild)
{
    // Started, the dialogue stops its current item before the next one starts;
    // not started, the child starts first and the flow item stops after it.
    struct Case {
        bool StartDialogue;
        Lines Expected;
    };
    // Both orders come from the same timeout of f. With the dialogue started, f ends fully before
    // c1 begins. Without it, c1 begins between f's timeout event and its end event.
    const Case cases[] = {
        {true,
         {"EndTimeout f", "BeginEvent timeout @TKorvaneDialogueItemEvent", "BeginEvent end @TKorvaneDialogueItemEvent",
          "EndEvent timeout", "EndEvent end", "EndItem f", "BeginItem c1 []", "SkipAvailability c1 no"}},
        {false,
         {"EndTimeout f", "BeginEvent timeout @TKorvaneDialogueItemEvent", "BeginItem c1 []", "SkipAvailability c1 no",
          "BeginEvent end @TKorvaneDialogueItemEvent", "EndEvent timeout", "EndEvent end", "EndItem f"}},
    };
    for (const Case& c : cases) {
        // Begins with a new system for each case. The manual clock is not reset, but all times
        // below are relative.
        SetUp();
        TKorvaneDialogueItem* f = Add(Dialogue, "f", Kind::Flow, 2000);
        Add(f, "c1", Kind::Question);
        Add(f, "c2", Kind::Question);
        AddEvent(f, "timeout", Trigger::OnTimeout);
        AddEvent(f, "end", Trigger::OnEnd);
        if (c.StartDialogue) Dialogue->Start();
        Dialogue->StartItem(f);
        Take();
        Advance(1999);
        EXPECT_TRUE(Take().empty()) << "nothing before the display time is over";
        // The timer fires at exactly 2000 ms, that is 1999 + 1, not before.
        Advance(1);
        EXPECT_EQ(Take(), c.Expected) << "started: " << c.StartDialogue;
        // The first child c1 becomes current, not c2.
        EXPECT_EQ(Dialogue->CurrentItem()->Ident(), "c1");
        EXPECT_FALSE(f->Started());
        // Ten seconds more bring no second timeout from f, so its timer was switched off when it
        // ended.
        Advance(10000);
        EXPECT_TRUE(Take().empty()) << "the flow item's timer stays off";
    }
}

TEST_F(DialogueRuntime, FlowWithoutChildrenStopsTheDialogueWhenItsTimeIsOver)
{
    TKorvaneDialogueItem* f = Add(Dialogue, "f", Kind::Flow, 100);
    Dialogue->Start();
    Dialogue->StartItem(f);
    Take();
    Advance(100);
    // With no child to move to, f's end stops the dialogue, and the current item is cleared.
    EXPECT_EQ(Take(), Lines({"EndTimeout f", "EndItem f", "StopDialogue D"}));
    EXPECT_FALSE(Dialogue->Started());
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
}

TEST_F(DialogueRuntime, QuestionTimeoutEndsTheQuestionButLeavesItsAnswers)
{
    TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Question, 300);
    TKorvaneDialogueItem* a = Add(q, "a", Kind::Answer);
    Dialogue->Start();
    Dialogue->StartItem(q);
    Take();
    Advance(300);
    // The question ends on its timeout, but its answers are not started and the dialogue keeps
    // running, waiting for the host.
    EXPECT_EQ(Take(), Lines({"EndTimeout q", "EndItem q"}));
    EXPECT_FALSE(a->Started());
    EXPECT_TRUE(Dialogue->Started());
}

TEST_F(DialogueRuntime, SelectingAnswers)
{
    TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Question);
    TKorvaneDialogueItem* a1 = Add(q, "a1", Kind::Answer);
    TKorvaneDialogueItem* a2 = Add(q, "a2", Kind::Answer);
    TKorvaneDialogueItem* next = Add(a2, "next", Kind::Question);
    Dialogue->Start();
    Dialogue->StartItem(q);
    // The answers are started by hand, so their ends appear in the log.
    a1->Start();
    a2->Start();
    Take();

    // Selecting a non-answer does nothing.
    Dialogue->SelectItem(q);
    EXPECT_TRUE(Take().empty()) << "only answers are selected";

    Dialogue->SelectItem(a2);
    // The sibling answers end in their order, the selected a2 among them, then the question, and
    // then a2's first child begins and becomes current.
    EXPECT_EQ(Take(), Lines({"EndItem a1", "EndItem a2", "EndItem q", "BeginItem next []", "SkipAvailability next no"}));
    EXPECT_EQ(Dialogue->CurrentItem(), next);

    // An answer that leads nowhere ends the dialogue.
    Dialogue->SelectItem(a1);
    // a1 has no children, so selecting it ends the current item and stops the dialogue. a1 had
    // already ended and is not ended again.
    EXPECT_EQ(Take(), Lines({"EndItem next", "StopDialogue D"}));
    EXPECT_FALSE(Dialogue->Started());
}

TEST_F(DialogueRuntime, Skipping)
{
    TKorvaneDialogueItem* f1 = Add(Dialogue, "f1", Kind::Flow);
    TKorvaneDialogueItem* f2 = Add(f1, "f2", Kind::Flow);
    Add(f2, "disabled", Kind::Question)->SetEnabled(false);
    TKorvaneDialogueItem* f3 = Add(f2, "f3", Kind::Flow);
    TKorvaneDialogueItem* q = Add(f3, "q", Kind::Question);
    Dialogue->Start();
    Dialogue->StartItem(f1);
    Take();

    // Skip(true) steps one level: f1 ends and its first enabled child f2 begins. f2 can be skipped
    // because it is a flow item. Skipped is reported after the begin.
    Dialogue->Skip(true);
    EXPECT_EQ(Take(), Lines({"EndItem f1", "BeginItem f2 [f3]", "SkipAvailability f2 yes", "Skipped f1 -> f2"}));

    Dialogue->Skip(false);
    // Skip(false) passes every flow item: from f2 it goes through f3 without beginning it, past
    // the disabled question, to q, the first item that is not a flow item.
    EXPECT_EQ(Take(), Lines({"EndItem f2", "BeginItem q []", "SkipAvailability q no", "Skipped f2 -> q"}));
    EXPECT_EQ(Dialogue->CurrentItem(), q);

    Dialogue->Skip(false);
    // q is a question, so a further skip does nothing.
    EXPECT_TRUE(Take().empty()) << "only a flow item can be skipped";
}

TEST_F(DialogueRuntime, SkippingPastTheLastFlowItemStopsTheDialogue)
{
    TKorvaneDialogueItem* f1 = Add(Dialogue, "f1", Kind::Flow);
    TKorvaneDialogueItem* f2 = Add(f1, "f2", Kind::Flow);
    Add(f2, "f3", Kind::Flow);
    Dialogue->Start();
    Dialogue->StartItem(f1);
    Take();
    Dialogue->Skip(false);
    // The last flow item f3 has no child, so the skip stops the dialogue. Skipped names no target
    // and comes after the stop.
    EXPECT_EQ(Take(), Lines({"EndItem f1", "StopDialogue D", "Skipped f1 -> nil"}));
    EXPECT_FALSE(Dialogue->Started());
}

TEST_F(DialogueRuntime, PauseStopsTheDisplayTimesAndResumeStartsThemAgain)
{
    TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Question, 1000);
    TKorvaneDialogueItem* a = Add(q, "a", Kind::Answer, 400);
    Add(q, "b", Kind::Answer);

    Dialogue->Pause();
    // Pause has no effect before Start.
    EXPECT_FALSE(Dialogue->Paused()) << "a dialogue that is not started does not pause";

    Dialogue->Start();
    Dialogue->StartItem(q);
    a->Start();
    Take();
    Advance(300);
    Dialogue->Pause();
    EXPECT_TRUE(Dialogue->Paused());
    // Both started items with timers are held, a before q.
    EXPECT_EQ(Dialogue->PausedItems(), TKorvaneDialogueItems({a, q}));
    EXPECT_EQ(Take(), Lines({"PauseDialogue D"}));
    Advance(5000);
    EXPECT_TRUE(Take().empty()) << "no display time runs out while paused";

    // A second Pause resumes the dialogue.
    Dialogue->Pause();
    EXPECT_FALSE(Dialogue->Paused());
    EXPECT_TRUE(Dialogue->PausedItems().empty());
    EXPECT_TRUE(Take().empty()) << "resuming calls no handler";
    // A timer enabled again runs its whole interval.
    Advance(399);
    EXPECT_TRUE(Take().empty());
    Advance(1);
    EXPECT_EQ(Take(), Lines({"EndTimeout a"}));
    Advance(600);
    EXPECT_EQ(Take(), Lines({"EndTimeout q", "EndItem q"}));
}

TEST_F(DialogueRuntime, StopEndsEveryStartedItemDeeply)
{
    TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Question, 100);
    TKorvaneDialogueItem* a = Add(q, "a", Kind::Answer);
    AddEvent(a, "ae", Trigger::OnBegin);
    Dialogue->Start();
    Dialogue->StartItem(q);
    a->Start();
    Take();
    Dialogue->Stop();
    // Items end deepest first: a's started event, then a, then q, then the dialogue's stop. q's
    // timer is switched off without a timeout line.
    EXPECT_EQ(Take(), Lines({"EndEvent ae", "EndItem a", "EndItem q", "StopDialogue D"}));
    EXPECT_FALSE(Dialogue->Started());
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
    Advance(1000);
    EXPECT_TRUE(Take().empty()) << "stopped items' timers are off";

    Dialogue->Stop();
    // Stopping a dialogue that is not running calls nothing.
    EXPECT_TRUE(Take().empty()) << "a dialogue that is not started reports no stop";
}

TEST_F(DialogueRuntime, ReferencesAndMisuse)
{
    TKorvaneDialogueItem* target = Add(Dialogue, "target", Kind::Question);
    TKorvaneDialogueItem* ref = Add(Dialogue, "ref", Kind::Reference);
    ref->SetReference("target");
    TKorvaneDialogueItem* broken = Add(Dialogue, "broken", Kind::Reference);
    broken->SetReference("nowhere");
    TKorvaneDialogue* other = System->Dialogues()->Add();
    TKorvaneDialogueItem* foreign = Add(other, "foreign", Kind::Question);

    // Null, an item of another dialogue, and a reference whose target is missing are refused with
    // these messages. Nothing is logged and no item becomes current.
    EXPECT_EQ(MessageOf([&] { Dialogue->StartItem(nullptr); }), "invalid dialogue item - empty");
    EXPECT_EQ(MessageOf([&] { Dialogue->StartItem(foreign); }), "invalid dialogue item - not belonging to this dialogue");
    EXPECT_EQ(MessageOf([&] { Dialogue->StartItem(broken); }), "invalid dialogue item - reference not found");
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr);

    Dialogue->StartItem(ref);
    // Starting a reference makes its target current, not the reference itself. This works even
    // though the dialogue was not started.
    EXPECT_EQ(Dialogue->CurrentItem(), target);

    // A reference item whose display time is over goes to the item it names.
    Dialogue->Stop();
    TKorvaneDialogueItem* timed = Add(Dialogue, "timed", Kind::Reference, 50);
    timed->SetReference("target");
    // Started on the item itself, not through the dialogue, so only its own timer runs.
    timed->Start();
    Take();
    Advance(50);
    // When the reference's 50 ms are over, its target begins. No end of the reference is logged.
    EXPECT_EQ(Take(), Lines({"EndTimeout timed", "BeginItem target []", "SkipAvailability target no"}));
}

// ---------------------------------------------------------------- events

class DialogueEvents : public DialogueRuntime {
protected:
    // Registers only Visible, not Secret, plus an "Apply" method whose callback records "Apply"
    // followed by each argument's text. The registrations are made per class, not per system, so
    // TearDown has to undo them.
    void SetUp() override
    {
        DialogueRuntime::SetUp();
        Scope.reset(new TDialogueScope(nullptr));
        RegisterDialogueProperty(TDialogueScope::StaticClass(), "Visible");
        RegisterDialogueMethod(TDialogueScope::StaticClass(), "Apply",
                               [](TObject& o, const std::vector<TValue>& args) {
                                   auto& s = static_cast<TDialogueScope&>(o);
                                   std::string call = "Apply";
                                   for (const TValue& v : args) call += " " + v.ToString();
                                   s.Calls.push_back(call);
                               });
        // A question with no display time, which carries the events under test.
        Item = Add(Dialogue, "item", Kind::Question);
    }
    void TearDown() override { UnregisterDialogueMembers(TDialogueScope::StaticClass()); }

    // Clears the log and executes the event directly, without starting its item.
    void Run(TKorvaneDialogueItemEvent* AEvent)
    {
        Take();
        AEvent->Execute();
    }

    Owned<TDialogueScope> Scope;
    TKorvaneDialogueItem* Item = nullptr;
};

TEST_F(DialogueEvents, ScopesResolveToTheNamedObject)
{
    Owned<TDialogueScope> ui(new TDialogueScope(nullptr));
    Item->SetUIElement(ui.get());
    System->AddVariable("hero", Scope.get());
    TKorvaneDialogueItem* other = Add(Dialogue, "other", Kind::Flow);
    TKorvaneDialogueItemEvent* e = AddEvent(Item, "e", Trigger::OnBegin);
    struct Case {
        const char* Scope;
        TObject* Expected;
    };
    // An empty scope and "SELF", in any case, give the event itself. "Ui" gives the item's UI
    // element. An item ident gives that item, a variable name gives the variable's object, and an
    // unknown name gives null.
    for (const Case& c : {Case{"", e}, Case{"SELF", e}, Case{"Ui", ui.get()}, Case{"other", other},
                          Case{"hero", Scope.get()}, Case{"nobody", nullptr}}) {
        e->SetScope(c.Scope);
        EXPECT_EQ(e->ResolveScope(), c.Expected) << c.Scope;
    }
}

TEST_F(DialogueEvents, IterationsAndHandledSuppressTheBuiltInAction)
{
    TKorvaneDialogueItem* target = Add(Dialogue, "target", Kind::Flow);
    TKorvaneDialogueItemEvent* e = AddEvent(Item, "jump", Trigger::OnBegin, EventKind::Redirect);
    // The redirect target is read from the data in the system language, en-us.
    e->Data()->AddOrSetValue("en-us", "target");
    e->SetIterations(3);
    // With 3 iterations, the first two executions do not redirect; the third does.
    for (int i = 1; i <= 2; ++i) {
        Run(e);
        EXPECT_EQ(Dialogue->CurrentItem(), nullptr) << "execution " << i;
    }
    Run(e);
    EXPECT_EQ(Dialogue->CurrentItem(), target) << "acts on the third execution";
    // IterationCount counts every execution, the two that did nothing included.
    EXPECT_EQ(e->IterationCount(), 3);

    Dialogue->Stop();
    HandleEvents = true;
    Run(e);
    EXPECT_EQ(Dialogue->CurrentItem(), nullptr) << "a handled event does nothing more";
    // A handled event still counts the execution but skips the redirect.
    EXPECT_EQ(e->IterationCount(), 4) << "but its iterations still count";

    e->SetEnabled(false);
    Run(e);
    EXPECT_TRUE(Take().empty()) << "a disabled event does not run";
    // A disabled event is neither run nor counted.
    EXPECT_EQ(e->IterationCount(), 4);
}

TEST_F(DialogueEvents, RedirectsInACircleAreStoppedWithAnError)
{
    TKorvaneDialogueItem* other = Add(Dialogue, "other", Kind::Question);
    AddEvent(Item, "toOther", Trigger::OnBegin, EventKind::Redirect)->Data()->AddOrSetValue("*", "other");
    // Each item's OnBegin redirects to the other, so starting either one would restart them
    // without end.
    AddEvent(other, "toItem", Trigger::OnBegin, EventKind::Redirect)->Data()->AddOrSetValue("*", "item");
    Dialogue->Start();
    // The loop is cut off with this error instead of overflowing the stack.
    EXPECT_EQ(MessageOf([&] { Dialogue->StartItem(Item); }), "dialogue items start each other too deeply");
    // The dialogue is still usable afterwards.
    Dialogue->Stop();
    // With other's redirect gone, starting item redirects once and other stays current.
    other->Events()->Clear();
    Dialogue->Start();
    Dialogue->StartItem(Item);
    EXPECT_EQ(Dialogue->CurrentItem(), other);
}

TEST_F(DialogueEvents, PropertyEventSetsOnlyRegisteredProperties)
{
    System->AddVariable("hero", Scope.get());
    TKorvaneDialogueItemEvent* e = AddEvent(Item, "p", Trigger::OnBegin, EventKind::ObjProperty);
    e->SetScope("hero");
    // The parameter's name is the property to set and its value is the new value.
    e->AddParameter("Visible", TValue::From(false));
    // LogCapture collects the log messages written while it exists.
    LogCapture log;
    Run(e);
    EXPECT_FALSE(Scope->Visible);
    // Execute logs only the begin event, with the scope's class; no end event is logged.
    EXPECT_EQ(Take(), Lines({"BeginEvent p @TDialogueScope"}));

    // A published property not registered for dialogue use is refused.
    e->RemoveParameter("Visible");
    e->AddParameter("Secret", TValue::From(99));
    Run(e);
    // Secret stays 7: published but not registered, so the event may not set it.
    EXPECT_EQ(Scope->Secret, 7);
    EXPECT_TRUE(log.Contains("property \"Secret\" of TDialogueScope is not registered for dialogue use"));

    // A value the property cannot take is logged, and the run goes on.
    e->RemoveParameter("Secret");
    e->AddParameter("Visible", TValue::From(std::string("maybe")));
    Scope->Visible = true;
    Run(e);
    EXPECT_TRUE(Scope->Visible);
    // "maybe" cannot become a boolean, so Visible keeps true and the failure is logged.
    EXPECT_TRUE(log.Contains("property \"Visible\" failed"));
}

TEST_F(DialogueEvents, MethodEventCallsOnlyRegisteredMethods)
{
    System->AddVariable("hero", Scope.get());
    TKorvaneDialogueItemEvent* e = AddEvent(Item, "m", Trigger::OnBegin, EventKind::Method);
    e->SetScope("hero");
    e->Data()->AddOrSetValue("*", "Apply");
    e->AddParameter("value", TValue::From(5));
    Run(e);
    // With only "value" present, no call is made.
    EXPECT_TRUE(Scope->Calls.empty()) << "a method event needs both \"property\" and \"value\"";

    e->AddParameter("property", TValue::From(std::string("Speed")));
    Run(e);
    // "value" was added before "property", yet the arguments come in name order: "Speed", then 5.
    EXPECT_EQ(Scope->Calls, std::vector<std::string>({"Apply Speed 5"})) << "arguments come in the order of their names";

    LogCapture log;
    e->Data()->AddOrSetValue("*", "Free");
    Run(e);
    EXPECT_EQ(Scope->Calls.size(), 1u);
    // "Free" is not registered, so nothing is called and the refusal is logged with the scope's
    // class.
    EXPECT_TRUE(log.Contains("method \"Free\" of TDialogueScope is not registered for dialogue use"));

    // Registration serves the class's descendants, not its ancestors.
    e->Data()->AddOrSetValue("*", "Apply");
    e->SetScope("self");
    Run(e);
    // "self" is the event, and "Apply" was registered for TDialogueScope only, so the event's
    // class is refused.
    EXPECT_TRUE(log.Contains("method \"Apply\" of TKorvaneDialogueItemEvent is not registered for dialogue use"));
}

TEST_F(DialogueEvents, PropertyEventOnAnItemOfTheDialogue)
{
    TKorvaneDialogueItem* door = Add(Dialogue, "door", Kind::Flow);
    TKorvaneDialogueItemEvent* e = AddEvent(Item, "close", Trigger::OnBegin, EventKind::ObjProperty);
    e->SetScope("door");
    e->AddParameter("Enabled", TValue::From(false));
    LogCapture log;
    Run(e);
    // The scope "door" resolves to the item, but its Enabled property is refused until it is
    // registered.
    EXPECT_TRUE(door->Enabled()) << "not registered yet";
    EXPECT_TRUE(log.Contains("property \"Enabled\" of TKorvaneDialogueItem is not registered for dialogue use"));

    // Registered on TKorvaneDialogueCustomItem, the item's ancestor, which the test shows also
    // serves TKorvaneDialogueItem.
    RegisterDialogueProperty(TKorvaneDialogueCustomItem::StaticClass(), "Enabled");
    Run(e);
    // Undone at once, because TearDown only clears TDialogueScope's registrations.
    UnregisterDialogueMembers(TKorvaneDialogueCustomItem::StaticClass());
    EXPECT_FALSE(door->Enabled()) << "registered for the base class, it serves items";
}

TEST_F(DialogueEvents, RegisteringAPropertyTheClassLacksFails)
{
    // Registering a property the class does not publish throws and does not register silently.
    EXPECT_THROW(RegisterDialogueProperty(TDialogueScope::StaticClass(), "Missing"), EArgumentException);
}

TEST_F(DialogueEvents, TextsFollowTheSystemLanguage)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> Texts;
        const char* Expected;
    };
    System->SetLanguage(LanguageCodeToId("de-de"));
    // In de-de, an exact code wins; without one "*" is used, even when en-us is present; with
    // neither, en-us is used. "de-at" does not stand in for "de-de", and the result is empty. Item
    // texts and event data follow the same rule.
    const Case cases[] = {
        {{{"de-de", "Hallo"}, {"*", "any"}, {"en-us", "Hello"}}, "Hallo"},
        {{{"*", "any"}, {"en-us", "Hello"}}, "any"},
        {{{"en-us", "Hello"}}, "Hello"},
        {{{"de-at", "Servus"}}, ""},
    };
    TKorvaneDialogueItemEvent* e = AddEvent(Item, "e", Trigger::OnBegin);
    for (const Case& c : cases) {
        Item->Text()->Clear();
        e->Data()->Clear();
        for (const auto& [code, text] : c.Texts) {
            Item->Text()->AddOrSetValue(code, text);
            e->Data()->AddOrSetValue(code, text);
        }
        EXPECT_EQ(Item->GetCurrentText(), c.Expected);
        EXPECT_EQ(e->GetCurrentData(), c.Expected);
    }
}

// ---------------------------------------------------------------- structure

TEST_F(DialogueRuntime, CharactersResolveByIdThenNameAndAreUnreferencedWhenFreed)
{
    TKorvaneDialogueCharacter* hero = Dialogue->Characters()->Add();
    hero->SetIdent("c1");
    hero->SetName("Hero");
    TKorvaneDialogueItem* byId = Add(Dialogue, "i1", Kind::Flow);
    TKorvaneDialogueItem* byName = Add(byId, "i2", Kind::Flow);
    TKorvaneDialogueItem* plain = Add(Dialogue, "i3", Kind::Flow);
    byId->SetCharacter("c1");
    // "Hero" is the character's name, not its id, and still resolves.
    byName->SetCharacter("Hero");
    EXPECT_EQ(byId->GetCharacterRef(), hero);
    EXPECT_EQ(byName->GetCharacterRef(), hero);
    // The display name comes from the character's name. Without a character it is the class name,
    // and an explicit display name overrides that.
    EXPECT_EQ(byName->GetDisplayName(), "Hero");
    EXPECT_EQ(plain->GetDisplayName(), "TKorvaneDialogueItem");
    plain->SetDisplayName("Narrator");
    EXPECT_EQ(plain->GetDisplayName(), "Narrator");

    // Freeing the character clears the item's reference, and the nested item, linked by name,
    // loses its character text too.
    hero->Free();
    EXPECT_EQ(byId->GetCharacterRef(), nullptr);
    EXPECT_EQ(byName->GetCharacter(), "") << "nested items lose the character too";
}

// An item names characters of its own dialogue system only: another
// system's character is refused (freed there, it would be forgotten there
// alone), and an item copied into another system takes that system's
// character of the same id.
TEST_F(DialogueRuntime, ACharacterOfAnotherSystemIsRefused)
{
    Owned<TKorvaneDialogueSystem> other(new TKorvaneDialogueSystem(nullptr));
    TKorvaneDialogue* elsewhere = other->Dialogues()->Add();
    TKorvaneDialogueCharacter* stranger = elsewhere->Characters()->Add();
    stranger->SetIdent("c1");
    TKorvaneDialogueItem* item = Add(Dialogue, "i1", Kind::Flow);
    // The refused call leaves the item with no reference and no character text.
    EXPECT_EQ(MessageOf([&] { item->SetCharacterRef(stranger); }),
              "SetCharacterRef: character \"c1\" belongs to another dialogue system");
    EXPECT_EQ(item->CharacterRefField(), nullptr);
    EXPECT_EQ(item->GetCharacter(), "");
    TKorvaneDialogueItem* theirs = elsewhere->Items()->Add();
    theirs->SetCharacterRef(stranger);
    TKorvaneDialogueCharacter* own = Dialogue->Characters()->Add();
    own->SetIdent("c1");
    own->SetName("Hero");
    // Assign copies theirs, whose character belongs to the other system. The copy instead resolves
    // this system's character with the same id "c1".
    item->Assign(theirs);
    EXPECT_EQ(item->GetCharacterRef(), own);
    other.reset();
    // Freeing the other system, stranger included, leaves item pointing at own, so the copy kept
    // no pointer to stranger.
    EXPECT_EQ(item->GetCharacterRef(), own);
    EXPECT_EQ(item->GetDisplayName(), "Hero");

    // An item of no dialogue has no characters: nothing would tell it of a
    // character freed, not even one of no dialogue either.
    Owned<TKorvaneDialogueItem> loose(Add(Dialogue, "loose", Kind::Flow));
    // Both are taken out of every collection, so the Owned holders free them.
    Owned<TKorvaneDialogueCharacter> nobodys(Dialogue->Characters()->Add());
    loose->SetCollection(nullptr);
    nobodys->SetCollection(nullptr);
    nobodys->SetIdent("c2");
    // Neither object has a dialogue, and the refusal says so in its message.
    EXPECT_EQ(MessageOf([&] { loose->SetCharacterRef(nobodys.get()); }),
              "SetCharacterRef: character \"c2\" belongs to another dialogue");
    EXPECT_EQ(loose->CharacterRefField(), nullptr);
}

// The current (and paused) item freed itself, or with the parent item that
// holds it: the dialogue keeps no reference to it.
TEST_F(DialogueRuntime, FreeingTheCurrentItemLeavesNoDanglingReference)
{
    for (const bool withParent : {false, true}) {
        SCOPED_TRACE(withParent ? "its parent freed" : "freed itself");
        TKorvaneDialogueItem* parent = Add(Dialogue, "p", Kind::Flow);
        TKorvaneDialogueItem* q = Add(parent, "q", Kind::Question, 100);
        Dialogue->Start();
        Dialogue->StartItem(q);
        // Paused, so q is both the current item and a paused item when it is freed.
        Dialogue->Pause();
        ASSERT_EQ(Dialogue->CurrentItem(), q);
        (withParent ? parent : q)->Free();
        // Freeing q, or its parent with q inside, clears both the current item and the paused
        // list.
        EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
        EXPECT_TRUE(Dialogue->PausedItems().empty());
        // Resuming, letting time pass and stopping must not touch the freed q.
        Dialogue->Pause();
        Advance(1000);
        Dialogue->Stop();
    }
}

// What a system's file says, its items' display names (their characters')
// included: a character pointer into freed memory fails here under the
// sanitizers.
std::string Saved(TKorvaneDialogueSystem* ASystem)
{
    TStringStream stream;
    ASystem->SaveToStream(&stream);
    return stream.DataString();
}

// Adds a character with the given id and name to the dialogue.
TKorvaneDialogueCharacter* AddCharacter(TKorvaneDialogue* ADialogue, const std::string& AId, const std::string& AName)
{
    TKorvaneDialogueCharacter* c = ADialogue->Characters()->Add();
    c->SetIdent(AId);
    c->SetName(AName);
    return c;
}

// An item moved with the character it resolved keeps that character only
// within its new system: elsewhere it keeps the id (or name), which resolves
// among its new dialogue's characters. The system it left then goes, and the
// new one is saved.
TEST_F(DialogueRuntime, AnItemMovedKeepsItsCharacterOnlyWithinItsNewSystem)
{
    enum To { SameSystem, OtherSystem, OtherSystemNested, OtherSystemWithout, Nowhere };
    const struct {
        const char* What;
        To Where;
        bool Resolves; // a character of its new system
    } cases[] = {
        {"to another dialogue of its system", SameSystem, true},
        {"to a dialogue of another system with a character of that id", OtherSystem, true},
        {"under an item of another system's dialogue", OtherSystemNested, true},
        {"to a dialogue of another system without one", OtherSystemWithout, false},
        {"out of every collection", Nowhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TKorvaneDialogueSystem> from(new TKorvaneDialogueSystem(nullptr));
        Owned<TKorvaneDialogueSystem> to(new TKorvaneDialogueSystem(nullptr));
        TKorvaneDialogue* home = from->Dialogues()->Add();
        TKorvaneDialogue* sibling = from->Dialogues()->Add();
        TKorvaneDialogue* there = to->Dialogues()->Add();
        TKorvaneDialogueCharacter* hero = AddCharacter(home, "c1", "Hero");
        // In the case without a matching character, the target dialogue gets none.
        TKorvaneDialogueCharacter* theirs = c.Where == OtherSystemWithout ? nullptr : AddCharacter(there, "c1", "Hero");
        TKorvaneDialogueItem* item = Add(home, "i", Kind::Flow);
        TKorvaneDialogueItem* child = Add(item, "child", Kind::Flow);
        item->SetCharacter("c1");
        child->SetCharacter("Hero");
        ASSERT_EQ(item->GetCharacterRef(), hero);
        ASSERT_EQ(child->GetCharacterRef(), hero);

        // Owns the item only when it leaves every collection.
        Owned<TKorvaneDialogueItem> loose;
        switch (c.Where) {
        // SetCollection moves the item, with its child, into the new items.
        case SameSystem: item->SetCollection(sibling->Items()); break;
        case OtherSystem:
        case OtherSystemWithout: item->SetCollection(there->Items()); break;
        case OtherSystemNested: item->SetCollection(Add(there, "parent", Kind::Flow)->Items()); break;
        case Nowhere:
            item->SetCollection(nullptr);
            loose.reset(item);
            break;
        }
        // The same system keeps hero; another system gives its own "c1" if there is one; otherwise
        // no character.
        TKorvaneDialogueCharacter* expected = !c.Resolves ? nullptr : c.Where == SameSystem ? hero : theirs;
        EXPECT_EQ(item->GetCharacterRef(), expected);
        EXPECT_EQ(child->GetCharacterRef(), expected);
        EXPECT_EQ(item->GetCharacter(), "c1") << "the id stays for the new place";
        EXPECT_EQ(child->GetCharacter(), "Hero");
        // Freeing the old system frees hero, so the later reads show that no item still points at
        // it.
        from.reset();
        // In the same-system case the item moved into from's sibling dialogue and was freed with
        // it, so nothing is left to check.
        if (c.Where == SameSystem) continue;
        const std::string text = Saved(to.get());
        for (TKorvaneDialogueItem* i : {item, child})
            EXPECT_EQ(i->GetDisplayName(), c.Resolves ? "Hero" : "TKorvaneDialogueItem") << i->Ident();
        // The saved file has the name "Hero" only when the character resolved in the new system.
        EXPECT_EQ(text.find("display-name=\"Hero\"") != std::string::npos, c.Resolves) << text;
    }
}

// A character moved out of its system is cleared from that system's items
// (as a freed one is); moved between the system's dialogues, they keep it.
// Its new owner then goes, and its old system is saved and run.
TEST_F(DialogueRuntime, ACharacterLeavingItsSystemIsClearedFromItsItems)
{
    enum To { SameSystem, OtherSystem, Nowhere, DialogueOfNoSystem };
    const struct {
        const char* What;
        To Where;
    } cases[] = {
        {"to another dialogue of its system", SameSystem},
        {"to a dialogue of another system", OtherSystem},
        {"out of every collection", Nowhere},
        {"to a dialogue taken out of its system", DialogueOfNoSystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TKorvaneDialogueSystem> system(new TKorvaneDialogueSystem(nullptr));
        Owned<TKorvaneDialogueSystem> other(new TKorvaneDialogueSystem(nullptr));
        TKorvaneDialogue* home = system->Dialogues()->Add();
        TKorvaneDialogue* sibling = system->Dialogues()->Add();
        TKorvaneDialogueCharacter* hero = AddCharacter(home, "c1", "Hero");
        TKorvaneDialogueItem* item = Add(home, "i", Kind::Flow);
        TKorvaneDialogueItem* nested = Add(item, "n", Kind::Flow);
        TKorvaneDialogueItem* elsewhere = Add(sibling, "e", Kind::Flow);
        // item and elsewhere hold hero by pointer; nested holds it by name.
        item->SetCharacterRef(hero);
        nested->SetCharacter("Hero");
        elsewhere->SetCharacterRef(hero);
        ASSERT_EQ(nested->GetCharacterRef(), hero);

        Owned<TKorvaneDialogueCharacter> loose;
        Owned<TKorvaneDialogue> outside;
        switch (c.Where) {
        case SameSystem: hero->SetCollection(sibling->Characters()); break;
        case OtherSystem: hero->SetCollection(other->Dialogues()->Add()->Characters()); break;
        case Nowhere:
            hero->SetCollection(nullptr);
            loose.reset(hero);
            break;
        case DialogueOfNoSystem: {
            TKorvaneDialogue* taken = other->Dialogues()->Add();
            taken->SetCollection(nullptr);
            outside.reset(taken);
            hero->SetCollection(taken->Characters());
            break;
        }
        }
        // Only a move between dialogues of the same system keeps the items' character.
        const bool kept = c.Where == SameSystem;
        for (TKorvaneDialogueItem* i : {item, elsewhere}) {
            EXPECT_EQ(i->CharacterRefField(), kept ? hero : nullptr) << i->Ident();
            EXPECT_EQ(i->GetCharacter(), kept ? "c1" : "") << i->Ident();
        }
        EXPECT_EQ(nested->GetCharacterRef(), kept ? hero : nullptr);
        // Frees the character's new holders, and in the same-system case hero itself, so that in
        // every case nothing named "Hero" is left in the system.
        other.reset();
        loose.reset();
        outside.reset();
        if (kept) hero->Free();
        // Saving walks every item's character, so an item still pointing at the freed hero would
        // read freed memory here.
        EXPECT_EQ(Saved(system.get()).find("Hero"), std::string::npos);
        EXPECT_EQ(item->GetDisplayName(), "TKorvaneDialogueItem");
        // Running the item after the loss must not touch the character either.
        home->Start();
        home->StartItem(item);
        home->Stop();
    }
}

// A dialogue moved to another system (or out of every one) takes its own
// characters along: the items of its old system's other dialogues lose them,
// and its own items keep them but lose the old system's others.
TEST_F(DialogueRuntime, ADialogueMovedTakesOnlyItsOwnCharactersAlong)
{
    for (const bool toSystem : {true, false}) {
        SCOPED_TRACE(toSystem ? "to another system" : "out of every system");
        Owned<TKorvaneDialogueSystem> system(new TKorvaneDialogueSystem(nullptr));
        Owned<TKorvaneDialogueSystem> other(new TKorvaneDialogueSystem(nullptr));
        TKorvaneDialogue* moving = system->Dialogues()->Add();
        TKorvaneDialogue* staying = system->Dialogues()->Add();
        TKorvaneDialogueCharacter* own = AddCharacter(moving, "own", "Own");
        TKorvaneDialogueCharacter* stays = AddCharacter(staying, "stays", "Stays");
        TKorvaneDialogueItem* ownRef = Add(moving, "a", Kind::Flow);
        // b2 is nested under b and refers to the staying dialogue's character.
        TKorvaneDialogueItem* staysRef = Add(Add(moving, "b", Kind::Flow), "b2", Kind::Flow);
        TKorvaneDialogueItem* left = Add(staying, "c", Kind::Flow);
        ownRef->SetCharacterRef(own);
        staysRef->SetCharacterRef(stays);
        left->SetCharacterRef(own);

        Owned<TKorvaneDialogue> loose;
        if (toSystem) {
            moving->SetCollection(other->Dialogues());
        } else {
            moving->SetCollection(nullptr);
            loose.reset(moving);
        }
        // ownRef keeps its own dialogue's character across the move.
        EXPECT_EQ(ownRef->CharacterRefField(), own);
        // staysRef loses the pointer to the other dialogue's character but keeps its id.
        EXPECT_EQ(staysRef->CharacterRefField(), nullptr);
        EXPECT_EQ(staysRef->GetCharacter(), "stays") << "kept by id";
        // left, in the dialogue that stayed, loses the moved character completely.
        EXPECT_EQ(left->CharacterRefField(), nullptr);
        EXPECT_EQ(left->GetCharacter(), "");
        // Freeing the old system frees stays; staysRef then falls back to the class name.
        system.reset();
        EXPECT_EQ(staysRef->GetDisplayName(), "TKorvaneDialogueItem");
        EXPECT_EQ(ownRef->GetDisplayName(), "Own");
        if (toSystem) {
            EXPECT_NE(Saved(other.get()).find("Own"), std::string::npos);
        }
        // The character freed where it is now is forgotten there.
        own->Free();
        // Once freed, own is forgotten by the item that moved with it.
        EXPECT_EQ(ownRef->CharacterRefField(), nullptr);
        // Saving the other system must not reach the freed character.
        if (toSystem) Saved(other.get());
    }
}

// The running item, or a parent of it, moved to another dialogue and freed
// there: the dialogue it left forgot it as current and paused item. Moved
// within its dialogue, it stays current.
TEST_F(DialogueRuntime, TheRunningItemMovedAwayIsForgotten)
{
    enum Moved { Itself, ItsParent, WithinTheDialogue };
    const struct {
        const char* What;
        Moved Which;
        bool OtherSystem;
    } cases[] = {
        {"itself, to a dialogue of its system", Itself, false},
        {"itself, to another system", Itself, true},
        {"its parent, to a dialogue of its system", ItsParent, false},
        {"its parent, to another system", ItsParent, true},
        {"itself, under another item of its dialogue", WithinTheDialogue, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TKorvaneDialogueSystem> other(new TKorvaneDialogueSystem(nullptr));
        // The target dialogue lies in the other system or in this one.
        TKorvaneDialogue* there = c.OtherSystem ? other->Dialogues()->Add() : System->Dialogues()->Add();
        TKorvaneDialogueItem* parent = Add(Dialogue, "p", Kind::Flow);
        TKorvaneDialogueItem* q = Add(parent, "q", Kind::Question, 100);
        Add(q, "a", Kind::Answer, 50);
        TKorvaneDialogueItem* next = Add(Dialogue, "next", Kind::Flow);
        Dialogue->Start();
        Dialogue->StartItem(q);
        Dialogue->Pause();
        ASSERT_EQ(Dialogue->CurrentItem(), q);
        ASSERT_EQ(Dialogue->PausedItems(), TKorvaneDialogueItems{q});
        if (c.Which == WithinTheDialogue) {
            q->SetCollection(next->Items());
            // Moved within the same dialogue, q stays current and paused.
            EXPECT_EQ(Dialogue->CurrentItem(), q);
            EXPECT_EQ(Dialogue->PausedItems(), TKorvaneDialogueItems{q});
            // Resumed and run on to check that q's timer still works after the move.
            Dialogue->Pause();
            Advance(1000);
        } else {
            (c.Which == Itself ? q : parent)->SetCollection(there->Items());
            // Moved out, it is dropped as current and paused item at once, before it is freed.
            EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
            EXPECT_TRUE(Dialogue->PausedItems().empty());
            (c.Which == Itself ? q : parent)->Free();
            // Resuming with nothing paused, and starting another item, must not touch the freed
            // item.
            Dialogue->Pause();
            Dialogue->StartItem(next);
            EXPECT_EQ(Dialogue->CurrentItem(), next);
            Advance(1000);
        }
        // Stops and empties Dialogue for the next case. A target dialogue in this system is freed
        // here; one in the other system goes with that system.
        Dialogue->Stop();
        Dialogue->ClearItems();
        if (!c.OtherSystem) there->Free();
        Take();
    }
}

// The end handler of the running item moves the item about to start (or
// its parent, the running one) to another dialogue: the dialogue does not
// make it current, and runs on once the other side is gone.
TEST_F(DialogueRuntime, AnItemMovedAwayByTheEndOfTheRunningOneIsNotStarted)
{
    for (const bool parent : {false, true})
        for (const bool otherSystem : {false, true}) {
            SCOPED_TRACE(std::string(parent ? "its parent" : "the next item") +
                         (otherSystem ? ", to another system" : ", within the system"));
            Owned<TKorvaneDialogueSystem> other(new TKorvaneDialogueSystem(nullptr));
            TKorvaneDialogue* there = otherSystem ? other->Dialogues()->Add() : System->Dialogues()->Add();
            TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Flow, 100);
            TKorvaneDialogueItem* r = Add(q, "r", Kind::Flow, 100);
            // During q's end, moves either r or its parent q to the other dialogue.
            System->OnEndDialogueItem = [&](TKorvaneDialogueItem* AItem) {
                if (AItem == q) (parent ? q : r)->SetCollection(there->Items());
            };
            Dialogue->Start();
            Dialogue->StartItem(q);
            // After q's 100 ms, r would normally begin as its first child; moved away, it does
            // not.
            Advance(100);
            EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
            EXPECT_FALSE(r->Started());
            EXPECT_TRUE(Dialogue->PausedItems().empty());
            // The handler has done its move, and q and r go with the other
            // side: the later items' ends must not find them (a new item may
            // take the address of one).
            System->OnEndDialogueItem = nullptr;
            if (otherSystem) other.reset();
            else
                there->Free();
            // Pause and resume, to check that neither reaches the moved items.
            Dialogue->Pause();
            Dialogue->Pause();
            TKorvaneDialogueItem* next = Add(Dialogue, "next", Kind::Flow, 100);
            Dialogue->StartItem(next);
            EXPECT_EQ(Dialogue->CurrentItem(), next);
            // next runs its 100 ms out normally, and the dialogue then stops on its own.
            Advance(200);
            Dialogue->Stop();
            Dialogue->ClearItems();
        }
}

// A refused form read gives the dialogues back as new objects, and a running
// dialogue goes on where it was: started (or paused), with its current and
// paused items, the started items' display times running on from what was
// left, and no handler called by the read.
TEST_F(DialogueRuntime, ARefusedReadLeavesARunningDialogueGoingOn)
{
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        // q has 300 ms and a child r with 100 ms; "other" is never started.
        Add(Add(Dialogue, "q", Kind::Flow, 300), "r", Kind::Flow, 100);
        Add(Dialogue, "other", Kind::Flow, 100);
        Dialogue->Start();
        Dialogue->StartItem(Dialogue->FindItem("q"));
        // 100 of q's 300 ms pass before the read.
        Advance(100);
        if (paused) Dialogue->Pause();
        Take();
        const std::string form = WriteComponentResource(System.get());
        std::string refused = form;
        // An unknown property line is inserted before the last "end", so the read fails with
        // EFormReadError.
        refused.insert(refused.rfind("end"), "  Nothing = 1\n");
        EXPECT_THROW(ReadComponentResource(System.get(), refused), EFormReadError);
        // After the failed read the system writes the same form as before, so its state was put
        // back.
        EXPECT_EQ(WriteComponentResource(System.get()), form);
        EXPECT_TRUE(Take().empty()) << "the read calls no handler";

        ASSERT_EQ(System->Dialogues()->Count(), 1);
        // Looked up again because the read gives the dialogues back as new objects.
        Dialogue = System->Dialogues()->Items(0);
        TKorvaneDialogueItem* q = Dialogue->FindItem("q");
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(Dialogue->Started());
        EXPECT_EQ(Dialogue->Paused(), paused);
        EXPECT_EQ(Dialogue->CurrentItem(), q);
        EXPECT_TRUE(q->Started());
        EXPECT_FALSE(Dialogue->FindItem("r")->Started());
        // Paused: 1000 ms pass with nothing. After the resume q needs its whole 300 again (299 +
        // 1), as resumed timers do.
        if (paused) {
            EXPECT_EQ(Dialogue->PausedItems(), TKorvaneDialogueItems{q});
            Advance(1000);
            EXPECT_TRUE(Take().empty()) << "paused, it waits";
            Dialogue->Pause();
            Advance(299);
        } else {
            // Running: 100 before the read, 100 here and 100 more make 300, so q's timer counted
            // on from the 200 ms that were left.
            Advance(100);
        }
        EXPECT_TRUE(Take().empty()) << "q's display time is not over yet";
        Advance(paused ? 1 : 100);
        const std::vector<std::string> log = Take();
        EXPECT_NE(std::find(log.begin(), log.end(), "EndTimeout q"), log.end()) << ::testing::PrintToString(log);
        // Once q's time is over, its child r becomes current.
        EXPECT_EQ(Dialogue->CurrentItem(), Dialogue->FindItem("r"));
        Dialogue->Stop();
        Dialogue->ClearItems();
        Take();
    }
}

// A refused form read of the system made inside each handler a running
// dialogue calls, on its first call. Made in the handler of the start or of
// the pause, between steps, the dialogue read back goes on where it was: the
// run calls the same handlers in the same order and at the same times as one
// without the read. Made inside a step (an item's begin or end, its display
// time, its events, a skip, a stop), the dialogue is read back stopped: not
// started, no item current, started or timing, and no handler called
// afterwards; started again, it runs as before. The read itself calls no
// handler.
TEST_F(DialogueRuntime, ARefusedReadInsideEachHandlerLeavesTheDialogueGoingOnOrStopped)
{
    // The order must match names below, because the enum indexes that array. None ends the list
    // and means no read.
    enum class H {
        StartDialogue,
        BeginItem,
        BeginTimeout,
        BeginEvent,
        SkipAvailability,
        PauseDialogue,
        EndTimeout,
        EndEvent,
        EndItem,
        Skipped,
        StopDialogue,
        None
    };
    static const char* const names[] = {"start",     "begin item", "begin timeout", "begin event",
                                        "skip availability", "pause", "end timeout", "end event",
                                        "end item", "skipped", "stop"};
    H readIn = H::None;
    // Set at the first call of the chosen handler, so the read happens once per run.
    bool read = false;
    Lines run;
    // Handler times are logged relative to this, so two runs can be compared even though the clock
    // never goes back.
    int64_t began = 0; // the run's start on the clock
    // Makes a failed read of the system from inside a handler. It checks that the form is
    // unchanged and that the read logged no handler call.
    auto refusedRead = [&] {
        const size_t before = run.size();
        const std::string form = WriteComponentResource(System.get());
        std::string refused = form;
        refused.insert(refused.rfind("end"), "  Nothing = 1\n");
        EXPECT_THROW(ReadComponentResource(System.get(), refused), EFormReadError);
        EXPECT_EQ(WriteComponentResource(System.get()), form);
        EXPECT_EQ(run.size(), before) << "the read calls no handler";
    };
    // Logs the handler's call, then reads in the chosen one.
    auto called = [&](H AHandler, const std::string& AWhat) {
        // Each line holds the handler, its subject and the ms since the run began, so comparing
        // runs compares timing too.
        run.push_back(std::string(names[int(AHandler)]) + " " + AWhat + " @" +
                      std::to_string(Clock.NowMilliseconds() - began));
        if (AHandler != readIn || read) return;
        read = true;
        refusedRead();
    };
    TKorvaneDialogueSystem* s = System.get();
    s->OnStartDialogue = [&](TKorvaneDialogue* d, const TKorvaneDialogueItems&) { called(H::StartDialogue, d->Ident()); };
    s->OnBeginDialogueItem = [&](TKorvaneDialogueItem* i, const TKorvaneDialogueItems&) {
        called(H::BeginItem, i->Ident());
    };
    s->OnBeginItemTimeout = [&](TKorvaneDialogueItem* i, int) { called(H::BeginTimeout, i->Ident()); };
    s->OnBeginDialogueItemEvent = [&](TKorvaneDialogueItemEvent* e, TObject*, bool& handled) {
        // Marks events as handled so that their own actions never run.
        handled = true;
        called(H::BeginEvent, e->Ident());
    };
    s->OnSkipAvailability = [&](TKorvaneDialogue*, TKorvaneDialogueItem* i, bool) {
        called(H::SkipAvailability, Name(i));
    };
    s->OnPauseDialogue = [&](TKorvaneDialogue* d) { called(H::PauseDialogue, d->Ident()); };
    s->OnEndItemTimeout = [&](TKorvaneDialogueItem* i) { called(H::EndTimeout, i->Ident()); };
    s->OnEndDialogueItemEvent = [&](TKorvaneDialogueItemEvent* e, TObject*) { called(H::EndEvent, e->Ident()); };
    s->OnEndDialogueItem = [&](TKorvaneDialogueItem* i) { called(H::EndItem, i->Ident()); };
    s->OnSkippedDialogue = [&](TKorvaneDialogue*, TKorvaneDialogueItem* a, TKorvaneDialogueItem* b) {
        called(H::Skipped, Name(a) + ">" + Name(b));
    };
    s->OnStopDialogue = [&](TKorvaneDialogue* d) { called(H::StopDialogue, d->Ident()); };

    // The dialogue read back, and its items, are found again by their idents.
    auto dialogue = [&] { return System->Dialogues()->Items(0); };
    auto item = [&](const char* AIdent) { return dialogue()->FindItem(AIdent); };
    // q > r > t, 100 ms each; q has an event of each trigger. It starts,
    // pauses in q and resumes, runs on into r, skips to t, and stops when
    // t's display time is over.
    const std::function<void()> steps[] = {
        [&] { dialogue()->Start(); },
        [&] { dialogue()->StartItem(item("q")); },
        [&] { Advance(50); },
        [&] { dialogue()->Pause(); },
        [&] { Advance(500); },
        [&] { dialogue()->Pause(); },
        [&] { Advance(100); },
        [&] { dialogue()->Skip(true); },
        [&] { Advance(100); },
    };
    // Runs the steps on a new dialogue, reading in AReadIn's first call; a
    // dialogue read back stopped is run no further.
    auto runAll = [&](H AReadIn, bool AGoesOn) {
        // Rebuilds the same tree each run. The trace: start and q at 0, pause at 50 for 500 ms,
        // resume; q's restarted 100 ms end at 650 and r begins; the skip moves to t; t ends at 750
        // and the dialogue stops.
        System->Dialogues()->Clear();
        Dialogue = System->Dialogues()->Add();
        Dialogue->SetIdent("D");
        TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Flow, 100);
        AddEvent(q, "qb", Trigger::OnBegin);
        AddEvent(q, "qe", Trigger::OnEnd);
        AddEvent(q, "qt", Trigger::OnTimeout);
        Add(Add(q, "r", Kind::Flow, 100), "t", Kind::Flow, 100);
        readIn = AReadIn;
        read = false;
        run.clear();
        began = Clock.NowMilliseconds();
        for (const auto& step : steps) {
            step();
            // A dialogue read back stopped is not stepped any further.
            if (read && !AGoesOn) break;
        }
    };

    // The run without a read, used as the reference for the others.
    runAll(H::None, true);
    const Lines whole = run;
    // Every handler must appear in the reference run, or reading inside it would never be tried.
    for (int h = 0; h < int(H::None); ++h) {
        const std::string name = names[h];
        EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [&](const std::string& l) { return l.rfind(name, 0) == 0; }))
            << "the run calls the " << name << " handler";
    }
    EXPECT_FALSE(dialogue()->Started());

    for (int h = 0; h < int(H::None); ++h) {
        SCOPED_TRACE(std::string("read inside the ") + names[h] + " handler");
        // Only the start and pause handlers are called between steps; every other handler is
        // called inside a step.
        const bool between = H(h) == H::StartDialogue || H(h) == H::PauseDialogue;
        runAll(H(h), between);
        ASSERT_TRUE(read);
        // Going on, every later item begins and ends when it would have.
        if (between) {
            // Reading between steps leaves the whole log the same, times included.
            EXPECT_EQ(run, whole);
        }
        ASSERT_EQ(System->Dialogues()->Count(), 1);
        Dialogue = dialogue();
        if (!between) {
            EXPECT_FALSE(Dialogue->Started());
            EXPECT_FALSE(Dialogue->Paused());
            EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
            EXPECT_TRUE(Dialogue->PausedItems().empty());
            // Read back stopped, no item is still started.
            for (const char* id : {"q", "r", "t"}) EXPECT_FALSE(item(id)->Started()) << id;
            const size_t stoppedAt = run.size();
            Advance(1000);
            // Ten seconds pass with no handler called, so no timer of the old run survives.
            EXPECT_EQ(run.size(), stoppedAt) << "a stopped dialogue calls no handler: " << ::testing::PrintToString(run);
            // Started again, it runs as before.
            Dialogue->Start();
            Dialogue->StartItem(item("q"));
            Advance(100);
            // Started again, q's 100 ms lead to r as before.
            EXPECT_EQ(Dialogue->CurrentItem(), item("r"));
            EXPECT_TRUE(item("r")->Started());
            Dialogue->Stop();
        }
    }
}

TEST_F(DialogueRuntime, WrongCollectionsAreRefused)
{
    TCollection plain(TKorvaneDialogueItem::StaticClass());
    // A plain TCollection is refused by the item and the dialogue alike, and the message names the
    // expected class.
    EXPECT_EQ(MessageOf([&] { new TKorvaneDialogueItem(&plain); }),
              "invalid collection type - TKorvaneDialogueCustomCollection expected, but TCollection found");
    EXPECT_EQ(MessageOf([&] { new TKorvaneDialogue(&plain); }),
              "invalid collection type - TKorvaneDialogueSystemCollection expected, but TCollection found");
    // Neither refused construction left an entry in the collection.
    EXPECT_EQ(plain.Count(), 0);
}

TEST_F(DialogueRuntime, CloneCopiesTheWholeSystem)
{
    System->SetId("sys");
    // The variable is the original system itself. The copy's variable points at that same object
    // and is not cloned.
    System->AddVariable("v", System.get());
    TKorvaneDialogueCharacter* c = Dialogue->Characters()->Add();
    c->SetName("Hero");
    c->AddParameter("hp", TValue::From(10));
    TKorvaneDialogueItem* q = Add(Dialogue, "q", Kind::Question, 250);
    q->SetCharacterRef(c);
    q->Text()->AddOrSetValue("en-us", "Hi");
    q->SetPosition(TPointF(1.5f, 2));
    TKorvaneDialogueItemEvent* e = AddEvent(q, "e", Trigger::OnEnd, EventKind::Redirect);
    e->SetIterations(2);
    e->Data()->AddOrSetValue("*", "x");
    Add(q, "a", Kind::Answer);
    Dialogue->Start();
    // The original runs, but the copy is expected to be stopped.
    Dialogue->StartItem(q);

    Owned<TKorvaneDialogueSystem> copy(System->Clone(nullptr));
    EXPECT_EQ(copy->Id(), "sys");
    EXPECT_EQ(copy->GetVariable("v"), System.get());
    ASSERT_EQ(copy->Dialogues()->Count(), 1);
    TKorvaneDialogue* d = copy->Dialogues()->Items(0);
    EXPECT_EQ(d->Ident(), "D");
    EXPECT_FALSE(d->Started());
    EXPECT_EQ(d->CurrentItem(), nullptr);
    ASSERT_EQ(d->Characters()->Count(), 1);
    EXPECT_EQ(d->Characters()->Items(0)->GetParameter("hp").AsInteger(), 10);
    TKorvaneDialogueItem* cq = d->FindItem("q");
    ASSERT_NE(cq, nullptr);
    // The copied item is a new object, not a shared one.
    EXPECT_NE(cq, q);
    EXPECT_EQ(cq->DisplayTime(), 250);
    // The copy's item points at the copy's own character, not the original's.
    EXPECT_EQ(cq->GetCharacterRef(), d->Characters()->Items(0)) << "the copy resolves its own character";
    EXPECT_EQ(cq->Position(), TPointF(1.5f, 2));
    EXPECT_EQ(cq->GetCurrentText(), "Hi");
    ASSERT_NE(cq->FindEventById("e"), nullptr);
    EXPECT_EQ(cq->FindEventById("e")->Iterations(), 2);
    EXPECT_EQ(cq->FindItemIndex("a"), 0);
    // The handlers are copied along with the data.
    EXPECT_TRUE(static_cast<bool>(copy->OnBeginDialogueItem)) << "handlers are copied";
}

} // namespace
} // namespace korvane::test
