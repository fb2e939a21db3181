// The log window and the progress window in real windows (under Xvfb when
// there is no display of one's own): what their screenshots show. Skipped,
// not failed, when no X server can be had.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClockDriver.h"
#include "Korvane.Utils.Dialogs.h"
#include "HeadlessApplication.h"
#include "Platform.EGL.h"
#include "Platform.FontFiles.h"
#include "Platform.Stb.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"
#include "WindowManager.h"
#include "WindowTestHelpers.h"

using namespace korvane;
using namespace korvane::test;

namespace {

class DialogsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = OpenTestDisplay({"xwininfo"}); !why.empty()) GTEST_SKIP() << why;
        Application().Reset();
    }
    void TearDown() override
    {
        Application().DestroyComponents();
        Application().Reset();
        Application().SetHeadless(true);
        Application().Initialize();
    }
    // Waits until the window is on the screen, paints it and reads it back.
    static void Shoot(TForm* AForm, TBitmap& AShot)
    {
        ASSERT_NE(AForm->Window(), nullptr);
        const unsigned long id = AForm->Window()->NativeId();
        ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
        AForm->PaintNow();
        AForm->Window()->Screenshot(AShot);
        ASSERT_EQ(AShot.Width(), AForm->ClientWidth());
        ASSERT_EQ(AShot.Height(), AForm->ClientHeight());
    }
    // Pixels in the rectangle that are near white (text on the dark controls).
    static int TextPixels(TBitmap& AShot, int ALeft, int ATop, int ARight, int ABottom)
    {
        TBitmapData d;
        if (!AShot.Map(TMapAccess::Read, d)) return -1;
        int n = 0;
        for (int y = ATop; y < ABottom; ++y)
            for (int x = ALeft; x < ARight; ++x) {
                const uint32_t v = d.GetPixel(x, y).Value;
                n += ((v >> 16) & 0xFF) > 0xB0 && ((v >> 8) & 0xFF) > 0xB0 && (v & 0xFF) > 0xB0;
            }
        AShot.Unmap(d);
        return n;
    }
    TSteppingClock FClock;
    TDefaultClockScope FClockScope{&FClock};
};

TEST_F(DialogsWindow, TheLogWindowShowsItsTitleAndEachLineOfItsText)
{
    TLoggingForm::Open("Ground (TKorvaneDefaultMaterialSource) - failed to compile shader ...",
                       "0:12(5): error: `color' undeclared\n0:14(1): error: syntax error", true);
    TLoggingForm* log = TLoggingForm::Reused();
    ASSERT_NE(log, nullptr);
    Owned<TBitmap> shot(new TBitmap());
    Shoot(log, *shot);
    const std::string info = RunCommand("xwininfo -id " + std::to_string(log->Window()->NativeId()));
    EXPECT_EQ(NumberAfter(info, "Width: "), 640) << info;
    EXPECT_EQ(NumberAfter(info, "Height: "), 280) << info;
    EXPECT_NE(info.find("\"Ground (TKorvaneDefaultMaterialSource) - failed to compile shader ...\""),
              std::string::npos)
        << info;
    // The memo starts 8 pixels in (its margin and its own border); its lines
    // are 15 pixels apart. Both lines carry text, the rest of the memo none.
    EXPECT_GT(TextPixels(*shot, 8, 8, 400, 23), 50);
    EXPECT_GT(TextPixels(*shot, 8, 23, 400, 38), 50);
    EXPECT_EQ(TextPixels(*shot, 8, 40, 630, 270), 0);

    // The same window again with an empty text: the old text is gone.
    TLoggingForm::Open("second", "", true);
    ASSERT_EQ(TLoggingForm::Reused(), log);
    Shoot(log, *shot);
    EXPECT_EQ(TextPixels(*shot, 8, 8, 630, 270), 0);
}

TEST_F(DialogsWindow, TheProgressBarFillsAsFarAsTheWorkHasComeAndTheWindowEndsDone)
{
    ClockDriver driver(FClock);
    constexpr uint32_t Fill = 0xFF3A9A4A;
    int measured = 0;
    bool shown = false;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        shown = w->Window() != nullptr;
        if (!shown) return;
        const TRectF bar = w->Bar()->AbsoluteRect();
        const int row = int(bar.Top + bar.Height() / 2);
        const float inner = bar.Width() - 4;
        for (double p : {0.1, 0.5, 0.8}) {
            w->SetProgress(p);
            Owned<TBitmap> shot(new TBitmap());
            Shoot(w, *shot);
            TBitmapData d;
            ASSERT_TRUE(shot->Map(TMapAccess::Read, d));
            int filled = 0, first = -1;
            for (int x = 0; x < shot->Width(); ++x)
                if (d.GetPixel(x, row).Value == Fill) {
                    if (first < 0) first = x;
                    ++filled;
                }
            shot->Unmap(d);
            EXPECT_NEAR(filled, inner * p, 1.0) << p;
            EXPECT_EQ(first, int(bar.Left) + 2) << p;
            ++measured;
        }
        // The label shows the window's text in the middle.
        Owned<TBitmap> shot(new TBitmap());
        Shoot(w, *shot);
        EXPECT_GT(TextPixels(*shot, 0, 0, w->ClientWidth(), int(bar.Top)), 50);
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(measured, 3);
}

TEST_F(DialogsWindow, TheBarIsOnTheScreenAsSoonAsTheWorkReportsIt)
{
    ClockDriver driver(FClock);
    int filled = -1;
    float inner = 0;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        if (!w->Window()) return;
        Owned<TBitmap> shot(new TBitmap());
        Shoot(w, *shot);
        const TRectF bar = w->Bar()->AbsoluteRect();
        inner = bar.Width() - 4;
        // The work holds the main thread: nothing but the report itself may paint.
        w->SetProgress(0.5);
        w->Window()->Screenshot(*shot);
        TBitmapData d;
        ASSERT_TRUE(shot->Map(TMapAccess::Read, d));
        filled = 0;
        for (int x = 0; x < shot->Width(); ++x)
            filled += d.GetPixel(x, int(bar.Top + bar.Height() / 2)).Value == 0xFF3A9A4Au;
        shot->Unmap(d);
    });
    EXPECT_NEAR(filled, inner / 2, 1.0);
}

