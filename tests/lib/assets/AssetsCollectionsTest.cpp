// Packages and groups as collection items: a manager on a form reads back
// with its packages, their groups and file names; packages and groups copy
// each other; group and sub-group operations that reach assets by number.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PublishedEvents.h"
#include "Korvane.AssetsManager.h"
#include "Platform.ClassRegistry.h"
#include "Platform.FormResources.h"
#include "TestHelpers.h"

using namespace korvane;
using korvane::test::MessageOf;
using korvane::test::Owned;

namespace {

// What a form keeps of a package: its name, file name and groups.
struct TPackageShape {
    // Compared as a whole through the defaulted operator== below, so two ShapeOf results are equal
    // only when each package's name, file name and group strings agree in the same order.
    std::string Name;
    std::string Filename;
    std::vector<std::string> Groups; // "<description>:<class name>"
    bool operator==(const TPackageShape&) const = default;
};

// Walks the manager's packages by index, and each package's groups by index, turning every group
// into "<description>:<class name>". Assets are left out, so two managers compare equal by layout
// and names whatever their archives hold.
std::vector<TPackageShape> ShapeOf(const TKorvaneAssetsManager& AManager)
{
    std::vector<TPackageShape> shape;
    for (int i = 0; i < AManager.PackageCount(); ++i) {
        TKorvaneAssetsPackage* package = AManager.Packages(i);
        TPackageShape s{package->DisplayName(), package->Filename(), {}};
        for (int k = 0; k < package->GroupCount(); ++k) {
            TKorvaneAssetsGroup* group = package->Groups()->Group(k);
            s.Groups.push_back(group->DisplayName() + ":" + group->AssetClassName());
        }
        shape.push_back(s);
    }
    return shape;
}

// GoogleTest finds this through argument-dependent lookup in the same namespace, so a failing
// comparison of shapes prints names, file names and group lists instead of raw bytes.
void PrintTo(const TPackageShape& AShape, std::ostream* AOut)
{
    *AOut << AShape.Name << " (" << AShape.Filename << ") " << ::testing::PrintToString(AShape.Groups);
}

TKorvaneAssetsGroup* AddNamedGroup(TKorvaneAssetsPackage& APackage, const std::string& ADescr, const char* AClass)
{
    // The null factory leaves the class to SetAssetClassName below. A group added this way and
    // never given a class name reports TKorvaneAsset, as the class-name test shows.
    TKorvaneAssetsGroup* group = APackage.AddGroup(nullptr);
    group->SetDisplayName(ADescr);
    group->SetAssetClassName(AClass);
    return group;
}

TEST(AssetsOnForms, AManagerWithItsPackagesReadsBackFromItsForm)
{
    test::TempFolder folder;
    const std::string path = folder.Path("alpha.zip");
    Owned<TComponent> form(new TComponent(nullptr));
    form->SetName("Form1");
    // With the form as owner, the manager is part of what WriteComponentResource writes and what
    // FindComponent("Assets") finds after reading.
    auto* manager = new TKorvaneAssetsManager(form.get());
    manager->SetName("Assets");
    manager->LOD = TKorvaneLevelOfDetail::ExcellentQuality;

    // A package on file with three groups of its own beside the standard ones.
    TKorvaneAssetsPackage* alpha = manager->AddEmptyPackage("Alpha");
    // The file name is set before any group is added, so the package already has its archive on
    // that path when SaveToFile and the asset below write to it.
    alpha->SetFilename(path);
    AddNamedGroup(*alpha, "LEVELS", "TKorvaneMiscAsset");
    AddNamedGroup(*alpha, "VOICES", "TKorvaneAudioAsset");
    TKorvaneAssetsGroup* notes = AddNamedGroup(*alpha, "NOTES", "TKorvaneMiscAsset");
    alpha->SaveToFile(path);
    TStringStream note("kept in the archive");
    // Added after the save, yet the package read back has one asset in NOTES, so the asset reached
    // the archive on file without another SaveToFile.
    notes->GetAssetFromStream("note.txt", &note, false);

    // A package in memory holding exactly three groups, set from another's.
    TKorvaneAssetsPackage layout;
    // Clear(false) drops the ten standard groups a new package starts with, so layout holds just
    // the three groups added next.
    layout.Clear(false);
    layout.AddGroup(TKorvaneModelAsset::CreateInGroup);
    layout.AddGroup(TKorvaneTextureAsset::CreateInGroup);
    AddNamedGroup(layout, "LEVELS", "TKorvaneMiscAsset");
    TKorvaneAssetsPackage* beta = manager->AddEmptyPackage("Beta");
    // SetGroups replaces Beta's standard groups with copies of layout's, which is why the count is
    // 3 and not 13.
    beta->SetGroups(layout.Groups());
    ASSERT_EQ(beta->GroupCount(), 3);

    const std::vector<TPackageShape> written = ShapeOf(*manager);
    ASSERT_EQ(written.size(), 2u);
    // Alpha holds the ten standard groups plus LEVELS, VOICES and NOTES: 10 + 3 = 13.
    EXPECT_EQ(written[0].Groups.size(), 13u);
    const std::string text = WriteComponentResource(form.get());
    EXPECT_NE(text.find("LOD = ExcellentQuality"), std::string::npos) << text;
    EXPECT_NE(text.find("Packages = <"), std::string::npos) << text;
    // The form text carries packages and groups only; the note's file name would show up here if
    // assets were written into the form.
    EXPECT_EQ(text.find("note.txt"), std::string::npos) << "assets stay in the archive:\n" << text;

    Owned<TComponent> again(new TComponent(nullptr));
    ReadComponentResource(again.get(), text);
    auto* read = dynamic_cast<TKorvaneAssetsManager*>(again->FindComponent("Assets"));
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->LOD, TKorvaneLevelOfDetail::ExcellentQuality);
    // Beta has no file, so its three groups can only come back from the form text. Alpha's
    // thirteen must also match, in the same order.
    EXPECT_EQ(ShapeOf(*read), written) << text;
    // The package on file was loaded from it: its asset is back.
    TKorvaneAssetsPackage* alphaRead = read->GetPackage("Alpha");
    ASSERT_NE(alphaRead, nullptr);
    // HasArchive shows the read package reopened alpha.zip from the file name stored in the form.
    EXPECT_TRUE(alphaRead->HasArchive());
    ASSERT_NE(alphaRead->GetGroup("NOTES"), nullptr);
    EXPECT_EQ(alphaRead->GetGroup("NOTES")->Count(), 1);
    EXPECT_FALSE(read->GetPackage("Beta")->HasArchive());
}

