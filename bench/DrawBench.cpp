// Draws 10,000 tiny meshes, each with its own place and colour, into a
// 256 x 256 frame buffer: a CPU-bound frame, where what each draw costs on the
// CPU decides the frame's time. On wall time, each frame finished with
// glFinish so that a frame's time holds all of its work:
//
// - Framework: the render context's draw entry with the framework's generated
//   default material, as a user draws with it: the mesh's place set as the
//   context's model matrix and its colour as the material's diffuse colour
//   before each draw.
// - Plain GL, the reference: a minimal hand-written GL loop drawing the same
//   meshes from the same client-side vertices and indices with the same
//   program (the material's generated stages linked by hand): program, uniform
//   block binding and vertex arrays set once per frame; per mesh its vertices
//   pointed at, the bytes of the uniform block that differ from the mesh
//   before it uploaded, its model matrix given as the constant value of
//   "a_ModelMatrix", and one draw.
// - Plain GL with the program bound before and unbound after each draw: the
//   draw entry leaves no program bound after a draw, and this side shows what
//   that alone costs plain GL.
//
// The plain sides upload exactly the uniform block the framework produced for
// each mesh, so all draw the same program with the same values; the framework's
// and the plain picture are read back and compared pixel for pixel, so that no
// side can skip work. Each repetition draws one frame of every side back to
// back, and the summary prints each side's median and quartiles and those of
// the repetition-by-repetition ratios, on the wall clock and in the submitting
// thread's CPU time (the draws' CPU-side cost, which other programs on a
// loaded machine do not stretch).
//
// A last case runs the framework's draws with every GL entry point they use
// replaced by an empty function: what remains is the framework's own work per
// draw (material applied, matrices, uniform block, state tracking).

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchSupport.h"
#include "Korvane.Context.FrameBuffers.h"
#include "Korvane.Context.GLES.Windows.h"
#include "Korvane.Context.Shader.OpenGL.h"
#include "Korvane.Material.Default.h"
#include "Platform.OpenGL.h"
#include "Platform.Textures.h"

using namespace korvane;

namespace {
constexpr int GridSide = 100;
constexpr int MeshCount = GridSide * GridSide;
constexpr int FrameSize = 256;
constexpr int Repetitions = 40;
constexpr GLuint ModelMatrixLocation = 12; // "a_ModelMatrix", four rows from here

GLuint Compile(GLenum AType, const std::vector<uint8_t>& ASource)
{
    const GLuint shader = glCreateShader(AType);
    const auto* text = reinterpret_cast<const GLchar*>(ASource.data());
    const auto length = GLint(ASource.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    return shader;
}

// One tiny mesh: a square of two triangles with normals, placed on a 100 x 100 grid.
struct TMesh {
    std::unique_ptr<TVertexBuffer> Vertices;
    std::unique_ptr<TIndexBuffer> Indices;
    TMatrix3D Place;
    TAlphaColorF Color;
    // The bytes of the uniform block the framework uploaded for this mesh that
    // differ from the mesh drawn before it: their offset and the bytes.
    size_t ChangedOffset = 0;
    std::vector<uint8_t> Changed;
};

std::vector<TMesh> MakeMeshes()
{
    std::vector<TMesh> meshes;
    const float h = 0.008f, step = 1.9f / GridSide;
    const float square[] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
    const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < MeshCount; ++i) {
        TMesh m;
        m.Vertices = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 4);
        for (int v = 0; v < 4; ++v) {
            m.Vertices->SetVertices(v, {square[v * 3], square[v * 3 + 1], square[v * 3 + 2]});
            m.Vertices->SetNormals(v, {0, 0, 1});
        }
        m.Indices = std::make_unique<TIndexBuffer>(6);
        for (int k = 0; k < 6; ++k) m.Indices->SetIndices(k, quad[k]);
        const int col = i % GridSide, row = i / GridSide;
        m.Place = TMatrix3D::CreateTranslation({-0.95f + step * (float(col) + 0.5f), -0.95f + step * (float(row) + 0.5f), 0});
        m.Color = TAlphaColorF(float(i % 5) / 4, float(i % 3) / 2, float(row % 2), 1);
        meshes.push_back(std::move(m));
    }
    return meshes;
}

struct TScene {
    std::unique_ptr<TTexture> Texture;
    TKorvaneContext* Context = nullptr;
    TOwned<TKorvaneDefaultMaterial> Material;
    std::vector<TMesh> Meshes;
    // The plain side's program (the material's generated stages), its uniform
    // block's buffer, and the block as the framework left it after the last mesh.
    GLuint Program = 0;
    GLuint BlockBuffer = 0;
    std::vector<uint8_t> LastBlock;
    // The last picture of each side.
    std::map<std::string, std::vector<uint8_t>> Pictures;

