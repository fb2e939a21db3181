/*
 * Defines eight image filters on the filter framework. Each class declares its settings in
 * FilterAttr and registers its GLSL pixel programs in its constructor. Where it has them, CalcSize
 * works out the output size and LoadShaders loads the uniforms before drawing. The affine and
 * perspective filters share a row-vector 3×3 matrix toolkit: CalcSize builds the forward matrix,
 * fits it to the output and stores its inverse, and LoadShaders passes that inverse to the
 * program. The two-pass filters pick their program by Pass(). CustomFilterClasses lists the
 * classes by category, and ReregisterFilters registers them with the filter manager when the unit
 * starts up.
 */
#include "Korvane.Filter.Custom.h"

#include <cmath>

#include "Platform.SysUtils.h"

namespace korvane {

// One class record per filter class, made on the first call and kept until the program ends.
// StaticClass hands out its address, so a class is always the same pointer.
template <class T>
static TClass FilterClassOf()
{
    static const TFilterClassInfo<T> info("Korvane.Filter.Custom");
    return &info;
}

TClass TKorvaneAffineFilter::StaticClass() { return FilterClassOf<TKorvaneAffineFilter>(); }
TClass TKorvanePerspectiveFilter::StaticClass() { return FilterClassOf<TKorvanePerspectiveFilter>(); }
TClass TKorvaneCropFilter::StaticClass() { return FilterClassOf<TKorvaneCropFilter>(); }
TClass TKorvaneGaussianBlurFilter::StaticClass() { return FilterClassOf<TKorvaneGaussianBlurFilter>(); }
TClass TKorvaneGlowFilter::StaticClass() { return FilterClassOf<TKorvaneGlowFilter>(); }
TClass TKorvaneInnerGlowFilter::StaticClass() { return FilterClassOf<TKorvaneInnerGlowFilter>(); }
TClass TKorvaneReflectionFilter::StaticClass() { return FilterClassOf<TKorvaneReflectionFilter>(); }
TClass TKorvaneSwipeFilter::StaticClass() { return FilterClassOf<TKorvaneSwipeFilter>(); }

// ---------------------------------------------------------------------------
// Matrix functions

namespace {

// The logical element (row, column), 1-based, of a matrix.
double At(const TAffineMatrix& L, int ARow, int AColumn)
{
    // Rows as stored are (m11, m12, m13), (m21, m22, m23) and (m31, m32, m33). Points are row
    // vectors, so m31 and m32 hold the translation and m13 and m23 the projective column.
    const float rows[3][3] = {{L.m11, L.m12, L.m13}, {L.m21, L.m22, L.m23}, {L.m31, L.m32, L.m33}};
    return double(rows[ARow - 1][AColumn - 1]);
}

TAffineMatrix FromRows(const double R[3][3])
{
    // Values go in the field order AffineScale walks (m11, m12, m31, m21, …). This puts
    // R[i-1][j-1] in m_ij, the reverse of At.
    return {float(R[0][0]), float(R[0][1]), float(R[2][0]), float(R[1][0]), float(R[1][1]),
            float(R[2][1]), float(R[0][2]), float(R[1][2]), float(R[2][2])};
}

TAffineMatrix Translation(double AX, double AY)
{
    TAffineMatrix m = TAffineMatrix::Identity();
    m.m31 = float(AX);
    m.m32 = float(AY);
    return m;
}

TAffineMatrix Scaling(double AX, double AY)
{
    TAffineMatrix m = TAffineMatrix::Identity();
    m.m11 = float(AX);
    m.m22 = float(AY);
    return m;
}

// Sizes computed from values are rounded as numbers: half to even. Values
// beyond any texture stay beyond it without overflowing the integer.
int RoundSize(double AValue)
{
    if (!std::isfinite(AValue)) return -1;
    // NaN and infinities give -1. Other values are rounded (2.5 to 2, 3.5 to 4) and clamped to -1
    // … 2^30, so 1e12 gives 1073741824.
    return int(std::clamp(std::nearbyint(AValue), -1.0, double(1 << 30)));
}

} // namespace

TAffineMatrix AffineMultiply(const TAffineMatrix& A, const TAffineMatrix& B)
{
    double r[3][3];
    // r = A·B. With row vectors a point goes through A first and then B, so a chain of
    // AffineMultiply calls applies its steps from left to right.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) r[i - 1][j - 1] = At(A, i, 1) * At(B, 1, j) + At(A, i, 2) * At(B, 2, j) +
                                                      At(A, i, 3) * At(B, 3, j);
    return FromRows(r);
}

TAffineMatrix AffineRotation(float AAngle)
{
    TAffineMatrix m = TAffineMatrix::Identity();
    const double c = std::cos(double(AAngle)), s = std::sin(double(AAngle));
    m.m11 = float(c);
    m.m12 = float(s);
    m.m21 = float(-s);
    m.m22 = float(c);
    return m;
}

TPointF AffineTransformPoint(TPointF APoint, const TAffineMatrix& L)
{
    const double x = APoint.X, y = APoint.Y;
    const double xt = x * L.m11 + y * L.m21 + L.m31;
    const double yt = x * L.m12 + y * L.m22 + L.m32;
    const double w = x * L.m13 + y * L.m23 + 1.0;
    if (w == 0.0 || w == 1.0) return TPointF(float(xt), float(yt));
    return TPointF(float(xt / w), float(yt / w));
}

double AffineDeterminant(const TAffineMatrix& L)
{
    // Cofactor expansion along the first row.
    return At(L, 1, 1) * (At(L, 2, 2) * At(L, 3, 3) - At(L, 2, 3) * At(L, 3, 2)) -
           At(L, 1, 2) * (At(L, 2, 1) * At(L, 3, 3) - At(L, 2, 3) * At(L, 3, 1)) +
           At(L, 1, 3) * (At(L, 2, 1) * At(L, 3, 2) - At(L, 2, 2) * At(L, 3, 1));
}

void AffineAdjoint(TAffineMatrix& L)
{
    double r[3][3];
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            // The cofactor of (j, i): the adjugate is the transposed cofactor matrix.
            const int r0 = j == 1 ? 2 : 1, r1 = j == 3 ? 2 : 3;
            const int c0 = i == 1 ? 2 : 1, c1 = i == 3 ? 2 : 3;
            const double minor = At(L, r0, c0) * At(L, r1, c1) - At(L, r0, c1) * At(L, r1, c0);
            r[i - 1][j - 1] = (i + j) % 2 == 0 ? minor : -minor;
        }
    L = FromRows(r);
}

