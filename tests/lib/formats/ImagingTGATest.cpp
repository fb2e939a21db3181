// TGA files: run-length packets both ways, colour maps, origins, the 16-bit
// alpha rule, the formats of saving, the trailer, and hostile files.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ImagingTestHelpers.h"
#include "Korvane.Imaging.TGA.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Builds an 18-byte TGA header from its fields and appends Rest unchanged. The defaults describe a
// 1 x 1, 24-bit, uncompressed true-colour image (type 2) whose descriptor 0x20 puts row 0 at the
// top. Since Rest is not checked against the header, a test can state sizes the data cannot fill,
// as the hostile cases do.
struct TGAFile {
    uint8_t IDLength = 0, ColorMapType = 0, ImageType = 2;
    uint16_t ColorMapLength = 0;
    uint8_t ColorMapEntrySize = 0;
    uint16_t Width = 1, Height = 1;
    uint8_t PixelSize = 24, Descriptor = 0x20;
    std::vector<uint8_t> Rest; // ID, colour map, pixels, trailer

    std::vector<uint8_t> Bytes() const
    {
        // 16-bit fields are written low byte first. The colour-map start (bytes 3 and 4) and the
        // x/y origin (bytes 8 to 11) are always zero. Width sits at 12, Height at 14, PixelSize at
        // 16 and Descriptor at 17, the offsets that SavingTable reads back.
        std::vector<uint8_t> out = {IDLength, ColorMapType, ImageType, 0, 0, uint8_t(ColorMapLength),
                                    uint8_t(ColorMapLength >> 8), ColorMapEntrySize, 0, 0, 0, 0, uint8_t(Width),
                                    uint8_t(Width >> 8), uint8_t(Height), uint8_t(Height >> 8), PixelSize,
                                    Descriptor};
        // Rest must already be in file order: ID, then colour map, then pixels, then any trailer.
        out.insert(out.end(), Rest.begin(), Rest.end());
        return out;
    }
};

// Owns the loaded images and frees them on scope exit, including when an ASSERT returns early from
// a loop.
struct TGAImages {
    TDynImageDataArray List;
    ~TGAImages() { FreeImageDataArray(List); }
    std::vector<uint8_t> Pixels(size_t AIndex = 0) const
    {
        // Copies Size bytes of image AIndex. The index is not checked, so callers assert the list
        // size first.
        const uint8_t* bits = static_cast<const uint8_t*>(List[AIndex].Bits);
        return std::vector<uint8_t>(bits, bits + List[AIndex].Size);
    }
};

bool LoadTGA(TTargaFileFormat& AFormat, const std::vector<uint8_t>& ABytes, TGAImages& AImages)
{
    // Any EImagingError the loader throws passes through to the caller, which
    // LargeRunLengthFilesReadWhole relies on.
    return AFormat.LoadFromMemory(ABytes.data(), int64_t(ABytes.size()), AImages.List);
}

std::vector<uint8_t> SaveTGA(TTargaFileFormat& AFormat, const TImageData& AImage)
{
    TDynImageDataArray images = {AImage};
    // 64 KiB is enough for the small test images. size goes in as the capacity and comes back as
    // the byte count that the buffer is cut to.
    std::vector<uint8_t> buffer(1 << 16);
    int64_t size = int64_t(buffer.size());
    EXPECT_TRUE(AFormat.SaveToMemory(buffer.data(), size, images));
    buffer.resize(size_t(size));
    return buffer;
}

