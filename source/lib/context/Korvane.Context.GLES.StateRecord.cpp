/*
 * Keeps one cached record of GL state. Each setter compares against the cached value and calls GL
 * only when the value changes, and each getter asks the driver only while its value is marked
 * unknown. Unknown is kept as 0xFFFFFFFF for enums and names, as 2 for three-state flags, and as
 * explicit flags for the viewport and the blend mask. A listener installed at start-up resets the
 * record when other GL code reports changes, and it clears deleted texture names from the
 * bindings. TGLTextureBindScope builds on the record to bind a texture for a while and then
 * restore both the earlier binding and the earlier active unit.
 */
#include "Korvane.Context.GLES.StateRecord.h"

#include <epoxy/gl.h>

#include "Platform.OpenGL.h"

namespace korvane {

namespace {

// Maps a recorded capability to its GL enum; a value outside the enum falls back to GL_BLEND.
GLenum CapabilityToGL(TGLCapability ACapability)
{
    switch (ACapability) {
    case TGLCapability::Blend: return GL_BLEND;
    case TGLCapability::DepthTest: return GL_DEPTH_TEST;
    case TGLCapability::CullFace: return GL_CULL_FACE;
    case TGLCapability::ScissorTest: return GL_SCISSOR_TEST;
    case TGLCapability::StencilTest: return GL_STENCIL_TEST;
    case TGLCapability::PolygonOffsetFill: return GL_POLYGON_OFFSET_FILL;
    }
    return GL_BLEND;
}

// The binding query of each target slot, in the order of TargetSlot.
constexpr GLenum BindingQueries[TGLStateRecord::TargetCount] = {
    GL_TEXTURE_BINDING_1D,        GL_TEXTURE_BINDING_2D,        GL_TEXTURE_BINDING_3D,
    GL_TEXTURE_BINDING_CUBE_MAP,  GL_TEXTURE_BINDING_2D_ARRAY,  GL_TEXTURE_BINDING_RECTANGLE,
    GL_TEXTURE_BINDING_BUFFER,    GL_TEXTURE_BINDING_2D_MULTISAMPLE};

// The record knows blending per draw buffer; GL_BLEND on its own sets them all.
constexpr uint32_t AllBuffers = 0xFFFFFFFFu;

// Listens to the GL code under the record: it is installed at start-up.
class TRecordListener final : public IGLStateListener {
public:
    // Any GL work done outside the record throws the whole record away.
    void GLStateChangedElsewhere() override { GLState().Invalidate(); }
    void GLTextureDeleted(uint32_t AName) override { GLState().TextureDeleted(AName); }
};
// The one listener object, registered by GLStateRecordInitialize and removed by
// GLStateRecordFinalize.
TRecordListener GListener;

} // namespace

TGLStateRecord& GLState()
{
    // A function-local static, so it is built on first use and every caller shares it.
    static TGLStateRecord record;
    return record;
}

std::array<std::array<uint32_t, TGLStateRecord::TargetCount>, TGLStateRecord::UnitCount>
TGLStateRecord::UnknownTextures()
{
    std::array<std::array<uint32_t, TargetCount>, UnitCount> result;
    for (auto& unit : result) unit.fill(Unknown);
    return result;
}

std::array<uint8_t, GLCapabilityCount> TGLStateRecord::UnknownCapabilities()
{
    std::array<uint8_t, GLCapabilityCount> result;
    result.fill(2);
    return result;
}

// Returns TargetCount for any target not listed, which callers take as the sign to go straight to
// GL.
uint32_t TGLStateRecord::TargetSlot(uint32_t ATarget)
{
    switch (ATarget) {
    case GL_TEXTURE_1D: return 0;
    case GL_TEXTURE_2D: return 1;
    case GL_TEXTURE_3D: return 2;
    case GL_TEXTURE_CUBE_MAP: return 3;
    case GL_TEXTURE_2D_ARRAY: return 4;
    case GL_TEXTURE_RECTANGLE: return 5;
    case GL_TEXTURE_BUFFER: return 6;
    case GL_TEXTURE_2D_MULTISAMPLE: return 7;
    default: return TargetCount;
    }
}

// ---------------------------------------------------------------------------
// Program

void TGLStateRecord::UseProgram(uint32_t AProgram)
{
    // While FProgram is Unknown no real program matches it, so the first call always reaches GL.
    if (FProgram == AProgram) return;
    glUseProgram(AProgram);
    FProgram = AProgram;
}

uint32_t TGLStateRecord::Program()
{
    // The driver is asked only while the value is unknown; afterwards the cached value answers.
    if (FProgram == Unknown) FProgram = static_cast<uint32_t>(GLInteger(GL_CURRENT_PROGRAM));
    return FProgram;
}

// ---------------------------------------------------------------------------
// Texture units

void TGLStateRecord::SetActiveUnit(uint32_t AUnit)
{
    if (FActiveUnit == AUnit) return;
    glActiveTexture(GL_TEXTURE0 + AUnit);
    FActiveUnit = AUnit;
}

uint32_t TGLStateRecord::ActiveUnit()
{
    // GL reports the unit as a GL_TEXTUREi enum; subtracting GL_TEXTURE0 gives the index, so
    // GL_TEXTURE3 becomes 3.
    if (FActiveUnit == Unknown) FActiveUnit = static_cast<uint32_t>(GLInteger(GL_ACTIVE_TEXTURE)) - GL_TEXTURE0;
    return FActiveUnit;
}

void TGLStateRecord::BindTexture(uint32_t ATarget, uint32_t AName)
{
    const uint32_t unit = ActiveUnit();
    const uint32_t slot = TargetSlot(ATarget);
    // Units from 32 on and untracked targets are bound directly and leave the table untouched.
    if (unit >= UnitCount || slot >= TargetCount) {
        glBindTexture(ATarget, AName);
        return;
    }
    uint32_t& bound = FTextures[unit][slot];
    // Binding the name that is already recorded makes no GL call.
    if (bound == AName) return;
    glBindTexture(ATarget, AName);
    bound = AName;
}

void TGLStateRecord::BindTextureOnUnit(uint32_t AUnit, uint32_t ATarget, uint32_t AName)
{
    SetActiveUnit(AUnit);
    BindTexture(ATarget, AName);
}

uint32_t TGLStateRecord::QueryBinding(uint32_t AUnit, uint32_t ATarget)
{
    const uint32_t active = ActiveUnit();
    // The unit is switched only for the query and then switched back, so FActiveUnit stays true
    // without being updated.
    if (active != AUnit) glActiveTexture(GL_TEXTURE0 + AUnit);
    const uint32_t slot = TargetSlot(ATarget);
    // An untracked target takes its query from GLTextureBindingOf; a query of 0 reports name 0.
    const GLenum query = slot < TargetCount ? BindingQueries[slot] : GLTextureBindingOf(ATarget);
    const auto name = query ? static_cast<uint32_t>(GLInteger(query)) : 0u;
    if (active != AUnit) glActiveTexture(GL_TEXTURE0 + active);
    return name;
}

uint32_t TGLStateRecord::BoundTexture(uint32_t AUnit, uint32_t ATarget)
{
    const uint32_t slot = TargetSlot(ATarget);
    if (AUnit >= UnitCount || slot >= TargetCount) return QueryBinding(AUnit, ATarget);
    uint32_t& bound = FTextures[AUnit][slot];
    // A tracked slot asks GL once and then answers from the table.
    if (bound == Unknown) bound = QueryBinding(AUnit, ATarget);
    return bound;
}

void TGLStateRecord::TextureDeleted(uint32_t AName)
{
    if (AName == 0) return;
    // Every unit and target that held the name now holds 0, while unknown entries stay unknown.
    for (auto& unit : FTextures)
        for (uint32_t& bound : unit)
            if (bound == AName) bound = 0;
}

// ---------------------------------------------------------------------------
// Capabilities

void TGLStateRecord::SetCapability(TGLCapability ACapability, bool AEnabled)
{
    uint8_t& known = FCapabilities[static_cast<size_t>(ACapability)];
    // glEnable(GL_BLEND) sets every draw buffer, so the mask becomes all or none; for example,
    // after buffer 1 was turned off the mask is 0xFFFFFFFD, which differs from all-on, so enabling
    // Blend calls GL again.
    if (ACapability == TGLCapability::Blend) {
        const uint32_t mask = AEnabled ? AllBuffers : 0u;
        if (FBlendMaskKnown && FBlendMask == mask) return;
        FBlendMask = mask;
        FBlendMaskKnown = true;
    } else if (known == uint8_t(AEnabled)) {
        return;
    }
    if (AEnabled) glEnable(CapabilityToGL(ACapability));
    else glDisable(CapabilityToGL(ACapability));
    known = uint8_t(AEnabled);
}

bool TGLStateRecord::Capability(TGLCapability ACapability)
{
    uint8_t& known = FCapabilities[static_cast<size_t>(ACapability)];
    // While the blend mask is known, Blend is answered from buffer 0's bit.
    if (ACapability == TGLCapability::Blend && FBlendMaskKnown) return (FBlendMask & 1u) != 0;
    if (known == 2) known = glIsEnabled(CapabilityToGL(ACapability)) ? 1 : 0;
    return known == 1;
}

void TGLStateRecord::SetBlendingOfBuffer(uint32_t ABuffer, bool AEnabled)
{
    // A call is skipped only when the mask is known and the bit already matches; buffers from 32
    // on always reach GL.
    if (ABuffer < 32 && FBlendMaskKnown && ((FBlendMask >> ABuffer) & 1u) == uint32_t(AEnabled)) return;
    if (AEnabled) glEnablei(GL_BLEND, ABuffer);
    else glDisablei(GL_BLEND, ABuffer);
    // A buffer beyond the mask leaves the blending of every buffer unknown.
    if (ABuffer >= 32) {
        FBlendMaskKnown = false;
        FCapabilities[size_t(TGLCapability::Blend)] = 2;
        return;
    }
    // Without a known mask one buffer's state cannot fill in the others, so the mask stays
    // unknown.
    if (!FBlendMaskKnown) {
        // Only this buffer is known now; buffer 0 answers Capability(Blend).
        if (ABuffer == 0) FCapabilities[size_t(TGLCapability::Blend)] = uint8_t(AEnabled);
        return;
    }
    const uint32_t bit = 1u << ABuffer;
    // For example, with the mask 0xFFFFFFFF, turning off buffer 2 gives 0xFFFFFFFB, and the Blend
    // entry follows bit 0.
    FBlendMask = AEnabled ? (FBlendMask | bit) : (FBlendMask & ~bit);
    FCapabilities[size_t(TGLCapability::Blend)] = uint8_t((FBlendMask & 1u) != 0);
}

// ---------------------------------------------------------------------------
// Depth, colour, faces

void TGLStateRecord::SetDepthFunc(uint32_t AFunc)
{
    if (FDepthFunc == AFunc) return;
    glDepthFunc(AFunc);
    FDepthFunc = AFunc;
}

uint32_t TGLStateRecord::DepthFunc()
{
    if (FDepthFunc == Unknown) FDepthFunc = static_cast<uint32_t>(GLInteger(GL_DEPTH_FUNC));
    return FDepthFunc;
}

void TGLStateRecord::SetDepthMask(bool AWrite)
{
    // FDepthMask holds 0, 1 or 2 for unknown, so a bool compares unequal until the value is known.
    if (FDepthMask == uint8_t(AWrite)) return;
    glDepthMask(AWrite ? GL_TRUE : GL_FALSE);
    FDepthMask = uint8_t(AWrite);
}

bool TGLStateRecord::DepthMask()
{
    if (FDepthMask == 2) {
        GLboolean write = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &write);
        FDepthMask = write ? 1 : 0;
    }
    return FDepthMask == 1;
}

