// The external module loader, driven with the small test modules that the
// build places in the bundle layout under TEST_MODULE_DIR.
#include "runtime/DSPR.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

using namespace DSPR;

namespace {

// Collects the runtime logger's lines as "<level> <text>" while it lives.
class CapturedLog {
public:
    // Takes over the runtime's shared logger. The cast to a reference throws if the console is
    // some other kind of object, so a test cannot go on with nothing captured.
    CapturedLog() : logger_(dynamic_cast<Logger&>(console()))
    {
        // The level is written as a number, so a warning reads "1 careful". The function keeps
        // this object's address, which is why the destructor has to remove it.
        logger_.setOutput([this](LogLevel level, const char* text) { lines.push_back(std::to_string(level) + " " + text); });
    }
    // Goes back to the default output and not to whatever was set before, so two captures must not
    // overlap.
    ~CapturedLog() { logger_.setOutput(&Logger::defaultOutput); }

    bool contains(const std::string& part) const
    {
        // Matches any part of a line, so a test can give just the beginning of a long message.
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> lines;

private:
    Logger& logger_;
};

// A counter the test module exports, found through the system's loader in
// the copy the runtime loaded.
int* moduleCounter(const char* module, const char* symbol)
{
    // Builds the path with the runtime's own function, so the system's loader recognises the
    // library as the one already open.
    const String path = ExternalModule::modulePath(module, TEST_MODULE_DIR);
    // RTLD_NOLOAD answers a handle only for a library that is already loaded. The helper therefore
    // cannot load a module itself and falsify the counts, and it answers null if the runtime has
    // not opened it.
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    auto* counter = static_cast<int*>(dlsym(library, symbol));
    dlclose(library); // only the reference taken just now
    // The address stays good only while the runtime keeps the module open, since no reference is
    // held here.
    return counter;
}

using Loader = std::unique_ptr<ExternalLoader>;

// The factory hands out a raw pointer that the caller owns. Wrapping it at once means a failed
// assertion still deletes the loader.
Loader load(const char* name, const char* directory = TEST_MODULE_DIR) { return Loader(ExternalLoaderFactory(nullptr, name, directory)); }

template <typename F>
F host(const char* name)
{
    // The lookup answers an untyped pointer, so nothing checks F against the real function. It has
    // to be the type that belongs to the name.
    return reinterpret_cast<F>(hostFunctionGetter(name));
}

} // namespace

TEST(ExternalLoader, FindsAModuleInItsBundle)
{
    EXPECT_STREQ(ExternalModule::modulePath("gain", "/x").c_str(), "/x/gain.rxo/Contents/MacOS/gain");
}

TEST(ExternalLoader, LoadsAModuleOnceAndDrivesItThroughItsFunctionTable)
{
    CapturedLog log;
    Loader a = load("gain");
    // The second directory holds no part in the result: the record made for "gain" is found by
    // name before any path matters.
    Loader b = load("gain", "/elsewhere");
    ASSERT_TRUE(a->getModule()->isUsable());
    EXPECT_EQ(a->getModule(), b->getModule()) << "one record per name, whatever the directory";
    // Asked for after loading, because the helper finds a counter only in a module that is open.
    int* initializations = moduleCounter("gain", "testmodule_initializations");
    int* live = moduleCounter("gain", "testmodule_live");
    ASSERT_NE(initializations, nullptr);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(*initializations, 1) << "opened and initialised once";
    // Two loaders share one module but each has an external of its own, hence one initialisation
    // and two live externals.
    EXPECT_EQ(*live, 2);
    EXPECT_NE(a->getExternalHandle(), b->getExternalHandle());
    EXPECT_TRUE(log.lines.empty());

    EXPECT_EQ(a->getNumParameters(), 2u);
    EXPECT_STREQ(a->getParameterName(1), "clocks");
    EXPECT_STREQ(a->getParameterId(0), "gain");
    // Index 2 lies past the two parameters. The loader turns the missing answer into an empty
    // string, so callers can use the result without a null check.
    EXPECT_STREQ(a->getParameterName(2), "") << "the module answered none";
    ParameterInfo info;
    a->getParameterInfo(1, &info);
    EXPECT_EQ(info.max, 1000.0);
    a->setParameterValueNormalized(0, 1.0, 0);
    // The top of the normalized range maps to 2.0, the same limit that holds back the 5 below.
    EXPECT_EQ(a->getParameterValue(0), 2.0);
    EXPECT_EQ(a->getParameterNormalized(0), 1.0);
    EXPECT_EQ(a->constrainParameterValue(0, 5), 2.0);
    EXPECT_EQ(a->getNumMidiInputPorts(), 1u);
    EXPECT_EQ(a->getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(a->getNumInputChannels(), 1u);
    EXPECT_EQ(a->getNumOutputChannels(), 1u);

    // In an engine: the module schedules a clock event for itself through the
    // host functions, and the engine delivers it to the loader.
    EngineCore core;
    core.prepareToProcess(48000, 64);
    // The link comes before any processing, because the host functions reach an engine only
    // through it.
    a->setEngineAndPatcher(&core, nullptr);
    a->initialize();
    a->prepareToProcess(48000, 64);
    a->setParameterValue(0, 0.5, 0);
    std::vector<double> in(64, 1.0), out(64, 0.0);
    const double* ins[] = {in.data()};
    double* outs[] = {out.data()};
    // An input of 1.0 times the gain of 0.5 gives 0.5. The clock event is only scheduled by now,
    // so the module's clock count is still 0.
    a->process(ins, 1, outs, 1, 64);
    EXPECT_EQ(out[10], 0.5);
    EXPECT_EQ(a->getParameterValue(1), 0.0);
    std::vector<double> left(64), right(64);
    double* block[] = {left.data(), right.data()};
    // Running a block of the engine is what delivers the scheduled event; the count then goes from
    // 0 to 1.
    core.process(block, 2, block, 2, 64);
    EXPECT_EQ(a->getParameterValue(1), 1.0) << "the clock event reached the module";

    const std::uint8_t controlChange[] = {0xB0, 1, 32};
    a->processMidiEvent(0, 0, controlChange, 3);
    EXPECT_EQ(a->getParameterValue(0), 0.5);

    // The engine was declared after this loader and would be destroyed first at the end of the
    // test. The reset lets the linked loader go while its engine still exists.
    a.reset();
    EXPECT_EQ(*live, 1) << "the loader hands its external back";
    EXPECT_TRUE(log.contains("0 testmodule: external deleted"));
    b.reset();
    // The counter can still be read with both loaders gone, as the module itself stays open.
    EXPECT_EQ(*live, 0);
}

TEST(ExternalLoader, MissingModulesAndFunctionsAnswerSafeDefaultsAndSaySo)
{
    // Three modules that cannot be used and one that works but lacks functions. The first
    // character is the level: 2 for a module that is refused, 1 for one that is merely incomplete.
    // The text for "partial" stops inside the list of names, as only part of the line is matched.
    const struct {
        const char* name;
        const char* logged;
        bool usable;
    } cases[] = {
        {"missing", "2 external module 'missing': cannot open " TEST_MODULE_DIR "/missing.rxo/Contents/MacOS/missing", false},
        {"noentry", "2 external module 'noentry': " TEST_MODULE_DIR "/noentry.rxo/Contents/MacOS/noentry has no ext_initialize entry point",
            false},
        {"future", "2 external module 'future': interface version 2.3 is not supported (1.x expected)", false},
        {"partial", "1 external module 'partial': does not provide initialize, getNumMidiInputPorts, ", true},
    };
    for (const auto& c : cases) {
        // The four modules share the same checks, so the name is added to any failure.
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Loader loader = load(c.name);
        EXPECT_EQ(loader->getModule()->isUsable(), c.usable);
        EXPECT_TRUE(log.contains(c.logged)) << (log.lines.empty() ? "nothing logged" : log.lines.front());
        EXPECT_EQ(loader->getExternalHandle() != nullptr, c.usable);

        // The partial module does provide this function and answers 2. The queries after it give
        // the same defaults in all four cases, which is why they do not look at c.usable.
        EXPECT_EQ(loader->getNumParameters(), c.usable ? 2u : 0u);
        EXPECT_STREQ(loader->getParameterName(0), "");
        EXPECT_STREQ(loader->getParameterId(0), "");
        EXPECT_EQ(loader->getParameterValue(0), 0.0);
        EXPECT_EQ(loader->convertToNormalizedParameterValue(0, 0.7), 0.0);
        EXPECT_EQ(loader->constrainParameterValue(0, 0.7), 0.0);
        EXPECT_EQ(loader->getNumInputChannels(), 0u);
        ParameterInfo info;
        // A marker value: when the module cannot fill the structure, the caller's content must
        // stay as it was.
        info.max = 42;
        loader->getParameterInfo(0, &info);
        EXPECT_EQ(info.max, 42.0);
        loader->initialize();
        loader->prepareToProcess(48000, 64);
        // The output starts at -1 so that silence written by the loader could be told from nothing
        // written at all. The latter is expected.
        std::vector<double> in(8, 1.0), out(8, -1.0);
        const double* ins[] = {in.data()};
        double* outs[] = {out.data()};
        loader->process(ins, 1, outs, 1, 8);
        EXPECT_EQ(out, std::vector<double>(8, -1.0));
        loader->processClockEvent(0, 1, false, 0);

        const std::size_t logged = log.lines.size();
        // A second request must find the record of the first, also after a failure. Otherwise each
        // new loader would try the file again and repeat the message.
        Loader again = load(c.name);
        EXPECT_EQ(again->getModule(), loader->getModule()) << "the record is reused whether or not the module loaded";
        EXPECT_EQ(log.lines.size(), logged) << "and the module is not opened again";
    }
    // The module has to be opened before its version can be read, so its counter is reachable. It
    // must still be 0, as the version check comes before any external is made.
    int* futureLive = moduleCounter("future", "testmodule_live");
    ASSERT_NE(futureLive, nullptr);
    EXPECT_EQ(*futureLive, 0) << "a module of another interface version makes no external";
}

TEST(ExternalLoader, HostFunctionsAnswerByName)
{
    for (const char* name : {"getInterfaceVersion", "getPlatformInterface", "scheduleClockEvent", "scheduleClockEventWithValue",
             "flushClockEvents", "flushClockEventsWithValue", "sendMidiEvent", "sendMidiEventList", "getCurrentTime", "sendOutlet", "log"})
        EXPECT_NE(hostFunctionGetter(name), nullptr) << name;
    EXPECT_EQ(hostFunctionGetter("unknown"), nullptr);
    EXPECT_EQ(hostFunctionGetter(nullptr), nullptr);

    // Both start at values other than the expected 1 and 0, so an answer that leaves either one
    // alone is noticed.
    std::int32_t major = 0, minor = 9;
    host<ext::HostGetInterfaceVersion>("getInterfaceVersion")(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    PlatformInterface* platform = nullptr;
    host<ext::HostGetPlatformInterface>("getPlatformInterface")(&platform);
    EXPECT_EQ(platform, &Platform::instance());

    {
        CapturedLog log;
        host<ext::HostLog>("log")(1, "careful");
        // A level outside the known ones is reported as 2, and a null text as an empty one, so a
        // module's bad arguments still give a well-formed line.
        host<ext::HostLog>("log")(7, "bad level");
        host<ext::HostLog>("log")(0, nullptr);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"1 careful", "2 bad level", "0 "}));
    }

