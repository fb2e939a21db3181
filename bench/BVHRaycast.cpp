// The triangle tree on a closed, bumpy sphere of about 100,000 triangles
// (and, for the build, a finer one of about 1,000,000): building it, and
// casting rays through it from outside the sphere and from inside it. Each
// is measured beside a reference in the same run, on the same triangles and
// the same rays:
// - build: the tree and the cast index that its first cast builds (the
//   whole price of a tree that is cast through), at both sizes, beside
//   Embree building its own tree over the same triangles on one thread (a
//   different tree, so no equality check); the time per triangle at both
//   sizes shows how the build grows;
// - the tree alone (what box queries need), beside the plain octree build
//   that puts every triangle through the 13-axis box test for every child;
//   both give the same leaf lists, which is checked first;
// - casts: the same tree walked with the exact double-precision triangle
//   test on every listed triangle (what a cast did before the
//   single-precision test ahead of it); every ray's hit is checked to be
//   identical first;
// - and, as before, a brute-force loop over all triangles;
// - Embree's rtcIntersect1 on one thread over the same triangles and rays:
//   plain (its fastest mode; it hits both faces, so from outside it stops
//   at the near wall, which our cast passes through), and with an
//   intersection filter that keeps only the faces our cast can hit, whose
//   hits are then the same triangles as ours (checked and printed).
// All benchmarks are repeated and interleaved at random; the ratios are
// printed from the medians, with the range the repetitions allow.
// The hit counts and which wall the rays hit are printed before the table.

#include "Korvane.Units.h"
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "BenchSpread.h"
#include "Korvane.Utils.Geometry.h"
#include "Korvane.Utils.Vectors.h"

using namespace korvane;

