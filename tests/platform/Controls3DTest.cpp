// The 3D control tree: parents and children, change-notifying points, local
// and absolute matrices, size-box ray tests, hit tests, cameras, lights and
// proxies.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Platform.Controls3D.h"
#include "Platform.Tree.h"
#include "Platform.Types3D.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::NearPoint;

constexpr float Rad90 = 1.5707963267948966f;

::testing::AssertionResult NearMatrix(const TMatrix3D& A, const TMatrix3D& B, float Tol = 1e-5f)
{
    // Compares all sixteen entries; the first one that differs by more than Tol fails, named
    // one-based by row then column (m41 is row 4, column 1).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(A.M[i][j] - B.M[i][j]) > Tol)
                return ::testing::AssertionFailure() << "m" << i + 1 << j + 1 << ": " << A.M[i][j] << " vs "
                                                     << B.M[i][j];
    // Reached only when every entry lies within Tol.
    return ::testing::AssertionSuccess();
}

// A host of a scene for the tests: a tree object with a context and a camera.
class TTestViewport : public TTreeObject, public IViewport3D {
public:
    explicit TTestViewport(TComponent* AOwner) : TTreeObject(AOwner) {}
    TTreeObject* GetObject() override { return this; }
    TContext3D* GetContext() override { return Context; }
    TCamera* GetCurrentCamera() override { return Camera; }
    // Takes the viewport's Origin off a screen point. With Origin {10, 20}, the point {60, 70}
    // becomes {50, 50}, the centre pixel of the fixture's 100 x 100 context.
    TPointF ScreenToLocal(const TPointF& P) override { return P - Origin; }
    // Counts the render requests so that a test can tell how many changes asked for one.
    void NeedRender() override { ++RenderRequests; }

    // Set by the fixture; this class neither makes nor frees the context or the camera.
    TContext3D* Context = nullptr;
    TCamera* Camera = nullptr;
    TPointF Origin;
    int RenderRequests = 0;
};

// ---------------------------------------------------------------- tree

TEST(TreeObject, ChildrenKeepTheirOrderAndMoveBetweenParents)
{
    test::Owned<TTreeObject> a(new TTreeObject(nullptr)), b(new TTreeObject(nullptr));
    auto* x = new TTreeObject(nullptr);
    auto* y = new TTreeObject(nullptr);
    auto* z = new TTreeObject(nullptr);
    a->AddObject(x);
    a->AddObject(y);
    // Inserting at index 0 puts z ahead of x and y, which gives the order z, x, y checked next.
    a->InsertObject(0, z);
    EXPECT_EQ(a->ChildList(), (std::vector<TTreeObject*>{z, x, y}));
    // SetParent moves x: it leaves a's list and joins b's.
    x->SetParent(b.get());
    EXPECT_EQ(a->ChildList(), (std::vector<TTreeObject*>{z, y}));
    EXPECT_EQ(b->ChildList(), (std::vector<TTreeObject*>{x}));
    EXPECT_EQ(x->Parent(), b.get());
    // RemoveObject only detaches y; y has no parent afterwards, so the test frees it itself.
    a->RemoveObject(y);
    EXPECT_EQ(y->Parent(), nullptr);
    EXPECT_EQ(a->IndexOfChild(y), -1);
    y->Free();
}

TEST(TreeObject, CyclesAreRefused)
{
    test::Owned<TTreeObject> a(new TTreeObject(nullptr));
    auto* b = new TTreeObject(nullptr);
    auto* c = new TTreeObject(nullptr);
    a->AddObject(b);
    b->AddObject(c);
    // c is a's grandchild, so putting a under c would close a loop. A node as its own parent is
    // refused the same way, and neither refusal changes the tree.
    EXPECT_THROW(c->AddObject(a.get()), EInvalidOperation);
    EXPECT_THROW(b->SetParent(b), EInvalidOperation);
    EXPECT_EQ(c->Parent(), b);
    EXPECT_EQ(a->Parent(), nullptr);
}

