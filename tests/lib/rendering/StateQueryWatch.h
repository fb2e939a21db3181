#pragma once
// A watch on the GL state queries: every glGet* of context state and every
// glIsEnabled while it is alive, with what each asked for, so that a test can
// check that a frame asks the driver for nothing.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace korvane::test {

inline std::vector<std::string>* GStateQueries = nullptr;

// The watcher of one entry point (ASlot tells entry points of the same type
// apart): it notes the query, then calls the driver's own function, looked up
// directly so that the dispatcher never rewrites the watcher away.
template <class TProc, int ASlot>
struct TQueryWatcher;
template <class R, class... A, int ASlot>
struct TQueryWatcher<R(EPOXY_CALLSPEC*)(GLenum, A...), ASlot> {
    using TProc = R(EPOXY_CALLSPEC*)(GLenum, A...);
    static inline TProc Real = nullptr;
    static inline const char* Name = "";
    static R EPOXY_CALLSPEC Call(GLenum AName, A... AArgs)
    {
        char name[16];
        std::snprintf(name, sizeof name, "0x%04X", unsigned(AName));
        GStateQueries->push_back(std::string(Name) + "(" + name + ")");
        return Real(AName, AArgs...);
    }
};

// Records every state query while alive; the entry points come back when it ends.
class TStateQueryWatch {
public:
    TStateQueryWatch()
    {
        GStateQueries = &Queries;
        Watch<0>(epoxy_glGetIntegerv, "glGetIntegerv");
        Watch<1>(epoxy_glGetBooleanv, "glGetBooleanv");
        Watch<2>(epoxy_glGetFloatv, "glGetFloatv");
        Watch<3>(epoxy_glGetDoublev, "glGetDoublev");
        Watch<4>(epoxy_glGetInteger64v, "glGetInteger64v");
        Watch<5>(epoxy_glGetIntegeri_v, "glGetIntegeri_v");
        Watch<6>(epoxy_glGetBooleani_v, "glGetBooleani_v");
        Watch<7>(epoxy_glIsEnabled, "glIsEnabled");
        Watch<8>(epoxy_glIsEnabledi, "glIsEnabledi");
    }
    ~TStateQueryWatch()
    {
        for (auto it = FRestore.rbegin(); it != FRestore.rend(); ++it) (*it)();
        GStateQueries = nullptr;
    }
    TStateQueryWatch(const TStateQueryWatch&) = delete;
    TStateQueryWatch& operator=(const TStateQueryWatch&) = delete;

    // Every entry point was found in the driver.
    bool Available() const { return FAvailable; }

    // Each query as "entry(0xNAME)", in the order made.
    std::vector<std::string> Queries;

private:
    template <int ASlot, class TProc>
    void Watch(TProc& AEntry, const char* AName)
    {
        using TWatcher = TQueryWatcher<TProc, ASlot>;
        TWatcher::Real = reinterpret_cast<TProc>(eglGetProcAddress(AName));
        TWatcher::Name = AName;
        FAvailable = FAvailable && TWatcher::Real;
        const TProc saved = AEntry;
        AEntry = &TWatcher::Call;
        FRestore.push_back([&AEntry, saved] { AEntry = saved; });
    }

    bool FAvailable = true;
    std::vector<std::function<void()>> FRestore;
};

} // namespace korvane::test
