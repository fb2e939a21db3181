/*
 * Checks how TTextureDef and TSamplerDef write and read JSON, how a texture reads its asset and
 * what each refused asset reports, how bitmap instances are lent or cloned under flipping, how
 * assets are found in or added to a model's package, and who frees an adopted asset. The JSON
 * helpers build asset objects around one fixed id, and Quad draws a 2 x 2 picture whose four
 * corners have different colors. PixelAtTopLeft then shows which corner a flip has moved to the
 * top left. MessageOf turns a throwing call into its message text so that each failure can be
 * compared word for word.
 */
#include <gtest/gtest.h>

#include "Korvane.DefTypes.Texture.h"
#include "ModelStandIn.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;
using korvane::test::TTestModel;
using korvane::test::TTextureAssetDouble;

namespace {

// The result is dereferenced at every call site without a check, so every text passed here must
// parse as a JSON object.
std::unique_ptr<TJSONObject> TextureObj(std::string_view text) { return TJSONObject::ParseJSONObject(text); }

const char* const AssetId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
// The type name the texture reader accepts; the TKorvaneModelAsset case shows that any other type
// is refused as not compatible.
const std::string AssetType = TTextureAssetDouble::TypeName;

// The file name fills both Filename and OriginalFilename, spliced in without escaping, so "%zz" or
// "tex%5Cwood+1.png" reaches the reader as raw text and decoding is left to it.
std::string AssetJSON(const std::string& type, const std::string& filename)
{
    return R"({"Type": ")" + type + R"(", "Id": ")" + AssetId + R"(", "Version": "1.3", "Filename": ")" + filename +
           R"(", "Extension": ".png", "OriginalFilename": ")" + filename + R"("})";
}

// A 2 x 2 picture: red top left, green top right, blue bottom left, white bottom right.
test::Owned<TBitmap> Quad()
{
    // The bitmap is held by test::Owned until the caller takes it or the holder goes out of scope.
    test::Owned<TBitmap> bitmap(new TBitmap(2, 2));
    TBitmapData data;
    // A bare EXPECT is used because an ASSERT cannot stand in a function that returns a value; a
    // failed map shows up as a test failure.
    EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
    // SetPixel takes x then y, so (1, 0) is the top right corner and (0, 1) the bottom left, as
    // the comment above describes.
    data.SetPixel(0, 0, 0xFFFF0000);
    data.SetPixel(1, 0, 0xFF00FF00);
    data.SetPixel(0, 1, 0xFF0000FF);
    data.SetPixel(1, 1, 0xFFFFFFFF);
    // The write mapping is ended before the bitmap is returned, saved or mapped again for reading.
    bitmap->Unmap(data);
    return bitmap;
}

// Reads (0, 0). After a vertical flip this is the former bottom left 0xFF0000FF; after a vertical
// and a horizontal flip it is the former bottom right 0xFFFFFFFF.
TAlphaColor PixelAtTopLeft(TBitmap& bitmap)
{
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
    const TAlphaColor c = data.GetPixel(0, 0);
    bitmap.Unmap(data);
    return c;
}

// Adds nothing to ModelFixture; it only names the fixture for the model-bound tests.
class TextureModel : public test::ModelFixture {};

} // namespace

TEST(TextureDef, NewTextureJSON)
{
    // No material, the Normal channel, no asset, and false for the last argument.
    TTextureDef texture(nullptr, TColorChannelDef::Normal, nullptr, false);
    EXPECT_EQ(texture.ToJSON()->ToJSON(),
              R"({"Type":"Korvane.DefTypes.TTextureDef","Id":"","Channel":4,"Flipping":"Vertical",)"
              R"("Tiling":"1.0000000 1.0000000","IsDynamic":false,"IgnoreInArray":false,"Destination":"PixelShader",)"
              R"("Sampler":{"Type":"Korvane.DefTypes.TSamplerDef","Id":"","Kind":"Texture2D","InternalFormat":59,)"
              R"("Format":4,"DataType":1,"BorderColor":"0.0000 0.0000 0.0000 0.0000","MinFilter":"Linear",)"
              R"("MagFilter":"Linear","WrapS":"ClampToEdge","WrapT":"ClampToEdge","WrapR":"ClampToEdge"},"Asset":null})");
    EXPECT_EQ(texture.GetSize(), int64_t(sizeof(TTextureDef))) << "the sampler is not counted";
    texture.AddExtension("Maps");
    // An added extension counts for more than the bare size of a TExtensionDef.
    EXPECT_GT(texture.GetSize(), int64_t(sizeof(TTextureDef) + sizeof(TExtensionDef)));
}

