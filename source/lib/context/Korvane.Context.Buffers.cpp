/*
 * Declares the abstract GPU buffer interface and the global hook that picks the class real buffers
 * are created from. It also provides TMeshBufferObject, which keeps one lazily created buffer and
 * one optional compressed stream per mesh component, guarded by a recursive mutex. All GL work is
 * sent to the main thread through OnGLThread. A mesh buffer can borrow another's objects, with
 * both holding the same pointers until ClearAssignedBufferObject releases them. It can also share
 * the "All" vertex buffer of another buffer's StaticBuffer, with FVerticesShared marking that slot
 * as not owned.
 */
#include "Korvane.Context.Buffers.h"

#include <memory>

#include "Korvane.Context.FrameCompression.h"
#include "Platform.Threads.h"
#include "Platform.Finally.h"

namespace korvane {

// Null until a backend unit installs a class. Its Finalize puts back the abstract base, not null.
const TBufferObjectClass* BufferObjectClass = nullptr;

const TBufferObjectClass& InstalledBufferObjectClass()
{
    if (!BufferObjectClass) throw EContext3DException("no GPU buffer object class is installed");
    return *BufferObjectClass;
}

// ---------------------------------------------------------------------------
// TBufferObject: abstract

TBufferObject* TBufferObjectClass::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext) const
{
    return Construct<TBufferObject>(AUsage, ATarget, AContext);
}

TClass TBufferObject::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info = *new TClassInfo<TBufferObject, TBufferObjectClass>("Korvane.Context.Buffers");
    return &info;
}

// Resets the size to 0, so Bind reports 0 until data is pushed.
void TBufferObject::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
{
    FUsage = AUsage;
    FTarget = ATarget;
    FContext = AContext;
    FSize = 0;
}

// Throws for every abstract method, naming the runtime class, for example "Abstract Error:
// TBufferObject.Bind".
void TBufferObject::AbstractCall(const char* AName) const
{
    throw EAbstractError(Format("Abstract Error: %s.%s", ClassName(), AName));
}

intptr_t TBufferObject::Bind() { AbstractCall("Bind"); }
void TBufferObject::Unbind() { AbstractCall("Unbind"); }
void TBufferObject::Push(const void*, intptr_t) { AbstractCall("Push"); }
void* TBufferObject::SynchronizedMap(TBufferAccessMode) { AbstractCall("SynchronizedMap"); }
void TBufferObject::SynchronizedUnmap() { AbstractCall("SynchronizedUnmap"); }
void TBufferObject::Clear() { AbstractCall("Clear"); }
void TBufferObject::LinkWithBindingPoint(uint32_t, bool) { AbstractCall("LinkWithBindingPoint"); }
void TBufferObject::LinkWithShaderProgram(TShaderProgram*, const std::string&, const void*, uint32_t, bool)
{
    AbstractCall("LinkWithShaderProgram");
}

// RunFinally unbinds even if Push throws. If Bind itself throws, for example because the buffer is
// already bound, no Unbind is attempted.
void PushBound(TBufferObject* ABuffer, const void* AData, intptr_t ASize)
{
    ABuffer->Bind();
    RunFinally([&] { ABuffer->Push(AData, ASize); }, [ABuffer] { ABuffer->Unbind(); });
}

// ---------------------------------------------------------------------------
// TMeshBufferObject

namespace {
// GL work runs on the main thread, which owns the GL context: from another
// thread it is handed over and waited for.
template <typename F>
auto OnGLThread(F&& work) -> decltype(work())
{
    using R = decltype(work());
    if constexpr (std::is_void_v<R>) {
        TThread::Synchronize(work);
    } else {
        R result{};
        TThread::Synchronize([&] { result = work(); });
        return result;
    }
}

// Turns a component into an array index and throws EArgumentException when it is not below
// MeshBufferComponentCount. Every per-component array access goes through this check.
size_t Slot(TMeshBufferComponent AIndex)
{
    const auto i = static_cast<size_t>(AIndex);
    if (i >= MeshBufferComponentCount)
        throw EArgumentException(Format("invalid mesh buffer component %d", static_cast<int>(AIndex)));
    return i;
}
// Makes ADest hold what ASource holds, as a second holder of a shared object:
// what ADest held before is forgotten without being freed.
template <typename T>
void Borrow(TOwned<T>& ADest, const TOwned<T>& ASource)
{
    static_cast<void>(ADest.release());
    ADest.reset(ASource.get());
}
template <typename T, size_t N>
void Borrow(std::array<TOwned<T>, N>& ADest, const std::array<TOwned<T>, N>& ASource)
{
    for (size_t i = 0; i < N; ++i) Borrow(ADest[i], ASource[i]);
}
} // namespace

