// Input of the scene's objects on a form read from its text: every event a
// scene node publishes binds to a form's method, writes back, and fires as a
// user of the form would expect, driven headless with synthetic input.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "Platform.FormResources.h"
#include "Platform.Threads.h"
#include "SceneInputForm.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::TSceneInputForm;

// The sixteen events are the same ones the form text binds. Dropping the "On" prefix (event + 2)
// gives each handler's suffix, so "OnClick" maps to "CubeClick".
const char* const SceneEventNames[] = {"OnDragEnter", "OnDragLeave", "OnDragOver",   "OnDragDrop",   "OnDragEnd",
                                  "OnClick",     "OnDblClick",  "OnMouseDown",  "OnMouseMove",  "OnMouseUp",
                                  "OnMouseWheel", "OnMouseEnter", "OnMouseLeave", "OnKeyDown",   "OnKeyUp",
                                  "OnRender"};

class SceneInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        // Each test starts a new headless application, and the class must be registered before any
        // form text is read.
        TSceneInputForm::Register();
    }
    void TearDown() override { test::EndHeadlessApplication(true); }

    // The form read from its text, its scene drawn once (picking needs the frame's context).
    TSceneInputForm* NewForm()
    {
        // The application owns the form. Tests still free each form they make, so later forms of
        // the same name do not clash.
        auto* form = new TSceneInputForm(&Application());
        ReadComponentResource(form, TSceneInputForm::Text());
        form->Viewport()->RenderManual();
        // The entries the setup draw logged are cleared, so each test's expectations start from an
        // empty log.
        form->Events.clear();
        return form;
    }

    // The manual clock starts at 1000 ms and the scope makes it the default for the fixture's
    // lifetime. Moving it by hand decides whether two presses count as a double click. The scope
    // is declared after the clock, so it is destroyed first.
    TManualClock Clock{1000 * TClock::TicksPerMillisecond};
    TDefaultClockScope ClockScope{&Clock};
};

TEST_F(SceneInput, EveryEventOfASceneNodeBindsFromAFormAndWritesBack)
{
    TSceneInputForm* form = NewForm();
    for (const char* cube : {"Left", "Right"}) {
        TKorvaneCube* c = form->Cube(cube);
        ASSERT_NE(c, nullptr);
        for (const char* event : SceneEventNames) {
            const TEventInfo* info = c->ClassType()->FindEvent(event);
            ASSERT_NE(info, nullptr) << event;
            // A bound event answers the name of its method, so each cube must report "Cube" plus
            // the event's suffix.
            EXPECT_EQ(info->MethodName(*c), "Cube" + std::string(event + 2)) << cube << "." << event;
        }
    }
    const std::string text = WriteComponentResource(form);
    for (const char* event : SceneEventNames) {
        // The expected line carries the six-space indent of a cube's event inside the viewport in
        // the written text.
        const std::string line = std::string("      ") + event + " = Cube" + (event + 2) + "\n";
        size_t count = 0;
        // The search resumes one character past each hit, so every occurrence is counted. Two are
        // expected, one per cube.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 2u) << line << text;
    }
    // Read into a form of no owner: the application holds the first by the same name.
    test::Owned<TSceneInputForm> again(new TSceneInputForm(nullptr));
    ReadComponentResource(again.get(), text);
    // Writing the re-read form must reproduce the text byte for byte, which proves that every
    // binding survived the read.
    EXPECT_EQ(WriteComponentResource(again.get()), text);
}

