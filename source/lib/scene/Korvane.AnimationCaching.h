#pragma once
// Baking of animation clips: every frame of a clip is played once, the
// skinned positions of every mesh of the model are captured, and each frame
// is stored (optionally compressed) in the animation definition's frame
// buffers, from which the meshes later draw instead of skinning on the CPU.
//
// Frame k of a clip of n frames over d seconds shows the pose at k x d / (n - 1)
// seconds: frame 0 is the clip's start, the last frame its end. A clip of one
// frame bakes its start pose.
//
// A bake may run on another thread than the one that frees the model node:
// the node cancels the bakes that animate it and waits for them to leave
// before it takes anything down; their bake objects start no later bake on it. A cancelled bake leaves its definition
// unfinished (not Ready), so that the meshes skin on the CPU instead of
// drawing missing frames.

#include <functional>

#include "Korvane.Armature.h"
#include "Korvane.DefTypes.Animation.h"

namespace korvane {

class TKorvaneAnimation;
class TKorvaneModel;
class TModelDef;

enum class TAnimationCachingState : uint8_t { Started, Finished };

// Published events: a form binds each to a method of the same signature.
using TOnAnimationNotify = TEvent<TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState>;
using TOnAnimationFrameNotifiy = TEvent<TAnimationDef*, TKorvaneAnimation*, int, int>;
using TOnAnimationCachedNotify = TEvent<TAnimationDef*, TKorvaneAnimation*, int, TAnimationBuffer*>;

class TKorvaneAnimationCaching : public TAnimationCaching {
    KORVANE_CLASS(TKorvaneAnimationCaching, TAnimationCaching)

    // Bakes ADef's animations on AModel, which must be a model node (else
    // "failed to cache model animations - model not a valid TKorvaneModel");
    // without one a model node of its own is built from ADef for the bake.
    TKorvaneAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel);
    ~TKorvaneAnimationCaching() override;

    TAnimationCachingFlags Flags() const override { return FFlags; }
    TKorvaneModel* Model() const { return FModel; }
    // The clip and the seconds between frames of the last Execute.
    TKorvaneAnimation* Animation() const { return FAnimation; }
    double FrameTime() const { return FFrameTime; }
    double TotalTime() const { return FTotalTime; }

    // Bakes one animation of the model (see the unit's description). Nothing
    // for an animation without a clip in the model or without frames.
    void Execute(TAnimationDef* AAnimDef) override;
    void BeginFrame(int ACurrent, int ATotal);
    // Stores the frame of every mesh, then raises OnEndFrame.
    void EndFrame(int ACurrent, int ATotal);

    TOnAnimationNotify OnBeginAnimation, OnEndAnimation;
    TOnAnimationFrameNotifiy OnBeginFrame, OnEndFrame;
    TOnAnimationCachedNotify OnCached;

protected:
    void BeforeDestruction() override;

private:
    // The steps of one frame: the pose and the skinning.
    void Pose(int ACurrent);
    // Whether the bake goes no further: its node is going (a handler freed
    // it or its parent, here or through Synchronize) or its clip's caching
    // was cancelled. Asked after every handler.
    bool Stopped() const;

    TModelDef* FModelDef = nullptr;
    TAnimationDef* FAnimDef = nullptr;
    TAnimationCachingFlags FFlags;
    TKorvaneModel* FModel = nullptr;
    bool FIsModelTemp = false;
    TKorvaneAnimation* FAnimation = nullptr;
    double FLastTime = 0, FTotalTime = 0, FFrameTime = 0;
    // Exists only while one animation with VertexPosition is baked.
    TSkinBuffers* FMeshBuffers = nullptr;
};

// Tells every bake that animates AModel to stop and waits until each has
// left; a bake on the calling thread itself is only told to stop. The bake
// objects of AModel bake nothing on it afterwards.
void CancelModelBakes(const TKorvaneModel* AModel);

} // namespace korvane
