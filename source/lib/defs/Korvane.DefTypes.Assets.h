#pragma once
// Texture assets as the definitions see them. The asset layer's texture asset
// implements ITextureAsset, and its start-up installs the service that makes
// texture assets and finds them in packages; the definitions (and the
// materials that store themselves as definitions) need nothing else of it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform.Bitmaps.h"
#include "Platform.Classes.h"
#include "Platform.JSON.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

class TKorvaneAsset;
class TKorvaneAssetsPackage;

// Flags of a texture asset's imports.
enum TKorvaneAssetImportFlag : uint32_t {
    // The stream's picture becomes the asset's cached bitmap.
    aifCacheBitmap = 2,
};

// Characters A-Z, a-z, 0-9, "@" and ! $ ' ( ) * - . _ stay; a blank becomes
// "+"; every other byte becomes "%" and two upper-case hexadecimal digits.
std::string URLEncode(std::string_view AText);
// Reverses URLEncode; a "%" without two hexadecimal digits raises EConvertError.
std::string URLDecode(std::string_view AText);
// What follows the last backslash, slash or colon (the whole text without any).
std::string ExtractAssetFileName(std::string_view AFilename);
// The extension of the file-name part, its point included ("" without one).
std::string ExtractAssetFileExt(std::string_view AFilename);

class ITextureAsset {
public:
    // The asset as a framework object: it is freed (and owned) as one.
    virtual TObject* AsObject() = 0;
    virtual const TGUID& Id() const = 0;
    virtual const std::string& OriginalFilename() const = 0;
    virtual const std::string& Filename() const = 0;
    virtual bool IsStandalone() const = 0;
    virtual void SetIsStandalone(bool AValue) = 0;
    virtual bool Cached() const = 0;
    // The asset's picture, owned by the asset (loaded on the first request).
    virtual TBitmap* GetBitmap() = 0;
    virtual std::unique_ptr<TJSONObject> ToJSON() const = 0;
    virtual void FromJSON(const TJSONObject& AValue) = 0;
    virtual void ImportFromFile(const std::string& AFilename, uint32_t AFlags = 0) = 0;
    virtual void ImportFromStream(const std::string& AFilename, TStream* AStream = nullptr, uint32_t AFlags = 0) = 0;
    virtual void ImportFromCachedBitmap(const std::string& AFilename, TOwned<TBitmap> ABitmap) = 0;

protected:
    ~ITextureAsset() = default;
};

class ITextureAssetService {
public:
    // A new texture asset of no package; the caller owns it.
    virtual TOwned<ITextureAsset> CreateStandalone() = 0;
    // The texture asset with AId in the texture group of AOwner's sub-groups
    // (with an owner asset) or of APackage, or a new one added to that group;
    // AAdded tells which. Raises EKorvaneAssetsException "invalid group name
    // "%d" for asset "%s"" when the group is not there.
    virtual ITextureAsset* FindOrAddInPackage(TKorvaneAssetsPackage& APackage, TKorvaneAsset* AOwner,
                                              const TGUID& AId, bool& AAdded) = 0;
    // A package as an object and back (nullptr when AObject is no package).
    virtual TObject* PackageObject(TKorvaneAssetsPackage* APackage) = 0;
    virtual TKorvaneAssetsPackage* AsPackage(TObject* AObject) = 0;
    // Whether AType (an asset's "Type") names the texture asset class.
    virtual bool IsTextureAssetType(std::string_view AType) const = 0;

protected:
    ~ITextureAssetService() = default;
};

// nullptr uninstalls; the service must outlive its installation.
void InstallTextureAssetService(ITextureAssetService* AService);
// The installed service; raises Exception "texture assets are not available
// (the asset layer has not started)" when there is none.
ITextureAssetService& TextureAssetService();

} // namespace korvane
