// Model files drawn by a viewport on the surfaceless context: a model the
// exporter wrote shows its meshes where the definition puts them, a model
// whose clip is baked draws the baked frame, and a skinned model bends with
// its skeleton.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "GLTestHarness.h"
#include "Korvane.Armature.h"
#include "Korvane.AssetsManager.h"
#include "HeadlessApplication.h"
#include "Korvane.Camera.h"
#include "Korvane.Cube.h"
#include "Korvane.DefTypes.Animation.h"
#include "Korvane.DefTypes.Material.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.DefTypes.Skin.h"
#include "Korvane.Viewport.Internal.h"
#include "Korvane.KVR.Exporter.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Phong.h"
#include "Korvane.Loader.h"
#include "Korvane.Model.h"
#include "Korvane.Viewport.h"
#include "Platform.FormResources.h"
#include "Platform.Forms.h"
#include "SkinnedModelDefs.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;
using test::TempFolder;
using TRGBA = std::array<uint8_t, 4>;

// The six faces of the cube of edge 1 around ACentre.
void AddCube(TMeshDef* AMesh, const TPoint3D& ACentre)
{
    const float h = 0.5f;
    auto p = [&](float x, float y, float z) { return TPoint3D(ACentre.X + x, ACentre.Y + y, ACentre.Z + z); };
    const T3DPolygon faces[6] = {
        {p(-h, -h, -h), p(h, -h, -h), p(h, h, -h), p(-h, h, -h)}, {p(-h, -h, h), p(-h, h, h), p(h, h, h), p(h, -h, h)},
        {p(-h, -h, -h), p(-h, h, -h), p(-h, h, h), p(-h, -h, h)}, {p(h, -h, -h), p(h, -h, h), p(h, h, h), p(h, h, -h)},
        {p(-h, -h, -h), p(-h, -h, h), p(h, -h, h), p(h, -h, -h)}, {p(-h, h, -h), p(h, h, -h), p(h, h, h), p(-h, h, h)},
    };
    for (const T3DPolygon& face : faces) AMesh->AddPolygon(face);
}

// A flat, unlit material of one colour, drawn from both sides.
TMaterialDef* FlatMaterial(TModelDef* AModel, const std::string& AId, TAlphaColorF AColor)
{
    auto* material = new TMaterialDef();
    material->SetId(AId);
    material->UseLighting = false;
    material->DoubleSided = true;
    material->Diffuse = AColor;
    material->Ambient = AColor;
    material->Emissive = AColor;
    AModel->AddMaterial(AId, material);
    return material;
}

TMeshDef* CubeMesh(TModelDef* AModel, const std::string& AId, const TPoint3D& ACentre, TMaterialDef* AMaterial)
{
    auto* mesh = new TMeshDef(AModel);
    mesh->SetId(AId);
    AddCube(mesh, ACentre);
    TOwned<TMaterialRefDef> ref = MakeOwned<TMaterialRefDef>();
    ref->SetId(AMaterial->Id());
    ref->SetReference(AMaterial);
    mesh->SetMaterial(std::move(ref));
    AModel->AddMesh(mesh);
    return mesh;
}

// A red cube right of the centre, a green one left of it (the screen's right
// is +X, its top -Y), a camera, a light and a one-second clip that moves the
// red cube.
TOwned<TModelDef> TwoCubes()
{
    TOwned<TModelDef> model = MakeOwned<TModelDef>();
    model->SetId("Cubes");
    TMeshDef* red = CubeMesh(model.get(), "Red", {1.2f, 0, 0}, FlatMaterial(model.get(), "RedMat", {1, 0, 0, 1}));
    CubeMesh(model.get(), "Green", {-1.2f, 0, 0}, FlatMaterial(model.get(), "GreenMat", {0, 1, 0, 1}));
    auto* light = new TLightDef(nullptr);
    light->SetId("Sun");
    model->AddLight(light);
    auto* camera = new TCameraDef(nullptr);
    camera->SetId("Eye");
    model->AddCamera(camera);
    auto* animation = new TAnimationDef(model.get());
    animation->SetId("Lift");
    auto* stage = new TAnimationStageDef(animation);
    stage->SetId("S");
    stage->SetReference(red);
    auto* track = new TPoint3DInterpolatorDef(stage);
    track->SetId("T");
    track->SetDuration(1);
    track->AddKey(0, TPoint3D(0, 0, 0), TInterpolationType::Linear);
    track->AddKey(1, TPoint3D(0, -1, 0), TInterpolationType::Linear);
    stage->AddInterpolator(track);
    animation->AddStage(stage);
    model->AddAnimation(animation);
    return model;
}

