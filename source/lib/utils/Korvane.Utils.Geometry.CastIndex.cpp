#include "Korvane.Utils.Geometry.CastIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform.SysUtils.h"

namespace korvane {

namespace {

using TCastBox = TBVHCastIndex::TBox;

constexpr float kInf = std::numeric_limits<float>::infinity();
// The deepest tree the index takes, flattened by recursion.
constexpr int kCastMaxDepth = 32;

TCastBox EmptyCastBox() { return {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}}; }

void Enclose(TCastBox& A, const TCastBox& B)
{
    for (int a = 0; a < 3; ++a) {
        A.Lo[a] = std::min(A.Lo[a], B.Lo[a]);
        A.Hi[a] = std::max(A.Hi[a], B.Hi[a]);
    }
}

// The box a cast of T can hit in: its own box, widened by far more than the
// exact test's error in its weights and the rounding of the hit point. Only
// for triangles the single-precision test covers.
TCastBox CastBoxOf(const TTriangle& T, const TBVHCastTriangle& C)
{
    TCastBox b;
    float extent = 0, size = 0;
    for (int a = 0; a < 3; ++a) {
        b.Lo[a] = std::min({T.A[a], T.B[a], T.C[a]});
        b.Hi[a] = std::max({T.A[a], T.B[a], T.C[a]});
        extent = std::max(extent, b.Hi[a] - b.Lo[a]);
        size = std::max({size, std::fabs(b.Lo[a]), std::fabs(b.Hi[a])});
    }
    const float margin = (8 * C.Abs + 1E-4f) * 2 * extent + 1E-5f * size + std::numeric_limits<float>::min();
    for (int a = 0; a < 3; ++a) {
        b.Lo[a] -= margin;
        b.Hi[a] += margin;
    }
    return b;
}

class TCastIndexBuilder {
public:
    TCastIndexBuilder(TBVHCastIndex& AIndex, const TBVHGeometry& AGeometry) : FIndex(AIndex), FGeometry(AGeometry) {}

    // False for a tree deeper than a cast through the index takes.
    bool Build(const TBVHNode& ARoot)
    {
        if (Depth(ARoot) > kCastMaxDepth) return false;
        // The lists of a large mesh fill large arrays: reserved at their
        // largest and backed by large pages where the system allows.
        const size_t listed = Listed(ARoot);
        FIndex.Entries.reserve(listed);
        AdviseLargePages(FIndex.Entries.data(), listed * sizeof(TBVHCastIndex::TEntry));
        FIndex.Quads.reserve(listed / 4 + 1);
        AdviseLargePages(FIndex.Quads.data(), (listed / 4 + 1) * sizeof(TBVHCastIndex::TQuadNode));
        FIndex.Root = &ARoot;
        FIndex.Oct.emplace_back();
        Flatten(ARoot, 0);
        BuildTop();
        return true;
    }

private:
    // What a split reads of one entry, side by side, so that the passes over
    // a list run through memory in order: the box it can be hit in, the box
    // of the unit normals under it, the centre of the first, the entry.
    struct TItem {
        TCastBox Box;
        TCastBox Normals;
        float Centre[3];
        TBVHCastIndex::TEntry Entry;
    };

    TBVHCastIndex& FIndex;
    const TBVHGeometry& FGeometry;
    std::vector<TItem> FItems;  // the list of the leaf in hand
    std::vector<TBVHCastIndex::TListNode> FNodes;  // its tree, two children wide
    uint32_t FLeaves = 0;

    static constexpr int32_t kListLeafSize = 4;

    // The entries of all leaves of ANode's subtree.
    static size_t Listed(const TBVHNode& ANode)
    {
        size_t count = size_t(std::max<int32_t>(ANode.NumTriangles, 0));
        for (const TBVHNode& child : ANode.Children) count += Listed(child);
        return count;
    }

