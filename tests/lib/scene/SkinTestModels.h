#pragma once
// Small skinned models for the scene tests: a mesh "Bar" skinned to the
// armature "Rig" of "Root" and its child "Tip", and a clip that bends "Tip".

#include <algorithm>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Skin.h"
#include "SkinnedModelDefs.h"

namespace korvane::test {

inline TMatrix3D Translation(float X, float Y) { return TMatrix3D::CreateTranslation({X, Y, 0}); }

// A quarter turn about Z.
inline const TMatrix3D Turn = TMatrix3D::CreateRotationZ(float(std::numbers::pi / 2));

// One vertex of the skinned bar: rest position and its weights by joint Id.
struct TVertexCase {
    TPoint3D Position;
    std::vector<std::pair<std::string, float>> Weights;
};

inline const TPoint3D Up(0, 1, 0);

// A model of one mesh "Bar" of AVertices (normals up), skinned by "Skin" to
// the armature "Rig": "Root" at the origin and its child "Tip" two units
// along X.
inline TModelDef* RigModel(const std::vector<TVertexCase>& AVertices)
{
    auto* model = new TModelDef();
    model->SetId("Rigged");
    std::vector<TPoint3D> positions;
    for (const TVertexCase& v : AVertices) positions.push_back(v.Position);
    // Triangles through the vertices in order, the last one repeated.
    const int n = int(AVertices.size());
    std::vector<uint32_t> indices;
    for (int i = 0; i < (n + 2) / 3 * 3; ++i) indices.push_back(uint32_t(std::min(i, n - 1)));
    TMeshDef* mesh = AddSkinnedMesh(model, "Bar", positions, Up, indices);
    TArmatureDef* armature = AddArmature(model, "Rig");
    TJointDef* root = AddJoint(armature, nullptr, "Root", TMatrix3D::Identity());
    TJointDef* tip = AddJoint(armature, root, "Tip", Translation(2, 0));
    std::vector<TJointWeights> weights;
    for (TJointDef* joint : {root, tip}) {
        weights.push_back({joint, {}, {}});
        for (int i = 0; i < n; ++i)
            for (const auto& [id, w] : AVertices[size_t(i)].Weights)
                if (id == joint->Id()) {
                    weights.back().Vertices.push_back(i);
                    weights.back().Weights.push_back(w);
                }
    }
    AddSkin(model, mesh, "Skin", root, weights);
    return model;
}

// A clip "Bend" of ASeconds that turns "Tip" a quarter turn about Z through
// an eighth turn at its midpoint, once or (ALoop) over and over.
inline TAnimationDef* AddBend(TModelDef* AModel, float ASeconds, bool ALoop = false)
{
    const TMatrix3D at = Translation(2, 0);
    return AddTransformClip(AModel, "Bend", AModel->FindJointById("Tip"), ASeconds,
                            {{0, at},
                             {0.5f, TMatrix3D::CreateRotationZ(float(std::numbers::pi / 4)) * at},
                             {1, Turn * at}},
                            ALoop);
}

} // namespace korvane::test