void AffineScale(TAffineMatrix& L, float AFactor)
{
    // Every element is scaled, the projective column included.
    for (float* e : {&L.m11, &L.m12, &L.m31, &L.m21, &L.m22, &L.m32, &L.m13, &L.m23, &L.m33}) *e *= AFactor;
}

void AffineInvert(TAffineMatrix& L)
{
    const double det = AffineDeterminant(L);
    // When |det| is below 1e-40 the result is the identity, not an inverse. det is taken before
    // AffineAdjoint overwrites L, and the adjugate divided by it is the inverse.
    if (std::abs(det) < 1E-40) {
        L = TAffineMatrix::Identity();
        return;
    }
    AffineAdjoint(L);
    double r[3][3];
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) r[i - 1][j - 1] = At(L, i, j) / det;
    L = FromRows(r);
}

// ---------------------------------------------------------------------------
// Affine

namespace {

using K = TContextShaderVariableKind;
TContextShaderVariable Var(const char* AName, K AKind, int AIndex = 0, int ASize = 1)
{
    return TContextShaderVariable::Create(AName, AKind, AIndex, ASize);
}
// The filter input: a texture at index 0.
TContextShaderVariable InputVar() { return Var("Input", K::Texture, 0, 0); }

TPointF Pt(float AX, float AY) { return TPointF(AX, AY); }
// The lower and upper bounds of every point setting below.
const TPointF NoPoint = Pt(0, 0);
const TPointF FarPoint = Pt(65535, 65535);

void SetVector(TContext3D* AContext, const char* AName, double AX, double AY = 0, double AZ = 0, double AW = 0)
{
    // Every value goes as a four-component vector; scalars take X and the unused components stay
    // 0.
    AContext->SetShaderVariable(AName, {TVector3D(float(AX), float(AY), float(AZ), float(AW))});
}

} // namespace

