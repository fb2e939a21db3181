#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Tree.h"
#include "TestHelpers.h"

using namespace korvane;

namespace {

// Records what happens to components, in order.
std::vector<std::string> Events;

// A component that may hold a reference to another and tracks notifications.
class TProbe : public TComponent {
    KORVANE_CLASS(TProbe, TComponent)

    explicit TProbe(TComponent* AOwner, const std::string& AName = "") : TComponent(AOwner)
    {
        if (!AName.empty()) SetName(AName);
    }
    ~TProbe() override { Events.push_back("deleted " + Name()); }

    TComponent* Target() const { return FTarget; }
    void SetTarget(TComponent* Value)
    {
        if (FTarget) FTarget->RemoveFreeNotification(this);
        FTarget = Value;
        if (FTarget) FTarget->FreeNotification(this);
    }

    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        inherited::Notification(AComponent, Operation);
        if (AComponent != this)
            Events.push_back(Name() + (Operation == opRemove ? " told remove " : " told insert ") + AComponent->Name());
        if (Operation == opRemove && AComponent == FTarget) FTarget = nullptr;
    }

protected:
    void BeforeDestruction() override
    {
        Events.push_back("destroying " + Name() + (ComponentState().Contains(csDestroying) ? " (marked)" : ""));
        inherited::BeforeDestruction();
    }

private:
    TComponent* FTarget = nullptr;
};
KORVANE_IMPLEMENT_CLASS(TProbe, "Tests.Components")

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override { Events.clear(); }
    static bool Happened(const std::string& e) { return std::find(Events.begin(), Events.end(), e) != Events.end(); }
    static int IndexOf(const std::string& e)
    {
        auto it = std::find(Events.begin(), Events.end(), e);
        return it == Events.end() ? -1 : int(it - Events.begin());
    }
};

} // namespace

TEST_F(ComponentTest, OwnerFreesWhatItOwnsLastFirstAndDepthFirst)
{
    auto* form = new TProbe(nullptr, "Form");
    auto* a = new TProbe(form, "A");
    new TProbe(a, "A1");
    new TProbe(form, "B");
    ASSERT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(form->Components(1)->Name(), "B");
    EXPECT_EQ(a->ComponentIndex(), 0);
    EXPECT_EQ(a->Owner(), form);

    Events.clear();
    form->Free();
    // Every component ran its destroy-time work already marked as destroying,
    // and was deleted; the owner's list is worked from the end.
    for (const char* n : {"Form", "A", "A1", "B"}) {
        EXPECT_TRUE(Happened(std::string("destroying ") + n + " (marked)")) << n;
        EXPECT_TRUE(Happened(std::string("deleted ") + n)) << n;
    }
    EXPECT_LT(IndexOf("deleted B"), IndexOf("deleted A"));
    EXPECT_LT(IndexOf("deleted A1"), IndexOf("deleted A"));
    EXPECT_LT(IndexOf("deleted A"), IndexOf("deleted Form"));
    // The owner is told about each owned component that leaves it.
    EXPECT_TRUE(Happened("Form told remove B"));
}

TEST_F(ComponentTest, FreeingAnOwnedComponentLeavesTheOwnerAndTellsTheSiblings)
{
    auto owner = std::make_unique<TProbe>(nullptr, "Owner");
    auto* a = new TProbe(owner.get(), "A");
    a->SetInsertNotification(true);
    auto* quiet = new TProbe(owner.get(), "Quiet");
    auto* b = new TProbe(nullptr, "B");
    owner->InsertComponent(b);
    EXPECT_TRUE(Happened("Owner told insert B"));
    EXPECT_TRUE(Happened("A told insert B")); // siblings that asked hear about insertions too
    EXPECT_FALSE(Happened("Quiet told insert B"));
    a->SetTarget(b);

    b->Free();
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->FindComponent("B"), nullptr);
    EXPECT_TRUE(Happened("Quiet told remove B"));
    EXPECT_EQ(quiet->Owner(), owner.get());
    EXPECT_EQ(a->Target(), nullptr);
    EXPECT_TRUE(Happened("Owner told remove B"));
    EXPECT_TRUE(Happened("A told remove B"));
}

