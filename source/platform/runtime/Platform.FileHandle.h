#pragma once
// What the saves and their turns share: a file handle that closes itself
// (what they open, they close on every way out), an openat that goes on
// through signals, and the pause between two looks at what other saves hold.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace korvane {

class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int AHandle) : FHandle(AHandle) {}
    ~TFileHandle() { Reset(); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    TFileHandle(TFileHandle&& AOther) noexcept : FHandle(std::exchange(AOther.FHandle, -1)) {}
    TFileHandle& operator=(TFileHandle&& AOther) noexcept
    {
        if (this != &AOther) Reset(AOther.Release());
        return *this;
    }
    int Get() const { return FHandle; }
    // The handle, no longer closed by this.
    int Release() { return std::exchange(FHandle, -1); }
    bool Valid() const { return FHandle >= 0; }
    void Reset(int AHandle = -1)
    {
        if (FHandle >= 0) ::close(FHandle);
        FHandle = AHandle;
    }

private:
    int FHandle = -1;
};

// openat, close-on-exec, tried again when a signal cuts it short.
inline int OpenAtRetrying(int AFolder, const char* AName, int AFlags, mode_t AMode = 0)
{
    int handle;
    do {
        handle = ::openat(AFolder, AName, AFlags | O_CLOEXEC, AMode);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// Sleeps between looks: a millisecond first, twice as long each time after,
// up to 50.
class TSavePause {
public:
    void Sleep()
    {
        std::this_thread::sleep_for(FPause);
        FPause = std::min(FPause * 2, std::chrono::microseconds(50000));
    }

private:
    std::chrono::microseconds FPause{1000};
};

} // namespace korvane
