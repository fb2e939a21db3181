// Every published property of every component class the program registers
// makes it through a form. Each class is written as its constructor makes it
// (its own references as they are), then with every property set away from
// its value at once, then one property at a time on a fresh component (also
// the properties of the first item of each collection it holds), set to
// its declared default, zero, one, negative numbers and every value of its
// enumeration. Each time the form is written, read back into a new form, and
// the copy read holds the same values, stands where its source stood and
// writes the same text. One at a time, a class walks the properties it
// declares and a rotating quarter of those it inherits (each inherited one at
// least on the first class, ancestors first, that has it), so that every
// property of every declaring class comes back with each of its values; a
// deep run (test::DeepTestRun) walks every inherited property on every class.
// Declared defaults are the values fresh components hold, and a reference the
// writer cannot name is refused by name. What the walks cannot cover is
// listed below with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "Platform.Bitmaps.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "Platform.Math3D.h"
#include "Platform.Streams.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

// Classes the walk leaves out, with the reason.
const std::map<std::string, std::string> ClassesLeftOut = {
    // A form is a root of its own; it does not nest in another form.
    {"TForm", "a form does not nest in a form"},
    // Made by the mesh it animates, which must own it: any other owner is
    // refused with EInvalidCast, so it cannot stand on a form of its own.
    {"TKorvaneAnimationManager", "owned only by the mesh it animates"},
};

// Properties ("Class.Property", the class that declares the property) the
// walk leaves out, with the reason.
const std::map<std::string, std::string> PropertiesLeftOut = {
    // The component's name is the object line's, and the walk keeps it.
    {"TComponent.Name", "the name of the object line"},
    // Setting it False leaves the component out of the form: its purpose.
    {"TMaterialSource.Stored", "False leaves the component out of the form"},
    {"TKorvaneManagedControl.Stored", "False leaves the item out of the form"},
    // Other names of X, Y and Z, which the form carries.
    {"TPosition3D.Point", "the same point as X, Y and Z"},
    {"TPosition3D.Vector", "the same point as X, Y and Z"},
    // Texts of a notation of their own, which the walk's sample text is not;
    // the game-data form tests stream them with proper values.
    {"TKorvaneDialogueCustomItem.Position", "a point written as text '(x,y)'"},
    {"TKorvaneDialogueParameterizedItem.ParameterMap", "a parameter map written as text"},
    {"TKorvaneDialogueItem.TextMap", "a language map written as text"},
    {"TKorvaneDialogueItemEvent.DataMap", "a language map written as text"},
    {"TKorvaneInventoryCustomItem.NameMap", "a language map written as text"},
    {"TKorvaneInventoryItem.ParameterMap", "a parameter map written as text"},
    {"TKorvaneInventoryCollectable.TemplateID", "names an item template of the inventory"},
    {"TKorvaneInventoryItemTemplate.GroupID", "names a group of the inventory"},
    {"TKorvaneInventoryItemTemplate.UpgradeItemID", "names an item template of the inventory"},
    {"TKorvaneInventoryItemTemplate.DowngradeItemID", "names an item template of the inventory"},
    {"TKorvaneGroup.Timestamp", "a date and time in a fixed format"},
    {"TKorvaneAnimation.Source", "names an animation source the walk does not make"},
    {"TKorvaneRenderPassRefraction.SurfacePositionPoint", "a point written as text"},
    {"TKorvaneRenderPassController.Viewport", "needs a viewport; the walk refers to a made component"},
    {"TKorvaneRenderPassEnvironment.PositionPoint", "a point written as text"},
    // The sides refuse a picture that is not a square power of two; the walk's is 2x1.
    {"TKorvaneSkyBox.TopSide", "needs a square power-of-two texture"},
    {"TKorvaneSkyBox.BottomSide", "needs a square power-of-two texture"},
    {"TKorvaneSkyBox.FrontSide", "needs a square power-of-two texture"},
    {"TKorvaneSkyBox.BackSide", "needs a square power-of-two texture"},
    {"TKorvaneSkyBox.LeftSide", "needs a square power-of-two texture"},
    {"TKorvaneSkyBox.RightSide", "needs a square power-of-two texture"},
    // Another name of Color, which the form carries: set after Color, the
    // walk's colour is the one Color already holds.
    {"TKorvaneDefaultMaterialSource.Diffuse", "the same colour as Color"},
    // The vertex-colour material puts these switches back on every shader
    // build: lighting and vertex colours on, texturing off.
    {"TKorvaneVertexColorMaterialSource.UseLighting", "fixed on by the vertex-colour material"},
    {"TKorvaneVertexColorMaterialSource.UseVertexColor", "fixed on by the vertex-colour material"},
    {"TKorvaneVertexColorMaterialSource.UseTexturing", "fixed off by the vertex-colour material"},
    {"TKorvaneVertexColorMaterialSource.UseTexture0", "fixed off by the vertex-colour material"},
    // Setting it loads the model through the model-file layer, which this
    // program does not start; the model-file tests stream it in forms.
    {"TKorvaneModel.AssetsManager", "loads the model through the model-file layer"},
    // The model file's bytes, nil until a model is loaded; a stream, not a
    // component the walk could refer to. The model-file tests stream it.
    {"TKorvaneModel.BinaryData", "the bytes of a loaded model file"},
    // The walk reaches a material's slots through its first one, which the
    // source configures by its name when it is loaded: its name, flags and
    // formats are the source's to set. A slot of the user's own keeps them
    // (the material form tests).
    {"TKorvaneBitmapPoolEntry.Name", "the source names its own slots"},
    {"TKorvaneBitmapPoolEntry.IsDynamic", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.IgnoreInArray", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.ShaderKind", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.TextureKind", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.Format", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.InternalFormat", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.DataType", "set by the source on its own slots"},
    {"TKorvaneBitmapPoolEntry.ProtectFormatSettings", "set by the source on its own slots"},
    // The framework has no behaviour of its own: the registered base class
    // raises on being attached. The material form tests attach one of theirs.
    {"TKorvaneMaterialBehaviourItem.Behaviour", "the base behaviour raises on being attached"},
    // Read from older forms and dropped: a camera's planes are its viewport's.
    {"TKorvaneCamera.NearPlane", "read from older forms and dropped"},
    {"TKorvaneCamera.FarPlane", "read from older forms and dropped"},
    {"TKorvaneRenderPassReflection.MirrorPositionPoint", "a point written as text"},
    // The turn animations write between two rebuilds of the matrix; the
    // form keeps RotationAngle, which the quaternion follows when read.
    {"TControl3D.Quaternion", "an animation's view of RotationAngle"},
    // A 2D control's place is set by its layout.
    {"TControl.Position.X", "a 2D control's place is its layout's"},
    {"TControl.Position.Y", "a 2D control's place is its layout's"},
};

