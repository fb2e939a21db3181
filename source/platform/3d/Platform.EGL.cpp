/*
 * Wraps one EGL display and one OpenGL context for the whole process, reached through a lazily
 * built singleton. Every path that needs the display goes through EnsureDisplay. It opens the
 * display on the X11 connection given to UseX11Display, or otherwise on Mesa's surfaceless
 * platform, and keeps it until UseX11Display switches connection. CreateContext makes the single
 * context without a config and makes it current with no surface. MakeCurrentOn, SwapBuffers and
 * DestroySurface move that same context onto window surfaces and back. Each EGL failure raises
 * Exception with the error's name from EGLErrorText.
 */
#include "Platform.EGL.h"

#include <epoxy/egl.h>

#include <vector>

#include "Platform.OpenGL.h"
#include "Platform.SysUtils.h"

namespace korvane::platform {

// Codes outside the listed core errors fall back to their value in hex; for example 12345 gives
// "EGL error 0x3039".
std::string EGLErrorText(int code)
{
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return Format("EGL error 0x%x", code);
    }
}

EGLDevice& EGLDevice::Instance()
{
    // A function-local static is built on the first call, and C++ makes that construction
    // thread-safe; the private constructor keeps this the only instance.
    static EGLDevice device;
    return device;
}

void EGLDevice::EnsureDisplay()
{
    // Once a display is open, later calls do nothing, so the platform can only change after
    // UseX11Display has cleared FDisplay.
    if (FDisplay) return;
    EGLDisplay display = FX11Display
                             ? eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, FX11Display, nullptr)
                             : eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        throw Exception(FX11Display ? "cannot open the X11 EGL display" : "cannot open the surfaceless EGL display");
    EGLint major = 0, minor = 0;
    // FDisplay is stored only after eglInitialize succeeds, so a failure leaves the device
    // unopened and the next call tries again.
    if (!eglInitialize(display, &major, &minor))
        throw Exception("cannot initialize EGL: " + EGLErrorText(eglGetError()));
    FDisplay = display;
    // Version times ten: EGL 1.5 gives 15, the threshold SupportsContextAttributes compares
    // against.
    FEGLVersion = major * 10 + minor;
}

void* EGLDevice::OpenDisplay()
{
    EnsureDisplay();
    return FDisplay;
}

bool EGLDevice::SupportsContextAttributes()
{
    EnsureDisplay();
    // EGL 1.5 has context attributes in core; older displays need the extension.
    return FEGLVersion >= 15 || epoxy_has_egl_extension(static_cast<EGLDisplay>(FDisplay), "EGL_KHR_create_context");
}

int EGLDevice::LoadGLEntryPoints()
{
    // Counted before the checks, so calls that raise are counted too.
    ++FEntryPointLoads;
    if (!eglGetCurrentContext()) throw Exception("no OpenGL context is current");
    // libepoxy resolves each entry point on its first call for the current
    // context; asking it for the version makes it look at this context now.
    if (!epoxy_is_desktop_gl()) throw Exception("the current context is not a desktop OpenGL context");
    // libepoxy reports the version times ten, e.g. 43 for OpenGL 4.3.
    return epoxy_gl_version();
}

