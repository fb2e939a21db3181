/*
 * Implements how XML tree nodes are stored, kept and written. Every node and node list sits behind
 * a header that names the arena block holding it, or nil for heap memory; a block counts its live
 * nodes and goes back to a process-wide cache once it is retired and empty. Names and texts either
 * refer into the loaded text or own a copy. Maps keep attributes and declarations in insertion
 * order and add a hash index past a threshold. Elements own their children, attributes,
 * declarations and the members those replaced; parser-made nodes are torn down directly, others
 * through Free. The toStream methods write the tree and refuse, with EMz_XmlStoringError, anything
 * the parser would read back differently.
 */
#include "Korvane.Xml.Node.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "Korvane.Xml.Document.h"
#include "Korvane.Xml.Writer.h"
#include "Platform.ClassRegistry.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TMz_XmlNode, "Korvane.Xml.Node")
KORVANE_IMPLEMENT_CLASS(TMz_XmlElement, "Korvane.Xml.Node")
KORVANE_IMPLEMENT_CLASS(TMz_XmlAttribute, "Korvane.Xml.Node")
KORVANE_IMPLEMENT_CLASS(TMz_XmlNamespace, "Korvane.Xml.Node")

namespace {

// Downcast that accepts nil: it gives nil for a nil node and for any node AsElement does not
// report as an element, so a parent can be tested in one expression.
TMz_XmlElement* ElementOf(TMz_XmlNode* ANode) { return ANode ? ANode->AsElement() : nullptr; }

} // namespace

// ---- node memory ----

namespace {

// The header in front of every node and list: the arena block it lives in,
// nil for the heap. Nodes need no more than pointer alignment.
struct TNodeHeader {
    // MzXmlRelease reads this field to lower the block's live count; nil means the memory came
    // from ::operator new and goes back through ::operator delete.
    TMz_XmlNodeArena::TBlock* Block;
};
constexpr size_t HeaderSize = TMz_XmlNodeArena::HeaderSize;
constexpr size_t BlockSize = TMz_XmlNodeArena::BlockSize;
constexpr size_t BlockHead = TMz_XmlNodeArena::BlockHead;
constexpr size_t BlockData = TMz_XmlNodeArena::BlockData;
// The header sits directly in front of each allocation, so it must be exactly HeaderSize and need
// no stricter alignment than the arena provides, or the node behind it would be misaligned.
static_assert(sizeof(TNodeHeader) == HeaderSize && alignof(TNodeHeader) <= TMz_XmlNodeArena::Alignment);
// The TBlock bookkeeping is built in the first BlockHead bytes of each raw block; node data starts
// after them.
static_assert(sizeof(TMz_XmlNodeArena::TBlock) <= BlockHead);

// Under AddressSanitizer, arena memory that holds no live node is poisoned,
// so a node used after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
void Poison(void* APtr, size_t ASize) { __asan_poison_memory_region(APtr, ASize); }
void Unpoison(void* APtr, size_t ASize) { __asan_unpoison_memory_region(APtr, ASize); }
#else
// Without AddressSanitizer both helpers do nothing.
void Poison(void*, size_t) {}
void Unpoison(void*, size_t) {}
#endif

// Blocks whose nodes are all gone wait here for the next parse, up to a
// bound, rather than going back to the system: a block taken fresh from the
// system costs a page fault for every page of it, which is much of the work
// of building a tree. Any thread may give or take.
class TBlockCache {
public:
    // Past this cap, a block that is handed back is deleted at once instead of being kept.
    static constexpr size_t MaxBlocks = 256; // 64 MiB

    // Only blocks still waiting in the cache at process exit are deleted here; blocks in use by
    // live nodes are not tracked by the cache.
    ~TBlockCache()
    {
        for (void* b : FBlocks) ::operator delete(b);
    }
    // Reuses the block given back most recently, under the lock. Only when the cache is empty is a
    // fresh block allocated, outside the lock. The memory returned is raw: the caller constructs
    // the TBlock in it.
    void* Take()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            if (!FBlocks.empty()) {
                void* b = FBlocks.back();
                FBlocks.pop_back();
                return b;
            }
        }
        return ::operator new(BlockSize);
    }
    // Keeps the block while fewer than MaxBlocks are cached; the delete of a surplus block runs
    // after the lock is released.
    void Give(void* ABlock)
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            if (FBlocks.size() < MaxBlocks) {
                FBlocks.push_back(ABlock);
                return;
            }
        }
        ::operator delete(ABlock);
    }

private:
    std::mutex FLock;
    std::vector<void*> FBlocks;
};

// A function-local static gives one cache per process, initialised once on first use even when
// threads race.
TBlockCache& Blocks()
{
    static TBlockCache cache;
    return cache;
}

// Takes the block out of its arena's list (if it still has an arena), destroys its bookkeeping and
// hands the raw memory to the cache. The whole block is unpoisoned so the destructor may touch the
// header, then poisoned again so a stale node pointer into it is still reported.
void ReleaseBlock(TMz_XmlNodeArena::TBlock* ABlock)
{
    if (ABlock->Arena) ABlock->Arena->Unlist(ABlock);
    Unpoison(ABlock, BlockSize);
    ABlock->~TBlock();
    Poison(ABlock, BlockSize);
    Blocks().Give(ABlock);
}

// Runs once per freed node. A block is released only when its live count reaches zero and it is
// also retired; the current block stays even when empty, because further nodes will be placed in
// it.
void Unlink(TMz_XmlNodeArena::TBlock* ABlock)
{
    if (--ABlock->Live == 0 && ABlock->Retired) ReleaseBlock(ABlock);
}

} // namespace

// Blocks that still hold nodes are not freed: their Arena pointer is cleared, and each goes to the
// cache through Unlink when its last node is released. Other blocks were retired when a newer
// block replaced them; the current one is retired here and released at once if it is empty.
TMz_XmlNodeArena::~TMz_XmlNodeArena()
{
    // Blocks that still hold nodes live on without the arena.
    for (TBlock* b = FBlocks; b; b = b->Next) b->Arena = nullptr;
    FBlocks = nullptr;
    if (!FCurrent) return;
    FCurrent->Retired = true;
    if (FCurrent->Live == 0) ReleaseBlock(FCurrent);
}

// Unlinks the block from the doubly linked list headed by FBlocks and cuts its tie to this arena.
void TMz_XmlNodeArena::Unlist(TBlock* ABlock)
{
    if (ABlock->Prev) ABlock->Prev->Next = ABlock->Next;
    else FBlocks = ABlock->Next;
    if (ABlock->Next) ABlock->Next->Prev = ABlock->Prev;
    ABlock->Arena = nullptr;
    // When the current block goes, FCurrent and FUsed are reset, so nothing more is placed in
    // memory that is on its way to the cache.
    if (ABlock == FCurrent) {
        FCurrent = nullptr;
        FUsed = 0;
    }
}

// Releases every listed block whatever its live count; each ReleaseBlock unlinks the head, so the
// loop ends once the list is empty. Nodes still in those blocks must not be used or freed
// afterwards.
void TMz_XmlNodeArena::ReleaseAll()
{
    while (FBlocks) ReleaseBlock(FBlocks);
}

