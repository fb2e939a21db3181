/*
 * Creates, frees, copies and reshapes the image records (flip, format conversion, resize, channel
 * swap, rectangle copy and stretch), searches and edits palettes, and keeps the table of integer
 * image options with a stack that snapshots and restores them. Each public operation passes its
 * body to RunOperation together with a second lambda that builds the error text naming the
 * operation and the image. Pixel and palette blocks come from calloc and sit in TBlock holders
 * until they are assigned to a record, so a throw before that point frees them. Block-compressed
 * images are decoded to a plain format for flips, channel swaps, resizes and rectangle targets,
 * then encoded back. ImagingInitialize resets the option table and registers the library's three
 * variables; ImagingFinalize releases the file formats before it clears the table.
 */
#include "Korvane.Imaging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "Korvane.Imaging.FileFormat.h"
#include "Korvane.Imaging.Formats.h"
#include "Korvane.Imaging.Blocks.h"
#include "Korvane.Imaging.Conversion.h"
#include "Korvane.Imaging.Resampling.h"
#include "Korvane.Imaging.Utility.h"

namespace korvane {

// Registered as option ImagingColorReductionMask by ImagingInitialize, which also resets it to
// 255.
int32_t GColorReductionMask = 255;

namespace {
// Registered as the load and save override options; start-up resets both to 0.
int32_t GLoadOverrideFormat = 0;
int32_t GSaveOverrideFormat = 0;
} // namespace

// Inside a catch handler, current_exception holds the exception being handled, and rethrowing it
// is how its message gets appended. Outside a handler the text stays as given. The function always
// throws.
void RaiseImagingError(const std::string& AMessage)
{
    std::string text = AMessage;
    if (const std::exception_ptr inner = std::current_exception()) {
        try {
            std::rethrow_exception(inner);
        } catch (const std::exception& e) {
            text += std::string(" Exception Message: ") + e.what();
        } catch (...) {
            text += " Exception Message: unknown failure";
        }
    }
    throw EImagingError(text);
}

namespace {

// A failed precondition: a programming error of the caller, reported as an
// assertion naming this unit and the line.
void RequireImage(bool ACondition, const char* AText, int ALine)
{
    // The unit path and the caller's __LINE__ go into the assertion, so the report points at the
    // failed check.
    if (!ACondition) throw EAssertionFailed(AText, "source/lib/formats/Korvane.Imaging", ALine);
}

// Blocks come from calloc, so they are released with std::free, the same way FreeImageData
// releases an image's fields.
struct TFreeDeleter {
    void operator()(void* APtr) const { std::free(APtr); }
};
using TBlock = std::unique_ptr<void, TFreeDeleter>;

// The pixel-data size of a AWidth x AHeight image of AInfo's format, checked
// against what an image may hold before anything is allocated.
int64_t CheckedDataSize(const TImageFormatDescriptor& AInfo, int32_t AWidth, int32_t AHeight)
{
    // A negative size from the format's size function means the byte count would not fit; the
    // message then prints "too many" in place of a number.
    const int64_t size = AInfo.DataSizeFunc(AInfo.FormatId, AWidth, AHeight);
    if (size < 0 || size > MaxImageDataSize)
        RaiseImagingError(Format("An image of %dx%d pixels in format %s needs %s bytes, more than the %d bytes "
                                 "an image may hold.",
                                 AWidth, AHeight, AInfo.Name, size < 0 ? std::string("too many") : IntToStr(size),
                                 MaxImageDataSize));
    return size;
}

TBlock AllocateZeroed(int64_t ABytes)
{
    // A zero or negative request gives an empty holder and never calls calloc, so a format whose
    // PaletteSize is 0 leaves Palette null.
    if (ABytes <= 0) return nullptr;
    // calloc zeroes the block: new pixels are 0, and new palette entries are Color 0 (transparent
    // black).
    TBlock block(std::calloc(size_t(ABytes), 1));
    if (!block) RaiseImagingError(Format("Out of memory allocating %d bytes of image data.", ABytes));
    return block;
}

TBlock AllocatePalette(const TImageFormatDescriptor& AInfo)
{
    // One TColor32Rec per palette entry.
    return AllocateZeroed(int64_t(AInfo.PaletteSize) * int64_t(sizeof(TColor32Rec)));
}

} // namespace

void InitImageData(TImageData& AImage) { AImage = TImageData{}; }

bool CreateImageData(int32_t AWidth, int32_t AHeight, TImageFormat AFormat, TImageData& AImage)
{
    return RunOperation(
        [&] {
            // A negative size is a caller error; a zero size is not. It returns false below and
            // leaves an empty record.
            RequireImage(AWidth >= 0 && AHeight >= 0, "The image dimensions must not be negative", __LINE__);
            // The old contents are freed first, so on a false return AImage is an empty record
            // rather than the old image.
            FreeImageData(AImage);
            const TImageFormat format = AFormat == ifDefault ? DefaultImageFormat : AFormat;
            const TImageFormatDescriptor* info = FindPixelFormatInfo(format);
            if (!info || AWidth == 0 || AHeight == 0) return false;
            int32_t width = AWidth, height = AHeight;
            // The format may change the size in place. The record keeps the adjusted width and
            // height, not the requested ones.
            info->AdjustSizeFunc(format, width, height);
            const int64_t size = CheckedDataSize(*info, width, height);
            if (size <= 0) return false;
            // Both blocks are allocated before any field is written. If the palette allocation
            // throws, the pixel block is freed by its holder and AImage stays empty.
            TBlock bits = AllocateZeroed(size);
            TBlock palette = AllocatePalette(*info);
            AImage.Width = width;
            AImage.Height = height;
            AImage.Format = format;
            AImage.Size = int32_t(size);
            AImage.Bits = bits.release();
            AImage.Palette = static_cast<PPalette32>(palette.release());
            return IsImageDataValid(AImage);
        },
        [&] {
            return Format("Error while creating image data with params: Width=%d Height=%d Format=%s.", AWidth,
                          AHeight, GetPixelFormatName(AFormat));
        });
}

bool FreeImageData(TImageData& AImage)
{
    // Only a valid record owns blocks to free. An invalid one is still reset, and the result tells
    // whether anything was freed.
    const bool valid = IsImageDataValid(AImage);
    if (valid) {
        std::free(AImage.Bits);
        std::free(AImage.Palette);
    }
    InitImageData(AImage);
    return valid;
}

void FreeImageDataArray(TDynImageDataArray& AImages)
{
    for (TImageData& image : AImages) FreeImageData(image);
    AImages.clear();
}

bool AreImagesValid(const TDynImageDataArray& AImages)
{
    // An empty array counts as invalid.
    if (AImages.empty()) return false;
    for (const TImageData& image : AImages)
        if (!IsImageDataValid(image)) return false;
    return true;
}

bool CloneImageData(const TImageData& AImage, TImageData& AClone)
{
    return RunOperation(
        [&] {
            if (!IsImageDataValid(AImage)) return false;
            // A clone that shares the image's pixels (a record copy) must not free them.
            if (AClone.Bits == AImage.Bits || !IsImageDataValid(AClone)) InitImageData(AClone);
            else FreeImageData(AClone);
            // The image passed the validity check, so its format is assumed to be in the table.
            const TImageFormatDescriptor& info = *FindPixelFormatInfo(AImage.Format);
            TBlock bits = AllocateZeroed(AImage.Size);
            std::memcpy(bits.get(), AImage.Bits, size_t(AImage.Size));
            TBlock palette = AllocatePalette(info);
            // The palette is copied only when the format has one.
            if (palette) std::memcpy(palette.get(), AImage.Palette, size_t(info.PaletteSize) * sizeof(TColor32Rec));
            // The record copy brings over width, height, format and size. Bits and Palette are
            // then replaced by the clone's own blocks.
            AClone = AImage;
            AClone.Bits = bits.release();
            AClone.Palette = static_cast<PPalette32>(palette.release());
            return true;
        },
        [&] { return Format("Error while cloning image. %s", ImageDataInfo(AImage)); });
}

bool FlipImageData(TImageData& AImage)
{
    return RunOperation(
        [&] {
            if (!IsImageDataValid(AImage)) return false;
            const TImageFormatDescriptor& info = *FindPixelFormatInfo(AImage.Format);
            // A block image is decoded to DefaultImageFormat, flipped as plain pixels and encoded
            // back, so its pixels go through a decode/encode round trip.
            if (info.IsBlockCompressed) {
                const TImageFormat format = AImage.Format;
                ConvertImageData(AImage, DefaultImageFormat);
                FlipImageData(AImage);
                ConvertImageData(AImage, format);
                return true;
            }
            const size_t rowBytes = size_t(AImage.Width) * size_t(info.BytesPerPixel);
            std::vector<uint8_t> row(rowBytes);
            uint8_t* bits = static_cast<uint8_t*>(AImage.Bits);
            // Rows are exchanged from the outside inward through one row buffer. For a height of 5
            // the swaps are 0↔4 and 1↔3, and row 2 stays; a height of 1 runs no swap.
            for (int32_t top = 0, bottom = AImage.Height - 1; top < bottom; ++top, --bottom) {
                uint8_t* a = bits + size_t(top) * rowBytes;
                uint8_t* b = bits + size_t(bottom) * rowBytes;
                std::memcpy(row.data(), a, rowBytes);
                std::memcpy(a, b, rowBytes);
                std::memcpy(b, row.data(), rowBytes);
            }
            return true;
        },
        [&] { return Format("Error while flipping image. %s", ImageDataInfo(AImage)); });
}

bool ConvertImageData(TImageData& AImage, TImageFormat AFormat)
{
    // ifDefault is resolved outside the lambda so the error text names the real target.
    const TImageFormat target = AFormat == ifDefault ? DefaultImageFormat : AFormat;
    return RunOperation(
        [&] {
            RequireImage(IsImageFormatValid(target), "The target format must be a known format", __LINE__);
            if (!IsImageDataValid(AImage)) return false;
            if (AImage.Format == target) return true;
            const TImageFormatDescriptor& src = *FindPixelFormatInfo(AImage.Format);
            const TImageFormatDescriptor& dst = *FindPixelFormatInfo(target);
            // Two formats that name each other as swap partners are converted by exchanging
            // channels 2 and 0 in place, with no new allocation.
            if (src.SwapPartner == target && dst.SwapPartner == AImage.Format) {
                SwapImageChannels(AImage, 2, 0);
                AImage.Format = target;
                return true;
            }
            // An image without pixels needs no blocks: it only changes its format.
            const bool empty = AImage.Width == 0 || AImage.Height == 0;
            if ((src.IsBlockCompressed || dst.IsBlockCompressed) && !empty) {
                // Conversions into or out of a block format go through ConvertSpecialImage.
                ConvertSpecialImage(AImage, src, dst);
                return true;
            }
            // The size is checked and both new blocks are filled before the old blocks are freed.
            // If the conversion throws, the image keeps its old pixels and format.
            const int64_t size = CheckedDataSize(dst, AImage.Width, AImage.Height);
            TBlock bits = AllocateZeroed(size);
            TBlock palette = AllocatePalette(dst);
            ConvertPixels(int64_t(AImage.Width) * AImage.Height, AImage.Bits, bits.get(), src, dst, AImage.Palette,
                          static_cast<PPalette32>(palette.get()));
            std::free(AImage.Bits);
            std::free(AImage.Palette);
            AImage.Format = target;
            AImage.Size = int32_t(size);
            AImage.Bits = bits.release();
            AImage.Palette = static_cast<PPalette32>(palette.release());
            return true;
        },
        [&] {
            return Format("Error while converting image to format \"%s\". %s", GetPixelFormatName(target),
                          ImageDataInfo(AImage));
        });
}

bool ResizeImageData(TImageData& AImage, int32_t AWidth, int32_t AHeight, TResizeMethod AMethod)
{
    return RunOperation(
        [&] {
            // Sizes below 1 are a caller error. An unchanged size just returns false below.
            RequireImage(AWidth >= 1 && AHeight >= 1, "The new image size must be at least 1 x 1", __LINE__);
            if (!IsImageDataValid(AImage)) return false;
            if (AImage.Width == AWidth && AImage.Height == AHeight) return false;
            const TImageFormatDescriptor& info = *FindPixelFormatInfo(AImage.Format);
            if (info.IsBlockCompressed) {
                // Blocks are resized through their decoded pixels.
                const TImageFormat format = AImage.Format;
                // Block formats are resized through their DecodedFormat, not through
                // DefaultImageFormat as in flipping.
                ConvertImageData(AImage, info.DecodedFormat);
                ResizeImageData(AImage, AWidth, AHeight, AMethod);
                ConvertImageData(AImage, format);
                return true;
            }
            TImageData result;
            CreateImageData(AWidth, AHeight, AImage.Format, result);
            // Indexed pixels always use nearest sampling, so indices are copied rather than
            // blended into values that point at unrelated palette entries.
            if (AMethod == rmNearest || info.IsIndexed)
                StretchNearest(AImage, 0, 0, AImage.Width, AImage.Height, result, 0, 0, AWidth, AHeight);
            else
                StretchResample(AImage, 0, 0, AImage.Width, AImage.Height, result, 0, 0, AWidth, AHeight,
                                AMethod == rmBilinear ? fkTriangle : fkCatmullRom);
            // The image keeps its own palette.
            std::free(AImage.Bits);
            // The result's palette is dropped. Its pixel block moves into AImage below, so result
            // itself must not be freed.
            std::free(result.Palette);
            AImage.Width = result.Width;
            AImage.Height = result.Height;
            AImage.Size = result.Size;
            AImage.Bits = result.Bits;
            return true;
        },
        [&] { return Format("Error while resizing image.  %s", ImageDataInfo(AImage)); });
}

bool SwapImageChannels(TImageData& AImage, int32_t AChannelA, int32_t AChannelB)
{
    return RunOperation(
        [&] {
            RequireImage(AChannelA >= 0 && AChannelA <= 3 && AChannelB >= 0 && AChannelB <= 3,
                    "Channels must lie in 0..3", __LINE__);
            // Swapping a channel with itself changes nothing and returns false.
            if (!IsImageDataValid(AImage) || AChannelA == AChannelB) return false;
            const TImageFormatDescriptor& info = *FindPixelFormatInfo(AImage.Format);
            const int64_t count = int64_t(AImage.Width) * AImage.Height;
            uint8_t* px = static_cast<uint8_t*>(AImage.Bits);
            const int32_t bpp = info.BytesPerPixel;
            const bool alphaInvolved = AChannelA == 3 || AChannelB == 3;
            // Channels are numbered 0 = B, 1 = G, 2 = R, 3 = A, as in the arrays below. The two
            // 8-bit formats swap bytes directly unless alpha is involved; alpha swaps in A8R8G8B8
            // go through the generic branch.
            if ((AImage.Format == ifR8G8B8 || AImage.Format == ifA8R8G8B8) && !alphaInvolved) {
                for (int64_t i = 0; i < count; ++i, px += bpp) std::swap(px[AChannelA], px[AChannelB]);
            } else if (info.IsIndexed) {
                // An indexed image swaps its palette entries and leaves the indices alone.
                SwapPaletteChannels(AImage.Palette, info.PaletteSize, AChannelA, AChannelB);
            } else if (info.IsFloat) {
                for (int64_t i = 0; i < count; ++i, px += bpp) {
                    TColorFPRec c = FloatGetSrcPixel(px, info);
                    float* channels[4] = {&c.B, &c.G, &c.R, &c.A};
                    std::swap(*channels[AChannelA], *channels[AChannelB]);
                    FloatSetDstPixel(px, info, c);
                }
            } else if (info.IsBlockCompressed) {
                const TImageFormat format = AImage.Format;
                ConvertImageData(AImage, DefaultImageFormat);
                SwapImageChannels(AImage, AChannelA, AChannelB);
                ConvertImageData(AImage, format);
            } else if (info.IsGray) {
                // A gray pixel has one colour value: only exchanging it with alpha changes it.
                if (info.HasAlpha && alphaInvolved)
                    for (int64_t i = 0; i < count; ++i, px += bpp) {
                        uint64_t gray;
                        uint16_t alpha;
                        GrayGetSrcPixel(px, info, gray, alpha);
                        // The gray getter holds the value in the top 16 bits of its 64-bit result.
                        // The new gray is therefore alpha << 48, and the new alpha is gray >> 48.
                        // Gray formats without alpha are left unchanged but still return true.
                        GraySetDstPixel(px, info, uint64_t(alpha) << 48, uint16_t(gray >> 48));
                    }
            } else {
                for (int64_t i = 0; i < count; ++i, px += bpp) {
                    TColor64Rec c = ChannelGetSrcPixel(px, info);
                    uint16_t* channels[4] = {&c.B, &c.G, &c.R, &c.A};
                    std::swap(*channels[AChannelA], *channels[AChannelB]);
                    ChannelSetDstPixel(px, info, c);
                }
            }
            return true;
        },
        [&] { return Format("Error while swapping channels of image. %s", ImageDataInfo(AImage)); });
}

namespace {

// Clips one axis of a copy: the destination run to [0, AClipLength), the source
// run to [0, ASrcLength).
void ClipCopyAxis(int32_t& ASrc, int32_t& ADst, int32_t& ALength, int32_t ASrcLength, int32_t AClipLength)
{
    // Example: ADst -3, ASrc 0, ALength 10 gives ADst 0, ASrc 3, ALength 7. A length that turns
    // negative here is clamped to 0 by the end checks; callers reject anything below 1.
    if (ADst < 0) {
        ALength += ADst;
        ASrc -= ADst;
        ADst = 0;
    }
    if (ASrc < 0) {
        ALength += ASrc;
        ADst -= ASrc;
        ASrc = 0;
    }
    // Example: ASrc 5 with ALength 10 in a source 12 long leaves ALength 7.
    if (int64_t(ASrc) + ALength > ASrcLength) ALength = int32_t(std::max<int64_t>(int64_t(ASrcLength) - ASrc, 0));
    if (int64_t(ADst) + ALength > AClipLength) ALength = int32_t(std::max<int64_t>(int64_t(AClipLength) - ADst, 0));
}

// Clips one axis of a stretch, keeping the scale between the two runs.
void ClipStretchAxis(int32_t& ASrc, int32_t& ASrcLength, int32_t& ADst, int32_t& ADstLength, int32_t ASrcSize,
                     int32_t AClipLength)
{
    // Empty or negative runs are left as they are for the caller to reject.
    if (ASrcLength <= 0 || ADstLength <= 0) return;
    // The scale is destination per source pixel. With a 100-pixel source at 0 and a 200-pixel
    // destination at -20, the scale is 2: the destination becomes 180 at 0, and the source becomes
    // 90 starting at 10.
    const float scale = float(ADstLength) / float(ASrcLength);
    if (ADst < 0) {
        const int32_t d = -ADst;
        ADstLength -= d;
        const int32_t s = RoundInt(float(d) / scale);
        ASrc += s;
        ASrcLength -= s;
        ADst = 0;
    }
    if (ASrc < 0) {
        const int32_t s = ASrc;
        ASrcLength += s;
        const int32_t d = RoundInt(float(-s) * scale);
        ADst += d;
        ADstLength -= d;
        ASrc = 0;
    }
    // Trimming past the end shrinks the other run in proportion, rounded. Because of that rounding
    // a run may still end one pixel out, which StretchImageRect trims again.
    if (ASrcLength > 0 && int64_t(ASrc) + ASrcLength > ASrcSize) {
        const int32_t length = int32_t(std::max<int64_t>(int64_t(ASrcSize) - ASrc, 0));
        ADstLength = RoundInt(float(double(ADstLength) * length / ASrcLength));
        ASrcLength = length;
    }
    if (ADstLength > 0 && int64_t(ADst) + ADstLength > AClipLength) {
        const int32_t length = int32_t(std::max<int64_t>(int64_t(AClipLength) - ADst, 0));
        ASrcLength = RoundInt(float(double(ASrcLength) * length / ADstLength));
        ADstLength = length;
    }
}

// An image freed when the holder goes, for the temporaries of an operation.
struct TImageHolder {
    TImageData Data;
    // Frees the temporary on every exit from the scope, including a throw.
    ~TImageHolder() { FreeImageData(Data); }
};

// Converts a block-compressed target to the default format for the time of
// an operation and back afterwards (also when the operation fails).
class TPlainTarget {
public:
    explicit TPlainTarget(TImageData& AImage) : FImage(AImage)
    {
        const TImageFormatDescriptor& info = *FindPixelFormatInfo(AImage.Format);
        if (info.IsBlockCompressed) {
            FFormat = AImage.Format;
            ConvertImageData(AImage, DefaultImageFormat);
        }
    }
    // Destructors are noexcept by default. noexcept(false) lets a throw from the re-encoding reach
    // the caller instead of terminating.
    ~TPlainTarget() noexcept(false)
    {
        if (FFormat == ifUnknown) return;
        // Converting back after a failure would hide the failure; the image stays decoded.
        if (std::uncaught_exceptions() == FExceptions) ConvertImageData(FImage, FFormat);
    }
    TPlainTarget(const TPlainTarget&) = delete;
    TPlainTarget& operator=(const TPlainTarget&) = delete;

private:
    TImageData& FImage;
    TImageFormat FFormat = ifUnknown;
    int FExceptions = std::uncaught_exceptions();
};

// The source's pixels in ATargetFormat: the source itself, or a converted clone.
const TImageData& SourceIn(const TImageData& ASource, TImageFormat ATargetFormat, TImageHolder& AClone)
{
    // The result refers either to ASource or to AClone.Data, so AClone must outlive every use of
    // it.
    if (ASource.Format == ATargetFormat) return ASource;
    CloneImageData(ASource, AClone.Data);
    ConvertImageData(AClone.Data, ATargetFormat);
    return AClone.Data;
}

} // namespace

bool CopyImageRect(const TImageData& ASource, int32_t ASrcX, int32_t ASrcY, int32_t AWidth, int32_t AHeight,
                   TImageData& ATarget, int32_t ADstX, int32_t ADstY)
{
    return RunOperation(
        [&] {
            if (!IsImageDataValid(ASource) || !IsImageDataValid(ATarget)) return false;
            int32_t srcX = ASrcX, srcY = ASrcY, dstX = ADstX, dstY = ADstY, width = AWidth, height = AHeight;
            ClipCopyAxis(srcX, dstX, width, ASource.Width, ATarget.Width);
            ClipCopyAxis(srcY, dstY, height, ASource.Height, ATarget.Height);
            if (width < 1 || height < 1) return false;
            // The target is decoded first so the source is converted to the plain format and never
            // to a block format. The clone, declared after, is freed before the target is encoded
            // back.
            TPlainTarget plain(ATarget);
            TImageHolder clone;
            const TImageData& source = SourceIn(ASource, ATarget.Format, clone);
            const int32_t bpp = FindPixelFormatInfo(ATarget.Format)->BytesPerPixel;
            const size_t rowBytes = size_t(width) * size_t(bpp);
            for (int32_t j = 0; j < height; ++j) {
                const uint8_t* src = static_cast<const uint8_t*>(source.Bits) +
                                     (int64_t(srcY + j) * source.Width + srcX) * bpp;
                uint8_t* dst = static_cast<uint8_t*>(ATarget.Bits) + (int64_t(dstY + j) * ATarget.Width + dstX) * bpp;
                std::memcpy(dst, src, rowBytes);
            }
            return true;
        },
        [&] {
            return Format("Error while copying rect from image %s to image %s.", ImageDataInfo(ASource),
                          ImageDataInfo(ATarget));
        });
}

bool StretchImageRect(const TImageData& ASource, int32_t ASrcX, int32_t ASrcY, int32_t ASrcWidth,
                      int32_t ASrcHeight, TImageData& ATarget, int32_t ADstX, int32_t ADstY, int32_t ADstWidth,
                      int32_t ADstHeight, TResizeMethod AMethod)
{
    return RunOperation(
        [&] {
            if (!IsImageDataValid(ASource) || !IsImageDataValid(ATarget)) return false;
            int32_t srcX = ASrcX, srcY = ASrcY, srcW = ASrcWidth, srcH = ASrcHeight;
            int32_t dstX = ADstX, dstY = ADstY, dstW = ADstWidth, dstH = ADstHeight;
            ClipStretchAxis(srcX, srcW, dstX, dstW, ASource.Width, ATarget.Width);
            ClipStretchAxis(srcY, srcH, dstY, dstH, ASource.Height, ATarget.Height);
            // Equal sizes after clipping need no resampling, so the rectangle is copied.
            // CopyImageRect clips again, which changes nothing.
            if (srcW == dstW && srcH == dstH) return CopyImageRect(ASource, srcX, srcY, srcW, srcH, ATarget, dstX, dstY);
            if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return false;
            // Rounding while clipping may leave a run one pixel past its image.
            srcW = std::min(srcW, ASource.Width - srcX);
            srcH = std::min(srcH, ASource.Height - srcY);
            if (srcW < 1 || srcH < 1) return false;
            TPlainTarget plain(ATarget);
            TImageHolder clone;
            const TImageData& source = SourceIn(ASource, ATarget.Format, clone);
            const TImageFormatDescriptor& info = *FindPixelFormatInfo(ATarget.Format);
            if (AMethod == rmNearest || info.IsIndexed)
                StretchNearest(source, srcX, srcY, srcW, srcH, ATarget, dstX, dstY, dstW, dstH);
            else
                StretchResample(source, srcX, srcY, srcW, srcH, ATarget, dstX, dstY, dstW, dstH,
                                AMethod == rmBilinear ? fkTriangle : fkCatmullRom);
            return true;
        },
        [&] {
            return Format("Error while stretching rect from image %s to image %s.", ImageDataInfo(ASource),
                          ImageDataInfo(ATarget));
        });
}

int32_t FindPaletteColor(const TColor32Rec* APalette, int32_t AEntries, uint32_t AColor)
{
    return RunOperation(
        [&] {
            RequireImage(APalette != nullptr, "A palette must be given", __LINE__);
            // An exact match wins, and the first such entry is returned.
            for (int32_t i = 0; i < AEntries; ++i)
                if (APalette[i].Color == AColor) return i;
            const TColor32Rec color{.Color = AColor};
            // The distance sums the absolute channel differences, so 4 × 255 = 1020 at most. Only
            // a strictly smaller distance is taken, so ties keep the earlier entry. An entry
            // exactly 1020 away, such as 0xFFFFFFFF for colour 0, is never chosen, and the result
            // is then -1; it is also -1 when AEntries ≤ 0.
            int32_t best = -1, bestDistance = 1020;
            for (int32_t i = 0; i < AEntries; ++i) {
                const TColor32Rec& e = APalette[i];
                const int32_t d = std::abs(e.R - color.R) + std::abs(e.G - color.G) + std::abs(e.B - color.B) +
                                  std::abs(e.A - color.A);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            return best;
        },
        [&] {
            return Format("Error while finding color in palette @%p with %d entries.",
                          static_cast<const void*>(APalette), AEntries);
        });
}

void FillGrayscalePalette(TColor32Rec* APalette, int32_t AEntries)
{
    RunOperation(
        [&] {
            RequireImage(APalette != nullptr, "A palette must be given", __LINE__);
            for (int32_t i = 0; i < AEntries; ++i) {
                // The value wraps for entries past 255, so entry 256 is black again.
                const uint8_t g = uint8_t(i);
                APalette[i].B = APalette[i].G = APalette[i].R = g;
                APalette[i].A = 255;
            }
            return true;
        },
        [&] {
            return Format("Error while filling grayscale palette @%p with %d entries.",
                          static_cast<const void*>(APalette), AEntries);
        });
}

void SwapPaletteChannels(TColor32Rec* APalette, int32_t AEntries, int32_t AChannelA, int32_t AChannelB)
{
    RunOperation(
        [&] {
            RequireImage(APalette != nullptr, "A palette must be given", __LINE__);
            RequireImage(AChannelA >= 0 && AChannelA <= 3 && AChannelB >= 0 && AChannelB <= 3,
                    "Channels must lie in 0..3", __LINE__);
            for (int32_t i = 0; i < AEntries; ++i) {
                // Channel numbers are byte offsets within each entry.
                uint8_t* bytes = reinterpret_cast<uint8_t*>(&APalette[i]);
                std::swap(bytes[AChannelA], bytes[AChannelB]);
            }
            return true;
        },
        [&] {
            return Format("Error while swapping channels of palette @%p with %d entries.",
                          static_cast<const void*>(APalette), AEntries);
        });
}

std::string ImageDataInfo(const TImageData& AImage)
{
    const void* self = &AImage;
    if (!IsImageDataValid(AImage))
        return Format("Access violation encountered when getting info on image at address %p.", self);
    // Sizes above 8192 bytes are shown in KiB by integer division, so 10000 bytes prints as 9 KiB.
    const bool kib = AImage.Size > 8192;
    return Format("Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
                  self, AImage.Width, AImage.Height, GetPixelFormatName(AImage.Format),
                  double(kib ? AImage.Size / 1024 : AImage.Size), kib ? "KiB" : "B",
                  static_cast<const void*>(AImage.Bits), static_cast<const void*>(AImage.Palette));
}

// ---- Image options -------------------------------------------------------------

namespace {

// Per id, the registered variables, latest last; the table starts with 256 ids
// and grows to the id + 256 when a larger id is registered.
std::vector<std::vector<int32_t*>> GOptions;

int32_t* OptionVariable(int32_t AId)
{
    // Negative ids, ids past the table and ids without a variable give null, which GetImageOption
    // reports as InvalidOption.
    if (AId < 0 || size_t(AId) >= GOptions.size() || GOptions[size_t(AId)].empty()) return nullptr;
    // The latest registration wins. It shadows earlier ones for the same id until it is
    // unregistered.
    return GOptions[size_t(AId)].back();
}

TOptionStack* GOptionStack = nullptr;

} // namespace

int32_t GetImageOption(int32_t AId)
{
    const int32_t* variable = OptionVariable(AId);
    return variable ? *variable : InvalidOption;
}

bool SetImageOption(int32_t AId, int32_t AValue)
{
    int32_t* variable = OptionVariable(AId);
    if (!variable) return false;
    *variable = AValue;
    return true;
}

bool RegisterImageOption(int32_t AId, int32_t* AVariable)
{
    RequireImage(AVariable != nullptr, "An option variable must be given", __LINE__);
    // Registering an option also creates the option stack if it does not exist yet.
    if (!GOptionStack) GOptionStack = new TOptionStack();
    if (AId < 0) return false;
    if (GOptions.size() < 256) GOptions.resize(256);
    // Example: registering id 300 in a 256-id table grows it to 556 ids.
    if (size_t(AId) >= GOptions.size()) GOptions.resize(size_t(AId) + 256);
    GOptions[size_t(AId)].push_back(AVariable);
    return true;
}

void UnregisterImageOption(int32_t AId, const int32_t* AVariable)
{
    if (AId < 0 || size_t(AId) >= GOptions.size()) return;
    std::vector<int32_t*>& variables = GOptions[size_t(AId)];
    // Removes every registration of this pointer for the id, which exposes the one registered
    // before it.
    std::erase(variables, AVariable);
}

bool TOptionStack::Push()
{
    // Fails when all Depth slots are in use.
    if (FPosition >= Depth - 1) return false;
    ++FPosition;
    std::vector<int32_t>& slot = FStack[size_t(FPosition)];
    slot.assign(GOptions.size(), 0);
    for (size_t id = 0; id < GOptions.size(); ++id)
        if (!GOptions[id].empty()) slot[id] = *GOptions[id].back();
    return true;
}

bool TOptionStack::Pop()
{
    if (FPosition < 0) return false;
    std::vector<int32_t>& slot = FStack[size_t(FPosition)];
    // The table may have shrunk since the push; growing it keeps every id in the slot addressable.
    if (GOptions.size() < slot.size()) GOptions.resize(slot.size());
    for (size_t id = 0; id < slot.size(); ++id)
        if (!GOptions[id].empty()) *GOptions[id].back() = slot[id];
    slot.clear();
    --FPosition;
    return true;
}

TOptionStack& ImageOptionStack()
{
    // Created on first use and deleted by ImagingFinalize.
    if (!GOptionStack) GOptionStack = new TOptionStack();
    return *GOptionStack;
}

namespace units {

// The image library's own start-up: the pixel-format table and the library's
// options (the resampling kernels are filled by Korvane.Imaging.Resampling,
// earlier in the list).
void ImagingInitialize()
{
    InitPixelFormatTable();
    GColorReductionMask = 255;
    GLoadOverrideFormat = 0;
    GSaveOverrideFormat = 0;
    // Resetting the table drops all registrations. The format units listed after this one register
    // their options afterwards.
    GOptions.assign(256, {});
    RegisterImageOption(ImagingColorReductionMask, &GColorReductionMask);
    RegisterImageOption(ImagingLoadOverrideFormat, &GLoadOverrideFormat);
    RegisterImageOption(ImagingSaveOverrideFormat, &GSaveOverrideFormat);
}

void ImagingFinalize()
{
    // The formats withdraw their options as they go, before the table does.
    FreeImageFileFormats();
    GOptions.clear();
    // Any reference taken from ImageOptionStack dangles after this; the next call creates a new
    // stack.
    delete GOptionStack;
    GOptionStack = nullptr;
}

} // namespace units

} // namespace korvane
