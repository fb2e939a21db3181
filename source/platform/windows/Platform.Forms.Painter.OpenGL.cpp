/*
 * Paints forms through Dear ImGui into whatever OpenGL frame buffer is bound, using one
 * process-wide set of GL resources made on the first paint. RenderForm makes sure those resources
 * and the faces the visible controls ask for exist, starts an ImGui frame, and lets the form paint
 * through TImGuiPainter into the background draw list. It then renders that list with its own
 * shader, streaming vertices and indices per list and scissoring per command. Bitmaps are drawn
 * straight from a deferred texture or uploaded into textures kept until the frame is rendered.
 * TColorTarget supplies a renderbuffer-backed frame buffer, ReadInto copies the bound pixels into
 * a bitmap, and ReleasePainter tears the shared state down.
 */
#include "Platform.Forms.Painter.OpenGL.h"

#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "Platform.EGL.h"
#include "Platform.FontFiles.h"
#include "Platform.Fonts.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane::forms_platform {

namespace {

// Point size of the default face, and of any font whose Size is not positive.
constexpr float FontSize = 15.0f;

// Only alpha is scaled by AOpacity, then clamped to 0..255 and truncated; e.g. 0x80FF0000 at
// opacity 0.5 gives alpha 128*0.5 = 64 with red 255, green 0, blue 0.
ImU32 ToImColor(TAlphaColor C, float AOpacity = 1)
{
    const uint32_t v = C.Value;
    const auto a = static_cast<uint32_t>(std::clamp(float((v >> 24) & 0xFF) * AOpacity, 0.0f, 255.0f));
    return IM_COL32((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, a);
}

// ---------------------------------------------------------------- GL resources of the painter

const char* const PainterVS = R"(#version 430
layout(location = 0) in vec2 a_Position;
layout(location = 1) in vec2 a_TexCoord;
layout(location = 2) in vec4 a_Color;
uniform mat4 u_Projection;
out vec2 v_TexCoord;
out vec4 v_Color;
void main()
{
    v_TexCoord = a_TexCoord;
    v_Color = a_Color;
    gl_Position = u_Projection * vec4(a_Position, 0.0, 1.0);
}
)";

// The vertex colour is multiplied by the texture sample; untextured commands get a 1x1 white
// texture, so their colour passes through unchanged.
const char* const PainterFS = R"(#version 430
in vec2 v_TexCoord;
in vec4 v_Color;
uniform sampler2D u_Texture;
out vec4 o_Color;
void main()
{
    o_Color = v_Color * texture(u_Texture, v_TexCoord);
}
)";

// The ImGui context, its font atlas texture and the renderer's program and
// buffers; made on the first paint, while the program's context is current.
struct TPainterResources {
    // Non-null only once Ensure has finished; Ensure and ReleasePainter test it to tell made from
    // unmade.
    ImGuiContext* Context = nullptr;
    TGLName Program, VAO, VBO, IBO, FontTexture, WhiteTexture;
    // Linear, clamped and without mipmaps whatever the texture says: frames
    // drawn straight from a renderer's texture need not be complete as mipmaps.
    GLuint Sampler = 0;
    // Stays -1 until the program is linked in Ensure.
    GLint ProjectionLocation = -1;
    // Textures of bitmaps painted in the current frame, freed after it.
    std::vector<TGLName> FrameTextures;
    // The faces of the atlas by family and size (the default face under an
    // empty family and size 0), and each family's data, which the atlas reads
    // whenever it is built again.
    std::map<std::pair<std::string, float>, ImFont*> Fonts;
    std::map<std::string, std::vector<uint8_t>> FaceData;
    ImFont* DefaultFont = nullptr;

    // A size that is not positive becomes FontSize, so a family asked for at size 0 and at 15
    // shares one face.
    static std::pair<std::string, float> KeyOf(const TFont& AFont)
    {
        return {AFont.Family, AFont.Size > 0 ? AFont.Size : FontSize};
    }

