#pragma once
// A small model and the byte helpers the model-file tests share.

#include <cstdint>
#include <string>
#include <vector>

#include "Korvane.DefTypes.Model.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.KVR.Loader.h"
#include "ModelDefText.h"
#include "Platform.Streams.h"

namespace korvane::test {

using Bytes = std::vector<uint8_t>;

// A model with two meshes (vertices, indices, a material each), a light, a
// camera, an animation and metadata, read once through its own JSON so that
// it writes exactly what it reads.
TOwned<TModelDef> SampleModel();

// The file the exporter writes for AModel with that format and those options.
Bytes WriteKVR(TModelDef& AModel, TKorvaneKVRFormat AFormat, TKorvaneKVROptions AOptions);

// The model the ".kvr" loader reads from ABytes.
TOwned<TModelDef> ReadKVR(const Bytes& ABytes, const std::string& APath = "sample.kvr");

// A header of the given format and option byte followed by APayload.
Bytes KVRFile(uint32_t AFormat, uint8_t AOptions, const Bytes& APayload);

// ABytes compressed by zlib (AWindowBits 15) or gzip (31).
Bytes Deflate(const Bytes& ABytes, int AWindowBits = 15, int ALevel = 6);

} // namespace korvane::test
