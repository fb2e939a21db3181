// Keys, characters and the wheel, headless: the focus (Tab, clicks), typing
// into an edit, moving through lists and combo boxes, and what Enter and
// Escape do to a dialog.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FormsTestSupport.h"
#include "HeadlessApplication.h"
#include "Platform.Forms.h"
#include "Platform.StdCtrls.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class Keyboard : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        FForm->SetBounds(0, 0, 400, 400);
    }
    void Key(TVirtualKey AKey, TShiftState AShift = {}) { FForm->KeyDownAt(AKey, 0, AShift); }
    // A key pressed and released (a character key as its character).
    void Tap(TVirtualKey AKey, char32_t AChar = 0, TShiftState AShift = {})
    {
        FForm->KeyDownAt(AKey, AChar, AShift);
        FForm->KeyUpAt(AKey, AChar, AShift);
    }
    // Each code point of the UTF-32 text as a character.
    void Type(const std::u32string& AText)
    {
        for (char32_t c : AText) FForm->KeyDownAt(0, c, {});
    }
};

TEST_F(Keyboard, TabMovesTheFocusThroughWhatCanTakeItAndAClickTakesIt)
{
    auto* first = Add<TEdit>(TAlignLayout::Top, 24);
    auto* label = Add<TLabel>(TAlignLayout::Top, 20);
    auto* panel = Add<TPanel>(TAlignLayout::Top, 60);
    auto* nested = Add<TCheckBox>(TAlignLayout::Top, 24, panel);
    auto* hidden = Add<TButton>(TAlignLayout::Top, 24);
    hidden->SetVisible(false);
    auto* disabled = Add<TButton>(TAlignLayout::Top, 24);
    disabled->SetEnabled(false);
    auto* skipped = Add<TComboBox>(TAlignLayout::Top, 24);
    skipped->TabStop = false;
    auto* list = Add<TListBox>(TAlignLayout::Top, 60);
    std::vector<std::string> events;
    first->OnExit = [&](TObject*) { events.push_back("exit first"); };
    nested->OnEnter = [&](TObject*) { events.push_back("enter nested"); };

    // Showing focuses the first control that takes the focus.
    FForm->Show();
    EXPECT_EQ(FForm->Focused(), first);
    EXPECT_EQ(FForm->TabOrder(), (std::vector<TControl*>{first, nested, list}));
    Key(vkTab);
    EXPECT_EQ(FForm->Focused(), nested);
    EXPECT_EQ(events, (std::vector<std::string>{"exit first", "enter nested"}));
    Key(vkTab);
    EXPECT_EQ(FForm->Focused(), list);
    Key(vkTab);
    EXPECT_EQ(FForm->Focused(), first) << "Tab wraps round";
    Key(vkTab, {ssShift});
    EXPECT_EQ(FForm->Focused(), list) << "Shift+Tab goes back";

    // What cannot take the focus does not get it; a control out of Tab's
    // order takes it by a click, and a click on a label leaves it there.
    EXPECT_FALSE(label->SetFocus());
    EXPECT_FALSE(hidden->SetFocus());
    EXPECT_FALSE(disabled->SetFocus());
    EXPECT_EQ(FForm->Focused(), list);
    ClickCentre(skipped);
    EXPECT_EQ(FForm->Focused(), skipped);
    skipped->SetDroppedDown(false);
    ClickCentre(label);
    EXPECT_EQ(FForm->Focused(), skipped);
    // A focused control that is freed leaves no focus behind.
    skipped->Free();
    EXPECT_EQ(FForm->Focused(), nullptr);
    Key(vkTab);
    EXPECT_EQ(FForm->Focused(), first);
}

