// The window-system side of forms: GLFW windows without a client API, the
// program's one OpenGL context made current on a window's EGL surface to
// present, and a painter that turns control painting into Dear ImGui draw
// lists, rendered by our own small GL renderer (so every GL call goes through
// the same loader as the rest of the program).

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

// GLFW's X11 accessors (declared here: its native header needs the X
// extension headers, and only these two plain C functions are used).
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "Platform.Forms.OpenGL.h"

#include "Platform.EGL.h"
#include "Platform.FontFiles.h"
#include "Platform.Fonts.h"
#include "Platform.Forms.h"
#include "Platform.OpenGL.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"
#include "Platform.WindowHints.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status ...) would clash with our headers.
#include <X11/Xlib.h>

namespace korvane {

namespace {

constexpr float FontSize = 15.0f;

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
    ImGuiContext* Context = nullptr;
    TGLName Program, VAO, VBO, IBO, FontTexture, WhiteTexture;
    // Linear, clamped and without mipmaps whatever the texture says: frames
    // drawn straight from a renderer's texture need not be complete as mipmaps.
    GLuint Sampler = 0;
    GLint ProjectionLocation = -1;
    // Textures of bitmaps painted in the current frame, freed after it.
    std::vector<TGLName> FrameTextures;
    // The faces of the atlas by family and size (the default face under an
    // empty family and size 0), and each family's data, which the atlas reads
    // whenever it is built again.
    std::map<std::pair<std::string, float>, ImFont*> Fonts;
    std::map<std::string, std::vector<uint8_t>> FaceData;
    ImFont* DefaultFont = nullptr;

    static std::pair<std::string, float> KeyOf(const TFont& AFont)
    {
        return {AFont.Family, AFont.Size > 0 ? AFont.Size : FontSize};
    }

    // Adds the faces the form's controls ask for to the atlas, and builds
    // the atlas texture again when one was added (between frames only: the
    // atlas is locked inside one).
    void EnsureFonts(const TControl& AControl)
    {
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
            if (Fonts.count(key)) continue;
            // Bounded: a form that asks for ever new sizes keeps the default face.
            if (Fonts.size() >= 32) continue;
            auto data = FaceData.find(f.Family);
            if (data == FaceData.end()) data = FaceData.emplace(f.Family, LoadFontFace(f.Family).Data).first;
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            Fonts[key] = io.Fonts->AddFontFromMemoryTTF(data->second.data(), int(data->second.size()), key.second,
                                                        &config);
            added = true;
        }
        if (added) BuildFontTexture();
    }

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
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        const auto font = DefaultFontData();
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        DefaultFont =
            io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(font.data()), int(font.size()), FontSize, &config);
        Fonts[KeyOf(TFont())] = DefaultFont;
        BuildFontTexture();
        const uint32_t white = 0xFFFFFFFF;
        WhiteTexture = MakeTexture(1, 1, &white, GL_RGBA, 1, "TFormPainter.White");

        Program = TGLName::Create(TGLObjectKind::Program, "TFormPainter.Program");
        {
            const TGLName vs = CompileGLShader(GL_VERTEX_SHADER, PainterVS, "TFormPainter.Vertex");
            const TGLName fs = CompileGLShader(GL_FRAGMENT_SHADER, PainterFS, "TFormPainter.Fragment");
            glAttachShader(Program.Get(), vs.Get());
            glAttachShader(Program.Get(), fs.Get());
            LinkGLProgram(Program.Get(), "TFormPainter.Program");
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
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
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
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The texture was bound on whatever unit was active, behind the render context's record.
        NotifyGLStateChangedElsewhere();
        return t;
    }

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
        const float projection[16] = {2 / (R - L), 0, 0, 0, 0, 2 / (T - B), 0, 0, 0, 0, -1, 0,
                                      (R + L) / (L - R), (T + B) / (B - T), 0, 1};
        glUniformMatrix4fv(ProjectionLocation, 1, GL_FALSE, projection);
        glBindVertexArray(VAO.Get());
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, Sampler);
        for (int n = 0; n < AData->CmdListsCount; ++n) {
            const ImDrawList* list = AData->CmdLists[n];
            glBindBuffer(GL_ARRAY_BUFFER, VBO.Get());
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * GLsizeiptr(sizeof(ImDrawVert)),
                         list->VtxBuffer.Data, GL_STREAM_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, IBO.Get());
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list->IdxBuffer.Size) * GLsizeiptr(sizeof(ImDrawIdx)),
                         list->IdxBuffer.Data, GL_STREAM_DRAW);
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.UserCallback) continue;
                const ImVec4 clip = cmd.ClipRect;
                if (clip.z <= clip.x || clip.w <= clip.y) continue;
                glScissor(int(clip.x), int(float(AHeight) - clip.w), int(clip.z - clip.x), int(clip.w - clip.y));
                GLuint texture = static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd.GetTexID()));
                glBindTexture(GL_TEXTURE_2D, texture ? texture : WhiteTexture.Get());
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
        FrameTextures.clear();
        // The painter sets its own viewport, tests, blending, program and
        // texture: the render context's record no longer holds what GL has.
        NotifyGLStateChangedElsewhere();
    }
};

