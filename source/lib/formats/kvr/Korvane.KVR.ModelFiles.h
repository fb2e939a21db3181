#pragma once
// The model file service of the model nodes: loading into a node goes through
// the loader registry, and a node's stored copy is written as a native model
// file in its binary form, compressed. Installed at start-up, removed at shut-down.

namespace korvane::units {

void KVRModelFilesInitialize();
void KVRModelFilesFinalize();

} // namespace korvane::units
