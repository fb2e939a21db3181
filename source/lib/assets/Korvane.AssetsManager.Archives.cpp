/*
 * Archive references put a zip file behind Open/Close nesting. On the last Close the zip is either
 * closed or, when KeepsZipOpen allows, kept in FKept for the next Open, WriteKept or DiscardKept.
 * Between HoldStores and WriteHeldStores, stores collect in FHeld: reads see them first, and the
 * zip receives them only after every entry has passed its room check. File references open a zip
 * on disk and in-memory references open FBytes; TKorvaneArchiveReferences maps ids to counted
 * references and frees each one when its count reaches zero. Package file names are expanded from
 * folder placeholders and must stay inside the first placeholder's folder.
 */
#include "Korvane.AssetsManager.Archives.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "Korvane.AssetsManager.h"
#include "Platform.FileSaving.h"

namespace korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneArchiveReference, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneFileArchiveReference, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneInMemoryArchiveReference, "Korvane.AssetsManager")

namespace fs = std::filesystem;

// ---- TKorvaneArchiveReference ----

TKorvaneArchiveReference::TKorvaneArchiveReference(TKorvaneAssetsManager* AMngr, std::string AId)
    : FManager(AMngr), FId(std::move(AId))
{
}

TKorvaneArchiveReference::~TKorvaneArchiveReference()
{
    // Changes of an operation still open are dropped, not half-written.
    std::lock_guard lock(FMonitor);
    FZip.reset();
    FKept.reset();
}

bool TKorvaneArchiveReference::IsOpened() const
{
    std::lock_guard lock(FMonitor);
    return FZip != nullptr;
}

void TKorvaneArchiveReference::Open()
{
    std::lock_guard lock(FMonitor);
    // A zip kept from an earlier operation is taken over instead of being reopened, so its
    // unwritten changes carry into this operation; OpenZip runs only when neither FZip nor FKept
    // holds one.
    if (!FZip) FZip = FKept ? std::move(FKept) : OpenZip();
    ++FOpenCount;
}

void TKorvaneArchiveReference::Close()
{
    std::lock_guard lock(FMonitor);
    // The count is checked before it is decremented, so a Close without a matching Open throws and
    // leaves the count and the zip untouched.
    if (FOpenCount.load() <= 0)
        throw EKorvaneAssetsException(Format("archive \"%s\" closed more often than opened", FId));
    if (--FOpenCount > 0) return;
    if (!FZip) return;
    // A kept zip is parked unclosed, so its changes stay pending. Otherwise the zip is moved to a
    // local before Close, so FZip is already null even if closing throws.
    if (KeepsZipOpen()) {
        FKept = std::move(FZip);
        return;
    }
    const std::unique_ptr<TKorvaneZipFile> zip = std::move(FZip);
    zip->Close();
}

void TKorvaneArchiveReference::DiscardKept()
{
    std::lock_guard lock(FMonitor);
    FKept.reset();
}

void TKorvaneArchiveReference::WriteKept()
{
    std::lock_guard lock(FMonitor);
    if (!FKept) return;
    // Moved out before closing so FKept is empty whether or not Close throws.
    const std::unique_ptr<TKorvaneZipFile> zip = std::move(FKept);
    zip->Close();
}

void TKorvaneArchiveReference::NoteStoreLeftOut(const std::string& AReason)
{
    std::lock_guard lock(FMonitor);
    // Only the first reason is kept until TakeStoreLeftOut clears it. An empty reason is replaced
    // with text because WriteHeldStores treats an empty string as nothing having been left out.
    if (FStoreLeftOut.empty()) FStoreLeftOut = AReason.empty() ? std::string("no reason given") : AReason;
}

std::string TKorvaneArchiveReference::TakeStoreLeftOut()
{
    std::lock_guard lock(FMonitor);
    return std::exchange(FStoreLeftOut, std::string());
}

// Takes no lock itself: each caller shown here already holds FMonitor. It is a linear scan, and
// AddBytes keeps at most one entry per name.
const std::vector<uint8_t>* TKorvaneArchiveReference::Held(std::string_view AName) const
{
    for (const auto& [name, bytes] : FHeld)
        if (name == AName) return &bytes;
    return nullptr;
}

