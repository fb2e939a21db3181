#pragma once
// DirectDraw Surface files: an image with its mip-map chain, a cube map (faces,
// each with its levels) or a volume texture (slices per level), in plain,
// float or block-compressed pixel formats.
//
// Reading checks the header against the file before anything is allocated:
// the sides, the mip-map count (no more levels than halvings), the depth and
// face count, a pitch shorter than a row, a linear size larger than the
// image, and the total of all images against the bytes the file holds.

#include <cstdint>

#include "Korvane.Imaging.FileFormat.h"
#include "Korvane.Imaging.h"

namespace korvane {

// Image option ids of the DDS format object's settings.
constexpr int32_t DDSLoadedCubeMap = 14;
constexpr int32_t DDSLoadedVolume = 15;
constexpr int32_t DDSLoadedMipMapCount = 16;
constexpr int32_t DDSLoadedDepth = 17;
constexpr int32_t DDSSaveCubeMap = 18;
constexpr int32_t DDSSaveVolume = 19;
constexpr int32_t DDSSaveMipMapCount = 20;
constexpr int32_t DDSSaveDepth = 21;

// The largest side and volume depth a file may state.
constexpr int64_t MaxDDSSide = 65536;
constexpr int64_t MaxDDSDepth = 65536;

// 0 when a side is below 1, else 1 plus the halvings until both sides are 1.
int32_t GetMipMapLevelCount(int32_t AWidth, int32_t AHeight);
// The slices of a volume over all its levels: sum of max(depth shr level, 1).
int64_t GetVolumeLevelCount(int64_t ADepth, int32_t AMipCount);
// The nominal size of image AIndex of a file (before block rounding).
void GetSubImageSize(int64_t AIndex, int32_t& AWidth, int32_t& AHeight, int32_t AMipCount, int64_t ADepth,
                     bool AIsCubeMap, bool AIsVolume);

class TDDSFileFormat : public TImageFileFormat {
public:
    TDDSFileFormat();
    static TImageFileFormat* Create() { return new TDDSFileFormat(); }

    bool TestFormat(TImageHandle AHandle) override;

    // What the last load found (booleans are -1 when true) and what the next
    // save writes; also image options 14 to 21 while this object lives.
    int32_t FLoadedCubeMap = 0;
    int32_t FLoadedVolume = 0;
    int32_t FLoadedMipMapCount = 1;
    int32_t FLoadedDepth = 1;
    int32_t FSaveCubeMap = 0;
    int32_t FSaveVolume = 0;
    int32_t FSaveMipMapCount = 1;
    int32_t FSaveDepth = 1;

protected:
    bool LoadData(TImageHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
    bool SaveData(TImageHandle AHandle, const TDynImageDataArray& AImages, int32_t AIndex) override;
    void ConvertToSupported(TImageData& AImage, const TImageFormatDescriptor& AInfo) override;
    void CheckOptionsValidity() override;
};

} // namespace korvane
