/*
 * Implements the context-independent half of the 3D layer: cached vertex declarations, shader
 * sources and the shader registry, the abstract context class, and TContext3D's scenes, states,
 * matrices, picking and drawing. A draw runs DrawPrimitives, then ApplyMaterialWithMatrices
 * (material plus matrix uniforms), then DoDrawPrimitives, which checks the index width, then
 * DoDrawPrimitivesBatch. TContextManager keeps the registered context classes and picks the
 * default one, through which shaders are compiled and freed. A context counts nested BeginScene
 * calls, and only the outermost pair reaches DoBeginScene and DoEndScene. GSceneCount counts the
 * contexts that currently have an open scene.
 */
#include "Platform.Types3D.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "Platform.Finally.h"
#include "Platform.Log.h"
#include "Platform.Materials3D.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Vertex declarations

namespace {
// Lays the formats out in enum order, each at the sum of the sizes before it. With a 12-byte
// format first and an 8-byte one later in the set, they land at offsets 0 and 12; formats not in
// the set take no room.
TVertexDeclaration BuildVertexDeclaration(TVertexFormats AFormats)
{
    TVertexDeclaration result;
    int offset = 0;
    for (unsigned i = 0; i < VertexFormatCount; ++i) {
        const auto f = static_cast<TVertexFormat>(i);
        if (!AFormats.Contains(f)) continue;
        result.push_back({f, offset});
        offset += VertexFormatSize(f);
    }
    return result;
}

// Every declaration made so far, by format; entries are never removed, so the
// references handed out stay valid for the whole run.
struct TDeclarationCache {
    std::mutex Lock;
    std::map<uint64_t, std::unique_ptr<const TVertexDeclaration>> Items;
};

TDeclarationCache& DeclarationCache()
{
    // Never destroyed: a declaration may be asked for while other units shut down.
    static auto* cache = new TDeclarationCache();
    return *cache;
}
} // namespace

const TVertexDeclaration& GetVertexDeclarations(TVertexFormats AFormats)
{
    // Every draw asks for the declaration of its buffer's format: the thread's
    // own small table answers the formats it met lately without taking the lock.
    struct TRecent {
        uint64_t Bits = ~uint64_t(0);
        const TVertexDeclaration* Declaration = nullptr;
    };
    thread_local std::array<TRecent, 16> recent;
    const uint64_t bits = AFormats.Bits();
    // Folds the low 16 bits into a 4-bit slot. For bits 0x13: 0x13 ^ 0x1 ^ 0 ^ 0 = 0x12, and & 15
    // gives slot 2. Two formats that share a slot just evict each other.
    TRecent& slot = recent[(bits ^ (bits >> 4) ^ (bits >> 8) ^ (bits >> 12)) & 15];
    // A hit answers a pointer into the shared cache without locking. That pointer stays valid
    // because cache entries are never removed.
    if (slot.Bits == bits) return *slot.Declaration;
    TDeclarationCache& cache = DeclarationCache();
    std::lock_guard<std::mutex> lock(cache.Lock);
    // operator[] inserts an empty entry the first time these bits are seen; the next line fills
    // it, still under the lock.
    auto& item = cache.Items[bits];
    if (!item) item = std::make_unique<const TVertexDeclaration>(BuildVertexDeclaration(AFormats));
    // The slot now remembers the latest format for its index, replacing whatever it held.
    slot = {bits, item.get()};
    return *item;
}

// ---------------------------------------------------------------------------
// Shaders

TContextShaderVariable TContextShaderVariable::Create(const std::string& AName, TContextShaderVariableKind AKind,
                                                      int AIndex, int ASize)
{
    TContextShaderVariable v;
    v.Name = AName;
    v.Kind = AKind;
    v.Index = AIndex;
    v.Size = ASize;
    return v;
}

TContextShaderSource::TContextShaderSource(TContextShaderArch AArch, const std::string& ACode,
                                           std::vector<TContextShaderVariable> AVariables)
    : Arch(AArch), Code(ACode.begin(), ACode.end()), Variables(std::move(AVariables))
{
}

TContextShader::TContextShader(TContextShaderKind AKind, std::string AName, std::vector<TContextShaderSource> ASources)
    : FKind(AKind), FName(std::move(AName)), FSources(std::move(ASources))
{
}