bool TKorvaneArchiveReference::FileExists(std::string_view AFile)
{
    std::lock_guard lock(FMonitor);
    // A held entry answers without touching the zip.
    if (Held(AFile)) return true;
    return WithZip([&](TKorvaneZipFile& AZip) { return AZip.FileExists(AFile); });
}

std::vector<std::string> TKorvaneArchiveReference::FileNames()
{
    std::lock_guard lock(FMonitor);
    // The zip's names come first, then held names it does not already have, so a held replacement
    // of an existing entry is listed once.
    std::vector<std::string> names = WithZip([](TKorvaneZipFile& AZip) { return AZip.FileNames(); });
    for (const auto& held : FHeld)
        if (std::find(names.begin(), names.end(), held.first) == names.end()) names.push_back(held.first);
    return names;
}

void TKorvaneArchiveReference::AddBytes(const std::string& APath, std::span<const uint8_t> ABytes)
{
    std::lock_guard lock(FMonitor);
    if (FHolding) {
        // While holding, the name is checked here, because the zip does not see this entry until
        // WriteHeldStores. A second store to the same path replaces the held bytes in place.
        if (!IsSafeZipEntryName(APath))
            throw EKorvaneZipException(Format("zip archive \"%s\": entry name \"%s\" is not a plain relative name",
                                              FId, APath));
        std::vector<uint8_t> bytes(ABytes.begin(), ABytes.end());
        for (auto& held : FHeld)
            if (held.first == APath) {
                held.second = std::move(bytes);
                return;
            }
        FHeld.emplace_back(APath, std::move(bytes));
        return;
    }
    WithZip([&](TKorvaneZipFile& AZip) { AZip.Add(APath, ABytes); });
}

void TKorvaneArchiveReference::HoldStores()
{
    std::lock_guard lock(FMonitor);
    FHolding = true;
}

void TKorvaneArchiveReference::DropHeldStores()
{
    std::lock_guard lock(FMonitor);
    FHolding = false;
    FHeld.clear();
}

std::string TKorvaneArchiveReference::WriteHeldStores()
{
    std::lock_guard lock(FMonitor);
    // Held entries and the holding flag are cleared before anything can fail, so a failed or
    // refused write drops the held stores rather than keeping them for later.
    auto held = std::move(FHeld);
    FHeld.clear();
    FHolding = false;
    // A noted leave-out wins: none of the held entries are written, and its reason is returned
    // instead.
    if (std::string reason = TakeStoreLeftOut(); !reason.empty()) return reason;
    if (held.empty()) return "";
    try {
        WithZip([&](TKorvaneZipFile& AZip) {
            // Every entry checked against the limits before the first is written.
            std::vector<TKorvaneZipFile::TEntrySize> sizes;
            sizes.reserve(held.size());
            for (const auto& [name, bytes] : held) sizes.push_back({name, int64_t(bytes.size())});
            AZip.CheckRoom(sizes);
            for (const auto& [name, bytes] : held) AZip.Add(name, bytes);
        });
    } catch (const EKorvaneZipException& e) {
        // A zip error becomes the returned reason; an empty result means every held entry was
        // added.
        return e.Message();
    }
    return "";
}

void TKorvaneArchiveReference::AddFromStream(TStream* AStream, const std::string& APath)
{
    if (!AStream) throw EArgumentException("TKorvaneArchiveReference.AddFromStream: no stream given");
    // The size is checked before the buffer is allocated. The whole stream is read from position
    // 0, whatever its current position was.
    if (AStream->Size() > TKorvaneZipFile::MaxEntryBytes)
        throw EKorvaneAssetsException(
            Format("entry \"%s\" is larger than %d bytes", APath, TKorvaneZipFile::MaxEntryBytes));
    std::vector<uint8_t> bytes(size_t(AStream->Size()));
    AStream->SetPosition(0);
    AStream->ReadBuffer(bytes.data(), int64_t(bytes.size()));
    AddBytes(APath, bytes);
}