TEST(AssetsOnForms, PackagesAndGroupsCopyTheirShapeButNotTheirAssets)
{
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* source = manager->AddEmptyPackage("Source");
    TStringStream text("words");
    // Group number 4 is the standard MISC group; its one asset is what the copy must not receive.
    source->GetAssetFromStream(4, "a.txt", &text);
    AddNamedGroup(*source, "LEVELS", "TKorvaneMiscAsset");
    TKorvaneAssetsPackage* copy = manager->AddEmptyPackage("Copy");
    std::vector<std::string> events;
    // Both handlers check that the item passed with PackageAssign is the source package. Any other
    // item records "?", which makes the comparison below fail.
    copy->OnModifyBefore = [&](TObject*, TKorvanePackageEvent AEvent, TObject* AItem) {
        if (AEvent == TKorvanePackageEvent::PackageAssign) events.push_back(AItem == source ? "before" : "?");
    };
    copy->OnModifyAfter = [&](TObject*, TKorvanePackageEvent AEvent, TObject* AItem) {
        if (AEvent == TKorvanePackageEvent::PackageAssign) events.push_back(AItem == source ? "after" : "?");
    };
    // Assign copies the description, the GUID and the groups with their names and classes, but
    // none of the assets.
    copy->Assign(source);
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(copy->DisplayName(), "Source");
    EXPECT_EQ(copy->GUID(), source->GUID());
    // Ten standard groups plus LEVELS, which sits at index 10.
    ASSERT_EQ(copy->GroupCount(), 11);
    EXPECT_EQ(copy->GetGroup(10)->DisplayName(), "LEVELS");
    EXPECT_EQ(copy->GetGroup(10)->AssetClassName(), "TKorvaneMiscAsset");
    // Copied groups are re-parented: their Package() is the copy, not the source they came from.
    EXPECT_EQ(copy->GetGroup(10)->Package(), copy) << "copied groups belong to the copy";
    EXPECT_EQ(copy->GetGroup(4)->Count(), 0);
    EXPECT_EQ(source->GetGroup(4)->Count(), 1);

    // A group assigned over another takes its name and class and loses its assets.
    TKorvaneAssetsGroup* misc = source->Groups()->Group(4);
    misc->Assign(source->GetGroup(10));
    // GetGroup by name returns the lowest index with that name. Group 4 now shares the name LEVELS
    // with the group at 10, and it comes first.
    EXPECT_EQ(source->GetGroup("LEVELS"), misc) << "the first of that name";
    EXPECT_EQ(misc->AssetClassName(), "TKorvaneMiscAsset");
    // The note that was in group 4 is dropped by the assignment.
    EXPECT_EQ(misc->Count(), 0);

    // Other objects are refused.
    EXPECT_THROW(copy->Assign(manager.get()), EConvertError);
    // A manager given to a package's Assign, and a package given to a group's Assign, both raise
    // EConvertError.
    EXPECT_THROW(copy->GetGroup(0)->Assign(copy), EConvertError);

    // The manager's packages are copied the same way.
    auto other = MakeOwned<TKorvaneAssetsManager>(nullptr);
    // SetPackages copies the collection into the new manager, and the copied packages report that
    // manager as theirs, not the source's.
    other->SetPackages(manager->PackageCollection());
    EXPECT_EQ(ShapeOf(*other), ShapeOf(*manager));
    EXPECT_EQ(other->Packages(0)->Manager(), other.get());
}

