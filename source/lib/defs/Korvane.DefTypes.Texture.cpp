/*
 * Serializes texture and sampler definitions to and from JSON and links each texture to its
 * texture asset. TSamplerDef stores its kind and wrap modes as names, its formats as numbers, and
 * reads names back ignoring case. Every TTextureDef joins a registry of live textures from
 * construction to destruction, so AssetGone can clear any pointer to an asset that goes away.
 * Reading an asset takes the package path when the model gives a package, else the stand-alone
 * path. GetAssetBitmapInstance either hands out a copy or lends the asset's own bitmap after
 * applying the sampler's wraps and the wanted flips.
 */
#include "Korvane.DefTypes.Texture.h"

#include <algorithm>
#include <filesystem>

#include "Korvane.DefTypes.Material.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TSamplerDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TTextureDef, DefTypesUnitName)

namespace {

// NameOf and ValueOfLowerName convert by position, so each table's order must match its enum's
// ordinals.
const char* const TextureKindNames[] = {"Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D"};
const char* const WrapNames[] = {"Clamp", "ClampToEdge", "ClampToBorder", "Repeated", "MirroredRepeat"};

template <typename E, size_t N>
const char* NameOf(const char* const (&ANames)[N], E AValue)
{
    // An ordinal beyond the table gives an empty name instead of reading past its end.
    const auto i = static_cast<size_t>(AValue);
    return i < N ? ANames[i] : "";
}

// The value whose name equals ALowerText in lower case, or AOther.
template <typename E, size_t N>
E ValueOfLowerName(const char* const (&ANames)[N], const std::string& AText, E AOther)
{
    // Both sides are lowercased, so "REPEATED" and "repeated" both match "Repeated".
    const std::string lower = LowerCase(AText);
    for (size_t i = 0; i < N; ++i)
        if (LowerCase(ANames[i]) == lower) return static_cast<E>(i);
    return AOther;
}

// The stored file name of an asset is a name safe to write a file under: the
// text after the last backslash or colon of its original name, so
// "scan:01.png" gives "01.png". A stand-alone asset is read back beside the
// model under the last part of its original name when that part gives the
// stored file name (the answer here), so that a name holding a colon comes
// back as it was written; "" when the two do not agree.
std::string StoredAssetName(const ITextureAsset& AAsset)
{
    const std::string& original = AAsset.OriginalFilename();
    // Only slashes split the path here, so a colon stays inside the last part: "dir/scan:01.png"
    // gives "scan:01.png".
    const size_t delimiter = original.find_last_of("\\/");
    std::string last = delimiter == std::string::npos ? original : original.substr(delimiter + 1);
    // A drive mark ("C:name.png") is no part of the name.
    if (delimiter == std::string::npos && last.size() >= 2 && last[1] == ':') last.erase(0, 2);
    // An asset with an empty stored file name always gives "". Example: last part "scan:01.png",
    // stored name "01.png", result "scan:01.png".
    return !AAsset.Filename().empty() && ExtractAssetFileName(last) == AAsset.Filename() ? last : std::string();
}

// Every filter other than Nearest is written as "Linear".
const char* FilterName(TTextureFilter AFilter) { return AFilter == TTextureFilter::Nearest ? "Nearest" : "Linear"; }

void ReadFilter(const TJSONObject& AValue, std::string_view AName, TTextureFilter& AFilter)
{
    const std::string text = TCustomDef::JSONGetString(AValue, AName, "");
    // A missing or empty text keeps the current filter; any text other than "nearest", in any
    // case, gives Linear.
    if (!text.empty()) AFilter = LowerCase(text) == "nearest" ? TTextureFilter::Nearest : TTextureFilter::Linear;
}

void ReadWrap(const TJSONObject& AValue, std::string_view AName, TKorvaneTextureWrap& AWrap)
{
    const std::string text = TCustomDef::JSONGetString(AValue, AName, "");
    // A missing or empty text keeps the current wrap; an unknown name such as "wrap" gives
    // ClampToEdge.
    if (!text.empty()) AWrap = ValueOfLowerName(WrapNames, text, TKorvaneTextureWrap::ClampToEdge);
}

// Mirrors the picture top to bottom (AVertical) or left to right.
void FlipBitmap(TBitmap& ABitmap, bool AVertical)
{
    TBitmapData data;
    // A bitmap that cannot be mapped for reading and writing is left unflipped without an error.
    if (!ABitmap.Map(TMapAccess::ReadWrite, data)) return;
    const size_t rowBytes = size_t(data.Width) * TBitmapData::BytesPerPixel;
    if (AVertical) {
        std::vector<uint8_t> row(rowBytes);
        // Rows are swapped in pairs from both ends until they meet; with height 5, rows 0 and 4
        // swap, then 1 and 3, and row 2 stays.
        for (int top = 0, bottom = data.Height - 1; top < bottom; ++top, --bottom) {
            std::copy_n(data.GetScanline(top), rowBytes, row.data());
            std::copy_n(data.GetScanline(bottom), rowBytes, data.GetScanline(top));
            std::copy_n(row.data(), rowBytes, data.GetScanline(bottom));
        }
    } else {
        for (int y = 0; y < data.Height; ++y) {
            // Whole 32-bit pixels are reversed, so the channels inside each pixel keep their
            // order.
            auto* pixels = reinterpret_cast<uint32_t*>(data.GetScanline(y));
            std::reverse(pixels, pixels + data.Width);
        }
    }
    ABitmap.Unmap(data);
}

// The folder part of a file name, its last delimiter included ("" without one).
std::string ExtractFolder(const std::string& AFilename)
{
    // A colon counts as a delimiter too: "C:tex.png" gives "C:", "a/b/c.png" gives "a/b/".
    const size_t pos = AFilename.find_last_of("\\/:");
    return pos == std::string::npos ? std::string() : AFilename.substr(0, pos + 1);
}

bool FileExists(const std::string& AFilename)
{
    std::error_code error;
    // The error_code overload turns a bad path into false instead of an exception; an empty name
    // is false without touching the file system.
    return !AFilename.empty() && std::filesystem::is_regular_file(AFilename, error);
}

} // namespace

