#pragma once
// The options of one model load: which file (or package entry), what to import,
// how to bake animations afterwards, texture limits and extra named streams.
// Every loader, the model node and the model asset read them, so they sit
// beside the definitions.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Korvane.DefTypes.Animation.h"
#include "Platform.Classes.h"
#include "Platform.Math3D.h"
#include "Platform.Streams.h"

namespace korvane {

class TKorvaneBitmapCache;

enum class TKorvaneFileOpenFormat : uint8_t { fofLocal = 0, fofDownload = 1 };
enum class TKorvaneOAuthMode : uint8_t { Default = 0, AuthCode = 1 };

// Told the loader when its loading status changes.
using TKorvaneLoadingStatus = std::function<void(TObject* ALoader)>;

struct TKorvaneFileInfo {
    // A file path, or the name or id of the model in a package.
    std::string PathOrUID;
    // Package lookups compare the whole name, not only its file-name part.
    bool StrictFilename = false;
    // Overrides the extension of PathOrUID (with its dot, ".kvr"); empty: none.
    std::string Ext;
    TKorvaneFileOpenFormat OpenFormat = TKorvaneFileOpenFormat::fofLocal;
    TKorvaneOAuthMode OAuthMode = TKorvaneOAuthMode::Default;
    // Download and authorisation parameters, carried for loaders that download.
    std::string URL, Username, Password, ClientId, ClientSecret;
    std::string AuthorizationEndpoint, AccessTokenEndpoint, RedirectionEndpoint;
};

// A named extra stream of a load; the stream is not owned.
struct TKorvaneLoadStorage {
    std::string Name;
    TStream* Stream = nullptr;
};

struct TKorvaneLoadOptions {
    TKorvaneFileInfo FileInfo;
    // The assets package the model belongs to and the model asset to load
    // into or from; neither is owned, either may be nil.
    TObject* Package = nullptr;
    TObject* Asset = nullptr;
    bool ImportLights = true;
    bool ImportCameras = true;
    bool ImportAnimations = true;
    std::vector<std::string> AdditionalAnimations;
    // Bake the animations after loading when not empty.
    TAnimationCachingFlags Caching;
    TKorvaneLoadingStatus OnStatus;
    std::string ExtractDirectory;
    // Texture bitmaps to use instead of loading texture files; not owned.
    TKorvaneBitmapCache* BitmapCache = nullptr;
    // The largest texture width (X) and height (Y); (0, 0): no limit.
    TPoint TextureLimits;
    std::vector<TKorvaneLoadStorage> Storage;

    static TKorvaneLoadOptions Create(const std::string& APathOrUID, TObject* APackage, TObject* AAsset);
    static TKorvaneLoadOptions Create(const std::string& APathOrUID, const std::string& AExt, TObject* APackage,
                                      TObject* AAsset);
    static TKorvaneLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                      TObject* APackage, TObject* AAsset);
    static TKorvaneLoadOptions Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                      TKorvaneLoadingStatus AOnStatus, TObject* APackage, TObject* AAsset);

    // FileInfo.Ext when set, else the extension of PathOrUID from its last dot
    // (dot included; empty without one).
    std::string GetExtension() const;
    // -1 when no file of that name exists; else appends it to
    // AdditionalAnimations, sets ImportAnimations and answers its index.
    int AddAnimation(const std::string& AFilename);
    // -1 for a nil stream; else appends the entry and answers its index.
    int AddStorage(const std::string& AName, TStream* AStream);
    // The stream of the first entry of exactly that name (letter case
    // included); nil when none.
    TStream* GetStorage(const std::string& AName) const;
};

} // namespace korvane
