/*
 * Checks how TTransformDef writes and reads itself and its children as JSON, which class each
 * child row creates, how failed readings leave the tree, and how nodes are found and walked. It
 * also covers child-list ownership, owner-relative transforms, component names and owner lookup
 * through model hooks. NewNode and AddNode build the trees, and AddNode makes the parent both the
 * child's owner and the holder of its list entry. The ChildTable fixture registers TStandInDef
 * classes only for names the class registry lacks and unregisters just those afterwards. The
 * ModelServices fixture replaces the global ModelDefServices hooks so that a plain node tree can
 * act as a model, and restores the saved hooks after each test.
 */
#include <gtest/gtest.h>

#include "Korvane.DefTypes.h"
#include "TestHelpers.h"

using namespace korvane;

namespace {

// The identity matrix as a node writes it: sixteen values with seven decimals, row after row; a
// new node's Transform is written like this.
const char* const TransformIdentityText = "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
                                 "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000";

std::unique_ptr<TJSONObject> TransformObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

using TDefPtr = test::Owned<TTransformDef>;

// The optional owner becomes the node's Owner(); it is not added to any child list.
TDefPtr NewNode(const char* id, TCustomDef* owner = nullptr)
{
    TDefPtr node(new TTransformDef(owner));
    node->SetId(id);
    return node;
}

// Adds a child with Id to parent and returns it.
TTransformDef* AddNode(TTransformDef* parent, const char* id)
{
    // The parent is both owner and list holder; the list later frees the child (see RemoveChild
    // and ClearChildren).
    auto* child = new TTransformDef(parent);
    child->SetId(id);
    parent->AddChild(child);
    return child;
}

// Stand-ins for tree node classes of the child table that are not built into
// this program, so that the table can be checked row by row.
inline constexpr const char* StandInNames[] = {"TSegmentDef", "TArmatureDef", "TJointDef",  "TSkinDef",
                                               "TMeshDef",    "TVertexGroupDef", "TLightDef", "TCameraDef"};

// Each N gives its own class, named StandInNames[N]. StaticClass returns the address of a
// function-local static, so each N has one TClass for the whole run.
template <int N>
class TStandInDef : public TTransformDef {
public:
    using inherited = TTransformDef;
    static constexpr const char* StaticClassName() { return StandInNames[N]; }
    static TClass StaticClass()
    {
        static const TTransformDefClassInfo<TStandInDef> info;
        return &info;
    }
    TClass ClassType() const override { return StaticClass(); }
    std::string ClassName() const override { return StaticClassName(); }
    explicit TStandInDef(TCustomDef* AOwner) : TTransformDef(AOwner) {}
};

// Expands to one StaticClass per index; with make_integer_sequence<int, 8> the indices are 0 to 7,
// one per entry of StandInNames.
template <int... N>
std::vector<TClass> StandInClasses(std::integer_sequence<int, N...>)
{
    return {TStandInDef<N>::StaticClass()...};
}

// Registers a stand-in for every row class the program does not know yet.
class ChildTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A class is registered only when no class of that qualified name exists yet, so a class
        // already in the program is kept and not replaced.
        for (TClass c : StandInClasses(std::make_integer_sequence<int, 8>()))
            if (!GetClass(c->QualifiedClassName())) {
                RegisterClass(c);
                FRegistered.push_back(c);
            }
    }
    void TearDown() override
    {
        // Only what SetUp added is removed, so later tests see the registry as it was before.
        for (TClass c : FRegistered) UnRegisterClass(c);
    }
    std::vector<TClass> FRegistered;
};

// A model stand-in for the model services: a tree whose root answers FindDefById.
class ModelServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are global, so the whole set is saved here and written back in TearDown.
        FSaved = ModelDefServices();
        // Model_1 holds Parent, which holds Deep.
        FModelRoot = NewNode("Model_1");
        AddNode(AddNode(FModelRoot.get(), "Parent"), "Deep");
        // The model pointer these tests pass is the root node cast to TModelDef, so the hook casts
        // it back. The root matches its own id; any other id is searched below it without
        // throwing.
        ModelDefServices().FindDefById = [](TModelDef* AModel, const std::string& AId) -> TCustomDef* {
            auto* root = reinterpret_cast<TTransformDef*>(AModel);
            if (root->Id() == AId) return root;
            return root->FindChildById(AId, false);
        };
        // Any def whose Id starts with "Model_" counts as a model; rfind at position 0 is a prefix
        // test.
        ModelDefServices().AsModel = [](TCustomDef* ADef) -> TModelDef* {
            return ADef->Id().rfind("Model_", 0) == 0 ? reinterpret_cast<TModelDef*>(ADef) : nullptr;
        };
    }
    void TearDown() override { ModelDefServices() = FSaved; }
    // Gives the root cast to a model pointer; only the hooks above read it back as a node.
    TModelDef* Model() { return reinterpret_cast<TModelDef*>(FModelRoot.get()); }

    TModelDefServices FSaved;
    TDefPtr FModelRoot;
};

} // namespace