TEST_F(ComponentTest, FreeNotificationClearsReferencesToAFreedComponent)
{
    // Unrelated owners: only the free-notification link tells the holder.
    auto* holder = new TProbe(nullptr, "Holder");
    auto* camera = new TProbe(nullptr, "Camera");
    auto* other = new TProbe(nullptr, "Other");
    holder->SetTarget(camera);
    other->SetTarget(camera);

    camera->Free();
    EXPECT_EQ(holder->Target(), nullptr);
    EXPECT_EQ(other->Target(), nullptr);
    EXPECT_EQ(std::count(Events.begin(), Events.end(), "Holder told remove Camera"), 1);

    // The link works both ways: freeing the holder first leaves nothing dangling
    // in the referenced component (the sanitizer would see a stale pointer).
    auto* light = new TProbe(nullptr, "Light");
    holder->SetTarget(light);
    holder->Free();
    EXPECT_TRUE(Happened("Light told remove Holder"));
    light->Free();

    // After RemoveFreeNotification the component is no longer told.
    auto* watcher = new TProbe(nullptr, "Watcher");
    auto* lamp = new TProbe(nullptr, "Lamp");
    lamp->FreeNotification(watcher);
    lamp->RemoveFreeNotification(watcher);
    Events.clear();
    lamp->Free();
    EXPECT_FALSE(Happened("Watcher told remove Lamp"));
    watcher->Free();
    other->Free();
}

TEST_F(ComponentTest, NamesAreUniquePerOwnerIgnoringCase)
{
    TProbe owner(nullptr, "Owner");
    auto* box = new TProbe(&owner, "Box");
    auto* other = new TProbe(&owner);

    for (const char* dup : {"Box", "box", "BOX"}) {
        EXPECT_EQ(test::MessageOf<EComponentError>([&] { other->SetName(dup); }),
                  std::string("A component named ") + dup + " already exists");
        EXPECT_EQ(other->Name(), "");
    }
    EXPECT_EQ(owner.FindComponent("bOx"), box);
    box->SetName("BOX"); // a component may change the case of its own name
    EXPECT_EQ(box->Name(), "BOX");
    other->SetName("Box_1");
    EXPECT_EQ(owner.FindComponent("box_1"), other);

    // Another owner is another name space; moving a clashing name there fails
    // and leaves the component where it was.
    TProbe second(nullptr, "Second");
    auto* clash = new TProbe(&second, "box");
    EXPECT_THROW(owner.InsertComponent(clash), EComponentError);
    EXPECT_EQ(clash->Owner(), &second);
    clash->SetName("Moved");
    owner.InsertComponent(clash);
    EXPECT_EQ(clash->Owner(), &owner);
    EXPECT_EQ(second.ComponentCount(), 0);
}

TEST_F(ComponentTest, InsertionsReachOnlyTheComponentsThatAskedAtAnyDepth)
{
    auto owner = std::make_unique<TProbe>(nullptr, "Owner");
    auto* middle = new TProbe(owner.get(), "Middle"); // does not ask, owns one that does
    auto* deep = new TProbe(middle, "Deep");
    deep->SetInsertNotification(true);
    auto* near = new TProbe(owner.get(), "Near");
    near->SetInsertNotification(true);
    for (int i = 0; i < 50; ++i) new TProbe(owner.get(), "Sibling" + std::to_string(i));
    Events.clear();

    // Named before it joins, so that the notes name it.
    owner->InsertComponent(new TProbe(nullptr, "Newcomer"));
    const std::vector<std::string> insertions = [] {
        std::vector<std::string> r;
        for (const std::string& e : Events)
            if (e.find(" told insert ") != std::string::npos) r.push_back(e);
        std::sort(r.begin(), r.end());
        return r;
    }();
    EXPECT_EQ(insertions, (std::vector<std::string>{"Deep told insert Newcomer", "Near told insert Newcomer",
                                                    "Owner told insert Newcomer"}));

    // A component that stops asking, or leaves, hears nothing more.
    near->SetInsertNotification(false);
    TProbe elsewhere(nullptr, "Elsewhere");
    elsewhere.InsertComponent(deep);
    Events.clear();
    owner->InsertComponent(new TProbe(nullptr, "Later"));
    EXPECT_TRUE(Happened("Owner told insert Later"));
    EXPECT_FALSE(Happened("Near told insert Later"));
    EXPECT_FALSE(Happened("Deep told insert Later"));
    // It takes its asking along to its new owner.
    elsewhere.InsertComponent(new TProbe(nullptr, "There"));
    EXPECT_TRUE(Happened("Deep told insert There"));
}

