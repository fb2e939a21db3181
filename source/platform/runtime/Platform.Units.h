#pragma once
// Start-up and shut-down of the program's units.
//
// Every unit that sets class references, registers classes or fills tables at
// start-up does so from its layer's ordered list of initialisers and
// finalisers. A program runs the lists of the layers it links, in layer order,
// once, before it uses the framework; shut-down runs everything backwards.
// Nothing registers itself from a static initialiser, so linking the ordinary
// way is enough.
//
// Call on the main thread: the start-up records its caller as the main thread.
// Repeated start-ups nest: only the outermost pair does the work.

#include <cstddef>
#include <initializer_list>

namespace korvane {

struct TUnitEntry {
    const char* Name;
    void (*Initialize)();
    void (*Finalize)();
};

// One layer's units in start-up order.
struct TUnitLayer {
    const char* Name;
    const TUnitEntry* Units;
    int Count;
};

template <size_t N>
constexpr TUnitLayer MakeUnitLayer(const char* AName, const TUnitEntry (&AUnits)[N])
{
    return TUnitLayer{AName, AUnits, static_cast<int>(N)};
}
// A layer that registers nothing yet.
constexpr TUnitLayer MakeUnitLayer(const char* AName) { return TUnitLayer{AName, nullptr, 0}; }

// Runs every unit's initialiser, layer by layer. A failing initialiser
// finalises the units started before it, in reverse, and re-raises.
void InitializeUnitLayers(std::initializer_list<const TUnitLayer*> ALayers);
// Runs the finalisers of the started units in reverse order; a failing one is
// logged and the others still run.
void FinalizeUnits();

// True between the outermost start-up and its shut-down.
bool UnitsInitialized();

// Names of the started units in start-up order (for diagnostics and tests);
// empty outside a start-up.
const char* const* UnitNames(int& ACount);

} // namespace korvane
