#pragma once
// Shared by the form targets: a text read into a new root of class TRoot
// either raises EFormReadError or writes back to text that reads to the
// same text.

#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform.FormResources.h"

namespace korvane::fuzz {

template <class TRoot>
std::string ReadAndWriteForm(std::string_view AText, bool& AOk)
{
    TOwned<TRoot> root(new TRoot(nullptr));
    try {
        ReadComponentResource(root.get(), AText);
    } catch (const EFormReadError&) {
        AOk = false;
        return {};
    }
    AOk = true;
    return WriteComponentResource(root.get());
}

template <class TRoot>
void CheckFormRoundTrip(std::string_view AText)
{
    bool ok = false;
    const std::string written = ReadAndWriteForm<TRoot>(AText, ok);
    if (!ok) return;
    bool again = false;
    const std::string rewritten = ReadAndWriteForm<TRoot>(written, again);
    if (!again || rewritten != written) std::abort();
}

} // namespace korvane::fuzz
