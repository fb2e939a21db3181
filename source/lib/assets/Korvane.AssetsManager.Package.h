#pragma once
// Assets, their groups and the packages that hold them. A package is a zip
// archive (a file, or a buffer in memory) holding numbered groups of assets,
// one group per asset class (models, textures, audio, video, misc, dialogues,
// inventories, scripts, prefabs, skill systems); an asset may hold sub-groups
// of its own (a model asset keeps its textures in its sub-group 1).
//
// In the archive, a group is the folder <Descr> with "group.json", an asset
// the folder <Descr>/<{GUID}> with "asset.json" and its data file, a
// sub-group a folder inside its asset's folder. The JSON files are compact
// ASCII text with version "1.3".
//
// Ownership: a package owns its groups, a group its assets, an asset its
// sub-groups and its data. An asset without a group belongs to whoever holds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane.AssetsManager.Archives.h"
#include "Korvane.AssetsManager.Collections.h"
#include "Korvane.DefTypes.LoadOptions.h"
#include "Platform.Classes.h"
#include "Platform.JSON.h"
#include "Platform.Rtti.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

// Raised by asset lookups and imports; silent, like EAbort, for a top-level handler.
class EKorvaneAssetsException : public EAbort {
public:
    using EAbort::EAbort;
};

class TKorvaneAsset;
class TKorvaneAssetsGroup;
class TKorvaneAssetsPackage;
class TKorvaneAssetsManager;
class TModelDef;
class TKorvaneDialogueSystem;
class TKorvaneInventory;
class TKorvaneSkillSystem;

// The class of a group's assets: makes a new asset of the class in the group.
using TKorvaneAssetFactory = TKorvaneAsset* (*)(TKorvaneAssetsGroup* AGroup);

enum class TKorvaneLevelOfDetail : uint8_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };
KORVANE_ENUM_NAMES(TKorvaneLevelOfDetail, "LowQuality", "MediumQuality", "HighQuality", "ExcellentQuality");

enum TAssetState : uint8_t { asUndef, asLoading, asLoaded, asStoring, asStored };

// What changes in a package. The three ...Modified kinds are never reported.
enum class TKorvanePackageEvent : uint8_t {
    PackageModified, PackageInitialize, PackageClear, PackageName, PackageLoad, PackageAssign,
    GroupsModified, GroupAssign, GroupAdd, GroupRemove, GroupClear,
    AssetsModified, AssetAdd, AssetRemove, AssetClear,
};
// Told before and after a change of the package ASender; AItem is the group
// or asset concerned, or nullptr. Published: a form binds it to a method of
// the same signature.
using TOnPackageEvent = TEvent<TObject*, TKorvanePackageEvent, TObject*>;

// Flags of asset imports besides aifCacheBitmap: keep (and match) the whole
// file name instead of its name part.
constexpr uint32_t aifStrictFileName = 1;

// What an asset class is: its names, its group and the file extensions it takes.
struct TKorvaneAssetClassInfo {
    const char* ClassName;
    TKorvaneAssetFactory Factory;
    int GroupId;
    const char* GroupDescr;
    // The group's description in plural form, which older packages use.
    const char* GroupPlural;
    std::vector<std::string> Extensions;

    // "Korvane.AssetsManager.<ClassName>", the name group and asset files use.
    std::string QualifiedName() const;
    // Whether AExt (with its dot) is one of the class's extensions, exactly.
    bool IsExtensionSupported(std::string_view AExt) const;
};

// The ten asset classes in group order: model, texture, audio, video, misc,
// dialogue, inventory, script, prefab, skills.
std::span<const TKorvaneAssetClassInfo> KorvaneAssetClasses();
// The class of a factory, of a plain or qualified class name, or the first of
// the ten that supports AExt; nullptr when none.
const TKorvaneAssetClassInfo* FindAssetClass(TKorvaneAssetFactory AFactory);
const TKorvaneAssetClassInfo* FindAssetClassByName(std::string_view AName);
const TKorvaneAssetClassInfo* GetSupportedAssetClass(std::string_view AExt);

