// DDS files: mip-map chains, cube maps and volumes, the header on saving,
// round trips in every format the writer stores, and hostile headers.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "ImagingTestHelpers.h"
#include "Korvane.Imaging.DDS.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// A DDS header as 32 little-endian words (magic first), with the pixel data after it.
struct DDSFile {
    // The 32 header words: W[0] is the magic, W[1] the header size 124, W[2] the flags, W[3] and
    // W[4] height and width, W[5] the pitch or linear size, W[6] the depth, W[7] the mip count,
    // W[19] to W[26] the pixel format, W[27] and W[28] the caps.
    uint32_t W[32] = {};
    std::vector<uint8_t> Data;

    // Builds a minimal FourCC file of one image. The flags 0x81007 match what the writer stores
    // for a single A8R8G8B8 image, W[20] 0x4 marks the FourCC as valid, and W[27] 0x1000 is the
    // texture cap whose absence makes a file unrecognised.
    DDSFile(uint32_t AWidth, uint32_t AHeight, uint32_t AFourCC)
    {
        W[0] = 0x20534444;
        W[1] = 124;
        W[2] = 0x81007;
        W[3] = AHeight;
        W[4] = AWidth;
        W[19] = 32;
        W[20] = 0x4;
        W[21] = AFourCC;
        W[27] = 0x1000;
    }
    // Writes each word least significant byte first, whatever the host's byte order, so the
    // 128-byte header is laid out the same on every machine; the pixel data follows it.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out(128);
        for (int i = 0; i < 32; ++i)
            for (int b = 0; b < 4; ++b) out[size_t(i * 4 + b)] = uint8_t(W[i] >> (8 * b));
        out.insert(out.end(), Data.begin(), Data.end());
        return out;
    }

    // Changes for the tables of hostile files, each giving the file back for the next.
    DDSFile& Set(int AWord, uint32_t AValue)
    {
        W[AWord] = AValue;
        return *this;
    }
    // Replaces any pixel data with ABytes zero bytes.
    DDSFile& WithData(size_t ABytes)
    {
        Data.assign(ABytes, 0);
        return *this;
    }
    // Sets the depth flag 0x800000 in W[2], the slice count in W[6], and the volume bit 0x200000
    // in W[28].
    DDSFile& AsVolume(uint32_t ADepth)
    {
        W[2] |= 0x800000;
        W[6] = ADepth;
        W[28] = 0x200000;
        return *this;
    }
    // Uncompressed 24-bit RGB with the row pitch given.
    DDSFile& AsPitched24Bit(uint32_t APitch)
    {
        // Overwrites the flags with the pitch-given set and switches the pixel format to the
        // uncompressed RGB flag 0x40 with 24 bits. The colour masks stay 0.
        W[2] = 0x100F;
        W[5] = APitch;
        W[20] = 0x40;
        W[22] = 24;
        return *this;
    }
};

// Header words the hostile tables set.
constexpr int MagicWord = 0, LinearSizeWord = 5, MipCountWord = 7, CapsWord = 27, Caps2Word = 28;

// The FourCC words as they sit in W[21].
constexpr uint32_t FourCCDXT1 = 0x31545844, FourCCDXT5 = 0x35545844;

// Reads a little-endian word at AOffset, mirroring the byte order DDSFile::Bytes writes.
uint32_t WordAt(const std::vector<uint8_t>& ABytes, size_t AOffset)
{
    return uint32_t(ABytes[AOffset]) | uint32_t(ABytes[AOffset + 1]) << 8 | uint32_t(ABytes[AOffset + 2]) << 16 |
           uint32_t(ABytes[AOffset + 3]) << 24;
}

// Images freed when the holder goes.
struct Images {
    // The destructor frees the images even when an ASSERT returns from a test early.
    TDynImageDataArray List;
    ~Images() { FreeImageDataArray(List); }
};

bool Load(TDDSFileFormat& AFormat, const std::vector<uint8_t>& ABytes, Images& AImages)
{
    // Loads into AImages.List, and the result tells whether the bytes were accepted.
    return AFormat.LoadFromMemory(ABytes.data(), int64_t(ABytes.size()), AImages.List);
}

