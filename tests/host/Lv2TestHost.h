// A small LV2 host of the tests' own, built on lilv as LV2 hosts are: it reads
// a bundle's description as hosts read it, runs an instance with the features
// the plug-in asks for, sends parameter values and hears the plug-in's as
// patch messages, and saves and restores state through the state extension.
// Nothing of the framework: what it sees is what any LV2 host sees.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lv2test {

// URIs to numbers and back, as a host's map and unmap features.
class UridMap {
public:
    UridMap()
    {
        map_.handle = this;
        map_.map = [](LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*>(handle)->map(uri); };
        unmap_.handle = this;
        unmap_.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridMap*>(handle)->unmap(urid); };
    }
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const std::string& uri)
    {
        const auto found = ids_.find(uri);
        if (found != ids_.end())
            return found->second;
        uris_.push_back(std::make_unique<std::string>(uri));
        const auto id = static_cast<LV2_URID>(uris_.size());
        ids_.emplace(uri, id);
        return id;
    }
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1]->c_str() : nullptr; }

    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::unique_ptr<std::string>> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// A scale point as the description gives it.
struct ScalePoint {
    std::string label;
    float value = 0;
};

// A parameter the plug-in lets hosts write (patch:writable), as described.
struct Parameter {
    std::string uri;
    std::string label;
    float minimum = 0, maximum = 1, defaultValue = 0;
    bool enumeration = false, toggled = false;
    std::vector<ScalePoint> scalePoints;
};

// The world with one bundle loaded, and the plug-in of a URI in it.
class Description {
public:
    Description(const std::string& bundlePath, const std::string& pluginUri) : world_(lilv_world_new())
    {
        const std::string folder = bundlePath.back() == '/' ? bundlePath : bundlePath + "/";
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, folder.c_str());
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world_, pluginUri.c_str());
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin_ == nullptr) {
            lilv_world_free(world_);
            throw std::runtime_error("no plug-in " + pluginUri + " in " + bundlePath);
        }
        // The description proper (the manifest's seeAlso) is read when the
        // plug-in's data is first asked for.
        lilv_plugin_get_num_ports(plugin_);
    }
    ~Description() { lilv_world_free(world_); }
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    LilvWorld* world() const { return world_; }
    const LilvPlugin* plugin() const { return plugin_; }

    // The writable parameters with their ranges, properties and scale points.
    std::vector<Parameter> parameters() const
    {
        std::vector<Parameter> found;
        Node writable = uri(LV2_PATCH__writable);
        LilvNodes* nodes = lilv_world_find_nodes(world_, lilv_plugin_get_uri(plugin_), writable.get(), nullptr);
        LILV_FOREACH(nodes, i, nodes)
        {
            const LilvNode* node = lilv_nodes_get(nodes, i);
            Parameter p;
            p.uri = lilv_node_as_uri(node);
            p.label = text(node, "http://www.w3.org/2000/01/rdf-schema#label");
            p.minimum = number(node, LV2_CORE__minimum, 0);
            p.maximum = number(node, LV2_CORE__maximum, 1);
            p.defaultValue = number(node, LV2_CORE__default, p.minimum);
            p.enumeration = hasProperty(node, LV2_CORE__enumeration);
            p.toggled = hasProperty(node, LV2_CORE__toggled);
            Node scalePoint = uri(LV2_CORE__scalePoint);
            LilvNodes* points = lilv_world_find_nodes(world_, node, scalePoint.get(), nullptr);
            LILV_FOREACH(nodes, k, points)
            {
                const LilvNode* point = lilv_nodes_get(points, k);
                p.scalePoints.push_back({text(point, "http://www.w3.org/2000/01/rdf-schema#label"),
                    number(point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value", -1)});
            }
            lilv_nodes_free(points);
            found.push_back(std::move(p));
        }
        lilv_nodes_free(nodes);
        return found;
    }

    // The index of the atom input port the description designates as the
    // plug-in's control input (where hosts send patch messages); -1 for none.
    int controlInputIndex() const
    {
        Node atom = uri(LV2_ATOM__AtomPort), input = uri(LV2_CORE__InputPort), control = uri(LV2_CORE__control);
        const LilvPort* port = lilv_plugin_get_port_by_designation(plugin_, input.get(), control.get());
        return port != nullptr && lilv_port_is_a(plugin_, port, atom.get()) ? static_cast<int>(lilv_port_get_index(plugin_, port)) : -1;
    }

    // Every object the plug-in's description gives for a property of the
    // subject (a URI), as text.
    std::vector<std::string> objects(const std::string& subject, const std::string& property) const
    {
        std::vector<std::string> found;
        Node s = uri(subject), p = uri(property);
        LilvNodes* nodes = lilv_world_find_nodes(world_, s.get(), p.get(), nullptr);
        LILV_FOREACH(nodes, i, nodes) { found.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i))); }
        lilv_nodes_free(nodes);
        return found;
    }