// A flat bar from x = -2 to 2, half a unit high, in four quads, skinned to
// two bones: "Hip" at x = -2 holds the left half, "Knee" at x = 0 the right
// half; "Toe" at x = 2 below the knee moves nothing. The clip "Kneel" turns the knee a quarter turn about Z by its
// midpoint and holds it there.
TOwned<TModelDef> SkinnedBar()
{
    TOwned<TModelDef> model = MakeOwned<TModelDef>();
    model->SetId("Leg");
    TMaterialDef* material = FlatMaterial(model.get(), "BarMat", {1, 0, 0, 1});
    // Vertex 2i is (i - 2, -0.25), vertex 2i + 1 is (i - 2, 0.25); two triangles per quad.
    std::vector<TPoint3D> positions;
    for (int i = 0; i < 5; ++i)
        for (float y : {-0.25f, 0.25f}) positions.emplace_back(float(i - 2), y, 0);
    std::vector<uint32_t> indices;
    for (uint32_t a = 0; a < 8; a += 2)
        for (uint32_t k : {a, a + 2, a + 3, a, a + 3, a + 1}) indices.push_back(k);
    TMeshDef* mesh = test::AddSkinnedMesh(model.get(), "Bar", positions, TPoint3D(0, 0, -1), indices);
    TOwned<TMaterialRefDef> ref = MakeOwned<TMaterialRefDef>();
    ref->SetId(material->Id());
    ref->SetReference(material);
    mesh->SetMaterial(std::move(ref));

    TArmatureDef* armature = test::AddArmature(model.get(), "Skeleton");
    const TMatrix3D along = TMatrix3D::CreateTranslation({2, 0, 0});
    TJointDef* hip = test::AddJoint(armature, nullptr, "Hip", TMatrix3D::CreateTranslation({-2, 0, 0}));
    TJointDef* knee = test::AddJoint(armature, hip, "Knee", along);
    test::AddJoint(armature, knee, "Toe", along);
    test::AddSkin(model.get(), mesh, "BarSkin", hip,
                  {{hip, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}}, {knee, {6, 7, 8, 9}, {1, 1, 1, 1}}});
    const TMatrix3D bent = TMatrix3D::CreateRotationZ(float(std::numbers::pi / 2)) * along;
    test::AddTransformClip(model.get(), "Kneel", knee, 1, {{0, along}, {0.5f, bent}, {1, bent}}, true);
    return model;
}

class ModelRender : public ::testing::Test {
protected:
    static constexpr TAlphaColor Background = 0xFF000000;

    void SetUp() override
    {
        test::StartHeadlessApplication();
        Form = Application().CreateForm<TForm>();
        Form->SetClientWidth(128);
        Form->SetClientHeight(128);
        Vp = new TKorvaneViewport(Form);
        Vp->SetColor(Background);
        Vp->SetUseFixedFrameRate(false);
        Camera = new TKorvaneCamera(Form);
        Camera->SetParent(Vp);
        Camera->Position().SetPoint({0, 0, -6});
        Vp->SetCamera(Camera);
        Vp->SetUsingDesignCamera(false);
    }

    void TearDown() override { test::EndHeadlessApplication(true); }

    // The model in a file the exporter wrote, loaded under the viewport.
    TKorvaneModel* LoadCubes() { return Load(TwoCubes().get(), "cubes.kvr"); }

