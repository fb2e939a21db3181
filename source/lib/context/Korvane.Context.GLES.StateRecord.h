#pragma once
// The record of the GL state the framework sets: the program in use, the
// active texture unit and the textures bound on each unit, the capabilities
// (blending, depth test, face culling, scissor and stencil tests, polygon
// offset), the depth function and write mask, the colour write mask, the
// faces culled, the viewport, the blend equation and factors and the stencil
// function and operations. There is one GL context in the program, so there
// is one record; the render context reaches it through GLState().
//
// The record is the only place that sets or reads the state it holds: a
// setter whose value the record already holds makes no GL call, and a getter
// answers from the record without asking the driver. A value is asked of the
// driver only while the record does not know it: at first, and after GL code
// that does not go through the record (the form painter, a user's own GL)
// has said so through NotifyGLStateChangedElsewhere (Platform.OpenGL.h).
//
// Texture units 0 to 31 and the targets the framework samples are recorded;
// other units and targets go straight to GL. Everything here runs on the
// thread whose OpenGL context is current, with that context current.
//
// It speaks in plain integers (GL enums and names), so that headers can use it
// without the GL headers.

#include <array>
#include <cstdint>

namespace korvane {

// The capabilities the record holds.
enum class TGLCapability : uint8_t { Blend, DepthTest, CullFace, ScissorTest, StencilTest, PolygonOffsetFill };
constexpr int GLCapabilityCount = 6;

struct TGLViewport {
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TGLViewport&) const = default;
};

class TGLStateRecord {
public:
    // Texture units the record holds (GL_TEXTURE0 + 0 to 31).
    static constexpr uint32_t UnitCount = 32;
    // Texture targets the record holds per unit: 1D, 2D, 3D, cube map, 2D
    // array, rectangle, buffer and 2D multisample.
    static constexpr uint32_t TargetCount = 8;

    // --- program --------------------------------------------------------------
    void UseProgram(uint32_t AProgram);
    uint32_t Program();

    // --- texture units ----------------------------------------------------------
    // AUnit counts from 0 (GL_TEXTURE0 + AUnit).
    void SetActiveUnit(uint32_t AUnit);
    uint32_t ActiveUnit();
    // Binds AName to ATarget on the active unit.
    void BindTexture(uint32_t ATarget, uint32_t AName);
    // Makes AUnit active and binds AName to ATarget there.
    void BindTextureOnUnit(uint32_t AUnit, uint32_t ATarget, uint32_t AName);
    // The texture bound to ATarget on AUnit (0 for none).
    uint32_t BoundTexture(uint32_t AUnit, uint32_t ATarget);

    // --- capabilities ----------------------------------------------------------
    void SetCapability(TGLCapability ACapability, bool AEnabled);
    // For Blend: whether draw buffer 0 blends.
    bool Capability(TGLCapability ACapability);
    // Blending of one draw buffer (glEnablei / glDisablei). Draw buffers from
    // 32 on go straight to GL and leave the blending of every buffer unknown.
    void SetBlendingOfBuffer(uint32_t ABuffer, bool AEnabled);

    // --- depth, colour, faces --------------------------------------------------
    void SetDepthFunc(uint32_t AFunc);
    uint32_t DepthFunc();
    void SetDepthMask(bool AWrite);
    bool DepthMask();
    // All four channels written or none.
    void SetColorMask(bool AWrite);
    void SetCullFace(uint32_t AFace);
    void SetFrontFace(uint32_t AOrientation);

    // --- viewport ----------------------------------------------------------------
    void SetViewport(const TGLViewport& AViewport);
    TGLViewport Viewport();

