// After preparation the joint's blocks allocate nothing: blocks of its size
// and (silent) blocks of other sizes, layout changes with their alignment and
// a bypassed renderer included.
#include "patch/binaural/BinauralJoint.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace DSPR;
using testsupport::allocationsDuring;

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
        BinauralJoint joint;
        joint.initialize();
        joint.sphereBox().valin(1);
        joint.prepareToProcess(rate, 2048, false);
        std::vector<double> buffer(12 * 2048, 0.25);
        const Index sizes1[] = {2048, 1, 7, 512, 2048, 33};
        const Index sizes2[] = {100, 2048};
        const Index sizes3[] = {2048, 2048};
        const Index sizes4[] = {2048, 3};
        const std::size_t count = allocationsDuring([&] {
            blocks(joint, buffer, sizes1);
            joint.contourBox().valin(2);
            blocks(joint, buffer, sizes2);
            joint.sphereBox().valin(-1);
            joint.contourBox().valin(-1);
            blocks(joint, buffer, sizes3);
            joint.sphereBox().valin(6);
            blocks(joint, buffer, sizes4);
        });
        EXPECT_EQ(count, 0u) << rate << " Hz";
    }
}

} // namespace
