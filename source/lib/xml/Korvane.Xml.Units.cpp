#include "Korvane.Xml.Units.h"

namespace korvane {

namespace {
const TUnitLayer Layer = MakeUnitLayer("xml");
} // namespace

const TUnitLayer& XmlUnits() { return Layer; }

} // namespace korvane