TEST_F(SceneInput, TheViewportDeliversTheMouseKeysAndDragsToTheNodes)
{
    struct Case {
        const char* Name;
        const char* Steps;
        std::vector<std::string> Expected;
    } cases[] = {
        {"hover", "move Left move Right move Off",
         {"Left MouseEnter", "Left MouseMove", "Left MouseLeave", "Right MouseEnter", "Right MouseMove",
          "Right MouseLeave"}},
        {"click", "move Right down Right up Right",
         {"Right MouseEnter", "Right MouseMove", "Right MouseDown", "Right MouseUp", "Right Click"}},
        {"double click", "down Right up Right down Right up Right",
         {"Right MouseDown", "Right MouseUp", "Right Click", "Right MouseDown", "Right DblClick", "Right MouseUp",
          "Right Click"}},
        {"two clicks apart", "down Right up Right later down Right up Right",
         {"Right MouseDown", "Right MouseUp", "Right Click", "Right MouseDown", "Right MouseUp", "Right Click"}},
        {"a second press on the other node", "down Right up Right down Left up Left",
         {"Right MouseDown", "Right MouseUp", "Right Click", "Left MouseDown", "Left MouseUp", "Left Click"}},
        {"released off the node", "down Right move Off up Off",
         {"Right MouseDown", "Right MouseMove", "Right MouseUp"}},
        {"released over another node", "down Right up Left", {"Right MouseDown", "Right MouseUp"}},
        {"wheel", "move Right wheel Right", {"Right MouseEnter", "Right MouseMove", "Right MouseWheel -120"}},
        {"nothing off the nodes", "move Off down Off up Off wheel Off keydown keyup", {}},
        {"keys go to the node pressed last", "down Left up Left keydown keyup down Off up Off keydown",
         {"Left MouseDown", "Left MouseUp", "Left Click", "Left KeyDown 37 0", "Left KeyUp 37 0",
          "Left KeyDown 37 0"}},
        {"keys follow the press", "down Left up Left later down Right up Right keydown",
         {"Left MouseDown", "Left MouseUp", "Left Click", "Right MouseDown", "Right MouseUp", "Right Click",
          "Right KeyDown 37 0"}},
        {"drag and drop", "down Left move Right up Right",
         {"Left MouseDown", "Right DragEnter from Left", "Right DragOver from Left", "Right DragDrop from Left",
          "Left DragEnd"}},
        {"drag dropped on nothing", "down Left move Off up Off", {"Left MouseDown", "Left DragEnd"}},
        {"drag passing over", "down Left move Right move Off up Off",
         {"Left MouseDown", "Right DragEnter from Left", "Right DragOver from Left", "Right DragLeave",
          "Left DragEnd"}},
        {"a move within the press is no drag", "down Left move Left up Left",
         {"Left MouseDown", "Left MouseEnter", "Left MouseMove", "Left MouseUp", "Left Click"}},
        {"a manual node does not drag", "down Right move Left up Left",
         {"Right MouseDown", "Left MouseEnter", "Right MouseMove", "Right MouseUp"}},
        {"a drag released over a node that refused it", "refuse down Left move Right up Right",
         {"Left MouseDown", "Right DragEnter from Left", "Right DragOver from Left", "Right DragLeave",
          "Left DragEnd"}},
        {"the pointer leaves the window from a node", "move Right leave",
         {"Right MouseEnter", "Right MouseMove", "Right MouseLeave"}},
        {"the pointer comes back over a node", "move Right leave enter move Right",
         {"Right MouseEnter", "Right MouseMove", "Right MouseLeave", "Right MouseEnter", "Right MouseMove"}},
        {"a press outlives the pointer's leaving", "move Right down Right leave up Out",
         {"Right MouseEnter", "Right MouseMove", "Right MouseDown", "Right MouseUp", "Right MouseLeave"}},
        // The press ends in the dialog, which took its release: a second
        // release afterwards reaches nothing.
        {"a dialog from the press of a node that drags itself", "dialog:MouseDown down Left move Right up Right",
         {"Left MouseDown", "Right MouseEnter", "Right MouseMove"}},
        {"a dialog from a double click", "down Left up Left dialog:DblClick down Left move Right up Right",
         {"Left MouseDown", "Left MouseUp", "Left Click", "Left MouseDown", "Left DblClick", "Right MouseEnter",
          "Right MouseMove"}},
        {"a dialog from a press, released on the node again", "dialog:MouseDown down Right up Right",
         {"Right MouseDown"}},
        {"a release whose press was off the nodes", "down Off move Right up Right",
         {"Right MouseEnter", "Right MouseMove"}},
        {"a right click during a drag neither drops nor ends it",
         "down Left move Right rdown Right rup Right up Right",
         {"Left MouseDown", "Right DragEnter from Left", "Right DragOver from Left", "Right MouseDown right",
          "Right MouseUp right", "Right DragDrop from Left", "Left DragEnd"}},
        {"a right button pressed and released while the left is held", "down Right rdown Left rup Left up Right",
         {"Right MouseDown", "Left MouseDown right", "Left MouseUp right", "Left Click", "Right MouseUp",
          "Right Click"}},
        {"the left button released before the right", "down Right rdown Left up Right rup Left",
         {"Right MouseDown", "Left MouseDown right", "Right MouseUp", "Right Click", "Left MouseUp right",
          "Left Click"}},
        {"a key's repeats and release go to the node that took its press",
         "down Left up Left keydown later down Right up Right keyrepeat keyup keydown",
         {"Left MouseDown", "Left MouseUp", "Left Click", "Left KeyDown 37 0", "Right MouseDown", "Right MouseUp",
          "Right Click", "Left KeyDown 37 0", "Left KeyUp 37 0", "Right KeyDown 37 0"}},
        {"a key released that was pressed before any node had the focus", "keydown down Left up Left keyup",
         {"Left MouseDown", "Left MouseUp", "Left Click"}},
        {"a dialog during a drag", "down Left move Right dialog:DragOver move Off up Off",
         {"Left MouseDown", "Right DragEnter from Left", "Right DragOver from Left", "Right DragLeave",
          "Left DragEnd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a new form, so no press, hover, focus or drag state carries over between
        // cases.
        TSceneInputForm* form = NewForm();
        const TRectF vp = form->Viewport()->AbsoluteRect();
        // This is the same off point Play uses, so the dialog's release lands on the background
        // above the cubes.
        const TPointF off(vp.Left + vp.Width() / 2, vp.Top + 3);
        // The dialog's loop gets the release of the press that opened it; the
        // form below drops it.
        form->Dialog = [form, &off] {
            test::Owned<TForm> dialog(new TForm(nullptr));
            dialog->OnShow = [form, &off, &dialog](TObject*) {
                form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), off.X, off.Y);
                // Setting the modal result ends ShowModal's loop. The dialog is freed when the
                // lambda returns.
                dialog->SetModalResult(mrOk);
            };
            dialog->ShowModal();
        };
        // "later" moves the clock on by 1000 ms, which in the "two clicks apart" case turns the
        // second press into a new click instead of a double click.
        form->Play(c.Steps, [this] { Clock.AdvanceMilliseconds(1000); });
        EXPECT_EQ(form->Events, c.Expected);
        // Moving the clock on again means the next case's first press cannot pair with this case's
        // last one.
        Clock.AdvanceMilliseconds(1000);
        form->Free();
    }
}

