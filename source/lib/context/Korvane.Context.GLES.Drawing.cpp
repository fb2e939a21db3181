#include "Korvane.Context.GLES.Drawing.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "Korvane.Context.Buffers.h"
#include "Korvane.Context.GLES.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.GL.Internal.h"
#include "Platform.Finally.h"
#include "Platform.Log.h"
#include "Platform.Streams.h"

namespace korvane {

// ---------------------------------------------------------------------------
// Drawing

TAttributeLayout AttributeLayout(TVertexFormat AFormat)
{
    // By format, in the order of TVertexFormat. A packed colour is a
    // TAlphaColor ($AARRGGBB), whose bytes in memory run blue, green, red,
    // alpha: size GL_BGRA has GL hand the shader red, green, blue, alpha.
    static constexpr TAttributeLayout Layouts[] = {
        {0, 3, GL_FLOAT, false},
        {1, 3, GL_FLOAT, false},
        {2, GL_BGRA, GL_UNSIGNED_BYTE, true},
        {3, GL_BGRA, GL_UNSIGNED_BYTE, true},
        {4, GL_BGRA, GL_UNSIGNED_BYTE, true},
        {5, GL_BGRA, GL_UNSIGNED_BYTE, true},
        {2, 4, GL_FLOAT, false},         {3, 4, GL_FLOAT, false},         {4, 4, GL_FLOAT, false},
        {5, 4, GL_FLOAT, false},         {6, 2, GL_FLOAT, false},         {7, 2, GL_FLOAT, false},
        {8, 2, GL_FLOAT, false},         {9, 2, GL_FLOAT, false},         {10, 3, GL_FLOAT, false},
        {11, 3, GL_FLOAT, false}};
    static_assert(std::size(Layouts) == VertexFormatCount);
    const auto index = static_cast<size_t>(AFormat);
    return index < std::size(Layouts) ? Layouts[index] : Layouts[0];
}

uint32_t PrimitiveModeToGL(TKorvanePrimitivesKind AKind)
{
    switch (AKind) {
    case TKorvanePrimitivesKind::Points: return GL_POINTS;
    case TKorvanePrimitivesKind::Lines: return GL_LINES;
    case TKorvanePrimitivesKind::LineLoop: return GL_LINE_LOOP;
    case TKorvanePrimitivesKind::LineStrip: return GL_LINE_STRIP;
    case TKorvanePrimitivesKind::TriangleStrip: return GL_TRIANGLE_STRIP;
    case TKorvanePrimitivesKind::TriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

namespace {

// Where the attributes of a declaration come from: client memory at Base, or
// the bound array buffer (Base null, Buffer true); with neither there is no
// source and the attributes stay off.
struct TVertexSource {
    const uint8_t* Base = nullptr;
    bool Buffer = false;
    bool Available() const { return Base || Buffer; }
    const void* At(int AOffset) const
    {
        return Base ? static_cast<const void*>(Base + AOffset) : reinterpret_cast<const void*>(intptr_t(AOffset));
    }
};

void PointAttribute(const TAttributeLayout& ALayout, GLsizei AStride, const void* APointer, uint32_t& AEnabled)
{
    glVertexAttribPointer(ALayout.Location, ALayout.Size, ALayout.Type, ALayout.Normalized ? GL_TRUE : GL_FALSE, AStride, APointer);
    glEnableVertexAttribArray(ALayout.Location);
    AEnabled |= 1u << ALayout.Location;
}

// Points every attribute of the declaration (the position too when AWithPosition) at ASource.
void SetupAttributes(const TVertexDeclaration& ADeclaration, int AStride, const TVertexSource& ASource,
                     bool AWithPosition, uint32_t& AEnabled)
{
    if (!ASource.Available()) return;
    for (const TVertexElement& e : ADeclaration) {
        if (e.Format == TVertexFormat::Vertex && !AWithPosition) continue;
        PointAttribute(AttributeLayout(e.Format), AStride, ASource.At(e.Offset), AEnabled);
    }
}

int VertexOffset(const TVertexDeclaration& ADeclaration)
{
    for (const TVertexElement& e : ADeclaration)
        if (e.Format == TVertexFormat::Vertex) return e.Offset;
    return -1;
}

// Only the thread that owns the GL context draws, so the counters have one
// writer: a plain relaxed load and store adds without a locked instruction,
// and readers on other threads still see whole values.
void CountDraw(std::atomic<int64_t>& ACounter, int64_t AAmount)
{
    ACounter.store(ACounter.load(std::memory_order_relaxed) + AAmount, std::memory_order_relaxed);
}

constexpr const char* BatchPrefix = "Exception in TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): ";
} // namespace

// Everything one batch sets up, so that it can be taken down again also after a failure.
struct TKorvaneContextOpenGLES::TBatch {
    TPrimitivesKind Kind;
    const void* Vertices;
    const void* Indices;
    const TVertexDeclaration* Declaration;
    int VertexSize, VertexCount, IndexSize, IndexCount;

    TMeshBufferObject* Cache = nullptr;
    GLenum Mode = GL_TRIANGLES;
    TOwned<TMemoryStream> Decompressed{};
    bool StaticVerticesBound = false;
    TBufferObject* PositionBuffer = nullptr;
    bool PositionBufferBound = false;
    // Layered drawing: started, the states found, and the layer material in use.
    bool Layered = false;
    bool BlendWasOn = false;
    bool DepthTestWasOn = false;
    uint32_t DepthFunc = GL_LESS;
    TMaterial* LayerMaterial = nullptr;
    // The blend settings found, restored after layered drawing (only that
    // changes them); on the heap so that a plain draw does not clear the table.
    std::unique_ptr<TBlendSettings> SavedBlendings{};
};

void TKorvaneContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* Vertices, const void* Indices,
                                                    const TVertexDeclaration& VertexDeclaration, int VertexSize,
                                                    int VertexCount, int IndexSize, int IndexCount)
{
    TBatch batch{AKind, Vertices, Indices, &VertexDeclaration, VertexSize, VertexCount, IndexSize, IndexCount};
    if (!KorvaneClassType().Valid()) return;
    batch.Cache = FCurrentCache;
    // Without a mesh buffer object and without vertices there is nothing to draw.
    if (!batch.Cache && !Vertices) return;
    // On a failure the batch is taken down, however far it got, before the
    // failure goes on; a failure of that gives way to the draw's.
    auto abandon = [this, &batch] {
        try {
            FinishBatch(batch, true);
        } catch (...) { // NOLINT(bugprone-empty-catch): the draw's failure wins
        }
    };
    try {
        DrawBatch(batch);
    } catch (const Exception& e) {
        Exception failure(BatchPrefix + e.Message());
        abandon();
        throw failure;
    } catch (...) {
        abandon();
        throw;
    }
    try {
        FinishBatch(batch, false);
    } catch (const Exception& e) {
        throw Exception(BatchPrefix + e.Message());
    }
}

void TKorvaneContextOpenGLES::DrawBatch(TBatch& B)
{
    const TVertexDeclaration& decl = *B.Declaration;
    TKorvanePrimitivesKind kind = static_cast<TKorvanePrimitivesKind>(B.Kind);
    float lineWidth = 1.0f;
    const GLsizei stride = B.VertexSize;
    const TAttributeLayout position = AttributeLayout(TVertexFormat::Vertex);
    const TVertexSource client{static_cast<const uint8_t*>(B.Vertices), false};

    // Binds the static vertex buffer of the cache when there is one; the
    // attributes that follow then read from it, otherwise from the client's vertices.
    auto staticVertices = [&]() -> TVertexSource {
        if (B.Cache->IsStaticBufferAvailable() && B.Cache->BindStaticVertices() >= 0) {
            B.StaticVerticesBound = true;
            return {nullptr, true};
        }
        // No buffer is bound since the start of the batch unless the position buffer was.
        if (B.PositionBufferBound) glBindBuffer(GL_ARRAY_BUFFER, 0);
        return client;
    };
    auto requirePosition = [](const TVertexSource& ASource) {
        if (!ASource.Available()) throw Exception("failed to draw buffer - no vertex data");
    };

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (TMeshBufferObject* cache = B.Cache) {
        kind = cache->Kind;
        lineWidth = cache->LineWidth;
        if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
            B.Decompressed.reset(cache->Decompress(TMeshBufferComponent::Vertex));
            PointAttribute(position, 12, B.Decompressed->Memory(), FEnabledAttributeArrays);
            SetupAttributes(decl, stride, staticVertices(), false, FEnabledAttributeArrays);
        } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
            B.Decompressed.reset(cache->Decompress(TMeshBufferComponent::All));
            SetupAttributes(decl, stride, {static_cast<const uint8_t*>(B.Decompressed->Memory()), false}, true,
                            FEnabledAttributeArrays);
        } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
            B.PositionBuffer = cache->GetComponent(TMeshBufferComponent::Vertex);
            if (!B.PositionBuffer) throw Exception("uncompressed vertex position framebuffer not available");
            const intptr_t size = B.PositionBuffer->Bind();
            B.PositionBufferBound = true;
            if (size < 1) throw Exception("failed to draw buffer - buffer object empty");
            PointAttribute(position, 12, nullptr, FEnabledAttributeArrays);
            SetupAttributes(decl, stride, staticVertices(), false, FEnabledAttributeArrays);
        } else {
            if (!cache->ComponentAvailable(TMeshBufferComponent::All))
                throw Exception("cache used, but no meshbuffer object found ...");
            const TVertexSource source = staticVertices();
            if (const int positionOffset = VertexOffset(decl); positionOffset >= 0) {
                requirePosition(source);
                PointAttribute(position, stride, source.At(positionOffset), FEnabledAttributeArrays);
            }
            SetupAttributes(decl, stride, source, false, FEnabledAttributeArrays);
        }
    } else {
        SetupAttributes(decl, stride, client, true, FEnabledAttributeArrays);
    }

    B.Mode = PrimitiveModeToGL(kind);
    if (B.Mode == GL_LINES || B.Mode == GL_LINE_LOOP || B.Mode == GL_LINE_STRIP) glLineWidth(lineWidth);

    IKorvaneLayeredMaterial* layered = FCurrentLayeredMaterial;
    const int passes = layered ? 1 + std::max(0, layered->GetMaterialsCount()) : 1;
    if (layered) {
        B.Layered = true;
        B.SavedBlendings = std::make_unique<TBlendSettings>(GetBlendings());
        B.BlendWasOn = CurrentStates().Contains(TContextState::csAlphaBlendOn);
        B.DepthTestWasOn = GLState().Capability(TGLCapability::DepthTest);
        B.DepthFunc = GLState().DepthFunc();
        if (!B.BlendWasOn) SetContextState(TContextState::csAlphaBlendOff);
        SetBlendings(TBlendSettings{});
    }

    for (int p = 0; p < passes; ++p) {
        if (p >= 1) {
            if (!B.BlendWasOn) SetContextState(TContextState::csAlphaBlendOn);
            if (p == 1) {
                SetContextState(TContextState::csZTestOff);
                TBlendSettings layers;
                layers.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                  TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                                  TBlendFactor::bfOneMinusSrcAlpha));
                SetBlendings(layers);
            }
            TMaterialSource* source = layered->GetLayerMaterialSource(this, p - 1);
            TMaterial* material = TMaterialSource::ValidMaterial(source);
            if (!material) continue;
            B.LayerMaterial = material;
            ApplyMaterial(material);
        }
        if (B.Cache) {
            const intptr_t size = B.Cache->BindStaticIndices();
            TScopeGuard unbind([&B] { B.Cache->UnbindStaticIndices(); });
            if (size > 0 && B.IndexSize > 0)
                DrawSingle(B.Mode, B.IndexSize, static_cast<int>(size / B.IndexSize), nullptr, B.VertexCount);
        } else {
            DrawSingle(B.Mode, B.IndexSize, B.IndexCount, B.Indices, B.VertexCount);
        }
        if (B.LayerMaterial) {
            TMaterial* material = B.LayerMaterial;
            B.LayerMaterial = nullptr;
            ResetMaterial(material);
        }
    }
}

