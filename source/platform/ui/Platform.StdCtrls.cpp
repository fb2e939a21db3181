#include "Platform.StdCtrls.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {
constexpr TAlphaColor BoxColor = 0xFF3C3C3C;
constexpr TAlphaColor FrameColor = 0xFF7A7A7A;
constexpr TAlphaColor TextColor = 0xFFFFFFFF;
constexpr TAlphaColor SelectionColor = 0xFF2F5F8F;

TRectF Inset(const TRectF& R, float D) { return TRectF(R.Left + D, R.Top + D, R.Right - D, R.Bottom - D); }
} // namespace

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(200);
    SetHeight(100);
    SetHitTest(false);
}

KORVANE_IMPLEMENT_CLASS(TGroupBox, "Platform.StdCtrls")

void TGroupBox::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

void TGroupBox::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    // The frame runs through the middle of the caption's line.
    TRectF frame = ARect;
    frame.Top += 10;
    APainter.FrameRect(frame, FrameColor);
    const TRectF caption(ARect.Left + 8, ARect.Top, ARect.Right - 8, ARect.Top + 20);
    APainter.DrawText(caption, FText, TextColor, TTextAlign::Leading, TTextAlign::Center);
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(100);
    SetHeight(22);
}

KORVANE_IMPLEMENT_CLASS(TEdit, "Platform.StdCtrls")

void TEdit::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

void TEdit::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, ReadOnly ? TAlphaColor(0xFF333333) : BoxColor);
    APainter.FrameRect(ARect, FrameColor);
    TRectF text = ARect;
    text.Left += 6;
    text.Right -= 6;
    APainter.DrawText(text, FText, TextColor, TTextAlign::Leading, TTextAlign::Center);
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(200);
    SetHeight(100);
}

KORVANE_IMPLEMENT_CLASS(TMemo, "Platform.StdCtrls")

void TMemo::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

std::vector<std::string> TMemo::Lines() const
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < FText.size(); ++i) {
        const char c = FText[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < FText.size() && FText[i + 1] == '\n') ++i;
        } else
            line += c;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void TMemo::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, BoxColor);
    APainter.FrameRect(ARect, FrameColor);
    // One line at a time: the painter's own line breaks know only "\n".
    const TRectF inner = Inset(ARect, 4);
    APainter.PushClip(inner);
    const float lineHeight = std::max(FontSize * 1.5f, 12.0f);
    float top = inner.Top;
    for (const std::string& line : Lines()) {
        if (top >= inner.Bottom) break;
        APainter.DrawText(TRectF(inner.Left, top, inner.Right, top + lineHeight), line, TextColor,
                          TTextAlign::Leading, TTextAlign::Center);
        top += lineHeight;
    }
    APainter.PopClip();
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(120);
    SetHeight(22);
}

KORVANE_IMPLEMENT_CLASS(TCheckBox, "Platform.StdCtrls")

void TCheckBox::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

void TCheckBox::SetIsChecked(bool V)
{
    if (FChecked == V) return;
    FChecked = V;
    Invalidate();
    OnChange(this);
}

void TCheckBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton == TMouseButton::mbLeft) FPressed = true;
}

void TCheckBox::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    const bool click = FPressed && AButton == TMouseButton::mbLeft && LocalRect().Contains(TPointF(AX, AY));
    if (AButton == TMouseButton::mbLeft) FPressed = false;
    TControl::MouseUp(AButton, AShift, AX, AY);
    if (click && Enabled()) Click();
}

void TCheckBox::Click()
{
    SetIsChecked(!FChecked);
    TControl::Click();
}

