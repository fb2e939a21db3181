#include "Korvane.KVR.Loader.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <zlib.h>

#include "Korvane.AssetsManager.AssetKinds.h"
#include "Korvane.AssetsManager.h"
#include "Korvane.DefTypes.Model.h"
#include "Korvane.BSON.Reader.h"
#include "Korvane.KVR.Types.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLoaderKVR, "Korvane.KVR.Loader")

namespace {

// Input is read in blocks of this size.
constexpr int64_t BlockSize = 1048576;

std::atomic<int> GModelCounter{0};
// The loader the unit registers for ".kvr".
TKorvaneLoaderKVR* GLoader = nullptr;

// Makes the loader the thread's current one for the time of one read.
struct TCurrentLoaderScope {
    TCurrentLoaderScope(TKorvaneLoader* ALoader, const TKorvaneLoadOptions& AOptions)
    {
        TKorvaneLoader::SetCurrentThreadLoader(ALoader, AOptions);
    }
    TCurrentLoaderScope(const TCurrentLoaderScope&) = delete;
    TCurrentLoaderScope& operator=(const TCurrentLoaderScope&) = delete;
    ~TCurrentLoaderScope() { TKorvaneLoader::UnsetCurrentThreadLoader(); }
};

[[noreturn]] void RaiseTooLarge(int64_t ABound)
{
    throw Exception(Format("KVR payload larger than %d bytes", ABound));
}

// A zlib inflate stream, ended with its holder.
struct TInflater {
    z_stream Z{};
    TInflater()
    {
        // 32 + 15: a zlib or a gzip header, the window size from the header.
        if (inflateInit2(&Z, 32 + 15) != Z_OK) throw Exception("failed to decompress KVR payload - zlib could not start");
    }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;
    ~TInflater() { inflateEnd(&Z); }
};

// The inflated content of the zlib or gzip stream from AStream's position to
// its end. The output never holds more than AMaxSize + 1 bytes (the one byte
// tells a payload at the bound from one beyond it), and its buffer grows to
// no more than that; a stream that ends early, is damaged or is followed by
// more bytes raises.
std::vector<uint8_t> Inflate(TStream& AStream, int64_t AMaxSize)
{
    TInflater inflater;
    z_stream& z = inflater.Z;
    const int64_t inputSize = AStream.Remaining();
    const int64_t outputLimit = AMaxSize + 1;
    std::vector<uint8_t> in(size_t(std::clamp<int64_t>(inputSize, 1, BlockSize)));
    std::vector<uint8_t> out;
    int64_t consumed = 0;
    bool inputEnded = false;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && !inputEnded) {
            const int64_t got = AStream.Read(in.data(), int64_t(in.size()));
            inputEnded = got <= 0;
            z.next_in = in.data();
            z.avail_in = uInt(std::max<int64_t>(got, 0));
            consumed += std::max<int64_t>(got, 0);
        }
        // Room for one more block, the buffer doubling up to the limit.
        const size_t used = out.size();
        const size_t wanted = size_t(std::min<int64_t>(outputLimit, int64_t(used) + BlockSize));
        if (wanted > out.capacity())
            out.reserve(size_t(std::min<int64_t>(outputLimit, std::max<int64_t>(int64_t(wanted), 2 * int64_t(out.capacity())))));
        out.resize(wanted);
        z.next_out = out.data() + used;
        z.avail_out = uInt(wanted - used);
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
            throw Exception(Format("failed to decompress KVR payload - corrupt data (%s)", z.msg ? z.msg : "zlib error"));
        if (int64_t(out.size()) > AMaxSize) RaiseTooLarge(AMaxSize);
        // No progress with room to write: only more input would help.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && inputEnded)
            throw Exception("failed to decompress KVR payload - the compressed data ends early");
    }
    const int64_t trailing = int64_t(z.avail_in) + (inputSize - consumed);
    if (trailing > 0) throw Exception(Format("KVR payload holds %d bytes after its compressed data", trailing));
    return out;
}

// The plain payload: the rest of the stream.
std::vector<uint8_t> ReadPlain(TStream& AStream, int64_t AMaxSize)
{
    const int64_t size = AStream.Remaining();
    if (size > AMaxSize) RaiseTooLarge(AMaxSize);
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    AStream.ReadBuffer(payload.data(), size);
    return payload;
}

std::unique_ptr<TJSONObject> DecodeBSON(std::vector<uint8_t> APayload)
{
    if (APayload.empty()) throw Exception("failed to read bson data");
    const auto size = static_cast<int64_t>(APayload.size());
    TKorvaneBSONDocument document = ReadBSONObjectModel(std::move(APayload));
    if (!document.Root || document.Root->Kind() != TJSONValue::TKind::Object) throw Exception("failed to read bson data");
    if (document.Size < size)
        throw Exception(Format("KVR payload holds %d bytes after its BSON document", size - document.Size));
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(document.Root.release()));
}

