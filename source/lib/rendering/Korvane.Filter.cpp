/*
 * Implements the filter base class, its named and typed values, and a registry that maps filter
 * names to classes and owns one shared offscreen context with its frame buffer. Output checks the
 * input and the pass count, gets the result size from CalcSize, then runs each pass through
 * RenderPass, which attaches the pass's target to the shared frame buffer, binds it, begins a
 * scene, sets fixed states, loads the pass's program, values and textures, and draws a
 * full-viewport quad. Intermediate passes alternate between two scratch textures and the last
 * writes into FOutput. The shared context is built on first use and freed by UnInitialize at the
 * unit's shut-down.
 */
#include "Korvane.Filter.h"

#include <algorithm>
#include <cmath>

#include "Korvane.Context.Texturing.h"
#include "Korvane.Context.h"
#include "Korvane.Controller.Passes.CustomBlur.h"
#include "Platform.MeshBuffers.h"
#include "Platform.SysUtils.h"

namespace korvane {

TFilterRec TFilterClass::FilterAttr() const { return {}; }

TFilter* TFilterClass::Create() const
{
    // The base record makes no instance, so calling Create on it throws.
    throw EFilterException(Format("Cannot create an instance of %s", ClassName()));
}

TClass TFilter::StaticClass()
{
    // A function-local static, built on the first call; every call returns its address.
    static const TFilterClassInfo<TFilter> info("Korvane.Filter");
    return &info;
}

// ---------------------------------------------------------------------------
// Value records

TFilterValueRec TFilterValueRec::Float(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax)
{
    // The default becomes the current value; Min and Max bound later writes through
    // SetValuesAsFloat.
    return {std::move(AName), std::move(ADesc), TFilterValueType::Float, ADefault, AMin, AMax};
}

TFilterValueRec TFilterValueRec::Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin,
                                       TPointF AMax)
{
    return {std::move(AName), std::move(ADesc), TFilterValueType::Point, ADefault, AMin, AMax};
}

TFilterValueRec TFilterValueRec::Color(std::string AName, std::string ADesc, TAlphaColor ADefault)
{
    // A colour has no range: Min and Max are zero and SetValuesAsColor never clamps.
    return {std::move(AName), std::move(ADesc), TFilterValueType::Color, ADefault, TAlphaColor(0), TAlphaColor(0)};
}

TFilterValueRec TFilterValueRec::Bitmap(std::string AName, std::string ADesc)
{
    // A bitmap value starts as a null texture; LoadTextures binds only values that are not null.
    return {std::move(AName), std::move(ADesc), TFilterValueType::Bitmap, static_cast<TTexture*>(nullptr),
            static_cast<TTexture*>(nullptr), static_cast<TTexture*>(nullptr)};
}

namespace {

// Indexed by the value type's integer, so this order must follow the enum's.
const char* const ValueTypeNames[] = {"number", "point", "colour", "bitmap"};

// Every filter program starts so: the context is a compatibility one, and the
// pixel programs write gl_FragColor.
const char* const FilterShaderHeader = "#version 430 compatibility\n";

// Passes the texture coordinate through as TEX0 and the position's xy unchanged, so the quad's
// corners at -1 and 1 fill the viewport.
const char* const FilterVertexText = R"(
in vec3 a_Position;
in vec2 a_TexCoord0;
out vec4 TEX0;

void main()
{
    TEX0 = vec4(a_TexCoord0, 0.0, 1.0);
    gl_Position = vec4(a_Position.xy, 0.0, 1.0);
}
)";

// The largest side a filter result may have when the context does not say.
constexpr int FallbackMaxTextureSize = 16384;

// Name is copied from the class's FilterAttr at registration, so lookups compare it without
// building the attributes again.
struct TFilterEntry {
    std::string Category;
    const TFilterClass* Class = nullptr;
    std::string Name;
};

// ContextSize is used when the context is first made; ResizeContext changes it beforehand or
// resizes a live context.
struct TFilterManagerState {
    std::vector<TFilterEntry> Filters;
    std::vector<std::string> Categories;
    TSize ContextSize{1, 1};
    // Freed in reverse order: the frame buffer, the context, its texture.
    TOwned<TTexture> ContextTexture;
    TOwned<TContext3D> Context;
    TOwned<TFrameBufferObject> FrameBuffer;
};

TFilterManagerState& ManagerState()
{
    // Lives for the whole run; the filters' context goes at the unit's shut-down.
    static auto* state = new TFilterManagerState;
    return *state;
}

