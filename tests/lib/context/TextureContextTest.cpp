/*
 * Checks the offscreen path a viewport takes: a render-target texture becomes a context through
 * the context manager, whose default frame buffer draws into that texture over a depth/stencil
 * render buffer, and whose translucent frame buffer can share that depth. The fixture makes sure
 * the shared GL context exists before each test. After each test it fails if a frame buffer stays
 * bound or a GL error is left pending. ClearTwoColours draws a known red-over-green frame inside a
 * scene, which the copy, bitmap, resize and failure tests read back. Further tests cover a failed
 * texture creation writing its diagnostic file, filters chosen by format and style, and uploads
 * bounded by the pixel buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Context.Texturing.OpenGL.h"
#include "LogCapture.h"
#include "Platform.IOUtils.h"
#include "TextureTestSupport.h"
#include "Platform.OpenGL.h"

using namespace korvane;
using test::Owned;

namespace {
// Fixture shared by every test below; SetUp and TearDown bracket each test so that state left by
// one test is not blamed on the next.
class TextureContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Recreates the program's shared context if an earlier test gave it up, and stops the test
        // if none can be had.
        test::EnsureProgramContext();
        // Drops errors left by earlier code, so that TearDown's count covers only this test's own
        // calls.
        ClearGLErrors();
    }
    void TearDown() override
    {
        // Starts at -1 so that a query that wrote nothing cannot pass as frame buffer 0.
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        // Each operation must unbind what it bound; 0 is the window-system frame buffer.
        EXPECT_EQ(bound, 0) << "a frame buffer stayed bound";
        EXPECT_EQ(ClearGLErrors(), 0u) << "an operation left an OpenGL error behind";
    }

    // The viewport's road: an offscreen texture and a texture context on it.
    static Owned<TKorvaneContext> ContextOn(TTexture& ATexture, bool ADepthStencil)
    {
        // No multisampling, so the context renders straight into the texture; ADepthStencil
        // decides whether a depth/stencil buffer is made.
        TContext3D* c = TContextManager::CreateFromTexture(&ATexture, TMultisample::None, ADepthStencil);
        // The cast gives nullptr when the manager returns another class; EXPECT_NE records that
        // without ending the test.
        auto* k = dynamic_cast<TKorvaneContext*>(c);
        EXPECT_NE(k, nullptr);
        return Owned<TKorvaneContext>(k);
    }
    static void RenderTarget(TTexture& ATexture, int AWidth, int AHeight)
    {
        // Size first, then the RenderTarget style, which marks the texture as one a frame buffer
        // may draw into.
        ATexture.SetSize(AWidth, AHeight);
        ATexture.SetStyle({TTextureStyle::RenderTarget});
    }
};

// Bytes in BGRA memory order: red is the third byte, green the second, alpha last and opaque.
constexpr uint8_t RedBGRA[4] = {0, 0, 255, 255};
constexpr uint8_t GreenBGRA[4] = {0, 255, 0, 255};

// Renders a frame as the viewport does, inside a scene: the whole frame red,
// then its lower half (in OpenGL's rows) green.
void ClearTwoColours(TKorvaneContext& AContext)
{
    // ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(AContext.BeginScene());
    // The scene renders into the context's own frame buffer, at its size.
    EXPECT_EQ(AContext.GetCurrentlyBoundBuffer(), AContext.DefaultFrameBuf());
    // GL_VIEWPORT gives x, y, width and height; indices 2 and 3 are the size.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], AContext.Width());
    EXPECT_EQ(viewport[3], AContext.Height());
    // Clears colour to red, depth to 1.0 and stencil to 0 over the whole frame.
    AContext.Clear({TClearTarget::Color, TClearTarget::Depth}, TAlphaColors::Red, 1.0f, 0);
    // The scissor is switched on behind the library's back, so its cached GL state is marked stale
    // before the next Clear uses it.
    glEnable(GL_SCISSOR_TEST);
    NotifyGLStateChangedElsewhere();
    // OpenGL counts rows from the bottom: for a height of 8 this covers rows 0 to 3, the lower
    // half.
    glScissor(0, 0, AContext.Width(), AContext.Height() / 2);
    // Only the colour is cleared inside the scissor; the depth stays as the first clear left it.
    AContext.Clear({TClearTarget::Color}, TAlphaColors::Lime, 1.0f, 0);
    glDisable(GL_SCISSOR_TEST);
    NotifyGLStateChangedElsewhere();
    // EndScene is expected to unbind the frame buffer again, which the next line checks.
    AContext.EndScene();
    EXPECT_EQ(AContext.GetCurrentlyBoundBuffer(), nullptr);
}
} // namespace

TEST_F(TextureContext, ATextureContextGetsItsFrameBuffers)
{
    TTexture texture;
    RenderTarget(texture, 16, 8);
    auto context = ContextOn(texture, true);
    // The name of the class the manager chose for a texture context on this platform.
    EXPECT_EQ(context->ClassName(), "TContextOpenGLWindows");
    // Making the context gives the texture its GPU storage, so its handle is no longer 0.
    EXPECT_NE(texture.Handle(), 0u);
    TFrameBufferObject* frame = context->DefaultFrameBuf();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Size(), TSize(16, 8));
    EXPECT_EQ(frame->GetTextureByRenderTarget(TRenderTarget::Color_0), &texture);
    EXPECT_NE(frame->DepthBuffer(), 0u);
    EXPECT_EQ(context->GetDefaultTexture(), &texture);
    ASSERT_NE(context->TranslucentBuf(), nullptr);
    // The translucent frame buffer exists from the start but has no textures attached yet.
    EXPECT_EQ(context->TranslucentBuf()->TextureMap()->Count(), 0);
    // No multisample frame buffer, since the context was asked for TMultisample::None.
    EXPECT_EQ(context->DefaultMSFrameBuf(), nullptr);

    EXPECT_EQ(context->GetCurrentTexture(), &texture);
    context->BindDefaultBuffer();
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), frame);
    EXPECT_TRUE(frame->CheckStatus());
    // The remaining checks query the frame buffer bound on the line above, so they must run before
    // it is unbound.
    GLint type = 0, depthBits = 0, stencilBits = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencilBits);
    // Depth and stencil come from one render buffer with 24 depth bits and 8 stencil bits.
    EXPECT_EQ(type, GL_RENDERBUFFER);
    EXPECT_EQ(depthBits, 24);
    EXPECT_EQ(stencilBits, 8);
    context->UnbindDefaultBuffer();

    // The translucent frame buffer draws into a texture of its own over the same depth.
    Owned<TKorvaneTexture> accumulation(TKorvaneTexture::Create());
    accumulation->SetSize(16, 8);
    // Attaching gives the accumulation texture GPU storage, so its handle becomes non-zero.
    context->AttachTextureToTranslucentBuffer(accumulation.get(), TRenderTarget::Color_0);
    EXPECT_NE(accumulation->Handle(), 0u);
    // Links the default frame buffer's depth buffer into the translucent one; the check below
    // compares the names.
    context->LinkDepthBufferToTranslucentBuffer();
    context->TranslucentBuf()->Bind(context.get());
    EXPECT_TRUE(context->TranslucentBuf()->CheckStatus());
    GLint shared = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &shared);
    EXPECT_EQ(GLuint(shared), frame->DepthBuffer());
    context->TranslucentBuf()->Unbind(context.get());

    // Without depth and stencil: no depth buffer.
    TTexture flat;
    RenderTarget(flat, 4, 4);
    // Same path with ADepthStencil false: the default frame buffer gets no depth buffer.
    auto plain = ContextOn(flat, false);
    ASSERT_NE(plain->DefaultFrameBuf(), nullptr);
    EXPECT_EQ(plain->DefaultFrameBuf()->DepthBuffer(), 0u);
}

// What the viewport does with a frame: copy it into memory, top row first.
TEST_F(TextureContext, AFrameIsCopiedAsBGRARowsTopRowFirst)
{
    TTexture texture;
    RenderTarget(texture, 16, 8);
    auto context = ContextOn(texture, true);
    ClearTwoColours(*context);

    // 72 bytes per row: 16 pixels of 4 bytes give 64, plus 8 bytes of padding the copy must skip.
    const int pitch = 16 * 4 + 8; // padded rows: the padding stays untouched
    // Filled with 0xAB so that any write into the padding shows.
    std::vector<uint8_t> bits(size_t(pitch) * 8, 0xAB);
    ASSERT_TRUE(context->CopyToBits(bits.data(), pitch, TRect(0, 0, 16, 8)));
    for (int row = 0; row < 8; ++row) {
        // Rows come top first: OpenGL rows 0 to 3 (green, at the bottom) land in memory rows 4 to
        // 7, and memory rows 0 to 3 are red.
        const uint8_t* expected = row < 4 ? RedBGRA : GreenBGRA;
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(std::memcmp(&bits[size_t(row) * pitch + x * 4], expected, 4), 0) << "row " << row << " x " << x;
        // Padding bytes 64 to 71 of each row must still hold 0xAB.
        for (int pad = 64; pad < pitch; ++pad) ASSERT_EQ(bits[size_t(row) * pitch + pad], 0xAB);
    }
    // The read-back buffer holds a packed frame of 512 bytes, not rows at the 72-byte pitch.
    EXPECT_EQ(ReadBackBufferSize(), 16 * 8 * 4);
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), nullptr);

    // Into a bitmap of the frame's size.
    TBitmap bitmap(16, 8);
    ASSERT_TRUE(context->CopyToBitmap(&bitmap, TRect(0, 0, 16, 8)));
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    // Bitmap pixel (0, 0) is top left and red; (15, 7) is bottom right and lime.
    EXPECT_EQ(data.GetPixel(0, 0), TAlphaColors::Red);
    EXPECT_EQ(data.GetPixel(15, 7), TAlphaColors::Lime);
    bitmap.Unmap(data);
    TBitmap small(8, 8);
    // A bitmap smaller than the copied rectangle raises instead of being written past.
    EXPECT_THROW(context->CopyToBitmap(&small, TRect(0, 0, 16, 8)), EInvalidOperation);
}

// A frame shown in a bitmap stays in its texture until the bitmap is read.
// What the read finds under the texture's name by then decides: the frame
// itself, or a texture made anew under that name (freed names come back), of
// another size or another kind, which holds no frame of this bitmap: the read
// raises and the bitmap keeps the pixels it had.
TEST_F(TextureContext, AFrameShownInABitmapIsReadOnlyFromItsOwnTexture)
{
    enum class TNow { Frame, SmallerTexture, CubeMap };
    for (const TNow now : {TNow::Frame, TNow::SmallerTexture, TNow::CubeMap}) {
        // Tags failures with the case number: 0 frame, 1 smaller texture, 2 cube map.
        SCOPED_TRACE(int(now));
        TTexture texture;
        RenderTarget(texture, 16, 8);
        auto context = ContextOn(texture, false);
        ClearTwoColours(*context);
        TBitmap bitmap(16, 8);
        // Blue beforehand, so a read that fails can be told apart from one that wrote.
        bitmap.Clear(TAlphaColors::Blue);
        // ShowInBitmap leaves the pixels in the texture; the bitmap only keeps the texture's name
        // until it is read.
        ASSERT_TRUE(context->ShowInBitmap(&bitmap, TRect(0, 0, 16, 8)));
        ASSERT_TRUE(bitmap.PixelsDeferred());
        const GLuint name = GLuint(bitmap.DeferredTexture().Texture);
        ASSERT_EQ(name, GLuint(texture.Handle()));

        if (now != TNow::Frame) {
            // The texture is deleted behind the library's back; binding the freed name below makes
            // a new texture under it.
            glDeleteTextures(1, &name);
            const std::vector<uint8_t> white(16 * 8 * 4, 0xFF);
            if (now == TNow::SmallerTexture) {
                glBindTexture(GL_TEXTURE_2D, name);
                // A new 8 x 4 image where the frame was 16 x 8.
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
                glBindTexture(GL_TEXTURE_2D, 0);
            } else {
                // Binding the name to the cube map target makes a cube map with no images.
                glBindTexture(GL_TEXTURE_CUBE_MAP, name);
                glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            }
            NotifyGLStateChangedElsewhere();
            // The replacement itself must leave no GL error, so that any error found later comes
            // from the read.
            ASSERT_EQ(ClearGLErrors(), 0u);
        }

        TBitmapData data;
        if (now == TNow::Frame) {
            // Untouched case: the frame is read from its own texture, with the same red and lime
            // corners as a direct copy.
            ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
            EXPECT_EQ(data.GetPixel(0, 0), TAlphaColors::Red);
            EXPECT_EQ(data.GetPixel(15, 7), TAlphaColors::Lime);
            bitmap.Unmap(data);
            continue;
        }
        {
            // Attaching a cube map as a 2D texture is the error that finds it.
            test::GLErrorNetPause pause;
            // The read must raise rather than copy pixels from the replacement texture.
            EXPECT_THROW(bitmap.Map(TMapAccess::Read, data), EInvalidOperation);
        }
        // After the failed read the bitmap no longer waits on the texture.
        EXPECT_FALSE(bitmap.PixelsDeferred());
        ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
        int blue = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) blue += data.GetPixel(x, y) == TAlphaColors::Blue;
        bitmap.Unmap(data);
        // All 128 pixels must still be the blue set before ShowInBitmap.
        EXPECT_EQ(blue, 16 * 8) << "the failed read overwrote the bitmap";
    }
}

// A failed copy is only logged, and the caller learns that nothing was copied.
TEST_F(TextureContext, AFailedCopyAnswersFalse)
{
    TTexture texture;
    RenderTarget(texture, 16, 8);
    auto context = ContextOn(texture, false);
    ClearTwoColours(*context);
    std::vector<uint8_t> bits(16 * 8 * 4, 0xAB);

    // Captures log lines from here on, so the expected list holds only this failure.
    test::LogCapture log;
    // The rectangle is 8 wide while the frame is 16, so the copy is refused and the logged line
    // gives both sizes.
    EXPECT_FALSE(context->CopyToBits(bits.data(), 16 * 4, TRect(0, 0, 8, 8)));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "TKorvaneContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal "
                               "to destination render size: width=16<>8, height=8<>8"});
    // A pitch of 63 is one byte short of a packed 64-byte row.
    EXPECT_FALSE(context->CopyToBits(bits.data(), 16 * 4 - 1, TRect(0, 0, 16, 8)));
    EXPECT_FALSE(context->CopyToBits(nullptr, 16 * 4, TRect(0, 0, 16, 8)));
    // None of the three refused copies wrote a byte.
    for (uint8_t b : bits) ASSERT_EQ(b, 0xAB);

    // Not fresh: the bitmap is unchanged and not reported as changed.
    TBitmap bitmap(16, 8);
    bitmap.Clear(TAlphaColors::Blue);
    int changes = 0;
    bitmap.OnChange = [&](TObject*) { ++changes; };
    // A rectangle of half the frame's height is refused, and the OnChange counter above stays at
    // 0.
    EXPECT_FALSE(context->CopyToBitmap(&bitmap, TRect(0, 0, 16, 4)));
    EXPECT_EQ(changes, 0);

    // A window context has no frame of its own to copy.
    Owned<TContext3D> window(TContextManager::CreateFromWindow(nullptr, 16, 8, TMultisample::None, false));
    EXPECT_FALSE(window->CopyToBits(bits.data(), 16 * 4, TRect(0, 0, 16, 8)));
}

TEST_F(TextureContext, AFailedTextureInitialisationWritesTheDiagnosticFile)
{
    // The folder name carries the run's random seed.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("korvane-diagnostics-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "korvane3d.context.log";
    // Removes a file left from an earlier run, so that existence below reflects this test only.
    std::filesystem::remove(file);
    // Diagnostic files are written under the public path, here the temporary folder.
    TPath::SetPublicPath(folder.string());

    // A texture without a pixel format is not made, and nothing is written.
    TTexture none;
    none.SetSize(4, 4);
    none.SetPixelFormat(TPixelFormat::None);
    // With TPixelFormat::None, Initialize makes no GPU texture and writes no diagnostic.
    none.Initialize();
    EXPECT_EQ(none.Handle(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Wider than the device allows.
    Owned<TKorvaneTexture> tooWide(TKorvaneTexture::Create());
    // One texel wider than the device's maximum, which OpenGL refuses with GL_INVALID_VALUE.
    tooWide->SetSize(TKorvaneContext::MaxTextureSize() + 1, 1);
    std::string message;
    try {
        test::GLErrorNetPause pause; // the failure under test is OpenGL's own
        tooWide->Initialize();
        // Reached only if Initialize returned without raising.
        ADD_FAILURE() << "the texture was made";
    } catch (const EContext3DException& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "Cannot create texture: TContextOpenGLWindows (Error = GL_INVALID_VALUE) internal-format=RGBA8, "
                       "format=BGRA, type=UnsignedByte");
    EXPECT_EQ(tooWide->Handle(), 0u);

    // Read in binary mode so that the file's CRLF line ends compare as written.
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    // The expected file: the error message followed by the device's names and limits, one
    // CRLF-ended line each.
    const std::string expected = Format(
        "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: "
        "%d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\n"
        "MaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: "
        "%d\r\nMaxDrawBuffers: %d\r\n",
        message, TKorvaneContext::GetVendorName(), TKorvaneContext::GetRendererName(), TKorvaneContext::GetVersion(),
        TKorvaneContext::GetExtensionString(), TKorvaneContext::MaxTextureSize(), TKorvaneContext::MaxTexture3DSize(),
        TKorvaneContext::PlatformClass().PlatformTextureUnitCount(), TKorvaneContext::MaxTextureImageUnits(),
        TKorvaneContext::MaxVertexShaderUniformBlocks(), TKorvaneContext::MaxFragmentShaderUniformBlocks(),
        TKorvaneContext::MaxUniformBlockSize(), TKorvaneContext::MaxDrawBuffers());
    EXPECT_EQ(text.str(), expected);
    // Checks again that the size limit line is present, independent of how Format renders its
    // arguments.
    EXPECT_NE(text.str().find("\r\nMaxTextureSize: " + std::to_string(TKorvaneContext::MaxTextureSize()) + "\r\n"),
              std::string::npos);

    // Restores the public path and removes the folder, so later tests do not write diagnostics
    // here.
    TPath::SetPublicPath("");
    std::filesystem::remove_all(folder);
}

TEST_F(TextureContext, FiltersFollowTheFormatAndTheStyles)
{
    // Reads filters and max level of a 2D texture, restoring the previous 2D binding so the test
    // leaves bindings as it found them.
    auto filters = [](TTexture& t) {
        GLint previous = 0, minFilter = 0, magFilter = 0, maxLevel = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, GLuint(t.Handle()));
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        return std::array<GLint, 3>{minFilter, magFilter, maxLevel};
    };
    Owned<TKorvaneTexture> integer(TKorvaneTexture::Create());
    integer->SetSize(4, 4);
    // An unsigned-integer R32UI texture gets nearest filtering both ways, whatever the defaults;
    // its max level stays at OpenGL's default of 1000.
    integer->Components = TPixelFormatEx::R32UI;
    integer->SetFormat(TPixelFormatEx::RedInteger);
    integer->DataType = TKorvaneTextureDataType::dtUnsignedInt;
    integer->Initialize();
    EXPECT_EQ(filters(*integer), (std::array<GLint, 3>{GL_NEAREST, GL_NEAREST, 1000}));

    Owned<TKorvaneTexture> mipMapped(TKorvaneTexture::Create());
    mipMapped->SetSize(4, 4);
    // The MipMaps style gives trilinear minification and a max level of 16, while the
    // magnification filter set here is kept.
    mipMapped->StyleEx = {TTextureStyle::MipMaps};
    mipMapped->SetMagFilter(TTextureFilter::Nearest);
    mipMapped->Initialize();
    EXPECT_EQ(filters(*mipMapped), (std::array<GLint, 3>{GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST, 16}));

    // A render target gets no mip-maps.
    Owned<TKorvaneTexture> target(TKorvaneTexture::Create());
    target->SetSize(4, 4);
    // With RenderTarget added, MipMaps has no effect: the min filter set here stays and the max
    // level stays at 1000.
    target->StyleEx = {TTextureStyle::MipMaps, TTextureStyle::RenderTarget};
    target->SetMinFilter(TTextureFilter::Nearest);
    target->Initialize();
    EXPECT_EQ(filters(*target), (std::array<GLint, 3>{GL_NEAREST, GL_LINEAR, 1000}));

    // Finalising deletes the texture and forgets its name.
    const GLuint name = GLuint(target->Handle());
    EXPECT_TRUE(glIsTexture(name));
    target->Finalize();
    EXPECT_EQ(target->Handle(), 0u);
    EXPECT_FALSE(glIsTexture(name));
}

// An upload never reads more of a texture's pixel buffer than the buffer holds.
TEST_F(TextureContext, UploadsStayInsideThePixelBuffer)
{
    // A 2 x 2 RG32F float bitmap: 2 channels of 4 bytes each make 8 bytes a pixel, 32 in all.
    Owned<TKorvaneTextureBitmap> bitmap(TKorvaneTextureBitmap::Create());
    bitmap->BeginSetup();
    bitmap->SetSize(2, 2);
    bitmap->SetFormat(TPixelFormatEx::RG);
    bitmap->SetComponents(TPixelFormatEx::RG32F);
    bitmap->SetDataType(TKorvaneTextureDataType::dtFloat);
    bitmap->EndSetup();
    ASSERT_EQ(bitmap->BufferSize(), 32);
    Owned<TKorvaneTexture> texture(TKorvaneTexture::Create());
    // Assign makes the texture from the bitmap, with GPU storage.
    texture->Assign(bitmap.get());
    ASSERT_NE(texture->Handle(), 0u);
    // The texture grows, the bitmap's buffer does not.
    texture->SetSize(4, 4);
    try {
        // A null source makes the texture read from its pixel buffer, which is too small and must
        // raise.
        texture->UpdateTexture(nullptr, 0);
        ADD_FAILURE() << "a 4 x 4 texture was filled from 32 bytes";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TContextOpenGLWindows.DoUpdateTexture: the pixel buffer holds 32 bytes, the texture "
                               "needs 128");
    }
}

namespace {
// Queries through the named-object call, so no render buffer binding changes.
GLint RenderbufferSize(GLuint ABuffer, GLenum AWhat)
{
    GLint value = 0;
    glGetNamedRenderbufferParameteriv(ABuffer, AWhat, &value);
    return value;
}
} // namespace

TEST_F(TextureContext, AResizedContextKeepsRenderingIntoItsTextureAtTheNewSize)
{
    TTexture texture;
    RenderTarget(texture, 16, 8);
    auto context = ContextOn(texture, true);
    // Set up before the resize, so that SetSize must carry the translucent buffer's depth link
    // over.
    Owned<TKorvaneTexture> accumulation(TKorvaneTexture::Create());
    accumulation->SetSize(16, 8);
    context->AttachTextureToTranslucentBuffer(accumulation.get(), TRenderTarget::Color_0);
    context->LinkDepthBufferToTranslucentBuffer();

    // The resize runs on the default frame buffer, its texture and its depth buffer, as the checks
    // below show.
    context->SetSize(24, 12);
    TFrameBufferObject* frame = context->DefaultFrameBuf();
    EXPECT_EQ(frame->GetTextureByRenderTarget(TRenderTarget::Color_0), &texture);
    EXPECT_EQ(frame->Size(), TSize(24, 12));
    EXPECT_EQ(texture.Width(), 24);
    EXPECT_EQ(texture.Height(), 12);
    // The texture stays the colour attachment; no colour render buffer is made in its place.
    EXPECT_EQ(frame->ColorBuffer(), 0u) << "no colour render buffer may take the texture's place";
    const GLuint depth = frame->DepthBuffer();
    ASSERT_NE(depth, 0u);
    // The depth buffer is made again at 24 x 12.
    EXPECT_EQ(RenderbufferSize(depth, GL_RENDERBUFFER_WIDTH), 24);
    EXPECT_EQ(RenderbufferSize(depth, GL_RENDERBUFFER_HEIGHT), 12);
    // The translucent buffer shares the new depth buffer, not the freed one.
    context->TranslucentBuf()->Bind(context.get());
    GLint shared = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &shared);
    context->TranslucentBuf()->Unbind(context.get());
    EXPECT_EQ(GLuint(shared), depth);

    // A frame drawn now covers the whole new size.
    ClearTwoColours(*context);
    // Packed rows of 96 bytes: 24 pixels of 4 bytes.
    std::vector<uint8_t> bits(24 * 12 * 4, 0);
    ASSERT_TRUE(context->CopyToBits(bits.data(), 24 * 4, TRect(0, 0, 24, 12)));
    // Copies the 4 BGRA bytes of pixel (x, y) at offset (y * 24 + x) * 4.
    auto pixel = [&](int x, int y) { return std::vector<uint8_t>(&bits[(y * 24 + x) * 4], &bits[(y * 24 + x) * 4 + 4]); };
    const std::vector<uint8_t> red(RedBGRA, RedBGRA + 4), green(GreenBGRA, GreenBGRA + 4);
    // Rows come top first: the upper half is red, the lower half green, up to the last column.
    EXPECT_EQ(pixel(0, 0), red);
    EXPECT_EQ(pixel(23, 0), red);
    EXPECT_EQ(pixel(23, 5), red);
    EXPECT_EQ(pixel(0, 11), green);
    EXPECT_EQ(pixel(23, 11), green);
    EXPECT_EQ(pixel(23, 6), green);
}
