// Mesh nodes drawn on the surfaceless context into a 64 x 64 frame buffer,
// with identity camera and projection so that positions are clip coordinates
// (x and y from -1 to 1 across the frame).

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GLTestHarness.h"
#include "GLTextureContextFixture.h"
#include "Korvane.Context.Buffers.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"
#include "Korvane.Plane.h"
#include "Korvane.SceneLines.h"
#include "SceneTestClasses.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

const std::array<uint8_t, 4> Clear{0, 0, 255, 255};
const std::array<uint8_t, 4> Red{255, 0, 0, 255};

// An unlit default material of one colour.
class TUnlitSource : public TMaterialSource {
public:
    explicit TUnlitSource(TAlphaColorF AColor) : TMaterialSource(nullptr), FColor(AColor) {}

protected:
    TMaterial* CreateMaterial() override
    {
        auto* m = TKorvaneDefaultMaterial::Create(this);
        m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
        m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
        m->SetDiffuse(FColor);
        return m;
    }

private:
    TAlphaColorF FColor;
};

// A material whose apply fails.
class TFailingMaterial : public TMaterial {
protected:
    void DoApply(TContext3D*) override { throw Exception("no program"); }
};

class TFailingSource : public TMaterialSource {
public:
    TFailingSource() : TMaterialSource(nullptr) {}

protected:
    TMaterial* CreateMaterial() override { return new TFailingMaterial(); }
};

struct TStats {
    int64_t Calls, Instances;
    static TStats Now() { return {ContextDrawCalls.load(), ContextDrawInstances.load()}; }
};

class MeshRender : public GLTextureContextFixture {
protected:
    static constexpr int Size = 64;
    MeshRender() : GLTextureContextFixture(Size) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GLTextureContextFixture::SetUp());
        FContext->SetContextState(TContextState::csZTestOff);
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0); // opaque blue
        FContext->SetProjectionMatrix(TMatrix3D::Identity());
        FViewport.reset(new TKorvaneViewport(nullptr));
        FViewport->Context = FContext.get();
        FSource.reset(new TUnlitSource(TAlphaColorF(1, 0, 0, 1)));
    }

    void TearDown() override
    {
        FViewport.reset();
        FSource.reset();
        GLTextureContextFixture::TearDown();
    }

    // A plane of AWidth x AHeight under the viewport, drawn in red.
    template <class TNode = TKorvanePlane>
    TNode* AddNode(float AWidth, float AHeight)
    {
        auto* node = new TNode(FViewport.get());
        node->SetParent(FViewport.get());
        node->SetSize(AWidth, AHeight, 1);
        node->SetMaterialSource(FSource.get());
        return node;
    }

    // The pixel at clip coordinates (x, y).
    std::array<uint8_t, 4> At(float x, float y)
    {
        return FFrame->ReadPixel(int((x + 1) / 2 * Size), int((y + 1) / 2 * Size));
    }

    bool CornersClear()
    {
        for (auto [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}})
            if (!NearColor(FFrame->ReadPixel(x, y), Clear)) return false;
        return true;
    }

    // A mesh with one quad of its own definition (not static), covering the
    // middle of the frame; its triangles are wound so that culling of back
    // faces keeps them while the quad faces the viewer.
    TKorvaneMesh* AddQuad()
    {
        auto* mesh = AddNode<TKorvaneMesh>(1, 1);
        mesh->SetWrapMode(TMeshWrapMode::Resize);
        TMeshData data(TKorvaneMesh::VertexFormat, 4, 6);
        const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        for (int i = 0; i < 4; ++i) data.VertexBuffer().SetVertices(i, corners[i]);
        const uint32_t order[6] = {0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 6; ++i) data.IndexBuffer().SetIndices(i, order[i]);
        auto* def = new TMeshDef(nullptr); // standalone: the node frees it
        def->ApplyFromMeshData(&data);
        mesh->SetDef(def);
        mesh->CopyDefinitionToMeshData(def, &mesh->MeshData());
        return mesh;
    }

    // A model under the viewport with one mesh: a quad of two triangles whose
    // shared edge is the diagonal from (-0.5, -0.5) to (0.5, 0.5), every
    // vertex's normal ANormal. The mesh's definition is its own: the mesh
    // goes first, as a model lets go of the definitions below it.
    Owned<TKorvaneMesh> AddQuadInModel(TKorvaneModel*& AModel, TPoint3D ANormal)
    {
        AModel = new TKorvaneModel(FViewport.get());
        AModel->SetParent(FViewport.get());
        TKorvaneMesh* mesh = AddQuad();
        mesh->SetParent(AModel);
        for (int i = 0; i < 4; ++i) mesh->MeshData().VertexBuffer().SetNormals(i, ANormal);
        return Owned<TKorvaneMesh>(mesh);
    }

    // Whether a line of AColor crosses the frame's pixels near clip
    // coordinate APos across the frame, on either pixel beside it: a column
    // at height AOther (AVertical) or a row at AOther.
    bool LineNear(float APos, float AOther, bool AVertical, const std::array<uint8_t, 4>& AColor)
    {
        const int at = int((APos + 1) / 2 * Size), other = int((AOther + 1) / 2 * Size);
        for (int p : {at - 1, at})
            if (NearColor(AVertical ? FFrame->ReadPixel(p, other) : FFrame->ReadPixel(other, p), AColor)) return true;
        return false;
    }

    Owned<TKorvaneViewport> FViewport;
    Owned<TUnlitSource> FSource;
};

} // namespace

