/*
 * Finds the platform's public folder, adds a trailing '/' to paths and makes random file names. A
 * folder set by SetPublicPath is kept in a global behind a mutex, and GetPublicPath returns it
 * first; otherwise it falls back to the home folder's Public directory, then the temporary folder.
 */
#include "Platform.IOUtils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

namespace korvane {

namespace {
std::mutex GLock;
// Empty means no folder was set.
std::string GPublicPath;

// HOME is used when it is set and non-empty, else the password database entry; the result is empty
// when neither gives one.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}
} // namespace

std::string TPath::GetPublicPath()
{
    {
        std::lock_guard<std::mutex> lock(GLock);
        if (!GPublicPath.empty()) return GPublicPath;
    }
    std::error_code ec;
    if (const std::string home = HomeFolder(); !home.empty()) {
        const std::filesystem::path pub = std::filesystem::path(home) / "Public";
        if (std::filesystem::is_directory(pub, ec)) return pub.string();
    }
    // If the temporary folder cannot be found, ec is set and "/tmp" is returned.
    const auto temp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : temp.string();
}

void TPath::SetPublicPath(const std::string& AFolder)
{
    std::lock_guard<std::mutex> lock(GLock);
    GPublicPath = AFolder;
}

std::string TPath::IncludeTrailingPathDelimiter(const std::string& AFolder)
{
    // An empty text also gets the delimiter, so "" gives "/".
    if (!AFolder.empty() && AFolder.back() == '/') return AFolder;
    return AFolder + '/';
}

std::string TPath::GetRandomFileName()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    // sizeof counts the ending zero byte, so the top index is 35, covering the 26 letters and 10
    // digits.
    std::uniform_int_distribution<int> pick(0, int(sizeof(Letters)) - 2);
    // The '.' at index 8 is left in place: eight characters, the point, then three more.
    std::string name(12, '.');
    // All callers share one engine, so each name is drawn while holding the lock.
    std::lock_guard guard(lock);
    for (size_t i = 0; i < name.size(); ++i)
        if (i != 8) name[i] = Letters[pick(engine)];
    return name;
}

} // namespace korvane
