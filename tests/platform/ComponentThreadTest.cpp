// Components made and named on several threads at once under one owner, as a
// program that loads models in the background into one scene: the owner's
// list, its name index and the free-notification links stay whole. (Freeing
// stays with the thread that owns the scene: a free tells every component of
// the owner, which another thread could be freeing at that moment.)

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Platform.Classes.h"

using namespace korvane;

namespace {

constexpr int Threads = 4, PerThread = 300;

std::string NameOf(int AThread, int AIndex) { return "C" + std::to_string(AThread) + "_" + std::to_string(AIndex); }

TEST(ComponentThreads, OneOwnerTakesComponentsFromSeveralThreadsAtOnce)
{
    TComponent owner(nullptr);
    // Every component links itself to one shared component, as meshes link
    // to a shared material library.
    TComponent* shared = new TComponent(&owner);
    shared->SetName("Shared");
    std::atomic<int> takenCommonName{0}, refusedCommonName{0};
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::vector<TComponent*> made;
            for (int i = 0; i < PerThread; ++i) {
                TComponent* c = new TComponent(&owner);
                c->SetName(NameOf(t, i));
                shared->FreeNotification(c);
                made.push_back(c);
            }
            // One name, asked for by every thread: exactly one gets it.
            try {
                made[1]->SetName("Common");
                ++takenCommonName;
            } catch (const EComponentError&) {
                ++refusedCommonName;
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < PerThread; i += 3) owner.FindComponent(NameOf(t, i))->Free();

    const int freedPerThread = (PerThread + 2) / 3;
    EXPECT_EQ(owner.ComponentCount(), 1 + Threads * (PerThread - freedPerThread));
    EXPECT_EQ(takenCommonName.load(), 1);
    EXPECT_EQ(refusedCommonName.load(), Threads - 1);
    ASSERT_NE(owner.FindComponent("Common"), nullptr);
    int found = 0;
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < PerThread; ++i) {
            TComponent* c = owner.FindComponent(NameOf(t, i));
            const bool renamed = i == 1 && c == nullptr;
            if (i % 3 == 0 || renamed) continue;
            ASSERT_NE(c, nullptr) << NameOf(t, i);
            EXPECT_EQ(c->Owner(), &owner);
            ++found;
        }
    EXPECT_EQ(found, Threads * (PerThread - freedPerThread) - 1) << "all but the one renamed to Common";
    // The shared component's links: freeing it tells every component left,
    // and freeing the owner afterwards touches no freed link.
    shared->Free();
    owner.DestroyComponents();
    EXPECT_EQ(owner.ComponentCount(), 0);
}

} // namespace