TFilterRec TKorvaneAffineFilter::FilterAttr()
{
    return {"AffineTransform",
            "Applies an affine transform to an image.",
            {TFilterValueRec::Point("Center", "The center point of the rotation.", Pt(150, 150), NoPoint, FarPoint),
             TFilterValueRec::Float("Rotation", "Rotation angle in degrees.", 0, -180, 180),
             TFilterValueRec::Float("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

TKorvaneAffineFilter::TKorvaneAffineFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader("affine.fps", filter_glsl::Affine,
                                    {InputVar(), Var("Matrix1", K::Float3), Var("Matrix2", K::Float3)})};
    FAntiAlise = true;
}

void TKorvaneAffineFilter::UpdateMatrix(int AWidth, int AHeight)
{
    const double w = AWidth, h = AHeight;
    const TPointF center = ValuesAsPoint("Center");
    const double cx = w > 0 ? center.X / w : 0, cy = h > 0 ? center.Y / h : 0;
    // Degrees to radians.
    const float angle = float(ValuesAsFloat("Rotation") * 0.01745329);
    const double s = ValuesAsFloat("Scale");
    // In order of application, the steps move the centre to the origin, stretch to pixel
    // proportion, rotate, shrink back, move back and scale by Scale about the origin. Rotating in
    // pixel proportion keeps a non-square image from shearing. A 300 × 300 input with Center (150,
    // 150) gives cx = cy = 0.5; a zero width or height puts 0 where the division would be.
    TAffineMatrix m = Translation(-cx, -cy);
    m = AffineMultiply(m, Scaling(w, h));
    m = AffineMultiply(m, AffineRotation(angle));
    m = AffineMultiply(m, Scaling(w > 0 ? 1 / w : 0, h > 0 ? 1 / h : 0));
    m = AffineMultiply(m, Translation(cx, cy));
    FMatrix = AffineMultiply(m, Scaling(s, s));
}

namespace {

// The output of a transform filter: the bounding box of the transformed unit
// square, in input pixels; AMatrix is then moved and scaled onto it and AInv
// becomes its inverse.
void FitTransformToOutput(TAffineMatrix& FMatrix, TAffineMatrix& FInvMatrix, int& W, int& H)
{
    // Example: Scale 2 with no rotation on a 300 × 300 input puts the corners in 0 … 2, so W = H =
    // 600. The correction then scales by 300 / 600 = 0.5 and moves the minimum to 0. FMatrix
    // becomes the identity, and the input is stretched over the 600 × 600 output.
    double minX = 100, minY = 100, maxX = -100, maxY = -100;
    for (TPointF corner : {Pt(1, 1), Pt(0, 1), Pt(0, 0), Pt(1, 0)}) {
        const TPointF p = AffineTransformPoint(corner, FMatrix);
        minX = std::min(minX, double(p.X));
        minY = std::min(minY, double(p.Y));
        maxX = std::max(maxX, double(p.X));
        maxY = std::max(maxY, double(p.Y));
    }
    const int inW = W, inH = H;
    W = RoundSize((maxX - minX) * inW);
    H = RoundSize((maxY - minY) * inH);
    TAffineMatrix correction = TAffineMatrix::Identity();
    // A zero size gives a zero correction. FMatrix then turns singular, and AffineInvert makes
    // FInvMatrix the identity.
    correction.m11 = W != 0 ? float(double(inW) / W) : 0.0f;
    correction.m22 = H != 0 ? float(double(inH) / H) : 0.0f;
    correction.m31 = float(-minX * correction.m11);
    correction.m32 = float(-minY * correction.m22);
    FMatrix = AffineMultiply(FMatrix, correction);
    FInvMatrix = FMatrix;
    AffineInvert(FInvMatrix);
}

// The rows of the inverse that map output to input texture units; with
// AProjective also its projective column.
void LoadTransform(TContext3D* AContext, const TAffineMatrix& AInv, bool AProjective)
{
    // Each uniform carries one column of the matrix, so the program's dot(P, row.xy) + row.z is
    // x·m11 + y·m21 + m31, as in AffineTransformPoint.
    SetVector(AContext, "Matrix1", AInv.m11, AInv.m21, AInv.m31);
    SetVector(AContext, "Matrix2", AInv.m12, AInv.m22, AInv.m32);
    if (AProjective) SetVector(AContext, "Matrix3", AInv.m13, AInv.m23, AInv.m33);
}

} // namespace

void TKorvaneAffineFilter::CalcSize(int& W, int& H)
{
    // LoadShaders reads FInvMatrix, which only CalcSize sets, so the uniforms match the size of
    // the last CalcSize call.
    UpdateMatrix(W, H);
    FitTransformToOutput(FMatrix, FInvMatrix, W, H);
}

void TKorvaneAffineFilter::LoadShaders()
{
    Context()->SetShaders(FilterVertexShader(), FShaders[0]);
    LoadTransform(Context(), FInvMatrix, false);
}

// ---------------------------------------------------------------------------
// Perspective

TFilterRec TKorvanePerspectiveFilter::FilterAttr()
{
    return {"PerspectiveTransform",
            "Applies an perspective transform to an image.",
            {TFilterValueRec::Point("TopLeft", "Top left point of result transformation.", Pt(0, 0), NoPoint,
                                    FarPoint),
             TFilterValueRec::Point("TopRight", "Top right point of result transformation.", Pt(300, 0), NoPoint,
                                    FarPoint),
             TFilterValueRec::Point("BottomRight", "Bottom right point of result transformation.", Pt(350, 300),
                                    NoPoint, FarPoint),
             TFilterValueRec::Point("BottomLeft", "Bottom left point of result transformation.", Pt(0, 300),
                                    NoPoint, FarPoint)}};
}

TKorvanePerspectiveFilter::TKorvanePerspectiveFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader(
        "projective.fps", filter_glsl::Projective,
        {InputVar(), Var("Matrix1", K::Float3), Var("Matrix2", K::Float3), Var("Matrix3", K::Float3)})};
    FAntiAlise = true;
}

