// The GLSL of the sky box: two vertex shaders and three pixel shaders over the
// "SkyBoxShaderData" block, joined from the fragments below.

#include "Korvane.Controller.h"
#include "Korvane.PassMaterial.h"
#include "Korvane.SkyBox.h"

namespace korvane {

namespace {

// Every text SkyBoxShaderText builds begins with this string, since GLSL accepts nothing but
// comments and white space before the version line.
const char* const Version = "#version 430\n\n\n";

// These fog bits are tested against _FogMode by computeFog, and only the pixel texts include them.
// Bit 1 must be set for any fog at all, and of the mode bits linear is checked first, then exp,
// then exp2. For example, _FogMode 5 (enabled plus exp) gives exp(-d * density).
const char* const FogDefines = R"(
#define GLI_FOG_ENABLED 1
#define GLI_FOG_MODE_LINEAR 2
#define GLI_FOG_MODE_EXP 4
#define GLI_FOG_MODE_EXP2 8
)";

const char* const Block = R"(
layout (binding=0, std140) uniform SkyBoxShaderData {
    mat4 _ModelViewProjMatrix;
    mat4 _ModelMatrix;
    mat4 _ViewMatrix;
    mat4 _ProjMatrix;
    vec4 _TimeInfo;
    vec4 _EyePos;
    vec4 _Diffuse;
    vec4 _Emissive;
    vec4 _Resolution;
    vec2 _CrescentOfs;
    float _CrescentMoon;
    float _MoonSurface;
    float _DepolarizationFactor;
    float _Luminance;
    float _MieCoefficient;
    float _MieDirectionalG;
    float _MieV;
    float _MieZenithLength;
    vec4 _MieKCoefficient;
    vec3 _Primaries;
    float _NumMolecules;
    float _Rayleigh;
    float _RayleighZenithLength;
    float _RefractiveIndex;
    float _SunAngularDiameterDegrees;
    float _SunIntensityFactor;
    float _SunIntensityFalloffSteepness;
    float _TonemapWeighting;
    float _Turbidity;
    float _Inclination;
    float _Azimuth;
    float _StarDensity;
    float _StarProbe;
    float _StarSize;
    float _StarSpark;
    float _StarBrightness;
    vec4 _StarColor;
    vec4 _CloudColor;
    int _CloudIterations;
    float _CloudFrequency;
    float _CloudAmplitude;
    int _FogMode;
    float _FogDensity;
    float _FogStart;
    float _FogEnd;
    vec4 _FogColor;
    vec4 _Settings;
};
)";

// These outputs match PixelInterface's inputs by name and type, and so does the procedural
// interface. Either vertex shader can therefore pair with any of the pixel shaders.
const char* const CubeVertexInterface = R"(
in vec3 a_Position;
in vec3 a_Normal;
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// v_EyeVertPos goes through _ModelMatrix only. Fog measures its distance from _EyePos, and the
// procedural sky takes its view direction from it.
const char* const CubeVertexMain = R"(
void main()
{
    v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
    v_EyeVertPos = _ModelMatrix * vec4(a_Position, 1.0);
    // The untransformed position is the direction of the cube-map lookup.
    v_TexCoord0 = a_Position;
    v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
    gl_Position = v_Position;
}
)";

// The procedural vertex shader adds a texture coordinate and passes it on as (u, v, 1), whose xy
// the procedural pixel shader copies into its star parameters.
const char* const ProceduralVertexInterface = R"(
in vec3 a_Position;
in vec3 a_Normal;
in vec2 a_TexCoord0;
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

const char* const ProceduralVertexMain = R"(
void main()
{
    v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
    v_EyeVertPos = _ModelMatrix * vec4(a_Position, 1.0);
    v_TexCoord0 = vec3(a_TexCoord0, 1.0);
    v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
    gl_Position = v_Position;
}
)";

// Only the cube-map pixel text includes this sampler, and only CubePixelMain reads it.
const char* const CubeSampler = "\nuniform samplerCube _CubeMap;\n";

