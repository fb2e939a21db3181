// The mesh node without drawing: the primitives' geometry, the mesh matrix of
// each wrap mode, the instance cache, opacity, vertices and sub-meshes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Korvane.Cube.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.Mesh.h"
#include "Korvane.Plane.h"
#include "TestHelpers.h"

using namespace korvane;
using test::MessageOf;
using test::Owned;

namespace {

// Each axis is checked on its own against an absolute tolerance, and the checks do not stop the
// test, so all three misses can show at once, each labelled with AWhat.
void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, const std::string& AWhat, float ATolerance = 1e-4f)
{
    EXPECT_NEAR(AActual.X, AExpected.X, ATolerance) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance) << AWhat;
}

// All sixteen entries are compared with a fixed absolute tolerance of 1e-4, and each failure names
// the row and column where it happened.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, const std::string& AWhat)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(A.M[r][c], B.M[r][c], 1e-4f) << AWhat << " at " << r << "," << c;
}

// The geometry a primitive moved into its definition.
struct TCounts {
    // Both counts are -1 when the primitive has no definition or lacks a vertex or index source,
    // so no real count can match.
    int Vertices, Indices;
};

template <class TPrimitive>
TCounts CountsOf(TPrimitive& AMesh)
{
    TMeshDef* def = AMesh.MeshDef();
    // An absent definition or source gives -1 instead of being dereferenced, so a primitive that
    // built nothing fails the count checks instead of crashing.
    if (!def || !def->VertexSource() || !def->IndexSource()) return {-1, -1};
    return {def->VertexSource()->Length(), def->IndexSource()->Length()};
}

} // namespace

// ---------------------------------------------------------------- primitives

TEST(Primitives, CubeAndPlaneCountsFollowTheSubdivisions)
{
    // W, H and D are the requested subdivisions; Vertices and Indices are what the definition must
    // then hold.
    struct TCase {
        int W, H, D;
        int Vertices, Indices;
    };
    // Every subdivision cell of every face has four vertices of its own and six indices. With
    // 2x3x4 the faces have 2*(2*3 + 4*3 + 2*4) = 52 cells, giving 52*4 = 208 vertices and 52*6 =
    // 312 indices. Zero and negative subdivisions count as 1, which gives the 24 and 36 of a plain
    // cube.
    const TCase cubes[] = {{1, 1, 1, 24, 36}, {2, 3, 4, 208, 312}, {0, -3, 1, 24, 36}};
    for (const TCase& c : cubes) {
        Owned<TKorvaneCube> cube(new TKorvaneCube(nullptr));
        cube->SetSubdivisionsWidth(c.W);
        cube->SetSubdivisionsHeight(c.H);
        cube->SetSubdivisionsDepth(c.D);
        const TCounts counts = CountsOf(*cube);
        EXPECT_EQ(counts.Vertices, c.Vertices) << c.W << "x" << c.H << "x" << c.D;
        EXPECT_EQ(counts.Indices, c.Indices) << c.W << "x" << c.H << "x" << c.D;
        // The value -3 must not be kept; the getter reports at least 1.
        EXPECT_GE(cube->SubdivisionsHeight(), 1);
        // The geometry lives in the definition only.
        EXPECT_EQ(cube->MeshData().VertexBuffer().Length(), 0);
        // The cube is static: the primitive builds its geometry in the definition, and this flag
        // is also expected.
        EXPECT_TRUE(cube->IsStatic());
    }
    // The plane is a shared grid of (W+1)*(H+1) vertices for each of its two sides, with two
    // triangles per cell. With 4x2 that is 2*5*3 = 30 vertices and 2*8*6 = 96 indices. A width of
    // zero or less acts as 1, so it matches the 1x1 plane's 8 and 12.
    const TCase planes[] = {{1, 1, 0, 8, 12}, {4, 2, 0, 30, 96}, {0, 0, 0, 8, 12}, {-2, 1, 0, 8, 12}};
    for (const TCase& c : planes) {
        Owned<TKorvanePlane> plane(new TKorvanePlane(nullptr));
        plane->SetSubdivisionsWidth(c.W);
        plane->SetSubdivisionsHeight(c.H);
        const TCounts counts = CountsOf(*plane);
        EXPECT_EQ(counts.Vertices, c.Vertices) << c.W << "x" << c.H;
        EXPECT_EQ(counts.Indices, c.Indices) << c.W << "x" << c.H;
        // The clamp shows in the getter too: 0 and -2 are read back as 1.
        EXPECT_EQ(plane->SubdivisionsWidth(), c.W <= 0 ? 1 : c.W);
    }
}