TEST(TreeObject, FreeingAParentFreesItsChildrenAndAChildLeavesItsParent)
{
    // Under ASan: the children (owned elsewhere or not at all) are freed once.
    test::Owned<TComponent> owner(new TComponent(nullptr));
    auto* parent = new TTreeObject(owner.get());
    auto* owned = new TTreeObject(owner.get());
    auto* loose = new TTreeObject(nullptr);
    parent->AddObject(owned);
    parent->AddObject(loose);
    // loose has no owner. Freeing it takes it out of its parent's list, which leaves only owned.
    loose->Free();
    EXPECT_EQ(parent->ChildList(), (std::vector<TTreeObject*>{owned}));
    // Freeing the parent frees its remaining child too, so the owner is left holding no
    // components.
    parent->Free();
    EXPECT_EQ(owner->ComponentCount(), 0);
}

// ---------------------------------------------------------------- TPosition3D

TEST(Position3D, AxisEventsFallBackToTheWholeEventAndNoChangeSettersStaySilent)
{
    TPosition3D p(TPoint3D(1, 1, 1));
    std::vector<std::string> calls;
    // No OnChangeX handler is set, so SetX falls back to OnChange. The trace: SetX gives "all",
    // the first SetY gives "y", the repeated SetY gives nothing, SetPoint gives "all" and
    // SetPointNoChange gives nothing.
    p.OnChange = [&](TObject*) { calls.push_back("all"); };
    p.OnChangeY = [&](TObject*) { calls.push_back("y"); };
    p.SetX(2);
    p.SetY(3);
    p.SetY(3); // unchanged: no event
    p.SetPoint(TPoint3D(4, 5, 6));
    p.SetPointNoChange(TPoint3D(7, 8, 9));
    EXPECT_EQ(calls, (std::vector<std::string>{"all", "y", "all"}));
    EXPECT_EQ(p.Point(), TPoint3D(7, 8, 9));
    // The default is the value given at construction, untouched by the sets that followed.
    EXPECT_EQ(p.DefaultValue(), TPoint3D(1, 1, 1));
}

// ---------------------------------------------------------------- matrices