// computeFog returns the share of the colour that is kept: 1 means no fog, and applyFog mixes in 1
// - fog of _FogColor. In linear mode with start 10, end 50 and d 30, the result is 20/40 = 0.5, an
// even mix. In exp mode with density 0.1 and d 10, exp(-1) ≈ 0.37 is kept. The clamp keeps points
// nearer than start at 1 and points beyond end at 0. This text must follow PixelInterface, because
// applyFog reads v_EyeVertPos.
const char* const FogFunction = R"(
float computeFog(int mode, float start, float end, float density, vec3 vertPos, vec3 eyePos)
{
    if ((mode & GLI_FOG_ENABLED) == 0)
        return 1.0;
    float d = distance(vertPos, eyePos);
    float f;
    if ((mode & GLI_FOG_MODE_LINEAR) != 0)
        // Start and end may meet: the fog then begins as a wall at the end.
        f = (end - d) / max(end - start, 1e-6);
    else if ((mode & GLI_FOG_MODE_EXP) != 0)
        f = exp(-d * density);
    else
        f = exp(-(d * density) * (d * density));
    return clamp(f, 0.0, 1.0);
}

vec4 applyFog(vec4 color)
{
    float fog = computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);
    return mix(color, _FogColor, 1.0 - fog);
}
)";

// Five outputs at locations 0 to 4. writeCommonOutputs always writes o_Alpha as 0, o_Position as
// the _ModelMatrix position with clip-space z in w, and the interpolated normal. Each main below
// calls it after setting o_Albedo and o_Emissive.
const char* const PixelInterface = R"(
in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;

void writeCommonOutputs()
{
    o_Alpha = 0.0;
    o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
    o_Normals = v_Normal;
}
)";

// The emissive output is taken from the unfogged albedo, so fog dims only o_Albedo. For example,
// _Emissive (1, 1, 1, 0.5) gives half the sampled albedo.
const char* const CubePixelMain = R"(
void main()
{
    vec4 albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
    o_Albedo = applyFog(albedo);
    o_Emissive = albedo.rgb * (_Emissive.rgb * _Emissive.a);
    writeCommonOutputs();
}
)";

// A flat _Diffuse sky with fog applied and no emission.
const char* const BlankPixelMain = R"(
void main()
{
    o_Albedo = applyFog(_Diffuse);
    o_Emissive = vec3(0.0);
    writeCommonOutputs();
}
)";

// UP points along negative y, so the zenith angle and the sun's intensity both treat -y as up. The
// two structs carry the block values that clouds and stars read, and ProceduralPixelMain fills
// them.
const char* const ProceduralConstants = R"(
#define SB_PI 3.141592653589793238462643383279502884197169
const vec3 UP = vec3(0.0, -1.0, 0.0);

struct TCloudParams {
    vec3 EyeVertPos;
    vec3 Fade;
    vec4 CloudColor;
    int CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
};

struct TStarsParams {
    vec3 EyeVertPos;
    vec2 TexCoord;
    float TimeInfo;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    vec4 StarColor;
};
)";

// hash returns values in [-0.5, 0.5) and hash3 returns each component in [0, 1). The gradient
// noise and the star sparkle use hash, and the cell noise uses hash3 to place feature points.
const char* const HashFunctions = R"(
float hash(vec3 p)
{
    return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}

vec3 hash3(vec3 p)
{
    return fract(sin(vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)),
                          dot(p, vec3(113.0, 1.0, 57.0)))) * 43758.5453);
}
)";

const char* const CellNoise = R"(
vec3 voronoi3(vec3 x, float density, float probe, float size)
{
    vec3 cell = floor(x);
    vec3 f = fract(x);
    float id = 0.0;
    vec2 res = vec2(100.0);
    for (int k = -1; k <= 1; k++) {
        for (int j = -1; j <= 1; j++) {
            for (int i = -1; i <= 1; i++) {
                vec3 b = vec3(float(i), float(j), float(k));
                vec3 r = b - f + hash3(cell + b);
                float d = dot(r, r) * density;
                if (d < res.x) {
                    id = dot(cell + b, vec3(1.0, 57.0, 113.0));
                    res = vec2(d, res.x);
                } else if (d < res.y) {
                    res.y = d;
                }
            }
        }
    }
    // A feature point on the pixel itself must not give an infinite star.
    return vec3(pow(1.0 / sqrt(max(res.x, 1e-8)), size * probe), sqrt(res.y), abs(id));
}
)";

