#pragma once
// The image codecs and the font rasteriser the bitmaps and the canvas use
// (declarations only). Their implementations come compiled in the
// distribution's stb library, which Dear ImGui links too: a second copy of
// them in the program would take the place of its functions.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop
