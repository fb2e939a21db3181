#pragma once
// The kinds of asset that carry data: textures (a picture), models (a model
// definition) and stream assets (bytes kept as they are, from which the
// game-data kinds build their component on first use).

#include <cstdint>
#include <span>
#include <string>

#include "Korvane.AssetsManager.Package.h"
#include "Korvane.DefTypes.Assets.h"
#include "Platform.Bitmaps.h"

namespace korvane {

// The model file layer reads and writes model assets' data through this
// service, which it installs at start-up.
class IKorvaneModelAssetCodec {
public:
    // The model in AStream, read by the loader of the options' extension.
    virtual TOwned<TModelDef> LoadModelDef(TStream* AStream, const TKorvaneLoadOptions& AOptions) = 0;
    // AModel as a native model file: JSON, neither compressed nor indented.
    virtual void SaveModelDef(TModelDef* AModel, TStream* AStream) = 0;
    // The texture limits of the model load running on this thread ((0, 0): none).
    virtual TPoint CurrentTextureLimits() = 0;
    // Shrinks ABitmap to the limits; true when it changed.
    virtual bool LimitTextureSize(TBitmap* ABitmap, TPoint ALimits) = 0;

protected:
    ~IKorvaneModelAssetCodec() = default;
};
// nullptr uninstalls; the codec must outlive its installation.
void InstallModelAssetCodec(IKorvaneModelAssetCodec* ACodec);
// The installed codec, or nullptr.
IKorvaneModelAssetCodec* ModelAssetCodec();
class TKorvaneTextureAsset : public TKorvaneAsset, public ITextureAsset {
    KORVANE_CLASS(TKorvaneTextureAsset, TKorvaneAsset)

    // The qualified class name written as the asset's "Type".
    static constexpr const char* QualifiedName = "Korvane.AssetsManager.TKorvaneTextureAsset";
    // The most bytes a picture file or stream may hold.
    static constexpr int64_t MaxPictureBytes = int64_t(1) << 29;

    explicit TKorvaneTextureAsset(TKorvaneAssetsGroup* AGroup);
    ~TKorvaneTextureAsset() override;
    // The factory of texture groups.
    static TKorvaneAsset* CreateInGroup(TKorvaneAssetsGroup* AGroup) { return new TKorvaneTextureAsset(AGroup); }
    TKorvaneAssetFactory AssetClass() const override { return CreateInGroup; }

    TObject* AsObject() override { return this; }
    const TGUID& Id() const override { return TKorvaneAsset::Id(); }
    const std::string& OriginalFilename() const override { return FOriginalFilename; }
    const std::string& Filename() const override { return FFilename; }
    const std::string& Extension() const { return FExtension; }
    bool IsStandalone() const override { return FIsStandalone; }
    void SetIsStandalone(bool AValue) override { FIsStandalone = AValue; }
    bool Cached() const override { return FCached; }

    // The asset's picture, owned by the asset: the cached one, else the
    // package archive's copy, else the file it was imported from (decoded by
    // its extension: ".dds" and ".tga" through the image library, the other
    // picture formats through the bitmap's decoders), kept from then on. An
    // empty picture when none can be found; a missing or invalid extension or
    // an unsupported format raises EKorvaneAssetsException.
    TBitmap* GetBitmap() override;

    // The base keys, then "OriginalFilename" (URL-encoded): the path the
    // picture was imported from, which a model's definition keeps.
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // The same with "OriginalFilename" the file name alone: a package does
    // not carry its author's folders to other machines.
    std::unique_ptr<TJSONObject> ToArchiveJSON() const override;
    // The base keys, then "OriginalFilename" when present.
    void FromJSON(const TJSONObject& AValue) override;

    // Records the names and loads the picture of the file (EReadError when it
    // cannot be read or is no picture).
    void ImportFromFile(const std::string& AFilename, uint32_t AFlags = 0) override;
    // Records the names (an empty name raises "AssetsManager.TextureAsset -
    // filename empty"); with aifCacheBitmap and a stream, the stream's picture
    // (from its position on) becomes the cached bitmap. The asset takes the
    // file's extension when it has none; one in a package's archive is stored
    // there when the archive lacks it.
    void ImportFromStream(const std::string& AFilename, TStream* AStream = nullptr, uint32_t AFlags = 0) override;
    // Records the names and the extension, marks the asset cached and stand-alone
    // and keeps ABitmap itself as its picture.
    void ImportFromCachedBitmap(const std::string& AFilename, TOwned<TBitmap> ABitmap) override;

    // Writes the base entries and the picture as PNG under the asset's file
    // name, once: an archive that holds the picture already is left alone.
    void StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder) override;
    int64_t GetSize() const override;

private:
    std::unique_ptr<TJSONObject> JSONWithOriginal(const std::string& AOriginal) const;
    void SetNames(const std::string& AFilename);
    // Decodes a picture file's bytes into the bitmap; the file name's extension
    // picks the decoder (".dds" and ".tga" through the image library).
    void LoadPicture(std::span<const uint8_t> ABytes, const std::string& AFilename);
    // The picture stored in the archive, or nullptr.
    TOwned<TBitmap> LoadBitmapFromArchive(TKorvaneArchiveReference* AArchive);
    void ApplyTextureLimits();