void TKorvanePerspectiveFilter::UpdateMatrix(int AWidth, int AHeight)
{
    // Corners become fractions of the input size; a zero size counts as 1.
    const double w = AWidth > 0 ? AWidth : 1, h = AHeight > 0 ? AHeight : 1;
    auto corner = [&](const char* AName, double& AX, double& AY) {
        const TPointF p = ValuesAsPoint(AName);
        AX = p.X / w;
        AY = p.Y / h;
    };
    double x0, y0, x1, y1, x2, y2, x3, y3;
    corner("TopLeft", x0, y0);
    corner("TopRight", x1, y1);
    corner("BottomRight", x2, y2);
    corner("BottomLeft", x3, y3);
    // Maps the unit square with x = (a·u + b·v + x0) / (g·u + k·v + 1). (0, 0) lands on TopLeft;
    // (1, 0) gives x1(1 + g) / (1 + g) = x1, TopRight; (0, 1) and (1, 1) give BottomLeft and
    // BottomRight. A parallelogram has sx = sy = 0, so g = k = 0 and the matrix is affine.
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double det = dx1 * dy2 - dx2 * dy1;
    if (det == 0) {
        // When TopRight, BottomRight and BottomLeft lie on one line, the matrix is all zero. Every
        // corner then maps to (0, 0), and CalcSize gives 0 × 0.
        FMatrix = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        return;
    }
    const double g = (sx * dy2 - sy * dx2) / det, k = (dx1 * sy - dy1 * sx) / det;
    const double rows[3][3] = {{x1 - x0 + g * x1, y1 - y0 + g * y1, g}, {x3 - x0 + k * x3, y3 - y0 + k * y3, k},
                               {x0, y0, 1}};
    FMatrix = FromRows(rows);
}

