#pragma once
// The reflection pass: renders the scene as a planar mirror shows it. The
// viewport's camera is mirrored at the mirror plane, everything behind the
// mirror is clipped, and the result goes into the pass's own target; materials
// that name the pass as their reflection pass project their surface into it
// with the biased texture matrix.

#include <string>

#include "Korvane.Controller.h"

namespace korvane {

class TKorvaneCamera;

// The camera that sees what a mirror shows an eye.
struct TMirrorCamera {
    bool Valid = false;
    // The eye mirrored at the plane, and the point of the plane the eye looks at.
    TPoint3D Eye;
    TPoint3D Target;
    // Distance from the eye to that point.
    float Distance = 0;
    // The angle of view, in degrees, under which a mirror of the given size
    // fills the view from that distance: 2 atan(size / 2 / distance).
    float AngleOfView = 0;
    // Right-handed look-at from Eye to Target, up (0, 1, 0).
    TMatrix3D View;
};

// The mirror camera for an eye at AEye looking along ADirection at the plane
// through AMirror with normal ANormal; invalid when the eye does not look at
// the mirror's front (it is in the plane, behind it, or looks away). A view
// ray that misses the plane aims at AMirror itself.
TMirrorCamera ComputeMirrorCamera(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirror,
                                  const TPoint3D& ANormal, float AMirrorSize);

class TKorvaneRenderPassReflection : public TKorvaneRenderPassController {
    KORVANE_CLASS(TKorvaneRenderPassReflection, TKorvaneRenderPassController)

    explicit TKorvaneRenderPassReflection(TComponent* AOwner);

    TRenderPassKind PassKind() const override { return TRenderPassKind::Reflection; }
    // Until the pass first renders, opaque white: the material mixes its
    // colour towards the sample by its reflection power, so no colour leaves
    // it unchanged; white is what it samples where no texture is bound, so a
    // mirror that never rendered draws as a material that names none.
    bool NeutralOutput(TAlphaColorF& AColor) const override
    {
        AColor = TAlphaColorF{1, 1, 1, 1};
        return true;
    }

    // The camera that is mirrored: the viewport's current one from the first
    // rendering on, unless one was set.
    TCamera* Camera() const { return FOrigCamera; }
    void SetCamera(TCamera* AValue);
    // Whether the camera is the one the pass took from its viewport itself
    // (not one that was set): a form leaves it out, since the pass takes it
    // again at its first rendering, and it may be a camera the form cannot
    // name (the viewport's design camera).
    bool CameraTakenFromViewport() const { return FOrigCamera && FCameraTaken; }
    // When set, its local position becomes the mirror position before every rendering.
    TControl3D* Target() const { return FTarget; }
    void SetTarget(TControl3D* AValue);
    TPosition3D& MirrorPosition() const { return *FMirrorPosition; }
    void SetMirrorPosition(const TPoint3D& AValue) { FMirrorPosition->SetPoint(AValue); }
    TPosition3D& MirrorNormal() const { return *FMirrorNormal; }
    // Stored normalised.
    void SetMirrorNormal(const TPoint3D& AValue) { FMirrorNormal->SetPoint(AValue.Normalize()); }
    float MirrorSize() const { return FMirrorSize; }
    void SetMirrorSize(float AValue) { FMirrorSize = AValue; }
    // The angle of view the pass renders with, in degrees like every other angle of view.
    float AngleOfView() const { return FAngleOfView; }
    TKorvaneCamera* PassCamera() const { return FPassCamera; }

    // Form fields read from older streams: "(x, y, z)" texts into the positions.
    std::string MirrorPositionPoint() const;
    void SetMirrorPositionPoint(const std::string& AText);
    std::string MirrorNormalVector() const;
    void SetMirrorNormalVector(const std::string& AText);

    void BeginSetup(int ACount, TRenderPass* APass) override;
    void EndSetup(int ACount, TRenderPass* APass) override;
    // The viewport's camera comes back also when the rendering failed before EndSetup.
    void EndRenderPassRendering(TKorvaneContext* AContext) override;
    using TKorvaneRenderPassController::GetViewMatrix;
    using TKorvaneRenderPassController::GetProjectionMatrix;
    TMatrix3D GetViewMatrix(TContext3D* AContext) override;
    TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
    TMatrix3D GetCurrentModelViewProjectionMatrix() override;
    virtual void SetupMatrices(TContext3D* AContext);
    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    void InitDefaults() override;
    void BeforeDestruction() override;

    TKorvaneCamera* FPassCamera = nullptr;
    TCamera* FOrigCamera = nullptr;
    TControl3D* FTarget = nullptr;
    float FAngleOfView = 45;
    TOwned<TPosition3D> FMirrorPosition;
    TOwned<TPosition3D> FMirrorNormal;
    float FMirrorSize = 10.0f;

private:
    // The viewport shows the pass camera from BeginSetup until EndSetup, or
    // until the end of the pass's rendering when it failed in between.
    void SwitchViewportToPassCamera();
    void RestoreViewportCamera();
    bool FViewportSwitched = false;
    TCamera* FViewportHeldCamera = nullptr;
    bool FCameraTaken = false;
};

} // namespace korvane
