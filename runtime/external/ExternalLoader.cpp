/*
 * Opens external modules with dlopen, trades function getters with them and forwards calls on a
 * loader object to the module's C functions. loadExternalModule keeps one ExternalModule per name;
 * ExternalLoader makes an external from it and passes that handle with its calls. Calls in the
 * other direction arrive at the host functions, which find the engine through the ExternalBase
 * pointer given to the module in initialize. A table of do-nothing functions stands in wherever a
 * module or one of its functions is absent, so forwarding needs no checks. The end of the file
 * holds a registry of named addresses, filled while the library loads.
 */
#include "runtime/external/ExternalLoader.h"

#include "runtime/engine/EngineInterface.h"
#include "runtime/foundation/Logger.h"
#include "runtime/state/PatcherState.h"
#include "runtime/foundation/Platform.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace DSPR {

namespace {

// Points `slot` at a function of its type that does nothing and answers the
// type's zero.
template <typename R, typename... A>
void answerNothing(R (*&slot)(A...)) noexcept
{
    // A lambda without captures converts to a plain function pointer, so each signature gets its
    // own stub. R() is 0 for numbers, null for pointers and valid for void too.
    slot = [](A...) -> R { return R(); };
}

// The table a loader points at while it has no external. It is shared and constant, since its
// stubs keep no state.
const ExternalFunctionTable& nothingTable() noexcept
{
    static const ExternalFunctionTable table;
    return table;
}

// Takes the module's function of that name when it has one; notes the name
// in `missing` otherwise.
template <typename F>
void bindFunction(ext::FunctionGetter getter, const char* name, F& slot, std::string& missing)
{
    // A slot whose function is absent is left untouched, so it keeps the stub that the table's
    // constructor put there.
    const ext::Function function = getter != nullptr ? getter(name) : nullptr;
    if (function != nullptr) {
        // The cast is unchecked: nothing compares the module's real signature with F, so the name
        // and the slot in each call must belong together.
        slot = reinterpret_cast<F>(function);
        return;
    }
    // The separator goes in only before a second or later name: without process and
    // processClockEvent the text becomes "process, processClockEvent".
    if (!missing.empty())
        missing += ", ";
    missing += name;
}

void logAbout(LogLevel level, const String& moduleName, const std::string& what)
{
    const std::string line = "external module '" + std::string(moduleName.c_str()) + "': " + what;
    consolelog(level, line.c_str());
}

// The mutex guards the map, and it also stays locked while a module loads. Modules that failed to
// load are kept here as well.
struct LoadedModules {
    std::mutex mutex;
    std::unordered_map<String, std::shared_ptr<ExternalModule>, StringHasher, StringEqual> modules;
};

// Never destroyed: modules stay loaded until the process ends.
LoadedModules& loadedModules()
{
    // Reached through a pointer that is never deleted, so no static destructor takes the modules
    // away from loaders that are destroyed late in the process.
    static LoadedModules* const table = new LoadedModules();
    return *table;
}

// Host functions ------------------------------------------------------------------------

ExternalBase* externalOf(void* external) noexcept { return static_cast<ExternalBase*>(external); }

// The engine behind a pointer that a module hands back, or null when there is none; the host
// functions then do nothing. The pointer must be exactly the one passed to initialize, because the
// cast from void* cannot check it.
EngineInterface* engineOf(void* external) { return external != nullptr ? externalOf(external)->getEngine() : nullptr; }

// Reports the host's side of the interface as 1.0. Either pointer may be null when the module
// wants only the other number.
void hostGetInterfaceVersion(std::int32_t* major, std::int32_t* minor)
{
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 0;
}

void hostGetPlatformInterface(PlatformInterface** out)
{
    if (out != nullptr)
        *out = &Platform::instance();
}

void hostScheduleClockEvent(void* external, ClockId clockIndex, MillisecondTime time)
{
    if (EngineInterface* engine = engineOf(external))
        engine->scheduleClockEvent(externalOf(external), clockIndex, time);
}

void hostScheduleClockEventWithValue(void* external, ClockId clockIndex, MillisecondTime time, ParameterValue value)
{
    if (EngineInterface* engine = engineOf(external))
        engine->scheduleClockEventWithValue(externalOf(external), clockIndex, time, value);
}

void hostFlushClockEvents(void* external, ClockId clockIndex, bool execute)
{
    if (EngineInterface* engine = engineOf(external))
        engine->flushClockEvents(externalOf(external), clockIndex, execute);
}

void hostFlushClockEventsWithValue(void* external, ClockId clockIndex, ParameterValue value, bool execute)
{
    if (EngineInterface* engine = engineOf(external))
        engine->flushClockEventsWithValue(externalOf(external), clockIndex, value, execute);
}

void hostSendMidiEvent(void* external, int port, int b1, int b2, int b3, MillisecondTime time)
{
    // Unlike clock and outlet calls, the external serves here only to find the engine; the engine
    // is not told who sent the event.
    if (EngineInterface* engine = engineOf(external))
        engine->sendMidiEvent(port, b1, b2, b3, time);
}

void hostSendMidiEventList(void* external, int port, const list* data, MillisecondTime time)
{
    EngineInterface* engine = engineOf(external);
    // The engine is given a reference, so a null list has to be stopped before it is dereferenced.
    if (engine != nullptr && data != nullptr)
        engine->sendMidiEventList(port, *data, time);
}

// Answers 0 without an engine, which a module cannot tell apart from a real time of 0.
MillisecondTime hostGetCurrentTime(void* external)
{
    EngineInterface* engine = engineOf(external);
    return engine != nullptr ? engine->getCurrentTime() : 0;
}

void hostSendOutlet(void* external, void*, OutletIndex index, ParameterValue value, SampleIndex sampleOffset)
{
    if (EngineInterface* engine = engineOf(external))
        engine->sendOutlet(externalOf(external), index, value, sampleOffset);
}

void hostLog(int level, const char* text)
{
    // Brings any integer from the module into the three known levels: at or below Info gives Info,
    // at or above Error gives Error, and what lies between gives Warning. This relies on Info
    // being the lower and Error the upper of the three.
    const LogLevel checked = level <= Info ? Info : level >= Error ? Error : Warning;
    consolelog(checked, text != nullptr ? text : "");
}

// F is written out at each use, so the compiler first checks the host function against the type
// declared for modules and only then erases it. A signature that drifts from its declaration fails
// to build instead of failing in a module.
template <typename F>
ext::Function asFunction(F function) noexcept
{
    return reinterpret_cast<ext::Function>(function);
}

struct HostFunction {
    const char* name;
    ext::Function function;
};

// The names are the contract with the modules, which ask for functions by these exact strings.
// Renaming an entry makes the getter answer null for modules that use the old name.
const HostFunction hostFunctions[] = {
    {"getInterfaceVersion", asFunction<ext::HostGetInterfaceVersion>(&hostGetInterfaceVersion)},
    {"getPlatformInterface", asFunction<ext::HostGetPlatformInterface>(&hostGetPlatformInterface)},
    {"scheduleClockEvent", asFunction<ext::HostScheduleClockEvent>(&hostScheduleClockEvent)},
    {"scheduleClockEventWithValue", asFunction<ext::HostScheduleClockEventWithValue>(&hostScheduleClockEventWithValue)},
    {"flushClockEvents", asFunction<ext::HostFlushClockEvents>(&hostFlushClockEvents)},
    {"flushClockEventsWithValue", asFunction<ext::HostFlushClockEventsWithValue>(&hostFlushClockEventsWithValue)},
    {"sendMidiEvent", asFunction<ext::HostSendMidiEvent>(&hostSendMidiEvent)},
    {"sendMidiEventList", asFunction<ext::HostSendMidiEventList>(&hostSendMidiEventList)},
    {"getCurrentTime", asFunction<ext::HostGetCurrentTime>(&hostGetCurrentTime)},
    {"sendOutlet", asFunction<ext::HostSendOutlet>(&hostSendOutlet)},
    {"log", asFunction<ext::HostLog>(&hostLog)},
};

} // namespace

