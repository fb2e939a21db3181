/*
 * Builds a flat, two-sided square mesh one unit wide. It is centred on the origin in the z = 0
 * plane and cut into a grid of SubdivisionsWidth by SubdivisionsHeight quads. The constructor
 * gives the node a mesh definition of its own and builds the grid once, and a setter that changes
 * a count rebuilds the whole grid. The unit's start-up registers the class and its duplication,
 * and its shut-down removes both.
 */
#include "Korvane.Plane.h"

#include "Korvane.Utils.Duplication.h"

#include "Korvane.Cube.h"
#include "Korvane.DefTypes.Mesh.h"

namespace korvane {

namespace {
}

TClass TKorvanePlane::StaticClass()
{
    static const TClassInfo<TKorvanePlane> info("Korvane.Plane", [](auto& c) {
        c.Property("SubdivisionsWidth", &TKorvanePlane::SubdivisionsWidth, &TKorvanePlane::SetSubdivisionsWidth, TValue::From(int32_t(1)));
        c.Property("SubdivisionsHeight", &TKorvanePlane::SubdivisionsHeight, &TKorvanePlane::SetSubdivisionsHeight, TValue::From(int32_t(1)));
        c.Property("HitTest", &TKorvanePlane::HitTest, &TKorvanePlane::SetHitTest, TValue::From(true));
    });
    return &info;
}

TKorvanePlane::TKorvanePlane(TComponent* AOwner) : TKorvaneMesh(AOwner)
{
    SetHitTest(true);
    // Standalone: the node frees it.
    SetDef(new TMeshDef(nullptr));
    BuildPlane();
}

void TKorvanePlane::SetSubdivisionsWidth(int Value)
{
    if (Value == FSubdivisionsWidth) return;
    // A count of zero or below becomes 1, so the grid keeps at least one quad each way.
    FSubdivisionsWidth = Value <= 0 ? 1 : Value;
    BuildPlane();
}

void TKorvanePlane::SetSubdivisionsHeight(int Value)
{
    if (Value == FSubdivisionsHeight) return;
    FSubdivisionsHeight = Value <= 0 ? 1 : Value;
    BuildPlane();
}

void TKorvanePlane::Resize3D()
{
    RecalcAbsolute();
    TKorvaneMesh::Resize3D();
}

void TKorvanePlane::BuildPlane()
{
    const int sw = FSubdivisionsWidth, sh = FSubdivisionsHeight;
    // Each side has its own copy of the n grid vertices, so the buffers hold 2n vertices and 12
    // indices per quad, and the counts are checked in 64 bits before the int32 casts. With sw = 2
    // and sh = 1: n = 6, 12 vertices, 2 quads and 24 indices.
    const int64_t n = (int64_t(sw) + 1) * (int64_t(sh) + 1);
    const int64_t quads = int64_t(sw) * sh;
    if (quads * 12 > INT32_MAX || n * 2 > INT32_MAX)
        throw EArgumentException("TKorvanePlane: too many subdivisions");
    TVertexBuffer& vb = FData.VertexBuffer();
    TIndexBuffer& ib = FData.IndexBuffer();
    vb.SetLength(int32_t(n * 2));
    ib.SetLength(int32_t(quads * 12));
    const int32_t back = int32_t(n);
    for (int b = 0; b <= sh; ++b)
        for (int c = 0; c <= sw; ++c) {
            // Front vertex i sits at column c and row b, and its back twin is i + n, facing +z
            // where the front faces -z. Positions run from -0.5 to 0.5 while texture coordinates
            // run from 0 to 1.
            const int32_t i = c + b * (sw + 1);
            const float u = float(c) / float(sw), v = float(b) / float(sh);
            const TPoint3D position(u - 0.5f, v - 0.5f, 0);
            for (int32_t k : {i, back + i}) {
                vb.SetVertices(k, position);
                vb.SetTexCoord0(k, TPointF(u, v));
            }
            vb.SetNormals(i, TPoint3D(0, 0, -1));
            vb.SetNormals(back + i, TPoint3D(0, 0, 1));
        }
    const int32_t half = int32_t(quads * 6);
    for (int b = 0; b < sh; ++b)
        for (int c = 0; c < sw; ++c) {
            // For quad c = 0, b = 0 with sw = 2: a = 0, bb = 1, cc = 3 and dd = 4, giving front
            // triangles 0,1,3 and 3,1,4. The rear list reverses their winding and is shifted by
            // back, stored from half onward.
            const uint32_t a = uint32_t(c + b * (sw + 1)), bb = a + 1;
            const uint32_t cc = uint32_t(c + (b + 1) * (sw + 1)), dd = cc + 1;
            const int32_t k = 6 * (c + b * sw);
            const uint32_t front[6] = {a, bb, cc, cc, bb, dd};
            const uint32_t rear[6] = {a, cc, bb, cc, dd, bb};
            for (int m = 0; m < 6; ++m) {
                ib.SetIndices(k + m, front[m]);
                ib.SetIndices(half + k + m, uint32_t(back) + rear[m]);
            }
        }
    // Tangents come only after vertices, normals, texture coordinates and indices are all in
    // place.
    ComputeTangentsAndBinormals();
    MoveGeometryToDefinition(this);
}

namespace units {

void PlaneInitialize()
{
    RegisterClass<TKorvanePlane>();
    // Its state is its properties.
    RegisterDuplication(TKorvanePlane::StaticClass());
}

void PlaneFinalize()
{
    UnregisterDuplication(TKorvanePlane::StaticClass());
    UnRegisterClass(TKorvanePlane::StaticClass());
}

} // namespace units

} // namespace korvane
