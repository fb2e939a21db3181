/*
 * Implements TBitmap's image as a reference-counted byte vector of packed 4-byte rows, which the
 * first Map creates zeroed and which is copied before a write while another bitmap still holds it.
 * Map, Assign and TakeDeferredPixels work under FMonitor and first run any pending deferred fill,
 * so readers see those pixels and writers start from them. The changing methods call BitmapChanged
 * after their lock scopes close. File and memory loading and saving go through the stb codecs,
 * swapping the B and R bytes between the bitmap's BGRA and the codecs' RGBA.
 */
#include "Platform.Bitmaps.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Platform.ClassRegistry.h"
#include "Platform.FileSaving.h"
#include "Platform.Log.h"
#include "Platform.Stb.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"


namespace korvane {

KORVANE_IMPLEMENT_CLASS(TBitmap, "Platform.Bitmaps")

// ---------------------------------------------------------------------------
// TBitmapData

uint8_t* TBitmapData::PixelAddress(int X, int Y) const
{
    // Null Data means nothing is mapped, so every coordinate is refused; bounds are half open, so
    // for a 10 x 4 mapping X = 10 or Y = 4 raises.
    if (!Data || X < 0 || Y < 0 || X >= Width || Y >= Height)
        throw EArgumentException(Format("pixel (%d, %d) is outside the mapped bitmap", X, Y));
    // Rows are Pitch bytes apart and pixels 4 bytes apart: pixel (3, 2) with Pitch 40 is at byte 2
    // * 40 + 3 * 4 = 92.
    return GetScanline(Y) + int64_t(X) * BytesPerPixel;
}

TAlphaColor TBitmapData::GetPixel(int X, int Y) const
{
    TAlphaColor c;
    // memcpy copies the 4 bytes in memory order with no alignment requirement on the address, so
    // the B, G, R, A bytes map straight onto TAlphaColor.
    std::memcpy(&c, PixelAddress(X, Y), sizeof(c));
    return c;
}

void TBitmapData::SetPixel(int X, int Y, TAlphaColor AColor)
{
    std::memcpy(PixelAddress(X, Y), &AColor, sizeof(AColor));
}

// ---------------------------------------------------------------------------
// TBitmap

struct TBitmap::TImage {
    std::vector<uint8_t> Bits;
};

TBitmap::TBitmap() = default;

// SetSize checks the size and may raise, so this constructor raises for a bad size.
TBitmap::TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

// Free() ran DestroyResources already; a bitmap deleted directly still frees its canvas.
TBitmap::~TBitmap() = default;

void TBitmap::BeforeDestruction()
{
    // Errors from DestroyResources are logged and swallowed so the base class's BeforeDestruction
    // still runs.
    try {
        DestroyResources();
    } catch (const Exception& e) {
        Log::d("<ERROR> %s.DestroyResources: %s", ClassName(), e.Message());
    }
    TPersistent::BeforeDestruction();
}

void TBitmap::EnsureImage()
{
    // Made only when missing and the bitmap has area; zeroed bytes are transparent. Every caller
    // shown holds FMonitor.
    if (!FImage && !IsEmpty()) {
        FImage = std::make_shared<TImage>();
        // For 100 x 50 this is 100 * 50 * 4 = 20000 bytes; the size_t casts keep the product out
        // of int range.
        FImage->Bits.assign(size_t(FWidth) * size_t(FHeight) * TBitmapData::BytesPerPixel, 0);
    }
}

void TBitmap::SetSize(int AWidth, int AHeight)
{
    // The byte limit is needed besides the side limit: 32768 x 32768 passes the side check but
    // needs 32768 * 32768 * 4 bytes, four times MaxBitmapBytes, while 16384 x 16384 is exactly the
    // limit and passes. The checks run before the lock, so a refused size changes no field.
    if (AWidth < 0 || AHeight < 0 || AWidth > MaxBitmapSide || AHeight > MaxBitmapSide ||
        int64_t(AWidth) * AHeight * TBitmapData::BytesPerPixel > MaxBitmapBytes)
        throw EInvalidOperation("Bitmap size too big.");
    {
        std::lock_guard<TMonitor> lock(FMonitor);
        FWidth = AWidth;
        FHeight = AHeight;
        // The transparent pixels are made by the first Map: a bitmap whose
        // pixels stay on the GPU (a render target's) never fills memory with them.
        FImage.reset();
        FDeferred.reset();
    }
    // OnChange runs after the lock scope has ended.
    BitmapChanged();
}

void TBitmap::CreateImageHandle(TPixelFormat APixelFormat)
{
    std::lock_guard<TMonitor> lock(FMonitor);
    // Only the label changes; the next Map still makes zeroed 4-byte pixels of the current size.
    FPixelFormat = APixelFormat;
    FImage.reset();
    FDeferred.reset();
}

void TBitmap::ReleaseImageHandle()
{
    std::lock_guard<TMonitor> lock(FMonitor);
    FImage.reset();
    FDeferred.reset();
}

bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData)
{
    std::lock_guard<TMonitor> lock(FMonitor);
    // AData is reset first, so after a false return its Data is null and Unmap of it does nothing.
    AData = TBitmapData();
    if (IsEmpty()) return false;
    // A pending fill runs on every access, reads included, so a reader sees the deferred pixels;
    // the fill leaves the image unshared, so the copy below is only reached without one.
    EnsureImage();
    if (FDeferred) TakeDeferredLocked();
    // ReadWrite counts as a write. Example: after B.Assign(A) both hold one image (use count 2);
    // A.Map(Write) gives A a copy and B keeps its pixels.
    if (AAccess != TMapAccess::Read && FImage.use_count() > 1) {
        // Another bitmap shares the image: the writer gets a copy of its own.
        auto own = std::make_shared<TImage>(*FImage);
        FImage = std::move(own);
    }
    AData.Data = FImage->Bits.data();
    // Rows are packed with no padding, so Pitch is Width * 4.
    AData.Pitch = FWidth * TBitmapData::BytesPerPixel;
    AData.Width = FWidth;
    AData.Height = FHeight;
    AData.PixelFormat = FPixelFormat;
    AData.Access = AAccess;
    return true;
}

