// Deep duplication of scene trees: every registered node class takes part,
// copies equal their sources, references are remapped inside the copied tree
// and dropped outside it, definitions and names are the copies' own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Korvane.Camera.h"
#include "Korvane.Cube.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.Group.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Default.h"
#include "Korvane.Mesh.h"
#include "Korvane.Plane.h"
#include "Korvane.Transform.h"
#include "Korvane.Utils.Duplication.h"
#include "LogCapture.h"
#include "PlacementTestHelpers.h"
#include "Platform.Controls3D.h"
#include "Platform.JSON.h"
#include "TestHelpers.h"

using namespace korvane;
using test::LogCapture;
using test::MessageOf;
using test::Owned;

namespace {

// The text of what a node stores into a definition of the given class
// (without the Id, which is the node's business, not its state).
template <class TDef>
std::string StoredText(TKorvaneControl* ANode)
{
    // The definition is made with no owner and held by Owned, so only its JSON text leaves this
    // function.
    Owned<TDef> def(new TDef(nullptr));
    ANode->StoreToDefinition(def.get());
    // Comparing formatted text instead of objects lets two nodes be checked with one string
    // equality, and a mismatch prints both stored definitions side by side.
    return def->ToJSON()->Format();
}

// Every readable value property of the node's class chain but its name, as text.
std::string PropertyText(const TObject* AObject)
{
    // Properties are concatenated as Name=value; in the order the class reports them, so two
    // objects of the same class line up position by position.
    std::string text;
    for (const TPropertyInfo* p : AObject->ClassType()->Properties()) {
        // Class-kind properties hold other objects, which a correct copy points elsewhere (its own
        // copies, or nothing). Name is left out because a copy may be given a new one. Both would
        // make equal copies compare unequal.
        if (p->Kind() == tkClass || p->Name() == "Name") continue;
        text += p->Name() + "=" + p->GetValue(AObject).ToString() + ";";
    }
    return text;
}

// A value different from the default for every writable value property that
// takes one; refusals of a setter leave the default.
void ChangeProperties(TObject* AObject)
{
    // Read-only and class-kind properties cannot take a plain value. Name, QualifiedName and
    // Timestamp are left as the class set them.
    for (const TPropertyInfo* p : AObject->ClassType()->Properties()) {
        if (p->IsReadOnly() || p->Kind() == tkClass || p->Name() == "Name" || p->Name() == "QualifiedName" ||
            p->Name() == "Timestamp")
            continue;
        // The try also covers GetValue, so a property that throws on reading is skipped just like
        // one whose setter refuses, and the loop goes on with the next property.
        try {
            const TValue v = p->GetValue(AObject);
            switch (p->Kind()) {
            // Halving and adding a quarter moves common defaults: 1 becomes 0.75 and 0 becomes
            // 0.25.
            case tkFloat: p->SetValue(AObject, TValue::From(float(v.AsExtended() * 0.5 + 0.25))); break;
            case tkString: p->SetValue(AObject, TValue::From(std::string("changed ") + p->Name())); break;
            case tkEnumeration: {
                bool flag = false;
                // Booleans arrive as enumerations, so TryAsType<bool> tells them apart. A boolean
                // is flipped, and any other enumeration is set to ordinal 1, its second value.
                if (v.TryAsType<bool>(flag)) p->SetValue(AObject, TValue::From(!flag));
                else p->SetOrdinal(AObject, 1);
                break;
            }
            // Adding 2 moves an integer off its default, for example 0 becomes 2.
            case tkInteger: p->SetValue(AObject, TValue::From(int32_t(v.AsInteger() + 2))); break;
            default: break;
            }
        } catch (const Exception&) {
        }
    }
}

// A node class that forgot to register its part of duplication.
class TUnregisteredNode : public TKorvaneTransform {
    // Derives from a transform that does take part, but the class itself is never passed to
    // RegisterDuplication, so MissingDuplication reports this class and not its base.
    KORVANE_CLASS(TUnregisteredNode, TKorvaneTransform)
    explicit TUnregisteredNode(TComponent* AOwner) : TKorvaneTransform(AOwner) {}
};
KORVANE_IMPLEMENT_CLASS(TUnregisteredNode, "DuplicationTest")

// A node that counts the matrix changes it is told of by itself.
class TMatrixWatchNode : public TKorvaneTransform {
    KORVANE_CLASS(TMatrixWatchNode, TKorvaneTransform)
    explicit TMatrixWatchNode(TComponent* AOwner) : TKorvaneTransform(AOwner) {}
    // Counts only notifications whose sender is the node itself; changes reported by other senders
    // are not counted.
    int OwnChanges = 0;
    void MatrixChanged(TObject* Sender) override
    {
        if (Sender == this) ++OwnChanges;
        // Forwarding to the base keeps the usual matrix handling, so counting does not change how
        // the node behaves.
        TKorvaneTransform::MatrixChanged(Sender);
    }
};
KORVANE_IMPLEMENT_CLASS(TMatrixWatchNode, "DuplicationTest")

// A mesh of one triangle under a standalone definition, so the node owns it.
TMeshDef* TriangleDef(const std::string& AId)
{
    // No owner is given, which is what makes the definition standalone. Its three points give the
    // vertex count of 3 that later checks expect.
    auto* def = new TMeshDef(nullptr);
    def->SetId(AId);
    def->AddPolygon(T3DPolygon{TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, 0)});
    return def;
}

} // namespace

