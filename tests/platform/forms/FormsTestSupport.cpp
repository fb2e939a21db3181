/*
 * Describes the test classes to the platform's class registry so that form resources can set their
 * properties and bind their handlers by name. Each StaticClass builds its description once, in a
 * function-local static, listing properties (getter, setter, default value) or published methods.
 * RegisterFormsTestClasses registers the embedded resources and then the three classes, once per
 * process.
 */
#include "FormsTestSupport.h"

namespace korvane::test {

TClass TTestEntry::StaticClass()
{
    // Children has only a getter, so the nested collection stays owned by the entry and can be
    // filled but not replaced. Extra is given no default value.
    static const TClassInfo<TTestEntry> info("FormsTest", [](auto& c) {
        c.Property("Label", &TTestEntry::Label, &TTestEntry::Label, TValue::From(std::string()));
        c.Property("Weight", &TTestEntry::Weight, &TTestEntry::Weight, TValue::From(0.0));
        c.Property("Extra", &TTestEntry::Extra, &TTestEntry::Extra);
        c.Property("Children", &TTestEntry::Children);
    });
    return &info;
}

// The child collection holds TTestEntry items itself, so entries can nest to any depth.
TTestEntry::TTestEntry(TCollection* C) : TCollectionItem(C), FChildren(MakeOwned<TCollection>(StaticClass())) {}

TTestArea::TTestArea(TComponent* AOwner)
    : TControl(AOwner), FEntries(MakeOwned<TCollection>(TTestEntry::StaticClass())), FData(MakeOwned<TBitmap>())
{
}

TClass TTestArea::StaticClass()
{
    static const TClassInfo<TTestArea> info("FormsTest", [](auto& c) {
        c.Property("Buddy", [](const TTestArea& a) { return a.Buddy; },
                   [](TTestArea& a, TComponent* v) {
                       a.Buddy = v;
                       if (v) a.FreeNotification(v);
                   });
        c.Property("Kinds", &TTestArea::Kinds, &TTestArea::Kinds);
        c.Property("Ratio", &TTestArea::Ratio, &TTestArea::Ratio, TValue::From(0.0));
        c.Property("Count", &TTestArea::Count, &TTestArea::Count, TValue::From(0));
        c.Property("Big", &TTestArea::Big, &TTestArea::Big, TValue::From(int64_t(0)));
        c.Property("Tint", &TTestArea::Tint, &TTestArea::Tint, TValue::From(TAlphaColor(0)));
        c.Property("Mode", &TTestArea::Mode, &TTestArea::Mode, TValue::From(TAlignLayout::None));
        c.Property("Note", &TTestArea::Note, &TTestArea::Note, TValue::From(std::string()));
        c.Property("Spot", &TTestArea::Spot, &TTestArea::Spot, TValue::From(TPointF()));
        c.Property("Cell", &TTestArea::Cell, &TTestArea::Cell, TValue::From(TRect()));
        c.Property("Odd", &TTestArea::Odd, &TTestArea::Odd, TValue::From(TTestOddRecord()));
        c.Property("Entries", &TTestArea::Entries);
        c.Property("Data", &TTestArea::Data);
    });
    return &info;
}

void TTestArea::Loaded()
{
    // The base Loaded runs first; LoadedCalls then lets tests count how often loading finished.
    TControl::Loaded();
    ++LoadedCalls;
}

void TTestArea::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl::Notification(AComponent, Operation);
    // Only the removal of the current buddy clears it; other removals leave Buddy as it is.
    if (Operation == opRemove && AComponent == Buddy) Buddy = nullptr;
}

TClass TTestPanelForm::StaticClass()
{
    static const TClassInfo<TTestPanelForm> info("FormsTest", [](auto& c) {
        c.Method("FormCreate", &TTestPanelForm::FormCreate);
        c.Method("ComboBoxChange", &TTestPanelForm::ComboBoxChange);
        c.Method("ButtonClick", &TTestPanelForm::ButtonClick);
        c.Method("TimerTick", &TTestPanelForm::TimerTick);
        c.Method("ImageMouseDown", &TTestPanelForm::ImageMouseDown);
        c.Method("ImageMouseMove", &TTestPanelForm::ImageMouseMove);
        c.Method("ImageMouseUp", &TTestPanelForm::ImageMouseUp);
    });
    return &info;
}

void RegisterFormsTestClasses()
{
    // A function-local static's initializer runs once even when several tests call this, so
    // resources and classes are registered a single time.
    static const bool done = [] {
        ::RegisterFormsTestResources();
        RegisterClasses({TTestArea::StaticClass(), TTestEntry::StaticClass(), TTestPanelForm::StaticClass()});
        return true;
    }();
    (void)done;
}

} // namespace korvane::test
