/*
 * Renders the pass's scene list into a half-float target that holds one depth value per pixel.
 * TKorvaneRenderPassCustomDepth owns a TCustomDepthMaterialSource, which creates the
 * TCustomDepthMaterial on demand. The pass's DepthMethod property reads and writes that material's
 * method, so the method is lost while no source exists. Each frame BeginSetup sets the depth-write
 * states, clears the target and computes the pass matrices. The material then binds one of three
 * GLSL shader pairs for each object and fills their matrices from the owner pass and the context.
 */
#include "Korvane.Controller.Passes.CustomDepth.h"

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TCustomDepthMaterial, "Korvane.Controller.Passes.CustomDepth")
KORVANE_IMPLEMENT_CLASS(TCustomDepthMaterialSource, "Korvane.Controller.Passes.CustomDepth")

TClass TKorvaneRenderPassCustomDepth::StaticClass()
{
    using T = TKorvaneRenderPassCustomDepth;
    // Built once, on the first call; the returned pointer stays valid for the program's lifetime.
    static const TPassClassInfo<T> info("Korvane.Controller.Passes.CustomDepth", [](auto& c) {
        // These defaults must stay the same as the ones InitDefaults assigns, because the property
        // system and a freshly initialised pass should agree.
        DeclarePassDefaults(c, {TRenderPassType::Pre, TRenderPassMethod::RenderListToFBO,
                                TRenderPassRenderingProc::ListRendering});
        // The property reaches the material through the pass's getter and setter, so a write made
        // before the source exists does nothing.
        c.Property("DepthMethod", &T::DepthMethod, &T::SetDepthMethod, TValue::From(TDepthMethod::dmDefault));
    });
    return &info;
}

namespace {

// Prepended to every shader body by HoldDepthShader; the bodies themselves carry no version line.
const char* const VersionHeader = "#version 430\n\n\n";

const char* const DefaultVertexBody = R"(
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;

void main()
{
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// v_Position is the view-space position, so the pixel shader writes view-space z with its sign
// kept.
const char* const ModelViewZVertexBody = R"(
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
uniform mat4 _ModelMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;

void main()
{
    vec4 l_Position = vec4(a_Position, 1.0);
    v_Position = (_ViewMatrix * _ModelMatrix) * l_Position;
    gl_Position = _ModelViewProjMatrix * l_Position;
}
)";

// The same clip-space vector goes to gl_Position and to v_Position, so the pixel shader writes
// clip z before the perspective division.
const char* const ClipZVertexBody = R"(
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;

void main()
{
    v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
    gl_Position = v_Position;
}
)";

// Window depth comes from the rasteriser and needs no varying, which is why the default vertex
// shader outputs only gl_Position.
const char* const WindowDepthPixelBody = R"(
layout (location = 0) out float o_FragColor;

void main()
{
    o_FragColor = gl_FragCoord.z;
}
)";

// Shared by both z-writing methods; it reads whichever v_Position the bound vertex shader
// produced.
const char* const PositionZPixelBody = R"(
in vec4 v_Position;
layout (location = 0) out float o_FragColor;

void main()
{
    o_FragColor = v_Position.z;
}
)";

// AIndex is the variable's slot; each shader below numbers its matrices from 0.
TContextShaderVariable MatrixVariable(const char* AName, int AIndex)
{
    return TContextShaderVariable::Create(AName, TContextShaderVariableKind::Matrix, AIndex, 4);
}

} // namespace

TContextShader* TCustomDepthMaterial::HoldDepthShader(const std::string& AShaderName, const char* AExtension,
                                                      TContextShaderKind AKind, const char* ABody,
                                                      const std::vector<TContextShaderVariable>& AVariables)
{
    // Each depth shader has exactly one source, GLSL, made of the version header followed by the
    // body.
    return HoldPassShader(AShaderName, AExtension, AKind,
                          {TContextShaderSource(TContextShaderArch::GLSL, std::string(VersionHeader) + ABody, AVariables)});
}

TContextShader* TCustomDepthMaterial::HoldClipPositionVertexShader(const std::string& AShaderName)
{
    // Paired in DoApply with FPixelShaderZ for dmMVPPosZ.
    return HoldDepthShader(AShaderName, ".fvs", TContextShaderKind::VertexShader, ClipZVertexBody,
                           {MatrixVariable("ModelViewProjMatrix", 0)});
}

void TCustomDepthMaterial::ApplyDepthWrite(TKorvaneContext* AContext)
{
    // The depth is written as it is: whatever blending the object's own
    // material (or an earlier pass) left on would add it to what is there.
    AContext->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace,
                                TContextState::csAlphaBlendOff, TContextState::csColorWriteOn});
    // With no source or no owner pass, the identity matrix is used, so object coordinates pass
    // straight through as clip coordinates.
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    AContext->SetShaderVariable("ModelViewProjMatrix",
                                pass ? pass->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(), true);
}

// ---------------------------------------------------------------------------
// TCustomDepthMaterial

TCustomDepthMaterial::TCustomDepthMaterial(TKorvaneRenderPassMaterialSource* ASource)
    : TKorvaneRenderPassMaterial(ASource)
{
}

void TCustomDepthMaterial::DoInitialize()
{
    // The vertex and pixel shaders both named "CustomDepth" are told apart only by their ".fvs"
    // and ".fps" extensions.
    FVertexShader = HoldDepthShader("CustomDepth", ".fvs", TContextShaderKind::VertexShader, DefaultVertexBody,
                                    {MatrixVariable("ModelViewProjMatrix", 0)});
    FVertexShaderMVZ = HoldDepthShader("CustomDepthMVZ", ".fvs", TContextShaderKind::VertexShader, ModelViewZVertexBody,
                                       {MatrixVariable("ModelViewProjMatrix", 0), MatrixVariable("ModelMatrix", 1),
                                        MatrixVariable("ViewMatrix", 2)});
    FVertexShaderMVPZ = HoldClipPositionVertexShader("CustomDepthMVPZ");
    // Needs no variables, because the value it writes comes from gl_FragCoord.
    FPixelShader = HoldDepthShader("CustomDepth", ".fps", TContextShaderKind::PixelShader, WindowDepthPixelBody, {});
    FPixelShaderZ = HoldDepthShader("CustomDepthZ", ".fps", TContextShaderKind::PixelShader, PositionZPixelBody, {});
}

void TCustomDepthMaterial::DoApply(TContext3D* AContext)
{
    // Any value other than the two z methods, dmDefault included, falls to the window-depth pair.
    switch (FDepthMethod) {
    case TDepthMethod::dmMVPPosZ: AContext->SetShaders(FVertexShaderMVPZ, FPixelShaderZ); break;
    case TDepthMethod::dmModelViewPosZ: AContext->SetShaders(FVertexShaderMVZ, FPixelShaderZ); break;
    default: AContext->SetShaders(FVertexShader, FPixelShader); break;
    }
    auto* context = TKorvaneContext::Cast(AContext);
    // With a context that is not a Korvane context, the shaders stay bound but no states or
    // matrices are set.
    if (!context) return;
    ApplyDepthWrite(context);
    // Only the view-space vertex shader reads the model and view matrices separately; the other
    // two use only the model-view-projection matrix.
    if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
        context->SetShaderVariable("ModelMatrix", context->CurrentMatrix(), true);
        context->SetShaderVariable("ViewMatrix", context->CurrentCameraMatrix(), true);
    }
}

// ---------------------------------------------------------------------------
// TCustomDepthMaterialSource

