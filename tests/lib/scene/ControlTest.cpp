// The scene-node base: unique names, the sub-control registry and its deep
// searches, the unit's search routines, record text, the hierarchy dump,
// bounding boxes and the translucent render states.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Korvane.Context.Types.h"
#include "Korvane.Control.h"
#include "Korvane.DefTypes.h"
#include "Korvane.Mesh.h"
#include "Korvane.Model.h"
#include "Korvane.Utils.Math.h"
#include "SceneTestClasses.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::MessageOf;
using test::Owned;
using test::SceneClasses;
using test::TKorvaneViewport;

// A framework node under AParent, registered there as AQualifiedName.
// "KorvaneMesh_" and 32 lower-case hexadecimal digits.
bool IsGeneratedMeshName(const std::string& AName)
{
    // Accepts exactly 44 characters: the 12-character prefix, then 32 characters each in 0-9 or
    // a-f, so an upper-case hex letter or a shorter string fails.
    const std::string prefix = "KorvaneMesh_";
    if (AName.size() != prefix.size() + 32 || AName.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < AName.size(); ++i)
        if (!((AName[i] >= '0' && AName[i] <= '9') || (AName[i] >= 'a' && AName[i] <= 'f'))) return false;
    return true;
}

// The node is added to AParent before it is named, so the name is registered in AParent's
// Controls(); an empty name leaves the node unregistered, which the duplicate-key test relies on.
template <class T = TKorvaneControl>
T* Node(TTreeObject* AParent, const std::string& AQualifiedName, TComponent* AOwner = nullptr)
{
    auto* n = new T(AOwner);
    if (AParent) AParent->AddObject(n);
    if (!AQualifiedName.empty()) n->SetQualifiedName(AQualifiedName);
    return n;
}

// Lists the registry keys in the container's own iteration order, which the tests compare against
// literal lists.
std::vector<std::string> Keys(const TKorvaneControl& ANode)
{
    std::vector<std::string> keys;
    for (const auto& entry : ANode.Controls()) keys.push_back(entry.first);
    return keys;
}

// ---------------------------------------------------------------- names

using Names = SceneClasses;

// A free name is kept and an empty one stays empty; each taken one gets a fresh generated name,
// which IsGeneratedMeshName checks.
TEST_F(Names, TakenNamesAreReplacedByClassNameAndGuid)
{
    Owned<TComponent> owner(new TComponent(nullptr));
    auto* first = new TKorvaneMesh(owner.get());
    first->SetName("Wheel");
    EXPECT_EQ(first->Name(), "Wheel");

    auto* second = new TKorvaneMesh(owner.get());
    second->SetName("");
    EXPECT_EQ(second->Name(), "");
    second->SetName("wheel"); // the owner's lookup ignores letter case
    EXPECT_TRUE(IsGeneratedMeshName(second->Name())) << second->Name();

    // Assigning a node its own name again: the owner holds it (the node itself).
    first->SetName("Wheel");
    EXPECT_TRUE(IsGeneratedMeshName(first->Name())) << first->Name();
    // Each generated name is drawn anew, so the two replaced nodes differ.
    EXPECT_NE(first->Name(), second->Name());

    // A name the global components know is replaced as well, without an owner.
    const auto saved = IsUniqueGlobalComponentNameProc;
    // The hook reports every name but "Global" as unique; it is restored right after the one
    // SetName, before the checks, so later tests see the saved hook.
    IsUniqueGlobalComponentNameProc = [](std::string_view AName) { return AName != "Global"; };
    Owned<TKorvaneMesh> loose(new TKorvaneMesh(nullptr));
    loose->SetName("Global");
    IsUniqueGlobalComponentNameProc = saved;
    EXPECT_TRUE(IsGeneratedMeshName(loose->Name())) << loose->Name();
}

// ---------------------------------------------------------------- registry

using Registry = SceneClasses;