// Raises EKorvaneAssetsException "invalid group name "%d" for asset "%s"".
[[noreturn]] void RaiseInvalidAssetGroup(int AGroup, const std::string& AName);

class TKorvaneAsset : public TPersistent {
    KORVANE_CLASS(TKorvaneAsset, TPersistent)

    // An asset in AGroup (which does not take it: the group's AddEmptyAsset,
    // AddAsset and the imports do); without a group it belongs to no package.
    explicit TKorvaneAsset(TKorvaneAssetsGroup* AGroup);
    ~TKorvaneAsset() override;

    // The factory of the asset's class (nullptr for the base class).
    virtual TKorvaneAssetFactory AssetClass() const { return nullptr; }

    const TGUID& Id() const { return FId; }
    void SetId(const TGUID& AId) { FId = AId; }
    TKorvaneAssetsGroup* Group() const { return FGroup; }
    // The package of the asset's group, or nullptr.
    TKorvaneAssetsPackage* Package() const;
    const std::string& Filename() const { return FFilename; }
    const std::string& Extension() const { return FExtension; }
    void SetExtension(const std::string& AValue) { FExtension = AValue; }
    bool Cached() const { return FCached; }
    TAssetState State() const { return FState; }

    // ---- sub-groups ----
    // The sub-group of the class's description, or a new one (a class without
    // description, nullptr included, always adds one).
    TKorvaneAssetsGroup* AddSubGroup(TKorvaneAssetFactory AAssetClass);
    TKorvaneAssetsGroupCollection* SubGroups() const { return FSubGroups.get(); }
    int SubGroupCount() const { return FSubGroups->Count(); }
    // The sub-group at AIdx, or nullptr outside the range.
    TKorvaneAssetsGroup* GetSubGroup(int AIdx) const;
    TKorvaneAssetsGroup* GetSubGroup(std::string_view ADescr) const;
    int GetSubGroupIndex(std::string_view ADescr) const;
    void RemoveSubGroup(int AIdx);
    // Empties the sub-group at AIdx (its entries stay in the archive).
    void ClearSubGroup(int AIdx);
    // The first sub-group whose class takes the (lower-cased) extension.
    TKorvaneAssetsGroup* GetSubGroupByExtension(std::string_view AExt) const;
    TKorvaneAsset* FindSubAsset(const std::string& AFilename, bool AStrictFilename) const;
    bool SubAssetExists(const std::string& AFilename, bool AStrictFilename) const
    {
        return FindSubAsset(AFilename, AStrictFilename) != nullptr;
    }
    // The asset of the file in the first sub-group whose class takes its
    // extension (the sub-group added when missing); EKorvaneAssetsException
    // "no valid asset subgroup for this media type found: %s ["%s"]" when no
    // class takes it.
    TKorvaneAsset* AddSubAssetFromFile(const std::string& AFilename);
    // The sub-group's asset of that id; a missing sub-group raises
    // EKorvaneAssetsException "invalid group name "%d" for asset "%s"".
    TKorvaneAsset* GetSubAssetFromId(int ASubGroup, const TGUID& AId) const;
    TKorvaneAsset* GetSubAssetFromFile(int ASubGroup, const std::string& AFilename);
    TKorvaneAsset* GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, TStream* AStream);

    // ---- the archive ----
    // <group's archive path>/<Id as GUID>.
    std::string GetArchivePath() const;
    static std::string GetAssetJsonPath(const std::string& AFolder) { return AFolder + "/asset.json"; }
    // Writes "asset.json" (the group's "group.json" first when the archive
    // lacks it) and every sub-group; the data-bearing classes add their data.
    virtual void StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder);
    // Reads the asset's data file; nothing in the base class.
    virtual void ReadFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder);
    // The asset of <AFolder>/asset.json added to AGroup (or the asset of that
    // id already there), with its sub-groups and their assets; nullptr when
    // the folder holds no asset of a known class.
    static TKorvaneAsset* CreateFromArchive(TKorvaneArchiveReference* AArchive, TKorvaneAssetsGroup* AGroup,
                                            const std::string& AFolder);
    // The same with the archive's entry names, sorted, at hand.
    static TKorvaneAsset* CreateFromArchive(TKorvaneArchiveReference* AArchive, TKorvaneAssetsGroup* AGroup,
                                            const std::string& AFolder, const std::vector<std::string>& ASortedNames);
    // Stores the asset into its package's archive (nothing without one).
    void UpdateInArchive();

    // ---- imports ----
    // Opens the file for reading and imports from it.
    virtual void ImportFromFile(const std::string& AFilename, uint32_t AFlags = 0);
    // The base class has no data: raises EKorvaneAssetsException.
    virtual void ImportFromStream(const std::string& AFilename, TStream* AStream = nullptr, uint32_t AFlags = 0);

    virtual int64_t GetSize() const;
    // "Type", "Id", "Version" "1.3", "Filename" (URL-encoded), "Extension".
    virtual std::unique_ptr<TJSONObject> ToJSON() const;
    // What "asset.json" holds in the package's archive: ToJSON unless an
    // asset kind keeps less there.
    virtual std::unique_ptr<TJSONObject> ToArchiveJSON() const { return ToJSON(); }
    // "Id" must be there (else "failed to load asset - id not set") and be a
    // GUID; "Filename" and "Extension" are taken when present.
    virtual void FromJSON(const TJSONObject& AValue);
    // "<indent><Filename> (<Extension>)\r\n", then the sub-groups.
    std::string Log(const std::string& AIndent) const;

