/*
 * Implements the framework's node base: a 3D control that keeps a registry of named sub-controls
 * in step with the parent chain, searches it deeply, carries it into copies and draws translucent
 * nodes with adjusted depth states. Every registration goes through AddControl, which also sets up
 * the free notification that Notification later uses to erase a freed control's keys;
 * SetQualifiedName, ParentChanged, MoveControlTo and DoDuplicate all rely on it. The free routines
 * serve other units: hierarchy logging, upward searches, picking, matrix decomposition for
 * ApplyLocalMatrix, and records as parenthesised text. ControlInitialize and ControlFinalize
 * register and unregister the class and its duplication hook.
 */
#include "Korvane.Control.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "Korvane.Context.Types.h"
#include "Korvane.Context.h"
#include "Korvane.DefTypes.h"
#include "Korvane.Utils.Geometry.h"
#include "Korvane.Utils.Math.h"
#include "Platform.Log.h"
#include "Platform.SysUtils.h"
#include "Platform.Types3D.h"

namespace korvane {

TMeshNodeServices& MeshNodeServices()
{
    // A function-local static, built once on first use; its GetReferencedName stays nullptr until
    // the mesh unit fills it in, and FindControlsByDeepSearch checks for that.
    static TMeshNodeServices services;
    return services;
}

// ---------------------------------------------------------------- TKorvaneControl

TClass TKorvaneControl::StaticClass()
{
    static const TClassInfo<TKorvaneControl> info("Korvane.Control", [](auto& c) {
        // The defaults given here are what the streaming compares against: an empty QualifiedName
        // and an opaque node are not written.
        c.Property("QualifiedName", &TKorvaneControl::QualifiedName, &TKorvaneControl::SetQualifiedName,
                   TValue::From(std::string()));
        // A node is made opaque: that is its default in a form, so that a
        // translucent one is written.
        c.Property("Opaque", &TKorvaneControl::Opaque, &TKorvaneControl::SetOpaque, TValue::From(true));
    });
    return &info;
}

TKorvaneControl::TKorvaneControl(TComponent* AOwner) : TControl3D(AOwner)
{
    // Makes the constructed state match the Opaque property's default of true.
    SetOpaque(true);
}

void TKorvaneControl::SetName(const std::string& Value)
{
    // A name is acceptable when it is empty, or when no global component holds it and the owner
    // (if any) has no component by that name; the generated candidates must pass the same test.
    auto acceptable = [this](const std::string& AName) {
        if (AName.empty()) return true;
        return IsUniqueGlobalComponentName(AName) && !(Owner() && Owner()->FindComponent(AName));
    };
    if (acceptable(Value)) {
        TControl3D::SetName(Value);
        return;
    }
    std::string prefix = ClassName();
    if (!prefix.empty() && prefix[0] == 'T') prefix.erase(0, 1);
    // Each attempt builds a fresh candidate, so a clash only costs another try; if all 11 fail,
    // the base SetName is never called and the old name stays.
    for (int attempt = 0; attempt < 11; ++attempt) {
        std::string digits;
        for (char ch : GUIDToString(CreateGUID()))
            if (ch != '{' && ch != '}' && ch != '-') digits += char(std::tolower(static_cast<unsigned char>(ch)));
        const std::string candidate = prefix + "_" + digits;
        if (acceptable(candidate)) {
            TControl3D::SetName(candidate);
            return;
        }
    }
}

void TKorvaneControl::SetQualifiedName(const std::string& Value)
{
    // The old key is remembered before the field changes, because it is needed to remove the
    // previous registration after the new one is added.
    const std::string previous = FQualifiedName;
    FQualifiedName = Value;
    TKorvaneControl* parent = ParentNode();
    if (!parent) return;
    // Raises when the key is taken, by this node too: the same name twice is refused.
    if (!Value.empty()) parent->AddControl(Value, this);
    auto it = parent->FControls.find(previous);
    // The old key is removed only when it still maps to this node, so a key that another node took
    // over in the meantime is left alone.
    if (!previous.empty() && previous != Value && it != parent->FControls.end() && it->second == this)
        parent->RemoveControl(previous);
}

void TKorvaneControl::SetParent(TTreeObject* Value)
{
    TControl3D::SetParent(Value);
    DoUpdateParent(Value);
}

void TKorvaneControl::ParentChanged(TTreeObject* AOldParent)
{
    TControl3D::ParentChanged(AOldParent);
    // Takes every key this node had in the old framework parent, not only its qualified name.
    if (auto* old = dynamic_cast<TKorvaneControl*>(AOldParent)) old->RemoveControl(this);
    TKorvaneControl* parent = ParentNode();
    // Skipped when the new parent already knows the node: MoveControlTo adds the key before
    // calling SetParent, so the key it added is the one kept and nothing is added twice.
    if (!parent || FQualifiedName.empty() || !parent->GetControlName(this).empty()) return;
    auto it = parent->FControls.find(FQualifiedName);
    // A taken key only produces the warning below, unlike SetQualifiedName, which raises.
    if (it == parent->FControls.end()) parent->AddControl(FQualifiedName, this);
    else
        Log::d(Format("<WARNING> TKorvaneControl.SetParent - control \"%s\" already exists in %s, not registered",
                      FQualifiedName, parent->FQualifiedName));
}

void TKorvaneControl::Resize3D()
{
    // A size change reuses the parent hook with the current parent, so subclasses react to both
    // through DoUpdateParent.
    DoUpdateParent(Parent());
}

void TKorvaneControl::SetFrustumCullingCheck(bool Value)
{
    FFrustumCullingCheck = Value;
}

void TKorvaneControl::DoUpdateParent(TTreeObject*) {}

void TKorvaneControl::LoadFromDefinition(TCustomDef*)
{
    throw EAbstractError("Abstract Error");
}

void TKorvaneControl::StoreToDefinition(TCustomDef*)
{
    throw EAbstractError("Abstract Error");
}

std::string TKorvaneControl::GetControlName(const TKorvaneControl* AControl) const
{
    // The map is ordered by key, so when a control sits under several keys the alphabetically
    // first one is returned.
    for (const auto& [key, control] : FControls)
        if (control == AControl) return key;
    return std::string();
}

void TKorvaneControl::AddControl(const std::string& AName, TKorvaneControl* AControl)
{
    if (!AControl) throw EArgumentException("TKorvaneControl.AddControl: control not assigned");
    if (FControls.find(AName) != FControls.end())
        throw Exception(Format("control \"%s\" already exists in %s", AName, FQualifiedName));
    // The registry never owns the control; ownership stays with the component tree.
    FControls.emplace(AName, AControl);
    // A freed control leaves the registry (Notification).
    FreeNotification(AControl);
}

void TKorvaneControl::RemoveControl(const std::string& AName)
{
    // Erasing only after a successful find makes an unknown key a no-op.
    auto it = FControls.find(AName);
    if (it != FControls.end()) FControls.erase(it);
}

void TKorvaneControl::RemoveControl(const TKorvaneControl* AControl)
{
    // Keys are collected first and erased afterwards, so the map is not modified while it is being
    // iterated.
    std::vector<std::string> keys;
    for (const auto& [key, control] : FControls)
        if (control == AControl) keys.push_back(key);
    for (const std::string& key : keys) RemoveControl(key);
}

void TKorvaneControl::MoveControlTo(TKorvaneControl* AControl, TKorvaneControl* ANewOwner)
{
    const std::string name = GetControlName(AControl);
    if (!name.empty()) {
        RemoveControl(name);
        ANewOwner->AddControl(name, AControl);
    }
    // Owner and parent change after the registry move; SetParent then runs ParentChanged, which
    // removes any remaining keys from the old parent and finds the node already registered in
    // ANewOwner.
    ANewOwner->InsertComponent(AControl);
    AControl->SetParent(ANewOwner);
}

void TKorvaneControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl3D::Notification(AComponent, Operation);
    // Only removals matter; an empty registry returns early without scanning.
    if (Operation != opRemove || FControls.empty()) return;
    for (auto it = FControls.begin(); it != FControls.end();) {
        // Every key pointing at the removed component is erased, since one control may be
        // registered under several names.
        if (static_cast<TComponent*>(it->second) == AComponent) it = FControls.erase(it);
        else ++it;
    }
}