// Naming an unnamed node, re-setting a node's own name and adding under a taken key all fail with
// the same message, and afterwards the registry still holds a under "a" with b unnamed.
TEST_F(Registry, DuplicateKeysAreRefusedWithTheNodesNames)
{
    Owned<TKorvaneControl> root(Node(nullptr, "root"));
    TKorvaneControl* a = Node(root.get(), "a");
    TKorvaneControl* b = Node(root.get(), "");
    EXPECT_EQ(MessageOf([&] { b->SetQualifiedName("a"); }), "control \"a\" already exists in root");
    EXPECT_EQ(MessageOf([&] { a->SetQualifiedName("a"); }), "control \"a\" already exists in root");
    EXPECT_EQ(MessageOf([&] { root->AddControl("a", b); }), "control \"a\" already exists in root");
    EXPECT_EQ(root->Controls().at("a"), a);
    EXPECT_EQ(root->GetControlName(b), "");
}

TEST_F(Registry, RenameReparentAndFreeKeepEveryRegistryConsistent)
{
    // Run under ASan: a stale key would be a freed node that the searches walk into.
    Owned<TKorvaneControl> root(Node(nullptr, "root"));
    TKorvaneControl* a = Node(root.get(), "a");
    TKorvaneControl* b = Node(a, "b");
    TKorvaneControl* c = Node(b, "c");

    b->SetQualifiedName("b2"); // rename: the old key goes
    EXPECT_EQ(Keys(*a), (std::vector<std::string>{"b2"}));
    EXPECT_EQ(root->FindControlByDeepSearch("b"), nullptr);
    EXPECT_EQ(root->FindControlByDeepSearch("b2"), b);

    b->SetParent(root.get()); // re-parent: the keys move along
    EXPECT_TRUE(a->Controls().empty());
    EXPECT_EQ(Keys(*root), (std::vector<std::string>{"a", "b2"}));
    EXPECT_EQ(a->FindControlByDeepSearch("c"), nullptr);
    EXPECT_EQ(root->FindControlByDeepSearch("c"), c);

    // Unlike SetQualifiedName and AddControl, moving into a taken key raises nothing: b keeps "b2"
    // and clash arrives unregistered.
    TKorvaneControl* clash = Node(a, "b2"); // the name is taken at the new parent
    clash->SetParent(root.get());
    EXPECT_EQ(root->Controls().at("b2"), b);
    EXPECT_EQ(root->GetControlName(clash), "");

    // A node known under an extra key elsewhere leaves that registry too.
    a->AddControl("alias", c);
    // c now has two keys, "c" in b and "alias" in a; freeing b must clear both.
    b->Free(); // frees c with it
    EXPECT_EQ(Keys(*root), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(a->Controls().empty());
    EXPECT_EQ(root->FindControlByDeepSearch("c"), nullptr);
    EXPECT_EQ(root->FindControlByDeepSearch("alias"), nullptr);
    TComponentMatches matches;
    root->FindControlsByDeepSearch("c", &matches);
    EXPECT_TRUE(matches.empty());

    // clash has no key, so root's registry is empty once a goes.
    a->Free();
    EXPECT_TRUE(root->Controls().empty());
}

// RemoveControl by name ignores an unknown key, and by node drops every key the node is held
// under, here "b" and "b-alias".
TEST_F(Registry, RemoveAndMoveControls)
{
    Owned<TKorvaneControl> root(Node(nullptr, "root"));
    TKorvaneControl* a = Node(root.get(), "a");
    TKorvaneControl* other = Node(root.get(), "other");
    TKorvaneControl* b = Node(a, "b");
    a->AddControl("b-alias", b);
    a->RemoveControl("absent"); // no error
    a->RemoveControl(b);        // every key of b
    EXPECT_TRUE(a->Controls().empty());

    // MoveControlTo moves the key under its current name and makes the target both owner and
    // parent of the node.
    a->AddControl("moved", b);
    a->MoveControlTo(b, other);
    EXPECT_TRUE(a->Controls().empty());
    EXPECT_EQ(Keys(*other), (std::vector<std::string>{"moved"}));
    EXPECT_EQ(b->Owner(), other);
    EXPECT_EQ(b->Parent(), other);
}

// ---------------------------------------------------------------- deep searches

using DeepSearch = SceneClasses;

// The search starts below the node: root "x" skips itself and finds its grandchild "x", a node
// whose only match is itself finds nothing, and an empty name finds nothing.
TEST_F(DeepSearch, ByNameNeverAnswersTheNodeItself)
{
    Owned<TKorvaneControl> top(Node(nullptr, "top"));
    TKorvaneControl* root = Node(top.get(), "x");
    TKorvaneControl* child = Node(root, "child");
    TKorvaneControl* grandchild = Node(child, "x");
    EXPECT_EQ(root->FindControlByDeepSearch("x"), grandchild);
    EXPECT_EQ(grandchild->FindControlByDeepSearch("x"), nullptr);
    EXPECT_EQ(child->FindControlByDeepSearch("child"), nullptr);
    EXPECT_EQ(top->FindControlByDeepSearch("child"), child);
    EXPECT_EQ(top->FindControlByDeepSearch(""), nullptr);
}

// Unlike the name search, this one does answer the node itself; a null definition matches nothing.
TEST_F(DeepSearch, ByDefinitionAnswersTheNodeOrOneBelow)
{
    // Declared before root, so root and its nodes are destroyed while the definitions they point
    // at still exist.
    TTransformDef own(nullptr), deep(nullptr), unknown(nullptr);
    Owned<TKorvaneControl> root(Node(nullptr, "root"));
    TKorvaneControl* child = Node(root.get(), "child");
    TKorvaneControl* grandchild = Node(child, "grandchild");
    root->SetDef(&own);
    grandchild->SetDef(&deep);
    EXPECT_EQ(root->FindControlByDefDeepSearch(&own), root.get());
    EXPECT_EQ(root->FindControlByDefDeepSearch(&deep), grandchild);
    EXPECT_EQ(root->FindControlByDefDeepSearch(&unknown), nullptr);
    EXPECT_EQ(root->FindControlByDefDeepSearch(nullptr), nullptr);
}

// A match by referenced name is recorded as true and one by registry key as false; plainMesh's
// referenced name "axle-ref" matches nothing here, and the expected order is mesh before keyed.
TEST_F(DeepSearch, AllMatchesMarkReferencedNamesTrueAndKeysFalse)
{
    Owned<TKorvaneControl> root(Node(nullptr, "root"));
    auto* mesh = Node<TKorvaneMesh>(root.get(), "body");
    mesh->SetReferencedName("wheel");
    TKorvaneControl* keyed = Node(mesh, "wheel");
    auto* plainMesh = Node<TKorvaneMesh>(keyed, "axle");
    plainMesh->SetReferencedName("axle-ref");

    TComponentMatches matches;
    root->FindControlsByDeepSearch("wheel", &matches);
    EXPECT_EQ(matches, (TComponentMatches{{mesh, true}, {keyed, false}}));

    // A missing result list is an error only when there is a name to look for.
    EXPECT_EQ(MessageOf([&] { root->FindControlsByDeepSearch("wheel", nullptr); }), "result list not assigned");
    root->FindControlsByDeepSearch("", nullptr); // an empty name does nothing at all

    // The same control met twice is an error of the result dictionary.
    TComponentMatches twice;
    // plainMesh is now reachable under "axle" both from root and from keyed, so the walk meets it
    // twice and the second insertion into the result dictionary throws.
    root->AddControl("axle", plainMesh);
    EXPECT_THROW(root->FindControlsByDeepSearch("axle", &twice), EListError);
}

// ---------------------------------------------------------------- unit searches

using UnitSearches = SceneClasses;

// The filter sees the root itself first, then each child's subtree in full before the next child:
// root, a, a1, b.
TEST_F(UnitSearches, OwnerTreeIsWalkedDepthFirstInIndexOrder)
{
    Owned<TComponent> root(new TComponent(nullptr));
    root->SetName("root");
    auto* a = new TKorvaneControl(root.get());
    a->SetName("a");
    auto* a1 = new TKorvaneMesh(a);
    a1->SetName("a1");
    auto* b = new TKorvaneMesh(root.get());
    b->SetName("b");

    std::vector<std::string> visited;
    TComponent* found = FindComponentDeepSearchByFilter(root.get(), [&](TComponent* c) {
        visited.push_back(c->Name());
        return c->Name() == "b";
    });
    EXPECT_EQ(found, b);
    EXPECT_EQ(visited, (std::vector<std::string>{"root", "a", "a1", "b"}));
    // A null filter finds nothing rather than failing.
    EXPECT_EQ(FindComponentDeepSearchByFilter(root.get(), nullptr), nullptr);

    EXPECT_EQ(FindComponentDeepSearch(root.get(), "a1"), a1);
    // Unlike the owner's name check in the names tests, this search compares names by exact case.
    EXPECT_EQ(FindComponentDeepSearch(root.get(), "A1"), nullptr); // exact case
    // The first mesh in walk order is a1, met before b.
    EXPECT_EQ(FindComponentDeepSearchByClass(root.get(), TKorvaneMesh::StaticClass()), a1);
    std::vector<TComponent*> all;
    FindAllComponentsByClass(root.get(), TKorvaneControl::StaticClass(), all);
    // The list leaves out root, a plain TComponent, and includes the meshes under the
    // TKorvaneControl class, in walk order.
    EXPECT_EQ(all, (std::vector<TComponent*>{a, a1, b}));
}

// Qualified names take the form unit.class; the walk never tests its start node, returns the
// nearest match, middle for TKorvaneControl, and nothing for an unknown name.
TEST_F(UnitSearches, UpwardsByQualifiedClassNameAlongParentsThenOwner)
{
    Owned<TKorvaneModel> model(new TKorvaneModel(nullptr));
    TKorvaneControl* middle = Node(model.get(), "");
    TKorvaneControl* leaf = Node(middle, "");
    EXPECT_EQ(FindComponentUpwards(leaf, "Korvane.Model.TKorvaneModel"), model.get());
    EXPECT_EQ(FindComponentUpwards(leaf, TKorvaneControl::StaticClass()), middle);
    EXPECT_EQ(FindComponentUpwards(model.get(), "Korvane.Model.TKorvaneModel"), nullptr); // never itself
    EXPECT_EQ(FindComponentUpwards(leaf, "Korvane.Nothing.TNothing"), nullptr);

    // Without a parent the walk starts at the owner.
    auto* ownedOnly = new TKorvaneControl(middle);
    // ownedOnly has no parent, so the walk goes to its owner middle and from there up middle's
    // parents to the model.
    EXPECT_EQ(FindComponentUpwards(ownedOnly, "Korvane.Model.TKorvaneModel"), model.get());
    // An owner outside the control tree ends the walk.
    Owned<TComponent> plainOwner(new TComponent(nullptr));
    auto* orphan = new TKorvaneControl(plainOwner.get());
    EXPECT_EQ(FindComponentUpwards(orphan, TKorvaneControl::StaticClass()), nullptr);
}

// Both searches follow parents only: node sits under dummy under viewport with no owners set, yet
// both find the viewport; the top of the chain has no top owner of its own.
TEST_F(UnitSearches, TopOwnerFollowsParentsAndViewportIsFoundUpTheChain)
{
    Owned<TKorvaneViewport> viewport(new TKorvaneViewport(nullptr));
    auto* dummy = new TDummy(nullptr);
    viewport->AddObject(dummy);
    TKorvaneControl* node = Node(dummy, "");
    EXPECT_EQ(FindViewport(node), viewport.get());
    EXPECT_EQ(FindTopOwner(node), viewport.get());
    EXPECT_EQ(FindTopOwner(viewport.get()), nullptr);

    // An owner is no parent.
    Owned<TKorvaneControl> owner(new TKorvaneControl(nullptr));
    auto* owned = new TKorvaneControl(owner.get());
    EXPECT_EQ(FindTopOwner(owned), nullptr);
    EXPECT_EQ(FindViewport(owned), nullptr);
}

// The indent doubles per level, so "  " gives 2, 4 and 8 spaces, while an empty indent doubles to
// empty and the output is flat; each line is "Name (Class)" ended by CR LF.
TEST(LogComponentHierarchy, IndentDoublesAtEachLevel)
{
    Owned<TComponent> root(new TComponent(nullptr));
    root->SetName("Root");
    auto* a = new TKorvaneControl(root.get());
    a->SetName("A");
    auto* b = new TKorvaneTransform(a);
    b->SetName("B");
    std::string text;
    LogComponentHierarchy(root.get(), text, "  ");
    EXPECT_EQ(text, "  Root (TComponent)\r\n    A (TKorvaneControl)\r\n        B (TKorvaneTransform)\r\n");
    std::string flat;
    LogComponentHierarchy(root.get(), flat, "");
    EXPECT_EQ(flat, "Root (TComponent)\r\nA (TKorvaneControl)\r\nB (TKorvaneTransform)\r\n");
}

// Enabling on root reaches the owned child; after disabling, neither root nor child is designing.
TEST(Designing, EnableAndDisableReachOwnedComponents)
{
    Owned<TKorvaneControl> root(new TKorvaneControl(nullptr));
    auto* owned = new TKorvaneControl(root.get());
    EnableDesigning(root.get());
    EXPECT_TRUE(owned->IsDesigning());
    DisableDesigning(root.get());
    EXPECT_FALSE(owned->IsDesigning());
    EXPECT_FALSE(root->IsDesigning());
}

// ---------------------------------------------------------------- record text

TEST(RecordText, WritesInvariantGeneralFloatsAndIntegers)
{
    test::CommaDecimalLocale comma; // the process locale must not matter
    // The comma locale is in place for every write, so the output must still use points; a Single
    // is written with up to 15 significant digits, which shows 0.1f as 0.100000001490116 and 1e20f
    // with an upper-case E, while whole values drop the decimals.
    EXPECT_EQ(WritePoint3DField({0.1f, -2, 1e20f}), "(0.100000001490116,-2,1.00000002004088E20)");
    EXPECT_EQ(WritePointField({3, -4}), "(3,-4)");
    EXPECT_EQ(WritePointFField({0.5f, 1}), "(0.5,1)");
    EXPECT_EQ(WriteSize3DField(TSize3D::Create(5, 6, 7)), "(5,6,7)");
    EXPECT_EQ(WriteVector3DField({1, 2, 3, 4}), "(1,2,3,4)");
    EXPECT_EQ(WriteQuaternionField(TQuaternion3D(TPoint3D(1, 2, 3), 4)), "(1,2,3,4)");
    EXPECT_EQ(WriteAlphaColorFField({0.25f, 0.5f, 0.75f, 1}), "(0.25,0.5,0.75,1)");
    EXPECT_EQ(WritePlaneFField(TPlaneF::Create(TPoint3D(0, 1, 0), -2)), "(0,1,0,-2)");
}

// Reading goes component by component into the existing value and stops at the first that does not
// parse, so components read before it stay and the rest keep their old values.
TEST(RecordText, ReadsComponentsInOrderAndKeepsTheRestOnErrors)
{
    struct Case {
        const char* Text;
        TPoint3D Expected;
    };
    const TPoint3D start(7, 8, 9);
    const Case cases[] = {
        {"(1.5,2)", {1.5f, 2, 9}},         // fewer components: Z keeps its value
        {"(1,2,3)", {1, 2, 3}},
        {"(1,x,3)", {1, 8, 9}},            // a bad component ends the reading
        {"", {7, 8, 9}},
        {"(1e2,-0.5,.25)", {100, -0.5f, 0.25f}},
        {"(1,2,3,4,5)", {1, 2, 3}},        // extra components are ignored
    };
    for (const Case& c : cases) {
        TPoint3D p = start;
        ReadPoint3DField(c.Text, p);
        EXPECT_EQ(p, c.Expected) << c.Text;
    }

    TSize3D size = TSize3D::Create(1, 1, 1);
    // 2.5 rounds to 2, 3.5 to 4 and 4 stays 4.
    ReadSize3DField("(2.5,3.5,4)", size); // halves to even
    EXPECT_EQ(size.Width, 2);
    EXPECT_EQ(size.Height, 4);
    EXPECT_EQ(size.Depth, 4);
    // Width keeps the 2 from the read before.
    ReadSize3DField("(1e12,5,6)", size); // too large for an integer: nothing read
    EXPECT_EQ(size.Width, 2);

    TPoint pt(1, 1);
    // The fraction stops the reading at Y, so X takes 3 and Y keeps 1.
    ReadPointField("(3,4.5)", pt); // an integer field does not take a fraction
    EXPECT_EQ(pt, TPoint(3, 1));

    TQuaternion3D q;
    ReadQuaternionField(WriteQuaternionField(TQuaternion3D(TPoint3D(0.1f, 0.2f, 0.3f), 0.9f)), q);
    EXPECT_EQ(q, TQuaternion3D(TPoint3D(0.1f, 0.2f, 0.3f), 0.9f)); // 15 digits bring a Single back exactly
    TPlaneF plane = TPlaneF::Create(TPoint3D(), 0);
    ReadPlaneFField("(0,0,1,-3)", plane);
    EXPECT_EQ(plane, TPlaneF::Create(TPoint3D(0, 0, 1), -3));
}

// ---------------------------------------------------------------- boxes, rendering, duplication

TEST(KorvaneControl, AbsoluteBoundingBoxEnclosesTheTurnedCorners)
{
    // A 2 x 4 x 6 node is centred on its origin; turning it 90 degrees about Z swaps the X and Y
    // extents, and moving it to X = 10 puts X at 10 ± 2 and Y at ± 1 while Z stays at ± 3.
    Owned<TKorvaneControl> node(new TKorvaneControl(nullptr));
    node->SetSize(2, 4, 6);
    EXPECT_EQ(node->GetBoundingBox(), TBoundingBox(-1, -2, -3, 1, 2, 3));
    node->RotationAngle().SetPoint({0, 0, 90});
    node->Position().SetPoint({10, 0, 0});
    const TBoundingBox box = node->GetAbsoluteBoundingBox();
    EXPECT_NEAR(box.Left, 8, 1e-5);
    EXPECT_NEAR(box.Right, 12, 1e-5);
    EXPECT_NEAR(box.Top, -1, 1e-5);
    EXPECT_NEAR(box.Bottom, 1, 1e-5);
    EXPECT_NEAR(box.Near, -3, 1e-5);
    EXPECT_NEAR(box.Far, 3, 1e-5);
}

using Rendering = SceneClasses;

// For each case the three states are first set to their opposites, so only RenderInternal can
// bring in the translucent set; * intersects the state sets, and only a node that is not opaque
// yet writes depth must end with all three.
TEST_F(Rendering, TranslucentNodesWritingDepthSetTheTransparencyStates)
{
    Owned<TContext3D> context(new TContext3D());
    Owned<TKorvaneViewport> viewport(new TKorvaneViewport(nullptr));
    viewport->Context = context.get();
    TKorvaneControl* node = Node(viewport.get(), "");
    const TContextStates translucent{TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace};

    struct Case {
        bool Opaque, ZWrite, Expect;
    };
    for (const Case& c : {Case{true, true, false}, Case{false, false, false}, Case{false, true, true}}) {
        context->SetContextState(TContextState::csZTestOff);
        context->SetContextState(TContextState::csZWriteOn);
        context->SetContextState(TContextState::csBackFace);
        node->SetOpaque(c.Opaque);
        node->SetZWrite(c.ZWrite);
        node->RenderInternal();
        EXPECT_EQ((context->CurrentStates() * translucent) == translucent, c.Expect)
            << "opaque " << c.Opaque << ", zwrite " << c.ZWrite;
    }
}

// The child is answered although it lies behind the parent, at z = 7, so children are asked before
// the node's own hit; with the child hidden the parent is hit at z = 4.5, 5.5 from the ray's start
// at -1, and that distance is left in GlobalDistance.
TEST_F(Rendering, RayCastObjectAtPointAsksChildrenFirstThenTheControl)
{
    Owned<TContext3D> context(new TContext3D());
    context->SetSize(100, 100);
    Owned<TKorvaneViewport> viewport(new TKorvaneViewport(nullptr));
    viewport->Context = context.get();
    TKorvaneControl* parent = Node(viewport.get(), "");
    TKorvaneControl* child = Node(parent, "");
    for (TKorvaneControl* n : {parent, child}) {
        n->SetProjection(TProjection::Screen);
        n->SetHitTest(true);
    }
    parent->Position().SetPoint({0, 0, 5});
    child->Position().SetPoint({0, 0, 2}); // at z = 7 in the world
    GlobalProjection = TProjection::Screen;

    // The centre pixel's screen ray runs from (0, 0, -1) along +Z.
    GlobalDistance = MaxHitDistance;
    TVector3D pos, dir;
    TPoint3D hit;
    EXPECT_EQ(RayCastObjectAtPoint(parent, {50, 50}, pos, dir, hit), child);
    child->SetVisible(false);
    // GlobalDistance is reset before every cast; it holds the nearest distance found, as the 5.5
    // read back below shows.
    GlobalDistance = MaxHitDistance;
    EXPECT_EQ(RayCastObjectAtPoint(parent, {50, 50}, pos, dir, hit), parent);
    EXPECT_TRUE(test::NearPoint(pos.ToPoint3D(), {0, 0, -1}));
    EXPECT_TRUE(test::NearPoint(hit, {0, 0, 4.5f}));
    EXPECT_FLOAT_EQ(GlobalDistance, 5.5f);
    GlobalDistance = MaxHitDistance;
    // A pixel near the corner misses both nodes.
    EXPECT_EQ(RayCastObjectAtPoint(parent, {2, 2}, pos, dir, hit), nullptr);
    // Restores the global projection changed above for the tests that follow.
    GlobalProjection = TProjection::Camera;
}

// RenderInternal draws only the node it is called on; the child's OnRender runs only through the
// child's own call.
TEST(KorvaneControl, ChildrenAreNotDrawnThroughTheNode)
{
    Owned<TContext3D> context(new TContext3D());
    Owned<TKorvaneViewport> viewport(new TKorvaneViewport(nullptr));
    viewport->Context = context.get();
    auto* node = new TKorvaneControl(nullptr);
    viewport->AddObject(node);
    auto* child = new TKorvaneControl(nullptr);
    node->AddObject(child);
    int drawn = 0;
    child->OnRender = [&](TObject*, TContext3D*) { ++drawn; };
    node->RenderInternal();
    EXPECT_EQ(drawn, 0);
    child->RenderInternal();
    EXPECT_EQ(drawn, 1);
}

// Duplicate with true gives a proxy that refers back to node, with false a separate
// TKorvaneControl; both are owned by the given owner.
TEST(KorvaneControl, DuplicateAsProxyOrAsDeepCopy)
{
    Owned<TComponent> owner(new TComponent(nullptr));
    Owned<TKorvaneControl> node(new TKorvaneControl(nullptr));
    auto* proxy = dynamic_cast<TProxyObject*>(node->Duplicate(owner.get(), true));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->Owner(), owner.get());
    EXPECT_EQ(proxy->SourceObject(), node.get());
    TComponent* copy = node->Duplicate(owner.get(), false);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ClassType(), TKorvaneControl::StaticClass());
    EXPECT_NE(copy, static_cast<TComponent*>(node.get()));
    EXPECT_EQ(copy->Owner(), owner.get());
}

