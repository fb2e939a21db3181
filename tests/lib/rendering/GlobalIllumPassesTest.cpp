// The voxelize and the global-illumination pass on real GL: the sizes and
// clamps of the voxel volume, the two uniform blocks against the compiled
// programs, the voxels a known quad and a known cube leave in the 3D texture
// (read back whole), and whole frames of a viewport with global illumination
// on, read back from the frame bitmap and from the pass's own output.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "GLTestHarness.h"
#include "Korvane.Camera.h"
#include "Korvane.Context.Shader.h"
#include "Korvane.Controller.Passes.GlobalIllumBlur.h"
#include "Korvane.Controller.Passes.GlobalIllumination.h"
#include "Korvane.Controller.Passes.Voxelize.h"
#include "Korvane.Cube.h"
#include "Korvane.Group.h"
#include "Korvane.Light.h"
#include "Korvane.Material.Lambert.h"
#include "Korvane.Plane.h"
#include "Korvane.Viewport.h"
#include "Platform.Forms.h"
#include "PassSceneSupport.h"
#include "RenderingTestSupport.h"
#include "TestHelpers.h"

namespace korvane {
namespace {

using test::Owned;

// A uniform of a linked program's block and where the host structure keeps it.
struct TUniformMember {
    std::string Name;
    size_t HostOffset;
};

// Each member is in AProgram's uniform block at the offset the host gives it.
void ExpectUniformOffsets(GLuint AProgram, const std::vector<TUniformMember>& AMembers)
{
    for (const TUniformMember& m : AMembers) {
        const char* name = m.Name.c_str();
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(AProgram, 1, &name, &index);
        if (index == GL_INVALID_INDEX) {
            ADD_FAILURE() << "no uniform " << m.Name;
            continue;
        }
        GLint offset = -1;
        glGetActiveUniformsiv(AProgram, 1, &index, GL_UNIFORM_OFFSET, &offset);
        EXPECT_EQ(size_t(offset), m.HostOffset) << m.Name;
    }
}

// =====================================================================================
// Sizes and clamps

TEST(VoxelSizes, TheDetailStepsDownUntilTheVolumeFitsTheLargest3DTexture)
{
    struct Case {
        int MaxSize, Detail, Size, DetailAfter;
    } cases[] = {
        {2048, 5, 256, 5}, // 8 x 256 = 2048 fits
        {1024, 5, 128, 3}, // 192 x 8 does not, 128 x 8 does
        {128, 5, 32, 0},   // nothing fits: the smallest volume, detail 0
        {4096, 7, 512, 7}, {2048, 2, 64, 2}, {2048, 4, 192, 4},
        {2048, 0, 64, 0},  // off stays off
        {2048, -3, 64, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.MaxSize << ", detail " << c.Detail);
        int detail = c.Detail;
        EXPECT_EQ(TKorvaneRenderPassVoxelize::GetVoxelSizeForMaxSize(c.MaxSize, detail), c.Size);
        EXPECT_EQ(detail, c.DetailAfter);
    }
    // Without a context the table answers and the detail stays.
    int detail = 6;
    EXPECT_EQ(TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(nullptr, detail), 384);
    EXPECT_EQ(detail, 6);
}

class VoxelizePass : public ::testing::Test {
protected:
    void SetUp() override
    {
        Viewport.reset(new test::TTestViewport(64, 48));
        Pass.reset(TKorvaneRenderPassController::Create<TKorvaneRenderPassVoxelize>(Viewport.get(), "voxelize"));
    }

