#include "Platform.FontFiles.h"

#include <fontconfig/fontconfig.h>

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

} // namespace

std::string CheckFontData(const std::vector<uint8_t>& AData)
{
    if (AData.size() < 12) return "is too short for a face";
    // One face: TrueType outlines (1.0 or "true") or OpenType CFF ("OTTO").
    // A collection would need its face index, which controls do not carry.
    const uint32_t tag = uint32_t(AData[0]) << 24 | uint32_t(AData[1]) << 16 | uint32_t(AData[2]) << 8 | AData[3];
    if (tag != 0x00010000u && tag != 0x74727565u && tag != 0x4F54544Fu) return "holds no single TrueType face";
    if (stbtt_GetFontOffsetForIndex(AData.data(), 0) != 0) return "holds no single TrueType face";
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, AData.data(), 0)) return "is a face the rasteriser cannot read";
    return {};
}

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