void TGLStateRecord::SetColorMask(bool AWrite)
{
    // As with the depth mask, 2 means unknown, so the first call always reaches GL.
    if (FColorMask == uint8_t(AWrite)) return;
    const GLboolean write = AWrite ? GL_TRUE : GL_FALSE;
    glColorMask(write, write, write, write);
    FColorMask = uint8_t(AWrite);
}

void TGLStateRecord::SetCullFace(uint32_t AFace)
{
    if (FCullFace == AFace) return;
    glCullFace(AFace);
    FCullFace = AFace;
}

void TGLStateRecord::SetFrontFace(uint32_t AOrientation)
{
    if (FFrontFace == AOrientation) return;
    glFrontFace(AOrientation);
    FFrontFace = AOrientation;
}

// ---------------------------------------------------------------------------
// Viewport

void TGLStateRecord::SetViewport(const TGLViewport& AViewport)
{
    // The known flag is needed because the default zero viewport could be a real one.
    if (FViewportKnown && FViewport == AViewport) return;
    glViewport(AViewport.X, AViewport.Y, AViewport.Width, AViewport.Height);
    FViewport = AViewport;
    FViewportKnown = true;
}

TGLViewport TGLStateRecord::Viewport()
{
    if (!FViewportKnown) {
        GLint v[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, v);
        FViewport = {v[0], v[1], v[2], v[3]};
        FViewportKnown = true;
    }
    return FViewport;
}

