// The main of the ThreadSanitizer build of the threaded game-data tests: it
// starts the layers those tests use (up to the XML layer), not the whole
// framework, so that the build stays small.

#include <gtest/gtest.h>

#include "Korvane.Utils.Units.h"
#include "Korvane.Xml.Units.h"
#include "Platform.Forms.h"
#include "Platform.Types3D.h"
#include "Platform.Units.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    korvane::InitializeUnitLayers(
        {&korvane::Platform3DUnits(), &korvane::PlatformUIUnits(), &korvane::UtilsUnits(), &korvane::XmlUnits()});
    const int result = RUN_ALL_TESTS();
    korvane::FinalizeUnits();
    return result;
}
