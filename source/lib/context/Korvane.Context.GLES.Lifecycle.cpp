/*
 * Creates, fills, filters and frees the GL objects behind textures, and compiles and deletes
 * shader stages, for the OpenGL ES context class. Each texture entry point first condenses the
 * texture into a TTextureParams through ParamsOf. A TKorvaneTexture gives its own kind, wraps and
 * formats; any other texture is described from its pixel format alone. The texture is then bound
 * through a TGLTextureBindScope, so the unit's earlier binding comes back afterwards, and its
 * sampling is set before level 0 is allocated or uploaded. GL errors left by earlier code are
 * drained first, so that any error found afterwards belongs to this work and raises a context
 * exception.
 */
#include "Korvane.Context.GLES.Lifecycle.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Korvane.Context.GLES.h"
#include "Korvane.Context.GLES.StateRecord.h"
#include "Korvane.Context.Shader.h"
#include "Korvane.Context.Texturing.OpenGL.h"
#include "Korvane.Context.Types.OpenGL.h"
#include "Korvane.GL.Internal.h"
#include "Platform.IOUtils.h"
#include "Platform.Log.h"

namespace korvane {

namespace {
// What the texture life cycle needs to know of a texture.
struct TTextureParams {
    // Set only when the texture is a TKorvaneTexture; it stays null for a plain TTexture, whose
    // remaining fields then come from its pixel format and the defaults below.
    TKorvaneTexture* Korvane = nullptr;
    // Index handed to GetUnitByTextureIndex; ParamsOf clamps a negative TextureUnit to 0.
    int Unit = 0;
    TKorvaneTextureKind Kind = TKorvaneTextureKind::Texture2D;
    // These defaults describe a plain 2D texture; ParamsOf replaces them only for a
    // TKorvaneTexture.
    GLenum Binding = GL_TEXTURE_BINDING_2D;
    GLenum Target = GL_TEXTURE_2D;
    // Slices or layers of a volume kind; a plain texture keeps 0.
    int Depth = 0;
    TKorvaneTextureWrap WrapS = TKorvaneTextureWrap::Repeated;
    TKorvaneTextureWrap WrapT = TKorvaneTextureWrap::Repeated;
    TKorvaneTextureWrap WrapR = TKorvaneTextureWrap::Repeated;
    TTextureStyles Styles;
    // The GL internal format, transfer format and transfer type, passed as they are to glTexImage
    // and glTexSubImage.
    uint32_t Internal = 0, Format = 0, Type = 0;
    // Bytes of one pixel of the internal format.
    int32_t InternalBytes = 4;
};

// Reads everything the life cycle needs from a texture once, so the later steps work on this copy
// rather than on the texture.
TTextureParams ParamsOf(TTexture* ATexture)
{
    TTextureParams p;
    if (auto* k = dynamic_cast<TKorvaneTexture*>(ATexture)) {
        p.Korvane = k;
        p.Unit = std::max(k->TextureUnit, 0);
        p.Kind = k->Kind;
        uint32_t binding = 0, target = 0;
        k->GetBindingAndKind(binding, target);
        p.Binding = binding;
        p.Target = target;
        p.Depth = k->Depth;
        p.WrapS = k->WrapS;
        p.WrapT = k->WrapT;
        p.WrapR = k->WrapR;
        // A copy of the combined styles: SetSampling may drop MipMaps from it without changing the
        // texture itself.
        p.Styles = k->Style() + k->StyleEx;
        k->GetFormatAndType(p.Internal, p.Format, p.Type);
        const auto comps = static_cast<int>(k->Components);
        // Components indexes the byte-size table; a value past its end gives 0, which matters only
        // when the transfer format gives no size either.
        p.InternalBytes = comps < PixelFormatExCount ? PixelFormatExBytes[comps] : 0;
        return p;
    }
    // A plain texture keeps unit 0, the 2D kind and target, and repeated wraps.
    p.Styles = ATexture->Style();
    // The pixels reach the GPU in the format the texture declares.
    const TGLTransfer transfer = GLPlainTextureTransfer(ATexture->PixelFormat());
    p.Internal = transfer.Internal;
    p.Format = transfer.Format;
    p.Type = transfer.Type;
    const auto format = static_cast<int>(ATexture->PixelFormat());
    // Same bound check as for a TKorvaneTexture, here indexed by the plain pixel format.
    p.InternalBytes = format < PixelFormatExCount ? PixelFormatExBytes[format] : 0;
    return p;
}

// The debug label of a texture's GL object: its class and kind.
std::string TextureLabel(const TTexture* ATexture, TKorvaneTextureKind AKind)
{
    // The table is indexed by the kind's numeric value, so it must stay in the enum's order; for
    // example a CubeMap texture is labelled "<class>.CubeMap", and a kind past the table's end
    // gets ".Texture".
    static constexpr const char* Kinds[] = {"Texture2D", "Texture3D", "CubeMap", "ImageTexture3D", "Array2D"};
    const auto kind = static_cast<size_t>(AKind);
    return ATexture->ClassName() + "." + (kind < std::size(Kinds) ? Kinds[kind] : "Texture");
}

// The kinds allocated with glTexImage3D and given an R wrap; cube maps are not among them.
bool IsVolume(TKorvaneTextureKind AKind)
{
    return AKind == TKorvaneTextureKind::Texture3D || AKind == TKorvaneTextureKind::ImageTexture3D ||
           AKind == TKorvaneTextureKind::Array2D;
}

// The texture's bytes per handed-over pixel: what the transfer format and type
// describe, else the internal format's size.
int64_t TransferBytes(const TTextureParams& p)
{
    // A result of 0 or less counts as unknown, and the internal format's size is used instead.
    const int64_t transfer = GLTransferBytesPerPixel(p.Format, p.Type);
    return transfer > 0 ? transfer : p.InternalBytes;
}

// The detail text of a texture creation or upload failure.
std::string FailureDetail(const std::string& AClassName, const std::string& AErrors, const TTextureParams& p)
{
    // A TKorvaneTexture can name its formats and data type through the helpers; a plain texture
    // can only report the raw GL enum numbers.
    if (p.Korvane)
        return Format("%s (Error = %s) internal-format=%s, format=%s, type=%s", AClassName, AErrors,
                      TPixelFormatExHelper::ToString(p.Korvane->Components),
                      TPixelFormatExHelper::ToString(p.Korvane->Format()),
                      TKorvaneTextureDataTypeHelper::ToString(p.Korvane->DataType));
    return Format("%s (Error = %s) internal-format=%d, format=%d", AClassName, AErrors, p.Internal, p.Format);
}

void SetWraps(const TTextureParams& p)
{
    glTexParameteri(p.Target, GL_TEXTURE_WRAP_S, static_cast<GLint>(TKorvaneTextureWrapHelper::ToValue(p.WrapS)));
    glTexParameteri(p.Target, GL_TEXTURE_WRAP_T, static_cast<GLint>(TKorvaneTextureWrapHelper::ToValue(p.WrapT)));
    // Only the kinds addressed in three coordinates get an R wrap.
    if (IsVolume(p.Kind))
        glTexParameteri(p.Target, GL_TEXTURE_WRAP_R,
                        static_cast<GLint>(TKorvaneTextureWrapHelper::ToValue(p.WrapR)));
}

void SetCubeMapLevels(const TTextureParams& p, uintptr_t AHandle)
{
    if (p.Kind != TKorvaneTextureKind::CubeMap) return;
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    // Any GL error from the level settings fails the whole creation, with the handle named in the
    // message.
    if (const std::string error = ClearGLErrorNames(); !error.empty())
        throw Exception(Format("failed to create texture storage for cubemap @%d (error = %s)", AHandle, error));
}

// The wraps, filters and cube-map levels of the bound texture AHandle. A render
// target other than a cube map has no mip-maps: its styles lose them here.
void SetSampling(TTexture* ATexture, TTextureParams& p, uintptr_t AHandle)
{
    // Runs on the bound texture; the caller must have bound AHandle to p.Target before calling.
    SetWraps(p);
    // The exclusion acts on p, so both the filters chosen here and the callers' later
    // glGenerateMipmap checks see no mip-maps for such a target.
    if (p.Kind != TKorvaneTextureKind::CubeMap && p.Styles.Contains(TTextureStyle::RenderTarget))
        p.Styles.Exclude(TTextureStyle::MipMaps);
    TKorvaneContext::DoSetTextureFiltering(ATexture, p.Styles, p.Target, p.Internal);
    SetCubeMapLevels(p, AHandle);
}

// Transparent pixels for level 0 of the bound texture AName (every face of a
// cube map): cleared where the texture stands, else uploaded from zeros.
void ClearLevelZero(GLuint AName, const TTextureParams& p, int AWidth, int AHeight, int AFaces, int64_t ABytesPerPixel)
{
    // With glClearTexImage one call fills level 0 of the whole texture, every cube face included;
    // a null data pointer means zeros.
    if (GLClearTexImageAvailable()) {
        glClearTexImage(AName, 0, p.Format, p.Type, nullptr);
        return;
    }
    // One face's worth of zero bytes, at least one byte so that data() points somewhere; for
    // example 4 bytes at 64 x 64 gives 16384 bytes, reused for each face.
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::max<int64_t>(ABytesPerPixel * AWidth * AHeight, 1)));
    // With six faces each cube face target is written in turn; otherwise AFaces is 1 and the
    // texture's own target is written.
    for (int face = 0; face < AFaces; ++face)
        glTexSubImage2D(AFaces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : p.Target, 0, 0, 0, AWidth, AHeight,
                        p.Format, p.Type, zeros.data());
}
} // namespace

