// Every class the bundle's start-up registers, and every item class its
// components stream in collections, publishes the properties listed for it
// in PublishedProperties.h and no other; the members listed as kept out of
// forms are never written.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HeadlessApplication.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Forms.h"
#include "PublishedEvents.h"
#include "PublishedProperties.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

class PublishedProperties : public ::testing::Test {
protected:
    void SetUp() override { test::StartHeadlessApplication(); }
    void TearDown() override { test::EndHeadlessApplication(true); }
};

// The names of the listed properties of AClass and its ancestors; those
// listed as kept out of forms in AUnstored.
std::set<std::string> Listed(TClass AClass, std::set<std::string>& AUnstored)
{
    std::set<std::string> names;
    for (TClass c = AClass; c; c = c->ClassParent()) {
        const auto it = test::ListedProperties().find(c->ClassName());
        if (it == test::ListedProperties().end()) continue;
        for (const std::string& name : it->second) {
            if (name.starts_with('~')) {
                names.insert(name.substr(1));
                AUnstored.insert(name.substr(1));
            } else
                names.insert(name);
        }
    }
    return names;
}

TEST_F(PublishedProperties, EveryClassPublishesExactlyItsListedProperties)
{
    test::Owned<TForm> form(new TForm(nullptr));
    const std::vector<TClass> reached = test::ReachedClasses(RegisteredClasses(), form.get());
    std::set<std::string> names;
    for (TClass c : reached) names.insert(c->ClassName());
    // The walk reached the items of collections the classes stream.
    for (const char* item : {"TKorvaneBitmapPoolEntry", "TKorvaneMeshInstance", "TKorvaneMaterialBehaviourItem",
                             "TKorvaneInventoryGroup", "TKorvaneInventoryItemTemplate", "TKorvaneInventoryCollectable",
                             "TKorvaneAssetsPackage", "TKorvaneAssetsGroup"})
        EXPECT_TRUE(names.count(item)) << item << " was not reached";
    // Every class of the table is one the program has.
    for (const auto& [name, properties] : test::ListedProperties()) {
        bool known = names.count(name) > 0;
        for (TClass c : reached)
            for (TClass a = c; a && !known; a = a->ClassParent()) known = a->ClassName() == name;
        EXPECT_TRUE(known) << name << " is listed but not a class of the program";
    }
    for (TClass c : reached) {
        std::set<std::string> unstored;
        const std::set<std::string> listed = Listed(c, unstored);
        std::set<std::string> published;
        for (const TPropertyInfo* p : c->Properties()) published.insert(p->Name());
        for (const std::string& name : listed)
            EXPECT_TRUE(published.count(name)) << c->ClassName() << " does not publish " << name;
        for (const std::string& name : published)
            EXPECT_TRUE(listed.count(name)) << c->ClassName() << " publishes " << name << ", which is listed for none of its classes";
        if (unstored.empty()) continue;
        // Kept out of forms: a component made fresh never stores them.
        TComponent* made = nullptr;
        try {
            made = c->CreateComponent(form.get());
        } catch (const Exception&) {
            continue;
        }
        for (const std::string& name : unstored)
            if (const TPropertyInfo* p = c->FindProperty(name))
                EXPECT_FALSE(p->IsStored(made)) << c->ClassName() << "." << name << " is written by forms";
    }
}

} // namespace
} // namespace korvane

