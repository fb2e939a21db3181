// Forms read from resources, their layout, headless input, timers and freeing.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>
#include <regex>
#include <span>
#include <string>
#include <thread>

#include "FormsTestSupport.h"
#include "GoneWatch.h"
#include "Platform.Controls3D.h"
#include "Platform.FormResources.h"
#include "Platform.StdCtrls.h"
#include "HeadlessApplication.h"
#include "TestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class Forms : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterFormsTestClasses();
        StartHeadlessApplication();
    }
    void TearDown() override
    {
        EndHeadlessApplication();
    }
    TTestPanelForm* NewForm() { return Application().CreateForm<TTestPanelForm>(); }
};

TEST_F(Forms, AResourceWithEveryValueKindReadsIntoTheExpectedTree)
{
    auto* f = NewForm();
    EXPECT_EQ(f->Name(), "TestPanelForm");
    EXPECT_EQ(f->Caption(), "Panel \xE2\x80\x93 test");
    EXPECT_EQ(f->ClientWidth(), 1024);
    EXPECT_EQ(f->ClientHeight(), 640);
    EXPECT_EQ(f->Created, 1);

    auto* area = f->Find<TTestArea>("Area");
    ASSERT_NE(area, nullptr);
    // A reference to a component the resource names later.
    EXPECT_EQ(area->Buddy, f->FindComponent("Button1"));
    EXPECT_EQ(area->Kinds, (TShiftState{ssShift, ssLeft}));
    EXPECT_DOUBLE_EQ(area->Ratio, 1500.0);
    EXPECT_EQ(area->Count, -42);
    EXPECT_EQ(area->Big, 0x7FFFFFFFFFLL);
    EXPECT_EQ(area->Tint.Value, 0xFF112233u);
    EXPECT_EQ(area->Mode, TAlignLayout::Center);
    EXPECT_EQ(area->Note, "it's joined\r\nhere");
    ASSERT_EQ(area->Entries()->Count(), 2);
    auto* second = static_cast<TTestEntry*>(area->Entries()->Items(1));
    EXPECT_EQ(second->Label, "second");
    EXPECT_DOUBLE_EQ(second->Weight, 2.0);
    // Collections in items, and tagged values typed by their text.
    EXPECT_EQ(second->Extra, TValue::From(std::string("text")));
    ASSERT_EQ(second->Children()->Count(), 1);
    auto* inner = static_cast<TTestEntry*>(second->Children()->Items(0));
    EXPECT_EQ(inner->Label, "inner");
    EXPECT_EQ(inner->Extra, TValue::From(7));
    ASSERT_EQ(inner->Children()->Count(), 2);
    EXPECT_EQ(static_cast<TTestEntry*>(inner->Children()->Items(0))->Extra, TValue::From(true));
    EXPECT_EQ(static_cast<TTestEntry*>(inner->Children()->Items(1))->Extra, TValue::From(2.5));
    EXPECT_TRUE(static_cast<TTestEntry*>(area->Entries()->Items(0))->Extra.IsEmpty());
    ASSERT_EQ(area->Data()->Width(), 1);
    TBitmapData d;
    ASSERT_TRUE(area->Data()->Map(TMapAccess::Read, d));
    EXPECT_EQ(d.GetPixel(0, 0).Value, 0xFF102030u);
    area->Data()->Unmap(d);
    EXPECT_EQ(area->LoadedCalls, 1);
    EXPECT_FALSE(area->ComponentState().Contains(csLoading));

    auto* combo = f->Find<TComboBox>("ComboBox1");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->Items().size(), 4u);
    EXPECT_EQ(combo->Selected(), "Texture #1 (Red)");
    // Setting the index while reading is not a user's change.
    EXPECT_EQ(f->Changes, 0);
    EXPECT_EQ(combo->OnChange.MethodName(), "ComboBoxChange");
    auto* image = f->Find<TImage>("Image1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Bitmap()->Width(), 8);
    EXPECT_EQ(f->Find<TTimer>("Timer1")->Interval(), 33);
    EXPECT_EQ(f->Find<TLabel>("Label1")->ParentControl(), f->FindComponent("Panel1"));
}

TEST_F(Forms, WritingTheReadTreeAndReadingItAgainGivesTheSameTree)
{
    auto* first = NewForm();
    const std::string text = WriteComponentResource(first);
    // Defaults are left out, values in the resource's own notation come back.
    EXPECT_NE(text.find("    Kinds = [ssShift, ssLeft]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Items.Strings = ("), std::string::npos);
    EXPECT_EQ(text.find("Opacity"), std::string::npos);

    auto* second = new TTestPanelForm(nullptr);
    test::Owned<TTestPanelForm> owned(second);
    ReadComponentResource(second, text);
    EXPECT_EQ(WriteComponentResource(second), text);
    EXPECT_EQ(second->Find<TTestArea>("Area")->Buddy, second->FindComponent("Button1"));
}

TEST_F(Forms, ARootWithoutANameIsWrittenByItsClassAndReadBack)
{
    test::Owned<TTestPanelForm> first(new TTestPanelForm(nullptr));
    (new TTimer(first.get()))->SetName("Tick");
    const std::string text = WriteComponentResource(first.get());
    EXPECT_EQ(text.rfind("object TTestPanelForm\n", 0), 0u) << text;
    test::Owned<TTestPanelForm> second(new TTestPanelForm(nullptr));
    ReadComponentResource(second.get(), text);
    EXPECT_EQ(second->Name(), "");
    EXPECT_NE(dynamic_cast<TTimer*>(second->FindComponent("Tick")), nullptr);
    EXPECT_EQ(WriteComponentResource(second.get()), text);
}

// Records of numbers are written one field a line and read back; a value the
// text has no notation for is refused by the writer, never left out.
TEST_F(Forms, RecordsOfNumbersRoundTripAndOtherValuesAreRefused)
{
    auto* first = NewForm();
    auto* area = first->Find<TTestArea>("Area");
    ASSERT_NE(area, nullptr);
    area->Spot = TPointF(10.5f, -20.25f);
    area->Cell = TRect(-1, 2, 300, 2147483647);
    const std::string text = WriteComponentResource(first);
    for (const char* line : {"    Spot.X = 10.5\n", "    Spot.Y = -20.25\n", "    Cell.Left = -1\n",
                             "    Cell.Bottom = 2147483647\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    test::Owned<TTestPanelForm> second(new TTestPanelForm(nullptr));
    ReadComponentResource(second.get(), text);
    EXPECT_EQ(second->Find<TTestArea>("Area")->Spot, TPointF(10.5f, -20.25f));
    EXPECT_EQ(second->Find<TTestArea>("Area")->Cell, TRect(-1, 2, 300, 2147483647));
    EXPECT_EQ(WriteComponentResource(second.get()), text);

    struct Case {
        const char* Line;
        const char* Message;
    } cases[] = {
        {"Spot.Z = 1", "Property Spot.Z does not exist in TTestArea (line 3)"},
        {"Spot.X = 'a'", "Error reading TTestArea.Spot.X: number expected (line 3)"},
        {"Spot.X = 1e39", "Error reading TTestArea.Spot.X: number out of range (line 3)"},
        {"Cell.Left = 1.5", "Error reading TTestArea.Cell.Left: integer expected (line 3)"},
        {"Cell.Left = 2147483648", "Error reading TTestArea.Cell.Left: number out of range (line 3)"},
        {"Odd.A = 1", "Property Odd.A does not exist in TTestArea (line 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        const std::string bad = std::string("object F: TTestPanelForm\n  object A: TTestArea\n    ") + c.Line +
                                "\n  end\nend\n";
        EXPECT_EQ(MessageOf<EFormReadError>([&] { ReadComponentResource(form.get(), bad); }), c.Message);
    }

    area->Odd.A = 5;
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }),
              "Cannot write TTestArea.Odd: values of type TTestOddRecord cannot be written");
    // A tagged value holding a record has no notation either.
    area->Odd = TTestOddRecord();
    auto* entry = static_cast<TTestEntry*>(area->Entries()->Items(0));
    entry->Extra = TValue::From(TPointF(1, 2));
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }),
              "Cannot write TTestEntry.Extra: values of type TPointF cannot be written");
}

