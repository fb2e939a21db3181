/*
 * Lays out, paints, hit-tests and feeds input to a tree of controls, and implements a few standard
 * controls, a timer and a message manager. Each TControl mirrors its control children, in child
 * order, into FControls through the add, insert and remove hooks. Realign places aligned children
 * inside the padding; SetBounds asks the parent to realign unless that parent is the one placing
 * it (FPlacing). Painting walks FControls front to back, while hit testing walks it back to front
 * so the last child wins. Handlers that may free objects run under TFreeHold, and the code checks
 * Freeing before going on. TTimer fires by the default clock's milliseconds, and TMessageManager
 * calls listeners by the message's dynamic type.
 */
#include "Platform.Controls.h"

#include <algorithm>

#include "Platform.Forms.h"
#include "Platform.Threads.h"

namespace korvane {

// A replaceable hook: until something assigns it, it answers false for every key.
std::function<bool(TKeyboardKey)> KeyIsDown = [](TKeyboardKey) { return false; };

// ---------------------------------------------------------------- TBounds

void TBounds::Assign(const TPersistent* Source)
{
    // Another TBounds is copied field by field without the setters, so OnChange fires once for the
    // whole copy. Any other source goes to TPersistent::Assign.
    if (const auto* b = dynamic_cast<const TBounds*>(Source)) {
        Left = b->Left;
        Top = b->Top;
        Right = b->Right;
        Bottom = b->Bottom;
        if (OnChange) OnChange();
        return;
    }
    TPersistent::Assign(Source);
}

TClass TBounds::StaticClass()
{
    // The function-local static builds the class info once, on first call; every side is
    // registered with a default of 0.
    static const TClassInfo<TBounds> info("Platform.Controls", [](auto& c) {
        c.Property("Left", [](const TBounds& b) { return b.Left; }, &TBounds::SetLeft, TValue::From(0.0f));
        c.Property("Top", [](const TBounds& b) { return b.Top; }, &TBounds::SetTop, TValue::From(0.0f));
        c.Property("Right", [](const TBounds& b) { return b.Right; }, &TBounds::SetRight, TValue::From(0.0f));
        c.Property("Bottom", [](const TBounds& b) { return b.Bottom; }, &TBounds::SetBottom, TValue::From(0.0f));
    });
    return &info;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner) : TTreeObject(AOwner), FMargins(MakeOwned<TBounds>()), FPadding(MakeOwned<TBounds>())
{
    // Margins change where the parent places this control, so the parent realigns. Padding changes
    // where this control places its children, so it realigns itself.
    FMargins->OnChange = [this] { RealignIfParent(); };
    FPadding->OnChange = [this] { Realign(); };
}

TClass TControl::StaticClass()
{
    // Width and Height are registered without a default value. Margins and Padding have only a
    // getter: the TBounds objects are owned here and are edited in place.
    static const TClassInfo<TControl> info("Platform.Controls", [](auto& c) {
        c.Property("Align", &TControl::Align, &TControl::SetAlign, TValue::From(TAlignLayout::None));
        c.Property("Position.X", &TControl::X, &TControl::SetX, TValue::From(0.0f));
        c.Property("Position.Y", &TControl::Y, &TControl::SetY, TValue::From(0.0f));
        c.Property("Width", &TControl::Width, &TControl::SetWidth);
        c.Property("Height", &TControl::Height, &TControl::SetHeight);
        c.Property("Margins", &TControl::Margins);
        c.Property("Padding", &TControl::Padding);
        c.Property("Visible", &TControl::Visible, &TControl::SetVisible, TValue::From(true));
        c.Property("Opacity", &TControl::Opacity, &TControl::SetOpacity, TValue::From(1.0f));
        c.Property("HitTest", &TControl::HitTest, &TControl::SetHitTest, TValue::From(true));
        c.Property("Enabled", &TControl::Enabled, &TControl::SetEnabled, TValue::From(true));
        c.Event("OnMouseDown", &TControl::OnMouseDown);
        c.Event("OnMouseMove", &TControl::OnMouseMove);
        c.Event("OnMouseUp", &TControl::OnMouseUp);
        c.Event("OnMouseWheel", &TControl::OnMouseWheel);
        c.Event("OnClick", &TControl::OnClick);
        c.Event("OnDblClick", &TControl::OnDblClick);
        c.Event("OnResize", &TControl::OnResize);
        c.Event("OnKeyDown", &TControl::OnKeyDown);
        c.Event("OnKeyUp", &TControl::OnKeyUp);
        c.Event("OnEnter", &TControl::OnEnter);
        c.Event("OnExit", &TControl::OnExit);
    });
    return &info;
}

TForm* TControl::Root() const
{
    // Climbs to the topmost control ancestor. The result is null unless that ancestor is a TForm,
    // as for a control tree not yet put on a form.
    const TControl* c = this;
    while (TControl* p = c->ParentControl()) c = p;
    return const_cast<TForm*>(dynamic_cast<const TForm*>(c));
}

void TControl::SetParentComponent(TComponent* AParent)
{
    // Only a control, or null to detach, may be a control's parent; anything else throws, naming
    // both classes.
    if (AParent && !dynamic_cast<TControl*>(AParent))
        throw EComponentError(Format("%s cannot be nested in %s", ClassName(), AParent->ClassName()));
    TTreeObject::SetParentComponent(AParent);
}

void TControl::CollectControls()
{
    // Rebuilds from the child list, keeping child order and skipping children that are not
    // controls.
    FControls.clear();
    for (TTreeObject* child : ChildList())
        if (auto* control = dynamic_cast<TControl*>(child)) FControls.push_back(control);
}

void TControl::DoAddObject(TTreeObject* AObject)
{
    // An add appends, so FControls only grows at its end. No realign runs while this control is
    // being destroyed.
    TTreeObject::DoAddObject(AObject);
    if (auto* control = dynamic_cast<TControl*>(AObject)) {
        FControls.push_back(control);
        if (!Destroying()) Realign();
    }
}

void TControl::DoInsertObject(int Index, TTreeObject* AObject)
{
    TTreeObject::DoInsertObject(Index, AObject);
    // An index in the child list need not match one in FControls when non-control children lie
    // between, so the list is rebuilt rather than inserted into.
    if (dynamic_cast<TControl*>(AObject)) {
        CollectControls();
        if (!Destroying()) Realign();
    }
}

void TControl::DoRemoveObject(TTreeObject* AObject)
{
    TTreeObject::DoRemoveObject(AObject);
    if (auto* control = dynamic_cast<TControl*>(AObject)) {
        // A removed control leaves a gap on screen, so a repaint is requested as well as a
        // realign.
        FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
        if (!Destroying()) {
            Realign();
            Invalidate();
        }
    }
}

void TControl::ParentChanged(TTreeObject* AOldParent)
{
    TTreeObject::ParentChanged(AOldParent);
    // Invalidate goes through Root, so a control without a control parent has no form to repaint.
    if (ParentControl()) Invalidate();
}

void TControl::SetBounds(float AX, float AY, float AWidth, float AHeight)
{
    // Negative sizes become 0. A call that changes nothing returns before any realign, OnResize or
    // repaint, so a parent re-placing an unmoved child costs nothing.
    AWidth = std::max(AWidth, 0.0f);
    AHeight = std::max(AHeight, 0.0f);
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    const bool moved = AX != FX || AY != FY;
    if (!resized && !moved) return;
    FX = AX;
    FY = AY;
    FWidth = AWidth;
    FHeight = AHeight;
    // Only a size change lays out this control's own children and raises OnResize; a pure move
    // does neither.
    if (resized) {
        // OnResize may free the control or its form: it stays until this
        // returns, which then goes no further.
        TFreeHold hold(this);
        Realign();
        Resize();
        if (hold.Freeing()) return;
    }
    // When the parent's Realign is placing this control, asking it again is skipped. A move made
    // anywhere else makes the parent lay out the siblings again.
    if (!FPlacing) RealignIfParent();
    Invalidate();
}

void TControl::Resize() { OnResize(this); }

void TControl::Loaded()
{
    TTreeObject::Loaded();
    // Realign is skipped while csLoading is set, so the children are laid out once, after every
    // property has been read.
    Realign();
}

TRectF TControl::AbsoluteRect() const
{
    // Adds the offsets of this control and of each ancestor that has a control parent, leaving out
    // the root's own position. For example, a child at (10,5) in a panel at (20,30) on a form
    // gives (30,35).
    float x = 0, y = 0;
    for (const TControl* c = this; c && c->ParentControl(); c = c->ParentControl()) {
        x += c->FX;
        y += c->FY;
    }
    return TRectF(x, y, x + FWidth, y + FHeight);
}

TPointF TControl::AbsoluteToLocal(const TPointF& P) const
{
    const TRectF r = AbsoluteRect();
    return TPointF(P.X - r.Left, P.Y - r.Top);
}

void TControl::SetAlign(TAlignLayout V)
{
    if (FAlign == V) return;
    FAlign = V;
    RealignIfParent();
}

void TControl::SetVisible(bool V)
{
    if (FVisible == V) return;
    FVisible = V;
    RealignIfParent();
    Invalidate();
}

void TControl::SetEnabled(bool V)
{
    if (FEnabled == V) return;
    FEnabled = V;
    // Disabling cancels a key press in progress, so releasing the key later does not click.
    if (!V) CancelKeyPress();
}

void TControl::SetOpacity(float V)
{
    // The value is clamped: 1.5 stores 1 and -0.2 stores 0, and PaintTo skips a control whose
    // opacity is 0.
    FOpacity = std::clamp(V, 0.0f, 1.0f);
    Invalidate();
}

void TControl::RealignIfParent()
{
    if (TControl* parent = ParentControl()) parent->Realign();
}

// Aligned children take their place in the order of their alignment's rank,
// and among equal ranks in child order: the Most* alignments first (top,
// bottom, left, right), then top, bottom, left, right, then client, contents
// and centre, which share what is left (contents the whole client area).
void TControl::Realign()
{
    // FRealigning blocks re-entry, since placing a child calls its SetBounds, which may ask this
    // parent again. With no control children, or while loading or being destroyed, nothing is
    // placed.
    if (FRealigning || FControls.empty()) return;
    if (ComponentState().Contains(csLoading) || ComponentState().Contains(csDestroying)) return;
    FRealigning = true;
    // full is the area inside the padding, and rest shrinks as edge-aligned children take their
    // strip. A 200x100 control with padding 10 on every side gives full = (10,10,190,90).
    const TRectF full(FPadding->Left, FPadding->Top, FWidth - FPadding->Right, FHeight - FPadding->Bottom);
    TRectF rest = full;
    // None is not listed, so a child aligned None is never moved here; its case in the switch
    // below is never reached.
    static const TAlignLayout order[] = {TAlignLayout::MostTop, TAlignLayout::MostBottom, TAlignLayout::MostLeft,
                                         TAlignLayout::MostRight, TAlignLayout::Top,      TAlignLayout::Bottom,
                                         TAlignLayout::Left,      TAlignLayout::Right,    TAlignLayout::Client,
                                         TAlignLayout::Contents,  TAlignLayout::Center};
    for (TAlignLayout a : order) {
        for (TControl* c : FControls) {
            if (c->FAlign != a || !c->FVisible) continue;
            const TBounds& m = *c->FMargins;
            // Starts from the child's own bounds, so whatever an alignment does not set is kept:
            // the height for top and bottom, the width for left and right, both sizes for Center.
            float x = c->FX, y = c->FY, w = c->FWidth, h = c->FHeight;
            switch (a) {
            case TAlignLayout::MostTop:
            case TAlignLayout::Top:
                x = rest.Left + m.Left;
                y = rest.Top + m.Top;
                w = rest.Width() - m.Left - m.Right;
                // With rest (10,10,190,90), no margins and a height of 30, the child goes to
                // (10,10) with width 180, and rest.Top becomes 40. The min keeps rest from turning
                // inside out when children overflow.
                rest.Top = std::min(rest.Bottom, y + h + m.Bottom);
                break;
            case TAlignLayout::MostBottom:
            case TAlignLayout::Bottom:
                x = rest.Left + m.Left;
                y = rest.Bottom - m.Bottom - h;
                w = rest.Width() - m.Left - m.Right;
                // The bottom edge moves up past the child and its top margin, but never above
                // rest.Top.
                rest.Bottom = std::max(rest.Top, y - m.Top);
                break;
            case TAlignLayout::MostLeft:
            case TAlignLayout::Left:
                x = rest.Left + m.Left;
                y = rest.Top + m.Top;
                h = rest.Height() - m.Top - m.Bottom;
                // The left edge moves right past the child and its right margin, but never beyond
                // rest.Right.
                rest.Left = std::min(rest.Right, x + w + m.Right);
                break;
            case TAlignLayout::MostRight:
            case TAlignLayout::Right:
                x = rest.Right - m.Right - w;
                y = rest.Top + m.Top;
                h = rest.Height() - m.Top - m.Bottom;
                rest.Right = std::max(rest.Left, x - m.Left);
                break;
            case TAlignLayout::Client:
                x = rest.Left + m.Left;
                y = rest.Top + m.Top;
                w = rest.Width() - m.Left - m.Right;
                h = rest.Height() - m.Top - m.Bottom;
                break;
            case TAlignLayout::Contents:
                // Contents uses the full padded area, ignoring what edge-aligned children took.
                x = full.Left + m.Left;
                y = full.Top + m.Top;
                w = full.Width() - m.Left - m.Right;
                h = full.Height() - m.Top - m.Bottom;
                break;
            case TAlignLayout::Center:
                // Center keeps the size; a child larger than rest gets a negative offset and
                // overhangs both sides.
                x = rest.Left + (rest.Width() - w) / 2;
                y = rest.Top + (rest.Height() - h) / 2;
                break;
            case TAlignLayout::None: break;
            }
            // FPlacing marks this SetBounds as coming from the parent, so the child does not ask
            // the parent to realign in turn.
            c->FPlacing = true;
            c->SetBounds(x, y, w, h);
            c->FPlacing = false;
        }
    }
    FRealigning = false;
}

TControl* TControl::ObjectAtPoint(const TPointF& P)
{
    if (!FVisible) return nullptr;
    // A hidden control hides its whole subtree. The root, having no control parent, is not bounded
    // by its own rect. Children are tried last first, so the one painted on top wins before this
    // control itself is tried.
    if (!AbsoluteRect().Contains(P) && ParentControl()) return nullptr;
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it)
        if (TControl* hit = (*it)->ObjectAtPoint(P)) return hit;
    return CheckHitTest(FHitTest) ? this : nullptr;
}

