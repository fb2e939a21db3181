/*
 * Implements material behaviours, the items that link a behaviour to a material, and the
 * collection holding those items. Attaching goes through an item's SetBehaviour. It removes the
 * old behaviour's shader parts from both builders of the default material, creates the new
 * behaviour's parts, raises the detach and attach events, and rebuilds the program. At draw time
 * the item asks its behaviour for a uniform block, keeps it and registers it with the program,
 * then runs the behaviour's one-time initialisation and its Apply. Each collection holds a hidden
 * watcher component that receives free notifications of watched behaviours and passes removals to
 * every item, and the item then clears its reference.
 */
#include "Korvane.Material.Behaviour.h"

#include <utility>

#include "Korvane.Context.Shader.h"
#include "Korvane.Material.Default.h"
#include "Platform.ClassRegistry.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneMaterialBehaviour, "Korvane.Material.Behaviour")
TClass TKorvaneMaterialBehaviourItem::StaticClass()
{
    // What a form keeps of a material's link to a behaviour: its name and
    // the behaviour, which reading finds as any other reference.
    using T = TKorvaneMaterialBehaviourItem;
    // Built once, on the first call; the lambda declares the two stored properties with their
    // getters and setters.
    static const TClassInfo<T> info("Korvane.Material.Behaviour", [](auto& c) {
        c.Property("DisplayName", &T::DisplayName, &T::SetDisplayName, TValue::From(std::string()));
        c.Property("Behaviour", &T::Behaviour, &T::SetBehaviour);
    });
    return &info;
}
KORVANE_IMPLEMENT_CLASS(TKorvaneMaterialBehaviourCollection, "Korvane.Material.Behaviour")

// ---------------------------------------------------------------------------
// TKorvaneMaterialBehaviour

TKorvaneMaterialBehaviour::TKorvaneMaterialBehaviour(TComponent* AOwner)
    : TComponent(AOwner), FUniqueID(GUIDToString(CreateGUID()))
{
}

// Only clears the definition pointer; the behaviour does not own the definition.
TKorvaneMaterialBehaviour::~TKorvaneMaterialBehaviour() { FDef = nullptr; }

namespace {

// Narrows a generic definition to a behaviour definition, raising EInvalidCast for any other kind,
// so that loading and storing never touch the wrong type.
TMaterialBehaviourDef& BehaviourDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef);
    if (!def) throw EInvalidCast();
    return *def;
}

} // namespace

// The definition's Id replaces the GUID made by the constructor.
void TKorvaneMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef) { FUniqueID = BehaviourDefinition(ADef).Id(); }

void TKorvaneMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) { BehaviourDefinition(ADef).SetId(FUniqueID); }

void TKorvaneMaterialBehaviour::AbstractCall(const char* AName) const
{
    // The message names the concrete class and the operation, as in "Abstract Error:
    // <class>.Apply".
    throw EAbstractError(Format("Abstract Error: %s.%s", ClassName(), AName));
}

// The base version never returns, because AbstractCall throws; a behaviour must override it to
// take part in uniform registration.
bool TKorvaneMaterialBehaviour::DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<uint8_t[]>&, int32_t&)
{
    AbstractCall("DoOnRegisterUniformBuffer");
}

// The base needs no setup, so it reports itself initialised at once; the item's Apply then never
// calls this again for the same behaviour.
void TKorvaneMaterialBehaviour::DoOnInitializeUniformBuffer(TMaterial*, bool& AInitialized)
{
    AInitialized = true;
}

void TKorvaneMaterialBehaviour::DoOnCreateShader(TKorvaneNodeBuilder*, TContextShaderKind)
{
    AbstractCall("DoOnCreateShader");
}

void TKorvaneMaterialBehaviour::DoOnUpdateShader(TKorvaneNodeBuilder*, TContextShaderKind)
{
    AbstractCall("DoOnUpdateShader");
}

void TKorvaneMaterialBehaviour::DoOnRemoveShader(TKorvaneNodeBuilder*, TContextShaderKind)
{
    AbstractCall("DoOnRemoveShader");
}

