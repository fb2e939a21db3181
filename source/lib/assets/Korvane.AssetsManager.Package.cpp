/*
 * Stores assets, their groups and packages as JSON entries in a package archive and reads them
 * back. A package owns a collection of groups, each group owns assets of one class, and each asset
 * owns its own collection of sub-groups, so archive paths nest as group/asset/sub-group/asset.
 * Saving walks down that tree: a group writes its group entry, then each asset writes its
 * description, its data and its sub-groups. Loading goes through ReadTakenArchive: standard groups
 * are added, ScanArchiveEntries creates groups and assets from the archive's entries, and the
 * groups are put back into class order. Changes fire before and after package events.
 */
#include "Korvane.AssetsManager.Package.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Korvane.AssetsManager.AssetKinds.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Utils.Dialogs.h"
#include "Platform.Log.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneAsset, "Korvane.AssetsManager")

namespace {

// Written as "Version" into every asset and group entry; FromJSON does not read it back.
constexpr const char* Version = "1.3";
// Group and asset files are small; anything larger is not one of ours.
constexpr size_t MaxJSONFileBytes = size_t(1) << 20;

// The file at once as JSON text of plain ASCII: every character above 127
// becomes \uXXXX (a surrogate pair above U+FFFF). Only strings hold such
// characters, so escaping the whole text is escaping them.
std::string AsciiJSON(const TJSONObject& AObject)
{
    // The writer's output may hold raw UTF-8; the loop below copies ASCII bytes as they are and
    // turns each multi-byte sequence into one or two escapes.
    const std::string text = AObject.ToJSON();
    std::string out;
    out.reserve(text.size());
    const auto hex = [&](uint32_t AUnit) { out += Format("\\u%.4x", int64_t(AUnit)); };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The writer writes well-formed UTF-8.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Keeps the payload bits of the lead byte: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 A9 this gives 0x03, and the loop then makes (0x03 << 6) | 0x29 =
        // 0xE9.
        uint32_t code = c & (0x7F >> length);
        // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k < length && i + size_t(k) < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
        // Steps over the whole sequence even when it was cut short, so the outer loop ends.
        i += size_t(length);
        // Above the BMP the code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code > 0xFFFF) {
            code -= 0x10000;
            hex(0xD800 + (code >> 10));
            hex(0xDC00 + (code & 0x3FF));
        } else hex(code);
    }
    return out;
}

