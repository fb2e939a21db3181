/*
 * Builds the shared sample model from JSON text, writes models to KVR bytes with the exporter and
 * reads them back with the ".kvr" loader, all through in-memory streams so no file is touched.
 * MeshText serializes one generated mesh to JSON, and SampleModel splices two such meshes into a
 * larger model document before handing it to SettledModel. KVRFile and Deflate let tests build
 * files the exporter would not write: any header and payload, raw or compressed.
 */
#include "KVRTestSupport.h"

#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "Korvane.DefTypes.Material.h"
#include "Platform.JSON.h"
#include "Platform.MeshBuffers.h"
#include "Platform.SysUtils.h"

namespace korvane::test {

namespace {

// Each mesh gets six vertices with normal (0,0,1), with x offset by AIndex so the two meshes
// differ; the indices (i*5)%6 give 0,5,4,3,2,1, a permutation that uses every vertex once.
std::string MeshText(int AIndex)
{
    TMeshDef mesh(nullptr);
    // "Mesh_0" and "Mesh_1" are the ids the camera Owner and the animation Reference name in
    // SampleModel, and "Mat_%d" matches its material ids.
    mesh.SetId(Format("Mesh_%d", AIndex));
    TVertexBuffer vb(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 6);
    TIndexBuffer ib(6, TIndexFormat::UInt32);
    for (int32_t i = 0; i < 6; ++i) {
        const float x = float(i) * 0.25f + float(AIndex), y = float(i % 3) * 0.125f;
        vb.SetVertices(i, {x, y, -x * y});
        vb.SetNormals(i, TPoint3D(0, 0, 1));
        vb.SetTexCoord0(i, {x * 0.1f, y * 0.3f});
        ib.SetIndices(i, uint32_t((i * 5) % 6));
    }
    mesh.SetVertices(&vb);
    mesh.SetIndices(&ib);
    auto material = MakeOwned<TMaterialRefDef>();
    material->SetId(Format("Mat_%d", AIndex));
    mesh.SetMaterial(std::move(material));
    // The mesh is serialized here, while vb and ib are still in scope.
    return mesh.ToJSON()->ToJSON();
}

} // namespace

TOwned<TModelDef> SampleModel()
{
    // Id "Sample" is what the loader tests expect back, and the title escapes put non-ASCII text
    // through the metadata.
    const std::string text =
        R"({"Type": "Korvane.DefTypes.TModelDef", "Id": "Sample", "Filename": "sample+model.kvr", "Children": [)" +
        MeshText(0) + "," + MeshText(1) +
        R"(], "Materials": [{"Type": "Default", "Id": "Mat_0", "Kind": 2, "Diffuse": "1 0.5 0.25 1"},)"
        R"({"Type": "Default", "Id": "Mat_1", "Kind": 2, "Diffuse": "0.1 0.2 0.3 0.4"}],)"
        R"("Lights": [{"Id": "Sun", "LightType": "Spot", "Intensity": 40, "SpotCutOff": 0.35}],)"
        R"("Cameras": [{"Id": "Cam", "Owner": "Mesh_1", "FOV": 60}],)"
        R"("Animations": [{"Id": "Walk", "Stages": [{"Id": "S0", "Reference": "Mesh_0", "Interpolators": [)"
        R"({"Type": "Korvane.DefTypes.TPoint3DInterpolatorDef", "Id": "Move", "Path": "Position.Point",)"
        R"("Duration": 1.5, "Keys": [{"Key": 0, "Interpolation": 1, "Value": "0 1 0"},)"
        R"({"Key": 1, "Interpolation": 1, "Value": "2 -1 0.5"}]}]}]}],)"
        R"("MetaData": {"Title": "Sample \u00e9\u4e2d", "Polygons": 4}})";
    return SettledModel(text);
}

// The returned vector is the whole file, header included.
Bytes WriteKVR(TModelDef& AModel, TKorvaneKVRFormat AFormat, TKorvaneKVROptions AOptions)
{
    TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
    exporter->SetFormat(AFormat);
    exporter->SetOptions(AOptions);
    TBytesStream stream;
    exporter->SaveToStream(&AModel, &stream);
    return stream.Bytes();
}

TOwned<TModelDef> ReadKVR(const Bytes& ABytes, const std::string& APath)
{
    TBytesStream stream(ABytes);
    // APath is only handed to the loader as the model's path; the bytes come from the stream and
    // the owner is null.
    return TKorvaneLoader::GetLoaderByExtension(".kvr")->LoadModelDefFromStream(&stream, nullptr, APath);
}

Bytes KVRFile(uint32_t AFormat, uint8_t AOptions, const Bytes& APayload)
{
    // Options come from the raw byte and the payload is appended unchecked, so tests can build
    // headers and bodies the exporter never writes.
    TKorvaneKVRHeader header = TKorvaneKVRHeader::Create(false, static_cast<TKorvaneKVRFormat>(AFormat));
    header.Options = KVROptionsFromByte(AOptions);
    const auto bytes = header.ToBytes();
    Bytes file(bytes.begin(), bytes.end());
    file.insert(file.end(), APayload.begin(), APayload.end());
    return file;
}

// Uses memLevel 8 and the default strategy; a window of 15 gives a zlib wrapper and 31 (15+16) a
// gzip one.
Bytes Deflate(const Bytes& ABytes, int AWindowBits, int ALevel)
{
    z_stream z{};
    if (deflateInit2(&z, ALevel, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound plus slack lets one Z_FINISH call finish; with a smaller buffer deflate would
    // not reach Z_STREAM_END and this throws.
    Bytes out(deflateBound(&z, uLong(ABytes.size())) + 32);
    z.next_in = const_cast<Bytef*>(ABytes.data());
    z.avail_in = uInt(ABytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream state.
    const size_t written = size_t(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END || written > out.size()) throw std::runtime_error("deflate did not finish");
    out.resize(written);
    return out;
}

} // namespace korvane::test