    // --- blending ----------------------------------------------------------------
    // Of every draw buffer (glBlendEquationSeparate, glBlendFuncSeparate).
    void SetBlendEquation(uint32_t AColor, uint32_t AAlpha);
    void SetBlendFunc(uint32_t AColorSource, uint32_t AColorDest, uint32_t AAlphaSource, uint32_t AAlphaDest);
    // Of one draw buffer (glBlendEquationSeparatei, glBlendFuncSeparatei); the
    // equation and factors of all buffers are unknown afterwards.
    void SetBlendEquationOfBuffer(uint32_t ABuffer, uint32_t AColor, uint32_t AAlpha);
    void SetBlendFuncOfBuffer(uint32_t ABuffer, uint32_t AColorSource, uint32_t AColorDest, uint32_t AAlphaSource,
                              uint32_t AAlphaDest);

    // --- stencil -----------------------------------------------------------------
    // Of both faces.
    void SetStencilFunc(uint32_t AFunc, int32_t ARef, uint32_t AMask);
    void SetStencilOp(uint32_t AFail, uint32_t AZFail, uint32_t AZPass);
    // Separate operations and write masks of the back and the front faces
    // (two-sided stencil); the operations of both faces are unknown afterwards.
    void SetTwoSidedStencil(const std::array<uint32_t, 3>& ABackOps, uint32_t ABackMask,
                            const std::array<uint32_t, 3>& AFrontOps, uint32_t AFrontMask);

    // --- keeping the record true -------------------------------------------------
    // Forgets everything: each value is set or asked anew on its next use.
    void Invalidate();
    // GL unbinds a deleted texture from every unit: so does the record.
    void TextureDeleted(uint32_t AName);

private:
    static constexpr uint32_t Unknown = 0xFFFFFFFFu;
    // Slot of a target in a unit's table; TargetCount for one the record does not hold.
    static uint32_t TargetSlot(uint32_t ATarget);
    uint32_t QueryBinding(uint32_t AUnit, uint32_t ATarget);

    uint32_t FProgram = Unknown;
    uint32_t FActiveUnit = Unknown;
    std::array<std::array<uint32_t, TargetCount>, UnitCount> FTextures = UnknownTextures();
    // Per capability: 0 off, 1 on, 2 unknown. Blending also keeps a mask of
    // draw buffers that blend (FBlendMaskKnown tells whether it is known).
    std::array<uint8_t, GLCapabilityCount> FCapabilities = UnknownCapabilities();
    uint32_t FBlendMask = 0;
    bool FBlendMaskKnown = false;
    uint32_t FDepthFunc = Unknown;
    uint8_t FDepthMask = 2;
    uint8_t FColorMask = 2;
    uint32_t FCullFace = Unknown;
    uint32_t FFrontFace = Unknown;
    TGLViewport FViewport{};
    bool FViewportKnown = false;
    std::array<uint32_t, 2> FBlendEquation{Unknown, Unknown};
    std::array<uint32_t, 4> FBlendFunc{Unknown, Unknown, Unknown, Unknown};
    uint32_t FStencilFunc = Unknown;
    int32_t FStencilRef = 0;
    uint32_t FStencilValueMask = 0;
    std::array<uint32_t, 3> FStencilOp{Unknown, Unknown, Unknown};

    static std::array<std::array<uint32_t, TargetCount>, UnitCount> UnknownTextures();
    static std::array<uint8_t, GLCapabilityCount> UnknownCapabilities();
};

// The program's one record.
TGLStateRecord& GLState();

// Binds a texture through the record for the life of the scope, on the active
// unit or on a given unit (which is made active); the unit's previous texture
// of that target and the unit active before come back when the scope ends.
class TGLTextureBindScope {
public:
    TGLTextureBindScope(uint32_t ATarget, uint32_t AName);
    TGLTextureBindScope(uint32_t AUnit, uint32_t ATarget, uint32_t AName);
    ~TGLTextureBindScope();
    TGLTextureBindScope(const TGLTextureBindScope&) = delete;
    TGLTextureBindScope& operator=(const TGLTextureBindScope&) = delete;

private:
    uint32_t FTarget;
    uint32_t FUnit;
    uint32_t FActive;
    uint32_t FPrevious;
};

} // namespace korvane
