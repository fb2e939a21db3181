// Every class the bundle's start-up registers publishes the events listed for
// it, and no other; an event newly published is given in a form, runs,
// and is written back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "Korvane.Animation.h"
#include "Platform.Animations.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Controls3D.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "PublishedEvents.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

class PublishedEvents : public ::testing::Test {
protected:
    void SetUp() override { test::StartHeadlessApplication(); }
    void TearDown() override { test::EndHeadlessApplication(true); }
};

TEST_F(PublishedEvents, EveryRegisteredClassPublishesExactlyItsListedEvents)
{
    test::Owned<TForm> form(new TForm(nullptr));
    const test::TEventTable published = test::PublishedEvents(RegisteredClasses(), form.get());
    // The walk reached the items of collections and the classes made elsewhere.
    for (const char* reached : {"TKorvaneDialogueItemEvent", "TKorvaneInventoryManufacturer", "TKorvaneBitmapPoolEntry",
                                "TKorvaneManagedControl", "TKorvaneAnimationCaching", "TPropertyKeyAnimation",
                                "TKorvaneRenderPassEnvironment", "TTimer"})
        EXPECT_TRUE(published.count(reached)) << reached << " was not reached";
    const test::TEventTable& listed = test::ListedEvents();
    for (const auto& [name, events] : published) {
        const auto it = listed.find(name);
        EXPECT_EQ(events, it == listed.end() ? std::set<std::string>() : it->second) << name;
    }
}

// A scene whose methods have the signature of an animation's events.
class TAnimatedScene : public TDummy {
    KORVANE_CLASS(TAnimatedScene, TDummy)
    explicit TAnimatedScene(TComponent* AOwner) : TDummy(AOwner) {}
    void Moved(TObject* ASender) { Log.push_back("moved " + static_cast<TComponent*>(ASender)->Name()); }
    void Arrived(TObject* ASender) { Log.push_back("arrived " + static_cast<TComponent*>(ASender)->Name()); }
    std::vector<std::string> Log;
};

TClass TAnimatedScene::StaticClass()
{
    static const TClassInfo<TAnimatedScene> info("PublishedEventsTest", [](auto& c) {
        c.Method("Moved", &TAnimatedScene::Moved);
        c.Method("Arrived", &TAnimatedScene::Arrived);
    });
    return &info;
}

// The animations' events, given in a form, run as the animation goes and
// finishes, and are written back as given.
TEST_F(PublishedEvents, AnimationEventsGivenInAFormRunAndAreWritten)
{
    const std::string text = "object Scene: TAnimatedScene\n"
                             "  object Move: TPoint3DAnimation\n"
                             "    PropertyName = 'Position.Point'\n"
                             "    StopValue.X = 4\n"
                             "    OnProcess = Moved\n"
                             "    OnFinish = Arrived\n"
                             "  end\n"
                             "  object Turn: TVector3DKeyAnimation\n"
                             "    OnFinish = Arrived\n"
                             "  end\n"
                             "end\n";
    test::Owned<TAnimatedScene> scene(new TAnimatedScene(nullptr));
    ReadComponentResource(scene.get(), text);
    auto* move = dynamic_cast<TPoint3DAnimation*>(scene->FindComponent("Move"));
    ASSERT_NE(move, nullptr);
    move->Start();
    move->Stop();
    // Its start and its end are processed, then it finishes.
    EXPECT_EQ(scene->Log, (std::vector<std::string>{"moved Move", "moved Move", "arrived Move"}));
    EXPECT_EQ(scene->Position().Point(), TPoint3D(4, 0, 0));

    const std::string written = WriteComponentResource(scene.get());
    for (const char* line : {"    OnProcess = Moved\n", "    OnFinish = Arrived\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    test::Owned<TAnimatedScene> again(new TAnimatedScene(nullptr));
    ReadComponentResource(again.get(), written);
    EXPECT_EQ(WriteComponentResource(again.get()), written);

    test::Owned<TAnimatedScene> wrong(new TAnimatedScene(nullptr));
    EXPECT_EQ(test::MessageOf([&] {
                  ReadComponentResource(wrong.get(), "object Scene: TAnimatedScene\n"
                                                     "  object Move: TPoint3DAnimation\n"
                                                     "    OnProcess = Nowhere\n"
                                                     "  end\n"
                                                     "end\n");
              }),
              "Method Nowhere not found in TAnimatedScene (line 3)");
}

} // namespace
} // namespace korvane
