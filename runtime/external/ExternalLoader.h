#pragma once

#include "runtime/external/ExternalModule.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Strings.h"
#include "runtime/foundation/Types.h"

#include <memory>
#include <mutex>
#include <vector>

namespace DSPR {

// The functions of one module. An entry the module does not provide does
// nothing and answers 0, false, null (createExternal) or the empty text.
struct ExternalFunctionTable {
    ExternalFunctionTable() noexcept;

    ext::GetInterfaceVersion getInterfaceVersion;
    ext::CreateExternal createExternal;
    ext::DeleteExternal deleteExternal;
    ext::Initialize initialize;
    ext::GetCount getNumMidiInputPorts;
    ext::GetCount getNumMidiOutputPorts;
    ext::GetCount getNumParameters;
    ext::GetParameterText getParameterName;
    ext::GetParameterText getParameterId;
    ext::GetParameterInfo getParameterInfo;
    ext::GetParameterValue getParameterValue;
    ext::SetParameterValue setParameterValue;
    ext::ConvertParameterValue convertToNormalizedParameterValue;
    ext::ConvertParameterValue convertFromNormalizedParameterValue;
    ext::ConvertParameterValue constrainParameterValue;
    ext::PrepareToProcess prepareToProcess;
    ext::Process process;
    ext::GetCount getNumInputChannels;
    ext::GetCount getNumOutputChannels;
    ext::ProcessMidiEvent processMidiEvent;
    ext::ProcessClockEvent processClockEvent;
};

// One loaded module, shared by the loaders made from it and by the
// process-wide table of loaded modules. A module stays loaded until the
// process ends.
class ExternalModule {
public:
    ExternalModule(const char* name, const char* directory);
    ExternalModule(const ExternalModule&) = delete;
    ExternalModule& operator=(const ExternalModule&) = delete;

    // <directory>/<name>.rxo/Contents/MacOS/<name>
    static String modulePath(const char* name, const char* directory);

    const String& getName() const noexcept { return name_; }
    const String& getDirectory() const noexcept { return directory_; }
    // True when the module opened, answered ext_initialize with a getter and
    // reported interface version 1.
    bool isUsable() const noexcept { return usable_; }
    ext::FunctionGetter getFunctionGetter() const noexcept { return getter_; }
    const ExternalFunctionTable& getFunctions() const noexcept { return functions_; }

private:
    friend std::shared_ptr<ExternalModule> loadExternalModule(const char* name, const char* directory);
    // Opens the file and fills the function table; logs what is missing.
    void load();

    String name_;
    String directory_;
    ext::FunctionGetter getter_ = nullptr;
    bool usable_ = false;
    ExternalFunctionTable functions_;
};

// The module of that name: loaded on the first request, the same record for
// every later one (whatever the directory, and whether or not it loaded).
// Any thread except the audio thread.
std::shared_ptr<ExternalModule> loadExternalModule(const char* name, const char* directory);

// A processor that lives in an external module: every operation goes to the
// module's function of the same name with the external's handle first.
// Without a handle (the module could not be used or made none) every
// operation does nothing and answers 0 or the empty text.
class ExternalLoader final : public ExternalBase {
public:
    ExternalLoader() noexcept;
    // Makes the module's external (createExternal).
    explicit ExternalLoader(std::shared_ptr<ExternalModule> module);
    // Hands the external back to its module (deleteExternal).
    ~ExternalLoader() override;
    ExternalLoader(const ExternalLoader&) = delete;
    ExternalLoader& operator=(const ExternalLoader&) = delete;

    ParameterIndex getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // Passes the external's handle and this loader, through which the module
    // reaches the host functions.
    void initialize() override;
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;
    void prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force = false) override;
    void process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n) override;
    void processMidiEvent(MillisecondTime time, int port, const std::uint8_t* data, Index length) override;
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;

    const std::shared_ptr<ExternalModule>& getModule() const noexcept { return module_; }
    ext::Handle getExternalHandle() const noexcept { return handle_; }

private:
    const ExternalFunctionTable* functions_;
    std::shared_ptr<ExternalModule> module_;
    ext::Handle handle_ = nullptr;
};

// Makes a loader for the module `name` in `directory`, owned by the caller.
// The first argument is not used.
ExternalLoader* ExternalLoaderFactory(void* unused, const char* name, const char* directory);

// The host function of that name (see ExternalModule.h), or null.
ext::Function hostFunctionGetter(const char* name);

// A named address the runtime publishes for external modules.
struct DynamicSymbol {
    static constexpr std::size_t maxNameLength = 255;
    char name[maxNameLength + 1];
    void* address;
};

// The process-wide list of published symbols. The runtime publishes
// "ExternalLoaderFactory" (ExternalLoaderFactory) and "console" (the
// runtime's logger, a LoggerInterface) when it is loaded.
class DynamicSymbolRegistry {
public:
    static DynamicSymbolRegistry& instance();

    // Appends one symbol. False, and nothing is added, for a missing name or
    // one longer than DynamicSymbol::maxNameLength characters.
    bool registerSymbol(const char* name, void* address);
    // The address of the first symbol of that name, or null.
    void* find(const char* name) const;
    Index size() const;

private:
    DynamicSymbolRegistry();

    mutable std::mutex mutex_;
    std::vector<DynamicSymbol> symbols_;
};

} // namespace DSPR
