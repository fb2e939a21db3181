/*
 * Lists the asset kinds that groups can hold, and maps each kind's factory and names to its file
 * extensions, with lookups by factory, by name and by extension. A process-wide model codec
 * pointer, installed from outside, carries every model load and save. It also supplies the texture
 * size limits. Texture assets find their picture lazily, from the cache, then the package archive,
 * then the file they were imported from, and store it as PNG. Model assets own a model definition
 * and hand it over with care for other holders. Stream assets keep raw bytes, from which the
 * dialogue, inventory and skills kinds build their component on first use.
 */
#include "Korvane.AssetsManager.AssetKinds.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Korvane.AssetsManager.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Imaging.Bitmap.h"
#include "Korvane.Imaging.DDS.h"
#include "Korvane.Imaging.TGA.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Utils.Inventory.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.Log.h"

namespace korvane {

// TKorvaneStreamAsset is registered here but has no entry in the class table below, so no group is
// created for it by extension.
KORVANE_IMPLEMENT_CLASS(TKorvaneTextureAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneModelAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneStreamAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneAudioAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneVideoAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneMiscAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneDialogueAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneInventoryAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneScriptAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvanePrefabAsset, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneSkillsAsset, "Korvane.AssetsManager")

// ---- asset classes ----

std::string TKorvaneAssetClassInfo::QualifiedName() const { return std::string("Korvane.AssetsManager.") + ClassName; }

// The match is exact and case-sensitive, so ".PNG" does not match ".png". Callers such as
// ByExtension lowercase the extension first.
bool TKorvaneAssetClassInfo::IsExtensionSupported(std::string_view AExt) const
{
    return std::find(Extensions.begin(), Extensions.end(), AExt) != Extensions.end();
}

// A function-local static array, built once on first call, so the span and the pointers the Find
// functions return stay valid for the program's life. The third field equals the entry's position.
// AssetClassName indexes this array by group index, and the model asset adds its sub-groups in
// this order, so reordering entries changes which class a class-less group gets.
std::span<const TKorvaneAssetClassInfo> KorvaneAssetClasses()
{
    static const TKorvaneAssetClassInfo classes[] = {
        {"TKorvaneModelAsset", TKorvaneModelAsset::CreateInGroup, 0, "MODEL", "MODELS",
         {".obj", ".kvr", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".glb", ".babylon", ".ply",
          ".skp"}},
        {"TKorvaneTextureAsset", TKorvaneTextureAsset::CreateInGroup, 1, "TEXTURE", "TEXTURES",
         {".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"}},
        {"TKorvaneAudioAsset", TKorvaneAudioAsset::CreateInGroup, 2, "AUDIO", "AUDIO",
         {".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u", ".midi", ".mod", ".mp2", ".mp3", ".ogg",
          ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm", ".xma"}},
        {"TKorvaneVideoAsset", TKorvaneVideoAsset::CreateInGroup, 3, "VIDEO", "VIDEO", {".mp4", ".mpg", ".mpeg"}},
        {"TKorvaneMiscAsset", TKorvaneMiscAsset::CreateInGroup, 4, "MISC", "MISC", {".txt", ".json", ".xml", ".pdf"}},
        {"TKorvaneDialogueAsset", TKorvaneDialogueAsset::CreateInGroup, 5, "DIALOGUE", "DIALOGUES", {".dlg", ".dia"}},
        {"TKorvaneInventoryAsset", TKorvaneInventoryAsset::CreateInGroup, 6, "INVENTORY", "INVENTORY", {".iff"}},
        {"TKorvaneScriptAsset", TKorvaneScriptAsset::CreateInGroup, 7, "SCRIPT", "SCRIPTS", {".pas"}},
        {"TKorvanePrefabAsset", TKorvanePrefabAsset::CreateInGroup, 8, "PREFAB", "PREFABS", {".prefab", ".prefabz"}},
        {"TKorvaneSkillsAsset", TKorvaneSkillsAsset::CreateInGroup, 9, "SKILLS", "SKILLS", {".ssf"}},
    };
    return classes;
}

// A null factory returns nullptr without scanning. Otherwise factories are compared as function
// pointers, and a factory with no table entry also gives nullptr.
const TKorvaneAssetClassInfo* FindAssetClass(TKorvaneAssetFactory AFactory)
{
    if (!AFactory) return nullptr;
    for (const TKorvaneAssetClassInfo& info : KorvaneAssetClasses())
        if (info.Factory == AFactory) return &info;
    return nullptr;
}

// Accepts either the short name or the qualified one, e.g. "TKorvaneTextureAsset" or
// "Korvane.AssetsManager.TKorvaneTextureAsset". QualifiedName builds a new string for each entry
// compared.
const TKorvaneAssetClassInfo* FindAssetClassByName(std::string_view AName)
{
    for (const TKorvaneAssetClassInfo& info : KorvaneAssetClasses())
        if (AName == info.ClassName || AName == info.QualifiedName()) return &info;
    return nullptr;
}

// Returns the first entry listing AExt. The caller must pass it lowercased with its dot, since
// IsExtensionSupported compares exactly.
const TKorvaneAssetClassInfo* GetSupportedAssetClass(std::string_view AExt)
{
    for (const TKorvaneAssetClassInfo& info : KorvaneAssetClasses())
        if (info.IsExtensionSupported(AExt)) return &info;
    return nullptr;
}

namespace {

// Not owned. InstallModelAssetCodec sets it, and model and texture assets read it.
IKorvaneModelAssetCodec* GModelCodec = nullptr;

// Model import, store and read call this and throw while no codec is installed. ApplyTextureLimits
// instead checks GModelCodec itself and skips quietly.
IKorvaneModelAssetCodec& RequireModelCodec()
{
    if (!GModelCodec) throw Exception("model assets are not available (the model file layer has not started)");
    return *GModelCodec;
}
} // namespace

void InstallModelAssetCodec(IKorvaneModelAssetCodec* ACodec) { GModelCodec = ACodec; }

IKorvaneModelAssetCodec* ModelAssetCodec() { return GModelCodec; }

// ---- TKorvaneTextureAsset ----

TKorvaneTextureAsset::TKorvaneTextureAsset(TKorvaneAssetsGroup* AGroup) : TKorvaneAsset(AGroup) {}

TKorvaneTextureAsset::~TKorvaneTextureAsset() = default;

// The entry read is the one StoreToArchive wrote as PNG, so it is decoded by the bitmap's own
// loader whatever FExtension says. A null archive or a missing entry gives nullptr, and GetBitmap
// then falls back to the original file.
TOwned<TBitmap> TKorvaneTextureAsset::LoadBitmapFromArchive(TKorvaneArchiveReference* AArchive)
{
    if (!AArchive) return nullptr;
    const std::string path = GetArchivePath() + "/" + ExtractAssetFileName(FFilename);
    if (!AArchive->FileExists(path)) return nullptr;
    const std::vector<uint8_t> bytes = AArchive->ReadBytes(path);
    auto bitmap = TOwned<TBitmap>(new TKorvaneTextureBitmap());
    bitmap->LoadFromMemory(bytes);
    return bitmap;
}

// No codec or no bitmap leaves the picture as is. Limits of (0, 0) mean none, while one non-zero
// side is enough to shrink, e.g. (1024, 0). LimitTextureSize's result is ignored.
void TKorvaneTextureAsset::ApplyTextureLimits()
{
    if (!GModelCodec || !FBitmap) return;
    const TPoint limits = GModelCodec->CurrentTextureLimits();
    if (limits.X != 0 || limits.Y != 0) GModelCodec->LimitTextureSize(FBitmap.get(), limits);
}

TBitmap* TKorvaneTextureAsset::GetBitmap()
{
    // A cached but empty bitmap does not count and falls through to the loading paths below.
    if (FCached && FBitmap && !FBitmap->IsEmpty()) return FBitmap.get();
    // An asset that names no file has no picture yet.
    if (FFilename.empty() && FExtension.empty()) {
        if (!FBitmap) FBitmap.reset(new TKorvaneTextureBitmap());
        return FBitmap.get();
    }
    // The extension is derived from the file name once and then kept in FExtension.
    if (FExtension.empty()) FExtension = ExtractAssetFileExt(FFilename);
    if (FExtension.empty())
        throw EKorvaneAssetsException(
            Format("AssetsManager.TextureAsset exception - missing file extension `%s`", FExtension));
    // An extension needs a leading dot and at least one more character, so "." or "png" is
    // rejected.
    if (FExtension.size() < 2 || FExtension[0] != '.')
        throw EKorvaneAssetsException(
            Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", FExtension));
    if (!FBitmap) FBitmap.reset(new TKorvaneTextureBitmap());
    // Set before the attempt, so a load that failed or threw is not retried: later calls return
    // whatever bitmap is there, possibly empty.
    if (FLoadTried) return FBitmap.get();
    FLoadTried = true;

    TKorvaneAssetsPackage* package = Package();
    // The archive is tried only for a package with a manager. A picture found there is marked
    // cached and skips ApplyTextureLimits.
    if (package && package->Manager() && !FFilename.empty()) {
        if (TOwned<TBitmap> stored = LoadBitmapFromArchive(package->Archive())) {
            FBitmap = std::move(stored);
            FCached = true;
            return FBitmap.get();
        }
    }
    // The file it was imported from, by its own name (not by its name part in
    // the current folder, which would be some other file).
    std::error_code error;
    // The error_code overload makes filesystem errors count as a missing file instead of throwing.
    // The miss is logged at debug level and the empty bitmap returned.
    if (FOriginalFilename.empty() || !std::filesystem::is_regular_file(FOriginalFilename, error)) {
        Log::d("failed to load texture %s (\"%s\") [%s]", FOriginalFilename, FFilename, GUIDToString(Id()));
        return FBitmap.get();
    }
    // Lowercased so that ".PNG" matches Known. The lowered form stays in FExtension.
    FExtension = LowerCase(FExtension);
    // The same set as the texture entry of the class table; a change to one needs the other.
    static const char* const Known[] = {".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".dds", ".tga"};
    if (std::find(std::begin(Known), std::end(Known), FExtension) == std::end(Known))
        throw EKorvaneAssetsException(
            Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", FExtension));
    TFileStream file(FOriginalFilename, fmOpenRead | fmShareDenyNone);
    // MaxPictureBytes is 1 << 29, i.e. 536870912 bytes.
    if (file.Size() > MaxPictureBytes)
        throw EReadError(Format("Picture file \"%s\" is too big", FOriginalFilename));
    std::vector<uint8_t> bytes(size_t(file.Size()));
    file.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    // LoadPicture looks only at the extension of its name argument, so a stem of "x" gives e.g.
    // "x.png" and picks the decoder.
    LoadPicture(bytes, "x" + FExtension);
    ApplyTextureLimits();
    FCached = true;
    return FBitmap.get();
}

// ToJSON and ToArchiveJSON differ only in the name passed here: the full imported path or the name
// part kept in FFilename.
std::unique_ptr<TJSONObject> TKorvaneTextureAsset::JSONWithOriginal(const std::string& AOriginal) const
{
    std::unique_ptr<TJSONObject> obj = TKorvaneAsset::ToJSON();
    obj->AddPair("OriginalFilename", URLEncode(AOriginal));
    return obj;
}

std::unique_ptr<TJSONObject> TKorvaneTextureAsset::ToJSON() const { return JSONWithOriginal(FOriginalFilename); }

std::unique_ptr<TJSONObject> TKorvaneTextureAsset::ToArchiveJSON() const { return JSONWithOriginal(FFilename); }

void TKorvaneTextureAsset::FromJSON(const TJSONObject& AValue)
{
    TKorvaneAsset::FromJSON(AValue);
    // A missing key leaves FOriginalFilename unchanged. The value is decoded to mirror the
    // URLEncode in JSONWithOriginal.
    if (const TJSONValue* v = AValue.GetValue("OriginalFilename")) FOriginalFilename = URLDecode(v->Value());
}

// FExtension is left alone here; each import decides whether to set it.
void TKorvaneTextureAsset::SetNames(const std::string& AFilename)
{
    if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
    FOriginalFilename = AFilename;
    FFilename = ExtractAssetFileName(AFilename);
}

// The picture is decoded into a fresh bitmap, and FBitmap is replaced only at the end, so a decode
// that throws keeps the previous picture.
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
        // Frees the decoded image data on every exit, including a throw from LoadFromMemory or
        // ImageDataToBitmap.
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
    // Only a group-less asset takes the extension here. In a group, GetBitmap derives it from
    // FFilename when it is needed.
    if (!Group() && FExtension.empty()) FExtension = ExtractAssetFileExt(AFilename);
    // Opening at the end (ios::ate) makes tellg return the file size. A negative value means tellg
    // failed.
    std::ifstream file(AFilename, std::ios::binary | std::ios::ate);
    if (!file) throw EReadError(Format("Cannot open file \"%s\"", AFilename));
    const std::streamoff size = file.tellg();
    if (size < 0 || size > MaxPictureBytes)
        throw EReadError(Format("Picture file \"%s\" is too big", AFilename));
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Back to the start before reading, since the stream was opened at its end.
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        throw EReadError(Format("Cannot read file \"%s\"", AFilename));
    LoadPicture(bytes, AFilename);
    // FLoadTried is always set, so GetBitmap returns this picture and does not reread the file.
    // Unlike the stream import, no texture limits are applied here.
    FLoadTried = true;
    if (AFlags & aifCacheBitmap) FCached = true;
}

void TKorvaneTextureAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, uint32_t AFlags)
{
    SetNames(AFilename);
    // The extension is known from the name now; the description stored below records it.
    if (FExtension.empty()) FExtension = ExtractAssetFileExt(AFilename);
    // Without both a stream and aifCacheBitmap, only the names are recorded and the picture is
    // loaded later by GetBitmap.
    if (AStream && (AFlags & aifCacheBitmap)) {
        // Remaining counts the bytes from the stream's current position, so a stream already
        // partly read yields only its tail.
        const int64_t size = AStream->Remaining();
        if (size > MaxPictureBytes) throw EReadError("Picture stream is too big");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        AStream->ReadBuffer(bytes.data(), size);
        LoadPicture(bytes, AFilename);
        ApplyTextureLimits();
        FCached = true;
        // Keeps GetBitmap from going to the original file later.
        FLoadTried = true;
    }
    TKorvaneAssetsPackage* package = Package();
    if (Group() && package && package->Manager()) {
        TKorvaneArchiveReference* archive = package->Archive();
        // A package on read-only media (or another user's) is shown as it
        // is: a texture its model names but it lacks is not stored into it.
        // Nor is one that a package being read has no room for: the reading
        // goes on, and says so once.
        if (!archive->FileExists(GetAssetJsonPath(GetArchivePath()))) {
            if (archive->ReadOnly()) {
                archive->NoteStoreLeftOut("it is open for reading only");
            } else if (package->ReadingArchive()) {
                // Only zip errors are caught while a package is being read; any other exception
                // propagates.
                try {
                    StoreToArchive(archive, Group()->GetArchivePath());
                } catch (const EKorvaneZipException& e) {
                    archive->NoteStoreLeftOut(e.Message());
                }
            } else {
                // Outside reading, any store failure reaches the caller.
                StoreToArchive(archive, Group()->GetArchivePath());
            }
        }
    }
}

// FLoadTried is not set. While ABitmap is non-empty GetBitmap returns it at once, but an empty one
// sends GetBitmap down the loading paths.
void TKorvaneTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, TOwned<TBitmap> ABitmap)
{
    SetNames(AFilename);
    FExtension = ExtractAssetFileExt(AFilename);
    FCached = true;
    FIsStandalone = true;
    FBitmap = std::move(ABitmap);
}

// The data entry keeps FFilename's name part, e.g. "wall.jpg", though its content is PNG.
// LoadBitmapFromArchive reads it back with the generic decoder.
void TKorvaneTextureAsset::StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder)
{
    StoreWithArchiveOpen(AArchive, [&] {
        const std::string data = GetArchivePath() + "/" + ExtractAssetFileName(FFilename);
        if (FFilename.empty() || AArchive->FileExists(data)) {
            // The picture is there already: only the description may have changed.
            TKorvaneAsset::StoreToArchive(AArchive, AFolder);
            return;
        }
        // The picture first: reading it settles the extension the description records.
        TBitmap* bitmap = GetBitmap();
        // With no picture to write, only the description is stored and no data entry is made.
        if (!bitmap || bitmap->IsEmpty()) {
            TKorvaneAsset::StoreToArchive(AArchive, AFolder);
            return;
        }
        StoreWithData(AArchive, AFolder, data, bitmap->SaveToPNGMemory());
    });
}

int64_t TKorvaneTextureAsset::GetSize() const
{
    int64_t size = TKorvaneAsset::GetSize();
    // An estimate at 4 bytes a pixel, e.g. 256 x 128 adds 131072. The int64_t cast on the first
    // operand keeps the product from overflowing int.
    if (FBitmap) size += int64_t(FBitmap->Width()) * FBitmap->Height() * 4;
    return size;
}

// ---- TKorvaneModelAsset ----

TKorvaneModelAsset::TKorvaneModelAsset(TKorvaneAssetsGroup* AGroup) : TKorvaneAsset(AGroup)
{
    // One sub-group per class table entry, in table order, so sub-group i has class entry i. The
    // group-index fallback in AssetClassName relies on this.
    for (const TKorvaneAssetClassInfo& info : KorvaneAssetClasses()) AddSubGroup(info.Factory);
}

// Releases through TakeModel, so a definition still held elsewhere is unlinked from this asset
// instead of keeping a dangling back-pointer.
TKorvaneModelAsset::~TKorvaneModelAsset() { TakeModel(nullptr); }

void TKorvaneModelAsset::TakeModel(TOwned<TModelDef> AModel)
{
    // Also covers nullptr while nothing is held, which ends here with nothing to do.
    if (AModel.get() == FModel.get()) {
        // A second hold of the definition the asset has: it lets go only.
        AModel.reset();
        return;
    }
    if (FModel) {
        FModel->SetHeldByAsset(false);
        // With no other holds the old definition is not unlinked; it is replaced by the move
        // below.
        if (FModel->SharedHolds() > 0) {
            // Another owner keeps the definition: it stays whole, no longer
            // the package's, and the nodes that show the package's model let
            // go of it as when the asset frees it.
            if (TModelDefFreeHandler handler = TModelDef::FreeHandler()) handler(FModel.get());
            FModel->SetAsset(nullptr);
            FModel->SetPackage(nullptr);
        }
    }
    FModel = std::move(AModel);
    if (!FModel) return;
    // The definition the asset holds belongs to the asset's package, not to
    // one a loader was given beside an asset of another package.
    FModel->SetAsset(this);
    FModel->SetPackage(Package());
    FModel->SetHeldByAsset(true);
}

void TKorvaneModelAsset::SetModel(TOwned<TModelDef> AModel)
{
    TakeModel(std::move(AModel));
    // A null model never triggers a store. The reading and importing checks keep the archive from
    // being written in the middle of a load.
    if (FModel && !Reading() && !FImporting) UpdateInArchive();
}

TKorvaneLoadOptions TKorvaneModelAsset::BuildLoadOptions() const
{
    TKorvaneAssetsPackage* package = Package();
    // User options win, but only their empty path and extension are filled from this asset.
    // Package and Asset are always overwritten to point here.
    if (package && package->UserLoadOptionsActive()) {
        TKorvaneLoadOptions options = package->UserLoadOptions();
        if (options.FileInfo.PathOrUID.empty()) options.FileInfo.PathOrUID = FFilename;
        if (options.FileInfo.Ext.empty()) options.FileInfo.Ext = FExtension;
        options.Package = package;
        options.Asset = const_cast<TKorvaneModelAsset*>(this);
        return options;
    }
    return TKorvaneLoadOptions::Create(FFilename, FExtension, package, const_cast<TKorvaneModelAsset*>(this));
}

void TKorvaneModelAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, uint32_t AFlags)
{
    if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.TextureAsset - filename empty");
    if (!AStream) throw EArgumentException("TKorvaneModelAsset.ImportFromStream: no stream given");
    // FImporting makes a SetModel call made by the loader during the load skip its store. The
    // scope guard clears the flag even when the load throws.
    SetNamesChecked(AFilename, AFlags, "AssetsManager.TextureAsset exception - invalid file extension");
    {
        // The loader gives this asset its definition itself; the asset is
        // stored once, below, not again from inside the load.
        FImporting = true;
        TScopeGuard done([this] { FImporting = false; });
        // The import builds its own options, not BuildLoadOptions, so a package's user load
        // options do not apply to imports.
        TakeModel(RequireModelCodec().LoadModelDef(AStream,
                                                   TKorvaneLoadOptions::Create(AFilename, FExtension, Package(), this)));
    }
    // The single store of the import, made after the model is in place.
    StoreInPackage();
}

void TKorvaneModelAsset::StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder)
{
    StoreWithArchiveOpen(AArchive, [&] {
        // The data file holds a native model file, whatever it was imported from.
        if (FModel) FExtension = ".kvr";
        if (!FModel || FFilename.empty()) {
            TKorvaneAsset::StoreToArchive(AArchive, AFolder);
            return;
        }
        TMemoryStream stream;
        RequireModelCodec().SaveModelDef(FModel.get(), &stream);
        const std::string data = GetArchivePath() + "/" + ExtractAssetFileName(FFilename);
        StoreWithData(AArchive, AFolder, data, std::span<const uint8_t>(stream.Memory(), size_t(stream.Size())));
    });
}