// ---------------------------------------------------------------------------
// Blending

void TGLStateRecord::SetBlendEquation(uint32_t AColor, uint32_t AAlpha)
{
    if (FBlendEquation[0] == AColor && FBlendEquation[1] == AAlpha) return;
    glBlendEquationSeparate(AColor, AAlpha);
    FBlendEquation = {AColor, AAlpha};
}

void TGLStateRecord::SetBlendFunc(uint32_t AColorSource, uint32_t AColorDest, uint32_t AAlphaSource,
                                  uint32_t AAlphaDest)
{
    const std::array<uint32_t, 4> func{AColorSource, AColorDest, AAlphaSource, AAlphaDest};
    if (FBlendFunc == func) return;
    glBlendFuncSeparate(AColorSource, AColorDest, AAlphaSource, AAlphaDest);
    FBlendFunc = func;
}

void TGLStateRecord::SetBlendEquationOfBuffer(uint32_t ABuffer, uint32_t AColor, uint32_t AAlpha)
{
    // The per-buffer call is not compared against anything; the cached equation of all buffers
    // becomes unknown, so the next SetBlendEquation always reaches GL.
    glBlendEquationSeparatei(ABuffer, AColor, AAlpha);
    FBlendEquation = {Unknown, Unknown};
}

void TGLStateRecord::SetBlendFuncOfBuffer(uint32_t ABuffer, uint32_t AColorSource, uint32_t AColorDest,
                                          uint32_t AAlphaSource, uint32_t AAlphaDest)
{
    // Same as the equation: the factors of all buffers are unknown after one buffer changes.
    glBlendFuncSeparatei(ABuffer, AColorSource, AColorDest, AAlphaSource, AAlphaDest);
    FBlendFunc = {Unknown, Unknown, Unknown, Unknown};
}

