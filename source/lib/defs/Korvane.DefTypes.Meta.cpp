/*
 * Defines the metadata, group, segment, behaviour and extension definitions with their JSON forms,
 * plus a cache of named pictures for forms. Meta tags are limited to strings, integers, floats and
 * bools, so ToJSON and FromJSON carry them as plain JSON pairs and read back the same kinds. Group
 * time stamps travel as fixed "yyyy-mm-dd hh:nn:ss" text built by the day-count helpers here, with
 * no locale involved. A segment resolves its reference Id through the model services table when
 * read. Cache entries either own their bitmap or only borrow one, and every freeing path checks
 * which.
 */
#include "Korvane.DefTypes.Meta.h"

#include <cmath>

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TMetaDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TModelMetaDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TBehaviourDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TMaterialBehaviourDef, DefTypesUnitName)
KORVANE_IMPLEMENT_CLASS(TExtensionDef, DefTypesUnitName)
TClass TKorvaneBitmapCacheEntry::StaticClass()
{
    // A form resource keeps an entry as its file name and its picture.
    using T = TKorvaneBitmapCacheEntry;
    static const TClassInfo<T> info(DefTypesUnitName, [](auto& c) {
        c.Property("Filename", &T::Filename, &T::SetFilename, TValue::From(std::string()));
        c.Property("Bitmap", &T::Bitmap);
    });
    return &info;
}

// Made with its owner only, never through the registry (whose factories would
// take the owner for a component).
TClass TKorvaneBitmapCache::StaticClass()
{
    static const TMetaClass info(StaticClassName(), DefTypesUnitName, TOwnedCollection::StaticClass());
    return &info;
}

TClass TGroupDef::StaticClass()
{
    static const TTransformDefClassInfo<TGroupDef> info;
    return &info;
}

TClass TSegmentDef::StaticClass()
{
    static const TTransformDefClassInfo<TSegmentDef> info;
    return &info;
}

namespace units {
// Puts only the group and segment classes in the registry; the bitmap cache is left out, as the
// note on its StaticClass requires.
void DefTypesMetaInitialize() { RegisterClasses({TGroupDef::StaticClass(), TSegmentDef::StaticClass()}); }
} // namespace units

namespace {

const char* const InvalidTagType = "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed";

// Accepts exactly the kinds ToJSON can write back: integers of either width, floats, strings, and
// among enumerations only bool, so SetTag rejects every other enumeration and kind.
bool IsTagKind(const TValue& AValue)
{
    switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkString:
        return true;
    case tkEnumeration:
        return AValue.IsType<bool>();
    default:
        return false;
    }
}

// A name that starts with a double quote is read as a quoted text: up to the
// closing quote, "" standing for one quote, the rest dropped. No closing quote
// keeps the name whole.
std::string TagName(std::string_view APairName)
{
    std::string name(APairName);
    // Example: a tag name made of a quote followed by a is written by QuotedName as """a"; this
    // loop turns the doubled quote into one, keeps a, and stops at the final quote, giving the
    // quote-then-a name again.
    if (!name.empty() && name[0] == '"') {
        std::string unquoted;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] != '"') {
                unquoted += name[i];
                continue;
            }
            if (i + 1 < name.size() && name[i + 1] == '"') {
                unquoted += '"';
                ++i;
                continue;
            }
            name = unquoted;
            break;
        }
    }
    // Both branches are trimmed, so names that differ only by surrounding blanks collapse into one
    // tag on reading.
    return Trim(name);
}