// Handed to each module at its entry point. The comparison is exact and case-sensitive, and an
// unknown name gives null, so a module can test whether the host offers a function before using
// it.
ext::Function hostFunctionGetter(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const HostFunction& entry : hostFunctions) {
        if (std::strcmp(entry.name, name) == 0)
            return entry.function;
    }
    return nullptr;
}

// Function table and modules --------------------------------------------------------------

ExternalFunctionTable::ExternalFunctionTable() noexcept
{
    // Each slot starts as a stub, so a table can be called before load has run or after it gave
    // up. A slot added to the table needs a line here as well as a bindFunction line in load.
    answerNothing(getInterfaceVersion);
    answerNothing(createExternal);
    answerNothing(deleteExternal);
    answerNothing(initialize);
    answerNothing(getNumMidiInputPorts);
    answerNothing(getNumMidiOutputPorts);
    answerNothing(getNumParameters);
    answerNothing(getParameterName);
    answerNothing(getParameterId);
    answerNothing(getParameterInfo);
    answerNothing(getParameterValue);
    answerNothing(setParameterValue);
    answerNothing(convertToNormalizedParameterValue);
    answerNothing(convertFromNormalizedParameterValue);
    answerNothing(constrainParameterValue);
    answerNothing(prepareToProcess);
    answerNothing(process);
    answerNothing(getNumInputChannels);
    answerNothing(getNumOutputChannels);
    answerNothing(processMidiEvent);
    answerNothing(processClockEvent);
}