// In a packet header, a set high bit means a run: the next pixel repeats (low 7 bits + 1) times,
// so 0x83 gives 4. A clear high bit means that many + 1 raw pixels follow. The return value is the
// number of packet bytes consumed. In the last case decoding stops once 1 pixel is filled, so 2 of
// the 4 bytes are used.
TEST(ImagingTGA, RunLengthPackets)
{
    const struct {
        const char* Name;
        std::vector<uint8_t> Packets;
        int64_t Pixels;
        int32_t Bytes;
        std::vector<uint8_t> Expect;
        int64_t Consumed;
    } cases[] = {
        {"0x83 repeats one pixel four times", {0x83, 7}, 4, 1, {7, 7, 7, 7}, 2},
        {"0x03 is followed by four raw pixels", {0x03, 1, 2, 3, 4}, 4, 1, {1, 2, 3, 4}, 5},
        {"packets across rows, 2 bytes a pixel", {0x81, 1, 2, 0x00, 3, 4}, 3, 2, {1, 2, 1, 2, 3, 4}, 6},
        {"data after the last pixel is left", {0x80, 9, 0x80, 8}, 1, 1, {9}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The output is sized to exactly Pixels * Bytes, so any write past the image end would
        // show up under ASan.
        std::vector<uint8_t> pixels(size_t(c.Pixels * c.Bytes));
        EXPECT_EQ(DecodeTargaPackets(c.Packets.data(), int64_t(c.Packets.size()), pixels.data(), c.Pixels, c.Bytes),
                  c.Consumed);
        EXPECT_EQ(pixels, c.Expect);
    }
    // A packet holds at most 128 pixels. 130 equal pixels therefore become 0xFF (128) and 0x81
    // (2), while 129 leave a lone raw pixel, 0x00. Even two equal pixels, as in "b a a", become a
    // run packet.
    const struct {
        const char* Name;
        std::vector<uint8_t> Row;
        std::vector<uint8_t> Expect;
    } encodings[] = {
        {"a a a b c", {'a', 'a', 'a', 'b', 'c'}, {0x82, 'a', 0x01, 'b', 'c'}},
        {"one pixel", {'a'}, {0x00, 'a'}},
        {"b a a", {'b', 'a', 'a'}, {0x00, 'b', 0x81, 'a'}},
        {"all different", {1, 2, 3}, {0x02, 1, 2, 3}},
        {"130 equal pixels", std::vector<uint8_t>(130, 5), {0xFF, 5, 0x81, 5}},
        {"129 equal pixels", std::vector<uint8_t>(129, 5), {0xFF, 5, 0x00, 5}},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.Name);
        std::vector<uint8_t> out;
        // With 1 byte per pixel, each byte of the row is one pixel.
        EncodeTargaRow(e.Row.data(), int32_t(e.Row.size()), 1, out);
        EXPECT_EQ(out, e.Expect);
        std::vector<uint8_t> back(e.Row.size());
        // Round trip: the decoder must consume exactly the encoded bytes and rebuild the row.
        EXPECT_EQ(DecodeTargaPackets(out.data(), int64_t(out.size()), back.data(), int64_t(back.size()), 1),
                  int64_t(out.size()));
        EXPECT_EQ(back, e.Row);
    }
}

// Image types 1, 2 and 3 are colour-mapped, true-colour and gray; 9, 10 and 11 are their
// run-length forms. A clear descriptor bit 5 (0x20) means bottom-up, so the loader flips the rows.
// In the RLE gray case the run of 3 crosses from row 0 into row 1.
TEST(ImagingTGA, LoadingTable)
{
    // Two rows of 2 pixels; in the file the bottom row comes first unless the descriptor says top-left.
    const struct {
        const char* Name;
        // For 16-bit files the format is picked from the data: A1R5G5B5 only when some pixel has
        // bit 15 set (0xFFE0 against 0x7FE0). 15-bit pixels keep their bytes as X1R5G5B5, even
        // with bit 15 set.
        TGAFile File;
        TImageFormat Format;
        std::vector<uint8_t> Expect; // pixel bytes of the loaded image, top row first
    } cases[] = {
        {"24-bit bottom-up is flipped", {.Width = 2, .Height = 2, .Descriptor = 0, .Rest = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
         ifR8G8B8, {3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2}},
        {"24-bit top-left is not", {.Width = 2, .Height = 2, .Descriptor = 0x20, .Rest = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
         ifR8G8B8, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}},
        {"32-bit with 8 alpha bits, bottom-up", {.Width = 1, .Height = 2, .PixelSize = 32, .Descriptor = 0x08, .Rest = {1, 2, 3, 4, 5, 6, 7, 8}},
         ifA8R8G8B8, {5, 6, 7, 8, 1, 2, 3, 4}},
        {"16-bit with bit 15 clear everywhere", {.Width = 2, .Height = 1, .PixelSize = 16, .Rest = {0x1F, 0x00, 0xE0, 0x7F}},
         ifX1R5G5B5, {0x1F, 0x00, 0xE0, 0x7F}},
        {"16-bit with one pixel's bit 15 set", {.Width = 2, .Height = 1, .PixelSize = 16, .Rest = {0x1F, 0x00, 0xE0, 0xFF}},
         ifA1R5G5B5, {0x1F, 0x00, 0xE0, 0xFF}},
        {"15-bit", {.Width = 1, .Height = 1, .PixelSize = 15, .Rest = {0x1F, 0x80}}, ifX1R5G5B5, {0x1F, 0x80}},
        {"gray", {.ImageType = 3, .Width = 2, .Height = 1, .PixelSize = 8, .Rest = {9, 10}}, ifGray8, {9, 10}},
        {"gray with alpha keeps both bytes of every pixel", {.ImageType = 3, .Width = 2, .Height = 1, .PixelSize = 16, .Rest = {9, 200, 10, 100}},
         ifA8Gray8, {9, 200, 10, 100}},
        {"RLE gray across rows", {.ImageType = 11, .Width = 2, .Height = 2, .PixelSize = 8, .Rest = {0x82, 6, 0x00, 7}},
         ifGray8, {6, 6, 6, 7}},
        {"ID field skipped", {.IDLength = 3, .Width = 1, .Height = 1, .Rest = {'x', 'y', 'z', 1, 2, 3}}, ifR8G8B8, {1, 2, 3}},
        // The published layout puts the pixels after the colour map even when they do not use it.
        {"colour map in a true-colour file is skipped", {.ColorMapType = 1, .ColorMapLength = 2, .ColorMapEntrySize = 24, .Width = 1, .Height = 1,
          .Rest = {50, 50, 50, 60, 60, 60, 1, 2, 3}}, ifR8G8B8, {1, 2, 3}},
        {"colour-mapped", {.ColorMapType = 1, .ImageType = 1, .ColorMapLength = 2, .ColorMapEntrySize = 24, .Width = 2, .Height = 1, .PixelSize = 8,
          .Rest = {10, 20, 30, 40, 50, 60, 1, 0}}, ifIndex8, {1, 0}},
    };
    // A fresh format object and image list for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTargaFileFormat format;
        TGAImages images;
        ASSERT_TRUE(LoadTGA(format, c.File.Bytes(), images));
        ASSERT_EQ(images.List.size(), 1u);
        EXPECT_EQ(images.List[0].Format, c.Format);
        EXPECT_EQ(images.Pixels(), c.Expect);
    }
}