TPainterResources& Painter()
{
    static TPainterResources resources;
    return resources;
}

// Control painting into an ImGui draw list.
class TImGuiPainter : public TControlPainter {
public:
    explicit TImGuiPainter(ImDrawList* AList) : FList(AList), FFont(Painter().DefaultFont) {}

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
        return FFont->CalcTextSizeA(FFontSize, FLT_MAX, 0, AText.c_str()).x;
    }

    void FillRect(const TRectF& R, TAlphaColor AColor, float ARadius) override
    {
        FList->AddRectFilled(ImVec2(R.Left, R.Top), ImVec2(R.Right, R.Bottom), ToImColor(AColor), ARadius);
    }
    void FrameRect(const TRectF& R, TAlphaColor AColor, float AThickness) override
    {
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
        if (AHorz == TTextAlign::Center) x += (R.Width() - size.x) / 2;
        else if (AHorz == TTextAlign::Trailing) x = R.Right - size.x;
        if (AVert == TTextAlign::Center) y += (R.Height() - size.y) / 2;
        else if (AVert == TTextAlign::Trailing) y = R.Bottom - size.y;
        FList->PushClipRect(ImVec2(R.Left, R.Top), ImVec2(R.Right, R.Bottom), true);
        FList->AddText(font, FFontSize, ImVec2(float(int(x)), float(int(y))), ToImColor(AColor), AText.c_str());
        FList->PopClipRect();
    }
    void DrawBitmap(const TRectF& R, const TBitmap& ABitmap, float AOpacity) override
    {
        if (ABitmap.IsEmpty()) return;
        // A frame still in its texture is drawn from there: no copy at all.
        if (const TDeferredPixels frame = ABitmap.DeferredTexture(); frame.Texture != 0) {
            const TRectF& uv = frame.TexCoords;
            FList->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(frame.Texture)), ImVec2(R.Left, R.Top),
                            ImVec2(R.Right, R.Bottom), ImVec2(uv.Left, uv.Top), ImVec2(uv.Right, uv.Bottom),
                            ToImColor(0xFFFFFFFF, AOpacity));
            return;
        }
        TBitmapData data;
        auto& bitmap = const_cast<TBitmap&>(ABitmap);
        if (!bitmap.Map(TMapAccess::Read, data)) return;
        // Rows of our bitmaps are BGRA, top row first: upload as they are.
        TGLName t;
        {
            TScopeGuard unmap([&] { bitmap.Unmap(data); });
            t = TPainterResources::MakeTexture(data.Width, data.Height, data.Data, GL_BGRA,
                                               data.Pitch / TBitmapData::BytesPerPixel, "TFormPainter.Bitmap");
        }
        CountGLPainterUpload();
        const GLuint texture = t.Get();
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