TEST_F(ComponentTest, TheNameIndexFollowsRenamesMovesAndFrees)
{
    auto owner = std::make_unique<TProbe>(nullptr, "Owner");
    auto* a = new TProbe(owner.get(), "Alpha");
    a->SetName("Beta");
    EXPECT_EQ(owner->FindComponent("alpha"), nullptr);
    EXPECT_EQ(owner->FindComponent("BETA"), a);
    // The old name is free again; the new one is taken.
    auto* b = new TProbe(owner.get(), "Alpha");
    EXPECT_THROW(b->SetName("beta"), EComponentError);
    b->SetName("");
    EXPECT_EQ(owner->FindComponent("Alpha"), nullptr);
    EXPECT_EQ(owner->FindComponent(""), nullptr);
    b->SetName("Gamma");

    TProbe other(nullptr, "Other");
    other.InsertComponent(a);
    EXPECT_EQ(owner->FindComponent("Beta"), nullptr);
    EXPECT_EQ(other.FindComponent("beta"), a);
    auto* again = new TProbe(owner.get(), "Beta"); // the name is free in the former owner
    other.RemoveComponent(a);
    EXPECT_EQ(other.FindComponent("Beta"), nullptr);
    delete a;

    b->Free();
    EXPECT_EQ(owner->FindComponent("Gamma"), nullptr);
    EXPECT_EQ(owner->FindComponent("Beta"), again);

    // Many siblings: every one is found by its name, whatever the case.
    for (int i = 0; i < 3000; ++i) new TProbe(owner.get(), "Item" + std::to_string(i));
    for (int i = 0; i < 3000; i += 7) {
        TComponent* c = owner->FindComponent("ITEM" + std::to_string(i));
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->Name(), "Item" + std::to_string(i));
    }
    EXPECT_EQ(owner->FindComponent("Item3000"), nullptr);
}

TEST_F(ComponentTest, InvalidNamesRaise)
{
    TProbe c(nullptr);
    for (const char* bad : {"1abc", "a b", "a-b", "x.y", "\xC3\xA4"}) {
        EXPECT_EQ(test::MessageOf<EComponentError>([&] { c.SetName(bad); }),
                  std::string("'") + bad + "' is not a valid component name");
    }
    for (const char* good : {"_a", "Abc9", "x_1_1", ""}) {
        EXPECT_NO_THROW(c.SetName(good));
        EXPECT_EQ(c.Name(), good);
    }
}

namespace {
class TShape : public TComponent {
    KORVANE_CLASS(TShape, TComponent)
    using TComponent::TComponent;
    virtual std::string Kind() const { return "shape"; }

protected:
    void BeforeDestruction() override
    {
        Events.push_back("TShape.BeforeDestruction sees " + Kind());
        inherited::BeforeDestruction();
    }
};
class TCircle : public TShape {
    KORVANE_CLASS(TCircle, TShape)
    using TShape::TShape;
    std::string Kind() const override { return "circle"; }
    ~TCircle() override { Events.push_back("~TCircle"); }

protected:
    void BeforeDestruction() override
    {
        Events.push_back("TCircle.BeforeDestruction");
        inherited::BeforeDestruction();
    }
};
KORVANE_IMPLEMENT_CLASS(TShape, "Tests.Components")
KORVANE_IMPLEMENT_CLASS(TCircle, "Tests.Components")
} // namespace

// A free asked for while a deferred-free scope is open only marks the
// component and everything its free frees along; it goes when the scope
// ends. The scope's Freeing() tells its caller whether what it holds is
// going. Objects other than components go at once.
TEST_F(ComponentTest, AFreeAskedInAScopeMarksWhatItFreesAlongAndWaitsForTheScopesEnd)
{
    struct TCase {
        const char* Name;
        const char* Freed;         // what the "handler" frees
        bool HeldGoes;             // whether the held component goes with it
        std::vector<const char*> Marked; // what answers Freeing() then
    };
    const TCase cases[] = {
        {"the held component", "Held", true, {"Held", "Part"}},
        {"its owner", "Form", true, {"Form", "Held", "Part", "Sibling"}},
        {"a sibling", "Sibling", false, {"Sibling"}},
        {"a component the held one owns", "Part", false, {"Part"}},
    };
    const char* all[] = {"Form", "Held", "Part", "Sibling"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* app = new TProbe(nullptr, "App");
        auto* form = new TProbe(app, "Form");
        auto* held = new TProbe(form, "Held");
        new TProbe(held, "Part");
        new TProbe(form, "Sibling");
        const auto find = [&](const std::string& AName) -> TProbe* {
            if (AName == "Form") return form;
            if (AName == "Held") return held;
            if (AName == "Part") return static_cast<TProbe*>(held->Components(0));
            return static_cast<TProbe*>(form->Components(1));
        };
        TProbe* freed = find(c.Freed);
        TProbe* parent = static_cast<TProbe*>(freed->Owner());
        Events.clear();
        {
            TFreeHold hold(held);
            EXPECT_FALSE(hold.Freeing());
            freed->Free();
            EXPECT_TRUE(Events.empty()) << "nothing is deleted or told before the scope ends";
            EXPECT_EQ(hold.Freeing(), c.HeldGoes);
            for (const char* n : all)
                EXPECT_EQ(find(n)->Freeing(), std::find_if(c.Marked.begin(), c.Marked.end(), [&](const char* m) {
                                                   return std::string(m) == n;
                                               }) != c.Marked.end())
                    << n;
            EXPECT_TRUE(freed->Destroying());
            EXPECT_TRUE(freed->FreeWaiting());
            // Its name is free at once: a handler may make its successor.
            EXPECT_EQ(parent->FindComponent(c.Freed), nullptr);
            auto* successor = new TProbe(parent, c.Freed);
            EXPECT_FALSE(successor->Freeing());
            // Asked again, nothing changes.
            freed->Free();
            EXPECT_FALSE(Happened(std::string("deleted ") + c.Freed));
            // A plain object freed meanwhile goes at once.
            bool gone = false;
            struct TPlain : TObject {
                bool* Gone;
                explicit TPlain(bool* AGone) : Gone(AGone) {}
                ~TPlain() override { *Gone = true; }
            };
            (new TPlain(&gone))->Free();
            EXPECT_TRUE(gone);
        }
        for (const char* n : all) {
            const bool marked = std::find_if(c.Marked.begin(), c.Marked.end(), [&](const char* m) {
                                    return std::string(m) == n;
                                }) != c.Marked.end();
            EXPECT_EQ(std::count(Events.begin(), Events.end(), std::string("deleted ") + n), marked ? 1 : 0) << n;
        }
        app->Free();
    }
}