    TKorvaneModel* Load(TModelDef* ADef, const std::string& AName)
    {
        const std::string path = Folder.Path(AName);
        TKorvaneKVRExporter::SaveModelDefToFile(ADef, path, TKorvaneKVRFormat::BSONFormat,
                                                {TKorvaneKVROption::Zipped});
        TKorvaneModel* model = TKorvaneLoader::LoadUndefinedModelFromFile(
            Form, TKorvaneLoadOptions::Create(path, nullptr, nullptr));
        model->SetParent(Vp);
        Camera->SetTarget(model);
        return model;
    }

    // Plays the skinned bar's "Kneel" for half its second on AClock and
    // draws that frame. The lower leg then stands at a right angle: its far
    // end is where (2, 0, 0) goes under the quarter turn about the knee;
    // the result is the sign of its Y (up on the screen is -Y).
    float DrawKneelHalfway(TKorvaneModel* AModel, TManualClock& AClock)
    {
        EXPECT_NE(AModel->AnimationManager()->PlayAnimation("Kneel"), nullptr);
        for (int frame = 0; frame < 30; ++frame) {
            AClock.Advance(TClock::TicksPerSecond / 60);
            TAnimator::Step();
        }
        Vp->RenderManual();
        const TPoint3D end = TPoint3D(2, 0, 0) * TMatrix3D::CreateRotationZ(float(std::numbers::pi / 2));
        EXPECT_NEAR(std::fabs(end.Y), 2, 1e-4);
        return end.Y > 0 ? 1.0f : -1.0f;
    }

