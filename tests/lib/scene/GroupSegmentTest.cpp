// Group and segment nodes: a segment builds its tree of meshes and segments,
// a group carries its metadata and a time stamp in one fixed form.

#include <gtest/gtest.h>

#include <string>

#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.Group.h"
#include "Korvane.Mesh.h"
#include "Korvane.Segment.h"
#include "TestHelpers.h"

using namespace korvane;
using test::CommaDecimalLocale;
using test::MessageOf;
using test::Owned;

namespace {

// Builds a one-triangle mesh definition with AOwner as its owner, so the tests free only the root
// of each definition tree and never these children.
TMeshDef* MeshDefOf(TCustomDef* AOwner, const std::string& AId)
{
    auto* def = new TMeshDef(AOwner);
    def->SetId(AId);
    def->AddPolygon(T3DPolygon{TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, 0)});
    return def;
}

} // namespace

TEST(Segment, BuildsItsMeshesAndNestedSegments)
{
    // The root definition has no owner; the meshes and the nested segment definition below are all
    // created with an owner inside this tree.
    Owned<TSegmentDef> def(new TSegmentDef(nullptr));
    def->SetId("top");
    // This translation becomes the built segment's position, so the check below expects exactly
    // (4, 5, 6).
    def->SetTransform(TMatrix3D::CreateTranslation(TPoint3D(4, 5, 6)));
    def->AddChild(MeshDefOf(def.get(), "a"));
    def->AddChild(MeshDefOf(def.get(), "b"));
    // A nested segment definition with one mesh of its own shows that loading goes down into
    // segment definitions as well as mesh definitions.
    auto* nested = new TSegmentDef(def.get());
    nested->SetId("inner");
    nested->AddChild(MeshDefOf(nested, "c"));
    def->AddChild(nested);

    // LoadFromDefinition makes one child node per child definition, in the order the children were
    // added: a, b, then inner.
    Owned<TKorvaneSegment> segment(new TKorvaneSegment(nullptr));
    segment->LoadFromDefinition(def.get());
    EXPECT_EQ(segment->QualifiedName(), "top");
    EXPECT_EQ(segment->Def(), def.get());
    EXPECT_TRUE(test::NearPoint(segment->Position().Point(), TPoint3D(4, 5, 6)));
    // ASSERT rather than EXPECT, so that Children(0) to Children(2) below stay in range.
    ASSERT_EQ(segment->ChildrenCount(), 3);
    // dynamic_cast gives null when a node has another class; the ASSERT below stops the test
    // before any null is dereferenced.
    auto* a = dynamic_cast<TKorvaneMesh*>(segment->Children(0));
    auto* b = dynamic_cast<TKorvaneMesh*>(segment->Children(1));
    auto* inner = dynamic_cast<TKorvaneSegment*>(segment->Children(2));
    ASSERT_TRUE(a && b && inner);
    EXPECT_EQ(a->QualifiedName(), "a");
    // Three, from the three corners of the triangle that MeshDefOf adds.
    EXPECT_EQ(b->MeshData().VertexBuffer().Length(), 3);
    // Each built node is owned by the segment that built it.
    EXPECT_EQ(a->Owner(), segment.get());
    ASSERT_EQ(inner->ChildrenCount(), 1);
    auto* c = dynamic_cast<TKorvaneMesh*>(inner->Children(0));
    ASSERT_NE(c, nullptr);
    // The node points at the very definition it was built from, and not at a copy of it.
    EXPECT_EQ(c->Def(), nested->Children()->Items(0));
    // The deep search reaches c through the nested segment by the Id its definition gave it.
    EXPECT_EQ(segment->FindControlByDeepSearch("c"), c);
    // The definitions belong to the segment definition, not to the meshes.
    EXPECT_FALSE(c->OwnsDefinition());
}

TEST(Segment, RefusesGroupsAndOtherDefinitions)
{
    // The group definition is added as a child, so the refusal comes from walking the hierarchy
    // and not from the root's type.
    Owned<TSegmentDef> def(new TSegmentDef(nullptr));
    auto* group = new TGroupDef(def.get());
    def->AddChild(group);
    Owned<TKorvaneSegment> segment(new TKorvaneSegment(nullptr));
    // The refusal is checked by the text of the error the load raises.
    EXPECT_EQ(MessageOf([&] { segment->LoadFromDefinition(def.get()); }),
              "todo: TGroupDef type not supported yet in hierarchy");
    Owned<TGroupDef> notASegment(new TGroupDef(nullptr));
    Owned<TKorvaneSegment> other(new TKorvaneSegment(nullptr));
    // A group definition given as the root is refused with EInvalidCast, an error of another kind
    // from the hierarchy message above.
    EXPECT_THROW(other->LoadFromDefinition(notASegment.get()), EInvalidCast);
    // A mesh instance definition is refused with its own message, which differs from the one for a
    // group definition given as the root.
    Owned<TMeshInstanceDef> notATransform(new TMeshInstanceDef());
    EXPECT_EQ(MessageOf([&] { other->LoadFromDefinition(notATransform.get()); }),
              "unexpected definition - no transformdef submitted");
}