std::vector<uint8_t> Save(TDDSFileFormat& AFormat, const TDynImageDataArray& AImages)
{
    // The 1 MiB buffer must hold every saved file here. size goes in as the capacity and comes
    // back as the bytes written, which the resize keeps.
    std::vector<uint8_t> buffer(1 << 20);
    int64_t size = int64_t(buffer.size());
    EXPECT_TRUE(AFormat.SaveToMemory(buffer.data(), size, AImages));
    buffer.resize(size_t(size));
    return buffer;
}

TEST(ImagingDDS, SubImageSizesAndCounts)
{
    // 256 halves eight times to 1, so there are 9 levels. A zero side gives no levels.
    EXPECT_EQ(GetMipMapLevelCount(256, 128), 9);
    EXPECT_EQ(GetMipMapLevelCount(1, 1), 1);
    EXPECT_EQ(GetMipMapLevelCount(0, 4), 0);
    // A volume of depth 8 with 4 levels holds 8 + 4 + 2 + 1 = 15 slices. With depth 2 it holds 2 +
    // 1 + 1 + 1 = 5.
    EXPECT_EQ(GetVolumeLevelCount(8, 4), 15);
    EXPECT_EQ(GetVolumeLevelCount(2, 4), 5); // levels never drop below one slice
    // Expected sides for a sub-image index starting from 256 x 128. For a cube with 3 levels,
    // index 4 is face 1, level 1 (128 x 64). For a volume of depth 8, indices 0 to 7 are level 0,
    // 8 to 11 level 1, 12 and 13 level 2, and 14 level 3 (32 x 16). A plain image with one level
    // keeps its size at any index.
    const struct {
        int64_t Index;
        int32_t MipCount;
        int64_t Depth;
        bool Cube, Volume;
        int32_t Width, Height;
    } cases[] = {
        {0, 9, 1, false, false, 256, 128}, {8, 9, 1, false, false, 1, 1},  {3, 9, 1, false, false, 32, 16},
        {4, 3, 6, true, false, 128, 64},   {5, 3, 6, true, false, 64, 32}, {7, 4, 8, false, true, 256, 128},
        {8, 4, 8, false, true, 128, 64},   {12, 4, 8, false, true, 64, 32}, {14, 4, 8, false, true, 32, 16},
        {5, 1, 1, false, false, 256, 128},
    };
    for (const auto& c : cases) {
        int32_t width = 256, height = 128;
        // GetSubImageSize rewrites width and height in place, so they must start at the level-0
        // sides on every case.
        GetSubImageSize(c.Index, width, height, c.MipCount, c.Depth, c.Cube, c.Volume);
        EXPECT_EQ(width, c.Width) << c.Index;
        EXPECT_EQ(height, c.Height) << c.Index;
    }
}

TEST(ImagingDDS, MipMapChain)
{
    DDSFile file(256, 128, FourCCDXT1);
    file.W[7] = 9;
    int64_t total = 0;
    // Sums each level's DXT1 size as whole 4 x 4 blocks of 8 bytes. Level 0 is 64 x 32 blocks
    // (16384 bytes), and every level from 4 x 4 down to 1 x 1 takes one block.
    for (int32_t w = 256, h = 128, level = 0; level < 9; ++level, w = std::max(w / 2, 1), h = std::max(h / 2, 1))
        total += int64_t((w + 3) / 4) * ((h + 3) / 4) * 8;
    file.Data.assign(size_t(total), 0x55);
    TDDSFileFormat format;
    Images images;
    ASSERT_TRUE(Load(format, file.Bytes(), images));
    ASSERT_EQ(images.List.size(), 9u);
    EXPECT_EQ(images.List[0].Width, 256);
    EXPECT_EQ(images.List[1].Width, 128);
    // The last level, stated as 1 x 1, loads with the sides of its one whole block: 4 x 4.
    EXPECT_EQ(images.List[8].Width, 4);
    EXPECT_EQ(images.List[8].Height, 4);
    EXPECT_EQ(images.List[8].Format, ifDXT1);
    EXPECT_EQ(format.FLoadedMipMapCount, 9);
    // The loaded mip count is both on the format object and in the global image option.
    EXPECT_EQ(GetImageOption(DDSLoadedMipMapCount), 9);
}