// Scopes nest. A hold inside another scope leaves its frees to the enclosing
// ones (its callers may touch more than it holds). A call of the loop nested
// in the program's work (a modal loop's event) lets its own frees go when it
// returns, except what an enclosing scope holds while it is going and what
// takes that along (its owner): those wait for the scope beneath that
// holds them. Frees go in the order asked, each once.
TEST_F(ComponentTest, FreesOfANestedCallGoWhenItReturnsUnlessAScopeBeneathHoldsWhatTheyTakeAlong)
{
    struct TCase {
        const char* Name;
        std::vector<const char*> Freed;      // in the nested call, in this order
        std::vector<const char*> GoAtReturn; // deleted when the nested call returns
    };
    const TCase cases[] = {
        {"a component nothing holds", {"Other"}, {"Other"}},
        {"what the nested call itself holds", {"Button"}, {"Button"}},
        {"what the scope beneath holds: it waits", {"Form"}, {}},
        {"a part of what the scope beneath holds, then that", {"Button", "Form"}, {"Button"}},
        {"the owner of what the scope beneath holds", {"App"}, {}},
        {"one that goes and one that waits", {"App", "Other"}, {"Other"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* app = new TProbe(nullptr, "App");
        auto* form = new TProbe(app, "Form");
        auto* button = new TProbe(form, "Button");
        auto* other = new TProbe(nullptr, "Other");
        const auto find = [&](const std::string& AName) {
            return AName == "App" ? app : AName == "Form" ? form : AName == "Button" ? button : other;
        };
        Events.clear();
        {
            TFreeHold outer(form);
            {
                TFreeHold call(TLoopCall{}, button);
                for (const char* n : c.Freed) find(n)->Free();
                EXPECT_TRUE(Events.empty()) << "deleted before the call returned";
            }
            for (const char* n : c.Freed) {
                const bool goes = std::find(c.GoAtReturn.begin(), c.GoAtReturn.end(), std::string_view(n)) !=
                                  c.GoAtReturn.end();
                EXPECT_EQ(Happened(std::string("deleted ") + n), goes) << n;
            }
            // Whatever waits is still whole for the scope that holds it.
            if (outer.Freeing()) {
                EXPECT_EQ(form->Name(), "Form");
            }
        }
        for (const char* n : c.Freed) EXPECT_EQ(std::count(Events.begin(), Events.end(), std::string("deleted ") + n), 1) << n;
        // Two that go together go in the order asked; else the one that went at the return first.
        if (c.Freed.size() == 2) {
            const bool swap = c.GoAtReturn.size() == 1 && std::string_view(c.GoAtReturn[0]) == c.Freed[1];
            EXPECT_LT(IndexOf(std::string("deleted ") + c.Freed[swap ? 1 : 0]),
                      IndexOf(std::string("deleted ") + c.Freed[swap ? 0 : 1]));
        }
        if (!Happened("deleted App")) app->Free();
        if (!Happened("deleted Other")) other->Free();
    }

    // A hold inside a scope leaves its frees to that scope.
    auto* form = new TProbe(nullptr, "Form");
    auto* other = new TProbe(nullptr, "Other");
    Events.clear();
    {
        TFreeHold outer(form);
        {
            TFreeHold inner(form);
            other->Free();
        }
        EXPECT_FALSE(Happened("deleted Other")) << "a hold inside a scope went before it";
    }
    EXPECT_TRUE(Happened("deleted Other"));
    form->Free();

    // The owner asked first takes along what it owns, whose own free waited too.
    form = new TProbe(nullptr, "Form");
    auto* button = new TProbe(form, "Button");
    Events.clear();
    {
        TFreeHold hold(button);
        form->Free();
        button->Free();
        // Made on a form that is going: it goes with it.
        auto* late = new TProbe(form, "Late");
        EXPECT_TRUE(late->Freeing());
    }
    for (const char* n : {"deleted Button", "deleted Form", "deleted Late"})
        EXPECT_EQ(std::count(Events.begin(), Events.end(), n), 1) << n;
    EXPECT_LT(IndexOf("deleted Button"), IndexOf("deleted Form"));
}

// A component whose destruction waits for something that serves the
// main-thread queue (a thread's join): the call it serves is a call of the
// loop like any other, wherever the destruction runs (freed by the program
// outside any call, or when a call of the loop returns). What the served
// call frees is not deleted before it returns; what would take along the
// component being destroyed (its owner) waits for the end of that
// destruction; the component itself, asked again, stays as it is.
class TServingProbe : public TProbe {
    KORVANE_CLASS(TServingProbe, TProbe)
    using TProbe::TProbe;
    std::function<void()> Served;

protected:
    void BeforeDestruction() override
    {
        if (Served) {
            TFreeHold call(TLoopCall{});
            Served();
            // The call's last step: what it let wait comes after this.
            Events.push_back("served call returned");
        }
        inherited::BeforeDestruction();
    }
};
KORVANE_IMPLEMENT_CLASS(TServingProbe, "Tests.Components")

TEST_F(ComponentTest, FreesOfACallServedInADestructionWaitForThatCallAndForWhatTheDestructionUses)
{
    struct TCase {
        const char* Name;
        const char* Freed;
        bool WaitsForTheDestruction; // else it goes as the served call returns
    };
    const TCase cases[] = {
        {"an unrelated component", "Other", false},
        {"a sibling", "Sibling", false},
        {"a part of what is destroyed", "Part", false},
        {"the owner of what is destroyed", "Form", true},
        {"what is destroyed", "Waiter", false},
    };
    for (const bool inCall : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (inCall ? ", freed in a call of the loop" : ", freed by the program"));
            auto* form = new TProbe(nullptr, "Form");
            auto* waiter = new TServingProbe(form, "Waiter");
            new TProbe(waiter, "Part");
            new TProbe(form, "Sibling");
            auto* other = new TProbe(nullptr, "Other");
            const auto find = [&](const std::string& AName) -> TComponent* {
                if (AName == "Form") return form;
                if (AName == "Waiter") return waiter;
                if (AName == "Part") return waiter->Components(0);
                if (AName == "Sibling") return form->FindComponent("Sibling");
                return other;
            };
            TComponent* freed = find(c.Freed);
            waiter->Served = [&] {
                freed->Free();
                EXPECT_FALSE(Happened(std::string("deleted ") + c.Freed)) << "deleted inside the served call";
            };
            Events.clear();
            if (inCall) {
                TFreeHold call(TLoopCall{});
                waiter->Free();
            } else
                waiter->Free();
            const int returned = IndexOf("served call returned");
            const std::string destroying = std::string("destroying ") + c.Freed + " (marked)";
            ASSERT_GE(returned, 0);
            ASSERT_LT(size_t(returned) + 1, Events.size());
            if (c.WaitsForTheDestruction) {
                EXPECT_GT(IndexOf(destroying), IndexOf("deleted Waiter"));
            } else {
                EXPECT_EQ(Events[size_t(returned) + 1], destroying);
            }
            EXPECT_TRUE(Happened("deleted Waiter"));
            EXPECT_EQ(std::count(Events.begin(), Events.end(), std::string("deleted ") + c.Freed), 1);
            EXPECT_EQ(std::count(Events.begin(), Events.end(), destroying), 1);
            if (!Happened("deleted Form")) form->Free();
            if (!Happened("deleted Other")) other->Free();
        }
}

// A component moved out of a tree that is going, into one that is not,
// before the deletion, stays: it answers Freeing() no more, takes its events
// and keeps what it owns. It must leave everything whose free would take it
// along (its owner and its parent); one whose own free was asked for goes.
TEST_F(ComponentTest, AComponentMovedOutOfAGoingTreeStaysAndTakesItsEvents)
{
    struct TCase {
        const char* Name;
        bool NewOwner, NewParent, FreedItself;
        bool Stays;
    };
    const TCase cases[] = {
        {"to another owner and parent", true, true, false, true},
        {"to another owner only: its parent takes it along", true, false, false, false},
        {"to another parent only: its owner takes it along", false, true, false, false},
        {"its own free asked for too", true, true, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* going = new TTreeObject(nullptr);
        auto* moved = new TTreeObject(going);
        moved->SetParent(going);
        auto* part = new TTreeObject(moved);
        part->SetParent(moved);
        auto* staying = new TTreeObject(nullptr);
        int calls = 0;
        TEvent<TObject*> event;
        event = [&](TObject*) { ++calls; };
        {
            TFreeHold call(TLoopCall{});
            if (c.FreedItself) moved->Free();
            going->Free();
            EXPECT_TRUE(moved->Freeing());
            if (c.NewOwner) staying->InsertComponent(moved);
            if (c.NewParent) moved->SetParent(staying);
            EXPECT_EQ(moved->Freeing(), !c.Stays);
            EXPECT_EQ(part->Freeing(), !c.Stays);
            event(moved);
            EXPECT_EQ(calls, c.Stays ? 1 : 0) << "the event of a component that stays runs";
        }
        // One that does not stay went with the tree, or its own free.
        EXPECT_EQ(staying->ChildrenCount(), c.Stays ? 1 : 0);
        EXPECT_EQ(staying->ComponentCount(), c.Stays ? 1 : 0);
        if (c.Stays) {
            EXPECT_EQ(moved->Owner(), staying);
            EXPECT_EQ(part->Parent(), moved);
            event(part);
            EXPECT_EQ(calls, 2);
        }
        staying->Free();
    }
}
// No handler of a component that is going runs: an event whose sender is
// being freed calls nothing.
TEST_F(ComponentTest, AnEventOfAComponentThatIsGoingCallsNoHandler)
{
    auto* form = new TProbe(nullptr, "Form");
    auto* button = new TProbe(form, "Button");
    int calls = 0;
    TEvent<TObject*> event;
    event = [&](TObject*) { ++calls; };
    event(button);
    EXPECT_EQ(calls, 1);
    {
        TFreeHold hold;
        form->Free();
        event(button);
        event(form);
        event(nullptr);
    }
    EXPECT_EQ(calls, 2) << "only the call without a sender ran";
}

// A handler may clear or replace its own event, or the event may go with
// what holds it, while the handler runs: the running handler stays whole
// until it returns (its captures, heap-held or in the event's own small
// store, still read what they were made with), and the next call runs what
// the event holds then.
TEST_F(ComponentTest, AHandlerMayClearOrReplaceItsOwnEvent)
{
    using TNotify = TEvent<TObject*>;
    struct THolder {
        TNotify Event;
    };
    struct TCase {
        const char* Name;
        // What the first handler does to its event (held by AHolder, which it may delete).
        std::function<void(THolder*& AHolder, std::vector<std::string>& ARan)> Act;
        const char* NextRuns; // the handler the next call runs, "" for none (or no event left)
    };
    const TCase cases[] = {
        {"clears it", [](THolder*& H, std::vector<std::string>&) { H->Event = nullptr; }, ""},
        {"replaces it", [](THolder*& H, std::vector<std::string>& R) { H->Event = [&R](TObject*) { R.push_back("second"); }; },
         "second"},
        {"replaces it, calls it, and the new one replaces itself",
         [](THolder*& H, std::vector<std::string>& R) {
             THolder* h = H;
             const std::string second(64, 's');
             h->Event = [h, &R, second](TObject* ASender) {
                 h->Event = [&R](TObject*) { R.push_back("third"); };
                 R.push_back(second.substr(0, 6));
                 (void)ASender;
             };
             h->Event(nullptr);
         },
         "third"},
        {"binds another as form reading does",
         [](THolder*& H, std::vector<std::string>& R) { H->Event.Bind([&R](TObject*) { R.push_back("bound"); }, "Bound"); },
         "bound"},
        {"moves it out into a copy that goes first",
         [](THolder*& H, std::vector<std::string>&) { TNotify moved = std::move(H->Event); }, ""},
        {"deletes what holds it",
         [](THolder*& H, std::vector<std::string>&) {
             delete H;
             H = nullptr;
         },
         ""},
    };
    for (const bool heapCaptures : {true, false})
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (heapCaptures ? ", captures on the heap" : ", small captures"));
            auto* holder = new THolder;
            std::vector<std::string> ran;
            int magic = 0x5EED;
            const std::string text(80, 'x');
            const TCase* kase = &c;
            THolder** where = &holder;
            std::vector<std::string>* log = &ran;
            if (heapCaptures)
                holder->Event = [kase, where, log, text, magic](TObject*) {
                    kase->Act(*where, *log);
                    log->push_back(text.size() == 80 && text.back() == 'x' && magic == 0x5EED ? "first" : "first, broken");
                };
            else
                holder->Event = [where, magic](TObject*) {
                    // Small enough for the handler's own store: the first
                    // case's action stands in for them all here.
                    (*where)->Event = nullptr;
                    EXPECT_EQ(magic, 0x5EED);
                };
            holder->Event(nullptr);
            if (heapCaptures) {
                ASSERT_FALSE(ran.empty());
                EXPECT_EQ(ran.back(), "first");
                if (std::string(c.Name).find("calls it") != std::string::npos) {
                    EXPECT_EQ(ran.front(), "ssssss") << "the nested call ran the replacement";
                }
            }
            ran.clear();
            if (holder) {
                holder->Event(nullptr);
                const std::string next = heapCaptures ? c.NextRuns : "";
                EXPECT_EQ(ran, next.empty() ? std::vector<std::string>{} : std::vector<std::string>{next});
                EXPECT_EQ(static_cast<bool>(holder->Event), !next.empty());
                delete holder;
            }
        }
}

