// Arbitrary bytes read as a native model file. Reading raises framework
// exceptions only. A model that was read is written back with the format and
// options its header named, and must read again as the same model; a second
// cycle must give the very same text (see ModelCompare.h for the first one).

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.KVR.Loader.h"
#include "Korvane.KVR.Types.h"
#include "Korvane.Units.h"
#include "ModelCompare.h"
#include "Platform.Streams.h"

using namespace korvane;
using korvane::fuzz::Comparable;
using korvane::fuzz::Fail;

namespace {

// Keeps a run's memory small: a payload beyond this is refused.
constexpr int64_t MaxPayload = int64_t(64) << 20;

std::string Text(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }

std::vector<uint8_t> Write(TModelDef& AModel, const TKorvaneKVRHeader& AHeader)
{
    TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
    exporter->SetFormat(AHeader.Format);
    exporter->SetOptions(AHeader.Options);
    TBytesStream stream;
    try {
        exporter->SaveToStream(&AModel, &stream);
    } catch (const Exception& e) {
        Fail("a model that was read cannot be written", e.Message());
    }
    return stream.Bytes();
}

TOwned<TModelDef> ReadBack(TKorvaneLoaderKVR& ALoader, const std::vector<uint8_t>& ABytes, const char* AWhat)
{
    TBytesStream stream(ABytes);
    try {
        return ALoader.LoadModelDefFromStream(&stream, nullptr, "fuzz.kvr");
    } catch (const Exception& e) {
        Fail(AWhat, e.Message());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TKorvaneLoaderKVR loader;
    loader.SetMaxPayloadSize(MaxPayload);
    TOwned<TModelDef> first;
    {
        TBytesStream input(std::vector<uint8_t>(data, data + size));
        try {
            first = loader.LoadModelDefFromStream(&input, nullptr, "fuzz.kvr");
        } catch (const Exception&) {
            return 0;
        }
    }
    if (!first) Fail("a read without error gave no model");
    const TKorvaneKVRHeader header = TKorvaneKVRHeader::FromBytes(data);
    const std::string firstText = Text(*first);
    TOwned<TModelDef> second = ReadBack(loader, Write(*first, header), "a written model does not read back");
    const std::string secondText = Text(*second);
    if (Comparable(secondText, "MetaData") != Comparable(firstText, "MetaData"))
        Fail("a model read back differs", firstText + "\n" + secondText);
    TOwned<TModelDef> third = ReadBack(loader, Write(*second, header), "a model written twice does not read back");
    if (Comparable(Text(*third), "") != Comparable(secondText, ""))
        Fail("a model read back twice differs", secondText + "\n" + Text(*third));
    return 0;
}