TEST_F(MeshRender, APlaneCoversTheCentreAndLeavesTheCorners)
{
    TKorvanePlane* plane = AddNode(1, 1);
    TKorvaneContext::ResetDrawCallDiagnostics();
    plane->RenderInternal();
    EXPECT_TRUE(NearColor(At(0, 0), Red));
    EXPECT_TRUE(NearColor(At(0.4f, -0.4f), Red));
    EXPECT_TRUE(NearColor(At(0.6f, 0), Clear)) << "outside the plane's half-unit extent";
    EXPECT_TRUE(CornersClear());
    EXPECT_EQ(TStats::Now().Calls, 1);
    EXPECT_EQ(FContext->CurrentCache(), nullptr) << "the static buffer served one draw";
}

TEST_F(MeshRender, TwoInstancesDrawThreeCopiesInOneCall)
{
    TKorvanePlane* plane = AddNode(0.5f, 0.5f);
    for (float x : {-0.65f, 0.65f}) {
        TKorvaneMeshInstance* item = plane->AddInstanceItem("side");
        item->Scale().SetPoint(TPoint3D(0.3f, 0.3f, 1));
        item->Position().SetPoint(TPoint3D(x, 0, 0));
    }
    TKorvaneContext::ResetDrawCallDiagnostics();
    plane->RenderInternal();
    for (float x : {-0.65f, 0.0f, 0.65f}) EXPECT_TRUE(NearColor(At(x, 0), Red)) << "copy at " << x;
    for (float x : {-0.4f, 0.4f}) EXPECT_TRUE(NearColor(At(x, 0), Clear)) << "gap at " << x;
    EXPECT_TRUE(CornersClear());
    const TStats s = TStats::Now();
    EXPECT_EQ(s.Calls, 1);
    EXPECT_EQ(s.Instances, 3);
}

TEST_F(MeshRender, ASubMeshDrawsWithItsParentsInstances)
{
    TKorvanePlane* parent = AddNode(0.5f, 0.5f);
    auto* child = new TKorvanePlane(parent);
    child->SetParent(parent);
    child->SetSize(1, 1, 1);
    child->SetMaterialSource(FSource.get());
    TKorvaneMeshInstance* item = parent->AddInstanceItem("right");
    item->Scale().SetPoint(TPoint3D(0.3f, 0.3f, 1));
    item->Position().SetPoint(TPoint3D(0.65f, 0, 0));
    TKorvaneContext::ResetDrawCallDiagnostics();
    // Only the sub-mesh is drawn.
    child->RenderInternal();
    EXPECT_TRUE(NearColor(At(0.65f, 0), Red)) << "the parent's instance";
    EXPECT_TRUE(NearColor(At(-0.2f, 0), Red)) << "the sub-mesh itself, larger than its parent";
    EXPECT_TRUE(NearColor(At(-0.65f, 0), Clear));
    EXPECT_EQ(TStats::Now().Instances, 2);
}

