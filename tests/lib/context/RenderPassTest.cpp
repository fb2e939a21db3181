// The render-pass table, the pass scene bracket and how the context runs passes
// and lets them take part in every draw.

#include "DrawTestSupport.h"
#include "Korvane.Context.Rendering.h"

using namespace korvane;
using namespace korvane::test;

namespace {
// Fixture over TDrawFixture, whose FContext is the context every pass here is built on; NewPass
// always sets an Id, "pass" by default, so a table that is given one of its passes frees it on
// removal, as the table test below shows.
class RenderPasses : public TDrawFixture {
protected:
    // A pass owned by the test (not by a table) with a controller double.
    TRenderPass* NewPass(TPassControllerDouble& AController, TRenderPassType AType, const std::string& AId = "pass")
    {
        auto* pass = new TRenderPass(FContext.get(), &AController);
        pass->Id = AId;
        // The type is written straight into the field so each test can pick Pre, Intermediate or
        // Post; the pre and post lists and ExecuteRenderPasses select passes by it.
        pass->_Type = AType;
        return pass;
    }
};

// Counts the passes freed by a table.
int GFreedPasses = 0;
// Counts its own destructions in GFreedPasses so the table test can tell which passes a table
// destroyed and which it handed back; the counter is global, so that test resets it first.
class TCountedPass : public TRenderPass {
public:
    using TRenderPass::TRenderPass;
    ~TCountedPass() override { ++GFreedPasses; }
};
} // namespace

TEST_F(RenderPasses, APassWithoutControllerIsDisabledAndDrawsEverything)
{
    TRenderPass pass(FContext.get(), nullptr);
    // Without a controller a pass stays disabled even after SetEnabled(true), accepts every
    // primitive kind, has zero iterations and no shader, and BeginScene refuses to start.
    EXPECT_FALSE(pass.Enabled());
    pass.SetEnabled(true);
    EXPECT_FALSE(pass.Enabled());
    EXPECT_TRUE(pass.IsPrimitivesKindSupported(TPrimitivesKind::Points));
    EXPECT_EQ(pass.GetIterations(), 0);
    EXPECT_EQ(pass.GetControllerShader(), nullptr);
    EXPECT_FALSE(pass.BeginScene());

    // A controller of another class is an invalid cast.
    TComponent other(nullptr);
    // Construction accepts any component as controller; the wrong class only shows when the pass
    // first asks it something, here Enabled throwing EInvalidCast.
    TRenderPass wrong(FContext.get(), &other);
    EXPECT_THROW(wrong.Enabled(), EInvalidCast);
}

// Trace: removing "unnamed" frees nothing, removing "named" frees it (1); setting "a" to the pass
// already there keeps it, replacing it frees first (2); the extracted second is not freed, and
// when the table dies it frees second, re-added under "again" with Id "a" (3), while unnamed
// outlives the table until Free (4).
TEST_F(RenderPasses, TheTableFreesRemovedPassesThatHaveAnId)
{
    GFreedPasses = 0;
    TPassControllerDouble controller;
    TRenderPass* survivor = nullptr;
    {
        Owned<TRenderPasses> table(new TRenderPasses(FContext.get()));
        auto* named = new TCountedPass(FContext.get(), &controller);
        named->Id = "named";
        auto* unnamed = new TCountedPass(FContext.get(), &controller);
        table->Add("named", named);
        table->Add("unnamed", unnamed);
        // A duplicate key throws, and the rejected pass is not freed, since the count is still 0
        // below.
        EXPECT_THROW(table->Add("named", named), EListError);

        table->Remove("unnamed");
        EXPECT_EQ(GFreedPasses, 0);
        EXPECT_EQ(table->Count(), 1);
        table->Remove("named");
        EXPECT_EQ(GFreedPasses, 1);

        // Setting the pass that is there keeps it; replacing it frees the old one.
        auto* first = new TCountedPass(FContext.get(), &controller);
        first->Id = "a";
        table->AddOrSetValue("a", first);
        table->AddOrSetValue("a", first);
        EXPECT_EQ(GFreedPasses, 1);
        auto* second = new TCountedPass(FContext.get(), &controller);
        second->Id = "a";
        table->AddOrSetValue("a", second);
        EXPECT_EQ(GFreedPasses, 2);

        // An extracted pass is the caller's.
        TRenderPass* extracted = table->ExtractPair("a");
        EXPECT_EQ(extracted, second);
        EXPECT_EQ(table->Count(), 0);
        table->Add("again", extracted);
        table->Add("unnamed", unnamed);
        survivor = unnamed;
    }
    // Destroying the table frees the named pass, not the unnamed one.
    EXPECT_EQ(GFreedPasses, 3);
    survivor->Free();
    EXPECT_EQ(GFreedPasses, 4);
}

