// ImageMagick as an independent reader and writer of DDS and TGA files: every
// file we write in a format our writers store is read by it into the same
// pixels, and files it writes load here into the pixels of its PNG original
// (block-compressed ones into the pixels of its own decoding, within one step).
// The files are made at test time in a scratch folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImagingTestHelpers.h"
#include "Korvane.Imaging.DDS.h"
#include "Korvane.Imaging.TGA.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Debian's ImageMagick (scripts/setup installs it).
const char* const Convert = "/usr/bin/convert";

namespace fs = std::filesystem;

class ImagingExternalReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(Convert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is missing: run scripts/setup";
        FFolder = fs::temp_directory_path() / ("korvane-imaging-im-" + std::to_string(getpid()));
        fs::create_directories(FFolder);
    }
    void TearDown() override
    {
        if (!FFolder.empty()) fs::remove_all(FFolder);
    }

    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

    // Runs convert with AArguments; false when it fails.
    static bool Run(const std::string& AArguments)
    {
        const std::string command = std::string(Convert) + " " + AArguments + " 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    // The RGBA bytes of an image file as ImageMagick reads it.
    std::vector<uint8_t> ReadRGBA(const std::string& AFile, const std::string& AOptions = "")
    {
        const std::string raw = Path("out.rgba");
        EXPECT_TRUE(Run(AOptions + " '" + AFile + "' -depth 8 rgba:'" + raw + "'")) << AFile;
        std::ifstream in(raw, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    void WriteFile(const std::string& AName, const std::vector<uint8_t>& ABytes)
    {
        std::ofstream out(Path(AName), std::ios::binary);
        out.write(reinterpret_cast<const char*>(ABytes.data()), std::streamsize(ABytes.size()));
    }

    fs::path FFolder;
};

// The pixels of an image as RGBA bytes, through A8R8G8B8.
std::vector<uint8_t> RGBAOf(const TImageData& AImage)
{
    TestImage argb;
    EXPECT_TRUE(CloneImageData(AImage, argb.Data));
    EXPECT_TRUE(ConvertImageData(argb.Data, ifA8R8G8B8));
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < argb.Data.Width * argb.Data.Height; ++i) {
        const uint8_t* p = argb.Bytes() + i * 4;
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    return out;
}

// The largest difference of two RGBA runs of equal length (256 when the lengths
// differ), with where it is for the failure message; pixels transparent in
// both runs count as equal.
struct TDifference {
    int Most = 0;
    std::string Where;
};
TDifference MaxDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B)
{
    if (A.size() != B.size()) return {256, "lengths " + std::to_string(A.size()) + " and " + std::to_string(B.size())};
    TDifference d;
    for (size_t i = 0; i < A.size(); ++i) {
        // A transparent pixel's colour is not seen: block decoders leave different colours there.
        if (A[i | 3] == 0 && B[i | 3] == 0) continue;
        const int delta = std::abs(int(A[i]) - int(B[i]));
        if (delta > d.Most) {
            d.Most = delta;
            d.Where = "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + ": " +
                      std::to_string(A[i]) + " and " + std::to_string(B[i]);
        }
    }
    return d;
}

struct ExternalImages {
    TDynImageDataArray List;
    ~ExternalImages() { FreeImageDataArray(List); }
};

// A 16 x 8 picture with every channel varying, alpha included, and only 64 colours.
std::vector<uint8_t> PictureRGBA()
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            rgba.insert(rgba.end(), {uint8_t((x / 2) * 36), uint8_t(y * 36), uint8_t(255 - (x / 2) * 30),
                                     uint8_t(x < 8 ? 255 : 64 + y * 24)});
    return rgba;
}