    static int Depth(const TBVHNode& ANode)
    {
        int deepest = 0;
        for (const TBVHNode& child : ANode.Children) deepest = std::max(deepest, Depth(child));
        return deepest + 1;
    }

    static TItem ItemOf(const TCastBox& ABox, const TCastBox& ANormals, TBVHCastIndex::TEntry AEntry)
    {
        TItem item{ABox, ANormals, {}, AEntry};
        for (int a = 0; a < 3; ++a) item.Centre[a] = (ABox.Lo[a] + ABox.Hi[a]) * 0.5f;
        return item;
    }

    // A triangle the single-precision test does not cover is wild unless its
    // plane is one the exact test never meets: no normal (a zero or undefined
    // cross product) or no distance. Such a triangle is never hit and needs
    // no place in the index.
    static bool NeverHit(const TPlane& APlane)
    {
        const TPoint3D& N = APlane.Normal;
        return (N.X == 0 && N.Y == 0 && N.Z == 0) || std::isnan(N.X) || std::isnan(N.Y) || std::isnan(N.Z) ||
               std::isnan(APlane.Distance);
    }

    // Fills node AIndex (already in place) from ANode and its subtree.
    void Flatten(const TBVHNode& ANode, size_t AIndex)
    {
        FIndex.Oct[AIndex].Bounds = ANode.Bounds;
        FIndex.Oct[AIndex].Cast = EmptyCastBox();
        if (!ANode.Children.empty()) {
            const size_t first = FIndex.Oct.size();
            FIndex.Oct[AIndex].FirstChild = int32_t(first);
            FIndex.Oct[AIndex].ChildCount = int32_t(ANode.Children.size());
            FIndex.Oct.resize(first + ANode.Children.size());
            for (size_t k = 0; k < ANode.Children.size(); ++k) {
                FIndex.Oct[first + k].Parent = int32_t(AIndex);
                Flatten(ANode.Children[k], first + k);
                const TBVHCastIndex::TOctNode& child = FIndex.Oct[first + k];
                if (child.Empty) continue;
                Enclose(FIndex.Oct[AIndex].Cast, child.Cast);
                FIndex.Oct[AIndex].Empty = false;
            }
            return;
        }
        // A leaf: its triangles as the walk of the nodes lists them. Its
        // place counts also when it is empty, as in that walk.
        const uint32_t leaf = FLeaves++;
        FIndex.Oct[AIndex].Leaf = leaf;
        const size_t count = size_t(std::max<int32_t>(ANode.NumTriangles, 0));
        const size_t firstWild = FIndex.Wild.size();
        const std::vector<TBVHCastTriangle>& cast = FGeometry.CastTriangles();
        FItems.clear();
        for (size_t k = 0; k < count; ++k) {
            const int32_t t = ANode.Triangles[k];
            const TTriangle& T = FGeometry.Triangles[size_t(t)];
            const TBVHCastTriangle& C = cast[size_t(t)];
            const TBVHCastIndex::TEntry entry{t, uint32_t(k)};
            if (!C.Exact) {
                FItems.push_back(ItemOf(CastBoxOf(T, C), TCastBox{{C.N.X, C.N.Y, C.N.Z}, {C.N.X, C.N.Y, C.N.Z}}, entry));
                continue;
            }
            const TPlane plane = T.ToPlane();
            if (NeverHit(plane)) continue;
            FIndex.Wild.push_back(entry);
            FIndex.WildPlanes.push_back(plane);
        }
        if (FIndex.Wild.size() > firstWild) {
            FIndex.Oct[AIndex].WildFirst = int32_t(firstWild);
            FIndex.Oct[AIndex].WildCount = int32_t(FIndex.Wild.size() - firstWild);
            FIndex.WildLeaves.push_back(int32_t(AIndex));
        }
        if (FItems.empty()) return;
        FNodes.assign(1, {});
        const size_t base = FIndex.Entries.size();
        Split(FNodes, FItems.data(), base, 0, 0, FItems.size(), kListLeafSize);
        for (const TItem& item : FItems) FIndex.Entries.push_back(item.Entry);
        TBVHCastIndex::TOctNode& node = FIndex.Oct[AIndex];
        node.ListRoot = Widen(0);
        node.Cast = FNodes[0].Box;
        node.Normals = FNodes[0].Normals;
        node.Empty = false;
    }

