/*
 * Implements six standard controls. Each keeps its state in private fields, calls Invalidate after
 * every change, and draws that state through TControlPainter in the rect Paint receives. TEdit
 * works on UTF-8: it turns typed code points into bytes and keeps its byte caret off continuation
 * bytes. Most TListBox selection changes go through Choose, which updates FSelected, FItemIndex
 * and the range anchor together and scrolls the row into view through SetTopIndex. TCheckBox
 * tracks its own mouse press and hands Space to a TSpacePress, so a mouse press and a Space press
 * both end in Click.
 */
#include "Platform.StdCtrls.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {
// Shared by the controls for box fill, frames, text and list selection; the read-only edit fill,
// the list's focus frame and the progress fill use literal colours instead.
constexpr TAlphaColor BoxColor = 0xFF3C3C3C;
constexpr TAlphaColor FrameColor = 0xFF7A7A7A;
constexpr TAlphaColor TextColor = 0xFFFFFFFF;
constexpr TAlphaColor SelectionColor = 0xFF2F5F8F;

// Used for the memo's text area, the list's clip, the check mark and the progress bar's inner
// area.
TRectF Inset(const TRectF& R, float D) { return TRectF(R.Left + D, R.Top + D, R.Right - D, R.Bottom - D); }

// Continuation bytes have the pattern 10xxxxxx; TEdit steps over them so the caret never lands
// inside a multi-byte character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The UTF-8 bytes of a code point; nothing for one that is not a character
// (a surrogate or beyond the last plane).
std::string Utf8Of(char32_t C)
{
    // Each branch writes a lead byte holding the top bits, then six payload bits per following
    // byte; e.g. U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
    std::string s;
    if (C < 0x80) s += char(C);
    else if (C < 0x800) {
        s += char(0xC0 | (C >> 6));
        s += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        if (C >= 0xD800 && C <= 0xDFFF) return {};
        s += char(0xE0 | (C >> 12));
        s += char(0x80 | ((C >> 6) & 0x3F));
        s += char(0x80 | (C & 0x3F));
    } else if (C <= 0x10FFFF) {
        s += char(0xF0 | (C >> 18));
        s += char(0x80 | ((C >> 12) & 0x3F));
        s += char(0x80 | ((C >> 6) & 0x3F));
        s += char(0x80 | (C & 0x3F));
    }
    return s;
}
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
    // Lowering the frame's top by 10 puts its line at the vertical middle of the 20-pixel caption
    // band drawn next.
    frame.Top += 10;
    APainter.FrameRect(frame, FrameColor);
    // The caption is inset 8 pixels on each side and is drawn over the frame line without clearing
    // anything behind it.
    const TRectF caption(ARect.Left + 8, ARect.Top, ARect.Right - 8, ARect.Top + 20);
    APainter.DrawText(caption, FText, TextColor, TTextAlign::Leading, TTextAlign::Center);
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(100);
    SetHeight(22);
    SetCanFocus(true);
}

KORVANE_IMPLEMENT_CLASS(TEdit, "Platform.StdCtrls")

void TEdit::SetText(const std::string& V)
{
    FText = V;
    FCaret = FText.size();
    Invalidate();
}

void TEdit::SetCaretPosition(size_t V)
{
    // Clamps first, then walks back over continuation bytes; e.g. with a two-byte character at
    // bytes 1..2, V = 2 becomes 1. V equal to the size is the end position and stays.
    V = std::min(V, FText.size());
    while (V > 0 && V < FText.size() && IsContinuation(FText[V])) --V;
    FCaret = V;
    Invalidate();
}

void TEdit::Edited()
{
    // Edited is called only from KeyDown, so SetText and SetCaretPosition never fire
    // OnChangeTracking.
    Invalidate();
    OnChangeTracking(this);
}