void TKorvaneModelAsset::ReadFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder)
{
    // The data path is built from AFolder, not GetArchivePath. A missing archive, name or entry
    // returns quietly and keeps the current model.
    const std::string data = AFolder + "/" + ExtractAssetFileName(FFilename);
    if (!AArchive || FFilename.empty() || !AArchive->FileExists(data)) return;
    TMemoryStream stream;
    AArchive->ReadToStream(data, &stream);
    // The old definition is released before the load, so a load that throws leaves the asset with
    // no model, not the old one.
    TakeModel(nullptr);
    TakeModel(RequireModelCodec().LoadModelDef(&stream, BuildLoadOptions()));
}

int64_t TKorvaneModelAsset::GetSize() const
{
    return TKorvaneAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

// ---- TKorvaneStreamAsset ----

TKorvaneStreamAsset::TKorvaneStreamAsset(TKorvaneAssetsGroup* AGroup)
    : TKorvaneAsset(AGroup), FStream(MakeOwned<TMemoryStream>())
{
}

TKorvaneStreamAsset::~TKorvaneStreamAsset() = default;

void TKorvaneStreamAsset::ImportFromStream(const std::string& AFilename, TStream* AStream, uint32_t AFlags)
{
    if (AFilename.empty()) throw EKorvaneAssetsException("AssetsManager.AudioAsset - filename empty");
    if (!AStream) throw EArgumentException("TKorvaneStreamAsset.ImportFromStream: no stream given");
    SetNamesChecked(AFilename, AFlags, "AssetsManager.AudioAsset exception - invalid file extension");
    const TKorvaneAssetClassInfo* info = FindAssetClass(AssetClass());
    // The extension must be listed for this asset's own kind in the class table; a kind with no
    // table entry always throws here.
    if (!info || !info->IsExtensionSupported(FExtension))
        throw EKorvaneAssetsException(
            Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", FExtension));
    const int64_t count = AStream->Remaining();
    // MaxStreamBytes equals the archive's largest entry, so an asset that fits here can be stored.
    if (count > MaxStreamBytes)
        throw EKorvaneAssetsException(Format("asset \"%s\" is larger than %d bytes", AFilename, MaxStreamBytes));
    // Read straight into memory of the final size: no growing copies. A read
    // that fails leaves the asset without data, not with part of it.
    TScopeGuard failed([this] { FStream->SetSize(0); });
    FStream->SetSize(count);
    // An empty stream gives an empty asset without calling ReadBuffer.
    if (count > 0) AStream->ReadBuffer(FStream->Memory(), count);
    failed.Dismiss();
    // Rewound so that readers of Stream() start at the first byte.
    FStream->SetPosition(0);
    FCached = true;
    StoreInPackage();
}

void TKorvaneStreamAsset::StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder)
{
    StoreWithArchiveOpen(AArchive, [&] {
        const std::string data =
            FFilename.empty() ? std::string() : GetArchivePath() + "/" + ExtractAssetFileName(FFilename);
        // The whole stream is written regardless of its position.
        StoreWithData(AArchive, AFolder, data, std::span<const uint8_t>(FStream->Memory(), size_t(FStream->Size())));
    });
}

void TKorvaneStreamAsset::ReadFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder)
{
    const std::string data = AFolder + "/" + ExtractAssetFileName(FFilename);
    if (!AArchive || FFilename.empty() || !AArchive->FileExists(data)) return;
    AArchive->ReadToStream(data, FStream.get());
    // FCached is set only when an entry was actually read. A component already built from the old
    // bytes is not rebuilt.
    FCached = true;
}

