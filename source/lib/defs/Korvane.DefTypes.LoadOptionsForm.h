#pragma once
// The load-options dialog: lets the user edit the options of a model load
// before a model is loaded at design time. Built in code on the platform's
// forms, like the other utility windows; it sits with the options record it
// edits.

#include <functional>
#include <string>
#include <vector>

#include "Korvane.DefTypes.LoadOptions.h"
#include "Platform.Forms.h"
#include "Platform.StdCtrls.h"

namespace korvane {

class TLoadOptionsForm : public TForm {
    KORVANE_CLASS(TLoadOptionsForm, TForm)
    explicit TLoadOptionsForm(TComponent* AOwner);

    // Shows the dialog modally with AOpts. OK answers AOpts with what the user
    // chose; Cancel (or closing the window) answers AOpts as they came. Fields
    // the dialog does not show come back as AOpts had them. Headless the
    // dialog waits for its answer as a window does (whatever answers it, such
    // as a queued call, runs inside its modal loop): callers ask only while a
    // user designs.
    static TKorvaneLoadOptions Execute(const TKorvaneLoadOptions& AOpts);

    // The controls from AOpts.
    void Present(const TKorvaneLoadOptions& AOpts);
    // AOpts with what the controls say.
    TKorvaneLoadOptions Apply(const TKorvaneLoadOptions& AOpts) const;

    // The texture-limit entries: "Unlimited", then 128 to 4096 px squares.
    static const std::vector<std::string>& TextureLimitItems();
    static const std::vector<std::string>& CachingItems();

    // What "Add Animation" asks for the files to add (an open-file dialog
    // owned by the window); answers the chosen paths, none when cancelled.
    using TSelectFilesProc = std::function<std::vector<std::string>(TLoadOptionsForm* AForm)>;
    // Installs it and returns the previous one; without one the button adds nothing.
    static TSelectFilesProc SetSelectFilesProc(TSelectFilesProc AProc);
    // Appends the chosen files that exist to the list.
    void AddAnimations();
    // Deletes the list's selected entry, when one is selected.
    void RemoveAnimation();

    TEdit* Filename() const { return FFilename; }
    TComboBox* TextureLimits() const { return FTextureLimits; }
    TCheckBox* ImportLights() const { return FImportLights; }
    TCheckBox* ImportCameras() const { return FImportCameras; }
    TCheckBox* ImportAnims() const { return FImportAnims; }
    TComboBox* Caching() const { return FCaching; }
    TCheckBox* CompressedCache() const { return FCompressedCache; }
    TListBox* AnimationList() const { return FAnimationList; }
    TButton* AddAnimBtn() const { return FAddAnimBtn; }
    TButton* RemAnimBtn() const { return FRemAnimBtn; }
    TButton* OKButton() const { return FOKButton; }
    TButton* CancelButton() const { return FCancelButton; }

private:
    TGroupBox *FFileGroup = nullptr, *FTexGroup = nullptr, *FImportGroup = nullptr, *FAnimGroup = nullptr,
              *FAnimSubGroup = nullptr;
    TEdit* FFilename = nullptr;
    TComboBox *FTextureLimits = nullptr, *FCaching = nullptr;
    TCheckBox *FImportLights = nullptr, *FImportCameras = nullptr, *FImportAnims = nullptr,
              *FCompressedCache = nullptr;
    TListBox* FAnimationList = nullptr;
    TButton *FRemAnimBtn = nullptr, *FAddAnimBtn = nullptr, *FOKButton = nullptr, *FCancelButton = nullptr;
    // A limit the list has no entry for, shown as an entry of its own so
    // that OK keeps it; (0, 0) when none.
    TPoint FOtherLimit;
};

} // namespace korvane