TEST(Primitives, CubeIndicesStayInsideTheVerticesAndEveryFaceKeepsItsNormal)
{
    Owned<TKorvaneCube> cube(new TKorvaneCube(nullptr));
    cube->SetSubdivisionsWidth(2);
    cube->SetSubdivisionsDepth(3);
    TMeshDef* def = cube->MeshDef();
    const TVertexBuffer& vb = *def->VertexSource();
    const TIndexBuffer& ib = *def->IndexSource();
    // Asserting stops at the first index outside the vertex buffer, so the vertex loop below never
    // reads a position through a bad index.
    for (int32_t i = 0; i < ib.Length(); ++i) ASSERT_LT(ib.Indices(i), uint32_t(vb.Length())) << i;
    // Every vertex lies on the face its normal names.
    for (int32_t v = 0; v < vb.Length(); ++v) {
        const TPoint3D p = vb.Vertices(v), n = vb.Normals(v);
        // Each face of the unit cube lies 0.5 from the origin along its own unit normal. The dot
        // product of every vertex on it with that normal is therefore 0.5, and a vertex given
        // another face's normal would give 0 or -0.5.
        EXPECT_NEAR(p.DotProduct(n), 0.5f, 1e-5f) << v;
    }
    // The box is taken from the definition's vertices and must be the unit cube centred on the
    // origin.
    const TBoundingBox box = def->GetBoundingBox();
    ExpectNear(box.MinPoint(), TPoint3D(-0.5f, -0.5f, -0.5f), "cube min");
    ExpectNear(box.MaxPoint(), TPoint3D(0.5f, 0.5f, 0.5f), "cube max");
}

TEST(Primitives, PlaneFrontFacesMinusZWithTextureOriginAtItsLowCorner)
{
    Owned<TKorvanePlane> plane(new TKorvanePlane(nullptr));
    plane->SetSubdivisionsWidth(2);
    TMeshDef* def = plane->MeshDef();
    const TVertexBuffer& vb = *def->VertexSource();
    ExpectNear(vb.Vertices(0), TPoint3D(-0.5f, -0.5f, 0), "vertex 0");
    EXPECT_EQ(vb.TexCoord0(0), TPointF(0, 0));
    ExpectNear(vb.Normals(0), TPoint3D(0, 0, -1), "front normal");
    // The back side's vertices follow the front side's, so the middle index is the first back
    // vertex. At width 2 each side has 3*2 = 6 vertices, so n is 6.
    const int32_t n = vb.Length() / 2;
    ExpectNear(vb.Normals(n), TPoint3D(0, 0, 1), "back normal");
    // The winding agrees with the stored normals: the first half of the
    // triangles faces -Z, the second +Z.
    def->CalcFaceNormals(false, false);
    const std::vector<TPoint3D>& faces = def->FaceNormals();
    // Two cells on each of two sides, with two triangles per cell, give 8 face normals; the first
    // four belong to the front side.
    ASSERT_EQ(faces.size(), 8u);
    for (size_t t = 0; t < 4; ++t) ExpectNear(faces[t], TPoint3D(0, 0, -1), "front triangle " + std::to_string(t));
    for (size_t t = 4; t < 8; ++t) ExpectNear(faces[t], TPoint3D(0, 0, 1), "back triangle " + std::to_string(t));
}