// The window asked to close (as by a window manager's close box) while its
// work serves the application's messages: the window goes, the work goes on
// to its end and Open returns.
void CloseTheProgressWindowDuringItsWork()
{
    bool closed = false, ended = false;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        ASSERT_NE(w->Window(), nullptr);
        const unsigned long id = w->Window()->NativeId();
        ASSERT_TRUE(ServeUntil([&] { return WindowViewable(id); })) << "the window is never mapped";
        ASSERT_TRUE(SendDeleteWindow(id));
        closed = ServeUntil([&] { return !w->Showing(); });
        w->SetProgress(0.5);
        Application().ProcessMessages();
        ended = true;
    });
    EXPECT_TRUE(closed) << "the close request never came";
    EXPECT_TRUE(ended);
    EXPECT_EQ(Application().ComponentCount(), 0);
}

TEST_F(DialogsWindow, AClosedProgressWindowLetsItsWorkEnd)
{
    ClockDriver driver(FClock);
    CloseTheProgressWindowDuringItsWork();
}

TEST_F(DialogsWindow, AMessageBoxShowsItsTextUntilOKIsClicked)
{
    bool answered = false;
    int textPixels = -1;
    std::thread poster([&] {
        TThread::Queue([&] {
            auto* box = dynamic_cast<TMessageForm*>(Application().ModalForm());
            ASSERT_NE(box, nullptr);
            Owned<TBitmap> shot(new TBitmap());
            Shoot(box, *shot);
            textPixels = TextPixels(*shot, 0, 0, box->ClientWidth(), int(box->OKButton()->AbsoluteRect().Top));
            const TRectF ok = box->OKButton()->AbsoluteRect();
            box->ClickAt((ok.Left + ok.Right) / 2, (ok.Top + ok.Bottom) / 2);
            answered = true;
        });
    });
    poster.join();
    ShowMessage("Failed to load model data: the file is empty");
    EXPECT_TRUE(answered);
    EXPECT_GT(textPixels, 100);
    EXPECT_EQ(Application().ComponentCount(), 0);
}

// The same windows framed by a window manager that honours their hints.
class FramedDialogs : public DialogsWindow {
protected:
    void SetUp() override
    {
        // Before the display opens: the toolkit asks then what the window manager supports.
        if (!SharedWindowManager().Problem().empty()) GTEST_SKIP() << SharedWindowManager().Problem();
        DialogsWindow::SetUp();
    }
};

TEST_F(FramedDialogs, EachWindowIsFramedAsItsStyleSaysCentredOnTheWorkAreaAndInFront)
{
    ClockDriver driver(FClock);
    TLoggingForm::Open("Ground (TKorvaneDefaultMaterialSource) - failed to compile shader ...", "0:1(1): error", true);
    TLoggingForm* log = TLoggingForm::Reused();
    ASSERT_NE(log, nullptr);
    // A sizeable tool window.
    ExpectWindow(*log, {"_NET_WM_WINDOW_TYPE_UTILITY", true, 640, 280});
    const unsigned long logId = log->Window()->NativeId();

    bool checked = false;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* w) {
        // A single border without icons: a fixed dialog in front of the log window.
        ExpectWindow(*w, {"_NET_WM_WINDOW_TYPE_DIALOG", false, 400, 168});
        const std::vector<long> motif = XCardinals(w->Window()->NativeId(), "_MOTIF_WM_HINTS");
        ASSERT_EQ(motif.size(), 5u);
        EXPECT_EQ(motif[1], 4) << "moving is all the frame offers";
        // The reused log window, asked for again, comes to the front with its new text.
        TLoggingForm::Open("second", "0:2(1): error", true);
        EXPECT_EQ(TLoggingForm::Reused(), log);
        EXPECT_TRUE(ServeUntil([&] { return ActiveWindow() == logId; })) << "active: " << ActiveWindow();
        EXPECT_EQ(log->Caption(), "second");
        checked = true;
    });
    EXPECT_TRUE(checked);
}

TEST_F(FramedDialogs, AClosedProgressWindowLetsItsWorkEnd)
{
    ClockDriver driver(FClock);
    CloseTheProgressWindowDuringItsWork();
}

TEST(FontFaces, AFamilyFindsAnInstalledFaceOrTheEmbeddedOne)
{
    if (RunCommand("command -v fc-match").empty()) GTEST_SKIP() << "fontconfig's tools are not there";
    // The tests' own fontconfig set-up (DejaVu alone) gives known faces; the
    // machine's own may give any installed face, which must then be the one
    // fontconfig's tool names. The set-up is put back however the test ends.
    const char* testConfig = std::getenv("FONTCONFIG_FILE");
    const std::string ownConfig = testConfig ? testConfig : "";
    TScopeGuard restore([&] {
        if (ownConfig.empty()) unsetenv("FONTCONFIG_FILE");
        else setenv("FONTCONFIG_FILE", ownConfig.c_str(), 1);
    });
    struct Case {
        std::string Family, Expected;
        bool Embedded;
    };
    for (const bool machine : {false, true}) {
        if (machine) unsetenv("FONTCONFIG_FILE");
        else if (ownConfig.empty()) continue; // run outside the test wrapper: the machine's alone
        for (const Case& c : {Case{"Consolas", "DejaVu Sans Mono", false}, Case{"monospace", "DejaVu Sans Mono", false},
                              Case{"DejaVu Sans", "DejaVu Sans", false}, Case{"", "DejaVu Sans", true}}) {
            const std::string where = c.Family + (machine ? " (the machine's fonts)" : " (DejaVu alone)");
            const TFontFace face = LoadFontFace(c.Family);
            EXPECT_EQ(face.File.empty(), c.Embedded) << where;
            EXPECT_EQ(CheckFontData(face.Data), "") << where;
            if (c.Embedded) {
                EXPECT_EQ(face.Family, c.Expected) << where;
                continue;
            }
            // What fontconfig's own tool says the face is.
            const std::string quoted = "'" + c.Family + "'";
            EXPECT_EQ(face.Family, machine ? RunCommand("fc-match -f '%{family[0]}' " + quoted) : c.Expected) << where;
            EXPECT_NE(RunCommand("fc-match -f '%{file}' " + quoted).find(face.File), std::string::npos) << where;
        }
    }
    // A family nobody has: fontconfig's best guess, a face that draws all the same.
    EXPECT_EQ(CheckFontData(LoadFontFace("No Such Family 7f3a").Data), "");

    // What the rasteriser would not take is refused with a reason.
    std::vector<uint8_t> face = LoadFontFace("").Data;
    struct Bad {
        std::string Name;
        std::vector<uint8_t> Data;
    };
    std::vector<uint8_t> collection = face;
    collection[0] = 't', collection[1] = 't', collection[2] = 'c', collection[3] = 'f';
    std::vector<uint8_t> torn = face;
    // Its table directory points past the end.
    torn.resize(64);
    for (const Bad& b : {Bad{"empty", {}}, Bad{"text", std::vector<uint8_t>(100, 'x')},
                         Bad{"a collection", collection}, Bad{"torn", torn}})
        EXPECT_NE(CheckFontData(b.Data), "") << b.Name;
}

