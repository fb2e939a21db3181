// The draw entry of the render context on OpenGL: what reaches the frame
// buffer, the statistics, instancing, layered materials, the blend table and
// the failures of a batch.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "DrawTestSupport.h"
#include "FrameCompressionDouble.h"
#include "Platform.Bitmaps.h"
#include "Korvane.Context.Buffers.h"
#include "Korvane.Context.Types.OpenGL.h"
#include "LogCapture.h"
#include "Platform.OpenGL.h"

using namespace korvane;
using namespace korvane::test;

namespace {
// RGBA bytes, compared against read-back pixels through NearColor's tolerance.
const std::array<uint8_t, 4> Black{0, 0, 0, 255};
const std::array<uint8_t, 4> Red{255, 0, 0, 255};
const std::array<uint8_t, 4> Green{0, 255, 0, 255};

// Tests compare absolute values such as Calls == 1, which relies on the counters being zero when
// each test begins; InstancedDrawCountsEveryInstanceAndServesOneDraw takes differences for its
// second draw.
struct TStats {
    int64_t Calls, Instances, Vertices, Indices;
    static TStats Now()
    {
        // Each counter is loaded on its own, so the four values are not one atomic snapshot.
        return {ContextDrawCalls.load(), ContextDrawInstances.load(), ContextDrawVertices.load(),
                ContextDrawIndices.load()};
    }
};

bool AttributeArrayEnabled(GLuint location)
{
    GLint enabled = 0;
    // Asks GL whether the array at this location is on; the tests use it to check that a draw
    // turns every attribute array off afterwards.
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    return enabled != 0;
}

// A small square (0.2 wide in clip space) drawn through its two triangles'
// indices, ARepeats times over; and the matrices that move it to x = -0.6, 0
// and 0.6, which are pixels 6.4, 16 and 25.6 of the 32-pixel frame.
struct TSquare {
    TVertexBuffer Vertices{{TVertexFormat::Vertex}, 4};
    TIndexBuffer Indices;
    TMatrix3D Places[3];
    // Six indices per repeat; all repeats name the same two triangles, so ARepeats = 6 gives 36
    // indices over the same 4 vertices.
    explicit TSquare(int ARepeats) : Indices(6 * ARepeats)
    {
        const float h = 0.1f;
        const float square[] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
        std::memcpy(Vertices.Buffer(), square, sizeof square);
        const uint16_t quad[] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6 * ARepeats; ++i) Indices.SetIndices(i, quad[i % 6]);
        // Clip-space x maps to pixel (x + 1) / 2 * 32: -0.6 gives 6.4, 0 gives 16 and 0.6 gives
        // 25.6.
        for (int i = 0; i < 3; ++i) Places[i] = TMatrix3D::CreateTranslation({-0.6f + 0.6f * float(i), 0, 0});
    }
};

// A black frame of ASize pixels with a red square 3.2 pixels wide at each of
// the centres (x; y is the middle), red exactly where a pixel's centre lies inside one.
RgbaImage RedSquaresAt(int ASize, const std::vector<float>& ACentres)
{
    RgbaImage expected = RgbaImage::Filled(ASize, ASize, Black);
    const float middle = float(ASize) / 2;
    for (float centre : ACentres)
        for (int y = 0; y < ASize; ++y)
            for (int x = 0; x < ASize; ++x)
                if (std::abs(float(x) + 0.5f - centre) < 1.6f && std::abs(float(y) + 0.5f - middle) < 1.6f)
                    std::copy(Red.begin(), Red.end(), expected.Pixel(x, y));
    return expected;
}

// Compressed frames come from the frame compression double.
class DrawPath : public TDrawFixture {
protected:
    // Keeps the compression double installed for the fixture's lifetime; its Service compresses
    // the inputs of the cache tests and counts inflations.
    TFrameCompressionDoubleScope FFrames;
};
} // namespace