// Called when the current block has no room. A request larger than a quarter of a block's data
// area is refused with nil, which tells the caller the arena cannot give it. Otherwise the current
// block is retired (and released if already empty), a block from the cache becomes current at the
// head of the list, and the request is placed at offset 0.
void* TMz_XmlNodeArena::AllocateInNewBlock(size_t ANeed)
{
    if (ANeed > BlockData / 4) return nullptr;
    {
        if (FCurrent) {
            FCurrent->Retired = true;
            if (FCurrent->Live == 0) ReleaseBlock(FCurrent);
        }
        void* raw = Blocks().Take();
        // Only the header area is made addressable, for the TBlock constructor.
        Unpoison(raw, BlockHead);
        FCurrent = new (raw) TBlock();
        FCurrent->Arena = this;
        FCurrent->Next = FBlocks;
        if (FBlocks) FBlocks->Prev = FCurrent;
        FBlocks = FCurrent;
        FUsed = 0;
        // The data area is poisoned whether the block came fresh from the system or from the
        // cache, where ReleaseBlock had poisoned it.
        Poison(static_cast<char*>(raw) + BlockHead, BlockData);
    }
    return Place(ANeed);
}

// Gives the arena's inline code access to this file's poisoning helper.
void TMz_XmlNodeArena::Unpoison(void* APtr, size_t ASize) { ::korvane::Unpoison(APtr, ASize); }

// Memory the arena cannot give: from the heap.
void* MzXmlAllocateOutside(size_t ASize, TMz_XmlNodeArena* AArena)
{
    if (AArena) AArena->NoteOverflow();
    // A header with a nil block is what makes MzXmlRelease and the placement delete return this
    // memory with ::operator delete; the caller gets the address just past the header.
    char* at = static_cast<char*>(::operator new(HeaderSize + ASize));
    new (at) TNodeHeader{nullptr};
    return at + HeaderSize;
}

// Frees node memory from either source by reading the header just in front of APtr. Heap memory is
// deleted outright; arena memory is only poisoned, and its block is released once its last node is
// gone and it is retired. ASize must be the size of the object, since it bounds the poisoned
// range.
void MzXmlRelease(void* APtr, size_t ASize)
{
    if (!APtr) return;
    auto* header = reinterpret_cast<TNodeHeader*>(static_cast<char*>(APtr) - HeaderSize);
    TMz_XmlNodeArena::TBlock* block = header->Block;
    if (!block) {
        ::operator delete(static_cast<void*>(header));
        return;
    }
    Poison(header, HeaderSize + ASize);
    Unlink(block);
}

// A node made with plain new is given no arena, so its memory comes from MzXmlAllocate with nil
// and is freed through the sized delete below, the same path parser-made nodes take.
void* TMz_XmlNode::operator new(size_t ASize) { return MzXmlAllocate(ASize, nullptr); }


// The sized form passes the size on to MzXmlRelease, which needs it to poison arena memory.
void TMz_XmlNode::operator delete(void* APtr, size_t ASize) { MzXmlRelease(APtr, ASize); }

void TMz_XmlNode::operator delete(void* APtr, TMz_XmlNodeArena*)
{
    // Only reached when a constructor fails: the size is unknown, the memory
    // simply stays with its block until the block goes.
    if (!APtr) return;
    auto* header = reinterpret_cast<TNodeHeader*>(static_cast<char*>(APtr) - HeaderSize);
    // Arena memory only gives up its place in the live count; without a size the bytes cannot be
    // poisoned.
    if (TMz_XmlNodeArena::TBlock* block = header->Block) Unlink(block);
    else ::operator delete(static_cast<void*>(header));
}

// ---- TMz_XmlText ----

void TMz_XmlText::Assign(std::string_view AText)
{
    // Empty text keeps no memory.
    if (AText.empty()) {
        Drop();
        return;
    }
    // The copy is made before Drop, so AText stays valid even when it views the memory Drop gives
    // up.
    char* data = new char[AText.size()];
    std::memcpy(data, AText.data(), AText.size());
    Drop();
    FData = data;
    // OwnedBit marks the memory as this text's own; there is no RoomBit, because the buffer is
    // exactly the size of the text.
    FSize = AText.size() | OwnedBit;
}

// Grows an owned buffer in powers of two so that repeated appends stay linear overall. RoomBit
// marks a buffer allocated as bit_ceil of a size, and only such a buffer may be written past its
// length; referred or exactly sized texts always move to a new buffer.
void TMz_XmlText::Append(std::string_view AText)
{
    if (AText.empty()) return;
    const size_t old = view().size();
    // Refuses a total that the size field cannot hold beside its flag bits; this also rules out
    // overflow of old plus the appended size.
    if (AText.size() > SizeMask - old) throw std::bad_alloc();
    const size_t size = old + AText.size();
    // Example: a 5-byte text with RoomBit has 8 bytes of room. Appending 3 bytes fits in place (8
    // <= bit_ceil(5) = 8); appending 4 bytes needs 9 and moves the text to a new 16-byte buffer.
    if ((FSize & RoomBit) && size <= std::bit_ceil(old)) {
        // The memory has room: AText cannot lie inside it past the end.
        std::memcpy(const_cast<char*>(FData) + old, AText.data(), AText.size());
        FSize = size | OwnedBit | RoomBit;
        return;
    }
    // AText may be a view into this text: copy before the old memory goes.
    char* data = new char[std::bit_ceil(size)];
    std::memcpy(data, FData, old);
    std::memcpy(data + old, AText.data(), AText.size());
    Drop();
    FData = data;
    FSize = size | OwnedBit | RoomBit;
}

// ---- TMz_XmlName ----

void TMz_XmlName::TooLong() { throw std::length_error("XML name too long"); }

// Stores prefix and local name together in one owned buffer "prefix:name", keeping the prefix
// length beside it, so qualified() needs no joining. Example: ("ns", "item") gives the 7 bytes
// "ns:item" with FPrefix 2; ("", "item") gives "item" with FPrefix 0 and no colon.
void TMz_XmlName::Assign(std::string_view APrefix, std::string_view AName)
{
    const size_t size = APrefix.size() + (APrefix.empty() ? 0 : 1) + AName.size();
    // The size fields are 32-bit. Each part is checked as well as the sum, so a sum that wrapped
    // cannot slip past the check.
    if (APrefix.size() > INT32_MAX || AName.size() > INT32_MAX || size > INT32_MAX) TooLong();
    if (size == 0) {
        Drop();
        return;
    }
    char* data = new char[size];
    std::memcpy(data, APrefix.data(), APrefix.size());
    if (!APrefix.empty()) data[APrefix.size()] = ':';
    // The local name goes at the end, after the colon when there is a prefix.
    std::memcpy(data + size - AName.size(), AName.data(), AName.size());
    Drop();
    FData = data;
    FSize = uint32_t(size);
    FPrefix = uint32_t(APrefix.size());
    FOwned = true;
}

// ---- TMz_XmlValue ----

TMz_XmlValue TMz_XmlValue::FromInteger(int32_t AValue)
{
    TMz_XmlValue v;
    v.FKind = vkInteger;
    v.FInteger = AValue;
    return v;
}