TEST(Primitives, WidthScalesThePlaneThroughTheMeshMatrixOnly)
{
    Owned<TKorvanePlane> plane(new TKorvanePlane(nullptr));
    const std::vector<TPoint3D> before = plane->MeshDef()->GetVertexPositions();
    plane->SetWidth(3);
    // The vertex positions in the definition must not change; only the mesh matrix carries the
    // width.
    EXPECT_EQ(plane->MeshDef()->GetVertexPositions(), before);
    // The width of 3 scales x by 3 and leaves the default height of 1, so the corner (0.5, 0.5)
    // moves to (1.5, 0.5).
    ExpectNear(TPoint3D(0.5f, 0.5f, 0) * plane->GetMeshMatrix(), TPoint3D(1.5f, 0.5f, 0), "corner");
}

// ---------------------------------------------------------------- mesh matrix

TEST(MeshMatrix, EachWrapModeMapsTheDataBoxIntoTheNodeBox)
{
    // DataMin and DataMax are the two vertices that make up the data box. Size is the node's size,
    // and the Expected points are where the mesh matrix must carry the two data corners.
    struct TCase {
        const char* Name;
        TMeshWrapMode Mode;
        TPoint3D DataMin, DataMax;
        TPoint3D Size;
        TPoint3D ExpectedMin, ExpectedMax;
    };
    // In Stretch, x spans 2 and must span 4, so it is scaled by 2 and centred at -2..2; y goes
    // from a span of 4 to 2, giving -1..1. In the first Fit case every axis is scaled by 2, the
    // smallest of 4/2, 4/1 and 4/1. In the second the factor is 0.5, the smallest of 1/2, 2/2 and
    // 4/2.
    const TCase cases[] = {
        {"original scales unit data", TMeshWrapMode::Original, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {50, 50, 1},
         {-25, -25, -0.5f}, {25, 25, 0.5f}},
        {"resize draws unscaled", TMeshWrapMode::Resize, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {50, 50, 1},
         {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
        {"stretch keeps the flat axis and centres it", TMeshWrapMode::Stretch, {0, 0, 0}, {2, 4, 0}, {4, 2, 3},
         {-2, -1, -1.5f}, {2, 1, -1.5f}},
        {"fit scales up keeping proportions", TMeshWrapMode::Fit, {0, 0, 0}, {2, 1, 1}, {4, 4, 4}, {-2, -1, -1},
         {2, 1, 1}},
        {"fit scales down to the narrowest axis", TMeshWrapMode::Fit, {-1, -1, -1}, {1, 1, 1}, {1, 2, 4},
         {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
    };
    // Each case gets a fresh mesh whose only data is the two corner vertices, so the data box is
    // exactly DataMin to DataMax.
    for (const TCase& c : cases) {
        Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
        TVertexBuffer& vb = mesh->MeshData().VertexBuffer();
        vb.SetLength(2);
        vb.SetVertices(0, c.DataMin);
        vb.SetVertices(1, c.DataMax);
        // The size is set before the wrap mode, and the matrix is read only after both are set.
        mesh->SetSize(c.Size.X, c.Size.Y, c.Size.Z);
        mesh->SetWrapMode(c.Mode);
        const TMatrix3D m = mesh->GetMeshMatrix();
        ExpectNear(c.DataMin * m, c.ExpectedMin, std::string(c.Name) + ": min");
        ExpectNear(c.DataMax * m, c.ExpectedMax, std::string(c.Name) + ": max");
    }
}

TEST(MeshMatrix, AnInvertedOrEmptyBoxGivesTheIdentity)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    mesh->SetSize(5, 5, 5);
    // No vertices: the box is the empty one at the origin, which Fit cannot scale.
    mesh->SetWrapMode(TMeshWrapMode::Fit);
    // With no extent there is nothing to divide by, so the matrix falls back to the identity; it
    // is not a zero scale.
    ExpectMatrixNear(mesh->GetMeshMatrix(), TMatrix3D::Identity(), "empty fit");
}

TEST(MeshMatrix, SubMeshesTakeTheWrapModeAndTheBoundingBoxUnitesThem)
{
    Owned<TKorvaneMesh> parent(new TKorvaneMesh(nullptr));
    auto* child = new TKorvaneMesh(parent.get());
    child->SetParent(parent.get());
    // Giving the child its parent also adds it to the parent's list of sub-meshes.
    ASSERT_EQ(parent->Meshes().size(), 1u);
    EXPECT_EQ(parent->Meshes()[0], child);
    parent->SetWrapMode(TMeshWrapMode::Resize);
    // The wrap mode passes down to sub-meshes that already exist.
    EXPECT_EQ(child->WrapMode(), TMeshWrapMode::Resize);

    TVertexBuffer& pv = parent->MeshData().VertexBuffer();
    pv.SetLength(2);
    pv.SetVertices(0, TPoint3D(0, 0, 0));
    pv.SetVertices(1, TPoint3D(1, 1, 1));
    TVertexBuffer& cv = child->MeshData().VertexBuffer();
    cv.SetLength(2);
    cv.SetVertices(0, TPoint3D(-2, 0, 0));
    cv.SetVertices(1, TPoint3D(0, 3, 0.5f));
    // The united box is the smallest box holding both data boxes: min(0, -2) = -2 on x and max(1,
    // 3) = 3 on y.
    const TBoundingBox box = parent->GetBoundingBox();
    ExpectNear(box.MinPoint(), TPoint3D(-2, 0, 0), "united min");
    ExpectNear(box.MaxPoint(), TPoint3D(1, 3, 1), "united max");

    // A freed sub-mesh leaves its parent's list (the parent would draw it otherwise).
    child->Free();
    EXPECT_TRUE(parent->Meshes().empty());
    // With the child gone, the box is again the parent's own, from (0,0,0) to (1,1,1).
    ExpectNear(parent->GetBoundingBox().MinPoint(), TPoint3D(0, 0, 0), "own min");
}

// ---------------------------------------------------------------- instances

TEST(MeshInstances, TheCacheFollowsItemsAndRawInstances)
{
    const TMatrix3D a = TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3));
    const TMatrix3D b = TMatrix3D::CreateScaling(TPoint3D(2, 2, 2));
    const TMatrix3D c = TMatrix3D::CreateTranslation(TPoint3D(-4, 0, 0));
    const TMatrix3D I = TMatrix3D::Identity();
    struct TCase {
        const char* Name;
        std::function<void(TKorvaneMesh&)> Act;
        std::vector<TMatrix3D> Expected;
    };
    // Element 0 of the cache is always the identity for the mesh itself. Items and raw instances
    // add elements after it. Adding an item rebuilds the cache from the items alone, so it drops
    // the raw instance a.
    const TCase cases[] = {
        {"no instances draws once", [](TKorvaneMesh&) {}, {I}},
        {"two items follow the mesh's own element",
         [&](TKorvaneMesh& m) {
             m.AddInstanceItem("a", a);
             m.AddInstanceItem("b", b);
         },
         {I, a, b}},
        {"a raw instance on an empty cache is element 1",
         [&](TKorvaneMesh& m) { EXPECT_EQ(m.AddInstance(a), 1); },
         {I, a}},
        {"an item added afterwards rebuilds from the items",
         [&](TKorvaneMesh& m) {
             m.AddInstance(a);
             EXPECT_EQ(m.AddInstanceItem("b", b), 0);
         },
         {I, b}},
        {"deleting element 0 of raw instances resets it",
         [&](TKorvaneMesh& m) {
             m.AddInstance(a);
             m.SetInstance(0, c);
             // Deleting element 0 does not remove the mesh's own draw; it puts the identity back
             // in place of c.
             EXPECT_TRUE(m.Instances()->DeleteInstance(0));
         },
         {I, a}},
        {"deleting a raw element removes it",
         [&](TKorvaneMesh& m) {
             m.AddInstance(a);
             m.AddInstance(b);
             EXPECT_TRUE(m.Instances()->DeleteInstance(1));
             // After one raw element is removed, only indices 0 and 1 remain, so 2 is refused.
             EXPECT_FALSE(m.Instances()->DeleteInstance(2));
         },
         {I, b}},
        {"deleting an item rebuilds",
         [&](TKorvaneMesh& m) {
             m.AddInstanceItem("a", a);
             m.AddInstanceItem("b", b);
             EXPECT_TRUE(m.DeleteInstance(0));
             // Index 1 is refused because one item remains once item 0 is gone; item indices are
             // not cache indices.
             EXPECT_FALSE(m.DeleteInstance(1));
         },
         {I, b}},
        {"clearing leaves the mesh alone",
         [&](TKorvaneMesh& m) {
             m.AddInstanceItem("a", a);
             m.ClearInstances();
         },
         {I}},
    };
    for (const TCase& tc : cases) {
        Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
        tc.Act(*mesh);
        TKorvaneMeshInstances* instances = mesh->Instances();
        // Asserting on the count first keeps the loop below from asking for an element past the
        // end of the cache.
        ASSERT_EQ(instances->CachedInstancesCount(), int(tc.Expected.size())) << tc.Name;
        for (size_t i = 0; i < tc.Expected.size(); ++i)
            ExpectMatrixNear(instances->GetInstance(int(i)), tc.Expected[i], std::string(tc.Name) + " #" + std::to_string(i));
    }
}

TEST(MeshInstances, ItemPartsComposeTheMatrixAndRotationsWrapAround)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    TKorvaneMeshInstance* item = mesh->AddInstanceItem("one");
    EXPECT_EQ(item->DisplayName(), "one");
    item->Scale().SetPoint(TPoint3D(2, 1, 1));
    item->Position().SetPoint(TPoint3D(0, 5, 0));
    item->RotationAngle().SetX(370);
    // 370 degrees is stored wrapped to 10.
    EXPECT_FLOAT_EQ(item->RotationAngle().X(), 10);
    // Points are multiplied on the left, so the scaling applies first, then the rotation, then the
    // translation.
    const TMatrix3D expected = TMatrix3D::CreateScaling(TPoint3D(2, 1, 1)) *
                               TMatrix3D::CreateRotation(TPoint3D(1, 0, 0), DegToRad(10)) *
                               TMatrix3D::CreateTranslation(TPoint3D(0, 5, 0));
    ExpectMatrixNear(item->Transform(), expected, "item");
    // The item's matrix is also the cache's element 1, right after the mesh's own identity.
    ExpectMatrixNear(mesh->GetInstance(1), expected, "cache");
    // Another 10 degrees from the wrapped value turns 10 degrees more, not 350 back.
    item->RotationAngle().SetX(20);
    ExpectMatrixNear(item->Transform(),
                     TMatrix3D::CreateScaling(TPoint3D(2, 1, 1)) *
                         TMatrix3D::CreateRotation(TPoint3D(1, 0, 0), DegToRad(20)) *
                         TMatrix3D::CreateTranslation(TPoint3D(0, 5, 0)),
                     "second turn");
    // A rotation centre turns about that point.
    item->RotationCenter().SetPoint(TPoint3D(0, 1, 0));
    const TPoint3D onCentre = TPoint3D(0, 1, 0) * item->Transform();
    // The point (0,1,0) is the centre, so the rotation leaves it where it is. It has x = 0, so the
    // x scaling of 2 does not move it either, and the translation of 5 carries it to y = 6.
    ExpectNear(onCentre, TPoint3D(0, 6, 0), "the centre stays in place");
}