// Inverse of TagName: wraps the name in quotes and doubles each quote inside; ToJSON uses it only
// for names that start with a quote, so they survive the unquoting on reading.
std::string QuotedName(const std::string& AName)
{
    std::string quoted = "\"";
    for (char c : AName) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

// A float in the JSON number form that reads back as a float: the general
// text, with ".0" before an exponent that has no point in front of it ("1E20"
// would read back as an integer).
std::unique_ptr<TJSONNumber> FloatTagNumber(double AValue)
{
    std::string text(TJSONNumber(AValue).Text());
    // FromJSON reads any number whose text has neither a point nor a comma as an integer, which is
    // why 1E20 must become 1.0E20 here.
    const size_t e = text.find_first_of("eE");
    if (e != std::string::npos && text.find('.') == std::string::npos) text.insert(e, ".0");
    return TJSONNumber::FromText(text);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March so the leap day comes last, and January and February belong to
    // the previous year. Example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Floors for negative years, so each era is a whole 400-year cycle of 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    // Inverse of DaysFromCivil: shifts to the same March-based count, splits off 400-year eras,
    // then the year within the era and the day within that March-based year; day 0 comes back as
    // 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// TDateTime counts from 1899-12-30, 25569 days before 1970-01-01.
constexpr int64_t DateTimeEpochOffset = 25569;
constexpr int64_t MillisecondsPerDay = 86400000;

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12; TryStringToTimestamp checks it before calling.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

} // namespace

// ---- time stamps ----

std::string TimestampToString(TDateTime AValue)
{
    // Accepts 0001-01-01 00:00:00 up to but not including 10000-01-01, in TDateTime days; the
    // negated test also rejects NaN.
    const double first = double(DaysFromCivil(1, 1, 1) + DateTimeEpochOffset);
    const double last = double(DaysFromCivil(9999, 12, 31) + DateTimeEpochOffset + 1);
    if (!(AValue >= first && AValue < last)) throw EConvertError(Format("Invalid time stamp %g", AValue));
    // Rounded to whole milliseconds, then split with floor semantics. For -0.25, ms is -21600000,
    // so days becomes -1 and msOfDay 64800000, giving 1899-12-29 18:00:00; 25569.5 gives
    // 1970-01-01 12:00:00.
    int64_t ms = std::llround(AValue * double(MillisecondsPerDay));
    int64_t days = ms / MillisecondsPerDay;
    int64_t msOfDay = ms % MillisecondsPerDay;
    if (msOfDay < 0) {
        msOfDay += MillisecondsPerDay;
        --days;
    }
    int64_t y = 0;
    int m = 0, d = 0;
    CivilFromDays(days - DateTimeEpochOffset, y, m, d);
    // A value just under the upper bound can round up to the next day, which would be year 10000.
    if (y > 9999) throw EConvertError(Format("Invalid time stamp %g", AValue));
    // Milliseconds are dropped, not rounded, so the text holds whole seconds and a round trip
    // loses them.
    const int64_t seconds = msOfDay / 1000;
    return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", y, m, d, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

bool TryStringToTimestamp(std::string_view AText, TDateTime& AValue)
{
    // Strict fixed width, checked character by character: each d must be an ASCII digit and every
    // other character must match exactly, so short fields, other separators and trailing text all
    // fail.
    static constexpr std::string_view Pattern = "dddd-dd-dd dd:dd:dd";
    if (AText.size() != Pattern.size()) return false;
    for (size_t i = 0; i < Pattern.size(); ++i) {
        const bool digit = AText[i] >= '0' && AText[i] <= '9';
        if (Pattern[i] == 'd' ? !digit : AText[i] != Pattern[i]) return false;
    }
    const auto number = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (AText[i] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Year, month or day of 0 fail here, which is how the default "0000-00-00 00:00:00" in
    // TGroupDef::FromJSON reads as no time stamp.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    const double days = double(DaysFromCivil(year, month, day) + DateTimeEpochOffset);
    // Example: "1970-01-01 12:00:00" gives 0 + 25569 days plus 43200 / 86400, that is 25569.5.
    AValue = days + double(hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

// ---- TMetaDef ----

TValue TMetaDef::GetTag(std::string_view AIndex) const
{
    // A missing tag gives an empty TValue, which TagAsString turns into an empty string.
    const auto it = FTags.find(AIndex);
    return it == FTags.end() ? TValue() : it->second;
}

void TMetaDef::SetTag(const std::string& AIndex, const TValue& AValue)
{
    // Checked before storing, so a rejected value leaves any tag already under that name
    // untouched; a valid value under an existing name replaces it.
    if (!IsTagKind(AValue)) throw Exception(InvalidTagType);
    FTags[AIndex] = AValue;
}

std::string TMetaDef::TagAsString(std::string_view AIndex) const
{
    const TValue tag = GetTag(AIndex);
    if (tag.IsEmpty()) return {};
    return tag.Kind() == tkString ? tag.AsString() : tag.ToString();
}

// Conversion of a missing or other-kind tag is left to TValue's As methods.
int64_t TMetaDef::TagAsInt(std::string_view AIndex) const { return GetTag(AIndex).AsInt64(); }

double TMetaDef::TagAsFloat(std::string_view AIndex) const { return GetTag(AIndex).AsExtended(); }

bool TMetaDef::TagAsBool(std::string_view AIndex) const { return GetTag(AIndex).AsBoolean(); }

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    for (const auto& [name, value] : FTags) {
        // Only names that begin with a quote are quoted, so TagName strips just that added layer
        // and every other name is written as it is.
        const std::string key = !name.empty() && name[0] == '"' ? QuotedName(name) : name;
        switch (value.Kind()) {
        case tkInteger:
        case tkInt64:
            // Both integer widths are written from a 64-bit value, and FromJSON reads them back as
            // int64_t, so an int tag returns as a 64-bit one.
            obj->AddPair(key, std::make_unique<TJSONNumber>(value.AsInt64()));
            break;
        case tkFloat:
            obj->AddPair(key, FloatTagNumber(value.AsExtended()));
            break;
        case tkString:
            obj->AddPair(key, value.AsString());
            break;
        case tkEnumeration:
            // A non-bool enumeration writes no pair; SetTag keeps such values out anyway.
            if (value.IsType<bool>()) obj->AddPair(key, TJSONBool::Create(value.AsBoolean()));
            break;
        default:
            break;
        }
    }
    return obj;
}

void TMetaDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    Clear();
    TCustomDef::FromJSON(AModel, AValue);
    // Every pair of the object, including any the base class reads, becomes a tag when its value
    // is a number, bool or string; other values are skipped, and a repeated name keeps its last
    // value.
    for (const TJSONPair& pair : AValue) {
        const TJSONValue& value = *pair.JsonValue();
        TValue tag;
        switch (value.Kind()) {
        case TJSONValue::TKind::Number: {
            const std::string_view text = value.As<TJSONNumber>().Text();
            // A point or comma marks a float, and float text that fails to parse throws; integer
            // text that TryStrToInt64 rejects, such as a value beyond 64 bits, becomes 0.
            if (text.find_first_of(".,") != std::string_view::npos) {
                double d = 0;
                if (!TryStrToFloat(text, d)) throw EConvertError(Format("'%s' is not a valid floating point value", text));
                tag = TValue::From(d);
            } else {
                int64_t i = 0;
                tag = TValue::From(TryStrToInt64(text, i) ? i : int64_t(0));
            }
            break;
        }
        case TJSONValue::TKind::True:
        case TJSONValue::TKind::False:
            tag = TValue::From(value.Kind() == TJSONValue::TKind::True);
            break;
        case TJSONValue::TKind::String:
            tag = TValue::From(value.Value());
            break;
        default:
            continue;
        }
        SetTag(TagName(pair.Name()), tag);
    }
}

// ---- TGroupDef ----

std::unique_ptr<TJSONObject> TGroupDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    // Empty strings and a Timestamp of 0 or less write no pair, and FromJSON then reads its
    // defaults back.
    if (!Author.empty()) obj->AddPair("Author", Author);
    if (Timestamp > 0) obj->AddPair("Timestamp", TimestampToString(Timestamp));
    if (!Version.empty()) obj->AddPair("Version", Version);
    if (!License.empty()) obj->AddPair("License", License);
    if (!Link.empty()) obj->AddPair("Link", Link);
    if (!Descr.empty()) obj->AddPair("Descr", Descr);
    return obj;
}

void TGroupDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    Author = JSONGetString(AValue, "Author", "");
    // The text is always "yyyy-mm-dd hh:nn:ss", so it is parsed as exactly that
    // form: the user's locale has no say in how a stored file reads.
    const std::string stamp = JSONGetString(AValue, "Timestamp", "0000-00-00 00:00:00");
    // An explicitly empty Timestamp string keeps the value already held; any other text that fails
    // to parse sets 0, which ToJSON then omits.
    if (!stamp.empty()) {
        TDateTime value = 0;
        Timestamp = TryStringToTimestamp(stamp, value) ? value : 0;
    }
    Version = JSONGetString(AValue, "Version", "");
    License = JSONGetString(AValue, "License", "");
    Link = JSONGetString(AValue, "Link", "");
    Descr = JSONGetString(AValue, "Descr", "");
}

// ---- TSegmentDef ----

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    // Always written, even when the Id is empty.
    obj->AddPair("Reference", FReferenceId);
    return obj;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    FReferenceId = JSONGetString(AValue, "Reference", "");
    // With no Id the FReference already held is kept.
    if (FReferenceId.empty()) return;
    const auto& services = ModelDefServices();
    // The root comes from the services table the model unit installs, which hands back the model
    // itself; only nodes already under it can be found, and an Id matching none leaves FReference
    // null.
    TTransformDef* root = AModel && services.Root ? services.Root(AModel) : nullptr;
    FReference = root ? root->FindChildById(FReferenceId, false) : nullptr;
}