TEST_F(DrawPath, TriangleThroughDrawPrimitivesColoursItsPixelsOnly)
{
    TColorMaterial material({1, 0, 0, 1});
    // Draws through the fixture's helper, the DrawPrimitives path this test names.
    DrawTriangle(CentreTriangle, &material);

    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), Red));
    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2 + 6), Red));
    for (auto [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}})
        EXPECT_TRUE(NearColor(Pixel(x, y), Black)) << x << "," << y;
    // One draw applies the material once and resets it once.
    EXPECT_EQ(material.Applied, 1);
    EXPECT_EQ(material.Resets, 1);
    const TStats s = TStats::Now();
    EXPECT_EQ(s.Calls, 1);
    EXPECT_EQ(s.Instances, 1);
    EXPECT_EQ(s.Vertices, 3);
    // One non-instanced draw of three vertices through three indices.
    EXPECT_EQ(s.Indices, 3);
    // The draw leaves no program bound and every attribute array off.
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // Program 0 means the draw unbound its program rather than leaving the material's program
    // current.
    EXPECT_EQ(program, 0);
    for (GLuint i = 0; i < 16; ++i) EXPECT_FALSE(AttributeArrayEnabled(i)) << i;
    // The draw must leave no GL error behind for the next one to pick up.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(DrawPath, IndexSizeTwoWithoutIndicesDrawsTheVerticesAsArrays)
{
    TColorMaterial material({0, 1, 0, 1});
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    std::memcpy(vertices.Buffer(), CentreTriangle.data(), sizeof CentreTriangle);
    // The null index buffer makes the draw use the vertices as arrays, so the index counter stays
    // 0.
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, nullptr, &material, 1.0f);
    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), Green));
    EXPECT_EQ(TStats::Now().Calls, 1);
    EXPECT_EQ(TStats::Now().Indices, 0);
}

TEST_F(DrawPath, InstancedDrawCountsEveryInstanceAndServesOneDraw)
{
    // A small square drawn through 36 indices (the square six times over),
    // moved by each instance to the left, the middle and the right.
    TSquare square(6);
    TVertexBuffer& vertices = square.Vertices;
    TIndexBuffer& indices = square.Indices;
    const TMatrix3D* matrices = square.Places;

    TColorMaterial material({1, 0, 0, 1}, true);
    // Queued instances are read back before the draw consumes them.
    FContext->SetInstances(3, matrices);
    EXPECT_EQ(FContext->InstanceCount(), 3);
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, &material, 1.0f);

    const TStats s = TStats::Now();
    EXPECT_EQ(s.Calls, 1);
    EXPECT_EQ(s.Instances, 3);
    // Counters scale with instances: 36 indices times 3 is 108, and 4 vertices times 3 is 12.
    EXPECT_EQ(s.Indices, 108);
    EXPECT_EQ(s.Vertices, 12);
    // Drawing consumes the queued instances, so the count drops back to 0.
    EXPECT_EQ(FContext->InstanceCount(), 0);
    // Three red squares, at pixels 6.4, 16 and 25.6.
    EXPECT_TRUE(ImagesMatch(FFrame->ReadImage(), RedSquaresAt(Size, {6.4f, 16.0f, 25.6f}), {2, 0.1}, "instances"));

    // The next draw is not instanced again.
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, &material, 1.0f);
    const TStats t = TStats::Now();
    // Differences from the first snapshot: one call, one instance and 36 indices.
    EXPECT_EQ(t.Calls - s.Calls, 1);
    EXPECT_EQ(t.Instances - s.Instances, 1);
    EXPECT_EQ(t.Indices - s.Indices, 36);
}

// A draw of one instance takes its matrix as the matrix attribute's constant
// value rather than from the instance buffer: it lands where its matrix puts
// it, before and after draws of several instances (which point the attribute
// at the buffer) and after someone else set the attribute's value.
TEST_F(DrawPath, OneInstanceDrawsAtItsMatrixBetweenInstancedDraws)
{
    TSquare square(1);
    const TMatrix3D* matrices = square.Places;
    struct TStep {
        const char* Name;
        int Instances;
        const TMatrix3D* Matrices;
        bool ForeignAttribute; // someone else sets the matrix attribute's value first
        std::vector<float> Centres;
    };
    // The one-instance steps come before and after a three-instance draw, and the last step first
    // overwrites the attribute's value.
    const TStep steps[] = {
        {"one, left", 1, &matrices[0], false, {6.4f}},
        {"three", 3, matrices, false, {6.4f, 16.0f, 25.6f}},
        {"one after three, right", 1, &matrices[2], false, {25.6f}},
        {"one after a foreign value, middle", 1, &matrices[1], true, {16.0f}},
    };
    TColorMaterial material({1, 0, 0, 1}, true);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        // Rebinding and clearing per step means each image shows only that step's draw.
        FFrame->Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (step.ForeignAttribute)
            for (GLuint row = 12; row < 16; ++row) glVertexAttrib4f(row, 5, 5, 5, 5);
        FContext->SetInstances(step.Instances, step.Matrices);
        FContext->DrawPrimitives(TPrimitivesKind::Triangles, &square.Vertices, &square.Indices, &material, 1.0f);
        // Every step, instanced or not, leaves no instances queued.
        EXPECT_EQ(FContext->InstanceCount(), 0);
        EXPECT_TRUE(ImagesMatch(FFrame->ReadImage(), RedSquaresAt(Size, step.Centres), {2, 0.1}, step.Name));
        // Includes the matrix rows, so the instanced step must also turn its array off again.
        for (GLuint i = 0; i < 16; ++i) EXPECT_FALSE(AttributeArrayEnabled(i)) << i;
    }
}

