// A walk over the published events of every scene node class, of the form,
// the viewport and the 2D controls, of the timer and the animation: each is
// raised as a user or the frame loop raises it (input at the node, a frame,
// a tick of the loop), and its handler frees in turn the node, its parent,
// the viewport and the form. The events are raised from the loop, and also
// inside the destruction of another form whose frame timer is joined (the
// join serves the main-thread queue, where each step runs), and inside a
// modal loop whose opener went. Under the sanitizers nothing touches what
// went, no handler of what went runs, what was freed goes when the call that
// freed it returns (inside the destruction or the modal loop, not at their
// end), and the loop goes on.
//
// CI walks a part of the cases that reaches every event of the cube, the
// form, the viewport, the controls and the timer in every place, taking the
// others in turn; KORVANE_DEEP_TESTS=1 walks every event of every class in
// every place with every victim.

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "HeadlessApplication.h"
#include "HeldFreeWalk.h"
#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Bitmaps.h"
#include "Platform.Animations.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "Platform.StdCtrls.h"
#include "Platform.Threads.h"
#include "SceneInputForm.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::TGoneWatch;
using test::TSceneInputForm;

// A handler of any event's signature, made for an event's published
// signature: it answers yes to what it is asked (accepts a drop, handles a
// turn of the wheel) and calls its body with the sender.
using TBody = std::function<void(TObject* ASender)>;
struct THandlerMaker {
    std::type_index Signature;
    std::function<std::any(TBody)> Make;
};

template <class E>
struct TMakerOf;
template <class... Args>
struct TMakerOf<TEvent<Args...>> {
    static THandlerMaker Get()
    {
        return {typeid(void(Args...)), [](TBody ABody) -> std::any {
                    return std::function<void(Args...)>([ABody](Args... AArgs) {
                        const auto yes = [](auto&& AArg) {
                            if constexpr (std::is_same_v<decltype(AArg), bool&>) AArg = true;
                        };
                        (yes(AArgs), ...);
                        ABody(std::get<0>(std::forward_as_tuple(AArgs...)));
                    });
                }};
    }
};

const std::vector<THandlerMaker>& Makers()
{
    static const std::vector<THandlerMaker> makers = {
        TMakerOf<decltype(TControl3D::OnClick)>::Get(),      TMakerOf<decltype(TControl3D::OnMouseDown)>::Get(),
        TMakerOf<decltype(TControl3D::OnMouseMove)>::Get(),  TMakerOf<decltype(TControl3D::OnMouseWheel)>::Get(),
        TMakerOf<decltype(TControl3D::OnKeyDown)>::Get(),    TMakerOf<decltype(TControl3D::OnDragEnter)>::Get(),
        TMakerOf<decltype(TControl3D::OnDragOver)>::Get(),   TMakerOf<decltype(TControl3D::OnRender)>::Get(),
        TMakerOf<decltype(TControl::OnMouseDown)>::Get(),    TMakerOf<decltype(TControl::OnMouseMove)>::Get(),
    };
    return makers;
}

// Binds ABody to the event AEvent of AObject; false for a signature no maker knows.
bool BindEvent(TObject* AObject, const TEventInfo& AEvent, TBody ABody)
{
    for (const THandlerMaker& m : Makers())
        if (m.Signature == AEvent.Signature) {
            AEvent.Bind(*AObject, m.Make(std::move(ABody)), "");
            return true;
        }
    return false;
}

enum class TWalkVictim { Node, Parent, Viewport, Form };
const char* const VictimNames[] = {"node", "parent", "viewport", "form"};

TComponent* VictimOf(TWalkVictim AVictim, TComponent* ANode, TComponent* AParent, TComponent* AViewport, TComponent* AForm)
{
    switch (AVictim) {
    case TWalkVictim::Node: return ANode;
    case TWalkVictim::Parent: return AParent;
    case TWalkVictim::Viewport: return AViewport;
    default: return AForm;
    }
}

// How a user or the frame loop raises each event of a scene node placed on
// the cube "Right" (the node is the drag source for OnDragEnd, and the
// target of a drag of "Left" for the others).
std::string SceneSteps(const std::string& AEvent)
{
    static const std::pair<const char*, const char*> steps[] = {
        {"OnRender", "render"},
        {"OnMouseDown", "down Right up Right"},
        {"OnMouseUp", "down Right up Right"},
        {"OnClick", "down Right up Right"},
        {"OnDblClick", "down Right up Right down Right up Right"},
        {"OnMouseMove", "move Off move Right"},
        {"OnMouseEnter", "move Off move Right"},
        {"OnMouseLeave", "move Off move Right move Off"},
        {"OnMouseWheel", "move Right wheel Right"},
        {"OnKeyDown", "down Right up Right keydown"},
        {"OnKeyUp", "down Right up Right keydown keyup"},
        {"OnDragEnter", "down Left move Right up Right"},
        {"OnDragOver", "down Left move Right up Right"},
        {"OnDragDrop", "down Left move Right up Right"},
        {"OnDragLeave", "down Left move Right move Off up Off"},
        {"OnDragEnd", "down Right move Off up Off"},
    };
    for (const auto& [event, play] : steps)
        if (AEvent == event) return play;
    return "";
}