// A reference the reader could not resolve and a number it could not read
// are refused by the writer, naming the class and the property; what it
// does write, the reader takes.
TEST_F(Forms, TheWriterRefusesWhatItsReaderWouldRefuse)
{
    auto* first = NewForm();
    auto* area = first->Find<TTestArea>("Area");
    ASSERT_NE(area, nullptr);
    // Another form that reading finds by its name.
    static TComponent* otherForm = nullptr;
    test::Owned<TComponent> other(new TComponent(nullptr));
    other->SetName("OtherForm");
    otherForm = other.get();
    auto* partner = new TComponent(other.get());
    partner->SetName("Partner");
    const TFindGlobalComponent findOther = [](std::string_view AName) -> TComponent* {
        return AName == "OtherForm" ? otherForm : nullptr;
    };
    RegisterFindGlobalComponentProc(findOther);
    TScopeGuard unregister([&] { UnregisterFindGlobalComponentProc(findOther); });
    auto* unnamed = new TTimer(first);
    auto* holder = new TTimer(first);
    holder->SetName("Holder");
    auto* held = new TTimer(holder);
    held->SetName("Held");
    auto* loose = new TComponent(nullptr);
    test::Owned<TComponent> looseOwned(loose);
    loose->SetName("Loose");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char* What;
        std::function<void()> Set;
        const char* Message; // nil: written, and read back
    };
    const Case cases[] = {
        // Written under a name no component of the form has (Timer1 has).
        {"a component of the form without a name", [&] { area->Buddy = unnamed; }, nullptr},
        {"a component owned by a component", [&] { area->Buddy = held; },
         "Cannot write TTestArea.Buddy: the TTimer it refers to (Holder.Held) is owned outside the form's "
         "reach"},
        {"a component without an owner", [&] { area->Buddy = loose; },
         "Cannot write TTestArea.Buddy: the TComponent it refers to (Loose) is owned outside the form's reach"},
        {"a component of another form", [&] { area->Buddy = partner; }, nullptr},
        {"a component of the form", [&] { area->Buddy = holder; }, nullptr},
        {"not a number", [&] { area->Ratio = nan; }, "Cannot write TTestArea.Ratio: NAN is not a finite number"},
        {"an infinity", [&] { area->Ratio = -inf; }, "Cannot write TTestArea.Ratio: -INF is not a finite number"},
        {"an infinity in a record", [&] { area->Spot = TPointF(1, float(inf)); },
         "Cannot write TTestArea.Spot.Y: INF is not a finite number"},
        {"the largest single and the least double", [&] {
             area->Spot = TPointF(std::numeric_limits<float>::max(), -std::numeric_limits<float>::max());
             area->Ratio = std::numeric_limits<double>::denorm_min();
         }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        area->Buddy = nullptr;
        area->Ratio = 0;
        area->Spot = TPointF();
        c.Set();
        if (c.Message) {
            EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }), c.Message);
            continue;
        }
        const std::string text = WriteComponentResource(first);
        test::Owned<TTestPanelForm> second(new TTestPanelForm(nullptr));
        ASSERT_NO_THROW(ReadComponentResource(second.get(), text)) << text;
        EXPECT_EQ(WriteComponentResource(second.get()), text);
        auto* read = second->Find<TTestArea>("Area");
        EXPECT_EQ(read->Spot, area->Spot);
        EXPECT_EQ(read->Ratio, area->Ratio);
        if (area->Buddy == partner) {
            EXPECT_EQ(read->Buddy, partner);
        } else if (area->Buddy == unnamed) {
            EXPECT_NE(text.find("  object Timer2: TTimer\n"), std::string::npos) << text;
            EXPECT_EQ(read->Buddy, second->FindComponent("Timer2"));
        } else if (area->Buddy) {
            EXPECT_EQ(read->Buddy, second->FindComponent("Holder"));
        }
    }

    // A number of an object the component holds is named by the component and the path.
    area->Buddy = nullptr;
    auto* node = new TDummy(first);
    node->SetName("Node");
    node->Position().SetX(float(inf));
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }),
              "Cannot write TDummy.Position.X: INF is not a finite number");
    node->Free();

    // A component without a name outside the form's reach has no name to write.
    area->Buddy = loose;
    loose->SetName("");
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }),
              "Cannot write TTestArea.Buddy: the TComponent it refers to has no name");
    area->Buddy = nullptr;

    // Reading makes components by their registered classes only.
    auto* plain = new TComponent(first);
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }),
              "Cannot write a TComponent without a name: the class TComponent is not registered");
    plain->SetName("Plain");
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first); }),
              "Cannot write Plain: the class TComponent is not registered");
}