TContextShader::~TContextShader()
{
    // Only a compiled stage is handed to the context class. Errors are logged because an exception
    // leaving a destructor would end the program.
    if (FHandle == 0) return;
    try {
        TContextManager::FinalizeShader(this);
    } catch (const Exception& e) {
        Log::d("<ERROR> %s: the compiled shader could not be deleted: %s", ClassName(), e.Message());
    }
}

TContextShaderSource TContextShader::GetSourceByArch(TContextShaderArch AArch) const
{
    // The first source of the architecture wins; if none matches, a default-made source is
    // answered.
    for (const auto& s : FSources)
        if (s.Arch == AArch) return s;
    return {};
}

KORVANE_IMPLEMENT_CLASS(TContextShader, "Platform.Types3D")

// ---------------------------------------------------------------------------
// TShaderManager

namespace {

using TShaderRegistry = std::map<std::string, TOwned<TContextShader>, std::less<>>;

// Made on first use, emptied by UnInitialize; the map itself lives for the
// whole run so that no exit-time destructor frees GL objects.
TShaderRegistry& ShaderRegistry()
{
    static auto* registry = new TShaderRegistry();
    return *registry;
}

} // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& AName, TContextShaderKind AKind,
                                                       const std::string& AOriginalSource,
                                                       const std::vector<TContextShaderSource>& ASources)
{
    TShaderRegistry& registry = ShaderRegistry();
    auto found = registry.find(AName);
    // A new name makes a shader that the registry owns. The pointer returned stays valid until
    // UnregisterShader or UnInitialize.
    if (found == registry.end()) {
        TOwned<TContextShader> shader(new TContextShader(AKind, AName, ASources));
        shader->FOriginalSource = AOriginalSource;
        return registry.emplace(AName, std::move(shader)).first->second.get();
    }
    // A known name keeps its object, so pointers held elsewhere see the new sources.
    // Re-registering it as a different kind is refused.
    TContextShader* shader = found->second.get();
    if (shader->Kind() != AKind)
        throw EContext3DException(Format("shader %s is registered as another kind of shader", AName));
    // The old stage goes with the programs linked from it; the next use compiles the new text.
    if (shader->Handle() != 0) TContextManager::FinalizeShader(shader);
    shader->FSources = ASources;
    shader->FOriginalSource = AOriginalSource;
    return shader;
}

TContextShader* TShaderManager::FindShader(const std::string& AName)
{
    TShaderRegistry& registry = ShaderRegistry();
    auto found = registry.find(AName);
    return found == registry.end() ? nullptr : found->second.get();
}

int TShaderManager::ShaderCount() { return static_cast<int>(ShaderRegistry().size()); }

void TShaderManager::UnregisterShader(const std::string& AName)
{
    TShaderRegistry& registry = ShaderRegistry();
    auto found = registry.find(AName);
    if (found == registry.end()) return;
    // The shader leaves the map before the erase. Its destructor, and the GPU deletion, therefore
    // run at the end of this function, after the map is already consistent.
    TOwned<TContextShader> shader = std::move(found->second);
    registry.erase(found);
}

void TShaderManager::UnInitialize()
{
    // Swapping with a local empties the registry at once. The shaders are destroyed when the local
    // goes out of scope at the end of the function.
    TShaderRegistry registry;
    registry.swap(ShaderRegistry());
}

namespace units {
// The registered shaders go while the GL context still exists: the context's
// own shut-down frees them first; this one catches what was registered later.
void PlatformTypes3DFinalize() { TShaderManager::UnInitialize(); }
} // namespace units

namespace {
// The entry names this unit and gives PlatformTypes3DFinalize as its shut-down routine.
const TUnitEntry Units3D[] = {
    {"Platform.Types3D", nullptr, units::PlatformTypes3DFinalize},
};
const TUnitLayer Layer3D = MakeUnitLayer("platform/3d", Units3D);
} // namespace

const TUnitLayer& Platform3DUnits() { return Layer3D; }

TClass TContext3D::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info = *new TClassInfo<TContext3D, TContextClass>("Platform.Types3D");
    return &info;
}

TContext3D* TContextClass::CreateFromWindow(TWindowHandle*, int, int, TMultisample, bool) const
{
    // The base class makes no contexts; concrete context classes override these factories and
    // hooks.
    throw EAbstractError("Cannot create an instance of the abstract class " + ClassName());
}