// A face's bytes placed so that the page after their end cannot be read: a
// read past the end ends the program at once instead of reading whatever
// follows (the rasteriser is a library of the system, which the sanitizer
// does not see into).
class TGuardedFaceBytes {
public:
    TGuardedFaceBytes(const uint8_t* AData, size_t ASize) : FPage(size_t(::sysconf(_SC_PAGESIZE)))
    {
        const size_t inner = (ASize + FPage - 1) / FPage * FPage;
        FLength = inner + FPage;
        void* map = ::mmap(nullptr, FLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        FMap = static_cast<uint8_t*>(map);
        ::mprotect(FMap + inner, FPage, PROT_NONE);
        FData = FMap + inner - ASize;
        if (ASize > 0) std::memcpy(FData, AData, ASize);
    }
    ~TGuardedFaceBytes() { ::munmap(FMap, FLength); }
    TGuardedFaceBytes(const TGuardedFaceBytes&) = delete;
    TGuardedFaceBytes& operator=(const TGuardedFaceBytes&) = delete;
    const uint8_t* Data() const { return FData; }

private:
    size_t FPage, FLength = 0;
    uint8_t* FMap = nullptr;
    uint8_t* FData = nullptr;
};

uint32_t FaceU16(const std::vector<uint8_t>& AFace, size_t AAt) { return uint32_t(AFace[AAt]) << 8 | AFace[AAt + 1]; }
uint32_t FaceU32(const std::vector<uint8_t>& AFace, size_t AAt) { return FaceU16(AFace, AAt) << 16 | FaceU16(AFace, AAt + 2); }
void PutFaceU16(std::vector<uint8_t>& AFace, size_t AAt, uint32_t AValue)
{
    AFace[AAt] = uint8_t(AValue >> 8), AFace[AAt + 1] = uint8_t(AValue);
}

struct TFaceTable {
    size_t Record = 0, Offset = 0, Length = 0;
};

TFaceTable FaceTable(const std::vector<uint8_t>& AFace, const char* ATag)
{
    for (size_t i = 0, n = FaceU16(AFace, 4); i < n; ++i) {
        const size_t record = 12 + 16 * i;
        if (std::memcmp(&AFace[record], ATag, 4) == 0)
            return {record, FaceU32(AFace, record + 8), FaceU32(AFace, record + 12)};
    }
    return {};
}

// Where glyph AGlyph's outline starts and ends in the face.
std::pair<size_t, size_t> GlyphPlace(const std::vector<uint8_t>& AFace, uint32_t AGlyph)
{
    const TFaceTable head = FaceTable(AFace, "head"), loca = FaceTable(AFace, "loca"), glyf = FaceTable(AFace, "glyf");
    const bool longLoca = FaceU16(AFace, head.Offset + 50) == 1;
    const auto at = [&](uint32_t g) -> size_t {
        return glyf.Offset + (longLoca ? FaceU32(AFace, loca.Offset + 4 * g) : 2 * FaceU16(AFace, loca.Offset + 2 * g));
    };
    return {at(AGlyph), at(AGlyph + 1)};
}

// Draws every glyph of a face that was taken and looks every character up:
// all that the controls' fonts make of it, within the guarded bytes.
void DrawEveryGlyph(const uint8_t* AData)
{
    stbtt_fontinfo info{};
    ASSERT_TRUE(stbtt_InitFont(&info, AData, 0));
    const float scale = stbtt_ScaleForPixelHeight(&info, 15);
    for (int c = 0; c <= 0xFFFF; ++c) stbtt_FindGlyphIndex(&info, c);
    for (int g = 0; g < info.numGlyphs; ++g) {
        int advance = 0, bearing = 0, w = 0, h = 0;
        stbtt_GetGlyphHMetrics(&info, g, &advance, &bearing);
        unsigned char* bitmap = stbtt_GetGlyphBitmap(&info, scale, scale, g, &w, &h, nullptr, nullptr);
        ASSERT_LE(w, 200) << "glyph " << g;
        stbtt_FreeBitmap(bitmap, nullptr);
    }
}

TEST(FontFaces, EveryPrefixOfAFaceIsRefusedOrReadWithinItsBounds)
{
    const std::vector<uint8_t> face = LoadFontFace("").Data;
    ASSERT_GT(face.size(), 1000u);
    const size_t tables = FaceU16(face, 4), directory = 12 + 16 * tables;
    // Cuts at the header, inside and at the end of the directory, just
    // before each table's end, and at the end.
    std::vector<size_t> lengths = {0, 1, 4, 11, 12, 64, 12 + 16 * (tables / 2), directory - 1, directory};
    size_t allTables = 0;
    for (size_t i = 0; i < tables; ++i) {
        const size_t end = size_t(FaceU32(face, 12 + 16 * i + 8)) + FaceU32(face, 12 + 16 * i + 12);
        lengths.push_back(end - 1);
        allTables = std::max(allTables, end);
    }
    lengths.push_back(face.size() - 1);
    lengths.push_back(face.size());
    for (const size_t n : lengths) {
        SCOPED_TRACE(n);
        TGuardedFaceBytes bytes(face.data(), n);
        const std::string why = CheckFontData(bytes.Data(), n);
        // Taken exactly when every table is there whole.
        EXPECT_EQ(why.empty(), n >= allTables) << why;
        if (why.empty()) DrawEveryGlyph(bytes.Data());
    }
}

TEST(FontFaces, AFacePointingOutsideItselfIsRefusedWithAReason)
{
    const std::vector<uint8_t> face = LoadFontFace("").Data;
    const TFaceTable hhea = FaceTable(face, "hhea"), maxp = FaceTable(face, "maxp"), head = FaceTable(face, "head"),
                     cmap = FaceTable(face, "cmap"), glyf = FaceTable(face, "glyf");
    ASSERT_GT(glyf.Length, 0u);
    const uint32_t glyphs = FaceU16(face, maxp.Offset + 4);
    // The first simple glyph with an outline, and the first made of parts.
    uint32_t simple = 0, composite = 0;
    for (uint32_t g = 0; g < glyphs && (!simple || !composite); ++g) {
        const auto [start, end] = GlyphPlace(face, g);
        if (start == end) continue;
        const int16_t contours = int16_t(FaceU16(face, start));
        if (contours > 0 && !simple) simple = g;
        if (contours < 0 && !composite) composite = g;
    }
    ASSERT_NE(simple, 0u);
    ASSERT_NE(composite, 0u);
    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Break;
        std::string Reason;
    };
    const std::vector<Case> cases = {
        {"a table longer than the face",
         [&](std::vector<uint8_t>& f) { PutFaceU16(f, glyf.Record + 12, 0xFFFF), PutFaceU16(f, glyf.Record + 14, 0xFFFF); },
         "ends past the end"},
        {"a table gone", [&](std::vector<uint8_t>& f) { std::memcpy(&f[hhea.Record], "xxxx", 4); }, "no \"hhea\" table"},
        {"more glyphs than locations", [&](std::vector<uint8_t>& f) { PutFaceU16(f, maxp.Offset + 4, glyphs + 1); },
         "table too short"},
        {"no long metrics", [&](std::vector<uint8_t>& f) { PutFaceU16(f, hhea.Offset + 34, 0); }, "metrics count"},
        {"an unknown location form", [&](std::vector<uint8_t>& f) { PutFaceU16(f, head.Offset + 50, 2); },
         "unknown form"},
        {"no line height", [&](std::vector<uint8_t>& f) { PutFaceU16(f, hhea.Offset + 6, FaceU16(f, hhea.Offset + 4)); },
         "line height"},
        {"a character map past its table",
         [&](std::vector<uint8_t>& f) {
             for (size_t i = 0; i < FaceU16(f, cmap.Offset + 2); ++i)
                 PutFaceU16(f, cmap.Offset + 4 + 8 * i + 4, 0x7FFF);
         },
         "character map"},
        {"an instruction count past the glyph",
         [&](std::vector<uint8_t>& f) {
             const size_t start = GlyphPlace(f, simple).first;
             const size_t contours = FaceU16(f, start);
             PutFaceU16(f, start + 10 + 2 * contours, 0xFFFF);
         },
         "cut short"},
        {"a glyph holding itself as a part",
         [&](std::vector<uint8_t>& f) { PutFaceU16(f, GlyphPlace(f, composite).first + 12, composite); },
         "holding itself"},
        {"a part placed by matching points",
         [&](std::vector<uint8_t>& f) {
             const size_t at = GlyphPlace(f, composite).first + 10;
             PutFaceU16(f, at, FaceU16(f, at) & ~2u);
         },
         "placed by its points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> broken = face;
        c.Break(broken);
        TGuardedFaceBytes bytes(broken.data(), broken.size());
        const std::string why = CheckFontData(bytes.Data(), broken.size());
        EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    }
}

// Where each point's flag byte is in a simple glyph at AStart, or 0 for a
// point whose flag byte others share (a repeated flag).
std::vector<size_t> OwnFlagBytes(const std::vector<uint8_t>& AFace, size_t AStart)
{
    const size_t contours = FaceU16(AFace, AStart);
    const size_t points = FaceU16(AFace, AStart + 10 + 2 * (contours - 1)) + 1;
    size_t at = AStart + 10 + 2 * contours;
    at += 2 + FaceU16(AFace, at);
    std::vector<size_t> own;
    while (own.size() < points) {
        const size_t flag = at++;
        const size_t repeat = (AFace[flag] & 8) ? 1 + AFace[at++] : 1;
        for (size_t i = 0; i < repeat && own.size() < points; ++i) own.push_back(repeat == 1 ? flag : 0);
    }
    return own;
}

// The rasteriser sizes a glyph's bitmap by the box its header declares. It
// clips what lies beside or below the box, but stops the program on a line
// wholly above a box that ends at or below the baseline; a contour of one
// point off the curve makes it read past the glyph's points. Such faces are
// refused with the reason; a lone point on the curve (real faces have them)
// and points beside the box are taken, and every glyph of them draws.
TEST(FontFaces, AGlyphTheRasteriserWouldStopOnOrReadPastIsRefused)
{
    const std::vector<uint8_t> face = LoadFontFace("").Data;
    const uint32_t glyphs = FaceU16(face, FaceTable(face, "maxp").Offset + 4);
    // A simple glyph of several contours reaching below the baseline whose
    // last point has a flag byte of its own, and a glyph made of parts whose
    // first part moves by words.
    uint32_t simple = 0, composite = 0;
    for (uint32_t g = 0; g < glyphs && (!simple || !composite); ++g) {
        const auto [start, end] = GlyphPlace(face, g);
        if (start == end) continue;
        const int16_t contours = int16_t(FaceU16(face, start));
        if (contours >= 2 && !simple && int16_t(FaceU16(face, start + 4)) < 0 && OwnFlagBytes(face, start).back() != 0)
            simple = g;
        if (contours < 0 && !composite && (FaceU16(face, start + 10) & 1)) composite = g;
    }
    ASSERT_NE(simple, 0u);
    ASSERT_NE(composite, 0u);
    // The last point made a contour alone, on the curve or off it.
    const auto lonePoint = [&](std::vector<uint8_t>& f, bool AOnCurve) {
        const size_t start = GlyphPlace(f, simple).first;
        const size_t contours = FaceU16(f, start);
        const size_t ends = start + 10, last = FaceU16(f, ends + 2 * (contours - 1));
        PutFaceU16(f, ends + 2 * (contours - 2), uint32_t(last - 1));
        uint8_t& flag = f[OwnFlagBytes(f, start).back()];
        flag = uint8_t(AOnCurve ? flag | 1 : flag & ~1);
    };
    // The box's top (at 8) or right (at 6) edge of AGlyph set to AValue.
    const auto edge = [&](std::vector<uint8_t>& f, uint32_t AGlyph, size_t AAt, int AValue) {
        PutFaceU16(f, GlyphPlace(f, AGlyph).first + AAt, uint16_t(int16_t(AValue)));
    };
    const auto boxEdge = [&](const std::vector<uint8_t>& f, uint32_t AGlyph, size_t AAt) {
        return int(int16_t(FaceU16(f, GlyphPlace(f, AGlyph).first + AAt)));
    };
    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Change;
        std::string Reason; // empty: taken
    };
    const std::vector<Case> cases = {
        {"a box flattened", [&](std::vector<uint8_t>& f) { edge(f, simple, 8, boxEdge(f, simple, 4)); },
         "has glyph " + std::to_string(simple) + " with points above its box, which ends at the baseline"},
        {"a box shrunk to the baseline", [&](std::vector<uint8_t>& f) { edge(f, simple, 8, 0); },
         "with points above its box"},
        {"a composite's box flattened",
         [&](std::vector<uint8_t>& f) { edge(f, composite, 8, std::min(0, boxEdge(f, composite, 4))); },
         "has glyph " + std::to_string(composite) + " with a part placed above its box, which ends at the baseline"},
        {"a part moved beyond 16 bits",
         [&](std::vector<uint8_t>& f) { PutFaceU16(f, GlyphPlace(f, composite).first + 14, 0x7FFF); },
         "has glyph " + std::to_string(composite) + " with a part placed beyond 16-bit coordinates"},
        {"a lone point off the curve", [&](std::vector<uint8_t>& f) { lonePoint(f, false); },
         "has glyph " + std::to_string(simple) + " with a contour of a single point off the curve"},
        {"a lone point on the curve", [&](std::vector<uint8_t>& f) { lonePoint(f, true); }, ""},
        {"a box shrunk to half its width",
         [&](std::vector<uint8_t>& f) {
             edge(f, simple, 6, (boxEdge(f, simple, 2) + boxEdge(f, simple, 6)) / 2);
         },
         ""},
        {"a box cut above the baseline", [&](std::vector<uint8_t>& f) { edge(f, simple, 8, 1); }, ""},
        {"a part moved beside its box",
         [&](std::vector<uint8_t>& f) {
             const size_t at = GlyphPlace(f, composite).first + 14;
             PutFaceU16(f, at, uint16_t(int16_t(FaceU16(f, at)) + 3000));
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> changed = face;
        c.Change(changed);
        ASSERT_NE(changed, face);
        TGuardedFaceBytes bytes(changed.data(), changed.size());
        const std::string why = CheckFontData(bytes.Data(), changed.size());
        if (c.Reason.empty()) {
            EXPECT_EQ(why, "");
            DrawEveryGlyph(bytes.Data());
        } else {
            EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
        }
    }
}

// ---------------------------------------------------------------- faces of parts

// Appends big-endian values to a face being built.
void AppendU16(std::vector<uint8_t>& AOut, uint32_t AValue)
{
    AOut.push_back(uint8_t(AValue >> 8)), AOut.push_back(uint8_t(AValue));
}
void AppendU32(std::vector<uint8_t>& AOut, uint32_t AValue) { AppendU16(AOut, AValue >> 16), AppendU16(AOut, AValue); }

// A face of the glyphs AGlyphs (each glyph's outline; empty for one without)
// on the embedded face's metrics, its characters from 'A' on naming the
// glyphs ACharacters.
std::vector<uint8_t> FaceOfGlyphs(const std::vector<std::vector<uint8_t>>& AGlyphs,
                                  const std::vector<uint16_t>& ACharacters)
{
    const std::vector<uint8_t> base = LoadFontFace("").Data;
    const auto copy = [&](const char* ATag) {
        const TFaceTable t = FaceTable(base, ATag);
        return std::vector<uint8_t>(base.begin() + long(t.Offset), base.begin() + long(t.Offset + t.Length));
    };
    const uint32_t count = uint32_t(AGlyphs.size());
    std::vector<uint8_t> head = copy("head"), hhea = copy("hhea"), maxp = copy("maxp"), hmtx = copy("hmtx");
    PutFaceU16(head, 50, 1);
    PutFaceU16(hhea, 34, 1);
    PutFaceU16(maxp, 4, count);
    // One advance for all: the first glyph's, then a bearing for each of the others.
    hmtx.resize(4);
    hmtx.resize(4 + 2 * (count - 1), 0);
    std::vector<uint8_t> glyf, loca;
    for (const std::vector<uint8_t>& g : AGlyphs) {
        AppendU32(loca, uint32_t(glyf.size()));
        glyf.insert(glyf.end(), g.begin(), g.end());
    }
    AppendU32(loca, uint32_t(glyf.size()));
    // A map of a segment per character, and the closing one.
    std::vector<uint8_t> cmap;
    const uint32_t segments = uint32_t(ACharacters.size()) + 1;
    const uint32_t range = 1u << (std::bit_width(segments) - 1);
    AppendU16(cmap, 0), AppendU16(cmap, 1), AppendU16(cmap, 3), AppendU16(cmap, 1), AppendU32(cmap, 12);
    AppendU16(cmap, 4), AppendU16(cmap, 16 + 8 * segments), AppendU16(cmap, 0), AppendU16(cmap, 2 * segments);
    AppendU16(cmap, 2 * range), AppendU16(cmap, std::bit_width(segments) - 1), AppendU16(cmap, 2 * (segments - range));
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i + 1 < segments; ++i) AppendU16(cmap, 'A' + i);
        AppendU16(cmap, 0xFFFF);
        if (pass == 0) AppendU16(cmap, 0);
    }
    for (uint32_t i = 0; i + 1 < segments; ++i) AppendU16(cmap, uint16_t(ACharacters[i] - ('A' + i)));
    AppendU16(cmap, 1);
    for (uint32_t i = 0; i < segments; ++i) AppendU16(cmap, 0);