TComponent* TKorvaneControl::FindControlByDeepSearch(std::string_view AName) const
{
    if (AName.empty()) return nullptr;
    // The map's transparent comparator lets the string_view be looked up without building a
    // string. The node's own registry is checked completely before any child is searched, so a
    // direct sub-control wins over a deeper one of the same name.
    if (auto it = FControls.find(AName); it != FControls.end()) return it->second;
    for (const auto& entry : FControls)
        if (TComponent* found = entry.second->FindControlByDeepSearch(AName)) return found;
    return nullptr;
}

TComponent* TKorvaneControl::FindControlByDefDeepSearch(const TCustomDef* ADef) const
{
    if (!ADef) return nullptr;
    // Unlike the name search, this one tests the node itself first.
    if (ADef == FDef) return const_cast<TKorvaneControl*>(this);
    for (const auto& entry : FControls)
        if (TComponent* found = entry.second->FindControlByDefDeepSearch(ADef)) return found;
    return nullptr;
}

void TKorvaneControl::FindControlsByDeepSearch(std::string_view AName, TComponentMatches* AResult) const
{
    if (AName.empty()) return;
    if (!AResult) throw Exception("result list not assigned");
    const auto referencedName = MeshNodeServices().GetReferencedName;
    for (const auto& [key, control] : FControls) {
        std::string referenced;
        int match = -1; // -1 none, 0 by key, 1 by referenced name
        if (key == AName) match = 0;
        else if (referencedName && referencedName(control, referenced) && referenced == AName) match = 1;
        // Recursion continues below every registered control whether it matched or not; a control
        // reachable twice, for example registered in two registries that are both searched, makes
        // emplace fail and raises.
        if (match >= 0 && !AResult->emplace(control, match == 1).second) throw EListError("Duplicates not allowed");
        control->FindControlsByDeepSearch(AName, AResult);
    }
}

