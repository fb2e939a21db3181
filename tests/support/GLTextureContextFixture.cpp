#include "GLTextureContextFixture.h"

#include <epoxy/gl.h>

#include "Platform.OpenGL.h"

namespace korvane::test {

void GLTextureContextFixture::SetUp()
{
    ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    // A test's own clear obeys the write masks: a frame drawn before may have
    // left depth writes off, and the depth would never be cleared.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(~0u);
    // Set behind the context's record of GL state: it reads them anew.
    NotifyGLStateChangedElsewhere();
    FTexture = std::make_unique<TTexture>();
    FTexture->SetSize(FSide, FSide);
    FContext.reset(
        static_cast<TKorvaneContext*>(TContextManager::CreateFromTexture(FTexture.get(), TMultisample::None, true)));
    FFrame = std::make_unique<OffscreenFramebuffer>(FSide, FSide);
}

void GLTextureContextFixture::TearDown()
{
    FFrame.reset();
    FContext.reset();
    FTexture.reset();
}

} // namespace korvane::test