TEST_F(DrawPath, SetInstancesUploadsOneMatrixPerInstance)
{
    TMatrix3D matrices[3] = {TMatrix3D::Identity(), TMatrix3D::Identity(), TMatrix3D::Identity()};
    // A count of 0 creates no instance buffer at all.
    FContext->SetInstances(0, matrices);
    EXPECT_EQ(FContext->InstanceCount(), 0);
    EXPECT_EQ(FContext->InstanceBuffer(), nullptr);
    FContext->SetInstances(3, matrices);
    ASSERT_NE(FContext->InstanceBuffer(), nullptr);
    // Three matrices take 192 bytes, 64 each.
    EXPECT_EQ(FContext->InstanceBuffer()->Size(), 192);
    // The upload does not leave the instance buffer bound.
    EXPECT_FALSE(FContext->InstanceBuffer()->Bound());
    // A nonzero count with no matrices is rejected by argument check.
    EXPECT_THROW(FContext->SetInstances(2, nullptr), EArgumentException);
}

TEST_F(DrawPath, AnInvalidIndexSizeFailsTheBatchAndLeavesNothingBehind)
{
    struct TCase {
        int Instances;
        const char* Message;
    };
    // Both cases pass byte indices with an index size of 1; the non-instanced and instanced paths
    // report different numbers in their messages, as the expected texts show.
    const TCase cases[] = {
        {0, "Exception in TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): DrawElements(2): invalid index size"},
        {3, "Exception in TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): DrawElements(1): invalid index size"},
    };
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    const uint8_t indices[3] = {0, 1, 2};
    TMatrix3D matrices[3];
    for (const TCase& c : cases) {
        // Resets the counters so each case's Calls == 0 check sees only that case.
        TKorvaneContext::ResetDrawCallDiagnostics();
        // Only the second case queues instances, which the failure must also clear.
        if (c.Instances) FContext->SetInstances(c.Instances, matrices);
        EXPECT_EQ(MessageOf([&] {
                      FContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(), indices,
                                                     GetVertexDeclarations(vertices.Format()), vertices.VertexSize(), 3, 1, 3);
                  }),
                  c.Message);
        EXPECT_EQ(TStats::Now().Calls, 0);
        EXPECT_EQ(FContext->InstanceCount(), 0);
        // Location 0 is the position attribute the failed draw would have set up.
        EXPECT_FALSE(AttributeArrayEnabled(0));
    }

    // While designing, the failure is logged and swallowed.
    DesignTimeMode = true;
    LogCapture log;
    EXPECT_NO_THROW(FContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(), indices,
                                                   GetVertexDeclarations(vertices.Format()), vertices.VertexSize(), 3, 1,
                                                   3));
    EXPECT_TRUE(log.Contains("DrawElements(2): invalid index size"));
}