    Owned<test::TTestViewport> Viewport;
    Owned<TKorvaneRenderPassVoxelize> Pass;
};

TEST(VoxelSizes, TheVoxelSizeIsRoundedDownAndCapped)
{
    struct Case {
        int Value, MaxSize, Stored;
    } cases[] = {
        {100, 4096, 96}, {1000, 4096, 512}, {64, 4096, 64}, {63, 4096, 32}, {512, 16384, 512},
        {1000, 2048, 256}, // a deeper volume than the GPU's largest 3D texture cannot be made
        {300, 2000, 224},  // 2000 / 8 = 250, rounded down
        {0, 4096, 0},      {31, 4096, 0}, {-64, 4096, -64}, // nothing left: the setter refuses these
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKorvaneRenderPassVoxelize::ClampVoxelSize(c.Value, c.MaxSize), c.Stored)
            << c.Value << " on " << c.MaxSize;
}

TEST_F(VoxelizePass, TheVoxelSizeIsStoredWithItsVolumeAndNeverEmpty)
{
    const int largest = std::min(512, TKorvaneContext::MaxTexture3DSize() / 8 / 32 * 32);
    struct Case {
        int Value, Stored;
    } cases[] = {
        {100, 96}, {1000, largest}, {64, 64},
        {0, 32},   // refused: the size before (32) stays
        {31, 32},  // rounds to nothing: refused
        {-64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        Pass->SetVoxelSize(32);
        Pass->SetVoxelSize(c.Value);
        EXPECT_EQ(Pass->VoxelSize(), c.Stored);
        // The volume follows: N x N x 8N.
        ASSERT_NE(Pass->Voxels(), nullptr);
        TTexture* volume = Pass->GetTexture3D();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->Width(), c.Stored);
        EXPECT_EQ(volume->Height(), c.Stored);
        EXPECT_EQ(static_cast<TKorvaneTexture*>(volume)->Depth, 8 * c.Stored);
        EXPECT_EQ(Pass->Renderer()->Size(), TPoint(c.Stored, c.Stored));
    }
}

TEST_F(VoxelizePass, TheFocalLengthIsClampedAndOnlyTrianglesAreDrawn)
{
    for (auto [value, stored] : {std::pair{0.5f, 1.0f}, {80.0f, 50.0f}, {10.0f, 10.0f}, {-3.0f, 1.0f}}) {
        Pass->SetFocalLength(value);
        EXPECT_FLOAT_EQ(Pass->FocalLength(), stored) << value;
    }
    EXPECT_TRUE(Pass->IsPrimitivesKindSupported(TPrimitivesKind::Triangles));
    EXPECT_FALSE(Pass->IsPrimitivesKindSupported(TPrimitivesKind::Lines));
    EXPECT_FALSE(Pass->IsPrimitivesKindSupported(TPrimitivesKind::Points));
    // Level scales: half-sizes of the eight cubes, level 7 for anything above.
    const float scales[] = {2, 4, 8, 16, 32, 48, 64, 128, 128};
    for (int level = 0; level < 9; ++level)
        EXPECT_FLOAT_EQ(TKorvaneRenderPassVoxelize::LevelSceneScale(level), scales[level]) << level;
}

// =====================================================================================
// Whole frames of a viewport with global illumination

class GlobalIllumFrame : public ::testing::Test {
protected:
    static constexpr int Width = 96, Height = 72;

    void SetUp() override
    {
        Vp = test::NewForwardViewport(Form, Width, Height, 0xFF000000);
        Vp->SetFXAA(0);
        Vp->SetGlobalIllumSoftness(0);
        Vp->ForceResize();
        Camera = new TKorvaneCamera(Form);
        Camera->SetParent(Vp);
        Material.reset(test::NewWhiteMaterial(nullptr, 0xFFC0C0C0));
        Vp->SetCamera(Camera);
        Vp->SetUsingDesignCamera(false);
    }
    void TearDown() override { test::EndHeadlessApplication(true); }

