/*
 * Turns one vertex attribute into a tightly packed byte stream and compresses or inflates such
 * streams with zlib, working in BlockSize chunks, for baked animation frames. SetSourceStream
 * writes either the whole buffer or one attribute per vertex, with colours packed to four bytes.
 * GetSourceStream wraps that in a new stream the caller owns. Compress runs the stream through
 * deflate, and Decompress inflates it with a cap on the output size. TFrameCompressionService
 * forwards the lower layers' interface calls to these static methods, and
 * FrameCompressionInitialize and FrameCompressionFinalize install it and remove it.
 */
#include "Korvane.DefTypes.Cache.h"

#include "Korvane.Context.FrameCompression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace korvane {

namespace {
using StreamPtr = TOwned<TMemoryStream>;

// This rests on the enum order: every format up to Tangent is a per-vertex attribute, and any
// later one gives width 0 and is skipped.
bool IsAttribute(TVertexFormat AFormat) { return static_cast<uint8_t>(AFormat) <= static_cast<uint8_t>(TVertexFormat::Tangent); }

// The packed colour of colour set k of one vertex: the byte colour when the
// buffer has it, else the float colour converted, else zero.
uint32_t PackedColor(const TVertexBuffer& ABuffer, int k, int AIndex)
{
    // Colour set k sits k places after Color0 (byte) and ColorF0 (float). The byte form wins when
    // the buffer has both.
    const auto byteFormat = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + k);
    const auto floatFormat = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + k);
    uint32_t color = 0;
    if (const void* p = ABuffer.Attribute(byteFormat, AIndex)) {
        std::memcpy(&color, p, 4);
    } else if (const void* q = ABuffer.Attribute(floatFormat, AIndex)) {
        TAlphaColorF c;
        std::memcpy(static_cast<void*>(&c), q, sizeof(c));
        color = c.ToAlphaColor();
    }
    return color;
}
} // namespace

int TAnimationFrameCompression::AttributeWidth(TVertexFormat AFormat)
{
    if (!IsAttribute(AFormat)) return 0;
    switch (AFormat) {
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    // Float colours are emitted as packed four-byte colours (see PackedColor), so their width is 4
    // rather than their stored float size.
    case TVertexFormat::ColorF3: return 4;
    default: return VertexFormatSize(AFormat);
    }
}

void TAnimationFrameCompression::SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer,
                                                 TMemoryStream* AStream)
{
    const int width = AttributeWidth(AFormat);
    if (ABuffer && width > 0 && ABuffer->Length() > 0) {
        const int n = ABuffer->Length();
        const int f = static_cast<int>(AFormat);
        // Assumes four byte and four float colour formats from Color0 on, so an offset of 6
        // (ColorF2) gives set 2, the same as Color2.
        const bool isColor = f >= static_cast<int>(TVertexFormat::Color0) && f <= static_cast<int>(TVertexFormat::ColorF3);
        // The colour set, byte or float; -1 for the other attributes.
        const int colorSet = isColor ? (f - static_cast<int>(TVertexFormat::Color0)) % 4 : -1;
        // The attribute that holds the values (a float colour is read from its byte colour when there is one).
        const TVertexFormat source =
            isColor ? static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + colorSet) : AFormat;
        // Fast path for a buffer whose vertices are exactly that one attribute: the raw block is
        // copied. For a float colour the byte colour is checked, so a buffer of only byte colours
        // is copied whole.
        if (ABuffer->VertexSize() == width && ABuffer->Format().Contains(source)) {
            // The buffer holds that attribute alone: one block.
            AStream->WriteBuffer(ABuffer->Buffer(), ABuffer->Size());
        } else {
            // Zero-filled, so a vertex lacking the attribute contributes zero bytes rather than
            // garbage.
            std::vector<uint8_t> packed(static_cast<size_t>(n) * static_cast<size_t>(width), 0);
            for (int i = 0; i < n; ++i) {
                uint8_t* out = packed.data() + static_cast<size_t>(i) * static_cast<size_t>(width);
                if (isColor) {
                    const uint32_t c = PackedColor(*ABuffer, colorSet, i);
                    std::memcpy(out, &c, 4);
                } else if (const void* p = ABuffer->Attribute(AFormat, i)) {
                    std::memcpy(out, p, static_cast<size_t>(width));
                }
            }
            AStream->WriteBuffer(packed.data(), int64_t(packed.size()));
        }
    }
    // The stream is appended to at its current position, not cleared; rewinding lets the caller
    // read it from the start.
    AStream->SetPosition(0);
}

void TAnimationFrameCompression::SetSourceStream(const void* AData, int64_t ASize, TMemoryStream* AStream)
{
    // Null data or a size of zero or less writes nothing, leaving an empty stream.
    if (AData && ASize > 0) AStream->WriteBuffer(AData, ASize);
    AStream->SetPosition(0);
}

TMemoryStream* TAnimationFrameCompression::GetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer)
{
    StreamPtr s(new TMemoryStream());
    SetSourceStream(AFormat, ABuffer, s.get());
    // The guard frees the stream if SetSourceStream throws; release hands ownership to the caller.
    return s.release();
}

TMemoryStream* TAnimationFrameCompression::GetSourceStream(const void* AData, int64_t ASize)
{
    StreamPtr s(new TMemoryStream());
    SetSourceStream(AData, ASize, s.get());
    return s.release();
}

