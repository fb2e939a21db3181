// The skill system reads hostile bytes as its file: it raises or loads; what
// it loaded is written, read into another system and written again to the
// same text. The clock stands still, so that saved progress is exact.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Korvane.Units.h"
#include "Korvane.Utils.SkillSystem.h"
#include "Platform.Classes.h"
#include "Platform.Streams.h"
#include "Platform.Threads.h"

using korvane::fuzz::Fail;

using namespace korvane;

namespace {

TManualClock* GClock = nullptr;

std::string Save(TKorvaneSkillSystem& ASystem)
{
    TOwned<TStringStream> stream(new TStringStream());
    ASystem.SaveToStream(stream.get());
    return stream->DataString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeUnits();
    GClock = new TManualClock(int64_t(5000) * TClock::TicksPerMillisecond);
    SetDefaultClock(GClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TOwned<TKorvaneSkillSystem> system(new TKorvaneSkillSystem(nullptr));
    try {
        TOwned<TBytesStream> input(new TBytesStream(std::vector<uint8_t>(AData, AData + ASize)));
        system->LoadFromStream(input.get());
    } catch (const Exception&) {
        return 0;
    }
    std::string written;
    try {
        written = Save(*system);
    } catch (const Exception& e) {
        Fail("a loaded skill system could not be written", e.Message());
    }
    TOwned<TKorvaneSkillSystem> again(new TKorvaneSkillSystem(nullptr));
    try {
        TOwned<TStringStream> input(new TStringStream(written));
        again->LoadFromStream(input.get());
    } catch (const Exception& e) {
        Fail("a written skill system did not load", e.Message() + "\n" + written);
    }
    if (const std::string rewritten = Save(*again); rewritten != written)
        Fail("writing the loaded file again gave other text", written + "\n--- written again ---\n" + rewritten);
    return 0;
}
