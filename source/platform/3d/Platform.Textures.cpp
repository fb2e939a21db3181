/*
 * Implements the texture and the bitmap that carries one. Every GPU step of a TTexture (make,
 * fill, delete) goes to the default context class; the texture itself keeps only its size, format,
 * styles, filters, scale and handle. A TTextureBitmap asks the context class for its texture
 * lazily. It refills that texture through TTexture::Assign whenever BitmapChanged runs, and drops
 * it together with the canvas in DestroyResources.
 */
#include "Platform.Textures.h"

#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"
#include "Platform.Types3D.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TTexture, "Platform.Textures")
KORVANE_IMPLEMENT_CLASS(TTextureBitmap, "Platform.Textures")

// ---------------------------------------------------------------------------
// TTexture

TTexture::~TTexture()
{
    // Finalize is reached only when there is a GPU name. An exception from the context class is
    // logged rather than let out of the destructor.
    if (FHandle == 0) return;
    try {
        Finalize();
    } catch (const Exception& e) {
        Log::d("<ERROR> %s: the GPU texture could not be deleted: %s", ClassName(), e.Message());
    }
}

void TTexture::SetSize(int AWidth, int AHeight)
{
    // The same size keeps the GPU texture. Any other size, 0 x 0 included, deletes it, and the
    // next Initialize makes one of the new size.
    if (AWidth == FWidth && AHeight == FHeight) return;
    Finalize();
    FWidth = AWidth;
    FHeight = AHeight;
}

void TTexture::Initialize()
{
    if (FHandle == 0) TContextManager::DefaultContextClass().DoInitializeTexture(this);
}

void TTexture::Finalize()
{
    if (FHandle != 0) TContextManager::DefaultContextClass().DoFinalizeTexture(this);
}

void TTexture::UpdateTexture(const void* ABits, int APitch)
{
    Initialize();
    if (FHandle != 0) TContextManager::DefaultContextClass().DoUpdateTexture(this, ABits, APitch);
}

void TTexture::Assign(const TPersistent* Source)
{
    if (Source == this) return;
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(Source)) {
        // The old GPU object goes first, because a new pixel format needs a new object even when
        // the size stays. UpdateTexture below then makes one with the settings taken here.
        Finalize();
        FPixelFormat = bitmap->PixelFormat();
        FTextureScale = bitmap->BitmapScale();
        FStyle = {TTextureStyle::Dynamic};
        SetSize(bitmap->Width(), bitmap->Height());
        // A bitmap that never made its image is transparent: the texture is
        // cleared where it stands instead of the bitmap filling memory with
        // transparent pixels to upload (a render target's would never be
        // read at all).
        if (!bitmap->HasPixels()) {
            // An empty bitmap leaves the texture with no GPU object. Otherwise UpdateTexture with
            // nullptr makes the object and fills it with transparent pixels.
            if (!bitmap->IsEmpty()) UpdateTexture(nullptr, 0);
            return;
        }
        // Reading does not change the bitmap.
        auto* source = const_cast<TBitmap*>(bitmap);
        TBitmapData data;
        if (source->Map(TMapAccess::Read, data)) {
            // The guard unmaps even when the upload throws. If Map fails, the texture stays
            // without a GPU object.
            TScopeGuard unmap([&] { source->Unmap(data); });
            UpdateTexture(data.Data, data.Pitch);
        }
        return;
    }
    if (const auto* texture = dynamic_cast<const TTexture*>(Source)) {
        // Only settings are copied, never the source's handle; SetSize drops this texture's GPU
        // object when the size differs.
        SetSize(texture->FWidth, texture->FHeight);
        FPixelFormat = texture->FPixelFormat;
        FStyle = texture->FStyle;
        FMinFilter = texture->FMinFilter;
        FMagFilter = texture->FMagFilter;
        FTextureScale = texture->FTextureScale;
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TTextureBitmap

// Free() ran DestroyResources already; a bitmap deleted directly still frees its texture.
TTextureBitmap::~TTextureBitmap() = default;

TTexture* TTextureBitmap::Texture()
{
    // Made on the first call through DoBitmapToTexture, which uploads the current pixels; FTexture
    // owns it from then on.
    if (!FTexture) FTexture.reset(TContextManager::DefaultContextClass().DoBitmapToTexture(this));
    return FTexture.get();
}

void TTextureBitmap::DestroyResources()
{
    // Both the base resources and the texture are freed while the bitmap's monitor is held.
    std::lock_guard<TMonitor> lock(Monitor());
    TBitmap::DestroyResources();
    FTexture.reset();
}

void TTextureBitmap::UpdateTextureFromBitmap()
{
    // Without a texture nothing is uploaded; Texture() takes the current pixels when it first
    // makes one.
    if (FTexture) FTexture->Assign(this);
}

void TTextureBitmap::BitmapChanged()
{
    // The texture is refilled before the base class tells the listeners, so a listener that reads
    // Texture() sees the new pixels.
    UpdateTextureFromBitmap();
    TBitmap::BitmapChanged();
}

} // namespace korvane
