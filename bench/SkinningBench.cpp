// Skinning on the CPU: an armature of 64 joints skins a mesh of 100,000
// vertices, each moved by 4 joints with weights, at every call (positions and
// normals). Measured beside a plain loop written here that does the same
// matrix products per vertex in single precision (the point through each
// joint's offset, the normal through its normal matrix, weighted,
// normalised) on flat arrays with the joints found by index: what the
// armature adds on top is the per-call preparation of the joints' offsets,
// the look-up of each vertex joint and the writes into the mesh's
// interleaved vertex buffer. Both results are compared before timing: every
// position and normal within 1e-4 of the other's. The repetitions are
// interleaved at random; the ratio is printed from the medians with the
// range the repetitions allow.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSpread.h"
#include "Korvane.Armature.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Skin.h"
#include "Korvane.Model.h"
#include "Korvane.Units.h"

using namespace korvane;

namespace {

constexpr int kVertices = 100000;
constexpr int kJoints = 64;
constexpr int kWeights = 4;
constexpr float kWeightValues[kWeights] = {0.4f, 0.3f, 0.2f, 0.1f};

std::string JointId(int j) { return Format("J%d", j); }

// The joint of weight slot j of vertex i: four different joints per vertex.
int JointOf(int i, int j) { return (i * 7 + j * 13) % kJoints; }

struct TScene {
    TModelDef* Def = nullptr;
    TKorvaneModel* Model = nullptr;
    TKorvaneArmature* Armature = nullptr;
    TKorvaneMesh* Mesh = nullptr;
    // The plain loop's inputs: rest positions and normals, joint indices and
    // weights per vertex, and the joints' matrices of the pose.
    std::vector<TPoint3D> Positions, Normals;
    std::vector<int> Joints;
    std::vector<float> Weights;
    std::vector<TJointSkinning> Matrices;
    // The plain loop's output.
    std::vector<float> Out;
};

TScene& Scene()
{
    static TScene scene = [] {
        TScene s;
        s.Def = new TModelDef();
        s.Def->SetId("Crowd");
        auto* mesh = new TMeshDef(s.Def);
        mesh->SetId("Skin");
        mesh->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal});
        TVertexBuffer& vertices = *mesh->VertexSource();
        vertices.SetLength(kVertices);
        for (int i = 0; i < kVertices; ++i) {
            const float a = float(i) * 0.001f;
            const TPoint3D p(std::cos(a) * (1 + float(i % 97) * 0.01f), float(i % 1000) * 0.002f, std::sin(a));
            const TPoint3D n = TPoint3D(std::cos(a), 0.2f, std::sin(a)) / std::sqrt(1.04f);
            vertices.SetVertices(i, p);
            vertices.SetNormals(i, n);
            s.Positions.push_back(p);
            s.Normals.push_back(n);
        }
        mesh->CreateIndexSource(TIndexFormat::UInt32);
        mesh->IndexSource()->SetLength(kVertices / 3 * 3);
        for (int i = 0; i < kVertices / 3 * 3; ++i) mesh->IndexSource()->SetIndices(i, uint32_t(i));
        s.Def->AddMesh(mesh);

        auto* armature = new TArmatureDef(s.Def);
        armature->SetId("Rig");
        s.Def->AddArmature(armature);
        std::vector<TJointDef*> joints;
        auto* root = new TJointDef(armature);
        root->SetId("J0");
        armature->SetRoot(root);
        joints.push_back(root);
        // A root with 63 joints in chains of 7 below it.
        for (int j = 1; j < kJoints; ++j) {
            auto* joint = new TJointDef(armature);
            joint->SetId(JointId(j));
            joint->SetTransform(TMatrix3D::CreateTranslation({0.05f, 0.02f * float(j % 7), 0}));
            TJointDef* parent = (j - 1) % 7 == 0 ? root : joints[size_t(j - 1)];
            joint->SetParent(parent);
            parent->AddJoint(joint);
            joints.push_back(joint);
        }
        auto* controller = new TControllerDef(mesh);
        controller->SetId("Skinning");
        s.Def->AddController(controller);
        auto* skin = new TSkinDef(controller);
        controller->SetSkin(skin);
        std::vector<std::vector<int32_t>> indices(kJoints);
        std::vector<std::vector<float>> weights(kJoints);
        for (int i = 0; i < kVertices; ++i)
            for (int j = 0; j < kWeights; ++j) {
                indices[size_t(JointOf(i, j))].push_back(i);
                weights[size_t(JointOf(i, j))].push_back(kWeightValues[j]);
                s.Joints.push_back(JointOf(i, j));
                s.Weights.push_back(kWeightValues[j]);
            }
        for (int j = 0; j < kJoints; ++j) {
            TJointRefDef* ref = skin->LinkJoint(joints[size_t(j)]);
            ref->SetIndices(indices[size_t(j)]);
            ref->SetWeights(weights[size_t(j)]);
        }
        skin->AddSkeleton(new TJointRefDef(root, controller, true));
        armature->AddController(controller);