void TKorvaneMaterialBehaviour::Apply(TMaterial*, TContext3D*, TKorvaneMaterialBehaviourItem*)
{
    AbstractCall("Apply");
}

// ---------------------------------------------------------------------------
// TKorvaneMaterialBehaviourItem

TKorvaneMaterialBehaviourCollection* TKorvaneMaterialBehaviourItem::BehaviourCollection() const
{
    return dynamic_cast<TKorvaneMaterialBehaviourCollection*>(Collection());
}

void TKorvaneMaterialBehaviourItem::SetBehaviour(TKorvaneMaterialBehaviour* AValue)
{
    TKorvaneMaterialBehaviourCollection* collection = BehaviourCollection();
    // Without a collection or a material, nothing is detached or attached, and FBehaviour keeps
    // its old value.
    if (!collection || !collection->Material()) return;
    auto* material = dynamic_cast<TKorvaneDefaultMaterial*>(collection->Material());
    if (!material) throw EInvalidCast();

    // Detaching runs only when a different behaviour, or null, replaces the one held; shader parts
    // come off both stages before OnDetached is raised.
    if (FBehaviour && AValue != FBehaviour) {
        FBehaviour->DoOnRemoveShader(material->VertexShaderNode(), TContextShaderKind::VertexShader);
        FBehaviour->DoOnRemoveShader(material->FragmentShaderNode(), TContextShaderKind::PixelShader);
        FBehaviour->OnDetached(material);
    }
    FBehaviour = AValue;
    if (AValue) {
        // The behaviour is watched before its hooks run, so this item drops it if it is freed
        // later.
        collection->WatchBehaviour(AValue);
        AValue->DoOnCreateShader(material->VertexShaderNode(), TContextShaderKind::VertexShader);
        AValue->DoOnCreateShader(material->FragmentShaderNode(), TContextShaderKind::PixelShader);
        AValue->OnAttached(material);
    }
    // Runs whenever the method gets this far, even for null, so that removed parts also leave the
    // program.
    material->UpdateShaderProgram();
}

void TKorvaneMaterialBehaviourItem::SetUBO(std::unique_ptr<uint8_t[]> AUBO, int32_t AUBOSize)
{
    FUBO = std::move(AUBO);
    FUBOSize = AUBOSize;
}

// The name, block and size stay empty unless the behaviour returns true. The item then owns the
// block, and the program is given its raw pointer and size.
void TKorvaneMaterialBehaviourItem::OnRegisterUniformBuffer(TMaterial*, TContext3D*, TShaderProgram* AProgram)
{
    if (!FBehaviour) return;
    std::string name;
    std::unique_ptr<uint8_t[]> block;
    int32_t size = 0;
    if (!FBehaviour->DoOnRegisterUniformBuffer(name, block, size)) return;
    SetUBO(std::move(block), size);
    // With no program, the block is still kept on the item for the behaviour's Apply to read.
    if (AProgram) AProgram->RegisterUniformBuffer(name, FUBO.get(), FUBOSize);
}