    // Pixel (x, y) of the frame, top row first, as RGBA.
    TRGBA Pixel(int AX, int AY)
    {
        TBitmap* b = Vp->FrameBitmap();
        const std::vector<uint8_t> rgba = b->ToRGBA();
        const size_t i = (size_t(AY) * size_t(b->Width()) + size_t(AX)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    static std::string Text(const TRGBA& C)
    {
        return Format("(%d, %d, %d, %d)", int(C[0]), int(C[1]), int(C[2]), int(C[3]));
    }

    TempFolder Folder;
    TForm* Form = nullptr;
    TKorvaneViewport* Vp = nullptr;
    TKorvaneCamera* Camera = nullptr;
};

// Bakes every frame of an animation as the meshes' own vertices, the mesh
// named AShifted moved by AShift: a pose no key of the clip gives.
class TShiftBaking : public TAnimationCaching {
public:
    TShiftBaking(TModelDef* AModel, std::string AShifted, TPoint3D AShift)
        : FModel(AModel), FShifted(std::move(AShifted)), FShift(AShift)
    {
    }
    TAnimationCachingFlags Flags() const override { return {TAnimationCachingFlag::VertexPosition}; }
    void Execute(TAnimationDef* AAnimDef) override
    {
        AAnimDef->InitializeCaching(FModel);
        for (TTransformDef* child : *FModel->Children()) {
            auto* mesh = dynamic_cast<TMeshDef*>(child);
            if (!mesh) continue;
            TAnimationBuffer* buffer = AAnimDef->StartCaching(mesh);
            ASSERT_NE(buffer, nullptr);
            TVertexBuffer vertices(mesh->GetVertexSource()->Format(), mesh->GetVertexSource()->Length());
            std::memcpy(vertices.Buffer(), mesh->GetVertexSource()->Buffer(), size_t(vertices.Size()));
            if (mesh->Id() == FShifted)
                for (int i = 0; i < vertices.Length(); ++i) vertices.SetVertices(i, vertices.Vertices(i) + FShift);
            for (int frame = 0; frame < AAnimDef->FrameCount(); ++frame)
                AAnimDef->CacheFrame(buffer, &vertices, mesh->GetIndexSource(), Flags());
            AAnimDef->StopCaching(buffer);
        }
        AAnimDef->FinalizeCaching();
    }

private:
    TModelDef* FModel;
    std::string FShifted;
    TPoint3D FShift;
};

const TRGBA Red{255, 0, 0, 255};
const TRGBA Green{0, 255, 0, 255};
const TRGBA Black{0, 0, 0, 255};

TEST_F(ModelRender, TwoCubesFromAnExportedFileShowTheirColoursWhereTheDefinitionPutsThem)
{
    TKorvaneModel* model = LoadCubes();
    ASSERT_NE(model, nullptr);
    // The tree follows the definition.
    ASSERT_EQ(model->Meshes().size(), 2u);
    auto* red = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Red"));
    auto* green = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Green"));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    EXPECT_NE(red->MaterialSource(), nullptr);
    EXPECT_NE(green->MaterialSource(), nullptr);
    int cameras = 0, lights = 0;
    for (TTreeObject* child : model->ChildList()) {
        cameras += dynamic_cast<TKorvaneCamera*>(child) != nullptr;
        lights += dynamic_cast<TKorvaneLight*>(child) != nullptr;
    }
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(lights, 1);
    ASSERT_NE(model->AnimationManager()->GetAnimation("Lift"), nullptr);
    EXPECT_EQ(model->AnimationManager()->GetAnimation("Lift")->FrameCount(), 60);

    Vp->RenderManual();
    ASSERT_EQ(Vp->FrameBitmap()->Width(), 128);
    // Centre rows: green left, black between, red right.
    std::string row;
    for (int x = 0; x < 128; x += 8) row += Text(Pixel(x, 64)) + " ";
    EXPECT_TRUE(test::NearColor(Pixel(64, 64), Black, 3)) << row;
    EXPECT_TRUE(test::NearColor(Pixel(64 + 28, 64), Red, 3)) << row;
    EXPECT_TRUE(test::NearColor(Pixel(64 - 28, 64), Green, 3)) << row;
    for (auto [x, y] : {std::pair{1, 1}, {126, 1}, {1, 126}, {126, 126}})
        EXPECT_TRUE(test::NearColor(Pixel(x, y), Black, 3)) << x << "," << y << " " << Text(Pixel(x, y));
}

// The material source a model's mesh took for its definition's material is
// left out of the form, by the mesh and by a copy of the node; given by the
// program to a cube, it is the program's reference, which the form cannot
// name: the write is refused naming the property, never left out without a
// word.
TEST_F(ModelRender, AModelMeshsMaterialSourceGivenToACubeIsRefusedByNameAndAFormsOneReadBack)
{
    TKorvaneModel* model = LoadCubes();
    ASSERT_NE(model, nullptr);
    auto* red = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Red"));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(red->MaterialSource(), nullptr);
    EXPECT_TRUE(red->MaterialSourceTaken());
    // A copy of the node took its sources as the model did.
    auto* copy = dynamic_cast<TKorvaneModel*>(model->Duplicate(Form, false));
    ASSERT_NE(copy, nullptr);
    copy->SetName("Copy");
    auto* copied = dynamic_cast<TKorvaneMesh*>(copy->FindControlByDeepSearch("Red"));
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied->MaterialSource(), nullptr);
    EXPECT_TRUE(copied->MaterialSourceTaken());
    std::string text;
    ASSERT_NO_THROW(text = WriteComponentResource(Form)) << "the model's own meshes leave it out";

    auto* cube = new TKorvaneCube(Form);
    cube->SetName("Box");
    cube->SetMaterialSource(red->MaterialSource());
    EXPECT_FALSE(cube->MaterialSourceTaken());
    EXPECT_EQ(test::MessageOf<EFilerError>([&] { WriteComponentResource(Form); }),
              "Cannot write TKorvaneCube.MaterialSource: the TKorvaneLambertMaterialSource it refers to has no name");

    // A source set on the model's mesh is the program's from then on; one of
    // the form set on a cube is written and read back.
    auto* paint = TKorvaneDefaultMaterialSource::Create<TKorvanePhongMaterialSource>(Form);
    paint->SetName("Paint");
    red->SetMaterialSource(paint);
    EXPECT_FALSE(red->MaterialSourceTaken());
    cube->SetMaterialSource(paint);
    ASSERT_NO_THROW(text = WriteComponentResource(Form));
    EXPECT_NE(text.find("MaterialSource = Paint"), std::string::npos) << text;
    Owned<TForm> back(new TForm(nullptr));
    model->Free();
    copy->Free();
    cube->Free();
    ReadComponentResource(back.get(), text);
    auto* box = dynamic_cast<TKorvaneCube*>(back->FindComponent("Box"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->MaterialSource(), nullptr);
    EXPECT_EQ(box->MaterialSource()->Name(), "Paint");
}

// A model shown from a package whose package is then removed from its
// manager: the node lets go of the freed model, the next frame shows the
// background, and stepping its clips, drawing and freeing read nothing freed
// (the sanitizer build).
TEST_F(ModelRender, AModelWhosePackageIsRemovedDrawsNothingMore)
{
    const std::string path = Folder.Path("cubes.kvr");
    TKorvaneKVRExporter::SaveModelDefToFile(TwoCubes().get(), path, TKorvaneKVRFormat::BSONFormat,
                                            {TKorvaneKVROption::Zipped});
    auto* manager = new TKorvaneAssetsManager(Form);
    TKorvaneLoader::LoadUndefinedModelDefFromFile(manager->AddEmptyPackage("Shapes"), path);
    auto* model = new TKorvaneModel(Form);
    model->SetParent(Vp);
    model->SetPackageName("Shapes");
    model->SetSource("cubes.kvr");
    model->SetAssetsManager(manager);
    ASSERT_EQ(model->Meshes().size(), 2u);
    Camera->SetTarget(model);
    ASSERT_NE(model->AnimationManager()->PlayAnimation("Lift"), nullptr);
    Vp->RenderManual();
    ASSERT_TRUE(test::NearColor(Pixel(64 + 28, 64), Red, 3)) << Text(Pixel(64 + 28, 64));
    ASSERT_TRUE(test::NearColor(Pixel(64 - 28, 64), Green, 3)) << Text(Pixel(64 - 28, 64));

    manager->RemovePackage("Shapes");
    EXPECT_EQ(model->ModelDef(), nullptr);
    EXPECT_TRUE(model->Meshes().empty());
    TAnimator::Step();
    Vp->RenderManual();
    for (int x = 0; x < 128; x += 4)
        EXPECT_TRUE(test::NearColor(Pixel(x, 64), Black, 3)) << x << " " << Text(Pixel(x, 64));
    model->Free();
    Vp->RenderManual();
}

TEST_F(ModelRender, AMeshDrawsTheBakedFrameOfThePlayingClip)
{
    TManualClock clock; // no time passes between frames
    TDefaultClockScope scope(&clock);
    TKorvaneModel* model = LoadCubes();
    ASSERT_NE(model, nullptr);
    TAnimationDef* lift = model->ModelDef()->FindAnimationById("Lift");
    ASSERT_NE(lift, nullptr);
    if (lift->FrameCount() == 0) lift->PrepareAnimationData();
    ASSERT_EQ(lift->FrameCount(), 60);
    // The baked pose has the red cube 1.5 units up (up is -Y on the screen).
    TShiftBaking baking(model->ModelDef(), "Red", TPoint3D(0, -1.5f, 0));
    lift->Cache(&baking);
    ASSERT_EQ(lift->BufferingState(), TAnimationBufferingState::Ready);

    // A baked clip that does not play is not drawn.
    Vp->RenderManual();
    EXPECT_TRUE(test::NearColor(Pixel(100, 64), Red, 3)) << Text(Pixel(100, 64));

    TKorvaneAnimation* clip = model->AnimationManager()->PlayAnimation("Lift");
    ASSERT_NE(clip, nullptr);
    clip->SetFixedCacheFrame(0);
    Vp->RenderManual();
    std::string column;
    for (int y = 0; y < 128; y += 8) column += Text(Pixel(100, y)) + " ";
    EXPECT_TRUE(test::NearColor(Pixel(100, 64), Black, 3)) << column;
    EXPECT_TRUE(test::NearColor(Pixel(100, 30), Red, 3)) << column;
    // The green cube's frame is its own shape, where it was.
    EXPECT_TRUE(test::NearColor(Pixel(28, 64), Green, 3)) << Text(Pixel(28, 64));
    EXPECT_TRUE(test::NearColor(Pixel(28, 30), Black, 3)) << Text(Pixel(28, 30));

    // Stopped, the clip has moved the node to its last key (one unit up),
    // and the mesh draws its own shape there, not the baked one.
    clip->Stop();
    Vp->RenderManual();
    column.clear();
    for (int y = 0; y < 128; y += 8) column += Text(Pixel(100, y)) + " ";
    EXPECT_TRUE(test::NearColor(Pixel(100, 64), Black, 3)) << column;
    EXPECT_TRUE(test::NearColor(Pixel(100, 48), Red, 3)) << column;
}

TEST_F(ModelRender, ASkinnedBarPosedAtItsClipsMidpointDrawsBent)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    TKorvaneModel* model = Load(SkinnedBar().get(), "leg.kvr");
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->GetFirstArmature(), nullptr);
    ASSERT_EQ(model->GetFirstArmature()->Meshes().size(), 1u);
    // Screen pixels of a model point on the plane z = 0; up on the screen is -Y.
    const float unit = 23.3f;
    auto at = [&](float AX, float AY) { return Pixel(int(64 + AX * unit), int(64 + AY * unit)); };
    auto column = [&](float AX) {
        std::string text;
        for (int y = 0; y < 128; y += 8) text += Text(Pixel(int(64 + AX * unit), y)) + " ";
        return text;
    };

