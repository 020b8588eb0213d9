// Test rigs for the feedback delay network: multichannel signals, a block
// linked to a recording engine, and list helpers.
#pragma once

#include "../patch/PatchTesting.h"

#include "patch/frame/SubpatcherFrame.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace fdntest {

using namespace DSPR;
using patchtest::FakeEngine;

using patchtest::makeList;

// Channels of n samples each.
struct Channels {
    std::vector<std::vector<double>> ch;
    Channels(Index count, Index n) : ch(count, std::vector<double>(n, 0.0)) {}
    std::vector<const SampleValue*> in(Index at = 0) const
    {
        std::vector<const SampleValue*> p;
        for (const auto& c : ch)
            p.push_back(c.data() + at);
        return p;
    }
    std::vector<SampleValue*> out(Index at = 0)
    {
        std::vector<SampleValue*> p;
        for (auto& c : ch)
            p.push_back(c.data() + at);
        return p;
    }
    Index size() const { return ch.empty() ? 0 : ch[0].size(); }
};

// Noise in [-0.5, 0.5) from a fixed seed.
inline Channels noise(Index count, Index n, unsigned seed = 1)
{
    Channels s(count, n);
    unsigned x = seed * 2654435761u + 12345u;
    for (auto& c : s.ch) {
        for (double& v : c) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<double>(x >> 8) / static_cast<double>(1u << 24) - 0.5;
        }
    }
    return s;
}

// Runs a block over one block of n samples at sample `at` of both signals.
inline void run(PatcherInterface& block, const Channels& in, Channels& out, Index n, Index at = 0)
{
    auto ins = in.in(at);
    auto outs = out.out(at);
    block.process(ins.data(), ins.size(), outs.data(), outs.size(), n);
}

// Runs a whole signal in blocks.
inline void runBlocks(PatcherInterface& block, const Channels& in, Channels& out, Index blockSize)
{
    for (Index at = 0; at < in.size(); at += blockSize)
        run(block, in, out, std::min<Index>(blockSize, in.size() - at), at);
}

// A design linked to an engine as a top-level child would be, then
// initialised.
template <typename T>
struct Linked {
    FakeEngine engine;
    T block;
    template <typename... Args>
    explicit Linked(Args&&... args) : block(std::forward<Args>(args)...)
    {
        block.setEngineAndPatcher(&engine, nullptr);
        block.initialize();
    }
    // The top level's start-up work for the tree: storage request and
    // allocation, then the first preparation.
    void start(SampleRate rate = 48000, Index maxBlock = 512)
    {
        block.requestStorage();
        block.allocateStorage();
        block.prepareToProcess(rate, maxBlock, false);
    }
    void fireStartClock(ClockId id) { block.processClockEvent(engine.now, id, false, 0); }
};

} // namespace fdntest