TEST_F(Forms, ErrorsNameWhatIsWrongAndItsLine)
{
    struct Case {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"object F: TTestPanelForm\n  object A: TNoSuchClass\n  end\nend\n", "Class TNoSuchClass not found (line 2)"},
        {"object F: TTestPanelForm\n\n  Colour = 1\nend\n", "Property Colour does not exist in TTestPanelForm (line 3)"},
        {"object F: TTestPanelForm\n  object P: TPanel\n    Align = Sideways\n  end\nend\n",
         "Error reading TPanel.Align: Invalid property value Sideways (line 3)"},
        {"object F: TTestPanelForm\n  OnCreate = NoSuchMethod\nend\n",
         "Method NoSuchMethod not found in TTestPanelForm (line 2)"},
        {"object F: TTestPanelForm\n  object B: TButton\n    OnClick = ImageMouseMove\n  end\nend\n",
         "Method ImageMouseMove does not match event OnClick (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Buddy = Nobody\n  end\nend\n",
         "Error reading TTestArea.Buddy: component Nobody not found (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Count = 'x'\n  end\nend\n",
         "Error reading TTestArea.Count: integer expected (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Entries = <item Children = <item Extra = [a] end> end>"
         "\n  end\nend\n",
         "Error reading TTestEntry.Extra: number, string or Boolean expected (line 3)"},
        {"object F: TTestPanelForm\n  Height = 1e39\nend\n",
         "Error reading TTestPanelForm.Height: number out of range (line 2)"},
        // Half a unit past the largest single rounds to infinity.
        {"object F: TTestPanelForm\n  Height = 3.4028235677973366E38\nend\n",
         "Error reading TTestPanelForm.Height: number out of range (line 2)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n", "object A not closed: \"end\" expected (line 3)"},
        {"object F: TTestPanelForm\n  Caption = 'open\nend\n", "unterminated string (line 2)"},
        {"object F: TForm\nend\n", "Form resource of class TForm cannot be read into a TTestPanelForm (line 1)"},
        {"object F: TTestPanelForm\n  object T: TTimer\n    object I: TImage\n    end\n  end\nend\n",
         "TImage cannot be nested in TTimer (line 3)"},
        // A nested component is named by its object line alone.
        {"object F: TTestPanelForm\n  object T: TTimer\n    Name = ''\n  end\nend\n",
         "Error reading TTimer.Name: a nested component needs a name (line 3)"},
        // Numbers beyond what the property (or 64 bits) holds, never cut to fit.
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Count = 99999999999\n  end\nend\n",
         "Error reading TTestArea.Count: number out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Count = -$80000001\n  end\nend\n",
         "Error reading TTestArea.Count: number out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Big = $FFFFFFFFFFFFFFFF\n  end\nend\n",
         "Error reading TTestArea.Big: number out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Big = -$8000000000000001\n  end\nend\n",
         "Error reading TTestArea.Big: number out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Big = 99999999999999999999\n  end\nend\n",
         "Error reading TTestArea.Big: number out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Cell.Left = $100000000\n  end\nend\n",
         "Error reading TTestArea.Cell.Left: number out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Tint = $10000000000000000\n  end\nend\n",
         "Error reading TTestArea.Tint: colour out of range (line 3)"},
        {"object F: TTestPanelForm\n  object A: TTestArea\n    Entries = <item Extra = $FFFFFFFFFFFFFFFF end>\n"
         "  end\nend\n",
         "Error reading TTestEntry.Extra: number out of range (line 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        EXPECT_EQ(MessageOf<EFormReadError>([&] { ReadComponentResource(form.get(), c.Text); }), c.Message);
        // A failed read leaves nothing half made behind.
        EXPECT_EQ(form->ComponentCount(), 0);
    }
}

TEST_F(Forms, NestingBeyondTheBoundIsRefused)
{
    std::string text;
    for (int i = 0; i < MaxFormNesting + 2; ++i) text += "object P" + std::to_string(i) + ": TPanel\n";
    for (int i = 0; i < MaxFormNesting + 2; ++i) text += "end\n";
    text = "object F: TTestPanelForm\n" + text + "end\n";
    test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
    EXPECT_NE(MessageOf<EFormReadError>([&] { ReadComponentResource(form.get(), text); }).find("nested too deeply"),
              std::string::npos);
}

// The names of the children of AParent, in its order ("-" for one without a name).
std::vector<std::string> ChildNames(const TTreeObject* AParent)
{
    std::vector<std::string> names;
    for (const TTreeObject* child : AParent->ChildList()) names.push_back(child->Name().empty() ? "-" : child->Name());
    return names;
}

// Components without a name are written by their class and read back; a
// group without a name keeps its named children; children come back in the
// order their parent keeps (a move between parents changes it), not in the
// order they were made.
TEST_F(Forms, UnnamedComponentsAndChildrenInTheirParentsOrderComeBack)
{
    test::Owned<TTestPanelForm> first(new TTestPanelForm(nullptr));
    first->SetName("F");
    auto* group = new TPanel(first.get()); // no name
    group->SetParent(first.get());
    auto* inside = new TButton(first.get());
    inside->SetName("Inside");
    inside->SetParent(group);
    (new TButton(first.get()))->SetParent(group); // no name
    auto* ordered = new TPanel(first.get());
    ordered->SetName("Ordered");
    ordered->SetParent(first.get());
    auto* other = new TPanel(first.get());
    other->SetName("Other");
    other->SetParent(first.get());
    for (const char* name : {"A", "B", "C"}) {
        auto* button = new TButton(first.get());
        button->SetName(name);
        button->SetParent(ordered);
    }
    // B leaves and comes back: last among its siblings, second among the components.
    static_cast<TButton*>(first->FindComponent("B"))->SetParent(other);
    static_cast<TButton*>(first->FindComponent("B"))->SetParent(ordered);
    (new TTimer(first.get()))->SetInterval(250); // no name, no parent
    ASSERT_EQ(ChildNames(ordered), (std::vector<std::string>{"A", "C", "B"}));

    const std::string text = WriteComponentResource(first.get());
    EXPECT_NE(text.find("  object TPanel\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  object TTimer\n    Interval = 250\n"), std::string::npos) << text;
    test::Owned<TTestPanelForm> second(new TTestPanelForm(nullptr));
    ReadComponentResource(second.get(), text);
    EXPECT_EQ(second->ComponentCount(), first->ComponentCount());
    EXPECT_EQ(ChildNames(second.get()), ChildNames(first.get()));
    auto* readGroup = static_cast<TTreeObject*>(second->ChildList().at(0));
    EXPECT_EQ(ChildNames(readGroup), (std::vector<std::string>{"Inside", "-"}));
    EXPECT_EQ(ChildNames(static_cast<TTreeObject*>(second->FindComponent("Ordered"))),
              (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(WriteComponentResource(second.get()), text);

    // A component nested in one the form does not write would be lost: refused.
    test::Owned<TPanel> outside(new TPanel(nullptr));
    outside->SetName("Outside");
    inside->SetParent(outside.get());
    EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(first.get()); }),
              "Cannot write Inside (TButton): it sits in Outside (TPanel), which is not written with the form");
}