// ---- TSamplerDef ----

std::unique_ptr<TJSONObject> TSamplerDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    obj->AddPair("Kind", NameOf(TextureKindNames, TextureKind));
    obj->AddPair("InternalFormat", std::make_unique<TJSONNumber>(static_cast<int>(InternalFormat)));
    obj->AddPair("Format", std::make_unique<TJSONNumber>(static_cast<int>(Format)));
    obj->AddPair("DataType", std::make_unique<TJSONNumber>(static_cast<int>(DataType)));
    obj->AddPair("BorderColor", AlphaColorFToString(BorderColor));
    obj->AddPair("MinFilter", FilterName(MinFilter));
    obj->AddPair("MagFilter", FilterName(MagFilter));
    obj->AddPair("WrapS", NameOf(WrapNames, WrapS));
    obj->AddPair("WrapT", NameOf(WrapNames, WrapT));
    obj->AddPair("WrapR", NameOf(WrapNames, WrapR));
    return obj;
}

void TSamplerDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // A missing "Kind" reads as "Texture2D", and an unknown name also falls back to Texture2D.
    TextureKind = ValueOfLowerName(TextureKindNames, JSONGetString(AValue, "Kind", "Texture2D"),
                                   TKorvaneTextureKind::Texture2D);
    // The last pixel format is the upper bound of both format reads.
    constexpr auto LastFormat = TPixelFormatEx(PixelFormatExCount - 1);
    InternalFormat = JSONGetOrdinal(AValue, "InternalFormat", TPixelFormatEx::RGBA8, LastFormat);
    Format = JSONGetOrdinal(AValue, "Format", TPixelFormatEx::BGRA, LastFormat);
    DataType = JSONGetOrdinal(AValue, "DataType", TKorvaneTextureDataType::dtUnsignedByte,
                              TKorvaneTextureDataType::dtDouble);
    const std::string border = JSONGetString(AValue, "BorderColor", "");
    // A missing or empty "BorderColor" keeps the current color.
    if (!border.empty()) BorderColor = StringToAlphaColorF(border);
    ReadFilter(AValue, "MinFilter", MinFilter);
    ReadFilter(AValue, "MagFilter", MagFilter);
    ReadWrap(AValue, "WrapS", WrapS);
    ReadWrap(AValue, "WrapT", WrapT);
    ReadWrap(AValue, "WrapR", WrapR);
}

// ---- TTextureBitmapInstance ----

TTextureBitmapInstance TTextureBitmapInstance::Borrowed(TBitmap* ABitmap)
{
    TTextureBitmapInstance instance;
    // The instance only points at the bitmap; it never frees it.
    instance.FBorrowed = ABitmap;
    return instance;
}

