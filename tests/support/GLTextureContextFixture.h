#pragma once
// The fixture of the tests that draw through the framework's own context: a
// texture context of the registered context class, drawing into an offscreen
// frame buffer of the same size that the test reads back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "GLTestHarness.h"
#include "ImageCompare.h"
#include "Korvane.Context.h"
#include "TestHelpers.h"

namespace korvane::test {

class GLTextureContextFixture : public ::testing::Test {
protected:
    // A square frame of ASide pixels.
    explicit GLTextureContextFixture(int ASide) : FSide(ASide) {}

    // Starts from GL's own blending, depth, culling and write-mask defaults
    // (the GL context is shared by every test of the process, whatever an
    // earlier test left), then makes the texture, its context and the frame buffer. A fixture that
    // adds to it calls it under ASSERT_NO_FATAL_FAILURE.
    void SetUp() override;
    // Frees the frame buffer, the context and its texture, in that order.
    void TearDown() override;

    // Pixel (x, y) of the frame, y counted from the bottom row.
    std::array<uint8_t, 4> Pixel(int x, int y) { return FFrame->ReadPixel(x, y); }
    // The whole frame, top row first.
    RgbaImage Image() { return FFrame->ReadImage(); }

    std::unique_ptr<TTexture> FTexture;
    Owned<TKorvaneContext> FContext;
    std::unique_ptr<OffscreenFramebuffer> FFrame;

private:
    int FSide;
};

} // namespace korvane::test
