// The open-file dialog, headless: its filters and names, and a user driving
// it with the keys from inside its modal loop. What the calls of a modal
// loop free goes when each call returns, and Execute leaves a dialog that
// went during its loop alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GoneWatch.h"
#include "HeadlessApplication.h"
#include "Platform.Dialogs.h"
#include "Platform.StdCtrls.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

TEST(FileFilters, PatternsMatchWithWildcardsAndWithoutRegardToCase)
{
    struct Case {
        std::string Name, Pattern;
        bool Matches;
    };
    for (const Case& c : std::vector<Case>{{"walk.dae", "*.dae", true},
                                           {"WALK.DAE", "*.dae", true},
                                           {"walk.dae.bak", "*.dae", false},
                                           {"walk.da", "*.dae", false},
                                           {".dae", "*.dae", true},
                                           {"walk.dae", "*", true},
                                           {"", "*", true},
                                           {"", "?", false},
                                           {"run1.dae", "run?.dae", true},
                                           {"run12.dae", "run?.dae", false},
                                           {"a.b.c", "*.*.*", true},
                                           {"abc", "a*b*c*d", false},
                                           {std::string(200, 'a') + "b", std::string(40, '*') + "a*c", false}})
        EXPECT_EQ(MatchesFilePattern(c.Name, c.Pattern), c.Matches) << c.Name << " ~ " << c.Pattern;

    const std::vector<TFileFilter> f = ParseFileFilter("COLLADA (*.dae)|*.dae|Models|*.dae; *.obj ;|All|");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].Description, "COLLADA (*.dae)");
    EXPECT_EQ(f[0].Patterns, std::vector<std::string>{"*.dae"});
    EXPECT_EQ(f[1].Patterns, (std::vector<std::string>{"*.dae", "*.obj"}));
    EXPECT_EQ(f[2].Patterns, std::vector<std::string>{"*"}) << "no pattern: everything";
    for (const std::string& text : {std::string(), std::string("just a description")}) {
        const std::vector<TFileFilter> all = ParseFileFilter(text);
        ASSERT_EQ(all.size(), 1u) << text;
        EXPECT_EQ(all[0].Patterns, std::vector<std::string>{"*"}) << text;
    }

    struct Names {
        std::string Text;
        std::vector<std::string> Split;
    };
    for (const Names& n : std::vector<Names>{{"walk.dae", {"walk.dae"}},
                                             {"  my walk.dae ", {"my walk.dae"}},
                                             {"\"a.dae\" \"b c.dae\"", {"a.dae", "b c.dae"}},
                                             {"\"a.dae\"\"\" \"b.dae", {"a.dae", "b.dae"}},
                                             {"", {}},
                                             {"   ", {}}})
        EXPECT_EQ(SplitFileNames(n.Text), n.Split) << n.Text;
}

class OpenDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadlessApplication();
        for (const char* folder : {"sub", "sub/deeper", "empty"}) std::filesystem::create_directory(FFolder.Path(folder));
        for (const char* file : {"top.dae", "sub/walk.dae", "sub/run.dae", "sub/notes.txt", "sub/.hidden.dae",
                                 "sub/jump.DAE", "sub/idle"})
            std::ofstream(FFolder.Path(file)) << "x";
    }
    void TearDown() override { EndHeadlessApplication(); }

    // Executes a dialog from FFolder; ADrive runs inside its modal loop.
    bool Execute(TOpenDialog& ADialog, std::function<void(TOpenDialogForm*)> ADrive)
    {
        ADialog.InitialDir = FFolder.Folder().string();
        PostFromThread([&] {
            auto* f = dynamic_cast<TOpenDialogForm*>(Application().ModalForm());
            ASSERT_NE(f, nullptr);
            ADrive(f);
            // A drive that left the dialog open ends it: the test fails, it does not hang.
            if (Application().ModalForm() == f && f->ModalResult() == mrNone) {
                ADD_FAILURE() << "the dialog was still open";
                f->SetModalResult(mrCancel);
            }
        });
        return ADialog.Execute();
    }
    static void Key(TForm* F, TVirtualKey AKey, TShiftState AShift = {}) { F->KeyDownAt(AKey, 0, AShift); }
    static void Type(TForm* F, const std::string& AText)
    {
        for (char c : AText) F->KeyDownAt(0, char32_t(static_cast<unsigned char>(c)), {});
    }
    static std::vector<std::string> Shown(TOpenDialogForm* F) { return F->List()->Items(); }
    std::string Canonical(const std::string& AName) const
    {
        return std::filesystem::weakly_canonical(FFolder.Path(AName)).string();
    }
    TempFolder FFolder;
};

