// The image operations: cloning, flipping, resizing, channel swaps, copying and
// stretching rectangles, the error chain, and the image options with their stack.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImagingTestHelpers.h"
#include "Korvane.Imaging.TGA.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// A Gray8 image whose pixel (x, y) is 10 * y + x, so every pixel says where it came from.
std::vector<uint8_t> Ramp(int32_t AWidth, int32_t AHeight)
{
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < AHeight; ++y)
        for (int32_t x = 0; x < AWidth; ++x) bytes.push_back(uint8_t(10 * y + x));
    return bytes;
}

TEST(ImagingOperations, CloneIsDeepAndFreesTheOldContent)
{
    TestImage image(2, 1, ifIndex8, {1, 2});
    image.Data.Palette[1].Color = 0xFF102030;
    TestImage clone(4, 4, ifA8R8G8B8); // replaced (and freed: ASan reports a leak otherwise)
    ASSERT_TRUE(CloneImageData(image.Data, clone.Data));
    EXPECT_NE(clone.Data.Bits, image.Data.Bits);
    EXPECT_NE(clone.Data.Palette, image.Data.Palette);
    EXPECT_EQ(clone.Vector(), image.Vector());
    EXPECT_EQ(clone.Data.Palette[1].Color, 0xFF102030u);
    image.Bytes()[0] = 9;
    EXPECT_EQ(clone.Bytes()[0], 1);

    // A clone that is a record copy of the image must not free the image's pixels.
    TImageData shared = image.Data;
    ASSERT_TRUE(CloneImageData(image.Data, shared));
    EXPECT_NE(shared.Bits, image.Data.Bits);
    EXPECT_EQ(image.Bytes()[0], 9);
    FreeImageData(shared);

    TImageData invalid;
    EXPECT_FALSE(CloneImageData(invalid, clone.Data));
}

TEST(ImagingOperations, ImageArrays)
{
    TDynImageDataArray images(2);
    EXPECT_FALSE(AreImagesValid(images));
    CreateImageData(2, 2, ifGray8, images[0]);
    EXPECT_FALSE(AreImagesValid(images));
    CreateImageData(1, 1, ifDXT1, images[1]);
    EXPECT_TRUE(AreImagesValid(images));
    FreeImageDataArray(images);
    EXPECT_TRUE(images.empty());
    EXPECT_FALSE(AreImagesValid(images));
}

