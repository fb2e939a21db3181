#include "Korvane.AnimationCaching.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Korvane.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"

namespace korvane {

TClass TKorvaneAnimationCaching::StaticClass()
{
    using T = TKorvaneAnimationCaching;
    static const TClassInfo<T> info("Korvane.AnimationCaching", [](auto& c) {
        c.Event("OnBeginAnimation", &T::OnBeginAnimation);
        c.Event("OnEndAnimation", &T::OnEndAnimation);
        c.Event("OnBeginFrame", &T::OnBeginFrame);
        c.Event("OnEndFrame", &T::OnEndFrame);
        c.Event("OnCached", &T::OnCached);
    });
    return &info;
}

// ---------------------------------------------------------------- the bakes under way

namespace {

// A bake object's model node: whether the node went (or was cleared) since,
// and the threads inside its Execute.
struct TBakeEntry {
    const TKorvaneModel* Model = nullptr;
    bool ModelGone = false;
    std::vector<std::thread::id> Threads;
};

struct TBakes {
    std::mutex Lock;
    std::condition_variable Left;
    // Every bake object, from its construction to its destruction: a bake
    // object outlives one Execute, and a later Execute must not find its
    // node freed.
    std::map<const TKorvaneAnimationCaching*, TBakeEntry> Entries;
};

TBakes& Bakes()
{
    static TBakes bakes;
    return bakes;
}

void RegisterBake(const TKorvaneAnimationCaching* ACaching, const TKorvaneModel* AModel)
{
    std::lock_guard lock(Bakes().Lock);
    Bakes().Entries[ACaching].Model = AModel;
}

void UnregisterBake(const TKorvaneAnimationCaching* ACaching)
{
    std::lock_guard lock(Bakes().Lock);
    Bakes().Entries.erase(ACaching);
}

// True once the node of ACaching is being freed or cleared.
bool BakeCancelled(const TKorvaneAnimationCaching* ACaching)
{
    std::lock_guard lock(Bakes().Lock);
    const auto it = Bakes().Entries.find(ACaching);
    return it == Bakes().Entries.end() || it->second.ModelGone;
}

// One Execute of a bake object on this thread, for its lifetime; Gone when
// the node went before it began (the bake must not touch it then).
class TBakeScope {
public:
    explicit TBakeScope(const TKorvaneAnimationCaching* ACaching) : FCaching(ACaching)
    {
        std::lock_guard lock(Bakes().Lock);
        const auto it = Bakes().Entries.find(FCaching);
        FGone = it == Bakes().Entries.end() || it->second.ModelGone;
        if (!FGone) it->second.Threads.push_back(std::this_thread::get_id());
    }
    ~TBakeScope()
    {
        if (FGone) return;
        TBakes& bakes = Bakes();
        std::lock_guard lock(bakes.Lock);
        if (const auto it = bakes.Entries.find(FCaching); it != bakes.Entries.end()) {
            auto& threads = it->second.Threads;
            if (const auto t = std::find(threads.begin(), threads.end(), std::this_thread::get_id());
                t != threads.end())
                threads.erase(t);
        }
        bakes.Left.notify_all();
    }
    TBakeScope(const TBakeScope&) = delete;
    TBakeScope& operator=(const TBakeScope&) = delete;

    bool Gone() const { return FGone; }
    // True once the node is being freed or cleared.
    bool Cancelled() const { return BakeCancelled(FCaching); }

private:
    const TKorvaneAnimationCaching* FCaching;
    bool FGone = false;
};

// The node AMesh and every mesh below it, depth first, until AProc answers
// false (then nothing of the node is touched further).
template <typename F>
bool ForEachMesh(TKorvaneMesh* AMesh, F&& AProc)
{
    if (!AProc(AMesh)) return false;
    for (TKorvaneMesh* mesh : AMesh->Meshes())
        if (!ForEachMesh(mesh, AProc)) return false;
    return true;
}

} // namespace

void CancelModelBakes(const TKorvaneModel* AModel)
{
    if (!AModel) return;
    TBakes& bakes = Bakes();
    std::unique_lock lock(bakes.Lock);
    const auto here = std::this_thread::get_id();
    // Every bake object of the node stops, and starts no other Execute on it.
    // Not waited for: a bake on this thread, and a bake whose thread waits in
    // Synchronize for the very work this thread runs (its handler asked the
    // main thread to free the node). Each sees the cancel when it comes back
    // and leaves without touching the node.
    const auto othersInside = [&] {
        bool inside = false;
        for (auto& [caching, entry] : bakes.Entries) {
            if (entry.Model != AModel) continue;
            entry.ModelGone = true;
            inside = inside || std::any_of(entry.Threads.begin(), entry.Threads.end(), [&](std::thread::id AId) {
                         return AId != here && !ServingSynchronizeOf(AId);
                     });
        }
        return inside;
    };
    // A bake may need the main thread (GL work of what it frees) on its way out.
    WaitServingSynchronize(lock, bakes.Left, [&] { return !othersInside(); });
    // The node's address may serve another node later: nothing points to it any more.
    for (auto& [caching, entry] : bakes.Entries)
        if (entry.Model == AModel) entry.Model = nullptr;
}

// ---------------------------------------------------------------- TKorvaneAnimationCaching

TKorvaneAnimationCaching::TKorvaneAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel)
    : FModelDef(ADef), FFlags(AFlags)
{
    if (AModel) {
        FModel = dynamic_cast<TKorvaneModel*>(AModel);
        if (!FModel) throw Exception("failed to cache model animations - model not a valid TKorvaneModel");
        RegisterBake(this, FModel);
        return;
    }
    TOwned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    try {
        model->LoadFromDefinition(ADef);
    } catch (...) {
        // The node goes, the definition stays with whoever asked for the bake.
        model->DetachDefinition();
        throw;
    }
    FModel = model.release();
    FIsModelTemp = true;
    RegisterBake(this, FModel);
}