TContext3D* TContextClass::CreateFromTexture(TTexture*, TMultisample, bool) const
{
    throw EAbstractError("Cannot create an instance of the abstract class " + ClassName());
}

void TContextClass::DoInitializeTexture(TTexture*) const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".DoInitializeTexture");
}

void TContextClass::DoUpdateTexture(TTexture*, const void*, int) const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".DoUpdateTexture");
}

void TContextClass::DoFinalizeTexture(TTexture*) const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".DoFinalizeTexture");
}

void TContextClass::DoInitializeShader(TContextShader*) const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".DoInitializeShader");
}

void TContextClass::DoFinalizeShader(TContextShader*) const
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".DoFinalizeShader");
}

TTexture* TContextClass::DoBitmapToTexture(TBitmap* ABitmap) const
{
    // A null bitmap answers null. Otherwise a new TTexture goes to InitializeObject with Assign as
    // its set-up step, which takes the bitmap's settings and uploads its pixels.
    if (!ABitmap) return nullptr;
    return InitializeObject(new TTexture(), [&](TTexture* texture) { texture->Assign(ABitmap); });
}

bool TContext3D::DoCopyToBits(void*, int, const TRect&)
{
    throw EAbstractError("Abstract Error: " + ClassName() + ".DoCopyToBits");
}

bool TContext3D::DoCopyToBitmap(TBitmap* ADest, const TRect& ARect)
{
    // No target or an empty rectangle answers false. A target smaller than the rectangle raises
    // instead: 100 x 50 pixels into an 80 x 60 bitmap fails on the width.
    if (!ADest || ARect.IsEmpty()) return false;
    if (ADest->Width() < ARect.Width() || ADest->Height() < ARect.Height())
        throw EInvalidOperation(Format("cannot copy %d x %d pixels into a bitmap of %d x %d", ARect.Width(),
                                       ARect.Height(), ADest->Width(), ADest->Height()));
    TBitmapData data;
    // A bitmap that cannot be mapped for writing answers false.
    if (!ADest->Map(TMapAccess::Write, data)) return false;
    bool copied = false;
    TScopeGuard unmap([&] {
        // Nothing copied (or the copy failed): the bitmap has not changed.
        if (!copied) data.Access = TMapAccess::Read;
        ADest->Unmap(data);
    });
    // DoCopyToBits writes rows data.Pitch bytes apart. If it throws, copied stays false and the
    // guard unmaps the bitmap as read-only.
    copied = DoCopyToBits(data.Data, data.Pitch, ARect);
    return copied;
}

void TContext3D::CreateFromWindow(TWindowHandle* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                  bool ADepthStencil)
{
    FParent = AParent;
    FWidth = AWidth;
    FHeight = AHeight;
    FMultisample = AMultisample;
    FDepthStencil = ADepthStencil;
    // All fields are set before InitContext, and CreateBuffer follows it. The texture path below
    // makes no buffer.
    InitContext();
    CreateBuffer();
}

void TContext3D::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
    // A null texture leaves width, height and scale as they were.
    FTexture = ATexture;
    if (ATexture) {
        FWidth = ATexture->Width();
        FHeight = ATexture->Height();
        FScale = ATexture->TextureScale();
    }
    FMultisample = AMultisample;
    FDepthStencil = ADepthStencil;
    InitContext();
}

void TContext3D::SetSize(int AWidth, int AHeight)
{
    // An unchanged size skips DoResize.
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    DoResize();
}

// ---------------------------------------------------------------------------
// TContext3D: scenes