// Where a class or property is declared: the first class up the chain that declares it.
std::string DeclaringName(TClass AClass, const TPropertyInfo* P)
{
    for (TClass c = AClass; c; c = c->ClassParent())
        for (const TPropertyInfo& d : c->DeclaredProperties())
            if (&d == P) return c->ClassName() + "." + P->Name();
    return AClass->ClassName() + "." + P->Name();
}

// A registered class that is, or derives from, the class of that name and
// that can be made with an owner; nil when none.
TClass ConcreteClassNamed(const std::string& ATypeName)
{
    for (TClass c : RegisteredClasses())
        for (TClass a = c; a; a = a->ClassParent())
            if (a->ClassName() == ATypeName) {
                try {
                    test::Owned<TComponent> owner(new TComponent(nullptr));
                    c->CreateComponent(owner.get());
                    return c;
                } catch (const Exception&) {
                }
                break;
            }
    return nullptr;
}

class TPropertyWalk {
public:
    explicit TPropertyWalk(TComponent* AForm) : FForm(AForm) {}
    std::vector<std::string> Problems;

    // Sets every writable property of O (and of the objects it holds) away
    // from its value now.
    void Change(TObject* O, const std::string& APath, int ADepth)
    {
        if (ADepth > 8) return;
        for (const TPropertyInfo* p : O->ClassType()->Properties()) {
            const std::string where = DeclaringName(O->ClassType(), p);
            if (PropertiesLeftOut.count(where) || PropertiesLeftOut.count(O->ClassName() + "." + p->Name())) continue;
            const std::string path = APath + p->Name();
            try {
                if (p->Kind() == tkClass) ChangeObject(O, p, path, ADepth);
                else if (!p->IsReadOnly() && !ChangeValue(O, p))
                    Problems.push_back(path + " (" + where + ", " + p->TypeName() + "): no value sticks");
            } catch (const Exception& e) {
                Problems.push_back(path + " (" + where + "): " + e.Message());
            }
        }
    }

private:
    // Tries the values one after the other until one is kept.
    // Also a property unstored at its value now: set, it may be stored, or
    // come back through the properties it is a view of.
    bool TryValues(TObject* O, const TPropertyInfo* P, const std::vector<TValue>& AValues)
    {
        const TValue before = P->GetValue(O);
        for (const TValue& v : AValues) {
            try {
                P->SetValue(O, v);
            } catch (const Exception&) {
                continue;
            }
            if (P->GetValue(O) != before) return true;
        }
        return false;
    }

    bool TryOrdinals(TObject* O, const TPropertyInfo* P, int64_t ACount)
    {
        const TValue before = P->GetValue(O);
        for (int64_t i = ACount - 1; i >= 0; --i) {
            try {
                P->SetOrdinal(O, P->IsSet() ? int64_t(1) << i : i);
            } catch (const Exception&) {
                continue;
            }
            if (P->GetValue(O) != before) return true;
        }
        return false;
    }