TEST(ImagingDDS, CubeMapFaceByFace)
{
    DDSFile file(16, 16, 0);
    file.W[7] = 3;
    // 0x41 declares uncompressed RGB with alpha, and the four masks are the usual A8R8G8B8 layout,
    // so 32 bits map onto it directly.
    file.W[20] = 0x41;
    file.W[22] = 32;
    file.W[23] = 0x00FF0000;
    file.W[24] = 0x0000FF00;
    file.W[25] = 0x000000FF;
    file.W[26] = 0xFF000000;
    // The cube-map bit together with all six face bits.
    file.W[28] = 0x200 | 0xFC00;
    // Every image filled with its own index.
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level) {
            const int side = 16 >> level;
            // Faces are stored one after another, each with its own three levels. The byte face *
            // 3 + level therefore equals the image's index in the loaded list.
            file.Data.insert(file.Data.end(), size_t(side * side * 4), uint8_t(face * 3 + level));
        }
    TDDSFileFormat format;
    Images images;
    ASSERT_TRUE(Load(format, file.Bytes(), images));
    ASSERT_EQ(images.List.size(), 18u);
    EXPECT_EQ(images.List[4].Width, 8); // face 1, level 1
    // Index 4 is face 1, level 1, filled with 1 * 3 + 1 = 4.
    EXPECT_EQ(static_cast<uint8_t*>(images.List[4].Bits)[0], 4);
    EXPECT_EQ(images.List[17].Width, 4);
    // -1 stands for true in the loaded flags; the depth of a cube map is its six faces.
    EXPECT_EQ(format.FLoadedCubeMap, -1);
    EXPECT_EQ(format.FLoadedDepth, 6);
}

TEST(ImagingDDS, Volume)
{
    DDSFile file(8, 8, FourCCDXT5);
    file.W[2] |= 0x800000;
    file.W[6] = 8;
    file.W[7] = 4;
    file.W[28] = 0x200000;
    // 8 slices of 8x8, 4 of 4x4, 2 of 2x2 and 1 of 1x1: four 16-byte blocks, then one each.
    file.Data.assign(size_t(8 * 64 + (4 + 2 + 1) * 16), 0);
    TDDSFileFormat format;
    Images images;
    ASSERT_TRUE(Load(format, file.Bytes(), images));
    EXPECT_EQ(images.List.size(), 15u);
    // Index 7 is the last 8 x 8 slice and index 8 is the first 4 x 4 one, so slices of a level are
    // listed before the next level.
    EXPECT_EQ(images.List[7].Width, 8);
    EXPECT_EQ(images.List[8].Width, 4);
    EXPECT_EQ(format.FLoadedVolume, -1);
    EXPECT_EQ(format.FLoadedDepth, 8);
}

TEST(ImagingDDS, SwappedRedAndBlueAndRowPitch)
{
    // 32-bit RGB with red in the low byte and no alpha, rows padded to 12 bytes.
    DDSFile file(2, 2, 0);
    file.W[2] = 0x100F; // pitch given
    file.W[5] = 12;
    file.W[20] = 0x40;
    file.W[22] = 32;
    file.W[23] = 0x000000FF;
    file.W[24] = 0x0000FF00;
    file.W[25] = 0x00FF0000;
    // Each row is 2 pixels of 4 bytes plus 4 padding bytes of 99. The padding must be skipped,
    // since the loaded image holds 16 bytes.
    file.Data = {1, 2, 3, 0, 4, 5, 6, 0, 99, 99, 99, 99, 7, 8, 9, 0, 10, 11, 12, 0, 99, 99, 99, 99};
    TDDSFileFormat format;
    Images images;
    ASSERT_TRUE(Load(format, file.Bytes(), images));
    ASSERT_EQ(images.List.size(), 1u);
    EXPECT_EQ(images.List[0].Format, ifX8R8G8B8);
    const uint8_t* bits = static_cast<uint8_t*>(images.List[0].Bits);
    // The unused fourth byte is written as opaque alpha by the swap.
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 16),
              (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
}