TEST_F(Keyboard, TabFollowsWhereTheControlsAreNotTheOrderTheirAlignmentTook)
{
    // Made in the order alignment wants: the first bottom-aligned control is
    // the lowest, the first right-aligned the rightmost.
    auto* row = Add<TPanel>(TAlignLayout::MostBottom, 32);
    auto* ok = Add<TButton>(TAlignLayout::Right, 32, row);
    ok->SetWidth(80);
    auto* cancel = Add<TButton>(TAlignLayout::Right, 32, row);
    cancel->SetWidth(80);
    auto* lower = Add<TButton>(TAlignLayout::Bottom, 28);
    auto* upper = Add<TButton>(TAlignLayout::Bottom, 28);
    auto* list = Add<TListBox>(TAlignLayout::Client, 100);
    auto* top = Add<TEdit>(TAlignLayout::Top, 24);
    FForm->Show();
    ASSERT_LT(cancel->AbsoluteRect().Left, ok->AbsoluteRect().Left);
    ASSERT_LT(upper->AbsoluteRect().Top, lower->AbsoluteRect().Top);
    const std::vector<TControl*> order = {top, list, upper, lower, cancel, ok};
    EXPECT_EQ(FForm->TabOrder(), order);
    EXPECT_EQ(FForm->Focused(), top) << "showing focuses the first in Tab's order";
    for (size_t i = 1; i <= order.size(); ++i) {
        Key(vkTab);
        EXPECT_EQ(FForm->Focused(), order[i % order.size()]) << i;
    }
}

TEST_F(Keyboard, AModalFormTakesAllInputFromTheFormsShownBeforeIt)
{
    auto* below = Add<TButton>(TAlignLayout::Top, 40);
    below->Default = true;
    int belowClicks = 0;
    below->OnClick = [&](TObject*) { ++belowClicks; };
    auto* belowEdit = Add<TEdit>(TAlignLayout::Top, 24);
    FForm->Show();
    ASSERT_FALSE(FForm->BlockedByModal());

    auto* modal = new TForm(&Application());
    modal->SetBounds(0, 0, 200, 100);
    auto* modalEdit = new TEdit(modal);
    modalEdit->SetParentComponent(modal);
    modalEdit->SetAlign(TAlignLayout::Top);
    // A form shown while the modal one runs (a log window) is not below it.
    auto* later = new TForm(&Application());
    later->SetBounds(0, 0, 200, 100);
    auto* laterButton = new TButton(later);
    laterButton->SetParentComponent(later);
    laterButton->SetAlign(TAlignLayout::Client);
    int laterClicks = 0;
    laterButton->OnClick = [&](TObject*) { ++laterClicks; };

    struct Seen {
        bool BelowBlocked = false, ModalBlocked = true, LaterBlocked = true;
    } seen;
    PostFromThread([&] {
        seen.BelowBlocked = FForm->BlockedByModal();
        seen.ModalBlocked = modal->BlockedByModal();
        // A click, the keys, Enter on its default button and the wheel: none reaches the form below.
        ClickCentre(below);
        belowEdit->SetFocus();
        FForm->KeyDownAt(0, U'x', {});
        FForm->KeyDownAt(vkReturn, 0, {});
        FForm->KeyDownAt(vkTab, 0, {});
        later->Show();
        seen.LaterBlocked = later->BlockedByModal();
        later->ClickAt(100, 50);
        modal->KeyDownAt(0, U'y', {});
        modal->SetModalResult(mrOk);
    });
    EXPECT_EQ(modal->ShowModal(), mrOk);
    EXPECT_TRUE(seen.BelowBlocked);
    EXPECT_FALSE(seen.ModalBlocked);
    EXPECT_FALSE(seen.LaterBlocked);
    EXPECT_EQ(belowClicks, 0);
    EXPECT_EQ(belowEdit->Text(), "");
    EXPECT_EQ(laterClicks, 1);
    EXPECT_EQ(modalEdit->Text(), "y");
    // The loop over, the form below answers again.
    EXPECT_FALSE(FForm->BlockedByModal());
    ClickCentre(below);
    EXPECT_EQ(belowClicks, 1);

    // The next modal loop takes the input of every form shown before it,
    // the one shown during the last loop too.
    bool laterBlocked = false;
    PostFromThread([&] {
        laterBlocked = later->BlockedByModal();
        later->ClickAt(100, 50);
        modal->SetModalResult(mrOk);
    });
    EXPECT_EQ(modal->ShowModal(), mrOk);
    EXPECT_TRUE(laterBlocked);
    EXPECT_EQ(laterClicks, 1);
}