TEST(TransformDef, NewNodeJSON)
{
    auto node = NewNode("");
    EXPECT_EQ(node->ToJSON()->ToJSON(), std::string(R"({"Type":"Korvane.DefTypes.TTransformDef","Id":"",)") +
                                            R"("Owner":null,"Properties":[],"Transform":")" + TransformIdentityText + "\"}");
    // A new node has no child list at all, not an empty one.
    EXPECT_EQ(node->Children(), nullptr);
    EXPECT_EQ(node->CopyCount(), 0);
    EXPECT_EQ(node->Transform(), TMatrix3D::Identity());
    EXPECT_EQ(node->GetSize(), static_cast<int64_t>(sizeof(TTransformDef)));

    // A child list that exists is written, also when empty.
    auto* child = AddNode(node.get(), "c");
    // AddNode has already added the child, so a second AddChild returns -1 and the count stays 1.
    EXPECT_EQ(node->AddChild(child), -1) << "a node already in the list is not added again";
    EXPECT_EQ(node->Children()->Count(), 1);
    node->ClearChildren();
    const auto json = node->ToJSON();
    ASSERT_NE(json->GetValue("Children"), nullptr);
    EXPECT_EQ(json->GetValue("Children")->ToJSON(), "[]");
    // "Children" is written as the last key of the object.
    EXPECT_EQ(json->Pairs(json->Count() - 1).Name(), "Children");
}

TEST(TransformDef, TreeRoundTripsThroughText)
{
    auto root = NewNode("Root");
    root->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3)));
    root->Properties().Add("Kind", TValue::From(std::string("root")));
    // Quotes, backslashes, a slash and a newline in the Id check that escaping survives the round
    // trip.
    auto* a = AddNode(root.get(), "A \"quoted\" C:\\path/x\n");
    a->SetTransform(TMatrix3D::CreateScaling(TPoint3D(2, 0.35f, 1)));
    a->Properties().Add("Weight", TValue::From(0.35f));
    a->Properties().Add("Origin", TValue::From(TPoint3D(1, 2, 3)));
    AddNode(a, "A1");
    AddNode(AddNode(a, "A2"), "A2a");
    AddNode(root.get(), "B");

    // The formatted text is read into a fresh node; writing that node again must give the same
    // text.
    const std::string text = root->ToJSON()->Format();
    auto read = NewNode("");
    read->FromJSON(nullptr, *TJSONObject::ParseJSONObject(text));
    EXPECT_EQ(read->ToJSON()->Format(), text);

    ASSERT_EQ(read->Children()->Count(), 2);
    TTransformDef* ra = read->Children()->Items(0);
    // Each child was written with its "Type", so it is read back as TTransformDef.
    EXPECT_EQ(ra->ClassType(), TTransformDef::StaticClass());
    EXPECT_EQ(ra->Id(), "A \"quoted\" C:\\path/x\n");
    EXPECT_EQ(ra->Owner(), read.get()) << "children are owned by the node that read them";
    EXPECT_EQ(ra->Children()->Items(1)->Children()->Items(0)->Owner(), ra->Children()->Items(1));
    // The 0.35 scale comes back within 1e-7 after passing through the seven-decimal text.
    EXPECT_NEAR(ra->Transform().m22, 0.35f, 1e-7);
    EXPECT_TRUE(ra->Properties().Items("Origin") == TValue::From(TPoint3D(1, 2, 3)));
    EXPECT_EQ(read->Transform(), root->Transform());
    // The written "Owner" of a child is its parent's Id.
    const auto json = read->ToJSON();
    const auto& children = json->GetValue("Children")->As<TJSONArray>();
    // Item 1 is "B", whose written "Owner" is the parent's Id, "Root".
    EXPECT_EQ(children.Items(1)->As<TJSONObject>().GetValue("Owner")->Value(), "Root");

    // Reading again appends to the children there are.
    read->FromJSON(nullptr, *TJSONObject::ParseJSONObject(text));
    // Two children from the first reading plus two from the second.
    EXPECT_EQ(read->Children()->Count(), 4);
}

