// The service the definitions reach texture assets through, as the asset
// layer installs it at start-up. The definitions' and materials' tests use a
// double of it; what only the real one does is checked here.
#include <gtest/gtest.h>

#include "Korvane.AssetsManager.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;

namespace {
const char* const ServiceAssetId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
} // namespace

TEST(TextureAssetService, NamesAndStandaloneAssets)
{
    ITextureAssetService& service = TextureAssetService();
    struct Case {
        const char* Type;
        bool Texture;
    };
    const Case cases[] = {
        {"TKorvaneTextureAsset", true},
        {"Korvane.AssetsManager.TKorvaneTextureAsset", true},
        {"TKorvaneModelAsset", false},
        {"Korvane.AssetsManager.TKorvaneModelAsset", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(service.IsTextureAssetType(c.Type), c.Texture) << c.Type;

    TOwned<ITextureAsset> asset = service.CreateStandalone();
    auto* texture = dynamic_cast<TKorvaneTextureAsset*>(asset->AsObject());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Group(), nullptr);
    EXPECT_EQ(MessageOf([&] { asset->FromJSON(*TJSONObject::ParseJSONObject(R"({"Filename": "a.png"})")); }),
              "failed to load asset - id not set");
    EXPECT_EQ(MessageOf([&] { asset->ImportFromStream(""); }), "AssetsManager.TextureAsset - filename empty");
    // An import's name is the original file name, its file-name part the file name.
    asset->ImportFromStream("tex\\wood 1.png");
    EXPECT_EQ(asset->OriginalFilename(), "tex\\wood 1.png");
    EXPECT_EQ(asset->Filename(), "wood 1.png");
}

TEST(TextureAssetService, PackagesFindOrAddTheirTextures)
{
    ITextureAssetService& service = TextureAssetService();
    const TGUID id = StringToGUID(ServiceAssetId);
    // A layout of its own: group 1 holds the textures.
    TKorvaneAssetsPackage package;
    package.Clear(false);
    package.AddGroup(nullptr);
    package.AddGroup(TKorvaneTextureAsset::CreateInGroup);
    TKorvaneAsset owner(nullptr);
    owner.AddSubGroup(nullptr);
    TKorvaneAssetsGroup* ownTextures = owner.AddSubGroup(TKorvaneTextureAsset::CreateInGroup);

    // The owner asset's texture sub-group: added once, found after.
    bool added = false;
    ITextureAsset* first = service.FindOrAddInPackage(package, &owner, id, added);
    EXPECT_TRUE(added);
    ASSERT_EQ(ownTextures->Count(), 1);
    EXPECT_EQ(first->AsObject(), ownTextures->Items(0));
    EXPECT_FALSE(first->IsStandalone());
    EXPECT_EQ(service.FindOrAddInPackage(package, &owner, id, added), first);
    EXPECT_FALSE(added);
    EXPECT_EQ(package.GetGroup(1)->Count(), 0) << "not the package's own group";

    // Without an owner: the package's own group.
    ITextureAsset* own = service.FindOrAddInPackage(package, nullptr, id, added);
    EXPECT_TRUE(added);
    EXPECT_NE(own, first);
    EXPECT_EQ(package.GetGroup(1)->Count(), 1);

    // An owner without a texture sub-group is an error.
    TKorvaneAsset bare(nullptr);
    EXPECT_EQ(MessageOf([&] { service.FindOrAddInPackage(package, &bare, id, added); }),
              std::string("invalid group name \"1\" for asset \"") + ServiceAssetId + "\"");

    // A package as an object and back; other objects are no package.
    TObject* object = service.PackageObject(&package);
    EXPECT_EQ(service.AsPackage(object), &package);
    EXPECT_EQ(service.AsPackage(&owner), nullptr);
}