TEST_F(RenderPasses, PreAndPostListsHoldTheEnabledPassesOfTheirType)
{
    TPassControllerDouble pre, disabled, intermediate, post;
    // Disabling this double makes its pass drop out of the pre list although its type is Pre.
    disabled.SetEnabled(false);
    // The table belongs to the context, so passes added here outlive this test body unless
    // cleared.
    TRenderPasses* table = FContext->RenderPasses();
    ASSERT_NE(table, nullptr);
    table->Add("pre", NewPass(pre, TRenderPassType::Pre, "pre"));
    table->Add("disabled", NewPass(disabled, TRenderPassType::Pre, "disabled"));
    table->Add("intermediate", NewPass(intermediate, TRenderPassType::Intermediate, "intermediate"));
    table->Add("post", NewPass(post, TRenderPassType::Post, "post"));

    const auto preList = table->GetPreProcessingPasses();
    ASSERT_EQ(preList.size(), 1u);
    EXPECT_EQ(preList[0]->Controller(), &pre);
    const auto postList = table->GetPostProcessingPasses();
    ASSERT_EQ(postList.size(), 1u);
    EXPECT_EQ(postList[0]->Controller(), &post);
    // Cleared so the context's table keeps no passes pointing at these stack-held controllers once
    // they go out of scope.
    table->Clear();
}

// A pass that turns itself off between its begin and its end (a static
// environment map after its last face) still ends what it began, once; a
// disabled pass that did not begin ends nothing.
TEST_F(RenderPasses, BeginSceneSizesTheViewportAndEndSceneRestoresIt)
{
    // Runs the bracket twice: once with the controller enabled to the end, once with it turned off
    // between BeginScene and EndScene.
    for (const bool offDuringScene : {false, true}) {
        SCOPED_TRACE(offDuringScene ? "turned off during its scene" : "enabled throughout");
        TPassControllerDouble controller;
        Owned<TRenderPass> pass(NewPass(controller, TRenderPassType::Pre));
        // The 1,2 offset lets the test check that the saved viewport comes back exactly, not only
        // its size.
        FContext->SetContextSize(1, 2, 30, 20);
        TKorvaneContextSize before{};
        FContext->GetContextSize(before);

        // A started scene counts one frame, calls the controller's begin with this context and
        // makes the pass current.
        ASSERT_TRUE(pass->BeginScene());
        EXPECT_EQ(controller.FrameCount(), 1);
        EXPECT_EQ(controller.Begins, 1);
        EXPECT_EQ(controller.BeganWith, FContext.get());
        EXPECT_EQ(FContext->CurrentPass(), pass.get());
        TKorvaneContextSize during{};
        FContext->GetContextSize(during);
        // During the scene the viewport is the pass's own, {0,0,16,8}, with the context's 1,2
        // offset dropped.
        EXPECT_EQ(during, (TKorvaneContextSize{0, 0, 16, 8}));
        if (offDuringScene) controller.SetEnabled(false);

        // End still reaches the controller after it was turned off, because the pass began; the
        // viewport returns to 1,2,30,20 and the pass is no longer current.
        pass->EndScene();
        EXPECT_EQ(controller.Ends, 1);
        TKorvaneContextSize after{};
        FContext->GetContextSize(after);
        EXPECT_EQ(after, before);
        EXPECT_EQ(FContext->CurrentPass(), nullptr);
        if (offDuringScene) {
            // A second EndScene after the pass has ended does not call the controller again.
            pass->EndScene();
            EXPECT_EQ(controller.Ends, 1) << "ended once only";
        }
    }
}

TEST_F(RenderPasses, ASkippedFrameIsCountedButNotRendered)
{
    TPassControllerDouble controller;
    Owned<TRenderPass> pass(NewPass(controller, TRenderPassType::Pre));
    FContext->SetContextSize(0, 0, 30, 20);
    controller.SkipRendering();

    // A requested skip makes this BeginScene return false and clears the request, yet the frame is
    // counted; the controller is not begun, nothing becomes current and the 30x20 viewport is
    // kept.
    EXPECT_FALSE(pass->BeginScene());
    EXPECT_FALSE(controller.RenderingSkipped());
    EXPECT_EQ(controller.FrameCount(), 1);
    EXPECT_EQ(controller.Begins, 0);
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
    TKorvaneContextSize viewport{};
    FContext->GetContextSize(viewport);
    EXPECT_EQ(viewport, (TKorvaneContextSize{0, 0, 30, 20}));

    // The next frame renders again.
    EXPECT_TRUE(pass->BeginScene());
    EXPECT_EQ(controller.FrameCount(), 2);
    pass->EndScene();

    // A disabled pass neither counts nor renders.
    controller.SetEnabled(false);
    // A disabled pass is rejected before any frame counting, so the count stays at 2.
    EXPECT_FALSE(pass->BeginScene());
    EXPECT_EQ(controller.FrameCount(), 2);
}