TBoundingBox TKorvaneControl::GetBoundingBox() const
{
    return SizeBox();
}

TBoundingBox TKorvaneControl::GetAbsoluteBoundingBox() const
{
    // Transforming the eight corners and taking their extent keeps the box axis-aligned in world
    // space, so a rotated node gets a box larger than its own.
    return TransformedBoundingBox(TAABB::FromBoundingBox(GetBoundingBox()), AbsoluteMatrix());
}

TComponent* TKorvaneControl::Duplicate(TComponent* AOwner, bool AAsProxy)
{
    if (AAsProxy)
        return InitializeObject(new TProxyObject(AOwner),
                                [this](TProxyObject* AProxy) { AProxy->SetSourceObject(this); });
    // The duplicator lives only for this call and is freed on return, after the copy has been
    // made.
    TOwned<TKorvaneDuplicator> duplicator = MakeOwned<TKorvaneDuplicator>();
    return duplicator->Duplicate(this, AOwner, {TDuplicationFlag::dfIgnoreMaterials});
}

void TKorvaneControl::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator)
{
    auto* source = dynamic_cast<TKorvaneControl*>(ASource);
    if (!source || !ADuplicator) return;
    for (const auto& [key, control] : source->FControls) {
        // CopyOf maps a source object to its copy in this run; a control that was not copied
        // yields nil here and is skipped after logging.
        auto* clone = dynamic_cast<TKorvaneControl*>(ADuplicator->CopyOf(static_cast<TObject*>(control)));
        if (!clone) {
            Log::d(Format("<WARNING> TKorvaneControl.DoDuplicate - cannot find duplicated control %s", key));
            continue;
        }
        // A copy that became a child registered itself under its qualified name already.
        auto it = FControls.find(key);
        // A key already mapped to the same clone is left as is; only a key held by a different
        // control is logged.
        if (it == FControls.end()) AddControl(key, clone);
        else if (it->second != clone)
            Log::d(Format("<WARNING> TKorvaneControl.DoDuplicate - control \"%s\" already exists in %s", key,
                          FQualifiedName));
    }
}

