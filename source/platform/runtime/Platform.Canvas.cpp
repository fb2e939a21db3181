/*
 * Paints onto a TBitmap in software: each drawing call maps its bitmap for ReadWrite through Draw,
 * works on the BGRA bytes and unmaps it, so the bitmap reports a change. Fills, images and glyphs
 * are combined with the target by straight-alpha source over in Blend; rectangle coverage comes
 * from 16-point supersampling and glyph coverage from the stb TrueType rasteriser. Text uses one
 * built-in font, read once, and is broken into lines before any pixel is touched. Lock, Unlock and
 * TryLock share one process-wide recursive mutex for all canvases; the drawing calls here do not
 * take it.
 */
#include "Platform.Canvas.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "Platform.Bitmaps.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Fonts.h"
#include "Platform.Stb.h"


namespace korvane {

namespace {
// One mutex for every canvas, recursive so a thread holding it may lock it again.
std::recursive_mutex& CanvasLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Straight-alpha "source over" of a colour with coverage ACover (0..1).
void Blend(uint8_t* APixel, TAlphaColor AColor, float ACover)
{
    const uint32_t c = AColor.Value;
    // Source alpha is scaled by coverage: alpha 255 at coverage 0.5 gives sa 0.5, and sa 0 leaves
    // the pixel untouched.
    const float sa = float((c >> 24) & 0xFF) / 255.0f * ACover;
    if (sa <= 0) return;
    const float da = float(APixel[3]) / 255.0f;
    // Source-over alpha: sa 0.5 on an opaque pixel gives oa = 0.5 + 1 * 0.5 = 1.
    const float oa = sa + da * (1 - sa);
    // The colour's low byte is blue, matching pixel bytes 0, 1, 2 as B, G, R.
    const float src[3] = {float(c & 0xFF), float((c >> 8) & 0xFF), float((c >> 16) & 0xFF)}; // B, G, R
    for (int i = 0; i < 3; ++i) {
        // Channels are weighted by their alphas and divided by oa, keeping alpha straight: sa 0.5
        // over an opaque pixel averages source and destination.
        const float v = oa > 0 ? (src[i] * sa + float(APixel[i]) * da * (1 - sa)) / oa : 0;
        APixel[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    // lround then clamp keeps float rounding inside 0..255.
    APixel[3] = static_cast<uint8_t>(std::clamp(std::lround(oa * 255.0f), 0L, 255L));
}

// The share of the 4 x 4 sample points of pixel (X, Y) inside a rectangle
// with rounded or bevelled corners.
struct TRoundRect {
    TRectF R;
    float RX, RY;
    TCorners Corners;
    TCornerType Type;

    bool Inside(float X, float Y) const
    {
        // Edges are half open: Left and Top are inside, Right and Bottom are not.
        if (X < R.Left || X >= R.Right || Y < R.Top || Y >= R.Bottom) return false;
        // A zero radius on either axis means square corners.
        if (RX <= 0 || RY <= 0) return true;
        const bool left = X < R.Left + RX, right = X >= R.Right - RX;
        const bool top = Y < R.Top + RY, bottom = Y >= R.Bottom - RY;
        TCorner corner;
        float cx, cy;
        // A point is in a corner zone only within RX of a side and RY of the top or bottom; points
        // in the bands between corners are inside.
        if (left && top) corner = TopLeft, cx = R.Left + RX, cy = R.Top + RY;
        else if (right && top) corner = TopRight, cx = R.Right - RX, cy = R.Top + RY;
        else if (left && bottom) corner = BottomLeft, cx = R.Left + RX, cy = R.Bottom - RY;
        else if (right && bottom) corner = BottomRight, cx = R.Right - RX, cy = R.Bottom - RY;
        else return true;
        // Corners not in the set stay square.
        if (!Corners.Contains(corner)) return true;
        const float dx = std::abs(X - cx) / RX, dy = std::abs(Y - cy) / RY;
        // Distances are scaled by the radii, so Round tests an ellipse and any other type tests
        // the straight cut between the corner's two tangent points.
        return Type == TCornerType::Round ? dx * dx + dy * dy <= 1.0f : dx + dy <= 1.0f;
    }
    float Coverage(int X, int Y) const
    {
        // Samples sit at offsets 0.125, 0.375, 0.625 and 0.875 on each axis; a pixel cut in half
        // by a vertical edge gets 8 / 16 = 0.5.
        int n = 0;
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
                if (Inside(float(X) + (float(sx) + 0.5f) / 4, float(Y) + (float(sy) + 0.5f) / 4)) ++n;
        return float(n) / 16.0f;
    }
};

// The default font, read once.
struct TFontFace {
    stbtt_fontinfo Info{};
    bool Valid = false;
    TFontFace()
    {
        const auto data = DefaultFontData();
        // Index 0 takes the first font in the data; Valid false makes FillText draw nothing.
        Valid = stbtt_InitFont(&Info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0)) != 0;
    }
};
const TFontFace& Face()
{
    // A function-local static, made once on first use even with several threads.
    static const TFontFace face;
    return face;
}

// UTF-8 to code points; malformed bytes become U+FFFD.
std::vector<uint32_t> CodePoints(const std::string& AText)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < AText.size();) {
        const auto b = static_cast<uint8_t>(AText[i]);
        // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; any
        // other byte, such as a lone continuation byte, gives 0.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut short by the end of the string is malformed as well.
        bool ok = len > 0 && i + size_t(len) <= AText.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<uint8_t>(AText[i + size_t(k)]);
            // Each following byte must be 10xxxxxx and adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29
            // = 0xE9.
            if ((c >> 6) != 2) ok = false;
            else cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // A bad sequence consumes only its first byte, so the next byte is read afresh; a lone
            // 0x80 gives one U+FFFD.
            ++i;
        } else {
            out.push_back(cp);
            i += size_t(len);
        }
    }
    return out;
}
} // namespace