    // Adds the faces the form's controls ask for to the atlas, and builds
    // the atlas texture again when one was added (between frames only: the
    // atlas is locked inside one).
    void EnsureFonts(const TControl& AControl)
    {
        // The distinct fonts of the visible controls; a hidden control's whole subtree is skipped,
        // its children included.
        std::vector<TFont> wanted;
        const std::function<void(const TControl&)> walk = [&](const TControl& C) {
            if (!C.Visible()) return;
            const TFont f = C.TextFont();
            if (std::find(wanted.begin(), wanted.end(), f) == wanted.end()) wanted.push_back(f);
            for (int i = 0; i < C.ControlsCount(); ++i) walk(*C.Controls(i));
        };
        walk(AControl);
        ImGuiIO& io = ImGui::GetIO();
        bool added = false;
        for (const TFont& f : wanted) {
            const auto key = KeyOf(f);
            // Fonts holds the default face too, so at most 31 further faces are added; a font left
            // out falls back to the default face in SetFont.
            if (Fonts.count(key)) continue;
            // Bounded: a form that asks for ever new sizes keeps the default face.
            if (Fonts.size() >= 32) continue;
            auto data = FaceData.find(f.Family);
            // Each family's bytes are loaded once and kept, because FontDataOwnedByAtlas is false:
            // the atlas reads them again every time it is rebuilt.
            if (data == FaceData.end()) data = FaceData.emplace(f.Family, LoadFontFace(f.Family).Data).first;
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            Fonts[key] = io.Fonts->AddFontFromMemoryTTF(data->second.data(), int(data->second.size()), key.second,
                                                        &config);
            added = true;
        }
        // The texture is rebuilt once after all new faces, not once per face.
        if (added) BuildFontTexture();
    }

