#pragma once
// Builds a document of the JSON object model the way a read document is laid
// out: strings, names and number texts refer into input text the document
// keeps (copied once, or bytes handed over whole), values and lists sit in
// one arena that the root frees at once, and no value is allocated on its
// own. Readers of any encoding drive it with their values in document order;
// the entries of the open containers wait on one stack and move to the arena,
// exactly sized, when their container ends.
//
// The builder checks nothing its readers check: a reader bounds the depth
// (JSONMaxDepth) before opening, ends only containers it opened, names each
// entry of an object and hands over texts that are valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "Platform.JSON.Arena.h"
#include "Platform.JSON.h"

namespace korvane {

class TJSONDocumentBuilder {
public:
    // AInputSize: the size of what is read, which sizes the first blocks.
    explicit TJSONDocumentBuilder(size_t AInputSize);
    TJSONDocumentBuilder(const TJSONDocumentBuilder&) = delete;
    TJSONDocumentBuilder& operator=(const TJSONDocumentBuilder&) = delete;
    ~TJSONDocumentBuilder();

    // A copy of AText, ended by a zero byte past its size, that the document
    // keeps: a reader may read and change it in place.
    char* CopyText(std::string_view AText) { return FArena->CopyText(AText); }
    // Keeps ABytes as they are, with no copy; returns where they now are.
    const uint8_t* KeepBytes(std::vector<uint8_t> ABytes) { return FArena->KeepBytes(std::move(ABytes)); }

    // The number of open containers, and whether the innermost is an object.
    size_t Depth() const { return FOpen.size(); }
    bool InObject() const { return FOpen.back().IsObject; }
    // Whether a whole value was built: a scalar, or a root container ended.
    bool Complete() const { return FOpen.empty() && (FRoot || FScalar); }

    // The name of the next entry of an object: ASize bytes at AData, which
    // the document keeps (see CopyText, KeepBytes).
    void Name(const char* AData, uint32_t ASize)
    {
        FKey = AData;
        FKeySize = ASize;
    }
    // A string of ASize bytes at AData, which the document keeps.
    void String(const char* AData, uint32_t ASize)
    {
        Put(new (FArena->Allocate(sizeof(TJSONString)))
                TJSONString(TJSONString::TViewTag{}, TJSONValue::TKind::String, AData, ASize));
    }
    // A number whose JSON text the document keeps; with AValue, the value
    // that text reads as exactly.
    void Number(const char* AText, uint32_t ASize)
    {
        Put(new (FArena->Allocate(sizeof(TJSONNumber))) TJSONNumber(TJSONString::TViewTag{}, AText, ASize));
    }
    void Number(const char* AText, uint32_t ASize, double AValue)
    {
        Put(new (FArena->Allocate(sizeof(TJSONNumber))) TJSONNumber(TJSONString::TViewTag{}, AText, ASize, AValue));
    }
    // A number of a JSON text made by the reader (at most
    // TJSONNumber::ValueCharsMax bytes), copied right behind the value, and
    // the value that text reads as exactly.
    void NumberOfText(const char* AText, size_t ASize, double AValue)
    {
        void* room = NumberRoom(AText, ASize);
        Put(new (room) TJSONNumber(TJSONString::TViewTag{}, static_cast<char*>(room) + sizeof(TJSONNumber),
                                   static_cast<uint32_t>(ASize), AValue));
    }
    // The same for a number whose value its text alone tells.
    void NumberOfText(const char* AText, size_t ASize)
    {
        void* room = NumberRoom(AText, ASize);
        Put(new (room) TJSONNumber(TJSONString::TViewTag{}, static_cast<char*>(room) + sizeof(TJSONNumber),
                                   static_cast<uint32_t>(ASize)));
    }
    void True() { Put(FArena->New<TJSONTrue>()); }
    void False() { Put(FArena->New<TJSONFalse>()); }
    void Null() { Put(FArena->New<TJSONNull>()); }

    void OpenObject() { Open<TJSONObject>(); }
    void OpenArray() { Open<TJSONArray>(); }
    // Ends the innermost container: its entries move to the arena. False,
    // with nothing changed, when it holds more entries than a container may.
    bool Close();

    // The value built, which owns the document's memory; a scalar root is a
    // value of its own. Only once Complete.
    std::unique_ptr<TJSONValue> Root();

private:
    struct TLevel {
        TJSONContainer* Container;
        size_t Start; // the container's first entry on the stack
        bool IsObject;
    };

    // Room for a number with a copy of its text of ASize bytes right behind it.
    void* NumberRoom(const char* AText, size_t ASize)
    {
        auto* room = static_cast<char*>(FArena->Allocate(sizeof(TJSONNumber) + ASize));
        std::memcpy(room + sizeof(TJSONNumber), AText, ASize);
        return room;
    }

    void Put(TJSONValue* AValue)
    {
        if (FOpen.empty()) FScalar = AValue;
        else FStack.push_back(TJSONPair(FKey, FKeySize, AValue));
    }

    template <typename T>
    void Open()
    {
        T* container;
        if (FOpen.empty()) {
            // The root is a value of its own, so that the caller can free it.
            FRoot.reset(new T());
            container = static_cast<T*>(FRoot.get());
        } else {
            container = FArena->New<T>();
            Put(container);
        }
        container->FArena = FArena.get();
        FOpen.push_back({container, FStack.size(), std::is_same_v<T, TJSONObject>});
    }

    std::unique_ptr<TJSONArena> FArena;
    std::unique_ptr<TJSONContainer> FRoot;
    TJSONValue* FScalar = nullptr;
    std::vector<TLevel> FOpen;
    std::vector<TJSONPair> FStack;
    const char* FKey = "";
    uint32_t FKeySize = 0;
};

} // namespace korvane
