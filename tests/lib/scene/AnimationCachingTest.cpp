// Baking clips into frame buffers: the frames a clip stores and what they
// hold, compressed or not, the events of a bake, and a bake on another
// thread that stops when its model node is freed.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.AnimationCaching.h"
#include "Korvane.Context.Buffers.h"
#include "Korvane.Model.h"
#include "LogCapture.h"
#include "SkinTestModels.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;
using test::RigModel;
using test::Turn;

using F = TAnimationCachingFlag;

// Vertex 0 follows "Root", which the clip leaves alone; vertex 1 follows
// "Tip", which the clip turns a quarter turn about (2, 0, 0).
const std::vector<test::TVertexCase> TwoVertices = {{{1, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}};
const TPoint3D RestTip(3, 0, 0);
const TPoint3D TurnedTip = TPoint3D(1, 0, 0) * Turn + TPoint3D(2, 0, 0);

// The bytes of a frame's positions: inflated when compressed, else read
// back from its GPU buffer.
std::vector<uint8_t> FrameBytes(TMeshBufferObject* AFrame)
{
    if (AFrame->GetIsCompressed(TMeshBufferComponent::Vertex)) {
        Owned<TMemoryStream> inflated(AFrame->Decompress(TMeshBufferComponent::Vertex));
        return {inflated->Memory(), inflated->Memory() + inflated->Size()};
    }
    if (!AFrame->ComponentAvailable(TMeshBufferComponent::Vertex)) return {};
    TBufferObject* buffer = AFrame->GetComponent(TMeshBufferComponent::Vertex);
    std::vector<uint8_t> bytes(size_t(buffer->Size()));
    buffer->Bind();
    const void* mapped = buffer->SynchronizedMap(TBufferAccessMode::ReadOnly);
    if (mapped) std::memcpy(bytes.data(), mapped, bytes.size());
    buffer->SynchronizedUnmap();
    buffer->Unbind();
    return bytes;
}

// The packed points of AExpected are what ABytes hold, within rounding.
::testing::AssertionResult HoldsPoints(const std::vector<uint8_t>& ABytes, const std::vector<TPoint3D>& AExpected)
{
    if (ABytes.size() != AExpected.size() * 12)
        return ::testing::AssertionFailure() << ABytes.size() << " bytes for " << AExpected.size() << " points";
    for (size_t i = 0; i < AExpected.size(); ++i) {
        TPoint3D p;
        std::memcpy(&p, ABytes.data() + i * 12, 12);
        if ((p - AExpected[i]).Length() > 1e-5f)
            return ::testing::AssertionFailure() << "point " << i << " is (" << p.X << ", " << p.Y << ", " << p.Z
                                                 << ")";
    }
    return ::testing::AssertionSuccess();
}

// What a bake reported through its events.
struct TEvents {
    int Begun = 0, Ended = 0, Cached = 0;
    std::vector<int> BeginFrames, EndFrames;

    void Attach(TKorvaneAnimationCaching& ACaching)
    {
        ACaching.OnBeginAnimation = [this](TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState) { ++Begun; };
        ACaching.OnEndAnimation = [this](TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState) { ++Ended; };
        ACaching.OnBeginFrame = [this](TAnimationDef*, TKorvaneAnimation*, int k, int) { BeginFrames.push_back(k); };
        ACaching.OnEndFrame = [this](TAnimationDef*, TKorvaneAnimation*, int k, int) { EndFrames.push_back(k); };
        ACaching.OnCached = [this](TAnimationDef*, TKorvaneAnimation*, int, TAnimationBuffer*) { ++Cached; };
    }
};

// A bake's handler frees the model node, or the component that owns it (a
// progress dialog's Cancel that drops the model), or cancels the clip's
// caching: the bake stops at once, calls no further handler and touches
// nothing of the node; the node goes when the bake returns, and a cancelled
// clip is left unfinished.
TEST(AnimationCaching, AHandlerThatFreesTheNodeOrCancelsStopsTheBakeAtOnce)
{
    test::EnsureGLContext();
    const char* const handlers[] = {"OnBeginAnimation", "OnBeginFrame", "OnCached", "OnEndFrame"};
    for (const char* handler : handlers)
        for (const std::string what : {"node", "owner", "cancel"}) {
            SCOPED_TRACE(std::string(handler) + " frees the " + what);
            TModelDef* def = RigModel(TwoVertices);
            TAnimationDef* bend = test::AddBend(def, 0.05f, false);
            auto* owner = new TComponent(nullptr);
            auto* model = new TKorvaneModel(owner);
            model->LoadFromDefinition(def);
            TKorvaneAnimationCaching caching(def, {F::VertexPosition}, model);
            int calls = 0;
            bool acted = false;
            const auto act = [&] {
                ++calls;
                if (acted) return;
                acted = true;
                if (what == "node") model->Free();
                else if (what == "owner")
                    owner->Free();
                else
                    bend->CancelCaching();
                EXPECT_EQ(caching.Model(), model);
            };
            const std::string h = handler;
            if (h == "OnBeginAnimation")
                caching.OnBeginAnimation = [&](TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState) { act(); };
            else if (h == "OnBeginFrame")
                caching.OnBeginFrame = [&](TAnimationDef*, TKorvaneAnimation*, int, int) { act(); };
            else if (h == "OnCached")
                caching.OnCached = [&](TAnimationDef*, TKorvaneAnimation*, int, TAnimationBuffer*) { act(); };
            else
                caching.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, int, int) { act(); };
            int later = 0;
            if (h != "OnEndFrame") caching.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, int, int) { ++later; };
            caching.OnEndAnimation = [&](TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState) { ++later; };
            bend->Cache(&caching);
            EXPECT_EQ(calls, 1) << "the handler ran again after it stopped the bake";
            EXPECT_EQ(later, 0) << "a handler ran after the bake was stopped";
            if (what == "cancel") {
                EXPECT_NE(bend->BufferingState(), TAnimationBufferingState::Ready);
            }
            if (what != "owner") owner->Free();
        }
}