// ---- TBehaviourDef ----

TBehaviourDef::TBehaviourDef() { SetId(GUIDToString(CreateGUID())); }

std::unique_ptr<TJSONObject> TBehaviourDef::ToJSON() const
{
    // Starts from a fresh object rather than the base class's and writes the class name as Type,
    // which ReadModel requires to be TMaterialBehaviourDef.
    auto obj = std::make_unique<TJSONObject>();
    obj->AddPair("Type", ClassName());
    obj->AddPair("Id", Id());
    obj->AddPair("PrefabClass", PrefabClass);
    FProperties.ToJSON(*obj);
    return obj;
}

void TBehaviourDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    PrefabClass = JSONGetString(AValue, "PrefabClass", "");
    FProperties.FromJSON(AValue);
}

// ---- TExtensionDef ----

int64_t TExtensionDef::GetSize() const { return TCustomDef::GetSize() + FProperties.GetSize(); }

std::unique_ptr<TJSONObject> TExtensionDef::ToJSON() const
{
    auto obj = TCustomDef::ToJSON();
    FProperties.ToJSON(*obj);
    return obj;
}

void TExtensionDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FProperties.FromJSON(AValue);
}

TExtensionDef* TExtensionDefList::Add(TOwned<TExtensionDef> AItem)
{
    // The list owns the item; the returned pointer stays valid until that item is removed or the
    // list goes. Ids are not checked, so several extensions can share one, and the Find and Remove
    // methods differ in which of them they touch.
    FItems.push_back(std::move(AItem));
    return FItems.back().get();
}