// The mapped target of one drawing call and the pixel area it may touch, set by Draw to the whole
// bitmap.
struct TCanvas::TTarget {
    TBitmapData Data;
    TRect Clip;
};

KORVANE_IMPLEMENT_CLASS(TCanvas, "Platform.Canvas")

bool TCanvas::BeginScene()
{
    // It only counts nesting and always returns true.
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene()
{
    // Extra EndScene calls stop at zero.
    if (FBeginSceneCount > 0) --FBeginSceneCount;
}

void TCanvas::Lock() { CanvasLock().lock(); }
void TCanvas::Unlock() { CanvasLock().unlock(); }
bool TCanvas::TryLock() { return CanvasLock().try_lock(); }

template <class F>
void TCanvas::Draw(F&& AWork)
{
    // With no bitmap or an empty one, every drawing call does nothing.
    if (!FBitmap || FBitmap->IsEmpty()) return;
    TTarget t;
    // ReadWrite makes the bitmap copy an image it shares and first runs any deferred fill, so
    // drawing starts from its current pixels.
    if (!FBitmap->Map(TMapAccess::ReadWrite, t.Data)) return;
    t.Clip = TRect(0, 0, t.Data.Width, t.Data.Height);
    // The guard unmaps even when AWork raises; as a write map, the Unmap calls the bitmap's
    // OnChange.
    TScopeGuard unmap([&] { FBitmap->Unmap(t.Data); });
    AWork(t);
}

void TCanvas::Clear(TAlphaColor AColor)
{
    Draw([&](TTarget& t) {
        for (int y = 0; y < t.Data.Height; ++y) {
            // Clear replaces pixels with no blending; a row can be treated as TAlphaColor values
            // because each pixel is its 4 bytes.
            auto* row = reinterpret_cast<TAlphaColor*>(t.Data.GetScanline(y));
            std::fill(row, row + t.Data.Width, AColor);
        }
    });
}

void TCanvas::FillRect(const TRectF& ARect, float AXRadius, float AYRadius, const TCorners& ACorners,
                       float AOpacity, TCornerType ACornerType)
{
    if (ARect.IsEmpty() || AOpacity <= 0) return;
    // Radii are clamped to half the side: a 10 x 4 rectangle asked for radii 5 and 5 gets 5 and 2.
    const TRoundRect shape{ARect, std::clamp(AXRadius, 0.0f, ARect.Width() / 2),
                           std::clamp(AYRadius, 0.0f, ARect.Height() / 2), ACorners, ACornerType};
    const TAlphaColor color = Fill.Color;
    // Opacity above 1 counts as 1.
    const float opacity = std::min(AOpacity, 1.0f);
    Draw([&](TTarget& t) {
        // Bounds round outward, so pixels only partly covered by a fractional edge are visited and
        // get partial coverage.
        const int x0 = std::max(t.Clip.Left, int(std::floor(ARect.Left)));
        const int y0 = std::max(t.Clip.Top, int(std::floor(ARect.Top)));
        const int x1 = std::min(t.Clip.Right, int(std::ceil(ARect.Right)));
        const int y1 = std::min(t.Clip.Bottom, int(std::ceil(ARect.Bottom)));
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = t.Data.GetScanline(y);
            for (int x = x0; x < x1; ++x) {
                const float cover = shape.Coverage(x, y);
                // Coverage scales the blend: a pixel with 8 of 16 samples inside at opacity 0.5
                // blends at 0.25.
                if (cover > 0) Blend(row + size_t(x) * 4, color, cover * opacity);
            }
        }
    });
}

void TCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect, float AOpacity,
                         bool AHighSpeed)
{
    if (ABitmap.IsEmpty() || ADstRect.IsEmpty() || ASrcRect.IsEmpty() || AOpacity <= 0) return;
    // Drawing a bitmap onto itself reads a copy.
    TOwned<TBitmap> copy;
    const TBitmap* source = &ABitmap;
    // This catches drawing from the canvas's own bitmap: the copy shares its image through Assign,
    // and the write map in Draw then gives the target a fresh copy, so the reads below see the
    // pixels as they were.
    if (source == FBitmap) {
        copy = MakeOwned<TBitmap>();
        copy->Assign(&ABitmap);
        source = copy.get();
    }
    TBitmapData src;
    auto* readable = const_cast<TBitmap*>(source);
    // A Read map leaves the source shared, though it runs any deferred fill of the source.
    if (!readable->Map(TMapAccess::Read, src)) return;
    const float opacity = std::min(AOpacity, 1.0f);
    auto texel = [&](int X, int Y) {
        // Coordinates outside the source are clamped to the edge, so border pixels repeat.
        X = std::clamp(X, 0, src.Width - 1);
        Y = std::clamp(Y, 0, src.Height - 1);
        return src.GetScanline(Y) + size_t(X) * 4;
    };
    // The source is unmapped after Draw ends or raises; a read unmap raises no OnChange.
    TScopeGuard unmap([&] { readable->Unmap(src); });
    Draw([&](TTarget& t) {
        const int x0 = std::max(t.Clip.Left, int(std::floor(ADstRect.Left)));
        const int y0 = std::max(t.Clip.Top, int(std::floor(ADstRect.Top)));
        const int x1 = std::min(t.Clip.Right, int(std::ceil(ADstRect.Right)));
        const int y1 = std::min(t.Clip.Bottom, int(std::ceil(ADstRect.Bottom)));
        // Source pixels per destination pixel: a 4-wide source drawn 2 wide gives sx = 2.
        const float sx = ASrcRect.Width() / ADstRect.Width(), sy = ASrcRect.Height() / ADstRect.Height();
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = t.Data.GetScanline(y);
            const float v = ASrcRect.Top + (float(y) + 0.5f - ADstRect.Top) * sy;
            for (int x = x0; x < x1; ++x) {
                // Destination pixel centres map into the source: with sx 2 and both rects at 0, x
                // = 0 gives u = 1.
                const float u = ASrcRect.Left + (float(x) + 0.5f - ADstRect.Left) * sx;
                uint8_t c[4];
                if (AHighSpeed) {
                    // Nearest sampling takes the texel containing u, v; u = 1 picks column 1.
                    std::copy_n(texel(int(std::floor(u)), int(std::floor(v))), 4, c);
                } else {
                    // Bilinear works from texel centres, hence the half-pixel shift: u = 1 gives
                    // fu 0.5, iu 0, au 0.5, an even mix of columns 0 and 1.
                    const float fu = u - 0.5f, fv = v - 0.5f;
                    const int iu = int(std::floor(fu)), iv = int(std::floor(fv));
                    const float au = fu - float(iu), av = fv - float(iv);
                    const uint8_t* p00 = texel(iu, iv);
                    const uint8_t* p10 = texel(iu + 1, iv);
                    const uint8_t* p01 = texel(iu, iv + 1);
                    const uint8_t* p11 = texel(iu + 1, iv + 1);
                    for (int k = 0; k < 4; ++k) {
                        const float top = float(p00[k]) * (1 - au) + float(p10[k]) * au;
                        const float bottom = float(p01[k]) * (1 - au) + float(p11[k]) * au;
                        // All four bytes, alpha included, are interpolated as stored, without
                        // premultiplying.
                        c[k] = static_cast<uint8_t>(std::lround(top * (1 - av) + bottom * av));
                    }
                }
                // Bytes are repacked with byte 0 lowest, the order Blend reads them in.
                const TAlphaColor color(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 |
                                        uint32_t(c[3]) << 24);
                // Each sample is blended by source over, with its own alpha times opacity.
                Blend(row + size_t(x) * 4, color, opacity);
            }
        }
    });
}