// grad takes the low four bits of 10000 * hv, which still gives 0 to 15 for a negative hash, and
// uses them to pick a signed sum of two coordinates. perlinNoise3D blends the eight corners with
// the fade weight 6l^5 - 15l^4 + 10l^3, which gives 0.5 at l = 0.5. In clouds, each octave halves
// the amplitude and doubles the frequency: with amplitude 1 and three iterations, the weights are
// 1, 0.5 and 0.25.
const char* const GradientNoise = R"(
float grad(float hv, vec3 p)
{
    int h = int(10000.0 * hv) & 15;
    float u = h < 8 ? p.x : p.y;
    float v = h < 4 ? p.y : ((h == 12 || h == 14) ? p.x : p.z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

float perlinNoise3D(vec3 pos)
{
    vec3 cell = floor(pos);
    vec3 l = pos - cell;
    vec3 w = l * l * l * (l * (l * 6.0 - 15.0) + 10.0);
    float n000 = grad(hash(cell), l);
    float n100 = grad(hash(cell + vec3(1.0, 0.0, 0.0)), l - vec3(1.0, 0.0, 0.0));
    float n010 = grad(hash(cell + vec3(0.0, 1.0, 0.0)), l - vec3(0.0, 1.0, 0.0));
    float n110 = grad(hash(cell + vec3(1.0, 1.0, 0.0)), l - vec3(1.0, 1.0, 0.0));
    float n001 = grad(hash(cell + vec3(0.0, 0.0, 1.0)), l - vec3(0.0, 0.0, 1.0));
    float n101 = grad(hash(cell + vec3(1.0, 0.0, 1.0)), l - vec3(1.0, 0.0, 1.0));
    float n011 = grad(hash(cell + vec3(0.0, 1.0, 1.0)), l - vec3(0.0, 1.0, 1.0));
    float n111 = grad(hash(cell + vec3(1.0, 1.0, 1.0)), l - vec3(1.0, 1.0, 1.0));
    float x00 = mix(n000, n100, w.x);
    float x10 = mix(n010, n110, w.x);
    float x01 = mix(n001, n101, w.x);
    float x11 = mix(n011, n111, w.x);
    return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

vec3 clouds(TCloudParams p)
{
    if (p.CloudIterations <= 0 || p.CloudColor.a <= 0.0001)
        return vec3(0.0);
    float sum = 0.0;
    float frequency = p.CloudFrequency;
    float amplitude = p.CloudAmplitude;
    // The octave count is a per-pixel loop: the shader holds it to the
    // largest count the settings allow, whatever the block says.
    for (int i = 0; i < 16; i++) {
        if (i >= p.CloudIterations)
            break;
        sum += perlinNoise3D(p.EyeVertPos * frequency) * amplitude;
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    return p.CloudColor.rgb * sum * p.Fade * p.CloudColor.a;
}
)";

// These give the Rayleigh and Mie coefficients for each primary from the block values, the two
// phase functions, and the sun's intensity. The intensity drops to 0 once acos of the zenith
// cosine passes SB_PI / 1.95, and the max guards against a zero falloff steepness. The constants A
// to F are global in the procedural text, so no other global there may take those names.
const char* const SkyScatteringFunctions = R"(
vec3 totalRayleigh(vec3 lambda)
{
    float n = _RefractiveIndex;
    float pn = _DepolarizationFactor;
    return (8.0 * pow(SB_PI, 3.0) * pow(pow(n, 2.0) - 1.0, 2.0) * (6.0 + 3.0 * pn)) /
           (3.0 * _NumMolecules * pow(lambda, vec3(4.0)) * (6.0 - 7.0 * pn));
}

vec3 totalMie(vec3 lambda, vec3 K, float T)
{
    float c = 0.2 * T * 10e-18;
    return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / lambda, vec3(_MieV - 2.0)) * K;
}

float rayleighPhase(float cosTheta)
{
    return (3.0 / (16.0 * SB_PI)) * (1.0 + pow(cosTheta, 2.0));
}

float henyeyGreensteinPhase(float cosTheta, float g)
{
    return (1.0 / (4.0 * SB_PI)) * ((1.0 - pow(g, 2.0)) / pow(1.0 - 2.0 * g * cosTheta + pow(g, 2.0), 1.5));
}

float sunIntensity(float zenithAngleCos)
{
    zenithAngleCos = clamp(zenithAngleCos, -1.0, 1.0);
    return _SunIntensityFactor *
           max(0.0, 1.0 - exp(-((SB_PI / 1.95 - acos(zenithAngleCos)) / max(_SunIntensityFalloffSteepness, 1e-6))));
}

const float A = 0.15;
const float B = 0.50;
const float C = 0.10;
const float D = 0.20;
const float E = 0.02;
const float F = 0.30;

vec3 Uncharted2Tonemap(vec3 W)
{
    return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;
}
)";

// No stars appear when StarDensity is below 1 or StarSize is near 0. A higher StarDensity lowers
// the distance multiplier, for example 990 gives 10, which brightens the cells. StarSize 0.5 gives
// scale 20. The time-driven sparkle is held at 0.1 or above and becomes voronoi3's size, so it
// scales the exponent together with StarProbe.
const char* const Stars = R"(
vec3 stars(TStarsParams p)
{
    if (p.StarDensity < 1.0 || p.StarSize < 0.0001)
        return vec3(0.0);
    float density = 1000.0 - p.StarDensity;
    float scale = 1.0 / (p.StarSize * 0.1);
    float sparkle = sin((p.TimeInfo * p.StarSpark + hash(p.EyeVertPos)) * 4.0);
    if (sparkle < 0.1)
        sparkle = 0.1;
    float intensity = voronoi3(p.EyeVertPos * scale, density, p.StarProbe, sparkle).x;
    return p.StarColor.rgb * intensity * p.StarBrightness;
}
)";