TEST_F(Keyboard, AnEditTakesTypedCharactersAndEditingKeysAtItsCaret)
{
    auto* edit = Add<TEdit>(TAlignLayout::Top, 24);
    int changes = 0;
    edit->OnChangeTracking = [&](TObject*) { ++changes; };
    FForm->Show();
    ASSERT_TRUE(edit->IsFocused());
    Type(U"/tmp/models");
    EXPECT_EQ(edit->Text(), "/tmp/models");
    EXPECT_EQ(changes, 11);

    struct Step {
        std::vector<TVirtualKey> Keys;
        std::u32string Typed;
        std::string Text;
        size_t Caret;
    };
    const std::vector<Step> steps = {
        {{vkBack, vkBack}, U"", "/tmp/mode", 9},
        {{vkHome}, U"~", "~/tmp/mode", 1},
        {{vkRight, vkRight, vkRight, vkRight, vkDelete}, U"", "~/tmpmode", 5},
        {{}, U"/é", "~/tmp/émode", 8},   // two bytes for "é"
        {{vkLeft, vkBack}, U"", "~/tmpémode", 5}, // Left steps over the whole character
        {{vkEnd}, U"ls 🎲", "~/tmpémodels 🎲", 18}, // four bytes for the die
        {{vkBack}, U"", "~/tmpémodels ", 14},
        // Nothing before the start, nothing after the end.
        {{vkHome, vkLeft, vkBack}, U"", "~/tmpémodels ", 0},
        {{vkEnd, vkRight, vkDelete}, U"", "~/tmpémodels ", 14},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        for (TVirtualKey k : s.Keys) Key(k);
        Type(s.Typed);
        EXPECT_EQ(edit->Text(), s.Text) << i;
        EXPECT_EQ(edit->CaretPosition(), s.Caret) << i;
    }

    // A read-only edit moves its caret but keeps its text; control characters are not text.
    edit->ReadOnly = true;
    const int before = changes;
    Type(U"x");
    Key(vkBack);
    Key(vkHome);
    EXPECT_EQ(edit->Text(), "~/tmpémodels ");
    EXPECT_EQ(edit->CaretPosition(), 0u);
    edit->ReadOnly = false;
    Type(U"\x7F\x1B\t");
    EXPECT_EQ(edit->Text(), "~/tmpémodels ");
    EXPECT_EQ(changes, before);
}

TEST_F(Keyboard, TheArrowKeysAndTheWheelMoveThroughAListThatScrollsToItsSelection)
{
    auto* list = Add<TListBox>(TAlignLayout::Top, 104); // five rows of 20 and the frame
    std::vector<std::string> items;
    for (int i = 0; i < 20; ++i) items.push_back("item " + std::to_string(i));
    list->SetItems(items);
    int changes = 0;
    list->OnChange = [&](TObject*) { ++changes; };
    FForm->Show();
    ASSERT_TRUE(list->IsFocused());
    ASSERT_EQ(list->VisibleRows(), 5);

    struct Step {
        TVirtualKey Key;
        int Index, Top;
    };
    for (const Step& s : {Step{vkDown, 0, 0}, Step{vkDown, 1, 0}, Step{vkEnd, 19, 15}, Step{vkUp, 18, 15},
                          Step{vkPrior, 14, 14}, Step{vkHome, 0, 0}, Step{vkUp, 0, 0}, Step{vkNext, 4, 0},
                          Step{vkNext, 8, 4}}) {
        Key(s.Key);
        EXPECT_EQ(list->ItemIndex(), s.Index) << s.Key;
        EXPECT_EQ(list->TopIndex(), s.Top) << s.Key;
        EXPECT_TRUE(list->IsSelected(s.Index));
    }
    EXPECT_EQ(changes, 8) << "Up at the first row changes nothing";

    // A click lands on the row shown there, scrolled or not.
    const TRectF r = list->AbsoluteRect();
    FForm->ClickAt(r.Left + 20, r.Top + 2 + 20 * 2 + 10);
    EXPECT_EQ(list->ItemIndex(), 6);

    // The wheel scrolls three rows a notch, within the list, the selection staying.
    const float x = r.Left + 20, y = r.Top + 30;
    FForm->MouseWheelAt({}, -120, x, y);
    EXPECT_EQ(list->TopIndex(), 7);
    FForm->MouseWheelAt({}, -360, x, y);
    EXPECT_EQ(list->TopIndex(), 15);
    FForm->MouseWheelAt({}, 120 * 10, x, y);
    EXPECT_EQ(list->TopIndex(), 0);
    EXPECT_EQ(list->ItemIndex(), 6);
}

