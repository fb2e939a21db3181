#pragma once
// The skill system of a game: groups of skills, each skill with a level, a
// value that grows with the level along one of four curves, a leveling time
// and its successors (its own skills; the first takes over when the skill is
// maxed out).
//
// Leveling up is asynchronous: StartLevelingUp queues a leveling process on
// the system's leveling thread, which looks at its queue every 500 ms of the
// system's clock; a process whose time has run out is applied on the main
// thread. The thread never waits for the main thread while it holds the
// process list, so main-thread code may queue, clear or save processes at any
// time. Times are 64-bit milliseconds of the clock in effect when the system
// was made (the default clock; tests install a manual one).
//
// Groups and skills carry an identifier of their own ("id" in the file),
// which FindSkillByName and GetActivatedSkills key on; a new one gets its
// generated name ("Skill-1234") as identifier. Names are kept per language
// code; Name reads and writes the code of the system's Language.
//
// The whole state, running processes included, is saved to and loaded from
// an XML file with the root element "skillsystem". Loading adds the file's
// groups and processes to what the system held. Input is hostile: a
// malformed file raises an exception and leaves what was read before the
// fault.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Korvane.Xml.Node.h"
#include "Platform.Classes.h"
#include "Platform.Math3D.h"
#include "Platform.Rtti.h"
#include "Platform.SysUtils.h"
#include "Platform.Threads.h"

namespace korvane {

class TStream;
class TKorvaneSkillSystem;
class TKorvaneSkillGroup;
class TKorvaneSkill;
class TKorvaneSkillCollection;

enum class TKorvaneSkillLevelInterpolation : uint8_t {
    LinearInterpolation,
    LogarithmicInterpolation,
    ExponentialInterpolation,
    ExponentialMinus1Interpolation
};
KORVANE_ENUM_NAMES(TKorvaneSkillLevelInterpolation, "LinearInterpolation", "LogarithmicInterpolation",
                   "ExponentialInterpolation", "ExponentialMinus1Interpolation");

// The code of a language id: 0 "en-us", 1 "en-uk", 2 "de-de", 3 "de-at",
// 4 "de-ch"; "en-us" for any other id.
std::string SkillLanguageIdToCode(int32_t AId);

// Base of groups and skills.
class TKorvaneCustomSkillEntity : public TCollectionItem {
    KORVANE_CLASS(TKorvaneCustomSkillEntity, TCollectionItem)

    explicit TKorvaneCustomSkillEntity(TCollection* ACollection);

    const TGUID& GUID() const { return FGUID; }
    void SetGUID(const TGUID& AValue) { FGUID = AValue; }
    // The identifier of its own ("id" in the file).
    std::string DisplayName() const override { return FId; }
    void SetDisplayName(const std::string& Value) override { FId = Value; }
    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    int32_t Icon() const { return FIcon; }
    void SetIcon(int32_t AValue) { FIcon = AValue; }
    TPointF Position() const { return FPosition; }
    void SetPosition(const TPointF& AValue) { FPosition = AValue; }

    // The name in the system's current language ("en-us" without a system).
    virtual std::string GetName() const;
    virtual void SetName(const std::string& AValue);
    // The text stored for the code, or "".
    virtual std::string GetNames(const std::string& ALanguage) const;
    // An empty text removes the code, else adds or replaces it.
    virtual void SetNames(const std::string& ALanguage, const std::string& AValue);
    const std::map<std::string, std::string>& NameMap() const { return FNames; }
    // The system whose groups hold this entity, nil when none.
    virtual TKorvaneSkillSystem* GetSkillSystem() const;

    // The element name in the file.
    virtual std::string GetIdentifier() const = 0;
    virtual void FromXml(const TMz_XmlElement* ANode);
    // The new element under AParent.
    virtual TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const;
    // GUID, identifier, enabled, names, icon and position.
    void Assign(const TPersistent* Source) override;

protected:
    // Handles one child element while loading ("name").
    virtual void ReadElement(const TMz_XmlElement* ANode);
    // The code of the current language.
    std::string CurrentLanguage() const;

private:
    friend class TKorvaneCustomSkillCollection;
    TGUID FGUID;
    std::string FId;
    bool FEnabled = true;
    std::map<std::string, std::string> FNames;
    int32_t FIcon = -1;
    TPointF FPosition;
};

// Items of a group's Skills or of the system's Groups.
class TKorvaneCustomSkillCollection : public TOwnedCollection {
    KORVANE_CLASS(TKorvaneCustomSkillCollection, TOwnedCollection)

    TKorvaneCustomSkillCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}

