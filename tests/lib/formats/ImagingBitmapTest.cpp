// Copying decoded images into the platform bitmap.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImagingTestHelpers.h"
#include "Korvane.Imaging.Bitmap.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// The bitmap's pixel (x, y) as A shl 24 or R shl 16 or G shl 8 or B.
uint32_t BitmapPixel(TBitmap& ABitmap, int AX, int AY)
{
    // Maps the bitmap for reading, copies the four bytes at AX * 4 in scanline AY, and unmaps
    // before returning, so every pixel read in these tests is one full map and unmap cycle. The
    // offset assumes four bytes per pixel in the mapped data.
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
    uint32_t value;
    // memcpy reads the word without assuming the scanline is aligned for uint32_t. The value comes
    // out in host byte order.
    std::memcpy(&value, data.GetScanline(AY) + AX * 4, 4);
    ABitmap.Unmap(data);
    return value;
}

// Each image format is paired with the bitmap pixel format its conversion picks. Indexed gets
// BGR4, 16-bit gets BGR5 and 24-bit gets RGB, while a block format (DXT5) and a gray format both
// get RGBA.
TEST(ImagingBitmap, PixelFormatMap)
{
    EXPECT_EQ(ImageFormatToPixelFormat(ifIndex8), TPixelFormat::BGR4);
    EXPECT_EQ(ImageFormatToPixelFormat(ifR5G6B5), TPixelFormat::BGR5);
    EXPECT_EQ(ImageFormatToPixelFormat(ifR8G8B8), TPixelFormat::RGB);
    EXPECT_EQ(ImageFormatToPixelFormat(ifDXT5), TPixelFormat::RGBA);
    EXPECT_EQ(ImageFormatToPixelFormat(ifGray8), TPixelFormat::RGBA);
}

// Each case is a 2 x 1 image with its expected ARGB words. For example, X8R8G8B8 bytes {1, 2, 3,
// 0} read little-endian as 0x00030201, and the unused top byte is replaced by alpha 0xFF, giving
// 0xFF030201. For Index8, pixel 0 holds index 1, so it shows palette entry 1, and pixel 1 holds
// index 0, which the case expects to read as 0.
TEST(ImagingBitmap, SourcesOfEveryPixelSize)
{
    const struct {
        const char* Name;
        TImageFormat Format;
        std::vector<uint8_t> Pixels; // two pixels
        uint32_t Palette1;
        uint32_t Expect[2];
    } cases[] = {
        {"X8R8G8B8 gets alpha 255", ifX8R8G8B8, {1, 2, 3, 0, 4, 5, 6, 77}, 0, {0xFF030201, 0xFF060504}},
        {"A8R8G8B8 as it is", ifA8R8G8B8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {0x04030201, 0x08070605}},
        {"R8G8B8", ifR8G8B8, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 0, {0xFF302010, 0xFF605040}},
        {"R5G6B5 red and blue", ifR5G6B5, {0x00, 0xF8, 0x1F, 0x00}, 0, {0xFFFE0000, 0xFF0000FE}},
        {"Index8", ifIndex8, {1, 0}, 0x80C08040, {0x80C08040, 0}},
        {"Gray8", ifGray8, {9, 200}, 0, {0xFF090909, 0xFFC8C8C8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestImage image(2, 1, c.Format, c.Pixels);
        // Only formats that allocate a palette get entry 1 set, so the non-indexed cases skip
        // this.
        if (image.Data.Palette) image.Data.Palette[1].Color = c.Palette1;
        TBitmap bitmap;
        ImageDataToBitmap(image.Data, bitmap);
        ASSERT_EQ(bitmap.Width(), 2);
        ASSERT_EQ(bitmap.Height(), 1);
        EXPECT_EQ(BitmapPixel(bitmap, 0, 0), c.Expect[0]);
        EXPECT_EQ(BitmapPixel(bitmap, 1, 0), c.Expect[1]);
        // ImageDataToBitmap must convert into the bitmap without changing the source record's
        // format.
        EXPECT_EQ(image.Data.Format, c.Format); // the image itself is not converted
    }
}

// A 64 x 64 gradient with alpha x * 4 and red y * 4 is compressed in place to DXT5. It is then
// decoded separately, and the bitmap must equal that decoding pixel for pixel. alphaVaries proves
// the bitmap did not flatten the alpha.
TEST(ImagingBitmap, DXT5KeepsItsDecodedAlpha)
{
    TestImage plain(64, 64, ifA8R8G8B8);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // x * 4 is at most 252, so each channel fits its byte; green 0x80 and blue 0x40 are
            // constant.
            const uint32_t value = uint32_t(x * 4) << 24 | uint32_t(y * 4) << 16 | 0x8040;
            std::memcpy(plain.Bytes() + (y * 64 + x) * 4, &value, 4);
        }
    ASSERT_TRUE(ConvertImageData(plain.Data, ifDXT5));
    TestImage decoded(64, 64, ifA8R8G8B8);
    DecompressImage(plain.Data, decoded.Data);
    TBitmap bitmap;
    ImageDataToBitmap(plain.Data, bitmap);
    ASSERT_EQ(bitmap.Width(), 64);
    ASSERT_EQ(bitmap.Height(), 64);
    bool alphaVaries = false;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            ASSERT_EQ(BitmapPixel(bitmap, x, y), decoded.Pixel32(x, y)) << x << "," << y;
            alphaVaries |= (decoded.Pixel32(x, y) >> 24) != (decoded.Pixel32(0, 0) >> 24);
        }
    EXPECT_TRUE(alphaVaries);
}

// A default TImageData is invalid, so the conversion must leave the 3 x 3 bitmap as it was.
TEST(ImagingBitmap, InvalidImageLeavesTheBitmap)
{
    TBitmap bitmap(3, 3);
    TImageData invalid;
    ImageDataToBitmap(invalid, bitmap);
    EXPECT_EQ(bitmap.Width(), 3);
}

} // namespace
