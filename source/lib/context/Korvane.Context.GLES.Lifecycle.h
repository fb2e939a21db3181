#pragma once
// The OpenGL context class's life cycle of GPU objects: textures made, filled,
// filtered and freed, and shader stages compiled and deleted. The class
// functions are members of TKorvaneContextOpenGLESClass (Korvane.Context.GLES.h);
// what a failure leaves behind for a reader is declared here.

#include <string>

namespace korvane {

// Replaces "korvane3d.context.log" in the public folder (TPath::GetPublicPath)
// with AMessage and what the GL context reports of itself: vendor, renderer,
// version, extensions and limits. A texture that cannot be made writes it
// before its failure passes on; writing it never hides that failure (a file
// that cannot be written is only logged).
void WriteTextureDiagnostics(const std::string& AMessage);

} // namespace korvane
