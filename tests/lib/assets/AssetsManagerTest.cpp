/*
 * Checks the parts of the assets layer below packages on file: URLEncode and URLDecode in both
 * directions, a texture asset's imports and JSON, and the pictures it decodes through the image
 * library. It also checks a package's groups, its asset lookups by id and its modify events. Each
 * test builds its own objects on the stack or as owned values. Errors are checked by exception
 * type, or by exact message through MessageOf.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Korvane.AssetsManager.h"
#include "Korvane.Imaging.Types.h"
#include "SampleImageFiles.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;

namespace {

// Parses JSON text into an owned object, so FromJSON can be given hand-written documents.
std::unique_ptr<TJSONObject> Obj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

const char* const Guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

} // namespace

TEST(AssetsManager, URLEncoding)
{
    struct Case {
        const char* Plain;
        const char* Encoded;
    };
    // Each case must round-trip: encoding the plain text gives the encoded form, and decoding that
    // gives the plain text back. Space becomes "+", and "~", "+", "/" and non-ASCII bytes are
    // percent-encoded; the empty string stays empty.
    const Case cases[] = {
        {"C:\\my model.kvr", "C%3A%5Cmy+model.kvr"},
        {"a-z_A.Z~0@!$'()*", "a-z_A.Z%7E0@!$'()*"},
        {"wood+1/ü.png", "wood%2B1%2F%C3%BC.png"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(URLEncode(c.Plain), c.Encoded);
        EXPECT_EQ(URLDecode(c.Encoded), c.Plain);
    }
    EXPECT_EQ(URLDecode("%41%3a"), "A:") << "either letter case of hexadecimal digits";
    // Truncated escapes, and escapes with a digit that is not hexadecimal, raise EConvertError.
    for (const char* bad : {"%", "%4", "%G1", "ab%4"})
        EXPECT_THROW(URLDecode(bad), EConvertError) << bad;
}

TEST(AssetsManager, TextureAssetJSONAndImports)
{
    TKorvaneTextureAsset asset(nullptr);
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { asset.ImportFromStream(""); }),
              "AssetsManager.TextureAsset - filename empty");
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { asset.ImportFromCachedBitmap("", nullptr); }),
              "AssetsManager.TextureAsset - filename empty");
    asset.SetId(StringToGUID(Guid));
    // No such file exists. The import records the path and derives Filename and Extension from it.
    asset.ImportFromStream("C:\\tex\\wood 1.png");
    EXPECT_EQ(asset.OriginalFilename(), "C:\\tex\\wood 1.png");
    EXPECT_EQ(asset.Filename(), "wood 1.png");
    EXPECT_EQ(asset.Extension(), ".png") << "an asset without group takes the extension";
    EXPECT_FALSE(asset.Cached());
    EXPECT_TRUE(asset.GetBitmap()->IsEmpty()) << "no such file: the picture stays empty";
    // Filename and OriginalFilename are URL-encoded in the JSON: "wood 1.png" becomes
    // "wood+1.png", and the backslashes become %5C.
    EXPECT_EQ(asset.ToJSON()->ToJSON(),
              std::string(R"({"Type":"Korvane.AssetsManager.TKorvaneTextureAsset","Id":")") + Guid +
                  R"(","Version":"1.3","Filename":"wood+1.png","Extension":".png",)"
                  R"("OriginalFilename":"C%3A%5Ctex%5Cwood+1.png"})");

    TKorvaneTextureAsset read(nullptr);
    read.FromJSON(*asset.ToJSON());
    EXPECT_EQ(read.ToJSON()->ToJSON(), asset.ToJSON()->ToJSON());
    // JSON without an Id fails with a plain exception, and an Id that is not a GUID raises
    // EConvertError.
    EXPECT_EQ(MessageOf([&] { read.FromJSON(*Obj(R"({"Filename": "x"})")); }), "failed to load asset - id not set");
    EXPECT_THROW(read.FromJSON(*Obj(R"({"Id": "not a guid"})")), EConvertError);

    // A cached bitmap is kept itself (not copied), and the asset frees it.
    TKorvaneTextureAsset cached(nullptr);
    auto bitmap = MakeOwned<TBitmap>(3, 2);
    TBitmap* kept = bitmap.get();
    // Ownership moves into the asset. The pointer comparison below shows it keeps this very bitmap
    // instead of a copy.
    cached.ImportFromCachedBitmap("/pics/stone.jpg", std::move(bitmap));
    EXPECT_EQ(cached.GetBitmap(), kept);
    EXPECT_TRUE(cached.Cached());
    EXPECT_TRUE(cached.IsStandalone());
    EXPECT_EQ(cached.Extension(), ".jpg");
    EXPECT_EQ(cached.Filename(), "stone.jpg");

    // A stream's picture becomes the cached bitmap with the cache flag only.
    TBitmap picture(5, 4);
    picture.Clear(0xFF102030);
    const std::vector<uint8_t> png = picture.SaveToPNGMemory();
    TMemoryStream stream;
    stream.WriteBuffer(png.data(), int64_t(png.size()));
    stream.SetPosition(0);
    TKorvaneTextureAsset streamed(nullptr);
    streamed.ImportFromStream("a.png", &stream);
    EXPECT_FALSE(streamed.Cached());
    // Only with aifCacheBitmap is the asset marked cached; its bitmap then has the width 5 of the
    // picture in the stream.
    streamed.ImportFromStream("a.png", &stream, aifCacheBitmap);
    EXPECT_TRUE(streamed.Cached());
    EXPECT_EQ(streamed.GetBitmap()->Width(), 5);
    TMemoryStream junk;
    junk.WriteBuffer("junk", 4);
    junk.SetPosition(0);
    // Bytes that are no picture raise EReadError when caching is asked for.
    EXPECT_THROW(streamed.ImportFromStream("b.png", &junk, aifCacheBitmap), EReadError);
}

TEST(AssetsManager, TextureAssetLoadsDDSAndTGAThroughTheImageLibrary)
{
    // A 2 x 1 24-bit TGA stored bottom-up, and a 4 x 4 DXT1 DDS of one opaque colour.
    const std::vector<uint8_t> tga = test::TinyTGA();
    const std::vector<uint8_t> dds = test::TinyRedDDS();
    const struct {
        const char* Name;
        const std::vector<uint8_t>& Bytes;
        int Width;
        uint32_t Pixel;
    } cases[] = {{"a.tga", tga, 2, 0xFF102030}, {"b.DDS", dds, 4, 0xFFFF0000}};
    // Each case decodes from memory with caching on. The top-left pixel is read through a read
    // mapping, which is released before the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        stream.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
        stream.SetPosition(0);
        TKorvaneTextureAsset asset(nullptr);
        asset.ImportFromStream(c.Name, &stream, aifCacheBitmap);
        TBitmap* bitmap = asset.GetBitmap();
        ASSERT_EQ(bitmap->Width(), c.Width);
        TBitmapData data;
        ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
        EXPECT_EQ(data.GetPixel(0, 0), c.Pixel);
        bitmap->Unmap(data);
    }
    TMemoryStream broken;
    // Only the first 20 bytes of the TGA: the truncated file raises EImagingError.
    broken.WriteBuffer(tga.data(), 20);
    broken.SetPosition(0);
    TKorvaneTextureAsset asset(nullptr);
    EXPECT_THROW(asset.ImportFromStream("c.tga", &broken, aifCacheBitmap), EImagingError);
}

TEST(AssetsManager, PackagesGroupsAndLookups)
{
    TKorvaneAssetsPackage package;
    // Clear(false) drops the ten standard groups, so the two groups added next sit at indices 0
    // and 1.
    EXPECT_EQ(package.GroupCount(), 10) << "a package starts with the standard groups";
    package.Clear(false);
    TKorvaneAssetsGroup* models = package.AddGroup(nullptr);
    TKorvaneAssetsGroup* textures = package.AddGroup(TKorvaneTextureAsset::CreateInGroup);
    // Adding a group for a class that already has one returns the existing group.
    EXPECT_EQ(package.AddGroup(TKorvaneTextureAsset::CreateInGroup), textures) << "one group per class";
    std::vector<std::string> events;
    TObject* lastItem = nullptr;
    package.OnModifyBefore = [&](TObject* p, TKorvanePackageEvent e, TObject*) {
        events.push_back(p == &package && e == TKorvanePackageEvent::AssetAdd ? "before" : "?");
    };
    package.OnModifyAfter = [&](TObject*, TKorvanePackageEvent, TObject* AItem) {
        events.push_back("after");
        lastItem = AItem;
    };
    // Out-of-range numbers give nullptr; with two groups, only 0 and 1 exist.
    EXPECT_EQ(package.GetGroup(-1), nullptr);
    EXPECT_EQ(package.GetGroup(2), nullptr);
    EXPECT_EQ(package.GetGroup(1), textures);

    const TGUID id = StringToGUID(Guid);
    // The models group has no factory, so AddEmptyAsset makes nothing and fires no event.
    EXPECT_EQ(models->AddEmptyAsset(id), nullptr) << "no asset class";
    EXPECT_TRUE(events.empty());
    TKorvaneAsset* added = textures->AddEmptyAsset(id);
    ASSERT_NE(dynamic_cast<TKorvaneTextureAsset*>(added), nullptr);
    EXPECT_EQ(added->Id(), id);
    EXPECT_EQ(added->Package(), &package);
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(lastItem, added) << "the asset added is the item after";
    // With no owner, number 1 is the package's texture group. An empty GUID or another group
    // number finds nothing.
    EXPECT_EQ(package.GetOwnerAssetFromId(nullptr, 1, id), added);
    EXPECT_EQ(package.GetOwnerAssetFromId(nullptr, 1, TGUID()), nullptr);
    EXPECT_EQ(package.GetOwnerAssetFromId(nullptr, 5, id), nullptr);

    // An owner asset's sub-groups; a missing one is an error.
    TKorvaneAsset owner(models);
    // This asset is made directly on the models group and has no sub-groups yet, so GetSubGroup(0)
    // is null and a lookup in its sub-group 1 throws.
    owner.SetId(id);
    EXPECT_EQ(owner.GetSubGroup(0), nullptr);
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { package.GetOwnerAssetFromId(&owner, 1, id); }),
              std::string("invalid group name \"1\" for asset \"") + Guid + "\"");
    owner.AddSubGroup(nullptr);
    // The texture sub-group lands at index 1, after the one added with no factory, which matches
    // the number 1 used in the lookups.
    TKorvaneAssetsGroup* ownTextures = owner.AddSubGroup(TKorvaneTextureAsset::CreateInGroup);
    EXPECT_EQ(package.GetOwnerAssetFromId(&owner, 1, id), nullptr) << "not in the package's own group";
    TKorvaneAsset* own = ownTextures->AddEmptyAsset(id);
    EXPECT_EQ(package.GetOwnerAssetFromId(&owner, 1, id), own);
    // Four events: a before and an after for each texture asset, the one in the package's group
    // and the one in the owner's sub-group.
    EXPECT_EQ(events.size(), 4u) << "a sub-group's changes are the package's";
}
