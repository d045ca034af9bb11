// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The data-folder search: the build tree's share/lumImage is found from this
// program, the places come in order, and the cache folder follows the
// environment.
#include <lumImage/lighting/DataFolders.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>

using namespace lumImage;

namespace {

/// Sets (or, for null, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

} // namespace

TEST(DataFolders, TheBuildTreesDataFolderIsFound) {
    EXPECT_FALSE(libraryFolder().empty());
    EXPECT_FALSE(executableFolder().empty());
    char built[PATH_MAX];
    ASSERT_TRUE(::realpath(LUMIMAGE_BINARY_DIR "/share/lumImage", built));
    // This program sits two folders down the build tree.
    const std::vector<std::string> found = dataFolders();
    EXPECT_NE(std::find(found.begin(), found.end(), built), found.end());
    std::set<std::string> once;
    for (const std::string& f : found) {
        char resolved[PATH_MAX];
        ASSERT_TRUE(::realpath(f.c_str(), resolved)) << f;
        EXPECT_EQ(f, resolved);
        EXPECT_TRUE(once.insert(f).second) << f << " listed twice";
    }
}

TEST(DataFolders, TheLibrarysPlacesComeFirst) {
    const std::vector<std::string> library = dataFolderCandidates(DataFolderPlaces::kBesideLibrary);
    const std::vector<std::string> all =
        dataFolderCandidates(DataFolderPlaces::kBesideLibraryAndProgram);
    ASSERT_EQ(library.size(), 2u);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(std::equal(library.begin(), library.end(), all.begin()));
    EXPECT_EQ(library[1], libraryFolder() + "/share/lumImage");
    EXPECT_EQ(all[2], executableFolder() + "/../share/lumImage");
    EXPECT_EQ(all[3], executableFolder() + "/../../share/lumImage");
}

TEST(DataFolders, TheCacheFolderFollowsTheEnvironment) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/var/cache", "/home/u", "/var/cache/lumImage"},
        {"relative", "/home/u", "/home/u/.cache/lumImage"}, // only absolute paths count
        {"", "/home/u", "/home/u/.cache/lumImage"},
        {nullptr, "/home/u", "/home/u/.cache/lumImage"},
        {nullptr, "home", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(userCacheFolder(), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}