// ---------------------------------------------------------------------------
// Stencil

void TGLStateRecord::SetStencilFunc(uint32_t AFunc, int32_t ARef, uint32_t AMask)
{
    // While FStencilFunc is Unknown the comparison fails whatever the reference and mask are.
    if (FStencilFunc == AFunc && FStencilRef == ARef && FStencilValueMask == AMask) return;
    glStencilFunc(AFunc, ARef, AMask);
    FStencilFunc = AFunc;
    FStencilRef = ARef;
    FStencilValueMask = AMask;
}

void TGLStateRecord::SetStencilOp(uint32_t AFail, uint32_t AZFail, uint32_t AZPass)
{
    const std::array<uint32_t, 3> op{AFail, AZFail, AZPass};
    if (FStencilOp == op) return;
    glStencilOp(AFail, AZFail, AZPass);
    FStencilOp = op;
}

void TGLStateRecord::SetTwoSidedStencil(const std::array<uint32_t, 3>& ABackOps, uint32_t ABackMask,
                                        const std::array<uint32_t, 3>& AFrontOps, uint32_t AFrontMask)
{
    // Uses the two-sided stencil extension and writes the back face, then the front face; the
    // active stencil face is left at GL_FRONT.
    glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    glActiveStencilFaceEXT(GL_BACK);
    glStencilOp(ABackOps[0], ABackOps[1], ABackOps[2]);
    glStencilMask(ABackMask);
    glActiveStencilFaceEXT(GL_FRONT);
    glStencilOp(AFrontOps[0], AFrontOps[1], AFrontOps[2]);
    glStencilMask(AFrontMask);
    // Both the operations and the function are forgotten, so the next SetStencilOp or
    // SetStencilFunc always reaches GL.
    FStencilOp = {Unknown, Unknown, Unknown};
    FStencilFunc = Unknown;
}

// ---------------------------------------------------------------------------
// Keeping the record true

void TGLStateRecord::Invalidate() { *this = TGLStateRecord(); }

// Binds on whichever unit is active at construction.
TGLTextureBindScope::TGLTextureBindScope(uint32_t ATarget, uint32_t AName)
    : TGLTextureBindScope(GLState().ActiveUnit(), ATarget, AName)
{
}

TGLTextureBindScope::TGLTextureBindScope(uint32_t AUnit, uint32_t ATarget, uint32_t AName)
    : FTarget(ATarget), FUnit(AUnit)
{
    TGLStateRecord& state = GLState();
    // The active unit is recorded before BindTextureOnUnit changes it.
    FActive = state.ActiveUnit();
    // The earlier binding is read before the new bind and may ask GL once.
    FPrevious = state.BoundTexture(AUnit, ATarget);
    state.BindTextureOnUnit(AUnit, ATarget, AName);
}

TGLTextureBindScope::~TGLTextureBindScope()
{
    TGLStateRecord& state = GLState();
    // The binding goes back first, because BindTextureOnUnit makes FUnit active; the earlier
    // active unit is restored last.
    state.BindTextureOnUnit(FUnit, FTarget, FPrevious);
    state.SetActiveUnit(FActive);
}

namespace units {
// Installs the listener that keeps the record in step with GL work done elsewhere.
void GLStateRecordInitialize() { SetGLStateListener(&GListener); }
// Removes the listener, so later notifications no longer reach the record.
void GLStateRecordFinalize() { SetGLStateListener(nullptr); }
} // namespace units

} // namespace korvane
