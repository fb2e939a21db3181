/*
 * Embeds the font file named by KORVANE_DEFAULT_FONT_FILE into read-only data at build time,
 * between two hidden labels, and DefaultFontData returns the bytes between those labels.
 */
#include "Platform.Fonts.h"

// The font file is assembled into the program's read-only data; the build
// names it in KORVANE_DEFAULT_FONT_FILE.
#ifndef KORVANE_DEFAULT_FONT_FILE
#error "KORVANE_DEFAULT_FONT_FILE must name the embedded font file"
#endif

// Two steps, so that the macro's value, not its name, becomes the quoted path that .incbin takes.
#define KORVANE_STR2(x) #x
#define KORVANE_STR(x) KORVANE_STR2(x)

// ".previous" returns to the section in use before, so that code after this is not placed in
// .rodata.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global korvane_default_font_begin\n"
        ".hidden korvane_default_font_begin\n"
        ".global korvane_default_font_end\n"
        ".hidden korvane_default_font_end\n"
        "korvane_default_font_begin:\n"
        ".incbin \"" KORVANE_STR(KORVANE_DEFAULT_FONT_FILE) "\"\n"
        "korvane_default_font_end:\n"
        ".previous\n");

extern "C" const uint8_t korvane_default_font_begin[];
extern "C" const uint8_t korvane_default_font_end[];

namespace korvane {

std::span<const uint8_t> DefaultFontData()
{
    // The size is the distance from the begin label to the end label, zero for an empty file.
    return {korvane_default_font_begin, size_t(korvane_default_font_end - korvane_default_font_begin)};
}

} // namespace korvane
