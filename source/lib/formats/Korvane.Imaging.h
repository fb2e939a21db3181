#pragma once
// The public operations on image records: creating, freeing, cloning,
// converting, flipping, resizing, swapping channels, copying and stretching
// rectangles, the palette routines they use, the image options with their
// save-and-restore stack, and the error convention of the library.
//
// Every operation first tests its image with IsImageDataValid and returns
// false, leaving the image untouched, when it is invalid. Failures inside an
// operation raise EImagingError with the operation's message; a failure
// caught from an inner step is appended after " Exception Message: ".
//
// Sizes. Pixel-data sizes are computed in 64 bits and an image whose data
// would exceed MaxImageDataSize bytes is refused before anything is allocated.

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "Korvane.Imaging.IO.h"
#include "Korvane.Imaging.Types.h"

namespace korvane {

// The largest pixel data an image may hold: TImageData::Size is a 32-bit count.
constexpr int64_t MaxImageDataSize = INT32_MAX;

// Raises EImagingError with AMessage; called while an exception is being
// handled, the caught exception's message is appended after " Exception Message: ".
[[noreturn]] void RaiseImagingError(const std::string& AMessage);

// Runs an operation's body; any failure leaves as EImagingError with the
// operation's message (built only then) in front of the inner message.
template <typename Body, typename Message>
auto RunOperation(Body&& ABody, Message&& AMessage) -> decltype(ABody())
{
    try {
        return ABody();
    } catch (...) {
        RaiseImagingError(AMessage());
    }
}

// The colour mask that conversions to indexed formats pass to ReduceColors (255).
extern int32_t GColorReductionMask;

void InitImageData(TImageData& AImage);
// Frees AImage's previous content and creates a zero-filled image; the format
// may round the dimensions (block formats to multiples of 4); id 1 stands for
// A8R8G8B8. A width or height of 0 or an unknown format leaves the image empty
// and returns false; negative dimensions or data larger than MaxImageDataSize raise.
bool CreateImageData(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage);
// Releases the pixel data and palette of a valid image; the record is zeroed in every case.
bool FreeImageData(TImageData& AImage);
// Frees every image of the array, then empties it.
void FreeImageDataArray(TDynImageDataArray& AImages);
// True when the array is not empty and every image in it is valid.
bool AreImagesValid(const TDynImageDataArray& AImages);
// A deep copy (pixels and palette) of a valid image into AClone, whose previous
// content is freed first (merely forgotten when it shares AImage's pixels).
bool CloneImageData(const TImageData& AImage, TImageData& AClone);
// Mirrors the rows top to bottom; block formats go through their decoded pixels.
bool FlipImageData(TImageData& AImage);
// Converts the image to AFormat (id 1 stands for A8R8G8B8); true for a valid image.
bool ConvertImageData(TImageData& AImage, TImageFormat AFormat);

enum TResizeMethod : int32_t { rmNearest, rmBilinear, rmBicubic };
// Resizes the whole image (both sizes at least 1); false when the size does not change.
bool ResizeImageData(TImageData& AImage, int32_t AWidth, int32_t AHeight, TResizeMethod AMethod);
// Exchanges two channels (0 blue, 1 green, 2 red, 3 alpha) in every pixel;
// false when they are the same channel.
bool SwapImageChannels(TImageData& AImage, int32_t AChannelA, int32_t AChannelB);

// Copies a rectangle of ASource to (ADstX, ADstY) of ATarget, converting the
// pixels to the target's format. Both rectangles are clipped to their images;
// false when an image is invalid or nothing is left to copy.
bool CopyImageRect(const TImageData& ASource, int32_t ASrcX, int32_t ASrcY, int32_t AWidth, int32_t AHeight,
                   TImageData& ATarget, int32_t ADstX, int32_t ADstY);
// Stretches a rectangle of ASource into a rectangle of ATarget with AMethod
// (indexed targets always sample the nearest pixel); both clipped as above.
bool StretchImageRect(const TImageData& ASource, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth,
                      int32_t ASrcHeight, TImageData& ATarget, int32_t ADstX, int32_t ADstY, int32_t ADstWidth,
                      int32_t ADstHeight, TResizeMethod AMethod);

// The entry equal to AColor, else the nearest one whose summed channel
// difference is below 1020, else -1.
int32_t FindPaletteColor(const TColor32Rec* APalette, int32_t AEntries, uint32_t AColor);
// Entry i becomes gray i (modulo 256), opaque.
void FillGrayscalePalette(TColor32Rec* APalette, int32_t AEntries);
void SwapPaletteChannels(TColor32Rec* APalette, int32_t AEntries, int32_t AChannelA, int32_t AChannelB);

// A description of the image for messages.
std::string ImageDataInfo(const TImageData& AImage);

// ---- Image options ---------------------------------------------------------
//
// An option id names a 32-bit variable that its owner registers. Several
// owners may register the same id (two DDS format objects, say): the latest
// registration is the one read, and when its owner unregisters on the way
// out the previous one is read again, so the table never points at a freed
// variable.

constexpr int32_t ImagingColorReductionMask = 128;
constexpr int32_t ImagingLoadOverrideFormat = 129;
constexpr int32_t ImagingSaveOverrideFormat = 130;
// What GetImageOption returns for an id that is not registered.
constexpr int32_t InvalidOption = int32_t(0x80000001u);

// The value of the option, or InvalidOption for a negative or unregistered id.
int32_t GetImageOption(int32_t AId);
// Sets the registered variable of AId; false when the id is not registered.
bool SetImageOption(int32_t AId, int32_t AValue);
// Makes AVariable the option AId; false for a negative id.
bool RegisterImageOption(int32_t AId, int32_t* AVariable);
// Withdraws AVariable from AId (any registration of it, latest or not).
void UnregisterImageOption(int32_t AId, const int32_t* AVariable);

// Saves the values of every registered option and restores them later;
// eight levels deep.
class TOptionStack {
public:
    static constexpr int32_t Depth = 8;
    // False when eight levels are already saved.
    bool Push();
    // False when nothing is saved.
    bool Pop();

private:
    std::array<std::vector<int32_t>, Depth> FStack;
    int32_t FPosition = -1;
};

// The library's option stack.
TOptionStack& ImageOptionStack();

} // namespace korvane
