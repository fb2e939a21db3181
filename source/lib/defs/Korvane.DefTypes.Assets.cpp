/*
 * Percent-encodes and decodes text, splits asset paths into a file name and an extension, and
 * holds the one installed texture asset service. URLEncode keeps the characters IsURLSafe accepts
 * and writes any other byte as "%" plus two hex digits, and URLDecode reverses that using
 * HexDigit. The service pointer is set by InstallTextureAssetService and read by
 * TextureAssetService, which raises until a service is installed.
 */
#include "Korvane.DefTypes.Assets.h"

namespace korvane {

namespace {
// The process-wide service pointer, null until installation; reads and writes are not
// synchronised.
ITextureAssetService* GService = nullptr;
} // namespace

namespace {

bool IsURLSafe(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("@!$'()*-._").find(static_cast<char>(c)) != std::string_view::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string URLEncode(std::string_view AText)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(AText.size());
    for (const char ch : AText) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsURLSafe(c)) result += ch;
        else if (c == ' ') result += '+';
        else {
            result += '%';
            // The high nibble, then the low one: '#' (35, 0x23) becomes "%23".
            result += Hex[c >> 4];
            result += Hex[c & 15];
        }
    }
    return result;
}

std::string URLDecode(std::string_view AText)
{
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '+') result += ' ';
        else if (c == '%') {
            // i + 2 < size guarantees both digits exist, so a trailing "%4" gets -1 and raises;
            // the message's substr is then clipped to what is left.
            const int hi = i + 2 < AText.size() ? HexDigit(AText[i + 1]) : -1;
            const int lo = hi >= 0 ? HexDigit(AText[i + 2]) : -1;
            if (lo < 0) throw EConvertError(Format("Invalid URL encoded character (%s) at position %d",
                                                   std::string(AText.substr(i, 3)), int64_t(i)));
            // "%2F" gives hi 2 and lo 15, so 47 ('/'); i += 2 plus the loop's ++i steps past both
            // digits.
            result += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else result += c;
    }
    return result;
}


std::string ExtractAssetFileName(std::string_view AFilename)
{
    // All three separators count, so "pkg:dir/tex.png" and "dir\\tex.png" both give "tex.png".
    const size_t pos = AFilename.find_last_of("\\/:");
    return std::string(pos == std::string_view::npos ? AFilename : AFilename.substr(pos + 1));
}

std::string ExtractAssetFileExt(std::string_view AFilename)
{
    const std::string name = ExtractAssetFileName(AFilename);
    // Searching only the name part means a dot in a folder is ignored: "a.b/file" gives "", and
    // "x.tar.gz" gives ".gz".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

void InstallTextureAssetService(ITextureAssetService* AService) { GService = AService; }

ITextureAssetService& TextureAssetService()
{
    if (!GService) throw Exception("texture assets are not available (the asset layer has not started)");
    return *GService;
}

} // namespace korvane