TEST(MeshInstances, IndexFailuresAndSubMeshesSharingTheCache)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    // A mesh without instances has only cache element 0, so index 1 is out of range.
    EXPECT_EQ(MessageOf([&] { mesh->GetInstance(1); }),
              "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(MessageOf([&] { mesh->SetInstance(-1, TMatrix3D::Identity()); }),
              "failed to set instance transformation - invalid instance index");

    auto* child = new TKorvaneMesh(mesh.get());
    child->SetParent(mesh.get());
    const TMatrix3D a = TMatrix3D::CreateTranslation(TPoint3D(3, 0, 0));
    mesh->AddInstanceItem("a", a);
    // The child exists before the item is added, and it still sees both elements, identity and a,
    // through the shared cache.
    ASSERT_EQ(child->Instances()->CachedInstancesCount(), 2);
    ExpectMatrixNear(child->GetInstance(1), a, "the sub-mesh's copy");
}

// ---------------------------------------------------------------- settings and vertices

TEST(MeshSettings, OpacityValueAboveOneMakesTheMeshOpaque)
{
    struct TCase {
        float Value;
        bool Opaque;
        float Opacity;
    };
    // Only values above 1 make the mesh opaque. The opacity is then clamped to 1, while exactly
    // 1.0 keeps Opaque false.
    const TCase cases[] = {{1.0f, false, 1.0f}, {1.5f, true, 1.0f}, {0.25f, false, 0.25f}};
    for (const TCase& c : cases) {
        Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
        auto* child = new TKorvaneMesh(mesh.get());
        child->SetParent(mesh.get());
        mesh->SetOpacityValue(c.Value);
        // The parent's setting must also show on the child made before it was set.
        for (TKorvaneMesh* m : {mesh.get(), child}) {
            EXPECT_EQ(m->Opaque(), c.Opaque) << c.Value;
            EXPECT_FLOAT_EQ(m->Opacity(), c.Opacity) << c.Value;
        }
    }
}