    const std::vector<std::pair<const char*, const std::vector<uint8_t>*>> tables = {
        {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
        {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}};
    std::vector<uint8_t> face;
    AppendU32(face, 0x00010000), AppendU16(face, uint32_t(tables.size()));
    AppendU16(face, 64), AppendU16(face, 2), AppendU16(face, 16 * uint32_t(tables.size()) - 64);
    std::vector<uint8_t> body;
    const uint32_t start = 12 + 16 * uint32_t(tables.size());
    for (const auto& [tag, data] : tables) {
        face.insert(face.end(), tag, tag + 4);
        AppendU32(face, 0), AppendU32(face, start + uint32_t(body.size())), AppendU32(face, uint32_t(data->size()));
        body.insert(body.end(), data->begin(), data->end());
        body.resize((body.size() + 3) / 4 * 4, 0);
    }
    face.insert(face.end(), body.begin(), body.end());
    return face;
}

// The embedded face's outline of the letter O, which parts are made of here.
std::vector<uint8_t> OutlineOfO()
{
    const std::vector<uint8_t> base = LoadFontFace("").Data;
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, base.data(), 0)) return {};
    const auto [start, end] = GlyphPlace(base, uint32_t(stbtt_FindGlyphIndex(&info, 'O')));
    return std::vector<uint8_t>(base.begin() + long(start), base.begin() + long(end));
}

