// A program that logs the way a plug-in's source file does, for tests that
// need a fresh load: the log switch is taken when this program starts.
//
//   log_probe <step>...
//     create                           create the log file (and its folders) now, empty
//     log <type> <category> <message>  Zorv::Log
//     error <category> <message>       Zorv::Error
//     backend                          construct and destroy a Zorv::Backend
#include "Zorv/Backend.h"
#include "Zorv/Log.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
struct NoFrontend : Zorv::Frontend {
    void onUpdateCheck(const juce::String&) override {}
};
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "create") {
            const auto file = Zorv::GetLogFile();
            if (!file.getParentDirectory().createDirectory() || !file.create())
                return 3;
        } else if (step == "log" && i + 3 < argc) {
            Zorv::Log(argv[i + 3], static_cast<Zorv::Msg::Type>(std::atoi(argv[i + 1])), argv[i + 2]);
            i += 3;
        } else if (step == "error" && i + 2 < argc) {
            Zorv::Error(argv[i + 2], argv[i + 1]);
            i += 2;
        } else if (step == "backend") {
            NoFrontend frontend;
            Zorv::Backend backend(&frontend);
        } else {
            return 2;
        }
    }
    return 0;
}
