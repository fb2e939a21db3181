/*
 * Checks TKorvaneLoadOptions: every Create overload starts from the same defaults and differs only
 * in what it is given, GetExtension takes the override or the path's last suffix, and AddAnimation
 * and AddStorage accept, refuse and index their entries.
 */
#include <gtest/gtest.h>

#include <string>

#include "Korvane.DefTypes.LoadOptions.h"
#include "Platform.Streams.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

TEST(LoadOptions, EveryCreateStartsFromTheDefaults)
{
    // The options keep only the addresses of these two objects, so the loop compares pointers.
    TObject package, asset;
    // Only the fourth case has a status callback, and the loop calls each OnStatus it finds once,
    // so the count must end at one.
    int statusCalls = 0;
    const TAnimationCachingFlags caching{TAnimationCachingFlag::Compressed};
    struct Case {
        const char* Name;
        TKorvaneLoadOptions Options;
        std::string Ext;
        TAnimationCachingFlags Caching;
        bool HasStatus;
    };
    // Each overload is built once here; the loop checks that every field not named in a case holds
    // the same default.
    const Case cases[] = {
        {"path", TKorvaneLoadOptions::Create("a/b.kvr", &package, &asset), "", {}, false},
        {"path and extension", TKorvaneLoadOptions::Create("a/b.kvr", ".bin", &package, &asset), ".bin", {}, false},
        {"caching", TKorvaneLoadOptions::Create("a/b.kvr", caching, &package, &asset), "", caching, false},
        {"caching and status",
         TKorvaneLoadOptions::Create("a/b.kvr", caching, [&](TObject*) { ++statusCalls; }, &package, &asset), "",
         caching, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TKorvaneLoadOptions& o = c.Options;
        EXPECT_EQ(o.FileInfo.PathOrUID, "a/b.kvr");
        EXPECT_EQ(o.FileInfo.Ext, c.Ext);
        EXPECT_FALSE(o.FileInfo.StrictFilename);
        EXPECT_EQ(o.FileInfo.OpenFormat, TKorvaneFileOpenFormat::fofLocal);
        EXPECT_EQ(o.Package, &package);
        EXPECT_EQ(o.Asset, &asset);
        EXPECT_TRUE(o.ImportLights && o.ImportCameras && o.ImportAnimations);
        EXPECT_TRUE(o.AdditionalAnimations.empty());
        EXPECT_EQ(o.Caching, c.Caching);
        EXPECT_EQ(bool(o.OnStatus), c.HasStatus);
        EXPECT_EQ(o.BitmapCache, nullptr);
        EXPECT_EQ(o.TextureLimits, TPoint(0, 0));
        EXPECT_TRUE(o.Storage.empty());
        if (o.OnStatus) o.OnStatus(nullptr);
    }
    EXPECT_EQ(statusCalls, 1);
}

TEST(LoadOptions, ExtensionComesFromTheOverrideOrThePath)
{
    struct Case {
        const char* Path;
        const char* Ext;
        const char* Expected;
    };
    // The extension is the last dot of the file name, case kept: a dot in a folder name
    // ("dir.v2/model") gives none, and a given extension wins over the path's.
    const Case cases[] = {
        {"model.kvr", "", ".kvr"},
        {"dir.v2/model.KVR", "", ".KVR"},
        {"archive.tar.gz", "", ".gz"},
        {"dir.v2/model", "", ""},
        {"model.bin", ".kvr", ".kvr"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKorvaneLoadOptions::Create(c.Path, c.Ext, nullptr, nullptr).GetExtension(), c.Expected) << c.Path;
}

TEST(LoadOptions, AnimationsMustExistAndStoragesMatchTheirNameExactly)
{
    TempFolder folder;
    const std::string walk = folder.Path("walk.kvr"), run = folder.Path("run.kvr");
    TStringStream("x").SaveToFile(walk);
    TStringStream("x").SaveToFile(run);

    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("m.kvr", nullptr, nullptr);
    options.ImportAnimations = false;
    // A refused file returns -1 and leaves ImportAnimations as it was; the first accepted one
    // switches it on and returns index 0.
    EXPECT_EQ(options.AddAnimation(folder.Path("missing.kvr")), -1);
    EXPECT_FALSE(options.ImportAnimations);
    EXPECT_EQ(options.AddAnimation(folder.Folder().string()), -1) << "a folder is no animation file";
    EXPECT_EQ(options.AddAnimation(walk), 0);
    EXPECT_TRUE(options.ImportAnimations);
    EXPECT_EQ(options.AddAnimation(run), 1);
    EXPECT_EQ(options.AdditionalAnimations, (std::vector<std::string>{walk, run}));

    TStringStream first("1"), second("2");
    // A null stream is refused; a second stream under the same name is still added at the next
    // index, but GetStorage finds the first, and only for exactly the same case.
    EXPECT_EQ(options.AddStorage("x", nullptr), -1);
    EXPECT_EQ(options.AddStorage("x", &first), 0);
    EXPECT_EQ(options.AddStorage("x", &second), 1);
    EXPECT_EQ(options.GetStorage("x"), &first);
    EXPECT_EQ(options.GetStorage("X"), nullptr);
    EXPECT_EQ(options.GetStorage("y"), nullptr);
}

} // namespace