// ---------------------------------------------------------------- taking part

TEST(Duplication, EveryRegisteredSceneClassTakesPartAndCopiesItsProperties)
{
    // TKorvaneVertexGroup is listed up front. The loop then adds every registered class deriving
    // from TControl3D or TMaterialSource.
    std::vector<TClass> classes{TKorvaneVertexGroup::StaticClass()};
    for (TClass c : RegisteredClasses())
        if (c->InheritsFrom(TControl3D::StaticClass()) || c->InheritsFrom(TMaterialSource::StaticClass()))
            classes.push_back(c);
    // A floor on the count keeps the loop from passing while testing nothing if the registry comes
    // back nearly empty.
    ASSERT_GE(classes.size(), 10u);
    for (TClass c : classes) {
        SCOPED_TRACE(c->QualifiedClassName());
        // MissingDuplication returns the class in the chain that lacks a duplication part, or
        // null. A missing part is reported once and the class is skipped, because duplicating it
        // would throw.
        TClass missing = MissingDuplication(c);
        EXPECT_EQ(missing, nullptr) << "no duplication part for " << (missing ? missing->ClassName() : "");
        if (missing) continue;
        Owned<TComponent> owner(new TComponent(nullptr));
        TComponent* source = nullptr;
        try {
            // CreateComponent throws EInvalidOperation for classes that cannot be instantiated,
            // and those have nothing to copy.
            source = c->CreateComponent(owner.get());
        } catch (const EInvalidOperation&) {
            continue; // abstract
        }
        // Material sources keep textures in a bounded pool: their defaults are copied as they are.
        if (c->InheritsFrom(TControl3D::StaticClass())) ChangeProperties(source);
        Owned<TKorvaneDuplicator> duplicator(new TKorvaneDuplicator());
        // Empty flags, so nothing is ignored. The copy is made under the same owner as the source.
        TComponent* copy = duplicator->Duplicate(source, owner.get(), {});
        ASSERT_NE(copy, source);
        EXPECT_EQ(copy->ClassType(), c);
        // Equal property text after ChangeProperties shows that non-default values were carried
        // over, not just the defaults both objects would have anyway.
        EXPECT_EQ(PropertyText(copy), PropertyText(source));
    }
}

TEST(Duplication, AClassWithoutItsPartIsRefusedBeforeAnythingIsMade)
{
    // The owner gets nothing before Duplicate runs, so a component count of zero at the end proves
    // the refusal left no partial copy behind.
    Owned<TComponent> owner(new TComponent(nullptr));
    Owned<TKorvaneTransform> root(new TKorvaneTransform(nullptr));
    auto* child = new TUnregisteredNode(root.get());
    child->SetParent(root.get());
    EXPECT_EQ(MissingDuplication(TUnregisteredNode::StaticClass()), TUnregisteredNode::StaticClass());
    // MessageOf runs the lambda and returns the text of the EDuplicationError it is expected to
    // throw.
    const std::string message = MessageOf<EDuplicationError>([&] { root->Duplicate(owner.get(), false); });
    EXPECT_NE(message.find("TUnregisteredNode takes no part in duplication"), std::string::npos) << message;
    EXPECT_EQ(owner->ComponentCount(), 0);
}

// ---------------------------------------------------------------- trees