protected:
    // Definitions that refer to the asset (a model read for it, textures of
    // another model) forget it before it goes.
    void BeforeDestruction() override;
    // The class's qualified name, written as "Type".
    std::string QualifiedClassName() const;
    // Sets Filename (the name part unless strict) and the extension, which
    // must start with "." and have a character more (else AInvalidText).
    void SetNamesChecked(const std::string& AFilename, uint32_t AFlags, const char* AInvalidText);
    // For reads of nested data: true while the asset is being read.
    bool Reading() const { return FReadCount > 0; }
    // Runs AStore with AArchive locked and open and the asset marked as
    // storing, then marks it stored; a store already under way (AStore adding
    // the asset again) or no archive does nothing. When AStore fails, the
    // asset is back in its former state, so that a later store tries again.
    void StoreWithArchiveOpen(TKorvaneArchiveReference* AArchive, const std::function<void()>& AStore);
    // Stores the asset in its package's archive once it belongs to a managed package.
    void StoreInPackage();
    // Stores the asset as the base class does, then its data file ADataPath
    // with AData (none for an empty path). An asset that would take the
    // archive past its limits is refused as a whole before anything of it is
    // written (the description, its group's, its data); so is one stored by
    // the base class.
    void StoreWithData(TKorvaneArchiveReference* AArchive, const std::string& AFolder, const std::string& ADataPath,
                       std::span<const uint8_t> AData);
    // What "asset.json" holds in the archive (ToArchiveJSON and its path).
    std::vector<uint8_t> DescriptionBytes() const;
    // Stores the description ADescription as StoreToArchive of the base class does.
    void StoreDescription(TKorvaneArchiveReference* AArchive, const std::string& AFolder,
                          std::span<const uint8_t> ADescription);

    std::string FFilename;
    std::string FExtension;
    bool FCached = false;
    bool FIsStandalone = false;
    TAssetState FState = asUndef;

private:
    friend class TKorvaneAssetsGroup;
    TGUID FId;
    TKorvaneAssetsGroup* FGroup;
    TOwned<TKorvaneAssetsGroupCollection> FSubGroups;
    int FReadCount = 0;
};

class TKorvaneAssetsGroup : public TCollectionItem {
    KORVANE_CLASS(TKorvaneAssetsGroup, TCollectionItem)

    // The most groups a package, or an asset, reads from an archive.
    static constexpr int MaxGroups = 256;