namespace {

constexpr double kRadius = 10;

struct Scene {
    TBVHGeometry Geometry;
    std::vector<TRaycastData> Rays[2];  // 0: from outside, 1: from inside
};

const char* const kRayNames[2] = {"outside", "inside"};

// The reference build: every triangle of a node goes through the exact box
// test for each of the eight children.
void ReferenceSplit(TBVHNode& Node, int Depth)
{
    if (--Depth == 0 || Node.NumTriangles == 0) return;
    static constexpr int kSigns[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                         {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};
    const TPoint3D C = Node.Bounds.GetPosition(), H = Node.Bounds.GetSize() * 0.5f;
    Node.Children.assign(8, TBVHNode::Create(Node.Geometry));
    for (int k = 0; k < 8; ++k) {
        TBVHNode& child = Node.Children[size_t(k)];
        const TPoint3D corner = C + TPoint3D(kSigns[k][0] * H.X, kSigns[k][1] * H.Y, kSigns[k][2] * H.Z);
        child.Bounds = TAABB::FromMinMax(Point3DMin(C, corner), Point3DMax(C, corner));
        child.Triangles.reserve(size_t(Node.NumTriangles));
        for (int32_t t : Node.Triangles)
            if (Node.Geometry->Triangles[size_t(t)].IntersectsWith(child.Bounds)) child.Triangles.push_back(t);
        child.Triangles.shrink_to_fit();
        child.NumTriangles = int32_t(child.Triangles.size());
    }
    Node.NumTriangles = 0;
    Node.Triangles.clear();
    Node.Triangles.shrink_to_fit();
    for (TBVHNode& child : Node.Children) ReferenceSplit(child, Depth);
}

TBVHNode ReferenceBuild(TBVHGeometry& G)
{
    TBVHNode root = TBVHNode::Create(&G);
    TPoint3D lo = G.Point(0), hi = lo;
    for (int32_t k = 1; k < G.NumTriangles * 3; ++k) {
        lo = Point3DMin(lo, G.Point(k));
        hi = Point3DMax(hi, G.Point(k));
    }
    root.Bounds = TAABB::FromMinMax(lo, hi);
    root.NumTriangles = G.NumTriangles;
    for (int32_t i = 0; i < G.NumTriangles; ++i) root.Triangles.push_back(i);
    ReferenceSplit(root, 4);
    return root;
}

// Of ACount candidates cast by ACast(k, hit), the hit nearest the ray's start
// into ABest; whether any hit.
template <typename Cast>
bool NearestHit(size_t ACount, const TRaycastData& R, TRaycastResult& ABest, Cast ACast)
{
    double best = std::numeric_limits<double>::infinity();
    bool hit = false;
    TRaycastResult scratch;
    for (size_t k = 0; k < ACount; ++k) {
        if (!ACast(k, scratch)) continue;
        const double d = scratch.Point.Distance(R.Start);
        if (best > d) {
            ABest = scratch;
            best = d;
            hit = true;
        }
    }
    return hit;
}

// The reference cast: the same walk, the exact test on every listed triangle.
bool ReferenceRaycast(const TBVHNode& N, const TRaycastData& R, TRaycastResult& ARes)
{
    if (!N.Bounds.Raycast(R, ARes)) return false;
    ARes.Hit = false;
    const size_t count = N.Children.empty() ? N.Triangles.size() : N.Children.size();
    return NearestHit(count, R, ARes, [&](size_t k, TRaycastResult& AHit) {
        return N.Children.empty() ? N.Geometry->Triangles[size_t(N.Triangles[k])].Raycast(R, &AHit)
                                  : ReferenceRaycast(N.Children[k], R, AHit);
    });
}

bool SameLeafLists(const TBVHNode& A, const TBVHNode& B)
{
    if (A.Children.size() != B.Children.size() || A.Triangles != B.Triangles || A.NumTriangles != B.NumTriangles)
        return false;
    for (size_t k = 0; k < A.Children.size(); ++k)
        if (!SameLeafLists(A.Children[k], B.Children[k])) return false;
    return true;
}

bool SameHit(const TRaycastResult& A, const TRaycastResult& B)
{
    return A.Hit == B.Hit && A.T == B.T && A.Point == B.Point && A.Normal == B.Normal;
}

void Fail(const char* AWhat)
{
    std::fprintf(stderr, "BVHRaycast: %s\n", AWhat);
    std::exit(1);
}

// A sphere of radius about 10 with a ripple, AStacks x ASlices quads of two
// triangles each, in the tree's geometry (no tree built yet).
TBVHGeometry SphereGeometry(int AStacks, int ASlices)
{
    const int stacks = AStacks, slices = ASlices;
    TVertexBuffer vb(TVertexFormats{TVertexFormat::Vertex}, (stacks + 1) * (slices + 1));
    for (int i = 0; i <= stacks; ++i)
        for (int j = 0; j <= slices; ++j) {
            const double theta = Pi * i / stacks, phi = 2 * Pi * j / slices;
            const double r = kRadius + 0.3 * std::sin(7 * theta) * std::cos(5 * phi);
            vb.SetVertices(i * (slices + 1) + j,
                           TPoint3D(float(r * std::sin(theta) * std::cos(phi)), float(r * std::cos(theta)),
                                    float(r * std::sin(theta) * std::sin(phi))));
        }
    std::vector<uint32_t> idx;
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const uint32_t a = uint32_t(i * (slices + 1) + j), b = a + 1, c = a + uint32_t(slices + 1), d = c + 1;
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    TIndexBuffer ib(int32_t(idx.size()), TIndexFormat::UInt32);
    for (size_t k = 0; k < idx.size(); ++k) ib.SetIndices(int32_t(k), idx[k]);

    return TBVHGeometry::Create(&vb, &ib, TMatrix3D::Identity());
}

// The sizes the builds are measured at: about 100,000 and 1,000,000 triangles.
constexpr int kSphereSizes[2][2] = {{160, 314}, {506, 990}};

Scene BuildScene()
{
    Scene s{SphereGeometry(kSphereSizes[0][0], kSphereSizes[0][1]), {}};
    BuildBVH(&s.Geometry);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int n = 0; n < 4096; ++n) {
        // From a surrounding sphere towards points up to 1.5 radii from the
        // centre, so that some rays pass the mesh by.
        const TPoint3D start = TPoint3D(u(rng), u(rng), u(rng)).Normalize() * 30;
        const TPoint3D target = TPoint3D(u(rng), u(rng), u(rng)) * float(kRadius * 1.5 / std::sqrt(3.0));
        TRaycastData ray;
        ray._Set(start, (target - start).Normalize(), 0);
        s.Rays[0].push_back(ray);
        // From points well inside, in any direction.
        TRaycastData inner;
        inner._Set(TPoint3D(u(rng), u(rng), u(rng)) * float(kRadius * 0.5), TPoint3D(u(rng), u(rng), u(rng)).Normalize(),
                   0);
        s.Rays[1].push_back(inner);
    }
    return s;
}

// Checks that both paths agree and prints what the rays hit.
void CheckAndDescribe(Scene& s)
{
    const TBVHNode reference = ReferenceBuild(s.Geometry);
    if (!SameLeafLists(reference, *s.Geometry.Accelerator)) Fail("the tree's leaf lists differ from the reference build");
    std::printf("leaf lists identical to the reference build: yes\n");
    for (int set = 0; set < 2; ++set) {
        int hits = 0, farWall = 0, nearWall = 0, inward = 0;
        for (const TRaycastData& ray : s.Rays[set]) {
            TRaycastResult ours, theirs;
            const bool h = s.Geometry.Raycast(ray, ours);
            if (h != ReferenceRaycast(reference, ray, theirs) || !SameHit(ours, theirs))
                Fail("a cast differs from the reference cast");
            if (!h) continue;
            ++hits;
            // The wall on the far side of the centre, seen along the ray, or the near one.
            const double along = double(ours.Point.X) * ray.Dir.X + double(ours.Point.Y) * ray.Dir.Y +
                                 double(ours.Point.Z) * ray.Dir.Z;
            ++(along > 0 ? farWall : nearWall);
            const double towardsCentre = -(double(ours.Normal.X) * ours.Point.X + double(ours.Normal.Y) * ours.Point.Y +
                                           double(ours.Normal.Z) * ours.Point.Z);
            inward += towardsCentre > 0;
        }
        // The mesh's triangles face outwards; the tree reverses each index
        // triple, so only their inner faces can be hit.
        if (set == 0)
            std::printf("rays from outside: %zu, hits %d: the far wall %d, the near wall %d (grazing the rim); "
                        "on the inner face %d\n",
                        s.Rays[set].size(), hits, farWall, nearWall, inward);
        else
            std::printf("rays from inside:  %zu, hits %d: the wall ahead, on the inner face %d\n", s.Rays[set].size(),
                        hits, inward);
    }
    std::printf("every one of these casts identical to the reference cast (hit or miss, parameter, point, normal): "
                "yes\n");
    std::fflush(stdout);
}

Scene& SharedScene()
{
    static Scene scene = [] {
        Scene s = BuildScene();
        CheckAndDescribe(s);
        return s;
    }();
    return scene;
}

// The geometry of build size ASize: the cast scene's for the smaller, a
// finer sphere of the same shape for the larger.
TBVHGeometry& BuildGeometry(int ASize)
{
    if (ASize == 0) return SharedScene().Geometry;
    static TBVHGeometry large = SphereGeometry(kSphereSizes[1][0], kSphereSizes[1][1]);
    return large;
}

// A ray from inside the sphere, which every size of it surrounds.
TRaycastData FirstRay()
{
    TRaycastData ray;
    ray._Set(TPoint3D(0.5f, -0.25f, 1), TPoint3D(0.6f, 0.8f, 0), 0);
    return ray;
}

// The whole price of a tree that is cast through: the tree, and the cast
// index that its first cast builds.
void BM_BuildTree(benchmark::State& state)
{
    TBVHGeometry& g = BuildGeometry(int(state.range(0)));
    const TRaycastData ray = FirstRay();
    for (auto _ : state) {
        state.PauseTiming();
        FreeBVHAccelerator(&g);
        state.ResumeTiming();
        BuildBVH(&g);
        TRaycastResult res;
        benchmark::DoNotOptimize(g.Raycast(ray, res));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["triangles"] = double(g.NumTriangles);
}
BENCHMARK(BM_BuildTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The tree alone, as box queries use it, beside the plain octree build.
void BM_BuildTreeOnly(benchmark::State& state)
{
    Scene& s = SharedScene();
    for (auto _ : state) {
        state.PauseTiming();
        FreeBVHAccelerator(&s.Geometry);
        state.ResumeTiming();
        BuildBVH(&s.Geometry);
        benchmark::DoNotOptimize(s.Geometry.Accelerator.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BuildTreeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_BuildReference(benchmark::State& state)
{
    Scene& s = SharedScene();
    for (auto _ : state) {
        TBVHNode root = ReferenceBuild(s.Geometry);
        benchmark::DoNotOptimize(root.Children.data());
        state.PauseTiming();
        root = TBVHNode();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["triangles"] = double(s.Geometry.NumTriangles);
}
BENCHMARK(BM_BuildReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Embree's build as its users do it: the triangles copied into its buffers,
// the geometry committed and the scene built, on one thread.
void BM_BuildEmbree(benchmark::State& state)
{
    const TBVHGeometry& g = BuildGeometry(int(state.range(0)));
    RTCDevice device = rtcNewDevice("threads=1");
    if (!device) Fail("no Embree device");
    const size_t n = g.Triangles.size();
    for (auto _ : state) {
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertices = static_cast<float*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
        auto* indices = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
        for (size_t t = 0; t < n; ++t)
            for (int v = 0; v < 3; ++v) {
                const TPoint3D& p = g.Triangles[t].Points(v);
                vertices[9 * t + 3 * size_t(v)] = p.X;
                vertices[9 * t + 3 * size_t(v) + 1] = p.Y;
                vertices[9 * t + 3 * size_t(v) + 2] = p.Z;
                indices[3 * t + size_t(v)] = unsigned(3 * t + size_t(v));
            }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
        benchmark::DoNotOptimize(scene);
        state.PauseTiming();
        rtcReleaseScene(scene);
        state.ResumeTiming();
    }
    rtcReleaseDevice(device);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["triangles"] = double(n);
}
BENCHMARK(BM_BuildEmbree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Embree's scene over the same triangles, in the same corner order, on a
// one-thread device; and the normals of our triangles, for the filter.
struct EmbreeScene {
    RTCDevice Device = nullptr;
    RTCScene Scene = nullptr;
    RTCScene Culled = nullptr;  // the same, with the filter below
    std::vector<TPoint3D> Normals;
};

// Keeps only hits on the face our cast can hit: the one the ray meets
// against the triangle's normal (B - A) x (C - A).
void FrontFacesOnly(const RTCFilterFunctionNArguments* AArgs)
{
    const auto* normals = static_cast<const std::vector<TPoint3D>*>(AArgs->geometryUserPtr);
    const RTCRay& ray = *reinterpret_cast<const RTCRay*>(AArgs->ray);
    const RTCHit& hit = *reinterpret_cast<const RTCHit*>(AArgs->hit);
    const TPoint3D& n = (*normals)[hit.primID];
    if (ray.dir_x * n.X + ray.dir_y * n.Y + ray.dir_z * n.Z >= 0) AArgs->valid[0] = 0;
}

RTCScene NewEmbreeScene(RTCDevice ADevice, const TBVHGeometry& G, std::vector<TPoint3D>* AFilterNormals)
{
    const size_t n = G.Triangles.size();
    RTCScene scene = rtcNewScene(ADevice);
    RTCGeometry geometry = rtcNewGeometry(ADevice, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
    auto* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
    for (size_t t = 0; t < n; ++t)
        for (int v = 0; v < 3; ++v) {
            const TPoint3D& p = G.Triangles[t].Points(v);
            vertices[9 * t + 3 * size_t(v)] = p.X;
            vertices[9 * t + 3 * size_t(v) + 1] = p.Y;
            vertices[9 * t + 3 * size_t(v) + 2] = p.Z;
            indices[3 * t + size_t(v)] = unsigned(3 * t + size_t(v));
        }
    if (AFilterNormals) {
        rtcSetGeometryUserData(geometry, AFilterNormals);
        rtcSetGeometryIntersectFilterFunction(geometry, FrontFacesOnly);
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

bool EmbreeCast(RTCScene AScene, const TRaycastData& R, RTCRayHit& AHit)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    AHit.ray.org_x = R.Start.X;
    AHit.ray.org_y = R.Start.Y;
    AHit.ray.org_z = R.Start.Z;
    AHit.ray.dir_x = R.Dir.X;
    AHit.ray.dir_y = R.Dir.Y;
    AHit.ray.dir_z = R.Dir.Z;
    AHit.ray.tnear = 0;
    AHit.ray.tfar = std::numeric_limits<float>::infinity();
    AHit.ray.mask = ~0u;
    AHit.ray.flags = 0;
    AHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    AHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(AScene, &context, &AHit);
    return AHit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
}

EmbreeScene& SharedEmbree()
{
    static EmbreeScene e = [] {
        Scene& s = SharedScene();
        EmbreeScene r;
        r.Device = rtcNewDevice("threads=1");
        if (!r.Device) Fail("no Embree device");
        for (const TTriangle& t : s.Geometry.Triangles) r.Normals.push_back(t.ToPlane().Normal);
        r.Scene = NewEmbreeScene(r.Device, s.Geometry, nullptr);
        r.Culled = NewEmbreeScene(r.Device, s.Geometry, &r.Normals);
        // How Embree's answers relate to ours: hit or miss, and the same
        // triangle (by its hit point within a small distance of ours).
        for (int set = 0; set < 2; ++set) {
            int same[2] = {}, hits[2] = {};
            for (const TRaycastData& ray : s.Rays[set]) {
                TRaycastResult ours;
                const bool h = s.Geometry.Raycast(ray, ours);
                for (int culled = 0; culled < 2; ++culled) {
                    RTCRayHit hit;
                    const bool eh = EmbreeCast(culled ? r.Culled : r.Scene, ray, hit);
                    hits[culled] += eh;
                    if (eh != h) continue;
                    if (!h) {
                        ++same[culled];
                        continue;
                    }
                    const TPoint3D p = ray.Start + ray.Dir * hit.ray.tfar;
                    same[culled] += p.Distance(ours.Point) < 1e-3f;
                }
            }
            std::printf("Embree on the rays from %-7s: plain rtcIntersect1 hits %d, agrees with ours (hit or miss, "
                        "hit point within 0.001) on %d of %zu; with the front-face filter hits %d, agrees on %d\n",
                        kRayNames[set], hits[0], same[0], s.Rays[set].size(), hits[1], same[1]);
        }
        std::fflush(stdout);
        return r;
    }();
    return e;
}

template <typename Cast>
void RunCasts(benchmark::State& state, int ASet, Cast&& ACast)
{
    Scene& s = SharedScene();
    const std::vector<TRaycastData>& rays = s.Rays[ASet];
    size_t i = 0, hits = 0;
    // The first cast after a build builds the cast index (timed on its own
    // above); the build benchmarks, interleaved, may just have run.
    TRaycastResult first;
    ACast(s, rays[0], first);
    for (auto _ : state) {
        TRaycastResult res;
        hits += ACast(s, rays[i++ % rays.size()], res);
        benchmark::DoNotOptimize(res);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
}

void BM_TreeRaycast(benchmark::State& state, int ASet)
{
    RunCasts(state, ASet, [](Scene& s, const TRaycastData& r, TRaycastResult& res) { return s.Geometry.Raycast(r, res); });
}
constexpr int kCastRepetitions = 9;
BENCHMARK_CAPTURE(BM_TreeRaycast, outside, 0)->UseRealTime()->Repetitions(kCastRepetitions);
BENCHMARK_CAPTURE(BM_TreeRaycast, inside, 1)->UseRealTime()->Repetitions(kCastRepetitions);

// The casts of ray set ASet through one of the shared Embree scenes.
void RunEmbreeCasts(benchmark::State& state, int ASet, RTCScene EmbreeScene::*AScene)
{
    const RTCScene scene = SharedEmbree().*AScene;
    RunCasts(state, ASet, [&](Scene&, const TRaycastData& r, TRaycastResult&) {
        RTCRayHit hit;
        const bool h = EmbreeCast(scene, r, hit);
        benchmark::DoNotOptimize(hit);
        return h;
    });
}

void BM_EmbreeRaycast(benchmark::State& state, int ASet)
{
    RunEmbreeCasts(state, ASet, &EmbreeScene::Scene);
}
BENCHMARK_CAPTURE(BM_EmbreeRaycast, outside, 0)->UseRealTime()->Repetitions(kCastRepetitions);
BENCHMARK_CAPTURE(BM_EmbreeRaycast, inside, 1)->UseRealTime()->Repetitions(kCastRepetitions);

void BM_EmbreeFilteredRaycast(benchmark::State& state, int ASet)
{
    RunEmbreeCasts(state, ASet, &EmbreeScene::Culled);
}
BENCHMARK_CAPTURE(BM_EmbreeFilteredRaycast, outside, 0)->UseRealTime()->Repetitions(kCastRepetitions);
BENCHMARK_CAPTURE(BM_EmbreeFilteredRaycast, inside, 1)->UseRealTime()->Repetitions(kCastRepetitions);

void BM_ReferenceRaycast(benchmark::State& state, int ASet)
{
    RunCasts(state, ASet, [](Scene& s, const TRaycastData& r, TRaycastResult& res) {
        return ReferenceRaycast(*s.Geometry.Accelerator, r, res);
    });
}
BENCHMARK_CAPTURE(BM_ReferenceRaycast, outside, 0)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_ReferenceRaycast, inside, 1)->UseRealTime()->Repetitions(3);

bool BruteForce(const TBVHGeometry& G, const TRaycastData& R, TRaycastResult& Best)
{
    return NearestHit(G.Triangles.size(), R, Best,
                      [&](size_t k, TRaycastResult& AHit) { return G.Triangles[k].Raycast(R, &AHit); });
}

void BM_BruteForceRaycast(benchmark::State& state, int ASet)
{
    RunCasts(state, ASet, [](Scene& s, const TRaycastData& r, TRaycastResult& res) { return BruteForce(s.Geometry, r, res); });
}
BENCHMARK_CAPTURE(BM_BruteForceRaycast, outside, 0)->UseRealTime();

} // namespace

// Prints the usual table, then each speed as a multiple of its reference.
int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    korvane::bench::TSpreadReporter reporter("items_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    return korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        using korvane::bench::SpreadOf;
        std::printf("\nAll figures are wall time: the median of the interleaved repetitions, the slowest and fastest\n"
                    "in brackets; a ratio's range divides one side's slowest by the other's fastest and back.\n");
        auto perRun = [&](const std::string& AName) {
            auto s = SpreadOf(reporter.Runs(AName));
            return std::make_tuple(1 / s.Median, 1 / s.Max, 1 / s.Min, s);
        };
        {
            const auto [tree, treeLo, treeHi, ts] = perRun("BM_BuildTreeOnly");
            const auto [ref, refLo, refHi, rs] = perRun("BM_BuildReference");
            if (ts.Count && rs.Count)
                std::printf("build of the tree alone (box queries): %.1f ms (%.1f..%.1f), reference octree build "
                            "%.1f ms (%.1f..%.1f), tree / reference time %.2f\n",
                            tree * 1e3, treeLo * 1e3, treeHi * 1e3, ref * 1e3, refLo * 1e3, refHi * 1e3, tree / ref);
            double perTriangle[2] = {0, 0};
            for (int size = 0; size < 2; ++size) {
                const std::string arg = std::string("/").append(std::to_string(size));
                const auto [ours, oursLo, oursHi, os] = perRun("BM_BuildTree" + arg);
                const auto [emb, embLo, embHi, es] = perRun("BM_BuildEmbree" + arg);
                if (!os.Count || !es.Count) continue;
                const double triangles = double(BuildGeometry(size).NumTriangles);
                perTriangle[size] = ours / triangles;
                std::printf("build at %.0f triangles: tree and its cast index %.1f ms (%.1f..%.1f), Embree's commit "
                            "on one thread %.1f ms (%.1f..%.1f); ours / Embree time %.2f (range %.2f..%.2f); ours "
                            "%.1f ns per triangle\n",
                            triangles, ours * 1e3, oursLo * 1e3, oursHi * 1e3, emb * 1e3, embLo * 1e3, embHi * 1e3,
                            ours / emb, oursLo / embHi, oursHi / embLo, perTriangle[size] * 1e9);
            }
            if (perTriangle[0] > 0 && perTriangle[1] > 0)
                std::printf("build growth: time per triangle at the larger size / at the smaller %.2f (1 is linear)\n",
                            perTriangle[1] / perTriangle[0]);
        }
        for (int set = 0; set < 2; ++set) {
            const std::string arg = std::string("/") + kRayNames[set];
            const auto tree = SpreadOf(reporter.Runs("BM_TreeRaycast" + arg));
            if (!tree.Count) continue;
            std::printf("casts from %-7s: tree %.2f us per ray (%.2f..%.2f)\n", kRayNames[set], 1e6 / tree.Median,
                        1e6 / tree.Max, 1e6 / tree.Min);
            for (const char* other : {"BM_EmbreeRaycast", "BM_EmbreeFilteredRaycast", "BM_ReferenceRaycast"}) {
                const auto ref = SpreadOf(reporter.Runs(std::string(other) + arg));
                if (!ref.Count) continue;
                std::printf("  %-24s %.2f us per ray (%.2f..%.2f); tree time / its time %.2f (range %.2f..%.2f)\n",
                            other + 3, 1e6 / ref.Median, 1e6 / ref.Max, 1e6 / ref.Min, ref.Median / tree.Median,
                            ref.Min / tree.Max, ref.Max / tree.Min);
            }
        }
        const double tree = reporter.Rate("BM_TreeRaycast/outside"),
                     brute = reporter.Rate("BM_BruteForceRaycast/outside");
        if (tree > 0 && brute > 0)
            std::printf("casts from outside: tree / brute force over all triangles: %.1fx faster\n", tree / brute);
    });
}
