/*
 * Translates the framework's context states, stencil settings, blend table, viewport and clear
 * requests into GL calls for TKorvaneContextOpenGLES. Most state changes go through the record
 * returned by GLState(), while fixed-function work such as point sprites, shading, ortho and the
 * screen rectangle calls GL directly. Most methods first check IsContextAvailable() or the class's
 * Valid() and do nothing without a context, though DoSetSmoothMode and the blend table still store
 * the requested value. FBlendingBuffers holds one blend setting per draw buffer; the global and
 * enable/disable paths clear it before refilling. Every clear goes through ClearTargets, which
 * restores the depth write mask and raises on GL errors.
 */
#include "Korvane.Context.GLES.States.h"

#include <epoxy/gl.h>

#include <initializer_list>

#include "Korvane.Context.GLES.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.Types.OpenGL.h"
#include "Korvane.GL.Internal.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------------------
// States

uint32_t StencilOpToGL(TStencilOp AOp)
{
    switch (AOp) {
    case TStencilOp::Keep: return GL_KEEP;
    case TStencilOp::Zero: return GL_ZERO;
    case TStencilOp::Replace: return GL_REPLACE;
    case TStencilOp::Increase: return GL_INCR;
    case TStencilOp::Decrease: return GL_DECR;
    // Invert and any value not listed above both map here.
    default: return GL_INVERT;
    }
}

uint32_t StencilOpExToGL(TStencilOpEx AOp)
{
    switch (AOp) {
    case TStencilOpEx::Keep: return GL_KEEP;
    case TStencilOpEx::Zero: return GL_ZERO;
    case TStencilOpEx::Replace: return GL_REPLACE;
    case TStencilOpEx::Increase: return GL_INCR;
    case TStencilOpEx::Decrease: return GL_DECR;
    case TStencilOpEx::Invert: return GL_INVERT;
    case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
    }
    // Reached only by a value outside the enum.
    return GL_KEEP;
}

uint32_t StencilFuncToGL(TStencilFunc AFunc)
{
    switch (AFunc) {
    case TStencilFunc::Never: return GL_NEVER;
    case TStencilFunc::Less: return GL_LESS;
    case TStencilFunc::Lequal: return GL_LEQUAL;
    case TStencilFunc::Greater: return GL_GREATER;
    case TStencilFunc::Gequal: return GL_GEQUAL;
    case TStencilFunc::Equal: return GL_EQUAL;
    case TStencilFunc::NotEqual: return GL_NOTEQUAL;
    default: return GL_ALWAYS;
    }
}

namespace {
// Goes straight to GL, not through the state record.
void EnableIf(GLenum ACap, bool AOn)
{
    if (AOn) glEnable(ACap);
    else glDisable(ACap);
}

// The GL work of one context state, through the state record.
void ApplyContextState(TContextState AState)
{
    using S = TContextState;
    using C = TGLCapability;
    TGLStateRecord& gl = GLState();
    switch (AState) {
    // The scene kinds need no GL work here.
    case S::cs2DScene:
    case S::cs3DScene: break;
    case S::csZTestOn:
        gl.SetCapability(C::DepthTest, true);
        // Turning the depth test on also sets the comparison to LEQUAL, so a fragment at exactly
        // the stored depth still passes.
        gl.SetDepthFunc(GL_LEQUAL);
        break;
    case S::csZTestOff: gl.SetCapability(C::DepthTest, false); break;
    case S::csZWriteOn: gl.SetDepthMask(true); break;
    case S::csZWriteOff: gl.SetDepthMask(false); break;
    case S::csAlphaBlendOn: gl.SetCapability(C::Blend, true); break;
    case S::csAlphaBlendOff: gl.SetCapability(C::Blend, false); break;
    case S::csStencilOn: gl.SetCapability(C::StencilTest, true); break;
    case S::csStencilOff: gl.SetCapability(C::StencilTest, false); break;
    case S::csColorWriteOn: gl.SetColorMask(true); break;
    case S::csColorWriteOff: gl.SetColorMask(false); break;
    case S::csScissorOn: gl.SetCapability(C::ScissorTest, true); break;
    case S::csScissorOff: gl.SetCapability(C::ScissorTest, false); break;
    // Both face modes use clockwise front faces: csFrontFace culls back faces and csBackFace culls
    // front faces.
    case S::csFrontFace:
        gl.SetFrontFace(GL_CW);
        gl.SetCullFace(GL_BACK);
        gl.SetCapability(C::CullFace, true);
        break;
    case S::csBackFace:
        gl.SetFrontFace(GL_CW);
        gl.SetCullFace(GL_FRONT);
        gl.SetCapability(C::CullFace, true);
        break;
    // Only culling is switched off; the front face and cull face settings stay as they were.
    case S::csAllFace: gl.SetCapability(C::CullFace, false); break;
    }
}
} // namespace

