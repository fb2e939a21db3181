#pragma once
// Model assets of asset packages read their models through the loader
// registry and store them as native model files: this unit gives the asset
// layer that service at start-up.

namespace korvane {

class IKorvaneModelAssetCodec;

// The codec the start-up installs.
IKorvaneModelAssetCodec& KorvaneModelAssetCodec();

} // namespace korvane
