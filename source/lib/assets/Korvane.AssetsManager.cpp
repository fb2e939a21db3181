/*
 * Keeps an ordered list of asset packages, together with the archive references the packages read
 * and write through, and publishes both as a registered component class with two streamed
 * properties. Lookups by GUID or by display name scan the list in order, and removals go through a
 * single index-checked helper. After a form is read, packages without groups are given the
 * standard groups. On shutdown, packages are cleared before archives because packages return their
 * references to the archive table. The unit start-up installs the texture service that definitions
 * use and registers the asset classes; shut-down undoes this in the reverse order.
 */
#include "Korvane.AssetsManager.h"

#include "Platform.ClassRegistry.h"

namespace korvane {

// Builds the class record once. LOD is read and written straight through the field and defaults to
// HighQuality. Packages is read as the collection itself and written through SetPackages, so a
// streamed value replaces the manager's packages with copies.
TClass TKorvaneAssetsManager::StaticClass()
{
    using M = TKorvaneAssetsManager;
    static const TClassInfo<M> info("Korvane.AssetsManager", [](auto& c) {
        c.Property("LOD", &M::LOD, &M::LOD, TValue::From(TKorvaneLevelOfDetail::HighQuality));
        c.Property("Packages", &M::PackageCollection, &M::SetPackages);
    });
    return &info;
}

// ---- TKorvaneAssetsManager ----

TKorvaneAssetsManager::TKorvaneAssetsManager(TComponent* AOwner)
    : TComponent(AOwner), FArchives(std::make_unique<TKorvaneArchiveReferences>(this)),
      FPackages(MakeOwned<TKorvaneAssetsPackageCollection>(this))
{
}

TKorvaneAssetsManager::~TKorvaneAssetsManager() = default;

void TKorvaneAssetsManager::BeforeDestruction()
{
    // Components that show the packages' models let go of them (through
    // their free notification) before the packages go; the packages give
    // their references back before the table goes.
    TComponent::BeforeDestruction();
    FPackages->Clear();
    FArchives->ClearArchives();
}

// The base class finishes loading before the packages are checked, so every package streamed from
// the form already exists when its group count is read.
void TKorvaneAssetsManager::Loaded()
{
    TComponent::Loaded();
    for (int i = 0; i < PackageCount(); ++i)
        if (Packages(i)->GroupCount() == 0) Packages(i)->Initialize();
}

TKorvaneAssetsPackage* TKorvaneAssetsManager::Packages(int AIdx) const
{
    return FPackages->Package(AIdx);
}

// Add's result is cast to a package, and the new package gets its standard groups straight away.
TKorvaneAssetsPackage* TKorvaneAssetsManager::AddEmptyPackage(const std::string& ADescr)
{
    auto* package = static_cast<TKorvaneAssetsPackage*>(FPackages->Add());
    package->SetDisplayName(ADescr);
    package->Initialize();
    return package;
}

// Returns the index of the first package whose GUID matches, or -1 if none does. If several
// packages share a GUID, the earliest one wins.
int TKorvaneAssetsManager::GetPackageIndex(const TGUID& AGUID) const
{
    for (int i = 0; i < PackageCount(); ++i)
        if (Packages(i)->GUID() == AGUID) return i;
    return -1;
}

// Compares display names exactly, and the first match wins, as in the GUID overload.
int TKorvaneAssetsManager::GetPackageIndex(std::string_view ADescr) const
{
    for (int i = 0; i < PackageCount(); ++i)
        if (Packages(i)->DisplayName() == ADescr) return i;
    return -1;
}

TKorvaneAssetsPackage* TKorvaneAssetsManager::GetPackage(const TGUID& AGUID) const
{
    const int index = GetPackageIndex(AGUID);
    return index < 0 ? nullptr : Packages(index);
}

TKorvaneAssetsPackage* TKorvaneAssetsManager::GetPackage(std::string_view ADescr) const
{
    const int index = GetPackageIndex(ADescr);
    return index < 0 ? nullptr : Packages(index);
}

// Indices out of range are ignored. This is why RemovePackage with an unknown GUID or name, whose
// lookup yields -1, does nothing.
void TKorvaneAssetsManager::RemovePackageAt(int AIdx)
{
    if (AIdx >= 0 && AIdx < PackageCount()) FPackages->Delete(AIdx);
}

void TKorvaneAssetsManager::RemovePackage(const TGUID& AGUID) { RemovePackageAt(GetPackageIndex(AGUID)); }

void TKorvaneAssetsManager::RemovePackage(std::string_view ADescr) { RemovePackageAt(GetPackageIndex(ADescr)); }

void TKorvaneAssetsManager::ClearPackages() { FPackages->Clear(); }

TKorvaneAssetsPackage* TKorvaneAssetsManager::LoadPackageFromFile(const std::string& AFilename)
{
    TKorvaneAssetsPackage* package = AddEmptyPackage(ExtractAssetFileName(AFilename));
    // If LoadFromFile throws, the guard deletes the package at the end of the list, where
    // AddEmptyPackage's package is expected to sit. Dismissing the guard after a successful load
    // keeps the package.
    TScopeGuard remove([&] { RemovePackageAt(PackageCount() - 1); });
    package->LoadFromFile(AFilename);
    remove.Dismiss();
    return package;
}

void TKorvaneAssetsManager::Refresh()
{
    for (int i = 0; i < PackageCount(); ++i) Packages(i)->Refresh();
}

// Adds the manager object's own size to each package's GetSize(). The archive table is not counted
// apart from the pointer inside the manager.
int64_t TKorvaneAssetsManager::GetSize() const
{
    int64_t size = int64_t(sizeof(*this));
    for (int i = 0; i < PackageCount(); ++i) size += Packages(i)->GetSize();
    return size;
}
// ---------------------------------------------------------------------------
// The service the definitions reach texture assets through

namespace {
class TTextureAssetService final : public ITextureAssetService {
public:
    TOwned<ITextureAsset> CreateStandalone() override { return MakeOwned<TKorvaneTextureAsset>(nullptr); }

