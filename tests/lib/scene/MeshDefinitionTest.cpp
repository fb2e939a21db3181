// A mesh built from and stored to its definition: the mesh keys and instances,
// the child nodes, the vertex group's shared vertices, the material (made on
// the main thread) and the failures of loading.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Mesh.h"
#include "Korvane.DefTypes.Meta.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Group.h"
#include "Korvane.Mesh.h"
#include "Korvane.Segment.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

using namespace korvane;
using test::MessageOf;
using test::NearPoint;
using test::Owned;

namespace {

// One triangle (three vertices of their own).
TMeshDef* TriangleDef(TCustomDef* AOwner, const std::string& AId)
{
    // The Id matters: the mesh built from this definition takes it as its qualified name and
    // registers itself under it in its parent's Controls.
    auto* def = new TMeshDef(AOwner);
    def->SetId(AId);
    def->AddPolygon(T3DPolygon{TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, 1, 0)});
    return def;
}

// Non-uniform scale (1, 2, 1) and a rotation centre at the origin are fixed here, so the round
// trip can check that a scale on one axis survives.
TMeshInstanceDef* AddInstanceDef(TMeshDef* ADef, const std::string& AId, const TPoint3D& APosition,
                                 const TPoint3D& AAngles)
{
    TOwned<TMeshInstanceDef> instance = MakeOwned<TMeshInstanceDef>(ADef);
    instance->SetId(AId);
    instance->Position = APosition;
    instance->Scale = TPoint3D(1, 2, 1);
    instance->RotationAngle = AAngles;
    instance->RotationCenter = TPoint3D(0, 0, 0);
    // The instance passes to ADef, and the returned pointer is ADef's to free.
    return ADef->AddInstance(std::move(instance));
}

// A mesh that notes the thread on which each component joins it (a joining
// component is still being constructed: only its address is known).
class TThreadNotingMesh : public TKorvaneMesh {
public:
    explicit TThreadNotingMesh(TComponent* AOwner) : TKorvaneMesh(AOwner) {}
    // The joining thread is recorded before the base class is called, so the mesh still handles
    // the notification as a plain mesh does.
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        if (Operation == opInsert) {
            // The worker thread and the main thread can both reach Notification and ThreadOf, so
            // every access to FJoined takes the lock.
            std::lock_guard lock(FLock);
            FJoined[AComponent] = std::this_thread::get_id();
        }
        TKorvaneMesh::Notification(AComponent, Operation);
    }
    // Gives a default thread id, which matches no running thread, when the component never joined.
    std::thread::id ThreadOf(TComponent* AComponent)
    {
        std::lock_guard lock(FLock);
        auto it = FJoined.find(AComponent);
        return it == FJoined.end() ? std::thread::id() : it->second;
    }

private:
    std::mutex FLock;
    std::map<TComponent*, std::thread::id> FJoined;
};

} // namespace

