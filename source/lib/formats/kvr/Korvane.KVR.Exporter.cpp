/*
 * Turns a model definition into a KVR stream: the header record's 32 bytes, then the model's JSON
 * object as BSON or as JSON text, deflated with zlib when Zipped is set. SaveToStream chooses the
 * path. Plain JSON going into a memory stream is written in place through Room. Every other case
 * builds the whole payload in memory first and passes it to WriteInChunks, going through Compress
 * when zipped. Format and options live in the header record, so setting them before a save is the
 * whole configuration.
 */
#include "Korvane.KVR.Exporter.h"

#include <algorithm>
#include <span>

#include <zlib.h>

#include "Korvane.BSON.Writer.h"
#include "Korvane.DefTypes.Model.h"
#include "Platform.FileSaving.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneKVRExporter, "Korvane.KVR.Exporter")

// ---- TLargeStringBuilder ----

void TLargeStringBuilder::Append(std::string_view AString)
{
    // Capacity grows by the needed size rounded up to whole blocks, added to the old capacity.
    // From empty, appending 10 bytes gives 4096; appending 5000 more needs 5010 and gives 4096 +
    // 8192 = 12288.
    const int64_t needed = FPosition + int64_t(AString.size());
    if (FCapacity < needed) {
        FCapacity += (needed + BlockSize - 1) / BlockSize * BlockSize;
        FBuffer.resize(size_t(FCapacity));
    }
    std::copy(AString.begin(), AString.end(), FBuffer.begin() + FPosition);
    FPosition += int64_t(AString.size());
}

void TLargeStringBuilder::Clear()
{
    // Swapping with an empty vector releases the memory, which clear() alone would keep.
    std::vector<uint8_t>().swap(FBuffer);
    FPosition = 0;
    FCapacity = 0;
}

std::string FormatJSONIndented(const TJSONObject& AJsonObject) { return AJsonObject.Format(4); }

// ---- TKorvaneKVRExporter ----