void TBitmap::Unmap(TBitmapData& AData)
{
    // Only AData is consulted: a failed map (null Data) or a read map calls no OnChange.
    const bool wrote = AData.Data && AData.Access != TMapAccess::Read;
    AData = TBitmapData();
    if (wrote) BitmapChanged();
}

void TBitmap::Clear(TAlphaColor AColor)
{
    {
        // Cleared pixels need not be fetched first.
        std::lock_guard<TMonitor> lock(FMonitor);
        // Otherwise the Map below would first run the deferred fill, only for every pixel to be
        // overwritten.
        FDeferred.reset();
    }
    TBitmapData data;
    // An empty bitmap makes Map return false: nothing is drawn and OnChange is not called.
    if (!Map(TMapAccess::Write, data)) return;
    for (int y = 0; y < data.Height; ++y) {
        uint8_t* row = data.GetScanline(y);
        // Each 4-byte slot receives the colour's own bytes, B, G, R, A.
        for (int x = 0; x < data.Width; ++x) std::memcpy(row + x * TBitmapData::BytesPerPixel, &AColor, 4);
    }
    Unmap(data);
}

void TBitmap::Assign(const TPersistent* Source)
{
    // Self-assignment changes nothing and raises no OnChange.
    if (Source == this) return;
    if (!Source) {
        {
            std::lock_guard<TMonitor> lock(FMonitor);
            // With nil the canvas is freed too, and the bitmap becomes 0 x 0 with no image.
            DestroyResources();
            FWidth = FHeight = 0;
            FImage.reset();
            FDeferred.reset();
        }
        BitmapChanged();
        return;
    }
    // A source of another class goes to the base class's Assign.
    const auto* src = dynamic_cast<const TBitmap*>(Source);
    if (!src) {
        TPersistent::Assign(Source);
        return;
    }
    // The source's state is taken under its lock, then applied under this one's:
    // never both at once, so two bitmaps assigned crosswise cannot deadlock.
    int width, height;
    float scale;
    TPixelFormat format;
    std::shared_ptr<TImage> image;
    {
        // const_cast is needed below because taking deferred pixels and making the image change
        // the source's members, though not the pixels it shows.
        std::lock_guard<TMonitor> srcLock(src->FMonitor);
        // The source's pixels as they are now, not as a later frame may leave them.
        if (src->FDeferred) const_cast<TBitmap*>(src)->TakeDeferredLocked();
        // Both share the source's image, made now if it was never mapped.
        const_cast<TBitmap*>(src)->EnsureImage();
        width = src->FWidth;
        height = src->FHeight;
        scale = src->FBitmapScale;
        format = src->FPixelFormat;
        // Copying the shared_ptr raises the image's use count, which makes the next write Map of
        // either bitmap take a copy.
        image = src->FImage;
    }
    {
        std::lock_guard<TMonitor> lock(FMonitor);
        FWidth = width;
        FHeight = height;
        // Scale and pixel-format label come along with the size; only this bitmap's OnChange runs.
        FBitmapScale = scale;
        FPixelFormat = format;
        FImage = std::move(image);
        // Pixels this bitmap had deferred are dropped: the shared image now stands for its pixels.
        FDeferred.reset();
        EnsureImage();
    }
    BitmapChanged();
}