TKorvaneAnimationCaching::~TKorvaneAnimationCaching() { UnregisterBake(this); }

void TKorvaneAnimationCaching::BeforeDestruction()
{
    if (FIsModelTemp && FModel) {
        // The definition stays with whoever asked for the bake.
        FModel->DetachDefinition();
        FModel->Free();
    }
    FModel = nullptr;
    TAnimationCaching::BeforeDestruction();
}

bool TKorvaneAnimationCaching::Stopped() const
{
    // The node's state is read only while its free has not begun: a node
    // freed through another thread's Synchronize may be gone by now.
    return BakeCancelled(this) || !FModel || FModel->Freeing() || (FAnimDef && FAnimDef->CachingCancelled());
}

void TKorvaneAnimationCaching::BeginFrame(int ACurrent, int ATotal)
{
    if (OnBeginFrame) OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TKorvaneAnimationCaching::Pose(int ACurrent)
{
    TSkeletonKeyAnimation* skeleton = FAnimation->Skeleton();
    if (ACurrent == 0) {
        // The clip's start: the keys at time 0, without a step.
        for (TPropertyKeyAnimation* inter : skeleton->Interpolators()) {
            inter->SetTiming(0, 0, 0);
            inter->ApplyFrame();
        }
    } else {
        skeleton->ProcessAnimationRemote(FLastTime, float(FFrameTime));
        FLastTime += FFrameTime;
    }
    for (int i = 0; i < FModel->ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TKorvaneArmature*>(FModel->Components(i))) armature->AnimateSkin(FMeshBuffers);
}

void TKorvaneAnimationCaching::EndFrame(int ACurrent, int ATotal)
{
    std::exception_ptr failure;
    bool stopped = false;
    ForEachMesh(FModel, [&](TKorvaneMesh* AMesh) {
        TMeshDef* def = AMesh->MeshDef();
        TAnimationBuffer* buffer = def ? FAnimDef->StartCaching(def) : nullptr;
        if (!buffer || failure) return true;
        // The captured positions; else the mesh's own shape, which a static
        // mesh keeps in its definition.
        const TVertexBuffer* vertices = &AMesh->MeshData().VertexBuffer();
        const TIndexBuffer* indices = &AMesh->MeshData().IndexBuffer();
        if (vertices->Length() == 0 && def->GetVertexSource()) vertices = def->GetVertexSource();
        if (indices->Length() == 0 && def->GetIndexSource()) indices = def->GetIndexSource();
        if (FMeshBuffers)
            if (const auto it = FMeshBuffers->find(def); it != FMeshBuffers->end()) vertices = it->second.get();
        try {
            FAnimDef->CacheFrame(buffer, vertices, indices, FFlags);
            if (OnCached) {
                OnCached(FAnimDef, FAnimation, ACurrent, buffer);
                stopped = Stopped();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (stopped) return false;
        // The buffer is complete once its last frame is in, whatever happened above.
        if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached) FAnimDef->StopCaching(buffer);
        return true;
    });
    if (failure) std::rethrow_exception(failure);
    if (stopped) return;
    FTotalTime += FFrameTime;
    if (OnEndFrame) OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TKorvaneAnimationCaching::Execute(TAnimationDef* AAnimDef)
{
    if (!AAnimDef || !FModel) return;
    // From here on a node being freed waits for this Execute to leave; a node
    // freed before must not be touched at all.
    TBakeScope bake(this);
    // A free of the node marks it before its destruction tells the bakes: a
    // clip begun in between would be left half made. The node stays while this
    // scope is registered, so asking it is safe here.
    if (bake.Gone() || FModel->Freeing()) return;
    // A handler may free the node (or its parent, its form): on this thread
    // nothing goes before the bake returns, and the bake stops at once.
    TFreeHold hold(FModel);
    FAnimDef = AAnimDef;
    AAnimDef->PrepareAnimationData();
    TKorvaneAnimationManager* manager = FModel->AnimationManager();
    FAnimation = manager ? manager->GetAnimation(AAnimDef) : nullptr;
    const int frames = AAnimDef->FrameCount();
    if (!FAnimation || frames < 1) return;
    // Frames are played one by one even when none is stored: a clip's length
    // from a file must not keep the bake busy for billions of them.
    if (frames > TAnimationBuffer::MaxFrameCount)
        throw Exception(Format("failed to cache animation %s: %d frames are more than %d", AAnimDef->Id(), frames,
                               TAnimationBuffer::MaxFrameCount));
    FTotalTime = 0;
    FLastTime = 0;
    // n frames span the clip with n - 1 intervals; one frame has none.
    FFrameTime = frames > 1 ? AAnimDef->Duration() / (frames - 1) : 0;

    // The clip becomes current, so that the skinning follows its settings,
    // but is not started: the animation timer must not move the joints while
    // the bake steps them itself.
    TKorvaneAnimation* previous = manager->CurrentClip();
    if (FAnimation->IsRunning()) FAnimation->Stop();
    manager->SetCurrent(FAnimation);
    // A cancelled bake touches neither the node nor the clip on its way out:
    // either may have been freed while it waited for the main thread.
    TScopeGuard restore([&] {
        if (!bake.Cancelled() && manager->CurrentClip() == FAnimation) manager->SetCurrent(previous);
    });
    if (OnBeginAnimation) {
        OnBeginAnimation(FAnimDef, FAnimation, TAnimationCachingState::Started);
        if (Stopped()) return;
    }

    const bool positions = FFlags.Contains(TAnimationCachingFlag::VertexPosition);
    TSkinBuffers buffers;
    if (positions) {
        ForEachMesh(FModel, [&](TKorvaneMesh* AMesh) {
            const TVertexBuffer& own = AMesh->MeshData().VertexBuffer();
            if (own.Length() < 1 || !AMesh->MeshDef()) return true;
            auto copy = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, own.Length());
            for (int i = 0; i < own.Length(); ++i) copy->SetVertices(i, own.Vertices(i));
            buffers[AMesh->MeshDef()] = std::move(copy);
            return true;
        });
        FMeshBuffers = &buffers;
        AAnimDef->InitializeCaching(FModel->ModelDef());
    } else {
        // Nothing is captured: the definition is finished at once, without frames.
        AAnimDef->FinalizeCaching();
    }
    const auto resetCaching = [&] {
        for (TPropertyKeyAnimation* inter : FAnimation->Skeleton()->Interpolators()) inter->ResetCaching();
    };
    resetCaching();
    bool cancelled = false;
    {
        TScopeGuard finish([&] {
            FMeshBuffers = nullptr;
            if (bake.Cancelled()) return;
            resetCaching();
            if (!cancelled) AAnimDef->FinalizeCaching();
        });
        for (int k = 0; k < frames; ++k) {
            if (Stopped()) {
                cancelled = true;
                break;
            }
            BeginFrame(k, frames);
            if (Stopped()) {
                cancelled = true;
                break;
            }
            // The frame is closed also when posing fails; then the failure goes on.
            std::exception_ptr failure;
            try {
                Pose(k);
            } catch (...) {
                failure = std::current_exception();
            }
            EndFrame(k, frames);
            if (failure) std::rethrow_exception(failure);
            if (Stopped()) {
                cancelled = true;
                break;
            }
        }
    }
    if (!cancelled && !bake.Cancelled() && OnEndAnimation) OnEndAnimation(FAnimDef, FAnimation, TAnimationCachingState::Finished);
}

namespace units {

void AnimationCachingInitialize()
{
    RegisterClass(TKorvaneAnimationCaching::StaticClass());
    TModelDef::AnimationCachingFactory() = [](TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel) {
        return TOwned<TAnimationCaching>(new TKorvaneAnimationCaching(ADef, AFlags, AModel));
    };
}

void AnimationCachingFinalize()
{
    TModelDef::AnimationCachingFactory() = nullptr;
    UnRegisterClass(TKorvaneAnimationCaching::StaticClass());
}

} // namespace units

} // namespace korvane