// An RGBA render target that samples linearly and clamps at its edges.
TTexture* NewTargetTexture(int AWidth, int AHeight)
{
    TKorvaneTexture* texture = TKorvaneTexture::Create();
    texture->Components = TPixelFormatEx::RGBA8;
    texture->SetFormat(TPixelFormatEx::RGBA);
    texture->DataType = TKorvaneTextureDataType::dtUnsignedByte;
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->WrapS = TKorvaneTextureWrap::ClampToEdge;
    texture->WrapT = TKorvaneTextureWrap::ClampToEdge;
    texture->SetSize(AWidth, AHeight);
    return texture;
}

int MaxFilterTextureSize()
{
    // The context is asked only if one exists; a report of 0 or less falls back. Example: 8192
    // gives 8192, 32768 gives 16384, no context gives 16384.
    const int reported = TKorvaneContext::IsContextAvailable() ? TKorvaneContext::MaxTextureSize() : 0;
    return reported > 0 ? std::min(reported, FallbackMaxTextureSize) : FallbackMaxTextureSize;
}

void FreeFilterContext(TFilterManagerState& AState)
{
    // Leaves all three empty, so the next FilterContext call builds them again.
    AState.FrameBuffer.reset();
    AState.Context.reset();
    AState.ContextTexture.reset();
}

} // namespace

// ---------------------------------------------------------------------------
// TFilter

TFilter::TFilter(const TFilterRec& AAttr) : FName(AAttr.Name), FValues(AAttr.Values)
{
}

void TFilter::BeforeDestruction()
{
    // The owned render targets go before the persistent base's own teardown.
    FOutput.reset();
    FRetiredOutput.reset();
    FScratch[0].reset();
    FScratch[1].reset();
    TPersistent::BeforeDestruction();
}

// Names match ignoring case and the first match decides: a match of the wrong type throws instead
// of looking further, and no match throws too.
const TFilterValueRec& TFilter::Find(const std::string& AName, TFilterValueType AType) const
{
    for (const TFilterValueRec& value : FValues) {
        if (!SameText(value.Name, AName)) continue;
        if (value.ValueType != AType)
            throw EFilterException(Format("Filter \"%s\": the value \"%s\" is a %s, not a %s", FName, AName,
                                          ValueTypeNames[int(value.ValueType)], ValueTypeNames[int(AType)]));
        return value;
    }
    throw EFilterException(Format("Filter \"%s\" has no value \"%s\"", FName, AName));
}

TFilterValueRec& TFilter::Find(const std::string& AName, TFilterValueType AType)
{
    // Reuses the const lookup; casting the result back is valid because the record belongs to this
    // non-const filter.
    return const_cast<TFilterValueRec&>(std::as_const(*this).Find(AName, AType));
}

float TFilter::ValuesAsFloat(const std::string& AName) const
{
    return std::get<float>(Find(AName, TFilterValueType::Float).Value);
}

void TFilter::SetValuesAsFloat(const std::string& AName, float AValue)
{
    TFilterValueRec& value = Find(AName, TFilterValueType::Float);
    // Non-finite input is refused first because std::clamp passes a NaN through unchanged.
    if (!std::isfinite(AValue))
        throw EFilterException(Format("Filter \"%s\": \"%s\" must be a finite number", FName, value.Name));
    // Needs Min not above Max. Example: range 0 to 10, setting 12 stores 10.
    value.Value = std::clamp(AValue, std::get<float>(value.Min), std::get<float>(value.Max));
}

TPointF TFilter::ValuesAsPoint(const std::string& AName) const
{
    return std::get<TPointF>(Find(AName, TFilterValueType::Point).Value);
}

void TFilter::SetValuesAsPoint(const std::string& AName, TPointF AValue)
{
    TFilterValueRec& value = Find(AName, TFilterValueType::Point);
    if (!std::isfinite(AValue.X) || !std::isfinite(AValue.Y))
        throw EFilterException(Format("Filter \"%s\": \"%s\" must be a finite point", FName, value.Name));
    const TPointF lo = std::get<TPointF>(value.Min), hi = std::get<TPointF>(value.Max);
    // Each axis is clamped alone. Example: range (0, 0) to (100, 50), setting (120, -5) stores
    // (100, 0).
    value.Value = TPointF(std::clamp(AValue.X, lo.X, hi.X), std::clamp(AValue.Y, lo.Y, hi.Y));
}

TAlphaColor TFilter::ValuesAsColor(const std::string& AName) const
{
    return std::get<TAlphaColor>(Find(AName, TFilterValueType::Color).Value);
}

void TFilter::SetValuesAsColor(const std::string& AName, TAlphaColor AValue)
{
    Find(AName, TFilterValueType::Color).Value = AValue;
}