ExternalModule::ExternalModule(const char* name, const char* directory)
    : name_(name != nullptr ? name : ""), directory_(directory != nullptr ? directory : "")
{
}

// Builds the path of the executable inside a macOS bundle, where the name appears twice: "gain" in
// "/ext" gives "/ext/gain.rxo/Contents/MacOS/gain".
String ExternalModule::modulePath(const char* name, const char* directory)
{
    const char* n = name != nullptr ? name : "";
    String path(directory != nullptr ? directory : "");
    path.append("/");
    path.append(n);
    path.append(".rxo");
    path.append("/Contents/MacOS/");
    path.append(n);
    return path;
}

// Opens the library, finds its entry point, exchanges getters, checks the version and binds the
// functions, in that order. A failure in any of the first four steps is logged and returns with
// usable_ not set, so loaders never call into the module.
void ExternalModule::load()
{
    const String path = modulePath(name_.c_str(), directory_.c_str());
    // RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded later, which
    // matters because every module exports the same ext_initialize. RTLD_LAZY puts off resolving
    // functions until they are first called.
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        // Read at once, because a later dl call can replace the message; it may also be null.
        const char* reason = dlerror();
        logAbout(Error, name_, std::string("cannot open ") + path.c_str() + ": " + (reason != nullptr ? reason : "unknown error"));
        return;
    }
    void* entry = dlsym(library, "ext_initialize");
    if (entry == nullptr) {
        logAbout(Error, name_, std::string(path.c_str()) + " has no ext_initialize entry point");
        return;
    }
    // The two sides swap getters here: the module receives the host's and returns its own. It may
    // already ask for host functions during this call.
    getter_ = reinterpret_cast<ext::InitializeEntry>(entry)(&hostFunctionGetter);
    if (getter_ == nullptr) {
        logAbout(Error, name_, "ext_initialize returned no function getter");
        return;
    }

    // Starting from 0 means that a module without getInterfaceVersion is refused as version 0.0.
    std::int32_t major = 0;
    std::int32_t minor = 0;
    const ext::Function version = getter_("getInterfaceVersion");
    if (version != nullptr)
        reinterpret_cast<ext::GetInterfaceVersion>(version)(&major, &minor);
    // Only the major number decides: 1.7 is accepted, 2.0 is not.
    if (major != 1) {
        logAbout(Error, name_,
            "interface version " + std::to_string(major) + "." + std::to_string(minor) + " is not supported (1.x expected)");
        getter_ = nullptr;
        return;
    }
    // Set before binding, because missing functions only lead to a warning. A module without
    // createExternal counts as usable too, but its stub returns null and the loader then reports
    // that no external was made.
    usable_ = true;

    std::string missing;
    ExternalFunctionTable& t = functions_;
    bindFunction(getter_, "getInterfaceVersion", t.getInterfaceVersion, missing);
    bindFunction(getter_, "createExternal", t.createExternal, missing);
    bindFunction(getter_, "deleteExternal", t.deleteExternal, missing);
    bindFunction(getter_, "initialize", t.initialize, missing);
    bindFunction(getter_, "getNumMidiInputPorts", t.getNumMidiInputPorts, missing);
    bindFunction(getter_, "getNumMidiOutputPorts", t.getNumMidiOutputPorts, missing);
    bindFunction(getter_, "getNumParameters", t.getNumParameters, missing);
    bindFunction(getter_, "getParameterName", t.getParameterName, missing);
    bindFunction(getter_, "getParameterId", t.getParameterId, missing);
    bindFunction(getter_, "getParameterInfo", t.getParameterInfo, missing);
    bindFunction(getter_, "getParameterValue", t.getParameterValue, missing);
    bindFunction(getter_, "setParameterValue", t.setParameterValue, missing);
    bindFunction(getter_, "convertToNormalizedParameterValue", t.convertToNormalizedParameterValue, missing);
    bindFunction(getter_, "convertFromNormalizedParameterValue", t.convertFromNormalizedParameterValue, missing);
    bindFunction(getter_, "constrainParameterValue", t.constrainParameterValue, missing);
    bindFunction(getter_, "prepareToProcess", t.prepareToProcess, missing);
    bindFunction(getter_, "process", t.process, missing);
    bindFunction(getter_, "getNumInputChannels", t.getNumInputChannels, missing);
    bindFunction(getter_, "getNumOutputChannels", t.getNumOutputChannels, missing);
    bindFunction(getter_, "processMidiEvent", t.processMidiEvent, missing);
    bindFunction(getter_, "processClockEvent", t.processClockEvent, missing);
    if (!missing.empty())
        logAbout(Warning, name_, "does not provide " + missing + "; these do nothing");
}