TTextureBitmapInstance TTextureBitmapInstance::Owned(TOwned<TBitmap> ABitmap)
{
    TTextureBitmapInstance instance;
    instance.FOwned = std::move(ABitmap);
    return instance;
}

TOwned<TBitmap> TTextureBitmapInstance::Release()
{
    // Only an instance made by Owned can hand its bitmap over; a lent one raises.
    if (!FOwned) throw EInvalidOperation("a lent texture bitmap cannot be handed over");
    return std::move(FOwned);
}

// ---- TTextureDef ----

TTextureDef::TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, ITextureAsset* AAsset,
                         bool AIsAssetOwner)
    : FMaterial(AMaterial), FChannel(AChannel), FSampler(MakeOwned<TSamplerDef>())
{
    // The texture joins the live registry before it takes an asset, so AssetGone reaches it from
    // the start.
    TLiveDefs<TTextureDef>::Instance().Add(this);
    SetAssetRef(AAsset);
    FIsAssetOwner = AIsAssetOwner;
}

TTextureDef::~TTextureDef()
{
    // Leaving the registry first keeps AssetGone from touching a texture being destroyed.
    TLiveDefs<TTextureDef>::Instance().Remove(this);
    FAssetRef = nullptr;
}

void TTextureDef::AssetGone(const ITextureAsset* ATexture) noexcept
{
    if (!ATexture) return;
    // Every live texture pointing at the asset loses its pointer; a null asset is ignored.
    TLiveDefs<TTextureDef>::Instance().ForEach([ATexture](TTextureDef& ATextureDef) {
        if (ATextureDef.FAssetRef == ATexture) ATextureDef.FAssetRef = nullptr;
    });
}

TModelDef* TTextureDef::Model() const { return FMaterial ? FMaterial->Model() : nullptr; }

void TTextureDef::SetAssetRef(ITextureAsset* AValue)
{
    // The pointer is stored in any case; the stand-alone mark and registration with the model need
    // both an asset and a model.
    FAssetRef = AValue;
    TModelDef* model = Model();
    if (!AValue || !model) return;
    if (FIsAssetOwner) AValue->SetIsStandalone(true);
    if (const auto& services = ModelDefServices(); services.RegisterTextureAsset)
        services.RegisterTextureAsset(model, AValue);
}

void TTextureDef::AdoptAsset(TOwned<ITextureAsset> AAsset)
{
    FIsAssetOwner = true;
    SetAssetRef(AAsset.get());
    // The asset is released exactly when SetAssetRef registered it with the model; otherwise the
    // texture keeps it in FOwnedAsset.
    if (Model() && ModelDefServices().RegisterTextureAsset) AAsset.release();
    else FOwnedAsset = std::move(AAsset);
}

TExtensionDef* TTextureDef::AddExtension(const std::string& AId)
{
    // The extension list is made on first need; the lookups, removal, clearing, GetSize and ToJSON
    // all accept its absence.
    if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
    auto extension = MakeOwned<TExtensionDef>();
    extension->SetId(AId);
    return FExtensions->Add(std::move(extension));
}

TExtensionDef* TTextureDef::GetExtension(std::string_view AId) const
{
    return FExtensions ? FExtensions->FindExtensionById(AId) : nullptr;
}

void TTextureDef::RemoveExtension(std::string_view AId)
{
    if (FExtensions) FExtensions->RemoveFirst(AId);
}

void TTextureDef::ClearExtensions()
{
    if (FExtensions) FExtensions->Clear();
}