int64_t TKorvaneStreamAsset::GetSize() const { return TKorvaneAsset::GetSize() + FStream->Size(); }

// ---- game-data assets ----

namespace {

// The component of type T loaded from the asset's bytes, made once.
template <typename T>
T* BuildComponent(T*& AHeld, TMemoryStream* AStream)
{
    // Once built, the component is kept, and later changes to the bytes do not reach it.
    if (AHeld) return AHeld;
    // No bytes gives nullptr with nothing kept, so a later call tries again.
    if (AStream->Size() == 0) return nullptr;
    TOwned<T> component = MakeOwned<T>(nullptr);
    // Rewound because an import or archive read may leave the position at the end.
    AStream->SetPosition(0);
    component->LoadFromStream(AStream);
    // Released to AHeld only after LoadFromStream returned, so a load that throws frees the
    // partial component and leaves AHeld null.
    AHeld = component.release();
    return AHeld;
}

template <typename T>
void FreeComponent(T*& AHeld)
{
    // The TOwned takes the raw pointer and frees the component when this function returns.
    const TOwned<T> freed(AHeld);
    AHeld = nullptr;
}

} // namespace

// Each game-data kind builds its component lazily from Stream() and frees it on destruction.
TKorvaneDialogueAsset::~TKorvaneDialogueAsset() { FreeComponent(FDialogueSystem); }
TKorvaneDialogueSystem* TKorvaneDialogueAsset::DialogueSystem() { return BuildComponent(FDialogueSystem, Stream()); }

TKorvaneInventoryAsset::~TKorvaneInventoryAsset() { FreeComponent(FInventory); }
TKorvaneInventory* TKorvaneInventoryAsset::Inventory() { return BuildComponent(FInventory, Stream()); }

TKorvaneSkillsAsset::~TKorvaneSkillsAsset() { FreeComponent(FSkillSystem); }
TKorvaneSkillSystem* TKorvaneSkillsAsset::SkillSystem() { return BuildComponent(FSkillSystem, Stream()); }

} // namespace korvane