    TKorvaneLight* AddLight(const TPoint3D& APosition)
    {
        TKorvaneLight* light = test::AddPointLight(Form, Vp, APosition);
        light->SetLinearAttenuation(0);
        light->SetQuadraticAttenuation(0);
        return light;
    }
    template <class T>
    T* AddMesh(const TPoint3D& APosition, float AWidth, float AHeight, float ADepth)
    {
        auto* mesh = new T(Form);
        mesh->SetParent(Vp);
        mesh->SetWidth(AWidth);
        mesh->SetHeight(AHeight);
        mesh->SetDepth(ADepth);
        mesh->Position().SetPoint(APosition);
        mesh->SetMaterialSource(Material.get());
        return mesh;
    }
    TForwardRenderer* Renderer() const { return dynamic_cast<TForwardRenderer*>(Vp->MainPassRenderer()); }
    // The renderer takes the viewport's lights and settings when it is sized.
    void Render()
    {
        Vp->ForceResize();
        Vp->RenderManual();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    // The whole voxel volume, RGBA bytes, x fastest, then y, then z.
    struct TVolume {
        int N = 0;
        std::vector<uint8_t> Bytes;
        const uint8_t* At(int AX, int AY, int AZ) const
        {
            return &Bytes[((size_t(AZ) * N + size_t(AY)) * N + size_t(AX)) * 4];
        }
        // The voxels of slab ALevel (z within the slab) that were written.
        std::set<std::tuple<int, int, int>> Written(int ALevel) const
        {
            std::set<std::tuple<int, int, int>> result;
            for (int z = 0; z < N; ++z)
                for (int y = 0; y < N; ++y)
                    for (int x = 0; x < N; ++x)
                        if (At(x, y, ALevel * N + z)[3] != 0) result.insert({x, y, z});
            return result;
        }
    };
    TVolume ReadVolume() const
    {
        TKorvaneRenderPassVoxelize* voxelize = Renderer()->VoxelizeCtrl();
        TTexture* texture = voxelize->GetTexture3D();
        TVolume volume;
        volume.N = voxelize->VoxelSize();
        volume.Bytes.resize(size_t(volume.N) * volume.N * volume.N * 8 * 4);
        glGetTextureImage(GLuint(texture->Handle()), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(volume.Bytes.size()),
                          volume.Bytes.data());
        return volume;
    }
    std::vector<uint8_t> FrameRGBA() const { return Vp->FrameBitmap()->ToRGBA(); }

    TForm* Form = nullptr;
    TKorvaneViewport* Vp = nullptr;
    TKorvaneCamera* Camera = nullptr;
    Owned<TKorvaneLambertMaterialSource> Material;
};

// The voxel centre sits at the world origin: the camera stands 5 units
// away, closer than the focal length. At detail 1 (N = 32) level 0 covers
// [-2, 2], a voxel of 1/8 unit. The meshes sit a quarter voxel off the voxel
// grid, so that no edge and no face falls on a voxel boundary and the
// rasterisation leaves no choice: the expected voxels are exact.
class Voxelizing : public GlobalIllumFrame {
protected:
    void SetUp() override
    {
        GlobalIllumFrame::SetUp();
        Camera->Position().SetPoint({0, 0, -5});
        auto* origin = new TKorvaneGroup(Form);
        origin->SetParent(Vp);
        Camera->SetTarget(origin);
        Vp->SetGlobalIllumDetail(1);
        AddLight({0, 0, -4});
    }
};

TEST_F(Voxelizing, AQuadAtLevelZeroFillsOnlySlabZeroAndEachLevelItsOwnSlab)
{
    // A 2 x 2 quad facing the camera: [-0.5, 0.5] of level 0, voxels 8 .. 23
    // across and voxel 16 in depth.
    AddMesh<TKorvanePlane>({0, 0, 0.03f}, 2, 2, 0.01f);
    Render();
    TKorvaneRenderPassVoxelize* voxelize = Renderer()->VoxelizeCtrl();
    ASSERT_NE(voxelize, nullptr);
    ASSERT_EQ(voxelize->VoxelSize(), 32);
    EXPECT_NEAR(voxelize->VoxelCenter().Length(), 0.0f, 1e-4f);

    voxelize->Iterations = 1;
    Render();
    TVolume volume = ReadVolume();
    std::set<std::tuple<int, int, int>> expected;
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) expected.insert({x, y, 16});
    EXPECT_EQ(volume.Written(0), expected);
    for (int level = 1; level < 8; ++level) EXPECT_TRUE(volume.Written(level).empty()) << level;
    // Lit and opaque.
    const uint8_t* voxel = volume.At(16, 16, 16);
    EXPECT_GT(int(voxel[0]) + voxel[1] + voxel[2], 0);
    EXPECT_EQ(voxel[3], 255);