    // A group without class in ACollection (a TKorvaneAssetsGroupCollection,
    // or nullptr); forms set its description and class name.
    explicit TKorvaneAssetsGroup(TCollection* ACollection);
    ~TKorvaneAssetsGroup() override;
    // A group of the class in ACollection, described by the class's group description.
    static TKorvaneAssetsGroup* CreateForAsset(TKorvaneAssetsGroupCollection* ACollection,
                                               TKorvaneAssetFactory AAssetClass);
    void Initialize(TKorvaneAssetFactory AAssetClass) { FAssetClass = AAssetClass; }

    TKorvaneAssetsPackage* Package() const;
    TKorvaneAsset* OwnerAsset() const { return FOwnerAsset; }
    TKorvaneAssetFactory AssetClass() const { return FAssetClass; }
    const TKorvaneAssetClassInfo* AssetClassInfo() const { return FindAssetClass(FAssetClass); }
    const std::string& Descr() const { return FDescr; }
    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) override { FDescr = AValue; }
    // The plain class name of the group's class. A group without class takes
    // the class of its standard index (0 to 9) among the package's groups;
    // any other answers "TKorvaneAsset".
    std::string AssetClassName() const;
    // A registered asset class becomes the group's class; a name registered
    // for no class leaves it without class; any other class changes nothing.
    void SetAssetClassName(const std::string& AValue);
    // The index among the package's groups of the group of this description; -1 without package.
    int GetGroupIndex() const;
    // From a group: its description and class; the group's own assets are
    // cleared, the source's are not copied.
    void Assign(const TPersistent* Source) override;
    // The collection item id, written as "Id".
    int ItemId() const { return ID(); }

    int Count() const { return static_cast<int>(FAssets.size()); }
    // Raises EListError outside the range.
    TKorvaneAsset* Items(int AIdx) const;
    // The first asset with that id, or nullptr.
    TKorvaneAsset* FindAsset(const TGUID& AId) const;
    TKorvaneAsset* GetAssetFromId(const TGUID& AId) const { return FindAsset(AId); }
    // The first asset whose Filename is AFilename (strict) or whose name part
    // is AFilename's name part; nullptr when none.
    TKorvaneAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const;
    // The asset found by file name, else one imported from the file (nullptr
    // without asset class).
    TKorvaneAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
    TKorvaneAsset* GetAssetFromStream(const std::string& AFilename, TStream* AStream, bool AStrictFilename);
    // Takes AAsset over; false (logged) when an asset of its id is there
    // already, EKorvaneAssetsException when its class is not the group's.
    bool AddAsset(TOwned<TKorvaneAsset>& AAsset);
    // A new asset of the group's class with that id, added to the group between
    // the package's before- and after-modify handlers; nullptr when the group
    // has no asset class.
    TKorvaneAsset* AddEmptyAsset(const TGUID& AId);
    // The same with a new id and the file name (its name part unless strict).
    TKorvaneAsset* AddEmptyAsset(const std::string& AFileName, bool AStrictFileName);
    // Removes every asset; with ADeleteInArchive also their entries (and the
    // group's) from the package's archive.
    void Clear(bool ADeleteInArchive);

    // <Descr>, or <owner asset's archive path>/<Descr> for a sub-group.
    std::string GetArchivePath() const;
    static std::string GetGroupJsonPath(const std::string& AFolder) { return AFolder + "/group.json"; }
    // Writes "group.json" and every asset.
    void StoreToArchive(TKorvaneArchiveReference* AArchive);
    // The group of <AFolder>/group.json (its class must be known), added to
    // APackage's groups or, with AOwnerAsset, to its sub-groups; nullptr when
    // the file is missing, no JSON object or names no asset class.
    static TKorvaneAssetsGroup* CreateFromArchive(TKorvaneAssetsPackage* APackage, TKorvaneAsset* AOwnerAsset,
                                                  TKorvaneArchiveReference* AArchive, const std::string& AFolder);

    int64_t GetSize() const;
    // "Id", "Descr", "Version" "1.3", "AssetClass" (when set).
    std::unique_ptr<TJSONObject> ToJSON() const;
    // "Id" must be there (EKorvaneAssetsException "failed to read group from
    // json - missing "Id" field"); "Descr" sets the description.
    void FromJSON(const TJSONObject& AValue);
    std::string Log(const std::string& AIndent) const;

