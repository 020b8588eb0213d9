// Sample buffers, data references and the engine's external data refs.
#include "RecordingPatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace DSPR;
using namespace testsupport;

// The allocation-failure tests ask for more memory than exists; under the
// sanitizers that must come back as null instead of ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
// ThreadSanitizer looks for a hook of its own name, so the option has to be given once for each
// sanitizer.
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The view is built on the address of ref, so ref has to be declared first: it is then constructed
// before the view and destroyed after it.
struct View {
    DataRef ref{"delaytilde_01_del_bufferobj", true, nullptr, "buffer~"};
    Float64BufferRef view{new Float64Buffer(&ref)};
};

// Any call that resizes may move the block, so the tests fetch this pointer anew instead of
// keeping it. It is meaningful only while the ref holds 64-bit samples, and null before anything
// is allocated.
double* samples(DataRef& ref) { return reinterpret_cast<double*>(ref.getData()); }

} // namespace

// Putting a view on the ref is enough to give it a type: 64-bit audio at 44100 Hz with 0 channels.
// The index is not touched by this and stays at -1 until setIndex is called.
TEST(Float64Buffer, AViewOnAnUntypedDataRefTypesItWithNoChannels)
{
    View v;
    EXPECT_EQ(v.view->getChannels(), 0u);
    EXPECT_EQ(v.view->getSize(), 0u);
    EXPECT_EQ(v.ref.getType().type, DataType::Float64AudioBuffer);
    EXPECT_EQ(v.ref.getType().channels, 0u);
    EXPECT_EQ(v.ref.getType().samplerate, 44100.0);
    EXPECT_EQ(v.ref.getIndex(), -1);
    EXPECT_STREQ(v.ref.getTag(), "buffer~");
    EXPECT_EQ(v.ref.getFile(), nullptr);
}

// The ref counts in bytes and the view in frames: bytes = frames * channels * 8, so 1024 frames of
// one channel are 8192 bytes. The steps build on each other, each starting from the size and
// contents the one before left behind.
TEST(Float64Buffer, SizingFollowsRequestsAndNeverShrinksTheBlock)
{
    View v;
    v.view->requestSize(1024, 1);
    EXPECT_EQ(v.ref.getData(), nullptr) << "a request allocates nothing";
    EXPECT_EQ(v.ref.getRequestedSize(), 8192u);
    // The view to go on with is the one returned, so it is assigned back; the count of 1 shows
    // that this leaves no extra reference behind.
    v.view = v.view->allocateIfNeeded();
    EXPECT_EQ(v.view->getRefCount(), 1);
    EXPECT_EQ(v.ref.getType().channels, 1u);
    EXPECT_EQ(v.ref.getSize(), 8192u);
    EXPECT_TRUE(v.ref.isOwned());
    EXPECT_TRUE(v.ref.isFreshlyZeroed());
    EXPECT_EQ(v.view->getSize(), 1024u);
    for (Index i = 0; i < 1024; ++i)
        ASSERT_EQ(samples(v.ref)[i], 0.0);
    // 512 frames would be 4096 bytes, less than the 8192 already requested, so the larger request
    // stands.
    v.view->requestSize(512, 1);
    EXPECT_EQ(v.ref.getRequestedSize(), 8192u) << "a request is never lowered";

    // A copy keeps the contents when the block grows.
    for (Index i = 0; i < 1024; ++i)
        samples(v.ref)[i] = double(i);
    const char* block = v.ref.getData();
    v.view->setSize(512);
    EXPECT_EQ(v.ref.getData(), block) << "a smaller size keeps the block";
    EXPECT_EQ(v.ref.getSize(), 4096u);
    EXPECT_EQ(v.view->getSize(), 512u);
    // Growing again brings back only what the smaller size still covered. Frames 512 to 1023 held
    // their own index before the shrink and now read 0, while frames 0 to 511 survive. Because old
    // samples were copied in, the block no longer counts as freshly zeroed.
    v.view->setSize(1024);
    EXPECT_EQ(v.ref.getSize(), 8192u);
    EXPECT_FALSE(v.ref.isFreshlyZeroed());
    for (Index i = 0; i < 512; ++i)
        ASSERT_EQ(samples(v.ref)[i], double(i)) << "the first 4096 bytes are copied";
    for (Index i = 512; i < 1024; ++i)
        ASSERT_EQ(samples(v.ref)[i], 0.0);

    // A channel change keeps the frame count but not the samples, unlike setSize: 1024 frames * 2
    // channels * 8 bytes = 16384 bytes, all zero.
    v.view->setChannels(2);
    EXPECT_EQ(v.ref.getSize(), 16384u);
    EXPECT_EQ(v.view->getChannels(), 2u);
    EXPECT_EQ(v.view->getSize(), 1024u);
    EXPECT_TRUE(v.ref.isFreshlyZeroed());
    for (Index i = 0; i < 2048; ++i)
        ASSERT_EQ(samples(v.ref)[i], 0.0) << "the contents are lost";
    const char* twoChannels = v.ref.getData();
    v.view->setChannels(2);
    EXPECT_EQ(v.ref.getData(), twoChannels) << "the same count changes nothing";
}