TTexture* TFilter::ValuesAsTexture(const std::string& AName) const
{
    // "Input", in any case, is reserved for the filter's input, so no value record of that name
    // can be reached here.
    if (SameText(AName, "Input")) return FInput;
    return std::get<TTexture*>(Find(AName, TFilterValueType::Bitmap).Value);
}

void TFilter::SetValuesAsTexture(const std::string& AName, TTexture* AValue)
{
    if (SameText(AName, "Input")) FInput = AValue;
    else Find(AName, TFilterValueType::Bitmap).Value = AValue;
}

void TFilter::SetInput(TTexture* AValue) { FInput = AValue; }

// The default keeps the input's size.
void TFilter::CalcSize(int&, int&) {}

TSize TFilter::OutputSize()
{
    int w = InputWidth(), h = InputHeight();
    // Without an input CalcSize is skipped and the input-size values are returned unchanged.
    if (FInput) CalcSize(w, h);
    return TSize(w, h);
}

TTexture* TFilter::Target(TOwned<TTexture>& ASlot, int AWidth, int AHeight, bool ASmooth)
{
    const TTextureFilter filter = ASmooth ? TTextureFilter::Linear : TTextureFilter::Nearest;
    // A slot is reused only when its size and magnification filter both match. Example: a 256 x
    // 256 nearest texture asked for 256 x 256 smooth is replaced.
    if (!ASlot || ASlot->Width() != AWidth || ASlot->Height() != AHeight || ASlot->MagFilter() != filter) {
        // A frame buffer must not keep a texture that goes.
        if (ASlot)
            if (TFrameBufferObject* fbo = TFilterManager::FilterFrameBuffer()) fbo->DetachTexture(ASlot.get());
        ASlot.reset(NewTargetTexture(AWidth, AHeight));
        ASlot->SetMinFilter(filter);
        ASlot->SetMagFilter(filter);
    }
    return ASlot.get();
}

TTexture* TFilter::Output()
{
    if (!FInput || FInput->IsEmpty())
        throw EFilterException(Format("Filter \"%s\" has no input image", FName));
    // A pass count below 1, or fewer programs than passes, throws; std::max keeps a negative count
    // from turning into a huge size_t. Example: 2 passes with 1 program throws.
    if (FShaders.size() < size_t(std::max(FPassCount, 0)) || FPassCount < 1)
        throw EFilterException(Format("Filter \"%s\" has no pixel program for each of its %d passes", FName,
                                      FPassCount));
    const TSize size = OutputSize();
    const int limit = MaxFilterTextureSize();
    // Example: with a limit of 16384, a computed 20000 x 100 result throws before anything is
    // drawn.
    if (size.Width < 1 || size.Height < 1 || size.Width > limit || size.Height > limit)
        throw EFilterException(Format("Filter \"%s\": a result of %d x %d pixels cannot be made (1 to %d a side)",
                                      FName, size.Width, size.Height, limit));
    // Builds the shared context on first use.
    FContext = TFilterManager::FilterContext();
    // Run on its own result, the filter draws into another texture: no draw
    // may sample the texture it draws into. The result stays while it is the input.
    if (FOutput && FInput == FOutput.get()) std::swap(FOutput, FRetiredOutput);
    TTexture* source = FInput;
    for (int pass = 0; pass < FPassCount; ++pass) {
        // Example with 4 passes: input to scratch 0, scratch 0 to scratch 1, scratch 1 to scratch
        // 0, scratch 0 to FOutput; a pass never reads its own target. With 1 pass the input goes
        // straight to FOutput. Scratch targets always sample linearly, the output as FAntiAlise
        // says.
        TTexture* target = pass == FPassCount - 1 ? Target(FOutput, size.Width, size.Height, FAntiAlise)
                                                  : Target(FScratch[pass % 2], size.Width, size.Height, true);
        // Set before RenderPass so LoadShaders picks FShaders for this pass.
        FPass = pass;
        RenderPass(source, target);
        source = target;
    }
    return FOutput.get();
}