TEST_F(SceneInput, EachNodeIsToldWhenItRenders)
{
    TSceneInputForm* form = NewForm();
    // A frame may draw the scene in several passes: each draw of a node tells it.
    const auto draws = [form](const char* ACube) {
        // std::count gives the number of "Name Render" entries logged since the log was last
        // cleared.
        return std::count(form->Events.begin(), form->Events.end(), std::string(ACube) + " Render");
    };
    form->Viewport()->RenderManual();
    EXPECT_GE(draws("Left"), 1);
    EXPECT_EQ(draws("Left"), draws("Right"));
    // Each event logged by a plain manual draw must be a Render entry.
    EXPECT_EQ(size_t(draws("Left") + draws("Right")), form->Events.size());
    // A hidden node draws nothing and says nothing.
    form->Cube("Left")->SetVisible(false);
    form->Events.clear();
    form->Viewport()->RenderManual();
    EXPECT_EQ(draws("Left"), 0);
    // Hiding Left must not stop Right from drawing.
    EXPECT_GE(draws("Right"), 1);
}

// Checks a log of "Name Event ..." lines as pairs: each receiver's key-ups
// and mouse-ups (or the end of its drag) end a key-down or mouse-down of the
// same key or button it had (a second key-down of a key held is its repeat),
// and at the end nothing is left held. Answers the first fault, empty when none.
std::string UnpairedInput(const std::vector<std::string>& AEvents)
{
    // Each receiver maps to a multiset, so a repeated KeyDown adds a second copy of its key.
    // Erasing by value at the KeyUp then clears every copy, pairing all repeats with one release.
    std::map<std::string, std::multiset<std::string>> held;
    for (const std::string& e : AEvents) {
        const size_t space = e.find(' ');
        // With no space, npos + 1 wraps to 0, so who and what both become the whole entry.
        const std::string who = e.substr(0, space), what = e.substr(space + 1);
        // The key and character, or the button: the shift state may differ at the release.
        const auto id = [&](size_t AFrom) {
            std::istringstream in(what.substr(AFrom));
            std::string a, b;
            in >> a >> b;
            return a + " " + b;
        };
        if (what.starts_with("KeyDown ")) held[who].insert("key " + id(8));
        else if (what.starts_with("KeyUp ")) {
            auto& mine = held[who];
            const auto it = mine.find("key " + id(6));
            if (it == mine.end()) return "a key-up without its key-down: " + e;
            mine.erase("key " + id(6));
        } else if (what.starts_with("MouseDown")) {
            // The text after "MouseDown" names the button: "" for left, " right" or " middle".
            // "Left MouseDown right" therefore holds "button right" for Left.
            held[who].insert("button" + what.substr(9));
            if (held[who].count("button" + what.substr(9)) > 1) return "a second press of a button held: " + e;
        } else if (what.starts_with("MouseUp") || what == "DragEnd") {
            // A node's drag ends its press instead of a release.
            auto& mine = held[who];
            // DragEnd clears the bare "button", the left one, and erase(it) removes just one copy.
            const auto it = mine.find("button" + (what == "DragEnd" ? std::string() : what.substr(7)));
            if (it == mine.end()) return "a release without its press: " + e;
            mine.erase(it);
        }
    }
    // The map is ordered, so a leftover is reported for the alphabetically first receiver that
    // still holds something.
    for (const auto& [who, keys] : held)
        if (!keys.empty()) return who + " still holds " + *keys.begin();
    return {};
}