TExtensionDef* TExtensionDefList::FindExtensionById(std::string_view AId) const
{
    for (const auto& item : FItems)
        if (item->Id() == AId) return item.get();
    return nullptr;
}

TExtensionDef* TExtensionDefList::FindLastExtensionById(std::string_view AId) const
{
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
        if ((*it)->Id() == AId) return it->get();
    return nullptr;
}

void TExtensionDefList::RemoveFirst(std::string_view AId)
{
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if ((*it)->Id() == AId) {
            // Returns right after erasing, so the invalidated iterator is never advanced.
            FItems.erase(it);
            return;
        }
}

void TExtensionDefList::RemoveAll(std::string_view AId)
{
    std::erase_if(FItems, [&](const TOwned<TExtensionDef>& item) { return item->Id() == AId; });
}

int64_t TExtensionDefList::GetSize() const
{
    // Counts the list object itself plus each extension's own reported size.
    int64_t size = sizeof(TExtensionDefList);
    for (const auto& item : FItems) size += item->GetSize();
    return size;
}

void TExtensionDefList::ToJSON(TJSONObject& AJSON) const
{
    auto array = std::make_unique<TJSONArray>();
    array->Reserve(Count());
    for (const auto& item : FItems) array->Add(item->ToJSON());
    // Written as an array under Extensions on the given object, even when the list is empty.
    AJSON.AddPair("Extensions", std::move(array));
}

void TExtensionDefList::FromJSON(TModelDef* AModel, const TJSONArray& AValue)
{
    // Appends to what the list already holds; a non-object element throws after the earlier ones
    // were already added.
    for (const auto& element : AValue) {
        const auto* object = element->TryAs<TJSONObject>();
        if (!object) throw EInvalidCast();
        auto extension = MakeOwned<TExtensionDef>();
        extension->FromJSON(AModel, *object);
        Add(std::move(extension));
    }
}

