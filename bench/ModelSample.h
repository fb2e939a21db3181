#pragma once
// The model of about 50 MB of JSON text that the model benchmarks read and
// write: meshes with vertex data and materials, lights, cameras, an armature
// with a joint tree, skinned controllers and animations.
// Header-only: each bench/*.cpp is a program of its own.

#include <string>

#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Model.h"
#include "Platform.JSON.h"
#include "Platform.MeshBuffers.h"
#include "Platform.SysUtils.h"

namespace korvane::bench {

inline constexpr size_t TargetBytes = 50'000'000;
inline constexpr int MeshVertices = 300;
inline constexpr int JointBranches = 8;
inline constexpr int JointDepth = 8;

inline std::string JointId(int ABranch, int ADepth) { return Format("J_%d_%d", ABranch, ADepth); }

// Gives AMesh AVertices vertices (position, normal, texture coordinate) on a
// curved grid of rows of ARow, AStep apart and shifted by AShift along x, and
// as many indices, scattered.
inline void SetGridMesh(TMeshDef& AMesh, int32_t AVertices, int32_t ARow, float AStep, float AShift)
{
    TVertexBuffer vb(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0},
                     AVertices);
    TIndexBuffer ib(AVertices, TIndexFormat::UInt32);
    for (int32_t i = 0; i < AVertices; ++i) {
        const float x = float(i % ARow) * AStep + AShift, y = float(i / ARow) * AStep;
        vb.SetVertices(i, {x, y, x * y * 0.5f});
        vb.SetNormals(i, TPoint3D(-y, -x, 1).Normalize());
        vb.SetTexCoord0(i, {x * 0.1f, y * 0.1f});
        ib.SetIndices(i, uint32_t((i * 7) % AVertices));
    }
    AMesh.SetVertices(&vb);
    AMesh.SetIndices(&ib);
}

// One mesh of MeshVertices vertices (position, normal, texture coordinate)
// and as many indices, as its JSON text.
inline std::string MeshText(int AIndex)
{
    TMeshDef mesh(nullptr);
    mesh.SetId(Format("Mesh_%d", AIndex));
    SetGridMesh(mesh, MeshVertices, 20, 0.05f, float(AIndex));
    auto material = MakeOwned<TMaterialRefDef>();
    material->SetId(Format("Mat_%d", AIndex));
    mesh.SetMaterial(std::move(material));
    return mesh.ToJSON()->ToJSON();
}

// A mesh definition "Big" of AVertices vertices (position, normal, texture
// coordinate) on a grid of rows of 1000, and as many indices, as its JSON text.
inline std::string BigMeshText(int32_t AVertices)
{
    TMeshDef mesh(nullptr);
    mesh.SetId("Big");
    SetGridMesh(mesh, AVertices, 1000, 0.01f, 0);
    return mesh.ToJSON()->ToJSON();
}

inline std::string JointTree()
{
    std::string branches;
    for (int b = 0; b < JointBranches; ++b) {
        std::string chain;
        for (int d = JointDepth - 1; d >= 0; --d)
            chain = R"({"Id": ")" + JointId(b, d) + R"(", "Transform": "1 0 0 0 0 1 0 0 0 0 1 0 0 1 0 1")" +
                    (chain.empty() ? "" : R"(, "Joints": [)" + chain + "]") + "}";
        branches += (b ? "," : "") + chain;
    }
    return R"({"Id": "Hips", "Joints": [)" + branches + "]}";
}

inline std::string Keys(int ACount, const char* AValue)
{
    std::string keys;
    for (int k = 0; k < ACount; ++k)
        keys += Format(R"(%s{"Key": %d, "Interpolation": 1, "Value": "%s"})", k ? "," : "", k, AValue);
    return keys;
}

// The parts of a model around AMeshes meshes.
inline std::string ModelText(int AMeshes)
{
    std::string text = R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "Big", "Filename": "big+model.kvr",)";
    text += R"("Children": [)";
    for (int i = 0; i < AMeshes; ++i) {
        if (i) text += ',';
        text += MeshText(i);
    }
    text += R"(], "Materials": [)";
    for (int i = 0; i < AMeshes; ++i)
        text += Format(R"(%s{"Type": "Default", "Id": "Mat_%d", "Kind": 2, "Diffuse": "1 0.5 0.25 1"})",
                       i ? "," : "", i);
    text += R"(], "Lights": [)";
    for (int i = 0; i < AMeshes / 10; ++i)
        text += Format(R"(%s{"Id": "Light_%d", "LightType": "Spot", "Intensity": 40})", i ? "," : "", i);
    text += R"(], "Cameras": [)";
    for (int i = 0; i < AMeshes / 10; ++i)
        text += Format(R"(%s{"Id": "Cam_%d", "Owner": "%s", "FOV": 60})", i ? "," : "", i,
                       JointId(i % JointBranches, i % JointDepth));
    text += R"(], "Armatures": [{"Id": "Rig", "Root": )" + JointTree() + "}]";
    text += R"(, "Controllers": [)";
    for (int i = 0; i < AMeshes; ++i) {
        std::string linked;
        for (int j = 0; j < 4; ++j)
            linked += Format(R"(%s{"Joint": "%s", "Weights": "0.5 0.25", "Indices": "%d %d"})", j ? "," : "",
                             JointId((i + j) % JointBranches, j), j, j + 1);
        text += Format(R"(%s{"Id": "Skin_%d", "Target": "Mesh_%d", "Skin": {"Id": "S_%d", "LinkedJoints": [%s],)"
                       R"( "Skeletons": ["Hips"]}})",
                       i ? "," : "", i, i, i, linked);
    }
    text += R"(], "Animations": [)";
    for (int a = 0; a < AMeshes / 20; ++a) {
        std::string stages;
        for (int s = 0; s < 16; ++s)
            stages += Format(R"(%s{"Id": "Stage_%d", "Reference": "%s", "Interpolators": [)"
                             R"({"Type": "Korvane.DefTypes.TPoint3DInterpolatorDef", "Id": "Move", "Path": )"
                             R"("Position.Point", "Duration": 1, "Keys": [%s]}]})",
                             s ? "," : "", s, JointId(s % JointBranches, s / JointBranches), Keys(30, "0 1 0"));
        text += Format(R"(%s{"Id": "Anim_%d", "Stages": [%s]})", a ? "," : "", a, stages);
    }
    text += R"(], "MetaData": {"Title": "Big", "Polygons": 1000000}})";
    return text;
}

// The model's own written text of about TargetBytes.
inline const std::string& BigModelText()
{
    static const std::string text = [] {
        const size_t perMesh = ModelText(20).size() / 20;
        TModelDef model;
        model.FromJSON(*TJSONObject::ParseJSONObject(ModelText(int(TargetBytes / perMesh))));
        return model.ToJSON()->ToJSON();
    }();
    return text;
}

} // namespace korvane::bench
