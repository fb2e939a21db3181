#include "Korvane.Utils.Geometry.Tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>

#include "Korvane.Utils.Geometry.CastIndex.h"
#include "Korvane.Utils.Math.h"
#include "Korvane.Utils.Vectors.h"
#include "Platform.SysUtils.h"

namespace korvane {

// ---------------------------------------------------------------- triangle tree

TBVHNode TBVHNode::Create(PBVHGeometry AGeometry)
{
    TBVHNode N;
    N.Geometry = AGeometry;
    return N;
}

bool TBVHNode::IntersectsWith(const TAABB& A) const { return AABBOverlap(Bounds, A); }

bool TBVHNode::IntersectsWith(const TAABB& A, PBVHNode& ANode)
{
    if (!AABBOverlap(Bounds, A)) {
        ANode = nullptr;
        return false;
    }
    ANode = this;
    for (TBVHNode& child : Children) {
        PBVHNode found = nullptr;
        if (child.IntersectsWith(A, found)) {
            ANode = found;
            break;
        }
    }
    return true;
}

namespace {

// Of ACount candidates, each cast by ACast(k, result), the hit nearest to the
// ray's start goes to ARes; answers whether any was hit.
template <typename Cast>
bool NearestHit(const TRaycastData& ARay, size_t ACount, TRaycastResult& ARes, Cast&& ACast)
{
    double best = std::numeric_limits<double>::infinity();
    bool hit = false;
    TRaycastResult scratch;  // every cast overwrites it
    for (size_t k = 0; k < ACount; ++k) {
        if (!ACast(k, scratch)) continue;
        const double d = scratch.Point.Distance(ARay.Start);
        if (best > d) {
            ARes = scratch;
            best = d;
            hit = true;
        }
    }
    return hit;
}

} // namespace

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    if (!Bounds.Raycast(ARay, ARes)) return false;
    ARes.Hit = false;
    if (Children.empty()) {
        const size_t count = size_t(std::max<int32_t>(NumTriangles, 0));
        const std::vector<TBVHCastTriangle>& cast = Geometry->CastTriangles();
        if (cast.size() != Geometry->Triangles.size())
            return NearestHit(ARay, count, ARes, [&](size_t k, TRaycastResult& r) {
                return Geometry->Triangles[size_t(Triangles[k])].Raycast(ARay, &r);
            });
        const TCastRay ray(ARay);
        return NearestHit(ARay, count, ARes, [&](size_t k, TRaycastResult& r) {
            const size_t t = size_t(Triangles[k]);
            const TBVHCastTriangle& c = cast[t];
            if (!c.Exact && !MayHit(c, ray)) return false;
            return Geometry->Triangles[t].Raycast(ARay, &r);
        });
    }
    return NearestHit(ARay, Children.size(), ARes,
                      [&](size_t k, TRaycastResult& r) { return Children[k].Raycast(ARay, r); });
}

TBVHGeometry::TBVHGeometry(TBVHGeometry&& Other) noexcept
    : Accelerator(std::move(Other.Accelerator)), NumTriangles(Other.NumTriangles),
      Triangles(std::move(Other.Triangles)), FCast(std::move(Other.FCast)), FCastIndex(std::move(Other.FCastIndex))
{
    Other.NumTriangles = 0;
    Rebind();
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& Other) noexcept
{
    if (this != &Other) {
        Accelerator = std::move(Other.Accelerator);
        NumTriangles = Other.NumTriangles;
        Triangles = std::move(Other.Triangles);
        FCast = std::move(Other.FCast);
        FCastIndex = std::move(Other.FCastIndex);
        Other.NumTriangles = 0;
        Rebind();
    }
    return *this;
}

TBVHGeometry::TBVHGeometry() = default;
TBVHGeometry::~TBVHGeometry() = default;

void TBVHGeometry::Rebind()
{
    if (!Accelerator) return;
    std::vector<TBVHNode*> stack{Accelerator.get()};
    while (!stack.empty()) {
        TBVHNode* n = stack.back();
        stack.pop_back();
        n->Geometry = this;
        for (TBVHNode& c : n->Children) stack.push_back(&c);
    }
}