TEST_F(ComponentTest, FreeRunsTheMostDerivedDestroyTimeWork)
{
    TComponent* c = new TCircle(nullptr);
    c->Free();
    EXPECT_EQ(Events, (std::vector<std::string>{"TCircle.BeforeDestruction", "TShape.BeforeDestruction sees circle",
                                                "~TCircle"}));
}

TEST_F(ComponentTest, DeletingWithoutFreeStillFreesOwnedAndLeavesOwner)
{
    TProbe owner(nullptr, "Owner");
    auto child = std::make_unique<TProbe>(&owner, "Child");
    new TProbe(child.get(), "Grandchild");
    child.reset();
    EXPECT_TRUE(Happened("deleted Grandchild"));
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_TRUE(Happened("Owner told remove Child"));
}

TEST_F(ComponentTest, FailingDestroyTimeWorkIsLoggedAndTheObjectStillGoes)
{
    class TFaulty : public TProbe {
    public:
        using TProbe::TProbe;

    protected:
        void BeforeDestruction() override { throw Exception("disk on fire"); }
    };
    test::LogCapture log;
    auto* owner = new TFaulty(nullptr, "Faulty");
    new TProbe(owner, "Kid");
    auto* watcher = new TProbe(nullptr, "Watcher");
    watcher->SetTarget(owner);
    owner->Free();
    EXPECT_TRUE(log.Contains("disk on fire"));
    // The component's own part of destruction still ran, from its destructor.
    EXPECT_TRUE(Happened("deleted Kid"));
    EXPECT_EQ(watcher->Target(), nullptr);
    watcher->Free();
}

