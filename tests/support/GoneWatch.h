#pragma once
// A component told when the component it watches is destroyed: tests of frees
// that happen inside handlers and loops ask it whether (and when) a component
// went, without touching the component itself.

#include "Platform.Classes.h"

namespace korvane::test {

class TGoneWatch : public TComponent {
public:
    explicit TGoneWatch(TComponent* AWatched) : TComponent(nullptr), FWatched(AWatched) { FreeNotification(AWatched); }
    bool Gone = false;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        if (Operation == opRemove && AComponent == FWatched) Gone = true;
    }

private:
    TComponent* const FWatched;
};

} // namespace korvane::test