TTreeObject* TControl::FindTarget(const TPointF& P, const TDragObject& AData)
{
    if (!FVisible) return nullptr;
    if (!AbsoluteRect().Contains(P) && ParentControl()) return nullptr;
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it)
        if (TTreeObject* target = (*it)->FindTarget(P, AData)) return target;
    // The same walk as ObjectAtPoint, except that a control must also accept the drag through
    // DragOver.
    return CheckHitTest(FHitTest) && DragOver(AData, P) ? this : nullptr;
}

bool TControl::DragOver(const TDragObject& AData, const TPointF& P)
{
    // Without a handler, or when the handler leaves it alone, the drag is refused.
    bool accept = false;
    OnDragOver(this, AData, P, accept);
    return accept;
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY) { OnMouseMove(this, AShift, AX, AY); }

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    OnMouseUp(this, AButton, AShift, AX, AY);
}

void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled)
{
    OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TControl::Click() { OnClick(this); }

bool TControl::IsFocusable() const
{
    // Focusable needs CanFocus, and this control and every ancestor must be visible and enabled.
    if (!FCanFocus) return false;
    for (const TControl* c = this; c; c = c->ParentControl())
        if (!c->FVisible || !c->FEnabled) return false;
    return true;
}

bool TControl::IsFocused() const
{
    const TForm* f = Root();
    return f && f->Focused() == this;
}

bool TControl::SetFocus()
{
    TForm* f = Root();
    return f && f->SetFocused(this);
}

void TControl::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    OnKeyDown(this, AKey, AKeyChar, AShift);
}