TEST(MeshDefinition, MeshKeysAndInstancesRoundTripInOrder)
{
    Owned<TMeshDef> def(TriangleDef(nullptr, "tri"));
    // Settings are stored as named TValue entries, and loading reads each of them into the mesh
    // property of the same name.
    def->Properties().AddOrSetValue("WrapMode", TValue::From(int32_t(TMeshWrapMode::Stretch)));
    def->Properties().AddOrSetValue("FlatShading", TValue::From(true));
    def->Properties().AddOrSetValue("ShowNormals", TValue::From(true));
    def->Properties().AddOrSetValue("NormalsColor", TValue::From(TAlphaColorF::Create(0, 1, 0, 1)));
    // The Ids are chosen so that sorting them by name gives the reverse of the order of adding;
    // the checks below show that insertion order is kept.
    AddInstanceDef(def.get(), "second-first", TPoint3D(5, 0, 0), TPoint3D(0, 90, 0));
    AddInstanceDef(def.get(), "first-second", TPoint3D(0, 0, -3), TPoint3D(0, 0, 0));

    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    mesh->LoadFromDefinition(def.get());
    EXPECT_EQ(mesh->WrapMode(), TMeshWrapMode::Stretch);
    EXPECT_TRUE(mesh->FlatShading());
    EXPECT_TRUE(mesh->ShowNormals());
    EXPECT_EQ(mesh->NormalsColor(), TAlphaColor(0xFF00FF00));
    ASSERT_EQ(mesh->Instances()->Count(), 2);
    EXPECT_EQ(mesh->Instances()->Items(0)->DisplayName(), "second-first");
    EXPECT_EQ(mesh->Instances()->Items(1)->DisplayName(), "first-second");
    EXPECT_TRUE(NearPoint(mesh->Instances()->Items(0)->Position().Point(), TPoint3D(5, 0, 0)));
    EXPECT_TRUE(NearPoint(mesh->Instances()->Items(0)->Scale().Point(), TPoint3D(1, 2, 1)));
    // The cache holds three entries for the two instances.
    EXPECT_EQ(mesh->Instances()->CachedInstancesCount(), 3);
    EXPECT_EQ(mesh->MeshData().VertexBuffer().Length(), 3);
    EXPECT_EQ(mesh->QualifiedName(), "tri");
    // The definition stays the mesh's: it is standalone, so the mesh frees it.
    EXPECT_EQ(mesh->Def(), def.get());
    EXPECT_TRUE(mesh->OwnsDefinition());

    Owned<TMeshDef> stored(new TMeshDef(nullptr));
    // A raw matrix instance is added just before storing; the stored definition still has two
    // instances, so only instances that come from a definition are written.
    mesh->AddInstance(TMatrix3D::Identity()); // raw instances are not stored
    mesh->StoreToDefinition(stored.get());
    const TProperties& p = stored->Properties();
    TValue v;
    ASSERT_TRUE(p.TryGetValue("WrapMode", v));
    EXPECT_EQ(v.AsInteger(), int(TMeshWrapMode::Stretch));
    ASSERT_TRUE(p.TryGetValue("FlatShading", v));
    EXPECT_TRUE(v.AsBoolean());
    ASSERT_TRUE(p.TryGetValue("ShowNormals", v));
    EXPECT_TRUE(v.AsBoolean());
    ASSERT_TRUE(p.TryGetValue("NormalsColor", v));
    EXPECT_EQ(v.AsType<TAlphaColorF>().ToAlphaColor(), TAlphaColor(0xFF00FF00));
    ASSERT_EQ(stored->Instances().size(), 2u);
    EXPECT_EQ(stored->Instances()[0]->Id(), "second-first");
    EXPECT_EQ(stored->Instances()[1]->Id(), "first-second");
    EXPECT_TRUE(NearPoint(stored->Instances()[1]->Position, TPoint3D(0, 0, -3)));
    // The angles are compared with a looser tolerance than the positions, allowing for small drift
    // in the angles that are read back.
    EXPECT_TRUE(NearPoint(stored->Instances()[0]->RotationAngle, TPoint3D(0, 90, 0), 1e-3f));

    // Loading what was stored gives the same mesh again.
    Owned<TKorvaneMesh> again(new TKorvaneMesh(nullptr));
    // Loading the stored definition into a new mesh closes the round trip.
    again->LoadFromDefinition(stored.get());
    EXPECT_EQ(again->WrapMode(), TMeshWrapMode::Stretch);
    EXPECT_EQ(again->NormalsColor(), mesh->NormalsColor());
    ASSERT_EQ(again->Instances()->Count(), 2);
    EXPECT_EQ(again->Instances()->Items(1)->DisplayName(), "first-second");
    // Both meshes let go of their definitions here, since the Owned holders of def and stored free
    // those definitions.
    again->SetDef(nullptr);
    mesh->SetDef(nullptr);
}