// Returns the module for a name, loading it on the first request. The name alone is the key, so
// the directory counts only for that first request. The result is not null even when loading
// failed; callers ask isUsable.
std::shared_ptr<ExternalModule> loadExternalModule(const char* name, const char* directory)
{
    const char* n = name != nullptr ? name : "";
    LoadedModules& table = loadedModules();
    // Held across load, so two threads asking for one name cannot load it twice. The module's
    // entry point therefore runs under this lock, which is not recursive, and must not request a
    // module itself.
    std::lock_guard<std::mutex> lock(table.mutex);
    const String key(n);
    auto found = table.modules.find(key);
    if (found != table.modules.end())
        return found->second;
    auto module = std::make_shared<ExternalModule>(n, directory);
    module->load();
    // Stored whether or not load succeeded: a broken module is neither tried again nor logged
    // again for each new loader.
    table.modules.emplace(key, module);
    return module;
}

// Loaders ----------------------------------------------------------------------------------

ExternalLoader::ExternalLoader() noexcept : functions_(&nothingTable()) {}

// The loader starts on the do-nothing table and moves to the module's table only once it has an
// external. So the module's functions are not called through functions_ with a null handle.
ExternalLoader::ExternalLoader(std::shared_ptr<ExternalModule> module) : functions_(&nothingTable()), module_(std::move(module))
{
    if (!module_ || !module_->isUsable())
        return;
    // Goes through the module's own table, since functions_ still points at the stubs, which would
    // return null.
    handle_ = module_->getFunctions().createExternal();
    if (handle_ == nullptr) {
        logAbout(Error, module_->getName(), "made no external");
        return;
    }
    functions_ = &module_->getFunctions();
}

ExternalLoader::~ExternalLoader()
{
    // A handle exists only if functions_ points into the module's table. module_ is released after
    // this body, so that table is still there for the call.
    if (handle_ != nullptr)
        functions_->deleteExternal(handle_);
}

ParameterIndex ExternalLoader::getNumParameters() const { return functions_->getNumParameters(handle_); }

const char* ExternalLoader::getParameterName(ParameterIndex index) const
{
    const char* name = functions_->getParameterName(handle_, index);
    // Covers both a module that returns null and the stub, whose answer is null as well; callers
    // can treat the result as a string.
    return name != nullptr ? name : "";
}

const char* ExternalLoader::getParameterId(ParameterIndex index) const
{
    const char* id = functions_->getParameterId(handle_, index);
    return id != nullptr ? id : "";
}

void ExternalLoader::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    // Modules are spared a null info. Without an external the stub leaves the caller's structure
    // as it was.
    if (info != nullptr)
        functions_->getParameterInfo(handle_, index, info);
}

ParameterValue ExternalLoader::getParameterValue(ParameterIndex index) { return functions_->getParameterValue(handle_, index); }

void ExternalLoader::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    functions_->setParameterValue(handle_, index, value, time);
}

ParameterValue ExternalLoader::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return functions_->convertToNormalizedParameterValue(handle_, index, value);
}

ParameterValue ExternalLoader::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return functions_->convertFromNormalizedParameterValue(handle_, index, value);
}

// Without an external this answers 0, not the value passed in; the two conversions above do the
// same.
ParameterValue ExternalLoader::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return functions_->constrainParameterValue(handle_, index, value);
}