TBVHGeometry TBVHGeometry::Create(int /*ADummy*/) { return TBVHGeometry(); }

TBVHGeometry TBVHGeometry::Create(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource,
                                  const TMatrix3D& ALocal)
{
    TBVHGeometry G;
    if (!AVertexSource || !AIndexSource || AIndexSource->Length() < 3) return G;
    const int32_t n = AIndexSource->Length() / 3;
    std::vector<TTriangle> tris(static_cast<size_t>(n));
    auto vertex = [&](int32_t i) {
        const uint32_t index = AIndexSource->Indices(i);
        // An index past the vertices raises the vertex buffer's range error.
        const int32_t v = index > uint32_t(std::numeric_limits<int32_t>::max())
                              ? std::numeric_limits<int32_t>::max()
                              : int32_t(index);
        return AVertexSource->Vertices(v) * ALocal;
    };
    for (int32_t i = 0; i < n; ++i)
        tris[size_t(i)] = TTriangle::Create(vertex(3 * i + 2), vertex(3 * i + 1), vertex(3 * i));
    G.NumTriangles = n;
    G.Triangles = std::move(tris);
    return G;
}

std::unique_ptr<TMeshData> TBVHGeometry::ToMeshData() const
{
    const int32_t count = NumTriangles * 3;
    auto R = std::make_unique<TMeshData>(TVertexFormats{TVertexFormat::Vertex}, count, count, TIndexFormat::UInt32);
    for (int32_t k = 0; k < count; ++k) {
        R->VertexBuffer().SetVertices(k, Point(k));
        R->IndexBuffer().SetIndices(k, uint32_t(k));
    }
    return R;
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    if (!Accelerator) {
        ARes = {};
        return false;
    }
    if (!FCastIndex || FCast.size() != Triangles.size()) return Accelerator->Raycast(ARay, ARes);
    TBVHCastIndex& index = *FCastIndex;
    std::call_once(index.Once, [&] { index.Ready = BuildBVHCastIndex(index, *this, *Accelerator); });
    if (!index.Ready || index.Root != Accelerator.get()) return Accelerator->Raycast(ARay, ARes);
    if (const std::optional<bool> hit = IndexedRaycast(index, *this, ARay, ARes)) return *hit;
    return Accelerator->Raycast(ARay, ARes);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A, PBVHNode& ANode) const
{
    ANode = nullptr;
    if (!Accelerator) {
        for (int32_t i = 0; i < NumTriangles; ++i)
            if (Triangles[size_t(i)].IntersectsWith(A)) return true;
        return false;
    }
    std::deque<TBVHNode*> queue{Accelerator.get()};
    while (!queue.empty()) {
        TBVHNode* node = queue.front();
        queue.pop_front();
        for (int32_t k = 0; k < node->NumTriangles; ++k) {
            if (Triangles[size_t(node->Triangles[size_t(k)])].IntersectsWith(A)) {
                ANode = node;
                return true;
            }
        }
        for (size_t c = node->Children.size(); c-- > 0;)
            if (AABBOverlap(node->Children[c].Bounds, A)) queue.push_back(&node->Children[c]);
    }
    return false;
}

bool TBVHGeometry::IntersectsWith(const TAABB& A) const
{
    PBVHNode node;
    return IntersectsWith(A, node);
}

