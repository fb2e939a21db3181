#pragma once
// A stand-in for the asset layer's texture assets, for the tests of the layers
// that reach texture assets only through the definitions' service (the
// definitions and the materials): their programs install the service double
// at start-up (their *TestUnits.cpp). It answers to its own type name,
// "Tests.TTextureAssetDouble", so the texts those tests read name it.
//
// The asset keeps the names it is given the way a texture asset does: an
// import's name is its original file name and the file-name part of it its
// file name. Packages and owner assets are doubles too, handed to the code
// under test as the opaque handles it passes back to the service.

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Korvane.Context.Texturing.h"
#include "Korvane.DefTypes.Assets.h"
#include "Platform.Bitmaps.h"
#include "Platform.JSON.h"
#include "Platform.SysUtils.h"

namespace korvane::test {

class TTextureAssetDouble final : public TObject, public ITextureAsset {
public:
    static constexpr const char* TypeName = "Tests.TTextureAssetDouble";

    explicit TTextureAssetDouble(bool AStandalone = true) : FStandalone(AStandalone) {}
    std::string ClassName() const override { return "TTextureAssetDouble"; }

    TObject* AsObject() override { return this; }
    const TGUID& Id() const override { return FId; }
    const std::string& OriginalFilename() const override { return FOriginal; }
    const std::string& Filename() const override { return FFilename; }
    bool IsStandalone() const override { return FStandalone; }
    void SetIsStandalone(bool AValue) override { FStandalone = AValue; }
    bool Cached() const override { return FCached; }
    TBitmap* GetBitmap() override
    {
        if (!FBitmap) FBitmap.reset(new TKorvaneTextureBitmap());
        return FBitmap.get();
    }
    std::unique_ptr<TJSONObject> ToJSON() const override
    {
        auto obj = std::make_unique<TJSONObject>();
        obj->AddPair("Type", TypeName);
        obj->AddPair("Id", GUIDToString(FId));
        obj->AddPair("Filename", URLEncode(FFilename));
        obj->AddPair("OriginalFilename", URLEncode(FOriginal));
        return obj;
    }
    void FromJSON(const TJSONObject& AValue) override
    {
        const TJSONValue* id = AValue.GetValue("Id");
        if (!id) throw Exception("texture asset double: no id");
        FId = StringToGUID(id->Value());
        if (const TJSONValue* v = AValue.GetValue("Filename")) FFilename = URLDecode(v->Value());
        if (const TJSONValue* v = AValue.GetValue("OriginalFilename")) FOriginal = URLDecode(v->Value());
    }
    void ImportFromFile(const std::string& AFilename, uint32_t = 0) override
    {
        SetNames(AFilename);
        std::ifstream file(AFilename, std::ios::binary);
        if (!file) throw Exception("texture asset double: cannot open " + AFilename);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        FBitmap.reset(new TKorvaneTextureBitmap());
        FBitmap->LoadFromMemory(bytes);
        Imports.push_back(AFilename);
    }
    void ImportFromStream(const std::string& AFilename, TStream* = nullptr, uint32_t = 0) override
    {
        SetNames(AFilename);
        Imports.push_back(AFilename);
    }
    void ImportFromCachedBitmap(const std::string& AFilename, TOwned<TBitmap> ABitmap) override
    {
        SetNames(AFilename);
        FCached = true;
        FStandalone = true;
        FBitmap = std::move(ABitmap);
    }

    // The names it was imported under, in order.
    std::vector<std::string> Imports;

private:
    void SetNames(const std::string& AFilename)
    {
        if (AFilename.empty()) throw Exception("texture asset double: empty file name");
        FOriginal = AFilename;
        FFilename = ExtractAssetFileName(AFilename);
    }

    TGUID FId = TGUID::Empty();
    std::string FOriginal, FFilename;
    bool FStandalone;
    bool FCached = false;
    TOwned<TBitmap> FBitmap;
};

// Texture assets by id, owned: a package's texture group or an owner asset's.
struct TTextureGroupDouble {
    std::map<std::string, TOwned<TTextureAssetDouble>> Assets;
};

// A package with a texture group, and an owner asset with or without one.
class TTexturePackageDouble final : public TObject {
public:
    std::string ClassName() const override { return "TTexturePackageDouble"; }
    TKorvaneAssetsPackage* Handle() { return reinterpret_cast<TKorvaneAssetsPackage*>(this); }
    TTextureGroupDouble Textures;
};
class TTextureOwnerDouble final : public TObject {
public:
    std::string ClassName() const override { return "TTextureOwnerDouble"; }
    TKorvaneAsset* Handle() { return reinterpret_cast<TKorvaneAsset*>(this); }
    std::unique_ptr<TTextureGroupDouble> Textures; // none: the owner has no texture group
};

class TTextureAssetServiceDouble final : public ITextureAssetService {
public:
    TOwned<ITextureAsset> CreateStandalone() override { return MakeOwned<TTextureAssetDouble>(true); }
    ITextureAsset* FindOrAddInPackage(TKorvaneAssetsPackage& APackage, TKorvaneAsset* AOwner, const TGUID& AId,
                                      bool& AAdded) override
    {
        TTextureGroupDouble* group = AOwner ? reinterpret_cast<TTextureOwnerDouble*>(AOwner)->Textures.get()
                                            : &reinterpret_cast<TTexturePackageDouble&>(APackage).Textures;
        if (!group) throw Exception("texture asset double: no texture group for " + GUIDToString(AId));
        auto& slot = group->Assets[GUIDToString(AId)];
        AAdded = !slot;
        if (!slot) slot = MakeOwned<TTextureAssetDouble>(false);
        return slot.get();
    }
    TObject* PackageObject(TKorvaneAssetsPackage* APackage) override
    {
        return reinterpret_cast<TTexturePackageDouble*>(APackage);
    }
    TKorvaneAssetsPackage* AsPackage(TObject* AObject) override
    {
        auto* package = dynamic_cast<TTexturePackageDouble*>(AObject);
        return package ? package->Handle() : nullptr;
    }
    bool IsTextureAssetType(std::string_view AType) const override { return AType == TTextureAssetDouble::TypeName; }
};

} // namespace korvane::test
