/*
 * Provides the OpenGL side of texturing. Tables and helper classes map the platform's pixel
 * formats, wrap modes and data types to GL enums. Byte counts derived from a GL transfer format
 * and type check the caller's pixel blocks and size readback arrays. TOpenGLKorvaneTexture clears,
 * fills, regenerates mipmaps and reads back its texture. TOpenGLKorvaneTextureBitmap uploads cube
 * faces, whole buffers and single 3D slices. Each GL step drains stale errors first and reads the
 * errors afterwards, and binding and pixel-store scopes restore the previous state when they end.
 * TexturingOpenGLInitialize installs these classes as the current class references, and
 * TexturingOpenGLFinalize puts the base classes back.
 */
#include "Korvane.Context.Texturing.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "Korvane.Context.GLES.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.Types.h"
#include "Korvane.GL.Internal.h"

namespace korvane {

namespace {

using PF = TPixelFormatEx;

// Indexed by the value of TPixelFormatEx in the order of its enumerators. PlatformToValue answers
// GL_BGRA for an index at or past PixelFormatExCount.
constexpr GLenum FormatValues[PixelFormatExCount] = {
    0,                        // None
    GL_RGB,                   // RGB
    GL_RGBA,                  // RGBA
    GL_BGR,                   // BGR
    GL_BGRA,                  // BGRA
    GL_RGBA16F,               // RGBA16
    GL_BGR,                   // BGR_565
    GL_BGRA,                  // BGRA4
    GL_BGR,                   // BGR4
    GL_BGRA,                  // BGR5_A1
    GL_BGR,                   // BGR5
    GL_BGRA,                  // BGR10_A2
    GL_RGBA,                  // RGB10_A2
    GL_LUMINANCE,             // L
    GL_LUMINANCE_ALPHA,       // LA
    GL_LUMINANCE_ALPHA,       // LA4
    GL_LUMINANCE,             // L16
    GL_ALPHA,                 // Alpha
    GL_R16F,                  // R16F
    GL_RG16F,                 // RG16F
    GL_RGBA16F,               // RGBA16F
    GL_R32F,                  // R32F
    GL_RG32F,                 // RG32F
    GL_RGBA32F,               // RGBA32F
    GL_RED,                   // R
    GL_R8,                    // R8
    GL_R8_SNORM,              // R8_SNORM
    GL_RED_INTEGER,           // RedInteger
    GL_R8UI,                  // R8UI
    GL_R8I,                   // R8I
    GL_R16UI,                 // R16UI
    GL_R16I,                  // R16I
    GL_R32UI,                 // R32UI
    GL_R32I,                  // R32I
    GL_RG,                    // RG
    GL_RG8,                   // RG8
    GL_RG8_SNORM,             // RG8_SNORM
    GL_RG_INTEGER,            // RGInteger
    GL_RG8UI,                 // RG8UI
    GL_RG8I,                  // RG8I
    GL_RG16UI,                // RG16UI
    GL_RG16I,                 // RG16I
    GL_RG32UI,                // RG32UI
    GL_RG32I,                 // RG32I
    GL_RGB8,                  // RGB8
    GL_SRGB8,                 // SRGB8
    GL_RGB565,                // RGB565
    GL_RGB8_SNORM,            // RGB8_SNORM
    GL_R11F_G11F_B10F,        // R11F_G11F_B10F
    GL_RGB9_E5,               // RGB9_E5
    GL_RGB16F,                // RGB16F
    GL_RGB32F,                // RGB32F
    GL_RGB_INTEGER,           // RGBInteger
    GL_RGB8UI,                // RGB8UI
    GL_RGB8I,                 // RGB8I
    GL_RGB16UI,               // RGB16UI
    GL_RGB16I,                // RGB16I
    GL_RGB32UI,               // RGB32UI
    GL_RGB32I,                // RGB32I
    GL_RGBA8,                 // RGBA8
    GL_SRGB8_ALPHA8,          // SRGB8_ALPHA8
    GL_RGBA8_SNORM,           // RGBA8_SNORM
    GL_RGB5_A1,               // RGB5_A1
    GL_RGBA4,                 // RGBA4
    GL_RGBA_INTEGER,          // RGBAInteger
    GL_RGBA8UI,               // RGBA8UI
    GL_RGBA8I,                // RGBA8I
    GL_RGB10_A2UI,            // RGB10_A2UI
    GL_RGBA16UI,              // RGBA16UI
    GL_RGBA16I,               // RGBA16I
    GL_RGBA32I,               // RGBA32I
    GL_RGBA32UI,              // RGBA32UI
    GL_STENCIL_INDEX,         // StencilIndex
    GL_DEPTH_COMPONENT,       // Depth
    GL_DEPTH_COMPONENT16,     // Depth16
    GL_DEPTH_COMPONENT24,     // Depth24
    GL_DEPTH_COMPONENT32,     // Depth32
    GL_DEPTH24_STENCIL8,      // Depth24Stencil8
    GL_DEPTH32F_STENCIL8,     // Depth32Stencil8
    GL_DEPTH_STENCIL,         // DepthStencil
};

bool IsVolumeKind(TKorvaneTextureKind AKind)
{
    // The kinds whose picture has a depth and is uploaded with the 3D calls.
    return AKind == TKorvaneTextureKind::Texture3D || AKind == TKorvaneTextureKind::ImageTexture3D ||
           AKind == TKorvaneTextureKind::Array2D;
}

// Bytes one pixel takes in a block handed to OpenGL: what the transfer format
// and type describe, or the internal format's size when they describe nothing known.
int64_t BlockBytesPerPixel(uint32_t AFormat, uint32_t AType, TPixelFormatEx AComponents)
{
    // GL_RGBA with GL_UNSIGNED_BYTE gives 4 bytes; a pair the function does not know gives 0, and
    // then the internal format's table size is used.
    const int64_t transfer = GLTransferBytesPerPixel(AFormat, AType);
    // A component value outside the table counts as 0 bytes.
    const int64_t internal = static_cast<int>(AComponents) < PixelFormatExCount
                                 ? PixelFormatExBytes[static_cast<int>(AComponents)]
                                 : 0;
    return transfer > 0 ? transfer : internal;
}

// A caller's block must hold everything OpenGL will read from it.
void CheckBlock(const char* AOperation, const void* ABlock, int64_t AHave, int64_t ANeed)
{
    // A null block is not checked.
    if (ABlock && AHave < ANeed)
        throw Exception(korvane::Format("%s: the pixel block holds %d bytes, the texture needs %d", AOperation, AHave, ANeed));
}

TKorvaneTexture* TextureOf(TKorvaneTextureBitmap* ABitmap)
{
    // KorvaneTexture raises EInvalidCast for a texture of another class.
    TKorvaneTexture* texture = ABitmap->KorvaneTexture();
    // A texture without a handle is initialized first. The handle can still be 0 without an OpenGL
    // context, which callers test.
    if (texture->Handle() == 0) texture->Initialize();
    return texture;
}


} // namespace

// ---------------------------------------------------------------------------
// Conversions

const TOpenGLPixelFormatExHelper& TOpenGLPixelFormatExHelper::ClassInfo()
{
    // One instance, made on the first call.
    static const TOpenGLPixelFormatExHelper info;
    return info;
}

intptr_t TOpenGLPixelFormatExHelper::PlatformToValue(TPixelFormatEx AFormat) const
{
    const auto i = static_cast<int>(AFormat);
    return i < PixelFormatExCount ? FormatValues[i] : GL_BGRA;
}

bool TOpenGLPixelFormatExHelper::PlatformIsIntegerTexture(intptr_t AValue) const
{
    // Both unsized transfer formats (the _INTEGER ones) and sized internal integer formats count.
    // Fill tests both its format and its components against this.
    switch (AValue) {
    case GL_RED_INTEGER:
    case GL_RG_INTEGER:
    case GL_RGB_INTEGER:
    case GL_RGBA_INTEGER:
    case GL_R8I:
    case GL_R8UI:
    case GL_R16I:
    case GL_R16UI:
    case GL_R32I:
    case GL_R32UI:
    case GL_RG8I:
    case GL_RG8UI:
    case GL_RG16I:
    case GL_RG16UI:
    case GL_RG32I:
    case GL_RG32UI:
    case GL_RGB8I:
    case GL_RGB8UI:
    case GL_RGB16I:
    case GL_RGB16UI:
    case GL_RGB32I:
    case GL_RGB32UI:
    case GL_RGBA8I:
    case GL_RGBA8UI:
    case GL_RGBA16I:
    case GL_RGBA16UI:
    case GL_RGBA32I:
    case GL_RGBA32UI:
    case GL_RGB10_A2UI: return true;
    default: return false;
    }
}

const TOpenGLKorvaneTextureWrapHelper& TOpenGLKorvaneTextureWrapHelper::ClassInfo()
{
    static const TOpenGLKorvaneTextureWrapHelper info;
    return info;
}

intptr_t TOpenGLKorvaneTextureWrapHelper::PlatformToValue(TKorvaneTextureWrap AType) const
{
    switch (AType) {
    case TKorvaneTextureWrap::Clamp: return GL_CLAMP;
    case TKorvaneTextureWrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case TKorvaneTextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
    case TKorvaneTextureWrap::Repeated: return GL_REPEAT;
    case TKorvaneTextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    }
    // Reached only for a value outside the enumerators.
    return GL_REPEAT;
}

const TOpenGLKorvaneTextureDataTypeHelper& TOpenGLKorvaneTextureDataTypeHelper::ClassInfo()
{
    static const TOpenGLKorvaneTextureDataTypeHelper info;
    return info;
}

intptr_t TOpenGLKorvaneTextureDataTypeHelper::PlatformToValue(TKorvaneTextureDataType AType) const
{
    using DT = TKorvaneTextureDataType;
    switch (AType) {
    case DT::dtByte: return GL_BYTE;
    case DT::dtUnsignedByte: return GL_UNSIGNED_BYTE;
    case DT::dtShort: return GL_SHORT;
    case DT::dtUnsignedShort: return GL_UNSIGNED_SHORT;
    case DT::dtInt: return GL_INT;
    case DT::dtUnsignedInt: return GL_UNSIGNED_INT;
    case DT::dtFloat: return GL_FLOAT;
    case DT::dtHalfFloat: return GL_HALF_FLOAT;
    case DT::dt2Bytes: return GL_2_BYTES;
    case DT::dt3Bytes: return GL_3_BYTES;
    case DT::dt4Bytes: return GL_4_BYTES;
    case DT::dtDouble: return GL_DOUBLE;
    }
    return GL_UNSIGNED_BYTE;
}

TGLTransfer GLPlainTextureTransfer(TPixelFormat AFormat)
{
    // The platform names packed formats from the lowest bits up (BGRA4: blue
    // in bits 0-3, alpha in 12-15), the order of GL's reversed packed types;
    // BGR_565 has red in the top bits, as GL's 5_6_5 with RGB does. RGB and BGR
    // pixels take 32 bits, the fourth byte unused, as in the platform's bitmaps.
    constexpr GLenum UB = GL_UNSIGNED_BYTE;
    static constexpr TGLTransfer Transfers[] = {
        {0, 0, 0},                                                         // None
        {GL_RGB8, GL_RGBA, UB},                                            // RGB
        {GL_RGBA8, GL_RGBA, UB},                                           // RGBA
        {GL_RGB8, GL_BGRA, UB},                                            // BGR
        {GL_RGBA8, GL_BGRA, UB},                                           // BGRA
        {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},                           // RGBA16
        {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},                      // BGR_565
        {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},                // BGRA4
        {GL_RGB4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},                 // BGR4
        {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},              // BGR5_A1
        {GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},                 // BGR5
        {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV},            // BGR10_A2
        {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},            // RGB10_A2
        {GL_LUMINANCE8, GL_LUMINANCE, UB},                                 // L
        {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, UB},                    // LA
        {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, UB},                    // LA4, widened
        {GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT},                 // L16
        {GL_ALPHA8, GL_ALPHA, UB},                                         // A
        {GL_R16F, GL_RED, GL_HALF_FLOAT},                                  // R16F
        {GL_RG16F, GL_RG, GL_HALF_FLOAT},                                  // RG16F
        {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},                              // RGBA16F
        {GL_R32F, GL_RED, GL_FLOAT},                                       // R32F
        {GL_RG32F, GL_RG, GL_FLOAT},                                       // RG32F
        {GL_RGBA32F, GL_RGBA, GL_FLOAT},                                   // RGBA32F
    };
    // Keeps the table exactly as long as TPixelFormat up to RGBA32F, so a new format cannot shift
    // the entries.
    static_assert(std::size(Transfers) == size_t(TPixelFormat::RGBA32F) + 1);
    const auto i = static_cast<size_t>(AFormat);
    // A format past the table gives the all-zero transfer.
    return i < std::size(Transfers) ? Transfers[i] : TGLTransfer{};
}

// Each source byte holds luminance in its low nibble and alpha in its high nibble. Multiplying by
// 17 spreads 0..15 over 0..255 (15 * 17 = 255). The output is tightly packed at two bytes per
// pixel.
std::vector<uint8_t> WidenLA4(const void* ABits, int APitch, int AWidth, int AHeight)
{
    std::vector<uint8_t> wide(size_t(std::max(AWidth, 0)) * size_t(std::max(AHeight, 0)) * 2);
    const auto* rows = static_cast<const uint8_t*>(ABits);
    // A pitch of zero or less means rows of AWidth bytes with no padding.
    const size_t pitch = APitch > 0 ? size_t(APitch) : size_t(std::max(AWidth, 0));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const uint8_t la = rows[size_t(y) * pitch + size_t(x)];
            uint8_t* out = &wide[(size_t(y) * size_t(AWidth) + size_t(x)) * 2];
            out[0] = uint8_t((la & 0x0F) * 17);
            out[1] = uint8_t((la >> 4) * 17);
        }
    return wide;
}

