/*
 * Publishes TSceneInputForm to the class registry with its sixteen cube handlers, so that form
 * text can bind events by method name. It also builds that text, a viewport with a camera and two
 * cubes, and replays a script of user input against a live form. The handler names in the text
 * must match the names registered here, or reading the text cannot bind them. Play parses the
 * whole script first, then turns each step into a form-level mouse, key or pointer call at a point
 * computed from the viewport and the cubes' projected centres.
 */
#include "SceneInputForm.h"

#include <sstream>

#include "Platform.ClassRegistry.h"

namespace korvane::test {

TClass TSceneInputForm::StaticClass()
{
    using T = TSceneInputForm;
    // The class info is built once, on the first call. Each Method entry is what a text line such
    // as "OnClick = CubeClick" is resolved against.
    static const TClassInfo<T> info("SceneInputTest", [](auto& c) {
        c.Method("CubeMouseDown", &T::CubeMouseDown);
        c.Method("CubeMouseMove", &T::CubeMouseMove);
        c.Method("CubeMouseUp", &T::CubeMouseUp);
        c.Method("CubeMouseWheel", &T::CubeMouseWheel);
        c.Method("CubeClick", &T::CubeClick);
        c.Method("CubeDblClick", &T::CubeDblClick);
        c.Method("CubeMouseEnter", &T::CubeMouseEnter);
        c.Method("CubeMouseLeave", &T::CubeMouseLeave);
        c.Method("CubeKeyDown", &T::CubeKeyDown);
        c.Method("CubeKeyUp", &T::CubeKeyUp);
        c.Method("CubeDragEnter", &T::CubeDragEnter);
        c.Method("CubeDragOver", &T::CubeDragOver);
        c.Method("CubeDragDrop", &T::CubeDragDrop);
        c.Method("CubeDragLeave", &T::CubeDragLeave);
        c.Method("CubeDragEnd", &T::CubeDragEnd);
        c.Method("CubeRender", &T::CubeRender);
    });
    return &info;
}

// Tests call this before reading any form text, so the reader can find the class and its methods.
void TSceneInputForm::Register() { RegisterClass<TSceneInputForm>(); }

std::string TSceneInputForm::Text(int AWidth, int AHeight)
{
    // One block serves both cubes, so each cube binds all sixteen events to the same handlers, and
    // the handlers tell the cubes apart by the sender's name. The six-space indent is where the
    // lines sit in the nesting, and the round-trip test looks for lines with exactly this indent.
    const std::string events = "      OnDragEnter = CubeDragEnter\n"
                               "      OnDragLeave = CubeDragLeave\n"
                               "      OnDragOver = CubeDragOver\n"
                               "      OnDragDrop = CubeDragDrop\n"
                               "      OnDragEnd = CubeDragEnd\n"
                               "      OnClick = CubeClick\n"
                               "      OnDblClick = CubeDblClick\n"
                               "      OnMouseDown = CubeMouseDown\n"
                               "      OnMouseMove = CubeMouseMove\n"
                               "      OnMouseUp = CubeMouseUp\n"
                               "      OnMouseWheel = CubeMouseWheel\n"
                               "      OnMouseEnter = CubeMouseEnter\n"
                               "      OnMouseLeave = CubeMouseLeave\n"
                               "      OnKeyDown = CubeKeyDown\n"
                               "      OnKeyUp = CubeKeyUp\n"
                               "      OnRender = CubeRender\n";
    // Only Left gets dmAutomatic, so only Left starts a drag by itself while Right stays manual.
    // The camera sits at Z = -6 aimed at Centre, with the cubes 1.3 to either side of it.
    return "object SceneInputForm: TSceneInputForm\n"
           "  ClientWidth = " +
           std::to_string(AWidth) + "\n  ClientHeight = " + std::to_string(AHeight) +
           "\n"
           "  object Vp: TKorvaneViewport\n"
           "    Align = Client\n"
           "    UseFixedFrameRate = False\n"
           "    UsingDesignCamera = False\n"
           "    Camera = Cam\n"
           "    object Centre: TKorvaneTransform\n"
           "    end\n"
           "    object Cam: TKorvaneCamera\n"
           "      Position.Z = -6\n"
           "      Target = Centre\n"
           "    end\n"
           "    object Left: TKorvaneCube\n"
           "      Position.X = -1.3\n"
           "      DragMode = dmAutomatic\n" +
           events +
           "    end\n"
           "    object Right: TKorvaneCube\n"
           "      Position.X = 1.3\n" +
           events +
           "    end\n"
           "  end\n"
           "end\n";
}

TPointF TSceneInputForm::At(const char* ACube) const
{
    TKorvaneViewport* vp = Viewport();
    // WorldToScreen gives a point relative to the viewport, so adding the viewport's absolute
    // top-left turns it into form coordinates.
    return vp->AbsoluteRect().TopLeft() + vp->WorldToScreen(Cube(ACube)->AbsolutePosition());
}

void TSceneInputForm::Play(const std::string& ASteps, const std::function<void()>& ALater)
{
    struct TStep {
        std::string Action, Where;
    };
    std::vector<TStep> steps;
    std::istringstream in(ASteps);
    // Tokens are split on whitespace, and only the pointer actions take the next token as their
    // place. "down Right keydown" parses as (down, Right), (keydown, "").
    for (std::string action; in >> action;) {
        TStep s{action, ""};
        if (action == "move" || action == "down" || action == "up" || action == "rdown" || action == "rup" ||
            action == "wheel")
            in >> s.Where;
        steps.push_back(s);
    }
    const TRectF vp = Viewport()->AbsoluteRect();
    // The "Off" point is centred horizontally, 3 units below the viewport's top edge, above both
    // cubes; a viewport at (0, 0) sized 160 x 120 gives (80, 3).
    const TPointF off(vp.Left + vp.Width() / 2, vp.Top + 3);
    for (const TStep& s : steps) {
        // Steps without a place also resolve to the off point, which they do not use. "Out" at
        // (-20, -20) lies left of and above the form's client area.
        const TPointF p = s.Where.empty() || s.Where == "Off" ? off
                          : s.Where == "Out"                  ? TPointF(-20, -20)
                                                              : At(s.Where.c_str());
        // substr(7) drops the "dialog:" prefix, so "dialog:DblClick" arms the DblClick handler.
        // Steps before an unknown one have already run when the exception is raised.
        if (s.Action.starts_with("dialog:")) DialogOn = s.Action.substr(7);
        else if (s.Action == "move") MouseMoveAt(TShiftState(), p.X, p.Y);
        else if (s.Action == "down") MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, p.X, p.Y);
        else if (s.Action == "up") MouseUpAt(TMouseButton::mbLeft, TShiftState(), p.X, p.Y);
        else if (s.Action == "rdown") MouseDownAt(TMouseButton::mbRight, TShiftState{ssRight}, p.X, p.Y);
        else if (s.Action == "rup") MouseUpAt(TMouseButton::mbRight, TShiftState(), p.X, p.Y);
        else if (s.Action == "wheel") MouseWheelAt(TShiftState(), -120, p.X, p.Y);
        else if (s.Action == "keydown") KeyDownAt(vkLeft, 0, TShiftState());
        else if (s.Action == "keyrepeat") KeyDownAt(vkLeft, 0, TShiftState(), true);
        else if (s.Action == "keyup") KeyUpAt(vkLeft, 0, TShiftState());
        else if (s.Action == "later" && ALater) ALater();
        else if (s.Action == "leave") PointerLeft();
        else if (s.Action == "enter") PointerEntered();
        else if (s.Action == "refuse") RightRefuses = true;
        else throw EArgumentException("unknown input step " + s.Action);
    }
}

} // namespace korvane::test