TEST_F(MeshRender, CullingFollowsTheDefinitionsFaceOrientation)
{
    TKorvaneMesh* quad = AddQuad();
    struct TCase {
        const char* Name;
        float TurnY;
        TFaceOrientation Faces;
        bool Drawn;
    };
    const TCase cases[] = {
        {"facing, back faces culled", 0, TFaceOrientation::FrontFace, true},
        {"turned away, back faces culled", 180, TFaceOrientation::FrontFace, false},
        {"turned away, front faces culled", 180, TFaceOrientation::BackFace, true},
        {"facing, front faces culled", 0, TFaceOrientation::BackFace, false},
        {"turned away, both faces", 180, TFaceOrientation::TwoFace, true},
    };
    for (const TCase& c : cases) {
        FContext->Clear({TClearTarget::Color}, 0xFF0000FF, 1.0f, 0);
        quad->RotationAngle().SetY(c.TurnY);
        quad->MeshDef()->SetFaceOrientation(c.Faces);
        quad->RenderInternal();
        EXPECT_TRUE(NearColor(At(0, 0), c.Drawn ? Red : Clear)) << c.Name;
    }
    FContext->SetContextState(TContextState::csAllFace);
}

TEST_F(MeshRender, FlatShadingGivesEachTriangleOneNormal)
{
    // Lit from the viewer: the brightness follows the normal's z.
    TKorvaneMesh* quad = AddQuad();
    quad->MeshDef()->SetFaceOrientation(TFaceOrientation::TwoFace);
    auto* lit = static_cast<TKorvaneDefaultMaterial*>(FSource->Material());
    lit->SetUseLighting(true);
    lit->SetDiffuse(TAlphaColorF(1, 1, 1, 1));
    lit->SetSpecular(TAlphaColorF(0, 0, 0, 1));
    FContext->AddLight(TLightDescription::Create(true, TAlphaColors::White, TLightType::Directional, 180, 0,
                                                 TPoint3D(0, 0, -5), TPoint3D(0, 0, 1)));
    // Normals bent apart, as a curved surface would have them.
    TVertexBuffer& vb = quad->MeshData().VertexBuffer();
    const TPoint3D bent[4] = {TPoint3D(-0.8f, 0, -0.6f), TPoint3D(0.8f, 0, -0.6f), TPoint3D(0.8f, 0, -0.6f),
                              TPoint3D(-0.8f, 0, -0.6f)};
    for (int i = 0; i < 4; ++i) vb.SetNormals(i, bent[i]);
    quad->RenderInternal();
    const auto bentCentre = At(0, 0.1f), bentEdge = At(-0.45f, 0.1f);

    quad->SetFlatShading(true);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::fabs(vb.Normals(i).Z), 1.0f, 1e-5f) << i;
    FContext->Clear({TClearTarget::Color}, 0xFF0000FF, 1.0f, 0);
    quad->RenderInternal();
    const auto flatCentre = At(0, 0.1f), flatEdge = At(-0.45f, 0.1f);
    FContext->ClearLights();
    FContext->SetContextState(TContextState::csAllFace);

    EXPECT_TRUE(NearColor(flatCentre, flatEdge, 3)) << "one normal, one brightness: " << int(flatCentre[0]) << " vs "
                                                    << int(flatEdge[0]);
    EXPECT_FALSE(NearColor(bentCentre, flatCentre, 3)) << "the bent normals shade differently: "
                                                       << int(bentCentre[0]) << " vs " << int(flatCentre[0]);
    EXPECT_FALSE(NearColor(bentCentre, bentEdge, 3) && NearColor(bentCentre, flatCentre, 3));
}

TEST_F(MeshRender, AMeshWithoutDefinitionDrawsNothing)
{
    auto* mesh = AddNode<TKorvaneMesh>(1, 1);
    TMeshData& data = mesh->MeshData();
    data.VertexBuffer().SetLength(3);
    data.IndexBuffer().SetLength(3);
    const TPoint3D corners[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        data.VertexBuffer().SetVertices(i, corners[i]);
        data.IndexBuffer().SetIndices(i, uint32_t(i));
    }
    TKorvaneContext::ResetDrawCallDiagnostics();
    mesh->RenderInternal();
    EXPECT_EQ(TStats::Now().Calls, 0);
    EXPECT_TRUE(NearColor(At(0, 0), Clear));
}