void TBitmap::DeferPixels(TDeferredPixels APixels)
{
    // Refused at once, so TakeDeferredLocked can call Fill without checking it.
    if (!APixels.Fill) throw EArgumentException("deferred pixels need a fill");
    {
        std::lock_guard<TMonitor> lock(FMonitor);
        // A new entry replaces one never taken; any existing image is kept and receives the fill
        // when it is taken.
        FDeferred = std::make_unique<TDeferredPixels>(std::move(APixels));
    }
    BitmapChanged();
}

bool TBitmap::PixelsDeferred() const
{
    std::lock_guard<TMonitor> lock(FMonitor);
    return FDeferred != nullptr;
}

bool TBitmap::HasPixels() const
{
    std::lock_guard<TMonitor> lock(FMonitor);
    // A pending fill counts as pixels even while the image itself has not been made.
    return FImage != nullptr || FDeferred != nullptr;
}

TDeferredPixels TBitmap::DeferredTexture() const
{
    std::lock_guard<TMonitor> lock(FMonitor);
    // Only Texture and TexCoords are copied; Fill stays empty, so the result never carries the
    // fill out of the monitor.
    TDeferredPixels result;
    if (FDeferred) {
        result.Texture = FDeferred->Texture;
        result.TexCoords = FDeferred->TexCoords;
    }
    return result;
}

void TBitmap::TakeDeferredPixels()
{
    std::lock_guard<TMonitor> lock(FMonitor);
    // TakeDeferredLocked needs FDeferred set, since it calls through the pointer it moves out.
    if (FDeferred) TakeDeferredLocked();
}

void TBitmap::TakeDeferredLocked()
{
    // Forgotten first: a fill that raises leaves the bitmap with the pixels it had.
    const std::unique_ptr<TDeferredPixels> deferred = std::move(FDeferred);
    // An empty bitmap drops the deferred pixels without running the fill.
    if (IsEmpty()) return;
    // If another bitmap shares the image, it is copied before the fill so the sharer never sees
    // the new pixels.
    EnsureImage();
    // The deferred pixels are this bitmap's alone.
    if (FImage.use_count() > 1) FImage = std::make_shared<TImage>(*FImage);
    // The mapping is built by hand with Map's layout and Write access, as the caller already holds
    // the monitor.
    TBitmapData data;
    data.Data = FImage->Bits.data();
    data.Pitch = FWidth * TBitmapData::BytesPerPixel;
    data.Width = FWidth;
    data.Height = FHeight;
    data.PixelFormat = FPixelFormat;
    data.Access = TMapAccess::Write;
    // No Unmap follows, so the fill raises no OnChange of its own; DeferPixels already reported
    // the change.
    deferred->Fill(data);
}

TCanvas* TBitmap::Canvas()
{
    // Made on first call, owned by the bitmap, and given this bitmap as its target.
    if (!FCanvas) FCanvas = MakeOwned<TCanvas>(this);
    return FCanvas.get();
}

void TBitmap::DestroyResources()
{
    std::lock_guard<TMonitor> lock(FMonitor);
    // After this, Canvas() makes a fresh canvas if asked again.
    FCanvas.reset();
}

void TBitmap::BitmapChanged()
{
    // Virtual, so a subclass can react to every change; with no OnChange nothing else happens.
    if (OnChange) OnChange(this);
}

void TBitmap::SaveToFile(const std::string& AFileName)
{
    const auto dot = AFileName.find_last_of('.');
    // The extension runs from the last dot and is lowercased: "Shot.PNG" gives ".png", and a name
    // with no dot gives an empty extension, which is refused.
    const std::string ext = dot == std::string::npos ? std::string() : LowerCase(AFileName.substr(dot));
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if (ext != ".bmp" && ext != ".png" && !jpeg)
        throw EWriteError(Format("cannot save bitmap to \"%s\": unsupported file type", AFileName));
    if (IsEmpty()) throw EWriteError(Format("cannot save an empty bitmap to \"%s\"", AFileName));

    // Converting may take deferred pixels through Map before anything is encoded.
    const std::vector<uint8_t> rgba = ToRGBA();
    // The file is made whole in memory, then replaces the old one.
    std::vector<uint8_t> encoded;
    // The stb writers call this with each chunk of output; AContext is the vector passed
    // alongside.
    const auto append = [](void* AContext, void* AData, int ASize) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(AContext);
        bytes->insert(bytes->end(), static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ASize);
    };
    // ok stays 0 unless a writer succeeds; for JPEG, 90 is the quality on the writer's 1 to 100
    // scale.
    int ok = 0;
    if (ext == ".bmp") ok = stbi_write_bmp_to_func(append, &encoded, Width(), Height(), 4, rgba.data());
    else if (ext == ".png")
        ok = stbi_write_png_to_func(append, &encoded, Width(), Height(), 4, rgba.data(), Width() * 4);
    // JPEG has no alpha: the writer drops it.
    else ok = stbi_write_jpg_to_func(append, &encoded, Width(), Height(), 4, rgba.data(), 90);
    // Each writer returns 0 on failure, and nothing has touched the disk yet.
    if (!ok) throw EWriteError(Format("cannot write bitmap file \"%s\"", AFileName));
    // A file that cannot be made is a failed write of the bitmap, as ever.
    try {
        // EFCreateError becomes EWriteError with its message kept, so one error type reports any
        // failed save.
        SaveFileReplacing(AFileName, encoded.data(), encoded.size());
    } catch (const EFCreateError& e) {
        throw EWriteError(e.Message());
    }
}

