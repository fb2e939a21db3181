/*
 * Reads and writes mesh definitions to and from JSON: vertex and index buffers, a vertex index
 * map, a material reference and instances, and keeps a GPU buffer object in step with those
 * buffers. TCustomMeshDef owns its vertex and index sources, or borrows them while linked; set,
 * add and append methods replace or lengthen them, and the bounding box is recomputed lazily from
 * the transformed positions. The GPU copy is built on the main thread through TThread::Queue,
 * where a shared work token, its recursive mutex and a generation counter let queued work see that
 * the mesh is gone or that a later request superseded it. TMeshDef adds child meshes, combined
 * bounding boxes and children read from JSON. TVertexGroupDef takes its vertices from its owner
 * and reads its own indices, which the owner checks against its vertex count once both are read.
 */
#include "Korvane.DefTypes.Mesh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "Korvane.Context.Buffers.h"
#include "Korvane.DefTypes.Utils.h"
#include "Korvane.Utils.Geometry.h"
#include "Platform.SysUtils.h"
#include "Platform.Threads.h"

namespace korvane {

namespace units {
// Registers the class info of TMeshDef and TVertexGroupDef in one call.
void DefTypesMeshInitialize()
{
    RegisterClasses({TMeshDef::StaticClass(), TVertexGroupDef::StaticClass()});
}
} // namespace units

namespace {

// One array of the per-attribute vertex form: its key, the component and the
// numbers per vertex. Float colours follow the twelve arrays of the form only
// when the format holds them, so that they are not lost.
struct TAttributeArray {
    // Name of the JSON array in a "Vertices" object, and the name ReadVertices looks up.
    const char* Key;
    TVertexFormat Format;
    // Numbers per vertex: 3 for vectors, 2 for texture coordinates, 4 for float colours, and 1 for
    // a packed 32-bit colour; IsFloatArray tells the packed colours apart by this value alone.
    int Group;
};

// The order matters: ToJSON writes the arrays in this order, AttributeArraysOf's rotating search
// is fastest when the pairs come in it, and WrittenAlwaysCount counts the leading entries.
const TAttributeArray AttributeArrays[] = {
    {"Positions", TVertexFormat::Vertex, 3},   {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3}, {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2}, {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2}, {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},      {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},      {"Color3", TVertexFormat::Color3, 1},
    {"ColorF0", TVertexFormat::ColorF0, 4},    {"ColorF1", TVertexFormat::ColorF1, 4},
    {"ColorF2", TVertexFormat::ColorF2, 4},    {"ColorF3", TVertexFormat::ColorF3, 4},
};
// The first twelve entries (Positions through Color3) are written even as empty arrays when the
// buffer lacks them; entries from index 12 on are written only when present.
constexpr int WrittenAlwaysCount = 12;
constexpr size_t AttributeArrayCount = std::size(AttributeArrays);

// The array of each attribute in a "Vertices" object, or nullptr: the first
// pair of its name counts, as for a lookup by name. One pass over the pairs,
// which come in the table's order when the model wrote them, instead of a
// lookup of every name.
std::array<const TJSONArray*, AttributeArrayCount> AttributeArraysOf(const TJSONObject& AObject)
{
    // The key views are built once, on the first call, from the table's string literals, which
    // live for the whole program.
    static const auto keys = [] {
        std::array<std::string_view, AttributeArrayCount> k;
        for (size_t i = 0; i < AttributeArrayCount; ++i) k[i] = AttributeArrays[i].Key;
        return k;
    }();
    std::array<const TJSONArray*, AttributeArrayCount> arrays{};
    std::array<bool, AttributeArrayCount> seen{};
    // next is where the search starts: the slot after the last match. After "Normals" (slot 1)
    // next is 2, so "Binormals" matches on its first comparison and a file in table order costs
    // one comparison per pair; an unknown name tries all sixteen keys and leaves next unchanged.
    size_t next = 0;
    for (const TJSONPair& pair : AObject) {
        const std::string_view name = pair.Name();
        for (size_t k = 0; k < AttributeArrayCount; ++k) {
            const size_t at = (next + k) % AttributeArrayCount;
            if (name != keys[at]) continue;
            // On a duplicate name only the first pair counts, though next still moves past it. A
            // first pair whose value is not an array marks the slot seen and leaves it nullptr, so
            // a later array of that name is ignored too.
            if (!seen[at]) {
                seen[at] = true;
                const TJSONValue* value = pair.JsonValue();
                if (value->Kind() == TJSONValue::TKind::Array) arrays[at] = static_cast<const TJSONArray*>(value);
            }
            next = at + 1;
            break;
        }
    }
    return arrays;
}

bool IsFloatArray(const TAttributeArray& A) { return A.Group != 1; }

// Channel number of AFormat counted from AFirst, e.g. ChannelOf(Color0, Color2) is 2; it relies on
// the formats from AFirst on having consecutive values.
int ChannelOf(TVertexFormat AFirst, TVertexFormat AFormat) { return int(AFormat) - int(AFirst); }

// The floats of one component of a vertex (3, 2 or 4 of them).
void GetFloats(const TVertexBuffer& ABuffer, const TAttributeArray& A, int32_t AIndex, float* AOut)
{
    // Copies Group floats from the component's address in the vertex; AOut must hold at least
    // Group floats, and callers pass four.
    std::memcpy(AOut, ABuffer.Attribute(A.Format, AIndex), size_t(A.Group) * sizeof(float));
}

// The value as a number. Its kind tells a number without a dynamic cast,
// which mattered: reading a mesh converts millions of them.
[[noreturn, gnu::noinline]] void RaiseNotNumber(const char* AKey)
{
    // Kept out of line and marked noreturn so that the checks in NumberValue stay small enough to
    // inline.
    throw Exception(Format("invalid json data type in \"%s\" - number expected", AKey));
}

inline const TJSONNumber& NumberValue(const TJSONValue* AValue, const char* AKey)
{
    // A missing element (null) raises the same error as a value of another kind.
    if (!AValue || AValue->Kind() != TJSONValue::TKind::Number) RaiseNotNumber(AKey);
    return static_cast<const TJSONNumber&>(*AValue);
}

// A number's value; the reader has found it already for the short decimals
// that make up almost all mesh data.
inline double NumberOf(const TJSONValue* AValue, const char* AKey) { return NumberValue(AValue, AKey).AsDouble(); }

// A JSON number under the integer rule: rounded (halves to even) when written
// with "." or ","; otherwise an integer text.
int64_t IntegerOf(const TJSONValue* AValue, const char* AKey)
{
    // Text with a separator is taken as a double and rounded: "2.5" gives 2 and "3.5" gives 4
    // under the default rounding mode.
    const TJSONNumber* number = &NumberValue(AValue, AKey);
    const std::string_view text = number->Text();
    if (text.find_first_of(".,") != std::string_view::npos) {
        const double r = std::nearbyint(number->AsDouble());
        // The ±9e18 bounds keep the cast within int64_t, and the negated test also rejects NaN.
        if (!(r >= -9.0e18 && r <= 9.0e18)) throw Exception(Format("invalid value in \"%s\": %s", AKey, text));
        return static_cast<int64_t>(r);
    }
    // Any failure of AsInt64 is reported again as an invalid value under AKey, with the number's
    // text.
    try {
        return number->AsInt64();
    } catch (const Exception&) {
        throw Exception(Format("invalid value in \"%s\": %s", AKey, text));
    }
}

// An index of "Indices" or "VertexIndexMap" by the integer rule. Indices are
// almost all texts of a few plain digits, which convert directly; any other
// text takes the rule in full.
inline int64_t IndexNumberOf(const TJSONValue* AValue, const char* AKey)
{
    const std::string_view text = NumberValue(AValue, AKey).Text();
    // At most nine digits is at most 999,999,999, which fits uint32_t, so the loop cannot
    // overflow. "4096" gives 4096; a sign, a dot or an exponent stops the loop early (a '-' wraps
    // to a large unsigned value) and sends the text to IntegerOf.
    if (!text.empty() && text.size() <= 9) {
        uint32_t value = 0;
        size_t i = 0;
        for (; i < text.size() && unsigned(text[i] - '0') < 10; ++i) value = value * 10 + unsigned(text[i] - '0');
        if (i == text.size()) return value;
    }
    return IntegerOf(AValue, AKey);
}

// An index value of "Indices" or "VertexIndexMap": within 0 .. ALimit - 1 and, for
// 16-bit indices, within 16 bits.
[[noreturn, gnu::noinline]] void RaiseIndexOutside(int64_t AValue, int64_t ALimit, const char* AKey)
{
    throw Exception(Format("invalid index in \"%s\": %d is outside the %d vertices", AKey, AValue, ALimit));
}

inline uint32_t IndexValue(int64_t AValue, int64_t ALimit, const char* AKey)
{
    // A negative ALimit means no vertex limit, and only the 32-bit range is checked. With ALimit 3
    // the values 0, 1 and 2 pass and 3 raises.
    if (AValue < 0 || AValue > int64_t(UINT32_MAX) || (ALimit >= 0 && AValue >= ALimit))
        RaiseIndexOutside(AValue, ALimit, AKey);
    return static_cast<uint32_t>(AValue);
}

// The values of a float array of AGroup numbers a vertex, in one pass over its
// elements straight into the buffer.
template <int AGroup>
void ReadFloatArray(const TJSONArray& AArray, const char* AKey, TVertexBuffer& ABuffer, TVertexFormat AFormat)
{
    // Writes go straight to the component's offset in each vertex, stepping by the vertex size;
    // the caller has checked that the array holds Length × AGroup values, so item stays in range.
    const size_t stride = size_t(ABuffer.VertexSize());
    uint8_t* out = ABuffer.Buffer() + ABuffer.ComponentOffset(AFormat);
    const TJSONElement* item = AArray.begin();
    for (int32_t i = 0; i < ABuffer.Length(); ++i, out += stride) {
        float values[AGroup];
        for (int c = 0; c < AGroup; ++c, ++item) {
            values[c] = static_cast<float>(NumberOf(item->get(), AKey));
            // A double beyond float range becomes infinity when cast, e.g. 1e39, so this test also
            // catches overflow, as well as NaN and infinite inputs.
            if (!std::isfinite(values[c]))
                throw Exception(Format("invalid value in \"%s\" at vertex %d - beyond the range of a float", AKey, i));
        }
        std::memcpy(out, values, sizeof(values));
    }
}

int32_t EnumValue(int32_t AValue, int32_t AMax, const char* AKey)
{
    // AMax is inclusive: EnumValue(v, 2, ...) accepts 0, 1 and 2.
    if (AValue < 0 || AValue > AMax) throw Exception(Format("invalid value for \"%s\": %d", AKey, AValue));
    return AValue;
}

void CheckRange(size_t ASize, int AIndex, int ACount, const char* AWhat)
{
    // The sum is taken in int64_t so that AIndex near INT32_MAX plus ACount cannot wrap and pass
    // the test.
    if (AIndex < 0 || ACount < 0 || int64_t(AIndex) + ACount > int64_t(ASize))
        throw EArgumentException(
            Format("%s range %d..%d is outside the %d given", AWhat, AIndex, AIndex + ACount - 1, int(ASize)));
}

int32_t CheckedLength(int64_t ALength, const char* AWhat)
{
    // Checks a new buffer length after growth; the int64_t argument lets callers add counts
    // without overflowing first.
    if (ALength < 0 || ALength > INT32_MAX) throw EArgumentException(Format("%s count %d is too large", AWhat, ALength));
    return static_cast<int32_t>(ALength);
}

// Inserts every entry of ASource with its vertex indices raised by AOffset.
void InsertRaised(TVertexIndexMap& ATarget, const TVertexIndexMap& ASource, uint32_t AOffset)
{
    // Each list is copied and its values raised by AOffset, wrapping modulo 2^32; the keys are not
    // changed, and each entry goes to ATarget through one Add call.
    for (const auto& [key, indices] : ASource) {
        TVertexIndexMap::TIndices raised(indices);
        for (uint32_t& index : raised) index += AOffset;
        ATarget.Add(key, std::move(raised));
    }
}

} // namespace

// ---- TTransformDef.AddMesh: mesh definitions are declared here, after the tree nodes ----

void TTransformDef::AddMesh(TMeshDef* AMesh) { AddChild(AMesh); }

// ---- TMeshInstanceDef ----

KORVANE_IMPLEMENT_CLASS(TMeshInstanceDef, DefTypesUnitName)

std::unique_ptr<TJSONObject> TMeshInstanceDef::ToJSON() const
{
    // MeshRef is written as the referenced def's Id only when a reference is set.
    auto obj = TCustomDef::ToJSON();
    if (FMeshRef) obj->AddPair("MeshRef", FMeshRef->Id());
    obj->AddPair("Position", Point3DToString(Position));
    obj->AddPair("Scale", Point3DToString(Scale));
    obj->AddPair("RotationAngle", Point3DToString(RotationAngle));
    obj->AddPair("RotationCenter", Point3DToString(RotationCenter));
    return obj;
}

void TMeshInstanceDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // Missing points fall back to TPoint3D().
    Position = JSONGetPoint3D(AValue, "Position", TPoint3D());
    Scale = JSONGetPoint3D(AValue, "Scale", TPoint3D());
    RotationAngle = JSONGetPoint3D(AValue, "RotationAngle", TPoint3D());
    RotationCenter = JSONGetPoint3D(AValue, "RotationCenter", TPoint3D());
}

