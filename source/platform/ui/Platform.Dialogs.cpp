/*
 * Implements the open-file dialog. TOpenDialog::Execute creates a TOpenDialogForm, copies its
 * settings in through Setup, runs it modally and copies back the chosen paths. The form keeps the
 * shown folder in FFolder and its listing in FEntries, in the same order as the list box's items,
 * so one list index addresses both. OpenFolder checks a path before Refresh rebuilds the listing
 * through ParseFileFilter's patterns and MatchesFilePattern. A selection writes names into the
 * name box (quoted when there are several); Accept splits them back with SplitFileNames, checks
 * them against the options and ends the modal loop with mrOk.
 */
#include "Platform.Dialogs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Strips only spaces and tabs from both ends; an empty or all-blank string gives an empty one, so
// "  a b\t" becomes "a b".
std::string Trim(const std::string& S)
{
    const size_t b = S.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    // find_last_not_of cannot answer npos here, since b already found a non-blank character.
    return S.substr(b, S.find_last_not_of(" \t") - b + 1);
}

// ASCII only: bytes outside A–Z, including UTF-8 sequences, must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsFolder(const fs::path& P)
{
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code ec;
    return fs::is_directory(P, ec);
}

bool IsFile(const fs::path& P)
{
    std::error_code ec;
    return fs::is_regular_file(P, ec);
}

} // namespace

// ---------------------------------------------------------------- filters and names

std::vector<TFileFilter> ParseFileFilter(const std::string& AFilter)
{
    // Splits on every '|' and keeps empty pieces, so "a|b|" gives "a", "b" and "".
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = AFilter.find('|', start);
        parts.push_back(AFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<TFileFilter> filters;
    // Pieces are taken as (description, masks) pairs, and an odd trailing description is dropped:
    // "Models|*.dae;*.obj|All" gives one filter with two patterns.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFileFilter f;
        f.Description = Trim(parts[i]);
        size_t p = 0;
        const std::string& masks = parts[i + 1];
        for (;;) {
            const size_t semi = masks.find(';', p);
            const std::string mask = Trim(masks.substr(p, semi == std::string::npos ? std::string::npos : semi - p));
            if (!mask.empty()) f.Patterns.push_back(mask);
            if (semi == std::string::npos) break;
            p = semi + 1;
        }
        // A description with no usable masks matches every file.
        if (f.Patterns.empty()) f.Patterns.push_back("*");
        filters.push_back(std::move(f));
    }
    // Empty text splits into a single empty piece, which forms no pair and so falls through to
    // this default.
    if (filters.empty()) filters.push_back(TFileFilter{"All files (*)", {"*"}});
    return filters;
}

// Tracing "model.dae" against "*.dae": the star is recorded, '.' fails against 'm', and each
// backtrack lets the star absorb one more character until n reaches the '.', after which the rest
// matches. '?' consumes exactly one character, so "a?" does not match "a".
bool MatchesFilePattern(const std::string& AName, const std::string& APattern)
{
    // Iterative glob with one backtrack point: linear in practice, never recursive.
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    while (n < AName.size()) {
        if (p < APattern.size() && (APattern[p] == '?' || Lower(APattern[p]) == Lower(AName[n]))) {
            ++n;
            ++p;
        } else if (p < APattern.size() && APattern[p] == '*') {
            // A later star replaces the earlier one as the backtrack point; anything the earlier
            // star could absorb, the later one can as well.
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            // The star takes one more name character, and the pattern resumes just after it.
            n = ++starN;
        } else
            return false;
    }
    while (p < APattern.size() && APattern[p] == '*') ++p;
    // Trailing stars match nothing, so "abc" matches "abc**".
    return p == APattern.size();
}

// Text that does not start with a quote is one name, spaces included ("my file.dae"). Otherwise
// every quoted run is a name, text between the quotes is skipped, and an empty pair "" gives
// nothing.
std::vector<std::string> SplitFileNames(const std::string& AText)
{
    const std::string text = Trim(AText);
    if (text.empty()) return {};
    if (text.front() != '"') return {text};
    std::vector<std::string> names;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        // An unclosed quote takes the rest of the text as the last name.
        const size_t close = text.find('"', i + 1);
        const std::string name = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        if (!name.empty()) names.push_back(name);
        if (close == std::string::npos) break;
        i = close + 1;
    }
    return names;
}

// ---------------------------------------------------------------- TOpenDialog

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