TEST_F(Keyboard, AListWithMultiSelectExtendsWithShiftAndTogglesWithCtrl)
{
    auto* list = Add<TListBox>(TAlignLayout::Top, 204);
    list->MultiSelect = true;
    list->SetItems({"a", "b", "c", "d", "e", "f"});
    FForm->Show();
    const auto row = [&](int I) {
        const TRectF r = list->AbsoluteRect(), item = list->ItemRect(I);
        return TPointF(r.Left + 20, r.Top + (item.Top + item.Bottom) / 2);
    };
    const auto click = [&](int I, TShiftState AShift) {
        const TPointF p = row(I);
        FForm->MouseDownAt(TMouseButton::mbLeft, AShift + TShiftState{ssLeft}, p.X, p.Y);
        FForm->MouseUpAt(TMouseButton::mbLeft, AShift, p.X, p.Y);
    };
    struct Step {
        std::function<void()> Do;
        std::vector<int> Selected;
        int Index;
    };
    const std::vector<Step> steps = {
        {[&] { click(1, {}); }, {1}, 1},
        {[&] { Key(vkDown, {ssShift}); }, {1, 2}, 2},
        {[&] { Key(vkDown, {ssShift}); }, {1, 2, 3}, 3},
        {[&] { Key(vkUp, {ssShift}); }, {1, 2}, 2},
        {[&] { click(5, {ssCtrl}); }, {1, 2, 5}, 5},
        {[&] { click(1, {ssCtrl}); }, {2, 5}, 1},
        {[&] { click(3, {ssShift}); }, {1, 2, 3}, 3}, // from the last row chosen alone (1)
        {[&] { Key(vkEnd); }, {5}, 5},
        {[&] { Key(vkSpace, {ssCtrl}); }, {}, 5},
        {[&] { Key(vkSpace, {ssCtrl}); }, {5}, 5},
        {[&] { list->SetItemIndex(0); }, {0}, 0},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].Do();
        EXPECT_EQ(list->SelectedIndices(), steps[i].Selected) << i;
        EXPECT_EQ(list->ItemIndex(), steps[i].Index) << i;
    }
    // Without MultiSelect the same keys and clicks keep one row.
    list->MultiSelect = false;
    list->SetItemIndex(1);
    Key(vkDown, {ssShift});
    click(4, {ssCtrl});
    EXPECT_EQ(list->SelectedIndices(), (std::vector<int>{4}));
}

TEST_F(Keyboard, AComboBoxChangesWithTheKeysAndTheWheelUnderThePointerOrFocused)
{
    auto* combo = Add<TComboBox>(TAlignLayout::Top, 24);
    combo->SetItems({"No Caching", "All Attributes", "VertexPosition Only"});
    combo->SetItemIndex(0);
    auto* other = Add<TEdit>(TAlignLayout::Top, 24);
    auto* plain = Add<TPanel>(TAlignLayout::Client, 0);
    int changes = 0;
    combo->OnChange = [&](TObject*) { ++changes; };
    FForm->Show();
    const TRectF r = combo->AbsoluteRect();
    const float x = r.Left + 10, y = r.Top + 10;

    struct Step {
        std::function<void()> Do;
        int Index;
    };
    const TRectF p = plain->AbsoluteRect();
    const std::vector<Step> steps = {
        // Under the pointer, focused or not: a notch towards the user is the next item.
        {[&] { other->SetFocus(); FForm->MouseWheelAt({}, -120, x, y); }, 1},
        {[&] { FForm->MouseWheelAt({}, -120, x, y); }, 2},
        {[&] { FForm->MouseWheelAt({}, -120, x, y); }, 2},
        {[&] { FForm->MouseWheelAt({}, 120, x, y); }, 1},
        // Over a control that does not take the turn: the focused one gets it.
        {[&] { combo->SetFocus(); FForm->MouseWheelAt({}, 120, p.Left + 5, p.Top + 5); }, 0},
        {[&] { other->SetFocus(); FForm->MouseWheelAt({}, -120, p.Left + 5, p.Top + 5); }, 0},
        // The keys of the focused box.
        {[&] { combo->SetFocus(); Key(vkDown); }, 1},
        {[&] { Key(vkEnd); }, 2},
        {[&] { Key(vkUp); }, 1},
        {[&] { Key(vkHome); }, 0},
        {[&] { Key(vkRight); }, 1},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].Do();
        EXPECT_EQ(combo->ItemIndex(), steps[i].Index) << i;
    }
    EXPECT_EQ(changes, 9) << "the turns and keys that found the end changed nothing";

    // Alt+Down opens the list; Enter closes it and stays the box's.
    bool defaulted = false;
    auto* ok = Add<TButton>(TAlignLayout::Bottom, 24);
    ok->Default = true;
    ok->OnClick = [&](TObject*) { defaulted = true; };
    Key(vkDown, {ssAlt});
    EXPECT_TRUE(combo->DroppedDown());
    Key(vkReturn);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_FALSE(defaulted);
    Key(vkReturn);
    EXPECT_TRUE(defaulted);
}

