#include "Korvane.Context.ProgramCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "Korvane.Context.Shader.h"
#include "Platform.Log.h"

namespace korvane {

namespace {
// The programs by their vertex and pixel stages' handles: a pair of stages
// links one program, and a lookup costs one hash however many there are.
struct TStagePair {
    uintptr_t VS = 0, PS = 0;
    bool operator==(const TStagePair&) const = default;
};
struct TStagePairHash {
    size_t operator()(const TStagePair& APair) const noexcept
    {
        return std::hash<uintptr_t>()(APair.VS * 0x9E3779B97F4A7C15ull ^ APair.PS);
    }
};
using TProgramCache = std::unordered_map<TStagePair, TShaderProgram*, TStagePairHash>;

// The program cache (made with the first program; owns its programs) and the
// program last made current.
TProgramCache* GProgramCache = nullptr;
TShaderProgram* GCurrentProgram = nullptr;

TStagePair StagesOf(const TShaderProgram* AProgram) { return {AProgram->VS(), AProgram->PS()}; }
} // namespace

// ---------------------------------------------------------------------------
// The program cache

namespace {
bool HasHandle(const TContextShader* AShader) { return AShader && AShader->Handle() != 0; }
} // namespace

TShaderProgram* TKorvaneContext::GetCurrentProgram() { return GCurrentProgram; }

int TKorvaneContext::ProgramCacheCount() { return GProgramCache ? int(GProgramCache->size()) : 0; }

TKorvaneContext* TKorvaneContext::Cast(TContext3D* AContext)
{
    if (!AContext) return nullptr;
    // Any thread may ask; a type seen by another thread is as good as one's own.
    static constinit std::atomic<const std::type_info*> known{nullptr};
    const std::type_info& type = typeid(*AContext);
    if (&type == known.load(std::memory_order_relaxed)) return static_cast<TKorvaneContext*>(AContext);
    auto* result = dynamic_cast<TKorvaneContext*>(AContext);
    if (result) known.store(&type, std::memory_order_relaxed);
    return result;
}

void TKorvaneContext::DisposeOnNotify(TShaderProgram* AProgram)
{
    if (!AProgram) return;
    // A current program that is freed must not be handed out afterwards.
    if (GCurrentProgram == AProgram) GCurrentProgram = nullptr;
    AProgram->Free();
}

namespace {
// The cached program of two stages that have handles, without asking for the context.
TShaderProgram* CachedProgram(const TContextShader* VS, const TContextShader* PS)
{
    if (!GProgramCache) return nullptr;
    // Stage pairs are unique in the cache, and the current program is in it:
    // a material drawn again and again finds its program without the walk.
    if (TShaderProgram* p = GCurrentProgram; p && p->VS() == VS->Handle() && p->PS() == PS->Handle()) return p;
    const auto found = GProgramCache->find({VS->Handle(), PS->Handle()});
    return found == GProgramCache->end() ? nullptr : found->second;
}
} // namespace

TShaderProgram* TKorvaneContext::GetProgram(TContextShader* VS, TContextShader* PS)
{
    if (!IsContextAvailable() || !HasHandle(VS) || !HasHandle(PS)) return nullptr;
    return CachedProgram(VS, PS);
}

void TKorvaneContext::RemoveProgram(TShaderProgram* AShaderProgram)
{
    if (!GProgramCache || !AShaderProgram) return;
    const auto it = GProgramCache->find(StagesOf(AShaderProgram));
    if (it == GProgramCache->end() || it->second != AShaderProgram) return;
    GProgramCache->erase(it);
    DisposeOnNotify(AShaderProgram);
}

void TKorvaneContext::RemoveProgram(TContextShader* VS, TContextShader* PS)
{
    if (TShaderProgram* p = GetProgram(VS, PS)) RemoveProgram(p);
}

void TKorvaneContext::RemoveProgramsOfShader(uintptr_t AHandle)
{
    // 0 stands for an absent stage, not for a compiled one.
    if (!GProgramCache || AHandle == 0) return;
    std::vector<TShaderProgram*> removed;
    std::erase_if(*GProgramCache, [&](const auto& AEntry) {
        TShaderProgram* p = AEntry.second;
        const bool uses = p->VS() == AHandle || p->GS() == AHandle || p->TSE() == AHandle || p->TSC() == AHandle ||
                          p->PS() == AHandle;
        if (uses) removed.push_back(p);
        return uses;
    });
    for (TShaderProgram* p : removed) DisposeOnNotify(p);
}

void TKorvaneContext::FreeProgramCache()
{
    if (!GProgramCache) return;
    TProgramCache* cache = GProgramCache;
    GProgramCache = nullptr;
    GCurrentProgram = nullptr;
    // Runs at shut-down too: one program that cannot be freed must not keep
    // the others alive.
    for (const auto& [stages, p] : *cache) {
        try {
            DisposeOnNotify(p);
        } catch (const Exception& e) {
            Log::d("<ERROR> TKorvaneContext.FreeProgramCache: %s", e.Message());
        }
    }
    delete cache;
}

void TKorvaneContext::SetShaders(TContextShader* VS, TContextShader* GS, TContextShader* TES, TContextShader* TCS,
                                 TContextShader* PS)
{
    if (!VS || !PS) return;
    for (TContextShader* s : {VS, GS, TES, TCS, PS})
        if (s && s->Handle() == 0) TContextManager::InitializeShader(s);
    if (IsContextAvailable()) UseProgram(VS, GS, TES, TCS, PS);
}

void TKorvaneContext::DoSetShaders(TContextShader* VS, TContextShader* PS)
{
    // UseProgram asks whether the context is available first thing.
    UseProgram(VS, nullptr, nullptr, nullptr, PS);
}

TShaderProgram* TKorvaneContext::AcquireProgram(TContextShader* VS, TContextShader* GS, TContextShader* TES,
                                                TContextShader* TCS, TContextShader* PS)
{
    if (!IsContextAvailable() || !HasHandle(VS) || !HasHandle(PS)) return nullptr;
    if (TShaderProgram* cached = GetProgram(VS, PS)) return cached;
    TShaderProgram* program = InstalledShaderProgramClass().Create(ClassType(), VS, GS, TES, TCS, PS);
    if (!GProgramCache) GProgramCache = new TProgramCache();
    TScopeGuard free([program] { program->Free(); });
    GProgramCache->emplace(StagesOf(program), program);
    free.Dismiss();
    if (HasAnyErrors()) RaiseContextExceptionFmt(this, SCannotActivateShaderProgram, ClassName());
    return program;
}

void TKorvaneContext::UseProgram(TContextShader* VS, TContextShader* GS, TContextShader* TES, TContextShader* TCS,
                                 TContextShader* PS)
{
    if (!IsContextAvailable() || !HasHandle(VS) || !HasHandle(PS)) return;
    TShaderProgram* program = CachedProgram(VS, PS);
    if (!program) program = AcquireProgram(VS, GS, TES, TCS, PS);
    if (program) {
        GCurrentProgram = program;
        program->Use();
    } else {
        GCurrentProgram = nullptr;
        InstalledShaderProgramClass().ActivateDefault();
    }
}

int TKorvaneContext::GetTextureUnitIndex(const std::string& AName)
{
    constexpr std::string_view prefix = "texture";
    if (AName.size() <= prefix.size() || !SameText(std::string_view(AName).substr(0, prefix.size()), prefix)) return 0;
    const std::string_view number = std::string_view(AName).substr(prefix.size());
    // Digits only: no sign, blanks or hexadecimal forms.
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    int result = 0;
    return TryStrToInt(number, result) ? result : 0;
}

void TKorvaneContext::LogProgramState(const std::string& AName, TObject* AProgram, TObject* ATexture, int AIndex)
{
    // An object's hash code is its address folded to 32 bits.
    auto hash = [](const TObject* o) {
        const auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o));
        return static_cast<int32_t>(static_cast<uint32_t>(a ^ (a >> 32)));
    };
    if (AProgram && ATexture)
        Log::d("%s - Program = %d, Texture = %d, Index = %d", AName, hash(AProgram), hash(ATexture), AIndex);
    else if (AProgram)
        Log::d("%s - Program = %d, Texture = ?, Index = %d", AName, hash(AProgram), AIndex);
    else if (ATexture)
        Log::d("%s - Program = ?, Texture = %d, Index = %d", AName, hash(ATexture), AIndex);
    else
        Log::d("%s - Program = ?, Texture = ?, Index = %d", AName, AIndex);
}

} // namespace korvane