KORVANE_IMPLEMENT_CLASS(TOpenDialog, "Platform.Dialogs")

bool TOpenDialog::Execute()
{
    // The dialog's loop may free the dialog (its owner's timer, a posted
    // call): it stays until this returns, which then leaves it alone.
    TFreeHold hold(this);
    // The form is owned by the application, not the dialog; the guard frees it on every way out,
    // including an exception from ShowModal.
    auto* form = new TOpenDialogForm(&Application());
    TScopeGuard free([form] { form->Free(); });
    form->Setup(*this);
    // The dialog belongs to the form it was made for: it stands above it.
    for (TComponent* c = Owner(); c; c = c->Owner())
        if (auto* owner = dynamic_cast<TForm*>(c)) {
            // The nearest form up the owner chain becomes the popup parent.
            form->SetPopupParent(owner);
            break;
        }
    // When the dialog was freed during the loop, its fields are left untouched even if files were
    // chosen.
    if (form->ShowModal() != mrOk || form->Chosen().empty() || hold.Freeing()) return false;
    Files = form->Chosen();
    FileName = Files.front();
    return true;
}

// ---------------------------------------------------------------- TOpenDialogForm

TOpenDialogForm::TOpenDialogForm(TComponent* AOwner) : TForm(AOwner)
{
    SetCaption("Open");
    SetClientWidth(560);
    SetClientHeight(420);
    Position = TFormPosition::ScreenCenter;
    BorderIcons = TBorderIcons{biSystemMenu};
    BeginUpdate();
    // Tab order is creation order: the path, the list, the name, the filter, OK, Cancel.
    FFolderEdit = MakeControl<TEdit>(this, TAlignLayout::MostTop, 28, 8, 8, 8, 4);
    FFolderEdit->OnKeyDown = [this](TObject*, TVirtualKey& AKey, char32_t& AKeyChar, TShiftState) {
        if (AKey != vkReturn) return;
        // Clearing the key stops the form's own handling afterwards, which would otherwise press
        // the default OK button on Enter.
        AKey = 0;
        AKeyChar = 0;
        OpenFolder(FFolderEdit->Text());
    };
    FList = MakeControl<TListBox>(this, TAlignLayout::Client, 100, 8, 4, 8, 4);
    FList->OnChange = [this](TObject*) { ListChanged(); };
    FList->OnKeyDown = [this](TObject*, TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift) {
        ListKey(AKey, AKeyChar, AShift);
    };
    // A double click opens a folder entry, or accepts the name box that the selection has just
    // filled.
    FList->OnDblClick = [this](TObject*) { OpenEntry(); };
    auto* nameRow = MakeControl<TControl>(this, TAlignLayout::Bottom, 28, 8, 4, 8, 4);
    FNameEdit = MakeControl<TEdit>(nameRow, TAlignLayout::Client, 28, 0, 0, 0, 0);
    FFilterCombo = MakeControl<TComboBox>(nameRow, TAlignLayout::Right, 28, 8, 0, 0, 0);
    FFilterCombo->SetWidth(200);
    FFilterCombo->OnChange = [this](TObject*) { Refresh(); };
    auto* buttonRow = MakeControl<TControl>(this, TAlignLayout::MostBottom, 30, 8, 4, 8, 8);
    FOKButton = MakeControl<TButton>(buttonRow, TAlignLayout::Left, 30, 0, 0, 8, 0);
    FOKButton->SetWidth(90);
    FOKButton->SetText("OK");
    // As the default button, it is clicked by the form when Enter reaches it unhandled.
    FOKButton->Default = true;
    // The button sets no modal result itself: Accept sets mrOk only when the names pass, so a
    // failed check leaves the dialog open with a status message.
    FOKButton->OnClick = [this](TObject*) { Accept(); };
    FCancelButton = MakeControl<TButton>(buttonRow, TAlignLayout::Left, 30, 0, 0, 8, 0);
    FCancelButton->SetWidth(90);
    FCancelButton->SetText("Cancel");
    // Escape reaches this button through the form's cancel-button search.
    FCancelButton->Cancel = true;
    FCancelButton->ModalResult = mrCancel;
    FStatus = MakeControl<TLabel>(buttonRow, TAlignLayout::Client, 30, 8, 0, 0, 0);
    FStatus->FontColor = 0xFFFF9A7A;
    EndUpdate();
    // The list answers the keys first: a user moves through it at once.
    OnShow = [this](TObject*) { FList->SetFocus(); };
}

