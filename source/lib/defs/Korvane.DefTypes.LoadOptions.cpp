/*
 * Builds load options through a chain of Create overloads; each calls a shorter overload and sets
 * one more field. Also answers three lookups on the options: the effective extension, adding
 * animation files, and named extra streams.
 */
#include "Korvane.DefTypes.LoadOptions.h"

#include <filesystem>
#include <system_error>

#include "Korvane.DefTypes.Assets.h"

namespace korvane {

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, TObject* APackage, TObject* AAsset)
{
    // Every field not set here keeps its default member value.
    TKorvaneLoadOptions result;
    result.FileInfo.PathOrUID = APathOrUID;
    result.Package = APackage;
    result.Asset = AAsset;
    return result;
}

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, const std::string& AExt,
                                                TObject* APackage, TObject* AAsset)
{
    TKorvaneLoadOptions result = Create(APathOrUID, APackage, AAsset);
    result.FileInfo.Ext = AExt;
    return result;
}

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                                TObject* APackage, TObject* AAsset)
{
    TKorvaneLoadOptions result = Create(APathOrUID, APackage, AAsset);
    result.Caching = ACaching;
    return result;
}

TKorvaneLoadOptions TKorvaneLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                                TKorvaneLoadingStatus AOnStatus, TObject* APackage,
                                                TObject* AAsset)
{
    TKorvaneLoadOptions result = Create(APathOrUID, ACaching, APackage, AAsset);
    result.OnStatus = std::move(AOnStatus);
    return result;
}

std::string TKorvaneLoadOptions::GetExtension() const
{
    // An explicit Ext wins even when PathOrUID carries a different extension.
    return FileInfo.Ext.empty() ? ExtractAssetFileExt(FileInfo.PathOrUID) : FileInfo.Ext;
}

int TKorvaneLoadOptions::AddAnimation(const std::string& AFilename)
{
    std::error_code error;
    // Because the error_code overload is used, is_regular_file does not throw. A failed check, a
    // directory or a missing path all return -1 and leave the options unchanged. The same file
    // added twice gets two indices.
    if (AFilename.empty() || !std::filesystem::is_regular_file(AFilename, error)) return -1;
    ImportAnimations = true;
    AdditionalAnimations.push_back(AFilename);
    return static_cast<int>(AdditionalAnimations.size()) - 1;
}

int TKorvaneLoadOptions::AddStorage(const std::string& AName, TStream* AStream)
{
    if (!AStream) return -1;
    // Duplicate names are kept as separate entries. GetStorage then returns the first one.
    Storage.push_back({AName, AStream});
    return static_cast<int>(Storage.size()) - 1;
}

TStream* TKorvaneLoadOptions::GetStorage(const std::string& AName) const
{
    for (const TKorvaneLoadStorage& entry : Storage)
        if (entry.Name == AName) return entry.Stream;
    return nullptr;
}

} // namespace korvane