TEST(MeshSettings, VisibilityHitTestAndTwoSideReachEverySubMesh)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    auto* child = new TKorvaneMesh(mesh.get());
    child->SetParent(mesh.get());
    auto* grandChild = new TKorvaneMesh(mesh.get());
    grandChild->SetParent(child);
    mesh->SetVisibility(false);
    mesh->SetHitTestValue(true);
    mesh->SetTwoSide(true);
    // The grandchild is reached through the child, so each setting has to pass down more than one
    // level.
    for (TKorvaneMesh* m : {mesh.get(), child, grandChild}) {
        EXPECT_FALSE(m->Visible());
        EXPECT_TRUE(m->HitTest());
        EXPECT_TRUE(m->TwoSide());
    }
}

TEST(MeshSettings, SetVerticesMovesListedVerticesAndRefusesAnIndexPastTheEnd)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    TVertexBuffer& vb = mesh->MeshData().VertexBuffer();
    vb.SetLength(3);
    TVertexData moved;
    moved.Position = TPoint3D(7, 8, 9);
    mesh->SetVertices({{1, moved}});
    // Only the listed index moves; the other vertices keep their default position.
    EXPECT_EQ(mesh->GetCoordinates(), (std::vector<TPoint3D>{TPoint3D(), TPoint3D(7, 8, 9), TPoint3D()}));
    // Each bad call lists the valid index 0 before the bad one. Index 3 is one past the three
    // vertices, and -1 is below zero.
    for (int bad : {3, -1})
        EXPECT_EQ(MessageOf([&] { mesh->SetVertices({{0, moved}, {bad, moved}}); }),
                  "failed to set vertices in mesh - invalid index")
            << bad;
    // A refused call changes nothing.
    EXPECT_EQ(vb.Vertices(0), TPoint3D());
}