TEST(ImagingTGA, ColourMapEntries)
{
    // 16-bit entries are 5-bit channels scaled by << 3, so 31 becomes 0xF8. Bit 15 gives alpha
    // 0xFF and a clear bit 15 gives 0. 24-bit and 32-bit entries are stored B, G, R(, A) and land
    // as 0xAARRGGBB.
    const struct {
        uint8_t EntryBits;
        std::vector<uint8_t> Map;
        uint32_t Expect;
    } cases[] = {
        {16, {0x1F, 0x80}, 0xFF0000F8}, // blue 31, bit 15 set: opaque
        {16, {0xE0, 0x03}, 0x0000F800}, // green 31, bit 15 clear: transparent
        {24, {1, 2, 3}, 0xFF030201},
        {32, {1, 2, 3, 4}, 0x04030201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.EntryBits));
        TGAFile file{.ColorMapType = 1, .ImageType = 1, .ColorMapLength = 1, .ColorMapEntrySize = c.EntryBits,
                     .PixelSize = 8, .Rest = c.Map};
        // The single 8-bit pixel, index 0 into the one-entry map.
        file.Rest.push_back(0);
        TTargaFileFormat format;
        TGAImages images;
        ASSERT_TRUE(LoadTGA(format, file.Bytes(), images));
        EXPECT_EQ(images.List[0].Palette[0].Color, c.Expect);
    }
}