    // All eight levels: level k shows the quad at 1 / 2^k of its size, each
    // in its own slab (levels 0 .. 3 cover whole voxels of it).
    voxelize->Iterations = 8;
    Render();
    volume = ReadVolume();
    struct Level {
        int Lo, Hi; // voxels across, inclusive
    } levels[] = {{8, 23}, {12, 19}, {14, 17}, {15, 16}};
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        std::set<std::tuple<int, int, int>> expectedLevel;
        for (int y = levels[level].Lo; y <= levels[level].Hi; ++y)
            for (int x = levels[level].Lo; x <= levels[level].Hi; ++x) expectedLevel.insert({x, y, 16});
        EXPECT_EQ(volume.Written(level), expectedLevel);
    }
}

// A voxel size as large as the GPU's largest 3D texture asks for a volume
// eight times deeper than the GPU can make: the pass takes the largest size
// that fits and voxelizes into it.
TEST_F(Voxelizing, AVoxelSizeBeyondTheLargest3DTextureIsCappedAndThePassRuns)
{
    AddMesh<TKorvanePlane>({0, 0, 0.03f}, 2, 2, 0.01f);
    Render();
    TKorvaneRenderPassVoxelize* voxelize = Renderer()->VoxelizeCtrl();
    ASSERT_NE(voxelize, nullptr);
    const int largest = TKorvaneContext::MaxTexture3DSize();
    const int capped = std::min(TKorvaneRenderPassVoxelize::MaxVoxelSize, largest / 8 / 32 * 32);
    voxelize->SetVoxelSize(largest);
    EXPECT_EQ(voxelize->VoxelSize(), capped);
    voxelize->Iterations = 1;
    Vp->RenderManual();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(voxelize->VoxelSize(), capped);
    TTexture* texture = voxelize->GetTexture3D();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), capped);
    EXPECT_EQ(static_cast<TKorvaneTexture*>(texture)->Depth, 8 * capped);
    // The quad crosses the middle of level 0; a corner of the volume stays empty.
    auto voxel = [&](int AX, int AY, int AZ) {
        std::array<uint8_t, 4> bytes{};
        glGetTextureSubImage(GLuint(texture->Handle()), 0, AX, AY, AZ, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             GLsizei(bytes.size()), bytes.data());
        return bytes;
    };
    const int depth = int((0.03 + 2) / 4 * capped); // level 0 spans [-2, 2]
    EXPECT_EQ(voxel(capped / 2, capped / 2, depth)[3], 255);
    EXPECT_EQ(voxel(1, 1, 1)[3], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Voxelizing, ACubeFillsTheVoxelsOfItsSurfaceAndNoOthers)
{
    // A cube of edge 2 spanning [-0.97, 1.03] on every axis: voxels 8.24 ..
    // 24.24 of level 0. Each face lies in voxel 8 or 24 of its axis and covers
    // the voxel centres 8.5 .. 23.5 of the other two.
    AddMesh<TKorvaneCube>({0.03f, 0.03f, 0.03f}, 2, 2, 2);
    Render();
    const TVolume volume = ReadVolume();
    std::set<std::tuple<int, int, int>> expected;
    for (int face : {8, 24})
        for (int a = 8; a < 24; ++a)
            for (int b = 8; b < 24; ++b) {
                expected.insert({face, a, b});
                expected.insert({a, face, b});
                expected.insert({a, b, face});
            }
    const std::set<std::tuple<int, int, int>> written = volume.Written(0);
    // No tolerance is needed: with every face a quarter voxel off the grid
    // each voxel is in or out by a quarter voxel at least.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_EQ(written, expected);
    // The inside stays empty.
    EXPECT_EQ(volume.At(16, 16, 16)[3], 0);
}

