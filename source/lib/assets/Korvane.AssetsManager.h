#pragma once
// The assets manager: it holds packages (Korvane.AssetsManager.Package.h)
// and the archive references they read and write through. Including this
// header gives the whole assets API: assets, groups, packages and the asset
// kinds (Korvane.AssetsManager.AssetKinds.h).
//
// Ownership: the manager owns its packages and the archive references; a
// package owns its groups, a group its assets, an asset its sub-groups and its
// data (a texture's picture, a model's definition, a stream asset's bytes and
// the component built from them).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane.AssetsManager.AssetKinds.h"
#include "Korvane.AssetsManager.Archives.h"
#include "Korvane.AssetsManager.Package.h"
#include "Platform.Classes.h"

namespace korvane {

class TKorvaneAssetsManager : public TComponent {
    KORVANE_CLASS(TKorvaneAssetsManager, TComponent)

    explicit TKorvaneAssetsManager(TComponent* AOwner);
    ~TKorvaneAssetsManager() override;

    // Kept with the form; nothing reads it.
    TKorvaneLevelOfDetail LOD = TKorvaneLevelOfDetail::HighQuality;
    // What the entries of this manager's packages may inflate to, checked
    // when a package's archive is opened; set before packages are loaded.
    TKorvaneZipLimits PackageLimits;

    TKorvaneArchiveReferences& Archives() { return *FArchives; }
    int PackageCount() const { return FPackages->Count(); }
    TKorvaneAssetsPackage* Packages(int AIdx) const;
    TKorvaneAssetsPackageCollection* PackageCollection() const { return FPackages.get(); }
    // Replaces the packages by copies of APackages' (their groups, not their assets).
    void SetPackages(TKorvaneAssetsPackageCollection* APackages) { FPackages->Assign(APackages); }
    // A new package described ADescr, initialised with the ten standard groups.
    TKorvaneAssetsPackage* AddEmptyPackage(const std::string& ADescr);
    int GetPackageIndex(const TGUID& AGUID) const;
    int GetPackageIndex(std::string_view ADescr) const;
    TKorvaneAssetsPackage* GetPackage(const TGUID& AGUID) const;
    TKorvaneAssetsPackage* GetPackage(std::string_view ADescr) const;
    void RemovePackage(const TGUID& AGUID);
    void RemovePackage(std::string_view ADescr);
    void ClearPackages();
    // A new package described by the file's name, loaded from the file.
    TKorvaneAssetsPackage* LoadPackageFromFile(const std::string& AFilename);
    void Refresh();
    int64_t GetSize() const;

    // A package a form left without groups (an empty list writes as
    // nothing) gets the standard ones, so that the form writes what it reads.
    void Loaded() override;

protected:
    void BeforeDestruction() override;

private:
    void RemovePackageAt(int AIdx);

    // Declared first, freed last: packages give their references back to it.
    std::unique_ptr<TKorvaneArchiveReferences> FArchives;
    TOwned<TKorvaneAssetsPackageCollection> FPackages;
};

} // namespace korvane
