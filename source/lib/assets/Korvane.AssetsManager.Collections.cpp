/*
 * Describes the streamed properties and events of asset groups and packages, and resolves a
 * group's asset class from a name or from its position. It copies groups and packages with before
 * and after package events around each change. It provides the group collection's lookups and the
 * adding of an asset by file extension, creating a group when none fits. Group collections owned
 * by an asset report that asset's package, so sub-groups follow it between packages.
 */
#include "Korvane.AssetsManager.Collections.h"

#include "Korvane.AssetsManager.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsGroupCollection, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsPackageCollection, "Korvane.AssetsManager")

// ---- what forms read and write of groups and packages ----

TClass TKorvaneAssetsGroup::StaticClass()
{
    using G = TKorvaneAssetsGroup;
    // Built once on first call. DisplayName has an empty-string default, and AssetClassName has
    // none.
    static const TClassInfo<G> info("Korvane.AssetsManager", [](auto& c) {
        c.Property("DisplayName", &G::DisplayName, &G::SetDisplayName, TValue::From(std::string()));
        c.Property("AssetClassName", &G::AssetClassName, &G::SetAssetClassName);
    });
    return &info;
}

TClass TKorvaneAssetsPackage::StaticClass()
{
    using P = TKorvaneAssetsPackage;
    // In this order: a form's groups are assigned first, then replaced by the
    // archive's when the file name loads it.
    static const TClassInfo<P> info("Korvane.AssetsManager", [](auto& c) {
        c.Property("DisplayName", &P::DisplayName, &P::SetDisplayName, TValue::From(std::string()));
        c.Property("Groups", &P::Groups, &P::SetGroups);
        c.Property("Filename", &P::Filename, &P::SetFilename, TValue::From(std::string()));
        c.Event("OnModifyBefore", &P::OnModifyBefore);
        c.Event("OnModifyAfter", &P::OnModifyAfter);
        // Another name of OnModifyAfter, which the form carries.
        c.UnstoredEvent("OnModify", &P::OnModifyAfter);
    });
    return &info;
}

std::string TKorvaneAssetsGroup::AssetClassName() const
{
    // Resolved lazily from the group's position, e.g. a class-less group at index 1 gets
    // TKorvaneTextureAsset. An index outside the table leaves the class unset.
    if (!FAssetClass) {
        const std::span<const TKorvaneAssetClassInfo> classes = KorvaneAssetClasses();
        const int index = GetGroupIndex();
        // A group of a form without class takes the class its number stands for.
        if (index >= 0 && index < int(classes.size())) FAssetClass = classes[size_t(index)].Factory;
    }
    const TKorvaneAssetClassInfo* info = AssetClassInfo();
    // A factory with no table entry also falls back to TKorvaneAsset's class name.
    return info ? info->ClassName : TKorvaneAsset::StaticClassName();
}

void TKorvaneAssetsGroup::SetAssetClassName(const std::string& AValue)
{
    const TClass found = GetClass(AValue);
    // An unknown name clears the class. A known class that does not derive from TKorvaneAsset
    // leaves it unchanged. An asset class with no table entry clears it, so AssetClassName falls
    // back to the group index.
    if (!found) FAssetClass = nullptr;
    else if (found->InheritsFrom(TKorvaneAsset::StaticClass())) {
        const TKorvaneAssetClassInfo* info = FindAssetClassByName(found->ClassName());
        FAssetClass = info ? info->Factory : nullptr;
    }
}

void TKorvaneAssetsGroup::Assign(const TPersistent* Source)
{
    const auto* source = dynamic_cast<const TKorvaneAssetsGroup*>(Source);
    if (!source) {
        TCollectionItem::Assign(Source);
        return;
    }
    // The package is looked up once, before any change, and each step is wrapped in its before and
    // after events.
    TKorvaneAssetsPackage* package = Package();
    if (package) package->FireBefore(TKorvanePackageEvent::GroupAssign, this);
    // The owner asset is the collection's: a copy into another package or
    // asset belongs there, not to the source's owner.
    FDescr = source->FDescr;
    FAssetClass = source->FAssetClass;
    if (package) package->FireBefore(TKorvanePackageEvent::AssetClear, this);
    // The source's assets are not copied: the copy keeps only the description and class.
    FAssets.clear();
    if (package) package->FireAfter(TKorvanePackageEvent::AssetClear, this);
    if (package) package->FireAfter(TKorvanePackageEvent::GroupAssign, this);
}

void TKorvaneAssetsPackage::SetGroups(TKorvaneAssetsGroupCollection* AGroups)
{
    // Groups are created on first use, so a form that assigns Groups before anything else works.
    if (!FGroups) Initialize();
    FireBefore(TKorvanePackageEvent::GroupAssign, FGroups.get());
    FGroups->Assign(AGroups);
    FireAfter(TKorvanePackageEvent::GroupAssign, FGroups.get());
}