TEST_F(Voxelizing, TheBlockIs1216BytesAndAtMostEightLightsReachIt)
{
    AddMesh<TKorvanePlane>({0, 0, 0.03f}, 2, 2, 0.01f);
    // Eleven lights with the one of the fixture; the second and fifth of
    // the ten added are off.
    for (int i = 1; i <= 10; ++i) {
        TKorvaneLight* light = AddLight({0, float(i), -4});
        light->SetIntensity(float(i) / 10);
        if (i == 2 || i == 5) light->SetEnabled(false);
    }
    Render();
    TVoxelizeMaterial* material = Renderer()->VoxelizeCtrl()->VoxelizeMaterial();
    const TVoxelizeShaderData& data = material->ShaderData();
    ASSERT_EQ(data.NumberOfLights, 8);
    const float expected[8] = {1, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(data.Lights[i].Intensity, expected[i]) << i;

    TKorvaneContext* context = Renderer()->VoxelizeCtrl()->Renderer()->KorvaneContext();
    TShaderProgram* program = context->GetProgram(material->VertexShader(), material->PixelShader());
    ASSERT_NE(program, nullptr);
    const GLuint prog = GLuint(program->Prog());
    const GLuint block = glGetUniformBlockIndex(prog, "VoxelizeShaderData");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, 1216);

    const size_t lights = offsetof(TVoxelizeShaderData, Lights);
    std::vector<TUniformMember> members = {
        {"_Material._DiffuseColor", offsetof(TVoxelMaterial, DiffuseColor)},
        {"_Material._SpecularColor", offsetof(TVoxelMaterial, SpecularColor)},
        {"_Material._DiffuseReflectivity", offsetof(TVoxelMaterial, DiffuseReflectivity)},
        {"_Material._SpecularReflectivity", offsetof(TVoxelMaterial, SpecularReflectivity)},
        {"_Material._Emissivity", offsetof(TVoxelMaterial, Emissivity)},
        {"_Material._Transparency", offsetof(TVoxelMaterial, Transparency)},
        {"_TextureOffset", offsetof(TVoxelizeShaderData, TextureOffset)},
        {"_NumberOfLights", offsetof(TVoxelizeShaderData, NumberOfLights)},
    };
    const std::pair<const char*, size_t> fields[] = {
        {"_LightType", offsetof(TKorvaneShaderLight, LightType)},
        {"_Position", offsetof(TKorvaneShaderLight, Position)},
        {"_Direction", offsetof(TKorvaneShaderLight, Direction)},
        {"_Ambient", offsetof(TKorvaneShaderLight, Ambient)},
        {"_Diffuse", offsetof(TKorvaneShaderLight, Diffuse)},
        {"_Specular", offsetof(TKorvaneShaderLight, Specular)},
        {"_Scattering", offsetof(TKorvaneShaderLight, Scattering)},
        {"_SpotCutOff", offsetof(TKorvaneShaderLight, SpotCutoff)},
        {"_SpotCosCutoff", offsetof(TKorvaneShaderLight, SpotCosCutoff)},
        {"_SpotExponent", offsetof(TKorvaneShaderLight, SpotExponent)},
        {"_ConstantAttenuation", offsetof(TKorvaneShaderLight, ConstantAttenuation)},
        {"_LinearAttenuation", offsetof(TKorvaneShaderLight, LinearAttenuation)},
        {"_QuadraticAttenuation", offsetof(TKorvaneShaderLight, QuadraticAttenuation)},
        {"_Intensity", offsetof(TKorvaneShaderLight, Intensity)},
        {"_Enabled", offsetof(TKorvaneShaderLight, Enabled)},
    };
    for (int light : {0, 7})
        for (const auto& [name, offset] : fields)
            members.push_back({"_Lights[" + std::to_string(light) + "]." + name,
                               lights + sizeof(TKorvaneShaderLight) * light + offset});
    ExpectUniformOffsets(prog, members);
}

