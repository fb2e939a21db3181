#include "SceneInputForm.h"

#include "Platform.ClassRegistry.h"

namespace korvane::test {

TClass TSceneInputForm::StaticClass()
{
    using T = TSceneInputForm;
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

void TSceneInputForm::Register() { RegisterClass<TSceneInputForm>(); }

std::string TSceneInputForm::Text(int AWidth, int AHeight)
{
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
    return vp->AbsoluteRect().TopLeft() + vp->WorldToScreen(Cube(ACube)->AbsolutePosition());
}

} // namespace korvane::test
