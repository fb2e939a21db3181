/*
 * Holds the single installed frame-compression service and hands it out, raising while none is
 * installed.
 */
#include "Korvane.Context.FrameCompression.h"

#include "Platform.SysUtils.h"

namespace korvane {

namespace {
IFrameCompression* GFrameCompression = nullptr;
} // namespace

// Replaces any earlier service; nothing is owned or deleted.
void InstallFrameCompression(IFrameCompression* AService) { GFrameCompression = AService; }

IFrameCompression& FrameCompression()
{
    if (!GFrameCompression) throw Exception("frame compression is not available (the definition layer has not started)");
    return *GFrameCompression;
}

} // namespace korvane