TMz_XmlValue TMz_XmlValue::FromDouble(double AValue)
{
    TMz_XmlValue v;
    v.FKind = vkDouble;
    v.FDouble = AValue;
    return v;
}

TMz_XmlValue TMz_XmlValue::FromBoolean(bool AValue)
{
    TMz_XmlValue v;
    v.FKind = vkBoolean;
    v.FBoolean = AValue;
    return v;
}

TMz_XmlValue TMz_XmlValue::FromString(std::string AValue)
{
    TMz_XmlValue v;
    v.FKind = vkString;
    v.FString = std::move(AValue);
    return v;
}

// Only an empty value converts, to 0; any kind other than integer raises EInvalidCast.
int32_t TMz_XmlValue::AsInteger() const
{
    if (FKind == vkEmpty) return 0;
    if (FKind != vkInteger) throw EInvalidCast();
    return FInteger;
}

// Widens an integer and reads empty as 0; Boolean and string values raise EInvalidCast.
double TMz_XmlValue::AsDouble() const
{
    if (FKind == vkEmpty) return 0;
    if (FKind == vkInteger) return FInteger;
    if (FKind != vkDouble) throw EInvalidCast();
    return FDouble;
}

// Empty reads as false; other kinds than Boolean raise EInvalidCast.
bool TMz_XmlValue::AsBoolean() const
{
    if (FKind == vkEmpty) return false;
    if (FKind != vkBoolean) throw EInvalidCast();
    return FBoolean;
}

// An empty value gives its FString, which is empty because only FromString fills it.
const std::string& TMz_XmlValue::AsString() const
{
    if (FKind != vkString && FKind != vkEmpty) throw EInvalidCast();
    return FString;
}

// Booleans become "True" or "False", which MzStringToValue reads back because it ignores case.
// Doubles use FloatToStr without the document's format, unlike setValue.
std::string TMz_XmlValue::DisplayText() const
{
    switch (FKind) {
    case vkInteger: return IntToStr(FInteger);
    case vkDouble: return FloatToStr(FDouble);
    case vkBoolean: return FBoolean ? "True" : "False";
    case vkString: return FString;
    case vkEmpty: break;
    }
    return std::string();
}


// Classifies by the first character. A sign, dot or digit tries a number: a '.' anywhere chooses
// Double, otherwise integer. T or F tries the two Boolean words, ignoring case. Anything else, or
// any failed try, is text. Examples: "42" is integer 42, "-1.5" a Double, "TRUE" true, "12abc"
// text, and "1,5" text (no dot, and not an integer).
TMz_XmlValue MzStringToValue(std::string_view t, const TFormatSettings& format)
{
    if (t.empty()) return TMz_XmlValue();
    const char c = t.front();
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        // Blanks around a number make it text (TryStrToInt would accept them).
        const unsigned char last = static_cast<unsigned char>(t.back());
        if (last > ' ') {
            if (t.find('.') != std::string_view::npos) {
                double d;
                if (TryStrToFloat(t, d, format)) return TMz_XmlValue::FromDouble(d);
            } else {
                int i;
                if (TryStrToInt(t, i)) return TMz_XmlValue::FromInteger(i);
            }
        }
        return TMz_XmlValue::FromString(std::string(t));
    }
    if ((c == 'T' || c == 't' || c == 'F' || c == 'f')) {
        if (SameText(t, "true")) return TMz_XmlValue::FromBoolean(true);
        if (SameText(t, "false")) return TMz_XmlValue::FromBoolean(false);
    }
    return TMz_XmlValue::FromString(std::string(t));
}

namespace {

// Nodes without a document all use one shared, default-constructed TFormatSettings.
const TFormatSettings& FormatOf(const TMz_XmlDocument* d)
{
    static const TFormatSettings EnUS;
    return d ? d->format() : EnUS;
}

// Whether a prefix is declared at or above ANode: the first namespace node
// on the way up answers by its own name, elements by their declarations.
bool DeclaredFrom(const TMz_XmlNode* ANode, std::string_view pNamespace)
{
    for (const TMz_XmlNode* n = ANode; n; n = n->parent()) {
        // A namespace node ends the walk with its own answer, even when its name differs from the
        // prefix asked for.
        if (const TMz_XmlNamespace* ns = n->AsNamespace()) return ns->name() == pNamespace;
        if (const TMz_XmlElement* e = n->AsElement())
            if (e->namespace_(pNamespace)) return true;
    }
    return false;
}

// An empty run fails, so a name with an empty side of its colon is not writable.
bool IsNameRun(std::string_view s)
{
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!MzIsNameChar(c)) return false;
    return true;
}

// A qualified name the parser reads back as the same prefix and local name.
bool IsWritableName(std::string_view q)
{
    // Only the first colon splits; whether a second colon in the local part passes is up to
    // MzIsNameChar. Examples: "a:b" passes, while "a:" and ":b" fail on an empty run.
    const size_t colon = q.find(':');
    if (colon == std::string_view::npos) return IsNameRun(q);
    return IsNameRun(q.substr(0, colon)) && IsNameRun(q.substr(colon + 1));
}

// An unprefixed name gives an empty view, which callers test with empty().
std::string_view PrefixOf(std::string_view q)
{
    const size_t colon = q.find(':');
    return colon == std::string_view::npos ? std::string_view() : q.substr(0, colon);
}

} // namespace

// ---- TMz_XmlNodeMap ----

template <class TNode>
int TMz_XmlNodeMap<TNode>::IndexOf(std::string_view AKey) const
{
    // With an index, lookup is a hash find (a std::string key is built from the view first);
    // without one, a linear scan in insertion order returns the first match.
    if (FIndex) {
        const auto it = FIndex->find(std::string(AKey));
        return it == FIndex->end() ? -1 : it->second;
    }
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->qualifiedName() == AKey) return int(i);
    return -1;
}

template <class TNode>
int TMz_XmlNodeMap<TNode>::IndexOf(const TNode* ANode) const
{
    if (FIndex) return IndexOf(ANode->qualifiedName());
    // Names of one element mostly differ in length or first character.
    const std::string_view key = ANode->qualifiedName();
    for (size_t i = 0; i < FItems.size(); ++i) {
        const std::string_view q = FItems[i]->qualifiedName();
        // Compares length first, then first byte, then the whole name; two empty names match.
        if (q.size() == key.size() && (q.empty() || (q[0] == key[0] && q == key))) return int(i);
    }
    return -1;
}

template <class TNode>
TNode* TMz_XmlNodeMap<TNode>::Find(std::string_view AKey) const
{
    const int i = IndexOf(AKey);
    return i < 0 ? nullptr : FItems[size_t(i)];
}

// The index exists only above HashFrom items; at or below that, lookups scan. A rebuild assigns
// every position afresh, which is needed after any erase that shifts positions.
template <class TNode>
void TMz_XmlNodeMap<TNode>::Reindex()
{
    if (FItems.size() <= HashFrom) {
        FIndex.reset();
        return;
    }
    if (!FIndex) FIndex = std::make_unique<std::unordered_map<std::string, int>>();
    FIndex->clear();
    for (size_t i = 0; i < FItems.size(); ++i) (*FIndex)[FItems[i]->getQualifiedName()] = int(i);
}