TEST(AssetsOnForms, AGroupsClassNameFollowsItsNumberOrTheNameGiven)
{
    TKorvaneAssetsPackage package;
    // Groups of a form come without class: the standard number gives it.
    TKorvaneAssetsGroup* textures = package.GetGroup(1);
    // Index 1 of a new package is the texture group; Initialize(nullptr) derives its class from
    // that standard number.
    textures->Initialize(nullptr);
    EXPECT_EQ(textures->AssetClassName(), "TKorvaneTextureAsset");
    EXPECT_EQ(textures->AssetClass(), TKorvaneTextureAsset::CreateInGroup);
    TKorvaneAssetsGroup* extra = package.AddGroup(nullptr);
    extra->SetDisplayName("EXTRA");
    // A group added with no factory and given only a display name reports the base class name
    // TKorvaneAsset.
    EXPECT_EQ(extra->AssetClassName(), "TKorvaneAsset");

    const struct {
        const char* Name;
        TKorvaneAssetFactory Class;
    } cases[] = {
        {"TKorvaneSkillsAsset", TKorvaneSkillsAsset::CreateInGroup},
        {"Korvane.AssetsManager.TKorvaneModelAsset", TKorvaneModelAsset::CreateInGroup},
        {"TKorvaneAssetsManager", TKorvaneModelAsset::CreateInGroup}, // no asset class: unchanged
        {"TNoSuchClass", nullptr},
        {"TKorvaneSkillsAsset", TKorvaneSkillsAsset::CreateInGroup},
        {"TKorvaneStreamAsset", nullptr}, // an asset class of no group
    };
    // The cases run in order on one group, so each expectation depends on the one before. A class
    // that is not an asset class keeps the factory set by the previous case, while an unknown name
    // resets it to null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        extra->SetAssetClassName(c.Name);
        EXPECT_EQ(extra->AssetClass(), c.Class);
    }
    // extra comes after the ten standard groups, so its index is 10.
    EXPECT_EQ(extra->GetGroupIndex(), 10);
}