// The writer writes only what its reader reads: what goes beyond the reader's
// limits is refused before any text is given, naming the component and the limit.
TEST_F(Forms, TheWriterRefusesWhatGoesBeyondTheReadersLimits)
{
    const auto chain = [](TTestPanelForm* AForm, int ADepth) {
        TTreeObject* parent = AForm;
        for (int i = 1; i <= ADepth; ++i) {
            auto* panel = new TPanel(AForm);
            panel->SetName("P" + std::to_string(i));
            panel->SetParent(parent);
            parent = panel;
        }
    };
    {
        test::Owned<TTestPanelForm> deepest(new TTestPanelForm(nullptr));
        chain(deepest.get(), MaxFormNesting);
        const std::string text = WriteComponentResource(deepest.get());
        test::Owned<TTestPanelForm> back(new TTestPanelForm(nullptr));
        ASSERT_NO_THROW(ReadComponentResource(back.get(), text));
        EXPECT_NE(back->FindComponent("P128"), nullptr);
    }
    {
        test::Owned<TTestPanelForm> tooDeep(new TTestPanelForm(nullptr));
        chain(tooDeep.get(), 130);
        EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(tooDeep.get()); }),
                  "Cannot write P129 (TPanel): it is nested 129 deep, deeper than a form is read (128)");
    }
    {
        // Collections count as reading counts them: each item a level.
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        auto* area = new TTestArea(form.get());
        area->SetName("Area");
        TCollection* entries = area->Entries();
        for (int i = 0; i < 130; ++i) entries = static_cast<TTestEntry*>(entries->Add())->Children();
        const std::string message = MessageOf<EFilerError>([&] { WriteComponentResource(form.get()); });
        EXPECT_EQ(message.rfind("Cannot write TTestEntry.Children: its collection is nested 129 deep", 0), 0u)
            << message;
    }
    {
        // A picture whose text (two digits a byte) is beyond the reader's size.
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        auto* area = new TTestArea(form.get());
        area->SetName("Area");
        area->Data()->SetSize(3000, 3000);
        TBitmapData data;
        ASSERT_TRUE(area->Data()->Map(TMapAccess::Write, data));
        uint32_t noise = 12345;
        for (int y = 0; y < data.Height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data.GetScanline(y));
            for (int x = 0; x < data.Width; ++x) row[x] = (noise = noise * 1664525u + 1013904223u) | 0xFF000000u;
        }
        area->Data()->Unmap(data);
        EXPECT_EQ(MessageOf<EFilerError>([&] { WriteComponentResource(form.get()); }),
                  "Cannot write Area (TTestArea).Data: the form text would exceed 64 MB, the most a form is read with");
    }
}

// Two forms of one class, and one text read into two forms of one owner,
// each have a name of their own; a reference to the text's root is to the
// form read.
TEST_F(Forms, TwoFormsOfOneClassHaveNamesOfTheirOwn)
{
    auto* first = NewForm();
    auto* second = NewForm();
    EXPECT_EQ(first->Name(), "TestPanelForm");
    EXPECT_EQ(second->Name(), "TestPanelForm_1");
    EXPECT_EQ(second->Find<TTestArea>("Area")->Buddy, second->FindComponent("Button1"));

    first->Find<TTestArea>("Area")->Buddy = first;
    const std::string text = WriteComponentResource(first);
    EXPECT_NE(text.find("Buddy = TestPanelForm\n"), std::string::npos) << text;
    test::Owned<TComponent> owner(new TComponent(nullptr));
    auto* a = new TTestPanelForm(owner.get());
    auto* b = new TTestPanelForm(owner.get());
    ReadComponentResource(a, text);
    ReadComponentResource(b, text);
    EXPECT_EQ(a->Name(), "TestPanelForm");
    EXPECT_EQ(b->Name(), "TestPanelForm_1");
    EXPECT_EQ(a->Find<TTestArea>("Area")->Buddy, a);
    EXPECT_EQ(b->Find<TTestArea>("Area")->Buddy, b);
}

// The forms a test opens, found by name as a program's forms are.
TComponent* GOpenForms = nullptr;
TComponent* FindOpenForm(std::string_view AName) { return GOpenForms ? GOpenForms->FindComponent(AName) : nullptr; }

