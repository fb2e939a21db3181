#pragma once
// Model writers, one per file format, registered under a file extension with
// its dot (".kvr"). The registry owns its exporters: one that is replaced,
// removed or still there at shut-down is freed. Extensions are stored and
// looked up as given (no case folding).

#include <string>

#include "Platform.ClassRegistry.h"
#include "Platform.Classes.h"
#include "Platform.Streams.h"

namespace korvane {

class TModelDef;

// The class of an exporter: a metaclass whose CreateInstance makes one.
using TKorvaneExporterClass = TClass;

class TKorvaneExporter : public TObject {
    KORVANE_CLASS(TKorvaneExporter, TObject)

    TKorvaneExporter() = default;

    virtual void SaveToFile(TModelDef* AModel, const std::string& AFileName) = 0;
    virtual void SaveToStream(TModelDef* AModel, TStream* AStream) = 0;

    // The exporter registered for AExt, nil when none.
    static TKorvaneExporter* GetExporter(const std::string& AExt);
    // Adds or replaces the entry; the registry owns AExporter from now on (a
    // replaced exporter is freed).
    static void RegisterExporter(const std::string& AExt, TOwned<TKorvaneExporter> AExporter);
    // Makes an instance of AExporter and registers it as above. A class that
    // is no exporter raises EArgumentException.
    static void RegisterExporter(const std::string& AExt, TKorvaneExporterClass AExporter);
    // Removes and frees the entry for AExt, whatever its class.
    static void UnregisterExporter(const std::string& AExt, TKorvaneExporterClass AExporter = nullptr);
};

} // namespace korvane
