// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Small helpers for the tool's tests: a scratch folder, byte buffers, folder
// listings and runs of the real lumibl.
#pragma once

#include "common/TestFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumibl_test {

/// The names in `folder`, hidden ones included, "." and ".." left out,
/// sorted; empty when it does not exist.
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/lumibl-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "/tmp";
    }
    ~ScratchDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (path_.rfind("/tmp/lumibl-test-", 0) == 0)
            (void)!std::system(command.c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    /// The names in the folder, "." and ".." left out, sorted.
    std::vector<std::string> list() const { return listFolder(path_); }

private:
    std::string path_;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// The whole file as text; empty when it cannot be read.
inline std::string readText(const std::string& path) {
    return lumtest::readFile(path);
}

/// What a run of lumibl printed and how it ended.
struct ToolRun {
    int status = -1;
    std::string out, err;
    /// Killed after its time was up.
    bool hung = false;
};

struct ToolRunOptions {
    /// The folder it runs in; empty for the test's own.
    std::string cwd;
    /// A run that has not ended by then is killed and reported as hung.
    int seconds = 120;
    /// Runs in the child before the tool starts (resource limits).
    std::function<void()> limit;
};

/// Runs lumibl (no shell) with `args`, its output in files of `dir`, standard
/// error not a terminal, and a private cache folder inside `dir`, so that
/// nothing outside it is touched.
inline ToolRun runLumibl(const ScratchDir& dir, const std::vector<std::string>& args,
                         const ToolRunOptions& options = ToolRunOptions()) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    const std::string outPath = dir.file(".stdout" + tag), errPath = dir.file(".stderr" + tag);
    std::vector<std::string> store = {LUMIBL_EXE};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cache = dir.file(".cache");
    ToolRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.limit)
            options.limit();
        execv(LUMIBL_EXE, argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (waited >= options.seconds * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.hung = true;
            break;
        }
        const timespec tick = {0, 10000000L};
        nanosleep(&tick, nullptr);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readText(outPath);
    run.err = readText(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

/// npm's ktx-parse, an independent reader of KTX 2 files, installed once into
/// `cache` (the build folder's LUMIBL_KTX_PARSE_CACHE): true when it is there,
/// else false with the reason in `why` (no node, no npm, no network).
inline bool ktxParseInstalled(const std::string& cache, std::string& why) {
    const auto sh = [](const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (sh("node --version >/dev/null 2>&1") != 0) {
        why = "node is not installed";
        return false;
    }
    if (access((cache + "/node_modules/ktx-parse/package.json").c_str(), R_OK) == 0)
        return true;
    if (sh("npm --version >/dev/null 2>&1") != 0) {
        why = "npm is not installed";
        return false;
    }
    if (sh("npm install --silent --no-audit --no-fund --prefix '" + cache + "' ktx-parse@2.0.0 >'" +
           cache + ".log' 2>&1") != 0) {
        why = "npm could not install ktx-parse (no network?); see " + cache + ".log";
        return false;
    }
    return true;
}

} // namespace lumibl_test