TTextureBitmapInstance TTextureDef::GetAssetBitmapInstance(bool ADoClone)
{
    // Without an asset the result is an empty instance.
    if (!FAssetRef) return {};
    TBitmap* bitmap = FAssetRef->GetBitmap();
    if (!bitmap || bitmap->IsEmpty())
        throw Exception("failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    // A cached stand-alone asset is always copied, so this method never changes its shared bitmap.
    if (FAssetRef->Cached() && FAssetRef->IsStandalone()) ADoClone = true;
    // The copy is returned before wraps and flips are applied, so it gets neither.
    if (ADoClone) {
        TOwned<TBitmap> copy(TKorvaneTextureBitmap::Create());
        copy->Assign(bitmap);
        return TTextureBitmapInstance::Owned(std::move(copy));
    }
    // Only a TKorvaneTextureBitmap carries wrap modes; other bitmaps are lent without them.
    if (auto* texture = dynamic_cast<TKorvaneTextureBitmap*>(bitmap)) {
        texture->WrapS = FSampler->WrapS;
        texture->WrapT = FSampler->WrapT;
        texture->WrapR = FSampler->WrapR;
    }
    // FFlipState records the flips already made on the shared bitmap, and an axis is flipped only
    // when it differs from FFlipping. Example: Flipping {Vertical}, state {}: the first call flips
    // and records Vertical, the next does nothing, and clearing Flipping makes the next call flip
    // back.
    for (const TTextureFlipping flip : {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}) {
        const bool wanted = FFlipping.Contains(flip);
        if (wanted == FFlipState.Contains(flip)) continue;
        if (wanted) FFlipState.Include(flip);
        else FFlipState.Exclude(flip);
        FlipBitmap(*bitmap, flip == TTextureFlipping::Vertical);
    }
    return TTextureBitmapInstance::Borrowed(bitmap);
}

int64_t TTextureDef::GetSize() const
{
    return TCustomDef::GetSize() + (FExtensions ? FExtensions->GetSize() : 0);
}

TObject* TTextureDef::GetAssetsPackage() const
{
    // A texture without a material raises here instead of returning no package.
    if (!FMaterial) throw Exception("failed to get package - material of TTextureDef not assigned");
    TModelDef* model = Model();
    const auto& services = ModelDefServices();
    // Without a model, the service or a package the result is nullptr, which ReadAsset treats as a
    // stand-alone asset.
    TKorvaneAssetsPackage* package = model && services.Package ? services.Package(model) : nullptr;
    return package ? TextureAssetService().PackageObject(package) : nullptr;
}

std::unique_ptr<TJSONObject> TTextureDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    obj->AddPair("Channel", std::make_unique<TJSONNumber>(static_cast<int>(FChannel)));
    obj->AddPair("Flipping", TextureFlippingsToString(FFlipping));
    obj->AddPair("Tiling", PointFToString(Tiling));
    obj->AddPair("IsDynamic", TJSONBool::Create(IsDynamic));
    obj->AddPair("IgnoreInArray", TJSONBool::Create(IgnoreInArray));
    obj->AddPair("Destination", Destination == TContextShaderKind::VertexShader ? "VertexShader" : "PixelShader");
    obj->AddPair("Sampler", FSampler->ToJSON());
    // "Asset" is always written, as null when there is no asset.
    if (FAssetRef) obj->AddPair("Asset", FAssetRef->ToJSON());
    else obj->AddPair("Asset", std::make_unique<TJSONNull>());
    if (FExtensions) FExtensions->ToJSON(*obj);
    return obj;
}

void TTextureDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FChannel = JSONGetOrdinal(AValue, "Channel", TColorChannelDef::Diffuse, TColorChannelDef::UserSpecific);
    const std::string flipping = JSONGetString(AValue, "Flipping", "");
    // A missing "Flipping" resets the set to empty, unlike "Tiling", which keeps its value.
    FFlipping = flipping.empty() ? TTextureFlippings() : StringToTextureFlippings(flipping);
    // Older files kept the wrap modes on the texture; a "Sampler" read below wins.
    if (const std::string wrap = JSONGetString(AValue, "WrapS", ""); !wrap.empty()) FSampler->WrapS = StrToTextureWrap(wrap);
    if (const std::string wrap = JSONGetString(AValue, "WrapT", ""); !wrap.empty()) FSampler->WrapT = StrToTextureWrap(wrap);
    if (const std::string tiling = JSONGetString(AValue, "Tiling", ""); !tiling.empty()) Tiling = StringToPointF(tiling);
    IsDynamic = JSONGetBoolean(AValue, "IsDynamic", false);
    IgnoreInArray = JSONGetBoolean(AValue, "IgnoreInArray", false);
    // Any destination other than "vertexshader", in any case, gives PixelShader.
    Destination = LowerCase(JSONGetString(AValue, "Destination", "PixelShader")) == "vertexshader"
                      ? TContextShaderKind::VertexShader
                      : TContextShaderKind::PixelShader;
    // A "Sampler" or "Asset" that is not an object is ignored.
    if (const TJSONValue* sampler = AValue.GetValue("Sampler"))
        if (const auto* object = sampler->TryAs<TJSONObject>()) FSampler->FromJSON(AModel, *object);
    if (const TJSONValue* asset = AValue.GetValue("Asset"))
        if (const auto* object = asset->TryAs<TJSONObject>()) ReadAsset(*object);
    if (const TJSONArray* extensions = JSONGetArray(AValue, "Extensions")) {
        if (!FExtensions) FExtensions = std::make_unique<TExtensionDefList>();
        FExtensions->FromJSON(AModel, *extensions);
    }
}

