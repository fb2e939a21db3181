#include "Platform.FontFiles.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "Platform.Fonts.h"
#include "Platform.Log.h"
#include "Platform.Stb.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

struct TMatch {
    std::string File, Family;
};

// What fontconfig makes of the family: its best installed face.
TMatch MatchFamily(const std::string& AFamily)
{
    TMatch m;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return m;
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> configGuard(config, FcConfigDestroy);
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern) return m;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(AFamily.c_str()));
    // The faces a control can draw: outlines, not bitmaps.
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> found(FcFontMatch(config, pattern.get(), &result),
                                                                   FcPatternDestroy);
    if (!found || result != FcResultMatch) return m;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetString(found.get(), FC_FILE, 0, &file) == FcResultMatch && file)
        m.File = reinterpret_cast<const char*>(file);
    if (FcPatternGetString(found.get(), FC_FAMILY, 0, &family) == FcResultMatch && family)
        m.Family = reinterpret_cast<const char*>(family);
    return m;
}

// The file's bytes; empty with AWhy set when it cannot be read or is too large.
std::vector<uint8_t> ReadFontFile(const std::string& AFile, std::string& AWhy)
{
    std::ifstream in(AFile, std::ios::binary | std::ios::ate);
    if (!in) {
        AWhy = "cannot be opened";
        return {};
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || uint64_t(size) > MaxFontFileBytes) {
        AWhy = size <= 0 ? "is empty" : "is larger than a face can be";
        return {};
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data.data()), size)) {
        AWhy = "cannot be read";
        return {};
    }
    return data;
}

// ---------------------------------------------------------------- checking a face

// The rasteriser reads a face by the offsets and counts the face itself
// holds and takes no length: every place it reads is checked here against
// the data first. What is checked is what it reads for the faces controls
// draw: the table directory, the metrics (head, hhea, hmtx, maxp), the
// Unicode character map it picks, glyph locations and each glyph's outline.
class TFontFaceChecker {
public:
    TFontFaceChecker(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}

    // Empty when the rasteriser reads AData within its bounds.
    std::string Problem()
    {
        if (FSize < 12) return "is too short for a face";
        const uint32_t tag = U32(0);
        // One face: TrueType outlines (1.0 or "true"). A collection would
        // need its face index, which controls do not carry; CFF outlines
        // ("OTTO") the rasteriser reads without bounds.
        if (tag == 0x4F54544Fu) return "holds CFF outlines, which are not drawn";
        if (tag != 0x00010000u && tag != 0x74727565u) return "holds no single TrueType face";
        FTableCount = U16(4);
        if (FTableCount == 0) return "holds no tables";
        if (!Within(12, 16ull * FTableCount)) return "is cut short in its table directory";
        for (uint32_t i = 0; i < FTableCount; ++i) {
            const uint64_t record = 12 + 16ull * i;
            if (!Within(U32(record + 8), U32(record + 12)))
                return Format("is cut short: table %d of %d ends past the end of the data", i + 1, FTableCount);
        }
        for (const char* name : {"head", "hhea", "hmtx", "maxp", "cmap", "loca", "glyf"}) {
            const TFontTable t = Table(name);
            if (!t.Found) return Format("has no \"%s\" table", name);
        }
        if (std::string why = CheckMetrics(); !why.empty()) return why;
        if (std::string why = CheckGlyphs(); !why.empty()) return why;
        return CheckCharacterMap();
    }

private:
    struct TFontTable {
        uint64_t Offset = 0, Length = 0;
        bool Found = false;
    };

    bool Within(uint64_t AOffset, uint64_t ALength) const { return AOffset <= FSize && ALength <= FSize - AOffset; }
    // Reads of places Within has passed.
    uint16_t U16(uint64_t AAt) const { return uint16_t(FData[AAt] << 8 | FData[AAt + 1]); }
    int16_t S16(uint64_t AAt) const { return int16_t(U16(AAt)); }
    uint32_t U32(uint64_t AAt) const { return uint32_t(U16(AAt)) << 16 | U16(AAt + 2); }

    // The first record of the tag, as the rasteriser finds it.
    TFontTable Table(const char* ATag) const
    {
        for (uint32_t i = 0; i < FTableCount; ++i) {
            const uint64_t record = 12 + 16ull * i;
            if (std::memcmp(FData + record, ATag, 4) == 0) return {U32(record + 8), U32(record + 12), true};
        }
        return {};
    }