TEST(ImagingTGA, TrailerIsConsumed)
{
    TGAFile file{.Rest = {1, 2, 3}};
    // The extension area's first two bytes hold its own length, 0x01EF = 495, little-endian.
    std::vector<uint8_t> extension(495, 0);
    extension[0] = 0xEF;
    extension[1] = 0x01;
    file.Rest.insert(file.Rest.end(), extension.begin(), extension.end());
    // 8 zero offset bytes plus the 17 signature characters plus the literal's closing null make
    // the 26 footer bytes.
    const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    file.Rest.insert(file.Rest.end(), footer, footer + 26);
    const std::vector<uint8_t> bytes = file.Bytes();
    TBytesStream stream(bytes);
    TTargaFileFormat format;
    TGAImages images;
    ASSERT_TRUE(format.LoadFromStream(&stream, images.List));
    // The loader must read through the trailer, leaving the stream at its end.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(images.Pixels(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ImagingTGA, SavingTable)
{
    // Descriptor 0x20 is top-left with no alpha bits, 0x21 adds 1 alpha bit and 0x28 adds 8.
    // X8R8G8B8 loses its padding byte and becomes 24-bit. A8Gray8 is saved as 32-bit true colour,
    // and only Index8 writes a colour map (byte 1).
    const struct {
        const char* Name;
        TImageFormat Format;
        bool RLE;
        uint8_t ImageType, PixelSize, Descriptor;
        TImageFormat Loaded;
    } cases[] = {
        {"X8R8G8B8 as R8G8B8", ifX8R8G8B8, false, 2, 24, 0x20, ifR8G8B8},
        {"R5G6B5 as A1R5G5B5", ifR5G6B5, false, 2, 16, 0x21, ifA1R5G5B5},
        {"A8R8G8B8", ifA8R8G8B8, true, 10, 32, 0x28, ifA8R8G8B8},
        {"Gray8", ifGray8, true, 11, 8, 0x20, ifGray8},
        {"A8Gray8 as A8R8G8B8", ifA8Gray8, false, 2, 32, 0x28, ifA8R8G8B8},
        {"Index8", ifIndex8, true, 9, 8, 0x20, ifIndex8},
        {"R8G8B8", ifR8G8B8, true, 10, 24, 0x20, ifR8G8B8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestImage image(5, 3, c.Format);
        // Each three consecutive bytes share a value (0x81, then 0xA9, and so on, wrapping at
        // 256), which gives the encoder runs to find.
        for (int32_t i = 0; i < image.Data.Size; ++i) image.Bytes()[i] = uint8_t(i / 3 * 40 + 0x81);
        if (image.Data.Palette)
            for (int i = 0; i < 256; ++i) image.Data.Palette[i].Color = 0xFF000000u | uint32_t(i * 0x010203);
        TTargaFileFormat format;
        // -1 turns run-length packets on, 0 turns them off.
        format.FUseRLE = c.RLE ? -1 : 0;
        const std::vector<uint8_t> bytes = SaveTGA(format, image.Data);
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes[2], c.ImageType);
        EXPECT_EQ(bytes[16], c.PixelSize);
        EXPECT_EQ(bytes[17], c.Descriptor);
        EXPECT_EQ(bytes[1], c.Format == ifIndex8 ? 1 : 0);
        TGAImages loaded;
        ASSERT_TRUE(LoadTGA(format, bytes, loaded));
        EXPECT_EQ(loaded.List[0].Format, c.Loaded);
        // The pixels come back as the saved image converted to the loaded format.
        TestImage expect(5, 3, c.Format);
        // The expected bytes assume the loader produces exactly what ConvertImageData makes of the
        // saved image.
        CloneImageData(image.Data, expect.Data);
        ConvertImageData(expect.Data, c.Loaded);
        EXPECT_EQ(loaded.Pixels(), expect.Vector());
        if (c.Format == ifIndex8) {
            EXPECT_EQ(loaded.List[0].Palette[7].Color, 0xFF000000u | (7 * 0x010203));
        }
    }
}

// Run-length files far larger than the window the reader decodes them
// through: packets cross its edges at every pixel size, a footer after the
// pixels is still found, and a file cut short far inside its pixels fails.
TEST(ImagingTGA, LargeRunLengthFilesReadWhole)
{
    // A fixed seed makes the noise, and so the packet layout, the same on each run.
    std::mt19937 random(3);
    for (const TImageFormat format : {ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8}) {
        SCOPED_TRACE(GetPixelFormatName(format));
        constexpr int32_t kWidth = 640, kPixels = kWidth * 400;
        TestImage image(kWidth, 400, format);
        // Noise with short runs, so that raw and run packets alternate.
        const int32_t bpp = image.Data.Size / kPixels;
        for (int32_t i = 0; i < kPixels;) {
            // Three draws in four give a single pixel; the others give a run of 2 to 7 equal
            // pixels.
            const int32_t run = random() % 4 ? 1 : int32_t(2 + random() % 6);
            uint8_t pixel[4];
            for (uint8_t& b : pixel) b = uint8_t(random());
            for (int32_t k = 0; k < run && i < kPixels; ++k, ++i)
                std::memcpy(image.Bytes() + size_t(i) * size_t(bpp), pixel, size_t(bpp));
        }
        TTargaFileFormat tga;
        tga.FUseRLE = -1;
        TDynImageDataArray list = {image.Data};
        // Twice the raw pixel size plus 1024 bytes is ample room for the header and packet bytes.
        std::vector<uint8_t> bytes(size_t(image.Data.Size) * 2 + 1024);
        int64_t size = int64_t(bytes.size());
        ASSERT_TRUE(tga.SaveToMemory(bytes.data(), size, list));
        bytes.resize(size_t(size));
        // More than 131072 bytes, so the encoded pixels reach well past the reader's window.
        ASSERT_GT(bytes.size(), size_t(2) << 16);
        // A footer after the pixels: the reader must stop exactly at the last packet.
        std::vector<uint8_t> footed = bytes;
        const uint8_t footer[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N',
                                    '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
        footed.insert(footed.end(), footer, footer + 26);
        for (const std::vector<uint8_t>* file : {&bytes, &footed}) {
            TGAImages loaded;
            ASSERT_TRUE(LoadTGA(tga, *file, loaded));
            EXPECT_EQ(loaded.Pixels(), image.Vector());
        }
        TGAImages cut;
        // Two thirds of the file ends deep inside the packets, and the load must throw rather than
        // return part of the image.
        const std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3));
        EXPECT_THROW(LoadTGA(tga, shorter, cut), EImagingError);
    }
}

