#pragma once
// The open-file dialog, built from the platform's own controls: a modal form
// with the folder's path, the list of its folders and of its files that pass
// the chosen filter, the name (or quoted names) of the files chosen, the
// filter, OK and Cancel. It works the same in a window and headless, and
// answers the keyboard: the arrows move through the list, Enter opens the
// folder chosen (or accepts the files), Backspace in the list goes up a
// folder, Escape cancels, Tab moves between the controls.

#include <string>
#include <vector>

#include "Platform.Forms.h"
#include "Platform.StdCtrls.h"

namespace korvane {

enum TOpenOption : uint8_t { ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
KORVANE_ENUM_NAMES(TOpenOption, "ofAllowMultiSelect", "ofPathMustExist", "ofFileMustExist");
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TComponent {
    KORVANE_CLASS(TOpenDialog, TComponent)
    explicit TOpenDialog(TComponent* AOwner);

    // The window's caption.
    std::string Title;
    // Added to a name typed without an extension (".dae" or "dae").
    std::string DefaultExt;
    // Pairs of a description and its patterns: "Models (*.dae;*.obj)|*.dae;*.obj|All files (*)|*".
    std::string Filter;
    // The filter shown first, counted from 1.
    int FilterIndex = 1;
    // The folder shown first; the current folder when empty or not there.
    std::string InitialDir;
    TOpenOptions Options{ofPathMustExist};

    // Shows the dialog modally; true when files were chosen. The full paths
    // of the chosen files are then in Files, the first in FileName.
    bool Execute();
    std::string FileName;
    std::vector<std::string> Files;
};

// A filter's entries: description and patterns.
struct TFileFilter {
    std::string Description;
    std::vector<std::string> Patterns;
};
// The entries of a filter text; "All files" with "*" for an empty one.
std::vector<TFileFilter> ParseFileFilter(const std::string& AFilter);
// Whether AName matches the pattern ('*' any run, '?' one character; ASCII
// letters without regard to case).
bool MatchesFilePattern(const std::string& AName, const std::string& APattern);
// The names in what the name box holds: one name, or several in double quotes.
std::vector<std::string> SplitFileNames(const std::string& AText);

// The form of the open-file dialog.
class TOpenDialogForm : public TForm {
    KORVANE_CLASS(TOpenDialogForm, TForm)
    explicit TOpenDialogForm(TComponent* AOwner);

    // Takes the dialog's settings and shows its initial folder.
    void Setup(const TOpenDialog& ADialog);

    // An entry of the list: a folder (shown with a trailing "/"; ".." is the
    // parent) or a file.
    struct TEntry {
        std::string Name;
        bool IsFolder = false;
    };
    const std::string& Folder() const { return FFolder; }
    const std::vector<TEntry>& Entries() const { return FEntries; }
    // Shows the folder APath (relative to the one shown, or absolute);
    // answers false and says why in the status line when it is not a folder
    // that can be read.
    bool OpenFolder(const std::string& APath);
    // Reads the folder shown again (the filter may have changed).
    void Refresh();
    // Takes what the name box names: a folder is opened, files are checked
    // against the options; when they pass the dialog answers mrOk with them.
    // Answers whether it did.
    bool Accept();
    // The full paths chosen (after mrOk).
    const std::vector<std::string>& Chosen() const { return FChosen; }
    // The most folder entries and files a list shows.
    static constexpr size_t MaxEntries = 10000;

    TEdit* FolderEdit() const { return FFolderEdit; }
    TListBox* List() const { return FList; }
    TEdit* NameEdit() const { return FNameEdit; }
    TComboBox* FilterCombo() const { return FFilterCombo; }
    TLabel* Status() const { return FStatus; }
    TButton* OKButton() const { return FOKButton; }
    TButton* CancelButton() const { return FCancelButton; }

private:
    void ListChanged();
    void ListKey(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift);
    void OpenEntry();
    void SetStatus(const std::string& AText);

    TEdit *FFolderEdit = nullptr, *FNameEdit = nullptr;
    TListBox* FList = nullptr;
    TComboBox* FFilterCombo = nullptr;
    TLabel* FStatus = nullptr;
    TButton *FOKButton = nullptr, *FCancelButton = nullptr;
    std::string FFolder, FDefaultExt;
    TOpenOptions FOptions;
    std::vector<TFileFilter> FFilters;
    std::vector<TEntry> FEntries;
    std::vector<std::string> FChosen;
};

} // namespace korvane
