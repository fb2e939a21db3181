// A model node's Source set while a user designs: the load options are asked
// for first, and a model file loads inside the progress window "Loading
// model ..."; a failure shows in a message box. Headless, the dialogs are
// answered from the main-thread queue and the window's start delay passes on
// a stepping clock.

#include <gtest/gtest.h>

#include <string>

#include "ClockDriver.h"
#include "HeadlessApplication.h"
#include "KVRTestSupport.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.LoadOptionsForm.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"
#include "Korvane.Utils.Dialogs.h"
#include "LogCapture.h"
#include "SteppingClock.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;
using test::TempFolder;

// A format whose reads record the window they ran in and the options they
// were given, and give the sample model (or fail when told to).
class TProbeLoader : public TKorvaneLoader {
public:
    TOwned<TModelDef> LoadModelDefFromStream(TStream*, const TKorvaneLoadOptions& AOptions) override
    {
        ++Reads;
        auto* window = dynamic_cast<TProgressForm*>(Application().ModalForm());
        WindowText = window ? window->Text() : std::string();
        ImportedCameras = AOptions.ImportCameras;
        if (Fail) throw Exception("the probe's file is damaged");
        return test::SampleModel();
    }
    int Reads = 0;
    std::string WindowText;
    bool ImportedCameras = true;
    bool Fail = false;
};

class ModelDesign : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::StartHeadlessApplication();
        TKorvaneLoader::RegisterLoader(".probe", &FProbe);
        TMemoryStream().SaveToFile(FPath);
        FForm.reset(new TComponent(nullptr));
        FNode = new TKorvaneModel(FForm.get());
        FNode->SetName("Robot");
        FNode->SetDesigning(true);
    }
    void TearDown() override
    {
        FForm.reset();
        TKorvaneLoader::UnregisterLoader(".probe");
        test::EndHeadlessApplication(true);
    }

    // Queues the dialog's answer: AChange on the load options dialog, if one
    // is showing when the queue is next served, then closing it. Tells
    // whether a dialog was there.
    void AnswerOptions(std::function<void(TLoadOptionsForm*)> AChange)
    {
        test::PostFromThread([this, AChange] {
            auto* dialog = dynamic_cast<TLoadOptionsForm*>(Application().ModalForm());
            FAsked = dialog != nullptr;
            if (!dialog) return;
            AChange(dialog);
            dialog->Close();
        });
    }

    test::TSteppingClock FClock;
    TDefaultClockScope FClockScope{&FClock};
    TempFolder FFolder;
    std::string FPath = FFolder.Path("robot.probe");
    TProbeLoader FProbe;
    Owned<TComponent> FForm;
    TKorvaneModel* FNode = nullptr;
    bool FAsked = false;
};

TEST_F(ModelDesign, AFileLoadsWithTheChosenOptionsInsideTheProgressWindow)
{
    AnswerOptions([](TLoadOptionsForm* ADialog) { ADialog->ImportCameras()->SetIsChecked(false); });
    test::ClockDriver driver(FClock);
    FNode->SetSource(FPath);
    EXPECT_TRUE(FAsked);
    EXPECT_TRUE(driver.Advanced()) << "the window waited its start delay";
    EXPECT_EQ(FProbe.Reads, 1);
    EXPECT_EQ(FProbe.WindowText, "Loading model ...");
    EXPECT_FALSE(FProbe.ImportedCameras) << "the options as the dialog left them";
    EXPECT_EQ(FNode->Meshes().size(), 2u);
    // Stored into the form once the window has closed.
    ASSERT_NE(FNode->BinaryData(), nullptr);
    EXPECT_GT(FNode->BinaryData()->Size(), 0);
    EXPECT_EQ(Application().ModalForm(), nullptr);
}

TEST_F(ModelDesign, AFailedLoadShowsItsMessageAndStoresNothing)
{
    FProbe.Fail = true;
    test::LogCapture log;
    AnswerOptions([](TLoadOptionsForm*) {});
    test::ClockDriver driver(FClock);
    FNode->SetSource(FPath);
    EXPECT_TRUE(FAsked);
    EXPECT_EQ(FProbe.Reads, 1);
    // Headless, the message box's text reaches the debug log.
    EXPECT_TRUE(log.Contains("Failed to load model data: the probe's file is damaged"));
    EXPECT_EQ(FNode->BinaryData(), nullptr);
    EXPECT_EQ(FNode->Def(), nullptr);
}

TEST_F(ModelDesign, AModelOfAPackageAsksOnlyWhenThePackageLacksIt)
{
    auto* manager = new TKorvaneAssetsManager(FForm.get());
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("Robots");
    const std::string kvr = FFolder.Path("robot.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(test::SampleModel().get(), kvr, TKorvaneKVRFormat::JSONFormat, {});
    TKorvaneLoader::LoadUndefinedModelDefFromFile(package, kvr);
    FNode->SetPackageName("Robots");
    FNode->SetAssetsManager(manager);

    // The package holds it: loaded at once, no dialog, no window.
    AnswerOptions([](TLoadOptionsForm*) {});
    FNode->SetSource("robot.kvr");
    EXPECT_EQ(FNode->Meshes().size(), 2u);
    EXPECT_EQ(FNode->BinaryData(), nullptr);
    CheckSynchronize(0); // the answer finds no dialog
    EXPECT_FALSE(FAsked);

    // The package lacks it: the designer is asked, and the file is read directly.
    AnswerOptions([](TLoadOptionsForm* ADialog) { ADialog->ImportCameras()->SetIsChecked(false); });
    FNode->SetSource(FPath);
    EXPECT_TRUE(FAsked);
    EXPECT_EQ(FProbe.Reads, 1);
    EXPECT_EQ(FProbe.WindowText, "") << "no progress window for a package";
    EXPECT_FALSE(FProbe.ImportedCameras);
    EXPECT_EQ(FNode->BinaryData(), nullptr);
}

} // namespace
} // namespace korvane