    bool ChangeValue(TObject* O, const TPropertyInfo* P)
    {
        const TValue v = P->GetValue(O);
        switch (P->Kind()) {
        case tkInteger:
        case tkInt64: {
            const int64_t now = v.AsInt64();
            std::vector<TValue> values;
            for (int64_t n : {now + 3, int64_t(1), int64_t(7), now - 1, int64_t(100), int64_t(4096), int64_t(-5)})
                values.push_back(P->TypeName() == "Cardinal" ? TValue::From(uint32_t(n))
                                 : P->Kind() == tkInteger   ? TValue::From(int32_t(n))
                                 : P->TypeName() == "UInt64" ? TValue::From(uint64_t(n))
                                                             : TValue::From(n));
            return TryValues(O, P, values);
        }
        case tkFloat: {
            const double now = v.AsExtended();
            std::vector<TValue> values;
            for (double d : {now + 0.375, 0.625, 2.5, now * 0.5, now - 0.125, 30.0, -2.5})
                values.push_back(P->TypeName() == "Single" ? TValue::From(float(d)) : TValue::From(d));
            return TryValues(O, P, values);
        }
        case tkString: {
            // A string that names a class (an asset group's class) takes only
            // the name of a registered one.
            std::vector<TValue> values{TValue::From("walk " + P->Name()), TValue::From(std::string("x"))};
            for (TClass c : RegisteredClasses()) values.push_back(TValue::From(c->ClassName()));
            return TryValues(O, P, values);
        }
        case tkEnumeration:
            if (v.IsType<bool>()) return TryValues(O, P, {TValue::From(!v.AsBoolean())});
            return TryOrdinals(O, P, int64_t(P->EnumNames().size()));
        default: break;
        }
        if (P->IsSet()) return TryOrdinals(O, P, int64_t(P->EnumNames().size()));
        const std::string& type = P->TypeName();
        std::vector<std::string> list;
        if (type == "TAlphaColor") return TryValues(O, P, {TValue::From(TAlphaColor(0xFF123456))});
        if (type == "TValue")
            return TryValues(O, P, {TValue::From(int32_t(42)), TValue::From(std::string("walk")), TValue::From(2.5)});
        if (type == "TPointF") return TryValues(O, P, {TValue::From(TPointF(10.5f, -20.25f))});
        if (type == "TSizeF") return TryValues(O, P, {TValue::From(TSizeF(3.5f, 4.25f))});
        if (type == "TRectF") return TryValues(O, P, {TValue::From(TRectF(1.5f, 2.5f, 30.75f, 40))});
        if (type == "TPoint3D") return TryValues(O, P, {TValue::From(TPoint3D(1.5f, -2.25f, 3))});
        if (type == "TVector3D") return TryValues(O, P, {TValue::From(TVector3D(1.5f, -2.25f, 3, 1))});
        if (type == "TAlphaColorF") return TryValues(O, P, {TValue::From(TAlphaColorF(0.25f, 0.5f, 0.75f, 1))});
        if (type == "TMatrix3D") return TryValues(O, P, {TValue::From(TMatrix3D::CreateTranslation(TPoint3D(1.5f, 2, -3)))});
        if (type == "TPoint") return TryValues(O, P, {TValue::From(TPoint(3, -4))});
        if (type == "TSize") return TryValues(O, P, {TValue::From(TSize(3, 4))});
        if (type == "TRect") return TryValues(O, P, {TValue::From(TRect(1, 2, 30, 40))});
        if (v.TryAsType(list)) return TryValues(O, P, {TValue::From(std::vector<std::string>{"one", "two 'x'"})});
        Problems.push_back(P->Name() + ": the walk has no value of type " + type);
        return true;
    }

    void ChangeObject(TObject* O, const TPropertyInfo* P, const std::string& APath, int ADepth)
    {
        TObject* sub = P->GetValue(O).AsObject();
        if (auto* component = dynamic_cast<TComponent*>(sub); component || (!sub && !P->IsReadOnly())) {
            // A reference: to a component of the declared class made for it.
            if (P->IsReadOnly()) return;
            const TClass cls = ConcreteClassNamed(P->TypeName());
            if (!cls) {
                Problems.push_back(APath + ": no registered class " + P->TypeName() + " to refer to");
                return;
            }
            TComponent* target = cls->CreateComponent(FForm);
            target->SetName("Ref" + std::to_string(++FRefs));
            P->SetValue(O, TValue::From<TObject*>(target));
            if (P->GetValue(O).AsObject() != target) Problems.push_back(APath + ": the reference does not stick");
            return;
        }
        if (!sub) return;
        if (auto* bitmap = dynamic_cast<TBitmap*>(sub)) {
            bitmap->SetSize(2, 1);
            bitmap->Clear(TAlphaColor(0xFF405060));
        } else if (auto* stream = dynamic_cast<TMemoryStream*>(sub)) {
            stream->WriteBuffer("walk", 4);
        } else if (auto* collection = dynamic_cast<TCollection*>(sub)) {
            Change(collection->Add(), APath + "[0].", ADepth + 1);
        } else {
            Change(sub, APath + ".", ADepth + 1);
        }
    }