void EGLDevice::CreateContext(const GLContextRequest& request)
{
    // A second call ignores the request and only makes the existing context current on this
    // thread.
    if (FContext) {
        MakeCurrent();
        return;
    }
    EnsureDisplay();
    // The API binding is per thread and decides which kind of context eglCreateContext makes.
    if (!eglBindAPI(request.ES ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
        throw Exception("cannot bind the OpenGL API: " + EGLErrorText(eglGetError()));
    // Key/value pairs; the list must end with EGL_NONE, which is appended last below.
    std::vector<EGLint> attributes{EGL_CONTEXT_MAJOR_VERSION, request.Major, EGL_CONTEXT_MINOR_VERSION, request.Minor};
    if (!request.ES) {
        // Forward compatibility replaces the profile mask; ES contexts get neither attribute.
        if (request.ForwardCompatible) {
            attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
        } else {
            attributes.insert(attributes.end(),
                              {EGL_CONTEXT_OPENGL_PROFILE_MASK, request.Compatibility
                                                                    ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                                                                    : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
        }
    }
    attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, request.Debug ? EGL_TRUE : EGL_FALSE, EGL_NONE});
    // No config and no share context: the context can only be made current without a surface or
    // with surfaces of a compatible config.
    EGLContext context = eglCreateContext(static_cast<EGLDisplay>(FDisplay), EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
    if (context == EGL_NO_CONTEXT)
        throw Exception(Format("cannot create an OpenGL %d.%d context: %s", request.Major, request.Minor,
                               EGLErrorText(eglGetError())));
    // Stored before MakeCurrent, because MakeCurrent raises when FContext is empty.
    FContext = context;
    MakeCurrent();
    // A new context starts from GL's defaults, not from what the record holds.
    NotifyGLStateChangedElsewhere();
    // The hook runs only after the new context is current, so it may issue GL calls.
    if (FContextCreatedHook) FContextCreatedHook();
}

bool EGLDevice::HasCurrentContext() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

bool EGLDevice::IsCurrentOnThisThread() const
{
    // FContext is atomic, so other threads may ask; the comparison uses the calling thread's
    // current context.
    const void* context = FContext.load();
    return context && eglGetCurrentContext() == static_cast<EGLContext>(const_cast<void*>(context));
}

void EGLDevice::MakeCurrent()
{
    if (!FContext) throw Exception("no OpenGL context");
    // Without surfaces the context draws only into frame buffer objects.
    if (!eglMakeCurrent(static_cast<EGLDisplay>(FDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(FContext.load())))
        throw Exception("cannot make the OpenGL context current: " + EGLErrorText(eglGetError()));
}

void EGLDevice::ReleaseCurrent()
{
    // Errors from eglMakeCurrent are ignored here, and nothing happens before the display opens.
    if (FDisplay) eglMakeCurrent(static_cast<EGLDisplay>(FDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EGLDevice::DestroyContext()
{
    // The context is released before it is destroyed, so the destruction is not deferred while
    // this thread still has it current.
    if (!FContext) return;
    ReleaseCurrent();
    eglDestroyContext(static_cast<EGLDisplay>(FDisplay), static_cast<EGLContext>(FContext.load()));
    // Cleared so that the next CreateContext builds a new context instead of reusing the destroyed
    // one.
    FContext = nullptr;
    NotifyGLStateChangedElsewhere();
}

void EGLDevice::UseX11Display(void* AX11Display)
{
    if (FX11Display == AX11Display) return;
    if (FDisplay) {
        // A context belongs to its display, so the display cannot be replaced while the context
        // exists.
        if (FContext) throw Exception("the EGL display is already open: a window display must be chosen first");
        // Terminated and forgotten; the next EnsureDisplay opens a display on the new connection.
        eglTerminate(static_cast<EGLDisplay>(FDisplay));
        FDisplay = nullptr;
    }
    FX11Display = AX11Display;
}

void* EGLDevice::CreateWindowSurface(unsigned long AX11Window)
{
    EnsureDisplay();
    if (!FX11Display) throw Exception("window surfaces need the X11 EGL display");
    // Window-capable, desktop GL renderable, at least 8 bits per colour channel and a 24-bit depth
    // buffer.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Only the first matching config is taken.
    if (!eglChooseConfig(static_cast<EGLDisplay>(FDisplay), attributes, &config, 1, &count) || count < 1)
        throw Exception("no EGL configuration for a window: " + EGLErrorText(eglGetError()));
    // The EXT platform entry point takes a pointer to the X11 window id, not the id itself.
    EGLNativeWindowType window = AX11Window;
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(static_cast<EGLDisplay>(FDisplay), config, &window, nullptr);
    if (surface == EGL_NO_SURFACE)
        throw Exception("cannot create a window surface: " + EGLErrorText(eglGetError()));
    return surface;
}

void EGLDevice::DestroySurface(void* ASurface)
{
    if (!ASurface || !FDisplay) return;
    // If the surface is being drawn on, the context first goes back to no surface so that it is
    // not left bound to a destroyed surface.
    if (eglGetCurrentSurface(EGL_DRAW) == ASurface) MakeCurrent();
    eglDestroySurface(static_cast<EGLDisplay>(FDisplay), static_cast<EGLSurface>(ASurface));
}

void EGLDevice::MakeCurrentOn(void* ASurface)
{
    if (!FContext) throw Exception("no OpenGL context");
    // The same surface serves for both drawing and reading.
    if (!eglMakeCurrent(static_cast<EGLDisplay>(FDisplay), ASurface, ASurface, static_cast<EGLContext>(FContext.load())))
        throw Exception("cannot make the OpenGL context current on a window: " + EGLErrorText(eglGetError()));
}

void EGLDevice::SwapBuffers(void* ASurface)
{
    // The surface must be bound to the calling thread's current context, as MakeCurrentOn does.
    if (!eglSwapBuffers(static_cast<EGLDisplay>(FDisplay), static_cast<EGLSurface>(ASurface)))
        throw Exception("cannot present the window: " + EGLErrorText(eglGetError()));
}

} // namespace korvane::platform