// A mesh without a material source, covering the middle of the frame, over
// the clear background, once on its own and once after a red plane was drawn
// with its material (whose program the draw leaves behind): neither time does
// it change a pixel.
TEST_F(MeshRender, AMeshWithoutMaterialChangesNoPixel)
{
    TKorvaneMesh* bare = AddQuad();
    bare->SetMaterialSource(nullptr);
    bare->MeshDef()->SetFaceOrientation(TFaceOrientation::TwoFace);
    TKorvanePlane* red = AddNode(0.5f, 0.5f);
    red->Position().SetX(0.5f);

    const std::vector<uint8_t> clear = FFrame->ReadAll();
    bare->RenderInternal();
    EXPECT_EQ(FFrame->ReadAll(), clear) << "alone, over the background";

    red->RenderInternal();
    const std::vector<uint8_t> withRed = FFrame->ReadAll();
    ASSERT_TRUE(NearColor(At(0.5f, 0), Red));
    ASSERT_TRUE(NearColor(At(-0.25f, 0), Clear)) << "the bare quad's left half shows the background";
    bare->RenderInternal();
    EXPECT_EQ(FFrame->ReadAll(), withRed) << "after another material's draw";
    FContext->SetContextState(TContextState::csAllFace);
}

TEST_F(MeshRender, ADrawFailureNamesTheObjectInsideTheRenderStep)
{
    TKorvanePlane* plane = AddNode(1, 1);
    plane->SetName("Ground");
    TFailingSource failing;
    plane->SetMaterialSource(&failing);
    EXPECT_EQ(MessageOf([&] { plane->RenderInternal(); }),
              "TKorvaneMesh.Render(): failed to render object \"Ground\" : no program");
    EXPECT_EQ(FContext->CurrentCache(), nullptr) << "a failed draw leaves no cache to the next mesh";
    plane->SetMaterialSource(nullptr);
}

TEST_F(MeshRender, NormalsAreDrawnInTheirColourOnlyWhenShown)
{
    // A quad whose normals point down the frame: their lines leave the quad's bottom corners.
    auto* mesh = AddNode<TKorvaneMesh>(1, 1);
    mesh->SetWrapMode(TMeshWrapMode::Resize);
    TMeshData data(TKorvaneMesh::VertexFormat, 4, 6);
    const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    for (int i = 0; i < 4; ++i) {
        data.VertexBuffer().SetVertices(i, corners[i]);
        data.VertexBuffer().SetNormals(i, TPoint3D(0, -1, 0));
    }
    const uint32_t order[6] = {0, 2, 1, 0, 3, 2};
    for (int i = 0; i < 6; ++i) data.IndexBuffer().SetIndices(i, order[i]);
    auto* def = new TMeshDef(nullptr);
    def->ApplyFromMeshData(&data);
    mesh->SetDef(def);
    mesh->CopyDefinitionToMeshData(def, &mesh->MeshData());
    mesh->SetNormalsColor(0xFF00FF00);

    // Somewhere on the line below the bottom left corner (its column may fall either side of x = -0.5).
    auto lineBelowCorner = [&](const std::array<uint8_t, 4>& AColor) {
        for (int x : {15, 16})
            if (NearColor(FFrame->ReadPixel(x, int((-0.65f + 1) / 2 * Size)), AColor)) return true;
        return false;
    };
    mesh->RenderInternal();
    EXPECT_TRUE(NearColor(At(0, 0), Red));
    EXPECT_FALSE(lineBelowCorner({0, 255, 0, 255})) << "normals hidden";

    mesh->SetShowNormals(true);
    mesh->RenderInternal();
    EXPECT_TRUE(lineBelowCorner({0, 255, 0, 255})) << "the normal's line in NormalsColor";
    EXPECT_TRUE(NearColor(At(0, -0.65f), Clear)) << "between the corners' lines";
}