    TComponent* FForm;
    int FRefs = 0;
};

// The differences between the values of A and B, property by property.
void CompareStreamed(const TObject* A, const TObject* B, const std::string& APath, std::vector<std::string>& AOut, int ADepth)
{
    if (ADepth > 8) return;
    for (const TPropertyInfo* p : A->ClassType()->Properties()) {
        if (!p->IsStored(A)) continue;
        const std::string path = APath + p->Name();
        const TValue a = p->GetValue(A), b = p->GetValue(B);
        if (p->Kind() != tkClass) {
            if (a != b) AOut.push_back(path + ": " + a.ToString() + " came back as " + b.ToString());
            continue;
        }
        const TObject *sa = a.AsObject(), *sb = b.AsObject();
        if (!sa || !sb) {
            if (!sa != !sb) AOut.push_back(path + ": one side is nil");
            continue;
        }
        if (auto* ca = dynamic_cast<const TComponent*>(sa)) {
            if (ca->Name() != static_cast<const TComponent*>(sb)->Name())
                AOut.push_back(path + ": refers to " + static_cast<const TComponent*>(sb)->Name());
        } else if (auto* ba = dynamic_cast<const TBitmap*>(sa)) {
            auto* bb = static_cast<const TBitmap*>(sb);
            if (ba->Width() != bb->Width() || ba->Height() != bb->Height()) AOut.push_back(path + ": another size");
        } else if (auto* ma = dynamic_cast<const TMemoryStream*>(sa)) {
            auto* mb = static_cast<const TMemoryStream*>(sb);
            if (ma->Size() != mb->Size() || std::memcmp(ma->Memory(), mb->Memory(), size_t(ma->Size())) != 0)
                AOut.push_back(path + ": other bytes");
        } else if (auto* la = dynamic_cast<const TCollection*>(sa)) {
            auto* lb = static_cast<const TCollection*>(sb);
            if (la->Count() != lb->Count()) AOut.push_back(path + ": another number of items");
            else
                for (int i = 0; i < la->Count(); ++i)
                    CompareStreamed(la->Items(i), lb->Items(i), path + "[" + std::to_string(i) + "].", AOut, ADepth + 1);
        } else {
            CompareStreamed(sa, sb, path + ".", AOut, ADepth + 1);
        }
    }
}

// A component of the class made fresh on a form, as the walk makes them; nil
// when the class cannot be made that way.
TComponent* MakeOnForm(TClass AClass, TForm* AForm)
{
    TComponent* subject = nullptr;
    try {
        subject = AClass->CreateComponent(AForm);
    } catch (const EInvalidOperation&) {
        return nullptr;
    }
    subject->SetName("Subject");
    if (dynamic_cast<TTreeObject*>(subject)) subject->SetParentComponent(AForm);
    return subject;
}

// Values a form leaves out because they are the declared default, while a
// fresh object holds another: such a value, set by a user, comes back as the
// fresh one. Points leave out their own default the same way.
void DefaultsDisagreeing(const TObject* O, const std::string& APath, std::vector<std::string>& AOut, int ADepth)
{
    if (ADepth > 8) return;
    if (const auto* point = dynamic_cast<const TPosition3D*>(O); point && point->Point() != point->DefaultValue())
        AOut.push_back(APath + ": a point made at " + TValue::From(point->Point()).ToString() + ", left out at " +
                       TValue::From(point->DefaultValue()).ToString());
    for (const TPropertyInfo* p : O->ClassType()->Properties()) {
        const std::string path = APath + p->Name();
        const TValue v = p->GetValue(O);
        if (p->Kind() != tkClass) {
            if (!p->Default().IsEmpty() && v != p->Default())
                AOut.push_back(path + ": made " + v.ToString() + ", declared default " + p->Default().ToString());
            continue;
        }
        const TObject* sub = v.AsObject();
        if (!sub || dynamic_cast<const TComponent*>(sub)) continue;
        if (const auto* collection = dynamic_cast<const TCollection*>(sub)) {
            // Reading makes the items anew: an item added is what a form's starts as.
            TCollectionItem* item = const_cast<TCollection*>(collection)->Add();
            DefaultsDisagreeing(item, path + "[new].", AOut, ADepth + 1);
        } else {
            DefaultsDisagreeing(sub, path + ".", AOut, ADepth + 1);
        }
    }
}

// Writes the form and reads it into a new one: the text, the form read and
// its "Subject". A text that is not written or not read is a failure.
struct TRoundTrip {
    std::string Text;
    test::Owned<TForm> Read;
    TComponent* Copy = nullptr;
};

