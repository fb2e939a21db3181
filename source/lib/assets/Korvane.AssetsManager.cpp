#include "Korvane.AssetsManager.h"

#include <filesystem>
#include <fstream>

#include "Korvane.Context.Texturing.h"
#include "Korvane.Imaging.Bitmap.h"
#include "Korvane.Imaging.DDS.h"
#include "Korvane.Imaging.TGA.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsGroup, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsPackage, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneTextureAsset, "Korvane.AssetsManager")

// ---- TKorvaneAsset ----

TKorvaneAsset::TKorvaneAsset(TKorvaneAssetsGroup* AGroup) : FGroup(AGroup) {}

TKorvaneAsset::~TKorvaneAsset() = default;

TKorvaneAssetsPackage* TKorvaneAsset::Package() const { return FGroup ? FGroup->Package() : nullptr; }

TKorvaneAssetsGroup* TKorvaneAsset::AddSubGroup(TKorvaneAssetFactory AAssetClass)
{
    FSubGroups.push_back(MakeOwned<TKorvaneAssetsGroup>(Package(), this, AAssetClass));
    return FSubGroups.back().get();
}

TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroup(int AIdx) const
{
    if (AIdx < 0 || AIdx >= SubGroupCount()) return nullptr;
    return FSubGroups[static_cast<size_t>(AIdx)].get();
}

// ---- TKorvaneAssetsGroup ----

TKorvaneAssetsGroup::TKorvaneAssetsGroup(TKorvaneAssetsPackage* APackage, TKorvaneAsset* AOwnerAsset,
                                         TKorvaneAssetFactory AAssetClass)
    : FPackage(APackage), FOwnerAsset(AOwnerAsset), FAssetClass(AAssetClass)
{
}

TKorvaneAssetsGroup::~TKorvaneAssetsGroup() = default;

TKorvaneAssetsPackage* TKorvaneAssetsGroup::Package() const
{
    // A sub-group follows its owner asset into whatever package that is in.
    if (FOwnerAsset) return FOwnerAsset->Package();
    return FPackage;
}

TKorvaneAsset* TKorvaneAssetsGroup::Items(int AIdx) const
{
    if (AIdx < 0 || AIdx >= Count()) throw EListError(Format("List index out of bounds (%d)", AIdx));
    return FAssets[static_cast<size_t>(AIdx)].get();
}

TKorvaneAsset* TKorvaneAssetsGroup::FindAsset(const TGUID& AId) const
{
    for (const auto& asset : FAssets)
        if (asset->Id() == AId) return asset.get();
    return nullptr;
}

TKorvaneAsset* TKorvaneAssetsGroup::AddEmptyAsset(const TGUID& AId)
{
    if (!FAssetClass) return nullptr;
    TKorvaneAssetsPackage* package = Package();
    if (package && package->OnBeforeModify) package->OnBeforeModify(package);
    TOwned<TKorvaneAsset> asset(FAssetClass(this));
    asset->SetId(AId);
    FAssets.push_back(std::move(asset));
    TKorvaneAsset* added = FAssets.back().get();
    if (package && package->OnAfterModify) package->OnAfterModify(package);
    return added;
}

// ---- TKorvaneAssetsPackage ----

TKorvaneAssetsPackage::~TKorvaneAssetsPackage() = default;

TKorvaneAssetsGroup* TKorvaneAssetsPackage::AddGroup(TKorvaneAssetFactory AAssetClass)
{
    FGroups.push_back(MakeOwned<TKorvaneAssetsGroup>(this, nullptr, AAssetClass));
    return FGroups.back().get();
}

TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroup(int AIdx) const
{
    if (AIdx < 0 || AIdx >= GroupCount()) return nullptr;
    return FGroups[static_cast<size_t>(AIdx)].get();
}

TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromId(TKorvaneAsset* AOwner, int AGroup, const TGUID& AId) const
{
    TKorvaneAssetsGroup* group = nullptr;
    if (AOwner) {
        group = AOwner->GetSubGroup(AGroup);
        if (!group)
            throw EKorvaneAssetsException(
                Format("invalid group name \"%d\" for asset \"%s\"", AGroup, GUIDToString(AId)));
    } else group = GetGroup(AGroup);
    return group ? group->FindAsset(AId) : nullptr;
}

// ---- TKorvaneTextureAsset ----

TKorvaneTextureAsset::TKorvaneTextureAsset(TKorvaneAssetsGroup* AGroup) : TKorvaneAsset(AGroup) {}

TKorvaneTextureAsset::~TKorvaneTextureAsset() = default;

TBitmap* TKorvaneTextureAsset::GetBitmap()
{
    if (!FBitmap) FBitmap.reset(new TKorvaneTextureBitmap());
    if (!FCached && !FLoadTried && FBitmap->IsEmpty() && !FOriginalFilename.empty()) {
        FLoadTried = true;
        std::error_code error;
        if (std::filesystem::is_regular_file(FOriginalFilename, error)) ImportFromFile(FOriginalFilename);
    }
    return FBitmap.get();
}

