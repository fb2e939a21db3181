#pragma once
// Image file formats: the base class of every format, with loading and saving
// from files, streams and memory, and the table of registered formats.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Korvane.Imaging.IO.h"
#include "Korvane.Imaging.Types.h"

namespace korvane {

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

// Frees every registered format (the library's finalization).
void FreeImageFileFormats();

} // namespace korvane