    // An external that is not linked to an engine reaches nothing.
    ExternalLoader unlinked;
    // The conversion to ExternalBase comes before the type is lost. With several base classes that
    // part can have another address than the whole object, and a void pointer can no longer
    // correct it.
    void* external = static_cast<ExternalBase*>(&unlinked);
    EXPECT_EQ(host<ext::HostGetCurrentTime>("getCurrentTime")(external), 0.0);
    EXPECT_EQ(host<ext::HostGetCurrentTime>("getCurrentTime")(nullptr), 0.0);
    // These three calls have no result to check. They must simply return, with an unlinked
    // external, with no external at all and with a null list.
    host<ext::HostScheduleClockEvent>("scheduleClockEvent")(external, 1, 0);
    host<ext::HostSendOutlet>("sendOutlet")(nullptr, nullptr, 0, 1.0, 0);
    host<ext::HostSendMidiEventList>("sendMidiEventList")(external, 0, nullptr, 0);

    // A linked one reaches its engine.
    EngineCore core;
    core.prepareToProcess(48000, 64);
    std::vector<double> left(64), right(64);
    double* block[] = {left.data(), right.data()};
    core.process(block, 2, block, 2, 64);
    unlinked.setEngineAndPatcher(&core, nullptr);
    // The expected time is read from the engine itself, so the check does not depend on how a
    // block advances it.
    EXPECT_EQ(host<ext::HostGetCurrentTime>("getCurrentTime")(external), core.getCurrentTime());
}

