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

    // Shows the dialog modally with AOpts and answers them as the controls
    // say when it closes, however it is closed (OK, Enter, Escape or the
    // window's close box): closing applies the controls. The texture limit
    // starts at "Unlimited" and the list of additional animations empty,
    // whatever AOpts hold. Fields the dialog does not show come back as AOpts
    // had them. Headless the dialog waits for its answer as a window does
    // (whatever answers it, such as a queued call, runs inside its modal
    // loop): callers ask only while a user designs.
    static TKorvaneLoadOptions Execute(const TKorvaneLoadOptions& AOpts);
    // The options the last dialog closed with (kept until the next Execute or
    // shut-down); nil before the first.
    static const TKorvaneLoadOptions* LastOptions();

    // The controls from AOpts.
    void Present(const TKorvaneLoadOptions& AOpts);
    // AOpts with what the controls say.
    TKorvaneLoadOptions Apply(const TKorvaneLoadOptions& AOpts) const;

    // The texture-limit entries: "Unlimited", then 128 to 4096 px squares.
    static const std::vector<std::string>& TextureLimitItems();
    static const std::vector<std::string>& CachingItems();

    // What "Add Animation" asks for the files to add; answers the chosen
    // paths, none when cancelled. Without one installed, an open-file dialog
    // owned by the window asks the user (see SelectAnimationFiles).
    using TSelectFilesProc = std::function<std::vector<std::string>(TLoadOptionsForm* AForm)>;
    // Installs it and returns the previous one; an empty one brings the dialog back.
    static TSelectFilesProc SetSelectFilesProc(TSelectFilesProc AProc);
    // The open-file dialog "Select an animation file ...": several files,
    // each of which must exist, ".dae" added to a name without extension.
    std::vector<std::string> SelectAnimationFiles();
    static constexpr const char* SelectAnimationTitle = "Select an animation file ...";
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

private:
    TGroupBox *FFileGroup = nullptr, *FTexGroup = nullptr, *FImportGroup = nullptr, *FAnimGroup = nullptr,
              *FAnimSubGroup = nullptr;
    TEdit* FFilename = nullptr;
    TComboBox *FTextureLimits = nullptr, *FCaching = nullptr;
    TCheckBox *FImportLights = nullptr, *FImportCameras = nullptr, *FImportAnims = nullptr,
              *FCompressedCache = nullptr;
    TListBox* FAnimationList = nullptr;
    TButton *FRemAnimBtn = nullptr, *FAddAnimBtn = nullptr, *FOKButton = nullptr;
};

} // namespace korvane
