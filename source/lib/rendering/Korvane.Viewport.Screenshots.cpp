/*
 * Copies the viewport's last rendered frame, under the viewport's lock, into a new transparent
 * bitmap no wider or taller than MaxBitmapSize; the caller owns the returned bitmap.
 */
#include "Korvane.Viewport.Screenshots.h"

#include <algorithm>
#include <cmath>

#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.Controller.h"
#include "Korvane.Light.h"
#include "Korvane.Mesh.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Forms.h"
#include "Platform.Log.h"

namespace korvane {

using viewport_detail::TLockScope;

// ---------------------------------------------------------------- screenshot

TBitmap* TKorvaneViewport::MakeScreenshot()
{
    TLockScope lock(*this);
    const float scale = 1.0f;
    double w = double(Width()) * scale, h = double(Height()) * scale;
    const double m = MaxBitmapSize;
    // Fitted into the largest square bitmap, keeping the proportions.
    if (w > m || h > m) {
        // For example, 16384 by 4096 with MaxBitmapSize 8192 gives f = min(0.5, 2) = 0.5, so 8192
        // by 2048.
        const double f = std::min(m / w, m / h);
        w *= f;
        h *= f;
    }
    const int bw = int(std::lround(w)), bh = int(std::lround(h));
    // A zero or negative size yields a zero-sized bitmap.
    auto result = MakeOwned<TBitmap>(std::max(bw, 0), std::max(bh, 0));
    result->SetBitmapScale(scale);
    result->Clear(0x00000000);
    // With no frame yet, or a zero size, the result stays cleared and transparent.
    if (FBitmap && !FBitmap->IsEmpty() && bw > 0 && bh > 0) {
        TCanvas* canvas = result->Canvas();
        if (canvas->BeginScene()) {
            // EndScene runs even if the draw throws.
            TScopeGuard end([canvas] { canvas->EndScene(); });
            // The whole frame is stretched into the fitted size.
            canvas->DrawBitmap(*FBitmap, TRectF(0, 0, float(FBitmap->Width()), float(FBitmap->Height())),
                               TRectF(0, 0, float(bw / scale), float(bh / scale)), 1, false);
        }
    }
    return result.release();
}

} // namespace korvane