void TKorvanePerspectiveFilter::CalcSize(int& W, int& H)
{
    UpdateMatrix(W, H);
    FitTransformToOutput(FMatrix, FInvMatrix, W, H);
}

void TKorvanePerspectiveFilter::LoadShaders()
{
    Context()->SetShaders(FilterVertexShader(), FShaders[0]);
    LoadTransform(Context(), FInvMatrix, true);
}

// ---------------------------------------------------------------------------
// Crop

TFilterRec TKorvaneCropFilter::FilterAttr()
{
    return {"Crop",
            "The size and shape of the cropped image depend on the rectangle you specify.",
            {TFilterValueRec::Point("LeftTop", "Left-top corner of cropping rect", Pt(0, 0), NoPoint, FarPoint),
             TFilterValueRec::Point("RightBottom", "Right-bottom corner of cropping rect", Pt(150, 150), NoPoint,
                                    FarPoint)}};
}

TKorvaneCropFilter::TKorvaneCropFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader("crop.fps", filter_glsl::Crop,
                                    {InputVar(), Var("LeftTop", K::Float2), Var("RightBottom", K::Float2)})};
}

void TKorvaneCropFilter::CalcSize(int& W, int& H)
{
    const TPointF lt = ValuesAsPoint("LeftTop"), rb = ValuesAsPoint("RightBottom");
    // The size comes straight from the corners in pixels, 150 × 150 by default. A RightBottom left
    // of or above LeftTop gives a negative value, which RoundSize clamps to -1.
    W = RoundSize(double(rb.X) - lt.X);
    H = RoundSize(double(rb.Y) - lt.Y);
}

// ---------------------------------------------------------------------------
// Gaussian blur