TEST_F(MeshRender, TheBoundingBoxIsOutlinedOnlyWhileDesigning)
{
    // Without a definition nothing but the box is drawn; the vertices span the
    // middle half of the frame.
    auto* mesh = AddNode<TKorvaneMesh>(1, 1);
    mesh->SetWrapMode(TMeshWrapMode::Resize);
    TMeshData& data = mesh->MeshData();
    data.VertexBuffer().SetLength(3);
    data.IndexBuffer().SetLength(3);
    const TPoint3D corners[3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}};
    for (int i = 0; i < 3; ++i) {
        data.VertexBuffer().SetVertices(i, corners[i]);
        data.IndexBuffer().SetIndices(i, uint32_t(i));
    }
    // The default material lights the line, so its exact value depends on the
    // lighting; what shows the box colour (cornflower blue) is its channel
    // order, blue over green over red, unlike the clear blue or the red quad.
    const uint32_t c = TKorvaneMesh::DesignBoxColor;
    ASSERT_TRUE((c & 0xFF) > ((c >> 8) & 0xFF) && ((c >> 8) & 0xFF) > ((c >> 16) & 0xFF));
    auto isBoxColour = [](const std::array<uint8_t, 4>& APixel) {
        return APixel[2] > APixel[1] && APixel[1] > APixel[0] && APixel[0] > 32;
    };
    // A line crosses x = -0.5 or y = -0.5 on one of the two pixels either side of it.
    auto lineAt = [&](bool AVertical) {
        for (int p : {15, 16}) {
            const auto pixel = AVertical ? FFrame->ReadPixel(p, Size / 2) : FFrame->ReadPixel(Size / 2, p);
            if (isBoxColour(pixel)) return true;
        }
        return false;
    };

    EnableDesigning(mesh);
    mesh->RenderInternal();
    EXPECT_TRUE(lineAt(true)) << "left edge";
    EXPECT_TRUE(lineAt(false)) << "bottom edge";
    EXPECT_TRUE(NearColor(At(0, 0), Clear)) << "an outline, not a filled box";
    EXPECT_TRUE(CornersClear());

    DisableDesigning(mesh);
    FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
    mesh->RenderInternal();
    EXPECT_FALSE(lineAt(true));
    EXPECT_FALSE(lineAt(false));
}

// The mesh that has the focus outlines its box in yellow; the focus leaves
// with a mesh that is freed.
TEST_F(MeshRender, TheFocusedMeshsDesignBoxIsYellow)
{
    auto* mesh = AddNode<TKorvaneMesh>(1, 1);
    mesh->SetWrapMode(TMeshWrapMode::Resize);
    TMeshData& data = mesh->MeshData();
    data.VertexBuffer().SetLength(2);
    data.VertexBuffer().SetVertices(0, TPoint3D(-0.5f, -0.5f, 0));
    data.VertexBuffer().SetVertices(1, TPoint3D(0.5f, 0.5f, 0));
    EnableDesigning(mesh);
    // The left edge crosses x = -0.5 on one of the two pixels either side of it.
    auto leftEdge = [&](bool (*AIs)(const std::array<uint8_t, 4>&)) {
        FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        mesh->RenderInternal();
        for (int p : {15, 16})
            if (AIs(FFrame->ReadPixel(p, Size / 2))) return true;
        return false;
    };
    auto yellow = [](const std::array<uint8_t, 4>& APixel) {
        return APixel[0] > 32 && APixel[1] > 32 && APixel[2] * 4 < std::min(APixel[0], APixel[1]);
    };
    auto cornflower = [](const std::array<uint8_t, 4>& APixel) {
        return APixel[2] > APixel[1] && APixel[1] > APixel[0] && APixel[0] > 32;
    };
    EXPECT_FALSE(mesh->IsFocused());
    EXPECT_TRUE(leftEdge(cornflower));
    EXPECT_FALSE(leftEdge(yellow));

    mesh->SetFocus();
    EXPECT_TRUE(mesh->IsFocused());
    EXPECT_TRUE(leftEdge(yellow));
    EXPECT_FALSE(leftEdge(cornflower));

    auto* other = AddNode<TKorvaneMesh>(1, 1);
    other->SetFocus();
    EXPECT_FALSE(mesh->IsFocused());
    EXPECT_TRUE(leftEdge(cornflower)) << "the focus moved on";
    other->Free();
    EXPECT_EQ(FViewport->Focused3D(), nullptr) << "a freed mesh takes the focus with it";
    DisableDesigning(mesh);
}