// Paints the form into whatever frame buffer is bound, at the form's size.
void RenderForm(TForm& AForm, int AWidth, int AHeight)
{
    auto& painter = Painter();
    painter.Ensure();
    painter.EnsureFonts(AForm);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(AWidth), float(AHeight));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    TImGuiPainter p(ImGui::GetBackgroundDrawList());
    // A control that renders offscreen while it paints (a viewport's frame)
    // leaves frame buffers of its own bound: the form goes where it was meant to.
    const GLint draw = GLInteger(GL_DRAW_FRAMEBUFFER_BINDING), read = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
    AForm.PaintControls(p);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    ImGui::Render();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    painter.Render(ImGui::GetDrawData(), AWidth, AHeight);
}

// A frame buffer with one RGBA8 colour render buffer, where a form is painted
// offscreen; made again when the size changes.
struct TColorTarget {
    TGLName FrameBuffer, Color;
    int Width = 0, Height = 0;

    // Binds the frame buffer at AWidth x AHeight for drawing and reading.
    void Bind(int AWidth, int AHeight, std::string_view ALabel)
    {
        if (!FrameBuffer || AWidth != Width || AHeight != Height) {
            FrameBuffer.Reset();
            Color.Reset();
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
};

// Reads the bound frame buffer (rows bottom first) into a BGRA bitmap (rows top first).
void ReadInto(TBitmap& ABitmap, int AWidth, int AHeight)
{
    ABitmap.SetSize(AWidth, AHeight);
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Write, data)) return;
    TScopeGuard unmap([&] { ABitmap.Unmap(data); });
    ReadGLPixelsTopFirst(AWidth, AHeight, data.GetScanline(0), data.Pitch);
}

// ---------------------------------------------------------------- GLFW

