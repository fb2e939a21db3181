#pragma once
// The OpenGL basics every OpenGL user of the framework shares, from the form
// painter up to the render passes: GL errors by name, the check that GL is
// entered on the context's thread, queries, the owned and labelled GL name,
// debug groups and the texture-binding scope. It speaks in plain integers, so
// headers can hold GL names without bringing in the GL headers.
//
// Everything here runs on the thread whose OpenGL context is current.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// ---------------------------------------------------------------------------
// Errors

// Reads errors through AReadError until it answers 0 or 16 reads were made;
// answers the OR of the codes read. ClearGLErrors reads glGetError.
using TGLErrorReader = uint32_t (*)();
uint32_t DrainGLErrors(TGLErrorReader AReadError);

// The name of an OpenGL error code as the GL headers spell it
// ("GL_INVALID_OPERATION"); a code GL does not define as "GL error 0x....".
std::string GLErrorName(uint32_t ACode);
// Reads errors through AReadError as DrainGLErrors does and answers their
// names in the order read, separated by ", " (empty when none was pending).
std::string DrainGLErrorNames(TGLErrorReader AReadError);
// DrainGLErrorNames of glGetError: the pending errors, by name, cleared.
std::string ClearGLErrorNames();

// ---------------------------------------------------------------------------
// Thread checks

// OpenGL calls only reach the context on the thread it is current on; on any
// other thread they do nothing or crash. Builds with KORVANE_GL_THREAD_CHECKS
// (debug and test builds) check this where the framework enters GL and raise
// EInvalidOperation naming AEntryPoint; other builds check nothing.
void CheckGLThread(std::string_view AEntryPoint);
// True when the program's OpenGL context exists and is not current on the
// calling thread (what CheckGLThread refuses).
bool OffGLThread();

// ---------------------------------------------------------------------------
// Queries

// True when an OpenGL context is current on the calling thread; GL calls need one.
bool GLContextCurrent();
// glGetString as text; empty when GL answers nothing.
std::string GLString(uint32_t AName);
// glGetIntegerv of a single value.
int32_t GLInteger(uint32_t AName);
// The binding query of a texture target (GL_TEXTURE_BINDING_2D for
// GL_TEXTURE_2D ...); 0 for one whose new names are not bound on creation.
uint32_t GLTextureBindingOf(uint32_t ATarget);

// ---------------------------------------------------------------------------
// The state record's listener

// The framework keeps one record of the GL state it sets (program, texture
// units, capabilities, depth, viewport, blending), above this layer. GL work
// that changes such state without going through the record (the form
// painter, a user's or a test's own GL), or frees an object the record may
// hold, tells the record through the listener it installs at start-up.
class IGLStateListener {
public:
    // State the record holds may have changed behind it: it must set or read
    // every value anew.
    virtual void GLStateChangedElsewhere() = 0;
    // A texture was deleted: GL unbinds it from every unit.
    virtual void GLTextureDeleted(uint32_t AName) = 0;

protected:
    ~IGLStateListener() = default;
};
// nullptr removes the listener.
void SetGLStateListener(IGLStateListener* AListener);
// Tells the listener, if there is one, that GL state changed behind the record.
void NotifyGLStateChangedElsewhere();

// ---------------------------------------------------------------------------
// Whole images between GPU and CPU

// How many whole images the program read back from the GPU (frames, window
// pictures) and how many bitmaps the form painter uploaded, since start. A
// frame moves only when someone reads its pixels; these let a test see that.
struct TGLTransferCounts {
    int64_t ReadBacks = 0;
    int64_t PainterUploads = 0;
};
TGLTransferCounts GLTransferCounts();
void CountGLReadBack();
void CountGLPainterUpload();
// Reads AWidth x AHeight BGRA pixels from the bound read frame buffer's read
// buffer and writes them top row first into rows APitch bytes apart at ADest
// (GL keeps the bottom row first); counts one read-back.
void ReadGLPixelsTopFirst(int AWidth, int AHeight, uint8_t* ADest, int64_t APitch);

// ---------------------------------------------------------------------------
// Owned GL names

