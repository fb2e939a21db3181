/*
 * Sets up the starting shader data block and the two texture pools of a material. InitShaderData
 * zeroes the whole block, then fills a fixed set of fields. The texture pool holds plain entries
 * that point at textures. Each bitmap pool entry owns a texture bitmap and keeps its own copy of
 * the format, wrap, filter and border settings for saving, copying and comparing. The single
 * format, wrap, filter and border setters write that copy, push it to the bitmap inside a
 * BeginSetup/EndSetup pair and raise the owning pool's OnUpdate; the bulk setters used while
 * loading skip that last step.
 */
#include "Korvane.Material.Types.h"

#include <cstring>

#include "Platform.ClassRegistry.h"

namespace korvane {

TKorvaneShaderData InitShaderData()
{
    TKorvaneShaderData data;
    // Zeroing first leaves every field not named below, padding included, at zero.
    std::memset(static_cast<void*>(&data), 0, sizeof(data));
    data.ShadingModel = 2;
    data.ShadingIntensity = 1.0f;
    data.Brightness = 1.0f;
    data.ViewSize.Z = 1.0f;
    data.ViewSize.W = 1000.0f;
    InitShaderMaterialData(data.Material);
    data.FogMode = 3;
    data.FogDensity = 0.001f;
    data.FogStart = 100.0f;
    data.FogEnd = 500.0f;
    data.FogColor = TAlphaColorF(0, 0, 0, 1);
    return data;
}

// ---------------------------------------------------------------------------
// Texture pool

KORVANE_IMPLEMENT_CLASS(TKorvaneTexturePoolEntry, "Korvane.Material.Types")
KORVANE_IMPLEMENT_CLASS(TKorvaneTexturePool, "Korvane.Material.Types")
TClass TKorvaneBitmapPoolEntry::StaticClass()
{
    // Every setting of an entry, so that an entry under a name of the user's
    // own comes back as it was; the material source configures its default
    // entries again by name when it is loaded.
    using T = TKorvaneBitmapPoolEntry;
    static const TClassInfo<T> info("Korvane.Material.Types", [](auto& c) {
        c.Property("Name", &T::Name, &T::SetName, TValue::From(std::string()));
        c.Property("TilingX", &T::TilingX, &T::SetTilingX, TValue::From(1.0f));
        c.Property("TilingY", &T::TilingY, &T::SetTilingY, TValue::From(1.0f));
        c.Property("IsDynamic", &T::IsDynamic, &T::SetIsDynamic, TValue::From(false));
        c.Property("IgnoreInArray", &T::IgnoreInArray, &T::SetIgnoreInArray, TValue::From(false));
        c.Property("ShaderKind", &T::ShaderKind, &T::SetShaderKind);
        c.Property("TextureKind", &T::TextureKind, &T::SetTextureKind);
        c.Property("Format", &T::Format, &T::SetFormat);
        c.Property("InternalFormat", &T::InternalFormat, &T::SetInternalFormat);
        c.Property("DataType", &T::DataType, &T::SetDataType);
        // A wrap is left out while the entry never gave it to its bitmap,
        // which then samples with its own (ClampToEdge, not the entry's
        // Clamp): read back, the slot samples as the one written.
        using W = TKorvaneTextureWrap;
        // E.g. an entry at Clamp whose bitmap still has ClampToEdge fails the test and WrapS is
        // not written; once SetWrapS has pushed Clamp to the bitmap, the two match and it is
        // written.
        c.Property("WrapS", &T::WrapS, &T::SetWrapS, TValue(),
                   [](const T& e) { return e.WrapS() != W::Clamp || e.Bitmap()->WrapS == e.WrapS(); });
        c.Property("WrapT", &T::WrapT, &T::SetWrapT, TValue(),
                   [](const T& e) { return e.WrapT() != W::Clamp || e.Bitmap()->WrapT == e.WrapT(); });
        c.Property("WrapR", &T::WrapR, &T::SetWrapR, TValue(),
                   [](const T& e) { return e.WrapR() != W::Clamp || e.Bitmap()->WrapR == e.WrapR(); });
        c.Property("MinFilter", &T::MinFilter, &T::SetMinFilter);
        c.Property("MagFilter", &T::MagFilter, &T::SetMagFilter);
        c.Property("BorderColor", &T::BorderColor, &T::SetBorderColor);
        c.Property("ProtectFormatSettings", &T::ProtectFormatSettings, &T::SetProtectFormatSettings);
        // Read-only: only a getter is given, handing out the owned bitmap as a TBitmap.
        c.Property("Bitmap", [](const T& e) { return static_cast<TBitmap*>(e.Bitmap()); });
    });
    return &info;
}
KORVANE_IMPLEMENT_CLASS(TKorvaneBitmapPool, "Korvane.Material.Types")

TKorvaneTexturePoolEntry::TKorvaneTexturePoolEntry(TCollection* ACollection) : TCollectionItem(ACollection) {}

// Stores the four format fields only; no event is raised.
void TKorvaneTexturePoolEntry::SetPixelFormat(TKorvaneTextureKind ATextureKind, TPixelFormatEx AComps,
                                              TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType)
{
    FSettings.TextureKind = ATextureKind;
    FSettings.InternalFormat = AComps;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
}

void TKorvaneTexturePoolEntry::AssignTo(TPersistent* Dest) const
{
    // A destination that is not a texture pool entry falls through to the base assignment;
    // otherwise name, tiling, texture, settings and border colour are copied over.
    auto* dest = dynamic_cast<TKorvaneTexturePoolEntry*>(Dest);
    if (!dest) {
        TCollectionItem::AssignTo(Dest);
        return;
    }
    dest->FName = FName;
    dest->FTiling = FTiling;
    dest->FTexture = FTexture;
    dest->FSettings = FSettings;
    dest->FBorderColor = FBorderColor;
}

namespace {
TClass CheckedItemClass(TClass AItemClass, TClass ABase)
{
    // Runs inside the pool constructors' initialiser, so a null or wrong item class throws before
    // the base collection is built.
    if (!AItemClass || !AItemClass->InheritsFrom(ABase))
        throw EInvalidOperation("the item class of the pool must descend from " + ABase->ClassName());
    return AItemClass;
}
} // namespace

TKorvaneTexturePool::TKorvaneTexturePool(TPersistent* AOwner, TClass AItemClass)
    : TOwnedCollection(AOwner, CheckedItemClass(AItemClass, TKorvaneTexturePoolEntry::StaticClass()))
{
}

int TKorvaneTexturePool::IndexOfTexture(const TTexture* ATexture) const
{
    // Linear search by pointer identity; the first match wins and -1 means none, while a null
    // ATexture matches the first entry whose Texture() is null.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Texture() == ATexture) return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Bitmap pool

namespace {

TKorvaneBitmapPool* BitmapPoolOf(const TCollectionItem* AItem)
{
    // Null when the entry is in no collection or in a collection of another type; NotifyUpdate
    // then raises nothing.
    return dynamic_cast<TKorvaneBitmapPool*>(AItem->Collection());
}

// The bitmap pool entry's own defaults: a 32-bit BGRA image stored as RGBA8.
TKorvanePoolEntrySettings BitmapEntryDefaults()
{
    TKorvanePoolEntrySettings s;
    s.InternalFormat = TPixelFormatEx::RGBA8;
    s.Format = TPixelFormatEx::BGRA;
    s.DataType = TKorvaneTextureDataType::dtUnsignedByte;
    return s;
}

} // namespace

TKorvaneBitmapPoolEntry::TKorvaneBitmapPoolEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(TKorvaneTextureBitmap::Create()), FSettings(BitmapEntryDefaults())
{
    // Wraps, filters and border colour stay the bitmap's own until a setter writes them.
    ApplyFormats();
    // The change handler is attached only after ApplyFormats, so those first format writes reach
    // no pool; one explicit update follows.
    FBitmap->OnChange = [this](TObject* ASender) { NotifyUpdate(ASender); };
    NotifyUpdate(this);
}

TKorvaneBitmapPoolEntry::~TKorvaneBitmapPoolEntry()
{
    // Detaching the handler keeps anything the bitmap raises while it is torn down from reaching
    // this entry.
    if (FBitmap) FBitmap->OnChange = nullptr;
}

void TKorvaneBitmapPoolEntry::BeforeDestruction()
{
    // The bitmap goes first, so no change of it reaches a half-destroyed entry.
    if (FBitmap) FBitmap->OnChange = nullptr;
    FBitmap.reset();
    TCollectionItem::BeforeDestruction();
}

template <class F>
void TKorvaneBitmapPoolEntry::Setup(F&& AWork)
{
    FBitmap->BeginSetup();
    // The guard calls EndSetup even when AWork throws, so the bitmap does not stay in setup.
    TScopeGuard endSetup([this] { FBitmap->EndSetup(); });
    AWork(*FBitmap);
}

void TKorvaneBitmapPoolEntry::ApplyFormats()
{
    // Pushes the kind and the three format fields from the settings; wraps, filters and border
    // colour are not touched.
    Setup([this](TKorvaneTextureBitmap& b) {
        b.SetKind(FSettings.TextureKind);
        b.SetComponents(FSettings.InternalFormat);
        b.SetFormat(FSettings.Format);
        b.SetDataType(FSettings.DataType);
    });
}

void TKorvaneBitmapPoolEntry::NotifyUpdate(TObject*)
{
    // Does nothing without a bitmap pool or without an OnUpdate handler.
    if (TKorvaneBitmapPool* pool = BitmapPoolOf(this); pool && pool->OnUpdate) pool->OnUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetDisplayName(const std::string& Value)
{
    // FName is updated before the base call, so both names agree when the update is raised.
    FName = Value;
    TCollectionItem::SetDisplayName(Value);
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetTiling(const TPointF& AValue)
{
    FTiling = AValue;
    NotifyUpdate(this);
}

float TKorvaneBitmapPoolEntry::GetTiling(int AIndex) const
{
    // Any index other than 0 means Y; e.g. 1 and 5 both read Y.
    return AIndex == 0 ? FTiling.X : FTiling.Y;
}

void TKorvaneBitmapPoolEntry::SetTiling(int AIndex, float AValue)
{
    (AIndex == 0 ? FTiling.X : FTiling.Y) = AValue;
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetBitmap(const TBitmap* AValue)
{
    // The bitmap's change event raises the pool's update.
    FBitmap->Assign(AValue);
}

namespace {
TTextureDef& TextureDefinition(TCustomDef* ADef)
{
    auto* texture = dynamic_cast<TTextureDef*>(ADef);
    // Any definition other than a texture definition throws EInvalidCast.
    if (!texture) throw EInvalidCast();
    return *texture;
}
} // namespace

void TKorvaneBitmapPoolEntry::LoadFromDefinition(TCustomDef* ADef)
{
    TTextureDef& texture = TextureDefinition(ADef);
    const TSamplerDef& sampler = texture.Sampler();
    // The settings without an event each; the tiling's setter raises the one update.
    SetTextureWrapping(sampler.WrapS, sampler.WrapT, sampler.WrapR);
    SetTextureMinMagFilter(sampler.MinFilter, sampler.MagFilter);
    FBorderColor = sampler.BorderColor;
    Setup([this](TKorvaneTextureBitmap& b) { b.BorderColor = FBorderColor; });
    SetTiling(texture.Tiling);
    // Lent or copied, the instance frees what it owns once the image is copied.
    if (TTextureBitmapInstance picture = texture.GetAssetBitmapInstance(false)) SetBitmap(picture.Bitmap());
}

void TKorvaneBitmapPoolEntry::StoreToDefinition(TCustomDef* ADef) const
{
    // Every field comes from the entry's own settings copy, not from the bitmap; the name and the
    // image itself are not written.
    TTextureDef& texture = TextureDefinition(ADef);
    texture.Tiling = FTiling;
    texture.IsDynamic = FSettings.IsDynamic;
    texture.IgnoreInArray = FSettings.IgnoreInArray;
    texture.Destination = FSettings.ShaderKind;
    TSamplerDef& sampler = texture.Sampler();
    sampler.TextureKind = FSettings.TextureKind;
    sampler.InternalFormat = FSettings.InternalFormat;
    sampler.Format = FSettings.Format;
    sampler.DataType = FSettings.DataType;
    sampler.WrapS = FSettings.Wrapping[0];
    sampler.WrapT = FSettings.Wrapping[1];
    sampler.WrapR = FSettings.Wrapping[2];
    sampler.MinFilter = FSettings.MinMagFilter[0];
    sampler.MagFilter = FSettings.MinMagFilter[1];
    sampler.BorderColor = FBorderColor;
}

void TKorvaneBitmapPoolEntry::SetTextureKind(TKorvaneTextureKind AValue)
{
    FSettings.TextureKind = AValue;
    ApplyFormats();
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetFormat(TPixelFormatEx AValue)
{
    // The requested format is matched to the current internal format, and CompatibleFormat decides
    // the stored value.
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(FSettings.InternalFormat, AValue);
    ApplyFormats();
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetInternalFormat(TPixelFormatEx AValue)
{
    FSettings.InternalFormat = AValue;
    // The internal format is stored first so that the format is re-matched against the new one.
    FSettings.Format = TPixelFormatExHelper::CompatibleFormat(AValue, FSettings.Format);
    ApplyFormats();
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetDataType(TKorvaneTextureDataType AValue)
{
    FSettings.DataType = AValue;
    ApplyFormats();
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetWrap(int AAxis, TKorvaneTextureWrap AValue)
{
    // AAxis must be 0, 1 or 2, as it indexes the wrapping slots directly; unlike the bulk setters,
    // axis 2 writes the bitmap's R wrap whatever the texture kind.
    FSettings.Wrapping[size_t(AAxis)] = AValue;
    Setup([&](TKorvaneTextureBitmap& b) { (AAxis == 0 ? b.WrapS : AAxis == 1 ? b.WrapT : b.WrapR) = AValue; });
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetWrapS(TKorvaneTextureWrap AValue) { SetWrap(0, AValue); }
void TKorvaneBitmapPoolEntry::SetWrapT(TKorvaneTextureWrap AValue) { SetWrap(1, AValue); }
void TKorvaneBitmapPoolEntry::SetWrapR(TKorvaneTextureWrap AValue) { SetWrap(2, AValue); }

void TKorvaneBitmapPoolEntry::SetFilter(int AIndex, TTextureFilter AValue)
{
    // AIndex 0 is the minifying filter and 1 the magnifying one; the settings slot is indexed
    // directly.
    FSettings.MinMagFilter[size_t(AIndex)] = AValue;
    Setup([&](TKorvaneTextureBitmap& b) { (AIndex == 0 ? b.MinFilter : b.MagFilter) = AValue; });
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetMinFilter(TTextureFilter AValue) { SetFilter(0, AValue); }
void TKorvaneBitmapPoolEntry::SetMagFilter(TTextureFilter AValue) { SetFilter(1, AValue); }

void TKorvaneBitmapPoolEntry::SetBorderColor(TAlphaColor AValue)
{
    // The packed colour is converted to its float form once, and that value goes to the bitmap.
    FBorderColor = TAlphaColorF::Create(AValue);
    Setup([this](TKorvaneTextureBitmap& b) { b.BorderColor = FBorderColor; });
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& AComps, TPixelFormatEx& AFormat,
                                             TKorvaneTextureDataType& ADataType) const
{
    AComps = FSettings.InternalFormat;
    AFormat = FSettings.Format;
    ADataType = FSettings.DataType;
}

bool TKorvaneBitmapPoolEntry::PixelFormatUnchanged(TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                                   TKorvaneTextureDataType ADataType) const
{
    // True only for a present, non-empty bitmap whose three format fields already match; the kind
    // and the protect flag are not compared. E.g. an empty bitmap always gets the new format
    // applied, while a loaded image asked for the same three values keeps everything, even with a
    // new kind.
    return FBitmap && !FBitmap->IsEmpty() && AComps == FSettings.InternalFormat && AFormat == FSettings.Format &&
           ADataType == FSettings.DataType;
}

void TKorvaneBitmapPoolEntry::StorePixelFormat(TKorvaneTextureKind ATextureKind, TPixelFormatEx AComps,
                                               TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType,
                                               bool AProtectFormatSettings)
{
    FSettings.TextureKind = ATextureKind;
    FSettings.InternalFormat = AComps;
    FSettings.Format = AFormat;
    FSettings.DataType = ADataType;
    FProtectFormatSettings = AProtectFormatSettings;
}

void TKorvaneBitmapPoolEntry::SetPixelFormat(TKorvaneTextureKind ATextureKind, TPixelFormatEx AComps,
                                             TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType,
                                             bool AProtectFormatSettings)
{
    if (PixelFormatUnchanged(AComps, AFormat, ADataType)) return;
    StorePixelFormat(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
    Setup([&](TKorvaneTextureBitmap& b) {
        b.SetKind(ATextureKind);
        b.ProtectFormatSettings = AProtectFormatSettings;
        b.SetComponents(AComps);
        b.SetFormat(AFormat);
        b.SetDataType(ADataType);
    });
    NotifyUpdate(this);
}

void TKorvaneBitmapPoolEntry::SetPixelFormatNoUpdate(TKorvaneTextureKind ATextureKind, TPixelFormatEx AComps,
                                                     TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType,
                                                     bool AProtectFormatSettings)
{
    // Stores the same fields as SetPixelFormat but leaves the bitmap and the pool untouched.
    if (PixelFormatUnchanged(AComps, AFormat, ADataType)) return;
    StorePixelFormat(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
}

void TKorvaneBitmapPoolEntry::SetBitmapWrapR(TKorvaneTextureWrap AValue, bool AArrayHasR)
{
    const TKorvaneTextureKind kind = FSettings.TextureKind;
    // The settings always keep the R wrap; the bitmap gets it only for 3D kinds, or for a 2D array
    // when AArrayHasR is true.
    if (kind == TKorvaneTextureKind::Texture3D || kind == TKorvaneTextureKind::ImageTexture3D ||
        (AArrayHasR && kind == TKorvaneTextureKind::Array2D))
        FBitmap->WrapR = AValue;
}

void TKorvaneBitmapPoolEntry::SetTextureWrapping(TKorvaneTextureWrap AWrap)
{
    FSettings.Wrapping = {AWrap, AWrap, AWrap};
    // Passes true, so a 2D array bitmap takes the R wrap too; no pool update is raised.
    Setup([&](TKorvaneTextureBitmap& b) {
        b.WrapS = AWrap;
        b.WrapT = AWrap;
        SetBitmapWrapR(AWrap, true);
    });
}

void TKorvaneBitmapPoolEntry::SetTextureWrapping(TKorvaneTextureWrap AWrapS, TKorvaneTextureWrap AWrapT,
                                                 TKorvaneTextureWrap AWrapR)
{
    FSettings.Wrapping = {AWrapS, AWrapT, AWrapR};
    Setup([&](TKorvaneTextureBitmap& b) {
        b.WrapS = AWrapS;
        b.WrapT = AWrapT;
        SetBitmapWrapR(AWrapR, false);
    });
}

void TKorvaneBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter AMin, TTextureFilter AMag)
{
    FSettings.MinMagFilter = {AMin, AMag};
    Setup([&](TKorvaneTextureBitmap& b) {
        b.MinFilter = AMin;
        b.MagFilter = AMag;
    });
}

void TKorvaneBitmapPoolEntry::SetExtendedProperties(TKorvaneTextureWrap AWrapS, TKorvaneTextureWrap AWrapT,
                                                    TKorvaneTextureWrap AWrapR, TTextureFilter AMin,
                                                    TTextureFilter AMag, TAlphaColor ABorder, TTextureStyles AStyles)
{
    FSettings.Wrapping = {AWrapS, AWrapT, AWrapR};
    FSettings.MinMagFilter = {AMin, AMag};
    FBorderColor = TAlphaColorF::Create(ABorder);
    // All values and the texture style go to the bitmap in one setup, with the border colour taken
    // from the float copy stored just above; no pool update is raised.
    Setup([&](TKorvaneTextureBitmap& b) {
        b.WrapS = AWrapS;
        b.WrapT = AWrapT;
        SetBitmapWrapR(AWrapR, false);
        b.MinFilter = AMin;
        b.MagFilter = AMag;
        b.BorderColor = FBorderColor;
        b.Style = AStyles;
    });
}

void TKorvaneBitmapPoolEntry::AssignTo(TPersistent* Dest) const
{
    if (auto* texture = dynamic_cast<TKorvaneTexturePoolEntry*>(Dest)) {
        texture->FName = FName;
        texture->FTiling = FTiling;
        // Without a bitmap the texture entry gets a null texture.
        texture->FTexture = FBitmap ? FBitmap->Texture() : nullptr;
        texture->FSettings = FSettings;
        texture->FBorderColor = FBorderColor;
        return;
    }
    if (auto* entry = dynamic_cast<TKorvaneBitmapPoolEntry*>(Dest)) {
        entry->FName = FName;
        entry->FTiling = FTiling;
        // The image goes through the destination bitmap's Assign, so each entry keeps its own
        // bitmap object; the protect flag is copied only in this branch.
        entry->FBitmap->Assign(FBitmap.get());
        entry->FSettings = FSettings;
        entry->FBorderColor = FBorderColor;
        entry->FProtectFormatSettings = FProtectFormatSettings;
        return;
    }
    TCollectionItem::AssignTo(Dest);
}

// Checks the item class as the texture pool does, but against the bitmap entry class.
TKorvaneBitmapPool::TKorvaneBitmapPool(TPersistent* AOwner, TClass AItemClass)
    : TOwnedCollection(AOwner, CheckedItemClass(AItemClass, TKorvaneBitmapPoolEntry::StaticClass()))
{
}

} // namespace korvane
