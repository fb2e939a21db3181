#pragma once
// The events each class is to publish, listed by hand, and a walk that
// gathers the classes that publish something: each registered class, and
// from a component made on a form the items of its collections (also of the
// objects it holds), whose classes are registered nowhere else.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"

namespace korvane::test {

using TEventTable = std::map<std::string, std::set<std::string>>;

// A class not in the table publishes no event.
inline const TEventTable& ListedEvents()
{
    // The platform's 2D controls (the viewport is one): what every control
    // of the application framework publishes.
    const std::set<std::string> control = {"OnClick",   "OnDblClick",  "OnEnter",     "OnExit",
                                           "OnKeyDown", "OnKeyUp",     "OnMouseDown", "OnMouseMove",
                                           "OnMouseUp", "OnMouseWheel", "OnResize"};
    // The platform's 3D controls, which every framework node publishes again unchanged.
    const std::set<std::string> control3D = {
        "OnDragEnter", "OnDragLeave", "OnDragOver", "OnDragDrop",   "OnDragEnd",    "OnClick",   "OnDblClick", "OnMouseDown",
        "OnMouseMove", "OnMouseUp",   "OnMouseWheel", "OnMouseEnter", "OnMouseLeave", "OnKeyDown", "OnKeyUp",    "OnRender"};
    const auto with = [](std::set<std::string> ABase, std::set<std::string> AMore) {
        ABase.insert(AMore.begin(), AMore.end());
        return ABase;
    };
    const std::set<std::string> pass = {"OnBeginSetup", "OnEndSetup", "OnBeginRender", "OnEndRender"};
    const std::set<std::string> animation = {"OnProcess", "OnFinish"};
    static const TEventTable table = {
        {"TControl", control},
        {"TPanel", control},
        {"TLabel", control},
        {"TButton", control},
        {"TImage", control},
        {"TComboBox", with(control, {"OnChange"})},
        {"TForm", with(control, {"OnCreate", "OnShow", "OnClose"})},
        {"TTimer", {"OnTimer"}},
        {"TDummy", control3D},
        {"TProxyObject", control3D},
        {"TKorvaneViewport", control},
        {"TKorvaneControl", control3D},
        {"TKorvaneTransform", control3D},
        {"TKorvaneMesh", control3D},
        {"TKorvaneCube", control3D},
        {"TKorvanePlane", control3D},
        {"TKorvaneModel", control3D},
        {"TKorvaneSegment", control3D},
        {"TKorvaneArmature", control3D},
        {"TKorvaneJoint", control3D},
        {"TKorvaneLight", control3D},
        {"TKorvaneCamera", control3D},
        {"TKorvaneSkyBox", control3D},
        {"TKorvaneGroup", with(control3D, {"OnPrefabLoaded", "OnPrefabStored"})},
        {"TKorvaneSmoothCameraController", with(control3D, {"OnBeforeModify", "OnAfterModify"})},
        {"TKorvaneRenderPassController", pass},
        {"TKorvaneRenderPassCustomDepth", pass},
        {"TKorvaneRenderPassSMStoreDepth", pass},
        {"TKorvaneRenderPassVSMStoreDepth", pass},
        {"TKorvaneRenderPassVSMBlur", pass},
        {"TKorvaneRenderPassVoxelize", pass},
        {"TKorvaneRenderPassReflection", pass},
        {"TKorvaneRenderPassRefraction", pass},
        {"TKorvaneRenderPassEnvironment", pass},
        {"TPropertyKeyAnimation", animation},
        {"TPoint3DKeyAnimation", animation},
        {"TVector3DKeyAnimation", animation},
        {"TQuaternion3DKeyAnimation", animation},
        {"TTransformationKeyAnimation", animation},
        {"TCoordinateKeyAnimation", animation},
        {"TSkeletonKeyAnimation", animation},
        {"TPoint3DAnimation", animation},
        {"TKorvaneAnimationCaching", {"OnBeginAnimation", "OnEndAnimation", "OnBeginFrame", "OnEndFrame", "OnCached"}},
        {"TKorvaneInventory", {"OnItemNotify", "OnAddManufacturing", "OnLoadResource"}},
        {"TKorvaneInventoryManufacturer", {"OnNotify", "OnProduced"}},
        {"TKorvaneDialogueSystem",
         {"OnBeginDialogueItemEvent", "OnEndDialogueItemEvent", "OnBeginDialogueItem", "OnEndDialogueItem",
          "OnStartDialogue", "OnStopDialogue", "OnPauseDialogue", "OnSkippedDialogue", "OnSkipAvailability",
          "OnBeginItemTimeout", "OnEndItemTimeout"}},
        {"TKorvaneAssetsPackage", {"OnModifyBefore", "OnModifyAfter", "OnModify"}},
    };
    return table;
}

// The classes reached from AClasses, each once: the classes themselves and,
// from a component made on AForm of each class that takes a component owner,
// the classes of the items of its collections (also of the objects it holds).
inline std::vector<TClass> ReachedClasses(const std::vector<TClass>& AClasses, TComponent* AForm)
{
    std::vector<TClass> reached;
    std::set<TClass> noted;
    const auto note = [&](TClass C) {
        if (noted.insert(C).second) reached.push_back(C);
    };
    std::set<const TObject*> seen;
    std::function<void(TObject*, int)> walk = [&](TObject* AObject, int ADepth) {
        if (ADepth > 6 || !seen.insert(AObject).second) return;
        note(AObject->ClassType());
        for (const TPropertyInfo* p : AObject->ClassType()->Properties()) {
            if (p->Kind() != tkClass) continue;
            TObject* held = nullptr;
            try {
                held = p->GetValue(AObject).AsObject();
            } catch (const Exception&) {
                continue;
            }
            // A reference to another component is that component's to walk.
            if (!held || dynamic_cast<TComponent*>(held)) continue;
            if (auto* collection = dynamic_cast<TCollection*>(held)) {
                try {
                    walk(collection->Add(), ADepth + 1);
                } catch (const Exception&) {
                }
            } else
                walk(held, ADepth + 1);
        }
    };
    for (TClass cls : AClasses) {
        note(cls);
        TComponent* made = nullptr;
        try {
            made = cls->CreateComponent(AForm);
        } catch (const Exception&) {
            continue; // made another way (by a mesh, a bake): its metaclass says it all
        }
        if (made) walk(made, 0);
    }
    return reached;
}

// What the classes reached from AClasses publish, by class name.
inline TEventTable PublishedEvents(const std::vector<TClass>& AClasses, TComponent* AForm)
{
    TEventTable published;
    for (TClass c : ReachedClasses(AClasses, AForm)) {
        std::set<std::string>& events = published[c->ClassName()];
        for (const TEventInfo* e : c->Events()) events.insert(e->Name);
    }
    return published;
}

} // namespace korvane::test