// Replaces "korvane3d.context.log" in the public folder with the failure and
// what the GL context reports of itself. Writing it must not hide the failure.
void WriteTextureDiagnostics(const std::string& AMessage)
{
    // Every failure in here is logged and swallowed, so the caller's exception still reaches its
    // own handler.
    try {
        const std::string text = Format(
            "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\n"
            "MaxTextureSize: %d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\n"
            "MaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: "
            "%d\r\nMaxDrawBuffers: %d\r\n",
            AMessage, TKorvaneContext::GetVendorName(), TKorvaneContext::GetRendererName(),
            TKorvaneContext::GetVersion(), TKorvaneContext::GetExtensionString(), TKorvaneContext::MaxTextureSize(),
            TKorvaneContext::MaxTexture3DSize(), TKorvaneContext::PlatformClass().PlatformTextureUnitCount(),
            TKorvaneContext::MaxTextureImageUnits(), TKorvaneContext::MaxVertexShaderUniformBlocks(),
            TKorvaneContext::MaxFragmentShaderUniformBlocks(), TKorvaneContext::MaxUniformBlockSize(),
            TKorvaneContext::MaxDrawBuffers());
        const std::string path = TPath::IncludeTrailingPathDelimiter(TPath::GetPublicPath()) + "korvane3d.context.log";
        // trunc replaces any earlier report; binary writes the \r\n line ends exactly as
        // formatted.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        // The stream state after the write covers a file that could not be opened as well as a
        // write that failed.
        if (!file) Log::d("<WARNING> the diagnostic file %s could not be written", path);
    } catch (const Exception& e) {
        Log::d("<WARNING> the diagnostic file could not be written: %s", e.Message());
    } catch (const std::exception& e) {
        Log::d("<WARNING> the diagnostic file could not be written: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// Texture life cycle

void TKorvaneContextOpenGLESClass::PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles,
                                                               uint32_t ATarget, uint32_t AInternalFormat) const
{
    const bool mipMaps = AStyles.Contains(TTextureStyle::MipMaps);
    GLint minFilter = GL_NEAREST, magFilter = GL_NEAREST;
    // Integer formats keep GL_NEAREST for both filters; the texture's own filter settings apply
    // only to the other formats.
    if (!TPixelFormatExHelper::IsIntegerTexture(static_cast<intptr_t>(AInternalFormat))) {
        // Without a texture both filters default to linear.
        const bool linearMag = !ATexture || ATexture->MagFilter() == TTextureFilter::Linear;
        const bool linearMin = !ATexture || ATexture->MinFilter() == TTextureFilter::Linear;
        magFilter = linearMag ? GL_LINEAR : GL_NEAREST;
        // With mip-maps, linear means filtering both within and between levels, and nearest means
        // picking the nearest level and the nearest texel.
        if (mipMaps) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        else minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    }
    glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(ATarget, GL_TEXTURE_MAG_FILTER, magFilter);
    if (mipMaps) {
        glTexParameteri(ATarget, GL_TEXTURE_BASE_LEVEL, 0);
        // Opens levels 0 to 16 to sampling whenever the styles ask for mip-maps.
        glTexParameteri(ATarget, GL_TEXTURE_MAX_LEVEL, 16);
    }
}

// Allocates level 0, and for a layered image texture every requested level, with undefined
// contents. The object is created only when the texture has no handle yet, and a new name is given
// to the texture only after every step has succeeded.
void TKorvaneContextOpenGLESClass::DoInitializeTexture(TTexture* ATexture) const
{
    // An invalid context class is an error, while a missing context, a missing texture or a
    // texture without a pixel format is silently skipped.
    if (!Valid()) throw Exception("TKorvaneContextOpenGLES.CreateFromTexture failed - invalid context");
    if (!TKorvaneContext::IsContextAvailable() || !ATexture || ATexture->PixelFormat() == TPixelFormat::None) return;
    // An error someone else left behind says nothing about this texture.
    DrainStaleGLErrors("TKorvaneContextOpenGLES.DoInitializeTexture");
    // A nonzero handle is reused, and its storage is specified anew on the existing object.
    GLuint name = static_cast<GLuint>(ATexture->Handle());
    // A name made here and not handed to the texture is not kept.
    TGLName created;
    try {
        TTextureParams p = ParamsOf(ATexture);
        const int depth = p.Depth;
        if (name == 0) {
            created = TGLName::Create(TGLObjectKind::Texture, TextureLabel(ATexture, p.Kind), p.Target);
            name = created.Get();
        }
        {
            // The scope binds on the texture's unit; the binding it replaced comes back when the
            // block ends, also while an exception unwinds.
            TGLTextureBindScope bound(TKorvaneContextOpenGLES::GetUnitByTextureIndex(p.Unit), p.Target, name);
            if (p.Korvane) {
                const TAlphaColorF& c = p.Korvane->BorderColor;
                const GLfloat border[4] = {c.R, c.G, c.B, c.A};
                // Only a TKorvaneTexture carries a border colour; other textures keep GL's
                // default.
                glTexParameterfv(p.Target, GL_TEXTURE_BORDER_COLOR, border);
            }
            SetSampling(ATexture, p, name);
            {
                // The pixel store settings are held only for the allocation calls in this block.
                TPixelStateScope pixelState(ATexture->Width(), ATexture->Height(), depth, p.InternalBytes, 0);
                const auto internal = static_cast<GLint>(p.Internal);
                const int w = ATexture->Width(), h = ATexture->Height();
                if (p.Kind == TKorvaneTextureKind::CubeMap) {
                    // A cube map needs each of its six faces allocated separately.
                    for (GLenum face = 0; face < 6; ++face)
                        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, w, h, 0, p.Format, p.Type,
                                     nullptr);
                } else if (IsVolume(p.Kind)) {
                    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                    const int levels = p.Korvane ? p.Korvane->MipMapLevels : 0;
                    // A layered image texture with more than one level gets every level allocated
                    // at full size; for example, MipMapLevels 3 allocates levels 0, 1 and 2, each
                    // w x h x depth, and sets the maximum level to 3.
                    if (p.Kind == TKorvaneTextureKind::ImageTexture3D && levels > 1) {
                        glTexParameteri(p.Target, GL_TEXTURE_BASE_LEVEL, 0);
                        glTexParameteri(p.Target, GL_TEXTURE_MAX_LEVEL, levels);
                        for (int level = 0; level < levels; ++level)
                            glTexImage3D(p.Target, level, internal, w, h, depth, 0, p.Format, p.Type, nullptr);
                    } else {
                        glTexImage3D(p.Target, 0, internal, w, h, depth, 0, p.Format, p.Type, nullptr);
                    }
                } else {
                    glTexImage2D(p.Target, 0, internal, w, h, 0, p.Format, p.Type, nullptr);
                }
                // Raising here unwinds through both scopes, so the pixel state and the binding are
                // restored before the catch below deletes a name made in this call.
                if (const std::string error = ClearGLErrorNames(); !error.empty())
                    RaiseContextException(nullptr, SCannotCreateTexture, {FailureDetail(ClassName(), error, p)});
            }
            // Mip-maps are generated while the texture is still bound; p.Styles no longer holds
            // MipMaps for a render target that is not a cube map.
            if (p.Styles.Contains(TTextureStyle::MipMaps)) glGenerateMipmap(p.Target);
        }
        // A second check catches errors from mip-map generation and from restoring the earlier
        // binding.
        if (const std::string error = ClearGLErrorNames(); !error.empty())
            RaiseContextException(nullptr, SCannotCreateTexture, {Format("%s (Error = %s)", ClassName(), error)});
        // The texture gets the name first and created lets go of it after, so from here on only
        // the texture owns it.
        ATexture->TextureAccess().SetHandle(name);
        created.Release();
    } catch (const Exception& e) {
        // created holds a name only when this call made one; a reused handle is left to the
        // texture.
        created.Reset();
        WriteTextureDiagnostics(e.Message());
        throw;
    }
}

// Writes level 0 of an existing texture object. The pixels come from ABits, or from the texture's
// own buffer when it has one, or are zeros when there is no data.
void TKorvaneContextOpenGLESClass::DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const
{
    // A texture without a handle is skipped, so DoInitializeTexture must have run first.
    if (!TKorvaneContext::IsContextAvailable() || !ATexture || ATexture->Handle() == 0) return;
    DrainStaleGLErrors("TKorvaneContextOpenGLES.DoUpdateTexture");
    TTextureParams p = ParamsOf(ATexture);
    const int w = ATexture->Width(), h = ATexture->Height();
    const int64_t bytesPerPixel = TransferBytes(p);
    const void* data = ABits;
    int pitch = APitch;
    std::vector<uint8_t> widened;
    // A plain LA4 texture's rows are widened by WidenLA4 into a separate buffer, and pitch 0 then
    // marks that buffer's rows as packed.
    if (!p.Korvane && ATexture->PixelFormat() == TPixelFormat::LA4 && data) {
        // LA4 needs one byte per pixel, so for example rows of 80 bytes cannot hold a width of
        // 100.
        if (pitch > 0 && pitch < w)
            throw Exception(Format("%s.DoUpdateTexture: rows of %d bytes cannot hold %d pixels of %d bytes",
                                   ClassName(), pitch, w, 1));
        widened = WidenLA4(data, pitch, w, h);
        data = widened.data();
        pitch = 0;
    }
    // The texture's own buffer takes the place of ABits, and its rows are taken as packed.
    if (p.Korvane && p.Korvane->Buffer()) {
        // The texture's own buffer must hold every row the upload reads.
        data = p.Korvane->Buffer();
        pitch = 0;
        // For example, 4 bytes per pixel at 256 x 256 needs 262144 bytes; a smaller buffer is
        // refused before GL reads past its end.
        const int64_t needed = bytesPerPixel * w * h;
        if (p.Korvane->BufferSize() < needed)
            throw Exception(Format("%s.DoUpdateTexture: the pixel buffer holds %d bytes, the texture needs %d",
                                   ClassName(), p.Korvane->BufferSize(), needed));
    } else if (data && pitch > 0 && pitch < bytesPerPixel * w) {
        throw Exception(Format("%s.DoUpdateTexture: rows of %d bytes cannot hold %d pixels of %d bytes", ClassName(),
                               pitch, w, bytesPerPixel));
    }
    {
        TGLTextureBindScope bound(TKorvaneContextOpenGLES::GetUnitByTextureIndex(p.Unit), p.Target,
                                  static_cast<GLuint>(ATexture->Handle()));
        // Wraps, filters and cube-map levels are applied again on every update.
        SetSampling(ATexture, p, ATexture->Handle());
        // A render target gets no pixel upload here; only its sampling and mip-map generation
        // apply.
        if (!p.Styles.Contains(TTextureStyle::RenderTarget)) {
            {
                // The depth goes to the pixel state only for the volume kinds.
                TPixelStateScope pixelState(w, h, IsVolume(p.Kind) ? p.Depth : 0, static_cast<int>(bytesPerPixel),
                                            pitch);
                switch (p.Kind) {
                case TKorvaneTextureKind::Texture3D:
                // glTexImage3D specifies the storage anew with no data, discarding the earlier
                // contents of every slice.
                case TKorvaneTextureKind::Array2D:
                    // The slices are uploaded by the texture bitmap.
                    glTexImage3D(p.Target, 0, static_cast<GLint>(p.Internal), w, h, p.Depth, 0, p.Format, p.Type,
                                 nullptr);
                    break;
                case TKorvaneTextureKind::CubeMap:
                    // Given data, the same pixels are written to all six faces.
                    if (!data) ClearLevelZero(static_cast<GLuint>(ATexture->Handle()), p, w, h, 6, bytesPerPixel);
                    else
                        for (GLenum face = 0; face < 6; ++face)
                            glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, w, h, p.Format, p.Type,
                                            data);
                    break;
                // A layered image texture gets no pixel upload.
                case TKorvaneTextureKind::ImageTexture3D: break;
                case TKorvaneTextureKind::Texture2D:
                    if (!data) ClearLevelZero(static_cast<GLuint>(ATexture->Handle()), p, w, h, 1, bytesPerPixel);
                    else glTexSubImage2D(p.Target, 0, 0, 0, w, h, p.Format, p.Type, data);
                    break;
                }
            }
            // Upload errors are reported with the texture's formats before mip-map generation
            // runs.
            if (const std::string error = ClearGLErrorNames(); !error.empty())
                RaiseContextException(nullptr, SCannotUploadTexture, {FailureDetail(ClassName(), error, p)});
        }
        if (p.Styles.Contains(TTextureStyle::MipMaps)) glGenerateMipmap(p.Target);
    }
    // This checks the calls after the upload check: mip-map generation and restoring the binding.
    if (HasGLErrors()) RaiseContextException(nullptr, SCannotUploadTexture, {ClassName()});
}