    // Rasterises the whole atlas to RGBA and uploads it, replacing FontTexture; the GL name is
    // stored as ImGui's texture ID so Render can cast it back and bind it.
    void BuildFontTexture()
    {
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        FontTexture = MakeTexture(w, h, pixels, GL_RGBA, w, "TFormPainter.Font");
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(FontTexture.Get())));
    }

    void Ensure()
    {
        // Later calls only make the existing ImGui context current again.
        if (Context) {
            ImGui::SetCurrentContext(Context);
            return;
        }
        // Made current elsewhere when it exists (perhaps on a window surface): keep that.
        if (!platform::EGLDevice::Instance().HasContext()) platform::EGLDevice::Instance().CreateContext();
        ImGuiContext* context = ImGui::CreateContext();
        // A start that fails leaves nothing behind: the next paint starts again.
        TScopeGuard undo([this, context] {
            ImGui::DestroyContext(context);
            *this = TPainterResources();
        });
        ImGuiIO& io = ImGui::GetIO();
        // Nulling these stops ImGui from writing settings or log files.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        const auto font = DefaultFontData();
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        DefaultFont =
            io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(font.data()), int(font.size()), FontSize, &config);
        // Registered under the key of a default TFont so that SetFont lookups for it find this
        // face.
        Fonts[KeyOf(TFont())] = DefaultFont;
        BuildFontTexture();
        // Texel bound for commands that carry no texture.
        const uint32_t white = 0xFFFFFFFF;
        WhiteTexture = MakeTexture(1, 1, &white, GL_RGBA, 1, "TFormPainter.White");

        Program = TGLName::Create(TGLObjectKind::Program, "TFormPainter.Program");
        {
            const TGLName vs = CompileGLShader(GL_VERTEX_SHADER, PainterVS, "TFormPainter.Vertex");
            const TGLName fs = CompileGLShader(GL_FRAGMENT_SHADER, PainterFS, "TFormPainter.Fragment");
            glAttachShader(Program.Get(), vs.Get());
            glAttachShader(Program.Get(), fs.Get());
            LinkGLProgram(Program.Get(), "TFormPainter.Program");
            // Detached after linking; the shader names end with this block, and the linked program
            // does not need them.
            glDetachShader(Program.Get(), vs.Get());
            glDetachShader(Program.Get(), fs.Get());
        }
        ProjectionLocation = glGetUniformLocation(Program.Get(), "u_Projection");
        VAO = TGLName::Create(TGLObjectKind::VertexArray, "TFormPainter.VertexArray");
        VBO = TGLName::Create(TGLObjectKind::Buffer, "TFormPainter.Vertices");
        IBO = TGLName::Create(TGLObjectKind::Buffer, "TFormPainter.Indices");
        glBindVertexArray(VAO.Get());
        glBindBuffer(GL_ARRAY_BUFFER, VBO.Get());
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        // Attributes follow the ImDrawVert layout: position and uv as two floats each, colour as
        // four bytes normalised to 0..1.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
        // The VAO keeps its attribute setup after unbinding; the element buffer is bound in Render
        // while the VAO is bound.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Bound to unit 0 in Render, the sampler overrides each texture's own filtering and
        // wrapping.
        glGenSamplers(1, &Sampler);
        glSamplerParameteri(Sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(Sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(Sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(Sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        LabelGLSampler();
        Context = context;
        undo.Dismiss();
    }

    void LabelGLSampler() const
    {
        if (HasGLDebug()) glObjectLabel(GL_SAMPLER, Sampler, -1, "TFormPainter.Sampler");
    }

    // A linear-filtered RGBA8 texture of the pixels (rows ARowLength pixels apart).
    static TGLName MakeTexture(int AWidth, int AHeight, const void* APixels, GLenum AFormat, int ARowLength,
                               std::string_view ALabel)
    {
        TGLName t = TGLName::Create(TGLObjectKind::Texture, ALabel, GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, t.Get());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, ARowLength);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AWidth, AHeight, 0, AFormat, GL_UNSIGNED_BYTE, APixels);
        // Reset so later uploads elsewhere assume tightly packed rows again.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The texture was bound on whatever unit was active, behind the render context's record.
        NotifyGLStateChangedElsewhere();
        return t;
    }

    // Draws ImGui's lists with the painter's own state, then unbinds everything it bound.
    void Render(ImDrawData* AData, int AWidth, int AHeight)
    {
        glViewport(0, 0, AWidth, AHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_STENCIL_TEST);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_SCISSOR_TEST);
        glUseProgram(Program.Get());
        // Form coordinates (y down) to clip space.
        const float L = 0, R = float(AWidth), T = 0, B = float(AHeight);
        // Orthographic map with y flipped; for AWidth 800, x 400 gives 2/800*400 - 1 = 0, and y 0
        // maps to +1 and y AHeight to -1.
        const float projection[16] = {2 / (R - L), 0, 0, 0, 0, 2 / (T - B), 0, 0, 0, 0, -1, 0,
                                      (R + L) / (L - R), (T + B) / (B - T), 0, 1};
        glUniformMatrix4fv(ProjectionLocation, 1, GL_FALSE, projection);
        glBindVertexArray(VAO.Get());
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, Sampler);
        for (int n = 0; n < AData->CmdListsCount; ++n) {
            const ImDrawList* list = AData->CmdLists[n];
            glBindBuffer(GL_ARRAY_BUFFER, VBO.Get());
            // Each list's vertices and indices are re-specified as stream data, replacing those of
            // the previous list.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * GLsizeiptr(sizeof(ImDrawVert)),
                         list->VtxBuffer.Data, GL_STREAM_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IBO.Get());
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list->IdxBuffer.Size) * GLsizeiptr(sizeof(ImDrawIdx)),
                         list->IdxBuffer.Data, GL_STREAM_DRAW);
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                // Callbacks are skipped, not invoked.
                if (cmd.UserCallback) continue;
                const ImVec4 clip = cmd.ClipRect;
                // Commands whose clip rectangle is empty draw nothing.
                if (clip.z <= clip.x || clip.w <= clip.y) continue;
                // GL scissor counts from the bottom; with AHeight 600 and a clip from y 100 to
                // 200, the box starts at 600-200 = 400 and is 100 high.
                glScissor(int(clip.x), int(float(AHeight) - clip.w), int(clip.z - clip.x), int(clip.w - clip.y));
                // Texture ID 0 means untextured, so the white texel is bound instead.
                GLuint texture = static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd.GetTexID()));
                glBindTexture(GL_TEXTURE_2D, texture ? texture : WhiteTexture.Get());
                // Index type follows ImDrawIdx's size; the offset is in bytes and VtxOffset is
                // added to every index.
                glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(cmd.ElemCount),
                                         sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                         reinterpret_cast<void*>(intptr_t(cmd.IdxOffset * sizeof(ImDrawIdx))),
                                         GLint(cmd.VtxOffset));
            }
        }
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(0, 0);
        glUseProgram(0);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        // Bitmap textures of this frame are dropped only after every draw that uses them is
        // issued.
        FrameTextures.clear();
        // The painter sets its own viewport, tests, blending, program and
        // texture: the render context's record no longer holds what GL has.
        NotifyGLStateChangedElsewhere();
    }
};

// One function-local static shared by every form and window.
TPainterResources& Painter()
{
    static TPainterResources resources;
    return resources;
}

