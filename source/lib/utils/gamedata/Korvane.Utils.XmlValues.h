#pragma once
// Values and texts of the game-data files in XML elements.
//
// The XML parser decodes no character references and trims the blanks at
// both ends of an element's text, so a text with "<", ">" or "&" that should
// read back as written, or with blanks at its ends, cannot go in as plain
// element text. Such texts go in CDATA sections, which the parser keeps as
// they are; a text holding "]]>" is split between "]]" and ">" over two
// sections. Texts that plain element text carries stay plain, so files
// without such texts are written as before.

#include <string>
#include <string_view>

#include "Korvane.Xml.Node.h"
#include "Platform.Rtti.h"

namespace korvane {

// Whether the parser reads AText back unchanged as an element's plain text
// (no "<", ">" or NUL, no blank or control character at either end).
bool IsPlainXmlText(std::string_view AText);

// Appends AText to AElement as CDATA sections (one, or more where AText holds
// "]]>"; an empty text is one empty section). A section carries any other
// character as it is, NUL included.
void AddXmlCData(TMz_XmlElement* AElement, std::string_view AText);

// Sets AElement's text: plain text when the parser reads it back unchanged,
// else CDATA sections.
void SetXmlText(TMz_XmlElement* AElement, std::string_view AText);

// Whether AElement holds CDATA sections.
bool HasXmlCData(const TMz_XmlElement* AElement);
// AElement's plain text followed by the texts of its CDATA sections in order.
std::string XmlText(const TMz_XmlElement* AElement);

// The typed value of AElement: a text in CDATA sections is text (it was
// written as such); plain text is typed as the document types it.
TMz_XmlValue XmlElementValue(const TMz_XmlElement* AElement);
// Sets AElement's value: a text value that would read back as itself as
// plain text, others as their text; a text that would read back as no value
// or another kind (empty, "12", "true") in a CDATA section.
void SetXmlElementValue(TMz_XmlElement* AElement, const TMz_XmlValue& AValue);

// A typed value of a file as a tagged value of the same kind, and back:
// integers that fit 32 bits stay integers and wider ones become the text of
// their decimal digits (as a file reads them back), other numbers become
// Doubles, texts and Booleans stay, records and other kinds are written as
// their text.
TValue ValueOfXmlValue(const TMz_XmlValue& AValue);
TMz_XmlValue XmlValueOfValue(const TValue& AValue);

} // namespace korvane