void TFilter::RenderPass(TTexture* ASource, TTexture* ATarget)
{
    TFrameBufferObject* fbo = TFilterManager::FilterFrameBuffer();
    if (!FContext || !fbo) throw EFilterException(Format("Filter \"%s\": no context to draw with", FName));
    // Each undo guard is declared right after its step, so destructors run in reverse order (end
    // scene, unbind, detach) even when a later step throws; Guarded runs each undo step.
    fbo->AttachTexture(FContext, ATarget, TRenderTarget::Color_0);
    struct TDetach {
        TFrameBufferObject* FBO;
        TTexture* Texture;
        ~TDetach() { Guarded(FBO, "DetachTexture", [&] { FBO->DetachTexture(Texture); }); }
    } detach{fbo, ATarget};
    fbo->Bind(FContext);
    struct TUnbind {
        TFrameBufferObject* FBO;
        TContext3D* Context;
        ~TUnbind() { Guarded(FBO, "Unbind", [&] { FBO->Unbind(Context); }); }
    } unbind{fbo, FContext};
    // When BeginScene fails, the throw still unbinds and detaches, but no EndScene runs because
    // its guard does not exist yet.
    if (!FContext->BeginScene()) throw EFilterException(Format("Filter \"%s\": the context refused to draw", FName));
    struct TEndScene {
        TContext3D* Context;
        ~TEndScene() { Guarded(Context, "EndScene", [&] { Context->EndScene(); }); }
    } endScene{FContext};

    // No depth, stencil, scissor or blending and both faces drawn, so the quad overwrites the
    // whole target whatever state the previous draw left.
    for (TContextState state : {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csAlphaBlendOff,
                                TContextState::csStencilOff, TContextState::csScissorOff, TContextState::csColorWriteOn,
                                TContextState::csAllFace})
        FContext->SetContextState(state);
    // Starts from transparent black.
    FContext->Clear({TClearTarget::Color}, TAlphaColor(0), 1.0f, 0);
    // Set before LoadShaders and LoadTextures, which bind it as "Input"; overrides can read it
    // too.
    FPassInput = ASource;
    LoadShaders();
    LoadTextures();

    // Built once for all filters and never freed. Corner (-1, -1) takes uv (0, 0), so v = 0 is the
    // target's bottom row.
    static TVertexBuffer* quad = [] {
        auto* buffer = new TVertexBuffer(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
        const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
        const TPointF uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            buffer->SetVertices(i, corners[i]);
            buffer->SetTexCoord0(i, uvs[i]);
        }
        return buffer;
    }();
    static TIndexBuffer* indices = [] {
        auto* buffer = new TIndexBuffer(6, TIndexFormat::UInt16);
        // Two triangles, 0-1-2 and 2-1-3, cover the quad.
        const uint32_t order[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i) buffer->SetIndices(i, order[i]);
        return buffer;
    }();
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, quad, indices, nullptr, 1.0f);
}

void TFilter::LoadShaders()
{
    // The pass's program is paired with the shared vertex program, then the values are uploaded
    // for it.
    FContext->SetShaders(FilterVertexShader(), FShaders[size_t(FPass)]);
    LoadValues();
}

void TFilter::LoadValues()
{
    // At least 1 so an input without a size cannot divide by zero.
    const float w = float(std::max(InputWidth(), 1)), h = float(std::max(InputHeight(), 1));
    for (const TFilterValueRec& value : FValues) {
        switch (value.ValueType) {
        case TFilterValueType::Float:
            // A number travels as the x of a four-component vector.
            FContext->SetShaderVariable(value.Name, {TVector3D(std::get<float>(value.Value), 0, 0, 0)});
            break;
        case TFilterValueType::Point: {
            const TPointF p = std::get<TPointF>(value.Value);
            // Points go in texture units. Example: (64, 32) on a 256 x 128 input becomes (0.25,
            // 0.25).
            FContext->SetShaderVariable(value.Name, {TVector3D(p.X / w, p.Y / h, 0, 0)});
            break;
        }
        case TFilterValueType::Color: {
            const TAlphaColor c = std::get<TAlphaColor>(value.Value);
            // The colour is read as alpha in the top byte, then red, green, blue, and sent as rgba
            // from 0 to 1. Example: 0x80FF0000 becomes (1, 0, 0, 0.502).
            FContext->SetShaderVariable(value.Name, {TVector3D(float((c >> 16) & 0xFF) / 255.0f,
                                                               float((c >> 8) & 0xFF) / 255.0f,
                                                               float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f)});
            break;
        }
        // Textures are bound by LoadTextures instead.
        case TFilterValueType::Bitmap: break;
        }
    }
}

void TFilter::LoadTextures()
{
    // The pass's source, not FInput: from the second pass on it is the previous pass's result.
    FContext->SetShaderVariable("Input", FPassInput);
    for (const TFilterValueRec& value : FValues)
        if (value.ValueType == TFilterValueType::Bitmap)
            if (TTexture* texture = std::get<TTexture*>(value.Value)) FContext->SetShaderVariable(value.Name, texture);
}