    // At rest the bar lies straight.
    Vp->RenderManual();
    EXPECT_TRUE(test::NearColor(at(-1.5f, 0), Red, 3)) << column(-1.5f);
    EXPECT_TRUE(test::NearColor(at(1.5f, 0), Red, 3)) << column(1.5f);

    // Half a second into the one-second clip the knee stands at a right
    // angle: the right half turned about the knee at the origin.
    const float side = DrawKneelHalfway(model, clock);
    EXPECT_TRUE(test::NearColor(at(-1.5f, 0), Red, 3)) << column(-1.5f);
    EXPECT_TRUE(test::NearColor(at(0, side * 1.5f), Red, 3)) << column(0);
    EXPECT_TRUE(test::NearColor(at(1.5f, 0), Black, 3)) << column(1.5f);
    EXPECT_TRUE(test::NearColor(at(0.9f, 0), Black, 3)) << column(0.9f);
    EXPECT_TRUE(test::NearColor(at(0, -side * 1.5f), Black, 3)) << column(0);
}

TEST_F(ModelRender, ASkinnedBarDrawsItsSkinAfterAnotherClipWasBaked)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    TOwned<TModelDef> def = SkinnedBar();
    // A clip that holds the knee straight, baked before "Kneel" plays on the
    // CPU: the baking made the bar's definition static.
    const TMatrix3D along = TMatrix3D::CreateTranslation({2, 0, 0});
    test::AddTransformClip(def.get(), "Stand", def->FindJointById("Knee"), 1, {{0, along}, {1, along}}, false);
    TKorvaneModel* model = Load(def.get(), "baked.kvr");
    ASSERT_NE(model, nullptr);
    model->ModelDef()->CacheAnimations({TValue::From(std::string("Stand"))},
                                       {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed},
                                       model);
    ASSERT_EQ(model->ModelDef()->FindAnimationById("Stand")->BufferingState(), TAnimationBufferingState::Ready);
    const float unit = 23.3f;
    auto at = [&](float AX, float AY) { return Pixel(int(64 + AX * unit), int(64 + AY * unit)); };
    Vp->RenderManual();
    EXPECT_TRUE(test::NearColor(at(1.5f, 0), Red, 3)) << Text(at(1.5f, 0));

    // Half a second into "Kneel" the skin is bent, and drawn so.
    const float side = DrawKneelHalfway(model, clock);
    EXPECT_TRUE(test::NearColor(at(0, side * 1.5f), Red, 3)) << Text(at(0, side * 1.5f));
    EXPECT_TRUE(test::NearColor(at(1.5f, 0), Black, 3)) << Text(at(1.5f, 0));
}