bool RoundTrip(TForm* AForm, TRoundTrip& R)
{
    try {
        R.Text = WriteComponentResource(AForm);
    } catch (const Exception& e) {
        ADD_FAILURE() << "not written: " << e.Message();
        return false;
    }
    R.Read.reset(new TForm(nullptr));
    try {
        ReadComponentResource(R.Read.get(), R.Text);
    } catch (const Exception& e) {
        ADD_FAILURE() << "not read back: " << e.Message() << "\n" << R.Text;
        return false;
    }
    R.Copy = R.Read->FindComponent("Subject");
    EXPECT_NE(R.Copy, nullptr) << R.Text;
    if (!R.Copy) return false;
    // Read back, it writes the same text.
    EXPECT_EQ(WriteComponentResource(R.Read.get()), R.Text);
    return true;
}

// The stored values of the subject and its copy agree, and a 3D node stands
// where its source stood.
void ExpectSameAsRead(const TComponent* ASubject, const TRoundTrip& R)
{
    EXPECT_EQ(R.Copy->ClassType(), ASubject->ClassType());
    std::vector<std::string> differences;
    CompareStreamed(ASubject, R.Copy, "", differences, 0);
    for (const std::string& d : differences) ADD_FAILURE() << d << "\n" << R.Text;
    if (const auto* node = dynamic_cast<const TControl3D*>(ASubject)) {
        EXPECT_EQ(static_cast<const TControl3D*>(R.Copy)->AbsoluteMatrix(), node->AbsoluteMatrix()) << R.Text;
    }
}

// A form with a component of the class on it; nil when the class cannot be
// made with an owner alone (abstract, or another constructor).
test::Owned<TForm> FormWith(TClass AClass, TComponent*& ASubject)
{
    test::Owned<TForm> form(new TForm(nullptr));
    form->SetName("WalkForm");
    ASubject = MakeOnForm(AClass, form.get());
    if (!ASubject) form.reset();
    return form;
}

// Walks one class: made fresh (with the references its constructor makes,
// as it makes them), then with every property changed at once; each time
// written, read back into a new form and compared. False when the class
// cannot be made with an owner alone.
bool WalkClass(TClass AClass)
{
    TComponent* subject = nullptr;
    {
        test::Owned<TForm> form = FormWith(AClass, subject);
        if (!form) return false;
        SCOPED_TRACE("made fresh");
        TRoundTrip r;
        if (RoundTrip(form.get(), r)) ExpectSameAsRead(subject, r);
    }
    test::Owned<TForm> form = FormWith(AClass, subject);
    SCOPED_TRACE("every property changed");
    TPropertyWalk walk(form.get());
    walk.Change(subject, AClass->ClassName() + ".", 0);
    for (const std::string& problem : walk.Problems) ADD_FAILURE() << problem;
    TRoundTrip r;
    if (RoundTrip(form.get(), r)) ExpectSameAsRead(subject, r);
    return true;
}

// A property of a component or of an object it holds (Position.X), also of
// the first item of a collection it holds (Bitmaps[0].WrapS): the getters
// that lead to its object, then the property. A nil step is the collection's
// first item, added when the collection has none.
struct TLeaf {
    std::vector<const TPropertyInfo*> Path;
    std::string Name;
};

void CollectLeaves(const TObject* O, const std::vector<const TPropertyInfo*>& APath, const std::string& AName,
                   std::vector<TLeaf>& AOut, int ADepth)
{
    if (ADepth > 8) return;
    for (const TPropertyInfo* p : O->ClassType()->Properties()) {
        if (PropertiesLeftOut.count(DeclaringName(O->ClassType(), p)) ||
            PropertiesLeftOut.count(O->ClassName() + "." + p->Name()))
            continue;
        std::vector<const TPropertyInfo*> path = APath;
        path.push_back(p);
        if (p->Kind() != tkClass) {
            if (!p->IsReadOnly()) AOut.push_back({path, AName + p->Name()});
            continue;
        }
        // References, pictures and streams the walk of every property at
        // once sets; the objects a component holds have leaves, and so has
        // the first item of a collection (one the walk adds when it has none).
        const TObject* sub = p->GetValue(O).AsObject();
        if (!sub || dynamic_cast<const TComponent*>(sub) || dynamic_cast<const TBitmap*>(sub) ||
            dynamic_cast<const TMemoryStream*>(sub))
            continue;
        if (auto* collection = dynamic_cast<const TCollection*>(sub)) {
            path.push_back(nullptr);
            const TObject* item = collection->Count() > 0 ? collection->Items(0) : const_cast<TCollection*>(collection)->Add();
            CollectLeaves(item, path, AName + p->Name() + "[0].", AOut, ADepth + 1);
            continue;
        }
        CollectLeaves(sub, path, AName + p->Name() + ".", AOut, ADepth + 1);
    }
}