TFilterRec TKorvaneGaussianBlurFilter::FilterAttr()
{
    return {"GaussianBlur",
            "An effect that GaussianBlurs.",
            {TFilterValueRec::Float("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

TKorvaneGaussianBlurFilter::TKorvaneGaussianBlurFilter() : TFilter(FilterAttr())
{
    const std::vector<TContextShaderVariable> vars = {InputVar(), Var("Width", K::Float)};
    FShaders = {RegisterPixelShader("gaussianblurh.fps", filter_glsl::GaussianBlur(false), vars),
                RegisterPixelShader("gaussianblurv.fps", filter_glsl::GaussianBlur(true), vars)};
    // Pass 0 runs the horizontal program and pass 1 the vertical, as LoadShaders indexes FShaders
    // by Pass().
    FPassCount = 2;
}

void TKorvaneGaussianBlurFilter::LoadShaders()
{
    Context()->SetShaders(FilterVertexShader(), FShaders[size_t(Pass())]);
    const double size = Pass() == 0 ? InputWidth() : InputHeight();
    // Example: a 400-pixel-wide input with BlurAmount 2 gets 200 in the horizontal pass.
    SetVector(Context(), "Width", size / ValuesAsFloat("BlurAmount"));
}

// ---------------------------------------------------------------------------
// Glow and inner glow

TFilterRec TKorvaneGlowFilter::FilterAttr()
{
    return {"GlowFilter",
            "An effect that add glow.",
            {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
             TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700)}};
}

TKorvaneGlowFilter::TKorvaneGlowFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader("glowh.fps", filter_glsl::Glow(false, false), {InputVar(), Var("Width", K::Float)}),
                RegisterPixelShader("glowv.fps", filter_glsl::Glow(true, false),
                                    {InputVar(), Var("Width", K::Float), Var("FillColor", K::Vector)})};
    FPassCount = 2;
}

namespace {

// Both glows: "Width" from the input's width (height in the second pass)
// over the blur amount and 1.5; the second pass also gets the colour.
void LoadGlowVariables(TContext3D* AContext, int APass, int AWidth, int AHeight, float ABlurAmount,
                       TAlphaColor AColor)
{
    const double size = APass == 0 ? AWidth : AHeight;
    // Example: a 300-pixel-wide input with the default BlurAmount 0.7 gets 300 / 0.7 / 1.5 ≈
    // 285.7. The outermost glow tap (k = 7) then lies about 7.35 pixels from the centre.
    SetVector(AContext, "Width", size / ABlurAmount / 1.5);
    // The packed colour is split into (R, G, B, A) from bits 16, 8, 0 and 24, each divided by 255.
    if (APass == 1)
        SetVector(AContext, "FillColor", ((AColor >> 16) & 0xFF) / 255.0, ((AColor >> 8) & 0xFF) / 255.0,
                  (AColor & 0xFF) / 255.0, (AColor >> 24) / 255.0);
}

} // namespace

void TKorvaneGlowFilter::LoadShaders()
{
    Context()->SetShaders(FilterVertexShader(), FShaders[size_t(Pass())]);
    LoadGlowVariables(Context(), Pass(), InputWidth(), InputHeight(), ValuesAsFloat("BlurAmount"),
                      ValuesAsColor("Color"));
}

TFilterRec TKorvaneInnerGlowFilter::FilterAttr()
{
    // Same settings and texts as the glow; only the name differs.
    TFilterRec rec = TKorvaneGlowFilter::FilterAttr();
    rec.Name = "InnerGlowFilter";
    return rec;
}

TKorvaneInnerGlowFilter::TKorvaneInnerGlowFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader("innerglowh.fps", filter_glsl::Glow(false, true),
                                    {InputVar(), Var("Width", K::Float)}),
                RegisterPixelShader("innerglowv.fps", filter_glsl::Glow(true, true),
                                    {InputVar(), Var("Original", K::Texture, 1, 0), Var("Width", K::Float),
                                     Var("FillColor", K::Vector)})};
    FPassCount = 2;
}

void TKorvaneInnerGlowFilter::LoadShaders()
{
    Context()->SetShaders(FilterVertexShader(), FShaders[size_t(Pass())]);
    LoadGlowVariables(Context(), Pass(), InputWidth(), InputHeight(), ValuesAsFloat("BlurAmount"),
                      ValuesAsColor("Color"));
}

void TKorvaneInnerGlowFilter::LoadTextures()
{
    TFilter::LoadTextures();
    // The vertical program masks with _Original, declared at texture index 1; Input() is bound to
    // it in that pass alone.
    if (Pass() == 1) Context()->SetShaderVariable("Original", Input());
}

// ---------------------------------------------------------------------------
// Reflection