void TControl::KeyUp(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    OnKeyUp(this, AKey, AKeyChar, AShift);
}

TAlphaColor TControl::FocusFrameColor(TAlphaColor ANormal) const
{
    return IsFocused() ? TAlphaColor(0xFF4A90D9) : ANormal;
}

void TControl::Paint(TControlPainter&, const TRectF&) {}

void TControl::PaintTo(TControlPainter& APainter)
{
    // An invisible, fully transparent or freeing control is skipped along with its whole subtree.
    if (!FVisible || FOpacity <= 0 || Freeing()) return;
    // What a paint runs (OnPaint, a viewport's scene and its handlers) may
    // free the control, its children or its form: nothing goes before the
    // paint is over, and nothing that goes is painted further.
    TFreeHold hold(this);
    const TRectF r = AbsoluteRect();
    // The clip is pushed before any drawing and popped at the end, so each child draws inside
    // every ancestor's clip.
    APainter.PushClip(r);
    APainter.SetFont(TextFont());
    Paint(APainter, r);
    if (OnPaint) OnPaint(this, APainter, r);
    // By index: a handler may add children (what it frees stays listed until the paint is over).
    for (size_t i = 0; i < FControls.size() && !hold.Freeing(); ++i) FControls[i]->PaintTo(APainter);
    APainter.PopClip();
}

