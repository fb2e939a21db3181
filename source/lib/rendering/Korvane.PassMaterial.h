#pragma once
// The material source and the base material every render pass draws with. A
// pass material builds its programs from GLSL 4.30 text registered as
// "<shader name>-<hash of the text>.fvs/.fps", each variable X being the
// uniform _X, and shared with every pass material whose shader reads the same;
// on apply it hands the owner pass's model-view-projection matrix and its
// textures to the context.

#include <cstddef>
#include <cstdint>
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
    // Lets go of the shaders the material holds.
    ~TKorvaneRenderPassMaterial() override;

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

    // Registers a shader of the pass under a name made of AShaderName, a hash
    // of its text and variables, and AExtension, and holds it. Materials whose
    // shader reads alike share one registered shader (compiled once, with the
    // programs linked from it), so that a pass made anew on every viewport and
    // size change compiles nothing new; the last holder to go unregisters it,
    // and its compiled stage and programs go with it. A material holds one
    // shader per AShaderName and AExtension: holding that pair again lets go
    // of the one held before.
    TContextShader* HoldPassShader(const std::string& AShaderName, const char* AExtension, TContextShaderKind AKind,
                                   const std::vector<TContextShaderSource>& ASources);
    // Registers both shaders as "<AShaderName>-<hash>.fvs/.fps" with
    // "#version 430", the declarations (each sampler as the uniform _<name>,
    // the output o_FragColor at location 0), the texture helpers, AFunctions and
    // AMain; the samplers of FTextures are the pixel shader's variables.
    // AVertexBody replaces the common vertex body.
    void BuildPassShaders(const std::string& AShaderName, const std::string& ADeclarations,
                          const std::string& AFunctions, const std::string& AMain,
                          const char* AVertexBody = PassVertexBody);
    // Holds the vertex shader as "<AShaderName>-<hash>.fvs".
    void BuildPassVertexShader(const std::string& AShaderName, const char* AVertexBody = PassVertexBody);
    // Holds one pixel shader of the pass (same header, samplers and helpers)
    // as "<AShaderName>-<hash>.fps"; AUniforms are its variables besides the
    // samplers (declared by ADeclarations).
    TContextShader* BuildPassPixelShader(const std::string& AShaderName, const std::string& ADeclarations,
                                         const std::string& AFunctions, const std::string& AMain,
                                         const std::vector<TContextShaderVariable>& AUniforms = {});
    // Sets the shaders, then ApplyPassVariables.
    void DoApply(TContext3D* AContext) override;
    // The owner pass's model-view-projection matrix and every texture of FTextures.
    void ApplyPassVariables(TContext3D* AContext);
    // The current program, with the uniform block ABlockName over AData
    // registered on it: a program made anew (a context reset empties the
    // program cache) has no blocks yet. Materials that share their shaders
    // share the program: the block reads the data of the material applied last.
    static TShaderProgram* RegisterPassBlock(const char* ABlockName, const void* AData, size_t ASize);
    // Copies the context's enabled lights, in order, into ALights (at most
    // AMax of them) and answers how many it copied.
    static int CollectEnabledLights(TKorvaneContext* AContext, TKorvaneShaderLight* ALights, int AMax);

    TKorvaneRenderPassMaterialSource* FSource;
    std::vector<TPassTexture> FTextures;

private:
    // A shader the material holds: its slot (shader name and extension), the
    // registered name and the registration it holds.
    struct THeldShader {
        std::string Slot;
        std::string Name;
        uint64_t Registration = 0;
    };
    std::vector<THeldShader> FHeldShaders;
};

} // namespace korvane