void TKorvaneContextOpenGLES::DoSetContextState(TContextState AState)
{
    // While the counter is above zero single states are dropped; DoSetContextStates does not look
    // at the counter.
    if (FMultipleSetContextState.load() > 0 || !IsContextAvailable()) return;
    ApplyContextState(AState);
}

void TKorvaneContextOpenGLES::DoSetContextStates(TContextStates AStates)
{
    if (!IsContextAvailable()) return;
    using S = TContextState;
    // Per pair the "off" member wins when both are in the set; a pair with
    // neither member leaves that state alone. Of the faces, front wins over back.
    auto first = [&](std::initializer_list<S> AStatesInOrder) {
        for (S state : AStatesInOrder)
            if (AStates.Contains(state)) {
                ApplyContextState(state);
                return;
            }
    };
    // Pairs are applied in this fixed order whatever the set's order, and states outside these
    // lists, such as the scene kinds, are never applied here.
    first({S::csZWriteOff, S::csZWriteOn});
    first({S::csZTestOff, S::csZTestOn});
    first({S::csAlphaBlendOff, S::csAlphaBlendOn});
    first({S::csStencilOff, S::csStencilOn});
    first({S::csColorWriteOff, S::csColorWriteOn});
    first({S::csScissorOff, S::csScissorOn});
    // Either culling state also wins over csAllFace.
    first({S::csFrontFace, S::csBackFace, S::csAllFace});
}

void TKorvaneContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass)
{
    // Validity of the class is checked here instead of IsContextAvailable(); GL errors left after
    // the call raise a context exception.
    if (!KorvaneClassType().Valid()) return;
    GLState().SetStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
    if (HasAnyErrors()) RaiseContextExceptionFmt(this, SErrorInContextMethod, "DoSetStencilOp");
}

void TKorvaneContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask)
{
    if (!KorvaneClassType().Valid()) return;
    // A reference above 2147483647 wraps to a negative signed value.
    GLState().SetStencilFunc(StencilFuncToGL(AFunc), static_cast<int32_t>(ARef), AMask);
    if (HasAnyErrors()) RaiseContextExceptionFmt(this, SErrorInContextMethod, "DoSetStencilFunc");
}

void TKorvaneContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                     TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                     TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                     uint32_t AFrontStencilMask, uint32_t ABackStencilMask)
{
    if (!IsContextAvailable()) return;
    // The back-face operations and mask go first and the front-face ones second, the reverse of
    // this method's parameter order.
    GLState().SetTwoSidedStencil(
        {StencilOpExToGL(ABackFaceFail), StencilOpExToGL(ABackFaceZFail), StencilOpExToGL(ABackFaceZPass)},
        ABackStencilMask,
        {StencilOpExToGL(AFrontFaceFail), StencilOpExToGL(AFrontFaceZFail), StencilOpExToGL(AFrontFaceZPass)},
        AFrontStencilMask);
}

void TKorvaneContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits)
{
    if (!IsContextAvailable()) return;
    if (AMode == TPolygonOffsetFill::pofOffsetFillOn) {
        GLState().SetCapability(TGLCapability::PolygonOffsetFill, true);
        // Offsets are only sent when turning on; turning off leaves the last factor and units in
        // GL.
        glPolygonOffset(AFactor, AUnits);
    } else {
        GLState().SetCapability(TGLCapability::PolygonOffsetFill, false);
    }
}