    // Returns the texture with id AId from the owner's texture sub-group, or from the package's
    // texture group when AOwner is null. A texture that is found comes back with AAdded false.
    // Otherwise an empty texture is added under AId and AAdded is set to true.
    ITextureAsset* FindOrAddInPackage(TKorvaneAssetsPackage& APackage, TKorvaneAsset* AOwner, const TGUID& AId,
                                      bool& AAdded) override
    {
        const int group = TKorvaneAssetsPackage::TextureGroup;
        AAdded = false;
        if (auto* found = dynamic_cast<TKorvaneTextureAsset*>(APackage.GetOwnerAssetFromId(AOwner, group, AId)))
            return found;
        // GetOwnerAssetFromId has checked the owner's sub-group; the package's
        // own group may still be missing.
        TKorvaneAssetsGroup* textures = AOwner ? AOwner->GetSubGroup(group) : APackage.GetGroup(group);
        auto* asset = textures ? dynamic_cast<TKorvaneTextureAsset*>(textures->AddEmptyAsset(AId)) : nullptr;
        // This raises when the target group is missing, or when AddEmptyAsset produced something
        // that is not a texture asset.
        if (!asset) RaiseInvalidAssetGroup(group, GUIDToString(AId));
        AAdded = true;
        return asset;
    }

    TObject* PackageObject(TKorvaneAssetsPackage* APackage) override { return APackage; }
    TKorvaneAssetsPackage* AsPackage(TObject* AObject) override { return dynamic_cast<TKorvaneAssetsPackage*>(AObject); }

    // Accepts both the qualified name and the class name, so either spelling identifies a texture.
    bool IsTextureAssetType(std::string_view AType) const override
    {
        return AType == TKorvaneTextureAsset::QualifiedName || AType == TKorvaneTextureAsset::StaticClassName();
    }
};

TTextureAssetService GTextureAssets;

// The list is built on first use and then reused, so registration and unregistration walk the same
// twelve classes in the same order.
const std::vector<TClass>& AssetClassesToRegister()
{
    static const std::vector<TClass> classes = {
        TKorvaneAsset::StaticClass(),          TKorvaneTextureAsset::StaticClass(),
        TKorvaneModelAsset::StaticClass(),     TKorvaneStreamAsset::StaticClass(),
        TKorvaneAudioAsset::StaticClass(),     TKorvaneVideoAsset::StaticClass(),
        TKorvaneMiscAsset::StaticClass(),      TKorvaneDialogueAsset::StaticClass(),
        TKorvaneInventoryAsset::StaticClass(), TKorvaneScriptAsset::StaticClass(),
        TKorvanePrefabAsset::StaticClass(),    TKorvaneSkillsAsset::StaticClass()};
    return classes;
}
} // namespace

namespace units {
// The service is installed before any asset class is registered, and the manager class is
// registered last.
void AssetsManagerInitialize()
{
    InstallTextureAssetService(&GTextureAssets);
    for (TClass c : AssetClassesToRegister()) RegisterClass(c);
    RegisterClass(TKorvaneAssetsManager::StaticClass());
}
// Undoes AssetsManagerInitialize in reverse: the manager class goes first, then the asset classes,
// and the texture service is removed last.
void AssetsManagerFinalize()
{
    UnRegisterClass(TKorvaneAssetsManager::StaticClass());
    for (TClass c : AssetClassesToRegister()) UnRegisterClass(c);
    InstallTextureAssetService(nullptr);
}
} // namespace units

} // namespace korvane
