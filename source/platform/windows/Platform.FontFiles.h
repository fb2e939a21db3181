#pragma once
// The installed faces that controls ask for by family name: fontconfig finds
// the file (its own substitutions included, so "Consolas" finds a monospaced
// face), and the embedded DejaVu Sans stands in when nothing usable is found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// A face's data and where it came from.
struct TFontFace {
    // The file fontconfig matched; empty for the embedded face.
    std::string File;
    // The family the face belongs to ("DejaVu Sans" for the embedded one).
    std::string Family;
    std::vector<uint8_t> Data;
};

// Larger font files are not read: no face a control shows comes near it.
constexpr uint64_t MaxFontFileBytes = 64ull << 20;

// How deep a glyph's parts may nest (a glyph made of parts that are made of
// parts, ...), and how many points a glyph may draw, its parts' included.
constexpr int MaxGlyphPartDepth = 16;
constexpr uint64_t MaxGlyphPoints = 1u << 16;

// The face for AFamily: the file fontconfig matches, when it can be read,
// is no larger than MaxFontFileBytes and holds one TrueType face that the
// rasteriser takes; otherwise (an empty family included) the embedded DejaVu
// Sans. Why a match was passed over goes to the debug log.
TFontFace LoadFontFace(const std::string& AFamily);

// The face data in AData if it is one the rasteriser takes and reads within
// its ASize bytes (the rasteriser itself takes no length: a face cut short
// or pointing outside itself is refused before it gets it) and draws without
// stopping on its own checks, each glyph in a few milliseconds; the reason
// it is not otherwise. CFF outlines are refused: the rasteriser reads them
// unbounded. The check takes a time bounded by the size of the face.
std::string CheckFontData(const uint8_t* AData, size_t ASize);
std::string CheckFontData(const std::vector<uint8_t>& AData);

} // namespace korvane