    virtual TKorvaneSkillSystem* GetSkillSystem() const;
    TKorvaneCustomSkillEntity* Entity(int AIndex) const;
    // One new item per child element of ANode, in order; items present stay.
    virtual void FromXml(const TMz_XmlElement* ANode);
    // An element ATagName under AParent with one element per item.
    virtual TMz_XmlElement* ToXml(const std::string& ATagName, TMz_XmlElement* AParent) const;
    // What forms do not carry: the GUIDs, identifiers and names of the items
    // and their skills at any depth, and the pending level-ups of those
    // skills (toward skills among them): a refused form read gives them back
    // to the items read again, place by place.
    std::function<void()> KeepBeyondFormData() override;
};

class TKorvaneSkillCollection : public TKorvaneCustomSkillCollection {
    KORVANE_CLASS(TKorvaneSkillCollection, TKorvaneCustomSkillCollection)

    explicit TKorvaneSkillCollection(TKorvaneSkillGroup* AOwner);
    TKorvaneSkill* Items(int AIndex) const;
    // The group (or skill) whose skills these are.
    virtual TKorvaneSkillGroup* GetGroup() const;
};

class TKorvaneSkillGroupCollection : public TKorvaneCustomSkillCollection {
    KORVANE_CLASS(TKorvaneSkillGroupCollection, TKorvaneCustomSkillCollection)

    explicit TKorvaneSkillGroupCollection(TKorvaneSkillSystem* AOwner);
    TKorvaneSkillGroup* Items(int AIndex) const;
};

class TKorvaneSkillGroup : public TKorvaneCustomSkillEntity {
    KORVANE_CLASS(TKorvaneSkillGroup, TKorvaneCustomSkillEntity)

    // Named "Group-" and a random number below 10000.
    explicit TKorvaneSkillGroup(TCollection* ACollection);

    TKorvaneSkillCollection* Skills() const { return FSkills.get(); }
    // Copies the items of AValue.
    void SetSkills(const TKorvaneSkillCollection* AValue) { FSkills->Assign(AValue); }

    // How deep successors may nest in a file, so that what was read can be
    // written again within the XML document's nesting limit.
    static constexpr int MaxNesting = 100;

    virtual TKorvaneSkill* AddSkill();
    // The first of Skills whose identifier is ASkillName, nil when none.
    virtual TKorvaneSkill* FindSkillByName(const std::string& ASkillName) const;
    // The first of Skills (not their sub-skills) with the GUID, nil when none.
    virtual TKorvaneSkill* FindSkillByGUID(const TGUID& AGUID) const;
    // Enters identifier -> skill for every activated skill of Skills.
    virtual void GetActivatedSkills(std::map<std::string, TKorvaneSkill*>& AMap) const;

    std::string GetIdentifier() const override { return "group"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void Assign(const TPersistent* Source) override;

protected:
    TKorvaneSkillGroup(TCollection* ACollection, const char* ANamePrefix);
    void ReadElement(const TMz_XmlElement* ANode) override;

private:
    TOwned<TKorvaneSkillCollection> FSkills;
};

class TKorvaneSkillProcess;
class TKorvaneSkillProcessThread;
struct TKorvaneSkillLevelingLink;

class TKorvaneSkill : public TKorvaneSkillGroup {
    KORVANE_CLASS(TKorvaneSkill, TKorvaneSkillGroup)

    // Named "Skill-" and a random number below 10000.
    explicit TKorvaneSkill(TCollection* ACollection);
    // The processes of this skill, and its place as their destination, go
    // with it from every leveling thread that holds them, however it goes.
    ~TKorvaneSkill() override;

    bool Activated() const { return FActivated; }
    void SetActivated(bool AValue) { FActivated = AValue; }
    float Value() const { return FValue; }
    void SetValue(float AValue) { FValue = AValue; }
    float Factor() const { return FFactor; }
    void SetFactor(float AValue) { FFactor = AValue; }
    TKorvaneSkillLevelInterpolation Interpolation() const { return FInterpolation; }
    void SetInterpolation(TKorvaneSkillLevelInterpolation AValue) { FInterpolation = AValue; }
    int32_t Level() const { return FLevel; }
    void SetLevel(int32_t AValue) { FLevel = AValue; }
    // 0: maxed out at once; negative: never.
    int32_t MaxLevel() const { return FMaxLevel; }
    void SetMaxLevel(int32_t AValue) { FMaxLevel = AValue; }
    // Milliseconds.
    int32_t LevelingTime() const { return FLevelingTime; }
    void SetLevelingTime(int32_t AValue) { FLevelingTime = AValue; }
    const TMz_XmlValue& Data() const { return FData; }
    void SetData(const TMz_XmlValue& AValue) { FData = AValue; }