KORVANE_IMPLEMENT_CLASS(TOpenDialogForm, "Platform.Dialogs")

void TOpenDialogForm::Setup(const TOpenDialog& ADialog)
{
    if (!ADialog.Title.empty()) SetCaption(ADialog.Title);
    FDefaultExt = ADialog.DefaultExt;
    // "dae" becomes ".dae", so that appending it in Accept yields "name.dae".
    if (!FDefaultExt.empty() && FDefaultExt.front() != '.') {
        std::string ext(1, '.');
        ext += FDefaultExt;
        FDefaultExt = std::move(ext);
    }
    FOptions = ADialog.Options;
    FList->MultiSelect = FOptions.Contains(ofAllowMultiSelect);
    FFilters = ParseFileFilter(ADialog.Filter);
    std::vector<std::string> items;
    for (const TFileFilter& f : FFilters) items.push_back(f.Description);
    FFilterCombo->SetItems(items);
    // FilterIndex counts from 1 and is clamped: 0 selects the first filter, and 5 with two filters
    // selects the second. The list is never empty, because ParseFileFilter always returns a
    // filter.
    FFilterCombo->SetItemIndex(std::clamp(ADialog.FilterIndex, 1, int(items.size())) - 1);
    std::error_code ec;
    std::string start = ADialog.InitialDir;
    // If current_path fails, it gives an empty path, which OpenFolder rejects, so the root is
    // shown instead.
    if (start.empty() || !IsFolder(start)) start = fs::current_path(ec).string();
    if (!OpenFolder(start)) OpenFolder("/");
}

void TOpenDialogForm::SetStatus(const std::string& AText)
{
    FStatus->SetText(AText);
}

bool TOpenDialogForm::OpenFolder(const std::string& APath)
{
    const std::string path = Trim(APath);
    if (path.empty()) return false;
    fs::path p(path);
    // Relative paths resolve against the folder shown, which is how ".." and list entries' bare
    // names work.
    if (p.is_relative()) p = fs::path(FFolder) / p;
    std::error_code ec;
    // Resolves ".." and symbolic links; when that fails, only a lexical normalization is applied.
    fs::path full = fs::weakly_canonical(p, ec);
    if (ec) full = p.lexically_normal();
    if (!IsFolder(full)) {
        SetStatus("Folder not found: " + path);
        // Puts the edit back to the folder still shown, so a rejected path does not stay in it.
        FFolderEdit->SetText(FFolder);
        return false;
    }
    // A folder that cannot be listed is not opened: the one shown stays.
    fs::directory_iterator probe(full, ec);
    // Opening an iterator is the readability test; the probe itself is discarded.
    if (ec) {
        SetStatus("Cannot read the folder " + full.string());
        FFolderEdit->SetText(FFolder);
        return false;
    }
    FFolder = full.string();
    FFolderEdit->SetText(FFolder);
    SetStatus("");
    Refresh();
    return true;
}

