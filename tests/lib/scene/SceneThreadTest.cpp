// Scene work on worker threads against the main thread, as a program does it:
// clips baked in the background while the user closes their models, and
// definitions loaded on workers while the main thread makes their materials.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GLTestHarness.h"
#include "HeadlessApplication.h"
#include "Korvane.Animation.h"
#include "Korvane.AnimationCaching.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"
#include "Platform.Threads.h"
#include "SkinTestModels.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;

const std::vector<test::TVertexCase> BentBarVertices = {{{1, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}};

// Runs AWork on a worker while the main thread serves its queue as an
// application loop does, calling AEachTurn between two turns of the loop
// (nothing by default): the loop waits for posted work, and the worker's
// last post wakes it when it is done.
template <typename W>
void ServeWhileWorking(W&& AWork, const std::function<void()>& AEachTurn = {})
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        AWork();
        done = true;
        TThread::Queue([] {});
    });
    while (!done) {
        if (AEachTurn) AEachTurn();
        CheckSynchronize(-1);
    }
    worker.join();
    CheckSynchronize();
}

// Bakes ADef's clips for AModel into compressed frames (no GL call off the
// main thread) on a worker while the main thread serves its queue; answers
// the bake's failure, empty when none.
std::string BakeCompressedWhileServing(TModelDef* ADef, TKorvaneModel* AModel)
{
    std::string failure;
    ServeWhileWorking([&] {
        try {
            ADef->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed},
                                  AModel);
        } catch (const Exception& e) {
            failure = e.Message();
        }
    });
    return failure;
}

// Installs a bake factory for the test's lifetime; AAttach sets each bake's handlers.
class TBakeFactoryScope {
public:
    explicit TBakeFactoryScope(std::function<void(TKorvaneAnimationCaching&)> AAttach)
        : FSaved(TModelDef::AnimationCachingFactory())
    {
        TModelDef::AnimationCachingFactory() = [AAttach](TModelDef* ADef, TAnimationCachingFlags AFlags,
                                                         TComponent* AModel) {
            auto* caching = new TKorvaneAnimationCaching(ADef, AFlags, AModel);
            AAttach(*caching);
            return TOwned<TAnimationCaching>(caching);
        };
    }
    ~TBakeFactoryScope() { TModelDef::AnimationCachingFactory() = FSaved; }
    TBakeFactoryScope(const TBakeFactoryScope&) = delete;
    TBakeFactoryScope& operator=(const TBakeFactoryScope&) = delete;

private:
    TAnimationCachingFactory FSaved;
};

// The order a program's user might close things in, from the test's seed.
std::vector<int> Shuffled(int ACount)
{
    std::vector<int> order(static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i) order[size_t(i)] = i;
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

TEST(SceneThreads, BakesOnWorkersStopWhenTheirModelNodesAreFreedInAnyOrder)
{
    constexpr int Models = 3;
    const std::vector<test::TVertexCase> vertices = {{{1, 0, 0}, {{"Root", 1}}}, {{3, 0, 0}, {{"Tip", 1}}}};
    std::vector<TModelDef*> defs;
    std::vector<Owned<TKorvaneModel>> models;
    std::vector<TAnimationDef*> bends;
    for (int m = 0; m < Models; ++m) {
        TModelDef* def = test::RigModel(vertices);
        // Far more frames than a bake gets to store before its node goes.
        bends.push_back(test::AddBend(def, 200));
        models.emplace_back(new TKorvaneModel(nullptr));
        models.back()->LoadFromDefinition(def);
        defs.push_back(def);
    }

    std::mutex lock;
    std::condition_variable stored;
    std::map<TModelDef*, int> frames;
    TAnimationCachingFactory saved = TModelDef::AnimationCachingFactory();
    TModelDef::AnimationCachingFactory() = [&](TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel) {
        auto* caching = new TKorvaneAnimationCaching(ADef, AFlags, AModel);
        caching->OnEndFrame = [&, ADef](TAnimationDef*, TKorvaneAnimation*, int, int) {
            {
                std::lock_guard guard(lock);
                ++frames[ADef];
                stored.notify_all();
            }
            // Each further frame needs the main thread, which serves workers
            // only while it waits for a freed node's bake to leave: no bake
            // runs on to its last frame before its own node goes, however the
            // threads are scheduled, and the frees must serve these calls.
            TThread::Synchronize([] {});
        };
        return TOwned<TAnimationCaching>(caching);
    };
    TScopeGuard restore([&] { TModelDef::AnimationCachingFactory() = saved; });

    std::vector<std::string> failures(static_cast<size_t>(Models));
    std::vector<std::thread> bakers;
    for (int m = 0; m < Models; ++m)
        bakers.emplace_back([&, m] {
            try {
                // Compressed frames: the bake makes no GL call off the main thread.
                defs[size_t(m)]->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition,
                                                      TAnimationCachingFlag::Compressed},
                                                 models[size_t(m)].get());
            } catch (const Exception& e) {
                failures[size_t(m)] = e.Message();
            }
        });
    {
        std::unique_lock guard(lock);
        stored.wait(guard, [&] {
            return std::all_of(defs.begin(), defs.end(), [&](TModelDef* d) { return frames[d] > 0; });
        });
    }
    // The frame counts are known once the bakes have begun.
    std::vector<int> totals;
    for (TAnimationDef* bend : bends) totals.push_back(bend->FrameCount());
    for (int m : Shuffled(Models)) models[size_t(m)].reset();
    for (std::thread& baker : bakers) baker.join();
    for (int m = 0; m < Models; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(failures[size_t(m)], "");
        std::lock_guard guard(lock);
        EXPECT_GE(frames[defs[size_t(m)]], 1);
        EXPECT_LT(frames[defs[size_t(m)]], totals[size_t(m)]);
    }
}