void TKorvaneControl::DuplicateFields(const TKorvaneControl& ASource, TKorvaneControl& ACopy,
                                      TKorvaneDuplicator& ADuplicator)
{
    ACopy.FFrustumCullingCheck = ASource.FFrustumCullingCheck;
    // A definition the copy made for itself (a primitive's) stays its own.
    if (ACopy.FDef || !ASource.FDef) return;
    // The source's definition is looked up among the run's copies; when the run did not copy it,
    // the copy shares the source's.
    if (auto* copied = dynamic_cast<TCustomDef*>(ADuplicator.CopyOf(static_cast<const TObject*>(ASource.FDef))))
        ACopy.FDef = copied;
    else ACopy.FDef = ASource.FDef;
}

void TKorvaneControl::DestroyComponentsButIgnoreClass(std::initializer_list<TClass> AClasses)
{
    int i = 0;
    while (i < ComponentCount()) {
        TComponent* c = Components(i);
        bool keep = false;
        // A component is kept when it inherits from any of the classes; with an empty list nothing
        // is kept.
        for (TClass cls : AClasses) keep = keep || c->InheritsFrom(cls);
        // The index advances only past kept components: freeing one takes it out of the owned
        // list, so the next one moves into index i.
        if (keep) ++i;
        else c->Free();
    }
}

void TKorvaneControl::Render()
{
    // An opaque node, or a translucent one that does not write depth, draws with the states
    // already set.
    if (!Opaque() && ZWrite()) {
        const TContextStates states{TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace};
        if (TContext3D* ctx = Context()) {
            // A framework context takes all states in one call; any other context gets each state
            // of the set by trying every state index up to ContextStateCount.
            if (auto* korvane = TKorvaneContext::Cast(ctx)) korvane->SetContextStates(states);
            else
                for (int s = 0; s < ContextStateCount; ++s)
                    if (states.Contains(TContextState(s))) ctx->SetContextState(TContextState(s));
        }
    }
    TControl3D::Render();
}

void TKorvaneControl::RenderChildren() {}

// ---------------------------------------------------------------- searches

namespace {

void SetDesigningDeep(TComponent* AComp, bool AValue)
{
    if (AComp) AComp->SetDesigning(AValue, true);
}

} // namespace

void LogComponentHierarchy(TComponent* AComp, std::string& AText, const std::string& AIndent)
{
    if (!AComp) return;
    AText += AIndent + Format("%s (%s)", AComp->Name(), AComp->ClassName()) + "\r\n";
    // The indent is concatenated with itself at each level: "  " gives 2, 4, then 8 spaces, and an
    // empty indent leaves every level unindented.
    const std::string deeper = AIndent + AIndent;
    for (int i = 0; i < AComp->ComponentCount(); ++i) LogComponentHierarchy(AComp->Components(i), AText, deeper);
}

void EnableDesigning(TComponent* AComp)
{
    SetDesigningDeep(AComp, true);
}

void DisableDesigning(TComponent* AComp)
{
    SetDesigningDeep(AComp, false);
}

TTreeObject* FindViewport(TComponent* AObj)
{
    return FindComponentUpwards(AObj, "Korvane.Viewport.TKorvaneViewport");
}