// The object that holds the leaf's property.
TObject* HolderOf(TObject* ARoot, const TLeaf& L)
{
    TObject* o = ARoot;
    for (size_t i = 0; i + 1 < L.Path.size() && o; ++i) {
        if (L.Path[i]) {
            o = L.Path[i]->GetValue(o).AsObject();
        } else if (auto* collection = dynamic_cast<TCollection*>(o)) {
            o = collection->Count() > 0 ? collection->Items(0) : collection->Add();
        } else {
            o = nullptr;
        }
    }
    return o;
}

// The values one property is set to in turn: its declared default, zero,
// one, negative numbers, the empty string, every value of an enumeration,
// each member of a set alone and the empty set. An ordinal is set through
// the ordinal setter; everything else as a tagged value.
struct TCandidate {
    TValue Value;
    int64_t Ordinal = -1; // set through SetOrdinal when not negative
};

std::vector<TCandidate> CandidatesFor(const TPropertyInfo* P, const TValue& ANow)
{
    std::vector<TCandidate> out;
    if (!P->Default().IsEmpty()) out.push_back({P->Default()});
    const std::string& type = P->TypeName();
    if (P->IsSet()) {
        out.push_back({TValue(), 0});
        for (size_t i = 0; i < P->EnumNames().size() && i < 64; ++i) out.push_back({TValue(), int64_t(1) << i});
        return out;
    }
    switch (P->Kind()) {
    case tkInteger:
    case tkInt64:
        for (int64_t n : {int64_t(0), int64_t(1), int64_t(-1), int64_t(-7), ANow.AsInt64() + 3})
            out.push_back({type == "Cardinal" ? TValue::From(uint32_t(n))
                           : P->Kind() == tkInteger ? TValue::From(int32_t(n))
                           : type == "UInt64"  ? TValue::From(uint64_t(n))
                                               : TValue::From(n)});
        return out;
    case tkFloat:
        for (double d : {0.0, 1.0, -1.0, -2.5, ANow.AsExtended() + 0.375})
            out.push_back({type == "Single" ? TValue::From(float(d)) : TValue::From(d)});
        return out;
    case tkString: return {{TValue::From(std::string())}, {TValue::From(std::string("walk 'x'"))}};
    case tkEnumeration:
        if (ANow.IsType<bool>()) return {{TValue::From(true)}, {TValue::From(false)}};
        for (size_t i = 0; i < P->EnumNames().size(); ++i) out.push_back({TValue(), int64_t(i)});
        return out;
    default: break;
    }
    if (type == "TAlphaColor") return {{TValue::From(TAlphaColor(0))}, {TValue::From(TAlphaColor(0x80FF0010))}};
    if (type == "TValue")
        return {{TValue::From(int32_t(-42))}, {TValue::From(std::string())}, {TValue::From(-2.5)}, {TValue::From(true)}};
    if (type == "TPointF") return {{TValue::From(TPointF(0, 0))}, {TValue::From(TPointF(-1.5f, 2))}};
    if (type == "TSizeF") return {{TValue::From(TSizeF(0, 0))}, {TValue::From(TSizeF(-1.5f, 2))}};
    if (type == "TRectF") return {{TValue::From(TRectF(0, 0, 0, 0))}, {TValue::From(TRectF(-1.5f, -2, 3, 4))}};
    if (type == "TPoint3D") return {{TValue::From(TPoint3D(0, 0, 0))}, {TValue::From(TPoint3D(-1.5f, 2, -3))}};
    if (type == "TVector3D")
        return {{TValue::From(TVector3D(0, 0, 0, 1))}, {TValue::From(TVector3D(-0.5f, 0.5f, -0.5f, 0.5f))}};
    if (type == "TAlphaColorF")
        return {{TValue::From(TAlphaColorF(0, 0, 0, 0))}, {TValue::From(TAlphaColorF(-0.25f, 1.5f, 0.5f, 1))}};
    if (type == "TMatrix3D")
        return {{TValue::From(TMatrix3D::Identity())},
                {TValue::From(TMatrix3D::CreateScaling(TPoint3D(-2, 1, 1)) * TMatrix3D::CreateTranslation(TPoint3D(1, -2, 3)))}};
    if (type == "TPoint") return {{TValue::From(TPoint(0, 0))}, {TValue::From(TPoint(-3, 4))}};
    if (type == "TSize") return {{TValue::From(TSize(0, 0))}, {TValue::From(TSize(-3, 4))}};
    if (type == "TRect") return {{TValue::From(TRect(0, 0, 0, 0))}, {TValue::From(TRect(-1, -2, 30, 40))}};
    std::vector<std::string> list;
    if (ANow.TryAsType(list))
        return {{TValue::From(std::vector<std::string>{})}, {TValue::From(std::vector<std::string>{"-1", ""})}};
    return out;
}

// Properties that are other views of what the form keeps: read back, they
// are computed anew from it and may differ in the last bits.
const std::map<std::string, std::string> ViewsReadNear = {
    {"TKorvaneTransform.Rotation", "a quaternion computed from the rotation angles read"},
};