// A node with the same qualified name is replaced in place, keeping its position, and the
// displaced node is returned for the caller to retire. Nil is returned when the name was new or
// ANode was already there. A new name is appended and indexed; the whole index is built the first
// time the count passes HashFrom.
template <class TNode>
TNode* TMz_XmlNodeMap<TNode>::Put(TNode* ANode, TMz_XmlNodeArena* AArena)
{
    const int i = IndexOf(ANode);
    if (i >= 0) {
        TNode* old = FItems[size_t(i)];
        FItems.Set(size_t(i), ANode);
        return old == ANode ? nullptr : old;
    }
    FItems.Push(ANode, AArena);
    if (FIndex) (*FIndex)[ANode->getQualifiedName()] = int(FItems.size() - 1);
    else if (FItems.size() > HashFrom) Reindex();
    return nullptr;
}

// Removes by name, or by identity when ANode is given. If the name finds a different node, the
// last position holding ANode is used instead; an empty key with a node skips the name lookup. The
// index is rebuilt because the erase shifts later positions.
template <class TNode>
TNode* TMz_XmlNodeMap<TNode>::Take(std::string_view AKey, TNode* ANode)
{
    int i = -1;
    if (!AKey.empty() || !ANode) i = IndexOf(AKey);
    if (ANode && (i < 0 || FItems[size_t(i)] != ANode)) i = int(FItems.LastIndexOf(ANode));
    if (i < 0) return nullptr;
    TNode* taken = FItems[size_t(i)];
    FItems.Erase(size_t(i));
    if (FIndex) Reindex();
    return taken;
}

// Explicit instantiations, because the template's members are defined only in this file.
template class TMz_XmlNodeMap<TMz_XmlAttribute>;
template class TMz_XmlNodeMap<TMz_XmlNamespace>;

// ---- TMz_XmlNode ----

TMz_XmlNode::TMz_XmlNode(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent, std::string_view pNamespace,
                         std::string_view pName)
    : fDocument(pDocument), fParent(pParent)
{
    // A node built by code gets its own copy of its name.
    fName.Assign(pNamespace, pName);
}

TMz_XmlNode::TMz_XmlNode(TParsed, TMz_XmlDocument* pDocument, TMz_XmlNode* pParent, std::string_view pQualified,
                         size_t pPrefix)
    : fParsed(true), fDocument(pDocument), fParent(pParent)
{
    // A parsed node refers into the loaded text, given as the qualified name and its prefix
    // length, without copying it.
    fName.Refer(pQualified, pPrefix);
}

// Values are not stored typed: each read classifies the raw text again, in the document's format.
TMz_XmlValue TMz_XmlNode::value() const { return MzStringToValue(getRawValue(), FormatOf(fDocument)); }

// Doubles are formatted in the document's format so that value() reads them back as doubles under
// that format; other kinds use DisplayText.
void TMz_XmlNode::setValue(const TMz_XmlValue& pValue)
{
    if (pValue.Kind() == TMz_XmlValue::vkDouble) setRawValue(FloatToStr(pValue.AsDouble(), FormatOf(fDocument)));
    else setRawValue(pValue.DisplayText());
}

std::string TMz_XmlNode::getQualifiedName() const
{
    return std::string(fName.qualified());
}

// A plain node's prefix is looked up from its parent upwards.
bool TMz_XmlNode::defined(std::string_view pNamespace) const { return DeclaredFrom(fParent, pNamespace); }

// Clears the document's plain-tree flag, so the tree is no longer freed along with its arena
// unvisited. The node must have a document.
void TMz_XmlNode::MarkChanged() { fDocument->fPlainTree = false; }

// Takes the node out of its parent element, except while that parent reports Destroying(), since
// the parent is then tearing down its own lists. fParent is cleared afterwards.
void TMz_XmlNode::BeforeDestruction()
{
    Touch();
    if (auto* e = ElementOf(fParent); e && !e->Destroying()) e->DetachChild(this);
    fParent = nullptr;
    inherited::BeforeDestruction();
}

// Walks the node and everything under it with an explicit work list, not recursion. Each child,
// attribute, declaration and retired member gets its own copies of its texts and loses the parsed
// mark, so from then on it is freed through Free rather than the direct path.
void TMz_XmlNode::OwnTexts()
{
    std::vector<TMz_XmlNode*> work{this};
    while (!work.empty()) {
        TMz_XmlNode* n = work.back();
        work.pop_back();
        // Its document may go before it: it no longer counts as that parser's.
        n->Touch();
        n->fParsed = false;
        n->OwnOwnTexts();
        if (TMz_XmlElement* e = n->AsElement()) {
            for (TMz_XmlElement* c : e->fNodes.FItems) work.push_back(c);
            for (TMz_XmlAttribute* a : e->fAttributes) work.push_back(a);
            if (e->fNamespaces)
                for (TMz_XmlNamespace* ns : *e->fNamespaces) work.push_back(ns);
            if (e->fRetired)
                for (TMz_XmlNode* r : *e->fRetired) work.push_back(r);
        }
    }
}

// ---- TMz_XmlNodes, TMz_XmlElement ----

TMz_XmlElement* TMz_XmlNodes::operator[](int AIndex) const
{
    // Negative and past-the-end indexes raise ERangeError instead of reading outside the list.
    if (AIndex < 0 || size_t(AIndex) >= FItems.size()) throw ERangeError("List index out of bounds");
    return FItems[size_t(AIndex)];
}

TMz_XmlElement::TMz_XmlElement(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent, std::string_view pNamespace,
                               std::string_view pName)
    : TMz_XmlNode(pDocument, pParent, pNamespace, pName)
{
    fKind = mzDefault;
    fClassTag = ctElement;
    // An element built by code with a parent element is already in that parent's child list when
    // construction ends; no arena is passed.
    if (auto* e = ElementOf(pParent)) {
        e->Touch();
        e->AppendChild(this);
    }
}

// Parsed elements join their parent's child list through the parser's arena, so the list's memory
// may come from the same blocks as the nodes.
TMz_XmlElement::TMz_XmlElement(TParsed, TMz_XmlDocument* pDocument, TMz_XmlElement* pParent,
                               std::string_view pQualified, size_t pPrefix, TMz_XmlNodeArena* pArena)
    : TMz_XmlNode(TParsed{}, pDocument, pParent, pQualified, pPrefix)
{
    fKind = mzDefault;
    fClassTag = ctElement;
    if (pParent) pParent->AppendChild(this, pArena);
}

// Elements without declarations all share one static empty collection, so none has to be
// allocated.
const TMz_XmlNamespaces& TMz_XmlElement::namespaces() const
{
    static const TMz_XmlNamespaces None;
    return fNamespaces ? *fNamespaces : None;
}

// fHasNodes is set on the first append and cleared only by clear() and destruction. DetachChild
// and remove leave it set even when the list becomes empty.
void TMz_XmlElement::AppendChild(TMz_XmlElement* pNode, TMz_XmlNodeArena* pArena)
{
    fHasNodes = true;
    fNodes.FItems.Push(pNode, pArena);
}