std::unique_ptr<TJSONObject> TKorvaneTextureAsset::ToJSON() const
{
    auto obj = std::make_unique<TJSONObject>();
    obj->AddPair("Type", QualifiedName);
    obj->AddPair("Id", GUIDToString(Id()));
    obj->AddPair("Version", "1.3");
    obj->AddPair("Filename", URLEncode(FFilename));
    obj->AddPair("Extension", FExtension);
    obj->AddPair("OriginalFilename", URLEncode(FOriginalFilename));
    return obj;
}

void TKorvaneTextureAsset::FromJSON(const TJSONObject& AValue)
{
    const TJSONValue* id = AValue.GetValue("Id");
    if (!id) throw Exception("failed to load asset - id not set");
    SetId(StringToGUID(id->Value()));
    if (const TJSONValue* v = AValue.GetValue("Filename")) FFilename = URLDecode(v->Value());
    if (const TJSONValue* v = AValue.GetValue("Extension")) FExtension = v->Value();
    if (const TJSONValue* v = AValue.GetValue("OriginalFilename")) FOriginalFilename = URLDecode(v->Value());
}

void TKorvaneTextureAsset::SetNames(const std::string& AFilename)
{
    if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
    FOriginalFilename = AFilename;
    FFilename = ExtractAssetFileName(AFilename);
}

void TKorvaneTextureAsset::LoadPicture(std::span<const uint8_t> ABytes, const std::string& AFilename)
{
    auto bitmap = TOwned<TBitmap>(new TKorvaneTextureBitmap());
    // DDS and TGA go through the image library (the first image of the file);
    // the other picture formats through the bitmap's own decoders.
    const std::string extension = LowerCase(ExtractAssetFileExt(AFilename));
    std::unique_ptr<TImageFileFormat> format;
    if (extension == ".dds") format = std::make_unique<TDDSFileFormat>();
    else if (extension == ".tga") format = std::make_unique<TTargaFileFormat>();
    if (format) {
        TDynImageDataArray images;
        struct TRelease {
            TDynImageDataArray& Images;
            ~TRelease() { FreeImageDataArray(Images); }
        } release{images};
        if (!format->LoadFromMemory(ABytes.data(), int64_t(ABytes.size()), images, true))
            throw EReadError(Format("Picture \"%s\" holds no image that can be loaded", AFilename));
        ImageDataToBitmap(images[0], *bitmap);
    } else bitmap->LoadFromMemory(ABytes);
    FBitmap = std::move(bitmap);
}

void TKorvaneTextureAsset::ImportFromFile(const std::string& AFilename, uint32_t AFlags)
{
    SetNames(AFilename);
    if (!Group() && FExtension.empty()) FExtension = ExtractAssetFileExt(AFilename);
    std::ifstream file(AFilename, std::ios::binary | std::ios::ate);
    if (!file) throw EReadError(Format("Cannot open file \"%s\"", AFilename));
    const std::streamoff size = file.tellg();
    if (size < 0 || size > MaxPictureBytes)
        throw EReadError(Format("Picture file \"%s\" is too big", AFilename));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        throw EReadError(Format("Cannot read file \"%s\"", AFilename));
    LoadPicture(bytes, AFilename);
    FLoadTried = true;
    if (AFlags & aifCacheBitmap) FCached = true;
}

void TKorvaneTextureAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, uint32_t AFlags)
{
    SetNames(AFilename);
    if (AStream && (AFlags & aifCacheBitmap)) {
        const int64_t size = AStream->Remaining();
        if (size > MaxPictureBytes) throw EReadError("Picture stream is too big");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        AStream->ReadBuffer(bytes.data(), size);
        LoadPicture(bytes, AFilename);
        FCached = true;
    }
    if (!Group() && FExtension.empty()) FExtension = ExtractAssetFileExt(AFilename);
}

void TKorvaneTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, TOwned<TBitmap> ABitmap)
{
    SetNames(AFilename);
    FExtension = ExtractAssetFileExt(AFilename);
    FCached = true;
    FIsStandalone = true;
    FBitmap = std::move(ABitmap);
}

// ---------------------------------------------------------------------------
// The service the definitions reach texture assets through

namespace {
class TTextureAssetService final : public ITextureAssetService {
public:
    TOwned<ITextureAsset> CreateStandalone() override { return MakeOwned<TKorvaneTextureAsset>(nullptr); }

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
        if (!asset)
            throw EKorvaneAssetsException(
                Format("invalid group name \"%d\" for asset \"%s\"", group, GUIDToString(AId)));
        AAdded = true;
        return asset;
    }

    TObject* PackageObject(TKorvaneAssetsPackage* APackage) override { return APackage; }
    TKorvaneAssetsPackage* AsPackage(TObject* AObject) override { return dynamic_cast<TKorvaneAssetsPackage*>(AObject); }

    bool IsTextureAssetType(std::string_view AType) const override
    {
        return AType == TKorvaneTextureAsset::QualifiedName || AType == TKorvaneTextureAsset::StaticClassName();
    }
};

TTextureAssetService GTextureAssets;
} // namespace

namespace units {
void AssetsManagerInitialize() { InstallTextureAssetService(&GTextureAssets); }
void AssetsManagerFinalize() { InstallTextureAssetService(nullptr); }
} // namespace units

} // namespace korvane