    TScene()
    {
        if (!TKorvaneContext::IsContextAvailable()) throw Exception("no OpenGL context");
        Texture = std::make_unique<TTexture>();
        Texture->SetSize(FrameSize, FrameSize);
        Context = static_cast<TKorvaneContext*>(
            TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true));
        // Positions are clip coordinates: the model matrix alone places a mesh.
        Context->SetCameraMatrix(TMatrix3D::Identity());
        Context->SetProjectionMatrix(TMatrix3D::Identity());
        Material.reset(TKorvaneDefaultMaterial::Create(nullptr));
        Material->SetEmissive(TAlphaColorF(0, 0, 0, 1));
        Material->SetAmbient(TAlphaColorF(0, 0, 0, 1));
        Meshes = MakeMeshes();
        CaptureShaderData();
        MakeRawProgram();
    }
    ~TScene()
    {
        glDeleteBuffers(1, &BlockBuffer);
        glDeleteProgram(Program);
        Material.reset();
        Context->Free();
    }

    GLuint Frame() const { return Context->DefaultFrameBuf()->Handle(); }

    // One framework frame, keeping what each mesh's draw changed in the uniform block.
    void CaptureShaderData();
    // Links the material's generated stages by hand, with the framework's
    // attribute locations, and makes the plain side's uniform block buffer.
    void MakeRawProgram()
    {
        const GLuint vs = Compile(GL_VERTEX_SHADER, Material->VertexShaderSource().Code);
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, Material->FragmentShaderSource().Code);
        Program = glCreateProgram();
        glAttachShader(Program, vs);
        glAttachShader(Program, fs);
        for (GLuint i = 0; i < 13; ++i) glBindAttribLocation(Program, i, ShaderAttributeNames[i]);
        glLinkProgram(Program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = GL_FALSE;
        glGetProgramiv(Program, GL_LINK_STATUS, &linked);
        if (!linked) throw Exception("the material's stages do not link by hand");
        const GLuint blockIndex = glGetUniformBlockIndex(Program, "ShaderData");
        if (blockIndex == GL_INVALID_INDEX) throw Exception("the material's program has no \"ShaderData\" block");
        glUniformBlockBinding(Program, blockIndex, 0);
        glGenBuffers(1, &BlockBuffer);
        glBindBuffer(GL_UNIFORM_BUFFER, BlockBuffer);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(LastBlock.size()), LastBlock.data(), GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }

    void KeepPicture(const char* ASide)
    {
        std::vector<uint8_t> pixels(size_t(FrameSize) * FrameSize * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, Frame());
        glReadPixels(0, 0, FrameSize, FrameSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Pictures[ASide] = std::move(pixels);
    }
};

TScene& Scene()
{
    static TScene scene;
    return scene;
}

// The framework's draws of one frame, without the frame around them: what a
// user's code does for each mesh.
void FrameworkDraws(TScene& AScene)
{
    for (const TMesh& m : AScene.Meshes) {
        AScene.Context->SetMatrix(m.Place);
        AScene.Material->SetDiffuse(m.Color);
        AScene.Context->DrawPrimitives(TPrimitivesKind::Triangles, m.Vertices.get(), m.Indices.get(),
                                       AScene.Material.get(), 1.0f);
    }
}

void TScene::CaptureShaderData()
{
    const auto* data = reinterpret_cast<const uint8_t*>(&Material->ShaderData());
    std::vector<uint8_t> blocks;
    blocks.reserve(Meshes.size() * sizeof(TKorvaneShaderData));
    if (!Context->BeginSceneRendering()) throw Exception("scene refused");
    for (TMesh& m : Meshes) {
        Context->SetMatrix(m.Place);
        Material->SetDiffuse(m.Color);
        Context->DrawPrimitives(TPrimitivesKind::Triangles, m.Vertices.get(), m.Indices.get(), Material.get(), 1.0f);
        blocks.insert(blocks.end(), data, data + sizeof(TKorvaneShaderData));
    }
    Context->EndSceneRendering();
    // Each mesh follows the one before it, the first the last of the frame before.
    const size_t size = sizeof(TKorvaneShaderData);
    LastBlock.assign(blocks.end() - ptrdiff_t(size), blocks.end());
    for (size_t i = 0; i < Meshes.size(); ++i) {
        const uint8_t* block = blocks.data() + i * size;
        const uint8_t* before = i ? block - size : LastBlock.data();
        size_t first = 0, last = size;
        while (first < size && block[first] == before[first]) ++first;
        while (last > first && block[last - 1] == before[last - 1]) --last;
        Meshes[i].ChangedOffset = first;
        Meshes[i].Changed.assign(block + first, block + last);
    }
}