TEST(MeshDefinition, ChildrenBecomeNodesAndAVertexGroupSharesItsParentsVertices)
{
    auto* def = TriangleDef(nullptr, "root");
    auto* vg = new TVertexGroupDef(def);
    vg->SetId("vg");
    // The group's indices run in reverse order, so its first index 2 can be told apart from the
    // parent's own order.
    vg->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
    // Vertex group and sub-mesh come in through AddMesh, segment and group through AddChild; the
    // children are built in the order vg, sub, seg, grp.
    def->AddMesh(vg);
    def->AddMesh(TriangleDef(def, "sub"));
    auto* segment = new TSegmentDef(def);
    segment->SetId("seg");
    def->AddChild(segment);
    auto* group = new TGroupDef(def);
    group->SetId("grp");
    def->AddChild(group);

    // The mesh is given an owner component and is freed with it, never on its own.
    Owned<TComponent> owner(new TComponent(nullptr));
    auto* mesh = new TKorvaneMesh(owner.get());
    mesh->LoadFromDefinition(def);
    ASSERT_EQ(mesh->ChildrenCount(), 4);
    auto* group0 = dynamic_cast<TKorvaneVertexGroup*>(mesh->Children(0));
    ASSERT_NE(group0, nullptr);
    EXPECT_EQ(mesh->Children(1)->ClassType(), TKorvaneMesh::StaticClass());
    EXPECT_NE(dynamic_cast<TKorvaneSegment*>(mesh->Children(2)), nullptr);
    EXPECT_NE(dynamic_cast<TKorvaneGroup*>(mesh->Children(3)), nullptr);
    // Only the two mesh children, the vertex group and sub, count as meshes; the segment and the
    // group do not.
    EXPECT_EQ(mesh->Meshes().size(), 2u);
    // Meshes and segments register under their Ids; a group keeps its own qualified name.
    for (const char* key : {"vg", "sub", "seg"}) EXPECT_EQ(mesh->Controls().count(key), 1u) << key;
    EXPECT_EQ(mesh->Controls().count("grp"), 0u);
    EXPECT_EQ(mesh->Children(0)->Owner(), mesh);

    // One vertex buffer, the group's own indices.
    EXPECT_EQ(group0->MeshData().SharedVertexBuffer(), mesh->MeshData().SharedVertexBuffer());
    ASSERT_EQ(group0->MeshData().IndexBuffer().Length(), 3);
    EXPECT_EQ(group0->MeshData().IndexBuffer().Indices(0), 2u);
    // Freeing the group leaves the parent's vertices alone.
    group0->Free();
    EXPECT_EQ(mesh->MeshData().VertexBuffer().Length(), 3);
    EXPECT_TRUE(NearPoint(mesh->MeshData().VertexBuffer().Vertices(1), TPoint3D(1, 0, 0)));
}

TEST(MeshDefinition, AnUnsupportedChildStopsLoadingWithBothNames)
{
    Owned<TMeshDef> def(TriangleDef(nullptr, "root"));
    // A plain transform definition has no node type of its own, so as a child of a mesh it stops
    // the load.
    auto* odd = new TTransformDef(def.get());
    def->AddChild(odd);
    Owned<TKorvaneMesh> mesh(new TKorvaneMesh(nullptr));
    // The mesh puts its class and method name in front of the message that comes from inside the
    // load.
    EXPECT_EQ(MessageOf([&] { mesh->LoadFromDefinition(def.get()); }),
              "TKorvaneMesh.LoadFromDefinition(): todo: TTransformDef type not supported yet in hierarchy");
    // A light definition is no mesh definition: refused as a whole, wrapped the same way.
    Owned<TGroupDef> notAMesh(new TGroupDef(nullptr));
    Owned<TKorvaneMesh> other(new TKorvaneMesh(nullptr));
    // rfind with position 0 returns 0 only when the message starts with the prefix, whatever
    // follows it.
    EXPECT_EQ(MessageOf([&] { other->LoadFromDefinition(notAMesh.get()); }).rfind("TKorvaneMesh.LoadFromDefinition(): ", 0),
              0u);
    mesh->SetDef(nullptr);
    other->SetDef(nullptr);
}