TEST(AnimationCaching, ClipsBakeOneFrameOfPositionsPerFrameFromTheirStart)
{
    test::EnsureGLContext();
    struct Case {
        const char* Name;
        float Seconds;
        bool Loop;
        TAnimationCachingFlags Flags;
        // The positions of each stored frame; none stored for no frames.
        std::vector<std::vector<TPoint3D>> Frames;
        int EventFrames;
    };
    const Case cases[] = {
        // Frame 0 is the clip's start, the last frame its end.
        {"two frames", 0.03f, false, {F::VertexPosition}, {{{1, 0, 0}, RestTip}, {{1, 0, 0}, TurnedTip}}, 2},
        {"two compressed frames", 0.03f, false, {F::VertexPosition, F::Compressed},
         {{{1, 0, 0}, RestTip}, {{1, 0, 0}, TurnedTip}}, 2},
        // At the end of its time a looping track is back at its start.
        {"two looping frames", 0.03f, true, {F::VertexPosition, F::Compressed},
         {{{1, 0, 0}, RestTip}, {{1, 0, 0}, RestTip}}, 2},
        // A clip of one frame has no interval between frames: it bakes its start.
        {"one frame", 0.01f, false, {F::VertexPosition, F::Compressed}, {{{1, 0, 0}, RestTip}}, 1},
        // Without positions the frames are played but nothing is stored.
        {"no positions", 0.03f, false, {F::Compressed}, {}, 2},
    };
    std::vector<std::vector<uint8_t>> uncompressed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelDef* def = RigModel(TwoVertices);
        TAnimationDef* bend = test::AddBend(def, c.Seconds, c.Loop);
        Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
        model->LoadFromDefinition(def);
        TKorvaneAnimationCaching caching(def, c.Flags, model.get());
        TEvents events;
        events.Attach(caching);
        bend->Cache(&caching);

        EXPECT_EQ(bend->FrameCount(), c.EventFrames);
        EXPECT_EQ(bend->BufferingState(), TAnimationBufferingState::Ready);
        std::vector<int> everyFrame;
        for (int k = 0; k < c.EventFrames; ++k) everyFrame.push_back(k);
        EXPECT_EQ(events.BeginFrames, everyFrame);
        EXPECT_EQ(events.EndFrames, everyFrame);
        EXPECT_EQ(events.Begun, 1);
        EXPECT_EQ(events.Ended, 1);
        EXPECT_EQ(events.Cached, int(c.Frames.size()));

        TMeshDef* bar = def->FindMeshById("Bar", true);
        if (c.Frames.empty()) {
            EXPECT_TRUE(!bend->Buffers() || bend->Buffers()->empty());
            EXPECT_EQ(bend->GetNextCacheFrame(bar, 0), nullptr);
            continue;
        }
        ASSERT_NE(bend->Buffers(), nullptr);
        const TAnimationBuffer& buffer = *bend->Buffers()->at(bar);
        ASSERT_EQ(buffer.Frames().size(), c.Frames.size());
        EXPECT_EQ(buffer.BufferedFrames(), int(c.Frames.size()));
        EXPECT_TRUE(buffer.IsBuffered());
        for (size_t k = 0; k < c.Frames.size(); ++k) {
            const std::vector<uint8_t> bytes = FrameBytes(buffer.Frames()[k].get());
            EXPECT_EQ(bytes.size(), 12u * 2) << "frame " << k;
            EXPECT_TRUE(HoldsPoints(bytes, c.Frames[k])) << "frame " << k;
            // Compressed frames inflate to the bytes the plain frames hold.
            if (!c.Flags.Contains(F::Compressed)) {
                uncompressed.push_back(bytes);
            } else if (!c.Loop && k < uncompressed.size()) {
                EXPECT_EQ(bytes, uncompressed[k]) << "frame " << k;
            }
        }
        // The meshes draw the baked frames now: the armature leaves them alone.
        model->AnimationManager()->PlayAnimation("Bend");
        model->GetFirstArmature()->AnimateSkin(nullptr);
        auto* node = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Bar"));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->MeshData().VertexBuffer().Vertices(1), RestTip);
    }
}

