#include "Platform.Forms.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

#include "Platform.FormResources.h"
#include "Platform.Log.h"
#include "Platform.Threads.h"

namespace korvane {

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* AOwner) : TControl(AOwner)
{
    SetBounds(0, 0, 640, 480);
}

TClass TForm::StaticClass()
{
    static const TClassInfo<TForm> info("Platform.Forms", [](auto& c) {
        c.Property("Caption", &TForm::Caption, &TForm::SetCaption, TValue::From(std::string()));
        c.Property("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth);
        c.Property("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight);
        c.Property("Constraints.MinWidth", &TForm::MinClientWidth, &TForm::SetMinClientWidth, TValue::From(0));
        c.Property("Constraints.MinHeight", &TForm::MinClientHeight, &TForm::SetMinClientHeight, TValue::From(0));
        c.Property("Fill.Color", &TForm::Fill, &TForm::Fill, TValue::From(TAlphaColor(0xFF1E1E1E)));
        c.Event("OnCreate", &TForm::OnCreate);
        c.Event("OnShow", &TForm::OnShow);
        c.Event("OnClose", &TForm::OnClose);
    });
    return &info;
}

void TForm::BeforeDestruction()
{
    std::erase(TApplication::Instance().FModalForms, this);
    std::erase(TApplication::Instance().FReleased, this);
    if (TApplication::Instance().FActiveForm == this) TApplication::Instance().FActiveForm = nullptr;
    FWindow.reset();
    TApplication::Instance().FormClosed(this);
    TControl::BeforeDestruction();
}

void TForm::Loaded()
{
    TControl::Loaded();
    Realign();
}

void TForm::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl::Notification(AComponent, Operation);
    if (Operation == opRemove) {
        if (AComponent == FCaptured) FCaptured = nullptr;
        if (AComponent == FHover) FHover = nullptr;
        if (AComponent == FDroppedDown) FDroppedDown = nullptr;
        if (AComponent == FFocused) FFocused = nullptr;
        if (AComponent == FLastPress) FLastPress = nullptr;
        if (AComponent == FPopupParent) FPopupParent = nullptr;
        if (AComponent == FModalOpener) FModalOpener = nullptr;
        for (TControl*& owner : FButtonOwner)
            if (owner == AComponent) owner = nullptr;
        for (TKeyHeld& k : FKeysHeld)
            if (k.Control == AComponent) k.Control = nullptr;
    }
}

void TForm::SetCaption(const std::string& V)
{
    FCaption = V;
    if (FWindow) FWindow->SetCaption(V);
}

void TForm::SetMinClientWidth(int V)
{
    FMinClientWidth = std::max(V, 0);
    SetClientWidth(ClientWidth());
    if (FWindow) FWindow->SetMinClientSize(FMinClientWidth, FMinClientHeight);
}

void TForm::SetMinClientHeight(int V)
{
    FMinClientHeight = std::max(V, 0);
    SetClientHeight(ClientHeight());
    if (FWindow) FWindow->SetMinClientSize(FMinClientWidth, FMinClientHeight);
}

void TForm::SetPopupParent(TForm* AForm)
{
    FPopupParent = AForm == this ? nullptr : AForm;
    if (FPopupParent) FreeNotification(FPopupParent);
}

bool TForm::BlockedByModal() const { return FShowing && FModalDepth < TApplication::Instance().FModalForms.size(); }

TForm* TForm::ModalOwner() const
{
    if (FPopupParent && FPopupParent->Showing()) return FPopupParent;
    if (!FModal) return nullptr;
    const std::vector<TForm*>& modal = TApplication::Instance().FModalForms;
    const auto self = std::find(modal.begin(), modal.end(), this);
    for (auto it = self; it != modal.begin();)
        if ((*--it)->Showing()) return *it;
    TForm* main = TApplication::Instance().MainForm();
    return main && main != this && main->Showing() ? main : nullptr;
}

bool TForm::DropInput(bool ARaiseModal)
{
    if (!BlockedByModal()) return false;
    EndPress();
    if (TForm* modal = TApplication::Instance().ModalForm(); ARaiseModal && modal) modal->BringToFront();
    return true;
}

void TForm::Show()
{
    if (FShowing || Freeing()) return;
    // OnShow may free the form: it stays until this returns.
    TFreeHold hold(this);
    FShowing = true;
    FModalDepth = TApplication::Instance().FModalForms.size();
    if (!TApplication::Instance().Headless() && !FWindow) {
        FWindow = FormsWindowSystem()->CreateWindow(*this);
        FWindow->SetCaption(FCaption);
    }
    Realign();
    // A dialog answers the keyboard at once: its first control takes the focus.
    if (!FFocused || !FFocused->IsFocusable()) SelectNext(true);
    OnShow(this);
    FNeedsPaint = true;
}

void TForm::BringToFront()
{
    if (FWindow) FWindow->BringToFront();
}

void TForm::Close()
{
    if (!FShowing) return;
    // OnClose may free the form (a window that frees itself when closed): it
    // stays until this returns.
    TFreeHold hold(this);
    OnClose(this);
    FShowing = false;
    if (TApplication::Instance().FActiveForm == this) TApplication::Instance().FActiveForm = nullptr;
    FWindow.reset();
    TApplication::Instance().FormClosed(this);
}

TModalResult TForm::ShowModal()
{
    if (FModal) throw EInvalidOperation(Format("%s is already shown modally", Name().empty() ? ClassName() : Name()));
    TApplication& app = TApplication::Instance();
    if (!app.FInitialized) app.Initialize();
    // A handler in the loop may free the form: it stays until the loop has
    // ended (and whatever leaving it does).
    TFreeHold hold(this);
    FModal = true;
    FModalResult = mrNone;
    FModalOpener = app.FActiveForm != this ? app.FActiveForm : nullptr;
    if (FModalOpener) FreeNotification(FModalOpener);
    app.FModalForms.push_back(this);
    // Shown before or not, the form has the input of its loop.
    FModalDepth = app.FModalForms.size();
    TScopeGuard leave([this, &app] {
        FModal = false;
        std::erase(app.FModalForms, this);
        // The forms shown during the loop belong to the level it returns to:
        // the next modal loop takes their input too.
        for (int i = 0; i < app.ComponentCount(); ++i)
            if (auto* f = dynamic_cast<TForm*>(app.Components(i)))
                f->FModalDepth = std::min(f->FModalDepth, app.FModalForms.size());
    });
    // A press on another form loses its release to this one: it ends here,
    // with no click, drag or drop to follow.
    for (int i = 0; i < app.ComponentCount(); ++i)
        if (auto* f = dynamic_cast<TForm*>(app.Components(i)); f && f != this) {
            // Ending a drag runs the scene's handlers, which may free the form.
            TFreeHold held(f);
            f->EndPress();
            // So does a key's: its release, after the modal loop, does nothing.
            if (!held.Freeing()) f->EndKeyPresses();
        }
    Show();
    while (FModalResult == mrNone && FShowing && !app.Terminated() && !hold.Freeing()) app.HandleMessageUntilTimer();
    if (FModalResult == mrNone) FModalResult = mrCancel;
    // The keyboard goes back to the form that had it when the modal one was
    // shown (else the one it was kept above): a window manager may give it
    // to another window, a bare X server to none (keys would go to whatever
    // window is under the pointer).
    TForm* owner = hold.Freeing() ? nullptr : FModalOpener ? FModalOpener : ModalOwner();
    FModalOpener = nullptr;
    TFreeHold ownerHold(owner);
    if (!hold.Freeing()) Close();
    if (owner && !ownerHold.Freeing() && owner->Showing()) owner->BringToFront();
    return FModalResult;
}

void TForm::Release()
{
    // A form on its way out (its destruction may serve queued work that
    // releases it) is not listed again: it would be freed twice.
    if (Destroying()) return;
    auto& released = TApplication::Instance().FReleased;
    if (std::find(released.begin(), released.end(), this) == released.end()) released.push_back(this);
}

TControl* TForm::InputTarget(float AX, float AY)
{
    if (FCaptured) return FCaptured;
    TControl* c = ObjectAtPoint(TPointF(AX, AY));
    while (c && !c->Enabled()) c = c->ParentControl();
    return c;
}

void TForm::MouseDownAt(TMouseButton AButton, TShiftState AShift, float AX, float AY, int64_t ATimeMs)
{
    if (DropInput(true)) return;
    // An open list takes the click first; a click outside it only closes it.
    if (FDroppedDown && !FCaptured) {
        TComboBox* combo = FDroppedDown;
        // The release of this press belongs to the list too (known before the
        // choice's handler runs: a dialog it opens ends the press).
        FSwallowUp = true;
        if (combo->ListClick(TPointF(AX, AY))) return;
        FSwallowUp = false;
    }
    TControl* target = InputTarget(AX, AY);
    if (!target) return;
    // The handlers may free the control, the form or anything: what this
    // goes on touching stays until it returns.
    TFreeHold hold(target);
    // The control under the button keeps receiving the mouse until every
    // button is released; this button's release is its own.
    FCaptured = target;
    FreeNotification(target);
    FButtonOwner[size_t(AButton)] = target;
    FButtonHeld[size_t(AButton)] = true;
    // A press gives the focus to the control under it, or to the nearest
    // parent that takes it; elsewhere the focus stays where it is.
    for (TControl* c = target; c; c = c->ParentControl())
        if (c->IsFocusable()) {
            SetFocused(c);
            break;
        }
    // A second press of the same button on the same control, soon and near
    // the first, is a double click. The presses' own times count, when the
    // window system tells them: a program busy between the two takes them late.
    const bool timed = ATimeMs >= 0;
    const int64_t now = timed ? ATimeMs : GetDefaultClock()->NowMilliseconds();
    if (FLastPress == target && FLastButton == AButton && FLastPressTimed == timed && now >= FLastPressMs &&
        now - FLastPressMs <= DoubleClickMs &&
        std::abs(AX - FLastPressAt.X) <= DoubleClickDistance && std::abs(AY - FLastPressAt.Y) <= DoubleClickDistance) {
        AShift.Include(ssDouble);
        // A third press starts again.
        FLastPress = nullptr;
    } else {
        FLastPress = target;
        FLastButton = AButton;
        FLastPressAt = TPointF(AX, AY);
        FLastPressMs = now;
        FLastPressTimed = timed;
    }
    // The control may be gone by now (a handler of the focus freed it).
    if (FCaptured != target || hold.Freeing()) return;
    const TPointF p = target->AbsoluteToLocal(TPointF(AX, AY));
    target->MouseDown(AButton, AShift, p.X, p.Y);
}

void TForm::MouseWheelAt(TShiftState AShift, int AWheelDelta, float AX, float AY)
{
    if (DropInput(false)) return;
    bool handled = false;
    // An open list covers what lies below it: the turn is its own.
    if (FDroppedDown && FDroppedDown->ListContains(TPointF(AX, AY))) {
        FDroppedDown->MouseWheel(AShift, AWheelDelta, handled);
        return;
    }
    std::vector<TControl*> tried;
    // The control and its parents (the form with them) stay while their handlers run.
    TControl* target = InputTarget(AX, AY);
    TFreeHold hold(target ? target : static_cast<TControl*>(this));
    for (TControl* c = target; c && !handled && !hold.Freeing(); c = c->ParentControl()) {
        if (!c->Enabled()) continue;
        tried.push_back(c);
        c->MouseWheel(AShift, AWheelDelta, handled);
    }
    if (!handled && !hold.Freeing() && FFocused && std::find(tried.begin(), tried.end(), FFocused) == tried.end()) {
        TFreeHold focused(FFocused);
        FFocused->MouseWheel(AShift, AWheelDelta, handled);
    }
}

bool TForm::SetFocused(TControl* AControl)
{
    if (AControl == FFocused) return AControl != nullptr;
    if (AControl && (AControl->Root() != this || !AControl->IsFocusable())) return false;
    TControl* old = FFocused;
    FFocused = AControl;
    if (AControl) FreeNotification(AControl);
    if (old) {
        old->Invalidate();
        old->DoExit();
    }
    // The old control's handler may have moved the focus on: that stands.
    if (FFocused != AControl) return FFocused == AControl;
    if (AControl) {
        AControl->Invalidate();
        AControl->DoEnter();
    }
    return FFocused == AControl && AControl;
}

std::vector<TControl*> TForm::TabOrder() const
{
    std::vector<TControl*> order;
    const std::function<void(const TControl*)> walk = [&](const TControl* AParent) {
        std::vector<TControl*> children;
        for (int i = 0; i < AParent->ControlsCount(); ++i) children.push_back(AParent->Controls(i));
        // Alignment places controls in an order of its own (the first of the
        // bottom-aligned is the lowest): their places decide.
        std::stable_sort(children.begin(), children.end(), [](const TControl* A, const TControl* B) {
            return A->Y() != B->Y() ? A->Y() < B->Y() : A->X() < B->X();
        });
        for (TControl* c : children) {
            if (!c->Visible() || !c->Enabled()) continue;
            if (c->IsFocusable() && c->TabStop) order.push_back(c);
            walk(c);
        }
    };
    walk(this);
    return order;
}

void TForm::SelectNext(bool AForward)
{
    const std::vector<TControl*> order = TabOrder();
    if (order.empty()) return;
    const auto it = std::find(order.begin(), order.end(), FFocused);
    size_t next = 0;
    if (it == order.end()) next = AForward ? 0 : order.size() - 1;
    else {
        const size_t i = size_t(it - order.begin());
        next = AForward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size();
    }
    SetFocused(order[next]);
}

TButton* TForm::FindButton(bool ADefault) const
{
    TButton* found = nullptr;
    const std::function<void(const TControl*)> walk = [&](const TControl* AParent) {
        for (int i = 0; i < AParent->ControlsCount() && !found; ++i) {
            TControl* c = AParent->Controls(i);
            if (!c->Visible() || !c->Enabled()) continue;
            if (auto* b = dynamic_cast<TButton*>(c); b && (ADefault ? b->Default : b->Cancel)) found = b;
            else
                walk(c);
        }
    };
    walk(this);
    return found;
}

std::vector<TForm::TKeyHeld>::iterator TForm::KeyHeld(TVirtualKey AKey, char32_t AKeyChar)
{
    const auto last = std::find_if(FKeysHeld.rbegin(), FKeysHeld.rend(),
                                   [&](const TKeyHeld& k) { return k.Key == AKey && k.KeyChar == AKeyChar; });
    return last == FKeysHeld.rend() ? FKeysHeld.end() : std::prev(last.base());
}

void TForm::KeyDownAt(TVirtualKey AKey, char32_t AKeyChar, TShiftState AShift, bool ARepeat)
{
    if (AKey == 0 && AKeyChar == 0) return;
    if (DropInput(false)) return;
    const TVirtualKey key = AKey;
    const char32_t keyChar = AKeyChar;
    // A press goes to the focused control, which then has the key until its
    // release; a repeat follows its press, wherever the focus went since.
    // A repeat whose press this form never took (it went elsewhere, or was
    // dropped while a modal form ran) goes to the focused control, which then
    // has the key until its release; it stays a repeat, and starts no press.
    TControl* target = FFocused;
    const auto held = ARepeat ? KeyHeld(key, keyChar) : FKeysHeld.end();
    if (held != FKeysHeld.end()) target = held->Control;
    else FKeysHeld.push_back({key, keyChar, target, false});
    if (target) FreeNotification(target);
    // The handlers may free the form (or the control they belong to): it
    // stays until this returns, and no more handlers run.
    TFreeHold hold(this);
    const bool wasRepeat = FKeyRepeat;
    FKeyRepeat = ARepeat;
    TScopeGuard restore([this, wasRepeat] { FKeyRepeat = wasRepeat; });
    // An open list belongs to its box, focused or not.
    if (FDroppedDown && FDroppedDown != target) {
        TFreeHold list(FDroppedDown);
        FDroppedDown->KeyDown(AKey, AKeyChar, AShift);
    }
    if ((AKey || AKeyChar) && target && !hold.Freeing()) {
        TFreeHold focused(target);
        target->KeyDown(AKey, AKeyChar, AShift);
    }
    if (hold.Freeing()) return;
    if (AKey || AKeyChar) {
        if (auto held = KeyHeld(key, keyChar); held != FKeysHeld.end()) held->Form = true;
        OnKeyDown(this, AKey, AKeyChar, AShift);
    }
    if (hold.Freeing()) return;
    switch (AKey) {
    case vkTab:
        if (AShift.Contains(ssCtrl) || AShift.Contains(ssAlt)) break;
        SelectNext(!AShift.Contains(ssShift));
        break;
    case vkReturn:
        if (TButton* b = FindButton(true)) b->Click();
        break;
    case vkEscape:
        if (TButton* b = FindButton(false)) b->Click();
        else if (FModal)
            SetModalResult(mrCancel);
        break;
    default: break;
    }
}

void TForm::KeyUpAt(TVirtualKey AKey, char32_t AKeyChar, TShiftState AShift)
{
    const auto held = KeyHeld(AKey, AKeyChar);
    if (!(AKey || AKeyChar) || held == FKeysHeld.end()) return;
    const TKeyHeld press = *held;
    FKeysHeld.erase(held);
    TFreeHold hold(this);
    if (press.Control) {
        TFreeHold control(press.Control);
        press.Control->KeyUp(AKey, AKeyChar, AShift);
    }
    if (press.Form && (AKey || AKeyChar) && !hold.Freeing()) OnKeyUp(this, AKey, AKeyChar, AShift);
}

void TForm::KeyUpUnseenAt(TVirtualKey AKey, char32_t AKeyChar, TShiftState AShift)
{
    const auto held = KeyHeld(AKey, AKeyChar);
    if (held == FKeysHeld.end()) return;
    if (held->Control) held->Control->CancelKeyPressOf(AKey, AKeyChar);
    KeyUpAt(AKey, AKeyChar, AShift);
}

void TForm::MouseMoveAt(TShiftState AShift, float AX, float AY)
{
    if (DropInput(false)) return;
    // An open list covers what lies below it.
    if (!FCaptured && FDroppedDown && FDroppedDown->ListContains(TPointF(AX, AY))) return;
    TControl* target = InputTarget(AX, AY);
    // The handlers may free the control, the form or anything: what this
    // goes on touching stays until it returns.
    TFreeHold form(this), hold(target);
    if (!HoverOver(target) || !target || form.Freeing() || hold.Freeing()) return;
    const TPointF p = target->AbsoluteToLocal(TPointF(AX, AY));
    target->MouseMove(AShift, p.X, p.Y);
}

bool TForm::HoverOver(TControl* ATarget)
{
    TFreeHold form(this), hold(ATarget);
    if (ATarget != FHover) {
        TControl* old = FHover;
        FHover = ATarget;
        if (old) {
            old->FMouseOver = false;
            old->DoMouseLeave();
        }
        // The old control's handler may have freed the new one.
        if (FHover != ATarget || form.Freeing() || hold.Freeing()) return false;
        if (ATarget) {
            ATarget->FMouseOver = true;
            FreeNotification(ATarget);
            ATarget->DoMouseEnter();
            if (form.Freeing() || hold.Freeing()) return false;
        }
    }
    return FHover == ATarget;
}

void TForm::PointerLeft()
{
    FPointerOutside = true;
    // A held button keeps the pointer's control until its release, outside too.
    if (!FCaptured) HoverOver(nullptr);
}

void TForm::PointerEntered() { FPointerOutside = false; }

void TForm::WindowActivated()
{
    if (FShowing) TApplication::Instance().FActiveForm = this;
}

void TForm::WindowDeactivated() { EndKeyPresses(); }

void TForm::EndKeyPresses()
{
    const std::vector<TKeyHeld> held = FKeysHeld;
    for (const TKeyHeld& k : held)
        if (k.Control) k.Control->CancelKeyPress();
}

void TForm::EndPress()
{
    TControl* pressed = FCaptured;
    FCaptured = nullptr;
    for (size_t b = 0; b < 3; ++b) {
        FButtonOwner[b] = nullptr;
        FButtonHeld[b] = false;
    }
    FSwallowUp = false;
    // A press after this one starts anew: no double click with the one that ended.
    FLastPress = nullptr;
    if (pressed) pressed->CancelPress();
}

void TForm::MouseUpAt(TMouseButton AButton, TShiftState AShift, float AX, float AY)
{
    if (DropInput(false)) return;
    if (FSwallowUp) {
        FSwallowUp = false;
        return;
    }
    // The control that took this button's press has its release (none once
    // freed, or when the press was not this form's).
    TControl* target = FButtonOwner[size_t(AButton)];
    FButtonOwner[size_t(AButton)] = nullptr;
    FButtonHeld[size_t(AButton)] = false;
    if (!FButtonHeld[0] && !FButtonHeld[1] && !FButtonHeld[2]) FCaptured = nullptr;
    // The handlers may free the control, the form or anything: what this
    // goes on touching stays until it returns.
    TFreeHold form(this);
    if (target) {
        TFreeHold hold(target);
        const TPointF p = target->AbsoluteToLocal(TPointF(AX, AY));
        target->MouseUp(AButton, AShift, p.X, p.Y);
        if (form.Freeing()) return;
    }
    // Released outside the window: the leave held back by the capture comes now.
    if (FPointerOutside && !FCaptured) HoverOver(nullptr);
}

void TForm::ClickAt(float AX, float AY)
{
    TFreeHold hold(this);
    MouseMoveAt(TShiftState(), AX, AY);
    if (hold.Freeing()) return;
    MouseDownAt(TMouseButton::mbLeft, TShiftState{ssLeft}, AX, AY);
    if (hold.Freeing()) return;
    MouseUpAt(TMouseButton::mbLeft, TShiftState(), AX, AY);
}

int TForm::ClientExtent(float AValue)
{
    if (!(AValue > 0)) return 0;
    // 2^31, exactly a float: every float below it converts.
    if (AValue >= 2147483648.0f) return std::numeric_limits<int>::max();
    return int(AValue);
}

void TForm::Paint(TControlPainter& APainter, const TRectF& ARect) { APainter.FillRect(ARect, Fill); }

void TForm::PaintControls(TControlPainter& APainter)
{
    // A handler the paint runs may free the form: it stays until this returns.
    TFreeHold hold(this);
    PaintTo(APainter);
    if (FDroppedDown && !hold.Freeing()) FDroppedDown->PaintList(APainter);
    FNeedsPaint = false;
}

void TForm::PaintToBitmap(TBitmap& ABitmap)
{
    const TFormsWindowSystem* system = FormsWindowSystem();
    if (!system) throw EInvalidOperation("cannot paint a form: no window toolkit is linked into the program");
    // What the paint draws (a viewport's picture) stays until it is read.
    TFreeHold hold(this);
    system->RenderFormToBitmap(*this, ABitmap);
}

void TForm::PaintNow()
{
    // The window presents what the paint drew: the form and what it shows
    // stay until then.
    TFreeHold hold(this);
    if (FWindow) FWindow->Paint();
    FNeedsPaint = false;
}

// ---------------------------------------------------------------- TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

KORVANE_IMPLEMENT_CLASS(TApplication, "Platform.Forms")

TApplication& TApplication::Instance()
{
    // Lives for the whole run: forms and timers leave it as they are freed.
    static TApplication* application = new TApplication(nullptr);
    return *application;
}

void TApplication::Initialize()
{
    if (FInitialized) return;
    FInitialized = true;
    const TFormsWindowSystem* system = FormsWindowSystem();
    FDisplayProblem.clear();
    if (!FModeChosen) FHeadless = !system || !system->OpenDisplay();
    else if (!FHeadless && (!system || !system->OpenDisplay())) {
        FDisplayProblem = !system ? std::string("no window toolkit is linked into the program")
                          : system->DisplayProblem ? system->DisplayProblem()
                                                   : std::string();
        if (FDisplayProblem.empty()) FDisplayProblem = "the window system gave no reason";
        Log::d("<WARNING> no display (" + FDisplayProblem + "): running headless");
        FHeadless = true;
    }
    if (!FHeadless) SetWakeMainThreadHook(system->Wake);
}

namespace {

bool IsBlank(std::string_view AText)
{
    return std::all_of(AText.begin(), AText.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

} // namespace

TForm* TApplication::CreateForm(TClass AClass)
{
    if (!AClass || !AClass->InheritsFrom(TForm::StaticClass()))
        throw EInvalidOperation(Format("%s is not a form class", AClass ? AClass->ClassName() : std::string("nil")));
    TComponent* c = AClass->CreateComponent(this);
    auto* form = static_cast<TForm*>(c);
    // A form class with an embedded form resource is read from it.
    const std::string_view text = FormResourceFor(AClass->ClassName());
    {
        TScopeGuard free([form] { form->Free(); });
        if (form->ExpectsFormResource() && IsBlank(text)) {
            // Without its components the form would show nothing, or its
            // handlers would reach for components that are not there.
            const std::string resource = AClass->ClassName() + ".form";
            throw EResNotFound(HasResource(resource)
                                   ? Format("Form %s cannot be created: its form resource %s is empty",
                                            AClass->ClassName(), resource)
                                   : Format("Form %s cannot be created: its form resource %s is missing",
                                            AClass->ClassName(), resource));
        }
        if (!text.empty()) ReadComponentResource(form, text);
        free.Dismiss();
    }
    if (!FMainForm) FMainForm = form;
    // A form read from a resource ran OnCreate after its reading.
    if (!form->FCreated) {
        form->FCreated = true;
        form->OnCreate(form);
    }
    return form;
}

void TApplication::Run()
{
    if (!FInitialized) Initialize();
    if (FMainForm) FMainForm->Show();
    while (!FTerminated && FMainForm && FMainForm->Showing()) HandleMessageUntilTimer();
}

void TApplication::ProcessMessages() { HandleMessage(0); }

void TApplication::HandleMessageUntilTimer(int AMaxWaitMs)
{
    const int64_t next = NextTimerDelay();
    HandleMessage(next < 0 ? AMaxWaitMs : int(std::min<int64_t>(next, AMaxWaitMs)));
}

void TApplication::HandleMessage(int AMaxWaitMs)
{
    // One at a time: a free may free others of the list, which leave it.
    // Each is a call of the loop of its own: inside a modal loop the form
    // goes here too, not when the call that opened the modal loop returns.
    while (!FReleased.empty()) {
        TForm* form = FReleased.back();
        FReleased.pop_back();
        TFreeHold call{TLoopCall{}};
        form->Free();
    }
    // Each call into the program below (a window's event, a posted call, a
    // timer, a paint) is a deferred-free scope of its own: what its handlers
    // free goes when it returns here.
    if (!FHeadless) FormsWindowSystem()->PumpEvents(HasPendingSynchronize() ? 0 : AMaxWaitMs);
    else if (AMaxWaitMs > 0)
        CheckSynchronize(AMaxWaitMs);
    CheckSynchronize(0);
    FireTimers();
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* f = dynamic_cast<TForm*>(Components(i)); f && f->Showing() && f->NeedsPaint() && !f->Freeing()) {
            TFreeHold paint(TLoopCall{}, f);
            f->PaintNow();
        }
}

void TApplication::DisplayLost(const std::string& AReason)
{
    // Two threads may notice at once: the first ends the program, the others wait for it.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;) pause();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, AReason.c_str());
    if (!StopThreadsForExit(1000))
        std::fprintf(stderr, "%s: a thread did not stop within a second\n", program_invocation_short_name);
    std::fflush(stderr);
    _exit(1);
}

void TApplication::Reset()
{
    FMainForm = nullptr;
    FTerminated = false;
}

void TApplication::AddTimer(TTimer* ATimer) { FTimers.push_back(ATimer); }

void TApplication::RemoveTimer(TTimer* ATimer)
{
    const auto it = std::find(FTimers.begin(), FTimers.end(), ATimer);
    if (it == FTimers.end()) return;
    const size_t at = size_t(it - FTimers.begin());
    FTimers.erase(it);
    // The walks under way step back over it, so that none after it is passed
    // over: the list keeps no gap, however many timers a nested loop makes
    // and frees while an outer firing waits.
    for (TTimerWalk* walk : FTimerWalks) {
        if (at < walk->Next) --walk->Next;
        if (at < walk->End) --walk->End;
    }
}

void TApplication::FireTimers()
{
    const int64_t now = GetDefaultClock()->NowMilliseconds();
    // Each firing is a call of the loop of its own (see TTimer::Fire), which
    // may free timers, fire them again in a nested loop, or make new ones:
    // those wait for the next pass.
    TTimerWalk walk{0, FTimers.size()};
    FTimerWalks.push_back(&walk);
    TScopeGuard done([this] { FTimerWalks.pop_back(); });
    while (walk.Next < walk.End) FTimers[walk.Next++]->Fire(now);
}

int64_t TApplication::NextTimerDelay() const
{
    const int64_t now = GetDefaultClock()->NowMilliseconds();
    int64_t best = -1;
    for (const TTimer* t : FTimers) {
        // One that cannot fire when due (going, or still being read) would
        // have the loop wait for nothing, or not at all.
        if (!t->Armed()) continue;
        const int64_t d = std::max<int64_t>(0, t->DueMilliseconds() - now);
        if (best < 0 || d < best) best = d;
    }
    return best;
}

void TApplication::FormClosed(TForm* AForm)
{
    if (AForm == FMainForm && AForm->Destroying()) FMainForm = nullptr;
}

namespace {
const TFormsWindowSystem* GWindowSystem = nullptr;
} // namespace

void InstallFormsWindowSystem(const TFormsWindowSystem* ASystem) { GWindowSystem = ASystem; }

const TFormsWindowSystem* FormsWindowSystem() { return GWindowSystem; }

namespace units {
void PlatformFormsInitialize()
{
    RegisterClasses({TControl::StaticClass(), TPanel::StaticClass(), TLabel::StaticClass(), TButton::StaticClass(),
                     TComboBox::StaticClass(), TImage::StaticClass(), TTimer::StaticClass(), TForm::StaticClass()});
}
void PlatformFormsFinalize()
{
    // Forms go before the GL context they may have drawn with.
    TApplication& app = TApplication::Instance();
    app.DestroyComponents();
    app.Reset();
    SetWakeMainThreadHook(nullptr);
    if (const TFormsWindowSystem* system = FormsWindowSystem()) {
        system->ReleasePainter();
        system->CloseDisplay();
    }
}
} // namespace units

namespace {
const TUnitLayer UILayer = MakeUnitLayer("platform/ui");
// The application's unit runs after every other layer, so that its shut-down
// frees the forms (and what they show) before anything they use goes.
const TUnitEntry ApplicationUnits[] = {
    {"Platform.Forms", units::PlatformFormsInitialize, units::PlatformFormsFinalize},
};
const TUnitLayer ApplicationLayer = MakeUnitLayer("application", ApplicationUnits);
} // namespace

const TUnitLayer& PlatformUIUnits() { return UILayer; }
const TUnitLayer& PlatformApplicationUnits() { return ApplicationLayer; }

} // namespace korvane