namespace {
// How many contexts, across all threads, have an open scene.
std::atomic<int> GSceneCount{0};

// The members of the group that AState belongs to.
TContextStates StateGroup(TContextState AState)
{
    using S = TContextState;
    // The states of one group exclude each other, so setting one removes the others from the
    // current set.
    switch (AState) {
    case S::cs2DScene:
    case S::cs3DScene: return {S::cs2DScene, S::cs3DScene};
    case S::csZTestOn:
    case S::csZTestOff: return {S::csZTestOn, S::csZTestOff};
    case S::csZWriteOn:
    case S::csZWriteOff: return {S::csZWriteOn, S::csZWriteOff};
    case S::csAlphaBlendOn:
    case S::csAlphaBlendOff: return {S::csAlphaBlendOn, S::csAlphaBlendOff};
    case S::csStencilOn:
    case S::csStencilOff: return {S::csStencilOn, S::csStencilOff};
    case S::csColorWriteOn:
    case S::csColorWriteOff: return {S::csColorWriteOn, S::csColorWriteOff};
    case S::csScissorOn:
    case S::csScissorOff: return {S::csScissorOn, S::csScissorOff};
    case S::csFrontFace:
    case S::csBackFace:
    case S::csAllFace: return {S::csFrontFace, S::csBackFace, S::csAllFace};
    }
    // A state outside every group is its own group.
    return {AState};
}
} // namespace

int TContext3D::SceneCount() { return GSceneCount.load(); }

void TContext3D::IncBeginSceneCount()
{
    // Only the step from 0 to 1 counts this context in GSceneCount; nested calls only deepen
    // FBeginSceneCount.
    if (FBeginSceneCount++ == 0) ++GSceneCount;
}

void TContext3D::DecBeginSceneCount()
{
    // An unmatched end is ignored, so the count never drops below zero.
    if (FBeginSceneCount <= 0) return;
    if (--FBeginSceneCount == 0) --GSceneCount;
}

bool TContext3D::BeginScene()
{
    // Only the outermost BeginScene resets the model matrix, marks the derived matrices stale and
    // calls DoBeginScene. If the start fails, the count is unchanged and the answer is false.
    if (FBeginSceneCount == 0) {
        FCurrentMatrix = TMatrix3D::Identity();
        FRecalcProjectionMatrix = true;
        FRecalcScreenMatrix = true;
        FRecalcMVP = true;
        if (!DoBeginScene()) return false;
    }
    IncBeginSceneCount();
    return true;
}

void TContext3D::EndScene()
{
    if (FBeginSceneCount <= 0) return;
    // Only the last open EndScene reaches DoEndScene; inner ones only lower the count.
    if (FBeginSceneCount == 1) {
        // The count drops also when the end fails, so the scene is closed either way.
        TScopeGuard close([this] { DecBeginSceneCount(); });
        DoEndScene();
        return;
    }
    DecBeginSceneCount();
}

// ---------------------------------------------------------------------------
// TContext3D: states

void TContext3D::SetContextState(TContextState AState)
{
    // Always applied: the GL state may have been changed behind the context's back.
    FCurrentStates = (FCurrentStates - StateGroup(AState)).Include(AState);
    // Setting csZTestOff while csZTestOn is current: the set loses csZTestOn and gains csZTestOff,
    // and then the device is told.
    DoSetContextState(AState);
}

void TContext3D::PushContextStates() { FStateStack.push_back(FCurrentStates); }

void TContext3D::PopContextStates()
{
    if (FStateStack.empty()) return;
    // Only states that the saved set has and the current set lacks are set again. Each such set
    // drops its group partner, so every group member the saved set held comes back. A group the
    // saved set had no member of keeps its current state.
    const TContextStates saved = FStateStack.back();
    FStateStack.pop_back();
    for (int i = 0; i < ContextStateCount; ++i) {
        const auto state = static_cast<TContextState>(i);
        if (saved.Contains(state) && !FCurrentStates.Contains(state)) SetContextState(state);
    }
}

// ---------------------------------------------------------------------------
// TContext3D: matrices

void TContext3D::SetMatrix(const TMatrix3D& M)
{
    // Only the MVP goes stale; the projection and screen matrices do not depend on the model
    // matrix.
    FCurrentMatrix = M;
    FRecalcMVP = true;
}

void TContext3D::SetCameraMatrix(const TMatrix3D& M)
{
    FCurrentCameraMatrix = M;
    // The inverse and the eye position are worked out once here, not on every draw.
    FCurrentCameraInvMatrix = M.Inverse();
    FCurrentCameraEyePosition = M.EyePosition();
    FRecalcMVP = true;
}

void TContext3D::SetCameraAngleOfView(float AAngle)
{
    FCurrentAngleOfView = AAngle;
    FRecalcProjectionMatrix = true;
    FRecalcMVP = true;
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& M)
{
    // The render-to matrix affects both the projection and the screen matrix.
    FRenderToMatrix = M;
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
    FRecalcMVP = true;
}