uint32_t CubeMapFaceToGL(TKorvaneCubeMapFace AFace)
{
    const auto i = static_cast<uint32_t>(AFace);
    // GL numbers the six faces consecutively from POSITIVE_X, so faces 0..5 add on; any other
    // value gives the positive X face.
    return i < 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + i : GL_TEXTURE_CUBE_MAP_POSITIVE_X;
}

// A packed type fixes the whole pixel whatever the format: GL_RGBA with 4_4_4_4_REV is 2 bytes.
// Otherwise it is components times component size: GL_RGB with GL_FLOAT is 3 * 4 = 12. An unknown
// format or type gives 0.
int64_t GLTransferBytesPerPixel(uint32_t AFormat, uint32_t AType)
{
    // Packed types describe a whole pixel.
    switch (AType) {
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV: return 1;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return 2;
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV: return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: break;
    }
    int64_t components = 0;
    switch (AFormat) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED_INTEGER:
    case GL_GREEN_INTEGER:
    case GL_BLUE_INTEGER:
    case GL_ALPHA_INTEGER:
    case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX: components = 1; break;
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_LUMINANCE_ALPHA:
    case GL_DEPTH_STENCIL: components = 2; break;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER: components = 3; break;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER: components = 4; break;
    default: return 0;
    }
    int64_t size = 0;
    switch (AType) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: size = 1; break;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_2_BYTES: size = 2; break;
    case GL_3_BYTES: size = 3; break;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_4_BYTES: size = 4; break;
    case GL_DOUBLE: size = 8; break;
    default: return 0;
    }
    return components * size;
}

