/*
 * Exercises the bitmap's pixel access, size limits, image sharing, change notification, deferred
 * pixel fetching, canvas lifetime and file saving, plus texture assignment and random file names.
 * Pixels are reached only through a Map/Unmap pair that yields a TBitmapData view, and PixelAt
 * wraps that pair so a check can read one pixel without leaving a mapping open. Sharing after
 * Assign is observed through SharesImageWith. Saved files are decoded with stb_image and compared
 * with the mapped pixels.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "Platform.Bitmaps.h"
#include "Platform.IOUtils.h"
#include "Platform.Textures.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {
// Maps for reading, reads one pixel and unmaps before returning. EXPECT_TRUE is used because
// gtest's fatal ASSERT macros only work in functions returning void.
TAlphaColor PixelAt(TBitmap& ABitmap, int X, int Y)
{
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
    const TAlphaColor c = data.GetPixel(X, Y);
    ABitmap.Unmap(data);
    return c;
}
} // namespace

TEST(Bitmaps, MappedPixelsAreBGRARowsOfTheBitmapsWidth)
{
    TBitmap bitmap(3, 2);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::BGRA);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    // Pitch is bytes per row: 3 pixels × 4 bytes = 12.
    EXPECT_EQ(data.Pitch, 12);
    EXPECT_EQ(data.Width, 3);
    EXPECT_EQ(data.Height, 2);
    // The arguments are red, green, blue and alpha, as the byte checks below show: red 0x10 lands
    // at offset 2 and blue 0x30 at offset 0.
    data.SetPixel(2, 1, MakeAlphaColor(0x10, 0x20, 0x30, 0x40));
    // Blue, green, red, alpha in memory.
    const uint8_t* p = data.GetScanline(1) + 2 * 4;
    EXPECT_EQ(p[0], 0x30);
    EXPECT_EQ(p[1], 0x20);
    EXPECT_EQ(p[2], 0x10);
    EXPECT_EQ(p[3], 0x40);
    // x = 3 equals the width, one past the last column, and y = -1 is before the first row; both
    // raise instead of touching memory.
    EXPECT_THROW(data.SetPixel(3, 0, 0), EArgumentException);
    EXPECT_THROW(data.GetPixel(0, -1), EArgumentException);
    bitmap.Unmap(data);
    // Unmap resets the view's Data pointer to null.
    EXPECT_EQ(data.Data, nullptr);
    EXPECT_EQ(PixelAt(bitmap, 2, 1), MakeAlphaColor(0x10, 0x20, 0x30, 0x40));
    EXPECT_EQ(PixelAt(bitmap, 0, 0), 0u); // new images are transparent

    TBitmap empty;
    EXPECT_TRUE(empty.IsEmpty());
    // An empty bitmap has nothing to map, so Map reports false instead of yielding a view.
    EXPECT_FALSE(empty.Map(TMapAccess::Read, data));
}

TEST(Bitmaps, SizesAreBounded)
{
    TBitmap bitmap(4, 4);
    bitmap.Clear(TAlphaColors::Red);
    // Three refused sizes: a negative width, a height one past MaxBitmapSide, and both sides at
    // the limit. Refusing the last shows the check covers more than each side alone. All three
    // give the same message.
    for (auto size : {std::pair{-1, 4}, std::pair{4, MaxBitmapSide + 1}, std::pair{MaxBitmapSide, MaxBitmapSide}}) {
        EXPECT_EQ(MessageOf<EInvalidOperation>([&] { bitmap.SetSize(size.first, size.second); }), "Bitmap size too big.")
            << size.first << " x " << size.second;
    }
    // A refused size leaves the bitmap as it was.
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(PixelAt(bitmap, 3, 3), TAlphaColors::Red);
    // A zero side is not refused; it empties the bitmap.
    bitmap.SetSize(0, 7);
    EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(Bitmaps, AssignSharesTheImageUntilOneWrites)
{
    TBitmap a(2, 2), b;
    a.Clear(TAlphaColors::Blue);
    // The scale travels with Assign, as checked just after.
    a.SetBitmapScale(2.0f);
    b.Assign(&a);
    EXPECT_TRUE(b.SharesImageWith(a));
    EXPECT_EQ(b.Width(), 2);
    EXPECT_FLOAT_EQ(b.BitmapScale(), 2.0f);

    // Reading keeps the sharing; writing gives the writer its own image.
    EXPECT_EQ(PixelAt(b, 1, 1), TAlphaColors::Blue);
    EXPECT_TRUE(b.SharesImageWith(a));
    b.Clear(TAlphaColors::Lime);
    EXPECT_FALSE(b.SharesImageWith(a));
    // Bitmap a still shows blue, so b's write went to a separate image.
    EXPECT_EQ(PixelAt(a, 1, 1), TAlphaColors::Blue);
    EXPECT_EQ(PixelAt(b, 1, 1), TAlphaColors::Lime);

    // A bitmap only given a size (its pixels not made yet) shares them too:
    // transparent in both until one writes.
    TBitmap sized(3, 2), copy;
    copy.Assign(&sized);
    EXPECT_TRUE(copy.SharesImageWith(sized));
    EXPECT_EQ(PixelAt(copy, 2, 1), TAlphaColor(0));
    copy.Clear(TAlphaColors::Red);
    // The original stays transparent after its copy is cleared.
    EXPECT_EQ(PixelAt(sized, 2, 1), TAlphaColor(0));

    // Nil empties; other classes are refused with the conversion error.
    b.Assign(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    TTexture texture;
    EXPECT_THROW(b.Assign(&texture), EConvertError);
}

TEST(Bitmaps, EveryChangeIsNotified)
{
    TBitmap bitmap;
    int changes = 0;
    // The handler checks that the sender is the bitmap itself. Each step below must raise the
    // count by exactly one, or not at all.
    bitmap.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &bitmap);
        ++changes;
    };
    bitmap.SetSize(2, 2);
    EXPECT_EQ(changes, 1);
    TBitmapData data;
    bitmap.Map(TMapAccess::Read, data);
    bitmap.Unmap(data);
    EXPECT_EQ(changes, 1); // reading is no change
    // A ReadWrite mapping counts as a change even though no pixel was written, taking the count
    // from 1 to 2.
    bitmap.Map(TMapAccess::ReadWrite, data);
    bitmap.Unmap(data);
    EXPECT_EQ(changes, 2);
    bitmap.Clear(TAlphaColors::White);
    EXPECT_EQ(changes, 3);
    TBitmap other(1, 1);
    bitmap.Assign(&other);
    EXPECT_EQ(changes, 4);
}

// Deferred pixels are fetched by the first read or write and only then, and
// once; what replaces the whole image (a new size, Clear, Assign) forgets
// them without fetching; a bitmap assigned from one takes the pixels as they
// are at the assignment; a fill that fails leaves the old pixels.
TEST(Bitmaps, DeferredPixelsAreFetchedOnceByTheFirstAccess)
{
    // Three distinct opaque colours tell where a checked pixel came from. Old comes from the Clear
    // before deferral, Fetched from the fill, and Cleared from the case's own writes.
    constexpr uint32_t Old = 0xFF101010, Fetched = 0xFF00FF00, Cleared = 0xFF0000FF;
    struct TCase {
        const char* Name;
        std::function<void(TBitmap&)> Then;
        int Fills;
        // Nothing fetched nor forgotten: the pixels are still deferred.
        bool StillDeferred;
        // The pixel afterwards, when the pixels are no longer deferred.
        uint32_t Pixel;
    };
    // Reads the raw value of pixel (1,1), or 0 when the bitmap cannot be mapped. Each call is
    // itself a read, so it can trigger the fetch.
    const auto pixel = [](TBitmap& B) -> uint32_t {
        TBitmapData d;
        if (!B.Map(TMapAccess::Read, d)) return 0;
        const uint32_t c = d.GetPixel(1, 1).Value;
        B.Unmap(d);
        return c;
    };
    const TCase cases[] = {
        {"nothing reads", [](TBitmap&) {}, 0, true, 0},
        {"a read", [&](TBitmap& B) { pixel(B); }, 1, false, Fetched},
        {"two reads", [&](TBitmap& B) { pixel(B); pixel(B); }, 1, false, Fetched},
        {"a write", [](TBitmap& B) {
             TBitmapData d;
             B.Map(TMapAccess::Write, d);
             // Only pixel (0,0) is written, so pixel (1,1) reading Fetched afterwards shows the
             // write mapping fetched first.
             d.SetPixel(0, 0, Cleared);
             B.Unmap(d);
         }, 1, false, Fetched},
        {"RGBA bytes", [](TBitmap& B) { B.ToRGBA(); }, 1, false, Fetched},
        {"Clear", [](TBitmap& B) { B.Clear(Cleared); }, 0, false, Cleared},
        {"SetSize", [](TBitmap& B) { B.SetSize(4, 4); }, 0, false, 0x00000000},
        {"Assign", [](TBitmap& B) {
             // A fully cleared 4×4 source replaces b's whole image, so the fill is never run.
             TBitmap other(4, 4);
             other.Clear(Cleared);
             B.Assign(&other);
         }, 0, false, Cleared},
        {"a copy taken", [](TBitmap& B) {
             TBitmap copy;
             copy.Assign(&B);
             TBitmapData d;
             copy.Map(TMapAccess::Read, d);
             // Fills stays at 1 and b is no longer deferred afterwards, so one fetch serves both b
             // and its copy.
             EXPECT_EQ(d.GetPixel(1, 1).Value, 0xFF00FF00u) << "the copy has the pixels";
             copy.Unmap(d);
         }, 1, false, Fetched},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh bitmap for each case, so fill and change counts start at zero. Clear(Old) gives
        // it pixels for the deferral to replace.
        TBitmap b(4, 4);
        b.Clear(Old);
        // A bitmap sharing the image keeps the old pixels whatever happens to b.
        TBitmap sharer;
        // The sharer is taken before the deferral and is checked after every case.
        sharer.Assign(&b);
        int fills = 0, changes = 0;
        b.OnChange = [&](TObject*) { ++changes; };
        TDeferredPixels deferred;
        // These values are only checked to come back unchanged through DeferredTexture.
        deferred.Texture = 7;
        deferred.TexCoords = TRectF(0, 1, 1, 0);
        // Paints every pixel Fetched and counts its runs; that count is what proves the fetch
        // happens once.
        deferred.Fill = [&](TBitmapData& D) {
            ++fills;
            for (int y = 0; y < D.Height; ++y)
                for (int x = 0; x < D.Width; ++x) D.SetPixel(x, y, Fetched);
        };
        b.DeferPixels(deferred);
        // DeferPixels itself notifies once.
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(b.PixelsDeferred());
        EXPECT_EQ(b.DeferredTexture().Texture, 7u);
        EXPECT_EQ(b.DeferredTexture().TexCoords, TRectF(0, 1, 1, 0));
        c.Then(b);
        EXPECT_EQ(fills, c.Fills);
        if (c.StillDeferred) {
            EXPECT_TRUE(b.PixelsDeferred());
        } else {
            EXPECT_FALSE(b.PixelsDeferred());
            EXPECT_EQ(b.DeferredTexture().Texture, 0u);
            // This pixel() call is a read too; the next line confirms it did not run the fill
            // again.
            EXPECT_EQ(pixel(b), c.Pixel);
            EXPECT_EQ(fills, c.Fills) << "a look after the case fetched again";
        }
        EXPECT_EQ(pixel(sharer), Old);
    }

    TBitmap failing(2, 2);
    failing.Clear(Old);
    // The fields are, in order, Fill, Texture and TexCoords.
    failing.DeferPixels({[](TBitmapData&) { throw EInvalidOperation("the texture is gone"); }, 0, {}});
    // The fill's exception comes out of the read.
    EXPECT_THROW(pixel(failing), EInvalidOperation);
    // The deferral is dropped even though the fill failed, and the next read shows the pixels from
    // before it.
    EXPECT_FALSE(failing.PixelsDeferred());
    EXPECT_EQ(pixel(failing), Old);
    // A default-made TDeferredPixels is refused.
    EXPECT_THROW(failing.DeferPixels({}), EArgumentException);
}

TEST(Bitmaps, ResourcesAreFreedWithTheBitmap)
{
    auto* bitmap = new TBitmap(2, 2);
    // The canvas is made on first request, and later calls return the same pointer.
    TCanvas* canvas = bitmap->Canvas();
    EXPECT_EQ(bitmap->Canvas(), canvas);
    EXPECT_EQ(canvas->Bitmap(), bitmap);
    EXPECT_TRUE(canvas->BeginScene());
    EXPECT_EQ(canvas->BeginSceneCount(), 1);
    canvas->EndScene();
    // A second EndScene after a single BeginScene leaves the count at 0, not below.
    canvas->EndScene();
    EXPECT_EQ(canvas->BeginSceneCount(), 0);
    // After DestroyResources, CanvasIfAllocated returns null instead of making a canvas. The
    // following Canvas() call makes a new one, which Free must release.
    bitmap->DestroyResources();
    EXPECT_EQ(bitmap->CanvasIfAllocated(), nullptr);
    bitmap->Canvas();
    bitmap->Free(); // the leak checker sees the canvas go
}

TEST(Textures, AssigningATextureCopiesItsSettingsNotItsGPUObject)
{
    TTexture a;
    a.SetSize(8, 4);
    a.SetPixelFormat(TPixelFormat::RGBA16F);
    a.SetStyle({TTextureStyle::RenderTarget, TTextureStyle::MipMaps});
    a.SetMinFilter(TTextureFilter::Nearest);
    TTexture b;
    b.Assign(&a);
    EXPECT_EQ(b.Width(), 8);
    EXPECT_EQ(b.Height(), 4);
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::RGBA16F);
    EXPECT_EQ(b.Style(), (TTextureStyles{TTextureStyle::RenderTarget, TTextureStyle::MipMaps}));
    EXPECT_EQ(b.MinFilter(), TTextureFilter::Nearest);
    // MagFilter was never set on a, yet reads Linear.
    EXPECT_EQ(b.MagFilter(), TTextureFilter::Linear);
    // Size, format, style and filters are copied, but b has no GPU handle.
    EXPECT_EQ(b.Handle(), 0u);
}

// A written file decodes (with an independent reader) to the same pixels, top
// row first, alpha included; BMP and PNG alike.
TEST(Bitmaps, SaveToFileWritesWhatAReaderGetsBack)
{
    TempFolder folder;
    TBitmap bitmap(3, 2);
    {
        TBitmapData data;
        ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
        data.SetPixel(0, 0, MakeAlphaColor(255, 0, 0));
        data.SetPixel(1, 0, MakeAlphaColor(0, 255, 0));
        data.SetPixel(2, 0, MakeAlphaColor(0, 0, 255));
        // The half-transparent pixel here and the fully transparent one below check that alpha
        // survives the round trip.
        data.SetPixel(0, 1, MakeAlphaColor(10, 20, 30, 128));
        data.SetPixel(1, 1, MakeAlphaColor(255, 255, 255));
        data.SetPixel(2, 1, MakeAlphaColor(0, 0, 0, 0));
        bitmap.Unmap(data);
    }
    // The upper-case extension shows the format is picked from the extension whatever its case.
    for (const char* name : {"image.bmp", "image.PNG"}) {
        const std::string file = folder.Path(name);
        bitmap.SaveToFile(file);
        int w = 0, h = 0, n = 0;
        // The last argument makes stb_image return 4 bytes per pixel whatever the file holds, so n
        // does not affect the layout read below.
        stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &n, 4);
        ASSERT_NE(pixels, nullptr) << name << ": " << stbi_failure_reason();
        ASSERT_EQ(w, 3);
        ASSERT_EQ(h, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // stb_image rows run top first with no padding: pixel (x, y) starts at byte (y·3 +
                // x)·4.
                const stbi_uc* p = pixels + (y * 3 + x) * 4;
                const TAlphaColor c = PixelAt(bitmap, x, y);
                EXPECT_EQ(MakeAlphaColor(p[0], p[1], p[2], p[3]), c) << name << " at " << x << "," << y;
            }
        stbi_image_free(pixels);
    }
}

TEST(Bitmaps, SaveToFileRefusesWhatItCannotWrite)
{
    TempFolder folder;
    TBitmap bitmap(2, 2);
    // An unsupported extension, a missing extension, a missing folder and an empty bitmap all
    // raise EWriteError.
    EXPECT_THROW(bitmap.SaveToFile(folder.Path("image.tga")), EWriteError);
    EXPECT_THROW(bitmap.SaveToFile(folder.Path("image")), EWriteError);
    EXPECT_THROW(bitmap.SaveToFile(folder.Path("missing/folder/image.bmp")), EWriteError);
    TBitmap empty;
    EXPECT_THROW(empty.SaveToFile(folder.Path("empty.bmp")), EWriteError);
    // None of the refused saves left a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Folder()));
}

TEST(Path, RandomFileNamesHaveTheirShapeAndDiffer)
{
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string name = TPath::GetRandomFileName();
        // Twelve characters with a dot at index 8: eight before it and three after.
        ASSERT_EQ(name.size(), 12u) << name;
        EXPECT_EQ(name[8], '.') << name;
        for (size_t k = 0; k < name.size(); ++k) {
            if (k == 8) continue;
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[k]))) << name;
        }
        names.insert(name);
    }
    // All 100 names differ.
    EXPECT_EQ(names.size(), 100u);
}