void TTextureDef::ReadAsset(const TJSONObject& AAsset)
{
    // A missing "Type" raises before the Id is read.
    if (!JSONHasKey(AAsset, "Type")) throw Exception("failed to load asset - type not set");
    const std::string type = JSONGetText(AAsset, "Type", "");
    if (!TextureAssetService().IsTextureAssetType(type))
        throw Exception(korvane::Format("TextureDef contains a not compatible asset: %s", type));
    // A missing "Id" gives the empty GUID.
    const TGUID id = JSONGetGUID(AAsset, "Id", TGUID::Empty());
    TObject* package = GetAssetsPackage();
    if (!package) {
        ReadStandaloneAsset(AAsset);
        return;
    }
    TKorvaneAssetsPackage* assets = TextureAssetService().AsPackage(package);
    // A package object that is not an assets package raises EInvalidCast.
    if (!assets) throw EInvalidCast();
    ReadPackageAsset(*assets, id, AAsset);
}

void TTextureDef::ReadPackageAsset(TKorvaneAssetsPackage& APackage, const TGUID& AId, const TJSONObject& AAsset)
{
    TModelDef* model = Model();
    const auto& services = ModelDefServices();
    TKorvaneAsset* owner = model && services.Asset ? services.Asset(model) : nullptr;
    bool added = false;
    ITextureAsset* asset = TextureAssetService().FindOrAddInPackage(APackage, owner, AId, added);
    // An asset already in the package is only linked, not read or imported again, so textures with
    // the same Id share one load.
    if (!added) {
        SetAssetRef(asset);
        return;
    }
    SetAssetRef(asset);
    asset->FromJSON(AAsset);
    std::string filename = asset->Filename();
    // When the stored name is not an existing file, the model's folder plus the name's file part
    // is tried.
    if (!FileExists(filename) && model && services.Filename)
        filename = ExtractFolder(services.Filename(model)) + ExtractAssetFileName(filename);
    // A file that exists is imported from file; otherwise the name goes to ImportFromStream.
    if (FileExists(filename)) asset->ImportFromFile(filename);
    else asset->ImportFromStream(filename);
}

void TTextureDef::ReadStandaloneAsset(const TJSONObject& AAsset)
{
    TModelDef* model = Model();
    const auto& services = ModelDefServices();
    TOwned<ITextureAsset> asset = TextureAssetService().CreateStandalone();
    asset->FromJSON(AAsset);
    // When the model already holds a matching asset, the texture points to it without owning it,
    // and the asset just read is not kept.
    if (ITextureAsset* known =
            model && services.TryGetTextureAsset ? services.TryGetTextureAsset(model, asset.get()) : nullptr) {
        FAssetRef = known;
        FIsAssetOwner = false;
        return;
    }
    std::string filename = asset->Filename();
    const std::string folder = ExtractFolder(filename);
    // The name is relative when it has no folder, or its folder starts with neither a slash nor a
    // drive mark: "tex/a.png" is relative, "/abs/a.png" and "C:\a.png" are not.
    bool relative = folder.empty() || (folder[0] != '\\' && folder[0] != '/' && (folder.size() < 2 || folder[1] != ':'));
    // A stored name that agrees with the original replaces it and is always read beside the model.
    if (std::string stored = StoredAssetName(*asset); !stored.empty()) {
        filename = std::move(stored);
        relative = true;
    }
    if (relative && model && services.Filename) filename = ExtractFolder(services.Filename(model)) + filename;
    asset->ImportFromStream(filename);
    // The owner flag is set before SetAssetRef, which reads it to mark the asset stand-alone.
    FIsAssetOwner = true;
    SetAssetRef(asset.get());
    // With a model, its texture-asset list frees stand-alone assets; without
    // one nobody else holds it, so the texture does.
    if (model && services.RegisterTextureAsset) asset.release();
    else FOwnedAsset = std::move(asset);
}

} // namespace korvane