void TControl::Invalidate()
{
    // Only a control on a form asks for a repaint; InvalidateForm marks it, while Repaint below
    // calls PaintNow.
    if (TForm* f = Root()) f->InvalidateForm();
}

void TControl::Repaint()
{
    if (TForm* f = Root()) f->PaintNow();
}

TComponent* BuiltControlOwner(TControl* AParent)
{
    // Controls built for AParent are owned by its form when it has one, or else by the parent
    // itself.
    TComponent* owner = AParent->Root();
    return owner ? owner : AParent;
}

void SetMargins(TControl* AControl, float ALeft, float ATop, float ARight, float ABottom)
{
    TBounds* m = AControl->Margins();
    m->SetLeft(ALeft);
    m->SetTop(ATop);
    m->SetRight(ARight);
    m->SetBottom(ABottom);
}

// ---------------------------------------------------------------- standard controls

TPanel::TPanel(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(120);
    SetHeight(100);
}

TClass TPanel::StaticClass()
{
    static const TClassInfo<TPanel> info("Platform.Controls", [](auto& c) {
        c.Property("Color", &TPanel::Color, &TPanel::Color, TValue::From(TAlphaColor(0xFF2B2B2B)));
    });
    return &info;
}

void TPanel::Paint(TControlPainter& APainter, const TRectF& ARect) { APainter.FillRect(ARect, Color); }

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(120);
    SetHeight(17);
    // A label starts out of hit tests, so clicks fall through to the control beneath it.
    SetHitTest(false);
}