// How many vertices the rasteriser makes of the O.
int VerticesOfO()
{
    const std::vector<uint8_t> base = LoadFontFace("").Data;
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, base.data(), 0)) return 0;
    stbtt_vertex* shape = nullptr;
    const int count = stbtt_GetCodepointShape(&info, 'O', &shape);
    stbtt_FreeShape(&info, shape);
    return count;
}

// A glyph made of the parts AParts, each moved by (ADx, ADy), in the box of ABoxOf.
std::vector<uint8_t> GlyphOfParts(const std::vector<uint16_t>& AParts, const std::vector<uint8_t>& ABoxOf,
                                  int ADx = 0, int ADy = 0)
{
    std::vector<uint8_t> g;
    AppendU16(g, 0xFFFF);
    g.insert(g.end(), ABoxOf.begin() + 2, ABoxOf.begin() + 10);
    for (size_t i = 0; i < AParts.size(); ++i) {
        // Moved by bytes, more parts after all but the last.
        AppendU16(g, 0x0002 | (i + 1 < AParts.size() ? 0x0020 : 0));
        AppendU16(g, AParts[i]);
        g.push_back(uint8_t(int8_t(ADx))), g.push_back(uint8_t(int8_t(ADy)));
    }
    return g;
}

// A face of ALevels glyphs above an outline (the O, or none), each level
// made of its counts of the level below; the top of it is 'A'. Glyph 0 is
// the empty first glyph, 1 the outline.
std::vector<uint8_t> FanOut(const std::vector<uint32_t>& ALevels, bool AOutline)
{
    const std::vector<uint8_t> o = OutlineOfO();
    std::vector<std::vector<uint8_t>> glyphs = {{}, AOutline ? o : std::vector<uint8_t>()};
    for (auto level = ALevels.rbegin(); level != ALevels.rend(); ++level)
        glyphs.push_back(GlyphOfParts(std::vector<uint16_t>(*level, uint16_t(glyphs.size() - 1)), o));
    return FaceOfGlyphs(glyphs, {uint16_t(glyphs.size() - 1)});
}

