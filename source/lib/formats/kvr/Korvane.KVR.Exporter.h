#pragma once
// Writes a model definition as a native model file (see Korvane.KVR.Types.h):
// the exporter's own header record, then the payload in the chosen format,
// compressed with zlib when the header says Zipped.

#include <cstdint>
#include <string>
#include <vector>

#include "Korvane.Exporter.h"
#include "Korvane.KVR.Types.h"
#include "Platform.JSON.h"

namespace korvane {

// A growable buffer of UTF-8 text that grows by whole 4096-byte blocks, so
// that one large append allocates once.
class TLargeStringBuilder {
public:
    static constexpr int BlockSize = 4096;

    void Append(std::string_view AString);
    // Releases the buffer.
    void Clear();
    std::string ToString() const { return std::string(FBuffer.begin(), FBuffer.begin() + FPosition); }

    const std::vector<uint8_t>& Buffer() const { return FBuffer; }
    // Bytes in use, and bytes allocated.
    int64_t Position() const { return FPosition; }
    int64_t Capacity() const { return FCapacity; }

private:
    std::vector<uint8_t> FBuffer;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

// The object's JSON text, indented by four blanks per level.
std::string FormatJSONIndented(const TJSONObject& AJsonObject);

class TKorvaneKVRExporter : public TKorvaneExporter {
    KORVANE_CLASS(TKorvaneKVRExporter, TKorvaneExporter)

    // Payload bytes reach the target in chunks of this size; plain JSON text
    // is written straight into a memory stream.
    static constexpr int64_t ChunkSize = 1048576;

    // JSON text, indented ([Beautified]); the header's timestamp is now.
    TKorvaneKVRExporter();

    TKorvaneKVRFormat Format() const { return FHeader.Format; }
    void SetFormat(TKorvaneKVRFormat AValue) { FHeader.Format = AValue; }
    TKorvaneKVROptions Options() const { return FHeader.Options; }
    void SetOptions(TKorvaneKVROptions AValue) { FHeader.Options = AValue; }
    bool Zipped() const { return FHeader.Options.Contains(TKorvaneKVROption::Zipped); }
    void SetZipped(bool AValue) { SetOption(TKorvaneKVROption::Zipped, AValue); }
    bool Beautified() const { return FHeader.Options.Contains(TKorvaneKVROption::Beautified); }
    void SetBeautified(bool AValue) { SetOption(TKorvaneKVROption::Beautified, AValue); }
    // The header every stream of this exporter starts with.
    const TKorvaneKVRHeader& Header() const { return FHeader; }

    // Writes header and payload at the stream's position. A format other than
    // BSON or JSON writes the header alone.
    void SaveToStream(TModelDef* AModel, TStream* AStream) override;
    // Creates (or replaces) the file and writes it.
    void SaveToFile(TModelDef* AModel, const std::string& AFileName) override;

    static void SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName, TKorvaneKVRFormat AFormat,
                                   TKorvaneKVROptions AOptions);

    // The zlib level the options choose: 1 for FastestCompression, else 9
    // for MaxCompression, else zlib's default.
    static int CompressionLevel(TKorvaneKVROptions AOptions);

private:
    void SetOption(TKorvaneKVROption AOption, bool AValue)
    {
        if (AValue) FHeader.Options.Include(AOption);
        else FHeader.Options.Exclude(AOption);
    }

    TKorvaneKVRHeader FHeader;
};

} // namespace korvane