TEST(TransformDef, ReadingKeepsWhatTheJSONDoesNotSay)
{
    auto node = NewNode("N");
    const TMatrix3D m = TMatrix3D::CreateTranslation(TPoint3D(5, 6, 7));
    node->SetTransform(m);
    // An empty "Transform" string leaves the matrix as it was, and the absent "Id" keeps "N".
    node->FromJSON(nullptr, *TransformObj(R"({"Transform":""})"));
    EXPECT_EQ(node->Transform(), m);
    EXPECT_EQ(node->Id(), "N");
    // A "Transform" that is not a string is ignored as well.
    node->FromJSON(nullptr, *TransformObj(R"({"Transform":[1,2]})"));
    EXPECT_EQ(node->Transform(), m);
    // Sixteen numbers replace the matrix, here a uniform scale of 2; the object under "Children"
    // creates no list.
    node->FromJSON(nullptr, *TransformObj(R"({"Transform":"2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1","Children":{"x":1}})"));
    EXPECT_EQ(node->Transform(), TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
    EXPECT_EQ(node->Children(), nullptr) << "\"Children\" that is not an array adds nothing";
}

TEST_F(ChildTable, EveryRowCreatesItsClassAndAnythingElseAMesh)
{
    std::string children;
    std::vector<std::string> expected;
    // Appends one child with the given "Type" text and Id "cN", where N is its index, and records
    // the class name it must create.
    auto add = [&](const std::string& typePair, const std::string& className) {
        if (!children.empty()) children += ',';
        children += "{" + typePair + "\"Id\":\"c" + std::to_string(expected.size()) + "\"}";
        expected.push_back(className);
    };
    add(R"("Type":"Korvane.DefTypes.TTransformDef",)", "TTransformDef");
    // One row for each name in StandInNames, each under the full "Korvane.DefTypes." prefix.
    for (const char* name : StandInNames) add(std::string("\"Type\":\"Korvane.DefTypes.") + name + "\",", name);
    add(R"("Type":"TMeshDef",)", "TMeshDef");                         // without the unit name
    add(R"("Type":"Korvane.DefTypes.TGroupDef",)", "TMeshDef");       // not in the table
    add(R"("Type":"Korvane.DefTypes.TModelDef",)", "TMeshDef");
    add(R"("Type":"korvane.deftypes.TLightDef",)", "TMeshDef");       // compared with letter case
    add("", "TMeshDef");                                              // no "Type"
    add(R"("Type":7,)", "TMeshDef");
    add(R"("Type":"Korvane.DefTypes.TLightDef","Type":"x",)", "TLightDef"); // the first "Type" counts

    auto root = NewNode("root");
    // Every row is read; any type that does not match a row creates TMeshDef.
    root->FromJSON(nullptr, *TransformObj("{\"Children\":[" + children + "]}"));
    ASSERT_EQ(root->Children()->Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < root->Children()->Count(); ++i) {
        TTransformDef* child = root->Children()->Items(i);
        EXPECT_EQ(child->ClassName(), expected[static_cast<size_t>(i)]) << "child " << i;
        // GetOwnerRef shows that every created child is owned by the node that read it.
        EXPECT_EQ(child->GetOwnerRef(), root.get());
        EXPECT_EQ(child->Id(), "c" + std::to_string(i));
    }
}

TEST(TransformDef, BadChildrenFailAndKeepWhatWasRead)
{
    auto root = NewNode("root");
    // The second element, 5, is not an object; reading throws EInvalidCast there and stops, so
    // "never" is not read while "ok" stays.
    EXPECT_THROW(root->FromJSON(nullptr, *TransformObj(R"({"Children":[{"Id":"ok","Type":"Korvane.DefTypes.TTransformDef"},
                                                               5,{"Id":"never"}]})")),
                 EInvalidCast);
    ASSERT_EQ(root->Children()->Count(), 1);
    EXPECT_EQ(root->Children()->Items(0)->Id(), "ok");

    // A failure deep inside a child passes through; the failed child is freed, not added.
    auto other = NewNode("other");
    // The one-number TPoint3D value fails inside the second child's Properties, and the exception
    // passes out of the whole reading.
    EXPECT_THROW(other->FromJSON(nullptr, *TransformObj(R"({"Children":[
        {"Id":"first","Type":"Korvane.DefTypes.TTransformDef"},
        {"Id":"second","Type":"Korvane.DefTypes.TTransformDef",
         "Properties":[{"Name":"P","Value":{"RecordType":"TPoint3D","Value":[1]}}]}]})")),
                 Exception);
    ASSERT_EQ(other->Children()->Count(), 1);
    EXPECT_EQ(other->Children()->Items(0)->Id(), "first");
}