void TCheckBox::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    const float side = 16;
    const float top = ARect.Top + std::floor((ARect.Height() - side) / 2);
    const TRectF box(ARect.Left, top, ARect.Left + side, top + side);
    APainter.FillRect(box, BoxColor);
    APainter.FrameRect(box, FrameColor);
    if (FChecked) APainter.FillRect(Inset(box, 4), TextColor);
    const TRectF text(box.Right + 6, ARect.Top, ARect.Right, ARect.Bottom);
    APainter.DrawText(text, FText, TextColor, TTextAlign::Leading, TTextAlign::Center);
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(200);
    SetHeight(100);
}

KORVANE_IMPLEMENT_CLASS(TListBox, "Platform.StdCtrls")

void TListBox::SetItems(const std::vector<std::string>& V)
{
    FItems = V;
    if (FItemIndex >= int(FItems.size())) SetItemIndex(-1);
    Invalidate();
}

void TListBox::Add(const std::string& AItem)
{
    FItems.push_back(AItem);
    Invalidate();
}

void TListBox::Delete(int Index)
{
    if (Index < 0 || Index >= int(FItems.size()))
        throw EArgumentException(Format("List index out of bounds (%d)", Index));
    FItems.erase(FItems.begin() + Index);
    Invalidate();
    if (FItemIndex >= int(FItems.size())) SetItemIndex(int(FItems.size()) - 1);
}

void TListBox::Clear() { SetItems({}); }

void TListBox::SetItemIndex(int V)
{
    if (V < -1 || V >= int(FItems.size())) throw EArgumentException(Format("Item index %d out of range", V));
    if (V == FItemIndex) return;
    FItemIndex = V;
    Invalidate();
    OnChange(this);
}

TRectF TListBox::ItemRect(int I) const
{
    const float top = 2 + ItemHeight * float(I);
    return TRectF(2, top, Width() - 2, top + ItemHeight);
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton != TMouseButton::mbLeft || !Enabled()) return;
    for (int i = 0; i < int(FItems.size()); ++i)
        if (ItemRect(i).Contains(TPointF(AX, AY))) {
            SetItemIndex(i);
            return;
        }
}

void TListBox::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, BoxColor);
    APainter.FrameRect(ARect, FrameColor);
    APainter.PushClip(Inset(ARect, 1));
    for (int i = 0; i < int(FItems.size()); ++i) {
        TRectF r = ItemRect(i);
        r.Offset(ARect.Left, ARect.Top);
        if (r.Top >= ARect.Bottom) break;
        if (i == FItemIndex) APainter.FillRect(r, SelectionColor);
        r.Left += 4;
        APainter.DrawText(r, FItems[size_t(i)], TextColor, TTextAlign::Leading, TTextAlign::Center);
    }
    APainter.PopClip();
}

// ---------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(200);
    SetHeight(20);
    SetHitTest(false);
}

KORVANE_IMPLEMENT_CLASS(TProgressBar, "Platform.StdCtrls")

void TProgressBar::SetRange(float AMin, float AMax)
{
    if (!(AMin < AMax)) throw EArgumentException(Format("Invalid progress range %g..%g", double(AMin), double(AMax)));
    FMin = AMin;
    FMax = AMax;
    SetValue(FValue);
}

void TProgressBar::SetValue(float V)
{
    // A NaN would leave the bar undefined: it counts as the start.
    const float v = std::isnan(V) ? FMin : std::clamp(V, FMin, FMax);
    if (v == FValue) return;
    FValue = v;
    Invalidate();
}

TRectF TProgressBar::FilledRect() const
{
    const TRectF inner = Inset(LocalRect(), 2);
    const float fraction = (FValue - FMin) / (FMax - FMin);
    return TRectF(inner.Left, inner.Top, inner.Left + std::round(inner.Width() * fraction), inner.Bottom);
}

void TProgressBar::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, BoxColor);
    APainter.FrameRect(ARect, FrameColor);
    TRectF filled = FilledRect();
    if (filled.Width() <= 0) return;
    filled.Offset(ARect.Left, ARect.Top);
    APainter.FillRect(filled, 0xFF3A9A4A);
}

} // namespace korvane