TEST(AnimationCaching, NothingIsBakedForAnAnimationWithoutAClip)
{
    TModelDef* def = RigModel(TwoVertices);
    Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    model->LoadFromDefinition(def);
    // Added after the node was built: the node has no clip for it.
    TAnimationDef* late = test::AddBend(def, 1);
    TKorvaneAnimationCaching caching(def, {F::VertexPosition, F::Compressed}, model.get());
    TEvents events;
    events.Attach(caching);
    late->Cache(&caching);
    EXPECT_EQ(events.Begun + events.Ended + events.Cached, 0);
    EXPECT_TRUE(events.BeginFrames.empty());
    EXPECT_EQ(late->BufferingState(), TAnimationBufferingState::None);

    Owned<TComponent> notAModel(new TComponent(nullptr));
    EXPECT_EQ(test::MessageOf([&] { TKorvaneAnimationCaching bad(def, {}, notAModel.get()); }),
              "failed to cache model animations - model not a valid TKorvaneModel");
}

// A clip too long to bake is refused before its first frame, whether frames
// would be stored or only played.
TEST(AnimationCaching, AClipOfTooManyFramesIsRefusedBeforeItsFirstFrame)
{
    for (const TAnimationCachingFlags flags :
         {TAnimationCachingFlags{F::Compressed}, TAnimationCachingFlags{F::VertexPosition}}) {
        TModelDef* def = RigModel(TwoVertices);
        TAnimationDef* endless = test::AddBend(def, 1.0e5f);
        Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
        model->LoadFromDefinition(def);
        TKorvaneAnimationCaching caching(def, flags, model.get());
        TEvents events;
        events.Attach(caching);
        ASSERT_GT(endless->ComputeFrameCount(), TAnimationBuffer::MaxFrameCount);
        EXPECT_NE(test::MessageOf([&] { endless->Cache(&caching); }).find("frames are more than 1048576"),
                  std::string::npos);
        EXPECT_TRUE(events.BeginFrames.empty());
    }
}

