#pragma once
// The model node: a mesh node that shows a whole model definition with its
// meshes, cameras, lights and animation clips beneath it, keeps the model's
// key animations by name and plays its clips through an animation manager.

#include <map>
#include <string>
#include <string_view>

#include "Korvane.Animation.h"
#include "Korvane.Mesh.h"

namespace korvane {

class TModelDef;

class TKorvaneModel : public TKorvaneMesh {
    KORVANE_CLASS(TKorvaneModel, TKorvaneMesh)

    explicit TKorvaneModel(TComponent* AOwner);

    bool Wireframe() const { return FWireframe; }
    void SetWireframe(bool Value) { FWireframe = Value; }
    const std::map<std::string, TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
    TKorvaneAnimationManager* AnimationManager() const { return FAnimationManager; }
    // The model definition, nil when the node holds none.
    TModelDef* ModelDef() const;
    // The current clip's Id (empty without); writing plays that clip.
    std::string CurrentAnimation() const;
    void SetCurrentAnimation(const std::string& AId);

    // Cameras, lights, the hierarchy of meshes and the animation clips of a
    // model definition, then its properties. Nothing for nil; EInvalidCast for
    // a definition that is not a model definition.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The mesh node's keys, then "Wireframe" and "CurrentAnimation".
    void LoadPropertiesFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    // Removes the loaded model and re-creates the empty sub-objects.
    virtual void Clear();

    // Raises "interpolator %s already exists in %s" for a name in use.
    void AddInterpolator(const std::string& AName, TPropertyKeyAnimation* AInterpolator);
    TPropertyKeyAnimation* FindInterpolator(const std::string& AName) const;
    TPropertyKeyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
    // The interpolator of that name, else the node search.
    TComponent* FindControlByDeepSearch(std::string_view AName) const override;
    TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) const override;
    void FindControlsByDeepSearch(std::string_view AName, TComponentMatches* AResult) const override;
    // Dissolves the segment "<AId>_Seg": its owned components move to AObj.
    void ResolvingSegment(const std::string& AId, TKorvaneTransform* AObj);

    // A clip for ADef, parented to the node and added to the manager; nil
    // without definition or manager.
    TKorvaneAnimation* AddAnimationFromDef(TAnimationDef* ADef);

    // The copy keeps the manager it made itself: the copy of the source's
    // (empty) manager goes.
    void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;
    // The wireframe flag; the copy's sub-objects are its own.
    static void DuplicateFields(const TKorvaneModel& ASource, TKorvaneModel& ACopy, TKorvaneDuplicator& ADuplicator);

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void CreateSubObjects();
    void CreateAnimationManager();
    void CreateInterpolators() { FInterpolators.clear(); }
    void FreeAnimationManager();

private:
    // Clears the definition references of the node and all framework nodes below it.
    void ClearDefinitionReferences();

    bool FWireframe = false;
    std::map<std::string, TPropertyKeyAnimation*> FInterpolators;
    TKorvaneAnimationManager* FAnimationManager = nullptr;
};

} // namespace korvane
