#pragma once
// The painter of forms in windows: control painting turned into Dear ImGui
// draw lists and drawn by our own small GL renderer (so every GL call goes
// through the same loader as the rest of the program), into a window's
// surface or an offscreen frame buffer.

#include <string>
#include <string_view>

#include "Platform.Bitmaps.h"
#include "Platform.Forms.h"
#include "Platform.OpenGL.h"

namespace korvane::forms_platform {

// A frame buffer with one RGBA8 colour render buffer, where a form is painted
// offscreen; made again when the size changes.
struct TColorTarget {
    TGLName FrameBuffer, Color;
    int Width = 0, Height = 0;

    // Binds the frame buffer at AWidth x AHeight for drawing and reading.
    void Bind(int AWidth, int AHeight, std::string_view ALabel);
};

// Makes the ImGui context, the font atlas and the renderer's GL objects on
// first use, while the program's context is current.
void EnsurePainter();
// Paints AForm into the bound frame buffer at AWidth x AHeight.
void RenderForm(TForm& AForm, int AWidth, int AHeight);
// Reads the bound frame buffer (rows bottom first) into a BGRA bitmap (rows top first).
void ReadInto(TBitmap& ABitmap, int AWidth, int AHeight);
// Frees the painter's ImGui context and GL objects.
void ReleasePainter();

} // namespace korvane::forms_platform
