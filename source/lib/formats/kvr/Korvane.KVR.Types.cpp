/*
 * Packs the KVR header record to and from its 32 little-endian bytes and builds new headers
 * stamped with the local time. The option set travels as one byte, bit n for element n. The
 * timestamp travels as the raw bits of a double, so a read returns exactly what was written.
 */
#include "Korvane.KVR.Types.h"

#include <bit>
#include <cstring>
#include <ctime>

#include "Korvane.JSON.BSON.h"

namespace korvane {

namespace {
// Five bits cover the elements None through MaxCompression; higher bits of a read byte are
// dropped.
constexpr int OptionBitCount = 5;
constexpr double UnixEpochDays = 25569.0; // 1970-01-01 in days since 1899-12-30
} // namespace

uint8_t KVROptionsToByte(TKorvaneKVROptions AOptions) { return static_cast<uint8_t>(AOptions.Bits() & 0xFF); }

TKorvaneKVROptions KVROptionsFromByte(uint8_t AByte)
{
    TKorvaneKVROptions result;
    for (int bit = 0; bit < OptionBitCount; ++bit)
        if (AByte & (1u << bit)) result.Include(static_cast<TKorvaneKVROption>(bit));
    return result;
}

double KVRNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // The zone offset shifts UTC seconds to local ones. For example, midnight UTC at the epoch in
    // a UTC+2 zone gives 7200 seconds, so 25569 + 7200/86400 ≈ 25569.083 days.
    const double seconds = double(now.tv_sec) + double(local.tm_gmtoff) + double(now.tv_nsec) / 1e9;
    return seconds / 86400.0 + UnixEpochDays;
}

TKorvaneKVRHeader TKorvaneKVRHeader::Create(bool AZipped, TKorvaneKVRFormat AFormat)
{
    TKorvaneKVRHeader header;
    // Ten tag bytes are copied; bytes 10 and 11 stay zero from the value-initialised array.
    std::memcpy(header.Exporter.data(), Tag, sizeof(Tag) - 1);
    header.Version = CurrentVersion;
    header.Timestamp = KVRNow();
    header.Format = AFormat;
    if (AZipped) header.Options = {TKorvaneKVROption::Zipped};
    return header;
}

std::array<uint8_t, TKorvaneKVRHeader::Size> TKorvaneKVRHeader::ToBytes() const
{
    std::array<uint8_t, Size> bytes{};
    // Only the tag's text: bytes 10 and 11 are reserved.
    std::memcpy(bytes.data(), Exporter.data(), sizeof(Tag) - 1);
    bson::StoreLE<uint32_t>(bytes.data() + 12, Version);
    bson::StoreLE<uint64_t>(bytes.data() + 16, std::bit_cast<uint64_t>(Timestamp));
    bson::StoreLE<uint32_t>(bytes.data() + 24, static_cast<uint32_t>(Format));
    bytes[28] = KVROptionsToByte(Options);
    return bytes;
}

TKorvaneKVRHeader TKorvaneKVRHeader::FromBytes(const uint8_t* ABytes)
{
    TKorvaneKVRHeader header;
    std::memcpy(header.Exporter.data(), ABytes, sizeof(Tag) - 1);
    header.Version = bson::LoadLE<uint32_t>(ABytes + 12);
    header.Timestamp = std::bit_cast<double>(bson::LoadLE<uint64_t>(ABytes + 16));
    // The number is cast unchecked; the loader refuses anything but BSON or JSON.
    header.Format = static_cast<TKorvaneKVRFormat>(bson::LoadLE<uint32_t>(ABytes + 24));
    header.Options = KVROptionsFromByte(ABytes[28]);
    return header;
}

} // namespace korvane