TClass TLabel::StaticClass()
{
    static const TClassInfo<TLabel> info("Platform.Controls", [](auto& c) {
        c.Property("Text", &TLabel::Text, &TLabel::SetText, TValue::From(std::string()));
        // A label starts out of hit tests: a form writes HitTest once it is turned on.
        c.Property("HitTest", &TLabel::HitTest, &TLabel::SetHitTest, TValue::From(false));
        c.Property("FontColor", &TLabel::FontColor, &TLabel::FontColor, TValue::From(TAlphaColor(0xFFFFFFFF)));
        c.Property("TextAlign", &TLabel::TextAlign, &TLabel::TextAlign, TValue::From(TTextAlign::Leading));
    });
    return &info;
}

void TLabel::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

void TLabel::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.DrawText(ARect, FText, FontColor, TextAlign, TTextAlign::Center);
}

TButton::TButton(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(80);
    SetHeight(22);
    SetCanFocus(true);
}

TClass TButton::StaticClass()
{
    static const TClassInfo<TButton> info("Platform.Controls", [](auto& c) {
        c.Property("Text", &TButton::Text, &TButton::SetText, TValue::From(std::string()));
        c.Property("Default", &TButton::Default, &TButton::Default, TValue::From(false));
        c.Property("Cancel", &TButton::Cancel, &TButton::Cancel, TValue::From(false));
        c.Property("ModalResult", &TButton::ModalResult, &TButton::ModalResult, TValue::From(0));
    });
    return &info;
}

void TButton::SetText(const std::string& V)
{
    FText = V;
    Invalidate();
}

void TButton::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    // Only the left button presses the button; the other buttons still repaint and reach
    // OnMouseDown.
    if (AButton == TMouseButton::mbLeft) FPressed = true;
    Invalidate();
    TControl::MouseDown(AButton, AShift, AX, AY);
}

void TButton::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    // Worked out before the press is cleared and before the handler runs: the left button must
    // have pressed this button and be released inside LocalRect, with AX and AY in local
    // coordinates.
    const bool click = FPressed && AButton == TMouseButton::mbLeft && LocalRect().Contains(TPointF(AX, AY));
    if (AButton == TMouseButton::mbLeft) FPressed = false;
    Invalidate();
    TControl::MouseUp(AButton, AShift, AX, AY);
    // OnMouseUp may have freed the button or its form: then no click.
    if (click && Enabled() && !Freeing()) Click();
}

void TButton::CancelPress()
{
    FPressed = false;
    FSpace.Cancel();
    Invalidate();
}

namespace {
bool IsSpaceKey(TVirtualKey AKey, char32_t AKeyChar)
{
    // The space bar types a space unless Ctrl or Alt is held.
    return AKey == vkSpace || (AKey == 0 && AKeyChar == U' ');
}
} // namespace

bool TSpacePress::KeyDown(TControl& AControl, TVirtualKey& AKey, char32_t& AKeyChar)
{
    if (!IsSpaceKey(AKey, AKeyChar) || !AControl.Enabled()) return false;
    // Zeroing the key and its character marks the space as used by this control.
    AKey = 0;
    AKeyChar = 0;
    // The server repeats a key held down: the press is the first key-down,
    // and a repeat never starts one again (a press that ended while the key
    // was held stays ended).
    const TForm* form = AControl.Root();
    if (form && form->KeyRepeat()) return true;
    FDown = true;
    AControl.Invalidate();
    return true;
}

void TSpacePress::Cancel(TVirtualKey AKey, char32_t AKeyChar)
{
    // Only a space key ends the press. Because a repeat never sets FDown again, a press ended this
    // way stays ended while the key is held.
    if (IsSpaceKey(AKey, AKeyChar)) FDown = false;
}

bool TSpacePress::KeyUp(TControl& AControl, TVirtualKey& AKey, char32_t& AKeyChar)
{
    // Only the release of a press started here counts. The key is used even when the control is
    // disabled meanwhile, but then the result is false and there is no click.
    if (!IsSpaceKey(AKey, AKeyChar) || !FDown) return false;
    FDown = false;
    AKey = 0;
    AKeyChar = 0;
    AControl.Invalidate();
    return AControl.Enabled();
}