void TOpenDialogForm::Refresh()
{
    std::vector<TEntry> folders, files;
    // With no selection (-1), or an index past the filters, every file is shown.
    const int filter = FFilterCombo->ItemIndex();
    const std::vector<std::string> patterns =
        filter >= 0 && filter < int(FFilters.size()) ? FFilters[size_t(filter)].Patterns : std::vector<std::string>{"*"};
    std::error_code ec;
    size_t seen = 0;
    bool truncated = false;
    // The walk stops at the first error, and whatever was read is still shown; the error is
    // reported at the end.
    for (fs::directory_iterator it(FFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // Every directory entry counts, including hidden and filtered ones, so fewer than
        // MaxEntries lines may be listed.
        if (++seen > MaxEntries) {
            truncated = true;
            break;
        }
        const std::string name = it->path().filename().string();
        // Names starting with '.' are hidden.
        if (name.empty() || name.front() == '.') continue;
        std::error_code typeError;
        // is_directory follows links, so a link to a folder is listed as a folder. An entry whose
        // type cannot be read is treated as a file and must pass the patterns.
        if (it->is_directory(typeError)) folders.push_back(TEntry{name, true});
        else if (std::any_of(patterns.begin(), patterns.end(),
                             [&](const std::string& m) { return MatchesFilePattern(name, m); }))
            files.push_back(TEntry{name, false});
    }
    // Byte order, so uppercase names sort before lowercase ones ("B" before "a").
    const auto byName = [](const TEntry& A, const TEntry& B) { return A.Name < B.Name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    FEntries.clear();
    // The root has no relative path, so no ".." is offered there.
    if (fs::path(FFolder).has_relative_path()) FEntries.push_back(TEntry{"..", true});
    FEntries.insert(FEntries.end(), folders.begin(), folders.end());
    FEntries.insert(FEntries.end(), files.begin(), files.end());
    std::vector<std::string> items;
    // Items differ from FEntries only by the "/" on folders; index i of the list is FEntries[i],
    // which ListChanged, OpenEntry and ListKey rely on.
    for (const TEntry& e : FEntries) items.push_back(e.IsFolder ? e.Name + "/" : e.Name);
    // The selection is cleared before the items change, so no index from the old listing addresses
    // the new one.
    FList->SetItemIndex(-1);
    FList->SetItems(items);
    FList->SetTopIndex(0);
    if (ec) SetStatus("Cannot read the folder " + FFolder);
    else if (truncated)
        SetStatus("Only the first entries of the folder are shown");
}

void TOpenDialogForm::ListChanged()
{
    std::vector<std::string> names;
    // Folders are skipped, so a selection of folders only leaves the name box as it was.
    for (int i : FList->SelectedIndices())
        if (!FEntries[size_t(i)].IsFolder) names.push_back(FEntries[size_t(i)].Name);
    if (names.empty()) return;
    if (names.size() == 1) {
        FNameEdit->SetText(names.front());
        return;
    }
    std::string text;
    // Two names a and b become "a" "b" in quotes, the form SplitFileNames reads back.
    for (const std::string& n : names) text += (text.empty() ? "\"" : " \"") + n + "\"";
    FNameEdit->SetText(text);
}

void TOpenDialogForm::OpenEntry()
{
    const int i = FList->ItemIndex();
    if (i < 0) return;
    const TEntry& e = FEntries[size_t(i)];
    if (e.IsFolder) OpenFolder(e.Name);
    else
        Accept();
}

void TOpenDialogForm::ListKey(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState)
{
    // Backspace opens the parent folder, and the key is cleared so nothing else acts on it.
    if (AKey == vkBack) {
        AKey = 0;
        AKeyChar = 0;
        OpenFolder("..");
        return;
    }
    // Enter on a folder opens it; on files it is the dialog's (OK).
    const int i = FList->ItemIndex();
    // On a file entry, Enter is left alone, so the form clicks the default OK button.
    if (AKey == vkReturn && i >= 0 && FEntries[size_t(i)].IsFolder) {
        AKey = 0;
        AKeyChar = 0;
        OpenFolder(FEntries[size_t(i)].Name);
    }
}

bool TOpenDialogForm::Accept()
{
    const std::vector<std::string> names = SplitFileNames(FNameEdit->Text());
    if (names.empty()) {
        SetStatus("Choose a file");
        return false;
    }
    // Extra names are refused rather than cut down to the first.
    if (names.size() > 1 && !FOptions.Contains(ofAllowMultiSelect)) {
        SetStatus("Choose one file only");
        return false;
    }
    std::vector<std::string> chosen;
    for (const std::string& name : names) {
        fs::path p(name);
        if (p.is_relative()) p = fs::path(FFolder) / p;
        p = p.lexically_normal();
        // One name that is a folder opens it.
        if (names.size() == 1 && IsFolder(p)) {
            FNameEdit->SetText("");
            OpenFolder(p.string());
            return false;
        }
        // A name without an extension takes the default one unless the file is there as typed.
        if (!FDefaultExt.empty() && !p.has_extension() && !IsFile(p)) p += FDefaultExt;
        // ofPathMustExist is in the options by default.
        if (FOptions.Contains(ofPathMustExist) && !IsFolder(p.parent_path())) {
            SetStatus("Path not found: " + p.parent_path().string());
            return false;
        }
        if (FOptions.Contains(ofFileMustExist) && !IsFile(p)) {
            SetStatus("File not found: " + p.filename().string());
            return false;
        }
        // A failing name rejects the whole set, leaving FChosen as it was.
        chosen.push_back(p.string());
    }
    FChosen = std::move(chosen);
    SetStatus("");
    // ShowModal's loop runs while the result is mrNone, so this ends it.
    SetModalResult(mrOk);
    return true;
}

} // namespace korvane
