// Checks arbitrary bytes as a font face, and draws every face the check takes
// the way the forms' font atlas and the canvas do: every glyph's box, outline
// and bitmap at the sizes and subpixel shifts they use, every character
// looked up. The drawing runs on a copy of the rasteriser compiled into this
// program, so that the sanitizers see its reads and writes; its own checks
// stop the run (they would stop the program) whatever the build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Platform.FontFiles.h"

namespace {

[[noreturn]] void RasteriserCheckFailed(const char* ACondition)
{
    korvane::fuzz::Fail("the rasteriser stopped on its own check", ACondition);
}

} // namespace

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#define STBTT_assert(x) ((x) ? (void)0 : RasteriserCheckFailed(#x))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

using namespace korvane;

namespace {

// Pixel heights of the controls' fonts (the atlas's default size and a large
// one), with the atlas's horizontal oversampling and the canvas's none.
constexpr float PixelHeights[] = {13.0f, 40.0f};
constexpr int Oversampling[] = {1, 3};

void DrawGlyph(const stbtt_fontinfo& AInfo, int AGlyph)
{
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphHMetrics(&AInfo, AGlyph, &advance, &bearing);
    stbtt_GetGlyphBox(&AInfo, AGlyph, &x0, &y0, &x1, &y1);
    for (const float height : PixelHeights) {
        const float scale = stbtt_ScaleForPixelHeight(&AInfo, height);
        for (const int over : Oversampling) {
            const float shift = over > 1 ? 1.0f / float(over) : 0.5f;
            int w = 0, h = 0, xoff = 0, yoff = 0;
            unsigned char* bitmap = stbtt_GetGlyphBitmapSubpixel(&AInfo, scale * float(over), scale, shift, 0,
                                                                 AGlyph, &w, &h, &xoff, &yoff);
            stbtt_FreeBitmap(bitmap, nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize > MaxFontFileBytes) return 0;
    const std::string why = CheckFontData(AData, ASize);
    if (!why.empty()) return 0;
    stbtt_fontinfo info{};
    fuzz::Check(stbtt_InitFont(&info, AData, stbtt_GetFontOffsetForIndex(AData, 0)) != 0,
                "a face the check took did not open");
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    for (int c = 0; c <= 0xFFFF; ++c) stbtt_FindGlyphIndex(&info, c);
    for (int g = 0; g < info.numGlyphs; ++g) DrawGlyph(info, g);
    return 0;
}
