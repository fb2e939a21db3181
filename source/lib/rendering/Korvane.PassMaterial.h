#pragma once
// The material source and the base material every render pass draws with. A
// pass material builds its programs from GLSL 4.30 text registered as
// "<shader name>-<material address>.fvs/.fps", each variable X being the
// uniform _X; on apply it hands the owner pass's model-view-projection matrix
// and its textures to the context.

#include <cstddef>
#include <string>
#include <vector>

#include "Korvane.Context.Types.h"
#include "Platform.Classes.h"
#include "Platform.Materials3D.h"
#include "Platform.Types3D.h"

namespace korvane {

class TKorvaneContext;
class TKorvaneRenderPassController;
class TShaderProgram;

// The material source every render pass draws with; made with no component
// owner, for its pass.
class TKorvaneRenderPassMaterialSource : public TMaterialSource {
    KORVANE_CLASS(TKorvaneRenderPassMaterialSource, TMaterialSource)

    explicit TKorvaneRenderPassMaterialSource(TKorvaneRenderPassController* AOwnerPass);

    TKorvaneRenderPassController* OwnerPass() const { return FOwnerPass; }
    TKorvaneRenderPassController* InputPass() const { return FInputPass; }
    // On a change: stores it and calls DoPassesChanged.
    virtual void SetInputPass(TKorvaneRenderPassController* AValue);
    bool HasMaterial() const { return FHasMaterial; }
    void PassesChanged(TObject*) { DoPassesChanged(); }

    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    // Refreshes what the material takes from the input pass; each pass decides.
    virtual void DoPassesChanged() = 0;

    TKorvaneRenderPassController* FOwnerPass;
    TKorvaneRenderPassController* FInputPass = nullptr;
    bool FHasMaterial = false;
};

// The base material of the render passes. A pass material builds its two
// shaders once from its GLSL pieces (BuildPassShaders) and, on apply, hands the
// model-view-projection matrix and its textures to the context.
class TKorvaneRenderPassMaterial : public TCustomMaterial {
    KORVANE_CLASS(TKorvaneRenderPassMaterial, TCustomMaterial)

    explicit TKorvaneRenderPassMaterial(TKorvaneRenderPassMaterialSource* ASource);

    TKorvaneRenderPassMaterialSource* Source() const { return FSource; }
    // The composite texture of the renderer the pass follows: the pass's
    // previous renderer (or the viewport's main one), or what is attached to
    // it; the context's current texture otherwise.
    virtual TTexture* GetPreviousRenderTexture(TContext3D* AContext);

    // The common vertex input (a_Position, a_TexCoord0 passed on as TEX0).
    static const char* const PassVertexBody;
    // The same, also passing the untransformed position on as v_Position.
    static const char* const PassVertexBodyWithPosition;
    // The texture helpers every pass fragment shader declares.
    static const char* const PassTextureHelpers;

protected:
    // One sampler of the pixel shader and the texture it gets on apply.
    struct TPassTexture {
        std::string Name;
        TTexture* Texture = nullptr;
    };

    // Registers both shaders as "<AShaderName>-<address>.fvs/.fps" with
    // "#version 430", the declarations (each sampler as the uniform _<name>,
    // the output o_FragColor at location 0), the texture helpers, AFunctions and
    // AMain; the samplers of FTextures are the pixel shader's variables.
    // AVertexBody replaces the common vertex body.
    void BuildPassShaders(const std::string& AShaderName, const std::string& ADeclarations,
                          const std::string& AFunctions, const std::string& AMain,
                          const char* AVertexBody = PassVertexBody);
    // Registers the vertex shader as "<AShaderName>-<address>.fvs".
    void BuildPassVertexShader(const std::string& AShaderName, const char* AVertexBody = PassVertexBody);
    // Registers one pixel shader of the pass (same header, samplers and
    // helpers) as "<AShaderName>-<address>.fps"; AUniforms are its variables
    // besides the samplers (declared by ADeclarations). The shader manager
    // keeps the shader.
    TContextShader* BuildPassPixelShader(const std::string& AShaderName, const std::string& ADeclarations,
                                         const std::string& AFunctions, const std::string& AMain,
                                         const std::vector<TContextShaderVariable>& AUniforms = {});
    // The pixel shader's registered name.
    std::string PassShaderName(const std::string& AShaderName, const char* AExtension) const;
    // Sets the shaders, then ApplyPassVariables.
    void DoApply(TContext3D* AContext) override;
    // The owner pass's model-view-projection matrix and every texture of FTextures.
    void ApplyPassVariables(TContext3D* AContext);
    // The current program, with the uniform block ABlockName over AData
    // registered on it: a program made anew (a context reset empties the
    // program cache) has no blocks yet.
    static TShaderProgram* RegisterPassBlock(const char* ABlockName, const void* AData, size_t ASize);
    // Copies the context's enabled lights, in order, into ALights (at most
    // AMax of them) and answers how many it copied.
    static int CollectEnabledLights(TKorvaneContext* AContext, TKorvaneShaderLight* ALights, int AMax);

    TKorvaneRenderPassMaterialSource* FSource;
    std::vector<TPassTexture> FTextures;
};

} // namespace korvane
