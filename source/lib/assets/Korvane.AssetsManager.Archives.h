#pragma once
// Archive references: the zip archive behind an asset package, shared by every
// package that names the same archive file (or, for an archive in memory, the
// same package description). A reference counts the packages holding it and
// the operations that have it open; the manager's table frees it when the last
// package lets go. The archive file is open only during operations, and every
// operation runs under the reference's (re-entrant) monitor. An archive in
// memory stays open between operations (only its bytes are asked for, and
// then it is written): adding entries one by one costs no rewrite each.
//
// Also here: the placeholders of package file names and how a package file
// name becomes a file of the system.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane.Utils.Zip.h"
#include "Platform.Classes.h"
#include "Platform.Streams.h"

namespace korvane {

class TKorvaneAssetsManager;
class TKorvaneAssetsPackage;

class TKorvaneArchiveReference : public TObject {
    KORVANE_CLASS(TKorvaneArchiveReference, TObject)

    // Copies move in blocks of this size.
    static constexpr int64_t BlockSize = 1048576;

    TKorvaneArchiveReference(TKorvaneAssetsManager* AMngr, std::string AId);
    ~TKorvaneArchiveReference() override;

    TKorvaneAssetsManager* Manager() const { return FManager; }
    const std::string& Id() const { return FId; }
    int RefCount() const { return FRefCount.load(); }
    int OpenCount() const { return FOpenCount.load(); }
    // The zip archive is open (between the first Open and the last Close).
    bool IsOpened() const;
    // Changes are refused (a package in a folder without write access).
    virtual bool ReadOnly() const { return false; }
    // A store that reading a package left out (the archive read-only, or
    // past its limits), noted with its reason so that the reading says so
    // once: TakeStoreLeftOut gives the first reason noted since it was last
    // asked ("" when none).
    void NoteStoreLeftOut(const std::string& AReason);
    std::string TakeStoreLeftOut();
    std::recursive_mutex& Monitor() const { return FMonitor; }

    // Opens the zip archive when it is not open yet and counts the opening.
    void Open();
    // Counts the closing; the last one writes the changes and closes the zip
    // archive. A close without an open raises EKorvaneAssetsException and
    // leaves the count at 0.
    void Close();

    bool FileExists(std::string_view AFile);
    std::vector<std::string> FileNames();
    // Adds the entry APath with the stream's bytes from its start; an entry
    // of that name is replaced where it stands.
    void AddFromStream(TStream* AStream, const std::string& APath);
    void AddBytes(const std::string& APath, std::span<const uint8_t> ABytes);
    // Replaces AStream's contents with the entry's bytes and sets its position
    // to 0; nothing for a null stream.
    void ReadToStream(const std::string& APath, TStream* AStream);
    std::vector<uint8_t> ReadBytes(const std::string& APath);
    // Removes the entry when the archive holds it.
    void DeleteFile(std::string_view AFile);
    // Raises, changing nothing, when these entries would take the archive
    // past its limits (TKorvaneZipFile::CheckRoom); entries held back count.
    void CheckRoom(std::span<const TKorvaneZipFile::TEntrySize> AEntries);

    // The stores of a package being read, all or none: between HoldStores
    // and WriteHeldStores the entries added are held back (the archive's
    // other operations see them as if written). WriteHeldStores writes them
    // all when no store was left out (NoteStoreLeftOut) and all fit the
    // archive's limits, checked before any is written; else it drops them
    // all and gives the reason ("" when written). DropHeldStores drops them
    // (a reading that failed).
    void HoldStores();
    std::string WriteHeldStores();
    void DropHeldStores();

    // Stores every group of APckg into this archive, then writes the archive
    // to the file AFilename (nothing more when that is the archive's own file)
    // or to AStream. A file is replaced as SaveFileReplacing does: a save
    // that fails leaves the file that was there.
    virtual void SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename);
    virtual void SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream);

    void IncRef();
    // One holder less; the last one has the manager's table free the
    // reference (do not use it afterwards). Raises when nobody holds it.
    void DecRef();

protected:
    // The zip archive, opened for one round of operations.
    virtual std::unique_ptr<TKorvaneZipFile> OpenZip() = 0;
    // What the archive's entries may inflate to: the manager's package limits.
    TKorvaneZipLimits Limits() const;
    // Calls AUse with the whole archive as bytes (none when it has no
    // entries), which stay valid during the call.
    virtual void UseArchiveBytes(const std::function<void(std::span<const uint8_t>)>& AUse) = 0;
    // Whether the zip archive stays open after the last Close, its changes
    // written only when WriteKept is called.
    virtual bool KeepsZipOpen() const { return false; }
    // Writes and closes the archive kept open between operations, if any.
    void WriteKept();
    // Closes it dropping its changes.
    void DiscardKept();
    void StoreGroups(TKorvaneAssetsPackage* APckg);
    // Runs AWork on the open zip archive, closing it again however AWork ends.
    template <typename F>
    auto WithZip(F&& AWork)
    {
        std::lock_guard lock(FMonitor);
        Open();
        TScopeGuard close([this] { Close(); });
        return AWork(*FZip);
    }

