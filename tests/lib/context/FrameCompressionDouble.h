#pragma once
// A stand-in for the frame compression the definition layer installs: the
// context's mesh buffers pack and inflate through the interface only, so its
// tests install this instead of linking the layer above.
//
// The "compressed" form is a tag followed by every byte flipped: bytes that
// reach the GPU without going through Decompress are visibly wrong, and a
// stream that was not made by Compress is refused.

#include <atomic>
#include <cstring>

#include "Korvane.Context.FrameCompression.h"
#include "Platform.MeshBuffers.h"
#include "Platform.Streams.h"

namespace korvane::test {

class TFrameCompressionDouble final : public IFrameCompression {
public:
    static constexpr uint8_t Tag[4] = {'F', 'C', 'D', '1'};
    static constexpr uint8_t Flip = 0x5A;

    void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer, TMemoryStream* AStream) override
    {
        ++Packs;
        AStream->SetSize(0);
        AStream->SetPosition(0);
        if (ABuffer) {
            const int width = VertexFormatSize(AFormat);
            for (int i = 0; i < ABuffer->Length(); ++i)
                if (const void* p = ABuffer->Attribute(AFormat, i)) AStream->WriteBuffer(p, width);
        }
        AStream->SetPosition(0);
    }
    TMemoryStream* Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer) override
    {
        TMemoryStream packed;
        SetSourceStream(AFormat, ABuffer, &packed);
        return Compress(packed.Memory(), packed.Size());
    }
    TMemoryStream* Compress(const void* AData, int64_t ASize) override
    {
        auto* result = new TMemoryStream();
        result->WriteBuffer(Tag, sizeof Tag);
        const auto* in = static_cast<const uint8_t*>(AData);
        for (int64_t i = 0; i < ASize; ++i) {
            const uint8_t b = in[i] ^ Flip;
            result->WriteBuffer(&b, 1);
        }
        result->SetPosition(0);
        return result;
    }
    TMemoryStream* Decompress(TStream* AStream) override
    {
        ++Inflations;
        uint8_t tag[sizeof Tag] = {};
        if (AStream->Remaining() < int64_t(sizeof Tag)) throw Exception("frame double: not a compressed frame");
        AStream->ReadBuffer(tag, sizeof tag);
        if (std::memcmp(tag, Tag, sizeof Tag) != 0) throw Exception("frame double: not a compressed frame");
        auto* result = new TMemoryStream();
        uint8_t b = 0;
        while (AStream->Read(&b, 1) == 1) {
            b ^= Flip;
            result->WriteBuffer(&b, 1);
        }
        result->SetPosition(0);
        return result;
    }

    std::atomic<int> Packs{0};
    std::atomic<int> Inflations{0};
};

// Installs a double for its lifetime, then puts back the service installed
// before (a program that also links the definitions has the real one).
class TFrameCompressionDoubleScope {
public:
    TFrameCompressionDoubleScope() : FPrevious(Installed()) { InstallFrameCompression(&Service); }
    ~TFrameCompressionDoubleScope() { InstallFrameCompression(FPrevious); }
    TFrameCompressionDoubleScope(const TFrameCompressionDoubleScope&) = delete;
    TFrameCompressionDoubleScope& operator=(const TFrameCompressionDoubleScope&) = delete;

    TFrameCompressionDouble Service;

private:
    static IFrameCompression* Installed()
    {
        try {
            return &FrameCompression();
        } catch (const Exception&) {
            return nullptr;
        }
    }
    IFrameCompression* FPrevious;
};

} // namespace korvane::test
