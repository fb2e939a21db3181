/*
 * Turns the definition model's values into separated text and back. The writers print each float
 * with a fixed count of decimals: seven for coordinates, vectors and matrices, four for colour
 * channels. The readers cut text into tokens with ForEachToken and read each token through
 * TryTextToSingle or TextToInteger; anything unreadable becomes 0 instead of failing. Enumeration
 * sets map to names by member position in the name tables. The naming helpers turn definition ids
 * into identifier names that no component uses yet.
 */
#include "Korvane.DefTypes.Utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Platform.Classes.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// "0.0000000" and "0.0000": fixed decimals, "en-US", no exponent, no grouping.
std::string Fixed7(float v) { return FloatToStrFixed(static_cast<double>(v), 7); }
std::string Fixed4(float v) { return FloatToStrFixed(static_cast<double>(v), 4); }

// Only these four count as blanks when trimming number tokens; any other control character makes a
// token unreadable.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The number syntax of the readers: optional blanks, an optional sign, digits
// with an optional point and further digits (at least one digit in all), an
// optional exponent, optional blanks. Values outside the range of Single do
// not convert.
bool TryTextToSingle(std::string_view token, float& value)
{
    // Blanks around the token are dropped first, so " 1.5 " reads as 1.5. A blank inside it, as in
    // "1 .5", fails at the end check below.
    std::string_view s = TrimBlanks(token);
    size_t i = 0;
    const size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // A sign or point alone, as in "-" or ".", has no digit and fails here; ".5" and "5." both
    // pass.
    if (digits == 0) return false;
    bool negativeExponent = false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
        size_t expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
        // An exponent marker needs digits, so "1e" and "1e+" fail.
        if (expDigits == 0) return false;
    }
    // Trailing text, such as the "x10" of "0x10", fails here; "nan" and "inf" have already failed
    // for lack of digits.
    if (i != n) return false;
    // The plus sign is cut because std::from_chars does not accept a leading '+'.
    if (s.front() == '+') s.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range && negativeExponent) d = 0; // too small: zero
    else if (r.ec != std::errc()) return false;
    // Values that fit a double but not a Single, such as "1e39", are rejected here instead of
    // being narrowed.
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    value = static_cast<float>(d);
    return true;
}

float TextToSingle(std::string_view token)
{
    float v = 0;
    // An unreadable token reads as 0, which callers cannot tell apart from a written 0.
    return TryTextToSingle(token, v) ? v : 0.0f;
}

// An optional sign followed by decimal digits, within the 32-bit range.
int32_t TextToInteger(std::string_view token)
{
    std::string_view s = token;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A lone sign or an empty token gives 0, as does any non-digit character below.
    if (s.empty()) return 0;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // Accumulation stops once the magnitude passes 2147483648, so long digit strings cannot
        // overflow the 64-bit sum; the sign is applied afterwards.
        if (v > int64_t(INT32_MAX) + 1) return 0;
    }
    if (negative) v = -v;
    // Only the negative side may reach 2147483648: "-2147483648" gives INT32_MIN, while
    // "2147483648" lies outside the range and gives 0.
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

// Calls f(token) for every non-empty token between separators.
template <typename F>
void ForEachToken(std::string_view text, char sep, F&& f)
{
    size_t start = 0;
    // The <= lets the token after the last separator be seen. An empty text gives no token, and
    // "a,,b" gives only "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) f(text.substr(start, end - start));
        start = end + 1;
    }
}

// The fixed-size readers: split at commas when there is one, else at blanks;
// token k goes to component k.
template <size_t N>
void ReadComponents(std::string_view text, float (&out)[N])
{
    for (auto& v : out) v = 0;
    // One comma anywhere puts the whole text in comma mode. So "1, 2 3" gives the tokens "1" and "
    // 2 3", and the second reads as 0 because its inner blank fails TryTextToSingle.
    const char sep = text.find(',') != std::string_view::npos ? ',' : ' ';
    size_t k = 0;
    ForEachToken(text, sep, [&](std::string_view token) {
        // Tokens beyond N are counted but dropped; components without a token keep the 0 set
        // above.
        if (k < N) out[k] = TextToSingle(token);
        ++k;
    });
}