TEST(ImagingTGA, HostileFiles)
{
    // Each Message is a part of the error text. In "ends after 131 of 300 pixels", 0xFF gives 128
    // pixels, 0x01 gives 2 and 0x80 gives 1. In "ends inside a packet", the last header 0x80 has
    // no pixel byte after it. The 65535 x 65535 sides would need about 12.9 GB at 3 bytes a pixel.
    const struct {
        const char* Name;
        TGAFile File;
        const char* Message;
    } cases[] = {
        {"truncated raw pixels", {.Width = 2, .Height = 2, .Rest = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, "truncated"},
        {"sides whose pixels fill no file", {.Width = 65535, .Height = 65535, .Rest = {1, 2, 3}}, "truncated"},
        {"RLE sides whose packets fill no file", {.ImageType = 10, .Width = 65535, .Height = 65535, .Rest = {0xFF, 1, 2, 3}}, "truncated"},
        {"RLE run past the image end", {.ImageType = 11, .Width = 2, .Height = 1, .PixelSize = 8, .Rest = {0x83, 7}},
         "runs past the image end"},
        {"RLE raw packet past the image end", {.ImageType = 11, .Width = 2, .Height = 1, .PixelSize = 8, .Rest = {0x02, 1, 2, 3}},
         "runs past the image end"},
        {"RLE data ends early", {.ImageType = 11, .Width = 4, .Height = 1, .PixelSize = 8, .Rest = {0x81, 7, 0x80}},
         "ends inside a packet"},
        {"RLE data ends between packets", {.ImageType = 11, .Width = 300, .Height = 1, .PixelSize = 8, .Rest = {0xFF, 7, 0x01, 1, 2, 0x80, 3}},
         "ends after 131 of 300 pixels"},
        {"colour map longer than the file", {.ColorMapType = 1, .ColorMapLength = 1000, .ColorMapEntrySize = 24, .Rest = {1, 2, 3}},
         "colour map"},
        {"colour-mapped without a colour map", {.ImageType = 1, .PixelSize = 8, .Rest = {0}}, "has no colour map"},
        {"colour-mapped with 16-bit indices", {.ColorMapType = 1, .ImageType = 1, .ColorMapLength = 1, .ColorMapEntrySize = 24, .PixelSize = 16,
          .Rest = {1, 2, 3, 0, 0}}, "colour-mapped pixels of 16 bits"},
        {"gray of 24 bits", {.ImageType = 3, .PixelSize = 24, .Rest = {1, 2, 3}}, "gray pixels of 24 bits"},
        {"pixel size 1", {.ImageType = 2, .PixelSize = 1, .Rest = {1}}, "pixels of 1 bits"},
        {"no pixels", {.Width = 0, .Height = 5, .Rest = {}}, "has no pixels"},
        {"ID longer than the file", {.IDLength = 200, .Rest = {1, 2, 3}}, "image ID"},
    };
    // One format object is reused for all cases, so each refused load must leave it fit for the
    // next.
    TTargaFileFormat format;
    for (const auto& c : cases) EXPECT_TRUE(RefusesToLoad(format, c.File.Bytes(), c.Message)) << c.Name;
}

} // namespace