    std::string CheckMetrics()
    {
        const TFontTable head = Table("head"), hhea = Table("hhea"), hmtx = Table("hmtx"), maxp = Table("maxp");
        if (head.Length < 54) return "has a \"head\" table too short";
        if (hhea.Length < 36) return "has a \"hhea\" table too short";
        if (maxp.Length < 6) return "has a \"maxp\" table too short";
        FLongLoca = S16(head.Offset + 50);
        if (FLongLoca != 0 && FLongLoca != 1) return "has glyph locations of an unknown form";
        const uint16_t unitsPerEm = U16(head.Offset + 18);
        if (unitsPerEm < 16 || unitsPerEm > 16384) return "has an em of an impossible size";
        FGlyphCount = U16(maxp.Offset + 4);
        if (FGlyphCount == 0) return "holds no glyphs";
        // A size in pixels is scaled by the height from ascender to
        // descender: one near zero would make every glyph immense.
        const int32_t height = int32_t(S16(hhea.Offset + 4)) - S16(hhea.Offset + 6);
        if (height < 16) return "has an impossible line height";
        FMaxGlyphExtent = 8 * int64_t(height);
        const uint32_t longMetrics = U16(hhea.Offset + 34);
        if (longMetrics == 0 || longMetrics > FGlyphCount) return "has a horizontal metrics count out of range";
        if (hmtx.Length < 4ull * longMetrics + 2ull * (FGlyphCount - longMetrics))
            return "has a \"hmtx\" table too short for its glyphs";
        return {};
    }

    std::string CheckGlyphs()
    {
        const TFontTable loca = Table("loca"), glyf = Table("glyf");
        if (loca.Length < (FGlyphCount + 1ull) * (FLongLoca ? 4 : 2)) return "has a \"loca\" table too short";
        const auto location = [&](uint32_t AGlyph) -> uint64_t {
            return FLongLoca ? U32(loca.Offset + 4ull * AGlyph) : 2ull * U16(loca.Offset + 2ull * AGlyph);
        };
        FGlyphs.assign(FGlyphCount, {});
        for (uint32_t g = 0; g < FGlyphCount; ++g) {
            const uint64_t start = location(g), end = location(g + 1);
            if (start > end || end > glyf.Length) return Format("has glyph %d placed outside its \"glyf\" table", g);
            if (start == end) continue;
            if (std::string why = CheckGlyph(g, glyf.Offset + start, end - start); !why.empty())
                return Format("has glyph %d %s", g, why);
        }
        // Composite glyphs are drawn by drawing their parts, each time anew:
        // no part may contain itself, nest too deep, nor the parts add up
        // past what a glyph is drawn with. Each glyph's counts are taken
        // once, from its parts' counts.
        std::vector<uint8_t> state(FGlyphCount, 0);
        uint64_t faceWork = 0;
        for (uint32_t g = 0; g < FGlyphCount; ++g) {
            if (std::string why = CheckParts(g, state, 0); !why.empty()) return why;
            // Drawing every glyph once costs the sum; the check's own reading
            // of each glyph's outline costs no more.
            faceWork += FGlyphs[g].Work;
            if (faceWork > MaxFaceOutlineWork) return "has glyphs whose outlines add up to more than a face may draw";
        }
        return {};
    }

