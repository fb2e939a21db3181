#pragma once
// Render passes of a given kind that record what a material asks of them: the
// output texture they hand out (and how often), the matrices they answer and
// the pass that feeds them.

#include <memory>

#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Controller.h"
#include "Platform.Types3D.h"

namespace korvane::test {

template <class TKind>
class TRecordingPass : public TKind {
public:
    explicit TRecordingPass(TComponent* AOwner) : TKind(AOwner) {}

    TTexture* Output = nullptr;
    TKorvaneRenderPassController* InputPass = nullptr;
    int OutputRequests = 0;

    TMaterialSource* Shader() const override { return nullptr; }
    void BeginRenderPassRendering(TKorvaneContext*, TAlphaColor, float, uint32_t) override {}
    void EndRenderPassRendering(TKorvaneContext*) override {}
    TPoint ComputeRenderingSize(TKorvaneContext*, int AWidth, int AHeight) override { return TPoint(AWidth, AHeight); }
    TTexture* GetOutputTexture() override
    {
        ++OutputRequests;
        return Output;
    }
    void RenderToContext(TKorvaneContext*, TTexture*, const TRect&, const TPoint&) override {}
    TKorvaneRenderPassController* GetInputPass() const override { return InputPass; }
};

} // namespace korvane::test