// ---------------------------------------------------------------------------
// TOpenGLKorvaneTexture

TOpenGLKorvaneTexture* TOpenGLKorvaneTextureClass::CreateInstance() const { return new TOpenGLKorvaneTexture(); }

TClass TOpenGLKorvaneTexture::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info =
        *new TClassInfo<TOpenGLKorvaneTexture, TOpenGLKorvaneTextureClass>("Korvane.Context.Texturing.OpenGL");
    return &info;
}

void TOpenGLKorvaneTexture::GetFormatAndType(uint32_t& AComps, uint32_t& AFormat, uint32_t& ADataType) const
{
    TKorvaneTexture::GetFormatAndType(AComps, AFormat, ADataType);
    // A depth-stencil transfer needs one of the two packed types. A type already packed is kept;
    // otherwise the float-packed type is used for a DEPTH32F_STENCIL8 internal format or a float
    // type, and 24_8 for the rest.
    if (AFormat != GL_DEPTH_STENCIL || ADataType == GL_UNSIGNED_INT_24_8 ||
        ADataType == GL_FLOAT_32_UNSIGNED_INT_24_8_REV)
        return;
    ADataType = (AComps == GL_DEPTH32F_STENCIL8 || ADataType == GL_FLOAT) ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV
                                                                          : GL_UNSIGNED_INT_24_8;
}

