#pragma once
// Image filters on the GPU: a filter takes an input texture and named values
// (numbers, points, colours, more textures), runs one or more full-screen
// pixel programs and leaves its result in an output texture of its own.
//
// Filter classes are registered by category with the filter manager and are
// found by the name their FilterAttr gives. The manager keeps the one context
// that every filter draws with; a filter draws each pass into a texture through
// the manager's frame buffer, so the context's own size does not limit it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Korvane.Context.FrameBuffers.h"
#include "Platform.ClassRegistry.h"
#include "Platform.Textures.h"
#include "Platform.Types3D.h"

namespace korvane {

class EFilterException : public Exception {
    using Exception::Exception;
};

enum class TFilterValueType : uint8_t { Float, Point, Color, Bitmap };

// A value's current, default, least or greatest setting. A bitmap value is a
// texture and has no default.
using TFilterValue = std::variant<float, TPointF, TAlphaColor, TTexture*>;

// One named value of a filter. A colour's range is not checked (its minimum
// and maximum are 0).
struct TFilterValueRec {
    std::string Name;
    std::string Desc;
    TFilterValueType ValueType = TFilterValueType::Float;
    TFilterValue Value;
    TFilterValue Min;
    TFilterValue Max;

    static TFilterValueRec Float(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax);
    static TFilterValueRec Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin, TPointF AMax);
    static TFilterValueRec Color(std::string AName, std::string ADesc, TAlphaColor ADefault);
    static TFilterValueRec Bitmap(std::string AName, std::string ADesc);
};

// What a filter class tells about itself: its name, what it does, its values.
struct TFilterRec {
    std::string Name;
    std::string Desc;
    std::vector<TFilterValueRec> Values;
};

class TFilter;

// The metaclass of a filter class: its class function and its constructor.
class TFilterClass : public TMetaClass {
public:
    using TMetaClass::TMetaClass;
    virtual TFilterRec FilterAttr() const;
    // A new filter of this class, owned by the caller.
    virtual TFilter* Create() const;
};

// The metaclass object of a filter class T (with a static FilterAttr()).
template <class T>
class TFilterClassInfo : public TClassInfo<T, TFilterClass> {
public:
    using TClassInfo<T, TFilterClass>::TClassInfo;
    TFilterRec FilterAttr() const override { return T::FilterAttr(); }
    TFilter* Create() const override { return new T(); }
};

class TFilter : public TPersistent {
    KORVANE_CLASS(TFilter, TPersistent)

    static const TFilterClass& ClassInfo() { return static_cast<const TFilterClass&>(*StaticClass()); }
    const TFilterClass& FilterClass() const { return static_cast<const TFilterClass&>(*ClassType()); }
    // The base class has no name and no values.
    static TFilterRec FilterAttr() { return {}; }

    // Name and values come from the class's FilterAttr (a subclass hands it
    // on), the values at their defaults.
    TFilter() : TFilter(FilterAttr()) {}
    explicit TFilter(const TFilterRec& AAttr);

    const std::string& Name() const { return FName; }
    const std::vector<TFilterValueRec>& Values() const { return FValues; }

    // A value by name (letter case ignored). Reading or writing a name the
    // filter does not have, or a value of another type, raises
    // EFilterException; numbers and points are kept within their range, a
    // number that is not finite is refused.
    float ValuesAsFloat(const std::string& AName) const;
    void SetValuesAsFloat(const std::string& AName, float AValue);
    TPointF ValuesAsPoint(const std::string& AName) const;
    void SetValuesAsPoint(const std::string& AName, TPointF AValue);
    TAlphaColor ValuesAsColor(const std::string& AName) const;
    void SetValuesAsColor(const std::string& AName, TAlphaColor AValue);
    // Textures are not owned. "Input" is the image the filter works on.
    TTexture* ValuesAsTexture(const std::string& AName) const;
    void SetValuesAsTexture(const std::string& AName, TTexture* AValue);
    TTexture* Input() const { return FInput; }
    void SetInput(TTexture* AValue);