// The cast fixes which address the module receives. The host functions turn the pointer back into
// an ExternalBase, and the address of the whole loader could differ from that of its base part.
// createExternal is given no pointer, so this call is what lets the module reach the engine.
void ExternalLoader::initialize() { functions_->initialize(handle_, static_cast<ExternalBase*>(this)); }

Index ExternalLoader::getNumMidiInputPorts() const { return functions_->getNumMidiInputPorts(handle_); }
Index ExternalLoader::getNumMidiOutputPorts() const { return functions_->getNumMidiOutputPorts(handle_); }
Index ExternalLoader::getNumInputChannels() const { return functions_->getNumInputChannels(handle_); }
Index ExternalLoader::getNumOutputChannels() const { return functions_->getNumOutputChannels(handle_); }

void ExternalLoader::prepareToProcess(SampleRate sampleRate, Index maxBlockSize, bool force)
{
    functions_->prepareToProcess(handle_, sampleRate, maxBlockSize, force);
}

// Without an external the stub returns without writing, so the output buffers keep what they held
// before the call.
void ExternalLoader::process(ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n)
{
    functions_->process(handle_, inputs, numInputs, outputs, numOutputs, n);
}

void ExternalLoader::processMidiEvent(MillisecondTime time, int port, const std::uint8_t* data, Index length)
{
    functions_->processMidiEvent(handle_, time, port, data, length);
}

void ExternalLoader::processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value)
{
    functions_->processClockEvent(handle_, time, index, hasValue, value);
}

// The caller owns the returned object. It gets one even when the module cannot be loaded: a loader
// that answers zeros and empty strings.
ExternalLoader* ExternalLoaderFactory(void*, const char* name, const char* directory)
{
    return new ExternalLoader(loadExternalModule(name, directory));
}

// Published symbols --------------------------------------------------------------------------

DynamicSymbolRegistry::DynamicSymbolRegistry()
{
    // The runtime's own symbols come first, in load order: the module table
    // and the loader's factory, then the logger.
    loadedModules();
    // The address is stored without its type, so whoever looks it up must cast it back to the
    // exact function type.
    registerSymbol("ExternalLoaderFactory", reinterpret_cast<void*>(&ExternalLoaderFactory));
    registerSymbol("console", &console());
}

DynamicSymbolRegistry& DynamicSymbolRegistry::instance()
{
    // The constructor registers the runtime's own symbols before anyone else can reach the
    // registry, so those come first. Like the module table, it is never deleted and stays usable
    // during shutdown.
    static DynamicSymbolRegistry* const registry = new DynamicSymbolRegistry();
    return *registry;
}

// Copies the name, so the caller's string may go away afterwards; the address is kept as given. A
// null or too long name is refused rather than cut short, since a shortened name could not be
// found again.
bool DynamicSymbolRegistry::registerSymbol(const char* name, void* address)
{
    if (name == nullptr)
        return false;
    const std::size_t length = std::strlen(name);
    if (length > DynamicSymbol::maxNameLength)
        return false;
    DynamicSymbol symbol{};
    // The extra byte is the terminating zero, so the name array needs room for maxNameLength
    // characters and one more.
    std::memcpy(symbol.name, name, length + 1);
    symbol.address = address;
    // Taken only once the entry is complete, which keeps the locked part down to the append.
    std::lock_guard<std::mutex> lock(mutex_);
    symbols_.push_back(symbol);
    return true;
}

void* DynamicSymbolRegistry::find(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches in order of registration, so when a name was registered twice the earlier address
    // wins and the runtime's own symbols cannot be replaced.
    for (const DynamicSymbol& symbol : symbols_) {
        if (std::strcmp(symbol.name, name) == 0)
            return symbol.address;
    }
    return nullptr;
}

// Counts entries, so a name registered twice counts twice.
Index DynamicSymbolRegistry::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return symbols_.size();
}

namespace {
// Publishes the runtime's symbols when the library is loaded.
struct PublishSymbolsAtLoad {
    // Runs during static initialisation, when namespace-scope objects of other source files may
    // not exist yet. Whatever is called from here must therefore create what it needs on first
    // use.
    PublishSymbolsAtLoad()
    {
        Platform::instance();
        DynamicSymbolRegistry::instance();
    }
} publishSymbolsAtLoad;
} // namespace

} // namespace DSPR