// A static mesh whose vertex groups each hold one half of a quad: the groups
// draw their halves from the parent's one vertex buffer on the GPU.
TEST_F(MeshRender, StaticVertexGroupsDrawFromTheParentsOneVertexBuffer)
{
    TMeshData data(TKorvaneMesh::VertexFormat, 4, 6);
    const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    for (int i = 0; i < 4; ++i) data.VertexBuffer().SetVertices(i, corners[i]);
    const std::vector<uint32_t> order = {0, 2, 1, 0, 3, 2};
    for (int i = 0; i < 6; ++i) data.IndexBuffer().SetIndices(i, order[i]);
    auto* def = new TMeshDef(nullptr); // standalone: the node frees it
    def->ApplyFromMeshData(&data);
    for (int half = 0; half < 2; ++half) {
        auto* group = new TVertexGroupDef(def);
        group->SetId(half ? "second" : "first");
        group->AddIndices(order, half * 3, 3, 0);
        def->AddMesh(group);
    }
    def->SetIsStatic(true);

    auto* mesh = AddNode<TKorvaneMesh>(1, 1);
    mesh->LoadFromDefinition(def);
    ASSERT_EQ(mesh->ChildrenCount(), 2);
    TKorvaneVertexGroup* groups[2];
    for (int half = 0; half < 2; ++half) {
        groups[half] = dynamic_cast<TKorvaneVertexGroup*>(mesh->Children(half));
        ASSERT_NE(groups[half], nullptr);
        groups[half]->SetMaterialSource(FSource.get());
    }
    // One GL name for the vertices of all three; each group its own indices.
    auto* first = static_cast<TCustomMeshDef*>(groups[0]->MeshDef());
    auto* second = static_cast<TCustomMeshDef*>(groups[1]->MeshDef());
    ASSERT_NE(first->DrawCache(), nullptr);
    ASSERT_NE(second->DrawCache(), nullptr);
    const uint32_t vertices = def->DrawCache()->GetComponent(TMeshBufferComponent::All)->Handle();
    EXPECT_EQ(first->DrawCache()->GetComponent(TMeshBufferComponent::All)->Handle(), vertices);
    EXPECT_EQ(second->DrawCache()->GetComponent(TMeshBufferComponent::All)->Handle(), vertices);
    EXPECT_NE(first->DrawCache()->GetComponent(TMeshBufferComponent::Indices)->Handle(),
              second->DrawCache()->GetComponent(TMeshBufferComponent::Indices)->Handle());

    // Each half on its side of the diagonal; the parent draws through its groups only.
    const std::pair<float, float> inFirst{0.3f, -0.3f}, inSecond{-0.3f, 0.3f};
    mesh->RenderInternal();
    EXPECT_TRUE(NearColor(At(inFirst.first, inFirst.second), Clear));
    groups[0]->RenderInternal();
    const bool firstRed = NearColor(At(inFirst.first, inFirst.second), Red);
    const bool secondRed = NearColor(At(inSecond.first, inSecond.second), Red);
    EXPECT_NE(firstRed, secondRed) << "one half only";
    groups[1]->RenderInternal();
    EXPECT_TRUE(NearColor(At(inFirst.first, inFirst.second), Red));
    EXPECT_TRUE(NearColor(At(inSecond.first, inSecond.second), Red));
    EXPECT_TRUE(CornersClear());
}