private:
    struct NodeFree {
        void operator()(LilvNode* node) const { lilv_node_free(node); }
    };
    using Node = std::unique_ptr<LilvNode, NodeFree>;

    Node uri(const std::string& text) const { return Node(lilv_new_uri(world_, text.c_str())); }

    std::string text(const LilvNode* subject, const char* property) const
    {
        Node p = uri(property);
        Node value(lilv_world_get(world_, subject, p.get(), nullptr));
        return value != nullptr ? lilv_node_as_string(value.get()) : "";
    }

    float number(const LilvNode* subject, const char* property, float otherwise) const
    {
        Node p = uri(property);
        Node value(lilv_world_get(world_, subject, p.get(), nullptr));
        return value != nullptr && (lilv_node_is_float(value.get()) || lilv_node_is_int(value.get())) ? lilv_node_as_float(value.get())
                                                                                                      : otherwise;
    }

    bool hasProperty(const LilvNode* subject, const char* property) const
    {
        Node p = uri(LV2_CORE__portProperty), o = uri(property);
        return lilv_world_ask(world_, subject, p.get(), o.get());
    }

    LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
};

// One running instance with its ports connected: audio, the control ports
// (the enabled switch and the latency among them), the atom ports for patch
// messages and MIDI.
class Instance {
public:
    static constexpr std::uint32_t maxBlock = 512;
    static constexpr std::uint32_t atomCapacity = 1 << 16;

    Instance(const Description& description, UridMap& urids, double rate = 48000.0) : description_(description), urids_(urids)
    {
        blockLength_ = static_cast<std::int32_t>(maxBlock);
        sequenceSize_ = static_cast<std::int32_t>(atomCapacity);
        const LV2_URID intType = urids_.map(LV2_ATOM__Int);
        options_ = {
            {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType, &one_},
            {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &blockLength_},
            {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__sequenceSize), sizeof(std::int32_t), intType, &sequenceSize_},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        featureList_ = {{LV2_URID__map, urids_.mapFeature()}, {LV2_URID__unmap, urids_.unmapFeature()},
            {LV2_OPTIONS__options, options_.data()}, {LV2_BUF_SIZE__boundedBlockLength, nullptr}};
        for (auto& f : featureList_)
            features_.push_back(&f);
        features_.push_back(nullptr);

        instance_ = lilv_plugin_instantiate(description_.plugin(), rate, features_.data());
        if (instance_ == nullptr)
            throw std::runtime_error("the plug-in did not instantiate");
        connectPorts();
        lv2_atom_forge_init(&forge_, urids_.mapFeature());
    }
    ~Instance()
    {
        if (active_)
            lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The plug-in's own handle, which an editor made with instance access takes.
    LV2_Handle handle() const { return lilv_instance_get_handle(instance_); }

    void activate()
    {
        lilv_instance_activate(instance_);
        active_ = true;
    }

    void deactivate()
    {
        lilv_instance_deactivate(instance_);
        active_ = false;
    }

    // A patch:Set of the parameter to `value` in the next block's input.
    void set(const std::string& parameterUri, float value) { pending_.push_back({parameterUri, value}); }

    // An atom a UI wrote to the atom control input (atom:eventTransfer), in
    // the next block's input after its patch:Set messages, as hosts deliver
    // what a UI writes.
    void deliver(const LV2_Atom& atom)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&atom);
        pendingAtoms_.emplace_back(bytes, bytes + lv2_atom_total_size(&atom));
    }

    // A three-byte MIDI message at a frame of the next block's input (after
    // the patch:Set messages of that block).
    void midi(std::uint32_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        pendingMidi_.push_back({frame, {status, data1, data2}});
    }

    // A time:Position at the first frame of the next block's input (before
    // its patch:Set messages): the transport's speed and the frame it stands
    // at, as a host sends them when its transport changes.
    void position(std::int64_t frame, float speed) { pendingPosition_ = {frame, speed}; }

    // The lv2:enabled switch (1 on, 0 for the host's bypass).
    void setEnabled(float value)
    {
        if (enabled_ != nullptr)
            *enabled_ = value;
    }

    // Runs one block of silence with what was set since the last, and takes
    // the values the plug-in sent: the latest per parameter stays in
    // heard(); the number of messages of this block is returned.
    int run(std::uint32_t frames = maxBlock) { return process(nullptr, nullptr, frames); }

    // The same with audio: `channels` input channels from `inputs` (each at
    // the block's first frame) and as many output channels into `outputs`,
    // either of which may be null.
    int process(const float* const* inputs, float* const* outputs, std::uint32_t frames, std::size_t channels = 2)
    {
        for (std::size_t c = 0; c < audioInputs_.size(); ++c) {
            float* port = audio_[audioInputs_[c]].data();
            if (inputs != nullptr && c < channels)
                std::copy(inputs[c], inputs[c] + frames, port);
            else
                std::fill(port, port + frames, 0.0f);
        }
        const int messages = runBlock(frames);
        for (std::size_t c = 0; outputs != nullptr && c < audioOutputs_.size() && c < channels; ++c)
            std::copy(audio_[audioOutputs_[c]].data(), audio_[audioOutputs_[c]].data() + frames, outputs[c]);
        return messages;
    }

    // The latency the plug-in reported with its last block (its lv2:latency
    // port), or -1 without such a port.
    int latency() const { return latency_ != nullptr ? static_cast<int>(*latency_) : -1; }