TEST_F(RenderPasses, NestedPassesStackOnTheContext)
{
    TPassControllerDouble outerController, innerController;
    Owned<TRenderPass> outer(NewPass(outerController, TRenderPassType::Pre));
    Owned<TRenderPass> inner(NewPass(innerController, TRenderPassType::Pre));
    // Passes stack on the context: the last one begun is current, and ending it makes the previous
    // one current again.
    FContext->BeginRenderPass(outer.get());
    FContext->BeginRenderPass(inner.get());
    EXPECT_EQ(FContext->GetCurrentRenderPass(), inner.get());
    FContext->EndRenderPass();
    EXPECT_EQ(FContext->CurrentPass(), outer.get());
    // ResetRenderPasses empties the whole stack at once; EndRenderPass on an empty stack then
    // leaves no current pass and does not throw.
    FContext->ResetRenderPasses();
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
    FContext->EndRenderPass();
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
    FContext->EndRenderPass();
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

TEST_F(RenderPasses, ExecutingPassesRunsTheirIterationsBetweenBeginAndEnd)
{
    TPassControllerDouble listController, rectController, silentController;
    // With Iterations 0 the list pass still runs one iteration, numbered 0, as the expected events
    // show; the rect pass with 2 runs iterations 0 and 1.
    listController.Iterations = 0;
    rectController.Iterations = 2;
    // ListRendering makes the list pass call the render context's list callback instead of its
    // default one; RectToFBO makes the rect pass render through the controller, counted in
    // RectRenders, calling neither callback.
    rectController.Method = TRenderPassMethod::RectToFBO;
    listController.RenderProc = TRenderPassRenderingProc::ListRendering;
    TRenderPasses* table = FContext->RenderPasses();

    std::vector<std::string> events;
    // hook builds a callback that records its name followed by the iteration index it receives.
    auto hook = [&](const std::string& AName) {
        return [&events, AName](TContext3D*, int ACount, TRenderPass*) {
            events.push_back(AName + std::to_string(ACount));
        };
    };
    TRenderPass* list = NewPass(listController, TRenderPassType::Pre, "list");
    list->OnBeginRendering = hook("begin-list");
    list->OnEndRendering = hook("end-list");
    TRenderPass* rect = NewPass(rectController, TRenderPassType::Post, "rect");
    rect->OnBeginRendering = hook("begin-rect");
    // A pass without OnBeginRendering is not run at all.
    TRenderPass* silent = NewPass(silentController, TRenderPassType::Pre, "silent");
    table->Add("list", list);
    table->Add("rect", rect);
    table->Add("silent", silent);

    TRenderContext rc = TRenderContext::Create(
        FContext.get(), nullptr, [&](PRenderContext) { events.push_back("default"); },
        [&](PRenderContext) { events.push_back("list"); });

    // Pre processing runs only the enabled Pre passes with an OnBeginRendering hook: list runs
    // inside one controller begin and end, while silent is never started, so no frame is counted
    // for it.
    EXPECT_TRUE(FContext->PreProcessing(&rc));
    EXPECT_EQ(events, (std::vector<std::string>{"begin-list0", "list", "end-list0"}));
    EXPECT_EQ(listController.Begins, 1);
    EXPECT_EQ(listController.Ends, 1);
    EXPECT_EQ(silentController.FrameCount(), 0);

    events.clear();
    // The rect pass has no OnEndRendering, so only its begin events appear; the controller still
    // ends it once, after both iterations.
    EXPECT_TRUE(FContext->PostProcessing(&rc));
    EXPECT_EQ(events, (std::vector<std::string>{"begin-rect0", "begin-rect1"}));
    EXPECT_EQ(rectController.RectRenders, 2);
    EXPECT_EQ(rectController.Ends, 1);

    // With no Intermediate passes in the table this call reports true, a null render context makes
    // a Pre run report false, and after Clear pre processing reports false.
    EXPECT_TRUE(FContext->ExecuteRenderPasses(TRenderPassType::Intermediate, &rc));
    EXPECT_FALSE(FContext->ExecuteRenderPasses(TRenderPassType::Pre, nullptr));
    table->Clear();
    EXPECT_FALSE(FContext->PreProcessing(&rc));
}

TEST_F(RenderPasses, AFailingIterationStillEndsThePass)
{
    TPassControllerDouble controller;
    Owned<TRenderPass> pass(NewPass(controller, TRenderPassType::Pre));
    // The hook throws on the first iteration; the exception reaches the caller only after the pass
    // has been ended and taken off the context.
    pass->OnBeginRendering = [](TContext3D*, int, TRenderPass*) { throw Exception("iteration failed"); };
    TRenderContext rc;
    EXPECT_THROW(FContext->ExecuteRenderPass(pass.get(), &rc), Exception);
    EXPECT_EQ(controller.Ends, 1);
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

TEST_F(RenderPasses, IntermediatePassesAreListedOnce)
{
    TPassControllerDouble controller;
    Owned<TRenderPass> pass(NewPass(controller, TRenderPassType::Intermediate));
    // Adding the same pass twice keeps one entry, so it takes part in each draw only once.
    FContext->AddIntermediatePass(pass.get());
    FContext->AddIntermediatePass(pass.get());
    EXPECT_EQ(FContext->IntermediatePasses().size(), 1u);
}

// ---------------------------------------------------------------------------
// Passes in the draw entry

TEST_F(RenderPasses, ACurrentPassThatRefusesTheKindDrawsNothing)
{
    TPassControllerDouble refusing, intermediate;
    // The current pass refuses triangles, so the draw stops before any batch: no draw call, the
    // intermediate pass's material is never applied and the centre pixel stays black.
    refusing.RefuseTriangles = true;
    TColorMaterialSource source({0, 1, 0, 1});
    intermediate.Source = &source;
    Owned<TRenderPass> current(NewPass(refusing, TRenderPassType::Pre));
    Owned<TRenderPass> extra(NewPass(intermediate, TRenderPassType::Intermediate));
    FContext->AddIntermediatePass(extra.get());
    // Begun after the intermediate pass was added, so the current pass's refusal also keeps the
    // intermediate one from drawing.
    FContext->BeginRenderPass(current.get());

    TColorMaterial material({1, 0, 0, 1});
    DrawTriangle(CentreTriangle, &material);
    EXPECT_EQ(ContextDrawCalls.load(), 0);
    EXPECT_EQ(source.ColorMaterial()->Applied, 0);
    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), {0, 0, 0, 255}));
    FContext->EndRenderPass();
}

