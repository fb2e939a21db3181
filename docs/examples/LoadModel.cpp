// A model file (the native .kvr format) loaded into a model node: the node
// tree it builds, and its animation clips. Without a file it loads the small
// model shipped with the examples (run from the repository's top folder).
//   load-model [FILE.kvr]
#include <cstdio>
#include <exception>

#include "Korvane.Animation.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"
#include "Korvane.Units.h"
#include "Platform.Forms.h"

using namespace korvane;

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: load-model [FILE.kvr]\n");
        return 2;
    }
    const char* file = argc == 2 ? argv[1] : "docs/examples/blocks.kvr";
    TUnitsScope units;
    Application().SetHeadless(true);
    Application().Initialize();
    TForm* form = Application().CreateForm<TForm>();   // owns the model node
    int status = 0;
    try {
        TKorvaneModel* model =
            TKorvaneLoader::LoadUndefinedModelFromFile(form, TKorvaneLoadOptions::Create(file, nullptr, nullptr));
        std::printf("model %s: %zu meshes\n", model->ModelDef()->Id().c_str(), model->Meshes().size());
        for (TKorvaneMesh* mesh : model->Meshes()) std::printf("  mesh %s\n", mesh->Name().c_str());
        for (const auto& [id, clip] : model->AnimationManager()->Animations())
            std::printf("  clip %s: %d frames\n", id.c_str(), clip->FrameCount());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load-model: %s\n", e.what());   // a missing or damaged file
        status = 1;
    }
    Application().DestroyComponents();
    return status;
}
