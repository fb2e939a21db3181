#pragma once
// The triangle tree that casts rays at a mesh and answers box queries.

#include <cstdint>
#include <memory>
#include <vector>

#include "Korvane.Utils.Geometry.Records.h"
#include "Platform.Math3D.h"
#include "Platform.MeshBuffers.h"

namespace korvane {


struct TBVHNode;
struct TBVHGeometry;
struct TBVHCastIndex;
using PBVHNode = TBVHNode*;
using PBVHGeometry = TBVHGeometry*;

// A node of the octree over a geometry's triangles: a leaf lists triangle
// indices, an inner node has exactly eight children and no triangles.
struct TBVHNode {
    PBVHGeometry Geometry = nullptr;
    TAABB Bounds;
    std::vector<TBVHNode> Children;
    int32_t NumTriangles = 0;
    std::vector<int32_t> Triangles;

    static TBVHNode Create(PBVHGeometry AGeometry);
    bool IntersectsWith(const TAABB& A) const;
    // The deepest node reached along the first overlapping child at each level.
    bool IntersectsWith(const TAABB& A, PBVHNode& ANode);
    // The nearest triangle hit in the subtree; ties keep the first found.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
};

// What a ray cast through the tree needs of one triangle, worked out once
// when the tree is built: a single-precision test on it throws out almost
// every triangle a ray cannot hit, and only the few it keeps go through the
// exact TTriangle::Raycast. Its tolerances only ever keep too much, so a cast
// gives exactly the hit of the exact test.
struct TBVHCastTriangle {
    TPoint3D A;       // the first corner
    TPoint3D N;       // the unit normal, within a rounding step of TTriangle::ToPlane's
    TPoint3D U, V;    // the weights of B and C of a point P in the plane: (P - A) . U, (P - A) . V
    float ASum = 0;   // |A.X| + |A.Y| + |A.Z|
    float G1 = 0;     // the largest 1-norm of the three weights' gradients U, V, -(U + V)
    float Abs = 0;    // the weight error of the exact test's own projections, larger on slivers
    TPlane Plane;     // TTriangle::ToPlane, which the exact test would otherwise make at every cast
    // Degenerate, slivered past the tolerances or not finite: always cast exactly.
    bool Exact = true;
};

// The triangles of one mesh and the tree over them (Accelerator, none until
// built). The nodes point back at their geometry, so moving a geometry moves
// its tree with it; geometries are not copied. Building the tree also works
// out each triangle's cast data; changing the triangles means freeing and
// building the tree again.
struct TBVHGeometry {
    std::unique_ptr<TBVHNode> Accelerator;
    int32_t NumTriangles = 0;
    std::vector<TTriangle> Triangles;

    TBVHGeometry();
    TBVHGeometry(TBVHGeometry&& Other) noexcept;
    TBVHGeometry& operator=(TBVHGeometry&& Other) noexcept;
    TBVHGeometry(const TBVHGeometry&) = delete;
    TBVHGeometry& operator=(const TBVHGeometry&) = delete;
    ~TBVHGeometry();

    static TBVHGeometry Create(int ADummy);
    // Triangle i is (vertex[index[3i + 2]], vertex[index[3i + 1]], vertex[index[3i]])
    // times ALocal; left-over indices are ignored; a missing buffer or fewer
    // than 3 indices give the empty geometry. An index beyond the vertices
    // raises the vertex buffer's range error.
    static TBVHGeometry Create(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource,
                               const TMatrix3D& ALocal);

    // Point k of the triangle array: vertex k mod 3 of triangle k div 3.
    const TPoint3D& Point(int32_t K) const { return Triangles[size_t(K / 3)].Points(K % 3); }
    std::unique_ptr<TMeshData> ToMeshData() const;
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
    // The first node (breadth first) holding a triangle that touches A; without
    // a tree every triangle is tested and no node is returned.
    bool IntersectsWith(const TAABB& A, PBVHNode& ANode) const;
    bool IntersectsWith(const TAABB& A) const;

    // Parallel to Triangles while a tree exists, else empty.
    const std::vector<TBVHCastTriangle>& CastTriangles() const { return FCast; }

private:
    friend void BuildBVH(PBVHGeometry Geometry);
    friend void FreeBVHAccelerator(PBVHGeometry Geometry);
    std::vector<TBVHCastTriangle> FCast;
    // What a cast walks instead of the nodes: the tree's boxes and leaf
    // lists flattened, each leaf's list under a small tree of its own, so
    // that a cast visits near boxes first and stops once nothing nearer is
    // left. Built by the first cast after the tree (once, also across
    // threads); it answers exactly as the walk of the nodes.
    std::unique_ptr<TBVHCastIndex> FCastIndex;
    void Rebind();
};

void BuildBVH(PBVHGeometry Geometry);
void FreeBVHAccelerator(PBVHGeometry Geometry);
void FreeBVHNode(TBVHNode& Node);

} // namespace korvane