// A floor in the XZ plane (up is -Y), a cube 3 units above its centre and a
// point light 100 units straight above: the cube's shadow falls around the
// floor's centre. The light is far, so that the shadow cone weighs the voxels
// right at its start (the floor's own) very little and occluders a few units
// up a lot. The light scatters nothing unless a test says so.
class GlobalIllumination : public GlobalIllumFrame {
protected:
    void SetUp() override
    {
        GlobalIllumFrame::SetUp();
        Camera->Position().SetPoint({0, -8, -8});
        auto* origin = new TKorvaneGroup(Form);
        origin->SetParent(Vp);
        Camera->SetTarget(origin);
        Floor = AddMesh<TKorvanePlane>({0, 0, 0}, 16, 16, 0.01f);
        Floor->RotationAngle().SetX(-90);
        Occluder = AddMesh<TKorvaneCube>({0, -3, 0}, 2, 2, 2);
        Light = AddLight({0, -100, 0});
        Light->SetScatteringValue(TKorvaneLight::ScatteringIntensityIndex, 0);
        Vp->SetShadowStrength(1);
        Vp->SetReflectionStrength(0);
    }

    // What the G-buffer holds at every pixel, rows bottom first.
    struct TSurface {
        std::vector<float> Positions; // RGBA
        std::vector<float> Normals;   // RGB
        bool IsFloor(size_t APixel) const
        {
            return std::abs(Normals[APixel * 3 + 1]) > 0.5f && std::abs(Positions[APixel * 4 + 1]) < 0.05f;
        }
        float X(size_t APixel) const { return Positions[APixel * 4]; }
        float Z(size_t APixel) const { return Positions[APixel * 4 + 2]; }
    };
    TSurface ReadSurface() const
    {
        TSurface surface;
        const TTexture* position = Renderer()->PositionTexture();
        const size_t pixels = size_t(position->Width()) * position->Height();
        surface.Positions.resize(pixels * 4);
        surface.Normals.resize(pixels * 3);
        glGetTextureImage(GLuint(position->Handle()), 0, GL_RGBA, GL_FLOAT,
                          GLsizei(surface.Positions.size() * sizeof(float)), surface.Positions.data());
        glGetTextureImage(GLuint(Renderer()->NormalsTexture()->Handle()), 0, GL_RGB, GL_FLOAT,
                          GLsizei(surface.Normals.size() * sizeof(float)), surface.Normals.data());
        return surface;
    }
    // The composited frame, rows bottom first like the G-buffer.
    std::vector<std::array<uint8_t, 4>> Composite() const
    {
        return test::TexturePixels(Renderer()->CompositeTexture()->Texture());
    }
    std::vector<std::array<uint8_t, 4>> GlobalIllumOutput() const
    {
        return test::TexturePixels(Renderer()->GlobalIllumCtrl()->GetOutputTexture());
    }

    TKorvanePlane* Floor = nullptr;
    TKorvaneCube* Occluder = nullptr;
    TKorvaneLight* Light = nullptr;
};