// ---- TCustomMeshDef ----

TClass TCustomMeshDef::StaticClass()
{
    // One class info object per class, created on the first call and shared by every later one.
    static const TTransformDefClassInfo<TCustomMeshDef> info;
    return &info;
}

// The work token is shared with queued lambdas and can outlive the mesh; the map is created here,
// though later code still checks it for null.
TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner), FVertexIndexMap(std::make_unique<TVertexIndexMap>()),
      FWorkToken(std::make_shared<TMeshDefWorkToken>())
{
    // Queued work reaches the mesh only through this pointer, read under the token's lock.
    FWorkToken->Mesh = this;
}

TCustomMeshDef::~TCustomMeshDef()
{
    {
        // Cleared under the lock first, so that queued work running now or later finds nullptr and
        // returns before anything below is freed.
        std::lock_guard<std::recursive_mutex> lock(FWorkToken->Lock);
        FWorkToken->Mesh = nullptr;
    }
    // Drops the borrowed sources of a linked mesh before the Free calls below.
    UnlinkMeshBuffer();
    FBufferObject.reset();
    FMaterial.reset();
    FInstances.clear();
    FreeIndexSource();
    FreeVertexSource();
}

void TCustomMeshDef::BeforeDestruction()
{
    // Queued work must not start on a mesh that is going.
    {
        std::lock_guard<std::recursive_mutex> lock(FWorkToken->Lock);
        FWorkToken->Mesh = nullptr;
    }
    TTransformDef::BeforeDestruction();
}