// Flip, resize and channel swaps on small images whose every pixel is known.
TEST(ImagingOperations, OperationTable)
{
    const struct {
        const char* Name;
        TImageFormat Format;
        int32_t Width, Height;
        std::vector<uint8_t> Pixels;
        bool (*Operation)(TImageData&);
        bool Result;
        int32_t NewWidth, NewHeight;
        std::vector<uint8_t> Expect;
    } cases[] = {
        {"flip three rows", ifGray8, 2, 3, {1, 2, 3, 4, 5, 6}, [](TImageData& I) { return FlipImageData(I); }, true,
         2, 3, {5, 6, 3, 4, 1, 2}},
        {"flip one row", ifR8G8B8, 1, 1, {1, 2, 3}, [](TImageData& I) { return FlipImageData(I); }, true, 1, 1,
         {1, 2, 3}},
        {"nearest 2x1 to 4x1", ifGray8, 2, 1, {10, 20},
         [](TImageData& I) { return ResizeImageData(I, 4, 1, rmNearest); }, true, 4, 1, {10, 10, 20, 20}},
        {"bilinear 2x1 to 4x1", ifGray8, 2, 1, {0, 200},
         [](TImageData& I) { return ResizeImageData(I, 4, 1, rmBilinear); }, true, 4, 1, {0, 50, 150, 200}},
        // Catmull-Rom overshoots past the ends (the taps beyond the edge repeat the edge pixel).
        {"bicubic 2x1 to 4x1", ifGray8, 2, 1, {0, 200},
         [](TImageData& I) { return ResizeImageData(I, 4, 1, rmBicubic); }, true, 4, 1, {0, 40, 159, 214}},
        {"nearest 4x1 to 2x1", ifGray8, 4, 1, {1, 2, 3, 4},
         [](TImageData& I) { return ResizeImageData(I, 2, 1, rmNearest); }, true, 2, 1, {1, 3}},
        {"resize to the same size", ifGray8, 2, 1, {1, 2},
         [](TImageData& I) { return ResizeImageData(I, 2, 1, rmBilinear); }, false, 2, 1, {1, 2}},
        {"swap red and blue", ifA8R8G8B8, 1, 1, {1, 2, 3, 4}, [](TImageData& I) { return SwapImageChannels(I, 0, 2); },
         true, 1, 1, {3, 2, 1, 4}},
        {"swap green and alpha", ifA8R8G8B8, 1, 1, {1, 2, 3, 4},
         [](TImageData& I) { return SwapImageChannels(I, 1, 3); }, true, 1, 1, {1, 4, 3, 2}},
        {"swap a channel with itself", ifA8R8G8B8, 1, 1, {1, 2, 3, 4},
         [](TImageData& I) { return SwapImageChannels(I, 2, 2); }, false, 1, 1, {1, 2, 3, 4}},
        {"swap gray and alpha", ifA8Gray8, 1, 1, {7, 9}, [](TImageData& I) { return SwapImageChannels(I, 0, 3); },
         true, 1, 1, {9, 7}},
        {"swap in R8G8B8", ifR8G8B8, 2, 1, {1, 2, 3, 4, 5, 6},
         [](TImageData& I) { return SwapImageChannels(I, 2, 0); }, true, 2, 1, {3, 2, 1, 6, 5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestImage image(c.Width, c.Height, c.Format, c.Pixels);
        EXPECT_EQ(c.Operation(image.Data), c.Result);
        EXPECT_EQ(image.Data.Width, c.NewWidth);
        EXPECT_EQ(image.Data.Height, c.NewHeight);
        EXPECT_TRUE(IsImageDataValid(image.Data));
        EXPECT_EQ(image.Vector(), c.Expect);
    }
}

TEST(ImagingOperations, FlipOfABlockImageFlipsItsBlocks)
{
    // The top block row opaque white, the bottom one opaque black.
    TestImage plain(4, 8, ifA8R8G8B8);
    for (int i = 0; i < 16; ++i) std::memset(plain.Bytes() + i * 4, 0xFF, 4);
    for (int i = 16; i < 32; ++i) plain.Bytes()[i * 4 + 3] = 0xFF;
    ASSERT_TRUE(ConvertImageData(plain.Data, ifDXT1));
    ASSERT_TRUE(FlipImageData(plain.Data));
    EXPECT_EQ(plain.Data.Format, ifDXT1);
    ASSERT_TRUE(ConvertImageData(plain.Data, ifA8R8G8B8));
    EXPECT_EQ(plain.Pixel32(0, 0), 0xFF000000u);
    EXPECT_EQ(plain.Pixel32(3, 7), 0xFFFFFFFFu);
}

// Copies with rectangles at and beyond the edges of both images.
TEST(ImagingOperations, CopyRectTable)
{
    const struct {
        const char* Name;
        int32_t SrcX, SrcY, Width, Height, DstX, DstY;
        bool Result;
        std::vector<uint8_t> Expect; // the 4 x 3 Gray8 target, which starts at 0
    } cases[] = {
        {"inside", 1, 1, 2, 1, 0, 0, true, {11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"source starting at x = -1", -1, 0, 3, 1, 0, 0, true, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"target starting at x = -1", 0, 0, 3, 1, -1, 0, true, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"past the target's right and bottom edge", 0, 0, 3, 3, 2, 1, true,
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 10, 11}},
        {"past the source's bottom edge", 0, 1, 1, 5, 0, 0, true, {10, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0}},
        {"entirely outside the target", 0, 0, 2, 2, 4, 0, false, std::vector<uint8_t>(12, 0)},
        {"entirely outside the source", 3, 0, 2, 2, 0, 0, false, std::vector<uint8_t>(12, 0)},
        {"empty rectangle", 0, 0, 0, 2, 0, 0, false, std::vector<uint8_t>(12, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestImage source(3, 3, ifGray8, Ramp(3, 3));
        TestImage target(4, 3, ifGray8);
        EXPECT_EQ(CopyImageRect(source.Data, c.SrcX, c.SrcY, c.Width, c.Height, target.Data, c.DstX, c.DstY),
                  c.Result);
        EXPECT_EQ(target.Vector(), c.Expect);
    }
}

TEST(ImagingOperations, CopyRectConvertsBetweenFormats)
{
    TestImage source(2, 1, ifGray8, {40, 80});
    TestImage target(2, 2, ifA8R8G8B8);
    ASSERT_TRUE(CopyImageRect(source.Data, 0, 0, 2, 1, target.Data, 0, 1));
    EXPECT_EQ(target.Pixel32(0, 0), 0u);
    EXPECT_EQ(target.Pixel32(0, 1), 0xFF282828u);
    EXPECT_EQ(target.Pixel32(1, 1), 0xFF505050u);
    EXPECT_EQ(source.Data.Format, ifGray8); // the source stays as it was

    // A block target is decoded for the copy and encoded again.
    TestImage white(4, 4, ifA8R8G8B8);
    std::memset(white.Bytes(), 0xFF, size_t(white.Data.Size));
    TestImage blocks(8, 4, ifDXT5);
    ASSERT_TRUE(CopyImageRect(white.Data, 0, 0, 4, 4, blocks.Data, 4, 0));
    EXPECT_EQ(blocks.Data.Format, ifDXT5);
    ASSERT_TRUE(ConvertImageData(blocks.Data, ifA8R8G8B8));
    EXPECT_EQ(blocks.Pixel32(0, 0), 0u);
    EXPECT_EQ(blocks.Pixel32(5, 2), 0xFFFFFFFFu);
}

TEST(ImagingOperations, StretchRectTable)
{
    const struct {
        const char* Name;
        int32_t SrcX, SrcY, SrcW, SrcH, DstX, DstY, DstW, DstH;
        TResizeMethod Method;
        bool Result;
        std::vector<uint8_t> Expect; // the 4 x 2 Gray8 target
    } cases[] = {
        {"double a row", 0, 0, 2, 1, 0, 0, 4, 1, rmNearest, true, {0, 0, 1, 1, 0, 0, 0, 0}},
        {"same size copies", 1, 1, 2, 1, 2, 1, 2, 1, rmBilinear, true, {0, 0, 0, 0, 0, 0, 11, 12}},
        // Half of the doubled row lies left of the target: the source start moves by Round(2 / 2).
        {"target start before the edge", 0, 0, 2, 1, -2, 0, 4, 1, rmNearest, true, {1, 1, 0, 0, 0, 0, 0, 0}},
        // The source run beyond the source's edge shrinks the target run in proportion.
        {"source run past the edge", 2, 0, 2, 1, 0, 0, 4, 2, rmNearest, true, {2, 2, 0, 0, 2, 2, 0, 0}},
        // Filtered, not sampled: nearest would give 20 20 21 21 (the filter truncates 20.75).
        {"bilinear doubling", 0, 2, 2, 1, 0, 0, 4, 1, rmBilinear, true, {20, 20, 20, 21, 0, 0, 0, 0}},
        {"outside the target", 0, 0, 2, 1, 4, 0, 4, 1, rmNearest, false, std::vector<uint8_t>(8, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestImage source(3, 3, ifGray8, Ramp(3, 3));
        TestImage target(4, 2, ifGray8);
        EXPECT_EQ(StretchImageRect(source.Data, c.SrcX, c.SrcY, c.SrcW, c.SrcH, target.Data, c.DstX, c.DstY, c.DstW,
                                   c.DstH, c.Method),
                  c.Result);
        EXPECT_EQ(target.Vector(), c.Expect);
    }
}

TEST(ImagingOperations, StretchIntoAnIndexedTargetSamplesTheNearestPixel)
{
    TestImage source(2, 1, ifIndex8, {3, 7});
    TestImage target(4, 1, ifIndex8);
    ASSERT_TRUE(StretchImageRect(source.Data, 0, 0, 2, 1, target.Data, 0, 0, 4, 1, rmBicubic));
    EXPECT_EQ(target.Vector(), (std::vector<uint8_t>{3, 3, 7, 7}));
}

TEST(ImagingOperations, FailingFlipChainsTheConvertMessage)
{
    // A forged DXT1 record whose decoded pixels would need 2 GiB: the
    // conversion that flipping needs fails before it touches a pixel.
    uint8_t block[8] = {};
    TImageData forged;
    forged.Width = 32768;
    forged.Height = 16384;
    forged.Format = ifDXT1;
    forged.Size = 32768 * 16384 / 2;
    forged.Bits = block;
    ASSERT_TRUE(IsImageDataValid(forged));
    try {
        FlipImageData(forged);
        FAIL() << "flipping succeeded";
    } catch (const EImagingError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Error while flipping image. Image @", 0), 0u) << text;
        const size_t convert =
            text.find(" Exception Message: Error while converting image to format \"A8R8G8B8\". Image @");
        ASSERT_NE(convert, std::string::npos) << text;
        EXPECT_NE(text.find(" Exception Message: Error while creating image data with params: Width=32768 "
                            "Height=16384 Format=A8R8G8B8.",
                            convert),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(forged.Bits, block);
}

TEST(ImagingOperations, PaletteSearch)
{
    TColor32Rec palette[3] = {};
    EXPECT_EQ(FindPaletteColor(palette, 3, 0xFFFFFFFF), -1); // too far from transparent black
    palette[1].Color = 0xFF808080;
    palette[2].Color = 0xFF808081;
    EXPECT_EQ(FindPaletteColor(palette, 3, 0xFF808081), 2);  // exact match wins over a nearer index
    EXPECT_EQ(FindPaletteColor(palette, 3, 0xFF808083), 2);  // nearest
    EXPECT_EQ(FindPaletteColor(palette, 3, 0xFF80807F), 1);  // nearest, first on ties
}

// ---- Options -----------------------------------------------------------------

TEST(ImagingOptions, LibraryOptionsAndUnknownIds)
{
    EXPECT_EQ(GetImageOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(GetImageOption(ImagingLoadOverrideFormat), 0);
    EXPECT_EQ(GetImageOption(ImagingSaveOverrideFormat), 0);
    EXPECT_EQ(GetImageOption(-1), InvalidOption);
    EXPECT_EQ(GetImageOption(77), InvalidOption);
    EXPECT_EQ(GetImageOption(100000), InvalidOption);
    int32_t variable = 42;
    EXPECT_FALSE(RegisterImageOption(-3, &variable));
    // A large id grows the table.
    ASSERT_TRUE(RegisterImageOption(1000, &variable));
    EXPECT_EQ(GetImageOption(1000), 42);
    UnregisterImageOption(1000, &variable);
    EXPECT_EQ(GetImageOption(1000), InvalidOption);
}

TEST(ImagingOptions, StackHoldsEightLevels)
{
    TOptionStack stack;
    EXPECT_FALSE(stack.Pop());
    int32_t variable = 0;
    ASSERT_TRUE(RegisterImageOption(200, &variable));
    for (int level = 0; level < 8; ++level) {
        variable = level;
        EXPECT_TRUE(stack.Push()) << level;
    }
    variable = 99;
    EXPECT_FALSE(stack.Push());
    for (int level = 7; level >= 0; --level) {
        EXPECT_TRUE(stack.Pop());
        EXPECT_EQ(variable, level);
    }
    EXPECT_FALSE(stack.Pop());
    UnregisterImageOption(200, &variable);
}

TEST(ImagingOptions, FormatObjectsWithdrawTheirOptions)
{
    const int32_t before = GetImageOption(TGAUseRLE);
    {
        TTargaFileFormat first;
        first.FUseRLE = 5;
        EXPECT_EQ(GetImageOption(TGAUseRLE), 5);
        {
            TTargaFileFormat second;
            EXPECT_TRUE(SetImageOption(TGAUseRLE, 7));
            EXPECT_EQ(second.FUseRLE, 7);
            EXPECT_EQ(first.FUseRLE, 5);
        }
        // The freed object's field is no longer read (ASan would report it).
        EXPECT_EQ(GetImageOption(TGAUseRLE), 5);
    }
    EXPECT_EQ(GetImageOption(TGAUseRLE), before);
}

} // namespace