// Input steps as TSceneInputForm::Play takes them ("move", "down", "up",
// "wheel" at "Left", "Right" or "Off"; "keydown", "keyup"; "render": a
// frame), with the places of the form they go to, taken before the first.
struct TPlay {
    TSceneInputForm* Form;
    TPointF Off, Left, Right;
    std::vector<std::pair<std::string, std::string>> Steps; // action, where

    TPlay(TSceneInputForm* AForm, const std::string& ASteps) : Form(AForm)
    {
        const TRectF vp = AForm->Viewport()->AbsoluteRect();
        const auto at = [AForm](const char* ACube) { return AForm->Cube(ACube) ? AForm->At(ACube) : TPointF(); };
        Off = TPointF(vp.Left + vp.Width() / 2, vp.Top + 3);
        Left = at("Left");
        Right = at("Right");
        std::istringstream in(ASteps);
        for (std::string action; in >> action;) {
            std::string where;
            if (action == "move" || action == "down" || action == "up" || action == "wheel") in >> where;
            Steps.emplace_back(action, where);
        }
    }

    // One step, as the window system gives it.
    void Step(size_t AIndex) const
    {
        const auto& [action, where] = Steps[AIndex];
        const TPointF p = where == "Left" ? Left : where == "Right" ? Right : Off;
        if (action == "move") Form->MouseMoveAt(TShiftState(), p.X, p.Y);
        else if (action == "down")
            Form->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, p.X, p.Y);
        else if (action == "up")
            Form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), p.X, p.Y);
        else if (action == "wheel")
            Form->MouseWheelAt(TShiftState(), -120, p.X, p.Y);
        else if (action == "keydown")
            Form->KeyDownAt(vkLeft, 0, TShiftState());
        else if (action == "keyup")
            Form->KeyUpAt(vkLeft, 0, TShiftState());
        else if (action == "render") {
            // A frame as the loop paints it: the form's paint runs the viewport's.
            if (TKorvaneViewport* viewport = Form->Viewport()) viewport->RenderManual();
        } else
            FAIL() << "unknown step " << action;
    }
};

// Plays the steps straight from the loop: a step whose handler freed the
// form ends the play (the form went when the step returned).
void PlayFromTheLoop(TSceneInputForm* AForm, const std::string& ASteps, const TGoneWatch& AFormGone)
{
    const TPlay play(AForm, ASteps);
    for (size_t i = 0; i < play.Steps.size() && !AFormGone.Gone; ++i) play.Step(i);
}

// Where the walk raises an event.
enum class TWalkPlace { Loop, InADestruction, InAModalLoop };
const char* const PlaceNames[] = {"from the loop", "inside another form's destruction",
                                  "inside a modal loop whose opener went"};

bool DeepWalk() { return test::DeepTestRun(); }