TEST(AssetsGroups, ClearingAndReachingAssetsByGroupNumber)
{
    test::TempFolder folder;
    const std::string file = folder.Path("readme.txt");
    TStringStream("from a file").SaveToFile(file);
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("pkg");
    TStringStream text("from a stream");

    // With a null owner, the group number refers to the package's own groups. A second call with
    // the same file finds the asset by its file name instead of adding another.
    TKorvaneAsset* fromFile = package->GetOwnerAssetFromFile(nullptr, 4, file);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(package->GetOwnerAssetFromFile(nullptr, 4, file), fromFile) << "found again";
    TKorvaneAsset* fromStream = package->GetOwnerAssetFromStream(nullptr, 4, "b.txt", &text);
    // Two assets: the one from the file, found again rather than duplicated, and the one from the
    // stream.
    EXPECT_EQ(package->GetGroup(4)->Count(), 2);

    // With an owner the owner's sub-groups are meant.
    TKorvaneAsset* model = package->GetGroup(0)->AddEmptyAsset("robot.kvr", false);
    // With an owner, number 4 means the owner's sub-group 4, which the model asset already has;
    // the package's group 4 is left alone.
    TKorvaneAsset* owned = package->GetOwnerAssetFromFile(model, 4, file);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->Group(), model->GetSubGroup(4));
    // Rewound because the earlier import read from it, so the next import starts at its first
    // byte.
    text.SetPosition(0);
    EXPECT_EQ(package->GetOwnerAssetFromStream(model, 4, "c.txt", &text)->Group(), model->GetSubGroup(4));
    // Numbers outside the owner's sub-groups (12, -1) or the package's groups (40) raise
    // EKorvaneAssetsException. The message quotes the number as the group name, and the file or
    // stream name as the asset.
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { package->GetOwnerAssetFromFile(model, 12, file); }),
              "invalid group name \"12\" for asset \"" + file + "\"");
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>(
                  [&] { package->GetOwnerAssetFromStream(model, -1, "d.txt", &text); }),
              "invalid group name \"-1\" for asset \"d.txt\"");
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { package->GetOwnerAssetFromFile(nullptr, 40, file); }),
              "invalid group name \"40\" for asset \"" + file + "\"");

    package->ClearGroup(4, false);
    // Clearing the package's group 4 leaves the owner's sub-group 4 with its two assets.
    EXPECT_EQ(package->GetGroup(4)->Count(), 0);
    EXPECT_EQ(model->GetSubGroup(4)->Count(), 2) << "sub-groups are the owner's own";
    // A group number with no group behind it raises nothing.
    EXPECT_NO_THROW(package->ClearGroup(99, true)) << "a missing group is nothing to clear";
    (void)fromStream;
}