void TOpenGLKorvaneTexture::GetBindingAndKind(uint32_t& ABinding, uint32_t& AKind) const
{
    // Texture2D, and any value not listed, falls through to the 2D binding.
    switch (Kind) {
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D:
        ABinding = GL_TEXTURE_BINDING_3D;
        AKind = GL_TEXTURE_3D;
        return;
    case TKorvaneTextureKind::CubeMap:
        ABinding = GL_TEXTURE_BINDING_CUBE_MAP;
        AKind = GL_TEXTURE_CUBE_MAP;
        return;
    case TKorvaneTextureKind::Array2D:
        ABinding = GL_TEXTURE_BINDING_2D_ARRAY;
        AKind = GL_TEXTURE_2D_ARRAY;
        return;
    case TKorvaneTextureKind::Texture2D: break;
    }
    ABinding = GL_TEXTURE_BINDING_2D;
    AKind = GL_TEXTURE_2D;
}


namespace {

// Uploads AData as the whole picture of a bound texture of kind AKind: every
// face of a cube map (at ACubeLevel), every layer of a volume or array.
void UploadWholeImage(TKorvaneTextureKind AKind, uint32_t ATarget, int ALevel, int ACubeLevel, int AWidth,
                      int AHeight, int ADepth, uint32_t AFormat, uint32_t AType, const void* AData)
{
    // For a cube map ATarget is not used: the same data goes to all six faces at ACubeLevel.
    switch (AKind) {
    case TKorvaneTextureKind::Texture2D:
        glTexSubImage2D(ATarget, ALevel, 0, 0, AWidth, AHeight, AFormat, AType, AData);
        break;
    case TKorvaneTextureKind::CubeMap:
        for (uint32_t face = 0; face < 6; ++face)
            glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, ACubeLevel, 0, 0, AWidth, AHeight, AFormat, AType,
                            AData);
        break;
    case TKorvaneTextureKind::Texture3D:
    case TKorvaneTextureKind::ImageTexture3D:
    case TKorvaneTextureKind::Array2D:
        glTexSubImage3D(ATarget, ALevel, 0, 0, 0, AWidth, AHeight, ADepth, AFormat, AType, AData);
        break;
    }
}

} // namespace

