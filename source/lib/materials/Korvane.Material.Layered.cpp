/*
 * Implements a layered material source that owns a collection of items, each holding a name and
 * another material source as one layer. The source's material draws with a fixed shader pair that
 * writes zero albedo, alpha, normals and emissive, plus the projected position with depth in its w
 * component. When the material is applied, it hands itself to the Korvane context as the current
 * layered material, so the layers can be read through GetMaterialItem and GetLayerMaterialSource.
 * Removal notifications pass from the source to every item, so a deleted layer source is cleared
 * from its item. The shaders are registered per instance under address-based names and
 * unregistered when the material is destroyed.
 */
#include "Korvane.Material.Layered.h"

#include <cstdint>

#include "Korvane.Material.Default.GLSL.Text.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterialItem, "Korvane.Material.Layered")
KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterialCollection, "Korvane.Material.Layered")
KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterial, "Korvane.Material.Layered")
KORVANE_IMPLEMENT_CLASS(TKorvaneLayeredMaterialSource, "Korvane.Material.Layered")

namespace {

// Every generated or fixed shader of the framework ends its lines with CR LF.
constexpr const char* Header = "#version 430\r\n\r\n\r\n";

} // namespace

// ---------------------------------------------------------------------------
// Layers

void TKorvaneLayeredMaterialItem::SetMaterial(TMaterialSource* AValue)
{
    // The pointer is stored even when the item has no collection yet. A free notification is
    // requested only when the collection's owner is a layered source, and only such a source
    // forwards removals to the item.
    FMaterial = AValue;
    if (!AValue || !Collection()) return;
    if (auto* source = dynamic_cast<TKorvaneLayeredMaterialSource*>(Collection()->GetOwner()))
        source->FreeNotification(AValue);
}

void TKorvaneLayeredMaterialItem::Assign(const TPersistent* Source)
{
    if (const auto* other = dynamic_cast<const TKorvaneLayeredMaterialItem*>(Source)) {
        FName = other->FName;
        SetMaterial(other->FMaterial);
        return;
    }
    TCollectionItem::Assign(Source);
}

void TKorvaneLayeredMaterialItem::Notification(TComponent* AComponent, TOperation Operation)
{
    // Only the pointer is cleared. The item stays in the collection, and GetLayerMaterialSource
    // then returns null for its index.
    if (Operation == opRemove && AComponent && AComponent == FMaterial) FMaterial = nullptr;
}

TKorvaneLayeredMaterialCollection::TKorvaneLayeredMaterialCollection(TKorvaneLayeredMaterialSource* AOwner)
    : TOwnedCollection(AOwner, TKorvaneLayeredMaterialItem::StaticClass())
{
}

// ---------------------------------------------------------------------------
// The material

TKorvaneLayeredMaterial::~TKorvaneLayeredMaterial()
{
    // The names carry this object's address: a later material at the same
    // address must not find this one's shaders, and their GL stages go now.
    // A context that was handed this material for its next draw forgets it.
    if (TKorvaneContext* context = TKorvaneContext::CurrentContext();
        context && context->CurrentLayeredMaterial() == this)
        context->SetCurrentLayeredMaterial(nullptr);
    // A material that was never initialized has registered no shaders, so there is nothing to
    // unregister.
    if (!Initialized()) return;
    // Failures are logged rather than rethrown, because an exception must not leave a destructor.
    try {
        TShaderManager::UnregisterShader(ShaderName(".fvs"));
        TShaderManager::UnregisterShader(ShaderName(".fps"));
    } catch (const Exception& e) {
        Log::d("<ERROR> TKorvaneLayeredMaterial.Destroy: %s", e.Message());
    }
}

int TKorvaneLayeredMaterial::GetMaterialsCount()
{
    // Returns 0 when the source or its collection is gone, for example after BeforeDestruction has
    // reset FMaterials.
    return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

TKorvaneLayeredMaterialItem* TKorvaneLayeredMaterial::GetMaterialItem(TContext3D*, int AIndex)
{
    const int count = GetMaterialsCount();
    // With 3 layers, index 2 returns the last item and index 3 returns null. The context argument
    // is not used.
    if (count > 0 && AIndex < count) return FSource->Materials()->Items(AIndex);
    return nullptr;
}

TMaterialSource* TKorvaneLayeredMaterial::GetLayerMaterialSource(TContext3D* AContext, int AIndex)
{
    TKorvaneLayeredMaterialItem* item = GetMaterialItem(AContext, AIndex);
    return item ? item->Material() : nullptr;
}

std::string TKorvaneLayeredMaterial::GetMaterialProperty(TMaterialProperty AProperty) const
{
    // This name matches the variable declared in DoInitialize. Every other property yields an
    // empty name.
    return AProperty == TMaterialProperty::ModelViewProjection ? "MVPMatrix" : std::string();
}

std::string TKorvaneLayeredMaterial::ShaderName(const char* AExtension) const
{
    // For example, a material at address 4096 gets the names "Layered-4096.fvs" and
    // "Layered-4096.fps".
    return "Layered-" + std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(this))) + AExtension;
}