// Runs ARaise's steps (each a call of its own: a posted call, served) in
// APlace other than the loop; after each step, a call of its own checks
// that what the handler freed (AFreed) went when that step returned, while
// the destruction or the modal loop still runs.
// - Inside a destruction: another form, with a viewport on its frame timer,
//   is freed by the program; the viewport's join of its timer serves the steps.
// - Inside a modal loop: a click on a button of an opener form frees the
//   opener, then shows AForm modally; its loop serves the steps, then ends.
void RunElsewhere(TWalkPlace APlace, TForm* AForm, size_t ASteps, const std::function<void(size_t)>& AStep,
                  const TGoneWatch& AFormGone, const TGoneWatch& AFreed, bool AFreedIsForm, const bool& ARan)
{
    TForm* other = new TForm(&Application());
    TOwned<TGoneWatch> otherGone = MakeOwned<TGoneWatch>(other);
    TButton* button = nullptr;
    if (APlace == TWalkPlace::InADestruction) {
        auto* vp = new TKorvaneViewport(other);
        // Its own ticks stay out of the way: the join serves the steps alone.
        vp->SetFixedFrameRate(1);
        vp->SetUseFixedFrameRate(true);
        ASSERT_NE(vp->FrameTimer(), nullptr);
        ASSERT_TRUE(vp->FrameTimer()->Active()) << "the other form's frame timer does not run";
    } else {
        button = new TButton(other);
        button->SetParent(other);
        button->SetBounds(0, 0, 40, 40);
        other->Show();
    }
    // Inside what it is to run in: checked by each posted call.
    const auto inside = [&] {
        if (APlace == TWalkPlace::InADestruction)
            return !otherGone->Gone && other->ComponentState().Contains(csDestroying);
        // The opener is going, held by its click beneath the modal loop.
        return !otherGone->Gone && other->Freeing() && !AFormGone.Gone && AForm->Modal();
    };
    // The modal form itself, when freed, waits for its modal loop beneath.
    const bool heldBeneath = APlace == TWalkPlace::InAModalLoop && AFreedIsForm;
    size_t served = 0;
    for (size_t i = 0; i < ASteps; ++i) {
        test::PostFromThread([&, i] {
            ++served;
            EXPECT_TRUE(inside() || AFormGone.Gone) << "step " << i << " ran " << "outside " << int(APlace);
            if (!AFormGone.Gone) AStep(i);
        });
        test::PostFromThread([&] {
            if (ARan && !heldBeneath) {
                EXPECT_TRUE(AFreed.Gone) << "what the handler freed did not go when its call returned";
            }
        });
    }
    if (APlace == TWalkPlace::InADestruction) {
        other->Free();
    } else {
        test::PostFromThread([&] {
            if (!AFormGone.Gone && !AForm->Freeing()) AForm->SetModalResult(mrOk);
        });
        button->OnClick = [&](TObject*) {
            other->Free();
            if (!AFormGone.Gone) AForm->ShowModal();
        };
        const TRectF r = button->AbsoluteRect();
        other->ClickAt((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
        // A modal loop that ended early (its form went) left the rest queued.
        Application().ProcessMessages();
    }
    EXPECT_EQ(served, ASteps) << "not every step was served " << PlaceNames[int(APlace)];
    EXPECT_TRUE(otherGone->Gone);
}

// Plays input steps in APlace (see RunElsewhere).
void PlayIn(TWalkPlace APlace, TSceneInputForm* AForm, const std::string& ASteps, const TGoneWatch& AFormGone,
            const TGoneWatch& AFreed, bool AFreedIsForm, const bool& ARan)
{
    if (APlace == TWalkPlace::Loop) {
        PlayFromTheLoop(AForm, ASteps, AFormGone);
        return;
    }
    const TPlay play(AForm, ASteps);
    RunElsewhere(APlace, AForm, play.Steps.size(), [&](size_t i) { play.Step(i); }, AFormGone, AFreed, AFreedIsForm,
                 ARan);
}

// Events of scene nodes that no input or frame raises: the program's own
// calls do (a camera's modification, a prefab's load and store).
const std::set<std::string> ProgramRaised = {"OnBeforeModify", "OnAfterModify", "OnPrefabLoaded", "OnPrefabStored"};

class HandlerFreeWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        TSceneInputForm::Register();
    }
    void TearDown() override { test::EndHeadlessApplication(true); }

    static TSceneInputForm* NewForm()
    {
        auto* form = new TSceneInputForm(&Application());
        ReadComponentResource(form, TSceneInputForm::Text());
        form->Viewport()->RenderManual();
        form->Events.clear();
        return form;
    }

    // Runs the loop a few passes, then checks that it still serves the main-thread queue.
    static void LoopGoesOn()
    {
        for (int i = 0; i < 3; ++i) Application().HandleMessage(0);
        bool served = false;
        test::PostFromThread([&] { served = true; });
        Application().HandleMessage(0);
        EXPECT_TRUE(served) << "the loop no longer serves its queue";
    }
};