    // Node ANode of ANodes over AItems[ABegin, AEnd), whose entries go to
    // ABase + ABegin on: split at the middle of the centres of their boxes
    // along their widest spread.
    static void Split(std::vector<TBVHCastIndex::TListNode>& ANodes, TItem* AItems, size_t ABase, size_t ANode,
                      size_t ABegin, size_t AEnd, int32_t ALeafSize)
    {
        TCastBox box = EmptyCastBox(), normals = EmptyCastBox();
        float lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
        for (size_t e = ABegin; e < AEnd; ++e) {
            const TItem& item = AItems[e];
            Enclose(box, item.Box);
            Enclose(normals, item.Normals);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], item.Centre[a]);
                hi[a] = std::max(hi[a], item.Centre[a]);
            }
        }
        ANodes[ANode].Box = box;
        ANodes[ANode].Normals = normals;
        const size_t count = AEnd - ABegin;
        if (count <= size_t(ALeafSize)) {
            ANodes[ANode].First = int32_t(ABase + ABegin);
            ANodes[ANode].Count = int32_t(count);
            return;
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
        const float middle = (lo[axis] + hi[axis]) * 0.5f;
        TItem* begin = AItems + ABegin;
        TItem* end = AItems + AEnd;
        TItem* cut = std::partition(begin, end, [&](const TItem& e) { return e.Centre[axis] < middle; });
        if (cut == begin || cut == end) {
            // Centres that do not part at the middle part by count.
            cut = begin + std::ptrdiff_t(count / 2);
            std::nth_element(begin, cut, end,
                             [&](const TItem& x, const TItem& y) { return x.Centre[axis] < y.Centre[axis]; });
        }
        const size_t children = ANodes.size();
        ANodes[ANode].First = int32_t(children);
        ANodes[ANode].Count = 0;
        ANodes.resize(children + 2);
        const size_t middleItem = ABegin + size_t(cut - begin);
        Split(ANodes, AItems, ABase, children, ABegin, middleItem, ALeafSize);
        Split(ANodes, AItems, ABase, children + 1, middleItem, AEnd, ALeafSize);
    }

    void BuildTop()
    {
        FItems.clear();
        for (size_t n = 0; n < FIndex.Oct.size(); ++n) {
            const TBVHCastIndex::TOctNode& node = FIndex.Oct[n];
            if (node.FirstChild < 0 && node.ListRoot >= 0)
                FItems.push_back(ItemOf(node.Cast, node.Normals, {int32_t(n), 0}));
        }
        if (FItems.empty()) return;
        FNodes.assign(1, {});
        Split(FNodes, FItems.data(), 0, 0, 0, FItems.size(), 1);
        for (const TItem& item : FItems) FIndex.TopEntries.push_back(item.Entry);
        FIndex.TopRoot = Widen(0);
    }

    // Node ANode of FNodes and the nodes below it as four-wide nodes of
    // Quads: each takes the grandchildren of a node, or the child itself
    // where that holds entries. The index of the first.
    int32_t Widen(size_t ANode)
    {
        size_t slots[4];
        size_t count = 0;
        const TBVHCastIndex::TListNode& node = FNodes[ANode];
        if (node.Count > 0) slots[count++] = ANode;
        else
            for (size_t kid = size_t(node.First); kid < size_t(node.First) + 2; ++kid) {
                if (FNodes[kid].Count > 0) slots[count++] = kid;
                else {
                    slots[count++] = size_t(FNodes[kid].First);
                    slots[count++] = size_t(FNodes[kid].First) + 1;
                }
            }
        const int32_t quad = int32_t(FIndex.Quads.size());
        FIndex.Quads.emplace_back();
        for (int a = 0; a < 3; ++a)
            for (size_t k = 0; k < 4; ++k) {
                // Unused children stay empty boxes, never entered.
                FIndex.Quads[size_t(quad)].Lo[a][k] = FIndex.Quads[size_t(quad)].NormalsLo[a][k] = kInf;
                FIndex.Quads[size_t(quad)].Hi[a][k] = FIndex.Quads[size_t(quad)].NormalsHi[a][k] = -kInf;
            }
        for (size_t k = 0; k < count; ++k) {
            const TBVHCastIndex::TListNode& slot = FNodes[slots[k]];
            const int32_t child = slot.Count > 0 ? slot.First : Widen(slots[k]);
            TBVHCastIndex::TQuadNode& q = FIndex.Quads[size_t(quad)];
            for (int a = 0; a < 3; ++a) {
                q.Lo[a][k] = slot.Box.Lo[a];
                q.Hi[a][k] = slot.Box.Hi[a];
                q.NormalsLo[a][k] = slot.Normals.Lo[a];
                q.NormalsHi[a][k] = slot.Normals.Hi[a];
            }
            q.Child[k] = child;
            q.Count[k] = slot.Count;
        }
        return quad;
    }
};