TEST(Math3DRotationAngles, TurnAboutXThenYThenZ)
{
    // Includes a negative angle and one past 180, so wrapping is tested as well as quarter turns.
    const TPoint3D cases[] = {{90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {30, 45, 60}, {-120, 10, 200}};
    for (const TPoint3D& a : cases) {
        // Points are row vectors multiplied on the left, so the X turn is applied first, then Y,
        // then Z.
        const TMatrix3D expected = TMatrix3D::CreateRotationX(DegToRad(a.X)) * TMatrix3D::CreateRotationY(DegToRad(a.Y)) *
                                   TMatrix3D::CreateRotationZ(DegToRad(a.Z));
        EXPECT_TRUE(NearMatrix(RotationAnglesToQuaternion(a).ToMatrix3D(), expected))
            << a.X << ", " << a.Y << ", " << a.Z;
    }
    // 90 degrees about X takes +Y to +Z (right-handed).
    EXPECT_TRUE(NearPoint(TPoint3D(0, 1, 0) * RotationAnglesToQuaternion({90, 0, 0}).ToMatrix3D(), {0, 0, 1}));
}

TEST(Control3DMatrix, LocalMatrixIsScaleThenRotationThenTranslation)
{
    struct Case {
        TPoint3D Scale, Angles, Position;
    };
    const Case cases[] = {
        {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {{2, 3, 4}, {0, 0, 0}, {0, 0, 0}},
        {{1, 1, 1}, {0, 0, 90}, {5, 6, 7}},
        {{2, 1, 0.5f}, {30, 45, 60}, {-1, 2, -3}},
    };
    for (const Case& c : cases) {
        test::Owned<TControl3D> n(new TControl3D(nullptr));
        n->Scale().SetPoint(c.Scale);
        n->RotationAngle().SetPoint(c.Angles);
        n->Position().SetPoint(c.Position);
        // Same row-vector order: a point is scaled, then turned, then moved.
        const TMatrix3D expected = TMatrix3D::CreateScaling(c.Scale) * RotationAnglesToQuaternion(c.Angles).ToMatrix3D() *
                                   TMatrix3D::CreateTranslation(c.Position);
        EXPECT_TRUE(NearMatrix(n->LocalMatrix(), expected));
        // A point of the node's space lands where the three steps put it.
        const TPoint3D p(1, 2, 3);
        // With scale {2, 3, 4} and no turn or move, p = (1, 2, 3) lands at (2, 6, 12).
        const TPoint3D scaled(p.X * c.Scale.X, p.Y * c.Scale.Y, p.Z * c.Scale.Z);
        EXPECT_TRUE(NearPoint(p * n->LocalMatrix(),
                              scaled * RotationAnglesToQuaternion(c.Angles).ToMatrix3D() + c.Position, 1e-4f));
    }
}

TEST(Control3DMatrix, NearlyNeutralScaleAndPositionAreLeftOut)
{
    test::Owned<TControl3D> n(new TControl3D(nullptr));
    n->RotationAngle().SetPoint({0, 0, 90});
    const TMatrix3D rotation = n->LocalMatrix();
    // Scale off by 0.00005 and position off by 0.0005 are both left out. The following EXPECT_EQ
    // compares exactly, so any factor multiplied in would show.
    n->Scale().SetPoint({1.00005f, 1, 0.99995f});
    n->Position().SetPoint({0.0005f, 0, -0.0005f});
    EXPECT_EQ(n->LocalMatrix(), rotation); // exactly: no factor was multiplied in
    // An offset of 0.002 is kept; m41 is the X translation in the row-vector layout.
    n->Position().SetPoint({0.002f, 0, 0});
    EXPECT_FLOAT_EQ(n->LocalMatrix().m41, 0.002f);
}

TEST(Control3DMatrix, AbsoluteMatrixFollowsTheParentChain)
{
    struct Case {
        const char* Name;
        TPoint3D ParentAngles, ParentPosition, ChildPosition;
        TPoint3D ChildOriginInWorld;
    };
    // Worked by hand: the child's origin is turned by the parent, then moved.
    const Case cases[] = {
        {"translated", {0, 0, 0}, {10, 0, 0}, {1, 2, 3}, {11, 2, 3}},
        {"turned 90 about Z", {0, 0, 90}, {10, 0, 0}, {1, 0, 0}, {10, 1, 0}},
        {"turned 90 about X", {90, 0, 0}, {0, 5, 0}, {0, 1, 0}, {0, 5, 1}},
        {"turned 180 about Y", {0, 180, 0}, {0, 0, 0}, {1, 0, 2}, {-1, 0, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::Owned<TControl3D> parent(new TControl3D(nullptr));
        auto* child = new TControl3D(nullptr);
        parent->AddObject(child);
        parent->RotationAngle().SetPoint(c.ParentAngles);
        parent->Position().SetPoint(c.ParentPosition);
        child->Position().SetPoint(c.ChildPosition);
        EXPECT_TRUE(NearPoint(child->AbsolutePosition(), c.ChildOriginInWorld, 1e-4f));
        // The child's own matrix comes first in the product because it is applied to the point
        // first.
        EXPECT_TRUE(NearMatrix(child->AbsoluteMatrix(), child->LocalMatrix() * parent->LocalMatrix()));
        // AbsoluteToLocal inverts the absolute matrix, so the child's world origin maps back to
        // its local zero.
        EXPECT_TRUE(NearPoint(child->AbsoluteToLocal(c.ChildOriginInWorld), {0, 0, 0}, 1e-4f));
        // The parent moves: the child's cached matrix follows.
        parent->Position().SetPoint(c.ParentPosition + TPoint3D(0, 0, 100));
        EXPECT_TRUE(NearPoint(child->AbsolutePosition(), c.ChildOriginInWorld + TPoint3D(0, 0, 100), 1e-4f));
    }
}

TEST(Control3DMatrix, ReparentingRecomputesTheAbsoluteMatrix)
{
    test::Owned<TControl3D> a(new TControl3D(nullptr)), b(new TControl3D(nullptr));
    a->Position().SetPoint({1, 0, 0});
    b->Position().SetPoint({0, 1, 0});
    auto* child = new TControl3D(nullptr);
    a->AddObject(child);
    EXPECT_TRUE(NearPoint(child->AbsolutePosition(), {1, 0, 0}));
    b->AddObject(child);
    EXPECT_TRUE(NearPoint(child->AbsolutePosition(), {0, 1, 0}));
    b->RemoveObject(child);
    // Detached, the child has no parent matrix, so its absolute position is its own local one, the
    // origin.
    EXPECT_TRUE(NearPoint(child->AbsolutePosition(), {0, 0, 0}));
    child->Free();
}

// Marking a node's absolute matrix stale stops at a node marked already (its
// subtree is marked then): after each step of a seeded walk of moves, local
// changes and reads that leave parts of the tree worked out, every node's
// absolute matrix is the product of the local matrices up its chain.
TEST(Control3DMatrix, AbsoluteMatricesStayRightThroughMovesChangesAndReads)
{
    // Fixed seeds make every run walk the same tree and steps, so a failing step can be
    // reproduced.
    for (const unsigned seed : {3u, 11u, 94u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Uniform over 0..ACount-1. ACount is never zero here, since there are always at least 24
        // non-root nodes.
        auto pick = [&](size_t ACount) { return size_t(std::uniform_int_distribution<size_t>(0, ACount - 1)(random)); };
        // Whole numbers from -4 to 4. Positions stay small, and angles become multiples of 20 up
        // to 80.
        auto value = [&] { return float(std::uniform_int_distribution<int>(-4, 4)(random)); };
        test::Owned<TControl3D> root(new TControl3D(nullptr));
        std::vector<TControl3D*> nodes{root.get()};
        // Each new node goes under any node made before it, giving a random tree of 25 nodes under
        // root.
        for (int i = 0; i < 24; ++i) {
            auto* node = new TControl3D(nullptr);
            nodes[pick(nodes.size())]->AddObject(node);
            nodes.push_back(node);
        }
        for (int step = 0; step < 400; ++step) {
            // The 1 + skips index 0, so the root is never moved or changed.
            TControl3D* node = nodes[1 + pick(nodes.size() - 1)];
            switch (pick(4)) {
            case 0: { // a move, never below itself
                TControl3D* parent = nodes[pick(nodes.size())];
                bool below = false;
                // Walks up from the chosen parent. Finding node there means the parent is node or
                // lies inside its subtree, where AddObject would be refused as a cycle.
                for (TTreeObject* p = parent; p; p = p->Parent()) below = below || p == node;
                if (!below) parent->AddObject(node);
                break;
            }
            case 1: node->Position().SetPoint({value(), value(), value()}); break;
            case 2: node->RotationAngle().SetPoint({value() * 20, value() * 20, 0}); break;
            default: node->AbsoluteMatrix(); break; // worked out, up its chain only
            }
            // Checked every few steps, so that several changes and partial
            // reads meet between the checks (a check works out every node).
            if (step % 5 != 4) continue;
            for (TControl3D* n : nodes) {
                TMatrix3D expected = n->LocalMatrix();
                // Builds the expected matrix from the node's own local matrix up through every
                // ancestor; the loop ends at the root, whose parent is null.
                for (auto* p = dynamic_cast<TControl3D*>(n->Parent()); p; p = dynamic_cast<TControl3D*>(p->Parent()))
                    expected = expected * p->LocalMatrix();
                // Tolerance 1e-3 because a chain can hold up to 25 products of rotations.
                ASSERT_TRUE(NearMatrix(n->AbsoluteMatrix(), expected, 1e-3f)) << "step " << step;
            }
        }
    }
}

TEST(Control3DMatrix, ResetRotationAngleClearsQuaternionAndAngles)
{
    test::Owned<TControl3D> n(new TControl3D(nullptr));
    n->RotationAngle().SetPoint({10, 20, 30});
    n->ResetRotationAngle();
    EXPECT_EQ(n->RotationAngle().Point(), TPoint3D());
    EXPECT_EQ(n->Quaternion(), TQuaternion3D::Identity());
    EXPECT_TRUE(NearMatrix(n->LocalMatrix(), TMatrix3D::Identity()));
}

// ---------------------------------------------------------------- looks and opacity

TEST(Control3D, OpacityIsClampedAndMultipliedDownTheChain)
{
    test::Owned<TControl3D> parent(new TControl3D(nullptr));
    auto* child = new TControl3D(nullptr);
    parent->AddObject(child);
    parent->SetOpacity(0.5f);
    // 2 is clamped to 1, so the absolute opacity is 1 x 0.5 = 0.5. At 285, -1 clamps to 0, which
    // zeroes the product.
    child->SetOpacity(2);
    EXPECT_FLOAT_EQ(child->Opacity(), 1);
    EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0.5f);
    child->SetOpacity(-1);
    EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0);
}

TEST(Control3D, RenderingListPutsOpaqueChildrenFirst)
{
    test::Owned<TControl3D> parent(new TControl3D(nullptr));
    auto* a = new TControl3D(nullptr);
    auto* b = new TControl3D(nullptr);
    auto* c = new TControl3D(nullptr);
    parent->AddObject(a);
    parent->AddObject(b);
    parent->AddObject(c);
    b->SetOpaque(true);
    // Opaque children come first, and the rest keep their child order: b, then a and c.
    EXPECT_EQ(parent->RenderingList(), (std::vector<TControl3D*>{b, a, c}));
    // A freed child drops out of the rendering list.
    c->Free();
    EXPECT_EQ(parent->RenderingList(), (std::vector<TControl3D*>{b, a}));
}

// ---------------------------------------------------------------- ray tests

TEST(Control3DRayCast, SizeBoxIsHitAtItsEntryPoint)
{
    struct Case {
        const char* Name;
        TPoint3D Pos, Dir;
        bool Hit;
        TPoint3D At;
    };
    // A box 2 x 4 x 6 around the origin.
    const Case cases[] = {
        {"from -Z", {0, 0, -10}, {0, 0, 1}, true, {0, 0, -3}},
        {"from +X, off centre", {5, 1.5f, 2}, {-1, 0, 0}, true, {1, 1.5f, 2}},
        {"passes beside", {5, 3, 0}, {-1, 0, 0}, false, {}},
        {"points away", {0, 0, -10}, {0, 0, -1}, false, {}},
        {"starts inside", {0.5f, 0, 0}, {0, 1, 0}, true, {0.5f, 0, 0}},
    };
    // Size 2 x 4 x 6 centred on the origin spans x ±1, y ±2 and z ±3. So "from -Z" enters at z =
    // -3 and "from +X, off centre" enters at x = 1. "passes beside" misses because y = 3 lies past
    // 2.
    test::Owned<TControl3D> n(new TControl3D(nullptr));
    n->SetSize(2, 4, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Filled with 99s so that a hit must overwrite every coordinate.
        TPoint3D at(99, 99, 99);
        EXPECT_EQ(n->RayCastIntersect(c.Pos, c.Dir, at), c.Hit);
        if (c.Hit) {
            EXPECT_TRUE(NearPoint(at, c.At));
        }
    }
}

struct HitTestScene : ::testing::Test {
    void SetUp() override
    {
        context.reset(new TContext3D());
        context->SetSize(100, 100);
        viewport.reset(new TTestViewport(nullptr));
        viewport->Context = context.get();
        camera = new TCamera(nullptr);
        viewport->AddObject(camera);
        viewport->Camera = camera;
        // Both are globals read and written by the hit tests, so each test starts them afresh.
        // GlobalDistance holds the nearest hit so far and must be reset before each new pick.
        GlobalProjection = TProjection::Camera;
        GlobalDistance = MaxHitDistance;
    }
    TControl3D* AddBox(TTreeObject* AParent, const TPoint3D& APosition)
    {
        auto* box = new TControl3D(nullptr);
        // The box goes under the given parent before its position is set, so the position is
        // relative to that parent.
        AParent->AddObject(box);
        box->Position().SetPoint(APosition);
        return box;
    }
    test::Owned<TContext3D> context;
    test::Owned<TTestViewport> viewport;
    TCamera* camera = nullptr;
};

TEST_F(HitTestScene, NearestObjectOnThePickRayWins)
{
    // With identity camera and projection the centre pixel looks along +Z.
    TControl3D* far = AddBox(viewport.get(), {0, 0, 8});
    TControl3D* nearBox = AddBox(viewport.get(), {0, 0, 4});
    // far and nearBox were made under the viewport and are moved under root here. Their positions
    // below are relative to root at z = -50, which puts them at world z 8 and 4.
    TControl3D* root = AddBox(viewport.get(), {0, 0, -50}); // behind the camera: never hit
    root->AddObject(far);
    root->AddObject(nearBox);
    far->Position().SetPoint({0, 0, 58});
    nearBox->Position().SetPoint({0, 0, 54});
    EXPECT_EQ(root->ObjectAtPoint({50, 50}), nearBox);
    // The near box's front face is 0.5 before its centre at z = 4, so it is hit at distance 3.5.
    EXPECT_FLOAT_EQ(GlobalDistance, 3.5f);

    GlobalDistance = MaxHitDistance;
    // With hit tests off the near box is skipped, and the far box behind it is found.
    nearBox->SetHitTest(false);
    EXPECT_EQ(root->ObjectAtPoint({50, 50}), far);
    GlobalDistance = MaxHitDistance;
    // The corner pixel's ray runs wide of both boxes on the z axis.
    EXPECT_EQ(root->ObjectAtPoint({5, 5}), nullptr); // the ray misses both
}

TEST_F(HitTestScene, HitAtPointHandsBackTheRayAndTheWorldHit)
{
    viewport->Origin = {10, 20};
    TControl3D* box = AddBox(viewport.get(), {0, 0, 5});
    // A turn about Z, the pick ray's own axis, leaves the front face at z = 4.5.
    box->RotationAngle().SetPoint({0, 0, 45});
    TVector3D pos, dir;
    TPoint3D hit;
    ASSERT_TRUE(box->HitAtPoint({60, 70}, pos, dir, hit)); // the centre pixel once made local
    EXPECT_TRUE(NearPoint(pos.ToPoint3D(), {0, 0, 0}));
    EXPECT_TRUE(NearPoint(dir.ToPoint3D(), {0, 0, 1}));
    EXPECT_TRUE(NearPoint(hit, {0, 0, 4.5f}));
    // The box's projection no longer matches GlobalProjection, which the fixture set to Camera, so
    // the pick is refused.
    box->SetProjection(TProjection::Screen); // not the projection of this test
    EXPECT_FALSE(box->HitAtPoint({60, 70}, pos, dir, hit));
}

// ---------------------------------------------------------------- viewport, camera, light, proxy

TEST_F(HitTestScene, ChangesAskTheViewportToRenderAndContextIsFoundUpTheChain)
{
    TControl3D* box = AddBox(viewport.get(), {});
    auto* inner = new TControl3D(nullptr);
    box->AddObject(inner);
    // inner has no context of its own and finds it two levels up, at the viewport.
    EXPECT_EQ(inner->Context(), context.get());
    const int before = viewport->RenderRequests;
    inner->Position().SetX(3);
    inner->SetVisible(false);
    // One request for the position change and one for the visibility change.
    EXPECT_EQ(viewport->RenderRequests, before + 2);
    test::Owned<TControl3D> alone(new TControl3D(nullptr));
    // A node with no viewport above it has no context.
    EXPECT_EQ(alone->Context(), nullptr);
}

TEST_F(HitTestScene, RenderInternalDrawsVisibleNodesWithTheirAbsoluteMatrix)
{
    TControl3D* box = AddBox(viewport.get(), {1, 2, 3});
    auto* child = new TControl3D(nullptr);
    box->AddObject(child);
    child->Position().SetPoint({0, 0, 1});
    std::vector<TMatrix3D> seen;
    auto record = [&](TObject*, TContext3D* ctx) { seen.push_back(ctx->CurrentMatrix()); };
    box->OnRender = record;
    child->OnRender = record;
    // Each visible node's OnRender sees the context's current matrix set to that node's absolute
    // matrix: the parent first, then the child.
    box->RenderInternal();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(NearMatrix(seen[0], box->AbsoluteMatrix()));
    EXPECT_TRUE(NearMatrix(seen[1], child->AbsoluteMatrix()));
    child->SetVisible(false);
    seen.clear();
    box->RenderInternal();
    // A hidden child is skipped, so only the box renders.
    EXPECT_EQ(seen.size(), 1u);
}

TEST(Camera, ViewMatrixWithAndWithoutTarget)
{
    test::Owned<TCamera> camera(new TCamera(nullptr));
    camera->Position().SetPoint({0, 0, 10});
    // Without a target: the inverse of the node's matrix.
    EXPECT_TRUE(NearPoint(TPoint3D(0, 0, 10) * camera->CameraMatrix(), {0, 0, 0}));
    auto* target = new TDummy(nullptr);
    target->Position().SetPoint({0, 0, -5});
    camera->SetTarget(target);
    // With a target: the target lies straight ahead, along the view's -Z.
    const TPoint3D inView = TPoint3D(0, 0, -5) * camera->CameraMatrix();
    // The target at z = -5 is 15 units ahead of the camera, which in view space is (0, 0, -15).
    EXPECT_TRUE(NearPoint(inView, {0, 0, -15}, 1e-4f));
    target->Free();
    // Freeing the target clears the camera's reference to it.
    EXPECT_EQ(camera->Target(), nullptr);
}

TEST(Light, DescriptionTakesPositionAndDirectionFromTheNode)
{
    test::Owned<TLight> light(new TLight(nullptr));
    light->SetLightType(TLightType::Spot);
    light->Position().SetPoint({1, 2, 3});
    light->RotationAngle().SetPoint({0, 90, 0}); // the node's +Z turns to +X
    const TLightDescription d = light->LightDescription();
    EXPECT_EQ(d.LightType, TLightType::Spot);
    EXPECT_TRUE(NearPoint(d.Position, {1, 2, 3}));
    EXPECT_TRUE(NearPoint(d.Direction, {1, 0, 0}));
}

TEST(ProxyObject, ShowsItsSourceUntilTheSourceIsFreed)
{
    test::Owned<TProxyObject> proxy(new TProxyObject(nullptr));
    auto* source = new TControl3D(nullptr);
    source->SetSize(2, 2, 2);
    proxy->SetSourceObject(source);
    TPoint3D hit;
    // The proxy answers with its source's 2 x 2 x 2 box, which is entered at z = -1.
    EXPECT_TRUE(proxy->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hit));
    EXPECT_TRUE(NearPoint(hit, {0, 0, -1}));
    source->Free();
    EXPECT_EQ(proxy->SourceObject(), nullptr);
    // Once the source is freed the proxy has nothing to hit.
    EXPECT_FALSE(proxy->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hit));
    EXPECT_THROW(proxy->SetSourceObject(proxy.get()), EInvalidOperation);
    auto* inner = new TProxyObject(nullptr);
    proxy->AddObject(inner);
    // A proxy may not show itself, nor show a node that it sits under.
    EXPECT_THROW(inner->SetSourceObject(proxy.get()), EInvalidOperation);
}

} // namespace
} // namespace korvane
