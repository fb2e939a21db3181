/*
 * Tests for render pass controllers, each built under a fresh 32 by 16 TTestViewport, covering
 * their defaults, per-frame iteration counting, rendering size, allowed and ignored controls, how
 * ids register in the context's pass table and intermediate list, rectangle rendering with a pass
 * material, shared pass shaders and uniform blocks, and the errors RenderToContext raises.
 * TFillPass owns a TFillSource that lazily creates a TFillMaterial, and the material logs the
 * blend state on every apply for the rectangle test to read. Counting builds a render context
 * whose callbacks bump a caller's counter, so a test can see how often a pass drew its list.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Korvane.Context.Shader.h"
#include "Korvane.Controller.Passes.Deferred.h"
#include "Korvane.PassMaterial.h"
#include "LogCapture.h"
#include "Platform.MeshBuffers.h"
#include "RenderingTestSupport.h"

using namespace korvane;
using test::Owned;
using test::TTestViewport;

namespace {

// Fills what it draws with red; its pixel shader has one sampler, "Input".
class TFillMaterial : public TKorvaneRenderPassMaterial {
public:
    using TKorvaneRenderPassMaterial::TKorvaneRenderPassMaterial;
    // Texture bound to the "Input" sampler; copied from the source when the material is created
    // and read again on every apply.
    TTexture* Input = nullptr;
    // One entry per DoApply: whether GL_BLEND is enabled on draw buffer 0 once the base apply has
    // run.
    std::vector<bool> Blend0;

protected:
    // The texture table is filled before the shaders are built. Multiplying the sample by 0.0
    // keeps every pixel exactly red whatever Input holds, while the shader still names _Input so
    // its sampler is declared.
    void DoInitialize() override
    {
        FTextures = {{"Input", Input}};
        BuildPassShaders("test.fill", "", "",
                         "void main()\n{\n    o_FragColor = vec4(1.0, 0.0, 0.0, 1.0) + 0.0 * tex2D(_Input, TEX0.xy);\n}\n");
    }
    void DoApply(TContext3D* AContext) override
    {
        // Input can change after DoInitialize, so entry 0 is refreshed before the base apply binds
        // it.
        FTextures[0].Texture = Input;
        TKorvaneRenderPassMaterial::DoApply(AContext);
        // Read after the base apply, so it records the blend state the material draws with.
        Blend0.push_back(glIsEnabledi(GL_BLEND, 0));
    }
};

class TFillSource : public TKorvaneRenderPassMaterialSource {
public:
    using TKorvaneRenderPassMaterialSource::TKorvaneRenderPassMaterialSource;
    TTexture* Input = nullptr;
    // The cast holds because CreateMaterial here only ever makes a TFillMaterial.
    TFillMaterial* Fill() { return static_cast<TFillMaterial*>(Material()); }

protected:
    TMaterial* CreateMaterial() override
    {
        FHasMaterial = true;
        auto* material = new TFillMaterial(this);
        // The material starts with the source's Input as it is at creation time.
        material->Input = Input;
        return material;
    }
    // Pass changes need no reaction in this source.
    void DoPassesChanged() override {}
};

// A pass as the concrete passes are: defaults of its own, a material source.
class TFillPass : public TKorvaneRenderPassController {
public:
    using TKorvaneRenderPassController::TKorvaneRenderPassController;
    // The source is owned by the pass, while FShader holds only a raw pointer to it.
    Owned<TFillSource> Source;

protected:
    // Base defaults come first and the rectangle defaults second, then the source is made and
    // handed to FShader.
    void InitDefaults() override
    {
        TKorvaneRenderPassController::InitDefaults();
        InitRectPassDefaults();
        Source.reset(new TFillSource(this));
        FShader = Source.get();
    }
    void BeforeDestruction() override
    {
        // FShader is cleared before the source is freed, so the base teardown never sees a pointer
        // to a deleted source.
        FShader = nullptr;
        Source.reset();
        TKorvaneRenderPassController::BeforeDestruction();
    }
};

class Controllers : public ::testing::Test {
protected:
    void SetUp() override { Viewport.reset(new TTestViewport(32, 16)); }
    void TearDown() override { Viewport.reset(); }

    TKorvaneRenderPassController* Pass(const std::string& AId)
    {
        return TKorvaneRenderPassController::Create<TKorvaneRenderPassController>(Viewport.get(), AId);
    }
    // Both callbacks increment the same counter, which is captured by reference and must outlive
    // the returned context.
    TRenderContext Counting(int& ACount)
    {
        return TRenderContext::Create(nullptr, Viewport.get(), [&ACount](PRenderContext) { ++ACount; },
                                      [&ACount](PRenderContext) { ++ACount; });
    }

    Owned<TTestViewport> Viewport;
};

TEST_F(Controllers, AControllerUnderAViewportGetsItsDefaultsAndRenderer)
{
    auto* pass = Pass("depth");
    EXPECT_EQ(pass->Viewport(), Viewport.get());
    EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass->Method, TRenderPassMethod::RenderListToFBO);
    EXPECT_EQ(pass->Iterations, 1);
    EXPECT_EQ(pass->ViewportSize(), TPoint(32, 16));
    ASSERT_NE(pass->Renderer(), nullptr);
    EXPECT_TRUE(pass->OwnsRenderer());
    EXPECT_EQ(pass->Renderer()->Owner(), pass);
    EXPECT_EQ(pass->RendererFlags(),
              (TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum}));
    // With true as its argument, the texture matrix is exactly the pass's bias matrix.
    EXPECT_EQ(pass->GetTextureMatrix(true), pass->BiasMatrix());

    // Registered once it joins the viewport's list.
    pass->SetViewport(nullptr);
    // Detaching and attaching again puts the pass into the viewport context's table, where a
    // lookup by id finds an entry pointing back at it.
    pass->SetViewport(Viewport.get());
    TRenderPass* entry = nullptr;
    ASSERT_TRUE(Viewport->Context()->RenderPasses()->TryGetValue("depth", entry));
    EXPECT_EQ(entry->Controller(), pass);
}

TEST_F(Controllers, IterationsAndSkippedFrames)
{
    struct Case {
        int Iterations;
        bool SkipEveryFrame;
        int Expected;
    };
    // Over 4 frames, Iterations 0 counts 4 (like 1 per frame), 3 counts 12, -1 counts none, and
    // skipping in OnBeginRender every frame leaves 2. FrameCount reaches 4 in every case.
    for (const Case& c : {Case{0, false, 4}, Case{3, false, 12}, Case{-1, false, 0}, Case{1, true, 2}}) {
        SCOPED_TRACE(c.Iterations);
        auto* pass = Pass("p");
        pass->Iterations = c.Iterations;
        if (c.SkipEveryFrame)
            pass->OnBeginRender = [pass](TObject*, TContext3D*, int, TRenderPass*) { pass->SkipRendering(); };
        // A fresh instance per case, freed at the end of each loop pass, before the next case
        // builds its own pass.
        Owned<TRenderPass> instance(pass->CreateRenderPassInstance(nullptr));
        int renders = 0;
        TRenderContext context = Counting(renders);
        for (int frame = 0; frame < 4; ++frame)
            pass->Renderer()->KorvaneContext()->ExecuteRenderPass(instance.get(), &context);
        EXPECT_EQ(renders, c.Expected);
        EXPECT_EQ(pass->FrameCount(), 4u);
        // Each case's pass is freed, so the next case can reuse the id "p".
        pass->Free();
    }
}

TEST_F(Controllers, TheRenderingSize)
{
    auto* pass = Pass("size");
    pass->OverwriteViewportSize = true;
    // An overwritten 512 by 512 size scaled by 0.5 gives 256 by 256, and the 100 by 100 arguments
    // play no part.
    pass->SetViewportSize(TPoint(512, 512));
    pass->ScaleViewportSize = true;
    pass->ViewportScale = 0.5f;
    EXPECT_EQ(pass->ComputeRenderingSize(nullptr, 100, 100), TPoint(256, 256));

    Owned<TTestViewport> doubled(new TTestViewport(20, 10, 2.0f));
    auto* scaled = TKorvaneRenderPassController::Create<TKorvaneRenderPassController>(doubled.get(), "scaled");
    ASSERT_FLOAT_EQ(scaled->Renderer()->SharedContext()->Scale(), 2.0f);
    // Zero arguments fall back to the 20 by 10 viewport, which the shared context's scale of 2
    // doubles to 40 by 20. Given sizes are doubled too: 7 by 5 becomes 14 by 10.
    EXPECT_EQ(scaled->ComputeRenderingSize(nullptr, 0, 0), TPoint(40, 20));
    EXPECT_EQ(scaled->ComputeRenderingSize(nullptr, 7, 5), TPoint(14, 10));

    // Without a renderer there is nothing to size.
    Owned<TKorvaneRenderPassController> loose(new TKorvaneRenderPassController(nullptr));
    // A controller made with no owner has no renderer, so it reports a zero size.
    EXPECT_EQ(loose->ComputeRenderingSize(nullptr, 100, 100), TPoint(0, 0));
}

TEST_F(Controllers, AllowedAndIgnoredControls)
{
    auto* pass = Pass("filter");
    Owned<TControl3D> mesh(new TControl3D(nullptr));
    // Freed together with mesh when mesh is reset.
    auto* part = new TControl3D(mesh.get());  // owned by the allowed control
    Owned<TControl3D> other(new TControl3D(nullptr));
    // An empty allowed list ignores nothing, while a non-empty one ignores any control outside it.
    EXPECT_FALSE(pass->IsControlIgnored(other.get())) << "nothing listed: nothing ignored";
    pass->AllowControl(mesh.get());
    // Allowing the same control twice adds a second entry, so the count is 2.
    pass->AllowControl(mesh.get());
    EXPECT_EQ(pass->AllowedControls()->Count(), 2);
    EXPECT_FALSE(pass->IsControlIgnored(mesh.get()));
    // A child of an allowed control is allowed, and a null control counts as ignored once the list
    // has entries.
    EXPECT_FALSE(pass->IsControlIgnored(part));
    EXPECT_TRUE(pass->IsControlIgnored(other.get()));
    EXPECT_TRUE(pass->IsControlIgnored(nullptr));
    pass->IgnoreControl(part);
    // An explicit ignore wins over being inside an allowed control.
    EXPECT_TRUE(pass->IsControlIgnored(part));

    // A freed control leaves no dangling entry behind.
    other.reset();
    mesh.reset();
    // Freeing a control keeps its list entry but clears the entry's Control to null.
    EXPECT_EQ(pass->AllowedControls()->Item(0)->Control(), nullptr);
    EXPECT_EQ(pass->IgnoredControls()->Item(0)->Control(), nullptr);
}

TEST_F(Controllers, ANewIdTakesBothIdsOutOfTheTableBeforeRegistering)
{
    TRenderPasses* table = Viewport->Context()->RenderPasses();
    auto* pass = Pass("first");
    pass->SetViewport(nullptr);
    pass->SetViewport(Viewport.get());
    // An outside entry put under "second" directly, so the rename below has to displace it.
    auto* stranger = new TRenderPass(Viewport->Context(), nullptr);
    stranger->Id = "second";
    table->AddOrSetValue("second", stranger);
    ASSERT_EQ(table->Count(), 2);

    // Both the old id "first" and the new id "second" leave the table, then the pass registers
    // once under "second", which leaves a count of 1.
    pass->SetId("second");
    EXPECT_FALSE(table->ContainsKey("first"));
    TRenderPass* entry = nullptr;
    ASSERT_TRUE(table->TryGetValue("second", entry));
    EXPECT_EQ(entry->Controller(), pass) << "the stranger's entry went; the pass registered again";
    EXPECT_EQ(entry->Id, "second");
    EXPECT_EQ(table->Count(), 1);
}

TEST_F(Controllers, AnIntermediatePassLeavesTheDrawListWithItsTableEntry)
{
    auto* pass = Pass("extra");
    // The type is set before the detach and reattach, so the pass registers into the intermediate
    // list.
    pass->Set_Type(TRenderPassType::Intermediate);
    pass->SetViewport(nullptr);
    pass->SetViewport(Viewport.get());
    TKorvaneContext* context = Viewport->Context();
    ASSERT_EQ(context->IntermediatePasses().size(), 1u);

    pass->SetId("renamed");  // frees the old entry
    // The rename swaps the list entry rather than adding one, so the size stays 1.
    ASSERT_EQ(context->IntermediatePasses().size(), 1u);
    EXPECT_EQ(context->IntermediatePasses()[0]->Id, "renamed");
    pass->SetViewport(nullptr);  // frees the new one
    EXPECT_TRUE(context->IntermediatePasses().empty());

    // Every draw walks the list: under the address sanitizer a freed entry would show here.
    TFillSource source(nullptr);
    // Three vertices make one triangle, with vertex 0 left at the buffer's default position.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 3);
    vertices.SetVertices(1, TPoint3D(1, 0, 0));
    vertices.SetVertices(2, TPoint3D(0, 1, 0));
    TIndexBuffer indices(3);
    for (int i = 0; i < 3; ++i) indices.SetIndices(i, uint32_t(i));
    ASSERT_TRUE(context->BeginScene());
    // The draw is the part that walks the intermediate list.
    context->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, source.Material(), 1.0f);
    context->EndScene();
}

TEST_F(Controllers, RenderToContextFillsTheRectangleWithThePassMaterial)
{
    auto* pass = TKorvaneRenderPassController::Create<TFillPass>(Viewport.get(), "fill");
    // The pass samples its own output texture, and the 0.0 factor keeps that from changing the
    // result.
    pass->Source->Input = pass->OutputTexture();
    TRenderer* renderer = pass->Renderer();
    TKorvaneContext* context = renderer->KorvaneContext();
    TBlendSettings before{};
    before[0] = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfSrcAlpha,
                                      TBlendFactor::bfOneMinusSrcAlpha);
    // The first reading of the table in a program puts the default blending
    // into entry 0; done here, so that the pass's save sees the table set below.
    context->GetBlendings();
    // Set inside the pass's scene, read back when its iteration ends.
    TBlendSetting after{};
    // The blend table is set inside the pass's own scene, after the pass has saved its state.
    pass->OnBeginRender = [&](TObject*, TContext3D*, int, TRenderPass*) { context->SetBlendings(before); };
    pass->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) { after = context->GetBlendings()[0]; };

    Owned<TRenderPass> instance(pass->CreateRenderPassInstance(nullptr));
    int renders = 0;
    TRenderContext render = Counting(renders);
    context->ExecuteRenderPass(instance.get(), &render);
    // A zero count shows the pass drew no list, only its rectangle.
    EXPECT_EQ(renders, 0) << "a rectangle pass draws no list";
    // The table set in OnBeginRender still holds when the iteration ends.
    EXPECT_EQ(after, before[0]);
    ASSERT_FALSE(pass->Source->Fill()->Blend0.empty());
    // Blending is off on buffer 0 while the fill draws, so the table set in OnBeginRender does not
    // apply to the draw.
    EXPECT_FALSE(pass->Source->Fill()->Blend0.back()) << "the pass's own blend table applies while it draws";
    // Every pixel of the 32 by 16 output is opaque red.
    for (const auto& pixel : test::TexturePixels(pass->OutputTexture()))
        ASSERT_EQ(pixel, (std::array<uint8_t, 4>{255, 0, 0, 255}));

    // The program follows the pass pattern, registered under the shader's name and text.
    TContextShader* vertex = pass->Source->Fill()->VertexShader();
    TContextShader* pixel = pass->Source->Fill()->PixelShader();
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(pixel, nullptr);
    // Each shader's name starts with "test.fill-", ends in its stage's extension, and is what the
    // shader manager finds under that name.
    for (auto [shader, extension] : {std::pair{vertex, ".fvs"}, std::pair{pixel, ".fps"}}) {
        EXPECT_EQ(shader->Name().rfind("test.fill-", 0), 0u) << shader->Name();
        EXPECT_TRUE(shader->Name().ends_with(extension)) << shader->Name();
        EXPECT_EQ(TShaderManager::FindShader(shader->Name()), shader);
    }
    const TContextShaderSource source = pixel->GetSourceByArch(TContextShaderArch::GLSL);
    const std::string text(source.Code.begin(), source.Code.end());
    // The generated GLSL starts with "#version 430" and declares the sampler. It lists one
    // variable, Input, while the vertex stage's first variable is ModelViewProjMatrix.
    EXPECT_EQ(text.rfind("#version 430", 0), 0u);
    EXPECT_NE(text.find("uniform sampler2D _Input;"), std::string::npos);
    ASSERT_EQ(source.Variables.size(), 1u);
    EXPECT_EQ(source.Variables[0].Name, "Input");
    EXPECT_EQ(vertex->GetSourceByArch(TContextShaderArch::GLSL).Variables[0].Name, "ModelViewProjMatrix");
}

namespace {
// A pass material whose shader holds and uniform block a test drives itself.
class TProbePassMaterial : public TKorvaneRenderPassMaterial {
public:
    TProbePassMaterial() : TKorvaneRenderPassMaterial(nullptr) {}
    TContextShader* Hold(const char* AName, const char* AExtension, const std::string& ABody)
    {
        // Only ".fvs" makes a vertex shader; any other extension makes a pixel shader.
        const bool vertex = std::string(AExtension) == ".fvs";
        return HoldPassShader(AName, AExtension, vertex ? TContextShaderKind::VertexShader : TContextShaderKind::PixelShader,
                              {TContextShaderSource(TContextShaderArch::GLSL, "#version 430\n" + ABody, {})});
    }
    // Registers the "ProbeBlock" uniform block with the given data, and returns the program it was
    // registered on.
    static TShaderProgram* Block(const void* AData, size_t ASize) { return RegisterPassBlock("ProbeBlock", AData, ASize); }
};

const std::string ProbeVertex = "in vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n";
const std::string ProbeRed = "layout(location = 0) out vec4 o_FragColor;\nvoid main() { o_FragColor = vec4(1.0); }\n";
const std::string ProbeBlue = "layout(location = 0) out vec4 o_FragColor;\nvoid main() { o_FragColor = vec4(0.5); }\n";
} // namespace

// Pass materials whose shaders read alike hold one registered shader, which
// goes with the last of them; holding a slot again lets the old shader go,
// and a holder of a registration that was replaced meanwhile cannot free the
// new one.
TEST_F(Controllers, PassShadersAreSharedByTheirTextAndGoWithTheirLastHolder)
{
    // The shader count is measured relative to the count at the start, since other tests may leave
    // shaders registered.
    const int before = TShaderManager::ShaderCount();
    Owned<TProbePassMaterial> a(new TProbePassMaterial()), b(new TProbePassMaterial());
    TContextShader* red = a->Hold("probe", ".fps", ProbeRed);
    EXPECT_EQ(b->Hold("probe", ".fps", ProbeRed), red) << "the same text under the same name is one shader";
    const std::string redName = red->Name();
    TContextShader* blue = b->Hold("probe.other", ".fps", ProbeBlue);
    EXPECT_NE(blue, red);
    // Two distinct shaders result: the shared red one and the blue one.
    EXPECT_EQ(TShaderManager::ShaderCount(), before + 2);

    // a's slot now holds another text: the red shader stays for b.
    TContextShader* redAgain = a->Hold("probe", ".fps", ProbeBlue);
    EXPECT_NE(redAgain, red);
    EXPECT_NE(redAgain, blue) << "another name, another shader";
    EXPECT_EQ(TShaderManager::FindShader(redName), red);
    b.reset();
    // b held red last, so freeing b unregisters it, and the count drops to one above the start.
    EXPECT_EQ(TShaderManager::FindShader(redName), nullptr) << "the last holder took it with it";
    EXPECT_EQ(TShaderManager::ShaderCount(), before + 1);

    // Unregistered by someone else and registered again: the old holder's
    // release leaves the new registration alone.
    const std::string name = redAgain->Name();
    // Unregistered from outside while a still holds it, then registered again by c under the same
    // name.
    TShaderManager::UnregisterShader(name);
    Owned<TProbePassMaterial> c(new TProbePassMaterial());
    TContextShader* fresh = c->Hold("probe", ".fps", ProbeBlue);
    EXPECT_EQ(fresh->Name(), name);
    a.reset();
    // Freeing a leaves c's registration under that name in place.
    EXPECT_EQ(TShaderManager::FindShader(name), fresh);
    c.reset();
    EXPECT_EQ(TShaderManager::FindShader(name), nullptr);
    EXPECT_EQ(TShaderManager::ShaderCount(), before);
}

// Materials that share their shaders share the program and its uniform
// block: the block reads the data of the material applied last, never of
// one applied before (which may be gone).
TEST_F(Controllers, ASharedProgramsBlockReadsTheMaterialAppliedLast)
{
    Owned<TProbePassMaterial> a(new TProbePassMaterial()), b(new TProbePassMaterial());
    TContextShader* vertex = a->Hold("probe", ".fvs", ProbeVertex);
    TContextShader* pixel = a->Hold("probe", ".fps", ProbeRed);
    // The same name and text give b the shaders a already holds.
    ASSERT_EQ(b->Hold("probe", ".fvs", ProbeVertex), vertex);
    ASSERT_EQ(b->Hold("probe", ".fps", ProbeRed), pixel);
    TKorvaneContext* context = Viewport->Context();
    // Each Block call works with the shaders set just before it.
    context->SetShaders(vertex, pixel);
    const float dataA[4] = {1, 2, 3, 4}, dataB[4] = {5, 6, 7, 8};
    TShaderProgram* program = TProbePassMaterial::Block(dataA, sizeof dataA);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->GetUniformBufferByName("ProbeBlock"), nullptr);
    EXPECT_EQ(program->GetUniformBufferByName("ProbeBlock")->Data, dataA);
    context->SetShaders(vertex, pixel);
    // The second material gets the same program back, and the block now points at dataB.
    EXPECT_EQ(TProbePassMaterial::Block(dataB, sizeof dataB), program) << "one program for both";
    EXPECT_EQ(program->GetUniformBufferByName("ProbeBlock")->Data, dataB);
    // Registering twice still leaves a single uniform buffer on the program.
    EXPECT_EQ(program->UniformBufferCount(), 1);
}

TEST_F(Controllers, RenderToContextRefusesWhatItCannotDraw)
{
    auto* pass = Pass("rect");
    TTexture* target = pass->OutputTexture();
    const TRect rect(0, 0, 32, 16);
    // The default RenderListToFBO method is refused outright.
    EXPECT_EQ(test::MessageOf([&] { pass->RenderToContext(nullptr, target, rect, TPoint()); }),
              "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    pass->Method = TRenderPassMethod::RectToFBO;
    // With RectToFBO set, a null target is refused first, and a real target then fails on the
    // missing material shader.
    EXPECT_EQ(test::MessageOf([&] { pass->RenderToContext(nullptr, nullptr, rect, TPoint()); }),
              "RenderToContext failed - invalid destination texture");
    EXPECT_EQ(test::MessageOf([&] { pass->RenderToContext(nullptr, target, rect, TPoint()); }),
              "pass-controller: failed to render to context - missing material shader");
    // No context stays current after the failure.
    EXPECT_EQ(TKorvaneContext::CurrentContext(), nullptr) << "the scene was ended after the failure";

    // A pass without a renderer of its own has no output to offer.
    test::LogCapture log;
    auto* composite =
        TKorvaneRenderPassController::Create<TKorvaneRenderPassDeferredComposite>(Viewport.get(), "composite");
    // The deferred composite has no output of its own, so it returns null and logs the warning the
    // capture checks.
    EXPECT_EQ(composite->GetOutputTexture(), nullptr);
    EXPECT_TRUE(log.Contains("<WARNING> TKorvaneRenderPassDeferredComposite - Output-Texture not assigned, maybe "
                             "because Viewport not linked"));
}

} // namespace