TEST_F(DrawPath, NoVerticesAndNoCacheDrawsNothing)
{
    // Null vertices, no cache and an index count of 0 leave nothing to draw; this returns without
    // a call and without a GL error.
    FContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, {{TVertexFormat::Vertex, 0}}, 12, 3,
                                   2, 0);
    EXPECT_EQ(TStats::Now().Calls, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---------------------------------------------------------------------------
// Drawing from mesh buffer objects

namespace {
// The four ways the test fills the cache's vertex data: plain or compressed, whole buffer or
// vertex component only.
enum class TCacheSource { All, Vertex, CompressedVertex, CompressedAll };
}

TEST_F(DrawPath, MeshBufferObjectsFeedTheDrawWithoutClientVertices)
{
    // Static geometry: the whole vertex buffer (position and a normal) and the indices.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
    for (int i = 0; i < 3; ++i)
        std::memcpy(vertices.Attribute(TVertexFormat::Vertex, i), &CentreTriangle[size_t(i) * 3], 12);
    const uint16_t indices[3] = {0, 1, 2};
    Owned<TMeshBufferObject> geometry(new TMeshBufferObject());
    geometry->PushData(TMeshBufferComponent::All, &vertices);
    // The geometry object holds the static data: the whole vertex buffer and the 16-bit indices.
    geometry->PushData(TMeshBufferComponent::Indices, indices, sizeof indices);

    for (TCacheSource source :
         {TCacheSource::All, TCacheSource::Vertex, TCacheSource::CompressedVertex, TCacheSource::CompressedAll}) {
        FContext->Clear({TClearTarget::Color}, TAlphaColors::Black, 1, 0);
        // A new cache over the geometry for each source, so no data carries over between cases.
        Owned<TMeshBufferObject> cache(new TMeshBufferObject(geometry.get()));
        switch (source) {
        case TCacheSource::All: cache->PushData(TMeshBufferComponent::All, &vertices); break;
        case TCacheSource::Vertex: cache->PushData(TMeshBufferComponent::Vertex, &vertices); break;
        case TCacheSource::CompressedVertex:
            cache->SetCompressed(TMeshBufferComponent::Vertex,
                                 FFrames.Service.Compress(TVertexFormat::Vertex, &vertices));
            break;
        case TCacheSource::CompressedAll:
            cache->SetCompressed(TMeshBufferComponent::All,
                                 FFrames.Service.Compress(vertices.Buffer(), vertices.Size()));
            break;
        }
        TColorMaterial material({0, 1, 0, 1});
        // With a cache set, the draw below passes null vertices and indices and takes its data
        // from the cache and the geometry.
        FContext->SetCurrentCache(cache.get());
        // Index size 2 with index count 0: the indices come from the geometry's Indices component.
        FContext->DrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, GetVertexDeclarations(vertices.Format()),
                                 vertices.VertexSize(), 3, 2, 0, &material, 1.0f);
        const int at = static_cast<int>(source);
        EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), Green)) << at;
        EXPECT_TRUE(NearColor(Pixel(0, 0), Black)) << at;
        // The draw clears the current cache, so each case must set it again.
        EXPECT_EQ(FContext->CurrentCache(), nullptr) << at;
        EXPECT_FALSE(geometry->GetComponent(TMeshBufferComponent::All)->Bound()) << at;
        // The draw unbinds the geometry's buffers after use.
        EXPECT_FALSE(geometry->GetComponent(TMeshBufferComponent::Indices)->Bound()) << at;
        if (source == TCacheSource::Vertex) {
            EXPECT_FALSE(cache->GetComponent(TMeshBufferComponent::Vertex)->Bound());
        }
    }
    // Four draws of 3 indices each give 12.
    EXPECT_EQ(TStats::Now().Calls, 4);
    EXPECT_EQ(TStats::Now().Indices, 12);
    // Each compressed source was inflated through the installed service.
    EXPECT_EQ(FFrames.Service.Inflations, 2);
}

TEST_F(DrawPath, ACacheWithoutStaticIndicesDrawsNothingAndIsCleared)
{
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    Owned<TMeshBufferObject> geometry(new TMeshBufferObject());
    geometry->PushData(TMeshBufferComponent::All, &vertices);
    Owned<TMeshBufferObject> cache(new TMeshBufferObject(geometry.get()));
    cache->PushData(TMeshBufferComponent::All, &vertices);
    FContext->SetCurrentCache(cache.get());
    // The geometry has vertices but no Indices component, so the draw returns without a call.
    FContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, GetVertexDeclarations(vertices.Format()),
                                   vertices.VertexSize(), 3, 2, 0);
    EXPECT_EQ(TStats::Now().Calls, 0);
    // The cache is cleared even though nothing was drawn.
    EXPECT_EQ(FContext->CurrentCache(), nullptr);

    // A cache that has no vertex source at all fails, and is cleared as well.
    Owned<TMeshBufferObject> empty(new TMeshBufferObject(geometry.get()));
    // A cache with no components gives the draw no vertex source.
    FContext->SetCurrentCache(empty.get());
    // This case throws, with the message below, and still clears the cache.
    EXPECT_EQ(MessageOf([&] {
                  FContext->DirectDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr,
                                                 GetVertexDeclarations(vertices.Format()), vertices.VertexSize(), 3, 2, 0);
              }),
              "Exception in TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): cache used, but no meshbuffer object "
              "found ...");
    EXPECT_EQ(FContext->CurrentCache(), nullptr);
    EXPECT_FALSE(geometry->GetComponent(TMeshBufferComponent::All)->Bound());
}