void TCustomMeshDef::FreeVertexSource()
{
    // A borrowed source belongs to whoever linked it, so only an owned one is freed; the pointer
    // and the flag are reset in both cases.
    if (FVertexSource && !FVertexSourceBorrowed) FVertexSource->Free();
    FVertexSource = nullptr;
    FVertexSourceBorrowed = false;
}

void TCustomMeshDef::FreeIndexSource()
{
    // Deleting a null pointer does nothing, so an absent source needs no test.
    if (!FIndexSourceBorrowed) delete FIndexSource;
    FIndexSource = nullptr;
    FIndexSourceBorrowed = false;
}

TMeshInstanceDef* TCustomMeshDef::AddInstance(TOwned<TMeshInstanceDef> AInstance)
{
    // The list takes ownership; the returned pointer is the one now held in FInstances.
    FInstances.push_back(std::move(AInstance));
    return FInstances.back().get();
}

void TCustomMeshDef::SetMaterial(TOwned<TMaterialRefDef> AValue) { FMaterial = std::move(AValue); }

void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial)
{
    if (!AMaterial) return;
    // An existing reference object is kept and only its id and target are changed; a null
    // AMaterial leaves the current material as it is.
    if (!FMaterial) FMaterial = MakeOwned<TMaterialRefDef>();
    FMaterial->SetId(AMaterial->Id());
    FMaterial->SetReference(AMaterial);
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat)
{
    // The new source is empty and its format is recorded, so later growth (GrowIndices,
    // AppendVertices) uses it.
    FreeVertexSource();
    FVertexFormat = AFormat;
    FVertexSource = new TVertexBuffer(AFormat, 0);
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat)
{
    FreeIndexSource();
    FIndexFormat = AFormat;
    FIndexSource = new TIndexBuffer(0, AFormat);
}

void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices)
{
    // The copy is made before the old source is freed, so AVertices may be the current source
    // itself; null gives an empty buffer in the last recorded format.
    auto* copy = new TVertexBuffer(AVertices ? AVertices->Format() : FVertexFormat, 0);
    if (AVertices) copy->Assign(*AVertices);
    FreeVertexSource();
    FVertexSource = copy;
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices)
{
    // If Assign throws, unique_ptr frees the copy and the current source stays in place.
    auto copy = std::make_unique<TIndexBuffer>(0, AIndices ? AIndices->IndexFormat() : FIndexFormat);
    if (AIndices) copy->Assign(*AIndices);
    FreeIndexSource();
    FIndexSource = copy.release();
}

void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData* AVertex)
{
    if (!AVertex) return;
    // Position, normal, binormal and tangent are always included; up to four texture coordinates
    // and float colours follow the counts in AVertex. Two texture coordinates and one colour give
    // TexCoord0, TexCoord1 and ColorF0 as well.
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    const size_t textures = std::min<size_t>(AVertex->TexCoords.size(), 4);
    for (size_t i = 0; i < textures; ++i) format.Include(TVertexFormat(unsigned(TVertexFormat::TexCoord0) + unsigned(i)));
    const size_t colors = std::min<size_t>(AVertex->Colors.size(), 4);
    for (size_t i = 0; i < colors; ++i) format.Include(TVertexFormat(unsigned(TVertexFormat::ColorF0) + unsigned(i)));
    FVertexFormat = format;
}

void TCustomMeshDef::WriteVertices(TVertexBuffer& ABuffer, int32_t AFirst, const std::vector<TVertexData>& AVertices,
                                   int AIndex, int ACount)
{
    // Indices are not checked here; callers run CheckRange on AIndex and ACount first.
    for (int k = 0; k < ACount; ++k) {
        const TVertexData& v = AVertices[size_t(AIndex + k)];
        const int32_t at = AFirst + k;
        // A lengthened source keeps its own layout: components it lacks are left out.
        if (ABuffer.HasFormat(TVertexFormat::Vertex)) ABuffer.SetVertices(at, v.Position);
        if (ABuffer.HasFormat(TVertexFormat::Normal)) ABuffer.SetNormals(at, v.Normal);
        if (ABuffer.HasFormat(TVertexFormat::BiNormal)) ABuffer.SetBiNormals(at, v.Binormal);
        if (ABuffer.HasFormat(TVertexFormat::Tangent)) ABuffer.SetTangents(at, v.Tangent);
        for (size_t i = 0; i < std::min<size_t>(v.TexCoords.size(), 4); ++i)
            if (ABuffer.HasFormat(TVertexFormat(unsigned(TVertexFormat::TexCoord0) + unsigned(i))))
                ABuffer.SetTexCoord(int(i), at, v.TexCoords[i]);
        // A colour is written when either its packed or its float channel exists in the buffer,
        // always as an alpha colour value.
        for (size_t i = 0; i < std::min<size_t>(v.Colors.size(), 4); ++i)
            if (ABuffer.HasFormat(TVertexFormat(unsigned(TVertexFormat::Color0) + unsigned(i))) ||
                ABuffer.HasFormat(TVertexFormat(unsigned(TVertexFormat::ColorF0) + unsigned(i))))
                ABuffer.SetColor(int(i), at, v.Colors[i].ToAlphaColor());
    }
}

void TCustomMeshDef::AddVertices(const std::vector<TVertexData>& AVertices, int AIndex, int ACount)
{
    // An empty vector frees the source even when a range is given.
    if (AVertices.empty()) {
        FreeVertexSource();
        return;
    }
    CheckRange(AVertices.size(), AIndex, ACount, "vertex");
    // The format is taken from AVertices[0], whatever AIndex is.
    SetVertexFormatByVertexData(&AVertices[0]);
    auto* buffer = new TVertexBuffer(FVertexFormat, ACount);
    // The guard frees the new buffer if WriteVertices throws; the old source is freed only after
    // the whole range is written.
    TOwned<TVertexBuffer> guard(buffer);
    WriteVertices(*buffer, 0, AVertices, AIndex, ACount);
    FreeVertexSource();
    FVertexSource = guard.release();
}

void TCustomMeshDef::AppendVertices(const std::vector<TVertexData>& AVertices, int AIndex, int ACount)
{
    // Unlike AddVertices, an empty vector leaves the source alone.
    if (AVertices.empty()) return;
    if (!FVertexSource) {
        AddVertices(AVertices, AIndex, ACount);
        return;
    }
    CheckRange(AVertices.size(), AIndex, ACount, "vertex");
    // FVertexFormat follows the new data, while the lengthened source keeps its own format.
    SetVertexFormatByVertexData(&AVertices[0]);
    const int32_t first = FVertexSource->Length();
    // With 100 vertices and ACount 20 the new length is 120, checked against INT32_MAX before
    // resizing.
    FVertexSource->SetLength(CheckedLength(int64_t(first) + ACount, "vertex"));
    WriteVertices(*FVertexSource, first, AVertices, AIndex, ACount);
}

