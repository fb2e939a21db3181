// The open-file dialog, headless: its filters and names, and a user driving
// it with the keys from inside its modal loop.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessApplication.h"
#include "Platform.Dialogs.h"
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

} // namespace
