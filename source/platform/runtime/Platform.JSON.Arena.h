#pragma once
// Inside the JSON object model: the memory of one document, shared by the
// values and the builder of read documents (Platform.JSON.Builder.h), through
// which readers reach it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "Platform.JSON.h"

namespace korvane {

// The most entries an array or object holds, so that counts fit an int.
inline constexpr size_t JSONMaxEntries = 0x7FFFFFFF;

// The memory of one document: the copy of its text (strings, names and number
// texts refer into it), one block after another for values and lists, and the
// values added by code, freed with it.
class TJSONArena {
public:
    TJSONArena() = default;
    TJSONArena(const TJSONArena&) = delete;
    TJSONArena& operator=(const TJSONArena&) = delete;

    ~TJSONArena()
    {
        FAdopted.clear();
        while (FBlocks) {
            TBlock* next = FBlocks->Next;
            ::operator delete(FBlocks);
            FBlocks = next;
        }
    }

    // ASize bytes aligned for any value; they live as long as the arena.
    void* Allocate(size_t ASize)
    {
        ASize = (ASize + Alignment - 1) & ~(Alignment - 1);
        if (static_cast<size_t>(FEnd - FNext) < ASize) NewBlock(ASize);
        void* p = FNext;
        FNext += ASize;
        return p;
    }

    template <typename T>
    T* New()
    {
        return new (Allocate(sizeof(T))) T();
    }

    const char* Copy(std::string_view AText)
    {
        if (AText.empty()) return "";
        auto* p = static_cast<char*>(Allocate(AText.size()));
        std::memcpy(p, AText.data(), AText.size());
        return p;
    }

    // The text to read in place, ended by a zero byte.
    char* CopyText(std::string_view AText)
    {
        FText.reset(new char[AText.size() + 1]);
        AdviseLargePages(FText.get(), AText.size() + 1);
        // An empty view may have no storage at all.
        if (!AText.empty()) std::memcpy(FText.get(), AText.data(), AText.size());
        FText[AText.size()] = '\0';
        // Values and lists take about as much room as the text or more: a
        // large document gets a few large blocks instead of many small ones.
        FBlockSize = std::clamp<size_t>(AText.size(), MinBlock, MaxBlock);
        return FText.get();
    }

    // Keeps ABytes as they are, for a document whose texts refer into them.
    const uint8_t* KeepBytes(std::vector<uint8_t> ABytes)
    {
        FBytes = std::move(ABytes);
        FBlockSize = std::clamp<size_t>(FBytes.size(), MinBlock, MaxBlock);
        return FBytes.data();
    }

    void Adopt(std::unique_ptr<TJSONValue> AValue) { FAdopted.push_back(std::move(AValue)); }

    // A number of the arena with the text AText: a short text sits in the
    // value, a longer one right behind it. Like a read document's values it
    // holds nothing to free.
    TJSONNumber* NewNumber(const char* AText, size_t ASize)
    {
        if (ASize <= TJSONNumber::InlineSize)
            return new (Allocate(sizeof(TJSONNumber)))
                TJSONNumber(TJSONNumber::FromTextTag{}, std::string_view(AText, ASize));
        auto* block = static_cast<char*>(Allocate(sizeof(TJSONNumber) + ASize));
        char* text = block + sizeof(TJSONNumber);
        std::memcpy(text, AText, ASize);
        return new (block) TJSONNumber(TJSONNumber::TViewTag{}, text, static_cast<uint32_t>(ASize));
    }

private:
    // Values hold pointers and 32-bit sizes at most.
    static constexpr size_t Alignment = alignof(void*);
    static constexpr size_t MinBlock = 256;
    static constexpr size_t MaxBlock = size_t(16) << 20;

    struct alignas(std::max_align_t) TBlock {
        TBlock* Next;
    };

    void NewBlock(size_t AMinimum)
    {
        const size_t size = std::max(AMinimum, FBlockSize);
        auto* block = static_cast<TBlock*>(::operator new(sizeof(TBlock) + size));
        AdviseLargePages(block, sizeof(TBlock) + size);
        block->Next = FBlocks;
        FBlocks = block;
        FNext = reinterpret_cast<char*>(block + 1);
        FEnd = FNext + size;
        FBlockSize = std::min(FBlockSize * 2, MaxBlock);
    }

    char* FNext = nullptr;
    char* FEnd = nullptr;
    TBlock* FBlocks = nullptr;
    size_t FBlockSize = MinBlock;
    std::unique_ptr<char[]> FText;
    std::vector<uint8_t> FBytes;
    std::vector<std::unique_ptr<TJSONValue>> FAdopted;
};

// The arena aligns for pointers: enough for every value and list entry.
static_assert(alignof(TJSONNumber) <= alignof(void*) && alignof(TJSONArray) <= alignof(void*) &&
              alignof(TJSONObject) <= alignof(void*) && alignof(TJSONPair) <= alignof(void*));

} // namespace korvane