// ---------------------------------------------------------------------------
// Layered materials

namespace {
// Draws with its own colour and hands its layers to the context.
class TLayeredDouble : public TColorMaterial, public IKorvaneLayeredMaterial {
public:
    // Blue for its own draw, so its pixels differ from the red and green layers.
    TLayeredDouble() : TColorMaterial({0, 0, 1, 1}) {}
    std::vector<TMaterialSource*> Layers;
    // The layer count is simply the number of entries in Layers.
    int GetMaterialsCount() override { return static_cast<int>(Layers.size()); }
    TMaterialSource* GetLayerMaterialSource(TContext3D*, int AIndex) override
    {
        // An index outside Layers yields nullptr.
        return AIndex >= 0 && AIndex < GetMaterialsCount() ? Layers[size_t(AIndex)] : nullptr;
    }

protected:
    void DoApply(TContext3D* AContext) override
    {
        TColorMaterial::DoApply(AContext);
        // Registering during Apply is how the context learns that layers must follow this draw.
        static_cast<TKorvaneContext*>(AContext)->SetCurrentLayeredMaterial(this);
    }
};

struct TGLBlendState {
    std::vector<bool> Enabled;
    bool DepthTest;
    GLint DepthFunc;
    static TGLBlendState Read()
    {
        TGLBlendState s;
        // Reads one enable per draw buffer the context uses.
        for (int i = 0; i < TKorvaneContext::EffectiveDrawBuffers(); ++i)
            s.Enabled.push_back(glIsEnabledi(GL_BLEND, GLuint(i)));
        s.DepthTest = glIsEnabled(GL_DEPTH_TEST);
        glGetIntegerv(GL_DEPTH_FUNC, &s.DepthFunc);
        return s;
    }
};
} // namespace

TEST_F(DrawPath, LayeredMaterialDrawsOncePerLayerAndRestoresBlendingAndDepth)
{
    for (const bool depthOn : {true, false}) {
        TKorvaneContext::ResetDrawCallDiagnostics();
        // Runs once with the depth test on and once off, to check each is restored.
        FContext->SetContextState(depthOn ? TContextState::csZTestOn : TContextState::csZTestOff);
        glDepthFunc(GL_LESS);
        // The depth function was set behind the context's back, so its cached GL state must be
        // marked stale.
        NotifyGLStateChangedElsewhere();
        TBlendSettings table = FContext->GetBlendings();
        // Entry 1 gets a non-default setting so that the restore is checked on more than the
        // defaults.
        table[1] = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfSrcAlpha,
                                         TBlendFactor::bfOneMinusSrcAlpha);
        FContext->SetBlendings(table);
        const TBlendSettings before = FContext->GetBlendings();
        const TGLBlendState glBefore = TGLBlendState::Read();

        TColorMaterialSource base({1, 0, 0, 1}), detail({0, 1, 0, 1});
        TLayeredDouble layered;
        layered.Layers = {&base, &detail};
        DrawTriangle(CentreTriangle, &layered);

        // Three calls: the material's own draw plus one per layer.
        EXPECT_EQ(TStats::Now().Calls, 3) << depthOn;
        for (TColorMaterialSource* layer : {&base, &detail}) {
            TColorMaterial* m = layer->ColorMaterial();
            ASSERT_EQ(m->Applied, 1);
            EXPECT_EQ(m->Resets, 1);
            // Each layer draws with the depth test off and blends ONE, ONE_MINUS_SRC_COLOR / ONE, ONE_MINUS_SRC_ALPHA.
            const TAppliedState& s = m->States[0];
            EXPECT_FALSE(s.DepthTest);
            EXPECT_TRUE(s.Blend0);
            EXPECT_EQ(s.BlendSrcRGB, GL_ONE);
            EXPECT_EQ(s.BlendDstRGB, GL_ONE_MINUS_SRC_COLOR);
            EXPECT_EQ(s.BlendSrcAlpha, GL_ONE);
            EXPECT_EQ(s.BlendDstAlpha, GL_ONE_MINUS_SRC_ALPHA);
        }
        // After the layers, the blend table, the GL enables, the depth test, the depth function
        // and the context's state set all return to their earlier values.
        EXPECT_EQ(FContext->GetBlendings(), before);
        const TGLBlendState glAfter = TGLBlendState::Read();
        EXPECT_EQ(glAfter.Enabled, glBefore.Enabled);
        EXPECT_EQ(glAfter.DepthTest, depthOn);
        EXPECT_EQ(glAfter.DepthFunc, GL_LESS);
        EXPECT_TRUE(FContext->CurrentStates().Contains(depthOn ? TContextState::csZTestOn
                                                               : TContextState::csZTestOff));
        // The layered material is unregistered once its layers are drawn.
        EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
    }
}

