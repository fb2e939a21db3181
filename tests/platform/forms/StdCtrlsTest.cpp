// The modal loop of forms and the standard controls dialogs are built from:
// headless, with synthetic clicks at the controls' laid-out places.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "FormsTestSupport.h"
#include "Platform.Forms.h"
#include "Platform.StdCtrls.h"
#include "Platform.Threads.h"
#include "HeadlessApplication.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

using StdCtrls = FormFixture;

TEST_F(StdCtrls, AModalLoopEndsWithTheResultItsFormIsGivenOrCancelWhenClosed)
{
    // Docked to the bottom so ClickCentre has a laid-out place to aim at; its OnClick is the only
    // thing that ends the first loop.
    auto* ok = Add<TButton>(TAlignLayout::Bottom, 30);
    ok->OnClick = [this](TObject*) { FForm->SetModalResult(mrOk); };
    // The answer comes from inside the loop: a click on the laid-out button.
    TForm* seen = nullptr;
    // The posted call runs only once ShowModal's loop is serving, which is why ModalForm is read
    // inside it and must name FForm.
    PostFromThread([&] {
        seen = Application().ModalForm();
        ClickCentre(ok);
    });
    EXPECT_EQ(FForm->ShowModal(), mrOk);
    EXPECT_EQ(seen, FForm);
    // Once the loop has ended, the form is hidden, no longer modal, and the application has no
    // modal form left.
    EXPECT_FALSE(FForm->Showing());
    EXPECT_FALSE(FForm->Modal());
    EXPECT_EQ(Application().ModalForm(), nullptr);

    // Closed without an answer (the window's close box): Cancel.
    PostFromThread([this] { FForm->Close(); });
    EXPECT_EQ(FForm->ShowModal(), mrCancel);

    // A form already in its modal loop cannot enter another.
    PostFromThread([this] {
        // The nested ShowModal must throw without entering a loop; the result set next ends the
        // outer loop, which would otherwise never return.
        EXPECT_THROW(FForm->ShowModal(), EInvalidOperation);
        FForm->SetModalResult(mrOk);
    });
    EXPECT_EQ(FForm->ShowModal(), mrOk);
}

TEST_F(StdCtrls, AReleasedFormIsFreedByTheNextPassOfTheLoop)
{
    auto* other = new TForm(&Application());
    int closes = 0;
    // Release, not Free, inside the form's own OnClose: the form stays until a later pass of the
    // loop frees it.
    other->OnClose = [&](TObject*) {
        ++closes;
        other->Release();
    };
    other->Show();
    other->Close();
    // Still there while its own handler runs and until the loop comes by.
    EXPECT_EQ(closes, 1);
    // Two components (FForm and other) before the pass, one after it.
    EXPECT_EQ(Application().ComponentCount(), 2);
    Application().ProcessMessages();
    EXPECT_EQ(Application().ComponentCount(), 1);
    EXPECT_EQ(Application().Components(0), FForm);
}

TEST_F(StdCtrls, ACheckBoxTogglesOnClicksAndTellsEachChange)
{
    auto* box = Add<TCheckBox>(TAlignLayout::Top, 32);
    int changes = 0;
    box->OnChange = [&](TObject*) { ++changes; };
    FForm->Show();
    ClickCentre(box);
    EXPECT_TRUE(box->IsChecked());
    ClickCentre(box);
    EXPECT_FALSE(box->IsChecked());
    // Setting the value it already has fires no OnChange, so the count stays at one for each
    // click.
    box->SetIsChecked(false); // no change, no event
    EXPECT_EQ(changes, 2);
}

TEST_F(StdCtrls, AListBoxSelectsTheClickedRowAndKeepsASelectionAcrossDeletes)
{
    auto* list = Add<TListBox>(TAlignLayout::Client, 0);
    list->SetItems({"a", "b", "c"});
    FForm->Show();
    const TRectF r = list->AbsoluteRect();
    const TRectF row = list->ItemRect(1);
    // ItemRect is relative to the list, so the list's absolute origin is added; the y is the
    // middle of row 1.
    FForm->ClickAt(r.Left + row.Left + 5, r.Top + (row.Top + row.Bottom) / 2);
    EXPECT_EQ(list->ItemIndex(), 1);
    // Below the last row: the selection stays.
    FForm->ClickAt(r.Left + 10, r.Top + list->ItemRect(5).Top);
    EXPECT_EQ(list->ItemIndex(), 1);

    struct Case {
        int Delete;
        std::vector<std::string> Items;
        int Selected;
    };
    // From {"a","b","c"} with "b" selected.
    for (const Case& c : {Case{1, {"a", "c"}, 1}, Case{0, {"b", "c"}, 1}, Case{2, {"a", "b"}, 1}}) {
        list->SetItems({"a", "b", "c"});
        list->SetItemIndex(1);
        list->Delete(c.Delete);
        EXPECT_EQ(list->Items(), c.Items) << "delete " << c.Delete;
        EXPECT_EQ(list->ItemIndex(), c.Selected) << "delete " << c.Delete;
    }
    list->SetItems({"only"});
    list->SetItemIndex(0);
    // With the only item deleted no index is valid, so it becomes -1; deleting or selecting past
    // the end then throws.
    list->Delete(0);
    EXPECT_EQ(list->ItemIndex(), -1);
    EXPECT_THROW(list->Delete(0), EArgumentException);
    EXPECT_THROW(list->SetItemIndex(1), EArgumentException);
}

TEST_F(StdCtrls, AProgressBarFillsInProportionAndKeepsItsValueInRange)
{
    auto* bar = Add<TProgressBar>(TAlignLayout::Top, 20);
    FForm->Show();
    // 400 wide: 396 inside its 2-pixel border.
    const float inner = bar->Width() - 4;
    ASSERT_EQ(inner, 396);
    struct Case {
        float Value, Kept, Width;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the default 0..100 range the fill is Value/100 of 396: 25 gives 99, 50 gives 198; 150
    // is kept as 100, and -5 and NaN as 0.
    for (const Case& c : {Case{0, 0, 0}, Case{25, 25, 99}, Case{50, 50, 198}, Case{100, 100, 396},
                          Case{150, 100, 396}, Case{-5, 0, 0}, Case{nan, 0, 0}}) {
        // Starting each case from 50 makes a clamp to 0 show as a change.
        bar->SetValue(50);
        bar->SetValue(c.Value);
        EXPECT_EQ(bar->Value(), c.Kept) << c.Value;
        EXPECT_EQ(bar->FilledRect().Width(), c.Width) << c.Value;
    }
    // Halfway through 10..20: (15 - 10) / (20 - 10) * 396 = 198.
    bar->SetRange(10, 20);
    bar->SetValue(15);
    EXPECT_EQ(bar->FilledRect().Width(), 198);
    EXPECT_THROW(bar->SetRange(5, 5), EArgumentException);
}

TEST_F(StdCtrls, AMemoSplitsItsTextAtEveryKindOfLineBreak)
{
    auto* memo = Add<TMemo>(TAlignLayout::Client, 0);
    struct Case {
        std::string Text;
        std::vector<std::string> Lines;
    };
    // "\r\n" counts as one break and a lone "\r" or "\n" as one each; a trailing break adds no
    // empty last line, but two breaks in a row give an empty one.
    for (const Case& c : {Case{"", {}}, Case{"one", {"one"}}, Case{"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                          Case{"a\n\nb\r\n", {"a", "", "b"}}}) {
        memo->SetText(c.Text);
        EXPECT_EQ(memo->Lines(), c.Lines) << c.Text;
    }
}

} // namespace