void TKorvaneAssetsPackage::Assign(const TPersistent* Source)
{
    FireBefore(TKorvanePackageEvent::PackageAssign, const_cast<TPersistent*>(Source));
    const auto* source = dynamic_cast<const TKorvaneAssetsPackage*>(Source);
    if (!source) {
        TCollectionItem::Assign(Source);
        return;
    }
    FGUID = source->FGUID;
    FDescr = source->FDescr;
    // SetGroups fires its own GroupAssign events nested inside the PackageAssign pair.
    SetGroups(source->FGroups.get());
    FireAfter(TKorvanePackageEvent::PackageAssign, const_cast<TPersistent*>(Source));
}

// ---- TKorvaneAssetsGroupCollection ----

TKorvaneAssetsGroupCollection::TKorvaneAssetsGroupCollection(TKorvaneAssetsPackage* APackage,
                                                             TKorvaneAsset* AOwnerAsset)
    : TOwnedCollection(AOwnerAsset ? static_cast<TPersistent*>(AOwnerAsset) : APackage,
                       TKorvaneAssetsGroup::StaticClass()),
      FPackage(APackage), FOwnerAsset(AOwnerAsset)
{
}

TKorvaneAssetsPackage* TKorvaneAssetsGroupCollection::Package() const
{
    // Sub-groups follow their owner asset into whatever package that is in.
    return FOwnerAsset ? FOwnerAsset->Package() : FPackage;
}

TKorvaneAssetsGroup* TKorvaneAssetsGroupCollection::Group(int AIdx) const
{
    // An out-of-range index gives nullptr rather than an error.
    if (AIdx < 0 || AIdx >= Count()) return nullptr;
    return static_cast<TKorvaneAssetsGroup*>(Items(AIdx));
}

int TKorvaneAssetsGroupCollection::IndexOf(std::string_view ADescr) const
{
    // Exact comparison; the first group with that description wins, and -1 when none matches.
    for (int i = 0; i < Count(); ++i)
        if (Group(i)->Descr() == ADescr) return i;
    return -1;
}

TKorvaneAssetsGroup* TKorvaneAssetsGroupCollection::ByExtension(std::string_view AExt) const
{
    // Lowercased because IsExtensionSupported compares exactly. Groups without class info are
    // skipped, and the first supporting group wins.
    const std::string ext = LowerCase(AExt);
    for (int i = 0; i < Count(); ++i)
        if (const TKorvaneAssetClassInfo* info = Group(i)->AssetClassInfo())
            if (info->IsExtensionSupported(ext)) return Group(i);
    return nullptr;
}

TKorvaneAssetsGroup* TKorvaneAssetsGroupCollection::AddGroup(TKorvaneAssetFactory AAssetClass)
{
    return TKorvaneAssetsGroup::CreateForAsset(this, AAssetClass);
}

TKorvaneAsset* TKorvaneAssetsGroupCollection::AddAssetFromFile(
    const std::string& AFilename, const std::function<TKorvaneAssetsGroup*(TKorvaneAssetFactory)>& AAddGroup,
    const char* AKind)
{
    // E.g. "photo.JPG" gives ".jpg" and finds a texture group. Failing that, a texture class, and
    // a group created through AAddGroup.
    const std::string ext = LowerCase(ExtractAssetFileExt(AFilename));
    TKorvaneAssetsGroup* group = ByExtension(ext);
    if (!group) {
        const TKorvaneAssetClassInfo* info = GetSupportedAssetClass(ext);
        if (!info)
            throw EKorvaneAssetsException(
                Format("no valid asset %s for this media type found: %s [\"%s\"]", AKind, AFilename, ext));
        // The caller's callback decides where the new group goes. AKind is used only in the error
        // messages.
        group = AAddGroup(info->Factory);
        if (!group)
            throw EKorvaneAssetsException(
                Format("no valid asset %s for this media type added: %s [\"%s\"]", AKind, AFilename, ext));
    }
    return group->GetAssetFromFile(AFilename, false);
}

// ---- TKorvaneAssetsPackageCollection ----

TKorvaneAssetsPackageCollection::TKorvaneAssetsPackageCollection(TKorvaneAssetsManager* AManager)
    : TOwnedCollection(AManager, TKorvaneAssetsPackage::StaticClass()), FManager(AManager)
{
}

TKorvaneAssetsPackage* TKorvaneAssetsPackageCollection::Package(int AIdx) const
{
    return static_cast<TKorvaneAssetsPackage*>(Items(AIdx));
}

} // namespace korvane
