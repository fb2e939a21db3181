// The include layering of the sources: every layer includes only the layers
// below it (the platform's parts, then the framework's folders in build
// order; the window toolkit only for the bundle's start-up); the platform
// includes no framework header; only the OpenGL units, the internal GL
// helpers and the EGL and window platform units include the GL loader. And
// the build's link graph against the includes: each layer links exactly the
// layers its files include, each test, fuzz and benchmark program no layer
// its files do not include.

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
    Runtime, Base3D, UI, Controls3D, Math, Utils, Xml, GameData, Formats, Context, Defs, Materials, Scene, Rendering, Assets, Kvr,
    Bundle, Windows
};

const char* LayerName(TLayer ALayer)
{
    static const char* const names[] = {"platform/runtime", "platform/3d", "platform/ui", "platform/controls3d",
                                        "math", "utils", "xml",
                                        "utils/gamedata", "formats", "context", "defs", "materials", "scene", "rendering", "assets",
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
        {"platform/controls3d", TLayer::Controls3D}, {"lib/math", TLayer::Math},
        {"lib/utils", TLayer::Utils},          {"lib/xml", TLayer::Xml},
        {"lib/utils/gamedata", TLayer::GameData},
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
        {TLayer::Xml, TLayer::GameData, false},       {TLayer::GameData, TLayer::Xml, true},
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

// ---------------------------------------------------------------- the link graph

namespace {
const fs::path TestsDir = SourceDir.parent_path() / "tests";

std::vector<std::string> Split(const std::string& AText, char ASeparator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = AText.find(ASeparator, start);
        parts.push_back(AText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::set<std::string> Words(const std::string& AText)
{
    std::set<std::string> words;
    for (const std::string& w : Split(AText, ' '))
        if (!w.empty()) words.insert(w);
    return words;
}

// One line of the link graph the configure step writes: a layer with its
// folders (under source/) and the layers it links, or a program with its
// sources, the layers it links and those of them it links only to start.
struct TLinkEntry {
    std::string Target;
    std::vector<std::string> Files;
    std::set<std::string> Links, Started;
    // A layer's: the libraries other than layers it links itself.
    std::set<std::string> Libraries;
};

struct TLinkGraph {
    std::map<std::string, TLinkEntry> Layers, Programs;
};

TLinkGraph ReadLinkGraph()
{
    TLinkGraph graph;
    std::ifstream in(KORVANE_LINK_GRAPH_FILE);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 4) continue;
        const bool layer = f[0] == "layer";
        const std::set<std::string> fifth = f.size() > 4 ? Words(f[4]) : std::set<std::string>();
        TLinkEntry entry{f[1], Split(f[2], ' '), Words(f[3]), layer ? std::set<std::string>() : fifth,
                         layer ? fifth : std::set<std::string>()};
        (layer ? graph.Layers : graph.Programs)[entry.Target] = entry;
    }
    return graph;
}

// The layers ALayers link, directly or not, and themselves.
std::set<std::string> Closure(const TLinkGraph& AGraph, const std::set<std::string>& ALayers)
{
    std::set<std::string> seen;
    std::vector<std::string> todo(ALayers.begin(), ALayers.end());
    while (!todo.empty()) {
        const std::string layer = todo.back();
        todo.pop_back();
        if (!seen.insert(layer).second) continue;
        const auto found = AGraph.Layers.find(layer);
        if (found != AGraph.Layers.end()) todo.insert(todo.end(), found->second.Links.begin(), found->second.Links.end());
    }
    return seen;
}

std::string Joined(const std::set<std::string>& ANames)
{
    std::string text;
    for (const std::string& name : ANames) text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "(none)" : text;
}

// Where the framework's headers are: the layer whose folder holds each.
class TIncludeMap {
public:
    explicit TIncludeMap(const TLinkGraph& AGraph)
    {
        std::map<std::string, std::string> layerOfFolder;
        for (const auto& [target, layer] : AGraph.Layers)
            for (const std::string& folder : layer.Files)
                if (folder != "lib") layerOfFolder[folder] = target; // the bundles' start-up is no layer
        for (const auto& file : SourcesUnder(SourceDir)) {
            const std::string folder = fs::relative(file.parent_path(), SourceDir).generic_string();
            const auto found = layerOfFolder.find(folder);
            if (file.extension() == ".h" && found != layerOfFolder.end())
                FLayerOfHeader[file.filename().string()] = found->second;
        }
    }

    // The layers the files include, following the includes of the program's
    // own headers (beside the file, or in the tests' support folder).
    std::set<std::string> LayersIncludedBy(const std::vector<fs::path>& AFiles) const
    {
        std::set<std::string> layers;
        std::set<fs::path> visited;
        std::vector<fs::path> todo = AFiles;
        while (!todo.empty()) {
            const fs::path file = todo.back();
            todo.pop_back();
            if (!visited.insert(file).second) continue;
            for (const std::string& header : IncludesOf(file)) {
                const auto layer = FLayerOfHeader.find(fs::path(header).filename().string());
                if (layer != FLayerOfHeader.end()) {
                    layers.insert(layer->second);
                    continue;
                }
                for (const fs::path& dir : {file.parent_path(), TestsDir / "support"})
                    if (fs::exists(dir / header)) {
                        todo.push_back(fs::weakly_canonical(dir / header));
                        break;
                    }
            }
        }
        return layers;
    }

    // The layers the files of AFolder (not of its sub-folders) include, but itself.
    std::set<std::string> LayersIncludedByFolder(const std::string& AFolder, const std::string& ASelf) const
    {
        std::set<std::string> layers;
        for (const auto& entry : fs::directory_iterator(SourceDir / AFolder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            for (const std::string& header : IncludesOf(entry.path())) {
                const auto layer = FLayerOfHeader.find(fs::path(header).filename().string());
                if (layer != FLayerOfHeader.end() && layer->second != ASelf) layers.insert(layer->second);
            }
        }
        return layers;
    }

private:
    std::map<std::string, std::string> FLayerOfHeader;
};
} // namespace

TEST(LinkGraph, EachLayerLinksExactlyTheLayersItsFilesInclude)
{
    const TLinkGraph graph = ReadLinkGraph();
    ASSERT_GE(graph.Layers.size(), 15u) << "no link graph in " << KORVANE_LINK_GRAPH_FILE;
    const TIncludeMap includes(graph);
    int checked = 0;
    for (const auto& [target, layer] : graph.Layers) {
        if (layer.Files == std::vector<std::string>{"lib"}) continue; // the bundles: below
        std::set<std::string> included;
        for (const std::string& folder : layer.Files) {
            const auto found = includes.LayersIncludedByFolder(folder, target);
            included.insert(found.begin(), found.end());
        }
        EXPECT_EQ(Joined(layer.Links), Joined(included)) << target << " links what its files do not include, or "
                                                            "includes what it does not link";
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

TEST(LinkGraph, TheBundlesLinkEveryLayerAndOnlyTheFullOneTheWindowToolkit)
{
    const TLinkGraph graph = ReadLinkGraph();
    ASSERT_TRUE(graph.Layers.count("korvane_units") && graph.Layers.count("korvane_units_headless"));
    std::set<std::string> every;
    for (const auto& [target, layer] : graph.Layers)
        if (layer.Files != std::vector<std::string>{"lib"}) every.insert(target);
    std::set<std::string> headless = every;
    headless.erase("korvane_platform_windows");
    EXPECT_EQ(Joined(graph.Layers.at("korvane_units").Links), Joined(every));
    EXPECT_EQ(Joined(graph.Layers.at("korvane_units_headless").Links), Joined(headless));
}

namespace {
// The libraries ALayers and the layers below them link.
std::set<std::string> LibrariesReached(const TLinkGraph& AGraph, const std::set<std::string>& ALayers)
{
    std::set<std::string> libraries;
    for (const std::string& layer : Closure(AGraph, ALayers)) {
        const auto found = AGraph.Layers.find(layer);
        if (found != AGraph.Layers.end()) libraries.insert(found->second.Libraries.begin(), found->second.Libraries.end());
    }
    return libraries;
}

// What each layer may stand on, by its job: the layers it may link, and what
// it must never reach, directly or through the layers below it.
struct TLayerRule {
    const char* Layer;
    std::set<std::string> MayLink, NeverReaches;
};

const std::string Rt = "korvane_platform_runtime", Base3D = "korvane_platform_3d", UI = "korvane_platform_ui",
                  Controls3D = "korvane_platform_controls3d", Windows = "korvane_platform_windows",
                  MathLayer = "korvane_math", Utils = "korvane_utils";
const std::string GLLoader = "PkgConfig::EPOXY", EGL = "PkgConfig::EGL", Zip = "PkgConfig::LIBZIP",
                  GLFW = "PkgConfig::GLFW", ImGui = "PkgConfig::IMGUI";

const std::vector<TLayerRule>& LayerRules()
{
    static const std::vector<TLayerRule> rules = {
        // The object runtime: classes, streams, JSON, bitmaps, threads. Nothing below it.
        {"korvane_platform_runtime", {}, {GLLoader, EGL}},
        // The render context's base types: EGL and the GL loader.
        {"korvane_platform_3d", {Rt}, {UI, GLFW}},
        // The control trees and forms run headless: no GL.
        {"korvane_platform_ui", {Rt}, {Base3D, GLLoader, EGL}},
        // The 3D controls are controls that draw through a context.
        {"korvane_platform_controls3d", {Rt, Base3D, UI}, {Windows, GLFW}},
        // The window toolkit shows forms and paints them with GL.
        {"korvane_platform_windows", {Rt, Base3D, UI}, {MathLayer, Utils}},
        // Vectors, matrices, quaternions: arithmetic on the runtime's 3D types.
        {"korvane_math", {Rt}, {Base3D, UI, GLLoader, Zip}},
        // Geometry over mesh buffers, deep copies of (3D) components, the
        // utility windows, archives.
        {"korvane_utils", {Rt, Base3D, UI, Controls3D, MathLayer}, {Windows, GLFW}},
        {"korvane_xml", {Rt}, {Base3D, UI, Utils}},
        // Game-data components sit on forms (they time with the form timer) and
        // read and write XML; they draw nothing.
        {"korvane_gamedata", {Rt, UI, "korvane_xml"}, {Base3D, Utils, GLLoader, EGL}},
        {"korvane_formats", {Rt}, {Base3D, Utils, "korvane_xml"}},
        // The render context: GL, and the math of its frustum; no window
        // toolkit, no archives, no forms.
        {"korvane_context", {Rt, Base3D, MathLayer}, {UI, Utils, Windows, Zip, GLFW, ImGui}},
        {"korvane_defs", {Rt, Base3D, UI, MathLayer, Utils, "korvane_context"}, {"korvane_scene", Windows}},
        {"korvane_materials", {Rt, Base3D, UI, MathLayer, Utils, "korvane_context", "korvane_defs"},
         {"korvane_scene", "korvane_rendering", Windows}},
        {"korvane_scene",
         {Rt, Base3D, UI, Controls3D, MathLayer, Utils, "korvane_context", "korvane_defs", "korvane_materials"},
         {"korvane_rendering", "korvane_assets", Windows}},
        {"korvane_rendering", {Rt, Base3D, UI, Controls3D, MathLayer, Utils, "korvane_context", "korvane_scene"},
         {"korvane_assets", Windows}},
        // Packages of images, game data and definitions; nothing that draws.
        {"korvane_assets", {Rt, Utils, "korvane_gamedata", "korvane_formats", "korvane_context", "korvane_defs"},
         {"korvane_materials", "korvane_scene", "korvane_rendering", Windows}},
        {"korvane_kvr", {Rt, "korvane_formats", "korvane_defs", "korvane_scene", "korvane_assets"},
         {"korvane_rendering", Windows}},
    };
    return rules;
}
} // namespace

TEST(LinkGraph, EachLayerStandsOnlyOnWhatItsJobNeeds)
{
    const TLinkGraph graph = ReadLinkGraph();
    ASSERT_GE(graph.Layers.size(), 15u) << "no link graph in " << KORVANE_LINK_GRAPH_FILE;
    std::set<std::string> ruled;
    for (const TLayerRule& rule : LayerRules()) {
        ruled.insert(rule.Layer);
        const auto found = graph.Layers.find(rule.Layer);
        ASSERT_NE(found, graph.Layers.end()) << rule.Layer << " is no layer of the build";
        for (const std::string& layer : found->second.Links)
            EXPECT_TRUE(rule.MayLink.count(layer)) << rule.Layer << " links " << layer << ", which its job does not need";
        std::set<std::string> reached = Closure(graph, found->second.Links);
        const std::set<std::string> libraries = LibrariesReached(graph, {rule.Layer});
        reached.insert(libraries.begin(), libraries.end());
        for (const std::string& never : rule.NeverReaches)
            EXPECT_FALSE(reached.count(never)) << rule.Layer << " reaches " << never << " (through " << Joined(reached)
                                               << ")";
    }
    // A new layer states what it stands on here; the bundles link every layer.
    for (const auto& [target, layer] : graph.Layers) {
        if (layer.Files == std::vector<std::string>{"lib"}) continue;
        EXPECT_TRUE(ruled.count(target)) << target << ": say in LayerRules() what it may stand on";
    }
}

TEST(LinkGraph, TheLibrariesOfALayerAreSeenThroughTheLayersBelowIt)
{
    // The rule above sees libraries only if the graph carries them: the GL
    // loader of the 3D platform is reached by what stands on it.
    const TLinkGraph graph = ReadLinkGraph();
    ASSERT_TRUE(graph.Layers.count("korvane_platform_3d") && graph.Layers.count("korvane_rendering"));
    EXPECT_TRUE(graph.Layers.at("korvane_platform_3d").Libraries.count(GLLoader));
    EXPECT_TRUE(LibrariesReached(graph, {"korvane_rendering"}).count(GLLoader));
    EXPECT_TRUE(LibrariesReached(graph, {"korvane_utils"}).count(Zip));
}

TEST(LinkGraph, EachProgramLinksTheLayersItsFilesIncludeAndNoOthers)
{
    const TLinkGraph graph = ReadLinkGraph();
    ASSERT_GE(graph.Programs.size(), 10u) << "no programs in " << KORVANE_LINK_GRAPH_FILE;
    const TIncludeMap includes(graph);
    for (const auto& [target, program] : graph.Programs) {
        std::vector<fs::path> files(program.Files.begin(), program.Files.end());
        const std::set<std::string> included = includes.LayersIncludedBy(files);
        const std::set<std::string> reached = Closure(graph, program.Links);
        for (const std::string& layer : program.Links)
            EXPECT_TRUE(included.count(layer) || program.Started.count(layer))
                << target << " links " << layer << " but includes none of its headers";
        for (const std::string& layer : included)
            EXPECT_TRUE(reached.count(layer)) << target << " includes " << layer << " but does not link it";
    }
    // The benchmarks are programs of every build, described even where they are not built.
    for (const char* bench : {"bench_FrameBench", "bench_HandlerCallBench", "bench_SceneBuildBench"})
        EXPECT_TRUE(graph.Programs.count(bench)) << bench << " is missing from " << KORVANE_LINK_GRAPH_FILE;
    // The image library's tests stand on the image library alone.
    ASSERT_TRUE(graph.Programs.count("test_lib_formats"));
    EXPECT_EQ(Joined(Closure(graph, graph.Programs.at("test_lib_formats").Links)),
              "korvane_formats korvane_platform_runtime");
}

TEST(LinkGraph, TheTestsOfALayerLinkNoLayerAboveIt)
{
    // A layer's tests stand on that layer: their doubles implement its own
    // interfaces (the context's frame compression, the definitions' texture
    // asset service), not the classes of the layers that use it.
    const TLinkGraph graph = ReadLinkGraph();
    struct TCase {
        const char* Program;
        const char* Layer;
    };
    const TCase cases[] = {
        {"test_platform", "korvane_platform_controls3d"},
        {"test_lib_math", "korvane_math"},
        {"test_lib_xml", "korvane_xml"},
        {"test_lib_formats", "korvane_formats"},
        {"test_lib_utils_gamedata", "korvane_gamedata"},
        {"test_lib_context", "korvane_context"},
        {"test_lib_defs", "korvane_defs"},
        {"test_lib_materials", "korvane_materials"},
    };
    for (const TCase& c : cases) {
        if (!graph.Programs.count(c.Program)) {
            ADD_FAILURE() << c.Program << " is no program of the build";
            continue;
        }
        const TLinkEntry& program = graph.Programs.at(c.Program);
        const std::set<std::string> below = Closure(graph, {c.Layer});
        for (const std::string& layer : program.Links)
            EXPECT_TRUE(below.count(layer) || program.Started.count(layer))
                << c.Program << " links " << layer << ", a layer above " << c.Layer;
    }
}
