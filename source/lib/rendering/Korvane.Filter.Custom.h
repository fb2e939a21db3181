#pragma once
// The framework's eight image filters, their pixel programs in GLSL: affine
// and perspective transforms, crop, gaussian blur, outer and inner glow,
// reflection and a page-turning swipe transition. The unit's start-up empties
// the filter registry and registers these eight by category.
//
// Texture coordinates: v = 0 is the texture's first row, the bottom of the
// picture. Points given in pixels count from the picture's top-left corner,
// so the programs work on (u, 1 - v) where they use points or matrices.

#include <string>
#include <vector>

#include "Korvane.Filter.h"

namespace korvane {

// A 3 x 3 matrix used with row vectors, [x y 1] x L, stored in this order:
// the third value is the x translation, the sixth the y translation, the
// seventh and eighth the projective terms.
struct TAffineMatrix {
    float m11, m12, m31, m21, m22, m32, m13, m23, m33;

    static TAffineMatrix Identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
    bool operator==(const TAffineMatrix&) const = default;
};
static_assert(sizeof(TAffineMatrix) == 9 * sizeof(float));

// A x B (A applied first).
TAffineMatrix AffineMultiply(const TAffineMatrix& A, const TAffineMatrix& B);
// A rotation by AAngle radians.
TAffineMatrix AffineRotation(float AAngle);
// [x y 1] x L; divided by the projective w unless w is exactly 0 or 1.
TPointF AffineTransformPoint(TPointF APoint, const TAffineMatrix& L);
double AffineDeterminant(const TAffineMatrix& L);
// The adjugate (transposed cofactors), in place.
void AffineAdjoint(TAffineMatrix& L);
// Every element times AFactor, in place.
void AffineScale(TAffineMatrix& L, float AFactor);
// The inverse, in place; the identity when |determinant| < 1E-40.
void AffineInvert(TAffineMatrix& L);

class TKorvaneAffineFilter : public TFilter {
    KORVANE_CLASS(TKorvaneAffineFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneAffineFilter();

    // The matrix from input to output texture units, and its inverse, as the
    // last output-size computation left them.
    const TAffineMatrix& Matrix() const { return FMatrix; }
    const TAffineMatrix& InvMatrix() const { return FInvMatrix; }
    // Builds the matrix from the values for an input of that size.
    virtual void UpdateMatrix(int AWidth, int AHeight);

protected:
    // The bounding box of the transformed image; the matrix is then moved
    // and scaled onto it.
    void CalcSize(int& W, int& H) override;
    void LoadShaders() override;

    TAffineMatrix FMatrix = TAffineMatrix::Identity();
    TAffineMatrix FInvMatrix = TAffineMatrix::Identity();
};

class TKorvanePerspectiveFilter : public TFilter {
    KORVANE_CLASS(TKorvanePerspectiveFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvanePerspectiveFilter();

    const TAffineMatrix& Matrix() const { return FMatrix; }
    const TAffineMatrix& InvMatrix() const { return FInvMatrix; }
    // The projective map of the unit square onto the four corners (in
    // texture units); all zero when the corners make no such map.
    virtual void UpdateMatrix(int AWidth, int AHeight);

protected:
    void CalcSize(int& W, int& H) override;
    void LoadShaders() override;

    TAffineMatrix FMatrix = TAffineMatrix::Identity();
    TAffineMatrix FInvMatrix = TAffineMatrix::Identity();
};

class TKorvaneCropFilter : public TFilter {
    KORVANE_CLASS(TKorvaneCropFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneCropFilter();

protected:
    void CalcSize(int& W, int& H) override;
};

class TKorvaneGaussianBlurFilter : public TFilter {
    KORVANE_CLASS(TKorvaneGaussianBlurFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneGaussianBlurFilter();

protected:
    void LoadShaders() override;
};

class TKorvaneGlowFilter : public TFilter {
    KORVANE_CLASS(TKorvaneGlowFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneGlowFilter();

protected:
    void LoadShaders() override;
};

// The glow inside the image's opaque parts.
class TKorvaneInnerGlowFilter : public TFilter {
    KORVANE_CLASS(TKorvaneInnerGlowFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneInnerGlowFilter();

protected:
    void LoadShaders() override;
    // The second pass also reads the filter's own input as "Original".
    void LoadTextures() override;
};

class TKorvaneReflectionFilter : public TFilter {
    KORVANE_CLASS(TKorvaneReflectionFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneReflectionFilter();
};

class TKorvaneSwipeFilter : public TFilter {
    KORVANE_CLASS(TKorvaneSwipeFilter, TFilter)
    static TFilterRec FilterAttr();
    TKorvaneSwipeFilter();

    // The fold's geometry in texture units, as the last output-size
    // computation left it.
    TPointF APoint() const { return FAPoint; }
    TPointF A1Point() const { return FA1Point; }
    TPointF BPoint() const { return FBPoint; }
    TPointF CPoint() const { return FCPoint; }
    TPointF LineAB() const { return FLineAB; }
    TPointF LineAB1() const { return FLineAB1; }
    float K() const { return FK; }
    float Length() const { return FLength; }

protected:
    void CalcSize(int& W, int& H) override;
    void LoadShaders() override;

    TPointF FAPoint, FA1Point, FBPoint, FCPoint, FLineAB, FLineAB1;
    float FK = 0;
    float FLength = 0;
};

// The class references of the eight filters, in registration order, each
// with its category.
struct TCustomFilterEntry {
    const char* Category;
    const TFilterClass* Class;
};
std::vector<TCustomFilterEntry> CustomFilterClasses();

// Empties the filter registry and registers the eight filters.
class TFilterManagerHack {
public:
    static void ReregisterFilters();
};

// Pixel programs (Korvane.Filter.Custom.GLSL.cpp).
namespace filter_glsl {
extern const char* const Affine;
extern const char* const Projective;
extern const char* const Crop;
std::string GaussianBlur(bool AVertical);
std::string Glow(bool AVertical, bool AInner);
extern const char* const Reflection;
extern const char* const SwipeFlatTransition;
} // namespace filter_glsl

} // namespace korvane