TEST_F(ModelRender, ASkinnedModelAnimatesFrameByFrameInTheViewport)
{
    TManualClock clock;
    TDefaultClockScope scope(&clock);
    TKorvaneModel* model = Load(SkinnedBar().get(), "walk.kvr");
    ASSERT_NE(model, nullptr);
    const float unit = 23.3f;
    // The pixel of the point ADistance from the knee along the lower leg turned by ATurn.
    auto along = [&](float ADistance, float ATurn) {
        const TPoint3D p = TPoint3D(ADistance, 0, 0) * TMatrix3D::CreateRotationZ(ATurn);
        return Pixel(int(64 + p.X * unit), int(64 + p.Y * unit));
    };
    const float quarter = float(std::numbers::pi / 2);
    // The frames are read from the viewport's bitmap: the painter paints nothing.
    viewport_detail::TNullPainter painter;
    ASSERT_NE(model->AnimationManager()->PlayAnimation("Kneel"), nullptr);
    // Every painted frame first moves the clip to the frame's time.
    for (int frame = 0; frame < 15; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        Vp->PaintTo(painter);
    }
    // A quarter of a second in, halfway between the keys: the blended
    // matrix points the lower leg at half the right angle (shortened to
    // about 0.7 of its length).
    EXPECT_TRUE(test::NearColor(along(1.0f, quarter / 2), Red, 3)) << Text(along(1.0f, quarter / 2));
    EXPECT_TRUE(test::NearColor(along(1.5f, 0), Black, 3)) << Text(along(1.5f, 0));
    EXPECT_TRUE(test::NearColor(along(1.5f, quarter), Black, 3)) << Text(along(1.5f, quarter));
    for (int frame = 0; frame < 15; ++frame) {
        clock.Advance(TClock::TicksPerSecond / 60);
        Vp->PaintTo(painter);
    }
    EXPECT_TRUE(test::NearColor(along(1.5f, quarter), Red, 3)) << Text(along(1.5f, quarter));
    EXPECT_TRUE(test::NearColor(along(1.0f, quarter / 2), Black, 3)) << Text(along(1.0f, quarter / 2));
}

