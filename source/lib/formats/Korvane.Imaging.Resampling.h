#pragma once
// Nearest and filtered resampling of image rectangles: the filter kernels,
// the mapping tables and the stretches. The stretches trust their caller: the
// image operations of Korvane.Imaging check images and rectangles first.

#include <cstdint>
#include <vector>

#include "Korvane.Imaging.Types.h"

namespace korvane {

// Filter kernels by index.
enum TFilterKernel : int32_t {
    fkBox,
    fkTriangle,
    fkCosine,
    fkHermite,
    fkQuadratic,
    fkGaussian,
    fkBSpline,
    fkLanczos,
    fkMitchell,
    fkCatmullRom,
};
constexpr int32_t FilterKernelCount = 10;

using TFilterFunction = float (*)(float AValue);
// The kernel and its support radius (tables filled at start-up); null and 0
// for an index outside 0..9.
TFilterFunction FilterKernelFunction(int32_t AKernel);
float FilterKernelRadius(int32_t AKernel);

struct TPointRec {
    int32_t Pos;
    float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// One cluster of weighted source positions per destination position
// ADstStart..ADstEnd - 1, taken from source positions ASrcStart..ASrcEnd - 1.
TMappingTable BuildMappingTable(int32_t ADstStart, int32_t ADstEnd, int32_t ASrcStart, int32_t ASrcEnd,
                                TFilterFunction AKernel, float ARadius);

// Both images of the same plain format; the rectangles lie inside their images.
void StretchNearest(const TImageData& ASrc, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth, int32_t ASrcHeight,
                    TImageData& ADst, int32_t ADstX, int32_t ADstY, int32_t ADstWidth, int32_t ADstHeight);
// As StretchNearest, through the separable kernel AKernel; the format is
// neither indexed nor block-compressed.
void StretchResample(const TImageData& ASrc, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth, int32_t ASrcHeight,
                     TImageData& ADst, int32_t ADstX, int32_t ADstY, int32_t ADstWidth, int32_t ADstHeight,
                     int32_t AKernel);

} // namespace korvane