TEST(TextureDef, ReadingTextureAndSamplerKeys)
{
    TTextureDef texture(nullptr, TColorChannelDef::Normal, nullptr, false);
    // A non-default value set here shows that reading resets a missing "InternalFormat" to its
    // default instead of keeping it.
    texture.Sampler().InternalFormat = TPixelFormatEx::R32F;
    // The top-level "WrapS"/"WrapT" are read first and the nested "Sampler" after them, so the
    // sampler's WrapS overrides. Enum names match without regard to case ("VERTEXSHADER",
    // "CUBEMAP", "NEAREST"), and "mirrored_repeat" is taken as MirroredRepeat.
    texture.FromJSON(nullptr, *TextureObj(R"({"WrapS": "repeat", "WrapT": "mirrored_repeat", "Tiling": "2 3",
        "Destination": "VERTEXSHADER", "Sampler": {"Kind": "CUBEMAP", "WrapS": "ClampToEdge", "MinFilter": "NEAREST"}})"));
    EXPECT_EQ(texture.Channel(), TColorChannelDef::Diffuse) << "a missing channel reads as Diffuse";
    EXPECT_TRUE(texture.Flipping().IsEmpty()) << "a missing flipping reads as none";
    EXPECT_EQ(texture.WrapS(), TKorvaneTextureWrap::ClampToEdge) << "the sampler, read later, wins";
    EXPECT_EQ(texture.WrapT(), TKorvaneTextureWrap::MirroredRepeat) << "the older key where the sampler says nothing";
    EXPECT_EQ(texture.Tiling, TPointF(2, 3));
    EXPECT_EQ(texture.Destination, TContextShaderKind::VertexShader);
    EXPECT_EQ(texture.Sampler().TextureKind, TKorvaneTextureKind::CubeMap);
    EXPECT_EQ(texture.Sampler().InternalFormat, TPixelFormatEx::RGBA8) << "the default, not the current value";
    EXPECT_EQ(texture.Sampler().MinFilter, TTextureFilter::Nearest);
    // "MagFilter" is absent from the sampler JSON, so it keeps its Linear default.
    EXPECT_EQ(texture.Sampler().MagFilter, TTextureFilter::Linear);

    // One sampler text with the Kind and WrapR expected after reading it into a sampler whose
    // WrapR was first set to Repeated.
    struct Case {
        const char* Json;
        TKorvaneTextureKind Kind;
        TKorvaneTextureWrap WrapR;
    };
    // A missing "WrapR" keeps the preset Repeated (first case), while "repeat" is not taken by the
    // sampler and reads as ClampToEdge (last case). An unknown Kind such as "cube" reads as
    // Texture2D.
    const Case cases[] = {
        {R"({"Kind": "cube"})", TKorvaneTextureKind::Texture2D, TKorvaneTextureWrap::Repeated},
        {R"({"Kind": "array2d", "WrapR": "MIRROREDREPEAT"})", TKorvaneTextureKind::Array2D,
         TKorvaneTextureWrap::MirroredRepeat},
        {R"({"Kind": "ImageTexture3D", "WrapR": "ClampToBorder"})", TKorvaneTextureKind::ImageTexture3D,
         TKorvaneTextureWrap::ClampToBorder},
        {R"({"WrapR": "repeat"})", TKorvaneTextureKind::Texture2D, TKorvaneTextureWrap::ClampToEdge},
    };
    for (const Case& c : cases) {
        TSamplerDef sampler;
        sampler.WrapR = TKorvaneTextureWrap::Repeated;
        sampler.FromJSON(nullptr, *TextureObj(c.Json));
        EXPECT_EQ(sampler.TextureKind, c.Kind) << c.Json;
        EXPECT_EQ(sampler.WrapR, c.WrapR) << c.Json;
        // The sampler is written, read into a fresh one and written again; both texts must be
        // equal, so every value read survives a round trip.
        TSamplerDef back;
        back.FromJSON(nullptr, *sampler.ToJSON());
        EXPECT_EQ(back.ToJSON()->ToJSON(), sampler.ToJSON()->ToJSON()) << c.Json;
    }
    TSamplerDef sampler;
    // A number that InternalFormat does not accept throws, and the message names both the key and
    // the raw value.
    EXPECT_EQ(MessageOf([&] { sampler.FromJSON(nullptr, *TextureObj(R"({"InternalFormat": 80})")); }),
              "invalid value for \"InternalFormat\": 80");
}

