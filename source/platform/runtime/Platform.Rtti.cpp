/*
 * Implements the non-template members of TValue, plus the demangling helper that names boxed
 * record and enumeration types. Each member dispatches on the variant FData, mostly through
 * std::visit with one Overloaded set of lambdas. Conversions that do not apply call InvalidCast,
 * which throws EInvalidCast. AsInteger and AsUInt64 build on AsInt64 and then range-check the
 * result. operator== first groups kinds into families, then compares values, using
 * AsSignedNegative so that integers of different signedness never wrap.
 */
#include "Platform.Rtti.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace korvane {

namespace rtti_detail {

// Demangles with the Itanium ABI call, falling back to the raw name when status is nonzero. It
// then keeps the text after the last "::" found at nesting depth zero. Example:
// "korvane::TFoo<korvane::TBar>" gives cut = 9, because the inner "::" lies at depth 1, so the
// result is "TFoo<korvane::TBar>".
std::string ShortTypeName(const std::type_info& info)
{
    int status = 0;
    // __cxa_demangle returns malloc'd memory, or null on failure, so ownership goes to a
    // unique_ptr that releases it with std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(info.name());
    // Drop the namespaces of the outermost name; template arguments keep theirs.
    size_t depth = 0, cut = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Depth counts both <> and (), so "::" inside template arguments or function types is
        // skipped. The depth > 0 test keeps an unmatched closer from underflowing the size_t.
        if (c == '<' || c == '(') ++depth;
        else if ((c == '>' || c == ')') && depth > 0) --depth;
        else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
    }
    return name.substr(cut);
}

} // namespace rtti_detail

namespace {
// Merges lambdas into one callable, so a single std::visit handles every alternative. The guide
// below deduces the lambda types from the braces.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

void TValue::InvalidCast()
{
    throw EInvalidCast();
}

TTypeKind TValue::Kind() const
{
    // Unsigned 32-bit values report tkInteger and bool reports tkEnumeration. Boxed values report
    // the kind fixed in their ops table when From stored them.
    return std::visit(Overloaded{
                          [](std::monostate) { return tkUnknown; },
                          [](bool) { return tkEnumeration; },
                          [](int32_t) { return tkInteger; },
                          [](uint32_t) { return tkInteger; },
                          [](int64_t) { return tkInt64; },
                          [](uint64_t) { return tkInt64; },
                          [](float) { return tkFloat; },
                          [](double) { return tkFloat; },
                          [](const std::string&) { return tkString; },
                          [](TObject*) { return tkClass; },
                          [](const TBoxed& b) { return b.Ops->Kind; },
                      },
                      FData);
}

bool TValue::IsEmpty() const
{
    if (std::holds_alternative<std::monostate>(FData)) return true;
    // A nil object counts as empty, yet Kind still reports tkClass for it.
    if (const auto* o = std::get_if<TObject*>(&FData)) return *o == nullptr;
    return false;
}

bool TValue::IsOrdinal() const
{
    const TTypeKind k = Kind();
    return k == tkInteger || k == tkInt64 || k == tkEnumeration;
}

std::string TValue::TypeName() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return std::string(); },
                          [](bool) { return std::string("Boolean"); },
                          [](int32_t) { return std::string("Integer"); },
                          [](uint32_t) { return std::string("Cardinal"); },
                          [](int64_t) { return std::string("Int64"); },
                          [](uint64_t) { return std::string("UInt64"); },
                          [](float) { return std::string("Single"); },
                          [](double) { return std::string("Double"); },
                          [](const std::string&) { return std::string("string"); },
                          [](TObject* o) { return o ? o->ClassName() : std::string("TObject"); },
                          [](const TBoxed& b) { return b.Ops->Name(); },
                      },
                      FData);
}

int64_t TValue::AsInt64() const
{
    // Empty reads 0, while bool, float, string, object and boxed values throw, so Booleans and
    // enumerations need AsOrdinal. A uint64 above INT64_MAX, e.g. 2^63, throws.
    return std::visit(Overloaded{
                          [](std::monostate) -> int64_t { return 0; },
                          [](int32_t v) -> int64_t { return v; },
                          [](uint32_t v) -> int64_t { return v; },
                          [](int64_t v) -> int64_t { return v; },
                          [](uint64_t v) -> int64_t {
                              if (!std::in_range<int64_t>(v)) InvalidCast();
                              return int64_t(v);
                          },
                          [](const auto&) -> int64_t { InvalidCast(); },
                      },
                      FData);
}

uint64_t TValue::AsUInt64() const
{
    // A uint64 is returned directly here, because AsInt64 would reject values above INT64_MAX.
    if (const auto* u = std::get_if<uint64_t>(&FData)) return *u;
    const int64_t v = AsInt64();
    // Negative values throw rather than wrap: -1 raises instead of giving 2^64 - 1.
    if (v < 0) InvalidCast();
    return uint64_t(v);
}

int32_t TValue::AsInteger() const
{
    const int64_t v = AsInt64();
    // Example: the uint32 3000000000 passes AsInt64 but is out of int32 range, so it throws.
    if (!std::in_range<int32_t>(v)) InvalidCast();
    return int32_t(v);
}