void TOpenGLKorvaneTexture::Clear()
{
    // A texture without a handle has nothing to clear.
    if (Handle() == 0) return;
    uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(comps, format, type);
    const auto handle = static_cast<GLuint>(Handle());
    // With glClearTexImage, every level from 0 to MipMapLevels - 1 is cleared; null data clears to
    // zero.
    if (GLClearTexImageAvailable()) {
        glClearTexImage(handle, 0, format, type, nullptr);
        for (int level = 1; level < MipMapLevels; ++level) glClearTexImage(handle, level, format, type, nullptr);
        return;
    }
    // Without it, the texture is bound and the pixel store packed, both restored when the scopes
    // end, and a block of zeros is uploaded.
    uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    TGLTextureBindScope bound(target, handle);
    TGLPackedPixelStoreScope storeScope;
    // The block holds what the transfer format describes, which may be more
    // than the internal format stores.
    const int64_t depth = IsVolumeKind(Kind) ? std::max(Depth, 1) : 1;
    // A 64 by 64 texture with GL_RGBA and GL_UNSIGNED_BYTE needs 4 * 64 * 64 = 16384 bytes. The
    // allocation is at least one byte.
    const int64_t bytes = BlockBytesPerPixel(format, type, Components) * Width() * Height() * depth;
    const auto zeros = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(bytes, 1)));
    // This path clears cube maps at level 0 and the other kinds at CurrentMipMapLevel.
    UploadWholeImage(Kind, target, CurrentMipMapLevel, 0, Width(), Height(), Depth, format, type, zeros.get());
}

