// The demo's stroke-to-frame time: a stroke on the splat map's control image
// (the demo's 320 x 320 paint box) is uploaded into the material, and the next
// frame draws the terrain quad with it and waits for the pixels. Measured as the
// framework does it now (an upload whose generated shader text is unchanged
// keeps its linked program) and, as the reference in the same run, with the
// material's program built again after every upload, as it was before: its
// stages released, registered again and linked. Links per stroke are printed
// beside the times, so the reference shows that it relinks. The repetitions of
// both run interleaved; the summary prints their medians and spread.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "BenchSpread.h"
#include "Korvane.Context.GLES.Windows.h"
#include "Korvane.Context.Shader.h"
#include "Korvane.Material.SplatMap.h"
#include "Platform.Textures.h"

using namespace korvane;

namespace {

constexpr int FrameSize = 256;
constexpr int ControlSize = 320;
constexpr int TerrainSide = 64;

// The splat-map material as it was built before: every rebuild of the
// generated text releases the stages first, so the program is linked again
// even when the text has not changed.
class TRelinkingSplatMapMaterial : public TKorvaneSplatMapMaterial {
public:
    using TKorvaneSplatMapMaterial::TKorvaneSplatMapMaterial;

protected:
    void DoCreateShaderProgram() override
    {
        DoReleaseShaders();
        TKorvaneSplatMapMaterial::DoCreateShaderProgram();
    }
};

class TRelinkingSplatMapMaterialSource : public TKorvaneSplatMapMaterialSource {
public:
    using TKorvaneSplatMapMaterialSource::TKorvaneSplatMapMaterialSource;

protected:
    TMaterial* CreateMaterial() override
    {
        return TKorvaneDefaultMaterial::Create<TRelinkingSplatMapMaterial>(this);
    }
};

TKorvaneShaderLight Sun()
{
    TKorvaneShaderLight light{};
    light.LightType = 0;
    light.Position = TVector3D(0, 5, 10, 1);
    light.Direction = TVector3D(0, -0.5f, -1, 0);
    light.Diffuse = TAlphaColorF(1, 1, 1, 1);
    light.Specular = TAlphaColorF(1, 1, 1, 1);
    light.ConstantAttenuation = 1;
    light.Intensity = 1;
    light.Enabled = 1;
    return light;
}

// A texture context, the lit terrain quad and one splat-map source of class T
// with four terrain images and a black control image.
template <typename T>
struct TStrokeScene {
    std::unique_ptr<TTexture> Target;
    TKorvaneContext* Context = nullptr;
    T* Source = nullptr;
    TBitmap Control{ControlSize, ControlSize};
    TVertexBuffer Vertices{{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                            TVertexFormat::Tangent},
                           4};
    TIndexBuffer Indices{6};
    int Strokes = 0;

