/*
 * Keeps one owned exporter per file extension in a map. ExporterInitialize creates the map and
 * ExporterFinalize destroys it, together with every exporter still registered. Lookups and
 * removals do nothing while the map is absent. Registering raises instead, through Registry.
 */
#include "Korvane.Exporter.h"

#include <map>
#include <memory>

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneExporter, "Korvane.Exporter")

namespace {

using TExporterRegistry = std::map<std::string, TOwned<TKorvaneExporter>>;

// Lives from the unit's start-up to its shut-down.
std::unique_ptr<TExporterRegistry> GRegistry;

TExporterRegistry& Registry()
{
    // Raised when registering before ExporterInitialize or after ExporterFinalize.
    if (!GRegistry) throw Exception("the exporter registry is not available (the model-file units have not started)");
    return *GRegistry;
}

} // namespace

TKorvaneExporter* TKorvaneExporter::GetExporter(const std::string& AExt)
{
    // Before start-up or after shut-down there is simply no exporter.
    if (!GRegistry) return nullptr;
    const auto it = GRegistry->find(AExt);
    return it == GRegistry->end() ? nullptr : it->second.get();
}

void TKorvaneExporter::RegisterExporter(const std::string& AExt, TOwned<TKorvaneExporter> AExporter)
{
    // An empty exporter is refused before the registry is touched, so an existing entry for AExt
    // survives.
    if (!AExporter) throw EArgumentException("RegisterExporter: no exporter given for \"" + AExt + "\"");
    // Assigning frees the exporter the entry held before.
    Registry()[AExt] = std::move(AExporter);
}

void TKorvaneExporter::RegisterExporter(const std::string& AExt, TKorvaneExporterClass AExporter)
{
    // Only a class derived from TKorvaneExporter is instantiated; the check guards the static_cast
    // below.
    if (!AExporter || !AExporter->InheritsFrom(TKorvaneExporter::StaticClass()))
        throw EArgumentException("RegisterExporter: the class given for \"" + AExt + "\" is no exporter");
    RegisterExporter(AExt, TOwned<TKorvaneExporter>(static_cast<TKorvaneExporter*>(AExporter->CreateInstance())));
}

void TKorvaneExporter::UnregisterExporter(const std::string& AExt, TKorvaneExporterClass)
{
    // The class argument is ignored: the entry is removed by extension alone, and an unknown
    // extension changes nothing.
    if (GRegistry) GRegistry->erase(AExt);
}

namespace units {

// A second start-up replaces the map, and the old map is freed together with its exporters.
void ExporterInitialize() { GRegistry = std::make_unique<TExporterRegistry>(); }

void ExporterFinalize() { GRegistry.reset(); }

} // namespace units

} // namespace korvane
