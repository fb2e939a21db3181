/*
 * Supplies the draw-test helpers: a flat-colour GL program linked once and cached, a material that
 * records the depth and blend state it finds before it binds that program, a fixture that starts
 * each test on a black, depth-cleared frame with zeroed draw-call diagnostics, and a one-triangle
 * draw through the context.
 */
#include "DrawTestSupport.h"

#include <cstring>

#include "Platform.SysUtils.h"
#include "Platform.OpenGL.h"

namespace korvane::test {

GLuint FlatColorProgram()
{
    static GLuint program = 0;
    // The cached name is reused only while it still names a program in the current context;
    // otherwise the program is linked again.
    if (program && glIsProgram(program)) return program;
    program = LinkTestProgram(R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 12) in mat4 a_ModelMatrix;
uniform bool u_Instanced;
void main()
{
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = u_Instanced ? a_ModelMatrix * p : p;
})",
                              R"(#version 430
uniform vec4 u_Color;
layout(location = 0) out vec4 o_Color;
void main() { o_Color = u_Color; })");
    return program;
}

void TColorMaterial::DoApply(TContext3D*)
{
    ++Applied;
    // The state is read before glUseProgram, so each record shows what the context set up for this
    // draw, not what this material changes.
    TAppliedState s;
    s.DepthTest = glIsEnabled(GL_DEPTH_TEST);
    s.Blend0 = glIsEnabledi(GL_BLEND, 0);
    glGetIntegeri_v(GL_BLEND_SRC_RGB, 0, &s.BlendSrcRGB);
    glGetIntegeri_v(GL_BLEND_DST_RGB, 0, &s.BlendDstRGB);
    glGetIntegeri_v(GL_BLEND_SRC_ALPHA, 0, &s.BlendSrcAlpha);
    glGetIntegeri_v(GL_BLEND_DST_ALPHA, 0, &s.BlendDstAlpha);
    States.push_back(s);
    const GLuint program = FlatColorProgram();
    glUseProgram(program);
    NotifyGLStateChangedElsewhere();
    glUniform4f(glGetUniformLocation(program, "u_Color"), Color[0], Color[1], Color[2], Color[3]);
    // The vertex shader uses this flag to choose between a_ModelMatrix * p and the untransformed
    // position.
    glUniform1i(glGetUniformLocation(program, "u_Instanced"), Instanced ? 1 : 0);
}

void TDrawFixture::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(GLTextureContextFixture::SetUp());
    // Black colour and depth 1.0 mean any pixel the triangle misses, such as the corners outside
    // CentreTriangle, reads back as black.
    FContext->Clear({TClearTarget::Color, TClearTarget::Depth}, TAlphaColors::Black, 1.0f, 0);
    TKorvaneContext::ResetDrawCallDiagnostics();
}

void TDrawFixture::TearDown()
{
    GLTextureContextFixture::TearDown();
    // A test may set DesignTimeMode, so it goes back to false here and does not carry into the
    // next test.
    DesignTimeMode = false;
}

void TDrawFixture::DrawTriangle(const std::array<float, 9>& APositions, TMaterial* AMaterial)
{
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    std::memcpy(vertices.Buffer(), APositions.data(), sizeof(float) * 9);
    TIndexBuffer indices(3);
    // Indices 0, 1, 2 draw the three vertices once, in the order given in APositions.
    for (int i = 0; i < 3; ++i) indices.SetIndices(i, uint32_t(i));
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, &vertices, &indices, AMaterial, 1.0f);
}

} // namespace korvane::test