    // The rasteriser's reading of a glyph's outline, within ALength bytes at AAt.
    std::string CheckGlyph(uint32_t AGlyph, uint64_t AAt, uint64_t ALength)
    {
        if (ALength < 10) return "cut short";
        const int16_t contours = S16(AAt);
        const int64_t width = int64_t(S16(AAt + 6)) - S16(AAt + 2), height = int64_t(S16(AAt + 8)) - S16(AAt + 4);
        if (width < 0 || height < 0 || width > FMaxGlyphExtent || height > FMaxGlyphExtent)
            return "with an impossible bounding box";
        TGlyphInfo& info = FGlyphs[AGlyph];
        info.At = AAt;
        if (contours > 0) {
            uint64_t at = 10;
            if (ALength < at + 2ull * contours + 2) return "cut short in its contours";
            int32_t last = -1;
            // The points that are a contour alone, in order.
            std::vector<uint32_t> alone;
            for (int i = 0; i < contours; ++i, at += 2) {
                const int32_t end = U16(AAt + at);
                if (end <= last) return "with contours out of order";
                if (end == last + 1) alone.push_back(uint32_t(end));
                last = end;
            }
            const uint64_t points = uint64_t(last) + 1;
            at += 2 + U16(AAt + at);
            uint64_t coordinates = 0;
            size_t nextAlone = 0;
            for (uint64_t point = 0; point < points;) {
                if (at >= ALength) return "cut short in its flags";
                const uint8_t flags = FData[AAt + at++];
                uint64_t repeat = 1;
                if (flags & 8) {
                    if (at >= ALength) return "cut short in its flags";
                    repeat += FData[AAt + at++];
                }
                repeat = std::min(repeat, points - point);
                // A contour that starts off the curve takes its start from
                // the point after: a lone point off the curve has none (the
                // rasteriser reads past the glyph's points for the last).
                for (; nextAlone < alone.size() && alone[nextAlone] < point + repeat; ++nextAlone)
                    if (!(flags & 1)) return "with a contour of a single point off the curve";
                const uint64_t x = (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
                const uint64_t y = (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
                coordinates += repeat * (x + y);
                point += repeat;
            }
            if (coordinates > ALength - at) return "cut short in its coordinates";
            info.Points = points + 2ull * contours;
        } else if (contours < 0) {
            info.Composite = true;
            uint64_t at = 10;
            for (bool more = true; more;) {
                if (ALength < at + 4) return "cut short in its parts";
                const uint16_t flags = U16(AAt + at);
                const uint16_t part = U16(AAt + at + 2);
                // Parts placed by matching points the rasteriser does not draw.
                if (!(flags & 2)) return "with a part placed by its points";
                at += 4 + ((flags & 1) ? 4 : 2);
                // The same order of the scale forms as the rasteriser's.
                at += (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
                if (at > ALength) return "cut short in its parts";
                info.Parts.push_back(part);
                more = flags & 32;
            }
        }
        return {};
    }

    // Counts what drawing AGlyph costs from what its parts cost, each glyph
    // once (1 while its parts are visited, 2 once done). ADepth parts lead
    // here from the glyph the walk started at: a walk deeper than any glyph
    // may nest stops there, so that it is as deep as the rasteriser's own.
    std::string CheckParts(uint32_t AGlyph, std::vector<uint8_t>& AState, int ADepth)
    {
        TGlyphInfo& info = FGlyphs[AGlyph];
        if (AState[AGlyph] == 2) return {};
        if (AState[AGlyph] == 1) return Format("has glyph %d holding itself as a part", AGlyph);
        if (ADepth > MaxGlyphPartDepth) return Format("has glyph %d nested too deep in parts", AGlyph);
        AState[AGlyph] = 1;
        // A simple glyph costs its vertices; each part of a composite a
        // visit, its own cost, the moving of its vertices and the copy of
        // the vertices gathered so far, which the rasteriser makes anew for
        // every part it appends.
        info.Work = info.Points;
        for (uint32_t part : info.Parts) {
            info.Work += 1;
            // A part the face does not have is a visit that draws nothing.
            if (part >= FGlyphCount) continue;
            if (std::string why = CheckParts(part, AState, ADepth + 1); !why.empty()) return why;
            const TGlyphInfo& drawn = FGlyphs[part];
            info.Depth = std::max(info.Depth, drawn.Depth + 1);
            if (info.Depth > MaxGlyphPartDepth) return Format("has glyph %d nested too deep in parts", AGlyph);
            info.Points += drawn.Points;
            if (info.Points > MaxGlyphPoints) return Format("has glyph %d of too many points", AGlyph);
            info.Work += drawn.Work + drawn.Points + (drawn.Points > 0 ? info.Points : 0);
            if (info.Work > MaxGlyphWork)
                return Format("has glyph %d whose parts add up to more than a glyph may draw", AGlyph);
        }
        AState[AGlyph] = 2;
        return {};
    }

    // The lookup of the rasteriser in the Unicode map it picks, for every
    // character that map can hold: each read within the map, each glyph one
    // the face has.
    std::string CheckCharacterMap() const
    {
        const TFontTable cmap = Table("cmap");
        if (cmap.Length < 4) return "has a \"cmap\" table too short";
        const uint32_t count = U16(cmap.Offset + 2);
        if (cmap.Length < 4 + 8ull * count) return "has a \"cmap\" table too short for its maps";
        uint64_t map = 0;
        bool found = false;
        // The last Unicode map in the list is the one taken.
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t record = cmap.Offset + 4 + 8ull * i;
            const uint16_t platform = U16(record), encoding = U16(record + 2);
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
                map = U32(record + 4);
                found = true;
            }
        }
        if (!found) return "has no Unicode character map";
        if (map == 0 || map > cmap.Length || cmap.Length - map < 4) return "has its character map outside its table";
        const TFontTable table{cmap.Offset + map, cmap.Length - map, true};
        const uint16_t format = U16(table.Offset);
        switch (format) {
        case 0: return CheckByteMap(table);
        case 4: return CheckSegmentMap(table);
        case 6: return CheckTrimmedMap(table);
        case 12:
        case 13: return CheckGroupMap(table, format == 12);
        default: return Format("has a character map of form %d, which is not read", format);
        }
    }

    std::string BadGlyphs() const { return "maps characters to glyphs it does not have"; }

    std::string CheckByteMap(const TFontTable& AMap) const
    {
        const uint16_t length = U16(AMap.Offset + 2);
        if (length < 6 || length > AMap.Length) return "has a character map cut short";
        for (uint64_t i = 6; i < length; ++i)
            if (FData[AMap.Offset + i] >= FGlyphCount) return BadGlyphs();
        return {};
    }

    std::string CheckTrimmedMap(const TFontTable& AMap) const
    {
        if (AMap.Length < 10) return "has a character map cut short";
        const uint32_t count = U16(AMap.Offset + 8);
        if (AMap.Length < 10 + 2ull * count) return "has a character map cut short";
        for (uint32_t i = 0; i < count; ++i)
            if (U16(AMap.Offset + 10 + 2ull * i) >= FGlyphCount) return BadGlyphs();
        return {};
    }

    std::string CheckGroupMap(const TFontTable& AMap, bool ARanges) const
    {
        if (AMap.Length < 16) return "has a character map cut short";
        const uint64_t groups = U32(AMap.Offset + 12);
        if (groups > (AMap.Length - 16) / 12) return "has a character map cut short";
        for (uint64_t i = 0; i < groups; ++i) {
            const uint64_t at = AMap.Offset + 16 + 12 * i;
            const uint64_t first = U32(at), last = U32(at + 4), glyph = U32(at + 8);
            if (first > last) return "has a character map with a group out of order";
            if ((ARanges ? glyph + (last - first) : glyph) >= FGlyphCount) return BadGlyphs();
        }
        return {};
    }

    // The rasteriser's binary search over the segments, step for step,
    // with every read checked against the map.
    std::string CheckSegmentMap(const TFontTable& AMap) const
    {
        if (AMap.Length < 14) return "has a character map cut short";
        const uint64_t base = AMap.Offset, end = AMap.Offset + AMap.Length;
        const uint32_t segments = U16(base + 6) >> 1;
        const uint16_t entrySelector = U16(base + 10);
        const uint32_t firstRange = U16(base + 8) >> 1, rangeShift = U16(base + 12) >> 1;
        // The rasteriser halves its search range as many times as the map
        // says, for every character it looks up, however few the segments:
        // a map asking for more halvings than its segments need (one more
        // is let pass, as maps off by one ask) is refused.
        if (entrySelector > std::bit_width(segments))
            return Format("has a character map that searches its %d segments in %d steps", segments, entrySelector);
        const uint64_t endCounts = base + 14;
        bool inside = true;
        const auto read = [&](uint64_t AAt) -> uint16_t {
            if (AAt < base || AAt + 2 > end) {
                inside = false;
                return 0;
            }
            return U16(AAt);
        };
        for (uint32_t c = 0; c <= 0xFFFF && inside; ++c) {
            // The rasteriser computes in 32 bits without sign and its item in 16.
            uint32_t search = uint32_t(endCounts);
            if (c >= read(search + rangeShift * 2)) search += rangeShift * 2;
            search -= 2;
            uint32_t range = firstRange;
            // Once the range is nothing, the steps left read one place again.
            for (uint16_t step = entrySelector; step > 0 && inside && range > 0; --step) {
                range = uint16_t(range >> 1);
                if (c > read(uint64_t(search) + range * 2)) search += range * 2;
            }
            search += 2;
            const uint16_t item = uint16_t((search - uint32_t(endCounts)) >> 1);
            const uint16_t start = read(endCounts + segments * 2ull + 2 + 2ull * item);
            const uint16_t last = read(endCounts + 2ull * item);
            if (!inside) break;
            if (c < start || c > last) continue;
            const uint64_t offsetAt = endCounts + segments * 6ull + 2 + 2ull * item;
            const uint16_t offset = read(offsetAt);
            const uint16_t glyph = offset == 0 ? uint16_t(c + uint16_t(read(endCounts + segments * 4ull + 2 + 2ull * item)))
                                               : read(offsetAt + offset + (c - start) * 2ull);
            if (inside && glyph >= FGlyphCount) return BadGlyphs();
        }
        if (!inside) return "has a character map that points outside itself";
        return {};
    }

public:
    // After Problem found none: what the rasteriser draws of each glyph is
    // one it can draw. It sizes the glyph's bitmap by the box the glyph
    // declares and clips what lies beside or below it; but when the box ends
    // at or below the baseline (the bitmap's first row is the baseline at
    // small sizes), a line drawn wholly above the baseline stops the program
    // on its own check.
    std::string OutlineProblem(const stbtt_fontinfo& AInfo) const
    {
        // One buffer for all: glyphs of many parts make large outlines.
        std::vector<stbtt_vertex> vertices;
        for (uint32_t g = 0; g < FGlyphCount; ++g) {
            const TGlyphInfo& info = FGlyphs[g];
            // Parts are placed only in glyphs made of them; nothing drawn
            // can be above a box that ends above the baseline.
            if (info.At == 0 || (!info.Composite && S16(info.At + 8) > 0)) continue;
            vertices.clear();
            if (!Vertices(AInfo, g, vertices))
                return Format("has glyph %d with a part placed beyond 16-bit coordinates", g);
            if (S16(info.At + 8) > 0) continue;
            for (const stbtt_vertex& v : vertices) {
                // Only a curve's control point is drawn: the other kinds leave it unused.
                if (v.y <= 0 && (v.type != STBTT_vcurve || v.cy <= 0)) continue;
                return Format(info.Composite ? "has glyph %d with a part placed above its box, which ends at the baseline"
                                             : "has glyph %d with points above its box, which ends at the baseline",
                              g);
            }
        }
        return {};
    }

private:
    // The outline of AGlyph as the rasteriser makes it: its own for a simple
    // glyph, for a composite its parts' moved and scaled the rasteriser's
    // way (in single precision, each coordinate cut to 16 bits). False when a
    // coordinate would not fit 16 bits, which the rasteriser does not check.
    bool Vertices(const stbtt_fontinfo& AInfo, uint32_t AGlyph, std::vector<stbtt_vertex>& AOut) const
    {
        const TGlyphInfo& info = FGlyphs[AGlyph];
        if (info.At == 0) return true;
        if (!info.Composite) {
            stbtt_vertex* shape = nullptr;
            const int count = stbtt_GetGlyphShape(&AInfo, int(AGlyph), &shape);
            if (count > 0) AOut.insert(AOut.end(), shape, shape + count);
            stbtt_FreeShape(&AInfo, shape);
            return true;
        }
        uint64_t at = info.At + 10;
        for (bool more = true; more;) {
            const uint16_t flags = U16(at), part = U16(at + 2);
            at += 4;
            float mtx[6] = {1, 0, 0, 1, 0, 0};
            if (flags & 1) {
                mtx[4] = S16(at), mtx[5] = S16(at + 2);
                at += 4;
            } else {
                mtx[4] = int8_t(FData[at]), mtx[5] = int8_t(FData[at + 1]);
                at += 2;
            }
            const auto f2dot14 = [&](uint64_t AAt) { return float(S16(AAt)) / 16384.0f; };
            if (flags & 8) {
                mtx[0] = mtx[3] = f2dot14(at), mtx[1] = mtx[2] = 0;
                at += 2;
            } else if (flags & 64) {
                mtx[0] = f2dot14(at), mtx[1] = mtx[2] = 0, mtx[3] = f2dot14(at + 2);
                at += 4;
            } else if (flags & 128) {
                mtx[0] = f2dot14(at), mtx[1] = f2dot14(at + 2), mtx[2] = f2dot14(at + 4), mtx[3] = f2dot14(at + 6);
                at += 8;
            }
            more = flags & 32;
            if (part >= FGlyphCount) continue;
            const float m = float(std::sqrt(double(mtx[0] * mtx[0] + mtx[1] * mtx[1])));
            const float n = float(std::sqrt(double(mtx[2] * mtx[2] + mtx[3] * mtx[3])));
            std::vector<stbtt_vertex> parts;
            if (!Vertices(AInfo, part, parts)) return false;
            const auto place = [](float AValue, short& ACoordinate) {
                if (!(AValue > -32769.0f && AValue < 32768.0f)) return false;
                ACoordinate = short(AValue);
                return true;
            };
            for (stbtt_vertex& v : parts) {
                const short x = v.x, y = v.y, cx = v.cx, cy = v.cy;
                if (!place(m * (mtx[0] * x + mtx[2] * y + mtx[4]), v.x) ||
                    !place(n * (mtx[1] * x + mtx[3] * y + mtx[5]), v.y) ||
                    !place(m * (mtx[0] * cx + mtx[2] * cy + mtx[4]), v.cx) ||
                    !place(n * (mtx[1] * cx + mtx[3] * cy + mtx[5]), v.cy))
                    return false;
            }
            AOut.insert(AOut.end(), parts.begin(), parts.end());
        }
        return true;
    }

    // The work of drawing a glyph (vertices copied or moved, parts
    // visited) that takes the rasteriser a few milliseconds, and that of
    // drawing every glyph of a face once (a fraction of a second). Faces
    // people use stay far below: DejaVu Sans, of 6253 glyphs, takes 0.6
    // million in all, 900 for its largest glyph.
    static constexpr uint64_t MaxGlyphWork = 1u << 20;
    static constexpr uint64_t MaxFaceOutlineWork = 1u << 25;

    struct TGlyphInfo {
        // The points drawn, with those of the parts once they are counted.
        uint64_t Points = 0;
        // What drawing the glyph costs, once counted; how deep its parts nest.
        uint64_t Work = 0;
        int Depth = 0;
        // Its parts, those the face does not have included.
        std::vector<uint32_t> Parts;
        // Where its outline starts in the data; whether it is made of parts.
        uint64_t At = 0;
        bool Composite = false;
    };

    const uint8_t* FData;
    uint64_t FSize;
    uint32_t FTableCount = 0;
    uint32_t FGlyphCount = 0;
    int FLongLoca = 0;
    int64_t FMaxGlyphExtent = 0;
    std::vector<TGlyphInfo> FGlyphs;
};

} // namespace

