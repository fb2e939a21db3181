/*
 * Implements render passes and the context's table of them. A pass resolves its context and
 * controller once, in its constructor. BeginScene saves the viewport, lets the controller bind its
 * target, sizes the viewport and pushes the pass onto the context's stack; EndScene undoes those
 * steps in reverse order. The table keeps ids in a map and their insertion order in a vector,
 * which always hold the same ids.
 */
#include "Korvane.Context.Rendering.h"

#include <algorithm>

#include "Korvane.Context.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Log.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TRenderPass, "Korvane.Context.Rendering")
KORVANE_IMPLEMENT_CLASS(TRenderPasses, "Korvane.Context.Rendering")

TRenderContext TRenderContext::Create(TContext3D*, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                      TRenderListProc AListRenderingProc)
{
    TRenderContext result;
    result.Viewport = AViewport;
    result.DefaultRenderingProc = std::move(ADefaultRenderingProc);
    result.ListRenderingProc = std::move(AListRenderingProc);
    return result;
}

TMatrix3D KorvaneBiasMatrix()
{
    // With w = 1, a clip x of -1 maps to -1*0.5+0.5 = 0, 0 maps to 0.5, and 1 maps to 1.
    TMatrix3D m{};
    m.m11 = m.m22 = m.m33 = 0.5f;
    m.m41 = m.m42 = m.m43 = 0.5f;
    m.m44 = 1.0f;
    return m;
}

// ---------------------------------------------------------------------------
// TRenderPass

TRenderPass::TRenderPass(TContext3D* AContext, TObject* AController)
    : FContext(AContext), FKorvaneContext(TKorvaneContext::Cast(AContext)), FController(AController),
      FControl(dynamic_cast<IRenderPassControl*>(AController)), FInvalidController(AController && !FControl)
{
}

// Control raises EInvalidCast when the controller lacks the interface, so this and the other
// queries can raise instead of answering.
bool TRenderPass::Enabled() const
{
    IRenderPassControl* control = Control();
    return control && control->Enabled();
}

void TRenderPass::SetEnabled(bool AValue)
{
    if (IRenderPassControl* control = Control()) control->SetEnabled(AValue);
}

TMaterialSource* TRenderPass::GetControllerShader() const
{
    IRenderPassControl* control = Control();
    return control ? control->Shader() : nullptr;
}

bool TRenderPass::IsPrimitivesKindSupported(TPrimitivesKind AKind) const
{
    IRenderPassControl* control = Control();
    return !control || control->IsPrimitivesKindSupported(AKind);
}

int TRenderPass::GetIterations() const
{
    IRenderPassControl* control = Control();
    return control ? control->PassIterations() : 0;
}

bool TRenderPass::BeginScene()
{
    if (!FContext) RaiseContextExceptionFmt(this, "Cannot begin with rendering scene: %s", ClassName());
    TKorvaneContext* context = FKorvaneContext;
    // Enabled answered true only with a controller, so FControl is not nullptr from here on.
    if (!context || !Enabled()) return false;
    IRenderPassControl* controller = FControl;
    // The frame is counted even when it is skipped; the reset makes a skip last only this one
    // frame.
    controller->IncFrameCount();
    if (controller->RenderingSkipped()) {
        controller->ResetSkippedRendering();
        return false;
    }
    // Saved before the controller binds its target, so the caller's viewport is what gets
    // restored.
    context->GetContextSize(FSavedViewport);
    controller->BeginRenderPassRendering(context, MakeAlphaColor(0, 0, 255, 255), 1.0f, 0);
    // No EndScene follows a failed begin: give the target and the viewport back here.
    TScopeGuard giveBack([&] {
        // Unbind errors are only logged, so that the exception which triggered this undo is the
        // one that propagates.
        try {
            controller->EndRenderPassRendering(context);
        } catch (const Exception& e) {
            Log::d("<ERROR> %s - %s", ClassName(), e.Message());
        }
        context->SetContextSize(FSavedViewport);
    });
    // The controller picks the pass size from the context's current size; the viewport starts at
    // the origin.
    const TPoint size = controller->ComputeRenderingSize(context, context->Width(), context->Height());
    context->SetContextSize(0, 0, size.X, size.Y);
    if (TKorvaneContext::HasAnyErrors())
        RaiseContextExceptionFmt(context, "Cannot begin with rendering scene: %s", ClassName());
    // From here on, EndScene owns the undo.
    giveBack.Dismiss();
    context->BeginRenderPass(this);
    FSceneBegun = true;
    return true;
}