TEST(AssetsGroups, SubAssetsAreAddedFoundAndCleared)
{
    test::TempFolder folder;
    const std::string note = folder.Path("Note.TXT");
    const std::string song = folder.Path("song.mp3");
    TStringStream("a note").SaveToFile(note);
    TStringStream("a song").SaveToFile(song);
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("pkg");
    TKorvaneAsset* model = package->GetGroup(0)->AddEmptyAsset("robot.kvr", false);

    // With false, SubAssetExists compares the file-name part alone, so a name in any folder
    // matches. With true, the given name is compared as a whole, so "Note.TXT" matches and
    // "elsewhere/Note.TXT" does not.
    EXPECT_FALSE(model->SubAssetExists(note, false));
    TKorvaneAsset* added = model->AddSubAssetFromFile(note);
    ASSERT_NE(added, nullptr);
    // The .TXT file goes to the owner's MISC sub-group. The stored file name drops the folder and
    // keeps the letter case.
    EXPECT_EQ(added->Group(), model->GetSubGroup("MISC"));
    EXPECT_EQ(added->Filename(), "Note.TXT");
    EXPECT_EQ(model->AddSubAssetFromFile(note), added) << "found again by its file name";
    EXPECT_TRUE(model->SubAssetExists(note, false));
    EXPECT_TRUE(model->SubAssetExists("elsewhere/Note.TXT", false));
    EXPECT_FALSE(model->SubAssetExists("elsewhere/Note.TXT", true));
    EXPECT_TRUE(model->SubAssetExists("Note.TXT", true));
    // Sub-assets sit in the owner asset's sub-groups, which the package's AssetExists does not
    // search.
    EXPECT_FALSE(package->AssetExists(note)) << "sub-assets are not the package's";

    // An asset without the sub-group gets it.
    TStringStream words("x");
    TKorvaneAsset* plain = package->GetGroup(4)->GetAssetFromStream("plain.txt", &words, false);
    ASSERT_EQ(plain->SubGroupCount(), 0);
    // plain starts with no sub-groups; adding an .mp3 creates the AUDIO sub-group for it, taking
    // the count from 0 to 1.
    TKorvaneAsset* audio = plain->AddSubAssetFromFile(song);
    ASSERT_EQ(plain->SubGroupCount(), 1);
    EXPECT_EQ(plain->GetSubGroup(0)->DisplayName(), "AUDIO");
    EXPECT_EQ(audio->Group(), plain->GetSubGroup(0));

    // ClearSubGroup takes an index, found here through GetSubGroupIndex. An index with no
    // sub-group, such as 42, does nothing.
    model->ClearSubGroup(model->GetSubGroupIndex("MISC"));
    EXPECT_FALSE(model->SubAssetExists(note, false));
    EXPECT_EQ(model->GetSubGroup("MISC")->Count(), 0);
    EXPECT_NO_THROW(model->ClearSubGroup(42));

    // A type no class takes, and a sub-group that could not be added.
    const std::string odd = folder.Path("data.XYZ");
    // The message names the file and shows its extension in lower case: "data.XYZ" gives ".xyz".
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { model->AddSubAssetFromFile(odd); }),
              "no valid asset subgroup for this media type found: " + odd + " [\".xyz\"]");
    // A group collection of its own, with no package and plain as owner. The creator passed to
    // AddAssetFromFile returns nullptr, so no sub-group can be made, and the message says "added"
    // instead of "found".
    TKorvaneAssetsGroupCollection none(nullptr, plain);
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>(
                  [&] { none.AddAssetFromFile(note, [](TKorvaneAssetFactory) { return nullptr; }, "subgroup"); }),
              "no valid asset subgroup for this media type added: " + note + " [\".txt\"]");
    // The package's variant of the message says "group" where the owner's says "subgroup".
    EXPECT_EQ(MessageOf<EKorvaneAssetsException>([&] { package->AddAssetFromFile(odd); }),
              "no valid asset group for this media type found: " + odd + " [\".xyz\"]");
}

} // namespace