// The kinds of GL object the framework makes; each has its own create and
// delete calls and its own debug-label namespace.
enum class TGLObjectKind : uint8_t { Buffer, FrameBuffer, RenderBuffer, Texture, Program, Shader, VertexArray };

// A GL object's name that deletes the object when it goes. Move-only;
// Release() hands the name over without deleting it. Deleting needs a current
// context: without one the name is dropped (the context, and its objects,
// are gone or belong to another thread) and the drop is logged as a warning.
class TGLName {
public:
    TGLName() noexcept = default;
    // Takes over AName, an object of AKind made elsewhere (0 holds nothing).
    TGLName(TGLObjectKind AKind, uint32_t AName) noexcept : FKind(AKind), FName(AName) {}
    // Makes a new object of AKind and labels it with ALabel. ATarget is the
    // bind target of a texture and the type of a shader; the other kinds
    // ignore it. Generated names are bound once (and the binding put back) so
    // that the object exists at once, as labels and queries need.
    static TGLName Create(TGLObjectKind AKind, std::string_view ALabel, uint32_t ATarget = 0);

    ~TGLName() { Reset(); }
    TGLName(TGLName&& AOther) noexcept : FKind(AOther.FKind), FName(AOther.Release()) {}
    TGLName& operator=(TGLName&& AOther) noexcept;
    TGLName(const TGLName&) = delete;
    TGLName& operator=(const TGLName&) = delete;

    uint32_t Get() const noexcept { return FName; }
    explicit operator bool() const noexcept { return FName != 0; }
    TGLObjectKind Kind() const noexcept { return FKind; }
    // Forgets the name without deleting the object and answers it.
    uint32_t Release() noexcept;
    // Deletes the object now (when there is one) and holds nothing.
    void Reset() noexcept;
    // Labels the object (see LabelGLObject).
    void Label(std::string_view ALabel) const;

private:
    TGLObjectKind FKind = TGLObjectKind::Buffer;
    uint32_t FName = 0;
};

// The highest name of AKind that TGLName::Create has made so far (0: none).
// OpenGL cannot list its objects: a walk over the names up to this one finds
// every object of the kind the framework made, however the driver hands its
// names out (tests count what is alive so).
uint32_t HighestGLName(TGLObjectKind AKind);

// Compiles a shader stage of AType (GL_VERTEX_SHADER ...) from ASource as an
// object labelled ALabel; raises Exception "ALabel: <compile log>" when GL
// does not compile it (the stage is deleted then).
TGLName CompileGLShader(uint32_t AType, std::string_view ASource, std::string_view ALabel);
// Links AProgram from the stages attached to it; raises Exception
// "ALabel: <link log>" when GL does not link it.
void LinkGLProgram(uint32_t AProgram, std::string_view ALabel);

// Gives an object a debug label, "Class.Role" such as "TMeshBufferObject.Vertex",
// when the context has KHR_debug (core from GL 4.3); nothing otherwise or for
// name 0. Labels longer than GL takes are cut.
void LabelGLObject(TGLObjectKind AKind, uint32_t AName, std::string_view ALabel);
// True when the current context takes debug labels and messages.
bool HasGLDebug();

// A KHR_debug group around a piece of work (a render pass): debuggers and the
// debug output show the work's GL calls under AName. Nothing without KHR_debug.
class TGLDebugGroup {
public:
    explicit TGLDebugGroup(std::string_view AName);
    ~TGLDebugGroup();
    TGLDebugGroup(const TGLDebugGroup&) = delete;
    TGLDebugGroup& operator=(const TGLDebugGroup&) = delete;

private:
    bool FPushed = false;
};

// Remembers the active texture unit and the texture bound to a target on it,
// and puts both back when it ends.
class TGLTextureBindingScope {
public:
    TGLTextureBindingScope(uint32_t ABindingQuery, uint32_t ATarget);
    ~TGLTextureBindingScope();
    TGLTextureBindingScope(const TGLTextureBindingScope&) = delete;
    TGLTextureBindingScope& operator=(const TGLTextureBindingScope&) = delete;

private:
    uint32_t FTarget;
    int32_t FBinding = 0;
    int32_t FActiveUnit = 0;
};

} // namespace korvane
