// Scene work on worker threads against the main thread, as a program does it:
// clips baked in the background while the user closes their models, and
// definitions loaded on workers while the main thread makes their materials.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

} // namespace
} // namespace korvane