void TEdit::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    // Everything below sees the key and character as the base handler left them.
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (!Enabled()) return;
    // A printable character arrives with AKey 0. Characters below space and DEL fail this test and
    // fall to the switch below, which returns on them.
    if (AKey == 0 && AKeyChar >= 0x20 && AKeyChar != 0x7F) {
        if (ReadOnly) return;
        const std::string bytes = Utf8Of(AKeyChar);
        // The character is consumed even when it yields no bytes, as a surrogate or an
        // out-of-range code point does.
        AKeyChar = 0;
        if (bytes.empty()) return;
        // Inserts at the byte caret and advances by the byte count; e.g. caret 3 plus a three-byte
        // character gives caret 6.
        FText.insert(FCaret, bytes);
        FCaret += bytes.size();
        Edited();
        return;
    }
    // The byte offsets of the characters before and after the caret.
    size_t before = FCaret, after = FCaret;
    // Steps back to the previous lead byte and forward past the current character. At either end
    // the offset stays equal to FCaret, which Backspace and Delete read as nothing to remove.
    if (before > 0)
        do --before;
        while (before > 0 && IsContinuation(FText[before]));
    if (after < FText.size())
        do ++after;
        while (after < FText.size() && IsContinuation(FText[after]));
    switch (AKey) {
    case vkLeft: FCaret = before; break;
    case vkRight: FCaret = after; break;
    case vkHome: FCaret = 0; break;
    case vkEnd: FCaret = FText.size(); break;
    case vkBack:
        // Read-only returns before the key is cleared, so Backspace and Delete stay unconsumed.
        if (ReadOnly) return;
        if (before == FCaret) break;
        FText.erase(before, FCaret - before);
        FCaret = before;
        Edited();
        break;
    case vkDelete:
        if (ReadOnly) return;
        if (after == FCaret) break;
        // The caret stays where it is, because the following text moves down to meet it.
        FText.erase(FCaret, after - FCaret);
        Edited();
        break;
    // Keys not handled here return without clearing AKey or AKeyChar.
    default: return;
    }
    // Zeroing both outputs marks the navigation or editing key as consumed.
    AKey = 0;
    AKeyChar = 0;
    Invalidate();
}

void TEdit::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    // A read-only edit gets its own fill and, below, no caret.
    APainter.FillRect(ARect, ReadOnly ? TAlphaColor(0xFF333333) : BoxColor);
    APainter.FrameRect(ARect, FocusFrameColor(FrameColor));
    TRectF text = ARect;
    text.Left += 6;
    text.Right -= 6;
    APainter.DrawText(text, FText, TextColor, TTextAlign::Leading, TTextAlign::Center);
    if (IsFocused() && !ReadOnly) {
        // The caret's x is the painted width of the bytes before the caret, clamped to the right
        // padding. No horizontal scrolling is done, so past that point the caret sits at the edge.
        const float x = std::min(text.Right, text.Left + APainter.TextWidth(FText.substr(0, FCaret)));
        APainter.FillRect(TRectF(x, ARect.Top + 4, x + 1, ARect.Bottom - 4), TextColor);
    }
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

// Splits on \r, \n and \r\n, counting a \r\n pair as one break; e.g. "a\r\nb\n\nc" gives "a", "b",
// "", "c". A final break adds no empty line, and an empty text gives no lines.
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
    // A row is 1.5 times the font size, with a floor of 12 pixels; the default FontSize of 12
    // gives 18.
    const float lineHeight = std::max(FontSize * 1.5f, 12.0f);
    float top = inner.Top;
    for (const std::string& line : Lines()) {
        // Stops at the first row that would start below the inner area; the clip pushed above cuts
        // off a partly visible last row.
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
    SetCanFocus(true);
}

KORVANE_IMPLEMENT_CLASS(TCheckBox, "Platform.StdCtrls")

void TCheckBox::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

void TCheckBox::SetIsChecked(bool V)
{
    // Setting the current value returns here, so OnChange fires only on a real change.
    if (FChecked == V) return;
    FChecked = V;
    Invalidate();
    OnChange(this);
}

void TCheckBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    // Pressed before the handler runs: a dialog it opens ends the press.
    if (AButton == TMouseButton::mbLeft) FPressed = true;
    TControl::MouseDown(AButton, AShift, AX, AY);
}

void TCheckBox::CancelPress()
{
    // Clears both the mouse press and the Space press, so a release after the cancel does not
    // click.
    FPressed = false;
    FSpace.Cancel();
}

void TCheckBox::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    // A click needs a left press that began here and a release inside the local rect. The flag is
    // read before it is cleared and before the base handler runs.
    const bool click = FPressed && AButton == TMouseButton::mbLeft && LocalRect().Contains(TPointF(AX, AY));
    if (AButton == TMouseButton::mbLeft) FPressed = false;
    TControl::MouseUp(AButton, AShift, AX, AY);
    // Enabled is checked at the release, so disabling the box between press and release stops the
    // toggle.
    if (click && Enabled()) Click();
}