// One cast through the index: the nearest hit, ties to the earliest place in
// the walk of the nodes.
class TIndexedCast {
public:
    TIndexedCast(const TBVHCastIndex& AIndex, const TBVHGeometry& AGeometry, const TRaycastData& ARay,
                 TRaycastResult& ARes)
        : FIndex(AIndex), FGeometry(AGeometry), FRay(ARay), FCastRay(ARay), FRes(ARes)
    {
    }

    // False when the ray is one the index does not take (not finite, no direction).
    bool Prepare()
    {
        double length = 0, start = 0;
        for (int a = 0; a < 3; ++a) {
            const float d = FRay.Dir[a], o = FRay.Start[a];
            if (!std::isfinite(d) || !std::isfinite(o)) return false;
            length += double(d) * d;
            start = std::max(start, double(std::fabs(o)));
            FO[a] = o;
            // A zero component meets every slab far away or never, as it should.
            FInv[a] = 1 / (std::fabs(d) >= 1E-30f ? d : std::copysign(1E-30f, d));
        }
        FLength = std::sqrt(length);
        if (!(FLength > 0) || !std::isfinite(FLength)) return false;
        // The rounding of the hit point and of its distance, and of the slab
        // test against the start, both with a wide margin.
        FSlack = 1E-5 * (2 * start + 1);
        FPad = float(1E-5 * (start + 1));
        FAway = FCastRay.DSum * (kCastTolerance + 1E-5f);
        return true;
    }

    bool Run()
    {
        VisitTop();
        for (const int32_t leaf : FIndex.WildLeaves) VisitWild(size_t(leaf));
        return FHit;
    }

private:
    const TBVHCastIndex& FIndex;
    const TBVHGeometry& FGeometry;
    const TRaycastData& FRay;
    const TCastRay FCastRay;
    TRaycastResult& FRes;
    float FO[3] = {}, FInv[3] = {};
    double FLength = 0, FSlack = 0;
    float FPad = 0;
    float FAway = 0;
    bool FHit = false;
    double FBest = std::numeric_limits<double>::infinity();
    uint64_t FBestPlace = 0;
    float FBound = kInf;  // no hit lies beyond this ray parameter
    // Whether the ray passes the own boxes of the leaf visited and of its
    // ancestors below the root: asked only when a hit in the leaf would
    // count, as most leaves visited hold none.
    int32_t FLeaf = -1;
    int8_t FGate = 0;  // 0 not asked yet, 1 passes, -1 fails

