#include "Korvane.SceneLines.h"

#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"

namespace korvane {

namespace {

// An unlit default material of one colour.
class TLineMaterialSource : public TMaterialSource {
public:
    explicit TLineMaterialSource(TAlphaColor AColor) : TMaterialSource(nullptr), FColor(AColor) {}
    void SetColor(TAlphaColor AColor)
    {
        FColor = AColor;
        if (auto* m = dynamic_cast<TKorvaneDefaultMaterial*>(Material())) m->SetDiffuse(TAlphaColorF::Create(AColor));
    }

protected:
    TMaterial* CreateMaterial() override
    {
        auto* m = TKorvaneDefaultMaterial::Create(this);
        m->SetEmissive(TAlphaColorF(0, 0, 0, 1));
        m->SetAmbient(TAlphaColorF(0, 0, 0, 1));
        m->SetDiffuse(TAlphaColorF::Create(FColor));
        return m;
    }

private:
    TAlphaColor FColor;
};

// Lines between the given pairs of points, drawn with the mesh vertex format
// the default material reads; every normal faces the viewer so the lines are lit
// the same from any side.
void DrawLinePairs(TContext3D* AContext, const std::vector<TPoint3D>& APoints, TMaterial* AMaterial, float AOpacity)
{
    const auto n = int32_t(APoints.size());
    TVertexBuffer lines(TKorvaneMesh::VertexFormat, n);
    TIndexBuffer indices(n, TIndexFormat::UInt32);
    for (int32_t i = 0; i < n; ++i) {
        lines.SetVertices(i, APoints[size_t(i)]);
        lines.SetNormals(i, TPoint3D(0, 0, -1));
        indices.SetIndices(i, uint32_t(i));
    }
    AContext->DrawPrimitives(TPrimitivesKind::Lines, &lines, &indices, AMaterial, AOpacity);
}

} // namespace

TMaterial* LineMaterial(TOwned<TMaterialSource>& ASource, TAlphaColor AColor)
{
    if (!ASource) ASource.reset(new TLineMaterialSource(AColor));
    else static_cast<TLineMaterialSource*>(ASource.get())->SetColor(AColor);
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
                points.push_back(corner(i));
                points.push_back(corner(i | bit));
            }
    DrawLinePairs(AContext, points, AMaterial, AOpacity);
}

void DrawVectorLines(TContext3D* AContext, const TVertexBuffer& AVertices, TVertexFormat AKind, TMaterial* AMaterial)
{
    const int32_t n = AVertices.Length();
    std::vector<TPoint3D> points;
    points.reserve(size_t(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
        const TPoint3D p = AVertices.Vertices(i);
        const TPoint3D v = AKind == TVertexFormat::Normal ? AVertices.Normals(i) : AVertices.Tangents(i);
        points.push_back(p);
        points.push_back(p + v * 0.25f);
    }
    DrawLinePairs(AContext, points, AMaterial, 1);
}

} // namespace korvane