TEST(ImagingDDS, SavedHeaderOfAnA8R8G8B8Image)
{
    Images images;
    images.List.resize(1);
    CreateImageData(4, 2, ifA8R8G8B8, images.List[0]);
    std::memset(images.List[0].Bits, 0x3C, 32);
    TDDSFileFormat format;
    const std::vector<uint8_t> bytes = Save(format, images.List);
    ASSERT_EQ(bytes.size(), 128u + 32u);
    const std::vector<uint8_t> magic = {'D', 'D', 'S', ' '};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), magic);
    const struct {
        size_t Offset;
        uint32_t Value;
    } fields[] = {{4, 124},         {8, 0x81007},     {12, 2},          {16, 4},          {20, 32},
                  {24, 0},          {28, 0},          {76, 32},         {80, 0x41},       {84, 0},
                  {88, 32},         {92, 0x00FF0000}, {96, 0x0000FF00}, {100, 0x000000FF}, {104, 0xFF000000},
                  {108, 0x1000},    {112, 0},         {116, 0},         {120, 0},         {124, 0}};
    for (const auto& f : fields) EXPECT_EQ(WordAt(bytes, f.Offset), f.Value) << "offset " << f.Offset;
    // Words 32 to 72 must all be zero.
    for (size_t offset = 32; offset < 76; offset += 4) EXPECT_EQ(WordAt(bytes, offset), 0u) << offset;
    EXPECT_EQ(bytes[128], 0x3C);
}

// Three images saved as one mip chain of the first image's 8 x 4. The Index8 level is stored
// through its palette as A8R8G8B8, and the 3 x 3 level is resized to 2 x 1.
TEST(ImagingDDS, SavedMipMapsAndIndexedImages)
{
    Images images;
    images.List.resize(3);
    CreateImageData(8, 4, ifIndex8, images.List[0]);
    images.List[0].Palette[0].Color = 0xFF112233;
    CreateImageData(4, 2, ifA8R8G8B8, images.List[1]);
    CreateImageData(3, 3, ifA8R8G8B8, images.List[2]); // resized to the 2 x 1 it should be
    TDDSFileFormat format;
    const std::vector<uint8_t> bytes = Save(format, images.List);
    // The flags gain 0x20000 over a single image, and the caps gain 0x400008 (complex, mip-mapped)
    // over plain 0x1000.
    EXPECT_EQ(WordAt(bytes, 8), 0xA1007u);
    EXPECT_EQ(WordAt(bytes, 28), 3u);
    EXPECT_EQ(WordAt(bytes, 108), 0x401008u);
    // The levels hold 8 x 4, 4 x 2 and 2 x 1 pixels, 32 + 8 + 2 in all, at 4 bytes each.
    EXPECT_EQ(bytes.size(), 128u + (32 + 8 + 2) * 4);
    Images loaded;
    ASSERT_TRUE(Load(format, bytes, loaded));
    ASSERT_EQ(loaded.List.size(), 3u);
    EXPECT_EQ(loaded.List[0].Format, ifA8R8G8B8); // the palette's colour, not the index
    EXPECT_EQ(static_cast<uint32_t*>(loaded.List[0].Bits)[0], 0xFF112233u);
    EXPECT_EQ(loaded.List[2].Width, 2);
    EXPECT_EQ(loaded.List[2].Height, 1);
}