bool Near(const TValue& A, const TValue& B)
{
    TVector3D a, b;
    if (A.TryAsType(a) && B.TryAsType(b)) {
        // A quaternion and its negative are the same turn.
        const float same = std::fabs(a.X - b.X) + std::fabs(a.Y - b.Y) + std::fabs(a.Z - b.Z) + std::fabs(a.W - b.W);
        const float negated = std::fabs(a.X + b.X) + std::fabs(a.Y + b.Y) + std::fabs(a.Z + b.Z) + std::fabs(a.W + b.W);
        return std::min(same, negated) < 1e-5f;
    }
    return A == B;
}

// Whether AClass declares P itself (rather than inheriting it).
bool DeclaredBy(TClass AClass, const TPropertyInfo* P)
{
    for (const TPropertyInfo& d : AClass->DeclaredProperties())
        if (&d == P) return true;
    return false;
}

// Of the properties a class inherits, the walk one at a time takes every
// InheritedStride-th in the suite's run (rotating with the class), and any
// that no class walked before it.
constexpr size_t InheritedStride = 4;

// Walks one class one property at a time: on a component made fresh, each
// property (also of the objects it holds) is set to each of its candidate
// values in turn, and after each the form is written and read back: the
// value set is the value read, and everything else agrees too.
// AWalked: the leaves walked so far, by declaring class ("TControl.Align").
void WalkClassOnePropertyAtATime(TClass AClass, size_t AClassIndex, std::set<std::string>& AWalked, int& ATried)
{
    std::vector<TLeaf> leaves;
    {
        TComponent* subject = nullptr;
        test::Owned<TForm> form = FormWith(AClass, subject);
        if (!form) return;
        CollectLeaves(subject, {}, "", leaves, 0);
    }
    size_t inherited = 0;
    for (const TLeaf& leaf : leaves) {
        const TPropertyInfo* top = leaf.Path.front();
        // "TControl.Margins.Left": the leaf under the class that declares it.
        const std::string declared = DeclaringName(AClass, top) + leaf.Name.substr(top->Name().size());
        if (!DeclaredBy(AClass, top) && !test::DeepTestRun() && AWalked.count(declared)) {
            // Inherited and walked on an earlier class: this class takes its turn.
            if ((AClassIndex + inherited++) % InheritedStride != 0) continue;
        }
        AWalked.insert(declared);
        SCOPED_TRACE(leaf.Name);
        TComponent* subject = nullptr;
        test::Owned<TForm> form = FormWith(AClass, subject);
        TObject* holder = HolderOf(subject, leaf);
        if (!holder) continue;
        const TPropertyInfo* p = leaf.Path.back();
        for (const TCandidate& c : CandidatesFor(p, p->GetValue(holder))) {
            try {
                if (c.Ordinal >= 0) p->SetOrdinal(holder, c.Ordinal);
                else p->SetValue(holder, c.Value);
            } catch (const Exception&) {
                continue; // a value the setter refuses
            }
            ++ATried;
            const TValue set = p->GetValue(holder);
            SCOPED_TRACE(set.ToString());
            TRoundTrip r;
            if (!RoundTrip(form.get(), r)) break;
            TObject* readHolder = HolderOf(r.Copy, leaf);
            ASSERT_NE(readHolder, nullptr);
            const TValue read = p->GetValue(readHolder);
            if (ViewsReadNear.count(DeclaringName(holder->ClassType(), p)))
                EXPECT_TRUE(Near(read, set)) << read.ToString() << "\n" << r.Text;
            else
                EXPECT_EQ(read, set) << read.ToString() << "\n" << r.Text;
            ExpectSameAsRead(subject, r);
        }
    }
}

// The registered component classes the walks take, in registration order.
std::vector<TClass> WalkedClasses()
{
    std::vector<TClass> out;
    for (TClass cls : RegisteredClasses())
        if (!ClassesLeftOut.count(cls->ClassName()) && cls->InheritsFrom(TComponent::StaticClass())) out.push_back(cls);
    return out;
}

class RegistryForms : public ::testing::Test {
protected:
    void SetUp() override { test::StartHeadlessApplication(); }
    void TearDown() override { test::EndHeadlessApplication(true); }
};

TEST_F(RegistryForms, EveryPublishedPropertyOfEveryClassComesBackFromAForm)
{
    std::set<std::string> covered;
    for (TClass cls : WalkedClasses()) {
        SCOPED_TRACE(cls->ClassName());
        try {
            if (WalkClass(cls)) covered.insert(cls->ClassName());
        } catch (const Exception& e) {
            ADD_FAILURE() << typeid(e).name() << ": " << e.Message();
        }
    }
    // The walk reached the classes of every layer.
    for (const char* name : {"TKorvaneSkillSystem", "TKorvaneInventory", "TKorvaneDialogueSystem", "TKorvaneCube",
                             "TKorvaneMesh", "TKorvaneCamera", "TKorvaneViewport", "TKorvaneDefaultMaterialSource",
                             "TKorvaneSkyBox", "TButton", "TTimer"})
        EXPECT_TRUE(covered.count(name)) << name;
}