// The bytes that the store methods hand to the archive; both asset and group entries pass through
// the ASCII escaping.
std::vector<uint8_t> JSONBytes(const TJSONObject& AObject)
{
    const std::string text = AsciiJSON(AObject);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The entry's JSON object, or nullptr when it is not there or not an object.
std::unique_ptr<TJSONObject> ReadJSONEntry(TKorvaneArchiveReference* AArchive, const std::string& APath)
{
    // A missing entry is not an error here: callers treat nullptr as nothing to read.
    if (!AArchive->FileExists(APath)) return nullptr;
    const std::vector<uint8_t> bytes = AArchive->ReadBytes(APath);
    // Oversized entries are refused before parsing, so a large foreign file is never handed to the
    // parser.
    if (bytes.size() > MaxJSONFileBytes) return nullptr;
    try {
        // Only a top-level object is accepted; a parse error is caught below and also reads as
        // nullptr.
        return TJSONObject::ParseJSONObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const EJSONException&) {
        return nullptr;
    }
}

// Splits on both '/' and '\\' and keeps empty parts, so the result always has at least one
// element: "" gives [""], "a/" gives ["a", ""], "a/b\\c" gives ["a", "b", "c"].
std::vector<std::string> SplitPath(std::string_view APath)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= APath.size(); ++i)
        if (i == APath.size() || APath[i] == '/' || APath[i] == '\\') {
            parts.emplace_back(APath.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// A value of any other JSON kind (a number, say) reads as absent, like a missing name.
std::optional<std::string> StringValue(const TJSONObject& AObject, const char* AName)
{
    const TJSONValue* value = AObject.GetValue(AName);
    if (!value || value->Kind() != TJSONValue::TKind::String) return std::nullopt;
    return value->Value();
}
} // namespace

// Always throws, so the callers below dereference the group right after calling it.
void RaiseInvalidAssetGroup(int AGroup, const std::string& AName)
{
    throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", AGroup, AName));
}

// ---- TKorvaneAsset ----

TKorvaneAsset::TKorvaneAsset(TKorvaneAssetsGroup* AGroup)
    : FId(CreateGUID()), FGroup(AGroup), FSubGroups(MakeOwned<TKorvaneAssetsGroupCollection>(nullptr, this))
{
}

// Sub-groups are held by FSubGroups and freed with it.
TKorvaneAsset::~TKorvaneAsset() = default;

void TKorvaneAsset::BeforeDestruction()
{
    // Still its most-derived type: a texture asset is known by its interface.
    TModelDef::AssetGone(this, dynamic_cast<const ITextureAsset*>(this));
    // The model definitions are told before the base class step, while the dynamic_cast above can
    // still see the asset's full type.
    TPersistent::BeforeDestruction();
}

// A detached asset has no group and so no package.
TKorvaneAssetsPackage* TKorvaneAsset::Package() const { return FGroup ? FGroup->Package() : nullptr; }

std::string TKorvaneAsset::QualifiedClassName() const
{
    // The registry is searched by the asset's factory; a class not registered falls back to the
    // namespace prefix and ClassName.
    const TKorvaneAssetClassInfo* info = FindAssetClass(AssetClass());
    return info ? info->QualifiedName() : std::string("Korvane.AssetsManager.") + ClassName();
}

// At most one sub-group per class description: when one with the class's GroupDescr exists it is
// returned and nothing is added.
TKorvaneAssetsGroup* TKorvaneAsset::AddSubGroup(TKorvaneAssetFactory AAssetClass)
{
    if (const TKorvaneAssetClassInfo* info = FindAssetClass(AAssetClass))
        if (TKorvaneAssetsGroup* existing = GetSubGroup(std::string_view(info->GroupDescr))) return existing;
    return FSubGroups->AddGroup(AAssetClass);
}

// Out-of-range indexes give nullptr rather than throwing.
TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroup(int AIdx) const { return FSubGroups->Group(AIdx); }

int TKorvaneAsset::GetSubGroupIndex(std::string_view ADescr) const { return FSubGroups->IndexOf(ADescr); }

// IndexOf returns -1 for an unknown description, which Group turns into nullptr.
TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroup(std::string_view ADescr) const
{
    return GetSubGroup(GetSubGroupIndex(ADescr));
}

// An index outside the range does nothing.
void TKorvaneAsset::RemoveSubGroup(int AIdx)
{
    if (TKorvaneAssetsGroup* group = GetSubGroup(AIdx)) group->Free();
}

void TKorvaneAsset::ClearSubGroup(int AIdx)
{
    // Passing false leaves the sub-group's archive entries in place; only the in-memory assets go.
    if (TKorvaneAssetsGroup* group = GetSubGroup(AIdx)) group->Clear(false);
}

TKorvaneAssetsGroup* TKorvaneAsset::GetSubGroupByExtension(std::string_view AExt) const
{
    return FSubGroups->ByExtension(AExt);
}

TKorvaneAsset* TKorvaneAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const
{
    // Only the first sub-group that takes the extension is searched, so an asset in a later group
    // of the same extension is not found.
    TKorvaneAssetsGroup* group = GetSubGroupByExtension(ExtractAssetFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

TKorvaneAsset* TKorvaneAsset::AddSubAssetFromFile(const std::string& AFilename)
{
    // The callback lets the shared collection code add a missing sub-group through AddSubGroup,
    // keeping its one-per-description rule.
    return FSubGroups->AddAssetFromFile(
        AFilename, [this](TKorvaneAssetFactory AClass) { return AddSubGroup(AClass); }, "subgroup");
}

// Unlike FindSubAsset, a bad sub-group index throws, while an unknown id in a valid group gives
// nullptr.
TKorvaneAsset* TKorvaneAsset::GetSubAssetFromId(int ASubGroup, const TGUID& AId) const
{
    TKorvaneAssetsGroup* group = GetSubGroup(ASubGroup);
    if (!group) RaiseInvalidAssetGroup(ASubGroup, GUIDToString(AId));
    return group->FindAsset(AId);
}

TKorvaneAsset* TKorvaneAsset::GetSubAssetFromFile(int ASubGroup, const std::string& AFilename)
{
    TKorvaneAssetsGroup* group = GetSubGroup(ASubGroup);
    if (!group) RaiseInvalidAssetGroup(ASubGroup, AFilename);
    // The file is looked up by name part first, so a second call with the same file returns the
    // asset made by the first.
    return group->GetAssetFromFile(AFilename, false);
}

TKorvaneAsset* TKorvaneAsset::GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, TStream* AStream)
{
    TKorvaneAssetsGroup* group = GetSubGroup(ASubGroup);
    if (!group) RaiseInvalidAssetGroup(ASubGroup, AFilename);
    return group->GetAssetFromStream(AFilename, AStream, false);
}

// Runs AStore with the archive opened under its monitor and closed on every path. A call made
// while the asset is already storing, or with no archive, returns at once, so a store that reaches
// back into itself is not run twice.
void TKorvaneAsset::StoreWithArchiveOpen(TKorvaneArchiveReference* AArchive, const std::function<void()>& AStore)
{
    if (!AArchive || FState == asStoring) return;
    std::lock_guard lock(AArchive->Monitor());
    AArchive->Open();
    TScopeGuard close([AArchive] { AArchive->Close(); });
    const TAssetState before = FState;
    FState = asStoring;
    // A store that failed is not under way any more: the next one tries again.
    TScopeGuard failed([&] { FState = before; });
    AStore();
    // Reached only when AStore returned; the state then moves on to asStored instead of going
    // back.
    failed.Dismiss();
    FState = asStored;
}

// Stores only when the asset is in a group of a package that has a manager, since Archive() throws
// without one.
void TKorvaneAsset::StoreInPackage()
{
    if (Group() && Package() && Package()->Manager())
        StoreToArchive(Package()->Archive(), Group()->GetArchivePath());
}

// Paths nest by owner: an asset in top-level group "models" is models/<id>, a sub-group of it is
// models/<id>/<sub Descr>, and an asset there is models/<id>/<sub Descr>/<id2>.
std::string TKorvaneAsset::GetArchivePath() const
{
    const std::string id = GUIDToString(FId);
    return FGroup ? FGroup->GetArchivePath() + "/" + id : id;
}

// The plain store writes only the description and sub-groups, with no data entry.
void TKorvaneAsset::StoreToArchive(TKorvaneArchiveReference* AArchive, const std::string& AFolder)
{
    StoreWithData(AArchive, AFolder, std::string(), {});
}

// The "path" pair records where the entry itself is written in the archive.
std::vector<uint8_t> TKorvaneAsset::DescriptionBytes() const
{
    std::unique_ptr<TJSONObject> json = ToArchiveJSON();
    json->AddPair("path", GetAssetJsonPath(GetArchivePath()));
    return JSONBytes(*json);
}

// Called only after StoreWithData has checked room; the group entry is written first when the
// folder has none yet.
void TKorvaneAsset::StoreDescription(TKorvaneArchiveReference* AArchive, const std::string& AFolder,
                                     std::span<const uint8_t> ADescription)
{
    std::lock_guard lock(AArchive->Monitor());
    if (FGroup && !AArchive->FileExists(TKorvaneAssetsGroup::GetGroupJsonPath(AFolder)))
        FGroup->StoreGroupJson(AArchive);
    AArchive->AddBytes(GetAssetJsonPath(GetArchivePath()), ADescription);
    // Each sub-group stores its own group entry and all of its assets, so the whole sub-tree under
    // this asset is rewritten.
    for (int i = 0; i < SubGroupCount(); ++i) GetSubGroup(i)->StoreToArchive(AArchive);
}

void TKorvaneAsset::StoreWithData(TKorvaneArchiveReference* AArchive, const std::string& AFolder,
                                  const std::string& ADataPath, std::span<const uint8_t> AData)
{
    // With no archive nothing is stored and nothing throws.
    if (!AArchive) return;
    std::lock_guard lock(AArchive->Monitor());
    // What the store writes, checked against the archive's room first: a
    // package written past its limits would not open again.
    std::vector<TKorvaneZipFile::TEntrySize> entries;
    // The group entry is counted only when it would be written, matching the test in
    // StoreDescription.
    const std::string groupPath = TKorvaneAssetsGroup::GetGroupJsonPath(AFolder);
    if (FGroup && !AArchive->FileExists(groupPath))
        entries.push_back({groupPath, int64_t(FGroup->GroupJsonBytes().size())});
    const std::vector<uint8_t> description = DescriptionBytes();
    entries.push_back({GetAssetJsonPath(GetArchivePath()), int64_t(description.size())});
    if (!ADataPath.empty()) entries.push_back({ADataPath, int64_t(AData.size())});
    try {
        // Nothing has been written yet when this throws, so a refused store leaves the archive as
        // it was.
        AArchive->CheckRoom(entries);
    } catch (const EKorvaneZipException& e) {
        // Which asset and file would not fit.
        throw EKorvaneZipException(
            Format("asset %s of file \"%s\": %s", GUIDToString(FId), FFilename, e.Message()));
    }
    // The description bytes made for the size check are the ones written, so the checked and
    // written sizes agree.
    StoreDescription(AArchive, AFolder, description);
    if (!ADataPath.empty()) AArchive->AddBytes(ADataPath, AData);
}

// The base class has no data of its own to read; it is called after the sub-groups are read.
void TKorvaneAsset::ReadFromArchive(TKorvaneArchiveReference*, const std::string&) {}

TKorvaneAsset* TKorvaneAsset::CreateFromArchive(TKorvaneArchiveReference* AArchive, TKorvaneAssetsGroup* AGroup,
                                                const std::string& AFolder)
{
    // The name list is sorted once here so the overload below can binary-search it.
    if (!AArchive || !AGroup) return nullptr;
    std::vector<std::string> names = AArchive->FileNames();
    std::sort(names.begin(), names.end());
    return CreateFromArchive(AArchive, AGroup, AFolder, names);
}

TKorvaneAsset* TKorvaneAsset::CreateFromArchive(TKorvaneArchiveReference* AArchive, TKorvaneAssetsGroup* AGroup,
                                                const std::string& AFolder,
                                                const std::vector<std::string>& ASortedNames)
{
    // Every failure (no entry, unreadable JSON, missing or unknown "Type") gives nullptr without
    // throwing.
    if (!AArchive || !AGroup) return nullptr;
    const std::unique_ptr<TJSONObject> json = ReadJSONEntry(AArchive, GetAssetJsonPath(AFolder));
    if (!json) return nullptr;
    const std::optional<std::string> type = StringValue(*json, "Type");
    const TKorvaneAssetClassInfo* info = type ? FindAssetClassByName(*type) : nullptr;
    if (!info) return nullptr;

    // Built in the given group but owned by `made` until adopted; when it is not adopted it is
    // freed as this call returns.
    TOwned<TKorvaneAsset> made(info->Factory(AGroup));
    made->FState = asLoading;
    made->FromJSON(*json);
    TKorvaneAsset* asset = nullptr;
    const TGUID id = made->Id();
    bool added = false;
    // A new asset is adopted only when the group holds its class and not yet its id. An asset
    // whose id is already there stands for the entry and is returned as it is, without reading its
    // sub-groups again; a class mismatch with no such asset gives nullptr.
    if (AGroup->AssetClass() == info->Factory && !AGroup->FindAsset(id)) {
        asset = AGroup->Adopt(std::move(made));
        added = true;
    } else asset = AGroup->FindAsset(id);
    if (!asset) return nullptr;

    if (added) {
        // Raised for the length of the reading below and lowered by the guard on every path.
        ++asset->FReadCount;
        TScopeGuard lower([asset] { --asset->FReadCount; });
        // Sub-groups before the asset's own data: a model's textures are then
        // in place when its definition resolves them.
        const std::vector<std::string> folder = SplitPath(AFolder);
        // For AFolder "models/<id>", n is 2 and parts[n] of a name under it is the sub-group
        // description.
        const size_t n = folder.size();
        const std::string prefix = AFolder + "/";
        // Only the names under the folder: a package of many assets reads in
        // time proportional to its entries, not to their square.
        for (auto it = std::lower_bound(ASortedNames.begin(), ASortedNames.end(), prefix);
             it != ASortedNames.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
            const std::string& name = *it;
            const std::vector<std::string> parts = SplitPath(name);
            // Names directly in the asset folder (its own entry and data) have n + 1 parts and
            // belong to the asset, not to a sub-group.
            if (parts.size() <= n + 1) continue;
            const std::string& sub = parts[n];
            TKorvaneAssetsGroup* group = asset->GetSubGroup(std::string_view(sub));
            // A sub-group missing from memory is created from its group entry; if that cannot be
            // read, group stays nullptr and the name is skipped.
            if (!group)
                group = TKorvaneAssetsGroup::CreateFromArchive(nullptr, asset, AArchive, AFolder + "/" + sub);
            // Only the sub-group's own assets: deeper ones belong to them.
            if (group && parts.size() == n + 3 && parts.back() == "asset.json")
                CreateFromArchive(AArchive, group, AFolder + "/" + sub + "/" + parts[n + 1], ASortedNames);
        }
        asset->ReadFromArchive(AArchive, AFolder);
    }
    // Set for a found existing asset as well as a newly read one.
    asset->FState = asLoaded;
    return asset;
}

void TKorvaneAsset::UpdateInArchive()
{
    TKorvaneAssetsPackage* package = Package();
    // A package of no manager has no archive to update.
    if (!package || !FGroup || !package->Manager()) return;
    TKorvaneArchiveReference* archive = package->Archive();
    std::lock_guard lock(archive->Monitor());
    archive->Open();
    TScopeGuard close([archive] { archive->Close(); });
    // StoreToArchive goes through StoreWithData, which checks room before writing.
    StoreToArchive(archive, FGroup->GetArchivePath());
}

void TKorvaneAsset::ImportFromFile(const std::string& AFilename, uint32_t AFlags)
{
    // The file is shared for reading, so it can be imported while another program holds it open.
    TFileStream file(AFilename, fmOpenRead | fmShareDenyNone);
    ImportFromStream(AFilename, &file, AFlags);
}

void TKorvaneAsset::ImportFromStream(const std::string&, TStream*, uint32_t)
{
    // Classes with importable data override this; the base class has nothing to import and throws.
    throw EKorvaneAssetsException(Format("%s holds no data to import", ClassName()));
}

void TKorvaneAsset::SetNamesChecked(const std::string& AFilename, uint32_t AFlags, const char* AInvalidText)
{
    // Without aifStrictFileName only the name part is kept. FFilename is assigned before the
    // extension check, so it holds the new name even when that check throws.
    FFilename = (AFlags & aifStrictFileName) ? AFilename : ExtractAssetFileName(AFilename);
    const std::string ext = LowerCase(ExtractAssetFileExt(AFilename));
    // The lower-cased extension must be a dot and at least one more character: "Tree.PNG" gives
    // ".png", while a name with no extension fails.
    if (ext.size() < 2 || ext[0] != '.') throw EKorvaneAssetsException(AInvalidText);
    FExtension = ext;
}

// An estimate: the object size plus the file name's characters.
int64_t TKorvaneAsset::GetSize() const { return int64_t(sizeof(*this)) + int64_t(FFilename.size()); }

std::unique_ptr<TJSONObject> TKorvaneAsset::ToJSON() const
{
    auto obj = std::make_unique<TJSONObject>();
    obj->AddPair("Type", QualifiedClassName());
    obj->AddPair("Id", GUIDToString(Id()));
    obj->AddPair("Version", Version);
    // The file name is URL-encoded here and decoded by FromJSON.
    obj->AddPair("Filename", URLEncode(FFilename));
    obj->AddPair("Extension", FExtension);
    return obj;
}

void TKorvaneAsset::FromJSON(const TJSONObject& AValue)
{
    const TJSONValue* id = AValue.GetValue("Id");
    // The id is required because an asset is found by it; the other fields keep their values when
    // absent.
    if (!id) throw Exception("failed to load asset - id not set");
    SetId(StringToGUID(id->Value()));
    if (const TJSONValue* v = AValue.GetValue("Filename")) FFilename = URLDecode(v->Value());
    if (const TJSONValue* v = AValue.GetValue("Extension")) FExtension = v->Value();
}

std::string TKorvaneAsset::Log(const std::string& AIndent) const
{
    // Each level doubles the indent passed to it, so sub-groups sit twice as deep as their asset.
    std::string text = Format("%s%s (%s)\r\n", AIndent, FFilename, FExtension);
    for (int i = 0; i < SubGroupCount(); ++i) text += GetSubGroup(i)->Log(AIndent + AIndent);
    return text;
}

// ---- TKorvaneAssetsGroup ----

TKorvaneAssetsGroup::TKorvaneAssetsGroup(TCollection* ACollection) : TCollectionItem(ACollection)
{
    // Items made with any other collection, or with none, leave package and owner asset unset.
    if (auto* groups = dynamic_cast<TKorvaneAssetsGroupCollection*>(ACollection)) {
        // A sub-group keeps no package of its own; Package() follows the owner asset instead.
        FPackage = groups->OwnerAsset() ? nullptr : groups->Package();
        FOwnerAsset = groups->OwnerAsset();
    }
}

TKorvaneAssetsGroup::~TKorvaneAssetsGroup() = default;

TKorvaneAssetsGroup* TKorvaneAssetsGroup::CreateForAsset(TKorvaneAssetsGroupCollection* ACollection,
                                                         TKorvaneAssetFactory AAssetClass)
{
    auto* group = new TKorvaneAssetsGroup(ACollection);
    group->Initialize(AAssetClass);
    // An unregistered class leaves the description as it was.
    if (const TKorvaneAssetClassInfo* info = FindAssetClass(AAssetClass)) group->FDescr = info->GroupDescr;
    return group;
}

TKorvaneAssetsPackage* TKorvaneAssetsGroup::Package() const
{
    // A sub-group follows its owner asset into whatever package that is in.
    if (FOwnerAsset) return FOwnerAsset->Package();
    return FPackage;
}

int TKorvaneAssetsGroup::GetGroupIndex() const
{
    TKorvaneAssetsPackage* package = Package();
    // The index of the package group with this description, or -1 without a package.
    return package ? package->GetGroupIndex(FDescr) : -1;
}

TKorvaneAsset* TKorvaneAssetsGroup::Items(int AIdx) const
{
    // Unlike the collection lookups, an index outside the range throws EListError.
    if (AIdx < 0 || AIdx >= Count()) throw EListError(Format("List index out of bounds (%d)", AIdx));
    return FAssets[static_cast<size_t>(AIdx)].get();
}

TKorvaneAsset* TKorvaneAssetsGroup::FindAsset(const TGUID& AId) const
{
    // Linear in the group's size; ids are compared exactly.
    for (const auto& asset : FAssets)
        if (asset->Id() == AId) return asset.get();
    return nullptr;
}

TKorvaneAsset* TKorvaneAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const
{
    // Without a string per asset: the scan runs for every asset added. A file
    // name whose name part is the (separator-free) name sought ends with it,
    // right after a separator or nothing.
    const std::string sought = AStrictFilename ? AFilename : ExtractAssetFileName(AFilename);
    const size_t size = sought.size();
    for (const auto& asset : FAssets) {
        const std::string& filename = asset->Filename();
        // Cheap rejects first: a stored name shorter than the one sought, or with a different last
        // character, cannot end with it.
        if (filename.size() < size || (size > 0 && filename.back() != sought.back())) continue;
        if (filename.size() == size) {
            if (filename == sought) return asset.get();
            continue;
        }
        // Strict search accepts only the exact match tested above.
        if (AStrictFilename) continue;
        // For sought "tree.png" and stored "models/tree.png", the character before the last 8 is
        // '/', so it matches; "bigtree.png" has 'g' there and does not.
        const char before = filename[filename.size() - size - 1];
        if ((before == '/' || before == '\\' || before == ':') &&
            filename.compare(filename.size() - size, size, sought) == 0)
            return asset.get();
    }
    return nullptr;
}

// Appends and returns the raw pointer; it checks nothing and fires no event, so callers do both.
TKorvaneAsset* TKorvaneAssetsGroup::Adopt(TOwned<TKorvaneAsset> AAsset)
{
    FAssets.push_back(std::move(AAsset));
    return FAssets.back().get();
}

TKorvaneAsset* TKorvaneAssetsGroup::GetAssetFromStream(const std::string& AFilename, TStream* AStream,
                                                       bool AStrictFilename)
{
    // An asset already holding the name is returned without reading the stream.
    if (TKorvaneAsset* found = FindAssetByFilename(AFilename, AStrictFilename)) return found;
    if (!FAssetClass) return nullptr;
    TKorvaneAssetsPackage* package = Package();
    // The before-event has no asset yet, so nullptr is passed.
    if (package) package->FireBefore(TKorvanePackageEvent::AssetAdd, nullptr);
    TOwned<TKorvaneAsset> asset(FAssetClass(this));
    uint32_t flags = AStrictFilename ? aifStrictFileName : 0;
    // Texture assets are imported with aifCacheBitmap added to the flags.
    if (dynamic_cast<TKorvaneTextureAsset*>(asset.get())) flags |= aifCacheBitmap;
    // In the group before its import: an import stores the asset into the archive.
    TKorvaneAsset* added = Adopt(std::move(asset));
    // If the import throws, the guard removes the adopted asset again so the group does not keep a
    // half-imported one.
    TScopeGuard drop([&] {
        const auto it = std::find_if(FAssets.begin(), FAssets.end(), [&](const auto& a) { return a.get() == added; });
        if (it != FAssets.end()) FAssets.erase(it);
    });
    added->ImportFromStream(AFilename, AStream, flags);
    drop.Dismiss();
    // The after-event fires only after a successful import.
    if (package) package->FireAfter(TKorvanePackageEvent::AssetAdd, added);
    return added;
}

TKorvaneAsset* TKorvaneAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename)
{
    if (TKorvaneAsset* found = FindAssetByFilename(AFilename, AStrictFilename)) return found;
    if (!FAssetClass) return nullptr;
    // A texture remembers the file and reads it when its picture is wanted;
    // every other class reads its data now.
    if (FAssetClass == TKorvaneTextureAsset::CreateInGroup)
        return GetAssetFromStream(AFilename, nullptr, AStrictFilename);
    // Kept open only for the import; the stream closes when this returns.
    TFileStream file(AFilename, fmOpenRead | fmShareDenyNone);
    return GetAssetFromStream(AFilename, &file, AStrictFilename);
}

bool TKorvaneAssetsGroup::AddAsset(TOwned<TKorvaneAsset>& AAsset)
{
    if (!AAsset) return false;
    // The asset's class must be the group's own, and a group with no class takes nothing.
    if (AAsset->AssetClass() != FAssetClass || !FAssetClass) {
        const TKorvaneAssetClassInfo* mine = FindAssetClass(FAssetClass);
        throw EKorvaneAssetsException(Format("failed to add existing asset - invalid group class %s <> %s",
                                             mine ? mine->QualifiedName() : std::string("TKorvaneAsset"),
                                             std::string("Korvane.AssetsManager.") + AAsset->ClassName()));
    }
    // A duplicate id is logged and refused; the caller's handle still owns the asset then, since
    // it was not moved.
    if (FindAsset(AAsset->Id())) {
        Log::d("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another asset "
               "(maybe a texture autoloaded by a model)",
               AAsset->Filename(), FDescr);
        return false;
    }
    TKorvaneAssetsPackage* package = Package();
    TKorvaneAsset* asset = AAsset.get();
    if (package) package->FireBefore(TKorvanePackageEvent::AssetAdd, asset);
    // Ownership passes to the group only on this path, after the before-event.
    Adopt(std::move(AAsset));
    if (package) package->FireAfter(TKorvanePackageEvent::AssetAdd, asset);
    return true;
}

TKorvaneAsset* TKorvaneAssetsGroup::AddEmptyAsset(const TGUID& AId)
{
    if (!FAssetClass) return nullptr;
    // Here a duplicate id throws, unlike AddAsset, which returns false.
    if (FindAsset(AId))
        throw EListError(Format("Duplicates not allowed: asset \"%s\" in group \"%s\"", GUIDToString(AId), FDescr));
    TKorvaneAssetsPackage* package = Package();
    if (package) package->FireBefore(TKorvanePackageEvent::AssetAdd, nullptr);
    TOwned<TKorvaneAsset> asset(FAssetClass(this));
    // The new asset's generated id is replaced by the given one.
    asset->SetId(AId);
    TKorvaneAsset* added = Adopt(std::move(asset));
    if (package) package->FireAfter(TKorvanePackageEvent::AssetAdd, added);
    return added;
}

TKorvaneAsset* TKorvaneAssetsGroup::AddEmptyAsset(const std::string& AFileName, bool AStrictFileName)
{
    if (!FAssetClass) return nullptr;
    TKorvaneAssetsPackage* package = Package();
    if (package) package->FireBefore(TKorvanePackageEvent::AssetAdd, nullptr);
    TOwned<TKorvaneAsset> asset(FAssetClass(this));
    // Only the name is set; the asset holds no data until something imports into it.
    asset->FFilename = AStrictFileName ? AFileName : ExtractAssetFileName(AFileName);
    TKorvaneAsset* added = Adopt(std::move(asset));
    if (package) package->FireAfter(TKorvanePackageEvent::AssetAdd, added);
    return added;
}

void TKorvaneAssetsGroup::Clear(bool ADeleteInArchive)
{
    TKorvaneAssetsPackage* package = Package();
    if (package) package->FireBefore(TKorvanePackageEvent::GroupClear, this);
    // Archive entries are removed only when asked and when the package has an archive; otherwise
    // only memory is cleared.
    if (ADeleteInArchive && package && package->HasArchive()) {
        TKorvaneArchiveReference* archive = package->Archive();
        std::lock_guard lock(archive->Monitor());
        archive->Open();
        TScopeGuard close([archive] { archive->Close(); });
        for (const auto& asset : FAssets) {
            // Sub-groups are cleared in the archive first, depth first, then removed from the
            // asset.
            for (int i = 0; i < asset->SubGroupCount(); ++i) asset->GetSubGroup(i)->Clear(true);
            while (asset->SubGroupCount() > 0) asset->RemoveSubGroup(0);
            archive->DeleteFile(TKorvaneAsset::GetAssetJsonPath(asset->GetArchivePath()));
            if (!asset->Filename().empty())
                archive->DeleteFile(asset->GetArchivePath() + "/" + ExtractAssetFileName(asset->Filename()));
        }
        // The group entry goes last, after all the asset folders it described.
        archive->DeleteFile(GetGroupJsonPath(GetArchivePath()));
    }
    if (package) package->FireBefore(TKorvanePackageEvent::AssetClear, this);
    // Assets are taken from the back, each between its own remove events; the after-event gets
    // nullptr because the asset is gone.
    while (!FAssets.empty()) {
        TKorvaneAsset* asset = FAssets.back().get();
        if (package) package->FireBefore(TKorvanePackageEvent::AssetRemove, asset);
        FAssets.pop_back();
        if (package) package->FireAfter(TKorvanePackageEvent::AssetRemove, nullptr);
    }
    // Events close in the reverse of their opening order: asset clear, then group clear.
    if (package) package->FireAfter(TKorvanePackageEvent::AssetClear, this);
    if (package) package->FireAfter(TKorvanePackageEvent::GroupClear, this);
}

std::string TKorvaneAssetsGroup::GetArchivePath() const
{
    // A top-level group's folder is its description; a sub-group's is nested under its owner
    // asset's path.
    return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

void TKorvaneAssetsGroup::StoreToArchive(TKorvaneArchiveReference* AArchive)
{
    if (!AArchive) return;
    // The monitor is taken before Open so no other store can close the archive while this one
    // writes.
    std::lock_guard lock(AArchive->Monitor());
    AArchive->Open();
    TScopeGuard close([AArchive] { AArchive->Close(); });
    StoreGroupJson(AArchive);
    const std::string folder = GetArchivePath();
    // Each asset also stores its sub-groups, so the whole tree under this group is written.
    for (size_t i = 0; i < FAssets.size(); ++i) FAssets[i]->StoreToArchive(AArchive, folder);
}

void TKorvaneAssetsGroup::StoreGroupJson(TKorvaneArchiveReference* AArchive)
{
    // Writes unconditionally, unlike StoreDescription, which writes the group entry only when
    // missing.
    AArchive->AddBytes(GetGroupJsonPath(GetArchivePath()), GroupJsonBytes());
}

std::vector<uint8_t> TKorvaneAssetsGroup::GroupJsonBytes() const
{
    std::unique_ptr<TJSONObject> json = ToJSON();
    json->AddPair("path", GetGroupJsonPath(GetArchivePath()));
    return JSONBytes(*json);
}

TKorvaneAssetsGroup* TKorvaneAssetsGroup::CreateFromArchive(TKorvaneAssetsPackage* APackage,
                                                            TKorvaneAsset* AOwnerAsset,
                                                            TKorvaneArchiveReference* AArchive,
                                                            const std::string& AFolder)
{
    // Every refusal below returns nullptr, except going past MaxGroups, which throws.
    if (!AArchive) return nullptr;
    const std::unique_ptr<TJSONObject> json = ReadJSONEntry(AArchive, GetGroupJsonPath(AFolder));
    if (!json) return nullptr;
    const std::optional<std::string> className = StringValue(*json, "AssetClass");
    const TKorvaneAssetClassInfo* info = className ? FindAssetClassByName(*className) : nullptr;
    if (!info) return nullptr;
    // A sub-group goes into its owner asset's collection, a top-level group into the package's.
    TKorvaneAssetsGroupCollection* groups = AOwnerAsset ? AOwnerAsset->SubGroups()
                                            : APackage  ? APackage->Groups()
                                                        : nullptr;
    if (!groups) return nullptr;
    // A scratch group with no collection parses the JSON, so a refused group never enters the
    // collection.
    auto group = MakeOwned<TKorvaneAssetsGroup>(nullptr);
    group->Initialize(info->Factory);
    group->FromJSON(*json);
    // A group is stored in the folder of its description: one that describes
    // itself otherwise would be written back elsewhere than it was read.
    const std::vector<std::string> folder = SplitPath(AFolder);
    // Folder "models" with Descr "models" is taken; Descr "textures" in that folder, or an empty
    // Descr, is refused.
    if (group->FDescr.empty() || group->FDescr != folder.back()) return nullptr;
    if (groups->Count() >= MaxGroups)
        throw EKorvaneAssetsException(Format("failed to read group \"%s\" - more than %d groups", AFolder, MaxGroups));
    // A description already present is not added twice; the caller then uses the existing group by
    // name.
    if (groups->IndexOf(group->FDescr) >= 0) return nullptr;
    // The real group is made in the collection, then given the description read, which may differ
    // from the class default.
    TKorvaneAssetsGroup* added = TKorvaneAssetsGroup::CreateForAsset(groups, info->Factory);
    added->FDescr = group->FDescr;
    return added;
}

int64_t TKorvaneAssetsGroup::GetSize() const
{
    int64_t size = int64_t(sizeof(*this));
    // Each asset counts its own estimate plus a fixed 16.
    for (const auto& asset : FAssets) size += 16 + asset->GetSize();
    return size;
}

std::unique_ptr<TJSONObject> TKorvaneAssetsGroup::ToJSON() const
{
    auto obj = std::make_unique<TJSONObject>();
    // The collection item id, written as a number; FromJSON only checks that it is there.
    obj->AddPair("Id", std::make_unique<TJSONNumber>(ItemId()));
    obj->AddPair("Descr", FDescr);
    obj->AddPair("Version", Version);
    // Written only for a registered class; CreateFromArchive refuses a group entry without it.
    if (const TKorvaneAssetClassInfo* info = AssetClassInfo()) obj->AddPair("AssetClass", info->QualifiedName());
    return obj;
}

void TKorvaneAssetsGroup::FromJSON(const TJSONObject& AValue)
{
    if (!AValue.GetValue("Id"))
        throw EKorvaneAssetsException("failed to read group from json - missing \"Id\" field");
    // The class is not taken from here: CreateFromArchive sets it from "AssetClass" before calling
    // this.
    if (const auto descr = StringValue(AValue, "Descr")) FDescr = *descr;
}

std::string TKorvaneAssetsGroup::Log(const std::string& AIndent) const
{
    const TKorvaneAssetClassInfo* info = AssetClassInfo();
    // With the package's "    ", groups get 4 spaces, their assets 8, sub-groups 16 and sub-group
    // assets 32.
    std::string text = Format("%s%s (%s)\r\n", AIndent, FDescr, info ? info->ClassName : "TKorvaneAsset");
    for (const auto& asset : FAssets) text += asset->Log(AIndent + AIndent);
    return text;
}

// ---- TKorvaneAssetsPackage ----

TKorvaneAssetsPackage::TKorvaneAssetsPackage(TCollection* ACollection)
    : TCollectionItem(ACollection), FManager(nullptr)
{
    // The manager comes from the collection; a package made elsewhere has none, and Archive() and
    // the loads then throw.
    if (auto* packages = dynamic_cast<TKorvaneAssetsPackageCollection*>(ACollection)) FManager = packages->Manager();
    // Every package starts with one group per registered asset class.
    Initialize();
}

TKorvaneAssetsPackage::~TKorvaneAssetsPackage()
{
    // However the package goes (taken out, its collection cleared, its
    // manager freed, or freed alone), no definition keeps it.
    TModelDef::PackageGone(this);
    // Close runs guarded, so a failing archive release does not escape the destructor.
    Guarded(this, "Destroy", [this] { Close(); });
}

void TKorvaneAssetsPackage::SetDisplayName(const std::string& AValue)
{
    // The display name is FDescr, which also names an in-memory archive.
    FireBefore(TKorvanePackageEvent::PackageName, this);
    FDescr = AValue;
    FireAfter(TKorvanePackageEvent::PackageName, this);
}

void TKorvaneAssetsPackage::Initialize()
{
    FireBefore(TKorvanePackageEvent::PackageInitialize, this);
    // GUID and group collection are made only on the first call, so later calls keep the groups
    // read from an archive.
    if (!FGroups) {
        FGUID = CreateGUID();
        FGroups = MakeOwned<TKorvaneAssetsGroupCollection>(this, nullptr);
    }
    // AddGroup returns an existing group of the class's description, so repeated calls add nothing
    // twice.
    for (const TKorvaneAssetClassInfo& info : KorvaneAssetClasses()) AddGroup(info.Factory);
    // Group numbers are the classes' group ids: the standard groups go first,
    // in their order, whatever order the archive brought them in.
    std::vector<TKorvaneAssetsGroup*> order;
    for (int i = 0; i < GroupCount(); ++i) order.push_back(FGroups->Group(i));
    // Stable sort: groups of registered classes go first in registry order, matched by singular or
    // plural description, and the rest keep their relative order after them. With classes A, B,
    // the order [custom, B, A] becomes [A, B, custom].
    std::stable_sort(order.begin(), order.end(), [](const TKorvaneAssetsGroup* A, const TKorvaneAssetsGroup* B) {
        const auto rank = [](const TKorvaneAssetsGroup& AGroup) {
            const std::span<const TKorvaneAssetClassInfo> classes = KorvaneAssetClasses();
            for (size_t i = 0; i < classes.size(); ++i)
                if (AGroup.Descr() == classes[i].GroupDescr || AGroup.Descr() == classes[i].GroupPlural) return int(i);
            return int(classes.size());
        };
        return rank(*A) < rank(*B);
    });
    // The new indexes are what GetGroup(int) checks against the class list.
    for (size_t i = 0; i < order.size(); ++i) order[i]->SetIndex(int(i));
    FireAfter(TKorvanePackageEvent::PackageInitialize, this);
}

TKorvaneAssetsGroup* TKorvaneAssetsPackage::AddGroup(TKorvaneAssetFactory AAssetClass)
{
    FireBefore(TKorvanePackageEvent::GroupAdd, nullptr);
    // An existing group of the class's description is returned as it is.
    if (const TKorvaneAssetClassInfo* info = FindAssetClass(AAssetClass))
        if (TKorvaneAssetsGroup* existing = GetGroup(std::string_view(info->GroupDescr))) return existing;
    TKorvaneAssetsGroup* group = FGroups->AddGroup(AAssetClass);
    FireAfter(TKorvanePackageEvent::GroupAdd, group);
    return group;
}

int TKorvaneAssetsPackage::GetGroupIndex(std::string_view ADescr) const
{
    return FGroups ? FGroups->IndexOf(ADescr) : -1;
}

TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroup(std::string_view ADescr) const
{
    // An unknown description gives index -1 and so nullptr.
    return FGroups->Group(GetGroupIndex(ADescr));
}

TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroup(int AIdx) const
{
    TKorvaneAssetsGroup* group = FGroups->Group(AIdx);
    if (!group) return nullptr;
    const std::span<const TKorvaneAssetClassInfo> classes = KorvaneAssetClasses();
    // Indexes past the registered classes are not checked against a class.
    if (AIdx >= int(classes.size())) return group;
    const TKorvaneAssetClassInfo& info = classes[size_t(AIdx)];
    // A group at a class's index must carry that class's singular or plural description.
    if (group->Descr() == info.GroupDescr || group->Descr() == info.GroupPlural) return group;
    Log::d("invalid group id <> name correlation found for \"%s\"", info.GroupDescr);
    // On a mismatch the class's group is looked up by description, singular first then plural, so
    // a stored index still reaches it.
    if (TKorvaneAssetsGroup* byId = GetGroup(std::string_view(info.GroupDescr))) return byId;
    return GetGroup(std::string_view(info.GroupPlural));
}

void TKorvaneAssetsPackage::RemoveGroup(int AIdx)
{
    TKorvaneAssetsGroup* group = GetGroup(AIdx);
    if (!group) return;
    // The events carry nullptr: the group is gone by the after-event.
    FireBefore(TKorvanePackageEvent::GroupRemove, nullptr);
    group->Free();
    FireAfter(TKorvanePackageEvent::GroupRemove, nullptr);
}

void TKorvaneAssetsPackage::ClearGroup(int AIdx, bool ADeleteInArchive)
{
    if (TKorvaneAssetsGroup* group = GetGroup(AIdx)) group->Clear(ADeleteInArchive);
}

TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroupByExtension(std::string_view AExt) const
{
    return FGroups->ByExtension(AExt);
}

TKorvaneAsset* TKorvaneAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const
{
    // As for sub-assets, only the first group taking the extension is searched.
    TKorvaneAssetsGroup* group = GetGroupByExtension(ExtractAssetFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

TKorvaneAsset* TKorvaneAssetsPackage::FindAssetByArchivePath(std::string_view APath) const
{
    const std::vector<std::string> parts = SplitPath(APath);
    // At least group/<id>/<entry>; a shorter path names no asset.
    if (parts.size() < 3) return nullptr;
    const int index = GetGroupIndex(parts[0]);
    if (index < 0) return nullptr;
    TGUID id;
    if (!TryStringToGUID(parts[1], id)) return nullptr;
    // The index came from GetGroupIndex, so the group exists.
    TKorvaneAsset* asset = FGroups->Group(index)->FindAsset(id);
    // Deeper paths go on through the asset's sub-groups: <sub Descr>/<{GUID}>.
    for (size_t i = 2; asset && i + 1 < parts.size(); i += 2) {
        TKorvaneAssetsGroup* sub = asset->GetSubGroup(std::string_view(parts[i]));
        if (!sub || !TryStringToGUID(parts[i + 1], id)) return nullptr;
        asset = sub->FindAsset(id);
    }
    return asset;
}

TKorvaneAsset* TKorvaneAssetsPackage::AddAssetFromFile(const std::string& AFilename)
{
    // The callback lets a missing group be added through AddGroup, which fires the group events.
    return FGroups->AddAssetFromFile(
        AFilename, [this](TKorvaneAssetFactory AClass) { return AddGroup(AClass); }, "group");
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromId(int AGroup, const TGUID& AId) const
{
    // A bad group index throws; a valid group with no such id gives nullptr.
    TKorvaneAssetsGroup* group = GetGroup(AGroup);
    if (!group) RaiseInvalidAssetGroup(AGroup, GUIDToString(AId));
    return group->FindAsset(AId);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromId(TKorvaneAsset* AOwner, int AGroup, const TGUID& AId) const
{
    // With an owner the index is a sub-group index of that asset and a bad one throws; without one
    // a bad index gives nullptr instead.
    if (AOwner) return AOwner->GetSubAssetFromId(AGroup, AId);
    TKorvaneAssetsGroup* group = GetGroup(AGroup);
    return group ? group->FindAsset(AId) : nullptr;
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromFile(int AGroup, const std::string& AFilename)
{
    TKorvaneAssetsGroup* group = GetGroup(AGroup);
    if (!group) RaiseInvalidAssetGroup(AGroup, AFilename);
    return group->GetAssetFromFile(AFilename, false);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromFile(std::string_view AGroupName, const std::string& AFilename)
{
    TKorvaneAssetsGroup* group = GetGroup(AGroupName);
    // An unknown group name gives nullptr rather than throwing.
    return group ? group->GetAssetFromFile(AFilename, false) : nullptr;
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromStream(int AGroup, const std::string& AFilename, TStream* AStream)
{
    TKorvaneAssetsGroup* group = GetGroup(AGroup);
    if (!group) RaiseInvalidAssetGroup(AGroup, AFilename);
    return group->GetAssetFromStream(AFilename, AStream, false);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromFile(TKorvaneAsset* AOwner, int AGroup,
                                                            const std::string& AFilename)
{
    return AOwner ? AOwner->GetSubAssetFromFile(AGroup, AFilename) : GetAssetFromFile(AGroup, AFilename);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromStream(TKorvaneAsset* AOwner, int AGroup,
                                                              const std::string& AFilename, TStream* AStream)
{
    return AOwner ? AOwner->GetSubAssetFromStream(AGroup, AFilename, AStream)
                  : GetAssetFromStream(AGroup, AFilename, AStream);
}

void TKorvaneAssetsPackage::TakeArchive(TKorvaneArchiveReference* AReference)
{
    // The reference held before is released first, then the new one is kept without changing its
    // count.
    Close();
    FArchive = AReference;
}

TKorvaneArchiveReference* TKorvaneAssetsPackage::Archive()
{
    // Made once on first use and kept until Close.
    if (FArchive) return FArchive;
    if (!FManager) throw Exception("missing assets manager reference in package");
    // With no file name the archive lives in memory under the display name; otherwise the name is
    // resolved against the system folders.
    FArchive = FFilename.empty() ? FManager->Archives().CreateArchiveInMemory(FDescr)
                                 : FManager->Archives().CreateArchiveByFilename(
                                       ResolvePackageFilename(FFilename, TKorvanePathFolders::System()));
    return FArchive;
}

void TKorvaneAssetsPackage::Close()
{
    if (!FArchive) return;
    // FArchive is cleared before DecRef, so a Close reached again during the release finds nothing
    // to do.
    TKorvaneArchiveReference* archive = FArchive;
    FArchive = nullptr;
    archive->DecRef();
}

void TKorvaneAssetsPackage::Clear(bool ADeleteInArchive)
{
    FireBefore(TKorvanePackageEvent::PackageClear, this);
    // Entries are deleted only for an archive already held; this never creates one.
    if (ADeleteInArchive && FArchive) {
        TKorvaneArchiveReference* archive = FArchive;
        std::lock_guard lock(archive->Monitor());
        archive->Open();
        TScopeGuard close([archive] { archive->Close(); });
        // Iterates over a copy of the names returned, so deleting does not disturb the loop.
        for (const std::string& name : archive->FileNames()) archive->DeleteFile(name);
    }
    // Removes every group, standard ones included; ReadTakenArchive adds them back.
    FGroups->Clear();
    FireAfter(TKorvanePackageEvent::PackageClear, this);
}

void TKorvaneAssetsPackage::SetFilename(const std::string& AValue)
{
    FFilename = AValue;
    if (AValue.empty()) return;
    // A name that is refused is not kept.
    TScopeGuard forget([this] { FFilename.clear(); });
    const std::string working = ResolvePackageFilename(AValue, TKorvanePathFolders::System());
    const std::filesystem::path folder = std::filesystem::path(working).parent_path();
    std::error_code error;
    // The error_code overload does not throw; a missing file gives a status that is neither a
    // regular file nor special.
    const std::filesystem::file_status status = std::filesystem::status(working, error);
    const bool exists = std::filesystem::is_regular_file(status);
    // A package in a folder without write access is still read; a new one
    // cannot be made there. A pipe or a device is written into, not made in
    // its folder.
    const bool special = std::filesystem::is_fifo(status) || std::filesystem::is_character_file(status);
    // Only a new package needs a writable folder; an existing file or special file passes without
    // the check.
    if (!exists && !special && !FolderWritable(folder.string()))
        throw Exception("Failed to read/write package - missing write-access in folder: " + folder.string());
    // From here the name is kept even when the loading below fails.
    forget.Dismiss();
    // Without a manager the name is only recorded; nothing is loaded.
    if (!FManager) return;
    if (exists && FManager->ComponentState().Contains(csDesigning)) {
        // The designer watches an existing package open; a failure shows in
        // the window's message box and leaves the package empty.
        TProgressForm::Open("Please wait, loading package ...", [&](TProgressForm*) { LoadFromFile(working); });
        return;
    }
    // A new package in an existing folder is also loaded, which gives it an empty archive of that
    // name.
    if (exists || special || std::filesystem::is_directory(folder, error)) LoadFromFile(working);
}

void TKorvaneAssetsPackage::Refresh()
{
    // Reloads by applying the same name again; an in-memory package does nothing.
    if (!FFilename.empty()) SetFilename(FFilename);
}

void TKorvaneAssetsPackage::ScanArchiveEntries()
{
    // Requires an archive already taken, as ReadTakenArchive ensures.
    TKorvaneArchiveReference* archive = FArchive;
    std::lock_guard lock(archive->Monitor());
    archive->Open();
    TScopeGuard close([archive] { archive->Close(); });
    // Set for the whole scan and cleared by the guard on every path.
    FReadingArchive = true;
    TScopeGuard reading([this] { FReadingArchive = false; });
    (void)archive->TakeStoreLeftOut();
    // What the reading stores is written all together as it ends, or not
    // at all: a package that cannot take all of it stays as it was.
    archive->HoldStores();
    TScopeGuard dropHeld([archive] { archive->DropHeldStores(); });
    // Top-level entries are visited in archive order; the sorted copy serves the asset reader's
    // prefix search.
    const std::vector<std::string> names = archive->FileNames();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : names) {
        const std::vector<std::string> parts = SplitPath(name);
        // SplitPath gives at least one part, so parts[0] always exists.
        TKorvaneAssetsGroup* group = GetGroup(std::string_view(parts[0]));
        // A group not yet in memory is created only when its own group entry exists.
        if (!group && archive->FileExists(TKorvaneAssetsGroup::GetGroupJsonPath(parts[0])))
            group = TKorvaneAssetsGroup::CreateFromArchive(this, nullptr, archive, parts[0]);
        // Only group/<id>/asset.json names a top-level asset; deeper names are read by that
        // asset's recursive reading.
        if (group && parts.size() == 3 && parts[2] == "asset.json")
            TKorvaneAsset::CreateFromArchive(archive, group, parts[0] + "/" + parts[1], sorted);
    }
    // Reading stores the texture assets that a model names and the package
    // lacks; they are written as the reading ends, all of them or none. A
    // package that cannot take all of them (read-only media, its limits, a
    // full disk, a file-size limit, a rename the folder refuses) is read all
    // the same, with them in memory, and stays as it was.
    close.Dismiss();
    // The archive is now closed below by hand, so its error can be logged rather than thrown.
    dropHeld.Dismiss();
    std::string unwritten = archive->WriteHeldStores();
    try {
        archive->Close();
    } catch (const EKorvaneZipException& e) {
        // A close error replaces any message from the held writes.
        unwritten = e.Message();
    }
    if (!unwritten.empty())
        Log::d("package \"%s\" is read without the assets its reading made: %s", archive->Id(), unwritten);
}

void TKorvaneAssetsPackage::ReadTakenArchive()
{
    // A package that cannot be read is left empty and closed, not half-read.
    TScopeGuard reset([this] {
        Close();
        FGroups->Clear();
    });
    // The standard groups first: their folders are read whether or not the
    // archive holds their "group.json" (saving writes it), so what a saved
    // package reads back is what it held.
    Initialize();
    ScanArchiveEntries();
    // Called again so groups the archive added are sorted into class order and the standard groups
    // exist.
    Initialize();
    reset.Dismiss();
    // The after-event fires only when the whole read succeeded.
    FireAfter(TKorvanePackageEvent::PackageLoad, this);
}

void TKorvaneAssetsPackage::LoadFromFile(const std::string& AFilename)
{
    FireBefore(TKorvanePackageEvent::PackageLoad, this);
    Close();
    Clear(false);
    // A stored name that already resolves to AFilename is kept in its unresolved form.
    if (FFilename.empty() || ResolvePackageFilename(FFilename, TKorvanePathFolders::System()) != AFilename)
        FFilename = AFilename;
    if (!FManager) throw Exception("missing assets manager reference in package on loading from file");
    // The new archive reference is taken by the package and released by the next Close.
    TakeArchive(FManager->Archives().CreateArchiveByFilename(AFilename));
    ReadTakenArchive();
}

void TKorvaneAssetsPackage::LoadFromStream(TStream* AStream)
{
    FireBefore(TKorvanePackageEvent::PackageLoad, this);
    Close();
    // Clear(false) empties memory only; the old archive was closed just before and is left
    // untouched.
    Clear(false);
    if (!FManager) throw Exception("missing assets manager reference in package on loading from stream");
    // The stream archive is named by the display name.
    TakeArchive(FManager->Archives().CreateArchiveByStream(FDescr, AStream));
    ReadTakenArchive();
}

void TKorvaneAssetsPackage::SaveToFile(const std::string& AFilename)
{
    // A package that never made or took an archive saves nothing.
    if (FArchive) FArchive->SaveToFile(this, AFilename);
}

void TKorvaneAssetsPackage::SaveToStream(TStream* AStream)
{
    if (FArchive) FArchive->SaveToStream(this, AStream);
}

void TKorvaneAssetsPackage::SetUserLoadOptions(const TKorvaneLoadOptions& AOpts)
{
    FUserLoadOptions = AOpts;
    // The package's loads name the package and the asset they load; another
    // package or asset given here would be kept past its own end.
    FUserLoadOptions.Package = nullptr;
    FUserLoadOptions.Asset = nullptr;
    // The options take effect until UnsetUserLoadOptions resets them to defaults.
    FUserLoadOptionsActive = true;
}

void TKorvaneAssetsPackage::UnsetUserLoadOptions()
{
    FUserLoadOptionsActive = false;
    FUserLoadOptions = TKorvaneLoadOptions();
}

int64_t TKorvaneAssetsPackage::GetSize() const
{
    int64_t size = int64_t(sizeof(*this));
    // Sums each group's estimate over the object's own size.
    for (int i = 0; i < GroupCount(); ++i) size += FGroups->Group(i)->GetSize();
    return size;
}

std::string TKorvaneAssetsPackage::Log() const
{
    std::string text = Format("%s (%s)\r\n", FDescr, FFilename);
    // The groups start at four spaces; see the group log for the doubling below that.
    for (int i = 0; i < GroupCount(); ++i) text += FGroups->Group(i)->Log("    ");
    return text;
}

} // namespace korvane