bool GDisplayOpen = false;
// Wakes PumpEvents' wait from any thread without touching Xlib: a thread
// blocked on the display's lock while the main thread is stuck in the server
// (or in an error handler) could never be stopped. Made once and never closed:
// a thread may wake the loop while the display closes.
int WakeFd()
{
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// The windows whose close was asked for during the current event pump. GLFW
// forbids destroying a window from its callbacks: the forms close once the
// pump has returned.
std::vector<GLFWwindow*> GCloseRequests;
// The windows alive, for telling a close request of a window gone meanwhile.
std::vector<GLFWwindow*> GLiveWindows;
// Why the last OpenDisplay failed, and GLFW's last error (GLFW reports errors
// through its callback only).
std::string GDisplayProblem;
std::string GLFWLastError;

void GLFWErrorCallback(int, const char* ADescription)
{
    GLFWLastError = ADescription ? ADescription : "unknown GLFW error";
    Log::d("<WARNING> GLFW: " + GLFWLastError);
}

// GLFW's last error, or AFallback when it reported none since the last call.
std::string TakeGLFWError(const char* AFallback)
{
    std::string text = GLFWLastError.empty() ? std::string(AFallback) : GLFWLastError;
    GLFWLastError.clear();
    return text;
}

// The X windows of our forms, for telling an error about one of them (it was
// destroyed under us) from any other; the error handler runs on whichever
// thread talked to the server.
std::mutex GWindowsLock;
std::vector<unsigned long> GWindowIds;

bool IsFormWindow(unsigned long AId)
{
    std::lock_guard lock(GWindowsLock);
    return std::find(GWindowIds.begin(), GWindowIds.end(), AId) != GWindowIds.end();
}

// Xlib's own handlers call exit(), whose handlers wait for threads that wait
// for the main thread, which is inside Xlib: the program would hang without a
// window. Ours say what happened and end the program cleanly.
int OnXIOError(Display*)
{
    TApplication::DisplayLost("lost the connection to the X server");
}

int OnXError(Display* ADisplay, XErrorEvent* AEvent)
{
    if ((AEvent->error_code == BadWindow || AEvent->error_code == BadDrawable) && IsFormWindow(AEvent->resourceid))
        TApplication::DisplayLost("the window was destroyed");
    char text[256] = {};
    XGetErrorText(ADisplay, AEvent->error_code, text, sizeof(text));
    TApplication::DisplayLost(Format("X error: %s (request %d, resource 0x%lx)", text, int(AEvent->request_code),
                                     static_cast<unsigned long>(AEvent->resourceid)));
}

// GLFW (3.3) puts Xlib's default error handler back after each call it guards
// with its own: ours go in again before and after every call into GLFW that
// talks to the server.
void InstallXErrorHandlers()
{
    XSetIOErrorHandler(OnXIOError);
    XSetErrorHandler(OnXError);
}
// The left Alt key as the last mouse event found it.
bool GLeftAltDown = false;

TShiftState ShiftOf(GLFWwindow* AWindow)
{
    TShiftState s;
    GLeftAltDown = glfwGetKey(AWindow, GLFW_KEY_LEFT_ALT) == GLFW_PRESS;
    if (glfwGetKey(AWindow, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS || glfwGetKey(AWindow, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS)
        s.Include(ssShift);
    if (glfwGetKey(AWindow, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
        glfwGetKey(AWindow, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS)
        s.Include(ssCtrl);
    if (glfwGetKey(AWindow, GLFW_KEY_LEFT_ALT) == GLFW_PRESS || glfwGetKey(AWindow, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS)
        s.Include(ssAlt);
    if (glfwGetMouseButton(AWindow, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS) s.Include(ssLeft);
    if (glfwGetMouseButton(AWindow, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS) s.Include(ssRight);
    if (glfwGetMouseButton(AWindow, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS) s.Include(ssMiddle);
    return s;
}

TForm* FormOf(GLFWwindow* AWindow) { return static_cast<TForm*>(glfwGetWindowUserPointer(AWindow)); }

// Input handlers run form code: a failure is logged, never thrown through the window system.
template <class F>
void Dispatch(GLFWwindow* AWindow, F&& AWork)
{
    TForm* form = FormOf(AWindow);
    if (!form) return;
    try {
        AWork(*form);
    } catch (const std::exception& e) {
        Log::d(std::string("<ERROR> ") + e.what());
    }
}

// Input waits until the pump has returned from GLFW: a handler may run a
// modal loop (a dialog opened by a click or a key), which pumps events
// itself, and GLFW's event processing must not be entered from its callbacks.
struct TInputEvent {
    GLFWwindow* Window;
    std::function<void(TForm&)> Work;
};
std::deque<TInputEvent> GInput;

void Post(GLFWwindow* AWindow, std::function<void(TForm&)> AWork) { GInput.push_back({AWindow, std::move(AWork)}); }

void CursorPosCallback(GLFWwindow* W, double X, double Y)
{
    const TShiftState shift = ShiftOf(W);
    Post(W, [=](TForm& f) { f.MouseMoveAt(shift, float(X), float(Y)); });
}

void MouseButtonCallback(GLFWwindow* W, int AButton, int AAction, int)
{
    const TMouseButton button = AButton == GLFW_MOUSE_BUTTON_RIGHT    ? TMouseButton::mbRight
                                : AButton == GLFW_MOUSE_BUTTON_MIDDLE ? TMouseButton::mbMiddle
                                                                      : TMouseButton::mbLeft;
    double x = 0, y = 0;
    glfwGetCursorPos(W, &x, &y);
    const TShiftState shift = ShiftOf(W);
    Post(W, [=](TForm& f) {
        if (AAction == GLFW_PRESS) f.MouseDownAt(button, shift, float(x), float(y));
        else f.MouseUpAt(button, shift, float(x), float(y));
    });
}

TShiftState ShiftOfMods(int AMods)
{
    TShiftState s;
    if (AMods & GLFW_MOD_SHIFT) s.Include(ssShift);
    if (AMods & GLFW_MOD_CONTROL) s.Include(ssCtrl);
    if (AMods & GLFW_MOD_ALT) s.Include(ssAlt);
    return s;
}

// The keys that are not characters; 0 for the others (characters come
// through the character callback).
TVirtualKey VirtualKeyOf(int AKey)
{
    switch (AKey) {
    case GLFW_KEY_BACKSPACE: return vkBack;
    case GLFW_KEY_TAB: return vkTab;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return vkReturn;
    case GLFW_KEY_ESCAPE: return vkEscape;
    case GLFW_KEY_SPACE: return vkSpace;
    case GLFW_KEY_PAGE_UP: return vkPrior;
    case GLFW_KEY_PAGE_DOWN: return vkNext;
    case GLFW_KEY_END: return vkEnd;
    case GLFW_KEY_HOME: return vkHome;
    case GLFW_KEY_LEFT: return vkLeft;
    case GLFW_KEY_UP: return vkUp;
    case GLFW_KEY_RIGHT: return vkRight;
    case GLFW_KEY_DOWN: return vkDown;
    case GLFW_KEY_DELETE: return vkDelete;
    case GLFW_KEY_F4: return vkF4;
    default: return 0;
    }
}

void KeyCallback(GLFWwindow* W, int AKey, int, int AAction, int AMods)
{
    if (AAction == GLFW_RELEASE) return;
    const TVirtualKey key = VirtualKeyOf(AKey);
    if (key == 0) return;
    const TShiftState shift = ShiftOfMods(AMods);
    Post(W, [=](TForm& f) { f.KeyDownAt(key, 0, shift); });
}

void CharCallback(GLFWwindow* W, unsigned int ACodePoint)
{
    const TShiftState shift = ShiftOf(W);
    Post(W, [=](TForm& f) { f.KeyDownAt(0, char32_t(ACodePoint), shift); });
}

void ScrollCallback(GLFWwindow* W, double, double AY)
{
    double x = 0, y = 0;
    glfwGetCursorPos(W, &x, &y);
    // 120 a notch, as the wheel events of controls count.
    const int delta = int(std::lround(AY * 120));
    if (delta == 0) return;
    const TShiftState shift = ShiftOf(W);
    Post(W, [=](TForm& f) { f.MouseWheelAt(shift, delta, float(x), float(y)); });
}

// The form follows its window's client area (its aligned controls with it).
// A window made smaller than the form's minimum (by a client that ignores
// the size hints, or with no window manager to keep them) grows back to it.
void SizeCallback(GLFWwindow* W, int AWidth, int AHeight)
{
    if (AWidth <= 0 || AHeight <= 0) return; // minimized
    Dispatch(W, [&](TForm& f) {
        if (AWidth < f.MinClientWidth() || AHeight < f.MinClientHeight()) {
            glfwSetWindowSize(W, std::max(AWidth, f.MinClientWidth()), std::max(AHeight, f.MinClientHeight()));
            return;
        }
        if (f.ClientWidth() == AWidth && f.ClientHeight() == AHeight) return;
        f.SetClientWidth(AWidth);
        f.SetClientHeight(AHeight);
        f.Realign();
        f.InvalidateForm();
    });
}

void CloseCallback(GLFWwindow* W)
{
    glfwSetWindowShouldClose(W, GLFW_FALSE);
    if (std::find(GCloseRequests.begin(), GCloseRequests.end(), W) == GCloseRequests.end())
        GCloseRequests.push_back(W);
}

void RefreshCallback(GLFWwindow* W)
{
    Dispatch(W, [](TForm& f) { f.InvalidateForm(); });
}

// A display of fewer colours than true colour has no visual for the windows'
// EGL surfaces (8-bit red, green and blue): say so before anything else fails.
void CheckDisplayDepth(Display* ADisplay)
{
    if (!ADisplay) throw Exception("GLFW opened no X display");
    const int depth = DefaultDepth(ADisplay, DefaultScreen(ADisplay));
    if (depth < 24)
        throw Exception(Format("display %s has a colour depth of %d bits; the windows need 24 (true colour)",
                               DisplayString(ADisplay), depth));
}

} // namespace

// ---------------------------------------------------------------- forms_platform

namespace forms_platform {

bool OpenDisplay()
{
    if (GDisplayOpen) return true;
    GDisplayProblem.clear();
    GLFWLastError.clear();
    glfwSetErrorCallback(GLFWErrorCallback);
    if (!glfwInit()) {
        GDisplayProblem = TakeGLFWError("GLFW could not start");
        return false;
    }
    InstallXErrorHandlers();
    auto& device = platform::EGLDevice::Instance();
    try {
        auto* display = static_cast<Display*>(glfwGetX11Display());
        CheckDisplayDepth(display);
        device.UseX11Display(display);
        try {
            device.OpenDisplay();
        } catch (const std::exception& e) {
            // The display stays unused: the program may go on without one.
            device.UseX11Display(nullptr);
            throw Exception(Format("display %s offers no OpenGL through EGL (%s)", DisplayString(display), e.what()));
        }
    } catch (const std::exception& e) {
        GDisplayProblem = e.what();
        Log::d(std::string("<WARNING> ") + e.what());
        glfwTerminate();
        return false;
    }
    GDisplayOpen = true;
    KeyIsDown = [](TKeyboardKey AKey) { return AKey == TKeyboardKey::LeftAlt && GLeftAltDown; };
    return true;
}

void CloseDisplay()
{
    if (!GDisplayOpen) return;
    glfwTerminate();
    GCloseRequests.clear();
    GInput.clear();
    GDisplayOpen = false;
    GLeftAltDown = false;
    KeyIsDown = [](TKeyboardKey) { return false; };
}

void PumpEvents(int AMaxWaitMs)
{
    if (!GDisplayOpen) return;
    InstallXErrorHandlers();
    auto* display = static_cast<Display*>(glfwGetX11Display());
    // Waits as GLFW would (events queued or arriving on the connection), and
    // for our wake-up besides.
    const int wake = WakeFd();
    if (AMaxWaitMs > 0 && display && XPending(display) == 0) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        poll(fds, wake >= 0 ? 2 : 1, AMaxWaitMs);
    }
    if (wake >= 0) {
        uint64_t count = 0;
        while (read(wake, &count, sizeof(count)) > 0) {
        }
    }
    glfwPollEvents();
    InstallXErrorHandlers();
    // One at a time from the front: a handler's modal loop pumps (and serves)
    // what came after it, in order.
    while (!GInput.empty()) {
        TInputEvent e = std::move(GInput.front());
        GInput.pop_front();
        if (std::find(GLiveWindows.begin(), GLiveWindows.end(), e.Window) != GLiveWindows.end())
            Dispatch(e.Window, e.Work);
    }
    std::vector<GLFWwindow*> requests;
    requests.swap(GCloseRequests);
    for (GLFWwindow* w : requests)
        if (std::find(GLiveWindows.begin(), GLiveWindows.end(), w) != GLiveWindows.end())
            Dispatch(w, [](TForm& f) { f.Close(); });
}

std::string DisplayProblem() { return GDisplayProblem; }

int RefreshRate()
{
    if (!GDisplayOpen) return 0;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? std::max(0, mode->refreshRate) : 0;
}

void Wake()
{
    const int wake = WakeFd();
    if (wake < 0) return;
    const uint64_t one = 1;
    // Full (its count at the maximum) means a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof(one));
}

void ReleasePainter()
{
    auto& p = Painter();
    if (!p.Context) return;
    if (platform::EGLDevice::Instance().HasContext()) {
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
    p = TPainterResources();
}

void RenderFormToBitmap(TForm& AForm, TBitmap& ABitmap)
{
    Painter().Ensure();
    const int w = std::max(1, AForm.ClientWidth()), h = std::max(1, AForm.ClientHeight());
    const GLint previous = GLInteger(GL_FRAMEBUFFER_BINDING);
    TColorTarget target;
    TScopeGuard rebind([previous] { glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous)); });
    target.Bind(w, h, "TFormPainter.Target");
    RenderForm(AForm, w, h);
    ReadInto(ABitmap, w, h);
}

} // namespace forms_platform

// ---------------------------------------------------------------- the form's window

namespace {

class TGLFWFormWindow final : public TFormWindow {
public:
    explicit TGLFWFormWindow(TForm& AForm);
    ~TGLFWFormWindow() override;
    void SetCaption(const std::string& ACaption) override;
    void SetClientSize(int AWidth, int AHeight) override;
    void SetMinClientSize(int AWidth, int AHeight) override;
    void Paint() override;
    void Screenshot(TBitmap& ABitmap) const override;
    unsigned long NativeId() const override;
    void BringToFront() override;

private:
    // Fits the hidden window into the screen's work area and centres it when the form asks.
    void Place(TForm& AForm);
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace

struct TGLFWFormWindow::TImpl {
    TForm& Form;
    GLFWwindow* Window = nullptr;
    void* Surface = nullptr;
    // The last picture presented, kept on the GPU for a screenshot: the form
    // is painted here and copied to the window's back buffer on the GPU.
    TColorTarget Picture;
    explicit TImpl(TForm& AForm) : Form(AForm) {}
    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;
    ~TImpl()
    {
        if (Surface) platform::EGLDevice::Instance().DestroySurface(Surface);
        if (!Window) return;
        {
            std::lock_guard lock(GWindowsLock);
            std::erase(GWindowIds, static_cast<unsigned long>(glfwGetX11Window(Window)));
        }
        std::erase(GLiveWindows, Window);
        // Its input goes with it (a new window may come at the same address).
        std::erase_if(GInput, [this](const TInputEvent& e) { return e.Window == Window; });
        glfwDestroyWindow(Window);
        InstallXErrorHandlers();
    }
};

TGLFWFormWindow::TGLFWFormWindow(TForm& AForm) : FImpl(std::make_unique<TImpl>(AForm))
{
    if (!forms_platform::OpenDisplay())
        throw EInvalidOperation("no display to show a form on: " + forms_platform::DisplayProblem());
    const TWindowHints hints = WindowHintsFor(AForm.BorderStyle, AForm.BorderIcons);
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, hints.Resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, hints.Decorated ? GLFW_TRUE : GLFW_FALSE);
    // Made hidden: the window manager reads the hints and the place when the
    // window is mapped, so they go on before.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    const int w = std::max(1, AForm.ClientWidth()), h = std::max(1, AForm.ClientHeight());
    GLFWLastError.clear();
    FImpl->Window = glfwCreateWindow(w, h, AForm.Caption().c_str(), nullptr, nullptr);
    InstallXErrorHandlers();
    if (!FImpl->Window) throw EInvalidOperation("cannot create a window: " + TakeGLFWError("GLFW gave no reason"));
    {
        std::lock_guard lock(GWindowsLock);
        GWindowIds.push_back(static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)));
    }
    GLiveWindows.push_back(FImpl->Window);
    SetWindowManagerHints(glfwGetX11Display(), static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)), hints);
    Place(AForm);
    glfwSetWindowUserPointer(FImpl->Window, &AForm);
    SetMinClientSize(AForm.MinClientWidth(), AForm.MinClientHeight());
    glfwSetWindowSizeCallback(FImpl->Window, SizeCallback);
    glfwSetCursorPosCallback(FImpl->Window, CursorPosCallback);
    glfwSetMouseButtonCallback(FImpl->Window, MouseButtonCallback);
    glfwSetKeyCallback(FImpl->Window, KeyCallback);
    glfwSetCharCallback(FImpl->Window, CharCallback);
    glfwSetScrollCallback(FImpl->Window, ScrollCallback);
    glfwSetWindowCloseCallback(FImpl->Window, CloseCallback);
    glfwSetWindowRefreshCallback(FImpl->Window, RefreshCallback);
    auto& device = platform::EGLDevice::Instance();
    if (!device.HasContext()) device.CreateContext();
    FImpl->Surface = device.CreateWindowSurface(static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)));
    // Mapped now, raised and given the focus (GLFW's focus on show).
    glfwShowWindow(FImpl->Window);
    InstallXErrorHandlers();
}

void TGLFWFormWindow::Place(TForm& AForm)
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) return;
    int ax = 0, ay = 0, aw = 0, ah = 0;
    glfwGetMonitorWorkarea(monitor, &ax, &ay, &aw, &ah);
    InstallXErrorHandlers();
    if (aw <= 0 || ah <= 0) return;
    // The frame the window manager will give it (nothing without one).
    int left = 0, top = 0, right = 0, bottom = 0;
    if (WindowManagerRunning(glfwGetX11Display())) glfwGetWindowFrameSize(FImpl->Window, &left, &top, &right, &bottom);
    InstallXErrorHandlers();
    GLFWLastError.clear();
    // A window larger than the work area is fitted into it, and the form
    // with its aligned controls follows.
    int w = std::max(1, AForm.ClientWidth()), h = std::max(1, AForm.ClientHeight());
    const int fitW = std::max(1, std::min(w, aw - left - right)), fitH = std::max(1, std::min(h, ah - top - bottom));
    if (fitW != w || fitH != h) {
        w = fitW;
        h = fitH;
        glfwSetWindowSize(FImpl->Window, w, h);
        AForm.SetClientWidth(w);
        AForm.SetClientHeight(h);
    }
    if (AForm.Position == TFormPosition::ScreenCenter) {
        // The frame's middle on the work area's (the position is the client area's).
        const int x = ax + (aw - (w + left + right)) / 2 + left, y = ay + (ah - (h + top + bottom)) / 2 + top;
        glfwSetWindowPos(FImpl->Window, x, y);
    }
    InstallXErrorHandlers();
}