// A face of a chain of ALength glyphs above the O, each made of the next
// one down; numbered from the O up, or from the top of the chain down.
// 'A' is the top of the chain, 'B' the O.
std::vector<uint8_t> Chain(uint32_t ALength, bool AFromTheTop)
{
    const std::vector<uint8_t> o = OutlineOfO();
    std::vector<std::vector<uint8_t>> glyphs(ALength + 2);
    const auto number = [&](uint32_t AHeight) { return uint16_t(AFromTheTop ? ALength + 1 - AHeight : 1 + AHeight); };
    glyphs[number(0)] = o;
    for (uint32_t h = 1; h <= ALength; ++h) glyphs[number(h)] = GlyphOfParts({number(h - 1)}, o);
    return FaceOfGlyphs(glyphs, {number(ALength), number(0)});
}

// The glyph of character AChar drawn as the controls draw it, at AHeight pixels.
std::vector<uint8_t> CharacterBitmap(const stbtt_fontinfo& AInfo, int AChar, float AHeight, int& AWidth)
{
    const float scale = stbtt_ScaleForPixelHeight(&AInfo, AHeight);
    // Into zeroed memory: the rasteriser leaves the box of a glyph without an
    // outline unwritten.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBox(&AInfo, AChar, scale, scale, &x0, &y0, &x1, &y1);
    AWidth = std::max(0, x1 - x0);
    const int h = std::max(0, y1 - y0);
    std::vector<uint8_t> pixels(size_t(AWidth) * size_t(h), 0);
    if (AWidth > 0 && h > 0) stbtt_MakeCodepointBitmap(&AInfo, pixels.data(), AWidth, h, AWidth, scale, scale, AChar);
    return pixels;
}