// Control painting into an ImGui draw list.
class TImGuiPainter : public TControlPainter {
public:
    // Starts on the default face at FontSize until SetFont is called.
    explicit TImGuiPainter(ImDrawList* AList) : FList(AList), FFont(Painter().DefaultFont) {}

    // Only faces EnsureFonts added beforehand are found; any other falls back to the default face
    // at FontSize, whatever size was asked for.
    void SetFont(const TFont& AFont) override
    {
        const auto key = TPainterResources::KeyOf(AFont);
        const auto it = Painter().Fonts.find(key);
        const bool known = it != Painter().Fonts.end();
        FFont = known ? it->second : Painter().DefaultFont;
        FFontSize = known ? key.second : FontSize;
    }
    float TextWidth(const std::string& AText) override
    {
        // FLT_MAX disables wrapping, so this is the width of the widest line.
        return FFont->CalcTextSizeA(FFontSize, FLT_MAX, 0, AText.c_str()).x;
    }

    void FillRect(const TRectF& R, TAlphaColor AColor, float ARadius) override
    {
        FList->AddRectFilled(ImVec2(R.Left, R.Top), ImVec2(R.Right, R.Bottom), ToImColor(AColor), ARadius);
    }
    void FrameRect(const TRectF& R, TAlphaColor AColor, float AThickness) override
    {
        // Insetting by half a pixel keeps the stroke inside R.
        FList->AddRect(ImVec2(R.Left + 0.5f, R.Top + 0.5f), ImVec2(R.Right - 0.5f, R.Bottom - 0.5f),
                       ToImColor(AColor), 0, 0, AThickness);
    }
    void DrawText(const TRectF& R, const std::string& AText, TAlphaColor AColor, TTextAlign AHorz,
                  TTextAlign AVert) override
    {
        if (AText.empty()) return;
        ImFont* font = FFont;
        const ImVec2 size = font->CalcTextSizeA(FFontSize, R.Width(), 0, AText.c_str());
        float x = R.Left, y = R.Top;
        // Center splits the spare room; e.g. R 100 wide and text 40 wide gives x = Left + 30,
        // Trailing gives Right - 40.
        if (AHorz == TTextAlign::Center) x += (R.Width() - size.x) / 2;
        else if (AHorz == TTextAlign::Trailing) x = R.Right - size.x;
        if (AVert == TTextAlign::Center) y += (R.Height() - size.y) / 2;
        else if (AVert == TTextAlign::Trailing) y = R.Bottom - size.y;
        // Clipped to R, so text longer than the rectangle is cut off at its edges.
        FList->PushClipRect(ImVec2(R.Left, R.Top), ImVec2(R.Right, R.Bottom), true);
        // The position is truncated to whole pixels, e.g. 30.6 becomes 30.
        FList->AddText(font, FFontSize, ImVec2(float(int(x)), float(int(y))), ToImColor(AColor), AText.c_str());
        FList->PopClipRect();
    }
    void DrawBitmap(const TRectF& R, const TBitmap& ABitmap, float AOpacity) override
    {
        if (ABitmap.IsEmpty()) return;
        // A frame still in its texture is drawn from there: no copy at all.
        if (const TDeferredPixels frame = ABitmap.DeferredTexture(); frame.Texture != 0) {
            // TexCoords pick the part of the texture that holds the frame.
            const TRectF& uv = frame.TexCoords;
            FList->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(frame.Texture)), ImVec2(R.Left, R.Top),
                            ImVec2(R.Right, R.Bottom), ImVec2(uv.Left, uv.Top), ImVec2(uv.Right, uv.Bottom),
                            ToImColor(0xFFFFFFFF, AOpacity));
            return;
        }
        TBitmapData data;
        // Map is not const, so the cast is needed; the mapping is read only.
        auto& bitmap = const_cast<TBitmap&>(ABitmap);
        if (!bitmap.Map(TMapAccess::Read, data)) return;
        // Rows of our bitmaps are BGRA, top row first: upload as they are.
        TGLName t;
        {
            // The bitmap is unmapped as soon as the upload is done, also when it throws.
            TScopeGuard unmap([&] { bitmap.Unmap(data); });
            // Pitch in bytes over bytes per pixel gives the row length in pixels that the upload
            // needs.
            t = TPainterResources::MakeTexture(data.Width, data.Height, data.Data, GL_BGRA,
                                               data.Pitch / TBitmapData::BytesPerPixel, "TFormPainter.Bitmap");
        }
        CountGLPainterUpload();
        const GLuint texture = t.Get();
        // Kept alive until Render, since the draw list refers to the texture only by its GL name.
        Painter().FrameTextures.push_back(std::move(t));
        FList->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(R.Left, R.Top),
                        ImVec2(R.Right, R.Bottom), ImVec2(0, 0), ImVec2(1, 1), ToImColor(0xFFFFFFFF, AOpacity));
    }
    void PushClip(const TRectF& R) override
    {
        FList->PushClipRect(ImVec2(R.Left, R.Top), ImVec2(R.Right, R.Bottom), true);
    }
    void PopClip() override { FList->PopClipRect(); }

