#pragma once
// The standard controls that small dialogs are built from in code: a group
// box, a one-line edit, a multi-line memo, a check box, a list box and a
// progress bar. Like the other controls they keep their own state and paint
// through TControlPainter.

#include <string>
#include <vector>

#include "Platform.Controls.h"

namespace korvane {

// A captioned frame around its children.
class TGroupBox : public TControl {
    KORVANE_CLASS(TGroupBox, TControl)
    explicit TGroupBox(TComponent* AOwner);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& V);

protected:
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;

private:
    std::string FText;
};

// One line of text in a box, typed into while it has the focus: characters
// go in at the caret, Backspace and Delete take one out, Left, Right, Home
// and End move the caret. Text is UTF-8; the caret counts bytes and always
// sits between whole characters.
class TEdit : public TControl {
    KORVANE_CLASS(TEdit, TControl)
    explicit TEdit(TComponent* AOwner);
    const std::string& Text() const { return FText; }
    // Replaces the text and puts the caret at its end.
    void SetText(const std::string& V);
    bool ReadOnly = false;
    size_t CaretPosition() const { return FCaret; }
    // Moves the caret (clamped to the text, then back to a character's start).
    void SetCaretPosition(size_t V);
    // Runs after every change the user typed.
    TNotifyEvent OnChangeTracking;
    void KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift) override;

protected:
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;

private:
    void Edited();
    std::string FText;
    size_t FCaret = 0;
};

// Lines of text in a box, from its top left.
class TMemo : public TControl {
    KORVANE_CLASS(TMemo, TControl)
    explicit TMemo(TComponent* AOwner);
    const std::string& Text() const { return FText; }
    // Replaces the whole text (lines separated by line breaks).
    void SetText(const std::string& V);
    // The text's lines ("\r\n", "\n" and "\r" end a line).
    std::vector<std::string> Lines() const;
    bool ReadOnly = false;
    // The face the text asks for; the painter falls back to its own font.
    std::string FontFamily;
    float FontSize = 12;
    TFont TextFont() const override { return TFont{FontFamily, FontSize}; }

protected:
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;

private:
    std::string FText;
};

// A box that a click checks and unchecks, with its text beside it.
class TCheckBox : public TControl {
    KORVANE_CLASS(TCheckBox, TControl)
    explicit TCheckBox(TComponent* AOwner);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& V);
    bool IsChecked() const { return FChecked; }
    // A change fires OnChange.
    void SetIsChecked(bool V);
    TNotifyEvent OnChange;
    // Space toggles the focused box, once, at its release.
    void KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void KeyUp(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    // A left press and release on the box is a click; a click toggles it.
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void Click() override;

protected:
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;
    void CancelPress() override;
    void CancelKeyPress() override;
    void CancelKeyPressOf(TVirtualKey AKey, char32_t AKeyChar) override;
    void DoExit() override;

private:
    std::string FText;
    bool FChecked = false, FPressed = false;
    TSpacePress FSpace;
};

// A list of texts, one row each, of which a click selects one. Rows that do
// not fit scroll (the wheel, or the keys moving the selection). With
// MultiSelect, Ctrl+click adds or takes away one row and Shift+click or
// Shift with the keys selects the range from the last row chosen alone.
class TListBox : public TControl {
    KORVANE_CLASS(TListBox, TControl)
    explicit TListBox(TComponent* AOwner);
    const std::vector<std::string>& Items() const { return FItems; }
    void SetItems(const std::vector<std::string>& V);
    int Count() const { return int(FItems.size()); }
    void Add(const std::string& AItem);
    // Removes item Index (EArgumentException when there is none); the
    // selection moves to the item that takes its place, or the new last one.
    void Delete(int Index);
    void Clear();
    int ItemIndex() const { return FItemIndex; }
    // -1 or an index of Items; other values raise EArgumentException. A change fires OnChange.
    void SetItemIndex(int V);
    // The row of item I, in the control's own coordinates (scrolled).
    TRectF ItemRect(int I) const;
    // The item at P (own coordinates); -1 when none.
    int ItemAt(const TPointF& P) const;
    static constexpr float ItemHeight = 20;
    TNotifyEvent OnChange;

    bool MultiSelect = false;
    // Whether item Index is selected (the item index alone without MultiSelect).
    bool IsSelected(int Index) const;
    // Adds item Index to the selection or takes it away (MultiSelect only).
    void SetSelected(int Index, bool V);
    // The selected items in order.
    std::vector<int> SelectedIndices() const;

    // The first row shown, and how many rows fit.
    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int V);
    int VisibleRows() const;
    // Scrolls so that item Index is shown.
    void ScrollTo(int Index);

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    // Up, Down, Home, End, Page Up and Page Down move the selection; with
    // MultiSelect, Shift extends it and Ctrl+Space toggles the item.
    void KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    // Three rows a notch.
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;

protected:
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;
    void Resize() override;

private:
    // Makes Index the item (and, without AExtend, the anchor); with AExtend
    // the selection is the range from the anchor.
    void Choose(int Index, bool AExtend);
    std::vector<std::string> FItems;
    std::vector<bool> FSelected;
    int FItemIndex = -1, FAnchor = -1, FTopIndex = 0;
};

// A bar filled from the left in proportion to Value between Min and Max.
class TProgressBar : public TControl {
    KORVANE_CLASS(TProgressBar, TControl)
    explicit TProgressBar(TComponent* AOwner);
    float Min() const { return FMin; }
    float Max() const { return FMax; }
    float Value() const { return FValue; }
    // Value is kept within [Min, Max].
    void SetRange(float AMin, float AMax);
    void SetValue(float V);
    // The filled part, in the control's own coordinates.
    TRectF FilledRect() const;

protected:
    void Paint(TControlPainter& APainter, const TRectF& ARect) override;

private:
    float FMin = 0, FMax = 100, FValue = 0;
};

} // namespace korvane
