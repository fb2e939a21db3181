/*
 * Reads and writes DirectDraw Surface files holding one image, a mip-map chain, a cube map or a
 * volume. The 128 header bytes are handled as 32 little-endian words indexed by the h constants.
 * Loading maps the pixel-format words to an image format and checks the stated sizes against
 * limits and against the bytes left in the file. Only then does it create and read one image per
 * plan, undoing row padding and exchanged red and blue. Saving converts the first image with
 * MakeCompatible and writes a header built from it and the save options. It then writes each
 * further image, converting and resizing it when it does not match its expected level.
 */
#include "Korvane.Imaging.DDS.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "Korvane.Imaging.Formats.h"

namespace korvane {

namespace {

constexpr uint32_t DDSMagic = 0x20534444; // "DDS "
constexpr int32_t HeaderBytes = 128;      // magic and the 124-byte header

// Header flags.
constexpr uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_DEPTH = 0x800000;
// Pixel-format flags.
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
// Caps.
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_POSITIVEX = 0x400, DDSCAPS2_VOLUME = 0x200000;
constexpr uint32_t CubeFaceBits = 0xFC00;

// Word indices in the 128 header bytes (32 little-endian words).
enum : int {
    hMagic, hSize, hFlags, hHeight, hWidth, hPitchOrLinearSize, hDepth, hMipMapCount,
    hPFSize = 19, hPFFlags, hFourCC, hBitCount, hRMask, hGMask, hBMask, hAMask, hCaps, hCaps2
};

// Packs the characters low byte first, so the code equals the word LoadWord reads from those four
// file bytes.
constexpr uint32_t FourCC(char A, char B, char C, char D)
{
    return uint32_t(uint8_t(A)) | uint32_t(uint8_t(B)) << 8 | uint32_t(uint8_t(C)) << 16 | uint32_t(uint8_t(D)) << 24;
}

struct TFourCCFormat {
    uint32_t Code;
    TImageFormat Format;
};
// The table is used both ways: loading takes the entry whose code matches, and saving takes the
// entry whose format matches; codes given as numbers are compared the same way as packed
// characters.
constexpr TFourCCFormat FourCCFormats[] = {
    {FourCC('D', 'X', 'T', '1'), ifDXT1}, {FourCC('D', 'X', 'T', '3'), ifDXT3},
    {FourCC('D', 'X', 'T', '5'), ifDXT5}, {FourCC('A', 'T', 'I', '1'), ifATI1N},
    {FourCC('A', 'T', 'I', '2'), ifATI2N}, {36, ifA16B16G16R16}, {111, ifR16F},
    {113, ifA16B16G16R16F}, {114, ifR32F}, {116, ifA32B32G32R32F},
};

struct THeader {
    uint32_t W[32] = {};
};

uint32_t LoadWord(const uint8_t* ABytes)
{
    return uint32_t(ABytes[0]) | uint32_t(ABytes[1]) << 8 | uint32_t(ABytes[2]) << 16 | uint32_t(ABytes[3]) << 24;
}

THeader ParseHeader(const uint8_t* ABytes)
{
    THeader header;
    for (int i = 0; i < 32; ++i) header.W[i] = LoadWord(ABytes + i * 4);
    return header;
}

void StoreHeader(const THeader& AHeader, uint8_t* ABytes)
{
    for (int i = 0; i < 32; ++i)
        for (int b = 0; b < 4; ++b) ABytes[i * 4 + b] = uint8_t(AHeader.W[i] >> (8 * b));
}

bool MasksMatch(const THeader& AHeader, TImageFormat AFormat)
{
    // Returns false when the format has no bit-field layout; otherwise all four masks must equal
    // the header's.
    const TBitFieldLayout* fields = FindPixelFormatInfo(AFormat)->BitFields;
    return fields && AHeader.W[hRMask] == fields->RMask && AHeader.W[hGMask] == fields->GMask &&
           AHeader.W[hBMask] == fields->BMask && AHeader.W[hAMask] == fields->AMask;
}

// The format of the header's pixel format, or ifUnknown; ASwapRB when red and
// blue are stored exchanged.
TImageFormat PixelFormatOf(const THeader& AHeader, bool& ASwapRB)
{
    const uint32_t flags = AHeader.W[hPFFlags], bits = AHeader.W[hBitCount];
    const bool alpha = flags & DDPF_ALPHAPIXELS;
    TImageFormat format = ifUnknown;
    ASwapRB = false;
    // A FourCC code takes precedence over every other pixel-format flag, and an unknown code gives
    // ifUnknown.
    if (flags & DDPF_FOURCC) {
        for (const TFourCCFormat& f : FourCCFormats)
            if (f.Code == AHeader.W[hFourCC]) return f.Format;
        return ifUnknown;
    }
    if (flags & DDPF_RGB) {
        if (alpha) {
            if (bits == 16) {
                // Among the candidates, the one whose masks equal the header's is chosen; 32 bits
                // with alpha is taken as A8R8G8B8 without looking at the masks.
                for (TImageFormat candidate : {ifA4R4G4B4, ifA1R5G5B5})
                    if (MasksMatch(AHeader, candidate)) format = candidate;
            } else if (bits == 32) format = ifA8R8G8B8;
        } else if (bits == 8) {
            if (MasksMatch(AHeader, ifR3G3B2)) format = ifR3G3B2;
        } else if (bits == 16) {
            for (TImageFormat candidate : {ifX4R4G4B4, ifX1R5G5B5, ifR5G6B5})
                if (MasksMatch(AHeader, candidate)) format = candidate;
        } else if (bits == 24) format = ifR8G8B8;
        else if (bits == 32) format = ifX8R8G8B8;
        // Blue in mask 0x00FF0000 is where these formats keep red, since SaveData writes red
        // there, so red and blue are exchanged after reading; 24-bit data is never swapped.
        if (bits == 32 && AHeader.W[hBMask] == 0x00FF0000) ASwapRB = true;
        return format;
    }
    if (flags & DDPF_LUMINANCE) {
        // Luminance is 8 or 16 bits without alpha, or 16 bits with alpha as A8Gray8; other sizes
        // are unknown.
        if (!alpha) return bits == 8 ? ifGray8 : bits == 16 ? ifGray16 : ifUnknown;
        return bits == 16 ? ifA8Gray8 : ifUnknown;
    }
    if (flags & DDPF_BUMPLUMINANCE) {
        if (bits == 32 && AHeader.W[hBMask] == 0x00FF0000) {
            ASwapRB = true;
            return ifX8R8G8B8;
        }
        return ifUnknown;
    }
    // Bump formats are read into plain formats of the same size; the 32-bit one with alpha mask
    // 0xFF000000 is always swapped.
    if (flags & DDPF_BUMPDUDV) {
        if (bits == 16) return ifA8Gray8;
        if (bits == 32 && AHeader.W[hAMask] == 0xFF000000) {
            ASwapRB = true;
            return ifA8R8G8B8;
        }
        if (bits == 64) return ifA16B16G16R16;
    }
    return ifUnknown;
}

// Gives the next mip side, floored and never below 1: 5 gives 2, and 1 stays 1.
int32_t Halve(int32_t AValue) { return AValue > 1 ? AValue / 2 : 1; }

// Where one image lies in the file and how it is read.
struct TImagePlan {
    int32_t Width, Height;
    int64_t Bytes; // bytes it takes in the file
    int64_t Pitch; // row distance in the file; 0 for whole-block reading
};

} // namespace

// Counts levels down to 1x1, halving each side and flooring: 5x3 goes 5x3, 2x1, 1x1, giving 3. A
// side below 1 gives 0.
int32_t GetMipMapLevelCount(int32_t AWidth, int32_t AHeight)
{
    if (AWidth < 1 || AHeight < 1) return 0;
    int32_t count = 1;
    while (AWidth > 1 || AHeight > 1) {
        AWidth = Halve(AWidth);
        AHeight = Halve(AHeight);
        ++count;
    }
    return count;
}

// Counts volume images over all levels, each level holding the depth halved per level but at least
// one slice: depth 4 with 4 levels gives 4+2+1+1 = 8. The level < 63 test keeps the shift within a
// 64-bit value.
int64_t GetVolumeLevelCount(int64_t ADepth, int32_t AMipCount)
{
    int64_t count = 0;
    for (int32_t level = 0; level < AMipCount; ++level)
        count += std::max<int64_t>(level < 63 ? ADepth >> level : 0, 1);
    return count;
}

// Turns an image index into its sides, starting from the level-0 sides passed in. Volumes store
// all slices of a level before the next level, so for an 8x8 volume of depth 4, indices 0..3 are
// 8x8, 4..5 are 4x4, 6 is 2x2 and 7 is 1x1. Cube maps store each face's whole chain in turn, so
// the index modulo the level count is the level.
void GetSubImageSize(int64_t AIndex, int32_t& AWidth, int32_t& AHeight, int32_t AMipCount, int64_t ADepth,
                     bool AIsCubeMap, bool AIsVolume)
{
    if (AMipCount <= 1) return;
    if (AIsVolume) {
        int64_t slices = ADepth;
        for (int32_t level = 1; AIndex >= slices; ++level) {
            AWidth = Halve(AWidth);
            AHeight = Halve(AHeight);
            if (AWidth == 1 && AHeight == 1) break;
            slices += std::max<int64_t>(level < 63 ? ADepth >> level : 0, 1);
        }
        return;
    }
    if (AIsCubeMap) AIndex %= AMipCount;
    for (int64_t i = 0; i < AIndex && (AWidth > 1 || AHeight > 1); ++i) {
        AWidth = Halve(AWidth);
        AHeight = Halve(AHeight);
    }
}

// Marks the formats this class writes as supported and ties each load and save option to its
// field.
TDDSFileFormat::TDDSFileFormat()
{
    FName = "DirectDraw Surface";
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = true;
    AddMasks("*.dds");
    for (TImageFormat format : {ifGray8, ifA8Gray8, ifGray16, ifR3G3B2, ifR5G6B5, ifA1R5G5B5, ifA4R4G4B4, ifX1R5G5B5,
                                ifX4R4G4B4, ifR8G8B8, ifA8R8G8B8, ifX8R8G8B8, ifA16B16G16R16, ifR32F,
                                ifA32B32G32R32F, ifR16F, ifA16B16G16R16F, ifDXT1, ifDXT3, ifDXT5, ifATI1N, ifATI2N})
        FSupportedFormats.set(size_t(format));
    RegisterOption(DDSLoadedCubeMap, &FLoadedCubeMap);
    RegisterOption(DDSLoadedVolume, &FLoadedVolume);
    RegisterOption(DDSLoadedMipMapCount, &FLoadedMipMapCount);
    RegisterOption(DDSLoadedDepth, &FLoadedDepth);
    RegisterOption(DDSSaveCubeMap, &FSaveCubeMap);
    RegisterOption(DDSSaveVolume, &FSaveVolume);
    RegisterOption(DDSSaveMipMapCount, &FSaveMipMapCount);
    RegisterOption(DDSSaveDepth, &FSaveDepth);
}

bool TDDSFileFormat::TestFormat(TImageHandle AHandle)
{
    uint8_t bytes[HeaderBytes];
    // The header must read in full, with the magic word and the texture cap bit both set.
    if (!AHandle || !PeekExact(AHandle, bytes, HeaderBytes)) return false;
    const THeader header = ParseHeader(bytes);
    return header.W[hMagic] == DDSMagic && (header.W[hCaps] & DDSCAPS_TEXTURE);
}

void TDDSFileFormat::CheckOptionsValidity()
{
    // A cube map wins when both layouts are asked for: the volume flag is cleared first, so the
    // next line finds nothing to clear.
    if (FSaveCubeMap) FSaveVolume = 0;
    if (FSaveVolume) FSaveCubeMap = 0;
    if (FSaveDepth < 1) FSaveDepth = 1;
    // A cube map has at most six faces to name in its header.
    if (FSaveCubeMap && FSaveDepth > 6) FSaveDepth = 6;
    if (FSaveMipMapCount < 1) FSaveMipMapCount = 1;
}

bool TDDSFileFormat::LoadData(TImageHandle AHandle, TDynImageDataArray& AImages, bool)
{
    // The loaded options are reset before reading, so a failed or unrecognised file leaves them at
    // single-image values.
    FLoadedCubeMap = 0;
    FLoadedVolume = 0;
    FLoadedMipMapCount = 1;
    FLoadedDepth = 1;
    uint8_t bytes[HeaderBytes];
    ReadExact(AHandle, bytes, HeaderBytes, "the DDS header");
    const THeader header = ParseHeader(bytes);
    bool swapRB;
    const TImageFormat format = PixelFormatOf(header, swapRB);
    if (format == ifUnknown) return false;
    const TImageFormatDescriptor& info = *FindPixelFormatInfo(format);

    // Everything the header states is checked before anything is allocated.
    const int64_t width = header.W[hWidth], height = header.W[hHeight];
    // The sides are read into 64-bit values, so a header word above the int32 range is caught here
    // instead of wrapping.
    if (width < 1 || height < 1 || width > MaxDDSSide || height > MaxDDSSide)
        RaiseImagingError(Format("DDS image size %dx%d is outside 1..%d pixels per side.", width, height,
                                 MaxDDSSide));
    const int32_t maxLevels = GetMipMapLevelCount(int32_t(width), int32_t(height));
    int32_t mipCount = 1;
    // A stated count of 0 or 1 means one level; a larger count must not exceed the levels the
    // sides allow, for example 5 for a 16x16 image.
    if (header.W[hMipMapCount] > 1) {
        if (header.W[hMipMapCount] > uint32_t(maxLevels))
            RaiseImagingError(Format("DDS mip-map count %d is more than the %d levels of a %dx%d image.",
                                     header.W[hMipMapCount], maxLevels, width, height));
        mipCount = int32_t(header.W[hMipMapCount]);
    }
    int64_t count = mipCount, depth = 1;
    // A volume needs both the caps bit and the depth flag, and cube bits are ignored when it is a
    // volume.
    const bool volume = (header.W[hCaps2] & DDSCAPS2_VOLUME) && (header.W[hFlags] & DDSD_DEPTH);
    const bool cube = !volume && (header.W[hCaps2] & DDSCAPS2_CUBEMAP);
    if (volume) {
        depth = header.W[hDepth];
        if (depth < 1 || depth > MaxDDSDepth)
            RaiseImagingError(Format("DDS volume depth %d is outside 1..%d.", depth, MaxDDSDepth));
        count = GetVolumeLevelCount(depth, mipCount);
    } else if (cube) {
        // A cube map's depth is the number of face bits set, 1 to 6, and each face carries the
        // full mip chain.
        depth = std::popcount(header.W[hCaps2] & CubeFaceBits);
        if (depth < 1) RaiseImagingError("DDS cube map has no faces.");
        count = depth * mipCount;
    }

    const bool linearSize = header.W[hFlags] & DDSD_LINEARSIZE;
    // Row pitch is honoured only for uncompressed data whose header has the pitch flag without the
    // linear-size flag. Otherwise each image takes exactly its data size and Pitch stays 0.
    const bool pitchMode = (header.W[hFlags] & DDSD_PITCH) && !linearSize && !info.IsBlockCompressed;
    const int64_t stated = header.W[hPitchOrLinearSize];
    std::vector<TImagePlan> plans;
    plans.reserve(size_t(count));
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        int32_t w = int32_t(width), h = int32_t(height);
        GetSubImageSize(i, w, h, mipCount, depth, cube, volume);
        int32_t storedW = w, storedH = h;
        // The data size comes from the sides as adjusted by AdjustSizeFunc, while the plan keeps
        // the unadjusted sides that CreateImageData gets.
        info.AdjustSizeFunc(format, storedW, storedH);
        const int64_t size = info.DataSizeFunc(format, storedW, storedH);
        if (size < 0 || size > MaxImageDataSize)
            RaiseImagingError(Format("DDS image %d of %dx%d pixels is too large.", i, w, h));
        TImagePlan plan{w, h, size, 0};
        if (pitchMode) {
            const int64_t row = int64_t(w) * info.BytesPerPixel;
            // Levels after the first are stored with rows packed, as writers lay them out.
            plan.Pitch = (i == 0 && stated != 0) ? stated : row;
            // For example, width 3 at 4 bytes per pixel needs a pitch of at least 12; a stated
            // pitch of 16 makes the image take 16 bytes per row.
            if (plan.Pitch < row)
                RaiseImagingError(Format("DDS pitch %d is shorter than a row of %d bytes.", plan.Pitch, row));
            plan.Bytes = plan.Pitch * h;
        } else if (i == 0 && stated > size) {
            RaiseImagingError(Format("DDS linear size %d is larger than the %d bytes of the image.", stated, size));
        }
        total += plan.Bytes;
        plans.push_back(plan);
    }
    // All images together must fit in what is left of the file, so a short file fails before any
    // image is allocated.
    const int64_t available = RemainingBytes(AHandle);
    if (total > available)
        RaiseImagingError(Format("DDS file is truncated: its images need %d bytes, %d follow the header.", total,
                                 available));