// A mesh that notes the thread on which its material source joins it.
class TNotingMesh : public TKorvaneMesh {
public:
    using TKorvaneMesh::TKorvaneMesh;
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        if (Operation == opInsert) {
            std::lock_guard guard(FLock);
            FJoined[AComponent] = std::this_thread::get_id();
        }
        TKorvaneMesh::Notification(AComponent, Operation);
    }
    std::thread::id ThreadOf(TComponent* AComponent) const
    {
        std::lock_guard guard(FLock);
        const auto it = FJoined.find(AComponent);
        return it == FJoined.end() ? std::thread::id() : it->second;
    }

private:
    mutable std::mutex FLock;
    std::map<TComponent*, std::thread::id> FJoined;
};

TEST(SceneThreads, DefinitionsLoadOnWorkersWhileTheMainThreadMakesTheirMaterials)
{
    constexpr int Workers = 3;
    Owned<TModelDef> model(new TModelDef());
    auto* material = new TMaterialDef();
    material->SetId("mat");
    model->AddMaterial("mat", material);
    // Each worker builds a tree of its own: naming a node changes its owner's
    // table of names, which is not shared between threads.
    std::vector<Owned<TComponent>> owners;
    std::vector<TMeshDef*> defs;
    std::vector<TNotingMesh*> meshes;
    for (int w = 0; w < Workers; ++w) {
        auto* def = new TMeshDef(model.get());
        def->SetId("tri" + std::to_string(w));
        def->AddPolygon(T3DPolygon{TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, float(w))});
        model->AddMesh(def);
        TOwned<TMaterialRefDef> ref = MakeOwned<TMaterialRefDef>();
        ref->SetReference(material);
        def->SetMaterial(std::move(ref));
        defs.push_back(def);
        owners.emplace_back(new TComponent(nullptr));
        meshes.push_back(new TNotingMesh(owners.back().get()));
    }

    std::latch start(Workers + 1);
    std::atomic<int> done{0};
    std::vector<std::string> failures(static_cast<size_t>(Workers));
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w)
        workers.emplace_back([&, w] {
            start.arrive_and_wait();
            try {
                meshes[size_t(w)]->LoadFromDefinition(defs[size_t(w)]);
            } catch (const Exception& e) {
                failures[size_t(w)] = e.Message();
            }
            ++done;
        });
    start.arrive_and_wait();
    // The main thread serves its queue as an application loop does.
    while (done < Workers) CheckSynchronize(10);
    for (std::thread& worker : workers) worker.join();

    for (int w = 0; w < Workers; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(failures[size_t(w)], "");
        TNotingMesh* mesh = meshes[size_t(w)];
        ASSERT_NE(mesh->MaterialSource(), nullptr);
        EXPECT_EQ(mesh->MaterialSource()->Owner(), mesh);
        EXPECT_EQ(mesh->ThreadOf(mesh->MaterialSource()), std::this_thread::get_id());
        EXPECT_EQ(mesh->MeshDef(), defs[size_t(w)]);
    }
}