TEST(MeshSettings, RayCastHitsTheNearestTriangleOfTheData)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    TMeshData& data = mesh->MeshData();
    data.VertexBuffer().SetLength(6);
    data.IndexBuffer().SetLength(6);
    // Two parallel triangles, the first at z = 2 and the second at z = 1, both covering (0,0) in x
    // and y.
    const TPoint3D corners[6] = {{-1, -1, 2}, {1, -1, 2}, {0, 1, 2}, {-1, -1, 1}, {1, -1, 1}, {0, 1, 1}};
    for (int i = 0; i < 6; ++i) {
        data.VertexBuffer().SetVertices(i, corners[i]);
        data.IndexBuffer().SetIndices(i, uint32_t(i));
    }
    TPoint3D hit, normal;
    ASSERT_TRUE(mesh->RayCastIntersect(TPoint3D(0, 0, -5), TPoint3D(0, 0, 1), hit, normal));
    // The ray from z = -5 along +z meets z = 1 before z = 2, so the nearer second triangle is
    // reported.
    ExpectNear(hit, TPoint3D(0, 0, 1), "nearest hit");
    ExpectNear(normal, TPoint3D(0, 0, -1), "normal towards the ray");
    // At x = y = 5 the ray passes beside both triangles.
    EXPECT_FALSE(mesh->RayCastIntersect(TPoint3D(5, 5, -5), TPoint3D(0, 0, 1), hit, normal));
    // Starting at z = 5 and going along +z, both triangles lie behind the origin of the ray.
    EXPECT_FALSE(mesh->RayCastIntersect(TPoint3D(0, 0, 5), TPoint3D(0, 0, 1), hit, normal)) << "behind the ray";
}