TTreeObject* FindTopOwner(TComponent* AObj)
{
    auto* o = dynamic_cast<TTreeObject*>(AObj);
    // A component that is not a tree object, or one without a parent, gives nil rather than
    // itself.
    if (!o || !o->Parent()) return nullptr;
    while (o->Parent()) o = o->Parent();
    return o;
}

void ClearRenderingList(TControl3D* AControl)
{
    if (AControl) AControl->ClearRenderingList();
}

TControl3D* RayCastObjectAtPoint(TControl3D* AControl, const TPointF& P, TVector3D& ARayPos, TVector3D& ARayDir,
                                 TPoint3D& AIntersection)
{
    if (!AControl) return nullptr;
    TControl3D* result = nullptr;
    const std::vector<TTreeObject*> children = AControl->ChildList();
    // The children are walked from last to first, and each later hit in this walk replaces the
    // earlier one, so the child earliest in ChildList that reports a hit decides the result.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto* c = dynamic_cast<TControl3D*>(*it); c && c->Visible())
            if (TControl3D* hit = c->ObjectAtPoint(P)) result = hit;
    if (result) return result;
    // The ray outputs are only filled by this call, so they are left unchanged when a child
    // answered.
    return AControl->HitAtPoint(P, ARayPos, ARayDir, AIntersection) ? AControl : nullptr;
}

// ---------------------------------------------------------------- local matrices

void DecomposeMatrix(const TMatrix3D& AMatrix, TPoint3D& APosition, TPoint3D& AScale, TQuaternion3D& ARotation,
                     TPoint3D& AAngles, const TPoint3D& AScaleSigns)
{
    // A matrix that mirrors (its 3x3 part has a negative determinant) holds
    // one negative scale or three, a rotation the rest; which axes carry
    // them the matrix cannot tell. The signs asked for are kept when they
    // mirror as the matrix does (a node keeps its own mirrored axis),
    // otherwise X alone carries the mirror. Rows of a flipped axis are turned
    // before the rotation is taken, so the rotation is a proper one.
    const auto& m = AMatrix.M;
    // The determinant is taken in double from the upper 3x3 part, so its sign is reliable for
    // near-singular matrices.
    const double det = double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
                       double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[1][2]) * m[2][0]) +
                       double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0]);
    const bool mirrors = det < 0;
    TPoint3D signs(AScaleSigns.X < 0 ? -1.0f : 1.0f, AScaleSigns.Y < 0 ? -1.0f : 1.0f,
                   AScaleSigns.Z < 0 ? -1.0f : 1.0f);
    // Example: signs (1,-1,-1) have product 1 and are kept for a non-mirroring matrix; (1,-1,1)
    // with the same matrix becomes (1,1,1); (1,1,1) with a mirroring matrix becomes (-1,1,1).
    if ((signs.X * signs.Y * signs.Z < 0) != mirrors) signs = mirrors ? TPoint3D(-1, 1, 1) : TPoint3D(1, 1, 1);
    // Scaling by the signs negates the rows of the flipped axes, giving a matrix whose rotation
    // part is proper.
    const TMatrix3D unmirrored = TMatrix3D::CreateScaling(signs) * AMatrix;
    APosition = ExtractTranslation(AMatrix);
    const TPoint3D lengths = ExtractScale(AMatrix);
    // The row lengths are always positive; the chosen signs are put back on them here.
    AScale = TPoint3D(lengths.X * signs.X, lengths.Y * signs.Y, lengths.Z * signs.Z);
    ARotation = ExtractRotation(unmirrored);
    AAngles = QuaternionToEulerAngles(ARotation, RotationAngleOrder);
}

void RebuildLocalMatrix(TControl3D* AControl)
{
    if (!AControl || AControl->Destroying()) return;
    AControl->RebuildLocalMatrix();
}

