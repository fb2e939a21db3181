/*
 * Draws helper geometry through a 3D context: line lists, solid and outlined boxes, the edges of a
 * triangle mesh, and short normal or tangent strokes. Each routine fills temporary buffers in the
 * mesh node's vertex format, or reuses the caller's vertices, and passes them to DrawPrimitives
 * directly or through DrawLines. TColorMaterialSource, kept per caller by LineMaterial, supplies a
 * flat-coloured default material.
 */
#include "Korvane.SceneLines.h"

#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"

namespace korvane {

TColorMaterialSource::TColorMaterialSource(TComponent* AOwner, TAlphaColor AColor)
    : TMaterialSource(AOwner), FColor(AColor)
{
}

void TColorMaterialSource::SetColor(TAlphaColor AColor)
{
    FColor = AColor;
    // A material already made takes the new colour as its diffuse; one made later reads FColor in
    // CreateMaterial.
    if (auto* m = dynamic_cast<TKorvaneDefaultMaterial*>(Material())) m->SetDiffuse(TAlphaColorF::Create(AColor));
}

TMaterial* TColorMaterialSource::CreateMaterial()
{
    auto* m = TKorvaneDefaultMaterial::Create(this);
    m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
    m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
    m->SetDiffuse(TAlphaColorF::Create(FColor));
    return m;
}

// The lines are drawn with the mesh vertex format the default material reads;
// every normal faces the viewer so the lines are lit the same from any side.
void DrawLines(TContext3D* AContext, const std::vector<TPoint3D>& APoints, TMaterial* AMaterial, float AOpacity)
{
    const auto n = int32_t(APoints.size());
    TVertexBuffer lines(TKorvaneMesh::VertexFormat, n);
    TIndexBuffer indices(n, TIndexFormat::UInt32);
    for (int32_t i = 0; i < n; ++i) {
        // The points form a line list, so points 2k and 2k+1 make one segment.
        lines.SetVertices(i, APoints[size_t(i)]);
        lines.SetNormals(i, TPoint3D(0, 0, -1));
        indices.SetIndices(i, uint32_t(i));
    }
    AContext->DrawPrimitives(TPrimitivesKind::Lines, &lines, &indices, AMaterial, AOpacity);
}

void DrawSolidBox(TContext3D* AContext, const TPoint3D& ACenter, const TPoint3D& ASize, TMaterial* AMaterial,
                  float AOpacity)
{
    const TPoint3D h = ASize * 0.5f;
    // Each face gets four vertices of its own rather than sharing eight corners, so every face has
    // a flat normal: 24 vertices, and 6 indices a face.
    TVertexBuffer vertices(TKorvaneMesh::VertexFormat, 24);
    TIndexBuffer indices(36, TIndexFormat::UInt32);
    // Face f lies on axis f / 2, on its maximum side for odd f; u and v span it.
    for (int f = 0; f < 6; ++f) {
        const int axis = f / 2;
        const float side = f % 2 ? 1.0f : -1.0f;
        TPoint3D normal;
        (&normal.X)[axis] = side;
        // For f = 3: axis 1 (y), side +1, normal (0, 1, 0), u = z and v = x, so the face's corners
        // lie on y = centre + h.y.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int c = 0; c < 4; ++c) {
            TPoint3D p = ACenter;
            (&p.X)[axis] += side * (&h.X)[axis];
            (&p.X)[u] += corners[c][0] * (&h.X)[u];
            (&p.X)[v] += corners[c][1] * (&h.X)[v];
            vertices.SetVertices(f * 4 + c, p);
            vertices.SetNormals(f * 4 + c, normal);
        }
        // Counter-clockwise seen from outside: u x v is the axis, so the
        // minimum side turns the other way round.
        const uint32_t b = uint32_t(f * 4);
        const uint32_t order[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
        for (int i = 0; i < 6; ++i) indices.SetIndices(f * 6 + i, b + order[f % 2][i]);
    }
    AContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, AMaterial, AOpacity);
}

TMaterial* LineMaterial(TOwned<TMaterialSource>& ASource, TAlphaColor AColor)
{
    // The source is made without owner and belongs to the caller's ASource; the static_cast needs
    // ASource to have been filled only here.
    if (!ASource) ASource.reset(new TColorMaterialSource(nullptr, AColor));
    else static_cast<TColorMaterialSource*>(ASource.get())->SetColor(AColor);
    return ASource->Material();
}

void DrawBoxOutline(TContext3D* AContext, const TPoint3D& ACenter, const TPoint3D& ASize, TMaterial* AMaterial,
                    float AOpacity)
{
    const TPoint3D h = ASize * 0.5f;
    // Corner i takes the maximum on x, y, z where bit 0, 1, 2 of i is set.
    auto corner = [&](int i) {
        return TPoint3D(ACenter.X + (i & 1 ? h.X : -h.X), ACenter.Y + (i & 2 ? h.Y : -h.Y),
                        ACenter.Z + (i & 4 ? h.Z : -h.Z));
    };
    std::vector<TPoint3D> points;
    points.reserve(24);
    // Each edge joins two corners that differ in one bit.
    for (int i = 0; i < 8; ++i)
        for (int bit : {1, 2, 4})
            if (!(i & bit)) {
                // Of 8 corners times 3 bits, 12 pairs have the bit clear, giving 12 edges and 24
                // points. Corner 5 (x and z maximum) adds only its y edge, to corner 7.
                points.push_back(corner(i));
                points.push_back(corner(i | bit));
            }
    DrawLines(AContext, points, AMaterial, AOpacity);
}

void DrawTriangleEdges(TContext3D* AContext, const TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                       TMaterial* AMaterial, float AOpacity)
{
    const int32_t triangles = AIndices.Length() / 3;
    // Fewer than three indices, or no vertices, draws nothing; indices past the last whole
    // triangle are ignored.
    if (triangles == 0 || AVertices.Length() == 0) return;
    TIndexBuffer edges(triangles * 6, TIndexFormat::UInt32);
    for (int32_t t = 0; t < triangles; ++t) {
        uint32_t corner[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t index = AIndices.Indices(t * 3 + k);
            // Every index is checked before drawing, so one bad index raises ERangeError and
            // nothing is drawn.
            if (index >= uint32_t(AVertices.Length()))
                throw ERangeError(
                    Format("triangle index %u beyond the %d vertices", index, AVertices.Length()));
            corner[k] = index;
        }
        for (int k = 0; k < 3; ++k) {
            // Each triangle gives three segments, from corner k to corner k+1 and wrapping to 0;
            // an edge shared by two triangles is drawn twice.
            edges.SetIndices(t * 6 + k * 2, corner[k]);
            edges.SetIndices(t * 6 + k * 2 + 1, corner[(k + 1) % 3]);
        }
    }
    AContext->DrawPrimitives(TPrimitivesKind::Lines, &AVertices, &edges, AMaterial, AOpacity);
}

void DrawVectorLines(TContext3D* AContext, const TVertexBuffer& AVertices, TVertexFormat AKind, TMaterial* AMaterial)
{
    const int32_t n = AVertices.Length();
    std::vector<TPoint3D> points;
    points.reserve(size_t(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
        const TPoint3D p = AVertices.Vertices(i);
        // Any AKind other than Normal draws tangents; each stroke is a quarter of the vector's
        // length, drawn at full opacity.
        const TPoint3D v = AKind == TVertexFormat::Normal ? AVertices.Normals(i) : AVertices.Tangents(i);
        points.push_back(p);
        points.push_back(p + v * 0.25f);
    }
    DrawLines(AContext, points, AMaterial, 1);
}

} // namespace korvane