TEST_F(DrawPath, ALayerWithoutMaterialIsSkipped)
{
    TColorMaterialSource base({1, 0, 0, 1});
    // A source with no material; it yields no draw.
    TMaterialSource empty(nullptr);
    TLayeredDouble layered;
    layered.Layers = {&empty, &base};
    DrawTriangle(CentreTriangle, &layered);
    // Two calls: the material's own draw and the red layer; the empty layer is skipped without
    // failing.
    EXPECT_EQ(TStats::Now().Calls, 2);
    EXPECT_EQ(base.ColorMaterial()->Applied, 1);
    EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
}

// ---------------------------------------------------------------------------
// The blend table

TEST_F(DrawPath, BlendTableFollowsTheDrawBuffersOfTheDevice)
{
    const int n = TKorvaneContext::EffectiveDrawBuffers();
    ASSERT_GE(n, 2);
    // The table covers the device's draw buffers, capped at 32.
    ASSERT_EQ(n, std::min(TKorvaneContext::MaxDrawBuffers(), 32));
    const TBlendFactor factors[] = {TBlendFactor::bfZero, TBlendFactor::bfSrcColor, TBlendFactor::bfDstAlpha,
                                    TBlendFactor::bfOneMinusDstColor};
    // Each index gets its own setting: i = 1 subtracts, with SrcColor, DstAlpha, OneMinusDstColor
    // and Zero for the four factors.
    auto settingFor = [&](int i) {
        return TBlendSetting::Create(true, i % 2 ? TBlendEquationFunc::befSubtract : TBlendEquationFunc::befAdd,
                                     factors[i % 4], factors[(i + 1) % 4], factors[(i + 2) % 4],
                                     factors[(i + 3) % 4]);
    };
    // Writes all 32 entries, including those past the device's buffers.
    for (int i = 0; i < 32; ++i) FContext->SetBlendingByIndex(i, settingFor(i));

    // Checks the stored setting and the per-buffer GL state for each buffer the device has.
    for (int i = 0; i < n; ++i) {
        const TBlendSetting s = settingFor(i);
        EXPECT_EQ(FContext->GetBlendingByIndex(i), s) << i;
        const GLuint b = GLuint(i);
        EXPECT_TRUE(glIsEnabledi(GL_BLEND, b)) << i;
        GLint v = 0;
        glGetIntegeri_v(GL_BLEND_SRC_RGB, b, &v);
        EXPECT_EQ(GLuint(v), BlendFactorToGL(s.ColorSource)) << i;
        glGetIntegeri_v(GL_BLEND_DST_RGB, b, &v);
        EXPECT_EQ(GLuint(v), BlendFactorToGL(s.ColorDest)) << i;
        glGetIntegeri_v(GL_BLEND_SRC_ALPHA, b, &v);
        EXPECT_EQ(GLuint(v), BlendFactorToGL(s.AlphaSource)) << i;
        glGetIntegeri_v(GL_BLEND_DST_ALPHA, b, &v);
        EXPECT_EQ(GLuint(v), BlendFactorToGL(s.AlphaDest)) << i;
        glGetIntegeri_v(GL_BLEND_EQUATION_RGB, b, &v);
        EXPECT_EQ(GLuint(v), BlendOperationToGL(s.Func)) << i;
    }
    const TBlendSettings table = FContext->GetBlendings();
    // Entries past the device's buffers ignore the writes and stay at the disabled default.
    for (int i = n; i < 32; ++i) {
        EXPECT_EQ(table[size_t(i)], TBlendSetting::Create(false)) << i;
        EXPECT_EQ(FContext->GetBlendingByIndex(i), TBlendSetting::Create(false)) << i;
    }
    // Indices outside the table change nothing.
    FContext->SetBlendingByIndex(40, settingFor(0));
    FContext->SetBlendingByIndex(-1, settingFor(0));
    EXPECT_EQ(FContext->GetBlendings(), table);
    // A read outside the table returns the disabled default.
    EXPECT_EQ(FContext->GetBlendingByIndex(-1), TBlendSetting::Create(false));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Disabling the buffers turns every buffer's blending off.
    FContext->DisableBlendingBuffers();
    // Each used buffer's GL blend enable is off.
    for (int i = 0; i < n; ++i) EXPECT_FALSE(glIsEnabledi(GL_BLEND, GLuint(i))) << i;
}

