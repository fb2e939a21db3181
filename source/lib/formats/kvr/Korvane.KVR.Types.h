#pragma once
// The native model file: a fixed 32-byte header, then the model definition's
// JSON object as a BSON document or as JSON text, optionally a zlib stream.
//
// Header layout (little-endian): bytes 0..11 the exporter tag ("Korvane3D "
// and two zero bytes), 12 the format version (u32), 16 the time the writing
// exporter was created (f64, days since 1899-12-30, local time), 24 the
// payload format (u32), 28 the option bits, 29..31 zero.

#include <array>
#include <cstdint>

#include "Platform.Classes.h"

namespace korvane {

enum class TKorvaneKVRFormat : uint32_t { BSONFormat = 0, JSONFormat = 1 };

// Element n of the option set is bit n of the option byte.
enum class TKorvaneKVROption : uint8_t { None = 0, Zipped = 1, Beautified = 2, FastestCompression = 3, MaxCompression = 4 };
using TKorvaneKVROptions = TSet<TKorvaneKVROption>;

// The option byte of a set, and the set of an option byte (unused bits dropped).
uint8_t KVROptionsToByte(TKorvaneKVROptions AOptions);
TKorvaneKVROptions KVROptionsFromByte(uint8_t AByte);

// Days since 1899-12-30 00:00 with the time of day as fraction, local time.
double KVRNow();

struct TKorvaneKVRHeader {
    static constexpr int Size = 32;
    static constexpr int TagSize = 12;
    static constexpr uint32_t CurrentVersion = 4;
    static constexpr char Tag[] = "Korvane3D ";

    std::array<uint8_t, TagSize> Exporter{};
    uint32_t Version = 0;
    double Timestamp = 0;
    // May hold any number when read from a file; the reader refuses unknown ones.
    TKorvaneKVRFormat Format = TKorvaneKVRFormat::BSONFormat;
    TKorvaneKVROptions Options;

    // The tag, the current version, the current time and AFormat; [Zipped]
    // or no options. Nothing else is left undefined: a header always starts
    // from zero, so no stale bytes can reach a file.
    static TKorvaneKVRHeader Create(bool AZipped, TKorvaneKVRFormat AFormat);

    // The 32 bytes as written: the reserved bytes (10, 11, 29 to 31) are zero.
    std::array<uint8_t, Size> ToBytes() const;
    // The fields of 32 header bytes; the reserved bytes are ignored.
    static TKorvaneKVRHeader FromBytes(const uint8_t* ABytes);
};

} // namespace korvane