private:
    int runBlock(std::uint32_t frames)
    {
        writeInput();
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output_.data());
        out->atom.type = urids_.map(LV2_ATOM__Chunk);
        out->atom.size = atomCapacity - sizeof(LV2_Atom);
        lilv_instance_run(instance_, frames);
        return readOutput();
    }

public:
    // The value the plug-in last sent for a parameter, in its own units.
    std::optional<float> heard(const std::string& parameterUri) const
    {
        const auto found = heard_.find(parameterUri);
        return found == heard_.end() ? std::nullopt : std::optional<float>(found->second);
    }
    void forgetHeard() { heard_.clear(); }

    // A saved state: the plug-in's properties, as a host keeps them.
    struct Property {
        std::uint32_t key, type, flags;
        std::vector<char> value;
    };
    using State = std::vector<Property>;

    State save()
    {
        State state;
        const auto* iface = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        if (iface == nullptr || iface->save == nullptr)
            throw std::runtime_error("the plug-in has no state extension");
        iface->save(lilv_instance_get_handle(instance_), &storeProperty, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
            features_.data());
        return state;
    }

    void restore(const State& state)
    {
        const auto* iface = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        if (iface == nullptr || iface->restore == nullptr)
            throw std::runtime_error("the plug-in has no state extension");
        iface->restore(lilv_instance_get_handle(instance_), &retrieveProperty, const_cast<State*>(&state), 0, features_.data());
    }

    // The text of a string property of a saved state, or empty.
    std::string stringProperty(const State& state, const std::string& key) const
    {
        const LV2_URID id = urids_.map(key);
        for (const auto& p : state)
            if (p.key == id && p.type == urids_.map(LV2_ATOM__String))
                return std::string(p.value.data(), strnlen(p.value.data(), p.value.size()));
        return {};
    }

    // A state that chooses program `index`, as an LV2 preset of a
    // framework-built plug-in holds it.
    State programState(int index, const std::string& programKey) const
    {
        Property p{urids_.map(programKey), urids_.map(LV2_ATOM__Int), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, {}};
        const auto value = static_cast<std::int32_t>(index);
        p.value.resize(sizeof value);
        std::memcpy(p.value.data(), &value, sizeof value);
        return {p};
    }

