// Components made and named on several threads at once under one owner, as a
// program that loads models in the background into one scene: the owner's
// list, its name index and the free-notification links stay whole. (Freeing
// stays with the thread that owns the scene: a free tells every component of
// the owner, which another thread could be freeing at that moment.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform.Classes.h"
#include "Platform.Threads.h"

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

// A component of a class of its own that counts what it is told; its
// constructor takes a while after the base constructor has entered it in its
// owner's list (it names itself through the owner's index).
class TCountingComponent : public TComponent {
public:
    explicit TCountingComponent(TComponent* AOwner, bool AWantsInsertions = false) : TComponent(AOwner)
    {
        FLabel = "counting" + std::to_string(reinterpret_cast<uintptr_t>(this));
        if (AWantsInsertions) SetInsertNotification(true);
    }
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        ++(Operation == opInsert ? Inserted : Removed);
        TComponent::Notification(AComponent, Operation);
    }
    std::atomic<int> Inserted{0}, Removed{0};

private:
    std::string FLabel;
};

// Runs AWork on a worker while the main thread serves its queue, as an
// application loop does, and does AMain between two turns of its loop.
template <typename W, typename M>
void WhileMainThreadServes(W&& AWork, M&& AMain)
{
    std::atomic<bool> done{false};
    std::latch start(2);
    std::thread worker([&] {
        start.arrive_and_wait();
        AWork();
        done = true;
        // Wakes the loop below at once.
        TThread::Queue([] {});
    });
    start.arrive_and_wait();
    bool mainDone = false;
    while (!done) {
        if (mainDone) {
            CheckSynchronize(-1);
            continue;
        }
        mainDone = AMain();
        CheckSynchronize();
    }
    worker.join();
    while (!mainDone) mainDone = AMain();
    CheckSynchronize();
}

TEST(ComponentThreads, TheMainThreadFreesComponentsWhileAWorkerMakesThoseOfASubclass)
{
    constexpr int Count = 2000;
    TComponent owner(nullptr);
    std::vector<TComponent*> own;
    for (int i = 0; i < Count; ++i) own.push_back(new TComponent(&owner));
    std::vector<TCountingComponent*> made;
    size_t next = 0;
    WhileMainThreadServes(
        [&] {
            for (int i = 0; i < Count; ++i) made.push_back(new TCountingComponent(&owner));
        },
        [&] {
            // Each free tells every component of the owner, those still being
            // made too.
            if (next < own.size()) own[next++]->Free();
            return next == own.size();
        });
    EXPECT_EQ(owner.ComponentCount(), Count);
    for (int i = 0; i < Count; ++i) ASSERT_EQ(owner.Components(i), made[size_t(i)]) << i;
    // Made and in place: a free tells each of them.
    made.back()->Free();
    made.pop_back();
    for (TCountingComponent* c : made) ASSERT_GE(c->Removed.load(), 1);
}

TEST(ComponentThreads, WorkersInsertComponentsThatAskForInsertionsUnderOneOwner)
{
    constexpr int Workers = 2, PerWorker = 500;
    TComponent owner(nullptr);
    // Each worker makes listeners and plain components in turn: every
    // insertion is passed to the listeners of both workers listed so far.
    std::vector<std::vector<TCountingComponent*>> listeners(Workers);
    std::latch start(Workers);
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w)
        workers.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int i = 0; i < PerWorker; ++i) {
                listeners[size_t(w)].push_back(new TCountingComponent(&owner, true));
                new TComponent(&owner);
            }
        });
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(owner.ComponentCount(), Workers * PerWorker * 2);
    // Made now: one more insertion reaches every listener once.
    std::vector<int> before;
    for (const auto& list : listeners)
        for (TCountingComponent* c : list) before.push_back(c->Inserted.load());
    new TComponent(&owner);
    size_t k = 0;
    for (const auto& list : listeners)
        for (TCountingComponent* c : list) {
            ASSERT_EQ(c->Inserted.load(), before[k] + 1) << k;
            ++k;
        }
    // A worker's first listener heard every plain component its worker made after it.
    EXPECT_GE(listeners[0].front()->Inserted.load(), PerWorker);
}

TEST(ComponentThreads, AWorkerKeepsAddingWhileTheMainThreadFrees)
{
    constexpr int Count = 2000;
    TComponent owner(nullptr);
    std::vector<TComponent*> own;
    for (int i = 0; i < Count; ++i) own.push_back(new TComponent(&owner));
    std::vector<TComponent*> added;
    size_t next = 0;
    WhileMainThreadServes(
        [&] {
            for (int i = 0; i < Count; ++i) {
                added.push_back(new TComponent(nullptr));
                owner.InsertComponent(added.back());
            }
        },
        [&] {
            if (next == own.size()) return true;
            // Where the component sits, as a list view looks it up before it
            // removes its line, then the free.
            TComponent* c = own[next++];
            const int index = c->ComponentIndex();
            EXPECT_GE(index, 0);
            EXPECT_EQ(owner.Components(index), c);
            c->Free();
            return next == own.size();
        });
    ASSERT_EQ(owner.ComponentCount(), Count);
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(owner.Components(i), added[size_t(i)]) << i;
        EXPECT_EQ(added[size_t(i)]->ComponentIndex(), i);
    }
    owner.DestroyComponents();
    EXPECT_EQ(owner.ComponentCount(), 0);
}

} // namespace