// The sun lies on a sphere of radius 400000, with its angles taken from _Inclination and _Azimuth,
// each shifted by the eye position over the resolution; the max keeps that division away from
// zero. With both angles at 0.5 and the eye at the origin, theta = phi = 0 and the sun sits at
// (400000, 0, 0). sunFade is 1 for y >= 0 and about 0.41 at y = -400000.
const char* const ProceduralSkyPart1 = R"(
// Where the sun stands and how much of it reaches the eye.
vec3 sunPosition()
{
    float theta = SB_PI * (_Inclination - _EyePos.y / max(_Resolution.y, 1.0) - 0.5);
    float phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / max(_Resolution.x, 1.0) - 0.5);
    return vec3(400000.0 * cos(phi), -400000.0 * sin(phi) * sin(theta), -400000.0 * sin(phi) * cos(theta));
}

float sunFade(vec3 sunPos)
{
    return 1.0 - clamp(1.0 - exp(sunPos.y / 450000.0), 0.0, 1.0);
}
)";

// Rayleigh scattering weakens as sunfade falls below 1. Fex is the extinction along the view, and
// Lin is the in-scattered light. The disc term draws the sun where cosTheta passes cosD. A nonzero
// _CrescentMoon overlays a shifted shadow disc: a positive value removes the overlap, a negative
// value keeps only the overlap. A positive _MoonSurface darkens the disc with noise. This text
// calls perlinNoise3D and the scattering functions, so it must come after them.
const char* const ProceduralSkyPart2 = R"(
vec3 proceduralSky(vec3 view, vec3 sunPos, float sunfade)
{
    float rayleighCoefficient = _Rayleigh - (1.0 * (1.0 - sunfade));
    vec3 betaR = totalRayleigh(_Primaries) * rayleighCoefficient;
    vec3 betaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity) * _MieCoefficient;

    float zenithAngle = acos(max(0.0, dot(UP, view)));
    float denominator = cos(zenithAngle) + 0.15 * pow(93.885 - ((zenithAngle * 180.0) / SB_PI), -1.253);
    float sR = _RayleighZenithLength / denominator;
    float sM = _MieZenithLength / denominator;
    vec3 Fex = exp(-(betaR * sR + betaM * sM));

    vec3 sunDirection = normalize(sunPos);
    float cosTheta = dot(view, sunDirection);
    vec3 betaRTheta = betaR * rayleighPhase(cosTheta * 0.5 + 0.5);
    vec3 betaMTheta = betaM * henyeyGreensteinPhase(cosTheta, _MieDirectionalG);
    float sunE = sunIntensity(dot(sunDirection, UP));

    vec3 ratio = (betaRTheta + betaMTheta) / (betaR + betaM);
    vec3 Lin = pow(sunE * ratio * (1.0 - Fex), vec3(1.5));
    Lin *= mix(vec3(1.0), pow(sunE * ratio * Fex, vec3(0.5)),
               clamp(pow(1.0 - dot(UP, sunDirection), 5.0), 0.0, 1.0));

    float cosD = cos(_SunAngularDiameterDegrees);
    float disc = smoothstep(cosD, cosD + 0.00002, cosTheta);
    if (abs(_CrescentMoon) > 0.0001) {
        if (_MoonSurface > 0.0) {
            float s = perlinNoise3D(v_EyeVertPos.xyz);
            disc *= 1.0 - clamp(smoothstep(s, s + 1.0, _MoonSurface), 0.0, 1.0);
        }
        float cosD2 = cos(_SunAngularDiameterDegrees * 0.98);
        vec3 shadowDirection = normalize(sunPos + vec3(40000.0 * _CrescentOfs.x, 40000.0 * _CrescentOfs.y, 0.0));
        float cos2 = dot(view, shadowDirection);
        float sunshadow = disc * _CrescentMoon * 0.005;
        float t = smoothstep(cosD2, cosD2 + 0.00002, cos2);
        if (_CrescentMoon > 0.0)
            disc = mix(disc, 0.0, t) + sunshadow;
        else
            disc = mix(0.0, disc, t) + sunshadow;
    }

    vec3 L0 = vec3(0.1) * Fex + sunE * 19000.0 * Fex * disc;
    return (Lin + L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;
}
)";