namespace {

// root (transform)
//   mesh1 (own definition with a vertex group, two instances, material source)
//     group (vertex group of mesh1)
//   mesh2 (two instances)
//   controller
//     camera -> target mesh2
//   outsideCamera -> target outside the tree
//   light
//   group (metadata)
struct TTree {
    // Form owns Root and, through it, every node below. Outside lives in neither, which makes it
    // the reference target outside the copied tree.
    Owned<TComponent> Form{new TComponent(nullptr)};
    Owned<TKorvaneTransform> Outside{new TKorvaneTransform(nullptr)};
    // These are non-owning pointers into the tree, kept so tests can reach each source node and
    // look up its copy.
    TKorvaneTransform* Root;
    TKorvaneMesh* Mesh1;
    TKorvaneMesh* Mesh2;
    TKorvaneVertexGroup* VertexGroup;
    TKorvaneSmoothCameraController* Controller;
    TKorvaneCamera* Camera;
    TKorvaneCamera* OutsideCamera;
    TKorvaneLight* Light;
    TKorvaneGroup* Group;
    TKorvaneDefaultMaterialSource* Material;

    TTree()
    {
        // Root is owned by Form but given no parent, so it is the top of the copied tree.
        Root = new TKorvaneTransform(Form.get());
        Root->SetName("Root");
        Root->Position().SetPoint(TPoint3D(1, 2, 3));

        // The material source is made through its class and owned by Root, which places it inside
        // the copied tree.
        Material = static_cast<TKorvaneDefaultMaterialSource*>(
            TKorvaneDefaultMaterialSource::StaticClass()->CreateComponent(Root));
        Material->SetName("Material");

        TMeshDef* def = TriangleDef("mesh1");
        auto* vg = new TVertexGroupDef(def);
        vg->SetId("vg");
        // Indices 0, 1 and 2 cover all three vertices of the triangle, so the vertex group spans
        // the whole mesh.
        vg->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
        def->AddMesh(vg);
        Mesh1 = new TKorvaneMesh(Root);
        Mesh1->SetParent(Root);
        // Loading the definition builds the child vertex-group node, which is then read back from
        // Meshes().
        Mesh1->LoadFromDefinition(def);
        Mesh1->AddInstanceItem("a", TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
        Mesh1->AddInstanceItem("b", TMatrix3D::CreateTranslation(TPoint3D(0, 5, 0)));
        Mesh1->SetMaterialSource(Material);
        Mesh1->SetShowNormals(true);
        // dynamic_cast yields null if the first child mesh is not a vertex group.
        VertexGroup = dynamic_cast<TKorvaneVertexGroup*>(Mesh1->Meshes().at(0));

        Mesh2 = new TKorvaneMesh(Root);
        Mesh2->SetParent(Root);
        // The qualified name "m2" is the key that Controls() lookups use later. The name "Mesh2"
        // is checked on a copy made under another owner.
        Mesh2->SetQualifiedName("m2");
        Mesh2->SetName("Mesh2");
        Mesh2->AddInstanceItem("c", TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
        Mesh2->SetWrapMode(TMeshWrapMode::Stretch);

        Controller = new TKorvaneSmoothCameraController(Root);
        Controller->SetParent(Root);
        Camera = new TKorvaneCamera(Root);
        // The camera gets no SetParent call of its own. The copy checks later expect the copied
        // camera's parent to be the copied controller.
        Controller->SetCamera(Camera);
        Camera->SetTarget(Mesh2);
        OutsideCamera = new TKorvaneCamera(Root);
        OutsideCamera->SetParent(Root);
        // The target is Outside, which is not in the copied tree, so the copy's target must come
        // out null.
        OutsideCamera->SetTarget(Outside.get());

        Light = new TKorvaneLight(Root);
        Light->SetParent(Root);
        Light->SetIntensity(3);

        Group = new TKorvaneGroup(Root);
        Group->SetParent(Root);
        // "g" is the key the metadata group's copy is found under in Controls().
        Group->SetQualifiedName("g");
        Group->SetAuthor("someone");
        Group->SetTimestamp("2020-05-06 07:08:09");
    }
};

template <class T>
T* CopyOf(TKorvaneDuplicator& D, T* ASource)
{
    // The duplicator keeps a map from each source object to its copy. The cast returns null when
    // the source was not copied or its copy is of another type.
    return dynamic_cast<T*>(D.CopyOf(static_cast<TObject*>(ASource)));
}

} // namespace

TEST(Duplication, ATreeCopiesIntoAnEqualTreeWithReferencesRemapped)
{
    TTree tree;
    Owned<TComponent> target(new TComponent(nullptr));
    Owned<TKorvaneDuplicator> d(new TKorvaneDuplicator());
    // Copies into a fresh owner, so names never clash and remapping is the only difference from
    // the source.
    auto* root = dynamic_cast<TKorvaneTransform*>(d->Duplicate(tree.Root, target.get(), {}));
    ASSERT_NE(root, nullptr);

    auto* mesh1 = CopyOf(*d, tree.Mesh1);
    auto* mesh2 = CopyOf(*d, tree.Mesh2);
    auto* group = CopyOf(*d, tree.VertexGroup);
    auto* controller = CopyOf(*d, tree.Controller);
    auto* camera = CopyOf(*d, tree.Camera);
    auto* outsideCamera = CopyOf(*d, tree.OutsideCamera);
    auto* light = CopyOf(*d, tree.Light);
    auto* metadata = CopyOf(*d, tree.Group);
    // Every source node listed must have a copy; a null here means that node was skipped.
    for (TObject* o : std::initializer_list<TObject*>{mesh1, mesh2, group, controller, camera, outsideCamera, light,
                                                     metadata})
        ASSERT_NE(o, nullptr);

    // Equal, compared through the definitions each stores.
    EXPECT_EQ(StoredText<TTransformDef>(root), StoredText<TTransformDef>(tree.Root));
    EXPECT_EQ(StoredText<TMeshDef>(mesh1), StoredText<TMeshDef>(tree.Mesh1));
    EXPECT_EQ(StoredText<TMeshDef>(mesh2), StoredText<TMeshDef>(tree.Mesh2));
    EXPECT_EQ(StoredText<TMeshDef>(group), StoredText<TMeshDef>(tree.VertexGroup));
    EXPECT_EQ(StoredText<TGroupDef>(metadata), StoredText<TGroupDef>(tree.Group));
    EXPECT_EQ(PropertyText(light), PropertyText(tree.Light));
    EXPECT_EQ(PropertyText(controller), PropertyText(tree.Controller));
    // Three vertices come from the triangle definition, so the copy's buffers were actually
    // filled, not merely its definition.
    EXPECT_EQ(mesh1->MeshData().VertexBuffer().Length(), 3);

    // Inside the tree: the copies; outside it: nothing.
    EXPECT_EQ(camera->Target(), mesh2);
    EXPECT_EQ(controller->Camera(), camera);
    EXPECT_EQ(camera->Parent(), controller);
    // The source targeted Outside, which has no copy, so the reference is dropped instead of
    // shared.
    EXPECT_EQ(outsideCamera->Target(), nullptr);
    EXPECT_EQ(group->Parent(), mesh1);
    EXPECT_EQ(mesh1->Meshes(), std::vector<TKorvaneMesh*>{group});
    // The vertex group shares the vertex buffer of its own parent's copy, never the source mesh's
    // buffer.
    EXPECT_EQ(group->MeshData().SharedVertexBuffer(), mesh1->MeshData().SharedVertexBuffer());
    EXPECT_NE(group->MeshData().SharedVertexBuffer(), tree.Mesh1->MeshData().SharedVertexBuffer());
    // Controls() is keyed by "m2" and "g", set through SetQualifiedName, and by "mesh1" and "vg",
    // the definition Ids.
    EXPECT_EQ(root->Controls().at("m2"), mesh2);
    EXPECT_EQ(root->Controls().at("g"), metadata);
    EXPECT_EQ(root->Controls().at("mesh1"), mesh1);
    EXPECT_EQ(mesh1->Controls().at("vg"), group);

    // Without dfIgnoreMaterials the material source is copied too.
    auto* material = CopyOf(*d, tree.Material);
    ASSERT_NE(material, nullptr);
    EXPECT_NE(material, tree.Material);
    EXPECT_EQ(mesh1->MaterialSource(), material);
    // The copied material source is owned by the copied root, just as the source material is owned
    // by Root.
    EXPECT_EQ(material->Owner(), root);

    // Each mesh owning its definition has its own; the vertex group's is in that copy.
    EXPECT_NE(mesh1->Def(), tree.Mesh1->Def());
    EXPECT_NE(group->Def(), tree.VertexGroup->Def());
    ASSERT_NE(mesh1->MeshDef(), nullptr);
    ASSERT_NE(mesh1->MeshDef()->Children(), nullptr);
    // The copied vertex group's definition is the first child of the copied mesh definition, so
    // the copied definitions form the same tree as the source ones.
    EXPECT_EQ(mesh1->MeshDef()->Children()->Items(0), group->Def());
}

// A copy's placement is its source's, field by field: a mirrored node's copy
// stays mirrored when it is moved, scaled and turned, as its source does.
TEST(Duplication, ACopyKeepsItsSourcesPlacementThroughMovesScalesAndTurns)
{
    struct Case {
        const char* What;
        std::function<void(TKorvaneCube&)> Place;
    };
    // Each case places the cube differently: negative scale, negative scale plus a turn, a whole
    // matrix with a negative scale, and a rotation set as a quaternion.
    const Case cases[] = {
        {"scale (-2, 1, 1)", [](TKorvaneCube& n) { n.Scale().SetPoint({-2, 1, 1}); }},
        {"scale (1, -1, 1) turned (0, 0, 90)",
         [](TKorvaneCube& n) {
             n.Position().SetPoint({0, 2, 0});
             n.Scale().SetPoint({1, -1, 1});
             n.RotationAngle().SetPoint({0, 0, 90});
         }},
        {"a mirroring matrix set whole",
         [](TKorvaneCube& n) {
             n.SetTransformMatrix(TMatrix3D::CreateScaling({1, 1, -2}) * TMatrix3D::CreateRotationY(0.5f) *
                                  TMatrix3D::CreateTranslation({1, 2, 3}));
         }},
        {"a rotation set as a quaternion", [](TKorvaneCube& n) { n.SetRotation(TVector3D(0.1f, 0.2f, 0.3f, 0.9f)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Owned<TComponent> form(new TComponent(nullptr));
        auto* source = new TKorvaneCube(form.get());
        c.Place(*source);
        TKorvaneDuplicator duplicator;
        auto* copy = dynamic_cast<TKorvaneCube*>(duplicator.Duplicate(source, form.get(), {}));
        ASSERT_NE(copy, nullptr);
        // The local matrix and the position, scale and angle fields are compared separately,
        // because equal matrices can come from different field values.
        EXPECT_EQ(copy->LocalMatrix(), source->LocalMatrix());
        EXPECT_EQ(copy->Scale().Point(), source->Scale().Point());
        EXPECT_EQ(copy->Position().Point(), source->Position().Point());
        EXPECT_EQ(copy->RotationAngle().Point(), source->RotationAngle().Point());
        // The same moves are applied to both. Equal absolute matrices afterwards show the copied
        // fields respond to changes exactly as the source's do.
        test::MoveScaleAndTurn(source);
        test::MoveScaleAndTurn(copy);
        EXPECT_EQ(copy->AbsoluteMatrix(), source->AbsoluteMatrix());
    }
}

// Each 3D control copied is told, as its own sender, that its matrix changed:
// the source itself, not the copy.
TEST(Duplication, TheSourceOfEachCopiedControlIsToldItsMatrixChanged)
{
    // The watch class is registered only for this test. The guard unregisters it even on failure,
    // so other tests find the registry unchanged.
    RegisterDuplication(TMatrixWatchNode::StaticClass());
    TScopeGuard unregister([] { UnregisterDuplication(TMatrixWatchNode::StaticClass()); });
    Owned<TComponent> form(new TComponent(nullptr));
    auto* parent = new TMatrixWatchNode(form.get());
    auto* child = new TMatrixWatchNode(parent);
    child->SetParent(parent);
    // Counts are read just before duplicating, because construction and SetParent may already have
    // sent notifications of their own.
    const int parentBefore = parent->OwnChanges, childBefore = child->OwnChanges;
    TKorvaneDuplicator duplicator;
    auto* copy = dynamic_cast<TMatrixWatchNode*>(duplicator.Duplicate(parent, form.get(), {}));
    ASSERT_NE(copy, nullptr);
    // Exactly one extra self-notification each: the source parent and its child are told, and
    // neither is told twice.
    EXPECT_EQ(parent->OwnChanges, parentBefore + 1);
    EXPECT_EQ(child->OwnChanges, childBefore + 1);
}

TEST(Duplication, IgnoringMaterialsSharesThemAndTheTopCopyHasNoParent)
{
    TTree tree;
    LogCapture log;
    // This call copies into the same Form as the source and leaves the material source shared, as
    // the log line below records.
    TComponent* copy = tree.Root->Duplicate(tree.Form.get(), false);
    auto* root = dynamic_cast<TKorvaneTransform*>(copy);
    ASSERT_NE(root, nullptr);
    // The copy's mesh is found under its definition Id "mesh1" in the copied root's Controls().
    auto* mesh1 = dynamic_cast<TKorvaneMesh*>(root->Controls().at("mesh1"));
    ASSERT_NE(mesh1, nullptr);
    EXPECT_EQ(mesh1->MaterialSource(), tree.Material);
    // The source Root has no parent, and the top copy has none either.
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_TRUE(log.Contains("<WARNING> [RawDuplicate] Class ignored for duplication TKorvaneDefaultMaterialSource"));
    // The FMeshes array is skipped field by field, but the vertex group is still copied as a child
    // node.
    EXPECT_TRUE(log.Contains("<NOTICE> DynArray field ignored TKorvaneMesh.FMeshes"));

    // A node whose parent is outside the copied tree is left without one, and said so.
    auto* parent = new TKorvaneTransform(tree.Form.get());
    // Mesh2 is moved under a parent outside what is about to be copied.
    tree.Mesh2->SetParent(parent);
    Owned<TKorvaneDuplicator> d(new TKorvaneDuplicator());
    auto* mesh2 = dynamic_cast<TKorvaneMesh*>(d->Duplicate(tree.Mesh2, tree.Form.get(), {}));
    ASSERT_NE(mesh2, nullptr);
    EXPECT_EQ(mesh2->Parent(), nullptr);
    // The warning names the copy, and the copy's name is read back because it may differ from the
    // source's.
    EXPECT_TRUE(log.Contains("<WARNING> failed to resolve parent object - duplicated object not found for "
                             "TKorvaneMesh." +
                             mesh2->Name()));
}

// Leaving materials out shares a material source the copied tree owns and
// drops one owned elsewhere; copying them copies the tree's own and drops the
// reference to one outside, as any reference outside the tree.
TEST(Duplication, AMaterialSourceOwnedOutsideTheTreeIsLeftOutWithTheMaterials)
{
    // Covers all four combinations of ignoring materials and where the material is owned. A
    // material owned outside the tree ends up null whatever the flag.
    struct Case {
        bool IgnoreMaterials, OwnedInside;
        enum { Original, Copy, None } Expected;
    } cases[] = {
        {true, true, Case::Original},
        {true, false, Case::None},
        {false, true, Case::Copy},
        {false, false, Case::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ignore " << c.IgnoreMaterials << ", inside " << c.OwnedInside);
        TTree tree;
        if (!c.OwnedInside) {
            // Leaving its owner tells the mesh the source went away: set it again.
            tree.Form->InsertComponent(tree.Material);
            tree.Mesh1->SetMaterialSource(tree.Material);
        }
        // The cast gives both arms of the conditional the same pointer type.
        ASSERT_EQ(tree.Material->Owner(), c.OwnedInside ? static_cast<TComponent*>(tree.Root) : tree.Form.get());
        ASSERT_EQ(tree.Mesh1->MaterialSource(), tree.Material);
        Owned<TComponent> target(new TComponent(nullptr));
        TDuplicationFlags flags;
        // The flag is added only for cases that ignore materials; the others pass empty flags.
        if (c.IgnoreMaterials) flags.Include(TDuplicationFlag::dfIgnoreMaterials);
        Owned<TKorvaneDuplicator> d(new TKorvaneDuplicator());
        ASSERT_NE(d->Duplicate(tree.Root, target.get(), flags), nullptr);
        auto* mesh1 = CopyOf(*d, tree.Mesh1);
        ASSERT_NE(mesh1, nullptr);
        switch (c.Expected) {
        case Case::Original: EXPECT_EQ(mesh1->MaterialSource(), tree.Material); break;
        case Case::None: EXPECT_EQ(mesh1->MaterialSource(), nullptr); break;
        case Case::Copy:
            // The copy holds a material source, and it is not the original one.
            EXPECT_NE(mesh1->MaterialSource(), nullptr);
            EXPECT_NE(mesh1->MaterialSource(), tree.Material);
            break;
        }
        // Other references outside the tree are dropped either way.
        EXPECT_EQ(CopyOf(*d, tree.OutsideCamera)->Target(), nullptr);
        // Duplicating never touches the source mesh's reference.
        EXPECT_EQ(tree.Mesh1->MaterialSource(), tree.Material);
    }
}

// Every kind of reference a node holds follows one rule: one to an object
// inside the copied tree points at that object's copy, one to an object
// outside it is not carried over and the copy keeps its constructor's value.
TEST(Duplication, ReferencesAreRemappedInsideTheTreeAndDroppedOutsideIt)
{
    // Each kind bundles a way to build a referring node, its referenced object, and a reader for
    // the reference, so one loop checks every reference type in both placements.
    struct Kind {
        const char* Name;
        // Makes the referring node (owned and parented by ARoot) referring to ATarget.
        std::function<TComponent*(TKorvaneTransform* ARoot, TComponent* ATarget)> Make;
        // Makes a referenced object owned by AOwner.
        std::function<TComponent*(TComponent* AOwner)> MakeTarget;
        std::function<TComponent*(TComponent* ANode)> Get;
    };
    // A plain transform serves as the target for references that accept any 3D control.
    const auto transform = [](TComponent* AOwner) -> TComponent* { return new TKorvaneTransform(AOwner); };
    const Kind kinds[] = {
        {"camera target",
         [](TKorvaneTransform* ARoot, TComponent* ATarget) -> TComponent* {
             auto* camera = new TKorvaneCamera(ARoot);
             camera->SetParent(ARoot);
             camera->SetTarget(dynamic_cast<TControl3D*>(ATarget));
             return camera;
         },
         transform, [](TComponent* ANode) -> TComponent* { return static_cast<TKorvaneCamera*>(ANode)->Target(); }},
        {"controller camera",
         [](TKorvaneTransform* ARoot, TComponent* ATarget) -> TComponent* {
             auto* controller = new TKorvaneSmoothCameraController(ARoot);
             controller->SetParent(ARoot);
             controller->SetCamera(dynamic_cast<TCamera*>(ATarget));
             return controller;
         },
         [](TComponent* AOwner) -> TComponent* { return new TKorvaneCamera(AOwner); },
         [](TComponent* ANode) -> TComponent* {
             return static_cast<TKorvaneSmoothCameraController*>(ANode)->Camera();
         }},
        {"mesh material source",
         [](TKorvaneTransform* ARoot, TComponent* ATarget) -> TComponent* {
             auto* mesh = new TKorvaneMesh(ARoot);
             mesh->SetParent(ARoot);
             mesh->SetMaterialSource(dynamic_cast<TMaterialSource*>(ATarget));
             return mesh;
         },
         [](TComponent* AOwner) -> TComponent* {
             return TKorvaneDefaultMaterialSource::StaticClass()->CreateComponent(AOwner);
         },
         [](TComponent* ANode) -> TComponent* { return static_cast<TKorvaneMesh*>(ANode)->MaterialSource(); }},
        {"proxy source object",
         [](TKorvaneTransform* ARoot, TComponent* ATarget) -> TComponent* {
             auto* proxy = new TProxyObject(ARoot);
             proxy->SetParent(ARoot);
             proxy->SetSourceObject(dynamic_cast<TControl3D*>(ATarget));
             return proxy;
         },
         transform, [](TComponent* ANode) -> TComponent* { return static_cast<TProxyObject*>(ANode)->SourceObject(); }},
    };
    for (const Kind& kind : kinds)
        for (const bool inside : {true, false}) {
            SCOPED_TRACE(std::string(kind.Name) + (inside ? " inside" : " outside"));
            Owned<TComponent> form(new TComponent(nullptr));
            auto* root = new TKorvaneTransform(form.get());
            // Inside means owned by root, so it is copied with it. Outside means owned by form
            // next to root, so it is not copied.
            TComponent* target = kind.MakeTarget(inside ? static_cast<TComponent*>(root) : form.get());
            // Only tree objects take a parent: inside ones are parented to root, outside ones have
            // none.
            if (auto* node = dynamic_cast<TTreeObject*>(target)) node->SetParent(inside ? root : nullptr);
            TComponent* node = kind.Make(root, target);
            // Checks the reference really took hold before copying; otherwise the checks after
            // copying would prove nothing.
            ASSERT_EQ(kind.Get(node), target);
            Owned<TComponent> owner(new TComponent(nullptr));
            Owned<TKorvaneDuplicator> d(new TKorvaneDuplicator());
            ASSERT_NE(d->Duplicate(root, owner.get(), {}), nullptr);
            auto* copy = dynamic_cast<TComponent*>(d->CopyOf(static_cast<TObject*>(node)));
            ASSERT_NE(copy, nullptr);
            if (inside) {
                TObject* targetCopy = d->CopyOf(static_cast<TObject*>(target));
                // An inside target must have been copied, and its copy must be a distinct object.
                ASSERT_NE(targetCopy, nullptr);
                ASSERT_NE(targetCopy, target);
                EXPECT_EQ(kind.Get(copy), targetCopy);
            } else {
                // What a freshly made node holds.
                Owned<TComponent> fresh(node->ClassType()->CreateComponent(nullptr));
                // The copy holds what a freshly constructed node of the same class holds, and that
                // value is null.
                EXPECT_EQ(kind.Get(copy), kind.Get(fresh.get()));
                EXPECT_EQ(kind.Get(copy), nullptr);
            }
            // The source keeps its reference either way.
            EXPECT_EQ(kind.Get(node), target);
        }
}

TEST(Duplication, ACopyGetsAUniqueNameWhereTheSourceNameIsTaken)
{
    TTree tree;
    // Duplicating into Form, where "Root" is taken, forces a new name.
    TComponent* same = tree.Root->Duplicate(tree.Form.get(), false);
    // One owner, two names: a name lookup finds each of them.
    ASSERT_NE(same, nullptr);
    EXPECT_NE(same->Name(), tree.Root->Name());
    EXPECT_EQ(tree.Form->FindComponent("Root"), tree.Root);
    EXPECT_EQ(tree.Form->FindComponent(same->Name()), same);
    const std::string prefix = "KorvaneTransform_";
    // The new name is the class name without its leading T, an underscore, and 32 lowercase hex
    // digits: "KorvaneTransform_" is 17 characters, so 49 in all.
    ASSERT_EQ(same->Name().size(), prefix.size() + 32) << same->Name();
    EXPECT_EQ(same->Name().rfind(prefix, 0), 0u) << same->Name();
    EXPECT_EQ(same->Name().find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << same->Name();
    Owned<TComponent> elsewhere(new TComponent(nullptr));
    TComponent* other = tree.Root->Duplicate(elsewhere.get(), false);
    // Under an owner where "Root" is free, the copy keeps the source name.
    EXPECT_EQ(other->Name(), "Root");
    // Below a copy the names are free again.
    auto* mesh2 = dynamic_cast<TKorvaneControl*>(other)->Controls().at("m2");
    // Children are owned by the copied root, not by the form, so their names clash with nothing
    // and stay as they were.
    EXPECT_EQ(mesh2->Name(), "Mesh2");
}

// ---------------------------------------------------------------- primitives

TEST(Duplication, PrimitivesAndTheirCopiesFreeInEveryOrder)
{
    // Kind 0 is a cube and 1 a plane. next_permutation starts from sorted {0, 1, 2}, so all six
    // free orders are visited.
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<int> order{0, 1, 2};
        do {
            SCOPED_TRACE(std::string(kind ? "plane" : "cube") + " order " + std::to_string(order[0]) +
                         std::to_string(order[1]) + std::to_string(order[2]));
            Owned<TComponent> owner(new TComponent(nullptr));
            TKorvaneMesh* source = kind ? static_cast<TKorvaneMesh*>(new TKorvanePlane(owner.get()))
                                        : static_cast<TKorvaneMesh*>(new TKorvaneCube(owner.get()));
            source->SetName("Source");
            // Changing subdivisions gives each primitive non-default geometry that the copies have
            // to carry.
            if (kind) static_cast<TKorvanePlane*>(source)->SetSubdivisionsWidth(3);
            else static_cast<TKorvaneCube*>(source)->SetSubdivisionsDepth(2);
            auto* copy1 = dynamic_cast<TKorvaneMesh*>(source->Duplicate(owner.get(), false));
            // Copying a copy checks that a copy's definition can itself be duplicated.
            auto* copy2 = dynamic_cast<TKorvaneMesh*>(copy1->Duplicate(owner.get(), false));
            ASSERT_NE(copy1, nullptr);
            ASSERT_NE(copy2, nullptr);
            EXPECT_NE(copy1->Def(), source->Def());
            EXPECT_NE(copy2->Def(), copy1->Def());
            EXPECT_NE(copy1->Name(), source->Name());
            // Equal vertex counts through two copies show the changed subdivisions were kept.
            EXPECT_EQ(copy2->MeshDef()->VertexSource()->Length(), source->MeshDef()->VertexSource()->Length());
            TKorvaneMesh* nodes[] = {source, copy1, copy2};
            // Freeing the nodes in every order shows no node frees another's definition, and the
            // owner count then confirms all three are gone.
            for (int i : order) nodes[i]->Free();
            EXPECT_EQ(owner->ComponentCount(), 0);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(Duplication, AMeshFromAStandaloneDefinitionAndItsCopyFreeTheirOwn)
{
    // Both orders are tried, so each node is in turn the one whose data must outlive the other.
    for (bool freeSourceFirst : {true, false}) {
        Owned<TComponent> owner(new TComponent(nullptr));
        auto* source = new TKorvaneMesh(owner.get());
        // The node takes ownership of the standalone definition made by TriangleDef.
        source->LoadFromDefinition(TriangleDef("tri"));
        auto* copy = dynamic_cast<TKorvaneMesh*>(source->Duplicate(owner.get(), false));
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy->Def(), source->Def());
        EXPECT_EQ(copy->MeshDef()->VertexSource()->Length(), 3);
        TKorvaneMesh* first = freeSourceFirst ? source : copy;
        TKorvaneMesh* survivor = freeSourceFirst ? copy : source;
        first->Free();
        // The survivor's definition outlives the other node.
        ASSERT_NE(survivor->MeshDef(), nullptr);
        EXPECT_EQ(survivor->MeshDef()->VertexSource()->Length(), 3);
        EXPECT_EQ(survivor->MeshData().VertexBuffer().Length(), 3);
        survivor->Free();
        // After both are freed the owner holds nothing, so neither node was left behind.
        EXPECT_EQ(owner->ComponentCount(), 0);
    }
}