void TRenderPass::EndScene()
{
    TKorvaneContext* context = FKorvaneContext;
    // A pass that turned itself off during its iterations still gives back the
    // target, the viewport and its place on the pass stack that it took.
    if (!context || !(Enabled() || FSceneBegun)) return;
    // Cleared before the error check, so a raise there does not let a later EndScene run for a
    // pass that is now disabled.
    FSceneBegun = false;
    if (TKorvaneContext::HasAnyErrors())
        RaiseContextExceptionFmt(context, "Failed to end rendering scene: %s", ClassName());
    FControl->EndRenderPassRendering(context);
    context->SetContextSize(FSavedViewport);
    context->EndRenderPass();
}

// ---------------------------------------------------------------------------
// TRenderPasses

TRenderPasses::TRenderPasses(TContext3D* AContext) : FContext(AContext) {}

void TRenderPasses::BeforeDestruction()
{
    // Passes with ids are freed and leave the intermediate passes before the table goes.
    Clear();
    TObject::BeforeDestruction();
}

void TRenderPasses::Forget(TRenderPass* APass)
{
    // Only a framework context keeps intermediate passes.
    if (auto* context = dynamic_cast<TKorvaneContext*>(FContext); context && APass)
        context->RemoveIntermediatePass(APass);
}

void TRenderPasses::ValueRemoved(TRenderPass* APass)
{
    Forget(APass);
    if (APass && !APass->Id.empty()) APass->Free();
}

bool TRenderPasses::TryGetValue(const std::string& AId, TRenderPass*& APass) const
{
    const auto it = FItems.find(AId);
    APass = it != FItems.end() ? it->second : nullptr;
    return it != FItems.end();
}

void TRenderPasses::AddOrSetValue(const std::string& AId, TRenderPass* APass)
{
    const auto it = FItems.find(AId);
    if (it == FItems.end()) {
        FItems.emplace(AId, APass);
        FOrder.push_back(AId);
        return;
    }
    // Setting the pass that is already there must not free it.
    if (it->second == APass) return;
    TRenderPass* old = it->second;
    it->second = APass;
    // The id keeps its place in FOrder. The old pass is handled after the table already points at
    // APass.
    ValueRemoved(old);
}

void TRenderPasses::Add(const std::string& AId, TRenderPass* APass)
{
    // Checked first, because AddOrSetValue would otherwise replace the pass.
    if (ContainsKey(AId)) throw EListError("Duplicates not allowed");
    AddOrSetValue(AId, APass);
}

TRenderPass* TRenderPasses::ExtractPair(const std::string& AId)
{
    const auto it = FItems.find(AId);
    if (it == FItems.end()) return nullptr;
    TRenderPass* pass = it->second;
    Forget(pass);
    FItems.erase(it);
    // Every id in FItems is also in FOrder, so this find never returns end.
    FOrder.erase(std::find(FOrder.begin(), FOrder.end(), AId));
    return pass;
}

// An unknown id yields nullptr, which ValueRemoved neither forgets nor frees.
void TRenderPasses::Remove(const std::string& AId) { ValueRemoved(ExtractPair(AId)); }

void TRenderPasses::Clear()
{
    // Emptied first, so that a pass freed here finds a consistent table.
    auto items = std::move(FItems);
    auto order = std::move(FOrder);
    // A moved-from container is only valid but unspecified, so both are emptied explicitly.
    FItems.clear();
    FOrder.clear();
    // Passes leave in the order their ids were added.
    for (const auto& id : order) ValueRemoved(items[id]);
}

std::vector<TRenderPass*> TRenderPasses::Values() const
{
    std::vector<TRenderPass*> result;
    result.reserve(FOrder.size());
    for (const auto& id : FOrder) result.push_back(FItems.at(id));
    return result;
}

std::vector<TRenderPass*> TRenderPasses::PassesOfType(TRenderPassType AType) const
{
    std::vector<TRenderPass*> result;
    for (const auto& id : FOrder) {
        TRenderPass* pass = FItems.at(id);
        // nullptr entries are skipped; Enabled can raise EInvalidCast for a bad controller.
        if (pass && pass->Enabled() && pass->_Type == AType) result.push_back(pass);
    }
    return result;
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const { return PassesOfType(TRenderPassType::Pre); }
std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const
{
    return PassesOfType(TRenderPassType::Post);
}

} // namespace korvane
