#pragma once
// Helpers the viewport's source files share. Not a unit of the design: only
// the viewport's units include it.

#include "Korvane.Viewport.h"
#include "Platform.Controls.h"

namespace korvane::viewport_detail {

inline bool BoxesIntersect(const TBoundingBox& A, const TBoundingBox& B)
{
    return A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom && A.Near <= B.Far &&
           B.Near <= A.Far;
}

// Paints nothing: for painting the control when no window shows it.
class TNullPainter : public TControlPainter {
public:
    void FillRect(const TRectF&, TAlphaColor, float) override {}
    void FrameRect(const TRectF&, TAlphaColor, float) override {}
    void DrawText(const TRectF&, const std::string&, TAlphaColor, TTextAlign, TTextAlign) override {}
    void DrawBitmap(const TRectF&, const TBitmap&, float) override {}
    void PushClip(const TRectF&) override {}
    void PopClip() override {}
};

class TLockScope {
public:
    explicit TLockScope(TKorvaneViewport& AViewport) : FViewport(AViewport) { FViewport.Lock(); }
    ~TLockScope() { FViewport.Unlock(); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    TKorvaneViewport& FViewport;
};

} // namespace korvane::viewport_detail