TEST(ExternalLoader, HostFunctionsForwardTheirArgumentsWithTheExternalAsTargetAndSender)
{
    // Records the services a module asks for instead of performing them,
    // noting a call that names another object than the external.
    struct RecordingEngine : EngineCore {
        // One line of text per call, in the order of arrival, so a single comparison covers names,
        // arguments and sequence.
        std::vector<std::string> calls;
        // What the opaque handle has to turn back into: the same external, seen as an event target
        // here and as an engine link below.
        const EventTarget* target = nullptr;
        const EngineLink* sender = nullptr;

        static std::string str(double v)
        {
            std::string s = std::to_string(v);
            // std::to_string writes six decimals: 12.5 comes as "12.500000" and is cut to "12.5",
            // while 20 is cut to "20." and loses its point next. The point is always found, so the
            // zeros of 20 itself are kept.
            s.erase(s.find_last_not_of('0') + 1);
            if (s.back() == '.')
                s.pop_back();
            return s;
        }
        // Marks only a wrong target, so the expected lines stay short and any mismatch shows up as
        // extra text.
        void clockCall(const EventTarget* t, std::string call) { calls.push_back(call + (t == target ? "" : " (other target)")); }
        void scheduleClockEvent(EventTarget* t, ClockId c, MillisecondTime time) override
        {
            clockCall(t, "clock " + std::to_string(c) + " @" + str(time));
        }
        void scheduleClockEventWithValue(EventTarget* t, ClockId c, MillisecondTime time, ParameterValue v) override
        {
            clockCall(t, "clock " + std::to_string(c) + " @" + str(time) + " = " + str(v));
        }
        void flushClockEvents(EventTarget* t, ClockId c, bool execute) override
        {
            clockCall(t, "flush " + std::to_string(c) + (execute ? " execute" : ""));
        }
        void flushClockEventsWithValue(EventTarget* t, ClockId c, ParameterValue v, bool execute) override
        {
            clockCall(t, "flush " + std::to_string(c) + " = " + str(v) + (execute ? " execute" : ""));
        }
        // This service names no sender, so there is no object to compare.
        void sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time) override
        {
            calls.push_back("midi " + std::to_string(port) + ": " + std::to_string(b1) + " " + std::to_string(b2) + " " + std::to_string(b3)
                + " @" + str(time));
        }
        void sendMidiEventList(int port, const list& data, MillisecondTime time) override
        {
            std::string call = "midi list " + std::to_string(port) + ":";
            for (const double v : data)
                call += " " + str(v);
            calls.push_back(call + " @" + str(time));
        }
        void sendOutlet(EngineLink* s, OutletIndex index, ParameterValue v, SampleIndex offset) override
        {
            calls.push_back("outlet " + std::to_string(index) + " = " + str(v) + " +" + std::to_string(offset)
                + (s == sender ? "" : " (other sender)"));
        }
    };

    RecordingEngine engine;
    ExternalLoader external;
    external.setEngineAndPatcher(&engine, nullptr);
    // Set before the first call, as every clock call is compared with it.
    engine.target = &external;
    engine.sender = &external;
    void* handle = static_cast<ExternalBase*>(&external);
    const list bytes{0x90, 60, 100};

    host<ext::HostScheduleClockEvent>("scheduleClockEvent")(handle, 3, 12.5);
    host<ext::HostScheduleClockEventWithValue>("scheduleClockEventWithValue")(handle, 4, 20, 0.25);
    host<ext::HostFlushClockEvents>("flushClockEvents")(handle, 3, true);
    host<ext::HostFlushClockEventsWithValue>("flushClockEventsWithValue")(handle, 4, 0.25, false);
    host<ext::HostSendMidiEvent>("sendMidiEvent")(handle, 1, 0xB0, 7, 64, 2.5);
    host<ext::HostSendMidiEventList>("sendMidiEventList")(handle, 2, &bytes, 3);
    // The expected line carries no mark for another sender. The engine must therefore see the
    // external as sender, and not the pointer passed second.
    host<ext::HostSendOutlet>("sendOutlet")(handle, &engine, 1, 0.5, 16);

    // Bytes appear in decimal: 0xB0 is 176 and 0x90 is 144. A missing, additional or reordered
    // call fails the comparison as well.
    EXPECT_EQ(engine.calls,
        (std::vector<std::string>{"clock 3 @12.5", "clock 4 @20 = 0.25", "flush 3 execute", "flush 4 = 0.25", "midi 1: 176 7 64 @2.5",
            "midi list 2: 144 60 100 @3", "outlet 1 = 0.5 +16"}));
}

