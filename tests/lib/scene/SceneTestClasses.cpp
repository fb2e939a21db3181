#include "SceneTestClasses.h"

#include "Korvane.Viewport.h"

namespace korvane::test {

KORVANE_IMPLEMENT_CLASS(TKorvaneViewport, "Korvane.Viewport")

void SceneClasses::SetUp()
{
    // The stand-in takes the real viewport's qualified name for the time of a test.
    UnRegisterClass(korvane::TKorvaneViewport::StaticClass());
    RegisterClass(TKorvaneViewport::StaticClass());
}

void SceneClasses::TearDown()
{
    UnRegisterClass(TKorvaneViewport::StaticClass());
    RegisterClass(korvane::TKorvaneViewport::StaticClass());
}

} // namespace korvane::test
