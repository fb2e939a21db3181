#pragma once
// Lines that scene nodes draw over their geometry: normals, tangents and the
// outline of a node's box at design time. They are unlit and of one colour.

#include "Korvane.Material.h"
#include "Platform.Materials3D.h"
#include "Platform.Math3D.h"
#include "Platform.MeshBuffers.h"
#include "Platform.Types3D.h"

#include <vector>

namespace korvane {

// A material source of one colour: a default material whose diffuse colour
// is the colour, without emissive or ambient light.
class TColorMaterialSource : public TMaterialSource {
public:
    explicit TColorMaterialSource(TComponent* AOwner, TAlphaColor AColor = 0xFFFFFFFF);
    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor AColor);

protected:
    TMaterial* CreateMaterial() override;

private:
    TAlphaColor FColor;
};

// The colour material held in ASource, made on first use; later calls only
// change its colour.
TMaterial* LineMaterial(TOwned<TMaterialSource>& ASource, TAlphaColor AColor);

// The twelve edges of the box of centre ACenter and size ASize (in the
// context's current model space) as lines in AMaterial.
void DrawBoxOutline(TContext3D* AContext, const TPoint3D& ACenter, const TPoint3D& ASize, TMaterial* AMaterial,
                    float AOpacity);

// Lines between the consecutive pairs of APoints (0-1, 2-3, ...).
void DrawLines(TContext3D* AContext, const std::vector<TPoint3D>& APoints, TMaterial* AMaterial, float AOpacity);

// The filled box of centre ACenter and size ASize, its faces facing outwards.
void DrawSolidBox(TContext3D* AContext, const TPoint3D& ACenter, const TPoint3D& ASize, TMaterial* AMaterial,
                  float AOpacity);

// The three edges of every triangle of AIndices (a triangle list into
// AVertices) as lines in AMaterial; an index beyond the vertices ends the
// drawing with ERangeError.
void DrawTriangleEdges(TContext3D* AContext, const TVertexBuffer& AVertices, const TIndexBuffer& AIndices,
                       TMaterial* AMaterial, float AOpacity);

// A line from every vertex of AVertices along 0.25 x its normal (AKind Normal)
// or tangent (AKind Tangent), in AMaterial.
void DrawVectorLines(TContext3D* AContext, const TVertexBuffer& AVertices, TVertexFormat AKind, TMaterial* AMaterial);

} // namespace korvane
