/*
 * Turns light and camera definitions into JSON and back, and registers both classes. Each
 * constructor sets its defaults and, when the new definition already belongs to a model and the
 * model-definition services supply a hook, announces itself to that model. ToJSON extends the
 * transform's JSON with the owner id and every field. FromJSON reads the transform part first and
 * then each field, passing the field's current value as the fallback, so constructor defaults
 * survive absent keys. LateResolveFromJSON links the owner after the whole model has been read.
 */
#include "Korvane.DefTypes.Light.h"

namespace korvane {

namespace {

// These are indexed by the TLightType ordinal, so their order must match the enum. ToJSON writes
// the name at the ordinal, and FromJSON maps a name back to its index.
const char* const LightTypeNames[] = {"Directional", "Point", "Spot"};

std::unique_ptr<TJSONNumber> Number(float AValue) { return std::make_unique<TJSONNumber>(AValue); }

// The current field value is the fallback, so a missing key leaves the field unchanged.
void ReadSingle(const TJSONObject& AValue, std::string_view AName, float& AField)
{
    AField = TCustomDef::JSONGetSingle(AValue, AName, AField);
}

// Gives an empty string for a definition with no owner.
std::string OwnerIdOf(const TTransformDef& ADef)
{
    const TCustomDef* owner = ADef.GetOwnerRef();
    return owner ? owner->Id() : std::string();
}

// The identifier of the Id, or APrefix and the definition's address.
std::string ComponentName(const TCustomDef& ADef, const char* APrefix)
{
    // When MakeIdentifierName yields nothing usable from the Id, the name becomes the prefix
    // followed by the definition's address as a number. Two definitions alive at the same time
    // therefore never get the same fallback name.
    const std::string name = MakeIdentifierName(ADef.Id());
    if (!name.empty()) return name;
    return Format("%s%d", APrefix, static_cast<int64_t>(reinterpret_cast<intptr_t>(&ADef)));
}

} // namespace

namespace units {
void DefTypesLightInitialize() { RegisterClasses({TLightDef::StaticClass(), TCameraDef::StaticClass()}); }
} // namespace units

TClass TLightDef::StaticClass()
{
    // Being a function-local static, the class info is built once on the first call, and every
    // later call returns the same pointer.
    static const TChildDefClassInfo<TLightDef> info;
    return &info;
}

TClass TCameraDef::StaticClass()
{
    static const TChildDefClassInfo<TCameraDef> info;
    return &info;
}

// ---- TLightDef ----

TLightDef::TLightDef(TTransformDef* AOwner)
    : TTransformDef(AOwner), LightType(TLightType::Point), Direction(0, 1, 0), Diffuse{1, 1, 1, 1},
      Ambient{0, 0, 0, 1}, Specular{1, 1, 1, 1}, Intensity(100), ConstantAttenuation(1), ScatteringIntensity(0.1f),
      ScatteringExposure(0.0034f), ScatteringDecay(1), ScatteringDensity(0.84f), SpotCutOff(180)
{
    // Only a light created under a model is announced. AddLight is optional, so when it is unset
    // this step is skipped.
    const auto& services = ModelDefServices();
    if (TModelDef* model = GetModel(); model && services.AddLight) services.AddLight(model, this);
}

std::string TLightDef::GetQualifiedComponentName() const { return ComponentName(*this, "Light_"); }

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    obj->AddPair("Owner", OwnerIdOf(*this));
    // LightType must be one of the three kinds here, because its ordinal indexes LightTypeNames
    // directly.
    obj->AddPair("LightType", LightTypeNames[static_cast<size_t>(LightType)]);
    obj->AddPair("Direction", Point3DToString(Direction));
    obj->AddPair("Diffuse", AlphaColorFToString(Diffuse));
    obj->AddPair("Ambient", AlphaColorFToString(Ambient));
    obj->AddPair("Specular", AlphaColorFToString(Specular));
    obj->AddPair("Intensity", Number(Intensity));
    obj->AddPair("ConstantAttenuation", Number(ConstantAttenuation));
    obj->AddPair("LinearAttenuation", Number(LinearAttenuation));
    obj->AddPair("QuadraticAttenuation", Number(QuadraticAttenuation));
    obj->AddPair("ScatteringIntensity", Number(ScatteringIntensity));
    obj->AddPair("ScatteringExposure", Number(ScatteringExposure));
    obj->AddPair("ScatteringDecay", Number(ScatteringDecay));
    obj->AddPair("ScatteringDensity", Number(ScatteringDensity));
    obj->AddPair("SpotCutOff", Number(SpotCutOff));
    obj->AddPair("SpotExponent", Number(SpotExponent));
    return obj;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const std::string type = JSONGetString(AValue, "LightType", "");
    // The type is reset to Point before the scan, so a missing or unknown name ends as Point
    // rather than the previous type. Names must match exactly, letter case included.
    LightType = TLightType::Point;
    for (size_t i = 0; i < std::size(LightTypeNames); ++i)
        if (type == LightTypeNames[i]) LightType = static_cast<TLightType>(i);
    // Direction and the three colours keep their current values when their keys are absent.
    Direction = JSONGetPoint3D(AValue, "Direction", Direction);
    Diffuse = JSONGetColorF(AValue, "Diffuse", Diffuse);
    Ambient = JSONGetColorF(AValue, "Ambient", Ambient);
    Specular = JSONGetColorF(AValue, "Specular", Specular);
    ReadSingle(AValue, "Intensity", Intensity);
    ReadSingle(AValue, "ConstantAttenuation", ConstantAttenuation);
    ReadSingle(AValue, "LinearAttenuation", LinearAttenuation);
    ReadSingle(AValue, "QuadraticAttenuation", QuadraticAttenuation);
    ReadSingle(AValue, "SpotCutOff", SpotCutOff);
    ReadSingle(AValue, "SpotExponent", SpotExponent);
    ReadSingle(AValue, "ScatteringIntensity", ScatteringIntensity);
    ReadSingle(AValue, "ScatteringExposure", ScatteringExposure);
    ReadSingle(AValue, "ScatteringDecay", ScatteringDecay);
    ReadSingle(AValue, "ScatteringDensity", ScatteringDensity);
}

bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    // Unlike the camera's FromJSON, the light's FromJSON never clears its current owner. All owner
    // linking is left to this step.
    return LateResolveOwnerFromJSON(AModel, AValue);
}

// ---- TCameraDef ----

TCameraDef::TCameraDef(TTransformDef* AOwner)
    : TTransformDef(AOwner), FOV(45), AspectRatio(1.777778f), NearPlane(1), FarPlane(1000)
{
    const auto& services = ModelDefServices();
    // Only a camera created under a model is announced, and a missing AddCamera hook skips it.
    if (TModelDef* model = GetModel(); model && services.AddCamera) services.AddCamera(model, this);
}

std::string TCameraDef::GetQualifiedComponentName() const { return ComponentName(*this, "Camera_"); }

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const
{
    auto obj = TTransformDef::ToJSON();
    obj->AddPair("Owner", OwnerIdOf(*this));
    // Every type other than orthographic is written as "Perspective". FromJSON reads this value
    // back as the second "Type" pair.
    obj->AddPair("Type", _Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
    obj->AddPair("Target", Target);
    obj->AddPair("FOV", Number(FOV));
    obj->AddPair("AspectRatio", Number(AspectRatio));
    obj->AddPair("NearPlane", Number(NearPlane));
    obj->AddPair("FarPlane", Number(FarPlane));
    return obj;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    // The owner named by "Owner" is resolved once the whole model is read. A
    // camera that already has that owner, or reads no "Owner", keeps its owner
    // (a child keeps its parent, a camera of the model its model).
    const std::string ownerId = JSONGetString(AValue, "Owner", "");
    if (JSONHasKey(AValue, "Owner") && (!GetOwnerRef() || GetOwnerRef()->Id() != ownerId)) {
        // The owner is dropped before the id is stored, so the camera has no owner until the late
        // resolve runs.
        DoSetOwner(nullptr);
        SetOwnerId(ownerId);
    }
    // The first "Type" is the class name; the camera's own type is the pair
    // after it. An object with a single "Type" is read from that one.
    const TJSONValue* type = nullptr;
    // The counter limits updates to the first two "Type" pairs. With pairs [class name,
    // "Orthographic", "X"], type ends at "Orthographic" and "X" is ignored. With only one pair,
    // type is that pair.
    int typePairs = 0;
    for (const TJSONPair& pair : AValue)
        if (pair.Name() == "Type" && typePairs++ < 2) type = pair.JsonValue();
    // Orthographic is chosen only when a string or number value reads exactly "Orthographic". Any
    // other value, or no "Type" at all, gives a perspective camera.
    const bool orthographic =
        type && (type->Kind() == TJSONValue::TKind::String || type->Kind() == TJSONValue::TKind::Number) &&
        type->Value() == "Orthographic";
    _Type = orthographic ? TCameraType::OrthographicCamera : TCameraType::PerspectiveCamera;
    // Target and the projection values keep their current values when their keys are absent.
    Target = JSONGetString(AValue, "Target", Target);
    ReadSingle(AValue, "FOV", FOV);
    ReadSingle(AValue, "AspectRatio", AspectRatio);
    ReadSingle(AValue, "NearPlane", NearPlane);
    ReadSingle(AValue, "FarPlane", FarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue)
{
    return LateResolveOwnerFromJSON(AModel, AValue);
}

} // namespace korvane
