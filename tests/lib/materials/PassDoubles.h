#pragma once
// A render pass as a material sees it, through the context's interface: of a
// given kind, with the texture it hands out (and how often), its texture
// matrix (biased on request) and the pass that feeds it.

#include "Korvane.Context.Rendering.h"
#include "Platform.Classes.h"
#include "Platform.Math3D.h"
#include "Platform.Types3D.h"

namespace korvane::test {

class TRecordingPass : public TComponent, public IRenderPassOutput {
public:
    explicit TRecordingPass(TRenderPassKind AKind, TComponent* AOwner = nullptr) : TComponent(AOwner), Kind(AKind) {}

    TRenderPassKind Kind;
    TTexture* Output = nullptr;
    IRenderPassOutput* InputPass = nullptr;
    int OutputRequests = 0;
    // Whether the output holds a rendered picture (false: never rendered).
    bool Rendered = true;

    void SetTextureMatrix(const TMatrix3D& AValue) { FTextureMatrix = AValue; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }

    TComponent* PassComponent() override { return this; }
    TRenderPassKind PassKind() const override { return Kind; }
    bool Enabled() const override { return FEnabled; }
    TTexture* GetOutputTexture() override
    {
        ++OutputRequests;
        return Output;
    }
    TMatrix3D GetTextureMatrix(TContext3D*, bool AUseBias) const override
    {
        return AUseBias ? FTextureMatrix * KorvaneBiasMatrix() : FTextureMatrix;
    }
    IRenderPassOutput* GetInputPass() const override { return InputPass; }
    bool OutputRendered() const override { return Rendered; }

private:
    TMatrix3D FTextureMatrix = TMatrix3D::Identity();
    bool FEnabled = true;
};

} // namespace korvane::test
