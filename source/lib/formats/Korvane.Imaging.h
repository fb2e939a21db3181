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

// ---- Image file formats -------------------------------------------------------
//
// A format implements reading all images from a handle and writing some of
// them to one; the base class makes loading and saving from files, streams
// and memory of that, with format testing, conversion to what the file can
// hold and uniform messages. Readers take their input as hostile: every size
// is checked against the file before anything is allocated, and a load either
// gives every image of the file or fails with EImagingError.

class TImageFileFormat {
public:
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;

    // True when images were loaded; false without raising when the format
    // cannot load or the file holds nothing it knows. Failures raise
    // EImagingError; the array is then empty.
    bool LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    // Restores the stream's position on failure.
    bool LoadFromStream(TStream* AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    bool LoadFromMemory(const void* AData, int64_t ASize, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    // True when every requested image was written; false without raising when
    // the format cannot save or an image is invalid. A single-image format
    // given several images writes each to a file of its own (base name plus a
    // three-digit index), or one after another into a stream or memory.
    bool SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    bool SaveToStream(TStream* AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    // ASize: in the capacity, out the bytes written.
    bool SaveToMemory(void* AData, int64_t& ASize, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);

    // True when the file name without folders matches one of the masks.
    bool TestFileName(const std::string& AFileName) const;
    // The image in a format the file can hold: AImage itself (shared bits,
    // AMustBeFreed false) or a converted clone to free. False when no
    // supported format could be made.
    bool MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed);

    virtual TImageFormats GetSupportedFormats() const { return FSupportedFormats; }
    virtual bool IsSupported(const TImageData& AImage) const;
    // True when the handle holds a file of this format; the position is kept.
    virtual bool TestFormat(TImageHandle AHandle);

    const std::string& Name() const { return FName; }
    const std::vector<std::string>& Extensions() const { return FExtensions; }
    const std::vector<std::string>& Masks() const { return FMasks; }
    bool CanLoad() const { return FCanLoad; }
    bool CanSave() const { return FCanSave; }
    bool IsMultiImageFormat() const { return FIsMultiImageFormat; }

protected:
    virtual bool LoadData(TImageHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
    virtual bool SaveData(TImageHandle AHandle, const TDynImageDataArray& AImages, int32_t AIndex);
    virtual void ConvertToSupported(TImageData& AImage, const TImageFormatDescriptor& AInfo);
    virtual void CheckOptionsValidity() {}
    // Sets the masks from comma-separated text and derives the extensions.
    void AddMasks(const std::string& AMasks);
    // Registers a field of this object as image option AId for its lifetime.
    void RegisterOption(int32_t AId, int32_t* AVariable);

    std::string FName;
    bool FCanLoad = false;
    bool FCanSave = false;
    bool FIsMultiImageFormat = false;
    TImageFormats FSupportedFormats;
    int32_t FFirstIdx = 0;
    int32_t FLastIdx = 0;

private:
    bool Load(const TImageIOFunctions& AIO, void* ASource, TDynImageDataArray& AImages, bool AOnlyFirstLevel,
              const std::string& AInvalidMessage);
    bool Save(const TImageIOFunctions& AIO, void* ASource, const TDynImageDataArray& AImages, int32_t AIndex);
    bool PrepareSave(const TDynImageDataArray& AImages, int32_t& AIndex);
    std::string FirstExtension() const { return FExtensions.empty() ? std::string() : FExtensions.front(); }

    std::vector<std::string> FExtensions;
    std::vector<std::string> FMasks;
    std::vector<std::pair<int32_t, int32_t*>> FOptions;
};

// Masks with "*" (any run) and "?" (one character); letters compared
// case-insensitively unless ACaseSensitive. An empty mask matches every name.
bool MatchFileNameMask(const std::string& AName, const std::string& AMask, bool ACaseSensitive = false);

using TImageFileFormatFactory = TImageFileFormat* (*)();
// Creates one object of the format and adds it to the library's list (start-up).
void RegisterImageFileFormat(TImageFileFormatFactory AFactory);
// The formats registered so far, in order.
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats();

} // namespace korvane