TEST(TransformDef, DeepTreesFromHostileInputFailCleanly)
{
    // Children nested beyond the reader's depth bound fail in the reader, before any definition is made.
    std::string text;
    // Each level opens an object and an array, so 2000 levels nest 4000 deep.
    const int levels = 2000;
    for (int i = 0; i < levels; ++i) text += R"({"Type":"Korvane.DefTypes.TTransformDef","Children":[)";
    text += "{}";
    for (int i = 0; i < levels; ++i) text += "]}";
    EXPECT_THROW(TJSONObject::ParseJSONObject(text), EJSONParseException);

    // The deepest tree the reader accepts is read and written back.
    std::string ok;
    // Each level adds two depths, and the innermost object one more: 2 x allowed + 1, which for an
    // even JSONMaxDepth is JSONMaxDepth - 1.
    const int allowed = JSONMaxDepth / 2 - 1;
    for (int i = 0; i < allowed; ++i) ok += R"({"Type":"Korvane.DefTypes.TTransformDef","Children":[)";
    ok += R"({"Type":"Korvane.DefTypes.TTransformDef"})";
    for (int i = 0; i < allowed; ++i) ok += "]}";
    auto root = NewNode("");
    root->FromJSON(nullptr, *TJSONObject::ParseJSONObject(ok));
    // Writing the deepest accepted tree back does not throw.
    EXPECT_NO_THROW(root->ToJSON()->ToJSON());
}

TEST(TransformDef, FindChildById)
{
    auto root = NewNode("root");
    auto* a = AddNode(root.get(), "A");
    auto* abc = AddNode(a, "ABC");
    auto* b = AddNode(root.get(), "B");
    auto* dupB = AddNode(AddNode(b, "B1"), "dup");
    auto* c = AddNode(root.get(), "C");
    auto* dupC = AddNode(c, "dup");
    AddNode(dupC, "dup"); // below a match: the walk of that list has ended

    struct Case {
        const char* id;
        TTransformDef* expected;
    };
    // Ids match regardless of letter case, and one leading "#" is dropped, so "##A" fails. Nearer
    // levels are searched first: C's "dup" at depth 2 wins over B1's "dup" at depth 3, and "abc"
    // is found at depth 2.
    const Case cases[] = {
        {"#abc", abc}, {"abc", abc}, {"ABC", abc},   {"a", a},     {"#A", a},
        {"dup", dupC}, {"root", nullptr} /* the node itself is never a match */,
        {"##A", nullptr}, {"", nullptr},
    };
    for (const auto& x : cases) EXPECT_EQ(root->FindChildById(x.id, false), x.expected) << x.id;
    // Searching from B, its own grandchild "dup" is the match.
    EXPECT_EQ(b->FindChildById("dup", false), dupB);
    try {
        // With true, a miss throws and the message quotes the id.
        root->FindChildById("x", true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "transform with id \"x\" not found");
    }
    auto leaf = NewNode("leaf");
    // A node never matches its own id, so a childless node gives null, or throws when asked to.
    EXPECT_EQ(leaf->FindChildById("leaf", false), nullptr);
    EXPECT_THROW(leaf->FindChildById("leaf", true), Exception);
}

TEST(TransformDef, TraverseOrderAndStops)
{
    auto root = NewNode("root");
    auto* a = AddNode(root.get(), "a");
    AddNode(a, "a1");
    AddNode(a, "a2");
    AddNode(a, "a3");
    AddNode(root.get(), "b");

    auto walk = [&](bool deep, const std::string& stopAt) {
        std::string visited;
        // Each call gets the parent, the child's index in the parent's list and the child;
        // returning false stops that list.
        root->Traverse(deep, [&](TTransformDef* parent, int index, TTransformDef* child) {
            EXPECT_EQ(parent->Children()->Items(index), child);
            visited += child->Id() + " ";
            return child->Id() != stopAt;
        });
        return visited;
    };
    // Without deep, only the root's direct children are visited.
    EXPECT_EQ(walk(false, ""), "a b ");
    EXPECT_EQ(walk(true, ""), "a a1 a2 a3 b ");
    EXPECT_EQ(walk(true, "a2"), "a a1 a2 b ") << "false ends only the list it was returned for";
    EXPECT_EQ(walk(true, "a"), "a ") << "a false result does not descend";
    // A null callback is allowed and visits nothing.
    root->Traverse(true, nullptr);

    // A callback that frees children while the list is walked.
    int calls = 0;
    // Freeing a list during the walk ends the walk of that list, with no further calls for the
    // freed nodes.
    root->Traverse(true, [&](TTransformDef* parent, int, TTransformDef*) {
        ++calls;
        if (parent == a) a->ClearChildren();
        return true;
    });
    EXPECT_EQ(calls, 3) << "a, a1 (which clears a's list), b";
}