TEST_F(MeshRender, AModelsWireframeDrawsTheEdgesOfItsMeshesTrianglesInItsColour)
{
    TKorvaneModel* model = nullptr;
    Owned<TKorvaneMesh> mesh = AddQuadInModel(model, TPoint3D(0, 0, -1));
    const std::array<uint8_t, 4> yellow{255, 255, 0, 255};
    ASSERT_EQ(model->WireframeColor(), TKorvaneModel::DefaultWireframeColor) << "opaque yellow from the start";
    // The diagonal runs through the pixels whose column equals their row.
    auto onDiagonal = [&](const std::array<uint8_t, 4>& AColor) {
        for (int p : {Size / 2 - 1, Size / 2})
            if (NearColor(FFrame->ReadPixel(p, p), AColor)) return true;
        return false;
    };
    const std::pair<float, float> inside[2] = {{0.2f, -0.2f}, {-0.2f, 0.2f}};

    mesh->RenderInternal();
    EXPECT_TRUE(onDiagonal(Red)) << "no wireframe while it is off";
    EXPECT_FALSE(LineNear(-0.5f, 0, true, yellow));

    model->SetWireframe(true);
    mesh->RenderInternal();
    EXPECT_TRUE(onDiagonal(yellow)) << "the edge the two triangles share";
    EXPECT_FALSE(onDiagonal(Red));
    EXPECT_TRUE(LineNear(-0.5f, 0, true, yellow)) << "left edge";
    EXPECT_TRUE(LineNear(0.5f, 0, true, yellow)) << "right edge";
    EXPECT_TRUE(LineNear(-0.5f, 0, false, yellow)) << "bottom edge";
    EXPECT_TRUE(LineNear(0.5f, 0, false, yellow)) << "top edge";
    for (auto [x, y] : inside) EXPECT_TRUE(NearColor(At(x, y), Red)) << "inside a triangle at " << x << ", " << y;
    EXPECT_TRUE(CornersClear());

    // Another colour, and no drawing without a wireframe material.
    model->SetWireframeColor(0xFF00FFFF);
    mesh->RenderInternal();
    EXPECT_TRUE(onDiagonal({0, 255, 255, 255}));
    model->FreeWireframeMaterial();
    FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
    mesh->RenderInternal();
    EXPECT_TRUE(onDiagonal(Red));

    // A triangle naming a vertex the buffer lacks is refused before anything is drawn.
    TIndexBuffer beyond(3, TIndexFormat::UInt32);
    for (int i = 0; i < 3; ++i) beyond.SetIndices(i, uint32_t(i * 2));
    TOwned<TMaterialSource> lines;
    EXPECT_EQ(MessageOf<ERangeError>([&] {
                  DrawTriangleEdges(FContext.get(), mesh->MeshData().VertexBuffer(), beyond,
                                    LineMaterial(lines, 0xFFFFFF00), 1);
              }),
              "triangle index 4 beyond the 4 vertices");
}

TEST_F(MeshRender, InsideAModelTheModelsShowNormalsAndColourDrawTheMeshesNormals)
{
    // Normals down the frame: their lines leave the quad's bottom corners.
    TKorvaneModel* model = nullptr;
    Owned<TKorvaneMesh> mesh = AddQuadInModel(model, TPoint3D(0, -1, 0));
    const std::array<uint8_t, 4> green{0, 255, 0, 255}, magenta{255, 0, 255, 255};
    model->SetNormalsColor(0xFF00FF00);
    mesh->SetNormalsColor(0xFFFF00FF);
    auto lineBelowCorner = [&](const std::array<uint8_t, 4>& AColor) { return LineNear(-0.5f, -0.65f, true, AColor); };

    // The mesh's own switch does not count inside a model.
    mesh->SetShowNormals(true);
    mesh->RenderInternal();
    EXPECT_TRUE(NearColor(At(0, 0), Red));
    EXPECT_FALSE(lineBelowCorner(green));
    EXPECT_FALSE(lineBelowCorner(magenta));

    model->SetShowNormals(true);
    mesh->RenderInternal();
    EXPECT_TRUE(lineBelowCorner(green)) << "the normal's line in the model's NormalsColor";
    EXPECT_FALSE(lineBelowCorner(magenta));
    EXPECT_TRUE(NearColor(At(0, -0.65f), Clear)) << "between the corners' lines";

    model->SetShowNormals(false);
    FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF0000FF, 1.0f, 0);
    mesh->RenderInternal();
    EXPECT_FALSE(lineBelowCorner(green)) << "hidden again";
}