void TCheckBox::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    TControl::KeyDown(AKey, AKeyChar, AShift);
    FSpace.KeyDown(*this, AKey, AKeyChar);
}

void TCheckBox::KeyUp(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    // If the base handler starts freeing the control, the hold reports it and the Space release is
    // not turned into a click.
    TFreeHold hold(this);
    TControl::KeyUp(AKey, AKeyChar, AShift);
    if (!hold.Freeing() && FSpace.KeyUp(*this, AKey, AKeyChar)) Click();
}

void TCheckBox::CancelKeyPress() { FSpace.Cancel(); }

void TCheckBox::CancelKeyPressOf(TVirtualKey AKey, char32_t AKeyChar) { FSpace.Cancel(AKey, AKeyChar); }

void TCheckBox::DoExit()
{
    // Losing focus drops a held Space, so its later release does not toggle the box.
    FSpace.Cancel();
    TControl::DoExit();
}

void TCheckBox::Click()
{
    // If an OnChange handler starts freeing the control, the base Click is skipped.
    TFreeHold hold(this);
    SetIsChecked(!FChecked);
    if (hold.Freeing()) return;
    TControl::Click();
}

void TCheckBox::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    const float side = 16;
    // Centres the 16-pixel box, rounded down to whole pixels; at the default height of 22 its top
    // is 3 pixels below the rect's top.
    const float top = ARect.Top + std::floor((ARect.Height() - side) / 2);
    const TRectF box(ARect.Left, top, ARect.Left + side, top + side);
    APainter.FillRect(box, BoxColor);
    APainter.FrameRect(box, FocusFrameColor(FrameColor));
    // The check mark is the box inset by 4 on each side: an 8-pixel square.
    if (FChecked) APainter.FillRect(Inset(box, 4), TextColor);
    const TRectF text(box.Right + 6, ARect.Top, ARect.Right, ARect.Bottom);
    APainter.DrawText(text, FText, TextColor, TTextAlign::Leading, TTextAlign::Center);
}

// ---------------------------------------------------------------- TListBox

TListBox::TListBox(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(200);
    SetHeight(100);
    SetCanFocus(true);
}

KORVANE_IMPLEMENT_CLASS(TListBox, "Platform.StdCtrls")

void TListBox::SetItems(const std::vector<std::string>& V)
{
    // FSelected is rebuilt for the new size, and any multi-selection other than the item index is
    // dropped. An item index that no longer fits is reset through SetItemIndex, which fires
    // OnChange.
    FItems = V;
    FSelected.assign(FItems.size(), false);
    if (FItemIndex >= int(FItems.size())) SetItemIndex(-1);
    else if (FItemIndex >= 0)
        FSelected[size_t(FItemIndex)] = true;
    // An anchor past the end falls back to the item index.
    if (FAnchor >= int(FItems.size())) FAnchor = FItemIndex;
    // Re-clamps the scroll position for the new count.
    SetTopIndex(FTopIndex);
    Invalidate();
}

void TListBox::Add(const std::string& AItem)
{
    FItems.push_back(AItem);
    FSelected.push_back(false);
    Invalidate();
}

void TListBox::Delete(int Index)
{
    if (Index < 0 || Index >= int(FItems.size()))
        throw EArgumentException(Format("List index out of bounds (%d)", Index));
    FItems.erase(FItems.begin() + Index);
    FSelected.erase(FSelected.begin() + Index);
    // An anchor after the removed item moves down with its row; one left past the new end steps
    // back by one.
    if (FAnchor > Index || FAnchor >= int(FItems.size())) --FAnchor;
    SetTopIndex(FTopIndex);
    Invalidate();
    // The item index is only corrected when it falls past the new end. It is pulled to the new
    // last item, or to -1 when the list is empty.
    if (FItemIndex >= int(FItems.size())) SetItemIndex(int(FItems.size()) - 1);
    else if (FItemIndex >= 0 && !MultiSelect)
        FSelected[size_t(FItemIndex)] = true;
}

void TListBox::Clear() { SetItems({}); }