namespace {

// Coordinates up to this size keep the cross products of the exact box test
// and their products with points finite, so the shortcuts below decide as it
// would; beyond it (and for infinities and NaN) every test is the exact one.
constexpr float kShortcutRange = 1E15f;

bool InShortcutRange(const TPoint3D& P)
{
    return std::fabs(P.X) <= kShortcutRange && std::fabs(P.Y) <= kShortcutRange && std::fabs(P.Z) <= kShortcutRange;
}

// A triangle's box, and whether the shortcuts may be used for it.
struct TBuildTriangle {
    TAABB Box;
    bool Shortcut = false;
};

// Which of a node's eight children TTriangle::IntersectsWith would find a
// triangle touching, decided without the thirteen axes where that gives the
// same answer. On each axis every child's box is one of two intervals, the
// lower or the upper half, so a point or a box is sorted into halves once per
// axis and the three axes' answers are combined into eight bits.
// Boxes apart: the exact test's first three axes are the coordinate axes, on
// which it compares these same coordinates. A corner inside the box: on every
// axis the exact test projects in double from floats, so every product is
// exact and the rounded sums keep the corner's projection within the box's,
// and projections that share a value overlap.
class TChildSorter {
public:
    explicit TChildSorter(const std::vector<TBVHNode>& AChildren) : FChildren(AChildren)
    {
        // Children 4 (-, -, -) and 3 (+, +, +) hold the lower and upper halves.
        FInRange = true;
        for (int a = 0; a < 3; ++a) {
            FLo[a][0] = AChildren[4].Bounds.Min[a];
            FLo[a][1] = AChildren[4].Bounds.Max[a];
            FHi[a][0] = AChildren[3].Bounds.Min[a];
            FHi[a][1] = AChildren[3].Bounds.Max[a];
            for (int m = 0; m < 4; ++m) FMasks[a][m] = 0;
            for (float v : {FLo[a][0], FLo[a][1], FHi[a][0], FHi[a][1]})
                FInRange = FInRange && std::fabs(v) <= kShortcutRange;
        }
        for (size_t k = 0; k < 8; ++k) {
            const TAABB& b = AChildren[k].Bounds;
            for (int a = 0; a < 3; ++a) {
                const bool lower = b.Min[a] == FLo[a][0] && b.Max[a] == FLo[a][1];
                const bool upper = b.Min[a] == FHi[a][0] && b.Max[a] == FHi[a][1];
                // Two halves that came out alike in floats both count.
                for (int m = 0; m < 4; ++m)
                    if (((m & 1) && lower) || ((m & 2) && upper)) FMasks[a][m] = uint8_t(FMasks[a][m] | (1u << k));
            }
        }
        for (size_t k = 0; k < 8; ++k) {
            uint8_t all = 0xFF;
            for (int a = 0; a < 3; ++a) all = uint8_t(all & FMasks[a][3]);
            // A child whose box is neither half on some axis (not made by the
            // split) is left to the exact test.
            if (!(all & (1u << k))) FInRange = false;
        }
    }

    uint8_t Touched(const TTriangle& T, const TBuildTriangle& AInfo) const
    {
        uint8_t boxes = 0xFF, inside = 0, rest = 0xFF;
        if (AInfo.Shortcut && FInRange) {
            for (int a = 0; a < 3; ++a)
                boxes = uint8_t(boxes & FMasks[a][Halves(AInfo.Box.Min[a], AInfo.Box.Max[a], a)]);
            inside = uint8_t(Holding(T.A) | Holding(T.B) | Holding(T.C));
            rest = uint8_t(boxes & ~inside);
        }
        uint8_t bits = inside;
        for (size_t k = 0; rest; ++k, rest = uint8_t(rest >> 1))
            if ((rest & 1) && T.IntersectsWith(FChildren[k].Bounds)) bits = uint8_t(bits | (1u << k));
        return bits;
    }

private:
    const std::vector<TBVHNode>& FChildren;
    float FLo[3][2], FHi[3][2];
    uint8_t FMasks[3][4];  // per axis, per set of halves: the children lying in them
    bool FInRange;