template <typename T, typename F>
std::string Join(const std::vector<T>& items, char sep, F&& text)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += text(items[i]);
    }
    return out;
}

// The index in these tables is the enumeration's ordinal: SetToString and StringToSet map member i
// to names[i].
const char* const FlippingNames[] = {"Vertical", "Horizontal"};
const char* const VertexFormatNames[] = {"Vertex",    "Normal",    "Color0",    "Color1",    "Color2",   "Color3",
                                         "ColorF0",   "ColorF1",   "ColorF2",   "ColorF3",   "TexCoord0", "TexCoord1",
                                         "TexCoord2", "TexCoord3", "BiNormal",  "Tangent"};

template <typename E, size_t N>
std::string SetToString(TSet<E> s, const char* const (&names)[N])
{
    std::string out;
    // Members are visited by ordinal, so the written order follows the table, not the order in
    // which members were added.
    for (size_t i = 0; i < N; ++i)
        if (s.Contains(static_cast<E>(i))) {
            if (!out.empty()) out += ',';
            out += names[i];
        }
    return out;
}

template <typename E, size_t N>
TSet<E> StringToSet(std::string_view text, const char* const (&names)[N])
{
    TSet<E> s;
    ForEachToken(text, ',', [&](std::string_view token) {
        for (size_t i = 0; i < N; ++i)
            if (SameText(token, names[i])) s.Include(static_cast<E>(i));
    });
    return s;
}

} // namespace

// ---- writers ----

std::string Point3DToString(const TPoint3D& P, char Sep)
{
    // Example: (1, 2.5, 0) becomes "1.0000000 2.5000000 0.0000000".
    return Fixed7(P.X) + Sep + Fixed7(P.Y) + Sep + Fixed7(P.Z);
}

std::string AlphaColorFToString(const TAlphaColorF& C, bool IncludeAlpha, char Sep)
{
    std::string s = Fixed4(C.R) + Sep + Fixed4(C.G) + Sep + Fixed4(C.B);
    // Alpha goes last, so a three-number text read back by StringToAlphaColorF gets alpha 0.
    if (IncludeAlpha) s += Sep + Fixed4(C.A);
    return s;
}

std::string PointFToString(const TPointF& P, char Sep) { return Fixed7(P.X) + Sep + Fixed7(P.Y); }

std::string Vector3DToString(const TVector3D& V, char Sep)
{
    return Fixed7(V.X) + Sep + Fixed7(V.Y) + Sep + Fixed7(V.Z) + Sep + Fixed7(V.W);
}

std::string Quaternion3DToString(const TQuaternion3D& Q, char Sep)
{
    // The real part is written fourth, after the three imaginary components; StringToQuaternion3D
    // reads the same order.
    return Vector3DToString(TVector3D(Q.ImagPart.X, Q.ImagPart.Y, Q.ImagPart.Z, Q.RealPart), Sep);
}

std::string Matrix3DToString(const TMatrix3D& M, std::string* Builder, char Sep)
{
    std::string own;
    std::string& out = Builder ? *Builder : own;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The separator precedes every entry but the first. With a non-empty Builder, the
            // first entry is therefore joined to its existing text with no separator.
            if (r + c > 0) out += Sep;
            out += Fixed7(M.M[r][c]);
        }
    // With a Builder, the result is a copy of all its text, not just the matrix.
    return out;
}

std::string SingleArrayToString(const std::vector<float>& A, char Sep)
{
    return Join(A, Sep, [](float v) { return Fixed7(v); });
}