    TStrokeScene()
    {
        if (!TKorvaneContext::IsContextAvailable()) throw Exception("no OpenGL context");
        Target = std::make_unique<TTexture>();
        Target->SetSize(FrameSize, FrameSize);
        Context = static_cast<TKorvaneContext*>(
            TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true));
        Context->SetProjectionMatrix(TMatrix3D::CreatePerspectiveFovRH(0.8f, 1, 1, 100));
        Context->SetCameraMatrix(TMatrix3D::CreateLookAtRH(TPoint3D(0, -2, 3), TPoint3D(0, 0, 0), TPoint3D(0, 1, 0)));
        Context->AddLight(Sun());
        Source = TKorvaneDefaultMaterialSource::Create<T>(nullptr);
        for (int i = 0; i < 4; ++i) {
            TBitmap image(TerrainSide, TerrainSide);
            image.Clear(0xFF000000u | (uint32_t(i + 1) * 0x00304050u));
            Source->SetSplatTexture(i, &image);
        }
        Control.Clear(0xFF000000u);
        Source->SetTexture(&Control);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            Vertices.SetVertices(i, TPoint3D(corners[i][0], corners[i][1], 0));
            Vertices.SetNormals(i, TPoint3D(0, 0, 1));
            Vertices.SetTexCoord0(i, TPointF((corners[i][0] + 1) / 2, (corners[i][1] + 1) / 2));
            Vertices.SetTangents(i, TPoint3D(1, 0, 0));
        }
        const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) Indices.SetIndices(i, quad[i]);
        Frame(); // the first frame builds the program
    }
    ~TStrokeScene()
    {
        Source->Free();
        Context->Free();
    }

    // A stroke: a band of the control image turns to the next terrain colour.
    void Stroke()
    {
        const int band = (Strokes * 8) % ControlSize;
        const TAlphaColor colour = 0xFF000000u | (0xFFu << (8 * (Strokes % 3)));
        ++Strokes;
        TBitmapData data;
        if (!Control.Map(TMapAccess::Write, data)) throw Exception("the control image does not map");
        for (int y = band; y < band + 8 && y < ControlSize; ++y)
            for (int x = 0; x < ControlSize; ++x) data.SetPixel(x, y, colour);
        Control.Unmap(data);
        Source->SetTexture(&Control);
    }

    // The next frame: cleared, the quad drawn with the material, the pixels there.
    void Frame()
    {
        if (!Context->BeginScene()) throw Exception("the frame does not begin");
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000u, 1.0f, 0);
        Context->SetMatrix(TMatrix3D::Identity());
        Context->UnsetInstances();
        Context->DrawPrimitives(TPrimitivesKind::Triangles, &Vertices, &Indices, Source->Material(), 1.0f);
        Context->EndScene();
        glFinish();
    }
};

template <typename T>
void StrokeToFrame(benchmark::State& state)
{
    TStrokeScene<T> scene;
    const int64_t linksBefore = ShaderProgramLinks.load();
    int64_t strokes = 0;
    for (auto _ : state) {
        scene.Stroke();
        scene.Frame();
        ++strokes;
    }
    state.counters["strokes/s"] = benchmark::Counter(double(strokes), benchmark::Counter::kIsRate);
    state.counters["links/stroke"] = double(ShaderProgramLinks.load() - linksBefore) / double(std::max<int64_t>(strokes, 1));
}

// Now: the upload keeps the program.
void BM_StrokeToFrame(benchmark::State& state) { StrokeToFrame<TKorvaneSplatMapMaterialSource>(state); }
BENCHMARK(BM_StrokeToFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

// Before: every upload relinks.
void BM_StrokeToFrameRelinking(benchmark::State& state) { StrokeToFrame<TRelinkingSplatMapMaterialSource>(state); }
BENCHMARK(BM_StrokeToFrameRelinking)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

} // namespace

// Prints the median stroke-to-frame time of both ways on wall time, with the
// slowest and fastest repetition, and how much faster the stroke reaches the
// frame without the relink.
int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter reporter("strokes/s");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        using korvane::bench::SpreadOf;
        const auto now = SpreadOf(reporter.Runs("BM_StrokeToFrame"));
        const auto before = SpreadOf(reporter.Runs("BM_StrokeToFrameRelinking"));
        if (now.Count == 0 || before.Count == 0) return;
        // Rates in strokes per second: the slowest repetition is the longest time.
        std::printf("\nsplat-map stroke to frame, wall time, median of interleaved repetitions (fastest..slowest):\n"
                    "  keeping the program      %.2f ms (%.2f..%.2f) over %zu runs\n"
                    "  relinking every upload   %.2f ms (%.2f..%.2f) over %zu runs\n",
                    1e3 / now.Median, 1e3 / now.Max, 1e3 / now.Min, now.Count, 1e3 / before.Median,
                    1e3 / before.Max, 1e3 / before.Min, before.Count);
        korvane::bench::PrintRateRatio(reporter, "BM_StrokeToFrame", "BM_StrokeToFrameRelinking",
                                       "strokes per second", 1, "strokes/s");
    });
}
