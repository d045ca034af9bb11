// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The subcommands of lumibl: each turns its options into a call of the bake
// layer and prints the result. Each throws Failure on error; main() turns it
// into one line on standard error and exit status 1.
#pragma once

#include "Terminal.h"

#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Convert.h>
#include <lumImage/file/Failure.h>

#include <string>
#include <vector>

namespace lumibl {

using lumImage::bake::BakeOptions;
using lumImage::bake::ConvertOptions;
using lumImage::bake::Failure;
using lumImage::bake::LightingOptions;
using lumImage::bake::PreviewOptions;

/// bakeProbe, then its document (--json) or its lines on standard output.
void runBake(const BakeOptions& options, const Console& console);
/// The probes of a batch (several, or a folder) baked side by side, each
/// reported as it finishes; throws Failure when any failed.
void runBatchBake(const BakeOptions& options, const std::vector<std::string>& arguments, int jobs,
                  const Console& console);
void runPreview(const PreviewOptions& options, const Console& console);
void runConvert(const ConvertOptions& options, const Console& console);
void runInfo(const std::string& probe, const Console& console);
void runRotationTable(const std::string& path, const Console& console);
void runInspect(const std::string& path, const Console& console);

} // namespace lumibl