TEST(Float64Buffer, SetSizeOnAViewWithoutMemoryAllocatesAZeroedBlock)
{
    View v;
    // A request for 0 frames allocates nothing but still settles the channel count at 1. That is
    // what lets the later setSize(1024) come to 1024 * 1 * 8 = 8192 bytes.
    v.view->requestSize(0, 1);
    v.view->allocateIfNeeded();
    EXPECT_EQ(v.ref.getData(), nullptr);
    v.view->setSize(1024);
    EXPECT_EQ(v.ref.getSize(), 8192u);
    EXPECT_TRUE(v.ref.isOwned());
    EXPECT_TRUE(v.ref.isFreshlyZeroed());
    EXPECT_EQ(v.view->getSize(), 1024u);
    EXPECT_EQ(v.view->getSample(0, 1023), 0.0);
    // Frame 1023 is the last one inside the view and 1024 the first one past it.
    EXPECT_EQ(v.view->getSample(0, 1024), 0.0) << "outside the view reads 0";

    // Without a request the channel count stays 0, so 1024 * 0 * 8 gives 0 bytes whatever size is
    // set.
    View empty;
    empty.view->allocateIfNeeded();
    EXPECT_EQ(empty.ref.getData(), nullptr) << "no requested channels: nothing";
    empty.view->setSize(1024);
    EXPECT_EQ(empty.ref.getData(), nullptr) << "no channels: 0 bytes, nothing allocated";
}

TEST(Float64Buffer, AChannelChangeClearsTheOldBlockBeforeAllocating)
{
    View v;
    v.view->requestSize(4, 1);
    v.view->allocateIfNeeded();
    // A mark in the old 32-byte block (4 * 1 * 8). If the change to two channels carried old
    // samples into the new 64 bytes (4 * 2 * 8), the last check would read 1 instead of 0.
    samples(v.ref)[0] = 1;
    v.view->requestSize(4, 2);
    v.view->allocateIfNeeded();
    EXPECT_EQ(v.view->getChannels(), 2u);
    EXPECT_EQ(v.ref.getSize(), 64u);
    EXPECT_EQ(samples(v.ref)[0], 0.0);
}

