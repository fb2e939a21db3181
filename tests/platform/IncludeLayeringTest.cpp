// The include layering of the sources: every layer includes only the layers
// below it (the platform's parts, then the framework's folders in build
// order; the window toolkit only for the bundle's start-up); the platform
// includes no framework header; only the OpenGL units, the internal GL
// helpers and the EGL and window platform units include the GL loader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
const fs::path SourceDir = KORVANE_SOURCE_DIR;

// The header a line includes, as written between the quotes or brackets.
std::optional<std::string> IncludesOfLine(const std::string& ALine)
{
    size_t i = ALine.find_first_not_of(" \t");
    if (i == std::string::npos || ALine[i] != '#') return std::nullopt;
    i = ALine.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || ALine.compare(i, 7, "include") != 0) return std::nullopt;
    const size_t open = ALine.find_first_of("<\"", i + 7);
    if (open == std::string::npos) return std::nullopt;
    const size_t close = ALine.find(ALine[open] == '<' ? '>' : '"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return ALine.substr(open + 1, close - open - 1);
}

// The headers a source file includes.
std::vector<std::string> IncludesOf(const fs::path& AFile)
{
    std::vector<std::string> result;
    std::ifstream in(AFile);
    std::string line;
    while (std::getline(in, line))
        if (auto header = IncludesOfLine(line)) result.push_back(*header);
    return result;
}

bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.rfind(APrefix, 0) == 0; }
bool EndsWith(const std::string& AText, const std::string& ASuffix)
{
    return AText.size() >= ASuffix.size() && AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

std::vector<fs::path> SourcesUnder(const fs::path& AFolder)
{
    std::vector<fs::path> result;
    for (const auto& entry : fs::recursive_directory_iterator(AFolder)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) result.push_back(entry.path());
    }
    return result;
}

// The layers in build order. The window toolkit stands apart: it sits on the
// platform's other parts, and only the bundle's start-up list includes it.
enum class TLayer {
    Runtime, Base3D, UI, Utils, Xml, Formats, Context, Defs, Materials, Scene, Rendering, Assets, Kvr, Bundle,
    Windows
};

const char* LayerName(TLayer ALayer)
{
    static const char* const names[] = {"platform/runtime", "platform/3d", "platform/ui", "utils", "xml",
                                        "formats", "context", "defs", "materials", "scene", "rendering", "assets",
                                        "formats/kvr", "the bundle", "platform/windows"};
    return names[static_cast<int>(ALayer)];
}

// The layer of a source by its folder under source/; none for a folder that is no layer.
std::optional<TLayer> LayerOf(const fs::path& AFile)
{
    const std::string rel = fs::relative(AFile.parent_path(), SourceDir).generic_string();
    static const std::map<std::string, TLayer> folders = {
        {"platform/runtime", TLayer::Runtime}, {"platform/3d", TLayer::Base3D},
        {"platform/ui", TLayer::UI},           {"platform/windows", TLayer::Windows},
        {"lib/utils", TLayer::Utils},          {"lib/xml", TLayer::Xml},
        {"lib/formats", TLayer::Formats},      {"lib/context", TLayer::Context},
        {"lib/defs", TLayer::Defs},            {"lib/materials", TLayer::Materials},
        {"lib/scene", TLayer::Scene},          {"lib/rendering", TLayer::Rendering},
        {"lib/assets", TLayer::Assets},        {"lib/formats/kvr", TLayer::Kvr},
        {"lib", TLayer::Bundle}};
    const auto found = folders.find(rel);
    if (found == folders.end()) return std::nullopt;
    return found->second;
}

bool MayInclude(TLayer AFrom, TLayer ATo)
{
    if (ATo == TLayer::Windows) return AFrom == TLayer::Windows || AFrom == TLayer::Bundle;
    if (AFrom == TLayer::Windows) return ATo <= TLayer::UI;
    return ATo <= AFrom;
}