int32_t TCustomMeshDef::GrowIndices(int64_t ACount)
{
    // Without a source one is created in the last recorded index format.
    if (!FIndexSource) CreateIndexSource(FIndexFormat);
    const int32_t first = FIndexSource->Length();
    // first is promoted to int64_t by ACount, so the sum cannot wrap before CheckedLength tests
    // it.
    FIndexSource->SetLength(CheckedLength(first + ACount, "index"));
    return first;
}

void TCustomMeshDef::AddIndices(const std::vector<uint32_t>& AIndices, int AIndex, int ACount, int AOffset)
{
    // The range is checked before freeing, so a bad range leaves the current indices untouched.
    CheckRange(AIndices.size(), AIndex, ACount, "index");
    FreeIndexSource();
    AppendIndices(AIndices, AIndex, ACount, AOffset);
}

void TCustomMeshDef::AddIndices(const std::vector<TTriangleIndex>& ATriangles, int AIndex, int ACount, int AOffset)
{
    CheckRange(ATriangles.size(), AIndex, ACount, "triangle");
    FreeIndexSource();
    AppendIndices(ATriangles, AIndex, ACount, AOffset);
}

void TCustomMeshDef::AppendIndices(const std::vector<uint32_t>& AIndices, int AIndex, int ACount, int AOffset)
{
    CheckRange(AIndices.size(), AIndex, ACount, "index");
    const int32_t first = GrowIndices(ACount);
    // AOffset is subtracted from each value in uint32_t arithmetic: index 105 with offset 100
    // stores 5.
    for (int k = 0; k < ACount; ++k)
        FIndexSource->SetIndices(first + k, AIndices[size_t(AIndex + k)] - static_cast<uint32_t>(AOffset));
}

void TCustomMeshDef::AppendIndices(const std::vector<TTriangleIndex>& ATriangles, int AIndex, int ACount,
                                   int AOffset)
{
    CheckRange(ATriangles.size(), AIndex, ACount, "triangle");
    // Three indices per triangle, counted in int64_t so that a large ACount cannot overflow before
    // CheckedLength.
    const int32_t first = GrowIndices(int64_t(ACount) * 3);
    for (int t = 0; t < ACount; ++t)
        for (int c = 0; c < 3; ++c)
            FIndexSource->SetIndices(first + 3 * t + c,
                                     ATriangles[size_t(AIndex + t)][size_t(c)] - static_cast<uint32_t>(AOffset));
}

std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const
{
    std::vector<TPoint3D> positions;
    if (!FVertexSource) return positions;
    positions.reserve(size_t(FVertexSource->Length()));
    // Positions as stored in the source, without the mesh's transform.
    for (int32_t i = 0; i < FVertexSource->Length(); ++i) positions.push_back(FVertexSource->Vertices(i));
    return positions;
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset)
{
    if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    // A zero offset copies AMap over the map through Assign; any other offset adds AMap's entries
    // with raised values, so offset 100 turns key 3 → [0, 2] into key 3 → [100, 102].
    if (AOffset == 0) {
        FVertexIndexMap->Assign(&AMap);
        return;
    }
    InsertRaised(*FVertexIndexMap, AMap, AOffset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset)
{
    // Appending never replaces: only a missing map takes the Add path.
    if (!FVertexIndexMap) {
        AddVertexIndexMap(AMap, AOffset);
        return;
    }
    InsertRaised(*FVertexIndexMap, AMap, AOffset);
}

// The matrix is applied after the current transform, matching the Vertices(i) * Transform() order
// in GetBoundingBox.
void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) { SetTransform(Transform() * AMatrix); }

void TCustomMeshDef::BoundingBoxChanged()
{
    // Marks the cache stale and recomputes at once rather than on the next read.
    FBoundingBoxStale = true;
    GetBoundingBox();
}