TEST(MeshData, SmoothNormalsWeldCornersAndTangentsFollowTextureCoordinates)
{
    // Two triangles meeting at an edge with a right angle between them.
    TMeshData data(TKorvaneMesh::VertexFormat, 6, 6);
    TVertexBuffer& vb = data.VertexBuffer();
    // The first triangle lies in the plane z = 0 with face normal (0,0,1). The second lies in x =
    // 0 with face normal (1,0,0), and both contain (0,0,0) and (0,1,0).
    const TPoint3D p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const TPointF uv[6] = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        vb.SetVertices(i, p[i]);
        vb.SetTexCoord0(i, uv[i]);
        data.IndexBuffer().SetIndices(i, uint32_t(i));
    }
    // Vertices closer than 0.001 count as one corner. Each face normal is unit length, so their
    // average normalised is (s, 0, s) with s = 1/sqrt(2).
    data.CalcSmoothNormals(0.001f);
    const float s = 1 / std::sqrt(2.0f);
    // The shared corners (0,0,0) and (0,1,0) average both faces; the others keep their own.
    ExpectNear(vb.Normals(0), TPoint3D(s, 0, s), "shared corner");
    ExpectNear(vb.Normals(4), TPoint3D(s, 0, s), "shared corner, second triangle");
    ExpectNear(vb.Normals(1), TPoint3D(0, 0, 1), "first face only");
    ExpectNear(vb.Normals(5), TPoint3D(1, 0, 0), "second face only");
    data.CalcTangentBinormals();
    // In the first triangle, u grows from vertex 0 to vertex 1 along +x and v along +y, so the
    // tangent and binormal follow those axes.
    ExpectNear(vb.Tangents(1), TPoint3D(1, 0, 0), "tangent along u");
    ExpectNear(vb.BiNormals(1), TPoint3D(0, 1, 0), "binormal along v");
    const TBoundingBox box = data.BoundingBox();
    ExpectNear(box.MaxPoint(), TPoint3D(1, 1, 1), "box");
    // Without vertices the box last found stays.
    vb.SetLength(0);
    // Emptying the buffer does not reset the box; the last box found is returned again.
    ExpectNear(data.BoundingBox().MaxPoint(), TPoint3D(1, 1, 1), "kept box");
}

TEST(MeshData, FitIntoKeepsProportionsAndCentres)
{
    float ratio = 0;
    // The 4x2x1 box must shrink into a 2x2x2 box. Its widest span, x, sets the factor: 4 becomes
    // 2, and ratio reports 2 as the divisor. Every axis is halved and centred, giving -1..1,
    // -0.5..0.5 and -0.25..0.25.
    const TBoundingBox fitted = TBoundingBox(0, 0, 0, 4, 2, 1).FitInto(TBoundingBox(-1, -1, -1, 1, 1, 1), ratio);
    EXPECT_FLOAT_EQ(ratio, 2);
    ExpectNear(fitted.MinPoint(), TPoint3D(-1, -0.5f, -0.25f), "min");
    ExpectNear(fitted.MaxPoint(), TPoint3D(1, 0.5f, 0.25f), "max");
    TBoundingBox(1, 1, 1, 1, 1, 1).FitInto(TBoundingBox(-1, -1, -1, 1, 1, 1), ratio);
    // A box of a single point has no extent, so ratio is 0.
    EXPECT_EQ(ratio, 0) << "a box without extent cannot be scaled";
}