// A text whose root is renamed as it is read (a form of its name is open)
// still means the form read by a dotted name through its root; another
// form's name still names that form.
TEST_F(Forms, ADottedReferenceThroughTheTextsRootNameIsToTheFormRead)
{
    test::Owned<TComponent> forms(new TComponent(nullptr));
    GOpenForms = forms.get();
    RegisterFindGlobalComponentProc(FindOpenForm);
    TScopeGuard unregister([] {
        UnregisterFindGlobalComponentProc(FindOpenForm);
        GOpenForms = nullptr;
    });
    const std::string plain = "object TestPanelForm: TTestPanelForm\n  object Area: TTestArea\n  end\n"
                              "  object Button1: TButton\n  end\nend\n";
    auto* open = new TTestPanelForm(forms.get());
    ReadComponentResource(open, plain);
    ASSERT_EQ(open->Name(), "TestPanelForm");
    const struct {
        const char* Buddy;
        const char* Expected; // a component of the form read, or "(root)"
    } cases[] = {
        {"TestPanelForm.Button1", "Button1"},
        {"testpanelform.Area", "Area"},
        {"TestPanelForm", "(root)"},
        {"Button1", "Button1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Buddy);
        test::Owned<TTestPanelForm> read(new TTestPanelForm(forms.get()));
        const std::string text = std::string("object TestPanelForm: TTestPanelForm\n  object Area: TTestArea\n"
                                             "    Buddy = ") +
                                 c.Buddy + "\n  end\n  object Button1: TButton\n  end\nend\n";
        ReadComponentResource(read.get(), text);
        EXPECT_EQ(read->Name(), "TestPanelForm_1");
        TComponent* expected = std::string(c.Expected) == "(root)" ? read.get() : read->FindComponent(c.Expected);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(read->Find<TTestArea>("Area")->Buddy, expected);
    }
    // Another form's name before the dot is that form.
    test::Owned<TTestPanelForm> other(new TTestPanelForm(nullptr));
    ReadComponentResource(other.get(), "object Other: TTestPanelForm\n  object Area: TTestArea\n"
                                       "    Buddy = TestPanelForm.Button1\n  end\nend\n");
    EXPECT_EQ(other->Find<TTestArea>("Area")->Buddy, open->FindComponent("Button1"));
}

// A refused reading leaves the form as it was: its name and the values of its
// own properties, dotted ones too, whatever line refuses.
TEST_F(Forms, ARefusedReadLeavesTheFormWithItsNameAndValues)
{
    const std::string head = "object Renamed: TTestPanelForm\n  Caption = 'changed'\n  ClientWidth = 77\n"
                             "  Tag = 5\n  Fill.Color = xFF010203\n  Constraints.MinWidth = 50\n";
    const struct {
        const char* What;
        std::string Text;
    } cases[] = {
        {"a later line of the root", head + "  Nothing = 1\nend\n"},
        {"a component", head + "  object Area: TTestArea\n    Count = 'x'\n  end\nend\n"},
        {"a class", head + "  object Area: TNoSuchClass\n  end\nend\n"},
        {"a reference", head + "  object Area: TTestArea\n    Buddy = Nowhere\n  end\nend\n"},
        {"a given name", head + "  object Area: TTestArea\n  end\n  object Area: TTestArea\n  end\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        form->SetName("Kept");
        form->SetCaption("before");
        form->SetClientWidth(300);
        form->SetTag(9);
        form->SetMinClientWidth(10);
        const std::string before = WriteComponentResource(form.get());
        EXPECT_THROW(ReadComponentResource(form.get(), c.Text), EFormReadError);
        EXPECT_EQ(form->Name(), "Kept");
        EXPECT_EQ(form->Caption(), "before");
        EXPECT_EQ(form->ComponentCount(), 0);
        EXPECT_EQ(WriteComponentResource(form.get()), before);
    }
}

// A bitmap of the root that takes the text's picture in place is given back
// its own picture when a later line refuses the reading.
TEST_F(Forms, ARefusedReadGivesBackABitmapOfTheRootLoadedInPlace)
{
    test::Owned<TTestArea> source(new TTestArea(nullptr));
    source->SetName("Area");
    source->Data()->SetSize(3, 2);
    source->Data()->Clear(0xFF00FF00);
    std::string text = WriteComponentResource(source.get());
    ASSERT_NE(text.find("Data = {"), std::string::npos) << text;
    text.insert(text.rfind("end"), "  Count = 'x'\n");

    test::Owned<TTestArea> area(new TTestArea(nullptr));
    area->SetName("Kept");
    area->Data()->SetSize(1, 1);
    area->Data()->Clear(0xFF102030);
    const std::string before = WriteComponentResource(area.get());
    EXPECT_THROW(ReadComponentResource(area.get(), text), EFormReadError);
    ASSERT_EQ(area->Data()->Width(), 1);
    ASSERT_EQ(area->Data()->Height(), 1);
    TBitmapData d;
    ASSERT_TRUE(area->Data()->Map(TMapAccess::Read, d));
    EXPECT_EQ(d.GetPixel(0, 0).Value, 0xFF102030u);
    area->Data()->Unmap(d);
    EXPECT_EQ(WriteComponentResource(area.get()), before);
    // Read whole, the picture is the text's.
    text.erase(text.find("  Count = 'x'\n"), 14);
    ReadComponentResource(area.get(), text);
    EXPECT_EQ(area->Data()->Width(), 3);
}

// The last line that gives a property wins, a reference or nil; the widest
// numbers of 64 bits come back.
TEST_F(Forms, TheLastLineWinsAndSixtyFourBitLimitsComeBack)
{
    test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
    ReadComponentResource(form.get(), "object F: TTestPanelForm\n  object A: TTestArea\n    Buddy = B\n"
                                      "    Buddy = nil\n    Big = -$8000000000000000\n    Count = -2147483648\n"
                                      "  end\n  object B: TButton\n  end\nend\n");
    auto* area = form->Find<TTestArea>("A");
    EXPECT_EQ(area->Buddy, nullptr);
    EXPECT_EQ(area->Big, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(area->Count, std::numeric_limits<int32_t>::min());
    const std::string text = WriteComponentResource(form.get());
    EXPECT_NE(text.find("Big = -9223372036854775808\n"), std::string::npos) << text;
    test::Owned<TTestPanelForm> back(new TTestPanelForm(nullptr));
    ReadComponentResource(back.get(), text);
    EXPECT_EQ(back->Find<TTestArea>("A")->Big, std::numeric_limits<int64_t>::min());
    area->Big = std::numeric_limits<int64_t>::max();
    back.reset(new TTestPanelForm(nullptr));
    ReadComponentResource(back.get(), WriteComponentResource(form.get()));
    EXPECT_EQ(back->Find<TTestArea>("A")->Big, std::numeric_limits<int64_t>::max());
}

namespace {

// A panel whose Loaded frees its children, as a node that reloads what it
// shows might.
class TFreeingPanel : public TPanel {
    KORVANE_CLASS(TFreeingPanel, TPanel)
    using TPanel::TPanel;

protected:
    void Loaded() override
    {
        TPanel::Loaded();
        DeleteChildren();
    }
};
KORVANE_IMPLEMENT_CLASS(TFreeingPanel, "FormsTest")

} // namespace

// A component of the text that goes while the form is read is reported by
// name and line, never used after it went nor silently missing; the other
// components still finish loading.
// Wherever the form is read: outside any call of the loop (the free is
// at once), or inside one (a click, a posted call: the free waits for the
// call's end, and the component is still there, going, when the read ends).
TEST_F(Forms, AComponentFreedWhileTheFormIsReadIsReported)
{
    RegisterClass(TFreeingPanel::StaticClass());
    TScopeGuard unregister([] { UnRegisterClass(TFreeingPanel::StaticClass()); });
    const std::string text = "object F: TTestPanelForm\n  object P: TFreeingPanel\n    object Inside: TTestArea\n"
                             "      Buddy = After\n    end\n  end\n  object After: TTestArea\n  end\nend\n";
    for (const bool inCall : {false, true}) {
        SCOPED_TRACE(inCall ? "inside a call of the loop" : "outside any call");
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        TTestArea* after = nullptr;
        {
            std::optional<TFreeHold> call;
            if (inCall) call.emplace(TLoopCall{});
            EXPECT_EQ(MessageOf<EFormReadError>([&] { ReadComponentResource(form.get(), text); }),
                      "component Inside: TTestArea was freed while the form was read (line 3)");
            EXPECT_EQ(form->FindComponent("Inside"), nullptr);
            after = form->Find<TTestArea>("After");
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->LoadedCalls, 1);
        }
        // The call has returned: what was freed is gone.
        EXPECT_EQ(form->ComponentCount(), 2) << "P and After are left";
    }
}

// A component freed in a call of the loop is there until the call returns,
// but gone for the form's text: a form saved by the handler that freed it
// leaves it out, and a successor made under its name is written once. The
// text reads back to the form as it is once the call has returned.
TEST_F(Forms, AFormSavedByTheHandlerThatFreedAComponentLeavesItOut)
{
    for (const bool successor : {false, true}) {
        SCOPED_TRACE(successor ? "a successor of the same name" : "no successor");
        test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
        ReadComponentResource(form.get(), "object F: TTestPanelForm\n  object Right: TTestArea\n    Count = 1\n"
                                          "    object Inner: TTestArea\n    end\n  end\n"
                                          "  object Other: TTestArea\n    Buddy = Right\n  end\nend\n");
        std::string text;
        {
            TFreeHold call(TLoopCall{});
            form->Find<TTestArea>("Right")->Free();
            if (successor) {
                auto* next = new TTestArea(form.get());
                next->SetName("Right");
                next->SetParentComponent(form.get());
                next->Count = 2;
                form->Find<TTestArea>("Other")->Buddy = next;
            }
            text = WriteComponentResource(form.get());
        }
        size_t count = 0;
        for (size_t at = text.find("object Right:"); at != std::string::npos; at = text.find("object Right:", at + 1)) ++count;
        EXPECT_EQ(count, successor ? 1u : 0u) << text;
        EXPECT_EQ(text.find("Inner"), std::string::npos) << "a part of the freed one was written\n" << text;
        EXPECT_EQ(text.find("Count = 1"), std::string::npos) << text;
        EXPECT_EQ(text.find("Buddy = Right") != std::string::npos, successor) << text;
        test::Owned<TTestPanelForm> back(new TTestPanelForm(nullptr));
        ASSERT_NO_THROW(ReadComponentResource(back.get(), text)) << text;
        EXPECT_EQ(back->FindComponent("Inner"), nullptr);
        auto* right = back->Find<TTestArea>("Right");
        EXPECT_EQ(right != nullptr, successor);
        if (right) {
            EXPECT_EQ(right->Count, 2);
            EXPECT_EQ(back->Find<TTestArea>("Other")->Buddy, right);
        }
        EXPECT_EQ(WriteComponentResource(back.get()), WriteComponentResource(form.get()));
    }
}

TEST_F(Forms, TheDemoPanelLaysOutAsAligned)
{
    auto* f = NewForm();
    struct Case {
        const char* Name;
        TRectF Bounds;
    } cases[] = {
        {"Panel1", TRectF(0, 0, 320, 640)},
        {"ComboBox1", TRectF(0, 0, 320, 40)},
        {"Label1", TRectF(8, 56, 312, 73)},
        {"Image1", TRectF(0, 89, 320, 409)},
        {"Button1", TRectF(0, 608, 320, 640)},
        {"Area", TRectF(320, 0, 1024, 640)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* control = f->Find<TControl>(c.Name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->AbsoluteRect(), c.Bounds);
    }
    // A new form size lays everything out again.
    f->SetClientHeight(500);
    EXPECT_EQ(f->Find<TControl>("Button1")->AbsoluteRect(), TRectF(0, 468, 320, 500));
    EXPECT_EQ(f->Find<TControl>("Area")->Height(), 500);
}

TEST_F(Forms, HeadlessMouseInputReachesControlsInTheirCoordinates)
{
    auto* f = NewForm();
    f->Show();
    // Image1 sits at (0, 89): form (100, 189) is image (100, 100).
    f->MouseMoveAt(TShiftState(), 100, 189);
    f->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, 100, 189);
    f->MouseMoveAt(TShiftState{ssLeft}, 110, 194);
    // Held, the image keeps the mouse even outside it.
    f->MouseMoveAt(TShiftState{ssLeft}, 400, 50);
    f->MouseUpAt(TMouseButton::mbLeft, TShiftState(), 400, 50);
    f->MouseMoveAt(TShiftState(), 400, 50);
    ASSERT_EQ(f->Mouse.size(), 5u);
    const TMouseRecord expected[] = {{"move", TShiftState(), 100, 100},       {"down", TShiftState{ssLeft}, 100, 100},
                                     {"move", TShiftState{ssLeft}, 110, 105}, {"move", TShiftState{ssLeft}, 400, -39},
                                     {"up", TShiftState(), 400, -39}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f->Mouse[i].Kind, expected[i].Kind);
        EXPECT_EQ(f->Mouse[i].Shift, expected[i].Shift);
        EXPECT_FLOAT_EQ(f->Mouse[i].X, expected[i].X);
        EXPECT_FLOAT_EQ(f->Mouse[i].Y, expected[i].Y);
    }
    EXPECT_EQ(f->Captured(), nullptr);
}

// A program opens a dialog from a control's press (or from the choice of a
// list's item), and the dialog's loop takes the press's release: the press
// ends there. A release coming later without a press of its own clicks
// nothing, and the next click is a whole click.
TEST_F(Forms, ADialogThatTookTheReleaseOfAPressEndsThePress)
{
    auto* f = new TForm(&Application());
    f->SetBounds(0, 0, 300, 200);
    const auto place = [f](TControl* C, float AY) {
        C->SetParentComponent(f);
        C->SetBounds(10, AY, 120, 30);
        return C;
    };
    auto* button = static_cast<TButton*>(place(new TButton(f), 10));
    auto* box = static_cast<TCheckBox*>(place(new TCheckBox(f), 50));
    auto* combo = static_cast<TComboBox*>(place(new TComboBox(f), 90));
    combo->SetItems({"one", "two"});
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    f->Show();
    const auto centre = [](TControl* C) {
        const TRectF r = C->AbsoluteRect();
        return TPointF((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };
    // The dialog's loop gets the release at the press's place; the form below drops it.
    const auto dialog = [f](TPointF AAt) {
        test::Owned<TForm> d(new TForm(nullptr));
        d->OnShow = [&](TObject*) {
            f->MouseUpAt(TMouseButton::mbLeft, TShiftState(), AAt.X, AAt.Y);
            d->SetModalResult(mrOk);
        };
        d->ShowModal();
    };
    for (TControl* c : std::initializer_list<TControl*>{button, box}) {
        SCOPED_TRACE(c->ClassName());
        const TPointF at = centre(c);
        c->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { dialog(at); };
        f->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, at.X, at.Y);
        c->OnMouseDown = nullptr;
        EXPECT_EQ(f->Captured(), nullptr);
        EXPECT_FALSE(button->IsPressed());
        f->MouseUpAt(TMouseButton::mbLeft, TShiftState(), at.X, at.Y);
        EXPECT_EQ(clicks, 0);
        EXPECT_FALSE(box->IsChecked());
    }
    // A choice in an open list whose handler opens a dialog: the next click is whole.
    f->ClickAt(centre(combo).X, centre(combo).Y);
    ASSERT_TRUE(combo->DroppedDown());
    const TRectF second = combo->ItemRect(1);
    const TPointF item((second.Left + second.Right) / 2, (second.Top + second.Bottom) / 2);
    combo->OnChange = [&](TObject*) { dialog(item); };
    f->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, item.X, item.Y);
    EXPECT_EQ(combo->ItemIndex(), 1);
    f->ClickAt(centre(button).X, centre(button).Y);
    EXPECT_EQ(clicks, 1);
}

// The pointer leaves the window: the control under it is left at once; with
// a button held, the control that took the press keeps the mouse (and stays
// under the pointer) until the release.
TEST_F(Forms, APointerLeavingTheWindowLeavesTheControlUnderIt)
{
    auto* f = new TForm(&Application());
    f->SetBounds(0, 0, 300, 200);
    auto* button = new TButton(f);
    button->SetParentComponent(f);
    button->SetBounds(10, 10, 120, 30);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    f->Show();
    f->MouseMoveAt(TShiftState(), 50, 20);
    ASSERT_TRUE(button->IsMouseOver());
    f->PointerLeft();
    EXPECT_FALSE(button->IsMouseOver());

    f->PointerEntered();
    f->MouseMoveAt(TShiftState(), 50, 20);
    ASSERT_TRUE(button->IsMouseOver());
    f->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, 50, 20);
    f->PointerLeft();
    f->MouseMoveAt(TShiftState{ssLeft}, -30, -30);
    EXPECT_TRUE(button->IsMouseOver());
    EXPECT_EQ(f->Captured(), button);
    f->MouseUpAt(TMouseButton::mbLeft, TShiftState(), -30, -30);
    EXPECT_FALSE(button->IsMouseOver());
    EXPECT_EQ(f->Captured(), nullptr);
    EXPECT_EQ(clicks, 0);
}

