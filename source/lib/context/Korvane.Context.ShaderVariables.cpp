/*
 * Sets the current program's uniforms by name. The current program is the one GetCurrentProgram
 * answers, and its variables are found through FindVariable. A matrix is set either as one mat4 or
 * as four vectors holding the columns of the matrix. An array of records is walked field by field
 * with SetStructFields, recursing into array fields. The uniform names and variables from that
 * walk are kept in the program's TRecordArrayUniforms, so later sets of the same array only read
 * the record data. Each single set is wrapped in GuardShaderVariable together with the name of its
 * operation.
 */
#include "Korvane.Context.ShaderVariables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "Korvane.Context.Shader.h"
#include "Platform.Log.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Shader variables

const TContextShaderVariable* TKorvaneContext::FindShaderVariable(const std::string& AName)
{
    // Without a current program, or with the context unavailable, no variable is found. Callers
    // then skip the set instead of raising.
    if (!GetCurrentProgram() || !IsContextAvailable()) return nullptr;
    return GetCurrentProgram()->FindVariable(AName);
}

void TKorvaneContext::CheckShaderVariableErrors(const std::string& AName)
{
    // Called after a whole set: any error reported at that point raises with the variable's name.
    if (HasAnyErrors()) RaiseContextExceptionFmt(this, SCannotFindShaderVariable, AName);
}

void TKorvaneContext::LogSwallowedFailure(const char* AOperation, const Exception& AError)
{
    Log::d("<ERROR> %s.%s: %s", ClassName(), AOperation, AError.Message());
}

void TKorvaneContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4)
{
    // AAsMat4 picks the single mat4 upload; otherwise the matrix goes as an array of four vectors.
    if (AAsMat4) DoSetShaderVariableMat4(AName, AMatrix);
    else DoSetShaderVariable(AName, AMatrix);
}

void TKorvaneContext::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix)
{
    // Row i of the transpose is column i of AMatrix, so rows[0] holds (m11, m21, m31, m41) of the
    // argument.
    const TMatrix3D t = AMatrix.Transpose();
    const TVector3D rows[4] = {{t.m11, t.m12, t.m13, t.m14},
                               {t.m21, t.m22, t.m23, t.m24},
                               {t.m31, t.m32, t.m33, t.m34},
                               {t.m41, t.m42, t.m43, t.m44}};
    DoSetShaderVariable(AName, std::span<const TVector3D>(rows));
}

void TKorvaneContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TShaderTypeInfo& AType,
                                                       int ACount, const void* AData)
{
    GuardShaderVariable("DoSetShaderVariableArrayOfStruct", [&] {
        // A count of zero or less sets nothing and raises nothing; missing data raises only when
        // there is something to set.
        if (!IsContextAvailable() || !GetCurrentProgram() || ACount <= 0) return;
        if (!AData) throw Exception("TKorvaneContext.DoSetShaderVariableArrayOfStruct - no structure data");
        TRecordArrayUniforms& uniforms = GetCurrentProgram()->RecordArrayUniforms(AName, AType, ACount);
        // Taken before the walk: the names are being made in this call only when the program's
        // list was not yet Complete.
        const bool making = !uniforms.Complete;
        size_t next = 0;
        // Names made up to a failure are not the whole list.
        TScopeGuard forget([&] {
            // After a failure, Names and Variables are emptied, so the next set makes the list
            // from index 0 again.
            if (making) uniforms.Names.clear(), uniforms.Variables.clear();
        });
        // next is the running index into Names and Variables, shared by every level of recursion.
        SetStructFields(uniforms, next, AName, AType, ACount, static_cast<const uint8_t*>(AData));
        forget.Dismiss();
        // Complete is set only after the whole walk succeeded, and the error check follows it.
        uniforms.Complete = true;
        CheckShaderVariableErrors(AName);
    });
}

namespace {
// The value of an integer, Boolean or enumeration of ASize bytes at AData.
int64_t ReadOrdinal(const uint8_t* AData, size_t ASize, bool ASigned)
{
    // Sizes 1, 2, 4 and 8 are read through memcpy, so the field needs no alignment. The value is
    // sign-extended only when ASigned is true: the byte 0xFF gives -1 signed and 255 unsigned.
    switch (ASize) {
    case 1: {
        uint8_t v;
        std::memcpy(&v, AData, 1);
        return ASigned ? int64_t(int8_t(v)) : int64_t(v);
    }
    case 2: {
        uint16_t v;
        std::memcpy(&v, AData, 2);
        return ASigned ? int64_t(int16_t(v)) : int64_t(v);
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, AData, 4);
        return ASigned ? int64_t(int32_t(v)) : int64_t(v);
    }
    case 8: {
        int64_t v;
        std::memcpy(&v, AData, 8);
        return v;
    }
    default: throw Exception(Format("an ordinal value of %d bytes cannot be read", static_cast<int64_t>(ASize)));
    }
}

template <typename T>
T ReadAs(const uint8_t* AData)
{
    // Copied with memcpy because a field may sit at any offset within the packed record.
    T v;
    std::memcpy(&v, AData, sizeof(T));
    return v;
}
} // namespace