TEST(MeshDefinition, DoubleSidedMaterialMakesTheFacesTwoFaced)
{
    // Each pass builds a new model, material and mesh, so the two cases share no state.
    for (bool doubleSided : {false, true}) {
        Owned<TModelDef> model(new TModelDef());
        auto* material = new TMaterialDef();
        material->SetId("mat");
        material->DoubleSided = doubleSided;
        material->UseOpacity = true;
        material->Opacity = 0.5f;
        // The material is registered in the model under its Id, and the reference below points to
        // it, so loading finds the material through the model.
        model->AddMaterial("mat", material);
        TMeshDef* def = TriangleDef(model.get(), "tri");
        model->AddMesh(def);
        TOwned<TMaterialRefDef> ref = MakeOwned<TMaterialRefDef>();
        ref->SetReference(material);
        def->SetMaterial(std::move(ref));
        Owned<TComponent> owner(new TComponent(nullptr));
        auto* mesh = new TKorvaneMesh(owner.get());
        mesh->LoadFromDefinition(def);
        EXPECT_NE(mesh->MaterialSource(), nullptr);
        // Checked after loading: the definition's own face orientation follows the material's
        // DoubleSided flag.
        EXPECT_EQ(def->FaceOrientation(), doubleSided ? TFaceOrientation::TwoFace : TFaceOrientation::FrontFace);
        EXPECT_EQ(mesh->TwoSide(), doubleSided);
        // UseOpacity with an opacity of 0.5 makes the mesh not opaque.
        EXPECT_FALSE(mesh->Opaque());
        EXPECT_FLOAT_EQ(mesh->Opacity(), 0.5f);
        // The mesh definition belongs to the model, so the mesh does not own it.
        EXPECT_FALSE(mesh->OwnsDefinition());
    }
}

TEST(MeshDefinition, LoadedOnAWorkerTheMaterialIsMadeOnTheMainThread)
{
    Owned<TModelDef> model(new TModelDef());
    auto* material = new TMaterialDef();
    material->SetId("mat");
    model->AddMaterial("mat", material);
    TMeshDef* def = TriangleDef(model.get(), "tri");
    model->AddMesh(def);
    TOwned<TMaterialRefDef> ref = MakeOwned<TMaterialRefDef>();
    ref->SetReference(material);
    def->SetMaterial(std::move(ref));
    Owned<TComponent> owner(new TComponent(nullptr));
    // The thread-noting mesh records on which thread its material source joins it.
    auto* mesh = new TThreadNotingMesh(owner.get());

    std::atomic<bool> done{false};
    std::atomic<bool> sourceBeforeSync{false};
    std::thread::id workerId;
    std::string failure;
    // An exception escaping a std::thread function calls std::terminate, so the worker catches it
    // and keeps its message for the check below.
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        try {
            mesh->LoadFromDefinition(def);
        } catch (const Exception& e) {
            failure = e.Message();
        }
        done = true;
    });
    // Nothing is made before the main thread serves the queue.
    while (!HasPendingSynchronize() && !done) std::this_thread::yield();
    // Before the queue is served, the owner holds only the mesh and the mesh holds no component,
    // so no material source exists yet.
    sourceBeforeSync = owner->ComponentCount() > 1 || mesh->ComponentCount() > 0;
    int served = 0;
    // CheckSynchronize(10) runs queued calls on this thread; the loop counts the calls it ran and
    // keeps serving until the worker reports done.
    while (!done)
        if (CheckSynchronize(10)) ++served;
    worker.join();
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(sourceBeforeSync);
    EXPECT_GE(served, 1);
    ASSERT_NE(mesh->MaterialSource(), nullptr);
    // The material source made on the main thread is owned by the mesh.
    EXPECT_EQ(mesh->MaterialSource()->Owner(), mesh);
    EXPECT_EQ(mesh->ThreadOf(mesh->MaterialSource()), std::this_thread::get_id());
    EXPECT_NE(mesh->ThreadOf(mesh->MaterialSource()), workerId);
}