TEST_F(Keyboard, EnterAndEscapeAnswerADialogThroughItsButtonsOrItsModalLoop)
{
    auto* edit = Add<TEdit>(TAlignLayout::Top, 24);
    auto* check = Add<TCheckBox>(TAlignLayout::Top, 24);
    auto* ok = Add<TButton>(TAlignLayout::Bottom, 24);
    ok->ModalResult = mrOk;
    ok->Default = true;
    auto* other = Add<TButton>(TAlignLayout::Bottom, 24);
    int otherClicks = 0;
    other->OnClick = [&](TObject*) { ++otherClicks; };

    struct Case {
        std::string Name;
        std::function<void()> Answer;
        TModalResult Result;
    };
    const std::vector<Case> cases = {
        {"Enter in the edit: the default button",
         [&] {
             edit->SetFocus();
             Type(U"walk.dae");
             Key(vkReturn);
         },
         mrOk},
        {"Escape without a cancel button", [&] { Key(vkEscape); }, mrCancel},
        {"Space toggles the check box, Enter then answers",
         [&] {
             check->SetFocus();
             Tap(vkSpace);
             Key(vkReturn);
         },
         mrOk},
        {"Enter on a focused button clicks that one",
         [&] {
             other->SetFocus();
             Key(vkReturn);
             Tap(vkSpace);
             FForm->SetModalResult(mrCancel);
         },
         mrCancel},
    };
    for (const Case& c : cases) {
        PostFromThread([&] { c.Answer(); });
        EXPECT_EQ(FForm->ShowModal(), c.Result) << c.Name;
    }
    EXPECT_EQ(edit->Text(), "walk.dae");
    EXPECT_TRUE(check->IsChecked());
    EXPECT_EQ(otherClicks, 2);
    // The space bar types a space (without Ctrl or Alt): that toggles and clicks as well.
    check->SetFocus();
    Tap(0, U' ');
    EXPECT_FALSE(check->IsChecked());
    other->SetFocus();
    Tap(0, U' ');
    EXPECT_EQ(otherClicks, 3);

    // A cancel button takes Escape, whatever its result.
    auto* cancel = Add<TButton>(TAlignLayout::Bottom, 24);
    cancel->Cancel = true;
    cancel->ModalResult = mrOk + 10;
    PostFromThread([&] { Key(vkEscape); });
    EXPECT_EQ(FForm->ShowModal(), mrOk + 10);
    // A disabled default button does not answer.
    ok->SetEnabled(false);
    PostFromThread([&] {
        Key(vkReturn);
        FForm->SetModalResult(mrCancel + 20);
    });
    EXPECT_EQ(FForm->ShowModal(), mrCancel + 20);
}

