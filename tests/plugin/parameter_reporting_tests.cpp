// What the host parameters read and what the host hears, per plug-in format:
// a value between two steps is taken as the nearest step at once; after a
// program or a restore every parameter reads the plug-in's values at once;
// each format's host is told the way it can hear it (a VST3 host through its
// component handler on its own thread or from the message thread, an LV2
// host every value after activation and after a restore).
#include "AdapterTesting.h"
#include "ProcessorTesting.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

using namespace DSPR;
using namespace adaptertest;

namespace {

// An adapter built as the given format's wrapper builds it.
std::unique_ptr<Rig> rigFor(juce::AudioProcessor::WrapperType format)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(format);
    auto rig = std::make_unique<Rig>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return rig;
}

// Runs the message thread's share (see Rig::pump) until `done` holds; false
// when the generous deadline passed first.
bool pumpUntil(Rig& rig, const std::function<bool()>& done)
{
    return plugintest::dispatchMessagesUntil([&] {
        rig.adapter.handleAsyncUpdate();
        return done();
    });
}

// Runs the message thread's share until a message posted now has been
// delivered: whatever was queued for the message thread before it has been
// delivered too.
bool pumpUntilQueuedMessagesAreDelivered(Rig& rig)
{
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pumpUntil(rig, [&] { return *delivered; });
}

FloatParameter& own(Rig& rig, int position) { return dynamic_cast<FloatParameter&>(rig.parameter(position)); }

std::vector<float> values(Rig& rig)
{
    std::vector<float> v;
    for (auto* p : rig.adapter.getParameters())
        v.push_back(p->getValue());
    return v;
}

// A VST3 host's component handler that logs the edits it is sent.
class LoggingHandler final : public Steinberg::Vst::IComponentHandler {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (std::memcmp(iid, Steinberg::Vst::IComponentHandler_iid, sizeof(Steinberg::TUID)) == 0
            || std::memcmp(iid, Steinberg::FUnknown_iid, sizeof(Steinberg::TUID)) == 0) {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); }
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        log.push_back("begin " + name(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        log.push_back("perform " + name(id) + " " + juce::String(value, 2).toStdString());
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        log.push_back("end " + name(id));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

    std::string name(Steinberg::Vst::ParamID id) const
    {
        for (const char* parameter : {"bypass", "SPHERE", "CONTOUR"})
            if (id == Vst3HostEdits::parameterIdFor(hashedParameterIdentifier(parameter)))
                return parameter;
        return "unknown " + std::to_string(id);
    }

    std::vector<std::string> log;
    int references = 1;
};

} // namespace

TEST(HostParameters, AValueIsTakenAsTheNearestStepAndReadBackAtOnce)
{
    const struct {
        int position;
        float set, reads;
        double patch; // the value the patch takes with the next block
    } cases[] = {
        {0, 0.4f, 0.0f, 0.0},
        {0, 0.5f, 1.0f, 1.0},
        {0, 0.6f, 1.0f, 1.0},
        {0, 1.0f, 1.0f, 1.0},
        {1, 0.37252f, 0.5f, 1.0},
        {1, 0.2499f, 0.0f, 0.0},
        {1, 0.25f, 0.5f, 1.0},
        {1, 0.9f, 1.0f, 2.0},
        {2, -0.3f, 0.0f, 0.0},
        {2, 1.7f, 1.0f, 2.0},
        {2, 0.7499f, 0.5f, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " set to " + std::to_string(c.set));
        Rig rig;
        rig.prepare();
        rig.block();
        auto& parameter = own(rig, c.position);
        parameter.setValue(c.set);
        EXPECT_EQ(parameter.getValue(), c.reads);
        EXPECT_EQ(parameter.getHostValue(), c.set) << "the host holds what it set until it hears otherwise";
        rig.block();
        EXPECT_EQ(rig.patch->values[c.position], c.patch);
    }
    Rig rig;
    own(rig, 1).setValue(1.0f);
    own(rig, 1).setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(own(rig, 1).getValue(), 1.0f) << "not a number: ignored";
    EXPECT_TRUE(rig.parameter(0).isBoolean());
    EXPECT_FALSE(rig.parameter(1).isBoolean());
}