// Each way of resizing is tried with two kinds of impossible size. 2^60 frames of 8 bytes are 2^63
// bytes, which an unsigned 64-bit count can hold but no machine can supply. Half the largest Index
// times 8 no longer fits the count, and a wrapped product could pass for a small size that
// succeeds.
TEST(Float64Buffer, AFailedAllocationKeepsTheOldMemoryAndIsReported)
{
    View v;
    v.view->setChannels(1);
    v.view->setSize(64);
    char* block = v.ref.getData();
    samples(v.ref)[3] = 7;

    const struct {
        const char* what;
        std::function<void(Float64Buffer&)> resize;
    } cases[] = {
        {"setSize beyond memory", [](Float64Buffer& b) { b.setSize(Index(1) << 60); }},
        {"setSize overflowing", [](Float64Buffer& b) { b.setSize(std::numeric_limits<Index>::max() / 2); }},
        {"setChannels beyond memory", [](Float64Buffer& b) { b.setChannels(Index(1) << 50); }},
        {"setChannels overflowing", [](Float64Buffer& b) { b.setChannels(Index(1) << 62); }},
        {"allocateIfNeeded beyond memory",
            [](Float64Buffer& b) {
                b.requestSize(Index(1) << 60, 1);
                b.allocateIfNeeded();
            }},
        {"allocateIfNeeded overflowing",
            [](Float64Buffer& b) {
                b.requestSize(std::numeric_limits<Index>::max() / 2, 1);
                b.allocateIfNeeded();
            }},
    };
    // The cases share one view and nothing is reset between them, so each failure must leave
    // block, size, channels and samples intact for the next one too.
    for (const auto& c : cases) {
        // The failure is reported on standard output, so the capture has to start before the
        // resize and be collected before the next round begins another. The report must name the
        // data ref.
        testing::internal::CaptureStdout();
        c.resize(*v.view);
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_NE(report.find("delaytilde_01_del_bufferobj"), std::string::npos) << c.what;
        EXPECT_TRUE(v.ref.hasAllocationFailed()) << c.what;
        EXPECT_EQ(v.ref.getData(), block) << c.what;
        EXPECT_EQ(v.ref.getSize(), 512u) << c.what;
        EXPECT_EQ(v.view->getSize(), 64u) << c.what;
        EXPECT_EQ(v.view->getChannels(), 1u) << c.what;
        EXPECT_EQ(samples(v.ref)[3], 7.0) << c.what;
    }
    // An ordinary resize still works after the failed requests, and the sample written before them
    // is carried into the 1024 bytes.
    v.view->setSize(128);
    EXPECT_FALSE(v.ref.hasAllocationFailed()) << "cleared by the next allocation that succeeds";
    EXPECT_EQ(samples(v.ref)[3], 7.0);
}

// The raw pointer is kept beside the two holders only to read the count. It stays valid as long as
// one of them still holds the view, so it is not used after the inner block. The ref is declared
// outside that block and outlives both views.
TEST(DataViewRef, SharesTheViewThroughItsCount)
{
    DataRef ref("r", true);
    Float64Buffer* view = new Float64Buffer(&ref);
    {
        Float64BufferRef first(view);
        Float64BufferRef second(first);
        EXPECT_EQ(view->getRefCount(), 2);
        // Giving first another view drops one of the two references, from 2 to 1; second now holds
        // the original view alone.
        first = Float64BufferRef(new Float64Buffer(&ref));
        EXPECT_EQ(view->getRefCount(), 1) << "the other holder keeps it alive";
        second = second->setSize(4);
        EXPECT_EQ(view->getRefCount(), 1) << "taking the returned view and releasing the held one: unchanged";
    }
    // Both holders gone: both views deleted (the sanitizers check the rest).
}

// Moving hands over the texts and the block together and leaves the source with null for both, so
// the two destructors do not free the same memory.
TEST(DataRef, OwnsItsTextsAndItsBlock)
{
    DataRef ref("name", false, "file.wav", "buffer~");
    ref.allocate(64);
    DataRef moved(std::move(ref));
    EXPECT_EQ(ref.getData(), nullptr);
    EXPECT_EQ(ref.getName(), nullptr);
    EXPECT_STREQ(moved.getName(), "name");
    EXPECT_STREQ(moved.getFile(), "file.wav");
    EXPECT_EQ(moved.getSize(), 64u);
    char external[16];
    // The array is on the stack, so the ref must not count it as owned: owned memory is freed by
    // the ref.
    moved.setExternalData(external, sizeof external, DataType{DataType::Float32AudioBuffer, 1, 48000});
    EXPECT_FALSE(moved.isOwned()) << "the owned block was freed (the leak checker sees it)";
    EXPECT_EQ(moved.getData(), external);
    EXPECT_EQ(moved.getType().type, DataType::Float32AudioBuffer);
}