TEST_F(ComponentTest, ComponentState)
{
    auto* root = new TProbe(nullptr, "Root");
    auto* child = new TProbe(root, "Child");
    root->SetDesigning(true);
    EXPECT_TRUE(child->ComponentState().Contains(csDesigning));
    auto* late = new TProbe(root, "Late"); // joins a designed owner: designed too
    EXPECT_TRUE(late->ComponentState().Contains(csDesigning));
    root->SetDesigning(false, false);
    EXPECT_FALSE(root->ComponentState().Contains(csDesigning));
    EXPECT_TRUE(child->ComponentState().Contains(csDesigning));

    child->SetLoading(true);
    EXPECT_EQ(child->ComponentState(), (TComponentState{csDesigning, csLoading}));
    child->Loaded();
    EXPECT_EQ(child->ComponentState(), TComponentState{csDesigning});
    root->Free();
}

TEST_F(ComponentTest, OwnershipCyclesAreRefused)
{
    TProbe a(nullptr, "A");
    auto* b = new TProbe(&a, "B");
    auto* c = new TProbe(b, "C");
    EXPECT_THROW(c->InsertComponent(&a), EComponentError);
    EXPECT_THROW(b->InsertComponent(b), EComponentError);
    EXPECT_EQ(a.Owner(), nullptr);
    EXPECT_THROW(a.Components(2), EListError);
    EXPECT_THROW(a.Components(-1), EListError);
}

