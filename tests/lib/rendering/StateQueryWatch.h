#pragma once
// A watch on the GL state queries: every glGet* of context state and every
// glIsEnabled while it is alive, with what each asked for, so that a test can
// check that a frame asks the driver for nothing.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace korvane::test {

inline std::vector<std::string>* GStateQueries = nullptr;

// The driver's own entry points, looked up directly so that the dispatcher
// never rewrites the watchers away.
inline PFNGLGETINTEGERVPROC GRealGetIntegerv = nullptr;
inline PFNGLGETBOOLEANVPROC GRealGetBooleanv = nullptr;
inline PFNGLGETFLOATVPROC GRealGetFloatv = nullptr;
inline PFNGLGETDOUBLEVPROC GRealGetDoublev = nullptr;
inline PFNGLGETINTEGER64VPROC GRealGetInteger64v = nullptr;
inline PFNGLGETINTEGERI_VPROC GRealGetIntegeri_v = nullptr;
inline PFNGLGETBOOLEANI_VPROC GRealGetBooleani_v = nullptr;
inline PFNGLISENABLEDPROC GRealIsEnabled = nullptr;
inline PFNGLISENABLEDIPROC GRealIsEnabledi = nullptr;

inline void NoteStateQuery(const char* AEntry, GLenum AName)
{
    char name[16];
    std::snprintf(name, sizeof name, "0x%04X", unsigned(AName));
    GStateQueries->push_back(std::string(AEntry) + "(" + name + ")");
}

inline void EPOXY_CALLSPEC WatchGetIntegerv(GLenum n, GLint* v)
{
    NoteStateQuery("glGetIntegerv", n);
    GRealGetIntegerv(n, v);
}
inline void EPOXY_CALLSPEC WatchGetBooleanv(GLenum n, GLboolean* v)
{
    NoteStateQuery("glGetBooleanv", n);
    GRealGetBooleanv(n, v);
}
inline void EPOXY_CALLSPEC WatchGetFloatv(GLenum n, GLfloat* v)
{
    NoteStateQuery("glGetFloatv", n);
    GRealGetFloatv(n, v);
}
inline void EPOXY_CALLSPEC WatchGetDoublev(GLenum n, GLdouble* v)
{
    NoteStateQuery("glGetDoublev", n);
    GRealGetDoublev(n, v);
}
inline void EPOXY_CALLSPEC WatchGetInteger64v(GLenum n, GLint64* v)
{
    NoteStateQuery("glGetInteger64v", n);
    GRealGetInteger64v(n, v);
}
inline void EPOXY_CALLSPEC WatchGetIntegeri_v(GLenum n, GLuint i, GLint* v)
{
    NoteStateQuery("glGetIntegeri_v", n);
    GRealGetIntegeri_v(n, i, v);
}
inline void EPOXY_CALLSPEC WatchGetBooleani_v(GLenum n, GLuint i, GLboolean* v)
{
    NoteStateQuery("glGetBooleani_v", n);
    GRealGetBooleani_v(n, i, v);
}
inline GLboolean EPOXY_CALLSPEC WatchIsEnabled(GLenum n)
{
    NoteStateQuery("glIsEnabled", n);
    return GRealIsEnabled(n);
}
inline GLboolean EPOXY_CALLSPEC WatchIsEnabledi(GLenum n, GLuint i)
{
    NoteStateQuery("glIsEnabledi", n);
    return GRealIsEnabledi(n, i);
}

