#pragma once
// The image codecs and the font rasteriser the bitmaps and the canvas use
// (declarations only). Their implementations are compiled once, in their own
// unit, so that a change to the bitmaps or the canvas does not recompile them.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop
