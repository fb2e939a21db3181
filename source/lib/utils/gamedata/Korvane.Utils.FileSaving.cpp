#include "Korvane.Utils.FileSaving.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "Platform.Classes.h"
#include "Platform.Streams.h"
#include "Platform.SysUtils.h"

namespace korvane {

namespace {

// A name beside AFileName that no other save picks at the same time.
std::string TemporaryNameBeside(const std::string& AFileName)
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return AFileName + "." + std::to_string(engine()) + ".saving";
}

} // namespace

void SaveFileReplacing(const std::string& AFileName, const std::function<void(TStream*)>& AWrite)
{
    TOwned<TMemoryStream> text(new TMemoryStream());
    AWrite(text.get());

    const std::string temporary = TemporaryNameBeside(AFileName);
    // Until the new file has taken the old one's place, it goes again.
    TScopeGuard remove([&temporary] {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    });
    {
        TOwned<TFileStream> file(new TFileStream(temporary, fmCreate));
        file->WriteBuffer(text->Memory(), text->Size());
    }
    std::error_code error;
    std::filesystem::rename(temporary, AFileName, error);
    if (error) throw EFCreateError(Format("Cannot replace file \"%s\". %s", AFileName, error.message()));
    remove.Dismiss();
}

} // namespace korvane