// The four owned components are created in the order transform, control, dummy, plain component;
// only the listed classes survive, keeping their relative order, so indices 0 and 1 are the
// transform and the dummy.
TEST(KorvaneControl, DestroyComponentsButIgnoreClassKeepsThoseClasses)
{
    Owned<TKorvaneControl> node(new TKorvaneControl(nullptr));
    auto* keptTransform = new TKorvaneTransform(node.get());
    new TKorvaneControl(node.get());
    auto* keptDummy = new TDummy(node.get());
    new TComponent(node.get());
    node->DestroyComponentsButIgnoreClass({TKorvaneTransform::StaticClass(), TDummy::StaticClass()});
    ASSERT_EQ(node->ComponentCount(), 2);
    EXPECT_EQ(node->Components(0), keptTransform);
    EXPECT_EQ(node->Components(1), keptDummy);
}

// A base control defaults to opaque, frustum-culling check on, visible, depth-writing and with a
// visible context menu, is registered under its qualified name, and throws EAbstractError from
// both definition calls.
TEST(KorvaneControl, DefaultsRegistrationAndTheAbstractDefinitionContract)
{
    Owned<TKorvaneControl> node(new TKorvaneControl(nullptr));
    EXPECT_TRUE(node->Opaque());
    EXPECT_TRUE(node->FrustumCullingCheck());
    EXPECT_TRUE(node->Visible());
    EXPECT_TRUE(node->ZWrite());
    EXPECT_TRUE(node->VisibleContextMenu());
    EXPECT_EQ(GetClass("Korvane.Control.TKorvaneControl"), TKorvaneControl::StaticClass());
    TTransformDef def(nullptr);
    EXPECT_THROW(node->LoadFromDefinition(&def), EAbstractError);
    EXPECT_THROW(node->StoreToDefinition(&def), EAbstractError);
    // Streaming sets properties through the registry's table.
    const TPropertyInfo* name = TKorvaneControl::StaticClass()->FindProperty("QualifiedName");
    ASSERT_NE(name, nullptr);
    // SetValue through the property table must reach the same setter that QualifiedName reads
    // back, as streaming would.
    name->SetValue(node.get(), TValue::From("streamed"));
    EXPECT_EQ(node->QualifiedName(), "streamed");
}

} // namespace
} // namespace korvane