TEST_F(ImagingExternalReaders, ReadsEveryFileWeWrite)
{
    const std::vector<uint8_t> picture = PictureRGBA();
    const struct {
        const char* Name;
        bool DDS;
        TImageFormat Format;
        bool RLE;
        int Tolerance; // channels of fewer than 8 bits widen differently
    } cases[] = {
        {"TGA Index8", false, ifIndex8, false, 0},     {"TGA Index8 RLE", false, ifIndex8, true, 0},
        {"TGA Gray8", false, ifGray8, false, 0},       {"TGA Gray8 RLE", false, ifGray8, true, 0},
        {"TGA A1R5G5B5", false, ifA1R5G5B5, false, 8}, {"TGA A1R5G5B5 RLE", false, ifA1R5G5B5, true, 8},
        {"TGA R8G8B8", false, ifR8G8B8, false, 0},     {"TGA R8G8B8 RLE", false, ifR8G8B8, true, 0},
        {"TGA A8R8G8B8", false, ifA8R8G8B8, false, 0}, {"TGA A8R8G8B8 RLE", false, ifA8R8G8B8, true, 0},
        {"DDS A8R8G8B8", true, ifA8R8G8B8, false, 0},  {"DDS X8R8G8B8", true, ifX8R8G8B8, false, 0},
        {"DDS R8G8B8", true, ifR8G8B8, false, 0},      {"DDS DXT1", true, ifDXT1, false, 1},
        {"DDS DXT3", true, ifDXT3, false, 1},          {"DDS DXT5", true, ifDXT5, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestImage image(16, 8, ifA8R8G8B8);
        for (int i = 0; i < 16 * 8; ++i) {
            const uint8_t* p = &picture[size_t(i) * 4];
            const uint8_t bgra[4] = {p[2], p[1], p[0], p[3]};
            std::memcpy(image.Bytes() + i * 4, bgra, 4);
        }
        ASSERT_TRUE(ConvertImageData(image.Data, c.Format));
        std::vector<uint8_t> expect = RGBAOf(image.Data);
        // A TGA colour map keeps no alpha.
        if (c.Format == ifIndex8 && !c.DDS)
            for (size_t i = 3; i < expect.size(); i += 4) expect[i] = 255;
        TDynImageDataArray list = {image.Data};
        const std::string name = Path(c.DDS ? "ours.dds" : "ours.tga");
        if (c.DDS) {
            TDDSFileFormat format;
            ASSERT_TRUE(format.SaveToFile(name, list));
        } else {
            TTargaFileFormat format;
            format.FUseRLE = c.RLE ? -1 : 0;
            ASSERT_TRUE(format.SaveToFile(name, list));
        }
        const TDifference d = MaxDifference(ReadRGBA(name), expect);
        EXPECT_LE(d.Most, c.Tolerance) << d.Where;
    }
}

TEST_F(ImagingExternalReaders, LoadsEveryFileItWrites)
{
    const std::vector<uint8_t> picture = PictureRGBA();
    WriteFile("picture.rgba", picture);
    const std::string png = Path("picture.png");
    ASSERT_TRUE(Run("-size 16x8 -depth 8 rgba:'" + Path("picture.rgba") + "' '" + png + "'"));
    // Gray files are made from a gray original, so that both hold the same 8-bit values.
    const std::string grayPng = Path("gray.png");
    ASSERT_TRUE(Run("'" + png + "' -alpha off -colorspace Gray -type Grayscale -depth 8 '" + grayPng + "'"));
    const struct {
        const char* Name;
        const char* File;
        const char* Options;      // how ImageMagick writes it from the PNG
        const char* Reference;    // what the pixels are compared with: the PNG (seen with these options) or the file itself
        bool AgainstFile;
        int Tolerance;
        TImageFormat Format;
    } cases[] = {
        // ImageMagick stores its rows as they are and marks the origin it is told; without
        // -orient it marks bottom-left, so a bottom-left file is made from the flipped picture.
        {"TGA raw 32-bit, bottom-left", "a.tga", "-flip -orient BottomLeft -compress None", "", false, 0,
         ifA8R8G8B8},
        {"TGA raw 32-bit, top-left", "b.tga", "-orient TopLeft -compress None", "", false, 0, ifA8R8G8B8},
        {"TGA RLE 32-bit", "c.tga", "-orient TopLeft -compress RLE", "", false, 0, ifA8R8G8B8},
        {"TGA raw 24-bit", "d.tga", "-alpha off -orient TopLeft -compress None", "-alpha off", false, 0, ifR8G8B8},
        {"TGA RLE 24-bit, bottom-left", "e.tga", "-alpha off -flip -orient BottomLeft -compress RLE", "-alpha off",
         false, 0, ifR8G8B8},
        {"TGA colour-mapped", "f.tga", "-alpha off -type Palette -orient TopLeft -compress None", "-alpha off", false,
         0, ifIndex8},
        {"TGA colour-mapped RLE", "g.tga", "-alpha off -type Palette -orient TopLeft -compress RLE", "-alpha off",
         false, 0, ifIndex8},
        {"TGA gray", "h.tga", "-type Grayscale -orient TopLeft -compress None", "", false, 0, ifGray8},
        {"TGA gray RLE", "n.tga", "-type Grayscale -flip -orient BottomLeft -compress RLE", "", false, 0,
         ifGray8},
        {"DDS uncompressed with alpha", "i.dds", "-define dds:compression=none", "", false, 0, ifA8R8G8B8},
        {"DDS uncompressed opaque", "j.dds", "-alpha off -define dds:compression=none", "-alpha off", false, 0,
         ifR8G8B8},
        {"DDS DXT1", "k.dds", "-alpha off -define dds:compression=dxt1", "", true, 1, ifDXT1},
        {"DDS DXT5", "l.dds", "-define dds:compression=dxt5", "", true, 1, ifDXT5},
        {"DDS DXT5 without mip maps", "m.dds", "-define dds:compression=dxt5 -define dds:mipmaps=0", "", true, 1,
         ifDXT5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Path(c.File);
        const std::string& original = c.Format == ifGray8 ? grayPng : png;
        ASSERT_TRUE(Run("'" + original + "' " + c.Options + " '" + file + "'"));
        const std::vector<uint8_t> expect = c.AgainstFile ? ReadRGBA(file) : ReadRGBA(original, c.Reference);
        ExternalImages images;
        const bool dds = std::string(c.File).ends_with(".dds");
        if (dds) {
            TDDSFileFormat format;
            ASSERT_TRUE(format.LoadFromFile(file, images.List));
        } else {
            TTargaFileFormat format;
            ASSERT_TRUE(format.LoadFromFile(file, images.List));
        }
        ASSERT_FALSE(images.List.empty());
        EXPECT_EQ(images.List[0].Format, c.Format);
        EXPECT_EQ(images.List[0].Width, 16);
        EXPECT_EQ(images.List[0].Height, 8);
        const TDifference d = MaxDifference(RGBAOf(images.List[0]), expect);
        EXPECT_LE(d.Most, c.Tolerance) << d.Where;
    }
}

} // namespace