TEST_F(GlobalIllumination, AnOccluderDarkensTheFloorBelowItAndNothingElse)
{
    Vp->SetGlobalIllumDetail(0);
    Render();
    const auto off = Composite();
    Vp->SetGlobalIllumDetail(1);
    Render();
    ASSERT_EQ(Renderer()->GlobalIllumCtrl()->FrameCount(), 1u);
    const auto on = Composite();
    const TSurface surface = ReadSurface();
    ASSERT_EQ(on.size(), off.size());
    ASSERT_EQ(surface.Normals.size(), on.size() * 3);

    int below = 0, far = 0;
    double belowOn = 0, belowOff = 0, darkest = 1;
    for (size_t i = 0; i < on.size(); ++i) {
        if (!surface.IsFloor(i)) continue;
        const float x = surface.X(i), z = surface.Z(i);
        if (std::abs(x) < 0.5f && std::abs(z) < 0.5f) {
            ++below;
            const double pixelOn = on[i][0] + on[i][1] + on[i][2], pixelOff = off[i][0] + off[i][1] + off[i][2];
            belowOn += pixelOn;
            belowOff += pixelOff;
            if (pixelOff > 0) darkest = std::min(darkest, pixelOn / pixelOff);
        } else if (x * x + z * z > 16) {
            ++far;
            // Far from the cube only the floor's own voxels lie on the cone,
            // weighed below one step of 8 bits by the light's distance.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(on[i][c], off[i][c], 2) << "pixel " << i << " channel " << c;
        }
    }
    ASSERT_GT(below, 10);
    ASSERT_GT(far, 100);
    ASSERT_GT(belowOff, below * 60.0) << "the floor is lit";
    // The shadow's alpha is at most 0.95 x 0.4 x the shadow strength (1): at
    // most 38 % of the light, at full occlusion. The volume holds surfaces
    // only, so a cone straight up through the cube meets two faces, a voxel
    // or two of each, weighed by their distance: a few per cent of the
    // light, everywhere below the cube.
    EXPECT_LT(belowOn, 0.97 * belowOff);
    EXPECT_LT(darkest, 0.96);
}

TEST_F(GlobalIllumination, WithoutReflectionStrengthNoReflectionIsTraced)
{
    // A reflection cone weighs what it meets by the square root of its
    // distance: what the floor reflects is a lit ceiling 10 units up (a thick
    // slab, so that its lit underside keeps voxels of its own), with a light
    // under it.
    auto* ceiling = AddMesh<TKorvaneCube>({0, -12, 0}, 40, 2, 40);
    AddLight({0, -6, 0})->SetScatteringValue(TKorvaneLight::ScatteringIntensityIndex, 0);
    Light->SetScatteringValue(TKorvaneLight::ScatteringIntensityIndex, 1);
    Vp->SetGlobalIllumDetail(1);
    Vp->SetReflectionStrength(0);
    Render();
    const auto withoutReflection = GlobalIllumOutput();

    // Scattering only: the volume is empty, so a reflection adds nothing.
    Vp->SetReflectionStrength(1);
    Render();
    TKorvaneRenderPassVoxelize* voxelize = Renderer()->VoxelizeCtrl();
    for (TControl3D* mesh : std::initializer_list<TControl3D*>{Floor, Occluder, ceiling}) voxelize->IgnoreControl(mesh);
    Render();
    const auto scatteringOnly = GlobalIllumOutput();
    ASSERT_TRUE(ReadVolume().Written(0).empty());

    // And with the scene voxelized, the reflection shows.
    voxelize->IgnoredControls()->Clear();
    Render();
    const auto withReflection = GlobalIllumOutput();

    ASSERT_EQ(withoutReflection.size(), scatteringOnly.size());
    int scattered = 0, reflected = 0;
    for (size_t i = 0; i < scatteringOnly.size(); ++i) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(withoutReflection[i][c], scatteringOnly[i][c]) << "pixel " << i << " channel " << c;
        scattered += scatteringOnly[i][0] + scatteringOnly[i][1] + scatteringOnly[i][2] > 0;
        reflected += withReflection[i][0] + withReflection[i][1] + withReflection[i][2] >
                     scatteringOnly[i][0] + scatteringOnly[i][1] + scatteringOnly[i][2] + 3;
    }
    // The comparison means something: the light scatters somewhere, and a
    // reflection would have changed many pixels.
    EXPECT_GT(scattered, 0);
    EXPECT_GT(reflected, 50);
}

