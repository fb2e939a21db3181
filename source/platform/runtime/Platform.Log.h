#pragma once
// The debug log: non-fatal problems and informational lines go here. A
// program's terminal stays quiet unless it asks for the log: lines go to an
// installed sink (tests install one to capture them); without a sink they go
// to standard error only when the program called Log::SetVerbose(true) or runs
// with the environment variable KORVANE_LOG set to anything but "" or "0".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform.SysUtils.h"

namespace korvane {

// The environment variable that writes the debug log to standard error.
inline constexpr const char* LogVariable = "KORVANE_LOG";

class Log {
public:
    using TSink = std::function<void(const std::string& line)>;

    static void d(std::string_view line);
    template <typename... Args>
    static void d(std::string_view fmt, const Args&... args)
    {
        d(std::string_view(Format(fmt, args...)));
    }

    // Installs a sink and returns the previous one; an empty sink restores the
    // default (standard error when verbose, else nothing).
    static TSink SetSink(TSink sink);

    // Writes the log to standard error (when no sink is installed), or stops
    // writing it, whatever KORVANE_LOG says; std::nullopt leaves it to
    // KORVANE_LOG again.
    static void SetVerbose(std::optional<bool> AVerbose);
    // Whether lines without a sink go to standard error: the last SetVerbose,
    // else KORVANE_LOG.
    static bool Verbose();
};

} // namespace korvane
