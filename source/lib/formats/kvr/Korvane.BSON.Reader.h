#pragma once
// Reads a BSON document into the JSON object model, laid out as a document
// read from JSON text is: the document keeps the BSON bytes, its strings and
// names refer into them, and its values and lists sit in its one arena, with
// no allocation of their own. The values are those of the token path
// (TBsonReader tokens written to a TJsonObjectWriter): integers become numbers
// in decimal, doubles numbers in their shortest exact text, code a string;
// values the object model has none for (dates, binary data, object ids, ...)
// raise EJsonWriterException, faults of the input EJsonReaderException.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform.JSON.h"

namespace korvane {

struct TKorvaneBSONDocument {
    // The document's value; nullptr when the bytes end before the document does.
    std::unique_ptr<TJSONValue> Root;
    // The bytes the document took, from the start.
    int64_t Size = 0;
};

// Reads the document at the start of ABytes; with AReadRootValueAsArray its
// root is an array. The document keeps ABytes, or a copy of bytes it is only
// shown.
TKorvaneBSONDocument ReadBSONObjectModel(std::vector<uint8_t> ABytes, bool AReadRootValueAsArray = false);
TKorvaneBSONDocument ReadBSONObjectModel(std::span<const uint8_t> ABytes, bool AReadRootValueAsArray = false);

} // namespace korvane