void TContext3D::SetCenterOffset(const TPointF& AOffset)
{
    FCenterOffset = AOffset;
    FRecalcProjectionMatrix = true;
    FRecalcMVP = true;
}

TMatrix3D TContext3D::GetCurrentProjectionMatrix()
{
    // Reading clears the stale flag and answers FProjectionMatrix as stored.
    FRecalcProjectionMatrix = false;
    return FProjectionMatrix;
}

TMatrix3D TContext3D::GetCurrentScreenMatrix()
{
    FRecalcScreenMatrix = false;
    return FScreenMatrix;
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix()
{
    // A stale projection takes the first branch, which clears its flag through
    // GetCurrentProjectionMatrix. Otherwise the MVP is rebuilt only when the model or camera
    // changed. Order is model × camera × projection, for row vectors as Pick uses them.
    if (FRecalcProjectionMatrix) {
        const TMatrix3D projection = GetCurrentProjectionMatrix();
        FMVPMatrix = FCurrentMatrix * FCurrentCameraMatrix * projection;
        FRecalcMVP = false;
    } else if (FRecalcMVP) {
        // The projection is up to date: every draw with a new model matrix
        // comes here, without a copy of it.
        FMVPMatrix = FCurrentMatrix * FCurrentCameraMatrix * FProjectionMatrix;
        FRecalcMVP = false;
    }
    return FMVPMatrix;
}

void TContext3D::Pick(float X, float Y, TProjection AProj, TVector3D& RayPos, TVector3D& RayDir)
{
    // The pixel in normalised device coordinates (y up), unprojected at the near
    // and the far plane.
    const double w = FWidth > 0 ? FWidth : 1, h = FHeight > 0 ? FHeight : 1;
    // A zero size counts as 1. X = 150 in a width of 200 gives nx = 2·150/200 − 1 = 0.5; Y = 0
    // gives ny = 1, the top edge.
    const float nx = float(2.0 * X / w - 1.0), ny = float(1.0 - 2.0 * Y / h);
    // Screen picking inverts the screen matrix. Camera picking inverts camera × projection without
    // the model matrix.
    const TMatrix3D inverse = AProj == TProjection::Screen
                                  ? GetCurrentScreenMatrix().Inverse()
                                  : (FCurrentCameraMatrix * GetCurrentProjectionMatrix()).Inverse();
    const TPoint3D nearPoint = (TVector3D(nx, ny, -1, 1) * inverse).ToPoint3D();
    const TPoint3D farPoint = (TVector3D(nx, ny, 1, 1) * inverse).ToPoint3D();
    // A camera ray starts at the eye, a screen ray at the near-plane point. The direction has w =
    // 0, so translations do not move it.
    const TPoint3D origin = AProj == TProjection::Screen ? nearPoint : FCurrentCameraMatrix.EyePosition();
    RayPos = TVector3D(origin, 1);
    RayDir = TVector3D((farPoint - origin).Normalize(), 0);
}

// ---------------------------------------------------------------------------
// TContext3D: shaders

void TContext3D::SetShaders(TContextShader* VS, TContextShader* PS)
{
    // Both stages are needed; if either is missing, nothing is changed.
    if (!VS || !PS) return;
    // Stages are compiled on first use, through the default context class.
    if (VS->Handle() == 0) TContextManager::InitializeShader(VS);
    if (PS->Handle() == 0) TContextManager::InitializeShader(PS);
    DoSetShaders(VS, PS);
}

// ---------------------------------------------------------------------------
// TContext3D: drawing

void TContext3D::ApplyMaterialWithMatrices(TMaterial* AMaterial)
{
    if (!AMaterial) return;
    // Apply comes first, so the material's own settings are in place when the matrix variables are
    // written. Each matrix is sent only when the material names a variable for it.
    AMaterial->Apply(this);
    const std::string mvp = AMaterial->GetMaterialProperty(TMaterialProperty::ModelViewProjection);
    if (!mvp.empty()) SetShaderVariable(mvp, CurrentModelViewProjectionMatrix());
    const std::string mv = AMaterial->GetMaterialProperty(TMaterialProperty::ModelView);
    if (!mv.empty()) SetShaderVariable(mv, FCurrentMatrix);
    const std::string mvit = AMaterial->GetMaterialProperty(TMaterialProperty::ModelViewInverseTranspose);
    // The inverse transpose of the model-view matrix, as used for transforming normals.
    if (!mvit.empty()) SetShaderVariable(mvit, FCurrentMatrix.Inverse().Transpose());
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                const TVertexDeclaration& VertexDeclaration, int VertexSize, int VertexCount,
                                int IndexSize, int IndexCount, TMaterial* AMaterial, float AOpacity)
{
    // Negative sizes or counts are refused before any state is touched.
    if (VertexSize < 0 || VertexCount < 0 || IndexSize < 0 || IndexCount < 0)
        throw EArgumentException(korvane::Format("invalid draw: vertex size %d, %d vertices, index size %d, %d indices",
                                                 VertexSize, VertexCount, IndexSize, IndexCount));
    FCurrentOpacity = AOpacity;
    FCurrentMaterial = AMaterial;
    // Whether or not the draw throws, FCurrentMaterial is cleared and the material is reset;
    // FCurrentOpacity keeps its value.
    RunFinally([&] {
        ApplyMaterialWithMatrices(AMaterial);
        DoDrawPrimitives(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount);
    }, [this, AMaterial] {
        FCurrentMaterial = nullptr;
        if (AMaterial) AMaterial->Reset(this);
    });
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices,
                                TMaterial* AMaterial, float AOpacity)
{
    if (!AVertices) return;
    // Without an index buffer, index size 2 and count 0 are passed. The declaration comes from the
    // shared cache.
    DrawPrimitives(AKind, AVertices->Buffer(), AIndices ? AIndices->Buffer() : nullptr,
                   GetVertexDeclarations(AVertices->Format()), AVertices->VertexSize(), AVertices->Length(),
                   AIndices ? static_cast<int>(AIndices->IndexSize()) : 2, AIndices ? AIndices->Length() : 0,
                   AMaterial, AOpacity);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                  const TVertexDeclaration& VertexDeclaration, int VertexSize, int VertexCount,
                                  int IndexSize, int IndexCount)
{
    // 32-bit indices are drawn only by a context that reports Int32 support. 16-bit indices and
    // non-indexed draws always pass.
    if (IndexSize == 4 && IndexCount > 0 && GetIndexBufferSupport() != TIndexBufferSupport::Int32)
        throw EContext3DException(korvane::Format("%s does not draw 32-bit indices", ClassName()));
    DoDrawPrimitivesBatch(AKind, Vertices, Indices, VertexDeclaration, VertexSize, VertexCount, IndexSize,
                          IndexCount);
}

namespace {
struct TContextRegistry {
    std::mutex Lock;
    std::vector<const TContextClass*> Classes;
    const TContextClass* Default = nullptr;
};

TContextRegistry& Registry()
{
    static TContextRegistry registry;
    return registry;
}
} // namespace

void TContextManager::RegisterContext(const TContextClass& AClass, bool ADefault)
{
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // A class registered twice keeps one entry. ADefault makes it the default even when it was
    // already listed.
    if (std::find(r.Classes.begin(), r.Classes.end(), &AClass) == r.Classes.end()) r.Classes.push_back(&AClass);
    if (ADefault) r.Default = &AClass;
    // With no default named, the first registered class serves. The choice is stored with release
    // ordering.
    FDefaultClass.store(r.Default ? r.Default : r.Classes.front(), std::memory_order_release);
}

void TContextManager::NoContextClass() { throw EContext3DException("no 3D context class is registered"); }

std::vector<const TContextClass*> TContextManager::RegisteredClasses()
{
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // Answers a copy, taken under the lock.
    return r.Classes;
}

TContext3D* TContextManager::CreateFromWindow(TWindowHandle* AParent, int AWidth, int AHeight,
                                              TMultisample AMultisample, bool ADepthStencil)
{
    return DefaultContextClass().CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

TContext3D* TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
{
    return DefaultContextClass().CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextManager::InitializeShader(TContextShader* AShader)
{
    // A null shader is ignored.
    if (AShader) DefaultContextClass().DoInitializeShader(AShader);
}

void TContextManager::FinalizeShader(TContextShader* AShader)
{
    if (AShader) DefaultContextClass().DoFinalizeShader(AShader);
}

} // namespace korvane