// The delay-line pattern of the patch: a data ref created at initialise,
// sized at object initialisation, announced, and replaced by a new view on
// the update.
namespace {

// The buffer is sized twice: in initialize for an assumed 44100 Hz, then in prepareToProcess for
// the real rate. Each time the engine is told by index, and the update that comes back through
// processDataViewUpdate puts a new view on the resized ref.
class DelayOwner : public RecordingPatcher {
public:
    explicit DelayOwner(Log& log) : RecordingPatcher(log, "owner") { dataRefs.push_back(&ref); }

    DataRef ref{"delaytilde_01_del_bufferobj", true, nullptr, "buffer~"};
    Float64BufferRef view;
    // Frame count minus one. Since the count is a power of two, a bitwise and with this mask wraps
    // a position into the buffer: with 32768 frames the mask is 32767, and position 32768 becomes
    // 0.
    Index wrapMask = 0;

    // Doubles from 1 until n is reached: 22050 gives 32768, 48000 gives 65536, and an exact power
    // of two is returned unchanged. For 0 or 1 the result is 1.
    static Index powerOfTwoAtLeast(Index n)
    {
        Index p = 1;
        while (p < n)
            p *= 2;
        return p;
    }

    void initialize() override
    {
        // The index is the ref's position in dataRefs. It has to be set before the announcement
        // below, which names the ref by it; until then it is -1.
        ref.setIndex(0);
        view = Float64BufferRef(new Float64Buffer(&ref));
        const Index frames = powerOfTwoAtLeast(Index(44100 * 0.5));
        view->requestSize(frames, 1);
        wrapMask = frames - 1;
        view = view->allocateIfNeeded();
        if (ref.getRequestedSize() != 0) {
            if (ref.isFreshlyZeroed())
                ref.clear();
            getEngine()->sendDataRefUpdated(ref.getIndex());
        }
    }

    void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force) override
    {
        RecordingPatcher::prepareToProcess(sampleRate, maxBlockSize, force);
        const Index frames = powerOfTwoAtLeast(Index(sampleRate * 0.5));
        view->setSize(frames);
        getEngine()->sendDataRefUpdated(ref.getIndex());
        // The mask comes from the size the view really has, not from the frames asked for. A
        // setSize that fails keeps the old block, and the mask then still matches it.
        wrapMask = view->getSize() - 1;
        ref.clear();
    }

    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override
    {
        RecordingPatcher::processDataViewUpdate(index, time);
        // Updates for other data refs leave the view alone. A new view on a ref that already has a
        // type takes over its channels and size, so nothing has to be requested again.
        if (index == ref.getIndex())
            view = Float64BufferRef(new Float64Buffer(&ref));
    }
};

} // namespace

TEST(DataRefAnnouncement, AResizedBufferIsAnnouncedAndItsViewReplaced)
{
    Log log;
    Engine engine;
    auto* owner = new DelayOwner(log);
    engine.setPatcher(PatcherInterfacePtr(owner));
    EXPECT_EQ(owner->ref.getSize(), 32768u * 8) << "0.5 s at 44100 Hz, rounded up to a power of two";
    EXPECT_EQ(owner->view->getSize(), 32768u);
    EXPECT_EQ(engine.getNumExternalDataRefs(), 0u) << "internal data refs stay out of the external table";

    // Half a second at 96000 Hz is 48000 frames, rounded up to 65536, so the mask becomes 65535.
    engine.prepareToProcess(96000, 64);
    EXPECT_EQ(owner->ref.getSize(), 65536u * 8);
    EXPECT_EQ(owner->wrapMask, 65535u);
    log.clear();
    // Updates announced before any block has run wait in the engine. Both arrive at time 0 with
    // the first block, as two calls and not merged into one.
    BlockRunner(engine).run(64);
    EXPECT_EQ(log[0], "owner.dataView 0 @0");
    EXPECT_EQ(log[1], "owner.dataView 0 @0");
    EXPECT_EQ(owner->view->getSize(), 65536u);
    EXPECT_EQ(owner->view->getChannels(), 1u);
    // A count of 1 means the patcher's member is the sole holder of the new view.
    EXPECT_EQ(owner->view->getRefCount(), 1);
}