// The space bar on a focused button or check box: one click, at the
// release, however long it is held (the window system repeats its
// key-down); Enter clicks a button at each key-down. A press that loses the
// focus, the control's enabling or the keyboard, or that a modal form takes,
// before its release clicks nothing, however often the key repeats after
// (also once the focus, the enabling or the keyboard came back); so does a
// press whose key went up where the window could not see it.
TEST_F(Keyboard, SpaceHeldClicksAButtonOrACheckBoxOnceAtItsRelease)
{
    auto* button = Add<TButton>(TAlignLayout::Top, 24);
    auto* check = Add<TCheckBox>(TAlignLayout::Top, 24);
    auto* other = Add<TButton>(TAlignLayout::Top, 24);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    check->OnClick = [&](TObject*) { ++clicks; };
    struct Case {
        std::string Name;
        TVirtualKey Key;
        char32_t Char;
        TShiftState Shift;
        int Repeats;
        // Before the release: what happens while the key is held.
        std::function<void(TControl*)> Meanwhile;
        int ClicksHeld, ClicksReleased;
    };
    const std::vector<Case> cases = {
        {"a tap of the space bar", 0, U' ', {}, 0, {}, 0, 1},
        {"the space bar held", 0, U' ', {}, 6, {}, 0, 1},
        {"Ctrl+Space held", vkSpace, 0, {ssCtrl}, 4, {}, 0, 1},
        {"the focus leaves while it is held", 0, U' ', {}, 2, [&](TControl*) { other->SetFocus(); }, 0, 0},
        {"disabled while it is held", 0, U' ', {}, 2, [](TControl* AControl) { AControl->SetEnabled(false); }, 0, 0},
        {"disabled and enabled again while it is held", 0, U' ', {}, 2,
         [](TControl* AControl) {
             AControl->SetEnabled(false);
             AControl->SetEnabled(true);
         },
         0, 0},
        // The window system then releases the keys held.
        {"the window loses the keyboard while it is held", 0, U' ', {}, 2,
         [&](TControl*) { FForm->WindowDeactivated(); }, 0, 0},
        // The window system releases the key as the keyboard goes; when it
        // comes back, the key held repeats with no press of its own.
        {"the window loses the keyboard and gets it back while it is held", 0, U' ', {}, 2,
         [&](TControl*) {
             FForm->WindowDeactivated();
             FForm->KeyUpAt(0, U' ', {});
             FForm->WindowActivated();
         },
         0, 0},
        {"Ctrl+Space held while the window loses the keyboard and gets it back", vkSpace, 0, {ssCtrl}, 2,
         [&](TControl*) {
             FForm->WindowDeactivated();
             FForm->KeyUpAt(vkSpace, 0, {ssCtrl});
             FForm->WindowActivated();
         },
         0, 0},
        // The key goes up where the window cannot see it (another program has
        // the keyboard): the window learns it when it next hears of the keys.
        {"it goes up unseen", 0, U' ', {}, 2, [&](TControl*) { FForm->KeyUpUnseenAt(0, U' ', {}); }, 0, 0},
        {"Ctrl+Space goes up unseen", vkSpace, 0, {ssCtrl}, 2,
         [&](TControl*) { FForm->KeyUpUnseenAt(vkSpace, 0, {ssCtrl}); }, 0, 0},
        {"another key goes up unseen while it is held", 0, U' ', {}, 2,
         [&](TControl*) {
             FForm->KeyDownAt(0, U'a', {});
             FForm->KeyUpUnseenAt(0, U'a', {});
         },
         0, 1},
        {"a modal form runs while it is held", 0, U' ', {}, 2,
         [&](TControl*) {
             test::Owned<TForm> dialog(new TForm(nullptr));
             dialog->OnShow = [&](TObject*) { dialog->SetModalResult(mrOk); };
             dialog->ShowModal();
         },
         0, 0},
        {"the focus leaves and comes back while it is held", 0, U' ', {}, 2,
         [&](TControl* AControl) {
             other->SetFocus();
             AControl->SetFocus();
         },
         0, 0},
    };
    for (TControl* control : {static_cast<TControl*>(button), static_cast<TControl*>(check)})
        for (const Case& c : cases) {
            SCOPED_TRACE(control->ClassName() + ": " + c.Name);
            button->SetEnabled(true);
            check->SetEnabled(true);
            ASSERT_TRUE(control->SetFocus());
            clicks = 0;
            const bool checked = check->IsChecked();
            FForm->KeyDownAt(c.Key, c.Char, c.Shift);
            for (int i = 0; i < c.Repeats; ++i) FForm->KeyDownAt(c.Key, c.Char, c.Shift, true);
            if (c.Meanwhile) c.Meanwhile(control);
            // The key goes on repeating: a press that ended stays ended.
            for (int i = 0; i < c.Repeats; ++i) FForm->KeyDownAt(c.Key, c.Char, c.Shift, true);
            EXPECT_EQ(clicks, c.ClicksHeld);
            FForm->KeyUpAt(c.Key, c.Char, c.Shift);
            EXPECT_EQ(clicks, c.ClicksReleased);
            if (control == check) {
                EXPECT_EQ(check->IsChecked(), c.ClicksReleased % 2 ? !checked : checked);
            }
            // What ended a press does not outlast the key's release: the next press clicks once.
            control->SetEnabled(true);
            ASSERT_TRUE(control->SetFocus());
            FForm->KeyDownAt(c.Key, c.Char, c.Shift);
            FForm->KeyUpAt(c.Key, c.Char, c.Shift);
            EXPECT_EQ(clicks, c.ClicksReleased + 1) << "a new press after the release";
        }
    clicks = 0;
    // A space pressed on another control and released here clicks nothing.
    ASSERT_TRUE(other->SetFocus());
    FForm->KeyDownAt(0, U' ', {});
    ASSERT_TRUE(button->SetFocus());
    FForm->KeyUpAt(0, U' ', {});
    EXPECT_EQ(clicks, 0);
    // Enter clicks at its press and at each repeat.
    FForm->KeyDownAt(vkReturn, 0, {});
    for (int i = 0; i < 3; ++i) FForm->KeyDownAt(vkReturn, 0, {}, true);
    FForm->KeyUpAt(vkReturn, 0, {});
    EXPECT_EQ(clicks, 4);
}