void ApplyLocalMatrix(TControl3D* AControl, const TMatrix3D& AMatrix, bool APosition, bool AScale, bool ARotation,
                      bool ARepaint)
{
    if (!AControl || AControl->Destroying()) return;
    TPoint3D position, scale, angles;
    TQuaternion3D rotation;
    DecomposeMatrix(AMatrix, position, scale, rotation, angles, AControl->Scale().Point());
    // The matrix is set first and the parts afterwards without change notification, so the parts
    // do not rebuild the local matrix from themselves.
    AControl->SetLocalMatrix(AMatrix);
    if (APosition) AControl->Position().SetPointNoChange(position);
    if (AScale) AControl->Scale().SetPointNoChange(scale);
    // Without ARotation the quaternion and angles are reset to no rotation even though the stored
    // matrix may still rotate.
    AControl->SetQuaternion(ARotation ? rotation : TQuaternion3D::Identity());
    AControl->RotationAngle().SetPointNoChange(ARotation ? angles : TPoint3D());
    // The absolute matrices are recomputed whether or not a repaint is asked for.
    AControl->RecalcAbsolute();
    if (ARepaint) AControl->Repaint();
}

// ---------------------------------------------------------------- record text

namespace {

std::string JoinFields(std::initializer_list<std::string> AParts)
{
    // Components are joined with "," and no spaces, e.g. 1 and 2 give "(1,2)".
    std::string s = "(";
    bool first = true;
    for (const std::string& p : AParts) {
        if (!first) s += ',';
        s += p;
        first = false;
    }
    return s + ")";
}

std::string FloatField(float AValue)
{
    return FloatToStr(double(AValue));
}

// The components of the text: the pieces between the separators ",", "(" and
// ")", the piece before the first separator dropped.
std::vector<std::string_view> FieldTokens(std::string_view AText)
{
    std::vector<std::string_view> tokens;
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i <= AText.size(); ++i) {
        // The end of the text is treated as a separator, so the piece after the last one is also
        // returned. Example: "(1,2)" gives "1", "2" and a trailing empty piece; "1,2" without a
        // parenthesis drops "1" and gives only "2".
        if (i < AText.size() && AText[i] != ',' && AText[i] != '(' && AText[i] != ')') continue;
        if (!first) tokens.push_back(AText.substr(start, i - start));
        first = false;
        start = i + 1;
    }
    return tokens;
}

// Parses the components into the targets in order; stops at the first that
// does not parse.
template <typename T, typename Parse>
void ReadFields(std::string_view AText, std::initializer_list<T*> ATargets, Parse AParse)
{
    const std::vector<std::string_view> tokens = FieldTokens(AText);
    size_t i = 0;
    for (T* target : ATargets) {
        // A failed parse leaves that target and all later ones unchanged; extra tokens beyond the
        // targets are ignored.
        if (i >= tokens.size() || !AParse(Trim(tokens[i]), *target)) return;
        ++i;
    }
}

bool ParseFloat(const std::string& AText, float& AValue)
{
    double d;
    // The target is assigned only after a successful parse.
    if (!TryStrToFloat(AText, d)) return false;
    AValue = float(d);
    return true;
}

bool ParseInt(const std::string& AText, int32_t& AValue)
{
    int v;
    if (!TryStrToInt(AText, v)) return false;
    AValue = v;
    return true;
}

// A float rounded to the nearest integer, halves to even.
bool ParseRoundedInt(const std::string& AText, int32_t& AValue)
{
    double d;
    if (!TryStrToFloat(AText, d)) return false;
    // nearbyint uses the current rounding mode; in the default mode 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(d);
    // The negated range test also rejects NaN; a value outside the 32-bit range, such as 3e9,
    // fails the parse and ends the reading.
    if (!(r >= double(std::numeric_limits<int32_t>::min()) && r <= double(std::numeric_limits<int32_t>::max())))
        return false;
    AValue = int32_t(r);
    return true;
}

} // namespace

std::string WritePointField(const TPoint& AValue)
{
    return JoinFields({IntToStr(AValue.X), IntToStr(AValue.Y)});
}