void TOpenGLKorvaneTexture::Fill(const TAlphaColorF& AColor)
{
    if (Handle() == 0) return;
    uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(comps, format, type);
    // The colour travels as four floats: only colour formats of normalised or
    // float values take it.
    if (format == GL_DEPTH_COMPONENT || format == GL_DEPTH_STENCIL || format == GL_STENCIL_INDEX ||
        TPixelFormatExHelper::IsIntegerTexture(intptr_t(format)) || TPixelFormatExHelper::IsIntegerTexture(intptr_t(comps)))
        return;
    const GLfloat colour[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    const auto handle = static_cast<GLuint>(Handle());
    if (GLClearTexImageAvailable()) {
        // max(MipMapLevels, 1) clears level 0 even when no levels are counted.
        for (int level = 0; level < std::max(MipMapLevels, 1); ++level)
            glClearTexImage(handle, level, GL_RGBA, GL_FLOAT, colour);
        return;
    }
    uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    TGLTextureBindScope bound(target, handle);
    TGLPackedPixelStoreScope storeScope;
    const int64_t depth = IsVolumeKind(Kind) ? std::max(Depth, 1) : 1;
    // One RGBA float quadruple per pixel, every one holding the colour.
    std::vector<GLfloat> block(static_cast<size_t>(std::max<int64_t>(int64_t(Width()) * Height() * depth, 1)) * 4);
    for (size_t i = 0; i < block.size(); ++i) block[i] = colour[i % 4];
    // This path fills level 0 only.
    UploadWholeImage(Kind, target, 0, 0, Width(), Height(), Depth, GL_RGBA, GL_FLOAT, block.data());
}

void TOpenGLKorvaneTexture::GenerateMipMap()
{
    if (Handle() == 0) return;
    // Drained first, so the check after the call reports only what this call caused.
    DrainStaleGLErrors("TOpenGLKorvaneTexture.GenerateMipMap");
    uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    {
        // The binding scope ends before the errors are read.
        TGLTextureBindScope bound(target, static_cast<GLuint>(Handle()));
        glGenerateMipmap(target);
    }
    // ClearGLErrorNames answers the names of the pending errors, and empty when there are none.
    if (const std::string error = ClearGLErrorNames(); !error.empty())
        throw Exception(korvane::Format("failed to request texture data [error = %s]", error));
}

bool TOpenGLKorvaneTexture::RequestTextureData(std::vector<uint8_t>& ABytes, int64_t& ASize, int32_t ALevel)
{
    ABytes.clear();
    ASize = 0;
    if (Handle() == 0) return false;
    // Kinds after Array2D in the enumeration cannot be read back.
    if (static_cast<int>(Kind) > static_cast<int>(TKorvaneTextureKind::Array2D))
        throw Exception("failed to request texture data - unsupported texture kind");
    uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    // A cube map reads one face: the one the texture is attached with.
    const GLenum imageTarget = Kind == TKorvaneTextureKind::CubeMap ? CubeMapFaceToGL(AttachedCubeMapFace) : target;
    uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(comps, format, type);
    DrainStaleGLErrors("TOpenGLKorvaneTexture.RequestTextureData");
    {
        TGLTextureBindScope bound(target, static_cast<GLuint>(Handle()));
        TGLPackedPixelStoreScope storeScope;
        // The level's own size: the array holds exactly what OpenGL writes.
        GLint width = 0, height = 0, depth = 1;
        glGetTexLevelParameteriv(imageTarget, ALevel, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(imageTarget, ALevel, GL_TEXTURE_HEIGHT, &height);
        if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY)
            glGetTexLevelParameteriv(imageTarget, ALevel, GL_TEXTURE_DEPTH, &depth);
        // The array is sized from the level's own extent: level 0 of a 32 by 32 GL_RGBA GL_FLOAT
        // texture takes 16 * 32 * 32 = 16384 bytes.
        const int64_t size = BlockBytesPerPixel(format, type, Components) * std::max(width, 0) *
                             std::max(height, 0) * std::max(depth, 0);
        // No read when the size queries raised errors or the size is 0. The function still answers
        // true, with empty bytes, if no error remains.
        if (!HasGLErrors() && size > 0) {
            ABytes.resize(static_cast<size_t>(size));
            glGetTexImage(imageTarget, ALevel, format, type, ABytes.data());
            ASize = size;
        }
    }
    // On an error the outputs are emptied before raising, so the caller never keeps a partial
    // result.
    if (const std::string error = ClearGLErrorNames(); !error.empty()) {
        ABytes.clear();
        ASize = 0;
        throw Exception(korvane::Format("failed to request texture data [error = %s]", error));
    }
    return true;
}

// ---------------------------------------------------------------------------
// TOpenGLKorvaneTextureBitmap

TOpenGLKorvaneTextureBitmap* TOpenGLKorvaneTextureBitmapClass::CreateInstance() const
{
    return new TOpenGLKorvaneTextureBitmap();
}

TClass TOpenGLKorvaneTextureBitmap::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info = *new TClassInfo<TOpenGLKorvaneTextureBitmap, TOpenGLKorvaneTextureBitmapClass>(
        "Korvane.Context.Texturing.OpenGL");
    return &info;
}