    // Bit 0: [AMin, AMax] meets the lower half on axis A, bit 1: the upper.
    int Halves(float AMin, float AMax, int A) const
    {
        return int(AMax >= FLo[A][0] && FLo[A][1] >= AMin) | int(AMax >= FHi[A][0] && FHi[A][1] >= AMin) << 1;
    }
    uint8_t Holding(const TPoint3D& P) const
    {
        return uint8_t(FMasks[0][Halves(P.X, P.X, 0)] & FMasks[1][Halves(P.Y, P.Y, 1)] &
                       FMasks[2][Halves(P.Z, P.Z, 2)]);
    }
};

// A triangle's box and whether the shortcuts may be used for it: worked out
// where it is needed, cheaper than keeping it for every triangle of a large mesh.
TBuildTriangle BuildInfo(const TTriangle& T)
{
    TBuildTriangle R;
    R.Box = {{std::min({T.A.X, T.B.X, T.C.X}), std::min({T.A.Y, T.B.Y, T.C.Y}), std::min({T.A.Z, T.B.Z, T.C.Z})},
             {std::max({T.A.X, T.B.X, T.C.X}), std::max({T.A.Y, T.B.Y, T.C.Y}), std::max({T.A.Z, T.B.Z, T.C.Z})}};
    R.Shortcut = InShortcutRange(T.A) && InShortcutRange(T.B) && InShortcutRange(T.C);
    return R;
}

void SplitBVHNode(TBVHNode& Node, PBVHGeometry Geometry, int Depth)
{
    --Depth;
    if (Depth == 0) return;
    if (Node.Children.empty() && Node.NumTriangles > 0) {
        static constexpr int kSigns[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                             {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};
        const TPoint3D C = Node.Bounds.GetPosition();
        const TPoint3D H = Node.Bounds.GetSize() * 0.5f;
        Node.Children.resize(8);
        for (int k = 0; k < 8; ++k) {
            const TPoint3D corner =
                C + TPoint3D(kSigns[k][0] * H.X, kSigns[k][1] * H.Y, kSigns[k][2] * H.Z);
            Node.Children[size_t(k)].Bounds = TAABB::FromMinMax(Point3DMin(C, corner), Point3DMax(C, corner));
        }
    }
    if (!Node.Children.empty() && Node.NumTriangles > 0) {
        // Triangle by triangle, the children it touches as bits; then each
        // child's list in one exact-sized allocation, in the node's order.
        const TChildSorter sorter(Node.Children);
        std::vector<uint8_t> touched(size_t(Node.NumTriangles));
        size_t counts[8] = {};
        for (size_t i = 0; i < touched.size(); ++i) {
            const size_t t = size_t(Node.Triangles[i]);
            const TTriangle& T = Geometry->Triangles[t];
            const uint8_t bits = sorter.Touched(T, BuildInfo(T));
            for (size_t k = 0; k < 8; ++k) counts[k] += (bits >> k) & 1u;
            touched[i] = bits;
        }
        for (size_t k = 0; k < 8; ++k) {
            TBVHNode& child = Node.Children[k];
            child.Geometry = Node.Geometry;
            child.Triangles.clear();
            child.Triangles.reserve(counts[k]);
            for (size_t i = 0; i < touched.size(); ++i)
                if (touched[i] & (1u << k)) child.Triangles.push_back(Node.Triangles[i]);
            child.NumTriangles = int32_t(child.Triangles.size());
        }
    }
    Node.NumTriangles = 0;
    Node.Triangles.clear();
    Node.Triangles.shrink_to_fit();
    for (TBVHNode& child : Node.Children) SplitBVHNode(child, Geometry, Depth);
}


TBVHCastTriangle CastInfo(const TTriangle& T)
{
    TBVHCastTriangle R;
    R.Plane = T.ToPlane();
    R.A = T.A;
    R.ASum = std::fabs(T.A.X) + std::fabs(T.A.Y) + std::fabs(T.A.Z);
    const double e1[3] = {double(T.B.X) - T.A.X, double(T.B.Y) - T.A.Y, double(T.B.Z) - T.A.Z};
    const double e2[3] = {double(T.C.X) - T.A.X, double(T.C.Y) - T.A.Y, double(T.C.Z) - T.A.Z};
    const double e3[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2);
    const double den = d11 * d22 - d12 * d12;
    if (!(den > 0) || !std::isfinite(den) || !std::isfinite(R.ASum)) return R;
    // The unit normal made as TTriangle::ToPlane makes it, from the edges and
    // their cross product rounded to floats, so that it stays within a
    // rounding step of the exact test's also on slivers, whose normal turns
    // far with the rounding of an edge.
    const float f1[3] = {T.B.X - T.A.X, T.B.Y - T.A.Y, T.B.Z - T.A.Z};
    const float f2[3] = {T.C.X - T.A.X, T.C.Y - T.A.Y, T.C.Z - T.A.Z};
    const double n[3] = {
        float(double(f1[1]) * f2[2] - double(f1[2]) * f2[1]), float(double(f1[2]) * f2[0] - double(f1[0]) * f2[2]),
        float(double(f1[0]) * f2[1] - double(f1[1]) * f2[0])};
    const double len = std::sqrt(dot(n, n));
    if (!(len > 0)) return R;
    R.N = {float(n[0] / len), float(n[1] / len), float(n[2] / len)};
    // The dual basis of the edges: (P - A) . U is the weight of B, (P - A) . V that of C.
    double U[3], V[3], W[3];
    for (int a = 0; a < 3; ++a) {
        U[a] = (d22 * e1[a] - d12 * e2[a]) / den;
        V[a] = (d11 * e2[a] - d12 * e1[a]) / den;
        W[a] = U[a] + V[a];
    }
    R.U = {float(U[0]), float(U[1]), float(U[2])};
    R.V = {float(V[0]), float(V[1]), float(V[2])};
    auto norm1 = [](const double* x) { return std::fabs(x[0]) + std::fabs(x[1]) + std::fabs(x[2]); };
    R.G1 = float(std::max({norm1(U), norm1(V), norm1(W)}) * (1 + 1E-5));
    // The exact test measures each weight along a direction rounded to
    // floats, off the true one by a few rounding steps of the edge; the error
    // grows with the longest edge over the smallest height (the steepest
    // weight gradient).
    const double spread = std::max({d11, d22, dot(e3, e3)}) * std::max({dot(U, U), dot(V, V), dot(W, W)});
    const double abs = double(kCastTolerance) * (1 + 8 * spread);
    if (!std::isfinite(R.G1) || !(abs < 0.25)) return R;
    R.Abs = float(abs);
    R.Exact = false;
    return R;
}

} // namespace

void BuildBVH(PBVHGeometry Geometry)
{
    if (!Geometry || Geometry->Accelerator || Geometry->Triangles.empty()) return;
    if (Geometry->NumTriangles <= 0 || size_t(Geometry->NumTriangles) > Geometry->Triangles.size()) return;
    // Point3DMin and Point3DMax over the points in order, inline.
    TPoint3D lo = Geometry->Point(0), hi = lo;
    for (int32_t i = 0; i < Geometry->NumTriangles; ++i)
        for (int v = 0; v < 3; ++v) {
            const TPoint3D& p = Geometry->Triangles[size_t(i)].Points(v);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
    const size_t n = Geometry->Triangles.size();
    // A large array for a large mesh: backed by large pages where the
    // system allows, so that filling it does not fault page by page.
    Geometry->FCast.clear();
    Geometry->FCast.reserve(n);
    AdviseLargePages(Geometry->FCast.data(), n * sizeof(TBVHCastTriangle));
    for (const TTriangle& T : Geometry->Triangles) Geometry->FCast.push_back(CastInfo(T));
    auto root = std::make_unique<TBVHNode>(TBVHNode::Create(Geometry));
    root->Bounds = TAABB::FromMinMax(lo, hi);
    root->NumTriangles = Geometry->NumTriangles;
    root->Triangles.reserve(size_t(Geometry->NumTriangles));
    for (int32_t i = 0; i < Geometry->NumTriangles; ++i) root->Triangles.push_back(i);
    Geometry->Accelerator = std::move(root);
    SplitBVHNode(*Geometry->Accelerator, Geometry, 4);
    // The cast index waits for the first cast: a tree built only for box
    // queries never pays for it.
    Geometry->FCastIndex = std::make_unique<TBVHCastIndex>();
}

void FreeBVHNode(TBVHNode& Node)
{
    if (!Node.Children.empty()) {
        for (TBVHNode& child : Node.Children) FreeBVHNode(child);
        Node.Children.clear();
    }
    if (Node.NumTriangles != 0 || !Node.Triangles.empty()) {
        Node.Triangles.clear();
        Node.NumTriangles = 0;
    }
}

void FreeBVHAccelerator(PBVHGeometry Geometry)
{
    if (!Geometry || !Geometry->Accelerator) return;
    FreeBVHNode(*Geometry->Accelerator);
    Geometry->Accelerator.reset();
    Geometry->FCast.clear();
    Geometry->FCast.shrink_to_fit();
    Geometry->FCastIndex.reset();
}

} // namespace korvane