TEST_F(Forms, ButtonsClickAndComboBoxesChoose)
{
    auto* f = NewForm();
    f->Show();
    f->ClickAt(160, 620);
    EXPECT_EQ(f->Clicks, 1);
    // Pressed on the button, released elsewhere: no click.
    f->MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, 160, 620);
    f->MouseUpAt(TMouseButton::mbLeft, TShiftState(), 160, 500);
    EXPECT_EQ(f->Clicks, 1);

    auto* combo = f->Find<TComboBox>("ComboBox1");
    f->ClickAt(160, 20);
    ASSERT_TRUE(combo->DroppedDown());
    const TRectF third = combo->ItemRect(2);
    f->ClickAt(160, (third.Top + third.Bottom) / 2);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(f->Changes, 1);
    // The open list covers the controls below it: that click chose, it did not reach them.
    EXPECT_TRUE(f->Mouse.empty());
    EXPECT_THROW(combo->SetItemIndex(4), EArgumentException);
}

// A timer on time keeps its rhythm; one that fell behind (a loop stalled
// for three intervals) fires once, not once per interval missed, and its
// rhythm starts again from then.
TEST_F(Forms, TimersFireFromTheDefaultClock)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    auto* f = NewForm();
    auto* timer = f->Find<TTimer>("Timer1");
    timer->SetEnabled(false);
    timer->SetEnabled(true); // restarts from the fake clock's now: due at 33
    clock.AdvanceMilliseconds(100);
    Application().ProcessMessages();
    EXPECT_EQ(f->Ticks, 1) << "a late timer made up the intervals it missed";
    clock.AdvanceMilliseconds(32); // 132: the next is due at 133
    Application().ProcessMessages();
    EXPECT_EQ(f->Ticks, 1);
    clock.AdvanceMilliseconds(1);
    Application().ProcessMessages();
    EXPECT_EQ(f->Ticks, 2);
    clock.AdvanceMilliseconds(35); // 168, two late for 166: on time again at 199
    Application().ProcessMessages();
    EXPECT_EQ(f->Ticks, 3);
    clock.AdvanceMilliseconds(31);
    Application().ProcessMessages();
    EXPECT_EQ(f->Ticks, 4);
    timer->SetEnabled(false);
    clock.AdvanceMilliseconds(1000);
    Application().ProcessMessages();
    EXPECT_EQ(f->Ticks, 4);
}