TBoundingBox TCustomMeshDef::GetBoundingBox()
{
    // The cached box is returned until BoundingBoxChanged or FromJSON marks it stale.
    if (!FBoundingBoxStale) return FBoundingBox;
    FBoundingBoxStale = false;
    // No positions at all gives the default, empty box.
    if (!FVertexSource || FVertexSource->Size() == 0 || FVertexSource->Length() == 0 ||
        !FVertexSource->HasFormat(TVertexFormat::Vertex)) {
        FBoundingBox = TBoundingBox();
        return FBoundingBox;
    }
    // The box encloses the transformed positions: (0,0,0) and (1,2,3) under a uniform scale of 2
    // give 0..2, 0..4, 0..6.
    TPoint3D lo = FVertexSource->Vertices(0) * Transform(), hi = lo;
    for (int32_t i = 1; i < FVertexSource->Length(); ++i) {
        const TPoint3D p = FVertexSource->Vertices(i) * Transform();
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    FBoundingBox = TBoundingBox(lo.X, lo.Y, lo.Z, hi.X, hi.Y, hi.Z).Normalize();
    return FBoundingBox;
}

// ---- the GPU copy ----

namespace {

bool SourcesFilled(const TVertexBuffer* AVertices, const TIndexBuffer* AIndices)
{
    // Both sources must exist and hold at least one element before a GPU copy is built or pushed.
    return AVertices && AIndices && AVertices->Length() > 0 && AIndices->Length() > 0;
}

} // namespace

TMeshBufferObject* TCustomMeshDef::BufferObject() const
{
    // Locked because a queued build assigns FBufferObject on the main thread.
    std::lock_guard<std::recursive_mutex> lock(FWorkToken->Lock);
    return FBufferObject.get();
}

void TCustomMeshDef::QueueRelease()
{
    if (!FBufferObject) return;
    // Ownership moves into a shared holder at once, so FBufferObject is null on return; the buffer
    // object itself is freed later on the main thread.
    auto released = std::make_shared<TOwned<TMeshBufferObject>>(std::move(FBufferObject));
    TThread::Queue([released] { released->reset(); });
}

void TCustomMeshDef::QueueStaticBuild(TKorvanePrimitivesKind AKind)
{
    std::shared_ptr<TMeshDefWorkToken> token = FWorkToken;
    // Every request takes a new generation; any later increment makes this queued build return
    // without work.
    const uint64_t generation = ++FStaticGeneration;
    TThread::Queue([token, generation, AKind] {
        std::lock_guard<std::recursive_mutex> lock(token->Lock);
        TCustomMeshDef* mesh = token->Mesh;
        // Dropped when the mesh went, or a later change of its static state superseded it.
        if (!mesh || !mesh->FIsStatic || mesh->FStaticGeneration != generation) return;
        TVertexBuffer* vertices = mesh->GetVertexSource();
        // The sources may have been emptied between queuing and running.
        if (!SourcesFilled(vertices, mesh->FIndexSource)) return;
        auto buffer = MakeOwned<TMeshBufferObject>();
        buffer->Kind = AKind;
        // Vertices drawn from the owner's copy are not copied again.
        if (!mesh->SharesOwnerVertices()) buffer->PushData(TMeshBufferComponent::All, vertices);
        buffer->PushData(TMeshBufferComponent::Indices, mesh->FIndexSource->Buffer(),
                         static_cast<intptr_t>(mesh->FIndexSource->Size()));
        buffer->StaticBuffer = buffer.get();
        // Assigned while the token's lock is held, which BufferObject also takes.
        mesh->FBufferObject = std::move(buffer);
    });
}

void TCustomMeshDef::SetIsStatic(bool Value)
{
    TOwned<TMeshBufferObject> freed;
    {
        std::lock_guard<std::recursive_mutex> lock(FWorkToken->Lock);
        // Switching off frees the buffer now and raises the generation, so queued builds are
        // dropped.
        if (!Value) {
            freed = std::move(FBufferObject);
            FIsStatic = false;
            ++FStaticGeneration;
        } else {
            // Already static with a buffer: nothing to do. While a build is still pending there is
            // no buffer yet, so a new build is queued and supersedes it.
            if (FIsStatic && FBufferObject) return;
            // The primitive kind carries over from the current buffer, with Triangles when there
            // is none.
            const TKorvanePrimitivesKind kind = FBufferObject ? FBufferObject->Kind : TKorvanePrimitivesKind::Triangles;
            QueueRelease();
            // With empty sources the old buffer is still released, and FIsStatic keeps its
            // previous value.
            if (SourcesFilled(GetVertexSource(), FIndexSource)) {
                FIsStatic = true;
                QueueStaticBuild(kind);
            }
        }
    }
    // Freed outside the lock: freeing synchronises with the main thread, which
    // may be waiting for the lock in queued work.
    freed.reset();
}

void TCustomMeshDef::UpdateMeshBuffer()
{
    TOwned<TMeshBufferObject> freed;
    {
        std::lock_guard<std::recursive_mutex> lock(FWorkToken->Lock);
        // Drops the current buffer and supersedes queued builds; only a static mesh with filled
        // sources gets a new build.
        const TKorvanePrimitivesKind kind = FBufferObject ? FBufferObject->Kind : TKorvanePrimitivesKind::Triangles;
        freed = std::move(FBufferObject);
        ++FStaticGeneration;
        if (FIsStatic && SourcesFilled(GetVertexSource(), FIndexSource)) QueueStaticBuild(kind);
    }
    freed.reset();
}

void TCustomMeshDef::RefreshMeshBuffer(bool ASync)
{
    // Refresh only pushes new data into an existing buffer; without one it does nothing, unlike
    // UpdateMeshBuffer.
    if (!FIsStatic || !FBufferObject || !SourcesFilled(GetVertexSource(), FIndexSource)) return;
    auto push = [](TCustomMeshDef* mesh) {
        TVertexBuffer* vertices = mesh->GetVertexSource();
        // Checked again inside, because a queued push runs later, when the buffer or the sources
        // may have changed.
        if (!mesh->FBufferObject || !SourcesFilled(vertices, mesh->FIndexSource)) return;
        // Shared vertices are the owner's to push.
        if (!mesh->SharesOwnerVertices()) mesh->FBufferObject->PushData(TMeshBufferComponent::All, vertices);
        mesh->FBufferObject->PushData(TMeshBufferComponent::Indices, mesh->FIndexSource->Buffer(),
                                      static_cast<intptr_t>(mesh->FIndexSource->Size()));
    };
    // The synchronous path pushes at once on the calling thread.
    if (!ASync) {
        push(this);
        return;
    }
    std::shared_ptr<TMeshDefWorkToken> token = FWorkToken;
    // The queued push reaches the mesh through the token and is skipped when the mesh is gone.
    TThread::Queue([token, push] {
        std::lock_guard<std::recursive_mutex> lock(token->Lock);
        if (token->Mesh) push(token->Mesh);
    });
}

TMeshBufferObject* TCustomMeshDef::DrawCache()
{
    // A buffer that does not share its owner's vertices is returned as it is, which may be
    // nullptr.
    if (!FBufferObject || !SharesOwnerVertices()) return FBufferObject.get();
    // The owner's copy may have been rebuilt since the last draw: take its vertices again.
    auto* owner = dynamic_cast<TCustomMeshDef*>(GetOwnerRef());
    TMeshBufferObject* ownerCache = owner ? owner->DrawCache() : nullptr;
    // The result is nullptr when the owner has no draw cache or the shared vertices are not
    // available.
    FBufferObject->ShareStaticVertices(ownerCache);
    return ownerCache && FBufferObject->ComponentAvailable(TMeshBufferComponent::All) ? FBufferObject.get() : nullptr;
}

void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices,
                                    TIndexBuffer* AIndices)
{
    // Any earlier link is undone first; the new buffer object takes the given one through
    // AssignBufferObject when one is given.
    UnlinkMeshBuffer();
    FLinked = true;
    auto buffer = MakeOwned<TMeshBufferObject>();
    if (ABufferObject) buffer->AssignBufferObject(ABufferObject);
    FreeVertexSource();
    FreeIndexSource();
    FVertexSource = AVertices;
    // The given sources are borrowed, not owned: FreeVertexSource and FreeIndexSource will not
    // free them. A null argument leaves that source null and not borrowed.
    FVertexSourceBorrowed = AVertices != nullptr;
    FIndexSource = AIndices;
    FIndexSourceBorrowed = AIndices != nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(FWorkToken->Lock);
        // Raising the generation drops builds queued before the link, so they cannot replace the
        // linked buffer.
        ++FStaticGeneration;
        FBufferObject = std::move(buffer);
        FIsStatic = true;
    }
}

void TCustomMeshDef::UnlinkMeshBuffer()
{
    // Acts only after LinkMeshBuffer has set FLinked.
    if (!FLinked) return;
    if (FBufferObject) {
        FBufferObject->ClearAssignedBufferObject();
        FBufferObject.reset();
    }
    // Borrowed pointers are dropped without freeing; owned sources stay in place.
    if (FVertexSourceBorrowed) FVertexSource = nullptr, FVertexSourceBorrowed = false;
    if (FIndexSourceBorrowed) FIndexSource = nullptr, FIndexSourceBorrowed = false;
}

// ---- size and JSON ----

int64_t TCustomMeshDef::GetSize() const
{
    // An estimate: the sizes of the owned objects plus the bytes of the vertex and index buffers.
    int64_t size = TTransformDef::GetSize();
    if (FBufferObject) size += int64_t(sizeof(TMeshBufferObject));
    if (FVertexSource) size += int64_t(sizeof(TVertexBuffer)) + FVertexSource->Size();
    if (FIndexSource) size += int64_t(sizeof(TIndexBuffer)) + int64_t(FIndexSource->Size());
    if (FMaterial) size += int64_t(sizeof(TMaterialRefDef));
    return size;
}