TEST(TransformDef, ChildListOwnership)
{
    auto root = NewNode("root");
    auto* a = AddNode(root.get(), "a");
    auto* b = AddNode(root.get(), "b");
    // ExtractChild takes the node out of the list without freeing it, so freeing it passes to the
    // caller.
    root->ExtractChild(a);
    EXPECT_EQ(root->Children()->Count(), 1);
    a->Free(); // extracted: ours to free
    root->RemoveChild(b); // freed by the list (the sanitizer build sees a leak or a double free)
    EXPECT_EQ(root->Children()->Count(), 0);
    auto stranger = NewNode("stranger");
    root->RemoveChild(stranger.get()); // not in the list: left alone
    root->ExtractChild(stranger.get());
    auto empty = NewNode("empty");
    // On a node with no list, RemoveChild and ClearChildren do nothing and no list is made.
    empty->RemoveChild(stranger.get());
    empty->ClearChildren();
    EXPECT_EQ(empty->Children(), nullptr);
}

TEST(TransformDef, ManySiblingsAreReadInOrderAfterTheChildrenThereAlready)
{
    // A wide tree as a hostile file may hold it; reading appends every child
    // once, in order, behind the existing ones, and the list still refuses a
    // second entry for a node it holds.
    constexpr int Count = 50000;
    std::string text = R"({"Id":"root","Children":[)";
    for (int i = 0; i < Count; ++i)
        text += Format(R"(%s{"Type":"Korvane.DefTypes.TTransformDef","Id":"n%d"})", i ? "," : "", i);
    text += "]}";
    auto root = NewNode("root");
    // This child exists before reading; the 50000 read children must follow it.
    AddNode(root.get(), "existing");
    root->FromJSON(nullptr, *TransformObj(text));
    ASSERT_EQ(root->Children()->Count(), Count + 1);
    EXPECT_EQ(root->Children()->Items(0)->Id(), "existing");
    for (int i = 0; i < Count; ++i) {
        TTransformDef* child = root->Children()->Items(i + 1);
        ASSERT_EQ(child->Id(), Format("n%d", i));
        ASSERT_EQ(child->Owner(), root.get());
    }
    TTransformDef* last = root->Children()->Items(Count);
    // Even at the end of a list of 50001, a node already held is refused, and it stays at index
    // Count.
    EXPECT_EQ(root->AddChild(last), -1);
    EXPECT_EQ(root->Children()->Count(), Count + 1);
    EXPECT_EQ(root->Children()->IndexOf(last), Count);
}

TEST(TransformDef, OwnersAndAbsoluteTransformation)
{
    auto owner = NewNode("owner");
    owner->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(1, 0, 0)));
    auto node = NewNode("node", owner.get());
    node->SetTransform(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
    EXPECT_EQ(node->Owner(), owner.get());
    EXPECT_EQ(node->OwnerId(), "owner");
    // The absolute transform is the owner's matrix times the node's. Translation (1,0,0) times
    // scale 2 gives a last row of 2 0 0 1: the translation is scaled as well.
    EXPECT_EQ(node->GetAbsoluteTransformation(), owner->Transform() * node->Transform());
    EXPECT_EQ(node->GetAbsoluteTransformation(), TMatrix3D(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1));
    // The global transformation here equals the node's own matrix, with no owner matrix applied.
    EXPECT_EQ(node->EvaluateGlobalTransformation(), node->Transform());
    EXPECT_EQ(owner->GetAbsoluteTransformation(), owner->Transform());

    TCustomDef plain;
    plain.SetId("controller");
    // With an owner that is not a TTransformDef, OwnerId still reads that owner's Id and writes
    // it, but GetOwner and the absolute transform throw EInvalidCast.
    node->SetOwnerRef(&plain);
    EXPECT_EQ(node->GetOwnerRef(), &plain);
    EXPECT_EQ(node->OwnerId(), "controller");
    EXPECT_THROW(node->GetOwner(), EInvalidCast);
    EXPECT_THROW(node->GetAbsoluteTransformation(), EInvalidCast);
    EXPECT_EQ(node->GetModel(), nullptr);
    EXPECT_EQ(node->ToJSON()->GetValue("Owner")->Value(), "controller");
    // Clearing the owner also clears the OwnerId.
    node->SetOwner(nullptr);
    EXPECT_EQ(node->OwnerId(), "");
}