private:
    friend class TKorvaneAsset;
    friend class TKorvaneAssetsPackage;
    TKorvaneAsset* Adopt(TOwned<TKorvaneAsset> AAsset);
    // Writes "group.json" alone.
    void StoreGroupJson(TKorvaneArchiveReference* AArchive);
    // The text StoreGroupJson writes.
    std::vector<uint8_t> GroupJsonBytes() const;

    TKorvaneAssetsPackage* FPackage = nullptr;
    TKorvaneAsset* FOwnerAsset = nullptr;
    mutable TKorvaneAssetFactory FAssetClass = nullptr;
    std::string FDescr;
    std::vector<TOwned<TKorvaneAsset>> FAssets;
};

class TKorvaneAssetsPackage : public TCollectionItem {
    KORVANE_CLASS(TKorvaneAssetsPackage, TCollectionItem)

    static constexpr int ModelGroup = 0;
    static constexpr int TextureGroup = 1;

    // A package with the ten standard groups in ACollection: a manager's
    // TKorvaneAssetsPackageCollection, or nullptr for a package of no manager.
    explicit TKorvaneAssetsPackage(TCollection* ACollection = nullptr);
    ~TKorvaneAssetsPackage() override;

    TKorvaneAssetsManager* Manager() const { return FManager; }
    const TGUID& GUID() const { return FGUID; }
    const std::string& Descr() const { return FDescr; }
    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) override;
    // From a package: its GUID, description and groups (not their assets).
    void Assign(const TPersistent* Source) override;

    // A new GUID when the package has none, and the ten standard groups it lacks.
    void Initialize();

    // ---- groups ----
    // The group of the class's description, or a new one (a class without
    // description, nullptr included, always adds one).
    TKorvaneAssetsGroup* AddGroup(TKorvaneAssetFactory AAssetClass);
    int GroupCount() const { return FGroups->Count(); }
    TKorvaneAssetsGroupCollection* Groups() const { return FGroups.get(); }
    // Replaces the groups by copies of AGroups' (not their assets).
    void SetGroups(TKorvaneAssetsGroupCollection* AGroups);
    // The group at AIdx, nullptr outside the range. Indexes 0 to 9 must hold
    // their standard group (by description or its plural): else the debug log
    // says so and the group of that description is the answer, if any.
    TKorvaneAssetsGroup* GetGroup(int AIdx) const;
    TKorvaneAssetsGroup* GetGroup(std::string_view ADescr) const;
    int GetGroupIndex(std::string_view ADescr) const;
    void RemoveGroup(int AIdx);
    // Empties the group GetGroup(AIdx) finds; with ADeleteInArchive its entries go too.
    void ClearGroup(int AIdx, bool ADeleteInArchive);
    TKorvaneAssetsGroup* GetGroupByExtension(std::string_view AExt) const;

    // ---- assets ----
    TKorvaneAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const;
    bool AssetExists(const std::string& AFilename) const { return FindAsset(AFilename, false) != nullptr; }
    // The asset of an archive path <Descr>/<{GUID}>[/<sub Descr>/<{GUID}>...].
    TKorvaneAsset* FindAssetByArchivePath(std::string_view APath) const;
    // The asset of the file in the first group whose class takes its
    // extension (the group added when missing).
    TKorvaneAsset* AddAssetFromFile(const std::string& AFilename);
    TKorvaneAsset* GetAssetFromId(int AGroup, const TGUID& AId) const;
    // With an owner asset: the asset with AId in its sub-group AGroup (which must
    // exist, else EKorvaneAssetsException "invalid group name "%d" for asset
    // "%s""); without: the asset with AId in the package's group AGroup.
    // nullptr when not found.
    TKorvaneAsset* GetOwnerAssetFromId(TKorvaneAsset* AOwner, int AGroup, const TGUID& AId) const;
    TKorvaneAsset* GetAssetFromFile(int AGroup, const std::string& AFilename);
    TKorvaneAsset* GetAssetFromFile(std::string_view AGroupName, const std::string& AFilename);
    TKorvaneAsset* GetAssetFromStream(int AGroup, const std::string& AFilename, TStream* AStream);
    // With an owner asset: the asset of the file in its sub-group AGroup
    // (which must exist, else EKorvaneAssetsException "invalid group name
    // "%d" for asset "%s""); without: GetAssetFromFile / GetAssetFromStream.
    TKorvaneAsset* GetOwnerAssetFromFile(TKorvaneAsset* AOwner, int AGroup, const std::string& AFilename);
    TKorvaneAsset* GetOwnerAssetFromStream(TKorvaneAsset* AOwner, int AGroup, const std::string& AFilename,
                                           TStream* AStream);

    // ---- the archive ----
    const std::string& Filename() const { return FFilename; }
    // Stores the name as given; a name that is not empty is resolved
    // (placeholders, the executable's folder) and loaded (or started when the
    // file does not exist but its folder does). A folder without write access
    // opens an existing package for reading only; for a new one it raises
    // "Failed to read/write package - missing write-access in folder: " and
    // leaves the name empty. A name that stands for a pipe or a character
    // device starts a new package, written into it. While the manager is being designed, an
    // existing package loads inside the progress window "Please wait, loading
    // package ...", which shows a failure in its message box instead of
    // raising it.
    void SetFilename(const std::string& AValue);
    void Refresh();
    bool HasArchive() const { return FArchive != nullptr; }
    // The held archive reference, made on first use (in memory, keyed by the
    // description, when the package has no file name).
    TKorvaneArchiveReference* Archive();
    // Gives the archive reference back.
    void Close();
    // Removes every group; with ADeleteInArchive every entry of the archive too.
    void Clear(bool ADeleteInArchive);
    void Delete() { Clear(true); }
    void LoadFromFile(const std::string& AFilename);
    void LoadFromStream(TStream* AStream);
    // While the package reads its archive (LoadFromFile, LoadFromStream):
    // what the reading stores into it is left out, and said once in the
    // debug log, where the archive cannot take it.
    bool ReadingArchive() const { return FReadingArchive; }
    // Stores the groups into the archive and writes it (nothing without archive).
    void SaveToFile(const std::string& AFilename);
    void SaveToStream(TStream* AStream);

    // Options for the loads of the package's models; their package and asset
    // are not kept (each load names the package and its asset).
    void SetUserLoadOptions(const TKorvaneLoadOptions& AOpts);
    void UnsetUserLoadOptions();
    bool UserLoadOptionsActive() const { return FUserLoadOptionsActive; }
    const TKorvaneLoadOptions& UserLoadOptions() const { return FUserLoadOptions; }

    int64_t GetSize() const;
    std::string Log() const;

    // Told around every change of the package, its groups and their assets.
    TOnPackageEvent OnModifyBefore;
    TOnPackageEvent OnModifyAfter;

private:
    friend class TKorvaneAssetsGroup;
    void FireBefore(TKorvanePackageEvent AEvent, TObject* AItem)
    {
        // Also while the package is being freed: its closing is a change.
        OnModifyBefore.CallWhileFreeing(this, AEvent, AItem);
    }
    void FireAfter(TKorvanePackageEvent AEvent, TObject* AItem)
    {
        OnModifyAfter.CallWhileFreeing(this, AEvent, AItem);
    }
    void TakeArchive(TKorvaneArchiveReference* AReference);
    void ScanArchiveEntries();
    // Reads the groups and assets of the archive just taken, then tells the
    // load is done; a failure leaves the package empty and closed.
    void ReadTakenArchive();

    TKorvaneAssetsManager* FManager;
    TKorvaneArchiveReference* FArchive = nullptr;
    std::string FFilename;
    TGUID FGUID;
    std::string FDescr;
    TOwned<TKorvaneAssetsGroupCollection> FGroups;
    bool FUserLoadOptionsActive = false;
    TKorvaneLoadOptions FUserLoadOptions;
    bool FReadingArchive = false;
};

} // namespace korvane
