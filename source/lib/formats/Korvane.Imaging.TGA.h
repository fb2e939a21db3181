#pragma once
// Truevision TGA files: colour-mapped, true-colour and gray images, raw or
// run-length encoded, with the optional extension area and footer.
//
// Reading is bounded: the pixel data must be in the file before the image is
// allocated, run-length packets never write past the image nor read past the
// data, a colour map in a file without colour-mapped pixels is skipped, and a
// file that ends early fails instead of leaving pixels at zero.

#include <cstdint>
#include <vector>

#include "Korvane.Imaging.FileFormat.h"
#include "Korvane.Imaging.h"

namespace korvane {

// Image option id of the format object's run-length setting.
constexpr int32_t TGAUseRLE = 13;

// Encodes one row of ACount pixels of ABytes bytes each as run-length packets.
void EncodeTargaRow(const uint8_t* APixels, int32_t ACount, int32_t ABytes, std::vector<uint8_t>& AOut);
// Decodes packets from AData into ACount pixels of ABytes bytes; returns the
// bytes consumed. A packet that would pass the image end, and data that ends
// before the image is full, raise EImagingError.
int64_t DecodeTargaPackets(const uint8_t* AData, int64_t ASize, uint8_t* APixels, int64_t ACount, int32_t ABytes);

class TTargaFileFormat : public TImageFileFormat {
public:
    TTargaFileFormat();
    static TImageFileFormat* Create() { return new TTargaFileFormat(); }

    bool TestFormat(TImageHandle AHandle) override;

    // Save with run-length packets (-1 or any non-zero value); image option 13
    // while this object lives.
    int32_t FUseRLE = 0;

protected:
    bool LoadData(TImageHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel) override;
    bool SaveData(TImageHandle AHandle, const TDynImageDataArray& AImages, int32_t AIndex) override;
    void ConvertToSupported(TImageData& AImage, const TImageFormatDescriptor& AInfo) override;
};

} // namespace korvane
