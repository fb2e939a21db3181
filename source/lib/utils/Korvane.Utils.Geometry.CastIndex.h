#pragma once
// The triangle tree flattened for casts: built once by the first cast after
// the tree, it answers every cast exactly as the walk of the tree's nodes
// does, visiting near boxes first and stopping once nothing nearer is left.
// Also the single-precision triangle test both ways of casting share.

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "Korvane.Utils.Geometry.Tree.h"

namespace korvane {

// Relative size of the tolerances of the single-precision triangle test,
// about 128 float rounding steps: generous, as keeping a triangle too many
// only costs one exact test.
inline constexpr float kCastTolerance = 1.0f / 65536;

// What the single-precision test needs of the ray, once per leaf.
struct TCastRay {
    TPoint3D O, D;
    float OSum, DSum;  // 1-norms of start and direction

    explicit TCastRay(const TRaycastData& R)
        : O(R.Start), D(R.Dir), OSum(std::fabs(O.X) + std::fabs(O.Y) + std::fabs(O.Z)),
          DSum(std::fabs(D.X) + std::fabs(D.Y) + std::fabs(D.Z))
    {
    }
};

inline float DotF(const TPoint3D& A, const TPoint3D& B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }

// False only when the exact test surely misses T: the ray runs behind its
// plane, meets the plane behind its start, or meets it outside the triangle
// by more than every rounding of the exact test and of this one could
// account for. NaN anywhere keeps the triangle.
// With ABound, also false when the ray meets the plane surely beyond that
// ray parameter (twice the parameter's tolerance past it).
inline bool MayHit(const TBVHCastTriangle& T, const TCastRay& R, float ABound = std::numeric_limits<float>::infinity())
{
    const float nd = DotF(R.D, T.N);
    const float ndTol = kCastTolerance * R.DSum;
    if (nd > ndTol) return false;     // from behind: the exact test wants nd < 0
    if (!(nd < -ndTol)) return true;  // (nearly) parallel: no reliable parameter
    // Plain float arithmetic throughout: the point operators round through double.
    const TPoint3D q(R.O.X - T.A.X, R.O.Y - T.A.Y, R.O.Z - T.A.Z);
    const float t = -DotF(q, T.N) / nd;
    const float size = kCastTolerance * (R.OSum + T.ASum + std::fabs(t) * R.DSum);
    const float inv = 1 / -nd;
    if (t < -size * inv || t - 2 * size * inv > ABound) return false;
    // The hit point relative to A, off by at most E per component, also
    // through the error of t.
    const TPoint3D p(q.X + R.D.X * t, q.Y + R.D.Y * t, q.Z + R.D.Z * t);
    const float E = size * (1 + R.DSum * inv);
    const float tol = 2 * E * T.G1 + T.Abs;
    const float b = DotF(p, T.U), c = DotF(p, T.V);
    return !(b < -tol) && !(c < -tol) && !(1 - b - c < -tol);
}

// The tree flattened for casts. Every box here is a single-precision box
// around triangles (not the node's own box), widened past every rounding of
// the exact triangle test, so that a ray missing it, or meeting it farther
// than the nearest hit found so far, surely finds nothing nearer inside.
// The nodes' own boxes still gate their subtrees exactly as the walk of the
// nodes does, and hits are ranked by distance and then by their place in
// that walk, so the answer is the same.
struct TBVHCastIndex {
    // Built by the first cast, once, also when casts run on several threads.
    std::once_flag Once;
    bool Ready = false;

    struct TBox {
        float Lo[3], Hi[3];
    };
    // One node of the octree, in the order of the walk.
    struct TOctNode {
        TAABB Bounds;              // the node's own box, the exact gate
        TBox Cast;                 // around the listed triangles of the subtree
        TBox Normals;              // around their unit normals
        bool Empty = true;         // no listed triangle in the subtree
        int32_t Parent = -1;
        int32_t FirstChild = -1;   // the children follow each other
        int32_t ChildCount = 0;
        int32_t ListRoot = -1;     // a leaf's list tree, a node in Quads
        uint32_t Leaf = 0;         // a leaf's place among the leaves in the walk
        int32_t WildFirst = 0;     // a leaf's wild triangles in Wild
        int32_t WildCount = 0;
    };
    // A node of a leaf's list tree as it is built: Count entries from First,
    // or (Count 0) two child nodes at First and First + 1.
    struct TListNode {
        TBox Box;
        TBox Normals;  // around the unit normals of the triangles below
        int32_t First = 0;
        int32_t Count = 0;
    };
    // A node of a tree as a cast walks it, four children wide, so that one
    // pass of four-lane arithmetic tests all their boxes: child k is Count[k]
    // entries from Child[k], or (Count 0) the node Child[k], or (Child -1)
    // none. Boxes by axis, the four children side by side.
    struct alignas(16) TQuadNode {
        float Lo[3][4], Hi[3][4];
        float NormalsLo[3][4], NormalsHi[3][4];  // the boxes of their unit normals
        int32_t Child[4] = {-1, -1, -1, -1};
        int32_t Count[4] = {};
    };
    struct TEntry {
        int32_t Triangle;
        uint32_t Position;  // in the leaf's list
    };

    const TBVHNode* Root = nullptr;
    std::vector<TOctNode> Oct;
    // A tree of the same shape as the lists' over the leaves that list
    // triangles: a cast walks it, not the octree, whose boxes hold much
    // empty space. Its entries are the leaves (TEntry::Triangle is the leaf's
    // node in Oct); its root is node TopRoot of Quads (-1: no leaf lists).
    int32_t TopRoot = -1;
    std::vector<TEntry> TopEntries;
    std::vector<TQuadNode> Quads;  // the lists' trees and the top tree
    std::vector<TEntry> Entries;
    // Triangles the single-precision test does not cover (slivers, values
    // out of range): the exact test's hit on them may lie anywhere in their
    // plane, so no box holds it. They wait apart, with their plane, and go
    // through the exact test whenever their leaf's gates let the ray in and
    // their plane is met nearer than the nearest hit. WildLeaves lists the
    // leaves that have any.
    std::vector<TEntry> Wild;
    std::vector<TPlane> WildPlanes;
    std::vector<int32_t> WildLeaves;
};

// Fills AIndex for the tree ARoot of AGeometry; false for a tree deeper than
// a cast through the index takes.
bool BuildBVHCastIndex(TBVHCastIndex& AIndex, const TBVHGeometry& AGeometry, const TBVHNode& ARoot);

// The nearest hit of ARay in AIndex's tree, ties to the earliest place in the
// walk of the nodes; nothing when the index does not take the ray (not
// finite, no direction).
std::optional<bool> IndexedRaycast(const TBVHCastIndex& AIndex, const TBVHGeometry& AGeometry,
                                   const TRaycastData& ARay, TRaycastResult& ARes);

} // namespace korvane