int64_t TValue::AsOrdinal() const
{
    // Booleans give 1 or 0. Boxed values are accepted only as enumerations, and their ordinal is
    // the one From recorded.
    if (const auto* b = std::get_if<bool>(&FData)) return *b ? 1 : 0;
    if (const auto* box = std::get_if<TBoxed>(&FData)) {
        if (box->Ops->Kind != tkEnumeration) InvalidCast();
        return box->Ordinal;
    }
    return AsInt64();
}

bool TValue::AsBoolean() const
{
    // Empty reads false, and integers are not accepted as Booleans.
    if (std::holds_alternative<std::monostate>(FData)) return false;
    if (const auto* b = std::get_if<bool>(&FData)) return *b;
    InvalidCast();
}

double TValue::AsExtended() const
{
    // 64-bit integers may round in double: 2^53 + 1 becomes 2^53. A float widens exactly.
    return std::visit(Overloaded{
                          [](std::monostate) -> double { return 0.0; },
                          [](int32_t v) -> double { return v; },
                          [](uint32_t v) -> double { return v; },
                          [](int64_t v) -> double { return double(v); },
                          [](uint64_t v) -> double { return double(v); },
                          [](float v) -> double { return v; },
                          [](double v) -> double { return v; },
                          [](const auto&) -> double { InvalidCast(); },
                      },
                      FData);
}

std::string TValue::AsString() const
{
    if (std::holds_alternative<std::monostate>(FData)) return std::string();
    if (const auto* s = std::get_if<std::string>(&FData)) return *s;
    InvalidCast();
}

TObject* TValue::AsObject() const
{
    if (std::holds_alternative<std::monostate>(FData)) return nullptr;
    if (const auto* o = std::get_if<TObject*>(&FData)) return *o;
    InvalidCast();
}

std::string TValue::ToString() const
{
    return std::visit(Overloaded{
                          [](std::monostate) { return std::string("(empty)"); },
                          [](bool v) { return std::string(v ? "True" : "False"); },
                          [](int32_t v) { return IntToStr(v); },
                          [](uint32_t v) { return IntToStr(v); },
                          [](int64_t v) { return IntToStr(v); },
                          [](uint64_t v) { return std::to_string(v); },
                          [](float v) { return FloatToStr(double(v)); },
                          [](double v) { return FloatToStr(v); },
                          [](const std::string& v) { return v; },
                          [](TObject* o) {
                              // A nil object prints like the empty value.
                              if (!o) return std::string("(empty)");
                              return Format("(%s @ %p)", o->ClassName(), static_cast<const void*>(o));
                          },
                          [](const TBoxed& b) { return b.Ops->Text(b.Value); },
                      },
                      FData);
}

bool TValue::operator==(const TValue& Other) const
{
    // Integers of every width form one family.
    auto family = [](TTypeKind k) { return k == tkInt64 ? tkInteger : k; };
    // Folding tkInt64 into tkInteger lets the int32 5 equal the uint64 5.
    const TTypeKind k = family(Kind());
    if (k != family(Other.Kind())) return false;
    switch (k) {
    // Two empty values are equal.
    case tkUnknown: return true;
    case tkInteger:
    case tkInt64: {
        // Compare across widths and signedness without wrapping.
        const bool aNeg = AsSignedNegative(), bNeg = Other.AsSignedNegative();
        if (aNeg != bNeg) return false;
        if (aNeg) return AsInt64() == Other.AsInt64();
        return AsUInt64() == Other.AsUInt64();
    }
    // A Single is widened before comparing, so 0.35f does not equal the Double 0.35.
    case tkFloat: return AsExtended() == Other.AsExtended();
    case tkString: return std::get<std::string>(FData) == std::get<std::string>(Other.FData);
    case tkClass: return std::get<TObject*>(FData) == std::get<TObject*>(Other.FData);
    case tkEnumeration:
        // Booleans and boxed enumerations share tkEnumeration. If either side is a bool, both must
        // be, so true never equals an enumeration of ordinal 1.
        if (std::holds_alternative<bool>(FData) || std::holds_alternative<bool>(Other.FData)) {
            const auto* a = std::get_if<bool>(&FData);
            const auto* b = std::get_if<bool>(&Other.FData);
            return a && b && *a == *b;
        }
        [[fallthrough]];
    case tkRecord: {
        const auto& a = std::get<TBoxed>(FData);
        const auto& b = std::get<TBoxed>(Other.FData);
        // The stored types must match exactly before the type's own Equal runs, and that Equal is
        // false for types without ==.
        return a.Value.type() == b.Value.type() && a.Ops->Equal(a.Value, b.Value);
    }
    }
    return false;
}

bool TValue::AsSignedNegative() const
{
    // Only the signed alternatives can be negative; every other kind reports false.
    if (const auto* i = std::get_if<int32_t>(&FData)) return *i < 0;
    if (const auto* i = std::get_if<int64_t>(&FData)) return *i < 0;
    return false;
}

} // namespace korvane