std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    obj->AddPair("IsStatic", TJSONBool::Create(FIsStatic));
    // The format that describes the data written below.
    obj->AddPair("VertexFormat", VertexFormatsToString(FVertexSource ? FVertexSource->Format() : FVertexFormat));
    obj->AddPair("VertexCount", std::make_unique<TJSONNumber>(FVertexSource ? FVertexSource->Length() : 0));
    // Always the per-value form; ReadVertices also takes a byte string when this is not "Values".
    obj->AddPair("VerticesDataType", "Values");
    auto vertices = std::make_unique<TJSONObject>();
    if (FVertexSource) {
        const TVertexBuffer& vb = *FVertexSource;
        int n = 0;
        for (const TAttributeArray& a : AttributeArrays) {
            const bool present = vb.HasFormat(a.Format);
            // n advances for every table entry, skipped or not, so the test compares the table
            // position.
            if (n++ >= WrittenAlwaysCount && !present) continue;
            auto array = std::make_unique<TJSONArray>();
            if (present) {
                // Room for Length × Group numbers, e.g. 6 for the Positions of two vertices.
                array->Reserve(vb.Length() * a.Group);
                for (int32_t i = 0; i < vb.Length(); ++i) {
                    if (!IsFloatArray(a)) {
                        // A packed colour is one unsigned number per vertex, from channel 0 to 3.
                        const uint32_t color = vb.Color(ChannelOf(TVertexFormat::Color0, a.Format), i);
                        array->AddNumber(color);
                        continue;
                    }
                    float v[4];
                    GetFloats(vb, a, i, v);
                    for (int c = 0; c < a.Group; ++c) array->AddNumber(v[c]);
                }
            }
            vertices->AddPair(a.Key, std::move(array));
        }
    }
    obj->AddPair("Vertices", std::move(vertices));
    // Written as the enum's integer value, which FromJSON accepts when it is 0 or 1.
    obj->AddPair("IndexFormat",
                 std::make_unique<TJSONNumber>(int(FIndexSource ? FIndexSource->IndexFormat() : FIndexFormat)));
    obj->AddPair("IndexCount", std::make_unique<TJSONNumber>(FIndexSource ? FIndexSource->Length() : 0));
    obj->AddPair("IndicesDataType", "Values");
    auto indices = std::make_unique<TJSONArray>();
    if (FIndexSource) indices->Reserve(FIndexSource->Length());
    if (FIndexSource)
        for (int32_t i = 0; i < FIndexSource->Length(); ++i)
            indices->AddNumber(FIndexSource->Indices(i));
    obj->AddPair("Indices", std::move(indices));
    auto map = std::make_unique<TJSONObject>();
    if (FVertexIndexMap)
        for (uint32_t key : FVertexIndexMap->SortedKeys()) {
            auto array = std::make_unique<TJSONArray>();
            for (uint32_t index : FVertexIndexMap->Items(key)) array->AddNumber(index);
            map->AddPair(std::to_string(key), std::move(array));
        }
    obj->AddPair("VertexIndexMap", std::move(map));
    obj->AddPair("FaceOrientation", std::make_unique<TJSONNumber>(int(FFaceOrientation)));
    // The material goes out by id, or as null when there is none.
    if (FMaterial) obj->AddPair("Material", FMaterial->Id());
    else obj->AddPair("Material", std::make_unique<TJSONNull>());
    auto instances = std::make_unique<TJSONArray>();
    for (const auto& instance : FInstances) instances->Add(instance->ToJSON());
    obj->AddPair("Instances", std::move(instances));
    return obj;
}

void TCustomMeshDef::ReadVertices(const TJSONObject& AValue, int32_t ACount)
{
    // FVertexFormat is set from "VertexFormat" by FromJSON before this is called.
    const TVertexFormats format = FVertexFormat;
    const int vertexSize = GetVertexSize(format);
    const bool perValue = JSONGetString(AValue, "VerticesDataType", "") == "Values";
    const TJSONValue* data = AValue.GetValue("Vertices");
    // Counted in int64_t: 100,000,000 vertices of 56 bytes would overflow int32_t.
    const int64_t expectedBytes = int64_t(ACount) * vertexSize;

    if (!perValue) {
        // Any data type other than "Values" is read as a byte string in the buffer's own layout,
        // and its length must be exactly count × vertex size.
        const std::vector<uint8_t> bytes = StringToByteArray(JSONGetText(AValue, "Vertices", ""));
        if (int64_t(bytes.size()) != expectedBytes)
            throw Exception(Format("invalid json data for \"Vertices\" - %d bytes given for %d vertices of %d bytes",
                                   int64_t(bytes.size()), ACount, vertexSize));
        auto buffer = TOwned<TVertexBuffer>(new TVertexBuffer(format, ACount));
        // The copy is skipped for no bytes, where data() need not point anywhere.
        if (!bytes.empty()) std::memcpy(buffer->Buffer(), bytes.data(), bytes.size());
        // Every float must be a number that the writer can write back.
        for (const TAttributeArray& a : AttributeArrays) {
            // Packed colours are any 32-bit pattern and need no check; only float components are
            // tested.
            if (!IsFloatArray(a) || !buffer->HasFormat(a.Format)) continue;
            for (int32_t i = 0; i < ACount; ++i) {
                float v[4];
                GetFloats(*buffer, a, i, v);
                for (int c = 0; c < a.Group; ++c)
                    if (!std::isfinite(v[c]))
                        throw Exception(Format("invalid json data for \"Vertices\" - vertex %d holds a value that is "
                                               "not a finite number",
                                               i));
            }
        }
        FreeVertexSource();
        FVertexSource = buffer.release();
        return;
    }

    // The per-value form must be an object of arrays.
    const auto* object = data ? data->TryAs<TJSONObject>() : nullptr;
    if (!object) throw Exception("invalid json data type for \"Vertices\"");
    const auto arrays = AttributeArraysOf(*object);
    // Every array agrees with the count before anything is allocated.
    bool anyData = false;
    for (size_t k = 0; k < AttributeArrayCount; ++k) {
        const TAttributeArray& a = AttributeArrays[k];
        const TJSONArray* array = arrays[k];
        // A missing or empty array counts as absent, and an array for a component outside the
        // format is ignored; a present one must hold Group values per vertex, so 10 vertices need
        // 30 Normals.
        if (!array || array->Count() == 0 || !format.Contains(a.Format)) continue;
        if (int64_t(array->Count()) != int64_t(ACount) * a.Group)
            throw Exception(Format("invalid json data for \"%s\" - %d values given for %d vertices", a.Key,
                                   array->Count(), ACount));
        anyData = true;
    }
    // At least one array must give data, unless the format has no components or there are no
    // vertices, where expectedBytes is 0.
    if (!anyData && expectedBytes > 0)
        throw Exception(Format("invalid json data for \"Vertices\" - no values given for %d vertices", ACount));

    auto buffer = TOwned<TVertexBuffer>(new TVertexBuffer(format, ACount));
    for (size_t k = 0; k < AttributeArrayCount; ++k) {
        const TAttributeArray& a = AttributeArrays[k];
        const TJSONArray* array = arrays[k];
        if (!array || array->Count() == 0 || !format.Contains(a.Format)) continue;
        // Float groups go to the matching template; Group 1, the packed colours, falls through to
        // the loop below.
        switch (a.Group) {
        case 2: ReadFloatArray<2>(*array, a.Key, *buffer, a.Format); continue;
        case 3: ReadFloatArray<3>(*array, a.Key, *buffer, a.Format); continue;
        case 4: ReadFloatArray<4>(*array, a.Key, *buffer, a.Format); continue;
        default: break;
        }
        for (int32_t i = 0; i < ACount; ++i) {
            const double color = NumberOf(array->Items(i), a.Key);
            // A colour must be a whole number from 0 to 2^32 - 1: 4278190335 passes, while 1.5, -1
            // and NaN raise.
            if (!(color >= 0 && color <= 4294967295.0) || color != std::floor(color))
                throw Exception(Format("invalid colour in \"%s\" at vertex %d", a.Key, i));
            buffer->SetColor(ChannelOf(TVertexFormat::Color0, a.Format), i, TAlphaColor(static_cast<uint32_t>(color)));
        }
    }
    // The old source is replaced only after every array has been read and checked.
    FreeVertexSource();
    FVertexSource = buffer.release();
}

