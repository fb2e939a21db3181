/*
 * Implements the basic shapes of the geometry code: axis-aligned and oriented boxes, planes,
 * segments and triangles, with their containment, closest-point, separating-axis overlap and
 * ray-cast queries. Most arithmetic goes through the double-precision Dot and the once-rounded
 * RayPoint, and values are rounded to float only where they are stored. Ray casts return a
 * parameter along the ray, or -1 for a miss, and the versions that fill a result struct write
 * parameter, point and normal only on a hit. A triangle cast runs in two steps: the plane from
 * ToPlane gives the parameter, then the Barycentric weights of the rounded hit point decide
 * whether it lies inside. The overlap tests share one interval projection and one closed overlap
 * rule.
 */
#include "Korvane.Utils.Geometry.Records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Korvane.Utils.Math.h"
#include "Korvane.Utils.Vectors.h"

namespace korvane {

namespace {

// The platform's Single comparisons: the first operand wins only on a strict
// comparison, so ties and NaN give the second.
template <typename T>
T SMin(T a, T b) { return b > a ? a : b; }
template <typename T>
T SMax(T a, T b) { return a > b ? a : b; }

// Widens every component to double before multiplying, so the products and their sum carry no
// float rounding; callers round the result to float only where they store it.
double Dot(const TPoint3D& A, const TPoint3D& B)
{
    return double(A.X) * B.X + double(A.Y) * B.Y + double(A.Z) * B.Z;
}

// Squared length in double; the near-zero checks below compare it with fixed tolerances such as
// 1E-8.
double LengthSqD(const TPoint3D& A) { return Dot(A, A); }

// Start + Dir * t, rounded once per component.
TPoint3D RayPoint(const TRaycastData& R, double t)
{
    // Dir.X * t is already double, so each component is summed in double and rounded to float
    // exactly once; every cast's hit point comes from here.
    return {float(R.Start.X + R.Dir.X * t), float(R.Start.Y + R.Dir.Y * t), float(R.Start.Z + R.Dir.Z * t)};
}

// A closed range, so weights of exactly 0 or 1 (edges and vertices) count; NaN fails both
// comparisons and counts as outside.
bool InUnitRange(float W) { return W >= 0 && W <= 1; }

} // namespace

// An absolute tolerance of 1E-8 for magnitudes up to 1, relative beyond that: for X = 1000 the
// bound is 1E-5, so 1000 and 1000.000005 compare equal. Comparing against 0 thus means |X| <=
// 1E-8, and any NaN gives false.
bool NearlyEqual(double X, double Y)
{
    return std::fabs(X - Y) <= 1E-8 * std::max(1.0, std::max(std::fabs(X), std::fabs(Y)));
}

// ---------------------------------------------------------------- TRaycastData

void TRaycastData::_Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime)
{
    // Stores the three values as given: the direction is not normalized and no other field is
    // touched.
    Start = StartPoint;
    Dir = Direction;
    T = EndPointTime;
}

// The point at Toi, not at T, which _Set fills.
TPoint3D TRaycastData::GetImpactPoint() const { return RayPoint(*this, Toi); }

// ---------------------------------------------------------------- TAABB

TAABB TAABB::Create(float X, float Y, float Z)
{
    // Centred on the origin with full size X, Y, Z: X = 4 gives Min.X = -2 and Max.X = 2; each
    // half is computed in double and rounded once.
    const TPoint3D half(float(X / 2.0), float(Y / 2.0), float(Z / 2.0));
    return {-half, half};
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset)
{
    // AOrigin + AOffset is the low corner and ASize is added to it, so ASize holds full sizes, not
    // halves.
    return {AOrigin + AOffset, AOrigin + ASize + AOffset};
}

