/*
 * Tests the OpenGL texturing layer: conversions to GL values, the internal formats textures get,
 * uploads and read-backs, cube map faces, volume slices, and each plain pixel format's channel
 * layout as sampled on the GPU. The fixture makes sure the shared GL context exists and fails any
 * test that leaves a GL error pending. MakeTexture, InternalFormatOf and ReadBack give a test a
 * texture of chosen settings, the internal format OpenGL reports for it, and its bytes. Several
 * tests set DistinctBindings, snapshot all texture bindings, and check after each operation that
 * the snapshot is unchanged.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Context.Texturing.OpenGL.h"
#include "LogCapture.h"
#include "TextureTestSupport.h"

using namespace korvane;
using test::Owned;
using PF = TPixelFormatEx;
using DT = TKorvaneTextureDataType;
using TexKind = TKorvaneTextureKind;

namespace {
// Fixture for every test in this file; the error check in TearDown makes each test answer for its
// own GL calls.
class TexturingOpenGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::EnsureProgramContext();
        ClearGLErrors();
    }
    // Any error still pending after the test fails it.
    void TearDown() override { EXPECT_EQ(ClearGLErrors(), 0u) << "an operation left an OpenGL error behind"; }
};

// A texture of the given settings with its GPU storage.
Owned<TKorvaneTexture> MakeTexture(int AWidth, int AHeight, PF AComponents, PF AFormat, DT AType,
                                   TexKind AKind = TexKind::Texture2D, int ADepth = 0)
{
    // Settings are stored on the object first; Initialize then makes the GPU storage from them, so
    // it must come last.
    Owned<TKorvaneTexture> t(TKorvaneTexture::Create());
    t->SetSize(AWidth, AHeight);
    t->Components = AComponents;
    t->SetFormat(AFormat);
    t->DataType = AType;
    t->Kind = AKind;
    // Depth only counts for volume kinds; the default of 0 fits a 2D texture.
    t->Depth = ADepth;
    t->Initialize();
    return t;
}

GLint InternalFormatOf(const TKorvaneTexture& ATexture, GLenum AImageTarget)
{
    // GetBindingAndKind gives the query enum for the current binding and the target to bind to, so
    // the helper works for any kind.
    uint32_t binding = 0, target = 0;
    ATexture.GetBindingAndKind(binding, target);
    GLint previous = 0, format = 0;
    // The previous binding is saved and restored around the query, so the helper changes no
    // binding.
    glGetIntegerv(binding, &previous);
    glBindTexture(target, static_cast<GLuint>(ATexture.Handle()));
    // The level-0 internal format of AImageTarget, which for a 2D texture is GL_TEXTURE_2D itself.
    glGetTexLevelParameteriv(AImageTarget, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(target, static_cast<GLuint>(previous));
    return format;
}

std::vector<uint8_t> ReadBack(TKorvaneTexture& ATexture, int ALevel = 0)
{
    std::vector<uint8_t> bytes;
    // Starts at -1 so that a size never written does not match an empty block.
    int64_t size = -1;
    EXPECT_TRUE(ATexture.RequestTextureData(bytes, size, ALevel));
    // The size reported must match the bytes actually delivered.
    EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
    return bytes;
}
} // namespace

TEST_F(TexturingOpenGL, ConversionsToOpenGLValues)
{
    struct FormatCase {
        PF Format;
        intptr_t Value;
    } formats[] = {
        {PF::None, 0},
        {PF::RGBA8, GL_RGBA8},
        {PF::R11F_G11F_B10F, GL_R11F_G11F_B10F},
        {PF::RGB, GL_RGB},
        {PF::BGRA, GL_BGRA},
        {PF::Alpha, GL_ALPHA},
        {PF::RGBA16, GL_RGBA16F},
        {PF::BGR_565, GL_BGR},
        {PF::BGR10_A2, GL_BGRA},
        {PF::RGB10_A2, GL_RGBA},
        {PF::L16, GL_LUMINANCE},
        {PF::LA4, GL_LUMINANCE_ALPHA},
        {PF::R, GL_RED},
        {PF::RGInteger, GL_RG_INTEGER},
        {PF::StencilIndex, GL_STENCIL_INDEX},
        {PF::Depth, GL_DEPTH_COMPONENT},
        {PF::Depth24, GL_DEPTH_COMPONENT24},
        {PF::Depth32Stencil8, GL_DEPTH32F_STENCIL8},
        {PF::DepthStencil, GL_DEPTH_STENCIL},
        {static_cast<PF>(90), GL_BGRA},
    };
    // Each format's GL value, with its name from ToString in the failure message; the cast values
    // at the end of each group check the fallback an arbitrary enum value gets.
    for (const auto& c : formats)
        EXPECT_EQ(TPixelFormatExHelper::ToValue(c.Format), c.Value) << TPixelFormatExHelper::ToString(c.Format);
    // The overload that takes the plain TPixelFormat maps RGBA16F to the same float format.
    EXPECT_EQ(TPixelFormatExHelper::ToValue(TPixelFormat::RGBA16F), GL_RGBA16F);

    // Takes GL values, not enum members: integer formats are recognised whether sized or unsized.
    EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(intptr_t(GL_RGB10_A2UI)));
    EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(intptr_t(GL_RED_INTEGER)));
    EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(intptr_t(GL_RGBA8)));
    EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(intptr_t(GL_R32F)));

    EXPECT_EQ(TKorvaneTextureWrapHelper::ToValue(TKorvaneTextureWrap::ClampToBorder), GL_CLAMP_TO_BORDER);
    EXPECT_EQ(TKorvaneTextureWrapHelper::ToValue(TKorvaneTextureWrap::Clamp), GL_CLAMP);
    // A wrap value cast from 9 falls back to GL_REPEAT, a data type cast from 20 to
    // GL_UNSIGNED_BYTE, a face cast from 6 to positive X.
    EXPECT_EQ(TKorvaneTextureWrapHelper::ToValue(static_cast<TKorvaneTextureWrap>(9)), GL_REPEAT);
    EXPECT_EQ(TKorvaneTextureDataTypeHelper::ToValue(DT::dtHalfFloat), GL_HALF_FLOAT);
    EXPECT_EQ(TKorvaneTextureDataTypeHelper::ToValue(DT::dt3Bytes), GL_3_BYTES);
    EXPECT_EQ(TKorvaneTextureDataTypeHelper::ToValue(static_cast<DT>(20)), GL_UNSIGNED_BYTE);
    EXPECT_EQ(CubeMapFaceToGL(TKorvaneCubeMapFace::NegativeY), static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y));
    EXPECT_EQ(CubeMapFaceToGL(static_cast<TKorvaneCubeMapFace>(6)), static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP_POSITIVE_X));

    struct KindCase {
        TexKind TextureKind;
        uint32_t Binding, Target;
    } kinds[] = {
        {TexKind::Texture2D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D},
        {TexKind::Texture3D, GL_TEXTURE_BINDING_3D, GL_TEXTURE_3D},
        {TexKind::ImageTexture3D, GL_TEXTURE_BINDING_3D, GL_TEXTURE_3D},
        {TexKind::CubeMap, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP},
        {TexKind::Array2D, GL_TEXTURE_BINDING_2D_ARRAY, GL_TEXTURE_2D_ARRAY},
    };
    for (const auto& c : kinds) {
        // A fresh texture without GPU storage already answers by its Kind alone; ImageTexture3D
        // shares the 3D binding and target.
        Owned<TKorvaneTexture> t(TKorvaneTexture::Create());
        t->Kind = c.TextureKind;
        uint32_t binding = 0, target = 0;
        t->GetBindingAndKind(binding, target);
        EXPECT_EQ(binding, c.Binding);
        EXPECT_EQ(target, c.Target);
    }
}

// The internal format OpenGL reports for a texture made with each internal format.
TEST_F(TexturingOpenGL, CreatedTexturesHaveTheMappedInternalFormat)
{
    struct Case {
        PF Components, Format;
        DT DataType;
        GLint Reported;
    } cases[] = {
        {PF::RGBA16, PF::RGBA, DT::dtHalfFloat, GL_RGBA16F},
        {PF::Depth32Stencil8, PF::DepthStencil, DT::dtFloat, GL_DEPTH32F_STENCIL8},
        {PF::Depth32Stencil8, PF::Depth, DT::dtFloat, GL_DEPTH32F_STENCIL8},
        {PF::Depth24Stencil8, PF::DepthStencil, DT::dtUnsignedInt, GL_DEPTH24_STENCIL8},
        {PF::Depth16, PF::Depth, DT::dtUnsignedShort, GL_DEPTH_COMPONENT16},
        {PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, GL_RGBA8},
        {PF::SRGB8_ALPHA8, PF::RGBA, DT::dtUnsignedByte, GL_SRGB8_ALPHA8},
        {PF::R11F_G11F_B10F, PF::RGB, DT::dtHalfFloat, GL_R11F_G11F_B10F},
        {PF::RG32F, PF::RG, DT::dtFloat, GL_RG32F},
        {PF::R16UI, PF::RedInteger, DT::dtUnsignedShort, GL_R16UI},
        {PF::RGB10_A2UI, PF::RGBAInteger, DT::dtUnsignedInt, GL_RGB10_A2UI},
        {PF::R8_SNORM, PF::R, DT::dtByte, GL_R8_SNORM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Components));
        // 4 x 4 is enough: only the internal format is checked.
        auto t = MakeTexture(4, 4, c.Components, c.Format, c.DataType);
        ASSERT_NE(t->Handle(), 0u);
        EXPECT_EQ(InternalFormatOf(*t, GL_TEXTURE_2D), c.Reported);
    }
}

// An RGBA32F texture filled from a bitmap's buffer reads back bit for bit, and
// no operation changes which textures are bound.
TEST_F(TexturingOpenGL, FloatTexturesRoundTripBitExactAndBindingsStay)
{
    // Binds textures of their own on units 0 and 1, so that a helper that reset a binding to 0
    // would change the snapshot.
    test::DistinctBindings distinct;
    const auto before = test::TextureBindings::Read();

    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create());
    bitmap->BeginSetup();
    bitmap->SetSize(2, 2);
    bitmap->SetFormat(PF::RGBA);
    bitmap->SetComponents(PF::RGBA32F);
    bitmap->SetDataType(DT::dtFloat);
    bitmap->EndSetup();
    // 2 x 2 RGBA32F: 4 floats of 4 bytes a pixel make 64 bytes.
    ASSERT_EQ(bitmap->BufferSize(), 64);
    // Includes negative zero, a denormal, values near the float limits and ones that do not fit a
    // half float, so any conversion on the way would break the bit comparison.
    const float values[16] = {1.5f,  -2.25f,   3.14159274f, 1e30f,    -0.0f,   65504.0f, 1.0f / 3.0f, 7e-39f,
                              -1e-7f, 123456.789f, 0.5f,      -1024.0f, 2e-38f, 9.75f,    -3.0f,       1.0f};
    std::memcpy(bitmap->Buffer(), values, sizeof(values));

    // The first call makes the texture and fills it from the buffer just written.
    TKorvaneTexture* texture = bitmap->KorvaneTexture(); // made and filled from the buffer
    ASSERT_NE(texture->Handle(), 0u);
    EXPECT_EQ(test::TextureBindings::Read(), before);
    EXPECT_EQ(InternalFormatOf(*texture, GL_TEXTURE_2D), GL_RGBA32F);
    auto bytes = ReadBack(*texture);
    EXPECT_EQ(test::TextureBindings::Read(), before);
    ASSERT_EQ(bytes.size(), sizeof(values));
    EXPECT_EQ(std::memcmp(bytes.data(), values, sizeof(values)), 0);

    // Filled again through UpdateBuffer, on another texture unit.
    float changed[16];
    // Reversed order, so the second upload differs from the first everywhere except where two
    // values happen to be equal.
    for (int i = 0; i < 16; ++i) changed[i] = values[15 - i];
    // Unit 3 lies outside the two units DistinctBindings set but inside the four the snapshot
    // reads, so a binding left on it would show.
    texture->TextureUnit = 3;
    bitmap->UpdateBuffer(changed, sizeof(changed));
    EXPECT_EQ(test::TextureBindings::Read(), before);
    bytes = ReadBack(*texture);
    ASSERT_EQ(bytes.size(), sizeof(changed));
    EXPECT_EQ(std::memcmp(bytes.data(), changed, sizeof(changed)), 0);

    // A block smaller than the texture is refused before anything is read.
    EXPECT_THROW(bitmap->UpdateBuffer(changed, 32), Exception);
    EXPECT_EQ(test::TextureBindings::Read(), before);

    texture->GenerateMipMap();
    EXPECT_EQ(test::TextureBindings::Read(), before);
    // With two levels, Clear must zero level 1 (1 x 1, 16 bytes) as well as level 0.
    texture->MipMapLevels = 2;
    texture->Clear();
    EXPECT_EQ(test::TextureBindings::Read(), before);
    for (uint8_t b : ReadBack(*texture)) ASSERT_EQ(b, 0);
    for (uint8_t b : ReadBack(*texture, 1)) ASSERT_EQ(b, 0);
}

TEST_F(TexturingOpenGL, ReadingBackNeverWritesPastTheBlock)
{
    // Stored as 4 bytes a pixel, read as 16: the block grows to what OpenGL writes.
    auto t = MakeTexture(3, 1, PF::RGBA8, PF::RGBA, DT::dtFloat);
    // Only 0 and 1, which an 8-bit normalised channel holds exactly, so the values survive the
    // round trip.
    const float pixels[12] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1};
    t->UpdateTexture(pixels, 0);
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    ASSERT_TRUE(t->RequestTextureData(bytes, size, 0));
    ASSERT_EQ(size, 48);
    ASSERT_EQ(bytes.size(), 48u);
    float read[12];
    std::memcpy(read, bytes.data(), sizeof(read));
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(read[i], pixels[i]) << i;

    // Odd rows of 3-byte pixels come back without padding.
    auto rgb = MakeTexture(3, 3, PF::RGB8, PF::RGB, DT::dtUnsignedByte);
    ASSERT_TRUE(rgb->RequestTextureData(bytes, size, 0));
    EXPECT_EQ(size, 27);

    // Without a GPU texture there is nothing to read.
    Owned<TKorvaneTexture> none(TKorvaneTexture::Create());
    bytes.assign(5, 1);
    size = 5;
    // Without GPU storage the call answers false and empties both the block and its size,
    // overwriting the 5 set above.
    EXPECT_FALSE(none->RequestTextureData(bytes, size, 0));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(size, 0);
    // Both calls must return quietly on a texture that has no GPU storage.
    none->Clear(); // nothing to clear
    none->GenerateMipMap();
}

// Rows that lie further apart than a packed row are read at their pitch, not sheared.
TEST_F(TexturingOpenGL, PaddedRowsOfAnyPixelSizeUploadAtTheirPitch)
{
    struct Case {
        PF Components, Format;
        DT DataType;
        // Pitches beyond a packed row: RGB8 rows of 9 bytes at 12 and at 10 (not a multiple of 4),
        // RG8 6 at 8, RGBA8 12 at 16, R32F 12 at 20.
        int BytesPerPixel, Pitch;
    } cases[] = {
        {PF::RGB8, PF::RGB, DT::dtUnsignedByte, 3, 12},
        {PF::RGB8, PF::RGB, DT::dtUnsignedByte, 3, 10},
        {PF::RG8, PF::RG, DT::dtUnsignedByte, 2, 8},
        {PF::RGBA8, PF::RGBA, DT::dtUnsignedByte, 4, 16},
        {PF::R32F, PF::R, DT::dtFloat, 4, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << TPixelFormatExHelper::ToString(c.Components) << " pitch " << c.Pitch);
        const int width = 3, height = 3;
        // Padding bytes hold 0xEE, which never appears among the pixel values.
        std::vector<uint8_t> source(size_t(c.Pitch) * height, 0xEE);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * c.BytesPerPixel; ++x) source[size_t(y) * c.Pitch + x] = uint8_t(y * 40 + x + 1);
        auto t = MakeTexture(width, height, c.Components, c.Format, c.DataType);
        t->UpdateTexture(source.data(), c.Pitch);
        const auto bytes = ReadBack(*t);
        // The read-back is packed: 3 x 3 pixels with no padding.
        ASSERT_EQ(bytes.size(), size_t(width * height * c.BytesPerPixel));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * c.BytesPerPixel; ++x)
                ASSERT_EQ(bytes[size_t(y) * width * c.BytesPerPixel + x], source[size_t(y) * c.Pitch + x])
                    << "row " << y << " byte " << x;
    }
    // Rows shorter than a packed row are refused.
    auto t = MakeTexture(3, 3, PF::RGB8, PF::RGB, DT::dtUnsignedByte);
    std::vector<uint8_t> small(24);
    // A pitch of 8 is shorter than the 9-byte RGB8 row, so the upload raises.
    EXPECT_THROW(t->UpdateTexture(small.data(), 8), Exception);
}

// No pixels to upload means transparent pixels: a texture that held a picture
// holds none after it, and a bitmap that never made its image gives its
// texture transparent pixels without making the image in memory.
TEST_F(TexturingOpenGL, NoPixelsUploadedMakeTheTextureTransparent)
{
    // Runs for a 2D texture and for a cube map made with the same settings.
    for (TexKind kind : {TexKind::Texture2D, TexKind::CubeMap}) {
        SCOPED_TRACE(kind == TexKind::CubeMap ? "cube map" : "2D");
        auto t = MakeTexture(4, 4, PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, kind);
        const std::vector<uint8_t> picture(4 * 4 * 4, 0x7f);
        t->UpdateTexture(picture.data(), 0);
        // For the cube map the read-back comes from the NegativeZ face.
        if (kind == TexKind::CubeMap) t->AttachedCubeMapFace = TKorvaneCubeMapFace::NegativeZ;
        ASSERT_EQ(ReadBack(*t), picture);
        // A null source with no pixel buffer behind it makes the image transparent: every byte 0.
        t->UpdateTexture(nullptr, 0);
        EXPECT_EQ(ReadBack(*t), std::vector<uint8_t>(picture.size(), 0));
    }

    // An 8 x 8 bitmap whose texture exists while the bitmap has no pixels in memory yet.
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create(8, 8));
    ASSERT_NE(bitmap->KorvaneTexture()->Handle(), 0u);
    EXPECT_FALSE(bitmap->HasPixels());
    // 256 zero bytes come back, and the bitmap still has no pixels in memory, as checked above.
    EXPECT_EQ(ReadBack(*bitmap->KorvaneTexture()), std::vector<uint8_t>(8 * 8 * 4, 0));
    // Once drawn, the pixels go up as they are.
    bitmap->Clear(MakeAlphaColor(10, 20, 30, 40));
    EXPECT_TRUE(bitmap->HasPixels());
    const auto drawn = ReadBack(*bitmap->KorvaneTexture());
    ASSERT_EQ(drawn.size(), 8u * 8u * 4u);
    // The first pixel reads back in BGRA order, so 10, 20, 30 and alpha 40 come back as 30, 20,
    // 10, 40.
    EXPECT_EQ((std::vector<uint8_t>(drawn.begin(), drawn.begin() + 4)), (std::vector<uint8_t>{30, 20, 10, 40}));
}

TEST_F(TexturingOpenGL, CubeMapFacesMustBeSquarePowersOfTwo)
{
    test::DistinctBindings distinct;
    const auto before = test::TextureBindings::Read();
    Owned<TKorvaneTextureBitmap> cube(TKorvaneTextureBitmap::Create());
    // The bitmap is set to a cube map before any face is uploaded.
    cube->SetKind(TexKind::CubeMap);
    // 256 x 128 is not square; 96 x 96 is square but not a power of two: both must be refused.
    for (auto size : {std::pair{256, 128}, std::pair{96, 96}}) {
        TTextureBitmap face(size.first, size.second);
        try {
            cube->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveY, &face);
            ADD_FAILURE() << size.first << " x " << size.second << " was uploaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Invalid cube map face texture size! Cubemap texture needs to be even and "
                                   "dimension must be a power of 2 (2^x).");
        }
    }
    // The refused uploads changed no texture binding.
    EXPECT_EQ(test::TextureBindings::Read(), before);

    TTextureBitmap face(16, 16);
    face.Clear(MakeAlphaColor(10, 20, 30, 40));
    // A 16 x 16 face is accepted and sets the bitmap's width to 16.
    cube->UpdateCubeMapFace(TKorvaneCubeMapFace::NegativeY, &face);
    EXPECT_EQ(test::TextureBindings::Read(), before);
    EXPECT_EQ(cube->Width(), 16);
    TKorvaneTexture* texture = cube->KorvaneTexture();
    EXPECT_EQ(texture->Kind, TexKind::CubeMap);
    // Chooses which face the read-back comes from.
    texture->AttachedCubeMapFace = TKorvaneCubeMapFace::NegativeY;
    const auto bytes = ReadBack(*texture);
    // 16 x 16 pixels of 4 bytes.
    ASSERT_EQ(bytes.size(), 16u * 16u * 4u);
    // BGRA in, BGRA out.
    EXPECT_EQ(bytes[0], 30);
    EXPECT_EQ(bytes[1], 20);
    EXPECT_EQ(bytes[2], 10);
    EXPECT_EQ(bytes[3], 40);
    EXPECT_EQ(test::TextureBindings::Read(), before);

    // Other bitmaps, and a bitmap that is not a cube map, are left alone.
    TBitmap plain(16, 16);
    // A plain TBitmap is ignored without raising.
    cube->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveX, &plain);
    Owned<TKorvaneTextureBitmap> flat(TKorvaneTextureBitmap::Create(16, 16));
    // A bitmap that is not a cube map ignores face uploads and makes no texture.
    flat->UpdateCubeMapFace(TKorvaneCubeMapFace::PositiveX, &face);
    EXPECT_EQ(flat->TextureReference(), nullptr);
    // A cube map takes no whole buffer.
    cube->UpdateBuffer(bytes.data(), int64_t(bytes.size()));
}

TEST_F(TexturingOpenGL, SlicesGoIntoVolumeTexturesOnly)
{
    test::DistinctBindings distinct;
    const auto before = test::TextureBindings::Read();
    // A bitmap that became a volume after its texture was made as a 2D one.
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create(2, 2));
    ASSERT_NE(bitmap->KorvaneTexture()->Handle(), 0u);
    // Only the bitmap's kind changes; the existing texture stays 2D, so a slice upload must raise.
    bitmap->SetKind(TexKind::Texture3D);
    const uint8_t slice[16] = {};
    try {
        bitmap->Update3DSlice(0, slice, sizeof(slice));
        ADD_FAILURE() << "a slice went into a 2D texture";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "invalid texture type - 3D texture expected");
    }
    EXPECT_EQ(test::TextureBindings::Read(), before);
    // A 2D bitmap takes no slices at all.
    Owned<TKorvaneTextureBitmap> flat(TKorvaneTextureBitmap::Create(2, 2));
    // A 2D bitmap ignores the slice and makes no texture.
    flat->Update3DSlice(0, slice, sizeof(slice));
    EXPECT_EQ(flat->TextureReference(), nullptr);

    Owned<TKorvaneTextureBitmap> volume(TKorvaneTextureBitmap::Create());
    volume->BeginSetup();
    volume->SetKind(TexKind::Texture3D);
    // 2 x 2 x 3 RGBA: each slice is 16 bytes, 48 in all.
    volume->Set3DSize(2, 2, 3);
    volume->SetFormat(PF::RGBA);
    volume->EndSetup();
    TKorvaneTexture* texture = volume->KorvaneTexture();
    ASSERT_EQ(texture->Kind, TexKind::Texture3D);
    ASSERT_EQ(texture->Depth, 3);
    uint8_t second[16];
    // Values 100 to 115, distinct from the zeros of the other slices.
    for (int i = 0; i < 16; ++i) second[i] = uint8_t(100 + i);
    volume->Update3DSlice(1, second, sizeof(second));
    EXPECT_EQ(test::TextureBindings::Read(), before);
    const auto bytes = ReadBack(*texture);
    ASSERT_EQ(bytes.size(), 48u);
    // Slice 1 lies after slice 0's 16 bytes.
    EXPECT_EQ(std::memcmp(bytes.data() + 16, second, 16), 0);

    // A short block is refused; a slice outside the volume is refused without
    // an invalid OpenGL call and leaves the bindings alone.
    EXPECT_THROW(volume->Update3DSlice(0, second, 8), Exception);
    // Slices 0 to 2 exist: 3 is one past the end, 5 further out, -1 below.
    for (int slice : {5, 3, -1}) {
        test::LogCapture log;
        EXPECT_THROW(volume->Update3DSlice(slice, second, sizeof(second)), EContext3DException) << slice;
        EXPECT_TRUE(log.Contains("[Context Exception]: Cannot upload texture for TOpenGLKorvaneTextureBitmap"))
            << slice;
        // No GL error is pending, so the slice was refused before any GL call.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << slice;
    }
    EXPECT_EQ(test::TextureBindings::Read(), before);
}

// An error that an earlier call left pending does not stop a texture from being made.
TEST_F(TexturingOpenGL, APendingErrorDoesNotStopTextureCreation)
{
    // Leaves a GL error pending before the texture is made; the logged warning names it
    // GL_INVALID_ENUM.
    test::LeaveGLErrorPending();
    test::LogCapture log;
    TTexture texture;
    texture.SetSize(4, 4);
    // Initialize still makes the texture and only logs the pending error as a warning.
    texture.Initialize();
    EXPECT_NE(texture.Handle(), 0u);
    EXPECT_TRUE(log.Contains("<WARNING> TKorvaneContextOpenGLES.DoInitializeTexture: OpenGL error GL_INVALID_ENUM was "
                             "pending before the operation and is ignored"));
    GLint format = 0;
    GLint previous = 0;
    // Save, bind, query and restore the 2D binding, as InternalFormatOf does.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.Handle()));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // A default TTexture is made as RGBA8.
    EXPECT_EQ(format, GL_RGBA8);
    texture.Finalize();
    EXPECT_EQ(texture.Handle(), 0u);
}

namespace {
// One channel of a pixel format: its letter (R, G, B, A or L for luminance),
// its lowest bit and its width.
struct TChannel {
    // Name is the channel letter; Offset and Bits give its position and width within the pixel.
    char Name;
    int Offset, Bits;
};
// How a channel's bits encode its value: normalised unsigned integer, half float or single float.
enum class TEncoding { Unorm, Half, Float };
struct TPlainFormat {
    const char* Name;
    TPixelFormat Format;
    // Bytes per pixel, including unused bits such as the fourth byte of RGB.
    int Bytes;
    TEncoding Encoding;
    std::vector<TChannel> Channels;
};

// Every pixel format a plain texture can declare, laid out as the platform
// lays it out: packed formats from the lowest bit up, little-endian words.
const std::vector<TPlainFormat>& PlainFormats()
{
    using E = TEncoding;
    // Offsets count from the lowest bit of a little-endian pixel: in BGR_565, blue takes bits 0 to
    // 4, green 5 to 10 and red 11 to 15.
    static const std::vector<TPlainFormat> formats = {
        {"RGB", TPixelFormat::RGB, 4, E::Unorm, {{'R', 0, 8}, {'G', 8, 8}, {'B', 16, 8}}},
        {"RGBA", TPixelFormat::RGBA, 4, E::Unorm, {{'R', 0, 8}, {'G', 8, 8}, {'B', 16, 8}, {'A', 24, 8}}},
        {"BGR", TPixelFormat::BGR, 4, E::Unorm, {{'B', 0, 8}, {'G', 8, 8}, {'R', 16, 8}}},
        {"BGRA", TPixelFormat::BGRA, 4, E::Unorm, {{'B', 0, 8}, {'G', 8, 8}, {'R', 16, 8}, {'A', 24, 8}}},
        {"RGBA16", TPixelFormat::RGBA16, 8, E::Unorm, {{'R', 0, 16}, {'G', 16, 16}, {'B', 32, 16}, {'A', 48, 16}}},
        {"BGR_565", TPixelFormat::BGR_565, 2, E::Unorm, {{'B', 0, 5}, {'G', 5, 6}, {'R', 11, 5}}},
        {"BGRA4", TPixelFormat::BGRA4, 2, E::Unorm, {{'B', 0, 4}, {'G', 4, 4}, {'R', 8, 4}, {'A', 12, 4}}},
        {"BGR4", TPixelFormat::BGR4, 2, E::Unorm, {{'B', 0, 4}, {'G', 4, 4}, {'R', 8, 4}}},
        {"BGR5_A1", TPixelFormat::BGR5_A1, 2, E::Unorm, {{'B', 0, 5}, {'G', 5, 5}, {'R', 10, 5}, {'A', 15, 1}}},
        {"BGR5", TPixelFormat::BGR5, 2, E::Unorm, {{'B', 0, 5}, {'G', 5, 5}, {'R', 10, 5}}},
        {"BGR10_A2", TPixelFormat::BGR10_A2, 4, E::Unorm, {{'B', 0, 10}, {'G', 10, 10}, {'R', 20, 10}, {'A', 30, 2}}},
        {"RGB10_A2", TPixelFormat::RGB10_A2, 4, E::Unorm, {{'R', 0, 10}, {'G', 10, 10}, {'B', 20, 10}, {'A', 30, 2}}},
        {"L", TPixelFormat::L, 1, E::Unorm, {{'L', 0, 8}}},
        {"LA", TPixelFormat::LA, 2, E::Unorm, {{'L', 0, 8}, {'A', 8, 8}}},
        {"LA4", TPixelFormat::LA4, 1, E::Unorm, {{'L', 0, 4}, {'A', 4, 4}}},
        {"L16", TPixelFormat::L16, 2, E::Unorm, {{'L', 0, 16}}},
        {"A", TPixelFormat::A, 1, E::Unorm, {{'A', 0, 8}}},
        {"R16F", TPixelFormat::R16F, 2, E::Half, {{'R', 0, 16}}},
        {"RG16F", TPixelFormat::RG16F, 4, E::Half, {{'R', 0, 16}, {'G', 16, 16}}},
        {"RGBA16F", TPixelFormat::RGBA16F, 8, E::Half, {{'R', 0, 16}, {'G', 16, 16}, {'B', 32, 16}, {'A', 48, 16}}},
        {"R32F", TPixelFormat::R32F, 4, E::Float, {{'R', 0, 32}}},
        {"RG32F", TPixelFormat::RG32F, 8, E::Float, {{'R', 0, 32}, {'G', 32, 32}}},
        {"RGBA32F", TPixelFormat::RGBA32F, 16, E::Float, {{'R', 0, 32}, {'G', 32, 32}, {'B', 64, 32}, {'A', 96, 32}}},
    };
    return formats;
}

// The pixel with channel AChannel at full value and every other one at 0.
void WriteFullChannel(const TPlainFormat& AFormat, const TChannel& AChannel, uint8_t* APixel)
{
    // A normalised channel at full value has every bit set: a 5-bit channel gives 31, an 8-bit one
    // 255.
    uint64_t value = (uint64_t(1) << AChannel.Bits) - 1;
    // Float channels are written as 1.0: 0x3C00 is 1.0 as an IEEE half float, 0x3F800000 as a
    // single float.
    if (AFormat.Encoding == TEncoding::Half) value = 0x3C00;
    if (AFormat.Encoding == TEncoding::Float) value = 0x3F800000;
    for (int bit = 0; bit < AChannel.Bits; ++bit)
        if (value >> bit & 1) APixel[(AChannel.Offset + bit) / 8] |= uint8_t(1u << ((AChannel.Offset + bit) % 8));
}

// What sampling gives for that pixel: the channel at 255, missing colour
// channels 0, a missing alpha 255; luminance shows in red, green and blue.
std::array<uint8_t, 4> SampledFullChannel(const TPlainFormat& AFormat, char AChannel)
{
    bool hasAlpha = false;
    for (const TChannel& c : AFormat.Channels) hasAlpha |= c.Name == 'A';
    // Alpha starts at 0 when the format has alpha, because only the one channel was written;
    // without alpha, sampling gives 255.
    std::array<uint8_t, 4> rgba{0, 0, 0, uint8_t(hasAlpha ? 0 : 255)};
    switch (AChannel) {
    case 'R': rgba[0] = 255; break;
    case 'G': rgba[1] = 255; break;
    case 'B': rgba[2] = 255; break;
    case 'A': rgba[3] = 255; break;
    // Luminance is sampled into red, green and blue alike.
    case 'L': rgba[0] = rgba[1] = rgba[2] = 255; break;
    }
    return rgba;
}
} // namespace

// A plain texture reaches the GPU in the format it declares: a row with one
// pixel per channel, each with only that channel full, is drawn pixel for pixel
// and read back.
TEST_F(TexturingOpenGL, APlainTextureIsUploadedInThePixelFormatItDeclares)
{
    // The vertex shader makes one triangle from gl_VertexID, at (-1,-1), (3,-1) and (-1,3), which
    // covers the whole viewport; the fragment shader fetches texel (x, y) for pixel (x, y) with no
    // filtering.
    const GLuint program = test::LinkTestProgram(R"(#version 430
        void main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0); })",
                                                 R"(#version 430
        uniform sampler2D Texture;
        out vec4 Colour;
        void main() { Colour = texelFetch(Texture, ivec2(gl_FragCoord.xy), 0); })");
    GLuint vao = 0;
    // An empty vertex array object to draw with, since the shaders take no vertex attributes.
    glGenVertexArrays(1, &vao);
    for (const TPlainFormat& format : PlainFormats()) {
        SCOPED_TRACE(format.Name);
        // One pixel per channel: pixel i has only channel i at full value.
        const int width = int(format.Channels.size());
        std::vector<uint8_t> pixels(size_t(format.Bytes) * size_t(width), 0);
        for (int i = 0; i < width; ++i)
            WriteFullChannel(format, format.Channels[size_t(i)], &pixels[size_t(i) * size_t(format.Bytes)]);
        Owned<TTexture> texture(new TTexture());
        texture->SetSize(width, 1);
        texture->SetPixelFormat(format.Format);
        texture->SetMinFilter(TTextureFilter::Nearest);
        texture->SetMagFilter(TTextureFilter::Nearest);
        // The pitch is exactly a packed row; this upload also makes the texture, whose handle is
        // checked next.
        texture->UpdateTexture(pixels.data(), format.Bytes * width);
        ASSERT_NE(texture->Handle(), 0u);

        // A target as wide as the texture and one row high, so each drawn pixel shows one texel.
        test::OffscreenFramebuffer frame(width, 1);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture->Handle()));
        glUniform1i(glGetUniformLocation(program, "Texture"), 0);
        // Blending off, so the written colour is exactly what was sampled.
        glDisable(GL_BLEND);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        // The library's cached GL state is marked stale after the direct calls above.
        NotifyGLStateChangedElsewhere();
        for (int i = 0; i < width; ++i) {
            const char channel = format.Channels[size_t(i)].Name;
            const std::array<uint8_t, 4> drawn = frame.ReadPixel(i, 0);
            const std::array<uint8_t, 4> expected = SampledFullChannel(format, channel);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(int(drawn[size_t(c)]), int(expected[size_t(c)]), 1)
                    << "channel " << channel << ", component " << "RGBA"[c];
        }
    }
    // The program and vertex array are freed once every format has been drawn.
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
}