// A loop stalled for a second under timers of a millisecond: each fires once
// per pass, and what a firing frees has gone when it returns, before the
// next timer fires. A timer a handler frees fires no more, and the others
// of the pass still fire.
TEST_F(Forms, ALateTimerFiresOncePerPassAndWhatItFreesGoesWithThatFiring)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    auto* f = new TForm(&Application());
    constexpr int Timers = 4;
    TTimer* timers[Timers] = {};
    int fired[Timers] = {};
    std::vector<TOwned<TGoneWatch>> freed;
    int stillThere = 0;
    for (int i = 0; i < Timers; ++i) {
        timers[i] = new TTimer(f);
        timers[i]->SetInterval(1);
        timers[i]->OnTimer = [&, i](TObject*) {
            ++fired[i];
            // What the firings before this one freed has gone.
            for (const auto& watch : freed) stillThere += watch->Gone ? 0 : 1;
            freed.clear();
            for (int n = 0; n < 50; ++n) {
                auto* panel = new TPanel(f);
                panel->SetParent(f);
                freed.emplace_back(new TGoneWatch(panel));
                panel->Free();
            }
            // The first frees the second.
            if (i == 0 && timers[1]) {
                timers[1]->Free();
                timers[1] = nullptr;
            }
        };
    }
    clock.AdvanceMilliseconds(1000);
    Application().ProcessMessages();
    EXPECT_EQ(fired[0], 1);
    EXPECT_EQ(fired[1], 0) << "a timer freed before its turn fired";
    EXPECT_EQ(fired[2], 1) << "a timer after a freed one was passed over";
    EXPECT_EQ(fired[3], 1);
    EXPECT_EQ(stillThere, 0) << "what a firing freed waited for the others";
    for (const auto& watch : freed) EXPECT_TRUE(watch->Gone);
    // Nothing due: nothing fires, however often the loop passes.
    Application().ProcessMessages();
    Application().ProcessMessages();
    EXPECT_EQ(fired[0], 1);
    clock.AdvanceMilliseconds(1);
    Application().ProcessMessages();
    EXPECT_EQ(fired[0], 2);
    EXPECT_EQ(fired[2], 2);
    EXPECT_EQ(fired[3], 2);
    EXPECT_EQ(stillThere, 0);
    f->Free();
}

TEST_F(Forms, FreeingAFormFreesEverythingItOwnsAndClearsReferences)
{
    auto* f = NewForm();
    auto* area = f->Find<TTestArea>("Area");
    f->FindComponent("Button1")->Free();
    EXPECT_EQ(area->Buddy, nullptr);
    EXPECT_EQ(f->Find<TControl>("Panel1")->ControlsCount(), 3);
    const int before = Application().ComponentCount();
    f->Free();
    EXPECT_EQ(Application().ComponentCount(), before - 1);
    EXPECT_EQ(Application().MainForm(), nullptr);
}

namespace {

// A form designed in a resource that it cannot do without.
class TDesignedForm : public TForm {
    KORVANE_CLASS(TDesignedForm, TForm)
    using TForm::TForm;
    bool ExpectsFormResource() const override { return true; }
};
KORVANE_IMPLEMENT_CLASS(TDesignedForm, "FormsTest")

} // namespace

TEST_F(Forms, AFormWithoutTheResourceItExpectsIsNotCreated)
{
    static const uint8_t blanks[] = {' ', '\r', '\n', '\t'};
    static const std::string valid = "object DesignedForm: TDesignedForm\n  Caption = 'designed'\nend\n";
    struct Case {
        const char* name;
        std::span<const uint8_t> resource; // empty data: none registered
        bool registered;
        const char* message;
    } cases[] = {
        {"missing", {}, false, "Form TDesignedForm cannot be created: its form resource TDesignedForm.form is missing"},
        {"empty", {}, true, "Form TDesignedForm cannot be created: its form resource TDesignedForm.form is empty"},
        {"blank", blanks, true, "Form TDesignedForm cannot be created: its form resource TDesignedForm.form is empty"},
    };
    const int before = Application().ComponentCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resources stay for the program's life: when the test runs again in
        // one process (repeated runs), the first run's resource is there.
        if (!c.registered && HasResource("TDesignedForm.form")) continue;
        if (c.registered) RegisterResource("TDesignedForm.form", c.resource);
        EXPECT_EQ(MessageOf<EResNotFound>([] { Application().CreateForm<TDesignedForm>(); }), c.message);
        // Nothing of the form stays behind.
        EXPECT_EQ(Application().ComponentCount(), before);
        EXPECT_EQ(Application().MainForm(), nullptr);
    }
    RegisterResource("TDesignedForm.form",
                     std::span(reinterpret_cast<const uint8_t*>(valid.data()), valid.size()));
    auto* designed = Application().CreateForm<TDesignedForm>();
    EXPECT_EQ(designed->Caption(), "designed");
    // A form that expects no resource is made empty without one.
    EXPECT_FALSE(HasResource("TForm.form"));
    EXPECT_NE(Application().CreateForm<TForm>(), nullptr);
}