TEST(TextureDef, AssetTypeAndStandaloneReading)
{
    // Every texture in the cases gets this material; without one, reading fails at the package
    // lookup (see the orphan below).
    test::Owned<TMaterialDef> material(new TMaterialDef());
    struct Case {
        std::string Json;
        const char* Message;
    };
    // What the asset refuses (no id, no file name) fails the reading too, and
    // leaves the texture without an asset.
    const Case cases[] = {
        {R"({"Asset": {"Id": "x"}})", "failed to load asset - type not set"},
        {R"({"Asset": )" + AssetJSON("TKorvaneModelAsset", "a.png") + "}",
         "TextureDef contains a not compatible asset: TKorvaneModelAsset"},
        {R"({"Asset": {"Type": ")" + AssetType + R"("}})", "texture asset double: no id"},
        {R"({"Asset": )" + AssetJSON(AssetType, "") + "}", "texture asset double: empty file name"},
        {R"({"Asset": )" + AssetJSON(AssetType, "%zz") + "}", "Invalid URL encoded character (%zz) at position 0"},
    };
    for (const Case& c : cases) {
        TTextureDef texture(material.get(), TColorChannelDef::Diffuse, nullptr, false);
        EXPECT_EQ(MessageOf([&] { texture.FromJSON(nullptr, *TextureObj(c.Json)); }), c.Message) << c.Json;
        // A failed reading leaves no asset attached, so the destructor has nothing half-built to
        // free.
        EXPECT_EQ(texture.AssetRef(), nullptr);
    }
    // Even with a valid asset the reading fails here, because the texture has no material to get a
    // package from.
    TTextureDef orphan(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_EQ(MessageOf([&] { orphan.FromJSON(nullptr, *TextureObj(R"({"Asset": )" + AssetJSON(AssetType, "a.png") + "}")); }),
              "failed to get package - material of TTextureDef not assigned");

    // Without a model the texture keeps the stand-alone asset it read (ASan checks it is freed once).
    {
        TTextureDef texture(material.get(), TColorChannelDef::Diffuse, nullptr, false);
        // The file name is URL-decoded: "%5C" becomes a backslash and "+" becomes a space.
        texture.FromJSON(nullptr, *TextureObj(R"({"Asset": )" + AssetJSON(AssetType, "tex%5Cwood+1.png") + "}"));
        ASSERT_NE(texture.AssetRef(), nullptr);
        EXPECT_TRUE(texture.IsAssetOwner());
        EXPECT_EQ(texture.AssetRef()->OriginalFilename(), "tex\\wood 1.png");
        // Filename keeps only the part after the last backslash, while OriginalFilename keeps the
        // whole decoded text.
        EXPECT_EQ(texture.AssetRef()->Filename(), "wood 1.png");
        EXPECT_EQ(GUIDToString(texture.AssetRef()->Id()), AssetId);
        // The name recorded is the file-name part (the model's folder goes in
        // front, when there is a model); from then on the text stays the same.
        TTextureDef back(material.get(), TColorChannelDef::Diffuse, nullptr, false);
        back.FromJSON(nullptr, *texture.ToJSON());
        EXPECT_EQ(back.AssetRef()->OriginalFilename(), "wood 1.png");
        TTextureDef again(material.get(), TColorChannelDef::Diffuse, nullptr, false);
        again.FromJSON(nullptr, *back.ToJSON());
        EXPECT_EQ(again.ToJSON()->ToJSON(), back.ToJSON()->ToJSON());
    }
}

TEST(TextureDef, BitmapInstancesFlipTheSharedBitmapOnce)
{
    test::TempFolder folder;
    const std::string file = folder.Path("quad.png");
    Quad()->SaveToFile(file);

    TTextureAssetDouble asset;
    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, &asset, false);
    // Before the asset has imported a file, asking for an instance throws instead of returning an
    // empty one.
    EXPECT_EQ(MessageOf([&] { texture.GetAssetBitmapInstance(false); }),
              "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    asset.ImportFromFile(file);
    texture.Sampler().WrapS = TKorvaneTextureWrap::Repeated;

    struct Step {
        TTextureFlippings Flipping;
        TAlphaColor TopLeft;
    };
    // The texture remembers in FlipState what it has already done to the shared bitmap, and each
    // request flips only by the difference. From none, Vertical brings blue (bottom left) to the
    // top. Vertical again changes nothing. Adding Horizontal brings white up. Empty undoes both,
    // and red is back.
    const Step steps[] = {
        {{TTextureFlipping::Vertical}, 0xFF0000FF},                                // flipped once
        {{TTextureFlipping::Vertical}, 0xFF0000FF},                                // not again
        {{TTextureFlipping::Vertical, TTextureFlipping::Horizontal}, 0xFFFFFFFF}, // and mirrored
        {{}, 0xFFFF0000},                                                          // both flipped back
    };
    for (const Step& step : steps) {
        texture.SetFlipping(step.Flipping);
        // false asks to borrow the asset's own bitmap rather than receive a copy.
        TTextureBitmapInstance instance = texture.GetAssetBitmapInstance(false);
        ASSERT_TRUE(instance);
        EXPECT_FALSE(instance.IsOwned());
        EXPECT_EQ(instance.Bitmap(), asset.GetBitmap()) << "the asset's own bitmap, lent";
        EXPECT_EQ(PixelAtTopLeft(*instance.Bitmap()), step.TopLeft);
        EXPECT_EQ(texture.FlipState(), step.Flipping);
        // A borrowed bitmap stays with the asset, so releasing it to the caller throws.
        EXPECT_THROW(instance.Release(), EInvalidOperation);
    }
    auto* shared = dynamic_cast<TKorvaneTextureBitmap*>(asset.GetBitmap());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->WrapS, TKorvaneTextureWrap::Repeated);

    // A clone is the caller's and leaves the shared bitmap and the flip state alone.
    texture.SetFlipping({TTextureFlipping::Vertical});
    // true asks for a copy that the caller owns; the top left of the copy is still red and
    // FlipState stays empty.
    TTextureBitmapInstance clone = texture.GetAssetBitmapInstance(true);
    EXPECT_TRUE(clone.IsOwned());
    EXPECT_NE(clone.Bitmap(), asset.GetBitmap());
    EXPECT_EQ(PixelAtTopLeft(*clone.Bitmap()), 0xFFFF0000u);
    EXPECT_TRUE(texture.FlipState().IsEmpty());
    // Release hands the bitmap to the caller and leaves the instance empty, so it tests false.
    TOwned<TBitmap> taken = clone.Release();
    EXPECT_FALSE(clone);

    // A cached stand-alone asset hands out a new bitmap each time.
    TTextureAssetDouble cached;
    cached.ImportFromCachedBitmap("C:\\pics\\quad.png", Quad());
    TTextureDef cachedTexture(nullptr, TColorChannelDef::Diffuse, &cached, false);
    TTextureBitmapInstance a = cachedTexture.GetAssetBitmapInstance(false);
    TTextureBitmapInstance b = cachedTexture.GetAssetBitmapInstance(false);
    // A cached asset hands out an owned copy on each request, even with false, and its own picture
    // keeps red at the top left.
    EXPECT_TRUE(a.IsOwned() && b.IsOwned());
    EXPECT_NE(a.Bitmap(), b.Bitmap());
    EXPECT_EQ(PixelAtTopLeft(*cached.GetBitmap()), 0xFFFF0000u) << "the cached picture is not flipped";
    // A texture without an asset returns an empty instance rather than throwing.
    EXPECT_FALSE(TTextureDef(nullptr, TColorChannelDef::Diffuse, nullptr, false).GetAssetBitmapInstance(false));
}

