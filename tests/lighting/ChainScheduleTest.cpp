// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The engines' chain schedules: the level sizes and roughness of each engine
// at the ends and the middle of the size range, the sizes refused, and the
// engines' own lookups reading every level back at its own index.
#include <lumImage/lighting/ChainSchedule.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace lumImage;

namespace {

const ChainSchedule kSchedules[] = {ChainSchedule::kFilament, ChainSchedule::kThreeJs,
                                    ChainSchedule::kGltf};

struct ScheduleCase {
    ChainSchedule schedule;
    int baseSize;
    std::vector<int> sizes;
    std::vector<double> roughness;
};

} // namespace

TEST(ChainSchedule, KeysNameEachScheduleOnce) {
    for (ChainSchedule schedule : kSchedules) {
        const std::optional<ChainSchedule> back = chainScheduleFromKey(chainScheduleKey(schedule));
        ASSERT_TRUE(back.has_value()) << chainScheduleKey(schedule);
        EXPECT_EQ(*back, schedule);
    }
    for (const char* text : {"", "Filament", "three.js", "gltf ", "lumimage", "threejs\n"})
        EXPECT_FALSE(chainScheduleFromKey(text).has_value()) << '"' << text << '"';
}

TEST(ChainSchedule, LevelsFollowEachEnginesRule) {
    // The roughness written out from each engine's formula (docs/engines.md):
    // cmgen and three.js 1 - sqrt(1 - i / (n - 1)), the IBL sampler i / (n - 1).
    const ScheduleCase cases[] = {
        {ChainSchedule::kFilament,
         256,
         {256, 128, 64, 32, 16},
         {0.0, 0.1339745962155614, 0.2928932188134524, 0.5, 1.0}},
        // A 16 base: cmgen drops its 16-pixel floor and goes down to 1 x 1.
        {ChainSchedule::kFilament,
         16,
         {16, 8, 4, 2, 1},
         {0.0, 0.1339745962155614, 0.2928932188134524, 0.5, 1.0}},
        {ChainSchedule::kFilament,
         2048,
         {2048, 1024, 512, 256, 128, 64, 32, 16},
         {0.0, 0.07417990022744847, 0.15484574527148343, 0.2440710539815456, 0.3453463292920228,
          0.4654775161751512, 0.6220355269907727, 1.0}},
        {ChainSchedule::kThreeJs,
         256,
         {256, 128, 64, 32, 16, 8},
         {0.0, 0.1055728090000841, 0.2254033307585166, 0.3675444679663241, 0.5527864045000421,
          1.0}},
        {ChainSchedule::kThreeJs, 16, {16, 8}, {0.0, 1.0}},
        {ChainSchedule::kGltf,
         256,
         {256, 128, 64, 32, 16, 8, 4, 2},
         {0.0, 1.0 / 7, 2.0 / 7, 3.0 / 7, 4.0 / 7, 5.0 / 7, 6.0 / 7, 1.0}},
        {ChainSchedule::kGltf, 16, {16, 8, 4, 2}, {0.0, 1.0 / 3, 2.0 / 3, 1.0}},
    };
    for (const ScheduleCase& c : cases) {
        std::vector<ChainLevel> levels;
        const lumUtil::Error error = chainLevels(c.schedule, c.baseSize, levels);
        const std::string name =
            std::string(chainScheduleKey(c.schedule)) + " " + std::to_string(c.baseSize);
        ASSERT_EQ(error.code(), 0) << name << ": " << error.message();
        ASSERT_EQ(levels.size(), c.sizes.size()) << name;
        for (size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].size, c.sizes[i]) << name << " level " << i;
            EXPECT_NEAR(levels[i].roughness, c.roughness[i], 1e-15) << name << " level " << i;
            EXPECT_EQ(levels[i].alpha, levels[i].roughness * levels[i].roughness)
                << name << " level " << i;
        }
        // Mirror first, fully rough last: the engines read roughness 0 and 1 exactly.
        EXPECT_EQ(levels.front().roughness, 0.0) << name;
        EXPECT_EQ(levels.back().roughness, 1.0) << name;
    }
}

TEST(ChainSchedule, EveryBaseSizeHalvesDownToTheEnginesSmallestLevel) {
    for (ChainSchedule schedule : kSchedules) {
        for (int size = kMinChainSize; size <= kMaxChainSize; size *= 2) {
            std::vector<ChainLevel> levels;
            ASSERT_EQ(chainLevels(schedule, size, levels).code(), 0);
            const std::string name =
                std::string(chainScheduleKey(schedule)) + " " + std::to_string(size);
            int smallest = 2; // the IBL sampler's floor(log2(size)) levels end at 2 x 2
            if (schedule == ChainSchedule::kFilament)
                smallest = size == 16 ? 1 : 16;
            else if (schedule == ChainSchedule::kThreeJs)
                smallest = 8;
            for (size_t i = 0; i < levels.size(); ++i) {
                EXPECT_EQ(levels[i].size, size >> i) << name << " level " << i;
                if (i > 0) {
                    EXPECT_GT(levels[i].roughness, levels[i - 1].roughness) << name << " " << i;
                }
                // The engine's own lookup finds level i at the level's roughness.
                EXPECT_NEAR(chainLodForRoughness(schedule, int(levels.size()), levels[i].roughness),
                            double(i), 1e-12)
                    << name << " level " << i;
            }
            EXPECT_EQ(levels.back().size, smallest) << name;
        }
    }
}

TEST(ChainSchedule, RefusesSizesOutsideTheRangeWithOneLine) {
    for (int size : {0, -16, 1, 8, 15, 24, 100, 255, 4096, 1 << 30}) {
        for (ChainSchedule schedule : kSchedules) {
            std::vector<ChainLevel> levels(3);
            const lumUtil::Error error = chainLevels(schedule, size, levels);
            EXPECT_NE(error.code(), 0) << size;
            EXPECT_TRUE(levels.empty()) << size;
            EXPECT_EQ(std::string(error.message()), "chain size " + std::to_string(size) +
                                                        " is not a power of two from 16 to 2048");
        }
    }
}

TEST(ChainSchedule, LookupsHoldRoughnessInTheUnitInterval) {
    EXPECT_EQ(chainLodForRoughness(ChainSchedule::kFilament, 5, -0.5), 0.0);
    EXPECT_EQ(chainLodForRoughness(ChainSchedule::kThreeJs, 6, 2.0), 5.0);
    EXPECT_EQ(chainLodForRoughness(ChainSchedule::kGltf, 8, 1.5), 7.0);
    // Filament's and three.js's quadratic against glTF's straight line.
    EXPECT_DOUBLE_EQ(chainLodForRoughness(ChainSchedule::kFilament, 5, 0.5), 3.0);
    EXPECT_DOUBLE_EQ(chainLodForRoughness(ChainSchedule::kGltf, 5, 0.5), 2.0);
}