void TButton::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    // OnKeyDown runs first and may change or clear the key before the button reads it.
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (FSpace.KeyDown(*this, AKey, AKeyChar)) return;
    // Enter clicks at each key-down, its repeats too.
    if (AKey == vkReturn && Enabled()) {
        AKey = 0;
        AKeyChar = 0;
        Click();
    }
}

void TButton::KeyUp(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    // OnKeyUp may free the button; the hold keeps it alive until return, and the check stops the
    // click.
    TFreeHold hold(this);
    TControl::KeyUp(AKey, AKeyChar, AShift);
    if (!hold.Freeing() && FSpace.KeyUp(*this, AKey, AKeyChar)) Click();
}

void TButton::CancelKeyPress()
{
    FSpace.Cancel();
    Invalidate();
}

void TButton::CancelKeyPressOf(TVirtualKey AKey, char32_t AKeyChar)
{
    FSpace.Cancel(AKey, AKeyChar);
    Invalidate();
}

void TButton::DoExit()
{
    FSpace.Cancel();
    TControl::DoExit();
}

void TButton::Click()
{
    // OnClick may free the button or its form. Otherwise a ModalResult other than mrNone is passed
    // to the root form.
    TFreeHold hold(this);
    TControl::Click();
    if (hold.Freeing()) return;
    if (ModalResult != mrNone)
        if (TForm* f = Root()) f->SetModalResult(ModalResult);
}

void TButton::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    // A press by mouse or by space draws the same pressed fill.
    APainter.FillRect(ARect, FPressed || FSpace.Down() ? 0xFF5A5A5A : 0xFF444444, 3);
    APainter.FrameRect(ARect, FocusFrameColor(0xFF7A7A7A));
    APainter.DrawText(ARect, FText, 0xFFFFFFFF, TTextAlign::Center, TTextAlign::Center);
}

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner)
{
    SetWidth(100);
    SetHeight(22);
    SetCanFocus(true);
}

TClass TComboBox::StaticClass()
{
    static const TClassInfo<TComboBox> info("Platform.Controls", [](auto& c) {
        c.Property("Items", &TComboBox::Items, &TComboBox::SetItems);
        c.Property("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex, TValue::From(-1));
        c.Event("OnChange", &TComboBox::OnChange);
    });
    return &info;
}

void TComboBox::SetItems(const std::vector<std::string>& V)
{
    FItems = V;
    // When the list shrinks below the selection, the selection becomes -1 without raising
    // OnChange.
    if (FItemIndex >= int(FItems.size())) FItemIndex = -1;
    Invalidate();
}

void TComboBox::SetItemIndex(int V)
{
    // While a form is read the items may come after the index.
    if (!ComponentState().Contains(csLoading) && (V < -1 || V >= int(FItems.size())))
        throw EArgumentException(Format("Item index %d out of range", V));
    // -1 means nothing is selected. OnChange fires only on a real change, and not while loading.
    if (V == FItemIndex) return;
    FItemIndex = V;
    Invalidate();
    if (!ComponentState().Contains(csLoading)) OnChange(this);
}

std::string TComboBox::Selected() const
{
    // Range-checked because, while loading, the index may have been read before the items; no
    // selection gives an empty string.
    return FItemIndex >= 0 && FItemIndex < int(FItems.size()) ? FItems[size_t(FItemIndex)] : std::string();
}

void TComboBox::SetDroppedDown(bool V)
{
    if (FDroppedDown == V) return;
    FDroppedDown = V;
    // The form is told about the list that is open, or gets null when the list closes.
    if (TForm* f = Root()) f->SetDroppedDownList(V ? this : nullptr);
    Invalidate();
}

TRectF TComboBox::ItemRect(int I) const
{
    const TRectF r = AbsoluteRect();
    // Items hang below the box, ItemHeight apart: with the box bottom at 50 and ItemHeight 20,
    // item 2 spans 90 to 110.
    const float top = r.Bottom + ItemHeight * float(I);
    return TRectF(r.Left, top, r.Right, top + ItemHeight);
}

bool TComboBox::ListContains(const TPointF& P) const
{
    if (!FDroppedDown || FItems.empty()) return false;
    // Covers the strip from the first item's top to the last item's bottom.
    const TRectF first = ItemRect(0), last = ItemRect(int(FItems.size()) - 1);
    return TRectF(first.Left, first.Top, last.Right, last.Bottom).Contains(P);
}

void TComboBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    TControl::MouseDown(AButton, AShift, AX, AY);
    // A left click with the box enabled opens a closed list or closes an open one.
    if (AButton == TMouseButton::mbLeft && Enabled()) SetDroppedDown(!FDroppedDown);
}