void ReadPointField(std::string_view AText, TPoint& AValue)
{
    ReadFields<int32_t>(AText, {&AValue.X, &AValue.Y}, ParseInt);
}

std::string WritePointFField(const TPointF& AValue)
{
    return JoinFields({FloatField(AValue.X), FloatField(AValue.Y)});
}

void ReadPointFField(std::string_view AText, TPointF& AValue)
{
    ReadFields<float>(AText, {&AValue.X, &AValue.Y}, ParseFloat);
}

std::string WritePoint3DField(const TPoint3D& AValue)
{
    return JoinFields({FloatField(AValue.X), FloatField(AValue.Y), FloatField(AValue.Z)});
}

void ReadPoint3DField(std::string_view AText, TPoint3D& AValue)
{
    ReadFields<float>(AText, {&AValue.X, &AValue.Y, &AValue.Z}, ParseFloat);
}

std::string WriteSize3DField(const TSize3D& AValue)
{
    return JoinFields({FloatToStr(AValue.Width), FloatToStr(AValue.Height), FloatToStr(AValue.Depth)});
}

void ReadSize3DField(std::string_view AText, TSize3D& AValue)
{
    // The three sizes are read through ParseRoundedInt into 32-bit integer targets.
    ReadFields<int32_t>(AText, {&AValue.Width, &AValue.Height, &AValue.Depth}, ParseRoundedInt);
}

std::string WriteVector3DField(const TVector3D& AValue)
{
    return JoinFields({FloatField(AValue.X), FloatField(AValue.Y), FloatField(AValue.Z), FloatField(AValue.W)});
}

void ReadVector3DField(std::string_view AText, TVector3D& AValue)
{
    ReadFields<float>(AText, {&AValue.X, &AValue.Y, &AValue.Z, &AValue.W}, ParseFloat);
}

std::string WriteQuaternionField(const TQuaternion3D& AValue)
{
    return JoinFields({FloatField(AValue.ImagPart.X), FloatField(AValue.ImagPart.Y), FloatField(AValue.ImagPart.Z),
                       FloatField(AValue.RealPart)});
}

void ReadQuaternionField(std::string_view AText, TQuaternion3D& AValue)
{
    ReadFields<float>(AText, {&AValue.ImagPart.X, &AValue.ImagPart.Y, &AValue.ImagPart.Z, &AValue.RealPart},
                      ParseFloat);
}

std::string WriteAlphaColorFField(const TAlphaColorF& AValue)
{
    return JoinFields({FloatField(AValue.R), FloatField(AValue.G), FloatField(AValue.B), FloatField(AValue.A)});
}

void ReadAlphaColorFField(std::string_view AText, TAlphaColorF& AValue)
{
    ReadFields<float>(AText, {&AValue.R, &AValue.G, &AValue.B, &AValue.A}, ParseFloat);
}

std::string WritePlaneFField(const TPlaneF& AValue)
{
    return JoinFields({FloatField(AValue.NX), FloatField(AValue.NY), FloatField(AValue.NZ), FloatField(AValue.D)});
}

void ReadPlaneFField(std::string_view AText, TPlaneF& AValue)
{
    ReadFields<float>(AText, {&AValue.NX, &AValue.NY, &AValue.NZ, &AValue.D}, ParseFloat);
}

// ---------------------------------------------------------------- start-up

namespace units {

void ControlInitialize()
{
    // The class is registered before its duplication hook, and ControlFinalize undoes the two in
    // the reverse order.
    RegisterClass<TKorvaneControl>();
    RegisterDuplication<TKorvaneControl>(&TKorvaneControl::DuplicateFields);
}

void ControlFinalize()
{
    UnregisterDuplication(TKorvaneControl::StaticClass());
    UnRegisterClass(TKorvaneControl::StaticClass());
}

} // namespace units

} // namespace korvane