TEST_F(HandlerFreeWalk, EveryEventOfEverySceneNodeClassFreesTheNodeItsParentTheViewportOrTheForm)
{
    TManualClock clock; // stands still: two presses make a double click however slow the run
    TDefaultClockScope installed(&clock);
    const bool deep = DeepWalk();
    std::set<std::string> ranOnCube;
    int classes = 0;
    // A form whose case freed only the node is taken again by the next case
    // (making and drawing a form is most of a case's time): the key the
    // case left held is released and the clock moves on, so that no press
    // of the next case makes a double click with the last one.
    TSceneInputForm* spare = nullptr;
    bool rightHitTest = true;
    const auto next = [&]() -> TSceneInputForm* {
        if (!spare) {
            TSceneInputForm* form = NewForm();
            rightHitTest = form->Cube("Right")->HitTest();
            return form;
        }
        TSceneInputForm* form = std::exchange(spare, nullptr);
        form->KeyUpAt(vkLeft, 0, TShiftState());
        clock.AdvanceMilliseconds(5000);
        form->Cube("Right")->SetHitTest(rightHitTest);
        form->Events.clear();
        return form;
    };
    for (TClass cls : RegisteredClasses()) {
        if (!cls->InheritsFrom(TControl3D::StaticClass())) continue;
        // A class that cannot be made with an owner alone is not placed by a program that way.
        {
            TForm* probe = Application().CreateForm<TForm>();
            TComponent* made = nullptr;
            try {
                made = cls->CreateComponent(probe);
            } catch (const EInvalidOperation&) {
            }
            probe->Free();
            if (!made) continue;
        }
        ++classes;
        // The cube takes every victim at every event from the loop, and one
        // in turn in each other place; the other classes take every other
        // event, with the places and victims in turn (all of them, each
        // event in every place with every victim, with KORVANE_DEEP_TESTS=1).
        const bool full = cls == TKorvaneCube::StaticClass();
        int turn = 0;
        for (const TEventInfo* event : cls->Events()) {
            const std::string steps = SceneSteps(event->Name);
            if (steps.empty()) {
                EXPECT_TRUE(ProgramRaised.count(event->Name))
                    << cls->ClassName() << "." << event->Name << ": no way to raise it in this walk";
                continue;
            }
            ++turn;
            for (const TWalkPlace place : {TWalkPlace::Loop, TWalkPlace::InADestruction, TWalkPlace::InAModalLoop})
            for (const TWalkVictim victim : {TWalkVictim::Node, TWalkVictim::Parent, TWalkVictim::Viewport, TWalkVictim::Form}) {
                if (!deep) {
                    if (full && place != TWalkPlace::Loop && (turn + int(victim) + int(place)) % 4 != 0) continue;
                    if (!full && ((turn + classes) % 2 != 0 || int(victim) != turn / 2 % 4 ||
                                  int(place) != (turn / 2 + classes) % 3))
                        continue;
                }
                SCOPED_TRACE(testing::Message() << cls->ClassName() << "." << event->Name << " frees the "
                                                << VictimNames[int(victim)] << ", " << PlaceNames[int(place)]);
                TSceneInputForm* form = next();
                TKorvaneCube* right = form->Cube("Right");
                auto* node = static_cast<TControl3D*>(cls->CreateComponent(form));
                node->SetParent(right);
                // Larger than the cube it sits on, which lets the pointer through to it.
                node->SetWidth(1.6f);
                node->SetHeight(1.6f);
                node->SetDepth(1.6f);
                node->SetVisible(true);
                node->SetHitTest(true);
                right->SetHitTest(false);
                if (event->Name == "OnDragEnd") node->SetDragMode(TDragMode::dmAutomatic);
                TComponent* freed = VictimOf(victim, node, right, form->Viewport(), form);
                TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(freed);
                TOwned<TGoneWatch> formWatch = MakeOwned<TGoneWatch>(form);
                bool ran = false;
                // Every other event of the node checks that its node is not going.
                for (const TEventInfo* other : cls->Events())
                    if (other != event)
                        BindEvent(node, *other, [](TObject* ASender) {
                            EXPECT_FALSE(ASender && ASender->Freeing()) << "a handler of a freed node ran";
                        });
                ASSERT_TRUE(BindEvent(node, *event, [&](TObject* ASender) {
                    EXPECT_FALSE(ASender->Freeing()) << "a handler of a freed node ran";
                    if (ran) return;
                    ran = true;
                    freed->Free();
                }));
                PlayIn(place, form, steps, *formWatch, *watch, victim == TWalkVictim::Form, ran);
                LoopGoesOn();
                if (ran) {
                    EXPECT_TRUE(watch->Gone) << "the handler's free did not happen";
                    if (cls == TKorvaneCube::StaticClass()) ranOnCube.insert(event->Name + " " + PlaceNames[int(place)]);
                }
                if (formWatch->Gone) continue;
                if (victim == TWalkVictim::Node && ran && watch->Gone) spare = form;
                else
                    form->Free();
            }
        }
    }
    if (spare) spare->Free();
    EXPECT_GT(classes, 10) << "the walk found too few scene node classes";
    // A plain node takes every event the walk raises, in every place.
    for (const char* place : PlaceNames)
        for (const char* e : {"OnRender", "OnMouseDown", "OnMouseUp", "OnClick", "OnDblClick", "OnMouseMove",
                              "OnMouseEnter", "OnMouseLeave", "OnMouseWheel", "OnKeyDown", "OnKeyUp", "OnDragEnter",
                              "OnDragOver", "OnDragDrop", "OnDragLeave", "OnDragEnd"})
            EXPECT_TRUE(ranOnCube.count(std::string(e) + " " + place)) << "a cube's " << e << " was not raised " << place;
}


// The form's own part of the walk: a panel on top holds a button, a check box
// and a combo box; the viewport lies below it; a timer and an animation (on
// the cube "Right") belong to the form.
struct TControlsForm {
    TSceneInputForm* Form = nullptr;
    TPanel* Panel = nullptr;
    TButton* Button = nullptr;
    TCheckBox* Check = nullptr;
    TComboBox* Combo = nullptr;
    TTimer* Timer = nullptr;
    TAnimation* Animation = nullptr;
};

TControlsForm NewControlsForm()
{
    TControlsForm f;
    f.Form = new TSceneInputForm(&Application());
    ReadComponentResource(f.Form, TSceneInputForm::Text(160, 140));
    TKorvaneViewport* vp = f.Form->Viewport();
    vp->SetAlign(TAlignLayout::None);
    vp->SetBounds(0, 40, 160, 100);
    vp->RenderManual();
    f.Panel = new TPanel(f.Form);
    f.Panel->SetParent(f.Form);
    f.Panel->SetBounds(0, 0, 100, 36);
    f.Button = new TButton(f.Panel);
    f.Button->SetParent(f.Panel);
    f.Button->SetBounds(2, 2, 30, 30);
    f.Check = new TCheckBox(f.Panel);
    f.Check->SetParent(f.Panel);
    f.Check->SetBounds(34, 2, 30, 30);
    f.Combo = new TComboBox(f.Panel);
    f.Combo->SetParent(f.Panel);
    f.Combo->SetBounds(66, 2, 30, 30);
    f.Combo->SetItems({"one", "two", "three"});
    f.Timer = new TTimer(f.Form);
    f.Timer->SetInterval(10);
    f.Animation = new TAnimation(f.Form);
    f.Animation->SetParent(f.Form->Cube("Right"));
    f.Animation->SetDuration(1);
    f.Form->Show();
    f.Form->Events.clear();
    return f;
}