// External data refs ----------------------------------------------------------------------

namespace {

// The internal ref is listed first on purpose: the external one then has index 1 in the patcher
// but position 0 in the engine's table of external refs, so mixing up the two numberings shows.
class ExternalOwner : public RecordingPatcher {
public:
    explicit ExternalOwner(Log& log) : RecordingPatcher(log, "ext")
    {
        ref.getType() = DataType{DataType::Float32AudioBuffer, 1, 48000};
        dataRefs.push_back(&internal);
        dataRefs.push_back(&ref);
    }
    DataRef internal{"inside", true};
    DataRef ref{"sample", false, "file.wav", "buffer~"};
};

// Records each block given back, in order, with the name it came under. The callback captures this
// object's address, so the object must stay in place until every block handed in with it has been
// returned.
struct Returned {
    std::vector<std::pair<std::string, char*>> blocks;
    ExternalDataEvent::ReleaseCallback callback()
    {
        return [this](const char* name, char* data) { blocks.emplace_back(name, data); };
    }
};

} // namespace

TEST(ExternalDataRefs, BlocksHandedInReachTheDataRefAndGoBackWhenReplaced)
{
    Log log;
    Engine engine;
    auto* owner = new ExternalOwner(log);
    engine.setPatcher(PatcherInterfacePtr(owner));
    engine.prepareToProcess(48000, 64);
    ASSERT_EQ(engine.getNumExternalDataRefs(), 1u);
    EXPECT_STREQ(engine.getExternalDataId(0), "sample");
    EXPECT_EQ(engine.getExternalDataId(1), nullptr);
    ExternalDataRef* entry = engine.findExternalDataRef("sample");
    ASSERT_NE(entry, nullptr);
    // The index is the patcher's (1), though the same ref was found at position 0 of the external
    // table above.
    EXPECT_EQ(entry->index, 1);
    EXPECT_STREQ(entry->file.c_str(), "file.wav");
    EXPECT_EQ(engine.findExternalDataRef("inside"), nullptr);

    BlockRunner runner(engine);
    runner.run(64);
    Returned returned;
    char a[32] = {}, b[64] = {};
    const DataType type{DataType::Float32AudioBuffer, 2, 44100};
    engine.pushExternalData(ExternalDataEvent("sample", a, sizeof a, type, ExternalDataEvent::SetDataRef, returned.callback()));
    log.clear();
    // Taken after the first block has moved the clock, so the update is expected at the start of
    // the second block.
    const MillisecondTime t = engine.getCurrentTime();
    runner.run(64);
    EXPECT_EQ(log[0], "ext.dataView 1 @" + fmt(t)) << "the patch sees the change in the same block";
    EXPECT_EQ(owner->ref.getData(), a);
    EXPECT_EQ(owner->ref.getSize(), sizeof a);
    EXPECT_FALSE(owner->ref.isOwned());
    EXPECT_EQ(owner->ref.getType().channels, 2u);
    // The block is in use by the patch now, so it must not have been given back yet.
    EXPECT_TRUE(returned.blocks.empty());

    engine.pushExternalData(ExternalDataEvent("sample", b, sizeof b, type, ExternalDataEvent::SetDataRef, returned.callback()));
    runner.run(64);
    ASSERT_EQ(returned.blocks.size(), 1u);
    EXPECT_EQ(returned.blocks[0], std::make_pair(std::string("sample"), static_cast<char*>(a)));
    EXPECT_EQ(owner->ref.getData(), b);

    // This event carries no callback of its own: the block goes back through the one it was handed
    // in with.
    engine.pushExternalData(ExternalDataEvent("sample", nullptr, 0, type, ExternalDataEvent::ReleaseDataRef));
    runner.run(64);
    ASSERT_EQ(returned.blocks.size(), 2u);
    EXPECT_EQ(returned.blocks[1].second, b);
    EXPECT_EQ(owner->ref.getData(), nullptr);

    // A block for a name nobody has goes straight back.
    char c[8] = {};
    engine.pushExternalData(ExternalDataEvent("nobody", c, sizeof c, type, ExternalDataEvent::SetDataRef, returned.callback()));
    runner.run(64);
    ASSERT_EQ(returned.blocks.size(), 3u);
    EXPECT_EQ(returned.blocks[2], std::make_pair(std::string("nobody"), static_cast<char*>(c)));

    // Runtime memory that replaced a handed-in block is freed, never handed
    // back; the handed-in block still goes back.
    engine.pushExternalData(ExternalDataEvent("sample", a, sizeof a, type, ExternalDataEvent::SetDataRef, returned.callback()));
    runner.run(64);
    // Sizing through a view makes the ref allocate memory of its own in place of the block from
    // outside. The engine still has to remember that block, because the release below must return
    // it and not the runtime's memory.
    Float64Buffer view(&owner->ref);
    view.setSize(16);
    EXPECT_TRUE(owner->ref.isOwned());
    engine.pushExternalData(ExternalDataEvent("sample", nullptr, 0, type, ExternalDataEvent::ReleaseDataRef));
    runner.run(64);
    ASSERT_EQ(returned.blocks.size(), 4u);
    EXPECT_EQ(returned.blocks[3].second, a);

    // A new patcher without the data ref unbinds it, giving its block back.
    engine.pushExternalData(ExternalDataEvent("sample", b, sizeof b, type, ExternalDataEvent::SetDataRef, returned.callback()));
    runner.run(64);
    // The old patcher belongs to the engine, so owner is not used from here on. Five blocks were
    // handed in with the callback (a, b, c, a, b) and five have now come back, so none is left
    // whose callback could run after returned is destroyed.
    engine.setPatcher(PatcherInterfacePtr(new RecordingPatcher(log)));
    EXPECT_EQ(engine.getNumExternalDataRefs(), 0u);
    ASSERT_EQ(returned.blocks.size(), 5u);
    EXPECT_EQ(returned.blocks[4].second, b);
}

