#pragma once
// The render-pass table of a render context. A render pass is the context-side
// handle of one render-pass controller: its id, when it runs (before the main
// scene, during it, after it), how it renders (the scene list into the
// controller's frame buffer, or the controller's output texture as one
// rectangle), the controller and the events fired around each iteration.
// BeginScene / EndScene bracket the work of a pass: they save and restore the
// viewport, let the controller bind its target and keep the context's stack of
// current passes.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Korvane.Context.Types.h"
#include "Platform.Materials3D.h"
#include "Platform.Types3D.h"

namespace korvane {

class TRenderPass;
class TKorvaneContext;

enum class TRenderPassType : uint8_t { Pre, Intermediate, Post };
enum class TRenderPassMethod : uint8_t { RenderListToFBO, RectToFBO };
// Which list procedure of the render context record a pass uses.
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering, ListRendering };
// Form resources name the values.
KORVANE_ENUM_NAMES(TRenderPassType, "Pre", "Intermediate", "Post");
KORVANE_ENUM_NAMES(TRenderPassMethod, "RenderListToFBO", "RectToFBO");
KORVANE_ENUM_NAMES(TRenderPassRenderingProc, "DefaultRendering", "ListRendering");

// The kinds of pass whose output a material samples; a material binds what
// the kind renders (a shadow map and its matrix, a reflection matrix, ...).
enum class TRenderPassKind : uint8_t {
    Other,
    SMStoreDepth,   // shadow-map depth: output the shadow map, biased matrix the shadow-map matrix
    VSMStoreDepth,  // variance shadow-map depth, used like the plain one
    VSMBlur,        // blur of a variance shadow map: its input pass's matrix applies
    Reflection,     // biased matrix: the reflection texture matrix
    Refraction,     // unbiased matrix: the refraction texture matrix
    CustomDepth,    // output bound as "DepthTexture"
    Environment,    // while it runs, the material takes the bias matrix as its reflection matrix
};

// Maps clip coordinates (-1..1) to texture coordinates (0..1): 0.5 on the
// diagonal of the first three rows, 0.5 in the translation row. Materials
// sample a pass's output through it.
TMatrix3D KorvaneBiasMatrix();

// What materials and the scene read of a pass whose output they sample: its
// kind, whether it runs, its output and texture matrix, and the pass it reads
// from. The render pipeline's pass controllers implement it; the materials
// never need their classes.
class IRenderPassOutput {
public:
    // The pass as a component (for free notifications).
    virtual TComponent* PassComponent() = 0;
    virtual TRenderPassKind PassKind() const = 0;
    virtual bool Enabled() const = 0;
    // The texture the pass renders into, or nullptr.
    virtual TTexture* GetOutputTexture() = 0;
    // The pass's texture matrix, times the bias matrix when AUseBias.
    virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) const = 0;
    // The pass whose output this one reads, or nullptr.
    virtual IRenderPassOutput* GetInputPass() const = 0;
    // Whether the output holds what the pass rendered: false from the
    // output's creation until the pass first renders into it (one disabled
    // from the start never does). Until then the texture matrix places
    // nothing where the output was drawn from.
    virtual bool OutputRendered() const = 0;

protected:
    ~IRenderPassOutput() = default;
};

// What the context's pass runner calls on the controller that drives a pass:
// whether and how often it runs, with what material, how it renders, frame
// skipping, and binding its target. The context is handed over typed: the
// controllers never need to find out what kind of context runs them.
class IRenderPassControl {
public:
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool AValue) = 0;
    // The material source the pass draws with, or nullptr.
    virtual TMaterialSource* Shader() const = 0;
    virtual bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const = 0;
    virtual int PassIterations() const = 0;
    virtual TRenderPassMethod PassMethod() const = 0;
    virtual TRenderPassRenderingProc PassRenderProc() const = 0;

    // Frame skipping: counted at every begin, a skip asked for lasts one frame.
    virtual void IncFrameCount() = 0;
    virtual bool RenderingSkipped() const = 0;
    virtual void ResetSkippedRendering() = 0;

    // Binds (unbinds) the pass's target for a run of its iterations.
    virtual void BeginRenderPassRendering(TKorvaneContext* AContext, TAlphaColor AFill, float ADepth,
                                          uint32_t AStencil) = 0;
    virtual void EndRenderPassRendering(TKorvaneContext* AContext) = 0;
    // The size the context is set to while the pass runs.
    virtual TPoint ComputeRenderingSize(TKorvaneContext* AContext, int AWidth, int AHeight) = 0;
    // Draws ARect as one quad with the pass material (method RectToFBO).
    virtual void RenderToContext(TKorvaneContext* AContext, TTexture* ATexture, const TRect& ARect,
                                 const TPoint& ADstPos) = 0;
    // The texture the pass renders into, or nullptr.
    virtual TTexture* GetOutputTexture() = 0;

protected:
    ~IRenderPassControl() = default;
};