std::unique_ptr<TJSONObject> DecodeJSON(const std::vector<uint8_t>& APayload)
{
    std::unique_ptr<TJSONValue> value;
    try {
        value = TJSONValue::ParseJSONValue({reinterpret_cast<const char*>(APayload.data()), APayload.size()});
    } catch (const EJSONParseException&) {
        throw Exception("failed to read json data");
    }
    // Anything but an object fails the conversion.
    value->As<TJSONObject>();
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

// A new, empty model asset for the file in the package's MODEL group.
TKorvaneModelAsset* AddModelAsset(TKorvaneAssetsPackage& APackage, const TKorvaneFileInfo& AFile)
{
    TKorvaneAssetsGroup* models = APackage.GetGroup(TKorvaneAssetsPackage::ModelGroup);
    if (!models) throw EKorvaneAssetsException(Format("package \"%s\" has no model group", APackage.DisplayName()));
    auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->AddEmptyAsset(AFile.PathOrUID, AFile.StrictFilename));
    if (!asset) throw EKorvaneAssetsException(Format("package \"%s\" has no model group", APackage.DisplayName()));
    return asset;
}

} // namespace

TOwned<TModelDef> TKorvaneLoaderKVR::LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions)
{
    const TCurrentLoaderScope current(this, AOptions);
    if (!AStream) throw EArgumentException("TKorvaneLoaderKVR.LoadModelDefFromStream: no stream given");
    auto* package = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package);
    // A package's model is read once: its MODEL group's asset keeps the
    // definition, and a later load of the same name gets that definition.
    TKorvaneModelAsset* asset = nullptr;
    if (package) {
        asset = dynamic_cast<TKorvaneModelAsset*>(AOptions.Asset);
        TKorvaneAssetsGroup* models = package->GetGroup(TKorvaneAssetsPackage::ModelGroup);
        if (!asset && models)
            asset = dynamic_cast<TKorvaneModelAsset*>(
                models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
        // The asset and the caller hold it both; it goes with the last of them.
        if (asset && asset->Model()) return asset->Model()->Share();
    }

    uint8_t bytes[TKorvaneKVRHeader::Size];
    const int64_t got = AStream->Read(bytes, sizeof(bytes));
    if (got < TKorvaneKVRHeader::Size)
        throw Exception(Format("KVR header truncated: %d of %d bytes", std::max<int64_t>(got, 0), TKorvaneKVRHeader::Size));
    const TKorvaneKVRHeader header = TKorvaneKVRHeader::FromBytes(bytes);
    if (header.Format != TKorvaneKVRFormat::BSONFormat && header.Format != TKorvaneKVRFormat::JSONFormat)
        throw Exception("invalid KVR format set");

    std::vector<uint8_t> payload = header.Options.Contains(TKorvaneKVROption::Zipped)
                                       ? Inflate(*AStream, FMaxPayloadSize)
                                       : ReadPlain(*AStream, FMaxPayloadSize);
    const std::unique_ptr<TJSONObject> object = header.Format == TKorvaneKVRFormat::BSONFormat
                                                    ? DecodeBSON(std::move(payload))
                                                    : DecodeJSON(payload);
    payload = {};

    TOwned<TModelDef> model = MakeOwned<TModelDef>(nullptr, package);
    model->ApplyBitmapCache(AOptions.BitmapCache);
    if (package && !asset) asset = AddModelAsset(*package, AOptions.FileInfo);
    // A model asset's textures are found in (and added to) its own sub-groups.
    model->SetAsset(asset ? asset : dynamic_cast<TKorvaneAsset*>(AOptions.Asset));
    model->SetFilename(AOptions.FileInfo.PathOrUID);
    model->SetId(Format("KVRModel%d", ++GModelCounter));
    model->FromJSON(*object);
    if (package) {
        model->SetPackage(package);
        asset->SetModel(model->Share());
    }
    return model;
}

namespace units {

void KVRLoaderInitialize()
{
    GModelCounter = 0;
    auto loader = MakeOwned<TKorvaneLoaderKVR>();
    TKorvaneLoader::RegisterLoader(".kvr", loader.get());
    GLoader = loader.release();
}

void KVRLoaderFinalize()
{
    TKorvaneLoader::UnregisterLoader(".kvr");
    const TOwned<TKorvaneLoaderKVR> loader(GLoader);
    GLoader = nullptr;
}

} // namespace units

} // namespace korvane
