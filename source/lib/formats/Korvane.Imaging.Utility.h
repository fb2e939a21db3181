#pragma once
// Small numeric routines of the image library: clamping, rounding as the pixel
// formulas need it, and IEEE 754 half floats.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Korvane.Imaging.Types.h"

namespace korvane {

inline int32_t ClampInt(int32_t AValue, int32_t AMin, int32_t AMax)
{
    return AValue < AMin ? AMin : (AValue > AMax ? AMax : AValue);
}

// Rounds to the nearest integer, halves to even; NaN gives 0 and values beyond
// the 32-bit range the nearest end of it, so pixel formulas never overflow.
inline int32_t RoundInt(float AValue)
{
    if (!(AValue == AValue)) return 0;
    if (AValue >= 2147483520.0f) return INT32_MAX;
    if (AValue <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(AValue));
}

// clamp(Round(AValue), 0, 255) and clamp(Round(AValue), 0, 65535).
inline uint8_t ClampToByte(float AValue) { return static_cast<uint8_t>(ClampInt(RoundInt(AValue), 0, 255)); }
inline uint16_t ClampToWord(float AValue) { return static_cast<uint16_t>(ClampInt(RoundInt(AValue), 0, 65535)); }

// Binary16 to single: zeros, subnormals (normalised), infinities and NaNs.
float HalfToFloat(uint16_t AHalf);
// Single to binary16, rounding the mantissa half up. Values too small for a
// subnormal and both zeros give +0; values too large give infinity; a NaN
// keeps its top ten mantissa bits (and stays a NaN).
uint16_t FloatToHalf(float AValue);

// ---- Pixel memory ------------------------------------------------------------

template <typename T>
inline T Load(const uint8_t* APtr)
{
    T value;
    std::memcpy(&value, APtr, sizeof(T));
    return value;
}

template <typename T>
inline void Store(uint8_t* APtr, T AValue)
{
    std::memcpy(APtr, &AValue, sizeof(T));
}

// The luminance weights and scale factors of the pixel formulas, in single precision.
constexpr float LumaR = 0.299f;
constexpr float LumaG = 0.587f;
constexpr float LumaB = 0.114f;
constexpr float Inv255 = 1.0f / 255.0f;
constexpr float Inv65535 = 1.0f / 65535.0f;

inline float Luma(float AR, float AG, float AB) { return LumaR * AR + LumaG * AG + LumaB * AB; }

inline uint32_t MakeColor32(uint32_t AA, uint32_t AR, uint32_t AG, uint32_t AB)
{
    return (AA << 24) | (AR << 16) | (AG << 8) | AB;
}

inline uint16_t Widen8(uint32_t AByte) { return uint16_t(AByte * 65535 / 255); }
inline uint8_t Narrow16(uint32_t AWord) { return uint8_t(AWord * 255 / 65535); }

// ---- Index pixels ------------------------------------------------------------------

inline uint32_t IndexGetSrcPixel(const uint8_t* APixel, int32_t ABytes)
{
    switch (ABytes) {
    case 1: return APixel[0];
    case 2: return Load<uint16_t>(APixel);
    default: return Load<uint32_t>(APixel);
    }
}

inline void IndexSetDstPixel(uint8_t* APixel, int32_t ABytes, uint32_t AIndex)
{
    switch (ABytes) {
    case 1: APixel[0] = uint8_t(AIndex); break;
    case 2: Store<uint16_t>(APixel, uint16_t(AIndex)); break;
    default: Store<uint32_t>(APixel, AIndex); break;
    }
}

// The palette entry of an index; an index beyond the palette reads as transparent black.
inline TColor32Rec PaletteEntry(const TColor32Rec* APalette, const TImageFormatDescriptor& AInfo, uint32_t AIndex)
{
    if (!APalette || AIndex >= uint32_t(AInfo.PaletteSize)) return TColor32Rec{.Color = 0};
    return APalette[AIndex];
}

// The address of pixel (AX, AY) of an image of ABytes bytes per pixel.
inline uint8_t* PixelAt(const TImageData& AImage, int32_t AX, int32_t AY, int32_t ABytes)
{
    return static_cast<uint8_t*>(AImage.Bits) + (int64_t(AY) * AImage.Width + AX) * ABytes;
}

} // namespace korvane
