/*
 * Sends debug lines to an installed sink, or else to standard error when verbosity is on. The sink
 * and the verbose choice live in function-local statics behind one process-wide mutex, and each
 * public call takes that mutex before touching them.
 */
#include "Platform.Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvane {

namespace {
std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}
Log::TSink& CurrentSink()
{
    static Log::TSink sink;
    return sink;
}
// Set by SetVerbose; until then the environment decides.
std::optional<bool>& VerboseChoice()
{
    static std::optional<bool> choice;
    return choice;
}

bool VerboseLocked()
{
    if (VerboseChoice()) return *VerboseChoice();
    const char* value = std::getenv(LogVariable);
    // An unset or empty variable, or "0", keeps the log quiet; any other value, such as "1" or
    // "no", turns it on.
    return value && *value && std::strcmp(value, "0") != 0;
}
} // namespace

void Log::d(std::string_view line)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    // The sink runs while the non-recursive mutex is held, so a sink must not call back into Log.
    if (CurrentSink()) CurrentSink()(std::string(line));
    else if (VerboseLocked()) std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

Log::TSink Log::SetSink(TSink sink)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    TSink old = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return old;
}

void Log::SetVerbose(std::optional<bool> AVerbose)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    VerboseChoice() = AVerbose;
}

bool Log::Verbose()
{
    std::lock_guard<std::mutex> lock(LogMutex());
    return VerboseLocked();
}

} // namespace korvane