void TCustomMeshDef::ReadIndices(const TJSONObject& AValue, TIndexFormat AFormat, int64_t AVertexLimit)
{
    // A count of zero or less reads nothing and keeps the current indices.
    const int32_t count = JSONGetInteger(AValue, "IndexCount", 0);
    if (count <= 0) return;
    const bool perValue = JSONGetString(AValue, "IndicesDataType", "") == "Values";
    auto buffer = std::make_unique<TIndexBuffer>(0, AFormat);
    // For 16-bit indices the limit is the vertex count capped at 65536 (UInt16 with 300 vertices
    // gives 300, with 70000 gives 65536, with -1 gives 65536); for 32-bit indices it is
    // AVertexLimit as it is, and -1 checks only the 32-bit range.
    const int64_t limit = AFormat == TIndexFormat::UInt16 && (AVertexLimit < 0 || AVertexLimit > 65536) ? 65536
                                                                                                        : AVertexLimit;
    if (perValue) {
        const TJSONValue* data = AValue.GetValue("Indices");
        const auto* array = data ? data->TryAs<TJSONArray>() : nullptr;
        if (!array) throw Exception("invalid json data type for \"Indices\"");
        // The array must hold exactly IndexCount values.
        if (array->Count() != count)
            throw Exception(
                Format("invalid json data for \"Indices\" - %d values given for %d indices", array->Count(), count));
        buffer->SetLength(count);
        // Every value is below the limit, which for 16-bit indices is 2^16 at most.
        uint8_t* out = buffer->Buffer();
        const TJSONElement* item = array->begin();
        // Each index is stored through memcpy as 2 or 4 bytes in the machine's order.
        if (AFormat == TIndexFormat::UInt16)
            for (int32_t i = 0; i < count; ++i, ++item, out += 2) {
                // The limit keeps the value below 65536, so narrowing to uint16_t keeps every bit.
                const uint16_t index = uint16_t(IndexValue(IndexNumberOf(item->get(), "Indices"), limit, "Indices"));
                std::memcpy(out, &index, 2);
            }
        else
            for (int32_t i = 0; i < count; ++i, ++item, out += 4) {
                const uint32_t index = IndexValue(IndexNumberOf(item->get(), "Indices"), limit, "Indices");
                std::memcpy(out, &index, 4);
            }
    } else {
        const std::vector<uint8_t> bytes = StringToByteArray(JSONGetText(AValue, "Indices", ""));
        const int64_t expected = int64_t(count) * (AFormat == TIndexFormat::UInt16 ? 2 : 4);
        if (int64_t(bytes.size()) != expected)
            throw Exception(Format("invalid json data for \"Indices\" - %d bytes given for %d indices",
                                   int64_t(bytes.size()), count));
        buffer->SetLength(count);
        std::memcpy(buffer->Buffer(), bytes.data(), bytes.size());
        // Byte data is checked after the copy; only the exception of IndexValue matters here, and
        // its result is discarded.
        for (int32_t i = 0; i < count; ++i) IndexValue(buffer->Indices(i), limit, "Indices");
    }
    // The old indices are freed only after every value has passed, and the recorded format changes
    // with them.
    FreeIndexSource();
    FIndexFormat = AFormat;
    FIndexSource = buffer.release();
}

void TCustomMeshDef::ReadVertexIndexMap(const TJSONObject& AValue, int64_t AVertexCount)
{
    const TJSONValue* data = AValue.GetValue("VertexIndexMap");
    const auto* object = data ? data->TryAs<TJSONObject>() : nullptr;
    if (!object) return;
    if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    for (const auto& pair : *object) {
        const std::string_view name = pair.Name();
        int64_t key = -1;
        // A key is one to ten decimal digits; ten digits can reach 9,999,999,999, which stoll
        // holds and the test below rejects. Names such as "-1" or "a" keep key at -1 and raise.
        if (!name.empty() && name.size() <= 10 && name.find_first_not_of("0123456789") == std::string_view::npos)
            key = std::stoll(std::string(name));
        if (key < 0 || key > int64_t(UINT32_MAX))
            throw Exception(
                Format("unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found", name));
        const auto* array = pair.JsonValue()->TryAs<TJSONArray>();
        if (!array) throw Exception(Format("invalid json data type in \"VertexIndexMap\" for \"%s\"", name));
        TVertexIndexMap::TIndices indices;
        indices.reserve(size_t(array->Count()));
        for (const auto& element : *array)
            indices.push_back(
                IndexValue(IndexNumberOf(element.get(), "VertexIndexMap"), AVertexCount, "VertexIndexMap"));
        FVertexIndexMap->Add(static_cast<uint32_t>(key), std::move(indices));
    }
}

void TCustomMeshDef::ReadMaterial(TModelDef* AModel, const TJSONObject& AValue)
{
    const TJSONValue* data = AValue.GetValue("Material");
    // Only a string id is read; null, a missing key or another kind leaves FMaterial as it is.
    if (!data || data->Kind() != TJSONValue::TKind::String) return;
    auto ref = MakeOwned<TMaterialRefDef>();
    ref->SetId(data->Value());
    const auto& services = ModelDefServices();
    // The id is resolved at once when a model and a lookup hook are available.
    if (AModel && services.FindMaterialById) ref->SetReference(services.FindMaterialById(AModel, ref->Id()));
    // The raw pointer is kept because ref gives up ownership on the next line.
    TMaterialRefDef* added = ref.get();
    FMaterial = std::move(ref);
    // Without a model nothing can resolve it; the Id is kept.
    if (!added->Reference() && AModel && services.AddLateResolve) services.AddLateResolve(AModel, added, AValue);
}

void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    // Set first, because ReadVertices builds its buffer in this format.
    FVertexFormat = StringToVertexFormats(JSONGetString(AValue, "VertexFormat", ""));
    const int32_t vertexCount = JSONGetInteger(AValue, "VertexCount", 0);
    // With no vertices, the vertices, indices and vertex index map are all skipped, and only the
    // format is recorded.
    if (vertexCount > 0) {
        ReadVertices(AValue, vertexCount);
        const auto format = TIndexFormat(EnumValue(JSONGetInteger(AValue, "IndexFormat", 0), 1, "IndexFormat"));
        FIndexFormat = format;
        if (JSONGetInteger(AValue, "IndexCount", 0) > 0) {
            // The vertex count is the index limit, so every index must address a vertex read
            // above.
            ReadIndices(AValue, format, vertexCount);
            ReadVertexIndexMap(AValue, vertexCount);
        }
    }
    // FaceOrientation must be 0, 1 or 2.
    FFaceOrientation = TFaceOrientation(EnumValue(JSONGetInteger(AValue, "FaceOrientation", 0), 2, "FaceOrientation"));
    ReadMaterial(AModel, AValue);
    const TJSONValue* data = AValue.GetValue("Instances");
    if (const auto* array = data ? data->TryAs<TJSONArray>() : nullptr)
        for (const auto& element : *array) {
            const auto* object = element->TryAs<TJSONObject>();
            // Elements that are not objects are skipped.
            if (!object) continue;
            auto instance = MakeOwned<TMeshInstanceDef>(this);
            instance->FromJSON(AModel, *object);
            AddInstance(std::move(instance));
        }
    // The box is recomputed from the new data on its next read.
    FBoundingBoxStale = true;
}

