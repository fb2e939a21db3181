#include <gtest/gtest.h>

#include "Korvane.Context.Shader.h"
#include "Korvane.Material.SplatMap.h"
#include "MaterialTestSupport.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class SplatMapPaint : public TMaterialDrawFixture {};

} // namespace

// Painting uploads the control map again and again; the generated texts do
// not change, so the program is linked once.
TEST_F(SplatMapPaint, AHundredControlMapUploadsLinkAtMostOnce)
{
    Owned<TKorvaneSplatMapMaterialSource> source(
        TKorvaneDefaultMaterialSource::Create<TKorvaneSplatMapMaterialSource>(nullptr));
    source->SetUseLighting(false);
    TBitmap control(4, 4);
    control.Clear(0xFF000000);
    source->SetTexture(&control);
    FContext->UnsetInstances();
    DrawQuad(source->Material());

    const int64_t before = ShaderProgramLinks.load();
    for (int stroke = 0; stroke < 100; ++stroke) {
        // A stroke paints the control map red further and further.
        control.Clear(TAlphaColor(0xFF000000u | (uint32_t(stroke * 2) << 16)));
        source->SetTexture(&control);
        FContext->UnsetInstances();
        DrawQuad(source->Material());
    }
    EXPECT_LE(ShaderProgramLinks.load() - before, 1);

    // A change of the texts still links a new program.
    const int64_t beforeSwitch = ShaderProgramLinks.load();
    source->SetUseLighting(true);
    FContext->UnsetInstances();
    DrawQuad(source->Material());
    EXPECT_EQ(ShaderProgramLinks.load() - beforeSwitch, 1);
}