TMaterial* TCustomDepthMaterialSource::CreateMaterial()
{
    // The flag is set before the material is built, so the source records that it holds one.
    FHasMaterial = true;
    return new TCustomDepthMaterial(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassCustomDepth

void TKorvaneRenderPassCustomDepth::InitDefaults()
{
    // Runs the base defaults first, then overrides the values this pass needs.
    TKorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    Method = TRenderPassMethod::RenderListToFBO;
    RenderProc = TRenderPassRenderingProc::ListRendering;
    FRendererFlags = AllRendererFlags;
    MarkMatricesDirty();
    // Opaque black is the colour clear value; depth clears to 1.0, the far end of the window
    // range.
    FDefaultColor = 0xFF000000;
    FDefaultDepth = 1.0f;
    FShader = nullptr;
    // Reset before CreateShader, because CreateShader builds a source only when none exists; the
    // pass therefore gets a fresh source with the default method.
    FDepthSource.reset();
    FShader = CreateShader();
}

TKorvaneRenderPassMaterialSource* TKorvaneRenderPassCustomDepth::CreateShader()
{
    // Calling this repeatedly returns the same source.
    if (!FDepthSource) FDepthSource.reset(new TCustomDepthMaterialSource(this));
    return FDepthSource.get();
}

void TKorvaneRenderPassCustomDepth::BeforeDestruction()
{
    TKorvaneRenderPassController::BeforeDestruction();
    // FShader points into FDepthSource, so it is cleared first to leave no pointer into the freed
    // source.
    FShader = nullptr;
    FDepthSource.reset();
}

TDepthMethod TKorvaneRenderPassCustomDepth::DepthMethod() const
{
    // Returns dmDefault when no source exists.
    return FDepthSource ? FDepthSource->DepthMethod() : TDepthMethod::dmDefault;
}

void TKorvaneRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue)
{
    if (FDepthSource) FDepthSource->SetDepthMethod(AValue);
}

void TKorvaneRenderPassCustomDepth::SetMapSize(const TPoint& AValue)
{
    SetViewportSize(AValue);
    // The projection depends on the viewport size, so it is recomputed on the next setup.
    FRecalcProjMatrix = true;
}

void TKorvaneRenderPassCustomDepth::CreateRenderer()
{
    TKorvaneRenderPassController::CreateRenderer();
    // Limits drawing to colour 0, the only attachment the target texture fills.
    if (FRenderer) FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

void TKorvaneRenderPassCustomDepth::CreateTargetTexture(TRenderer*, const TPoint& ASize, float AScale,
                                                        TKorvaneTextureBitmap*& ATexture)
{
    // Subclasses that override TwoChannelTarget to return true get a two-channel target through
    // this same path.
    ATexture = CreateHalfFloatTarget(ASize, AScale, TwoChannelTarget());
}

void TKorvaneRenderPassCustomDepth::SetupMatrices(TContext3D* AContext)
{
    FViewMatrix = GetViewMatrix(AContext);
    FProjMatrix = GetProjectionMatrix(AContext);
    // The texture matrix is the view matrix multiplied by the projection, in that order.
    FTextureMatrix = FViewMatrix * FProjMatrix;
    // The pass matrices are stored even when there is no context, so the texture matrix stays
    // current.
    if (!AContext) return;
    AContext->SetCameraMatrix(FViewMatrix);
    // The angle of view is copied only when the viewport has a current camera; otherwise the
    // context keeps its previous one.
    if (TCamera* camera = FViewport ? FViewport->GetViewportCurrentCamera() : nullptr)
        AContext->SetCameraAngleOfView(camera->AngleOfView());
}

void TKorvaneRenderPassCustomDepth::BeginSetup(int ACount, TRenderPass* APass)
{
    TKorvaneRenderPassController::BeginSetup(ACount, APass);
    TKorvaneContext* context = FRenderer ? FRenderer->KorvaneContext() : nullptr;
    if (!context) return;
    // The depth is written as it is: whatever blending the object's own
    // material (or an earlier pass) left on would add it to what is there.
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace,
                               TContextState::csAlphaBlendOff, TContextState::csColorWriteOn});
    // Clears colour 0 and depth to the pass defaults and stencil to 0, after the states above so
    // that depth writes are enabled.
    context->ClearEx({TRenderTarget::Color_0, TRenderTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
    // Limits the default framebuffer to colour 0 before the matrices are set up for the list.
    if (TFrameBufferObject* fbo = context->DefaultFrameBuf()) fbo->Prepare({TRenderTarget::Color_0});
    SetupMatrices(context);
}

namespace units {

// Pairs with CustomDepthFinalize, which unregisters the same class.
void CustomDepthInitialize() { RegisterClass<TKorvaneRenderPassCustomDepth>(); }

void CustomDepthFinalize() { UnRegisterClass(TKorvaneRenderPassCustomDepth::StaticClass()); }

} // namespace units

} // namespace korvane
