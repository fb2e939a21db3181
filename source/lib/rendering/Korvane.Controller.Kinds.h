#pragma once
// The kinds of render pass whose output a material samples. A material asks
// for the kind of the pass it is given (a shadow-map depth pass gives a shadow
// map and its matrix, a reflection pass a reflection texture matrix) and binds
// what that kind renders. Each concrete pass derives from its kind.

#include "Korvane.Controller.Passes.CustomDepth.h"
#include "Korvane.Controller.Passes.Environment.h"
#include "Korvane.Controller.Passes.Reflection.h"
#include "Korvane.Controller.Passes.Refraction.h"
#include "Korvane.Controller.Passes.SMStoreDepth.h"
#include "Korvane.Controller.Passes.VSMBlur.h"
#include "Korvane.Controller.Passes.VSMStoreDepth.h"
#include "Korvane.Controller.h"

namespace korvane {

#define KORVANE_PASS_KIND(Name, Kind)                                                                      \
    class Name : public TKorvaneRenderPassController {                                                     \
        KORVANE_CLASS(Name, TKorvaneRenderPassController)                                                  \
        explicit Name(TComponent* AOwner) : TKorvaneRenderPassController(AOwner) {}                        \
        TRenderPassKind PassKind() const override { return TRenderPassKind::Kind; }                       \
    };


#undef KORVANE_PASS_KIND

} // namespace korvane