TEST_F(ComponentTest, TagAndTagObject)
{
    TProbe a(nullptr), b(nullptr);
    a.SetTag(-42);
    a.SetTagObject(&b);
    EXPECT_EQ(a.Tag(), -42);
    EXPECT_EQ(a.TagObject(), &b);
}

// ---------------------------------------------------------------- collections

namespace {
class TEntry : public TCollectionItem {
    KORVANE_CLASS(TEntry, TCollectionItem)
    using TCollectionItem::TCollectionItem;
    ~TEntry() override { Events.push_back("deleted entry " + FText); }
    std::string FText;
    std::string DisplayName() const override { return FText; }
    void Assign(const TPersistent* Source) override
    {
        if (auto* e = dynamic_cast<const TEntry*>(Source)) FText = e->FText;
        else TCollectionItem::Assign(Source);
    }
};
KORVANE_IMPLEMENT_CLASS(TEntry, "Tests.Components")

class TEntries : public TOwnedCollection {
public:
    TEntries(TPersistent* AOwner) : TOwnedCollection(AOwner, TEntry::StaticClass()) {}
    int Updates = 0;
    TEntry* Add(const std::string& Text)
    {
        auto* e = static_cast<TEntry*>(TCollection::Add());
        e->FText = Text;
        return e;
    }
    std::string Texts() const
    {
        std::string s;
        for (int i = 0; i < Count(); ++i) s += static_cast<TEntry*>(Items(i))->FText;
        return s;
    }