std::string CheckFontData(const uint8_t* AData, size_t ASize)
{
    TFontFaceChecker checker(AData, ASize);
    if (std::string why = checker.Problem(); !why.empty()) return why;
    if (stbtt_GetFontOffsetForIndex(AData, 0) != 0) return "holds no single TrueType face";
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, AData, 0)) return "is a face the rasteriser cannot read";
    return checker.OutlineProblem(info);
}

std::string CheckFontData(const std::vector<uint8_t>& AData) { return CheckFontData(AData.data(), AData.size()); }

TFontFace LoadFontFace(const std::string& AFamily)
{
    if (!AFamily.empty()) {
        const TMatch m = MatchFamily(AFamily);
        std::string why;
        if (m.File.empty()) why = "no installed face matches";
        else {
            std::vector<uint8_t> data = ReadFontFile(m.File, why);
            if (why.empty()) why = CheckFontData(data);
            if (why.empty()) return TFontFace{m.File, m.Family, std::move(data)};
            why = m.File + " " + why;
        }
        Log::d("<WARNING> font family \"%s\": %s; using DejaVu Sans", AFamily, why);
    }
    const auto embedded = DefaultFontData();
    return TFontFace{std::string(), "DejaVu Sans", std::vector<uint8_t>(embedded.begin(), embedded.end())};
}

} // namespace korvane