// Stars are added when _Settings.x > 0.1 and clouds when _Settings.y > 0.1; clouds fade out
// completely at sunfade 1. whiteScale maps _TonemapWeighting to 1. _Luminance 1 gives an exposure
// of log2(2) = 1. The final exponent is 1/2.4 at sunfade 1 and 1/1.2 at sunfade 0. Only the star
// colour feeds o_Emissive.
const char* const ProceduralPixelMain = R"(
void main()
{
    vec3 view = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
    vec3 sunPos = sunPosition();
    float sunfade = sunFade(sunPos);
    vec3 color = proceduralSky(view, sunPos, sunfade);

    vec3 starColor = vec3(0.0);
    if (_Settings.x > 0.1) {
        TStarsParams sp;
        sp.EyeVertPos = v_EyeVertPos.xyz;
        sp.TexCoord = v_TexCoord0.xy;
        sp.TimeInfo = _TimeInfo.x;
        sp.StarDensity = _StarDensity;
        sp.StarProbe = _StarProbe;
        sp.StarSize = _StarSize;
        sp.StarSpark = _StarSpark;
        sp.StarBrightness = _StarBrightness;
        sp.StarColor = _StarColor;
        starColor = stars(sp);
        color += starColor;
    }
    if (_Settings.y > 0.1) {
        TCloudParams cp;
        cp.EyeVertPos = v_EyeVertPos.xyz;
        cp.Fade = vec3(1.0 - sunfade);
        cp.CloudColor = _CloudColor;
        cp.CloudIterations = _CloudIterations;
        cp.CloudFrequency = _CloudFrequency;
        cp.CloudAmplitude = _CloudAmplitude;
        color += clouds(cp);
    }

    vec3 whiteScale = 1.0 / max(Uncharted2Tonemap(vec3(_TonemapWeighting)), vec3(1e-6));
    vec3 curr = Uncharted2Tonemap((log2(2.0 / pow(max(_Luminance, 1e-6), 4.0))) * color);
    vec3 sky = pow(curr * whiteScale, vec3(1.0 / (1.2 + (1.2 * sunfade))));

    o_Albedo = applyFog(vec4(sky, 1.0) * _Diffuse);
    o_Emissive = starColor * (_Emissive.rgb * _Emissive.a);
    writeCommonOutputs();
}
)";

} // namespace

// Each text is joined in order so that every name is declared before its first use, as GLSL
// requires. For example, the procedural pixel text places GradientNoise and SkyScatteringFunctions
// before ProceduralSkyPart2, which calls them.
std::string SkyBoxShaderText(TSkyBoxShader AShader)
{
    // Every pixel text starts with the version line, the fog bits, the pass texture helpers and
    // the block, in that order.
    const std::string pixelHead = std::string(Version) + FogDefines + TKorvaneRenderPassMaterial::PassTextureHelpers + Block;
    switch (AShader) {
    case TSkyBoxShader::CubeMapVertex: return std::string(Version) + CubeVertexInterface + Block + CubeVertexMain;
    case TSkyBoxShader::ProceduralVertex:
        return std::string(Version) + ProceduralVertexInterface + Block + ProceduralVertexMain;
    case TSkyBoxShader::CubeMapPixel: return pixelHead + CubeSampler + PixelInterface + FogFunction + CubePixelMain;
    case TSkyBoxShader::ProceduralPixel:
        return pixelHead + PixelInterface + FogFunction + ProceduralConstants + HashFunctions + CellNoise +
               GradientNoise + SkyScatteringFunctions + Stars + ProceduralSkyPart1 + ProceduralSkyPart2 +
               ProceduralPixelMain;
    case TSkyBoxShader::BlankPixel: return pixelHead + PixelInterface + FogFunction + BlankPixelMain;
    }
    // A shader value not handled by the switch yields an empty string.
    return {};
}

} // namespace korvane