TEST(MeshRegistration, TheNodeClassesAreKnownByQualifiedName)
{
    EXPECT_EQ(GetClass("Korvane.Mesh.TKorvaneMesh"), TKorvaneMesh::StaticClass());
    EXPECT_EQ(GetClass("Korvane.Cube.TKorvaneCube"), TKorvaneCube::StaticClass());
    EXPECT_EQ(GetClass("Korvane.Plane.TKorvanePlane"), TKorvanePlane::StaticClass());
    // Made through the registry, a plane comes with its geometry.
    Owned<TComponent> made(GetClass("TKorvanePlane")->CreateComponent(nullptr));
    auto* plane = dynamic_cast<TKorvanePlane*>(made.get());
    ASSERT_NE(plane, nullptr);
    // A plane made through the registry already holds the 8 vertices of the default 1x1 plane,
    // with no setter called.
    EXPECT_EQ(CountsOf(*plane).Vertices, 8);
}

// ---------------------------------------------------------------- vertex joints

TEST(MeshSkinning, VertexJointsAreGeneratedOnceFromTheSkinForTheMeshsOwnVertices)
{
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    auto* def = new TMeshDef(nullptr); // standalone: the node frees it
    // The node's own definition is a triangle of three vertices; these are the positions the
    // joints must copy.
    def->AddPolygon(T3DPolygon{TPoint3D(0, 0, 0), TPoint3D(2, 0, 0), TPoint3D(0, 3, 0)});
    mesh->SetDef(def);
    // The skin's own target is another mesh: the node's vertices count, not its.
    Owned<TMeshDef> other(new TMeshDef(nullptr));
    // The other mesh has four vertices at other positions, so a count or position taken from it
    // would not match the node's.
    other->AddPolygon(T3DPolygon{TPoint3D(5, 5, 5), TPoint3D(6, 5, 5), TPoint3D(5, 6, 5), TPoint3D(6, 6, 5)});
    Owned<TControllerDef> controller(new TControllerDef(other.get()));
    controller->SetSkin(new TSkinDef(controller.get()));
    Owned<TControllerDef> bare(new TControllerDef(other.get()));

    EXPECT_FALSE(mesh->VertexJointsExist());
    mesh->GenerateVertexJoints(bare.get(), TMatrix3D::Identity());
    // A controller without a skin leaves the mesh with no joints at all, not with an empty list.
    EXPECT_FALSE(mesh->VertexJointsExist()) << "a controller without skin gives nothing";
    mesh->GenerateVertexJoints(controller.get(), TMatrix3D::Identity());
    ASSERT_TRUE(mesh->VertexJointsExist());
    TVertexJointsList* joints = mesh->VertexJoints();
    // There is one joint record for each vertex of the node's definition, and each starts with no
    // joints.
    ASSERT_EQ(joints->Count(), def->VertexSource()->Length());
    EXPECT_EQ(joints->Controller(), controller.get());
    for (int i = 0; i < joints->Count(); ++i) {
        EXPECT_EQ(joints->GetItem(i).Position, def->VertexSource()->Vertices(i)) << i;
        EXPECT_EQ(joints->GetItem(i).JointsCount, 0) << i;
    }
    // Generated once: a second call keeps the records and their weights.
    joints->GetItemPtr(0)->JointsCount = 1;
    mesh->GenerateVertexJoints(controller.get(), TMatrix3D::Identity());
    // The second call returns the same list object, and the marked count of 1 is kept.
    EXPECT_EQ(mesh->VertexJoints(), joints);
    EXPECT_EQ(mesh->VertexJoints()->GetItem(0).JointsCount, 1);

    mesh->ClearVertexJoints();
    EXPECT_FALSE(mesh->VertexJointsExist());
    // Clearing frees the list, so the getter returns null and does not give an empty list.
    EXPECT_EQ(mesh->VertexJoints(), nullptr);

    // A mesh without a definition of its own gets none.
    Owned<TKorvaneMesh> empty(new TKorvaneMesh(nullptr));
    // The skinned controller alone is not enough; a mesh with no definition of its own gets no
    // joints.
    empty->GenerateVertexJoints(controller.get(), TMatrix3D::Identity());
    EXPECT_FALSE(empty->VertexJointsExist());
}