int32_t CheckedOrdinal(int32_t AValue, int32_t AMax, std::string_view AName)
{
    // Valid range is 0 to AMax inclusive: with AMax 3, a value of 4 or -1 throws with the name and
    // value in the message.
    if (AValue < 0 || AValue > AMax) throw Exception(Format("invalid value for \"%s\": %d", AName, AValue));
    return AValue;
}

const TJSONArray* JSONGetArray(const TJSONObject& AValue, std::string_view AName)
{
    // An absent key gives null so callers can treat the array as optional; a key present with any
    // other kind of value throws.
    const TJSONValue* value = AValue.GetValue(AName);
    if (!value) return nullptr;
    const auto* array = value->TryAs<TJSONArray>();
    if (!array) throw EInvalidCast();
    return array;
}

// ---- TKorvaneBitmapCacheEntry ----

TKorvaneBitmapCacheEntry::TKorvaneBitmapCacheEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(new TBitmap())
{
}

TKorvaneBitmapCacheEntry::~TKorvaneBitmapCacheEntry() { FreeOwnedBitmap(); }

void TKorvaneBitmapCacheEntry::FreeOwnedBitmap()
{
    // A borrowed bitmap belongs to someone else and is only dropped; an owned one is freed.
    if (!FIsOnlyRef && FBitmap) FBitmap->Free();
    FBitmap = nullptr;
}

void TKorvaneBitmapCacheEntry::SetBitmap(const TBitmap* AValue)
{
    // Ignored while borrowing, so a picture owned elsewhere is never overwritten through this
    // entry.
    if (FIsOnlyRef) return;
    if (!FBitmap) FBitmap = new TBitmap();
    FBitmap->Assign(AValue);
}

void TKorvaneBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, TBitmap* AReference)
{
    // The entry's own bitmap is freed first; from then on the entry only points at AReference and
    // never frees it.
    FreeOwnedBitmap();
    FIsOnlyRef = true;
    FBitmap = AReference;
    FFilename = AFilename;
}

void TKorvaneBitmapCacheEntry::AssignTo(TPersistent* Dest) const
{
    auto* entry = dynamic_cast<TKorvaneBitmapCacheEntry*>(Dest);
    if (!entry) {
        TCollectionItem::AssignTo(Dest);
        return;
    }
    // A destination that borrows first gets a bitmap of its own, so the copy never writes into a
    // picture owned elsewhere; only the picture is copied here, not the file name.
    if (entry->FIsOnlyRef || !entry->FBitmap) {
        entry->FBitmap = new TBitmap();
        entry->FIsOnlyRef = false;
    }
    entry->FBitmap->Assign(FBitmap);
}

// ---- TKorvaneBitmapCache ----

TKorvaneBitmapCache::TKorvaneBitmapCache(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneBitmapCacheEntry::StaticClass())
{
}

TKorvaneBitmapCacheEntry* TKorvaneBitmapCache::Items(int AIdx) const
{
    return static_cast<TKorvaneBitmapCacheEntry*>(TOwnedCollection::Items(AIdx));
}

TKorvaneBitmapCacheEntry* TKorvaneBitmapCache::Add()
{
    return static_cast<TKorvaneBitmapCacheEntry*>(TOwnedCollection::Add());
}

TKorvaneBitmapCacheEntry* TKorvaneBitmapCache::FindBitmap(std::string_view AFilename) const
{
    // Windows paths: a forward slash does not separate the file-name part.
    const auto namePart = [](std::string_view AText) {
        const size_t pos = AText.find_last_of("\\:");
        return pos == std::string_view::npos ? AText : AText.substr(pos + 1);
    };
    // An exact full-name match wins first; only then are file-name parts compared, so
    // C:\tex\wood.bmp finds an entry stored as D:\old\wood.bmp.
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->Filename() == AFilename) return Items(i);
    const std::string_view name = namePart(AFilename);
    for (int i = 0; i < Count(); ++i)
        if (namePart(Items(i)->Filename()) == name) return Items(i);
    return nullptr;
}

} // namespace korvane
