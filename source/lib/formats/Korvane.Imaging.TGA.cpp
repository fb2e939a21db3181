/*
 * Loads and saves Targa images for the format registry. Loading reads the 18-byte header, skips
 * the image ID, picks a pixel format from the image type and pixel size, then reads or skips the
 * colour map. It checks that enough bytes follow for the pixels before allocating, then reads raw
 * pixels or decodes run-length packets through a 64 KiB window. Finally it consumes any extension
 * area and footer and flips images stored bottom row first. Saving converts the image to a
 * supported format and writes a header, a 24-bit palette, and either raw pixels or rows encoded as
 * packets gathered in blocks of about 64 KiB. All I/O goes through GIO.
 */
#include "Korvane.Imaging.TGA.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Korvane.Imaging.Formats.h"

namespace korvane {

namespace {

constexpr int32_t TGAHeaderBytes = 18;
// The word that opens an extension area holds this size; ReadTrailer recognises the area by it.
constexpr int32_t ExtensionAreaSize = 495;
// The footer's 16-byte signature starts at its byte 8.
constexpr int32_t FooterBytes = 26;
constexpr char FooterSignature[] = "TRUEVISION-XFILE";

struct TTGAHeader {
    uint8_t IDLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;
    uint16_t ColorMapOffset = 0;
    uint16_t ColorMapLength = 0;
    uint8_t ColorMapEntrySize = 0;
    uint16_t XOrigin = 0, YOrigin = 0;
    uint16_t Width = 0, Height = 0;
    uint8_t PixelSize = 0;
    uint8_t Descriptor = 0;
};

// Little-endian: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* ABytes) { return uint16_t(ABytes[0] | ABytes[1] << 8); }

// Low byte first; bits above 16 are dropped.
void PutWord(uint8_t* ABytes, uint32_t AValue)
{
    ABytes[0] = uint8_t(AValue);
    ABytes[1] = uint8_t(AValue >> 8);
}

// Fixed offsets of the 18-byte header; the words at 3, 5, 8, 10, 12 and 14 are little-endian.
TTGAHeader ParseTGAHeader(const uint8_t* B)
{
    TTGAHeader h;
    h.IDLength = B[0];
    h.ColorMapType = B[1];
    h.ImageType = B[2];
    h.ColorMapOffset = Word(B + 3);
    h.ColorMapLength = Word(B + 5);
    h.ColorMapEntrySize = B[7];
    h.XOrigin = Word(B + 8);
    h.YOrigin = Word(B + 10);
    h.Width = Word(B + 12);
    h.Height = Word(B + 14);
    h.PixelSize = B[16];
    h.Descriptor = B[17];
    return h;
}

// 16 bits is taken as having an alpha bit; LoadData changes it to ifX1R5G5B5 when no pixel sets
// that bit.
TImageFormat FormatByPixelSize(uint8_t APixelSize)
{
    switch (APixelSize) {
    case 8: return ifGray8;
    case 15: return ifX1R5G5B5;
    case 16: return ifA1R5G5B5;
    case 24: return ifR8G8B8;
    case 32: return ifA8R8G8B8;
    default: return ifUnknown;
    }
}

// The format of the header's pixels, refusing combinations whose pixels would
// be read at the wrong size.
TImageFormat TGAPixelFormatOf(const TTGAHeader& AHeader)
{
    // Types 1, 2 and 3 are colour-mapped, true-colour and gray; types 9, 10 and 11 are the same
    // with run-length packets.
    switch (AHeader.ImageType) {
    case 1:
    case 9:
        if (AHeader.PixelSize != 8)
            RaiseImagingError(Format("TGA colour-mapped pixels of %d bits are not supported.", AHeader.PixelSize));
        return ifIndex8;
    case 2:
    case 10:
        if (AHeader.PixelSize == 8) return ifGray8;
        break;
    case 3:
    case 11:
        // Gray with alpha is two bytes a pixel: gray, then alpha.
        if (AHeader.PixelSize == 8) return ifGray8;
        if (AHeader.PixelSize == 16) return ifA8Gray8;
        RaiseImagingError(Format("TGA gray pixels of %d bits are not supported.", AHeader.PixelSize));
    default: break;
    }
    const TImageFormat format = FormatByPixelSize(AHeader.PixelSize);
    if (format == ifUnknown)
        RaiseImagingError(Format("TGA pixels of %d bits are not supported.", AHeader.PixelSize));
    return format;
}

// At most 256 entries are filled. 16-bit entries are 5-5-5 with each field shifted left 3 (0x1F
// becomes 248) and the top bit as alpha. 24-bit entries are B, G, R and opaque. 32-bit entries are
// copied as they stand. Other entry sizes leave the palette untouched.
void FillPalette(const uint8_t* AMap, int32_t AEntries, int32_t AEntryBits, TColor32Rec* APalette)
{
    for (int32_t i = 0; i < std::min(AEntries, 256); ++i) {
        TColor32Rec& c = APalette[i];
        switch (AEntryBits) {
        case 16: {
            const uint16_t v = Word(AMap + i * 2);
            c.B = uint8_t((v & 0x1F) << 3);
            c.G = uint8_t(((v >> 5) & 0x1F) << 3);
            c.R = uint8_t(((v >> 10) & 0x1F) << 3);
            c.A = (v & 0x8000) ? 255 : 0;
            break;
        }
        case 24:
            c.B = AMap[i * 3];
            c.G = AMap[i * 3 + 1];
            c.R = AMap[i * 3 + 2];
            c.A = 255;
            break;
        case 32: std::memcpy(&c, AMap + i * 4, 4); break;
        default: break;
        }
    }
}

// Skips ACount bytes of the handle, which must hold them.
void Skip(TImageHandle AHandle, int64_t ACount, const char* AWhat)
{
    // Zero or negative counts skip nothing.
    if (ACount <= 0) return;
    const int64_t remaining = RemainingBytes(AHandle);
    if (remaining < ACount)
        RaiseImagingError(Format("The file ends inside %s: %d of %d bytes follow.", AWhat, remaining, ACount));
    GIO.Seek(AHandle, ACount, smFromCurrent);
}

// Consumes an extension area and the footer where they follow.
void ReadTrailer(TImageHandle AHandle)
{
    // Each pass skips an extension area whose size word is 495 and a footer carrying the
    // signature. PeekExact leaves the position in place, so each skip starts from the start of the
    // part.
    for (;;) {
        bool consumed = false;
        uint8_t size[2];
        const bool sizeThere = PeekExact(AHandle, size, 2);
        if (sizeThere && Word(size) == ExtensionAreaSize) {
            GIO.Seek(AHandle, ExtensionAreaSize, smFromCurrent);
            consumed = true;
        }
        uint8_t footer[FooterBytes];
        const bool footerThere = PeekExact(AHandle, footer, FooterBytes);
        if (footerThere && std::memcmp(footer + 8, FooterSignature, 16) == 0) {
            GIO.Seek(AHandle, FooterBytes, smFromCurrent);
            consumed = true;
        }
        // The loop repeats only while a pass consumed something and both peeks found their bytes.
        if (!consumed || !sizeThere || !footerThere) break;
    }
}

// The run-length packets of one row of ACount pixels of N bytes from AOut
// on (room for 1 + N bytes a pixel); the end of what was written. Raw runs
// end before the first pair of equal neighbours, and at 128 pixels; runs of
// equal pixels at 128 as well.
template <int N>
uint8_t* EncodeRow(const uint8_t* APixels, int32_t ACount, uint8_t* AOut)
{
    // Example with row A A A B C: equal neighbours at 0 give a run packet 0x82, A; from 3 the
    // search reaches the row end, so B C go raw as 0x01, B, C.
    const auto at = [&](int32_t AIndex) { return APixels + size_t(AIndex) * N; };
    const auto same = [&](int32_t A, int32_t B) { return std::memcmp(at(A), at(B), N) == 0; };
    int32_t i = 0;
    while (i < ACount) {
        // Pixels before the first pair of equal neighbours go raw; a packet
        // holds 128 of them at most, so the search stops there.
        int32_t raw = 0;
        // A lone last pixel becomes a raw packet of one.
        if (ACount - i == 1) raw = 1;
        else {
            while (raw < 128 && i + raw + 1 < ACount && !same(i + raw, i + raw + 1)) ++raw;
            // With no equal pair before the row end, the rest of the row goes raw. The count can
            // then pass 128, which the cap below handles.
            if (i + raw + 1 >= ACount) raw = ACount - i;
        }
        if (raw > 0) {
            // Raw header: count - 1 in the low seven bits, top bit clear.
            const int32_t n = std::min(raw, 128);
            *AOut++ = uint8_t(n - 1);
            std::memcpy(AOut, at(i), size_t(n) * N);
            AOut += size_t(n) * N;
            i += n;
            continue;
        }
        int32_t run = 1;
        while (i + run < ACount && run < 128 && same(i, i + run)) ++run;
        *AOut++ = uint8_t((run - 1) | 0x80);
        std::memcpy(AOut, at(i), N);
        AOut += N;
        i += run;
    }
    return AOut;
}

uint8_t* EncodeRow(const uint8_t* APixels, int32_t ACount, int32_t ABytes, uint8_t* AOut)
{
    switch (ABytes) {
    case 1: return EncodeRow<1>(APixels, ACount, AOut);
    case 2: return EncodeRow<2>(APixels, ACount, AOut);
    case 3: return EncodeRow<3>(APixels, ACount, AOut);
    case 4: return EncodeRow<4>(APixels, ACount, AOut);
    default: RaiseImagingError(Format("TGA pixels of %d bytes cannot be run-length encoded.", ABytes));
    }
}

// The worst case of a row's packets: every pixel a packet of its own.
size_t RowPacketRoom(int32_t ACount, int32_t ABytes) { return size_t(std::max(ACount, 0)) * size_t(1 + ABytes); }

// Decodes whole packets from AData into APixels (ACount pixels of N bytes),
// AProduced of them written already, until the image is full or the next
// packet does not lie wholly in the data; the bytes consumed. With AFinal
// the data is all there is: a packet it cuts off raises EImagingError, as
// does a packet that runs past the image end.
template <int N>
int64_t DecodePackets(const uint8_t* AData, int64_t ASize, uint8_t* APixels, int64_t ACount, int64_t& AProduced,
                      bool AFinal)
{
    // Header 0x83 with N = 3 is a run of 4 copies of one 3-byte pixel (need 3). Header 0x02 is 3
    // raw pixels (need 9).
    int64_t pos = 0, produced = AProduced;
    while (produced < ACount) {
        if (pos >= ASize) {
            // Without AFinal, running out of data just ends the call, and the caller refills and
            // calls again.
            if (!AFinal) break;
            RaiseImagingError(Format("TGA run-length data ends after %d of %d pixels.", produced, ACount));
        }
        const uint8_t header = AData[pos];
        const int64_t n = (header & 0x7F) + 1;
        // A packet past the image end raises even without AFinal.
        if (n > ACount - produced)
            RaiseImagingError(Format("TGA run-length packet of %d pixels runs past the image end after %d of %d "
                                     "pixels.", n, produced, ACount));
        const int64_t need = (header & 0x80) ? N : n * N;
        // The bytes after the header byte must hold the whole packet body.
        if (ASize - pos - 1 < need) {
            if (!AFinal) break;
            RaiseImagingError(Format("TGA run-length data ends inside a packet after %d of %d pixels.", produced,
                                     ACount));
        }
        ++pos;
        uint8_t* dst = APixels + produced * N;
        if (header & 0x80) {
            uint8_t pixel[N];
            std::memcpy(pixel, AData + pos, N);
            for (int64_t k = 0; k < n; ++k) std::memcpy(dst + k * N, pixel, N);
        } else std::memcpy(dst, AData + pos, size_t(need));
        pos += need;
        produced += n;
    }
    // AProduced is updated only on a normal return.
    AProduced = produced;
    return pos;
}

int64_t DecodePackets(const uint8_t* AData, int64_t ASize, uint8_t* APixels, int64_t ACount, int32_t ABytes,
                      int64_t& AProduced, bool AFinal)
{
    switch (ABytes) {
    case 1: return DecodePackets<1>(AData, ASize, APixels, ACount, AProduced, AFinal);
    case 2: return DecodePackets<2>(AData, ASize, APixels, ACount, AProduced, AFinal);
    case 3: return DecodePackets<3>(AData, ASize, APixels, ACount, AProduced, AFinal);
    case 4: return DecodePackets<4>(AData, ASize, APixels, ACount, AProduced, AFinal);
    default: RaiseImagingError(Format("TGA pixels of %d bytes cannot be run-length decoded.", ABytes));
    }
}

// The run-length pixel data of the handle decoded into APixels through a
// small window of the file, so that a large file is never copied whole; the
// handle is left after the last packet. ARemaining: the bytes that follow.
void ReadPackets(TImageHandle AHandle, int64_t ARemaining, uint8_t* APixels, int64_t ACount, int32_t ABytes)
{
    // The largest packet, 1 + 128 * 4 = 513 bytes, always fits the 64 KiB window. Each pass tops
    // the window up from what is left, decodes whole packets, and moves the unconsumed tail to the
    // front. Once nothing is left, decoding is final, so a cut-off packet raises instead of
    // looping.
    constexpr int64_t kWindow = 1 << 16;
    std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]);
    int64_t filled = 0, produced = 0, left = ARemaining;
    while (produced < ACount) {
        const int64_t read = std::min(kWindow - filled, left);
        ReadExact(AHandle, window.get() + filled, read, "the TGA pixel data");
        filled += read;
        left -= read;
        const int64_t consumed = DecodePackets(window.get(), filled, APixels, ACount, ABytes, produced, left == 0);
        // What is left is less than a packet, which the window always holds.
        std::memmove(window.get(), window.get() + consumed, size_t(filled - consumed));
        filled -= consumed;
    }
    // The unconsumed bytes are given back, so the trailer is read from right after the last
    // packet.
    GIO.Seek(AHandle, -filled, smFromCurrent);
}

} // namespace