KORVANE_IMPLEMENT_CLASS(TMeshBufferObject, "Korvane.Context.Buffers")

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : StaticBuffer(AStaticBuffer) {}

// ClearAll frees owned components but only releases a shared vertex buffer. The temp stream is
// freed after that.
void TMeshBufferObject::BeforeDestruction()
{
    ClearAll();
    StaticBuffer = nullptr;
    FTempStream.reset();
    TObject::BeforeDestruction();
}

// Must be called with FLock held and on the GL thread, because it may create a GL buffer. Index
// data gets an element-array buffer and every other component an array buffer, all with the
// static-draw hint and no context.
TBufferObject* TMeshBufferObject::ComponentLocked(TMeshBufferComponent AIndex)
{
    TOwned<TBufferObject>& c = FComponents[Slot(AIndex)];
    if (!c) {
        c.reset(InstalledBufferObjectClass().Create(TBufferUsage::StaticDraw,
                                                    AIndex == TMeshBufferComponent::Indices
                                                        ? TBufferBindingTarget::ElementArray
                                                        : TBufferBindingTarget::_Array,
                                                    nullptr));
        // Names follow the component order, for example slot 0 is labelled
        // "TMeshBufferObject.Vertex". Adding a component requires adding its name at the same
        // position.
        static constexpr const char* Roles[MeshBufferComponentCount] = {
            "Vertex",    "Normal",    "Color0",    "Color1",    "Color2",   "Color3",  "ColorF0", "ColorF1", "ColorF2",
            "ColorF3",   "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent", "All",     "Indices"};
        c->SetLabel(std::string("TMeshBufferObject.") + Roles[Slot(AIndex)]);
    }
    return c.get();
}

TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex)
{
    // Goes through the GL thread because a missing component is created on the spot.
    return OnGLThread([&] {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        return ComponentLocked(AIndex);
    });
}

// Unlike GetComponent, this never creates a buffer, so it is safe off the GL thread.
bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FComponents[Slot(AIndex)] != nullptr;
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FCompressed[Slot(AIndex)] != nullptr;
}

TMemoryStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FCompressed[Slot(AIndex)].get();
}

// Takes ownership of AValue and frees the stream it replaces. Passing the stored pointer again
// returns early, so the stream is not freed while it is kept. Null clears the slot.
void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, TMemoryStream* AValue)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TOwned<TMemoryStream>& slot = FCompressed[Slot(AIndex)];
    if (slot.get() == AValue) return;
    slot.reset(AValue);
}

// Slot is checked here so a bad component throws on the caller's thread. Inside, the component is
// created if needed, then bound, filled and unbound.
void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, intptr_t ASize)
{
    Slot(AIndex);
    OnGLThread([&] {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        PushBound(ComponentLocked(AIndex), AData, ASize);
    });
}

// A null buffer is a no-op, but only after the component check. Index data is rejected on this
// path. "All" data is pushed as it stands.
void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer)
{
    Slot(AIndex);
    if (!ABuffer) return;
    if (AIndex == TMeshBufferComponent::Indices) throw Exception("failed to push index data to mesh buffer object");
    if (AIndex == TMeshBufferComponent::All) {
        PushData(AIndex, ABuffer->Buffer(), static_cast<intptr_t>(ABuffer->Size()));
        return;
    }
    // Other components are first encoded by FrameCompression into the reused temp stream,
    // truncated to empty first. The raw PushData overload is then called while FLock is held,
    // which the recursive mutex allows.
    OnGLThread([&] {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (!FTempStream) FTempStream = MakeOwned<TMemoryStream>();
        FTempStream->SetPosition(0);
        FTempStream->SetSize(0);
        FrameCompression().SetSourceStream(static_cast<TVertexFormat>(AIndex), ABuffer, FTempStream.get());
        PushData(AIndex, FTempStream->Memory(), static_cast<intptr_t>(FTempStream->Size()));
    });
}

// Rewinds the stored stream before decoding, so repeated calls each read it from the start. A
// component with no compressed data throws.
TMemoryStream* TMeshBufferObject::Decompress(TMeshBufferComponent AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    TMemoryStream* compressed = FCompressed[Slot(AIndex)].get();
    if (!compressed)
        throw Exception(Format("failed to decompress mesh buffer component %d - no compressed data",
                               static_cast<int>(AIndex)));
    compressed->SetPosition(0);
    return FrameCompression().Decompress(compressed);
}