TEST_F(DrawPath, GlobalBlendingReadsTheDefaultAndWritesEveryBuffer)
{
    const TBlendSetting additive =
        TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne);
    FContext->SetGlobalBlendingValue(additive);
    // The global getter still returns the FMX default while entry 0 holds the written value and
    // entry 1 stays off.
    EXPECT_EQ(FContext->GlobalBlending(), TBlendSetting::CreateForFMX());
    EXPECT_EQ(FContext->GetBlendingByIndex(0), additive);
    EXPECT_EQ(FContext->GetBlendingByIndex(1), TBlendSetting::Create(false));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint v = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &v);
    // The ONE destination factor is live in GL.
    EXPECT_EQ(v, GL_ONE);
    // A red and then a green half-transparent triangle add up.
    TColorMaterial red({1, 0, 0, 1}), green({0, 1, 0, 1});
    DrawTriangle(CentreTriangle, &red);
    DrawTriangle(CentreTriangle, &green);
    // With ONE and ONE the colours add: red (255,0,0) plus green (0,255,0) gives yellow
    // (255,255,0).
    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), {255, 255, 0, 255}));
}

TEST_F(DrawPath, SaveToBitmapFileWritesARandomlyNamedBitmapUnderThePath)
{
    TempFolder folder;
    TBitmap bitmap(4, 4);
    bitmap.Clear(TAlphaColors::Red);
    // A path prefix inside the temporary folder, ending in "shot-".
    const std::string prefix = folder.Path("shot-");
    const std::string first = FContext->SaveToBitmapFile(&bitmap, prefix);
    const std::string second = FContext->SaveToBitmapFile(&bitmap, prefix);
    for (const std::string& file : {first, second}) {
        // rfind at position 0 checks that the file name begins with the prefix.
        EXPECT_EQ(file.rfind(prefix, 0), 0u) << file;
        EXPECT_EQ(file.substr(file.size() - 4), ".bmp") << file;
        // More than the 64 bytes of 4 by 4 pixel data.
        EXPECT_GT(std::filesystem::file_size(file), 4u * 4u * 4u) << file;
    }
    // Two saves of the same bitmap produce two distinct names.
    EXPECT_NE(first, second);
    EXPECT_EQ(FContext->SaveToBitmapFile(nullptr, prefix), "");
    // The null bitmap wrote no file, so the folder holds just the two saves.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 2);
}

namespace {

// Draws the product of a 2D texture and a cube map in one colour; a case sets
// the units of the two samplers and what is bound there.
class TSamplerMaterial : public TMaterial {
public:
    TSamplerMaterial()
    {
        // The output is the 2D texel at the centre times the cube texel in the +X direction, so
        // white in both gives the map's colour.
        Program = test::LinkTestProgram(R"(#version 430
layout(location = 0) in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); })",
                                        R"(#version 430
uniform sampler2D u_Map;
uniform samplerCube u_Sky;
layout(location = 0) out vec4 o_Color;
void main() { o_Color = texture(u_Map, vec2(0.5)) * texture(u_Sky, vec3(1.0, 0.0, 0.0)); })");
    }
    ~TSamplerMaterial() override { glDeleteProgram(Program); }
    GLuint Program = 0;
    // Set per case and run from DoApply after the program is bound, so each case chooses what the
    // units hold at draw time.
    std::function<void()> Bind;

protected:
    void DoApply(TContext3D*) override
    {
        glUseProgram(Program);
        // Tells the context its cached GL state is stale after binding a program behind its back.
        NotifyGLStateChangedElsewhere();
        Bind();
    }
    void DoReset(TContext3D*) override {}
};

// A 1 x 1 texture of ATarget in one colour (every face of a cube map).
GLuint OneTexel(GLenum ATarget, uint32_t AColor)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(ATarget, texture);
    // A cube map gets six faces, POSITIVE_X plus 0 to 5; any other target gets one image.
    for (GLenum face = 0; face < (ATarget == GL_TEXTURE_CUBE_MAP ? 6u : 1u); ++face)
        glTexImage2D(ATarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : ATarget, 0, GL_RGBA8, 1,
                     1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &AColor);
    // Nearest filtering needs no mipmaps, so the single level makes the texture complete.
    glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(ATarget, 0);
    // Binding and unbinding changed GL state the context tracks.
    NotifyGLStateChangedElsewhere();
    return texture;
}

} // namespace

