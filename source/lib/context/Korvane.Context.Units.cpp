/*
 * Collects the context layer's units in one table and builds the unit layer from it, so their
 * start-up and shut-down functions can be run through one shared layer. Each entry pairs a unit
 * name with the two functions that unit defines, and the layer receives the entries in the order
 * the array lists them.
 */
#include "Korvane.Context.Units.h"

namespace korvane {

// Each unit's start-up and shut-down, defined in the unit itself.
namespace units {
void GLStateRecordInitialize();
void GLStateRecordFinalize();
void ContextInitialize();
void ContextFinalize();
void TexturingOpenGLInitialize();
void TexturingOpenGLFinalize();
void BuffersOpenGLInitialize();
void BuffersOpenGLFinalize();
void FrameBuffersOpenGLInitialize();
void FrameBuffersOpenGLFinalize();
void ShaderOpenGLInitialize();
void ShaderOpenGLFinalize();
void ExtensionOpenGLInitialize();
void ExtensionOpenGLFinalize();
void MemoryOpenGLInitialize();
void MemoryOpenGLFinalize();
void WindowsContextInitialize();
void WindowsContextFinalize();
} // namespace units

namespace {
// The state-record unit comes first and the platform window context last; the order of the entries
// here is the order handed to MakeUnitLayer.
const TUnitEntry Units[] = {
    {"Korvane.Context.GLES.StateRecord", units::GLStateRecordInitialize, units::GLStateRecordFinalize},
    {"Korvane.Context", units::ContextInitialize, units::ContextFinalize},
    {"Korvane.Context.Texturing.OpenGL", units::TexturingOpenGLInitialize, units::TexturingOpenGLFinalize},
    {"Korvane.Context.Buffers.OpenGL", units::BuffersOpenGLInitialize, units::BuffersOpenGLFinalize},
    {"Korvane.Context.FrameBuffers.OpenGL", units::FrameBuffersOpenGLInitialize, units::FrameBuffersOpenGLFinalize},
    {"Korvane.Context.Shader.OpenGL", units::ShaderOpenGLInitialize, units::ShaderOpenGLFinalize},
    {"Korvane.Context.Extension.OpenGL", units::ExtensionOpenGLInitialize, units::ExtensionOpenGLFinalize},
    {"Korvane.Context.Memory.OpenGL", units::MemoryOpenGLInitialize, units::MemoryOpenGLFinalize},
    {"Korvane.Context.GLES.Windows", units::WindowsContextInitialize, units::WindowsContextFinalize},
};
// Built once during static initialization from the array above.
const TUnitLayer Layer = MakeUnitLayer("context", Units);
} // namespace

// Hands out a reference to the one layer object, never a new one.
const TUnitLayer& ContextUnits() { return Layer; }

} // namespace korvane
