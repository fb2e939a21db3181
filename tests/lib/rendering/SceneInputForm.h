#pragma once
// A form with a viewport and two cubes that bind every input event of a
// scene node to the form's methods, which log what reached which cube.

#include <functional>
#include <string>
#include <vector>

#include "GoneWatch.h"
#include "Korvane.Cube.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"

namespace korvane::test {

class TSceneInputForm : public TForm {
    KORVANE_CLASS(TSceneInputForm, TForm)
    explicit TSceneInputForm(TComponent* AOwner) : TForm(AOwner) {}

    // The form text: "Left" drags itself, "Right" takes drops; both bind
    // every event. AWidth x AHeight is the client size.
    static std::string Text(int AWidth = 160, int AHeight = 120);
    // Registers the class (once is enough; again changes nothing).
    static void Register();

    void CubeMouseDown(TObject* S, TMouseButton AButton, TShiftState, float, float, TVector3D, TVector3D)
    {
        Log(S, "MouseDown" + ButtonText(AButton));
        OpenDialogOn("MouseDown");
    }
    void CubeMouseMove(TObject* S, TShiftState, float, float, TVector3D, TVector3D) { Log(S, "MouseMove"); }
    void CubeMouseUp(TObject* S, TMouseButton AButton, TShiftState, float, float, TVector3D, TVector3D)
    {
        Log(S, "MouseUp" + ButtonText(AButton));
    }
    // Nothing for the left button, " right" and " middle" for the others.
    static std::string ButtonText(TMouseButton AButton)
    {
        return AButton == TMouseButton::mbRight ? " right" : AButton == TMouseButton::mbMiddle ? " middle" : "";
    }
    void CubeMouseWheel(TObject* S, TShiftState, int ADelta, bool& AHandled)
    {
        Log(S, "MouseWheel " + std::to_string(ADelta));
        AHandled = true;
    }
    void CubeClick(TObject* S) { Log(S, "Click"); }
    void CubeDblClick(TObject* S)
    {
        Log(S, "DblClick");
        OpenDialogOn("DblClick");
    }
    void CubeMouseEnter(TObject* S) { Log(S, "MouseEnter"); }
    void CubeMouseLeave(TObject* S) { Log(S, "MouseLeave"); }
    void CubeKeyDown(TObject* S, TVirtualKey& AKey, char32_t& AChar, TShiftState AShift)
    {
        Log(S, KeyText("KeyDown", AKey, AChar, AShift));
    }
    void CubeKeyUp(TObject* S, TVirtualKey& AKey, char32_t& AChar, TShiftState AShift)
    {
        Log(S, KeyText("KeyUp", AKey, AChar, AShift));
    }
    // "KeyDown 83 0 ctrl": the event, the key, the character and the
    // modifiers held (shift, ctrl, alt; nothing when none).
    static std::string KeyText(const char* AEvent, TVirtualKey AKey, char32_t AChar, TShiftState AShift)
    {
        std::string text = std::string(AEvent) + " " + std::to_string(AKey) + " " + std::to_string(uint32_t(AChar));
        for (const auto& [item, name] : {std::pair{ssShift, " shift"}, {ssCtrl, " ctrl"}, {ssAlt, " alt"}})
            if (AShift.Contains(item)) text += name;
        return text;
    }
    void CubeDragEnter(TObject* S, const TDragObject& D, const TPointF&) { Log(S, "DragEnter " + SourceName(D)); }
    void CubeDragOver(TObject* S, const TDragObject& D, const TPointF&, bool& AAccept)
    {
        Log(S, "DragOver " + SourceName(D));
        AAccept = Name(S) == "Right" && !RightRefuses;
        OpenDialogOn("DragOver");
    }
    void CubeDragDrop(TObject* S, const TDragObject& D, const TPointF&) { Log(S, "DragDrop " + SourceName(D)); }
    void CubeDragLeave(TObject* S) { Log(S, "DragLeave"); }
    void CubeDragEnd(TObject* S) { Log(S, "DragEnd"); }
    void CubeRender(TObject* S, TContext3D* AContext)
    {
        if (AContext) Log(S, "Render");
    }

    std::vector<std::string> Events;
    // Whether "Right" refuses drops too.
    bool RightRefuses = false;
    // A handler ("MouseDown", "DblClick") that runs Dialog once, as a program
    // opens a modal dialog from it; empty: none.
    std::string DialogOn;
    std::function<void()> Dialog;

    TKorvaneViewport* Viewport() const { return dynamic_cast<TKorvaneViewport*>(FindComponent("Vp")); }
    TKorvaneCube* Cube(const char* AName) const { return dynamic_cast<TKorvaneCube*>(FindComponent(AName)); }
    // Where a cube's centre is on the form.
    TPointF At(const char* ACube) const;
    // Plays a user's input as steps: "move", "down", "up" (the left button),
    // "rdown", "rup" (the right one) or "wheel" at a cube or off them ("Off":
    // the background above the cubes; "Out": outside the window), "keydown",
    // "keyrepeat" and "keyup" (the left arrow), "leave" and "enter"
    // (the pointer leaves the window and comes back), "refuse" ("Right"
    // refuses drops from now on), "dialog:H" (the handler H of the next node
    // to run it opens Dialog) and "later", which calls ALater (a test moves
    // its clock on, so that the next press starts anew). Raises on an unknown
    // step. A handler may free the form in the last step.
    void Play(const std::string& ASteps, const std::function<void()>& ALater = {});

private:
    static std::string Name(TObject* S)
    {
        auto* c = dynamic_cast<TComponent*>(S);
        return c ? c->Name() : "?";
    }
    static std::string SourceName(const TDragObject& D) { return "from " + Name(D.Source); }
    void Log(TObject* S, const std::string& AWhat) { Events.push_back(Name(S) + " " + AWhat); }
    void OpenDialogOn(const std::string& AHandler)
    {
        if (DialogOn != AHandler || !Dialog) return;
        DialogOn.clear();
        Dialog();
    }
};

} // namespace korvane::test