TEST(TransformDef, QualifiedComponentName)
{
    auto node = NewNode("Box 1");
    // The space in the Id becomes an underscore.
    EXPECT_EQ(node->GetQualifiedComponentName(), "Box_1");
    node->IncCopyCount();
    node->IncCopyCount();
    EXPECT_EQ(node->CopyCount(), 2);
    // Two copies add "_Copy2" to the base name.
    EXPECT_EQ(node->GetQualifiedComponentName(), "Box_1_Copy2");

    // When the hook says "Box_1" is taken, "_1" is inserted before the copy part. The hook is
    // global, so it is reset to null afterwards.
    IsUniqueGlobalComponentNameProc = [](std::string_view name) { return name != "Box_1"; };
    EXPECT_EQ(node->GetQualifiedComponentName(), "Box_1_1_Copy2");
    IsUniqueGlobalComponentNameProc = nullptr;
}

TEST_F(ModelServices, OwnerIdsResolveThroughTheModel)
{
    struct Case {
        const char* json;
        TCustomDef* owner;
        const char* ownerId;
    };
    TCustomDef* parent = FModelRoot->FindChildById("Parent", true);
    // A string "Owner" is looked up through the model's FindDefById hook. An unknown id gives no
    // owner but keeps the id. Null or a missing key gives an empty id, and the number 5 is kept as
    // the text "5".
    const Case cases[] = {
        {R"({"Owner":"Parent"})", parent, "Parent"},
        {R"({"Owner":"Model_1"})", FModelRoot.get(), "Model_1"},
        {R"({"Owner":"Nowhere"})", nullptr, "Nowhere"}, // unknown: no owner, the id stays
        {R"({"Owner":null})", nullptr, ""},
        {R"({})", nullptr, ""},
        {R"({"Owner":5})", nullptr, "5"},
    };
    for (const auto& c : cases) {
        auto node = NewNode("n");
        node->FromJSON(Model(), *TransformObj(c.json));
        EXPECT_EQ(node->GetOwnerRef(), c.owner) << c.json;
        EXPECT_EQ(node->OwnerId(), c.ownerId) << c.json;
    }
    // Without a model the id is kept and nothing is resolved.
    auto lone = NewNode("n");
    // Without a model no lookup is done: there is no owner, and the id read is kept.
    lone->FromJSON(nullptr, *TransformObj(R"({"Owner":"Parent"})"));
    EXPECT_EQ(lone->GetOwnerRef(), nullptr);
    EXPECT_EQ(lone->OwnerId(), "Parent");

    // A node with an owner ignores "Owner"; an empty owner id takes the owner's Id.
    auto owner = NewNode("");
    auto owned = NewNode("n", owner.get());
    // The owner's Id changes after the node is made; OwnerId reports "Later", so it is read from
    // the owner and not stored when the owner is set.
    owner->SetId("Later");
    owned->FromJSON(Model(), *TransformObj(R"({"Owner":"Parent"})"));
    EXPECT_EQ(owned->GetOwnerRef(), owner.get());
    EXPECT_EQ(owned->OwnerId(), "Later");
}

TEST_F(ModelServices, ModelOfANode)
{
    TTransformDef* deep = FModelRoot->FindChildById("Deep", true);
    // GetModel climbs the owners until the AsModel hook accepts one: Deep, then Parent, then
    // Model_1, whose Id has the "Model_" prefix.
    EXPECT_EQ(deep->GetModel(), Model());
    EXPECT_EQ(FModelRoot->FindChildById("Parent", true)->GetModel(), Model());
    EXPECT_EQ(FModelRoot->GetModel(), nullptr) << "the model itself has no owner";
    auto lone = NewNode("lone");
    EXPECT_EQ(lone->GetModel(), nullptr);
}
