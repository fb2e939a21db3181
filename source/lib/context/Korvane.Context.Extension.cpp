/*
 * Keeps a list of extension names parsed from a blank-separated string, sorted and deduplicated
 * without regard to case, and answers membership by binary search. ParseExtensionList appends the
 * pieces and sorts on every way out, and Extension depends on that order. The base ReadExtensions
 * raises EAbstractError, so filling the list is left to a descendant class.
 */
#include "Korvane.Context.Extension.h"

#include <algorithm>

#include "Platform.SysUtils.h"
#include "Platform.Types3D.h"

namespace korvane {

const TExtensionsClass* ExtensionsClass = nullptr;

namespace {
// Orders byte by byte after tolower. Sort and Extension must both use this order, or lower_bound
// will search a list sorted some other way.
bool LessText(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}
} // namespace

TExtensions* TExtensionsClass::Create() const { return Construct<TExtensions>(); }

TClass TExtensions::StaticClass()
{
    // Class references live for the whole run: unit shut-downs still use them.
    static const auto& info = *new TClassInfo<TExtensions, TExtensionsClass>("Korvane.Context.Extension");
    return &info;
}

void TExtensions::ReadExtensions() { throw EAbstractError("Abstract Error: TExtensions.ReadExtensions"); }

void TExtensions::ParseExtensionList(const std::string& AText)
{
    // The guard sorts on every exit, so names appended before an exception still end up in order.
    TScopeGuard sort([this] { Sort(); });
    size_t start = 0;
    while (start < AText.size()) {
        size_t blank = AText.find(' ', start);
        if (blank == std::string::npos) blank = AText.size();
        // An empty piece (two blanks in a row) names no extension.
        if (blank > start) FExtensions.push_back(AText.substr(start, blank - start));
        // For "a  b": piece "a" ends at the blank at 1; start 2 finds the blank at 2 and skips the
        // empty piece; start 3 takes "b" up to the end; start 5 ends the loop.
        start = blank + 1;
    }
}

void TExtensions::Sort()
{
    std::sort(FExtensions.begin(), FExtensions.end(), LessText);
    // After sorting with LessText, names that differ only in case sit side by side, so unique
    // keeps the first of each such run.
    FExtensions.erase(std::unique(FExtensions.begin(), FExtensions.end(),
                                  [](const std::string& a, const std::string& b) { return SameText(a, b); }),
                      FExtensions.end());
}

bool TExtensions::Extension(const std::string& AName) const
{
    // lower_bound gives the first name not less than AName, and SameText confirms it is the same
    // name.
    auto it = std::lower_bound(FExtensions.begin(), FExtensions.end(), AName, LessText);
    return it != FExtensions.end() && SameText(*it, AName);
}

} // namespace korvane
