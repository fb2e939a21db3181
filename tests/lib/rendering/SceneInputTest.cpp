// Input of the scene's objects on a form read from its text: every event a
// scene node publishes binds to a form's method, writes back, and fires as a
// user of the form would expect, driven headless with synthetic input.

#include <gtest/gtest.h>

#include <algorithm>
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

const char* const SceneEventNames[] = {"OnDragEnter", "OnDragLeave", "OnDragOver",   "OnDragDrop",   "OnDragEnd",
                                  "OnClick",     "OnDblClick",  "OnMouseDown",  "OnMouseMove",  "OnMouseUp",
                                  "OnMouseWheel", "OnMouseEnter", "OnMouseLeave", "OnKeyDown",   "OnKeyUp",
                                  "OnRender"};

class SceneInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        TSceneInputForm::Register();
    }
    void TearDown() override { test::EndHeadlessApplication(true); }

    // The form read from its text, its scene drawn once (picking needs the frame's context).
    TSceneInputForm* NewForm()
    {
        auto* form = new TSceneInputForm(&Application());
        ReadComponentResource(form, TSceneInputForm::Text());
        form->Viewport()->RenderManual();
        form->Events.clear();
        return form;
    }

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
            EXPECT_EQ(info->MethodName(*c), "Cube" + std::string(event + 2)) << cube << "." << event;
        }
    }
    const std::string text = WriteComponentResource(form);
    for (const char* event : SceneEventNames) {
        const std::string line = std::string("      ") + event + " = Cube" + (event + 2) + "\n";
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 2u) << line << text;
    }
    // Read into a form of no owner: the application holds the first by the same name.
    test::Owned<TSceneInputForm> again(new TSceneInputForm(nullptr));
    ReadComponentResource(again.get(), text);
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
        {"a dialog from the press of a node that drags itself", "dialog:MouseDown down Left move Right up Right",
         {"Left MouseDown", "Right MouseEnter", "Right MouseMove", "Right MouseUp"}},
        {"a dialog from a double click", "down Left up Left dialog:DblClick down Left move Right up Right",
         {"Left MouseDown", "Left MouseUp", "Left Click", "Left MouseDown", "Left DblClick", "Right MouseEnter",
          "Right MouseMove", "Right MouseUp"}},
        {"a dialog from a press, released on the node again", "dialog:MouseDown down Right up Right",
         {"Right MouseDown", "Right MouseUp"}},
        {"a dialog during a drag", "down Left move Right dialog:DragOver move Off up Off",
         {"Left MouseDown", "Right DragEnter from Left", "Right DragOver from Left", "Right DragLeave",
          "Left DragEnd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSceneInputForm* form = NewForm();
        const TRectF vp = form->Viewport()->AbsoluteRect();
        const TPointF off(vp.Left + vp.Width() / 2, vp.Top + 3);
        // The dialog's loop gets the release of the press that opened it; the
        // form below drops it.
        form->Dialog = [form, &off] {
            test::Owned<TForm> dialog(new TForm(nullptr));
            dialog->OnShow = [form, &off, &dialog](TObject*) {
                form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), off.X, off.Y);
                dialog->SetModalResult(mrOk);
            };
            dialog->ShowModal();
        };
        form->Play(c.Steps, [this] { Clock.AdvanceMilliseconds(1000); });
        EXPECT_EQ(form->Events, c.Expected);
        Clock.AdvanceMilliseconds(1000);
        form->Free();
    }
}

TEST_F(SceneInput, EachNodeIsToldWhenItRenders)
{
    TSceneInputForm* form = NewForm();
    // A frame may draw the scene in several passes: each draw of a node tells it.
    const auto draws = [form](const char* ACube) {
        return std::count(form->Events.begin(), form->Events.end(), std::string(ACube) + " Render");
    };
    form->Viewport()->RenderManual();
    EXPECT_GE(draws("Left"), 1);
    EXPECT_EQ(draws("Left"), draws("Right"));
    EXPECT_EQ(size_t(draws("Left") + draws("Right")), form->Events.size());
    // A hidden node draws nothing and says nothing.
    form->Cube("Left")->SetVisible(false);
    form->Events.clear();
    form->Viewport()->RenderManual();
    EXPECT_EQ(draws("Left"), 0);
    EXPECT_GE(draws("Right"), 1);
}

// A node freed by its own handler stops getting the events of the press.
TEST_F(SceneInput, ANodeFreedByItsHandlerGetsNothingMore)
{
    TSceneInputForm* form = NewForm();
    const TPointF right = form->At("Right");
    TKorvaneCube* cube = form->Cube("Right");
    cube->OnMouseDown = [cube](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) {
        cube->Free();
    };
    form->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, right.X, right.Y);
    form->MouseMoveAt(TShiftState{ssLeft}, right.X + 1, right.Y);
    form->MouseUpAt(TMouseButton::mbLeft, TShiftState(), right.X + 1, right.Y);
    form->KeyDownAt(vkLeft, 0, TShiftState());
    EXPECT_EQ(form->Cube("Right"), nullptr);
    EXPECT_EQ(form->Viewport()->Pressed3D(), nullptr);
    EXPECT_EQ(form->Viewport()->MouseOver3D(), nullptr);
    EXPECT_TRUE(form->Events.empty());
}

} // namespace
} // namespace korvane