    // Runs the filter on its input and answers the result (owned by the
    // filter, valid until the next apply or the filter's end). Raises
    // EFilterException without an input or when the result would be empty or
    // larger than a texture can be.
    TTexture* Output();
    // The size the output gets for the current input and values.
    TSize OutputSize();

    // The program-wide vertex program of every filter: the quad's corners as
    // they are, its texture coordinates as "TEX0".
    static TContextShader* FilterVertexShader();
    // Registers a GLSL pixel program under AName with the shader manager; the
    // program may sample through texEdge (TFastBlurKernel::EdgeSampling).
    static TContextShader* RegisterPixelShader(const std::string& AName, const std::string& AText,
                                               const std::vector<TContextShaderVariable>& AVariables);

protected:
    // The output size from the input size (W x H on the way in); the base keeps it.
    virtual void CalcSize(int& W, int& H);
    // Makes the pass's programs current and sets their variables; the base
    // uses the pass's pixel program and LoadValues.
    virtual void LoadShaders();
    // Every number, point and colour value to the shader variable of its name
    // (points divided by the input size, colours as four numbers 0 .. 1).
    virtual void LoadValues();
    // The pass's input as "Input" and every texture value under its name.
    virtual void LoadTextures();
    void BeforeDestruction() override;

    TContext3D* Context() const { return FContext; }
    // The texture the current pass reads ("Input"), and the filter's own input.
    TTexture* PassInput() const { return FPassInput; }
    int Pass() const { return FPass; }
    int InputWidth() const { return FInput ? FInput->Width() : 0; }
    int InputHeight() const { return FInput ? FInput->Height() : 0; }

    int FPassCount = 1;
    // One pixel program a pass.
    std::vector<TContextShader*> FShaders;
    // Whether the output is sampled smoothly (linearly) where it is drawn;
    // otherwise it is sampled as it is (nearest texel).
    bool FAntiAlise = false;

private:
    TFilterValueRec& Find(const std::string& AName, TFilterValueType AType);
    const TFilterValueRec& Find(const std::string& AName, TFilterValueType AType) const;
    // A render-target texture of that size in the slot (remade when the size
    // differs), sampled linearly or not.
    TTexture* Target(TOwned<TTexture>& ASlot, int AWidth, int AHeight, bool ASmooth);
    void RenderPass(TTexture* ASource, TTexture* ATarget);

    std::string FName;
    std::vector<TFilterValueRec> FValues;
    TTexture* FInput = nullptr;
    TOwned<TTexture> FOutput;
    // The result before the last, kept while it is the input of the next run.
    TOwned<TTexture> FRetiredOutput;
    TOwned<TTexture> FScratch[2];
    TContext3D* FContext = nullptr;
    TTexture* FPassInput = nullptr;
    int FPass = 0;
};

// The registry of filter classes by category, and the filters' context.
class TFilterManager {
public:
    // Forgets every registered class and frees the filters' context.
    static void UnInitialize();
    // Registers AClass under ACategory; a class of the same filter name that
    // is registered already is replaced.
    static void RegisterFilter(const std::string& ACategory, const TFilterClass& AClass);
    // The class whose FilterAttr gives that name (letter case ignored); nullptr when none.
    static const TFilterClass* FilterClassByName(const std::string& AName);
    // A new filter of that name, owned by the caller; nullptr when none.
    static TFilter* FilterByName(const std::string& AName);
    // The categories in the order they were first registered, and the classes of one.
    static std::vector<std::string> FilterCategories();
    static std::vector<const TFilterClass*> FilterClassesByCategory(const std::string& ACategory);

    // The context every filter draws with, made on first need from the
    // default context class (at the size of the last resize, 1 x 1 before).
    static TContext3D* FilterContext();
    // Gives the filters' context that size (made at that size when it does not exist yet).
    static void ResizeContext(int AWidth, int AHeight);
    // The frame buffer the filters draw through (belongs to the filters' context).
    static TFrameBufferObject* FilterFrameBuffer();
};

} // namespace korvane
