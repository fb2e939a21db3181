// The pixel programs of the custom filters.

#include <cstdio>

#include "Korvane.Controller.Passes.CustomBlur.h"
#include "Korvane.Filter.Custom.h"

namespace korvane::filter_glsl {

// Maps each output texel to the input through the rows in _Matrix1 and _Matrix2 (x = dot(P,
// row.xy) + row.z). It works in picture coordinates, with y flipped on the way in and back out. A
// source point outside the unit square gives transparent black, so output the transformed image
// does not reach stays empty.
const char* const Affine = R"(
uniform sampler2D _Input;
uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
in vec4 TEX0;

void main()
{
    vec2 l_P = vec2(TEX0.x, 1.0 - TEX0.y);
    vec2 l_Q = vec2(dot(l_P, _Matrix1.xy) + _Matrix1.z, dot(l_P, _Matrix2.xy) + _Matrix2.z);
    if (l_Q.x >= 0.0 && l_Q.x <= 1.0 && l_Q.y >= 0.0 && l_Q.y <= 1.0)
        gl_FragColor = texEdge(_Input, vec2(l_Q.x, 1.0 - l_Q.y));
    else
        gl_FragColor = vec4(0.0);
}
)";

// As Affine, plus _Matrix3, which gives the homogeneous divisor l_Z; the division is skipped when
// l_Z is exactly 1.
const char* const Projective = R"(
uniform sampler2D _Input;
uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
uniform vec3 _Matrix3;
in vec4 TEX0;

void main()
{
    // The matrix works on picture coordinates (y down), as the corners are given.
    vec2 l_P = vec2(TEX0.x, 1.0 - TEX0.y);
    float l_Z = dot(l_P, _Matrix3.xy) + _Matrix3.z;
    vec2 l_Q = vec2(dot(l_P, _Matrix1.xy) + _Matrix1.z, dot(l_P, _Matrix2.xy) + _Matrix2.z);
    if (l_Z != 1.0)
        l_Q /= l_Z;
    if (l_Q.x >= 0.0 && l_Q.x <= 1.0 && l_Q.y >= 0.0 && l_Q.y <= 1.0)
        gl_FragColor = texEdge(_Input, vec2(l_Q.x, 1.0 - l_Q.y));
    else
        gl_FragColor = vec4(0.0);
}
)";

const char* const Crop = R"(
uniform sampler2D _Input;
uniform vec2 _LeftTop;
uniform vec2 _RightBottom;
in vec4 TEX0;

void main()
{
    vec2 l_P = vec2(TEX0.x, 1.0 - TEX0.y) * (_RightBottom - _LeftTop) + _LeftTop;
    l_P.y = 1.0 - l_P.y;
    if (l_P.x >= 0.0 && l_P.x <= 1.0 && l_P.y >= 0.0 && l_P.y <= 1.0)
        gl_FragColor = texEdge(_Input, l_P);
    else
        gl_FragColor = vec4(0.0);
}
)";

namespace {

// The prefix of both blur programs and all four glow programs; in the glow a tap k lies k / _Width
// away from the centre.
const char* const FilterLinearDeclarations = R"(
uniform sampler2D _Input;
uniform float _Width;
in vec4 TEX0;

vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
)";

// The glow's weights from the outermost tap to the centre; the other side mirrors them.
const double GlowWeights[8] = {0.0345378630, 0.0481169038, 0.0599573553, 0.0717819855,
                               0.0825689360, 0.0912527889, 0.0968955457, 0.0988529697};

} // namespace

std::string GaussianBlur(bool AVertical)
{
    // The taps TFastBlurKernel writes for AVertical sit between the declaration of l_Sum and its
    // output, so they have to add their samples into l_Sum.
    return std::string(FilterLinearDeclarations) + "\nvoid main()\n{\n    vec4 l_Sum = vec4(0.0);\n" +
           TFastBlurKernel::GLSLTaps(AVertical) + "    gl_FragColor = l_Sum;\n}\n";
}

std::string Glow(bool AVertical, bool AInner)
{
    // A 15-tap blur of the input's alpha. The horizontal pass writes the blurred alpha on black,
    // inverted for the inner glow. The vertical pass tints it with _FillColor; the inner glow also
    // multiplies by _Original's alpha, so its glow shows only where the original's alpha is above
    // zero.
    std::string text = FilterLinearDeclarations;
    if (AVertical) text += "uniform vec4 _FillColor;\n";
    if (AVertical && AInner) text += "uniform sampler2D _Original;\n";
    text += "\nvoid main()\n{\n    float l_A = 0.0;\n";
    char line[200];
    for (int k = -7; k <= 7; ++k) {
        // Tap k gets weight GlowWeights[7 - |k|]. For the vertical pass and k = -3 the line reads
        // vec2(0.0, -3.0 / _Width) with GlowWeights[4]; k = 0 takes GlowWeights[7].
        std::snprintf(line, sizeof line,
                      "    l_A += texEdge(_Input, TEX0.xy + vec2(%s%d.0 / _Width%s)).a * %.10f;\n",
                      AVertical ? "0.0, " : "", k, AVertical ? "" : ", 0.0", GlowWeights[7 - (k < 0 ? -k : k)]);
        text += line;
    }
    if (!AVertical) text += AInner ? "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - l_A);\n"
                                   : "    gl_FragColor = vec4(0.0, 0.0, 0.0, l_A);\n";
    else text += AInner ? "    gl_FragColor = _FillColor * l_A * tex2D(_Original, TEX0.xy).a;\n"
                        : "    gl_FragColor = _FillColor * l_A;\n";
    return text + "}\n";
}