std::string IntegerArrayToString(const std::vector<int32_t>& A, char Sep)
{
    return Join(A, Sep, [](int32_t v) { return std::to_string(v); });
}

std::string Point3DArrayToString(const std::vector<TPoint3D>& A, char Sep)
{
    return Join(A, Sep, [](const TPoint3D& p) { return Point3DToString(p, ' '); });
}

std::string BytesToString(const uint8_t* Data, int64_t Count)
{
    std::string out;
    if (!Data || Count <= 0) return out;
    for (int64_t i = 0; i < Count; ++i) {
        // Every byte, the last included, is followed by one blank, so the bytes 1, 2, 255 give "1
        // 2 255 ".
        out += std::to_string(Data[i]);
        out += ' ';
    }
    return out;
}

std::string TextureFlippingsToString(TTextureFlippings S) { return SetToString(S, FlippingNames); }

std::string VertexFormatsToString(TVertexFormats S) { return SetToString(S, VertexFormatNames); }

// ---- readers ----

TPoint3D StringToPoint3D(std::string_view Text)
{
    float v[3];
    ReadComponents(Text, v);
    return TPoint3D(v[0], v[1], v[2]);
}

TAlphaColorF StringToAlphaColorF(std::string_view Text)
{
    float v[4];
    ReadComponents(Text, v);
    return TAlphaColorF(v[0], v[1], v[2], v[3]);
}

TPointF StringToPointF(std::string_view Text)
{
    float v[2];
    ReadComponents(Text, v);
    return TPointF(v[0], v[1]);
}

TVector3D StringToVector3D(std::string_view Text)
{
    float v[4];
    ReadComponents(Text, v);
    return TVector3D(v[0], v[1], v[2], v[3]);
}

TQuaternion3D StringToQuaternion3D(std::string_view Text)
{
    float v[4];
    ReadComponents(Text, v);
    return TQuaternion3D(TPoint3D(v[0], v[1], v[2]), v[3]);
}

TMatrix3D StringToMatrix3D(std::string_view Text)
{
    const std::vector<float> numbers = StringToSingleArray(Text);
    TMatrix3D m = TMatrix3D::Identity();
    // Entries fill row by row: number i goes to row i/4 and column i%4, so number 6 lands in row
    // 1, column 2. Numbers past the sixteenth are ignored.
    for (size_t i = 0; i < numbers.size() && i < 16; ++i) m.M[i / 4][i % 4] = numbers[i];
    return m;
}

std::vector<float> StringToSingleArray(std::string_view Text)
{
    std::vector<float> out;
    // Splits on blanks only, so "1,2,3" is one token and gives the single number 0.
    ForEachToken(Text, ' ', [&](std::string_view token) { out.push_back(TextToSingle(token)); });
    return out;
}

std::vector<float> StringToFiniteSingleArray(std::string_view Text, const std::string& AWhat)
{
    std::vector<float> out;
    ForEachToken(Text, ' ', [&](std::string_view token) {
        float value = 0;
        // The error position counts the tokens already read, starting at zero: in "1 x 3" the
        // failure names value 1.
        if (!TryTextToSingle(token, value))
            throw Exception(Format("%s value %d (\"%s\") is not a finite number", AWhat, int64_t(out.size()),
                                   std::string(token)));
        out.push_back(value);
    });
    return out;
}

std::vector<int32_t> StringToIntegerArray(std::string_view Text)
{
    std::vector<int32_t> out;
    ForEachToken(Text, ' ', [&](std::string_view token) { out.push_back(TextToInteger(token)); });
    return out;
}

std::vector<uint8_t> StringToByteArray(std::string_view Text)
{
    std::vector<uint8_t> out;
    ForEachToken(Text, ' ', [&](std::string_view token) {
        // Only the low eight bits of each integer are kept: "300" gives 44 and "-1" gives 255.
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(TextToInteger(token)) & 0xFFu));
    });
    return out;
}

