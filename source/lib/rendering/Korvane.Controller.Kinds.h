#pragma once
// The kinds of render pass whose output a material samples. A material asks
// for the kind of the pass it is given (a shadow-map depth pass gives a shadow
// map and its matrix, a reflection pass a reflection texture matrix) and binds
// what that kind renders. Each concrete pass derives from its kind.

#include "Korvane.Controller.h"

namespace korvane {

#define KORVANE_PASS_KIND(Name, Kind)                                                                      \
    class Name : public TKorvaneRenderPassController {                                                     \
        KORVANE_CLASS(Name, TKorvaneRenderPassController)                                                  \
        explicit Name(TComponent* AOwner) : TKorvaneRenderPassController(AOwner) {}                        \
        TRenderPassKind PassKind() const override { return TRenderPassKind::Kind; }                       \
    };

// Shadow-map depth pass: its output is the shadow map, its biased matrix the shadow-map matrix.
KORVANE_PASS_KIND(TKorvaneRenderPassSMStoreDepth, SMStoreDepth)
// Variance shadow-map depth pass, used like the plain one.
KORVANE_PASS_KIND(TKorvaneRenderPassVSMStoreDepth, VSMStoreDepth)
// Blur of a variance shadow map: its input pass's matrix applies, its own output is the blurred map.
KORVANE_PASS_KIND(TKorvaneRenderPassVSMBlur, VSMBlur)
// Reflection pass: its biased matrix is the reflection texture matrix.
KORVANE_PASS_KIND(TKorvaneRenderPassReflection, Reflection)
// Refraction pass: its unbiased matrix is the refraction texture matrix.
KORVANE_PASS_KIND(TKorvaneRenderPassRefraction, Refraction)
// Custom depth pass: its output is bound as "DepthTexture".
KORVANE_PASS_KIND(TKorvaneRenderPassCustomDepth, CustomDepth)
// Environment pass: while it runs, the material takes the bias matrix as its reflection matrix.
KORVANE_PASS_KIND(TKorvaneRenderPassEnvironment, Environment)

#undef KORVANE_PASS_KIND

} // namespace korvane