TAABB TAABB::FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) { return {AMin, AMax}; }

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox)
{
    // Left, Top and Near become Min, and Right, Bottom and Far become Max, so Top is read as the
    // low Y.
    return {{ABox.Left, ABox.Top, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
}

TAABB TAABB::Combine(const TAABB& B) const
{
    // Through SMin and SMax, a NaN bound of this box gives way to B's bound, while a NaN in B is
    // kept.
    return {{SMin(Min.X, B.Min.X), SMin(Min.Y, B.Min.Y), SMin(Min.Z, B.Min.Z)},
            {SMax(Max.X, B.Max.X), SMax(Max.Y, B.Max.Y), SMax(Max.Z, B.Max.Z)}};
}

// An absolute difference, so an axis with Min above Max still reports a non-negative size.
TPoint3D TAABB::GetSize() const { return Point3DAbs(Max - Min); }
TPoint3D TAABB::GetExtent() const { return GetSize() / 2; }
TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

void TAABB::GetCorners(TCornerArray& APoints) const
{
    // Bit 0 of i picks Max.X, bit 1 Max.Y and bit 2 Max.Z: corner 0 is Min, corner 7 is Max, and
    // corner 5 is (Max.X, Min.Y, Max.Z). GetPlanes relies on this numbering.
    for (int i = 0; i < 8; ++i)
        APoints[i] = {(i & 1) ? Max.X : Min.X, (i & 2) ? Max.Y : Min.Y, (i & 4) ? Max.Z : Min.Z};
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const
{
    TCornerArray c;
    GetCorners(c);
    // Corner triples of the faces, in GetCorners numbering: Z = Min, Z = Max, Y = Min, Y = Max, X
    // = Max, X = Min. The winding of each triple sets the sign of the normal that TPlane::Create
    // takes from its cross product.
    static constexpr int kPlanes[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    APlanes.resize(6);
    for (int i = 0; i < 6; ++i)
        APlanes[i] = TPlane::Create(c[kPlanes[i][0]], c[kPlanes[i][1]], c[kPlanes[i][2]]).ToVector3D();
}

void TAABB::Transform(const TPoint3D& APos, const TMat3& ARot)
{
    TCornerArray c;
    GetCorners(c);
    // Every rotated corner is bounded, so the result holds the whole rotated box. lo and hi start
    // at corner 0, so no sentinel is needed, and the translation is added only after the bounds
    // are taken.
    TPoint3D lo = ARot * c[0], hi = lo;
    for (const TPoint3D& p : c) {
        const TPoint3D r = ARot * p;
        lo = Point3DMin(lo, r);
        hi = Point3DMax(hi, r);
    }
    Min = lo + APos;
    Max = hi + APos;
}

void TAABB::Transform(const TMatrix3D& AMat)
{
    Min = Min * AMat;
    Max = Max * AMat;
}

TAABB TAABB::Inflate(float AFactor) const
{
    // Moves every face outward by AFactor in absolute units: Min 0 and Max 1 with AFactor 0.5 give
    // -0.5 and 1.5. A negative AFactor shrinks the box.
    const TPoint3D f(AFactor, AFactor, AFactor);
    return {Min - f, Max + f};
}

namespace {

// Of the box's centre and corners, the point whose distance from APos AFirst
// ranks before all others (the earlier point on a tie).
template <typename Ranks>
void PickPointByDistance(const TAABB& ABox, const TPoint3D& APos, TPoint3D& APt, float& ADistance, Ranks&& AFirst)
{
    // The centre is the first candidate, and only the centre and the eight corners are ever tried.
    APt = ABox.GetPosition();
    ADistance = APos.Distance(APt);
    TCornerArray c;
    ABox.GetCorners(c);
    for (const TPoint3D& p : c) {
        const float d = APos.Distance(p);
        if (AFirst(d, ADistance)) {
            APt = p;
            ADistance = d;
        }
    }
}

} // namespace

void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const
{
    // For a box spanning 0..2 on each axis and APos at the origin, the centre is about 1.73 away
    // and corner 0 is 0 away, so corner 0 is returned. A point inside the box still gets the
    // centre or a corner, never itself.
    PickPointByDistance(*this, APos, APt, ADistance, [](float d, float best) { return d < best; });
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const
{
    // Strictly greater, so among equally far corners the first in GetCorners order wins.
    PickPointByDistance(*this, APos, APt, ADistance, [](float d, float best) { return d > best; });
}

bool TAABB::Contains(const TPoint3D& Point) const
{
    // Points on the faces count as inside; a NaN coordinate fails every comparison and is outside.
    return Point.X >= Min.X && Point.X <= Max.X && Point.Y >= Min.Y && Point.Y <= Max.Y && Point.Z >= Min.Z &&
           Point.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& Other) const
{
    // Equal boxes contain each other, since the faces may coincide.
    return Other.Min.X >= Min.X && Other.Min.Y >= Min.Y && Other.Min.Z >= Min.Z && Other.Max.X <= Max.X &&
           Other.Max.Y <= Max.Y && Other.Max.Z <= Max.Z;
}

float TAABB::SurfaceArea() const
{
    // The side lengths are taken in double, so small differences between large coordinates survive
    // until the products; only the area is rounded.
    const double dx = double(Max.X) - Min.X, dy = double(Max.Y) - Min.Y, dz = double(Max.Z) - Min.Z;
    return float(2 * (dx * dy + dx * dz + dy * dz));
}

float TAABB::Raycast(const TRaycastData& ARay) const
{
    const double d[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
    const double s[3] = {ARay.Start.X, ARay.Start.Y, ARay.Start.Z};
    const double lo[3] = {Min.X, Min.Y, Min.Z}, hi[3] = {Max.X, Max.Y, Max.Z};
    double tmin = -std::numeric_limits<double>::infinity(), tmax = std::numeric_limits<double>::infinity();
    int parallel = 0;
    for (int i = 0; i < 3; ++i) {
        // An absolute threshold on the direction component: below 1E-7 the axis counts as
        // parallel, however long the direction is.
        if (std::fabs(d[i]) < 1E-7) {
            // Parallel to this slab: inside it (faces included) the slab does
            // not limit the ray; outside it nothing is hit.
            if (s[i] < lo[i] || s[i] > hi[i]) return -1;
            ++parallel;
            continue;
        }
        // The parameters where the ray crosses the slab's two faces; the entry is the largest of
        // the per-axis minima and the exit the smallest of the maxima. For the box 0..1, Start
        // (-1, 0.5, 0.5) and Dir (1, 0, 0), Y and Z are parallel and inside, and X gives t1 = 1
        // and t2 = 2, so the cast returns 1.
        const double t1 = (lo[i] - s[i]) / d[i], t2 = (hi[i] - s[i]) / d[i];
        tmin = SMax(tmin, SMin(t1, t2));
        tmax = SMin(tmax, SMax(t1, t2));
    }
    if (parallel == 3) return -1;  // no direction to follow
    // The whole box lies behind the start.
    if (tmax < 0) return -1;
    if (tmin > tmax) return -1;
    // The start is inside the box, so the exit is reported: from (0.5, 0.5, 0.5) along +X the
    // entry is -0.5, and 0.5 is returned.
    if (tmin < 0) return float(tmax);
    return float(tmin);
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    // The box test does not tell which face was hit, so the normal is copied from the ray's own
    // Normal; on a miss T keeps the -1 from the test.
    const float t = Raycast(ARay);
    ARes.T = t;
    if (t < 0) {
        ARes.Normal = {};
        ARes.Hit = false;
        ARes.Point = {};
        return false;
    }
    ARes.Normal = ARay.Normal;
    ARes.Hit = true;
    ARes.Point = RayPoint(ARay, t);
    return true;
}

TPoint3D TAABB::GetVertexP(const TPoint3D& ANormal) const
{
    // The corner farthest along ANormal, with a zero component taking Max. GetVertexN gives the
    // opposite corner, so the pair brackets the box's projection on that normal.
    return {ANormal.X >= 0 ? Max.X : Min.X, ANormal.Y >= 0 ? Max.Y : Min.Y, ANormal.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& ANormal) const
{
    return {ANormal.X >= 0 ? Min.X : Max.X, ANormal.Y >= 0 ? Min.Y : Max.Y, ANormal.Z >= 0 ? Min.Z : Max.Z};
}

bool AABBOverlap(const TAABB& A, const TAABB& B)
{
    // Touching faces count as overlap; with a NaN bound no comparison is true, so such boxes never
    // separate.
    return !(B.Min.X > A.Max.X || A.Min.X > B.Max.X || B.Min.Y > A.Max.Y || A.Min.Y > B.Max.Y ||
             B.Min.Z > A.Max.Z || A.Min.Z > B.Max.Z);
}

// ---------------------------------------------------------------- TOBB

TOBB TOBB::Create(float AWidth, float AHeight, float ADepth)
{
    // Size holds half extents (Contains and GetCorners use ±Size), so the full width, height and
    // depth are halved here, and the box sits at the origin.
    return Create(TPoint3D(AWidth, AHeight, ADepth) / 2, TPoint3D(0, 0, 0));
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition)
{
    // The identity orientation: the box's axes are the coordinate axes.
    return Create(ASize, APosition, TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation)
{
    TOBB R;
    R.Position = APosition;
    R.Size = ASize;
    R.Orientation = AOrientation;
    return R;
}

const TPoint3D& TOBB::GetAxis(int AIndex) const { return Orientation.GetVector(AIndex); }

bool TOBB::Contains(const TPoint3D& APoint) const
{
    // D's projection on each axis is compared with that axis's half extent; points on the faces
    // count as inside.
    const TPoint3D D = APoint - Position;
    for (int i = 0; i < 3; ++i) {
        const float d = float(Dot(D, GetAxis(i)));
        if (d > Size[i] || d < -Size[i]) return false;
    }
    return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const
{
    const TPoint3D C = Position;
    const TPoint3D X = GetAxis(0) * Size.X, Y = GetAxis(1) * Size.Y, Z = GetAxis(2) * Size.Z;
    // Corner i and corner i + 4 are opposite, with every sign flipped: 0 is +X+Y+Z and 4 is
    // -X-Y-Z. GetEdges depends on this order.
    AVertices = {C + X + Y + Z, C - X + Y + Z, C + X - Y + Z, C + X + Y - Z,
                 C - X - Y - Z, C + X - Y - Z, C - X + Y - Z, C - X - Y + Z};
}

std::vector<TEdge> TOBB::GetEdges() const
{
    std::vector<TPoint3D> c;
    GetCorners(c);
    // Each pair of corners differs in one sign: the first four edges circle the -Z face (4, 5, 3,
    // 6), the next four the +Z face (7, 2, 0, 1), and the last four run along Z.
    static constexpr int kEdges[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                          {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
    std::vector<TEdge> R(12);
    for (int i = 0; i < 12; ++i) R[i] = {c[kEdges[i][0]], c[kEdges[i][1]]};
    return R;
}

TAABB TOBB::GetAABB() const
{
    // The bounds start at the largest float, inverted, so the first corner sets both of them.
    TAABB R{{3.4028235E38f, 3.4028235E38f, 3.4028235E38f}, {-3.4028235E38f, -3.4028235E38f, -3.4028235E38f}};
    std::vector<TPoint3D> c;
    GetCorners(c);
    for (const TPoint3D& p : c) {
        R.Min = Point3DMin(R.Min, p);
        R.Max = Point3DMax(R.Max, p);
    }
    return R;
}

std::unique_ptr<TMeshData> TOBB::ToMeshData() const
{
    std::vector<TPoint3D> c;
    GetCorners(c);
    // Eight vertices hold the corners in GetCorners order, and index i points at vertex i; no
    // faces are formed.
    auto R = std::make_unique<TMeshData>(TVertexFormats{TVertexFormat::Vertex}, 8, 8, TIndexFormat::UInt16);
    for (int i = 0; i < 8; ++i) {
        R->VertexBuffer().SetVertices(i, c[size_t(i)]);
        R->IndexBuffer().SetIndices(i, uint32_t(i));
    }
    return R;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& APoint) const
{
    // Each axis's projection is clamped to [-Size, Size] and the point is rebuilt from the centre:
    // with half extent 1 and a point 3 along axis 0, the step along that axis is 1.
    TPoint3D R = Position;
    const TPoint3D D = APoint - Position;
    for (int i = 0; i < 3; ++i) {
        const float d = SMin(SMax(float(Dot(D, GetAxis(i))), -Size[i]), Size[i]);
        R = R + GetAxis(i) * d;
    }
    return R;
}

float TOBB::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
    if (AResult) *AResult = {};
    const TPoint3D P = Position - ARay.Start;
    double f[3], e[3], t[6];
    for (int i = 0; i < 3; ++i) {
        // f is the direction's speed along axis i and e the centre's offset from the start along
        // it; the slab's faces lie at e ± Size on that axis.
        f[i] = Dot(GetAxis(i), ARay.Dir);
        e[i] = Dot(GetAxis(i), P);
        if (NearlyEqual(f[i], 0)) {
            // Parallel to this slab: outside it there is no hit at all.
            if (-e[i] - Size[i] > 0 || -e[i] + Size[i] < 0) return -1;
            // A parallel slab that holds the start is given a tiny speed, so its two parameters
            // become huge and of opposite sign and never limit the ray.
            f[i] = 1E-5;
        }
        // The even index is the +axis face and the odd index the -axis face.
        t[2 * i] = (e[i] + Size[i]) / f[i];
        t[2 * i + 1] = (e[i] - Size[i]) / f[i];
    }
    const double tmin = SMax(SMax(SMin(t[0], t[1]), SMin(t[2], t[3])), SMin(t[4], t[5]));
    const double tmax = SMin(SMin(SMax(t[0], t[1]), SMax(t[2], t[3])), SMax(t[4], t[5]));
    if (tmax < 0) return -1;
    if (tmin > tmax) return -1;
    // A start inside the box reports the exit, as TAABB::Raycast does.
    const double hit = tmin < 0 ? tmax : tmin;
    if (AResult) {
        AResult->T = float(hit);
        AResult->Hit = true;
        AResult->Point = RayPoint(ARay, hit);
        // The face hit is the slab plane whose parameter was chosen: t(2i) lies
        // on the face along +axis i, t(2i + 1) on the one along -axis i.
        int face = 0;
        while (face < 5 && t[face] != hit) ++face;
        // When none of indices 0 to 4 matches, the loop leaves face at 5, the -axis face of axis
        // 2.
        const TPoint3D n = GetAxis(face / 2).Normalize();
        AResult->Normal = (face % 2 == 0) ? n : -n;
    }
    return float(hit);
}

// ---------------------------------------------------------------- TPlane

TPlane TPlane::CreateEmpty(int /*ADummy*/) { return {}; }

TPlane TPlane::Create(const TPoint3D& ANormal, float ADistance) { return {ANormal, ADistance}; }

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint)
{
    // The distance goes with the unit normal, so that the plane passes through APoint.
    const TPoint3D n = ANormal.Normalize();
    return {n, float(-Dot(APoint, n))};
}

TPlane TPlane::Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3)
{
    const TPoint3D n = Point3DCross(P2 - P1, P3 - P1).Normalize();
    // The normal follows the winding P1, P2, P3, and Distance = -n·P1, so n·p + Distance is zero
    // on the plane, the form SignedDistance reads.
    return {n, float(-Dot(P1, n))};
}

TPlane TPlane::Create(const TVector3D& AVector)
{
    // The vector is (Normal, Distance), the form ToVector3D writes: its W is
    // the distance, not a homogeneous weight to divide the normal by.
    return {{AVector.X, AVector.Y, AVector.Z}, AVector.W};
}

// Writes Distance as W, the form Create(TVector3D) reads back.
TVector3D TPlane::ToVector3D() const { return {Normal.X, Normal.Y, Normal.Z, Distance}; }

float TPlane::SignedDistance(const TPoint3D& APoint) const { return float(Dot(Normal, APoint) + Distance); }

TPoint3D TPlane::ClosestPoint(const TPoint3D& P) const
{
    // Moves P along Normal by n·P - Distance; with a unit normal the result satisfies n·x =
    // Distance, the form that ToPlane, Raycast and Contains use.
    return P - Normal * float(Dot(Normal, P) - Distance);
}

// An absolute tolerance of 1E-8, not scaled by the size of P.
bool TPlane::Contains(const TPoint3D& P) const { return std::fabs(Dot(P, Normal) - Distance) < 1E-8; }

bool TPlane::IntersectsWith(const TOBB& AOBB) const
{
    // r is the box's half extent projected on the normal; the box meets the plane when its
    // centre's offset n·c - Distance lies within r, touching included.
    const double r = AOBB.Size.X * std::fabs(Dot(Normal, AOBB.Orientation.ex)) +
                     AOBB.Size.Y * std::fabs(Dot(Normal, AOBB.Orientation.ey)) +
                     AOBB.Size.Z * std::fabs(Dot(Normal, AOBB.Orientation.ez));
    return std::fabs(Dot(Normal, AOBB.Position) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const
{
    // The same test with the coordinate axes: e holds the half sizes and GetPosition gives the
    // centre.
    const TPoint3D e = AAABB.GetExtent();
    const double r = e.X * std::fabs(double(Normal.X)) + e.Y * std::fabs(double(Normal.Y)) +
                     e.Z * std::fabs(double(Normal.Z));
    return std::fabs(Dot(Normal, AAABB.GetPosition()) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TPlane& APlane) const
{
    // Planes that are not parallel always meet; a squared cross length above 1E-8 means they are
    // not parallel.
    if (LengthSqD(Point3DCross(Normal, APlane.Normal)) > 1E-8) return true;
    // Parallel: they meet only where they are the same plane.
    const double sameSide = Dot(Normal, APlane.Normal) >= 0 ? 1 : -1;
    return std::fabs(double(Distance) - sameSide * APlane.Distance) <= 1E-8;
}

float TPlane::Raycast(const TRaycastData& ray) const
{
    // Only a ray travelling against the normal hits; a ray from behind or a parallel ray gives -1.
    // With normal (0, 0, 1), Distance 0, Start z = 5 and Dir (0, 0, -1): nd = -1, pn = 5 and t =
    // 5.
    const double nd = Dot(ray.Dir, Normal);
    const double pn = Dot(ray.Start, Normal);
    if (nd >= 0) return -1;
    const double t = (Distance - pn) / nd;
    return t >= 0 ? float(t) : -1;
}

bool TPlane::Raycast(const TRaycastData& ray, PRaycastResult AResult) const
{
    if (AResult) *AResult = {};
    const float t = Raycast(ray);
    if (t < 0) return false;
    if (AResult) {
        AResult->T = t;
        AResult->Hit = true;
        AResult->Point = RayPoint(ray, t);
        // The normal is normalized here even when the plane's normal is already unit.
        AResult->Normal = Normal.Normalize();
    }
    return true;
}

// ---------------------------------------------------------------- TLine

TLine TLine::Create(int /*ADummy*/) { return {}; }
TLine TLine::Create(const TPoint3D& A, const TPoint3D& B) { return {A, B}; }
TLine TLine::Create(const TEdge& AEdge) { return {AEdge.Start, AEdge.Stop}; }

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const
{
    const TPoint3D D = Stop - Start;
    // A degenerate segment gives 0 / 0, which the clamps below turn into 0 (Start).
    double t = Dot(p - Start, D) / Dot(D, D);
    t = SMin(SMax(t, 0.0), 1.0);
    return Start + D * float(t);
}

// Within 1E-4 of the segment (a squared distance below 1E-8), an absolute distance.
bool TLine::Contains(const TPoint3D& p) const { return LengthSqD(ClosestPoint(p) - p) < 1E-8; }
float TLine::Length() const { return (Start - Stop).Length(); }
float TLine::LengthSq() const { return (Start - Stop).LengthSq(); }
TPoint3D TLine::GetDirection(bool AInverse) const { return AInverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize(); }

bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const
{
    // Touching counts; the radius is squared in double.
    return LengthSqD(APos - ClosestPoint(APos)) <= double(ARadius) * ARadius;
}

namespace {
TRaycastData RayAlong(const TLine& L)
{
    TRaycastData R;
    R.Start = L.Start;
    // A unit direction makes the ray parameter equal to the distance along the segment, so callers
    // can compare it with the segment's length.
    R.Dir = (L.Stop - L.Start).Normalize();
    return R;
}
} // namespace

bool TLine::AABBLinetest(const TAABB& AABB) const
{
    // From inside the box the ray test gives the exit: a segment that starts
    // inside intersects the box however short it is.
    if (AABB.Contains(Start)) return true;
    const float t = AABB.Raycast(RayAlong(*this));
    // Compared squared in double: a segment of length 3 with its entry at 2 gives 9 >= 4 and
    // intersects.
    return t >= 0 && double(LengthSq()) >= double(t) * t;
}

bool TLine::OBBLinetest(const TOBB& OBB) const { return OBBLinetest(OBB, nullptr); }

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const
{
    // The box cast fills AResult even when the hit lies past the segment's end and false is
    // returned.
    const float t = OBB.Raycast(RayAlong(*this), AResult);
    if (t >= 0 && OBB.Contains(Start)) return true;
    return t >= 0 && double(LengthSq()) >= double(t) * t;
}

bool TLine::TriangleLinetest(const TTriangle* triangle) const
{
    if (!triangle) return false;
    const float t = triangle->Raycast(RayAlong(*this));
    // The triangle cast is one-sided, so a segment that crosses the triangle from its back gives
    // false.
    return t >= 0 && double(LengthSq()) >= double(t) * t;
}

// ---------------------------------------------------------------- TTriangle

TTriangle TTriangle::Create(int /*ADummy*/) { return {}; }

TTriangle TTriangle::Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3)
{
    return {APoint1, APoint2, APoint3};
}

// Any index other than 0 and 1 gives C.
TPoint3D& TTriangle::Points(int AIndex) { return AIndex == 0 ? A : AIndex == 1 ? B : C; }
const TPoint3D& TTriangle::Points(int AIndex) const { return AIndex == 0 ? A : AIndex == 1 ? B : C; }
// Nine values, three per point: index 4 is B's second component.
float TTriangle::Values(int AIndex) const { return Points(AIndex / 3)[AIndex % 3]; }

bool TTriangle::Contains(const TPoint3D& p) const
{
    // p counts as inside when u has a non-negative dot with both v and w; a zero u (p on edge BC)
    // passes. Whether p lies in the plane is not checked, which is why ClosestPoint projects
    // first.
    const TPoint3D a = A - p, b = B - p, c = C - p;
    const TPoint3D u = Point3DCross(b, c), v = Point3DCross(c, a), w = Point3DCross(a, b);
    if (Dot(u, v) < 0) return false;
    if (Dot(u, w) < 0) return false;
    return true;
}

TPlane TTriangle::ToPlane() const
{
    const TPoint3D n = Point3DCross(B - A, C - A).Normalize();
    // Distance is +n·A, so points of the plane satisfy n·p = Distance, the form TPlane::Raycast
    // solves for.
    return {n, float(Dot(n, A))};
}

TAABB TTriangle::ToAABB() const
{
    return {Point3DMin(Point3DMin(A, B), C), Point3DMax(Point3DMax(A, B), C)};
}

TLine TTriangle::GetLine(int AIndex, bool AInverse) const
{
    TLine L;
    // Edges 0, 1 and 2 are AB, BC and CA; any other index gives a default line.
    switch (AIndex) {
    case 0: L = {A, B}; break;
    case 1: L = {B, C}; break;
    case 2: L = {C, A}; break;
    default: return TLine::Create(0);
    }
    if (AInverse) std::swap(L.Start, L.Stop);
    return L;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const
{
    // A projection inside the triangle is the answer; otherwise the nearest point lies on an edge,
    // so each edge's closest point is tried.
    const TPoint3D q = ToPlane().ClosestPoint(p);
    if (Contains(q)) return q;
    const TPoint3D c1 = TLine::Create(A, B).ClosestPoint(p);
    const TPoint3D c2 = TLine::Create(B, C).ClosestPoint(p);
    const TPoint3D c3 = TLine::Create(C, A).ClosestPoint(p);
    const double d1 = LengthSqD(p - c1), d2 = LengthSqD(p - c2), d3 = LengthSqD(p - c3);
    // The nearest of the three; a vertex is the nearest point of both its
    // edges, so ties must go to one of the tied candidates.
    if (d1 <= d2 && d1 <= d3) return c1;
    if (d2 <= d3) return c2;
    return c3;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const
{
    const TPoint3D e0 = B - A, e1 = C - A, v = A - pSource;
    const double a = Dot(e0, e0), b = Dot(e0, e1), c = Dot(e1, e1), d = Dot(e0, v), e = Dot(e1, v);
    const double det = a * c - b * b;
    // s and t are the coordinates of pSource's projection along e0 and e1, both scaled by det; the
    // branches pick the region it falls in and clamp to an edge or vertex. For A (0,0,0), B
    // (1,0,0), C (0,1,0) and pSource (0.25,0.25,5): a = c = 1, b = 0, d = e = -0.25, det = 1 and s
    // = t = 0.25, so the point is (0.25, 0.25, 0).
    double s = b * e - c * d, t = b * d - a * e;
    // Clamping goes through float, so s and t pick up float rounding.
    auto clamp = [](double x) { return double(ClampSingle(float(x), 0, 1)); };
    if (s + t < det) {
        if (s < 0 && t < 0 && d < 0) {
            s = clamp(-d / a);
            t = 0;
        } else if (s < 0) {
            s = 0;
            t = clamp(-e / c);
        } else if (t < 0) {
            s = clamp(-d / a);
            t = 0;
        } else {
            // Inside the triangle: dividing by det turns the scaled coordinates into true ones.
            const double inv = 1 / det;
            s *= inv;
            t *= inv;
        }
    } else {
        // q is |C - B|², and (c + e - b - d) / q is the parameter along edge BC, measured from C
        // towards B, that the point A + e0 s + e1 (1 - s) uses.
        const double q = a - 2 * b + c;
        if (s < 0) {
            if (c + e > b + d) {
                s = clamp((c + e - b - d) / q);
                t = 1 - s;
            } else {
                s = 0;
                t = clamp(-e / c);
            }
        } else if (t >= 0 || a + d > b + e) {
            s = clamp((c + e - b - d) / q);
            t = 1 - s;
        } else {
            // Beyond edge AB (t < 0) and past the far edge: the nearest point
            // lies on AB, at the parameter of the projection onto it.
            s = clamp(-d / a);
            t = 0;
        }
    }
    return A + e0 * float(s) + e1 * float(t);
}

TPoint3D TTriangle::Center() const
{
    // Summed in double, divided, then rounded once per axis.
    return {float((double(A.X) + B.X + C.X) / 3), float((double(A.Y) + B.Y + C.Y) / 3),
            float((double(A.Z) + B.Z + C.Z) / 3)};
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot)
{
    Transform(ARot.ToMatrix3D() * TMatrix3D::CreateTranslation(APos));
}

void TTriangle::Transform(const TMatrix3D& AMat)
{
    A = A * AMat;
    B = B * AMat;
    C = C * AMat;
}

TInterval TriangleInterval(const TTriangle& T, const TPoint3D& L)
{
    // The min and max of the three vertices projected on L; L need not be unit, since both shapes
    // are projected on the same vector.
    const float a = float(Dot(T.A, L)), b = float(Dot(T.B, L)), c = float(Dot(T.C, L));
    return {std::min({a, b, c}), std::max({a, b, c})};
}

namespace {

// The projection on L of a box's corners (eight of them, never none).
template <typename Corners>
TInterval CornersInterval(const Corners& c, const TPoint3D& L)
{
    // Seeded with the first corner, so no sentinel is needed.
    TInterval R;
    R.Min = R.Max = float(Dot(L, c[0]));
    for (const TPoint3D& p : c) {
        const float d = float(Dot(L, p));
        R.Min = std::min(R.Min, d);
        R.Max = std::max(R.Max, d);
    }
    return R;
}

} // namespace

TInterval AABBInterval(const TAABB& Box, const TPoint3D& L)
{
    TCornerArray c;
    Box.GetCorners(c);
    return CornersInterval(c, L);
}

TInterval OBBInterval(const TOBB& Box, const TPoint3D& L)
{
    std::vector<TPoint3D> c;
    Box.GetCorners(c);
    return CornersInterval(c, L);
}

// Closed intervals: shapes that only touch are never separated.
bool OverlapOnAxis(const TInterval& I1, const TInterval& I2) { return I1.Max >= I2.Min && I2.Max >= I1.Min; }

// Separating-axis test of triangle T against a box with face normals U, whose
// projection on an axis ABoxInterval gives: the box's faces, the triangle's
// normal and the crosses of box faces with triangle edges are the axes to try.
// The callers take the box's corners once for all thirteen axes: the tree
// build runs this for every triangle in every node.
template <typename BoxInterval>
bool TriangleOverlapsBox(const TTriangle& T, const TPoint3D (&U)[3], BoxInterval&& ABoxInterval)
{
    // A zero axis (from parallel vectors) projects both shapes to 0 and can never separate them,
    // so degenerate crosses need no special case.
    const TPoint3D f[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
    auto separated = [&](const TPoint3D& axis) {
        return !OverlapOnAxis(ABoxInterval(axis), TriangleInterval(T, axis));
    };
    for (const TPoint3D& axis : U)
        if (separated(axis)) return false;
    if (separated(Point3DCross(f[0], f[1]))) return false;
    for (const TPoint3D& ui : U)
        for (const TPoint3D& fj : f)
            if (separated(Point3DCross(ui, fj))) return false;
    return true;
}

bool TTriangle::IntersectsWith(const TAABB& AABB) const
{
    // The coordinate axes are the box's face normals.
    const TPoint3D u[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    TCornerArray c;
    AABB.GetCorners(c);
    return TriangleOverlapsBox(*this, u, [&](const TPoint3D& axis) { return CornersInterval(c, axis); });
}

bool TTriangle::IntersectsWith(const TOBB& OBB) const
{
    // The orientation's axes are the box's face normals.
    const TPoint3D u[3] = {OBB.Orientation.ex, OBB.Orientation.ey, OBB.Orientation.ez};
    std::vector<TPoint3D> c;
    OBB.GetCorners(c);
    return TriangleOverlapsBox(*this, u, [&](const TPoint3D& axis) { return CornersInterval(c, axis); });
}

namespace {

// Two triangles in one plane: every edge-cross axis is the plane normal, on
// which both project to the same value, so the edge normals inside the plane
// (N x edge) have to be tried as well.
bool CoplanarSeparated(const TTriangle& T1, const TTriangle& T2, const TPoint3D& N1)
{
    // Separation is claimed only for parallel normals: a degenerate triangle, or triangles whose
    // normals are not parallel, gives false, so the caller's result stands.
    const TPoint3D u1 = N1.Normalize(), u2 = Point3DCross(T2.B - T2.A, T2.C - T2.B).Normalize();
    if (LengthSqD(u1) == 0 || LengthSqD(u2) == 0 || !NearlyEqual(LengthSqD(Point3DCross(u1, u2)), 0)) return false;
    const TPoint3D edges[6] = {T1.B - T1.A, T1.C - T1.B, T1.A - T1.C, T2.B - T2.A, T2.C - T2.B, T2.A - T2.C};
    for (const TPoint3D& e : edges) {
        // N1 × e lies in the plane, perpendicular to edge e.
        const TPoint3D axis = Point3DCross(N1, e);
        if (!OverlapOnAxis(TriangleInterval(T1, axis), TriangleInterval(T2, axis))) return true;
    }
    return false;
}

} // namespace

// Eleven axes are tried: both normals and the nine edge crosses. Then come the in-plane axes for
// coplanar triangles, where every edge cross is parallel to the normal.
bool TTriangle::IntersectsWith(const TTriangle& ATriangle) const
{
    const TPoint3D t1f[3] = {B - A, C - B, A - C};
    const TPoint3D t2f[3] = {ATriangle.B - ATriangle.A, ATriangle.C - ATriangle.B, ATriangle.A - ATriangle.C};
    auto separated = [&](const TPoint3D& axis) {
        return !OverlapOnAxis(TriangleInterval(*this, axis), TriangleInterval(ATriangle, axis));
    };
    const TPoint3D n1 = Point3DCross(t1f[0], t1f[1]);
    if (separated(n1)) return false;
    if (separated(Point3DCross(t2f[0], t2f[1]))) return false;
    for (const TPoint3D& e2 : t2f)
        for (const TPoint3D& e1 : t1f)
            if (separated(Point3DCross(e2, e1))) return false;
    return !CoplanarSeparated(*this, ATriangle, n1);
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D)
{
    const TPoint3D ab = A - B, cd = C - D;
    TPoint3D r = Point3DCross(ab, cd);
    // A nearly zero cross means the edges are parallel and gives no axis.
    if (!NearlyEqual(LengthSqD(r), 0)) return r;
    // Parallel edges: an axis perpendicular to ab in the plane of both edges.
    const TPoint3D n = Point3DCross(ab, C - A);
    r = Point3DCross(ab, n);
    // n is zero when C lies on the line through A and B; r is then zero, and the zero vector tells
    // callers to skip this axis.
    if (NearlyEqual(LengthSqD(r), 0)) return {0, 0, 0};
    return r;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& ATriangle) const
{
    std::vector<TPoint3D> axes;
    // Two normals and nine edge pairs make eleven axes.
    axes.reserve(11);
    axes.push_back(SatCrossEdge(A, B, B, C));
    axes.push_back(SatCrossEdge(ATriangle.A, ATriangle.B, ATriangle.B, ATriangle.C));
    const TPoint3D other[3][2] = {{ATriangle.A, ATriangle.B}, {ATriangle.B, ATriangle.C}, {ATriangle.C, ATriangle.A}};
    const TPoint3D mine[3][2] = {{A, B}, {B, C}, {C, A}};
    for (const auto& pq : other)
        for (const auto& rs : mine) axes.push_back(SatCrossEdge(pq[0], pq[1], rs[0], rs[1]));
    for (const TPoint3D& axis : axes) {
        // A zero axis separates nothing and is skipped.
        if (NearlyEqual(LengthSqD(axis), 0)) continue;
        if (!OverlapOnAxis(TriangleInterval(*this, axis), TriangleInterval(ATriangle, axis))) return false;
    }
    return !CoplanarSeparated(*this, ATriangle, Point3DCross(B - A, C - B));
}

// Each weight uses the part of an edge perpendicular to the opposite edge: for x, v is AB without
// its part along BC, so x is 1 at A and 0 at B and C. A degenerate triangle divides by zero, and
// the resulting NaN or infinite weights fail InUnitRange.
TPoint3D TTriangle::Barycentric(const TPoint3D& p) const
{
    auto projectOnto = [](const TPoint3D& V, const TPoint3D& D) {
        return D * float(Dot(V, D) / Dot(D, D));
    };
    const TPoint3D ap = p - A, bp = p - B, cp = p - C;
    const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
    TPoint3D v = ab - projectOnto(ab, cb);
    const float x = float(1 - Dot(v, ap) / Dot(v, ab));
    v = bc - projectOnto(bc, ac);
    const float y = float(1 - Dot(v, bp) / Dot(v, bc));
    v = ca - projectOnto(ca, ab);
    const float z = float(1 - Dot(v, cp) / Dot(v, ca));
    return {x, y, z};
}

float TTriangle::Raycast(const TRaycastData& ARay) const
{
    const float t = ToPlane().Raycast(ARay);
    if (t < 0) return t;
    // The weights are taken at the float-rounded hit point; all three in [0, 1] means inside,
    // edges and vertices included.
    const TPoint3D W = Barycentric(RayPoint(ARay, t));
    if (InUnitRange(W.X) && InUnitRange(W.Y) && InUnitRange(W.Z)) return t;
    return -1;
}

bool CastOnPlane(const TTriangle& T, const TPlane& APlane, float APlaneT, const TRaycastData& ARay,
                 PRaycastResult AResult)
{
    // The caller supplies the plane and the parameter of its cast on it; a negative parameter is a
    // miss.
    if (APlaneT < 0) return false;
    const TPoint3D P = RayPoint(ARay, APlaneT);
    const TPoint3D W = T.Barycentric(P);
    if (!InUnitRange(W.X) || !InUnitRange(W.Y) || !InUnitRange(W.Z)) return false;
    if (AResult) {
        AResult->T = APlaneT;
        AResult->Hit = true;
        AResult->Point = P;
        // The plane's stored normal is reported as it is, without normalizing it again.
        AResult->Normal = APlane.Normal;
    }
    return true;
}


bool TTriangle::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
    // The hit reports ToPlane's unit normal.
    if (AResult) *AResult = {};
    const TPlane plane = ToPlane();
    return CastOnPlane(*this, plane, plane.Raycast(ARay), ARay, AResult);
}

namespace {

// Casts from the line's start towards its stop and, when AHits refuses that
// cast, from its stop back towards its start; the first cast accepted goes to
// AResult. AHits(ray, length of the line, result) casts and judges.
template <typename Hits>
void CastEdgeBothWays(const TLine& L, std::vector<TRaycastResult>& AResult, Hits&& AHits)
{
    // Each edge adds at most one result, since the reverse cast runs only when the forward one is
    // refused. res is reused, and a refused cast's values never reach AResult.
    const float len = L.Length();
    TRaycastData ray;
    TRaycastResult res;
    for (const bool inverse : {false, true}) {
        ray.Start = inverse ? L.Stop : L.Start;
        ray.Dir = L.GetDirection(inverse);
        if (AHits(ray, len, res)) {
            AResult.push_back(res);
            return;
        }
    }
}

} // namespace

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const
{
    AResult.clear();
    // Three triangle edges and twelve box edges give at most fifteen results.
    AResult.reserve(15);
    for (int i = 0; i < 3; ++i)
        CastEdgeBothWays(GetLine(i, false), AResult, [&](const TRaycastData& ray, float len, TRaycastResult& res) {
            // A start on the box's surface gives t = 0 and is refused; the hit must also lie
            // within the edge's length.
            const float t = OBB.Raycast(ray, &res);
            return t > 0 && len >= t;
        });
    const TPlane plane = ToPlane();
    for (const TEdge& edge : OBB.GetEdges())
        CastEdgeBothWays(TLine::Create(edge), AResult, [&](const TRaycastData& ray, float len, TRaycastResult& res) {
            // Only the triangle's plane is tested, not the triangle's bounds, and the hit must lie
            // strictly before the edge's end.
            return plane.Raycast(ray, &res) && len > res.T;
        });
    return !AResult.empty();
}

bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const
{
    AResult.clear();
    AResult.reserve(15);
    for (int i = 0; i < 3; ++i)
        CastEdgeBothWays(ATriangle.GetLine(i, false), AResult,
                         [&](const TRaycastData& ray, float len, TRaycastResult& res) {
                             // ATriangle's edges are cast against this triangle, one-sided like
                             // its plane cast, so at most three results come back.
                             return Raycast(ray, &res) && len >= res.T;
                         });
    return !AResult.empty();
}

TBoundingBox TransformedBoundingBox(const TAABB& Box, const TMatrix3D& M)
{
    TCornerArray c;
    Box.GetCorners(c);
    // All eight corners are transformed, so the result holds the whole transformed box;
    // TBoundingBox::Create then bounds them, and Normalize is applied.
    for (TPoint3D& p : c) p = p * M;
    return TBoundingBox::Create(std::span<const TPoint3D>(c.data(), c.size())).Normalize();
}

} // namespace korvane