TEST_F(Keyboard, TwoPressesSoonAndNearOnOneControlAreADoubleClick)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    auto* list = Add<TListBox>(TAlignLayout::Top, 104);
    auto* other = Add<TListBox>(TAlignLayout::Top, 104);
    list->SetItems({"a", "b"});
    other->SetItems({"c"});
    int doubles = 0;
    list->OnDblClick = [&](TObject*) { ++doubles; };
    other->OnDblClick = [&](TObject*) { ++doubles; };
    FForm->Show();
    const TRectF r = list->AbsoluteRect(), o = other->AbsoluteRect();
    struct Press {
        int64_t AfterMs;
        float X, Y;
        int Doubles;
    };
    const float x = r.Left + 10, y = r.Top + 10;
    for (const Press& p : {Press{0, x, y, 0}, Press{500, x + 4, y - 4, 1}, // soon and near enough
                           Press{100, x, y, 1},                              // a third press starts again
                           Press{501, x, y, 1},                              // too late
                           Press{10, x + 5, y, 1},                           // too far
                           Press{10, o.Left + 10, o.Top + 10, 1},            // another control
                           Press{10, x, y, 1}, Press{10, x, y, 2}}) {
        clock.AdvanceMilliseconds(p.AfterMs);
        FForm->ClickAt(p.X, p.Y);
        EXPECT_EQ(doubles, p.Doubles) << p.AfterMs << " " << p.X;
    }
    // Presses the window system timed count by their own times, not by when
    // they are handled: a busy program takes them late, or at once.
    struct TimedPress {
        int64_t HandledAfterMs, AtMs;
        int Doubles;
    };
    doubles = 0;
    for (const TimedPress& p : {TimedPress{1000, 5000, 0}, TimedPress{1200, 5400, 1}, // made soon, handled late
                                TimedPress{0, 6000, 1}, TimedPress{0, 6600, 1},        // made apart, handled at once
                                TimedPress{0, 6700, 2}}) {
        clock.AdvanceMilliseconds(p.HandledAfterMs);
        FForm->MouseDownAt(TMouseButton::mbLeft, {ssLeft}, x, y, p.AtMs);
        FForm->MouseUpAt(TMouseButton::mbLeft, {}, x, y);
        EXPECT_EQ(doubles, p.Doubles) << "pressed at " << p.AtMs;
    }
}

} // namespace