// The rasteriser draws a glyph made of parts by drawing its parts anew, each
// time it is drawn, as deep as they nest. A face whose parts nest deeper than
// a glyph may, or add up to more than a glyph or a face may draw, is refused
// with the reason; its check neither overflows the stack nor takes a time
// beyond the face's size, whichever glyph the check meets first. What is
// taken draws: a chain as deep as parts may nest draws the O it ends in.
TEST(FontFaces, GlyphsMadeOfPartsAreRefusedWhenTheyNestOrAddUpBeyondWhatIsDrawn)
{
    const std::vector<uint8_t> o = OutlineOfO();
    ASSERT_GT(o.size(), 10u);
    const int oVertices = VerticesOfO();
    ASSERT_GT(oVertices, 0);
    // A face whose glyphs each stay within what a glyph may draw, and add up past a face:
    // an 8 x 8 x 8 fan-out of the O, and a thousand glyphs made of it.
    std::vector<std::vector<uint8_t>> many = {{}, o};
    for (int level = 0; level < 3; ++level)
        many.push_back(GlyphOfParts(std::vector<uint16_t>(8, uint16_t(many.size() - 1)), o));
    const uint16_t fan = uint16_t(many.size() - 1);
    for (int i = 0; i < 1000; ++i) many.push_back(GlyphOfParts({fan}, o));
    struct Case {
        const char* Name;
        std::vector<uint8_t> Face;
        std::string Reason; // empty: taken
        // Taken: how many times the glyph of 'A' draws the O.
        int Copies = 0;
    };
    const std::vector<Case> cases = {
        {"a chain of 59,000 glyphs, each made of the one before", Chain(59000, false), "nested too deep in parts"},
        {"the same chain, numbered from its top", Chain(59000, true), "nested too deep in parts"},
        {"a chain one glyph deeper than parts may nest", Chain(MaxGlyphPartDepth + 1, false), "nested too deep"},
        {"a chain as deep as parts may nest", Chain(MaxGlyphPartDepth, false), "", 1},
        {"the same, numbered from its top", Chain(MaxGlyphPartDepth, true), "", 1},
        {"2000 x 2000 x 2000 parts without outline", FanOut({2000, 2000, 2000}, false),
         "parts add up to more than a glyph may draw"},
        {"3000 x 3000 parts without outline", FanOut({3000, 3000}, false), "parts add up to more than a glyph may draw"},
        {"2000 parts of the O", FanOut({2000}, true), "parts add up to more than a glyph may draw"},
        {"2000 parts without outline", FanOut({2000}, false), "", 0},
        {"8 x 8 x 8 parts of the O", FanOut({8, 8, 8}, true), "", 512},
        {"a thousand glyphs each made of 8 x 8 x 8 parts", FaceOfGlyphs(many, {fan}),
         "has glyphs whose outlines add up to more than a face may draw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TGuardedFaceBytes bytes(c.Face.data(), c.Face.size());
        const std::string why = CheckFontData(bytes.Data(), c.Face.size());
        if (!c.Reason.empty()) {
            EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
            continue;
        }
        ASSERT_EQ(why, "");
        DrawEveryGlyph(bytes.Data());
        stbtt_fontinfo info{};
        ASSERT_TRUE(stbtt_InitFont(&info, bytes.Data(), 0));
        // The outline drawn: the O's, as many times as the parts place it.
        stbtt_vertex* shape = nullptr;
        const int vertices = stbtt_GetCodepointShape(&info, 'A', &shape);
        stbtt_FreeShape(&info, shape);
        EXPECT_EQ(vertices, c.Copies * oVertices);
        int width = 0, oWidth = 0;
        const std::vector<uint8_t> top = CharacterBitmap(info, 'A', 40, width);
        EXPECT_EQ(std::count(top.begin(), top.end(), 255) > 0, c.Copies > 0);
        // A chain places each part where its glyph is: it draws the O.
        if (c.Copies == 1) {
            EXPECT_EQ(top, CharacterBitmap(info, 'B', 40, oWidth));
            EXPECT_EQ(width, oWidth);
        }
    }
}

// Faces of glyphs made of random parts, numbered in random order, nesting
// from one to twice as deep as parts may: each is refused for a glyph whose
// parts nest too deep or add up too far, or taken and every glyph draws the
// O as many times as its parts hold it.
TEST(FontFaces, GlyphsOfRandomPartsAreTakenWithinTheBoundsAndRefusedBeyond)
{
    const std::vector<uint8_t> o = OutlineOfO();
    const int oVertices = VerticesOfO();
    ASSERT_GT(oVertices, 0);
    std::mt19937 random(93);
    int taken = 0, tooDeep = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Glyphs in the order they are made (0 the O), each made of up to
        // three made before it; numbered in the face in a random order
        // after the empty first glyph.
        const int count = std::uniform_int_distribution<int>(4, 2 * MaxGlyphPartDepth + 4)(random);
        const size_t glyphCount = size_t(count);
        std::vector<std::vector<int>> parts(glyphCount);
        std::vector<int> depth(glyphCount, 0);
        std::vector<uint64_t> copies(glyphCount, 1);
        for (int g = 1; g < count; ++g) {
            const int n = std::uniform_int_distribution<int>(1, 3)(random);
            copies[size_t(g)] = 0;
            for (int i = 0; i < n; ++i) {
                // Mostly the glyph just before, so that chains grow deep.
                const int part = std::uniform_int_distribution<int>(0, 3)(random) ? g - 1
                                 : std::uniform_int_distribution<int>(0, g - 1)(random);
                parts[size_t(g)].push_back(part);
                depth[size_t(g)] = std::max(depth[size_t(g)], depth[size_t(part)] + 1);
                copies[size_t(g)] += copies[size_t(part)];
            }
        }
        std::vector<uint16_t> number(glyphCount);
        for (int g = 0; g < count; ++g) number[size_t(g)] = uint16_t(g + 1);
        std::shuffle(number.begin(), number.end(), random);
        std::vector<std::vector<uint8_t>> glyphs(glyphCount + 1);
        for (int g = 0; g < count; ++g) {
            std::vector<uint16_t> numbered;
            for (const int part : parts[size_t(g)]) numbered.push_back(number[size_t(part)]);
            glyphs[number[size_t(g)]] = g == 0 ? o : GlyphOfParts(numbered, o);
        }
        const std::vector<uint8_t> face = FaceOfGlyphs(glyphs, {});
        TGuardedFaceBytes bytes(face.data(), face.size());
        const std::string why = CheckFontData(bytes.Data(), face.size());
        const int deepest = *std::max_element(depth.begin(), depth.end());
        const uint64_t most = *std::max_element(copies.begin(), copies.end());
        // What stays well within: drawn at once, however the parts are laid out.
        if (deepest <= MaxGlyphPartDepth && most * uint64_t(oVertices) <= MaxGlyphPoints / 8) {
            EXPECT_EQ(why, "");
        }
        if (deepest > MaxGlyphPartDepth) {
            // The glyph named is one that nests too deep, or adds up too far on the way.
            EXPECT_TRUE(why.find("nested too deep") != std::string::npos || why.find("add up") != std::string::npos ||
                        why.find("too many points") != std::string::npos)
                << why;
            tooDeep += why.find("nested too deep") != std::string::npos;
            continue;
        }
        if (!why.empty()) {
            EXPECT_TRUE(why.find("add up") != std::string::npos || why.find("too many points") != std::string::npos) << why;
            continue;
        }
        ++taken;
        DrawEveryGlyph(bytes.Data());
        stbtt_fontinfo info{};
        ASSERT_TRUE(stbtt_InitFont(&info, bytes.Data(), 0));
        for (int g = 0; g < count; ++g) {
            stbtt_vertex* shape = nullptr;
            const int vertices = stbtt_GetGlyphShape(&info, number[size_t(g)], &shape);
            stbtt_FreeShape(&info, shape);
            EXPECT_EQ(uint64_t(vertices), copies[size_t(g)] * uint64_t(oVertices)) << "glyph " << g;
        }
    }
    // The rounds reach both sides of the bound.
    EXPECT_GT(taken, 5);
    EXPECT_GT(tooDeep, 5);
}