TEST_F(GlobalIllumination, TheBlockIs1328BytesAndAtMostEightLightsReachIt)
{
    for (int i = 1; i <= 9; ++i) {
        TKorvaneLight* light = AddLight({float(i), -50, 0});
        light->SetIntensity(float(i) / 10);
        light->SetScatteringValue(TKorvaneLight::ScatteringIntensityIndex, 0);
        if (i == 3) light->SetEnabled(false);
    }
    Vp->SetGlobalIllumDetail(1);
    Render();
    TKorvaneRenderPassGlobalIllum* gi = Renderer()->GlobalIllumCtrl();
    const TGlobalIllumShaderData& data = gi->GlobalIllumMaterial()->ShaderData();
    EXPECT_EQ(data.GlobalIllum, 1);
    EXPECT_EQ(data.VoxelSize, 32);
    EXPECT_FLOAT_EQ(data.ShadowStrength, 1);
    EXPECT_EQ(data.CanvasSize.X, float(Width));
    ASSERT_EQ(data.NumberOfLights, 8);
    const float expected[8] = {1, 0.1f, 0.2f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(data.Lights[i].Intensity, expected[i]) << i;

    TGlobalIllumMaterial* material = gi->GlobalIllumMaterial();
    TShaderProgram* program =
        gi->Renderer()->KorvaneContext()->GetProgram(material->VertexShader(), material->PixelShader());
    ASSERT_NE(program, nullptr);
    const GLuint prog = GLuint(program->Prog());
    const GLuint block = glGetUniformBlockIndex(prog, "GlobalIllumShaderData");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, 1328);
    const std::vector<TUniformMember> members = {
        {"_ViewMatrix", offsetof(TGlobalIllumShaderData, ViewMatrix)},
        {"_ProjMatrix", offsetof(TGlobalIllumShaderData, ProjMatrix)},
        {"_CanvasSize", offsetof(TGlobalIllumShaderData, CanvasSize)},
        {"_VoxelCenter", offsetof(TGlobalIllumShaderData, VoxelCenter)},
        {"_GlobalIllum", offsetof(TGlobalIllumShaderData, GlobalIllum)},
        {"_VoxelSize", offsetof(TGlobalIllumShaderData, VoxelSize)},
        {"_ShadowStrength", offsetof(TGlobalIllumShaderData, ShadowStrength)},
        {"_Reflection", offsetof(TGlobalIllumShaderData, Reflection)},
        {"_NumberOfLights", offsetof(TGlobalIllumShaderData, NumberOfLights)},
        {"_Lights[0]._LightType", offsetof(TGlobalIllumShaderData, Lights)},
        {"_Lights[7]._Enabled",
         offsetof(TGlobalIllumShaderData, Lights) + 7 * sizeof(TKorvaneShaderLight) + offsetof(TKorvaneShaderLight, Enabled)},
    };
    ExpectUniformOffsets(prog, members);
}

TEST_F(GlobalIllumination, AViewportAtDetailTwoRendersTenFrames)
{
    Vp->SetGlobalIllumDetail(2);
    Vp->SetGlobalIllumSoftness(1);
    Vp->ForceResize();
    for (int frame = 0; frame < 10; ++frame) {
        Vp->RenderManual();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << frame;
    }
    EXPECT_EQ(Renderer()->VoxelizeCtrl()->VoxelSize(), 64);
    EXPECT_EQ(Renderer()->VoxelizeCtrl()->FrameCount(), 10u);
    EXPECT_EQ(Renderer()->GlobalIllumCtrl()->FrameCount(), 10u);
    EXPECT_EQ(Renderer()->GlobalIllumBlurCtrl()->FrameCount(), 10u);
    EXPECT_FALSE(ReadVolume().Written(0).empty());
}

// Changing the detail between frames makes the voxelize pass's renderer
// (and its context) anew: the next frame must run the pass on the new one.
TEST_F(GlobalIllumination, TheDetailChangesBetweenFrames)
{
    for (int detail : {1, 2, 1, 0, 2}) {
        SCOPED_TRACE(detail);
        Vp->SetGlobalIllumDetail(detail);
        Render();
        if (detail == 0) continue;
        EXPECT_EQ(Renderer()->VoxelizeCtrl()->VoxelSize(), detail == 1 ? 32 : 64);
        EXPECT_FALSE(ReadVolume().Written(0).empty());
    }
}

} // namespace
} // namespace korvane