void TKorvaneContextOpenGLES::DoSetSmoothMode(TSmoothTargets ATargets)
{
    // Stored before the availability check, so the request is kept even without a context.
    FSmoothTargets = ATargets;
    if (!IsContextAvailable()) return;
    EnableIf(GL_POINT_SMOOTH, ATargets.Contains(TSmoothTarget::stPoints));
    EnableIf(GL_LINE_SMOOTH, ATargets.Contains(TSmoothTarget::stLines));
    EnableIf(GL_POLYGON_SMOOTH, ATargets.Contains(TSmoothTarget::stPolygons));
}

void TKorvaneContextOpenGLES::DoSetPointSprites(bool AEnabled)
{
    if (!IsContextAvailable()) return;
    if (!AEnabled) {
        // Disabling only turns sprites off; the program point size capability enabled below stays
        // on.
        glDisable(GL_POINT_SPRITE);
        return;
    }
    // Sprite setup uses the stored size limits, fade threshold and origin, and the sprite
    // capability is enabled last.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    glEnable(GL_POINT_SPRITE);
}

void TKorvaneContextOpenGLES::DoSetPointSpriteTextureMode()
{
    if (!IsContextAvailable()) return;
    // Affects the texture currently bound to GL_TEXTURE_2D: nearest filtering and edge clamping in
    // both directions.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void TKorvaneContextOpenGLES::SetFlatShading()
{
    if (IsContextAvailable()) glShadeModel(GL_FLAT);
}

void TKorvaneContextOpenGLES::SetSmoothShading()
{
    if (IsContextAvailable()) glShadeModel(GL_SMOOTH);
}

uint32_t TKorvaneContextOpenGLES::MemoryBarrierFlagToBit(TMemoryBarrierFlag AFlag)
{
    // Indexed by the flag's enum value, so this order has to follow the declaration order of
    // TMemoryBarrierFlag.
    static constexpr uint32_t bits[] = {
        GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, GL_ELEMENT_ARRAY_BARRIER_BIT, GL_UNIFORM_BARRIER_BIT,
        GL_TEXTURE_FETCH_BARRIER_BIT,       GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_COMMAND_BARRIER_BIT,
        GL_PIXEL_BUFFER_BARRIER_BIT,        GL_TEXTURE_UPDATE_BARRIER_BIT,      GL_BUFFER_UPDATE_BARRIER_BIT,
        GL_FRAMEBUFFER_BARRIER_BIT,         GL_TRANSFORM_FEEDBACK_BARRIER_BIT,  GL_ATOMIC_COUNTER_BARRIER_BIT,
        GL_SHADER_STORAGE_BARRIER_BIT};
    const auto i = static_cast<size_t>(AFlag);
    // A flag past the table yields 0, so SetMemoryBarrierBit then issues a barrier with no bits.
    return i < std::size(bits) ? bits[i] : 0;
}

void TKorvaneContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags AFlags)
{
    if (IsContextAvailable()) glMemoryBarrier(MemoryBarrierFlagsToBits(AFlags));
}

void TKorvaneContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag AFlag)
{
    if (IsContextAvailable()) glMemoryBarrier(MemoryBarrierFlagToBit(AFlag));
}