TEST(AnimationCaching, WithoutAModelNodeTheBakeBuildsOneAndLeavesTheDefinitionToItsHolder)
{
    // Frame buffers make their meshes static, which builds their GPU buffers.
    test::EnsureGLContext();
    Owned<TModelDef> def(RigModel(TwoVertices));
    TAnimationDef* bend = test::AddBend(def.get(), 0.03f);
    def->CacheAnimations({}, {F::VertexPosition, F::Compressed}, nullptr);
    ASSERT_EQ(bend->BufferingState(), TAnimationBufferingState::Ready);
    const TAnimationBuffer& buffer = *bend->Buffers()->at(def->FindMeshById("Bar", true));
    ASSERT_EQ(buffer.Frames().size(), 2u);
    EXPECT_TRUE(HoldsPoints(FrameBytes(buffer.Frames()[1].get()), {{1, 0, 0}, TurnedTip}));
    // The node made for the bake is gone; the definition is still whole.
    EXPECT_EQ(def->FindJointById("Tip")->Id(), "Tip");

    // A definition the node cannot be built from fails the bake, and stays with its holder too.
    Owned<TModelDef> broken(RigModel(TwoVertices));
    test::AddBend(broken.get(), 0.03f);
    Owned<TMeshDef> stray(new TMeshDef(nullptr));
    stray->SetId("Elsewhere");
    (*broken->Armatures())[0]->Controllers()[0]->SetTarget(stray.get());
    test::LogCapture log;
    EXPECT_EQ(test::MessageOf([&] { broken->CacheAnimations({}, {F::VertexPosition}, nullptr); }),
              "failed to link target to armature - control `Elsewhere` not found");
    EXPECT_EQ(broken->FindJointById("Tip")->Id(), "Tip");
}

TEST(AnimationCaching, FreeingTheModelNodeStopsABakeOnAnotherThreadAndWaitsForIt)
{
    struct Case {
        const char* Name;
        // A holder keeps the definition after the node goes; it has a second clip then.
        bool DefinitionStays;
    };
    const Case cases[] = {
        {"the node is the definition's only holder: both go, after the bake has left", false},
        {"the definition stays: none of its other clips is baked on the freed node", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelDef* def = RigModel(TwoVertices);
        // 200 seconds: far more frames than the bake gets to store.
        TAnimationDef* bend = test::AddBend(def, 200);
        Owned<TModelDef> holder;
        TAnimationDef* wave = nullptr;
        if (c.DefinitionStays) {
            def->SetIsStandalone(true);
            holder.reset(def);
            wave = test::AddTransformClip(def, "Wave", def->FindJointById("Root"), 200,
                                          {{0, TMatrix3D::Identity()}, {1, test::Translation(0, 1)}}, false);
        }
        Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
        model->LoadFromDefinition(def);

        std::mutex lock;
        std::condition_variable stored;
        int frames = 0;
        TAnimationCachingFactory saved = TModelDef::AnimationCachingFactory();
        TModelDef::AnimationCachingFactory() = [&](TModelDef* ADef, TAnimationCachingFlags AFlags,
                                                   TComponent* AModel) {
            auto* caching = new TKorvaneAnimationCaching(ADef, AFlags, AModel);
            caching->OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, int, int) {
                std::lock_guard guard(lock);
                ++frames;
                stored.notify_all();
            };
            return TOwned<TAnimationCaching>(caching);
        };
        TScopeGuard restore([&] { TModelDef::AnimationCachingFactory() = saved; });

        std::string failure;
        // Compressed frames: the bake makes no GL call off the main thread.
        std::thread baker([&] {
            try {
                def->CacheAnimations({}, {F::VertexPosition, F::Compressed}, model.get());
            } catch (const Exception& e) {
                failure = e.Message();
            }
        });
        {
            std::unique_lock guard(lock);
            stored.wait(guard, [&] { return frames > 0; });
        }
        const int total = bend->FrameCount();
        model.reset();
        baker.join();
        EXPECT_EQ(failure, "");
        EXPECT_GE(frames, 1);
        EXPECT_LT(frames, total);
        if (wave) {
            EXPECT_EQ(wave->BufferingState(), TAnimationBufferingState::None);
        }
    }
}

} // namespace
} // namespace korvane
