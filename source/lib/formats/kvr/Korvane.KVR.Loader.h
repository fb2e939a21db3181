#pragma once
// Reads native model files (see Korvane.KVR.Types.h). The input is hostile:
// a short header, a payload larger than the reader's bound (compressed or
// not), a damaged zlib stream, bytes after the payload's end, an unknown
// format or a payload that holds no object each raise an exception; nothing
// is allocated beyond the bound.

#include <cstdint>

#include "Korvane.Loader.h"

namespace korvane {

class TKorvaneLoaderKVR : public TKorvaneLoader {
    KORVANE_CLASS(TKorvaneLoaderKVR, TKorvaneLoader)

    // The largest plain payload a file may hold (2 GiB), inflated or not.
    static constexpr int64_t DefaultMaxPayloadSize = int64_t(1) << 31;

    TKorvaneLoaderKVR() = default;

    // The model of the file at the stream's position; its Id is "KVRModel"
    // and a run-wide counter unless the file names one, its Filename the
    // options' PathOrUID. The caller owns the result.
    TOwned<TModelDef> LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) override;
    using TKorvaneLoader::LoadModelDefFromStream;

    // The bound of this loader's payloads; a larger one raises.
    int64_t MaxPayloadSize() const { return FMaxPayloadSize; }
    void SetMaxPayloadSize(int64_t AValue) { FMaxPayloadSize = AValue; }

private:
    int64_t FMaxPayloadSize = DefaultMaxPayloadSize;
};

} // namespace korvane