std::vector<uint8_t> TKorvaneArchiveReference::ReadBytes(const std::string& APath)
{
    std::lock_guard lock(FMonitor);
    // Returns a copy of the held bytes, which take priority over the zip entry of the same name.
    if (const std::vector<uint8_t>* held = Held(APath)) return *held;
    return WithZip([&](TKorvaneZipFile& AZip) { return AZip.Read(APath); });
}

void TKorvaneArchiveReference::ReadToStream(const std::string& APath, TStream* AStream)
{
    if (!AStream) return;
    auto* memory = dynamic_cast<TMemoryStream*>(AStream);
    if (!memory) {
        // Streams that are not memory streams receive the whole entry from a vector first, then
        // are truncated and written in BlockSize pieces. With a BlockSize of 4096 and 10000 bytes,
        // the writes are 4096, 4096 and 1808.
        const std::vector<uint8_t> bytes = ReadBytes(APath);
        AStream->SetSize(0);
        AStream->SetPosition(0);
        for (size_t done = 0; done < bytes.size(); done += size_t(BlockSize))
            AStream->WriteBuffer(bytes.data() + done, std::min<int64_t>(BlockSize, int64_t(bytes.size() - done)));
        AStream->SetPosition(0);
        return;
    }
    std::lock_guard lock(FMonitor);
    if (const std::vector<uint8_t>* held = Held(APath)) {
        memory->SetSize(int64_t(held->size()));
        if (!held->empty()) std::memcpy(memory->Memory(), held->data(), held->size());
        memory->SetPosition(0);
        return;
    }
    // A memory stream takes the entry straight into its own memory; a read
    // that fails leaves it empty, not holding part of the entry.
    TScopeGuard failed([memory] { memory->SetSize(0); });
    WithZip([&](TKorvaneZipFile& AZip) {
        // Read asks for the buffer once it knows the entry size; the memory stream is resized to
        // that size and its own memory is handed over to be filled.
        AZip.Read(APath, [memory](size_t ASize) {
            memory->SetSize(int64_t(ASize));
            return memory->Memory();
        });
    });
    failed.Dismiss();
    memory->SetPosition(0);
}

void TKorvaneArchiveReference::DeleteFile(std::string_view AFile)
{
    std::lock_guard lock(FMonitor);
    // The held copy is removed first and then the zip entry, if there is one, so a path that is
    // both held and stored ends up gone from both.
    std::erase_if(FHeld, [&](const auto& AHeld) { return AHeld.first == AFile; });
    WithZip([&](TKorvaneZipFile& AZip) {
        if (AZip.FileExists(AFile)) DeleteZipEntry(AZip, AFile);
    });
}

void TKorvaneArchiveReference::CheckRoom(std::span<const TKorvaneZipFile::TEntrySize> AEntries)
{
    std::lock_guard lock(FMonitor);
    // With nothing held, the entries go straight to the zip's check.
    if (FHeld.empty()) {
        WithZip([&](TKorvaneZipFile& AZip) { AZip.CheckRoom(AEntries); });
        return;
    }
    // The entries held back come first: the later ones replace them.
    std::vector<TKorvaneZipFile::TEntrySize> entries;
    entries.reserve(FHeld.size() + AEntries.size());
    for (const auto& [name, bytes] : FHeld) entries.push_back({name, int64_t(bytes.size())});
    entries.insert(entries.end(), AEntries.begin(), AEntries.end());
    WithZip([&](TKorvaneZipFile& AZip) { AZip.CheckRoom(entries); });
}

void TKorvaneArchiveReference::StoreGroups(TKorvaneAssetsPackage* APckg)
{
    if (!APckg) return;
    // One round of operations for the whole package: the archive is written once.
    WithZip([&](TKorvaneZipFile&) {
        // Each group stores through this same reference, so its stores run inside this one WithZip
        // call.
        for (int i = 0; i < APckg->GroupCount(); ++i) APckg->GetGroup(i)->StoreToArchive(this);
    });
}

