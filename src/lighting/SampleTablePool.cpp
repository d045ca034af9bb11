// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "lighting/SampleTablePool.h"

#include <mutex>

namespace lumImage {

namespace {

// The spare and the count of lighting objects, under one lock.
struct SpareSamples {
    std::mutex mutex;
    std::unique_ptr<BrdfTable> table;
    int objects = 0;
};
SpareSamples& spareSamples() {
    static SpareSamples* spare = new SpareSamples(); // outlives every object
    return *spare;
}

} // namespace

std::unique_ptr<BrdfTable> takeSampleTable() {
    {
        SpareSamples& spare = spareSamples();
        std::lock_guard<std::mutex> lock(spare.mutex);
        if (spare.table)
            return std::move(spare.table);
    }
    const unsigned sampleDims[3] = {100, 100, 200};
    return std::unique_ptr<BrdfTable>(new BrdfTable(sampleDims));
}

void returnSampleTable(std::unique_ptr<BrdfTable> table) {
    SpareSamples& spare = spareSamples();
    std::lock_guard<std::mutex> lock(spare.mutex);
    if (!spare.table && spare.objects > 0)
        spare.table = std::move(table);
}

void countLightingObject(int change) {
    std::unique_ptr<BrdfTable> released;
    SpareSamples& spare = spareSamples();
    std::lock_guard<std::mutex> lock(spare.mutex);
    spare.objects += change;
    if (spare.objects == 0)
        released = std::move(spare.table);
}

} // namespace lumImage
