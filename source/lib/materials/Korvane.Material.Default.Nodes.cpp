/*
 * Implements the define-driven shader node tree declared in the header: a builder holding define
 * values and a root composite, plus the node classes whose text forms the shader source. Define
 * look-ups read the builder's own map first and the shared base map second. Node tests (Defined,
 * NotDefined, Passes) and conditional values ask the builder through each node's builder pointer.
 * Text comes from recursive ToString calls starting at the builder's root: composites keep only
 * children that pass their define tests, while operation and statement nodes join their children's
 * text unconditionally. Composites own their children; the builder's section pointers and
 * reference nodes only point into the tree.
 */
#include "Korvane.Material.Default.Nodes.h"

#include <algorithm>

namespace korvane {

namespace {

// Applies AOp with the left operand first, so doGreater asks ALeft > ARight. Every enumerator
// returns inside the switch, so the throw is reached only for a value outside the enum.
template <typename T>
bool Compare(const T& ALeft, const T& ARight, TKorvaneDefOp AOp, const char* AInvalidMessage)
{
    switch (AOp) {
    case doEqual: return ALeft == ARight;
    case doUnequal: return ALeft != ARight;
    case doGreater: return ALeft > ARight;
    case doGreaterEqual: return ALeft >= ARight;
    case doLess: return ALeft < ARight;
    case doLessEqual: return ALeft <= ARight;
    }
    throw Exception(AInvalidMessage);
}

const char* const SUnsupportedValue = "unsupported definition value: only Integer, Int64, Boolean and Float supported";

// Both values must carry the same kind and nothing is widened: an Int64 5 supplied against a
// stored Integer 5 throws instead of comparing. Enumeration kinds are accepted only when both are
// bool, compared as 0 and 1, so true > false holds.
bool CompareDefineValues(const TValue& ASupplied, const TValue& AStored, TKorvaneDefOp AOp)
{
    if (ASupplied.Kind() != AStored.Kind())
        throw Exception("unsupported definition value: definition value type and supplied value type not equal");
    switch (ASupplied.Kind()) {
    case tkInteger: return Compare(ASupplied.AsInteger(), AStored.AsInteger(), AOp, "invalid integer operator");
    case tkEnumeration:
        if (!ASupplied.IsType<bool>() || !AStored.IsType<bool>()) throw Exception(SUnsupportedValue);
        return Compare(int(ASupplied.AsBoolean()), int(AStored.AsBoolean()), AOp, "invalid boolean operator");
    case tkFloat: return Compare(ASupplied.AsExtended(), AStored.AsExtended(), AOp, "invalid float operator");
    case tkInt64: return Compare(ASupplied.AsInt64(), AStored.AsInt64(), AOp, "invalid int64 operator");
    default: throw Exception(SUnsupportedValue);
    }
}

// Bounded text joins of the operator table.
std::string Join(const std::vector<std::string>& AParts, size_t AFrom, const char* ASeparator)
{
    std::string text;
    // The separator goes only between parts. AFrom at or past the end gives an empty string, e.g.
    // parts {"f"} from 1 gives "", so a call prints "f()".
    for (size_t i = AFrom; i < AParts.size(); ++i) {
        if (i > AFrom) text += ASeparator;
        text += AParts[i];
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// TKorvaneNodeBuilder

TKorvaneNodeBuilder::TKorvaneNodeBuilder(TObject* AMaterial)
    : FMaterial(AMaterial), FSourceCode(std::make_unique<TKorvaneCompositeNode>(this))
{
}

TKorvaneNodeBuilder::~TKorvaneNodeBuilder()
{
    // The tree goes first: nodes may still look at the defines while they are freed.
    FGlobals = nullptr;
    FEntryPoint = nullptr;
    FSurfaceShader = nullptr;
    FSourceCode.reset();
}

void TKorvaneNodeBuilder::Initialize()
{
    // Defines are filled before any node exists. Both calls are pure virtual, so this must run
    // after construction has finished, never from a constructor.
    InitDefines();
    BuildNodes();
}

void TKorvaneNodeBuilder::SetSurfaceShader(std::unique_ptr<TKorvaneSurfaceShaderNode> Value)
{
    // A null Value is ignored and the current surface shader stays.
    if (!Value) return;
    if (FSurfaceShader && FEntryPoint) {
        // Remove frees the old node, so any pointer to it held elsewhere is invalid afterwards.
        FEntryPoint->Remove(FSurfaceShader);
        FSurfaceShader = nullptr;
    }
    // Append puts the new node last among the entry point's children. Without an entry point Value
    // is destroyed on return and FSurfaceShader stays null.
    if (FEntryPoint) FSurfaceShader = FEntryPoint->Append(std::move(Value));
}

void TKorvaneNodeBuilder::SetBaseDefines(std::shared_ptr<const TKorvaneNodeDefines> ADefines)
{
    FBaseDefines = std::move(ADefines);
}

TKorvaneNodeDefines TKorvaneNodeBuilder::Defines() const
{
    TKorvaneNodeDefines all = FDefines;
    // map::insert skips keys already present, so a base entry never replaces one copied from
    // FDefines.
    if (FBaseDefines) all.insert(FBaseDefines->begin(), FBaseDefines->end()); // own values win
    return all;
}

const TValue* TKorvaneNodeBuilder::FindDefine(std::string_view AName) const
{
    // Same order as Defines(): own entries shadow base ones. The pointer refers into whichever map
    // held the name and is valid only until that map changes or the base set is dropped.
    if (auto it = FDefines.find(AName); it != FDefines.end()) return &it->second;
    if (FBaseDefines)
        if (auto it = FBaseDefines->find(AName); it != FBaseDefines->end()) return &it->second;
    return nullptr;
}

void TKorvaneNodeBuilder::AddDefine(const std::string& AName)
{
    // A name-only define stores boolean true. Adding again, with or without a value, overwrites
    // only the builder's own entry and shadows any base entry of the same name.
    FDefines[AName] = TValue::From<bool>(true);
}

void TKorvaneNodeBuilder::AddDefine(const std::string& AName, const TValue& AValue)
{
    FDefines[AName] = AValue;
}

void TKorvaneNodeBuilder::RemoveDefine(const std::string& AName)
{
    FDefines.erase(AName);
    // Removing a shared define is rare: the builder takes its own copy of the
    // rest and stops sharing.
    if (FBaseDefines && FBaseDefines->count(AName)) {
        // Example: base {A, B, C}, own {B:2}; removing C copies A and B from the base, but insert
        // keeps own B:2, leaving own {A, B:2}. Removing a name held only in FDefines leaves the
        // base shared.
        for (const auto& define : *FBaseDefines)
            if (define.first != AName) FDefines.insert(define);
        FBaseDefines.reset();
    }
}

bool TKorvaneNodeBuilder::Defined(std::string_view AName) const
{
    return FindDefine(AName) != nullptr;
}

bool TKorvaneNodeBuilder::Defined(const std::string& AName, const TValue& AValue, TKorvaneDefOp AOp) const
{
    const TValue* value = FindDefine(AName);
    // An absent define is false for every operator, doUnequal included; a kind mismatch throws
    // instead of returning false.
    if (!value) return false;
    try {
        return CompareDefineValues(AValue, *value, AOp);
    } catch (const Exception& e) {
        // The comparison error is raised again with the define's name added, so the caller sees
        // which define failed.
        throw Exception(Format("failed to check define %s: %s", AName, e.Message()));
    }
}

int32_t TKorvaneNodeBuilder::IncNumberOfUBOs()
{
    // Post-increment: the first call returns 0, the next 1, and so on.
    return FNumberOfUBOs++;
}

std::string TKorvaneNodeBuilder::ToString() const
{
    // Without a root the text is empty.
    return FSourceCode ? FSourceCode->ToString() : std::string();
}

// ---------------------------------------------------------------------------
// TKorvaneNodeEntity

TKorvaneNodeEntity::TKorvaneNodeEntity(TKorvaneNodeBuilder* ABuilder) : FBuilder(ABuilder) {}

bool TKorvaneNodeEntity::Defined() const
{
    // With no builder any required define fails; an empty list passes.
    for (const auto& name : FDefines)
        if (!FBuilder || !FBuilder->Defined(name)) return false;
    return true;
}

bool TKorvaneNodeEntity::NotDefined() const
{
    // With no builder nothing counts as defined, so the exclusions always pass.
    for (const auto& name : FNotDefines)
        if (FBuilder && FBuilder->Defined(name)) return false;
    return true;
}

std::string TKorvaneNodeEntity::ToString()
{
    // Base text is empty; text-producing subclasses override this.
    return {};
}

// ---------------------------------------------------------------------------
// TKorvaneCompositeNode

int TKorvaneCompositeNode::Add(std::unique_ptr<TKorvaneNodeEntity> ANode)
{
    FNodes.push_back(std::move(ANode));
    // The index is the position at the time of the call; a later Insert or Delete before it shifts
    // it.
    return static_cast<int>(FNodes.size()) - 1;
}

void TKorvaneCompositeNode::Remove(TKorvaneNodeEntity* ANode)
{
    // Matches by pointer identity and erases the first match, which frees the node. A node that is
    // not a direct child is left alone and nothing is raised.
    auto it = std::find_if(FNodes.begin(), FNodes.end(), [ANode](const auto& n) { return n.get() == ANode; });
    if (it != FNodes.end()) FNodes.erase(it);
}

void TKorvaneCompositeNode::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count()) throw EArgumentException(Format("List index out of bounds (%d)", AIndex));
    FNodes.erase(FNodes.begin() + AIndex);
}

void TKorvaneCompositeNode::Insert(int AIndex, std::unique_ptr<TKorvaneNodeEntity> ANode)
{
    // AIndex may equal Count to append, whereas Delete and Nodes stop at Count - 1.
    if (AIndex < 0 || AIndex > Count()) throw EArgumentException(Format("List index out of bounds (%d)", AIndex));
    FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

TKorvaneNodeEntity* TKorvaneCompositeNode::Nodes(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count()) throw EArgumentException(Format("List index out of bounds (%d)", AIndex));
    return FNodes[static_cast<size_t>(AIndex)].get();
}

TKorvaneNodeEntity* TKorvaneCompositeNode::FindNode(const TKorvaneNodeClassTest& AIsClass, const std::string& AId,
                                                    bool ARecursive) const
{
    for (const auto& child : FNodes) {
        if (!child) continue;
        // A child is tested before its subtree, so a matching composite wins over matching nodes
        // inside it. Null children are skipped, and an empty AId matches any id.
        if (AIsClass(child.get()) && (AId.empty() || child->Id() == AId)) return child.get();
        if (ARecursive)
            if (auto* composite = dynamic_cast<TKorvaneCompositeNode*>(child.get()))
                if (auto* found = composite->FindNode(AIsClass, AId, true)) return found;
    }
    return nullptr;
}

int TKorvaneCompositeNode::IndexOf(const TKorvaneNodeClassTest& AIsClass, const std::string& AId) const
{
    // Looks at direct children only, unlike FindNode with ARecursive.
    for (size_t i = 0; i < FNodes.size(); ++i) {
        const auto* child = FNodes[i].get();
        if (child && AIsClass(child) && (AId.empty() || child->Id() == AId)) return static_cast<int>(i);
    }
    return -1;
}

int TKorvaneCompositeNode::IndexOfReference(const TKorvaneNodeClassTest& AIsClass, uintptr_t AReferenceId) const
{
    for (size_t i = 0; i < FNodes.size(); ++i) {
        const auto* child = FNodes[i].get();
        // A zero AReferenceId acts as a wildcard and matches the first child of the class.
        if (child && AIsClass(child) && (AReferenceId == 0 || child->ReferenceID() == AReferenceId))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TKorvaneCompositeNode::ToString()
{
    std::string text;
    for (const auto& child : FNodes)
        if (child && child->Passes()) text += child->ToString();
    return text;
}

std::string TKorvaneCompositeNode::ChildrenText() const
{
    std::string text;
    // No Passes check on these direct children, though their own composite ToString still filters
    // deeper levels.
    for (const auto& child : FNodes)
        if (child) text += child->ToString();
    return text;
}

// ---------------------------------------------------------------------------
// Sections

TKorvaneUniformsNode::TKorvaneUniformsNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneCompositeNode(ABuilder)
{
    // Created here, so the texture section is always the first child and Textures is never null
    // after construction.
    FTextures = AddNew<TKorvaneCompositeNode>();
}

void TKorvaneUniformsNode::ClearTextures()
{
    if (FTextures) FTextures->Clear();
}

void TKorvaneUniformsNode::Clear()
{
    // The texture sub-section stays (emptied): the material lists its samplers there
    // after every clear, and a freed sub-section would leave Textures dangling.
    for (int i = Count() - 1; i >= 0; --i)
        if (Nodes(i) != FTextures) Delete(i);
    ClearTextures();
}

TKorvaneGlobalsNode::TKorvaneGlobalsNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneCompositeNode(ABuilder)
{
    // Creation order is output order, because composite text reads children in sequence.
    FConstants = AddNew<TKorvaneCompositeNode>();
    FTypes = AddNew<TKorvaneCompositeNode>();
    FAttributes = AddNew<TKorvaneCompositeNode>();
    FUniforms = AddNew<TKorvaneUniformsNode>();
    FVarying = AddNew<TKorvaneCompositeNode>();
    FFunctions = AddNew<TKorvaneCompositeNode>();
    FVariables = AddNew<TKorvaneCompositeNode>();
}

void TKorvaneGlobalsNode::ClearConstants()
{
    if (FConstants) FConstants->Clear();
}
void TKorvaneGlobalsNode::ClearTypes()
{
    if (FTypes) FTypes->Clear();
}
void TKorvaneGlobalsNode::ClearAttributes()
{
    if (FAttributes) FAttributes->Clear();
}
void TKorvaneGlobalsNode::ClearUniforms()
{
    if (FUniforms) FUniforms->Clear();
}
void TKorvaneGlobalsNode::ClearVarying()
{
    if (FVarying) FVarying->Clear();
}
void TKorvaneGlobalsNode::ClearFunctions()
{
    if (FFunctions) FFunctions->Clear();
}
void TKorvaneGlobalsNode::ClearVariables()
{
    if (FVariables) FVariables->Clear();
}

// ---------------------------------------------------------------------------
// TKorvaneDeclarationNode

TKorvaneVariableNode* TKorvaneDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TKorvaneShaderNodeVariableType AType)
{
    // Delegates with no custom type name, not an array, count 0 and an empty value.
    return AddDeclaration(AName, AType, std::string(), false, 0, TValue());
}

TKorvaneVariableNode* TKorvaneDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TKorvaneShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName)
{
    return AddDeclaration(AName, AType, ACustomTypeName, false, 0, TValue());
}

TKorvaneVariableNode* TKorvaneDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TKorvaneShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName, bool AIsArray,
                                                              int32_t AArrayCount, const TValue& AValue)
{
    // A duplicate name throws. IndexOfDeclaration also throws the invalid-cast error if any child
    // is not a variable node, so such a child makes every later add or remove fail.
    if (IndexOfDeclaration(AName) >= 0) throw Exception(Format("attribute %s already exists", AName));
    auto node = std::make_unique<TKorvaneVariableNode>(FBuilder);
    // The id is the variable name, so FindNode by id locates it and reference nodes print that
    // name.
    node->SetId(AName);
    TKorvaneShaderNodeVariable& def = node->Definition();
    def.Name = AName;
    def._Type = AType;
    def.TypeName = ACustomTypeName;
    def.Value = AValue;
    def.IsArray = AIsArray;
    def.ArrayCount = AArrayCount;
    return Append(std::move(node));
}

TKorvaneVariableNode* TKorvaneDeclarationNode::Declaration(int AIndex) const
{
    // Nodes checks the range first, so a bad index raises the bounds error before the cast is
    // tried.
    auto* variable = dynamic_cast<TKorvaneVariableNode*>(Nodes(AIndex));
    if (!variable) throw EInvalidCast();
    return variable;
}

int TKorvaneDeclarationNode::IndexOfDeclaration(const std::string& AName) const
{
    for (int i = 0; i < Count(); ++i)
        if (Declaration(i)->Definition().Name == AName) return i;
    return -1;
}

void TKorvaneDeclarationNode::RemoveDeclaration(const std::string& AName)
{
    int index = IndexOfDeclaration(AName);
    if (index >= 0) Delete(index);
}

void TKorvaneDeclarationNode::SetConditionalValue(const std::string& ADefine, const TValue& AValue)
{
    // An existing define keeps its position and takes the new value; a new one goes last, so
    // priority follows the order of first setting.
    for (auto& entry : FConditionalValues)
        if (entry.first == ADefine) {
            entry.second = AValue;
            return;
        }
    FConditionalValues.emplace_back(ADefine, AValue);
}

TValue TKorvaneDeclarationNode::GetConditionalValue() const
{
    // Example: entries {A:1} then {B:2} with both defined give 1. With no builder or no match the
    // result is an empty TValue.
    for (const auto& entry : FConditionalValues)
        if (FBuilder && FBuilder->Defined(entry.first)) return entry.second;
    return TValue();
}

// ---------------------------------------------------------------------------
// Variables, operations, constants, statements, references

std::unique_ptr<TKorvaneVariableNode> TKorvaneVariableNode::Build(TKorvaneNodeBuilder*, const std::string&,
                                                                  TKorvaneShaderNodeVariableType)
{
    // Stub: raises on every call; a language-specific class has to supply the real builder.
    throw Exception("TKorvaneVariableNode.Build needs to be overwritten");
}

std::unique_ptr<TKorvaneOperationNode> TKorvaneOperationNode::Build(TKorvaneNodeBuilder* ABuilder,
                                                                    TKorvaneShaderNodeOperator AOp,
                                                                    std::unique_ptr<TKorvaneNodeEntity> ALeft,
                                                                    std::unique_ptr<TKorvaneNodeEntity> ARight)
{
    auto node = std::make_unique<TKorvaneOperationNode>(ABuilder);
    node->SetOperator(AOp);
    // Null operands are skipped, so Build(b, snopSUB, nullptr, x) keeps x as its only child and
    // its ToString then raises the list-size error.
    if (ALeft) node->Add(std::move(ALeft));
    if (ARight) node->Add(std::move(ARight));
    return node;
}

std::string TKorvaneOperationNode::ToString()
{
    static const char* const SListSize = "failed to build source code for operator - invalid nodes list size";

    std::vector<std::string> parts;
    parts.reserve(FNodes.size());
    // Child texts are taken without define tests. A null child contributes "" but still counts
    // toward the size checks.
    for (const auto& child : FNodes) parts.push_back(child ? child->ToString() : std::string());

    auto need = [&](size_t n) {
        if (parts.size() < n) throw Exception(SListSize);
    };
    auto binary = [&](const char* op) {
        need(2);
        return parts[0] + op + parts[1];
    };
    auto prefix = [&](const char* op) {
        need(1);
        return op + parts[0];
    };
    auto postfix = [&](const char* op) {
        need(1);
        return parts[0] + op;
    };

    switch (FOperator) {
    // Undefined concatenates every part. The binary, prefix and postfix helpers read only the
    // first parts, so extra children are ignored.
    case snopUndefined: need(1); return Join(parts, 0, "");
    case snopGrouping: need(1); return "(" + Join(parts, 0, ", ") + ")";
    // Example: parts {"arr", "i"} give "arr[i]", and {"mix", "a", "b", "t"} under snopFuncCall
    // give "mix(a, b, t)".
    case snopArraySubscript: need(2); return parts[0] + "[" + Join(parts, 1, ", ") + "]";
    case snopFuncCall: need(1); return parts[0] + "(" + Join(parts, 1, ", ") + ")";
    case snopFieldSel: return binary(".");
    case snopPostInc: return postfix("++");
    case snopPostDec: return postfix("--");
    case snopPreInc: return prefix("++");
    case snopPreDec: return prefix("--");
    case snopADD: return binary(" + ");
    case snopSUB: return binary(" - ");
    case snopMUL: return binary(" * ");
    case snopDIV: return binary(" / ");
    case snopSignPos: return prefix("+");
    case snopSignNeg: return prefix("-");
    case snopNOT: return prefix("!");
    case snopEQ: return binary(" == ");
    case snopUNEQ: return binary(" != ");
    case snopGT: return binary(" > ");
    case snopGEQ: return binary(" >= ");
    case snopLT: return binary(" < ");
    case snopLEQ: return binary(" <= ");
    case snopLogAND: return binary(" && ");
    case snopLogOR: return binary(" || ");
    case snopLogXOR: return binary(" ^^ ");
    // Selection needs at least three parts, e.g. {"c", "x", "y"} gives "c ? x : y".
    case snopSelection: need(3); return parts[0] + " ? " + parts[1] + " : " + parts[2];
    case snopAssign: return binary(" = ");
    case snopAddAssign: return binary(" += ");
    case snopSubAssign: return binary(" -= ");
    case snopMulAssign: return binary(" *= ");
    case snopDivAssign: return binary(" /= ");
    }
    // Reached only for an operator value outside the enum.
    throw Exception("failed to build source code for operator - invalid operator found");
}

std::unique_ptr<TKorvaneConstantNode> TKorvaneConstantNode::Build(TKorvaneNodeBuilder*, const std::string&,
                                                                  const TValue&)
{
    // Stub: raises on every call; a language-specific class has to supply the real builder.
    throw Exception("TKorvaneConstantNode.Build needs to be overwritten");
}

std::string TKorvaneStatementNode::ToString()
{
    // Uses ChildrenText, so the statement's direct children print whatever their defines; the
    // statement itself is filtered by its parent.
    return ChildrenText() + ";" + CRLF;
}

std::unique_ptr<TKorvaneReferenceNode> TKorvaneReferenceNode::Build(TKorvaneNodeBuilder* ABuilder,
                                                                    TKorvaneNodeEntity* AOwner)
{
    // Build rejects a null owner, so "<undefined>" appears only for a reference made without Build
    // or given SetOwner(nullptr).
    if (!AOwner) throw Exception("failed to create reference to different node - owner node not assigned");
    auto node = std::make_unique<TKorvaneReferenceNode>(ABuilder);
    node->SetOwner(AOwner);
    return node;
}

std::string TKorvaneReferenceNode::ToString()
{
    // The owner's id is read each time text is built, so changing the owner's id changes this text
    // too.
    return FOwner ? FOwner->Id() : std::string("<undefined>");
}

// ---------------------------------------------------------------------------
// Entry point and user functions

TKorvaneEntryPointNode::TKorvaneEntryPointNode(TKorvaneNodeBuilder* ABuilder) : TKorvaneCompositeNode(ABuilder)
{
    // The fixed id lets FindNode look the entry point up by "main".
    FId = "main";
}

namespace {
std::string LinesText(const std::vector<std::string>& ALines)
{
    std::string text;
    // Every line gets CRLF, the last included; the default three lines give the header, an empty
    // line and "}".
    for (const auto& line : ALines) text += line + CRLF;
    return text;
}
} // namespace

TKorvaneVertexShaderFuncNode::TKorvaneVertexShaderFuncNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneNodeEntity(ABuilder), FSourceCode{"void VertexShader(inout TLocals DATA){", "", "}"}
{
}

std::string TKorvaneVertexShaderFuncNode::ToString()
{
    return LinesText(FSourceCode);
}

TKorvaneSurfaceShaderFuncNode::TKorvaneSurfaceShaderFuncNode(TKorvaneNodeBuilder* ABuilder)
    : TKorvaneNodeEntity(ABuilder), FSourceCode{"void SurfaceShader(inout TLocals DATA){", "", "}"}
{
}

std::string TKorvaneSurfaceShaderFuncNode::ToString()
{
    return LinesText(FSourceCode);
}

std::string TKorvaneGLSLVertexShaderExec::ToString()
{
    // A fixed call line, indented two spaces, that passes LOCALS to the user's vertex function.
    return std::string("  VertexShader(LOCALS);") + CRLF;
}

std::string TKorvaneGLSLSurfaceShaderExec::ToString()
{
    // Same fixed form as the vertex call, invoking the user's surface function.
    return std::string("  SurfaceShader(LOCALS);") + CRLF;
}

} // namespace korvane
