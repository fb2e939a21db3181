// Dialogue files from anywhere: reading either fills a system or raises the
// reader's, the XML parser's or the invalid-cast error of a language id that
// is no text; a system read writes a file that reads back and writes the
// same text again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Korvane.Units.h"
#include "Korvane.Utils.Dialogue.Reader.h"
#include "Korvane.Utils.Dialogue.System.h"
#include "Korvane.Xml.Document.h"
#include "Platform.Forms.h"
#include "Platform.Streams.h"

using korvane::fuzz::Fail;

using namespace korvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    Application().SetHeadless(true);
    return 0;
}

namespace {

std::string Save(TKorvaneDialogueSystem* ASystem)
{
    TStringStream stream;
    try {
        ASystem->SaveToStream(&stream);
    } catch (const Exception& e) {
        Fail("a system that was read could not be written", e.Message());
    }
    return stream.DataString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TOwned<TKorvaneDialogueSystem> system;
    {
        TBytesStream input(std::vector<uint8_t>(AData, AData + ASize));
        try {
            system.reset(TKorvaneDialogueReader().LoadFromStream(&input));
        } catch (const EKorvaneDialogueReaderException&) {
            return 0;
        } catch (const EMz_XmlParseError&) {
            return 0;
        } catch (const EInvalidCast&) {
            return 0;
        }
    }
    const std::string first = Save(system.get());
    TOwned<TKorvaneDialogueSystem> again;
    try {
        TStringStream stream(first);
        again.reset(TKorvaneDialogueReader().LoadFromStream(&stream));
    } catch (const Exception& e) {
        Fail("a written dialogue file did not read back", e.Message() + "\n" + first);
    }
    // Reading normalises (trimmed names, typed parameter texts, the display
    // name); what was written once reads back to the same system.
    if (Save(again.get()) != first) Fail("writing a read file again gave other text", first);
    return 0;
}
