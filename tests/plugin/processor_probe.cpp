// Runs the processor in a process of its own, for tests that need a fresh
// load of the plug-in's code (the log switch is taken at load) or a result
// of the processor driven directly to compare with a hosted bundle.
//
//   processor_probe prepare <rate> <block>
//       makes an instance and prepares it
//   processor_probe render <rate> <block> <blocks> <file> [restored]
//       prepares an instance, renders the test signal and writes the output
//       (32-bit floats, channel by channel per block) to <file>; prints the
//       reported latency. With "restored" the instance is first given its
//       own fresh state back, as an LV2 host does with the default state the
//       bundle describes.
//   processor_probe rename <rate> <block> <preparations>
//       prepares an instance again <preparations> times while another thread
//       renames its track ("Track 1", "Track 2", ...) without pause; each
//       preparation waits for a new name first, so each reads another one.
#include "ProcessorTesting.h"
#include "Requests.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 4)
        return 2;

    const std::string command = argv[1];
    const double rate = std::atof(argv[2]);
    const int block = std::atoi(argv[3]);

    int result = 2;
    {
        auto processor = plugintest::makeInstance();
        processor->prepareToPlay(rate, block);
        if (command == "prepare") {
            result = 0;
        } else if (command == "render" && (argc == 6 || argc == 7)) {
            if (argc == 7 && std::string(argv[6]) == "restored") {
                juce::MemoryBlock fresh;
                processor->getStateInformation(fresh);
                processor->setStateInformation(fresh.getData(), (int)fresh.getSize());
            }
            const auto out = plugintest::render(*processor, block, std::atoi(argv[4]));
            juce::File file(argv[5]);
            file.deleteFile();
            juce::FileOutputStream stream(file);
            stream.write(out.data(), out.size() * sizeof(float));
            std::printf("%d\n", processor->getLatencySamples());
            result = stream.getStatus().wasOk() ? 0 : 1;
        } else if (command == "rename" && argc == 5) {
            std::atomic<int> names{0};
            std::atomic<bool> done{false};
            std::thread host([&] {
                juce::AudioProcessor::TrackProperties properties;
                while (!done) {
                    properties.name = "Track " + juce::String(names + 1);
                    processor->updateTrackProperties(properties);
                    ++names;
                }
            });
            // A preparation reads at most the name after the count it leaves
            // behind: two more renames make sure the next one reads another.
            for (int i = 0, after = -1; i < std::atoi(argv[4]); ++i) {
                while (names < after + 2)
                    std::this_thread::yield();
                processor->prepareToPlay(rate, block);
                after = names;
            }
            done = true;
            host.join();
            result = 0;
        }
    }
    // The usage-statistics request of the instance ends before the process.
    Zorv::detail::RequestThreads::instance().waitUntilIdle(std::chrono::seconds(15));
    return result;
}
