// After preparation the joint's blocks take no memory and give none back:
// blocks of its size and (silent) blocks of other sizes, layout changes with
// their alignment and a bypassed renderer included, with the maker's log on
// (their rows are written by the log's own thread, which is not counted).
#include "BinaryData.h"
#include "patch/binaural/BinauralJoint.h"

#include "AllocationCounter.h"

#include <Zorv/LogQueue.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DSPR;
using testsupport::heapUseOnThisThreadDuring;

template <std::size_t N>
void blocks(BinauralJoint& joint, std::vector<double>& buffer, const Index (&sizes)[N])
{
    for (const Index n : sizes) {
        const SampleValue* ins[6];
        SampleValue* outs[6];
        for (Index k = 0; k < 6; ++k) {
            ins[k] = buffer.data() + k * 2048;
            outs[k] = buffer.data() + (6 + k) * 2048;
        }
        joint.process(ins, 6, outs, 6, n);
    }
}

TEST(BinauralJointRealtime, BlocksAndLayoutChangesAllocateNothing)
{
    for (const double rate : {48000.0, 192000.0, 22050.0}) {
        BinauralJoint joint{&BinaryData::getNamedResource};
        joint.initialize();
        joint.sphereBox().valin(1);
        joint.prepareToProcess(rate, 2048, false);
        std::vector<double> buffer(12 * 2048, 0.25);
        const Index sizes1[] = {2048, 1, 7, 512, 2048, 33};
        const Index sizes2[] = {100, 2048};
        const Index sizes3[] = {2048, 2048};
        const Index sizes4[] = {2048, 3};
        const auto used = heapUseOnThisThreadDuring([&] {
            blocks(joint, buffer, sizes1);
            joint.contourBox().valin(2);
            blocks(joint, buffer, sizes2);
            joint.sphereBox().valin(-1);
            joint.contourBox().valin(-1);
            blocks(joint, buffer, sizes3);
            joint.sphereBox().valin(6);
            blocks(joint, buffer, sizes4);
        });
        EXPECT_EQ(used.allocations, 0u) << rate << " Hz";
        EXPECT_EQ(used.frees, 0u) << rate << " Hz";
    }
}

} // namespace

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The rows the joint writes from its blocks (and its preparation) reach the
// log file, written by the log's own thread.
TEST(BinauralJointRealtime, RowsFromBlocksReachTheLogFile)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const auto file = std::filesystem::path(home) / ".config" / "Duvive" / "com.quillonde.vantide" / "log.html";
    ASSERT_TRUE(std::filesystem::exists(file)) << "the program runs with the maker's log on";
    std::ofstream(file, std::ios::trunc).close();

    BinauralJoint joint{&BinaryData::getNamedResource};
    joint.initialize();
    joint.sphereBox().valin(1);
    joint.contourBox().valin(1);
    joint.prepareToProcess(48000, 512, false);
    std::vector<double> buffer(12 * 2048, 0.25);
    const Index sizes[] = {512};
    const auto used = heapUseOnThisThreadDuring([&] { blocks(joint, buffer, sizes); });
    EXPECT_EQ(used.allocations, 0u);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while ((text = readFile(file)).find("Loaded preset #8") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(text.find("Loaded .bino data"), std::string::npos) << text;
    EXPECT_NE(text.find("Loaded preset #8"), std::string::npos) << text;
    EXPECT_EQ(Zorv::DroppedLogRows(), 0u);
}