// Fired around each iteration of a pass; ACount is the iteration, from 0.
using TOnRenderingPass = std::function<void(TContext3D* AContext, int ACount, TRenderPass* APass)>;
// Told when a pass puts its own material in place of an object's.
using TOnRenderPassApplyMaterial = std::function<void(TMaterial* AOriginal, TMaterial* ANew)>;

struct TRenderContext;
using PRenderContext = TRenderContext*;
using TRenderListProc = std::function<void(PRenderContext ARenderContext)>;

// What a viewport hands to the context for running its passes: itself and its
// two procedures that draw the scene's list.
struct TRenderContext {
    TObject* Viewport = nullptr;
    TRenderListProc DefaultRenderingProc;
    TRenderListProc ListRenderingProc;

    // The context argument is not kept.
    static TRenderContext Create(TContext3D* AContext, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                 TRenderListProc AListRenderingProc);
};

class TRenderPass : public TObject {
    KORVANE_CLASS(TRenderPass, TObject)

    // AController implements IRenderPassControl (or is nullptr); neither is
    // owned. Both are resolved here, once. A context that is no framework
    // context runs no pass; a controller that does not implement the
    // interface raises EInvalidCast when the pass is used.
    TRenderPass(TContext3D* AContext, TObject* AController);

    std::string Id;
    TRenderPassType _Type = TRenderPassType::Pre;
    TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
    TOnRenderingPass OnBeginRendering;
    TOnRenderingPass OnEndRendering;
    TOnRenderPassApplyMaterial OnApplyMaterial;

    TContext3D* Context() const { return FContext; }
    TObject* Controller() const { return FController; }
    // The controller as the runner sees it; nullptr without one. EInvalidCast
    // when the controller does not implement the interface.
    IRenderPassControl* Control() const
    {
        if (FInvalidController) throw EInvalidCast();
        return FControl;
    }

    // The controller's Enabled; false without a controller (and setting does nothing then).
    bool Enabled() const;
    void SetEnabled(bool AValue);

    // Starts the pass's work on its context; false when the pass does not run
    // this frame. Reports "Cannot begin with rendering scene: %s" through the
    // context error report without a context or when OpenGL reports an error.
    bool BeginScene();
    // Ends what BeginScene started (only for an enabled pass on a framework
    // context, or for one that BeginScene started and that disabled itself
    // meanwhile, as a static environment map does after its last face).
    void EndScene();

    // The controller's material source, nullptr without a controller.
    TMaterialSource* GetControllerShader() const;
    // The controller's answer; true without a controller.
    bool IsPrimitivesKindSupported(TPrimitivesKind AKind) const;
    // The controller's iteration count; 0 without a controller.
    int GetIterations() const;

private:
    TContext3D* FContext;
    // FContext as a framework context, nullptr for another kind.
    TKorvaneContext* FKorvaneContext;
    TObject* FController;
    IRenderPassControl* FControl;
    bool FInvalidController;
    TKorvaneContextSize FSavedViewport{};
    // Between a BeginScene that answered true and its EndScene.
    bool FSceneBegun = false;
};

// The passes of a context by id. A pass whose Id is not empty is freed when it
// leaves the table (Remove, replacement, Clear, destruction); a pass with an
// empty Id is not, and neither is an extracted one. Any pass that leaves the
// table also leaves the context's intermediate passes. Passes are listed in the
// order in which their ids were first added.
class TRenderPasses : public TObject {
    KORVANE_CLASS(TRenderPasses, TObject)

    explicit TRenderPasses(TContext3D* AContext);

    TContext3D* Context() const { return FContext; }
    int Count() const { return static_cast<int>(FOrder.size()); }
    bool ContainsKey(const std::string& AId) const { return FItems.count(AId) != 0; }
    bool TryGetValue(const std::string& AId, TRenderPass*& APass) const;
    // Adds or replaces the pass under AId; a replaced pass leaves the table.
    void AddOrSetValue(const std::string& AId, TRenderPass* APass);
    // Raises EListError when the id is already in the table.
    void Add(const std::string& AId, TRenderPass* APass);
    void Remove(const std::string& AId);
    // Takes the pass out without freeing it; nullptr when the id is not in the table.
    TRenderPass* ExtractPair(const std::string& AId);
    void Clear();
    // The passes in table order.
    std::vector<TRenderPass*> Values() const;

    // Every enabled pass of type Pre (Post), in table order.
    std::vector<TRenderPass*> GetPreProcessingPasses() const;
    std::vector<TRenderPass*> GetPostProcessingPasses() const;

protected:
    void BeforeDestruction() override;

private:
    // A pass that leaves the table leaves the context's intermediate passes
    // (which every draw walks) and is freed unless its Id is empty.
    void ValueRemoved(TRenderPass* APass);
    // Takes the pass out of the context's intermediate passes.
    void Forget(TRenderPass* APass);
    std::vector<TRenderPass*> PassesOfType(TRenderPassType AType) const;

    TContext3D* FContext;
    std::unordered_map<std::string, TRenderPass*> FItems;
    std::vector<std::string> FOrder;
};

} // namespace korvane
