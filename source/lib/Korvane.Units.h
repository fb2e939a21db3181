#pragma once
// The program's start-up and shut-down.
//
// InitializeUnits() runs the start-up lists of every layer the program links,
// in layer order (the platform, then the framework's layers from the utilities
// up to the model files, then the program's own units, then the application),
// once, before the program uses the framework; FinalizeUnits() undoes them in
// reverse. Nothing registers itself from a static initialiser, so a program
// that links the library the ordinary way works as soon as it has started up.
//
// Call both on the main thread: the start-up records its caller as the main
// thread. Repeated calls nest: only the outermost pair does the work.

#include "Platform.Units.h"

namespace korvane {

// AProgram: the program's own start-up list (its form classes, its resources),
// run after the framework's layers and before the application's.
void InitializeUnits(const TUnitLayer* AProgram = nullptr);

// Initialises on construction and finalises on destruction: the usual way for a
// main() to bracket its work.
struct TUnitsScope {
    explicit TUnitsScope(const TUnitLayer* AProgram = nullptr) { InitializeUnits(AProgram); }
    ~TUnitsScope() { FinalizeUnits(); }
    TUnitsScope(const TUnitsScope&) = delete;
    TUnitsScope& operator=(const TUnitsScope&) = delete;
};

} // namespace korvane