TEST(ExternalDataRefs, TheHandlerIsToldAboutTheRefsAroundEveryBlock)
{
    // The handler is declared before the engine and so outlives it, which matters because the
    // engine uses both its pointer and the block inside it.
    struct Handler : ExternalDataHandler {
        int begins = 0, ends = 0;
        Index count = 0;
        void processBeginCallback(Index n, ExternalDataRef* const* refs, const ReleaseFunction&, const SetFunction& set) override
        {
            ++begins;
            count = n;
            // Marked in the begin callback, the ref must still be marked when the end callback
            // looks, and be cleared only after that.
            refs[0]->dataRef->setTouched(true);
            if (begins == 1)
                set(0, block, sizeof block, DataType{DataType::Float32AudioBuffer, 1, 48000});
        }
        void processEndCallback(ExternalDataRef* const* refs, Index) override
        {
            ++ends;
            EXPECT_TRUE(refs[0]->dataRef->isTouched());
        }
        char block[8] = {};
    } handler;

    Log log;
    Engine engine;
    auto* owner = new ExternalOwner(log);
    engine.setPatcher(PatcherInterfacePtr(owner));
    engine.prepareToProcess(48000, 64);
    engine.setExternalDataHandler(&handler);
    BlockRunner(engine).run(64);
    EXPECT_EQ(handler.begins, 1);
    EXPECT_EQ(handler.ends, 1);
    EXPECT_EQ(handler.count, 1u);
    // The ref points at the handler's own array, so the samples were not copied.
    EXPECT_EQ(owner->ref.getData(), handler.block);
    EXPECT_FALSE(owner->ref.isTouched()) << "cleared at the end of the block";
    engine.setExternalDataHandler(nullptr);
}