    AImages.resize(size_t(count));
    std::vector<uint8_t> rows;
    for (size_t i = 0; i < plans.size(); ++i) {
        const TImagePlan& plan = plans[i];
        TImageData& image = AImages[i];
        CreateImageData(plan.Width, plan.Height, format, image);
        // When rows are packed, or no pitch applies, the data goes straight into the image.
        // Otherwise the padded rows go through a scratch buffer, and only the first
        // Width*BytesPerPixel bytes of each row are kept.
        if (plan.Pitch == 0 || plan.Bytes == image.Size) {
            ReadExact(AHandle, image.Bits, image.Size, "the DDS pixel data");
        } else {
            rows.resize(size_t(plan.Bytes));
            ReadExact(AHandle, rows.data(), plan.Bytes, "the DDS pixel data");
            const size_t rowBytes = size_t(image.Width) * size_t(info.BytesPerPixel);
            for (int32_t y = 0; y < image.Height; ++y)
                std::memcpy(static_cast<uint8_t*>(image.Bits) + size_t(y) * rowBytes,
                            rows.data() + size_t(y) * size_t(plan.Pitch), rowBytes);
        }
        // Channels 2 and 0 are exchanged for headers that PixelFormatOf marked as storing red and
        // blue the other way round.
        if (swapRB) SwapImageChannels(image, 2, 0);
    }
    FLoadedMipMapCount = mipCount;
    FLoadedVolume = volume ? -1 : 0;
    FLoadedCubeMap = cube ? -1 : 0;
    FLoadedDepth = int32_t(depth);
    return true;
}