void TCanvas::FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, float AOpacity,
                       TTextAlign AHAlign, TTextAlign AVAlign)
{
    const TFontFace& face = Face();
    if (!face.Valid || AText.empty() || ARect.IsEmpty() || AOpacity <= 0) return;
    const stbtt_fontinfo* font = &face.Info;
    // Font.Size is taken as the font's pixel height, at least 1.
    const float scale = stbtt_ScaleForPixelHeight(font, std::max(Font.Size, 1.0f));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(font, &ascent, &descent, &gap);
    // stb gives descent as a negative number, so ascent - descent is the full height, plus the
    // line gap.
    const float lineHeight = float(ascent - descent + gap) * scale;
    auto advance = [&](uint32_t cp) {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(font, int(cp), &adv, &lsb);
        return float(adv) * scale;
    };
    // Lines: split at line breaks, and with word wrap at blanks to fit the width.
    std::vector<std::vector<uint32_t>> lines(1);
    std::vector<uint32_t> word;
    float lineWidth = 0, wordWidth = 0;
    // Runs at each blank, line break and the end: a word that would overflow a non-empty line
    // starts a new one, after the old line's trailing blanks are removed. A word wider than the
    // rectangle stays unbroken on its own line.
    auto flushWord = [&] {
        if (AWordWrap && !lines.back().empty() && lineWidth + wordWidth > ARect.Width()) {
            while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
            lines.emplace_back();
            lineWidth = 0;
        }
        lines.back().insert(lines.back().end(), word.begin(), word.end());
        lineWidth += wordWidth;
        word.clear();
        wordWidth = 0;
    };
    for (uint32_t cp : CodePoints(AText)) {
        // Carriage returns are dropped, so CR LF breaks one line.
        if (cp == '\r') continue;
        if (cp == '\n') {
            flushWord();
            lines.emplace_back();
            lineWidth = 0;
            continue;
        }
        // A blank ends the word it belongs to, so each word carries its trailing blank into the
        // width test.
        word.push_back(cp);
        wordWidth += advance(cp);
        if (cp == ' ') flushWord();
    }
    flushWord();

    const TAlphaColor color = Fill.Color;
    const float opacity = std::min(AOpacity, 1.0f);
    // total is the height of all lines; Center and Trailing can put top above the rectangle when
    // the text is taller.
    const float total = lineHeight * float(lines.size());
    float top = ARect.Top;
    if (AVAlign == TTextAlign::Center) top += (ARect.Height() - total) / 2;
    else if (AVAlign == TTextAlign::Trailing) top = ARect.Bottom - total;
    Draw([&](TTarget& t) {
        // Only pixels inside the text rectangle (and the bitmap) are drawn.
        const int cx0 = std::max(t.Clip.Left, int(std::ceil(ARect.Left)));
        const int cy0 = std::max(t.Clip.Top, int(std::ceil(ARect.Top)));
        const int cx1 = std::min(t.Clip.Right, int(std::floor(ARect.Right)));
        const int cy1 = std::min(t.Clip.Bottom, int(std::floor(ARect.Bottom)));
        std::vector<unsigned char> glyphPixels;
        for (size_t li = 0; li < lines.size(); ++li) {
            float width = 0;
            // Each line is measured for its own alignment; blanks still at its end count in the
            // width.
            for (uint32_t cp : lines[li]) width += advance(cp);
            float x = ARect.Left;
            if (AHAlign == TTextAlign::Center) x += (ARect.Width() - width) / 2;
            else if (AHAlign == TTextAlign::Trailing) x = ARect.Right - width;
            // Line li starts li line heights below top, and its baseline lies ascent below that.
            const float baseline = top + lineHeight * float(li) + float(ascent) * scale;
            for (uint32_t cp : lines[li]) {
                // The fractional part of x goes to the rasteriser as a subpixel shift while the
                // box is placed at floor(x), so glyphs keep fractional positions.
                const float shift = x - std::floor(x);
                // Drawn into zeroed memory: the rasteriser leaves the box of a
                // glyph without an outline unwritten.
                int xoff = 0, yoff = 0, x1 = 0, y1 = 0;
                stbtt_GetCodepointBitmapBoxSubpixel(font, int(cp), scale, scale, shift, 0, &xoff, &yoff, &x1, &y1);
                // A glyph with no outline, such as a blank, gets w or h 0: nothing is drawn but x
                // still advances.
                const int w = std::max(0, x1 - xoff), h = std::max(0, y1 - yoff);
                glyphPixels.assign(size_t(w) * size_t(h), 0);
                if (w > 0 && h > 0)
                    stbtt_MakeCodepointBitmapSubpixel(font, glyphPixels.data(), w, h, w, scale, scale, shift, 0, int(cp));
                const unsigned char* glyph = glyphPixels.data();
                // xoff and yoff place the box relative to the pen and the baseline; yoff is
                // negative for parts above the baseline.
                const int gx = int(std::floor(x)) + xoff, gy = int(std::lround(baseline)) + yoff;
                for (int j = 0; j < h; ++j) {
                    const int py = gy + j;
                    // Rows and columns outside the clip are skipped one by one, so glyphs are cut
                    // at the rectangle's edge.
                    if (py < cy0 || py >= cy1) continue;
                    uint8_t* row = t.Data.GetScanline(py);
                    for (int i = 0; i < w; ++i) {
                        const int px = gx + i;
                        if (px < cx0 || px >= cx1) continue;
                        const unsigned char a = glyph[j * w + i];
                        // Glyph coverage 0..255 becomes the blend share, times opacity.
                        if (a) Blend(row + size_t(px) * 4, color, float(a) / 255.0f * opacity);
                    }
                }
                // Pen advance uses the font's advance width only, with no kerning between pairs.
                x += advance(cp);
            }
        }
    });
}

} // namespace korvane
