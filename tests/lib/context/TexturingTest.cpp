/*
 * Exercises the OpenGL texturing layer through its public calls. It covers the helpers that
 * translate pixel formats, data types and wrap texts, and the texture bitmap whose setup bracket
 * sizes a side pixel buffer. It also covers the textures that share that buffer and take the
 * bitmap's settings. Tests that make a GPU object call test::EnsureProgramContext first, and Owned
 * releases each created object when the test ends. Several tests walk one bitmap through
 * successive setup brackets, so each expectation reads the state the previous bracket left behind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Korvane.Context.Texturing.OpenGL.h"
#include "LogCapture.h"
#include "TextureTestSupport.h"

using namespace korvane;
using test::Owned;
using PF = TPixelFormatEx;
using DT = TKorvaneTextureDataType;
using TexKind = TKorvaneTextureKind;

// Creating through the abstract base classes must give the OpenGL subclasses, since the class
// variables checked here already point at them before the test body runs; a base texture built
// directly has no back end behind it and throws EAbstractError.
TEST(Texturing, TheOpenGLBackEndIsInstalledAtStartUp)
{
    EXPECT_EQ(PixelFormatExHelperClass, &TOpenGLPixelFormatExHelper::ClassInfo());
    EXPECT_EQ(TextureWrapHelperClass, &TOpenGLKorvaneTextureWrapHelper::ClassInfo());
    EXPECT_EQ(TextureDataTypeHelperClass, &TOpenGLKorvaneTextureDataTypeHelper::ClassInfo());
    EXPECT_EQ(KorvaneTextureClass, &TOpenGLKorvaneTexture::ClassInfo());
    EXPECT_EQ(KorvaneTextureBitmapClass, &TOpenGLKorvaneTextureBitmap::ClassInfo());
    // Create takes the width first and the height second, as the two size checks below confirm.
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create(2, 3));
    EXPECT_EQ(bitmap->ClassName(), "TOpenGLKorvaneTextureBitmap");
    EXPECT_EQ(bitmap->Width(), 2);
    EXPECT_EQ(bitmap->Height(), 3);
    Owned<TKorvaneTexture> texture(TKorvaneTexture::Create());
    EXPECT_EQ(texture->ClassName(), "TOpenGLKorvaneTexture");
    // The abstract classes do not answer.
    EXPECT_THROW(TPixelFormatExHelper::ClassInfo().PlatformToValue(PF::RGBA8), EAbstractError);
    TKorvaneTexture plain;
    EXPECT_THROW(plain.Clear(), EAbstractError);
}

// The pixel buffer is sized when the outermost setup bracket closes: the
// bitmap's own 32-bit image holds every layout of 4 bytes per pixel.
TEST(Texturing, SetupSizesThePixelBuffer)
{
    // Expected is the buffer size in bytes: R half floats give 64*32 pixels times 2 bytes = 4096,
    // RGBA floats 4*4*16 = 256, image 3D RG floats 8*8*8 = 512 like a 2D texture, and RGB doubles
    // 2*2*24 = 96; RG shorts and R floats are 4 bytes a pixel, so they fit the image and give 0.
    struct Case {
        const char* Name;
        int Width, Height;
        TexKind TextureKind;
        PF Format;
        DT DataType;
        int64_t Expected;
    } cases[] = {
        {"defaults hold no buffer", 256, 256, TexKind::Texture2D, PF::BGRA, DT::dtUnsignedByte, 0},
        {"R half floats", 64, 32, TexKind::Texture2D, PF::R, DT::dtHalfFloat, 4096},
        {"RGBA floats", 4, 4, TexKind::Texture2D, PF::RGBA, DT::dtFloat, 256},
        {"RG shorts fit the image", 8, 8, TexKind::Texture2D, PF::RG, DT::dtShort, 0},
        {"L bytes", 3, 3, TexKind::Texture2D, PF::L, DT::dtUnsignedByte, 9},
        {"3D never", 8, 8, TexKind::Texture3D, PF::RGBA, DT::dtFloat, 0},
        {"2D arrays never", 8, 8, TexKind::Array2D, PF::R, DT::dtUnsignedByte, 0},
        {"image 3D like 2D", 8, 8, TexKind::ImageTexture3D, PF::RG, DT::dtFloat, 512},
        {"4-byte pixels of any kind fit the image", 8, 8, TexKind::Texture2D, PF::R, DT::dtFloat, 0},
        {"doubles", 2, 2, TexKind::Texture2D, PF::RGB, DT::dtDouble, 96},
    };
    // SCOPED_TRACE adds the case name to any failure, so a wrong size points at its row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create());
        // The setters inside the bracket only record values; the buffer is worked out at EndSetup,
        // which is why bsUpdating is checked on both sides.
        bitmap->BeginSetup();
        EXPECT_TRUE(bitmap->States().Contains(TKorvaneTextureBitmapState::bsUpdating));
        bitmap->SetSize(c.Width, c.Height);
        bitmap->SetKind(c.TextureKind);
        bitmap->SetFormat(c.Format);
        bitmap->SetDataType(c.DataType);
        bitmap->EndSetup();
        EXPECT_FALSE(bitmap->States().Contains(TKorvaneTextureBitmapState::bsUpdating));
        EXPECT_EQ(bitmap->BufferSize(), c.Expected);
        // A buffer exists exactly when its size is positive, so a zero case must also leave
        // Buffer() null.
        EXPECT_EQ(bitmap->Buffer() != nullptr, c.Expected > 0);
    }
}

// Only the outermost EndSetup sizes the buffer: after the inner one SetupCount is 1 and nothing is
// allocated, and after the outer one 64*32 half floats make 4096 bytes.
TEST(Texturing, NestedSetupsSizeTheBufferOnce)
{
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create());
    bitmap->BeginSetup();
    bitmap->BeginSetup();
    bitmap->SetSize(64, 32);
    bitmap->SetFormat(PF::R);
    bitmap->SetDataType(DT::dtHalfFloat);
    bitmap->EndSetup();
    EXPECT_EQ(bitmap->SetupCount(), 1);
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    bitmap->EndSetup();
    EXPECT_EQ(bitmap->BufferSize(), 4096);
    uint8_t* buffer = bitmap->Buffer();
    // ASSERT rather than EXPECT, because the pointer is compared against later brackets below.
    ASSERT_NE(buffer, nullptr);

    // The same layout keeps its block.
    bitmap->BeginSetup();
    bitmap->EndSetup();
    EXPECT_EQ(bitmap->Buffer(), buffer);
    // An end without a beginning only ends the updating state.
    bitmap->EndSetup();
    // The extra EndSetup leaves the count at zero rather than going negative, and it neither frees
    // nor moves the block.
    EXPECT_EQ(bitmap->SetupCount(), 0);
    EXPECT_EQ(bitmap->Buffer(), buffer);
}

// SetFormat takes only basis formats such as BGRA, R or DepthStencil; sized or packed formats
// throw the checked message.
TEST(Texturing, OnlyBasisFormatsAreAccepted)
{
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create(4, 4));
    for (PF refused : {PF::LA4, PF::L16, PF::RGBA8, PF::R16F, PF::Depth24}) {
        try {
            bitmap->SetFormat(refused);
            ADD_FAILURE() << TPixelFormatExHelper::ToString(refused) << " was accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "invalid texture format");
        }
        // Checked after every refusal: a refused call leaves the format that was set at creation,
        // BGRA.
        EXPECT_EQ(bitmap->Format(), PF::BGRA);
    }
    bitmap->SetFormat(PF::DepthStencil);
    EXPECT_EQ(bitmap->Format(), PF::DepthStencil);
    // The image is labelled with the format's ordinal and keeps the bitmap's size.
    EXPECT_EQ(static_cast<int>(bitmap->PixelFormat()), static_cast<int>(PF::DepthStencil));
    EXPECT_EQ(bitmap->Width(), 4);
    EXPECT_EQ(bitmap->Height(), 4);
}

// Each row gives the components, the format handed in and the transfer format expected back; for
// example, float or integer components replace BGRA with RGBA or RGBInteger.
TEST(Texturing, CompatibleFormatPicksTheTransferFormat)
{
    struct Case {
        PF Comp, Format, Expected;
        const char* Logged; // nullptr: nothing logged
    } cases[] = {
        {PF::RGBA8, PF::BGRA, PF::BGRA, nullptr},
        {PF::RGBA32F, PF::BGRA, PF::RGBA, nullptr},
        {PF::RGB8, PF::BGRA, PF::BGR, nullptr},
        {PF::RGBA16F, PF::BGR, PF::RGBA, nullptr},
        {PF::RGB32UI, PF::BGRA, PF::RGBInteger, nullptr},
        {PF::R16F, PF::R, PF::R, nullptr},
        {PF::BGRA, PF::BGRA, PF::BGRA, nullptr},
        {PF::R16F, PF::BGRA, PF::BGRA,
         "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGRA (given) <> R (expected) (expected basis "
         "formats is different)"},
        {PF::Depth32, PF::BGR, PF::BGR,
         "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGR (given) <> Depth (expected) (expected "
         "basis formats is different)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Comp) + " with " + TPixelFormatExHelper::ToString(c.Format));
        // LogCapture gathers only the lines logged while it lives, so each case sees just its own
        // message.
        test::LogCapture log;
        EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(c.Comp, c.Format), c.Expected);
        // A basis mismatch is not thrown: R16F with BGRA returns BGRA unchanged and logs exactly
        // one line naming both basis formats.
        if (c.Logged) EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Logged});
        else EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(Texturing, FormatNamesAndConversions)
{
    EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(PF::RGBA32F), TPixelFormat::RGBA32F);
    EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(PF::Alpha), TPixelFormat::A);
    // R exists only in the extended enum, so converting it to TPixelFormat throws instead of
    // returning a value.
    try {
        TPixelFormatExHelper::ToPixelFormat(PF::R);
        ADD_FAILURE() << "R converted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "failed to convert to TPixelFormat: R is only valid in TPixelFormatEx");
    }
    EXPECT_EQ(TPixelFormatExHelper::ToString(PF::R11F_G11F_B10F), "R11F_G11F_B10F");
    EXPECT_EQ(TPixelFormatExHelper::ToString(PF::DepthStencil), "DepthStencil");
    // Ordinals past the known names read as "?" rather than failing, for formats and data types
    // alike.
    EXPECT_EQ(TPixelFormatExHelper::ToString(static_cast<PF>(80)), "?");
    EXPECT_EQ(TKorvaneTextureDataTypeHelper::ToString(DT::dtHalfFloat), "HalfFloat");
    EXPECT_EQ(TKorvaneTextureDataTypeHelper::ToString(DT::dt3Bytes), "3Bytes");
    EXPECT_EQ(TKorvaneTextureDataTypeHelper::ToString(static_cast<DT>(12)), "?");
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(PF::RGB8), PF::BGR);
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(PF::Depth32Stencil8), DT::dtFloat);
    // The byte table is indexed by the format's ordinal.
    EXPECT_EQ(PixelFormatExBytes[static_cast<int>(PF::StencilIndex)], 4);
    EXPECT_EQ(PixelFormatExBytes[static_cast<int>(PF::Depth32Stencil8)], 5);

    // The integer formats are exactly the four runs of the table.
    for (int i = 0; i < PixelFormatExCount; ++i) {
        const bool expected = (i >= 27 && i <= 33) || (i >= 37 && i <= 43) || (i >= 52 && i <= 58) ||
                              (i >= 64 && i <= 71);
        EXPECT_EQ(TPixelFormatExHelper::IsIntegerTexture(static_cast<PF>(i)), expected) << i;
    }
    EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(static_cast<PF>(200)));
    // Unlike ToString, the size lookup throws on an unknown data type rather than returning a
    // placeholder.
    EXPECT_THROW(TextureDataTypeSize(static_cast<DT>(12)), Exception);
}

// StrToTextureWrap ignores surrounding whitespace and letter case; any text it does not know,
// "mirror" and the empty string included, falls back to ClampToEdge.
TEST(Texturing, WrapTexts)
{
    EXPECT_EQ(StrToTextureWrap(" \tMIRRORED_REPEAT \r\n"), TKorvaneTextureWrap::MirroredRepeat);
    EXPECT_EQ(StrToTextureWrap("clamp"), TKorvaneTextureWrap::Clamp);
    EXPECT_EQ(StrToTextureWrap("Clamp_To_Border"), TKorvaneTextureWrap::ClampToBorder);
    EXPECT_EQ(StrToTextureWrap("repeat"), TKorvaneTextureWrap::Repeated);
    EXPECT_EQ(StrToTextureWrap("clamp_to_edge"), TKorvaneTextureWrap::ClampToEdge);
    EXPECT_EQ(StrToTextureWrap("mirror"), TKorvaneTextureWrap::ClampToEdge);
    EXPECT_EQ(StrToTextureWrap(""), TKorvaneTextureWrap::ClampToEdge);
}

TEST(Texturing, ProtectedFormatSettingsSurviveAssign)
{
    Owned<TKorvaneTextureBitmap> source(TKorvaneTextureBitmap::Create(2, 2));
    source->SetFormat(PF::R);
    source->SetComponents(PF::R32F);
    source->SetDataType(DT::dtFloat);
    source->SetKind(TexKind::ImageTexture3D);
    source->MinFilter = TTextureFilter::Nearest;
    source->WrapS = TKorvaneTextureWrap::MirroredRepeat;
    source->BorderColor = TAlphaColorF(0.25f, 0.5f, 0.75f, 1.0f);
    source->Style = {TTextureStyle::MipMaps};

    Owned<TKorvaneTextureBitmap> target(TKorvaneTextureBitmap::Create());
    // The flag has to be set before Assign, because it decides what Assign copies.
    target->ProtectFormatSettings = true;
    target->Assign(source.get());
    // With the flag set, format, components and data type keep their creation defaults (BGRA,
    // RGBA8, UnsignedByte), while kind, filters, wrap, border colour, style and size still come
    // from the source.
    EXPECT_EQ(target->Format(), PF::BGRA);
    EXPECT_EQ(target->Components(), PF::RGBA8);
    EXPECT_EQ(target->DataType(), DT::dtUnsignedByte);
    EXPECT_EQ(target->Kind(), TexKind::ImageTexture3D);
    EXPECT_EQ(target->MinFilter, TTextureFilter::Nearest);
    EXPECT_EQ(target->WrapS, TKorvaneTextureWrap::MirroredRepeat);
    EXPECT_EQ(target->BorderColor, TAlphaColorF(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(target->Style, TTextureStyles{TTextureStyle::MipMaps});
    EXPECT_EQ(target->Width(), 2);
    // Assign leaves no setup bracket open behind it.
    EXPECT_FALSE(target->States().Contains(TKorvaneTextureBitmapState::bsUpdating));

    Owned<TKorvaneTextureBitmap> open(TKorvaneTextureBitmap::Create());
    // Without the flag, the format settings are copied along with the rest.
    open->Assign(source.get());
    EXPECT_EQ(open->Format(), PF::R);
    EXPECT_EQ(open->Components(), PF::R32F);
    EXPECT_EQ(open->DataType(), DT::dtFloat);
}

// A texture shares its bitmap's buffer without owning it. When the bitmap
// frees or replaces the buffer, the texture never keeps the old block: the
// bitmap's own texture follows the new one, any other sees no buffer.
TEST(Texturing, TexturesNeverKeepAFreedBuffer)
{
    // A GPU context must exist before KorvaneTexture() can make a texture with a nonzero handle.
    test::EnsureProgramContext();
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create());
    bitmap->BeginSetup();
    bitmap->SetSize(4, 4);
    bitmap->SetFormat(PF::RG);
    bitmap->SetComponents(PF::RG32F);
    bitmap->SetDataType(DT::dtFloat);
    bitmap->EndSetup();
    // 4*4 pixels of RG floats at 8 bytes each give 128.
    ASSERT_EQ(bitmap->BufferSize(), 128);

    TKorvaneTexture* own = bitmap->KorvaneTexture();
    EXPECT_NE(own->Handle(), 0u);
    EXPECT_EQ(own->Buffer(), bitmap->Buffer());
    Owned<TKorvaneTexture> other(TKorvaneTexture::Create());
    // A separately created texture shares both the pointer and the size through Assign.
    other->Assign(bitmap.get());
    EXPECT_EQ(other->Buffer(), bitmap->Buffer());
    EXPECT_EQ(other->BufferSize(), 128);

    // A new size: a new block.
    bitmap->BeginSetup();
    bitmap->SetSize(8, 8);
    bitmap->EndSetup();
    // 8*8 pixels at 8 bytes give 512, in a new block that replaces the old one.
    ASSERT_EQ(bitmap->BufferSize(), 512);
    EXPECT_EQ(own->Buffer(), bitmap->Buffer());
    EXPECT_EQ(own->BufferSize(), 512);
    EXPECT_EQ(own->Width(), 8); // filled again once the bracket closed
    // The other texture drops to null and zero rather than keeping the freed pointer.
    EXPECT_EQ(other->Buffer(), nullptr);
    EXPECT_EQ(other->BufferSize(), 0);

    // A layout that fits the 32-bit image frees the block.
    other->Assign(bitmap.get());
    bitmap->BeginSetup();
    bitmap->SetFormat(PF::BGRA);
    bitmap->SetComponents(PF::RGBA8);
    bitmap->SetDataType(DT::dtUnsignedByte);
    bitmap->EndSetup();
    // BGRA bytes are 4 per pixel, so the buffer size becomes 0 and every sharer sees null.
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    EXPECT_EQ(own->Buffer(), nullptr);
    EXPECT_EQ(other->Buffer(), nullptr);

    // The bitmap goes: its block with it; the other texture stays sound.
    bitmap->BeginSetup();
    // RGBA floats at 16 bytes a pixel need a buffer again, so the other texture has a block to
    // lose when the bitmap is destroyed.
    bitmap->SetFormat(PF::RGBA);
    bitmap->SetDataType(DT::dtFloat);
    bitmap->EndSetup();
    other->Assign(bitmap.get());
    ASSERT_NE(other->Buffer(), nullptr);
    // Destroying the bitmap frees its block, and the other texture must stop pointing at it.
    bitmap.reset();
    EXPECT_EQ(other->Buffer(), nullptr);
    EXPECT_EQ(other->BufferSize(), 0);
}

TEST(Texturing, TextureReferences)
{
    // The bitmap's texture is made lazily: TextureReference stays null until KorvaneTexture()
    // creates a GPU texture, and later calls return that same object.
    test::EnsureProgramContext();
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create(2, 2));
    EXPECT_EQ(bitmap->TextureReference(), nullptr);
    TKorvaneTexture* texture = bitmap->KorvaneTexture();
    ASSERT_NE(texture->Handle(), 0u);
    EXPECT_EQ(bitmap->TextureReference(), texture);
    EXPECT_EQ(bitmap->KorvaneTexture(), texture);

    // A texture without a GPU object reads as none; the bitmap owns what it is given.
    bitmap->SetTextureReference(new TTexture());
    EXPECT_EQ(bitmap->TextureReference(), nullptr);
    // The held object is a plain TTexture, so asking for it as a TKorvaneTexture throws
    // EInvalidCast.
    EXPECT_THROW(bitmap->KorvaneTexture(), EInvalidCast);
    bitmap->UnsetTextureReference();
    EXPECT_EQ(bitmap->TextureReference(), nullptr);

    // The attached cube-map face goes to the texture as well (making it).
    bitmap->SetAttachedCubeMapFace(TKorvaneCubeMapFace::NegativeZ);
    // No texture is held at this point, so KorvaneTexture() makes a new one, and it carries the
    // face set just before.
    EXPECT_EQ(bitmap->KorvaneTexture()->AttachedCubeMapFace, TKorvaneCubeMapFace::NegativeZ);

    // While the bitmap is drawn on, its resources stay.
    TKorvaneTexture* drawn = bitmap->KorvaneTexture();
    bitmap->Canvas()->BeginScene();
    // DestroyResources inside BeginScene/EndScene keeps the texture; the same call after EndScene
    // drops it.
    bitmap->DestroyResources();
    EXPECT_EQ(bitmap->TextureReference(), drawn);
    bitmap->Canvas()->EndScene();
    bitmap->DestroyResources();
    EXPECT_EQ(bitmap->TextureReference(), nullptr);
}

TEST(Texturing, ATextureTakesTheBitmapsSettings)
{
    test::EnsureProgramContext();
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create());
    bitmap->BeginSetup();
    bitmap->SetSize(4, 2);
    bitmap->SetFormat(PF::RGBA);
    bitmap->SetComponents(PF::RGBA16F);
    bitmap->SetDataType(DT::dtHalfFloat);
    bitmap->WrapT = TKorvaneTextureWrap::Repeated;
    bitmap->MagFilter = TTextureFilter::Nearest;
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->MipMapLevels = 3;
    bitmap->EndSetup();

    // The unit is set before Assign and survives it, so assigning from a bitmap does not touch
    // TextureUnit.
    Owned<TKorvaneTexture> texture(TKorvaneTexture::Create());
    texture->TextureUnit = 5;
    texture->Assign(bitmap.get());
    EXPECT_EQ(texture->Components, PF::RGBA16F);
    EXPECT_EQ(texture->Format(), PF::RGBA);
    EXPECT_EQ(texture->DataType, DT::dtHalfFloat);
    // The bitmap never set WrapS, so the texture gets its ClampToEdge default.
    EXPECT_EQ(texture->WrapS, TKorvaneTextureWrap::ClampToEdge);
    EXPECT_EQ(texture->WrapT, TKorvaneTextureWrap::Repeated);
    EXPECT_EQ(texture->MagFilter(), TTextureFilter::Nearest);
    EXPECT_EQ(texture->MipMapLevels, 3);
    EXPECT_EQ(texture->TextureUnit, 5);
    // The platform's assignment makes the style Dynamic; the asked-for one is kept aside.
    EXPECT_EQ(texture->Style(), TTextureStyles{TTextureStyle::Dynamic});
    EXPECT_EQ(texture->StyleEx, TTextureStyles{TTextureStyle::RenderTarget});
    EXPECT_EQ(texture->Width(), 4);
    EXPECT_EQ(texture->Height(), 2);
    EXPECT_NE(texture->Handle(), 0u);

    uint32_t comps = 0, format = 0, type = 0;
    // GetFormatAndType fills its three out-parameters with the GL enums for components, format and
    // data type.
    texture->GetFormatAndType(comps, format, type);
    EXPECT_EQ(comps, static_cast<uint32_t>(GL_RGBA16F));
    EXPECT_EQ(format, static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(type, static_cast<uint32_t>(GL_HALF_FLOAT));

    // Texture to texture shares the buffer reference and takes the unit.
    Owned<TKorvaneTexture> copy(TKorvaneTexture::Create());
    // Texture-to-texture Assign copies the unit; the copy's StyleEx becomes Dynamic, the source's
    // Style(), not its RenderTarget StyleEx.
    copy->Assign(texture.get());
    EXPECT_EQ(copy->TextureUnit, 5);
    EXPECT_EQ(copy->Buffer(), texture->Buffer());
    EXPECT_EQ(copy->StyleEx, TTextureStyles{TTextureStyle::Dynamic});
}

// The demo's road: a painted bitmap assigned to a pool's texture bitmap reaches
// the GPU texture at once, and every later change does too.
TEST(Texturing, AssignedPixelsReachTheTexture)
{
    test::EnsureProgramContext();
    Owned<TKorvaneTextureBitmap> pool(TKorvaneTextureBitmap::Create(4, 4));
    TKorvaneTexture* texture = pool->KorvaneTexture();
    ASSERT_NE(texture->Handle(), 0u);
    int changes = 0;
    // Each OnChange call is counted, so every step below must fire exactly one change.
    pool->OnChange = [&](TObject*) { ++changes; };

    // Reads level 0 back from the GPU texture and returns its first four bytes as a colour; if
    // fewer than four bytes come back, the colour stays 0.
    auto firstPixel = [&] {
        std::vector<uint8_t> bytes;
        int64_t size = 0;
        EXPECT_TRUE(pool->KorvaneTexture()->RequestTextureData(bytes, size, 0));
        TAlphaColor c = 0;
        if (bytes.size() >= 4) std::memcpy(&c, bytes.data(), 4);
        return c;
    };
    TBitmap painted(8, 8);
    painted.Clear(TAlphaColors::Red);
    // Assigning the 8x8 painted bitmap resizes the 4x4 pool bitmap, fires one change and uploads
    // at once.
    pool->Assign(&painted);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pool->KorvaneTexture()->Width(), 8);
    EXPECT_EQ(firstPixel(), TAlphaColors::Red);

    // Clear on the pool fires the second change and uploads too, without writing back into the
    // painted source.
    pool->Clear(TAlphaColors::Black);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(firstPixel(), TAlphaColors::Black);
    // The painted bitmap kept its own pixels.
    TBitmapData data;
    // The source is mapped for reading only, and the Map has to be paired with the Unmap below.
    ASSERT_TRUE(painted.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), TAlphaColors::Red);
    painted.Unmap(data);
}
