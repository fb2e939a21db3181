/*
 * Implements a group node that keeps six metadata values and copies them to and from a group
 * definition. The time stamp is held as a day count and exposed as text through fixed-format
 * conversion. Duplication copies only the two event handlers, leaving the rest to the property
 * values. The unit functions register the class and its duplication, and remove them in reverse
 * order.
 */
#include "Korvane.Group.h"

#include "Korvane.DefTypes.Meta.h"
#include "Platform.SysUtils.h"

namespace korvane {

TClass TKorvaneGroup::StaticClass()
{
    static const TClassInfo<TKorvaneGroup> info("Korvane.Group", [](auto& c) {
        c.Property("Author", &TKorvaneGroup::Author, &TKorvaneGroup::SetAuthor, TValue::From(std::string()));
        // The time stamp is published as text through the string getter and setter, with no
        // default given.
        c.Property("Timestamp", &TKorvaneGroup::Timestamp, &TKorvaneGroup::SetTimestamp);
        c.Property("Version", &TKorvaneGroup::Version, &TKorvaneGroup::SetVersion, TValue::From(std::string()));
        c.Property("License", &TKorvaneGroup::License, &TKorvaneGroup::SetLicense, TValue::From(std::string()));
        c.Property("Link", &TKorvaneGroup::Link, &TKorvaneGroup::SetLink, TValue::From(std::string()));
        c.Property("Descr", &TKorvaneGroup::Descr, &TKorvaneGroup::SetDescr, TValue::From(std::string()));
        c.Event("OnPrefabLoaded", &TKorvaneGroup::OnPrefabLoaded);
        c.Event("OnPrefabStored", &TKorvaneGroup::OnPrefabStored);
    });
    return &info;
}

TKorvaneGroup::TKorvaneGroup(TComponent* AOwner) : TKorvaneTransform(AOwner) {}

std::string TKorvaneGroup::Timestamp() const
{
    return TimestampToString(FTimestamp);
}

void TKorvaneGroup::SetTimestamp(const std::string& Value)
{
    // The fixed form the getter writes, not the locale's: a text read back
    // elsewhere must give the same instant. An empty or malformed text gives
    // the zero time stamp.
    double stamp = 0;
    FTimestamp = TryStringToTimestamp(Value, stamp) ? stamp : 0;
}

// The transform part is always loaded first; a definition that is not a group definition leaves
// the six values unchanged.
void TKorvaneGroup::LoadFromDefinition(TCustomDef* ADef)
{
    TKorvaneTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TGroupDef*>(ADef);
    if (!def) return;
    FAuthor = def->Author;
    FTimestamp = def->Timestamp;
    FVersion = def->Version;
    FLicense = def->License;
    FLink = def->Link;
    FDescr = def->Descr;
}

// The transform part is always stored first; the six values are written only into a group
// definition.
void TKorvaneGroup::StoreToDefinition(TCustomDef* ADef)
{
    TKorvaneTransform::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TGroupDef*>(ADef);
    if (!def) return;
    def->Author = FAuthor;
    def->Timestamp = FTimestamp;
    def->Version = FVersion;
    def->License = FLicense;
    def->Link = FLink;
    def->Descr = FDescr;
}

// Empty on purpose, so no child nodes are created from the definition.
void TKorvaneGroup::LoadHierarchyFromDefinition(TCustomDef*) {}

// The duplicator is not used; the events are copied by plain assignment.
void TKorvaneGroup::DuplicateFields(const TKorvaneGroup& ASource, TKorvaneGroup& ACopy, TKorvaneDuplicator&)
{
    ACopy.OnPrefabLoaded = ASource.OnPrefabLoaded;
    ACopy.OnPrefabStored = ASource.OnPrefabStored;
}

namespace units {

void GroupInitialize()
{
    RegisterClass<TKorvaneGroup>();
    RegisterDuplication<TKorvaneGroup>(&TKorvaneGroup::DuplicateFields);
}

void GroupFinalize()
{
    // Reverse of GroupInitialize.
    UnregisterDuplication(TKorvaneGroup::StaticClass());
    UnRegisterClass(TKorvaneGroup::StaticClass());
}

} // namespace units

} // namespace korvane