TEST(DynamicSymbols, TheRuntimePublishesItsLoaderFactoryAndLogger)
{
    DynamicSymbolRegistry& registry = DynamicSymbolRegistry::instance();
    EXPECT_EQ(registry.find("ExternalLoaderFactory"), reinterpret_cast<void*>(&ExternalLoaderFactory));
    EXPECT_EQ(registry.find("console"), static_cast<void*>(&console()));

    // The longest name that fits must be stored and found whole; one character more is refused.
    // The registry's own address serves as a value that is easy to recognise.
    const std::string longest(DynamicSymbol::maxNameLength, 'n');
    EXPECT_TRUE(registry.registerSymbol(longest.c_str(), &registry));
    EXPECT_EQ(registry.find(longest.c_str()), &registry);
    const std::string tooLong(DynamicSymbol::maxNameLength + 1, 'n');
    // Taken after the accepted name, so the two refused calls must leave the size exactly here.
    const Index before = registry.size();
    EXPECT_FALSE(registry.registerSymbol(tooLong.c_str(), &registry));
    EXPECT_FALSE(registry.registerSymbol(nullptr, &registry));
    EXPECT_EQ(registry.size(), before);
    // A name that is too long must be unknown afterwards, not stored in a shortened form.
    EXPECT_EQ(registry.find(tooLong.c_str()), nullptr);
}