// Looks for the node in the list that matches its kind: elements among the children, declarations
// and attributes in their maps by identity. Anything not found there is dropped from the retired
// list if it is there; a node found nowhere is ignored.
void TMz_XmlElement::DetachChild(TMz_XmlNode* pNode)
{
    if (auto* child = ElementOf(pNode); child && fHasNodes) {
        const ptrdiff_t i = fNodes.FItems.LastIndexOf(child);
        if (i >= 0) {
            fNodes.FItems.Erase(size_t(i));
            return;
        }
    }
    if (pNode->fClassTag == ctNamespace) {
        if (fNamespaces && fNamespaces->Take({}, static_cast<TMz_XmlNamespace*>(pNode))) return;
    } else if (pNode->fClassTag == ctAttribute) {
        if (fAttributes.Take({}, static_cast<TMz_XmlAttribute*>(pNode))) return;
    }
    if (!fRetired) return;
    if (const ptrdiff_t i = fRetired->LastIndexOf(pNode); i >= 0) fRetired->Erase(size_t(i));
}

// Replaced or removed attributes and declarations are kept until the element goes, so FreeMembers
// frees them and DetachChild can still unhook them. Nil is ignored, so the results of Put and Take
// can be passed straight in.
void TMz_XmlElement::Retire(TMz_XmlNode* pNode)
{
    if (!pNode) return;
    if (!fRetired) fRetired = std::make_unique<TMz_XmlNodeList<TMz_XmlNode>>();
    fRetired->Push(pNode);
}

// fParent is cleared first, so the member's teardown does not reach back into this element's lists
// while they are being iterated.
void TMz_XmlElement::FreeMember(TMz_XmlNode* pNode)
{
    pNode->fParent = nullptr;
    if (!pNode->fParsed) {
        pNode->Free();
    } else if (pNode->fClassTag == ctNamespace) {
        // Nodes the parser made are of exactly their class and nothing else
        // refers to them once their element goes: no virtual protocol needed.
        auto* ns = static_cast<TMz_XmlNamespace*>(pNode);
        ns->TMz_XmlNamespace::~TMz_XmlNamespace();
        TMz_XmlNode::operator delete(ns, sizeof(TMz_XmlNamespace));
    } else {
        auto* a = static_cast<TMz_XmlAttribute*>(pNode);
        a->TMz_XmlAttribute::~TMz_XmlAttribute();
        TMz_XmlNode::operator delete(a, sizeof(TMz_XmlAttribute));
    }
}

// Frees the attributes, then the declarations, then the retired members, and leaves every list
// empty.
void TMz_XmlElement::FreeMembers()
{
    for (TMz_XmlAttribute* a : fAttributes) FreeMember(a);
    fAttributes.Clear();
    if (fNamespaces) {
        for (TMz_XmlNamespace* n : *fNamespaces) FreeMember(n);
        fNamespaces.reset();
    }
    if (fRetired) {
        for (TMz_XmlNode* n : *fRetired) FreeMember(n);
        fRetired.reset();
    }
}

// Frees a list of elements and everything below them without recursing once
// per level: each element's children are taken over before it goes. They go
// in document order, which is the order the parser laid them out in memory.
void TMz_XmlElement::FreeElements(std::vector<TMz_XmlElement*> AWork)
{
    // Reversed so that pop_back takes the first element of the list first.
    std::reverse(AWork.begin(), AWork.end());
    while (!AWork.empty()) {
        TMz_XmlElement* e = AWork.back();
        AWork.pop_back();
        // Cleared so the element's own teardown does not try to detach it from a parent that is
        // being dismantled.
        e->fParent = nullptr;
        const auto& children = e->fNodes.FItems;
        // Children are pushed last-first, so the first child is popped next, which gives a
        // depth-first walk in document order.
        for (size_t i = children.size(); i-- > 0;) AWork.push_back(children[i]);
        // The children now sit in the work list; the child list is emptied without freeing them.
        e->fNodes.FItems.Release();
        if (e->fParsed) {
            e->FreeMembers();
            e->TMz_XmlElement::~TMz_XmlElement();
            TMz_XmlNode::operator delete(e, sizeof(TMz_XmlElement));
        } else {
            e->Free();
        }
    }
}

// Children go through FreeElements, so a deep tree is freed without recursion; the element's own
// members follow.
void TMz_XmlElement::BeforeDestruction()
{
    if (!fNodes.FItems.empty()) FreeElements(fNodes.FItems.TakeAll());
    fNodes.FItems.Release();
    fHasNodes = false;
    FreeMembers();
    inherited::BeforeDestruction();
}

// Moves pNode under this element. A cycle check walks up from this element; the node leaves its
// old parent or the document's detached list, and its texts are copied. An element that is already
// a child of this one is moved to the end.
void TMz_XmlElement::add(TMz_XmlElement* pNode)
{
    if (!pNode) return;
    Touch();
    for (const TMz_XmlNode* n = this; n; n = n->parent())
        if (n == pNode) throw EInvalidOperation("an element cannot be added to itself or to one of its descendants");
    if (auto* old = ElementOf(pNode->fParent)) old->DetachChild(pNode);
    else if (!pNode->fParent && pNode->fDocument) pNode->fDocument->ReleaseDetached(pNode);
    // The node may now outlive the document whose text its names refer to.
    pNode->OwnTexts();
    pNode->fParent = this;
    AppendChild(pNode);
}

// Only a direct child is removed. The child and its whole subtree are freed, so pointers into them
// are invalid afterwards; a node that is not a child is left alone.
void TMz_XmlElement::remove(TMz_XmlElement* pNode)
{
    if (!fHasNodes || !pNode) return;
    Touch();
    const ptrdiff_t i = fNodes.FItems.LastIndexOf(pNode);
    if (i < 0) return;
    fNodes.FItems.Erase(size_t(i));
    FreeElements({pNode});
}

// Takes the whole child list at once and frees it without recursion.
void TMz_XmlElement::clear()
{
    if (!fHasNodes) return;
    Touch();
    std::vector<TMz_XmlElement*> children = fNodes.FItems.TakeAll();
    fHasNodes = false;
    FreeElements(std::move(children));
}

// Matches the local name only, ignoring any prefix; the first child in order wins.
TMz_XmlElement* TMz_XmlElement::find(std::string_view pTagname) const
{
    for (TMz_XmlElement* c : fNodes)
        if (c->fName.local() == pTagname) return c;
    return nullptr;
}

// Returns the first child whose class is pClass or derives from it.
TMz_XmlElement* TMz_XmlElement::find(TClass pClass) const
{
    for (TMz_XmlElement* c : fNodes)
        if (c->InheritsFrom(pClass)) return c;
    return nullptr;
}

// Starts at the parent, not at this element, and stops at the first ancestor that is not an
// element.
TMz_XmlElement* TMz_XmlElement::searchUpwardsForNode(TClass pClass) const
{
    for (auto* e = ElementOf(fParent); e; e = ElementOf(e->fParent))
        if (e->InheritsFrom(pClass)) return e;
    return nullptr;
}