    // Where each item that left was going, in order ("" for nowhere).
    std::vector<std::string> Left;

protected:
    void Update(TCollectionItem*) override { ++Updates; }
    void ItemRemoved(TCollectionItem* Item) override
    {
        TCollection::ItemRemoved(Item);
        const auto* entry = dynamic_cast<const TEntry*>(Item); // nil once its own part went
        const auto* to = dynamic_cast<const TEntries*>(Item->MovingTo());
        if (entry) Left.push_back(entry->FText + (to ? " to " + to->Texts() : std::string(" nowhere")));
    }
};
} // namespace

// A collection's ItemRemoved tells an item moved to another collection (and
// which) from one taken out or going; afterwards the item is moving nowhere.
TEST_F(ComponentTest, AnItemLeavingTellsItsCollectionWhereItGoes)
{
    TEntries from(nullptr), to(nullptr);
    to.Add("t");
    TEntry* moved = from.Add("m");
    TEntry* out = from.Add("o");
    from.Add("f");
    from.Add("d");
    moved->SetCollection(&to);
    EXPECT_EQ(moved->MovingTo(), nullptr);
    out->SetCollection(nullptr);
    TOwned<TEntry> taken(out);
    from.Items(0)->Free();
    from.Delete(0);
    EXPECT_EQ(from.Left, (std::vector<std::string>{"m to t", "o nowhere", "f nowhere", "d nowhere"}));
    EXPECT_EQ(to.Texts(), "tm");
    moved->SetCollection(&to); // already there: nothing leaves
    EXPECT_TRUE(to.Left.empty());
}

TEST_F(ComponentTest, CollectionOwnsItsItems)
{
    TProbe owner(nullptr, "Owner");
    auto* list = new TEntries(&owner);
    EXPECT_EQ(list->GetOwner(), &owner);
    TEntry* a = list->Add("a");
    list->Add("b");
    TEntry* c = list->Add("c");
    EXPECT_EQ(list->Count(), 3);
    EXPECT_EQ(c->Index(), 2);
    EXPECT_EQ(c->Collection(), list);
    EXPECT_EQ(c->GetOwner(), list);
    EXPECT_EQ(list->FindItemID(a->ID()), a);

    list->Delete(1);
    EXPECT_EQ(list->Texts(), "ac");
    EXPECT_TRUE(Happened("deleted entry b"));
    EXPECT_EQ(c->Index(), 1);

    static_cast<TEntry*>(list->Insert(0))->FText = "z";
    EXPECT_EQ(list->Texts(), "zac");
    c->SetIndex(0);
    EXPECT_EQ(list->Texts(), "cza");
    a->Free(); // an item freed on its own leaves the collection
    EXPECT_EQ(list->Texts(), "cz");
    // IDs are never reused: a, b, c and z took 0 to 3.
    EXPECT_EQ(list->Add("n")->ID(), 4);

    EXPECT_THROW(list->Items(3), EListError);
    EXPECT_THROW(list->Delete(-1), EListError);
    EXPECT_THROW(list->Insert(9), EListError);

    Events.clear();
    list->Free();
    EXPECT_EQ(std::count_if(Events.begin(), Events.end(), [](const std::string& e) { return e.rfind("deleted entry", 0) == 0; }), 3);
}

TEST_F(ComponentTest, CollectionChangesAndAssign)
{
    TEntries list(nullptr);
    list.Add("a");
    list.Add("b");
    const int before = list.Updates;
    list.BeginUpdate();
    list.Add("c");
    list.Delete(0);
    EXPECT_EQ(list.Updates, before); // held back
    list.EndUpdate();
    EXPECT_EQ(list.Updates, before + 1);

    TEntries copy(nullptr);
    copy.Add("old");
    copy.Assign(&list);
    EXPECT_EQ(copy.Texts(), "bc");
    EXPECT_EQ(list.Texts(), "bc");
    TProbe notACollection(nullptr);
    EXPECT_THROW(copy.Assign(&notACollection), EConvertError);
    EXPECT_THROW(TCollection{TProbe::StaticClass()}, EInvalidOperation);
}