TEST_F(RegistryForms, EachPropertySetAloneToEachOfItsValuesComesBackFromAForm)
{
    int tried = 0;
    std::set<std::string> walked;
    // Ancestors first: a class that declares a property walks it before the
    // classes that inherit it take their turns.
    std::vector<TClass> classes = WalkedClasses();
    const auto depth = [](TClass C) {
        int d = 0;
        for (TClass p = C->ClassParent(); p; p = p->ClassParent()) ++d;
        return d;
    };
    std::stable_sort(classes.begin(), classes.end(), [&](TClass A, TClass B) { return depth(A) < depth(B); });
    for (size_t i = 0; i < classes.size(); ++i) {
        const TClass cls = classes[i];
        SCOPED_TRACE(cls->ClassName());
        try {
            WalkClassOnePropertyAtATime(cls, i, walked, tried);
        } catch (const Exception& e) {
            ADD_FAILURE() << typeid(e).name() << ": " << e.Message();
        }
    }
    RecordProperty("RoundTrips", tried);
    EXPECT_GT(tried, 1000);
}

// Every published reference of every class, set to a component of the
// property's class: one made in code without a name on the form is written
// under a name of its own and reads back to a component of that class; one of
// another form (as reading finds it through a global finder) is dropped when
// that component goes, as a reference set in code or read from a form is.
TEST_F(RegistryForms, ReferencesToUnnamedComponentsComeBackAndReferencesElsewhereAreWatched)
{
    std::set<std::string> written, watched;
    for (TClass cls : WalkedClasses()) {
        TComponent* probe = nullptr;
        test::Owned<TForm> probeForm = FormWith(cls, probe);
        if (!probeForm) continue;
        for (const TPropertyInfo* p : cls->Properties()) {
            if (p->Kind() != tkClass || p->IsReadOnly() ||
                PropertiesLeftOut.count(DeclaringName(cls, p)))
                continue;
            const TObject* now = p->GetValue(probe).AsObject();
            if (now && !dynamic_cast<const TComponent*>(now)) continue;
            const TClass target = ConcreteClassNamed(p->TypeName());
            if (!target) continue;
            const std::string name = cls->ClassName() + "." + p->Name();
            SCOPED_TRACE(name);
            {
                TComponent* subject = nullptr;
                test::Owned<TForm> form = FormWith(cls, subject);
                TComponent* unnamed = target->CreateComponent(form.get());
                if (auto* node = dynamic_cast<TTreeObject*>(unnamed)) node->SetParentComponent(form.get());
                try {
                    p->SetValue(subject, TValue::From<TObject*>(unnamed));
                } catch (const Exception&) {
                    continue;
                }
                if (p->GetValue(subject).AsObject() != unnamed || !p->IsStored(subject)) continue;
                TRoundTrip r;
                if (!RoundTrip(form.get(), r)) continue;
                const TObject* read = p->GetValue(r.Copy).AsObject();
                ASSERT_NE(read, nullptr) << r.Text;
                EXPECT_EQ(read->ClassType(), target) << r.Text;
                written.insert(name);
            }
            {
                TComponent* subject = nullptr;
                test::Owned<TForm> form = FormWith(cls, subject);
                test::Owned<TForm> other(new TForm(nullptr));
                TComponent* far = target->CreateComponent(other.get());
                try {
                    p->SetValue(subject, TValue::From<TObject*>(far));
                } catch (const Exception&) {
                    continue;
                }
                if (p->GetValue(subject).AsObject() != far) continue;
                far->Free();
                EXPECT_EQ(p->GetValue(subject).AsObject(), nullptr);
                watched.insert(name);
            }
        }
    }
    // Among them the cases of the README's example: a cube's material made in
    // code, a viewport's camera; and a camera's target.
    for (const char* name : {"TKorvaneCube.MaterialSource", "TKorvaneViewport.Camera"}) {
        EXPECT_TRUE(written.count(name)) << name;
        EXPECT_TRUE(watched.count(name)) << name;
    }
    EXPECT_TRUE(watched.count("TKorvaneCamera.Target"));
}

TEST_F(RegistryForms, EveryDeclaredDefaultIsTheValueAFreshObjectHolds)
{
    int checked = 0;
    for (TClass cls : WalkedClasses()) {
        SCOPED_TRACE(cls->ClassName());
        TComponent* subject = nullptr;
        test::Owned<TForm> form = FormWith(cls, subject);
        if (!form) continue;
        ++checked;
        std::vector<std::string> disagreeing;
        DefaultsDisagreeing(subject, cls->ClassName() + ".", disagreeing, 0);
        for (const std::string& d : disagreeing) ADD_FAILURE() << d;
    }
    EXPECT_GT(checked, 40);
}

} // namespace
} // namespace korvane