TMz_XmlElement* TMz_XmlElement::searchUpwardsForNode(std::string_view pTagName) const
{
    for (auto* e = ElementOf(fParent); e; e = ElementOf(e->fParent))
        if (e->fName.local() == pTagName) return e;
    return nullptr;
}

// Takes over pAttr, moving it from another element or from the document's detached list, and
// copies its own texts (not a subtree walk). An attribute of the same name already there is
// replaced and retired; adding the same node again changes nothing, because Put returns nil for
// it.
void TMz_XmlElement::addAttribute(TMz_XmlAttribute* pAttr)
{
    if (!pAttr) return;
    Touch();
    pAttr->Touch();
    if (pAttr->fParent != this) {
        if (auto* old = ElementOf(pAttr->fParent)) old->DetachChild(pAttr);
        else if (!pAttr->fParent && pAttr->fDocument) pAttr->fDocument->ReleaseDetached(pAttr);
        pAttr->OwnOwnTexts();
        pAttr->fParent = this;
    }
    Retire(fAttributes.Put(pAttr));
}

// Updates an existing attribute in place and keeps its position. Otherwise it creates one without
// a prefix, whose constructor attaches it; a name with a colon is stored whole as the local name.
TMz_XmlAttribute* TMz_XmlElement::addAttribute(const std::string& pAttr, const TMz_XmlValue& pValue)
{
    TMz_XmlAttribute* a = fAttributes.Find(pAttr);
    if (!a) a = new TMz_XmlAttribute(fDocument, this, "", pAttr);
    a->setValue(pValue);
    return a;
}

TMz_XmlAttribute* TMz_XmlElement::addAttribute(const std::string& pAttr, const std::string& pValue)
{
    return addAttribute(pAttr, TMz_XmlValue::FromString(pValue));
}

TMz_XmlAttribute* TMz_XmlElement::addAttribute(const std::string& pAttr, int32_t pValue)
{
    return addAttribute(pAttr, TMz_XmlValue::FromInteger(pValue));
}

TMz_XmlAttribute* TMz_XmlElement::addAttribute(const std::string& pAttr, bool pValue)
{
    return addAttribute(pAttr, TMz_XmlValue::FromBoolean(pValue));
}

TMz_XmlAttribute* TMz_XmlElement::addAttribute(const std::string& pAttr, double pValue)
{
    return addAttribute(pAttr, TMz_XmlValue::FromDouble(pValue));
}

TMz_XmlAttribute* TMz_XmlElement::addAttribute(const std::string& pAttr, float pValue)
{
    return addAttribute(pAttr, TMz_XmlValue::FromSingle(pValue));
}

// Returns whether the attribute exists. pValue is reset to empty when it does not, so the typed
// overloads give 0, false or "" for a missing attribute.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, TMz_XmlValue& pValue) const
{
    const TMz_XmlAttribute* a = fAttributes.Find(pAttr);
    pValue = a ? a->value() : TMz_XmlValue();
    return a != nullptr;
}

// Throws EInvalidCast when the value classifies as another kind; for example, "12" is an integer,
// not a string.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, std::string& pValue) const
{
    TMz_XmlValue v;
    const bool found = getAttribute(pAttr, v);
    pValue = v.AsString();
    return found;
}

// A value such as "1.5" classifies as Double and throws EInvalidCast here.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, int32_t& pValue) const
{
    TMz_XmlValue v;
    const bool found = getAttribute(pAttr, v);
    pValue = v.AsInteger();
    return found;
}

bool TMz_XmlElement::getAttribute(std::string_view pAttr, bool& pValue) const
{
    TMz_XmlValue v;
    const bool found = getAttribute(pAttr, v);
    pValue = v.AsBoolean();
    return found;
}

// Accepts decimal commas. An integer or Double is widened; text is tried in the document's format
// and then again with every comma turned into a dot. Example: "3,5" classifies as text; if the
// first try fails, the second reads 3.5. Booleans and unparsable text return false with pValue
// left at 0.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, double& pValue) const
{
    TMz_XmlValue v;
    pValue = 0;
    if (!getAttribute(pAttr, v)) return false;
    switch (v.Kind()) {
    case TMz_XmlValue::vkInteger:
    case TMz_XmlValue::vkDouble: pValue = v.AsDouble(); return true;
    case TMz_XmlValue::vkString: {
        double d;
        if (TryStrToFloat(v.AsString(), d, FormatOf(fDocument))) {
            pValue = d;
            return true;
        }
        std::string dotted = v.AsString();
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        if (TryStrToFloat(dotted, d, FormatOf(fDocument))) {
            pValue = d;
            return true;
        }
        return false;
    }
    default: return false;
    }
}

// Unlike the double overload, this goes through AsDouble, so text and Boolean values raise
// EInvalidCast.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, float& pValue) const
{
    TMz_XmlValue v;
    const bool found = getAttribute(pAttr, v);
    pValue = float(v.AsDouble());
    return found;
}

// Looks the attribute up by pAttr's name, not by identity: whichever attribute of that name this
// element holds is retired, and it stays owned by this element.
void TMz_XmlElement::removeAttribute(TMz_XmlAttribute* pAttr)
{
    Touch();
    if (pAttr) Retire(fAttributes.Take(pAttr->getQualifiedName(), nullptr));
}

// Frees the attributes at once, whereas removeAttribute only retires one.
void TMz_XmlElement::clearAttributes()
{
    Touch();
    for (TMz_XmlAttribute* a : fAttributes) FreeMember(a);
    fAttributes.Clear();
}

// Takes over pNamespace the way addAttribute takes over an attribute, creating the declaration map
// the first time one is added.
void TMz_XmlElement::addNamespace(TMz_XmlNamespace* pNamespace)
{
    if (!pNamespace) return;
    Touch();
    pNamespace->Touch();
    if (pNamespace->fParent != this) {
        if (auto* old = ElementOf(pNamespace->fParent)) old->DetachChild(pNamespace);
        else if (!pNamespace->fParent && pNamespace->fDocument) pNamespace->fDocument->ReleaseDetached(pNamespace);
        pNamespace->OwnOwnTexts();
        pNamespace->fParent = this;
    }
    if (!fNamespaces) fNamespaces = std::make_unique<TMz_XmlNamespaces>();
    Retire(fNamespaces->Put(pNamespace));
}

// Looks the declaration up by its name and retires it rather than freeing it.
void TMz_XmlElement::removeNamespace(TMz_XmlNamespace* pNamespace)
{
    Touch();
    if (pNamespace && fNamespaces) Retire(fNamespaces->Take(pNamespace->getQualifiedName(), nullptr));
}

void TMz_XmlElement::clearNamespaces()
{
    Touch();
    if (!fNamespaces) return;
    for (TMz_XmlNamespace* n : *fNamespaces) FreeMember(n);
    fNamespaces.reset();
}