void TDDSFileFormat::ConvertToSupported(TImageData& AImage, const TImageFormatDescriptor& AInfo)
{
    TImageFormat target;
    // Indexed and block formats become A8R8G8B8. A16R16G16B16F becomes A16B16G16R16F, and other
    // floats become A32B32G32R32F. Gray becomes A8Gray8, Gray8 or Gray16 by alpha and depth, wider
    // channel formats become A16B16G16R16, and the rest become 8-bit ARGB or XRGB by alpha.
    if (AInfo.IsIndexed || AInfo.IsBlockCompressed) target = ifA8R8G8B8;
    else if (AInfo.IsFloat) target = AImage.Format == ifA16R16G16B16F ? ifA16B16G16R16F : ifA32B32G32R32F;
    else if (AInfo.IsGray) target = AInfo.HasAlpha ? ifA8Gray8 : AInfo.BytesPerPixel == 1 ? ifGray8 : ifGray16;
    else if (AInfo.BytesPerPixel >= 5) target = ifA16B16G16R16;
    else target = AInfo.HasAlpha ? ifA8R8G8B8 : ifX8R8G8B8;
    ConvertImageData(AImage, target);
}

bool TDDSFileFormat::SaveData(TImageHandle AHandle, const TDynImageDataArray& AImages, int32_t)
{
    const int32_t n = FLastIdx - FFirstIdx + 1;
    const TImageData& first = AImages[size_t(FFirstIdx)];
    int32_t mipCount = FSaveMipMapCount;
    // Cube and volume layouts are used only when the range holds enough images; a 6-face cube with
    // 3 levels needs 18. Otherwise the file holds a plain chain of as many levels as there are
    // images, up to 1x1, and FSaveMipMapCount is not used.
    const bool cube = FSaveCubeMap && n >= int64_t(FSaveMipMapCount) * FSaveDepth;
    const bool volume = FSaveVolume && n >= GetVolumeLevelCount(FSaveDepth, FSaveMipMapCount);
    if (!cube && !volume) mipCount = std::min(n, GetMipMapLevelCount(first.Width, first.Height));

    TImageData compatible;
    bool mustBeFreed = false;
    // Frees the compatible copy on every way out, including when an error is raised, but only when
    // MakeCompatible made one.
    struct TRelease {
        TImageData& Image;
        bool& Free;
        ~TRelease()
        {
            if (Free) FreeImageData(Image);
        }
    } release{compatible, mustBeFreed};
    if (!MakeCompatible(first, compatible, mustBeFreed)) return false;
    const TImageFormatDescriptor& info = *FindPixelFormatInfo(compatible.Format);
    // The sides of a block-compressed image are its stated sides rounded up
    // to whole blocks; the stated ones are gone once loaded. A chain made for
    // the rounded sides would resample the smaller levels (and could not be
    // read back as it was loaded): the sides written are the largest that
    // round to the image's and lead to the levels the images hold.
    int32_t width0 = compatible.Width, height0 = compatible.Height;
    if (info.IsBlockCompressed && mipCount > 1) {
        const auto levelsOf = [&](int32_t AW, int32_t AH) {
            return cube || volume ? mipCount : std::min(n, GetMipMapLevelCount(AW, AH));
        };
        // Checks that the sides AW x AH, halved level by level and adjusted, give exactly the
        // format and sides of the image that starts each level after the first.
        const auto leadsToTheImages = [&](int32_t AW, int32_t AH) {
            const int32_t levels = levelsOf(AW, AH);
            int64_t index = 0;
            for (int32_t level = 1; level < levels; ++level) {
                // For volumes, level 1 starts after FSaveDepth slices and level 2 after half as
                // many more, so for depth 4 the checked indices are 4, 6 and 7.
                index += volume ? std::max<int64_t>(level - 1 < 63 ? int64_t(FSaveDepth) >> (level - 1) : 0, 1) : 1;
                if (index >= n) return false;
                const TImageData& image = AImages[size_t(FFirstIdx + index)];
                int32_t w = AW, h = AH;
                GetSubImageSize(index, w, h, levels, FSaveDepth, cube, volume);
                info.AdjustSizeFunc(compatible.Format, w, h);
                if (image.Format != compatible.Format || image.Width != w || image.Height != h) return false;
            }
            return true;
        };
        constexpr int32_t BlockSide = 4;
        bool found = leadsToTheImages(width0, height0);
        const int32_t roundedW = width0, roundedH = height0;
        // Tries the rounded sides first, then every pair within one block below them, widest
        // first: 8x8 tries widths 8 down to 5, and for each width, heights 8 down to 5. If none
        // fits, the rounded sides are kept.
        for (int32_t w = roundedW; !found && w > std::max(roundedW - BlockSide, 0); --w)
            for (int32_t h = roundedH; !found && h > std::max(roundedH - BlockSide, 0); --h)
                if (leadsToTheImages(w, h)) {
                    found = true;
                    width0 = w;
                    height0 = h;
                }
        mipCount = levelsOf(width0, height0);
    }

    THeader header;
    uint32_t* w = header.W;
    w[hMagic] = DDSMagic;
    w[hSize] = 124;
    // The linear-size flag is always set, and the field holds the first image's data size.
    w[hFlags] = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE;
    w[hHeight] = uint32_t(height0);
    w[hWidth] = uint32_t(width0);
    w[hPitchOrLinearSize] = uint32_t(compatible.Size);
    w[hPFSize] = 32;
    w[hCaps] = DDSCAPS_TEXTURE;
    int64_t count = mipCount;
    if (mipCount > 1) {
        w[hFlags] |= DDSD_MIPMAPCOUNT;
        w[hCaps] |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        w[hMipMapCount] = uint32_t(mipCount);
    }
    if (cube) {
        w[hCaps] |= DDSCAPS_COMPLEX;
        w[hCaps2] = DDSCAPS2_CUBEMAP;
        // Faces are named from POSITIVEX upwards, one bit each, so a depth of 3 sets 0x1C00; the
        // loader counts these bits back as the depth.
        for (int32_t face = 0; face < std::min(FSaveDepth, 6); ++face) w[hCaps2] |= DDSCAPS2_POSITIVEX << face;
        count = int64_t(FSaveDepth) * mipCount;
    } else if (volume) {
        w[hFlags] |= DDSD_DEPTH;
        w[hCaps] |= DDSCAPS_COMPLEX;
        w[hCaps2] = DDSCAPS2_VOLUME;
        w[hDepth] = uint32_t(FSaveDepth);
        count = GetVolumeLevelCount(FSaveDepth, mipCount);
    }
    // Block, float and wider-than-4-byte formats are stored by their code from FourCCFormats.
    if (info.IsBlockCompressed || info.IsFloat || info.BytesPerPixel > 4) {
        w[hPFFlags] = DDPF_FOURCC;
        for (const TFourCCFormat& f : FourCCFormats)
            if (f.Format == compatible.Format) w[hFourCC] = f.Code;
    } else if (info.IsGray) {
        w[hPFFlags] = DDPF_LUMINANCE;
        w[hBitCount] = uint32_t(info.BytesPerPixel * 8);
        if (compatible.Format == ifGray8) w[hRMask] = 0xFF;
        else if (compatible.Format == ifA8Gray8) {
            w[hPFFlags] |= DDPF_ALPHAPIXELS;
            w[hRMask] = 0xFF;
            w[hAMask] = 0xFF00;
        } else w[hRMask] = 0xFFFF;
    } else {
        w[hPFFlags] = DDPF_RGB | (info.HasAlpha ? DDPF_ALPHAPIXELS : 0);
        w[hBitCount] = uint32_t(info.BytesPerPixel * 8);
        // Formats of up to 2 bytes write their own bit-field masks. 3- and 4-byte formats write
        // red at 0x00FF0000 and blue at 0x000000FF, which the loader reads back without swapping.
        if (info.BytesPerPixel <= 2 && info.BitFields) {
            w[hRMask] = info.BitFields->RMask;
            w[hGMask] = info.BitFields->GMask;
            w[hBMask] = info.BitFields->BMask;
            w[hAMask] = info.BitFields->AMask;
        } else {
            w[hRMask] = 0x00FF0000;
            w[hGMask] = 0x0000FF00;
            w[hBMask] = 0x000000FF;
            if (info.HasAlpha) w[hAMask] = 0xFF000000;
        }
    }
    uint8_t bytes[HeaderBytes];
    StoreHeader(header, bytes);
    WriteExact(AHandle, bytes, HeaderBytes);
    WriteExact(AHandle, compatible.Bits, compatible.Size);

    for (int64_t i = 1; i < count; ++i) {
        const TImageData& image = AImages[size_t(FFirstIdx + i)];
        int32_t width = width0, height = height0;
        GetSubImageSize(i, width, height, mipCount, FSaveDepth, cube, volume);
        info.AdjustSizeFunc(compatible.Format, width, height);
        // An image that already has the format and sides of its place is written as it is; any
        // other is cloned, converted and resized bilinearly to those sides.
        if (image.Format == compatible.Format && image.Width == width && image.Height == height) {
            WriteExact(AHandle, image.Bits, image.Size);
            continue;
        }
        struct THolder {
            TImageData Data;
            // Frees the temporary at the end of each pass, also when writing raises an error.
            ~THolder() { FreeImageData(Data); }
        } temp;
        CloneImageData(image, temp.Data);
        ConvertImageData(temp.Data, compatible.Format);
        if (temp.Data.Width != width || temp.Data.Height != height)
            ResizeImageData(temp.Data, width, height, rmBilinear);
        WriteExact(AHandle, temp.Data.Bits, temp.Data.Size);
    }
    return true;
}

namespace units {

void ImagingDDSInitialize() { RegisterImageFileFormat(TDDSFileFormat::Create); }

} // namespace units

} // namespace korvane