TFilterRec TKorvaneReflectionFilter::FilterAttr()
{
    return {"ReflectionFilter",
            "An reflection effect.",
            {TFilterValueRec::Float("Opacity", "The opacity of result image.", 1, 0, 1),
             TFilterValueRec::Float("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

TKorvaneReflectionFilter::TKorvaneReflectionFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader("Reflection.fps", filter_glsl::Reflection,
                                    {InputVar(), Var("Opacity", K::Float), Var("Length", K::Float)})};
}

// ---------------------------------------------------------------------------
// Swipe transition

TFilterRec TKorvaneSwipeFilter::FilterAttr()
{
    return {"SwipeTransition",
            "A swipe transition effect.",
            {TFilterValueRec::Point("MousePoint", "The point of coursor", Pt(5, 5), NoPoint, FarPoint),
             TFilterValueRec::Point("CornerPoint", "The point of corner", Pt(0, 0), NoPoint, FarPoint),
             TFilterValueRec::Float("Deep", "The deep of fold", 50, 0, 100),
             TFilterValueRec::Bitmap("Target", "Target desription"),
             TFilterValueRec::Bitmap("Back", "Back page texture")}};
}

TKorvaneSwipeFilter::TKorvaneSwipeFilter() : TFilter(FilterAttr())
{
    FShaders = {RegisterPixelShader(
        "SwipeFlatTransition.fps", filter_glsl::SwipeFlatTransition,
        {Var("APoint", K::Float2), Var("A1Point", K::Float2), Var("BPoint", K::Float2), Var("CPoint", K::Float2),
         Var("LineAB", K::Float2), Var("LineAB1", K::Float2), Var("K", K::Float), Var("Len", K::Float),
         Var("Input", K::Texture, 0, 0), Var("Target", K::Texture, 1, 0), Var("Back", K::Texture, 2, 0)})};
}

void TKorvaneSwipeFilter::CalcSize(int& W, int& H)
{
    // An empty size leaves every stored value as it was and avoids the divisions below.
    if (W == 0 || H == 0) return;
    const double w = W, h = H;
    FK = float(w / h);
    struct P {
        double X, Y;
    };
    const TPointF mouse = ValuesAsPoint("MousePoint"), corner = ValuesAsPoint("CornerPoint");
    P a{mouse.X, mouse.Y}, a1{corner.X, corner.Y};
    // A dragged point on the border would make a fold of no width.
    if (a.X == w) a.X = w - 0.1;
    else if (a.X == 0) a.X = 0.1;
    if (a.Y == h) a.Y = h - 0.1;
    else if (a.Y == 0) a.Y = 0.1;
    // The corner snaps to the image corner whose half CornerPoint lies in. On 400 × 300, (350,
    // 250) gives (400, 300); a point exactly on a middle line goes to 0.
    a1.X = a1.X - w / 2 > 0 ? w : 0;
    a1.Y = a1.Y - h / 2 > 0 ? h : 0;
    double length = ValuesAsFloat("Deep");
    FLength = float(length);
    auto store = [&] {
        FAPoint = TPointF(float(a.X), float(a.Y));
        FA1Point = TPointF(float(a1.X), float(a1.Y));
    };
    P m{(a.X + a1.X) / 2, (a.Y + a1.Y) / 2};
    // The midpoint lies outside the image. On each axis where it left, the corner may move by a
    // whole width or height, and the dragged point is rebuilt from it.
    if (m.X < 0 || m.X > w || m.Y < 0 || m.Y > h) {
        const P old = a1;
        if (a1.X > m.X && m.X < 0) a1.X += w;
        else if (m.X > a1.X && m.X > w) a1.X -= w;
        if (a1.Y > m.Y && m.Y < 0) a1.Y += h;
        else if (m.Y > a1.Y && m.Y > h) a1.Y -= h;
        // The dragged point becomes the new corner mirrored across the line
        // through M perpendicular to M - old corner.
        const double nx = m.X - old.X, ny = m.Y - old.Y, n2 = nx * nx + ny * ny;
        if (n2 > 0) {
            const double t = 2 * ((a1.X - m.X) * nx + (a1.Y - m.Y) * ny) / n2;
            a = {a1.X - t * nx, a1.Y - t * ny};
        }
        m = {(a.X + a1.X) / 2, (a.Y + a1.Y) / 2};
    }
    store();
    // d is half of A − A1, and the fold is the line y = s·x + c through M, perpendicular to d. On
    // 400 × 300 with MousePoint (300, 200) and corner (400, 300): M = (350, 250), d = (−50, −50),
    // s = −1 and c = 600, so B = (400, 200) and C = (300, 300).
    const P d{(a.X - a1.X) / 2, (a.Y - a1.Y) / 2};
    // A vertical fold (d.Y == 0), or below a horizontal one (s == 0), ends the calculation early;
    // fields set further on keep their earlier values.
    if (d.Y == 0) return;
    const double s = -d.X / d.Y, c = m.Y - m.X * s;
    P b{a1.X, s * a1.X + c};
    FBPoint = TPointF(float(b.X), float(b.Y));
    if (s == 0) return;
    P cp{(a1.Y - c) / s, a1.Y};
    const double dl = std::sqrt(d.X * d.X + d.Y * d.Y);
    // M2 lies Deep pixels from M toward A, and the band between the fold and its parallel through
    // M2 is what the program bends. In the example, Deep 50 gives M2 ≈ (314.6, 214.6).
    const P m2{m.X + length * d.X / dl, m.Y + length * d.Y / dl};
    FAPoint = TPointF(float(a.X / w), float(a.Y / h));
    FA1Point = TPointF(float(a1.X / w), float(a1.Y / h));
    FBPoint = TPointF(float(b.X / w), float(b.Y / h));
    FCPoint = TPointF(float(cp.X / w), float(cp.Y / h));
    // Lines go to texture units: y·h = s·x·w + c becomes y = (s·w/h)·x + c/h. In the example the
    // slope is −4/3 and the intercept 2.
    FLineAB = TPointF(float(s * w / h), float(c / h));
    FLineAB1 = TPointF(float(s * w / h), float((m2.Y - m2.X * s) / h));
    FK = float(w / h);
    // Deep as a fraction of the width: the _Len the program divides by.
    FLength = float(length / w);
}

void TKorvaneSwipeFilter::LoadShaders()
{
    Context()->SetShaders(FilterVertexShader(), FShaders[0]);
    const std::pair<const char*, TPointF> points[] = {{"APoint", FAPoint}, {"A1Point", FA1Point},
                                                      {"BPoint", FBPoint}, {"CPoint", FCPoint},
                                                      {"LineAB", FLineAB}, {"LineAB1", FLineAB1}};
    for (const auto& [name, p] : points) SetVector(Context(), name, p.X, p.Y);
    SetVector(Context(), "K", FK);
    SetVector(Context(), "Len", FLength);
    LoadValues();
}

// ---------------------------------------------------------------------------
// Registration

std::vector<TCustomFilterEntry> CustomFilterClasses()
{
    auto of = [](TClass AClass) { return static_cast<const TFilterClass*>(AClass); };
    // Each class sits under the category it is registered with; the cast views the class reference
    // as the filter metaclass.
    return {{"Geometry", of(TKorvaneAffineFilter::StaticClass())},
            {"Geometry", of(TKorvanePerspectiveFilter::StaticClass())},
            {"Geometry", of(TKorvaneCropFilter::StaticClass())},
            {"Blur", of(TKorvaneGaussianBlurFilter::StaticClass())},
            {"Style", of(TKorvaneGlowFilter::StaticClass())},
            {"Style", of(TKorvaneInnerGlowFilter::StaticClass())},
            {"Style", of(TKorvaneReflectionFilter::StaticClass())},
            {"Transition", of(TKorvaneSwipeFilter::StaticClass())}};
}

void TFilterManagerHack::ReregisterFilters()
{
    // UnInitialize runs first, then each entry is registered with its category in list order.
    TFilterManager::UnInitialize();
    for (const TCustomFilterEntry& entry : CustomFilterClasses())
        TFilterManager::RegisterFilter(entry.Category, *entry.Class);
}

namespace units {
// Runs when the unit starts up.
void FilterCustomInitialize() { TFilterManagerHack::ReregisterFilters(); }
// The registrations stay: the filter framework's own shut-down clears them.
void FilterCustomFinalize() {}
} // namespace units

} // namespace korvane