std::vector<uint8_t> TBitmap::ToRGBA() const
{
    // The codecs take RGBA rows, top row first; our pixels are BGRA.
    std::vector<uint8_t> rgba(size_t(Width()) * size_t(Height()) * 4);
    TBitmapData data;
    auto* self = const_cast<TBitmap*>(this);
    // A Read map keeps the image shared but runs a pending fill, which is why this const method
    // needs a non-const this. An empty bitmap gives an empty vector.
    if (IsEmpty() || !self->Map(TMapAccess::Read, data)) return {};
    for (int y = 0; y < Height(); ++y) {
        const uint8_t* src = data.GetScanline(y);
        uint8_t* dst = rgba.data() + size_t(y) * size_t(Width()) * 4;
        for (int x = 0; x < Width(); ++x, src += 4, dst += 4) {
            // Bytes 0 and 2 trade places, turning B, G, R, A into R, G, B, A; alpha is copied
            // unchanged.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
    }
    // A read Unmap calls no OnChange.
    self->Unmap(data);
    return rgba;
}

void TBitmap::LoadFromMemory(std::span<const uint8_t> ABytes)
{
    // stb takes the length as an int, so more than INT32_MAX bytes is refused along with empty
    // data.
    if (ABytes.empty() || ABytes.size() > size_t(INT32_MAX)) throw EReadError("cannot read image: no image data");
    int w = 0, h = 0, n = 0;
    // Refuse sizes the bitmap cannot hold before decoding anything.
    if (!stbi_info_from_memory(ABytes.data(), int(ABytes.size()), &w, &h, &n))
        throw EReadError(Format("cannot read image: %s", stbi_failure_reason()));
    // The limits of SetSize, checked here so they raise EReadError and SetSize below does not
    // raise; the product is 64-bit, e.g. 20000 x 20000 x 4 = 1.6e9 bytes, over the 2^30 limit.
    if (w <= 0 || h <= 0 || w > MaxBitmapSide || h > MaxBitmapSide || int64_t(w) * h * 4 > MaxBitmapBytes)
        throw EReadError(Format("cannot read image: size %d x %d too big", w, h));
    // Asking for 4 channels makes stb expand grey or RGB images to RGBA; n still reports the
    // file's own channel count.
    stbi_uc* pixels = stbi_load_from_memory(ABytes.data(), int(ABytes.size()), &w, &h, &n, 4);
    if (!pixels) throw EReadError(Format("cannot read image: %s", stbi_failure_reason()));
    // The guard frees the decoded buffer on every exit, a raise from SetSize or OnChange included.
    TScopeGuard release([pixels] { stbi_image_free(pixels); });
    // Only from here does the bitmap change. SetSize calls OnChange, and the Unmap below calls it
    // again once the pixels are in.
    SetSize(w, h);
    TBitmapData data;
    if (Map(TMapAccess::Write, data)) {
        for (int y = 0; y < h; ++y) {
            // Decoded rows are w * 4 bytes apart, top first, in the bitmap's row order.
            const stbi_uc* src = pixels + size_t(y) * size_t(w) * 4;
            uint8_t* dst = data.GetScanline(y);
            for (int x = 0; x < w; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
        }
        Unmap(data);
    }
}

std::vector<uint8_t> TBitmap::SaveToPNGMemory() const
{
    // An empty bitmap returns no bytes rather than raising, unlike SaveToFile.
    if (IsEmpty()) return {};
    const std::vector<uint8_t> rgba = ToRGBA();
    std::vector<uint8_t> out;
    auto write = [](void* context, void* data, int size) {
        auto* o = static_cast<std::vector<uint8_t>*>(context);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    // Stride Width * 4 matches the packed rows ToRGBA produces.
    if (!stbi_write_png_to_func(write, &out, Width(), Height(), 4, rgba.data(), Width() * 4))
        throw EWriteError("cannot encode bitmap as PNG");
    return out;
}

} // namespace korvane
