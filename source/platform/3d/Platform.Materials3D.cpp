#include "Platform.Materials3D.h"

#include "Platform.ClassRegistry.h"
#include "Platform.SysUtils.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TMaterial, "Platform.Materials3D")
TClass TMaterialSource::StaticClass()
{
    // "Stored" is asked by form writing; it is never written itself.
    static const TClassInfo<TMaterialSource> info("Platform.Materials3D", [](auto& c) {
        c.Property("Stored", &TMaterialSource::Stored, &TMaterialSource::SetStored, TValue::From(true),
                   [](const TMaterialSource&) { return false; });
    });
    return &info;
}

KORVANE_IMPLEMENT_CLASS(TCustomMaterial, "Platform.Materials3D")

void TMaterial::Initialize()
{
    if (FInitialized) return;
    FInitialized = true;
    TScopeGuard undo([this] { FInitialized = false; });
    DoInitialize();
    undo.Dismiss();
}

void TMaterial::Apply(TContext3D* AContext)
{
    Initialize();
    DoApply(AContext);
}

void TCustomMaterial::DoApply(TContext3D* AContext)
{
    if (AContext) AContext->SetShaders(FVertexShader, FPixelShader);
}

TMaterial* TMaterialSource::Material()
{
    if (!FMaterial && !Destroying()) {
        FMaterial.reset(CreateMaterial());
        if (FMaterial) FMaterial->OnChange = [this](TMaterial* AMaterial) { DoMaterialChange(AMaterial); };
    }
    return FMaterial.get();
}

void TMaterialSource::SetParent(TComponent* AValue)
{
    if (AValue == FParent) return;
    if (AValue == this) throw EInvalidOperation("a material source cannot be its own parent");
    // The link stays when the parent changes again: others (a mesh drawing
    // with the source) may rely on the same link, and a stale one costs a check.
    FParent = AValue;
    if (FParent) FreeNotification(FParent);
}

void TMaterialSource::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove && AComponent == FParent) FParent = nullptr;
    TComponent::Notification(AComponent, Operation);
}

void TMaterialSource::BeforeDestruction()
{
    FMaterial.reset();
    TComponent::BeforeDestruction();
}

} // namespace korvane