TContextShader* TFilter::FilterVertexShader()
{
    // Registered once by name and reused afterwards.
    if (TContextShader* shader = TShaderManager::FindShader("filter.fvs")) return shader;
    return TShaderManager::RegisterShaderFromData(
        "filter.fvs", TContextShaderKind::VertexShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL, std::string(FilterShaderHeader) + FilterVertexText, {})});
}

TContextShader* TFilter::RegisterPixelShader(const std::string& AName, const std::string& AText,
                                             const std::vector<TContextShaderVariable>& AVariables)
{
    // Registered once: registering again would drop the compiled stage.
    if (TContextShader* shader = TShaderManager::FindShader(AName)) return shader;
    return TShaderManager::RegisterShaderFromData(
        AName, TContextShaderKind::PixelShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL,
                              std::string(FilterShaderHeader) + TFastBlurKernel::EdgeSampling + AText, AVariables)});
}

// ---------------------------------------------------------------------------
// TFilterManager

void TFilterManager::UnInitialize()
{
    TFilterManagerState& state = ManagerState();
    // Clearing the registry also frees the shared context.
    state.Filters.clear();
    state.Categories.clear();
    FreeFilterContext(state);
}

void TFilterManager::RegisterFilter(const std::string& ACategory, const TFilterClass& AClass)
{
    TFilterManagerState& state = ManagerState();
    // The name comes from the class's attributes. An entry of the same name, ignoring case, is
    // dropped and the new one goes to the end; a category is added once, compared with case.
    const std::string name = AClass.FilterAttr().Name;
    std::erase_if(state.Filters, [&](const TFilterEntry& e) { return SameText(e.Name, name); });
    state.Filters.push_back({ACategory, &AClass, name});
    if (std::none_of(state.Categories.begin(), state.Categories.end(),
                     [&](const std::string& c) { return c == ACategory; }))
        state.Categories.push_back(ACategory);
}

const TFilterClass* TFilterManager::FilterClassByName(const std::string& AName)
{
    for (const TFilterEntry& entry : ManagerState().Filters)
        if (SameText(entry.Name, AName)) return entry.Class;
    return nullptr;
}

TFilter* TFilterManager::FilterByName(const std::string& AName)
{
    const TFilterClass* filterClass = FilterClassByName(AName);
    // A new instance each call; an unknown name gives null.
    return filterClass ? filterClass->Create() : nullptr;
}

// Returns a copy, in first-registration order.
std::vector<std::string> TFilterManager::FilterCategories() { return ManagerState().Categories; }

std::vector<const TFilterClass*> TFilterManager::FilterClassesByCategory(const std::string& ACategory)
{
    std::vector<const TFilterClass*> result;
    for (const TFilterEntry& entry : ManagerState().Filters)
        if (entry.Category == ACategory) result.push_back(entry.Class);
    return result;
}

TContext3D* TFilterManager::FilterContext()
{
    TFilterManagerState& state = ManagerState();
    if (state.Context) return state.Context.get();
    TOwned<TTexture> texture(NewTargetTexture(state.ContextSize.Width, state.ContextSize.Height));
    // The owners move into the state only after all three are made, so a failure leaves Context
    // empty and the next call tries again.
    TOwned<TContext3D> context(TContextManager::CreateFromTexture(texture.get(), TMultisample::None, false));
    state.FrameBuffer.reset(FrameBufferObjectClass->Create(context.get(), false, TMultisample::None));
    state.ContextTexture = std::move(texture);
    state.Context = std::move(context);
    return state.Context.get();
}

void TFilterManager::ResizeContext(int AWidth, int AHeight)
{
    TFilterManagerState& state = ManagerState();
    const int limit = MaxFilterTextureSize();
    // The same limits Output applies to results.
    if (AWidth < 1 || AHeight < 1 || AWidth > limit || AHeight > limit)
        throw EFilterException(Format("The filter context cannot be %d x %d pixels (1 to %d a side)", AWidth, AHeight,
                                      limit));
    state.ContextSize = TSize(AWidth, AHeight);
    // Without a live context the new size applies when one is first made.
    if (state.Context) state.Context->SetSize(AWidth, AHeight);
}

TFrameBufferObject* TFilterManager::FilterFrameBuffer()
{
    // Ensures the context and frame buffer exist before handing the frame buffer out.
    FilterContext();
    return ManagerState().FrameBuffer.get();
}

namespace units {
// Nothing to set up: the registry state is made on first use.
void FilterInitialize() {}
// The filters' context goes while the GL context is still there.
void FilterFinalize() { TFilterManager::UnInitialize(); }
} // namespace units

} // namespace korvane