TEST(SceneThreads, ABakeHasTheMainThreadFreeWhatItBakesAndStopsThere)
{
    struct Case {
        const char* Name;
        bool FreeDefinition;
        // The handler whose Synchronize frees.
        const char* Handler;
    };
    const Case cases[] = {
        {"the model node, and its definition with it", false, "OnEndFrame"},
        {"the model node, from OnBeginFrame", false, "OnBeginFrame"},
        {"the model node, from OnCached", false, "OnCached"},
        {"the node's definition; the node stays and shows nothing", true, "OnEndFrame"},
    };
    // A bake makes its meshes static: the main thread builds their GPU copies.
    test::EnsureGLContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelDef* def = test::RigModel(BentBarVertices);
        // Far more frames than the bake gets to: it stops at the free.
        test::AddBend(def, 200);
        auto* model = new TKorvaneModel(nullptr);
        Owned<TKorvaneModel> kept;
        if (c.FreeDefinition) kept.reset(model);
        model->LoadFromDefinition(def);

        std::atomic<bool> freed{false};
        std::atomic<int> begunAfterFree{0};
        const std::string handler = c.Handler;
        TBakeFactoryScope factory([&](TKorvaneAnimationCaching& ACaching) {
            // The bake's handler has the main thread free what it bakes, as
            // a program does when its user closes a model from a bake's
            // progress report.
            const auto freeAt = [&](int AFrame) {
                if (AFrame != 1 || freed) return;
                TThread::Synchronize([&] {
                    if (c.FreeDefinition) def->Free();
                    else model->Free();
                    freed = true;
                });
            };
            ACaching.OnBeginFrame = [&, freeAt](TAnimationDef*, TKorvaneAnimation*, int AFrame, int) {
                if (freed) ++begunAfterFree;
                if (handler == "OnBeginFrame") freeAt(AFrame);
            };
            ACaching.OnCached = [&, freeAt](TAnimationDef*, TKorvaneAnimation*, int AFrame, TAnimationBuffer*) {
                if (handler == "OnCached") freeAt(AFrame);
            };
            ACaching.OnEndFrame = [&, freeAt](TAnimationDef*, TKorvaneAnimation*, int AFrame, int) {
                if (handler == "OnEndFrame") freeAt(AFrame);
            };
        });
        const std::string failure = BakeCompressedWhileServing(def, model);
        EXPECT_TRUE(freed);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(begunAfterFree, 0);
        if (kept) {
            EXPECT_EQ(kept->ModelDef(), nullptr);
            EXPECT_EQ(kept->AnimationManager() ? kept->AnimationManager()->GetAnimation("Bend") : nullptr, nullptr);
        }
    }
}

TEST(SceneThreads, ANodeDrawsItsClipWhileAWorkerBakesTheClipIntoGPUFrames)
{
    test::EnsureGLContext();
    Owned<TModelDef> def(test::RigModel(BentBarVertices));
    def->SetIsStandalone(true);
    TAnimationDef* bend = test::AddBend(def.get(), 0.5f);
    Owned<TKorvaneModel> baked(new TKorvaneModel(nullptr));
    baked->LoadFromDefinition(def.get());
    Owned<TKorvaneModel> shown(new TKorvaneModel(nullptr));
    shown->LoadFromDefinition(def.get());
    ASSERT_NE(shown->AnimationManager()->PlayAnimation("Bend"), nullptr);
    TMeshDef* bar = def->FindMeshById("Bar", true);

    std::string failure;
    int drawnWhileBaking = 0;
    // Plain frames: each is made on the GPU, on the main thread. After each,
    // while the bake waits for it (so it cannot have finished), the main
    // thread looks the other node's frame up as its draw does.
    TBakeFactoryScope factory([&](TKorvaneAnimationCaching& ACaching) {
        ACaching.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, int, int) {
            TThread::Synchronize([&] {
                // What a mesh of the node looks up to draw: no frame before the bake is done.
                EXPECT_EQ(shown->CurrentCachedFrame(bar), nullptr);
                ++drawnWhileBaking;
            });
        };
    });
    ServeWhileWorking([&] {
        try {
            def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, baked.get());
        } catch (const Exception& e) {
            failure = e.Message();
        }
    });
    EXPECT_EQ(failure, "");
    EXPECT_GE(drawnWhileBaking, 1);
    ASSERT_EQ(bend->BufferingState(), TAnimationBufferingState::Ready);
    ASSERT_GT(bend->FrameCount(), 1);
    EXPECT_EQ(bend->Buffers()->at(bar)->BufferedFrames(), bend->FrameCount());
    EXPECT_NE(shown->CurrentCachedFrame(bar), nullptr);
}