void TOpenGLKorvaneTextureBitmap::UpdateCubeMapFace(TKorvaneCubeMapFace ASide, TTexture* ATexture, const void* ABits,
                                                     int APitch)
{
    // Not a cube map, or no face texture, returns without work.
    if (Kind() != TKorvaneTextureKind::CubeMap || !ATexture) return;
    const int side = ATexture->Width();
    // side & (side - 1) is zero only for a power of two: 256 passes, while for 96 it gives 64 and
    // fails.
    const bool powerOfTwo = side > 0 && (side & (side - 1)) == 0;
    if (side != ATexture->Height() || !powerOfTwo)
        throw Exception("Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be "
                        "a power of 2 (2^x).");
    // The cube takes the face's size.
    if (Width() != side || Height() != side) SetSize(side, side);
    TTexture* texture = Texture();
    // The first face brings its texture scale before the storage is made.
    if (texture->Handle() == 0) {
        texture->TextureAccess().SetTextureScale(ATexture->TextureScale());
        SetSize(side, side);
        if (texture->Handle() == 0) texture->Initialize();
    }
    if (texture->Handle() == 0) return; // no OpenGL context
    const GLenum face = CubeMapFaceToGL(ASide);
    uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(ATexture, comps, format, type);
    const void* pixels = ABits;
    int pitch = APitch;
    // A Korvane texture with its own CPU buffer supplies the pixels instead of ABits.
    const auto* source = dynamic_cast<const TKorvaneTexture*>(ATexture);
    const int64_t bytesPerPixel =
        BlockBytesPerPixel(format, type, source ? source->Components : TPixelFormatEx::RGBA8);
    // That buffer is read tightly packed (pitch 0) and must hold side * side pixels. With a caller
    // pitch, a side of 64 at 4 bytes per pixel needs rows of at least 256 bytes.
    if (source && source->Buffer()) {
        pixels = source->Buffer();
        pitch = 0;
        CheckBlock("UpdateCubeMapFace", pixels, source->BufferSize(), bytesPerPixel * side * side);
    } else if (pixels && pitch > 0 && pitch < bytesPerPixel * side) {
        throw Exception(korvane::Format("UpdateCubeMapFace: rows of %d bytes cannot hold %d pixels of %d bytes", pitch, side,
                               bytesPerPixel));
    }
    DrainStaleGLErrors("TOpenGLKorvaneTextureBitmap.UpdateCubeMapFace");
    {
        TGLTextureBindScope bound(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(texture->Handle()));
        TPixelStateScope pixelState(side, side, 0, static_cast<int>(bytesPerPixel), pitch);
        glTexSubImage2D(face, 0, 0, 0, side, side, format, type, pixels);
        if (HasGLErrors()) RaiseContextExceptionFmt(this, "Cannot upload texture for %s", ClassName());
    }
}

void TOpenGLKorvaneTextureBitmap::UpdateBuffer(const void* ABuffer, int64_t ASize)
{
    // Cube maps are uploaded face by face through UpdateCubeMapFace.
    if (Kind() == TKorvaneTextureKind::CubeMap) return;
    TKorvaneTexture* texture = TextureOf(this);
    if (texture->Handle() == 0) return; // no OpenGL context
    uint32_t binding = 0, target = 0;
    texture->GetBindingAndKind(binding, target);
    uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(texture, comps, format, type);
    const bool volume = IsVolumeKind(Kind());
    // Depth 0 for the 2D kinds, the depth argument the pixel state takes for them.
    const int depth = volume ? texture->Depth : 0;
    const int64_t bytesPerPixel = BlockBytesPerPixel(format, type, texture->Components);
    CheckBlock("UpdateBuffer", ABuffer, ASize,
               bytesPerPixel * texture->Width() * texture->Height() * (volume ? std::max(depth, 0) : 1));
    DrainStaleGLErrors("TOpenGLKorvaneTextureBitmap.UpdateBuffer");
    // The binding to restore is the one of the unit the upload uses.
    TGLTextureBindScope bound(TKorvaneContextOpenGLES::GetUnitByTextureIndex(std::max(texture->TextureUnit, 0)),
                              target, static_cast<GLuint>(texture->Handle()));
    TPixelStateScope pixelState(texture->Width(), texture->Height(), depth, static_cast<int>(bytesPerPixel), 0);
    // A volume's storage is specified again at the comps internal format; a 2D texture updates its
    // existing storage.
    if (volume)
        glTexImage3D(target, 0, static_cast<GLint>(comps), texture->Width(), texture->Height(), depth, 0, format,
                     type, ABuffer);
    else
        glTexSubImage2D(target, 0, 0, 0, texture->Width(), texture->Height(), format, type, ABuffer);
    if (HasGLErrors()) RaiseContextExceptionFmt(this, "Cannot upload texture for %s", ClassName());
    // The style sets of Style and StyleEx are joined, and filtering is set again after the upload.
    const TTextureStyles styles = texture->Style() + texture->StyleEx;
    TKorvaneContext::DoSetTextureFiltering(texture, styles, target, comps);
    if (styles.Contains(TTextureStyle::MipMaps)) {
        // Mipmaps are remade from the new level 0 when either style set asks for them.
        glGenerateMipmap(target);
        if (const std::string error = ClearGLErrorNames(); !error.empty())
            throw Exception(korvane::Format("failed to generate mipmaps by UpdateBuffer (Error = %s)", error));
    }
}