void TComboBox::KeyDown(TVirtualKey& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    TControl::KeyDown(AKey, AKeyChar, AShift);
    // A key that OnKeyDown already used, or any key on a disabled box, is left alone.
    if (AKey == 0 || !Enabled()) return;
    // last is -1 for an empty list. With three items, Down from 2 stays at 2 and from -1 goes to
    // 0; Up from -1 goes to 0 as well. Alt+Down toggles the list instead of moving.
    const int last = int(FItems.size()) - 1;
    int index = FItemIndex;
    switch (AKey) {
    case vkDown:
        if (AShift.Contains(ssAlt)) {
            SetDroppedDown(!FDroppedDown);
            break;
        }
        [[fallthrough]];
    case vkRight: index = std::min(last, index + 1); break;
    case vkUp:
    case vkLeft: index = last < 0 ? -1 : std::max(0, index - 1); break;
    case vkHome: index = last < 0 ? -1 : 0; break;
    case vkEnd: index = last; break;
    case vkF4: SetDroppedDown(!FDroppedDown); break;
    case vkReturn:
    case vkEscape:
        // Only an open list takes them: otherwise they answer the form.
        if (!FDroppedDown) return;
        SetDroppedDown(false);
        break;
    default: return;
    }
    // Reached only by keys handled above, which are then marked as used.
    AKey = 0;
    AKeyChar = 0;
    if (index != FItemIndex) SetItemIndex(index);
}

void TComboBox::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled)
{
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    // A wheel event already handled, a disabled box, a zero delta or an empty list are left to
    // others. A negative delta selects the next item and a positive one the previous, clamped to
    // the list.
    if (AHandled || !Enabled() || AWheelDelta == 0 || FItems.empty()) return;
    AHandled = true;
    const int last = int(FItems.size()) - 1;
    const int index = AWheelDelta < 0 ? std::min(last, FItemIndex + 1) : std::max(0, FItemIndex - 1);
    if (index != FItemIndex) SetItemIndex(index);
}

bool TComboBox::ListClick(const TPointF& P)
{
    // Any click while the list is open closes it. A click on an item selects it; a click elsewhere
    // counts as used only when it lands on the box, so other clicks still reach their target.
    if (!FDroppedDown) return false;
    for (int i = 0; i < int(FItems.size()); ++i)
        if (ItemRect(i).Contains(P)) {
            SetDroppedDown(false);
            SetItemIndex(i);
            return true;
        }
    SetDroppedDown(false);
    // A click on the box itself only closes the list.
    return AbsoluteRect().Contains(P);
}

void TComboBox::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    APainter.FillRect(ARect, 0xFF3C3C3C, 2);
    APainter.FrameRect(ARect, FocusFrameColor(0xFF7A7A7A));
    TRectF text = ARect;
    text.Left += 6;
    APainter.DrawText(text, Selected(), 0xFFFFFFFF, TTextAlign::Leading, TTextAlign::Center);
}

void TComboBox::PaintList(TControlPainter& APainter)
{
    if (!FDroppedDown || FItems.empty()) return;
    // Drawn apart from PaintTo because the list lies below the box, outside the clip PaintTo sets
    // to the box's own rect.
    const TRectF all(ItemRect(0).Left, ItemRect(0).Top, ItemRect(0).Right, ItemRect(int(FItems.size()) - 1).Bottom);
    APainter.PushClip(all);
    APainter.SetFont(TextFont());
    APainter.FillRect(all, 0xFF303030);
    for (int i = 0; i < int(FItems.size()); ++i) {
        TRectF r = ItemRect(i);
        if (i == FItemIndex) APainter.FillRect(r, 0xFF2F5F8F);
        r.Left += 6;
        APainter.DrawText(r, FItems[size_t(i)], 0xFFFFFFFF, TTextAlign::Leading, TTextAlign::Center);
    }
    APainter.FrameRect(all, 0xFF7A7A7A);
    APainter.PopClip();
}

TImage::TImage(TComponent* AOwner) : TControl(AOwner), FBitmap(MakeOwned<TBitmap>())
{
    // Any change to the bitmap repaints the image.
    FBitmap->OnChange = [this](TObject*) { Invalidate(); };
}

TClass TImage::StaticClass()
{
    static const TClassInfo<TImage> info("Platform.Controls", [](auto& c) {
        c.Property("Bitmap", &TImage::Bitmap, [](TImage& i, TBitmap* b) { i.SetBitmap(b); });
    });
    return &info;
}

// FBitmap stays the one owned object; the argument's content is assigned into it.
void TImage::SetBitmap(TBitmap* ABitmap) { FBitmap->Assign(ABitmap); }