    bool Failed() const { return FGate < 0; }

    bool GatesPass()
    {
        if (FGate == 0) {
            FGate = 1;
            for (int32_t n = FLeaf; n > 0; n = FIndex.Oct[size_t(n)].Parent)
                if (FIndex.Oct[size_t(n)].Bounds.Raycast(FRay) < 0) {
                    FGate = -1;
                    break;
                }
        }
        return FGate > 0;
    }

    // Four floats, or four lanes of comparison results, in one register
    // where the target has them.
    using TFloat4 = float __attribute__((vector_size(16)));

    static TFloat4 Splat(float A) { return TFloat4{A, A, A, A}; }
    static TFloat4 Load(const float (&A)[4]) { return TFloat4{A[0], A[1], A[2], A[3]}; }

    // The ray parameters at which the ray enters the four children of
    // ANode, infinity for a child it misses, enters beyond the bound, or
    // meets only from behind (every triangle below then faces away beyond
    // the single-precision test's tolerance, which refuses each of them).
    // Lane by lane the same float arithmetic and comparisons as one box at a
    // time, so NaN never rules a box out.
    void EnterChildren(const TBVHCastIndex::TQuadNode& ANode, float (&AEnter)[4]) const
    {
        TFloat4 near = Splat(0), far = Splat(FBound), least = Splat(0);
        for (int a = 0; a < 3; ++a) {
            const TFloat4 o = Splat(FO[a]), inv = Splat(FInv[a]), pad = Splat(FPad);
            const TFloat4 t0 = (Load(ANode.Lo[a]) - pad - o) * inv, t1 = (Load(ANode.Hi[a]) + pad - o) * inv;
            const TFloat4 lo = t0 < t1 ? t0 : t1, hi = t0 < t1 ? t1 : t0;
            near = lo > near ? lo : near;
            far = hi < far ? hi : far;
            const TFloat4 d = Splat(FCastRay.D[a]);
            const TFloat4 x = d * Load(ANode.NormalsLo[a]), y = d * Load(ANode.NormalsHi[a]);
            least += y < x ? y : x;
        }
        const TFloat4 t = ((near > far) | (least > Splat(FAway))) ? Splat(kInf) : near;
        for (int k = 0; k < 4; ++k) AEnter[k] = t[k];
    }

    // Walks node ANode of Quads, nearer child first, handing the index of
    // each entry to AVisit.
    template <typename Visit>
    void Walk(size_t ANode, Visit&& AVisit)
    {
        const TBVHCastIndex::TQuadNode& node = FIndex.Quads[ANode];
        float enter[4];
        EnterChildren(node, enter);
        // The children entered, by entry parameter; equal ones in order.
        int order[4], count = 0;
        for (int k = 0; k < 4; ++k) {
            if (node.Child[k] < 0 || !(enter[k] < kInf)) continue;
            int at = count++;
            for (; at > 0 && enter[order[at - 1]] > enter[k]; --at) order[at] = order[at - 1];
            order[at] = k;
        }
        for (int i = 0; i < count && !Failed(); ++i) {
            const int k = order[i];
            // The bound may have come nearer since the boxes were entered.
            if (!(enter[k] <= FBound)) break;
            if (node.Count[k] > 0) {
                for (int32_t e = node.Child[k]; e < node.Child[k] + node.Count[k] && !Failed(); ++e)
                    AVisit(size_t(e));
            } else Walk(size_t(node.Child[k]), AVisit);
        }
    }

