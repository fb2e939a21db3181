#include "Korvane.Xml.Units.h"

namespace korvane {

namespace {
// The document model registers nothing at start-up.
const TUnitLayer Layer = MakeUnitLayer("xml");
} // namespace

const TUnitLayer& XmlUnits() { return Layer; }

} // namespace korvane