// Keys and buttons held while the focus moves (Tab, a click, a dialog): each
// press ends with one release at the control that took it, and the form's
// own key events come in pairs the same way.
TEST_F(Keyboard, EachReleaseGoesToTheControlThatTookItsPress)
{
    auto* first = Add<TButton>(TAlignLayout::Top, 24);
    auto* second = Add<TButton>(TAlignLayout::Top, 24);
    std::vector<std::string> log;
    const auto logKeys = [&log](TControl* AControl, const std::string& AName) {
        AControl->OnKeyDown = [&log, AName](TObject*, TVirtualKey& K, char32_t& C, TShiftState) {
            log.push_back(AName + " down " + std::to_string(K) + " " + std::to_string(uint32_t(C)));
        };
        AControl->OnKeyUp = [&log, AName](TObject*, TVirtualKey& K, char32_t& C, TShiftState) {
            log.push_back(AName + " up " + std::to_string(K) + " " + std::to_string(uint32_t(C)));
        };
        AControl->OnMouseDown = [&log, AName](TObject*, TMouseButton B, TShiftState, float, float) {
            log.push_back(AName + " press " + std::to_string(int(B)));
        };
        AControl->OnMouseUp = [&log, AName](TObject*, TMouseButton B, TShiftState, float, float) {
            log.push_back(AName + " release " + std::to_string(int(B)));
        };
        AControl->OnClick = [&log, AName](TObject*) { log.push_back(AName + " click"); };
    };
    logKeys(first, "first");
    logKeys(second, "second");
    logKeys(FForm, "form");
    const TRectF a = first->AbsoluteRect(), b = second->AbsoluteRect();
    struct Case {
        std::string Name;
        std::function<void()> Input;
        std::vector<std::string> Expected;
    };
    const std::vector<Case> cases = {
        {"Tab while F5 is held",
         [&] {
             first->SetFocus();
             FForm->KeyDownAt(vkF5, 0, {});
             FForm->KeyDownAt(vkTab, 0, {});
             FForm->KeyUpAt(vkTab, 0, {});
             FForm->KeyDownAt(vkF5, 0, {}, true);
             FForm->KeyUpAt(vkF5, 0, {});
         },
         {"first down 116 0", "form down 116 0", "first down 9 0", "form down 9 0", "first up 9 0", "form up 9 0",
          "first down 116 0", "form down 116 0", "first up 116 0", "form up 116 0"}},
        {"a click on another control while Ctrl+S is held",
         [&] {
             first->SetFocus();
             FForm->KeyDownAt(vkS, 0, {ssCtrl});
             FForm->ClickAt(b.Left + 2, b.Top + 2);
             FForm->KeyUpAt(vkS, 0, {});
         },
         {"first down 83 0", "form down 83 0", "second press 0", "second release 0", "second click", "first up 83 0",
          "form up 83 0"}},
        {"a release whose press the form never took", [&] { FForm->KeyUpAt(vkF6, 0, {}); }, {}},
        {"a press the focused control consumed: the form's own events stay out",
         [&] {
             second->SetFocus();
             FForm->KeyDownAt(vkReturn, 0, {});
             FForm->KeyUpAt(vkReturn, 0, {});
         },
         {"second down 13 0", "second click", "second up 13 0"}},
        {"a key held while a dialog runs is released there",
         [&] {
             first->SetFocus();
             FForm->KeyDownAt(vkInsert, 0, {});
             test::Owned<TForm> dialog(new TForm(nullptr));
             dialog->OnShow = [&](TObject*) {
                 FForm->KeyUpAt(vkInsert, 0, {});
                 dialog->SetModalResult(mrOk);
             };
             dialog->ShowModal();
         },
         {"first down 45 0", "form down 45 0", "first up 45 0", "form up 45 0"}},
        {"a right press while the left is held, both released over the other control",
         [&] {
             FForm->MouseDownAt(TMouseButton::mbLeft, {ssLeft}, a.Left + 2, a.Top + 2);
             FForm->MouseDownAt(TMouseButton::mbRight, {ssLeft, ssRight}, b.Left + 2, b.Top + 2);
             FForm->MouseUpAt(TMouseButton::mbLeft, {ssRight}, b.Left + 2, b.Top + 2);
             FForm->MouseUpAt(TMouseButton::mbRight, {}, b.Left + 2, b.Top + 2);
             FForm->MouseUpAt(TMouseButton::mbRight, {}, b.Left + 2, b.Top + 2);
         },
         {"first press 0", "first press 1", "first release 0", "first release 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        log.clear();
        c.Input();
        EXPECT_EQ(log, c.Expected);
        EXPECT_EQ(FForm->Captured(), nullptr);
    }
}