// 2D controls and 3D objects share one tree: a control takes 3D children
// (which it neither lays out nor paints), 3D objects nest in each other, and
// a 2D control never nests in a 3D object.
TEST_F(Forms, APanelWhoseSizeTheResourceSetsLaysOutItsChildren)
{
    // The panel never resizes after reading (its size is the one the form
    // gives it), so only the end of reading can lay out its children.
    test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
    ReadComponentResource(form.get(), "object F: TTestPanelForm\n"
                                      "  ClientWidth = 400\n"
                                      "  ClientHeight = 300\n"
                                      "  object Host: TPanel\n"
                                      "    Align = MostLeft\n"
                                      "    Width = 100\n"
                                      "    Height = 300\n"
                                      "    object Top1: TButton\n"
                                      "      Align = Top\n"
                                      "      Height = 20\n"
                                      "    end\n"
                                      "    object Bottom1: TButton\n"
                                      "      Align = Bottom\n"
                                      "      Height = 30\n"
                                      "    end\n"
                                      "  end\n"
                                      "end\n");
    EXPECT_EQ(form->Find<TControl>("Host")->AbsoluteRect(), TRectF(0, 0, 100, 300));
    EXPECT_EQ(form->Find<TControl>("Top1")->AbsoluteRect(), TRectF(0, 0, 100, 20));
    EXPECT_EQ(form->Find<TControl>("Bottom1")->AbsoluteRect(), TRectF(0, 270, 100, 300));
}

// The client size is a whole-pixel view of the float size a resource sets to
// any number: it saturates, and a form of any size writes back to the same text.
TEST_F(Forms, AnyFormSizeGivesAWholePixelClientSizeAndWritesBack)
{
    struct Case {
        const char* Height;
        int ClientHeight;
    } cases[] = {
        {"598.9", 598},
        {"0", 0},
        {"-5", 0},
        {"2147483520", 2147483520},
        {"2147483648", std::numeric_limits<int>::max()},
        {"3333333333200", std::numeric_limits<int>::max()},
        // The largest single: its text rounds up past it, and still reads
        // back; so does the largest double that rounds to it.
        {"3.4028234663852886e38", std::numeric_limits<int>::max()},
        {"3.4028235677973362e38", std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Height);
        test::Owned<TForm> form(new TForm(nullptr));
        ReadComponentResource(form.get(), std::string("object F: TForm\n  Width = ") + c.Height + "\n  Height = " +
                                              c.Height + "\nend\n");
        EXPECT_EQ(form->ClientHeight(), c.ClientHeight);
        EXPECT_EQ(form->ClientWidth(), c.ClientHeight);
        const std::string text = WriteComponentResource(form.get());
        test::Owned<TForm> again(new TForm(nullptr));
        ReadComponentResource(again.get(), text);
        EXPECT_EQ(again->ClientHeight(), c.ClientHeight) << text;
        EXPECT_EQ(WriteComponentResource(again.get()), text) << "the exact size comes back";
    }
}

TEST_F(Forms, ThreeDObjectsNestUnderControlsInOneTree)
{
    test::Owned<TTestPanelForm> form(new TTestPanelForm(nullptr));
    ReadComponentResource(form.get(), "object F: TTestPanelForm\n"
                                      "  object Host: TPanel\n"
                                      "    object Rig: TDummy\n"
                                      "      object Inner: TDummy\n"
                                      "      end\n"
                                      "    end\n"
                                      "    object Side: TLabel\n"
                                      "    end\n"
                                      "  end\n"
                                      "end\n");
    auto* host = form->Find<TPanel>("Host");
    auto* rig = form->Find<TDummy>("Rig");
    auto* inner = form->Find<TDummy>("Inner");
    ASSERT_TRUE(host && rig && inner);
    EXPECT_EQ(rig->Parent(), host);
    EXPECT_EQ(inner->Parent(), rig);
    EXPECT_EQ(host->ChildrenCount(), 2);
    ASSERT_EQ(host->ControlsCount(), 1) << "only 2D children are laid out and painted";
    EXPECT_EQ(host->Controls(0), form->FindComponent("Side"));

    // Written back and read again, the nesting is kept.
    test::Owned<TTestPanelForm> again(new TTestPanelForm(nullptr));
    ReadComponentResource(again.get(), WriteComponentResource(form.get()));
    ASSERT_NE(again->Find<TDummy>("Inner"), nullptr);
    EXPECT_EQ(again->Find<TDummy>("Inner")->Parent(), again->FindComponent("Rig"));
    EXPECT_EQ(again->Find<TDummy>("Rig")->Parent(), again->FindComponent("Host"));

    test::Owned<TTestPanelForm> wrong(new TTestPanelForm(nullptr));
    EXPECT_EQ(MessageOf<EFormReadError>([&] {
                  ReadComponentResource(wrong.get(), "object F: TTestPanelForm\n  object D: TDummy\n"
                                                     "    object L: TLabel\n    end\n  end\nend\n");
              }),
              "TLabel cannot be nested in TDummy (line 3)");

    // Freeing the host frees its whole subtree, 3D objects included.
    host->Free();
    EXPECT_EQ(form->FindComponent("Rig"), nullptr);
    EXPECT_EQ(form->FindComponent("Inner"), nullptr);
}

TEST_F(Forms, CloseEndsTheLoopOfTheMainForm)
{
    auto* f = NewForm();
    bool closed = false;
    f->OnClose = [&](TObject*) { closed = true; };
    // Another thread asks the loop to close the form; the waiting loop wakes for it.
    std::thread worker;
    f->OnShow = [&](TObject*) { worker = std::thread([f] { TThread::Queue([f] { f->Close(); }); }); };
    Application().Run();
    worker.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(f->Showing());
}

TEST_F(Forms, AHeadlessFormPaintsItsControls)
{
    auto* f = NewForm();
    f->Show();
    test::Owned<TBitmap> shot(new TBitmap());
    f->PaintToBitmap(*shot);
    ASSERT_EQ(shot->Width(), 1024);
    ASSERT_EQ(shot->Height(), 640);
    TBitmapData d;
    ASSERT_TRUE(shot->Map(TMapAccess::Read, d));
    // The panel's colour beside the label, the checker image scaled up in
    // Image1 (red top-left quarter), the form's fill on the right.
    EXPECT_EQ(d.GetPixel(2, 80).Value, 0xFF2B2B2Bu);
    EXPECT_EQ(d.GetPixel(20, 110).Value, 0xFFFF0000u);
    EXPECT_EQ(d.GetPixel(300, 390).Value, 0xFFFF0000u);
    EXPECT_EQ(d.GetPixel(300, 110).Value, 0xFF0000FFu);
    EXPECT_EQ(d.GetPixel(900, 300).Value, 0xFF1E1E1Eu);
    // The label's text: some pixels of its line are lighter than the panel.
    int lighter = 0;
    for (int x = 8; x < 312; ++x)
        for (int y = 56; y < 73; ++y)
            if ((d.GetPixel(x, y).Value & 0xFF) > 0x80) ++lighter;
    EXPECT_GT(lighter, 50);
    shot->Unmap(d);
}

} // namespace
