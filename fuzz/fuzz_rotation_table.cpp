// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// libFuzzer harness of the rotation-table reader: every input is written to a
// file and read back as a table. The reader must accept a complete table,
// reject anything else with a reason, and never read or write out of bounds.
//
// Seeds: fuzz/corpus/rotation_table holds the first blocks of a table and
// headers the reader refuses; fuzz/seeds/make_table_seeds.py writes them, and
// with --full TABLE complete tables (one accepted, one with a reflected block,
// one with two blocks swapped) that reach the check of every block. Run with
//     fuzz_rotation_table fuzz/corpus/rotation_table
#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string inputPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/lumimage_fuzz_table_" +
           std::to_string(getpid()) + ".txt";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<double> table(static_cast<size_t>(lumImage::sh::kRotationTableSize));
    static const std::string path = inputPath();
    static struct RemoveAtExit {
        ~RemoveAtExit() { unlink(path.c_str()); }
    } removeAtExit;

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::string reason;
    const bool ok = lumImage::sh::readRotationTable(table.data(), path.c_str(), nullptr, &reason);
    // A failure always says why; a success needs the whole table.
    if (!ok && reason.empty())
        std::abort();
    if (ok && size < 2 * 2100 + 2 * 1234100 - 1)
        std::abort();

    // The same bytes parsed from memory give the same verdict.
    std::string again;
    const bool inMemory = lumImage::sh::parseRotationTable(
        table.data(), reinterpret_cast<const char*>(data), size, nullptr, &again);
    if (inMemory != ok || again != reason)
        std::abort();
    return 0;
}