TEST_F(OpenDialog, TheKeysOpenAFolderSeeItsFilteredFilesAndChooseTwo)
{
    TOpenDialog dialog(nullptr);
    dialog.Title = "Select an animation file ...";
    dialog.Filter = "COLLADA files (*.dae)|*.dae|All files (*)|*";
    dialog.Options = TOpenOptions{ofAllowMultiSelect, ofPathMustExist, ofFileMustExist};
    std::vector<std::string> shownAtStart, shownInSub, shownUnfiltered;
    const bool chosen = Execute(dialog, [&](TOpenDialogForm* f) {
        EXPECT_EQ(f->Caption(), "Select an animation file ...");
        EXPECT_EQ(f->Focused(), f->List());
        shownAtStart = Shown(f);
        // "..", "empty/", "sub/", "top.dae": Down three times reaches "sub/".
        for (int i = 0; i < 3; ++i) Key(f, vkDown);
        Key(f, vkReturn);
        shownInSub = Shown(f);
        f->FilterCombo()->SetItemIndex(1);
        shownUnfiltered = Shown(f);
        f->FilterCombo()->SetItemIndex(0);
        // "..", "deeper/", "jump.DAE", "run.dae", "walk.dae": run and walk.
        f->List()->SetFocus();
        for (int i = 0; i < 4; ++i) Key(f, vkDown);
        Key(f, vkDown, {ssShift});
        EXPECT_EQ(f->NameEdit()->Text(), "\"run.dae\" \"walk.dae\"");
        Key(f, vkReturn);
    });
    EXPECT_EQ(shownAtStart, (std::vector<std::string>{"../", "empty/", "sub/", "top.dae"}));
    EXPECT_EQ(shownInSub, (std::vector<std::string>{"../", "deeper/", "jump.DAE", "run.dae", "walk.dae"}));
    EXPECT_EQ(shownUnfiltered,
              (std::vector<std::string>{"../", "deeper/", "idle", "jump.DAE", "notes.txt", "run.dae", "walk.dae"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(dialog.Files, (std::vector<std::string>{Canonical("sub/run.dae"), Canonical("sub/walk.dae")}));
    EXPECT_EQ(dialog.FileName, Canonical("sub/run.dae"));
    EXPECT_EQ(Application().ComponentCount(), 0) << "the dialog's form went with Execute";
}

TEST_F(OpenDialog, TypedNamesAreCheckedAgainstTheOptionsBeforeTheyAreTaken)
{
    struct Case {
        std::string Name;
        TOpenOptions Options;
        // Typed into the name box, each followed by Enter.
        std::vector<std::string> Typed;
        // The status line after the last, when the dialog stays open.
        std::string Refused;
        std::vector<std::string> Files;
    };
    const TOpenOptions must{ofPathMustExist, ofFileMustExist};
    const std::vector<Case> cases = {
        {"a missing file is refused", must, {"sub/missing.dae"}, "File not found: missing.dae", {}},
        {"the default extension makes it there", must, {"sub/walk"}, "", {"sub/walk.dae"}},
        {"a file there as typed keeps its name", must, {"sub/idle"}, "", {"sub/idle"}},
        {"a missing file may be named without the option", {ofPathMustExist}, {"sub/new"}, "", {"sub/new.dae"}},
        {"not in a missing folder", {ofPathMustExist}, {"nowhere/new"}, "Path not found: ", {}},
        {"one name alone without multi-select", must, {"\"sub/walk.dae\" \"sub/run.dae\""}, "Choose one file only",
         {}},
        {"nothing typed", must, {""}, "Choose a file", {}},
        {"a folder's name opens it, then a name in it", must, {"sub", "run"}, "", {"sub/run.dae"}},
        {"an absolute name", must, {"@top.dae"}, "", {"top.dae"}},
    };
    for (const Case& c : cases) {
        TOpenDialog dialog(nullptr);
        dialog.DefaultExt = "dae";
        dialog.Options = c.Options;
        std::string status;
        const bool chosen = Execute(dialog, [&](TOpenDialogForm* f) {
            f->NameEdit()->SetFocus();
            for (std::string name : c.Typed) {
                if (!name.empty() && name[0] == '@') name = FFolder.Path(name.substr(1));
                f->NameEdit()->SetText("");
                Type(f, name);
                Key(f, vkReturn);
            }
            status = f->Status()->Text();
            if (!c.Refused.empty()) {
                EXPECT_EQ(f->ModalResult(), mrNone) << c.Name;
                Key(f, vkEscape);
            }
        });
        if (!c.Refused.empty()) {
            EXPECT_FALSE(chosen) << c.Name;
            EXPECT_EQ(status.substr(0, c.Refused.size()), c.Refused) << c.Name;
            EXPECT_TRUE(dialog.Files.empty()) << c.Name;
            continue;
        }
        ASSERT_TRUE(chosen) << c.Name << ": " << status;
        std::vector<std::string> expected;
        for (const std::string& f : c.Files) expected.push_back(Canonical(f));
        EXPECT_EQ(dialog.Files, expected) << c.Name;
    }
}

TEST_F(OpenDialog, FoldersAreOpenedByPathOrBackspaceAndCancelChoosesNothing)
{
    TOpenDialog dialog(nullptr);
    dialog.Options = TOpenOptions{ofFileMustExist};
    std::vector<std::string> steps;
    const bool chosen = Execute(dialog, [&](TOpenDialogForm* f) {
        const std::string start = f->Folder();
        // A path typed into the folder box, relative to the folder shown.
        f->FolderEdit()->SetFocus();
        f->FolderEdit()->SetText("");
        Type(f, "sub/deeper");
        Key(f, vkReturn);
        steps.push_back(f->Folder() == Canonical("sub/deeper") ? "typed" : "typed: " + f->Folder());
        // A folder that is not there is refused, the one shown stays.
        f->FolderEdit()->SetText("");
        Type(f, "/no/such/folder");
        Key(f, vkReturn);
        steps.push_back(f->Folder() == Canonical("sub/deeper") && f->Status()->Text() == "Folder not found: /no/such/folder"
                            ? "refused"
                            : "refused: " + f->Status()->Text());
        // Backspace in the list goes up, twice.
        f->List()->SetFocus();
        Key(f, vkBack);
        Key(f, vkBack);
        steps.push_back(f->Folder() == start ? "up" : "up: " + f->Folder());
        // An empty folder shows its parent only.
        f->OpenFolder("empty");
        steps.push_back(f->List()->Items() == std::vector<std::string>{"../"} ? "empty" : "empty: not");
        // A file chosen in the list, then Cancel.
        f->OpenFolder(start);
        Key(f, vkEnd);
        EXPECT_EQ(f->NameEdit()->Text(), "top.dae");
        Key(f, vkTab);
        Key(f, vkEscape);
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"typed", "refused", "up", "empty"}));
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(dialog.Files.empty());
    EXPECT_TRUE(dialog.FileName.empty());
}

// Execute called by the program, its dialog owned by a form that is freed
// during the dialog (by the form's own timer, another form's timer, or a
// worker's posted call), whether the user then takes a file or cancels:
// Execute answers false and writes nothing into the dialog, which goes with
// its owner before Execute returns.
TEST_F(OpenDialog, ExecuteLeavesADialogWhoseOwnerWentDuringItAlone)
{
    enum class TBy { OwnTimer, OtherTimer, PostedCall };
    const std::pair<TBy, const char*> ways[] = {
        {TBy::OwnTimer, "the owner's timer"}, {TBy::OtherTimer, "another form's timer"}, {TBy::PostedCall, "a posted call"}};
    for (const auto& [by, name] : ways)
        for (const bool take : {true, false}) {
            SCOPED_TRACE(testing::Message() << name << (take ? ", then a file is taken" : ", then cancelled"));
            auto* owner = new TForm(&Application());
            auto* other = new TForm(&Application());
            auto* dialog = new TOpenDialog(owner);
            dialog->InitialDir = FFolder.Folder().string();
            TOwned<TGoneWatch> ownerGone(new TGoneWatch(owner)), dialogGone(new TGoneWatch(dialog));
            // Takes "top.dae" (or cancels) once the owner is going.
            const auto answer = [&] {
                auto* f = dynamic_cast<TOpenDialogForm*>(Application().ModalForm());
                ASSERT_NE(f, nullptr);
                EXPECT_TRUE(owner->Freeing());
                EXPECT_FALSE(ownerGone->Gone) << "the owner went under Execute's feet";
                if (!take) {
                    f->SetModalResult(mrCancel);
                    return;
                }
                f->NameEdit()->SetText("top.dae");
                EXPECT_TRUE(f->Accept());
            };
            bool freed = false;
            const auto freeOwner = [&](TObject*) {
                if (std::exchange(freed, true)) return;
                owner->Free();
                PostFromThread(answer);
            };
            if (by == TBy::PostedCall) PostFromThread([&] { freeOwner(nullptr); });
            else {
                auto* timer = new TTimer(by == TBy::OwnTimer ? static_cast<TComponent*>(owner) : other);
                timer->SetInterval(1);
                timer->OnTimer = freeOwner;
            }
            EXPECT_FALSE(dialog->Execute());
            EXPECT_TRUE(ownerGone->Gone);
            EXPECT_TRUE(dialogGone->Gone);
            other->Free();
            EXPECT_EQ(Application().ComponentCount(), 0);
        }
}

// Inside a modal loop opened from a click whose handler freed the opener,
// what each call of the loop frees goes when that call returns, not when the
// loop ends: panels made and freed in the calls a worker posts one after
// another, a form released in one. A component moved out of the opener into
// the dialog before the opener's deletion stays, and takes its clicks.
TEST_F(OpenDialog, WhatACallOfAModalLoopFreesGoesWhenThatCallReturns)
{
    auto* opener = new TForm(&Application());
    auto* open = new TButton(opener);
    open->SetParent(opener);
    open->SetBounds(0, 0, 40, 40);
    auto* kept = new TButton(opener);
    kept->SetParent(opener);
    kept->SetBounds(50, 0, 40, 40);
    auto* dialog = new TForm(&Application());
    dialog->SetClientWidth(200);
    dialog->SetClientHeight(100);
    opener->Show();
    TOwned<TGoneWatch> openerGone(new TGoneWatch(opener));
    int ticks = 0, keptClicks = 0, lateFrees = 0;
    TPanel* last = nullptr;
    TOwned<TGoneWatch> freedGone;
    TForm* released = nullptr;
    TOwned<TGoneWatch> releasedGone;
    kept->OnClick = [&](TObject*) { ++keptClicks; };
    std::function<void()> tick;
    tick = [&] {
        EXPECT_TRUE(opener->Freeing());
        ++ticks;
        // What the last tick freed went when that tick returned.
        if (freedGone && !freedGone->Gone) ++lateFrees;
        if (releasedGone && !releasedGone->Gone) ++lateFrees;
        if (last) {
            freedGone.reset(new TGoneWatch(last));
            last->Free();
        }
        last = new TPanel(dialog);
        last->SetParent(dialog);
        last->SetBounds(150, 50, 10, 10);
        if (ticks == 2) {
            released = new TForm(&Application());
            releasedGone.reset(new TGoneWatch(released));
            released->Release();
        }
        if (ticks == 3) {
            // Out of the opener before it is deleted: the button stays, and a click reaches it.
            dialog->InsertComponent(kept);
            kept->SetParent(dialog);
            kept->SetBounds(0, 0, 40, 40);
        }
        if (ticks == 4) dialog->ClickAt(20, 20);
        if (ticks == 8) dialog->SetModalResult(mrOk);
        else
            PostFromThread(tick);
    };
    open->OnClick = [&](TObject*) {
        opener->Free();
        PostFromThread(tick);
        dialog->ShowModal();
    };
    opener->ClickAt(20, 20);
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(lateFrees, 0) << "frees of the loop's calls waited for the loop's end";
    EXPECT_TRUE(releasedGone && releasedGone->Gone);
    EXPECT_TRUE(openerGone->Gone);
    EXPECT_EQ(keptClicks, 1);
    EXPECT_EQ(kept->Owner(), dialog);
    EXPECT_FALSE(kept->Freeing());
    dialog->Free();
}

} // namespace