private:
    ImDrawList* FList;
    ImFont* FFont;
    float FFontSize = FontSize;
};

} // namespace

// Makes the painter's context and resources without painting anything.
void EnsurePainter() { Painter().Ensure(); }

// Recreates the renderbuffer and frame buffer only when none exists or the size changed, so a
// resize loses the old contents; the frame buffer is left bound for both drawing and reading.
void TColorTarget::Bind(int AWidth, int AHeight, std::string_view ALabel)
{
    if (!FrameBuffer || AWidth != Width || AHeight != Height) {
        FrameBuffer.Reset();
        Color.Reset();
        // Zeroed before creating, so if creation throws the next Bind sees a mismatch and tries
        // again.
        Width = Height = 0;
        Color = TGLName::Create(TGLObjectKind::RenderBuffer, std::string(ALabel) + "Color");
        glBindRenderbuffer(GL_RENDERBUFFER, Color.Get());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, AWidth, AHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        FrameBuffer = TGLName::Create(TGLObjectKind::FrameBuffer, ALabel);
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer.Get());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, Color.Get());
        Width = AWidth;
        Height = AHeight;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer.Get());
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}

// Paints the form into whatever frame buffer is bound, at the form's size.
void RenderForm(TForm& AForm, int AWidth, int AHeight)
{
    auto& painter = Painter();
    painter.Ensure();
    // Must follow Ensure, which makes the ImGui context current, and precede NewFrame, since the
    // atlas is locked within a frame.
    painter.EnsureFonts(AForm);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(AWidth), float(AHeight));
    // A fixed step of a sixtieth of a second, whatever time really passed.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    // All controls go into the background draw list; no ImGui windows are made.
    TImGuiPainter p(ImGui::GetBackgroundDrawList());
    // A control that renders offscreen while it paints (a viewport's frame)
    // leaves frame buffers of its own bound: the form goes where it was meant to.
    const GLint draw = GLInteger(GL_DRAW_FRAMEBUFFER_BINDING), read = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
    AForm.PaintControls(p);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    ImGui::Render();
    // The whole target is cleared to opaque black before the form is drawn over it.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    painter.Render(ImGui::GetDrawData(), AWidth, AHeight);
}


// Sizes the bitmap and copies the bound frame buffer into it, top row first; if mapping fails the
// bitmap keeps its new size and its contents stay unread.
void ReadInto(TBitmap& ABitmap, int AWidth, int AHeight)
{
    ABitmap.SetSize(AWidth, AHeight);
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Write, data)) return;
    TScopeGuard unmap([&] { ABitmap.Unmap(data); });
    ReadGLPixelsTopFirst(AWidth, AHeight, data.GetScanline(0), data.Pitch);
}

void ReleasePainter()
{
    auto& p = Painter();
    // Does nothing when the painter was never made.
    if (!p.Context) return;
    if (platform::EGLDevice::Instance().HasContext()) {
        // The context is made current so the deletes below reach the objects.
        platform::EGLDevice::Instance().MakeCurrent();
    } else {
        // The context went first, and its objects with it: nothing is left to delete.
        for (TGLName* name : {&p.Program, &p.VAO, &p.VBO, &p.IBO, &p.FontTexture, &p.WhiteTexture})
            static_cast<void>(name->Release());
        for (TGLName& name : p.FrameTextures) static_cast<void>(name.Release());
        p.Sampler = 0;
    }
    if (p.Sampler) glDeleteSamplers(1, &p.Sampler);
    ImGui::DestroyContext(p.Context);
    // Reset to the unmade state so the next paint starts over.
    p = TPainterResources();
}

} // namespace korvane::forms_platform