    void VisitTop()
    {
        if (FIndex.TopRoot < 0) return;
        const std::vector<TBVHCastTriangle>& cast = FGeometry.CastTriangles();
        Walk(size_t(FIndex.TopRoot), [&](size_t ATop) {
            FLeaf = FIndex.TopEntries[ATop].Triangle;
            FGate = 0;
            const TBVHCastIndex::TOctNode& leaf = FIndex.Oct[size_t(FLeaf)];
            const uint64_t place = uint64_t(leaf.Leaf) << 32;
            Walk(size_t(leaf.ListRoot), [&](size_t AEntry) {
                const TBVHCastIndex::TEntry& entry = FIndex.Entries[AEntry];
                if (!MayHit(cast[size_t(entry.Triangle)], FCastRay, FBound)) return;
                Candidate(size_t(entry.Triangle), place | entry.Position, [this] { return GatesPass(); });
            });
            FGate = 0;
        });
    }

    // The exact test on triangle T, at APlace in the walk of the nodes; AGates
    // tells whether the ray passes the gates of the triangle's leaf.
    template <typename Gates>
    void Candidate(size_t T, uint64_t APlace, Gates&& AGates)
    {
        // TTriangle::Raycast on the plane made when the tree was built.
        TRaycastResult scratch;
        const TPlane& plane = FGeometry.CastTriangles()[T].Plane;
        if (!CastOnPlane(FGeometry.Triangles[T], plane, plane.Raycast(FRay), FRay, &scratch)) return;
        Consider(scratch, APlace, AGates);
    }

    template <typename Gates>
    void Consider(const TRaycastResult& AHit, uint64_t APlace, Gates&& AGates)
    {
        const double d = AHit.Point.Distance(FRay.Start);
        if (!(FHit ? (d < FBest || (d == FBest && APlace < FBestPlace)) : d < FBest)) return;
        if (!AGates()) return;
        FRes = AHit;
        FBest = d;
        FBestPlace = APlace;
        FHit = true;
        const float bound = float((d + FSlack + 1E-5 * d) / FLength);
        FBound = std::nextafter(bound, kInf);
    }

    // The wild triangles of leaf ALeaf, when the ray passes the gates of the
    // leaf and of its ancestors (the root's is passed already).
    void VisitWild(size_t ALeaf)
    {
        for (int32_t n = int32_t(ALeaf); n > 0; n = FIndex.Oct[size_t(n)].Parent)
            if (FIndex.Oct[size_t(n)].Bounds.Raycast(FRay) < 0) return;
        const TBVHCastIndex::TOctNode& leaf = FIndex.Oct[ALeaf];
        for (int32_t w = leaf.WildFirst; w < leaf.WildFirst + leaf.WildCount; ++w) {
            // The exact test meets this plane at this parameter first; a
            // miss there or a point beyond the bound ends it.
            const TPlane& plane = FIndex.WildPlanes[size_t(w)];
            const float t = plane.Raycast(FRay);
            if (t < 0 || t > FBound) continue;
            // The rest of the exact test, on the plane it makes.
            const TBVHCastIndex::TEntry& entry = FIndex.Wild[size_t(w)];
            TRaycastResult hit;
            if (CastOnPlane(FGeometry.Triangles[size_t(entry.Triangle)], plane, t, FRay, &hit))
                Consider(hit, uint64_t(leaf.Leaf) << 32 | entry.Position, [] { return true; });
        }
    }

};

} // namespace

bool BuildBVHCastIndex(TBVHCastIndex& AIndex, const TBVHGeometry& AGeometry, const TBVHNode& ARoot)
{
    return TCastIndexBuilder(AIndex, AGeometry).Build(ARoot);
}

std::optional<bool> IndexedRaycast(const TBVHCastIndex& AIndex, const TBVHGeometry& AGeometry,
                                   const TRaycastData& ARay, TRaycastResult& ARes)
{
    TIndexedCast cast(AIndex, AGeometry, ARay, ARes);
    if (!cast.Prepare()) return std::nullopt;
    // The root's box answers a ray that misses everything, as the walk of the nodes does.
    if (!AIndex.Root->Bounds.Raycast(ARay, ARes)) return false;
    ARes.Hit = false;
    return cast.Run();
}

} // namespace korvane