// In-between values, then a program, and no block: in each format every
// parameter reads what a fresh instance restored from the saved state reads.
TEST(HostParameters, AfterInBetweenValuesAndAProgramTheValuesAreTheSavedOnes)
{
    for (const auto format : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2}) {
        SCOPED_TRACE(juce::AudioProcessor::getWrapperTypeDescription(format));
        for (int program = 0; program < 2; ++program) {
            auto rig = rigFor(format);
            rig->prepare();
            rig->block();
            rig->parameter(0).setValue(0.905f);
            rig->parameter(1).setValue(0.905f);
            rig->parameter(2).setValue(0.37252f);
            rig->adapter.setCurrentProgram(program);
            const auto read = values(*rig);
            juce::MemoryBlock saved;
            rig->adapter.getStateInformation(saved);

            auto fresh = rigFor(format);
            fresh->prepare();
            fresh->adapter.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            EXPECT_EQ(values(*fresh), read) << "program " << program;
            if (program == 1) {
                EXPECT_EQ(read, (std::vector<float>{0.0f, 0.0f, 1.0f})) << "the program's values";
            }
        }
    }
}

// An LV2 host hears of values only from the plug-in's blocks: every value
// goes out with the first block after activation and after a restore, the
// changed ones after a program, and what the host set that the plug-in took
// differently (or changed) is sent back from the message thread.
TEST(HostParameters, AnLv2HostHearsEveryValueAfterActivationAndARestore)
{
    auto rig = rigFor(juce::AudioProcessor::wrapperType_LV2);
    HostListener host;
    rig->adapter.addListener(&host);
    rig->prepare();
    EXPECT_EQ(host.log,
        (std::vector<std::string>{"begin 0", "value 0 0.00", "end 0", "begin 1", "value 1 0.50", "end 1", "begin 2", "value 2 0.50",
            "end 2"}));
    rig->block();
    rig->pump();

    host.log.clear();
    juce::MemoryBlock saved;
    rig->adapter.getStateInformation(saved);
    rig->adapter.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(host.log.size(), 9u) << "every value again, changed or not";

    host.log.clear();
    rig->adapter.setCurrentProgram(1);
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.00", "end 1", "begin 2", "value 2 1.00", "end 2"}));

    host.log.clear();
    rig->parameter(1).setValue(0.5f); // as the wrapper passes a host's change on, from its audio thread
    EXPECT_TRUE(host.log.empty()) << "nothing is told on the thread that set it";
    EXPECT_TRUE(pumpUntil(*rig, [&] { return !host.log.empty(); }));
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.50", "end 1"}));
    rig->adapter.removeListener(&host);
}