void TOpenGLKorvaneTextureBitmap::Update3DSlice(int ASlice, const void* ABuffer, int64_t ASize)
{
    // Bitmaps of other kinds return without work; a texture of another kind under a volume bitmap
    // raises.
    if (!IsVolumeKind(Kind())) return;
    TKorvaneTexture* texture = TextureOf(this);
    if (texture->Handle() == 0) return; // no OpenGL context
    if (!IsVolumeKind(texture->Kind)) throw Exception("invalid texture type - 3D texture expected");
    uint32_t binding = 0, target = 0;
    texture->GetBindingAndKind(binding, target);
    uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(texture, comps, format, type);
    // The block must hold one slice of Width * Height pixels; this is checked before the slice
    // index.
    CheckBlock("Update3DSlice", ABuffer, ASize,
               BlockBytesPerPixel(format, type, texture->Components) * texture->Width() * texture->Height());
    // A slice outside the volume is refused before OpenGL is asked.
    if (ASlice < 0 || ASlice >= std::max(texture->Depth, 1))
        RaiseContextExceptionFmt(this, "Cannot upload texture for %s", ClassName());
    DrainStaleGLErrors("TOpenGLKorvaneTextureBitmap.Update3DSlice");
    TGLTextureBindScope bound(target, static_cast<GLuint>(texture->Handle()));
    // The slice is read as tightly packed rows.
    TGLPackedPixelStoreScope storeScope;
    // Replaces one layer at z = ASlice and leaves the rest of the volume as it was.
    glTexSubImage3D(target, 0, 0, 0, ASlice, texture->Width(), texture->Height(), 1, format, type, ABuffer);
    if (HasGLErrors()) RaiseContextExceptionFmt(this, "Cannot upload texture for %s", ClassName());
    if ((texture->Style() + texture->StyleEx).Contains(TTextureStyle::MipMaps)) {
        glGenerateMipmap(target);
        if (const std::string error = ClearGLErrorNames(); !error.empty())
            throw Exception(korvane::Format("failed to generate mipmaps by Update3DSlice (Error = %s)", error));
    }
}

namespace units {
void TexturingOpenGLInitialize()
{
    // Installs the OpenGL classes as the current helper and texture classes;
    // TexturingOpenGLFinalize sets the base classes back.
    PixelFormatExHelperClass = &TOpenGLPixelFormatExHelper::ClassInfo();
    TextureWrapHelperClass = &TOpenGLKorvaneTextureWrapHelper::ClassInfo();
    TextureDataTypeHelperClass = &TOpenGLKorvaneTextureDataTypeHelper::ClassInfo();
    KorvaneTextureClass = &TOpenGLKorvaneTexture::ClassInfo();
    KorvaneTextureBitmapClass = &TOpenGLKorvaneTextureBitmap::ClassInfo();
}
void TexturingOpenGLFinalize()
{
    PixelFormatExHelperClass = &TPixelFormatExHelper::ClassInfo();
    TextureWrapHelperClass = &TKorvaneTextureWrapHelper::ClassInfo();
    TextureDataTypeHelperClass = &TKorvaneTextureDataTypeHelper::ClassInfo();
    KorvaneTextureClass = &TKorvaneTexture::ClassInfo();
    KorvaneTextureBitmapClass = &TKorvaneTextureBitmap::ClassInfo();
}
} // namespace units

} // namespace korvane