void TKorvaneArchiveReference::SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename)
{
    std::lock_guard lock(FMonitor);
    StoreGroups(APckg);
    // When the target is this archive's own file name, storing the groups is all that happens: no
    // bytes are copied.
    if (AFilename == FId) return;
    UseArchiveBytes(
        [&](std::span<const uint8_t> ABytes) { SaveFileReplacing(AFilename, ABytes.data(), ABytes.size()); });
}

void TKorvaneArchiveReference::SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream)
{
    std::lock_guard lock(FMonitor);
    StoreGroups(APckg);
    // A null stream still gets the groups stored; only the copy is skipped.
    if (!AStream) return;
    UseArchiveBytes(
        [&](std::span<const uint8_t> ABytes) { AStream->WriteBuffer(ABytes.data(), int64_t(ABytes.size())); });
}

TKorvaneZipLimits TKorvaneArchiveReference::Limits() const
{
    // Without a manager, default limits apply.
    return FManager ? FManager->PackageLimits : TKorvaneZipLimits{};
}

void TKorvaneArchiveReference::IncRef() { ++FRefCount; }

void TKorvaneArchiveReference::DecRef()
{
    // With a manager, the table decrements the count and may free this object, so nothing of this
    // object may be used after that call.
    if (FManager) {
        FManager->Archives().Release(this);
        return;
    }
    int count = FRefCount.load();
    // Without a manager, the compare-exchange loop decrements only while the count is positive, so
    // concurrent over-releases throw instead of going below zero; nothing is freed here.
    do {
        if (count <= 0)
            throw EKorvaneAssetsException(Format("archive \"%s\" released more often than taken", FId));
    } while (!FRefCount.compare_exchange_weak(count, count - 1));
}

// ---- file and memory references ----

TKorvaneFileArchiveReference::TKorvaneFileArchiveReference(TKorvaneAssetsManager* AMngr, std::string AFilename)
    : TKorvaneArchiveReference(AMngr, std::move(AFilename))
{
    std::error_code error;
    // The error_code overloads keep a missing or unreadable path from throwing; on error, exists
    // is false.
    const bool exists = fs::exists(Id(), error);
    const fs::path folder = fs::path(Id()).parent_path();
    // A pipe or a device is written into, not replaced: its folder is not written.
    const fs::file_status status = fs::status(Id(), error);
    const bool special = fs::is_fifo(status) || fs::is_character_file(status);
    // A missing file is never read-only here. An existing file is read-only when it is not
    // writable, or when it is an ordinary file in a folder where no file can be created. A FIFO in
    // an unwritable folder stays writable if access allows writing to it.
    FReadOnly = exists && (::access(Id().c_str(), W_OK) != 0 ||
                           (!special && !FolderWritable(folder.empty() ? std::string(".") : folder.string())));
}

std::unique_ptr<TKorvaneZipFile> TKorvaneFileArchiveReference::OpenZip()
{
    return TKorvaneZipFile::OpenFile(Id(), FReadOnly, Limits());
}

void TKorvaneFileArchiveReference::UseArchiveBytes(const std::function<void(std::span<const uint8_t>)>& AUse)
{
    std::error_code error;
    // A file that does not exist yet gives AUse an empty span.
    if (!fs::exists(Id(), error)) {
        AUse({});
        return;
    }
    TFileStream file(Id(), fmOpenRead);
    // Checked before allocating, so an oversized file is never read into memory.
    if (file.Size() > TKorvaneZipFile::MaxArchiveBytes)
        throw EKorvaneAssetsException(Format("archive \"%s\" is larger than %d bytes", Id(),
                                             TKorvaneZipFile::MaxArchiveBytes));
    std::vector<uint8_t> bytes(size_t(file.Size()));
    file.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    AUse(bytes);
}

void TKorvaneInMemoryArchiveReference::ApplyStream(TStream* AStream)
{
    if (!AStream) return;
    std::lock_guard lock(Monitor());
    // Counts only what remains from the stream's current position; earlier bytes are not part of
    // the archive.
    const int64_t count = AStream->Remaining();
    if (count > TKorvaneZipFile::MaxArchiveBytes)
        throw EKorvaneAssetsException(
            Format("package stream of %d bytes is larger than %d bytes", count, TKorvaneZipFile::MaxArchiveBytes));
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    AStream->ReadBuffer(bytes.data(), count);
    // An archive kept open over the old bytes has nothing to do with these.
    DiscardKept();
    FBytes = std::move(bytes);
    // Set only after the read succeeded, so a throw above leaves the old bytes and any kept zip as
    // they were. OpenZip passes the negation of this flag and then clears it, so only the first
    // open after ApplyStream passes false.
    FBytesApplied = true;
}

