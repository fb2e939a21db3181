#pragma once
// The properties each class publishes itself (beyond those of its parent
// class), as the design gives them. A name that starts with "~" is published
// but kept out of forms. A class not in the table publishes nothing beyond
// its parent's.

#include <map>
#include <set>
#include <string>

namespace korvane::test {

using TPropertyTable = std::map<std::string, std::set<std::string>>;

inline const TPropertyTable& ListedProperties()
{
    static const TPropertyTable table = {
        {"TAnimation", {"AnimationType", "AutoReverse", "Enabled", "Delay", "Duration", "Interpolation", "Inverse",
            "Loop", "Trigger", "TriggerInverse"}},
        {"TBounds", {"Left", "Top", "Right", "Bottom"}},
        {"TButton", {"Text", "Default", "Cancel", "ModalResult"}},
        {"TCamera", {"AngleOfView", "Target"}},
        {"TComboBox", {"Items", "ItemIndex"}},
        {"TComponent", {"Name", "Tag"}},
        {"TControl", {"Align", "Position.X", "Position.Y", "Width", "Height", "Margins", "Padding", "Visible",
            "Opacity", "HitTest", "Enabled"}},
        // The quaternion is another view of RotationAngle, which forms carry.
        {"TControl3D", {"Position", "Scale", "RotationAngle", "~Quaternion", "Width", "Height", "Depth", "Opaque",
            "Opacity", "Visible", "HitTest", "ZWrite", "TwoSide", "Locked", "Projection", "VisibleContextMenu",
            "Cursor", "DragMode"}},
        {"TCustomPropertyAnimation", {"PropertyName"}},
        {"TForm", {"Caption", "ClientWidth", "ClientHeight", "Constraints.MinWidth", "Constraints.MinHeight",
            "Fill.Color"}},
        {"TImage", {"Bitmap"}},
        // The design also publishes Manager, kept out of forms; here it stays
        // public: set by name it would move the clip and free another of the
        // same id, and nothing in a form needs it.
        {"TKorvaneAnimation", {"UseTransform", "TransformMatrix", "Source"}},
        {"TKorvaneAnimationManager", {"CurrentAnimationName"}},
        {"TKorvaneAssetsGroup", {"DisplayName", "AssetClassName"}},
        {"TKorvaneAssetsManager", {"LOD", "Packages"}},
        {"TKorvaneAssetsPackage", {"DisplayName", "Groups", "Filename"}},
        {"TKorvaneBitmapCacheEntry", {"Filename", "Bitmap"}},
        // Every setting of a slot, in the design's streaming order. (The
        // pool's own DeclareAsArray has no place in a form, which writes a
        // collection as its items alone.)
        {"TKorvaneBitmapPoolEntry", {"Name", "TilingX", "TilingY", "IsDynamic", "IgnoreInArray", "ShaderKind",
            "TextureKind", "Format", "InternalFormat", "DataType", "WrapS", "WrapT", "WrapR", "MinFilter", "MagFilter",
            "BorderColor", "ProtectFormatSettings", "Bitmap"}},
        // NearPlane and FarPlane are read from older forms and dropped, never
        // written.
        {"TKorvaneCamera", {"FOV", "~NearPlane", "~FarPlane"}},
        {"TKorvaneControl", {"QualifiedName"}},
        {"TKorvaneController", {"Enabled"}},
        {"TKorvaneCube", {"SubdivisionsWidth", "SubdivisionsHeight", "SubdivisionsDepth"}},
        {"TKorvaneCustomSkillEntity", {"Enabled", "Icon", "Position"}},
        // The default source's table of published properties, its user shader
        // code, its behaviours and its bitmap pool. Beyond the design, which
        // makes them public here and published by the variants: the six
        // switches from UseLighting to UseColorClipping, so that a default
        // source on a form keeps them too. The images the variants publish
        // one by one (Texture, NormalMap, SpecularMap and the others) travel
        // in the Bitmaps entries, each slot's once.
        {"TKorvaneDefaultMaterialSource", {"ShadingModel", "ShadingIntensity", "Brightness", "MeasureTime", "Color",
            "Diffuse", "Emissive", "Ambient", "Specular", "ClippingColor", "Shininess", "NormalIntensity",
            "InverseNormalMapping", "ParallaxLevels", "MetallicBias", "RoughnessBias", "AOBias", "NearLimit",
            "FarLimit", "Shadows", "ShadowMethod", "MainShadowMapPass", "DepthPass", "Reflections", "Refractions",
            "Environment", "ReflectionPass", "RefractionPass", "EnvironmentPass", "ReflectionPower", "RefractionPower",
            "UseLighting", "UseSpecular", "UseTexturing", "UseTexture0", "UseVertexColor", "UseColorClipping",
            "VertexShader", "SurfaceShader", "Behaviours", "Bitmaps"}},
        {"TKorvaneDialogue", {"Characters"}},
        {"TKorvaneDialogueCharacter", {"Name"}},
        // Position, ParameterMap, TextMap and DataMap are the texts the design
        // streams beside the published members (the editor position, and each
        // map as JSON): a form carries the maps and the point only as them.
        {"TKorvaneDialogueCustomItem", {"Ident", "Enabled", "Position"}},
        {"TKorvaneDialogueItem", {"Kind", "DisplayName", "Reference", "DisplayTime", "TextMap", "Events", "Character"}},
        {"TKorvaneDialogueItemEvent", {"OwnerEvent", "Kind", "Trigger", "Scope", "Iterations", "DataMap"}},
        {"TKorvaneDialogueParameterizedItem", {"ParameterMap"}},
        {"TKorvaneDialogueParentItem", {"Items"}},
        // Variables, which the design also publishes, maps names to objects
        // the program holds and does not own: a form has no way to carry them.
        {"TKorvaneDialogueSystem", {"Id", "Language", "Dialogues"}},
        {"TKorvaneGroup", {"Author", "Timestamp", "Version", "License", "Link", "Descr"}},
        {"TKorvaneInventory", {"Language", "Groups", "ItemTemplates", "Manufacturers", "CollectedItems",
            "VisualItems"}},
        {"TKorvaneInventoryCollectable", {"TemplateID", "Quantity", "Weight"}},
        // NameMap, ParameterMap, GroupID, TemplateID, UpgradeItemID and
        // DowngradeItemID are the form data the design writes in place of the
        // maps and references (Name, Parameters, Group, Template, UpgradeItem,
        // DowngradeItem): a reference is written as the id it is found by
        // once the inventory is loaded. The manufacturer's three lists live in
        // the XML file only.
        {"TKorvaneInventoryCustomItem", {"Id", "Enabled", "NameMap", "Data"}},
        {"TKorvaneInventoryGroup", {"MaxQuantity", "MaxWeight"}},
        {"TKorvaneInventoryItem", {"ParameterMap"}},
        // The design also publishes a template's Dependency list, a plain
        // list of entries that forms cannot stream: a template's form data
        // is its three reference ids, and the list travels in the XML file
        // (as the manufacturer's three lists do).
        {"TKorvaneInventoryItemTemplate", {"GroupID", "MaxQuantity", "Weight", "MaxWeight", "IsPooled", "UpgradeItemID",
            "DowngradeItemID", "ImageIndex"}},
        {"TKorvaneInventoryManufacturer", {"Kind", "TimeNeeded"}},
        // Index, which the design also publishes, is the item's place in its
        // collection: a form writes the items in order, so it needs no entry.
        {"TKorvaneInventoryVisualItem", {"DisplayName", "ImageLOD0", "ImageLOD1", "ImageLOD2", "ModelFile"}},
        {"TKorvaneLight", {"Ambient", "Specular", "Intensity", "ConstantAttenuation", "LinearAttenuation",
            "QuadraticAttenuation", "ScatteringIntensity", "ScatteringExposure", "ScatteringDecay",
            "ScatteringDensity"}},
        // Stored is asked by form writing, which leaves implied items out.
        {"TKorvaneManagedControl", {"DisplayName", "Control", "~Stored"}},
        // The design gives the item these properties without publishing them;
        // a material's behaviours come back from a form only with them.
        {"TKorvaneMaterialBehaviourItem", {"DisplayName", "Behaviour"}},
        // Coordinates are read only and never written: a mesh's shape or its
        // definition makes its vertices (coordinates set on a model's mesh
        // go into the model's stored copy). A material source made again at
        // run time, which a mesh loaded from a definition takes itself, is
        // left out of MaterialSource. Beyond the design: ReferencedName,
        // which names the definition a node placed in a model stands for.
        // The design's read-only views of the sub-tree (Materials, Behaviours,
        // MeshCollection) are not published: read back they would add to a
        // list the mesh computes. Nor is Vertices, which reads as nothing and
        // is never written.
        {"TKorvaneMesh", {"FrustumCullingCheck", "Instances", "WrapMode", "MaterialSource", "~Coordinates",
            "ReferencedName"}},
        {"TKorvaneMeshInstance", {"DisplayName", "Position", "Scale", "RotationAngle", "RotationCenter"}},
        // TextureCache and BinaryData are the texts the design streams beside
        // the published members (the texture files with their bitmaps, the
        // model itself). Beyond the design, which leaves it public: Wireframe,
        // a user's setting that a form would otherwise lose. A manager the
        // node found itself for its definition is left out of AssetsManager
        // where the form could not name it.
        {"TKorvaneModel", {"Wireframe", "AssetsManager", "PackageName", "Source", "TextureCache", "BinaryData"}},
        {"TKorvaneNormalMapMaterialSource", {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"}},
        {"TKorvanePBRMaterialSource", {"UseParallaxOcclusion", "UsePBRAlbedoTexture", "UsePBRMetallicTexture",
            "UsePBRRoughnessTexture", "UsePBRAOTexture", "UsePBREmissiveTexture", "UsePBRSpecularTexture"}},
        {"TKorvanePOMMaterialSource", {"ParallaxDiscardEdges", "DisplacementX", "DisplacementY", "DisplacementZ",
            "DisplacementDir"}},
        {"TKorvanePlane", {"SubdivisionsWidth", "SubdivisionsHeight"}},
        // The design leaves a blur pass's settings public, forwarded to its
        // material; published here so that a blur placed on a form comes
        // back blurring as it was set.
        {"TKorvaneRenderPassBlur", {"BlurType", "BlurAmount", "BlurMode", "Exposure", "PingPongMode"}},
        {"TKorvaneRenderPassController", {"Id", "_Type", "Method", "RenderProc", "Iterations", "ViewportWidth",
            "ViewportHeight", "OverwriteViewportSize", "Viewport", "~OutputTexture", "ScaleViewportSize",
            "ViewportScale", "OverwriteColor", "BackgroundColor", "AllowedControls", "IgnoredControls"}},
        {"TKorvaneRenderPassCustomDepth", {"DepthMethod"}},
        // Position is streamed as the text PositionPoint.
        {"TKorvaneRenderPassEnvironment", {"UseEmbeddedLight", "IsDynamic", "Target", "~Position", "PositionPoint",
            "CenterOffsetFront", "CenterOffsetBack", "CenterOffsetLeft", "CenterOffsetRight", "CenterOffsetTop",
            "CenterOffsetBottom"}},
        // The ...Point and ...Vector texts are read from forms, never written
        // (the positions are). The camera the pass takes from its viewport at
        // its first frame is left out of Camera: it takes it again.
        {"TKorvaneRenderPassReflection", {"Camera", "Target", "MirrorPosition", "MirrorNormal", "MirrorSize",
            "~MirrorPositionPoint", "~MirrorNormalVector"}},
        {"TKorvaneRenderPassRefraction", {"ClippingEnabled", "SurfacePosition", "SurfaceNormal", "SurfaceCutOff",
            "~SurfacePositionPoint", "~SurfaceNormalVector"}},
        {"TKorvaneRenderPassSMStoreDepth", {"Light"}},
        {"TKorvaneRenderPassVSMBlur", {"VSMStoreDepth"}},
        {"TKorvaneRenderPassVoxelize", {"VoxelSize", "FocalLength"}},
        {"TKorvaneSkill", {"Activated", "Value", "Factor", "Interpolation", "Level", "MaxLevel", "LevelingTime",
            "Data"}},
        {"TKorvaneSkillGroup", {"Skills"}},
        {"TKorvaneSkillSystem", {"Language", "Groups"}},
        {"TKorvaneSkyBox", {"Mode", "AllowFog", "FrontSide", "BackSide", "TopSide", "BottomSide", "LeftSide",
            "RightSide", "CrescentMoon", "Crescent", "CrescentOfsX", "CrescentOfsY", "MoonSurface",
            "DepolarizationFactor", "Diffuse", "Emissive", "Luminance", "MieCoefficient", "MieDirectionalG", "MieV",
            "MieZenithLength", "MieKCoefficientX", "MieKCoefficientY", "MieKCoefficientZ", "MieKCoefficientW",
            "PrimariesA", "PrimariesB", "PrimariesC", "NumMolecules", "Rayleigh", "RayleighZenithLength",
            "RefractiveIndex", "SunAngularDiameterDegrees", "SunIntensityFactor", "SunIntensityFalloffSteepness",
            "TonemapWeighting", "Turbidity", "Inclination", "Azimuth", "StarsEnabled", "StarDensity", "StarProbe",
            "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudsEnabled", "CloudColor", "CloudIterations",
            "CloudFrequency", "CloudAmplitude"}},
        {"TKorvaneSmoothCameraController", {"Camera", "Viewport", "Interval", "Enabled", "ShowController", "Types",
            "ImpulseLimitRotate", "ImpulseLimitUpAndDown", "ImpulseLimitZoom", "IntensityRotate", "IntensityUpAndDown",
            "IntensityZoom", "DampingRotate", "DampingUpAndDown", "DampingZoom", "LimitRotationMin", "LimitRotationMax",
            "LimitUpAndDownMin", "LimitUpAndDownMax", "LimitZoomMin", "LimitZoomMax", "ShiftImpulseLimit",
            "ShiftDamping", "ShiftIntensity"}},
        // The switches it publishes are the default source's; its Texture and
        // SplatTexture0 to SplatTexture3 travel in the Bitmaps entries.
        {"TKorvaneSplatMapMaterialSource", {"UseBlackAsTransparent"}},
        // Rotation and Angles are views of RotationAngle, which forms carry.
        {"TKorvaneTransform", {"~Rotation", "~Angles", "TransformMatrix"}},
        {"TKorvaneViewport", {"DesignPosition", "DesignRotationAngle", "RendererType", "ManualRendering",
            "UseFixedFrameRate", "FixedFrameRate", "FrustumCulling", "HighRes", "VSync", "NearPlane", "FarPlane", "Fog",
            "FogDensity", "FogStart", "FogEnd", "FogColor", "FogColorF", "OpaqueSaturation", "TranslucentSaturation",
            "CompositeSaturation", "EmissiveBlur", "GlobalIllumDetail", "GlobalIllumSoftness", "ShadowStrength",
            "ReflectionStrength", "FXAA", "DiagnosticsActive", "Camera", "Color", "Multisample", "UsingDesignCamera"}},
        {"TLabel", {"Text", "FontColor", "TextAlign"}},
        {"TLight", {"Enabled", "LightType", "Color", "SpotCutOff", "SpotExponent"}},
        // Stored is asked by form writing, which leaves a source made again at
        // run time out.
        {"TMaterialSource", {"~Stored"}},
        {"TPanel", {"Color"}},
        {"TPoint3DAnimation", {"StartValue", "StopValue", "StartFromCurrent"}},
        {"TPosition3D", {"X", "Y", "Z", "Point", "Vector"}},
        {"TPropertyKeyAnimation", {"StartFromCurrent"}},
        {"TSkeletonKeyAnimation", {"AutoRepaint"}},
        {"TTimer", {"Interval", "Enabled"}},
    };
    return table;
}

} // namespace korvane::test