// A name with a colon is split at each colon, and the first two parts become prefix and local
// name. Example: "x:y" gives prefix x and name y; "x:" leaves one part and raises
// EMz_XmlParseError.
TMz_XmlAttribute* TMz_XmlElement::NewAttribute(const std::string& pName)
{
    if (pName.find(':') == std::string::npos) return new TMz_XmlAttribute(fDocument, this, "", pName);
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = pName.find(':', from);
        parts.push_back(pName.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // A trailing empty part does not count ("a:" is one part).
    if (parts.back().empty()) parts.pop_back();
    if (parts.size() < 2)
        throw EMz_XmlParseError(fDocument, nullptr, "invalid attribute name - incomplete namespace declaration");
    return new TMz_XmlAttribute(fDocument, this, parts[0], parts[1]);
}

// Returns the display text of the classified value, so a number comes back reformatted by
// FloatToStr or IntToStr; attribute_raw returns the stored text.
std::string TMz_XmlElement::attribute(std::string_view pName) const
{
    const TMz_XmlAttribute* a = fAttributes.Find(pName);
    return a ? a->value().DisplayText() : std::string();
}

// The text is classified and then formatted again by setValue, so the stored raw text can differ
// from pValue; setAttribute_raw stores it exactly as given.
void TMz_XmlElement::setAttribute(const std::string& pName, const std::string& pValue)
{
    TMz_XmlAttribute* a = fAttributes.Find(pName);
    if (!a) a = NewAttribute(pName);
    a->setValue(MzStringToValue(pValue, FormatOf(fDocument)));
}

std::string TMz_XmlElement::attribute_raw(std::string_view pName) const
{
    const TMz_XmlAttribute* a = fAttributes.Find(pName);
    return a ? std::string(a->getRawValue()) : std::string();
}

void TMz_XmlElement::setAttribute_raw(const std::string& pName, const std::string& pValue)
{
    TMz_XmlAttribute* a = fAttributes.Find(pName);
    if (!a) a = NewAttribute(pName);
    a->setRawValue(pValue);
}

TMz_XmlNamespace* TMz_XmlElement::namespace_(std::string_view pPrefix) const
{
    return fNamespaces ? fNamespaces->Find(pPrefix) : nullptr;
}

// An element's own declarations count for its own prefix, whereas a plain node starts looking at
// its parent.
bool TMz_XmlElement::defined(std::string_view pNamespace) const { return DeclaredFrom(this, pNamespace); }

void TMz_XmlElement::WriteAttributes(TMz_StreamWriter& pWriter) const
{
    // Declarations first: the parser checks an attribute's prefix as soon as it reads it.
    if (fNamespaces)
        for (const TMz_XmlNamespace* n : *fNamespaces) n->toStream(pWriter);
    for (const TMz_XmlAttribute* a : fAttributes) a->toStream(pWriter);
}

namespace {

// Text the parser reads back unchanged as an element's text: no markup
// characters or NUL inside, nothing it trims at either end.
bool IsReadableText(std::string_view t)
{
    if (t.empty()) return true;
    if (static_cast<unsigned char>(t.front()) <= ' ' || static_cast<unsigned char>(t.back()) <= ' ') return false;
    for (char c : t)
        if (c == '<' || c == '>' || c == '\0') return false;
    return true;
}

void CheckText(const TMz_XmlNode& ANode, const std::string& AQualified)
{
    if (!IsReadableText(ANode.getRawValue()))
        throw EMz_XmlStoringError::Fmt(ANode.document(),
                                       "text of element \"%s\" cannot be read back: it holds \"<\", \">\" or NUL, "
                                       "or starts or ends with a blank or control character",
                                       AQualified);
}

// Checks a prefixed name against the declarations the parser will look for.
void CheckName(const TMz_XmlNode& ANode, const std::string& AQualified, const char* AWhat)
{
    // Names the parser would split differently are refused first. Then any prefix other than xmlns
    // must be declared on the way up from this node, as the parser requires.
    if (!IsWritableName(AQualified))
        throw EMz_XmlStoringError::Fmt(ANode.document(), "invalid %s name \"%s\"", AWhat, AQualified);
    const std::string_view prefix = PrefixOf(AQualified);
    if (!prefix.empty() && prefix != "xmlns" && !ANode.defined(prefix))
        throw EMz_XmlStoringError::Fmt(ANode.document(), "namespace \"%s\" not defined for %s \"%s\"",
                                       std::string(prefix), AWhat, AQualified);
}

} // namespace

// Dispatches on the node kind. An element checks its name, depth and text before anything is
// written, and uses the self-closing form only when it has no children and no text.
void TMz_XmlElement::toStream(TMz_StreamWriter& pWriter) const
{
    const bool b = pWriter.beautified();
    const std::string qname = getQualifiedName();
    switch (fKind) {
    case mzDefault: {
        CheckName(*this, qname, "tag");
        pWriter.enter();
        if (pWriter.depth() > TMz_XmlDocument::MaxDepth)
            throw EMz_XmlStoringError::Fmt(fDocument, "element \"%s\" nested deeper than %d levels", qname,
                                           TMz_XmlDocument::MaxDepth);
        CheckText(*this, qname);
        pWriter.write("<", b);
        pWriter.write(qname);
        WriteAttributes(pWriter);
        // Count chooses between a full and a self-closing tag; fHasNodes decides only whether the
        // child section and its line break are written.
        if (fNodes.Count() > 0 || !fValue.empty()) {
            pWriter.write(">");
            pWriter.write(fValue.view());
            if (fHasNodes) {
                if (b) pWriter.crlf();
                pWriter.indent();
                for (const TMz_XmlElement* c : fNodes) c->toStream(pWriter);
                pWriter.outdent();
            }
            pWriter.write("</", fHasNodes && b);
            pWriter.write(qname);
            pWriter.write(">");
        } else {
            pWriter.write(" />");
        }
        if (b) pWriter.crlf();
        pWriter.leave();
        return;
    }
    // Declarations and stylesheet instructions must be roots and must carry their exact names.
    case mzDocument:
    case mzStylesheet: {
        const bool header = fKind == mzDocument;
        if (qname != (header ? "xml" : "xml-stylesheet"))
            throw EMz_XmlStoringError::Fmt(fDocument, "invalid xml header name \"%s\"", qname);
        if (fParent)
            throw EMz_XmlStoringError::Fmt(fDocument, "xml header \"%s\" only allowed as root node", qname);
        pWriter.write("<?", b);
        pWriter.write(qname);
        if (header) {
            static const char* const Names[] = {"version", "encoding", "standalone"};
            static const char* const Defaults[] = {" version=\"1.0\"", " encoding=\"UTF-8\"", " standalone=\"yes\""};
            // version, encoding and standalone are written in this fixed order, each from its
            // attribute or else a default; any other attributes of the declaration are not
            // written.
            for (int i = 0; i < 3; ++i) {
                const TMz_XmlAttribute* a = fAttributes.Find(Names[i]);
                // The bytes written are always UTF-8: a declaration read from
                // another encoding (UTF-16) would otherwise name one the file
                // is not in, and other readers would refuse it.
                if (a && i == 1 && !SameText(a->getRawValue(), "UTF-8")) a = nullptr;
                if (a) a->toStream(pWriter);
                else pWriter.write(Defaults[i]);
            }
        } else {
            for (const TMz_XmlAttribute* a : fAttributes) a->toStream(pWriter);
        }
        pWriter.write("?>");
        if (b) pWriter.crlf();
        // Text read after the declaration is its own; it is written back in
        // the same place so that a saved document reads back the same.
        if (!fValue.empty()) {
            CheckText(*this, qname);
            pWriter.write(fValue.view());
            if (b) pWriter.crlf();
        }
        // The document's elements hang under the declaration; indent() is not called, so they are
        // written at the declaration's level.
        for (const TMz_XmlElement* c : fNodes) c->toStream(pWriter);
        return;
    }
    case mzData:
    case mzComment: {
        // The section's own name is not written: the parser names these nodes
        // itself and would otherwise read the name back as part of the text.
        const bool data = fKind == mzData;
        const char* terminator = data ? "]]>" : "-->";
        // A value that holds the terminator would end the section early on reading, so it is
        // refused rather than split.
        if (fValue.view().find(terminator) != std::string_view::npos) {
            const TMz_XmlNode* owner = fParent ? fParent : this;
            throw EMz_XmlStoringError::Fmt(fDocument, "%s in element \"%s\" holds \"%s\"",
                                           data ? "CDATA section" : "comment", owner->getQualifiedName(), terminator);
        }
        pWriter.write(data ? "<![CDATA[" : "<!--", b);
        pWriter.write(fValue.view());
        pWriter.write(terminator);
        if (b) pWriter.crlf();
        return;
    }
    // Any other kind cannot be written as an element.
    default: throw EMz_XmlStoringError(fDocument, "invalid node kind");
    }
}

// ---- TMz_XmlAttribute, TMz_XmlNamespace ----

TMz_XmlAttribute::TMz_XmlAttribute(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent, std::string_view pNamespace,
                                   std::string_view pName)
    : TMz_XmlAttribute(TUnattached{}, pDocument, pParent, pNamespace, pName)
{
    // An attribute built by code with a parent element joins that element's map at once; an
    // attribute of the same name already there is replaced and retired.
    if (auto* e = ElementOf(pParent)) {
        e->Touch();
        e->Retire(e->fAttributes.Put(this));
    }
}

// Builds the node without joining any map, for subclasses that attach themselves elsewhere.
TMz_XmlAttribute::TMz_XmlAttribute(TUnattached, TMz_XmlDocument* pDocument, TMz_XmlNode* pParent,
                                   std::string_view pNamespace, std::string_view pName)
    : TMz_XmlNode(pDocument, pParent, pNamespace, pName)
{
    fKind = mzAttribute;
    fClassTag = ctAttribute;
}

TMz_XmlAttribute::TMz_XmlAttribute(TParsed, TMz_XmlDocument* pDocument, TMz_XmlElement* pParent,
                                   std::string_view pQualified, size_t pPrefix, TMz_XmlNodeArena* pArena)
    : TMz_XmlNode(TParsed{}, pDocument, pParent, pQualified, pPrefix)
{
    fKind = mzAttribute;
    fClassTag = ctAttribute;
    TMz_XmlAttribute* replaced = pParent->fAttributes.Put(this, pArena);
    // Memory beyond the arena: a replaced attribute kept, or a hash index.
    if (replaced || pParent->fAttributes.FIndex) pDocument->fPlainTree = false;
    pParent->Retire(replaced);
}

// Parsed but unattached, with the name taken whole (prefix length 0); the parsed declaration
// constructor uses this and then puts itself in the declaration map.
TMz_XmlAttribute::TMz_XmlAttribute(TParsed, TUnattached, TMz_XmlDocument* pDocument, TMz_XmlElement* pParent,
                                   std::string_view pName)
    : TMz_XmlNode(TParsed{}, pDocument, pParent, pName, 0)
{
    fKind = mzAttribute;
    fClassTag = ctAttribute;
}

bool TMz_XmlAttribute::defined(std::string_view pNamespace) const { return DeclaredFrom(fParent, pNamespace); }

namespace {

// Example: the value say "hi" is written as name='say "hi"'. Since nothing is escaped, a value
// with both kinds of quote is refused, naming the owning element.
void WriteQuoted(TMz_StreamWriter& pWriter, const TMz_XmlNode& ANode, std::string_view AName)
{
    const std::string_view v = ANode.getRawValue();
    // Values are written as held; one with a double quote goes in single
    // quotes, which the parser reads back the same.
    char quote = '"';
    if (v.find('"') != std::string::npos) {
        if (v.find('\'') != std::string::npos) {
            const TMz_XmlNode* owner = ANode.parent() ? ANode.parent() : &ANode;
            throw EMz_XmlStoringError::Fmt(ANode.document(),
                                           "value of attribute \"%s\" in element \"%s\" holds both quote characters",
                                           std::string(AName), owner->getQualifiedName());
        }
        quote = '\'';
    }
    pWriter.write(" ");
    pWriter.write(AName);
    // '=' and the opening quote go out in one two-byte write.
    const char open[2] = {'=', quote};
    pWriter.write(std::string_view(open, 2));
    pWriter.write(v);
    pWriter.write(std::string_view(&quote, 1));
}

} // namespace

void TMz_XmlAttribute::toStream(TMz_StreamWriter& pWriter) const
{
    const std::string qname = getQualifiedName();
    CheckName(*this, qname, "attribute");
    WriteQuoted(pWriter, *this, qname);
}

TMz_XmlNamespace::TMz_XmlNamespace(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent, std::string_view pNamespace,
                                   std::string_view pName)
    : TMz_XmlAttribute(TUnattached{}, pDocument, pParent, pNamespace, pName)
{
    fKind = mzNamespace;
    fClassTag = ctNamespace;
    if (auto* e = ElementOf(pParent)) {
        e->Touch();
        if (!e->fNamespaces) e->fNamespaces = std::make_unique<TMz_XmlNamespaces>();
        // A declaration of the same prefix already there is replaced and retired.
        e->Retire(e->fNamespaces->Put(this));
    }
}

TMz_XmlNamespace::TMz_XmlNamespace(TParsed, TMz_XmlDocument* pDocument, TMz_XmlElement* pParent,
                                   std::string_view pName)
    : TMz_XmlAttribute(TParsed{}, TUnattached{}, pDocument, pParent, pName)
{
    fKind = mzNamespace;
    fClassTag = ctNamespace;
    // The declarations live on the heap.
    pDocument->fPlainTree = false;
    if (!pParent->fNamespaces) pParent->fNamespaces = std::make_unique<TMz_XmlNamespaces>();
    // The declaration map is created on demand; a parsed declaration with a prefix already present
    // replaces and retires the earlier one.
    pParent->Retire(pParent->fNamespaces->Put(this));
}

// A declaration's name is its prefix, written as xmlns:prefix. A prefix with a colon, or an empty
// one (IsNameRun fails), is refused, so a default xmlns= declaration cannot be written.
void TMz_XmlNamespace::toStream(TMz_StreamWriter& pWriter) const
{
    const std::string prefix = getQualifiedName();
    if (!IsWritableName(prefix) || prefix.find(':') != std::string::npos)
        throw EMz_XmlStoringError::Fmt(document(), "invalid namespace prefix \"%s\"", prefix);
    WriteQuoted(pWriter, *this, "xmlns:" + prefix);
}

} // namespace korvane