// One framework frame of every mesh, finished.
bool FrameworkFrame(TScene& AScene)
{
    if (!AScene.Context->BeginSceneRendering()) return false;
    AScene.Context->Clear({TClearTarget::Color, TClearTarget::Depth}, TAlphaColors::Black, 1, 0);
    FrameworkDraws(AScene);
    AScene.Context->EndSceneRendering();
    glFinish();
    return true;
}

// One plain frame of every mesh into the same frame buffer, finished. With
// ASwitchProgram the program is bound before and unbound after each draw, as
// the draw entry leaves no program bound after a draw: what that costs plain GL.
void PlainFrame(TScene& AScene, bool ASwitchProgram = false)
{
    const GLsizei stride = AScene.Meshes.front().Vertices->VertexSize();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glBindFramebuffer(GL_FRAMEBUFFER, AScene.Frame());
    glViewport(0, 0, FrameSize, FrameSize);
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(AScene.Program);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, AScene.BlockBuffer);
    glBindBuffer(GL_UNIFORM_BUFFER, AScene.BlockBuffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    for (const TMesh& m : AScene.Meshes) {
        const uint8_t* vertices = m.Vertices->Buffer();
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, vertices);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, vertices + 12);
        if (!m.Changed.empty())
            glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(m.ChangedOffset), GLsizeiptr(m.Changed.size()),
                            m.Changed.data());
        for (GLuint row = 0; row < 4; ++row) glVertexAttrib4fv(ModelMatrixLocation + row, &m.Place.m11 + row * 4);
        if (ASwitchProgram) glUseProgram(AScene.Program);
        glDrawElements(GL_TRIANGLES, m.Indices->Length(), GL_UNSIGNED_SHORT, m.Indices->Buffer());
        if (ASwitchProgram) glUseProgram(0);
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glFinish();
}

// The sides of the comparison.
enum TSide { sFramework, sPlain, sPlainSwitching, SideCount };
const char* const SideNames[SideCount] = {"framework", "plain GL", "plain GL, program switched per draw"};

// Nanoseconds per draw of each side, one frame of each per repetition: on the
// wall clock, and in the CPU time of the submitting thread (the draws'
// CPU-side cost, the rasteriser's threads left out), which other programs
// on a loaded machine do not stretch.
struct TTimes {
    std::vector<double> Wall[SideCount], CPU[SideCount];
} GTimes;

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Each repetition draws one frame of every side back to back, the order
// turning by one each time, each timed from its first call to the end of its
// glFinish: a change in the machine's load falls on the frames of one
// repetition alike, and their ratio compares like with like.
void BM_FrameworkAgainstPlainGL(benchmark::State& state)
{
    TScene& scene = Scene();
    auto frame = [&scene](int ASide) {
        if (ASide == sFramework) return FrameworkFrame(scene);
        PlainFrame(scene, ASide == sPlainSwitching);
        return true;
    };
    // A frame of each before timing: buffers and shader variants settle.
    for (int side = 0; side < SideCount; ++side)
        if (!frame(side)) {
            state.SkipWithError("scene refused");
            return;
        }
    using TClock = std::chrono::steady_clock;
    int first = 0;
    for (auto _ : state) {
        TClock::duration total{};
        for (int k = 0; k < SideCount; ++k) {
            const int side = (first + k) % SideCount;
            const double cpu = ThreadSeconds();
            const TClock::time_point start = TClock::now();
            if (!frame(side)) {
                state.SkipWithError("scene refused");
                return;
            }
            const TClock::duration wall = TClock::now() - start;
            total += wall;
            GTimes.Wall[side].push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) /
                                        MeshCount);
            GTimes.CPU[side].push_back((ThreadSeconds() - cpu) * 1e9 / MeshCount);
        }
        first = (first + 1) % SideCount;
        state.SetIterationTime(std::chrono::duration<double>(total).count());
    }
    FrameworkFrame(scene);
    scene.KeepPicture("framework");
    PlainFrame(scene);
    scene.KeepPicture("plain");
}
BENCHMARK(BM_FrameworkAgainstPlainGL)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(Repetitions);

// ---------------------------------------------------------------------------
// GL stubbed out