void TGLFWFormWindow::BringToFront()
{
    if (!glfwGetWindowAttrib(FImpl->Window, GLFW_VISIBLE)) glfwShowWindow(FImpl->Window);
    glfwFocusWindow(FImpl->Window);
    InstallXErrorHandlers();
}

// The window goes with its implementation, also when the constructor fails half-way.
TGLFWFormWindow::~TGLFWFormWindow() = default;

void TGLFWFormWindow::SetCaption(const std::string& ACaption)
{
    glfwSetWindowTitle(FImpl->Window, ACaption.c_str());
    InstallXErrorHandlers();
}

void TGLFWFormWindow::SetClientSize(int AWidth, int AHeight) { glfwSetWindowSize(FImpl->Window, AWidth, AHeight); }

// Window managers keep to the limits (the size hints); SizeCallback keeps to
// them where none does.
void TGLFWFormWindow::SetMinClientSize(int AWidth, int AHeight)
{
    glfwSetWindowSizeLimits(FImpl->Window, AWidth > 0 ? AWidth : GLFW_DONT_CARE, AHeight > 0 ? AHeight : GLFW_DONT_CARE,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    InstallXErrorHandlers();
}

void TGLFWFormWindow::Paint()
{
    auto& device = platform::EGLDevice::Instance();
    int w = 0, h = 0;
    glfwGetFramebufferSize(FImpl->Window, &w, &h);
    if (w <= 0 || h <= 0) return;
    InstallXErrorHandlers();
    device.MakeCurrentOn(FImpl->Surface);
    // Offscreen work goes on without a surface, as before the window was shown.
    TScopeGuard offscreen([&device] {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        device.MakeCurrent();
    });
    FImpl->Picture.Bind(w, h, "TFormWindow.Picture");
    RenderForm(FImpl->Form, w, h);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    device.SwapBuffers(FImpl->Surface);
}

void TGLFWFormWindow::Screenshot(TBitmap& ABitmap) const
{
    const TColorTarget& picture = FImpl->Picture;
    if (!picture.FrameBuffer) {
        ABitmap.Assign(nullptr);
        return;
    }
    const GLint previous = GLInteger(GL_READ_FRAMEBUFFER_BINDING);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.FrameBuffer.Get());
    TScopeGuard rebind([previous] { glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous)); });
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    ReadInto(ABitmap, picture.Width, picture.Height);
}

unsigned long TGLFWFormWindow::NativeId() const { return static_cast<unsigned long>(glfwGetX11Window(FImpl->Window)); }

// ---------------------------------------------------------------- start-up

namespace {
const TFormsWindowSystem WindowSystem = {
    forms_platform::OpenDisplay,
    forms_platform::CloseDisplay,
    forms_platform::PumpEvents,
    forms_platform::Wake,
    forms_platform::RenderFormToBitmap,
    forms_platform::ReleasePainter,
    [](TForm& AForm) -> std::unique_ptr<TFormWindow> { return std::make_unique<TGLFWFormWindow>(AForm); },
    forms_platform::DisplayProblem,
    forms_platform::RefreshRate,
};

void WindowsInitialize() { InstallFormsWindowSystem(&WindowSystem); }
void WindowsFinalize() { InstallFormsWindowSystem(nullptr); }

const TUnitEntry Units[] = {
    {"Platform.Forms.OpenGL", WindowsInitialize, WindowsFinalize},
};
const TUnitLayer Layer = MakeUnitLayer("platform/windows", Units);
} // namespace

const TUnitLayer& PlatformWindowsUnits() { return Layer; }

} // namespace korvane
