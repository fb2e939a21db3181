#pragma once
// The collections that hold packages and groups, so that forms read and
// write them as collection items: a manager's packages, a package's groups
// and an asset's sub-groups.

#include <functional>
#include <string>
#include <string_view>

#include "Platform.Classes.h"

namespace korvane {

class TKorvaneAsset;
class TKorvaneAssetsGroup;
class TKorvaneAssetsPackage;
class TKorvaneAssetsManager;

// The class of a group's assets: makes a new asset of the class in the group.
using TKorvaneAssetFactory = TKorvaneAsset* (*)(TKorvaneAssetsGroup* AGroup);

// The groups of a package, or the sub-groups of an asset: an owned collection
// whose items are TKorvaneAssetsGroup.
class TKorvaneAssetsGroupCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneAssetsGroupCollection, TOwnedCollection)

    // Groups of APackage, or (with AOwnerAsset) sub-groups of that asset.
    TKorvaneAssetsGroupCollection(TKorvaneAssetsPackage* APackage, TKorvaneAsset* AOwnerAsset);

    // The owner package, or the package of the owner asset's group.
    TKorvaneAssetsPackage* Package() const;
    TKorvaneAsset* OwnerAsset() const { return FOwnerAsset; }
    // The group at AIdx, nullptr outside the range.
    TKorvaneAssetsGroup* Group(int AIdx) const;
    // The first group of that description (case-sensitive), or -1.
    int IndexOf(std::string_view ADescr) const;
    // The first group whose class takes the (lower-cased) extension.
    TKorvaneAssetsGroup* ByExtension(std::string_view AExt) const;
    // A new group of the class, described by the class's group description.
    TKorvaneAssetsGroup* AddGroup(TKorvaneAssetFactory AAssetClass);
    // The asset of the file in the first group whose class takes its
    // extension; AAddGroup adds the group of the first class that does when
    // none has it. AKind ("group" or "subgroup") names it in the messages.
    TKorvaneAsset* AddAssetFromFile(const std::string& AFilename,
                                    const std::function<TKorvaneAssetsGroup*(TKorvaneAssetFactory)>& AAddGroup,
                                    const char* AKind);

private:
    TKorvaneAssetsPackage* FPackage;
    TKorvaneAsset* FOwnerAsset;
};

// A manager's packages: an owned collection whose items are TKorvaneAssetsPackage.
class TKorvaneAssetsPackageCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneAssetsPackageCollection, TOwnedCollection)

    explicit TKorvaneAssetsPackageCollection(TKorvaneAssetsManager* AManager);
    TKorvaneAssetsManager* Manager() const { return FManager; }
    // Raises EListError outside the range.
    TKorvaneAssetsPackage* Package(int AIdx) const;

private:
    TKorvaneAssetsManager* FManager;
};

} // namespace korvane
