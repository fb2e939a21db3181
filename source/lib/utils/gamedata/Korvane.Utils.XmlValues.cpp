#include "Korvane.Utils.XmlValues.h"

#include <cstdint>
#include <utility>

#include "Korvane.Xml.Document.h"

namespace korvane {

bool IsPlainXmlText(std::string_view AText)
{
    if (AText.empty()) return true;
    // The parser trims blanks and other control characters at both ends.
    if (static_cast<unsigned char>(AText.front()) <= ' ' || static_cast<unsigned char>(AText.back()) <= ' ')
        return false;
    // "&" it takes as it stands (it decodes no references).
    return AText.find_first_of(std::string_view("<>\0", 3)) == std::string_view::npos;
}

void AddXmlCData(TMz_XmlElement* AElement, std::string_view AText)
{
    // "]]>" would end a section: it is split after "]]", so that each
    // section holds part of it.
    size_t start = 0;
    while (true) {
        const size_t end = AText.find("]]>", start);
        const std::string_view piece = AText.substr(start, end == std::string_view::npos ? end : end + 2 - start);
        auto* data = new TMz_XmlElement(AElement->document(), AElement, "", "");
        data->setKind(mzData);
        data->setRawValue(piece);
        if (end == std::string_view::npos) return;
        start = end + 2;
    }
}

void SetXmlText(TMz_XmlElement* AElement, std::string_view AText)
{
    if (IsPlainXmlText(AText)) AElement->setRawValue(AText);
    else AddXmlCData(AElement, AText);
}

bool HasXmlCData(const TMz_XmlElement* AElement)
{
    if (const TMz_XmlNodes* nodes = AElement->nodes())
        for (const TMz_XmlElement* child : *nodes)
            if (child->kind() == mzData) return true;
    return false;
}

std::string XmlText(const TMz_XmlElement* AElement)
{
    std::string text(AElement->getRawValue());
    if (const TMz_XmlNodes* nodes = AElement->nodes())
        for (const TMz_XmlElement* child : *nodes)
            if (child->kind() == mzData) text += child->getRawValue();
    return text;
}

TMz_XmlValue XmlElementValue(const TMz_XmlElement* AElement)
{
    if (HasXmlCData(AElement)) return TMz_XmlValue::FromString(XmlText(AElement));
    return AElement->value();
}

namespace {

// Whether AText, as AElement's plain text, reads back as the same text: an
// empty text would read back as no value, "12" or "true" as a number or a
// Boolean.
bool PlainTextStaysText(const TMz_XmlElement* AElement, std::string_view AText)
{
    if (AText.empty() || !IsPlainXmlText(AText)) return false;
    const TMz_XmlDocument* document = AElement->document();
    const TMz_XmlValue typed = document ? document->StringToValue(AText) : MzStringToValue(AText, TFormatSettings());
    return typed.Kind() == TMz_XmlValue::vkString;
}

} // namespace

void SetXmlElementValue(TMz_XmlElement* AElement, const TMz_XmlValue& AValue)
{
    if (AValue.Kind() == TMz_XmlValue::vkString && !PlainTextStaysText(AElement, AValue.AsString()))
        AddXmlCData(AElement, AValue.AsString());
    else
        AElement->setValue(AValue);
}

TValue ValueOfXmlValue(const TMz_XmlValue& AValue)
{
    switch (AValue.Kind()) {
    case TMz_XmlValue::vkInteger: return TValue::From(AValue.AsInteger());
    case TMz_XmlValue::vkDouble: return TValue::From(AValue.AsDouble());
    case TMz_XmlValue::vkBoolean: return TValue::From(AValue.AsBoolean());
    case TMz_XmlValue::vkString: return TValue::From(AValue.AsString());
    default: return TValue();
    }
}

TMz_XmlValue XmlValueOfValue(const TValue& AValue)
{
    if (AValue.IsEmpty()) return TMz_XmlValue();
    if (AValue.IsType<bool>()) return TMz_XmlValue::FromBoolean(AValue.AsBoolean());
    switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64: {
        // Integers of every width are written in decimal; a file types only
        // 32-bit integers, so a wider one reads back as the text of its digits.
        const bool fits = AValue.IsType<uint64_t>() ? AValue.AsUInt64() <= uint64_t(INT32_MAX)
                                                    : std::in_range<int32_t>(AValue.AsInt64());
        if (fits) return TMz_XmlValue::FromInteger(int32_t(AValue.AsInt64()));
        return TMz_XmlValue::FromString(AValue.ToString());
    }
    case tkFloat: return TMz_XmlValue::FromDouble(AValue.AsExtended());
    case tkString: return TMz_XmlValue::FromString(AValue.AsString());
    default: break;
    }
    return TMz_XmlValue::FromString(AValue.ToString());
}

} // namespace korvane
