/*
 * Holds typed values by name as a keyed map of TValue, with JSON conversion through
 * ParameterValueToJSON and ParameterValueFromJSON. Scalars map onto JSON numbers, Booleans and
 * strings. A fixed set of geometry and colour records is flattened to a class name plus an array
 * of floats, and rebuilt from that name. When reading, anything unrecognised becomes the empty
 * value rather than being refused, so every pair is kept; only bad record floats throw.
 */
#include "Korvane.Utils.Parameters.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "Platform.ClassRegistry.h"
#include "Platform.JSON.h"
#include "Platform.Math3D.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneParametersMap, "Korvane.Utils.Parameters")

namespace {

using TFloats = std::vector<float>;

// The records the JSON form carries: their class names and their floats in order.
template <typename R>
bool RecordFloats(const TValue& AValue, const char* AName, const char*& AClass, TFloats& AFloats,
                  TFloats (*AToFloats)(const R&))
{
    // Each helper answers false for any other type, so RecordOf can chain them with || and stop at
    // the first match.
    if (!AValue.IsType<R>()) return false;
    AClass = AName;
    AFloats = AToFloats(AValue.AsType<R>());
    return true;
}

TFloats PointFloats(const TPoint& p) { return {float(p.X), float(p.Y)}; }
TFloats PointFFloats(const TPointF& p) { return {p.X, p.Y}; }
TFloats Point3DFloats(const TPoint3D& p) { return {p.X, p.Y, p.Z}; }
TFloats VectorFloats(const TVector3D& v) { return {v.X, v.Y, v.Z, v.W}; }
// A quaternion is written as its imaginary X, Y, Z followed by its real part; RecordFromFloats
// reads it back in the same order.
TFloats QuaternionFloats(const TQuaternion3D& q) { return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart}; }
// The matrices are flattened from their first element in memory order, row by row: 9 floats for
// TMatrix and 16 for TMatrix3D.
TFloats MatrixFloats(const TMatrix& m) { return TFloats(&m.M[0][0], &m.M[0][0] + 9); }
TFloats Matrix3DFloats(const TMatrix3D& m) { return TFloats(&m.M[0][0], &m.M[0][0] + 16); }
TFloats ColorFloats(const TAlphaColorF& c) { return {c.R, c.G, c.B, c.A}; }

bool RecordOf(const TValue& AValue, const char*& AClass, TFloats& AFloats)
{
    return RecordFloats<TPoint>(AValue, "TPoint", AClass, AFloats, PointFloats) ||
           RecordFloats<TPointF>(AValue, "TPointF", AClass, AFloats, PointFFloats) ||
           RecordFloats<TPoint3D>(AValue, "TPoint3D", AClass, AFloats, Point3DFloats) ||
           RecordFloats<TVector3D>(AValue, "TVector3D", AClass, AFloats, VectorFloats) ||
           RecordFloats<TQuaternion3D>(AValue, "TQuaternion3D", AClass, AFloats, QuaternionFloats) ||
           RecordFloats<TMatrix>(AValue, "TMatrix", AClass, AFloats, MatrixFloats) ||
           RecordFloats<TMatrix3D>(AValue, "TMatrix3D", AClass, AFloats, Matrix3DFloats) ||
           RecordFloats<TAlphaColorF>(AValue, "TAlphaColorF", AClass, AFloats, ColorFloats);
}

// A float of a stored array; the missing ones of a short array are 0.
float At(const TFloats& AFloats, size_t AIndex) { return AIndex < AFloats.size() ? AFloats[AIndex] : 0.0f; }

int32_t RoundToInteger(float AValue)
{
    const double r = std::nearbyint(double(AValue)); // ties to even in the default rounding mode
    // NaN fails both comparisons, so it is refused just like a value outside the int32 range.
    if (!(r >= double(INT32_MIN) && r <= double(INT32_MAX)))
        throw EConvertError(Format("'%s' is not a valid integer value", FloatToStr(AValue)));
    return int32_t(r);
}

TValue RecordFromFloats(std::string_view AClass, const TFloats& f)
{
    // TPoint holds integers, so its floats are rounded; every other record takes the floats as
    // they are. A short array is padded with 0, so [1.5] read as a TPointF gives (1.5, 0), and
    // extra floats are ignored.
    if (AClass == "TPoint") return TValue::From(TPoint(RoundToInteger(At(f, 0)), RoundToInteger(At(f, 1))));
    if (AClass == "TPointF") return TValue::From(TPointF(At(f, 0), At(f, 1)));
    if (AClass == "TPoint3D") return TValue::From(TPoint3D(At(f, 0), At(f, 1), At(f, 2)));
    if (AClass == "TVector3D") return TValue::From(TVector3D(At(f, 0), At(f, 1), At(f, 2), At(f, 3)));
    if (AClass == "TQuaternion3D")
        return TValue::From(TQuaternion3D(TPoint3D(At(f, 0), At(f, 1), At(f, 2)), At(f, 3)));
    if (AClass == "TMatrix") {
        TMatrix m;
        // The matrix is filled through its first element in the same memory order that
        // MatrixFloats writes.
        for (size_t i = 0; i < 9; ++i) (&m.M[0][0])[i] = At(f, i);
        return TValue::From(m);
    }
    if (AClass == "TMatrix3D") {
        TMatrix3D m;
        for (size_t i = 0; i < 16; ++i) (&m.M[0][0])[i] = At(f, i);
        return TValue::From(m);
    }
    if (AClass == "TAlphaColorF") return TValue::From(TAlphaColorF(At(f, 0), At(f, 1), At(f, 2), At(f, 3)));
    // An unknown class name gives the empty value.
    return TValue();
}

