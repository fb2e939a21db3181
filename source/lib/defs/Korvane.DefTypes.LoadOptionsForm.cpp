/*
 * Builds a modal dialog that edits load options. Present fills the controls from given options,
 * and Apply writes the controls back onto a copy of given options. Execute stores the incoming
 * options in the shared GOptions record and shows the form; the form's OnClose replaces GOptions
 * with Apply of it, and Execute returns that result. GOptions lives until the next Execute
 * overwrites it or DefTypesLoadOptionsFormFinalize deletes it. Animation files come from an
 * installed select-files procedure when one is set, and from an open dialog otherwise.
 */
#include "Korvane.DefTypes.LoadOptionsForm.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Platform.Dialogs.h"
#include "Platform.Log.h"

namespace korvane {

namespace {
// The sides of the square texture limits, by entry after "Unlimited".
constexpr std::array<int32_t, 6> LimitSides = {128, 256, 512, 1024, 2048, 4096};
// These are the item indices of the caching combo box, in the same order as CachingItems.
enum : int { CachingNone = 0, CachingAll = 1, CachingPositions = 2 };

TLoadOptionsForm::TSelectFilesProc& SelectFilesProc()
{
    // An empty procedure means AddAnimations falls back to the built-in open dialog.
    static TLoadOptionsForm::TSelectFilesProc proc;
    return proc;
}

// The options being edited, from Execute to the next one or shut-down.
TKorvaneLoadOptions* GOptions = nullptr;

} // namespace

namespace units {
void DefTypesLoadOptionsFormFinalize()
{
    // Deleting a null pointer does nothing, so this works whether or not Execute ever ran.
    delete GOptions;
    GOptions = nullptr;
}
} // namespace units

TLoadOptionsForm::TLoadOptionsForm(TComponent* AOwner) : TForm(AOwner)
{
    SetCaption("Load Options ...");
    SetClientWidth(640);
    SetClientHeight(860);
    BorderStyle = TFormBorderStyle::Single;
    BorderIcons = TBorderIcons();
    Position = TFormPosition::ScreenCenter;
    BeginUpdate();

    FFileGroup = MakeControl<TGroupBox>(this, TAlignLayout::MostTop, 80, 8, 8, 8, 8);
    FFileGroup->SetText("File");
    FFilename = MakeControl<TEdit>(FFileGroup, TAlignLayout::MostTop, 32, 8, 32, 8, 0);
    FFilename->ReadOnly = true;

    FTexGroup = MakeControl<TGroupBox>(this, TAlignLayout::Top, 80, 8, 8, 8, 8);
    FTexGroup->SetText("Textures");
    FTextureLimits = MakeControl<TComboBox>(FTexGroup, TAlignLayout::Top, 32, 8, 32, 8, 0);

    FImportGroup = MakeControl<TGroupBox>(this, TAlignLayout::Top, 128, 8, 8, 8, 8);
    FImportGroup->SetText("Import");
    FImportLights = MakeControl<TCheckBox>(FImportGroup, TAlignLayout::MostTop, 32, 8, 32, 8, 0);
    FImportLights->SetText("Import Lights");
    FImportCameras = MakeControl<TCheckBox>(FImportGroup, TAlignLayout::Top, 32, 8, 8, 8, 0);
    FImportCameras->SetText("Import Cameras");

    // The animations take the height that is left (420 at the full size): a
    // window fitted into a short screen keeps every control inside it, with
    // a shorter list.
    FAnimGroup = MakeControl<TGroupBox>(this, TAlignLayout::Client, 420, 8, 8, 8, 8);
    FAnimGroup->SetText("Animations");
    FImportAnims = MakeControl<TCheckBox>(FAnimGroup, TAlignLayout::MostTop, 32, 8, 32, 8, 0);
    FImportAnims->SetText("Import Animations");
    FCaching = MakeControl<TComboBox>(FAnimGroup, TAlignLayout::Top, 32, 8, 8, 8, 0);
    FCaching->SetItems(CachingItems());
    FCompressedCache = MakeControl<TCheckBox>(FAnimGroup, TAlignLayout::Top, 32, 8, 8, 8, 0);
    FCompressedCache->SetText("Compressed Cache");
    FAnimSubGroup = MakeControl<TGroupBox>(FAnimGroup, TAlignLayout::Client, 256, 8, 8, 8, 8);
    FAnimSubGroup->SetText("Additional Animations");
    FRemAnimBtn = MakeControl<TButton>(FAnimSubGroup, TAlignLayout::Bottom, 32, 8, 8, 8, 8);
    FRemAnimBtn->SetText("Remove Animation");
    FRemAnimBtn->OnClick = [this](TObject*) { RemoveAnimation(); };
    FAddAnimBtn = MakeControl<TButton>(FAnimSubGroup, TAlignLayout::Bottom, 32, 8, 0, 8, 0);
    FAddAnimBtn->SetText("Add Animation");
    FAddAnimBtn->OnClick = [this](TObject*) { AddAnimations(); };
    FAnimationList = MakeControl<TListBox>(FAnimSubGroup, TAlignLayout::Client, 128, 8, 32, 8, 8);

    FOKButton = MakeControl<TButton>(this, TAlignLayout::MostBottom, 32, 8, 16, 8, 8);
    FOKButton->SetText("OK");
    // Pressing OK closes the modal form with mrOk, and Default lets Enter press it.
    FOKButton->ModalResult = mrOk;
    FOKButton->Default = true;

    EndUpdate();
    // Fills the controls from default options, so the form is consistent before Present is called
    // with real ones.
    Present(TKorvaneLoadOptions());
    // However the dialog closes, the controls are applied to the options
    // being edited.
    OnClose = [this](TObject*) {
        // Options are written back only when Execute has set GOptions. The result is forced to
        // mrOk, so closing the window counts as confirming.
        if (GOptions) *GOptions = Apply(*GOptions);
        SetModalResult(mrOk);
    };
}

KORVANE_IMPLEMENT_CLASS(TLoadOptionsForm, "Korvane.DefTypes.LoadOptionsForm")

const std::vector<std::string>& TLoadOptionsForm::TextureLimitItems()
{
    // Index i from 1 to 6 corresponds to LimitSides[i - 1], and index 0 means no limit.
    static const std::vector<std::string> items = {"Unlimited",       "128 x 128 px",   "256 x 256 px",
                                                   "512 x 512 px",    "1024 x 1024 px", "2048 x 2048 px",
                                                   "4096 x 4096 px"};
    return items;
}

const std::vector<std::string>& TLoadOptionsForm::CachingItems()
{
    static const std::vector<std::string> items = {"No Caching", "All Attributes", "VertexPosition Only"};
    return items;
}

TLoadOptionsForm::TSelectFilesProc TLoadOptionsForm::SetSelectFilesProc(TSelectFilesProc AProc)
{
    // Returns the previous procedure so a caller can restore it later. Installing an empty
    // function brings back the open dialog.
    return std::exchange(SelectFilesProc(), std::move(AProc));
}

void TLoadOptionsForm::Present(const TKorvaneLoadOptions& AOpts)
{
    FFilename->SetText(AOpts.FileInfo.PathOrUID);

    // The list starts at "Unlimited", whatever limit comes in.
    FTextureLimits->SetItems(TextureLimitItems());
    FTextureLimits->SetItemIndex(0);

    FImportLights->SetIsChecked(AOpts.ImportLights);
    FImportCameras->SetIsChecked(AOpts.ImportCameras);
    FImportAnims->SetIsChecked(AOpts.ImportAnimations);
    const TAnimationCachingFlags caching = AOpts.Caching;
    // AllAttributes takes precedence: flags containing both AllAttributes and VertexPosition
    // select "All Attributes".
    FCaching->SetItemIndex(caching.Contains(TAnimationCachingFlag::AllAttributes)    ? CachingAll
                           : caching.Contains(TAnimationCachingFlag::VertexPosition) ? CachingPositions
                                                                                      : CachingNone);
    FCompressedCache->SetIsChecked(caching.Contains(TAnimationCachingFlag::Compressed));
    // The list starts empty: it holds the files added in this dialog.
    FAnimationList->Clear();
}

TKorvaneLoadOptions TLoadOptionsForm::Apply(const TKorvaneLoadOptions& AOpts) const
{
    TKorvaneLoadOptions result = AOpts;
    const int limit = FTextureLimits->ItemIndex();
    // For example, index 3 ("512 x 512 px") gives LimitSides[2] = 512, so TextureLimits becomes
    // (512, 512). Index 0, or -1 with nothing selected, gives (0, 0), meaning no limit.
    if (limit >= 1 && limit <= int(LimitSides.size()))
        result.TextureLimits = TPoint(LimitSides[size_t(limit - 1)], LimitSides[size_t(limit - 1)]);
    else
        result.TextureLimits = TPoint();

    result.ImportLights = FImportLights->IsChecked();
    result.ImportCameras = FImportCameras->IsChecked();
    result.ImportAnimations = FImportAnims->IsChecked();

    // Starting from the incoming flags keeps any other flags in the All and Positions cases. "No
    // Caching", or no selection, clears every flag, after which Compressed follows its box alone.
    // So "No Caching" with the box checked yields just Compressed.
    TAnimationCachingFlags caching = AOpts.Caching;
    switch (FCaching->ItemIndex()) {
    case CachingAll:
        caching.Include(TAnimationCachingFlag::AllAttributes).Exclude(TAnimationCachingFlag::VertexPosition);
        break;
    case CachingPositions:
        caching.Include(TAnimationCachingFlag::VertexPosition).Exclude(TAnimationCachingFlag::AllAttributes);
        break;
    default:
        caching = TAnimationCachingFlags();
        break;
    }
    if (FCompressedCache->IsChecked()) caching.Include(TAnimationCachingFlag::Compressed);
    else
        caching.Exclude(TAnimationCachingFlag::Compressed);
    result.Caching = caching;

    // Without animations the list is not theirs to change.
    if (result.ImportAnimations) result.AdditionalAnimations = FAnimationList->Items();
    return result;
}

std::vector<std::string> TLoadOptionsForm::SelectAnimationFiles()
{
    auto* dialog = new TOpenDialog(this);
    // The guard frees the dialog on every return. Files is copied into the return value before the
    // guard runs.
    TScopeGuard free([dialog] { dialog->Free(); });
    dialog->Title = SelectAnimationTitle;
    dialog->DefaultExt = ".dae";
    dialog->Filter = "COLLADA files (*.dae)|*.dae|All files (*)|*";
    dialog->Options = TOpenOptions{ofAllowMultiSelect, ofPathMustExist, ofFileMustExist};
    // Cancelling gives an empty list, so nothing is added.
    if (!dialog->Execute()) return {};
    return dialog->Files;
}

void TLoadOptionsForm::AddAnimations()
{
    const TSelectFilesProc& proc = SelectFilesProc();
    // Range-for binds the temporary vector to a reference, so it lives for the whole loop. Files
    // missing on disk are logged and skipped, and duplicates are not checked.
    for (const std::string& file : proc ? proc(this) : SelectAnimationFiles()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) FAnimationList->Add(file);
        else
            Log::d("<WARNING> animation file %s does not exist: not added", file);
    }
}

void TLoadOptionsForm::RemoveAnimation()
{
    const int i = FAnimationList->ItemIndex();
    // ItemIndex is -1 when nothing is selected, and then nothing is removed.
    if (i >= 0) FAnimationList->Delete(i);
}

// This is nullptr until the first Execute and again after finalisation.
const TKorvaneLoadOptions* TLoadOptionsForm::LastOptions() { return GOptions; }

TKorvaneLoadOptions TLoadOptionsForm::Execute(const TKorvaneLoadOptions& AOpts)
{
    // Reusing one record keeps a pointer from LastOptions valid across calls.
    if (GOptions) *GOptions = AOpts;
    else
        GOptions = new TKorvaneLoadOptions(AOpts);
    {
        auto* form = new TLoadOptionsForm(&Application());
        // The guard frees the form when the block ends, including on an exception. On a normal
        // close, OnClose has already updated GOptions by then.
        TScopeGuard free([form] { form->Free(); });
        form->Present(AOpts);
        form->ShowModal();
    }
    // Returns a copy of GOptions as OnClose left it. When animations are imported,
    // AdditionalAnimations holds only the files added in this dialog, because Present empties the
    // list.
    return *GOptions;
}

} // namespace korvane