// Appends to AOut: it grows by the worst case first, then shrinks to the bytes written.
void EncodeTargaRow(const uint8_t* APixels, int32_t ACount, int32_t ABytes, std::vector<uint8_t>& AOut)
{
    const size_t start = AOut.size();
    AOut.resize(start + RowPacketRoom(ACount, ABytes));
    AOut.resize(size_t(EncodeRow(APixels, ACount, ABytes, AOut.data() + start) - AOut.data()));
}

// The buffer is taken as all the data there is; the bytes consumed are returned.
int64_t DecodeTargaPackets(const uint8_t* AData, int64_t ASize, uint8_t* APixels, int64_t ACount, int32_t ABytes)
{
    int64_t produced = 0;
    return DecodePackets(AData, ASize, APixels, ACount, ABytes, produced, true);
}

// The option TGAUseRLE is bound to FUseRLE and chooses whether SaveData writes packets.
TTargaFileFormat::TTargaFileFormat()
{
    FName = "Truevision Targa Image";
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = false;
    AddMasks("*.tga");
    for (TImageFormat format : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8})
        FSupportedFormats.set(size_t(format));
    RegisterOption(TGAUseRLE, &FUseRLE);
}

// Judges the header by its values alone, peeking so that the position is kept.
bool TTargaFileFormat::TestFormat(TImageHandle AHandle)
{
    uint8_t bytes[TGAHeaderBytes];
    if (!AHandle || !PeekExact(AHandle, bytes, TGAHeaderBytes)) return false;
    const TTGAHeader h = ParseTGAHeader(bytes);
    const auto oneOf = [](uint8_t AValue, std::initializer_list<uint8_t> AValues) {
        return std::find(AValues.begin(), AValues.end(), AValue) != AValues.end();
    };
    return oneOf(h.ImageType, {0, 1, 2, 3, 9, 10, 11}) && oneOf(h.PixelSize, {1, 8, 15, 16, 24, 32}) &&
           oneOf(h.ColorMapEntrySize, {0, 16, 24, 32});
}