float SingleOf(const TJSONValue* AValue)
{
    const auto* number = AValue->TryAs<TJSONNumber>();
    if (!number) throw EInvalidCast();
    const double d = number->AsDouble();
    // Infinities and NaN are passed through as they are. Only a finite double too large for a
    // float, such as 1e39, is refused.
    if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX))
        throw EConvertError(Format("'%s' is beyond the range of a single-precision float", std::string(number->Text())));
    return float(d);
}

TValue NumberValue(const TJSONNumber& ANumber)
{
    const std::string_view text = ANumber.Text();
    // Written floats carry a decimal point or an exponent; written integers are
    // 32-bit. A whole number beyond that range is kept as a float rather than
    // refused.
    if (text.find_first_of(".,eE") == std::string_view::npos) {
        int64_t i = 0;
        // For example, "42" gives int32 42. "3000000000" is outside the range and becomes a
        // double, and "4.0" has a point, so it is a double from the start.
        if (TryStrToInt64(text, i) && i >= INT32_MIN && i <= INT32_MAX) return TValue::From(int32_t(i));
    }
    return TValue::From(ANumber.AsDouble());
}

} // namespace

TValue ParameterValueFromJSON(const TJSONValue* AValue)
{
    // A nil value reads as the empty value, like any other kind that is not handled.
    if (!AValue) return TValue();
    switch (AValue->Kind()) {
    case TJSONValue::TKind::Number:
        return NumberValue(AValue->As<TJSONNumber>());
    case TJSONValue::TKind::True:
        return TValue::From(true);
    case TJSONValue::TKind::False:
        return TValue::From(false);
    case TJSONValue::TKind::String:
        return TValue::From(AValue->Value());
    case TJSONValue::TKind::Object: {
        const auto& object = AValue->As<TJSONObject>();
        const TJSONValue* cls = object.GetValue("Class");
        const TJSONValue* floats = object.GetValue("FloatArrayValue");
        // An object missing either field, or with a field of the wrong kind, gives the empty
        // value.
        if (!cls || cls->Kind() != TJSONValue::TKind::String || !floats || floats->Kind() != TJSONValue::TKind::Array)
            return TValue();
        TFloats values;
        // SingleOf throws on the first element that is not a usable float, so one bad element
        // stops the whole FromJSON read.
        for (const TJSONElement& e : floats->As<TJSONArray>()) values.push_back(SingleOf(e.get()));
        return RecordFromFloats(cls->Value(), values);
    }
    default:
        return TValue();
    }
}

std::unique_ptr<TJSONValue> ParameterValueToJSON(const TValue& AValue)
{
    // Booleans are checked before the kind switch, so they are written as JSON true or false
    // rather than by their kind.
    if (AValue.IsType<bool>()) return TJSONBool::Create(AValue.AsBoolean());
    switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
        // Stored as 32 bits: a wider value keeps its low 32 bits.
        return std::make_unique<TJSONNumber>(int32_t(uint32_t(AValue.IsType<uint64_t>() ? AValue.AsUInt64()
                                                                                        : uint64_t(AValue.AsInt64()))));
    case tkString:
        return std::make_unique<TJSONString>(AValue.AsString());
    case tkEnumeration:
        return std::make_unique<TJSONNumber>(AValue.AsOrdinal());
    case tkFloat:
        return std::make_unique<TJSONNumber>(AValue.AsExtended());
    case tkRecord: {
        const char* cls = nullptr;
        TFloats floats;
        // A record of a type that is not in the list breaks out of the switch and is written as
        // null.
        if (!RecordOf(AValue, cls, floats)) break;
        auto array = std::make_unique<TJSONArray>();
        // Each float is widened to double for the JSON number, and SingleOf narrows it back when
        // read.
        for (float f : floats) array->AddElement(std::make_unique<TJSONNumber>(double(f)));
        auto object = std::make_unique<TJSONObject>();
        object->AddPair("Class", cls);
        object->AddPair("FloatArrayValue", std::move(array));
        return object;
    }
    default:
        break;
    }
    return std::make_unique<TJSONNull>();
}

TValue TKorvaneParametersMap::GetValue(std::string_view AName) const
{
    const TValue* value = Find(AName);
    // Answers a copy of the stored value, or the empty value for an unknown name.
    return value ? *value : TValue();
}

std::unique_ptr<TJSONValue> TKorvaneParametersMap::ValueToJSON(const TValue& AValue) const
{
    return ParameterValueToJSON(AValue);
}

bool TKorvaneParametersMap::ValueFromJSON(const TJSONValue& AJSON, TValue& AValue) const
{
    // Always true: values that cannot be read are stored as the empty value, so no pair is
    // skipped.
    AValue = ParameterValueFromJSON(&AJSON);
    return true;
}

} // namespace korvane