bool MayIncludeEpoxy(const std::string& AName)
{
    return EndsWith(AName, ".OpenGL.cpp") || (StartsWith(AName, "Korvane.Context.GLES") && EndsWith(AName, ".cpp")) ||
           AName == "Korvane.GL.Internal.h" || AName == "Korvane.GL.Internal.cpp" || AName == "Platform.EGL.h" ||
           AName == "Platform.EGL.cpp";
}
} // namespace

TEST(IncludeLayering, ThePlatformLayerIncludesNoFrameworkHeader)
{
    const auto files = SourcesUnder(SourceDir / "platform");
    ASSERT_GT(files.size(), 10u) << "no sources found under " << SourceDir;
    for (const auto& file : files)
        for (const auto& header : IncludesOf(file))
            EXPECT_FALSE(StartsWith(header, "Korvane.")) << file.filename().string() << " includes " << header;
}

TEST(IncludeLayering, OnlyTheOpenGLUnitsIncludeTheGLLoader)
{
    std::set<std::string> including;
    for (const auto& file : SourcesUnder(SourceDir))
        for (const auto& header : IncludesOf(file))
            if (StartsWith(header, "epoxy/")) including.insert(file.filename().string());
    // The scan sees the units that must include it.
    EXPECT_TRUE(including.count("Platform.EGL.cpp"));
    EXPECT_TRUE(including.count("Korvane.GL.Internal.cpp"));
    EXPECT_TRUE(including.count("Korvane.Context.Buffers.OpenGL.cpp"));
    for (const auto& name : including) EXPECT_TRUE(MayIncludeEpoxy(name)) << name << " includes epoxy";
    // The OpenGL units' headers stay free of it, so that users of the
    // framework's headers need no GL headers.
    EXPECT_FALSE(including.count("Korvane.Context.Buffers.OpenGL.h"));
}

TEST(IncludeLayering, TheOrderAllowsOnlyIncludesDownward)
{
    struct TCase {
        TLayer From, To;
        bool Allowed;
    };
    const TCase cases[] = {
        {TLayer::Rendering, TLayer::Context, true},   {TLayer::Context, TLayer::Rendering, false},
        {TLayer::Context, TLayer::Assets, false},     {TLayer::Defs, TLayer::Assets, false},
        {TLayer::Materials, TLayer::Scene, false},    {TLayer::Kvr, TLayer::Assets, true},
        {TLayer::Assets, TLayer::Kvr, false},         {TLayer::Utils, TLayer::Xml, false},
        {TLayer::Formats, TLayer::Xml, true},         {TLayer::Runtime, TLayer::UI, false},
        {TLayer::Scene, TLayer::UI, true},            {TLayer::Rendering, TLayer::Windows, false},
        {TLayer::Bundle, TLayer::Windows, true},      {TLayer::Windows, TLayer::UI, true},
        {TLayer::Windows, TLayer::Utils, false},      {TLayer::Context, TLayer::Context, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MayInclude(c.From, c.To), c.Allowed) << LayerName(c.From) << " -> " << LayerName(c.To);
}

TEST(IncludeLayering, NoIncludeRunsAgainstTheLayerOrder)
{
    // Where each header lives, by the name units include it by.
    std::map<std::string, fs::path> headers;
    const auto files = SourcesUnder(SourceDir);
    for (const auto& file : files)
        if (file.extension() == ".h") headers[file.filename().string()] = file;
    ASSERT_GT(headers.size(), 50u) << "no headers found under " << SourceDir;
    int checked = 0;
    for (const auto& file : files) {
        const std::optional<TLayer> from = LayerOf(file);
        ASSERT_TRUE(from) << fs::relative(file, SourceDir).string() << " lies in no layer's folder";
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto includes = IncludesOfLine(line);
            if (!includes) continue;
            const auto found = headers.find(fs::path(*includes).filename().string());
            if (found == headers.end()) continue; // a library's header
            const TLayer to = *LayerOf(found->second);
            ++checked;
            EXPECT_TRUE(MayInclude(*from, to))
                << fs::relative(file, SourceDir).string() << ":" << number << ": " << LayerName(*from)
                << " includes " << LayerName(to) << " (" << found->first << ")";
        }
    }
    EXPECT_GT(checked, 500) << "the scan found too few includes of the framework's own headers";
}