void TKorvaneContextOpenGLES::FetchMemoryBarrierBit()
{
    if (IsContextAvailable()) glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Without a context FOldViewport becomes all zeros through GetContextSize.
void TKorvaneContextOpenGLES::StorePreviousContextSize() { GetContextSize(FOldViewport); }

void TKorvaneContextOpenGLES::SetContextSize(int AXOfs, int AYOfs, int AWidth, int AHeight)
{
    if (IsContextAvailable()) GLState().SetViewport({AXOfs, AYOfs, AWidth, AHeight});
}

void TKorvaneContextOpenGLES::SetContextSize(const TKorvaneContextSize& ASize)
{
    // The size is read as x offset, y offset, width, height.
    SetContextSize(ASize[0], ASize[1], ASize[2], ASize[3]);
}

void TKorvaneContextOpenGLES::GetContextSize(TKorvaneContextSize& ASize)
{
    // Without a context the result is a value-initialised viewport, all zeros.
    const TGLViewport v = IsContextAvailable() ? GLState().Viewport() : TGLViewport{};
    ASize = {v.X, v.Y, v.Width, v.Height};
}

void TKorvaneContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar)
{
    // glOrtho takes bottom before top, hence the swapped order of ABottom and ATop.
    if (IsContextAvailable()) glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TKorvaneContextOpenGLES::BeginOrtho(const TOrthographicData& AData)
{
    BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
}

void TKorvaneContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor)
{
    if (!IsContextAvailable()) return;
    // This first push acts on the current matrix mode while the last pop runs under GL_MODELVIEW,
    // so the pairs match only if modelview is current on entry.
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Unit square with top at 0 and bottom at 1, so the quad fills the viewport with its origin at
    // the top left.
    glOrtho(0, 1, 1, 0, 0, 1);
    glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(0, 1);
    glVertex2f(1, 1);
    glVertex2f(1, 0);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Clearing

void TKorvaneContextOpenGLES::ClearTargets(bool AColor, bool ADepth, bool AStencil, TAlphaColor AColorValue,
                                           float ADepthValue, uint32_t AStencilValue, bool ACheckClear,
                                           const std::function<std::string(const std::string&)>& AErrorText)
{
    if (!KorvaneClassType().Valid()) return;
    GLbitfield mask = 0;
    TGLStateRecord& gl = GLState();
    // Stays true when depth is not cleared, and is then never used.
    bool depthWrite = true;
    // Without a depth-stencil buffer only the colour is cleared.
    const bool depth = DepthStencil() && ADepth;
    if (depth) {
        // glClear honours the depth write mask, so it is saved and forced on; with writes off the
        // depth buffer would keep its old values.
        depthWrite = gl.DepthMask();
        gl.SetDepthMask(true);
        glClearDepthf(ADepthValue);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    // Stencil is cleared only with a depth-stencil buffer as well.
    if (DepthStencil() && AStencil) {
        glClearStencil(static_cast<GLint>(AStencilValue));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (AColor) {
        // 8-bit channels are scaled to 0..1; for example 128 becomes 128 / 255, about 0.502.
        glClearColor(RedOf(AColorValue) / 255.0f, GreenOf(AColorValue) / 255.0f, BlueOf(AColorValue) / 255.0f,
                     AlphaOf(AColorValue) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // With no target chosen the mask is 0 and nothing is cleared.
    glClear(mask);
    std::string errors = ACheckClear ? ClearGLErrorNames() : std::string();
    // The depth write mask comes back also when the clear failed.
    if (depth) gl.SetDepthMask(depthWrite);
    if (errors.empty()) errors = ClearGLErrorNames();
    if (!errors.empty()) RaiseContextException(this, AErrorText(errors));
}

void TKorvaneContextOpenGLES::DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil)
{
    ClearTargets(ATarget.Contains(TClearTarget::Color), ATarget.Contains(TClearTarget::Depth),
                 ATarget.Contains(TClearTarget::Stencil), AColor, ADepth, AStencil, true,
                 [](const std::string& AErrors) {
                     return Format(SErrorInContextMethod, Format("DoClear (Error = %s)", AErrors));
                 });
}

void TKorvaneContextOpenGLES::DoClearEx(TRenderTargets ATarget, TAlphaColor AColor, float ADepth, uint32_t AStencil)
{
    // Only Color_0 asks for a colour clear, and errors are gathered after the mask restore.
    ClearTargets(ATarget.Contains(TRenderTarget::Color_0), ATarget.Contains(TRenderTarget::Depth),
                 ATarget.Contains(TRenderTarget::Stencil), AColor, ADepth, AStencil, false,
                 [](const std::string& AErrors) {
                     return Format("error in context method \"%s\" (error = %s)", "DoClearEx", AErrors);
                 });
}

void TKorvaneContextOpenGLES::DoClearBufferFloat(int ABuf, const float* APtr)
{
    // A null pointer is ignored; ABuf is the index of the colour draw buffer.
    if (IsContextAvailable() && APtr) glClearBufferfv(GL_COLOR, ABuf, APtr);
}

// ---------------------------------------------------------------------------
// Blending

void TKorvaneContextOpenGLES::SetGlobalBlending(const TBlendSetting& AValue)
{
    // The table and per-buffer blending are reset first, which also turns Blend off; the line
    // after sets it from AValue.Enabled.
    DisableBlendingBuffers();
    if (IsContextAvailable()) GLState().SetCapability(TGLCapability::Blend, AValue.Enabled);
    FBlendingBuffers[0] = AValue;
    if (!IsContextAvailable()) return;
    GLState().SetBlendEquation(BlendOperationToGL(AValue.Func), BlendOperationToGL(AValue.AlphaFunc));
    GLState().SetBlendFunc(BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                        BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
    // A failure here is only logged, not raised.
    if (const std::string code = ClearGLErrorNames(); !code.empty())
        Log::d(Format("(TKorvaneContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %s)",
                      BlendOperationToGL(AValue.Func), BlendOperationToGL(AValue.AlphaFunc),
                      BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                      BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest), code));
}

void TKorvaneContextOpenGLES::SetBlendingByIndex(int AIndex, const TBlendSetting& AValue)
{
    // An index outside the table is ignored.
    if (AIndex < 0 || AIndex >= static_cast<int>(FBlendingBuffers.size())) return;
    const int n = EffectiveDrawBuffers();
    // A buffer that is not drawn to stores a disabled setting and gets no GL call.
    if (n <= 0 || AIndex >= n) {
        FBlendingBuffers[static_cast<size_t>(AIndex)] = TBlendSetting::Create(false);
        return;
    }
    // Stored before the availability check, so the table reflects the request even without a
    // context.
    FBlendingBuffers[static_cast<size_t>(AIndex)] = AValue;
    if (!IsContextAvailable()) return;
    const auto i = static_cast<GLuint>(AIndex);
    if (AValue.Enabled) {
        TGLStateRecord& gl = GLState();
        gl.SetBlendingOfBuffer(i, true);
        gl.SetBlendEquationOfBuffer(i, BlendOperationToGL(AValue.Func), BlendOperationToGL(AValue.AlphaFunc));
        gl.SetBlendFuncOfBuffer(i, BlendFactorToGL(AValue.ColorSource), BlendFactorToGL(AValue.ColorDest),
                             BlendFactorToGL(AValue.AlphaSource), BlendFactorToGL(AValue.AlphaDest));
    } else {
        GLState().SetBlendingOfBuffer(i, false);
    }
}

TBlendSetting TKorvaneContextOpenGLES::GetDefaultBlending()
{
    // Built once on first use; later calls return the cached copy.
    if (!DefaultBlendingAsked) {
        DefaultBlendingValue = TBlendSetting::CreateForFMX();
        DefaultBlendingAsked = true;
    }
    return DefaultBlendingValue;
}

void TKorvaneContextOpenGLES::EnableBlendingBuffers()
{
    // Cleared first, so slots from n upward keep default settings.
    FBlendingBuffers = {};
    const int n = EffectiveDrawBuffers();
    for (int i = 0; i < n; ++i) FBlendingBuffers[static_cast<size_t>(i)] = TBlendSetting::Create(true);
    if (!IsContextAvailable()) return;
    TGLStateRecord& gl = GLState();
    gl.SetCapability(TGLCapability::Blend, true);
    gl.SetBlendEquation(GL_FUNC_ADD, GL_FUNC_ADD);
    // Source is added unscaled; the destination is scaled by one minus source colour for RGB and
    // one minus source alpha for alpha.
    gl.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void TKorvaneContextOpenGLES::DisableBlendingBuffers()
{
    FBlendingBuffers = {};
    const int n = EffectiveDrawBuffers();
    // Each call also turns blending off for that buffer in GL when a context exists.
    for (int i = 0; i < n; ++i) SetBlendingByIndex(i, TBlendSetting::Create(false));
    if (IsContextAvailable()) GLState().SetCapability(TGLCapability::Blend, false);
}

} // namespace korvane