void TListBox::SetItemIndex(int V)
{
    // Choose, called without AExtend, also makes V the anchor and the only selected row.
    if (V < -1 || V >= int(FItems.size())) throw EArgumentException(Format("Item index %d out of range", V));
    Choose(V, false);
}

bool TListBox::IsSelected(int Index) const
{
    if (Index < 0 || Index >= int(FItems.size())) return false;
    // Without MultiSelect, FSelected is ignored and only FItemIndex counts.
    return MultiSelect ? bool(FSelected[size_t(Index)]) : Index == FItemIndex;
}

void TListBox::SetSelected(int Index, bool V)
{
    // Does nothing without MultiSelect, for an out-of-range index, or when the row already has V.
    // FItemIndex and the anchor are left unchanged.
    if (!MultiSelect || Index < 0 || Index >= int(FItems.size()) || FSelected[size_t(Index)] == V) return;
    FSelected[size_t(Index)] = V;
    Invalidate();
    OnChange(this);
}

std::vector<int> TListBox::SelectedIndices() const
{
    std::vector<int> result;
    for (int i = 0; i < int(FItems.size()); ++i)
        if (IsSelected(i)) result.push_back(i);
    return result;
}

void TListBox::Choose(int Index, bool AExtend)
{
    std::vector<bool> selected(FItems.size(), false);
    // Extends only when there is an anchor and a real index; e.g. anchor 2 and Index 5 select rows
    // 2 to 5, and the anchor stays at 2 for the next Shift move.
    if (AExtend && MultiSelect && FAnchor >= 0 && Index >= 0) {
        for (int i = std::min(FAnchor, Index); i <= std::max(FAnchor, Index); ++i) selected[size_t(i)] = true;
    } else {
        // Otherwise the chosen row, or -1 for none, becomes the new anchor.
        FAnchor = Index;
        if (Index >= 0) selected[size_t(Index)] = true;
    }
    // Without MultiSelect only the index counts, so choosing the current row again neither scrolls
    // nor fires OnChange.
    const bool changed = Index != FItemIndex || (MultiSelect && selected != FSelected);
    FSelected = std::move(selected);
    FItemIndex = Index;
    if (!changed) return;
    if (Index >= 0) ScrollTo(Index);
    Invalidate();
    OnChange(this);
}

// Rows that fit inside the 2-pixel border; e.g. a height of 100 gives (100 - 4) / 20 = 4.8,
// truncated to 4, and never fewer than 1.
int TListBox::VisibleRows() const { return std::max(1, int((Height() - 4) / ItemHeight)); }

void TListBox::SetTopIndex(int V)
{
    // The top index stops where the last item fills the bottom row; 10 items with 4 visible rows
    // allow 0 to 6.
    V = std::clamp(V, 0, std::max(0, int(FItems.size()) - VisibleRows()));
    if (V == FTopIndex) return;
    FTopIndex = V;
    Invalidate();
}

void TListBox::ScrollTo(int Index)
{
    // Scrolls as little as possible: up to the item, or down until it is the last visible row.
    if (Index < FTopIndex) SetTopIndex(Index);
    else if (Index >= FTopIndex + VisibleRows())
        SetTopIndex(Index - VisibleRows() + 1);
}

void TListBox::Resize()
{
    TControl::Resize();
    // A resize changes VisibleRows, so the top index is clamped again.
    SetTopIndex(FTopIndex);
}

TRectF TListBox::ItemRect(int I) const
{
    // Rows above FTopIndex get a negative top; Paint starts at FTopIndex and never draws them.
    const float top = 2 + ItemHeight * float(I - FTopIndex);
    return TRectF(2, top, Width() - 2, top + ItemHeight);
}

int TListBox::ItemAt(const TPointF& P) const
{
    if (P.X < 2 || P.X >= Width() - 2 || P.Y < 2 || P.Y >= Height() - 2) return -1;
    // E.g. with top index 3, P.Y = 45 gives 3 + floor(43 / 20) = 5; a point below the last item
    // gives -1.
    const int i = FTopIndex + int(std::floor((P.Y - 2) / ItemHeight));
    return i >= 0 && i < int(FItems.size()) ? i : -1;
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton != TMouseButton::mbLeft || !Enabled()) return;
    const int i = ItemAt(TPointF(AX, AY));
    if (i < 0) return;
    // Ctrl+click moves the item index and the anchor to this row without clearing other rows, then
    // flips only this row; SetSelected fires OnChange.
    if (MultiSelect && AShift.Contains(ssCtrl)) {
        FAnchor = i;
        if (FItemIndex != i) {
            FItemIndex = i;
            Invalidate();
        }
        SetSelected(i, !FSelected[size_t(i)]);
    } else
        Choose(i, AShift.Contains(ssShift));
    // The double-click event comes after the same press has changed the selection.
    if (AShift.Contains(ssDouble)) OnDblClick(this);
}