namespace {

// ASize bytes of AStream from its position on, the stream grown to hold them
// and its position moved past them.
uint8_t* Room(TMemoryStream& AStream, size_t ASize)
{
    const int64_t at = AStream.Position();
    // Subtracting first keeps the check itself from overflowing: a request that would carry the
    // end past MaxSize is refused before the stream changes.
    if (ASize > uint64_t(TMemoryStream::MaxSize - at)) throw EStreamError("Out of memory while expanding memory stream");
    const int64_t end = at + int64_t(ASize);
    if (end > AStream.Size()) AStream.SetSize(end);
    AStream.SetPosition(end);
    return AStream.Memory() + at;
}

void WriteInChunks(TStream* AStream, std::span<const uint8_t> ABytes)
{
    for (size_t done = 0; done < ABytes.size();) {
        // A 2.5 MiB span goes out as writes of 1 MiB, 1 MiB and 0.5 MiB; an empty span writes
        // nothing.
        const size_t chunk = std::min<size_t>(ABytes.size() - done, TKorvaneKVRExporter::ChunkSize);
        AStream->WriteBuffer(ABytes.data() + done, int64_t(chunk));
        done += chunk;
    }
}

// A zlib deflate stream, ended with its holder.
struct TDeflater {
    z_stream Z{};
    explicit TDeflater(int ALevel)
    {
        // Window bits 15 and memory level 8 give a zlib-wrapped stream with the largest window, a
        // form the loader's inflater accepts.
        if (deflateInit2(&Z, ALevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Exception("failed to compress KVR payload - zlib could not start");
    }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
    ~TDeflater() { deflateEnd(&Z); }
};

// The zlib stream of ABytes at level ALevel.
void Compress(std::span<const uint8_t> ABytes, int ALevel, TMemoryStream& AOut)
{
    TDeflater deflater(ALevel);
    z_stream& z = deflater.Z;
    std::vector<uint8_t> out(static_cast<size_t>(TKorvaneKVRExporter::ChunkSize));
    size_t done = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // zlib counts its input in 32 bits: feed it at most one chunk at a time.
        if (z.avail_in == 0 && done < ABytes.size()) {
            const size_t chunk = std::min<size_t>(ABytes.size() - done, TKorvaneKVRExporter::ChunkSize);
            z.next_in = const_cast<Bytef*>(ABytes.data() + done);
            z.avail_in = uInt(chunk);
            done += chunk;
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // Z_FINISH is requested once the last chunk has been handed over, at once for empty input.
        // Deflate then keeps emitting until Z_STREAM_END, and each pass writes whatever filled the
        // output chunk.
        status = deflate(&z, done == ABytes.size() ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) throw Exception("failed to compress KVR payload - zlib stream error");
        AOut.WriteBuffer(out.data(), int64_t(out.size() - z.avail_out));
    }
}

} // namespace

TKorvaneKVRExporter::TKorvaneKVRExporter()
    : FHeader(TKorvaneKVRHeader::Create(false, TKorvaneKVRFormat::JSONFormat))
{
    // This replaces the header's empty option set, so a new exporter writes unzipped, indented
    // JSON.
    FHeader.Options = {TKorvaneKVROption::Beautified};
}

int TKorvaneKVRExporter::CompressionLevel(TKorvaneKVROptions AOptions)
{
    // FastestCompression is tested first, so a set holding both options gets level 1.
    if (AOptions.Contains(TKorvaneKVROption::FastestCompression)) return 1;
    if (AOptions.Contains(TKorvaneKVROption::MaxCompression)) return 9;
    return Z_DEFAULT_COMPRESSION;
}

void TKorvaneKVRExporter::SaveToStream(TModelDef* AModel, TStream* AStream)
{
    if (!AModel) throw EArgumentException("TKorvaneKVRExporter.SaveToStream: no model given");
    if (!AStream) throw EArgumentException("TKorvaneKVRExporter.SaveToStream: no stream given");
    // The header goes out before the model is converted, so a conversion that raises leaves the
    // header already written.
    const auto header = FHeader.ToBytes();
    AStream->WriteBuffer(header.data(), int64_t(header.size()));

    const std::unique_ptr<TJSONObject> object = AModel->ToJSON();
    const int indentation = Beautified() ? 4 : 0;
    // The in-place path needs a non-null object; a null object in JSON format falls through to an
    // empty payload.
    if (FHeader.Format == TKorvaneKVRFormat::JSONFormat && object && !Zipped())
        if (auto* memory = dynamic_cast<TMemoryStream*>(AStream)) {
            // The text is made where it goes: the stream grows once, to its
            // exact size, and nothing is copied.
            object->WriteJSON([&](size_t ASize) { return reinterpret_cast<char*>(Room(*memory, ASize)); },
                              indentation);
            return;
        }
    // The plain payload: the BSON document or the JSON text, written from
    // where it was made, without a copy.
    TBytesStream bson;
    std::string text;
    std::span<const uint8_t> payload;
    switch (FHeader.Format) {
    case TKorvaneKVRFormat::BSONFormat:
        if (object) {
            TKorvaneBSONWriter writer(&bson);
            writer.WriteJsonObject(object.get());
            // The span points into the BSON stream's memory, so bson must outlive every write
            // below.
            payload = {bson.Memory(), size_t(bson.Size())};
        }
        break;
    case TKorvaneKVRFormat::JSONFormat:
        if (object) text = object->Format(indentation);
        payload = {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
        break;
    default: return;
    }

    if (!Zipped()) {
        WriteInChunks(AStream, payload);
        return;
    }
    // The whole compressed stream is held in memory before any of it reaches the target.
    TMemoryStream compressed;
    Compress(payload, CompressionLevel(FHeader.Options), compressed);
    WriteInChunks(AStream, {compressed.Memory(), size_t(compressed.Size())});
}

void TKorvaneKVRExporter::SaveToFile(TModelDef* AModel, const std::string& AFileName)
{
    SaveFileReplacing(AFileName, [&](TStream* AStream) { SaveToStream(AModel, AStream); });
}

void TKorvaneKVRExporter::SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName,
                                             TKorvaneKVRFormat AFormat, TKorvaneKVROptions AOptions)
{
    // A fresh exporter, so the given format and options apply to this save only; its header
    // timestamp is the moment it is made.
    TOwned<TKorvaneKVRExporter> exporter = MakeOwned<TKorvaneKVRExporter>();
    exporter->SetFormat(AFormat);
    exporter->SetOptions(AOptions);
    exporter->SaveToFile(AModel, AFileName);
}

namespace units {

void KVRExporterInitialize()
{
    // The registry receives the class, and finalization passes the same extension and class to
    // remove it.
    TKorvaneExporter::RegisterExporter(".kvr", TKorvaneKVRExporter::StaticClass());
}

void KVRExporterFinalize() { TKorvaneExporter::UnregisterExporter(".kvr", TKorvaneKVRExporter::StaticClass()); }

} // namespace units

} // namespace korvane