// Names follow the walk order: for AName "lights" with fields pos and color, the list is
// lights[0].pos, lights[0].color, lights[1].pos, and so on. An array field "c" recurses with
// "lights[0].c" as its prefix, giving "lights[0].c[0].v".
void TKorvaneContext::SetStructFields(TRecordArrayUniforms& AUniforms, size_t& ANext, const std::string& AName,
                                      const TShaderTypeInfo& AType, int ACount, const uint8_t* AData)
{
    if (ACount <= 0) return;
    if (AType.Kind != TShaderTypeKind::Record)
        throw Exception("TKorvaneContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
    if (AType.Fields.empty())
        throw Exception("TKorvaneContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
    for (int i = 0; i < ACount; ++i) {
        for (const TShaderRecordField& field : AType.Fields) {
            // The names are made on the first set of the array only; later sets
            // take them, and their variables, from the program's list.
            const size_t at = ANext++;
            // at equals the list's length only while names are still being made. Once the list is
            // complete, every at is below it, and nothing is formatted or looked up.
            if (at == AUniforms.Names.size()) {
                AUniforms.Names.push_back(Format("%s[%d].%s", AName, i, field.Name));
                AUniforms.Variables.push_back(GetCurrentProgram()->FindVariable(AUniforms.Names.back()));
            }
            const std::string& name = AUniforms.Names[at];
            const TContextShaderVariable* variable = AUniforms.Variables[at];
            auto setInts = [&](std::span<const int32_t> AValue) {
                // A uniform the program does not have (nullptr) is skipped without error.
                if (variable)
                    GuardShaderVariable("DoSetShaderVariableInt", [&] { SetVariableInts(*variable, name, AValue); });
            };
            auto setVectors = [&](std::span<const TVector3D> AValue) {
                if (variable)
                    GuardShaderVariable("DoSetShaderVariable", [&] { SetVariableVectors(*variable, name, AValue); });
            };
            const TShaderTypeInfo* type = field.Type;
            const uint8_t* value = AData + field.Offset;
            const TShaderTypeKind kind = type ? type->Kind : TShaderTypeKind::Unsupported;
            // A description whose field lies outside its record would read beyond the data.
            if (type && (field.Offset > AType.Size || type->Size > AType.Size - field.Offset))
                throw Exception(Format("structure field \"%s\" lies outside its structure of %d bytes", name,
                                       static_cast<int64_t>(AType.Size)));
            switch (kind) {
            case TShaderTypeKind::Integer:
            case TShaderTypeKind::Enumeration: {
                // The ordinal is narrowed to 32 bits, the width of a GLSL int.
                const int32_t v[1] = {static_cast<int32_t>(ReadOrdinal(value, type->Size, type->Signed))};
                setInts(v);
                break;
            }
            case TShaderTypeKind::Boolean: {
                // Any non-zero Boolean becomes 1.
                const int32_t v[1] = {ReadOrdinal(value, type->Size, false) != 0 ? 1 : 0};
                setInts(v);
                break;
            }
            case TShaderTypeKind::Float: {
                // A double is narrowed to float; a field of any other size is read as a float.
                const double f = type->Size == sizeof(double) ? ReadAs<double>(value) : ReadAs<float>(value);
                // A scalar travels as a vector with only x used.
                const TVector3D v[1] = {{static_cast<float>(f), 0, 0, 0}};
                setVectors(v);
                break;
            }
            case TShaderTypeKind::Array:
                // The field's full name becomes the prefix, and its element count the count, of
                // the nested walk over its own data.
                if (type->ElementType)
                    SetStructFields(AUniforms, ANext, name, *type->ElementType, type->ElementCount, value);
                else throw Exception("TKorvaneContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
                break;
            case TShaderTypeKind::PointF: {
                const auto p = ReadAs<TPointF>(value);
                const TVector3D v[1] = {{p.X, p.Y, 0, 0}};
                setVectors(v);
                break;
            }
            case TShaderTypeKind::Point3D: {
                const auto p = ReadAs<TPoint3D>(value);
                const TVector3D v[1] = {{p.X, p.Y, p.Z, 0}};
                setVectors(v);
                break;
            }
            case TShaderTypeKind::Vector3D: {
                const TVector3D v[1] = {ReadAs<TVector3D>(value)};
                setVectors(v);
                break;
            }
            case TShaderTypeKind::AlphaColorF: {
                const auto c = ReadAs<TAlphaColorF>(value);
                const TVector3D v[1] = {{c.R, c.G, c.B, c.A}};
                setVectors(v);
                break;
            }
            case TShaderTypeKind::Matrix3D:
                // A matrix field is set as one mat4, not as four vectors.
                if (variable)
                    GuardShaderVariable("DoSetShaderVariableMat4",
                                        [&] { SetVariableMat4(*variable, name, ReadAs<TMatrix3D>(value)); });
                break;
            // Kinds not handled above fail here, as does a field with no type (Unsupported).
            default:
                throw Exception(Format("structure field \"%s\" - type not supported in shader language!", name));
            }
        }
        // Records follow one another at a stride of the record's Size.
        AData += AType.Size;
    }
}

} // namespace korvane