// Reads the input flipped vertically and fades it by distance from TEX0.y = 1. With _Length 0.5,
// TEX0.y 0.75 gives l_F 0.5, so half the colour times _Opacity; from TEX0.y 0.5 down the output is
// transparent.
const char* const Reflection = R"(
uniform sampler2D _Input;
uniform float _Opacity;
uniform float _Length;
in vec4 TEX0;

void main()
{
    vec4 l_Color = texEdge(_Input, vec2(TEX0.x, 1.0 - TEX0.y));
    // No length: nothing of the image is reflected.
    float l_F = _Length > 0.0 ? clamp((1.0 - TEX0.y) / _Length, 0.0, 1.0) : 1.0;
    gl_FragColor = l_Color * (1.0 - l_F) * _Opacity;
}
)";

// FlatPage picks the input, _Target or the mirrored _Back by triangle. Before that, main bends the
// band between the fold _LineAB and its parallel _LineAB1, both y = a·x + b in texture units. Each
// point moves toward the corner by the fourth power of its scaled horizontal distance to _LineAB1,
// and _Target shows where the moved point leaves the image.
const char* const SwipeFlatTransition = R"(
uniform sampler2D _Input;
uniform sampler2D _Target;
uniform sampler2D _Back;
uniform vec2 _APoint;
uniform vec2 _A1Point;
uniform vec2 _BPoint;
uniform vec2 _CPoint;
uniform vec2 _LineAB;
uniform vec2 _LineAB1;
uniform float _K;
uniform float _Len;
in vec4 TEX0;

float Side(vec2 p, vec2 a, vec2 b)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool InTriangle(vec2 p, vec2 a, vec2 b, vec2 c)
{
    float l_S1 = Side(p, a, b);
    float l_S2 = Side(p, b, c);
    float l_S3 = Side(p, c, a);
    return l_S1 * l_S2 > 0.0 && l_S2 * l_S3 > 0.0;
}

// The flat page at Q: the turned flap shows the back of the page, mirrored
// across the fold (the bisector of the corner and the dragged point, with x in
// pixel proportion); the corner cut off by the fold shows the next page.
vec4 FlatPage(vec2 q)
{
    if (InTriangle(q, _APoint, _BPoint, _CPoint)) {
        vec2 l_Scale = vec2(_K, 1.0);
        vec2 l_D = normalize((_A1Point - _APoint) * l_Scale);
        vec2 l_M = (_APoint + _A1Point) * 0.5 * l_Scale;
        vec2 l_Q = q * l_Scale;
        vec2 l_R = (l_Q - 2.0 * dot(l_Q - l_M, l_D) * l_D) / l_Scale;
        return texEdge(_Back, vec2(l_R.x, 1.0 - l_R.y));
    }
    if (InTriangle(q, _A1Point, _BPoint, _CPoint))
        return texEdge(_Target, TEX0.xy);
    return texEdge(_Input, q);
}

void main()
{
    vec2 l_Uv = TEX0.xy;
    vec2 l_Q = l_Uv;
    float l_On1 = l_Uv.y - (_LineAB1.x * l_Uv.x + _LineAB1.y);
    float l_On = l_Uv.y - (_LineAB.x * l_Uv.x + _LineAB.y);
    bool l_Band = l_On * l_On1 < 0.0 && abs(_LineAB1.x) > 1e-6 && _Len > 0.0;
    if (l_Band && abs(l_On1) >= 0.001) {
        vec2 l_Cc = vec2((l_Uv.y - _LineAB1.y) / _LineAB1.x, l_Uv.y);
        float l_Across = (_CPoint - _A1Point).x;
        float l_Kx = l_Across != 0.0 ? length(_APoint - _A1Point) / l_Across : 0.0;
        float l_T = l_Kx * (l_Cc.x - l_Uv.x) / _Len;
        float l_Bend = l_T * l_T * l_T * l_T * _Len * 0.1;
        l_Q = l_Uv + l_Bend * normalize(_A1Point - _APoint);
        if (l_Q.x < 0.0 || l_Q.x > 1.0 || l_Q.y < 0.0 || l_Q.y > 1.0) {
            gl_FragColor = texEdge(_Target, l_Uv);
            return;
        }
    }
    gl_FragColor = FlatPage(l_Q);
}
)";

} // namespace korvane::filter_glsl