void TKorvaneContextOpenGLES::FinishBatch(TBatch& B, bool AFailing)
{
    // After a failure every step runs, whatever the one before it did; the
    // failure itself is what the caller reports.
    auto step = [&](auto&& AWork) {
        if (!AFailing) {
            AWork();
            return;
        }
        try {
            AWork();
        } catch (const Exception& e) {
            Log::d("<ERROR> TKorvaneContextOpenGLES.DoDrawPrimitivesBatch: %s", e.Message());
        }
    };
    if (B.LayerMaterial) {
        TMaterial* material = B.LayerMaterial;
        B.LayerMaterial = nullptr;
        step([&] { ResetMaterial(material); });
    }
    if (B.Layered) {
        step([&] {
            if (!B.BlendWasOn) SetContextState(TContextState::csAlphaBlendOff);
            // The layer passes switch the depth test off; it comes back as it was.
            SetContextState(B.DepthTestWasOn ? TContextState::csZTestOn : TContextState::csZTestOff);
            GLState().SetDepthFunc(B.DepthFunc);
            if (B.SavedBlendings) SetBlendings(*B.SavedBlendings);
        });
        FCurrentLayeredMaterial = nullptr;
    }
    if (B.Mode == GL_LINES) glLineWidth(1.0f);
    // Only the draw enables vertex attribute arrays, so turning off the ones it
    // enabled leaves arrays 0 to 15 all off.
    for (uint32_t bits = FEnabledAttributeArrays & 0xFFFFu; bits; bits &= bits - 1)
        glDisableVertexAttribArray(static_cast<GLuint>(std::countr_zero(bits)));
    FEnabledAttributeArrays = 0;
    if (B.Cache) {
        B.Decompressed.reset();
        if (B.StaticVerticesBound) {
            B.StaticVerticesBound = false;
            step([&] { B.Cache->UnbindStaticVertices(); });
        }
        if (B.PositionBufferBound) {
            B.PositionBufferBound = false;
            step([&] { B.PositionBuffer->Unbind(); });
        }
        FCurrentCache = nullptr;
        if (!AFailing && IsContextAvailable())
            if (const std::string errors = ClearGLErrorNames(); !errors.empty())
                RaiseContextExceptionFmt(this, SErrorInContextMethod,
                                         Format("DoDrawPrimitivesBatch: Error = %s", errors));
    }
}

