// A package file opened while its manager is being designed loads inside the
// progress window "Please wait, loading package ..."; at run time, and for a
// package file that does not exist yet, it loads plainly. Headless, the
// window's start delay passes on a stepping clock.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ClockDriver.h"
#include "HeadlessApplication.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.Utils.Dialogs.h"
#include "LogCapture.h"
#include "SteppingClock.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

class PackageDesign : public ::testing::Test {
protected:
    void SetUp() override { test::StartHeadlessApplication(); }
    void TearDown() override { test::EndHeadlessApplication(true); }

    // A package file holding one text asset.
    std::string WriteSoundPackage()
    {
        const std::string path = FFolder.Path("sound.zip");
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage("sound");
        package->SetFilename(path);
        TStringStream text("some notes");
        package->GetAssetFromStream(4, "notes.txt", &text);
        return path;
    }
    // A package file whose archive is cut short.
    std::string WriteBrokenPackage()
    {
        const std::string path = FFolder.Path("broken.zip");
        TStringStream bytes(std::string("PK\x03\x04", 4) + " not an archive");
        bytes.SaveToFile(path);
        return path;
    }

    test::TSteppingClock FClock;
    TDefaultClockScope FClockScope{&FClock};
    test::TempFolder FFolder;
};

// What a package's load saw of the progress window: its text, or nothing
// when the load ran outside any window.
struct TLoadWatch {
    int Loads = 0;
    std::optional<std::string> WindowText;

    void Watch(TKorvaneAssetsPackage* APackage)
    {
        APackage->OnModifyBefore = [this](TObject*, TKorvanePackageEvent AEvent, TObject*) {
            if (AEvent != TKorvanePackageEvent::PackageLoad) return;
            ++Loads;
            auto* window = dynamic_cast<TProgressForm*>(Application().ModalForm());
            WindowText = window ? std::optional<std::string>(window->Text()) : std::nullopt;
        };
    }
};

TEST_F(PackageDesign, AnExistingPackageLoadsInsideTheProgressWindowWhileDesigned)
{
    const std::string path = WriteSoundPackage();
    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    manager->SetDesigning(true);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("sound");
    TLoadWatch watch;
    watch.Watch(package);
    {
        test::ClockDriver driver(FClock);
        package->SetFilename(path);
        EXPECT_TRUE(driver.Advanced()) << "the window waited its start delay";
    }
    EXPECT_EQ(watch.Loads, 1);
    EXPECT_EQ(watch.WindowText, "Please wait, loading package ...");
    EXPECT_EQ(Application().ModalForm(), nullptr) << "the window has closed";
    EXPECT_EQ(package->Filename(), path);
    EXPECT_NE(package->FindAsset("notes.txt", false), nullptr);
}

TEST_F(PackageDesign, AFailedLoadWhileDesignedShowsItsMessageAndLeavesThePackageEmpty)
{
    const std::string path = WriteBrokenPackage();
    std::string message;
    {
        auto plain = MakeOwned<TKorvaneAssetsManager>(nullptr);
        message = test::MessageOf([&] { plain->AddEmptyPackage("broken")->SetFilename(path); });
    }
    ASSERT_NE(message, "(no exception)") << "at run time the load raises";

    auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
    manager->SetDesigning(true);
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("broken");
    TLoadWatch watch;
    watch.Watch(package);
    test::LogCapture log;
    {
        test::ClockDriver driver(FClock);
        // The window reports the failure: the designer goes on with an empty package.
        EXPECT_NO_THROW(package->SetFilename(path));
    }
    EXPECT_EQ(watch.WindowText, "Please wait, loading package ...");
    EXPECT_EQ(Application().ModalForm(), nullptr) << "the window has closed";
    EXPECT_TRUE(log.Contains("<ERROR> " + message)) << message;
    EXPECT_FALSE(package->HasArchive());
    EXPECT_EQ(package->GroupCount(), 0);
}

TEST_F(PackageDesign, NoWindowAtRunTimeNorForAPackageStartedAfresh)
{
    const std::string sound = WriteSoundPackage();
    const struct {
        const char* Name;
        bool Designing;
        std::string Path;
    } cases[] = {
        {"run time", false, sound},
        {"a new package while designed", true, FFolder.Path("new.zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        manager->SetDesigning(c.Designing);
        TKorvaneAssetsPackage* package = manager->AddEmptyPackage("pkg");
        TLoadWatch watch;
        watch.Watch(package);
        package->SetFilename(c.Path);
        EXPECT_EQ(watch.Loads, 1);
        EXPECT_EQ(watch.WindowText, std::nullopt);
        EXPECT_TRUE(package->HasArchive());
    }
}

} // namespace
} // namespace korvane