void TListBox::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    TControl::KeyDown(AKey, AKeyChar, AShift);
    // Nothing happens when the base handler consumed the key, the control is disabled or the list
    // is empty.
    if (AKey == 0 || !Enabled() || FItems.empty()) return;
    const int last = int(FItems.size()) - 1, page = VisibleRows() - 1;
    int index = FItemIndex;
    switch (AKey) {
    case vkUp: index = std::max(0, index - 1); break;
    case vkDown: index = std::min(last, index + 1); break;
    case vkHome: index = 0; break;
    case vkEnd: index = last; break;
    // A page is one row short of a screen but at least one row. With no selection, Up and Down go
    // to row 0 and Page Down counts from row 0.
    case vkPrior: index = std::max(0, index - std::max(1, page)); break;
    case vkNext: index = std::min(last, std::max(0, index) + std::max(1, page)); break;
    case vkSpace:
        // Ctrl+Space flips the current row in place and makes it the anchor; any other Space is
        // left unconsumed.
        if (!MultiSelect || !AShift.Contains(ssCtrl) || FItemIndex < 0) return;
        AKey = 0;
        AKeyChar = 0;
        FAnchor = FItemIndex;
        SetSelected(FItemIndex, !FSelected[size_t(FItemIndex)]);
        return;
    default: return;
    }
    AKey = 0;
    AKeyChar = 0;
    Choose(index, AShift.Contains(ssShift));
    // Choose scrolls only when the selection changed, so this call still brings the row into view,
    // e.g. End pressed on the last row.
    ScrollTo(index);
}

void TListBox::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled)
{
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled || !Enabled()) return;
    const int before = FTopIndex;
    // Whole notches of 120; a finer wheel still moves a row.
    const int rows = AWheelDelta / 40 != 0 ? AWheelDelta / 40 : (AWheelDelta > 0 ? 1 : AWheelDelta < 0 ? -1 : 0);
    SetTopIndex(FTopIndex - rows);
    // The wheel counts as handled only when the list moved, so a wheel at either end is left
    // unhandled.
    AHandled = FTopIndex != before;
}

void TListBox::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, BoxColor);
    APainter.FrameRect(ARect, FocusFrameColor(FrameColor));
    APainter.PushClip(Inset(ARect, 1));
    for (int i = FTopIndex; i < int(FItems.size()); ++i) {
        TRectF r = ItemRect(i);
        // ItemRect is in the control's own coordinates, so it is shifted into the painted rect.
        r.Offset(ARect.Left, ARect.Top);
        if (r.Top >= ARect.Bottom) break;
        if (IsSelected(i)) APainter.FillRect(r, SelectionColor);
        // The row the keys move from, in a list that holds several.
        if (MultiSelect && i == FItemIndex && IsFocused()) APainter.FrameRect(r, 0xFF9AB8D8);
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
    // The negated test rejects NaN bounds as well as equal or reversed ones, which keeps
    // FilledRect's divisor above zero.
    if (!(AMin < AMax)) throw EArgumentException(Format("Invalid progress range %g..%g", double(AMin), double(AMax)));
    FMin = AMin;
    FMax = AMax;
    // Clamps the current value into the new range.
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
    // E.g. the default width of 200 leaves 196 inside; a value of 25 in 0..100 fills round(196 *
    // 0.25) = 49 pixels.
    return TRectF(inner.Left, inner.Top, inner.Left + std::round(inner.Width() * fraction), inner.Bottom);
}

void TProgressBar::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, BoxColor);
    APainter.FrameRect(ARect, FrameColor);
    TRectF filled = FilledRect();
    // At the minimum the fill has no width, so only the empty box is drawn.
    if (filled.Width() <= 0) return;
    filled.Offset(ARect.Left, ARect.Top);
    APainter.FillRect(filled, 0xFF3A9A4A);
}

} // namespace korvane