    std::string FOriginalFilename;
    // A load from OriginalFilename was tried already.
    bool FLoadTried = false;
    TOwned<TBitmap> FBitmap;
};

class TKorvaneModelAsset : public TKorvaneAsset {
    KORVANE_CLASS(TKorvaneModelAsset, TKorvaneAsset)

    // With its ten sub-groups, model to skills.
    explicit TKorvaneModelAsset(TKorvaneAssetsGroup* AGroup);
    ~TKorvaneModelAsset() override;
    static TKorvaneAsset* CreateInGroup(TKorvaneAssetsGroup* AGroup) { return new TKorvaneModelAsset(AGroup); }
    TKorvaneAssetFactory AssetClass() const override { return CreateInGroup; }

    TModelDef* Model() const { return FModel.get(); }
    // Takes the definition (its Asset becomes this asset) and, unless the
    // asset is being read, stores the asset into its package's archive.
    void SetModel(TOwned<TModelDef> AModel);
    // The options a load of this asset's model uses: the package's user
    // options (with this asset's name) when set, else options of its own.
    TKorvaneLoadOptions BuildLoadOptions() const;

    // Loads the model by the file's extension (the model layer's loaders).
    void ImportFromStream(const std::string& AFilename, TStream* AStream = nullptr, uint32_t AFlags = 0) override;
    // Writes the base entries and the model as a native model file (JSON)
    // under the asset's file name; with a model, the extension becomes ".kvr".
    void StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder) override;
    void ReadFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder) override;
    int64_t GetSize() const override;

private:
    // Holds AModel (the definition a loader may have handed this asset
    // already) and frees the one held before.
    void TakeModel(TOwned<TModelDef> AModel);

    TOwned<TModelDef> FModel;
    // An import under way stores the asset once it has its model.
    bool FImporting = false;
};

// An asset whose data are bytes kept as they are.
class TKorvaneStreamAsset : public TKorvaneAsset {
    KORVANE_CLASS(TKorvaneStreamAsset, TKorvaneAsset)

    // The most bytes a stream asset takes.
    static constexpr int64_t MaxStreamBytes = TKorvaneZipFile::MaxEntryBytes;

    explicit TKorvaneStreamAsset(TKorvaneAssetsGroup* AGroup);
    ~TKorvaneStreamAsset() override;

    TMemoryStream* Stream() const { return FStream.get(); }

    // Copies the stream's bytes from its position on; the extension must be
    // one of the class's ("AssetsManager.AudioAsset - unsupported file format
    // "%s"" otherwise).
    void ImportFromStream(const std::string& AFilename, TStream* AStream = nullptr, uint32_t AFlags = 0) override;
    void StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder) override;
    void ReadFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder) override;
    int64_t GetSize() const override;

private:
    TOwned<TMemoryStream> FStream;
};

#define KORVANE_STREAM_ASSET(Name)                                                                            \
    class Name : public TKorvaneStreamAsset {                                                                 \
        KORVANE_CLASS(Name, TKorvaneStreamAsset)                                                              \
        using TKorvaneStreamAsset::TKorvaneStreamAsset;                                                       \
        static TKorvaneAsset* CreateInGroup(TKorvaneAssetsGroup* AGroup) { return new Name(AGroup); }         \
        TKorvaneAssetFactory AssetClass() const override { return CreateInGroup; }

KORVANE_STREAM_ASSET(TKorvaneAudioAsset) };
KORVANE_STREAM_ASSET(TKorvaneVideoAsset) };
KORVANE_STREAM_ASSET(TKorvaneMiscAsset) };
KORVANE_STREAM_ASSET(TKorvaneScriptAsset) };
KORVANE_STREAM_ASSET(TKorvanePrefabAsset) };

KORVANE_STREAM_ASSET(TKorvaneDialogueAsset)
    ~TKorvaneDialogueAsset() override;
    // The dialogue system loaded from the asset's bytes on the first call and
    // kept; nullptr while the asset holds no bytes.
    TKorvaneDialogueSystem* DialogueSystem();
private:
    TKorvaneDialogueSystem* FDialogueSystem = nullptr;
};

KORVANE_STREAM_ASSET(TKorvaneInventoryAsset)
    ~TKorvaneInventoryAsset() override;
    // The inventory loaded from the asset's bytes on the first call and kept;
    // nullptr while the asset holds no bytes.
    TKorvaneInventory* Inventory();
private:
    TKorvaneInventory* FInventory = nullptr;
};

KORVANE_STREAM_ASSET(TKorvaneSkillsAsset)
    ~TKorvaneSkillsAsset() override;
    // The skill system loaded from the asset's bytes on the first call and
    // kept; nullptr while the asset holds no bytes.
    TKorvaneSkillSystem* SkillSystem();
private:
    TKorvaneSkillSystem* FSkillSystem = nullptr;
};

#undef KORVANE_STREAM_ASSET

} // namespace korvane
