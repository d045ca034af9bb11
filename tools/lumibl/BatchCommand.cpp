// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl bake over many probes: a line per probe as it finishes, one bar for
// the batch, each probe's lines in the order of the probes, and the summary.
#include "Commands.h"

#include "CommandUtil.h"

#include <lumImage/bake/BatchBake.h>

#include <cstdio>

namespace lumibl {

namespace {

using lumImage::bake::BatchEntry;

// Reports in two orders: status lines go to standard error as probes finish, result lines to
// standard output in list order. started() must come first, since it sizes `done_`. The class
// takes no lock, so calls of finished() must not overlap.
class Reporter : public lumImage::bake::BatchObserver {
public:
    explicit Reporter(const Console& console) : console_(console), bar_(console, "") {}

    void started(const std::vector<BatchEntry>& entries) override {
        done_.assign(entries.size(), false);
        bar_.setLabel(label(0, entries.size()));
        bar_.set(0.0);
    }

    void finished(size_t index, const std::vector<BatchEntry>& entries) override {
        const BatchEntry& job = entries[index];
        done_[index] = true;
        ++finished_;
        char head[64];
        std::snprintf(head, sizeof(head), "lumibl: [%zu/%zu] ", finished_, entries.size());
        if (job.baked) {
            if (!console_.quiet) {
                char tail[96];
                // `entries` is const, so operator[] cannot create a missing key here: the document
                // of a baked probe must contain "specular".
                std::snprintf(tail, sizeof(tail), ": baked in %.2f s (%zu maps)", job.seconds,
                              job.result.document["specular"].size());
                errorLine(head + job.name + tail);
            }
        } else {
            // Failures are reported even when the console is quiet.
            errorLine(head + job.name + ": failed: " + job.error);
        }
        bar_.setLabel(label(finished_, entries.size()));
        bar_.set(double(finished_) / double(entries.size()));
        // Prints the unbroken run of finished probes from the front of the list. If probe 2
        // finishes first, nothing is printed; probe 0 then releases its own lines, and probe 1
        // releases those of 1 and 2. A failed probe is stepped over, so it does not hold back
        // later ones.
        while (printed_ < entries.size() && done_[printed_]) {
            const BatchEntry& next = entries[printed_++];
            if (next.baked)
                for (const std::string& line : next.result.lines)
                    say(console_, line);
        }
        // Flushing after each probe lets a reader of a pipe or file see the lines while the batch
        // is still running.
        if (!console_.quiet && !console_.json)
            flushStandardOutput();
    }

    void finish() { bar_.finish(); }

private:
    static std::string label(size_t finished, size_t count) {
        return "baking " + std::to_string(finished) + "/" + std::to_string(count);
    }

    // Held by reference, so the console must outlive the reporter.
    const Console& console_;
    std::vector<bool> done_;
    size_t finished_ = 0;
    size_t printed_ = 0;
    lumImage::bake::ProgressBar bar_;
};

} // namespace

void runBatchBake(const BakeOptions& options, const std::vector<std::string>& arguments, int jobs,
                  const Console& console) {
    Reporter reporter(console);
    const lumImage::bake::BatchResult batch =
        lumImage::bake::bakeBatch(options, arguments, jobs, console, reporter);
    // The bar is ended before the summary or the failure message is written.
    reporter.finish();

    std::string failedNames;
    size_t failed = 0;
    json list = json::array();
    for (const BatchEntry& p : batch.probes) {
        json entry = {{"path", p.path}, {"name", p.name}, {"output", p.outDir}};
        if (p.baked) {
            entry["status"] = "baked";
            entry["seconds"] = p.seconds;
            entry["result"] = p.result.document;
        } else {
            entry["status"] = "failed";
            entry["error"] = p.error;
            // `failed` counts every failure, but only the first five names are kept. Seven
            // failures read "a, b, c, d, e, ..." in the message.
            if (++failed <= 5)
                failedNames += (failed > 1 ? ", " : "") + p.name;
        }
        list.push_back(std::move(entry));
    }
    // Printed before the throw below, so a batch with failures still delivers its whole document,
    // including each error.
    if (console.json)
        printJson({{"probes", list},
                   {"baked", batch.probes.size() - failed},
                   {"failed", failed},
                   {"jobs", batch.jobs},
                   {"seconds", batch.seconds}});
    if (failed > 0)
        throw Failure(std::to_string(failed) + " of " + std::to_string(batch.probes.size()) +
                      " probes failed (" + failedNames + (failed > 5 ? ", ..." : "") + ")");
    // The closing line goes to standard error, so it also appears with --json without disturbing
    // the document.
    if (!console.quiet) {
        char line[160];
        std::snprintf(line, sizeof(line), "lumibl: baked %zu probes in %.2f s (%d jobs)",
                      batch.probes.size(), batch.seconds, batch.jobs);
        errorLine(line);
    }
}

} // namespace lumibl