TEST_F(TextureModel, AssetsFromTheModelPackageOrBesideTheModelFile)
{
    test::TempFolder folder;
    // The picture lies only beside chair.kvr, in the same folder, so importing it proves that file
    // names are resolved against the model's folder.
    Quad()->SaveToFile(folder.Path("wood.png"));

    // With a package: the model asset's texture sub-group is searched, and a
    // missing asset is added there and imports the file beside the model.
    test::TTexturePackageDouble package;
    test::TTextureOwnerDouble owner;
    owner.Textures = std::make_unique<test::TTextureGroupDouble>();
    // The owner's assets, keyed by the id text; the checks below read this map directly.
    auto& textures = owner.Textures->Assets;
    {
        // The model lives only in this scope, so the package half is finished before the
        // package-less model below is made.
        auto model = MakeOwned<TTestModel>();
        model->Package = package.Handle();
        model->Asset = owner.Handle();
        model->Filename = folder.Path("chair.kvr");
        auto* material = new TMaterialDef(model->AsModelDef(), "M");
        const std::string textureJSON = R"({"Textures": [{"Asset": )" + AssetJSON(AssetType, "wood.png") + "}]}";
        // The texture entry gives no "Channel", so it is read as Diffuse; this is why
        // GetTexture(Diffuse) finds it.
        material->FromJSON(model->AsModelDef(), *TextureObj(textureJSON));
        ASSERT_EQ(textures.size(), 1u);
        TTextureAssetDouble* asset = textures.begin()->second.get();
        EXPECT_EQ(textures.begin()->first, AssetId);
        EXPECT_TRUE(package.Textures.Assets.empty()) << "the owner's group, not the package's";
        EXPECT_EQ(material->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), asset);
        EXPECT_FALSE(asset->IsStandalone());
        // The stored name is the model's folder joined with "wood.png", not the bare name from the
        // JSON.
        EXPECT_EQ(asset->OriginalFilename(), folder.Path("wood.png"));
        EXPECT_EQ(asset->Imports, std::vector<std::string>{folder.Path("wood.png")});
        EXPECT_EQ(asset->GetBitmap()->Width(), 2) << "the file beside the model was imported";
        // The asset found or added in a package is also listed in the model's TextureAssets.
        EXPECT_EQ(model->TextureAssets, std::vector<ITextureAsset*>{asset});

        // A second texture of the same id finds the asset.
        auto* second = new TMaterialDef(model->AsModelDef(), "N");
        second->FromJSON(model->AsModelDef(), *TextureObj(textureJSON));
        EXPECT_EQ(second->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), asset);
        EXPECT_EQ(textures.size(), 1u);
        EXPECT_EQ(asset->Imports.size(), 1u) << "an asset found is not imported again";

        // An owner asset without a texture sub-group makes the lookup fail.
        test::TTextureOwnerDouble bare;
        // This owner has no texture group, and the lookup throws instead of falling back to the
        // package.
        model->Asset = bare.Handle();
        auto* third = new TMaterialDef(model->AsModelDef(), "O");
        EXPECT_EQ(MessageOf([&] { third->FromJSON(model->AsModelDef(), *TextureObj(textureJSON)); }),
                  std::string("texture asset double: no texture group for ") + AssetId);

        // Without an owner asset the package's own group is searched.
        model->Asset = nullptr;
        auto* fourth = new TMaterialDef(model->AsModelDef(), "P");
        fourth->FromJSON(model->AsModelDef(), *TextureObj(textureJSON));
        ASSERT_EQ(package.Textures.Assets.size(), 1u);
        EXPECT_EQ(fourth->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), package.Textures.Assets.begin()->second.get());
    }

    // Without a package: a stand-alone asset that the model registers and frees;
    // a texture of an equal asset shares the model's.
    auto model = MakeOwned<TTestModel>();
    model->Filename = folder.Path("chair.kvr");
    auto* material = new TMaterialDef(model->AsModelDef(), "M");
    // Two textures read the same asset JSON; the second one's "Channel": 4 makes it Normal.
    material->FromJSON(model->AsModelDef(),
                       *TextureObj(R"({"Textures": [{"Asset": )" + AssetJSON(AssetType, "wood.png") + "}, " +
                            R"({"Channel": 4, "Asset": )" + AssetJSON(AssetType, "wood.png") + "}]}"));
    TTextureDef* diffuse = material->GetTexture(TColorChannelDef::Diffuse);
    TTextureDef* normal = material->GetTexture(TColorChannelDef::Normal);
    ASSERT_TRUE(diffuse && normal);
    // The first texture makes and owns a stand-alone asset and the model registers it. The second
    // finds an equal asset in the model's list and shares the pointer without owning it, so the
    // list holds one entry.
    EXPECT_TRUE(diffuse->IsAssetOwner());
    EXPECT_TRUE(diffuse->AssetRef()->IsStandalone());
    EXPECT_EQ(diffuse->AssetRef()->OriginalFilename(), folder.Path("wood.png")) << "beside the model file";
    EXPECT_FALSE(normal->IsAssetOwner());
    EXPECT_EQ(normal->AssetRef(), diffuse->AssetRef());
    EXPECT_EQ(model->TextureAssets.size(), 1u);
}