std::string TKorvaneLayeredMaterial::VertexShaderText()
{
    // The matrix arrives as four rows, and each output component is the dot product of one row
    // with the position.
    std::string text = Header;
    glsl::AppendBlock(text, R"(
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
out vec4 v_WorldProjViewVertPos;

void main()
{
  vec4 l_Position = vec4(a_Position, 1.0);
  v_WorldProjViewVertPos = vec4(dot(_MVPMatrix[0], l_Position), dot(_MVPMatrix[1], l_Position),
                                dot(_MVPMatrix[2], l_Position), dot(_MVPMatrix[3], l_Position));
  gl_Position = v_WorldProjViewVertPos;
}
)");
    return text;
}

std::string TKorvaneLayeredMaterial::FragmentShaderText()
{
    std::string text = Header;
    glsl::AppendBlock(text, R"(
in vec4 v_WorldProjViewVertPos;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out float o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec3 o_Normals;
layout(location = 4) out vec3 o_Emissive;

void main()
{
  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);
  o_Alpha = 0.0;
  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);
  o_Normals = vec3(0.0, 0.0, 0.0);
  o_Emissive = vec3(0.0, 0.0, 0.0);
}
)");
    return text;
}

void TKorvaneLayeredMaterial::DoInitialize()
{
    // The matrix variable starts at index 0 and spans 4 slots, matching the vec4[4] uniform in the
    // vertex shader.
    const TContextShaderSource vertex(
        TContextShaderArch::GLSL, VertexShaderText(),
        {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
    const TContextShaderSource fragment(TContextShaderArch::GLSL, FragmentShaderText(), {});
    FVertexShader = TShaderManager::RegisterShaderFromData(ShaderName(".fvs"), TContextShaderKind::VertexShader, "",
                                                           {vertex});
    FPixelShader = TShaderManager::RegisterShaderFromData(ShaderName(".fps"), TContextShaderKind::PixelShader, "",
                                                          {fragment});
}

void TKorvaneLayeredMaterial::DoApply(TContext3D* AContext)
{
    // The base apply runs before the cast. For a context that is not a Korvane context, it has
    // already run when EInvalidCast is thrown.
    TCustomMaterial::DoApply(AContext);
    auto* context = TKorvaneContext::Cast(AContext);
    if (!context) throw EInvalidCast();
    context->SetCurrentLayeredMaterial(this);
}

// ---------------------------------------------------------------------------
// The source

TKorvaneLayeredMaterialSource::TKorvaneLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(new TKorvaneLayeredMaterialCollection(this))
{
    Material();
}

TKorvaneLayeredMaterialSource::~TKorvaneLayeredMaterialSource() = default;

void TKorvaneLayeredMaterialSource::BeforeDestruction()
{
    // The layers are freed before the base teardown. From then on, GetMaterialsCount returns 0 and
    // Notification returns early.
    FMaterials.reset();
    TMaterialSource::BeforeDestruction();
}

TMaterial* TKorvaneLayeredMaterialSource::CreateMaterial() { return new TKorvaneLayeredMaterial(this); }

void TKorvaneLayeredMaterialSource::SetMaterials(const TKorvaneLayeredMaterialCollection* AValue)
{
    // Self-assignment is skipped. Assign copies each item's name and material, and copying a
    // material requests a new free notification.
    if (FMaterials && AValue != FMaterials.get()) FMaterials->Assign(AValue);
}

TKorvaneLayeredMaterialItem* TKorvaneLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     TMaterialSource* AMaterial)
{
    TKorvaneLayeredMaterialItem* item = FMaterials->Add();
    item->SetDisplayName(AName);
    // The material is set after Add, so the item already has its collection and the free
    // notification can reach this source.
    item->SetMaterial(AMaterial);
    return item;
}

void TKorvaneLayeredMaterialSource::Notification(TComponent* AComponent, TOperation Operation)
{
    TMaterialSource::Notification(AComponent, Operation);
    if (!FMaterials) return;
    // Every notification goes to each item, and the items act only on the removal of their own
    // material.
    for (int i = 0; i < FMaterials->Count(); ++i) FMaterials->Items(i)->Notification(AComponent, Operation);
}

} // namespace korvane