// Binds the StaticBuffer's component, not this object's own. It returns the byte count from Bind,
// or -1 when the static buffer has no such component. A missing StaticBuffer throws AMessage.
intptr_t TMeshBufferObject::BindStatic(TMeshBufferComponent AComponent, const char* AMessage)
{
    return OnGLThread([&]() -> intptr_t {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (!StaticBuffer) throw Exception(AMessage);
        std::lock_guard<std::recursive_mutex> staticLock(StaticBuffer->FLock);
        TBufferObject* c = StaticBuffer->FComponents[Slot(AComponent)].get();
        return c ? c->Bind() : -1;
    });
}

// Silently does nothing when the static buffer has no such component, matching BindStatic's -1
// case.
void TMeshBufferObject::UnbindStatic(TMeshBufferComponent AComponent, const char* AMessage)
{
    OnGLThread([&] {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (!StaticBuffer) throw Exception(AMessage);
        std::lock_guard<std::recursive_mutex> staticLock(StaticBuffer->FLock);
        if (TBufferObject* c = StaticBuffer->FComponents[Slot(AComponent)].get()) c->Unbind();
    });
}

intptr_t TMeshBufferObject::BindStaticVertices()
{
    return BindStatic(TMeshBufferComponent::All, "failed to bind vertices - static buffer not assigned");
}

intptr_t TMeshBufferObject::BindStaticIndices()
{
    return BindStatic(TMeshBufferComponent::Indices, "failed to bind indices - static buffer not assigned");
}

void TMeshBufferObject::UnbindStaticVertices()
{
    UnbindStatic(TMeshBufferComponent::All, "failed to unbind vertices - static buffer not assigned");
}

void TMeshBufferObject::UnbindStaticIndices()
{
    UnbindStatic(TMeshBufferComponent::Indices, "failed to unbind indices - static buffer not assigned");
}

// A shared vertex slot is released first, so the reset loop that follows frees only buffers and
// streams this object owns. This runs on the GL thread because freeing a buffer deletes its GL
// name.
void TMeshBufferObject::ClearAll()
{
    OnGLThread([&] {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        if (FVerticesShared) static_cast<void>(FComponents[Slot(TMeshBufferComponent::All)].release());
        FVerticesShared = false;
        for (auto& c : FComponents) c.reset();
        for (auto& s : FCompressed) s.reset();
    });
}

// Null or self is ignored. scoped_lock takes both mutexes without a fixed order, so two buffers
// assigning each other at once cannot deadlock.
void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* ABuffer)
{
    if (!ABuffer || ABuffer == this) return;
    std::scoped_lock lock(FLock, ABuffer->FLock);
    Kind = ABuffer->Kind;
    LineWidth = ABuffer->LineWidth;
    // Both objects hold the same objects until ClearAssignedBufferObject gives
    // them back; what this object held before is forgotten, not freed (it may
    // be shared already).
    Borrow(FComponents, ABuffer->FComponents);
    Borrow(FCompressed, ABuffer->FCompressed);
    StaticBuffer = ABuffer->StaticBuffer;
    Borrow(FTempStream, ABuffer->FTempStream);
    FVerticesShared = false;
}

// Gives back everything AssignBufferObject borrowed without freeing it, leaving all slots empty
// and StaticBuffer null.
void TMeshBufferObject::ClearAssignedBufferObject()
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (auto& c : FComponents) static_cast<void>(c.release());
    for (auto& s : FCompressed) static_cast<void>(s.release());
    StaticBuffer = nullptr;
    static_cast<void>(FTempStream.release());
    FVerticesShared = false;
}

// First undoes any earlier share. Then, if AOwner has a StaticBuffer holding an "All" buffer, this
// object uses that same buffer, marked as shared. A null AOwner, or any missing link, leaves the
// slot unshared.
void TMeshBufferObject::ShareStaticVertices(TMeshBufferObject* AOwner)
{
    if (AOwner == this) return;
    OnGLThread([&] {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        TOwned<TBufferObject>& vertices = FComponents[Slot(TMeshBufferComponent::All)];
        if (FVerticesShared) static_cast<void>(vertices.release());
        FVerticesShared = false;
        if (!AOwner) return;
        // Locks are taken in the order this, AOwner, then AOwner's StaticBuffer.
        std::lock_guard<std::recursive_mutex> ownerLock(AOwner->FLock);
        TMeshBufferObject* owner = AOwner->StaticBuffer;
        if (!owner) return;
        std::lock_guard<std::recursive_mutex> staticLock(owner->FLock);
        TBufferObject* shared = owner->FComponents[Slot(TMeshBufferComponent::All)].get();
        if (!shared) return;
        vertices.reset(shared); // an own copy, if any, goes: one buffer serves both
        FVerticesShared = true;
    });
}

} // namespace korvane