// A seeded walk of a user's keys and buttons over two nodes, the background
// and a button: presses, repeats and releases of keys in any order, presses
// and releases of both buttons anywhere, moves, Tab and the pointer leaving
// the window, then everything let go. Every press ends with one release at
// what took it, and only the left button's release drops or ends a drag.
TEST_F(SceneInput, EveryPressEndsWithOneReleaseAtWhatTookIt)
{
    // Fixed seeds make every walk repeat exactly, and each seed gets its own form.
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TSceneInputForm* form = NewForm();
        auto* button = new TButton(form);
        button->SetParentComponent(form);
        // The button covers x 0..30 and y 100..120, so TPointF(15, 110) in places is its centre.
        button->SetBounds(0, 100, 30, 20);
        const auto log = [form](const std::string& AWhat) { form->Events.push_back("Button " + AWhat); };
        button->OnKeyDown = [log](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
            log(TSceneInputForm::KeyText("KeyDown", K, C, S));
        };
        button->OnKeyUp = [log](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
            log(TSceneInputForm::KeyText("KeyUp", K, C, S));
        };
        button->OnMouseDown = [log](TObject*, TMouseButton B, TShiftState, float, float) {
            log("MouseDown" + TSceneInputForm::ButtonText(B));
        };
        button->OnMouseUp = [log](TObject*, TMouseButton B, TShiftState, float, float) {
            log("MouseUp" + TSceneInputForm::ButtonText(B));
        };
        // The form's own key handlers log as "Form", so keys that reach the form itself are
        // checked in pairs too.
        form->OnKeyDown = [form](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
            form->Events.push_back("Form " + TSceneInputForm::KeyText("KeyDown", K, C, S));
        };
        form->OnKeyUp = [form](TObject*, TVirtualKey& K, char32_t& C, TShiftState S) {
            form->Events.push_back("Form " + TSceneInputForm::KeyText("KeyUp", K, C, S));
        };
        const TRectF vp = form->Viewport()->AbsoluteRect();
        // The four places are the two cube centres, the off point above the cubes and the button's
        // centre.
        const TPointF places[] = {form->At("Left"), form->At("Right"), TPointF(vp.Left + vp.Width() / 2, vp.Top + 3),
                                  TPointF(15, 110)};
        struct TKey {
            TVirtualKey Key;
            char32_t Char;
            TShiftState Shift;
        };
        // The keys are the left arrow, a character-only 'w', S with Ctrl, F5 and Tab.
        const TKey keys[] = {{vkLeft, 0, {}}, {0, U'w', {}}, {vkS, 0, {ssCtrl}}, {vkF5, 0, {}}, {vkTab, 0, {}}};
        // These track what the walk itself holds, so it knows whether the next key step presses,
        // repeats or releases, and what is left to release at the end.
        bool keyHeld[std::size(keys)] = {}, buttonHeld[2] = {};
        std::mt19937 random(seed);
        const auto pick = [&random](size_t N) { return size_t(random() % N); };
        std::vector<std::string> faults;
        for (int step = 0; step < 400; ++step) {
            const size_t before = form->Events.size();
            const TPointF p = places[pick(std::size(places))];
            bool leftReleased = false;
            // Of the five outcomes, two press, repeat or release a key, one toggles a button, one
            // moves, and one makes the pointer leave or enter.
            switch (pick(5)) {
            case 0:
            case 1: {
                const size_t k = pick(std::size(keys));
                // A key held is released, or the window system repeats it.
                if (keyHeld[k] && pick(2)) {
                    form->KeyUpAt(keys[k].Key, keys[k].Char, keys[k].Shift);
                    keyHeld[k] = false;
                } else {
                    // A key already held is sent again with the repeat flag set, as a window
                    // system does.
                    form->KeyDownAt(keys[k].Key, keys[k].Char, keys[k].Shift, keyHeld[k]);
                    keyHeld[k] = true;
                }
                break;
            }
            case 2: {
                const size_t b = pick(2);
                const TMouseButton mb = b ? TMouseButton::mbRight : TMouseButton::mbLeft;
                if (buttonHeld[b]) {
                    form->MouseUpAt(mb, TShiftState(), p.X, p.Y);
                    // Only a left release may drop or end a drag, so the check below is skipped
                    // for that step alone.
                    leftReleased = b == 0;
                } else
                    form->MouseDownAt(mb, TShiftState{b ? ssRight : ssLeft}, p.X, p.Y);
                buttonHeld[b] = !buttonHeld[b];
                break;
            }
            case 3: form->MouseMoveAt(TShiftState(), p.X, p.Y); break;
            default:
                if (pick(2)) form->PointerLeft();
                else form->PointerEntered();
                break;
            }
            // Only the entries this step logged are scanned.
            for (size_t i = before; i < form->Events.size() && !leftReleased; ++i)
                if (form->Events[i].find(" DragDrop") != std::string::npos ||
                    form->Events[i].find(" DragEnd") != std::string::npos)
                    faults.push_back("step " + std::to_string(step) + ": " + form->Events[i] +
                                     " without the left button's release");
            // Gaps of 0 to 699 ms put some pairs of presses close together and others far apart.
            Clock.AdvanceMilliseconds(int64_t(pick(700)));
        }
        for (size_t k = 0; k < std::size(keys); ++k)
            if (keyHeld[k]) form->KeyUpAt(keys[k].Key, keys[k].Char, keys[k].Shift);
        for (size_t b = 0; b < 2; ++b)
            if (buttonHeld[b]) form->MouseUpAt(b ? TMouseButton::mbRight : TMouseButton::mbLeft, TShiftState(), 0, 0);
        EXPECT_EQ(faults, std::vector<std::string>());
        EXPECT_EQ(UnpairedInput(form->Events), "");
        form->Free();
    }
}

