/*
 * Builds a unit cube centred on the origin, with each face split into a grid of quads. RebuildMesh
 * sizes the vertex and index buffers from the three subdivision counts. It then walks the faces in
 * a fixed order, and WriteQuad fills each quad from the TFace table's corner and
 * texture-coordinate functions. Tangents are then computed over the full buffers. On a static
 * build, MoveGeometryToDefinition hands the geometry to the mesh definition and empties the node's
 * own buffers. The subdivision setters clamp to at least 1 and rebuild.
 */
#include "Korvane.Cube.h"

#include "Korvane.Utils.Duplication.h"

#include "Korvane.Context.h"
#include "Korvane.DefTypes.Mesh.h"

namespace korvane {

namespace {

// One face of the cube: its normal, colour, the corners of the quad at grid
// cell (a, b) with steps (da, db), and the texture coordinate of a corner.
struct TFace {
    TPoint3D Normal;
    TAlphaColorF Color;
    // Writes the four corners of the cell whose lower corner is (a, b) on the face's two axes. For
    // every face, the triangle V0, V2, V1 has a right-handed cross product pointing against the
    // face normal, so the fixed index order in WriteQuad gives all six faces the same winding.
    void (*Corners)(float a, float b, float da, float db, TPoint3D (&V)[4]);
    // Maps a corner lying on the face into the 0..1 texture square; for Bottom, the corner (-0.5,
    // -0.5, 0.5) gives (0, 0).
    TPointF (*TexCoord)(const TPoint3D& P);
};

// Bottom and top run over (x, z); front and back over (x, y); right and left over (z, y).
const TFace Bottom{TPoint3D(0, -1, 0), TAlphaColorF(1, 0, 0, 1),
                   [](float x, float z, float dx, float dz, TPoint3D(&V)[4]) {
                       V[0] = {x, -0.5f, z};
                       V[1] = {x + dx, -0.5f, z};
                       V[2] = {x + dx, -0.5f, z + dz};
                       V[3] = {x, -0.5f, z + dz};
                   },
                   [](const TPoint3D& P) { return TPointF(P.X + 0.5f, 0.5f - P.Z); }};
const TFace Top{TPoint3D(0, 1, 0), TAlphaColorF(0, 1, 0, 1),
                [](float x, float z, float dx, float dz, TPoint3D(&V)[4]) {
                    V[0] = {x + dx, 0.5f, z + dz};
                    V[1] = {x + dx, 0.5f, z};
                    V[2] = {x, 0.5f, z};
                    V[3] = {x, 0.5f, z + dz};
                },
                [](const TPoint3D& P) { return TPointF(P.X + 0.5f, P.Z + 0.5f); }};
const TFace Front{TPoint3D(0, 0, 1), TAlphaColorF(0, 0, 1, 1),
                  [](float x, float y, float dx, float dy, TPoint3D(&V)[4]) {
                      V[0] = {x, y, 0.5f};
                      V[1] = {x + dx, y, 0.5f};
                      V[2] = {x + dx, y + dy, 0.5f};
                      V[3] = {x, y + dy, 0.5f};
                  },
                  [](const TPoint3D& P) { return TPointF(0.5f - P.X, P.Y + 0.5f); }};
const TFace Back{TPoint3D(0, 0, -1), TAlphaColorF(0, 1, 1, 1),
                 [](float x, float y, float dx, float dy, TPoint3D(&V)[4]) {
                     V[0] = {x + dx, y + dy, -0.5f};
                     V[1] = {x + dx, y, -0.5f};
                     V[2] = {x, y, -0.5f};
                     V[3] = {x, y + dy, -0.5f};
                 },
                 [](const TPoint3D& P) { return TPointF(P.X + 0.5f, P.Y + 0.5f); }};
const TFace Right{TPoint3D(1, 0, 0), TAlphaColorF(1, 0, 1, 1),
                  [](float z, float y, float dz, float dy, TPoint3D(&V)[4]) {
                      V[0] = {0.5f, y, z};
                      V[1] = {0.5f, y + dy, z};
                      V[2] = {0.5f, y + dy, z + dz};
                      V[3] = {0.5f, y, z + dz};
                  },
                  [](const TPoint3D& P) { return TPointF(P.Z + 0.5f, P.Y + 0.5f); }};
const TFace Left{TPoint3D(-1, 0, 0), TAlphaColorF(1, 1, 0, 1),
                 [](float z, float y, float dz, float dy, TPoint3D(&V)[4]) {
                     V[0] = {-0.5f, y, z};
                     V[1] = {-0.5f, y, z + dz};
                     V[2] = {-0.5f, y + dy, z + dz};
                     V[3] = {-0.5f, y + dy, z};
                 },
                 [](const TPoint3D& P) { return TPointF(0.5f - P.Z, P.Y + 0.5f); }};

// Writes quad AQuad of a face into the buffers.
void WriteQuad(TMeshData& AData, int AQuad, const TFace& AFace, float a, float b, float da, float db)
{
    // Fills the four vertices and six indices of one quad; AQuad alone decides where in the
    // buffers they go.
    TVertexBuffer& vb = AData.VertexBuffer();
    TIndexBuffer& ib = AData.IndexBuffer();
    TPoint3D v[4];
    AFace.Corners(a, b, da, db, v);
    TPointF uv[4];
    for (int k = 0; k < 4; ++k) uv[k] = AFace.TexCoord(v[k]);
    // Tangent and binormal of the triangle V0, V1, V2.
    const TPoint3D e1 = v[1] - v[0], e2 = v[2] - v[0];
    // s and t are the texture-coordinate steps along the edges V0→V1 and V0→V2, and d is their
    // determinant. For a Bottom cell, s1 = dx, t1 = 0, s2 = dx, t2 = -dz, so d = -dx*dz, giving
    // tangent (1, 0, 0) and binormal (0, 0, -1).
    const double s1 = double(uv[1].X) - uv[0].X, t1 = double(uv[1].Y) - uv[0].Y;
    const double s2 = double(uv[2].X) - uv[0].X, t2 = double(uv[2].Y) - uv[0].Y;
    const double d = s1 * t2 - t1 * s2;
    // A zero determinant (texture coordinates that collapse the triangle) gives zero tangent and
    // binormal instead of a division by zero.
    const double r = d == 0 ? 0 : 1.0 / d;
    const TPoint3D tangent(float((e1.X * t2 - e2.X * t1) * r), float((e1.Y * t2 - e2.Y * t1) * r),
                           float((e1.Z * t2 - e2.Z * t1) * r));
    const TPoint3D binormal(float((e2.X * s1 - e1.X * s2) * r), float((e2.Y * s1 - e1.Y * s2) * r),
                            float((e2.Z * s1 - e1.Z * s2) * r));
    // Quad q owns vertices 4q to 4q+3 and indices 6q to 6q+5; quad 2, for example, uses vertices
    // 8–11 and indices 12–17.
    const int first = AQuad * 4;
    for (int k = 0; k < 4; ++k) {
        vb.SetVertices(first + k, v[k]);
        vb.SetNormals(first + k, AFace.Normal);
        vb.SetColorF(0, first + k, AFace.Color);
        vb.SetTexCoord0(first + k, uv[k]);
        vb.SetTangents(first + k, tangent);
        vb.SetBiNormals(first + k, binormal);
    }
    // Two triangles, (0, 2, 1) and (0, 3, 2), sharing the diagonal V0–V2.
    const int order[6] = {0, 2, 1, 0, 3, 2};
    for (int k = 0; k < 6; ++k) ib.SetIndices(AQuad * 6 + k, uint32_t(first + order[k]));
}

} // namespace

// Hands a mesh's built geometry to its definition and then empties the mesh's own buffers. It does
// nothing when the mesh has no definition.
void MoveGeometryToDefinition(TKorvaneMesh* AMesh)
{
    TMeshDef* def = AMesh->MeshDef();
    if (!def) return;
    // The static build fills GPU buffers at once on the main thread: the
    // program's GL context is made here on first need, as a primitive may be
    // built before any viewport made one.
    TKorvaneContext::IsContextAvailable();
    // The definition is non-static while the data is applied; the guard sets it static again on
    // every exit, including when a later step throws.
    TScopeGuard makeStatic([def] { def->SetIsStatic(true); });
    def->SetIsStatic(false);
    TMeshData& data = AMesh->MeshData();
    // The bounding box is taken while the buffers still hold the geometry, before they are emptied
    // below.
    data.CalcBoundingBox();
    AMesh->DoUpdateParent(AMesh->Parent());
    def->ApplyFromMeshData(&data);
    // After the definition has taken the data, the node keeps zero-length buffers.
    data.VertexBuffer().SetLength(0);
    data.IndexBuffer().SetLength(0);
}

// The class info is built once, on the first call; subdivisions default to 1 and HitTest to true.
TClass TKorvaneCube::StaticClass()
{
    static const TClassInfo<TKorvaneCube> info("Korvane.Cube", [](auto& c) {
        c.Property("SubdivisionsWidth", &TKorvaneCube::SubdivisionsWidth, &TKorvaneCube::SetSubdivisionsWidth, TValue::From(int32_t(1)));
        c.Property("SubdivisionsHeight", &TKorvaneCube::SubdivisionsHeight, &TKorvaneCube::SetSubdivisionsHeight, TValue::From(int32_t(1)));
        c.Property("SubdivisionsDepth", &TKorvaneCube::SubdivisionsDepth, &TKorvaneCube::SetSubdivisionsDepth, TValue::From(int32_t(1)));
        c.Property("HitTest", &TKorvaneCube::HitTest, &TKorvaneCube::SetHitTest, TValue::From(true));
    });
    return &info;
}

// The definition must exist before RebuildMesh(true), since MoveGeometryToDefinition returns early
// without one.
TKorvaneCube::TKorvaneCube(TComponent* AOwner) : TKorvaneMesh(AOwner)
{
    SetHitTest(true);
    // Standalone: the node frees it.
    SetDef(new TMeshDef(nullptr));
    RebuildMesh(true);
}

void TKorvaneCube::SetSubdivisions(int& AField, int Value)
{
    // The comparison uses the raw Value, so setting 0 when the field is already 1 still stores 1
    // and rebuilds.
    if (Value == AField) return;
    AField = Value <= 0 ? 1 : Value;
    RebuildMesh(true);
}

void TKorvaneCube::SetSubdivisionsWidth(int Value)
{
    SetSubdivisions(FSubdivisionsWidth, Value);
}

void TKorvaneCube::SetSubdivisionsHeight(int Value)
{
    SetSubdivisions(FSubdivisionsHeight, Value);
}

void TKorvaneCube::SetSubdivisionsDepth(int Value)
{
    SetSubdivisions(FSubdivisionsDepth, Value);
}

// The absolute matrix is recomputed before the base class handles the resize.
void TKorvaneCube::Resize3D()
{
    RecalcAbsolute();
    TKorvaneMesh::Resize3D();
}

void TKorvaneCube::RebuildMesh(bool AIsStatic)
{
    const int sw = FSubdivisionsWidth, sh = FSubdivisionsHeight, sd = FSubdivisionsDepth;
    // Quad counts are summed in 64 bits so they cannot overflow before the check. For sw=2, sh=3,
    // sd=1: 4 + 6 + 12 = 22 quads, giving 88 vertices and 132 indices.
    const int64_t quads = 2 * int64_t(sw) * sd + 2 * int64_t(sd) * sh + 2 * int64_t(sw) * sh;
    // 32-bit buffers: beyond that the subdivisions are no longer a cube anyone can draw.
    if (quads * 6 > INT32_MAX) throw EArgumentException("TKorvaneCube.RebuildMesh(): too many subdivisions");
    TMeshData& data = FData;
    data.VertexBuffer().SetLength(int32_t(quads * 4));
    data.IndexBuffer().SetLength(int32_t(quads * 6));
    // Cell step per axis; with sw = 4, dx = 0.25, and cells start at -0.5, -0.25, 0 and 0.25.
    const float dx = 1.0f / float(sw), dy = 1.0f / float(sh), dz = 1.0f / float(sd);
    int q = 0;
    // Bottom and top rows alternate along depth, then front and back along height, then right and
    // left. q advances once per quad and ends equal to quads.
    for (int j = 0; j < sd; ++j) {
        const float z = -0.5f + float(j) * dz;
        for (int i = 0; i < sw; ++i) WriteQuad(data, q++, Bottom, -0.5f + float(i) * dx, z, dx, dz);
        for (int i = 0; i < sw; ++i) WriteQuad(data, q++, Top, -0.5f + float(i) * dx, z, dx, dz);
    }
    for (int j = 0; j < sh; ++j) {
        const float y = -0.5f + float(j) * dy;
        for (int i = 0; i < sw; ++i) WriteQuad(data, q++, Front, -0.5f + float(i) * dx, y, dx, dy);
        for (int i = 0; i < sw; ++i) WriteQuad(data, q++, Back, -0.5f + float(i) * dx, y, dx, dy);
    }
    for (int j = 0; j < sh; ++j) {
        const float y = -0.5f + float(j) * dy;
        // Right and Left take z as their first grid coordinate, matching their (z, y) corner
        // functions.
        for (int i = 0; i < sd; ++i) WriteQuad(data, q++, Right, -0.5f + float(i) * dz, y, dz, dy);
        for (int i = 0; i < sd; ++i) WriteQuad(data, q++, Left, -0.5f + float(i) * dz, y, dz, dy);
    }
    // Runs once all quads are written, over the whole vertex and index buffers.
    TMeshDef::CalcTangentBinormals(&data.VertexBuffer(), &data.IndexBuffer());
    // A non-static build leaves the geometry in FData.
    if (AIsStatic) MoveGeometryToDefinition(this);
}

namespace units {

// Registers the class first, and then its duplication with no field callback.
void CubeInitialize()
{
    RegisterClass<TKorvaneCube>();
    // Its state is its properties.
    RegisterDuplication(TKorvaneCube::StaticClass());
}

void CubeFinalize()
{
    // Undoes CubeInitialize in reverse order.
    UnregisterDuplication(TKorvaneCube::StaticClass());
    UnRegisterClass(TKorvaneCube::StaticClass());
}

} // namespace units

} // namespace korvane