TEST_F(RenderPasses, APassMaterialReplacesTheObjectsMaterial)
{
    TPassControllerDouble controller;
    TColorMaterialSource source({0, 1, 0, 1});
    controller.Source = &source;
    Owned<TRenderPass> pass(NewPass(controller, TRenderPassType::Pre));
    TMaterial* told = nullptr;
    int notified = 0;
    // Called once for the draw with a null original, not the object's red material, and with the
    // pass's material as the new one.
    pass->OnApplyMaterial = [&](TMaterial* AOriginal, TMaterial* ANew) {
        ++notified;
        EXPECT_EQ(AOriginal, nullptr);
        told = ANew;
    };
    FContext->BeginRenderPass(pass.get());
    TColorMaterial material({1, 0, 0, 1});
    // The green source material is applied and reset once and the centre turns green, so the
    // object's red material was not used.
    DrawTriangle(CentreTriangle, &material);
    FContext->EndRenderPass();

    EXPECT_EQ(notified, 1);
    EXPECT_EQ(told, source.ColorMaterial());
    EXPECT_EQ(source.ColorMaterial()->Applied, 1);
    EXPECT_EQ(source.ColorMaterial()->Resets, 1);
    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), {0, 255, 0, 255}));
}

TEST_F(RenderPasses, TwoIntermediatePassesMakeOneDrawThreeBatches)
{
    TPassControllerDouble first, second, withoutMaterial;
    TColorMaterialSource firstSource({0, 1, 0, 1}), secondSource({0, 0, 1, 1});
    first.Source = &firstSource;
    second.Source = &secondSource;
    Owned<TRenderPass> a(NewPass(first, TRenderPassType::Intermediate));
    // b's controller has no material source and sits between the two passes that do.
    Owned<TRenderPass> b(NewPass(withoutMaterial, TRenderPassType::Intermediate));
    Owned<TRenderPass> c(NewPass(second, TRenderPassType::Intermediate));
    for (TRenderPass* p : {a.get(), b.get(), c.get()}) FContext->AddIntermediatePass(p);

    TColorMaterial material({1, 0, 0, 1});
    // This single draw makes three context draw calls, and each source's material is applied and
    // reset exactly once.
    DrawTriangle(CentreTriangle, &material);
    EXPECT_EQ(ContextDrawCalls.load(), 3);
    for (TColorMaterialSource* s : {&firstSource, &secondSource}) {
        EXPECT_EQ(s->ColorMaterial()->Applied, 1);
        EXPECT_EQ(s->ColorMaterial()->Resets, 1);
    }
    // The last intermediate pass drew last, with its own material.
    EXPECT_TRUE(NearColor(Pixel(Size / 2, Size / 2), {0, 0, 255, 255}));
}