    // The group (or skill) whose Skills hold this skill.
    virtual TKorvaneSkillGroup* GetGroup() const;
    // Whether leveling up hands the activation to ADestination: the level
    // reached MaxLevel (0 counts as reached) and ADestination is an enabled skill.
    bool IsMaxedOut(const TKorvaneSkill* ADestination) const;
    // Sets value and level; when maxed out for ADestination, this skill is
    // deactivated and ADestination activated. Answers the maxed-out test.
    virtual bool ApplyLevel(int32_t ALevel, float AValue, TKorvaneSkill* ADestination);
    virtual void FinishLeveling(const TKorvaneSkillProcess* AProcess);
    // The value after leveling up from ALevel, clamped to the finite float
    // range. The logarithmic curve gives 0 where ALevel x AFactor is not positive.
    virtual float InterpolateSkillValue(int32_t ALevel, float AValue, float AFactor) const;
    // Toward the first of Skills (nil when none).
    virtual TKorvaneSkillProcess* StartLevelingUp();
    // Maxed out: hands the activation over at once and answers nil. Else
    // queues a process for the next level on the system's leveling thread and
    // answers it (the thread owns it). Raises EInvalidOperation for a skill
    // that belongs to no system, and for a destination of another system
    // (or of none): a process names skills of its own system only.
    virtual TKorvaneSkillProcess* StartLevelingUp(TKorvaneSkill* ADest);

    std::string GetIdentifier() const override { return "skill"; }
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent) const override;
    void Assign(const TPersistent* Source) override;

protected:
    void ReadElement(const TMz_XmlElement* ANode) override;

private:
    friend class TKorvaneSkillProcessThread;
    // The leveling threads that were given processes naming this skill; a
    // thread that went first leaves its link empty.
    std::vector<std::weak_ptr<TKorvaneSkillLevelingLink>> FLevelingLinks;
    bool FActivated = false;
    float FValue = 1.0f;
    float FFactor = 1.0f;
    TKorvaneSkillLevelInterpolation FInterpolation = TKorvaneSkillLevelInterpolation::LinearInterpolation;
    int32_t FLevel = 0;
    int32_t FMaxLevel = 0;
    int32_t FLevelingTime = 1000;
    TMz_XmlValue FData;
};

// One pending level-up.
class TKorvaneSkillProcess : public TObject {
public:
    // Not started. An empty process (nil skill) is filled by FromXml.
    TKorvaneSkillProcess(TKorvaneSkill* ASkill, TKorvaneSkill* ADestination, int32_t ATotalTime, int32_t AToLevel,
                         float ANewValue);
    std::string ClassName() const override { return "TKorvaneSkillProcess"; }

    TKorvaneSkill* Skill() const { return FSkill; }
    TKorvaneSkill* Destination() const { return FDestination; }
    int32_t ToLevel() const { return FToLevel; }
    float NewValue() const { return FNewValue; }
    int64_t StartTime() const { return FStartTime.load(std::memory_order_relaxed); }
    int32_t TotalTime() const { return FTotalTime; }
    // The leveling thread starts a queued process on its next pass: the
    // program may ask at any time.
    bool IsStarted() const { return FStarted.load(std::memory_order_acquire); }
    // Started, and ANow - StartTime >= TotalTime.
    bool IsElapsed(int64_t ANow) const { return IsStarted() && ANow - StartTime() >= FTotalTime; }
    // Stamps ANow when not started yet.
    void Start(int64_t ANow);

    // Raises for a skill or destination the system does not hold. ANow: the
    // system's current time, which "progress" is counted back from.
    void FromXml(TKorvaneSkillSystem* ASkillSystem, const TMz_XmlElement* ANode, int64_t ANow);
    // The same with the skills found by AFind.
    void FromXml(const std::function<TKorvaneSkill*(const TGUID&)>& AFind, const TMz_XmlElement* ANode,
                 int64_t ANow);
    TMz_XmlElement* ToXml(TMz_XmlElement* AParent, int64_t ANow) const;

private:
    friend class TKorvaneSkillProcessThread;
    TKorvaneSkill* FSkill;
    TKorvaneSkill* FDestination;
    int32_t FToLevel;
    float FNewValue;
    std::atomic<int64_t> FStartTime{0};
    int32_t FTotalTime;
    std::atomic<bool> FStarted{false}; // set after FStartTime
    uint64_t FSerial = 0; // set when the thread takes the process
};