bool TTargaFileFormat::LoadData(TImageHandle AHandle, TDynImageDataArray& AImages, bool)
{
    uint8_t bytes[TGAHeaderBytes];
    ReadExact(AHandle, bytes, TGAHeaderBytes, "the TGA header");
    const TTGAHeader h = ParseTGAHeader(bytes);
    Skip(AHandle, h.IDLength, "the TGA image ID");
    const TImageFormat format = TGAPixelFormatOf(h);
    // The size check comes after TGAPixelFormatOf, so an unsupported pixel size is reported first.
    if (h.Width == 0 || h.Height == 0)
        RaiseImagingError(Format("TGA image of %dx%d pixels has no pixels.", h.Width, h.Height));
    const bool mapped = h.ImageType == 1 || h.ImageType == 9;
    if (mapped && h.ColorMapType != 1) RaiseImagingError("TGA colour-mapped image has no colour map.");

    // The colour map: read for colour-mapped pixels, skipped otherwise.
    std::vector<uint8_t> map;
    if (h.ColorMapType == 1) {
        // Entry bytes come from integer division of the entry bits; 256 entries of 24 bits give
        // 768 bytes.
        const int64_t mapBytes = int64_t(h.ColorMapLength) * (h.ColorMapEntrySize / 8);
        if (mapped) {
            map.resize(size_t(mapBytes));
            ReadExact(AHandle, map.data(), mapBytes, "the TGA colour map");
        } else Skip(AHandle, mapBytes, "the TGA colour map");
    }

    // The pixel data must be in the file before the image is allocated.
    const TImageFormatDescriptor& info = *FindPixelFormatInfo(format);
    const int32_t bpp = info.BytesPerPixel;
    const int64_t pixels = int64_t(h.Width) * h.Height;
    const int64_t remaining = RemainingBytes(AHandle);
    const bool rle = h.ImageType >= 9;
    // Run-length data needs at least one packet per 128 pixels: 1000 pixels of 3 bytes give 8
    // packets of 4 bytes, 32 bytes. Raw data needs every byte.
    const int64_t needed = rle ? (pixels + 127) / 128 * (1 + bpp) : pixels * bpp;
    if (remaining < needed)
        RaiseImagingError(Format("TGA file is truncated: %d bytes of pixel data follow, at least %d are needed.",
                                 remaining, needed));

    AImages.resize(1);
    TImageData& image = AImages[0];
    CreateImageData(h.Width, h.Height, format, image);
    if (mapped) FillPalette(map.data(), h.ColorMapLength, h.ColorMapEntrySize, image.Palette);
    uint8_t* bits = static_cast<uint8_t*>(image.Bits);
    if (!rle) ReadExact(AHandle, bits, image.Size, "the TGA pixel data");
    else {
        // At worst every pixel is a packet of its own.
        ReadPackets(AHandle, std::min(remaining, pixels * (1 + bpp)), bits, pixels, bpp);
    }
    if (format == ifA1R5G5B5) {
        bool alpha = false;
        // The alpha bit is the top bit of each pixel's high byte, the second byte in little-endian
        // order.
        for (int64_t i = 0; i < pixels && !alpha; ++i) alpha = bits[i * 2 + 1] & 0x80;
        if (!alpha) image.Format = ifX1R5G5B5;
    }
    ReadTrailer(AHandle);
    // Every descriptor below 31 has bit 5 (0x20, top-left origin) clear; those images are stored
    // bottom row first and are flipped.
    if (h.Descriptor < 31) FlipImageData(image);
    return true;
}