// A node freed by its own handler stops getting the events of the press.
TEST_F(SceneInput, ANodeFreedByItsHandlerGetsNothingMore)
{
    TSceneInputForm* form = NewForm();
    const TPointF right = form->At("Right");
    TKorvaneCube* cube = form->Cube("Right");
    // The handler frees the very cube whose MouseDown it is handling. Replacing the form's handler
    // also means nothing is logged for it.
    cube->OnMouseDown = [cube](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
        cube->Free();
    };
    form->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, right.X, right.Y);
    // The move, release and key that follow would go to the pressed cube if the viewport still
    // referred to it.
    form->MouseMoveAt(TShiftState{ssLeft}, right.X + 1, right.Y);
    form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), right.X + 1, right.Y);
    form->KeyDownAt(vkLeft, 0, TShiftState());
    EXPECT_EQ(form->Cube("Right"), nullptr);
    EXPECT_EQ(form->Viewport()->Pressed3D(), nullptr);
    // The viewport must have dropped both its pressed and its hovered references to the freed
    // cube.
    EXPECT_EQ(form->Viewport()->MouseOver3D(), nullptr);
    // Left lies away from the pointer, so no event of the sequence reaches any logged handler.
    EXPECT_TRUE(form->Events.empty());
}

} // namespace
} // namespace korvane