// A user closes a model from another thread's queued call while its bake
// reports each frame through Synchronize: the free waits for the bake to
// leave, and serves the bake's report, which may wait in the queue behind it.
TEST(SceneThreads, AModelNodeIsFreedFromAQueuedCallWhileItsBakeReportsProgress)
{
    test::EnsureGLContext();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TModelDef* def = test::RigModel(BentBarVertices);
        // Far more frames than the bake gets to: it stops at the free.
        test::AddBend(def, 200);
        auto* model = new TKorvaneModel(nullptr);
        model->LoadFromDefinition(def);
        bool freed = false;
        int reports = 0;
        TBakeFactoryScope factory([&](TKorvaneAnimationCaching& ACaching) {
            ACaching.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, int AFrame, int) {
                if (AFrame == 1)
                    test::PostFromThread([&] {
                        model->Free();
                        freed = true;
                    });
                TThread::Synchronize([&] { ++reports; });
            };
        });
        const std::string failure = BakeCompressedWhileServing(def, model);
        EXPECT_TRUE(freed);
        EXPECT_EQ(failure, "");
        EXPECT_GE(reports, 1);
    }
}

TEST(SceneThreads, FreeingADefinitionStopsItsNodesBakeBeforeClearingTheNode)
{
    test::EnsureGLContext();
    TModelDef* def = test::RigModel(BentBarVertices);
    TAnimationDef* bend = test::AddBend(def, 200);
    Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    model->LoadFromDefinition(def);
    std::mutex lock;
    std::condition_variable stored;
    int frames = 0;
    TBakeFactoryScope factory([&](TKorvaneAnimationCaching& ACaching) {
        ACaching.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, int AFrame, int) {
            {
                std::lock_guard guard(lock);
                ++frames;
                stored.notify_all();
            }
            // From its third frame on, each frame waits for the main thread,
            // which serves only while it waits for the bake to stop: the bake
            // cannot run to its end, and its second and third frames read
            // the definition while the main thread frees it.
            if (AFrame >= 2) TThread::Synchronize([] {});
        };
    });
    std::string failure;
    std::thread baker([&] {
        try {
            def->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed},
                                 model.get());
        } catch (const Exception& e) {
            failure = e.Message();
        }
    });
    {
        std::unique_lock guard(lock);
        stored.wait(guard, [&] { return frames > 0; });
    }
    const int total = bend->FrameCount();
    // The bake reads the definition through the node's meshes and joints
    // until it has stopped.
    def->Free();
    baker.join();
    EXPECT_EQ(failure, "");
    EXPECT_LT(frames, total);
    EXPECT_EQ(model->ModelDef(), nullptr);
}

TEST(SceneThreads, BakesOnAWorkerReadTheMeshBuffersThatTheMainThreadBuilds)
{
    test::EnsureGLContext();
    constexpr int Models = 8;
    std::vector<Owned<TModelDef>> defs;
    std::vector<Owned<TKorvaneModel>> models;
    for (int m = 0; m < Models; ++m) {
        defs.emplace_back(test::RigModel(BentBarVertices));
        defs.back()->SetIsStandalone(true);
        test::AddBend(defs.back().get(), 0.05f);
        models.emplace_back(new TKorvaneModel(nullptr));
        models.back()->LoadFromDefinition(defs.back().get());
    }
    std::vector<std::string> failures(Models);
    // Each bake makes its meshes static, which queues their GPU copies for
    // the main thread, and reads what those copies are to share.
    ServeWhileWorking([&] {
        for (int m = 0; m < Models; ++m) {
            try {
                defs[size_t(m)]->CacheAnimations(
                    {}, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed},
                    models[size_t(m)].get());
            } catch (const Exception& e) {
                failures[size_t(m)] = e.Message();
            }
        }
    });
    for (int m = 0; m < Models; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(failures[size_t(m)], "");
        TMeshDef* bar = defs[size_t(m)]->FindMeshById("Bar", true);
        EXPECT_TRUE(bar->IsStatic());
        EXPECT_NE(bar->BufferObject(), nullptr);
        TAnimationDef* bend = (*defs[size_t(m)]->Animations())[0].get();
        EXPECT_EQ(bend->BufferingState(), TAnimationBufferingState::Ready);
    }
}

} // namespace
} // namespace korvane