void TKorvaneContextOpenGLES::DrawSingle(uint32_t AMode, int AIndexSize, int AIndexCount, const void* AIndices,
                                         int AVertexCount)
{
    const int instances = FInstanceCount;
    if (instances <= 0) {
        if (AIndexSize != 2 && AIndexSize != 4) throw Exception("DrawElements(2): invalid index size");
    } else if (AIndexSize != 2 && AIndexSize != 4) {
        UnsetInstances();
        throw Exception("DrawElements(1): invalid index size");
    }
    // Without a program the compatibility profile would draw through its
    // fixed-function pipeline: the vertices taken as clip coordinates, in
    // whatever colour was current. No draw of the framework means that: a mesh
    // without a material, outside a pass that brings its own, shows nothing.
    if (GLState().Program() == 0) {
        if (instances > 0) UnsetInstances();
        return;
    }
#ifndef NDEBUG
    // A sampler without a texture of its target, or samplers of different
    // targets on one unit, fail the draw, or crash some drivers.
    if (const std::string problems = GLSamplerBindingProblems(); !problems.empty()) {
        if (instances > 0) UnsetInstances();
        RaiseContextExceptionFmt(this, "DrawElements: samplers not ready - %s", problems);
    }
#endif
    const int64_t times = std::max(instances, 1);
    CountDraw(ContextDrawCalls, 1);
    CountDraw(ContextDrawVertices, int64_t(AVertexCount) * times);
    CountDraw(ContextDrawIndices, int64_t(AIndexCount) * times);
    const GLenum type = AIndexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    if (instances <= 0) {
        CountDraw(ContextDrawInstances, 1);
        // 32-bit indices are drawn as they are: every GL 4.3 context takes them.
        if (AIndexCount > 0) glDrawElements(AMode, AIndexCount, type, AIndices);
        else if (AIndexSize == 2) glDrawArrays(AMode, 0, AVertexCount);
        return;
    }
    CountDraw(ContextDrawInstances, instances);
    // One SetInstances serves one draw: the count is cleared whatever happens here.
    if (instances == 1) {
        // The matrix attribute's arrays are off (only a draw enables them, and
        // it turns them off again): its constant value is the one instance's
        // matrix, as an instanced array of one would give it.
        RunFinally([&] {
            for (GLuint row = 0; row < 4; ++row) glVertexAttrib4fv(12 + row, FSingleInstance.M[row]);
            if (AIndexCount > 0) glDrawElements(AMode, AIndexCount, type, AIndices);
            else if (AIndexSize == 2) glDrawArrays(AMode, 0, AVertexCount);
        }, [this] { UnsetInstances(); });
        return;
    }
    RunFinally([&] {
        CreateInstanceBuffer();
        FInstanceVAO->Bind();
        RunFinally([&] {
            for (GLuint row = 0; row < 4; ++row) {
                const GLuint location = 12 + row;
                glEnableVertexAttribArray(location);
                FEnabledAttributeArrays |= 1u << location;
                glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, 64,
                                      reinterpret_cast<const void*>(intptr_t(row) * 16));
                glVertexAttribDivisor(location, 1);
            }
            if (AIndexCount > 0) glDrawElementsInstanced(AMode, AIndexCount, type, AIndices, instances);
            else if (AIndexSize == 2) glDrawArraysInstanced(AMode, 0, AVertexCount, instances);
        }, [this] { FInstanceVAO->Unbind(); });
    }, [this] { UnsetInstances(); });
}

} // namespace korvane