namespace {

// Every class the assets layer registers, and the items of their
// collections, publish the events listed for them and no other.
TEST(AssetsOnForms, EveryClassPublishesExactlyItsListedEvents)
{
    Owned<TComponent> form(new TComponent(nullptr));
    std::vector<TClass> classes;
    // rfind with position 0 matches only at the start, so this keeps the classes whose unit name
    // begins with "Korvane.Asset".
    for (TClass cls : RegisteredClasses())
        if (cls->UnitName().rfind("Korvane.Asset", 0) == 0) classes.push_back(cls);
    const test::TEventTable published = test::PublishedEvents(classes, form.get());
    // Requiring these three names keeps the check from passing on a table that missed the
    // collection items.
    for (const char* reached : {"TKorvaneAssetsManager", "TKorvaneAssetsPackage", "TKorvaneAssetsGroup"})
        EXPECT_TRUE(published.count(reached)) << reached << " was not reached";
    const test::TEventTable& listed = test::ListedEvents();
    for (const auto& [name, events] : published) {
        const auto it = listed.find(name);
        // A class missing from the listed table is compared with an empty set, so any event it
        // publishes fails the check.
        EXPECT_EQ(events, it == listed.end() ? std::set<std::string>() : it->second) << name;
    }
}

// A form whose methods have the signature of a package's events.
class TPackagesForm : public TComponent {
    KORVANE_CLASS(TPackagesForm, TComponent)
    explicit TPackagesForm(TComponent* AOwner) : TComponent(AOwner) {}
    // Logs the event as its number, which the test compares against
    // int(TKorvanePackageEvent::PackageName).
    void Before(TObject*, TKorvanePackageEvent AEvent, TObject*) { Log.push_back("before " + std::to_string(int(AEvent))); }
    void After(TObject*, TKorvanePackageEvent AEvent, TObject*) { Log.push_back("after " + std::to_string(int(AEvent))); }
    std::vector<std::string> Log;
};

// Registers Before and After by name; this is how the resource reader binds "OnModifyBefore =
// Before" and "OnModifyAfter = After" to this form's methods.
TClass TPackagesForm::StaticClass()
{
    static const TClassInfo<TPackagesForm> info("AssetsCollectionsTest", [](auto& c) {
        c.Method("Before", &TPackagesForm::Before);
        c.Method("After", &TPackagesForm::After);
    });
    return &info;
}

// A package's events given in a form run around its changes and are written
// back; OnModify is another name of OnModifyAfter, read and not written.
TEST(AssetsOnForms, PackageEventsGivenInAFormRunAndAreWritten)
{
    // The second package names only OnModify, bound to After.
    const std::string text = "object Game: TPackagesForm\n"
                             "  object Assets: TKorvaneAssetsManager\n"
                             "    Packages = <\n"
                             "      item\n"
                             "        DisplayName = 'first'\n"
                             "        OnModifyBefore = Before\n"
                             "        OnModifyAfter = After\n"
                             "      end\n"
                             "      item\n"
                             "        DisplayName = 'second'\n"
                             "        OnModify = After\n"
                             "      end>\n"
                             "  end\n"
                             "end\n";
    Owned<TPackagesForm> form(new TPackagesForm(nullptr));
    ReadComponentResource(form.get(), text);
    auto* manager = dynamic_cast<TKorvaneAssetsManager*>(form->FindComponent("Assets"));
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->PackageCount(), 2);
    // Cleared so the comparison sees only the events of the two renames, whatever reading logged.
    form->Log.clear();
    manager->Packages(0)->SetDisplayName("renamed");
    manager->Packages(1)->SetDisplayName("other");
    const std::string name = std::to_string(int(TKorvanePackageEvent::PackageName));
    // Three entries: the first package logs before and after, the second only after, because
    // OnModify set its OnModifyAfter.
    EXPECT_EQ(form->Log, (std::vector<std::string>{"before " + name, "after " + name, "after " + name}));

    const std::string written = WriteComponentResource(form.get());
    for (const char* line : {"        OnModifyBefore = Before\n", "        OnModifyAfter = After\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    // "OnModify =" with its space and equals sign cannot match "OnModifyBefore =" or
    // "OnModifyAfter =", so finding it would mean the alias itself was written.
    EXPECT_EQ(written.find("OnModify ="), std::string::npos) << written;
    Owned<TPackagesForm> again(new TPackagesForm(nullptr));
    ReadComponentResource(again.get(), written);
    // Writing the text read back gives the same text, so the events survive a second round trip.
    EXPECT_EQ(WriteComponentResource(again.get()), written);
}

} // namespace