// ---- TMeshDef ----

TClass TMeshDef::StaticClass()
{
    static const TTransformDefClassInfo<TMeshDef> info;
    return &info;
}

// Stale from the start, so the first GetBoundingBox computes the box.
TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) { FBoundingBoxStale = true; }

TMeshDef::~TMeshDef() { ReleaseBVH(); }

void TMeshDef::BeforeDestruction()
{
    ReleaseBVH();
    TCustomMeshDef::BeforeDestruction();
}

void TMeshDef::UpdateRenderByVertexGroups()
{
    // True when at least one child is a vertex group; recomputed from scratch after each change to
    // the children.
    FRenderByVertexGroups = false;
    if (!Children()) return;
    for (TTransformDef* child : *Children())
        if (dynamic_cast<TVertexGroupDef*>(child)) FRenderByVertexGroups = true;
}

void TMeshDef::AddMesh(TMeshDef* AMesh)
{
    TCustomMeshDef::AddMesh(AMesh);
    UpdateRenderByVertexGroups();
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh)
{
    RemoveChild(AMesh);
    UpdateRenderByVertexGroups();
}

TMeshDef* TMeshDef::FindMeshById(const std::string& AName, bool AThrowException)
{
    // With AThrowException false a missing id or a child that is not a mesh gives nullptr; with it
    // true both raise.
    TTransformDef* found = FindChildById(AName, AThrowException);
    if (!found) return nullptr;
    if (auto* mesh = dynamic_cast<TMeshDef*>(found)) return mesh;
    if (AThrowException) throw Exception(Format("transform with id \"%s\" found, but not a mesh node", AName));
    return nullptr;
}

void TMeshDef::SetIsStatic(bool Value)
{
    TCustomMeshDef::SetIsStatic(Value);
    // Each child runs its own override, so the setting reaches the whole subtree.
    ForEachChildMesh([&](TMeshDef* child) { child->SetIsStatic(Value); });
}

TBoundingBox TMeshDef::GetCombinedBoundingBox()
{
    // A box counts as empty when inverted or when any extent is at most 0.0001. An empty box is
    // replaced by the child's box instead of united with it, so an empty own box with children A
    // and B gives A, then A ∪ B.
    const auto isEmpty = [](const TBoundingBox& b) {
        return b.Left > b.Right || b.Top > b.Bottom || b.Near > b.Far || std::fabs(b.Right - b.Left) <= 0.0001f ||
               std::fabs(b.Bottom - b.Top) <= 0.0001f || std::fabs(b.Far - b.Near) <= 0.0001f;
    };
    TBoundingBox box = GetBoundingBox();
    ForEachChildMesh([&](TMeshDef* child) {
        const TBoundingBox childBox = child->GetCombinedBoundingBox();
        box = isEmpty(box) ? childBox : box.Union(childBox);
    });
    return box;
}

int64_t TMeshDef::GetSize() const
{
    int64_t size = TCustomMeshDef::GetSize();
    // Each child adds one list entry's size plus its own size, which for a mesh child counts its
    // children in turn.
    if (Children())
        for (const TTransformDef* child : *Children()) size += int64_t(sizeof(TTransformDefList)) + child->GetSize();
    return size;
}

void TMeshDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TCustomMeshDef::FromJSON(AModel, AValue);
    const TJSONValue* data = AValue.GetValue("Meshes");
    if (const auto* array = data ? data->TryAs<TJSONArray>() : nullptr)
        for (const auto& element : *array) {
            const auto* childJSON = element->TryAs<TJSONObject>();
            // Unlike "Instances", a child that is not an object raises.
            if (!childJSON) throw EInvalidCast();
            // The child's class is chosen by its "Type" string.
            const TTransformDefMetaClass& childClass = TransformDefChildClass(JSONGetString(*childJSON, "Type", ""));
            // The child stays owned here until AddChild takes it, so it is freed if its FromJSON
            // throws.
            TOwned<TTransformDef> child(childClass.CreateDef(this));
            child->FromJSON(AModel, *childJSON);
            AddChild(child.release());
        }
    // Vertex groups index their owner's vertices, which are read only now.
    const int64_t vertices = FVertexSource ? FVertexSource->Length() : 0;
    ForEachChildMesh([&](TMeshDef* child) {
        // Only vertex groups with an index source are checked; with 100 owner vertices, index 100
        // raises.
        if (!dynamic_cast<TVertexGroupDef*>(child) || !child->IndexSource()) return;
        const TIndexBuffer& indices = *child->IndexSource();
        for (int32_t i = 0; i < indices.Length(); ++i)
            if (int64_t(indices.Indices(i)) >= vertices)
                throw Exception(Format("invalid index in \"Indices\" of vertex group \"%s\": %u is outside the %d "
                                       "vertices of its owner",
                                       child->Id(), indices.Indices(i), vertices));
    });
    UpdateRenderByVertexGroups();
}

// ---- TVertexGroupDef ----

TClass TVertexGroupDef::StaticClass()
{
    static const TTransformDefClassInfo<TVertexGroupDef> info;
    return &info;
}

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner)
{
    // A new group takes its owner's index format, or 32 bits when the owner is not a TMeshDef.
    const auto* owner = dynamic_cast<TMeshDef*>(AOwner);
    CreateIndexSource(owner ? owner->IndexFormat() : TIndexFormat::UInt32);
}

TVertexBuffer* TVertexGroupDef::GetVertexSource() const
{
    // A group has no vertices of its own: it returns its owner's, or nullptr when the owner is not
    // a TMeshDef.
    const auto* owner = dynamic_cast<TMeshDef*>(GetOwnerRef());
    return owner ? owner->GetVertexSource() : nullptr;
}

void TVertexGroupDef::ApplyToMeshData(TMeshData* AData)
{
    // Copies the group's indices into the mesh data; null data or no index source does nothing.
    if (AData && IndexSource()) AData->IndexBuffer().Assign(*IndexSource());
}

void TVertexGroupDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    // The base reads vertices and indices only when VertexCount is positive.
    TMeshDef::FromJSON(AModel, AValue);
    // The index format is read again here and recorded even when the group has no indices.
    const auto format = TIndexFormat(EnumValue(JSONGetInteger(AValue, "IndexFormat", 0), 1, "IndexFormat"));
    FIndexFormat = format;
    // The owner's vertices are not read yet: the owner checks the index values.
    if (JSONGetInteger(AValue, "IndexCount", 0) > 0 && JSONHasKey(AValue, "Indices")) ReadIndices(AValue, format, -1);
}

} // namespace korvane
