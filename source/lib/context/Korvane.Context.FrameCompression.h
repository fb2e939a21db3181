#pragma once
// Packing and compression of vertex components, as the mesh buffer objects and
// the definitions' baked animation frames use them. The definition layer's frame
// compression implements it and installs it at its start-up; before that (or
// in a program without that layer) every use raises a clear error.

#include <cstdint>

#include "Platform.Streams.h"
#include "Platform.Types3D.h"

namespace korvane {

class IFrameCompression {
public:
    // Writes one attribute of every vertex of ABuffer into AStream, tightly
    // packed, and rewinds the stream.
    virtual void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer, TMemoryStream* AStream) = 0;
    // A new stream (the caller owns it) holding the compressed packed
    // attribute, or the compressed bytes.
    virtual TMemoryStream* Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer) = 0;
    virtual TMemoryStream* Compress(const void* AData, int64_t ASize) = 0;
    // A new stream (the caller owns it) holding what AStream decompresses to,
    // from its position on, at position 0.
    virtual TMemoryStream* Decompress(TStream* AStream) = 0;

protected:
    ~IFrameCompression() = default;
};

// nullptr uninstalls; the service must outlive its installation.
void InstallFrameCompression(IFrameCompression* AService);
// The installed service; raises Exception "frame compression is not available
// (the definition layer has not started)" when there is none.
IFrameCompression& FrameCompression();

} // namespace korvane