TEST(ImagingDDS, CubeMapAndVolumeSaveRoundTrip)
{
    for (const bool cube : {true, false}) {
        SCOPED_TRACE(cube ? "cube map" : "volume");
        Images images;
        // A cube map of 6 faces and 2 levels is 12 images. A volume of depth 4 and 2 levels is 4 +
        // 2 = 6 slices.
        const int32_t count = cube ? 12 : int32_t(GetVolumeLevelCount(4, 2));
        images.List.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            int32_t w = 8, h = 8;
            GetSubImageSize(i, w, h, 2, cube ? 6 : 4, cube, !cube);
            CreateImageData(w, h, ifGray8, images.List[size_t(i)]);
            // Each image is filled with i + 1, so a wrong order after loading shows in its first
            // byte.
            std::memset(images.List[size_t(i)].Bits, i + 1, size_t(images.List[size_t(i)].Size));
        }
        TDDSFileFormat format;
        // The save settings must be set before Save, since the images alone do not say whether
        // they are a cube map or a volume.
        format.FSaveMipMapCount = 2;
        format.FSaveDepth = cube ? 6 : 4;
        (cube ? format.FSaveCubeMap : format.FSaveVolume) = -1;
        const std::vector<uint8_t> bytes = Save(format, images.List);
        Images loaded;
        ASSERT_TRUE(Load(format, bytes, loaded));
        ASSERT_EQ(loaded.List.size(), size_t(count));
        // The flag not being saved must load as 0, not -1.
        EXPECT_EQ(format.FLoadedCubeMap, cube ? -1 : 0);
        EXPECT_EQ(format.FLoadedVolume, cube ? 0 : -1);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(loaded.List[size_t(i)].Width, images.List[size_t(i)].Width) << i;
            EXPECT_EQ(static_cast<uint8_t*>(loaded.List[size_t(i)].Bits)[0], i + 1) << i;
        }
    }
}