TEST(Group, MetadataRoundTripsThroughItsDefinition)
{
    Owned<TGroupDef> def(new TGroupDef(nullptr));
    def->SetTransform(TMatrix3D::CreateScaling(TPoint3D(2, 3, 4)));
    def->Author = "A. Author";
    // The time stamp is kept as a double; ASSERT so that a failed parse cannot leave an unset
    // value for the later comparison.
    ASSERT_TRUE(TryStringToTimestamp("2023-11-30 23:59:58", def->Timestamp));
    def->Version = "1.2.3";
    def->License = "CC-BY";
    def->Link = "https://example.org/prefab";
    def->Descr = "two lines\nof text";
    // The mesh child is there only to show that loading a group creates no child nodes from it.
    def->AddChild(MeshDefOf(def.get(), "ignored"));

    Owned<TKorvaneGroup> group(new TKorvaneGroup(nullptr));
    group->LoadFromDefinition(def.get());
    EXPECT_EQ(group->ChildrenCount(), 0); // a group builds no children
    EXPECT_EQ(group->Author(), "A. Author");
    // The group returns the time stamp as text, in the same fixed form that was parsed.
    EXPECT_EQ(group->Timestamp(), "2023-11-30 23:59:58");
    EXPECT_EQ(group->Descr(), "two lines\nof text");

    // A fresh definition receives the store, so every field compared below comes from the group.
    Owned<TGroupDef> stored(new TGroupDef(nullptr));
    group->StoreToDefinition(stored.get());
    EXPECT_EQ(stored->Author, def->Author);
    // The stored double must match the parsed one exactly, with no loss from going through text.
    EXPECT_DOUBLE_EQ(stored->Timestamp, def->Timestamp);
    EXPECT_EQ(stored->Version, def->Version);
    EXPECT_EQ(stored->License, def->License);
    EXPECT_EQ(stored->Link, def->Link);
    EXPECT_EQ(stored->Descr, def->Descr);
    // The diagonal of the scaling matrix is 2, 3, 4, that is i + 2 for i = 0, 1, 2.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(stored->Transform().M[i][i], float(i + 2), 1e-5f);
}

TEST(Group, TimestampIsOneFixedFormInAnyLocale)
{
    // The helper's comma-decimal locale stays in force for the whole test, so the text below must
    // come out unchanged under it.
    CommaDecimalLocale locale;
    Owned<TKorvaneGroup> group(new TKorvaneGroup(nullptr));
    group->SetTimestamp("2024-02-29 13:45:07");
    EXPECT_EQ(group->Timestamp(), "2024-02-29 13:45:07");
    double expected = 0;
    ASSERT_TRUE(TryStringToTimestamp("2024-02-29 13:45:07", expected));
    // The numeric value equals the one that TryStringToTimestamp gives for the same text.
    EXPECT_DOUBLE_EQ(group->TimestampValue(), expected);
    // Through the property table, as forms write and read it.
    const TPropertyInfo* p = TKorvaneGroup::StaticClass()->FindProperty("Timestamp");
    // The property is looked up by its name, Timestamp, in the class's property table.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetValue(group.get()).AsString(), "2024-02-29 13:45:07");

    // Empty or malformed texts give the zero time stamp, without an error.
    const char* malformed[] = {"",           "29.02.2024 13:45:07", "2024-02-30 10:00:00",  "2024-02-29",
                               "2024-02-29 24:00:00", "2024-02-29T13:45:07", "not a time", " 2024-02-29 13:45:07"};
    // Each text is tried only after a valid time has been set, so a zero afterwards shows that the
    // bad text cleared the value, not that zero was left over.
    for (const char* text : malformed) {
        group->SetTimestamp("2024-02-29 13:45:07");
        EXPECT_NO_THROW(group->SetTimestamp(text)) << text;
        EXPECT_EQ(group->TimestampValue(), 0) << text;
        // The zero time stamp is shown as this fixed date and time.
        EXPECT_EQ(group->Timestamp(), "1899-12-30 00:00:00") << text;
    }
}