// A VST3 host takes a restore's values from the wrapper, which reads every
// parameter back: the plug-in tells it nothing more. A program changed on a
// thread other than the message thread is told from the message thread (the
// wrapper passes on at once only what it hears there).
TEST(HostParameters, AVst3HostIsToldOnTheMessageThreadAndNotOfARestore)
{
    auto rig = rigFor(juce::AudioProcessor::wrapperType_VST3);
    HostListener host;
    rig->prepare();
    rig->block();
    rig->pump();
    rig->adapter.addListener(&host);

    juce::MemoryBlock program0;
    rig->adapter.getStateInformation(program0);
    rig->adapter.setCurrentProgram(1); // on the message thread: at once
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.00", "end 1", "begin 2", "value 2 1.00", "end 2"}));

    host.log.clear();
    rig->adapter.setStateInformation(program0.getData(), static_cast<int>(program0.getSize()));
    EXPECT_EQ(values(*rig), (std::vector<float>{0.0f, 0.5f, 0.5f}));
    ASSERT_TRUE(pumpUntilQueuedMessagesAreDelivered(*rig));
    EXPECT_TRUE(host.log.empty());

    std::thread([&] { rig->adapter.setCurrentProgram(1); }).join();
    EXPECT_TRUE(host.log.empty()) << "not from the host's thread";
    EXPECT_EQ(values(*rig), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(pumpUntil(*rig, [&] { return host.log.size() >= 6; }));
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.00", "end 1", "begin 2", "value 2 1.00", "end 2"}));
    rig->adapter.removeListener(&host);
}

// With the host's component handler, the host's own thread hears at once,
// as edits: the step a value between two steps was taken as, and a
// program's values. Other threads leave it to the message thread.
TEST(HostParameters, AVst3HostsHandlerHearsAtOnceOnTheHostsThread)
{
    auto rig = rigFor(juce::AudioProcessor::wrapperType_VST3);
    LoggingHandler handler;
    rig->prepare();
    rig->block();
    rig->pump();
    rig->adapter.setIComponentHandler(&handler);
    EXPECT_EQ(handler.references, 2) << "held";

    rig->parameter(1).setValue(0.37252f);
    EXPECT_EQ(handler.log, (std::vector<std::string>{"begin SPHERE", "perform SPHERE 0.50", "end SPHERE"}));
    EXPECT_EQ(own(*rig, 1).getHostValue(), 0.5f);
    handler.log.clear();
    rig->parameter(0).setValue(0.4f);
    EXPECT_EQ(handler.log, (std::vector<std::string>{"begin bypass", "perform bypass 0.00", "end bypass"}));
    handler.log.clear();
    rig->parameter(2).setValue(1.0f);
    EXPECT_TRUE(handler.log.empty()) << "a value the parameter takes as it is";

    handler.log.clear();
    rig->adapter.setCurrentProgram(1);
    EXPECT_EQ(handler.log, (std::vector<std::string>{"begin SPHERE", "perform SPHERE 0.00", "end SPHERE"}))
        << "CONTOUR holds the program's value already";

    handler.log.clear();
    std::thread([&] { rig->parameter(1).setValue(0.6f); }).join();
    EXPECT_TRUE(handler.log.empty()) << "not the host's thread";
    EXPECT_EQ(own(*rig, 1).getValue(), 0.5f);

    rig->adapter.setIComponentHandler(nullptr);
    EXPECT_EQ(handler.references, 1) << "let go";
}

// A start-up report made before the host's change was applied, delivered
// after it (a host sets values before the message thread has taken the
// start-up's reports): the parameter keeps the host's value, the host hears
// nothing, and the plug-in still knows what the host holds, so that the next
// program tells it the program's value. The same for a parameter whose
// changes in the patch the host is not told of ("notify": false), where a
// report only records the value as the host's.
TEST(HostParameters, AStartUpReportDoesNotUndoTheHostsValue)
{
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "told of the patch's changes" : "not told of the patch's changes");
        nlohmann::json description = parse(descriptionText);
        if (!notify)
            description["parameters"][1]["meta"] = {{"notify", false}};
        Rig rig(description);
        HostListener host;
        rig.prepare();
        rig.block();
        rig.pump();
        rig.adapter.addListener(&host);

        rig.parameter(1).setValue(0.0f);
        rig.adapter.handleStartupEvent(StartupEvent{0, StartupEvent::Begin});
        rig.adapter.handleParameterEvent(ParameterEvent{1, 0, 1.0}); // SPHERE's value before the change
        rig.adapter.handleStartupEvent(StartupEvent{0, StartupEvent::End});
        ASSERT_TRUE(pumpUntilQueuedMessagesAreDelivered(rig));
        EXPECT_EQ(rig.parameter(1).getValue(), 0.0f);
        EXPECT_TRUE(host.log.empty()) << "the host holds the value already";

        rig.adapter.setCurrentProgram(0); // SPHERE 1 again
        EXPECT_EQ(host.log, (std::vector<std::string>{"begin 1", "value 1 0.50", "end 1"}));
        for (int b = 0; b < 3; ++b) {
            rig.block();
            rig.pump();
        }
        EXPECT_EQ(rig.parameter(1).getValue(), 0.5f);
        EXPECT_EQ(rig.patch->values[1], 1.0);
        EXPECT_EQ(host.log.size(), 3u) << "nothing more";
        rig.adapter.removeListener(&host);
    }
}