void TKorvaneMaterialBehaviourItem::OnUpdateShader(TKorvaneNodeBuilder* ABuilder, TContextShaderKind AKind)
{
    if (FBehaviour) FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TKorvaneMaterialBehaviourItem::Apply(TMaterial* AMaterial, TContext3D* AContext)
{
    if (!FBehaviour) return;
    // The flag lives on the behaviour, not on the item: a behaviour shared by several materials
    // initialises once, with whichever material applies it first.
    if (!FBehaviour->FInitialized) FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
    FBehaviour->Apply(AMaterial, AContext, this);
}

void TKorvaneMaterialBehaviourItem::Notification(TComponent* AComponent, TOperation AOperation)
{
    // Only the pointer is cleared; the freed behaviour's remove-shader hooks and OnDetached are
    // not run.
    if (AOperation == opRemove && AComponent && AComponent == FBehaviour) FBehaviour = nullptr;
}

void TKorvaneMaterialBehaviourItem::AssignTo(TPersistent* Dest) const
{
    auto* item = dynamic_cast<TKorvaneMaterialBehaviourItem*>(Dest);
    if (!item) {
        TCollectionItem::AssignTo(Dest);
        return;
    }
    item->FName = FName;
    // The pointer is shared, not re-attached: no hooks run, and the destination's uniform block is
    // left as it was.
    item->FBehaviour = FBehaviour;
    // The destination's collection watches the behaviour too, so its copy of the pointer is
    // cleared when the behaviour is freed.
    if (FBehaviour)
        if (TKorvaneMaterialBehaviourCollection* collection = item->BehaviourCollection())
            collection->WatchBehaviour(FBehaviour);
}

// ---------------------------------------------------------------------------
// TKorvaneMaterialBehaviourCollection

// Hears of freed behaviours: an item must not keep one, whether or not the
// owner of the material forwards its notifications.
class TKorvaneMaterialBehaviourCollection::TWatcher : public TComponent {
public:
    // Has no owner; the collection frees it through FWatcher.
    explicit TWatcher(TKorvaneMaterialBehaviourCollection* ACollection) : TComponent(nullptr), FCollection(ACollection)
    {
    }
    void Notification(TComponent* AComponent, TOperation AOperation) override
    {
        TComponent::Notification(AComponent, AOperation);
        // Only removals matter, and the collection passes each one to every item.
        if (AOperation == opRemove) FCollection->Notification(AComponent, AOperation);
    }

private:
    TKorvaneMaterialBehaviourCollection* FCollection;
};

// The watcher is created here, before any item can call WatchBehaviour; with FWatcher null,
// WatchBehaviour would do nothing.
TKorvaneMaterialBehaviourCollection::TKorvaneMaterialBehaviourCollection(TMaterial* AMaterial)
    : TCollection(TKorvaneMaterialBehaviourItem::StaticClass()), FMaterial(AMaterial),
      FWatcher(new TWatcher(this))
{
}

TKorvaneMaterialBehaviourCollection::~TKorvaneMaterialBehaviourCollection() = default;

void TKorvaneMaterialBehaviourCollection::Notification(TComponent* AComponent, TOperation AOperation)
{
    // An item's Notification only clears a pointer, so Count stays the same throughout the loop.
    for (int i = 0; i < Count(); ++i) Items(i)->Notification(AComponent, AOperation);
}

void TKorvaneMaterialBehaviourCollection::WatchBehaviour(TKorvaneMaterialBehaviour* ABehaviour)
{
    // FreeNotification makes the behaviour notify the watcher when it is freed.
    if (ABehaviour && FWatcher) FWatcher->FreeNotification(ABehaviour);
}

void TKorvaneMaterialBehaviourCollection::Assign(const TPersistent* Source)
{
    const auto* other = dynamic_cast<const TKorvaneMaterialBehaviourCollection*>(Source);
    // Self-assignment and sources of other types take the generic path; for self-assignment, the
    // Clear below would empty the source before it was read.
    if (!other || other == this) {
        TCollection::Assign(Source);
        return;
    }
    Clear();
    for (int i = 0; i < other->Count(); ++i) {
        TKorvaneMaterialBehaviourItem* item = Add();
        item->SetDisplayName(other->Items(i)->DisplayName());
        // Unlike AssignTo, SetBehaviour runs the shader hooks against this collection's material,
        // so the copy's shaders get each behaviour's parts.
        item->SetBehaviour(other->Items(i)->Behaviour());
    }
}

// The behaviour component goes on forms.
namespace units {
// Registered so that forms can stream the behaviour class by name; finalization undoes the
// registration.
void MaterialBehaviourInitialize() { RegisterClass<TKorvaneMaterialBehaviour>(); }
void MaterialBehaviourFinalize() { UnRegisterClass(TKorvaneMaterialBehaviour::StaticClass()); }
} // namespace units

} // namespace korvane