void TImage::Paint(TControlPainter& APainter, const TRectF& ARect)
{
    if (FBitmap->IsEmpty()) return;
    // Scaling by the smaller ratio keeps the aspect ratio and fits the rect. A 100x50 bitmap in a
    // 200x200 rect scales by 2, giving 200x100 centred 50 down.
    const float scale = std::min(ARect.Width() / float(FBitmap->Width()), ARect.Height() / float(FBitmap->Height()));
    const float w = float(FBitmap->Width()) * scale, h = float(FBitmap->Height()) * scale;
    const float x = ARect.Left + (ARect.Width() - w) / 2, y = ARect.Top + (ARect.Height() - h) / 2;
    APainter.DrawBitmap(TRectF(x, y, x + w, y + h), *FBitmap, Opacity());
}

// ---------------------------------------------------------------- TTimer

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner)
{
    // The first due time is set before the timer is registered with the application;
    // BeforeDestruction unregisters it.
    Restart();
    TApplication::Instance().AddTimer(this);
}

TClass TTimer::StaticClass()
{
    static const TClassInfo<TTimer> info("Platform.Controls", [](auto& c) {
        c.Property("Interval", &TTimer::Interval, &TTimer::SetInterval, TValue::From(1000));
        c.Property("Enabled", &TTimer::Enabled, &TTimer::SetEnabled, TValue::From(true));
        c.Event("OnTimer", &TTimer::OnTimer);
    });
    return &info;
}

void TTimer::BeforeDestruction()
{
    TApplication::Instance().RemoveTimer(this);
    TComponent::BeforeDestruction();
}

// An interval of 0 still sets a due time 1 ms ahead, but Armed refuses interval 0, so such a timer
// never fires.
void TTimer::Restart() { FDue = GetDefaultClock()->NowMilliseconds() + std::max(FInterval, 1); }

void TTimer::SetInterval(int V)
{
    // A negative interval throws; 0 is accepted and disarms the timer.
    if (V < 0) throw EArgumentException(Format("Invalid timer interval %d", V));
    FInterval = V;
    Restart();
}

void TTimer::SetEnabled(bool V)
{
    if (FEnabled == V) return;
    FEnabled = V;
    // Re-enabling counts a full interval from now rather than firing at an old due time.
    if (V) Restart();
}

void TTimer::Loaded()
{
    TComponent::Loaded();
    // The due time counts from the end of loading, not from when Interval and Enabled were read.
    Restart();
}

bool TTimer::Armed() const
{
    return FEnabled && FInterval > 0 && !ComponentState().Contains(csLoading) && !Freeing();
}

void TTimer::Fire(int64_t ANowMs)
{
    if (!Armed() || ANowMs < FDue) return;
    // Once a pass, however far behind the loop fell: the intervals it missed
    // are dropped, not made up in a burst, and the rhythm starts again from
    // now.
    FDue += FInterval;
    if (FDue <= ANowMs) FDue = ANowMs + FInterval;
    // A call of the loop of its own: what the handler frees (the timer, its
    // form, what it made) goes when it returns, and the timer stays while the
    // handler runs.
    TFreeHold call(TLoopCall{}, this);
    OnTimer(this);
}

// ---------------------------------------------------------------- TMessageManager

TMessageManager& TMessageManager::DefaultManager()
{
    // Created on first use; the static's initialisation runs once.
    static TMessageManager manager;
    return manager;
}

int TMessageManager::Subscribe(std::type_index AType, TListener AListener)
{
    // Ids count up from FNextId; the returned id is the one Unsubscribe takes.
    FEntries.push_back({FNextId, AType, std::move(AListener)});
    return FNextId++;
}

void TMessageManager::Unsubscribe(int AId)
{
    // An unknown id removes nothing.
    std::erase_if(FEntries, [AId](const TEntry& e) { return e.Id == AId; });
}

void TMessageManager::SendMessage(TObject* Sender, const TMessageBase& Message)
{
    // Matches the exact dynamic type of the message, so a listener for a base message type is not
    // called for a derived one.
    const std::type_index type(typeid(Message));
    // A listener may subscribe or unsubscribe while it runs: walk a copy of the ids.
    std::vector<int> ids;
    for (const auto& e : FEntries)
        if (e.Type == type) ids.push_back(e.Id);
    for (int id : ids) {
        auto it = std::find_if(FEntries.begin(), FEntries.end(), [id](const TEntry& e) { return e.Id == id; });
        if (it != FEntries.end()) {
            // The listener is copied before the call, since it may unsubscribe itself and erase
            // the entry it ran from. Listeners subscribed during a send wait for the next send;
            // those unsubscribed before their turn are skipped.
            TListener l = it->Listener;
            l(Sender, Message);
        }
    }
}

} // namespace korvane
