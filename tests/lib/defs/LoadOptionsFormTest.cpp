// The load-options dialog, headless: how every option reaches its control and
// comes back, what OK, Cancel and closing answer, and the list of additional
// animations.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.DefTypes.LoadOptionsForm.h"
#include "LogCapture.h"
#include "Platform.Threads.h"
#include "HeadlessApplication.h"
#include "Platform.Dialogs.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

using F = TAnimationCachingFlag;
using TFlags = TAnimationCachingFlags;

// Each test gets a fresh headless application. TearDown clears the file-selection hook first,
// because the hooks capture a test's locals, such as its temp folder.
class LoadOptionsForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadlessApplication();
    }
    void TearDown() override
    {
        TLoadOptionsForm::SetSelectFilesProc(nullptr);
        EndHeadlessApplication();
    }
    // The form is created with the application as its owner and shown. Tests that make one
    // directly release it with Free.
    TLoadOptionsForm* NewForm()
    {
        auto* f = new TLoadOptionsForm(&Application());
        f->Show();
        return f;
    }
    // Clicks the centre of the control's absolute rectangle through the root, so the click goes
    // the way a mouse click would.
    static void Click(TControl* C)
    {
        const TRectF r = C->AbsoluteRect();
        C->Root()->ClickAt((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    // Opens the combo box's list and clicks item I, as a user would.
    static void Choose(TComboBox* C, int I)
    {
        Click(C);
        const TRectF r = C->ItemRect(I);
        C->Root()->ClickAt((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    // Runs AProc on the dialog from inside Execute's modal loop.
    static TKorvaneLoadOptions ExecuteAnswering(const TKorvaneLoadOptions& AOpts,
                                                std::function<void(TLoadOptionsForm*)> AProc)
    {
        // Execute blocks in a modal loop, so the answer is posted to run inside that loop. There
        // it finds the dialog as the modal form. The ASSERT_NE only leaves the lambda.
        PostFromThread([AProc] {
            auto* f = dynamic_cast<TLoadOptionsForm*>(Application().ModalForm());
            ASSERT_NE(f, nullptr);
            AProc(f);
        });
        return TLoadOptionsForm::Execute(AOpts);
    }
};

// Every case shares the same filename. Only the fields the dialog shows vary.
TKorvaneLoadOptions Options(TPoint ALimits, TFlags ACaching, bool ALights = true, bool ACameras = true,
                            bool AAnims = true, std::vector<std::string> AAnimations = {})
{
    TKorvaneLoadOptions o = TKorvaneLoadOptions::Create("models/ship.kvr", nullptr, nullptr);
    o.TextureLimits = ALimits;
    o.Caching = ACaching;
    o.ImportLights = ALights;
    o.ImportCameras = ACameras;
    o.ImportAnimations = AAnims;
    o.AdditionalAnimations = std::move(AAnimations);
    return o;
}

// Compares just the six fields the dialog shows. The others are checked separately.
void ExpectShownFields(const TKorvaneLoadOptions& A, const TKorvaneLoadOptions& B, const std::string& ACase)
{
    EXPECT_EQ(A.TextureLimits, B.TextureLimits) << ACase;
    EXPECT_EQ(A.Caching, B.Caching) << ACase;
    EXPECT_EQ(A.ImportLights, B.ImportLights) << ACase;
    EXPECT_EQ(A.ImportCameras, B.ImportCameras) << ACase;
    EXPECT_EQ(A.ImportAnimations, B.ImportAnimations) << ACase;
    EXPECT_EQ(A.AdditionalAnimations, B.AdditionalAnimations) << ACase;
}

// The expected result of an untouched OK is derived from the input. The limit becomes (0,0).
// VertexPosition is dropped when AllAttributes is present, so "both kinds" shows "All Attributes".
// Additional animations are emptied when animations are imported, because the empty list replaces
// them.
TEST_F(LoadOptionsForm, EveryOptionReachesItsControlAndComesBackUntouched)
{
    struct Case {
        std::string Name;
        TKorvaneLoadOptions In;
        std::string Caching;
        bool Compressed;
    };
    // The texture limit always starts at "Unlimited" and the list empty:
    // what OK answers untouched is the incoming options with (0, 0) and, when
    // animations are imported, no additional ones.
    const std::vector<Case> cases = {
        {"defaults", Options({0, 0}, {}), "No Caching", false},
        {"512 square", Options({512, 512}, {}), "No Caching", false},
        {"a limit the list lacks", Options({300, 200}, {}), "No Caching", false},
        {"all attributes, compressed", Options({0, 0}, {F::AllAttributes, F::Compressed}), "All Attributes", true},
        {"positions", Options({0, 0}, {F::VertexPosition}), "VertexPosition Only", false},
        {"compressed alone", Options({0, 0}, {F::Compressed}), "No Caching", true},
        {"both kinds of caching", Options({0, 0}, {F::AllAttributes, F::VertexPosition}), "All Attributes", false},
        {"nothing imported", Options({0, 0}, {}, false, false, false, {"walk.dae"}), "No Caching", false},
        {"additional animations", Options({0, 0}, {}, true, true, true, {"walk.dae", "run.dae"}), "No Caching",
         false},
    };
    for (const Case& c : cases) {
        TLoadOptionsForm* f = NewForm();
        f->Present(c.In);
        EXPECT_EQ(f->Filename()->Text(), "models/ship.kvr") << c.Name;
        EXPECT_TRUE(f->Filename()->ReadOnly) << c.Name;
        EXPECT_EQ(f->TextureLimits()->Selected(), "Unlimited") << c.Name;
        EXPECT_EQ(f->TextureLimits()->Items(), TLoadOptionsForm::TextureLimitItems()) << c.Name;
        EXPECT_EQ(f->Caching()->Selected(), c.Caching) << c.Name;
        EXPECT_EQ(f->CompressedCache()->IsChecked(), c.Compressed) << c.Name;
        EXPECT_EQ(f->ImportLights()->IsChecked(), c.In.ImportLights) << c.Name;
        EXPECT_EQ(f->ImportCameras()->IsChecked(), c.In.ImportCameras) << c.Name;
        EXPECT_EQ(f->ImportAnims()->IsChecked(), c.In.ImportAnimations) << c.Name;
        EXPECT_EQ(f->AnimationList()->Count(), 0) << c.Name;
        TKorvaneLoadOptions out = c.In;
        out.TextureLimits = TPoint();
        // AllAttributes takes precedence, the same choice as the combo box's "All Attributes"
        // display.
        if (out.Caching.Contains(F::AllAttributes)) out.Caching.Exclude(F::VertexPosition);
        if (out.ImportAnimations) out.AdditionalAnimations.clear();
        ExpectShownFields(f->Apply(c.In), out, c.Name);
        f->Free();
    }
}

// Each case runs the real modal Execute, touches the controls and presses OK. Afterwards
// LastOptions must hold the same shown fields as the returned options.
TEST_F(LoadOptionsForm, TheEdgeCasesOfAnUntouchedOrHalfTouchedDialog)
{
    TempFolder folder;
    const std::string walk = folder.Path("walk.dae");
    std::ofstream(walk) << "x";
    // The hook stands in for a file dialog and returns the one file that exists.
    TLoadOptionsForm::SetSelectFilesProc([&](TLoadOptionsForm*) { return std::vector<std::string>{walk}; });
    struct Case {
        std::string Name;
        TKorvaneLoadOptions In;
        std::function<void(TLoadOptionsForm*)> Touch;
        std::function<void(const TKorvaneLoadOptions&)> Expect;
    };
    const std::vector<Case> cases = {
        {"OK on (512, 512) untouched gives (0, 0)", Options({512, 512}, {}), [](TLoadOptionsForm*) {},
         [](const TKorvaneLoadOptions& o) { EXPECT_EQ(o.TextureLimits, TPoint(0, 0)); }},
        {"without Import Animations the incoming list stays, files added or not",
         Options({0, 0}, {}, true, true, true, {"idle.dae"}),
         [](TLoadOptionsForm* f) {
             Click(f->AddAnimBtn());
             EXPECT_EQ(f->AnimationList()->Count(), 1);
             Click(f->ImportAnims());
         },
         [](const TKorvaneLoadOptions& o) {
             EXPECT_FALSE(o.ImportAnimations);
             EXPECT_EQ(o.AdditionalAnimations, std::vector<std::string>{"idle.dae"});
         }},
        {"with Import Animations the list's files replace them", Options({0, 0}, {}, true, true, true, {"idle.dae"}),
         [](TLoadOptionsForm* f) { Click(f->AddAnimBtn()); },
         [&](const TKorvaneLoadOptions& o) { EXPECT_EQ(o.AdditionalAnimations, std::vector<std::string>{walk}); }},
        {"No Caching with Compressed Cache gives [Compressed]", Options({0, 0}, {F::AllAttributes}),
         [](TLoadOptionsForm* f) {
             // Index 0 is "No Caching". Clicking Compressed Cache then keeps Compressed alone.
             Choose(f->Caching(), 0);
             Click(f->CompressedCache());
         },
         [](const TKorvaneLoadOptions& o) { EXPECT_EQ(o.Caching, TFlags{F::Compressed}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TKorvaneLoadOptions out = ExecuteAnswering(c.In, [&](TLoadOptionsForm* f) {
            c.Touch(f);
            Click(f->OKButton());
        });
        c.Expect(out);
        ASSERT_NE(TLoadOptionsForm::LastOptions(), nullptr);
        ExpectShownFields(*TLoadOptionsForm::LastOptions(), out, c.Name);
    }
}

// Combo index i maps to limits[i]: 0 is unlimited, then 128 up to 4096 squares. Each caching entry
// is crossed with the Compressed box.
TEST_F(LoadOptionsForm, EveryChoiceOfTheControlsGivesItsOptions)
{
    const TKorvaneLoadOptions in = Options({512, 512}, {F::AllAttributes}, true, true, true, {"walk.dae"});
    const std::vector<TPoint> limits = {{0, 0}, {128, 128}, {256, 256}, {512, 512}, {1024, 1024}, {2048, 2048},
                                        {4096, 4096}};
    for (int i = 0; i < int(limits.size()); ++i) {
        TLoadOptionsForm* f = NewForm();
        f->Present(in);
        Choose(f->TextureLimits(), i);
        EXPECT_EQ(f->Apply(in).TextureLimits, limits[size_t(i)]) << f->TextureLimits()->Selected();
        f->Free();
    }

    struct Case {
        int Caching;
        bool Compressed;
        TFlags Out;
    };
    for (const Case& c : {Case{0, false, {}}, Case{0, true, {F::Compressed}}, Case{1, false, {F::AllAttributes}},
                          Case{1, true, {F::AllAttributes, F::Compressed}}, Case{2, false, {F::VertexPosition}},
                          Case{2, true, {F::VertexPosition, F::Compressed}}}) {
        TLoadOptionsForm* f = NewForm();
        f->Present(in);
        Choose(f->Caching(), c.Caching);
        // The box starts unchecked for this input, so one click checks it.
        if (c.Compressed) Click(f->CompressedCache());
        EXPECT_EQ(f->Apply(in).Caching, c.Out) << c.Caching << " " << c.Compressed;
        f->Free();
    }

    struct Checks {
        bool Lights, Cameras, Anims;
    };
    // All three boxes start checked, so a click clears each one the case wants false.
    for (const Checks& c : {Checks{false, true, true}, Checks{true, false, true}, Checks{false, false, false}}) {
        TLoadOptionsForm* f = NewForm();
        f->Present(in);
        if (!c.Lights) Click(f->ImportLights());
        if (!c.Cameras) Click(f->ImportCameras());
        if (!c.Anims) Click(f->ImportAnims());
        const TKorvaneLoadOptions out = f->Apply(in);
        EXPECT_EQ(out.ImportLights, c.Lights);
        EXPECT_EQ(out.ImportCameras, c.Cameras);
        EXPECT_EQ(out.ImportAnimations, c.Anims);
        f->Free();
    }
}

TEST_F(LoadOptionsForm, TabGoesThroughTheControlsFromTopToBottom)
{
    TLoadOptionsForm* f = NewForm();
    const std::vector<TControl*> order = f->TabOrder();
    // Every control a user works is in Tab's order, each below the one before.
    const std::vector<TControl*> expected = {f->Filename(),        f->TextureLimits(), f->ImportLights(),
                                             f->ImportCameras(),   f->ImportAnims(),   f->Caching(),
                                             f->CompressedCache(), f->AnimationList(), f->AddAnimBtn(),
                                             f->RemAnimBtn(),      f->OKButton()};
    EXPECT_EQ(order, expected);
    // Strictly greater Top for each control means no two share a row in Tab order.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_GT(order[i]->AbsoluteRect().Top, order[i - 1]->AbsoluteRect().Top) << i;
    // The keys walk the same way: from the list down to OK, and back up.
    ASSERT_TRUE(f->AnimationList()->SetFocus());
    for (TControl* next : {static_cast<TControl*>(f->AddAnimBtn()), static_cast<TControl*>(f->RemAnimBtn()),
                           static_cast<TControl*>(f->OKButton())}) {
        // Tab moves focus forward from the list, and Shift+Tab from OK goes back to Remove.
        f->KeyDownAt(vkTab, 0, {});
        EXPECT_EQ(f->Focused(), next);
    }
    f->KeyDownAt(vkTab, 0, {ssShift});
    EXPECT_EQ(f->Focused(), f->RemAnimBtn());
}

// Index 5 of the limits is 2048 and index 1 of caching is "All Attributes". Fields the dialog
// never shows, including pointers and storage, must come back unchanged.
TEST_F(LoadOptionsForm, OKAnswersTheChoiceAndSoDoesEveryOtherWayOfClosing)
{
    TKorvaneLoadOptions in = Options({256, 256}, {F::VertexPosition}, true, true, true, {"walk.dae"});
    in.FileInfo.StrictFilename = true;
    in.FileInfo.Ext = ".kvr";
    in.ExtractDirectory = "/tmp/extract";
    TMemoryStream stream;
    in.AddStorage("extra", &stream);
    TComponent marker(nullptr);
    in.Package = &marker;
    in.Asset = &marker;

    const auto choose = [](TLoadOptionsForm* f) {
        Choose(f->TextureLimits(), 5);
        Choose(f->Caching(), 1);
        Click(f->ImportCameras());
    };
    const TKorvaneLoadOptions ok = ExecuteAnswering(in, [&](TLoadOptionsForm* f) {
        choose(f);
        Click(f->OKButton());
    });
    EXPECT_EQ(ok.TextureLimits, TPoint(2048, 2048));
    EXPECT_EQ(ok.Caching, TFlags{F::AllAttributes});
    EXPECT_FALSE(ok.ImportCameras);
    EXPECT_TRUE(ok.ImportLights);
    // Animations imported, nothing added: none besides.
    EXPECT_TRUE(ok.AdditionalAnimations.empty());
    // What the dialog does not show comes back as it came.
    EXPECT_TRUE(ok.FileInfo.StrictFilename);
    EXPECT_EQ(ok.FileInfo.Ext, ".kvr");
    EXPECT_EQ(ok.ExtractDirectory, "/tmp/extract");
    EXPECT_EQ(ok.GetStorage("extra"), &stream);
    EXPECT_EQ(ok.Package, &marker);
    EXPECT_EQ(ok.Asset, &marker);

    // However the dialog closes, the controls are applied.
    struct Way {
        std::string Name;
        std::function<void(TLoadOptionsForm*)> Close;
    };
    // Enter, Escape and the close box all return the applied controls, just as OK does, rather
    // than the input.
    for (const Way& w : std::vector<Way>{
             {"Enter", [](TLoadOptionsForm* f) { f->KeyDownAt(vkReturn, 0, {}); }},
             {"Escape", [](TLoadOptionsForm* f) { f->KeyDownAt(vkEscape, 0, {}); }},
             {"the window's close box", [](TLoadOptionsForm* f) { f->Close(); }},
         }) {
        const TKorvaneLoadOptions out = ExecuteAnswering(in, [&](TLoadOptionsForm* f) {
            choose(f);
            w.Close(f);
        });
        EXPECT_EQ(out.TextureLimits, TPoint(2048, 2048)) << w.Name;
        EXPECT_EQ(out.Caching, TFlags{F::AllAttributes}) << w.Name;
        EXPECT_FALSE(out.ImportCameras) << w.Name;
        EXPECT_EQ(out.ExtractDirectory, "/tmp/extract") << w.Name;
    }
    // Every dialog went with its Execute.
    EXPECT_EQ(Application().ComponentCount(), 0);
}

// Each Add appends every existing file the hook returns, even when it is already listed. A missing
// file is skipped and named in the log.
TEST_F(LoadOptionsForm, AnimationsAreAddedWhenTheyExistRemovedWhenSelectedAndKeptWhenNotImported)
{
    TempFolder folder;
    const std::string walk = folder.Path("walk.dae"), run = folder.Path("run.dae");
    std::ofstream(walk) << "x";
    std::ofstream(run) << "x";
    TLoadOptionsForm::SetSelectFilesProc([&](TLoadOptionsForm*) {
        return std::vector<std::string>{walk, folder.Path("missing.dae"), run};
    });
    LogCapture log;
    const TKorvaneLoadOptions in = Options({0, 0}, {}, true, true, true, {"idle.dae"});
    TLoadOptionsForm* f = NewForm();
    f->Present(in);
    Click(f->AddAnimBtn());
    Click(f->AddAnimBtn());
    EXPECT_EQ(f->AnimationList()->Items(), (std::vector<std::string>{walk, run, walk, run}));
    EXPECT_TRUE(log.Contains("missing.dae"));

    // Nothing selected: nothing removed.
    Click(f->RemAnimBtn());
    EXPECT_EQ(f->AnimationList()->Count(), 4);
    // After a removal the selection stays at index 0. So two clicks remove the first two entries,
    // leaving walk and run.
    f->AnimationList()->SetItemIndex(0);
    Click(f->RemAnimBtn());
    Click(f->RemAnimBtn());
    EXPECT_EQ(f->AnimationList()->Items(), (std::vector<std::string>{walk, run}));
    EXPECT_EQ(f->Apply(in).AdditionalAnimations, (std::vector<std::string>{walk, run}));

    // Unchecked "Import Animations": the incoming list, whatever the list shows.
    Click(f->ImportAnims());
    EXPECT_EQ(f->Apply(in).AdditionalAnimations, in.AdditionalAnimations);
}

// The fixed size is 640 by 860, with a single border, no border icons and a centred position. At
// both 860 and 770 each control must have height, fit inside the window and overlap no other
// control.
TEST_F(LoadOptionsForm, EveryControlLiesInTheWindowAndNoneCoversAnotherWhenItIsFittedIntoAShortScreen)
{
    TLoadOptionsForm* f = NewForm();
    EXPECT_EQ(f->ClientWidth(), 640);
    EXPECT_EQ(f->ClientHeight(), 860);
    EXPECT_EQ(f->BorderStyle, TFormBorderStyle::Single);
    EXPECT_EQ(f->BorderIcons, TBorderIcons());
    EXPECT_EQ(f->Position, TFormPosition::ScreenCenter);
    const std::vector<TControl*> leaves = {f->Filename(),    f->TextureLimits(),   f->ImportLights(),
                                           f->ImportCameras(), f->ImportAnims(),     f->Caching(),
                                           f->CompressedCache(), f->AnimationList(), f->AddAnimBtn(),
                                           f->RemAnimBtn(),    f->OKButton()};
    // The full size, and what an 800-pixel screen leaves under a title bar.
    for (int height : {860, 770}) {
        f->SetClientHeight(height);
        const TRectF window = f->LocalRect();
        for (size_t i = 0; i < leaves.size(); ++i) {
            const TRectF r = leaves[i]->AbsoluteRect();
            EXPECT_GT(r.Height(), 0) << height << ": " << i;
            EXPECT_TRUE(r.Left >= window.Left && r.Top >= window.Top && r.Right <= window.Right &&
                        r.Bottom <= window.Bottom)
                << height << ": " << i;
            for (size_t j = 0; j < i; ++j) {
                const TRectF o = leaves[j]->AbsoluteRect();
                // The inequalities are strict, so controls that only touch along an edge do not
                // count as overlapping.
                const bool overlap = r.Left < o.Right && o.Left < r.Right && r.Top < o.Bottom && o.Top < r.Bottom;
                EXPECT_FALSE(overlap) << height << ": " << i << " and " << j;
            }
        }
        // Top to bottom: File above Textures above Import above Animations, Add above Remove, OK last.
        EXPECT_LT(f->Filename()->AbsoluteRect().Top, f->TextureLimits()->AbsoluteRect().Top);
        EXPECT_LT(f->TextureLimits()->AbsoluteRect().Top, f->ImportLights()->AbsoluteRect().Top);
        EXPECT_LT(f->ImportCameras()->AbsoluteRect().Top, f->ImportAnims()->AbsoluteRect().Top);
        EXPECT_LT(f->AddAnimBtn()->AbsoluteRect().Top, f->RemAnimBtn()->AbsoluteRect().Top);
        // OK sits 8 pixels above the client bottom at both heights. The list shrinks to absorb the
        // difference but keeps at least 40 pixels.
        EXPECT_EQ(f->OKButton()->AbsoluteRect().Bottom, float(height - 8));
        EXPECT_GE(f->AnimationList()->Height(), 40) << height;
    }
}

} // namespace
