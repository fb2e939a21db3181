/*
 * Runs the program's unit initialisers once, in layer order, and their finalisers in reverse, with
 * a nesting count so that only the outermost start-up and shut-down do any work.
 * InitializeUnitLayers flattens the layers into GUnits, copies their names into GNames and
 * advances GStarted as each initialiser runs. FinalizeStarted walks back from GStarted, so a
 * failed start-up and FinalizeUnits share one undo path.
 */
#include "Platform.Units.h"

#include <exception>
#include <string>
#include <vector>

#include "Platform.Log.h"
#include "Platform.Threads.h"

namespace korvane {

namespace {

int GNesting = 0;
// The units in start-up order, and how many of them have started: a failed
// start-up finalises exactly those.
std::vector<TUnitEntry> GUnits;
std::vector<const char*> GNames;
size_t GStarted = 0;

void FinalizeStarted()
{
    // Counts down from GStarted: with three units started it finalises 2, 1, 0 and never a unit at
    // or after the one that failed.
    for (size_t i = GStarted; i-- > 0;) {
        const TUnitEntry& unit = GUnits[i];
        if (!unit.Finalize) continue;
        try {
            unit.Finalize();
        } catch (const std::exception& e) {
            Log::d(std::string("<ERROR> finalization of ") + unit.Name + " failed: " + e.what());
        } catch (...) {
            Log::d(std::string("<ERROR> finalization of ") + unit.Name + " failed");
        }
    }
    GStarted = 0;
    GUnits.clear();
    GNames.clear();
}

} // namespace

void InitializeUnitLayers(std::initializer_list<const TUnitLayer*> ALayers)
{
    // Only the outermost call does the work; a nested call just raises the count that
    // FinalizeUnits lowers.
    if (GNesting++ > 0) return;
    TThread::SetMainThread();
    GUnits.clear();
    for (const TUnitLayer* layer : ALayers)
        if (layer)
            for (int i = 0; i < layer->Count; ++i) GUnits.push_back(layer->Units[i]);
    GNames.clear();
    for (const TUnitEntry& unit : GUnits) GNames.push_back(unit.Name);
    // The failed unit itself did not start: only those before it finalise.
    TScopeGuard undo([] {
        FinalizeStarted();
        // Resets the count so that after a failed start-up UnitsInitialized answers false and a
        // new start-up runs in full.
        GNesting = 0;
    });
    for (GStarted = 0; GStarted < GUnits.size(); ++GStarted)
        if (GUnits[GStarted].Initialize) GUnits[GStarted].Initialize();
    undo.Dismiss();
}

void FinalizeUnits()
{
    if (GNesting <= 0) return;
    if (--GNesting > 0) return;
    FinalizeStarted();
}

bool UnitsInitialized() { return GNesting > 0; }

const char* const* UnitNames(int& ACount)
{
    ACount = static_cast<int>(GNames.size());
    return GNames.data();
}

} // namespace korvane