template <typename F>
struct TStubOf;
template <typename R, typename... A>
struct TStubOf<R (*)(A...)> {
    static R Call(A...)
    {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// Replaces GL entry points by empty functions while it lives.
class TGLStubs {
public:
    template <typename F>
    void Stub(F& AEntry, F AStub)
    {
        const F saved = AEntry;
        AEntry = AStub;
        FRestore.push_back([&AEntry, saved] { AEntry = saved; });
    }
    ~TGLStubs()
    {
        for (auto it = FRestore.rbegin(); it != FRestore.rend(); ++it) (*it)();
    }

private:
    std::vector<std::function<void()>> FRestore;
};

#define KORVANE_STUB(AStubs, AEntry) AStubs.Stub(AEntry, &TStubOf<decltype(AEntry)>::Call)

// Every entry point a draw of the draw entry reaches.
// Programs answer that they exist: the framework uses only available ones.
void StubDrawEntryPoints(TGLStubs& AStubs)
{
    KORVANE_STUB(AStubs, glUseProgram);
    KORVANE_STUB(AStubs, glGetError);
    KORVANE_STUB(AStubs, glUniform1f);
    KORVANE_STUB(AStubs, glUniform2f);
    KORVANE_STUB(AStubs, glUniform3f);
    KORVANE_STUB(AStubs, glUniform4fv);
    KORVANE_STUB(AStubs, glUniformMatrix4fv);
    KORVANE_STUB(AStubs, glUniform1i);
    KORVANE_STUB(AStubs, glBindBuffer);
    KORVANE_STUB(AStubs, glBindBufferBase);
    KORVANE_STUB(AStubs, glBufferData);
    KORVANE_STUB(AStubs, glBufferSubData);
    KORVANE_STUB(AStubs, glUniformBlockBinding);
    KORVANE_STUB(AStubs, glVertexAttribPointer);
    KORVANE_STUB(AStubs, glVertexAttribDivisor);
    KORVANE_STUB(AStubs, glEnableVertexAttribArray);
    KORVANE_STUB(AStubs, glDisableVertexAttribArray);
    KORVANE_STUB(AStubs, glDrawElements);
    KORVANE_STUB(AStubs, glDrawArrays);
    KORVANE_STUB(AStubs, glDrawElementsInstanced);
    KORVANE_STUB(AStubs, glDrawArraysInstanced);
    KORVANE_STUB(AStubs, glActiveTexture);
    KORVANE_STUB(AStubs, glBindTexture);
    KORVANE_STUB(AStubs, glLineWidth);
    KORVANE_STUB(AStubs, glVertexAttrib4fv);
    KORVANE_STUB(AStubs, glGetIntegerv);
    AStubs.Stub(glIsProgram, +[](GLuint) -> GLboolean { return GL_TRUE; });
}

void BM_FrameworkDrawsGLStubbed(benchmark::State& state)
{
    TScene& scene = Scene();
    if (!scene.Context->BeginSceneRendering()) {
        state.SkipWithError("scene refused");
        return;
    }
    {
        TGLStubs stubs;
        StubDrawEntryPoints(stubs);
        for (auto _ : state) FrameworkDraws(scene);
    }
    // The stubs took the calls the context's state record made: GL holds none of it.
    NotifyGLStateChangedElsewhere();
    scene.Context->EndSceneRendering();
    state.counters["draws/s"] = benchmark::Counter(double(state.iterations()) * MeshCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameworkDrawsGLStubbed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.1)->Repetitions(Repetitions);

// The lower quartile, the median and the upper quartile of AValues.
std::vector<double> Quartiles(std::vector<double> AValues)
{
    if (AValues.empty()) return {};
    std::sort(AValues.begin(), AValues.end());
    auto at = [&](double q) { return AValues[size_t(q * double(AValues.size() - 1) + 0.5)]; };
    return {at(0.25), at(0.5), at(0.75)};
}

// Every repetition's time per draw of the stubbed case, beside the usual table.
class TSpreadReporter : public bench::TRateReporter {
public:
    TSpreadReporter() : TRateReporter("draws/s") {}
    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        TRateReporter::ReportRuns(ARuns);
        for (const Run& r : ARuns)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
                const double draws = double(r.iterations) * MeshCount;
                FTimes[r.run_name.function_name].push_back(r.real_accumulated_time / draws * 1e9);
                FCPUTimes[r.run_name.function_name].push_back(r.cpu_accumulated_time / draws * 1e9);
            }
    }
    // Nanoseconds per draw of every repetition of AName, on the wall clock and in CPU time.
    std::vector<double> Times(const std::string& AName) const { return Of(FTimes, AName); }
    std::vector<double> CPUTimes(const std::string& AName) const { return Of(FCPUTimes, AName); }

private:
    static std::vector<double> Of(const std::map<std::string, std::vector<double>>& ATimes, const std::string& AName)
    {
        const auto it = ATimes.find(AName);
        return it == ATimes.end() ? std::vector<double>{} : it->second;
    }
    std::map<std::string, std::vector<double>> FTimes, FCPUTimes;
};

// Pixels that differ between the pictures of two sides; -1 when either did not run.
long DifferingPixels(const TScene& AScene, const char* A, const char* B)
{
    const auto a = AScene.Pictures.find(A), b = AScene.Pictures.find(B);
    if (a == AScene.Pictures.end() || b == AScene.Pictures.end()) return -1;
    long differing = 0;
    for (size_t i = 0; i < a->second.size(); i += 4)
        if (std::memcmp(&a->second[i], &b->second[i], 4) != 0) ++differing;
    return differing;
}

// Pixels of a picture that are not the black background: the meshes were drawn.
long CoveredPixels(const std::vector<uint8_t>& APicture)
{
    long covered = 0;
    for (size_t i = 0; i < APicture.size(); i += 4)
        if (APicture[i] || APicture[i + 1] || APicture[i + 2]) ++covered;
    return covered;
}
} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    // The scene (context, material, meshes, the plain side's program) is made
    // before any case runs, so that no case's first repetition pays for it.
    Scene();
    TSpreadReporter reporter;
    // The repetitions of the cases take turns; a later flag on the command line still decides.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    return korvane::bench::RunBenchmarks(argc, argv, reporter, [&] {
        // Each side's median and quartiles, and the median and quartiles of
        // the repetition-by-repetition ratio of side A to side B.
        auto printSides = [](const char* AClock, const std::vector<double>(&ATimes)[SideCount]) {
            std::printf("  %s:\n", AClock);
            for (int side = 0; side < SideCount; ++side) {
                const std::vector<double> q = Quartiles(ATimes[side]);
                std::printf("    %-36s %8.1f ns [%8.1f .. %8.1f]\n", SideNames[side], q[1], q[0], q[2]);
            }
            const std::pair<int, int> ratios[] = {{sFramework, sPlain}, {sPlainSwitching, sPlain},
                                                  {sFramework, sPlainSwitching}};
            for (const auto& [a, b] : ratios) {
                std::vector<double> r;
                for (size_t i = 0; i < ATimes[a].size(); ++i) r.push_back(ATimes[a][i] / ATimes[b][i]);
                const std::vector<double> q = Quartiles(r);
                std::printf("    %s / %s: %.3f [%.3f .. %.3f]\n", SideNames[a], SideNames[b], q[1], q[0], q[2]);
            }
        };
        if (!GTimes.Wall[sFramework].empty()) {
            std::printf("\nPer draw, frames of %d draws each finished, %zu repetitions of one frame per side; "
                        "median [quartiles]:\n",
                        MeshCount, GTimes.Wall[sFramework].size());
            printSides("wall time", GTimes.Wall);
            printSides("CPU time of the submitting thread", GTimes.CPU);
        }
        const std::vector<double> stubbedTimes = reporter.Times("BM_FrameworkDrawsGLStubbed");
        if (const std::vector<double> stubbed = Quartiles(stubbedTimes); !stubbed.empty()) {
            const std::vector<double> cpu = Quartiles(reporter.CPUTimes("BM_FrameworkDrawsGLStubbed"));
            std::printf("Framework's own time per draw, every GL call an empty function, %zu repetitions: "
                        "wall %.1f ns [%.1f .. %.1f], CPU %.1f ns [%.1f .. %.1f]\n",
                        stubbedTimes.size(), stubbed[1], stubbed[0], stubbed[2], cpu[1], cpu[0], cpu[2]);
        }

        TScene& scene = Scene();
        if (const auto it = scene.Pictures.find("framework"); it != scene.Pictures.end())
            std::printf("Framework picture: %ld of %d pixels covered by meshes\n", CoveredPixels(it->second),
                        FrameSize * FrameSize);
        const long differing = DifferingPixels(scene, "framework", "plain");
        if (differing >= 0)
            std::printf("Pixels differing between the framework's and the plain picture: %ld%s\n", differing,
                        differing ? "  <- THE PICTURES DIFFER, the figures above do not compare the same work" : "");
    });
}