std::vector<TPoint3D> SingleArrayToPoint3DArray(const std::vector<float>& A)
{
    std::vector<TPoint3D> out;
    out.reserve(A.size() / 3);
    // Each step needs three numbers left, so one or two trailing numbers are dropped; seven
    // numbers give two points.
    for (size_t i = 0; i + 2 < A.size(); i += 3) out.emplace_back(A[i], A[i + 1], A[i + 2]);
    return out;
}

std::vector<TPoint3D> StringToPoint3DArray(std::string_view Text)
{
    return SingleArrayToPoint3DArray(StringToSingleArray(Text));
}

TTextureFlippings StringToTextureFlippings(std::string_view Text)
{
    return StringToSet<TTextureFlipping>(Text, FlippingNames);
}

TVertexFormats StringToVertexFormats(std::string_view Text) { return StringToSet<TVertexFormat>(Text, VertexFormatNames); }

// ---- naming ----

std::string MakeIdentifierName(std::string_view Name)
{
    // One "_" for each character that is not allowed; a character beyond
    // ASCII is one UTF-8 sequence (a lead byte and its continuation bytes).
    std::string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size(); ++i) {
        const char c = Name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (ok) {
            out += c;
            continue;
        }
        out += '_';
        // A lead byte (0xC0 and up) swallows the continuation bytes after it, so a two-byte "é"
        // becomes one "_". A continuation byte with no lead before it gets an "_" of its own.
        if (static_cast<unsigned char>(c) >= 0xC0)
            while (i + 1 < Name.size() && (static_cast<unsigned char>(Name[i + 1]) & 0xC0) == 0x80) ++i;
    }
    // Example: "2 Boxé" becomes "2_Box_" in the loop and then "_2_Box_" here.
    if (!out.empty() && out.front() >= '0' && out.front() <= '9') out.insert(out.begin(), '_');
    return out;
}

bool IsUniqueComponentName(TComponent* AObject, std::string_view Name)
{
    // An installed global check replaces both of the other tests entirely.
    if (IsUniqueGlobalComponentNameProc) return IsUniqueGlobalComponentNameProc(Name);
    if (FindGlobalComponent(Name)) return false;
    // Walks from AObject up through its owners; with a null AObject, only the global components
    // are checked.
    for (TComponent* object = AObject; object; object = object->Owner())
        if (object->FindComponent(Name)) return false;
    return true;
}

std::string MakeUniqueChildName(TComponent* AObject, std::string_view Name)
{
    std::string name = MakeIdentifierName(Name);
    while (!IsUniqueComponentName(AObject, name)) name += "_1";
    return name;
}

void DirtyHackApplyMeshDataBuffers(TMeshData* MeshData, const TVertexBuffer* VertexBuffer,
                                   const TIndexBuffer* IndexBuffer)
{
    if (!MeshData) return;
    try {
        if (VertexBuffer) MeshData->VertexBuffer().Assign(*VertexBuffer);
        // An empty IndexBuffer leaves the mesh's own indices untouched.
        if (IndexBuffer && IndexBuffer->Size() > 0) MeshData->IndexBuffer().Assign(*IndexBuffer);
    } catch (const std::exception& e) {
        // Only std::exception failures are wrapped again; the new message keeps the original text
        // after the prefix.
        throw Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + e.what());
    }
}

int32_t StringByteSize(std::string_view S)
{
    // UTF-16 code units of the UTF-8 text: one per character, two for characters
    // beyond the basic plane (four-byte sequences).
    int64_t units = 0;
    for (unsigned char c : S) {
        // Continuation bytes (10xxxxxx) add nothing; each ASCII or lead byte starts one character.
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    // Example: "aé" followed by one four-byte character is 1 + 1 + 2 = 4 code units, giving 8.
    // Very long texts are capped at INT32_MAX.
    return static_cast<int32_t>(std::min<int64_t>(units * 2, INT32_MAX));
}

} // namespace korvane