// In debug and test builds a draw refuses samplers that would read no
// texture of their own target: nothing bound at a sampler's unit, a texture of
// another target only, or two targets read through one unit.
TEST_F(DrawPath, EverySamplerMustReadATextureOfItsTargetOnItsUnit)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the sampler check runs in debug and test builds only";
#endif
    const GLuint red2D = OneTexel(GL_TEXTURE_2D, 0xFF0000FFu), white2D = OneTexel(GL_TEXTURE_2D, 0xFFFFFFFFu);
    const GLuint whiteCube = OneTexel(GL_TEXTURE_CUBE_MAP, 0xFFFFFFFFu);
    // Binds at the given unit, then makes unit 0 active again and marks the context's cached state
    // stale.
    const auto bind = [](GLuint AUnit, GLenum ATarget, GLuint ATexture) {
        glActiveTexture(GL_TEXTURE0 + AUnit);
        glBindTexture(ATarget, ATexture);
        glActiveTexture(GL_TEXTURE0);
        NotifyGLStateChangedElsewhere();
    };
    struct TCase {
        const char* What;
        GLint MapUnit, SkyUnit;
        std::function<void()> Bind;
        const char* Problem; // nullptr: the draw goes through
    };
    // The first case draws; the others must fail with the text in Problem somewhere in the
    // message.
    const TCase cases[] = {
        {"both samplers have their textures", 5, 6,
         [&] {
             bind(5, GL_TEXTURE_2D, red2D);
             bind(6, GL_TEXTURE_CUBE_MAP, whiteCube);
         },
         nullptr},
        {"nothing bound at the 2D sampler's unit", 5, 6, [&] { bind(6, GL_TEXTURE_CUBE_MAP, whiteCube); },
         "u_Map reads unit 5, which has no 2D texture bound"},
        {"a 2D texture where the cube map is read", 5, 6,
         [&] {
             bind(5, GL_TEXTURE_2D, red2D);
             bind(6, GL_TEXTURE_2D, white2D);
         },
         "u_Sky reads unit 6, which has no cube map texture bound"},
        {"both targets through one unit", 7, 7,
         [&] {
             bind(7, GL_TEXTURE_2D, red2D);
             bind(7, GL_TEXTURE_CUBE_MAP, whiteCube);
         },
         "share unit 7"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (GLuint unit : {5u, 6u, 7u}) {
            // Clears both targets on units 5 to 7 so no binding from an earlier case survives.
            bind(unit, GL_TEXTURE_2D, 0);
            bind(unit, GL_TEXTURE_CUBE_MAP, 0);
        }
        TSamplerMaterial material;
        glProgramUniform1i(material.Program, glGetUniformLocation(material.Program, "u_Map"), c.MapUnit);
        // The sampler units are set through the program's uniforms before the draw.
        glProgramUniform1i(material.Program, glGetUniformLocation(material.Program, "u_Sky"), c.SkyUnit);
        material.Bind = c.Bind;
        // A black frame, so a refused draw leaves the centre black.
        FContext->Clear({TClearTarget::Color}, 0xFF000000u, 1.0f, 0);
        // MessageOf returns "(no exception)" when the draw does not throw.
        const std::string message = MessageOf([&] { DrawTriangle(CentreTriangle, &material); });
        if (c.Problem) {
            EXPECT_NE(message.find("samplers not ready"), std::string::npos) << message;
            EXPECT_NE(message.find(c.Problem), std::string::npos) << message;
            EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), Black)) << "nothing is drawn";
        } else {
            EXPECT_EQ(message, "(no exception)");
            // A red texel times a white cube texel stays red.
            EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), Red));
        }
    }
    for (GLuint unit : {5u, 6u, 7u}) {
        bind(unit, GL_TEXTURE_2D, 0);
        bind(unit, GL_TEXTURE_CUBE_MAP, 0);
    }
    const GLuint textures[] = {red2D, white2D, whiteCube};
    // Deleted only after every unit is cleared above.
    glDeleteTextures(3, textures);
    glUseProgram(0);
    // The program was unbound by hand, so the context's cached state must be marked stale again.
    NotifyGLStateChangedElsewhere();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