TEST_F(TextureModel, AnAdoptedAssetBelongsToTheModelOrElseToItsTexture)
{
    // Each call makes an asset whose bitmap is a cached Quad, under the name "Detail".
    auto makeAsset = [] {
        auto asset = MakeOwned<TTextureAssetDouble>();
        asset->ImportFromCachedBitmap("Detail", Quad());
        return asset;
    };
    // Without a model the texture frees the asset with itself (the leak check
    // sees a miss, the address checker a second free).
    {
        TMaterialDef material;
        // The raw pointer is kept for the checks while ownership passes through a new TOwned into
        // AddTexture.
        TTextureAssetDouble* asset = makeAsset().release();
        TTextureDef* texture = material.AddTexture(TColorChannelDef::UserSpecific, TOwned<TTextureAssetDouble>(asset));
        EXPECT_EQ(texture->AssetRef(), asset);
        EXPECT_TRUE(texture->IsAssetOwner());
        EXPECT_TRUE(asset->IsStandalone());
        // The cached asset hands out a picture still red at the top left, because no flipping is
        // set.
        TTextureBitmapInstance picture = texture->GetAssetBitmapInstance(false);
        ASSERT_TRUE(picture);
        EXPECT_EQ(PixelAtTopLeft(*picture.Bitmap()), 0xFFFF0000u);
    }
    // With a model that registers assets, its list takes the asset over and
    // outlives the texture.
    auto model = MakeOwned<TTestModel>();
    auto* material = new TMaterialDef(model->AsModelDef(), "M");
    TTextureAssetDouble* asset = makeAsset().release();
    // With a model present, adding the texture also puts the asset in the model's TextureAssets,
    // which takes it over.
    material->AddTexture(TColorChannelDef::UserSpecific, TOwned<TTextureAssetDouble>(asset));
    ASSERT_EQ(model->TextureAssets.size(), 1u);
    EXPECT_EQ(model->TextureAssets[0], asset);
    // The textures are freed here; the pixel read that follows relies on the model's list, not the
    // texture, keeping the asset.
    material->ClearTextures();
    EXPECT_EQ(PixelAtTopLeft(*asset->GetBitmap()), 0xFFFF0000u) << "the asset lives on with the model";
}