// The way from a skill to a leveling thread that holds processes of it: the
// thread empties it when it goes, under its lock.
struct TKorvaneSkillLevelingLink {
    std::mutex Lock;
    TKorvaneSkillProcessThread* Thread = nullptr;
};

// The leveling thread and its process list. Every access to the list takes
// its lock; the thread finishes elapsed processes through one synchronous
// call per pass made after it released the lock, and that call takes each
// process out of the list on the main thread before applying it, so a
// process cleared or dropped meanwhile is not applied.
class TKorvaneSkillProcessThread : public TThread {
public:
    // AClock: the clock of times and waits.
    TKorvaneSkillProcessThread(bool ASuspended, TClock* AClock);
    ~TKorvaneSkillProcessThread() override;
    std::string ClassName() const override { return "TKorvaneSkillProcessThread"; }

    static constexpr int64_t PassInterval = 500; // milliseconds

    TClock* Clock() const { return FClock; }
    int64_t Now() const { return FClock->NowMilliseconds(); }
    // Takes ownership of AProcess; its skill and destination learn that this
    // thread holds a process naming them, so that they drop it when they go.
    void AddProcess(TKorvaneSkillProcess* AProcess);
    // Frees every pending process.
    void ClearProcesses();
    int ProcessCount() const;
    // Calls AVisit for each pending process, in order, under the list lock.
    template <class F>
    void ForEachProcess(F&& AVisit) const
    {
        std::lock_guard lock(FListLock);
        for (const auto& p : FProcesses) AVisit(static_cast<const TKorvaneSkillProcess&>(*p));
    }
    // Frees the processes of ASkill and forgets it as a destination.
    void DropSkill(const TKorvaneSkill* ASkill);

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    // One look at the list: starts new processes and answers the serials of elapsed ones.
    std::vector<uint64_t> Pass();
    // On the main thread: takes the processes of the serials out and applies them.
    void Finish(const std::vector<uint64_t>& ASerials);

    TClock* const FClock;
    mutable std::mutex FListLock;
    std::vector<TOwned<TKorvaneSkillProcess>> FProcesses;
    uint64_t FNextSerial = 1;
    std::mutex FWaitLock;
    std::condition_variable FWaitCond;
    // False once the thread object is gone; a completion running on the main
    // thread checks it after each skill's FinishLeveling.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    const std::shared_ptr<TKorvaneSkillLevelingLink> FLink = std::make_shared<TKorvaneSkillLevelingLink>();
};

class TKorvaneSkillSystem : public TComponent {
    KORVANE_CLASS(TKorvaneSkillSystem, TComponent)

    // Named "SkillSystem_" and a random number below 10000; the leveling
    // thread runs on the default clock in effect now.
    explicit TKorvaneSkillSystem(TComponent* AOwner);

    int32_t Language() const { return FLanguage; }
    void SetLanguage(int32_t AValue) { FLanguage = AValue; }
    TKorvaneSkillGroupCollection* Groups() const { return FGroups.get(); }
    void SetGroups(const TKorvaneSkillGroupCollection* AValue) { FGroups->Assign(AValue); }
    TPointF Position() const { return FPosition; }
    void SetPosition(const TPointF& AValue) { FPosition = AValue; }
    TKorvaneSkillProcessThread* Leveling() const { return FLeveling.get(); }

    virtual void SaveToStream(TStream* AStream);
    // Replaces the file only once the whole text is made (a failed save leaves it as it was).
    virtual void SaveToFile(const std::string& AFilename);
    // Adds the file's groups and processes to those held; a process's skill
    // and destination are found at any depth, among the file's own groups
    // first.
    virtual void LoadFromStream(TStream* AStream);
    // Nothing when the file does not exist.
    virtual void LoadFromFile(const std::string& AFilename);
    virtual std::string GetCurrentLanguageId() const { return SkillLanguageIdToCode(FLanguage); }
    virtual TKorvaneSkillGroup* AddGroup();
    // Takes AGroup out of Groups without freeing it (the caller owns it then);
    // the pending processes of its skills are dropped.
    virtual void RemoveGroup(TKorvaneSkillGroup* AGroup);
    // Asks each group in order.
    virtual TKorvaneSkill* FindSkillByGUID(const TGUID& AGUID) const;

protected:
    void BeforeDestruction() override;

private:
    int32_t FLanguage = 0;
    TOwned<TKorvaneSkillGroupCollection> FGroups;
    TPointF FPosition;
    TOwned<TKorvaneSkillProcessThread> FLeveling;
};

} // namespace korvane