// The rasteriser searches a character map of segments by halving its range
// as many times as the map's header says, for every character. A header
// asking for more halvings than the segments need is refused; one that asks
// the right number or one more is taken, and finds each character's glyph.
TEST(FontFaces, ACharacterMapSearchedInMoreStepsThanItsSegmentsNeedIsRefused)
{
    // The embedded face with its maps of 32-bit characters taken out of the
    // Unicode ones, so that its map of segments is the one the rasteriser takes.
    const std::vector<uint8_t> face = LoadFontFace("").Data;
    const TFaceTable cmap = FaceTable(face, "cmap");
    std::vector<uint8_t> segmented = face;
    size_t map = 0;
    for (size_t i = 0, n = FaceU16(face, cmap.Offset + 2); i < n; ++i) {
        const size_t record = cmap.Offset + 4 + 8 * i;
        const size_t at = cmap.Offset + FaceU32(face, record + 4);
        if (FaceU16(face, at) == 4) map = at;
        else PutFaceU16(segmented, record, 1); // a Macintosh map, which the rasteriser passes over
    }
    ASSERT_NE(map, 0u);
    const uint32_t segments = FaceU16(face, map + 6) / 2, needed = FaceU16(face, map + 10);
    ASSERT_GT(segments, 100u);
    ASSERT_EQ(needed, uint32_t(std::bit_width(segments) - 1)) << "the header is as faces write it";
    stbtt_fontinfo original{};
    ASSERT_TRUE(stbtt_InitFont(&original, face.data(), 0));
    struct Case {
        uint32_t Steps;
        bool Taken;
    };
    for (const Case c : {Case{needed, true}, Case{needed + 1, true}, Case{needed + 2, false}, Case{0xFFFF, false}}) {
        SCOPED_TRACE(c.Steps);
        std::vector<uint8_t> changed = segmented;
        PutFaceU16(changed, map + 10, c.Steps);
        TGuardedFaceBytes bytes(changed.data(), changed.size());
        const std::string why = CheckFontData(bytes.Data(), changed.size());
        if (!c.Taken) {
            EXPECT_NE(why.find("character map that searches its " + std::to_string(segments) + " segments in " +
                               std::to_string(c.Steps) + " steps"),
                      std::string::npos)
                << why;
            continue;
        }
        ASSERT_EQ(why, "");
        DrawEveryGlyph(bytes.Data());
        stbtt_fontinfo info{};
        ASSERT_TRUE(stbtt_InitFont(&info, bytes.Data(), 0));
        for (const int ch : {int('A'), int('z'), 0xC1, 0x20AC, 0x2318})
            EXPECT_EQ(stbtt_FindGlyphIndex(&info, ch), stbtt_FindGlyphIndex(&original, ch)) << ch;
    }
}

TEST(FontFaces, TheLogWindowShowsItsTextInAMonospacedFaceAtSizeTen)
{
    if (RunCommand("command -v fc-match").empty()) GTEST_SKIP() << "fontconfig's tools are not there";
    StartHeadlessApplication();
    TScopeGuard end([] { EndHeadlessApplication(); });
    auto* log = new TLoggingForm(&Application());
    // The same count of narrow and wide letters, each line closed by a bar:
    // in a monospaced face the bars stand in one column.
    log->Memo()->SetText("iiiiiiiiiiii|\nWWWWWWWWWWWW|\n");
    log->Show();
    Owned<TBitmap> shot(new TBitmap());
    log->PaintToBitmap(*shot);
    TBitmapData d;
    ASSERT_TRUE(shot->Map(TMapAccess::Read, d));
    // The ink of a band of rows: its leftmost and rightmost columns, its top and bottom rows.
    struct Ink {
        int Left = -1, Right = -1, Top = -1, Bottom = -1;
    };
    const auto inkOf = [&](int ATop, int ABottom, int ARight) {
        Ink ink;
        for (int y = ATop; y < ABottom; ++y)
            for (int x = 0; x < ARight; ++x) {
                const uint32_t v = d.GetPixel(x, y).Value;
                if (((v >> 8) & 0xFF) < 0x90) continue;
                if (ink.Left < 0 || x < ink.Left) ink.Left = x;
                ink.Right = std::max(ink.Right, x);
                if (ink.Top < 0) ink.Top = y;
                ink.Bottom = y;
            }
        return ink;
    };
    // The memo's lines start 8 pixels down (margin and border) and are 15 apart at size 10.
    const TRectF memo = log->Memo()->AbsoluteRect();
    const int top = int(memo.Top) + 4;
    const Ink narrow = inkOf(top, top + 15, shot->Width()), wide = inkOf(top + 15, top + 30, shot->Width());
    // The first capitals alone, left of where the bar could be.
    const Ink capitals = inkOf(top + 15, top + 30, int(memo.Left) + 40);
    shot->Unmap(d);
    ASSERT_GE(narrow.Left, 0);
    ASSERT_GE(capitals.Left, 0);
    EXPECT_EQ(narrow.Right, wide.Right) << "twelve i and twelve W are as wide";
    // At size 10 a capital stands 6 to 8 pixels tall; at the default 15 it would be 10 or more.
    EXPECT_GE(capitals.Bottom - capitals.Top + 1, 6);
    EXPECT_LE(capitals.Bottom - capitals.Top + 1, 8);
}

} // namespace