TPointF CentreOf(const TControl* AControl)
{
    const TRectF r = AControl->AbsoluteRect();
    return TPointF((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

void ClickOn(TForm* AForm, const TControl* AControl)
{
    const TPointF p = CentreOf(AControl);
    AForm->ClickAt(p.X, p.Y);
}

// The steps that raise the event AEvent of ASource as a user or the loop
// does, each to run straight from a loop (a step whose handler freed the
// form ends them); none when neither raises it. The 2D events go to where
// the source lies: the form's own ground beside the panel for the form itself.
std::vector<std::function<void()>> StepsOf(TControlsForm& F, TComponent* ASource, const std::string& AEvent,
                                           TManualClock& AClock, const TGoneWatch& AFormGone)
{
    TSceneInputForm* form = F.Form;
    if (ASource == F.Timer) {
        if (AEvent != "OnTimer") return {};
        return {[&AClock] {
            AClock.AdvanceMilliseconds(20);
            Application().HandleMessage(0);
        }};
    }
    if (ASource == form && AEvent == "OnShow")
        return {[form, &AFormGone] {
            form->Close();
            if (!AFormGone.Gone) form->Show();
        }};
    if (ASource == form && AEvent == "OnClose") return {[form] { form->Close(); }};
    auto* control = static_cast<TControl*>(ASource);
    const TPointF p = control == form ? TPointF(130, 20) : control == form->Viewport() ? TPointF(80, 44) : CentreOf(control);
    // The other control the focus moves to.
    const TPointF elsewhere = CentreOf(control == F.Check ? static_cast<TControl*>(F.Button) : F.Check);
    const auto click = [form, p] { form->ClickAt(p.X, p.Y); };
    const auto clickElsewhere = [form, elsewhere] { form->ClickAt(elsewhere.X, elsewhere.Y); };
    if (AEvent == "OnMouseDown" || AEvent == "OnMouseUp" || AEvent == "OnClick") return {click};
    if (AEvent == "OnEnter")
        // The focus comes from elsewhere (the first control took it when the form showed).
        return {clickElsewhere, click};
    if (AEvent == "OnDblClick") return {click, click};
    if (AEvent == "OnMouseMove") return {[form, p] { form->MouseMoveAt(TShiftState(), p.X, p.Y); }};
    if (AEvent == "OnMouseWheel") return {[form, p] { form->MouseWheelAt(TShiftState(), -120, p.X, p.Y); }};
    if (AEvent == "OnKeyDown" || AEvent == "OnKeyUp" || AEvent == "OnChange")
        return {click, [form] { form->KeyDownAt(vkDown, 0, TShiftState()); },
                [form] { form->KeyUpAt(vkDown, 0, TShiftState()); }};
    if (AEvent == "OnExit") return {click, clickElsewhere};
    if (AEvent == "OnResize")
        // The form grows (a window's resize); a control is resized by the program.
        return {[form, control] {
            if (control == form) form->SetClientWidth(form->ClientWidth() + 10);
            else
                control->SetBounds(control->X(), control->Y(), control->Width() + 4, control->Height());
        }};
    return {};
}

TEST_F(HandlerFreeWalk, EveryEventOfTheFormTheViewportThe2DControlsAndTheTimerFreesWhatItRunsIn)
{
    TManualClock clock;
    TDefaultClockScope installed(&clock);
    const bool deep = DeepWalk();
    // Each source by its place: what it is, its parent (nil: none but the form).
    const auto sources = [](TControlsForm& F) {
        return std::vector<std::pair<TComponent*, TComponent*>>{
            {F.Form, nullptr},         {F.Form->Viewport(), nullptr}, {F.Panel, nullptr},
            {F.Button, F.Panel},       {F.Check, F.Panel},            {F.Combo, F.Panel},
            {F.Timer, nullptr},
        };
    };
    std::set<std::string> ran;
    TControlsForm first = NewControlsForm();
    const size_t count = sources(first).size();
    first.Form->Free();
    for (size_t i = 0; i < count; ++i) {
        TControlsForm probe = NewControlsForm();
        TComponent* source = sources(probe)[i].first;
        const TClass cls = source->ClassType();
        const std::vector<const TEventInfo*> events = cls->Events();
        probe.Form->Free();
        int turn = 0;
        for (const TEventInfo* event : events) {
            if (event->Name == "OnCreate") continue; // raised while the form is made, before anyone holds it
            ++turn;
            // Showing and closing the form are what a modal loop does itself.
            const bool ownShowing = i == 0 && (event->Name == "OnShow" || event->Name == "OnClose");
            for (const TWalkVictim victim : {TWalkVictim::Node, TWalkVictim::Parent, TWalkVictim::Viewport, TWalkVictim::Form})
            for (const TWalkPlace place : {TWalkPlace::Loop, TWalkPlace::InADestruction, TWalkPlace::InAModalLoop}) {
                if (place != TWalkPlace::Loop && ownShowing) continue;
                // CI: each event from the loop with the node as victim, and
                // with one other victim in one other place, in turn.
                if (!deep) {
                    const bool first = place == TWalkPlace::Loop && victim == TWalkVictim::Node;
                    const int other = 1 + (turn + int(i)) % 3, elsewhere = ownShowing ? 0 : 1 + (turn + int(i)) % 2;
                    if (!first && !(int(victim) == other && int(place) == elsewhere)) continue;
                }
                TControlsForm F = NewControlsForm();
                auto [node, parent] = sources(F)[i];
                TComponent* freed = VictimOf(victim, node, parent, F.Form->Viewport(), F.Form);
                if (!freed || (victim != TWalkVictim::Node && freed == node)) {
                    F.Form->Free();
                    continue;
                }
                SCOPED_TRACE(testing::Message() << cls->ClassName() << "." << event->Name << " frees the "
                                                << VictimNames[int(victim)] << ", " << PlaceNames[int(place)]);
                TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(freed);
                TOwned<TGoneWatch> formWatch = MakeOwned<TGoneWatch>(F.Form);
                bool fired = false;
                for (const TEventInfo* other : events)
                    if (other != event)
                        BindEvent(node, *other, [](TObject* ASender) {
                            EXPECT_FALSE(ASender && ASender->Freeing()) << "a handler of a freed component ran";
                        });
                ASSERT_TRUE(BindEvent(node, *event, [&](TObject* ASender) {
                    EXPECT_FALSE(ASender->Freeing()) << "a handler of a freed component ran";
                    if (fired) return;
                    fired = true;
                    freed->Free();
                })) << "no handler of the event's signature";
                const std::vector<std::function<void()>> steps = StepsOf(F, node, event->Name, clock, *formWatch);
                if (steps.empty()) {
                    ADD_FAILURE() << "no way to raise it in this walk";
                    F.Form->Free();
                    continue;
                }
                if (place == TWalkPlace::Loop) {
                    for (const auto& step : steps)
                        if (!formWatch->Gone) step();
                } else
                    RunElsewhere(place, F.Form, steps.size(), [&](size_t AStep) { steps[AStep](); }, *formWatch, *watch,
                                 freed == F.Form, fired);
                LoopGoesOn();
                if (fired) {
                    EXPECT_TRUE(watch->Gone) << "the handler's free did not happen";
                    ran.insert(std::string(cls->ClassName()) + "." + event->Name);
                }
                if (!formWatch->Gone) F.Form->Free();
            }
        }
    }
    for (const char* e :
         {"TSceneInputForm.OnShow", "TSceneInputForm.OnClose", "TSceneInputForm.OnResize", "TSceneInputForm.OnKeyDown",
          "TSceneInputForm.OnMouseDown", "TSceneInputForm.OnMouseUp", "TKorvaneViewport.OnMouseDown",
          "TKorvaneViewport.OnMouseUp", "TKorvaneViewport.OnMouseMove", "TKorvaneViewport.OnResize", "TButton.OnClick",
          "TButton.OnMouseDown", "TButton.OnMouseUp", "TButton.OnMouseMove", "TButton.OnMouseWheel",
          "TButton.OnKeyDown", "TButton.OnKeyUp", "TButton.OnEnter", "TButton.OnExit", "TButton.OnResize",
          "TCheckBox.OnClick", "TComboBox.OnChange", "TTimer.OnTimer"})
        EXPECT_TRUE(ran.count(e)) << e << " was not raised";
}

// The animation's handlers, raised by the frame loop's step and by the calls
// a button makes (Stop, StopAtCurrent, disabling it), free the animation, the
// node it animates, the viewport or the form.
TEST_F(HandlerFreeWalk, AnAnimationsHandlersFreeWhatTheyRunIn)
{
    TManualClock clock;
    TDefaultClockScope installed(&clock);
    struct TWay {
        const char* Name;
        bool Finish; // the handler is OnFinish (else OnProcess)
        // Starts the animation (its start step runs before the handler is armed), then raises.
        std::function<void(TAnimation*)> Start, Raise;
    };
    const auto start = [](TAnimation* A) { A->Start(); };
    const auto step = [&clock](TAnimation*) {
        clock.AdvanceMilliseconds(100);
        TAnimator::Step();
        clock.AdvanceMilliseconds(2000);
        TAnimator::Step();
    };
    const auto stop = [](TAnimation* A) { A->Stop(); };
    const auto enable = [](TAnimation* A) { A->SetEnabled(true); };
    const auto disable = [](TAnimation* A) { A->SetEnabled(false); };
    const TWay ways[] = {
        {"the frame loop's step, OnProcess", false, start, step},
        {"the frame loop's step, OnFinish", true, start, step},
        {"Stop, OnProcess", false, start, stop},
        {"Stop, OnFinish", true, start, stop},
        {"StopAtCurrent, OnFinish", true, start, [](TAnimation* A) { A->StopAtCurrent(); }},
        {"SetEnabled(false), OnProcess", false, enable, disable},
        {"SetEnabled(false), OnFinish", true, enable, disable},
    };
    for (const TWay& way : ways)
        for (const TWalkVictim victim : {TWalkVictim::Node, TWalkVictim::Parent, TWalkVictim::Viewport, TWalkVictim::Form}) {
            SCOPED_TRACE(testing::Message() << way.Name << " frees the " << VictimNames[int(victim)]);
            TControlsForm F = NewControlsForm();
            TAnimation* animation = F.Animation;
            TComponent* freed = VictimOf(victim, animation, F.Form->Cube("Right"), F.Form->Viewport(), F.Form);
            TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(freed);
            TOwned<TGoneWatch> formWatch = MakeOwned<TGoneWatch>(F.Form);
            bool fired = false;
            const auto handler = [&](TObject* ASender) {
                EXPECT_FALSE(ASender->Freeing()) << "a handler of a freed animation ran";
                if (fired) return;
                fired = true;
                freed->Free();
            };
            const auto check = [](TObject* ASender) {
                EXPECT_FALSE(ASender->Freeing()) << "a handler of a freed animation ran";
            };
            way.Start(animation);
            (way.Finish ? animation->OnFinish : animation->OnProcess) = handler;
            (way.Finish ? animation->OnProcess : animation->OnFinish) = check;
            way.Raise(animation);
            LoopGoesOn();
            EXPECT_TRUE(fired) << "the handler did not run";
            EXPECT_TRUE(watch->Gone) << "the handler's free did not happen";
            EXPECT_TRUE(TAnimator::Animations().empty() || victim != TWalkVictim::Node);
            if (!formWatch->Gone) F.Form->Free();
        }
}

// A node's OnRender frees the node, the viewport or the form during a paint
// of the form without the frame timer (the viewport renders inside the
// paint): through the form's PaintTo, PaintControls and PaintToBitmap.
TEST_F(HandlerFreeWalk, AnOnRenderInAPaintFreesItsNodeTheViewportOrTheForm)
{
    const std::pair<const char*, std::function<void(TForm*)>> paints[] = {
        {"PaintTo",
         [](TForm* AForm) {
             viewport_detail::TNullPainter painter;
             AForm->PaintTo(painter);
         }},
        {"PaintControls",
         [](TForm* AForm) {
             viewport_detail::TNullPainter painter;
             AForm->PaintControls(painter);
         }},
        {"PaintToBitmap",
         [](TForm* AForm) {
             TBitmap bitmap;
             AForm->PaintToBitmap(bitmap);
         }},
    };
    for (const auto& [name, paint] : paints)
        for (const TWalkVictim victim : {TWalkVictim::Node, TWalkVictim::Viewport, TWalkVictim::Form}) {
            SCOPED_TRACE(testing::Message() << name << " frees the " << VictimNames[int(victim)]);
            TSceneInputForm* form = NewForm();
            TKorvaneCube* node = form->Cube("Right");
            TComponent* freed = VictimOf(victim, node, nullptr, form->Viewport(), form);
            TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(freed);
            TOwned<TGoneWatch> formWatch = MakeOwned<TGoneWatch>(form);
            int renders = 0;
            node->OnRender = [&](TObject* ASender, TContext3D*) {
                EXPECT_FALSE(ASender->Freeing());
                if (++renders == 1) freed->Free();
            };
            form->Cube("Left")->OnRender = [](TObject* ASender, TContext3D*) { EXPECT_FALSE(ASender->Freeing()); };
            paint(form);
            EXPECT_EQ(renders, 1);
            EXPECT_TRUE(watch->Gone);
            LoopGoesOn();
            if (!formWatch->Gone) {
                // What is left paints again.
                paint(form);
                form->Free();
            }
        }
}

// A node's OnRender inside a pass that renders the scene's list (custom
// depth, shadow-map depth, voxelize) frees the node, the pass, the viewport
// or the form: the pass and the frame stop there, and the next frame runs.
TEST_F(HandlerFreeWalk, AnOnRenderInsideAPassFreesItsNodeThePassTheViewportOrTheForm)
{
    const std::pair<const char*, std::function<TKorvaneRenderPassController*(TKorvaneViewport*)>> passes[] = {
        {"custom depth",
         [](TKorvaneViewport* AVp) { return TKorvaneRenderPassController::Create<TKorvaneRenderPassCustomDepth>(AVp, "p"); }},
        {"shadow-map depth",
         [](TKorvaneViewport* AVp) { return TKorvaneRenderPassController::Create<TKorvaneRenderPassSMStoreDepth>(AVp, "p"); }},
        {"voxelize",
         [](TKorvaneViewport* AVp) { return TKorvaneRenderPassController::Create<TKorvaneRenderPassVoxelize>(AVp, "p"); }},
    };
    enum class TPassVictim { Node, Pass, Viewport, Form };
    const char* const names[] = {"node", "pass", "viewport", "form"};
    for (const auto& [name, make] : passes)
        for (const TPassVictim victim : {TPassVictim::Node, TPassVictim::Pass, TPassVictim::Viewport, TPassVictim::Form}) {
            SCOPED_TRACE(testing::Message() << name << ": OnRender frees the " << names[int(victim)]);
            TSceneInputForm* form = NewForm();
            TKorvaneViewport* vp = form->Viewport();
            TKorvaneRenderPassController* pass = make(vp);
            vp->AddRenderPass(pass);
            vp->RenderManual();
            TKorvaneCube* node = form->Cube("Right");
            TComponent* freed = VictimOf(TWalkVictim(int(victim)), node, pass, vp, form);
            TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(freed);
            TOwned<TGoneWatch> formWatch = MakeOwned<TGoneWatch>(form);
            bool inPass = false, fired = false;
            pass->OnBeginRender = [&](TObject*, TContext3D*, int, TRenderPass*) { inPass = true; };
            pass->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) { inPass = false; };
            node->OnRender = [&](TObject* ASender, TContext3D*) {
                EXPECT_FALSE(ASender->Freeing());
                if (!inPass || fired) return;
                fired = true;
                freed->Free();
            };
            form->Cube("Left")->OnRender = [](TObject* ASender, TContext3D*) { EXPECT_FALSE(ASender->Freeing()); };
            vp->RenderManual();
            EXPECT_TRUE(fired) << "the node did not render inside the pass";
            EXPECT_TRUE(watch->Gone);
            LoopGoesOn();
            if (!formWatch->Gone) {
                if (victim != TPassVictim::Viewport) vp->RenderManual();
                form->Free();
            }
        }
}

// A dragged node freed by the target's OnDragEnter: OnDragOver, next in the
// same move, is handed no source, and the drag ends without it.
TEST_F(HandlerFreeWalk, ADragSourceFreedInOnDragEnterIsHandedToNoLaterHandler)
{
    TSceneInputForm* form = NewForm();
    TKorvaneCube* source = form->Cube("Left");
    TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(source);
    std::vector<const TObject*> overSources;
    bool freed = false;
    form->Cube("Right")->OnDragEnter = [&](TObject*, const TDragObject& AData, const TPointF&) {
        EXPECT_EQ(AData.Source, source);
        source->Free();
        freed = true;
    };
    form->Cube("Right")->OnDragOver = [&](TObject*, const TDragObject& AData, const TPointF&, bool& AAccept) {
        if (freed) overSources.push_back(AData.Source);
        AAccept = true;
    };
    TOwned<TGoneWatch> formWatch = MakeOwned<TGoneWatch>(form);
    PlayFromTheLoop(form, "down Left move Right move Right up Right", *formWatch);
    EXPECT_TRUE(watch->Gone);
    ASSERT_FALSE(overSources.empty());
    for (const TObject* s : overSources) EXPECT_EQ(s, nullptr);
    LoopGoesOn();
    PlayFromTheLoop(form, "move Off down Right up Right", *formWatch);
}

// A release whose OnMouseUp freed the form clicks nothing: a button's and a
// check box's OnClick do not run, nor a node's.
TEST_F(HandlerFreeWalk, NoClickAfterOnMouseUpFreedTheForm)
{
    for (const char* what : {"button", "check box", "node"}) {
        SCOPED_TRACE(what);
        TControlsForm F = NewControlsForm();
        TOwned<TGoneWatch> watch = MakeOwned<TGoneWatch>(F.Form);
        bool clicked = false;
        const auto free = [&F](auto&&...) { F.Form->Free(); };
        const auto click = [&clicked](TObject*) { clicked = true; };
        if (std::string(what) == "node") {
            F.Form->Cube("Right")->OnMouseUp = free;
            F.Form->Cube("Right")->OnClick = click;
            PlayFromTheLoop(F.Form, "down Right up Right", *watch);
        } else {
            TControl* control = std::string(what) == "button" ? static_cast<TControl*>(F.Button) : F.Check;
            control->OnMouseUp = free;
            control->OnClick = click;
            ClickOn(F.Form, control);
        }
        EXPECT_TRUE(watch->Gone);
        EXPECT_FALSE(clicked);
        LoopGoesOn();
    }
}

// The walk of frees asked while something beneath uses what they free (a
// destruction's clean-up, a notification, a close handler, a drain, a call a
// joined thread leaves), under a viewport's frame: a node's OnRender keeps
// the program going with messages while the frame holds the viewport, what
// frees it along (the panel it sits on) and its form.
TEST_F(HandlerFreeWalk, AFrameKeepsItsViewportItsPanelAndItsFormWhileAFreeAskedInADestructionWaits)
{
    TManualClock clock(1000 * TClock::TicksPerSecond);
    TDefaultClockScope installed(&clock);
    namespace heldfree = test::heldfree;
    const heldfree::THolder frame{
        "a viewport's frame whose OnRender pumps messages", false, [](heldfree::THolding& h) {
            TSceneInputForm* form = NewForm();
            TKorvaneViewport* vp = form->Viewport();
            auto* panel = new TPanel(form);
            panel->SetParent(form);
            panel->SetAlign(TAlignLayout::Client);
            vp->SetParent(panel);
            h.Held = vp;
            h.Along = panel;
            h.Form = form;
            form->Cube("Right")->OnRender = [finished = h.Finished, pumped = false](TObject*, TContext3D*) mutable {
                if (std::exchange(pumped, true)) return;
                while (!*finished) Application().HandleMessage(100);
            };
            h.Hold = [vp] { vp->RenderManual(); };
        }};
    heldfree::Walk({frame}, clock, 20261214, 8);
}

} // namespace
} // namespace korvane
