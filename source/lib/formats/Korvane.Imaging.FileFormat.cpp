/*
 * Implements the base of every image file format: loading and saving through files, streams and
 * memory, and the global list of registered formats. Each public entry point passes RunOperation a
 * lambda that does the work and a second lambda that builds the error message. The work sets the
 * shared I/O set GIO, then Load or Save opens a handle and calls the derived format's virtual
 * TestFormat, LoadData or SaveData. THandleCloser closes the handle when that scope is left.
 * TOnFailure guards undo partial effects when an exception leaves: they empty the image array,
 * restore a stream's position or free a converted clone.
 */
#include "Korvane.Imaging.FileFormat.h"

#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "Korvane.Imaging.h"
#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.Utility.h"
#include "Platform.FileSaving.h"
#include "Platform.Streams.h"

namespace korvane {

namespace {

// A failed precondition: a programming error of the caller, reported as an
// assertion naming this unit and the line.
void Require(bool ACondition, const char* AText, int ALine)
{
    if (!ACondition) throw EAssertionFailed(AText, "source/lib/formats/Korvane.Imaging.FileFormat", ALine);
}

// Owns the registered formats; it is created on first use by RegisterImageFileFormat or
// ImageFileFormats, and after FreeImageFileFormats a later call starts a new empty list.
std::vector<std::unique_ptr<TImageFileFormat>>* GFileFormats = nullptr;

// Runs AStep when the scope is left by an exception.
template <typename F>
class TOnFailure {
public:
    explicit TOnFailure(F AStep) : FStep(std::move(AStep)) {}
    ~TOnFailure()
    {
        // Comparing with the count taken at construction tells an exception thrown inside this
        // scope apart from one already in flight when the guard was made; only the new one runs
        // the step.
        if (std::uncaught_exceptions() > FExceptions) FStep();
    }
    TOnFailure(const TOnFailure&) = delete;
    TOnFailure& operator=(const TOnFailure&) = delete;

private:
    F FStep;
    int FExceptions = std::uncaught_exceptions();
};

// Closes a handle of the current I/O set when the scope is left. A failure to
// close (a file's last write) is reported unless another failure is already
// on its way.
class THandleCloser {
public:
    explicit THandleCloser(TImageHandle AHandle) : FHandle(AHandle) {}
    // noexcept(false) lets a close failure on normal exit reach the caller; during unwinding a
    // second throw would call std::terminate, so that close is wrapped.
    ~THandleCloser() noexcept(false)
    {
        // A handle whose open gave nothing is not closed.
        if (!FHandle) return;
        if (std::uncaught_exceptions() > FExceptions) {
            try {
                GIO.Close(FHandle);
            } catch (...) {
                // The failure already leaving is the one to report.
            }
        } else GIO.Close(FHandle);
    }
    THandleCloser(const THandleCloser&) = delete;
    THandleCloser& operator=(const THandleCloser&) = delete;

private:
    TImageHandle FHandle;
    int FExceptions = std::uncaught_exceptions();
};

std::string PointerText(const void* APointer) { return Format("%p", APointer); }

// The extension of a file name with its dot, or nothing.
std::string FileExtension(const std::string& AFileName)
{
    const size_t dot = AFileName.rfind('.');
    const size_t slash = AFileName.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "dir.v2/file" gives nothing, "a/b.png"
    // gives ".png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return AFileName.substr(dot);
}

} // namespace

// Used in error messages until a derived format sets its own name.
TImageFileFormat::TImageFileFormat() : FName("Unknown and unsupported format") {}

TImageFileFormat::~TImageFileFormat()
{
    // Each option registered by this object is withdrawn, so no image option is left pointing into
    // a destroyed object.
    for (const auto& [id, variable] : FOptions) UnregisterImageOption(id, variable);
}

void TImageFileFormat::RegisterOption(int32_t AId, int32_t* AVariable)
{
    RegisterImageOption(AId, AVariable);
    FOptions.emplace_back(AId, AVariable);
}

bool TImageFileFormat::IsSupported(const TImageData& AImage) const
{
    // The range check keeps the index inside the supported-format set before it is tested.
    return AImage.Format >= 0 && AImage.Format <= 231 && GetSupportedFormats().test(size_t(AImage.Format));
}

bool TImageFileFormat::TestFormat(TImageHandle) { return false; }

bool TImageFileFormat::LoadData(TImageHandle, TDynImageDataArray&, bool)
{
    // Formats that can load override this; the base only reports its name.
    RaiseImagingError(Format("Image Format \"%s\" does not support loading images.", FName));
}

bool TImageFileFormat::SaveData(TImageHandle, const TDynImageDataArray&, int32_t)
{
    RaiseImagingError(Format("Image Format \"%s\" does not support saving images.", FName));
}

void TImageFileFormat::ConvertToSupported(TImageData&, const TImageFormatDescriptor&) {}

void TImageFileFormat::AddMasks(const std::string& AMasks)
{
    FExtensions.clear();
    FMasks.clear();
    size_t start = 0;
    // Using <= processes the piece after the last comma too, and empty pieces are skipped. For
    // example, "*.dds, *.DDS" gives the masks "*.dds" and "*.DDS" and the extensions "dds" and
    // "DDS".
    while (start <= AMasks.size()) {
        const size_t comma = std::min(AMasks.find(',', start), AMasks.size());
        std::string mask = Trim(AMasks.substr(start, comma - start));
        start = comma + 1;
        if (mask.empty()) continue;
        const size_t dot = mask.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : mask.substr(dot + 1);
        // Extensions are kept without the dot; "*.*" adds a mask but no extension, and so does a
        // mask without a dot.
        if (!extension.empty() && extension != "*") FExtensions.push_back(extension);
        FMasks.push_back(std::move(mask));
    }
}

bool MatchFileNameMask(const std::string& AName, const std::string& AMask, bool ACaseSensitive)
{
    const auto same = [&](char a, char b) {
        return ACaseSensitive ? a == b : std::toupper(uint8_t(a)) == std::toupper(uint8_t(b));
    };
    if (AMask.empty()) return true;
    // Backtracking over the last star: a star takes the shortest run that lets the rest match.
    size_t n = 0, m = 0, starMask = std::string::npos, starName = 0;
    while (n < AName.size()) {
        if (m < AMask.size() && AMask[m] == '*') {
            while (m < AMask.size() && AMask[m] == '*') ++m;
            // A star at the end of the mask takes whatever is left of the name.
            if (m == AMask.size()) return true;
            // Only the latest star is remembered; on a later mismatch, matching restarts just
            // after it.
            starMask = m;
            starName = n;
        } else if (m < AMask.size() && (AMask[m] == '?' || same(AMask[m], AName[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            // On a mismatch after a star, the star takes one more name character. Tracing "a.dds"
            // against "*.dds": '.' fails against 'a', so n moves to 1 and the rest then matches.
            m = starMask;
            n = ++starName;
        } else return false;
    }
    while (m < AMask.size() && (AMask[m] == '*' || AMask[m] == '?')) ++m;
    return m == AMask.size();
}

bool TImageFileFormat::TestFileName(const std::string& AFileName) const
{
    const size_t slash = AFileName.find_last_of("/\\");
    // Only the part after the last separator is matched, so dots or stars in folder names play no
    // part.
    const std::string name = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
    for (const std::string& mask : FMasks)
        if (MatchFileNameMask(name, mask)) return true;
    return false;
}

bool TImageFileFormat::MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed)
{
    InitImageData(ACompatible);
    // On an exception, the clone is freed only when its bits are not the source's, so the caller's
    // image is never freed here.
    TOnFailure release([&] {
        if (ACompatible.Bits != AImage.Bits) FreeImageData(ACompatible);
        InitImageData(ACompatible);
    });
    const int32_t override = GetImageOption(ImagingSaveOverrideFormat);
    bool result;
    // A save override format takes precedence. The image is cloned and converted to it, then
    // converted again when the file cannot hold that format.
    if (override != 0 && override != InvalidOption) {
        CloneImageData(AImage, ACompatible);
        ConvertImageData(ACompatible, override);
        if (!IsSupported(ACompatible)) ConvertToSupported(ACompatible, *FindPixelFormatInfo(ACompatible.Format));
    } else if (IsSupported(AImage)) {
        // A shallow copy shares AImage's bits, so the check below reports nothing to free.
        ACompatible = AImage;
    } else {
        CloneImageData(AImage, ACompatible);
        ConvertToSupported(ACompatible, *FindPixelFormatInfo(ACompatible.Format));
    }
    // Checked again because ConvertToSupported may still leave a format the file cannot hold.
    result = IsSupported(ACompatible);
    AMustBeFreed = ACompatible.Bits != nullptr && ACompatible.Bits != AImage.Bits;
    return result;
}

bool TImageFileFormat::Load(const TImageIOFunctions& AIO, void* ASource, TDynImageDataArray& AImages,
                            bool AOnlyFirstLevel, const std::string& AInvalidMessage)
{
    // No partial result: whatever fails leaves the array empty.
    TOnFailure empty([&] { FreeImageDataArray(AImages); });
    // GIO is the shared I/O set that the handle functions and the format's LoadData read through.
    GIO = AIO;
    TImageHandle handle = GIO.OpenRead(ASource);
    THandleCloser closer(handle);
    // A failed format test raises the caller's invalid-data message, and the guard above then
    // empties the array.
    if (!TestFormat(handle)) RaiseImagingError(AInvalidMessage);
    FreeImageDataArray(AImages);
    if (!handle) return false;
    // LoadData's success counts only when every image it produced passes AreImagesValid; otherwise
    // the array is freed below.
    bool result = LoadData(handle, AImages, AOnlyFirstLevel) && AreImagesValid(AImages);
    if (result) {
        // A load override format converts each loaded image after a successful load.
        const int32_t override = GetImageOption(ImagingLoadOverrideFormat);
        if (override != 0 && override != InvalidOption)
            for (TImageData& image : AImages) ConvertImageData(image, override);
    } else FreeImageDataArray(AImages);
    return result;
}

bool TImageFileFormat::LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel)
{
    if (!FCanLoad) return false;
    // Load takes a non-const void* source, so a local copy of the name is passed.
    std::string name = AFileName;
    return RunOperation(
        [&] {
            return Load(FileIO, &name, AImages, AOnlyFirstLevel,
                        Format("File \"%s\" is not valid image in \"%s\" format.", AFileName, FName));
        },
        [&] {
            return Format("Error while loading images from file \"%s\" (file format: %s).", AFileName,
                          FirstExtension());
        });
}

bool TImageFileFormat::LoadFromStream(TStream* AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel)
{
    // The position is read before anything else so the guard can return to it; a null stream gives
    // 0.
    const int64_t position = AStream ? AStream->Position() : 0;
    if (!FCanLoad) return false;
    return RunOperation(
        [&] {
            TOnFailure restore([&] {
                try {
                    AStream->Seek(position, soBeginning);
                } catch (...) {
                    // The load's own failure is the one to report.
                }
            });
            return Load(StreamIO, AStream, AImages, AOnlyFirstLevel,
                        Format("Stream %s does not contain valid image in \"%s\" format.", PointerText(AStream),
                               FName));
        },
        [&] {
            return Format("Error while loading images from stream %s (file format: %s).", PointerText(AStream),
                          FirstExtension());
        });
}

bool TImageFileFormat::LoadFromMemory(const void* AData, int64_t ASize, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel)
{
    if (!FCanLoad) return false;
    // A null pointer gives size 0 and a negative size is clamped to 0. The record is non-const
    // because the same type serves saving.
    TMemoryIORecord record{static_cast<uint8_t*>(const_cast<void*>(AData)), 0, AData ? std::max<int64_t>(ASize, 0) : 0};
    return RunOperation(
        [&] {
            return Load(MemoryIO, &record, AImages, AOnlyFirstLevel,
                        Format("Memory %s (%d Bytes) does not contain valid image in \"%s\" format.",
                               PointerText(AData), ASize, FName));
        },
        [&] {
            return Format("Error while loading images from memory %s (%d Bytes) (file format: %s).",
                          PointerText(AData), ASize, FirstExtension());
        });
}

bool TImageFileFormat::PrepareSave(const TDynImageDataArray& AImages, int32_t& AIndex)
{
    // Option checks run even when the call then returns false.
    CheckOptionsValidity();
    if (!FCanSave || AImages.empty()) return false;
    const int32_t count = int32_t(AImages.size());
    // Tracing three images: a multi-image format given -1 saves images 0 to 2, given 5 saves image
    // 0. A single-image format given -1 or 5 saves image 0.
    if (!FIsMultiImageFormat) {
        if (AIndex < 0 || AIndex >= count) AIndex = 0;
        FFirstIdx = FLastIdx = AIndex;
    } else if (AIndex >= count) {
        AIndex = 0;
        FFirstIdx = FLastIdx = 0;
    } else if (AIndex < 0) {
        FFirstIdx = 0;
        FLastIdx = count - 1;
    } else FFirstIdx = FLastIdx = AIndex;
    return true;
}

bool TImageFileFormat::Save(const TImageIOFunctions& AIO, void* ASource, const TDynImageDataArray& AImages,
                            int32_t AIndex)
{
    GIO = AIO;
    TImageHandle handle = GIO.OpenWrite(ASource);
    THandleCloser closer(handle);
    // -2 selects one-after-another mode: each image goes through PrepareSave and SaveData as its
    // own save on the same handle.
    if (AIndex != -2) {
        int32_t index = AIndex;
        return PrepareSave(AImages, index) && SaveData(handle, AImages, index);
    }
    // A single-image format given several images writes them one after another.
    for (int32_t i = 0; i < int32_t(AImages.size()); ++i) {
        int32_t index = i;
        if (!PrepareSave(AImages, index) || !SaveData(handle, AImages, index)) return false;
    }
    return true;
}

bool TImageFileFormat::SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                  bool AOnlyFirstLevel)
{
    if (!FCanSave || !AreImagesValid(AImages)) return false;
    return RunOperation(
        [&] {
            // One file per image when the format holds one image and several are given.
            std::vector<std::string> names;
            // Otherwise each image gets a name of its own, so "out.png" with three images gives
            // "out000.png", "out001.png" and "out002.png".
            if (FIsMultiImageFormat || AOnlyFirstLevel || AImages.size() == 1) names.push_back(AFileName);
            else {
                const std::string extension = FileExtension(AFileName);
                const std::string base = AFileName.substr(0, AFileName.size() - extension.size());
                for (size_t i = 0; i < AImages.size(); ++i)
                    names.push_back(base + Format("%.3d", int32_t(i)) + extension);
            }
            for (size_t i = 0; i < names.size(); ++i) {
                // Each file is made whole in memory, then replaces the old one:
                // a save that fails leaves what was there.
                const int32_t index = names.size() == 1 ? (AOnlyFirstLevel ? 0 : -1) : int32_t(i);
                TOwned<TMemoryStream> bytes(new TMemoryStream());
                // Save's handle is closed when it returns, so the stream is complete before
                // SaveFileReplacing writes it out.
                if (!Save(StreamIO, static_cast<TStream*>(bytes.get()), AImages, index)) return false;
                SaveFileReplacing(names[i], bytes->Memory(), size_t(bytes->Size()));
            }
            return true;
        },
        [&] {
            return Format("Error while saving images to file \"%s\" (file format: %s).", AFileName,
                          FirstExtension());
        });
}

bool TImageFileFormat::SaveToStream(TStream* AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel)
{
    if (!FCanSave || !AreImagesValid(AImages)) return false;
    const int64_t position = AStream->Position();
    return RunOperation(
        [&] {
            TOnFailure restore([&] {
                try {
                    AStream->Seek(position, soBeginning);
                } catch (...) {
                    // The save's own failure is the one to report.
                }
            });
            const bool all = FIsMultiImageFormat || AOnlyFirstLevel || AImages.size() == 1;
            // Several images in a single-image format are written one after another into the same
            // stream.
            return Save(StreamIO, AStream, AImages, all ? (AOnlyFirstLevel ? 0 : -1) : -2);
        },
        [&] {
            return Format("Error while saving images to stream %s (file format: %s).", PointerText(AStream),
                          FirstExtension());
        });
}

bool TImageFileFormat::SaveToMemory(void* AData, int64_t& ASize, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel)
{
    if (!FCanSave || !AreImagesValid(AImages)) return false;
    TMemoryIORecord record{static_cast<uint8_t*>(AData), 0, AData ? std::max<int64_t>(ASize, 0) : 0};
    // Kept for the error message, since ASize is overwritten with the bytes written.
    const int64_t capacity = ASize;
    return RunOperation(
        [&] {
            const bool all = FIsMultiImageFormat || AOnlyFirstLevel || AImages.size() == 1;
            const bool result = Save(MemoryIO, &record, AImages, all ? (AOnlyFirstLevel ? 0 : -1) : -2);
            // The record's position after the save is the count of bytes written, even when Save
            // returned false.
            ASize = record.Position;
            return result;
        },
        [&] {
            return Format("Error while saving images to memory %s (%d Bytes) (file format: %s).", PointerText(AData),
                          capacity, FirstExtension());
        });
}

void RegisterImageFileFormat(TImageFileFormatFactory AFactory)
{
    Require(AFactory != nullptr, "A file format must be given", __LINE__);
    if (!GFileFormats) GFileFormats = new std::vector<std::unique_ptr<TImageFileFormat>>();
    // The factory is called once, and the list takes ownership of the object it returns.
    GFileFormats->emplace_back(AFactory());
}

const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats()
{
    if (!GFileFormats) GFileFormats = new std::vector<std::unique_ptr<TImageFileFormat>>();
    return *GFileFormats;
}

void FreeImageFileFormats()
{
    delete GFileFormats;
    GFileFormats = nullptr;
}

} // namespace korvane
