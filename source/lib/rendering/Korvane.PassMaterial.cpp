#include "Korvane.PassMaterial.h"

#include <cstdint>

#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

// Their qualified names keep the unit that first declared them.
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterialSource, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterial, "Korvane.Controller")

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterialSource

TKorvaneRenderPassMaterialSource::TKorvaneRenderPassMaterialSource(TKorvaneRenderPassController* AOwnerPass)
    : TMaterialSource(nullptr), FOwnerPass(AOwnerPass)
{
}

void TKorvaneRenderPassMaterialSource::SetInputPass(TKorvaneRenderPassController* AValue)
{
    if (AValue == FInputPass) return;
    if (FInputPass) FInputPass->RemoveFreeNotification(this);
    FInputPass = AValue;
    if (FInputPass) FInputPass->FreeNotification(this);
    DoPassesChanged();
}

void TKorvaneRenderPassMaterialSource::Notification(TComponent* AComponent, TOperation Operation)
{
    TMaterialSource::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent && AComponent == FInputPass) {
        FInputPass = nullptr;
        DoPassesChanged();
    }
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterial

const char* const TKorvaneRenderPassMaterial::PassVertexBody = R"(
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 TEX0;

void main()
{
    TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

const char* const TKorvaneRenderPassMaterial::PassVertexBodyWithPosition = R"(
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
out vec4 TEX0;

void main()
{
    v_Position = vec4(a_Position, 1.0);
    TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

const char* const TKorvaneRenderPassMaterial::PassTextureHelpers = R"(
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";

TKorvaneRenderPassMaterial::TKorvaneRenderPassMaterial(TKorvaneRenderPassMaterialSource* ASource) : FSource(ASource)
{
}

std::string TKorvaneRenderPassMaterial::PassShaderName(const std::string& AShaderName, const char* AExtension) const
{
    return AShaderName + "-" + std::to_string(reinterpret_cast<intptr_t>(this)) + AExtension;
}

namespace {
const char* const PassShaderHeader = "#version 430\n\n\n";
} // namespace

TContextShader* TKorvaneRenderPassMaterial::BuildPassPixelShader(const std::string& AShaderName,
                                                                 const std::string& ADeclarations,
                                                                 const std::string& AFunctions,
                                                                 const std::string& AMain,
                                                                 const std::vector<TContextShaderVariable>& AUniforms)
{
    std::string samplers;
    std::vector<TContextShaderVariable> pixelVariables;
    for (size_t i = 0; i < FTextures.size(); ++i) {
        samplers += "uniform sampler2D _" + FTextures[i].Name + ";\n";
        pixelVariables.push_back(
            TContextShaderVariable::Create(FTextures[i].Name, TContextShaderVariableKind::Texture, int(i), 0));
    }
    pixelVariables.insert(pixelVariables.end(), AUniforms.begin(), AUniforms.end());
    const std::string pixel = std::string(PassShaderHeader) + "in vec4 TEX0;\n" + samplers + ADeclarations +
                              "layout(location = 0) out vec4 o_FragColor;\n" + PassTextureHelpers + AFunctions +
                              AMain;
    return TShaderManager::RegisterShaderFromData(PassShaderName(AShaderName, ".fps"), TContextShaderKind::PixelShader,
                                                  "",
                                                  {TContextShaderSource(TContextShaderArch::GLSL, pixel, pixelVariables)});
}

void TKorvaneRenderPassMaterial::BuildPassVertexShader(const std::string& AShaderName, const char* AVertexBody)
{
    const std::string vertex = std::string(PassShaderHeader) + AVertexBody;
    FVertexShader = TShaderManager::RegisterShaderFromData(
        PassShaderName(AShaderName, ".fvs"), TContextShaderKind::VertexShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL, vertex,
                              {TContextShaderVariable::Create("ModelViewProjMatrix",
                                                              TContextShaderVariableKind::Matrix, 0, 4)})});
}

void TKorvaneRenderPassMaterial::BuildPassShaders(const std::string& AShaderName, const std::string& ADeclarations,
                                                  const std::string& AFunctions, const std::string& AMain,
                                                  const char* AVertexBody)
{
    BuildPassVertexShader(AShaderName, AVertexBody);
    FPixelShader = BuildPassPixelShader(AShaderName, ADeclarations, AFunctions, AMain);
}

TTexture* TKorvaneRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext)
{
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    if (pass && pass->Viewport()) {
        TRenderer* renderer = pass->PreviousRenderer();
        if (!renderer) renderer = pass->Viewport()->GetMainRenderer();
        if (renderer) {
            TRenderer* source = renderer->AttachedRenderer() ? renderer->AttachedRenderer() : renderer;
            return source->CompositeTexture() ? source->CompositeTexture()->Texture() : nullptr;
        }
    }
    auto* context = TKorvaneContext::Cast(AContext);
    return context ? context->GetCurrentTexture() : nullptr;
}

void TKorvaneRenderPassMaterial::DoApply(TContext3D* AContext)
{
    TCustomMaterial::DoApply(AContext);
    ApplyPassVariables(AContext);
}

void TKorvaneRenderPassMaterial::ApplyPassVariables(TContext3D* AContext)
{
    auto* context = TKorvaneContext::Cast(AContext);
    if (!context) return;
    TKorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    context->SetShaderVariable("ModelViewProjMatrix",
                               pass ? pass->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity(), true);
    for (const TPassTexture& texture : FTextures) context->SetShaderVariable(texture.Name, texture.Texture);
}

TShaderProgram* TKorvaneRenderPassMaterial::RegisterPassBlock(const char* ABlockName, const void* AData, size_t ASize)
{
    TShaderProgram* program = TKorvaneContext::GetCurrentProgram();
    if (program && program->IndexOfUniformBuffer(ABlockName) < 0) program->RegisterUniformBuffer(ABlockName, AData, int64_t(ASize));
    return program;
}

int TKorvaneRenderPassMaterial::CollectEnabledLights(TKorvaneContext* AContext, TKorvaneShaderLight* ALights, int AMax)
{
    int count = 0;
    for (const TKorvaneShaderLight& light : AContext->ShaderLights()) {
        if (count == AMax) break;
        if (light.IsEnabled()) ALights[count++] = light;
    }
    return count;
}

} // namespace korvane