// Records every state query while alive; the entry points come back when it ends.
class TStateQueryWatch {
public:
    TStateQueryWatch()
    {
        GRealGetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(eglGetProcAddress("glGetIntegerv"));
        GRealGetBooleanv = reinterpret_cast<PFNGLGETBOOLEANVPROC>(eglGetProcAddress("glGetBooleanv"));
        GRealGetFloatv = reinterpret_cast<PFNGLGETFLOATVPROC>(eglGetProcAddress("glGetFloatv"));
        GRealGetDoublev = reinterpret_cast<PFNGLGETDOUBLEVPROC>(eglGetProcAddress("glGetDoublev"));
        GRealGetInteger64v = reinterpret_cast<PFNGLGETINTEGER64VPROC>(eglGetProcAddress("glGetInteger64v"));
        GRealGetIntegeri_v = reinterpret_cast<PFNGLGETINTEGERI_VPROC>(eglGetProcAddress("glGetIntegeri_v"));
        GRealGetBooleani_v = reinterpret_cast<PFNGLGETBOOLEANI_VPROC>(eglGetProcAddress("glGetBooleani_v"));
        GRealIsEnabled = reinterpret_cast<PFNGLISENABLEDPROC>(eglGetProcAddress("glIsEnabled"));
        GRealIsEnabledi = reinterpret_cast<PFNGLISENABLEDIPROC>(eglGetProcAddress("glIsEnabledi"));
        FSaved = {epoxy_glGetIntegerv,   epoxy_glGetBooleanv,   epoxy_glGetFloatv,
                  epoxy_glGetDoublev,    epoxy_glGetInteger64v, epoxy_glGetIntegeri_v,
                  epoxy_glGetBooleani_v, epoxy_glIsEnabled,     epoxy_glIsEnabledi};
        GStateQueries = &Queries;
        epoxy_glGetIntegerv = WatchGetIntegerv;
        epoxy_glGetBooleanv = WatchGetBooleanv;
        epoxy_glGetFloatv = WatchGetFloatv;
        epoxy_glGetDoublev = WatchGetDoublev;
        epoxy_glGetInteger64v = WatchGetInteger64v;
        epoxy_glGetIntegeri_v = WatchGetIntegeri_v;
        epoxy_glGetBooleani_v = WatchGetBooleani_v;
        epoxy_glIsEnabled = WatchIsEnabled;
        epoxy_glIsEnabledi = WatchIsEnabledi;
    }
    ~TStateQueryWatch()
    {
        epoxy_glGetIntegerv = FSaved.GetIntegerv;
        epoxy_glGetBooleanv = FSaved.GetBooleanv;
        epoxy_glGetFloatv = FSaved.GetFloatv;
        epoxy_glGetDoublev = FSaved.GetDoublev;
        epoxy_glGetInteger64v = FSaved.GetInteger64v;
        epoxy_glGetIntegeri_v = FSaved.GetIntegeri_v;
        epoxy_glGetBooleani_v = FSaved.GetBooleani_v;
        epoxy_glIsEnabled = FSaved.IsEnabled;
        epoxy_glIsEnabledi = FSaved.IsEnabledi;
        GStateQueries = nullptr;
    }
    TStateQueryWatch(const TStateQueryWatch&) = delete;
    TStateQueryWatch& operator=(const TStateQueryWatch&) = delete;

    bool Available() const
    {
        return GRealGetIntegerv && GRealGetBooleanv && GRealGetFloatv && GRealGetDoublev && GRealGetInteger64v &&
               GRealGetIntegeri_v && GRealGetBooleani_v && GRealIsEnabled && GRealIsEnabledi;
    }

    // Each query as "entry(0xNAME)", in the order made.
    std::vector<std::string> Queries;

private:
    struct {
        PFNGLGETINTEGERVPROC GetIntegerv;
        PFNGLGETBOOLEANVPROC GetBooleanv;
        PFNGLGETFLOATVPROC GetFloatv;
        PFNGLGETDOUBLEVPROC GetDoublev;
        PFNGLGETINTEGER64VPROC GetInteger64v;
        PFNGLGETINTEGERI_VPROC GetIntegeri_v;
        PFNGLGETBOOLEANI_VPROC GetBooleani_v;
        PFNGLISENABLEDPROC IsEnabled;
        PFNGLISENABLEDIPROC IsEnabledi;
    } FSaved;
};

} // namespace korvane::test