TEST_F(ModelRender, ShownJointsDrawCubesAndLinesBelowTheRootsChildren)
{
    TKorvaneModel* model = Load(SkinnedBar().get(), "joints.kvr");
    ASSERT_NE(model, nullptr);
    auto* bar = dynamic_cast<TKorvaneMesh*>(model->FindControlByDeepSearch("Bar"));
    ASSERT_NE(bar, nullptr);
    bar->SetVisible(false);
    const float unit = 23.3f;
    // Row 64 runs along the bones, row 67 through the cubes beside the lines.
    auto at = [&](float AX, int AY = 64) { return Pixel(int(64 + AX * unit), AY); };
    auto row = [&](int AY) {
        std::string text;
        for (int x = 0; x < 128; x += 4) text += Text(Pixel(x, AY)) + " ";
        return text;
    };
    // Hidden joints draw nothing.
    Vp->RenderManual();
    for (float x : {-2.0f, -1.0f, 0.0f, 1.0f, 2.0f}) EXPECT_TRUE(test::NearColor(at(x), Black, 3)) << row(64);

    model->SetShowJoints(true);
    model->SetJointsColor(0xFF0000FF);
    for (const auto& [def, joint] : model->GetFirstArmature()->JointMap()) joint->SetJointRenderSize({0.5f, 0.5f, 0.5f});
    Vp->RenderManual();
    // The cubes are shaded, so their colour is blue of some brightness.
    auto blue = [](const TRGBA& C) { return C[2] > 100 && C[0] < 40 && C[1] < 40; };
    for (float x : {-2.0f, 0.0f, 2.0f}) EXPECT_TRUE(blue(at(x, 67))) << x << ": " << row(67);
    EXPECT_TRUE(test::NearColor(at(-1, 67), Black, 3)) << row(67);
    // The toe's parent is the knee, whose parent is the root: a line joins
    // toe and knee; the knee hangs from the root and draws none.
    const TRGBA White{255, 255, 255, 255};
    EXPECT_TRUE(test::NearColor(at(1), White, 3)) << row(64);
    EXPECT_TRUE(test::NearColor(at(-1), Black, 3)) << row(64);
}

} // namespace
} // namespace korvane