private:
    struct PendingSet {
        std::string uri;
        float value;
    };
    struct PendingMidi {
        std::uint32_t frame;
        std::uint8_t bytes[3];
    };

    static LV2_State_Status storeProperty(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
        std::uint32_t type, std::uint32_t flags)
    {
        auto* state = static_cast<State*>(handle);
        const auto* bytes = static_cast<const char*>(value);
        state->push_back({key, type, flags, std::vector<char>(bytes, bytes + size)});
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieveProperty(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
        std::uint32_t* flags)
    {
        const auto* state = static_cast<const State*>(handle);
        for (const auto& p : *state)
            if (p.key == key) {
                *size = p.value.size();
                *type = p.type;
                *flags = p.flags;
                return p.value.data();
            }
        return nullptr;
    }

    void connectPorts()
    {
        const LilvPlugin* plugin = description_.plugin();
        LilvWorld* world = description_.world();
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* enabledDesignation = lilv_new_uri(world, LV2_CORE_PREFIX "enabled");
        LilvNode* latencyDesignation = lilv_new_uri(world, LV2_CORE_PREFIX "latency");
        LilvNode* designationKey = lilv_new_uri(world, LV2_CORE__designation);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        audio_.assign(ports, std::vector<float>(maxBlock, 0.0f));
        controls_.assign(ports, 0.0f);
        input_.assign(atomCapacity / sizeof(std::uint64_t), 0);
        output_.assign(atomCapacity / sizeof(std::uint64_t), 0);
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            if (lilv_port_is_a(plugin, port, audio)) {
                lilv_instance_connect_port(instance_, i, audio_[i].data());
                (lilv_port_is_a(plugin, port, input) ? audioInputs_ : audioOutputs_).push_back(i);
            } else if (lilv_port_is_a(plugin, port, control)) {
                LilvNode* def = nullptr;
                lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
                controls_[i] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
                lilv_node_free(def);
                lilv_instance_connect_port(instance_, i, &controls_[i]);
                if (LilvNode* designation = lilv_port_get(plugin, port, designationKey)) {
                    if (lilv_node_equals(designation, enabledDesignation))
                        enabled_ = &controls_[i];
                    if (lilv_node_equals(designation, latencyDesignation))
                        latency_ = &controls_[i];
                    lilv_node_free(designation);
                }
            } else if (lilv_port_is_a(plugin, port, atom)) {
                lilv_instance_connect_port(instance_, i, lilv_port_is_a(plugin, port, input) ? input_.data() : output_.data());
            } else {
                lilv_instance_connect_port(instance_, i, nullptr);
            }
        }
        for (LilvNode* node : {audio, control, atom, input, enabledDesignation, latencyDesignation, designationKey})
            lilv_node_free(node);
    }

    void writeInput()
    {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(input_.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
        if (pendingPosition_) {
            lv2_atom_forge_frame_time(&forge_, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge_, &object, 0, urids_.map(LV2_TIME__Position));
            lv2_atom_forge_key(&forge_, urids_.map(LV2_TIME__frame));
            lv2_atom_forge_long(&forge_, pendingPosition_->first);
            lv2_atom_forge_key(&forge_, urids_.map(LV2_TIME__speed));
            lv2_atom_forge_float(&forge_, pendingPosition_->second);
            lv2_atom_forge_pop(&forge_, &object);
            pendingPosition_.reset();
        }
        for (const auto& set : pending_) {
            lv2_atom_forge_frame_time(&forge_, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge_, &object, 0, urids_.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge_, urids_.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge_, urids_.map(set.uri));
            lv2_atom_forge_key(&forge_, urids_.map(LV2_PATCH__value));
            lv2_atom_forge_float(&forge_, set.value);
            lv2_atom_forge_pop(&forge_, &object);
        }
        for (const auto& bytes : pendingAtoms_) {
            const auto& atom = *reinterpret_cast<const LV2_Atom*>(bytes.data());
            lv2_atom_forge_frame_time(&forge_, 0);
            lv2_atom_forge_atom(&forge_, atom.size, atom.type);
            lv2_atom_forge_write(&forge_, &atom + 1, atom.size);
        }
        std::stable_sort(pendingMidi_.begin(), pendingMidi_.end(), [](const PendingMidi& a, const PendingMidi& b) { return a.frame < b.frame; });
        for (const auto& message : pendingMidi_) {
            lv2_atom_forge_frame_time(&forge_, message.frame);
            lv2_atom_forge_atom(&forge_, sizeof message.bytes, urids_.map(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge_, message.bytes, sizeof message.bytes);
        }
        lv2_atom_forge_pop(&forge_, &sequence);
        pending_.clear();
        pendingAtoms_.clear();
        pendingMidi_.clear();
    }

    int readOutput()
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(output_.data());
        if (sequence->atom.type != urids_.map(LV2_ATOM__Sequence))
            return 0;
        int count = 0;
        const LV2_URID objectType = urids_.map(LV2_ATOM__Object);
        const LV2_URID setType = urids_.map(LV2_PATCH__Set);
        const LV2_URID floatType = urids_.map(LV2_ATOM__Float);
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != objectType)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != setType)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, urids_.map(LV2_PATCH__property), &property, urids_.map(LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || value->type != floatType)
                continue;
            const char* uri = urids_.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            if (uri == nullptr)
                continue;
            heard_[uri] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
            ++count;
        }
        return count;
    }

    const Description& description_;
    UridMap& urids_;
    std::int32_t one_ = 1, blockLength_ = 0, sequenceSize_ = 0;
    std::vector<LV2_Options_Option> options_;
    std::vector<LV2_Feature> featureList_;
    std::vector<const LV2_Feature*> features_;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    std::vector<std::vector<float>> audio_;
    std::vector<float> controls_;
    float* enabled_ = nullptr;
    float* latency_ = nullptr;
    std::vector<std::uint32_t> audioInputs_, audioOutputs_;
    std::vector<std::uint64_t> input_, output_;
    LV2_Atom_Forge forge_{};
    std::vector<PendingSet> pending_;
    std::vector<std::vector<std::uint8_t>> pendingAtoms_;
    std::vector<PendingMidi> pendingMidi_;
    std::optional<std::pair<std::int64_t, float>> pendingPosition_;
    std::map<std::string, float> heard_;
};

} // namespace lv2test
