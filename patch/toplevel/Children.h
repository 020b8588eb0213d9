#pragma once

// The children of the top level, in member order: the order of creation,
// initialisation, data-ref allocation, start-up, preparation, message
// forwarding, tag lookup, preset saving and destruction. Processing has its
// own order (the block flow of EffectPatch).

#include "patch/binaural/ResourceLookup.h"
#include "patch/frame/SubpatcherFrame.h"

#include <memory>

namespace DSPR {

enum class ChildKind {
    Gate,
    BinauralJoint,
    EqualiserStage,
    DynamicEqualiser,
    Limiter,
    EarlyStage,
    DelayNetwork,
    CrossFeedbackSend,
    SphereSelector,
    ContourSelector,
};

struct ChildSpec {
    const char* name;      // patch name: preset key and first path component
    const char* className; // the generated class it stands for
    Index inputs;
    Index outputs;
    ChildKind kind;
};

constexpr Index childCount = 49;
extern const ChildSpec childSpecs[childCount];

// Member index of a child by patch name; childCount when there is none.
Index childIndex(const char* name) noexcept;

// Builds the child of a row with its real class where the patch has one and a
// placeholder of the row's channel counts otherwise; the binaural joint reads
// its response sets through `resources`.
std::unique_ptr<SubpatcherFrame> makeChild(const ChildSpec& spec, ResourceLookup resources);

// A child that stands in for a class the patch does not link: the row's
// channel counts, silence on every output, no objects.
class PlaceholderChild : public SubpatcherFrame {
public:
    explicit PlaceholderChild(const ChildSpec& spec);

protected:
    void processBlock(const BlockIO& io, Index n) override;
};

} // namespace DSPR