// ifA8Gray8 is not among the supported formats, so gray with alpha goes to ifA8R8G8B8; bit-field
// formats go to ifA1R5G5B5.
void TTargaFileFormat::ConvertToSupported(TImageData& AImage, const TImageFormatDescriptor& AInfo)
{
    TImageFormat target;
    if (AInfo.IsGray) target = AInfo.HasAlpha ? ifA8R8G8B8 : ifGray8;
    else if (AInfo.IsIndexed) target = ifIndex8;
    else if (AInfo.HasAlpha) target = ifA8R8G8B8;
    else if (AInfo.HasBitFields) target = ifA1R5G5B5;
    else target = ifR8G8B8;
    ConvertImageData(AImage, target);
}

// TRelease frees the converted copy on every way out, raised errors included.
bool TTargaFileFormat::SaveData(TImageHandle AHandle, const TDynImageDataArray& AImages, int32_t AIndex)
{
    TImageData compatible;
    bool mustBeFreed = false;
    struct TRelease {
        TImageData& Image;
        bool& Free;
        ~TRelease()
        {
            if (Free) FreeImageData(Image);
        }
    } release{compatible, mustBeFreed};
    if (!MakeCompatible(AImages[size_t(AIndex)], compatible, mustBeFreed)) return false;
    const TImageFormatDescriptor& info = *FindPixelFormatInfo(compatible.Format);
    const bool palette = info.PaletteSize > 0;

    uint8_t header[TGAHeaderBytes] = {};
    header[1] = palette ? 1 : 0;
    // Type 1 for indexed, 3 for gray, 2 otherwise; adding 8 gives the run-length type.
    header[2] = uint8_t((info.IsIndexed ? 1 : info.IsGray ? 3 : 2) + (FUseRLE ? 8 : 0));
    if (palette) {
        PutWord(header + 5, uint32_t(info.PaletteSize));
        // Palette entries are written as the first three bytes of each palette record.
        header[7] = 24;
    }
    PutWord(header + 12, uint32_t(compatible.Width));
    PutWord(header + 14, uint32_t(compatible.Height));
    header[16] = uint8_t(info.BytesPerPixel * 8);
    // Bit 5 (0x20) marks the top row as first, so rows are written unflipped; the low bits give 8
    // or 1 alpha bits.
    header[17] = compatible.Format == ifA8R8G8B8 ? 0x28 : compatible.Format == ifA1R5G5B5 ? 0x21 : 0x20;
    WriteExact(AHandle, header, TGAHeaderBytes);
    if (palette) {
        std::vector<uint8_t> map(size_t(info.PaletteSize) * 3);
        for (int32_t i = 0; i < info.PaletteSize; ++i) std::memcpy(&map[size_t(i) * 3], &compatible.Palette[i], 3);
        WriteExact(AHandle, map.data(), int64_t(map.size()));
    }
    if (!FUseRLE) {
        WriteExact(AHandle, compatible.Bits, compatible.Size);
        return true;
    }
    // Rows are gathered into a block of about 64 KiB before each write.
    const size_t rowBytes = size_t(compatible.Width) * size_t(info.BytesPerPixel);
    const size_t rowRoom = RowPacketRoom(compatible.Width, info.BytesPerPixel);
    // The block holds at least one worst-case row, and at least 64 KiB.
    const size_t room = std::max<size_t>(rowRoom, size_t(1) << 16);
    std::unique_ptr<uint8_t[]> packets(new uint8_t[room]);
    uint8_t* end = packets.get();
    for (int32_t y = 0; y < compatible.Height; ++y) {
        // The block is flushed before a row that might not fit.
        if (size_t(end - packets.get()) + rowRoom > room) {
            WriteExact(AHandle, packets.get(), end - packets.get());
            end = packets.get();
        }
        end = EncodeRow(static_cast<const uint8_t*>(compatible.Bits) + size_t(y) * rowBytes, compatible.Width,
                        info.BytesPerPixel, end);
    }
    WriteExact(AHandle, packets.get(), end - packets.get());
    return true;
}

namespace units {

void ImagingTGAInitialize() { RegisterImageFileFormat(TTargaFileFormat::Create); }

} // namespace units

} // namespace korvane