// Takes the handle away from the texture and deletes its GL object when a context is available.
void TKorvaneContextOpenGLESClass::DoFinalizeTexture(TTexture* ATexture) const
{
    if (!ATexture) return;
    const auto name = static_cast<GLuint>(ATexture->Handle());
    // The texture forgets its name whatever happens below.
    ATexture->TextureAccess().SetHandle(0);
    // With no context the name is dropped without being deleted.
    if (name == 0 || !TKorvaneContext::IsContextAvailable()) return;
    DrainStaleGLErrors("TKorvaneContextOpenGLES.DoFinalizeTexture");
    // A temporary TGLName wraps the name only so that Reset can delete it.
    TGLName(TGLObjectKind::Texture, name).Reset();
    if (HasGLErrors()) RaiseContextException(nullptr, SErrorInContextMethod, {std::string("DoFinalizeTexture")});
}

// ---------------------------------------------------------------------------
// Shader life cycle

void TKorvaneContextOpenGLESClass::DoInitializeShader(TContextShader* AShader) const
{
    if (!Valid()) throw Exception("TKorvaneContextOpenGLES.CreateFromTexture failed - invalid context");
    if (!AShader || !TKorvaneContext::IsContextAvailable()) return;
    // The context's own shader architecture is preferred, with GLSL as the fallback; a shader that
    // has neither gets no handle and raises nothing.
    TContextShaderSource source = AShader->GetSourceByArch(TKorvaneContext::GetShaderArch());
    if (!source.IsDefined()) source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    if (!source.IsDefined()) return;
    GLenum type;
    // Every other kind, the pixel shader included, is compiled as a fragment shader.
    switch (static_cast<TContextShaderKindEx>(AShader->Kind())) {
    case TContextShaderKindEx::VertexShader: type = GL_VERTEX_SHADER; break;
    case TContextShaderKindEx::GeometryShader: type = GL_GEOMETRY_SHADER; break;
    case TContextShaderKindEx::TessEvalShader: type = GL_TESS_EVALUATION_SHADER; break;
    case TContextShaderKindEx::TessCtrlShader: type = GL_TESS_CONTROL_SHADER; break;
    default: type = GL_FRAGMENT_SHADER; break;
    }
    // The handle stored is whatever BuildShader returns for this stage and source.
    AShader->SetHandle(BuildShader(static_cast<int>(type), source.Code));
}

void TKorvaneContextOpenGLESClass::DoFinalizeShader(TContextShader* AShader) const
{
    if (!AShader) return;
    const uintptr_t handle = AShader->Handle();
    // The handle is given up whatever happens below.
    AShader->SetHandle(0);
    // With no context the handle is dropped without removing programs or deleting anything.
    if (handle == 0 || !TKorvaneContext::IsContextAvailable()) return;
    // Programs linked with the stage go first: once the stage is deleted, GL may
    // give its name to a new one, which must not find them in the cache.
    TKorvaneContext::RemoveProgramsOfShader(handle);
    DrainStaleGLErrors(ClassName() + ".DoFinalizeShader");
    // The stage is deleted only after its programs have left the cache.
    TGLName(TGLObjectKind::Shader, static_cast<GLuint>(handle)).Reset();
    if (TKorvaneContext::HasAnyErrors()) RaiseContextExceptionFmt(nullptr, SErrorInContextMethod, "DoFinalizeShader");
}

} // namespace korvane
