// An asset package (a zip archive) opened through an assets manager: its
// groups, their assets, and the picture of each texture asset. A file that is
// not there yet is a new, empty package.
//   open-package FILE.zip
#include <cstdio>
#include <exception>

#include "Korvane.AssetsManager.h"
#include "Korvane.Units.h"

using namespace korvane;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: open-package FILE.zip\n");
        return 2;
    }
    TUnitsScope units;
    try {
        TOwned<TKorvaneAssetsManager> manager = MakeOwned<TKorvaneAssetsManager>(nullptr);
        TKorvaneAssetsPackage* package = manager->LoadPackageFromFile(argv[1]);
        std::printf("package %s\n", package->DisplayName().c_str());
        for (int g = 0; g < package->GroupCount(); ++g) {
            TKorvaneAssetsGroup* group = package->GetGroup(g);
            if (group->Count() == 0) continue;
            std::printf("  %s: %d\n", group->DisplayName().c_str(), group->Count());
            for (int i = 0; i < group->Count(); ++i) {
                TKorvaneAsset* asset = group->Items(i);
                std::printf("    %s", asset->Filename().c_str());
                if (auto* texture = dynamic_cast<TKorvaneTextureAsset*>(asset))
                    std::printf(" (%d x %d)", texture->GetBitmap()->Width(), texture->GetBitmap()->Height());
                std::printf("\n");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "open-package: %s\n", e.what());   // not a package, or a damaged one
        return 1;
    }
}