        s.Model = new TKorvaneModel(nullptr);
        s.Model->LoadFromDefinition(s.Def);
        s.Armature = s.Model->GetFirstArmature();
        s.Mesh = dynamic_cast<TKorvaneMesh*>(s.Model->FindControlByDeepSearch("Skin"));
        // A pose: every joint turned a little about its own axis.
        for (int j = 0; j < kJoints; ++j) {
            auto* node = dynamic_cast<TKorvaneTransform*>(s.Model->FindControlByDeepSearch(JointId(j)));
            const TMatrix3D turn = TMatrix3D::CreateRotation({float(j % 3), 1, float(j % 5)}, 0.01f * float(j));
            node->SetTransformMatrix(turn * joints[size_t(j)]->Transform());
        }
        // The plain loop takes the pose's matrices as they are, by index.
        s.Armature->AnimateSkin(nullptr);
        for (int j = 0; j < kJoints; ++j)
            s.Matrices.push_back(TJointSkinning::Create(
                s.Armature->FindJoint(joints[size_t(j)])->GetCurrentOffsetMatrix(controller)));
        s.Out.resize(size_t(kVertices) * 6);
        return s;
    }();
    return scene;
}

// The plain loop: the same products on flat arrays, in single precision.
void PlainSkinning(TScene& s)
{
    for (int i = 0; i < kVertices; ++i) {
        const TPoint3D& p = s.Positions[size_t(i)];
        const TPoint3D& n = s.Normals[size_t(i)];
        float point[4] = {0, 0, 0, 0}, normal[3] = {0, 0, 0};
        for (int j = 0; j < kWeights; ++j) {
            const float w = s.Weights[size_t(i * kWeights + j)];
            const TJointSkinning& m = s.Matrices[size_t(s.Joints[size_t(i * kWeights + j)])];
            const TMatrix3D& o = m.Offset;
            point[0] += w * (p.X * o.m11 + p.Y * o.m21 + p.Z * o.m31 + o.m41);
            point[1] += w * (p.X * o.m12 + p.Y * o.m22 + p.Z * o.m32 + o.m42);
            point[2] += w * (p.X * o.m13 + p.Y * o.m23 + p.Z * o.m33 + o.m43);
            point[3] += w * (p.X * o.m14 + p.Y * o.m24 + p.Z * o.m34 + o.m44);
            const TMatrix3D& q = m.NormalMatrix;
            normal[0] += w * (n.X * q.m11 + n.Y * q.m21 + n.Z * q.m31);
            normal[1] += w * (n.X * q.m12 + n.Y * q.m22 + n.Z * q.m32);
            normal[2] += w * (n.X * q.m13 + n.Y * q.m23 + n.Z * q.m33);
        }
        const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        float* out = &s.Out[size_t(i) * 6];
        out[0] = point[0] / point[3];
        out[1] = point[1] / point[3];
        out[2] = point[2] / point[3];
        out[3] = normal[0] / length;
        out[4] = normal[1] / length;
        out[5] = normal[2] / length;
    }
}

// Both give the same vertices, within rounding.
bool SameResults(TScene& s)
{
    s.Armature->AnimateSkin(nullptr);
    PlainSkinning(s);
    const TVertexBuffer& vertices = s.Mesh->MeshData().VertexBuffer();
    for (int i = 0; i < kVertices; ++i) {
        const float* out = &s.Out[size_t(i) * 6];
        if ((vertices.Vertices(i) - TPoint3D(out[0], out[1], out[2])).Length() > 1e-4f ||
            (vertices.Normals(i) - TPoint3D(out[3], out[4], out[5])).Length() > 1e-4f) {
            std::printf("vertex %d differs\n", i);
            return false;
        }
    }
    return true;
}

void BM_AnimateSkin(benchmark::State& state)
{
    TScene& s = Scene();
    for (auto _ : state) {
        s.Armature->AnimateSkin(nullptr);
        benchmark::DoNotOptimize(s.Mesh->MeshData().VertexBuffer().Buffer());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_AnimateSkin)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

void BM_PlainLoop(benchmark::State& state)
{
    TScene& s = Scene();
    for (auto _ : state) {
        PlainSkinning(s);
        benchmark::DoNotOptimize(s.Out.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

} // namespace

int main(int argc, char** argv)
{
    korvane::TUnitsScope units;
    if (!SameResults(Scene())) {
        std::printf("the armature and the plain loop disagree: no timing\n");
        return 1;
    }
    std::printf("%d vertices of %d weights against %d joints; results agree\n", kVertices, kWeights, kJoints);
    korvane::bench::TSpreadReporter reporter("items_per_second");
    korvane::bench::TInterleavedArgs args(argc, argv);
    const int result = korvane::bench::RunBenchmarks(args.Count(), args.Values(), reporter, [&] {
        std::printf("\nWall time; medians of interleaved repetitions, slowest and fastest in brackets.\n");
        korvane::bench::PrintRateRatio(reporter, "BM_AnimateSkin", "BM_PlainLoop", "skinning", 1e-6,
                                       "M vertices/s");
    });
    Scene().Model->Free();
    return result;
}