private:
    friend class TKorvaneArchiveReferences;
    TKorvaneAssetsManager* FManager;
    std::string FId;
    std::atomic<int> FRefCount{0};
    std::atomic<int> FOpenCount{0};
    std::string FStoreLeftOut;
    // The entries held back since HoldStores, in the order added; one of a
    // name added again replaces the earlier.
    bool FHolding = false;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> FHeld;
    const std::vector<uint8_t>* Held(std::string_view AName) const;
    std::unique_ptr<TKorvaneZipFile> FZip;
    // The archive kept open between operations (KeepsZipOpen).
    std::unique_ptr<TKorvaneZipFile> FKept;
    mutable std::recursive_mutex FMonitor;
};

// An archive file. A file in a folder without write access, or one that
// cannot be written, is opened for reading only.
class TKorvaneFileArchiveReference : public TKorvaneArchiveReference {
    KORVANE_CLASS(TKorvaneFileArchiveReference, TKorvaneArchiveReference)

    TKorvaneFileArchiveReference(TKorvaneAssetsManager* AMngr, std::string AFilename);
    bool ReadOnly() const override { return FReadOnly; }

protected:
    std::unique_ptr<TKorvaneZipFile> OpenZip() override;
    void UseArchiveBytes(const std::function<void(std::span<const uint8_t>)>& AUse) override;

private:
    bool FReadOnly;
};

// An archive held in memory as a whole.
class TKorvaneInMemoryArchiveReference : public TKorvaneArchiveReference {
    KORVANE_CLASS(TKorvaneInMemoryArchiveReference, TKorvaneArchiveReference)

    using TKorvaneArchiveReference::TKorvaneArchiveReference;
    // Takes a copy of AStream's bytes from its position on (at most
    // TKorvaneZipFile::MaxArchiveBytes, else EKorvaneAssetsException). The
    // bytes must hold an archive: no bytes are refused, as an empty file is,
    // when the archive is first opened.
    void ApplyStream(TStream* AStream);

protected:
    std::unique_ptr<TKorvaneZipFile> OpenZip() override;
    void UseArchiveBytes(const std::function<void(std::span<const uint8_t>)>& AUse) override;
    bool KeepsZipOpen() const override { return true; }

private:
    std::vector<uint8_t> FBytes;
    // The bytes came from a stream and have not been opened yet.
    bool FBytesApplied = false;
};

// The manager's table of references by id; it owns them.
class TKorvaneArchiveReferences {
public:
    explicit TKorvaneArchiveReferences(TKorvaneAssetsManager* AMngr) : FManager(AMngr) {}
    ~TKorvaneArchiveReferences();
    TKorvaneArchiveReferences(const TKorvaneArchiveReferences&) = delete;
    TKorvaneArchiveReferences& operator=(const TKorvaneArchiveReferences&) = delete;

    bool ArchiveExists(const std::string& AId) const;
    TKorvaneArchiveReference* GetArchive(const std::string& AId) const;
    int Count() const;
    // The reference of that id with one more holder, or a new one entered with
    // one holder. An existing in-memory reference is returned as it is (the
    // stream is not applied to it).
    TKorvaneArchiveReference* CreateArchiveByFilename(const std::string& AFilename);
    TKorvaneArchiveReference* CreateArchiveByStream(const std::string& AId, TStream* AStream);
    TKorvaneArchiveReference* CreateArchiveInMemory(const std::string& AId);
    // Removes and frees the reference of that id.
    void CloseArchive(const std::string& AId);
    void ClearArchives();

private:
    friend class TKorvaneArchiveReference;
    template <typename Make>
    TKorvaneArchiveReference* GetOrCreate(const std::string& AId, Make&& AMake);
    // One holder less for AReference, freed when it was the last.
    void Release(TKorvaneArchiveReference* AReference);

    TKorvaneAssetsManager* FManager;
    mutable std::mutex FMonitor;
    std::map<std::string, TOwned<TKorvaneArchiveReference>> FReferences;
};

// ---- package file names ----

// The folders the placeholders of package file names stand for, each with a
// trailing "/".
struct TKorvanePathFolders {
    std::string Home, Docs, Lib, Public, Downloads, SharedDocs, SharedDownloads;

    // The folders of this user and program: $HOME, the XDG user folders
    // (user-dirs.dirs, else their English defaults below $HOME), the
    // executable's folder, and the first of $XDG_DATA_DIRS.
    static TKorvanePathFolders System();
};

// The folder of a placeholder ("{HOME}", "{ASSETS}", "{DOCS}", "{LIB}",
// "{PUBLIC}", "{DOWNLOADS}", "{SHARED_DOCS}", "{SHARED_DOWNLOADS}", in any
// letter case); any other token unchanged.
std::string ExpandPathPlaceholder(std::string_view AToken, const TKorvanePathFolders& AFolders);
// Every placeholder of the name expanded, every "\" turned into "/".
std::string ExpandPathPlaceholders(std::string_view AName, const TKorvanePathFolders& AFolders);
std::string ExpandPathPlaceholders(std::string_view AName);
// The file a package file name stands for: placeholders expanded, a relative
// name resolved against the executable's folder, "." and ".." parts and
// doubled separators folded. A name whose placeholder is followed by ".."
// parts that lead out of the placeholder's folder raises
// EKorvaneAssetsException "package file name "%s" leaves the folder "%s"".
std::string ResolvePackageFilename(std::string_view AName, const TKorvanePathFolders& AFolders);

// Whether a file can be made in AFolder (a probe file of a name of its own,
// removed at once).
bool FolderWritable(const std::string& AFolder);

} // namespace korvane
