#pragma once
// TKorvaneGroup: the node of a group definition, a prefab group that carries
// descriptive metadata (author, time stamp, version, licence text, link,
// description) and builds no children of its own.

#include <string>

#include "Korvane.Transform.h"
#include "Korvane.Utils.Duplication.h"

namespace korvane {

// (sender, prefab).
using TOnPrefabGroupEvent = TEvent<TObject*, TObject*>;

class TKorvaneGroup : public TKorvaneTransform {
    KORVANE_CLASS(TKorvaneGroup, TKorvaneTransform)

    explicit TKorvaneGroup(TComponent* AOwner);

    const std::string& Author() const { return FAuthor; }
    void SetAuthor(const std::string& Value) { FAuthor = Value; }
    // "yyyy-mm-dd hh:nn:ss", whatever the locale.
    std::string Timestamp() const;
    // Text of exactly that form; the empty text means no time stamp (0).
    // Anything else raises EConvertError and keeps the time stamp.
    void SetTimestamp(const std::string& Value);
    // Days since 30 December 1899, the fraction the time of day; 0: none.
    double TimestampValue() const { return FTimestamp; }
    void SetTimestampValue(double Value) { FTimestamp = Value; }
    const std::string& Version() const { return FVersion; }
    void SetVersion(const std::string& Value) { FVersion = Value; }
    const std::string& License() const { return FLicense; }
    void SetLicense(const std::string& Value) { FLicense = Value; }
    const std::string& Link() const { return FLink; }
    void SetLink(const std::string& Value) { FLink = Value; }
    const std::string& Descr() const { return FDescr; }
    void SetDescr(const std::string& Value) { FDescr = Value; }

    // Stored with the form; nothing in the framework raises them.
    TOnPrefabGroupEvent OnPrefabLoaded;
    TOnPrefabGroupEvent OnPrefabStored;

    // The transform's part; from a group definition also the six values.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The transform's part; into a group definition also the six values.
    void StoreToDefinition(TCustomDef* ADef) override;
    // A group builds no children.
    void LoadHierarchyFromDefinition(TCustomDef* ADef) override;

    // The two events (the six values are properties).
    static void DuplicateFields(const TKorvaneGroup& ASource, TKorvaneGroup& ACopy, TKorvaneDuplicator& ADuplicator);

private:
    std::string FAuthor;
    double FTimestamp = 0;
    std::string FVersion;
    std::string FLicense;
    std::string FLink;
    std::string FDescr;
};

} // namespace korvane