TMemoryStream* TAnimationFrameCompression::Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer)
{
    StreamPtr source(GetSourceStream(AFormat, ABuffer));
    // The temporary packed stream is freed when this returns; only the compressed stream survives.
    return Compress(source->Memory(), source->Size());
}

TMemoryStream* TAnimationFrameCompression::Compress(const void* AData, int64_t ASize)
{
    if (ASize < 0 || (ASize > 0 && !AData)) throw EZCompressionError("failed to compress frame - invalid data");
    StreamPtr result(new TMemoryStream());
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw EZCompressionError("failed to compress frame - zlib");
    // Left uninitialised: zlib writes before anything reads, and a small frame
    // then touches only the pages it uses.
    const auto out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(BlockSize));
    const auto* in = static_cast<const uint8_t*>(AData);
    int64_t remaining = ASize;
    // Registered only after deflateInit succeeded, so deflateEnd runs exactly once on every exit,
    // throws included.
    TScopeGuard end([&z] { deflateEnd(&z); });
    int flush = Z_NO_FLUSH;
    // Input goes in BlockSize chunks and the last one is sent with Z_FINISH. A 2.5-block frame
    // gives chunks of 1, 1 and 0.5 blocks, and an empty frame takes one pass with a zero chunk,
    // which still yields a complete zlib stream.
    do {
        const int64_t chunk = std::min(remaining, BlockSize);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(chunk);
        in += chunk;
        remaining -= chunk;
        flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output block may mean deflate has more pending, so deflate is called again until
        // a block comes back with room left.
        do {
            z.next_out = out.get();
            z.avail_out = static_cast<uInt>(BlockSize);
            if (deflate(&z, flush) == Z_STREAM_ERROR) throw EZCompressionError("failed to compress frame - zlib");
            result->WriteBuffer(out.get(), BlockSize - int64_t(z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    return result.release();
}

TMemoryStream* TAnimationFrameCompression::Decompress(TStream* AStream, int64_t AMaxSize)
{
    if (!AStream) throw EZDecompressionError("failed to decompress frame - no stream");
    StreamPtr result(new TMemoryStream());
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EZDecompressionError("failed to decompress frame - zlib");
    // Uninitialised blocks: only the bytes read and inflated are touched. The
    // input block is no larger than what the stream holds.
    const int64_t inSize = std::clamp<int64_t>(AStream->Remaining(), 1, BlockSize);
    const auto in = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(inSize));
    const auto out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(BlockSize));
    int status = Z_OK;
    TScopeGuard end([&z] { inflateEnd(&z); });
    while (status != Z_STREAM_END) {
        const int64_t got = AStream->Read(in.get(), inSize);
        // The input ran out before zlib reported Z_STREAM_END.
        if (got <= 0) throw EZDecompressionError("failed to decompress frame - truncated data");
        z.next_in = in.get();
        z.avail_in = static_cast<uInt>(got);
        // Inflate while input is left or the output block came back full
        // (more output may be pending for the input already taken).
        do {
            z.next_out = out.get();
            z.avail_out = static_cast<uInt>(BlockSize);
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
                throw EZDecompressionError(Format("failed to decompress frame - corrupt data (%s)",
                                                  z.msg ? z.msg : "zlib error"));
            const int64_t produced = BlockSize - int64_t(z.avail_out);
            // Checked before writing, so the result never grows past AMaxSize; with a cap of 1000
            // and 900 bytes stored, a block yielding 200 more raises.
            if (result->Size() + produced > AMaxSize)
                throw EZDecompressionError(
                    Format("failed to decompress frame - output exceeds %d bytes", AMaxSize));
            result->WriteBuffer(out.get(), produced);
            // Z_BUF_ERROR means no progress was made with the input in hand, so the outer loop
            // reads the next block.
            if (status == Z_BUF_ERROR) break; // no progress: needs more input
        } while (status != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    }
    result->SetPosition(0);
    return result.release();
}

// ---------------------------------------------------------------------------
// The service the lower layers reach it through

namespace {
// Adapts the static methods to IFrameCompression. Each stream returned is owned by the caller.
class TFrameCompressionService final : public IFrameCompression {
public:
    void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer, TMemoryStream* AStream) override
    {
        TAnimationFrameCompression::SetSourceStream(AFormat, ABuffer, AStream);
    }
    TMemoryStream* Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer) override
    {
        return TAnimationFrameCompression::Compress(AFormat, ABuffer);
    }
    TMemoryStream* Compress(const void* AData, int64_t ASize) override
    {
        return TAnimationFrameCompression::Compress(AData, ASize);
    }
    // Only the stream is passed, so the default that the class declares for AMaxSize limits output
    // made through the interface.
    TMemoryStream* Decompress(TStream* AStream) override { return TAnimationFrameCompression::Decompress(AStream); }
};

// A file-level instance, so the pointer installed below stays valid until static destruction.
TFrameCompressionService GFrameCompression;
} // namespace

namespace units {
// Initialize installs this service and Finalize uninstalls it by installing nullptr.
void FrameCompressionInitialize() { InstallFrameCompression(&GFrameCompression); }
void FrameCompressionFinalize() { InstallFrameCompression(nullptr); }
} // namespace units

} // namespace korvane