// A block-compressed image whose sides are not whole blocks saves the chain
// it was loaded with, level by level: no level is resampled to a chain made
// for the rounded-up size. (The stated sides are gone once loaded; the saved
// ones are sides of the same blocks that lead to the same chain.)
TEST(ImagingDDS, BlockImagesOfPartBlockSidesSaveTheirOwnChain)
{
    const struct {
        const char* Name;
        uint32_t Width, Height, FourCC, Levels, Depth;
        bool Cube;
    } cases[] = {
        {"9x4 DXT1, two levels", 9, 4, FourCCDXT1, 2, 1, false},
        // 4x20 leads to the second level of 1x19 (4x12) but not to its third.
        {"1x19 DXT1, three levels", 1, 19, FourCCDXT1, 3, 1, false},
        {"5x7 DXT5, every level", 5, 7, FourCCDXT5, 3, 1, false},
        {"13x6 DXT1 volume of two slices", 13, 6, FourCCDXT1, 2, 2, false},
        {"9x9 DXT1 cube map", 9, 9, FourCCDXT1, 2, 6, true},
        {"8x8 DXT1, sides of whole blocks", 8, 8, FourCCDXT1, 3, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DDSFile file(c.Width, c.Height, c.FourCC);
        file.W[7] = c.Levels;
        file.W[27] |= 0x400008; // complex, mip-mapped
        const bool volume = c.Depth > 1 && !c.Cube;
        if (volume) {
            file.W[2] |= 0x800000;
            file.W[6] = c.Depth;
            file.W[28] = 0x200000;
        }
        if (c.Cube) file.W[28] = 0x200 | 0xFC00;
        // The image count is six per level for a cube map and the sum of the shrinking slices for
        // a volume. Otherwise it is one per level.
        const int64_t count = c.Cube ? int64_t(6) * c.Levels
                                     : volume ? GetVolumeLevelCount(c.Depth, int32_t(c.Levels)) : c.Levels;
        const int blockBytes = c.FourCC == FourCCDXT1 ? 8 : 16;
        for (int64_t i = 0; i < count; ++i) {
            int32_t w = int32_t(c.Width), h = int32_t(c.Height);
            GetSubImageSize(i, w, h, int32_t(c.Levels), c.Depth, c.Cube, volume);
            // Each image takes whole blocks. For 9 x 4 DXT1, level 0 is 3 x 1 blocks of 8 bytes
            // (24 bytes) and level 1 (4 x 2) is one block.
            const size_t bytes = size_t((w + 3) / 4) * size_t((h + 3) / 4) * size_t(blockBytes);
            // A pattern that differs per image and per byte, so a resampled, reordered or resized
            // level fails the comparison.
            for (size_t b = 0; b < bytes; ++b) file.Data.push_back(uint8_t(i * 31 + int64_t(b) * 7 + 1));
        }
        const std::vector<uint8_t> original = file.Bytes();

        TDDSFileFormat format;
        Images images;
        ASSERT_TRUE(Load(format, original, images));
        ASSERT_EQ(int64_t(images.List.size()), count);
        // Saving with the loaded settings must reproduce the structure of the file just read.
        format.FSaveCubeMap = format.FLoadedCubeMap;
        format.FSaveVolume = format.FLoadedVolume;
        format.FSaveMipMapCount = format.FLoadedMipMapCount;
        format.FSaveDepth = format.FLoadedDepth;
        const std::vector<uint8_t> saved = Save(format, images.List);
        // Words 16 and 12 are width and height. They may differ from the stated sides but must
        // cover the same number of blocks.
        EXPECT_EQ((WordAt(saved, 16) + 3) / 4, (c.Width + 3) / 4);
        EXPECT_EQ((WordAt(saved, 12) + 3) / 4, (c.Height + 3) / 4);
        ASSERT_EQ(saved.size(), original.size()) << "every level as large as it was";
        EXPECT_TRUE(std::equal(saved.begin() + 128, saved.end(), original.begin() + 128)) << "every level as it was";
        Images again;
        ASSERT_TRUE(Load(format, saved, again));
        ASSERT_EQ(again.List.size(), images.List.size());
        for (size_t i = 0; i < images.List.size(); ++i) {
            EXPECT_EQ(again.List[i].Width, images.List[i].Width) << i;
            EXPECT_EQ(again.List[i].Height, images.List[i].Height) << i;
        }
    }
}

// Each format in turn is saved and reloaded as an 8 x 4 image. Format, size and every byte must
// come back unchanged.
TEST(ImagingDDS, EveryStoredFormatRoundTrips)
{
    const TImageFormat formats[] = {ifGray8,  ifA8Gray8,       ifGray16, ifR3G3B2, ifR5G6B5,       ifA1R5G5B5,
                                    ifA4R4G4B4, ifX1R5G5B5,    ifX4R4G4B4, ifR8G8B8, ifA8R8G8B8, ifX8R8G8B8,
                                    ifA16B16G16R16, ifR32F, ifA32B32G32R32F, ifR16F, ifA16B16G16R16F, ifDXT1,
                                    ifDXT3,   ifDXT5,          ifATI1N,  ifATI2N};
    for (const TImageFormat f : formats) {
        SCOPED_TRACE(GetPixelFormatName(f));
        Images images;
        images.List.resize(1);
        CreateImageData(8, 4, f, images.List[0]);
        uint8_t* bits = static_cast<uint8_t*>(images.List[0].Bits);
        // The byte pattern i * 37 + 11 fills every format's raw data, including block data that
        // would not decode to anything meaningful.
        for (int32_t i = 0; i < images.List[0].Size; ++i) bits[i] = uint8_t(i * 37 + 11);
        TDDSFileFormat format;
        const std::vector<uint8_t> bytes = Save(format, images.List);
        Images loaded;
        ASSERT_TRUE(Load(format, bytes, loaded));
        ASSERT_EQ(loaded.List.size(), 1u);
        EXPECT_EQ(loaded.List[0].Format, f);
        ASSERT_EQ(loaded.List[0].Size, images.List[0].Size);
        EXPECT_EQ(std::memcmp(loaded.List[0].Bits, bits, size_t(images.List[0].Size)), 0);
    }
}

TEST(ImagingDDS, HostileHeaders)
{
    const auto dxt1 = [](uint32_t AWidth, uint32_t AHeight, size_t ABytes) {
        return DDSFile(AWidth, AHeight, FourCCDXT1).WithData(ABytes);
    };
    // A 4 x 4 image of 24-bit rows needs 4 rows of 12 bytes, hence 48 bytes of data.
    const auto pitched = [](uint32_t APitch) { return DDSFile(4, 4, 0).WithData(48).AsPitched24Bit(APitch); };
    // The worked numbers behind the messages: an 8 x 8 image halves to 8, 4, 2 and 1, so 4 levels.
    // 4 x 4 DXT1 is one 8-byte block. 8 x 8 DXT1 needs 4 blocks, 32 bytes. Four levels need 32 + 8
    // + 8 + 8 = 56 bytes, and 47 are given. A 4-pixel 24-bit row needs 12 bytes, more than pitch
    // 8.
    const struct {
        const char* Name;
        DDSFile File;
        const char* Message;
    } cases[] = {
        {"width too large", dxt1(0x7FFFFFFF, 4, 64), "outside 1..65536"},
        {"width 2^32 - 4", dxt1(0xFFFFFFFC, 4, 64), "outside 1..65536"},
        {"height zero", dxt1(4, 0, 64), "outside 1..65536"},
        {"sides whose data fills no file", dxt1(16384, 16384, 64), "truncated"},
        {"sides whose data no image may hold", dxt1(65536, 65536, 64), "too large"},
        {"mip count beyond the halvings", dxt1(8, 8, 4096).Set(MipCountWord, 5), "mip-map count 5 is more than the 4 levels"},
        {"mip count 2^32 - 1", dxt1(8, 8, 4096).Set(MipCountWord, 0xFFFFFFFF), "mip-map count"},
        {"volume depth too large", dxt1(4, 4, 4096).AsVolume(0x40000000), "depth"},
        {"volume depth whose slices fill no file", dxt1(4, 4, 64).AsVolume(65536), "truncated"},
        {"linear size larger than the image", dxt1(4, 4, 4096).Set(LinearSizeWord, 4096), "linear size 4096 is larger than the 8 bytes"},
        {"pitch larger than the file", pitched(0x40000000), "truncated"},
        {"pitch shorter than a row", pitched(8), "shorter than a row"},
        {"truncated pixel data", dxt1(8, 8, 31), "truncated: its images need 32 bytes, 31 follow"},
        {"truncated mip level", dxt1(8, 8, 32 + 8 + 7).Set(MipCountWord, 4), "truncated"},
        {"cube map without faces", dxt1(4, 4, 64).Set(Caps2Word, 0x200), "no faces"},
    };
    // One format object serves every case, so a refused file must not affect the next load.
    TDDSFileFormat format;
    for (const auto& c : cases) EXPECT_TRUE(RefusesToLoad(format, c.File.Bytes(), c.Message)) << c.Name;
}

TEST(ImagingDDS, WhatIsNotADDSFile)
{
    TDDSFileFormat format;
    Images images;
    // An unknown FourCC: no exception, nothing loaded.
    DDSFile unknown(4, 4, 0x30315844); // "DX10"
    unknown.Data.assign(64, 0);
    EXPECT_FALSE(Load(format, unknown.Bytes(), images));
    EXPECT_TRUE(images.List.empty());
    // A short header, a wrong magic and a missing texture cap fail the format test.
    std::vector<uint8_t> shortHeader = DDSFile(4, 4, FourCCDXT1).Bytes();
    // 100 bytes is shorter than the 128-byte header.
    shortHeader.resize(100);
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"no texture cap", DDSFile(4, 4, FourCCDXT1).Set(CapsWord, 0).Bytes()},
        {"wrong magic", DDSFile(4, 4, FourCCDXT1).Set(MagicWord, 0x20534445).Bytes()},
        {"short header", shortHeader},
    };
    // Each of these must fail the format test itself and be refused with the generic message.
    for (const auto& c : cases)
        EXPECT_TRUE(RefusesToLoad(format, c.Bytes, "does not contain valid image in \"DirectDraw Surface\" format."))
            << c.Name;
}

} // namespace
