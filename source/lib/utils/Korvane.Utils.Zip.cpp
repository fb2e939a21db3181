#include "Korvane.Utils.Zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "Korvane.Utils.Zip.Layout.h"
#include "Platform.FileSaving.h"

namespace korvane {

namespace {

std::string ErrorText(int ACode)
{
    zip_error_t error;
    zip_error_init_with_code(&error, ACode);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Whether ASize bytes packed into APacked inflate more times than the limits allow.
bool PastRatio(int64_t ASize, int64_t APacked, const TKorvaneZipLimits& ALimits)
{
    // ASize / APacked > MaxEntryRatio, without dividing by a packed size of 0.
    return APacked <= 0 || ASize / APacked > ALimits.MaxEntryRatio ||
           (ASize / APacked == ALimits.MaxEntryRatio && ASize % APacked != 0);
}

// ABytes deflated (raw, as a zip entry holds them) with AStream into AOut
// (ASize bytes of it); false when deflate fails. The buffer is not cleared
// first: deflate writes every byte that counts.
bool Deflate(z_stream& AStream, std::span<const uint8_t> ABytes, std::unique_ptr<uint8_t[]>& AOut, size_t& ASize)
{
    // An entry is at most MaxEntryBytes: its bound fits one output buffer.
    const size_t bound = deflateBound(&AStream, uLong(ABytes.size()));
    AOut.reset(new uint8_t[bound]);
    AdviseLargePages(AOut.get(), bound);
    AStream.next_out = AOut.get();
    AStream.avail_out = uInt(bound);
    const uint8_t* next = ABytes.data();
    size_t left = ABytes.size();
    int status = Z_OK;
    do {
        const uInt piece = uInt(std::min<size_t>(left, size_t(1) << 30));
        AStream.next_in = const_cast<uint8_t*>(next);
        AStream.avail_in = piece;
        next += piece;
        left -= piece;
        status = deflate(&AStream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    } while (left > 0 && status == Z_OK);
    ASize = size_t(AStream.total_out);
    return status == Z_STREAM_END;
}

void EndDeflate(z_stream_s* AStream)
{
    deflateEnd(AStream);
    delete AStream;
}

uint32_t Crc32(std::span<const uint8_t> ABytes) { return uint32_t(crc32_z(0, ABytes.data(), ABytes.size())); }

} // namespace

bool IsSafeZipEntryName(std::string_view AName)
{
    if (AName.empty() || AName.size() > TKorvaneZipFile::MaxNameLength) return false;
    if (IsSeparator(AName.front())) return false;
    for (const char c : AName)
        if (static_cast<unsigned char>(c) < 32 || c == ':') return false;
    // A trailing "/" marks a folder entry; every part before it must be a name.
    std::string_view rest = AName;
    if (rest.back() == '/') rest.remove_suffix(1);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::unique_ptr<TKorvaneZipFile> TKorvaneZipFile::OpenFile(const std::string& AFilename, bool AReadOnly,
                                                           const TKorvaneZipLimits& ALimits)
{
    std::unique_ptr<TKorvaneZipFile> result(new TKorvaneZipFile(AFilename, AReadOnly));
    if (!AReadOnly) {
        result->FFileName = AFilename;
        // A file not there (a symbolic link to no file too) is a new archive,
        // made in memory and written by Close; so is a pipe or a device,
        // which holds no archive to read and is written into.
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(AFilename, error);
        if (status.type() == std::filesystem::file_type::not_found || std::filesystem::is_fifo(status) ||
            std::filesystem::is_character_file(status)) {
            result->OpenBuffer(result->FFileBytes, ZIP_CREATE);
            result->FBytes = &result->FFileBytes;
            result->Validate(ALimits);
            return result;
        }
    }
    // Read from the file until the first change (TakeIntoMemory).
    int code = 0;
    result->FDeleted = 0;
    result->FZip = zip_open(AFilename.c_str(), ZIP_RDONLY, &code);
    if (!result->FZip) {
        // What is wrong with it, where its records tell more than libzip.
        const std::string problem = result->FileLayoutProblem(AFilename);
        result->Fail(problem.empty() ? ErrorText(code) : problem);
    }
    result->Validate(ALimits);
    result->CheckLayout(result->FileLayoutProblem(AFilename));
    return result;
}

void TKorvaneZipFile::TakeIntoMemory()
{
    if (FFileName.empty() || FBytes) return;
    std::vector<uint8_t> bytes;
    {
        std::ifstream file(FFileName, std::ios::binary | std::ios::ate);
        const std::streamoff size = file ? std::streamoff(file.tellg()) : std::streamoff(-1);
        if (size < 0) Fail(Format("cannot be read again: %s", std::strerror(errno)));
        if (size > MaxArchiveBytes)
            Fail(Format("%d bytes are more than an archive being changed may hold (%d)", int64_t(size),
                        MaxArchiveBytes));
        bytes.resize(size_t(size));
        file.seekg(0);
        if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) Fail("cannot be read again");
    }
    zip_t* fromFile = FZip;
    FZip = nullptr;
    zip_discard(fromFile);
    OpenBuffer(bytes, 0);
    FBytes = &FFileBytes;
    // The file may have changed since it was opened: it is checked again.
    Validate(FLimits);
    CheckLayout(LayoutProblem(bytes));
}

void TKorvaneZipFile::OpenBuffer(const std::vector<uint8_t>& ABytes, int AFlags, bool ACopy)
{
    zip_error_t error;
    zip_error_init(&error);
    // libzip gets a copy of its own: writing the archive may keep pieces of
    // the old buffer in the new one and free them later. An archive only
    // read while the bytes last reads them where they are.
    void* copy = nullptr;
    if (ACopy && !ABytes.empty()) {
        copy = std::malloc(ABytes.size());
        if (!copy) Fail("out of memory");
        std::memcpy(copy, ABytes.data(), ABytes.size());
    }
    FSource = zip_source_buffer_create(ACopy ? copy : ABytes.data(), ABytes.size(), ACopy ? 1 : 0, &error);
    if (!FSource) {
        std::free(copy);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        Fail(text);
    }
    // The source outlives the archive's close, which writes the new archive into it.
    zip_source_keep(FSource);
    FDeleted = 0;
    FZip = zip_open_from_source(FSource, AFlags, &error);
    if (!FZip) {
        // The archive did not take its reference to the source: both go,
        // the one it would have taken and the one kept.
        zip_source_free(FSource);
        zip_source_free(FSource);
        FSource = nullptr;
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // What is wrong with it, where its records tell more than libzip.
        const std::string problem = LayoutProblem(ABytes);
        Fail(problem.empty() ? text : problem);
    }
    zip_error_fini(&error);
}

std::unique_ptr<TKorvaneZipFile> TKorvaneZipFile::OpenMemory(std::vector<uint8_t>& ABytes, const std::string& AName,
                                                            bool AReadOnly, const TKorvaneZipLimits& ALimits,
                                                            bool AEmptyIsNew)
{
    std::unique_ptr<TKorvaneZipFile> result(new TKorvaneZipFile(AName, AReadOnly));
    if (int64_t(ABytes.size()) > MaxArchiveBytes)
        result->Fail(Format("%d bytes are more than an archive in memory may hold (%d)", int64_t(ABytes.size()),
                            MaxArchiveBytes));
    // What an empty file is: libzip would take an empty buffer for a new archive.
    if (ABytes.empty() && !AEmptyIsNew) result->Fail(ErrorText(ZIP_ER_NOZIP));
    int flags = 0;
    if (AReadOnly) flags |= ZIP_RDONLY;
    else if (ABytes.empty()) flags |= ZIP_CREATE;
    result->OpenBuffer(ABytes, flags);
    result->FBytes = &ABytes;
    result->Validate(ALimits);
    result->CheckLayout(result->LayoutProblem(ABytes));
    return result;
}

std::string TKorvaneZipFile::LayoutProblem(uint64_t ASize, const TZipBytesAt& ABytesAt) const
{
    if (!FZip) return ZipLayoutProblem(ASize, ABytesAt, nullptr);
    // The entries as the library read them from the directory (their names
    // as stored), which tell the directory it read.
    std::vector<TZipListedEntry> listing;
    const zip_int64_t count = zip_get_num_entries(FZip, 0);
    listing.reserve(size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(FZip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        zip_stat_t st;
        zip_stat_init(&st);
        if (!name || zip_stat_index(FZip, zip_uint64_t(i), ZIP_FL_UNCHANGED, &st) != 0)
            return Format("entry %d cannot be read", int64_t(i));
        TZipListedEntry& entry = listing.emplace_back();
        entry.Name = name;
        const zip_uint64_t described = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        if ((st.valid & described) == described) {
            entry.Described = true;
            entry.Size = st.size;
            entry.Packed = st.comp_size;
            entry.Crc = st.crc;
            entry.Method = st.comp_method;
        }
    }
    return ZipLayoutProblem(ASize, ABytesAt, &listing);
}

std::string TKorvaneZipFile::LayoutProblem(const std::vector<uint8_t>& ABytes) const
{
    // A new archive has no records yet.
    if (ABytes.empty()) return "";
    return LayoutProblem(ABytes.size(), [&](uint64_t AOffset, void* AOut, size_t ACount) {
        if (AOffset > ABytes.size() || ABytes.size() - AOffset < ACount) return false;
        if (ACount > 0) std::memcpy(AOut, ABytes.data() + AOffset, ACount);
        return true;
    });
}

std::string TKorvaneZipFile::FileLayoutProblem(const std::string& AFilename) const
{
    const int handle = ::open(AFilename.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return Format("cannot be read: %s", std::strerror(errno));
    struct TCloser {
        int Handle;
        ~TCloser() { ::close(Handle); }
    } closer{handle};
    struct stat st {};
    if (::fstat(handle, &st) != 0) return Format("cannot be read: %s", std::strerror(errno));
    return LayoutProblem(uint64_t(st.st_size), [handle](uint64_t AOffset, void* AOut, size_t ACount) {
        size_t done = 0;
        while (done < ACount) {
            const ssize_t n =
                ::pread(handle, static_cast<uint8_t*>(AOut) + done, ACount - done, off_t(AOffset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    });
}

std::string TKorvaneZipFile::WrittenProblem(const std::vector<uint8_t>& ABytes) const
{
    // Opened for reading as any archive is, under the same limits, straight
    // from the bytes (the archive read goes before they do).
    TKorvaneZipFile written(FName, true);
    try {
        written.OpenBuffer(ABytes, ZIP_RDONLY, false);
        written.Validate(FLimits);
        written.CheckLayout(written.LayoutProblem(ABytes));
    } catch (const EKorvaneZipException& e) {
        // Its problem, without the archive's name in front.
        const std::string named = Format("zip archive \"%s\": ", FName);
        const std::string& message = e.Message();
        return message.rfind(named, 0) == 0 ? message.substr(named.size()) : message;
    }
    return "";
}

void TKorvaneZipFile::CheckLayout(const std::string& AProblem) const
{
    if (!AProblem.empty()) Fail(AProblem);
}

TKorvaneZipFile::~TKorvaneZipFile()
{
    if (FZip) zip_discard(FZip);
    if (FSource) zip_source_free(FSource);
}

void TKorvaneZipFile::Fail(const std::string& AWhat) const
{
    throw EKorvaneZipException(Format("zip archive \"%s\": %s", FName, AWhat));
}

void TKorvaneZipFile::Validate(const TKorvaneZipLimits& ALimits)
{
    FLimits = ALimits;
    const zip_int64_t count = zip_get_num_entries(FZip, 0);
    if (count < 0) Fail("cannot count its entries");
    if (count > MaxEntries) Fail(Format("%d entries are more than an archive may hold (%d)", count, MaxEntries));
    std::unordered_set<std::string> names;
    names.reserve(size_t(count));
    int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(FZip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            Fail(Format("entry %d cannot be read", i));
        const std::string name = st.name;
        if (!IsSafeZipEntryName(name)) Fail(Format("entry name \"%s\" is not a plain relative name", name));
        if (!names.insert(name).second) Fail(Format("entry name \"%s\" occurs twice", name));
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(MaxEntryBytes))
            Fail(Format("entry \"%s\" declares more than %d bytes", name, MaxEntryBytes));
        const int64_t size = int64_t(st.size);
        if (size > ALimits.RatioFloorBytes) {
            const int64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? int64_t(st.comp_size) : 0;
            if (PastRatio(size, packed, ALimits))
                Fail(Format("entry \"%s\" inflates %d bytes to %d, more than the package limit MaxEntryRatio "
                            "(%d times) allows",
                            name, packed, size, ALimits.MaxEntryRatio));
        }
        // Each size is at most MaxEntryBytes and there are at most MaxEntries: no overflow.
        total += size;
        if (total > ALimits.MaxTotalBytes)
            Fail(Format("the entries inflate to more than the package limit MaxTotalBytes (%d bytes)",
                        ALimits.MaxTotalBytes));
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            Fail(Format("entry \"%s\" uses compression method %d", name, int(st.comp_method)));
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            Fail(Format("entry \"%s\" is encrypted", name));
    }
    FTotalBytes = total;
}

int64_t TKorvaneZipFile::EntryBytes(std::string_view AName) const
{
    const int64_t index = IndexOf(AName);
    if (index < 0) return 0;
    if (const std::vector<uint8_t>* added = Added(AName)) return int64_t(added->size());
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(FZip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return int64_t(st.size);
}

void TKorvaneZipFile::CheckRoom(std::span<const TEntrySize> AEntries) const
{
    // A name given twice is written once: the later bytes replace the earlier.
    std::unordered_map<std::string, int64_t> writes;
    for (const TEntrySize& entry : AEntries)
        writes[entry.Name] = std::clamp<int64_t>(entry.Bytes, 0, MaxEntryBytes + 1);
    // Each entry is at most a little more than MaxEntryBytes and there are at
    // most MaxEntries of them: no overflow.
    if (int64_t(writes.size()) > MaxEntries) Fail(Format("more than %d entries", MaxEntries));
    // The entries of new names must fit the archive's count too.
    int64_t count = EntryCount();
    for (const auto& write : writes)
        if (IndexOf(write.first) < 0) ++count;
    if (count > MaxEntries) Fail(Format("more than %d entries", MaxEntries));
    int64_t total = FTotalBytes, adding = 0;
    const std::pair<const std::string, int64_t>* largest = nullptr;
    for (const auto& write : writes) {
        total += write.second - EntryBytes(write.first);
        adding += write.second;
        if (!largest || write.second > largest->second) largest = &write;
    }
    if (total > FLimits.MaxTotalBytes)
        Fail(Format("writing %d bytes (\"%s\" of %d bytes%s) would take the entries to %d bytes, past the package "
                    "limit MaxTotalBytes (%d bytes)",
                    adding, largest->first, largest->second, writes.size() > 1 ? " among them" : "", total,
                    FLimits.MaxTotalBytes));
}

int64_t TKorvaneZipFile::EntryCount() const
{
    // The library keeps an entry deleted until the archive is written.
    return FZip ? int64_t(zip_get_num_entries(FZip, 0)) - FDeleted : 0;
}

int64_t TKorvaneZipFile::IndexOf(std::string_view AName) const
{
    if (!FZip || AName.empty() || AName.size() > MaxNameLength) return -1;
    const std::string name(AName);
    return zip_name_locate(FZip, name.c_str(), 0);
}

std::vector<std::string> TKorvaneZipFile::FileNames() const
{
    std::vector<std::string> result;
    if (!FZip) return result;
    const zip_int64_t count = zip_get_num_entries(FZip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(FZip, zip_uint64_t(i), 0)) result.emplace_back(name);
    return result;
}

bool TKorvaneZipFile::FileExists(std::string_view AName) const { return IndexOf(AName) >= 0; }

const std::vector<uint8_t>* TKorvaneZipFile::Added(std::string_view AName) const
{
    if (FAdded.empty()) return nullptr;
    const auto found = FAdded.find(std::string(AName));
    return found == FAdded.end() ? nullptr : &found->second->Bytes;
}

std::vector<uint8_t> TKorvaneZipFile::Read(std::string_view AName) const
{
    std::vector<uint8_t> result;
    Read(AName, [&](size_t ASize) {
        result.resize(ASize);
        return result.data();
    });
    return result;
}

void TKorvaneZipFile::Read(std::string_view AName, const TResize& AResize) const
{
    const int64_t index = IndexOf(AName);
    if (index < 0) Fail(Format("no entry \"%s\"", std::string(AName)));
    if (const std::vector<uint8_t>* added = Added(AName)) {
        uint8_t* out = AResize(added->size());
        if (!added->empty()) std::memcpy(out, added->data(), added->size());
        return;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(FZip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > zip_uint64_t(MaxEntryBytes))
        Fail(Format("entry \"%s\" declares more than %d bytes", std::string(AName), MaxEntryBytes));
    const int64_t declared = int64_t(st.size);
    zip_file_t* file = zip_fopen_index(FZip, zip_uint64_t(index), 0);
    if (!file) Fail(Format("entry \"%s\" cannot be opened: %s", std::string(AName), zip_strerror(FZip)));
    struct TCloser {
        zip_file_t* File;
        ~TCloser() { zip_fclose(File); }
    } closer{file};
    // The buffer grows with what arrives, never past the declared size: a
    // header that lies about a small entry cannot make it allocate much more
    // than its packed bytes. Data inflates straight into it.
    const int64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? int64_t(st.comp_size) : 0;
    int64_t room = std::min<int64_t>(declared, std::max<int64_t>(int64_t(1) << 20, packed * 16));
    uint8_t* out = AResize(size_t(room));
    int64_t done = 0;
    for (;;) {
        if (done == room) {
            // Full: either the entry ends here or it needs more room (one
            // byte past the declared size tells a longer entry apart).
            if (room == declared) {
                uint8_t extra;
                const zip_int64_t got = zip_fread(file, &extra, 1);
                if (got < 0)
                    Fail(Format("entry \"%s\" is damaged: %s", std::string(AName), zip_file_strerror(file)));
                if (got > 0)
                    Fail(Format("entry \"%s\" holds more than the %d bytes it declares", std::string(AName),
                                declared));
                break;
            }
            room = std::min(declared, room * 2);
            out = AResize(size_t(room));
        }
        const zip_int64_t got = zip_fread(file, out + done, zip_uint64_t(room - done));
        if (got < 0) Fail(Format("entry \"%s\" is damaged: %s", std::string(AName), zip_file_strerror(file)));
        if (got == 0) break;
        done += got;
    }
    if (done != declared)
        Fail(Format("entry \"%s\" holds %d of the %d bytes it declares", std::string(AName), done, declared));
    if (done != room) AResize(size_t(done));
}

void TKorvaneZipFile::CheckWritable() const
{
    if (!FZip) Fail("the archive is closed");
    if (FReadOnly) Fail("the archive is open for reading only");
}

zip_source* TKorvaneZipFile::AddedSource(zip* AArchive, std::shared_ptr<const TAddedEntry> AEntry)
{
    // A source of an added entry: what it writes is deflated already (or
    // stored), and it says so, so that libzip copies it as it is.
    struct TState {
        std::shared_ptr<const TAddedEntry> Entry;
        size_t Offset = 0;
        zip_error_t Error;
    };
    auto* state = new TState{std::move(AEntry), 0, {}};
    zip_error_init(&state->Error);
    const auto callback = [](void* AState, void* AData, zip_uint64_t ALength,
                             zip_source_cmd_t ACommand) -> zip_int64_t {
        auto* st = static_cast<TState*>(AState);
        const TAddedEntry& entry = *st->Entry;
        const std::span<const uint8_t> written = entry.Written();
        switch (ACommand) {
        case ZIP_SOURCE_OPEN: st->Offset = 0; return 0;
        case ZIP_SOURCE_READ: {
            const size_t n = std::min<size_t>(size_t(ALength), written.size() - st->Offset);
            if (n > 0) std::memcpy(AData, written.data() + st->Offset, n);
            st->Offset += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(AData);
            zip_stat_init(stat);
            stat->size = entry.Bytes.size();
            stat->comp_size = written.size();
            stat->crc = entry.Crc;
            stat->comp_method = entry.Packed ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->mtime = time_t(entry.Time);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                          ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            return zip_int64_t(sizeof(zip_stat_t));
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&st->Error, AData, ALength);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&st->Error);
            delete st;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, zip_source_cmd_t(-1));
        default: zip_error_set(&st->Error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    };
    zip_source_t* source = zip_source_function(AArchive, callback, state);
    if (!source) {
        zip_error_fini(&state->Error);
        delete state;
    }
    return source;
}

bool TKorvaneZipFile::Holds(const std::string& AName, std::span<const uint8_t> ABytes, uint32_t ACrc) const
{
    if (const std::vector<uint8_t>* added = Added(AName))
        return added->size() == ABytes.size() && std::equal(ABytes.begin(), ABytes.end(), added->begin());
    const int64_t index = IndexOf(AName);
    if (index < 0) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(FZip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_CRC) || st.size != ABytes.size() || st.crc != ACrc)
        return false;
    // The same size and checksum: most likely the same bytes, which only
    // reading them tells for sure (inflating costs less than deflating).
    try {
        const std::vector<uint8_t> held = Read(AName);
        return std::equal(ABytes.begin(), ABytes.end(), held.begin(), held.end());
    } catch (const EKorvaneZipException&) {
        return false;
    }
}

void TKorvaneZipFile::Add(std::string_view AName, std::span<const uint8_t> ABytes)
{
    CheckWritable();
    const std::string name(AName);
    if (!IsSafeZipEntryName(name)) Fail(Format("entry name \"%s\" is not a plain relative name", name));
    if (int64_t(ABytes.size()) > MaxEntryBytes)
        Fail(Format("entry \"%s\" is larger than %d bytes", name, MaxEntryBytes));
    if (!FileExists(name) && EntryCount() >= MaxEntries)
        Fail(Format("more than %d entries", MaxEntries));
    const uint32_t crc = Crc32(ABytes);
    // Saving a package stores every asset again: what is there already is
    // neither deflated nor written again.
    if (Holds(name, ABytes, crc)) return;
    const TEntrySize size{name, int64_t(ABytes.size())};
    CheckRoom({&size, 1});
    TakeIntoMemory();
    const int64_t replaced = EntryBytes(name);
    // The archive keeps the bytes until it is written: the entry reads back
    // from them, and libzip writes what they deflated to.
    auto entry = std::make_shared<TAddedEntry>();
    // Large blocks ask for large pages before they are first touched.
    entry->Bytes.reserve(ABytes.size());
    AdviseLargePages(entry->Bytes.data(), ABytes.size());
    entry->Bytes.assign(ABytes.begin(), ABytes.end());
    entry->Crc = crc;
    entry->Time = int64_t(std::time(nullptr));
    // Data that deflates further than a reader takes is stored as it is, so
    // that what is written reads back under the same limits; the ratio is
    // that of what is written.
    if (!ABytes.empty()) {
        // Deflated at the level libzip deflates at by default, so that an
        // entry is written as libzip would write it.
        if (FDeflate) {
            if (deflateReset(FDeflate.get()) != Z_OK) FDeflate.reset();
        }
        if (!FDeflate) {
            auto stream = std::make_unique<z_stream>();
            if (deflateInit2(stream.get(), Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                             Z_DEFAULT_STRATEGY) != Z_OK)
                Fail(Format("entry \"%s\" cannot be deflated", name));
            FDeflate = decltype(FDeflate)(stream.release(), EndDeflate);
        }
        std::unique_ptr<uint8_t[]> packed;
        size_t packedSize = 0;
        if (!Deflate(*FDeflate, ABytes, packed, packedSize)) Fail(Format("entry \"%s\" cannot be deflated", name));
        if (int64_t(ABytes.size()) <= FLimits.RatioFloorBytes ||
            !PastRatio(int64_t(ABytes.size()), int64_t(packedSize), FLimits)) {
            entry->Packed = std::move(packed);
            entry->PackedSize = packedSize;
        }
    }
    const bool stored = !entry->Packed && !ABytes.empty();
    zip_source_t* source = AddedSource(FZip, entry);
    if (!source) Fail(zip_strerror(FZip));
    const zip_int64_t index = zip_file_add(FZip, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        Fail(Format("entry \"%s\" cannot be added: %s", name, zip_strerror(FZip)));
    }
    // The entry replaced (if any) let go of its source.
    FAdded[name] = std::move(entry);
    FTotalBytes += int64_t(ABytes.size()) - replaced;
    if (zip_set_file_compression(FZip, zip_uint64_t(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
        Fail(Format("entry \"%s\" cannot be deflated: %s", name, zip_strerror(FZip)));
    FChanged = true;
}

void TKorvaneZipFile::Delete(std::string_view AName)
{
    CheckWritable();
    if (IndexOf(AName) < 0) return;
    TakeIntoMemory();
    const int64_t index = IndexOf(AName);
    if (index < 0) return;
    const int64_t bytes = EntryBytes(AName);
    if (zip_delete(FZip, zip_uint64_t(index)) != 0)
        Fail(Format("entry \"%s\" cannot be deleted: %s", std::string(AName), zip_strerror(FZip)));
    ++FDeleted;
    FAdded.erase(std::string(AName));
    FTotalBytes -= bytes;
    FChanged = true;
}

void TKorvaneZipFile::Close()
{
    if (!FZip) return;
    zip_t* archive = FZip;
    if (FReadOnly || !FChanged) {
        FZip = nullptr;
        zip_discard(archive);
        return;
    }
    // An archive left without entries is written as no bytes at all (libzip
    // removes it rather than write an empty directory).
    // The names written, as stored (the entries deleted have none).
    std::vector<std::string> written;
    for (zip_int64_t i = 0, count = zip_get_num_entries(archive, 0); i < count; ++i)
        if (const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW)) written.emplace_back(name);
    const bool holdsEntries = !written.empty();
    // The archive's comment, kept from the archive opened: written after
    // the new end record.
    int commentLength = 0;
    if (!zip_get_archive_comment(archive, &commentLength, ZIP_FL_ENC_RAW)) commentLength = 0;
    if (zip_close(archive) != 0) {
        const std::string text = zip_strerror(archive);
        FZip = nullptr;
        zip_discard(archive);
        Fail(Format("cannot be written: %s", text));
    }
    FZip = nullptr;
    FAdded.clear();
    if (!FSource || !FBytes) return;
    std::vector<uint8_t> bytes;
    if (holdsEntries) {
        // The buffer source now holds the new archive.
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_source_stat(FSource, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size <= zip_uint64_t(MaxArchiveBytes)) {
            bytes.reserve(size_t(st.size));
            AdviseLargePages(bytes.data(), bytes.capacity());
        }
        if (zip_source_open(FSource) != 0) Fail("the written archive cannot be read back");
        uint8_t chunk[65536];
        for (;;) {
            const zip_int64_t got = zip_source_read(FSource, chunk, sizeof(chunk));
            if (got < 0) {
                zip_source_close(FSource);
                Fail("the written archive cannot be read back");
            }
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        zip_source_close(FSource);
        MatchLocalHeaders(bytes, written);
        // What the reader refuses is not written: the new end record's
        // fields, before the comment kept, may spell another's signature.
        if (const std::string problem = ZipWrittenEndProblem(bytes, uint64_t(std::max(commentLength, 0)));
            !problem.empty())
            Fail(Format("cannot be written: %s", problem));
        if (const std::string problem = WrittenProblem(bytes); !problem.empty())
            Fail(Format("cannot be written: it would not open again: %s", problem));
    }
    if (FFileName.empty()) {
        *FBytes = std::move(bytes);
        FChanged = false;
        return;
    }
    // An archive file is replaced as every saved file is; one left without
    // entries goes (the file a symbolic link names, the link staying).
    try {
        if (holdsEntries) {
            SaveFileReplacing(FFileName, bytes.data(), bytes.size());
        } else {
            RemoveSavedFile(FFileName);
        }
    } catch (const Exception& e) {
        Fail(Format("cannot be written: %s", e.Message()));
    }
    FChanged = false;
}

void DeleteZipEntry(TKorvaneZipFile& AZip, std::string_view AName) { AZip.Delete(AName); }

} // namespace korvane