std::unique_ptr<TKorvaneZipFile> TKorvaneInMemoryArchiveReference::OpenZip()
{
    auto zip = TKorvaneZipFile::OpenMemory(FBytes, Id(), false, Limits(), !FBytesApplied);
    // From now on the bytes are this archive's own: an archive whose every
    // entry was deleted is empty, and still an archive.
    FBytesApplied = false;
    return zip;
}

void TKorvaneInMemoryArchiveReference::UseArchiveBytes(const std::function<void(std::span<const uint8_t>)>& AUse)
{
    std::lock_guard lock(Monitor());
    // Inside an operation the changes so far are not written yet, as ever.
    WriteKept();
    AUse(FBytes);
}

// ---- TKorvaneArchiveReferences ----

TKorvaneArchiveReferences::~TKorvaneArchiveReferences() { ClearArchives(); }

bool TKorvaneArchiveReferences::ArchiveExists(const std::string& AId) const
{
    std::lock_guard lock(FMonitor);
    return FReferences.count(AId) != 0;
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::GetArchive(const std::string& AId) const
{
    std::lock_guard lock(FMonitor);
    const auto found = FReferences.find(AId);
    return found == FReferences.end() ? nullptr : found->second.get();
}

int TKorvaneArchiveReferences::Count() const
{
    std::lock_guard lock(FMonitor);
    return int(FReferences.size());
}

template <typename Make>
TKorvaneArchiveReference* TKorvaneArchiveReferences::GetOrCreate(const std::string& AId, Make&& AMake)
{
    std::lock_guard lock(FMonitor);
    auto found = FReferences.find(AId);
    // AMake runs only for an id not yet in the table, under the table lock. Otherwise the existing
    // reference is returned, whatever its kind: CreateArchiveInMemory with a file reference's id
    // returns the file reference. Every call takes one count, to be given back through Release or
    // DecRef.
    if (found == FReferences.end()) found = FReferences.emplace(AId, AMake()).first;
    found->second->IncRef();
    return found->second.get();
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::CreateArchiveByFilename(const std::string& AFilename)
{
    return GetOrCreate(AFilename, [&] {
        return TOwned<TKorvaneArchiveReference>(new TKorvaneFileArchiveReference(FManager, AFilename));
    });
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::CreateArchiveByStream(const std::string& AId, TStream* AStream)
{
    return GetOrCreate(AId, [&] {
        auto reference = MakeOwned<TKorvaneInMemoryArchiveReference>(FManager, AId);
        // If ApplyStream throws, the new reference is destroyed and the table is unchanged, since
        // emplace is never reached.
        reference->ApplyStream(AStream);
        return TOwned<TKorvaneArchiveReference>(reference.release());
    });
}

TKorvaneArchiveReference* TKorvaneArchiveReferences::CreateArchiveInMemory(const std::string& AId)
{
    return GetOrCreate(AId, [&] {
        return TOwned<TKorvaneArchiveReference>(new TKorvaneInMemoryArchiveReference(FManager, AId));
    });
}

void TKorvaneArchiveReferences::Release(TKorvaneArchiveReference* AReference)
{
    TOwned<TKorvaneArchiveReference> freed;
    {
        std::lock_guard lock(FMonitor);
        // The check and the decrement both happen under the table lock. The last release removes
        // the entry only if the table still maps the id to this very object.
        const int count = AReference->FRefCount.load();
        if (count <= 0)
            throw EKorvaneAssetsException(
                Format("archive \"%s\" released more often than taken", AReference->Id()));
        if (--AReference->FRefCount > 0) return;
        const auto found = FReferences.find(AReference->Id());
        if (found != FReferences.end() && found->second.get() == AReference) {
            freed = std::move(found->second);
            FReferences.erase(found);
        }
    }
    // Freed outside the table's lock: freeing takes the reference's own.
}

void TKorvaneArchiveReferences::CloseArchive(const std::string& AId)
{
    // Declared before the lock, so the reference is destroyed after the lock_guard has released
    // FMonitor. It is removed whatever its count.
    TOwned<TKorvaneArchiveReference> freed;
    std::lock_guard lock(FMonitor);
    const auto found = FReferences.find(AId);
    if (found == FReferences.end()) return;
    freed = std::move(found->second);
    FReferences.erase(found);
}

void TKorvaneArchiveReferences::ClearArchives()
{
    // The whole table is swapped out under the lock and destroyed after the lock is released, for
    // the same reason.
    std::map<std::string, TOwned<TKorvaneArchiveReference>> freed;
    std::lock_guard lock(FMonitor);
    freed.swap(FReferences);
}

// ---- package file names ----

namespace {

std::string WithSlash(std::string AFolder)
{
    // An empty folder becomes "/".
    if (AFolder.empty() || AFolder.back() != '/') AFolder += '/';
    return AFolder;
}

std::string Env(const char* AName)
{
    const char* value = std::getenv(AName);
    return value ? std::string(value) : std::string();
}

// The XDG user folder of that key ("XDG_DOCUMENTS_DIR") from
// user-dirs.dirs, else AFallback below the home folder.
std::string UserDir(const std::string& AHome, const std::string& AKey, const char* AFallback)
{
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = AHome + "/.config";
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    while (file && std::getline(file, line)) {
        // rfind at 0 tests for a prefix. For a line XDG_DOCUMENTS_DIR="$HOME/Docs" with home
        // "/home/u", the quotes are stripped and $HOME replaced, giving "/home/u/Docs/". A value
        // that is not absolute falls through to the next line or to the fallback.
        if (line.rfind(AKey + "=", 0) != 0) continue;
        std::string value = line.substr(AKey.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = AHome + value.substr(5);
        if (!value.empty() && value.front() == '/') return WithSlash(value);
    }
    return WithSlash(AHome + "/" + AFallback);
}

std::string ExecutableFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // If the executable link cannot be read, the current folder is used instead.
    if (error) return WithSlash(fs::current_path(error).string());
    return WithSlash(exe.parent_path().string());
}

const char* const Tokens[] = {"{HOME}",      "{ASSETS}",      "{DOCS}",        "{LIB}",
                              "{PUBLIC}",    "{DOWNLOADS}",   "{SHARED_DOCS}", "{SHARED_DOWNLOADS}"};

bool IsKnownToken(std::string_view AToken)
{
    // Placeholders match regardless of letter case.
    const std::string upper = UpperCase(AToken);
    for (const char* token : Tokens)
        if (upper == token) return true;
    return false;
}

} // namespace

TKorvanePathFolders TKorvanePathFolders::System()
{
    TKorvanePathFolders f;
    std::string home = Env("HOME");
    // With no HOME, /tmp stands in for it.
    if (home.empty()) home = "/tmp";
    f.Home = WithSlash(home);
    f.Docs = UserDir(home, "XDG_DOCUMENTS_DIR", "Documents");
    f.Lib = ExecutableFolder();
    std::string dataDirs = Env("XDG_DATA_DIRS");
    // Takes the first entry of XDG_DATA_DIRS. When the variable is unset, find gives npos, substr
    // gives the empty string, and the default folder is used.
    const std::string firstData = dataDirs.substr(0, dataDirs.find(':'));
    f.Public = WithSlash(firstData.empty() ? std::string("/usr/local/share") : firstData);
    f.Downloads = UserDir(home, "XDG_DOWNLOAD_DIR", "Downloads");
    f.SharedDocs = UserDir(home, "XDG_PUBLICSHARE_DIR", "Public");
    // The system has no shared downloads folder of its own.
    f.SharedDownloads = f.SharedDocs;
    return f;
}

std::string ExpandPathPlaceholder(std::string_view AToken, const TKorvanePathFolders& AFolders)
{
    const std::string token = UpperCase(AToken);
    if (token == "{HOME}") return AFolders.Home;
    // A home of "/home/u/" gives "/home/u/assets/".
    if (token == "{ASSETS}") return WithSlash(AFolders.Home + "assets");
    if (token == "{DOCS}") return AFolders.Docs;
    if (token == "{LIB}") return AFolders.Lib;
    if (token == "{PUBLIC}") return AFolders.Public;
    if (token == "{DOWNLOADS}") return AFolders.Downloads;
    if (token == "{SHARED_DOCS}") return AFolders.SharedDocs;
    if (token == "{SHARED_DOWNLOADS}") return AFolders.SharedDownloads;
    // An unknown token is returned as written.
    return std::string(AToken);
}

namespace {

// Expands the name; AFirstFolder receives the folder of the first known
// placeholder (empty when there is none).
std::string Expand(std::string_view AName, const TKorvanePathFolders& AFolders, std::string* AFirstFolder)
{
    std::string name(AName);
    size_t pos = 0;
    while ((pos = name.find('{', pos)) != std::string::npos) {
        const size_t close = name.find('}', pos);
        // With no closing brace the token runs to the end of the name; it cannot be known, so
        // scanning stops there.
        const size_t end = close == std::string::npos ? name.size() : close + 1;
        const std::string token = name.substr(pos, end - pos);
        if (!IsKnownToken(token)) {
            pos = end;
            continue;
        }
        const std::string folder = ExpandPathPlaceholder(token, AFolders);
        // Only the first known placeholder's folder is reported; it becomes the confinement base
        // in ResolvePackageFilename.
        if (AFirstFolder && AFirstFolder->empty()) *AFirstFolder = folder;
        // Every occurrence of the token, letter case as written; scanning goes
        // on after the text put in, so an expansion is never expanded again.
        size_t at = pos;
        size_t resume = pos + folder.size();
        while (at != std::string::npos) {
            // With Home "/h/", "{home}/a/{home}" becomes "/h//a//h/". The inner loop finds only
            // the exact spelling; other spellings are left for the outer loop, which resumes right
            // after the first insertion.
            name.replace(at, token.size(), folder);
            const size_t next = name.find(token, at + folder.size());
            at = next;
        }
        pos = resume;
    }
    // Backslashes become slashes after expansion, including those inside the inserted folders.
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

} // namespace

std::string ExpandPathPlaceholders(std::string_view AName, const TKorvanePathFolders& AFolders)
{
    return Expand(AName, AFolders, nullptr);
}

std::string ExpandPathPlaceholders(std::string_view AName)
{
    return ExpandPathPlaceholders(AName, TKorvanePathFolders::System());
}

std::string ResolvePackageFilename(std::string_view AName, const TKorvanePathFolders& AFolders)
{
    std::string folder;
    fs::path path = Expand(AName, AFolders, &folder);
    // Relative names are taken from the executable's folder.
    if (path.is_relative()) path = fs::path(AFolders.Lib) / path;
    path = path.lexically_normal();
    if (!folder.empty()) {
        const fs::path base = fs::path(folder).lexically_normal();
        const fs::path inside = path.lexically_relative(base);
        // An empty relative path (a different root) or a leading ".." means the name left the
        // folder. With Docs "/home/u/Documents/", "{DOCS}../x" normalises to "/home/u/x", whose
        // path relative to the base is "../x", so it throws. Names without a known placeholder are
        // not confined.
        if (inside.empty() || *inside.begin() == "..")
            throw EKorvaneAssetsException(
                Format("package file name \"%s\" leaves the folder \"%s\"", std::string(AName), folder));
    }
    return path.string();
}

bool FolderWritable(const std::string& AFolder)
{
    std::string pattern = WithSlash(AFolder) + ".korvane-probe-XXXXXX";
    // Creates and removes a uniquely named probe file; any failure to create it, such as missing
    // permission or a missing folder, counts as not writable.
    const int handle = ::mkstemp(pattern.data());
    if (handle < 0) return false;
    ::close(handle);
    ::unlink(pattern.c_str());
    return true;
}

} // namespace korvane
