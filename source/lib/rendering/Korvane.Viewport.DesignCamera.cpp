/*
 * Keeps the viewport's design cameras in step with the stored design position and rotation, and
 * switches edit mode on and off. FDesignCameraX receives position and rotation changes;
 * FDesignCamera is locked or unlocked with it and reset together with it. Entering edit mode saves
 * the viewport's camera choice and frustum culling, then forces the design camera with culling
 * off; leaving restores the saved pair. Every handler does nothing while FDesignCameraX is absent.
 */
#include "Korvane.Viewport.DesignCamera.h"

#include <algorithm>
#include <cmath>

#include "Korvane.Camera.h"
#include "Korvane.Context.h"
#include "Korvane.Control.h"
#include "Korvane.Controller.h"
#include "Korvane.Light.h"
#include "Korvane.Mesh.h"
#include "Korvane.Utils.Timer.h"
#include "Korvane.Viewport.Internal.h"
#include "Platform.Forms.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------- design camera and edit mode

void TKorvaneViewport::DesignPositionChanged(TObject*)
{
    // The whole stored point is copied, not one component.
    if (FDesignCameraX) FDesignCameraX->Position().SetPoint(FDesignPosition->Point());
}

void TKorvaneViewport::DesignRotationChanged(TObject*)
{
    if (!FDesignCameraX) return;
    // The camera's rotation is reset first and the stored angles are then set as a whole.
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->RotationAngle().SetPoint(FDesignRotationAngle->Point());
}

void TKorvaneViewport::DesignRotationComponentChanged(int AIndex)
{
    if (!FDesignCameraX) return;
    const TPoint3D& p = FDesignRotationAngle->Point();
    // Index 0 sets X, 1 sets Y, and any other value sets Z.
    switch (AIndex) {
    case 0: FDesignCameraX->RotationAngle().SetX(p.X); break;
    case 1: FDesignCameraX->RotationAngle().SetY(p.Y); break;
    default: FDesignCameraX->RotationAngle().SetZ(p.Z); break;
    }
}

void TKorvaneViewport::SetEditMode(bool AValue)
{
    // The branch follows the current mode, not AValue: while in edit mode the saved settings are
    // restored, otherwise they are saved and overridden.
    if (FEditMode) {
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        FFrustumCulling = FStoredFrustumCulling;
    } else {
        FStoredUsingDesignCamera = FUsingDesignCamera;
        FStoredFrustumCulling = FFrustumCulling;
        SetUsingDesignCamera(true);
        FFrustumCulling = false;
    }
    FEditMode = AValue;
    // Outside edit mode both design cameras are locked.
    if (FDesignCameraX) FDesignCameraX->SetLocked(!FEditMode);
    if (FDesignCamera) FDesignCamera->SetLocked(!FEditMode);
    AttachDesignController();
    Invalidate();
}

void TKorvaneViewport::ToggleEditMode()
{
    SetEditMode(!FEditMode);
    Invalidate();
}

void TKorvaneViewport::ResetDesignCamera()
{
    // Outside edit mode nothing is reset; the guard ends the update and invalidates even if a step
    // raises.
    if (!FEditMode) return;
    BeginUpdate();
    TScopeGuard end([this] {
        EndUpdate();
        Invalidate();
    });
    if (FDesignCameraX) {
        // The position is shifted by the world origin expressed in the camera's local space.
        FDesignCameraX->Position().SetPoint(FDesignCameraX->AbsoluteToLocal(TPoint3D(0, 0, 0)) +
                                            FDesignCameraX->Position().Point());
        FDesignCameraX->ResetRotationAngle();
        FDesignCameraX->RotationAngle().SetPoint(TPoint3D(0, 0, 0));
    }
    if (FDesignCamera) {
        FDesignCamera->ResetRotationAngle();
        FDesignCamera->RotationAngle().SetPoint(TPoint3D(0, 0, 0));
        // Ends with no rotation at (0, -5, -20).
        FDesignCamera->Position().SetPoint(TPoint3D(0, -5, -20));
    }
}

} // namespace korvane
